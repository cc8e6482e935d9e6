// Built-in element-wise arithmetic on singles, doubles and complex doubles.
#pragma once

#include "platform/ipp/IppDefs.h"

namespace trbuiltin {

// pDst must not overlap either source.
IppStatus ippsAdd_64f(const Ipp64f* pSrc1, const Ipp64f* pSrc2, Ipp64f* pDst, int len) noexcept;
// In the array forms ending in _I, pSrcDst is the left operand and receives the result; pSrc must
// not overlap it.
IppStatus ippsAdd_64f_I(const Ipp64f* pSrc, Ipp64f* pSrcDst, int len) noexcept;
// Here len counts complex values, not doubles. It must not exceed 1073741823, because the work is
// done on 2 * len doubles and that count is an int.
IppStatus ippsAdd_64fc(const Ipp64fc* pSrc1, const Ipp64fc* pSrc2, Ipp64fc* pDst, int len) noexcept;
IppStatus ippsAdd_64fc_I(const Ipp64fc* pSrc, Ipp64fc* pSrcDst, int len) noexcept;
IppStatus ippsSub_32f_I(const Ipp32f* pSrc, Ipp32f* pSrcDst, int len) noexcept;
// pSrc is the part taken away: pSrcDst[i] becomes pSrcDst[i] - pSrc[i].
IppStatus ippsSub_64f_I(const Ipp64f* pSrc, Ipp64f* pSrcDst, int len) noexcept;
IppStatus ippsSub_64fc_I(const Ipp64fc* pSrc, Ipp64fc* pSrcDst, int len) noexcept;
IppStatus ippsMul_32f(const Ipp32f* pSrc1, const Ipp32f* pSrc2, Ipp32f* pDst, int len) noexcept;
IppStatus ippsMul_32f_I(const Ipp32f* pSrc, Ipp32f* pSrcDst, int len) noexcept;
IppStatus ippsMul_64f(const Ipp64f* pSrc1, const Ipp64f* pSrc2, Ipp64f* pDst, int len) noexcept;
IppStatus ippsMul_64f_I(const Ipp64f* pSrc, Ipp64f* pSrcDst, int len) noexcept;
IppStatus ippsMul_64fc_I(const Ipp64fc* pSrc, Ipp64fc* pSrcDst, int len) noexcept;
// pSrc holds the divisors. A zero or NaN divisor does not stop the run: the remaining elements are
// still divided and DivByZero is returned at the end.
IppStatus ippsDiv_64f_I(const Ipp64f* pSrc, Ipp64f* pSrcDst, int len) noexcept;
IppStatus ippsDiv_64fc_I(const Ipp64fc* pSrc, Ipp64fc* pSrcDst, int len) noexcept;
IppStatus ippsAddC_64f(const Ipp64f* pSrc, Ipp64f val, Ipp64f* pDst, int len) noexcept;
IppStatus ippsAddC_64f_I(Ipp64f val, Ipp64f* pSrcDst, int len) noexcept;
IppStatus ippsAddC_64fc(const Ipp64fc* pSrc, Ipp64fc val, Ipp64fc* pDst, int len) noexcept;
IppStatus ippsAddC_64fc_I(Ipp64fc val, Ipp64fc* pSrcDst, int len) noexcept;
IppStatus ippsSubC_64f(const Ipp64f* pSrc, Ipp64f val, Ipp64f* pDst, int len) noexcept;
IppStatus ippsSubC_64f_I(Ipp64f val, Ipp64f* pSrcDst, int len) noexcept;
IppStatus ippsSubC_64fc(const Ipp64fc* pSrc, Ipp64fc val, Ipp64fc* pDst, int len) noexcept;
IppStatus ippsSubC_64fc_I(Ipp64fc val, Ipp64fc* pSrcDst, int len) noexcept;
// Computes val - pSrc[i], the reverse of ippsSubC_64f.
IppStatus ippsSubCRev_64f(const Ipp64f* pSrc, Ipp64f val, Ipp64f* pDst, int len) noexcept;
IppStatus ippsSubCRev_64f_I(Ipp64f val, Ipp64f* pSrcDst, int len) noexcept;
IppStatus ippsSubCRev_32f_I(Ipp32f val, Ipp32f* pSrcDst, int len) noexcept;
IppStatus ippsSubCRev_64fc(const Ipp64fc* pSrc, Ipp64fc val, Ipp64fc* pDst, int len) noexcept;
IppStatus ippsMulC_32f_I(Ipp32f val, Ipp32f* pSrcDst, int len) noexcept;
// A val of exactly 1 copies and a val of exactly 0 clears, without multiplying.
IppStatus ippsMulC_64f(const Ipp64f* pSrc, Ipp64f val, Ipp64f* pDst, int len) noexcept;
IppStatus ippsMulC_64f_I(Ipp64f val, Ipp64f* pSrcDst, int len) noexcept;
IppStatus ippsMulC_64fc(const Ipp64fc* pSrc, Ipp64fc val, Ipp64fc* pDst, int len) noexcept;
IppStatus ippsMulC_64fc_I(Ipp64fc val, Ipp64fc* pSrcDst, int len) noexcept;
// A zero val returns DivByZeroErr with pDst unwritten, unlike array division, which fills in
// substitute values and continues.
IppStatus ippsDivC_64f(const Ipp64f* pSrc, Ipp64f val, Ipp64f* pDst, int len) noexcept;
IppStatus ippsDivC_64f_I(Ipp64f val, Ipp64f* pSrcDst, int len) noexcept;
// Divisors too large or too small to be squared are still divided correctly, at the price of a
// slower loop.
IppStatus ippsDivC_64fc(const Ipp64fc* pSrc, Ipp64fc val, Ipp64fc* pDst, int len) noexcept;
IppStatus ippsDivC_64fc_I(Ipp64fc val, Ipp64fc* pSrcDst, int len) noexcept;

}  // namespace trbuiltin
