// Whether an uncompressed BMP holds every pixel row its header claims. Qt's
// reader fills missing rows in, so a few bytes would otherwise make a picture
// of any size (4096 x 4096 from 55 bytes). The graphics library's bitmaps and
// the light control library's bitmaps both check with it before reading.
// Header only, without Qt.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gdiplus {

// `info`: the info header, `size` bytes from it on; `avail`: the bytes from
// the first pixel row to the end. True for what is not an uncompressed BMP
// (RLE, embedded pictures, headers it does not know): the reader decides.
inline bool BmpRowsFit(const std::uint8_t* info, std::size_t size, std::uint64_t avail) {
  auto u16 = [&](std::size_t o) { return std::uint32_t(info[o]) | std::uint32_t(info[o + 1]) << 8; };
  auto u32 = [&](std::size_t o) { return u16(o) | u16(o + 2) << 16; };
  if (size < 4)
    return true;
  const std::uint32_t hdr = u32(0);
  std::int64_t width, height;
  std::uint32_t bits;
  if (hdr == 12 && size >= 12) {  // the old core header: 16-bit sides, never compressed
    width = std::int16_t(u16(4));
    height = std::int16_t(u16(6));
    bits = u16(10);
  } else if (hdr >= 40 && size >= 20) {
    const std::uint32_t compression = u32(16);
    if (compression != 0 && compression != 3)  // BI_RGB, BI_BITFIELDS
      return true;
    width = std::int32_t(u32(4));
    height = std::int32_t(u32(8));
    bits = u16(14);
  } else {
    return true;
  }
  const std::uint64_t rowBytes = (std::uint64_t(width < 0 ? 0 : width) * bits + 31) / 32 * 4;
  const std::uint64_t rows = std::uint64_t(height < 0 ? -height : height);  // negative: top-down
  return rows == 0 || rowBytes <= avail / rows;
}

// The same for the bytes of a BMP file: `head` its first `headSize` bytes
// (the file header and at least 20 of the info header's), `size` the whole
// file's. True for what is not a BMP file.
inline bool BmpFileRowsFit(const std::uint8_t* head, std::size_t headSize, std::uint64_t size) {
  if (headSize < 14 || head[0] != 'B' || head[1] != 'M')
    return true;
  const std::uint64_t offset = std::uint64_t(head[10]) | std::uint64_t(head[11]) << 8 |
                               std::uint64_t(head[12]) << 16 | std::uint64_t(head[13]) << 24;
  return BmpRowsFit(head + 14, headSize - 14, size > offset ? size - offset : 0);
}

}  // namespace gdiplus
