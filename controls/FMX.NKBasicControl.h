// The GDI+-drawn end of the FMX control chain: a control whose whole look is
// drawn with GDI+ by IntDraw; it paints through an off-screen bitmap, draws
// on a layer canvas, into a caller's FMX bitmap and, composited by alpha,
// into a caller's 32-bit pixel buffer. INKBasicControl is how property
// objects reach their control.
//
// Threads: painting on the user-interface thread. Paint, PaintToCanvas and
// IntRender hold a write section of the component lock while IntDraw runs,
// so property setters on other threads (through the same lock) never change
// what IntDraw reads; a lock in its stop state draws nothing. Invalidation
// from another thread is queued to the user-interface thread.
// Ownership: the bitmaps of a paint live for that paint.
#pragma once

#include "controls/FMX.PaintwrapExt.h"
#include "controls/FMX.QBTransparentControl.h"

struct INKBasicControl : IInterface {
  FV_IID("{EB658139-1734-40DC-B738-D20259D066CC}");
  virtual void InvalidateRange() = 0;
  virtual void InvalidateValue() = 0;
  virtual void Invalidate() = 0;
  virtual void UpdateEmbeddedValues() = 0;
  virtual void SelectionChange() = 0;
  virtual bool GetIsFocused() = 0;
  virtual Ref<IQBLock> GetLock() = 0;
  virtual TObject* GetInstance() = 0;
};

class TNKBasicControl : public TQBTransparentControl, public INKBasicControl {
  FV_CLASS(TNKBasicControl, TQBTransparentControl)
  explicit TNKBasicControl(TComponent* AOwner) : TQBTransparentControl(AOwner) {}

  // IInterface: components are owned, not counted.
  HRESULT QueryInterface(const GUID& IID, void** Obj) noexcept override;
  std::int32_t _AddRef() noexcept override { return -1; }
  std::int32_t _Release() noexcept override { return -1; }

  bool AntiAlias() const { return FLock->Getter(FAntiAlias); }
  void SetAntiAlias(bool Value);

  // The drawing hook: the surface's scale, its size twice, the layer flag
  // and the host's second flag.
  virtual void IntDraw(IGPGraphics* AGraphics, Single AScaleX, Single AScaleY, Single AWidth, Single AHeight,
                       Single AWidth2, Single AHeight2, bool ALayer, bool ASecond) {}
  // Composites the control's drawing (AWidth x AHeight) over the buffer's
  // pixels (ABufWidth x ABufHeight premultiplied ARGB words, the class
  // libraries' pixel format) at (AX, AY), clipped to the buffer; nothing
  // while invisible.
  virtual void IntRender(Integer AX, Integer AY, Single AWidth, Single AHeight, Cardinal* ABuffer, Cardinal ABufWidth,
                         Cardinal ABufHeight);
  // Sizes ABitmap to the control's rounded size and draws the control into
  // it (not cleared first).
  void CopyToBitmap(fmx::TBitmap* ABitmap);
  void PaintToCanvas(TQBCanvas* ACanvas, Single AScaleX, Single AScaleY, bool ALayer, bool ASecond) override;

  // INKBasicControl
  void InvalidateRange() override;
  void InvalidateValue() override;
  void Invalidate() override { TQBTransparentControl::Invalidate(); }
  void UpdateEmbeddedValues() override {}
  void SelectionChange() override { Invalidate(); }
  bool GetIsFocused() override { return Focused(); }
  Ref<IQBLock> GetLock() override { return FLock; }
  TObject* GetInstance() override { return this; }

  void SetBounds(Single X, Single Y, Single AWidth, Single AHeight) override;
  void SetVisible(bool Value) override;

  // The size of the off-screen bitmap of a paint: R(Width + 0.5) x R(Height + 0.5).
  static Integer PaintExtent(Single ASize);

protected:
  void Paint() override;

private:
  bool FAntiAlias = true;
  // The paint's off-screen bitmaps, kept while the size stays (main thread).
  Ref<IGPBitmap> FPaintBitmap;
  std::unique_ptr<fmx::TBitmap, TObjectFree> FPaintScratch;
};

class TNKBasicColorControl : public TNKBasicControl {
  FV_CLASS(TNKBasicColorControl, TNKBasicControl)
  explicit TNKBasicColorControl(TComponent* AOwner) : TNKBasicControl(AOwner) {}
  TAlphaColor Color() const { return FLock->Getter(FColor); }
  void SetColor(TAlphaColor Value);

private:
  TAlphaColor FColor = 0xFF000000;
};

// The control's background: Color always reads opaque black and ignores writes.
class TNKControlBackground : public TQBPersistent {
  FV_CLASS(TNKControlBackground, TQBPersistent)
  explicit TNKControlBackground(TNKBasicControl* AOwner) : TQBPersistent(AOwner, AOwner->Lock()), FOwner(AOwner) {}
  TAlphaColor Color() const { return 0xFF000000; }
  void SetColor(TAlphaColor) {}

private:
  TNKBasicControl* FOwner;
};

Single QBGetRadian(Single X);
Single QBGetDegree(Single X);
// 0 .. 360 (360 itself kept). Infinite or NaN: NaN.
Single QBNormalizeAngle(Single X);
// Above -180, at most 180. Infinite or NaN: NaN.
Single QBNormalizeSmallAngle(Single X);
