/*
 * Defines the norm pointer as null and lets the unit's init routine bind it, from a lookup by name
 * and the built-in routine. Calls through the pointer must wait until that has run.
 */
#include "signal/primitives/TRNormDispatcher.h"

#include "signal/primitives/TRBindingCore.h"

namespace TRNormDispatcher {
decltype(&trbuiltin::ippsNorm_L2_64fc64f) ippsNorm_L2_64fc64f = nullptr;
}  // namespace TRNormDispatcher

namespace {
#define FV_BIND_ASSIGN_TRNorm(name, G, grp) \
  trbinding::Bind(TRNormDispatcher::name, trbinding::Lookup##G(#name), &trbuiltin::name);
void TRNormDispatcherInit() { FV_BIND_LIST(FV_TRNORM_LIST, TRNorm, 0); }
}  // namespace

constinit const rtl::Unit TRNormDispatcherUnit{"TRNormDispatcher", &TRNormDispatcherInit, nullptr,
                                               {&QBIPPSLoaderUnit, &QBIPPILoaderUnit}};
