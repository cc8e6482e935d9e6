/*
 * Element-wise arithmetic, fill, copy and sample-format conversion on 1-D vectors and on images
 * whose rows lie a byte step apart. The public functions are thin: they check arguments, settle
 * what is constant for the call, such as a division factor, and hand rows to templates in the
 * unnamed namespace. Those templates run a vector loop where one applies and finish with a scalar
 * loop, so the two must agree bit for bit on the same input. Integer results are scaled by 2 to
 * the power of minus the scale factor and saturated to the sample type. The only shared state is a
 * constant reciprocal table, used by 8-bit division by a constant.
 */
#include "signal/primitives/FVAudioRoutines.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "signal/primitives/TRPrimitiveCore.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if FV_WIDE_LOOPS
#include <immintrin.h>
#endif

namespace trbuiltin {

namespace {

// Rejecting sizes below 1 here means the row loops after it see at least one row and one element.
inline bool BadSize(IppiSize s) noexcept { return s.width < 1 || s.height < 1; }
// Steps are in bytes, not elements, so the pointer is moved as a byte pointer and cast back, with
// B keeping the constness of T.
template <class T>
inline T* Row(T* p, int step, int r) noexcept {
  using B = std::conditional_t<std::is_const_v<T>, const Ipp8u, Ipp8u>;
  // The step is widened before the multiplication; a step of 40000 times row 60000 is 2.4e9, which
  // would overflow an int.
  return reinterpret_cast<T*>(reinterpret_cast<B*>(p) + static_cast<std::ptrdiff_t>(step) * r);
}

// Scale rule for exact values that fit 32 bits (8u and 16s sums, differences
// and products): v * 2^-s rounded half to even, saturated to T.
template <class T>
inline T Sat32(int v) noexcept {
  constexpr int lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
  return static_cast<T>(v < lo ? lo : (v > hi ? hi : v));
}
// The bias is one less than half, and the low bit of the floored quotient adds the missing 1 only
// when that quotient is odd, so ties go to the even neighbour. With s = 2, v = 6 (1.5) gives (6 +
// 1 + 1) >> 2 = 2, while v = 10 (2.5) gives (10 + 1 + 0) >> 2 = 2. The largest 16-bit product,
// 2^30, plus the largest bias still fits an int.
template <class T>
inline T ScaleDown(int v, int s) noexcept {  // 1 <= s <= 30
  return Sat32<T>((v + ((1 << (s - 1)) - 1) + ((v >> s) & 1)) >> s);
}
// The shift is done in 64 bits because 2^30 shifted by 16 needs 47 bits; saturation to T follows
// on the wide value.
template <class T>
inline T ScaleUp(int v, int k) noexcept {  // 1 <= k <= 16, |v| <= 2^30
  const std::int64_t w = static_cast<std::int64_t>(v) << k;
  constexpr std::int64_t lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
  return static_cast<T>(w < lo ? lo : (w > hi ? hi : w));
}

// Compile-time tag carried by each operation functor, so that the vector helpers can choose
// intrinsics for the same operation the functor performs in the scalar tail.
enum class Kind { Add, Sub, Mul };

#if defined(__SSE2__)
// Eight 16-bit lanes of a op b with the scale rule for 0 <= sf <= 30: exact
// 32-bit values, rounded half to even by the integer formula, then packed with
// signed saturation.
template <Kind K>
inline __m128i Lanes16(__m128i a, __m128i b, int sf, __m128i bias, __m128i cnt) noexcept {
  // At scale factor 0 the saturating 16-bit instructions already give the exact sum or difference
  // clamped to the range, so no widening is needed. Multiplication has no such shortcut and goes
  // through the 32-bit path.
  if (sf == 0 && K == Kind::Add) return _mm_adds_epi16(a, b);
  if (sf == 0 && K == Kind::Sub) return _mm_subs_epi16(a, b);
  __m128i p0, p1;
  if constexpr (K == Kind::Mul) {
    // The low and high halves of each product, interleaved, form the full signed 32-bit product.
    // p0 holds lanes 0 to 3 and p1 lanes 4 to 7, the order the final pack expects.
    const __m128i lo = _mm_mullo_epi16(a, b), hi = _mm_mulhi_epi16(a, b);
    p0 = _mm_unpacklo_epi16(lo, hi);
    p1 = _mm_unpackhi_epi16(lo, hi);
  } else {
    // Pairing each lane with itself and shifting right by 16 arithmetically sign-extends it to 32
    // bits, so the sum or difference below cannot overflow.
    const __m128i a0 = _mm_srai_epi32(_mm_unpacklo_epi16(a, a), 16), a1 = _mm_srai_epi32(_mm_unpackhi_epi16(a, a), 16);
    const __m128i b0 = _mm_srai_epi32(_mm_unpacklo_epi16(b, b), 16), b1 = _mm_srai_epi32(_mm_unpackhi_epi16(b, b), 16);
    p0 = K == Kind::Add ? _mm_add_epi32(a0, b0) : _mm_sub_epi32(a0, b0);
    p1 = K == Kind::Add ? _mm_add_epi32(a1, b1) : _mm_sub_epi32(a1, b1);
  }
  if (sf > 0) {
    const __m128i one = _mm_set1_epi32(1);
    // Same formula as ScaleDown, four lanes at a time; bias is 2^(sf-1) - 1 and the masked term is
    // the low bit of the floored quotient. Change the two together, or elements in the tail of a
    // row will round differently from those before it.
    p0 = _mm_sra_epi32(_mm_add_epi32(_mm_add_epi32(p0, bias), _mm_and_si128(_mm_sra_epi32(p0, cnt), one)), cnt);
    p1 = _mm_sra_epi32(_mm_add_epi32(_mm_add_epi32(p1, bias), _mm_and_si128(_mm_sra_epi32(p1, cnt), one)), cnt);
  }
  return _mm_packs_epi32(p0, p1);
}
#endif

// d[i] = a[i] op (b ? b[i] : c) for 16-bit samples; returns how many leading
// elements it did (the rest, and scale factors outside 0..30, go to the scalar
// loops).
template <Kind K>
inline int Vector16(const Ipp16s* a, const Ipp16s* b, Ipp16s c, Ipp16s* d, int n, int sf) noexcept {
#if defined(__SSE2__)
  // Returning 0 leaves the whole row to the caller. ImageOp relies on this: its loops for scale
  // factors above 30 or below 0 start from element 0.
  if (sf < 0 || sf > 30) return 0;
  const __m128i bias = _mm_set1_epi32(sf > 0 ? (1 << (sf - 1)) - 1 : 0);
  const __m128i cnt = _mm_cvtsi32_si128(sf);
  const __m128i vc = _mm_set1_epi16(c);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    // Both operands are loaded before the store, so d may be the same pointer as a, which is how
    // the in-place routines call this.
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = b ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)) : vc;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), Lanes16<K>(va, vb, sf, bias, cnt));
  }
  return i;
