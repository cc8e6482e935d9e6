// Build tool: draws the palette bitmaps of component classes and writes them
// as a C++ source of resources.
//
//   palette_bitmaps OUT.cpp FUNCTION CLASS...
//
// For each class three 16-colour device-independent bitmaps (4 bits per
// pixel, the standard 16-colour palette, bottom-up rows, no file header, as a
// module's bitmap resource holds them): "CLASSNAME" 24 x 24, "CLASSNAME16"
// 16 x 16 and "CLASSNAME32" 32 x 32, the class name in capitals. The picture:
// a raised silver tile with a coloured face, the initials of the class (the
// capitals after the family prefix) in a 3 x 5 pixel font, and pin marks on
// the left and right edges. The face colour follows the family (Fonvel
// yellow-olive, Tremsa teal, Pexora navy).
//
// The source defines FUNCTION_Register(module) and FUNCTION_Unregister(module),
// which hand the bitmaps to the designer's resource registry.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Rows of 3 bits, top first.
const char* const kGlyphs[26][5] = {
    {"111", "101", "111", "101", "101"}, {"110", "101", "110", "101", "110"}, {"111", "100", "100", "100", "111"},
    {"110", "101", "101", "101", "110"}, {"111", "100", "110", "100", "111"}, {"111", "100", "110", "100", "100"},
    {"111", "100", "101", "101", "111"}, {"101", "101", "111", "101", "101"}, {"111", "010", "010", "010", "111"},
    {"001", "001", "001", "101", "111"}, {"101", "101", "110", "101", "101"}, {"100", "100", "100", "100", "111"},
    {"101", "111", "111", "101", "101"}, {"111", "101", "101", "101", "101"}, {"111", "101", "101", "101", "111"},
    {"111", "101", "111", "100", "100"}, {"111", "101", "101", "111", "001"}, {"111", "101", "110", "101", "101"},
    {"111", "100", "111", "001", "111"}, {"111", "010", "010", "010", "010"}, {"101", "101", "101", "101", "111"},
    {"101", "101", "101", "101", "010"}, {"101", "101", "111", "111", "101"}, {"101", "101", "010", "101", "101"},
    {"101", "101", "111", "010", "010"}, {"111", "001", "010", "100", "111"}};

// Standard 16-colour palette indices.
enum : std::uint8_t {
  cBlack = 0, cMaroon = 1, cGreen = 2, cOlive = 3, cNavy = 4, cPurple = 5, cTeal = 6, cGray = 7, cSilver = 8,
  cRed = 9, cLime = 10, cYellow = 11, cBlue = 12, cFuchsia = 13, cAqua = 14, cWhite = 15
};
const std::uint8_t kPalette[16][3] = {  // r, g, b
    {0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0}, {0, 0, 128},   {128, 0, 128},
    {0, 128, 128}, {128, 128, 128}, {192, 192, 192}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0},
    {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

struct Picture {
  int n;
  std::vector<std::uint8_t> px;  // top-down indices
  explicit Picture(int size) : n(size), px(static_cast<std::size_t>(size * size), cSilver) {}
  void Set(int x, int y, std::uint8_t c) {
    if (x >= 0 && y >= 0 && x < n && y < n)
      px[static_cast<std::size_t>(y * n + x)] = c;
  }
  void Fill(int x0, int y0, int x1, int y1, std::uint8_t c) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        Set(x, y, c);
  }
};

std::string Initials(const std::string& cls) {
  // Skip "T" and the family prefix (two capitals: FV, TR, PX, then DS).
  std::size_t i = 1;
  if (cls.size() > 3)
    i = 3;
  if (cls.compare(i, 2, "DS") == 0 && cls.size() > i + 2 && std::isupper(static_cast<unsigned char>(cls[i + 2])))
    i += 2;
  std::string out;
  for (; i < cls.size() && out.size() < 3; ++i)
    if (std::isupper(static_cast<unsigned char>(cls[i])))
      out += cls[i];
  return out.empty() ? std::string("C") : out;
}

