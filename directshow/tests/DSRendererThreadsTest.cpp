#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <thread>

#include "directshow/DSBaseClass.h"
#include "directshow/DSManualTimer.h"
#include "directshow/tests/DSFakes.h"

namespace {

using namespace dsfakes;

class TestRenderer : public TDSBaseRenderer {
public:
  static HRESULT& Hr() {
    static HRESULT hr = S_OK;
    return hr;
  }
  TestRenderer() : TDSBaseRenderer(GUID_NULL, u"renderer", nullptr, Hr()) {}
  HRESULT DoRenderSample(IMediaSample*) override {
    ++renders;
    return S_OK;
  }
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
    return mt->majortype == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  void OnReceiveFirstSample(IMediaSample*) override {
    std::lock_guard g(lock);
    firstSamples++;
    changed.notify_all();
  }
  void PrepareRender() override {
    if (onPrepareRender)
      onPrepareRender();
  }
  bool WaitForFirstSample(int n) {
    std::unique_lock g(lock);
    return changed.wait_for(g, std::chrono::seconds(5), [&] { return firstSamples >= n; });
  }
  std::atomic<int> renders{0};
  std::function<void()> onPrepareRender;  // on the streaming thread, holding no lock
  std::mutex lock;
  std::condition_variable changed;
  int firstSamples = 0;
};

// A renderer connected to a scripted upstream pin, in a recording graph,
// on a steppable clock.
struct RendererRig {
  Ref<PeerPin> up{Create<PeerPin>(PINDIR_OUTPUT)};
  Ref<FakeAllocator> alloc{Create<FakeAllocator>()};
  Ref<FakeGraph> graph{Create<FakeGraph>()};
  Ref<SteppableClock> clock{Create<SteppableClock>()};
  Ref<TestRenderer> r{Create<TestRenderer>()};
  AM_MEDIA_TYPE mt = AudioType();

