// Waitable handles, waits, ids and clocks.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/win/WinApi.h"
#include "rtl/Messages.h"

namespace {

// One slot for each thread, so a failure in one thread does not disturb the code another is about
// to read.
thread_local DWORD t_lastError = ERROR_SUCCESS;

enum class Kind { Event, Semaphore, Mutex };

// The kind is kept beside the untyped object because FindAs casts on its strength. Several entries
// may share one object, as each open of a name adds a handle.
struct Entry {
  Kind kind;
  std::shared_ptr<rtl::Waitable> object;
};

// Weak, so that a name alone does not keep its object alive. An entry can therefore outlive its
// object for a while; CreateNamed and CloseHandle both allow for that.
struct NamedEntry {
  Kind kind;
  std::weak_ptr<rtl::Waitable> object;
};

// mu guards all the members. Handles count up by 4 from 0x100 (0x100, 0x104, ...), and 0 is left
// to mean failure.
struct HandleTable {
  std::mutex mu;
  std::unordered_map<HANDLE, Entry> handles;
  std::unordered_map<String, NamedEntry> names;
  HANDLE next = 0x100;
};

// Allocated once and not deleted, so threads and static destructors that run while the process
// ends can still use it.
HandleTable& T() {
  static HandleTable* t = new HandleTable;
  return *t;
}

// The caller holds mu. The mutex is not recursive, so calling AddHandle from there would deadlock.
HANDLE AddHandleLocked(Kind kind, std::shared_ptr<rtl::Waitable> object) {
  HANDLE h = T().next;
  T().next += 4;
  T().handles.emplace(h, Entry{kind, std::move(object)});
  return h;
}

HANDLE AddHandle(Kind kind, std::shared_ptr<rtl::Waitable> object) {
  std::lock_guard lk(T().mu);
  return AddHandleLocked(kind, std::move(object));
}

// Returns a shared reference, so the object outlives a CloseHandle that comes right after. A null
// kind accepts an object of whatever kind; otherwise a mismatch fails just like an unknown handle.
std::shared_ptr<rtl::Waitable> Find(HANDLE h, const Kind* kind) {
  std::lock_guard lk(T().mu);
  auto it = T().handles.find(h);
  if (it == T().handles.end() || (kind && it->second.kind != *kind)) {
    t_lastError = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  return it->second.object;
}

// The cast itself checks nothing: it relies on T being the class that the Create function for this
// kind stores.
template <class T>
std::shared_ptr<T> FindAs(HANDLE h, Kind kind) {
  return std::static_pointer_cast<T>(Find(h, &kind));
}

// Creates the object, or opens the one of that name.
template <class Make>
HANDLE CreateNamed(Kind kind, const char* name, Make make) {
  std::shared_ptr<rtl::Waitable> object;
  bool existed = false;
  if (name && *name) {
    std::lock_guard lk(T().mu);
    auto it = T().names.find(name);
    if (it != T().names.end()) {
      // The lock fails when the object has died but its name was not swept yet; the name then
      // counts as free and a new object takes over the entry.
      if (auto o = it->second.object.lock()) {
        if (it->second.kind != kind) {
          t_lastError = ERROR_INVALID_HANDLE;
          return 0;
        }
        object = o;
        existed = true;
      }
    }
    // Made with the table locked, so two threads that create the same name at once end up with one
    // object. For that reason make must not touch the handle table.
    if (!object) {
      object = make();
      if (!object)
        return 0;
      T().names[name] = NamedEntry{kind, object};
    }
    // Under the same lock, so that a close of the last other handle
    // meanwhile does not drop the name of an object this one opens.
    HANDLE h = AddHandleLocked(kind, std::move(object));
    // Set on success too: the handle looks the same either way, and this code is how a caller
    // learns whether it made the object or opened an existing one.
    t_lastError = existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
    return h;
  } else {
    object = make();
    if (!object)
      return 0;
  }
  HANDLE h = AddHandle(kind, std::move(object));
  t_lastError = existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
  return h;
}

// The index of the object is added to the base code: index 2 signalled gives WAIT_OBJECT_0 + 2,
// and index 1 abandoned gives WAIT_ABANDONED_0 + 1.
DWORD ToWaitCode(const rtl::WaitResult& r) {
  switch (r.Status) {
    case rtl::WaitStatus::Signaled: return WAIT_OBJECT_0 + static_cast<DWORD>(r.Index);
    case rtl::WaitStatus::Abandoned: return WAIT_ABANDONED_0 + static_cast<DWORD>(r.Index);
    case rtl::WaitStatus::Timeout: return WAIT_TIMEOUT;
    default: t_lastError = ERROR_INVALID_PARAMETER; return WAIT_FAILED;
  }
}

// The steady clock does not jump when the wall clock is set, so the tick and performance counters
// below do not run backwards.
std::chrono::steady_clock::duration SinceBoot() { return std::chrono::steady_clock::now().time_since_epoch(); }

}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

// The first argument is ignored. When the name exists already, make is not called, so manualReset
// and initialState have no effect on the opened event.
HANDLE CreateEvent(void*, BOOL manualReset, BOOL initialState, const char* name) {
  return CreateNamed(Kind::Event, name,
                     [&] { return std::make_shared<rtl::EventObject>(manualReset != 0, initialState != 0); });
}

BOOL SetEvent(HANDLE event) {
  auto e = FindAs<rtl::EventObject>(event, Kind::Event);
  if (!e)
    return FALSE;
  e->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto e = FindAs<rtl::EventObject>(event, Kind::Event);
  if (!e)
    return FALSE;
  e->Reset();
  return TRUE;
}

BOOL PulseEvent(HANDLE event) {
  auto e = FindAs<rtl::EventObject>(event, Kind::Event);
  if (!e)
    return FALSE;
  e->Pulse();
  return TRUE;
}

HANDLE CreateSemaphore(void*, LONG initial, LONG maximum, const char* name) {
  // Checked before the name is looked up, so opening an existing semaphore needs valid counts as
  // well. For example, initial 3 with maximum 2 fails.
  if (maximum <= 0 || initial < 0 || initial > maximum) {
    t_lastError = ERROR_INVALID_PARAMETER;
    return 0;
  }
  return CreateNamed(Kind::Semaphore, name, [&] { return std::make_shared<rtl::SemaphoreObject>(initial, maximum); });
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
  auto s = FindAs<rtl::SemaphoreObject>(semaphore, Kind::Semaphore);
  if (!s)
    return FALSE;
  if (releaseCount <= 0) {
    t_lastError = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  std::int32_t prev = 0;
  // prev is a local, so the caller's previousCount stays untouched when the release is refused.
  if (!s->Release(releaseCount, &prev)) {
    t_lastError = ERROR_TOO_MANY_POSTS;
    return FALSE;
  }
  if (previousCount)
    *previousCount = prev;
  return TRUE;
}

HANDLE CreateMutex(void*, BOOL initialOwner, const char* name) {
  // An existing named mutex is opened without taking it, as the initial
  // owner request applies to a new one only.
  return CreateNamed(Kind::Mutex, name, [&] { return rtl::MutexObject::Make(initialOwner != 0); });
}

BOOL ReleaseMutex(HANDLE mutex) {
  auto m = FindAs<rtl::MutexObject>(mutex, Kind::Mutex);
  if (!m)
    return FALSE;
  if (!m->Release()) {
    t_lastError = ERROR_NOT_OWNER;
    return FALSE;
  }
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  // Declared before the guard and so destroyed after it: if this was the last reference, the
  // object's destructor runs with the table unlocked.
  std::shared_ptr<rtl::Waitable> gone;  // released after the lock
  std::lock_guard lk(T().mu);
  auto it = T().handles.find(handle);
  if (it == T().handles.end()) {
    t_lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  gone = std::move(it->second.object);
  T().handles.erase(it);
  // A name lasts while a handle is open on its object; a wait that still
  // holds the object does not keep the name.
  const bool lastHandle =
      std::none_of(T().handles.begin(), T().handles.end(), [&](const auto& h) { return h.second.object == gone; });
  // gone still holds the object here, so its name has not expired and needs the lastHandle test.
  // With 0x100 and 0x104 open on one named object, closing 0x100 keeps the name and closing 0x104
  // drops it. Names of objects that died earlier are swept in the same pass.
  for (auto n = T().names.begin(); n != T().names.end();) {
    if (n->second.object.expired() || (lastHandle && n->second.object.lock() == gone))
      n = T().names.erase(n);
    else
      ++n;
  }
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) { return WaitForMultipleObjects(1, &handle, FALSE, milliseconds); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    t_lastError = ERROR_INVALID_PARAMETER;
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<rtl::Waitable>> objects(count);
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = Find(handles[i], nullptr);
    if (!objects[i])
      return WAIT_FAILED;  // ERROR_INVALID_HANDLE set by Find
  }
  // The wait holds the objects: closing a handle meanwhile does not free them.
  return ToWaitCode(rtl::WaitForObjects(objects.data(), count, waitAll != 0, milliseconds));
}

// Returns the index of a handle, or WAIT_OBJECT_0 + count when input of a kind in wakeMask has
// come. Input is watched on the main thread only; elsewhere this is a plain wait on the handles.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask) {
  if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles)) {
    t_lastError = ERROR_INVALID_PARAMETER;
    return WAIT_FAILED;
  }
  const bool watchQueue = rtl::IsMainThread();
  // Both stand for the same wake-up index (count).
  std::shared_ptr<rtl::Waitable> input[2];
  int n = 0;
  if (watchQueue) {
    if (wakeMask & QS_SENDMESSAGE)
      input[n++] = rtl::SentInputObject();
    if (wakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE))
      input[n++] = rtl::PostedInputObject();
  }
  if (waitAll && n > 0) {
    // Wait-all ends when every object is signalled and input has come: the
    // input first (waiting on it takes nothing), then all the objects.
    for (DWORD i = 0; i < count; ++i)
      if (!Find(handles[i], nullptr))
        return WAIT_FAILED;
    // The two waits share one timeout, so the time spent on the first is taken off the second: of
    // 100 ms with 30 spent, 70 are left. INFINITE is passed on unchanged.
    const auto start = std::chrono::steady_clock::now();
    const DWORD code = ToWaitCode(rtl::WaitForObjects(input, n, false, milliseconds));
    if (code == WAIT_TIMEOUT || code == WAIT_FAILED)
      return code;
    if (count == 0)
      return WAIT_OBJECT_0;
    DWORD left = milliseconds;
    if (milliseconds != INFINITE) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      left = spent.count() >= milliseconds ? 0 : milliseconds - static_cast<DWORD>(spent.count());
    }
    return WaitForMultipleObjects(count, handles, TRUE, left);
  }
  // Reached with waitAll only when no input is watched, so the ordinary wait-all is enough.
  if (count > 0 && (waitAll || !watchQueue))
    return WaitForMultipleObjects(count, handles, waitAll, milliseconds);
  std::vector<std::shared_ptr<rtl::Waitable>> objects;
  for (DWORD i = 0; i < count; ++i) {
    objects.push_back(Find(handles[i], nullptr));
    if (!objects.back())
      return WAIT_FAILED;
  }
  for (int i = 0; i < n; ++i)
    objects.push_back(input[i]);
  // No handle and no input can end this wait, so only the time passes.
  if (objects.empty()) {
    Sleep(milliseconds == INFINITE ? 0x7FFFFFFF : milliseconds);
    return WAIT_TIMEOUT;
  }
  const DWORD code = ToWaitCode(rtl::WaitForObjects(objects.data(), objects.size(), false, milliseconds));
  // The inputs sit behind the handles, at count and perhaps count + 1, and both must read as
  // count. With 2 handles, code 3 becomes 2. Masking the abandoned bit keeps an abandoned handle,
  // such as WAIT_ABANDONED_0 + 1, from looking like a large index.
  if (code != WAIT_TIMEOUT && code != WAIT_FAILED && (code & ~WAIT_ABANDONED_0) > count)
    return WAIT_OBJECT_0 + count;
  return code;
}

