// FFTs of 2^n real doubles and the three layouts of a real spectrum
// (R0 and R(N/2) real, X1 .. X(N/2-1) complex):
//   CCS  (N + 2 doubles): R0, 0, Re X1, Im X1, ..., R(N/2), 0
//   Pack (N doubles):     R0, Re X1, Im X1, ..., Re X(N/2-1), Im X(N/2-1), R(N/2)
//   Perm (N doubles):     R0, R(N/2), Re X1, Im X1, ...
// For N = 1 the spectrum is R0 alone (CCS: R0, 0). Every transform may run in
// place and takes a work buffer as the complex transforms do.
#pragma once

#include "fft/FFTSetup.h"

extern "C" {

IppStatus ippsFFTFwd_RToCCS_64f(const Ipp64f* pSrc, Ipp64f* pDst, const FFTSpec* pSpec, Ipp8u* pBuffer);
IppStatus ippsFFTInv_CCSToR_64f(const Ipp64f* pSrc, Ipp64f* pDst, const FFTSpec* pSpec, Ipp8u* pBuffer);
IppStatus fftFwd_RToPack_64f(const Ipp64f* pSrc, Ipp64f* pDst, const FFTSpec* pSpec, Ipp8u* pBuffer);
IppStatus fftInv_PackToR_64f(const Ipp64f* pSrc, Ipp64f* pDst, const FFTSpec* pSpec, Ipp8u* pBuffer);
IppStatus fftFwd_RToPerm_64f(const Ipp64f* pSrc, Ipp64f* pDst, const FFTSpec* pSpec, Ipp8u* pBuffer);
IppStatus fftInv_PermToR_64f(const Ipp64f* pSrc, Ipp64f* pDst, const FFTSpec* pSpec, Ipp8u* pBuffer);

// Split passes between the N/2-point complex spectrum and the real spectrum.
void fftRealFwdPost(Ipp64f* pData, int M, int direction, const Ipp64fc* pTable);
void fftRealInvPre(const Ipp64f* pSrc, Ipp64f* pDst, int M, int direction, const Ipp64fc* pTable);

// Spectrum products over len doubles: s * conj(d) in Pack layout, s * d in Perm.
IppStatus fftMulPackConj_64f_I(const Ipp64f* pSrc, Ipp64f* pSrcDst, int len);
IppStatus fftMulPerm_64f_I(const Ipp64f* pSrc, Ipp64f* pSrcDst, int len);

}  // extern "C"
