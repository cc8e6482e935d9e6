#include "fft/FFTReal.h"

#include <cstring>

#include "fft/FFTComplex.h"
#include "fft/FFTKernels.h"

namespace {

enum class Layout { CCS, Pack, Perm };

constexpr double kSqrtHalf = 0.7071067811865476;
constexpr double kSqrt2 = 1.4142135623730951;

// Forward real transform of 1, 2, 4 or 8 points into Perm.
void fwdCodelet(int n, const double* s, double* d, bool scaled, double f) {
  double y[8];
  switch (n) {
    case 0:
      y[0] = s[0];
      break;
    case 1:
      y[0] = s[0] + s[1];
      y[1] = s[0] - s[1];
      break;
    case 2:
      y[0] = s[0] + s[1] + s[2] + s[3];
      y[1] = s[0] - s[1] + s[2] - s[3];
      y[2] = s[0] - s[2];
      y[3] = s[3] - s[1];
      break;
    default: {
      const double a0 = s[0] + s[4], a1 = s[0] - s[4], b0 = s[2] + s[6], b1 = s[2] - s[6];
      const double c0 = s[1] + s[5], c1 = s[1] - s[5], d0 = s[3] + s[7], d1 = s[3] - s[7];
      const double p = kSqrtHalf * (c1 - d1), q = kSqrtHalf * (c1 + d1);
      y[0] = (a0 + b0) + (c0 + d0);
      y[1] = (a0 + b0) - (c0 + d0);
      y[2] = a1 + p;
      y[3] = -b1 - q;
      y[4] = a0 - b0;
      y[5] = d0 - c0;
      y[6] = a1 - p;
      y[7] = b1 - q;
      break;
    }
  }
  const int N = 1 << n;
  for (int i = 0; i < N; ++i)
    d[i] = scaled ? y[i] * f : y[i];
}

// Inverse real transform of 1, 2, 4 or 8 points from Perm.
void invCodelet(int n, const double* s, double* d, bool scaled, double f) {
  double y[8];
  switch (n) {
    case 0:
      y[0] = s[0];
      break;
    case 1:
      y[0] = s[0] + s[1];
      y[1] = s[0] - s[1];
      break;
    case 2: {
      const double sum = s[0] + s[1], dif = s[0] - s[1];
      y[0] = sum + 2 * s[2];
      y[1] = dif - 2 * s[3];
      y[2] = sum - 2 * s[2];
      y[3] = dif + 2 * s[3];
      break;
    }
    default: {
      const double sum = s[0] + s[1], dif = s[0] - s[1];
      const double r1 = s[2], i1 = s[3], r2 = s[4], i2 = s[5], r3 = s[6], i3 = s[7];
      const double e0 = sum + 2 * r2, e1 = sum - 2 * r2;  // even outputs share R0 + R4 +- 2 Re X2
      y[0] = e0 + 2 * (r1 + r3);
      y[4] = e0 - 2 * (r1 + r3);
      y[2] = e1 - 2 * (i1 - i3);
      y[6] = e1 + 2 * (i1 - i3);
      const double u = kSqrt2 * (r1 - i1), v = kSqrt2 * (r1 + i1);
      const double w = kSqrt2 * (r3 + i3), z = kSqrt2 * (r3 - i3);
      y[1] = dif + (u - w) - 2 * i2;
      y[5] = dif - (u - w) - 2 * i2;
      y[3] = dif - (v - z) + 2 * i2;
      y[7] = dif + (v - z) + 2 * i2;
      break;
    }
  }
  const int N = 1 << n;
  for (int i = 0; i < N; ++i)
    d[i] = scaled ? y[i] * f : y[i];
}

IppStatus checkArgs(const Ipp64f* src, const Ipp64f* dst, const FFTSpec* s) {
  if (!s)
    return ippsts::NullPtrErr;
  if (s->kind != kFFTSpecReal)
    return ippsts::ContextMatchErr;
  if (!src || !dst)
    return ippsts::NullPtrErr;
  return ippsts::NoErr;
}

IppStatus forward(const Ipp64f* src, Ipp64f* dst, const FFTSpec* s, Ipp8u* buffer, Layout layout) {
  IppStatus st = checkArgs(src, dst, s);
  if (st != ippsts::NoErr)
    return st;
  const int n = s->order;
  const std::int64_t N = std::int64_t(1) << n;
  const bool scaled = s->fwdScaling == 1;
  if (n <= 3) {
    fwdCodelet(n, src, dst, scaled, s->factor);
  } else {
    const std::int64_t M = N / 2;
    if (!fftimpl::passOrderRun(s, src, dst, n - 1, false, scaled)) {
      fftimpl::WorkBuffer work;
      st = work.choose(s, buffer);
      if (st != ippsts::NoErr)
        return st;
      fftimpl::complexRun(s, src, dst, n - 1, false, scaled, work.get());
    }
    const double p = dst[0], q = dst[1];
    dst[0] = p + q;
    dst[1] = p - q;
    if (const auto post = fftimpl::kernels().realPostSplit; post && s->stages.realLo)
      post(dst, int(M), s->stages.realLo, s->stages.realHi, s->stages.realLoOrder);
    else
      fftRealFwdPost(dst, int(M), 1, s->realFwd);
  }
  // dst holds Perm.
  if (layout == Layout::Pack && N > 2) {
    const double nyq = dst[1];
    std::memmove(dst + 1, dst + 2, std::size_t(N - 2) * sizeof(double));
    dst[N - 1] = nyq;
  } else if (layout == Layout::CCS) {
    if (N == 1) {
      dst[1] = 0.0;
    } else {
      dst[N] = dst[1];
      dst[N + 1] = 0.0;
      dst[1] = 0.0;
    }
  }
  return ippsts::NoErr;
}

IppStatus inverse(const Ipp64f* src, Ipp64f* dst, const FFTSpec* s, Ipp8u* buffer, Layout layout) {
  IppStatus st = checkArgs(src, dst, s);
  if (st != ippsts::NoErr)
    return st;
  const int n = s->order;
  const std::int64_t N = std::int64_t(1) << n;
  const bool scaled = s->invScaling == 1;
  fftimpl::WorkBuffer work;
  if (n > 3) {
    st = work.choose(s, buffer);
    if (st != ippsts::NoErr)
      return st;
  }
  const std::int64_t M = N / 2;
  // The split pass wants the spectrum in Perm arrangement: R0, R(N/2), then
  // X[k] (k >= 1) at 2k, 2k+1, which it reads before it writes them. CCS
  // holds those where Perm does, so for the split pass it is read from the
  // source as it is, with no copy first; the short transforms and Pack get
  // the spectrum brought into Perm arrangement. For N = 1 only R0 exists.
  const double* spec = src;
  double r0 = src[0], nyq = N > 1 ? src[1] : 0.0;
  if (layout != Layout::Perm && N > 1) {
    nyq = layout == Layout::CCS ? src[N] : src[N - 1];
    if (layout == Layout::Pack || n <= 3) {
      if (layout == Layout::CCS) {
        if (src != dst)
          std::memcpy(dst + 2, src + 2, std::size_t(N - 2) * sizeof(double));
      } else {
        std::memmove(dst + 2, src + 1, std::size_t(N - 2) * sizeof(double));
      }
      dst[0] = r0;
      dst[1] = nyq;
      spec = dst;
    }
  }
  if (n <= 3) {
    invCodelet(n, spec, dst, scaled, s->factor);
    return ippsts::NoErr;
  }
  const int p = n - 1;
  if (fftRealInvHalfInWork(p)) {
    // The complex half (joined, or one order above them the four-step plan,
    // whose work follows) runs out of place from the work buffer, where the
    // split pass writes the whole sequence (FFTSpec::workBytes counts it): in
    // place as out of place, so the two agree.
    double* w = work.get();
    fftRealInvPre(spec, w, int(M), -1, s->realInv);
    w[0] = r0 + nyq;
    w[1] = r0 - nyq;
    fftimpl::complexRun(s, w, dst, p, true, scaled, p > kFFTJoin32Order ? w + (std::size_t(2) << p) : nullptr);
    return ippsts::NoErr;
  }
  // A complex half of order kFFTJoin4Order runs joined in place after the
  // split pass, also out of place (its sequences are read whole into a stack
  // copy, no gathering); those above kFFTJoin32Order run the four-step plan.
  if (p != kFFTJoin4Order && fftimpl::rowOrderSplit(s, p) != 0 && spec != dst) {
    // Out of place, the split pass feeds the complex transform's rows itself.
    fftimpl::complexRunFromReal(s, spec, dst, p, scaled, work.get(), r0 + nyq, r0 - nyq);
    return ippsts::NoErr;
  }
  fftRealInvPre(spec, dst, int(M), -1, s->realInv);
  dst[0] = r0 + nyq;
  dst[1] = r0 - nyq;
  fftimpl::complexRun(s, dst, dst, n - 1, true, scaled, work.get(), true);
  return ippsts::NoErr;
}

}  // namespace

