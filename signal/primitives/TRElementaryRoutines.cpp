#include "signal/primitives/TRElementaryRoutines.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "signal/primitives/TRPrimitiveCore.h"

namespace trbuiltin {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

inline std::uint64_t Bits(double x) noexcept {
  std::uint64_t b;
  std::memcpy(&b, &x, 8);
  return b;
}
inline double FromBits(std::uint64_t b) noexcept {
  double x;
  std::memcpy(&x, &b, 8);
  return x;
}

// Upper 32 bits of the range limits: at or above these the result is +inf
// (positive x) or 0 (negative x).
constexpr std::uint32_t kOverHigh = 0x40862E42u;   // 709.782712893383
constexpr std::uint32_t kUnderHigh = 0x4086232Bu;  // 708.3964185322641

// e^x by the fdlibm reduction and polynomial for an x inside the range.
inline double ExpCore(double x) noexcept {
  constexpr double invLn2 = 1.4426950408889634, ln2Hi = 0.6931471803691238, ln2Lo = 1.9082149292705877e-10;
  constexpr double P1 = 0.16666666666666602, P2 = -0.0027777777777015593, P3 = 6.613756321437934e-05,
                   P4 = -1.6533902205465252e-06, P5 = 4.1381367970572385e-08;
  constexpr double two52 = 4503599627370496.0;
  const double shift = std::signbit(x) ? -two52 : two52;
  const double t = x * invLn2 + shift;  // rounds to an integer in the current mode
  const double k = t - shift;
  const double hi = x - k * ln2Hi;
  const double lo = k * ln2Lo;
  const double r = hi - lo;
  const double r2 = r * r;
  const double c = r - r2 * (P1 + r2 * (P2 + r2 * (P3 + r2 * (P4 + r2 * P5))));
  const double y = 1.0 - ((lo - (r * c) / (2.0 - c)) - hi);
  const std::int64_t ki = static_cast<std::int64_t>(k);
  return FromBits(Bits(y) + (static_cast<std::uint64_t>(ki) << 52));
}

// Range rule on the upper word; returns true when it decided the element.
inline bool ExpRange(double x, double& out) noexcept {
  if (x != x) {
    out = x;
    return true;
  }
  const std::uint64_t b = Bits(x);
  const std::uint32_t high = static_cast<std::uint32_t>(b >> 32);
  if (!(high & 0x80000000u)) {
    if (high >= kOverHigh) {
      out = kInf;
      return true;
    }
  } else if ((high & 0x7FFFFFFFu) >= kUnderHigh) {
    out = 0.0;
    return true;
  }
  return false;
}

void ExpArray(const double* s, double* d, int len) noexcept {
  if (len < 4) {
    for (int i = 0; i < len; ++i) d[i] = std::exp(s[i]);
    return;
  }
  // Back to front in groups of four; the 1 to 3 left at the start use libm.
  int i = len;
  while (i >= 4) {
    i -= 4;
    for (int j = 3; j >= 0; --j) {
      const double x = s[i + j];
      double y;
      if (!ExpRange(x, y)) y = ExpCore(x);
      d[i + j] = y;
    }
  }
  for (int j = i - 1; j >= 0; --j) d[j] = std::exp(s[j]);
}

inline double SqrtOut(double x, bool& neg) noexcept {
  if (x >= 0) return std::sqrt(x);
  neg = true;
  return kNaN;
}

IppStatus LnArray(const double* s, double* d, int len) noexcept {
  IppStatus st = ippsts::NoErr;
  for (int i = 0; i < len; ++i) {
    const double x = s[i];
    double y;
    if (std::signbit(x)) {
      y = kNaN;
      if (st == ippsts::NoErr) st = ippsts::LnNegArg;
    } else if (x != x) {
      y = x;
    } else if (x == 0) {
      y = -kInf;
      if (st == ippsts::NoErr) st = ippsts::LnZeroArg;
    } else {
      y = std::log(x);
    }
    d[i] = y;
  }
  return st;
}

// sqrt(x + y) for x, y >= 0, also when the sum alone would overflow (scaling by
// 1/4 is exact, so the result is the same wherever the sum is finite).
inline double SqrtSum(double x, double y) noexcept {
  const double r = x + y;
  if (r == std::numeric_limits<double>::infinity() && std::isfinite(x) && std::isfinite(y))
    return 2 * std::sqrt(x * 0.25 + y * 0.25);
  return std::sqrt(r);
}

inline Ipp64fc CSqrtInRange(Ipp64fc z) noexcept {
  const double c = z.re / 2, d = z.im / 2;
  const double e = c * c + d * d;
  // Halving keeps e finite up to |z| of about 2.7e154; beyond, the modulus is
  // taken without squaring so that huge values keep their root.
  const double s = (e == std::numeric_limits<double>::infinity() && std::isfinite(c) && std::isfinite(d))
                       ? std::hypot(c, d)
                       : std::sqrt(e);
  if (c > 0) {
    const double re = SqrtSum(c, s);
    return {re, d / re};
  }
  if (c < 0) {
    double h = SqrtSum(s, -c);
    if (d < 0 || d != d) h = -h;
    return {d / h, h};
  }
  if (d < 0) return {std::sqrt(-d), -std::sqrt(-d)};
  return {std::sqrt(d), std::sqrt(d)};
}
// Below 2^-510 in both parts, halving and squaring would lose bits (or the
// whole value) under the normal range: such z is scaled up by 2^600 first,
// and its root back down by 2^-300 (both exact).
inline Ipp64fc CSqrt(Ipp64fc z) noexcept {
  constexpr double kTiny = 0x1p-510;
  if (std::fabs(z.re) < kTiny && std::fabs(z.im) < kTiny && (z.re != 0 || z.im != 0)) {
    const Ipp64fc r = CSqrtInRange({z.re * 0x1p600, z.im * 0x1p600});
    return {r.re * 0x1p-300, r.im * 0x1p-300};
  }
  return CSqrtInRange(z);
}
inline Ipp64fc CSqr(Ipp64fc z) noexcept { return {(z.re - z.im) * (z.re + z.im), 2 * z.re * z.im}; }
}  // namespace

