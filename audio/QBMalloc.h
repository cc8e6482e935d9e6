// The C heap for the system's C-style modules: blocks not zeroed, owned by the
// caller, given back with _free. Thread-safe (the process heap).
#pragma once

#include <cstdint>

namespace QBMalloc {
// nullptr when the heap has no memory.
void* _malloc(std::uint32_t Size) noexcept;
void _free(void* P) noexcept;
}  // namespace QBMalloc
