/*
 * Builds the reported time from a start and an offset, which both advise calls overwrite and which
 * each successful reading moves on. Advises gather in two lists under FSection; Clock copies their
 * handles aside there and signals them under FFiring. Where both locks are held, FSection is taken
 * first; cancelling lets it go before it passes FFiring, so the two orders cannot cross.
 */
#include "directshow/DSManualTimer.h"

#include <algorithm>
#include <mutex>

#include "platform/win/WinApi.h"

TGZDSManualTimer::~TGZDSManualTimer() { Clear(); }

HRESULT TGZDSManualTimer::QueryInterface(const GUID& iid, void** obj) noexcept {
  std::lock_guard lock(FSection);
  return QueryInterfaceTable<IReferenceClock>(this, iid, obj);
}

HRESULT TGZDSManualTimer::GetTime(REFERENCE_TIME* pTime) {
  if (!pTime)
    return E_POINTER;
  // Reading has a side effect: after AdviseTime with base 1000 and stream time 400 on a fresh
  // clock, the first call answers 1400 and the second 1800.
  std::lock_guard lock(FSection);
  *pTime = FStartTime + FCurrentTimeStep;
  FCurrentTimeStep += FExtStep;
  return S_OK;
}

HRESULT TGZDSManualTimer::AdviseTime(REFERENCE_TIME BaseTime, REFERENCE_TIME StreamTime, HEVENT Event,
                                     DWORD_PTR* Cookie) {
  if (!Cookie)
    return E_POINTER;
  bool waits = false;
  {
    std::lock_guard lock(FSection);
    FStartTime = BaseTime;
    FExtStep = StreamTime > FCurrentTimeStep ? StreamTime - FCurrentTimeStep : StreamTime;
    FCurrentTimeStep = StreamTime;
    *Cookie = Append(FSingleTimers, Event);
    if (StreamTime == 0)
      Clock();
    if (FKickCounter > 0) {
      Clock();
      --FKickCounter;
    }
    // Either step above empties the one-shot list, so the new advise is still its last entry only
    // if nothing has signalled it.
    waits = !FSingleTimers.empty() && FSingleTimers.back().Cookie == *Cookie;
  }
  if (waits && FOnWait)
    FOnWait();
  return S_OK;
}

HRESULT TGZDSManualTimer::AdvisePeriodic(REFERENCE_TIME StartTime, REFERENCE_TIME PeriodTime, HSEMAPHORE Semaphore,
                                         DWORD_PTR* Cookie) {
  if (!Cookie)
    return E_POINTER;
  std::lock_guard lock(FSection);
  FStartTime = StartTime;
  FCurrentTimeStep = PeriodTime;
  *Cookie = Append(FPereiodicTimers, Semaphore);
  return S_OK;
}

HRESULT TGZDSManualTimer::Unadvise(DWORD_PTR Cookie) {
  const auto drop = [Cookie](std::vector<TAdvise>& list) {
    const auto it = std::find_if(list.begin(), list.end(), [Cookie](const TAdvise& a) { return a.Cookie == Cookie; });
    if (it == list.end())
      return false;
    list.erase(it);
    return true;
  };
  {
    std::lock_guard lock(FSection);
    if (!drop(FSingleTimers))
      drop(FPereiodicTimers);
  }
  // A step that took the advise before it was dropped has signalled it.
  std::lock_guard firing(FFiring);
  return S_OK;
}

void TGZDSManualTimer::Clock() {
  std::unique_lock firing(FFiring, std::defer_lock);
  {
    std::lock_guard lock(FSection);
    if (FSingleTimers.empty() && FPereiodicTimers.empty()) {
      // With nobody to signal, the step is banked up to MaxKicks, and a later AdviseTime spends
      // it.
      if (FKickCounter < MaxKicks)
        ++FKickCounter;
      return;
    }
    // Taken while FSection is still held: otherwise an Unadvise could slip through between copying
    // and signalling, and return with its handle still to be signalled.
    firing.lock();
    FFiringEvents.clear();
    FFiringSemaphores.clear();
    for (const TAdvise& a : FSingleTimers)
      FFiringEvents.push_back(a.Handle);
    FSingleTimers.clear();
    for (const TAdvise& a : FPereiodicTimers)
      FFiringSemaphores.push_back(a.Handle);
  }
  for (HANDLE h : FFiringEvents)
    SetEvent(h);
  for (HANDLE h : FFiringSemaphores)
    ReleaseSemaphore(h, 1, nullptr);
}

Integer TGZDSManualTimer::PendingAdvises() {
  std::lock_guard lock(FSection);
  return static_cast<Integer>(FSingleTimers.size());
}

void TGZDSManualTimer::Reset() {
  std::lock_guard lock(FSection);
  FStartTime = 0;
  FKickCounter = 0;
  FCurrentTimeStep = 0;
}

void TGZDSManualTimer::Clear() {
  {
    std::lock_guard lock(FSection);
    FSingleTimers.clear();
    FPereiodicTimers.clear();
  }
  // Waits out a step that is still signalling handles it copied before the lists were emptied; the
  // destructor relies on this.
  std::lock_guard firing(FFiring);
}

void TGZDSManualTimer::SetTime(Int64 Time) {
  std::lock_guard lock(FSection);
  FStartTime = Time;
  FCurrentTimeStep = 0;
  FExtStep = 0;
}
