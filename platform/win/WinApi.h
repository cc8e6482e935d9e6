// Our own layer in place of the system services the code calls by their
// usual names: waitable handles (events, semaphores, mutexes) and waits on
// them, thread and process ids, tick counts, interlocked operations,
// multimedia timers, loading libraries (with an in-process module registry
// consulted first) and the mapping of stored paths to this system's.
//
// Handles and timer ids are numbers checked against a table: a stale or
// closed one fails with ERROR_INVALID_HANDLE (GetLastError) and never crashes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "rtl/Messages.h"
#include "rtl/SyncObjs.h"
#include "rtl/System.h"

using DWORD = std::uint32_t;
using BOOL = std::int32_t;
using LONG = std::int32_t;
using LONGLONG = std::int64_t;
using UINT = Cardinal;
using DWORD_PTR = NativeUInt;
using ULONG_PTR = NativeUInt;
using HANDLE = NativeUInt;
using HMODULE = NativeUInt;
using HINSTANCE = HMODULE;
using FARPROC = void*;
using MMRESULT = std::uint32_t;

#ifndef TRUE
constexpr BOOL TRUE = 1;
#endif
#ifndef FALSE
constexpr BOOL FALSE = 0;
#endif

constexpr HANDLE INVALID_HANDLE_VALUE = ~HANDLE(0);

constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
constexpr DWORD WAIT_ABANDONED_0 = 0x00000080;
constexpr DWORD WAIT_ABANDONED = WAIT_ABANDONED_0;
constexpr DWORD WAIT_TIMEOUT = 0x00000102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_NOT_OWNER = 288;
constexpr DWORD ERROR_TOO_MANY_POSTS = 298;

// The error of the last failed call on this thread.
DWORD GetLastError();
void SetLastError(DWORD error);

// ------------------------------------------------------------ waitable handles
// name: nullptr for an unnamed object. A name already in use by an object of
// the same kind opens that object (GetLastError ERROR_ALREADY_EXISTS; the
// initial values are ignored); of another kind, fails with ERROR_INVALID_HANDLE.
HANDLE CreateEvent(void* attributes, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Releases the threads waiting now (one of them for an auto-reset event) and
// leaves the event reset.
BOOL PulseEvent(HANDLE event);
// Fails (ERROR_INVALID_PARAMETER) unless 0 <= initial <= maximum, maximum > 0.
HANDLE CreateSemaphore(void* attributes, LONG initial, LONG maximum, const char* name);
// Fails with ERROR_TOO_MANY_POSTS, changing nothing, when the count would
// pass the maximum.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);
HANDLE CreateMutex(void* attributes, BOOL initialOwner, const char* name);
// Fails with ERROR_NOT_OWNER when the calling thread does not own it.
BOOL ReleaseMutex(HANDLE mutex);
BOOL CloseHandle(HANDLE handle);

// WAIT_OBJECT_0, WAIT_ABANDONED_0 (a mutex whose owner ended without
// releasing it: the caller owns it now), WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Wait-any returns WAIT_OBJECT_0 + i for the lowest ready index i (or
// WAIT_ABANDONED_0 + i); wait-all takes every object at once and returns
// WAIT_OBJECT_0, or WAIT_ABANDONED_0 + i when object i was an abandoned mutex.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

constexpr DWORD QS_POSTMESSAGE = 0x0008;
constexpr DWORD QS_TIMER = 0x0010;
constexpr DWORD QS_SENDMESSAGE = 0x0040;
constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
constexpr DWORD QS_ALLINPUT = 0x04FF;
// As WaitForMultipleObjects, and on the main thread also ends with
// WAIT_OBJECT_0 + count when the message queue holds input of wakeMask
// (QS_SENDMESSAGE: sent messages and synchronized calls; QS_POSTMESSAGE,
// QS_ALLPOSTMESSAGE: posted messages). Input is left in the queue. Other
// threads have no queue here: for them it is a plain wait (count may be 0).
// With waitAll the queue is not watched.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask);

// What waits in the calling thread's queue: the high word holds the kinds
// (of flags) waiting now, the low word the same (this layer keeps no "new
// since the last call" state). Only the main thread has a queue; 0 elsewhere.
DWORD GetQueueStatus(UINT flags);

// ------------------------------------------------------------- threads, time
// Sleep(0) gives up the rest of the time slice.
void Sleep(DWORD milliseconds);
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
// Milliseconds of the monotonic clock (wraps after 49.7 days).
DWORD GetTickCount();
UInt64 GetTickCount64();
// Nanoseconds of the monotonic clock; the frequency is 1e9.
BOOL QueryPerformanceCounter(LONGLONG* count);
BOOL QueryPerformanceFrequency(LONGLONG* frequency);

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;
// The calling thread's pseudo handle, for the two functions below only.
HANDLE GetCurrentThread();
// The priority last set with SetThreadPriority on the calling thread
// (THREAD_PRIORITY_NORMAL until then). Another handle than the pseudo handle
// gives THREAD_PRIORITY_ERROR_RETURN (ERROR_INVALID_HANDLE).
int GetThreadPriority(HANDLE thread);
// Records the calling thread's priority and applies it best effort, relative
// to the thread's scheduling priority when it first set one (raising needs
// privileges; a refused change is ignored). Fails (ERROR_INVALID_HANDLE)
// for another handle than the pseudo handle, (ERROR_INVALID_PARAMETER) for
// a value outside the named ones.
BOOL SetThreadPriority(HANDLE thread, int priority);

// The system version: this layer reports 10.0 (build 0, platform 2).
struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;  // set by the caller: sizeof(OSVERSIONINFOW)
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char16_t szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOW) == 276);
// Fails (ERROR_INVALID_PARAMETER) when the size field is too small.
BOOL GetVersionExW(OSVERSIONINFOW* info);

