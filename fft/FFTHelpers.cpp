#include "fft/FFTHelpers.h"

#include <cstring>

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

extern "C" void fftDotProd_64f(const Ipp64f* x, const Ipp64f* y, int len, Ipp64f* pDp) {
  long double sum = 0.0L;
  for (int i = 0; i < len; ++i)
    sum += static_cast<long double>(x[i]) * static_cast<long double>(y[i]);
  *pDp = static_cast<double>(sum);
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
