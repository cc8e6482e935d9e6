// Aligned blocks and the copy, move, set and zero routines of the built-in
// primitives.
//
// MallocAligned32 returns a 32-byte aligned block; the heap pointer is kept in
// the pointer-sized slot just before it, so FreeAligned32 needs nothing else.
// The caller owns the block and releases it with FreeAligned32.
#pragma once

#include "platform/ipp/IppDefs.h"

void* MallocAligned32(int n) noexcept;
void FreeAligned32(void* p) noexcept;

namespace trbuiltin {

IppStatus ippsCopy_8u(const Ipp8u* pSrc, Ipp8u* pDst, int len) noexcept;
IppStatus ippsCopy_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len) noexcept;
IppStatus ippsCopy_64f(const Ipp64f* pSrc, Ipp64f* pDst, int len) noexcept;
IppStatus ippsMove_8u(const Ipp8u* pSrc, Ipp8u* pDst, int len) noexcept;
IppStatus ippsMove_64f(const Ipp64f* pSrc, Ipp64f* pDst, int len) noexcept;
IppStatus ippsSet_8u(Ipp8u val, Ipp8u* pDst, int len) noexcept;
IppStatus ippsSet_32s(Ipp32s val, Ipp32s* pDst, int len) noexcept;
IppStatus ippsSet_32f(Ipp32f val, Ipp32f* pDst, int len) noexcept;
IppStatus ippsSet_64f(Ipp64f val, Ipp64f* pDst, int len) noexcept;
IppStatus ippsSet_64fc(Ipp64fc val, Ipp64fc* pDst, int len) noexcept;
IppStatus ippsZero_8u(Ipp8u* pDst, int len) noexcept;
IppStatus ippsZero_16s(Ipp16s* pDst, int len) noexcept;
IppStatus ippsZero_32s(Ipp32s* pDst, int len) noexcept;
IppStatus ippsZero_32f(Ipp32f* pDst, int len) noexcept;
IppStatus ippsZero_64f(Ipp64f* pDst, int len) noexcept;
IppStatus ippsZero_64fc(Ipp64fc* pDst, int len) noexcept;

// Not bound to a name: used where a constant makes an integer operation the
// identity (copy) or makes every result 0 (zero).
IppStatus CopyWords32(const void* pSrc, void* pDst, int len) noexcept;
IppStatus ZeroWords32(void* pDst, int len) noexcept;

}  // namespace trbuiltin
