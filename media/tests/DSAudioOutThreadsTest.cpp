// The DirectShow audio output on the scriptable wave device: a real graph
// (push source -> audio renderer) whose renderer clock follows the device, so
// that in virtual time the device plays only when the test lets time pass.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "audio/tests/GenTestKit.h"
#include "directshow/DSBaseClass.h"
#include "media/FVDSAudioOut.h"
#include "platform/dshow/DShowRuntime.h"
#include "platform/mm/TestWaveDevice.h"
#include "rtl/Messages.h"
#include "rtl/tests/Watchdog.h"

namespace {

using streamtest::TBox;
using streamtest::TRampGen;

// Waits (polling, without running the main thread's messages) until pred holds.
template <class P>
bool DsOutWait(P pred, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end)
      return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A source the test drives: counts the pulls that reach it, those made on
// the test's own thread apart, and may answer each with a buffer.
class TDsOutSource : public TBox {
public:
  explicit TDsOutSource(TComponent* owner) : TBox(owner), Main(std::this_thread::get_id()) {
    Out = Add(Create<TFVCVAudioSourcePin>(this, Lock, Ref<ICVLock>(),
                                          TTROperationEvent([this](TCVBasicPin*, PDataTypeID, const OpRef& op,
                                                                   TCVNotifyState) {
                                            if (OpIs<TCVMasterPumpOperation>(op)) {
                                              ++Pulls;
                                              if (std::this_thread::get_id() == Main) {
                                                ++MainPulls;
                                                if (Answer)
                                                  Send(1024);
                                                if (OnMainPull)
                                                  OnMainPull(MainPulls.load());
                                              }
                                            }
                                            return TCVNotifyResult(0);
                                          })));
  }
  void Start(const TFVWaveFormatExtensible& f) {
    Format = f;
    Out->Notify(MakeOp<TCVStartWaveOperation>(&Format, false));
  }
  void Send(Cardinal frames) {
    const Cardinal align = Format.Format.nBlockAlign ? Format.Format.nBlockAlign : 4;
    std::vector<std::uint8_t> data(frames * align);
    for (auto& b : data)
      b = static_cast<std::uint8_t>(Ramp++ * 7 + 3);
    Out->SubmitBuffer(Ref<ITRData>(TFVAudioBuffer::CreateDataEx(
        data.data(), Format.Format.nSamplesPerSec ? Format.Format.nSamplesPerSec : 44100, 16,
        Format.Format.nChannels ? Format.Format.nChannels : 2, frames, FVSpeakersOf(3))));
  }
  // Asks for the pump as a player does; the pump named by the answer.
  TObject* Request() {
    OpRef op = MakeOp<TCVPumpRequestOperation>(this, ptMaster, 0, 1.0f);
    Out->Notify(op);
    return OpAs<TCVPumpRequestOperation>(op)->Pump;
  }
  TFVCVAudioSourcePin* Out = nullptr;
  TFVWaveFormatExtensible Format{};
  std::thread::id Main;
  std::atomic<int> Pulls{0}, MainPulls{0};
  bool Answer = false;
  std::function<void(int)> OnMainPull;  // with the pull's number, after any answer
  std::uint32_t Ramp = 0;
};

struct DsOutReport {
  String text;
  Integer code;
};

class DSAudioOut : public streamtest::TStreamTest {
protected:
  void SetUp() override {
    streamtest::TStreamTest::SetUp();
    rtl::InitializeUnit(dshow::DShowUnit);
    backend = std::make_shared<mm::TestWaveBackend>();
    backend->SetCompletion(mm::TestCompletion::VirtualClock);
    mm::SetWaveBackends({backend});
    out = Create<TFVDSAudioOut>(form);
    out->Graph()->SetOnError(TTRErrorEvent([this](TObject*, const String& t, Integer c, bool& handled) {
      std::lock_guard g(m);
      errors.push_back({t, c});
      handled = true;
    }));
    out->Graph()->SetOnWarning(TTRWarningEvent([this](TObject*, const String& t, Integer c) {
      std::lock_guard g(m);
      warnings.push_back({t, c});
    }));
  }
  void TearDown() override {
    // The sources first: nothing delivers while the output goes.
    if (gen)
      gen->Free();
    if (out)
      out->Free();
    streamtest::TStreamTest::TearDown();
    mm::SetWaveBackends({});
  }
  TDsOutSource* Source() {
    auto* s = Create<TDsOutSource>(form);
    EXPECT_TRUE(out->InputPin()->Connect(s->Out));
    return s;
  }
  // Runs the main thread's messages, letting device time pass, until the
  // output's stream has ended.
  bool UntilClosed() {
    return ProcessMessagesUntil(
        [&] {
          if (auto d = backend->LastOutput())
            d->Advance(10000);
          return !out->IsOpen();
        },
        10000);
  }
  std::vector<DsOutReport> Errors() {
    std::lock_guard g(m);
    return errors;
  }
  std::vector<DsOutReport> Warnings() {
    std::lock_guard g(m);
    return warnings;
  }

