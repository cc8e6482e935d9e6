// Test helpers for pictures that an X server took with xwd (24/32-bit
// TrueColor screens), and the tolerance with which the real-window tests
// compare them with reviewed pictures in testdata/.
#pragma once

#include <QImage>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace xwdtest {

inline std::uint32_t Be32(const std::vector<unsigned char>& d, std::size_t at) {
  return (std::uint32_t(d[at]) << 24) | (std::uint32_t(d[at + 1]) << 16) | (std::uint32_t(d[at + 2]) << 8) | d[at + 3];
}

// The part x, y, w, h of an xwd picture; a null image when the file is not
// such a picture or the part lies outside it. AName, when given, receives the
// window name the file records.
inline QImage Crop(const std::vector<unsigned char>& d, int x, int y, int w, int h, std::string* AName = nullptr) {
  if (d.size() < 100)
    return {};
  const std::uint32_t headerSize = Be32(d, 0), width = Be32(d, 16), height = Be32(d, 20), byteOrder = Be32(d, 28);
  const std::uint32_t bpp = Be32(d, 44), bpl = Be32(d, 48), ncolors = Be32(d, 76);
  const std::size_t data = headerSize + std::size_t(ncolors) * 12;
  const std::size_t step = bpp / 8;  // bytes a pixel: 3 or 4
  if ((bpp != 24 && bpp != 32) || headerSize < 100 || headerSize > d.size() || bpl < width * step || x < 0 ||
      y < 0 || w < 0 || h < 0 || std::uint32_t(x + w) > width || std::uint32_t(y + h) > height ||
      data + std::size_t(bpl) * height > d.size())
    return {};
  if (AName)
    *AName = std::string(reinterpret_cast<const char*>(d.data()) + 100, headerSize - 100).c_str();
  QImage img(w, h, QImage::Format_RGB32);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const unsigned char* p = &d[data + std::size_t(bpl) * (y + j) + std::size_t(x + i) * step];
      const std::uint32_t v = byteOrder == 0 ? (p[0] | (p[1] << 8) | (p[2] << 16))
                                             : (p[step - 1] | (p[step - 2] << 8) | (p[step - 3] << 16));
      img.setPixel(i, j, 0xFF000000u | v);
    }
  return img;
}

// The whole picture of an xwd file of one window, and its name.
inline QImage Window(const std::vector<unsigned char>& d, std::string& AName) {
  if (d.size() < 100)
    return {};
  return Crop(d, 0, 0, int(Be32(d, 16)), int(Be32(d, 20)), &AName);
}

// Pixels of two pictures of one size where a channel differs by more than
// Limit (48 by default: text edges may differ with the font renderer's
// version; the tests allow 0.5 % of the pixels).
inline int PixelsOff(const QImage& got, const QImage& want, int Limit = 48) {
  int off = 0;
  for (int j = 0; j < got.height(); ++j)
    for (int i = 0; i < got.width(); ++i) {
      const QRgb a = got.pixel(i, j), b = want.pixel(i, j);
      if (std::abs(qRed(a) - qRed(b)) > Limit || std::abs(qGreen(a) - qGreen(b)) > Limit ||
          std::abs(qBlue(a) - qBlue(b)) > Limit)
        ++off;
    }
  return off;
}

}  // namespace xwdtest
