// The manually stepped clock: advises fire on steps, never on real time.
#include <gtest/gtest.h>

#include <thread>

#include "directshow/DSManualTimer.h"
#include "platform/win/WinApi.h"

namespace {

// The tests step a manual clock and look at the handles it signals with a zero timeout, so the
// results do not depend on how fast the machine is. A step fires the advises that are pending; a
// step that finds none is remembered, up to a limit, and a later advise uses it up and is
// signalled at once. The helpers check that an advise was accepted and return its cookie, which
// Unadvise needs. The clock is freed before the handles are closed, so it does not outlive the
// handles it was given.
struct ClockTest : ::testing::Test {
  TGZDSManualTimer* clock = Create<TGZDSManualTimer>();
  std::vector<HANDLE> handles;

  ~ClockTest() override {
    clock->Free();
    for (HANDLE h : handles)
      CloseHandle(h);
  }
  // An auto-reset event: a successful Signalled call uses up the signal, so the next check sees
  // only a new one.
  HANDLE Event() { return handles.emplace_back(CreateEvent(nullptr, FALSE, FALSE, nullptr)); }
  // Starts at 0 and counts up to 100, so several releases between two checks stay distinct, where
  // an event would merge them into one.
  HANDLE Semaphore() { return handles.emplace_back(CreateSemaphore(nullptr, 0, 100, nullptr)); }
  static bool Signalled(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }
  DWORD_PTR Advise(REFERENCE_TIME base, REFERENCE_TIME stream, HANDLE e) {
    DWORD_PTR cookie = 0;
    EXPECT_EQ(clock->AdviseTime(base, stream, e, &cookie), S_OK);
    return cookie;
  }
  DWORD_PTR Periodic(HANDLE s) {
    DWORD_PTR cookie = 0;
    EXPECT_EQ(clock->AdvisePeriodic(0, 10, s, &cookie), S_OK);
    return cookie;
  }
  // How many times a semaphore was released since the last call.
  static int Releases(HANDLE s) {
    int n = 0;
    while (WaitForSingleObject(s, 0) == WAIT_OBJECT_0)
      ++n;
    return n;
  }
};

TEST_F(ClockTest, OneShotAdviseFiresOnTheNextStepOnly) {
  const HANDLE e = Event();
  Advise(0, 500, e);
  EXPECT_FALSE(Signalled(e));
  clock->Clock();
  EXPECT_TRUE(Signalled(e));
  clock->Clock();
  EXPECT_FALSE(Signalled(e)) << "a one-shot advise fires once";
}

TEST_F(ClockTest, AdviseAtStreamTimeZeroFiresBeforeItReturns) {
  const HANDLE e = Event();
  // The stream time alone decides: it is 0, so the advise fires at once although base and stream
  // add up to 100.
  Advise(100, 0, e);
  EXPECT_TRUE(Signalled(e));
  // Nothing is left pending: the next step counts as idle and pays the next advise.
  clock->Clock();
  const HANDLE f = Event();
  Advise(0, 50, f);
  EXPECT_TRUE(Signalled(f));
}

TEST_F(ClockTest, IdleStepsPayForLaterAdvises) {
  for (int i = 0; i < 3; ++i)
    clock->Clock();
  // Each advise uses up one of the three remembered steps, whatever its time, so the fourth one
  // has to wait for a real step.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const HANDLE e = Event();
    Advise(0, 100 * (i + 1), e);
    EXPECT_TRUE(Signalled(e));
  }
  const HANDLE fourth = Event();
  Advise(0, 400, fourth);
  EXPECT_FALSE(Signalled(fourth));
  clock->Clock();
  EXPECT_TRUE(Signalled(fourth));
}

TEST_F(ClockTest, AtMostThirtyIdleStepsAreRemembered) {
  for (int i = 0; i < 45; ++i)
    clock->Clock();
  // Of the 45 idle steps only MaxKicks are kept. This loop spends them all, and the advise after
  // it has to wait.
  for (int i = 0; i < TGZDSManualTimer::MaxKicks; ++i) {
    const HANDLE e = Event();
    Advise(0, 10 * (i + 1), e);
    ASSERT_TRUE(Signalled(e)) << i;
  }
  const HANDLE e = Event();
  Advise(0, 1000, e);
  EXPECT_FALSE(Signalled(e));
}

