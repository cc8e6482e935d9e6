// Built-in integer arithmetic with scale factors (Sfs: exact result times
// 2^-scaleFactor, rounded to nearest with ties to even, saturated), bitwise
// logic and shifts.
#pragma once

#include "platform/ipp/IppDefs.h"

namespace trbuiltin {

// The sum is exact before scaling, so 2147483647 + 1 gives 1073741824 with scaleFactor 1 and
// saturates to 2147483647 with scaleFactor 0.
IppStatus ippsAdd_32s_ISfs(const Ipp32s* pSrc, Ipp32s* pSrcDst, int len, int scaleFactor) noexcept;
// Subtracts pSrc from pSrcDst, so the operand order matters: 10 in pSrcDst and 3 in pSrc leave 7.
IppStatus ippsSub_32s_ISfs(const Ipp32s* pSrc, Ipp32s* pSrcDst, int len, int scaleFactor) noexcept;
// A negative scaleFactor multiplies: 3 * 5 with scaleFactor -2 gives 60, while 65536 * 65536 needs
// a scaleFactor of 2 or more to escape saturation.
IppStatus ippsMul_32s_ISfs(const Ipp32s* pSrc, Ipp32s* pSrcDst, int len, int scaleFactor) noexcept;
// pSrcDst holds the dividends and pSrc the divisors. The quotient is rounded, not truncated: 7 / 2
// gives 4 with scaleFactor 0.
IppStatus ippsDiv_32s_ISfs(const Ipp32s* pSrc, Ipp32s* pSrcDst, int len, int scaleFactor) noexcept;
IppStatus ippsAddC_32s_ISfs(Ipp32s val, Ipp32s* pSrcDst, int len, int scaleFactor) noexcept;
IppStatus ippsAddC_32s_Sfs(const Ipp32s* pSrc, Ipp32s val, Ipp32s* pDst, int len, int scaleFactor) noexcept;
IppStatus ippsSubC_32s_ISfs(Ipp32s val, Ipp32s* pSrcDst, int len, int scaleFactor) noexcept;
IppStatus ippsSubC_32s_Sfs(const Ipp32s* pSrc, Ipp32s val, Ipp32s* pDst, int len, int scaleFactor) noexcept;
// Operands are reversed, val minus the element: val 10 and element 3 give 7 where
// ippsSubC_32s_ISfs gives -7.
IppStatus ippsSubCRev_32s_ISfs(Ipp32s val, Ipp32s* pSrcDst, int len, int scaleFactor) noexcept;
IppStatus ippsSubCRev_32s_Sfs(const Ipp32s* pSrc, Ipp32s val, Ipp32s* pDst, int len, int scaleFactor) noexcept;
IppStatus ippsMulC_32s_ISfs(Ipp32s val, Ipp32s* pSrcDst, int len, int scaleFactor) noexcept;
IppStatus ippsMulC_32s_Sfs(const Ipp32s* pSrc, Ipp32s val, Ipp32s* pDst, int len, int scaleFactor) noexcept;
IppStatus ippsAdd_8u_ISfs(const Ipp8u* pSrc, Ipp8u* pSrcDst, int len, int scaleFactor) noexcept;
// Unsigned saturation stops at 0 from below: 3 - 5 stores 0, not 254.
IppStatus ippsSub_8u_ISfs(const Ipp8u* pSrc, Ipp8u* pSrcDst, int len, int scaleFactor) noexcept;
IppStatus ippsMul_8u_ISfs(const Ipp8u* pSrc, Ipp8u* pSrcDst, int len, int scaleFactor) noexcept;

IppStatus ippsAnd_32u_I(const Ipp32u* pSrc, Ipp32u* pSrcDst, int len) noexcept;
IppStatus ippsOr_32u_I(const Ipp32u* pSrc, Ipp32u* pSrcDst, int len) noexcept;
IppStatus ippsXor_32u_I(const Ipp32u* pSrc, Ipp32u* pSrcDst, int len) noexcept;
IppStatus ippsAndC_32u_I(Ipp32u val, Ipp32u* pSrcDst, int len) noexcept;
IppStatus ippsOrC_32u_I(Ipp32u val, Ipp32u* pSrcDst, int len) noexcept;
IppStatus ippsXorC_32u_I(Ipp32u val, Ipp32u* pSrcDst, int len) noexcept;
IppStatus ippsAndC_32u(const Ipp32u* pSrc, Ipp32u val, Ipp32u* pDst, int len) noexcept;
IppStatus ippsOrC_32u(const Ipp32u* pSrc, Ipp32u val, Ipp32u* pDst, int len) noexcept;
IppStatus ippsXorC_32u(const Ipp32u* pSrc, Ipp32u val, Ipp32u* pDst, int len) noexcept;
IppStatus ippsLShiftC_32s(const Ipp32s* pSrc, int val, Ipp32s* pDst, int len) noexcept;
// A signed right shift rounds towards minus infinity: -5 by 1 gives -3, while a scaleFactor of 1
// would round -2.5 to -2.
IppStatus ippsRShiftC_32s(const Ipp32s* pSrc, int val, Ipp32s* pDst, int len) noexcept;
IppStatus ippsLShiftC_32s_I(int val, Ipp32s* pSrcDst, int len) noexcept;
IppStatus ippsRShiftC_32s_I(int val, Ipp32s* pSrcDst, int len) noexcept;

}  // namespace trbuiltin

// Plain division by a constant, truncated toward zero; never bound to the
// library. The scale factor is accepted and not applied. Nothing happens for
// len <= 0, null pointers or val = 0; -2147483648 / -1 gives 2147483647.
void ippsDivC_32s_ISfs(Ipp32s val, Ipp32s* pSrcDst, int len, int scaleFactor) noexcept;
// Returns no status, so with val = 0 pDst keeps its old contents and the caller is not told. 7 / 2
// gives 3 here.
void ippsDivC_32s_Sfs(const Ipp32s* pSrc, Ipp32s val, Ipp32s* pDst, int len, int scaleFactor) noexcept;