#else
  return 0;
#endif
}
// Saturating 8-bit add and subtract at scale factor 0.
template <Kind K>
inline int Vector8(const Ipp8u* a, const Ipp8u* b, Ipp8u c, Ipp8u* d, int n, int sf) noexcept {
#if defined(__SSE2__)
  // Only unscaled add and subtract have a direct saturating byte instruction; other cases return 0
  // and run in the scalar loops.
  if (sf != 0 || K == Kind::Mul) return 0;
  const __m128i vc = _mm_set1_epi8(static_cast<char>(c));
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = b ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)) : vc;
    const __m128i r = K == Kind::Add ? _mm_adds_epu8(va, vb) : _mm_subs_epu8(va, vb);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), r);
  }
  return i;
#else
  return 0;
#endif
}
// Picks the helper by sample type. With b null the constant c is the second operand; otherwise c
// is ignored.
template <Kind K, class T>
inline int VectorRow(const T* a, const T* b, T c, T* d, int n, int sf) noexcept {
  if constexpr (std::is_same_v<T, Ipp16s>) return Vector16<K>(a, b, c, d, n, sf);
  else return Vector8<K>(a, b, c, d, n, sf);
}

// One row of an element operation with the scale factor decided once.
template <class T, class Op>
inline void RowOp(const T* __restrict a, const T* __restrict b, T* __restrict d, int n, int sf, Op op) noexcept {
  if (sf == 0) {
    for (int i = 0; i < n; ++i) d[i] = Sat32<T>(op(int(a[i]), int(b[i])));
  } else if (sf > 0) {
    if (sf > 30) {
      for (int i = 0; i < n; ++i) d[i] = 0;
    } else {
      for (int i = 0; i < n; ++i) d[i] = ScaleDown<T>(op(int(a[i]), int(b[i])), sf);
    }
  } else {
    const int k = sf < -16 ? 16 : -sf;
    for (int i = 0; i < n; ++i) d[i] = ScaleUp<T>(op(int(a[i]), int(b[i])), k);
  }
}
template <class T, class Op>
inline void RowOpC(const T* a, T c, T* d, int n, int sf, Op op) noexcept {
  // The vector part comes first and returns how many leading elements it finished; the pointers
  // and the count then move past them so the scalar loops handle just the remainder. With n = 21
  // at scale factor 0, 16-bit samples leave 5 elements and 8-bit additions also leave 5.
  const int done = VectorRow<Op::kind, T>(a, nullptr, c, d, n, sf);
  a += done;
  d += done;
  n -= done;
  if (sf == 0) {
    for (int i = 0; i < n; ++i) d[i] = Sat32<T>(op(int(a[i]), int(c)));
  } else if (sf > 0) {
    if (sf > 30) {
      // Sums, differences and products here never exceed 2^30 in magnitude, so dividing by 2^31 or
      // more gives at most one half, which rounds to the even value 0.
      for (int i = 0; i < n; ++i) d[i] = 0;
    } else {
      for (int i = 0; i < n; ++i) d[i] = ScaleDown<T>(op(int(a[i]), int(c)), sf);
    }
  } else {
    // A shift of 16 already pushes any nonzero value to at least 65536 in magnitude, past the
    // range of both sample types, so larger shifts would saturate to the same result and zero
    // stays zero.
    const int k = sf < -16 ? 16 : -sf;
    for (int i = 0; i < n; ++i) d[i] = ScaleUp<T>(op(int(a[i]), int(c)), k);
  }
}

