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

namespace {
// A float size in whole pixels, held to the integers (a cast of a value
// beyond them is undefined); not a number gives 0.
Integer NKPixels(Single ASize) {
  const Single v = std::nearbyint(ASize);
  if (!(v > -2147483648.0f))
    return v < 0 ? std::numeric_limits<Integer>::min() : 0;
  if (v >= 2147483648.0f)
    return std::numeric_limits<Integer>::max();
  return static_cast<Integer>(v);
}
}  // namespace

Integer TNKBasicControl::PaintExtent(Single ASize) { return NKPixels(ASize + 0.5f); }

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
  const Integer pw = PaintExtent(Width()), ph = PaintExtent(Height());
  TQBRect part;
  if (pw > 0 && ph > 0 && QBCanvasPart(Canvas(), pw, ph, part)) {
    // Only the part on the canvas: a bitmap of a huge instrument's size
    // cannot be made.
    const Integer w = part.Right - part.Left, h = part.Bottom - part.Top;
    if (!FPaintBitmap || FPaintBitmap->GetWidth() != static_cast<Cardinal>(w) ||
        FPaintBitmap->GetHeight() != static_cast<Cardinal>(h))
      FPaintBitmap = Ref<IGPBitmap>(new TGPBitmap(w, h, PixelFormat32bppARGB));
    {
      Ref<IGPGraphics> g(new TGPGraphics(FPaintBitmap.get()));
      g->Clear(0);
      if (part.Left || part.Top)
        g->TranslateTransform(static_cast<Single>(-part.Left), static_cast<Single>(-part.Top));
      auto section = FLock->WriteLock();
      if (section)
        IntDraw(g.get(), 1, 1, Width(), Height(), Width(), Height(), false, false);
    }
    const fmx::TMatrix m = Canvas()->Matrix();
    Canvas()->SetMatrix(
        fmx::TMatrix::CreateTranslation(static_cast<Single>(part.Left), static_cast<Single>(part.Top)) * m);
    QBDrawGPBitmap(Canvas(), FPaintBitmap.get(), w, h, &FPaintScratch);
    Canvas()->SetMatrix(m);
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
  const Integer bw = NKPixels(AWidth + 1), bh = NKPixels(AHeight + 1);
  if (bw <= 0 || bh <= 0)
    return;
  // Only the part of the rendering that lands on the buffer is drawn: a
  // rendering far larger than the buffer needs no surface of its own size.
  // Signed 64-bit arithmetic: an offset beyond the buffer leaves no part,
  // never a wrapped one.
  const Int64 W = bw, H = bh, BW = ABufWidth, BH = ABufHeight;
  const Int64 x0 = std::max<Int64>(0, -Int64(AX)), y0 = std::max<Int64>(0, -Int64(AY));
  const Int64 x1 = std::min<Int64>(W, BW - AX), y1 = std::min<Int64>(H, BH - AY);
  if (x1 <= x0 || y1 <= y0)
    return;
  const auto columns = static_cast<Integer>(x1 - x0), rows = static_cast<Integer>(y1 - y0);
  Ref<IGPBitmap> bmp(new TGPBitmap(columns, rows, PixelFormat32bppARGB));
  {
    auto section = FLock->WriteLock();
    if (!section)
      return;
    Ref<IGPGraphics> g(new TGPGraphics(bmp.get()));
    if (x0 || y0)
      g->TranslateTransform(static_cast<Single>(-x0), static_cast<Single>(-y0));
    IntDraw(g.get(), 1, 1, AWidth, AHeight, AWidth, AHeight, true, false);
  }
  TGPRect r{0, 0, columns, rows};
  // Premultiplied, as the buffer keeps its pixels: no round trip through
  // straight alpha.
  TGPBitmapData d = bmp->LockBits(r, 1, PixelFormat32bppPARGB);
  const auto* src = static_cast<const Byte*>(d.Scan0);
  auto* dst = reinterpret_cast<Byte*>(ABuffer) + ((Int64(AY) + y0) * BW + Int64(AX) + x0) * 4;
  rtl::InitializeUnit(TRBasicDispatcherUnit);
  TRBasicDispatcher::ippiAlphaComp_8u_AC4R(src, d.Stride, dst, static_cast<int>(BW * 4), dst, static_cast<int>(BW * 4),
                                           IppiSize{columns, rows}, 6 /* over, premultiplied */);
  bmp->UnlockBits(d);
}

void TNKBasicColorControl::SetColor(TAlphaColor Value) {
  FLock->Setter(FColor, Value, [this] { InvalidateRange(); });
}

FV_PUBLISHED(TNKBasicControl, .Prop("AntiAlias", &TNKBasicControl::AntiAlias, &TNKBasicControl::SetAntiAlias)
                                  .Default(true)
                                  .Prop("OnKeyDown", &TNKBasicControl::OnKeyDown)
                                  .Prop("OnKeyUp", &TNKBasicControl::OnKeyUp)
                                  .Prop("OnClick", &TNKBasicControl::OnClick)
                                  .Prop("OnDblClick", &TNKBasicControl::OnDblClick)
                                  .Prop("OnDragDrop", &TNKBasicControl::OnDragDrop)
                                  .Prop("OnDragOver", &TNKBasicControl::OnDragOver)
                                  .Prop("OnMouseDown", &TNKBasicControl::OnMouseDown)
                                  .Prop("OnMouseMove", &TNKBasicControl::OnMouseMove)
                                  .Prop("OnMouseUp", &TNKBasicControl::OnMouseUp))
FV_PUBLISHED(TNKBasicColorControl,
             .Prop("Color", &TNKBasicColorControl::Color, &TNKBasicColorControl::SetColor).Type(TypeInfo_TAlphaColor()).Default(TAlphaColor(0xFF000000))
                 .Prop("Visible", &TNKBasicColorControl::Visible, &TNKBasicColorControl::SetVisible)
                 .Default(true))
FV_PUBLISHED(TNKControlBackground,
             .Prop("Color", &TNKControlBackground::Color, &TNKControlBackground::SetColor).Type(TypeInfo_TAlphaColor()))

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
