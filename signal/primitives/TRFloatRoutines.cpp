/*
 * Element-wise add, subtract, multiply and divide on arrays of floats, doubles and complex
 * doubles, where the second operand is another array or one constant. The entry points check their
 * arguments, then hand a small lambda to a loop template or run a loop of their own, and return a
 * status. Array-to-array complex sums are done as real sums of twice the length, while complex
 * products and quotients work on whole elements. Division by a constant becomes multiplication by
 * its reciprocal, so it also passes through the constant-multiply routines and their shortcuts.
 * Complex divisors whose square leaves the double range take a separate scaled path.
 */
#include "signal/primitives/TRFloatRoutines.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "signal/primitives/TRPrimitiveCore.h"
#include "signal/primitives/TRMemoryRoutines.h"

namespace trbuiltin {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each element-wise loop also has a copy for 256-bit lanes (see
// TRPrimitiveCore.h): one rounding per value, the same values either way.
template <class T, class Op>
FV_TARGET_WIDE void BinaryWide(const T* __restrict a, const T* __restrict b, T* __restrict d, int n, Op op) noexcept {
  for (int i = 0; i < n; ++i) d[i] = op(a[i], b[i]);
}
// Picks the 256-bit copy of the loop at run time. The __restrict pointers promise that d overlaps
// neither source; work that overwrites an operand belongs in InPlace.
template <class T, class Op>
inline void Binary(const T* __restrict a, const T* __restrict b, T* __restrict d, int n, Op op) noexcept {
  if (trcore::HasWideLanes()) return BinaryWide(a, b, d, n, op);
  for (int i = 0; i < n; ++i) d[i] = op(a[i], b[i]);
}
template <class T, class Op>
FV_TARGET_WIDE void InPlaceWide(const T* __restrict s, T* __restrict d, int n, Op op) noexcept {
  for (int i = 0; i < n; ++i) d[i] = op(d[i], s[i]);
}
// The old d[i] is the left operand and s[i] the right one, which matters for subtraction: d = 5
// and s = 3 must give 2. The two arrays must not overlap.
template <class T, class Op>
inline void InPlace(const T* __restrict s, T* __restrict d, int n, Op op) noexcept {
  if (trcore::HasWideLanes()) return InPlaceWide(s, d, n, op);
  for (int i = 0; i < n; ++i) d[i] = op(d[i], s[i]);
}
template <class T, class Op>
inline void Unary(const T* __restrict s, T* __restrict d, int n, Op op) noexcept {
  for (int i = 0; i < n; ++i) d[i] = op(s[i]);
}
// Takes a single pointer because calling Unary with d as both source and destination would break
// the no-overlap promise of its __restrict parameters.
template <class T, class Op>
inline void UnaryI(T* d, int n, Op op) noexcept {
  for (int i = 0; i < n; ++i) d[i] = op(d[i]);
}
// Both operands arrive by value, so a caller can assign the result to the element it passed in
// without the new real part leaking into the imaginary one.
inline Ipp64fc CMul(Ipp64fc a, Ipp64fc b) noexcept {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
// b is finite and nonzero but m, its |b|^2, overflowed or fell below the
// normal range (|b| above about 1.3e154 or below about 1.5e-154).
inline bool SquareOutOfRange(Ipp64fc b, double m) noexcept {
  // The finiteness tests keep a truly infinite b, whose m is infinite as well, out of the scaled
  // path. The last test leaves an exact zero to the callers' divide-by-zero branch. A NaN in m
  // fails both comparisons at the front.
  return (m == kInf || m < DBL_MIN) && std::isfinite(b.re) && std::isfinite(b.im) && (b.re != 0 || b.im != 0);
}
// a / b for such a b: b is scaled by a power of two near 1/|b| (exact), so
// its square stays in range, and the quotient is scaled back the same way.
inline Ipp64fc CDivScaled(Ipp64fc a, Ipp64fc b) noexcept {
  // k is the binary exponent of the larger component, so after scaling that component has a
  // magnitude in [1, 2) and the sum of squares lies between 1 and 8. With a = b = {2^600, 0} the
  // plain square would be 2^1200 and overflow; here k = 600, s = {1, 0}, r = 1, and the real part
  // 2^600 scaled by -600 gives 1.
  const int k = std::ilogb(std::fmax(std::fabs(b.re), std::fabs(b.im)));
  const Ipp64fc s{std::scalbn(b.re, -k), std::scalbn(b.im, -k)};
  const double r = 1.0 / (s.re * s.re + s.im * s.im);
  // Since b = s * 2^k, dividing by s leaves one factor 2^-k to apply. It comes last, after the
  // products with a have been formed.
  return {std::scalbn(r * (a.re * s.re + a.im * s.im), -k), std::scalbn(r * (a.im * s.re - a.re * s.im), -k)};
}
}  // namespace

IppStatus ippsAdd_64f(const Ipp64f* a, const Ipp64f* b, Ipp64f* d, int len) noexcept {
  FV_CHECK3(a, b, d, len);
  Binary(a, b, d, len, [](double x, double y) { return x + y; });
  return ippsts::NoErr;
}
IppStatus ippsAdd_64f_I(const Ipp64f* s, Ipp64f* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  InPlace(s, d, len, [](double x, double y) { return x + y; });
  return ippsts::NoErr;
}
IppStatus ippsAdd_64fc(const Ipp64fc* a, const Ipp64fc* b, Ipp64fc* d, int len) noexcept {
  // The length is tested before it is doubled, so a length below 1 gives SizeErr here whatever the
  // pointers are; the real routine then checks the pointers.
  if (len < 1) return ippsts::SizeErr;
  return ippsAdd_64f(reinterpret_cast<const double*>(a), reinterpret_cast<const double*>(b),
                     reinterpret_cast<double*>(d), 2 * len);
}
IppStatus ippsAdd_64fc_I(const Ipp64fc* s, Ipp64fc* d, int len) noexcept {
  if (len < 1) return ippsts::SizeErr;
  return ippsAdd_64f_I(reinterpret_cast<const double*>(s), reinterpret_cast<double*>(d), 2 * len);
}
IppStatus ippsSub_32f_I(const Ipp32f* s, Ipp32f* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  InPlace(s, d, len, [](float x, float y) { return x - y; });
  return ippsts::NoErr;
}
IppStatus ippsSub_64f_I(const Ipp64f* s, Ipp64f* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  InPlace(s, d, len, [](double x, double y) { return x - y; });
  return ippsts::NoErr;
}
IppStatus ippsSub_64fc_I(const Ipp64fc* s, Ipp64fc* d, int len) noexcept {
  if (len < 1) return ippsts::SizeErr;
  return ippsSub_64f_I(reinterpret_cast<const double*>(s), reinterpret_cast<double*>(d), 2 * len);
}
IppStatus ippsMul_32f(const Ipp32f* a, const Ipp32f* b, Ipp32f* d, int len) noexcept {
  FV_CHECK3(a, b, d, len);
  Binary(a, b, d, len, [](float x, float y) { return x * y; });
  return ippsts::NoErr;
}
IppStatus ippsMul_32f_I(const Ipp32f* s, Ipp32f* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  InPlace(s, d, len, [](float x, float y) { return x * y; });
  return ippsts::NoErr;
}
IppStatus ippsMul_64f(const Ipp64f* a, const Ipp64f* b, Ipp64f* d, int len) noexcept {
  FV_CHECK3(a, b, d, len);
  Binary(a, b, d, len, [](double x, double y) { return x * y; });
  return ippsts::NoErr;
}
IppStatus ippsMul_64f_I(const Ipp64f* s, Ipp64f* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  InPlace(s, d, len, [](double x, double y) { return x * y; });
  return ippsts::NoErr;
}
// Complex products mix both parts of an element, so this cannot be passed on to the real routine
// with a doubled length as the sums are.
IppStatus ippsMul_64fc_I(const Ipp64fc* s, Ipp64fc* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  for (int i = 0; i < len; ++i) d[i] = CMul(d[i], s[i]);
  return ippsts::NoErr;
}
IppStatus ippsDiv_64f_I(const Ipp64f* s, Ipp64f* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  IppStatus st = ippsts::NoErr;
  for (int i = 0; i < len; ++i) {
    const double b = s[i], a = d[i];
    // b == b is false only for NaN, so zero and NaN divisors both go to the else branch.
    if (b != 0 && b == b) {
      d[i] = a / b;
    } else {
      // The result follows the sign of the dividend alone: 3 gives +inf, 0 gives NaN, -3 gives
      // -inf. The sign of a zero divisor plays no part. The loop carries on, and the status
      // reports that it happened at least once.
      d[i] = a > 0 ? kInf : (a == 0 ? kNaN : -kInf);
      st = ippsts::DivByZero;
    }
  }
  return st;
}
IppStatus ippsDiv_64fc_I(const Ipp64fc* s, Ipp64fc* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  IppStatus st = ippsts::NoErr;
  for (int i = 0; i < len; ++i) {
    const Ipp64fc b = s[i], a = d[i];
    const double m = b.re * b.re + b.im * b.im;
    // This test has to come before the one on m. For b = {1e-200, 0} the square underflows to m =
    // 0, and the valid divisor would otherwise be reported as a division by zero.
    if (SquareOutOfRange(b, m)) {
      d[i] = CDivScaled(a, b);
    } else if (m != 0 && m == m) {
      const double r = 1.0 / m;
      // This is a times the conjugate of b, divided by |b|^2. For a = 4+2i and b = 1+1i, m = 2 and
      // r = 0.5, giving 0.5 * (4 + 2) = 3 and 0.5 * (2 - 4) = -1, that is 3-1i.
      d[i] = {r * (a.re * b.re + a.im * b.im), r * (a.im * b.re - a.re * b.im)};
    } else {
      // Unlike the real division, a zero divisor gives NaN in both parts whatever the dividend is.
      d[i] = {kNaN, kNaN};
      st = ippsts::DivByZero;
    }
  }
  return st;
}

IppStatus ippsAddC_64f(const Ipp64f* s, Ipp64f val, Ipp64f* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  if (val == 0) return ippsCopy_64f(s, d, len);
  Unary(s, d, len, [val](double x) { return x + val; });
  return ippsts::NoErr;
}
IppStatus ippsAddC_64f_I(Ipp64f val, Ipp64f* d, int len) noexcept {
  FV_CHECK1(d, len);
  // Leaving the data alone is not quite the same as adding zero: an element of -0.0 keeps its sign
  // here, while -0.0 + 0.0 would give +0.0.
  if (val == 0) return ippsts::NoErr;
  UnaryI(d, len, [val](double x) { return x + val; });
  return ippsts::NoErr;
}
IppStatus ippsAddC_64fc(const Ipp64fc* s, Ipp64fc val, Ipp64fc* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  for (int i = 0; i < len; ++i) d[i] = {s[i].re + val.re, s[i].im + val.im};
  return ippsts::NoErr;
}
IppStatus ippsAddC_64fc_I(Ipp64fc val, Ipp64fc* d, int len) noexcept {
  FV_CHECK1(d, len);
  for (int i = 0; i < len; ++i) d[i] = {d[i].re + val.re, d[i].im + val.im};
  return ippsts::NoErr;
}
IppStatus ippsSubC_64f(const Ipp64f* s, Ipp64f val, Ipp64f* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  if (val == 0) return ippsCopy_64f(s, d, len);
  Unary(s, d, len, [val](double x) { return x - val; });
  return ippsts::NoErr;
}
IppStatus ippsSubC_64f_I(Ipp64f val, Ipp64f* d, int len) noexcept {
  FV_CHECK1(d, len);
  if (val == 0) return ippsts::NoErr;
  UnaryI(d, len, [val](double x) { return x - val; });
  return ippsts::NoErr;
}
IppStatus ippsSubC_64fc(const Ipp64fc* s, Ipp64fc val, Ipp64fc* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  for (int i = 0; i < len; ++i) d[i] = {s[i].re - val.re, s[i].im - val.im};
  return ippsts::NoErr;
}
IppStatus ippsSubC_64fc_I(Ipp64fc val, Ipp64fc* d, int len) noexcept {
  FV_CHECK1(d, len);
  for (int i = 0; i < len; ++i) d[i] = {d[i].re - val.re, d[i].im - val.im};
  return ippsts::NoErr;
}
// The operands are reversed, val minus element, so val = 0 negates the data and there is no
// shortcut for it.
IppStatus ippsSubCRev_64f(const Ipp64f* s, Ipp64f val, Ipp64f* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  Unary(s, d, len, [val](double x) { return val - x; });
  return ippsts::NoErr;
}
IppStatus ippsSubCRev_64f_I(Ipp64f val, Ipp64f* d, int len) noexcept {
  FV_CHECK1(d, len);
  UnaryI(d, len, [val](double x) { return val - x; });
  return ippsts::NoErr;
}
IppStatus ippsSubCRev_32f_I(Ipp32f val, Ipp32f* d, int len) noexcept {
  FV_CHECK1(d, len);
  UnaryI(d, len, [val](float x) { return val - x; });
  return ippsts::NoErr;
}
IppStatus ippsSubCRev_64fc(const Ipp64fc* s, Ipp64fc val, Ipp64fc* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  for (int i = 0; i < len; ++i) d[i] = {val.re - s[i].re, val.im - s[i].im};
  return ippsts::NoErr;
}
IppStatus ippsMulC_32f_I(Ipp32f val, Ipp32f* d, int len) noexcept {
  FV_CHECK1(d, len);
  if (val == 1) return ippsts::NoErr;
  // Zero fills the array instead of multiplying, so elements that are infinite or NaN are replaced
  // too, where a real product with 0 would give NaN.
  if (val == 0) return ippsZero_32f(d, len);
  UnaryI(d, len, [val](float x) { return x * val; });
  return ippsts::NoErr;
}
IppStatus ippsMulC_64f(const Ipp64f* s, Ipp64f val, Ipp64f* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  if (val == 1) return ippsCopy_64f(s, d, len);
  if (val == 0) return ippsZero_64f(d, len);
  Unary(s, d, len, [val](double x) { return x * val; });
  return ippsts::NoErr;
}
IppStatus ippsMulC_64f_I(Ipp64f val, Ipp64f* d, int len) noexcept {
  FV_CHECK1(d, len);
  if (val == 1) return ippsts::NoErr;
  if (val == 0) return ippsZero_64f(d, len);
  UnaryI(d, len, [val](double x) { return x * val; });
  return ippsts::NoErr;
}
IppStatus ippsMulC_64fc(const Ipp64fc* s, Ipp64fc val, Ipp64fc* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  for (int i = 0; i < len; ++i) d[i] = CMul(s[i], val);
  return ippsts::NoErr;
}
IppStatus ippsMulC_64fc_I(Ipp64fc val, Ipp64fc* d, int len) noexcept {
  FV_CHECK1(d, len);
  for (int i = 0; i < len; ++i) d[i] = CMul(d[i], val);
  return ippsts::NoErr;
}
// Multiplying by 1 / val rounds twice, so the last bit can differ from a direct division: 49 *
// (1.0 / 49) gives slightly less than 1. An infinite val has the reciprocal 0 and ends in the zero
// fill of ippsMulC_64f.
IppStatus ippsDivC_64f(const Ipp64f* s, Ipp64f val, Ipp64f* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  if (val == 0) return ippsts::DivByZeroErr;
  return ippsMulC_64f(s, 1.0 / val, d, len);
}
IppStatus ippsDivC_64f_I(Ipp64f val, Ipp64f* d, int len) noexcept {
  FV_CHECK1(d, len);
  if (val == 0) return ippsts::DivByZeroErr;
  return ippsMulC_64f_I(1.0 / val, d, len);
}
IppStatus ippsDivC_64fc(const Ipp64fc* s, Ipp64fc val, Ipp64fc* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  const double m = val.re * val.re + val.im * val.im;
  if (SquareOutOfRange(val, m)) {
    for (int i = 0; i < len; ++i) d[i] = CDivScaled(s[i], val);
    return ippsts::NoErr;
  }
  // Only an exact zero gets here with m == 0, because a small nonzero val whose square underflows
  // was handled above. The destination is not written in this case.
  if (m == 0) return ippsts::DivByZeroErr;
  // The reciprocal of val is its conjugate over m. For val = 1+1i it is 0.5-0.5i, and 4+2i times
  // that is 3-1i.
  return ippsMulC_64fc(s, Ipp64fc{val.re / m, -val.im / m}, d, len);
}
// Same steps as ippsDivC_64fc. The scaled loop can read and write d[i] because CDivScaled takes
// its operands by value.
IppStatus ippsDivC_64fc_I(Ipp64fc val, Ipp64fc* d, int len) noexcept {
  FV_CHECK1(d, len);
  const double m = val.re * val.re + val.im * val.im;
  if (SquareOutOfRange(val, m)) {
    for (int i = 0; i < len; ++i) d[i] = CDivScaled(d[i], val);
    return ippsts::NoErr;
  }
  if (m == 0) return ippsts::DivByZeroErr;
  return ippsMulC_64fc_I(Ipp64fc{val.re / m, -val.im / m}, d, len);
}

}  // namespace trbuiltin