  std::shared_ptr<mm::TestWaveBackend> backend;
  TFVDSAudioOut* out = nullptr;
  TRampGen* gen = nullptr;
  std::mutex m;
  std::vector<DsOutReport> errors, warnings;
};

const TFVWaveFormatExtensible kCd = FVMakeWaveFormat(44100, 16, 2, 3);

}  // namespace

// Generator -> output claiming the pump, in virtual time: the prefill is
// pulled, the graph runs, the renderer's clock paces one pull per advise; the
// device gets exactly the generated bytes; the stop ends on the main thread
// once the queues are drained.
TEST_F(DSAudioOut, APulledGeneratorPlaysEveryByteAndStopsOnTheMainThread) {
  constexpr int kBuffers = 40;
  out->MasterPumping()->Enabled = true;
  gen = Create<TRampGen>(form);
  gen->AudioFormat()->SetSampleRate(44100);
  gen->AudioFormat()->SetBufferSize(1024);
  std::atomic<int> resumedAt{-1};
  gen->Hook = [&](int n, bool&, bool& stop) {
    if (resumedAt.load() < 0 && out->Resumed())
      resumedAt = n;
    stop = n == kBuffers - 1;
  };
  ASSERT_TRUE(out->InputPin()->Connect(gen->OutputPin()));
  ASSERT_TRUE(out->IsPump());
  ASSERT_TRUE(DsOutWait([&] { return out->Resumed(); }));
  auto device = backend->LastOutput();
  ASSERT_TRUE(device);
  EXPECT_EQ(out->StreamFormat().Format.nSamplesPerSec, 44100u);
  EXPECT_EQ(out->FrameDelay(), 23);
  // Virtual time until the generator stopped and every byte reached the device.
  const std::size_t total = std::size_t{kBuffers} * 1024 * 4;
  for (int guard = 0; guard < 4000 && device->Written().size() < total; ++guard) {
    DsOutWait([&] { return device->Queued() >= 2 || device->Written().size() >= total; }, 50);
    device->Advance(10000);
  }
  ASSERT_EQ(device->Written().size(), total) << "generated " << gen->Made.load();
  // The graph ran once more than 300 ms were queued: at the 14th buffer
  // (13 x 23 ms = 299 ms is not more), seen by the 15th generation at the latest.
  EXPECT_GE(resumedAt.load(), 14);
  EXPECT_LE(resumedAt.load(), 16);
  const std::vector<std::uint8_t> written = device->Written();
  for (int n = 0; n < kBuffers; ++n)
    for (Cardinal f = 0; f < 1024; f += 97) {
      const auto* frame = &written[(std::size_t(n) * 1024 + f) * 4];
      const auto v = static_cast<std::int16_t>(frame[0] | frame[1] << 8);
      ASSERT_EQ(v, TRampGen::Expected(n, 1024, f)) << "buffer " << n << " frame " << f;
    }
  EXPECT_GT(out->AdvisePeriod(), 0);
  // The stop waits for the main thread: still open until its messages run.
  EXPECT_TRUE(DsOutWait([&] { return out->Stopped(); }));
  EXPECT_TRUE(out->IsOpen());
  EXPECT_TRUE(UntilClosed());
  // The device's queue was played out before the graph stopped.
  EXPECT_EQ(device->Played().size(), total);
  EXPECT_FALSE(out->IsPump());
  EXPECT_TRUE(out->Opened());  // the graph stays for the next stream
  EXPECT_TRUE(Errors().empty()) << Errors().front().text;
}

