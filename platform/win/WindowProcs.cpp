// Window procedures (object instances, subclassing through GWLP_WNDPROC),
// the placement calls that the user-interface layer carries out, and the
// window-event hooks.
#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/win/WinApi.h"
#include "platform/win/WindowsInternal.h"

namespace {

// What a window's slot holds while one of this layer's procedures is its
// procedure: a call of that procedure for the window.
struct WinProcThunk {
  WNDPROC proc;
  HWND wnd;
  void operator()(TMessage& m) const { m.Result = CallWindowProc(proc, wnd, m.Msg, m.WParam, m.LParam); }
};

struct WinProcWindow {
  TWndMethod* slot = nullptr;
  // The procedures of the window, the one it came with first, the current
  // one last.
  std::vector<WNDPROC> chain;
  // The procedures the window came with (or that were put into its slot
  // behind this layer's back): made here, freed with the window's entry.
  std::vector<WNDPROC> own;
  // A procedure taken out of the chain -> the one its calls pass on to.
  std::unordered_map<WNDPROC, WNDPROC> forward;
  win::WindowOps ops;
};

struct WinProcTable {
  std::mutex mu;
  std::unordered_map<WNDPROC, std::shared_ptr<const TWndMethod>> procs;
  std::unordered_map<HWND, WinProcWindow> windows;
  WNDPROC next = 0x10000;
};

WinProcTable& WP() {
  static WinProcTable* t = new WinProcTable;
  return *t;
}

// Under the table lock: a new procedure for method.
WNDPROC WinProcMakeLocked(TWndMethod method) {
  const WNDPROC id = WP().next++;
  WP().procs[id] = std::make_shared<const TWndMethod>(std::move(method));
  return id;
}

// Under the table lock: the procedure that a call of proc reaches, following
// the procedures that left the window's chain (bounded: every step goes to a
// procedure below in the chain).
WNDPROC WinProcFollowLocked(const WinProcWindow& w, WNDPROC proc) {
  for (std::size_t i = 0; i <= w.forward.size(); ++i) {
    auto f = w.forward.find(proc);
    if (f == w.forward.end())
      break;
    proc = f->second;
  }
  return proc;
}

// Whether a window has no placement operations.
bool WinProcNoOps(const win::WindowOps& ops) {
  return !ops.clientToScreen && !ops.screenToClient && !ops.setPos && !ops.show && !ops.visible;
}

// Under the table lock: brings the chain in line with what the slot holds.
// Once a window's procedure is taken here, its slot holds a call of the
// chain's top. Anything else was put there directly (by the window's owner,
// at first its own procedure): a call of a procedure of the chain means the
// ones above it left; any other method becomes a new procedure on top
// (owned here), and the slot calls it through the chain.
void WinProcSyncLocked(HWND wnd, WinProcWindow& w) {
  if (const auto* t = w.slot->target<WinProcThunk>(); t && t->wnd == wnd) {
    if (!w.chain.empty() && t->proc == w.chain.back())
      return;
    // A call saved before its procedure left the chain: the one it passes on to.
    const WNDPROC proc = WinProcFollowLocked(w, t->proc);
    auto at = std::find(w.chain.rbegin(), w.chain.rend(), proc);
    if (at != w.chain.rend()) {
      for (auto above = at.base(); above != w.chain.end(); ++above)
        w.forward[*above] = proc;
      w.chain.erase(at.base(), w.chain.end());
    } else {
      w.chain.push_back(proc);
    }
    *w.slot = WinProcThunk{proc, wnd};
    return;
  }
  const WNDPROC id = WinProcMakeLocked(*w.slot);
  w.own.push_back(id);
  w.chain.push_back(id);
  *w.slot = WinProcThunk{id, wnd};
}

}  // namespace

// ------------------------------------------------------------- procedures
WNDPROC MakeObjectInstance(TWndMethod method) {
  std::lock_guard lk(WP().mu);
  return WinProcMakeLocked(std::move(method));
}

void FreeObjectInstance(WNDPROC proc) {
  std::shared_ptr<const TWndMethod> gone;  // freed after the lock is released
  std::lock_guard lk(WP().mu);
  auto it = WP().procs.find(proc);
  if (it == WP().procs.end())
    return;
  gone = std::move(it->second);
  WP().procs.erase(it);
}

LRESULT CallWindowProc(WNDPROC proc, HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<const TWndMethod> method;
  {
    std::lock_guard lk(WP().mu);
    if (auto w = WP().windows.find(wnd); w != WP().windows.end())
      proc = WinProcFollowLocked(w->second, proc);
    if (auto it = WP().procs.find(proc); it != WP().procs.end())
      method = it->second;
  }
  if (!method || !*method) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  TMessage m{msg, wParam, lParam, 0};
  (*method)(m);
  return m.Result;
}

LONG_PTR GetWindowLongPtr(HWND wnd, int index) {
  if (index != GWLP_WNDPROC) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard lk(WP().mu);
  auto it = WP().windows.find(wnd);
  if (it == WP().windows.end() || !it->second.slot) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  WinProcSyncLocked(wnd, it->second);
  return it->second.chain.back();
}