extern "C" void fftRealFwdPost(Ipp64f* x, int M, int direction, const Ipp64fc* t) {
  fftimpl::kernels().realPost(x, M, t);
}

extern "C" void fftRealInvPre(const Ipp64f* src, Ipp64f* dst, int M, int direction, const Ipp64fc* t) {
  fftimpl::kernels().realPre(src, dst, M, t);
}

extern "C" IppStatus ippsFFTFwd_RToCCS_64f(const Ipp64f* pSrc, Ipp64f* pDst, const FFTSpec* pSpec, Ipp8u* pBuffer) {
  return forward(pSrc, pDst, pSpec, pBuffer, Layout::CCS);
}
extern "C" IppStatus ippsFFTInv_CCSToR_64f(const Ipp64f* pSrc, Ipp64f* pDst, const FFTSpec* pSpec, Ipp8u* pBuffer) {
  return inverse(pSrc, pDst, pSpec, pBuffer, Layout::CCS);
}
extern "C" IppStatus fftFwd_RToPack_64f(const Ipp64f* pSrc, Ipp64f* pDst, const FFTSpec* pSpec, Ipp8u* pBuffer) {
  return forward(pSrc, pDst, pSpec, pBuffer, Layout::Pack);
}
extern "C" IppStatus fftInv_PackToR_64f(const Ipp64f* pSrc, Ipp64f* pDst, const FFTSpec* pSpec, Ipp8u* pBuffer) {
  return inverse(pSrc, pDst, pSpec, pBuffer, Layout::Pack);
}
extern "C" IppStatus fftFwd_RToPerm_64f(const Ipp64f* pSrc, Ipp64f* pDst, const FFTSpec* pSpec, Ipp8u* pBuffer) {
  return forward(pSrc, pDst, pSpec, pBuffer, Layout::Perm);
}
extern "C" IppStatus fftInv_PermToR_64f(const Ipp64f* pSrc, Ipp64f* pDst, const FFTSpec* pSpec, Ipp8u* pBuffer) {
  return inverse(pSrc, pDst, pSpec, pBuffer, Layout::Perm);
}