DWORD GetQueueStatus(UINT flags) {
  if (!rtl::IsMainThread())
    return 0;
  DWORD status = 0;
  if (rtl::HasPostedMessages())
    status |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  if (rtl::HasSentMessages())
    status |= QS_SENDMESSAGE;
  status &= flags;
  // The high word holds what is in the queue and the low word what is new; no difference is
  // tracked, so both carry the same bits.
  return (status << 16) | status;
}

namespace {

// A pseudo-handle that stands for whichever thread uses it. It is not in the table and cannot
// clash with an entry there, as those are multiples of 4 and this value is not.
constexpr HANDLE kCurrentThread = ~HANDLE(1);

// What the thread last asked for, and its nice value from before the first change, to which the
// offsets are added.
struct ThreadPriority {
  int priority = THREAD_PRIORITY_NORMAL;
  bool baseKnown = false;
  int baseNice = 0;
};
thread_local ThreadPriority t_priority;

// A higher nice value means less processor time, so low priorities map to positive offsets. 1000
// lies outside the nice range and marks an unknown priority.
int NiceOffset(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE: return 19;
    case THREAD_PRIORITY_LOWEST: return 10;
    case THREAD_PRIORITY_BELOW_NORMAL: return 5;
    case THREAD_PRIORITY_NORMAL: return 0;
    case THREAD_PRIORITY_ABOVE_NORMAL: return -5;
    case THREAD_PRIORITY_HIGHEST: return -10;
    case THREAD_PRIORITY_TIME_CRITICAL: return -15;
    default: return 1000;
  }
}

}  // namespace

