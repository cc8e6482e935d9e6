// The graphics library's rules that an oracle cannot show: what it refuses,
// bitmap locks, file errors, the order of transforms, device-aligned hatches,
// pen details, and the reviewed pictures of the hatches and of text.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gdiplus/GdiPlusGraphics.h"
#include "platform/gdiplus/GdiPlusQt.h"
#include "platform/gdiplus/GdiPlusTesting.h"
#include "platform/gdiplus/tests/BmpTestFiles.h"

namespace {

using namespace gdiplus;

// Builds the 32-bit alpha bitmap the tests draw on. A failed Create is only recorded, not fatal,
// because a function that returns a value cannot use ASSERT; the caller would then get whatever
// Create left in the pointer.
std::unique_ptr<GpBitmap> DrawBitmap(int w, int h, ARGB fill = 0) {
  std::unique_ptr<GpBitmap> b;
  EXPECT_EQ(GpBitmap::Create(w, h, PixelFormat32bppARGB, b), GpStatus::Ok);
  // The image is filled directly, without going through SetPixel, so the colour has to be
  // premultiplied here: 0x80FF0000 goes in as 0x80800000. Zero means no fill; the tests that probe
  // for untouched pixels rely on a new bitmap reading back as 0.
  if (fill)
    b->Data().Image.fill(qPremultiply(fill));
  return b;
}

// The graphics draws on the caller's bitmap, which stays owned by the caller, so the bitmap is
// declared first and destroyed last. Most tests reset the graphics before they read pixels, so
// that its drawing has ended and reached the bitmap; a test that keeps it alive calls Flush
// instead.
std::unique_ptr<GpGraphics> DrawOn(GpBitmap* b) {
  std::unique_ptr<GpGraphics> g;
  EXPECT_EQ(GpGraphics::FromImage(b, g), GpStatus::Ok);
  return g;
}

// Reads one pixel with straight alpha, unlike the premultiplied values in Data().Image. A pixel
// outside the bitmap shows up as a failed expectation here rather than as a silent 0.
ARGB DrawPixel(const GpBitmap& b, int x, int y) {
  ARGB c = 0;
  EXPECT_EQ(b.GetPixel(x, y, c), GpStatus::Ok);
  return c;
}

// Text needs a running QGuiApplication, and Qt allows one per process, so the call does nothing
// when there is one already. Tests may call it in any order and as often as they like.
void EnsureDrawApp() {
  // QGuiApplication keeps a reference to argc and uses argv for as long as it lives, so both are
  // static; locals would dangle as soon as this function returned.
  static int argc = 1;
  static char arg0[] = "gdiplus_tests";
  static char* argv[] = {arg0, nullptr};
  if (!QGuiApplication::instance())
    new QGuiApplication(argc, argv);  // lives for the process
}

// Each row makes one call and compares its status. The rows share one pen, one linear gradient and
// one path gradient, so they run as a sequence: what an accepted call sets is still there when a
// later row is refused, and the two checks at the end depend on that.
TEST(GdiPlusDrawTest, WhatTheLibraryRefuses) {
  std::unique_ptr<GpPen> pen;
  ASSERT_EQ(GpPen::Create(0xFF000000, 2, pen), GpStatus::Ok);
  std::unique_ptr<GpLinearGradientBrush> lin;
  ASSERT_EQ(GpLinearGradientBrush::Create(GpRectF{0, 0, 10, 10}, 0, 0, LinearGradientMode::Horizontal, lin),
            GpStatus::Ok);
  // Serves two rows: with a count of 2 the zero dash is the fault, and with a count of 0 the
  // emptiness is, whatever the values are.
  const float zero[] = {3, 0};
  const float negative[] = {-1};
  const float odd[] = {0, 0.5f, 1};
  const float descending[] = {0, 0.6f, 0.4f, 1};
  const float outside[] = {0, 1.5f};
  // Valid as a compound array because the count is even and the values rise within 0..1. The
  // one-value dash row borrows its second entry, 0.25, since the leading 0 would be refused as a
  // dash.
  const float good[] = {0, 0.25f, 0.75f, 1};
  // Blend positions must start at 0 and end at 1, and factors stay within 0..1. This one breaks
  // only the first position, the next only a factor (1.5), so each row has a single reason for
  // being refused.
  const GpBlend blendFirst[] = {{0.1f, 0}, {1, 1}};
  const GpBlend blendValue[] = {{0, 0}, {1, 1.5f}};
  const GpBlend blendGood[] = {{0, 0}, {0.5f, 0.9f}, {1, 1}};
  const GpInterpolationColor one[] = {{0, 0xFF000000}};
  const GpInterpolationColor lastNot1[] = {{0, 0xFF000000}, {0.9f, 0xFFFFFFFF}};
  // Two points are enough for a path gradient. The same array with a count of 1 is refused, and
  // three surround colours are one too many for the brush made from it.
  const GpPointF pts[] = {{0, 0}, {10, 0}};
  const ARGB colours[] = {1, 2, 3};
  std::unique_ptr<GpPathGradientBrush> path;
  ASSERT_EQ(GpPathGradientBrush::Create(pts, 2, WrapMode::Clamp, path), GpStatus::Ok);
  struct Row {
    const char* name;
    std::function<GpStatus()> call;
    GpStatus status;
  };
  std::unique_ptr<GpPen> p2;
  std::unique_ptr<GpHatchBrush> h;
  std::unique_ptr<GpBitmap> b;
  // Four pixels only, while the rows that pass them claim widths of 2^29 + 1 and more. The size
  // has to be refused before any pixel is read, or the call would run far past this array.
  const std::uint32_t px[4] = {};
  std::unique_ptr<GpLinearGradientBrush> l2;
  std::unique_ptr<GpFont> f;
  // The lambdas capture by reference and run only in the loop below, so building the table changes
  // nothing. Keep the order of the compound rows (good, then cleared) and of the blend rows (good,
  // then two refused stop lists), because the final checks look at what they leave behind.
  const Row rows[] = {
      {"negative pen width", [&] { return GpPen::Create(ARGB(0), -1.0f, p2); }, GpStatus::InvalidParameter},
      {"not finite pen width", [&] { return GpPen::Create(ARGB(0), float(NAN), p2); }, GpStatus::InvalidParameter},
      {"dash with a zero", [&] { return pen->SetDashPattern(zero, 2); }, GpStatus::InvalidParameter},
      {"dash negative", [&] { return pen->SetDashPattern(negative, 1); }, GpStatus::InvalidParameter},
      {"dash empty", [&] { return pen->SetDashPattern(zero, 0); }, GpStatus::InvalidParameter},
      {"dash of one value", [&] { return pen->SetDashPattern(good + 1, 1); }, GpStatus::Ok},
      {"compound odd", [&] { return pen->SetCompoundArray(odd, 3); }, GpStatus::InvalidParameter},
      {"compound descending", [&] { return pen->SetCompoundArray(descending, 4); }, GpStatus::InvalidParameter},
      {"compound outside 0..1", [&] { return pen->SetCompoundArray(outside, 2); }, GpStatus::InvalidParameter},
      {"compound good", [&] { return pen->SetCompoundArray(good, 4); }, GpStatus::Ok},
      {"compound cleared", [&] { return pen->SetCompoundArray(nullptr, 0); }, GpStatus::Ok},
      {"blend not from 0", [&] { return lin->SetBlend(blendFirst, 2); }, GpStatus::InvalidParameter},
      {"blend value above 1", [&] { return lin->SetBlend(blendValue, 2); }, GpStatus::InvalidParameter},
      {"blend good", [&] { return lin->SetBlend(blendGood, 3); }, GpStatus::Ok},
      {"one stop", [&] { return lin->SetInterpolationColors(one, 1); }, GpStatus::InvalidParameter},
      {"stops not to 1", [&] { return lin->SetInterpolationColors(lastNot1, 2); }, GpStatus::InvalidParameter},
      {"hatch 53", [&] { return GpHatchBrush::Create(53, 0, 0, h); }, GpStatus::InvalidParameter},
      {"hatch -1", [&] { return GpHatchBrush::Create(-1, 0, 0, h); }, GpStatus::InvalidParameter},
      {"hatch 52", [&] { return GpHatchBrush::Create(52, 0, 0, h); }, GpStatus::Ok},
      {"wrap 5", [&] { return lin->SetWrapMode(WrapMode(5)); }, GpStatus::InvalidParameter},
      {"gradient mode 4",
       [&] { return GpLinearGradientBrush::Create(GpRectF{0, 0, 1, 1}, 0, 0, LinearGradientMode(4), l2); },
       GpStatus::InvalidParameter},
      {"gradient of zero width",
       [&] { return GpLinearGradientBrush::Create(GpRectF{0, 0, 0, 1}, 0, 0, LinearGradientMode::Vertical, l2); },
       GpStatus::InvalidParameter},
      {"gradient of equal points",
       [&] { return GpLinearGradientBrush::Create(GpPointF{1, 1}, GpPointF{1, 1}, 0, 0, l2); },
       GpStatus::InvalidParameter},
      {"more surround colours than points", [&] { return path->SetSurroundColors(colours, 3); },
       GpStatus::InvalidParameter},
      {"path gradient of one point",
       [&] {
         std::unique_ptr<GpPathGradientBrush> p;
         return GpPathGradientBrush::Create(pts, 1, WrapMode::Clamp, p);
       },
       GpStatus::InvalidParameter},
      {"bitmap 0 wide", [&] { return GpBitmap::Create(0, 5, PixelFormat32bppARGB, b); }, GpStatus::InvalidParameter},
      {"bitmap 32768 high", [&] { return GpBitmap::Create(1, 32768, PixelFormat32bppARGB, b); },
       GpStatus::InvalidParameter},
      {"bitmap of an unknown format", [&] { return GpBitmap::Create(1, 1, 0x12345, b); }, GpStatus::InvalidParameter},
      // Wider than 2^29: four bytes a pixel are more than an int holds.
      {"bitmap from pixels 2^29 + 1 wide", [&] { return GpBitmap::FromPixels((1 << 29) + 1, 1, 16, px, b); },
       GpStatus::InvalidParameter},
      {"bitmap from pixels 2^31 - 1 wide",
       [&] { return GpBitmap::FromPixels(0x7FFFFFFF, 1, 0x7FFFFFFF, px, b); }, GpStatus::InvalidParameter},
      {"font of size 0", [&] { return GpFont::Create("Arial", 0, 0, Unit::Point, f); }, GpStatus::InvalidParameter},
      {"font without a name", [&] { return GpFont::Create("", 9, 0, Unit::Point, f); }, GpStatus::InvalidParameter},
  };
  // A plain expectation, so one wrong status does not hide the rows after it; the trace names the
  // row that failed.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.call(), r.status);
  }
  // A refused value leaves the object as it was.
  EXPECT_EQ(pen->Compound.size(), 0u);
  // The three entries come from the accepted blend. The two stop lists refused after it must not
  // have cleared or replaced it.
  EXPECT_EQ(lin->Blend.size(), 3u);
}

// Checks two things for each arc: a path that already holds a line gains no points, and a direct
// draw leaves no ink. The statuses differ on purpose: an empty rectangle is a valid request for
// nothing (Ok), while a value that is not finite is InvalidParameter.
TEST(GdiPlusDrawTest, DegenerateArcsAddAndDrawNothing) {
  EnsureDrawApp();
  auto b = DrawBitmap(20, 20);
  auto g = DrawOn(b.get());
  std::unique_ptr<GpPen> pen;
  ASSERT_EQ(GpPen::Create(0xFF000000, 2, pen), GpStatus::Ok);
  const float nan = NAN, inf = INFINITY;
  struct Row {
    const char* name;
    GpRectF r;
    float start, sweep;
    GpStatus drawn;
  };
  const Row rows[] = {
      {"empty rectangle", {5, 5, 0, 0}, 0, 90, GpStatus::Ok},
      {"start not a number", {5, 5, 10, 10}, nan, 90, GpStatus::InvalidParameter},
      {"infinite sweep", {5, 5, 10, 10}, 0, inf, GpStatus::InvalidParameter},
      {"rectangle not a number", {nan, 5, 10, 10}, 0, 90, GpStatus::InvalidParameter},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The path starts with the line's two points, so a count of 2 after AddArc shows both that the
    // arc added nothing and that it did not wipe what was there.
    GpPath path;
    path.AddLine({1, 1}, {2, 2});
    path.AddArc(row.r, row.start, row.sweep);
    EXPECT_EQ(path.PointCount(), 2);
    EXPECT_EQ(g->DrawArc(pen.get(), row.r, row.start, row.sweep), row.drawn);
  }
  // The graphics is still alive when the pixels are read, so its pending drawing is flushed first;
  // otherwise ink that had not arrived yet could pass for no ink.
  ASSERT_EQ(g->Flush(), GpStatus::Ok);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      ASSERT_EQ(DrawPixel(*b, x, y), 0u) << x << "," << y;
}

