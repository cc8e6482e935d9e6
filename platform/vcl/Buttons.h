// Buttons with a kind: a TBitBtn of a kind other than bkCustom has the kind's
// caption and modal result, and bkOK/bkCancel are the form's default and
// cancel buttons. Ownership and threads as in Controls.h.
#pragma once

#include "platform/vcl/Graphics.h"
#include "platform/vcl/StdCtrls.h"

class QPushButton;

enum TBitBtnKind { bkCustom, bkOK, bkCancel, bkHelp, bkYes, bkNo, bkClose, bkAbort, bkRetry, bkIgnore, bkAll };
FV_ENUM_INFO(TBitBtnKind, bkCustom, bkOK, bkCancel, bkHelp, bkYes, bkNo, bkClose, bkAbort, bkRetry, bkIgnore, bkAll)
enum TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
FV_ENUM_INFO(TButtonLayout, blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom)

class TBitBtn : public TButton {
  FV_CLASS(TBitBtn, TButton)
  explicit TBitBtn(TComponent* AOwner);
  TBitBtnKind Kind() const { return FKind; }
  // Gives the kind's caption, modal result and Default/Cancel role.
  void SetKind(TBitBtnKind Value);
  // The button's picture: NumGlyphs images of equal width side by side
  // (1 to 4: up, disabled, clicked, down; the button shows the first two);
  // the colour of the bottom-left pixel is transparent. SetGlyph copies the
  // bitmap and shows it; an empty bitmap removes the picture.
  const TBitmap* Glyph() const { return FGlyph.get(); }
  void SetGlyph(const TBitmap* Value);
  Integer NumGlyphs() const { return FNumGlyphs; }
  // 1 to 4; other values: EInvalidOperation, nothing changed.
  void SetNumGlyphs(Integer Value);
  // Where the glyph and the caption go, read when the button paints (a
  // change shows at the next paint), in the button's whole rectangle: the
  // glyph left of, right of, above or below the caption; Margin from the
  // edge it faces to the glyph (-1: the pair centred); Spacing between
  // glyph and caption (-1: the caption centred in what the margin and the
  // glyph leave; with Margin -1 too, margin and spacing are equal). Across
  // the layout's axis both are centred. A pressed button moves them a pixel
  // down and right.
  TButtonLayout Layout = blGlyphLeft;
  Integer Spacing = 4;
  Integer Margin = -1;
  // bkClose closes the form.
  void Click() override;

protected:
  QWidget* CreateWidget(QWidget* AParent) override;

private:
  void GlyphChanged();
  void ShowGlyph(QPushButton* W);
  TBitBtnKind FKind = bkCustom;
  std::unique_ptr<TBitmap, TObjectFree> FGlyph;
  Integer FNumGlyphs = 1;
};

// A flat button that may stay down: buttons of one GroupIndex (other than 0)
// act as radio buttons; AllowAllUp lets the down one come up again.
class TSpeedButton : public TGraphicControl {
  FV_CLASS(TSpeedButton, TGraphicControl)
  explicit TSpeedButton(TComponent* AOwner);
  bool Down() const { return FDown; }
  void SetDown(bool Value);
  Integer GroupIndex = 0;
  bool AllowAllUp = false;
  bool Flat = false;
  void Click() override;

protected:
  bool ClickOnMouseUp() const override { return false; }
  QWidget* CreateWidget(QWidget* AParent) override;
  void TextChanged() override;
  void Sync();

private:
  bool FDown = false;
};
