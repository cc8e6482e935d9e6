// Files made by sox at test time, rendered through the scriptable wave device.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/dshow/DShowGraph.h"
#include "platform/dshow/tests/DShowTestUtil.h"
#include "platform/mm/TestWaveDevice.h"
#include "rtl/tests/Watchdog.h"

using namespace dshowtest;

namespace {

class Playback : public ::testing::Test {
protected:
  void SetUp() override {
    StartRunTime();
    device = std::make_shared<mm::TestWaveBackend>();
    device->SetCompletion(mm::TestCompletion::Instant);
    mm::SetWaveBackends({device});
    wav = TempPath("noise.wav");
    raw = TempPath("noise.raw");
    // Of stereo noise: every frame differs, so any shift shows.
    ASSERT_TRUE(Shell("sox -q -n -r 44100 -c 2 -b 16 " + wav + " synth 2.2 whitenoise vol 0.5"));
    ASSERT_TRUE(Shell("sox -q " + wav + " -t raw -e signed -b 16 " + raw));
    oracle = ReadAll(raw);
    ASSERT_EQ(oracle.size(), 97020u * 4);
  }
  void TearDown() override {
    control.reset();
    graph.reset();  // before its device goes
    std::remove(wav.c_str());
    std::remove(raw.c_str());
    if (!small.empty())
      std::remove(small.c_str());
    mm::SetWaveBackends({});
  }
  // A new graph rendering an 8 kHz mono 16-bit file of what the sox effect
  // makes (the file goes with the test).
  void RenderSmall(const std::string& effect) {
    small = TempPath("small.wav");
    ASSERT_TRUE(Shell("sox -q -n -r 8000 -c 1 -b 16 " + small + " " + effect));
    graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
    const std::u16string path = com::ToWide(small);
    ASSERT_EQ(graph->RenderFile(path.c_str(), nullptr), S_OK);
    control = As<IMediaControl>(graph);
  }