// On a device that plays every block as it is written (as ALSA's null PCM
// does), for several of the player thread's idle waits (PrefillInterval +
// 10 ms, here 110 ms): every pull while the graph runs is a release of the
// renderer clock's advise, though the clock thread, not the player thread,
// sends what it pulled; and the device gets the buffers in order as the
// sending passes from the player thread (the prefill) to the clock thread.
TEST_F(DSAudioOut, ARunningOutputPullsOncePerReleaseOverSeveralIdleWaits) {
  backend->SetCompletion(mm::TestCompletion::Instant);
  out->MasterPumping()->Enabled = true;
  out->SetPrefillInterval(100);
  gen = Create<TRampGen>(form);
  gen->AudioFormat()->SetSampleRate(44100);
  gen->AudioFormat()->SetBufferSize(1024);
  std::atomic<bool> end{false};
  gen->Hook = [&](int, bool&, bool& stop) { stop = end.load(); };
  ASSERT_TRUE(out->InputPin()->Connect(gen->OutputPin()));
  ASSERT_TRUE(DsOutWait([&] { return out->ClockReleases() >= 3; }));
  // A release is counted before its pull: each reading may be one pull short.
  const Int64 releases = out->ClockReleases();
  const int made = gen->Made.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const Int64 paced = out->ClockReleases() - releases;
  const int pulled = gen->Made.load() - made;
  EXPECT_GT(paced, 15);
  // Six idle waits passed: an idle pull after each would be six more.
  EXPECT_LE(pulled - paced, 2) << paced << " releases";
  EXPECT_GE(pulled - paced, -2) << paced << " releases";
  end = true;
  EXPECT_TRUE(DsOutWait([&] { return out->Stopped() || !out->IsOpen(); }));
  EXPECT_TRUE(UntilClosed());
  auto device = backend->LastOutput();
  ASSERT_TRUE(device);
  const std::vector<std::uint8_t> written = device->Written();
  ASSERT_EQ(written.size() % (1024 * 4), 0u);
  ASSERT_GE(written.size(), std::size_t(pulled) * 1024 * 4);
  for (std::size_t n = 0; n < written.size() / (1024 * 4); ++n)
    for (Cardinal f = 0; f < 1024; f += 97) {
      const auto* frame = &written[(n * 1024 + f) * 4];
      const auto v = static_cast<std::int16_t>(frame[0] | frame[1] << 8);
      ASSERT_EQ(v, TRampGen::Expected(static_cast<Cardinal>(n), 1024, f)) << "buffer " << n << " frame " << f;
    }
  EXPECT_TRUE(Errors().empty());
}

// The start pump pulls three times on the delivering thread; the graph runs
// once more than PrefillInterval ms are queued (at once with 0). With 0 the
// graph already runs during the start pump: a clock tick may take the count
// of accepted buffers below one before a pump checks it, and that pump then
// pulls a second time, so there are three to six pulls.
TEST_F(DSAudioOut, TheStartPullsThreeTimesAndRunsAfterThePrefill) {
  struct Row {
    Cardinal prefill;
    int buffersBeforeRun;  // buffers sent by the test before the start pump
  };
  for (const Row& row : {Row{300, 0}, Row{0, 0}}) {
    SCOPED_TRACE(row.prefill);
    out->MasterPumping()->Enabled = true;
    out->SetPrefillInterval(row.prefill);
    TDsOutSource* s = Source();
    ASSERT_EQ(s->Request(), out);
    s->Start(kCd);
    s->Answer = true;
    s->Out->Notify(MakeOp<TCVStartPumpOperation>(out));
    if (row.prefill > 0) {
      EXPECT_EQ(s->MainPulls.load(), 3);
    } else {
      EXPECT_GE(s->MainPulls.load(), 3);
      EXPECT_LE(s->MainPulls.load(), 6);
    }
    EXPECT_EQ(out->Resumed(), row.prefill == 0);
    s->Answer = false;
    s->Out->Stop();
    EXPECT_TRUE(UntilClosed());
    s->Free();
  }
}

