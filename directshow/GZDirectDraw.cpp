/*
 * Fills the DirectDraw pointer variables from ddraw.dll when the unit starts and nulls them when
 * it ends. Callers use the variables directly, so they must test one for null before calling
 * through it. DirectDrawLoaded vouches only for the library and DirectDrawCreate, the sole
 * required entry.
 */
#include "directshow/GZDirectDraw.h"

#include "directshow/GZBinding.h"

TDirectDrawEnumerateA DirectDrawEnumerateA = nullptr;
TDirectDrawEnumerateW DirectDrawEnumerateW = nullptr;
TDirectDrawEnumerateW DirectDrawEnumerate = nullptr;
TDirectDrawEnumerateExA DirectDrawEnumerateExA = nullptr;
TDirectDrawEnumerateExW DirectDrawEnumerateExW = nullptr;
TDirectDrawEnumerateExW DirectDrawEnumerateEx = nullptr;
TDirectDrawCreate DirectDrawCreate = nullptr;
TDirectDrawCreateEx DirectDrawCreateEx = nullptr;
TDirectDrawCreateClipper DirectDrawCreateClipper = nullptr;

namespace {
template <class F>
void** Slot(F& f) {
  // The binding stores entries as untyped pointers, so it needs the address of the typed variable
  // as void**.
  return reinterpret_cast<void**>(&f);
}
gzbind::Binding& DDraw() {
  // A name listed twice fills two variables with the same address. A missing optional entry just
  // leaves its variable null; a missing DirectDrawCreate also nulls the optional ones already
  // found.
  static gzbind::Binding binding("ddraw.dll", {{"DirectDrawEnumerateA", Slot(DirectDrawEnumerateA), false},
                                               {"DirectDrawEnumerateW", Slot(DirectDrawEnumerateW), false},
                                               {"DirectDrawEnumerateW", Slot(DirectDrawEnumerate), false},
                                               {"DirectDrawEnumerateExA", Slot(DirectDrawEnumerateExA), false},
                                               {"DirectDrawEnumerateExW", Slot(DirectDrawEnumerateExW), false},
                                               {"DirectDrawEnumerateExW", Slot(DirectDrawEnumerateEx), false},
                                               {"DirectDrawCreate", Slot(DirectDrawCreate), true},
                                               {"DirectDrawCreateEx", Slot(DirectDrawCreateEx), false},
                                               {"DirectDrawCreateClipper", Slot(DirectDrawCreateClipper), false}});
  return binding;
}
void Init() { LoadDirectDraw(); }
void Fini() { UnLoadDirectDraw(); }
}  // namespace

bool LoadDirectDraw() { return DDraw().Bind(); }
bool UnLoadDirectDraw() { return DDraw().Unbind(); }
bool DirectDrawLoaded() { return DDraw().Loaded(); }

constinit const rtl::Unit GZDirectDrawUnit{"GZDirectDraw", &Init, &Fini, {&GZDXTypesUnit}};