struct AddOp {
  static constexpr Kind kind = Kind::Add;
  int operator()(int a, int b) const noexcept { return a + b; }
};
// For unsigned samples the difference stops at 0, matching the saturating byte subtract used in
// Vector8.
template <class T>
struct SubOp {
  static constexpr Kind kind = Kind::Sub;
  int operator()(int a, int b) const noexcept {
    if constexpr (std::is_unsigned_v<T>) return a > b ? a - b : 0;
    else return a - b;
  }
};
// Operands reach this as int, and the largest product, -32768 times -32768, is 2^30, which fits.
struct MulOp {
  static constexpr Kind kind = Kind::Mul;
  int operator()(int a, int b) const noexcept { return a * b; }
};

// pSrcDst := pSrcDst op pSrc over an image.
template <class T, class Op>
IppStatus ImageOp(const T* s, int ss, T* d, int ds, IppiSize roi, int sf, Op op) noexcept {
  if (!s || !d) return ippsts::NullPtrErr;
  if (BadSize(roi)) return ippsts::SizeErr;
  for (int r = 0; r < roi.height; ++r) {
    T* row = Row(d, ds, r);
    // The destination is both an operand and the result.
    if constexpr (true) {
      const T* src = Row(s, ss, r);
      // The destination row is the left operand, so subtraction yields destination minus source.
      // T{} only fills the unused constant slot, because src is not null.
      const int done = VectorRow<Op::kind, T>(row, src, T{}, row, roi.width, sf);
      if (sf == 0) {
        for (int i = done; i < roi.width; ++i) row[i] = Sat32<T>(op(int(row[i]), int(src[i])));
      } else if (sf > 0 && sf <= 30) {
        for (int i = done; i < roi.width; ++i) row[i] = ScaleDown<T>(op(int(row[i]), int(src[i])), sf);
      } else if (sf > 30) {
        for (int i = 0; i < roi.width; ++i) row[i] = 0;
      } else {
        const int k = sf < -16 ? 16 : -sf;
        for (int i = 0; i < roi.width; ++i) row[i] = ScaleUp<T>(op(int(row[i]), int(src[i])), k);
      }
    }
  }
  return ippsts::NoErr;
}

template <class T, class Op>
IppStatus VecC(const T* s, T c, T* d, int len, int sf, Op op) noexcept {
  FV_CHECK2(s, d, len);
  RowOpC(s, c, d, len, sf, op);
  return ippsts::NoErr;
}
// Applies RowOpC row by row. The in-place entry points pass the same pointer and step for source
// and destination, which works because element i of the result depends only on element i of the
// input.
template <class T, class Op>
IppStatus ImageC(const T* s, int ss, T c, T* d, int ds, IppiSize roi, int sf, Op op) noexcept {
  if (!s || !d) return ippsts::NullPtrErr;
  if (BadSize(roi)) return ippsts::SizeErr;
  for (int r = 0; r < roi.height; ++r) RowOpC(Row(s, ss, r), c, Row(d, ds, r), roi.width, sf, op);
  return ippsts::NoErr;
}

// Element-wise division of a row; returns 6 when a divisor was 0.
template <class T>
IppStatus DivRow(const T* s, T* d, int n, int sf) noexcept {
  constexpr int hi = std::numeric_limits<T>::max(), lo = std::numeric_limits<T>::min();
  IppStatus st = ippsts::NoErr;
  // Beyond 64 the outcome no longer changes: the smallest nonzero quotient, 1 / 32768, times 2^64
  // still saturates, and the largest one times 2^-64 still rounds to 0. Clamping also keeps the
  // exponent sensible for extreme scale factors.
  const int e = sf > 64 ? 64 : (sf < -64 ? -64 : sf);
  const long double f = std::ldexp(1.0L, -e);
  for (int i = 0; i < n; ++i) {
    // The destination holds the dividend and the source the divisor. For example, 100 divided by 5
    // with scale factor 1 is 100 * 0.5 / 5 = 10.
    const int a = d[i], b = s[i];
    if (b == 0) {
      // A zero divisor doesn't stop the row: 0 / 0 gives 0, and other dividends go to the limit of
      // their sign. The status is remembered and returned after the remaining elements are done.
      d[i] = static_cast<T>(a == 0 ? 0 : (a > 0 ? hi : lo));
      st = ippsts::DivByZero;
      continue;
    }
    const long double q = static_cast<long double>(a) * f / b;
    long double r = trcore::RoundHalfEvenExt(q);
    // The range limits come before the conversion to int, since converting a floating value that
    // int cannot hold is undefined.
    if (r > hi) r = hi;
    if (r < lo) r = lo;
    d[i] = static_cast<T>(static_cast<int>(r));
  }
  return st;
}
template <class T>
IppStatus ImageDiv(const T* s, int ss, T* d, int ds, IppiSize roi, int sf) noexcept {
  if (!s || !d) return ippsts::NullPtrErr;
  if (BadSize(roi)) return ippsts::SizeErr;
  if (ss < 1 || ds < 1) return ippsts::StepErr;
  IppStatus st = ippsts::NoErr;
  for (int r = 0; r < roi.height; ++r) {
    const IppStatus rs = DivRow(Row(s, ss, r), Row(d, ds, r), roi.width, sf);
    // Keeps the first status that is not NoErr while later rows are still divided, so a zero
    // divisor in row 0 is reported even if the last row was clean.
    if (st == ippsts::NoErr) st = rs;
  }
  return st;
}

