/*
 * Checks the image routines on small hand-built pixel buffers: fill, copy, mirror, per-channel
 * linear tables and alpha composition. Steps are distances between rows in bytes, so some tests
 * make the step wider than the pixels and fill the gap with a marker byte that shows writes past a
 * row. Expected bytes come from literals, from the out-of-place form of the same operation, or
 * from a formula worked out beside the call. Some status checks pass several bad arguments at
 * once, which pins down the one that is reported.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "signal/primitives/TRBuiltins.h"

using namespace trbuiltin;

TEST(Image, SetCopyAndSteps) {
  std::vector<Ipp8u> img(2 * 16, 0xEE);
  const Ipp8u px[4] = {1, 2, 3, 4};
  // A zero step is refused before the first write, so the marker byte survives.
  EXPECT_EQ(ippiSet_8u_C4R(px, img.data(), 0, IppiSize{3, 2}), ippsts::StepErr);
  EXPECT_EQ(img[0], 0xEE);
  // Three 4-byte pixels fill 12 of the 16 bytes in a row; bytes 12 to 15 are the gap and must keep
  // 0xEE.
  ASSERT_EQ(ippiSet_8u_C4R(px, img.data(), 16, IppiSize{3, 2}), 0);
  for (int r = 0; r < 2; ++r) {
    for (int b = 0; b < 12; ++b) EXPECT_EQ(img[16 * r + b], b % 4 + 1);
    for (int b = 12; b < 16; ++b) EXPECT_EQ(img[16 * r + b], 0xEE);
  }
  std::vector<Ipp8u> dst(2 * 12, 0);
  ASSERT_EQ(ippiCopy_8u_C4R(img.data(), 16, dst.data(), 12, IppiSize{3, 2}), 0);
  EXPECT_EQ(std::memcmp(dst.data() + 12, img.data() + 16, 12), 0);
  std::vector<Ipp32s> a{1, 2, 3, 4, 5, 6}, b(6, 0);
  // Steps count bytes, not elements: 12 skips three source integers per row and 8 packs two per
  // destination row. The 2 x 2 region therefore picks 1, 2 and 4, 5, and the last two elements of
  // b stay 0.
  ASSERT_EQ(ippiCopy_32s_C1R(a.data(), 12, b.data(), 8, IppiSize{2, 2}), 0);
  EXPECT_EQ(b, (std::vector<Ipp32s>{1, 2, 4, 5, 0, 0}));
  // Copies do not test steps.
  EXPECT_EQ(ippiCopy_32s_C1R(a.data(), 0, b.data(), 0, IppiSize{1, 1}), 0);
}

TEST(Image, Mirrors) {
  // 3 x 3 three-byte pixels, value = pixel index.
  std::vector<Ipp8u> img(27);
  // The tens digit names the pixel and the units digit the channel, so a mirror that also reversed
  // the bytes inside a pixel would show.
  for (int p = 0; p < 9; ++p)
    for (int k = 0; k < 3; ++k) img[3 * p + k] = (Ipp8u)(10 * p + k);
  auto rotated = img;
  // Flip 2 reverses both axes, which sends pixel p to 8 - p.
  ASSERT_EQ(ippiMirror_8u_C3IR(rotated.data(), 9, IppiSize{3, 3}, 2), 0);
  for (int p = 0; p < 9; ++p) EXPECT_EQ(rotated[3 * p], 10 * (8 - p));
  auto flipped = img;
  // Flip 0 swaps rows: the first pixel comes from pixel 6, hence 60, and the middle row of an odd
  // height stays where it is.
  ASSERT_EQ(ippiMirror_8u_C3IR(flipped.data(), 9, IppiSize{3, 3}, 0), 0);
  EXPECT_EQ(flipped[0], 60);
  EXPECT_EQ(flipped[3 * 4], 40);
  std::vector<Ipp8u> out(27);
  // Flip 1 reverses columns. Pixel 0 receives pixel 2 with its channels still in order, 20 to 22.
  ASSERT_EQ(ippiMirror_8u_C3R(img.data(), 9, out.data(), 9, IppiSize{3, 3}, 1), 0);
  EXPECT_EQ(out[0], 20);
  EXPECT_EQ(out[2], 22);
  auto inplace = img;
  ASSERT_EQ(ippiMirror_8u_C3IR(inplace.data(), 9, IppiSize{3, 3}, 1), 0);
  EXPECT_EQ(inplace, out);
  // An even height and width in place, against the out-of-place form.
  std::vector<Ipp8u> e(4 * 2 * 3);
  for (std::size_t i = 0; i < e.size(); ++i) e[i] = (Ipp8u)i;
  for (int flip = 0; flip < 3; ++flip) {
    std::vector<Ipp8u> o(e.size()), ip = e;
    ASSERT_EQ(ippiMirror_8u_C3R(e.data(), 12, o.data(), 12, IppiSize{4, 2}, flip), 0);
    ASSERT_EQ(ippiMirror_8u_C3IR(ip.data(), 12, IppiSize{4, 2}, flip), 0);
    EXPECT_EQ(ip, o) << flip;
  }
  // One 32-bit integer stands for a whole 4-byte pixel, so the reversed list shows that pixels
  // move as units.
  std::vector<Ipp32s> c4{1, 2, 3, 4, 5, 6}, m4(6);
  ASSERT_EQ(ippiMirror_8u_C4R(reinterpret_cast<Ipp8u*>(c4.data()), 12, reinterpret_cast<Ipp8u*>(m4.data()), 12,
                              IppiSize{3, 2}, 2), 0);
  EXPECT_EQ(m4, (std::vector<Ipp32s>{6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(ippiMirror_8u_C4R(img.data(), 12, out.data(), 12, IppiSize{1, 1}, 3), ippsts::MirrorFlipErr);
  EXPECT_EQ(ippiMirror_8u_C3IR(img.data(), 9, IppiSize{3, 3}, -1), ippsts::MirrorFlipErr);
}

TEST(Image, LinearLookUp) {
  std::vector<Ipp8u> src(256 * 4), dst(256 * 4);
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 4; ++c) src[4 * i + c] = (Ipp8u)i;
  // The levels split a channel into half-open intervals with a value at each end. Channel 1 maps
  // only 64 to 127; channel 2 has values outside the byte range; channel 3 has levels outside it
  // and a flat result.
  const Ipp32s l0[] = {0, 256}, v0[] = {0, 255};
  const Ipp32s l1[] = {64, 128}, v1[] = {0, 255};
  const Ipp32s l2[] = {10, 11, 20}, v2[] = {300, 0, -50};
  const Ipp32s l3[] = {-100, 400}, v3[] = {255, 255};
  const Ipp32s* levels[4] = {l0, l1, l2, l3};
  const Ipp32s* values[4] = {v0, v1, v2, v3};
  int n[4] = {2, 2, 3, 2};
  ASSERT_EQ(ippiLUT_Linear_8u_C4R(src.data(), 1024, dst.data(), 1024, IppiSize{256, 1}, values, levels, n), 0);
  for (int c = 0; c < 256; ++c) {
    // Adding 0.5 before truncation rounds to nearest: byte 128 gives 127.5 + 0.5 = 128.
    EXPECT_EQ(dst[4 * c], (int)std::trunc(0.5 + c * 255.0 / 256)) << c;
    // Bytes outside the levels pass through. Inside, 96 gives 32 * 255 / 64 = 127.5, which becomes
    // 128.
    const int want1 = (c < 64 || c >= 128) ? c : (int)std::trunc(0.5 + (c - 64) * 255.0 / 64);
    EXPECT_EQ(dst[4 * c + 1], want1) << c;
    EXPECT_EQ(dst[4 * c + 3], 255);
  }
  EXPECT_EQ(dst[4 * 9 + 2], 9);
  EXPECT_EQ(dst[4 * 10 + 2], 255);  // a one-entry interval gets V[k], limited
  EXPECT_EQ(dst[4 * 15 + 2], 0);    // negative values limited to 0
  // The last level is outside its interval, so 20 is left as it is, just as 9 is below the first
  // level.
  EXPECT_EQ(dst[4 * 20 + 2], 20);
  // Order of tests: null tables, then levels, then size, then steps.
  int few[4] = {2, 1, 2, 2};
  EXPECT_EQ(ippiLUT_Linear_8u_C4R(src.data(), 0, dst.data(), 0, IppiSize{0, 0}, values, levels, few),
            ippsts::LUTNofLevelsErr);
  const Ipp32s* noValues[4] = {v0, nullptr, v2, v3};
  EXPECT_EQ(ippiLUT_Linear_8u_C4R(src.data(), 0, dst.data(), 0, IppiSize{0, 0}, noValues, levels, few),
            ippsts::NullPtrErr);
  EXPECT_EQ(ippiLUT_Linear_8u_C4R(src.data(), 0, dst.data(), 0, IppiSize{0, 0}, values, levels, n), ippsts::SizeErr);
  EXPECT_EQ(ippiLUT_Linear_8u_C4R(src.data(), 0, dst.data(), 4, IppiSize{1, 1}, values, levels, n), ippsts::StepErr);
  EXPECT_EQ(ippiLUT_Linear_8u_C4R(src.data(), 4, dst.data(), 4, IppiSize{1, 1}, values, nullptr, n),
            ippsts::NullPtrErr);
}

TEST(Image, LinearLookUpIntervalsAboveTheBytesChangeNothing) {
  // Intervals that start at 256 or later hold no byte value: the top byte
  // keeps the value of the interval it lies in.
  std::vector<Ipp8u> src(4, 255), dst(4);
  // Byte 255 lies in the interval from 0 to 256, giving 255 * 100 / 256 + 0.5 = 100.1, so 100. The
  // later interval from 256 to 300 must not replace that.
  const Ipp32s l0[] = {0, 256, 300}, v0[] = {0, 100, 0};
  const Ipp32s l1[] = {0, 256, 257}, v1[] = {0, 255, 7};
  // This interval runs across 256, so its slope uses the full width of 172: 127 * 200 / 172 + 0.5
  // truncates to 148.
  const Ipp32s l2[] = {0, 128, 300, 400}, v2[] = {0, 0, 200, 0};
  const Ipp32s l3[] = {0, 256}, v3[] = {0, 255};
  const Ipp32s* levels[4] = {l0, l1, l2, l3};
  const Ipp32s* values[4] = {v0, v1, v2, v3};
  int n[4] = {3, 3, 4, 2};
  ASSERT_EQ(ippiLUT_Linear_8u_C4R(src.data(), 4, dst.data(), 4, IppiSize{1, 1}, values, levels, n), 0);
  EXPECT_EQ(dst[0], (int)std::trunc(0.5 + 255 * 100.0 / 256));
  EXPECT_EQ(dst[1], (int)std::trunc(0.5 + 255 * 255.0 / 256));
  EXPECT_EQ(dst[2], (int)std::trunc(0.5 + (255 - 128) * 200.0 / 172));
  EXPECT_EQ(dst[3], (int)std::trunc(0.5 + 255 * 255.0 / 256));
}

TEST(Image, AlphaComposition) {
  // Composes a single pixel. The status check is an EXPECT because a gtest ASSERT returns without
  // a value, which a lambda returning a vector cannot do.
  auto comp = [](std::vector<Ipp8u> a, std::vector<Ipp8u> b, int type) {
    std::vector<Ipp8u> d(4);
    EXPECT_EQ(ippiAlphaComp_8u_AC4R(a.data(), 4, b.data(), 4, d.data(), 4, IppiSize{1, 1}, type), 0);
    return d;
  };
  // Divides by 255 with shifts, rounding down. For 128 * 255 = 32640 the sum is 32640 + 127 + 1 =
  // 32768, and the shift gives 128.
  auto D = [](unsigned x) { return (x + (x >> 8) + 1) >> 8; };
  // D is exact for every multiple of 255.
  for (unsigned k = 0; k <= 255; ++k) EXPECT_EQ(D(k * 255), k);
  EXPECT_EQ(comp({10, 20, 30, 255}, {200, 100, 50, 77}, 0), (std::vector<Ipp8u>{10, 20, 30, 255}));
  // Both alphas are 0 and still do not weight the colours: 200 + 100 is limited to 255.
  EXPECT_EQ(comp({200, 0, 0, 0}, {100, 0, 0, 0}, 11)[0], 255);
  // Straight forms with half alpha, against the formulas.
  const unsigned A = 200, aA = 128, B = 100, aB = 64;
  // The straight forms weight colours by their alpha first: a = 100 and b = 25. Type 0 then gives
  // 100 + D(25 * 127) = 112.
  const unsigned a = D(A * aA), b = D(B * aB);
  const std::vector<Ipp8u> pa{(Ipp8u)A, 0, 0, (Ipp8u)aA}, pb{(Ipp8u)B, 0, 0, (Ipp8u)aB};
  EXPECT_EQ(comp(pa, pb, 0)[0], a + D(b * (255 - aA)));
  EXPECT_EQ(comp(pa, pb, 0)[3], aA + D(aB * (255 - aA)));
  EXPECT_EQ(comp(pa, pb, 1)[0], D(a * aB));
  EXPECT_EQ(comp(pa, pb, 1)[3], D(aB * aA));
  EXPECT_EQ(comp(pa, pb, 2)[0], D(a * (255 - aB)));
  EXPECT_EQ(comp(pa, pb, 3)[0], D(a * aB) + D(b * (255 - aA)));
  // The expected alpha is aB itself, 64. Adding the two rounded-down products, 32 and 31, would
  // give 63.
  EXPECT_EQ(comp(pa, pb, 3)[3], aB);
  EXPECT_EQ(comp(pa, pb, 4)[3], D(aA * (255 - aB)) + D(aB * (255 - aA)));
  EXPECT_EQ(comp(pa, pb, 5)[3], 192);
  // From here the colours count as already multiplied: A enters as 200 and not as 100, giving 200
  // + 49 = 249.
  EXPECT_EQ(comp(pa, pb, 6)[0], std::min(255u, A + D(B * (255 - aA))));
  EXPECT_EQ(comp(pa, pb, 9)[0], std::min(255u, D(A * aB) + D(B * (255 - aA))));
  std::vector<Ipp8u> x(4);
  EXPECT_EQ(ippiAlphaComp_8u_AC4R(x.data(), 4, x.data(), 4, x.data(), 4, IppiSize{1, 1}, -1), ippsts::AlphaTypeErr);
  EXPECT_EQ(ippiAlphaComp_8u_AC4R(x.data(), 4, x.data(), 4, x.data(), 4, IppiSize{1, 1}, 12), ippsts::AlphaTypeErr);
  // The size is tested before the type, so a call with both wrong reports the size.
  EXPECT_EQ(ippiAlphaComp_8u_AC4R(x.data(), 4, x.data(), 4, x.data(), 4, IppiSize{0, 1}, 12), ippsts::SizeErr);
}

// The premultiplied "over" runs four pixels at a time: every width, row step and both the
// in-place (destination = second source) and separate-destination forms give the bits of the
// formula pixel by pixel, saturating sums included.
TEST(Image, PremultipliedOverGivesTheFormulasBitsAtEveryWidth) {
  auto D = [](unsigned x) { return (x + (x >> 8) + 1) >> 8; };
  unsigned seed = 12345;
  auto next = [&seed] {
    // The byte is taken from bit 16 upwards because the low bits of such a generator repeat after
    // short periods.
    seed = seed * 1103515245u + 12345u;
    return static_cast<Ipp8u>(seed >> 16);
  };
  // Widths up to 21 leave remainders of 0 to 3 pixels after the groups of four, with zero to five
  // whole groups before them.
  for (int width = 1; width <= 21; ++width)
    for (const bool inPlace : {false, true}) {
      SCOPED_TRACE(testing::Message() << "width " << width << (inPlace ? " in place" : " apart"));
      const int rows = 3, step = width * 4 + 8;
      std::vector<Ipp8u> a(static_cast<std::size_t>(step) * rows), b(a.size()), d(a.size(), 0xAB);
      for (std::size_t i = 0; i < a.size(); ++i) {
        // Extremes often, so that saturation and alpha 0 and 255 turn up.
        const Ipp8u ra = next(), rb = next();
        a[i] = (ra & 7) == 0 ? 255 : (ra & 7) == 1 ? 0 : ra;
        b[i] = (rb & 7) == 0 ? 255 : (rb & 7) == 1 ? 0 : rb;
      }
      // The in-place form overwrites b, and the formula needs the values from before the call.
      const std::vector<Ipp8u> b0 = b;
      Ipp8u* dst = inPlace ? b.data() : d.data();
      ASSERT_EQ(ippiAlphaComp_8u_AC4R(a.data(), step, b.data(), step, dst, step, IppiSize{width, rows}, 6), 0);
      for (int r = 0; r < rows; ++r)
        for (int x = 0; x < width; ++x) {
          const std::size_t p = static_cast<std::size_t>(r) * step + static_cast<std::size_t>(x) * 4;
          const unsigned nA = 255 - a[p + 3];
          // The fourth channel goes through the same formula, so alpha is checked along with the
          // colours.
          for (int c = 0; c < 4; ++c)
            ASSERT_EQ(dst[p + c], std::min(255u, a[p + c] + D(b0[p + c] * nA))) << "row " << r << " pixel " << x;
        }
      // Nothing past each row's pixels is touched.
      if (!inPlace) {
        // Only the separate destination has marker bytes in its gaps; in place, the gaps hold
        // random data.
        for (int r = 0; r < rows; ++r)
          for (int i = width * 4; i < step; ++i) ASSERT_EQ(d[static_cast<std::size_t>(r) * step + i], 0xAB);
      }
    }
}
