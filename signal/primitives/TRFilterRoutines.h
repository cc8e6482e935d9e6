// Built-in convolution, auto- and cross-correlation, FIR filtering with a state
// and the completion of a packed conjugate-symmetric spectrum. Long inputs go
// through the FFT engine, called directly (never through the primitive
// pointers), so results do not depend on which FFT routines are bound.
#pragma once

#include "fft/FFTHelpers.h"
#include "platform/ipp/IppDefs.h"

namespace trbuiltin {

IppStatus ippsConv_64f(const Ipp64f* pSrc1, int src1Len, const Ipp64f* pSrc2, int src2Len, Ipp64f* pDst) noexcept;
IppStatus ippsAutoCorr_64f(const Ipp64f* pSrc, int srcLen, Ipp64f* pDst, int dstLen) noexcept;
IppStatus ippsAutoCorr_NormA_64f(const Ipp64f* pSrc, int srcLen, Ipp64f* pDst, int dstLen) noexcept;
IppStatus ippsAutoCorr_NormB_64f(const Ipp64f* pSrc, int srcLen, Ipp64f* pDst, int dstLen) noexcept;
IppStatus ippsAutoCorr_64fc(const Ipp64fc* pSrc, int srcLen, Ipp64fc* pDst, int dstLen) noexcept;
IppStatus ippsAutoCorr_NormA_64fc(const Ipp64fc* pSrc, int srcLen, Ipp64fc* pDst, int dstLen) noexcept;
IppStatus ippsAutoCorr_NormB_64fc(const Ipp64fc* pSrc, int srcLen, Ipp64fc* pDst, int dstLen) noexcept;
IppStatus ippsCrossCorr_64f(const Ipp64f* pSrc1, int src1Len, const Ipp64f* pSrc2, int src2Len, Ipp64f* pDst,
                            int dstLen, int lowLag) noexcept;
IppStatus ippsCrossCorr_64fc(const Ipp64fc* pSrc1, int src1Len, const Ipp64fc* pSrc2, int src2Len, Ipp64fc* pDst,
                             int dstLen, int lowLag) noexcept;
// The caller owns the state and releases it with ippsFIRFree_64f; one state
// must not be used by two calls at once.
IppStatus ippsFIRInitAlloc_64f(FIRState_64f** ppState, const Ipp64f* pTaps, int tapsLen,
                               const Ipp64f* pDlyLine) noexcept;
IppStatus ippsFIR_64f(const Ipp64f* pSrc, Ipp64f* pDst, int numIters, FIRState_64f* pState) noexcept;
IppStatus ippsFIRFree_64f(FIRState_64f* pState) noexcept;
IppStatus ippsConjCcs_64fc_I(Ipp64fc* pSrcDst, int lenDst) noexcept;

}  // namespace trbuiltin