// Reciprocals of 0 to 255 rounded to six decimals before the conversion to float: entry 3 is
// 2000003 / 6 = 333333, so 0.333333, and entry 6 is 0.166667. Entry 0 is a fixed small value; the
// constant-division functions return an error before they would read it. The constructor fills the
// table once, and it is const afterwards.
struct RecipTable {
  float v[256];
  RecipTable() noexcept {
    v[0] = 0.000001f;
    for (int i = 1; i < 256; ++i) {
      const long long micro = (2000000LL + i) / (2LL * i);  // 1e6 / i rounded, halves up
      v[i] = static_cast<float>(static_cast<double>(micro) / 1e6);
    }
  }
};
const RecipTable kRecip;

// 8-bit division by a constant through the reciprocal table (single precision).
void DivC8uRow(const Ipp8u* s, Ipp8u* d, int n, float c) noexcept {
  for (int i = 0; i < n; ++i) {
    const float q = c * static_cast<float>(s[i]);
    // Written as a negated comparison so that NaN also lands here; it can arise when an infinite
    // factor, from a strongly negative scale factor, meets a zero sample.
    if (!(q > 0)) {
      d[i] = 0;
      continue;
    }
    const float r = std::nearbyint(q);
    d[i] = r >= 255.0f ? 255 : static_cast<Ipp8u>(r);
  }
}
inline float DivC8uFactor(Ipp8u val, int sf) noexcept {
  // Exponents up to 300 stay inside the range of double. The narrowing to float may then reach 0
  // or infinity, which DivC8uRow turns into 0 or 255 as appropriate.
  const int e = sf > 300 ? 300 : (sf < -300 ? -300 : sf);
  return static_cast<float>(std::ldexp(static_cast<double>(kRecip.v[val]), -e));
}
// 16-bit division by a constant in extended precision.
void DivC16sRow(const Ipp16s* s, Ipp16s* d, int n, long double c) noexcept {
  for (int i = 0; i < n; ++i) {
    long double q = c * s[i];
    if (q != q) q = 0;
    // Both limits are whole numbers, so clamping before rounding gives the same result as clamping
    // after, and the conversion to int stays in range.
    if (q > 32767.0L) q = 32767.0L;
    if (q < -32768.0L) q = -32768.0L;
    d[i] = static_cast<Ipp16s>(static_cast<int>(trcore::RoundHalfEvenExt(q)));
  }
}
// Callers must have ruled out val = 0. Limiting the exponent to 200 keeps the factor finite, and
// scale factors that far out already saturate or round to 0.
inline long double DivC16sFactor(Ipp16s val, int sf) noexcept {
  const int e = sf > 200 ? 200 : (sf < -200 ? -200 : sf);
  return std::ldexp(1.0L, -e) / val;
}

template <class T>
IppStatus SetImage(T value, T* d, int ds, IppiSize roi) noexcept {
  if (!d) return ippsts::NullPtrErr;
  if (BadSize(roi)) return ippsts::SizeErr;
  if (ds < 1) return ippsts::StepErr;
  for (int r = 0; r < roi.height; ++r) {
    T* row = Row(d, ds, r);
    for (int i = 0; i < roi.width; ++i) row[i] = value;
  }
  return ippsts::NoErr;
}
template <class T>
IppStatus CopyImage(const T* s, int ss, T* d, int ds, IppiSize roi) noexcept {
  if (!s || !d) return ippsts::NullPtrErr;
  if (BadSize(roi)) return ippsts::SizeErr;
  // Only width elements per row are copied, so padding up to the step is left alone. As memcpy is
  // used, source and destination rows must not overlap.
  for (int r = 0; r < roi.height; ++r)
    std::memcpy(Row(d, ds, r), Row(s, ss, r), static_cast<std::size_t>(roi.width) * sizeof(T));
  return ippsts::NoErr;
}
// Maps every element of an image through f, with the step test.
template <class S, class D, class F>
IppStatus MapImage(const S* s, int ss, D* d, int ds, IppiSize roi, F f) noexcept {
  if (!s || !d) return ippsts::NullPtrErr;
  if (BadSize(roi)) return ippsts::SizeErr;
  if (ss < 1 || ds < 1) return ippsts::StepErr;
  const int w = roi.width;
  for (int r = 0; r < roi.height; ++r) {
    // Out-of-place routines: source and destination do not overlap.
    const S* __restrict a = Row(s, ss, r);
    D* __restrict b = Row(d, ds, r);
    for (int i = 0; i < w; ++i) b[i] = f(a[i]);
  }
  return ippsts::NoErr;
}
// trunc(x), less one when x was integral and odd (x already holds the + 0.5).
// Every caller's x lies in [0.5, 255.5]; the limits only guard the byte.
template <class F>
inline Ipp8u TruncHalfEvenByte(F x) noexcept {
  int t = static_cast<int>(x);
  t -= static_cast<int>(static_cast<F>(t) == x) & t & 1;
  t = t < 0 ? 0 : (t > 255 ? 255 : t);
  return static_cast<Ipp8u>(t);
}

using trcore::HasWideLanes;

