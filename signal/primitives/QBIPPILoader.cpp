/*
 * Loads three image libraries at unit start and answers name lookups by asking them in array
 * order. A library that fails to load leaves a zero handle, which the search skips.
 */
#include "signal/primitives/QBIPPILoader.h"

#include "signal/primitives/QBIPPSLoader.h"
#include "signal/primitives/QBLibraryApi.h"

namespace {
// Copied at start, so handles are freed through the same set that loaded them.
qbloader::LibraryApi g_api;
constexpr const char* kNames[3] = {"ippi-7.0.dll", "ippcc-7.0.dll", "ippcv-7.0.dll"};
qbloader::ModuleHandle g_modules[3] = {0, 0, 0};

void Init() {
  g_api = qbloader::CurrentLibraryApi();
  for (int i = 0; i < 3; ++i) g_modules[i] = g_api.Load ? g_api.Load(kNames[i]) : 0;
}
void Fini() {
  for (int i = 2; i >= 0; --i) {
    if (g_modules[i] && g_api.Free) g_api.Free(g_modules[i]);
    g_modules[i] = 0;
  }
}
}  // namespace

constinit const rtl::Unit QBIPPILoaderUnit{"QBIPPILoader", &Init, &Fini, {&QBIPPSLoaderUnit}};

// Returns null before the unit starts, because Proc is still null then.
void* GetIPPIProcAddress(const String& Name) {
  if (!g_api.Proc) return nullptr;
  for (qbloader::ModuleHandle m : g_modules)
    if (m)
      if (void* p = g_api.Proc(m, Name.c_str())) return p;
  return nullptr;
}