Picture Draw(const std::string& cls, int size) {
  Picture p(size);
  std::uint8_t face = cOlive, ink = cWhite;
  if (cls.rfind("TTR", 0) == 0)
    face = cTeal;
  else if (cls.rfind("TPX", 0) == 0)
    face = cNavy;
  else if (cls.rfind("TFVDS", 0) == 0)
    face = cGreen;
  // Raised tile: white top-left edge, gray and black bottom-right edges.
  const int m = size / 16;  // margin
  p.Fill(m, m, size - m, size - m, face);
  for (int i = m; i < size - m; ++i) {
    p.Set(i, m, cWhite);
    p.Set(m, i, cWhite);
    p.Set(i, size - m - 1, cBlack);
    p.Set(size - m - 1, i, cBlack);
    p.Set(i, size - m - 2, cGray);
    p.Set(size - m - 2, i, cGray);
  }
  p.Set(size - m - 1, m, cBlack);
  p.Set(m, size - m - 1, cBlack);
  // Pins: a yellow input mark on the left, a red output mark on the right.
  const int pin = size / 8 > 1 ? size / 8 : 2;
  const int mid = size / 2;
  p.Fill(0, mid - pin / 2, m + pin, mid - pin / 2 + pin, cYellow);
  p.Fill(size - m - pin, mid - pin / 2, size, mid - pin / 2 + pin, cRed);
  // Initials, scaled to fit between the pins.
  const std::string text = Initials(cls);
  const int len = static_cast<int>(text.size());
  int scale = 1;
  while ((4 * len - 1) * (scale + 1) <= size - 2 * (m + pin) - 2 && 5 * (scale + 1) <= size / 2)
    ++scale;
  const int w = (4 * len - 1) * scale;
  const int x0 = (size - w) / 2, y0 = (size - 5 * scale) / 2 - (size >= 24 ? size / 8 : 0);
  for (int k = 0; k < len; ++k) {
    const int g = text[static_cast<std::size_t>(k)] - 'A';
    if (g < 0 || g >= 26)
      continue;
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 3; ++c)
        if (kGlyphs[g][r][c] == '1')
          p.Fill(x0 + (4 * k + c) * scale, y0 + r * scale, x0 + (4 * k + c + 1) * scale, y0 + (r + 1) * scale, ink);
  }
  // A stripe under the initials on the larger sizes: the stream line.
  if (size >= 24)
    p.Fill(m + pin + 1, size - size / 4, size - m - pin - 1, size - size / 4 + size / 16, cYellow);
  return p;
}

void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// BITMAPINFOHEADER, 16 palette entries (b, g, r, 0), bottom-up 4-bit rows
// padded to 4 bytes.
std::vector<std::uint8_t> Dib(const Picture& p) {
  const int rowBytes = ((p.n * 4 + 31) / 32) * 4;
  std::vector<std::uint8_t> b;
  Put32(b, 40);
  Put32(b, static_cast<std::uint32_t>(p.n));
  Put32(b, static_cast<std::uint32_t>(p.n));
  Put16(b, 1);
  Put16(b, 4);
  Put32(b, 0);  // BI_RGB
  Put32(b, static_cast<std::uint32_t>(rowBytes * p.n));
  Put32(b, 3780);  // 96 pixels per inch
  Put32(b, 3780);
  Put32(b, 16);
  Put32(b, 16);
  for (const auto& c : kPalette) {
    b.push_back(c[2]);
    b.push_back(c[1]);
    b.push_back(c[0]);
    b.push_back(0);
  }
  for (int y = p.n - 1; y >= 0; --y) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes), 0);
    for (int x = 0; x < p.n; ++x) {
      const std::uint8_t v = p.px[static_cast<std::size_t>(y * p.n + x)];
      row[static_cast<std::size_t>(x / 2)] |= static_cast<std::uint8_t>((x % 2 == 0) ? (v << 4) : v);
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

std::string Upper(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: palette_bitmaps OUT.cpp FUNCTION CLASS...\n";
    return 2;
  }
  const std::string fn = argv[2];
  std::ofstream out(argv[1]);
  out << "// Generated by design/tools/PaletteBitmaps.cpp: palette bitmaps as bitmap resources.\n"
      << "#include \"platform/designer/DesignResources.h\"\n\nnamespace {\n";
  std::vector<std::pair<std::string, std::string>> entries;  // resource name, array name
  int k = 0;
  for (int a = 3; a < argc; ++a) {
    const std::string cls = argv[a];
    for (int size : {24, 16, 32}) {
      const std::string name = Upper(cls) + (size == 24 ? "" : std::to_string(size));
      const std::string arr = "kBmp" + fn + std::to_string(k++);
      const std::vector<std::uint8_t> dib = Dib(Draw(cls, size));
      out << "const unsigned char " << arr << "[] = {";
      for (std::size_t i = 0; i < dib.size(); ++i)
        out << (i % 24 == 0 ? "\n    " : "") << static_cast<int>(dib[i]) << ",";
      out << "};\n";
      entries.emplace_back(name, arr);
    }
  }
  out << "}  // namespace\n\nvoid " << fn << "_Register(const char* Module) {\n";
  for (const auto& [name, arr] : entries)
    out << "  designer::RegisterBitmapResource(Module, \"" << name << "\", " << arr << ", sizeof(" << arr << "));\n";
  out << "}\n\nvoid " << fn << "_Unregister(const char* Module) { designer::UnregisterResources(Module); }\n";
  return out ? 0 : 1;
}
