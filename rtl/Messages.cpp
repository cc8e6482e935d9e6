/*
 * Holds one process-wide queue of posted messages, sent messages and calls, with tables of windows
 * and timers, and runs their handlers on the main thread. A thread appends an item under the queue
 * lock, which also wakes the main thread, and calls the wake hook after unlocking; senders and
 * synchronizers then block on a shared Completion until their item is handled. The main thread
 * takes items out one at a time and runs them unlocked, so a handler may post, send, close its
 * window or dispatch again. Timers are no queue items: DispatchPending looks at them after the
 * queue, and the nearest due time limits how long WaitForWork sleeps.
 */
#include "rtl/Messages.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "rtl/SyncObjs.h"

namespace rtl {
namespace {

using Clock = std::chrono::steady_clock;

// Held by shared_ptr because a procedure may deallocate its own window: the table drops its
// reference, while the one from FindWindow keeps method alive until the call returns.
struct Window {
  HWND handle = 0;
  TWndMethod method;
};

// Completion of a sent message or a synchronized call, under the queue lock.
struct Completion {
  // Set by Complete, or by DeallocateHWnd when the window ends with the message still queued.
  bool done = false;
  LRESULT result = 0;
  // Filled for calls alone. When a sent message throws, the exception is reported on the main
  // thread and the sender gets 0.
  std::exception_ptr error;
};

// One queue entry. Post and Send use wnd to lParam, Call uses fn and tag. An empty completion
// means that nobody waits for the item.
struct Item {
  enum Kind { Post, Send, Call } kind = Post;
  HWND wnd = 0;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::function<void()> fn;
  std::shared_ptr<Completion> completion;  // Send, and Call from Synchronize
  // Compared by address in RemoveQueuedCalls and not dereferenced; null marks a call that cannot
  // be removed by tag.
  const void* tag = nullptr;
};

struct Timer {
  UINT interval = USER_TIMER_MINIMUM;
  TIMERPROC proc = nullptr;
  Clock::time_point due;
  // Distinguishes one SetTimer call from the next for the same key, so that DispatchTimers notices
  // a restart.
  std::uint64_t generation = 0;
};

// mu guards all the mutable members except the two atomics. It is not recursive, so hooks,
// handlers and window procedures must run with it released.
class MessageQueue {
public:
  std::mutex mu;
  std::condition_variable workCv;  // the main thread waits here
  std::condition_variable doneCv;  // senders and synchronizers wait here
  std::deque<Item> items;
  std::unordered_map<HWND, std::shared_ptr<Window>> windows;
  std::map<std::pair<HWND, UINT_PTR>, Timer> timers;
  // Handles run 0x10000, 0x10004, 0x10008 and so on. A freed one is not handed out again, so a
  // stale handle does not reach a newer window.
  HWND nextHandle = 0x10000;
  UINT_PTR nextTimerId = 0x7FFF0000;
  std::uint64_t timerGeneration = 0;
  // Remembers a wake-up that comes before the main thread waits; without it that wake-up would be
  // lost.
  bool wakeFlag = false;
  std::uint64_t wakeCount = 0;  // counts wake-ups, for waits that must not consume wakeFlag
  // The hooks sit behind shared_ptr so that a caller can copy the pointer under the lock and run
  // the function unlocked, even if it is replaced meanwhile.
  std::shared_ptr<std::function<void()>> wakeHook;
  std::shared_ptr<std::function<void(Cardinal)>> hostLoop;  // main thread only
  std::shared_ptr<std::function<void(const std::exception_ptr&)>> exceptionHandler;
  std::atomic<Cardinal> mainThread{0};
  std::atomic<bool> terminated{false};

  // Set while sent messages or calls (sentInput), or posted messages
  // (postedInput), wait in the queue; for waits that also watch the queue.
  const std::shared_ptr<EventObject> sentInput = std::make_shared<EventObject>(true, false);
  const std::shared_ptr<EventObject> postedInput = std::make_shared<EventObject>(true, false);