// Buffers sent without pulls: the graph runs with the 14th 1024-frame buffer
// at 44.1 kHz; a stop before the prefill was collected runs it first, and
// ends once what was sent reached the device.
TEST_F(DSAudioOut, TheGraphRunsWhenMoreThanThePrefillIsQueued) {
  TDsOutSource* s = Source();
  s->Start(kCd);
  EXPECT_TRUE(out->Opened());
  for (int n = 0; n < 13; ++n)
    s->Send(1024);
  EXPECT_FALSE(out->Resumed());
  s->Send(1024);
  EXPECT_TRUE(out->Resumed());
  s->Out->Stop();
  EXPECT_TRUE(UntilClosed());

  s->Start(kCd);
  s->Send(1024);
  EXPECT_FALSE(out->Resumed());
  s->Out->Stop();  // without a clock the player thread ends the stop, after the run
  EXPECT_TRUE(UntilClosed());
  auto device = backend->LastOutput();
  ASSERT_TRUE(device);
  EXPECT_EQ(device->Written().size(), 1024u * 4);
  EXPECT_TRUE(Errors().empty());
}

// A short stream that plays whole while the prefill's pull is under way (the
// pull gives the output's lock away; on a busy machine the player thread may
// send everything meanwhile), on a device that plays each block as it is
// written: the clock's advise is armed once the prefill is done, so the stop
// that follows still ends the stream.
TEST_F(DSAudioOut, AStreamPlayedWholeDuringThePrefillStillEndsOnItsStop) {
  constexpr int kBuffers = 20;  // 464 ms: the graph runs during the pull
  const std::size_t total = std::size_t{kBuffers} * 1024 * 4;
  backend->SetCompletion(mm::TestCompletion::Instant);
  out->MasterPumping()->Enabled = true;
  TDsOutSource* s = Source();
  ASSERT_EQ(s->Request(), out);
  s->Start(kCd);
  bool playedInPull = false;
  s->Answer = true;  // a buffer a pull; the third, the prefill's, brings the rest
  s->OnMainPull = [&](int n) {
    if (n != 3)
      return;
    for (int k = 3; k < kBuffers; ++k)
      s->Send(1024);
    playedInPull = DsOutWait([&] {
      auto d = backend->LastOutput();
      return d && d->Written().size() >= total;
    });
  };
  s->Out->Notify(MakeOp<TCVStartPumpOperation>(out));
  ASSERT_EQ(s->MainPulls.load(), 3);
  ASSERT_TRUE(playedInPull);
  EXPECT_GT(out->AdvisePeriod(), 0);
  s->Answer = false;
  s->OnMainPull = nullptr;
  s->Out->Stop();
  EXPECT_TRUE(UntilClosed());
  EXPECT_EQ(backend->LastOutput()->Played().size(), total);
}

// A start pump queued behind buffers of a running stream, with the stop
// arriving before the clock dispatched it: the start cancels stops that came
// before it, not the one after it, and the stream ends.
TEST_F(DSAudioOut, AStartQueuedBeforeAStopDoesNotCancelIt) {
  out->MasterPumping()->Enabled = true;
  TDsOutSource* s = Source();
  ASSERT_EQ(s->Request(), out);
  s->Start(kCd);
  for (int n = 0; n < 14; ++n)
    s->Send(1024);
  ASSERT_TRUE(out->Resumed());
  ASSERT_TRUE(DsOutWait([&] { return out->AdvisePeriod() > 0; }));
  // In virtual time nothing plays, so no tick dispatches what follows.
  s->Send(1024);
  s->Send(1024);
  s->Out->Notify(MakeOp<TCVStartPumpOperation>(out));
  EXPECT_GE(out->QueuedOperations(), 3);
  s->Out->Stop();
  EXPECT_TRUE(out->Stopped());
  EXPECT_TRUE(UntilClosed());
  EXPECT_TRUE(Errors().empty());
}

// Buffers pushed without pulls (the output claims no pump, so the graph's
// clock paces nothing): the device is slower than the source, so buffers
// still wait in the output's queue when the stop comes. The stop ends only
// once they were sent and the device played them: every byte reaches the
// device, in order, and none is dropped from its queue.
TEST_F(DSAudioOut, APushedStreamIsPlayedWholeBeforeItsStopEnds) {
  constexpr int kBuffers = 24;
  TDsOutSource* s = Source();
  s->Start(kCd);
  for (int n = 0; n < kBuffers; ++n)
    s->Send(1024);
  ASSERT_TRUE(out->Resumed());
  s->Out->Stop();
  EXPECT_TRUE(UntilClosed());
  auto device = backend->LastOutput();
  ASSERT_TRUE(device);
  const std::vector<std::uint8_t> written = device->Written();
  ASSERT_EQ(written.size(), std::size_t{kBuffers} * 1024 * 4);
  for (std::size_t i = 0; i < written.size(); ++i)
    ASSERT_EQ(written[i], static_cast<std::uint8_t>(i * 7 + 3)) << "byte " << i;
  EXPECT_EQ(device->Played().size(), written.size());
  EXPECT_TRUE(Errors().empty());
}

