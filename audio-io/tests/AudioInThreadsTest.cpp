// The wave-in input: a sox file fed as the test device's capture source and
// as the infile of an ALSA file PCM arrives downstream byte for byte and in
// the wave file logger's file as sox reads it; partial
// buffers are cut to what was recorded; failures are reported and leave the
// input stopped; a downstream pump winner does not stop the capture; and
// start/stop cycles against a device thread that keeps delivering stay clean.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "audio-io/FVAudioIn.h"
#include "audio-io/tests/LoggerTestKit.h"
#include "audio-io/tests/PlayerTestKit.h"
#include "audio/tests/AudioOutTestKit.h"
#include "platform/mm/AlsaWaveDevice.h"
#include "platform/mm/TestWaveDevice.h"
#include "rtl/Messages.h"

namespace {

using playertest::Bytes;
using playertest::TCollector;

class AudioIn : public streamtest::TStreamTest {
protected:
  void SetUp() override {
    streamtest::TStreamTest::SetUp();
    backend = std::make_shared<mm::TestWaveBackend>();
    backend->SetInputDevices({"Mic A", "Mic B"});
    mm::SetWaveBackends({backend});
    input = Create<TFVAudioIn>(form);
    input->SetOnError(TTRErrorEvent([this](TObject*, const String& text, Integer code, bool& handled) {
      std::lock_guard g(m);
      errors.push_back(text + " " + std::to_string(code));
      handled = true;
    }));
    input->AudioFormat()->SetSampleRate(8000);
    input->AudioFormat()->SetCountChannels(2);
    input->AudioFormat()->SetBits(16);
    input->AudioFormat()->SetBufferSize(256);
    sink = Create<TCollector>(form);
    ASSERT_TRUE(sink->Pin->Connect(input->OutputPin()));
  }
  void TearDown() override {
    input->Free();
    streamtest::TStreamTest::TearDown();
    mm::UseDefaultWaveBackends();
  }
  // A sox file's samples as the test device's capture source.
  Bytes FeedSox(const std::string& opts, double seconds) {
    const std::string file = dir / "in.wav";
    EXPECT_TRUE(playertest::Run("sox -n " + opts + " '" + file + "' synth " + std::to_string(seconds) +
                                " pinknoise sine 200-3000 vol 0.5"));
    auto raw = std::make_shared<Bytes>(playertest::SoxRaw(file));
    backend->SetCaptureSource([raw](std::uint64_t offset, std::uint8_t* dst, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i)
        dst[i] = offset + i < raw->size() ? (*raw)[offset + i] : 0;
    });
    return *raw;
  }
  // A wave file logger on the input's output pin, writing AFile inline on
  // the delivering thread or through its worker.
  TFVWaveLogger* AddLogger(const std::string& AFile, bool AThreaded) {
    auto* logger = Create<TFVWaveLogger>(form);
    logger->OnError = TTRErrorEvent([this](TObject*, const String& text, Integer code, bool& handled) {
      std::lock_guard g(m);
      errors.push_back("logger: " + text + " " + std::to_string(code));
      handled = true;
    });
    logger->SetThreaded(AThreaded);
    logger->SetFileName(AFile);
    EXPECT_TRUE(logger->InputPin()->Connect(input->OutputPin()));
    return logger;
  }
  // Waits until the sink holds n bytes.
  bool Received(std::size_t n) {
    return ProcessMessagesUntil([&] { return sink->Joined().size() >= n; }, 10000);
  }
  std::vector<std::string> Errors() {
    std::lock_guard g(m);
    return errors;
  }
  playertest::TTempDir dir;
  std::shared_ptr<mm::TestWaveBackend> backend;
  TFVAudioIn* input = nullptr;
  TCollector* sink = nullptr;
  std::mutex m;
  std::vector<std::string> errors;
};

