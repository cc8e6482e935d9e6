// What the graphics library's bitmaps and the light control library's
// bitmaps check and mend in BMP bytes around Qt's reader: whether an
// uncompressed BMP holds every pixel row its header claims (Qt fills missing
// rows in, so a few bytes would otherwise make a picture of any size: 4096 x
// 4096 from 55 bytes), and the full range of a 16-bit BMP's channels (Qt
// shifts 5 bits of 31 to 248, not white's 255; other readers scale them).
// Header only.
#pragma once

#include <QImage>

#include <bit>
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

// The channels' widths when p (size bytes from the info header on) is a
// 16-bit BMP; false otherwise.
inline bool Bmp16Channels(const std::uint8_t* p, std::size_t size, int widths[4]) {
  auto u32 = [&](std::size_t o) {
    return std::uint32_t(p[o]) | std::uint32_t(p[o + 1]) << 8 | std::uint32_t(p[o + 2]) << 16 |
           std::uint32_t(p[o + 3]) << 24;
  };
  if (size < 40)
    return false;
  const std::uint32_t hdr = u32(0), bits = std::uint32_t(p[14]) | std::uint32_t(p[15]) << 8, compression = u32(16);
  if (hdr < 40 || bits != 16)
    return false;
  std::uint32_t masks[4] = {0x7C00, 0x03E0, 0x001F, 0};
  if (compression == 3) {
    // After a 40-byte header, or inside a longer one: at the same place.
    if (size < 52)
      return false;
    for (int i = 0; i < 3; ++i)
      masks[i] = u32(40 + 4 * std::size_t(i));
    if (hdr >= 56 && size >= 56)
      masks[3] = u32(52);
  } else if (compression != 0) {
    return false;
  }
  for (int i = 0; i < 4; ++i)
    widths[i] = std::popcount(masks[i]);
  return true;
}

// Scales each channel of a width below 8 bits (as Qt shifted it) to the full
// range.
inline void WidenBmp16(QImage& img, const int widths[4]) {
  std::uint8_t lut[4][256];
  bool any = false;
  for (int c = 0; c < 4; ++c)
    for (int v = 0; v < 256; ++v) {
      const int n = widths[c];
      if (n < 1 || n >= 8) {
        lut[c][v] = std::uint8_t(v);
        continue;
      }
      const int max = (1 << n) - 1, raw = v >> (8 - n);
      lut[c][v] = std::uint8_t((raw * 255 + max / 2) / max);
      any = true;
    }
  if (!any)
    return;
  const bool alpha = widths[3] > 0 && widths[3] < 8;
  img = img.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < img.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      const QRgb c = line[x];
      line[x] = qRgba(lut[0][qRed(c)], lut[1][qGreen(c)], lut[2][qBlue(c)], alpha ? lut[3][qAlpha(c)] : qAlpha(c));
    }
  }
}

// The same for the bytes of a BMP file (or of a DIB when dib) that img was
// read from.
inline void WidenBmp16(QImage& img, const std::uint8_t* p, std::size_t size, bool dib) {
  int widths[4];
  if (!dib) {
    if (size < 14 || p[0] != 'B' || p[1] != 'M')
      return;
    p += 14;
    size -= 14;
  }
  if (Bmp16Channels(p, size, widths))
    WidenBmp16(img, widths);
}

}  // namespace gdiplus
