// Built-in elementary functions: absolute value, square, square root,
// exponential and logarithm of doubles; square and square root of complex
// doubles.
#pragma once

#include "platform/ipp/IppDefs.h"

namespace trbuiltin {

IppStatus ippsAbs_64f(const Ipp64f* pSrc, Ipp64f* pDst, int len) noexcept;
IppStatus ippsAbs_64f_I(Ipp64f* pSrcDst, int len) noexcept;
IppStatus ippsSqr_64f(const Ipp64f* pSrc, Ipp64f* pDst, int len) noexcept;
IppStatus ippsSqr_64f_I(Ipp64f* pSrcDst, int len) noexcept;
IppStatus ippsSqrt_64f(const Ipp64f* pSrc, Ipp64f* pDst, int len) noexcept;
IppStatus ippsSqrt_64f_I(Ipp64f* pSrcDst, int len) noexcept;
IppStatus ippsExp_64f(const Ipp64f* pSrc, Ipp64f* pDst, int len) noexcept;
IppStatus ippsExp_64f_I(Ipp64f* pSrcDst, int len) noexcept;
IppStatus ippsLn_64f(const Ipp64f* pSrc, Ipp64f* pDst, int len) noexcept;
IppStatus ippsLn_64f_I(Ipp64f* pSrcDst, int len) noexcept;
IppStatus ippsSqr_64fc(const Ipp64fc* pSrc, Ipp64fc* pDst, int len) noexcept;
IppStatus ippsSqr_64fc_I(Ipp64fc* pSrcDst, int len) noexcept;
IppStatus ippsSqrt_64fc(const Ipp64fc* pSrc, Ipp64fc* pDst, int len) noexcept;
IppStatus ippsSqrt_64fc_I(Ipp64fc* pSrcDst, int len) noexcept;

}  // namespace trbuiltin
