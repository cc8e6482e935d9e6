// The DirectShow audio input on the run time's capture filter: the test wave
// device captures a sox-made file in virtual time (and once ALSA's file PCM
// reads it), the input delivers on its notify thread, the wave file logger
// writes what arrives and sox reads it back. Also its errors, an abort
// injected through the device, and start/stop cycles while a device thread
// delivers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "audio-io/FVDSAudioIn.h"
#include "audio-io/FVWaveLogger.h"
#include "audio-io/tests/PlayerTestKit.h"
#include "platform/com/ComApi.h"
#include "platform/dshow/DShowRuntime.h"
#include "platform/mm/AlsaWaveDevice.h"
#include "platform/mm/TestWaveDevice.h"
#include "rtl/Filer.h"
#include "rtl/Messages.h"

namespace {

using playertest::Bytes;

struct DsInReport {
  String text;
  Integer code;
};

class DSAudioInCapture : public streamtest::TStreamTest {
protected:
  void SetUp() override {
    streamtest::TStreamTest::SetUp();
    rtl::InitializeUnit(dshow::DShowUnit);
    device = std::make_shared<mm::TestWaveBackend>();
    device->SetInputDevices({"Mic", "Line"});
    device->SetCompletion(mm::TestCompletion::VirtualClock);
    mm::SetWaveBackends({device});
    MakeInput();
  }
  void TearDown() override {
    if (input)
      input->Free();
    mm::SetWaveBackends({});
    streamtest::TStreamTest::TearDown();
  }
  void MakeInput() {
    input = Create<TFVDSAudioIn>(form);
    input->Graph()->SetOnError(TTRErrorEvent([this](TObject*, const String& t, Integer c, bool& handled) {
      errors.push_back({t, c});
      handled = true;
    }));
    input->Graph()->SetOnWarning(
        TTRWarningEvent([this](TObject*, const String& t, Integer c) { warnings.push_back({t, c}); }));
    sink = Create<playertest::TCollector>(form);
    ASSERT_TRUE(sink->Pin->Connect(input->OutputPin()));
  }
  void SetFormat(Cardinal ARate, Cardinal AChannels, Cardinal ABufferSize) {
    input->AudioFormat()->SetSampleRate(ARate);
    input->AudioFormat()->SetCountChannels(AChannels);
    input->AudioFormat()->SetBits(16);
    input->AudioFormat()->SetBufferSize(ABufferSize);
  }
  // The device captures ASource from its start (silence after its end).
  void FeedFrom(const Bytes& ASource) {
    auto source = std::make_shared<Bytes>(ASource);
    device->SetCaptureSource([source](std::uint64_t at, std::uint8_t* dst, std::size_t n) {
      for (std::size_t k = 0; k < n; ++k)
        dst[k] = at + k < source->size() ? (*source)[at + k] : 0;
    });
  }
  // Lets the device record AMicroseconds of virtual time (in steps of 5 ms,
  // as a device fills its few buffers), then waits until the sink holds
  // AFrames frames at least.
  bool Record(std::uint64_t AMicroseconds, Int64 AFrames) {
    auto in = device->LastInput();
    if (!in)
      return false;
    for (std::uint64_t t = 0; t < AMicroseconds; t += 5000)
      in->Advance(std::min<std::uint64_t>(5000, AMicroseconds - t));
    return ProcessMessagesUntil([&] { return Frames() >= AFrames; }, 10000);
  }
  Int64 Frames() const {
    Int64 n = 0;
    for (Cardinal s : sink->Sizes())
      n += s;
    return n;
  }
  // The run time's capture filter of the input's graph.
  Ref<IBaseFilter> CaptureFilter() { return input->Graph()->GetFilterByClassID(CLSID_AudioRecord); }

