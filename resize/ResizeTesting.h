// Hooks for the engine's own tests: forcing allocation failures and the
// portable kernel bodies. Not for applications.
#pragma once

#include "resize/ResizeKernelTable.h"

namespace resize_testing {
// Makes the allocation after the next `n` ones fail (n < 0: never fail).
void FailAllocationAfter(int n);
// Uses the portable kernel bodies even where a faster set is available.
void ForceBaseKernels(bool on);
}  // namespace resize_testing

namespace resize_detail {
const ResizeKernelTable& Kernels();
}  // namespace resize_detail
