// The plain routines the audio package exports beside the audio line's
// primitive pointers (signal/FVBasicDispatcher.h, whose pointers the audio
// package uses as they are). Nothing of the system calls them.
#pragma once

#include <cstdint>

#include "platform/ipp/IppDefs.h"
#include "signal/primitives/FVBasicDispatcher.h"

namespace FVBasicDispatcher {
// dst := src shifted left by 8 (255 becomes 65280) over height rows of width
// elements; steps are byte distances between rows. Status 0; null pointers
// -8, a region side below 1 -6, nothing written then.
IppStatus ippiScale_8u16u_C1R(const Ipp8u* pSrc, int srcStep, Ipp16u* pDst, int dstStep, IppiSize roi) noexcept;
// A zero-filled block of Size bytes (nullptr for Size <= 0 or no memory);
// the caller owns it and gives it back with _ippFree.
void* _ippMalloc(std::int32_t Size) noexcept;
void _ippFree(void* P) noexcept;
}  // namespace FVBasicDispatcher
