// The wave-out output on the scriptable test device: prefill, pause, resume,
// flush, play-out on stop, re-opening, pump negotiation, failures, and the
// exact bytes played.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

#include "audio/tests/AudioOutTestKit.h"
#include "rtl/Filer.h"
#include "rtl/Scope.h"

using namespace audiotest;
using mm::WaveCall;

namespace {

constexpr Cardinal k100ms = 4410;  // frames of 100 ms at 44.1 kHz

// Off the main thread: polls a state nothing signals, for up to 10 s.
bool PollUntil(const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(AudioOutBase, NewOutputDefaults) {
  Chain c;
  EXPECT_TRUE(c.out->Enabled());
  EXPECT_FALSE(c.out->MasterPumping()->Enabled);
  EXPECT_EQ(c.out->MasterPumping()->Priority, 0);
  EXPECT_EQ(c.out->GetAudioFormat(), nullptr);
  EXPECT_EQ(c.out->PrefillInterval(), 300u);
  EXPECT_EQ(c.out->Device()->DeviceName(), "Default");
  EXPECT_FALSE(c.out->IsOpen());
}

// The device restarts only once more than PrefillInterval ms are written.
TEST(AudioOut, PrefillRestartsAfterMoreThanTheInterval) {
  struct Case {
    const char* name;
    Cardinal prefill;
    std::vector<Cardinal> frames;  // buffers written
    std::size_t restartAfter;      // restarted after this many (0: never)
  };
  const std::vector<Case> cases = {
      {"300 ms, 100 ms buffers: the fourth", 300, {k100ms, k100ms, k100ms, k100ms, k100ms}, 4},
      {"0 ms: a 40-sample buffer counts 0 ms", 0, {40, 40, 441}, 3},
      {"0 ms: the first whole millisecond", 0, {441}, 1},
      {"1000 ms not reached", 1000, {k100ms, k100ms}, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Chain c;
    c.out->SetPrefillInterval(tc.prefill);
    c.Start();
    ASSERT_TRUE(c.out->IsOpen());
    EXPECT_TRUE(c.Device()->IsPaused());
    for (std::size_t i = 0; i < tc.frames.size(); ++i) {
      c.Send(tc.frames[i]);
      EXPECT_EQ(c.Device()->IsPaused(), tc.restartAfter == 0 || i + 1 < tc.restartAfter) << "after buffer " << i + 1;
    }
    EXPECT_EQ(c.Count(WaveCall::Restart), tc.restartAfter ? 1u : 0u);
  }
}

TEST(AudioOut, AStreamShorterThanThePrefillStillPlaysOut) {
  Chain c;
  c.Start();
  c.Send(1000);
  c.Send(1000);
  EXPECT_TRUE(c.Device()->IsPaused());
  c.Stop();
  EXPECT_FALSE(c.Device()->IsPaused());
  EXPECT_TRUE(c.out->IsOpen());  // plays out; the device stays open
  c.Complete(2);
  EXPECT_EQ(c.Device()->Played(), c.sent);
  EXPECT_EQ(c.out->BlocksListed(), 0);
}

// Pause is queued and executed in order, resume acts at once; flush drops
// what is queued and starts the prefill again.
TEST(AudioOut, PauseResumeAndFlush) {
  Chain c;
  c.out->SetPrefillInterval(0);
  c.Start();
  c.Send(441);
  EXPECT_FALSE(c.Device()->IsPaused());
  c.Send(MakeOp<TCVTRPauseOperation>());
  EXPECT_TRUE(c.Device()->IsPaused());
  c.Send(MakeOp<TCVTRResumeOperation>());
  EXPECT_FALSE(c.Device()->IsPaused());

  // Two blocks on the device: further buffers wait in the queue.
  c.Send(441);
  c.Send(441);
  c.Send(441);
  EXPECT_EQ(c.out->BlocksListed(), 2);
  EXPECT_EQ(c.out->QueuedOperations(), 2);
  c.Send(MakeOp<TCVFlushStreamOperation>());
  EXPECT_EQ(c.out->QueuedOperations(), 0);
  EXPECT_TRUE(c.Device()->IsPaused());
  EXPECT_EQ(c.Device()->Queued(), 0u);
  EXPECT_TRUE(Chain::Until([&] { return c.out->BlocksListed() == 0; }));
  EXPECT_EQ(c.Count(WaveCall::Reset), 1u);
  // The prefill starts again: the next whole millisecond restarts the device.
  c.Send(441);
  EXPECT_FALSE(c.Device()->IsPaused());
}

// A flush keeps queued starts and stops: the stream after it still opens.
TEST(AudioOut, FlushKeepsQueuedControlOperations) {
  Chain c;
  c.out->SetPrefillInterval(0);
  c.Start();
  c.Send(441);
  c.Send(441);
  c.Send(441);  // queued
  c.out->Flush();
  EXPECT_EQ(c.out->QueuedOperations(), 0);
  c.Stop();
  auto f2 = FVMakeWaveFormat(48000, 16, 1, 1);
  c.Start(f2);
  EXPECT_TRUE(Chain::Until([&] { return c.backend->Outputs().size() == 2; }));
  EXPECT_EQ(c.Device()->Format().rate, 48000u);
}

TEST(AudioOut, StartOnAnOpenDevice) {
  struct Case {
    const char* name;
    bool stopFirst;
    bool otherFormat;
    std::size_t opens;
  };
  const std::vector<Case> cases = {
      {"same stream again: kept", false, false, 1},
      {"another format without a stop: re-opened", false, true, 2},
      {"after a stop: re-opened", true, false, 2},
      {"after a stop, another format", true, true, 2},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Chain c;
    c.Start();
    c.Send(k100ms);
    if (tc.stopFirst)
      c.Stop();
    auto f = tc.otherFormat ? FVMakeWaveFormat(22050, 8, 1, 1) : c.format;
    c.Start(f);
    EXPECT_EQ(c.backend->Outputs().size(), tc.opens);
    EXPECT_EQ(c.Device()->Format().rate, f.Format.nSamplesPerSec);
    EXPECT_EQ(c.Device()->Format().container_bits, f.Format.wBitsPerSample);
    EXPECT_TRUE(c.Device()->IsOpen());
    if (tc.opens == 2) {
      EXPECT_FALSE(c.backend->Outputs()[0]->IsOpen());
      EXPECT_EQ(c.out->BlocksListed(), 0);
    }
    // The new stream plays in its own format.
    c.sent.clear();
    c.Send(100);
    c.Stop();
    EXPECT_TRUE(Chain::Until([&] { return c.Device()->Written().size() >= c.sent.size(); }));
  }
}

TEST(AudioOut, UnknownDeviceNameOpensTheDefaultDevice) {
  Chain c;
  c.backend->SetOutputDevices({"Speakers", "Headphones"});
  struct Case {
    String name;
    std::vector<String> alternatives;
    std::size_t device;
  };
  const std::vector<Case> cases = {
      {"Nowhere", {}, mm::WaveBackend::kDefaultDevice},
      {"Headphones", {}, 1},
      {"Nowhere", {"Speakers"}, 0},
      {"default", {"Speakers"}, mm::WaveBackend::kDefaultDevice},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    c.out->Device()->SetDeviceName(tc.name);
    c.out->Device()->AlternativeDevices()->Clear();
    for (auto& a : tc.alternatives)
      c.out->Device()->AlternativeDevices()->Add()->SetDeviceName(a);
    c.Stop();
    c.Start();
    EXPECT_EQ(c.Device()->device, tc.device);
    EXPECT_EQ(c.Device()->flags, 0x30002u | (tc.device == mm::WaveBackend::kDefaultDevice ? 0u : 4u));
  }
}

// Failures: reported once, through the output's events, and nothing is left
// half open.
TEST(AudioOut, FailuresAreReportedAndLeaveNothingBehind) {
  {
    SCOPED_TRACE("open fails");
    Chain c;
    c.backend->FailOpen(mm::WaveBackend::kDefaultDevice, MMSYSERR_ALLOCATED, 1);
    c.Start();
    ASSERT_EQ(c.Errors().size(), 1u);
    EXPECT_EQ(c.Errors()[0].text, "Can't open audio device.");
    EXPECT_EQ(c.Errors()[0].code, static_cast<Integer>(MMSYSERR_ALLOCATED));
    EXPECT_FALSE(c.out->IsOpen());
    c.Send(441);  // dropped: no device for this stream
    EXPECT_EQ(c.Count(WaveCall::Write), 0u);
    c.Stop();
    EXPECT_EQ(c.Errors().size(), 1u);  // no failing reset after it
    c.Start();
    EXPECT_TRUE(c.out->IsOpen());
  }
  {
    SCOPED_TRACE("pause after the open fails");
    Chain c;
    c.backend->FailNext(WaveCall::Pause, MMSYSERR_NOMEM);
    c.Start();
    ASSERT_EQ(c.Errors().size(), 1u);
    EXPECT_EQ(c.Errors()[0].text, "Can't pause audio device.");
  }
  {
    SCOPED_TRACE("restart fails");
    Chain c;
    c.out->SetPrefillInterval(0);
    c.Start();
    c.backend->FailNext(WaveCall::Restart, MMSYSERR_ERROR);
    c.Send(441);
    ASSERT_EQ(c.Errors().size(), 1u);
    EXPECT_EQ(c.Errors()[0].text, "Can't restart audio device.");
  }
  {
    SCOPED_TRACE("write fails: reported once, the block freed");
    Chain c;
    c.Start();
    c.backend->FailNext(WaveCall::Write, MMSYSERR_NODRIVER, 2);
    c.Send(441);
    c.Send(441);
    ASSERT_EQ(c.Warnings().size(), 1u);
    EXPECT_EQ(c.Warnings()[0].text, "Can't write to audio device.");
    EXPECT_EQ(c.out->BlocksListed(), 0);
    c.Send(441);
    EXPECT_EQ(c.out->BlocksListed(), 1);
  }
  {
    SCOPED_TRACE("reset fails while stopping: reported, the device still closed");
    Chain c;
    c.Start();
    c.Send(441);
    c.backend->FailNext(WaveCall::Reset, MMSYSERR_ERROR);
    c.Stop();
    c.Start(FVMakeWaveFormat(8000, 16, 1, 1));  // closes the first session
    ASSERT_EQ(c.Errors().size(), 1u);
    EXPECT_EQ(c.Errors()[0].text, "Can't restart audio device.");
    EXPECT_FALSE(c.backend->Outputs()[0]->IsOpen());
  }
  {
    SCOPED_TRACE("reset fails during destruction: a warning, no exception");
    Chain c;
    c.out->SetOnError({});
    c.Start();
    c.Send(441);
    auto dev = c.Device();
    c.backend->FailNext(WaveCall::Reset, MMSYSERR_ERROR);
    EXPECT_NO_THROW({
      c.Close();
    });
    EXPECT_FALSE(dev->IsOpen());
    ASSERT_EQ(c.Warnings().size(), 1u);
    EXPECT_EQ(c.Warnings()[0].text, "Can't restart audio device.");
  }
}

TEST(AudioOut, ErrorRaisesUnlessHandled) {
  Chain c;
  c.out->SetOnError({});
  try {
    c.out->Error("Can't open audio device.", 255);
    ADD_FAILURE() << "no exception";
  } catch (const ETRException& e) {
    EXPECT_STREQ(e.what(), "Can't open audio device. - 255 - FF");
  }
  c.out->SetOnError(TTRErrorEvent([](TObject*, const String&, Integer, bool& handled) { handled = true; }));
  EXPECT_NO_THROW(c.out->Error("x", 1));
}

TEST(AudioOut, PumpNegotiation) {
  struct Case {
    const char* name;
    bool enabled;
    Integer priority;
    TCVPumpType type;
    Integer requestPriority;
    bool claims;
  };
  const std::vector<Case> cases = {
      {"master pumping off (the default)", false, 0, ptMaster, 0, false},
      {"a player's request", true, 0, ptMaster, 0, true},
      {"a hardware claim of the same priority stays", true, 5, ptHardware, 5, false},
      {"a higher priority takes over", true, 6, ptHardware, 5, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Chain c;
    c.out->MasterPumping()->Enabled = tc.enabled;
    c.out->MasterPumping()->Priority = tc.priority;
    auto r = c.Request(tc.type, tc.requestPriority);
    EXPECT_EQ(r.Pump == c.out, tc.claims);
    if (tc.claims) {
      EXPECT_EQ(r.PumpType, ptHardware);
      EXPECT_EQ(r.PumpPriority, tc.priority);
      // The probe opened the device and closed it again.
      ASSERT_EQ(c.backend->Outputs().size(), 1u);
      EXPECT_FALSE(c.Device()->IsOpen());
      EXPECT_EQ(c.Device()->Format().rate, 11025u);
      EXPECT_EQ(c.Device()->Format().channels, 1);
    } else {
      EXPECT_EQ(r.Pump, static_cast<TObject*>(c.source));
    }
    // A start pump pulls only from a claiming output: two pulls when prefilled.
    c.Start();
    c.Send(MakeOp<TCVStartPumpOperation>(c.out));
    EXPECT_EQ(c.source->Pulls.load(), tc.claims ? 2 : 0);
  }
}

TEST(AudioOut, AFailedProbeDoesNotClaimButTheDeviceItHoldsDoes) {
  Chain c;
  c.out->MasterPumping()->Enabled = true;
  c.backend->FailOpen(mm::WaveBackend::kDefaultDevice, MMSYSERR_ALLOCATED, 1);
  EXPECT_EQ(c.Request().Pump, static_cast<TObject*>(c.source));
  EXPECT_TRUE(c.Errors().empty());  // a failed probe is not reported
  // With its own device open on an exclusive backend, the probe is not
  // needed: the output claims without opening it again.
  c.backend->SetExclusive(true);
  c.Start();
  EXPECT_EQ(c.Request().Pump, static_cast<TObject*>(c.out));
  EXPECT_EQ(c.backend->Outputs().size(), 1u);
}

// A pump request is a query its sender reads at once: it is answered even
// while blocks play and nothing else is pending (a player that starts again
// then would otherwise pump itself on its own clock).
TEST(AudioOut, APumpRequestWhileBlocksPlayIsAnsweredAtOnce) {
  Chain c;
  c.out->MasterPumping()->Enabled = true;
  c.out->SetPrefillInterval(0);
  ASSERT_EQ(c.Request().Pump, static_cast<TObject*>(c.out));
  c.Start();
  for (int k = 0; k < 3; ++k)
    c.Send(1024);
  ASSERT_TRUE(Chain::Until([&] { return c.out->BlocksListed() > 1; }));
  EXPECT_EQ(c.Request().Pump, static_cast<TObject*>(c.out));
}

// A master-pumping output pulls every stream of its input, the second as
// the first: the source asks for the pump, starts and sends the start pump
// again, however the first stream ended, and whatever thread re-opens the
// device when the start pump arrives.
TEST(AudioOut, ASecondStreamIsPulledLikeTheFirst) {
  struct Case {
    const char* name;
    bool stop;      // the first stream is stopped
    bool playOut;   // and has played out before the second starts
    bool fromPull;  // the second stream starts inside a pull (the wave thread)
    bool otherFormat;
    bool pumpWhileReopening;  // its start pump comes while the main thread re-opens
  };
  const std::vector<Case> cases = {
      {"after a stop, played out", true, true, false, false, false},
      {"after a stop, still playing", true, false, false, false, false},
      {"after a stop, another format", true, false, false, true, false},
      {"another format without a stop", false, false, false, true, false},
      {"from inside a pull", true, false, true, false, false},
      {"from inside a pull, another format", true, false, true, true, false},
      {"from inside a pull, start pump during the re-open", true, false, true, true, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Chain c;
    c.out->MasterPumping()->Enabled = true;
    const auto second = tc.otherFormat ? FVMakeWaveFormat(22050, 16, 1, 1) : c.format;
    std::atomic<int> mode{0};  // 0: answer, 1: ignore, 2: start the second stream
    auto startSecond = [&] {
      if (tc.stop)
        c.Stop();
      ASSERT_EQ(c.Request().Pump, static_cast<TObject*>(c.out));
      c.Start(second);
      // The main thread runs the start: it closes the old device, then waits
      // for this thread, which sends the start pump meanwhile.
      if (tc.pumpWhileReopening) {
        EXPECT_TRUE(PollUntil([&] { return !c.out->IsOpen(); }));
      }
      c.Send(MakeOp<TCVStartPumpOperation>(c.out));
    };
    c.source->OnPull = [&] {
      const int m = mode.load();
      if (m == 2 && mode.exchange(0) == 2) {
        startSecond();
        return;
      }
      if (m == 0)
        c.Send(k100ms);
    };
    ASSERT_EQ(c.Request().Pump, static_cast<TObject*>(c.out));
    c.Start();
    c.Send(MakeOp<TCVStartPumpOperation>(c.out));
    // The prefill: 300 ms and more written.
    ASSERT_TRUE(Chain::Until([&] { return c.out->BlocksListed() >= 4; }));
    const int before = c.source->Pulls.load();
    if (tc.fromPull) {
      mode = 2;
      c.Complete(1);
    } else {
      mode = 1;
      if (tc.stop)
        c.Stop();
      if (tc.playOut) {
        c.Device()->CompleteAll();
        ASSERT_TRUE(Chain::Until([&] { return c.out->BlocksListed() == 0; }));
      }
      mode = 0;
      ASSERT_EQ(c.Request().Pump, static_cast<TObject*>(c.out));
      c.Start(second);
      c.Send(MakeOp<TCVStartPumpOperation>(c.out));
    }
    // The new device fills up to its prefill as the first did.
    EXPECT_TRUE(Chain::Until([&] { return c.backend->Outputs().size() == 3 && c.Device()->Written().size() > 0; }));
    EXPECT_TRUE(Chain::Until([&] { return c.source->Pulls.load() >= before + 3; }));
    EXPECT_EQ(c.Device()->Format().rate, second.Format.nSamplesPerSec);
    EXPECT_TRUE(Chain::Until([&] { return c.out->BlocksListed() >= 3; }));
    EXPECT_TRUE(c.Errors().empty());
    c.Close();
  }
}

TEST(AudioOut, PrefillZeroStartPumpPullsOnce) {
  Chain c;
  c.out->MasterPumping()->Enabled = true;
  c.out->SetPrefillInterval(0);
  c.Request();
  c.Start();
  c.Send(MakeOp<TCVStartPumpOperation>(c.out));
  EXPECT_EQ(c.source->Pulls.load(), 1);
}

// Blocks that come back after the stop path took the device are left to it.
TEST(AudioOut, DestroyWhilePlayingResetsFreesAndCloses) {
  Chain c;
  c.out->SetPrefillInterval(0);
  c.Start();
  c.Send(441);
  c.Send(441);
  auto dev = c.Device();
  EXPECT_EQ(c.out->BlocksListed(), 2);
  c.Close();
  EXPECT_FALSE(dev->IsOpen());
  auto calls = c.Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 4], WaveCall::Reset);
  EXPECT_EQ(calls[calls.size() - 3], WaveCall::Unprepare);
  EXPECT_EQ(calls[calls.size() - 2], WaveCall::Unprepare);
  EXPECT_EQ(calls.back(), WaveCall::Close);
}

// Device-driven: each returned block ticks the clock and pulls the next
// buffer on the wave thread; a block returned while paused is pulled on
// resume instead.
TEST(AudioOut, DeviceDrivenChainPullsPerReturnedBlock) {
  Chain c;
  c.out->MasterPumping()->Enabled = true;
  c.out->SetPrefillInterval(0);
  std::vector<Ref<IFVAudioBuffer>> buffers;
  for (int i = 0; i < 8; ++i)
    buffers.push_back(c.NextBuffer(441));
  std::mutex m;
  std::size_t next = 0;
  c.source->OnPull = [&] {
    Ref<IFVAudioBuffer> b;
    {
      std::lock_guard g(m);
      if (next < buffers.size())
        b = buffers[next++];
    }
    if (b)
      c.source->Out->SubmitBuffer(b);
  };
  ASSERT_EQ(c.Request().Pump, static_cast<TObject*>(c.out));
  c.Start();
  c.Send(MakeOp<TCVStartPumpOperation>(c.out));
  EXPECT_EQ(c.source->Pulls.load(), 1);
  EXPECT_EQ(c.out->BlocksListed(), 1);
  c.Complete(1);
  EXPECT_TRUE(Chain::Until([&] { return c.source->Pulls.load() == 2; }));
  EXPECT_TRUE(Chain::Until([&] { return c.out->BlocksListed() == 1; }));

  c.Send(MakeOp<TCVTRPauseOperation>());
  c.Complete(1);  // completes although paused: the test device plays on command
  EXPECT_TRUE(Chain::Until([&] { return c.out->BlocksListed() == 0; }));
  EXPECT_EQ(c.source->Pulls.load(), 2);  // counted, not pulled
  c.Send(MakeOp<TCVTRResumeOperation>());
  EXPECT_EQ(c.source->Pulls.load(), 3);  // the missed pull
  for (int i = 0; i < 5; ++i)
    c.Complete(1);
  EXPECT_TRUE(Chain::Until([&] { return c.source->Pulls.load() == 8; }));
  c.Stop();
  c.Complete(10);
  {
    std::lock_guard g(m);
    EXPECT_EQ(c.Device()->Played(), c.sent);
  }
  c.Close();  // before what the pulls use goes away
}

// A source that hands each block over after letting go of its own lock, as a
// player's pin does: two pulls running at once on two threads could deliver
// their blocks in the opposite order. It takes up to `limit` buffers of the
// ramp, counts pulls that overlap, and may hold a pull of the wave thread
// until the test lets it go.
struct OrderedSource {
  explicit OrderedSource(Chain& c, int limit) : c(c), limit(limit) {
    c.source->OnPull = [this] { Pull(); };
  }
  void Pull() {
    if (inside.fetch_add(1) > 0)
      ++overlaps;
    Ref<IFVAudioBuffer> b;
    {
      std::lock_guard g(m);
      if (taken < limit) {
        b = this->c.NextBuffer(441);
        ++taken;
      }
    }
    if (OnTaken)
      OnTaken();
    if (b)
      this->c.source->Out->SubmitBuffer(b);
    inside.fetch_sub(1);
  }
  Chain& c;
  const int limit;
  std::mutex m;
  int taken = 0;  // with m
  std::atomic<int> inside{0}, overlaps{0};
  std::function<void()> OnTaken;  // between taking a buffer and handing it over
};

// The start pump's second pull runs on the sender's thread after the first
// block has restarted the device. A block the device returns meanwhile makes
// the wave thread pull: it waits until the running pull has handed its block
// over, so the blocks reach the device in the order they were taken.
TEST(AudioOut, TheWaveThreadWaitsForAnotherThreadsPull) {
  Chain c;
  c.out->MasterPumping()->Enabled = true;
  c.out->SetPrefillInterval(5);  // the first 10 ms block restarts the device
  OrderedSource src(c, 3);
  const std::thread::id caller = std::this_thread::get_id();
  int callerPulls = 0;
  std::atomic<bool> waveInPull{false};
  src.OnTaken = [&] {
    if (std::this_thread::get_id() != caller) {
      waveInPull = true;
      return;
    }
    if (++callerPulls != 2)
      return;
    // The device returns the first block while this pull still holds the
    // second one: the wave thread's pull must wait for it.
    c.Device()->CompleteNext(1);
    EXPECT_TRUE(PollUntil([&] { return waveInPull.load() || c.out->PullsWaiting() > 0; }));
    EXPECT_FALSE(waveInPull.load());
  };
  ASSERT_EQ(c.Request().Pump, static_cast<TObject*>(c.out));
  c.Start();
  c.Send(MakeOp<TCVStartPumpOperation>(c.out));
  EXPECT_EQ(callerPulls, 2);
  EXPECT_TRUE(Chain::Until([&] { return c.source->Pulls.load() == 3 && src.inside.load() == 0; }));
  EXPECT_EQ(src.overlaps.load(), 0);
  c.Stop();
  c.Complete(10);
  {
    std::lock_guard g(src.m);
    EXPECT_EQ(c.Device()->Played(), c.sent);  // in the order taken
  }
  c.Close();  // before what the pulls use goes away
}

// The other way round: a pull asked for on another thread while the wave
// thread pulls is handed to the wave thread and runs there after it.
TEST(AudioOut, APullAskedForDuringTheWaveThreadsPullRunsAfterIt) {
  Chain c;
  c.out->MasterPumping()->Enabled = true;
  c.out->SetPrefillInterval(0);
  OrderedSource src(c, 3);
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex m;
  std::condition_variable cv;
  bool waveInPull = false, release = false;  // with m
  src.OnTaken = [&] {
    if (std::this_thread::get_id() == caller)
      return;
    std::unique_lock l(m);
    if (waveInPull)
      return;  // only the first pull of the wave thread is held
    waveInPull = true;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
  };
  ASSERT_EQ(c.Request().Pump, static_cast<TObject*>(c.out));
  c.Start();
  c.Send(MakeOp<TCVStartPumpOperation>(c.out));  // one pull: the block restarts the device
  EXPECT_EQ(c.source->Pulls.load(), 1);
  c.Device()->CompleteNext(1);  // the wave thread pulls, and is held
  {
    std::unique_lock l(m);
    cv.wait(l, [&] { return waveInPull; });
  }
  c.Send(MakeOp<TCVStartPumpOperation>(c.out));  // asks for one more pull here
  EXPECT_EQ(c.source->Pulls.load(), 2);          // not run on this thread
  {
    std::lock_guard g(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(Chain::Until([&] { return c.source->Pulls.load() == 3 && src.inside.load() == 0; }));
  EXPECT_EQ(src.overlaps.load(), 0);
  c.Stop();
  c.Complete(10);
  {
    std::lock_guard g(src.m);
    EXPECT_EQ(c.Device()->Played(), c.sent);
  }
  c.Close();
}

// A new stream sent from inside a pull, on the wave thread, re-opens the
// device from the main thread. The main thread may close the old device
// before the pull returns to the wave thread (forced in the second case):
// the block that caused the pull still counts as returned, exactly once.
TEST(AudioOut, ANewStreamFromThePullReopensOnTheMainThread) {
  for (const bool closeBeforePullReturns : {false, true}) {
    SCOPED_TRACE(closeBeforePullReturns ? "closed before the pull returns" : "pull returns at once");
    Chain c;
    c.out->MasterPumping()->Enabled = true;
    c.out->SetPrefillInterval(0);
    const auto second = FVMakeWaveFormat(22050, 16, 1, 1);
    std::atomic<int> step{0};
    c.source->OnPull = [&] {
      if (step.fetch_add(1) != 1)
        return;
      c.source->Out->Stop();
      c.source->Out->Notify(MakeOp<TCVStartWaveOperation>(&second, false));
      // The main thread, waiting in Complete, runs the deferred start: it
      // closes the old device first, then waits for this thread.
      if (closeBeforePullReturns) {
        EXPECT_TRUE(PollUntil([&] { return !c.out->IsOpen(); }));
      }
    };
    c.Request();
    c.Start();
    c.Send(MakeOp<TCVStartPumpOperation>(c.out));  // pull 1, answered with nothing
    c.Send(441);
    c.Complete(1);  // pull 2 on the wave thread: stop and a new start
    // Sessions: the pump probe, the first stream, the second.
    EXPECT_TRUE(Chain::Until([&] { return c.backend->Outputs().size() == 3; }));
    EXPECT_EQ(c.Device()->Format().rate, 22050u);
    EXPECT_FALSE(c.backend->Outputs()[1]->IsOpen());
    EXPECT_EQ(c.out->BlocksReturned(), 1);
    EXPECT_EQ(c.out->BlocksListed(), 0);
    EXPECT_TRUE(c.Errors().empty());
    c.Close();
  }
}

// A handler on the wave thread switches the output off and on: the device is
// re-opened on that thread, inside the handling of a returned block that the
// close frees with the others the old device held. The returned block is
// counted, and the new stream's blocks (a new one may sit where a freed one
// was) stay listed while the new device holds them.
TEST(AudioOut, ReEnablingFromTheWaveThreadKeepsTheNewStreamsBlocks) {
  constexpr int kOld = 4, kNew = 8;
  Chain c;
  c.out->MasterPumping()->Enabled = true;
  c.out->SetPrefillInterval(0);
  std::atomic<int> step{0};
  c.source->OnPull = [&] {
    if (step.fetch_add(1) != 1)
      return;
    c.out->SetEnabled(false);
    c.out->SetEnabled(true);
    for (int i = 0; i < kNew; ++i)
      c.source->Out->SubmitBuffer(c.NextBuffer(441));
  };
  c.Request();
  c.Start();
  c.Send(MakeOp<TCVStartPumpOperation>(c.out));  // pull 1, answered with nothing
  for (int i = 0; i < kOld; ++i)
    c.Send(441);
  auto first = c.Device();
  ASSERT_EQ(first->CompleteNext(1), 1u);  // pull 2 on the wave thread re-opens
  EXPECT_TRUE(Chain::Until([&] { return c.out->BlocksReturned() == 1; }));
  // Sessions: the pump probe, the first stream, the re-opened one.
  ASSERT_EQ(c.backend->Outputs().size(), 3u);
  EXPECT_FALSE(first->IsOpen());
  auto second = c.Device();
  // The new stream plays the first stream's blocks still queued, then its own,
  // which the wave thread writes after it has counted the returned block.
  EXPECT_TRUE(Chain::Until([&] { return second->Queued() >= static_cast<std::size_t>(kNew); }))
      << second->Queued() << " queued";
  EXPECT_TRUE(Chain::Until([&] { return static_cast<std::size_t>(c.out->BlocksListed()) == second->Queued(); }))
      << "a block freed under the device";
  EXPECT_TRUE(c.Errors().empty());
  c.source->OnPull = nullptr;
  c.Close();
}

struct BytesCase {
  const char* name;
  TFVWaveFormatExtensible format;
  bool deviceDriven;
};

void PrintTo(const BytesCase& c, std::ostream* os) { *os << c.name; }

class AudioOutBytes : public ::testing::TestWithParam<BytesCase> {};

// K buffers of a ramp, on a virtual clock: the device plays exactly the
// bytes sent, K x frames x block align of them, in order.
TEST_P(AudioOutBytes, PlaysExactlyWhatWasSent) {
  const BytesCase& tc = GetParam();
  Chain c(tc.format);
  c.backend->SetCompletion(mm::TestCompletion::VirtualClock);
  const Cardinal frames = 1024, K = 40;
  std::deque<Ref<IFVAudioBuffer>> buffers;
  for (Cardinal i = 0; i < K; ++i)
    buffers.push_back(c.NextBuffer(frames));
  const std::vector<std::uint8_t> expected = c.sent;
  ASSERT_EQ(expected.size(), std::size_t{K} * frames * tc.format.Format.nBlockAlign);
  std::mutex m;
  auto take = [&]() -> Ref<IFVAudioBuffer> {
    std::lock_guard g(m);
    if (buffers.empty())
      return nullptr;
    auto b = buffers.front();
    buffers.pop_front();
    return b;
  };
  std::atomic<bool> stopped{false};
  if (tc.deviceDriven) {
    c.out->MasterPumping()->Enabled = true;
    c.source->OnPull = [&] {
      if (auto b = take())
        c.source->Out->SubmitBuffer(b);
      else if (!stopped.exchange(true))
        c.source->Out->Stop();
    };
    ASSERT_EQ(c.Request().Pump, static_cast<TObject*>(c.out));
    c.Start();
    c.Send(MakeOp<TCVStartPumpOperation>(c.out));
  } else {
    c.Start();
    while (auto b = take())
      c.source->Out->SubmitBuffer(b);
    c.Stop();
  }
  ASSERT_TRUE(c.PlayOut());
  EXPECT_EQ(c.Device()->Played(), expected);
  EXPECT_TRUE(Chain::Until([&] { return c.out->BlocksListed() == 0; }));
  EXPECT_EQ(c.out->QueuedOperations(), 0);
  EXPECT_EQ(c.backend->Outputs().size(), tc.deviceDriven ? 2u : 1u);  // the pump probe opened one
  c.Close();  // before what the pulls use goes away
}

INSTANTIATE_TEST_SUITE_P(
    Streams, AudioOutBytes,
    ::testing::Values(BytesCase{"stereo16SelfPaced", FVMakeWaveFormat(44100, 16, 2, 3), false},
                      BytesCase{"stereo16DeviceDriven", FVMakeWaveFormat(44100, 16, 2, 3), true},
                      BytesCase{"surround24SelfPaced", FVMakeWaveFormat(48000, 24, 6, 0x3F), false},
                      BytesCase{"surround24DeviceDriven", FVMakeWaveFormat(48000, 24, 6, 0x3F), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioOut, DisabledOutputQueuesNothingAndStartsOnEnable) {
  Chain c;
  c.out->SetEnabled(false);
  c.Start();
  EXPECT_FALSE(c.out->IsOpen());
  ASSERT_NE(c.out->GetAudioFormat(), nullptr);  // kept for enabling
  c.Send(441);
  EXPECT_EQ(c.out->QueuedOperations(), 0);
  c.out->SetEnabled(true);
  EXPECT_TRUE(c.out->IsOpen());
  EXPECT_TRUE(c.Device()->IsPaused());
  c.out->SetEnabled(false);
  c.Stop();
  EXPECT_EQ(c.out->GetAudioFormat(), nullptr);
}

TEST(AudioOut, ClockTicksOncePerReturnedBlockAndIgnoresWhatComesBack) {
  Chain c;
  std::atomic<int> ticks{0};
  auto* clockSink = Create<TCVClockSinkPin>(c.host, [&](TCVPin*) { ++ticks; });
  PinPtr<TCVClockSinkPin> owner(clockSink);
  ASSERT_TRUE(clockSink->Connect(c.out->ClockOutputPin()));
  c.out->SetPrefillInterval(0);
  c.Start();
  c.Send(441);
  c.Send(441);
  c.Complete(2);
  EXPECT_TRUE(Chain::Until([&] { return ticks.load() == 2; }));
  EXPECT_EQ(clockSink->Notify(MakeOp<TCVStopOperation>()), 0);  // sent back: no effect
  EXPECT_TRUE(c.out->IsOpen());
  EXPECT_EQ(c.source->Pulls.load(), 0);  // not the pump: no pulls
}

}  // namespace

namespace {

class TOutForm : public TComponent {
  FV_CLASS(TOutForm, TComponent)
  using TComponent::TComponent;
};

}  // namespace

FV_PUBLISHED(TOutForm, )

namespace {

// "PreFillEnabled" of older files is read and dropped; device names, the
// alternatives' included, survive a save and a load.
TEST(AudioOutForm, SettingsRoundTripAndOlderNamesAreDropped) {
  mm::SetWaveBackends({std::make_shared<mm::TestWaveBackend>()});
  rtl::ScopeExit restore([] { mm::UseDefaultWaveBackends(); });
  FVAudioOut::RegisterPkg();
  RegisterClass(TOutForm::StaticClassInfo());
  const String text =
      "object Form1: TOutForm\n"
      "  object FVAudioOut1: TFVAudioOut\n"
      "    PreFillEnabled = True\n"
      "    PumpPriority = 3\n"
      "    PrefillInterval = 150\n"
      "  end\n"
      "end\n";
  String saved;
  {
    std::unique_ptr<TComponent, TObjectFree> form(Create<TOutForm>(nullptr));
    ReadComponentFromText(text, form.get());
    auto* out = dynamic_cast<TFVAudioOut*>(form->FindComponent("FVAudioOut1"));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->PrefillInterval(), 150u);
    EXPECT_EQ(out->MasterPumping()->Priority, 3);
    out->Device()->SetDeviceName("Speakers");
    out->Device()->AlternativeDevices()->Add()->SetDeviceName("USB Headset");
    out->Device()->AlternativeDevices()->Add()->SetDeviceName("Default");
    saved = WriteComponentToText(form.get());
  }
  EXPECT_EQ(saved.find("PreFillEnabled"), String::npos) << saved;
  EXPECT_EQ(saved.find("PumpPriority"), String::npos) << saved;
  std::unique_ptr<TComponent, TObjectFree> form(Create<TOutForm>(nullptr));
  ReadComponentFromText(saved, form.get());
  auto* out = dynamic_cast<TFVAudioOut*>(form->FindComponent("FVAudioOut1"));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->Device()->DeviceName(), "Speakers");
  ASSERT_EQ(out->Device()->AlternativeDevices()->Count(), 2);
  EXPECT_EQ(out->Device()->AlternativeDevices()->GetItem(0)->DeviceName(), "USB Headset");
  EXPECT_EQ(out->Device()->AlternativeDevices()->GetItem(1)->DeviceName(), "Default");
  EXPECT_EQ(WriteComponentToText(form.get()), saved);
}

}  // namespace