// Follows one bitmap through its lock states: locked for reading and writing, busy for everybody
// else, written back on unlock, then free again. Pixels are stored premultiplied, so a
// straight-alpha lock has to convert on the way out and back, while a premultiplied lock shows the
// stored values.
TEST(GdiPlusDrawTest, LocksHandOutStraightAlphaAndWriteBack) {
  auto b = DrawBitmap(4, 3);
  ASSERT_EQ(b->SetPixel(1, 1, 0x80FF0000), GpStatus::Ok);
  // Stored premultiplied.
  EXPECT_EQ(reinterpret_cast<const QRgb*>(b->Data().Image.constScanLine(1))[1], 0x80800000u);
  GpBitmapData d;
  // The lock covers columns 1..2 and rows 1..2. Its buffer is as wide as the rectangle, not the
  // bitmap: 2 pixels of 4 bytes give the stride of 8, and px[0] is the bitmap's pixel (1, 1).
  const GpRect r{1, 1, 2, 2};
  ASSERT_EQ(b->LockBits(&r, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB, d), GpStatus::Ok);
  EXPECT_EQ(d.Width, 2u);
  EXPECT_EQ(d.Height, 2u);
  EXPECT_EQ(d.Stride, 8);
  auto* px = static_cast<std::uint32_t*>(d.Scan0);
  EXPECT_EQ(px[0], 0x80FF0000u);  // straight alpha
  EXPECT_EQ(px[1], 0u);
  // While locked: no second lock, no drawing, no pixel writes.
  GpBitmapData d2;
  EXPECT_EQ(b->LockBits(nullptr, ImageLockModeRead, PixelFormat32bppARGB, d2), GpStatus::WrongState);
  std::unique_ptr<GpGraphics> g;
  EXPECT_EQ(GpGraphics::FromImage(b.get(), g), GpStatus::ObjectBusy);
  EXPECT_EQ(b->SetPixel(0, 0, 0xFFFFFFFF), GpStatus::ObjectBusy);
  // px[1] is the bitmap's pixel (2, 1). The write becomes visible there only through the unlock,
  // which converts it to the stored form.
  px[1] = 0x4000FF00;
  ASSERT_EQ(b->UnlockBits(d), GpStatus::Ok);
  // The unlock ended the lock, so a second one with the same data finds nothing to release and
  // must say so rather than write the buffer back again.
  EXPECT_EQ(b->UnlockBits(d), GpStatus::WrongState);
  EXPECT_EQ(DrawPixel(*b, 2, 1) >> 24, 0x40u);
  // At alpha 0x40 a channel is stored in only 65 steps, so converting to premultiplied and back
  // can lose a few levels; alpha itself is kept exactly.
  EXPECT_NEAR(int((DrawPixel(*b, 2, 1) >> 8) & 0xFF), 255, 3);
  // Premultiplied: the pixels themselves.
  ASSERT_EQ(b->LockBits(nullptr, ImageLockModeRead, PixelFormat32bppPARGB, d), GpStatus::Ok);
  // This lock covers the whole bitmap, so the stride in pixels plus one is pixel (1, 1), still
  // holding the 0x80FF0000 set at the start, here in its stored form.
  EXPECT_EQ(static_cast<std::uint32_t*>(d.Scan0)[d.Stride / 4 + 1], 0x80800000u);
  ASSERT_EQ(b->UnlockBits(d), GpStatus::Ok);
  // Rectangles outside, modes and formats that are no lock.
  struct Row {
    const char* name;
    GpRect r;
    std::uint32_t mode;
    std::int32_t format;
  };
  // Each row is wrong in one respect only. "Too wide" starts at column 3 and asks for 2 columns of
  // a bitmap 4 wide, so it would need a column 4. The 24-bit row has a valid rectangle and mode,
  // leaving the format as the reason.
  const Row bad[] = {{"left of it", {-1, 0, 2, 2}, 1, PixelFormat32bppARGB},
                     {"too wide", {3, 0, 2, 1}, 1, PixelFormat32bppARGB},
                     {"empty", {0, 0, 0, 1}, 1, PixelFormat32bppARGB},
                     {"no mode", {0, 0, 1, 1}, 0, PixelFormat32bppARGB},
                     {"24 bits", {0, 0, 1, 1}, 1, PixelFormat24bppRGB}};
  for (const Row& row : bad) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(b->LockBits(&row.r, row.mode, row.format, d), GpStatus::InvalidParameter);
    // A refused lock must not leave the bitmap marked as locked. If it did, the next row would
    // fail for that reason instead of for its own fault.
    EXPECT_FALSE(b->Locked());
  }
}