// Fast 16-bit to 8-bit scaling: (c - (c >> 8)) >> 8 is floor(c * 255 / 65280)
// for c in [-32768, 32767], -128 .. 127; the byte is that less 128, mod 256.
// 16u samples first move to the signed range.
template <bool FromUnsigned>
inline Ipp8u Scale16To8(Ipp16s v) noexcept {
  // Going back through Ipp16u recovers the original unsigned value, since the 16u caller hands its
  // samples over as Ipp16s. Traced through the next line, c = 32767 gives 127 - 128 = -1, byte
  // 255; c = 0 gives byte 128; c = -32768 gives -128 - 128 = -256, byte 0.
  const int c = FromUnsigned ? static_cast<int>(static_cast<Ipp16u>(v)) - 32768 : static_cast<int>(v);
  return static_cast<Ipp8u>((((c - (c >> 8)) >> 8) - 128) & 0xFF);
}
template <bool FromUnsigned>
inline void Scale16To8Loop(const Ipp16s* __restrict s, Ipp8u* __restrict d, int n) noexcept {
  for (int i = 0; i < n; ++i) d[i] = Scale16To8<FromUnsigned>(s[i]);
}
// Same body as Scale16To8Loop under FV_TARGET_WIDE; call it only after HasWideLanes() has returned
// true.
template <bool FromUnsigned>
FV_TARGET_WIDE void Scale16To8LoopWide(const Ipp16s* __restrict s, Ipp8u* __restrict d, int n) noexcept {
  for (int i = 0; i < n; ++i) d[i] = Scale16To8<FromUnsigned>(s[i]);
}
// A whole row; returns the count done (all of it).
template <bool FromUnsigned>
inline int Scale16To8Row(const Ipp16s* s, Ipp8u* d, int n) noexcept {
  if (FV_WIDE_LOOPS && HasWideLanes())
    Scale16To8LoopWide<FromUnsigned>(s, d, n);
  else
    Scale16To8Loop<FromUnsigned>(s, d, n);
  return n;
}
// Handles whole groups of 16 bytes and returns that count; the caller's per-element function must
// finish the rest with v * 257 - 32768. For v = 1 the doubled byte 0x0101 with its top bit flipped
// is 0x8101, which is -32511, the same as 257 - 32768.
inline int Scale8To16Row(const Ipp8u* s, Ipp16s* d, int n) noexcept {
#if defined(__SSE2__)
  const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    // v * 257 - 32768 is the byte repeated in both halves with the top bit flipped.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_xor_si128(_mm_unpacklo_epi8(v, v), flip));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 8), _mm_xor_si128(_mm_unpackhi_epi8(v, v), flip));
  }
  return i;
#else
  return 0;
#endif
}
// A whole row through f in 256-bit lanes where the processor has them;
// returns the count done (all of it, or none).
template <class S, class D, class F>
FV_TARGET_WIDE void MapRowWideLoop(const S* __restrict a, D* __restrict b, int n, F f) noexcept {
  for (int i = 0; i < n; ++i) b[i] = f(a[i]);
}
template <class S, class D, class F>
inline int MapRowWide(const S* a, D* b, int n, F f) noexcept {
  if (!HasWideLanes()) return 0;
  MapRowWideLoop(a, b, n, f);
  return n;
}
// Like MapImage, but rows(a, b, w) first processes a leading part of each row and returns its
// length, and f does the elements after it. The count must lie between 0 and w, and rows and f
// must give equal results for equal samples, or output would depend on position and processor.
template <class S, class D, class Rows, class F>
IppStatus MapImageRows(const S* s, int ss, D* d, int ds, IppiSize roi, Rows rows, F f) noexcept {
  if (!s || !d) return ippsts::NullPtrErr;
  if (BadSize(roi)) return ippsts::SizeErr;
  if (ss < 1 || ds < 1) return ippsts::StepErr;
  const int w = roi.width;
  for (int r = 0; r < roi.height; ++r) {
    const S* __restrict a = Row(s, ss, r);
    D* __restrict b = Row(d, ds, r);
    for (int i = rows(a, b, w); i < w; ++i) b[i] = f(a[i]);
  }
  return ippsts::NoErr;
}

}  // namespace

// The pointer refers to 256 floats with static storage, so the caller must not free it.
const float* ReciprocalTable8u() noexcept { return kRecip.v; }