TEST_F(AudioIn, CapturesTheDeviceSourceByteForByte) {
  const Bytes ref = FeedSox("-r 8000 -c 2 -b 16", 0.5);
  ASSERT_EQ(ref.size(), 16000u);
  input->Start();
  ASSERT_TRUE(input->Enabled());
  EXPECT_TRUE(input->EnablePin()->Value());
  EXPECT_TRUE(input->IsPump());  // nothing downstream claims the pump
  EXPECT_EQ(input->QueuedBuffers(), TFVAudioIn::BuffersQueued);
  auto dev = backend->LastInput();
  ASSERT_TRUE(dev && dev->IsStarted());
  EXPECT_EQ(dev->device, mm::WaveBackend::kDefaultDevice);
  // The start went downstream in the capture format.
  ASSERT_EQ(sink->Log.Count<TCVStartWaveOperation>(), 1);
  for (const OpRef& op : sink->Log.Ops())
    if (auto* start = OpAs<TCVStartWaveOperation>(op))
      streamtest::ExpectPcmFormat(start->WaveFormat, {2, 16, 16, 8000, 4, 32000, 3});
  // In pieces that do not match the buffers: each filled buffer goes down
  // whole and a new one takes its place.
  for (std::size_t at = 0; at < ref.size(); at += 1000)
    dev->Produce(std::min<std::size_t>(1000, ref.size() - at));
  ASSERT_TRUE(Received(ref.size() / 1024 * 1024));
  EXPECT_TRUE(ProcessMessagesUntil([&] { return input->QueuedBuffers() == TFVAudioIn::BuffersQueued; }, 10000));
  for (Cardinal s : sink->Sizes())
    EXPECT_EQ(s, 256u);
  // The rest arrives with the stop, cut to what was recorded.
  input->Stop();
  EXPECT_FALSE(input->Enabled());
  EXPECT_FALSE(input->EnablePin()->Value());
  EXPECT_FALSE(input->IsOpen());
  EXPECT_FALSE(dev->IsOpen());
  EXPECT_EQ(input->QueuedBuffers(), 0);
  EXPECT_TRUE(sink->Joined() == ref);
  EXPECT_EQ(sink->Sizes().back(), (ref.size() % 1024) / 4);
  EXPECT_EQ(sink->Log.Count<TCVEndStopOperation>(), 1);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(AudioIn, ChoosesTheDeviceByName) {
  struct Row {
    const char* name;
    std::vector<const char*> alternatives;
    std::size_t expected;  // device index, or the default device
  };
  const std::size_t def = mm::WaveBackend::kDefaultDevice;
  const Row rows[] = {
      {"default", {}, def},          {"DeFaUlT", {"Mic B"}, def},  {"Mic B", {}, 1},
      {"mic b", {}, def},            {"Nope", {"Gone", "Mic A"}, 0}, {"Nope", {"default", "Mic B"}, def},
      {"Nope", {"Gone"}, def},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    input->Device()->SetDeviceName(r.name);
    input->Device()->AlternativeDevices()->Clear();
    for (const char* alt : r.alternatives)
      input->Device()->AlternativeDevices()->Add()->SetDeviceName(alt);
    input->Start();
    ASSERT_TRUE(input->IsOpen());
    EXPECT_EQ(backend->LastInput()->device, r.expected);
    input->Stop();
  }
}

TEST_F(AudioIn, FailuresAreReportedAndLeaveTheInputStopped) {
  // The open fails: nothing is started or queued; the input stays disabled.
  backend->FailOpen(mm::WaveBackend::kDefaultDevice, MMSYSERR_ALLOCATED, 1);
  input->Start();
  ASSERT_EQ(Errors(), std::vector<std::string>{"Can't open audio device. 4"});
  EXPECT_FALSE(input->Enabled());
  EXPECT_FALSE(input->IsOpen());
  EXPECT_EQ(input->QueuedBuffers(), 0);
  // The start fails: the device is closed again.
  backend->FailNext(mm::WaveCall::Start, MMSYSERR_NODRIVER);
  input->Start();
  ASSERT_EQ(Errors().size(), 2u);
  EXPECT_EQ(Errors()[1], "Can't start audio device. 6");
  EXPECT_FALSE(input->IsOpen());
  EXPECT_FALSE(backend->LastInput()->IsOpen());
  // A failing reset is reported, and the device is closed all the same.
  input->Start();
  ASSERT_TRUE(input->IsOpen());
  backend->FailNext(mm::WaveCall::Reset, MMSYSERR_ERROR);
  input->Stop();
  ASSERT_EQ(Errors().size(), 3u);
  EXPECT_EQ(Errors()[2], "Can't restart audio device. 1");
  EXPECT_FALSE(backend->LastInput()->IsOpen());
  input->Start();  // the device is free again
  EXPECT_TRUE(input->IsOpen());
  input->Stop();
  // Without a handler the error raises.
  input->SetOnError({});
  backend->FailOpen(mm::WaveBackend::kDefaultDevice, MMSYSERR_ALLOCATED, 1);
  EXPECT_THROW(input->Start(), ETRException);
  EXPECT_FALSE(input->Enabled());
}

TEST_F(AudioIn, CapturesWhenADownstreamOutputWinsThePump) {
  const Bytes ref = FeedSox("-r 8000 -c 2 -b 16", 0.2);
  // A wave-out with a higher priority claims the pump: the input still
  // queues its buffers and delivers at the device's pace.
  auto* out = Create<TFVAudioOut>(form);
  out->MasterPumping()->Enabled = true;
  out->MasterPumping()->Priority = 5;
  ASSERT_TRUE(out->InputPin()->Connect(input->OutputPin()));
  input->Start();
  EXPECT_FALSE(input->IsPump());
  EXPECT_EQ(input->QueuedBuffers(), TFVAudioIn::BuffersQueued);
  backend->LastInput()->Produce(ref.size());
  EXPECT_TRUE(Received(ref.size() / 1024 * 1024));
  input->Stop();
  EXPECT_TRUE(sink->Joined() == ref);
  out->Free();
}

TEST_F(AudioIn, StartWaveFromDownstreamReopensInItsFormat) {
  input->Start();
  auto* back = sink->Add(Create<TFVCVAudioSinkPin>(sink, sink->Lock, sink->Log.Event()));
  (void)back;
  const TFVWaveFormatExtensible f = FVMakeWaveFormat(22050, 16, 1, 1);
  sink->Pin->PlainNotify(MakeOp<TCVStartWaveOperation>(&f, false));
  auto dev = backend->LastInput();
  ASSERT_TRUE(input->IsOpen());
  EXPECT_EQ(dev->Format().rate, 22050u);
  EXPECT_FALSE(dev->IsStarted());
  EXPECT_EQ(input->QueuedBuffers(), 0);
  input->Stop();
}

TEST_F(AudioIn, AlternativesGetDistinctDevicesAndTheDialogChooses) {
  TFVAudioCaptureDeviceItems* alts = input->Device()->AlternativeDevices();
  EXPECT_EQ(alts->Add()->DeviceName(), "Mic A");
  EXPECT_EQ(alts->Add()->DeviceName(), "Mic B");
  EXPECT_EQ(alts->Add()->DeviceName(), "Mic A");
  // A device whose capabilities fail is reported and skipped by the lookup.
  std::vector<std::string> warnings;
  input->SetOnWarning(TTRWarningEvent([&](TObject*, const String& t, Integer) { warnings.push_back(t); }));
  backend->FailInputCaps(0, MMSYSERR_NODRIVER);
  EXPECT_EQ(input->Device()->GetDeviceIDFromName("Mic B"), 1u);
  EXPECT_EQ(input->Device()->GetDeviceIDFromName("Mic A"), WAVE_MAPPER);
  EXPECT_EQ(warnings, (std::vector<std::string>{"Can't get device capabilities.", "Can't get device capabilities."}));
  backend->FailInputCaps(0, 0);

  // Without a dialog installed nothing is chosen.
  TFVDeviceSelectDialog before = FVSetDeviceSelectDialog({});
  EXPECT_FALSE(input->Device()->ShowDeviceSelctDialog());
  std::vector<String> shown;
  String current;
  FVSetDeviceSelectDialog([&](const TStrings& list, const String& now, String& selection) {
    for (Integer i = 0; i < list.Count(); ++i)
      shown.push_back(list.Strings(i));
    current = now;
    selection = "Mic B";
    return true;
  });
  EXPECT_TRUE(input->Device()->ShowDeviceSelctDialog());
  FVSetDeviceSelectDialog(before);
  EXPECT_EQ(shown, (std::vector<String>{"None", "Default", "Mic A", "Mic B"}));
  EXPECT_EQ(current, "Default");
  EXPECT_EQ(input->Device()->DeviceName(), "Mic B");
}

// A receiver that stops the input from the wave thread, while it takes the
// first buffer.
TEST_F(AudioIn, AReceiverMayStopTheInputFromTheWaveThread) {
  const Bytes ref = FeedSox("-r 8000 -c 2 -b 16", 0.2);
  auto* box = Create<pintest::TBox>(form);
  TFVCVAudioSinkPin* stopper = nullptr;
  std::atomic<int> buffers{0};
  stopper = box->Add(Create<TFVCVAudioSinkPin>(box, box->Lock, [&](TCVBasicPin*, PDataTypeID, const OpRef& op, TCVNotifyState) {
    if (OpIs<TCVSuppliedBufferOperation>(op) && buffers++ == 0)
      stopper->PlainNotify(MakeOp<TCVStopOperation>());
    return TCVNotifyResult(0);
  }));
  ASSERT_TRUE(stopper->Connect(input->OutputPin()));
  input->Start();
  backend->LastInput()->Produce(ref.size());
  // The stop ends on the wave thread: wait until the device is closed too.
  EXPECT_TRUE(ProcessMessagesUntil(
      [&] { return !input->Enabled() && !backend->LastInput()->IsOpen() && sink->Log.Count<TCVEndStopOperation>() == 1; },
      10000));
  EXPECT_FALSE(input->IsOpen());
  EXPECT_FALSE(backend->LastInput()->IsOpen());
  EXPECT_EQ(sink->Log.Count<TCVEndStopOperation>(), 1);
  EXPECT_TRUE(Errors().empty());
}

// A receiver that asks for another format from the wave thread, while it
// takes the first buffer: the input reopens the device there, and the
// buffer it was sending went with the old session.
TEST_F(AudioIn, AReceiverMayReopenTheInputFromTheWaveThread) {
  const Bytes ref = FeedSox("-r 8000 -c 2 -b 16", 0.2);
  const TFVWaveFormatExtensible f = FVMakeWaveFormat(22050, 16, 1, 1);
  auto* box = Create<pintest::TBox>(form);
  TFVCVAudioSinkPin* asker = nullptr;
  std::atomic<int> buffers{0};
  std::atomic<bool> asked{false};
  asker = box->Add(Create<TFVCVAudioSinkPin>(box, box->Lock, [&](TCVBasicPin*, PDataTypeID, const OpRef& op, TCVNotifyState) {
    if (OpIs<TCVSuppliedBufferOperation>(op) && buffers++ == 0) {
      asker->PlainNotify(MakeOp<TCVStartWaveOperation>(&f, false));
      asked = true;
    }
    return TCVNotifyResult(0);
  }));
  ASSERT_TRUE(asker->Connect(input->OutputPin()));
  input->Start();
  auto first = backend->LastInput();
  first->Produce(ref.size());
  ASSERT_TRUE(ProcessMessagesUntil([&] { return asked.load(); }, 10000));
  // The wave thread is done with the record once every buffer of the first
  // session has come down.
  EXPECT_TRUE(ProcessMessagesUntil([&] { return sink->Joined().size() == ref.size(); }, 10000));
  auto dev = backend->LastInput();
  ASSERT_NE(dev, first);
  EXPECT_FALSE(first->IsOpen());
  EXPECT_TRUE(input->IsOpen());
  EXPECT_EQ(dev->Format().rate, 22050u);
  EXPECT_FALSE(dev->IsStarted());
  EXPECT_EQ(input->QueuedBuffers(), 0);
  input->Stop();
  EXPECT_FALSE(dev->IsOpen());
  // Every buffer of the first session came down once (the first one, which
  // the receiver was given first, reaches the sink last); nothing was queued
  // at the new session, so the stop sends nothing more.
  EXPECT_EQ(sink->Joined().size(), ref.size());
  EXPECT_EQ(sink->Sizes().size(), 7u);
  EXPECT_TRUE(Errors().empty());
}

// What the input captures goes into a wave file through the logger, written
// on the device's wave thread or by the logger's worker: sox reads back the
// samples it made.
TEST_F(AudioIn, CapturesIntoTheWaveFileLogger) {
  for (const bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "worker" : "inline");
    const std::string out = dir / (threaded ? "worker.wav" : "inline.wav");
    TFVWaveLogger* logger = AddLogger(out, threaded);
    sink->Log.Clear();
    const Bytes ref = FeedSox("-r 8000 -c 2 -b 16", 0.7);
    input->Start();
    auto dev = backend->LastInput();
    ASSERT_TRUE(dev && dev->IsStarted());
    for (std::size_t at = 0; at < ref.size(); at += 1500)
      dev->Produce(std::min<std::size_t>(1500, ref.size() - at));
    ASSERT_TRUE(Received(ref.size() / 1024 * 1024));
    input->Stop();  // the rest arrives with the stop and the file is closed
    EXPECT_FALSE(logger->Started());
    EXPECT_EQ(logger->SamplesCount(), static_cast<Int64>(ref.size() / 4));
    EXPECT_TRUE(playertest::SoxRaw(out) == ref);
    EXPECT_EQ(loggertest::Capture("soxi -c '" + out + "'"), "2\n");
    EXPECT_EQ(loggertest::Capture("soxi -r '" + out + "'"), "8000\n");
    logger->Free();
  }
  EXPECT_TRUE(Errors().empty());
}