  playertest::TTempDir dir;
  std::shared_ptr<mm::TestWaveBackend> device;
  TFVDSAudioIn* input = nullptr;
  playertest::TCollector* sink = nullptr;
  std::vector<DsInReport> errors, warnings;
};

// 48 kHz mono 16-bit in buffers of 1024 frames: the capture pin is asked
// for 2,048-byte buffers, every block arrives whole, in order, stamped
// contiguously from 0, and holds the device's bytes.
TEST_F(DSAudioInCapture, BlocksOfTheAskedSizeArriveInOrderWithTheirStamps) {
  const std::string src = dir / "src.wav";
  ASSERT_TRUE(playertest::Run("sox -R -n -r 48000 -c 1 -b 16 '" + src + "' synth 1 pinknoise vol 0.5"));
  const Bytes raw = playertest::SoxRaw(src);
  ASSERT_EQ(raw.size(), 96000u);
  FeedFrom(raw);
  SetFormat(48000, 1, 1024);
  input->AudioCaptureDevice()->SetName("Line");
  // A latency of 25 ms would ask for 2,400 bytes: the buffer size, asked
  // after it, is the one that counts.
  input->AudioCaptureDevice()->Latency()->SetUseCurrent(false);
  input->AudioCaptureDevice()->Latency()->SetValue(25);
  input->Start();
  ASSERT_TRUE(errors.empty()) << errors.front().text;
  ASSERT_TRUE(input->Enabled());
  EXPECT_TRUE(input->Running());
  ASSERT_TRUE(input->Opened());

  Ref<IAMBufferNegotiation> negotiation;
  ASSERT_EQ(S_OK, input->Graph()->GraphBuilder()->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio,
                                                                CaptureFilter().get(), IAMBufferNegotiation::IID,
                                                                reinterpret_cast<void**>(negotiation.out())));
  ALLOCATOR_PROPERTIES props{};
  ASSERT_EQ(S_OK, negotiation->GetAllocatorProperties(&props));
  EXPECT_EQ(props.cbBuffer, 2048);
  EXPECT_EQ(device->LastInput()->Format().channels, 1u);

  // The start-wave names the connected format.
  const TFVWaveFormatExtensible running = input->RunningAudioFormat();
  EXPECT_EQ(running.Format.nSamplesPerSec, 48000u);
  EXPECT_EQ(running.Format.nChannels, 1u);
  EXPECT_EQ(running.Format.nBlockAlign, 2u);
  EXPECT_EQ(running.dwChannelMask, 1u);
  ASSERT_EQ(sink->Log.Count<TCVStartWaveOperation>(), 1);

  // 30 blocks in one go: more than one wake-up's 11.
  ASSERT_TRUE(Record(30 * 1024 * 1000000ull / 48000 + 1000, 30 * 1024));
  const std::vector<Cardinal> sizes = sink->Sizes();
  ASSERT_GE(sizes.size(), 30u);
  Int64 expectBegin = 0;
  std::size_t index = 0;
  for (const Ref<ITRData>& d : sink->Log.Buffers()) {
    SCOPED_TRACE("block " + std::to_string(index));
    Ref<IFVAudioBuffer> b = TFVAudioBuffer::CreateUniversal(d.get());
    EXPECT_EQ(b->GetSize(), 1024u);
    TPXTimeStamp* stamp = b->GetTimeStamp();
    ASSERT_TRUE(stamp->GetAvailable());
    EXPECT_EQ(stamp->GetBegin(), expectBegin);
    expectBegin = stamp->GetEnd();
    // Stamped by the place in the stream: no drift, whatever the rounding.
    const Int64 exactEnd = static_cast<Int64>(index + 1) * 1024 * 10000000ll / 48000;
    EXPECT_LE(std::abs(stamp->GetEnd() - exactEnd), 1);
    ++index;
  }
  const Bytes got = sink->Joined();
  ASSERT_LE(got.size(), raw.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), raw.begin()));

  input->Stop();
  EXPECT_FALSE(input->Enabled());
  EXPECT_FALSE(input->Running());
  EXPECT_EQ(sink->Log.Count<TCVStopOperation>(), 1);
  // Stopping again does nothing; a stopped input is still open.
  input->Stop();
  EXPECT_EQ(sink->Log.Count<TCVStopOperation>(), 1);
  EXPECT_TRUE(input->Opened());
  input->Close();
  const TFVWaveFormatExtensible closed = input->RunningAudioFormat();
  const TFVWaveFormatExtensible zero{};
  EXPECT_EQ(0, std::memcmp(&closed, &zero, sizeof(zero)));
}

