// The wave file logger with threads: buffers that arrive on another thread
// while the file must first be opened on the main thread, and the worker
// thread that writes while the delivering thread goes on (a stop or a new
// file name waits until it has written everything).
#include <gtest/gtest.h>

#include <thread>

#include "audio-io/tests/LoggerTestKit.h"
#include "rtl/Messages.h"

namespace {

using loggertest::Bytes;
using loggertest::Join;
using loggertest::Pcm16;
using loggertest::Ramp16;
using loggertest::Slice;
using loggertest::TSource;
using playertest::SoxRaw;
using playertest::TTempDir;

class WaveLoggerThreads : public streamtest::TStreamTest {
protected:
  void SetUp() override {
    streamtest::TStreamTest::SetUp();
    logger = Create<TFVWaveLogger>(form);
    logger->OnError = TTRErrorEvent([this](TObject*, const String& text, Integer, bool&) {
      errors.push_back(text);
    });
    source = Create<TSource>(form);
    ASSERT_TRUE(logger->InputPin()->Connect(source->Pin));
  }
  // Runs ABody on a thread of its own while the main thread handles its
  // messages; returns when the thread is done and the logger has caught up.
  void OnOtherThread(const std::function<void()>& ABody) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      ABody();
      done = true;
    });
    const bool finished = ProcessMessagesUntil([&] { return done.load() && !logger->InSyncMode(); }, 10000);
    t.join();
    EXPECT_TRUE(finished);
  }
  TTempDir dir;
  TFVWaveLogger* logger = nullptr;
  TSource* source = nullptr;
  // Written on the writing thread; read once the stream has stopped.
  std::vector<String> errors;
};

// The buffer that finds no open file on a delivering thread waits behind
// the opening on the main thread; nothing is lost, in either way of getting
// there (enabled mid-stream, a file name given mid-stream), with or without
// the worker.
TEST_F(WaveLoggerThreads, FirstBufferOnAnotherThreadIsWritten) {
  const auto f = Pcm16(44100, 2);
  const Bytes ramp = Ramp16(8000, 2);
  for (const bool threaded : {false, true})
    for (const bool byEnable : {true, false}) {
      SCOPED_TRACE(std::string(threaded ? "worker, " : "inline, ") + (byEnable ? "enabled" : "named"));
      const std::string out = dir / "out.wav";
      logger->SetThreaded(threaded);
      if (byEnable) {
        logger->SetFileName(out);
        logger->SetEnabled(false);
        source->Start(f);
        logger->SetEnabled(true);
      } else {
        logger->SetFileName("");
        source->Start(f);
        logger->SetFileName(out);
      }
      OnOtherThread([&] {
        source->SendAll(f, ramp, 512);
        source->Stop();
      });
      EXPECT_FALSE(logger->Started());
      EXPECT_TRUE(SoxRaw(out) == ramp);
    }
  EXPECT_TRUE(errors.empty());
}

// With the worker, a stop returns only once every buffer is in the file,
// and a file-name change closes the first file only once its buffers are in.
TEST_F(WaveLoggerThreads, StopAndRenameWaitUntilTheWorkerHasWrittenEverything) {
  logger->SetThreaded(true);
  const auto f = Pcm16(48000, 2);
  const Bytes ramp = Ramp16(48000, 2);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    logger->SetFileName(dir / "one.wav");
    source->Start(f);
    source->SendAll(f, Slice(ramp, 0, 30000 * 4), 100);
    logger->SetFileName(dir / "two.wav");
    source->SendAll(f, Slice(ramp, 30000 * 4, 18000 * 4), 100);
    source->Stop();
    EXPECT_TRUE(SoxRaw(dir / "one.wav") == Slice(ramp, 0, 30000 * 4));
    EXPECT_TRUE(SoxRaw(dir / "two.wav") == Slice(ramp, 30000 * 4, 18000 * 4));
    EXPECT_EQ(logger->SamplesCount(), 18000);
  }
  EXPECT_TRUE(errors.empty());
}

