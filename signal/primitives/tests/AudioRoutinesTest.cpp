/*
 * Compares integer arithmetic with scale factors, sample width conversions and strided image
 * operations against independently computed results. Expected values come from wide-integer oracle
 * helpers, from scalar formulas written out in the tests, or from small tables of literals. Small
 * input spaces are covered completely and larger ones by edge values and seeded random numbers, so
 * a failure can be reproduced. Buffers are often larger than the region worked on and pre-filled
 * with a marker, which exposes writes outside it. In-place operations overwrite their operand, so
 * the tests restore it before the next call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "signal/primitives/TRBuiltins.h"
#include "signal/primitives/tests/PrimitiveOracle.h"

using namespace trbuiltin;
using oracle::ScaleRound;

namespace {
// Unoptimised (sanitizer) builds sample the 16-bit space more sparsely.
#ifdef __OPTIMIZE__
constexpr int kStride16 = 1;
#else
// 65535 is a multiple of 5, so a walk from -32768 in this stride still ends exactly on 32767 and
// both extremes stay covered.
constexpr int kStride16 = 5;
#endif
// The factors sit on and around the 8-, 16- and 32-bit widths, where shift code changes behaviour.
// INT_MIN is included because it has no positive counterpart, so an implementation cannot simply
// negate it.
const int kScales[] = {INT_MIN, -40, -17, -16, -15, -9, -8, -7, -1, 0, 1, 2, 7, 8, 9, 15, 16, 17, 30, 31, 32, 1000, INT_MAX};
}

// Runs all 65536 byte pairs through the four image operations at each scale factor, then each
// constant against each byte.
TEST(AudioSfs, Exhaustive8uImageAndVector) {
  std::vector<Ipp8u> a(65536), b(65536), d(65536);
  for (int i = 0; i < 65536; ++i) {
    // The low byte of the index goes to a and the high byte to b, so the 256 by 256 image holds
    // each pair exactly once.
    a[i] = i & 255;
    b[i] = i >> 8;
  }
  const IppiSize roi{256, 256};
  for (int sf : kScales) {
    // The destination is also the left operand, so it is reloaded from b before each operation;
    // the results are b + a, b - a, b * a and b / a.
    d = b;
    ASSERT_EQ(ippiAdd_8u_C1IRSfs(a.data(), 256, d.data(), 256, roi, sf), 0);
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(d[i], ScaleRound(b[i] + a[i], sf, 0, 255)) << sf;
    d = b;
    ASSERT_EQ(ippiSub_8u_C1IRSfs(a.data(), 256, d.data(), 256, roi, sf), 0);
    // A negative difference becomes 0 before scaling, since the result is an unsigned byte.
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(d[i], ScaleRound(b[i] > a[i] ? b[i] - a[i] : 0, sf, 0, 255)) << sf;
    d = b;
    ASSERT_EQ(ippiMul_8u_C1IRSfs(a.data(), 256, d.data(), 256, roi, sf), 0);
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(d[i], ScaleRound(b[i] * a[i], sf, 0, 255)) << sf;
    d = b;
    // The column where a is 0 makes the call report DivByZero, yet the whole image is still
    // computed and checked below.
    ASSERT_EQ(ippiDiv_8u_C1IRSfs(a.data(), 256, d.data(), 256, roi, sf), ippsts::DivByZero);
    for (int i = 0; i < 65536; ++i) {
      Ipp8u want;
      // Dividing by zero saturates a nonzero byte to 255, while 0 / 0 gives 0.
      if (a[i] == 0) want = b[i] ? 255 : 0;
      else if (sf >= 0) want = (Ipp8u)oracle::DivRound(b[i], (__int128)a[i] << (sf > 40 ? 40 : sf), 0, 255);
      else want = (Ipp8u)oracle::DivRound((__int128)b[i] << (sf < -40 ? 40 : -sf), a[i], 0, 255);
      ASSERT_EQ(d[i], want) << int(b[i]) << "/" << int(a[i]) << " sf " << sf;
    }
    // Every constant with every byte, vector and image forms.
    for (int c = 0; c < 256; c += 1) {
      const Ipp8u v = (Ipp8u)c;
      // The first 256 entries of a are simply 0 to 255, so one short vector holds each byte value.
      std::vector<Ipp8u> src(a.begin(), a.begin() + 256), o(256), oi(256);
      ASSERT_EQ(ippsAddC_8u_Sfs(src.data(), v, o.data(), 256, sf), 0);
      // The same 256 bytes are seen as 16 rows of 16 with no padding, which tests the row loop on
      // identical data.
      ASSERT_EQ(ippiMulC_8u_C1RSfs(src.data(), 16, v, oi.data(), 16, IppiSize{16, 16}, sf), 0);
      for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(o[i], ScaleRound(src[i] + v, sf, 0, 255));
        ASSERT_EQ(oi[i], ScaleRound(src[i] * v, sf, 0, 255));
      }
      // The in-place form overwrites its input, so src is kept as the reference for the expected
      // values.
      oi = src;
      ASSERT_EQ(ippsSubC_8u_ISfs(v, oi.data(), 256, sf), 0);
      for (int i = 0; i < 256; ++i) ASSERT_EQ(oi[i], ScaleRound(src[i] > v ? src[i] - v : 0, sf, 0, 255));
    }
  }
}

// The 16-bit space is sampled: every value against a spread of partners, plus
// random pairs, at each scale factor.
TEST(AudioSfs, Sampled16sAgainstWideIntegers) {
  std::vector<Ipp16s> a, b;
  // The partners are the range limits, small values around zero and a few near byte and range
  // boundaries. Zero is among them, which is why the element-wise division below must report
  // DivByZero.
  const Ipp16s edges[] = {-32768, -32767, -255, -2, -1, 0, 1, 2, 3, 256, 32766, 32767};
  for (int v = -32768; v <= 32767; v += kStride16)
    for (Ipp16s e : edges) {
      a.push_back((Ipp16s)v);
      b.push_back(e);
    }
  // The fixed seed gives the same pairs on each run.
  std::mt19937 rng(7);
  for (int i = 0; i < 50000 / kStride16; ++i) {
    a.push_back((Ipp16s)rng());
    b.push_back((Ipp16s)rng());
  }
  const int n = (int)a.size();
  // The whole vector is one image row.
  const IppiSize roi{n, 1};
  std::vector<Ipp16s> d;
  for (int sf : {-17, -16, -1, 0, 1, 2, 15, 16, 30, 31}) {
    d = a;
    // The step is 0 here; with a single row there is no next row to step to, and the call is
    // expected to succeed.
    ASSERT_EQ(ippiAdd_16s_C1IRSfs(b.data(), 0, d.data(), 0, roi, sf), 0);
    for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], ScaleRound(a[i] + b[i], sf, -32768, 32767)) << sf;
    d = a;
    ASSERT_EQ(ippiSub_16s_C1IRSfs(b.data(), 0, d.data(), 0, roi, sf), 0);
    for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], ScaleRound(a[i] - b[i], sf, -32768, 32767)) << sf;
    d = a;
    ASSERT_EQ(ippiMul_16s_C1IRSfs(b.data(), 0, d.data(), 0, roi, sf), 0);
    // The operands are promoted to int, and the largest product, -32768 * -32768 = 2^30, still
    // fits.
    for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], ScaleRound(a[i] * b[i], sf, -32768, 32767)) << sf;
    if (sf == -17 || sf == 31) continue;
    d = a;
    // The same data is now a column of n rows with one sample each, so the step is the 2 bytes of
    // a sample and the row loop does the work.
    ASSERT_EQ(ippiDiv_16s_C1IRSfs(b.data(), 2, d.data(), 2, IppiSize{1, n}, sf), ippsts::DivByZero);
    for (int i = 0; i < n; ++i) {
      Ipp16s want;
      // Division by zero saturates towards the sign of the dividend, and 0 / 0 gives 0.
      if (b[i] == 0) want = a[i] == 0 ? 0 : (a[i] > 0 ? 32767 : -32768);
      else if (sf >= 0) want = (Ipp16s)oracle::DivRound(a[i], (__int128)b[i] << sf, -32768, 32767);
      else want = (Ipp16s)oracle::DivRound((__int128)a[i] << -sf, b[i], -32768, 32767);
      ASSERT_EQ(d[i], want) << a[i] << "/" << b[i] << " sf " << sf;
    }
  }
  for (int sf : {-20, -3, 0, 1, 15, 17}) {
    // None of the constants is zero, so the constant division further down must return success,
    // unlike the element-wise one above.
    for (Ipp16s v : {(Ipp16s)-32768, (Ipp16s)-1, (Ipp16s)3, (Ipp16s)32767}) {
      d.assign(n, 0);
      ASSERT_EQ(ippsMulC_16s_Sfs(a.data(), v, d.data(), n, sf), 0);
      for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], ScaleRound(a[i] * v, sf, -32768, 32767));
      ASSERT_EQ(ippsAddC_16s_Sfs(a.data(), v, d.data(), n, sf), 0);
      for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], ScaleRound(a[i] + v, sf, -32768, 32767));
      // The in-place subtraction needs its input restored, because d holds the sums of the
      // previous call.
      d = a;
      ASSERT_EQ(ippiSubC_16s_C1IRSfs(v, d.data(), 0, IppiSize{n, 1}, sf), 0);
      for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], ScaleRound(a[i] - v, sf, -32768, 32767));
      ASSERT_EQ(ippsDivC_16s_Sfs(a.data(), v, d.data(), n, sf), 0);
      for (int i = 0; i < n; ++i) {
        // As in the element-wise case, the scale moves into the divisor or the dividend, so that
        // rounding happens once on the exact quotient.
        const Ipp16s want = sf >= 0 ? (Ipp16s)oracle::DivRound(a[i], (__int128)v << sf, -32768, 32767)
                                    : (Ipp16s)oracle::DivRound((__int128)a[i] << -sf, v, -32768, 32767);
        ASSERT_EQ(d[i], want) << a[i] << "/" << v << " sf " << sf;
      }
    }
  }
}

// Pins individual results as literals, so these cases do not depend on the oracle helpers.
TEST(AudioSfs, TableOfExactValues) {
  Ipp8u s = 100, d = 0;
  // 100 + 200 = 300 saturates to 255 without scaling, but factor 1 halves the sum first and gives
  // 150. Saturation therefore comes after scaling.
  ASSERT_EQ(ippsAddC_8u_Sfs(&s, 200, &d, 1, 0), 0);
  EXPECT_EQ(d, 255);
  ASSERT_EQ(ippsAddC_8u_Sfs(&s, 200, &d, 1, 1), 0);
  EXPECT_EQ(d, 150);
  // 101 / 2 = 50.5 goes to 50 and 103 / 2 = 51.5 goes to 52: exact halves round to the even
  // neighbour.
  s = 101;
  ASSERT_EQ(ippsAddC_8u_Sfs(&s, 0, &d, 1, 1), 0);
  EXPECT_EQ(d, 50);
  s = 103;
  ASSERT_EQ(ippsAddC_8u_Sfs(&s, 0, &d, 1, 1), 0);
  EXPECT_EQ(d, 52);
  std::vector<Ipp8u> dst{10, 200, 5}, src{20, 100, 5};
  // The first array is subtracted from the second. 10 - 20 stays at 0, 200 - 100 times 256
  // saturates to 255, and 5 - 5 is 0.
  ASSERT_EQ(ippiSub_8u_C1IRSfs(src.data(), 3, dst.data(), 3, IppiSize{3, 1}, -8), 0);
  EXPECT_EQ(dst, (std::vector<Ipp8u>{0, 255, 0}));
  Ipp16s m = -32768, mm = -32768;
  // The product is 2^30, so factor 30 leaves exactly 1.
  ASSERT_EQ(ippiMul_16s_C1IRSfs(&m, 2, &mm, 2, IppiSize{1, 1}, 30), 0);
  EXPECT_EQ(mm, 1);
  mm = 1234;
  // mm is reset because the call before replaced it. Now 1234 * -32768 is negative and tiny after
  // division by 2^31, so it rounds to 0.
  ASSERT_EQ(ippiMul_16s_C1IRSfs(&m, 2, &mm, 2, IppiSize{1, 1}, 31), 0);
  EXPECT_EQ(mm, 0);
  std::vector<Ipp8u> dv{7, 0, 9}, dz{0, 0, 3};
  // The divisors come first: 7 / 0 gives 255, 0 / 0 gives 0 and 9 / 3 gives 3.
  EXPECT_EQ(ippiDiv_8u_C1IRSfs(dz.data(), 3, dv.data(), 3, IppiSize{3, 1}, 0), ippsts::DivByZero);
  EXPECT_EQ(dv, (std::vector<Ipp8u>{255, 0, 3}));
  Ipp16s w = 5, out = 99;
  // A zero constant is refused with DivByZeroErr and the output keeps its 99. This differs from a
  // zero inside a divisor array, which yields DivByZero and a complete result.
  EXPECT_EQ(ippsDivC_16s_Sfs(&w, 0, &out, 1, 0), ippsts::DivByZeroErr);
  EXPECT_EQ(out, 99);
  w = -32768;
  // The true quotient 32768 is one above the 16-bit range and must saturate rather than wrap.
  ASSERT_EQ(ippsDivC_16s_Sfs(&w, -1, &out, 1, 0), 0);
  EXPECT_EQ(out, 32767);
  Ipp16s dd = -32768, dv1 = -1;
  ASSERT_EQ(ippiDiv_16s_C1IRSfs(&dv1, 2, &dd, 2, IppiSize{1, 1}, 0), 0);
  EXPECT_EQ(dd, 32767);
  // The six-decimal reciprocal: an exact half may come out one higher.
  Ipp8u three = 3, q = 0;
  // 3 / 6 is exactly 0.5 and would go to the even 0, but 1 / 6 kept to six decimals is 0.166667,
  // and 3 times that is 0.500001, which rounds to 1.
  ASSERT_EQ(ippsDivC_8u_Sfs(&three, 6, &q, 1, 0), 0);
  EXPECT_EQ(q, 1);
  EXPECT_EQ(ReciprocalTable8u()[3], 0.333333f);
  // 1 / 128 is 0.0078125, so the sixth decimal is rounded up here.
  EXPECT_EQ(ReciprocalTable8u()[128], 0.007813f);
  EXPECT_EQ(ReciprocalTable8u()[255], 0.003922f);
  std::vector<Ipp8u> bytes{0, 10, 255, 254};
  // 255 / 2 = 127.5 goes to the even 128, and 254 / 2 is exactly 127.
  ASSERT_EQ(ippsDivC_8u_ISfs(2, bytes.data(), 4, 0), 0);
  EXPECT_EQ(bytes, (std::vector<Ipp8u>{0, 5, 128, 127}));
  bytes = {0, 1, 200};
  // Factor -20 multiplies by 2^20, so a nonzero byte saturates even when divided by 1.
  ASSERT_EQ(ippiDivC_8u_C1IRSfs(1, bytes.data(), 1, IppiSize{1, 3}, -20), 0);
  EXPECT_EQ(bytes, (std::vector<Ipp8u>{0, 255, 255}));
}

TEST(AudioWidth, ScaleAndConvertTables) {
  // 257 is the ratio of the two full ranges, 65535 / 255. So 257 maps to 1, and 385, at about
  // 1.498, still rounds down to 1.
  const Ipp16u u[] = {0, 32768, 65535, 257, 385};
  Ipp8u o[6];
  ASSERT_EQ(ippiScale_16u8u_C1R(u, 10, o, 5, IppiSize{5, 1}, ippAlgHintAccurate), 0);
  EXPECT_EQ(std::vector<Ipp8u>(o, o + 5), (std::vector<Ipp8u>{0, 128, 255, 1, 1}));
  const Ipp16s s16[] = {-32768, 0, 32767, -1};
  // The two forms differ just below the middle: -1 becomes 127 with the accurate hint and 128 with
  // hint 0 in the next call.
  ASSERT_EQ(ippiScale_16s8u_C1R(s16, 8, o, 4, IppiSize{4, 1}, ippAlgHintAccurate), 0);
  EXPECT_EQ(std::vector<Ipp8u>(o, o + 4), (std::vector<Ipp8u>{0, 128, 255, 127}));
  ASSERT_EQ(ippiScale_16s8u_C1R(s16, 8, o, 4, IppiSize{4, 1}, 0), 0);
  EXPECT_EQ(std::vector<Ipp8u>(o, o + 4), (std::vector<Ipp8u>{0, 128, 255, 128}));
  const Ipp32s s32[] = {INT_MIN, 0, INT_MAX, -1};
  ASSERT_EQ(ippiScale_32s8u_C1R(s32, 16, o, 4, IppiSize{4, 1}, ippAlgHintAccurate), 0);
  EXPECT_EQ(std::vector<Ipp8u>(o, o + 4), (std::vector<Ipp8u>{0, 128, 255, 127}));
  ASSERT_EQ(ippiScale_32s8u_C1R(s32, 16, o, 4, IppiSize{4, 1}, 1), 0);
  EXPECT_EQ(std::vector<Ipp8u>(o, o + 4), (std::vector<Ipp8u>{0, 128, 255, 128}));
  // Up and back down is the identity on every byte, in both forms.
  std::vector<Ipp8u> all(256), back(256);
  for (int i = 0; i < 256; ++i) all[i] = (Ipp8u)i;
  std::vector<Ipp16s> wide(256);
  std::vector<Ipp32s> wide32(256);
  // Steps are in bytes, so 256 samples of 16 bits need 512, and the 32-bit row below needs 1024.
  ASSERT_EQ(ippiScale_8u16s_C1R(all.data(), 256, wide.data(), 512, IppiSize{256, 1}), 0);
  EXPECT_EQ(wide[0], -32768);
  EXPECT_EQ(wide[255], 32767);
  ASSERT_EQ(ippiScale_8u32s_C1R(all.data(), 256, wide32.data(), 1024, IppiSize{256, 1}), 0);
  EXPECT_EQ(wide32[0], INT_MIN);
  EXPECT_EQ(wide32[255], INT_MAX);
  // Both hints must return the original bytes, although they disagree on some samples that do not
  // come from a widened byte.
  for (int hint : {0, int(ippAlgHintAccurate)}) {
    ASSERT_EQ(ippiScale_16s8u_C1R(wide.data(), 512, back.data(), 256, IppiSize{256, 1}, hint), 0);
    EXPECT_EQ(back, all) << hint;
    ASSERT_EQ(ippiScale_32s8u_C1R(wide32.data(), 1024, back.data(), 256, IppiSize{256, 1}, hint), 0);
    EXPECT_EQ(back, all) << hint;
  }
  // The last entry is a NaN. The first call covers only five values, and the second widens the
  // region to include it.
  const float f[] = {2.5f, 3.5f, -1.0f, 300.0f, 254.6f, NAN};
  // Mode 1 rounds halves to even, so 2.5 gives 2 and 3.5 gives 4. Values outside the byte range
  // are clamped.
  ASSERT_EQ(ippiConvert_32f8u_C1R(f, 24, o, 6, IppiSize{5, 1}, 1), 0);
  EXPECT_EQ(std::vector<Ipp8u>(o, o + 5), (std::vector<Ipp8u>{2, 4, 0, 255, 255}));
  // Mode 0 truncates: 3.5 gives 3 and 254.6 gives 254. The NaN becomes 0.
  ASSERT_EQ(ippiConvert_32f8u_C1R(f, 24, o, 6, IppiSize{6, 1}, 0), 0);
  EXPECT_EQ(std::vector<Ipp8u>(o, o + 6), (std::vector<Ipp8u>{2, 3, 0, 255, 254, 0}));
  float g[3];
  const Ipp8u b3[] = {0, 128, 255};
  ASSERT_EQ(ippiConvert_8u32f_C1R(b3, 3, g, 12, IppiSize{3, 1}), 0);
  EXPECT_EQ(g[2], 255.0f);
  const Ipp8s sb[] = {-128, -1, 127};
  Ipp16s w[3];
  ASSERT_EQ(ippsConvert_8s16s(sb, w, 3), 0);
  EXPECT_EQ(std::vector<Ipp16s>(w, w + 3), (std::vector<Ipp16s>{-128, -1, 127}));
}

TEST(AudioImages, StridedChannelsLeaveOtherBytesAlone) {
  // Two interleaved 16-bit channels; work on channel 1 only.
  std::vector<Ipp16s> frames{1, 100, 2, 200, 3, 300};
  // Starting one sample in and stepping 4 bytes, the size of one frame, reaches channel 1 only.
  // Each frame counts as an image row of width 1.
  ASSERT_EQ(ippiAddC_16s_C1IRSfs(5, frames.data() + 1, 4, IppiSize{1, 3}, 0), 0);
  EXPECT_EQ(frames, (std::vector<Ipp16s>{1, 105, 2, 205, 3, 305}));
  ASSERT_EQ(ippiSet_16s_C1R(-1, frames.data(), 4, IppiSize{1, 3}), 0);
  EXPECT_EQ(frames, (std::vector<Ipp16s>{-1, 105, -1, 205, -1, 305}));
  std::vector<Ipp16s> copy(6, 0);
  // Source and destination steps are independent: 4 bytes in and 2 out pack one channel into a
  // dense array.
  ASSERT_EQ(ippiCopy_16s_C1R(frames.data() + 1, 4, copy.data(), 2, IppiSize{1, 3}), 0);
  EXPECT_EQ(copy, (std::vector<Ipp16s>{105, 205, 305, 0, 0, 0}));
  std::vector<Ipp8u> b(6, 9);
  ASSERT_EQ(ippiSet_8u_C1R(4, b.data(), 2, IppiSize{1, 3}), 0);
  EXPECT_EQ(b, (std::vector<Ipp8u>{4, 9, 4, 9, 4, 9}));
  std::vector<Ipp32s> w(4, 0);
  ASSERT_EQ(ippiSet_32s_C1R(7, w.data(), 8, IppiSize{1, 2}), 0);
  EXPECT_EQ(w, (std::vector<Ipp32s>{7, 0, 7, 0}));
  std::vector<Ipp16s> v(3);
  ASSERT_EQ(ippsSet_16s(-9, v.data(), 3), 0);
  EXPECT_EQ(v, (std::vector<Ipp16s>{-9, -9, -9}));
  // With three rows a step of 0 is an error, because the rows would fall on top of each other.
  EXPECT_EQ(ippiSet_8u_C1R(4, b.data(), 0, IppiSize{1, 3}), ippsts::StepErr);
  EXPECT_EQ(ippiSet_8u_C1R(4, b.data(), 0, IppiSize{1, 0}), ippsts::SizeErr);  // size before step
  // Both the step and the divisor are invalid here, and the step error is the one reported. With
  // the step corrected, the next call reports the zero divisor.
  EXPECT_EQ(ippiDivC_16s_C1RSfs(v.data(), 0, 0, v.data(), 2, IppiSize{1, 1}, 0), ippsts::StepErr);
  EXPECT_EQ(ippiDivC_16s_C1RSfs(v.data(), 2, 0, v.data(), 2, IppiSize{1, 1}, 0), ippsts::DivByZeroErr);
}

// Every 16-bit sample through the row loops (both lane widths where the
// processor has them) against the scalar formula, at several row widths and
// source offsets so that loop tails and unaligned rows are covered.
TEST(AudioWidth, Scale16To8EveryValueBothForms) {
  // The extra 64 samples leave room for the largest offset at full width.
  std::vector<Ipp16s> s(65536 + 64);
  for (int i = 0; i < 65536; ++i) s[i] = static_cast<Ipp16s>(i - 32768);
  for (int i = 65536; i < int(s.size()); ++i) s[i] = static_cast<Ipp16s>(i * 977);
  // c - floor(c / 256), floored again by 256, less 128, as a byte.
  auto want16s = [](Ipp16s v) {
    const double c = v;
    const double t = std::floor((c - std::floor(c / 256.0)) / 256.0) - 128.0;
    // t lies between -256 and -1, so adding 512 makes it positive before the remainder. For v = -1
    // it is -128, giving 384 and the byte 128; for v = 32767 it is -1, giving 511 and the byte
    // 255.
    return static_cast<Ipp8u>(static_cast<int>(t + 512.0) % 256);
  };
  std::vector<Ipp8u> d(s.size() + 64);
  for (int off : {0, 1, 7}) {
    for (int w : {65536, 1000, 33, 15, 1}) {
      // The full sweep is a single row because the buffer holds the 65536 values only once;
      // shorter widths use three rows.
      const int h = w == 65536 ? 1 : 3;
      // The marker byte is written before each conversion, so that results of the previous one
      // cannot pass for new output.
      std::fill(d.begin(), d.end(), 0xA5);
      // Rows are 5 samples apart in the source and 3 bytes apart in the destination. Unequal gaps
      // expose an implementation that mixes up the two steps.
      ASSERT_EQ(ippiScale_16s8u_C1R(s.data() + off, 2 * (w + 5), d.data() + off, w + 3, IppiSize{w, h}, 0), 0);
      for (int r = 0; r < h; ++r)
        for (int i = 0; i < w; ++i) {
          const Ipp16s v = s[off + r * (w + 5) + i];
          ASSERT_EQ(d[off + r * (w + 3) + i], want16s(v)) << "16s off=" << off << " w=" << w << " v=" << v;
        }
      // Bytes between rows and past the end are left alone.
      for (int r = 0; r < h; ++r)
        for (int i = w; i < w + 3 && off + r * (w + 3) + i < int(d.size()); ++i)
          ASSERT_EQ(d[off + r * (w + 3) + i], 0xA5) << "gap off=" << off << " w=" << w;
      // The accurate form: 128 + 1/512 + v / 257 in single precision, each
      // step rounded once, then truncated with an odd whole number moved down.
      std::fill(d.begin(), d.end(), 0xA5);
      ASSERT_EQ(ippiScale_16s8u_C1R(s.data() + off, 2 * (w + 5), d.data() + off, w + 3, IppiSize{w, h},
                                    ippAlgHintAccurate),
                0);
      for (int r = 0; r < h; ++r) {
        for (int i = 0; i < w; ++i) {
          const Ipp16s v = s[off + r * (w + 5) + i];
          // Volatile forces each intermediate to be stored as a float, so the compiler cannot keep
          // extra precision or merge the two steps and alter the last bit.
          volatile float q = static_cast<float>(v) / 257.0f;
          volatile float x = 128.001953125f + q;
          int t = static_cast<int>(x);
          // Only an x that is exactly whole is adjusted, which settles ties on the even number;
          // other values are simply truncated.
          if (static_cast<float>(t) == x && (t & 1)) --t;
          ASSERT_EQ(d[off + r * (w + 3) + i], std::clamp(t, 0, 255)) << "accurate off=" << off << " w=" << w << " v=" << v;
        }
        for (int i = w; i < w + 3 && off + r * (w + 3) + i < int(d.size()); ++i)
          ASSERT_EQ(d[off + r * (w + 3) + i], 0xA5) << "accurate gap off=" << off << " w=" << w;
      }
      std::fill(d.begin(), d.end(), 0xA5);
      // The same bits are read as unsigned samples. The offset is already in u, so the index below
      // leaves it out.
      const Ipp16u* u = reinterpret_cast<const Ipp16u*>(s.data() + off);
      ASSERT_EQ(ippiScale_16u8u_C1R(u, 2 * (w + 5), d.data() + off, w + 3, IppiSize{w, h}, 0), 0);
      for (int r = 0; r < h; ++r)
        for (int i = 0; i < w; ++i) {
          const Ipp16u v = u[r * (w + 5) + i];
          // Subtracting 32768 moves the unsigned range onto the signed one, so both conversions
          // share one formula: 0 behaves like -32768.
          ASSERT_EQ(d[off + r * (w + 3) + i], want16s(static_cast<Ipp16s>(v - 32768)))
              << "16u off=" << off << " w=" << w << " v=" << v;
        }
    }
  }
}

TEST(AudioWidth, Widen8s16sEveryValueAndTails) {
  std::vector<Ipp8s> s(256 + 64);
  // The cast wraps after 127, so the extra 64 entries repeat the start of the range and an offset
  // run still has valid input.
  for (int i = 0; i < int(s.size()); ++i) s[i] = static_cast<Ipp8s>(i - 128);
  std::vector<Ipp16s> d(s.size() + 8);
  for (int off : {0, 3}) {
    // The lengths lie on and next to multiples of 16, so both full blocks and leftovers are
    // exercised.
    for (int n : {256, 255, 33, 16, 15, 1}) {
      // 0x5A5A lies outside the range of a signed byte, so it cannot be mistaken for a converted
      // value.
      std::fill(d.begin(), d.end(), Ipp16s(0x5A5A));
      ASSERT_EQ(ippsConvert_8s16s(s.data() + off, d.data() + off, n), 0);
      for (int i = 0; i < n; ++i) ASSERT_EQ(d[off + i], s[off + i]) << off << " " << n << " " << i;
      EXPECT_EQ(d[off + n], 0x5A5A);
    }
  }
}

// Singles to bytes over rows long enough for the 32-value lanes, with tails:
// clamping (NaN, infinities, negative zero, values at and beyond 255), ties of
// the rounding mode and truncation, each value against its own rule.
TEST(AudioWidth, Convert32f8uRowsMatchTheRuleValueByValue) {
  // 0.49999997f is the float just below a half; adding 0.5 and truncating would wrongly give 1.
  // The values around 254.5 and 255 probe the upper clamp in the same way.
  const float special[] = {NAN, -NAN, INFINITY, -INFINITY, -0.0f, 0.0f, 0.5f, 1.5f, 2.5f, 0.49999997f,
                           254.5f, 254.49998f, 254.99998f, 255.0f, 255.5f, 256.0f, 1e10f, -1e10f, -0.5f, 127.5f};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-20.0f, 280.0f);
  std::vector<float> src(402);
  // About a third of the entries are special values, scattered at random so that they land in
  // different lane positions and in tails.
  for (std::size_t i = 0; i < src.size(); ++i)
    src[i] = rng() % 3 == 0 ? special[rng() % std::size(special)] : u(rng);
  for (int roundMode : {0, 1}) {
    for (int w : {200, 199, 64, 63, 33, 32, 31, 1}) {
      // Rows are w + 8 bytes apart in the destination, leaving marker bytes after each one.
      std::vector<Ipp8u> dst(2 * (std::size_t(w) + 8), 0x5A);
      // Two rows: the second starts at an odd offset into each buffer.
      ASSERT_EQ(ippiConvert_32f8u_C1R(src.data() + 1, w * 4, dst.data() + 1, w + 8, IppiSize{w - 1 > 0 ? w - 1 : 1, 2},
                                      roundMode), 0);
      // The width is one less than w but at least 1, so the list also gives 198, 62 and 30. Source
      // rows stay w floats apart.
      const int width = w - 1 > 0 ? w - 1 : 1;
      for (int r = 0; r < 2; ++r)
        for (int i = 0; i < width; ++i) {
          const float v = src[std::size_t(1 + r * w + i)];
          // The order of the tests matters for NaN: it fails the first comparison, and the negated
          // second one then catches it together with zero and negative values. nearbyint rounds
          // halves to even in the default rounding mode, so 2.5 gives 2.
          const Ipp8u want = v >= 255.0f  ? 255
                             : !(v > 0.0f) ? 0
                             : roundMode == 1 ? Ipp8u(std::nearbyint(v))
                                              : Ipp8u(v);
          ASSERT_EQ(dst[std::size_t(1 + r * (w + 8) + i)], want)
              << "mode " << roundMode << " width " << width << " row " << r << " value " << v;
        }
      // The byte just after the first row must still hold the marker.
      EXPECT_EQ(dst[std::size_t(1 + width)], 0x5A);
    }
  }
}