// Start and stop, over and over, while another thread plays the device's
// driver and keeps delivering captured bytes.
TEST_F(AudioIn, StartStopCyclesAgainstADeliveringDevice) {
  FeedSox("-r 8000 -c 2 -b 16", 0.1);
  std::atomic<bool> done{false};
  std::thread driver([&] {
    while (!done.load())
      if (auto dev = backend->LastInput())
        dev->Produce(700), std::this_thread::yield();
  });
  for (int k = 0; k < 1000; ++k) {
    input->Start();
    if (k % 3 == 0)
      std::this_thread::yield();
    input->Stop();
  }
  done = true;
  driver.join();
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(sink->Log.Count<TCVEndStopOperation>(), 1000);
  // Every buffer that came down is whole frames of the capture format.
  for (Cardinal s : sink->Sizes())
    EXPECT_LE(s, 256u);
}

// The device's driver delivers from its own thread while the wave thread
// sends and requeues buffers: every frame the buffers took comes down once,
// in order, the last ones with the stop.
TEST_F(AudioIn, EveryCapturedFrameComesDownOnceAndInOrder) {
  // Each frame (two 16-bit samples) holds its own number.
  backend->SetCaptureSource([](std::uint64_t offset, std::uint8_t* dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t b = offset + i;
      dst[i] = static_cast<std::uint8_t>((b / 4) >> (8 * (b % 4)));
    }
  });
  input->Start();
  ASSERT_TRUE(input->Enabled());
  auto dev = backend->LastInput();
  std::thread driver([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    for (std::size_t k = 0; std::chrono::steady_clock::now() < end; ++k) {
      dev->Produce(4 * (1 + k % 300));
      if (k % 8 == 0)
        std::this_thread::yield();
    }
  });
  driver.join();
  const std::uint64_t captured = dev->CapturedBytes();
  input->Stop();
  const Bytes got = sink->Joined();
  ASSERT_EQ(captured, got.size());
  ASSERT_GT(got.size(), 0u);
  std::uint32_t last = 0;
  for (std::size_t at = 0; at < got.size(); at += 4) {
    std::uint32_t frame;
    std::memcpy(&frame, got.data() + at, 4);
    if (at > 0) {
      ASSERT_GT(frame, last) << "at byte " << at;
    }
    last = frame;
  }
  EXPECT_TRUE(Errors().empty());
}

