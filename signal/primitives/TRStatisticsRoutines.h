// Built-in reductions (sums, means, deviations, extremes, norms, dot
// products), complex-to-real maps, normalisation, thresholds and generators.
#pragma once

#include "platform/ipp/IppDefs.h"
#include "platform/ipp/KernelDispatch.h"

namespace trbuiltin {

// Holds the vector kernels of the sums and means at or below a level (tests
// and benchmarks compare the levels; every level gives the same bits).
void LimitSumKernels(fvcpu::Level level) noexcept;

// The reductions return only a status and deliver the value through an output pointer. Being
// noexcept, they have no other way to report a failure than that status.
IppStatus ippsSum_64f(const Ipp64f* pSrc, int len, Ipp64f* pSum) noexcept;
IppStatus ippsMean_64f(const Ipp64f* pSrc, int len, Ipp64f* pMean) noexcept;
IppStatus ippsMean_32f(const Ipp32f* pSrc, int len, Ipp32f* pMean, int hint) noexcept;
IppStatus ippsStdDev_64f(const Ipp64f* pSrc, int len, Ipp64f* pStdDev) noexcept;
IppStatus ippsMax_64f(const Ipp64f* pSrc, int len, Ipp64f* pMax) noexcept;
IppStatus ippsMin_64f(const Ipp64f* pSrc, int len, Ipp64f* pMin) noexcept;
IppStatus ippsMaxIndx_64f(const Ipp64f* pSrc, int len, Ipp64f* pMax, int* pIndx) noexcept;
IppStatus ippsMinIndx_64f(const Ipp64f* pSrc, int len, Ipp64f* pMin, int* pIndx) noexcept;
// The three difference norms collapse the same element-wise differences in different ways. For {1,
// 5} against {4, 1} the differences are -3 and 4, so L1 is 7, L2 is 5 and Inf is 4.
IppStatus ippsNormDiff_L1_64f(const Ipp64f* pSrc1, const Ipp64f* pSrc2, int len, Ipp64f* pNorm) noexcept;
IppStatus ippsNormDiff_L2_64f(const Ipp64f* pSrc1, const Ipp64f* pSrc2, int len, Ipp64f* pNorm) noexcept;
IppStatus ippsNormDiff_Inf_64f(const Ipp64f* pSrc1, const Ipp64f* pSrc2, int len, Ipp64f* pNorm) noexcept;
IppStatus ippsNorm_L2_64fc64f(const Ipp64fc* pSrc, int len, Ipp64f* pNorm) noexcept;
IppStatus ippsDotProd_64f(const Ipp64f* pSrc1, const Ipp64f* pSrc2, int len, Ipp64f* pDp) noexcept;
IppStatus ippsDotProd_64fc(const Ipp64fc* pSrc1, const Ipp64fc* pSrc2, int len, Ipp64fc* pDp) noexcept;
// The products are summed into a 32-bit result, so the scale factor decides which part of a large
// sum fits. By the Sfs convention a positive factor divides by that power of two: a sum of 40 with
// factor 2 gives 10.
IppStatus ippsDotProd_32s_Sfs(const Ipp32s* pSrc1, const Ipp32s* pSrc2, int len, Ipp32s* pDp,
                              int scaleFactor) noexcept;
// From here the destination comes before len, unlike in the reductions above. The complex maps
// write one real per complex element: 3+4i has power 25 and magnitude 5.
IppStatus ippsPowerSpectr_64fc(const Ipp64fc* pSrc, Ipp64f* pDst, int len) noexcept;
IppStatus ippsPhase_64fc(const Ipp64fc* pSrc, Ipp64f* pDst, int len) noexcept;
IppStatus ippsMagnitude_64fc(const Ipp64fc* pSrc, Ipp64f* pDst, int len) noexcept;
// Subtracts first and divides second: 7 with vSub 1 and vDiv 2 gives 3.
IppStatus ippsNormalize_64f(const Ipp64f* pSrc, Ipp64f* pDst, int len, Ipp64f vSub, Ipp64f vDiv) noexcept;
IppStatus ippsNormalize_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len, Ipp32f vSub, Ipp32f vDiv) noexcept;
// The offset is complex but the divisor is real, so both parts are scaled alike.
IppStatus ippsNormalize_64fc(const Ipp64fc* pSrc, Ipp64fc* pDst, int len, Ipp64fc vSub, Ipp64f vDiv) noexcept;
// The side of the level that gets replaced is chosen at run time by relOp; the 32s forms below fix
// it in their names instead.
IppStatus ippsThreshold_64f_I(Ipp64f* pSrcDst, int len, Ipp64f level, int relOp) noexcept;
IppStatus ippsThreshold_32f_I(Ipp32f* pSrcDst, int len, Ipp32f level, int relOp) noexcept;
IppStatus ippsThreshold_64f(const Ipp64f* pSrc, Ipp64f* pDst, int len, Ipp64f level, int relOp) noexcept;
IppStatus ippsThreshold_64fc(const Ipp64fc* pSrc, Ipp64fc* pDst, int len, Ipp64f level, int relOp) noexcept;
IppStatus ippsThreshold_64fc_I(Ipp64fc* pSrcDst, int len, Ipp64f level, int relOp) noexcept;
IppStatus ippsThreshold_LT_32s_I(Ipp32s* pSrcDst, int len, Ipp32s level) noexcept;
IppStatus ippsThreshold_GT_32s_I(Ipp32s* pSrcDst, int len, Ipp32s level) noexcept;
IppStatus ippsVectorJaehne_64f(Ipp64f* pDst, int len, Ipp64f magn) noexcept;
// The seed goes in by pointer, so the generator's state belongs to the caller.
IppStatus ippsRandUniform_Direct_64f(Ipp64f* pDst, int len, Ipp64f low, Ipp64f high, unsigned int* pSeed) noexcept;

}  // namespace trbuiltin
