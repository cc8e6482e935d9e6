// The scope unit's primitive pointers (an image fill, a conversion, a move,
// reversed subtractions and integer thresholds). They are independent of the
// pointers of the same name in the basic unit.
#pragma once

#include "rtl/UnitInit.h"
#include "signal/primitives/TRBuiltins.h"

extern const rtl::Unit TRScopeDispatcherUnit;

#define FV_TRSCOPE_LIST(X)                                                                                      \
  X(ippiSet_8u_C4R, I, 0) X(ippsConvert_64f32f, S, 0) X(ippsMove_8u, S, 0) X(ippsSubCRev_32s_ISfs, S, 0)       \
  X(ippsSubCRev_64f_I, S, 0) X(ippsSubCRev_32f_I, S, 0) X(ippsThreshold_LT_32s_I, S, 0)                        \
  X(ippsThreshold_GT_32s_I, S, 0)

namespace TRScopeDispatcher {
#define FV_DECLARE_POINTER(name, G, grp) extern decltype(&trbuiltin::name) name;
FV_TRSCOPE_LIST(FV_DECLARE_POINTER)
#undef FV_DECLARE_POINTER
}  // namespace TRScopeDispatcher
