/*
 * Defines the signal line's primitive pointers and binds them at unit start, in two passes over
 * one list: the first finds out which groups are complete, the second assigns.
 */
#include "signal/primitives/TRBasicDispatcher.h"

#include "signal/primitives/TRBindingCore.h"

namespace TRBasicDispatcher {
#define FV_DEFINE_POINTER(name, G, grp) decltype(&trbuiltin::name) name = nullptr;
FV_TRBASIC_LIST(FV_DEFINE_POINTER)
#undef FV_DEFINE_POINTER
FVUntypedEntry ippsSVD_64f_D2L = nullptr;
}  // namespace TRBasicDispatcher

namespace {
// An incomplete group passes null to Bind, which then picks the built-in. If only ippsFIRFree_64f
// were missing, all three FIR pointers would be built-in.
#define FV_BIND_ASSIGN_TRBasic(name, G, grp)                                                       \
  trbinding::Bind(TRBasicDispatcher::name,                                                        \
                  ((grp) > 0 && !groupComplete[grp]) ? nullptr : trbinding::Lookup##G(#name), \
                  &trbuiltin::name);

void Init() {
  FV_BIND_LIST(FV_TRBASIC_LIST, TRBasic, 3);
  // Assigned without Bind because there is no built-in to fall back on.
  TRBasicDispatcher::ippsSVD_64f_D2L = reinterpret_cast<FVUntypedEntry>(trbinding::LookupI("ippsSVD_64f_D2L"));
}
}  // namespace

constinit const rtl::Unit TRBasicDispatcherUnit{"TRBasicDispatcher", &Init, nullptr,
                                                {&QBIPPSLoaderUnit, &QBIPPILoaderUnit}};
