// The system reference clock and the advise scheduler behind every clock of
// the run time.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>

#include "directshow/DSBaseClass.h"
#include "platform/dshow/DShowInternal.h"

namespace dshow {

REFERENCE_TIME MonotonicTime() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<REFERENCE_TIME>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

TAdviseScheduler::TAdviseScheduler(TimeSource source, bool realTime, REFERENCE_TIME maxWait)
    : TAdviseScheduler(std::move(source), realTime, MaxWaitSource([maxWait] { return maxWait; })) {}

TAdviseScheduler::TAdviseScheduler(TimeSource source, bool realTime, MaxWaitSource maxWait)
    : FSource(std::move(source)), FRealTime(realTime), FMaxWait(std::move(maxWait)) {}

TAdviseScheduler::~TAdviseScheduler() {
  {
    std::lock_guard lock(FLock);
    FStopping = true;
  }
  Nudge();
  if (FThread.joinable())
    FThread.join();
}

REFERENCE_TIME TAdviseScheduler::NowLocked() {
  const REFERENCE_TIME t = FSource();
  if (t > FLast)
    FLast = t;
  return FLast;
}

REFERENCE_TIME TAdviseScheduler::Now() {
  std::lock_guard lock(FLock);
  return FAdvises.empty() ? NowLocked() : FireDueLocked(Firer::Reader);
}

HRESULT TAdviseScheduler::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                                     DWORD_PTR* cookie) {
  if (!cookie)
    return E_POINTER;
  *cookie = 0;
  if (!hEvent || baseTime < 0 || streamTime < 0)
    return E_INVALIDARG;
  // A sum past the range of times is a time that never comes.
  REFERENCE_TIME due;
  if (__builtin_add_overflow(baseTime, streamTime, &due))
    due = INT64_MAX;
  if (due <= 0)
    return E_INVALIDARG;
  return Add(due, 0, reinterpret_cast<HANDLE>(hEvent), cookie);
}

HRESULT TAdviseScheduler::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                                         DWORD_PTR* cookie) {
  if (!cookie)
    return E_POINTER;
  *cookie = 0;
  if (!hSemaphore || startTime < 0 || periodTime <= 0)
    return E_INVALIDARG;
  return Add(startTime, periodTime, reinterpret_cast<HANDLE>(hSemaphore), cookie);
}

HRESULT TAdviseScheduler::Add(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE handle, DWORD_PTR* cookie) {
  try {
    std::lock_guard lock(FLock);
    const DWORD_PTR id = FNextCookie++;
    FAdvises.emplace(id, Advise{due, period, handle});
    *cookie = id;
    FireDueLocked(Firer::Other);
    if (!FThread.joinable())
      FThread = std::thread([this] { Worker(); });
  } catch (const std::exception&) {
    return E_OUTOFMEMORY;
  }
  Nudge();
  return S_OK;
}

HRESULT TAdviseScheduler::Unadvise(DWORD_PTR cookie) {
  std::lock_guard lock(FLock);
  return FAdvises.erase(cookie) ? S_OK : S_FALSE;
}

void TAdviseScheduler::Poke() {
  {
    std::lock_guard lock(FLock);
    FireDueLocked(Firer::Other);
  }
  Nudge();
}

// The counter moves first; the worker, which announced its sleep before it
// compared the counter, is then either not yet asleep (and sees the change)
// or woken here.
void TAdviseScheduler::Nudge() noexcept {
  FWakeSeq.fetch_add(1);
  if (FSleeping.load())
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&FWakeSeq), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void TAdviseScheduler::Sleep(std::uint32_t seq, REFERENCE_TIME wait) noexcept {
  FSleeping.store(true);
  // The futex compares the counter itself, so a nudge between this load and
  // the sleep makes the sleep return at once.
  if (FWakeSeq.load() == seq) {
    timespec ts{};
    if (wait >= 0) {
      ts.tv_sec = static_cast<time_t>(wait / 10000000);
      ts.tv_nsec = static_cast<long>(wait % 10000000) * 100;
    }
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&FWakeSeq), FUTEX_WAIT_PRIVATE, seq,
            wait >= 0 ? &ts : nullptr, nullptr, 0);
  }
  FSleeping.store(false);
}

