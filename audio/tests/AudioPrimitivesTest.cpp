// The extra sample primitives against references computed here from the
// sample forms' definitions: 8-bit forms exhaustively over every pair, the
// width scalings over every 16-bit value and the 24-bit extremes, with guard
// bytes around every block and between the samples of a strided column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "audio/FVBasicExports.h"
#include "audio/IPPExtraFunctions.h"
#include "audio/QBMalloc.h"
#include "audio/tests/AudioTestSupport.h"
#include "rtl/UnitInit.h"
#include "signal/primitives/TRBasicDispatcher.h"

namespace X = IPPExtraFunctions;

namespace {

// Nonzero, so a stray zero fill shows up as well as a stray sample. A stray write that happens to
// store 0xA5 would go unnoticed.
constexpr std::uint8_t kGuard = 0xA5;

// Both bounds are inclusive. The references work in 64 bits so that they saturate only here: the
// largest product formed, INT32_MIN times INT32_MIN, is 2^62 and still fits.
std::int64_t Clamp(std::int64_t v, std::int64_t lo, std::int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A strided column of n samples of S bytes with Gap guard bytes after each
// sample and 8 guard bytes on both sides of the block.
struct Column {
  // S is the sample width in bytes, 1 to 4 in these tests. Gap may be 0, which packs the samples
  // and leaves only the outer guards.
  int S, Gap;
  std::vector<std::uint8_t> bytes;
  // The 16 extra bytes are the two outer guards of 8, and the last sample has its gap too.
  // Column(3, 5, 1) therefore takes 16 + 5 * 4 = 36 bytes, all starting as guard.
  Column(int s, int n, int gap) : S(s), Gap(gap), bytes(16 + std::size_t(n) * (s + gap), kGuard) {}
  int Step() const { return S + Gap; }
  // No bounds check: i must be below the n given to the constructor. Sample 0 sits at byte 8, so a
  // step that is a multiple of 4 keeps 32-bit samples aligned relative to the start of the block.
  std::uint8_t* At(int i) { return bytes.data() + 8 + std::size_t(i) * Step(); }
  // Stores the low S bytes, least significant first, and drops the rest. Going through an unsigned
  // value makes the shift well defined for negatives: -2 in three bytes is FE FF FF.
  void Put(int i, std::int64_t v) {
    for (int k = 0; k < S; ++k)
      At(i)[k] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * k));
  }
  // Single bytes come back unsigned, 0 to 255, because the 8-bit forms store their zero at 127;
  // callers do the centring. Wider samples come back sign-extended.
  std::int64_t Get(int i) {
    std::uint64_t u = 0;
    for (int k = 0; k < S; ++k)
      u |= std::uint64_t{At(i)[k]} << (8 * k);
    if (S == 1)
      return static_cast<std::int64_t>(u);
    // Moves the sample's sign bit to bit 63 and back down. For three bytes the shift is 40, so 00
    // 00 80 reads as -8388608 and FF FF 7F as 8388607.
    const int shift = 64 - 8 * S;
    return static_cast<std::int64_t>(u << shift) >> shift;
  }
  // True when every byte outside the samples still holds the guard.
  bool GuardsIntact() const {
    // The sample count is not stored but recovered from the size, which works because the
    // constructor allocates exactly 16 + n * Step() bytes.
    const std::size_t n = (bytes.size() - 16) / Step();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      // Past the leading 8 bytes, the offset within one step tells a sample from its gap. The
      // upper bound makes the trailing 8 bytes count as guard. Changes inside samples are never
      // reported here.
      const bool inSample = i >= 8 && i < 8 + n * Step() && (i - 8) % Step() < std::size_t(S);
      if (!inSample && bytes[i] != kGuard)
        return false;
    }
    return true;
  }
};

// One sample wide and n rows high, so every sample is its own row and the function under test must
// advance by the byte step it was given.
IppiSize Col(int n) { return {1, n}; }

// ------------------------------------------------------- 8-bit, zero at 127
struct Op8Case {
  // The source pointer and step come first, then the destination, which is also the left operand:
  // the result is destination op source. These tests pass 0 as the trailing int throughout.
  const char* name;
  void (*fn)(const Ipp8u*, int, Ipp8u*, int, IppiSize, int) noexcept;
  std::int64_t (*ref)(std::int64_t d, std::int64_t s);  // centred values
};

// For 8-bit samples a zero divisor gives 0 whatever the dividend, unlike QuotRef below, which
// saturates. Other quotients truncate toward zero, so -7 / 2 is -3.
std::int64_t Div8Ref(std::int64_t d, std::int64_t s) { return s == 0 ? 0 : d / s; }

// Stored bytes 0 to 255 stand for -127 to 128, so the range is not symmetric and the upper limit
// is 128, not 127.
TEST(AudioPrimitives8s, EveryPairMatchesTheCentredSaturatedReference) {
  const Op8Case cases[] = {
      {"add", X::ippiAdd_8s_C1IRSfs, [](std::int64_t d, std::int64_t s) { return d + s; }},
      {"sub", X::ippiSub_8s_C1IRSfs, [](std::int64_t d, std::int64_t s) { return d - s; }},
      {"mul", X::ippiMul_8s_C1IRSfs, [](std::int64_t d, std::int64_t s) { return d * s; }},
      {"div", X::ippiDiv_8s_C1IRSfs, Div8Ref},
  };
  for (const Op8Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One column per destination value d, the 256 sources down the rows.
    for (int d = 0; d < 256; ++d) {
      // The gaps differ, giving steps of 3 and 4 bytes, so a function that mixed up the two steps
      // would land on the wrong bytes.
      Column src(1, 256, 2), dst(1, 256, 3);
      for (int s = 0; s < 256; ++s) {
        src.Put(s, s);
        dst.Put(s, d);
      }
      c.fn(src.At(0), src.Step(), dst.At(0), dst.Step(), Col(256), 0);
      for (int s = 0; s < 256; ++s) {
        // The reference works on centred values and shifts back after clamping. Adding d=200 and
        // s=200 gives 73 + 73 = 146, limited to 128, stored as 255; multiplying d=0 by s=255 gives
        // -127 * 128, limited to -127, stored as 0.
        const std::int64_t want = Clamp(c.ref(d - 127, s - 127), -127, 128) + 127;
        ASSERT_EQ(dst.Get(s), want) << "d=" << d << " s=" << s;
      }
      // This also covers the bytes between rows, so a kernel that wrote a whole vector and spilled
      // over the gaps would fail even with correct samples.
      ASSERT_TRUE(dst.GuardsIntact());
      ASSERT_TRUE(src.GuardsIntact());
    }
  }
}