// A bitmap in a format without alpha reads back opaque whatever is written
// to it: the colour's alpha is dropped (pixel writes, a clear, locks in
// either 32-bit format); a format with alpha keeps it.
TEST(GdiPlusDrawTest, FormatsWithoutAlphaStayOpaque) {
  EnsureDrawApp();
  const struct {
    const char* name;
    std::int32_t format;
    bool opaque;
  } rows[] = {{"32bppRGB", PixelFormat32bppRGB, true},
              {"24bppRGB", PixelFormat24bppRGB, true},
              {"32bppARGB", PixelFormat32bppARGB, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // What a pixel cleared with 0x00000000 reads as: opaque black where the format has no alpha,
    // fully transparent where it has.
    const ARGB alpha = row.opaque ? 0xFF000000u : 0u;
    std::unique_ptr<GpBitmap> b;
    ASSERT_EQ(GpBitmap::Create(4, 1, row.format, b), GpStatus::Ok);
    ASSERT_EQ(b->SetPixel(0, 0, 0x80FF0000), GpStatus::Ok);
    EXPECT_EQ(DrawPixel(*b, 0, 0), row.opaque ? 0xFFFF0000u : 0x80FF0000u);
    {
      // The graphics lives only inside this block, so its clear is complete before the pixel is
      // read and before the bitmap is locked.
      auto g = DrawOn(b.get());
      ASSERT_EQ(g->Clear(0x00000000), GpStatus::Ok);
    }
    EXPECT_EQ(DrawPixel(*b, 1, 0), alpha);
    GpBitmapData d;
    const GpRect r{2, 0, 1, 1};
    // A write-only lock of one pixel. The value written has alpha 0x40, which the opaque formats
    // have to turn into 0xFF on unlock; only alpha is compared, as the colour may be rounded.
    ASSERT_EQ(b->LockBits(&r, ImageLockModeWrite, PixelFormat32bppARGB, d), GpStatus::Ok);
    *static_cast<std::uint32_t*>(d.Scan0) = 0x40204060;
    ASSERT_EQ(b->UnlockBits(d), GpStatus::Ok);
    EXPECT_EQ(DrawPixel(*b, 2, 0) >> 24, row.opaque ? 0xFFu : 0x40u);
    const GpRect r3{3, 0, 1, 1};
    ASSERT_EQ(b->LockBits(&r3, ImageLockModeWrite, PixelFormat32bppPARGB, d), GpStatus::Ok);
    *static_cast<std::uint32_t*>(d.Scan0) = 0x40102030;
    ASSERT_EQ(b->UnlockBits(d), GpStatus::Ok);
    EXPECT_EQ(DrawPixel(*b, 3, 0) >> 24, row.opaque ? 0xFFu : 0x40u);
    if (row.opaque) {
      // In the premultiplied lock the channels of an opaque format are kept as written: 0x40102030
      // becomes 0xFF102030. Dividing them by the alpha of 0x40 first would make them about four
      // times as large.
      EXPECT_EQ(DrawPixel(*b, 3, 0), 0xFF102030u);
    }
  }
}

// A DIB (without its file header) whose pixel rows need more bytes than it
// has is refused, rather than loaded as a picture of its header's size.
TEST(GdiPlusDrawTest, DibRowsMustFitItsBytes) {
  EnsureDrawApp();
  // Builds a DIB of a chosen header and a chosen number of pixel bytes, so that the two can
  // disagree. Fields that are not set stay zero, which means uncompressed and the full palette.
  auto dib = [](std::int32_t w, std::int32_t h, int bits, std::size_t pixelBytes) {
    // Up to 8 bits a palette lies between header and pixels: 4 << 8 is 1024 bytes for 256 colours.
    // It has to be counted in, or the 8-bit rows would be short by the palette instead of by
    // pixels. The 0x7F filling keeps palette and pixels from being zero.
    std::vector<std::uint8_t> v(40 + (bits <= 8 ? 4u << bits : 0u) + pixelBytes, 0x7F);
    std::fill(v.begin(), v.begin() + 40, 0);
    auto put32 = [&](std::size_t at, std::uint32_t x) {
      for (int i = 0; i < 4; ++i)
        v[at + i] = std::uint8_t(x >> (8 * i));
    };
    put32(0, 40);
    put32(4, std::uint32_t(w));
    // A negative height marks a top-down picture. The cast keeps its bits, -2 becoming 0xFFFFFFFE,
    // so the reader sees the same signed value again.
    put32(8, std::uint32_t(h));
    v[12] = 1;
    v[14] = std::uint8_t(bits);
    return v;
  };
  // DIB rows are padded to 4 bytes: one 24-bit pixel takes 3 bytes and fills a row of 4, so two
  // rows need 8; three 8-bit pixels also fill 4, again 8 for two rows. The padding of the last row
  // counts too, which is why 7 bytes are refused.
  const struct {
    const char* name;
    std::int32_t w, h;
    int bits;
    std::size_t pixelBytes;
    GpStatus status;
  } rows[] = {
      {"32 bits, exact", 2, 1, 32, 8, GpStatus::Ok},
      {"32 bits, a byte short", 2, 1, 32, 7, GpStatus::UnknownImageFormat},
      {"24 bits, padded rows exact", 1, 2, 24, 8, GpStatus::Ok},
      {"24 bits, last row's padding missing", 1, 2, 24, 7, GpStatus::UnknownImageFormat},
      {"top-down, exact", 2, -2, 32, 16, GpStatus::Ok},
      {"top-down, a row short", 2, -2, 32, 8, GpStatus::UnknownImageFormat},
      {"8 bits with palette, exact", 3, 2, 8, 8, GpStatus::Ok},
      {"8 bits with palette, short", 3, 2, 8, 5, GpStatus::UnknownImageFormat},
      {"one byte for 2000 x 2000", 2000, 2000, 32, 1, GpStatus::UnknownImageFormat},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<std::uint8_t> bytes = dib(row.w, row.h, row.bits, row.pixelBytes);
    std::unique_ptr<GpBitmap> b;
    EXPECT_EQ(GpBitmap::FromBytes(bytes.data(), bytes.size(), b), row.status);
    if (row.status == GpStatus::Ok) {
      ASSERT_TRUE(b);
      EXPECT_EQ(b->Width(), row.w);
      // A top-down picture reports a positive height; the sign only tells the order of the rows.
      EXPECT_EQ(b->Height(), std::abs(row.h));
    }
  }
}

// A BMP file whose uncompressed rows do not all fit in its bytes is refused
// by every reader, rather than loaded at its header's size with the missing
// rows filled in; whole files and RLE files (left to the reader) still load.
TEST(GdiPlusDrawTest, BmpFileRowsMustFitItsBytes) {
  // Runs the shared cases through both ways in, from memory and from disk, since each has to make
  // the check. What ffmpeg adds to the cases depends on the machine; the hand-built ones are there
  // in any event.
  EnsureDrawApp();
  bool haveFfmpeg = false;
  const std::vector<bmptest::RowsCase> rows = bmptest::RowsMustFitCases("gdiplus", haveFfmpeg);
  const std::string name = ::testing::TempDir() + "/gdiplus-rows.bmp";
  const std::pair<const char*, std::function<GpStatus(const std::vector<std::uint8_t>&, std::unique_ptr<GpBitmap>&)>>
      readers[] = {
          {"FromBytes", [](const auto& v, auto& b) { return GpBitmap::FromBytes(v.data(), v.size(), b); }},
          {"FromFile",
           [&](const auto& v, auto& b) {
             // The file is written afresh for each case under one name. Opening with "wb" empties
             // it first, so a truncated case does not inherit the tail of the longer one before
             // it.
             FILE* f = std::fopen(name.c_str(), "wb");
             EXPECT_TRUE(f);
             if (f) {
               std::fwrite(v.data(), 1, v.size(), f);
               std::fclose(f);
             }
             return GpBitmap::FromFile(name, b);
           }},
      };
  for (const auto& [reader, read] : readers)
    for (const bmptest::RowsCase& row : rows) {
      SCOPED_TRACE(std::string(reader) + ": " + row.name);
      std::unique_ptr<GpBitmap> b;
      const GpStatus s = read(row.bytes, b);
      if (row.w == 0) {
        EXPECT_EQ(s, GpStatus::UnknownImageFormat);
        // A refusal must also leave the pointer empty, so a caller who ignores the status does not
        // get a half-filled picture.
        EXPECT_FALSE(b);
      } else {
        ASSERT_EQ(s, GpStatus::Ok);
        EXPECT_EQ(b->Width(), row.w);
        EXPECT_EQ(b->Height(), row.h);
        // The cases hold different pictures, so the colours are not compared; an opaque first
        // pixel is what they have in common.
        EXPECT_EQ(DrawPixel(*b, 0, 0) >> 24, 0xFFu);
      }
    }
  std::remove(name.c_str());
  // The skip comes last so that the hand-built cases have already run by then. It marks the result
  // as incomplete without losing them.
  if (!haveFfmpeg)
    GTEST_SKIP() << "ffmpeg not installed: its files not read";
}

// Tells three failures apart: a file that is not there, a file that is no picture, and a place
// that cannot be written. After them come a save and reload in two formats and a bare DIB from
// memory.
TEST(GdiPlusDrawTest, FileErrorsAndFormats) {
  std::unique_ptr<GpBitmap> b;
  const std::string dir = ::testing::TempDir();
  EXPECT_EQ(GpBitmap::FromFile(dir + "/gdiplus-missing.png", b), GpStatus::FileNotFound);
  const std::string junk = dir + "/gdiplus-junk.png";
  FILE* f = std::fopen(junk.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fputs("not a picture", f);
  std::fclose(f);
  EXPECT_EQ(GpBitmap::FromFile(junk, b), GpStatus::UnknownImageFormat);
  std::remove(junk.c_str());
  // Red, green and blue differ (0x10, 0x20, 0x30), so swapped channels would show after the round
  // trip.
  auto pic = DrawBitmap(3, 2, 0xFF102030);
  EXPECT_EQ(pic->Save(dir + "/no-such-dir/x.png"), GpStatus::Win32Error);
  for (const char* ext : {"png", "bmp"}) {
    SCOPED_TRACE(ext);
    const std::string name = dir + "/gdiplus-round." + ext;
    ASSERT_EQ(pic->Save(name), GpStatus::Ok);
    ASSERT_EQ(GpBitmap::FromFile(name, b), GpStatus::Ok);
    EXPECT_EQ(b->Width(), 3);
    // Pixel (2, 1) is the last column of the last row, so a reader that stopped early or lost a
    // row would miss it.
    EXPECT_EQ(DrawPixel(*b, 2, 1), 0xFF102030u);
    std::remove(name.c_str());
  }
  // A DIB as resources keep it: 2 x 1, 32 bits, bottom-up.
  std::vector<std::uint8_t> dib(40 + 8, 0);
  dib[0] = 40;
  dib[4] = 2;
  dib[8] = 1;
  dib[12] = 1;
  dib[14] = 32;
  // The bytes of each pixel are blue, green, red and a fourth one. The second pixel, 00 00 FF FF,
  // is therefore pure red, and the mask in the check below leaves its alpha out of the comparison.
  const std::uint8_t pixels[] = {0x30, 0x20, 0x10, 0xFF, 0x00, 0x00, 0xFF, 0xFF};
  std::copy(pixels, pixels + 8, dib.begin() + 40);
  ASSERT_EQ(GpBitmap::FromBytes(dib.data(), dib.size(), b), GpStatus::Ok);
  EXPECT_EQ(DrawPixel(*b, 1, 0) & 0xFFFFFF, 0xFF0000u);
  // Twenty bytes are less than the 40-byte header announces, so the size has to be checked before
  // the fields behind it are read.
  EXPECT_EQ(GpBitmap::FromBytes(dib.data(), 20, b), GpStatus::UnknownImageFormat);
}

// 16-bit BMPs: 5 or 6 bits a channel scaled to the full range, as other
// readers take them (31 of 31 is 255, 16 of 31 is 132).
TEST(GdiPlusDrawTest, SixteenBitBmpsKeepTheirFullRange) {
  const auto le = bmptest::PutLe;
  // One row of three pixels; masks follow the 40-byte header for bit fields.
  auto dib = [&](std::uint32_t compression, std::vector<std::uint32_t> masks, std::vector<std::uint16_t> pixels) {
    std::vector<std::uint8_t> d;
    // In order: header size, width 3, height 1, one plane, 16 bits a pixel, and the compression, 0
    // for the fixed 5-5-5 layout or 3 for masks that follow the header.
    le(d, 40, 4), le(d, 3, 4), le(d, 1, 4), le(d, 1, 2), le(d, 16, 2), le(d, compression, 4);
    // The image size is 8: three pixels of 2 bytes make 6, padded to a multiple of 4. The two zero
    // bytes appended at the end are that padding; without them the row would not fit its bytes.
    le(d, 8, 4), le(d, 0, 4), le(d, 0, 4), le(d, 0, 4), le(d, 0, 4);
    for (std::uint32_t m : masks)
      le(d, m, 4);
    for (std::uint16_t px : pixels)
      le(d, px, 2);
    le(d, 0, 2);
    return d;
  };
  // Puts the 14-byte file header in front of a DIB. The offset argument counts from the start of
  // the info header to the pixels, so 14 is added: 40 without masks, and 40 + 3 * 4 = 52 with
  // three of them.
  auto file = [&](const std::vector<std::uint8_t>& info, std::uint32_t offset) {
    std::vector<std::uint8_t> f{'B', 'M'};
    le(f, std::uint32_t(14 + info.size()), 4), le(f, 0, 4), le(f, 14 + offset, 4);
    f.insert(f.end(), info.begin(), info.end());
    return f;
  };
  // White, pure red, then red at 16 of 31. In 5-5-5 red starts at bit 10 and in 5-6-5 at bit 11,
  // hence the different shifts; 16 * 255 / 31 is 131.6, which rounds to 132 = 0x84, the value
  // expected of the third pixel.
  const auto rgb555 = dib(0, {}, {0x7FFF, 0x7C00, 16 << 10});
  const auto rgb565 = dib(3, {0xF800, 0x07E0, 0x001F}, {0xFFFF, 0x07E0, 16 << 11});
  const std::string name = ::testing::TempDir() + "/gdiplus-16bit.bmp";
  {
    const auto bytes = file(rgb555, 40);
    FILE* f = std::fopen(name.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  struct Row {
    const char* name;
    // Hides whether a row reads a bare DIB, a file on disk or a file's bytes, so that one loop can
    // check the same three pixels in each.
    std::function<GpStatus(std::unique_ptr<GpBitmap>&)> read;
    // Only the second pixel differs between the layouts: red at its full 5 bits in one, green at
    // its full 6 bits in the other, both expected to reach 255.
    ARGB second;
  };
  const Row rows[] = {
      {"a 555 DIB", [&](auto& b) { return GpBitmap::FromBytes(rgb555.data(), rgb555.size(), b); }, 0xFFFF0000},
      {"a 555 file read from disk", [&](auto& b) { return GpBitmap::FromFile(name, b); }, 0xFFFF0000},
      {"a 565 file's bytes",
       [&](auto& b) {
         const auto bytes = file(rgb565, 52);
         return GpBitmap::FromBytes(bytes.data(), bytes.size(), b);
       },
       0xFF00FF00},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<GpBitmap> b;
    ASSERT_EQ(row.read(b), GpStatus::Ok);
    EXPECT_EQ(DrawPixel(*b, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(DrawPixel(*b, 1, 0), row.second);
    EXPECT_EQ(DrawPixel(*b, 2, 0), 0xFF840000u);
  }
  std::remove(name.c_str());
}

// Checks the order by numbers first and by pixels afterwards, so a matrix that reports correctly
// but is not the one used for drawing would still be caught.
TEST(GdiPlusDrawTest, TransformsArePrependedUnlessAppendIsAsked) {
  auto b = DrawBitmap(40, 40);
  auto g = DrawOn(b.get());
  ASSERT_EQ(g->TranslateTransform(10, 0), GpStatus::Ok);
  ASSERT_EQ(g->ScaleTransform(2, 2), GpStatus::Ok);  // applies first: (1, 1) -> (2, 2) -> (12, 2)
  GpMatrix m;
  ASSERT_EQ(g->GetTransform(m), GpStatus::Ok);
  GpPointF p = m.Map({1, 1});
  EXPECT_FLOAT_EQ(p.X, 12);
  EXPECT_FLOAT_EQ(p.Y, 2);
  ASSERT_EQ(g->TranslateTransform(0, 5, MatrixOrder::Append), GpStatus::Ok);  // applies last
  ASSERT_EQ(g->GetTransform(m), GpStatus::Ok);
  p = m.Map({1, 1});
  EXPECT_FLOAT_EQ(p.X, 12);
  EXPECT_FLOAT_EQ(p.Y, 7);
  EXPECT_EQ(g->ScaleTransform(0, 1), GpStatus::InvalidParameter);  // not invertible: unchanged
  GpMatrix same;
  ASSERT_EQ(g->GetTransform(same), GpStatus::Ok);
  // A scale of 0 flattens the plane and is refused. The transform read back must equal the earlier
  // one exactly, not merely be close to it.
  EXPECT_EQ(same, m);
  // The drawing lands where the matrix says: a 1 x 1 world square at (1, 1).
  GpSolidBrush red(0xFFFF0000);
  // The full transform doubles, moves right by 10 and then down by 5. The square from (1, 1) to
  // (2, 2) lands on columns 12..13 and rows 7..8, so column 14 is the first one left empty.
  ASSERT_EQ(g->FillRectangle(&red, GpRectF{1, 1, 1, 1}), GpStatus::Ok);
  g.reset();
  EXPECT_EQ(DrawPixel(*b, 12, 7), 0xFFFF0000u);
  EXPECT_EQ(DrawPixel(*b, 13, 8), 0xFFFF0000u);
  EXPECT_EQ(DrawPixel(*b, 14, 7), 0u);
}

// A transform whose values overflow singles cannot be inverted: refused,
// the graphics keeping the transform it had.
TEST(GdiPlusDrawTest, TransformsThatOverflowAreRefused) {
  struct Row {
    const char* name;
    std::function<GpStatus(GpGraphics&)> call;
  };
  const Row rows[] = {
      {"an infinite offset set", [](GpGraphics& g) { return g.SetTransform(GpMatrix(1, 0, 0, 1, INFINITY, 0)); }},
      {"a scale whose product overflows", [](GpGraphics& g) { return g.ScaleTransform(1e30f, 1e30f); }},
      {"an offset whose product overflows",
       [](GpGraphics& g) { return g.MultiplyTransform(GpMatrix(1, 0, 0, 1, 3e38f, 0), MatrixOrder::Append); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto b = DrawBitmap(4, 4);
    auto g = DrawOn(b.get());
    // Valid, but close to the limit of a single, about 3.4e38. A further scale of 1e30 gives 1e50,
    // and a further offset of 3e38 gives 6e38, both too large. Its own determinant is already
    // 1e40, yet it must be accepted, since the inverse (1e-20, offset -3e18) fits.
    const GpMatrix start = GpMatrix(1e20f, 0, 0, 1e20f, 3e38f, 0);
    ASSERT_EQ(g->SetTransform(start), GpStatus::Ok);
    EXPECT_EQ(row.call(*g), GpStatus::InvalidParameter);
    GpMatrix now;
    ASSERT_EQ(g->GetTransform(now), GpStatus::Ok);
    // Compared exactly: a refused call may not leave a partly multiplied matrix behind.
    EXPECT_EQ(now, start);
  }
  // An inverse that does not fit in singles leaves the matrix as it was.
  GpMatrix tiny(1e-40f, 0, 0, 1, 0, 0);
  // The inverse would need 1 / 1e-40 = 1e40, beyond what a single holds, although the matrix
  // itself is finite and its determinant is not zero.
  EXPECT_EQ(tiny.Invert(), GpStatus::InvalidParameter);
  EXPECT_EQ(tiny, GpMatrix(1e-40f, 0, 0, 1, 0, 0));
}

// An infinite region fills the whole bitmap whatever the transform.
TEST(GdiPlusDrawTest, AnInfiniteRegionFillsEverythingUnderAnyTransform) {
  struct Row {
    const char* name;
    GpMatrix world;
  };
  // These transforms put the bitmap far out in world coordinates. At a scale of 1e-5 its 40
  // columns span 4 million world units, and the offset row moves it by millions, so a fixed large
  // rectangle in world units could fall short of the bitmap's edges.
  const Row rows[] = {
      {"identity", GpMatrix()},
      {"a small scale", GpMatrix(1e-5f, 0, 0, 1e-5f, 0, 0)},
      {"a far offset", GpMatrix(1, 0, 0, 1, -3e6f, 2e6f)},
      {"turned and scaled down", GpMatrix(0, 1e-4f, -1e-4f, 0, 5, 5)},
  };
  GpSolidBrush red(0xFFFF0000);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto b = DrawBitmap(40, 30);
    auto g = DrawOn(b.get());
    ASSERT_EQ(g->SetTransform(row.world), GpStatus::Ok);
    // A default-constructed region is the infinite one; nothing has to be set on it.
    ASSERT_EQ(g->FillRegion(&red, GpRegion()), GpStatus::Ok);
    g.reset();
    for (const auto& [x, y] : {std::pair{0, 0}, {39, 0}, {0, 29}, {39, 29}, {20, 15}})
      EXPECT_EQ(DrawPixel(*b, x, y), 0xFFFF0000u) << x << "," << y;
  }
}

TEST(GdiPlusDrawTest, HatchesStayOnTheDevicePixels) {
  // The same hatch filled under two translations shows one pattern.
  for (float dx : {0.0f, 3.0f, 5.5f}) {
    SCOPED_TRACE(dx);
    auto b = DrawBitmap(24, 16);
    auto g = DrawOn(b.get());
    std::unique_ptr<GpHatchBrush> h;
    ASSERT_EQ(GpHatchBrush::Create(2, 0xFF000000, 0xFFFFFFFF, h), GpStatus::Ok);  // forward diagonal
    ASSERT_EQ(g->TranslateTransform(dx, 0), GpStatus::Ok);
    // Starting at -dx cancels the translation, so the same 24 x 16 device pixels are filled each
    // time and only the pattern could move. It must not: pixel (x, y) is black where x % 8 equals
    // y % 8, even for the half-pixel shift of 5.5.
    ASSERT_EQ(g->FillRectangle(h.get(), GpRectF{-dx, 0, 24, 16}), GpStatus::Ok);
    g.reset();
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 24; ++x)
        ASSERT_EQ(DrawPixel(*b, x, y), (x % 8) == (y % 8) ? 0xFF000000u : 0xFFFFFFFFu) << x << "," << y;
  }
}

TEST(GdiPlusDrawTest, PenDetails) {
  // One pixel to look at and whether the pen should have reached it. The probes sit in pairs on
  // either side of an edge, so an outline that is off by one pixel fails.
  struct Probe {
    int x, y;
    bool ink;
  };
  struct Row {
    const char* name;
    std::function<void(GpGraphics&)> draw;
    std::vector<Probe> probes;
  };
  const Row rows[] = {
      {"flat caps end at the points",
       [](GpGraphics& g) {
         std::unique_ptr<GpPen> p;
         GpPen::Create(0xFF000000, 4, p);
         // The pen is 4 wide around y = 10 and covers 8 up to 12, so row 8 has ink and row 12 has
         // none. Flat caps add nothing beyond the points: columns 5 to 14 are inked and column 15
         // is not.
         g.DrawLine(p.get(), {5, 10}, {15, 10});
       },
       {{4, 10, false}, {5, 10, true}, {14, 10, true}, {15, 10, false}, {10, 8, true}, {10, 12, false}}},
      {"a 2-px dash pen keeps its 2-px gaps",
       [](GpGraphics& g) {
         std::unique_ptr<GpPen> p;
         GpPen::Create(0xFF000000, 2, p);
         p->SetDashStyle(DashStyle::Dash);  // 6 on, 2 off
         // Dashes count in pen widths, so the pattern repeats every 8 pixels. Columns 6 and 7 are
         // the first gap, and column 14 = 8 + 6 opens the second.
         g.DrawLine(p.get(), {0, 10}, {24, 10});
       },
       {{0, 10, true}, {5, 10, true}, {6, 10, false}, {7, 10, false}, {8, 10, true}, {14, 10, false}}},
      {"inset keeps a rectangle's outline inside it",
       [](GpGraphics& g) {
         std::unique_ptr<GpPen> p;
         GpPen::Create(0xFF000000, 4, p);
         p->SetAlignment(PenAlignment::Inset);
         // The rectangle spans columns 4 up to 20. Inset puts the whole width of 4 inside it: the
         // left side fills 4..7 and the right side 16..19. A centred pen would reach out to
         // columns 2 and 21.
         g.DrawRectangle(p.get(), GpRectF{4, 4, 16, 12});
       },
       {{3, 10, false}, {4, 10, true}, {7, 10, true}, {8, 10, false}, {19, 10, true}, {20, 10, false}}},
      {"compound bands leave a gap",
       [](GpGraphics& g) {
         std::unique_ptr<GpPen> p;
         GpPen::Create(0xFF000000, 9, p);
         // The 9-pixel pen reaches from 5.5 to 14.5 around y = 10. The pairs 0..1/3 and 2/3..1 are
         // inked, giving 5.5..8.5 and 11.5..14.5, and the middle third stays empty, so row 10
         // shows no ink.
         const float c[] = {0, 1.0f / 3, 2.0f / 3, 1};
         p->SetCompoundArray(c, 4);
         g.DrawLine(p.get(), {2, 10}, {22, 10});
       },
       {{10, 6, true}, {10, 8, true}, {10, 10, false}, {10, 12, true}, {10, 14, true}, {10, 16, false}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto b = DrawBitmap(24, 20);
    auto g = DrawOn(b.get());
    r.draw(*g);
    g.reset();
    for (const Probe& p : r.probes) {
      SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
      // Half alpha decides between ink and no ink. These drawings are aliased, so pixels should
      // lie clearly on one side of it.
      EXPECT_EQ((DrawPixel(*b, p.x, p.y) >> 24) > 128, p.ink);
    }
  }
}

// An inset pen lies inside its shape at its own width, with antialiased
// edges where the outline has them, and dashes in its own width: probes of
// the alpha along row 14 (across the left side) or row 4 and 5 (along the
// top, where the outline starts).
TEST(GdiPlusDrawTest, InsetPensKeepTheirWidthAndDashLengths) {
  struct Row {
    const char* name;
    float width;
    bool antialias;
    DashStyle dash;
    float scale;
    int y;
    std::vector<int> alphas;  // from column 2 on; -1: not probed
  };
  // Pixel centres lie on whole coordinates, so pixel 4 covers 3.5 to 4.5. A side starting at 4
  // covers half of it, hence 128 when antialiased: a 4-pixel side from 4 to 8 gives half, three
  // full, half, and a 3-pixel one gives half, two full, half.
  const Row rows[] = {
      {"aliased 4 px", 4, false, DashStyle::Solid, 1, 14, {0, 0, 255, 255, 255, 255, 0, 0}},
      {"antialiased 4 px", 4, true, DashStyle::Solid, 1, 14, {0, 0, 128, 255, 255, 255, 128, 0}},
      {"antialiased 3 px", 3, true, DashStyle::Solid, 1, 14, {0, 0, 128, 255, 255, 128, 0, 0}},
      {"4 px scaled twice", 4, false, DashStyle::Solid, 2, 14, {0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 0}},
      // 2-px dashes: 6 on, 2 off from the corner.
      {"dashed 2 px, first row", 2, false, DashStyle::Dash, 1, 4,
       {0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0}},
      {"dashed 2 px, second row", 2, false, DashStyle::Dash, 1, 5,
       {0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0}},
      {"dashed 2 px, third row", 2, false, DashStyle::Dash, 1, 6, {0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto b = DrawBitmap(60, 50);
    auto g = DrawOn(b.get());
    if (r.antialias)
      g->SetSmoothingMode(SmoothingMode::AntiAlias);
    // Set before the pen is used, so the pen scales with the world: 4 units at a scale of 2 are 8
    // device pixels, columns 4 to 11 in the scaled row.
    g->ScaleTransform(r.scale, r.scale);
    std::unique_ptr<GpPen> p;
    ASSERT_EQ(GpPen::Create(0xFF000000, r.width, p), GpStatus::Ok);
    p->SetAlignment(PenAlignment::Inset);
    p->SetDashStyle(r.dash);
    // Dividing by the scale cancels it for the rectangle, which stays at (4, 4), 50 x 40, in
    // device pixels. The columns and rows probed therefore mean the same place in each case.
    ASSERT_EQ(g->DrawRectangle(p.get(), GpRectF{4 / r.scale, 4 / r.scale, 50 / r.scale, 40 / r.scale}),
              GpStatus::Ok);
    g.reset();
    for (std::size_t i = 0; i < r.alphas.size(); ++i) {
      SCOPED_TRACE("column " + std::to_string(2 + i));
      EXPECT_NEAR(int(DrawPixel(*b, int(2 + i), r.y) >> 24), r.alphas[i], 2);
    }
  }
}

// A graphics keeps the fonts it drew with, but a font object changed in
// place is measured and drawn at its new size and style: the same string
// measures the same each time, twice as wide at twice the size, and a
// string that fits its rectangle draws inside it whatever its alignment.
TEST(GdiPlusDrawTest, FontsChangedInPlaceAreMeasuredAndDrawnAnew) {
  EnsureDrawApp();
  auto b = DrawBitmap(200, 60);
  auto g = DrawOn(b.get());
  std::unique_ptr<GpFont> f;
  ASSERT_EQ(GpFont::Create("DejaVu Sans", 10, FontStyleRegular, Unit::Pixel, f), GpStatus::Ok);
  GpSizeF s1{}, s2{}, s3{}, bold{};
  ASSERT_EQ(g->MeasureString("Filter 12", f.get(), s1), GpStatus::Ok);
  ASSERT_EQ(g->MeasureString("Filter 12", f.get(), s2), GpStatus::Ok);
  // Exact equality: the second measurement may come from a font kept since the first one, and it
  // must not differ from it at all.
  EXPECT_EQ(s1.Width, s2.Width);
  // The same object gets a new size, so its address does not change. Fonts kept by address alone
  // would still answer with the old measurements.
  f->Size = 20;
  ASSERT_EQ(g->MeasureString("Filter 12", f.get(), s3), GpStatus::Ok);
  // Hinting and rounding keep the width from doubling exactly, hence the allowance of 2 pixels.
  EXPECT_NEAR(s3.Width, 2 * s1.Width, 2.0);
  EXPECT_GT(s3.Height, 1.5f * s1.Height);
  f->Style = FontStyleBold;
  ASSERT_EQ(g->MeasureString("Filter 12", f.get(), bold), GpStatus::Ok);
  // Compared with the regular face at the same size of 20, so only the change of style can account
  // for the extra width.
  EXPECT_GT(bold.Width, s3.Width);
  // Right-aligned in a rectangle that holds it: the ink ends inside the
  // rectangle, within a few pixels of its right edge.
  GpSolidBrush ink(0xFF000000);
  GpStringFormat far;
  far.Alignment = StringAlignment::Far;
  // Wider than the text by 40, so there is room to see on which side the string is placed, and a
  // little higher, so that it fits.
  const GpRectF r{10, 5, bold.Width + 40, bold.Height + 4};
  ASSERT_EQ(g->DrawString("Filter 12", f.get(), r, &far, &ink), GpStatus::Ok);
  g.reset();
  // The starting values lie outside the picture in opposite directions. If no pixel is inked,
  // right stays at -1 and the check of the right edge fails, instead of an empty picture passing.
  int left = 200, right = -1;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 200; ++x)
      if ((DrawPixel(*b, x, y) >> 24) > 128) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
  EXPECT_LT(right, int(r.X + r.Width));
  EXPECT_GT(right, int(r.X + r.Width) - 5);
  // The 40 spare pixels must lie to the left of right-aligned text. Asking for 30 leaves room for
  // the margins of the text itself.
  EXPECT_GT(left, int(r.X) + 30);
}

// A surface drawing through a vertical flip, as a bottom-up bitmap's canvas
// does: its image's rows are the picture's rows bottom first.
class GdiFlippedSurface final : public GpSurface {
public:
  explicit GdiFlippedSurface(QImage* image) : Image(image) {}
  // A new painter for each call, with y mapped to height - y: page row 0 becomes the bottom edge
  // of the image. The pointer is good only until End destroys the painter, so nothing set on it
  // survives from one drawing call to the next.
  QPainter* Begin() override {
    Painter = std::make_unique<QPainter>(Image);
    Painter->translate(0, Image->height());
    Painter->scale(1, -1);
    return Painter.get();
  }
  void End(QPainter*) override { Painter.reset(); }
  bool Flipped() const override { return true; }
  // Borrowed, not owned. The image has to outlive the surface, and its pixels are read only after
  // the graphics holding the surface is gone.
  QImage* Image;
  std::unique_ptr<QPainter> Painter;
};

// The same through one painter for the graphics' life, on which the graphics
// keeps its own state between calls (saved once), as on a bitmap's canvas.
class GdiKeptFlippedSurface final : public GpSurface {
public:
  // The flip is set once, before the graphics sees the painter, so it becomes part of the base
  // transform that Keep records.
  explicit GdiKeptFlippedSurface(QImage* image) : Painter(image) {
    Painter.translate(0, image->height());
    Painter.scale(1, -1);
  }
  // Undoes the single save made in Keep, so the painter ends with a balanced stack. This runs
  // before the member itself is destroyed, while the painter is still active.
  ~GdiKeptFlippedSurface() override {
    if (Saved)
      Painter.restore();
  }
  QPainter* Begin() override { return &Painter; }
  bool Flipped() const override { return true; }
  // The first call records the painter's transform, which is still the bare flip, and saves its
  // state. Later calls must return that recorded transform, because by then the painter may carry
  // the graphics' own transform, and taking that as the base would apply it twice.
  bool Keep(QPainter* p, QTransform& base) override {
    if (!Saved) {
      Base = p->transform();
      p->save();
      Saved = true;
    }
    base = Base;
    return true;
  }
  QPainter Painter;
  QTransform Base;
  bool Saved = false;
};

// Aliased shapes through a flip land on the pixels they cover on an upright
// bitmap (Qt's aliased rasteriser alone would put 1-px lines a row high);
// with a clip, a hatch, a transform and a translucent pen too.
TEST(GdiPlusDrawTest, AliasedShapesThroughAFlipLandAsOnAnUprightBitmap) {
  EnsureDrawApp();
  // Each row is drawn three times: with a new painter per call through a flip, with one kept
  // painter through a flip, and upright on a bitmap. The lambda must therefore depend only on the
  // graphics it is given.
  struct Row {
    const char* name;
    std::function<void(GpGraphics&)> draw;
    // false: antialiased drawing, which a flip may move by a rounding; the
    // kept painter must still give the pixels of a painter per call.
    bool upright = true;
  };
  // The pens are made inside the drawing calls. A temporary one lives until the end of the full
  // expression, so passing pen(1).get() straight to a draw call is valid, but storing that pointer
  // would not be.
  const auto pen = [](float w, ARGB c = 0xFF000000) {
    std::unique_ptr<GpPen> p;
    GpPen::Create(c, w, p);
    return p;
  };
  const auto dashed = [&](float w, DashStyle style, float offset = 0) {
    auto p = pen(w);
    p->SetDashStyle(style);
    p->SetDashOffset(offset);
    return p;
  };
  const Row rows[] = {
      {"1-px lines", [&](GpGraphics& g) {
         // Horizontal, vertical and slanted lines one pixel wide, the case where a flipped
         // rasteriser most easily picks the neighbouring row.
         g.DrawLine(pen(1).get(), {2, 5}, {25, 5});
         g.DrawLine(pen(1).get(), {4, 2}, {4, 18});
         g.DrawLine(pen(1).get(), {1, 1}, {27, 17});
       }},
      {"rectangle, ellipse and dashes", [&](GpGraphics& g) {
         g.DrawRectangle(pen(1).get(), GpRectF{3, 2, 20, 12});
         g.DrawEllipse(pen(1, 0x80FF0000).get(), GpRectF{2, 2, 24, 15});
         auto d = pen(1);
         d->SetDashStyle(DashStyle::Dash);
         g.DrawLine(d.get(), {1, 9}, {28, 9});
       }},
      {"wide pens, clipped", [&](GpGraphics& g) {
         // The clip cuts through the shapes drawn after it, so its own edges have to land on the
         // same pixels through the flip as well.
         g.SetClip(GpRectF{0, 0, 17, 13}, CombineMode::Replace);
         g.DrawLine(pen(2).get(), {2, 6}, {25, 6});
         g.DrawRectangle(pen(3).get(), GpRectF{4, 3, 14, 10});
         g.DrawRectangle(pen(1).get(), GpRectF{1, 1, 20, 15});
       }},
      {"frames, a dashed line and a wide polyline, one after another", [&](GpGraphics& g) {
         // Different kinds of drawing follow each other on purpose, with a change of transform in
         // between: on the kept painter, a pen, brush or transform left over from one call would
         // spoil the next.
         g.DrawRectangle(pen(1, 0x80FF0000).get(), GpRectF{2, 3, 22, 11});
         auto d = pen(2);
         d->SetDashStyle(DashStyle::Dash);
         g.DrawLine(d.get(), {3, 9}, {27, 9});
         const GpPointF join[] = {{5, 5}, {15, 5}, {5, 16}};
         g.DrawLines(pen(5, 0xFFFF0000).get(), join, 3);
         g.DrawLine(pen(1).get(), {2, 2}, {6, 2});
         g.TranslateTransform(1, 1);
         g.DrawRectangle(pen(1).get(), GpRectF{0, 0, 27, 17});
         g.DrawRectangle(pen(1, 0xFF0000FF).get(), GpRectF{4.5f, 4.5f, 6, 5});
         g.DrawRectangle(pen(1).get(), GpRectF{20, 10, 1, 1});
       }},
      {"colour fills on whole pixels, translucent, moved, clipped, partly outside", [&](GpGraphics& g) {
         GpSolidBrush red(0xFFFF0000), glass(0x800000FF);
         g.FillRectangle(&red, GpRectF{2, 3, 11, 6});
         g.FillRectangle(&glass, GpRectF{6, 5, 15, 9});
         g.TranslateTransform(-3, 2);
         g.SetClip(GpRectF{0, 0, 22, 14}, CombineMode::Replace);
         // With the translation of (-3, 2) this rectangle begins at device (11, 10) and would run
         // past the right and bottom edges; the clip, set under the same translation, cuts it off
         // first.
         g.FillRectangle(&glass, GpRectF{14, 8, 20, 20});
       }},
      {"hatch and half-pixel fills under a transform", [&](GpGraphics& g) {
         std::unique_ptr<GpHatchBrush> h;
         GpHatchBrush::Create(2, 0xFF000000, 0xFFFFFFFF, h);
         g.TranslateTransform(1, 2);
         g.FillRectangle(h.get(), GpRectF{2.5f, 1.5f, 15, 9});
         g.FillRectangle(h.get(), GpRectF{11.5f, 0.5f, 14, 5});
         GpSolidBrush red(0xFFFF0000);
         g.FillEllipse(&red, GpRectF{16.5f, 8.5f, 9, 7});
       }},
      {"hatches on whole pixels: moved, translucent, partly outside", [&](GpGraphics& g) {
         std::unique_ptr<GpHatchBrush> forward, backward;
         GpHatchBrush::Create(2, 0xFF000000, 0xFFFFFFFF, forward);
         GpHatchBrush::Create(3, 0x80FF0000, 0x400000FF, backward);
         g.FillRectangle(forward.get(), GpRectF{1, 1, 13, 11});
         // The move by (3, 5) is not a multiple of the 8-pixel pattern, so a hatch that followed
         // the shape instead of the device pixels would show a different phase.
         g.TranslateTransform(3, 5);
         g.FillRectangle(backward.get(), GpRectF{6, 2, 30, 20});
         g.FillRectangle(forward.get(), GpRectF{-2, 0, 6, 7});
       }},
      {"sharp miter joins reach their tips", [&](GpGraphics& g) {
         const GpPointF open[] = {{2, 6}, {16, 9}, {2, 12}};
         g.DrawLines(pen(4, 0xFFFF0000).get(), open, 3);
         const GpPointF closed[] = {{27, 3}, {22, 17}, {28, 12}};
         g.DrawPolygon(pen(2, 0x800000FF).get(), closed, 3);
       }},
      {"axis lines on whole pixels: every dash style, offsets, both directions", [&](GpGraphics& g) {
         // A 2-pixel pen around y = 4 covers 3 to 5, so its long edges lie on whole coordinates.
         // The lines below run in both directions, because the dashes count from the first point
         // and must not be laid from the other end.
         g.DrawLine(dashed(2, DashStyle::Dash).get(), {2, 4}, {28, 4});
         g.DrawLine(dashed(2, DashStyle::Dot, 1).get(), {28, 7}, {1, 7});
         g.DrawLine(dashed(2, DashStyle::DashDot).get(), {3, 1}, {3, 19});
         g.DrawLine(dashed(2, DashStyle::DashDotDot, 2).get(), {26, 18}, {26, 1});
         auto odd = pen(4, 0x800000FF);
         // An odd number of dashes: the pattern has to run through twice before ink and gap fall
         // on the same entries again. The offset of 0.5 is in pen widths, which is 2 pixels for
         // this pen.
         const float pattern[] = {2, 1, 1};
         odd->SetDashPattern(pattern, 3);
         odd->SetDashOffset(0.5f);
         g.DrawLine(odd.get(), {1, 12}, {29, 12});
         g.DrawLine(pen(2, 0xFFFF0000).get(), {5, 16}, {20, 16});
         g.DrawLine(dashed(2, DashStyle::DashDot, -1.5f).get(), {14, 1}, {14, 19});
         g.TranslateTransform(1, 2);
         g.DrawLine(dashed(2, DashStyle::Dash, 1.5f).get(), {6, 15}, {22, 15});
       }},
      {"axis lines off whole pixels, mixed with antialiased drawing", [&](GpGraphics& g) {
         // The counterpart of the row before: a 3-pixel pen around y = 5 has its edges at 3.5 and
         // 6.5, and other lines start or lie on half coordinates, so any shortcut for whole-pixel
         // lines must not be taken wrongly here.
         g.DrawLine(pen(3).get(), {2, 5}, {27, 5});
         g.DrawLine(dashed(2, DashStyle::Dash).get(), {2.5f, 9}, {27, 9});
         g.DrawLine(dashed(2, DashStyle::Dot).get(), {2, 12.5f}, {27, 12.5f});
         g.DrawLine(dashed(2, DashStyle::Dash).get(), {2, 16}, {28, 16});
         g.TranslateTransform(0.5f, 0);
         g.DrawLine(dashed(2, DashStyle::Dash).get(), {3, 2}, {3, 18});
       }},
      {"aliased and antialiased drawing in turns", [&](GpGraphics& g) {
         // Switches the smoothing back and forth, and the pixel offset once, between calls. On the
         // kept painter each switch has to take effect for the next call and not linger after it.
         GpSolidBrush glass(0x80008000), red(0xFFFF0000);
         g.FillRectangle(&red, GpRectF{1, 1, 6, 4});
         g.SetSmoothingMode(SmoothingMode::AntiAlias);
         g.FillEllipse(&glass, GpRectF{4, 2, 10, 8});
         g.DrawLine(dashed(2, DashStyle::Dash).get(), {2, 16}, {28, 16});
         g.SetSmoothingMode(SmoothingMode::None);
         g.DrawLine(dashed(2, DashStyle::Dash).get(), {2, 13}, {28, 13});
         g.FillEllipse(&glass, GpRectF{16, 2, 10, 8});
         g.SetPixelOffsetMode(PixelOffsetMode::Half);
         g.SetSmoothingMode(SmoothingMode::AntiAlias);
         g.DrawRectangle(pen(1).get(), GpRectF{18, 10, 8, 6});
         g.FillRectangle(&red, GpRectF{2, 6, 5, 5});
       }, false},
  };
  constexpr int W = 30, H = 20;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    QImage flipped(W, H, QImage::Format_ARGB32_Premultiplied), kept(W, H, QImage::Format_ARGB32_Premultiplied);
    // Opaque white, like the upright bitmap. On opaque pixels straight and premultiplied values
    // are the same, so the image's raw pixels can be compared directly with what DrawPixel
    // returns.
    flipped.fill(0xFFFFFFFF);
    kept.fill(0xFFFFFFFF);
    {
      std::unique_ptr<GpGraphics> g;
      ASSERT_EQ(GraphicsOnSurface(std::make_unique<GdiFlippedSurface>(&flipped), g), GpStatus::Ok);
      r.draw(*g);
    }
    {
      std::unique_ptr<GpGraphics> g;
      ASSERT_EQ(GraphicsOnSurface(std::make_unique<GdiKeptFlippedSurface>(&kept), g), GpStatus::Ok);
      r.draw(*g);
    }
    auto upright = DrawBitmap(W, H, 0xFFFFFFFF);
    {
      auto g = DrawOn(upright.get());
      r.draw(*g);
    }
    int differing = 0, differingKept = 0, drawn = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const ARGB want = DrawPixel(*upright, x, y);
        // Page row y lies in image row H - 1 - y: with H = 20, row 0 is image row 19. The upright
        // bitmap needs no such change.
        differing += flipped.pixel(x, H - 1 - y) != want;
        differingKept += kept.pixel(x, H - 1 - y) != want;
        drawn += want != 0xFFFFFFFFu;
      }
    // Guards against agreement between blank pictures, for instance when a draw call in the row
    // fails and leaves no ink.
    EXPECT_GT(drawn, 0);
    if (r.upright) {
      EXPECT_EQ(differing, 0);
      EXPECT_EQ(differingKept, 0);
    }
    // Holds for the antialiased row too: both surfaces go through the same flip, so keeping the
    // painter must not change a single pixel.
    EXPECT_EQ(kept, flipped);
  }
}

// Dashes far finer than a pixel (millions along a short line) are not drawn
// one by one: the call ends at once and the line shows.
TEST(GdiPlusDrawTest, DashesTooFineToSeeApartDrawTheLine) {
  // In pen widths: for the 3-pixel pen one dash and gap take 0.00006 pixel, so the diagonal of
  // about 85 pixels would hold some 1.4 million of them.
  const float fine[] = {1e-5f, 1e-5f};
  // Leaves a gap from 0.4 to 0.6 of the width. For 3 pixels that is 0.3 to either side of the
  // centre line, so the pixel probed at 0.7 from it lies in a band and not in the gap.
  const float bands[] = {0, 0.4f, 0.6f, 1};
  struct Row {
    const char* name;
    float width;
    bool compound, flipped;
    GpPointF a, b;
  };
  const Row rows[] = {
      {"a compound pen", 3, true, false, {0, 0}, {60, 60}},
      {"a wide axis line through a flip", 2, false, true, {0, 30}, {60, 30}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<GpPen> pen;
    ASSERT_EQ(GpPen::Create(0xFF000000, row.width, pen), GpStatus::Ok);
    ASSERT_EQ(pen->SetDashPattern(fine, 2), GpStatus::Ok);
    if (row.compound) {
      ASSERT_EQ(pen->SetCompoundArray(bands, 4), GpStatus::Ok);
    }
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(0);
    auto b = DrawBitmap(64, 64);
    std::unique_ptr<GpGraphics> g;
    if (row.flipped) {
      ASSERT_EQ(GraphicsOnSurface(std::make_unique<GdiFlippedSurface>(&image), g), GpStatus::Ok);
    } else {
      g = DrawOn(b.get());
    }
    ASSERT_EQ(g->DrawLine(pen.get(), row.a, row.b), GpStatus::Ok);
    g.reset();
    // In the line (through the flip: 64 - 30 from the top; the compound
    // pen's outer band, 0.7 from the centre line).
    const QRgb drawn = row.flipped ? image.pixel(30, 34) : DrawPixel(*b, 31, 30);
    // Only some ink is asked for, not a shade, since dashes this fine may reasonably come out as
    // anything from half covered to solid.
    EXPECT_GT(qAlpha(drawn), 0);
  }
}

TEST(GdiPlusDrawTest, TwoGraphicsOnOneBitmapTakeTurns) {
  auto b = DrawBitmap(8, 8);
  auto g1 = DrawOn(b.get());
  auto g2 = DrawOn(b.get());
  GpSolidBrush red(0xFFFF0000), blue(0xFF0000FF);
  ASSERT_EQ(g1->FillRectangle(&red, GpRectF{0, 0, 4, 8}), GpStatus::Ok);
  ASSERT_EQ(g2->FillRectangle(&blue, GpRectF{4, 0, 4, 8}), GpStatus::Ok);
  // Back to the first graphics after the second one has drawn. If either worked on a picture of
  // its own, the later write would wipe out the other's half.
  ASSERT_EQ(g1->FillRectangle(&red, GpRectF{0, 0, 2, 2}), GpStatus::Ok);
  g1.reset();
  g2.reset();
  // Read after both graphics are gone, at a spot each of them filled only once, so both halves
  // must have survived.
  EXPECT_EQ(DrawPixel(*b, 1, 5), 0xFFFF0000u);
  EXPECT_EQ(DrawPixel(*b, 6, 5), 0xFF0000FFu);
}

// A texture keeps the picture its bitmap had when it was made, whether a
// graphics was still drawing on the bitmap then or began afterwards.
TEST(GdiPlusDrawTest, ATextureKeepsThePictureItWasMadeFrom) {
  GpSolidBrush blue(0xFF0000FF), green(0xFF00FF00);
  for (const bool drawing : {true, false}) {
    SCOPED_TRACE(drawing ? "made while a graphics draws" : "made before a graphics draws");
    auto b = DrawBitmap(4, 4, 0xFFFF0000);
    std::unique_ptr<GpGraphics> g;
    if (drawing) {
      g = DrawOn(b.get());
      // The graphics is not reset here, so the blue fill may still be pending when the texture is
      // made. The texture has to include it.
      ASSERT_EQ(g->FillRectangle(&blue, GpRectF{0, 0, 4, 4}), GpStatus::Ok);
    }
    std::unique_ptr<GpTextureBrush> t;
    ASSERT_EQ(GpTextureBrush::Create(b.get(), WrapMode::Tile, t), GpStatus::Ok);
    // In the second round the graphics begins only now, after the texture was made from the red
    // bitmap; drawing on a bitmap that shares its pixels must not reach the texture.
    if (!g)
      g = DrawOn(b.get());
    ASSERT_EQ(g->FillRectangle(&green, GpRectF{0, 0, 4, 4}), GpStatus::Ok);
    g.reset();
    EXPECT_EQ(DrawPixel(*b, 1, 1), 0xFF00FF00u);
    // The green fill came after the texture in both rounds, so the texture shows blue in the first
    // and red in the second, while the bitmap itself is green.
    EXPECT_EQ(DrawPixel(t->Image(), 1, 1), drawing ? 0xFF0000FFu : 0xFFFF0000u);
  }
}

// A bitmap drawn on itself shows its picture as it was before the call,
// as a copy of it drawn there would.
TEST(GdiPlusDrawTest, ABitmapDrawnOnItselfDrawsItsPictureBeforeTheCall) {
  struct Row {
    const char* name;
    GpRectF dst, src;
  };
  // Source and destination overlap. In the second row column 0 goes to column 10, which is itself
  // a source for column 20; copying in place from left to right would repeat the first ten columns
  // across the picture.
  const Row rows[] = {
      {"a part scaled up", {0, 0, 50, 50}, {10, 10, 25, 25}},
      {"moved right by 10", {10, 0, 40, 50}, {0, 0, 40, 50}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto b = DrawBitmap(50, 50);
    auto g = DrawOn(b.get());
    for (int x = 0; x < 50; ++x) {
      // Gives each column a colour of its own, red rising by 5 and blue falling by 5 (column 49
      // has red 245 and blue 10), so a column taken from the wrong place is visible.
      GpSolidBrush column(0xFF000000u | ARGB(x * 5) << 16 | ARGB(255 - x * 5));
      ASSERT_EQ(g->FillRectangle(&column, GpRectF{float(x), 0, 1, 50}), GpStatus::Ok);
    }
    // Copied while the graphics is still drawing, so the copy has to hold the columns just filled.
    // It serves as the source that cannot change during the reference drawing.
    const GpBitmap before(*b);
    auto want = DrawBitmap(50, 50);
    auto wantG = DrawOn(want.get());
    // Brings the reference to the same starting picture first; the pixels outside the destination
    // rectangle are compared as well.
    ASSERT_EQ(wantG->DrawImage(b.get(), GpRectF{0, 0, 50, 50}), GpStatus::Ok);
    ASSERT_EQ(wantG->DrawImage(&before, row.dst, row.src), GpStatus::Ok);
    wantG.reset();
    ASSERT_EQ(g->DrawImage(b.get(), row.dst, row.src), GpStatus::Ok);
    g.reset();
    int differing = 0;
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 50; ++x)
        differing += DrawPixel(*b, x, y) != DrawPixel(*want, x, y);
    EXPECT_EQ(differing, 0);
  }
}

TEST(GdiPlusDrawTest, ClearReplacesInsideTheClip) {
  auto b = DrawBitmap(10, 10, 0xFF0000FF);
  auto g = DrawOn(b.get());
  ASSERT_EQ(g->SetClip(GpRectF{2, 2, 4, 4}), GpStatus::Ok);
  // Clearing with a fully transparent colour has to replace the pixels. Blending it over them
  // would change nothing, and the blue would still be there.
  ASSERT_EQ(g->Clear(0x00000000), GpStatus::Ok);
  g.reset();
  EXPECT_EQ(DrawPixel(*b, 3, 3), 0u);
  EXPECT_EQ(DrawPixel(*b, 1, 1), 0xFF0000FFu);
  // The clip runs from 2 up to 6, so pixel (6, 6) is the first one outside it and keeps its
  // colour.
  EXPECT_EQ(DrawPixel(*b, 6, 6), 0xFF0000FFu);
}

// Reviewed pictures: the 53 hatches exactly, text within a tolerance.
QImage DrawReference(const char* name) {
  // The directory is a string literal supplied by the build. The format is fixed to four bytes a
  // pixel for the byte-wise comparison; a file that cannot be read gives a null image, which the
  // caller checks.
  return QImage(QString(FV_GDIPLUS_REFERENCE_DIR "/") + name).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Compares the raw bytes of two pictures under two limits: the mean difference, and the share of
// bytes that differ by more than 24. The first catches a general shift, the second a few badly
// wrong spots. A failed ASSERT leaves only this function, not the test that called it.
void DrawCompareReference(const QImage& img, const char* name, double maxMean, double maxAbove24) {
  // Saved before any comparison, so the new picture is available even when the reference is
  // missing or of another size.
  if (const char* dir = std::getenv("FV_GDIPLUS_DUMP"))
    img.save(QString(dir) + "/" + name);
  const QImage ref = DrawReference(name);
  ASSERT_FALSE(ref.isNull()) << name;
  ASSERT_EQ(ref.size(), img.size());
  long long sum = 0, above = 0, n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int i = 0; i < img.width() * 4; ++i) {
      const int d = std::abs(int(img.constScanLine(y)[i]) - int(ref.constScanLine(y)[i]));
      sum += d;
      above += d > 24;
      ++n;
    }
  EXPECT_LE(double(sum) / double(n), maxMean) << name;
  EXPECT_LE(double(above) / double(n), maxAbove24) << name;
}

TEST(GdiPlusDrawTest, HatchesMatchTheirReviewedPicture) {
  // 53 cells of 24 x 24 in rows of 9, black on white.
  auto b = DrawBitmap(9 * 26, 6 * 26, 0xFFC0C0C0);
  auto g = DrawOn(b.get());
  for (int s = 0; s < HatchStyleCount; ++s) {
    std::unique_ptr<GpHatchBrush> h;
    ASSERT_EQ(GpHatchBrush::Create(s, 0xFF000000, 0xFFFFFFFF, h), GpStatus::Ok);
    // Cells are 26 apart, so a 2-pixel grey gap separates the 24-pixel squares. Style 10 is in
    // column 1 and row 1 and starts at (27, 27). The 53 styles need six rows, the last one not
    // full.
    ASSERT_EQ(g->FillRectangle(h.get(), GpRectF{float(1 + (s % 9) * 26), float(1 + (s / 9) * 26), 24, 24}),
              GpStatus::Ok);
  }
  g.reset();
  // No tolerance: hatches are whole device pixels of two colours, so any differing byte is an
  // error.
  DrawCompareReference(b->Data().Image, "hatches.png", 0.0, 0.0);
}

TEST(GdiPlusDrawTest, TextMatchesItsReviewedPicture) {
  EnsureDrawApp();
  auto b = DrawBitmap(200, 90, 0xFFFFFFFF);
  auto g = DrawOn(b.get());
  ASSERT_EQ(g->SetSmoothingMode(SmoothingMode::AntiAlias), GpStatus::Ok);
  std::unique_ptr<GpFont> f, bold;
  ASSERT_EQ(GpFont::Create("DejaVu Sans", 9, FontStyleRegular, Unit::Point, f), GpStatus::Ok);
  // A face that is not installed must still give a usable font. Which one takes its place depends
  // on the system, so the comparison rests on the same fonts being present as for the reference.
  ASSERT_EQ(GpFont::Create("No Such Face", 12, FontStyleBold | FontStyleItalic, Unit::Point, bold), GpStatus::Ok);
  GpSolidBrush black(0xFF000000), blue(0xFF0000C0);
  ASSERT_EQ(g->DrawString("Filter Yg| 12 pt?", f.get(), GpPointF{4, 4}, nullptr, &black), GpStatus::Ok);
  GpStringFormat centre;
  centre.Alignment = StringAlignment::Center;
  GpStringFormat far;
  far.Alignment = StringAlignment::Far;
  ASSERT_EQ(g->DrawString("Centre", bold.get(), GpRectF{0, 24, 200, 24}, &centre, &blue), GpStatus::Ok);
  ASSERT_EQ(g->DrawString("Far", f.get(), GpRectF{0, 50, 196, 16}, &far, &black), GpStatus::Ok);
  // Both steps are appended, so the rotation applies first and the shift last. (x, y) goes to (y,
  // -x) and then to (y, 88 - x): the text starts at (0, 88) and reads upwards along the left edge.
  ASSERT_EQ(g->RotateTransform(-90, MatrixOrder::Append), GpStatus::Ok);
  ASSERT_EQ(g->TranslateTransform(0, 88, MatrixOrder::Append), GpStatus::Ok);
  ASSERT_EQ(g->DrawString("Up", f.get(), GpPointF{0, 0}, nullptr, &black), GpStatus::Ok);
  g.reset();
  // Font rasterisation may move by a level or two between FreeType builds.
  DrawCompareReference(b->Data().Image, "text.png", 2.0, 0.02);
  // 9 pt at 96 pixels per inch is 12 pixels.
  EXPECT_FLOAT_EQ(f->PixelSize(), 12.0f);
  GpSizeF size;
  // The bitmap's earlier graphics is gone, so a temporary one does the measuring, without the
  // rotation left on the other. The limits are wide because the exact width depends on the font
  // build.
  ASSERT_EQ(DrawOn(b.get())->MeasureString("Filter Yg|", f.get(), size), GpStatus::Ok);
  EXPECT_GT(size.Width, 40);
  EXPECT_LT(size.Width, 90);
  EXPECT_GT(size.Height, 12);
  EXPECT_LT(size.Height, 20);
}

}  // namespace

// Tall translucent, gradient, texture and scaled-picture drawings are made in
// bands of device rows; every pixel must come out as from a single call,
// under transforms, on bitmaps with content, with a clip and without.
TEST(GdiPlusDrawTest, BandedDrawingsGiveTheSinglePassPixels) {
  // Draws each row twice, once in a single call and once in bands, and asks for identical
  // pictures. The shapes are tall, partly translucent and mostly off whole pixels, because a seam
  // between bands would show there as a row blended twice or not at all.
  EnsureDrawApp();
  auto picture = DrawBitmap(7, 5);
  // Gives each pixel of the small picture its own colour, so that a band that starts sampling at
  // the wrong source row is noticed.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x)
      picture->SetPixel(x, y, 0xFF000000u | ARGB(x * 36) << 16 | ARGB(y * 60) << 8 | ARGB(200 - x * 20));
  std::unique_ptr<GpLinearGradientBrush> gradient;
  // Runs from opaque red to translucent blue down the height, so each device row has its own
  // colour and alpha; a gradient restarted in a band would differ at once.
  ASSERT_EQ(GpLinearGradientBrush::Create(GpRectF{10, 10, 70, 90}, 0xFFFF0000, 0x400000FF,
                                          LinearGradientMode::Vertical, gradient),
            GpStatus::Ok);
  std::unique_ptr<GpTextureBrush> texture;
  ASSERT_EQ(GpTextureBrush::Create(picture.get(), WrapMode::Tile, texture), GpStatus::Ok);
  GpSolidBrush glass(0x80C03030), opaque(0xFF3070C0);
  std::unique_ptr<GpPen> compound, inset, thinDash;
  ASSERT_EQ(GpPen::Create(&glass, 9, compound), GpStatus::Ok);
  const float bands[] = {0, 0.3f, 0.6f, 1};
  ASSERT_EQ(compound->SetCompoundArray(bands, 4), GpStatus::Ok);
  ASSERT_EQ(GpPen::Create(&glass, 6, inset), GpStatus::Ok);
  ASSERT_EQ(inset->SetAlignment(PenAlignment::Inset), GpStatus::Ok);
  ASSERT_EQ(GpPen::Create(0x9000A000, 1, thinDash), GpStatus::Ok);
  ASSERT_EQ(thinDash->SetDashStyle(DashStyle::Dash), GpStatus::Ok);
  GpPath blob;
  blob.AddEllipse(GpRectF{5, 3, 83, 101});
  blob.AddEllipse(GpRectF{30, 20, 40, 40});

  const struct {
    const char* name;
    std::function<void(GpGraphics&)> draw;
  } rows[] = {
      {"translucent ellipse", [&](GpGraphics& g) { g.FillEllipse(&glass, GpRectF{3.3f, 2.7f, 80, 97}); }},
      {"translucent whole-pixel rectangle", [&](GpGraphics& g) { g.FillRectangle(&glass, GpRectF{4, 6, 70, 93}); }},
      {"gradient rectangle", [&](GpGraphics& g) { g.FillRectangle(gradient.get(), GpRectF{10.5f, 10, 70, 90}); }},
      {"texture path", [&](GpGraphics& g) { g.FillPath(texture.get(), blob); }},
      {"opaque and translucent mix",
       [&](GpGraphics& g) {
         g.FillRectangle(&opaque, GpRectF{0.5f, 0.5f, 60, 100});
         g.FillEllipse(&glass, GpRectF{20, 10, 70, 95});
       }},
      {"scaled picture", [&](GpGraphics& g) { g.DrawImage(picture.get(), GpRectF{2, 1.5f, 85, 103}); }},
      {"compound pen", [&](GpGraphics& g) { g.DrawEllipse(compound.get(), GpRectF{8, 8, 70, 90}); }},
      {"inset pen", [&](GpGraphics& g) { g.DrawRectangle(inset.get(), GpRectF{6.5f, 4, 72, 96}); }},
      {"thin dashes", [&](GpGraphics& g) { g.DrawLine(thinDash.get(), {2, 1}, {85, 104}); }},
      {"rotated and scaled",
       [&](GpGraphics& g) {
         g.RotateTransform(17);
         g.ScaleTransform(1.3f, 0.9f);
         g.FillEllipse(&glass, GpRectF{20, -10, 50, 90});
         g.DrawImage(picture.get(), GpRectF{10, 10, 40, 60});
       }},
      {"clipped",
       [&](GpGraphics& g) {
         g.SetClip(GpRectF{7.5f, 9, 50, 80});
         g.FillEllipse(&glass, GpRectF{3, 2, 80, 97});
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    QImage pictures[2];
    // Picture 0 is made in single calls and picture 1 in bands, each on a fresh bitmap with an
    // opaque background, so translucent shapes have something to blend with.
    for (int banded = 0; banded < 2; ++banded) {
      gdiplus::testing::SetBandedDrawing(banded == 1);
      auto b = DrawBitmap(90, 107, 0xFF102030);
      {
        auto g = DrawOn(b.get());
        g->SetSmoothingMode(SmoothingMode::AntiAlias);
        g->SetInterpolationMode(InterpolationMode::Bilinear);
        row.draw(*g);
      }
      // Taken after the graphics has gone out of scope, when its drawing is complete, and as a
      // deep copy, because the bitmap ends with this round.
      pictures[banded] = b->Data().Image.copy();
    }
    // The switch is global, so banding is turned on again for whatever runs next, and before the
    // comparison.
    gdiplus::testing::SetBandedDrawing(true);
    EXPECT_EQ(pictures[0], pictures[1]);
  }
}

namespace {

// Whether every pixel that differs between a and b differs by at most
// levels per channel and lies on an edge of a (a pixel of a whose eight
// neighbours are not all its own colour); the first offence in why.
bool SlabPicturesAgreeAlongEdges(const QImage& a, const QImage& b, int levels, std::string& why) {
  // Counts the tolerated differences. The count goes into the message on success, while on failure
  // the message names the first offending pixel instead.
  int differing = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb pa = a.pixel(x, y), pb = b.pixel(x, y);
      if (pa == pb)
        continue;
      ++differing;
      // The largest difference in any one channel, alpha included, so small deviations in several
      // channels do not add up.
      const int d = std::max({std::abs(qRed(pa) - qRed(pb)), std::abs(qGreen(pa) - qGreen(pb)),
                              std::abs(qBlue(pa) - qBlue(pb)), std::abs(qAlpha(pa) - qAlpha(pb))});
      bool edge = false;
      // Looks at the 3 x 3 block around the pixel and stops at the first differing colour. The
      // valid check keeps it inside the picture, and the pixel itself never counts, being equal to
      // itself. Only a is consulted, so a stray mark in b cannot make its own edge.
      for (int dy = -1; dy <= 1 && !edge; ++dy)
        for (int dx = -1; dx <= 1 && !edge; ++dx)
          edge = a.valid(x + dx, y + dy) && a.pixel(x + dx, y + dy) != pa;
      // Both conditions must hold: a difference of one level in the middle of an even area is
      // refused just as a large one on an edge is.
      if (d > levels || !edge) {
        why = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") differs by " + std::to_string(d) +
              (edge ? " levels" : " levels off every edge");
        return false;
      }
    }
  why = std::to_string(differing) + " pixels differ";
  return true;
}

}  // namespace

// Compares strokes filled in slabs with the same strokes filled at once, and checks through the
// counter that slabs were really used where expected. Without the counter, a stroke that quietly
// fell back to the single fill would agree with itself and prove nothing.
TEST(GdiPlusDrawTest, StrokesFilledInSlabsGiveTheSingleFillsPixels) {
  EnsureDrawApp();
  GpPointF wave[14], zigzag[9], star[5], high[12];
  for (int i = 0; i < 14; ++i)
    wave[i] = {float(3 + i * 8), float(52 + 42 * std::sin(i * 0.9))};
  for (int i = 0; i < 9; ++i)
    zigzag[i] = {float(6 + i * 12), i % 2 ? 98.0f : 6.0f};
  // Each step turns by 4/5 of pi, or 144 degrees, so the outline joins every second corner and
  // crosses itself. Where a translucent or opaque stroke overlaps itself, it must count as covered
  // once.
  for (int i = 0; i < 5; ++i)
    star[i] = {float(55 + 48 * std::sin(i * 4 * M_PI / 5)), float(55 - 48 * std::cos(i * 4 * M_PI / 5))};
  // The points alternate between 40 rows above and 46 rows below the 104-row bitmap, so the slabs
  // have to be limited to its rows while the slanted sides keep their position.
  for (int i = 0; i < 12; ++i)
    high[i] = {float(5 + i * 9), i % 2 ? -40.0f : 150.0f};
  GpSolidBrush glass(0x80C03030);
  const auto penOf = [](ARGB color, float width, LineJoin join) {
    std::unique_ptr<GpPen> p;
    EXPECT_EQ(GpPen::Create(color, width, p), GpStatus::Ok);
    EXPECT_EQ(p->SetLineJoin(join), GpStatus::Ok);
    return p;
  };
  // The joins decide the path taken: miter, miter-clipped and bevel joins are expected in slabs,
  // round ones are not. Widths from 1.5 to 12 cover strokes thinner than two rows as well as joins
  // that span many.
  const auto miter3 = penOf(0xFF204080, 3, LineJoin::Miter), bevel = penOf(0xFF204080, 3, LineJoin::Bevel),
             clippedMiter = penOf(0xFF204080, 4, LineJoin::MiterClipped),
             round = penOf(0xFF204080, 3, LineJoin::Round), translucent = penOf(0x80C03030, 4, LineJoin::Miter),
             thin = penOf(0xFF000000, 1.5f, LineJoin::Miter), wide = penOf(0xFF30A050, 12, LineJoin::Miter),
             star5 = penOf(0xFF204080, 5, LineJoin::Miter);
  std::unique_ptr<GpPen> brushed;
  ASSERT_EQ(GpPen::Create(&glass, 3, brushed), GpStatus::Ok);
  // Device rows start at page y + 0.5: vertices and horizontal runs on the
  // lines between rows, a repeated point, and a line that doubles back.
  const GpPointF onRowLines[] = {{5, 9.5f}, {30, 9.5f}, {40, 59.5f}, {60, 59.5f}, {60, 59.5f},
                                 {70, 9.5f}, {100, 90.5f}, {100, 97.5f}, {20, 97.5f}};
  // Runs the same segment three times before going on. Drawn with the translucent pen, it would
  // come out darker if the passes were blended one after another instead of filled as one shape.
  const GpPointF backAndForth[] = {{10, 10}, {50, 90}, {10, 10}, {50, 90}, {90, 12}, {88, 100}};
  GpPath figures;
  figures.AddLines(wave, 14);
  // Without a new figure the zigzag would be joined to the wave's last point, and there would be
  // one stroke instead of two that cross.
  figures.StartFigure();
  figures.AddLines(zigzag, 9);

  const struct {
    const char* name;
    // Whether the stroke must be counted as slabbed in the banded pass; it is checked in both
    // directions.
    bool slabbed;
    std::function<void(GpGraphics&)> draw;
  } rows[] = {
      {"wave, 3-px miter joins", true, [&](GpGraphics& g) { g.DrawLines(miter3.get(), wave, 14); }},
      {"sharp joins clipped at the miter limit", true, [&](GpGraphics& g) { g.DrawLines(miter3.get(), zigzag, 9); }},
      {"bevel joins", true, [&](GpGraphics& g) { g.DrawLines(bevel.get(), zigzag, 9); }},
      {"miter-clipped joins", true, [&](GpGraphics& g) { g.DrawLines(clippedMiter.get(), zigzag, 9); }},
      {"round joins stay one fill", false, [&](GpGraphics& g) { g.DrawLines(round.get(), zigzag, 9); }},
      {"rotated and scaled",
       true,
       [&](GpGraphics& g) {
         g.RotateTransform(23);
         g.ScaleTransform(1.2f, 0.8f);
         g.DrawLines(miter3.get(), wave, 14);
       }},
      {"clipped",
       true,
       [&](GpGraphics& g) {
         g.SetClip(GpRectF{7.5f, 9.25f, 60, 70});
         g.DrawLines(miter3.get(), zigzag, 9);
       }},
      {"translucent pen", true, [&](GpGraphics& g) { g.DrawLines(translucent.get(), zigzag, 9); }},
      {"pen with a translucent brush", true, [&](GpGraphics& g) { g.DrawLines(brushed.get(), wave, 14); }},
      {"self-overlapping star", true, [&](GpGraphics& g) { g.DrawPolygon(star5.get(), star, 5); }},
      {"thin pen", true, [&](GpGraphics& g) { g.DrawLines(thin.get(), wave, 14); }},
      {"wide pen", true, [&](GpGraphics& g) { g.DrawLines(wide.get(), wave, 14); }},
      {"two figures crossing", true, [&](GpGraphics& g) { g.DrawPath(translucent.get(), figures); }},
      {"beyond the bitmap's top and bottom", true, [&](GpGraphics& g) { g.DrawLines(miter3.get(), high, 12); }},
      {"on the lines between rows", true, [&](GpGraphics& g) { g.DrawPolygon(miter3.get(), onRowLines, 9); }},
      {"doubling back", true, [&](GpGraphics& g) { g.DrawLines(translucent.get(), backAndForth, 6); }},
  };
  // These pictures are small, and left to itself the graphics might find slabs not worthwhile for
  // some of them. This forces them wherever they are possible.
  gdiplus::testing::SetSlabsAlways(true);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    QImage pictures[2];
    // Overwritten in each pass, so after the loop it holds the count of the banded pass, which is
    // the one that matters.
    int slabbed = 0;
    for (int banded = 0; banded < 2; ++banded) {
      gdiplus::testing::SetBandedDrawing(banded == 1);
      auto b = DrawBitmap(112, 104, 0xFF102030);
      // The counter runs on across strokes and tests, so only the difference from this value tells
      // what this drawing added.
      const int before = gdiplus::testing::SlabbedStrokes();
      {
        auto g = DrawOn(b.get());
        g->SetSmoothingMode(SmoothingMode::AntiAlias);
        row.draw(*g);
      }
      slabbed = gdiplus::testing::SlabbedStrokes() - before;
      pictures[banded] = b->Data().Image.copy();
    }
    gdiplus::testing::SetBandedDrawing(true);
    EXPECT_EQ(slabbed > 0, row.slabbed);
    std::string why;
    // Slabs may round coverage a little differently, so up to 2 levels are allowed, and only along
    // edges; exact equality is not asked for here as it is for the banded fills.
    EXPECT_TRUE(SlabPicturesAgreeAlongEdges(pictures[0], pictures[1], 2, why)) << why;
    // Compared with an untouched background, because two empty pictures would also agree.
    EXPECT_NE(pictures[1], DrawBitmap(112, 104, 0xFF102030)->Data().Image) << "nothing drawn";
  }
  // Back to the graphics' own choice, which is what the rest of this test examines and what later
  // tests expect.
  gdiplus::testing::SetSlabsAlways(false);

  // Left to its own judgement, the graphics fills a tall zigzag in slabs and
  // strokes a short line in one call.
  auto b = DrawBitmap(400, 300);
  auto g = DrawOn(b.get());
  g->SetSmoothingMode(SmoothingMode::AntiAlias);
  // The first polyline has 40 points swinging 100 rows either way around row 150; the second has 8
  // points that move by a single row. They stand for the two sides of the choice.
  GpPointF tall[40], flat[8];
  for (int i = 0; i < 40; ++i)
    tall[i] = {float(i * 10), float(150 + 100 * std::sin(i * 0.7))};
  for (int i = 0; i < 8; ++i)
    flat[i] = {float(i * 10), float(20 + (i % 2))};
  const int before = gdiplus::testing::SlabbedStrokes();
  g->DrawLines(miter3.get(), tall, 40);
  EXPECT_EQ(gdiplus::testing::SlabbedStrokes(), before + 1);
  g->DrawLines(miter3.get(), flat, 8);
  // The count must not move for the flat line: it is still the one stroke counted for the tall
  // one.
  EXPECT_EQ(gdiplus::testing::SlabbedStrokes(), before + 1);
}

// Draws each rectangle once as a rectangle and once as a closed polygon through its corners, which
// must give the same pixels. Any shorter way for rectangles has to be exact where it applies and
// has to be left alone where it does not.
TEST(GdiPlusDrawTest, RectangleOutlinesOnWholePixelsGiveTheOutlinesPixels) {
  EnsureDrawApp();
  const auto penOf = [](ARGB color, float width, LineJoin join) {
    std::unique_ptr<GpPen> p;
    EXPECT_EQ(GpPen::Create(color, width, p), GpStatus::Ok);
    EXPECT_EQ(p->SetLineJoin(join), GpStatus::Ok);
    return p;
  };
  const struct {
    const char* name;
    ARGB color;
    // An odd width is the one that fits whole pixels here: 3 around x = 10 reaches from 8.5 to
    // 11.5, and pixels begin at half coordinates. An even width does so only with the half-pixel
    // offset, and 1.5 at a scale of 2 is 3 again.
    float width;
    LineJoin join;
    // The width may be negative: X = 70 with -60 is the same outline as X = 10 with 60, only its
    // corners come in the other order.
    GpRectF rect;
    // Applied to the graphics before drawing, the same for both pictures; null where the row needs
    // nothing. The rotated row is shifted by 90 afterwards, since the turn alone would put it left
    // of the bitmap.
    std::function<void(GpGraphics&)> setup;
  } rows[] = {
      {"odd width on whole pixels", 0xFF204080, 3, LineJoin::Miter, {10, 12, 60, 40}, nullptr},
      {"translucent, five wide", 0x80C03030, 5, LineJoin::Miter, {8, 9, 70, 50}, nullptr},
      {"miter-clipped corners", 0xFF204080, 3, LineJoin::MiterClipped, {10, 12, 60, 40}, nullptr},
      {"negative width", 0xFF204080, 3, LineJoin::Miter, {70, 12, -60, 40}, nullptr},
      {"scaled twice", 0xFF204080, 1.5f, LineJoin::Miter, {5, 6, 30, 20},
       [](GpGraphics& g) { g.ScaleTransform(2, 2); }},
      {"half-pixel offset mode, even width", 0xFF204080, 2, LineJoin::Miter, {10, 12, 60, 40},
       [](GpGraphics& g) { g.SetPixelOffsetMode(PixelOffsetMode::Half); }},
      {"clipped", 0x80C03030, 3, LineJoin::Miter, {10, 12, 60, 40},
       [](GpGraphics& g) { g.SetClip(GpRectF{20.5f, 5, 55, 70}); }},
      // Not on whole pixels or not square cornered: the outline's own fill.
      {"even width", 0xFF204080, 2, LineJoin::Miter, {10, 12, 60, 40}, nullptr},
      {"bevel corners", 0xFF204080, 3, LineJoin::Bevel, {10, 12, 60, 40}, nullptr},
      {"pen wider than the rectangle", 0xFF204080, 25, LineJoin::Miter, {20, 20, 21, 21}, nullptr},
      {"rotated", 0xFF204080, 3, LineJoin::Miter, {10, 12, 60, 40},
       [](GpGraphics& g) { g.RotateTransform(90); g.TranslateTransform(90, 0, MatrixOrder::Append); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto pen = penOf(row.color, row.width, row.join);
    const GpRectF r = row.rect;
    // In drawing order around the rectangle from its X, Y corner. The polygon closes itself, so
    // the first corner is not repeated and the last one gets a proper join.
    const GpPointF corners[] = {{r.X, r.Y}, {r.X + r.Width, r.Y}, {r.X + r.Width, r.Y + r.Height}, {r.X, r.Y + r.Height}};
    QImage pictures[2];
    for (int asPolygon = 0; asPolygon < 2; ++asPolygon) {
      auto b = DrawBitmap(90, 80, 0xFF102030);
      {
        auto g = DrawOn(b.get());
        g->SetSmoothingMode(SmoothingMode::AntiAlias);
        if (row.setup)
          row.setup(*g);
        if (asPolygon)
          g->DrawPolygon(pen.get(), corners, 4);
        else
          g->DrawRectangle(pen.get(), r);
      }
      pictures[asPolygon] = b->Data().Image.copy();
    }
    // Exact equality, antialiased edges and translucent corners included: a corner painted by two
    // sides would be blended twice and differ.
    EXPECT_EQ(pictures[0], pictures[1]);
    EXPECT_NE(pictures[0], DrawBitmap(90, 80, 0xFF102030)->Data().Image) << "nothing drawn";
  }
}
