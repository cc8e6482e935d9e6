/*
 * Forwards to malloc and free; size 0 becomes one byte, so nullptr only means failure.
 */
#include "audio/QBMalloc.h"

#include <cstdlib>

namespace QBMalloc {
void* _malloc(std::uint32_t Size) noexcept { return std::malloc(Size ? Size : 1); }
void _free(void* P) noexcept { std::free(P); }
}  // namespace QBMalloc