// Generates the add, subtract, multiply and divide entry points for one sample type. Where two
// images take part, d is the left operand and the result. In the constant forms v is the right
// operand, so SubC computes sample minus v, and the in-place variants pass d as both source and
// destination.
#define FV_IMAGE_OPS(T, sfx)                                                                                       \
  IppStatus ippiAdd_##sfx##_C1IRSfs(const T* s, int ss, T* d, int ds, IppiSize roi, int sf) noexcept {            \
    return ImageOp(s, ss, d, ds, roi, sf, AddOp{});                                                                \
  }                                                                                                                \
  IppStatus ippiSub_##sfx##_C1IRSfs(const T* s, int ss, T* d, int ds, IppiSize roi, int sf) noexcept {            \
    return ImageOp(s, ss, d, ds, roi, sf, SubOp<T>{});                                                             \
  }                                                                                                                \
  IppStatus ippiMul_##sfx##_C1IRSfs(const T* s, int ss, T* d, int ds, IppiSize roi, int sf) noexcept {            \
    return ImageOp(s, ss, d, ds, roi, sf, MulOp{});                                                                \
  }                                                                                                                \
  IppStatus ippiDiv_##sfx##_C1IRSfs(const T* s, int ss, T* d, int ds, IppiSize roi, int sf) noexcept {            \
    return ImageDiv(s, ss, d, ds, roi, sf);                                                                        \
  }                                                                                                                \
  IppStatus ippsAddC_##sfx##_ISfs(T v, T* d, int len, int sf) noexcept { return VecC<T>(d, v, d, len, sf, AddOp{}); } \
  IppStatus ippsAddC_##sfx##_Sfs(const T* s, T v, T* d, int len, int sf) noexcept {                               \
    return VecC<T>(s, v, d, len, sf, AddOp{});                                                                     \
  }                                                                                                                \
  IppStatus ippsSubC_##sfx##_ISfs(T v, T* d, int len, int sf) noexcept { return VecC<T>(d, v, d, len, sf, SubOp<T>{}); } \
  IppStatus ippsSubC_##sfx##_Sfs(const T* s, T v, T* d, int len, int sf) noexcept {                               \
    return VecC<T>(s, v, d, len, sf, SubOp<T>{});                                                                  \
  }                                                                                                                \
  IppStatus ippsMulC_##sfx##_ISfs(T v, T* d, int len, int sf) noexcept { return VecC<T>(d, v, d, len, sf, MulOp{}); } \
  IppStatus ippsMulC_##sfx##_Sfs(const T* s, T v, T* d, int len, int sf) noexcept {                               \
    return VecC<T>(s, v, d, len, sf, MulOp{});                                                                     \
  }                                                                                                                \
  IppStatus ippiAddC_##sfx##_C1IRSfs(T v, T* d, int ds, IppiSize roi, int sf) noexcept {                          \
    return ImageC<T>(d, ds, v, d, ds, roi, sf, AddOp{});                                                           \
  }                                                                                                                \
  IppStatus ippiAddC_##sfx##_C1RSfs(const T* s, int ss, T v, T* d, int ds, IppiSize roi, int sf) noexcept {       \
    return ImageC<T>(s, ss, v, d, ds, roi, sf, AddOp{});                                                           \
  }                                                                                                                \
  IppStatus ippiSubC_##sfx##_C1IRSfs(T v, T* d, int ds, IppiSize roi, int sf) noexcept {                          \
    return ImageC<T>(d, ds, v, d, ds, roi, sf, SubOp<T>{});                                                        \
  }                                                                                                                \
  IppStatus ippiSubC_##sfx##_C1RSfs(const T* s, int ss, T v, T* d, int ds, IppiSize roi, int sf) noexcept {       \
    return ImageC<T>(s, ss, v, d, ds, roi, sf, SubOp<T>{});                                                        \
  }                                                                                                                \
  IppStatus ippiMulC_##sfx##_C1IRSfs(T v, T* d, int ds, IppiSize roi, int sf) noexcept {                          \
    return ImageC<T>(d, ds, v, d, ds, roi, sf, MulOp{});                                                           \
  }                                                                                                                \
  IppStatus ippiMulC_##sfx##_C1RSfs(const T* s, int ss, T v, T* d, int ds, IppiSize roi, int sf) noexcept {       \
    return ImageC<T>(s, ss, v, d, ds, roi, sf, MulOp{});                                                           \
  }

FV_IMAGE_OPS(Ipp8u, 8u)
FV_IMAGE_OPS(Ipp16s, 16s)
#undef FV_IMAGE_OPS

IppStatus ippsDivC_8u_Sfs(const Ipp8u* s, Ipp8u val, Ipp8u* d, int len, int sf) noexcept {
  FV_CHECK2(s, d, len);
  // A zero constant is an error reported before anything is written, unlike the image-by-image
  // division, which stores limit values and carries on.
  if (val == 0) return ippsts::DivByZeroErr;
  DivC8uRow(s, d, len, DivC8uFactor(val, sf));
  return ippsts::NoErr;
}
IppStatus ippsDivC_8u_ISfs(Ipp8u val, Ipp8u* d, int len, int sf) noexcept { return ippsDivC_8u_Sfs(d, val, d, len, sf); }
IppStatus ippsDivC_16s_Sfs(const Ipp16s* s, Ipp16s val, Ipp16s* d, int len, int sf) noexcept {
  FV_CHECK2(s, d, len);
  if (val == 0) return ippsts::DivByZeroErr;
  DivC16sRow(s, d, len, DivC16sFactor(val, sf));
  return ippsts::NoErr;
}
IppStatus ippsDivC_16s_ISfs(Ipp16s val, Ipp16s* d, int len, int sf) noexcept {
  return ippsDivC_16s_Sfs(d, val, d, len, sf);
}
IppStatus ippiDivC_8u_C1RSfs(const Ipp8u* s, int ss, Ipp8u val, Ipp8u* d, int ds, IppiSize roi, int sf) noexcept {
  if (!s || !d) return ippsts::NullPtrErr;
  if (BadSize(roi)) return ippsts::SizeErr;
  if (ss < 1 || ds < 1) return ippsts::StepErr;
  if (val == 0) return ippsts::DivByZeroErr;
  // The factor depends only on val and the scale factor, so it is computed once, after the zero
  // test, and reused for each row.
  const float c = DivC8uFactor(val, sf);
  for (int r = 0; r < roi.height; ++r) DivC8uRow(Row(s, ss, r), Row(d, ds, r), roi.width, c);
  return ippsts::NoErr;
}
IppStatus ippiDivC_8u_C1IRSfs(Ipp8u val, Ipp8u* d, int ds, IppiSize roi, int sf) noexcept {
  return ippiDivC_8u_C1RSfs(d, ds, val, d, ds, roi, sf);
}
IppStatus ippiDivC_16s_C1RSfs(const Ipp16s* s, int ss, Ipp16s val, Ipp16s* d, int ds, IppiSize roi, int sf) noexcept {
  if (!s || !d) return ippsts::NullPtrErr;
  if (BadSize(roi)) return ippsts::SizeErr;
  if (ss < 1 || ds < 1) return ippsts::StepErr;
  // Tested last, so a call with both a bad step and a zero divisor reports the step.
  if (val == 0) return ippsts::DivByZeroErr;
  const long double c = DivC16sFactor(val, sf);
  for (int r = 0; r < roi.height; ++r) DivC16sRow(Row(s, ss, r), Row(d, ds, r), roi.width, c);
  return ippsts::NoErr;
}
IppStatus ippiDivC_16s_C1IRSfs(Ipp16s val, Ipp16s* d, int ds, IppiSize roi, int sf) noexcept {
  return ippiDivC_16s_C1RSfs(d, ds, val, d, ds, roi, sf);
}