// A pumped stream whose source answered no pull (an empty file): the graph
// runs on the stop, but no buffer ever armed the clock's advise, so no tick
// comes to end the stop. It still ends, and the output closes.
TEST_F(DSAudioOut, APumpedStreamThatBroughtNothingStillEndsOnItsStop) {
  out->MasterPumping()->Enabled = true;
  TDsOutSource* s = Source();
  ASSERT_EQ(s->Request(), out);
  s->Start(kCd);
  s->Out->Notify(MakeOp<TCVStartPumpOperation>(out));
  EXPECT_GT(s->MainPulls.load(), 0);
  s->Out->Stop();
  EXPECT_TRUE(out->Resumed());
  EXPECT_TRUE(UntilClosed());
  EXPECT_EQ(out->QueuedBuffers(), 0);
  EXPECT_TRUE(Errors().empty());
}

// A disabled (paused) output closed while the player thread waits in the
// renderer with a buffer (the device is full): the stream is stopped before
// the graph goes, so the send ends on a stopped graph, not on pins the
// graph's end disconnected, and the output can still be freed.
TEST_F(DSAudioOut, ClosingADisabledOutputStopsItsStreamBeforeTheGraphGoes) {
  TDsOutSource* s = Source();
  s->Start(kCd);
  for (int n = 0; n < 24; ++n)
    s->Send(1024);
  ASSERT_TRUE(out->Resumed());
  auto device = backend->LastOutput();
  ASSERT_TRUE(device);
  // Virtual time stands still: the device takes 8 blocks, the ninth waits.
  ASSERT_TRUE(DsOutWait([&] { return device->Queued() >= 8 && out->QueuedBuffers() < 24 - 8; }));
  out->SetEnabled(false);
  out->SetOpened(false);
  EXPECT_FALSE(out->Opened());
  EXPECT_FALSE(out->IsOpen());
  EXPECT_TRUE(Errors().empty());
}

// A start while a stream is open restarts the output without a stop; the
// pump claimed just before it (as players and generators ask before each
// start) holds for the new stream, whether its format is the old one or the
// graph is rebuilt for another: its start pump pulls as a first start does.
TEST_F(DSAudioOut, ARestartWithoutAStopKeepsThePumpClaimedForIt) {
  out->MasterPumping()->Enabled = true;
  TDsOutSource* s = Source();
  struct Row {
    const char* name;
    TFVWaveFormatExtensible format;
  };
  for (const Row& row : {Row{"same format", kCd}, Row{"other format", FVMakeWaveFormat(48000, 16, 2, 3)}}) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(s->Request(), out);
    s->Start(kCd);
    ASSERT_TRUE(out->IsOpen());
    ASSERT_EQ(s->Request(), out);
    s->Start(row.format);
    EXPECT_TRUE(out->IsOpen());
    EXPECT_EQ(out->StreamFormat().Format.nSamplesPerSec, row.format.Format.nSamplesPerSec);
    EXPECT_TRUE(out->IsPump());
    const int before = s->MainPulls.load();
    s->Answer = true;
    s->Out->Notify(MakeOp<TCVStartPumpOperation>(out));
    EXPECT_EQ(s->MainPulls.load() - before, 3);
    s->Answer = false;
    s->Out->Stop();
    EXPECT_TRUE(UntilClosed());
  }
  EXPECT_TRUE(Errors().empty());
}

