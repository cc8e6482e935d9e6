// rtl::ThreadSlot<T>: one T per thread, reached on every call after the first
// through one load from the static TLS block (a plain %fs-relative read).
//
// Get() makes the thread's T on first use and returns it; the T ends with its
// thread. While T's destructor runs, Get() still returns it (the destructor may
// call code that looks the state up); once it has ended, Get() returns nullptr
// for the rest of the thread's life, and callers work without it (the heap
// instead of a kept free list, and so on).
//
// Each T gets its own slot; a T is meant for one library's private state
// (defined in an unnamed namespace of its source).
#pragma once

#include <new>

namespace rtl {

template <class T>
class ThreadSlot {
public:
  static T* Get() {
    T* s = fast_;
    return s ? s : Make();
  }

private:
  // Ends the T first, with the fast pointer still set, then marks the slot.
  struct Holder {
    alignas(T) unsigned char room[sizeof(T)];
    Holder() { fast_ = ::new (static_cast<void*>(room)) T(); }
    ~Holder() {
      std::launder(reinterpret_cast<T*>(room))->~T();
      fast_ = nullptr;
      ended_ = true;
    }
  };

  [[gnu::noinline]] static T* Make() {
    if (ended_)
      return nullptr;
    thread_local Holder holder;
    return fast_;
  }

  __attribute__((tls_model("initial-exec"))) static inline thread_local T* fast_ = nullptr;
  __attribute__((tls_model("initial-exec"))) static inline thread_local bool ended_ = false;
};

}  // namespace rtl