// ---------------------------------------------------------------- interlocked
// Increment/Decrement return the new value; Exchange, CompareExchange and
// ExchangeAdd the old one. Sequentially consistent.
inline LONG InterlockedIncrement(LONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
inline LONGLONG InterlockedIncrement64(LONGLONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONGLONG InterlockedDecrement64(LONGLONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONGLONG InterlockedExchange64(LONGLONG volatile* p, LONGLONG v) {
  return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedExchangeAdd64(LONGLONG volatile* p, LONGLONG v) {
  return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedCompareExchange64(LONGLONG volatile* p, LONGLONG exchange, LONGLONG comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
inline void* InterlockedExchangePointer(void* volatile* p, void* v) {
  return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline void* InterlockedCompareExchangePointer(void* volatile* p, void* exchange, void* comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

// ---------------------------------------------------------- multimedia timers
// The callback runs on a timer thread of its own:
// (timer id, 0, user value, 0, 0).
using LPTIMECALLBACK = void (*)(UINT timerId, UINT msg, DWORD_PTR user, DWORD_PTR dw1, DWORD_PTR dw2);

constexpr UINT TIME_ONESHOT = 0x0000;
constexpr UINT TIME_PERIODIC = 0x0001;
constexpr UINT TIME_CALLBACK_FUNCTION = 0x0000;
constexpr UINT TIME_CALLBACK_EVENT_SET = 0x0010;    // callback is an event HANDLE: set it
constexpr UINT TIME_CALLBACK_EVENT_PULSE = 0x0020;  // callback is an event HANDLE: pulse it
constexpr UINT TIME_KILL_SYNCHRONOUS = 0x0100;      // always the case here
constexpr MMRESULT TIMERR_NOERROR = 0;
constexpr MMRESULT TIMERR_NOCANDO = 97;
// What timeKillEvent answers for an id that is not a running timer (the
// multimedia layer's "invalid parameter").
constexpr MMRESULT TIMERR_INVALPARAM = 11;

// Starts a timer of delay ms (1 .. 1000000) that calls proc once or
// periodically. Periods follow absolute deadlines on the monotonic clock, so
// they do not drift. Returns the timer id, or 0 on failure.
MMRESULT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK proc, DWORD_PTR user, UINT flags);
// Stops the timer. When it returns, the callback is not running and will not
// run again; called from inside the callback, it does not wait for itself.
// A one-shot timer that has fired is gone already (TIMERR_INVALPARAM).
MMRESULT timeKillEvent(UINT timerId);
// An extension of this layer: moves the next expiry of a running timer to
// due, an absolute time in QueryPerformanceCounter units (nanoseconds of the
// monotonic clock); a time already past fires at once. A periodic timer goes
// on one period after that expiry unless it is moved again (the callback may
// do so for its own next expiry). TIMERR_INVALPARAM for an id that is not a
// running timer.
MMRESULT timeSetNextDue(UINT timerId, LONGLONG due);
MMRESULT timeBeginPeriod(UINT period);
MMRESULT timeEndPeriod(UINT period);
// Milliseconds of the monotonic clock.
DWORD timeGetTime();

// -------------------------------------------------------------------- windows
// Top-level windows as the layer that shows windows registers them (see
// win::RegisterWindow); hidden windows of AllocateHWnd belong to the main
// thread and have no parent.
using WNDENUMPROC = BOOL (*)(HWND wnd, LPARAM param);
// Calls proc for each top-level window, front to back, until it returns FALSE.
BOOL EnumWindows(WNDENUMPROC proc, LPARAM param);
// The parent (or owner) window, 0 for none or an unknown window.
HWND GetParent(HWND wnd);
// The thread that made the window (and the process in *processId); 0 for
// an unknown window.
DWORD GetWindowThreadProcessId(HWND wnd, DWORD* processId);

struct RECT {
  LONG left = 0;
  LONG top = 0;
  LONG right = 0;
  LONG bottom = 0;
};
// The window's frame in screen coordinates, as the user-interface layer last
// reported it (win::SetWindowRect); FALSE with ERROR_INVALID_HANDLE for an
// unknown window or a null rect.
BOOL GetWindowRect(HWND wnd, RECT* rect);

// ------------------------------------------------------ window procedures
// A window's procedure is a number in this layer's table of procedures
// (made with MakeObjectInstance, or handed out by GetWindowLongPtr for the
// procedure a window came with), checked on every call: a stale one does
// nothing. The windows are those of rtl's table whose procedure the
// user-interface layer placed here (win::AttachWindowProc); sent, posted and
// dispatched messages reach the window's current procedure.
using LONG_PTR = NativeInt;
using WNDPROC = LONG_PTR;
constexpr int GWLP_WNDPROC = -4;

constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SYSCOLORCHANGE = 0x0015;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr WPARAM SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2;
// Scroll requests in the low word of WM_HSCROLL's and WM_VSCROLL's WParam
// (the position in the high word for the thumb's two).
constexpr WPARAM SB_THUMBPOSITION = 4, SB_THUMBTRACK = 5, SB_ENDSCROLL = 8;

inline LPARAM MAKELPARAM(int low, int high) {
  return static_cast<LPARAM>(static_cast<std::uint32_t>((low & 0xFFFF) | ((high & 0xFFFF) << 16)));
}
inline int GET_X_LPARAM(LPARAM lp) { return static_cast<std::int16_t>(lp & 0xFFFF); }
inline int GET_Y_LPARAM(LPARAM lp) { return static_cast<std::int16_t>((lp >> 16) & 0xFFFF); }

// A procedure that calls method (the window handle is not passed on). Never 0.
WNDPROC MakeObjectInstance(TWndMethod method);
// Ends the procedure: later calls of it do nothing. A procedure that was
// taken out of a window's chain still passes that window's messages on.
void FreeObjectInstance(WNDPROC proc);

// GWLP_WNDPROC only: the window's current procedure; 0 with
// ERROR_INVALID_HANDLE for a window whose procedure is not placed here,
// ERROR_INVALID_PARAMETER for another index.
LONG_PTR GetWindowLongPtr(HWND wnd, int index);
// GWLP_WNDPROC only: makes value the window's procedure and returns the one
// it replaced (the previous current procedure). A value that lies below the
// top of the window's chain of procedures takes out the one subclass above it
// (the one whose predecessor it is), however many were stacked on top later;
// those keep working, since a call of a taken-out procedure passes on to
// value. A taken-out procedure given as value stands for the one it passes
// on to (so a procedure cannot come back once it has left: make a new one).
// Putting back the procedure the window came with makes its own method
// handle the messages again.
LONG_PTR SetWindowLongPtr(HWND wnd, int index, LONG_PTR value);
// Calls proc for the window (taken-out procedures pass on as above) and
// returns its Result; 0 with ERROR_INVALID_HANDLE for an unknown procedure.
LRESULT CallWindowProc(WNDPROC proc, HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Whether child lies inside parent at any depth (parents as registered).
BOOL IsChild(HWND parent, HWND child);

// ------------------------------------------------------- window placement
struct POINT {
  LONG x = 0;
  LONG y = 0;
};
struct SIZE {
  LONG cx = 0;
  LONG cy = 0;
};
constexpr int SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOWNOACTIVATE = 4, SW_SHOW = 5, SW_SHOWNA = 8;
constexpr UINT SWP_NOSIZE = 0x0001, SWP_NOMOVE = 0x0002, SWP_NOZORDER = 0x0004, SWP_NOREDRAW = 0x0008,
               SWP_NOACTIVATE = 0x0010, SWP_FRAMECHANGED = 0x0020, SWP_SHOWWINDOW = 0x0040,
               SWP_HIDEWINDOW = 0x0080;
// These reach the user-interface layer through the window's operations
// (win::SetWindowOps); FALSE with ERROR_INVALID_HANDLE for a window without.
// A window that only has a recorded frame (win::SetWindowRect) converts
// coordinates by that frame's top left.
BOOL ClientToScreen(HWND wnd, POINT* point);
BOOL ScreenToClient(HWND wnd, POINT* point);
// TRUE when the window was visible before the call.
BOOL ShowWindow(HWND wnd, int cmd);
// Moves and sizes (unless SWP_NOMOVE, SWP_NOSIZE), then shows or hides
// (SWP_SHOWWINDOW, SWP_HIDEWINDOW). The z-order is left alone here.
BOOL SetWindowPos(HWND wnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL IsWindowVisible(HWND wnd);

// ------------------------------------------------------------ window events
using HWINEVENTHOOK = NativeUInt;
using WINEVENTPROC = void (*)(HWINEVENTHOOK hook, DWORD event, HWND wnd, LONG idObject, LONG idChild,
                              DWORD eventThread, DWORD eventTime);
constexpr DWORD EVENT_MIN = 0x00000001, EVENT_MAX = 0x7FFFFFFF;
constexpr DWORD EVENT_SYSTEM_FOREGROUND = 0x0003, EVENT_SYSTEM_MOVESIZESTART = 0x000A,
                EVENT_SYSTEM_MOVESIZEEND = 0x000B, EVENT_SYSTEM_SCROLLINGSTART = 0x0012,
                EVENT_SYSTEM_SCROLLINGEND = 0x0013, EVENT_OBJECT_SHOW = 0x8002, EVENT_OBJECT_HIDE = 0x8003,
                EVENT_OBJECT_REORDER = 0x8004, EVENT_OBJECT_STATECHANGE = 0x800A,
                EVENT_OBJECT_LOCATIONCHANGE = 0x800B;
constexpr DWORD WINEVENT_OUTOFCONTEXT = 0x0000, WINEVENT_SKIPOWNTHREAD = 0x0001, WINEVENT_SKIPOWNPROCESS = 0x0002,
                WINEVENT_INCONTEXT = 0x0004;
constexpr LONG OBJID_WINDOW = 0, OBJID_VSCROLL = -5, OBJID_HSCROLL = -6, CHILDID_SELF = 0;

// Calls proc for the events eventMin .. eventMax that this process raises
// (NotifyWinEvent) about any window: idProcess 0 or this process's id,
// idThread 0 or the thread that raises them. Every hook is out of context
// here: its calls run on the main thread, at once when the event is raised
// there, otherwise queued to it. WINEVENT_SKIPOWNPROCESS receives nothing;
// WINEVENT_SKIPOWNTHREAD skips the events raised on the hooking thread.
// Returns 0 (ERROR_INVALID_PARAMETER) without proc or with eventMin > eventMax.
HWINEVENTHOOK SetWinEventHook(DWORD eventMin, DWORD eventMax, HMODULE module, WINEVENTPROC proc, DWORD idProcess,
                              DWORD idThread, DWORD flags);
// After it returns, the hook is not called again (a queued event is dropped).
BOOL UnhookWinEvent(HWINEVENTHOOK hook);
// Raises an event for the hooks that take it.
void NotifyWinEvent(DWORD event, HWND wnd, LONG idObject, LONG idChild);

// ----------------------------------------------------------------- libraries
// Looks name up in the module registry first (names compared without case,
// directories and a ".dll" ending ignored), then asks the dynamic loader.
// Returns 0 with ERROR_MOD_NOT_FOUND when neither has it. Loading the same
// module again returns the same handle and counts a reference.
HMODULE LoadLibrary(const String& name);
// nullptr with ERROR_PROC_NOT_FOUND for a missing entry point (names are
// compared exactly), ERROR_INVALID_HANDLE for a module that is not loaded.
FARPROC GetProcAddress(HMODULE module, const char* procName);
BOOL FreeLibrary(HMODULE module);

namespace win {

// Makes a library present in this process: LoadLibrary(name) then finds
// these entry points. Registering a name again replaces its entries for later
// loads; modules already loaded keep theirs until freed.
void RegisterModule(const String& name, std::map<String, void*> entries);
// Makes it absent again; false when it was not registered.
bool UnregisterModule(const String& name);

// Registers a window made by the user-interface layer: its parent or owner
// (0 for none), the thread that made it, and whether it is top-level. A new
// top-level window comes to the front. Registering again updates it.
void RegisterWindow(HWND wnd, HWND parent, DWORD threadId, bool topLevel);
void UnregisterWindow(HWND wnd);
// Moves a top-level window to the front of the order EnumWindows reports.
void BringWindowToFront(HWND wnd);
// Records a registered window's frame for GetWindowRect (ignored for a window
// that is not registered).
void SetWindowRect(HWND wnd, const RECT& rect);

// The window's procedure lives in *slot (a control's replaceable WindowProc,
// which its rtl window calls): GetWindowLongPtr and SetWindowLongPtr work on
// it. Once they have, the slot holds a call of the window's current
// procedure; a method the owner puts into the slot directly becomes the
// current procedure (on top of the others), and putting back the call it
// saved takes it out again. The slot must stay valid until UnregisterWindow
// or DetachWindowProc.
// Attaching a window that is not registered registers it (not top-level,
// no parent, the calling thread's).
void AttachWindowProc(HWND wnd, TWndMethod* slot);
// Puts back into the slot the method the window came with (the first one
// this layer saw there) and forgets the slot.
void DetachWindowProc(HWND wnd);

// How the placement calls reach a window the user-interface layer shows;
// any of them may be empty (the call then fails). Called on the caller's
// thread with no lock of this layer held.
struct WindowOps {
  std::function<bool(POINT& point)> clientToScreen;  // client -> screen, in place
  std::function<bool(POINT& point)> screenToClient;
  std::function<void(int x, int y, int cx, int cy, UINT flags)> setPos;  // honours SWP_NOMOVE, SWP_NOSIZE
  std::function<void(bool show, bool activate)> show;
  std::function<bool()> visible;
};
void SetWindowOps(HWND wnd, WindowOps ops);

// A stored path of the other system as a path here: "\" becomes "/", a drive
// ("C:") is dropped, and a relative path is resolved against the working
// directory.
String MapPath(const String& path);

}  // namespace win
