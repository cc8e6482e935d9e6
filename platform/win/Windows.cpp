// The registry of windows the user-interface layer shows, for the lookups
// by thread, parent and z-order.
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/win/WinApi.h"
#include "platform/win/WindowsInternal.h"

namespace {

// Records each registered window's parent, thread and rectangle in a map, and keeps the top-level
// ones in a front-first list as well; one mutex covers both. RegisterWindow adds or updates a
// window, UnregisterWindow takes it out of both and then drops its procedures, and the query
// functions look it up under the lock. EnumWindows runs its callbacks with the lock released, so
// they may call back in here.
struct WindowInfo {
  HWND parent = 0;
  DWORD threadId = 0;
  bool topLevel = true;
  RECT rect;
};

struct WindowTable {
  std::mutex mu;
  std::unordered_map<HWND, WindowInfo> windows;
  std::vector<HWND> zOrder;  // top-level windows, front first
};

WindowTable& T() {
  static WindowTable* t = new WindowTable;
  return *t;
}

}  // namespace

namespace win {

void RegisterWindow(HWND wnd, HWND parent, DWORD threadId, bool topLevel) {
  if (wnd == 0)
    return;
  std::lock_guard lk(T().mu);
  auto& z = T().zOrder;
  // Registering a known window again keeps its rectangle and, if it stays top-level, its place in
  // the order; only a newly top-level window goes to the front.
  const bool wasTop = std::find(z.begin(), z.end(), wnd) != z.end();
  WindowInfo& info = T().windows[wnd];
  info.parent = parent;
  info.threadId = threadId;
  info.topLevel = topLevel;
  if (topLevel && !wasTop)
    z.insert(z.begin(), wnd);
  else if (!topLevel && wasTop)
    z.erase(std::find(z.begin(), z.end(), wnd));
}

void UnregisterWindow(HWND wnd) {
  {
    std::lock_guard lk(T().mu);
    T().windows.erase(wnd);
    auto& z = T().zOrder;
    z.erase(std::remove(z.begin(), z.end(), wnd), z.end());
  }
  // Called with the window lock released, since this takes the lock of the procedure table; the
  // two are not nested here.
  internal::ForgetWindowProcs(wnd);
}

void BringWindowToFront(HWND wnd) {
  std::lock_guard lk(T().mu);
  auto& z = T().zOrder;
  auto it = std::find(z.begin(), z.end(), wnd);
  // Moves only this window: with [A, B, C] and C the result is [C, A, B].
  if (it != z.end())
    std::rotate(z.begin(), it, it + 1);
}

void SetWindowRect(HWND wnd, const RECT& rect) {
  std::lock_guard lk(T().mu);
  auto it = T().windows.find(wnd);
  if (it != T().windows.end())
    it->second.rect = rect;
}

}  // namespace win

bool win::internal::IsRegisteredWindow(HWND wnd) {
  std::lock_guard lk(T().mu);
  return T().windows.count(wnd) != 0;
}

BOOL IsChild(HWND parent, HWND child) {
  if (parent == 0 || child == 0)
    return FALSE;
  std::lock_guard lk(T().mu);
  // Bounded by the table's size, so a cycle of parents cannot loop.
  HWND w = child;
  for (std::size_t i = 0; i <= T().windows.size(); ++i) {
    auto it = T().windows.find(w);
    if (it == T().windows.end() || it->second.parent == 0)
      return FALSE;
    // Compared before it is looked up, so a parent that isn't registered itself still counts.
    w = it->second.parent;
    if (w == parent)
      return TRUE;
  }
  return FALSE;
}

BOOL GetWindowRect(HWND wnd, RECT* rect) {
  {
    std::lock_guard lk(T().mu);
    auto it = T().windows.find(wnd);
    if (it != T().windows.end() && rect) {
      *rect = it->second.rect;
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM param) {
  if (!proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<HWND> order;
  {
    std::lock_guard lk(T().mu);
    order = T().zOrder;
  }
  // The callback may register or remove windows: it works on a snapshot.
  for (HWND w : order)
    if (!proc(w, param))
      break;
  return TRUE;
}

HWND GetParent(HWND wnd) {
  std::lock_guard lk(T().mu);
  auto it = T().windows.find(wnd);
  return it == T().windows.end() ? 0 : it->second.parent;
}

DWORD GetWindowThreadProcessId(HWND wnd, DWORD* processId) {
  DWORD thread = 0;
  {
    std::lock_guard lk(T().mu);
    auto it = T().windows.find(wnd);
    if (it != T().windows.end())
      thread = it->second.threadId;
  }
  // A window with no recorded thread that IsWindow accepts is taken to belong to the main thread.
  if (thread == 0 && IsWindow(wnd))
    thread = rtl::MainThreadId();
  if (thread != 0 && processId)
    *processId = static_cast<DWORD>(::getpid());
  if (thread == 0)
    SetLastError(ERROR_INVALID_HANDLE);
  return thread;
}