// Pump requests and sample-rate starts from downstream change nothing; a
// start of a capturing input does nothing.
TEST_F(DSAudioInCapture, DownstreamRequestsLeaveThePaceToTheDevice) {
  FeedFrom(Bytes(100000, 1));
  SetFormat(44100, 2, 512);
  input->Start();
  ASSERT_TRUE(input->Enabled());
  const std::size_t opens = device->Inputs().size();
  OpRef request = MakeOp<TCVPumpRequestOperation>(sink, ptMaster, 5, 1.0f);
  sink->Pin->Notify(request);
  sink->Pin->Notify(MakeOp<TCVStartSampleRateOperation>(8000.0));
  EXPECT_EQ(OpAs<TCVPumpRequestOperation>(request)->Pump, sink);
  input->Start();
  EXPECT_EQ(device->Inputs().size(), opens);
  EXPECT_EQ(sink->Log.Count<TCVStartWaveOperation>(), 1);
  EXPECT_TRUE(input->Enabled());
  // A stop from downstream stops the capture.
  sink->Pin->Notify(MakeOp<TCVStopOperation>());
  EXPECT_FALSE(input->Enabled());
}

// Through the wave file logger: sox reads back exactly the samples the
// device captured from the sox-made source.
TEST_F(DSAudioInCapture, WaveLoggerWritesWhatTheDeviceCaptured) {
  struct Row {
    Cardinal rate, channels, buffer;
  };
  for (const Row row : {Row{48000, 1, 1024}, Row{44100, 2, 441}}) {
    SCOPED_TRACE(std::to_string(row.rate) + " Hz, " + std::to_string(row.channels) + " channels");
    const std::string src = dir / "src.wav", out = dir / "out.wav";
    ASSERT_TRUE(playertest::Run("sox -R -n -r " + std::to_string(row.rate) + " -c " + std::to_string(row.channels) +
                                " -b 16 '" + src + "' synth 0.8 pinknoise vol 0.5"));
    const Bytes raw = playertest::SoxRaw(src);
    FeedFrom(raw);
    SetFormat(row.rate, row.channels, row.buffer);
    auto* logger = Create<TFVWaveLogger>(form);
    logger->OnError = TTRErrorEvent([](TObject*, const String& t, Integer, bool&) { ADD_FAILURE() << t; });
    logger->SetFileName(out);
    ASSERT_TRUE(logger->InputPin()->Connect(input->OutputPin()));
    input->Start();
    ASSERT_TRUE(input->Enabled());
    const std::size_t frames = raw.size() / (2 * row.channels);
    ASSERT_TRUE(Record(frames * 1000000ull / row.rate, static_cast<Int64>(frames / row.buffer * row.buffer)));
    input->Stop();
    logger->Free();
    const Bytes back = playertest::SoxRaw(out);
    EXPECT_EQ(back.size(), frames / row.buffer * row.buffer * 2 * row.channels);
    ASSERT_LE(back.size(), raw.size());
    EXPECT_TRUE(std::equal(back.begin(), back.end(), raw.begin()));
    sink->Log.Clear();
  }
}

// ALSA's file PCM reads a sox-made file as its capture; sox reads back the
// logger's file: the same samples (from ALSA's own thread, in real time).
TEST_F(DSAudioInCapture, AlsaFilePcmCaptureReachesTheLogger) {
  const std::string src = dir / "src.wav", in = dir / "in.raw", out = dir / "out.wav";
  ASSERT_TRUE(playertest::Run("sox -R -n -r 48000 -c 1 -b 16 '" + src + "' synth 0.5 pinknoise vol 0.5"));
  const Bytes raw = playertest::SoxRaw(src);
  {
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
  }
  input->Free();
  input = nullptr;
  mm::AlsaWaveOptions o;
  o.config = "pcm.fvdsin { type file slave.pcm { type null } file \"/dev/null\" infile \"" + in + "\" format raw }\n";
  o.inputs = {"fvdsin"};
  o.default_input = "fvdsin";
  mm::SetWaveBackends({mm::CreateAlsaWaveBackend(o)});
  MakeInput();
  SetFormat(48000, 1, 480);
  auto* logger = Create<TFVWaveLogger>(form);
  logger->SetFileName(out);
  ASSERT_TRUE(logger->InputPin()->Connect(input->OutputPin()));
  input->Start();
  if (!input->Enabled()) {
    logger->Free();
    GTEST_SKIP() << "ALSA's file PCM is not available here";
  }
  const Int64 frames = static_cast<Int64>(raw.size() / 2);
  EXPECT_TRUE(ProcessMessagesUntil([&] { return Frames() >= frames; }, 20000));
  input->Stop();
  logger->Free();
  const Bytes back = playertest::SoxRaw(out);
  ASSERT_GE(back.size(), raw.size());
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), back.begin()));
}