TEST(AudioPrimitives8s, DocumentedValues) {
  Ipp8u a = 127, b = 127;
  X::ippiAdd_8s_C1IRSfs(&b, 1, &a, 1, Col(1), 0);
  EXPECT_EQ(a, 127);  // zero plus zero
  // Centred, the operands are -27 and 73; their sum 46 is stored as 46 + 127 = 173.
  a = 100, b = 200;
  X::ippiAdd_8s_C1IRSfs(&a, 1, &b, 1, Col(1), 0);
  EXPECT_EQ(b, 173);
}

// One operation in four shapes: a run or a strided column, in place or copying. In-place forms
// take the value first, copying forms take the source first. The value is a plain signed integer,
// not a byte centred on 127.
struct Value8Case {
  const char* name;
  void (*in)(Ipp32s, Ipp8u*, int, int) noexcept;
  void (*out)(const Ipp8u*, Ipp32s, Ipp8u*, int, int) noexcept;
  void (*img)(Ipp32s, Ipp8u*, int, IppiSize, int) noexcept;
  void (*imgOut)(const Ipp8u*, Ipp32s, Ipp8u*, int, IppiSize, int) noexcept;
  std::int64_t (*ref)(std::int64_t x, std::int64_t v);  // centred sample, value
};

TEST(AudioPrimitives8s, ValueFormsAgreeInEveryShapeForEverySampleAndValue) {
  const Value8Case cases[] = {
      {"add", X::ippsAddC_8s_ISfs, X::ippsAddC_8s_Sfs, X::ippiAddC_8s_C1IRSfs, X::ippiAddC_8s_C1RSfs,
       [](std::int64_t x, std::int64_t v) { return x + v; }},
      {"sub", X::ippsSubC_8s_ISfs, X::ippsSubC_8s_Sfs, X::ippiSubC_8s_C1IRSfs, X::ippiSubC_8s_C1RSfs,
       [](std::int64_t x, std::int64_t v) { return x - v; }},
      {"mul", X::ippsMulC_8s_ISfs, X::ippsMulC_8s_Sfs, X::ippiMulC_8s_C1IRSfs, X::ippiMulC_8s_C1RSfs,
       [](std::int64_t x, std::int64_t v) { return x * v; }},
      {"div", X::ippsDivC_8s_ISfs, X::ippsDivC_8s_Sfs, X::ippiDivC_8s_C1IRSfs, X::ippiDivC_8s_C1RSfs, Div8Ref},
  };
  // Includes values no 8-bit sample can hold, so saturation must happen after the operation and
  // the value must not be cut to a byte first. Sample 128 (centred 1) times -300 is limited to
  // -127 and stored as 0. The 0 entry exercises the zero divisor.
  const std::int32_t values[] = {-300, -128, -2, -1, 0, 1, 2, 3, 127, 128, 255, 1000};
  std::vector<Ipp8u> all(256);
  for (int i = 0; i < 256; ++i)
    all[i] = static_cast<Ipp8u>(i);
  for (const Value8Case& c : cases)
    for (std::int32_t v : values) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(v));
      // The in-place form works on a copy, which keeps the full list intact as the source of the
      // copying form and for the next case.
      std::vector<Ipp8u> a = all, b(256), d(256);
      c.in(v, a.data(), 256, 0);
      c.out(all.data(), v, b.data(), 256, 0);
      Column col(1, 256, 1), colOut(1, 256, 1);
      for (int i = 0; i < 256; ++i)
        col.Put(i, i);
      // The copy has to be taken before the in-place image call overwrites col; otherwise the
      // copying form would start from results.
      Column src = col;
      c.img(v, col.At(0), col.Step(), Col(256), 0);
      c.imgOut(src.At(0), v, colOut.At(0), colOut.Step(), Col(256), 0);
      for (int x = 0; x < 256; ++x) {
        // Only the sample is centred, v is used as it is. For x=0 and v=1000, adding gives 873,
        // limited to 128 and stored as 255.
        const std::int64_t want = Clamp(c.ref(x - 127, v), -127, 128) + 127;
        ASSERT_EQ(a[x], want) << "x=" << x;
        ASSERT_EQ(b[x], want) << "x=" << x;
        ASSERT_EQ(col.Get(x), want) << "x=" << x;
        ASSERT_EQ(colOut.Get(x), want) << "x=" << x;
      }
      EXPECT_TRUE(col.GuardsIntact());
      EXPECT_TRUE(colOut.GuardsIntact());
    }
}

// ----------------------------------------------------- 24-bit and 32-bit
const std::int64_t k24[] = {-8388608, -8388607, -4194304, -65536, -257, -2, -1, 0, 1, 2, 3, 255, 256,
                            65535, 4194303, 8388606, 8388607};
