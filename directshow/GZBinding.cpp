/*
 * Loads a library under a lock, fills the variables of its entries and stores the handle last, so
 * a thread that sees the handle also sees the pointers.
 */
#include "directshow/GZBinding.h"

namespace gzbind {

void Binding::Clear() {
  for (EntrySlot& e : entries_)
    *e.slot = nullptr;
}

bool Binding::Bind() {
  if (Loaded())
    return true;
  std::lock_guard guard(lock_);
  // Another thread may have finished the binding while this one waited for the lock.
  if (handle_.load(std::memory_order_relaxed))
    return true;
  const HMODULE h = LoadLibrary(dll_);
  if (!h)
    return false;
  bool ok = true;
  for (EntrySlot& e : entries_) {
    *e.slot = GetProcAddress(h, e.name);
    if (e.required && !*e.slot)
      ok = false;
  }
  if (!ok) {
    FreeLibrary(h);
    Clear();
    return false;
  }
  handle_.store(h, std::memory_order_release);
  return true;
}

bool Binding::Unbind() {
  std::lock_guard guard(lock_);
  const HMODULE h = handle_.exchange(0);
  const bool ok = h == 0 || FreeLibrary(h) != FALSE;
  Clear();
  return ok;
}

}  // namespace gzbind
