#include "controls/FMX.PaintwrapExt.h"

#include <cmath>
#include <cstring>

#include "controls/FMX.QBControl.h"

TGPFMXBitmap::TGPFMXBitmap(const fmx::TBitmap* ABitmap) {
  if (!ABitmap || ABitmap->IsEmpty())
    throw EGPException(GpStatus::InvalidParameter, "Bitmap");
  std::unique_ptr<gdiplus::GpBitmap> b;
  const auto st = gdiplus::GpBitmap::FromPixels(ABitmap->Width(), ABitmap->Height(), ABitmap->Stride(),
                                                ABitmap->Bits(), b);
  if (st != GpStatus::Ok)
    throw EGPException(st, "Bitmap");
  SetNativeBitmap(std::move(b));
}

void QBDrawGPBitmap(fmx::TCanvas* ACanvas, IGPBitmap* ABitmap, Integer W, Integer H) {
  QBDrawGPBitmap(ACanvas, ABitmap, W, H, nullptr);
}

void QBDrawGPBitmap(fmx::TCanvas* ACanvas, IGPBitmap* ABitmap, Integer W, Integer H,
                    std::unique_ptr<fmx::TBitmap, TObjectFree>* AScratch) {
  std::unique_ptr<fmx::TBitmap, TObjectFree> own;
  std::unique_ptr<fmx::TBitmap, TObjectFree>& tmp = AScratch ? *AScratch : own;
  if (!tmp || tmp->Width() != W || tmp->Height() != H)
    tmp.reset(Create<fmx::TBitmap>(W, H));
  TGPRect r{0, 0, W, H};
  // Premultiplied, as the FMX bitmap keeps its pixels.
  TGPBitmapData d = ABitmap->LockBits(r, 1, PixelFormat32bppPARGB);
  for (Integer y = 0; y < H; ++y)
    std::memcpy(tmp->Bits() + static_cast<std::size_t>(y) * W, static_cast<const Byte*>(d.Scan0) + std::ptrdiff_t(y) * d.Stride,
                static_cast<std::size_t>(W) * 4);
  ABitmap->UnlockBits(d);
  const fmx::TRectF rf = fmx::RectF(0, 0, static_cast<Single>(W), static_cast<Single>(H));
  ACanvas->DrawBitmap(tmp.get(), rf, rf, 1, false);
}

TGPFMXGraphics::TGPFMXGraphics(fmx::TCanvas* ACanvas)
    : FBitmap(new TGPBitmap(std::max(1, ACanvas->Width()), std::max(1, ACanvas->Height()), PixelFormat32bppARGB)),
      FCanvas(ACanvas) {
  InitOnImage(FBitmap.get());
  // A canvas moved up or left (a plain translation) shows local pixels from
  // past the origin to its far edges: the bitmap starts there, or those
  // would fall outside it.
  const fmx::TMatrix& m = ACanvas->Matrix();
  if (m.m11 == 1 && m.m12 == 0 && m.m21 == 0 && m.m22 == 1) {
    auto offset = [](Single T) {
      const double t = std::nearbyint(double(T));
      return t < 0 && t > -1e9 ? static_cast<Integer>(-t) : 0;
    };
    FOffsetX = offset(m.m31);
    FOffsetY = offset(m.m32);
    if (FOffsetX || FOffsetY)
      TranslateTransform(static_cast<Single>(-FOffsetX), static_cast<Single>(-FOffsetY));
  }
}

void TGPFMXGraphics::BeforeDestruction() {
  Flush();
  // The smaller of the sizes at creation and now: a canvas that grew reads
  // nothing past the off-screen bitmap.
  const Integer w = std::min<Integer>(FCanvas->Width(), static_cast<Integer>(FBitmap->GetWidth()));
  const Integer h = std::min<Integer>(FCanvas->Height(), static_cast<Integer>(FBitmap->GetHeight()));
  if (w > 0 && h > 0 && FCanvas->InScene()) {
    // Pixel-aligned: the matrix's translation rounded to whole pixels (halves
    // to even), so a half-pixel shift of the canvas does not blur the result.
    const fmx::TMatrix m = FCanvas->Matrix();
    fmx::TMatrix aligned = m;
    aligned.m31 = std::nearbyint(m.m31);
    aligned.m32 = std::nearbyint(m.m32);
    if (FOffsetX || FOffsetY)
      aligned = fmx::TMatrix::CreateTranslation(static_cast<Single>(FOffsetX), static_cast<Single>(FOffsetY)) * aligned;
    FCanvas->SetMatrix(aligned);
    QBDrawGPBitmap(FCanvas, FBitmap.get(), w, h);
    FCanvas->SetMatrix(m);
  }
  TGPGraphics::BeforeDestruction();
}

Ref<IGPGraphics> TQBCanvasImpl::GetGraphics() { return Ref<IGPGraphics>(new TGPFMXGraphics(FMXCanvas())); }

Ref<IGPGraphics> QBGetGraphics(TQBCanvas* ACanvas) {
  auto* c = ACanvas ? dynamic_cast<fmx::TCanvas*>(ACanvas->GetCanvas()) : nullptr;
  if (!c)
    throw EInvalidOperation("No FMX canvas to draw on");
  return Ref<IGPGraphics>(new TGPFMXGraphics(c));
}