// Holds both limits and their neighbours, so sums and products overflow 32 bits and INT32_MIN / -1
// occurs. The value-form test also uses this list as the operands for 24-bit samples.
const std::int64_t k32[] = {INT32_MIN, INT32_MIN + 1, -65536, -3, -1, 0, 1, 2, 7, 65536, INT32_MAX - 1, INT32_MAX};

// A nonzero dividend over zero saturates toward the dividend's sign, and 0 / 0 is 0. Other
// quotients are not limited here: INT32_MIN / -1 returns 2147483648 in 64 bits, and the caller's
// Clamp brings it to INT32_MAX.
std::int64_t QuotRef(std::int64_t a, std::int64_t b, std::int64_t lo, std::int64_t hi) {
  if (b == 0)
    return a == 0 ? 0 : (a > 0 ? hi : lo);
  return a / b;
}

// Visits all n * n ordered pairs, the first value in the outer loop. The wide test fills and
// checks its columns in two passes matched by a running index, so this order must be the same on
// every call.
template <class Fn>
void ForPairs(const std::int64_t* v, std::size_t n, Fn fn) {
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      fn(v[i], v[j]);
}

TEST(AudioPrimitivesWide, ElementWiseFormsSaturateAndFollowTheZeroDivisorRule) {
  struct Case {
    const char* name;
    int S;
    std::int64_t lo, hi;
    // Byte pointers for both widths let one table hold all eight functions; the 32-bit entries
    // cast back inside their lambdas.
    void (*fn)(const Ipp8u*, int, Ipp8u*, int, IppiSize, int);
    std::int64_t (*ref)(std::int64_t, std::int64_t, std::int64_t, std::int64_t);
  };
  // The unused limits give these lambdas the same signature as QuotRef, which needs them. Having
  // no captures, they convert to plain function pointers.
  const auto add = [](std::int64_t d, std::int64_t s, std::int64_t, std::int64_t) { return d + s; };
  const auto sub = [](std::int64_t d, std::int64_t s, std::int64_t, std::int64_t) { return d - s; };
  const auto mul = [](std::int64_t d, std::int64_t s, std::int64_t, std::int64_t) { return d * s; };
  const Case cases[] = {
      {"add24", 3, -8388608, 8388607, [](auto... a) { X::ippiAdd_24s_C1IRSfs(a...); }, add},
      {"sub24", 3, -8388608, 8388607, [](auto... a) { X::ippiSub_24s_C1IRSfs(a...); }, sub},
      {"mul24", 3, -8388608, 8388607, [](auto... a) { X::ippiMul_24s_C1IRSfs(a...); }, mul},
      {"div24", 3, -8388608, 8388607, [](auto... a) { X::ippiDiv_24s_C1IRSfs(a...); }, QuotRef},
      {"add32", 4, INT32_MIN, INT32_MAX,
       [](const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize r, int f) {
         X::ippiAdd_32s_C1IRSfs(reinterpret_cast<const Ipp32s*>(s), ss, reinterpret_cast<Ipp32s*>(d), ds, r, f);
       },
       add},
      {"sub32", 4, INT32_MIN, INT32_MAX,
       [](const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize r, int f) {
         X::ippiSub_32s_C1IRSfs(reinterpret_cast<const Ipp32s*>(s), ss, reinterpret_cast<Ipp32s*>(d), ds, r, f);
       },
       sub},
      {"mul32", 4, INT32_MIN, INT32_MAX,
       [](const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize r, int f) {
         X::ippiMul_32s_C1IRSfs(reinterpret_cast<const Ipp32s*>(s), ss, reinterpret_cast<Ipp32s*>(d), ds, r, f);
       },
       mul},
      {"div32", 4, INT32_MIN, INT32_MAX,
       [](const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize r, int f) {
         X::ippiDiv_32s_C1IRSfs(reinterpret_cast<const Ipp32s*>(s), ss, reinterpret_cast<Ipp32s*>(d), ds, r, f);
       },
       QuotRef},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t* v = c.S == 3 ? k24 : k32;
    const std::size_t n = c.S == 3 ? std::size(k24) : std::size(k32);
    // Gaps of 4 keep 32-bit samples aligned.
    Column src(c.S, int(n * n), 4 - c.S % 4 + 4), dst(c.S, int(n * n), 4 - c.S % 4);
    // Row index of the current pair. After the fill it equals n * n (289 rows for 24 bits, 144 for
    // 32) and is passed as the column height, then restarts for the check.
    int k = 0;
    ForPairs(v, n, [&](std::int64_t d, std::int64_t s) {
      src.Put(k, s);
      dst.Put(k++, d);
    });
    // Source and destination steps are 8 and 4 bytes for 24-bit samples, 12 and 8 for 32-bit ones,
    // so they cannot be swapped unnoticed.
    c.fn(src.At(0), src.Step(), dst.At(0), dst.Step(), Col(k), 0);
    k = 0;
    ForPairs(v, n, [&](std::int64_t d, std::int64_t s) {
      // EXPECT_EQ evaluates its arguments once, so k moves one row per pair. In the 24-bit
      // division, 3 over 0 expects 8388607, and -8388608 over -1 gives 8388608, limited to
      // 8388607.
      EXPECT_EQ(dst.Get(k++), Clamp(c.ref(d, s, c.lo, c.hi), c.lo, c.hi)) << d << " op " << s;
    });
    EXPECT_TRUE(dst.GuardsIntact());
  }
}