// Failures carry the exact texts and codes, and leave the input stopped.
TEST_F(DSAudioInCapture, FailuresReportTheirTextsAndLeaveTheInputStopped) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
    const char* text;
    Integer code;
  };
  const Row rows[] = {
      {"no device chosen", [this] { input->AudioCaptureDevice()->SetName("None"); },
       "Can't find audio capture device.", 0},
      {"device gone",
       [this] {
         input->AudioCaptureDevice()->SetName("Mic");
         device->SetInputDevices({"Line"});
       },
       "Can't find audio capture device.", 0},
      {"format refused (six channels)", [this] { input->AudioFormat()->SetCountChannels(6); },
       "Can't set desired audio format.", static_cast<Integer>(VFW_E_INVALIDMEDIATYPE)},
      {"device busy",
       [this] {
         input->AudioCaptureDevice()->SetName("Mic");
         device->FailOpen(0, MMSYSERR_ALLOCATED);
       },
       "Can't start capture.", static_cast<Integer>(VFW_E_NO_AUDIO_HARDWARE)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    device->SetInputDevices({"Mic", "Line"});
    MakeInput();
    errors.clear();
    warnings.clear();
    row.arrange();
    input->Start();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, row.text);
    EXPECT_EQ(errors[0].code, row.code);
    EXPECT_FALSE(input->Enabled());
    EXPECT_FALSE(input->Running());
    EXPECT_FALSE(input->EnablePin()->Value());
    input->Free();
    input = nullptr;
    device->FailOpen(0, MMSYSERR_NOERROR);
  }
  // Without OnError the error is raised with the code in both forms.
  MakeInput();
  input->Graph()->SetOnError(TTRErrorEvent());
  input->AudioCaptureDevice()->SetName("None");
  try {
    input->Start();
    ADD_FAILURE() << "no exception";
  } catch (const ETRException& e) {
    EXPECT_EQ(e.Message, "Can't find audio capture device. - 0 - 0");
  }
  EXPECT_FALSE(input->Enabled());
}

// A device that cannot open: the warning beside the error names it.
TEST_F(DSAudioInCapture, DeviceThatCannotOpenIsNamed) {
  input->AudioCaptureDevice()->SetName("Mic");
  device->FailOpen(0, MMSYSERR_ALLOCATED);
  input->Start();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text, "Can't start capture.");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].text, "Can't open audio capture device \"Mic\".");
  EXPECT_EQ(warnings[0].code, static_cast<Integer>(VFW_E_NO_AUDIO_HARDWARE));
  // The next start opens the device and captures; nothing stale is reported.
  device->FailOpen(0, MMSYSERR_NOERROR);
  warnings.clear();
  errors.clear();
  input->Start();
  EXPECT_TRUE(input->Enabled());
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(warnings.empty());
}

// The device refuses its buffers mid-stream: the graph aborts, the input
// stops it, clears its flags and sends a stop; a new start captures again.
TEST_F(DSAudioInCapture, AbortFromTheDeviceStopsAndTellsDownstream) {
  FeedFrom(Bytes(200000, 7));
  SetFormat(44100, 2, 441);
  input->Start();
  ASSERT_TRUE(input->Enabled());
  device->FailNext(mm::WaveCall::AddBuffer, MMSYSERR_NODRIVER);
  device->LastInput()->Advance(30000);
  ASSERT_TRUE(ProcessMessagesUntil([&] { return !input->Enabled(); }, 10000));
  EXPECT_FALSE(input->Running());
  EXPECT_FALSE(input->EnablePin()->Value());
  EXPECT_TRUE(sink->Log.WaitFor<TCVStopOperation>(1));
  EXPECT_FALSE(device->LastInput()->IsOpen());
  EXPECT_TRUE(errors.empty());
  sink->Log.Clear();
  input->Start();
  ASSERT_TRUE(input->Enabled());
  EXPECT_TRUE(Record(20000, 441));
}

// A stop the graph refuses (the device does not close) is reported and
// leaves the input enabled, with no stop sent; the next stop ends it.
TEST_F(DSAudioInCapture, FailedStopLeavesTheInputEnabled) {
  SetFormat(44100, 2, 441);
  input->Start();
  ASSERT_TRUE(input->Enabled());
  device->FailNext(mm::WaveCall::Close, MMSYSERR_ERROR);
  input->Stop();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text, "Can't stop capture.");
  EXPECT_NE(errors[0].code, 0);
  EXPECT_TRUE(input->Enabled());
  EXPECT_EQ(sink->Log.Count<TCVStopOperation>(), 0);
  input->Stop();
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_FALSE(input->Enabled());
  EXPECT_EQ(sink->Log.Count<TCVStopOperation>(), 1);
}

