// BMP files for the picture readers' tests of both bitmap libraries: files
// ffmpeg writes, and whole or truncated ones built byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace bmptest {

inline void PutLe(std::vector<std::uint8_t>& v, std::uint32_t x, int n) {
  for (int i = 0; i < n; ++i)
    v.push_back(std::uint8_t(x >> (8 * i)));
}

// A file header and a 40-byte info header, then `palette` colours; the
// pixels (pixelBytes of them, as the headers state) are the caller's.
inline std::vector<std::uint8_t> FileHeader(std::int32_t w, std::int32_t h, int bits, std::uint32_t compression,
                                            std::uint32_t palette, std::size_t pixelBytes) {
  std::vector<std::uint8_t> v{'B', 'M'};
  const std::uint32_t offset = 14 + 40 + 4 * palette;
  PutLe(v, std::uint32_t(offset + pixelBytes), 4), PutLe(v, 0, 4), PutLe(v, offset, 4);
  PutLe(v, 40, 4), PutLe(v, std::uint32_t(w), 4), PutLe(v, std::uint32_t(h), 4), PutLe(v, 1, 2);
  PutLe(v, std::uint32_t(bits), 2), PutLe(v, compression, 4), PutLe(v, std::uint32_t(pixelBytes), 4);
  PutLe(v, 0, 4), PutLe(v, 0, 4), PutLe(v, palette, 4), PutLe(v, 0, 4);
  for (std::uint32_t i = 0; i < palette; ++i)
    PutLe(v, 0x00FF8040, 4);
  return v;
}

// BMP files of 7 x 5 pixels as ffmpeg writes them (none when ffmpeg is not
// installed): 24 and 32 bits, 8 bits with a palette, 5-6-5 bit fields, 1 bit.
// `tag` keeps the files of two test programs apart.
inline std::vector<std::pair<std::string, std::vector<std::uint8_t>>> FfmpegBmps(const std::string& tag) {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
    return files;
  const std::string dir = ::testing::TempDir() + "/" + tag + "-ffmpeg-bmp";
  const char* formats[] = {"bgr24", "bgra", "pal8", "rgb565le", "monob"};
  std::string cmd = "mkdir -p '" + dir + "' && ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=7x5";
  for (const char* f : formats)
    cmd += std::string(" -frames:v 1 -pix_fmt ") + f + " '" + dir + "/" + f + ".bmp'";
  EXPECT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0);
  for (const char* f : formats) {
    const std::string name = dir + "/" + f + ".bmp";
    std::vector<std::uint8_t> bytes;
    if (FILE* in = std::fopen(name.c_str(), "rb")) {
      for (int c; (c = std::fgetc(in)) != EOF;)
        bytes.push_back(std::uint8_t(c));
      std::fclose(in);
    }
    EXPECT_GT(bytes.size(), 54u) << f;
    files.emplace_back(f, std::move(bytes));
    std::remove(name.c_str());
  }
  return files;
}

struct RowsCase {
  std::string name;
  std::vector<std::uint8_t> bytes;
  int w, h;  // 0: to be refused
};

// Files whose uncompressed rows do not all fit in their bytes (to be
// refused), and files that load: ffmpeg's whole files, and an RLE8 file
// shorter than its rows would be uncompressed. `haveFfmpeg` tells whether
// ffmpeg's files are among them.
inline std::vector<RowsCase> RowsMustFitCases(const std::string& tag, bool& haveFfmpeg) {
  std::vector<RowsCase> rows;
  auto huge = FileHeader(4096, 4096, 32, 0, 0, 1);
  huge.push_back(0x7F);
  rows.push_back({"55 bytes claiming 4096 x 4096", huge, 0, 0});
  // 8 x 8 in RLE8: each row one run of 8, an end of line, then the end.
  auto rle = FileHeader(8, 8, 8, 1, 1, 8 * 4 + 2);
  for (int y = 0; y < 8; ++y)
    rle.insert(rle.end(), {8, 0, 0, 0});
  rle.insert(rle.end(), {0, 1});
  rows.push_back({"RLE8 shorter than its rows", rle, 8, 8});
  const auto files = FfmpegBmps(tag);
  haveFfmpeg = !files.empty();
  for (const auto& [format, bytes] : files) {
    const std::size_t row = (bytes.size() - (std::size_t(bytes[10]) | std::size_t(bytes[11]) << 8)) / 5;
    rows.push_back({format + ", whole", bytes, 7, 5});
    rows.push_back({format + ", a byte short", {bytes.begin(), bytes.end() - 1}, 0, 0});
    rows.push_back({format + ", a row short", {bytes.begin(), bytes.end() - std::ptrdiff_t(row)}, 0, 0});
  }
  return rows;
}

}  // namespace bmptest