  // Wakes the main thread; the caller holds the lock and calls the returned
  // hook (if any) after unlocking.
  std::shared_ptr<std::function<void()>> NotifyLocked() {
    UpdateInputLocked();
    wakeFlag = true;
    ++wakeCount;
    workCv.notify_all();
    return wakeHook;
  }
  // Under the lock, after the items changed.
  void UpdateInputLocked() {
    // A Call counts as sent input. With Post, Post, Call queued, the scan stops at the third item
    // with both flags true.
    bool sent = false, posted = false;
    for (const Item& i : items) {
      (i.kind == Item::Post ? posted : sent) = true;
      if (sent && posted)
        break;
    }
    // The events are touched only when the state flips, so a second post to a queue that already
    // holds one leaves postedInput alone.
    if (sent != sentSet_) {
      sent ? sentInput->Set() : sentInput->Reset();
      sentSet_ = sent;
    }
    if (posted != postedSet_) {
      posted ? postedInput->Set() : postedInput->Reset();
      postedSet_ = posted;
    }
  }

private:
  bool sentSet_ = false;
  bool postedSet_ = false;
};

// Never destroyed: threads and timers may still touch it while the process ends.
MessageQueue& Q() {
  // Built on first use, because the initializer of g_mainThreadRecorded and static initializers
  // elsewhere may need it before main starts.
  static MessageQueue* q = new MessageQueue;
  return *q;
}

// The main thread is the one that loads the library, unless changed.
const bool g_mainThreadRecorded = [] {
  Q().mainThread.store(CurrentThreadId());
  return true;
}();

// Call it with the queue unlocked: a hook that asks for NextTimeout or posts a message takes the
// lock itself.
void CallHook(const std::shared_ptr<std::function<void()>>& hook) {
  if (hook && *hook)
    CatchAll([&] { (*hook)(); });
}

// e must not be null, since the fallback rethrows it to find out whether it has a what() text. The
// handler is copied first and runs unlocked, so it may post or install another handler.
void ReportException(const std::exception_ptr& e) {
  std::shared_ptr<std::function<void(const std::exception_ptr&)>> handler;
  {
    std::lock_guard lk(Q().mu);
    handler = Q().exceptionHandler;
  }
  if (handler && *handler) {
    CatchAll([&] { (*handler)(e); });
    return;
  }
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "Unhandled exception on the main thread: %s\n", ex.what());
  } catch (...) {
    std::fprintf(stderr, "Unhandled exception on the main thread\n");
  }
}

std::shared_ptr<Window> FindWindow(HWND wnd) {
  std::lock_guard lk(Q().mu);
  auto it = Q().windows.find(wnd);
  return it == Q().windows.end() ? nullptr : it->second;
}

// Runs the procedure on the calling thread. The answer is 0 if the procedure leaves Result alone
// or is empty. Exceptions pass through: the dispatchers catch them, while DispatchMessage and a
// direct SendMessage let them reach their caller.
LRESULT CallWindow(const std::shared_ptr<Window>& w, UINT msg, WPARAM wParam, LPARAM lParam) {
  TMessage m{msg, wParam, lParam, 0};
  if (w->method)
    w->method(m);
  return m.Result;
}

// Writes under the lock that AwaitCompletion holds while testing done, so the waiter cannot miss
// the notification. All waiters share doneCv, hence notify_all; each tests its own Completion.
void Complete(const std::shared_ptr<Completion>& c, LRESULT result, std::exception_ptr error) {
  if (!c)
    return;
  std::lock_guard lk(Q().mu);
  c->done = true;
  c->result = result;
  c->error = std::move(error);
  Q().doneCv.notify_all();
}

void DispatchItem(Item& item) {
  switch (item.kind) {
    case Item::Post:
    case Item::Send: {
      LRESULT result = 0;
      std::exception_ptr error;
      // The window may have ended after the item was taken, where DeallocateHWnd can no longer
      // find it. The result then stays 0 and the sender is still released below.
      if (auto w = FindWindow(item.wnd)) {
        try {
          result = CallWindow(w, item.msg, item.wParam, item.lParam);
        } catch (...) {
          error = std::current_exception();
        }
      }
      if (error)
        ReportException(error);
      // Reached after an exception too; skipping it would leave the sender waiting forever.
      Complete(item.completion, result, nullptr);
      break;
    }
    case Item::Call: {
      std::exception_ptr error;
      try {
        if (item.fn)
          item.fn();
      } catch (...) {
        error = std::current_exception();
      }
      // Synchronize left a completion and gets the exception back in its own thread; a call from
      // Queue has no one waiting, so its exception goes to the handler.
      if (item.completion)
        Complete(item.completion, 0, error);
      else if (error)
        ReportException(error);
      break;
    }
  }
}

