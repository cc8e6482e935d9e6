/*
 * Widens 8-bit images to 16 bits and hands out zeroed heap memory, reporting bad arguments by
 * status or null and not by exception.
 */
#include "audio/FVBasicExports.h"

#include <cstdlib>

#include "signal/primitives/TRIppStatus.h"

namespace FVBasicDispatcher {

IppStatus ippiScale_8u16u_C1R(const Ipp8u* pSrc, int srcStep, Ipp16u* pDst, int dstStep, IppiSize roi) noexcept {
  if (!pSrc || !pDst)
    return ippsts::NullPtrErr;
  if (roi.width < 1 || roi.height < 1)
    return ippsts::SizeErr;
  const auto* s = reinterpret_cast<const std::uint8_t*>(pSrc);
  auto* d = reinterpret_cast<std::uint8_t*>(pDst);
  // The steps are added to byte pointers, so padding between rows is skipped and stays unwritten
  // in the destination.
  for (int y = 0; y < roi.height; ++y, s += srcStep, d += dstStep) {
    auto* row = reinterpret_cast<Ipp16u*>(d);
    for (int x = 0; x < roi.width; ++x)
      row[x] = static_cast<Ipp16u>(s[x] << 8);
  }
  return ippsts::NoErr;
}

void* _ippMalloc(std::int32_t Size) noexcept { return Size > 0 ? std::calloc(static_cast<std::size_t>(Size), 1) : nullptr; }

void _ippFree(void* P) noexcept { std::free(P); }

}  // namespace FVBasicDispatcher
