// A reference clock that does not follow real time: its owner steps it with
// Clock, and each step signals every pending one-shot advise and releases
// every periodic advise once. The time it reports jumps to what the graph
// last asked to be woken at.
//
// Not reference counted (_AddRef answers 2, _Release 1): the owner frees it
// with Free after taking it out of the graph. Every method takes the clock's
// recursive lock. A step signals the events and releases the semaphores after
// it let that lock go, under a firing lock of their own: a woken streaming
// thread that advises again at once does not wait for the stepping thread,
// and Unadvise passes the firing lock before it returns, so no advise it
// cancelled is signalled after it. Advise cookies are numbers never handed
// out twice, so a late Unadvise of an advise that has fired matches nothing.
//
// OnWait, when set, runs on the advising thread each time a one-shot advise
// is left for a later step (not signalled at once by a remembered step or a
// start time of 0), after the clock's lock is released: the advising thread
// is about to wait for the step, so whatever the owner holds back that would
// lead to the step must go now.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "directshow/GZDirectShow.h"
#include "rtl/SyncObjs.h"

class TGZDSManualTimer : public TObject, public IReferenceClock {
public:
  // Idle steps remembered for the advises that come after them.
  static constexpr Integer MaxKicks = 30;

  ~TGZDSManualTimer() override;

  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override;
  std::int32_t _AddRef() noexcept override { return 2; }
  std::int32_t _Release() noexcept override { return 1; }

  HRESULT GetTime(REFERENCE_TIME* pTime) override;
  HRESULT AdviseTime(REFERENCE_TIME BaseTime, REFERENCE_TIME StreamTime, HEVENT Event, DWORD_PTR* Cookie) override;
  HRESULT AdvisePeriodic(REFERENCE_TIME StartTime, REFERENCE_TIME PeriodTime, HSEMAPHORE Semaphore,
                         DWORD_PTR* Cookie) override;
  HRESULT Unadvise(DWORD_PTR Cookie) override;

  void Clock();
  void Reset();
  // Drops every advise without signalling it.
  void Clear();
  void SetTime(Int64 Time);
  // The one-shot advises waiting for the next step.
  Integer PendingAdvises();
  // Set while the clock is in no graph (it is read without a lock).
  void SetOnWait(std::function<void()> Value) { FOnWait = std::move(Value); }

private:
  struct TAdvise {
    DWORD_PTR Cookie;
    HANDLE Handle;
  };

  // Adds an advise for Handle at the end of List and answers its cookie.
  DWORD_PTR Append(std::vector<TAdvise>& List, DWORD_PTR Handle) {
    List.push_back({++FLastCookie, static_cast<HANDLE>(Handle)});
    return FLastCookie;
  }

  Int64 FStartTime = 0;
  std::vector<TAdvise> FSingleTimers;
  std::vector<TAdvise> FPereiodicTimers;
  Int64 FCurrentTimeStep = 0;
  Int64 FExtStep = 0;
  TCriticalSection FSection;
  // Taken inside FSection, held while a step signals what it took.
  std::mutex FFiring;
  std::vector<HANDLE> FFiringEvents, FFiringSemaphores;  // with FFiring
  Integer FKickCounter = 0;
  DWORD_PTR FLastCookie = 0;
  std::function<void()> FOnWait;
};
