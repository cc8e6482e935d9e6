#include "fft/FFTHelpers.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "fft/FFTKernels.h"

#include "fft/FFTReal.h"

namespace {

std::uint64_t round16(std::uint64_t v) { return (v + 15) & ~std::uint64_t(15); }

}  // namespace

extern "C" IppStatus fftFIRStateInit_64f(FIRState_64f** ppState, const Ipp64f* pTaps, int len,
                                         const Ipp64f* pDlyLine, std::int32_t tag) {
  if (!ppState || !pTaps)
    return ippsts::NullPtrErr;
  if (len < 1)
    return ippsts::SizeErr;
  FFTSpec* spec = nullptr;
  int order = 0, workBytes = 0;
  std::int64_t fftLen = 0;
  if (len > 31) {
    int e = 1;
    while (e < 31 && !(std::int64_t(len) < (std::int64_t(1) << e)))
      ++e;
    order = e + 1;
    IppStatus st = ippsFFTInitAlloc_R_64f(&spec, order, kFFTDivInvByN, 0);
    if (st != ippsts::NoErr)
      return st;
    fftGetBufSize_R_64f(spec, &workBytes);
    fftLen = std::int64_t(1) << order;
  }
  const std::uint64_t L = std::uint64_t(len);
  const std::uint64_t header = round16(sizeof(FIRState_64f));
  const std::uint64_t tapsBytes = round16(L * 8), delayBytes = round16((3 * L + 4) * 8);
  std::uint64_t total = header + tapsBytes + delayBytes;
  if (spec)
    total += 16 + std::uint64_t(fftLen) * 8 + round16(std::uint64_t(workBytes)) + std::uint64_t(fftLen) * 8;
  auto* block = static_cast<unsigned char*>(fftMalloc(std::int64_t(total)));
  if (!block) {
    if (spec)
      ippsFFTFree_R_64f(spec);
    return ippsts::MemAllocErr;
  }
  std::memset(block, 0, header);
  auto* s = reinterpret_cast<FIRState_64f*>(block);
  s->tag = tag;
  s->tapsLen = len;
  s->fftSpec = spec;
  s->fftWorkBytes = workBytes;
  s->owned = 1;
  s->delayPos = 0;
  s->taps = reinterpret_cast<Ipp64f*>(block + header);
  s->delay = reinterpret_cast<Ipp64f*>(block + header + tapsBytes);
  for (int i = 0; i < len; ++i)
    s->taps[i] = pTaps[len - 1 - i];
  // The delay line starts from zeros whatever the tag; given values are stored
  // reversed (the newest first).
  std::memset(s->delay, 0, delayBytes);
  if (pDlyLine)
    for (int i = 0; i < len; ++i)
      s->delay[i] = pDlyLine[len - 1 - i];
  s->blockLen = ((len + 3) & ~3) | 1;
  if (!spec) {
    s->fftLen = -1;
    s->tapsSpectrum = nullptr;
    s->fftBlock = nullptr;
    s->fftWork = nullptr;
    *ppState = s;
    return ippsts::NoErr;
  }
  unsigned char* area = block + header + tapsBytes + delayBytes + 16;
  s->fftLen = std::int32_t(fftLen);
  s->tapsSpectrum = reinterpret_cast<Ipp64f*>(area);
  area += std::uint64_t(fftLen) * 8;
  s->fftWork = workBytes > 0 ? area : nullptr;
  area += round16(std::uint64_t(workBytes));
  s->fftBlock = reinterpret_cast<Ipp64f*>(area);
  std::memcpy(s->tapsSpectrum, pTaps, L * 8);
  std::memset(s->tapsSpectrum + len, 0, std::size_t(fftLen - len) * 8);
  IppStatus st = fftFwd_RToPerm_64f(s->tapsSpectrum, s->tapsSpectrum, spec, s->fftWork);
  if (st != ippsts::NoErr) {
    ippsFFTFree_R_64f(spec);
    fftFree(block);
    return st;
  }
  *ppState = s;
  return ippsts::NoErr;
}

