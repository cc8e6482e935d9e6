/*
 * Holds the resize function pointers, null until the first Initialize, and a mutex-guarded use
 * count that decides when they are bound.
 */
#include "resize/TRResizeDispatcher.h"

#include <mutex>

#include "resize/ResizeEngine.h"

namespace TRResizeDispatcher {

TResizeProc ippiResize_8u_C3R = nullptr;
TResizeProc ippiResize_8u_C4R = nullptr;
TResizeProc ippiResize_8u_C1R = nullptr;
TResize16uProc ippiResize_16u_C1R = nullptr;
TResizeCenterProc ippiResizeCenter_8u_C4R = nullptr;

namespace {
std::mutex g_lock;
int g_count = 0;
int g_bound = 0;

template <class F>
void bind(F& var, TLookup lookup, const char* name, F own) {
  void* p = lookup ? lookup(name) : nullptr;
  if (p) {
    var = reinterpret_cast<F>(p);
    ++g_bound;
  } else {
    var = own;
  }
}
}  // namespace

int Initialize(TLookup lookup) {
  std::lock_guard<std::mutex> guard(g_lock);
  // Later calls ignore lookup and return the stored g_bound; once Finalize brings the count back
  // to 0, the next call binds afresh.
  if (g_count++ == 0) {
    g_bound = 0;
    // Without the leading ::, the name would mean the pointer variable itself.
    bind(ippiResize_8u_C3R, lookup, "ippiResize_8u_C3R", &::ippiResize_8u_C3R);
    bind(ippiResize_8u_C4R, lookup, "ippiResize_8u_C4R", &::ippiResize_8u_C4R);
    bind(ippiResize_8u_C1R, lookup, "ippiResize_8u_C1R", &::ippiResize_8u_C1R);
    bind(ippiResize_16u_C1R, lookup, "ippiResize_16u_C1R", &::ippiResize_16u_C1R);
    bind(ippiResizeCenter_8u_C4R, lookup, "ippiResizeCenter_8u_C4R", &::ippiResizeCenter_8u_C4R);
  }
  return g_bound;
}

void Finalize() {
  std::lock_guard<std::mutex> guard(g_lock);
  // A surplus call must not reach -1, or the next Initialize would skip binding.
  if (g_count > 0)
    --g_count;
}

}  // namespace TRResizeDispatcher
