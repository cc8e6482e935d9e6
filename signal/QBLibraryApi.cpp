#include "signal/QBLibraryApi.h"

#include <atomic>

#if FV_SIGNAL_HAS_WIN
#include "platform/win/WinApi.h"
#else
#include <dlfcn.h>
#endif

namespace qbloader {

namespace {
#if FV_SIGNAL_HAS_WIN
ModuleHandle PlatformLoad(const char* name) { return static_cast<ModuleHandle>(::LoadLibrary(String(name))); }
void* PlatformProc(ModuleHandle m, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(m), name));
}
void PlatformFree(ModuleHandle m) { ::FreeLibrary(static_cast<HMODULE>(m)); }
#else
ModuleHandle PlatformLoad(const char* name) {
  // RTLD_NOW resolves undefined functions at once, so an unresolvable one fails the load and not a
  // later call.
  return reinterpret_cast<ModuleHandle>(::dlopen(name, RTLD_NOW | RTLD_LOCAL));
}
void* PlatformProc(ModuleHandle m, const char* name) { return ::dlsym(reinterpret_cast<void*>(m), name); }
void PlatformFree(ModuleHandle m) { ::dlclose(reinterpret_cast<void*>(m)); }
#endif

LibraryApi g_api{&PlatformLoad, &PlatformProc, &PlatformFree};
}  // namespace

LibraryApi PlatformLibraryApi() noexcept { return {&PlatformLoad, &PlatformProc, &PlatformFree}; }
LibraryApi CurrentLibraryApi() noexcept { return g_api; }
void SetLibraryApi(const LibraryApi& api) noexcept { g_api = api; }

}  // namespace qbloader