LONG_PTR SetWindowLongPtr(HWND wnd, int index, LONG_PTR value) {
  if (index != GWLP_WNDPROC) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  TWndMethod old;  // a replaced method is destroyed after the lock is released
  std::lock_guard lk(WP().mu);
  auto it = WP().windows.find(wnd);
  if (it == WP().windows.end() || !it->second.slot || value == 0) {
    SetLastError(value == 0 ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return 0;
  }
  WinProcWindow& w = it->second;
  WinProcSyncLocked(wnd, w);
  const WNDPROC previous = w.chain.back();
  // A procedure that left already stands for the one it passes on to (a
  // subclass above it puts back the predecessor it saved).
  value = WinProcFollowLocked(w, value);
  if (value == previous)
    return previous;
  // Below the top: the subclass right above value leaves.
  auto below = std::find(w.chain.rbegin() + 1, w.chain.rend(), value);
  if (below != w.chain.rend()) {
    auto leaving = below.base();  // the entry above value
    w.forward[*leaving] = value;
    w.chain.erase(leaving);
  } else {
    w.chain.push_back(value);
  }
  old = std::move(*w.slot);
  *w.slot = WinProcThunk{w.chain.back(), wnd};
  return previous;
}

// ------------------------------------------------------- registry hooks
void win::AttachWindowProc(HWND wnd, TWndMethod* slot) {
  if (!wnd || !slot)
    return;
  if (!internal::IsRegisteredWindow(wnd))
    RegisterWindow(wnd, 0, GetCurrentThreadId(), false);
  std::lock_guard lk(WP().mu);
  WinProcWindow& w = WP().windows[wnd];
  w.slot = slot;
}

void win::internal::AttachClassWindowProc(HWND wnd, TWndMethod* slot, WNDPROC proc) {
  if (!wnd || !slot)
    return;
  TWndMethod old;  // destroyed after the lock is released
  std::lock_guard lk(WP().mu);
  WinProcWindow& w = WP().windows[wnd];
  w.slot = slot;
  w.chain = {proc};
  old = std::exchange(*slot, WinProcThunk{proc, wnd});
}

void win::DetachWindowProc(HWND wnd) {
  std::vector<std::shared_ptr<const TWndMethod>> gone;
  TWndMethod old;
  std::lock_guard lk(WP().mu);
  auto it = WP().windows.find(wnd);
  if (it == WP().windows.end())
    return;
  WinProcWindow& w = it->second;
  if (w.slot && !w.chain.empty() && WP().procs.count(w.chain.front())) {
    old = std::move(*w.slot);
    *w.slot = *WP().procs[w.chain.front()];
  }
  for (WNDPROC p : w.own)
    if (auto f = WP().procs.find(p); f != WP().procs.end()) {
      gone.push_back(std::move(f->second));
      WP().procs.erase(f);
    }
  w.slot = nullptr;
  w.chain.clear();
  w.own.clear();
  w.forward.clear();
  if (WinProcNoOps(w.ops))
    WP().windows.erase(it);
}

void win::SetWindowOps(HWND wnd, WindowOps ops) {
  if (!wnd)
    return;
  const bool none = WinProcNoOps(ops);
  WindowOps old;  // destroyed after the lock is released
  std::lock_guard lk(WP().mu);
  auto it = WP().windows.find(wnd);
  if (it == WP().windows.end()) {
    if (!none)
      WP().windows[wnd].ops = std::move(ops);
    return;
  }
  old = std::exchange(it->second.ops, std::move(ops));
  if (none && !it->second.slot)
    WP().windows.erase(it);
}

void win::internal::ForgetWindowProcs(HWND wnd) {
  // The slot is still valid here: its owner unregisters before it goes.
  DetachWindowProc(wnd);
  WindowOps old;
  std::lock_guard lk(WP().mu);
  if (auto it = WP().windows.find(wnd); it != WP().windows.end()) {
    old = std::move(it->second.ops);
    WP().windows.erase(it);
  }
}

// ------------------------------------------------------------ placement
namespace {
win::WindowOps WinProcOpsOf(HWND wnd) {
  std::lock_guard lk(WP().mu);
  auto it = WP().windows.find(wnd);
  return it == WP().windows.end() ? win::WindowOps{} : it->second.ops;
}
}  // namespace

BOOL ClientToScreen(HWND wnd, POINT* point) {
  if (!point) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const win::WindowOps ops = WinProcOpsOf(wnd);
  if (ops.clientToScreen)
    return ops.clientToScreen(*point) ? TRUE : FALSE;
  RECT r;
  if (!GetWindowRect(wnd, &r))
    return FALSE;
  point->x += r.left;
  point->y += r.top;
  return TRUE;
}

BOOL ScreenToClient(HWND wnd, POINT* point) {
  if (!point) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const win::WindowOps ops = WinProcOpsOf(wnd);
  if (ops.screenToClient)
    return ops.screenToClient(*point) ? TRUE : FALSE;
  RECT r;
  if (!GetWindowRect(wnd, &r))
    return FALSE;
  point->x -= r.left;
  point->y -= r.top;
  return TRUE;
}

BOOL IsWindowVisible(HWND wnd) {
  const win::WindowOps ops = WinProcOpsOf(wnd);
  return ops.visible && ops.visible() ? TRUE : FALSE;
}

BOOL ShowWindow(HWND wnd, int cmd) {
  const win::WindowOps ops = WinProcOpsOf(wnd);
  if (!ops.show) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const bool was = ops.visible && ops.visible();
  const bool activate = cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE && cmd != SW_HIDE;
  ops.show(cmd != SW_HIDE, activate);
  return was ? TRUE : FALSE;
}

BOOL SetWindowPos(HWND wnd, HWND, int x, int y, int cx, int cy, UINT flags) {
  const win::WindowOps ops = WinProcOpsOf(wnd);
  const bool places = (flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE);
  const bool shows = (flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)) != 0;
  if ((places && !ops.setPos) || (shows && !ops.show) || (!ops.setPos && !ops.show)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (places)
    ops.setPos(x, y, std::max(0, cx), std::max(0, cy), flags);
  if (flags & SWP_SHOWWINDOW)
    ops.show(true, (flags & SWP_NOACTIVATE) == 0);
  else if (flags & SWP_HIDEWINDOW)
    ops.show(false, false);
  return TRUE;
}

// ---------------------------------------------------------- event hooks
namespace {
struct WinEventHookEntry {
  DWORD eventMin, eventMax;
  WINEVENTPROC proc;
  DWORD idProcess, idThread, flags, hookThread;
};

struct WinEventTable {
  std::mutex mu;
  std::vector<std::pair<HWINEVENTHOOK, WinEventHookEntry>> hooks;  // in the order installed
  HWINEVENTHOOK next = 1;
};

WinEventTable& WE() {
  static WinEventTable* t = new WinEventTable;
  return *t;
}

bool WinEventHookAlive(HWINEVENTHOOK h) {
  std::lock_guard lk(WE().mu);
  return std::any_of(WE().hooks.begin(), WE().hooks.end(), [h](auto& e) { return e.first == h; });
}

// Main thread: calls the hooks that take the event and still exist.
void WinEventDeliver(const std::vector<std::pair<HWINEVENTHOOK, WINEVENTPROC>>& to, DWORD event, HWND wnd,
                     LONG idObject, LONG idChild, DWORD thread, DWORD time) {
  for (auto& [h, proc] : to) {
    if (!WinEventHookAlive(h))
      continue;
    try {
      proc(h, event, wnd, idObject, idChild, thread, time);
    } catch (...) {
      // A hook's exception must not unwind into whoever raised the event.
    }
  }
}
}  // namespace

HWINEVENTHOOK SetWinEventHook(DWORD eventMin, DWORD eventMax, HMODULE, WINEVENTPROC proc, DWORD idProcess,
                              DWORD idThread, DWORD flags) {
  if (!proc || eventMin > eventMax) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard lk(WE().mu);
  const HWINEVENTHOOK h = WE().next++;
  WE().hooks.push_back({h, {eventMin, eventMax, proc, idProcess, idThread, flags, GetCurrentThreadId()}});
  return h;
}

BOOL UnhookWinEvent(HWINEVENTHOOK hook) {
  std::lock_guard lk(WE().mu);
  auto it = std::find_if(WE().hooks.begin(), WE().hooks.end(), [hook](auto& e) { return e.first == hook; });
  if (it == WE().hooks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  WE().hooks.erase(it);
  return TRUE;
}

void NotifyWinEvent(DWORD event, HWND wnd, LONG idObject, LONG idChild) {
  const DWORD thread = GetCurrentThreadId();
  const DWORD process = GetCurrentProcessId();
  std::vector<std::pair<HWINEVENTHOOK, WINEVENTPROC>> to;
  {
    std::lock_guard lk(WE().mu);
    for (auto& [h, e] : WE().hooks) {
      if (event < e.eventMin || event > e.eventMax)
        continue;
      if ((e.idProcess != 0 && e.idProcess != process) || (e.flags & WINEVENT_SKIPOWNPROCESS))
        continue;
      if (e.idThread != 0 && e.idThread != thread)
        continue;
      if ((e.flags & WINEVENT_SKIPOWNTHREAD) && e.hookThread == thread)
        continue;
      to.push_back({h, e.proc});
    }
  }
  if (to.empty())
    return;
  const DWORD time = GetTickCount();
  if (rtl::IsMainThread()) {
    WinEventDeliver(to, event, wnd, idObject, idChild, thread, time);
    return;
  }
  rtl::Queue([to = std::move(to), event, wnd, idObject, idChild, thread, time] {
    WinEventDeliver(to, event, wnd, idObject, idChild, thread, time);
  });
}
