// Helpers that the signal core's convolution, correlation, dot-product and FIR
// routines call directly: the FIR state of a single-rate filter with double
// taps, the dot-product core and the complex copy and conjugation.
#pragma once

#include <cstdint>

#include "fft/FFTSetup.h"

// Tags of FIR states.
constexpr std::int32_t kFIRTag64f = 0x46493133;
constexpr std::int32_t kFIRTag64fAlt = 0x46493135;

// One fftMalloc block holds the header and every area it points to. A state
// serves one filter: calls on one state must not overlap.
struct FIRState_64f {
  std::int32_t tag;
  Ipp64f* taps;           // taps reversed: taps[i] = caller's taps[len-1-i]
  Ipp64f* delay;          // room for 3*len + 4 doubles; the first len are the delay values
  std::int32_t tapsLen;
  std::int32_t blockLen;  // ((len + 3) & ~3) | 1
  FFTSpec* fftSpec;       // real specification (flag 2) for len > 31, else nil
  Ipp64f* tapsSpectrum;   // Perm spectrum of the zero-padded taps, fftLen doubles
  std::int32_t fftLen;    // 2^order of fftSpec, or -1 without FFT
  std::int32_t delayPos;  // index of the oldest delay value
  Ipp64f* fftBlock;       // fftLen doubles of scratch for one block
  Ipp8u* fftWork;         // work buffer of fftSpec, nil when it needs none
  std::int32_t fftWorkBytes;
  std::int32_t owned;     // 1: the free routine releases the block and fftSpec
};

extern "C" {

// Makes a FIR state for len taps; pDlyLine (len values, newest last) may be nil
// for a zero delay line. On failure nothing stays allocated and *ppState is
// left as it was.
IppStatus fftFIRStateInit_64f(FIRState_64f** ppState, const Ipp64f* pTaps, int len, const Ipp64f* pDlyLine,
                              std::int32_t tag);

// Sum of x[i]*y[i] accumulated in extended precision (double-double: at least
// 106 bits), stored once as a double; len <= 0 stores 0.0.
void fftDotProd_64f(const Ipp64f* pSrc1, const Ipp64f* pSrc2, int len, Ipp64f* pDp);
// Sum of x[i] accumulated the same way; 0.0 for len <= 0.
double fftSum_64f(const Ipp64f* pSrc, int len);

IppStatus fftCopy_64fc(const Ipp64fc* pSrc, Ipp64fc* pDst, int len);
IppStatus fftConj_64fc(const Ipp64fc* pSrc, Ipp64fc* pDst, int len);
IppStatus fftConj_64fc_I(Ipp64fc* pSrcDst, int len);

}  // extern "C"
