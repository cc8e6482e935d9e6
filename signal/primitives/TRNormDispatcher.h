// The norm unit's primitive pointer.
#pragma once

#include "rtl/UnitInit.h"
#include "signal/primitives/TRBuiltins.h"

extern const rtl::Unit TRNormDispatcherUnit;

#define FV_TRNORM_LIST(X) X(ippsNorm_L2_64fc64f, S, 0)

namespace TRNormDispatcher {
extern decltype(&trbuiltin::ippsNorm_L2_64fc64f) ippsNorm_L2_64fc64f;
}  // namespace TRNormDispatcher