// An equal format reuses the graph; another one rebuilds it with its own
// frame delay; a graph built before any stream gets 11025 Hz stereo.
TEST_F(DSAudioOut, FrameDelaysFollowTheStreamFormat) {
  out->Open();
  ASSERT_TRUE(out->Opened());
  EXPECT_EQ(out->FrameDelay(), 92);
  EXPECT_EQ(out->StreamFormat().Format.nSamplesPerSec, 11025u);
  EXPECT_EQ(out->StreamFormat().dwChannelMask, 3u);
  EXPECT_EQ(out->StreamFormat().Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
  TDsOutSource* s = Source();
  s->Start(kCd);
  TDSAudioSourceFilter* first = out->AudioSourceObject();
  ASSERT_TRUE(first);
  EXPECT_EQ(out->FrameDelay(), 23);
  s->Out->Stop();
  s->Start(kCd);
  EXPECT_EQ(out->AudioSourceObject(), first);  // an equal format: the same graph
  s->Out->Stop();
  struct Row {
    Cardinal rate;
    Integer delay;
  };
  for (const Row& row : {Row{48000, 21}, Row{8000, 128}, Row{2000000, 1000}}) {
    SCOPED_TRACE(row.rate);
    s->Start(FVMakeWaveFormat(row.rate, 16, 2, 3));
    EXPECT_EQ(out->FrameDelay(), row.delay);
    EXPECT_EQ(out->StreamFormat().Format.nSamplesPerSec, row.rate);
    s->Out->Stop();
  }
}

// Float and integer samples of one layout are two formats: the graph is
// built anew for the second, and its source offers the new samples.
TEST_F(DSAudioOut, FloatAfterIntegerSamplesOfTheSameLayoutRebuildsTheGraph) {
  TDsOutSource* s = Source();
  TFVWaveFormatExtensible int32 = FVMakeWaveFormat(44100, 32, 2, 3), float32 = int32;
  float32.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  // The sub-format the graph's source pin was connected with.
  auto connected = [&] {
    DSMediaTypeHolder mt;
    TDSAudioSourceFilter* source = out->AudioSourceObject();
    if (!source || Failed(source->SourcePin()->ConnectionMediaType(&mt.mt)) ||
        mt.mt.cbFormat < sizeof(TFVWaveFormatExtensible))
      return GUID{};
    return reinterpret_cast<const TFVWaveFormatExtensible*>(mt.mt.pbFormat)->SubFormat;
  };
  for (const TFVWaveFormatExtensible* f : {&int32, &float32, &int32}) {
    SCOPED_TRACE(f == &float32 ? "float" : "integer");
    s->Start(*f);
    EXPECT_EQ(connected(), f->SubFormat);
    s->Out->Stop();
  }
}

// A start without rate, channels or block size is refused; what follows it
// is dropped until a valid start.
TEST_F(DSAudioOut, AnInvalidWaveFormatIsRefusedAndItsBuffersDropped) {
  TDsOutSource* s = Source();
  struct Row {
    const char* name;
    Cardinal rate;
    WORD channels;
    WORD align;
  };
  for (const Row& row : {Row{"rate", 0, 2, 4}, Row{"channels", 44100, 0, 4}, Row{"align", 44100, 2, 0}}) {
    SCOPED_TRACE(row.name);
    errors.clear();
    TFVWaveFormatExtensible f = kCd;
    f.Format.nSamplesPerSec = row.rate;
    f.Format.nChannels = row.channels;
    f.Format.nBlockAlign = row.align;
    s->Start(f);
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0].text, "Invalid wave format.");
    EXPECT_EQ(Errors()[0].code, 0);
    EXPECT_FALSE(out->IsOpen());
    for (int n = 0; n < 20; ++n)
      s->Send(1024);
    EXPECT_EQ(out->QueuedBuffers(), 0);
    EXPECT_FALSE(out->Resumed());
  }
  s->Start(kCd);
  EXPECT_TRUE(out->IsOpen());
}

// Pulls stop while more than 50 buffers are in flight.
TEST_F(DSAudioOut, NoPullWhileMoreThanFiftyBuffersAreInFlight) {
  out->MasterPumping()->Enabled = true;
  out->SetPrefillInterval(100000);  // the graph does not run: nothing drains
  TDsOutSource* s = Source();
  ASSERT_EQ(s->Request(), out);
  s->Start(kCd);
  for (const int buffers : {50, 51}) {
    SCOPED_TRACE(buffers);
    while (out->CountBuffers() < buffers)
      s->Send(64);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // wake-ups of the player thread settle
    s->MainPulls = 0;
    s->Out->Notify(MakeOp<TCVTRResumeOperation>());  // pulls once when allowed
    EXPECT_EQ(s->MainPulls.load() > 0, buffers <= 50);
  }
}