std::size_t TAdviseScheduler::PendingCount() {
  std::lock_guard lock(FLock);
  return FAdvises.size();
}

namespace {

// t + d for d >= 0, held at the end of the range: a time past it never comes.
REFERENCE_TIME AddHeld(REFERENCE_TIME t, __int128 d) {
  const __int128 sum = static_cast<__int128>(t) + d;
  return sum > INT64_MAX ? INT64_MAX : static_cast<REFERENCE_TIME>(sum);
}

}  // namespace

REFERENCE_TIME TAdviseScheduler::FireDueLocked(Firer by) {
  const REFERENCE_TIME now = NowLocked();
  for (auto it = FAdvises.begin(); it != FAdvises.end();) {
    Advise& a = it->second;
    if (AddHeld(a.due, by == Firer::Worker ? WorkerSlack(a) : 0) > now) {
      ++it;
      continue;
    }
    if (a.period == 0) {
      SetEvent(a.handle);
      it = FAdvises.erase(it);
      continue;
    }
    // One release per period passed.
    const REFERENCE_TIME passed = (now - a.due) / a.period + 1;
    ReleaseSemaphore(a.handle, static_cast<LONG>(std::min<REFERENCE_TIME>(passed, 0x7FFFFFFF)), nullptr);
    a.due = AddHeld(a.due, static_cast<__int128>(passed) * a.period);
    if (by != Firer::Other)
      a.lookedAt = by == Firer::Reader;
    ++it;
  }
  return now;
}

void TAdviseScheduler::Worker() noexcept {
  try {
    std::unique_lock lock(FLock);
    while (!FStopping) {
      // Read before the time: any wake-up after it ends the coming sleep.
      const std::uint32_t seq = FWakeSeq.load();
      // A worker that waits for pokes leaves nothing to readers.
      const REFERENCE_TIME now = FireDueLocked(FRealTime ? Firer::Worker : Firer::Other);
      REFERENCE_TIME wait = -1;
      if (!FAdvises.empty() && FRealTime) {
        REFERENCE_TIME next = INT64_MAX;
        for (const auto& [id, a] : FAdvises)
          next = std::min(next, AddHeld(a.due, WorkerSlack(a)));
        wait = std::max<REFERENCE_TIME>(next - now, 0);
        if (const REFERENCE_TIME most = FMaxWait ? FMaxWait() : 0; most > 0)
          wait = std::min(wait, most);
      }
      lock.unlock();
      if (wait != 0)
        Sleep(seq, wait);
      FWakeups.fetch_add(1, std::memory_order_relaxed);
      lock.lock();
    }
  } catch (...) {
  }
}

namespace {

// The system clock: the monotonic clock of the process.
class TSystemClock final : public TInterfacedObject, public IReferenceClock {
public:
  FV_INTERFACES(IReferenceClock)
  HRESULT GetTime(REFERENCE_TIME* pTime) override {
    if (!pTime)
      return E_POINTER;
    *pTime = FScheduler.Now();
    return S_OK;
  }
  HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                     DWORD_PTR* pdwAdviseCookie) override {
    return FScheduler.AdviseTime(baseTime, streamTime, hEvent, pdwAdviseCookie);
  }
  HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                         DWORD_PTR* pdwAdviseCookie) override {
    return FScheduler.AdvisePeriodic(startTime, periodTime, hSemaphore, pdwAdviseCookie);
  }
  HRESULT Unadvise(DWORD_PTR dwAdviseCookie) override { return FScheduler.Unadvise(dwAdviseCookie); }

private:
  TAdviseScheduler FScheduler{&MonotonicTime, true};
};

}  // namespace

HRESULT CreateSystemClock(IUnknown* outer, REFIID iid, void** obj) {
  return CreateUnaggregated<TSystemClock, IReferenceClock>(outer, iid, obj);
}

}  // namespace dshow
