// The demonstration program's form in-process, its output on a wave device
// the test chooses: the scriptable test device in virtual time (10 minutes of
// audio in a few seconds, the player's clock on a master clock moved by hand)
// and the real-time null device (20 s). The player pumps itself and the output
// never pulls. Neither device may run dry once the prefill is written; the
// device queue stays bounded and the buffer pool does not grow. Closing the
// window ends the device and every thread of the form's components before the
// first unit ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/FVSimpleAudioBuffer.h"
#include "audio/FVStreamTypes.h"
#include "demo/Program.h"
#include "platform/mm/NullWaveDevice.h"
#include "platform/mm/TestWaveDevice.h"
#include "pins/tests/PinTestKit.h"
#include "platform/vcl/VclTesting.h"
#include "rtl/Messages.h"
#include "rtl/tests/LiveThreads.h"
#include "rtl/UnitInit.h"
#include "signal/buffers/TRInternalStore.h"
#include "signal/threads/TRClockGen.h"

// Qt's font library keeps blocks for the life of the process.
FV_VCL_LEAK_SUPPRESSIONS()

namespace {

namespace fs = std::filesystem;

// The folder tree the stored path "..\..\..\..\AVIFiles\Demo.wav" resolves
// in, with a tune made by sox, and the form read in it (the working folder is
// the tree's a/b/c/d while the form lives). The wave backends are the test's.
class DemoForm : public ::testing::Test {
protected:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    RegisterDemoClasses();
    root = fs::temp_directory_path() / ("demo-form-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "AVIFiles");
    fs::create_directories(root / "a" / "b" / "c" / "d");
    const std::string tune = (root / "AVIFiles" / "Demo.wav").string();
    // 8 kHz mono keeps ten minutes of played bytes small.
    ASSERT_EQ(std::system(("sox -n -r 8000 -c 1 -b 16 '" + tune + "' synth 1.3 sine 440 2>/dev/null").c_str()), 0);
    ASSERT_EQ(std::system(("sox -D '" + tune + "' -t raw '" + (root / "ref.raw").string() + "' 2>/dev/null").c_str()),
              0);
    saved = fs::current_path();
    fs::current_path(root / "a" / "b" / "c" / "d");
  }
  void TearDown() override {
    if (form) {
      DoneApplication();  // the device closes and the threads end here
      form = nullptr;
    }
    TRSetManualMasterClock(false);
    mm::UseDefaultWaveBackends();
    std::error_code ec;
    fs::current_path(saved, ec);
    fs::remove_all(root, ec);
  }
  void MakeForm() {
    Application()->Initialize();
    Application()->CreateForm(form);
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(ProcessMessagesUntil([&] { return form->FVAudioOut1->IsOpen(); }, 10000));
  }
  // Waits until `pred` holds (at most `timeoutMs`), serving the main
  // thread's messages; looks again every 0.1 ms, as the threads that make it
  // hold (the clock thread, the wave thread) post nothing to wait for.
  static bool Settle(const std::function<bool()>& pred, Cardinal timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      ProcessMessages();
      if (pred())
        return true;
      if (std::chrono::steady_clock::now() >= deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  // Free blocks of the buffer pool, over every size; `sizes` gets the sizes
  // of its lists.
  static std::size_t PoolFree(std::set<Cardinal>* sizes = nullptr) {
    std::size_t n = 0;
    if (TTRSmartBufferManager* m = TRBufferManager())
      for (const auto& l : m->Lists()) {
        n += l.FreeCount;
        if (sizes)
          sizes->insert(l.Size);
      }
    return n;
  }
  fs::path root, saved;
  TForm1* form = nullptr;
};

// Counts the samples of the blocks the player sends (any thread).
class TDemoSampleCounter : public pintest::TBox {
public:
  explicit TDemoSampleCounter(TComponent* owner) : TBox(owner) {
    Pin = Add(Create<TFVCVAudioSinkPin>(this, Lock, [this](TCVBasicPin*, PDataTypeID, const OpRef& op, TCVNotifyState) {
      if (auto* b = OpAs<TCVSuppliedBufferOperation>(op)) {
        Samples += TFVAudioBuffer::CreateUniversal(b->Buffer.get())->GetSize();
        ++Blocks;
      }
      return TCVNotifyResult(0);
    }));
  }
  TFVCVAudioSinkPin* Pin = nullptr;
  std::atomic<Int64> Samples{0}, Blocks{0};
};

// The output does not claim the pump, so the player pumps itself: its clock
// thread reads the file and sends what each elapsed interval holds (one
// block, and at the loop's seam the short block that ends the tune and the
// next one), and the wave thread only frees what the device returns. The
// player's clock keeps the time of a master clock moved by hand, the device
// plays in virtual time, both in step.
TEST_F(DemoForm, TenMinutesInVirtualTimeNeverRunDry) {
  auto backend = std::make_shared<mm::TestWaveBackend>();
  backend->SetCompletion(mm::TestCompletion::VirtualClock);
  mm::SetWaveBackends({backend});
  TRSetManualMasterClock(true);
  MakeForm();
  TFVAudioOut* out = form->FVAudioOut1;
  EXPECT_FALSE(out->MasterPumpingEnabled());
  ASSERT_TRUE(form->FVWavePlayer1->IsPump());
  // One block of 1024 samples at 8 kHz: 128 ms.
  const Int64 interval = form->FVWavePlayer1->ClockInterval();
  ASSERT_EQ(interval, 1024LL * 10000000 / 8000);
  auto dev = backend->LastOutput();
  ASSERT_TRUE(dev);
  // What the player sends, seen beside the output.
  auto* counter = Create<TDemoSampleCounter>(form);
  ASSERT_TRUE(counter->Pin->Connect(form->FVWavePlayer1->OutputPin()));
  // Blocks the output got: written to the device (held or returned) or queued.
  const auto received = [&] {
    return static_cast<Int64>(out->BlocksListed()) + out->BlocksReturned() + out->QueuedOperations();
  };
  // Intervals of the player's clock after `ms` milliseconds of its time (one
  // falls due just past its end), and their samples.
  const auto due = [&](Int64 ms) { return ms > 0 ? (ms * 1000000 - 1) / (interval * 100) : 0; };
  const auto dueSamples = [&](Int64 ms) { return due(ms) * interval * 8000 / 10000000; };
  Int64 ms = 0;
  const auto tick = [&](Int64 n) {
    for (Int64 i = 0; i < n; ++i)
      TRMasterClockTick();
    ms += n;
    // The output's counts may pass a block twice for a moment (returned and
    // not yet unlisted): they settle on what the player sent.
    return Settle([&] { return counter->Samples.load() >= dueSamples(ms) && received() == counter->Blocks.load(); });
  };

  // Nothing plays before the clock runs; the device starts once more than
  // the prefill (300 ms: three blocks) is written.
  const Int64 prefillBlocks = 300 * 10000 / interval + 1;
  while (due(ms) < prefillBlocks)
    ASSERT_TRUE(tick(1)) << "at " << ms << " ms";
  ASSERT_TRUE(ProcessMessagesUntil([&] { return !dev->IsPaused(); }, 10000));  // prefilled and started
  const std::size_t prefill = dev->Queued();
  ASSERT_EQ(prefill, static_cast<std::size_t>(prefillBlocks));
  const Int64 prefillSamples = counter->Samples.load();

  const Int64 stepMs = 50;
  const Int64 totalMs = 600 * 1000;
  Int64 maxHeld = prefillSamples;
  std::size_t poolFirstMinute = 0, poolLater = 0;
  std::set<Cardinal> sizesFirstMinute, sizesLater;
  for (Int64 t = 0; t < totalMs; t += stepMs) {
    // The device plays 50 ms; the wave thread frees what it returned.
    const Int64 returned = out->BlocksReturned();
    const std::size_t queued = dev->Queued();
    dev->Advance(stepMs * 1000);
    const std::size_t done = queued - std::min(queued, dev->Queued());
    // A return is counted before the wave thread writes the blocks queued
    // behind it: those must be on the device before it plays on, or a busy
    // machine makes it run dry in virtual time. While a block is between the
    // queue and the device, the output counts it nowhere.
    ASSERT_TRUE(Settle([&] {
      return out->BlocksReturned() >= returned + static_cast<Int64>(done) &&
             (done == 0 || (out->QueuedOperations() == 0 && received() == counter->Blocks.load()));
    })) << "at " << t << " ms";
    // The clock runs the same 50 ms and its thread sends what fell due:
    // never less than the clock's time, never a block more.
    // The output never pulls: it got exactly the blocks the clock sent.
    ASSERT_TRUE(tick(stepMs)) << "at " << t << " ms: " << received() << " blocks received, "
                              << counter->Blocks.load() << " sent";
    const Int64 sent = counter->Samples.load();
    ASSERT_LT(sent, dueSamples(ms) + 1024) << "at " << t << " ms";
    // What the output and the device hold: the samples sent less the time
    // the device played.
    maxHeld = std::max(maxHeld, sent - (t + stepMs) * 8);
    if (t < 60 * 1000)
      poolFirstMinute = std::max(poolFirstMinute, PoolFree(&sizesFirstMinute));
    else
      poolLater = std::max(poolLater, PoolFree(&sizesLater));
  }
  EXPECT_EQ(dev->UnderrunMicroseconds(), 0u);
  EXPECT_EQ(out->Underruns(), 0);
  // About the prefill stays held, never a block more.
  EXPECT_LE(maxHeld, prefillSamples + 1024);
  // The pool does not grow: no block size appears after the first minute,
  // and the free blocks stay within what the first minute saw and what the
  // two threads may hold off the shared lists. Blocks are made on the clock
  // thread and freed on the wave thread; each keeps up to kCacheDepth blocks
  // of a size in its cache and kShelfDepth dropped buffers (each with its
  // block) on its shelf, and hands all of them to the shared lists at its
  // first pool call after a trimming tick of real time: the shared lists
  // move by that much between two looks with no block added.
  EXPECT_TRUE(std::includes(sizesFirstMinute.begin(), sizesFirstMinute.end(), sizesLater.begin(), sizesLater.end()))
      << ::testing::PrintToString(sizesLater);
  constexpr std::size_t kHeldPerSize = 2 * (TRStoreDetail::kCacheDepth + TRStoreDetail::kShelfDepth);
  EXPECT_LE(poolLater, poolFirstMinute + kHeldPerSize * sizesFirstMinute.size());

  // What was played is the tune, looped from its first sample.
  const std::vector<std::uint8_t> played = dev->Played();
  std::vector<std::uint8_t> ref;
  {
    FILE* f = std::fopen((root / "ref.raw").c_str(), "rb");
    ASSERT_TRUE(f);
    for (int c; (c = std::fgetc(f)) != EOF;)
      ref.push_back(static_cast<std::uint8_t>(c));
    std::fclose(f);
  }
  ASSERT_FALSE(ref.empty());
  ASSERT_GE(played.size(), 599u * 16000);
  for (std::size_t i = 0; i < played.size(); ++i)
    if (played[i] != ref[i % ref.size()]) {
      ADD_FAILURE() << "byte " << i << " differs (loop " << i / ref.size() << ")";
      break;
    }
}

TEST_F(DemoForm, TwentySecondsOnTheNullDeviceNeverRunDry) {
  mm::SetWaveBackends({mm::CreateNullWaveBackend()});
  MakeForm();
  EXPECT_TRUE(form->FVWavePlayer1->IsPump());
  const Int64 startBlocks = form->FVAudioOut1->BlocksReturned();
  // Real time: the player's clock paces the reading, the device's the play.
  ProcessMessagesUntil([] { return false; }, 20000);
  EXPECT_EQ(form->FVAudioOut1->Underruns(), 0);
  EXPECT_GT(form->FVAudioOut1->BlocksReturned() - startBlocks, 0);  // it played
}

// The threads in `now` that are not in `before`, but Qt's own (named "Q...").
std::vector<std::string> NewThreads(const std::map<std::string, std::string>& before,
                                    const std::map<std::string, std::string>& now) {
  std::vector<std::string> added;
  for (const auto& [id, name] : now)
    if (!before.count(id) && name.rfind('Q', 0) != 0)
      added.push_back(id + " " + name);
  return added;
}

// What the first unit finalization saw.
struct TCloseCheck {
  bool ran = false;
  bool deviceOpen = true;
  std::map<std::string, std::string> threads;
};
TCloseCheck gCloseCheck;
std::shared_ptr<mm::TestWaveBackend> gCloseBackend;

void CloseCheckFinalize() {
  gCloseCheck.ran = true;
  auto dev = gCloseBackend ? gCloseBackend->LastOutput() : nullptr;
  gCloseCheck.deviceOpen = !dev || dev->IsOpen();
  gCloseCheck.threads = testkit::LiveThreads();
}

// Started once the form is made, so it is the last unit started and the
// first to end.
constinit const rtl::Unit DemoCloseCheckUnit{"DemoCloseCheck", nullptr, &CloseCheckFinalize, {}};

// The window closed as a user closes it, and the program's own end: the
// device is closed and the wave thread (every thread the form started) has
// ended before the first unit finalization runs.
TEST_F(DemoForm, ClosingEndsDeviceAndThreadsBeforeTheUnitsEnd) {
  gCloseBackend = std::make_shared<mm::TestWaveBackend>();
  gCloseBackend->SetCompletion(mm::TestCompletion::VirtualClock);
  mm::SetWaveBackends({gCloseBackend});
  gCloseCheck = {};
  // A sanitizer's run time starts its own thread with the process's first
  // new thread; one made and joined here puts it among the threads before.
  std::thread([] {}).join();
  const auto before = testkit::LiveThreads();
  std::vector<std::string> whilePlaying;
  const String failure = RunMainForm([&](TForm1* made) {
    // Closed however the playing below ends.
    struct TCloseAtEnd {
      HWND window;
      ~TCloseAtEnd() { PostMessage(window, WM_CLOSE, 0, 0); }
    } closeAtEnd{made->Handle()};
    ASSERT_TRUE(ProcessMessagesUntil([&] { return made->FVAudioOut1->IsOpen(); }, 10000));
    auto dev = gCloseBackend->LastOutput();
    ASSERT_TRUE(dev);
    // The player's clock runs in real time: the device starts once it holds
    // the prefill.
    ASSERT_TRUE(ProcessMessagesUntil([&] { return !dev->IsPaused(); }, 10000));
    // Play half a second, the output refilling the device as it goes.
    for (int step = 0; step < 50; ++step) {
      dev->Advance(10000);
      ASSERT_TRUE(ProcessMessagesUntil([&] { return dev->Queued() > 0; }, 10000));
    }
    EXPECT_GT(dev->Played().size(), 0u);
    whilePlaying = NewThreads(before, testkit::LiveThreads());
    rtl::InitializeUnit(DemoCloseCheckUnit);
  });
  EXPECT_TRUE(failure.empty()) << failure;
  // The output's wave thread (and its notifier's) and the player's clock
  // thread ran while it played.
  EXPECT_GE(whilePlaying.size(), 3u) << ::testing::PrintToString(whilePlaying);
  EXPECT_FALSE(gCloseCheck.ran);  // the loop ended; nothing ended yet
  EndProgram();
  EXPECT_TRUE(gCloseCheck.ran);
  EXPECT_FALSE(gCloseCheck.deviceOpen);
  for (const std::string& t : NewThreads(before, gCloseCheck.threads))
    ADD_FAILURE() << "thread " << t << " still ran when the units began to end";
  EXPECT_FALSE(gCloseBackend->LastOutput()->IsOpen());
  gCloseBackend.reset();
}

}  // namespace