// Takes the first item that passes the filter.
template <class Filter>
bool TakeItem(Item& out, Filter filter) {
  std::lock_guard lk(Q().mu);
  auto it = std::find_if(Q().items.begin(), Q().items.end(), filter);
  if (it == Q().items.end())
    return false;
  out = std::move(*it);
  Q().items.erase(it);
  Q().UpdateInputLocked();
  return true;
}

// Works in two passes: it collects the due timers under the lock, then looks each one up again
// before its handler runs unlocked, because an earlier handler may have killed or restarted it.
bool DispatchTimers() {
  MessageQueue& q = Q();
  bool any = false;
  const auto now = Clock::now();
  std::vector<std::pair<std::pair<HWND, UINT_PTR>, std::uint64_t>> due;
  {
    std::lock_guard lk(q.mu);
    for (auto& [key, t] : q.timers)
      if (t.due <= now)
        due.push_back({key, t.generation});
  }
  // A timer fires at most once a round. With a 100 ms interval, due at 1000 and reached at 1350,
  // it fires once and is next due at 1450.
  for (const auto& [key, generation] : due) {
    TIMERPROC proc = nullptr;
    {
      std::lock_guard lk(q.mu);
      auto it = q.timers.find(key);
      // Killed or restarted by an earlier handler of this round.
      if (it == q.timers.end() || it->second.generation != generation)
        continue;
      // One WM_TIMER however late: the next one is a full interval away.
      it->second.due = Clock::now() + std::chrono::milliseconds(it->second.interval);
      proc = it->second.proc;
    }
    any = true;
    try {
      if (proc) {
        // Steady clock milliseconds narrowed to Cardinal: good for differences between calls, not
        // as a time of day.
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
        proc(key.first, WM_TIMER, key.second, static_cast<Cardinal>(ms));
      } else if (auto w = FindWindow(key.first)) {
        CallWindow(w, WM_TIMER, key.second, 0);
      }
    } catch (...) {
      ReportException(std::current_exception());
    }
  }
  return any;
}

}  // namespace

std::shared_ptr<Waitable> SentInputObject() { return Q().sentInput; }
std::shared_ptr<Waitable> PostedInputObject() { return Q().postedInput; }

Cardinal MainThreadId() { return Q().mainThread.load(); }
bool IsMainThread() { return CurrentThreadId() == Q().mainThread.load(); }
void SetMainThread() { Q().mainThread.store(CurrentThreadId()); }

bool DispatchPending() {
  if (!IsMainThread())
    return false;
  bool any = false;
  std::size_t n;
  {
    std::lock_guard lk(Q().mu);
    // Limits the round to what is queued now. If three items wait and the first posts another,
    // three are dispatched and the fourth stays for the next round, so a handler that keeps
    // posting cannot hold off the timers.
    n = Q().items.size();
    // Cleared before the handlers run, so a Wake from one of them still ends the next wait.
    Q().wakeFlag = false;
  }
  // One at a time from the front, so that a handler that dispatches
  // recursively keeps the order.
  for (std::size_t k = 0; k < n; ++k) {
    Item item;
    // A nested dispatch may already have emptied the queue.
    if (!TakeItem(item, [](const Item&) { return true; }))
      break;
    DispatchItem(item);
    any = true;
  }
  if (DispatchTimers())
    any = true;
  return any;
}

