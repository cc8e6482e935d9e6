// How the primitive loaders reach the platform's library loader. By default
// this is the platform layer (LoadLibrary, GetProcAddress, FreeLibrary), whose
// module registry lets a process make a library present; another set may be
// installed before the loaders start (tests that watch the load order).
#pragma once

#include <cstdint>

namespace qbloader {

using ModuleHandle = std::uintptr_t;  // 0: not loaded

struct LibraryApi {
  ModuleHandle (*Load)(const char* name) = nullptr;
  void* (*Proc)(ModuleHandle module, const char* name) = nullptr;
  void (*Free)(ModuleHandle module) = nullptr;
};

// The platform's loader.
LibraryApi PlatformLibraryApi() noexcept;
// The set the loaders use from their next start on.
LibraryApi CurrentLibraryApi() noexcept;
void SetLibraryApi(const LibraryApi& api) noexcept;

}  // namespace qbloader
