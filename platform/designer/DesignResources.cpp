// Bitmap resources by module and name; DIB decoding.
#include "platform/designer/DesignResources.h"

#include <algorithm>

#include "rtl/SysUtils.h"

namespace {

// Keeps a list of the bitmaps that modules register and turns such bitmap data into pixels or a
// .bmp file. The list holds only pointers and sizes; a lookup hands the pointer back, and the
// bytes are read when a caller passes them to DecodeDib or DibToBmpFile. DecodeDib checks the
// header and the total length first, and its pixel loop relies on those checks.
struct DsnResource {
  String Module, Name;
  const unsigned char* Data;
  std::size_t Size;
};
std::vector<DsnResource>& DsnResources() {
  static auto* r = new std::vector<DsnResource>;
  return *r;
}

// Built byte by byte, so neither the alignment of the data nor the byte order of the machine
// matters: 28 00 00 00 (hex) gives 40.
std::uint32_t DsnLe32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t DsnLe16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

}  // namespace

namespace designer {

void RegisterBitmapResource(const String& Module, const String& Name, const unsigned char* Data, std::size_t Size) {
  auto& r = DsnResources();
  // Registering a name again replaces the old entry, and the new one goes to the end of the order.
  std::erase_if(r, [&](const DsnResource& e) { return SameText(e.Module, Module) && SameText(e.Name, Name); });
  r.push_back({Module, Name, Data, Size});
}

void UnregisterResources(const String& Module) {
  std::erase_if(DsnResources(), [&](const DsnResource& e) { return SameText(e.Module, Module); });
}

// Data and Size are left untouched when nothing is found.
bool FindBitmapResource(const String& Module, const String& Name, const unsigned char*& Data, std::size_t& Size) {
  for (const DsnResource& e : DsnResources())
    if (SameText(e.Module, Module) && SameText(e.Name, Name)) {
      Data = e.Data;
      Size = e.Size;
      return true;
    }
  return false;
}

std::vector<String> ResourceModules() {
  std::vector<String> out;
  for (const DsnResource& e : DsnResources())
    if (std::none_of(out.begin(), out.end(), [&](const String& m) { return SameText(m, e.Module); }))
      out.push_back(e.Module);
  return out;
}

std::vector<String> ResourceNames(const String& Module) {
  std::vector<String> out;
  for (const DsnResource& e : DsnResources())
    if (SameText(e.Module, Module))
      out.push_back(e.Name);
  return out;
}

TDibImage DecodeDib(const unsigned char* Data, std::size_t Size) {
  if (!Data || Size < 40)
    throw EInvalidDib("Bitmap image is not valid");
  const std::uint32_t hdr = DsnLe32(Data);
  const std::int32_t w = static_cast<std::int32_t>(DsnLe32(Data + 4));
  const std::int32_t hRaw = static_cast<std::int32_t>(DsnLe32(Data + 8));
  const int bits = DsnLe16(Data + 14);
  const std::uint32_t compression = DsnLe32(Data + 16);
  std::uint32_t colours = DsnLe32(Data + 32);
  // The limits on the height also keep the negation below from overflowing, and those on both
  // sides keep the size products small.
  if (hdr < 40 || hdr > Size || w <= 0 || hRaw == 0 || w > 16384 || hRaw > 16384 || hRaw < -16384 ||
      compression != 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32))
    throw EInvalidDib("Bitmap image is not valid");
  const bool bottomUp = hRaw > 0;
  const int h = bottomUp ? hRaw : -hRaw;
  // A count of 0 stands for the full table: 16 entries at 4 bits, 256 at 8.
  if (bits <= 8 && colours == 0)
    colours = 1u << bits;
  if (bits > 8)
    colours = 0;
  if (colours > 256)
    throw EInvalidDib("Bitmap image is not valid");
  const std::size_t tableAt = hdr;
  const std::size_t pixelsAt = tableAt + std::size_t(colours) * 4;
  // Rows are padded to whole 32-bit units: 5 pixels of 24 bits are 120 bits, which take 4 units or
  // 16 bytes, the last one unused.
  const std::size_t rowBytes = ((std::size_t(w) * std::size_t(bits) + 31) / 32) * 4;
  // The first test must come first: Size - pixelsAt is unsigned and would wrap round if the table
  // ended past the data.
  if (pixelsAt > Size || rowBytes * std::size_t(h) > Size - pixelsAt)
    throw EInvalidDib("Bitmap image is not valid");
  TDibImage img;
  img.Width = w;
  img.Height = h;
  img.BitCount = bits;
  img.Pixels.resize(std::size_t(w) * std::size_t(h));
  auto entry = [&](std::uint32_t i) -> Cardinal {
    // Pixels can hold more than a short table covers, such as index 9 with 2 colours; those become
    // opaque black instead of reading past the table.
    if (i >= colours)
      return 0xFF000000u;
    const unsigned char* c = Data + tableAt + std::size_t(i) * 4;
    return 0xFF000000u | Cardinal(c[2]) << 16 | Cardinal(c[1]) << 8 | Cardinal(c[0]);
  };
  for (int y = 0; y < h; ++y) {
    // A positive height means the last row is stored first: with 3 rows, output row 0 reads stored
    // row 2.
    const unsigned char* row = Data + pixelsAt + rowBytes * std::size_t(bottomUp ? h - 1 - y : y);
    Cardinal* out = img.Pixels.data() + std::size_t(y) * std::size_t(w);
    for (int x = 0; x < w; ++x) {
      switch (bits) {
        // The highest bit is the leftmost pixel: x = 9 reads byte 1, shifted right by 6.
        case 1: out[x] = entry((row[x / 8] >> (7 - x % 8)) & 1); break;
        case 4: out[x] = entry(x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 15); break;
        case 8: out[x] = entry(row[x]); break;
        case 24: {
          const unsigned char* p = row + std::size_t(x) * 3;
          out[x] = 0xFF000000u | Cardinal(p[2]) << 16 | Cardinal(p[1]) << 8 | p[0];
          break;
        }
        // Only 32 bits is left here; the fourth byte is ignored and the pixel made opaque.
        default: {
          const unsigned char* p = row + std::size_t(x) * 4;
          out[x] = 0xFF000000u | Cardinal(p[2]) << 16 | Cardinal(p[1]) << 8 | p[0];
        }
      }
    }
  }
  return img;
}

std::vector<Byte> DibToBmpFile(const unsigned char* Data, std::size_t Size) {
  if (!Data || Size < 40)
    throw EInvalidDib("Bitmap image is not valid");
  const std::uint32_t hdr = DsnLe32(Data);
  const int bits = DsnLe16(Data + 14);
  std::uint32_t colours = DsnLe32(Data + 32);
  if (bits <= 8 && colours == 0)
    colours = 1u << bits;
  if (bits > 8)
    colours = 0;
  // Where the pixel rows begin in the file: a 40-byte header at 8 bits with a full table gives 14
  // + 40 + 1024 = 1078.
  const std::uint32_t offset = 14 + hdr + colours * 4;
  const std::uint32_t total = static_cast<std::uint32_t>(14 + Size);
  std::vector<Byte> out{'B', 'M'};
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<Byte>(total >> (8 * i)));
  out.insert(out.end(), 4, 0);
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<Byte>(offset >> (8 * i)));
  out.insert(out.end(), Data, Data + Size);
  return out;
}

}  // namespace designer