extern "C" IppStatus fftMulPackConj_64f_I(const Ipp64f* s, Ipp64f* d, int len) {
  if (!s || !d)
    return ippsts::NullPtrErr;
  if (len < 1)
    return ippsts::SizeErr;
  d[0] *= s[0];
  int end = len;
  if (len % 2 == 0) {
    d[len - 1] *= s[len - 1];
    end = len - 1;
  }
  for (int i = 1; i + 1 < end; i += 2) {
    const double sr = s[i], si = s[i + 1], dr = d[i], di = d[i + 1];
    d[i] = sr * dr + si * di;
    d[i + 1] = si * dr - sr * di;
  }
  return ippsts::NoErr;
}

extern "C" IppStatus fftMulPerm_64f_I(const Ipp64f* s, Ipp64f* d, int len) {
  if (!s || !d)
    return ippsts::NullPtrErr;
  if (len < 1)
    return ippsts::SizeErr;
  d[0] *= s[0];
  int i = 1;
  if (len % 2 == 0) {
    d[1] *= s[1];
    i = 2;
  }
  for (; i + 1 < len; i += 2) {
    const double sr = s[i], si = s[i + 1], dr = d[i], di = d[i + 1];
    d[i] = sr * dr - si * di;
    d[i + 1] = sr * di + si * dr;
  }
  return ippsts::NoErr;
}