IppStatus ippsSet_16s(Ipp16s val, Ipp16s* d, int len) noexcept {
  FV_CHECK1(d, len);
  for (int i = 0; i < len; ++i) d[i] = val;
  return ippsts::NoErr;
}
namespace {
void Widen8s16s(const Ipp8s* s, Ipp16s* d, int n) noexcept {
  for (int i = 0; i < n; ++i) d[i] = s[i];
}
FV_TARGET_WIDE void Widen8s16sWide(const Ipp8s* s, Ipp16s* d, int n) noexcept {
  for (int i = 0; i < n; ++i) d[i] = s[i];
}
}  // namespace
IppStatus ippsConvert_8s16s(const Ipp8s* s, Ipp16s* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  // Both branches sign-extend each byte with the same loop, so the choice affects speed and not
  // the result.
  if (FV_WIDE_LOOPS && HasWideLanes())
    Widen8s16sWide(s, d, len);
  else
    Widen8s16s(s, d, len);
  return ippsts::NoErr;
}
IppStatus ippiSet_8u_C1R(Ipp8u v, Ipp8u* d, int ds, IppiSize roi) noexcept { return SetImage(v, d, ds, roi); }
IppStatus ippiSet_16s_C1R(Ipp16s v, Ipp16s* d, int ds, IppiSize roi) noexcept { return SetImage(v, d, ds, roi); }
IppStatus ippiSet_32s_C1R(Ipp32s v, Ipp32s* d, int ds, IppiSize roi) noexcept { return SetImage(v, d, ds, roi); }
IppStatus ippiCopy_8u_C1R(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi) noexcept {
  return CopyImage(s, ss, d, ds, roi);
}
IppStatus ippiCopy_16s_C1R(const Ipp16s* s, int ss, Ipp16s* d, int ds, IppiSize roi) noexcept {
  return CopyImage(s, ss, d, ds, roi);
}
IppStatus ippiConvert_8u32f_C1R(const Ipp8u* s, int ss, Ipp32f* d, int ds, IppiSize roi) noexcept {
  return MapImage(s, ss, d, ds, roi, [](Ipp8u v) { return static_cast<float>(v); });
}
namespace {
// Singles to bytes, 32 at a time in 256-bit lanes: the value clamped to
// 0 ... 255 first (max takes its second operand, 0, for NaN), then truncated or
// rounded in the current rounding mode, as nearbyint does. Returns the count
// done.
#if FV_WIDE_LOOPS
template <bool Round>
FV_TARGET_WIDE int Convert32f8uWide(const Ipp32f* s, Ipp8u* d, int n) noexcept {
  const __m256 lo = _mm256_setzero_ps(), hi = _mm256_set1_ps(255.0f);
  int i = 0;
  // Whole blocks of 32 only; the count returned is a multiple of 32 and MapImageRows converts the
  // rest through the scalar lambda.
  for (; i + 32 <= n; i += 32) {
    __m256i q[4];
    for (int k = 0; k < 4; ++k) {
      // Clamping before the integer conversion means the saturating packs below never alter a
      // value. The operand order matters: with lo second, NaN becomes 0, as in the scalar lambdas.
      const __m256 v = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(s + i + 8 * k), lo), hi);
      q[k] = Round ? _mm256_cvtps_epi32(v) : _mm256_cvttps_epi32(v);
    }
    // The packs work within 128-bit halves: 32-bit group g of the result holds
    // values 4g ... 4g + 3 of q[g % 4] (low half) or of its upper four (high half).
    const __m256i b = _mm256_packus_epi16(_mm256_packs_epi32(q[0], q[1]), _mm256_packs_epi32(q[2], q[3]));
    // Groups 0 and 4 hold the first eight samples, 1 and 5 the next eight, and so on, so this
    // permutation restores sample order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i),
                        _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
  }
  return i;
}
#endif
// Returns 0 when wide lanes are not available, which sends the entire row to the scalar lambda.
template <bool Round>
int Convert32f8uRow(const Ipp32f* s, Ipp8u* d, int n) noexcept {
#if FV_WIDE_LOOPS
  if (HasWideLanes()) return Convert32f8uWide<Round>(s, d, n);
#endif
  (void)s, (void)d, (void)n;
  return 0;
}
}  // namespace