// OnWait runs for an advise that waits for a later step, and not for one
// signalled at once (a start time of 0, a remembered idle step). It runs with
// the clock's lock released: another thread may step the clock from inside.
TEST_F(ClockTest, OnWaitRunsOnlyForAnAdviseLeftForALaterStep) {
  struct Row {
    const char* name;
    int idleSteps;  // before the advise
    REFERENCE_TIME stream;
    bool waits;
  };
  const Row rows[] = {
      {"a later time", 0, 500, true},
      {"time 0", 0, 0, false},
      {"paid by an idle step", 1, 500, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TGZDSManualTimer* c = Create<TGZDSManualTimer>();
    int calls = 0;
    c->SetOnWait([&] {
      ++calls;
      // The step comes from another thread because that thread would block if the clock still held
      // its lock here, and the join would then never return.
      std::thread stepper([c] { c->Clock(); });
      stepper.join();
    });
    for (int i = 0; i < row.idleSteps; ++i)
      c->Clock();
    const HANDLE e = Event();
    DWORD_PTR cookie = 0;
    ASSERT_EQ(c->AdviseTime(0, row.stream, e, &cookie), S_OK);
    EXPECT_EQ(calls, row.waits ? 1 : 0);
    // In the waiting row the signal comes from the step made inside OnWait, so the advise must
    // already be queued when OnWait is called.
    EXPECT_TRUE(Signalled(e)) << "the step from OnWait, or the advise's own";
    c->Free();
  }
}

TEST_F(ClockTest, ReportedTimeFollowsTheAdvisesAndTheExtraStep) {
  REFERENCE_TIME t = 0;
  Advise(0, 100, Event());
  // The first read gives base plus stream, 1000 + 400 = 1400. The second adds the extra step of
  // 300, this stream time of 400 less the 100 of the advise before, and gives 1700.
  Advise(1000, 400, Event());
  ASSERT_EQ(clock->GetTime(&t), S_OK);
  EXPECT_EQ(t, 1400);
  clock->GetTime(&t);
  EXPECT_EQ(t, 1700);

  // A stream time below the current step makes the extra step the stream time.
  Advise(0, 200, Event());
  // The first read is 0 + 200, and the next adds the new extra step of 200, which makes 400.
  clock->GetTime(&t);
  EXPECT_EQ(t, 200);
  clock->GetTime(&t);
  EXPECT_EQ(t, 400);

  clock->SetTime(5000);
  clock->GetTime(&t);
  EXPECT_EQ(t, 5000);
  clock->GetTime(&t);
  EXPECT_EQ(t, 5000) << "SetTime clears the extra step";

  clock->Reset();
  clock->GetTime(&t);
  EXPECT_EQ(t, 0);
}

TEST_F(ClockTest, NilOutParametersAreRefusedAndChangeNothing) {
  EXPECT_EQ(clock->GetTime(nullptr), E_POINTER);
  EXPECT_EQ(clock->AdviseTime(0, 0, Event(), nullptr), E_POINTER);
  EXPECT_EQ(clock->AdvisePeriodic(0, 10, Semaphore(), nullptr), E_POINTER);
  // Starts at -1 so that the 0 checked below must have been written by GetTime.
  REFERENCE_TIME t = -1;
  clock->GetTime(&t);
  EXPECT_EQ(t, 0);
}

TEST_F(ClockTest, PeriodicAdvisesAreReleasedOnEveryStepUntilRemoved) {
  const HANDLE a = Semaphore();
  const HANDLE b = Semaphore();
  Periodic(a);
  const DWORD_PTR cookieB = Periodic(b);
  EXPECT_EQ(Releases(a), 0) << "nothing before the first step";
  // The period of 10 plays no part: each step releases each periodic semaphore once, so two steps
  // give two releases.
  clock->Clock();
  clock->Clock();
  EXPECT_EQ(Releases(a), 2);
  EXPECT_EQ(Releases(b), 2);
  EXPECT_EQ(clock->Unadvise(cookieB), S_OK);
  clock->Clock();
  EXPECT_EQ(Releases(a), 1);
  EXPECT_EQ(Releases(b), 0);
}

TEST_F(ClockTest, UnadviseRemovesOnlyItsOwnAdvise) {
  const HANDLE first = Event();
  const HANDLE second = Event();
  // Its cookie has to differ from those of later advises, or the late Unadvise below would remove
  // a pending one.
  const DWORD_PTR fired = Advise(0, 0, Event());  // fires at once
  const DWORD_PTR c1 = Advise(0, 10, first);
  const DWORD_PTR c2 = Advise(0, 20, second);
  EXPECT_NE(c1, c2);
  EXPECT_NE(fired, c1);
  // A late Unadvise of an advise that already fired must not take a pending one.
  EXPECT_EQ(clock->Unadvise(fired), S_OK);
  // An unknown cookie is answered with S_OK and removes nothing.
  EXPECT_EQ(clock->Unadvise(0xDEAD), S_OK);
  EXPECT_EQ(clock->Unadvise(c2), S_OK);
  clock->Clock();
  EXPECT_TRUE(Signalled(first));
  EXPECT_FALSE(Signalled(second));
}

TEST_F(ClockTest, ClearDropsAdvisesWithoutSignalling) {
  const HANDLE e = Event();
  const HANDLE s = Semaphore();
  Advise(0, 10, e);
  Periodic(s);
  // Both kinds of advise are dropped, so the step that follows finds nothing to signal.
  clock->Clear();
  clock->Clock();
  EXPECT_FALSE(Signalled(e));
  EXPECT_EQ(Releases(s), 0);
}

TEST_F(ClockTest, AnswersOnlyAsAReferenceClockAndIsNotCounted) {
  IReferenceClock* rc = nullptr;
  EXPECT_EQ(clock->QueryInterface(IReferenceClock::IID, reinterpret_cast<void**>(&rc)), S_OK);
  EXPECT_EQ(rc, static_cast<IReferenceClock*>(clock));
  IInterface* unk = nullptr;
  EXPECT_EQ(clock->QueryInterface(IInterface::IID, reinterpret_cast<void**>(&unk)), S_OK);
  // Preset to a non-null value to show that a refused query clears the pointer.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(clock->QueryInterface(IMediaFilter::IID, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  // Two successful queries came before this call and the answer is still 2, so the results are
  // fixed numbers. The clock lives until Free, whatever references are held.
  EXPECT_EQ(clock->_AddRef(), 2);
  EXPECT_EQ(clock->_Release(), 1);
}

}  // namespace
