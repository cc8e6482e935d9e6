// Binding a library by name and its entry points into pointer variables, the
// same steps for every library of the DirectX and DirectShow units: load by
// name, look each entry up, and unload with every variable cleared when the
// binding's condition (its required entries) does not hold.
//
// Threads: Bind and Unbind take the binding's lock; a reader that saw Bind
// return true sees the variables it wrote. Unbind must not run while another
// thread calls through the variables (the units unbind at their end).
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/win/WinApi.h"

namespace gzbind {

struct EntrySlot {
  const char* name;  // the entry point's name in the library
  void** slot;       // the variable that receives it (nullptr while unbound)
  bool required;     // the binding fails without it
};

class Binding {
public:
  Binding(const char* dll, std::vector<EntrySlot> entries) : dll_(dll), entries_(std::move(entries)) {}
  // True when the library is loaded and bound (at once when it is already).
  bool Bind();
  // True when nothing was loaded or the library was freed; clears every variable.
  bool Unbind();
  bool Loaded() const { return handle_.load(std::memory_order_acquire) != 0; }

private:
  void Clear();
  const char* dll_;
  std::vector<EntrySlot> entries_;
  std::mutex lock_;
  std::atomic<HMODULE> handle_{0};
};

}  // namespace gzbind