// A live source that is not pulled: past 100 queued buffers the oldest go,
// counted, with one warning per stream.
TEST_F(DSAudioOut, AFullQueueDropsTheOldestBuffersWithOneWarning) {
  out->SetPrefillInterval(100000);
  TDsOutSource* s = Source();
  s->Start(kCd);
  for (int n = 0; n < 130; ++n)
    s->Send(64);
  EXPECT_EQ(out->QueuedBuffers(), TFVDSAudioOut::MaxQueued);
  EXPECT_EQ(out->DroppedBuffers(), 30);
  ASSERT_EQ(Warnings().size(), 1u);
  EXPECT_EQ(Warnings()[0].text, "Audio output queue full; buffers dropped.");
  out->Flush();
  EXPECT_EQ(out->QueuedBuffers(), 0);
  EXPECT_EQ(out->QueuedOperations(), 0);
}

// Volume and balance are clamped into the renderer's ranges; without a
// renderer they read 0.
TEST_F(DSAudioOut, VolumeAndBalanceAreClamped) {
  EXPECT_EQ(out->GetVolume(), 0);
  out->SetVolume(-500);  // no renderer yet: nothing to set
  out->Open();
  ASSERT_TRUE(out->AudioRenderFilter());
  struct Row {
    Integer set, volume, balance;
  };
  for (const Row& row : {Row{100, 0, 100}, Row{-20000, -10000, -10000}, Row{20000, 0, 10000}, Row{-2500, -2500, -2500}}) {
    SCOPED_TRACE(row.set);
    out->SetVolume(row.set);
    out->SetBalance(row.set);
    EXPECT_EQ(out->GetVolume(), row.volume);
    EXPECT_EQ(out->GetBalance(), row.balance);
  }
}

// The renderer is the device chosen by name: "Default", a listed name, or
// the first alternative that exists.
TEST_F(DSAudioOut, TheRendererPlaysOnTheChosenDevice) {
  backend->SetOutputDevices({"Speaker A", "Speaker B"});
  struct Row {
    const char* name;
    const char* alternative;
    std::size_t device;
  };
  for (const Row& row : {Row{"Default", "", mm::WaveBackend::kDefaultDevice}, Row{"Speaker B", "", 1},
                         Row{"Gone", "Speaker A", 0}}) {
    SCOPED_TRACE(row.name);
    out->Close();
    out->AudioOutputDevice()->AlternativeDevices()->Clear();
    if (*row.alternative)
      out->AudioOutputDevice()->AlternativeDevices()->Add()->SetName(row.alternative);
    out->AudioOutputDevice()->SetName(row.name);
    TDsOutSource* s = Source();
    s->Start(kCd);
    for (int n = 0; n < 14; ++n)
      s->Send(1024);
    ASSERT_TRUE(out->Resumed());
    ASSERT_TRUE(backend->LastOutput());
    EXPECT_EQ(backend->LastOutput()->device, row.device);
    s->Out->Stop();
    s->Free();
  }
}

// A flush while the graph runs, by the method or by a flush operation from
// upstream: both queues and the renderer are emptied, the graph keeps
// running, and what is sent afterwards is played.
TEST_F(DSAudioOut, AFlushWhileRunningEmptiesTheQueuesAndPlaysOn) {
  TDsOutSource* s = Source();
  for (const bool byOperation : {false, true}) {
    SCOPED_TRACE(byOperation);
    s->Start(kCd);
    for (int n = 0; n < 20; ++n)
      s->Send(1024);
    ASSERT_TRUE(out->Resumed());
    auto device = backend->LastOutput();
    ASSERT_TRUE(device);
    // Virtual time stands still: the device is full and the player thread
    // waits with the next buffer for the renderer to give back its sample.
    ASSERT_TRUE(DsOutWait([&] { return device->Queued() >= 8 && out->QueuedBuffers() < 20 - 8; }));
    if (byOperation)
      s->Out->Notify(MakeOp<TCVFlushStreamOperation>());
    else
      out->Flush();
    const std::size_t atFlush = device->Written().size();
    EXPECT_EQ(out->QueuedBuffers(), 0);
    EXPECT_EQ(out->QueuedOperations(), 0);
    EXPECT_TRUE(out->Resumed());
    const std::uint32_t ramp = s->Ramp;
    for (int n = 0; n < 4; ++n)
      s->Send(1024);
    std::vector<std::uint8_t> sent(4 * 4096);
    for (std::size_t i = 0; i < sent.size(); ++i)
      sent[i] = static_cast<std::uint8_t>((ramp + i) * 7 + 3);
    auto tailIsSent = [&] {
      const std::vector<std::uint8_t> w = device->Written();
      return w.size() >= sent.size() && std::equal(sent.begin(), sent.end(), w.end() - sent.size());
    };
    EXPECT_TRUE(DsOutWait([&] {
      device->Advance(10000);
      return tailIsSent();
    }));
    // What was queued when the flush came never reached the device.
    EXPECT_LT(device->Written().size(), 24u * 4096);
    s->Out->Stop();
    EXPECT_TRUE(UntilClosed());
    // Nor did the buffer the player thread was sending: after the flush the
    // device got the new buffers alone (the stop sent all of them; the ramp
    // repeats every 256 bytes, so only the count tells a block apart).
    EXPECT_EQ(device->Written().size(), atFlush + sent.size());
  }
  EXPECT_TRUE(Errors().empty()) << Errors().front().text;
}