Cardinal NextTimeout() {
  MessageQueue& q = Q();
  std::lock_guard lk(q.mu);
  if (!q.items.empty() || q.wakeFlag)
    return 0;
  if (q.timers.empty())
    return INFINITE;
  auto next = Clock::time_point::max();
  for (const auto& [key, t] : q.timers)
    next = std::min(next, t.due);
  auto now = Clock::now();
  if (next <= now)
    return 0;
  // Rounded up: 0.4 ms left gives 1. Rounding down to 0 would make the loop spin until the timer
  // is due.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
  return static_cast<Cardinal>(std::min<long long>(ms, 0x7FFFFFFF));
}

// Runs the host loop's pump, if one is installed; false when none is.
bool PumpHost(Cardinal timeoutMs) {
  std::shared_ptr<std::function<void(Cardinal)>> host;
  {
    std::lock_guard lk(Q().mu);
    host = Q().hostLoop;
  }
  if (!host || !*host)
    return false;
  (*host)(timeoutMs);
  return true;
}

// Sleeps for the shorter of the two limits: timeout 5 with a timer due in 12 ms waits 5, INFINITE
// with a timer due in 30 ms waits 30. It dispatches nothing itself unless a host pump does; the
// caller dispatches afterwards.
void WaitForWork(Cardinal timeoutMs) {
  Cardinal t = std::min(timeoutMs, NextTimeout());
  if (IsMainThread() && PumpHost(t))
    return;
  MessageQueue& q = Q();
  std::unique_lock lk(q.mu);
  // Tested under the lock, so an item queued after NextTimeout was computed is not missed. A timer
  // started in between sets wakeFlag and ends the wait, so that the timeout is worked out anew.
  auto ready = [&] { return !q.items.empty() || q.wakeFlag; };
  if (t == INFINITE)
    q.workCv.wait(lk, ready);
  else
    q.workCv.wait_for(lk, std::chrono::milliseconds(t), ready);
  q.wakeFlag = false;
}

void Wake() {
  std::shared_ptr<std::function<void()>> hook;
  {
    std::lock_guard lk(Q().mu);
    hook = Q().NotifyLocked();
  }
  CallHook(hook);
}

// An empty function is stored as null. A thread that copied the old hook just before may still
// call it once after this returns.
void SetWakeHook(std::function<void()> hook) {
  std::lock_guard lk(Q().mu);
  Q().wakeHook = hook ? std::make_shared<std::function<void()>>(std::move(hook)) : nullptr;
}

void SetHostLoop(std::function<void(Cardinal timeoutMs)> pump) {
  std::lock_guard lk(Q().mu);
  Q().hostLoop = pump ? std::make_shared<std::function<void(Cardinal)>>(std::move(pump)) : nullptr;
}

void SetExceptionHandler(std::function<void(const std::exception_ptr&)> handler) {
  std::lock_guard lk(Q().mu);
  Q().exceptionHandler =
      handler ? std::make_shared<std::function<void(const std::exception_ptr&)>>(std::move(handler)) : nullptr;
}

namespace {
// Used for calls. Messages to a window push their item themselves, because the window check and
// the push must share one lock.
void Enqueue(Item item) {
  std::shared_ptr<std::function<void()>> hook;
  {
    std::lock_guard lk(Q().mu);
    Q().items.push_back(std::move(item));
    hook = Q().NotifyLocked();
  }
  CallHook(hook);
}

// Waits (not on the main thread) until c is done.
void AwaitCompletion(const std::shared_ptr<Completion>& c) {
  std::unique_lock lk(Q().mu);
  // done is tested before sleeping, so an item handled before this point causes no wait.
  Q().doneCv.wait(lk, [&] { return c->done; });
}
}  // namespace

void Synchronize(std::function<void()> fn) {
  if (IsMainThread()) {
    fn();
    return;
  }
  auto c = std::make_shared<Completion>();
  Item item;
  item.kind = Item::Call;
  item.fn = std::move(fn);
  item.completion = c;
  Enqueue(std::move(item));
  AwaitCompletion(c);
  // Read without the lock: once done is set, nothing writes to the completion again.
  if (c->error)
    std::rethrow_exception(c->error);
}

