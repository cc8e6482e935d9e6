#include "signal/primitives/TRStatisticsRoutines.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "fft/FFTHelpers.h"
#include "signal/primitives/TRPrimitiveCore.h"

namespace trbuiltin {

namespace {
// Two extended partial sums: elements 0 and 2 of each group of four to the
// first, 1 and 3 to the second, the remainder to the first.
long double PairSum(const double* s, int len) noexcept {
  long double a = 0, b = 0;
  int i = 0;
  for (; i + 4 <= len; i += 4) {
    a += s[i];
    b += s[i + 1];
    a += s[i + 2];
    b += s[i + 3];
  }
  for (; i < len; ++i) a += s[i];
  return a + b;
}
long double PairSum(const float* s, int len) noexcept {
  long double a = 0, b = 0;
  int i = 0;
  for (; i + 4 <= len; i += 4) {
    a += s[i];
    b += s[i + 1];
    a += s[i + 2];
    b += s[i + 3];
  }
  for (; i < len; ++i) a += s[i];
  return a + b;
}
}  // namespace

IppStatus ippsSum_64f(const Ipp64f* s, int len, Ipp64f* r) noexcept {
  FV_CHECK2(s, r, len);
  *r = static_cast<double>(PairSum(s, len));
  return ippsts::NoErr;
}
IppStatus ippsMean_64f(const Ipp64f* s, int len, Ipp64f* r) noexcept {
  FV_CHECK2(s, r, len);
  *r = static_cast<double>(PairSum(s, len) / len);
  return ippsts::NoErr;
}
IppStatus ippsMean_32f(const Ipp32f* s, int len, Ipp32f* r, int) noexcept {
  FV_CHECK2(s, r, len);
  *r = static_cast<float>(PairSum(s, len) / len);
  return ippsts::NoErr;
}
IppStatus ippsStdDev_64f(const Ipp64f* s, int len, Ipp64f* r) noexcept {
  if (!s || !r) return ippsts::NullPtrErr;
  if (len < 2) return ippsts::SizeErr;
  long double s1 = 0, s2 = 0;
  for (int i = 0; i < len; ++i) {
    const long double x = s[i];
    s1 += x;
    s2 += x * x;
  }
  const long double n = len;
  const long double f = n * s2 - s1 * s1;
  *r = f > 0 ? static_cast<double>(std::sqrt(f / (n * (n - 1)))) : 0.0;
  return ippsts::NoErr;
}
IppStatus ippsMax_64f(const Ipp64f* s, int len, Ipp64f* r) noexcept { return ippsMaxIndx_64f(s, len, r, nullptr); }
IppStatus ippsMin_64f(const Ipp64f* s, int len, Ipp64f* r) noexcept { return ippsMinIndx_64f(s, len, r, nullptr); }
IppStatus ippsMaxIndx_64f(const Ipp64f* s, int len, Ipp64f* r, int* idx) noexcept {
  FV_CHECK2(s, r, len);
  double m = s[0];
  int at = 0;
  for (int i = 1; i < len; ++i)
    if (s[i] > m) {
      m = s[i];
      at = i;
    }
  *r = m;
  if (idx) *idx = at;
  return ippsts::NoErr;
}
IppStatus ippsMinIndx_64f(const Ipp64f* s, int len, Ipp64f* r, int* idx) noexcept {
  FV_CHECK2(s, r, len);
  double m = s[0];
  int at = 0;
  for (int i = 1; i < len; ++i)
    if (!(m <= s[i])) {
      m = s[i];
      at = i;
    }
  *r = m;
  if (idx) *idx = at;
  return ippsts::NoErr;
}
IppStatus ippsNormDiff_L1_64f(const Ipp64f* a, const Ipp64f* b, int len, Ipp64f* r) noexcept {
  FV_CHECK3(a, b, r, len);
  long double sum = 0;
  for (int i = 0; i < len; ++i) sum += std::fabs(a[i] - b[i]);
  *r = static_cast<double>(sum);
  return ippsts::NoErr;
}
IppStatus ippsNormDiff_L2_64f(const Ipp64f* a, const Ipp64f* b, int len, Ipp64f* r) noexcept {
  FV_CHECK3(a, b, r, len);
  long double sum = 0;
  for (int i = 0; i < len; ++i) {
    const long double d = static_cast<long double>(a[i]) - b[i];
    sum += d * d;
  }
  *r = static_cast<double>(std::sqrt(sum));
  return ippsts::NoErr;
}
IppStatus ippsNormDiff_Inf_64f(const Ipp64f* a, const Ipp64f* b, int len, Ipp64f* r) noexcept {
  FV_CHECK3(a, b, r, len);
  double m = 0.0;
  for (int i = 0; i < len; ++i) {
    const double d = std::fabs(a[i] - b[i]);
    if (d > m) m = d;
  }
  *r = m;
  return ippsts::NoErr;
}
IppStatus ippsNorm_L2_64fc64f(const Ipp64fc* s, int len, Ipp64f* r) noexcept {
  FV_CHECK2(s, r, len);
  long double sum = 0;
  for (int i = 0; i < len; ++i)
    sum += static_cast<long double>(s[i].re) * s[i].re + static_cast<long double>(s[i].im) * s[i].im;
  *r = static_cast<double>(std::sqrt(sum));
  return ippsts::NoErr;
}
IppStatus ippsDotProd_64f(const Ipp64f* a, const Ipp64f* b, int len, Ipp64f* r) noexcept {
  FV_CHECK3(a, b, r, len);
  fftDotProd_64f(a, b, len, r);
  return ippsts::NoErr;
}
IppStatus ippsDotProd_64fc(const Ipp64fc* a, const Ipp64fc* b, int len, Ipp64fc* r) noexcept {
  FV_CHECK3(a, b, r, len);
  double re = 0.0, im = 0.0;
  for (int i = 0; i < len; ++i) {
    re += a[i].re * b[i].re - a[i].im * b[i].im;
    im += a[i].re * b[i].im + a[i].im * b[i].re;
  }
  *r = {re, im};
  return ippsts::NoErr;
}
IppStatus ippsDotProd_32s_Sfs(const Ipp32s* a, const Ipp32s* b, int len, Ipp32s* r, int sf) noexcept {
  FV_CHECK3(a, b, r, len);
  long double sum = 0;
  for (int i = 0; i < len; ++i) sum += static_cast<long double>(static_cast<std::int64_t>(a[i]) * b[i]);
  if (sf < -31) sf = -31;
  if (sf > 93) sf = 93;
  *r = trcore::RoundSat32Ext(std::ldexp(sum, -sf));
  return ippsts::NoErr;
}
IppStatus ippsPowerSpectr_64fc(const Ipp64fc* s, Ipp64f* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  for (int i = 0; i < len; ++i) d[i] = s[i].re * s[i].re + s[i].im * s[i].im;
  return ippsts::NoErr;
}
IppStatus ippsPhase_64fc(const Ipp64fc* s, Ipp64f* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  for (int i = 0; i < len; ++i) d[i] = std::atan2(s[i].im, s[i].re);
  return ippsts::NoErr;
}
IppStatus ippsMagnitude_64fc(const Ipp64fc* s, Ipp64f* d, int len) noexcept {
  FV_CHECK2(s, d, len);
  for (int i = 0; i < len; ++i) d[i] = std::sqrt(s[i].re * s[i].re + s[i].im * s[i].im);
  return ippsts::NoErr;
}
IppStatus ippsNormalize_64f(const Ipp64f* s, Ipp64f* d, int len, Ipp64f vSub, Ipp64f vDiv) noexcept {
  FV_CHECK2(s, d, len);
  if (!(std::fabs(vDiv) >= DBL_MIN)) return ippsts::DivByZeroErr;
  const double r = 1.0 / vDiv;
  for (int i = 0; i < len; ++i) d[i] = (s[i] - vSub) * r;
  return ippsts::NoErr;
}
IppStatus ippsNormalize_32f(const Ipp32f* s, Ipp32f* d, int len, Ipp32f vSub, Ipp32f vDiv) noexcept {
  FV_CHECK2(s, d, len);
  if (!(std::fabs(vDiv) >= FLT_MIN)) return ippsts::DivByZeroErr;
  const float r = 1.0f / vDiv;
  for (int i = 0; i < len; ++i) d[i] = (s[i] - vSub) * r;
  return ippsts::NoErr;
}
IppStatus ippsNormalize_64fc(const Ipp64fc* s, Ipp64fc* d, int len, Ipp64fc vSub, Ipp64f vDiv) noexcept {
  FV_CHECK2(s, d, len);
  if (!(std::fabs(vDiv) >= DBL_MIN)) return ippsts::DivByZeroErr;
  const double r = 1.0 / vDiv;
  for (int i = 0; i < len; ++i) d[i] = {(s[i].re - vSub.re) * r, (s[i].im - vSub.im) * r};
  return ippsts::NoErr;
}
IppStatus ippsThreshold_64f_I(Ipp64f* d, int len, Ipp64f level, int relOp) noexcept {
  FV_CHECK1(d, len);
  if (relOp == ippCmpGreater) {
    for (int i = 0; i < len; ++i)
      if (!(d[i] <= level)) d[i] = level;
  } else {
    for (int i = 0; i < len; ++i)
      if (d[i] < level) d[i] = level;
  }
  return ippsts::NoErr;
}
IppStatus ippsThreshold_32f_I(Ipp32f* d, int len, Ipp32f level, int relOp) noexcept {
  FV_CHECK1(d, len);
  std::uint32_t lw;
  std::memcpy(&lw, &level, 4);
  std::uint32_t* w = reinterpret_cast<std::uint32_t*>(d);
  if (relOp == ippCmpGreater) {
    for (int i = 0; i < len; ++i)
      if (!(d[i] <= level)) w[i] = lw;
  } else {
    for (int i = 0; i < len; ++i)
      if (d[i] < level) w[i] = lw;
  }
  return ippsts::NoErr;
}
IppStatus ippsThreshold_64f(const Ipp64f* s, Ipp64f* d, int len, Ipp64f level, int relOp) noexcept {
  FV_CHECK2(s, d, len);
  if (relOp == ippCmpGreater) {
    for (int i = 0; i < len; ++i) d[i] = s[i] > level ? level : s[i];
  } else {
    for (int i = 0; i < len; ++i) d[i] = s[i] > level ? s[i] : level;
  }
  return ippsts::NoErr;
}

namespace {
void ComplexThreshold(const Ipp64fc* s, Ipp64fc* d, int len, double level, int relOp) noexcept {
  const double L = level * level;
  for (int i = 0; i < len; ++i) {
    const Ipp64fc x = s[i];
    const double m = x.re * x.re + x.im * x.im;
    if (relOp == ippCmpGreater) {
      if (m > L) {
        const double f = std::sqrt(L / m);
        d[i] = {x.re * f, x.im * f};
      } else {
        d[i] = x;
      }
    } else if (m < L) {
      if (m == 0) {
        d[i] = {level, 0.0};
      } else {
        const double f = std::sqrt(L / m);
        d[i] = {x.re * f, x.im * f};
      }
    } else {
      d[i] = x;
    }
  }
}
}  // namespace

IppStatus ippsThreshold_64fc(const Ipp64fc* s, Ipp64fc* d, int len, Ipp64f level, int relOp) noexcept {
  FV_CHECK2(s, d, len);
  if (level < 0) return ippsts::ThreshNegLevelErr;
  ComplexThreshold(s, d, len, level, relOp);
  return ippsts::NoErr;
}
IppStatus ippsThreshold_64fc_I(Ipp64fc* d, int len, Ipp64f level, int relOp) noexcept {
  FV_CHECK1(d, len);
  if (level < 0) return ippsts::ThreshNegLevelErr;
  ComplexThreshold(d, d, len, level, relOp);
  return ippsts::NoErr;
}
IppStatus ippsThreshold_LT_32s_I(Ipp32s* d, int len, Ipp32s level) noexcept {
  FV_CHECK1(d, len);
  for (int i = 0; i < len; ++i)
    if (d[i] < level) d[i] = level;
  return ippsts::NoErr;
}
IppStatus ippsThreshold_GT_32s_I(Ipp32s* d, int len, Ipp32s level) noexcept {
  FV_CHECK1(d, len);
  for (int i = 0; i < len; ++i)
    if (d[i] > level) d[i] = level;
  return ippsts::NoErr;
}
IppStatus ippsVectorJaehne_64f(Ipp64f* d, int len, Ipp64f magn) noexcept {
  FV_CHECK1(d, len);
  if (magn < 0) return ippsts::JaehneErr;
  if (len == 1) {
    d[0] = 0.0;
    return ippsts::NoErr;
  }
  const double step = 1.5707963267948966 / len;
  for (int n = 0; n < len; ++n) d[n] = magn * std::sin(n * (n * step));
  return ippsts::NoErr;
}
IppStatus ippsRandUniform_Direct_64f(Ipp64f* d, int len, Ipp64f low, Ipp64f high, unsigned int* pSeed) noexcept {
  if (!d || !pSeed) return ippsts::NullPtrErr;
  if (len < 1) return ippsts::SizeErr;
  const double M = (low + high) * 0.5;
  const double S = (high - low) * 2.3283064365387e-10;
  const std::uint32_t s = *pSeed;
  std::uint32_t A = s * 69069u + 1013904243u;
  std::uint32_t B = A * 69069u + 1013904243u;
  std::uint32_t K = s;
  std::uint32_t carry = 0xFFFFFFFFu;
  std::uint32_t y = 1131199209u;
  std::uint32_t t = 0;
  for (int i = 0; i < len; ++i) {
    y = y * 69069u + 1013904243u;
    const std::uint32_t dd = A - B + carry;
    const bool neg = static_cast<std::int32_t>(dd) < 0;
    carry = neg ? 0xFFFFFFFFu : 0u;
    t = neg ? dd - 18u : dd;
    B = A;
    A = K;
    K = t;
    const std::int32_t u = static_cast<std::int32_t>(t + y);
    d[i] = M + S * u;
  }
  *pSeed = t;
  return ippsts::NoErr;
}

}  // namespace trbuiltin