  explicit RendererRig(bool withClock = true) {
    r->JoinFilterGraph(graph.get(), u"renderer");
    if (withClock)
      r->SetSyncSource(clock.get());
    EXPECT_EQ(S_OK, In()->ReceiveConnection(up.get(), &mt));
    EXPECT_EQ(S_OK, Mem()->NotifyAllocator(alloc.get(), FALSE));
  }
  ~RendererRig() {
    r->Stop();
    r->SetSyncSource(nullptr);
    r->JoinFilterGraph(nullptr, nullptr);
    up->Unhook();
    In()->Disconnect();
    QBDSFreeMediaType(mt);
  }
  IPin* In() { return static_cast<IPin*>(r->InputPin() ? r->InputPin() : static_cast<TDSRendererInputPin*>(r->GetPin(0))); }
  IMemInputPin* Mem() { return static_cast<IMemInputPin*>(static_cast<TDSRendererInputPin*>(r->GetPin(0))); }
  static Ref<FakeSample> Timed(REFERENCE_TIME start, REFERENCE_TIME stop) {
    Ref<FakeSample> s = MakeSample({1, 2});
    s->timeValid = true;
    s->start = start;
    s->stop = stop;
    return s;
  }
};

// Runs Receive on a streaming thread of its own.
struct Streamer {
  std::atomic<HRESULT> result{E_PENDING_FAKE};
  static constexpr HRESULT E_PENDING_FAKE = static_cast<HRESULT>(0x8000000Au);
  std::thread thread;
  Streamer(IMemInputPin* pin, Ref<IMediaSample> sample) {
    thread = std::thread([this, pin, sample] { CatchAll([&] { result = pin->Receive(sample.get()); }); });
  }
  HRESULT Join() {
    thread.join();
    return result.load();
  }
};

TEST(DSRendererThreads, HoldsEachSampleUntilTheClockFiresItsAdvise) {
  RendererRig rig;
  ASSERT_EQ(S_OK, rig.r->Run(0));
  Streamer s(rig.Mem(), RendererRig::Timed(1000, 2000));
  ASSERT_TRUE(rig.clock->WaitForAdvise(5000));
  EXPECT_EQ(0, rig.r->renders.load());
  EXPECT_TRUE(rig.r->InReceive());
  rig.clock->Fire(1000);
  EXPECT_EQ(S_OK, s.Join());
  EXPECT_EQ(1, rig.r->renders.load());
}

TEST(DSRendererThreads, StopDuringTheWaitReturnsAfterReceiveHasLeft) {
  RendererRig rig;
  ASSERT_EQ(S_OK, rig.r->Run(0));
  Streamer s(rig.Mem(), RendererRig::Timed(1000, 2000));
  ASSERT_TRUE(rig.clock->WaitForAdvise(5000));
  EXPECT_EQ(S_OK, rig.r->Stop());
  EXPECT_FALSE(rig.r->InReceive());
  EXPECT_EQ(S_OK, s.Join());
  EXPECT_EQ(0, rig.r->renders.load());
}

TEST(DSRendererThreads, SampleWhilePausedIsRenderedAtOnceOnRun) {
  RendererRig rig;
  ASSERT_EQ(S_OK, rig.r->Pause());
  Streamer s(rig.Mem(), RendererRig::Timed(1000, 2000));
  ASSERT_TRUE(rig.r->WaitForFirstSample(1));
  FILTER_STATE st;
  EXPECT_EQ(S_OK, rig.r->GetState(5000, &st));
  EXPECT_EQ(State_Paused, st);
  EXPECT_EQ(0, rig.r->renders.load());
  ASSERT_EQ(S_OK, rig.r->Run(0));
  EXPECT_EQ(S_OK, s.Join());
  EXPECT_EQ(1, rig.r->renders.load());
}

TEST(DSRendererThreads, UntimedSamplesAndClocklessGraphsRenderOnArrival) {
  for (bool withClock : {true, false}) {
    SCOPED_TRACE(withClock ? "untimed sample" : "no clock");
    RendererRig rig(withClock);
    ASSERT_EQ(S_OK, rig.r->Run(0));
    Ref<FakeSample> sample = withClock ? MakeSample({1}) : RendererRig::Timed(50000000, 60000000);
    EXPECT_EQ(S_OK, rig.Mem()->Receive(sample.get()));
    EXPECT_EQ(1, rig.r->renders.load());
    EXPECT_EQ(0, rig.clock->advises);
  }
}

TEST(DSRendererThreads, EndOfStreamIsSignalledAtOnceOrByTheTimerAndAPauseKillsTheTimer) {
  RendererRig rig;
  ASSERT_EQ(S_OK, rig.r->Run(0));
  auto flush = [&] {
    ASSERT_EQ(S_OK, rig.In()->BeginFlush());
    ASSERT_EQ(S_OK, rig.In()->EndFlush());
  };
  // 30 ms ahead: at once.
  ASSERT_EQ(S_OK, rig.Mem()->Receive(RendererRig::Timed(0, 300000).get()));
  ASSERT_EQ(S_OK, rig.In()->EndOfStream());
  EXPECT_EQ(1, rig.graph->Count(EC_COMPLETE));

  // 200 ms ahead: by the timer.
  flush();
  ASSERT_EQ(S_OK, rig.Mem()->Receive(RendererRig::Timed(0, 2000000).get()));
  ASSERT_EQ(S_OK, rig.In()->EndOfStream());
  EXPECT_EQ(1, rig.graph->Count(EC_COMPLETE));
  rig.clock->Set(2000000);  // the clock reaches the stop time
  EXPECT_TRUE(rig.graph->WaitFor(EC_COMPLETE, 2, 5000));

  // A pause kills the pending timer; running again starts it afresh (the
  // upstream filter does not send its end of stream again), and the stream
  // completes once the clock reaches the stop time, once.
  flush();
  rig.clock->Set(0);
  ASSERT_EQ(S_OK, rig.Mem()->Receive(RendererRig::Timed(0, 2000000).get()));
  ASSERT_EQ(S_OK, rig.In()->EndOfStream());
  ASSERT_EQ(S_OK, rig.r->Pause());
  EXPECT_FALSE(rig.r->IsEndOfStreamDelivered());
  ASSERT_EQ(S_OK, rig.r->Run(0));
  EXPECT_EQ(2, rig.graph->Count(EC_COMPLETE));
  rig.clock->Set(2000000);
  EXPECT_TRUE(rig.graph->WaitFor(EC_COMPLETE, 3, 5000));
  ASSERT_EQ(S_OK, rig.In()->EndOfStream());
  EXPECT_EQ(3, rig.graph->Count(EC_COMPLETE));
}

// On a manually stepped clock there is no real time to wait for: once a
// step released the last sample, its end of stream completes at once, even
// though the sample lasts 200 ms.
TEST(DSRendererThreads, OnAManuallySteppedClockTheEndFollowsTheLastSampleAtOnce) {
  std::unique_ptr<TGZDSManualTimer, TObjectFree> timer(Create<TGZDSManualTimer>());
  RendererRig rig(false);
  ASSERT_EQ(S_OK, rig.r->SetSyncSource(timer.get()));
  ASSERT_EQ(S_OK, rig.r->Run(0));
  Streamer s(rig.Mem(), RendererRig::Timed(0, 2000000));
  for (int i = 0; i < 5000 && timer->PendingAdvises() == 0 && s.result.load() == Streamer::E_PENDING_FAKE; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  timer->Clock();
  EXPECT_EQ(S_OK, s.Join());
  EXPECT_EQ(1, rig.r->renders.load());
  ASSERT_EQ(S_OK, rig.In()->EndOfStream());
  EXPECT_EQ(1, rig.graph->Count(EC_COMPLETE));
}

// An end of stream that comes while paused, after the last sample, is
// signalled when the renderer runs.
TEST(DSRendererThreads, AnEndOfStreamWhilePausedIsSignalledOnRun) {
  RendererRig rig;
  ASSERT_EQ(S_OK, rig.r->Pause());
  ASSERT_EQ(S_OK, rig.In()->EndOfStream());
  EXPECT_EQ(0, rig.graph->Count(EC_COMPLETE));
  ASSERT_EQ(S_OK, rig.r->Run(0));
  EXPECT_EQ(1, rig.graph->Count(EC_COMPLETE));
}

TEST(DSRendererThreads, FlushWhilePausedKeepsTheStateIntermediateUntilData) {
  RendererRig rig;
  ASSERT_EQ(S_OK, rig.r->Pause());
  ASSERT_EQ(S_OK, rig.In()->BeginFlush());
  FILTER_STATE st;
  EXPECT_EQ(VFW_S_STATE_INTERMEDIATE, rig.r->GetState(0, &st));
  EXPECT_EQ(State_Paused, st);
  ASSERT_EQ(S_OK, rig.In()->EndFlush());
  EXPECT_EQ(VFW_S_STATE_INTERMEDIATE, rig.r->GetState(20, &st));
  ASSERT_EQ(S_OK, rig.In()->EndOfStream());
  EXPECT_EQ(S_OK, rig.r->GetState(0, &st));
}

// A flush that begins while a sample is between its checks and its cue (or
// its rendering) drops that sample: a paused renderer neither shows it as
// its first sample nor reports the pause complete, a running one does not
// render it.
TEST(DSRendererThreads, AFlushRacingASampleDropsIt) {
  for (bool running : {false, true}) {
    SCOPED_TRACE(running ? "running" : "paused");
    RendererRig rig;
    ASSERT_EQ(S_OK, running ? rig.r->Run(0) : rig.r->Pause());
    TDSRendererInputPin* pin = rig.r->InputPin();
    std::thread flusher;
    bool fired = false;
    rig.r->onPrepareRender = [&] {
      if (std::exchange(fired, true))
        return;
      flusher = std::thread([&] { rig.In()->BeginFlush(); });
      // The flush holds the filter lock from here until Receive has left.
      for (int i = 0; i < 5000 && !pin->IsFlushing(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    Ref<FakeSample> sample = running ? MakeSample({1}) : RendererRig::Timed(1000, 2000);
    Streamer s(rig.Mem(), sample);
    EXPECT_EQ(S_OK, s.Join());
    ASSERT_TRUE(fired);
    flusher.join();
    EXPECT_EQ(0, rig.r->renders.load());
    {
      std::lock_guard g(rig.r->lock);
      EXPECT_EQ(0, rig.r->firstSamples);
    }
    if (!running) {
      FILTER_STATE st;
      EXPECT_EQ(VFW_S_STATE_INTERMEDIATE, rig.r->GetState(0, &st));
    }
    EXPECT_EQ(S_OK, rig.In()->EndFlush());
  }
}

TEST(DSRendererThreads, PositionComesFromTheRenderedSample) {
  RendererRig rig;
  rig.up->seeking = true;
  rig.up->timeDivisor = 10;  // upstream's time format
  Ref<IMediaSeeking> seeking;
  ASSERT_EQ(S_OK, rig.r->QueryInterface(IID_IMediaSeeking, seeking.out()));
  LONGLONG pos = 0;
  ASSERT_EQ(S_OK, seeking->GetCurrentPosition(&pos));
  EXPECT_EQ(777, pos);  // before any sample: upstream answers
  EXPECT_EQ(1, rig.up->currentPositionCalls);
  ASSERT_EQ(S_OK, rig.r->Run(0));
  rig.clock->Set(20400000);
  ASSERT_EQ(S_OK, rig.Mem()->Receive(RendererRig::Timed(20000000, 20400000).get()));
  ASSERT_EQ(S_OK, seeking->GetCurrentPosition(&pos));
  EXPECT_EQ(2000000, pos);
  EXPECT_EQ(1, rig.up->currentPositionCalls);
  // A sample without times keeps the registered ones, whatever its GetTime
  // answers.
  for (HRESULT error : {VFW_E_SAMPLE_TIME_NOT_SET, E_FAIL}) {
    Ref<FakeSample> untimed = MakeSample({1});
    untimed->timeError = error;
    ASSERT_EQ(S_OK, rig.Mem()->Receive(untimed.get()));
    ASSERT_EQ(S_OK, seeking->GetCurrentPosition(&pos));
    EXPECT_EQ(2000000, pos);
  }
  // The end of stream moves the position to upstream's stop.
  rig.up->stopPosition = 30000000;
  ASSERT_EQ(S_OK, rig.In()->EndOfStream());
  ASSERT_EQ(S_OK, seeking->GetCurrentPosition(&pos));
  EXPECT_EQ(3000000, pos);
  EXPECT_EQ(1, rig.graph->Count(EC_COMPLETE));
}

}  // namespace

#include "rtl/Messages.h"

namespace {

TEST(DSRendererThreads, GetStateOnTheMainThreadLetsAWorkersSendMessageThrough) {
  ASSERT_TRUE(rtl::IsMainThread());
  RendererRig rig;
  ASSERT_EQ(S_OK, rig.r->Pause());
  ASSERT_EQ(S_OK, rig.In()->BeginFlush());  // not ready until data comes
  std::atomic<bool> handled{false};
  const HWND wnd = AllocateHWnd([&](TMessage& m) {
    if (m.Msg == WM_USER + 1)
      handled = true;
  });
  // The worker first needs the main thread to take its message; only then
  // does it deliver the end of stream that completes the state change.
  std::thread worker([&] {
    CatchAll([&] {
      SendMessage(wnd, WM_USER + 1, 0, 0);
      rig.In()->EndFlush();
      rig.In()->EndOfStream();
    });
  });
  FILTER_STATE st;
  const HRESULT hr = rig.r->GetState(20000, &st);
  worker.join();
  EXPECT_EQ(S_OK, hr);
  EXPECT_TRUE(handled.load());
  EXPECT_EQ(State_Paused, st);
  DeallocateHWnd(wnd);
}

}  // namespace

namespace {

// Counts and takes out the calling thread's own messages numbered msg (any
// number when msg is WM_NULL and any is set).
int TakeRendererThreadMessages(UINT msg, WPARAM* lastWParam = nullptr) {
  int n = 0;
  MSG m;
  while (PeekMessage(&m, HWND_THREAD_MESSAGES, msg, msg, PM_REMOVE)) {
    if (msg == WM_NULL && m.message != WM_NULL)
      continue;
    ++n;
    if (lastWParam)
      *lastWParam = m.wParam;
  }
  return n;
}

// The state wait on the main thread runs at the highest priority once it
// has dispatched, comes back to the old priority, and leaves one "AMUnblock"
// thread message when posted messages wait; posted window messages are left
// for the loop.
TEST(DSRendererThreads, StateWaitRaisesThePriorityAndLeavesOneUnblockMessage) {
  ASSERT_TRUE(rtl::IsMainThread());
  ProcessMessages();
  TakeRendererThreadMessages(WM_NULL);
  RendererRig rig;
  ASSERT_EQ(S_OK, rig.r->Pause());
  ASSERT_EQ(S_OK, rig.In()->BeginFlush());  // not ready until data comes
  const int before = GetThreadPriority(GetCurrentThread());
  ASSERT_LT(before, THREAD_PRIORITY_HIGHEST);
  const UINT unblock = RegisterWindowMessage("AMUnblock");
  ASSERT_GE(unblock, 0xC000u);
  // An earlier one is replaced, not added to.
  ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), unblock, 7, 0));

  std::atomic<bool> postedHandled{false};
  const HWND wnd = AllocateHWnd([&](TMessage& m) {
    if (m.Msg == WM_USER + 1)
      m.Result = GetThreadPriority(GetCurrentThread());
    else if (m.Msg == WM_USER + 2)
      postedHandled = true;
  });
  std::atomic<bool> stop{false}, sawHighest{false}, done{false};
  std::thread worker([&] {
    CatchAll([&] {
      // Asks the waiting main thread for its priority until the wait has
      // raised it; then leaves a posted message and ends the wait with data.
      while (!stop.load())
        if (SendMessage(wnd, WM_USER + 1, 0, 0) == THREAD_PRIORITY_HIGHEST) {
          sawHighest = true;
          break;
        }
      if (sawHighest.load()) {
        PostMessage(wnd, WM_USER + 2, 0, 0);
        rig.In()->EndFlush();
        rig.In()->EndOfStream();
      }
    });
    done = true;
  });
  FILTER_STATE st;
  const HRESULT hr = rig.r->GetState(20000, &st);
  stop = true;
  const int after = GetThreadPriority(GetCurrentThread());
  WPARAM wParam = 99;
  const int unblocks = TakeRendererThreadMessages(unblock, &wParam);
  EXPECT_TRUE(ProcessMessagesUntil([&] { return done.load() && postedHandled.load(); }, 20000));
  worker.join();
  EXPECT_TRUE(sawHighest.load());
  EXPECT_EQ(S_OK, hr);
  EXPECT_EQ(State_Paused, st);
  EXPECT_EQ(before, after);
  EXPECT_EQ(1, unblocks);
  EXPECT_EQ(0u, wParam);  // the new one
  EXPECT_TRUE(postedHandled.load());
  DeallocateHWnd(wnd);
}

// Stop waits for the streaming thread and then, only when posted messages
// wait, leaves a WM_NULL of the thread's own.
TEST(DSRendererThreads, StopLeavesAThreadWakeUpOnlyWhenPostedMessagesWait) {
  ASSERT_TRUE(rtl::IsMainThread());
  for (bool posted : {false, true}) {
    SCOPED_TRACE(posted ? "posted message waiting" : "queue empty");
    ProcessMessages();
    TakeRendererThreadMessages(WM_NULL);
    RendererRig rig;
    ASSERT_EQ(S_OK, rig.r->Run(0));
    int handled = 0;
    const HWND wnd = AllocateHWnd([&](TMessage& m) {
      if (m.Msg == WM_USER + 3)
        ++handled;
    });
    if (posted) {
      ASSERT_TRUE(PostMessage(wnd, WM_USER + 3, 0, 0));
    }
    ASSERT_EQ(S_OK, rig.r->Stop());
    EXPECT_EQ(posted ? 1 : 0, TakeRendererThreadMessages(WM_NULL));
    ProcessMessages();
    EXPECT_EQ(posted ? 1 : 0, handled);  // the window's message is still delivered
    DeallocateHWnd(wnd);
  }
}

}  // namespace
