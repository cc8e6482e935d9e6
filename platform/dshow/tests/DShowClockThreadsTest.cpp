// The audio renderer's clock and seeking on a playing graph, with the
// scriptable wave device in virtual time: the device plays only when the test
// lets time pass, so the clock's readings are exact.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "platform/dshow/DShowGraph.h"
#include "platform/dshow/DShowInternal.h"
#include "platform/dshow/DShowPlayback.h"
#include "platform/dshow/tests/DShowTestFilters.h"
#include "platform/dshow/tests/DShowTestUtil.h"
#include "platform/mm/TestWaveDevice.h"

using namespace dshowtest;

namespace {

constexpr std::uint64_t BytesPerSecond = 44100 * 4;

// Waits (polling) until the condition holds or the time is up.
template <class F>
bool WaitFor(F&& condition, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

Ref<IBaseFilter> FilterOfClass(IGraphBuilder* graph, const CLSID& clsid) {
  Ref<IEnumFilters> e;
  graph->EnumFilters(Out(e));
  IBaseFilter* f = nullptr;
  ULONG got = 0;
  Ref<IBaseFilter> found;
  while (e->Next(1, &f, &got) == S_OK) {
    Ref<IBaseFilter> filter = Ref<IBaseFilter>::Adopt(f);
    CLSID id{};
    if (filter->GetClassID(&id) == S_OK && id == clsid)
      found = filter;
  }
  return found;
}

class RendererClock : public ::testing::Test {
protected:
  void SetUp() override {
    StartRunTime();
    device = std::make_shared<mm::TestWaveBackend>();
    device->SetCompletion(mm::TestCompletion::VirtualClock);
    mm::SetWaveBackends({device});
    wav = TempPath("noise.wav");
    raw = TempPath("noise.raw");
    ASSERT_TRUE(Shell("sox -q -n -r 44100 -c 2 -b 16 " + wav + " synth 3 whitenoise vol 0.5"));
    ASSERT_TRUE(Shell("sox -q " + wav + " -t raw -e signed -b 16 " + raw));
    oracle = ReadAll(raw);
    graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
    const std::u16string path = com::ToWide(wav);
    ASSERT_EQ(graph->RenderFile(path.c_str(), nullptr), S_OK);
  }
  void TearDown() override {
    if (graph)
      As<IMediaControl>(graph)->Stop();
    graph.reset();
    std::remove(wav.c_str());
    std::remove(raw.c_str());
    mm::SetWaveBackends({});
  }
  // Lets device time pass in 10 ms steps, each once the renderer has filled
  // the device's queue (or the stream has ended), so that the test and the
  // streaming thread do not call the device at once.
  // The stream's end is reached when the bytes written since the device's
  // last reset are those left from the position played from.
  void Play(std::uint64_t microseconds, std::size_t from = 0) {
    auto out = device->LastOutput();
    ASSERT_TRUE(out);
    for (std::uint64_t done = 0; done < microseconds; done += 10000) {
      const std::uint64_t step = std::min<std::uint64_t>(10000, microseconds - done);
      WaitFor([&] { return out->Queued() >= 8 || WrittenSinceReset() >= oracle.size() - from; });
      out->Advance(step);
    }
  }
  std::size_t WrittenSinceReset() {
    std::size_t n = 0;
    for (const mm::TestWaveCall& c : device->Calls()) {
      if (c.call == mm::WaveCall::Reset)
        n = 0;
      else if (c.call == mm::WaveCall::Write)
        n += c.bytes.size();
    }
    return n;
  }
  Ref<IReferenceClock> GraphClock() {
    Ref<IReferenceClock> clock;
    EXPECT_EQ(As<IMediaFilter>(graph)->GetSyncSource(Out(clock)), S_OK);
    return clock;
  }

  std::shared_ptr<mm::TestWaveBackend> device;
  std::string wav, raw;
  std::vector<std::uint8_t> oracle;
  Ref<IGraphBuilder> graph;
};

}  // namespace

TEST_F(RendererClock, TheGraphRunsOnTheRenderersClockWhichFollowsTheDevice) {
  ASSERT_EQ(As<IMediaControl>(graph)->Run(), S_OK);
  Ref<IBaseFilter> renderer = FilterOfClass(graph.get(), CLSID_DSoundRender);
  ASSERT_TRUE(renderer);
  Ref<IReferenceClock> own = As<IReferenceClock>(renderer);
  Ref<IReferenceClock> clock = GraphClock();
  ASSERT_TRUE(clock);
  EXPECT_EQ(clock.get(), own.get());

  Play(100000);  // the device plays: from now on its position is the time
  REFERENCE_TIME t0 = 0, t1 = 0;
  ASSERT_EQ(clock->GetTime(&t0), S_OK);
  Play(500000);
  ASSERT_EQ(clock->GetTime(&t1), S_OK);
  EXPECT_EQ(t1 - t0, 5000000);

  // A 23 ms period: 43 releases in one second of the device.
  HANDLE sem = CreateSemaphore(nullptr, 0, 1000, nullptr);
  DWORD_PTR cookie = 0;
  ASSERT_EQ(clock->AdvisePeriodic(t1 + 230000, 230000, reinterpret_cast<HSEMAPHORE>(sem), &cookie), S_OK);
  Play(1000000);
  REFERENCE_TIME t2 = 0;
  clock->GetTime(&t2);
  EXPECT_EQ(t2 - t1, 10000000);
  int releases = 0;
  while (WaitForSingleObject(sem, releases < 43 ? 5000 : 200) == WAIT_OBJECT_0)
    ++releases;
  EXPECT_EQ(releases, 43);
  EXPECT_EQ(clock->Unadvise(cookie), S_OK);
  CloseHandle(sem);
}

TEST_F(RendererClock, ANullRenderersSampleWaitsForItsTimeOnTheDevice) {
  TestSource* source = Create<TestSource>("source", nullptr);
  Ref<IBaseFilter> keep(source);
  Ref<IBaseFilter> null;
  ASSERT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, null.out()), S_OK);
  ASSERT_EQ(graph->AddFilter(source, u"source"), S_OK);
  ASSERT_EQ(graph->AddFilter(null.get(), u"null"), S_OK);
  ASSERT_EQ(graph->ConnectDirect(source->Out(), QBDSGetInputPin(null.get()).get(), nullptr), S_OK);
  ASSERT_EQ(As<IMediaControl>(graph)->Run(), S_OK);
  Play(100000);
  Ref<IReferenceClock> clock = GraphClock();
  REFERENCE_TIME now = 0;
  ASSERT_EQ(clock->GetTime(&now), S_OK);
  // A sample due one second of device time from now.
  REFERENCE_TIME start = now - source->StartTime() + 10000000, stop = start + 10000;
  auto delivered = std::async(std::launch::async, [&] {
    Ref<IMediaSample> s;
    auto* pin = static_cast<TDSBaseOutputPin*>(source->GetPin(0));
    HRESULT hr = pin->GetDeliveryBuffer(s, &start, &stop, 0);
    if (Failed(hr))
      return hr;
    s->SetActualDataLength(4);
    s->SetTime(&start, &stop);
    return pin->Deliver(s.get());
  });
  Play(900000);
  EXPECT_EQ(delivered.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  Play(200000);
  ASSERT_EQ(delivered.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(delivered.get(), S_OK);
  As<IMediaControl>(graph)->Stop();
  graph->RemoveFilter(source);
}

TEST_F(RendererClock, SeekingAPlayingFileContinuesAtTheFrameAsked) {
  ASSERT_EQ(As<IMediaControl>(graph)->Run(), S_OK);
  Play(200000);
  LONGLONG to = 20000000;  // 2.0 s
  ASSERT_EQ(As<IMediaSeeking>(graph)->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr,
                                                   AM_SEEKING_NoPositioning),
            S_OK);
  Play(1200000, 88200 * 4);  // more than the second left
  long code = 0;
  ASSERT_EQ(As<IMediaEvent>(graph)->WaitForCompletion(5000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  const std::vector<std::uint8_t> played = device->LastOutput()->Played();
  std::vector<std::uint8_t> expected(oracle.begin(), oracle.begin() + 200000 * BytesPerSecond / 1000000);
  expected.insert(expected.end(), oracle.begin() + 88200 * 4, oracle.end());
  ASSERT_EQ(played.size(), expected.size());
  EXPECT_TRUE(played == expected);
}

// A program seeks the source's pin while the graph runs: the renderer's flush
// resets the device, whose position goes back to 0. The clock keeps the time
// it reached; the position's fall is not taken for a wrap of 4 GiB played.
TEST_F(RendererClock, AFlushWhileTheDevicePlaysKeepsTheTime) {
  ASSERT_EQ(As<IMediaControl>(graph)->Run(), S_OK);
  Play(200000);
  Ref<IReferenceClock> clock = GraphClock();
  ASSERT_TRUE(clock);
  REFERENCE_TIME before = 0, after = 0;
  ASSERT_EQ(clock->GetTime(&before), S_OK);  // the time follows the device now
  Ref<IBaseFilter> renderer = FilterOfClass(graph.get(), CLSID_DSoundRender);
  ASSERT_TRUE(renderer);
  Ref<IPin> out;
  ASSERT_EQ(FilterPinOf(renderer.get(), PINDIR_INPUT)->ConnectedTo(Out(out)), S_OK);
  LONGLONG to = 10000000;
  ASSERT_EQ(As<IMediaSeeking>(out)->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr,
                                                 AM_SEEKING_NoPositioning),
            S_OK);
  ASSERT_EQ(clock->GetTime(&after), S_OK);
  EXPECT_GE(after, before);
  EXPECT_LT(after - before, 10000000) << "the clock jumped ahead by " << (after - before) / 10000000 << " s";
  ASSERT_EQ(As<IMediaControl>(graph)->Stop(), S_OK);
}

TEST_F(RendererClock, ADeviceThatCannotOpenHasNoAudioHardware) {
  device->FailOpen(mm::WaveBackend::kDefaultDevice, MMSYSERR_ALLOCATED);
  EXPECT_EQ(As<IMediaControl>(graph)->Run(), VFW_E_NO_AUDIO_HARDWARE);
}

TEST_F(RendererClock, VolumeAndBalanceScaleTheSamples) {
  device->SetCompletion(mm::TestCompletion::Instant);
  Ref<IBasicAudio> audio = As<IBasicAudio>(graph);
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->put_Volume(1), E_INVALIDARG);
  EXPECT_EQ(audio->put_Balance(-10001), E_INVALIDARG);
  ASSERT_EQ(audio->put_Volume(-602), S_OK);     // half the amplitude
  ASSERT_EQ(audio->put_Balance(10000), S_OK);   // the left channel silent
  long volume = 0;
  ASSERT_EQ(audio->get_Volume(&volume), S_OK);
  EXPECT_EQ(volume, -602);
  ASSERT_EQ(As<IMediaControl>(graph)->Run(), S_OK);
  long code = 0;
  ASSERT_EQ(As<IMediaEvent>(graph)->WaitForCompletion(20000, &code), S_OK);
  const std::vector<std::uint8_t> played = device->LastOutput()->Played();
  ASSERT_EQ(played.size(), oracle.size());
  // The right channel at -6.02 dB, each sample rounded to the nearest.
  const double gain = std::pow(10.0, -602 / 2000.0);
  int loudLeft = 0;
  std::size_t off = 0;
  for (std::size_t i = 0; i + 3 < played.size(); i += 4) {
    const auto sample = [](const std::uint8_t* p) { return static_cast<std::int16_t>(p[0] | p[1] << 8); };
    loudLeft = std::max(loudLeft, std::abs(sample(&played[i])));
    if (sample(&played[i + 2]) != std::lround(sample(&oracle[i + 2]) * gain))
      ++off;
  }
  EXPECT_EQ(loudLeft, 0);
  EXPECT_EQ(off, 0u);
}

