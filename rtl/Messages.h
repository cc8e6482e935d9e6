// The main thread's message queue: hidden windows with window procedures,
// posted and sent messages, timers (WM_TIMER), calls run on the main thread
// (TThread::Synchronize and Queue), and the loop that dispatches them.
//
// Window handles are ids checked against a table, never pointers: posting
// to, sending to or killing a timer of a window that no longer exists fails
// harmlessly, and messages still queued for a window that is gone are dropped.
//
// The queue is separate from the loop that waits for it: Run and
// ProcessMessages wait and dispatch here, while a host loop (the widget
// toolkit's) installs a wake hook and calls DispatchPending when woken, and
// arms its own timer for NextTimeout.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "rtl/SyncObjs.h"
#include "rtl/System.h"

using HWND = NativeUInt;
using UINT = Cardinal;
using WPARAM = NativeUInt;
using LPARAM = NativeInt;
using LRESULT = NativeInt;
using UINT_PTR = NativeUInt;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_TIMER = 0x0113;  // 275
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;
// Smallest timer interval; shorter ones are raised to it.
constexpr UINT USER_TIMER_MINIMUM = 10;

struct TMessage {
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};

// A window procedure: handles the message and may set Result.
using TWndMethod = std::function<void(TMessage& message)>;
// A timer procedure, called instead of a WM_TIMER message when given.
using TIMERPROC = void (*)(HWND hwnd, UINT msg, UINT_PTR idEvent, Cardinal time);

// A hidden window whose procedure runs on the main thread. Never 0.
HWND AllocateHWnd(TWndMethod method);
// Ends the window: later posts and sends fail, its timers stop, queued
// messages for it are dropped. Safe from inside its own procedure.
void DeallocateHWnd(HWND wnd);
bool IsWindow(HWND wnd);
// The procedure for messages a window does not handle: answers 0.
LRESULT DefWindowProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Queues a message for the window (any thread); false for a window that
// does not exist. Messages from one thread arrive in the order posted.
bool PostMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Runs the window procedure on the main thread and returns its Result:
// directly when called on the main thread, otherwise the caller waits until
// the main thread has handled it. 0 for a window that does not exist (or
// that ends before the message is handled).
LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Starts or restarts timer id of the window: WM_TIMER (WParam id, LParam
// the procedure) every ms milliseconds (at least USER_TIMER_MINIMUM), on
// the main thread when its queue has nothing else; at most one pending per
// timer. With a procedure, the procedure is called instead. Returns id, or 0
// for a window that does not exist; a window's id 0 is id 1 (also for
// KillTimer). With wnd 0 and a procedure, a new id is chosen and returned.
UINT_PTR SetTimer(HWND wnd, UINT_PTR id, UINT ms, TIMERPROC proc = nullptr);
bool KillTimer(HWND wnd, UINT_PTR id);

// A message taken from the queue by PeekMessage.
struct MSG {
  HWND hwnd = 0;  // 0 for a message posted to the thread
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
// The window filter of PeekMessage that selects the thread's own messages.
constexpr HWND HWND_THREAD_MESSAGES = ~HWND(0);

// Queues a message for a thread rather than a window. Only the main thread
// has a queue here: false for any other thread id. Dispatching it calls no
// window procedure; PeekMessage finds it and may take it out.
bool PostThreadMessage(Cardinal threadId, UINT msg, WPARAM wParam, LPARAM lParam);
// The message number registered for name, in 0xC000 .. 0xFFFF: the same for
// every call with a name equal without regard to case, for the life of the
// process (any thread). 0 for an empty name or when the numbers run out.
UINT RegisterWindowMessage(const String& name);
// Main thread: first delivers the sent messages and synchronized calls that
// wait, then looks for the oldest posted message for wnd (0: any window or
// the thread; HWND_THREAD_MESSAGES: the thread's own messages only) whose
// number lies in msgMin .. msgMax (both 0: any number). With PM_REMOVE it is
// taken out of the queue (not dispatched). False when none matches, and
// always on other threads, which have no queue.
bool PeekMessage(MSG* msg, HWND wnd, UINT msgMin, UINT msgMax, UINT removeFlags);
// Runs the procedure of msg's window and returns its Result (0 for a thread
// message or a window that is gone). Main thread only.
LRESULT DispatchMessage(const MSG* msg);

namespace rtl {

// Whether posted messages (thread messages included), respectively sent
// messages or synchronized calls, wait in the queue now (any thread).
bool HasPostedMessages();
bool HasSentMessages();

// The thread that dispatches the queue. By default the thread that loaded
// the library (the process's main thread); tests and hosts may choose another.
Cardinal MainThreadId();
bool IsMainThread();
void SetMainThread();

// Dispatches what is queued now (posted and sent messages, calls) and the
// timers that are due; returns whether anything was dispatched. Main thread only.
bool DispatchPending();
// Milliseconds until the next timer is due (INFINITE when none); 0 when
// work is queued.
Cardinal NextTimeout();
// Blocks the main thread until work arrives, a timer is due, Wake is called,
// or timeoutMs passes.
void WaitForWork(Cardinal timeoutMs);
// Wakes WaitForWork and calls the wake hook (any thread).
void Wake();
// Called (from any thread) whenever work is queued or a timer changes, so a
// host loop can schedule DispatchPending. Pass an empty function to remove it.
void SetWakeHook(std::function<void()> hook);
// A host loop that waits and dispatches on the main thread instead of
// WaitForWork's own wait: pump(timeoutMs) handles the host's pending events
// and, with a timeout other than 0, first waits up to timeoutMs for one (the
// wake hook must make such a wait return). With a host, WaitForWork, Run,
// ProcessMessages and ProcessMessagesUntil run the host's loop, so both
// queues keep moving. Pass an empty function to remove it.
void SetHostLoop(std::function<void(Cardinal timeoutMs)> pump);

// Waitable objects that are set while sent messages or calls (the first)
// or posted messages (the second) wait in the queue, for waits that also
// watch the queue (MsgWaitForMultipleObjects).
std::shared_ptr<Waitable> SentInputObject();
std::shared_ptr<Waitable> PostedInputObject();

// Runs fn on the main thread: Synchronize waits for it and passes its
// exception back; Queue returns at once (its exceptions go to the
// exception handler). On the main thread both call fn directly.
void Synchronize(std::function<void()> fn);
void Queue(std::function<void()> fn);
// Drops queued calls that carry this tag (see QueueTagged).
void QueueTagged(const void* tag, std::function<void()> fn);
void RemoveQueuedCalls(const void* tag);
// Runs the queued calls and sent messages (not posted messages or timers);
// waits up to timeoutMs for one when none is there. Main thread only.
bool CheckSynchronize(Cardinal timeoutMs = 0);

// Receives exceptions that escape window procedures, timer procedures and
// queued calls on the main thread. The default prints them to stderr.
void SetExceptionHandler(std::function<void(const std::exception_ptr&)> handler);

}  // namespace rtl

// Dispatches everything queued when called, and the due timers.
void ProcessMessages();
// Dispatches until pred is true or timeoutMs has passed; returns pred(). pred
// is looked at after each dispatch and at least every 5 ms.
bool ProcessMessagesUntil(const std::function<bool()>& pred, Cardinal timeoutMs);
// Waits for and dispatches work until Terminate; Terminate may come before
// Run (then Run returns at once). Run clears the request when it returns.
void Run();
void Terminate();
bool Terminated();