TEST(AudioPrimitivesWide, ValueFormsOfEveryShapeAgree) {
  struct Case {
    const char* name;
    std::int64_t (*ref)(std::int64_t, std::int64_t, std::int64_t, std::int64_t);
    // The four 24-bit fields are run and column forms, in place and copying; the two 32-bit ones
    // are column forms only. A new operation needs an entry for all six, since the loop calls each
    // without a check.
    void (*v24i)(Ipp32s, Ipp8u*, int, int) noexcept;
    void (*v24o)(const Ipp8u*, Ipp32s, Ipp8u*, int, int) noexcept;
    void (*i24i)(Ipp32s, Ipp8u*, int, IppiSize, int) noexcept;
    void (*i24o)(const Ipp8u*, Ipp32s, Ipp8u*, int, IppiSize, int) noexcept;
    void (*i32i)(Ipp32s, Ipp32s*, int, IppiSize, int) noexcept;
    void (*i32o)(const Ipp32s*, Ipp32s, Ipp32s*, int, IppiSize, int) noexcept;
  };
  const Case cases[] = {
      {"add", [](std::int64_t x, std::int64_t v, std::int64_t, std::int64_t) { return x + v; }, X::ippsAddC_24s_ISfs,
       X::ippsAddC_24s_Sfs, X::ippiAddC_24s_C1IRSfs, X::ippiAddC_24s_C1RSfs, X::ippiAddC_32s_C1IRSfs,
       X::ippiAddC_32s_C1RSfs},
      {"sub", [](std::int64_t x, std::int64_t v, std::int64_t, std::int64_t) { return x - v; }, X::ippsSubC_24s_ISfs,
       X::ippsSubC_24s_Sfs, X::ippiSubC_24s_C1IRSfs, X::ippiSubC_24s_C1RSfs, X::ippiSubC_32s_C1IRSfs,
       X::ippiSubC_32s_C1RSfs},
      {"mul", [](std::int64_t x, std::int64_t v, std::int64_t, std::int64_t) { return x * v; }, X::ippsMulC_24s_ISfs,
       X::ippsMulC_24s_Sfs, X::ippiMulC_24s_C1IRSfs, X::ippiMulC_24s_C1RSfs, X::ippiMulC_32s_C1IRSfs,
       X::ippiMulC_32s_C1RSfs},
      {"div", QuotRef, X::ippsDivC_24s_ISfs, X::ippsDivC_24s_Sfs, X::ippiDivC_24s_C1IRSfs, X::ippiDivC_24s_C1RSfs,
       X::ippiDivC_32s_C1IRSfs, X::ippiDivC_32s_C1RSfs},
  };
  for (const Case& c : cases)
    for (std::int64_t value : k32) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(value));
      // The full 32-bit value is passed even to the 24-bit forms. Cutting it to 24 bits first
      // would turn INT32_MAX into -1 and give a wrong sum where the result should saturate to
      // 8388607.
      const auto v = static_cast<Ipp32s>(value);
      const int n24 = int(std::size(k24)), n32 = int(std::size(k32));
      std::vector<Ipp8u> a(3 * n24), b(3 * n24);
      Column colIn(3, n24, 2), colSrc(3, n24, 2), colOut(3, n24, 2);
      for (int i = 0; i < n24; ++i) {
        // The runs are packed, three bytes per sample with no gap, so sample i starts at byte 3 *
        // i.
        X::Convert32BitTo24Bit(static_cast<Ipp32s>(k24[i]), &a[3 * i]);
        colIn.Put(i, k24[i]);
        colSrc.Put(i, k24[i]);
      }
      // Taken before the in-place call below changes a, so both run forms start from the same
      // samples.
      const std::vector<Ipp8u> src = a;
      c.v24i(v, a.data(), n24, 0);
      c.v24o(src.data(), v, b.data(), n24, 0);
      c.i24i(v, colIn.At(0), colIn.Step(), Col(n24), 0);
      c.i24o(colSrc.At(0), v, colOut.At(0), colOut.Step(), Col(n24), 0);
      for (int i = 0; i < n24; ++i) {
        // The limits are those of the sample, not of the value: a positive 24-bit sample over zero
        // expects 8388607, not INT32_MAX.
        const std::int64_t want = Clamp(c.ref(k24[i], value, -8388608, 8388607), -8388608, 8388607);
        ASSERT_EQ(X::Convert24BitTo32Bit(&a[3 * i]), want) << k24[i];
        ASSERT_EQ(X::Convert24BitTo32Bit(&b[3 * i]), want) << k24[i];
        ASSERT_EQ(colIn.Get(i), want) << k24[i];
        ASSERT_EQ(colOut.Get(i), want) << k24[i];
      }
      EXPECT_TRUE(colIn.GuardsIntact());
      EXPECT_TRUE(colOut.GuardsIntact());
      std::vector<Ipp32s> x(k32, k32 + n32), y(n32);
      // The copying form must run first, because the in-place call after it overwrites x, its
      // source. A step of 4 bytes treats the packed integers as a column.
      c.i32o(x.data(), v, y.data(), 4, Col(n32), 0);
      c.i32i(v, x.data(), 4, Col(n32), 0);
      for (int i = 0; i < n32; ++i) {
        const std::int64_t want = Clamp(c.ref(k32[i], value, INT32_MIN, INT32_MAX), INT32_MIN, INT32_MAX);
        ASSERT_EQ(x[i], want) << k32[i];
        ASSERT_EQ(y[i], want) << k32[i];
      }
    }
}

// With divisor 0 each sample goes to the limit of its own sign and 0 stays 0. INT32_MIN / -1 is
// 2147483648, which does not fit in 32 bits, so an ordinary 32-bit division would overflow; the
// form must return INT32_MAX.
TEST(AudioPrimitivesWide, DivisionOfThe32BitVectorFormByZeroAndMinusOne) {
  const Ipp32s src[] = {0, 5, -5, INT32_MIN};
  Ipp32s out[4] = {1, 1, 1, 1};
  X::ippsDivC_32s_Sfs(src, 0, out, 4, 0);
  EXPECT_EQ(std::vector<Ipp32s>(out, out + 4), (std::vector<Ipp32s>{0, INT32_MAX, INT32_MIN, INT32_MIN}));
  Ipp32s inPlace[] = {INT32_MIN, 7};
  X::ippsDivC_32s_ISfs(-1, inPlace, 2, 0);
  EXPECT_EQ(inPlace[0], INT32_MAX);
  EXPECT_EQ(inPlace[1], -7);
}