// A device that plays every block as it is written (as ALSA's null PCM does)
// and holds nothing leaves the clock on the monotonic clock's pace: its
// advise worker then sleeps until each release is due and wakes about once
// per period (a 20 ms look-again beat doubled that for a 25 ms period). Late
// wakes only lower the count.
TEST_F(RendererClock, ADeviceThatHoldsNothingWakesTheClocksWorkerOncePerPeriod) {
  device->SetCompletion(mm::TestCompletion::Instant);
  ASSERT_EQ(As<IMediaControl>(graph)->Run(), S_OK);
  // The whole file goes through the device at once. Blocks written before
  // the device was started wait for its start: only once it holds nothing
  // does the clock leave the device's pace.
  ASSERT_TRUE(WaitFor([&] { return WrittenSinceReset() >= oracle.size(); }));
  auto out = device->LastOutput();
  ASSERT_TRUE(out);
  ASSERT_TRUE(WaitFor([&] { return out->Queued() == 0 && !out->IsPaused(); }));
  Ref<IReferenceClock> clock = GraphClock();
  ASSERT_TRUE(clock);
  HANDLE sem = CreateSemaphore(nullptr, 0, 1000, nullptr);
  const REFERENCE_TIME period = 250000;  // 25 ms
  REFERENCE_TIME start = 0;
  clock->GetTime(&start);
  const std::uint64_t before = dshow::AudioClockWorkerWakeups(clock.get());
  DWORD_PTR cookie = 0;
  ASSERT_EQ(clock->AdvisePeriodic(start + period, period, reinterpret_cast<HSEMAPHORE>(sem), &cookie), S_OK);
  int released = 0;
  while (released < 12 && WaitForSingleObject(sem, 5000) == WAIT_OBJECT_0)
    ++released;
  EXPECT_EQ(released, 12);
  EXPECT_EQ(clock->Unadvise(cookie), S_OK);
  REFERENCE_TIME end = 0;
  clock->GetTime(&end);
  const std::uint64_t wakeups = dshow::AudioClockWorkerWakeups(clock.get()) - before;
  // The clock kept the monotonic pace (a time that ran ahead would release
  // in no time), one wake-up per period passed and a few more for the
  // advise's start and the last look.
  EXPECT_GE(end - start, 12 * period);
  EXPECT_GT(wakeups, 0u);
  EXPECT_LE(wakeups, static_cast<std::uint64_t>((end - start) / period + 4));
  CloseHandle(sem);
}
