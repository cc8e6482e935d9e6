// Built-in conversions between element types, complex split and join, and
// byte-order swaps.
#pragma once

#include <cstdint>

#include "platform/ipp/IppDefs.h"

namespace trbuiltin {

IppStatus ippsConvert_32f64f(const Ipp32f* pSrc, Ipp64f* pDst, int len) noexcept;
IppStatus ippsConvert_32s64f(const Ipp32s* pSrc, Ipp64f* pDst, int len) noexcept;
IppStatus ippsConvert_32s32f(const Ipp32s* pSrc, Ipp32f* pDst, int len) noexcept;
// NaN gives the negated largest finite single; values beyond the single range
// saturate to it by sign.
IppStatus ippsConvert_64f32f(const Ipp64f* pSrc, Ipp32f* pDst, int len) noexcept;
IppStatus ippsConvert_16s64f_Sfs(const Ipp16s* pSrc, Ipp64f* pDst, int len, int scaleFactor) noexcept;
IppStatus ippsConvert_64f32s_Sfs(const Ipp64f* pSrc, Ipp32s* pDst, int len, int rndMode, int scaleFactor) noexcept;
IppStatus ippsConvert_32f32s_Sfs(const Ipp32f* pSrc, Ipp32s* pDst, int len, int rndMode, int scaleFactor) noexcept;
IppStatus ippsRealToCplx_64f(const Ipp64f* pSrcRe, const Ipp64f* pSrcIm, Ipp64fc* pDst, int len) noexcept;
IppStatus ippsRealToCplx_32f(const Ipp32f* pSrcRe, const Ipp32f* pSrcIm, Ipp32fc* pDst, int len) noexcept;
IppStatus ippsReal_64fc(const Ipp64fc* pSrc, Ipp64f* pDstRe, int len) noexcept;
IppStatus ippsImag_64fc(const Ipp64fc* pSrc, Ipp64f* pDstIm, int len) noexcept;
IppStatus ippsSwapBytes_16u(const Ipp16u* pSrc, Ipp16u* pDst, int len) noexcept;
IppStatus ippsSwapBytes_24u(const Ipp8u* pSrc, Ipp8u* pDst, int len) noexcept;
IppStatus ippsSwapBytes_32u(const Ipp32u* pSrc, Ipp32u* pDst, int len) noexcept;
IppStatus ippsSwapBytes_32u_I(Ipp32u* pSrcDst, int len) noexcept;

}  // namespace trbuiltin

// Plain converters used by the real buffer's constructors; nothing happens for
// a count of 0 or less.
void ConvertInt64ToDouble(const std::int64_t* pSrc, double* pDst, int count) noexcept;
void ConvertUInt64ToDouble(const std::uint64_t* pSrc, double* pDst, int count) noexcept;
