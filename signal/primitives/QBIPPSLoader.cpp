/*
 * Loads two signal libraries at unit start, serves name lookups from the first and frees both at
 * the end. Handles return to zero on release, so later lookups yield null.
 */
#include "signal/primitives/QBIPPSLoader.h"

#include "signal/primitives/QBLibraryApi.h"

namespace {
// A private copy taken at start; a later SetLibraryApi does not affect handles already loaded.
qbloader::LibraryApi g_api;
qbloader::ModuleHandle g_ipps = 0;
qbloader::ModuleHandle g_ippcore = 0;

void Init() {
  g_api = qbloader::CurrentLibraryApi();
  g_ipps = g_api.Load ? g_api.Load("ipps-7.0.dll") : 0;
  // Held only so that the library stays loaded while ipps uses it.
  g_ippcore = g_api.Load ? g_api.Load("ippcore-7.0.dll") : 0;
}
void Fini() {
  if (g_ippcore && g_api.Free) g_api.Free(g_ippcore);
  if (g_ipps && g_api.Free) g_api.Free(g_ipps);
  g_ippcore = g_ipps = 0;
}
}  // namespace

constinit const rtl::Unit QBIPPSLoaderUnit{"QBIPPSLoader", &Init, &Fini, {}};

void* GetIPPSProcAddress(const String& Name) {
  if (!g_ipps || !g_api.Proc) return nullptr;
  return g_api.Proc(g_ipps, Name.c_str());
}