IppStatus ippsAbs_64f(const Ipp64f* s, Ipp64f* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  for (int i = 0; i < len; ++i) d[i] = std::fabs(s[i]);
  return ippsts::NoErr;
}
IppStatus ippsAbs_64f_I(Ipp64f* d, int len) noexcept { return ippsAbs_64f(d, d, len); }
IppStatus ippsSqr_64f(const Ipp64f* s, Ipp64f* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  for (int i = 0; i < len; ++i) d[i] = s[i] * s[i];
  return ippsts::NoErr;
}
IppStatus ippsSqr_64f_I(Ipp64f* d, int len) noexcept { return ippsSqr_64f(d, d, len); }
IppStatus ippsSqrt_64f(const Ipp64f* s, Ipp64f* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  bool neg = false;
  for (int i = 0; i < len; ++i) d[i] = SqrtOut(s[i], neg);
  return neg ? ippsts::SqrtNegArg : ippsts::NoErr;
}
IppStatus ippsSqrt_64f_I(Ipp64f* d, int len) noexcept {
  FV_CHECK1(d, len);
  bool neg = false;
  for (int i = 0; i < len; ++i) {
    const double x = d[i];
    if (x > 0 || x != x) {
      d[i] = std::sqrt(x);
    } else if (x < 0) {
      d[i] = kNaN;
      neg = true;
    }
  }
  return neg ? ippsts::SqrtNegArg : ippsts::NoErr;
}
IppStatus ippsExp_64f(const Ipp64f* s, Ipp64f* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  ExpArray(s, d, len);
  return ippsts::NoErr;
}
IppStatus ippsExp_64f_I(Ipp64f* d, int len) noexcept {
  FV_CHECK1(d, len);
  ExpArray(d, d, len);
  return ippsts::NoErr;
}
IppStatus ippsLn_64f(const Ipp64f* s, Ipp64f* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  return LnArray(s, d, len);
}
IppStatus ippsLn_64f_I(Ipp64f* d, int len) noexcept {
  FV_CHECK1(d, len);
  return LnArray(d, d, len);
}
IppStatus ippsSqr_64fc(const Ipp64fc* s, Ipp64fc* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  for (int i = 0; i < len; ++i) d[i] = CSqr(s[i]);
  return ippsts::NoErr;
}
IppStatus ippsSqr_64fc_I(Ipp64fc* d, int len) noexcept { return ippsSqr_64fc(d, d, len); }
IppStatus ippsSqrt_64fc(const Ipp64fc* s, Ipp64fc* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  for (int i = 0; i < len; ++i) d[i] = CSqrt(s[i]);
  return ippsts::NoErr;
}
IppStatus ippsSqrt_64fc_I(Ipp64fc* d, int len) noexcept { return ippsSqrt_64fc(d, d, len); }

}  // namespace trbuiltin