// On the main thread fn runs at once, ahead of calls queued earlier. Either way its exceptions go
// to ReportException and not to the caller.
void QueueTagged(const void* tag, std::function<void()> fn) {
  if (IsMainThread()) {
    try {
      fn();
    } catch (...) {
      ReportException(std::current_exception());
    }
    return;
  }
  Item item;
  item.kind = Item::Call;
  item.fn = std::move(fn);
  item.tag = tag;
  Enqueue(std::move(item));
}

void Queue(std::function<void()> fn) { QueueTagged(nullptr, std::move(fn)); }

void RemoveQueuedCalls(const void* tag) {
  // Null is the tag of calls from Queue and Synchronize, so it must not select anything.
  if (!tag)
    return;
  // Keep this declared before lk. Locals are destroyed in reverse order, so the lock is released
  // before captured objects run their destructors, which may use the queue.
  std::deque<Item> gone;  // destroyed outside the lock
  std::lock_guard lk(Q().mu);
  auto& items = Q().items;
  for (auto it = items.begin(); it != items.end();) {
    // A call with a completion has a thread waiting for it; dropping it would leave that thread
    // blocked.
    if (it->kind == Item::Call && it->tag == tag && !it->completion) {
      gone.push_back(std::move(*it));
      it = items.erase(it);
    } else {
      ++it;
    }
  }
  Q().UpdateInputLocked();
}

bool HasPostedMessages() {
  std::lock_guard lk(Q().mu);
  return std::any_of(Q().items.begin(), Q().items.end(), [](const Item& i) { return i.kind == Item::Post; });
}

bool HasSentMessages() {
  std::lock_guard lk(Q().mu);
  return std::any_of(Q().items.begin(), Q().items.end(), [](const Item& i) { return i.kind != Item::Post; });
}

// Unlike DispatchPending, it drains until no sent message or call is left, including those its
// handlers add. Posted messages keep their places. It waits at most once, and only if the first
// pass ran nothing.
bool CheckSynchronize(Cardinal timeoutMs) {
  if (!IsMainThread())
    return false;
  auto notPost = [](const Item& i) { return i.kind != Item::Post; };
  bool any = false;
  Item item;
  while (TakeItem(item, notPost)) {
    DispatchItem(item);
    // Frees the finished fn here, unlocked. Otherwise the next TakeItem would overwrite it, and
    // run its captures' destructors, while holding the lock.
    item = Item();
    any = true;
  }
  if (any || timeoutMs == 0)
    return any;
  {
    MessageQueue& q = Q();
    std::unique_lock lk(q.mu);
    // Comparing the count leaves wakeFlag for WaitForWork. A posted message or a timer change
    // raises the count too, so the wait may end early and the function return false.
    const std::uint64_t seen = q.wakeCount;
    auto ready = [&] { return q.wakeCount != seen || std::any_of(q.items.begin(), q.items.end(), notPost); };
    if (timeoutMs == INFINITE)
      q.workCv.wait(lk, ready);
    else
      q.workCv.wait_for(lk, std::chrono::milliseconds(timeoutMs), ready);
  }
  while (TakeItem(item, notPost)) {
    DispatchItem(item);
    item = Item();
    any = true;
  }
  return any;
}

}  // namespace rtl

using rtl::Q;

HWND AllocateHWnd(TWndMethod method) {
  auto w = std::make_shared<rtl::Window>();
  w->method = std::move(method);
  std::lock_guard lk(Q().mu);
  w->handle = Q().nextHandle;
  Q().nextHandle += 4;
  Q().windows.emplace(w->handle, w);
  return w->handle;
}

// An unknown or already freed handle changes nothing. The window and its items are moved to locals
// that outlive the lock, since destroying a method or its captures may call back into the queue.
void DeallocateHWnd(HWND wnd) {
  std::shared_ptr<rtl::Window> gone;
  std::deque<rtl::Item> dropped;
  {
    std::lock_guard lk(Q().mu);
    auto it = Q().windows.find(wnd);
    if (it == Q().windows.end())
      return;
    gone = std::move(it->second);
    Q().windows.erase(it);
    for (auto t = Q().timers.begin(); t != Q().timers.end();)
      t = t->first.first == wnd ? Q().timers.erase(t) : std::next(t);
    auto& items = Q().items;
    for (auto i = items.begin(); i != items.end();) {
      if (i->kind != rtl::Item::Call && i->wnd == wnd) {
        // Nobody will dispatch this message now, so its sender is released with 0.
        if (i->completion) {
          i->completion->done = true;
          i->completion->result = 0;
        }
        dropped.push_back(std::move(*i));
        i = items.erase(i);
      } else {
        ++i;
      }
    }
    Q().UpdateInputLocked();
    Q().doneCv.notify_all();
  }
}

