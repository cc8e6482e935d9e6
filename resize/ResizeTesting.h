// Hooks for the engine's own tests: forcing allocation failures and the
// portable kernel bodies. Not for applications.
#pragma once

#include <ostream>

#include "resize/ResizeKernelTable.h"

namespace resize_testing {
// Makes the allocation after the next `n` ones fail (n < 0: never fail).
void FailAllocationAfter(int n);
// Uses the portable kernel bodies even where a faster set is available.
void ForceBaseKernels(bool on);
// Kernel sets in increasing order; the engine uses the best one that the
// processor runs and that is not above the limit (Best by default).
enum class KernelLevel { Base = 0, Avx2 = 1, Best = 2 };
// How a test names a level.
inline void PrintTo(KernelLevel level, std::ostream* os) {
  *os << (level == KernelLevel::Base ? "Base" : level == KernelLevel::Avx2 ? "Avx2" : "Best");
}
void LimitKernels(KernelLevel level);
// True when the processor runs the set (Best: the AVX-512 kernels).
bool KernelLevelAvailable(KernelLevel level);
}  // namespace resize_testing

namespace resize_detail {
const ResizeKernelTable& Kernels();
}  // namespace resize_detail