// ------------------------------------------------------ 24-bit samples
TEST(AudioPrimitives24, WritingAndReadingSamples) {
  // Writing does not saturate. 8388608 is stored as 00 00 80 and reads back as -8388608. For
  // -8388609 merely dropping the high byte would leave FF FF 7F, but the expected bytes are FF FF
  // FF, which read back as -1.
  struct Case {
    std::int32_t value;
    std::uint8_t b0, b1, b2;
    std::int32_t back;
  } cases[] = {
      {-1, 0xFF, 0xFF, 0xFF, -1},
      {8388608, 0x00, 0x00, 0x80, -8388608},
      {-8388609, 0xFF, 0xFF, 0xFF, -1},
      {8388607, 0xFF, 0xFF, 0x7F, 8388607},
      {-8388608, 0x00, 0x00, 0x80, -8388608},
      {0x123456, 0x56, 0x34, 0x12, 0x123456},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // A guard on each side catches a conversion that stores four bytes instead of three.
    std::uint8_t b[5] = {kGuard, 0, 0, 0, kGuard};
    X::Convert32BitTo24Bit(c.value, b + 1);
    EXPECT_EQ(b[1], c.b0);
    EXPECT_EQ(b[2], c.b1);
    EXPECT_EQ(b[3], c.b2);
    EXPECT_EQ(b[0], kGuard);
    EXPECT_EQ(b[4], kGuard);
    EXPECT_EQ(X::Convert24BitTo32Bit(b + 1), c.back);
  }
}

TEST(AudioPrimitives24, FillsWriteExactlyTheirSamples) {
  // The lengths cover every remainder modulo 4, so a fill that works in groups of samples must
  // also get its tail right, down to a single sample.
  for (int len = 1; len <= 13; ++len) {
    SCOPED_TRACE(len);
    std::vector<std::uint8_t> b(3 * len + 16, kGuard);
    // The value's three bytes, 79 29 ED, all differ, so a pattern that slips by a byte between
    // samples is caught.
    X::ippsSet_24s(-1234567, b.data() + 8, len);
    for (int i = 0; i < len; ++i)
      EXPECT_EQ(X::Convert24BitTo32Bit(b.data() + 8 + 3 * i), -1234567);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(b[i], kGuard);
      EXPECT_EQ(b[b.size() - 1 - i], kGuard);
    }
    X::ippsZero_24s(b.data() + 8, len);
    for (int i = 0; i < 3 * len; ++i)
      EXPECT_EQ(b[8 + i], 0);
    // Zeroing runs over the same buffer, so the nearest guard byte on each side is checked again;
    // a zero written there would replace 0xA5.
    EXPECT_EQ(b[7], kGuard);
    EXPECT_EQ(b[8 + 3 * len], kGuard);
  }
  Column col(3, 5, 3);
  // Steps of 6 bytes here and 4 in the copy make the strided forms honour two different steps.
  X::ippiSet_24s_C1R(77, col.At(0), col.Step(), Col(5));
  Column copy(3, 5, 1);
  X::ippiCopy_24s_C1R(col.At(0), col.Step(), copy.At(0), copy.Step(), Col(5));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(col.Get(i), 77);
    EXPECT_EQ(copy.Get(i), 77);
  }
  EXPECT_TRUE(col.GuardsIntact());
  EXPECT_TRUE(copy.GuardsIntact());
}

