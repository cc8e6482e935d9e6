// The demonstration program's form in-process, its output on a wave device
// the test chooses: the scriptable test device in virtual time (10 minutes of
// audio in a few seconds) and the real-time null device (20 s). Neither may
// run dry once the prefill is written; the device queue stays bounded and the
// buffer pool does not grow. Closing the window ends the device and every
// thread of the form's components before the first unit ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "audio/FVSimpleAudioBuffer.h"
#include "audio/FVStreamTypes.h"
#include "demo/Program.h"
#include "platform/mm/NullWaveDevice.h"
#include "platform/mm/TestWaveDevice.h"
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
      DoneApplication();  // the device closes and the wave thread ends here
      form = nullptr;
    }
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
  // Free blocks of the buffer pool, over every size.
  static std::size_t PoolFree() {
    std::size_t n = 0;
    if (TTRSmartBufferManager* m = TRBufferManager())
      for (const auto& l : m->Lists())
        n += l.FreeCount;
    return n;
  }
  fs::path root, saved;
  TForm1* form = nullptr;
};

TEST_F(DemoForm, TenMinutesInVirtualTimeNeverRunDry) {
  auto backend = std::make_shared<mm::TestWaveBackend>();
  backend->SetCompletion(mm::TestCompletion::VirtualClock);
  mm::SetWaveBackends({backend});
  MakeForm();
  // The output claimed the pump: the device's clock paces the reading.
  EXPECT_FALSE(form->FVWavePlayer1->IsPump());
  auto dev = backend->LastOutput();
  ASSERT_TRUE(dev);
  ASSERT_TRUE(ProcessMessagesUntil([&] { return !dev->IsPaused(); }, 10000));  // prefilled and started
  const std::size_t prefill = dev->Queued();
  ASSERT_GT(prefill, 0u);

  const std::uint64_t step = 50000;  // 50 ms of virtual time per step
  const std::uint64_t total = 600ull * 1000000;
  std::size_t maxQueued = prefill, poolFirstMinute = 0, poolLater = 0;
  for (std::uint64_t t = 0; t < total; t += step) {
    dev->Advance(step);
    // The wave thread answers each returned block with the next one.
    ASSERT_TRUE(ProcessMessagesUntil([&] { return dev->Queued() >= prefill; }, 10000)) << "at " << t / 1000 << " ms";
    maxQueued = std::max(maxQueued, dev->Queued());
    if (t < 60ull * 1000000)
      poolFirstMinute = std::max(poolFirstMinute, PoolFree());
    else
      poolLater = std::max(poolLater, PoolFree());
  }
  EXPECT_EQ(dev->UnderrunMicroseconds(), 0u);
  EXPECT_EQ(form->FVAudioOut1->Underruns(), 0);
  EXPECT_LE(maxQueued, prefill + 1);
  EXPECT_LE(poolLater, poolFirstMinute + 2);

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
  const Int64 startBlocks = form->FVAudioOut1->BlocksReturned();
  // Real time: the device's own clock paces the run.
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
  // The output's wave thread (and its notifier's) ran while it played.
  EXPECT_GE(whilePlaying.size(), 2u) << ::testing::PrintToString(whilePlaying);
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
