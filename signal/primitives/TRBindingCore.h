// Binding of primitive pointers: each pointer gets the library's entry point of
// its own name or, when there is none, the built-in routine. Members of a group
// whose routines share state objects bind together: all to the library, or all
// to the built-ins, never a mixture.
#pragma once

#include "signal/primitives/QBIPPILoader.h"
#include "signal/primitives/QBIPPSLoader.h"

namespace trbinding {

inline void* LookupS(const char* name) { return GetIPPSProcAddress(name); }
inline void* LookupI(const char* name) { return GetIPPIProcAddress(name); }

template <class F>
inline void Bind(F& var, void* found, F builtin) noexcept {
  var = found ? reinterpret_cast<F>(found) : builtin;
}

}  // namespace trbinding

// Expands a binding list X(name, getter, group) into the two passes: the groups
// are looked up first (all members found, or the group stays built-in), then
// every pointer is bound in list order. Group 0 binds each name on its own.
#define FV_BIND_LIST(LIST, NS, GROUPS)                                                         \
  do {                                                                                         \
    bool groupComplete[GROUPS + 1];                                                            \
    for (bool& g : groupComplete) g = true;                                                    \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wtype-limits\"")         \
    LIST(FV_BIND_PROBE)                                                                        \
    LIST(FV_BIND_ASSIGN_##NS)                                                                  \
    _Pragma("GCC diagnostic pop")                                                              \
  } while (0)
#define FV_BIND_PROBE(name, G, grp) \
  if ((grp) > 0 && !trbinding::Lookup##G(#name)) groupComplete[grp] = false;