namespace {

// The slow path of the accurate sums, for data on which the vector kernels'
// double-double runs out of range: a product or a partial sum beyond the double
// range, or products so small that their errors fall below the smallest
// subnormal. The same two-sums on pairs of long doubles, whose exponents reach
// far beyond any product of two doubles: each product is formed exactly as
// four products of halves of 27 and 26 bits (each exact in 64 bits).
struct ExtendedPair {
  long double hi = 0, lo = 0;
  void add(long double v) {
    const long double s = hi + v, bb = s - hi;
    lo += (hi - (s - bb)) + (v - bb);
    hi = s;
  }
  void addProduct(double a, double b) {
    const double ah = upperBits(a), bh = upperBits(b), al = a - ah, bl = b - bh;
    add(static_cast<long double>(ah) * bh);
    add(static_cast<long double>(ah) * bl);
    add(static_cast<long double>(al) * bh);
    add(static_cast<long double>(al) * bl);
  }
  // hi + lo rounded to double (once, but where the residue's own rounding
  // decides a tie).
  double rounded() const {
    const double h = static_cast<double>(hi);
    if (!std::isfinite(h))
      return h;
    return h + static_cast<double>((hi - h) + lo);
  }
  // The value with the low 26 bits of its significand cleared (27 bits left).
  static double upperBits(double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    u &= ~std::uint64_t((1u << 26) - 1);
    std::memcpy(&v, &u, sizeof u);
    return v;
  }
};

// Whether some product of two non-zero elements is so small that its rounding
// error may fall below the subnormal range (exact zeros lose nothing).
bool anyTinyProduct(const Ipp64f* x, const Ipp64f* y, int len) {
  for (int i = 0; i < len; ++i)
    if (x[i] != 0.0 && y[i] != 0.0 && std::fabs(x[i] * y[i]) < 0x1p-968)
      return true;
  return false;
}

bool allFinite(const Ipp64f* x, int len) {
  for (int i = 0; i < len; ++i)
    if (!std::isfinite(x[i]))
      return false;
  return true;
}

}  // namespace

extern "C" void fftDotProd_64f(const Ipp64f* x, const Ipp64f* y, int len, Ipp64f* pDp) {
  if (len <= 0) {
    *pDp = 0.0;
    return;
  }
  double r = fftimpl::kernels().accurateDot(x, y, std::size_t(len));
  // Products whose errors may have fallen below the subnormal range leave
  // their mark only on results below len * 2^-1020, and only when there are
  // such products (silence, all zeros, needs no second pass); a product or a
  // partial sum beyond the range makes the result infinite or NaN.
  const bool finite = std::isfinite(r);
  if (finite ? std::fabs(r) < double(len) * 0x1p-1020 && anyTinyProduct(x, y, len)
             : allFinite(x, len) && allFinite(y, len)) {
    ExtendedPair sum;
    for (int i = 0; i < len; ++i)
      sum.addProduct(x[i], y[i]);
    r = sum.rounded();
  } else if (!finite) {
    // Infinite or NaN elements: the plain sum gives IEEE's answer.
    long double sum = 0.0L;
    for (int i = 0; i < len; ++i)
      sum += static_cast<long double>(x[i]) * static_cast<long double>(y[i]);
    r = static_cast<double>(sum);
  }
  *pDp = r;
}

extern "C" double fftSum_64f(const Ipp64f* x, int len) {
  if (len <= 0)
    return 0.0;
  const double r = fftimpl::kernels().accurateSum(x, std::size_t(len));
  if (std::isfinite(r))
    return r;
  if (!allFinite(x, len)) {
    double plain = 0.0;
    for (int i = 0; i < len; ++i)
      plain += x[i];
    return plain;
  }
  ExtendedPair sum;  // a partial sum beyond the double range
  for (int i = 0; i < len; ++i)
    sum.add(x[i]);
  return sum.rounded();
}

extern "C" IppStatus fftCopy_64fc(const Ipp64fc* pSrc, Ipp64fc* pDst, int len) {
  if (!pSrc || !pDst)
    return ippsts::NullPtrErr;
  if (len <= 0)
    return ippsts::SizeErr;
  std::memmove(pDst, pSrc, std::size_t(len) * sizeof(Ipp64fc));
  return ippsts::NoErr;
}

extern "C" IppStatus fftConj_64fc(const Ipp64fc* pSrc, Ipp64fc* pDst, int len) {
  if (!pSrc || !pDst)
    return ippsts::NullPtrErr;
  if (len <= 0)
    return ippsts::SizeErr;
  for (int i = 0; i < len; ++i)
    pDst[i] = {pSrc[i].re, -pSrc[i].im};
  return ippsts::NoErr;
}

extern "C" IppStatus fftConj_64fc_I(Ipp64fc* pSrcDst, int len) {
  if (!pSrcDst)
    return ippsts::NullPtrErr;
  if (len <= 0)
    return ippsts::SizeErr;
  for (int i = 0; i < len; ++i)
    pSrcDst[i].im = -pSrcDst[i].im;
  return ippsts::NoErr;
}