// Buffers without time stamps are timed from the frames sent since the
// stream's start, not by adding each buffer's rounded duration: after many
// buffers whose duration is no whole number of 100 ns units the stream time
// is still that of the total.
TEST_F(DSAudioOut, UnstampedBuffersAreTimedFromTheFramesSentInAll) {
  out->SetPrefillInterval(0);
  TDsOutSource* s = Source();
  struct Row {
    Cardinal rate, frames;
    int buffers;
  };
  for (const Row& row : {Row{44100, 1000, 20}, Row{22050, 333, 40}, Row{96000, 7, 90}}) {
    SCOPED_TRACE(row.rate);
    s->Start(FVMakeWaveFormat(row.rate, 16, 2, 3));
    for (int n = 0; n < row.buffers; ++n)
      s->Send(row.frames);
    s->Out->Stop();
    ASSERT_TRUE(UntilClosed());
    const Int64 frames = Int64{row.buffers} * row.frames;
    EXPECT_EQ(out->CurrentAudioTime(), frames * 10000000 / row.rate);
  }
  EXPECT_TRUE(Errors().empty());
}

// The stream's last blocks are with the device when its stop comes: the
// player thread hands the renderer the end of stream and waits there until
// the device played them (in virtual time it plays nothing until the test
// lets time pass). A flush, the upstream's own as a seek sends it while the
// thread waits, hands the end of stream back and ends the stream at once;
// a close, a change of device and the output's end stop the graph, which
// ends the wait too; a pause leaves it waiting until the output plays on.
// None of them waits for the player thread while it waits for them.
TEST_F(DSAudioOut, WhatComesWhileTheLastBlocksPlayOutNeverWaitsForThePlayOut) {
  backend->SetOutputDevices({"Test Output", "Other Output"});
  struct Row {
    const char* name;
    std::function<void()> act;
    bool endsAtOnce;
  };
  TDsOutSource* s = Source();
  const Row rows[] = {
      {"flush from upstream", [&] { s->Out->Notify(MakeOp<TCVFlushStreamOperation>()); }, true},
      {"flush", [&] { out->Flush(); }, true},
      {"close", [&] { out->SetOpened(false); }, true},
      {"other device", [&] { out->AudioOutputDevice()->SetName("Other Output"); }, true},
      {"disabled", [&] { out->SetEnabled(false); }, false},
      {"freed", [&] {
         out->Free();
         out = nullptr;
       }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    s->Start(kCd);
    for (int n = 0; n < 4; ++n)
      s->Send(1024);
    s->Out->Stop();
    auto device = backend->LastOutput();
    ASSERT_TRUE(device);
    ASSERT_TRUE(DsOutWait([&] { return out->PlayingOut(); }));
    EXPECT_EQ(device->Written().size(), 4u * 4096);
    {
      testkit::Watchdog dog(std::string(row.name) + " while the output plays out its last blocks");
      row.act();
    }
    if (!out)
      break;
    if (row.endsAtOnce) {
      // No device time passes: nothing more is played.
      EXPECT_TRUE(ProcessMessagesUntil([&] { return !out->IsOpen(); }, 10000));
      EXPECT_TRUE(device->Played().empty());
    } else {
      EXPECT_TRUE(out->PlayingOut());
      out->SetEnabled(true);
      EXPECT_TRUE(UntilClosed());
      EXPECT_EQ(device->Played().size(), 4u * 4096);
    }
    EXPECT_FALSE(out->PlayingOut());
  }
  EXPECT_TRUE(Errors().empty()) << Errors().front().text;
}
