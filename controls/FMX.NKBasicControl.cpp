#include "controls/FMX.NKBasicControl.h"

#include <cmath>
#include <limits>

#include "signal/primitives/TRBasicDispatcher.h"

HRESULT TNKBasicControl::QueryInterface(const GUID& IID, void** Obj) noexcept {
  if (IID == INKBasicControl::IID || IID == IInterface::IID) {
    *Obj = static_cast<INKBasicControl*>(this);
    return S_OK;
  }
  *Obj = nullptr;
  return E_NOINTERFACE;
}

Integer TNKBasicControl::PaintExtent(Single ASize) { return static_cast<Integer>(std::nearbyint(ASize + 0.5f)); }

void TNKBasicControl::SetAntiAlias(bool Value) { FLock->Setter(FAntiAlias, Value, [this] { InvalidateRange(); }); }

void TNKBasicControl::InvalidateRange() {
  UpdateEmbeddedValues();
  ClearCaches();
  Invalidate();
}

void TNKBasicControl::InvalidateValue() {
  UpdateEmbeddedValues();
  Invalidate();
}

void TNKBasicControl::SetBounds(Single X, Single Y, Single AWidth, Single AHeight) {
  TQBTransparentControl::SetBounds(X, Y, AWidth, AHeight);
  InvalidateRange();
}

void TNKBasicControl::SetVisible(bool Value) {
  TQBTransparentControl::SetVisible(Value);
  InvalidateRange();
}

void TNKBasicControl::Paint() {
  if (!Canvas())
    return;
  const Integer w = PaintExtent(Width()), h = PaintExtent(Height());
  if (w > 0 && h > 0) {
    if (!FPaintBitmap || FPaintBitmap->GetWidth() != static_cast<Cardinal>(w) ||
        FPaintBitmap->GetHeight() != static_cast<Cardinal>(h))
      FPaintBitmap = Ref<IGPBitmap>(new TGPBitmap(w, h, PixelFormat32bppARGB));
    {
      Ref<IGPGraphics> g(new TGPGraphics(FPaintBitmap.get()));
      g->Clear(0);
      auto section = FLock->WriteLock();
      if (section)
        IntDraw(g.get(), 1, 1, Width(), Height(), Width(), Height(), false, false);
    }
    QBDrawGPBitmap(Canvas(), FPaintBitmap.get(), w, h, &FPaintScratch);
  }
  if (ComponentState().Contains(csDesigning)) {
    // The control's extent on the design surface.
    Canvas()->Stroke()->SetKind(fmx::bkSolid);
    Canvas()->Stroke()->SetColor(0xFF000000);
    Canvas()->SetStrokeDash(fmx::sdDash);
    Canvas()->DrawRect(fmx::RectF(0.5f, 0.5f, Width() - 0.5f, Height() - 0.5f), 0, 0, 1);
  }
}

void TNKBasicControl::PaintToCanvas(TQBCanvas* ACanvas, Single AScaleX, Single AScaleY, bool ALayer, bool ASecond) {
  auto section = FLock->WriteLock();
  if (!section)
    return;
  auto* impl = dynamic_cast<TQBCanvasImpl*>(ACanvas);
  Ref<IGPGraphics> g = impl ? impl->GetGraphics() : QBGetGraphics(ACanvas);
  g->ScaleTransform(AScaleX, AScaleY, MatrixOrderPrepend);
  IntDraw(g.get(), AScaleX, AScaleY, Width(), Height(), Width(), Height(), ALayer, ASecond);
}

void TNKBasicControl::CopyToBitmap(fmx::TBitmap* ABitmap) {
  ABitmap->SetSize(static_cast<Integer>(std::nearbyint(Width())), static_cast<Integer>(std::nearbyint(Height())));
  fmx::TCanvas* c = ABitmap->Canvas();
  if (!c->BeginScene())
    return;
  struct End {
    fmx::TCanvas* c;
    ~End() { c->EndScene(); }
  } end{c};
  std::unique_ptr<TQBCanvasImpl, TObjectFree> impl(Create<TQBCanvasImpl>(c));
  PaintToCanvas(impl.get(), 1, 1, false, false);
}

