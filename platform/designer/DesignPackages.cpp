// The design package loader.
#include "platform/designer/DesignPackages.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "platform/designer/DesignEditors.h"
#include "rtl/Palette.h"
#include "rtl/SysUtils.h"

namespace {

// Keeps one table of loaded packages for the whole process, found by name without case and counted
// by use. LoadPackage locates the library, loads its requirements by calling itself, starts the
// units and runs Register; the record joins the table only when all of that has succeeded.
// UnloadPackage lowers the count and, at zero, takes the record out and gives it to DsnRelease,
// which ends the package while its code is still mapped. A package's palette classes are found by
// comparing the palette before and after its start.
struct DsnPackage {
  String Name;
  String Path;
  void* Handle = nullptr;
  int Count = 0;
  std::vector<String> Requires;
  std::vector<const TClassInfo*> PaletteClasses;
  void (*Finalize)() = nullptr;
};

struct DsnPackages {
  std::vector<String> path;
  std::vector<DsnPackage> loaded;
  // LoadPackage calls now running inside one another. A package enters loaded only at the end of
  // its load, so packages that require each other are stopped by the limit on this depth.
  int loading = 0;
  std::vector<std::pair<int, std::function<void()>>> unloadHooks;
  // Only grows, so the id of a removed hook is not given out again.
  int lastHook = 0;
};
DsnPackages& DsnPk() {
  static auto* p = new DsnPackages;
  return *p;
}

// The result points into the loaded vector: any load or unload may move or erase the record, so
// don't keep it across one.
DsnPackage* DsnFind(const String& Name) {
  for (DsnPackage& p : DsnPk().loaded)
    if (SameText(p.Name, Name))
      return &p;
  return nullptr;
}

// Both file names are tried in a folder before the next folder: for Foo, lib then plain name in
// the first, then the same in the second. The error code makes an unreadable folder count as a
// miss instead of raising.
String DsnLocate(const String& Name) {
  namespace fs = std::filesystem;
  for (const String& dir : DsnPk().path)
    for (const String& file : {"lib" + Name + ".so", Name + ".so"}) {
      std::error_code ec;
      fs::path p = fs::path(dir) / file;
      if (fs::is_regular_file(p, ec))
        return p.string();
    }
  return String();
}

// The entry point when the package itself defines it (not a library it links).
void* DsnOwnSymbol(void* handle, const String& path, const char* name) {
  // A lookup through a handle also searches the libraries it depends on, so a package lacking an
  // entry point could be given that of one it links.
  void* sym = ::dlsym(handle, name);
  if (!sym)
    return nullptr;
  Dl_info info{};
  if (!::dladdr(sym, &info) || !info.dli_fname)
    return nullptr;
  std::error_code ec;
  // Compares the files themselves, since the loader may report the same library under another
  // spelling or through a link. A failed comparison counts as not its own.
  if (!std::filesystem::equivalent(info.dli_fname, path, ec))
    return nullptr;
  return sym;
}

std::vector<const TClassInfo*> DsnPaletteClasses() {
  std::vector<const TClassInfo*> out;
  for (const TPaletteEntry& e : PaletteEntries())
    out.push_back(e.Class);
  return out;
}

void DsnRelease(DsnPackage& p);

}  // namespace

