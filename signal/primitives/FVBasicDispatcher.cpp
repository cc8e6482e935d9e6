/*
 * Defines the audio primitive pointers and fills them once at unit start. The loader units are
 * listed as dependencies because a lookup made before they start finds nothing and would leave the
 * pointers on the built-in routines.
 */
#include "signal/primitives/FVBasicDispatcher.h"

#include "signal/primitives/TRBindingCore.h"

namespace FVBasicDispatcher {
#define FV_DEFINE_POINTER(name, G, grp) decltype(&trbuiltin::name) name = nullptr;
FV_FVBASIC_LIST(FV_DEFINE_POINTER)
#undef FV_DEFINE_POINTER
}  // namespace FVBasicDispatcher

namespace {
#define FV_BIND_ASSIGN_FVBasic(name, G, grp) \
  trbinding::Bind(FVBasicDispatcher::name, trbinding::Lookup##G(#name), &trbuiltin::name);
void FVBasicDispatcherInit() { FV_BIND_LIST(FV_FVBASIC_LIST, FVBasic, 0); }
}  // namespace

constinit const rtl::Unit FVBasicDispatcherUnit{"FVBasicDispatcher", &FVBasicDispatcherInit, nullptr,
                                                {&QBIPPSLoaderUnit, &QBIPPILoaderUnit}};
