// Design packages: shared libraries loaded by name that register components,
// editors and link colours with the designer.
//
// A package library (lib<Name>.so on the package path) exports, with C names:
//   Register               required: the package's registration procedure;
//   fvPackageRequires      optional: const char* const* fvPackageRequires(),
//                          the design packages to load first (null-ended);
//   fvPackageInitialize    optional: starts the package's units;
//   fvPackageFinalize      optional: ends them (the reverse of the start).
// FV_DESIGN_PACKAGE declares the last three.
//
// Loading counts: the first load loads the required packages, starts the
// units, then runs Register with the package as registration owner; every
// property editor, component editor and palette class registered then belongs
// to the package. The last unload takes those off again, runs the package's
// finalization itself (the loader does not rely on the library's unmapping,
// which may not happen), closes the library and unloads what it required.
//
// Errors (EPackageError, nothing stays loaded): a library that is not found
// or cannot be loaded; a library without its own Register ("Package NAME has
// no Register procedure"); a Register that raises (its message, after the
// package name).
//
// Main thread only.
#pragma once

#include "rtl/System.h"

#include <functional>
#include <vector>

FV_EXCEPTION(EPackageError, Exception);

namespace designer {

// Folders searched, in order, for lib<Name>.so (then <Name>.so).
void SetPackagePath(std::vector<String> Folders);
void LoadPackage(const String& Name);
// EPackageError when the package is not loaded.
void UnloadPackage(const String& Name);
bool IsPackageLoaded(const String& Name);
// Loaded packages, in load order.
std::vector<String> LoadedPackages();
// The module handle (dlopen's) of a loaded package; nullptr when not loaded.
void* PackageHandle(const String& Name);

// Hooks run when a package is about to end: its registrations are gone, its
// code is still there. Whoever holds editors of its making (an inspector's
// rows) lets them go. AddPackageUnloadHook returns the hook's id.
int AddPackageUnloadHook(std::function<void()> Hook);
void RemovePackageUnloadHook(int Id);

}  // namespace designer

// FV_DESIGN_PACKAGE(InitFn, FiniFn, "RequiredDsn", ...)
#define FV_DESIGN_PACKAGE(InitFn, FiniFn, ...)                                             \
  extern "C" __attribute__((visibility("default"))) const char* const* fvPackageRequires() { \
    static const char* const r[] = {__VA_ARGS__ __VA_OPT__(, ) nullptr};                      \
    return r;                                                                               \
  }                                                                                         \
  extern "C" __attribute__((visibility("default"))) void fvPackageInitialize() { InitFn(); } \
  extern "C" __attribute__((visibility("default"))) void fvPackageFinalize() { FiniFn(); }