namespace designer {

void SetPackagePath(std::vector<String> Folders) { DsnPk().path = std::move(Folders); }

bool IsPackageLoaded(const String& Name) { return DsnFind(Name) != nullptr; }

std::vector<String> LoadedPackages() {
  std::vector<String> out;
  for (const DsnPackage& p : DsnPk().loaded)
    out.push_back(p.Name);
  return out;
}

void* PackageHandle(const String& Name) {
  DsnPackage* p = DsnFind(Name);
  return p ? p->Handle : nullptr;
}

int AddPackageUnloadHook(std::function<void()> Hook) {
  const int id = ++DsnPk().lastHook;
  DsnPk().unloadHooks.emplace_back(id, std::move(Hook));
  return id;
}

void RemovePackageUnloadHook(int Id) {
  std::erase_if(DsnPk().unloadHooks, [Id](const auto& h) { return h.first == Id; });
}

void LoadPackage(const String& Name) {
  if (!IsValidIdent(Name, true))
    throw EPackageError("Invalid package name: " + Name);
  // Another load only counts: neither the units nor Register runs again. A package required by two
  // others stands at 2 and ends with the second unload.
  if (DsnPackage* p = DsnFind(Name)) {
    ++p->Count;
    return;
  }
  if (++DsnPk().loading > 32) {
    // The scope guard that lowers the depth is not set up yet, so this path lowers it by hand.
    --DsnPk().loading;
    throw EPackageError("Package " + Name + ": its requirements nest too deep");
  }
  rtl::ScopeExit depth([] { --DsnPk().loading; });
  const String path = DsnLocate(Name);
  if (path.empty())
    throw EPackageError("Package " + Name + " not found");
  // Resolving everything now makes a missing symbol fail here rather than at some later call;
  // local scope keeps the equally named entry points of packages apart.
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* err = ::dlerror();
    throw EPackageError("Cannot load package " + Name + ": " + (err ? err : "unknown error"));
  }
  DsnPackage pkg;
  pkg.Name = Name;
  pkg.Path = path;
  pkg.Handle = h;
  pkg.Count = 1;
  auto reg = reinterpret_cast<void (*)()>(DsnOwnSymbol(h, path, "Register"));
  if (!reg) {
    UnloadLibrary(h);
    throw EPackageError("Package " + Name + " has no Register procedure");
  }
  auto requires_ = reinterpret_cast<const char* const* (*)()>(DsnOwnSymbol(h, path, "fvPackageRequires"));
  auto init = reinterpret_cast<void (*)()>(DsnOwnSymbol(h, path, "fvPackageInitialize"));
  pkg.Finalize = reinterpret_cast<void (*)()>(DsnOwnSymbol(h, path, "fvPackageFinalize"));
  // Required packages first; on any failure what was loaded is unloaded again.
  std::vector<String> done;
  std::vector<const TClassInfo*> before;
  // Until this is true, before is still empty and every palette class would look new; undo would
  // then forget the classes of other packages.
  bool started = false;
  auto undo = [&] {
    designer::DropRegistrationsOf(Name);
    for (const TClassInfo* c : DsnPaletteClasses())
      if (started && std::find(before.begin(), before.end(), c) == before.end())
        rtl::detail::ForgetPaletteClass(*c);
    if (started && pkg.Finalize)
      CatchAll([&] { pkg.Finalize(); });
    UnloadLibrary(h);
    for (auto it = done.rbegin(); it != done.rend(); ++it)
      CatchAll([&] { UnloadPackage(*it); });
  };
  std::optional<String> failure;
  try {
    if (requires_)
      for (const char* const* r = requires_(); r && *r; ++r) {
        LoadPackage(*r);
        done.push_back(*r);
      }
    // What the palette holds now is not this package's.
    before = DsnPaletteClasses();
    // Set ahead of init, so that a start that raises halfway is still followed by the
    // finalization.
    started = true;
    if (init)
      init();
    // The earlier owner is put back, not cleared: a Register may itself load a package, and later
    // registrations must again go to the outer one.
    const String prevOwner = designer::RegistrationOwner();
    designer::SetRegistrationOwner(Name);
    rtl::ScopeExit restoreOwner([&prevOwner] { designer::SetRegistrationOwner(prevOwner); });
    reg();
  } catch (const EPackageError& e) {
    // An error from a required package's load already names that package, so it is passed on
    // without a second prefix.
    failure = e.Message;
  } catch (const Exception& e) {
    failure = "Package " + Name + ": " + e.Message;
  } catch (const std::exception& e) {
    failure = "Package " + Name + ": " + e.what();
  } catch (...) {
    failure = "Package " + Name + ": its registration failed";
  }
  // The exception may be an object of the package's own code: it has ended
  // above, before the package is unloaded.
  if (failure) {
    undo();
    throw EPackageError(*failure);
  }
  for (const TClassInfo* c : DsnPaletteClasses())
    if (std::find(before.begin(), before.end(), c) == before.end())
      pkg.PaletteClasses.push_back(c);
  pkg.Requires = std::move(done);
  DsnPk().loaded.push_back(std::move(pkg));
}

void UnloadPackage(const String& Name) {
  DsnPackage* p = DsnFind(Name);
  if (!p)
    throw EPackageError("Package " + Name + " is not loaded");
  if (--p->Count > 0)
    return;
  auto& loaded = DsnPk().loaded;
  // The record leaves the table before the release. Hooks then see the package as not loaded, and
  // unloading the requirements may erase other records without disturbing this one.
  const auto at = loaded.begin() + (p - loaded.data());
  DsnPackage pkg = std::move(*at);
  loaded.erase(at);
  DsnRelease(pkg);
}

}  // namespace designer

namespace {
void DsnRelease(DsnPackage& p) {
  for (const TClassInfo* c : p.PaletteClasses)
    rtl::detail::ForgetPaletteClass(*c);
  designer::DropRegistrationsOf(p.Name);
  // Editors the package made may still be shown: they go while its code is
  // there. A hook may remove itself or another (whose owner may be gone):
  // each runs only while it is still registered, from a copy.
  std::vector<int> ids;
  for (const auto& h : DsnPk().unloadHooks)
    ids.push_back(h.first);
  for (const int id : ids) {
    const auto& hooks = DsnPk().unloadHooks;
    const auto it = std::find_if(hooks.begin(), hooks.end(), [id](const auto& h) { return h.first == id; });
    if (it == hooks.end() || !it->second)
      continue;
    const std::function<void()> hook = it->second;
    CatchAll([&] { hook(); });
  }
  if (p.Finalize)
    CatchAll([&] { p.Finalize(); });
  UnloadLibrary(p.Handle);
  // Requirements go last, in reverse order of loading, because the package's code could use theirs
  // up to this point.
  for (auto it = p.Requires.rbegin(); it != p.Requires.rend(); ++it)
    CatchAll([&] { designer::UnloadPackage(*it); });
}
}  // namespace
