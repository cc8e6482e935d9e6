/*
 * Wraps the platform's library calls in plain function pointers and keeps the current set in one
 * variable, which the loaders copy when they start.
 */
#include "signal/primitives/QBLibraryApi.h"

#include "platform/win/WinApi.h"

namespace qbloader {

namespace {
ModuleHandle PlatformLoad(const char* name) { return static_cast<ModuleHandle>(::LoadLibrary(String(name))); }
void* PlatformProc(ModuleHandle m, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(m), name));
}
void PlatformFree(ModuleHandle m) { ::FreeLibrary(static_cast<HMODULE>(m)); }

LibraryApi g_api{&PlatformLoad, &PlatformProc, &PlatformFree};
}  // namespace

LibraryApi PlatformLibraryApi() noexcept { return {&PlatformLoad, &PlatformProc, &PlatformFree}; }
LibraryApi CurrentLibraryApi() noexcept { return g_api; }
// Call this before the loaders start. A null member is allowed: without Load, for example, no
// library is loaded.
void SetLibraryApi(const LibraryApi& api) noexcept { g_api = api; }

}  // namespace qbloader