bool IsWindow(HWND wnd) { return rtl::FindWindow(wnd) != nullptr; }

LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

// The window check and the push share one lock, so DeallocateHWnd cannot come between them and
// leave an item behind for an ended window.
bool PostMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<std::function<void()>> hook;
  {
    std::lock_guard lk(Q().mu);
    if (Q().windows.find(wnd) == Q().windows.end())
      return false;
    rtl::Item item;
    item.kind = rtl::Item::Post;
    item.wnd = wnd;
    item.msg = msg;
    item.wParam = wParam;
    item.lParam = lParam;
    Q().items.push_back(std::move(item));
    hook = Q().NotifyLocked();
  }
  rtl::CallHook(hook);
  return true;
}

bool PostThreadMessage(Cardinal threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (threadId == 0 || threadId != rtl::MainThreadId())
    return false;
  std::shared_ptr<std::function<void()>> hook;
  {
    std::lock_guard lk(Q().mu);
    rtl::Item item;
    item.kind = rtl::Item::Post;
    // AllocateHWnd does not give out 0, so DispatchItem finds no window and the message simply
    // falls away unless PeekMessage took it first.
    item.wnd = 0;
    item.msg = msg;
    item.wParam = wParam;
    item.lParam = lParam;
    Q().items.push_back(std::move(item));
    hook = Q().NotifyLocked();
  }
  rtl::CallHook(hook);
  return true;
}

UINT RegisterWindowMessage(const String& name) {
  if (name.empty())
    return 0;
  static std::mutex mu;
  static auto* numbers = new std::map<String, UINT>;  // never destroyed: any thread may ask while the process ends
  static UINT next = 0xC000;
  // Folds ASCII letters alone: "Refresh" and "REFRESH" share a number, while other bytes must
  // match exactly.
  String key = name;
  for (char& c : key)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  std::lock_guard lk(mu);
  auto it = numbers->find(key);
  if (it != numbers->end())
    return it->second;
  // Tested after the lookup, so known names keep their numbers when all 16384 (0xC000 to 0xFFFF)
  // are used up.
  if (next > 0xFFFF)
    return 0;
  const UINT number = next++;
  numbers->emplace(std::move(key), number);
  return number;
}

bool PeekMessage(MSG* msg, HWND wnd, UINT msgMin, UINT msgMax, UINT removeFlags) {
  if (!msg || !rtl::IsMainThread())
    return false;
  // Must come before the lock below, because the handlers it runs lock the queue themselves.
  rtl::CheckSynchronize(0);
  auto match = [&](const rtl::Item& i) {
    if (i.kind != rtl::Item::Post)
      return false;
    if (wnd == HWND_THREAD_MESSAGES ? i.wnd != 0 : wnd != 0 && i.wnd != wnd)
      return false;
    return (msgMin == 0 && msgMax == 0) || (i.msg >= msgMin && i.msg <= msgMax);
  };
  rtl::Item taken;  // destroyed outside the lock
  std::lock_guard lk(Q().mu);
  auto& items = Q().items;
  auto it = std::find_if(items.begin(), items.end(), match);
  if (it == items.end())
    return false;
  *msg = MSG{it->wnd, it->msg, it->wParam, it->lParam};
  // Without PM_REMOVE the message stays in place, and the same call finds it again.
  if (removeFlags & PM_REMOVE) {
    taken = std::move(*it);
    items.erase(it);
    Q().UpdateInputLocked();
  }
  return true;
}

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg || msg->hwnd == 0 || !rtl::IsMainThread())
    return 0;
  auto w = rtl::FindWindow(msg->hwnd);
  return w ? rtl::CallWindow(w, msg->message, msg->wParam, msg->lParam) : 0;
}

