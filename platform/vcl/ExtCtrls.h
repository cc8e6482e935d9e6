// Panels: a windowed container with bevels and a centred caption. Ownership
// and threads as in Controls.h.
#pragma once

#include <memory>

#include "platform/vcl/StdCtrls.h"

class TCustomPanel : public TCustomControl {
  FV_CLASS(TCustomPanel, TCustomControl)
  explicit TCustomPanel(TComponent* AOwner);

  TBevelCut BevelOuter() const { return FBevelOuter; }
  void SetBevelOuter(TBevelCut Value);
  TBevelCut BevelInner() const { return FBevelInner; }
  void SetBevelInner(TBevelCut Value);
  Integer BevelWidth() const { return FBevelWidth; }
  void SetBevelWidth(Integer Value);
  Integer BorderWidth() const { return FBorderWidth; }
  void SetBorderWidth(Integer Value);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value);
  // Aligned children keep out of the bevels and the border.
  TRect AlignRect() const override;

protected:
  void PaintOver(void* Painter) override;
  bool PaintsOver() const override { return true; }
  void TextChanged() override;
  Integer Inset() const;

private:
  // Aligns the children to a new inset and repaints.
  void Realign();
  TBevelCut FBevelOuter = bvRaised;
  TBevelCut FBevelInner = bvNone;
  Integer FBevelWidth = 1;
  Integer FBorderWidth = 0;
  TAlignment FAlignment = taCenter;
};

class TPanel : public TCustomPanel {
  FV_CLASS(TPanel, TCustomPanel)
  explicit TPanel(TComponent* AOwner) : TCustomPanel(AOwner) {}
};

struct TPaintingTarget;

// A control that its owner paints: OnPaint draws on Canvas, which draws only
// during OnPaint.
class TPaintBox : public TGraphicControl {
  FV_CLASS(TPaintBox, TGraphicControl)
  explicit TPaintBox(TComponent* AOwner);
  ~TPaintBox() override;
  TCanvas* Canvas() const { return FCanvas.get(); }
  TNotifyEvent OnPaint;

protected:
  void PaintOver(void* Painter) override;
  bool PaintsOver() const override { return true; }

private:
  std::unique_ptr<TCanvas, TObjectFree> FCanvas;
  std::unique_ptr<TPaintingTarget> FTarget;
};

// Shows a bitmap: at its top-left, centred, or stretched to the control.
class TImage : public TGraphicControl {
  FV_CLASS(TImage, TGraphicControl)
  explicit TImage(TComponent* AOwner);
  // The picture (owned); after changing its pixels call Invalidate.
  TBitmap* Picture() const { return FPicture.get(); }
  bool Stretch() const { return FStretch; }
  void SetStretch(bool Value);
  bool Center() const { return FCenter; }
  void SetCenter(bool Value);

protected:
  void PaintOver(void* Painter) override;
  bool PaintsOver() const override { return true; }

private:
  std::unique_ptr<TBitmap, TObjectFree> FPicture;
  bool FStretch = false;
  bool FCenter = false;
};

// A bar the user drags to resize the control aligned before it (same Align,
// the one it touches). Align alTop/alBottom: a horizontal bar; alLeft/alRight:
// a vertical one. The neighbour never gets smaller than MinSize, nor so large
// that the bar leaves its parent.
class TSplitter : public TGraphicControl {
  FV_CLASS(TSplitter, TGraphicControl)
  explicit TSplitter(TComponent* AOwner);
  Integer MinSize = 30;
  TNotifyEvent OnMoved;
  // The control this splitter resizes (nullptr when none touches it).
  TControl* FindControl() const;
  // Moves the bar by Delta pixels (down or right positive), as a drag does.
  void MoveBy(Integer Delta);

protected:
  void MouseDown(TMouseButton Button, TShiftState Shift, Integer X, Integer Y) override;
  void MouseMove(TShiftState Shift, Integer X, Integer Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, Integer X, Integer Y) override;

private:
  bool FDragging = false;
  Integer FDownAt = 0;
};
