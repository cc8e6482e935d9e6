// Built-in window functions: Bartlett, Blackman, Hamming, Hann and Kaiser, on
// real vectors (in place and out of place) and complex vectors (in place).
#pragma once

#include "platform/ipp/IppDefs.h"

namespace trbuiltin {

IppStatus ippsWinBartlett_64f_I(Ipp64f* pSrcDst, int len) noexcept;
IppStatus ippsWinBartlett_64f(const Ipp64f* pSrc, Ipp64f* pDst, int len) noexcept;
IppStatus ippsWinBartlett_64fc_I(Ipp64fc* pSrcDst, int len) noexcept;
IppStatus ippsWinBlackman_64f_I(Ipp64f* pSrcDst, int len, Ipp64f alpha) noexcept;
IppStatus ippsWinBlackman_64f(const Ipp64f* pSrc, Ipp64f* pDst, int len, Ipp64f alpha) noexcept;
IppStatus ippsWinBlackman_64fc_I(Ipp64fc* pSrcDst, int len, Ipp64f alpha) noexcept;
IppStatus ippsWinHamming_64f_I(Ipp64f* pSrcDst, int len) noexcept;
IppStatus ippsWinHamming_64f(const Ipp64f* pSrc, Ipp64f* pDst, int len) noexcept;
IppStatus ippsWinHamming_64fc_I(Ipp64fc* pSrcDst, int len) noexcept;
IppStatus ippsWinHann_64f_I(Ipp64f* pSrcDst, int len) noexcept;
IppStatus ippsWinHann_64f(const Ipp64f* pSrc, Ipp64f* pDst, int len) noexcept;
IppStatus ippsWinHann_64fc_I(Ipp64fc* pSrcDst, int len) noexcept;
IppStatus ippsWinKaiser_64f_I(Ipp64f* pSrcDst, int len, Ipp32f alpha) noexcept;
IppStatus ippsWinKaiser_64f(const Ipp64f* pSrc, Ipp64f* pDst, int len, Ipp32f alpha) noexcept;
IppStatus ippsWinKaiser_64fc_I(Ipp64fc* pSrcDst, int len, Ipp32f alpha) noexcept;

// The modified Bessel function of the first kind and order zero, by the
// polynomial approximations of the Kaiser window.
double KaiserBesselI0(double x) noexcept;

}  // namespace trbuiltin