HANDLE GetCurrentThread() { return kCurrentThread; }

// Reports the priority last requested, even if the system refused to apply it.
int GetThreadPriority(HANDLE thread) {
  if (thread != kCurrentThread) {
    t_lastError = ERROR_INVALID_HANDLE;
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  return t_priority.priority;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  if (thread != kCurrentThread) {
    t_lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  const int offset = NiceOffset(priority);
  if (offset == 1000) {
    t_lastError = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  const auto tid = static_cast<id_t>(::gettid());
  // Read once, so that changes do not add up. From a base of 5, LOWEST gives 15, and HIGHEST after
  // it gives -5, not 15 - 10.
  if (!t_priority.baseKnown) {
    // -1 is a valid nice value, so only errno tells an error from a result, and it must be cleared
    // first.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, tid);
    t_priority.baseNice = errno == 0 ? nice : 0;
    t_priority.baseKnown = true;
  }
  t_priority.priority = priority;
  // Best effort: a raise needs privileges; a refused change is ignored.
  (void)::setpriority(PRIO_PROCESS, tid, std::clamp(t_priority.baseNice + offset, -20, 19));
  return TRUE;
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0)
    sched_yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD GetCurrentThreadId() { return rtl::CurrentThreadId(); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

BOOL GetVersionExW(OSVERSIONINFOW* info) {
  // The caller must fill in the size field before the call; a smaller structure is refused before
  // anything is written to it.
  if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->dwMajorVersion = 10;
  info->dwMinorVersion = 0;
  info->dwBuildNumber = 0;
  info->dwPlatformId = 2;
  info->szCSDVersion[0] = 0;
  return TRUE;
}

// Wraps to 0 after about 49.7 days. Unsigned differences stay right across the wrap: from
// 0xFFFFFFF0 to 0x10 is 0x20, or 32 ms.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

UInt64 GetTickCount64() {
  return static_cast<UInt64>(std::chrono::duration_cast<std::chrono::milliseconds>(SinceBoot()).count());
}

// Counts nanoseconds, which must agree with the frequency reported below: a difference of
// 2,500,000 over 1,000,000,000 is 2.5 ms.
BOOL QueryPerformanceCounter(LONGLONG* count) {
  if (!count)
    return FALSE;
  *count = std::chrono::duration_cast<std::chrono::nanoseconds>(SinceBoot()).count();
  return TRUE;
}

BOOL QueryPerformanceFrequency(LONGLONG* frequency) {
  if (!frequency)
    return FALSE;
  *frequency = 1000000000;
  return TRUE;
}