TEST_F(AudioIn, CapturesFromAnAlsaFilePcm) {
  const std::string file = dir / "alsa-in.wav";
  ASSERT_TRUE(playertest::Run("sox -n -r 8000 -c 2 -b 16 '" + file + "' synth 0.5 pinknoise vol 0.5"));
  const Bytes ref = playertest::SoxRaw(file);
  const std::string raw = dir / "alsa-in.raw";
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(ref.data()),
                                             static_cast<std::streamsize>(ref.size()));
  mm::AlsaWaveOptions o;
  o.config = "pcm.fvrec { type file slave.pcm { type null } file \"/dev/null\" infile \"" + raw +
             "\" format raw }\n";
  o.inputs = {"fvrec"};
  o.default_input = "fvrec";
  mm::SetWaveBackends({mm::CreateAlsaWaveBackend(o)});
  const std::string out = dir / "logged.wav";
  AddLogger(out, true);
  input->Device()->SetDeviceName("fvrec");
  input->Start();
  if (!input->IsOpen())
    GTEST_SKIP() << "ALSA's file PCM is not available here";
  // ALSA's null PCM keeps no clock: the file PCM hands over the whole infile
  // as fast as it is read, not in real time, so nothing here waits for time
  // to pass (a test that needs it paces with mm's real-time null device).
  ASSERT_TRUE(Received(ref.size() / 1024 * 1024));
  input->Stop();
  const Bytes got = sink->Joined();
  ASSERT_GE(got.size(), ref.size() / 1024 * 1024);
  EXPECT_TRUE(std::equal(ref.begin(), ref.begin() + static_cast<std::ptrdiff_t>(ref.size() / 1024 * 1024),
                         got.begin()));
  // The logger wrote what came down.
  EXPECT_TRUE(playertest::SoxRaw(out) == got);
  EXPECT_TRUE(Errors().empty());
}

}  // namespace