void TNKBasicControl::IntRender(Integer AX, Integer AY, Single AWidth, Single AHeight, Cardinal* ABuffer,
                                Cardinal ABufWidth, Cardinal ABufHeight) {
  if (!Visible() || !ABuffer)
    return;
  const Integer bw = static_cast<Integer>(std::nearbyint(AWidth + 1)), bh = static_cast<Integer>(std::nearbyint(AHeight + 1));
  if (bw <= 0 || bh <= 0)
    return;
  Ref<IGPBitmap> bmp(new TGPBitmap(bw, bh, PixelFormat32bppARGB));
  {
    auto section = FLock->WriteLock();
    if (!section)
      return;
    Ref<IGPGraphics> g(new TGPGraphics(bmp.get()));
    IntDraw(g.get(), 1, 1, AWidth, AHeight, AWidth, AHeight, true, false);
  }
  TGPRect r{0, 0, bw, bh};
  // Premultiplied, as the buffer keeps its pixels: no round trip through
  // straight alpha.
  TGPBitmapData d = bmp->LockBits(r, 1, PixelFormat32bppPARGB);
  const Int64 W = bw, H = bh, BW = ABufWidth, BH = ABufHeight;
  const auto* src = static_cast<const Byte*>(d.Scan0);
  auto* dst = reinterpret_cast<Byte*>(ABuffer);
  Int64 columns, rows;
  // Signed 64-bit arithmetic: an offset beyond the buffer gives a count
  // below zero, never a wrapped one.
  if (AX < 0) {
    columns = std::min<Int64>(W + AX, BW);
    src += -Int64(AX) * 4;
  } else {
    columns = std::min<Int64>(W, BW - AX);
    dst += Int64(AX) * 4;
  }
  if (AY < 0) {
    rows = std::min<Int64>(H + AY, BH);
    src += -Int64(AY) * d.Stride;
  } else {
    rows = std::min<Int64>(H, BH - AY);
    dst += Int64(AY) * BW * 4;
  }
  if (columns > 0 && rows > 0) {
    rtl::InitializeUnit(TRBasicDispatcherUnit);
    TRBasicDispatcher::ippiAlphaComp_8u_AC4R(src, d.Stride, dst, static_cast<int>(BW * 4), dst, static_cast<int>(BW * 4),
                                             IppiSize{static_cast<int>(columns), static_cast<int>(rows)},
                                             6 /* over, premultiplied */);
  }
  bmp->UnlockBits(d);
}

void TNKBasicColorControl::SetColor(TAlphaColor Value) {
  FLock->Setter(FColor, Value, [this] { InvalidateRange(); });
}

FV_PUBLISHED(TNKBasicControl, .Prop("AntiAlias", &TNKBasicControl::AntiAlias, &TNKBasicControl::SetAntiAlias)
                                  .Default(true)
                                  .Prop("OnClick", &TNKBasicControl::OnClick)
                                  .Prop("OnMouseDown", &TNKBasicControl::OnMouseDown)
                                  .Prop("OnMouseMove", &TNKBasicControl::OnMouseMove)
                                  .Prop("OnMouseUp", &TNKBasicControl::OnMouseUp))
FV_PUBLISHED(TNKBasicColorControl,
             .Prop("Color", &TNKBasicColorControl::Color, &TNKBasicColorControl::SetColor).Default(TAlphaColor(0xFF000000)))
FV_PUBLISHED(TNKControlBackground,
             .Prop("Color", &TNKControlBackground::Color, &TNKControlBackground::SetColor))

namespace {
constexpr double NKBasicPi = 3.14159265358979323846;
}

Single QBGetRadian(Single X) { return static_cast<Single>(X * NKBasicPi / 180); }
Single QBGetDegree(Single X) { return static_cast<Single>(X * 180 / NKBasicPi); }

namespace {
// Far-out angles are first brought near by an exact remainder: subtracting
// 360 at a time takes millions of steps there, and from 2^33 on a step
// leaves the value as it was. The sign is kept, so the loops that follow
// give what they give for near values (a positive multiple of 360 is 360).
constexpr Single NKFarAngle = 360.0f * 1024;
Single QBReduceFarAngle(Single X) {
  if (!(std::fabs(X) > NKFarAngle))
    return X;
  const Single r = std::fmod(X, 360.0f);
  return r == 0 && X > 0 ? 360.0f : r;
}
}  // namespace

Single QBNormalizeAngle(Single X) {
  if (std::isinf(X))
    return std::numeric_limits<Single>::quiet_NaN();
  X = QBReduceFarAngle(X);
  while (X > 360)
    X -= 360;
  while (X < 0)
    X += 360;
  return X;
}

Single QBNormalizeSmallAngle(Single X) {
  if (std::isinf(X))
    return std::numeric_limits<Single>::quiet_NaN();
  X = QBReduceFarAngle(X);
  while (X < 0)
    X += 360;
  while (X > 180)
    X -= 360;
  return X;
}
