/*
 * Expands one list twice, first to define each pointer as null, then in Init to bind it by name
 * with its built-in counterpart. A new list entry therefore needs no further edit here.
 */
#include "signal/primitives/TRScopeDispatcher.h"

#include "signal/primitives/TRBindingCore.h"

namespace TRScopeDispatcher {
#define FV_DEFINE_POINTER(name, G, grp) decltype(&trbuiltin::name) name = nullptr;
FV_TRSCOPE_LIST(FV_DEFINE_POINTER)
#undef FV_DEFINE_POINTER
}  // namespace TRScopeDispatcher

namespace {
#define FV_BIND_ASSIGN_TRScope(name, G, grp) \
  trbinding::Bind(TRScopeDispatcher::name, trbinding::Lookup##G(#name), &trbuiltin::name);
void Init() { FV_BIND_LIST(FV_TRSCOPE_LIST, TRScope, 0); }
}  // namespace

constinit const rtl::Unit TRScopeDispatcherUnit{"TRScopeDispatcher", &Init, nullptr,
                                                {&QBIPPSLoaderUnit, &QBIPPILoaderUnit}};
