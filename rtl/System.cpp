/*
 * Implements GUID text and hashing, class names from C++ type information, the ending of objects,
 * and a process-wide count of library closings that UnloadLibrary raises and LibrariesUnloaded
 * reads.
 */
#include "rtl/System.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

String GUIDToString(const GUID& g) {
  char buf[40];
  // The text takes 38 characters plus the terminating zero, so it fits in buf.
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.D1, g.D2, g.D3,
                g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
  return buf;
}

GUID StringToGUID(const String& s) {
  GUID g;
  if (!GUID::TryParse(s, &g))
    throw EConvertError("'" + s + "' is not a valid GUID value");
  return g;
}

bool IsEqualGUID(const GUID& a, const GUID& b) { return a == b; }

std::size_t GUIDHash::operator()(const GUID& g) const noexcept {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&](std::uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  mix(g.D1);
  mix(g.D2);
  mix(g.D3);
  for (auto b : g.D4)
    mix(b);
  return static_cast<std::size_t>(h);
}

String Exception::ClassName() const { return "Exception"; }

String DemangledName(const std::type_info& ti) {
  int status = 0;
  // The demangler allocates its result with malloc, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(ti.name(), nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? String(name.get()) : String(ti.name());
}

void TObject::Free() {
  Freeing();
  // If this throws, delete is not reached: the object stays allocated with Freeing already done.
  BeforeDestruction();
  delete this;
}

String TObject::ClassName() const { return DemangledName(typeid(*this)); }

void RaiseIntfCastError() { throw EIntfCastError("Interface not supported"); }

namespace {
std::atomic<unsigned> gLibrariesUnloaded{0};
}

int UnloadLibrary(void* handle) noexcept {
  int rc = ::dlclose(handle);
  // Counts even when dlclose fails: a needless step only makes caches start again, while a missed
  // one could leave stale addresses in them.
  gLibrariesUnloaded.fetch_add(1, std::memory_order_acq_rel);
  return rc;
}

unsigned LibrariesUnloaded() noexcept { return gLibrariesUnloaded.load(std::memory_order_acquire); }