IppStatus ippiConvert_32f8u_C1R(const Ipp32f* s, int ss, Ipp8u* d, int ds, IppiSize roi, int roundMode) noexcept {
  // Mode 1 rounds in the current rounding mode and any other value truncates: 2.7 becomes 3 or 2.
  if (roundMode == 1) {
    return MapImageRows(s, ss, d, ds, roi, Convert32f8uRow<true>, [](float v) -> Ipp8u {
      // The limits are tested before the cast because converting an out-of-range float to a byte
      // is undefined.
      if (v >= 255.0f) return 255;
      if (!(v > 0.0f)) return 0;  // NaN included
      return static_cast<Ipp8u>(std::nearbyint(v));
    });
  }
  return MapImageRows(s, ss, d, ds, roi, Convert32f8uRow<false>, [](float v) -> Ipp8u {
    if (v >= 255.0f) return 255;
    if (!(v > 0.0f)) return 0;
    return static_cast<Ipp8u>(v);
  });
}
IppStatus ippiScale_8u16s_C1R(const Ipp8u* s, int ss, Ipp16s* d, int ds, IppiSize roi) noexcept {
  return MapImageRows(
      s, ss, d, ds, roi, [](const Ipp8u* a, Ipp16s* b, int n) { return Scale8To16Row(a, b, n); },
      [](Ipp8u v) { return static_cast<Ipp16s>(v * 257 - 32768); });
}
IppStatus ippiScale_8u32s_C1R(const Ipp8u* s, int ss, Ipp32s* d, int ds, IppiSize roi) noexcept {
  // The product repeats the byte in all four bytes of a 32-bit value: 0 maps to -2147483648 and
  // 255 to 4294967295 - 2147483648 = 2147483647. It needs 64 bits because the product can exceed a
  // signed 32-bit int.
  return MapImage(s, ss, d, ds, roi,
                  [](Ipp8u v) { return static_cast<Ipp32s>(static_cast<std::int64_t>(v) * 16843009 - 2147483648LL); });
}
IppStatus ippiScale_16u8u_C1R(const Ipp16u* s, int ss, Ipp8u* d, int ds, IppiSize roi, int hint) noexcept {
  // The two hints can differ by one: sample 128 gives 0.5 + 128 / 257, about 0.998, so 0 here,
  // while the fast formula below gives 1.
  if (hint == ippAlgHintAccurate)
    return MapImage(s, ss, d, ds, roi, [](Ipp16u v) { return TruncHalfEvenByte(0.5f + v * (1.0f / 257.0f)); });
  return MapImageRows(
      s, ss, d, ds, roi,
      [](const Ipp16u* a, Ipp8u* b, int n) { return Scale16To8Row<true>(reinterpret_cast<const Ipp16s*>(a), b, n); },
      [](Ipp16u v) { return Scale16To8<true>(static_cast<Ipp16s>(v)); });
}
IppStatus ippiScale_16s8u_C1R(const Ipp16s* s, int ss, Ipp8u* d, int ds, IppiSize roi, int hint) noexcept {
  if (hint == ippAlgHintAccurate) {
    // One lambda serves both the wide row loop and the scalar fallback, which keeps them
    // identical. The offset puts -32768 at about 0.5, byte 0, and 32767 at about 255.5, byte 255.
    const auto f = [](Ipp16s v) { return TruncHalfEvenByte(128.001953125f + static_cast<float>(v) / 257.0f); };
    return MapImageRows(s, ss, d, ds, roi, [f](const Ipp16s* a, Ipp8u* b, int n) { return MapRowWide(a, b, n, f); },
                        f);
  }
  return MapImageRows(
      s, ss, d, ds, roi, [](const Ipp16s* a, Ipp8u* b, int n) { return Scale16To8Row<false>(a, b, n); },
      [](Ipp16s v) { return Scale16To8<false>(v); });
}
IppStatus ippiScale_32s8u_C1R(const Ipp32s* s, int ss, Ipp8u* d, int ds, IppiSize roi, int hint) noexcept {
  // Double is used because float's 24-bit significand cannot hold a full 32-bit sample. The ends
  // land near 0.5 and 255.5, giving 0 and 255.
  if (hint == ippAlgHintAccurate)
    return MapImage(s, ss, d, ds, roi,
                    [](Ipp32s v) { return TruncHalfEvenByte(128.0000000296859 + v * 5.937181414556033e-08); });
  // The Scale16To8 formula carried over to 32 bits, with 24 as the final shift: the largest sample
  // gives 127 - 128 = -1, byte 255, and the smallest -128 - 128 = -256, byte 0.
  return MapImage(s, ss, d, ds, roi, [](Ipp32s v) {
    const std::int64_t c = v;
    return static_cast<Ipp8u>((((c - (c >> 8)) >> 24) - 128) & 0xFF);
  });
}

}  // namespace trbuiltin