// -------------------------------------------------------- width scaling
TEST(AudioPrimitivesScale, EveryCheckedSourceMatchesTheFormula) {
  // The expected result is source * mul / div, truncated toward zero and then limited to dLo..dHi.
  // Multiplying first keeps the precision, and the largest product, about 2^46, fits in 64 bits.
  struct Case {
    const char* name;
    int sS, dS;
    std::int64_t sLo, sHi;  // source range (8-bit: 0..255 read as v - 127)
    std::int64_t mul, div, dLo, dHi;
    void (*fn)(const Ipp8u*, int, Ipp8u*, int, IppiSize);
  };
  // Returns its argument unchanged, so the captureless lambdas passed through it still convert to
  // the function pointer in Case.
  auto w = [](auto f) { return f; };
  const Case cases[] = {
      {"8u24s", 1, 3, 0, 255, 8388607, 127, -8388608, 8388607,
       w([](const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize r) { X::ippiScale_8u24s_C1R(s, ss, d, ds, r); })},
      {"16s24s", 2, 3, -32768, 32767, 8388607, 32767, -8388608, 8388607,
       w([](const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize r) {
         X::ippiScale_16s24s_C1R(reinterpret_cast<const Ipp16s*>(s), ss, d, ds, r);
       })},
      {"16s32s", 2, 4, -32768, 32767, 2147483647, 32767, INT32_MIN, INT32_MAX,
       w([](const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize r) {
         X::ippiScale_16s32s_C1R(reinterpret_cast<const Ipp16s*>(s), ss, reinterpret_cast<Ipp32s*>(d), ds, r);
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = int(c.sHi - c.sLo + 1);
    // A 32-bit destination gets a gap of 4, which keeps its samples aligned at a step of 8; the
    // 24-bit ones use a step of 4.
    Column src(c.sS, n, 2), dst(c.dS, n, c.dS == 4 ? 4 : 1);
    for (int i = 0; i < n; ++i)
      src.Put(i, c.sLo + i);
    c.fn(src.At(0), src.Step(), dst.At(0), dst.Step(), Col(n));
    for (int i = 0; i < n; ++i) {
      std::int64_t v = c.sLo + i;
      if (c.sS == 1)
        v -= 127;
      // The full negative 16-bit value overshoots: -32768 * 8388607 / 32767 is -8388863, limited
      // to -8388608. Likewise byte 255, centred 128, exceeds full scale and is limited to 8388607.
      ASSERT_EQ(dst.Get(i), Clamp(v * c.mul / c.div, c.dLo, c.dHi)) << c.sLo + i;
    }
    EXPECT_TRUE(dst.GuardsIntact());
  }
}

TEST(AudioPrimitivesScale, NarrowingAndWideningEdges) {
  // Narrowing maps the lowest input to the symmetric minimum, -32767 or -8388607, while 24 to 32
  // bits reaches INT32_MIN. In 8 bits, full scale is 127 either side of 127, hence 254 and 0.
  struct Case {
    const char* name;
    std::int64_t in, out;
  } cases[] = {
      {"16s24s 32767", 32767, 8388607}, {"16s24s 0", 0, 0}, {"24s16s 8388607", 8388607, 32767},
      {"24s16s -8388608", -8388608, -32767}, {"24s8u max", 8388607, 254}, {"24s8u min", -8388608, 0},
      {"24s32s max", 8388607, 2147483647}, {"24s32s min", -8388608, INT32_MIN},
      {"32s24s min", INT32_MIN, -8388607}, {"32s16s max", INT32_MAX, 32767}, {"8u24s 255", 255, 8388607},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint8_t in[4] = {}, out[4] = {};
    // The name is not just a label: its prefix selects the function called below. An unknown
    // prefix falls through to the 8u24s branch, so a case for another conversion needs its own
    // branch.
    const std::string n = c.name;
    std::int64_t got = 0;
    if (n.rfind("16s24s", 0) == 0) {
      Ipp16s s = static_cast<Ipp16s>(c.in);
      X::ippiScale_16s24s_C1R(&s, 2, out, 3, Col(1));
      got = X::Convert24BitTo32Bit(out);
    } else if (n.rfind("24s16s", 0) == 0) {
      X::Convert32BitTo24Bit(static_cast<Ipp32s>(c.in), in);
      Ipp16s d;
      X::ippiScale_24s16s_C1R(in, 3, &d, 2, Col(1), 1);
      got = d;
    } else if (n.rfind("24s8u", 0) == 0) {
      X::Convert32BitTo24Bit(static_cast<Ipp32s>(c.in), in);
      X::ippiScale_24s8u_C1R(in, 3, out, 1, Col(1), 1);
      got = out[0];
    } else if (n.rfind("24s32s", 0) == 0) {
      X::Convert32BitTo24Bit(static_cast<Ipp32s>(c.in), in);
      Ipp32s d;
      X::ippiScale_24s32s_C1R(in, 3, &d, 4, Col(1));
      got = d;
    } else if (n.rfind("32s24s", 0) == 0) {
      Ipp32s s = static_cast<Ipp32s>(c.in);
      X::ippiScale_32s24s_C1R(&s, 4, out, 3, Col(1), 1);
      got = X::Convert24BitTo32Bit(out);
    } else if (n.rfind("32s16s", 0) == 0) {
      Ipp32s s = static_cast<Ipp32s>(c.in);
      Ipp16s d;
      X::ippiScale_32s16s_C1R(&s, 4, &d, 2, Col(1), 1);
      got = d;
    } else {
      Ipp8u s = static_cast<Ipp8u>(c.in);
      X::ippiScale_8u24s_C1R(&s, 1, out, 3, Col(1));
      got = X::Convert24BitTo32Bit(out);
    }
    EXPECT_EQ(got, c.out);
  }
}

// ---------------------------------------------------- real-factor gains
TEST(AudioPrimitivesGain, RoundsHalfToEvenAndSaturates) {
  // Halves go to the even neighbour: 1.5 and 2.5 both become 2, and 4.5 becomes 4. Negating -32768
  // gives 32768, which is limited to 32767.
  struct Case {
    double factor;
    std::int16_t in, out;
  } cases[] = {{0.5, 3, 2}, {0.5, 5, 2}, {0.5, -3, -2}, {2.0, 20000, 32767}, {2.0, -20000, -32768},
               {-1.0, -32768, 32767}, {1.5, 3, 4}, {0.0, 123, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.factor) + " x " + std::to_string(c.in));
    Ipp16s a = c.in, b = 0;
    X::MultiplyByReal16sI(c.factor, &a, 2, Col(1));
    X::MultiplyByReal16s(c.factor, &c.in, &b, 2, Col(1));
    EXPECT_EQ(a, c.out);
    EXPECT_EQ(b, c.out);
  }
  // 8-bit samples scale around 127; 24 and 32 bits saturate to their ranges.
  Ipp8u s8[] = {127, 0, 255, 137};
  // Centred, the samples are 0, -127, 128 and 10. Doubling saturates the middle two at their
  // limits, and 10 becomes 20, stored as 147.
  X::MultiplyByReal8uI(2.0, s8, 1, Col(4));
  EXPECT_EQ(std::vector<int>(s8, s8 + 4), (std::vector<int>{127, 0, 255, 147}));
  std::uint8_t s24[3];
  X::Convert32BitTo24Bit(5000000, s24);
  X::MultiplyByReal24sI(2.0, s24, 3, Col(1));
  EXPECT_EQ(X::Convert24BitTo32Bit(s24), 8388607);
  Ipp32s s32[] = {INT32_MIN, 1};
  X::MultiplyByReal32sI(3.0, s32, 4, Col(2));
  EXPECT_EQ(s32[0], INT32_MIN);
  EXPECT_EQ(s32[1], 3);
  // The copying form with exactly 1.0 copies.
  Ipp16s src[] = {1, -2, 3}, dst[] = {9, 9, 9};
  X::MultiplyByReal16s(1.0, src, dst, 2, Col(3));
  EXPECT_EQ(std::vector<int>(dst, dst + 3), (std::vector<int>{1, -2, 3}));
}

// Every 16-bit sample as a column (strided) and as consecutive samples (the
// vector kernels, at every level, from an odd start over an odd count, in and
// out of place), including gains whose products leave the range or are not
// numbers.
TEST(AudioPrimitivesGain, EverySixteenBitSampleAgainstAWideReference) {
  const double inf = std::numeric_limits<double>::infinity();
  // The last three gains produce products far out of range, infinite or not a number, which a
  // plain conversion to integer could not handle.
  for (double g : {0.5, 1.5, -0.75, 3.0, 1.0 / 3, -1.0, 1e300, -inf, std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(g);
    auto want = [g](int v) -> std::int64_t {
      // The product of a double and a 16-bit value is exact in extended precision.
      const long double p = static_cast<long double>(g) * v;
      // True only for a product that is not a number: every sample with the NaN gain, and sample 0
      // with the infinite one. The expected result is then 0.
      if (p != p)
        return 0;
      // Clamping comes before the conversion because an infinite product has no 64-bit integer
      // value. Rounding follows the current mode, half to even by default: -0.75 times 2 is -1.5
      // and becomes -2.
      return static_cast<std::int64_t>(std::nearbyintl(std::clamp<long double>(p, -32768, 32767)));
    };
    Column col(2, 65536, 2), out(2, 65536, 2);  // one step for both pointers
    for (int i = 0; i < 65536; ++i)
      col.Put(i, i - 32768);
    X::MultiplyByReal16s(g, reinterpret_cast<const Ipp16s*>(col.At(0)), reinterpret_cast<Ipp16s*>(out.At(0)),
                         col.Step(), Col(65536));
    for (int i = 0; i < 65536; ++i)
      ASSERT_EQ(out.Get(i), want(i - 32768)) << i - 32768;
    EXPECT_TRUE(out.GuardsIntact());
    audiotest::ForEachKernelLevel([&] {
      for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "copying");
        // Samples 1 .. 65537: every value, then one more; 0 and 65538 stay.
        constexpr int kRun = 65537;
        // The cast wraps at both ends. Indices 1 to 65536 give -32768 to 32767 and 65537 gives
        // -32768 again; the outer neighbours 0 and 65538 hold 32767 and -32767.
        auto value = [](int i) { return static_cast<std::int16_t>(i - 32769); };
        // A gap of 0 makes the samples consecutive. Starting at sample 1 puts the first operand 10
        // bytes into the block, off any 4-byte boundary relative to its start.
        Column run(2, kRun + 2, 0), res(2, kRun + 2, 0);
        for (int i = 0; i < kRun + 2; ++i)
          run.Put(i, value(i));
        if (inPlace)
          X::MultiplyByReal16sI(g, reinterpret_cast<Ipp16s*>(run.At(1)), 2, Col(kRun));
        else
          X::MultiplyByReal16s(g, reinterpret_cast<const Ipp16s*>(run.At(1)), reinterpret_cast<Ipp16s*>(res.At(1)), 2,
                               Col(kRun));
        Column& got = inPlace ? run : res;
        for (int i = 1; i <= kRun; ++i)
          ASSERT_EQ(got.Get(i), want(value(i))) << value(i);
        // A sample never written still holds two guard bytes, 0xA5A5, which reads as -23131 in 16
        // bits.
        const std::int64_t untouched = static_cast<std::int16_t>(kGuard * 257);
        // GuardsIntact treats these two neighbours as samples and skips them, so they are checked
        // separately. In place they must keep their own values; in the copying form they must
        // still hold the fill.
        EXPECT_EQ(got.Get(0), inPlace ? value(0) : untouched);
        EXPECT_EQ(got.Get(kRun + 1), inPlace ? value(kRun + 1) : untouched);
        EXPECT_TRUE(got.GuardsIntact());
      }
    });
  }
}

TEST(AudioPrimitivesConvert, FloatsRoundHalfToEvenAndSaturate) {
  // Covers ties on both sides of an even number, overflow in both directions and NaN, which is
  // expected to become 0.
  const float in[] = {2.5f, 3.5f, -2.5f, 1e10f, -1e10f, std::numeric_limits<float>::quiet_NaN()};
  Ipp32s out32[6];
  X::ippiConvert_32f32s_C1R(in, 4, out32, 4, Col(6), 0);
  EXPECT_EQ(std::vector<Ipp32s>(out32, out32 + 6), (std::vector<Ipp32s>{2, 4, -2, INT32_MAX, INT32_MIN, 0}));
  std::uint8_t out24[18];
  X::ippiConvert_32f24s_C1R(in, 4, out24, 3, Col(6), 0);
  const std::int32_t want24[] = {2, 4, -2, 8388607, -8388608, 0};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(X::Convert24BitTo32Bit(out24 + 3 * i), want24[i]);
  float back[6];
  X::ippiConvert_24s32f_C1R(out24, 3, back, 4, Col(6));
  // Both expected floats are exact: 8388607 fits in a float's 24-bit significand, and -2147483648
  // is a power of two.
  EXPECT_EQ(back[3], 8388607.0f);
  X::ippiConvert_32s32f_C1R(out32, 4, back, 4, Col(6));
  EXPECT_EQ(back[4], -2147483648.0f);
}

// ----------------------------------------------------- pixel converters
TEST(AudioPrimitivesPixels, ComponentsMoveToTheTopOfTheirBytes) {
  // White, each component alone, black, and the top bit of each component. The bits below a
  // component stay zero, so full red and blue become 248 and full green 252, in the byte order
  // blue, green, red.
  const Ipp16u px565[] = {0xFFFF, 0xF800, 0x07E0, 0x001F, 0x0000, 0x8410};
  Ipp8u bgr[18];
  EXPECT_EQ(X::ippiRGB565ToRGB_8u_C3R(px565, 12, bgr, 18, {6, 1}), 0);
  const Ipp8u want[] = {248, 252, 248, 0, 0, 248, 0, 252, 0, 248, 0, 0, 0, 0, 0, 128, 128, 128};
  EXPECT_EQ(std::vector<Ipp8u>(bgr, bgr + 18), std::vector<Ipp8u>(want, want + 18));
  Ipp16u back[6];
  X::ippiRGB_8u_C3RToRGB565(bgr, 18, back, 12, {6, 1});
  // The round trip is exact because the widening kept each component's bits at the top of its
  // byte, where narrowing takes them from.
  EXPECT_EQ(std::vector<Ipp16u>(back, back + 6), std::vector<Ipp16u>(px565, px565 + 6));
  Ipp16u px555[6];
  X::ippiRGB565ToRGB555(px565, 12, px555, 12, {6, 1});
  EXPECT_EQ(px555[0], 0x7FFF);
  EXPECT_EQ(px555[2], 0x03E0);
  Ipp16u again[6];
  X::ippiRGB555ToRGB565(px555, 12, again, 12, {6, 1});
  EXPECT_EQ(again[0], 0xFFDF);  // green's lowest bit is lost on the way
  Ipp8u bgra[8];
  X::ippiRGB555ToRGBA_8u_AC4R(px555, 12, bgra, 8, {2, 1});
  // A set pixel gets alpha 127 from the 555 form but 255 from the 565 form below. That second call
  // refills bgra, and the conversions back to 16 bits start from its output.
  EXPECT_EQ(bgra[3], 127);
  X::ippiRGB565ToRGBA_8u_AC4R(px565, 12, bgra, 8, {2, 1});
  EXPECT_EQ(bgra[3], 255);
  EXPECT_EQ(bgra[6], 248);
  Ipp16u fromA[2];
  X::ippiRGBA_8u_AC4RToRGB565(bgra, 8, fromA, 4, {2, 1});
  EXPECT_EQ(fromA[0], 0xFFFF);
  X::ippiRGBA_8u_AC4RToRGB555(bgra, 8, fromA, 4, {2, 1});
  // Red lands in bits 10 to 14, and the top bit stays clear although the source alpha is 255.
  EXPECT_EQ(fromA[1], 0x7C00);
  // Rows with a step larger than the row: the padding is not touched.
  Ipp8u rows[2 * 8];
  std::memset(rows, kGuard, sizeof rows);
  // Two pixels fill 6 of each row's 8 bytes, leaving bytes 6, 7, 14 and 15 as padding.
  X::ippiRGB555ToRGB_8u_C3R(px555, 4, rows, 8, {2, 2});
  EXPECT_EQ(rows[6], kGuard);
  EXPECT_EQ(rows[7], kGuard);
  EXPECT_EQ(rows[15], kGuard);
}

// ------------------------------------------------------ plain exports
TEST(AudioPrimitivesExports, ScaleTo16BitsAndHeapBlocks) {
  // Runs the unit's start-up before the first call through FVBasicDispatcher below.
  rtl::InitializeUnit(TRBasicDispatcherUnit);
  // A 4 by 2 region inside rows of 6 values writes exactly 8 values.
  const Ipp8u src[] = {0, 1, 255, 128, 9, 9, 7, 0, 2, 3, 9, 9};
  Ipp16u dst[12];
  for (Ipp16u& d : dst)
    d = 0xBEEF;
  // Steps are in bytes: 6 for the source and 12 for the 16-bit destination, both six values per
  // row.
  EXPECT_EQ(FVBasicDispatcher::ippiScale_8u16u_C1R(src, 6, dst, 12, {4, 2}), 0);
  // Scaling multiplies by 256, so 255 becomes 65280 rather than 65535, and 7 becomes 1792. The two
  // values after each row's region must keep the fill.
  const Ipp16u want[] = {0, 256, 65280, 32768, 0xBEEF, 0xBEEF, 1792, 0, 512, 768, 0xBEEF, 0xBEEF};
  EXPECT_EQ(std::vector<Ipp16u>(dst, dst + 12), std::vector<Ipp16u>(want, want + 12));
  // The codes are those of IPP: -8 for a null pointer and -6 for an empty size.
  EXPECT_EQ(FVBasicDispatcher::ippiScale_8u16u_C1R(nullptr, 6, dst, 12, {4, 2}), -8);
  EXPECT_EQ(FVBasicDispatcher::ippiScale_8u16u_C1R(src, 6, dst, 12, {0, 2}), -6);
  // The block must arrive zeroed, which is checked over its whole length, and a request for 0
  // bytes must return null. Each allocator's block goes back through its own free function.
  auto* z = static_cast<std::uint8_t*>(FVBasicDispatcher::_ippMalloc(64));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(z[i], 0);
  FVBasicDispatcher::_ippFree(z);
  EXPECT_EQ(FVBasicDispatcher::_ippMalloc(0), nullptr);
  void* m = QBMalloc::_malloc(100);
  ASSERT_NE(m, nullptr);
  // Nothing is assumed about the initial contents of this block; writing all 100 bytes only shows
  // that it is usable.
  std::memset(m, 1, 100);
  QBMalloc::_free(m);
}

}  // namespace