  // Waits for the running graph to complete, stops it, and checks that the
  // device played the file from 2.0 s on.
  void ExpectPlaysTheFileFromTwoSeconds(IGraphBuilder* running) {
    long code = 0;
    ASSERT_EQ(As<IMediaEvent>(running)->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    As<IMediaControl>(running)->Stop();
    const std::vector<std::uint8_t> played = device->LastOutput()->Played();
    const std::vector<std::uint8_t> tail(oracle.begin() + 88200 * 4, oracle.end());
    ASSERT_EQ(played.size(), tail.size());
    EXPECT_TRUE(played == tail);
  }

  std::shared_ptr<mm::TestWaveBackend> device;
  std::string wav, raw, small;
  Ref<IGraphBuilder> graph;
  Ref<IMediaControl> control;
  std::vector<std::uint8_t> oracle;
};

}  // namespace

TEST_F(Playback, RenderFilePlaysAWaveFileToTheEnd) {
  Ref<IGraphBuilder> graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
  const std::u16string path = com::ToWide(wav);
  ASSERT_EQ(graph->RenderFile(path.c_str(), nullptr), S_OK);
  Ref<IMediaSeeking> seeking = As<IMediaSeeking>(graph);
  LONGLONG duration = 0;
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 22000000);
  ASSERT_EQ(As<IMediaControl>(graph)->Run(), S_OK);
  long code = 0;
  ASSERT_EQ(As<IMediaEvent>(graph)->WaitForCompletion(20000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  ASSERT_EQ(As<IMediaControl>(graph)->Stop(), S_OK);
  auto out = device->LastOutput();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->Format().rate, 44100u);
  const std::vector<std::uint8_t> played = out->Played();
  ASSERT_EQ(played.size(), oracle.size());
  EXPECT_TRUE(played == oracle);
}

TEST_F(Playback, SeekingWhilePausedContinuesAtTheFrameAsked) {
  Ref<IGraphBuilder> graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
  const std::u16string path = com::ToWide(wav);
  ASSERT_EQ(graph->RenderFile(path.c_str(), nullptr), S_OK);
  Ref<IMediaControl> control = As<IMediaControl>(graph);
  ASSERT_EQ(control->Pause(), S_OK);
  LONGLONG to = 20000000;  // 2.0 s
  ASSERT_EQ(As<IMediaSeeking>(graph)->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr,
                                                   AM_SEEKING_NoPositioning),
            S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  ExpectPlaysTheFileFromTwoSeconds(graph.get());
}

// The graph's IMediaPosition is its IMediaSeeking in seconds: the same
// duration and rate, a seek that plays on from the frame asked, and a rate
// the stream cannot play refused, as IMediaSeeking refuses it.
TEST_F(Playback, ThePositionInSecondsSeeksAsTheSeekingDoes) {
  Ref<IGraphBuilder> graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
  const std::u16string path = com::ToWide(wav);
  ASSERT_EQ(graph->RenderFile(path.c_str(), nullptr), S_OK);
  Ref<IMediaPosition> position;
  ASSERT_EQ(graph->QueryInterface(IMediaPosition::IID, position.out()), S_OK);
  ASSERT_TRUE(position);
  // A tear-off with the graph's identity.
  Ref<IGraphBuilder> back;
  ASSERT_EQ(position->QueryInterface(IGraphBuilder::IID, back.out()), S_OK);
  EXPECT_EQ(back.get(), graph.get());

  REFTIME seconds = 0;
  ASSERT_EQ(position->get_Duration(&seconds), S_OK);
  EXPECT_DOUBLE_EQ(seconds, 2.2);
  ASSERT_EQ(position->get_StopTime(&seconds), S_OK);
  EXPECT_DOUBLE_EQ(seconds, 2.2);
  ASSERT_EQ(position->get_PrerollTime(&seconds), S_OK);
  EXPECT_EQ(seconds, 0.0);
  EXPECT_EQ(position->put_PrerollTime(0.5), E_NOTIMPL);
  LONG can = OAFALSE;
  ASSERT_EQ(position->CanSeekForward(&can), S_OK);
  EXPECT_EQ(can, OATRUE);
  can = OAFALSE;
  ASSERT_EQ(position->CanSeekBackward(&can), S_OK);
  EXPECT_EQ(can, OATRUE);

  struct RateRow {
    double rate;
    bool accepted;
  };
  for (const RateRow row : {RateRow{2.0, false}, RateRow{0.5, false}, RateRow{0.0, false}, RateRow{1.0, true}}) {
    SCOPED_TRACE(row.rate);
    const HRESULT seekingAnswer = As<IMediaSeeking>(graph)->SetRate(row.rate);
    const HRESULT hr = position->put_Rate(row.rate);
    EXPECT_EQ(hr, seekingAnswer);
    EXPECT_EQ(Succeeded(hr), row.accepted);
    double rate = 0;
    ASSERT_EQ(position->get_Rate(&rate), S_OK);
    EXPECT_EQ(rate, 1.0);
  }
  EXPECT_EQ(position->put_CurrentPosition(std::nan("")), E_INVALIDARG);

  Ref<IMediaControl> control = As<IMediaControl>(graph);
  ASSERT_EQ(control->Pause(), S_OK);
  ASSERT_EQ(position->put_CurrentPosition(2.0), S_OK);
  // What it reads depends on whether the renderer holds the first sample
  // after the seek yet; what plays shows where the seek went.
  ASSERT_EQ(position->get_CurrentPosition(&seconds), S_OK);
  EXPECT_GE(seconds, 0.0);
  EXPECT_LE(seconds, 2.2);
  ASSERT_EQ(control->Run(), S_OK);
  ExpectPlaysTheFileFromTwoSeconds(graph.get());
}

// The end of stream waits for the device to play the last blocks; a pause
// asked meanwhile must get through, and the stream then end after Run.
TEST_F(Playback, APauseWhileTheEndOfStreamWaitsForTheDevice) {
  device->SetCompletion(mm::TestCompletion::Manual);
  ASSERT_NO_FATAL_FAILURE(RenderSmall("synth 0.1 sine 440"));
  ASSERT_EQ(control->Run(), S_OK);
  auto out = device->LastOutput();
  ASSERT_TRUE(out);
  for (int i = 0; i < 500 && out->Written().size() < 1600; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(out->Written().size(), 1600u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the source goes on to the end of stream
  HRESULT pause;
  {
    testkit::Watchdog dog("Pause (the end of stream holds a lock that Pause needs)");
    pause = control->Pause();
  }
  EXPECT_TRUE(Succeeded(pause));
  ASSERT_EQ(control->Run(), S_OK);
  out->CompleteAll();
  long code = 0;
  ASSERT_EQ(As<IMediaEvent>(graph)->WaitForCompletion(20000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(out->Played().size(), 1600u);
  ASSERT_EQ(control->Stop(), S_OK);
}

// A file without samples ends its stream while the graph is paused, before
// the renderer streams; the graph still completes once it runs.
TEST_F(Playback, AnEmptyFileCompletesTheGraph) {
  ASSERT_NO_FATAL_FAILURE(RenderSmall("trim 0 0"));
  ASSERT_EQ(control->Pause(), S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the source sends its end of stream
  ASSERT_EQ(control->Run(), S_OK);
  long code = 0;
  ASSERT_EQ(As<IMediaEvent>(graph)->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_TRUE(device->LastOutput()->Played().empty());
}

// The device refuses a block: the graph hears of it and the stream ends. The
// refused block was never the device's: after a seek the stream plays to its
// end without waiting for that block to be played.
TEST_F(Playback, ABlockTheDeviceRefusedIsNotWaitedForAfterASeek) {
  ASSERT_NO_FATAL_FAILURE(RenderSmall("synth 0.5 sine 440"));
  device->FailNext(mm::WaveCall::Write, MMSYSERR_ERROR);
  ASSERT_EQ(control->Run(), S_OK);
  Ref<IMediaEvent> events = As<IMediaEvent>(graph);
  long code = 0;
  ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  LONGLONG to = 0;
  ASSERT_EQ(As<IMediaSeeking>(graph)->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr,
                                                   AM_SEEKING_NoPositioning),
            S_OK);
  EXPECT_EQ(events->WaitForCompletion(5000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_EQ(device->LastOutput()->Played().size(), 8000u);
}

TEST_F(Playback, ADeviceThatCannotOpenFailsThePause) {
  Ref<IGraphBuilder> graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
  const std::u16string path = com::ToWide(wav);
  ASSERT_EQ(graph->RenderFile(path.c_str(), nullptr), S_OK);
  device->FailOpen(mm::WaveBackend::kDefaultDevice, MMSYSERR_ALLOCATED);
  EXPECT_TRUE(Failed(As<IMediaControl>(graph)->Run()));
  OAFilterState state = -1;
  As<IMediaControl>(graph)->GetState(0, &state);
  EXPECT_EQ(state, State_Stopped);
}

// A file rendered while the graph is paused or runs: its chain joins the
// graph's state (and its renderer the completion count), so it plays; when a
// filter of it cannot follow, the call fails and takes the chain out again.
TEST_F(Playback, RenderFileOnAnActiveGraphJoinsItsState) {
  struct Case {
    FILTER_STATE state;
    bool deviceBusy;  // held open by another graph: the renderer connects, its pause fails
    HRESULT hr;
  };
  small = TempPath("small.wav");
  ASSERT_TRUE(Shell("sox -q -n -r 8000 -c 1 -b 16 " + small + " synth 0.2 sine 440"));
  const std::u16string path = com::ToWide(small);
  for (const Case c : {Case{State_Paused, false, S_OK}, Case{State_Running, false, S_OK},
                       Case{State_Running, true, VFW_E_NO_AUDIO_HARDWARE}}) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << (c.deviceBusy ? ", device busy" : ""));
    Ref<IGraphBuilder> holder;
    if (c.deviceBusy) {
      holder = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
      ASSERT_EQ(holder->RenderFile(path.c_str(), nullptr), S_OK);
      ASSERT_EQ(As<IMediaControl>(holder)->Pause(), S_OK);
      device->SetExclusive(true);
    }
    graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
    control = As<IMediaControl>(graph);
    ASSERT_EQ(c.state == State_Paused ? control->Pause() : control->Run(), S_OK);
    EXPECT_EQ(graph->RenderFile(path.c_str(), nullptr), c.hr);
    if (Failed(c.hr)) {
      EXPECT_EQ(FilterCount(graph.get()), 0u);
      EXPECT_EQ(control->Stop(), S_OK);
      As<IMediaControl>(holder)->Stop();
      continue;
    }
    Ref<IEnumFilters> e;
    ASSERT_EQ(graph->EnumFilters(Out(e)), S_OK);
    IBaseFilter* f = nullptr;
    while (e->Next(1, &f, nullptr) == S_OK) {
      Ref<IBaseFilter> filter = Ref<IBaseFilter>::Adopt(f);
      FILTER_STATE s = State_Stopped;
      filter->GetState(0, &s);
      EXPECT_EQ(s, c.state);
    }
    ASSERT_EQ(control->Run(), S_OK);
    long code = 0;
    ASSERT_EQ(As<IMediaEvent>(graph)->WaitForCompletion(5000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    ASSERT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(device->LastOutput()->Played().size(), 3200u);
  }
}