// On the main thread the procedure runs at once, ahead of queued messages, and its exception
// reaches the caller. From another thread the message takes its turn in the queue, and an
// exception shows up as result 0.
LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (rtl::IsMainThread()) {
    auto w = rtl::FindWindow(wnd);
    return w ? rtl::CallWindow(w, msg, wParam, lParam) : 0;
  }
  auto c = std::make_shared<rtl::Completion>();
  std::shared_ptr<std::function<void()>> hook;
  {
    std::lock_guard lk(Q().mu);
    if (Q().windows.find(wnd) == Q().windows.end())
      return 0;
    rtl::Item item;
    item.kind = rtl::Item::Send;
    item.wnd = wnd;
    item.msg = msg;
    item.wParam = wParam;
    item.lParam = lParam;
    item.completion = c;
    Q().items.push_back(std::move(item));
    hook = Q().NotifyLocked();
  }
  rtl::CallHook(hook);
  rtl::AwaitCompletion(c);
  return c->result;
}

UINT_PTR SetTimer(HWND wnd, UINT_PTR id, UINT ms, TIMERPROC proc) {
  std::shared_ptr<std::function<void()>> hook;
  {
    std::lock_guard lk(Q().mu);
    if (wnd == 0) {
      if (!proc)
        return 0;
      // The id passed in is ignored, so a timer without a window cannot be restarted, only killed
      // by the returned id.
      id = Q().nextTimerId++;
    } else if (Q().windows.find(wnd) == Q().windows.end()) {
      return 0;
    } else if (id == 0) {
      id = 1;  // the id returned: WM_TIMER and KillTimer know it by that
    }
    rtl::Timer t;
    // An ms of 3 becomes 10.
    t.interval = std::clamp<UINT>(ms, USER_TIMER_MINIMUM, 0x7FFFFFFF);
    t.proc = proc;
    t.due = rtl::Clock::now() + std::chrono::milliseconds(t.interval);
    t.generation = ++Q().timerGeneration;
    Q().timers[{wnd, id}] = t;
    // Ends a running wait, whose timeout did not count this timer.
    hook = Q().NotifyLocked();
  }
  rtl::CallHook(hook);
  return id;
}

// Wakes nobody: a wait timed for the killed timer just ends and finds nothing due.
bool KillTimer(HWND wnd, UINT_PTR id) {
  if (wnd != 0 && id == 0)
    id = 1;  // as SetTimer stored it
  std::lock_guard lk(Q().mu);
  return Q().timers.erase({wnd, id}) > 0;
}

// The host pump gets 0, so it does not wait. On other threads neither step does anything.
void ProcessMessages() {
  if (rtl::IsMainThread())
    rtl::PumpHost(0);
  rtl::DispatchPending();
}

// Dispatches once before the first test, so even a timeout of 0 handles what is queued. With 12 ms
// left it sleeps at most 5 and then asks pred again.
bool ProcessMessagesUntil(const std::function<bool()>& pred, Cardinal timeoutMs) {
  const auto deadline = rtl::Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    ProcessMessages();
    if (pred())
      return true;
    auto now = rtl::Clock::now();
    if (now >= deadline)
      return false;
    // The predicate may turn true without any message: look again every few ms.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    rtl::WaitForWork(static_cast<Cardinal>(std::min<long long>(left, 5)));
  }
}

void Run() {
  if (!rtl::IsMainThread())
    throw EThread("The message loop runs on the main thread only");
  while (!Q().terminated.load()) {
    rtl::DispatchPending();
    // A handler may have called Terminate; testing again here avoids entering one more wait.
    if (Q().terminated.load())
      break;
    rtl::WaitForWork(INFINITE);
  }
  // Cleared so that Run can be called again.
  Q().terminated.store(false);
}

void Terminate() {
  // Set before the wake-up, so the woken loop sees it.
  Q().terminated.store(true);
  rtl::Wake();
}

bool Terminated() { return Q().terminated.load(); }
