// Libraries: the in-process module registry first, then the dynamic loader;
// and stored paths mapped to this system's.
#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/win/WinApi.h"
#include "rtl/SysUtils.h"

namespace {

// Either entries or dl is in use, and a null dl marks a registry module. refs starts at 1 for the
// load that creates it.
struct Module {
  String key;
  std::map<String, void*> entries;  // registry modules
  void* dl = nullptr;               // loaded by the dynamic loader
  int refs = 1;
};

// loaded and byKey describe the same modules and must change together under mu. registered is
// separate: it lists what can be loaded, not what is.
struct ModuleTable {
  std::mutex mu;
  std::unordered_map<String, std::map<String, void*>> registered;
  std::unordered_map<HMODULE, std::shared_ptr<Module>> loaded;
  std::unordered_map<String, HMODULE> byKey;
  HMODULE next = 0x10000;
};

ModuleTable& T() {
  static ModuleTable* t = new ModuleTable;
  return *t;
}

// "C:\Libs\IPPS-7.0.DLL" -> "ipps-7.0"
String ModuleKey(const String& name) {
  String s = name;
  std::size_t slash = s.find_last_of("/\\");
  if (slash != String::npos)
    s = s.substr(slash + 1);
  s = LowerCase(s);
  // A name that is just ".dll" is kept whole, so it does not turn into an empty key. Other
  // extensions stay part of the key.
  if (s.size() > 4 && s.compare(s.size() - 4, 4, ".dll") == 0)
    s.resize(s.size() - 4);
  return s;
}

}  // namespace

// Modules are told apart by key alone, so "a/x.dll" and "b/X.DLL" share one handle, and the
// directory matters only for the first load. Each successful call needs its own FreeLibrary.
HMODULE LoadLibrary(const String& name) {
  const String key = ModuleKey(name);
  if (key.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  auto m = std::make_shared<Module>();
  m->key = key;
  // Adds m, unless the module is loaded already; with the lock held.
  auto addLocked = [&]() -> HMODULE {
    if (auto it = T().byKey.find(key); it != T().byKey.end()) {
      ++T().loaded[it->second]->refs;
      return it->second;
    }
    HMODULE h = T().next;
    T().next += 0x10;
    T().loaded.emplace(h, m);
    T().byKey.emplace(key, h);
    return h;
  };
  {
    std::lock_guard lk(T().mu);
    if (T().byKey.count(key))
      return addLocked();
    if (auto r = T().registered.find(key); r != T().registered.end()) {
      // A copy, so registering the name again or removing it leaves modules that are already
      // loaded as they are.
      m->entries = r->second;
      return addLocked();
    }
  }
  // Without the lock: the library's initializers may load libraries or
  // register modules themselves.
  String path = name.find_first_of("/\\") != String::npos ? win::MapPath(name) : name;
  // RTLD_NOW makes an unresolved function fail here instead of at its first call later.
  m->dl = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m->dl) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  HMODULE h;
  bool added;
  {
    std::lock_guard lk(T().mu);
    h = addLocked();
    // If the key was taken while the lock was free, h belongs to the other thread's module and m
    // was not stored.
    added = T().loaded[h] == m;
  }
  // Another thread loaded it meanwhile: its module keeps the library.
  if (!added)
    UnloadLibrary(m->dl);
  return h;
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
  std::lock_guard lk(T().mu);
  auto it = T().loaded.find(module);
  if (it == T().loaded.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Entry points by number (small values in place of a name) are not supported.
  if (reinterpret_cast<std::uintptr_t>(procName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  const Module& m = *it->second;
  void* p = nullptr;
  if (m.dl) {
    p = ::dlsym(m.dl, procName);
  } else {
    auto e = m.entries.find(procName);
    if (e != m.entries.end())
      p = e->second;
  }
  if (!p)
    SetLastError(ERROR_PROC_NOT_FOUND);
  return p;
}

BOOL FreeLibrary(HMODULE module) {
  std::shared_ptr<Module> gone;
  {
    std::lock_guard lk(T().mu);
    auto it = T().loaded.find(module);
    if (it == T().loaded.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // After two loads, the first call only lowers the count and the second removes the module.
    if (--it->second->refs > 0)
      return TRUE;
    // Moved out before the erase, as the key is still needed for byKey and the library is unloaded
    // after the lock is gone.
    gone = std::move(it->second);
    T().loaded.erase(it);
    T().byKey.erase(gone->key);
  }
  if (gone->dl)
    UnloadLibrary(gone->dl);
  return TRUE;
}

namespace win {

// Replaces an earlier registration under the same key; the next load of a module not yet loaded
// sees the new entries.
void RegisterModule(const String& name, std::map<String, void*> entries) {
  std::lock_guard lk(T().mu);
  T().registered[ModuleKey(name)] = std::move(entries);
}

bool UnregisterModule(const String& name) {
  std::lock_guard lk(T().mu);
  return T().registered.erase(ModuleKey(name)) > 0;
}

// "C:\Data\a.txt" becomes "/Data/a.txt". Without a leading slash the path is taken from the
// current directory, so "D:a.txt" gives "a.txt" in that directory, whatever the drive. An empty
// path gives the directory itself.
String MapPath(const String& path) {
  String p = path;
  for (char& c : p)
    if (c == '\\')
      c = '/';
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')))
    p.erase(0, 2);
  if (!p.empty() && p[0] == '/')
    return p;
  String cwd;
  std::error_code ec;
  auto cur = std::filesystem::current_path(ec);
  // If the current directory cannot be read, the result is relative to ".".
  cwd = ec ? String(".") : cur.string();
  if (p.empty())
    return cwd;
  // Avoids a double slash when the current directory is the root.
  if (!cwd.empty() && cwd.back() == '/')
    return cwd + p;
  return cwd + "/" + p;
}

}  // namespace win