// A thousand starts and stops while a device thread of the test delivers
// blocks all the time: every start captures, every stop ends with the device
// closed, and nothing arrives after a stop's stop operation.
TEST_F(DSAudioInCapture, StartStopCyclesWhileTheDeviceThreadDelivers) {
  SetFormat(44100, 2, 64);
  std::atomic<bool> done{false};
  std::thread producer([&] {
    while (!done.load()) {
      if (auto in = device->LastInput())
        in->Produce(256);
      std::this_thread::yield();
    }
  });
  int failures = 0;
  for (int cycle = 0; cycle < 1000 && failures == 0; ++cycle) {
    input->Start();
    if (!input->Enabled())
      ++failures;
    // Every tenth cycle stops only once a block arrived, the others at once
    // (a stop racing the device's callbacks).
    if (cycle % 10 == 0 &&
        !sink->Log.WaitFor<TCVSuppliedBufferOperation>(sink->Log.Count<TCVSuppliedBufferOperation>() + 1, 5000))
      ++failures;
    input->Stop();
    if (input->Enabled() || device->LastInput()->IsOpen())
      ++failures;
  }
  done = true;
  producer.join();
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(sink->Log.Count<TCVStopOperation>(), 1000);
  EXPECT_EQ(sink->Log.Count<TCVStartWaveOperation>(), 1000);
  // Every start comes after the last stop: no buffer of a stopped stream.
  bool stopped = true;
  int late = 0;
  for (const OpRef& op : sink->Log.Ops()) {
    if (OpIs<TCVStartWaveOperation>(op))
      stopped = false;
    else if (OpIs<TCVStopOperation>(op))
      stopped = true;
    else if (OpIs<TCVSuppliedBufferOperation>(op) && stopped)
      ++late;
  }
  EXPECT_EQ(late, 0);
  EXPECT_GE(sink->Log.Count<TCVSuppliedBufferOperation>(), 100);
}

}  // namespace

namespace {

// A form holding one input, read from text.
class TDsInForm : public TComponent {
  FV_CLASS(TDsInForm, TComponent)
  using TComponent::TComponent;
  TFVDSAudioIn* Input1 = nullptr;
};
FV_PUBLISHED(TDsInForm, .Field("Input1", &TDsInForm::Input1))

// A form read with Enabled stored true (the default) starts capturing once
// loaded, in the stored format; one stored false stays stopped, as does an
// input made in code. The stored text reads back as written.
TEST_F(DSAudioInCapture, LoadedFromAFormStartsWhenEnabledWasStored) {
  RegisterClasses({&TDsInForm::StaticClassInfo(), &TFVDSAudioIn::StaticClassInfo()});
  EXPECT_FALSE(input->Enabled());
  EXPECT_FALSE(input->Opened());
  struct Row {
    const char* enabledLine;
    bool starts;
  };
  for (const Row row : {Row{"", true}, Row{"    Enabled = False\n", false}}) {
    SCOPED_TRACE(row.starts ? "stored true" : "stored false");
    const String text = String("object DsInForm: TDsInForm\n  object Input1: TFVDSAudioIn\n") + row.enabledLine +
                        "    AudioFormat.Channels = 1\n"
                        "    AudioFormat.SampleRate = 48000\n"
                        "    AudioFormat.BufferSize = 480\n"
                        "  end\n"
                        "end\n";
    std::unique_ptr<TDsInForm, TObjectFree> loaded(Create<TDsInForm>(nullptr));
    ReadComponentFromText(text, loaded.get());
    TFVDSAudioIn* in = loaded->Input1;
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->Enabled(), row.starts);
    EXPECT_EQ(in->EnablePin()->Value(), row.starts);
    EXPECT_EQ(in->AudioFormat()->GetBufferSize(), 480u);
    if (row.starts) {
      EXPECT_EQ(device->LastInput()->Format().ext.Format.nSamplesPerSec, 48000u);
      EXPECT_EQ(in->RunningAudioFormat().Format.nChannels, 1u);
    }
    in->Stop();
    loaded.reset();
  }
}

}  // namespace