// A disk that fills up under the worker (LimitFileSize): the gathered write
// that does not fit fails on the worker and is reported once; the stop
// waits for it, and the file keeps every buffer that fitted.
TEST_F(WaveLoggerThreads, DiskFullUnderTheWorkerIsReportedOnce) {
  const auto f = Pcm16(44100, 2);
  const Bytes ramp = Ramp16(3 * 44100, 2);
  const std::string out = dir / "full.wav";
  logger->SetThreaded(true);
  logger->SetFileName(out);
  {
    loggertest::LimitFileSize limit(300000);
    source->Start(f);
    source->SendAll(f, ramp, 1000);
    source->Stop();
  }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Can't write file : " + out + " .");
  const std::size_t fitted = (300000 - 44) / 4000 * 1000;
  EXPECT_TRUE(SoxRaw(out) == Slice(ramp, 0, fitted * 4));
  EXPECT_EQ(logger->SamplesCount(), static_cast<Int64>(fitted));
}

// Close on the main thread while a delivering thread keeps handing buffers
// to the worker: each close ends the file only once the worker is done with
// it, and the next buffer opens it again and goes on at its end.
TEST_F(WaveLoggerThreads, CloseWhileBuffersFlowIntoTheWorker) {
  const auto f = Pcm16(8000, 1);
  const Bytes ramp = Ramp16(200000, 1);
  const std::string out = dir / "closed.wav";
  logger->SetThreaded(true);
  logger->SetFileMode(fmAppend);
  logger->SetFileName(out);
  source->Start(f);
  std::atomic<bool> done{false};
  std::thread t([&] {
    source->SendAll(f, ramp, 16);
    done = true;
  });
  int closes = 0;
  while (!done.load()) {
    ProcessMessages();
    logger->Close();
    ++closes;
  }
  t.join();
  EXPECT_TRUE(ProcessMessagesUntil([&] { return !logger->InSyncMode(); }, 10000));
  source->Stop();
  EXPECT_GT(closes, 1);
  EXPECT_TRUE(SoxRaw(out) == ramp);
  EXPECT_EQ(logger->SamplesCount(), 200000);
  EXPECT_TRUE(errors.empty());
}

// The worker switched on and off on the main thread while a delivering
// thread keeps sending: every buffer is in the file, in order.
TEST_F(WaveLoggerThreads, SwitchingTheWorkerWhileBuffersFlowLosesNone) {
  const auto f = Pcm16(8000, 1);
  const Bytes ramp = Ramp16(100000, 1);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string out = dir / ("switched" + std::to_string(round) + ".wav");
    logger->SetFileName(out);
    source->Start(f);
    std::atomic<bool> done{false};
    std::thread t([&] {
      source->SendAll(f, ramp, 8);
      done = true;
    });
    int switches = 0;
    for (bool on = true; !done.load(); on = !on, ++switches)
      logger->SetThreaded(on);
    t.join();
    logger->SetThreaded(false);
    source->Stop();
    EXPECT_GT(switches, 1);
    EXPECT_EQ(logger->SamplesCount(), 100000);
    EXPECT_TRUE(SoxRaw(out) == ramp);
  }
  EXPECT_TRUE(errors.empty());
}

// Buffers from a delivering thread into the worker, with the logger freed
// right after the stop: the file is whole and nothing is left running.
TEST_F(WaveLoggerThreads, DeliveringThreadAndWorkerThenFree) {
  const auto f = Pcm16(8000, 1);
  const Bytes ramp = Ramp16(20000, 1);
  const std::string out = dir / "out.wav";
  logger->SetThreaded(true);
  logger->SetFileName(out);
  OnOtherThread([&] {
    source->Start(f);
    source->SendAll(f, ramp, 64);
    source->Stop();
  });
  logger->Free();
  logger = nullptr;
  EXPECT_TRUE(SoxRaw(out) == ramp);
  EXPECT_TRUE(errors.empty());
}

}  // namespace
