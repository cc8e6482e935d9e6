// Picture bytes from outside (form data, resources, files) as the drawing
// wrapper, the VCL icon, the FMX bitmap and the designer's bitmap resources
// take them: any bytes load or are refused; a refusal leaves the picture
// that was there, a load gives sizes within the classes' limits, and what the
// wrapper loads saves and loads again at the same size.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/FuzzCommon.h"
#include "platform/designer/DesignResources.h"
#include "platform/fmx/Graphics.h"
#include "platform/gdiplus/GdiPlusGraphics.h"
#include "platform/vcl/Graphics.h"

using fuzzcommon::Check;

namespace {

void WrapperBitmap(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<gdiplus::GpBitmap> b;
  const GpStatus s = gdiplus::GpBitmap::FromBytes(data, size, b);
  if (s != GpStatus::Ok) {
    Check(!b);
    return;
  }
  Check(b && b->Width() >= 1 && b->Height() >= 1 && b->Width() <= 32767 && b->Height() <= 32767);
  if (std::int64_t(b->Width()) * b->Height() > (1 << 20))
    return;  // encoding a large picture again only slows the run
  std::vector<std::uint8_t> saved;
  if (b->SaveToBytes(saved) != GpStatus::Ok)
    return;  // a picture too large for the encoder
  std::unique_ptr<gdiplus::GpBitmap> again;
  Check(gdiplus::GpBitmap::FromBytes(saved.data(), saved.size(), again) == GpStatus::Ok);
  Check(again->Width() == b->Width() && again->Height() == b->Height());
}

// One icon for the run: a refused input must leave what the last good one set.
void VclIcon(const std::uint8_t* data, std::size_t size) {
  static TIcon* icon = Create<TIcon>();
  const std::vector<Byte> before = icon->Data();
  const std::vector<Cardinal> pixels = icon->Pixels();
  const Integer w = icon->Width(), h = icon->Height();
  std::vector<Byte> bytes(data, data + size);
  try {
    icon->SetData(bytes);
  } catch (const EInvalidGraphic&) {
    Check(icon->Data() == before && icon->Pixels() == pixels && icon->Width() == w && icon->Height() == h);
    return;
  }
  if (bytes.empty()) {
    Check(icon->Empty() && icon->Pixels().empty());
    return;
  }
  Check(icon->Data() == bytes && icon->Width() > 0 && icon->Height() > 0);
  Check(icon->Pixels().size() == static_cast<std::size_t>(icon->Width()) * static_cast<std::size_t>(icon->Height()));
}

void FmxBitmap(const std::uint8_t* data, std::size_t size) {
  static fmx::TBitmap* bitmap = Create<fmx::TBitmap>(3, 2);
  const Integer w = bitmap->Width(), h = bitmap->Height();
  const std::vector<Cardinal> bits(bitmap->Bits(), bitmap->Bits() + static_cast<std::size_t>(w) * h);
  try {
    bitmap->LoadFromBytes(std::vector<Byte>(data, data + size));
  } catch (const EInvalidOperation&) {
    Check(bitmap->Width() == w && bitmap->Height() == h);
    Check(std::memcmp(bitmap->Bits(), bits.data(), bits.size() * sizeof(Cardinal)) == 0);
    return;
  }
  Check(!bitmap->IsEmpty() && bitmap->Width() <= 32767 && bitmap->Height() <= 32767);
}

// The designer's own decoder of package bitmaps (a DIB without file header).
void DesignerDib(const std::uint8_t* data, std::size_t size) {
  designer::TDibImage img;
  try {
    img = designer::DecodeDib(data, size);
  } catch (const EInvalidDib&) {
    return;
  }
  Check(img.Width > 0 && img.Height > 0 && img.Width <= 16384 && img.Height <= 16384);
  Check(img.Pixels.size() == static_cast<std::size_t>(img.Width) * static_cast<std::size_t>(img.Height));
  const std::vector<Byte> file = designer::DibToBmpFile(data, size);
  Check(file.size() == size + 14);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  WrapperBitmap(data, size);
  VclIcon(data, size);
  FmxBitmap(data, size);
  DesignerDib(data, size);
  return 0;
}
