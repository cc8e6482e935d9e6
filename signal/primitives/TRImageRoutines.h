// Built-in image primitives: fill, copy, mirror, look-up table and alpha
// composition of 8-bit four-channel images, copy of 32-bit one-channel images.
// Images are (first pixel, step in bytes, region size); rows top to bottom.
#pragma once

#include "platform/ipp/IppDefs.h"

namespace trbuiltin {

IppStatus ippiSet_8u_C4R(const Ipp8u value[4], Ipp8u* pDst, int dstStep, IppiSize roiSize) noexcept;
IppStatus ippiCopy_8u_C4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize) noexcept;
IppStatus ippiCopy_32s_C1R(const Ipp32s* pSrc, int srcStep, Ipp32s* pDst, int dstStep, IppiSize roiSize) noexcept;
// flip: 0 about the horizontal axis, 1 about the vertical axis, 2 both.
IppStatus ippiMirror_8u_C4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize,
                            int flip) noexcept;
IppStatus ippiMirror_8u_C3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize,
                            int flip) noexcept;
IppStatus ippiMirror_8u_C3IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, int flip) noexcept;
IppStatus ippiLUT_Linear_8u_C4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize,
                                const Ipp32s* pValues[4], const Ipp32s* pLevels[4], int nLevels[4]) noexcept;
// alphaType 0..5: over, in, out, atop, xor, plus on straight colours; 6..11 the
// same on premultiplied colours.
IppStatus ippiAlphaComp_8u_AC4R(const Ipp8u* pSrc1, int src1Step, const Ipp8u* pSrc2, int src2Step, Ipp8u* pDst,
                                int dstStep, IppiSize roiSize, int alphaType) noexcept;

}  // namespace trbuiltin
