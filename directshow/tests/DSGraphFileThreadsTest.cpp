// Graphs over a sox-made WAV file, driven through the graph owner and the
// manual clock: media events on the main thread, a device write failure, the
// saved graph file, the renderer's connected type and a graph that moves one
// sample per clock step. The file's streaming threads run here.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "directshow/DSBaseClassNames.h"
#include "directshow/DSGraphProperty.h"
#include "directshow/DSManualTimer.h"
#include "directshow/DSSampleGrabber.h"
#include "directshow/tests/DSTestFiles.h"
#include "platform/com/ComApi.h"
#include "platform/dshow/DShowRuntime.h"
#include "platform/mm/TestWaveDevice.h"

namespace {

using dstest::Shell;
using dstest::TScratch;

template <class I>
I** Out(Ref<I>& r) {
  return reinterpret_cast<I**>(r.out());
}

Ref<IPin> PinOf(IBaseFilter* filter, PIN_DIRECTION dir) {
  Ref<IEnumPins> pins;
  if (!filter || Failed(filter->EnumPins(Out(pins))))
    return nullptr;
  for (;;) {
    Ref<IPin> pin;
    if (pins->Next(1, Out(pin), nullptr) != S_OK || !pin)
      return nullptr;
    PIN_DIRECTION d;
    if (Succeeded(pin->QueryDirection(&d)) && d == dir)
      return pin;
  }
}

class GraphOnAFile : public ::testing::Test {
protected:
  void SetUp() override {
    rtl::InitializeUnit(dshow::DShowUnit);
    rtl::InitializeUnit(PXStreamTypesUnit);
    device = std::make_shared<mm::TestWaveBackend>();
    device->SetCompletion(mm::TestCompletion::Instant);
    mm::SetWaveBackends({device});
    ASSERT_TRUE(Shell("sox -q -n -r 44100 -c 2 -b 16 '" + wav.Path + "' synth " + Seconds() + " sine 440 vol 0.5"));
    owner = Create<TQBComponent>(nullptr);
    graph = Create<TDSGraph>(owner, owner->Lock(), [this](long code, LONG_PTR, LONG_PTR) {
      events.push_back(code);
      eventThreads.push_back(rtl::CurrentThreadId());
    });
  }
  void TearDown() override {
    graph->Stop(false);
    graph->Free();
    owner->Free();
    mm::SetWaveBackends({});
  }
  // The length of the file the test reads.
  virtual std::string Seconds() const { return "0.5"; }
  // The file rendered to the audio renderer, events on, ready to run.
  void RenderTheFile() {
    ASSERT_TRUE(graph->CreateGraph());
    ASSERT_EQ(S_OK, graph->Graph()->RenderFile(com::ToWide(wav.Path).c_str(), nullptr));
    ASSERT_TRUE(graph->SetMediaEvent());
    ASSERT_TRUE(graph->GetMediaControl());
  }
  bool Seen(long code) const { return std::find(events.begin(), events.end(), code) != events.end(); }

  TScratch wav{"graph.wav"};
  std::shared_ptr<mm::TestWaveBackend> device;
  TQBComponent* owner = nullptr;
  TDSGraph* graph = nullptr;
  std::vector<long> events;
  std::vector<Cardinal> eventThreads;
};

TEST_F(GraphOnAFile, TheEndReachesOnNotifyOnTheMainThreadAndTheGraphIsSaved) {
  RenderTheFile();
  // The renderer's connected type, described.
  Ref<IBaseFilter> renderer = graph->GetAudioRender();
  ASSERT_TRUE(renderer);
  DSMediaTypeHolder mt;
  ASSERT_EQ(S_OK, PinOf(renderer.get(), PINDIR_INPUT)->ConnectionMediaType(&mt.mt));
  EXPECT_EQ("Major Type: Audio - Sub Type: PCM Format: WaveFormatEx: PCM, 44100 Hertz, 16 Bits, 2 Channels",
            DSGetMediaTypeDescription(mt.mt));

  ASSERT_TRUE(graph->Run());
  ASSERT_TRUE(ProcessMessagesUntil([&] { return Seen(EC_COMPLETE); }, 10000));
  for (Cardinal thread : eventThreads)
    EXPECT_EQ(rtl::CurrentThreadId(), thread);

  // The saved file is a compound file holding the graph's stream.
  graph->Stop(true);
  TScratch saved{"graph.grf"};
  ASSERT_TRUE(graph->SaveToFile(saved.Path));
  EXPECT_TRUE(Shell("/usr/bin/python3 -c \"import olefile, sys; sys.exit(0 if olefile.OleFileIO(sys.argv[1])"
                    ".exists('ActiveMovieGraph') else 1)\" '" +
                    saved.Path + "'"));
}

TEST_F(GraphOnAFile, AWriteFailureOfTheDeviceReachesOnAborted) {
  int aborted = 0;
  Cardinal abortedOn = 0;
  graph->OnAborted = TNotifyEvent([&](TObject* sender) {
    EXPECT_EQ(owner, sender);
    abortedOn = rtl::CurrentThreadId();
    ++aborted;
  });
  RenderTheFile();
  device->FailNext(mm::WaveCall::Write, MMSYSERR_ERROR);
  ASSERT_TRUE(graph->Run());
  ASSERT_TRUE(ProcessMessagesUntil([&] { return aborted > 0; }, 10000));
  EXPECT_EQ(1, aborted);
  EXPECT_EQ(rtl::CurrentThreadId(), abortedOn);
  EXPECT_TRUE(Seen(EC_ERRORABORT));
}

// The file through a Sample Grabber into the Null Renderer on the manual
// clock: the renderer holds each sample until a step, so every step lets
// exactly one more sample reach the grabber.
class ManualClockOnAFile : public GraphOnAFile {
protected:
  // Longer than the steps take, so that the file does not end first.
  std::string Seconds() const override { return "5"; }

  // The graph on the manual clock, events on, ready to run.
  void BuildGrabberGraph() {
    ASSERT_TRUE(graph->CreateGraph());
    IGraphBuilder* g = graph->Graph();
    Ref<IBaseFilter> source, grabber, null;
    ASSERT_EQ(S_OK, g->AddSourceFilter(com::ToWide(wav.Path).c_str(), u"File", Out(source)));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(grabber.out())));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(null.out())));
    ASSERT_EQ(S_OK, g->AddFilter(grabber.get(), u"Grabber"));
    ASSERT_EQ(S_OK, g->AddFilter(null.get(), u"Null"));
    callback.reset(Create<TDSSampleGrabberCB>(TDSBufferNotifyEvent([this](double, IMediaSample*) { ++grabbed; })));
    ASSERT_EQ(S_OK, grabber->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(sg.out())));
    ASSERT_EQ(S_OK, sg->SetCallback(callback.get(), 0));
    ASSERT_EQ(S_OK, g->Connect(PinOf(source.get(), PINDIR_OUTPUT).get(), PinOf(grabber.get(), PINDIR_INPUT).get()));
    ASSERT_EQ(S_OK, g->Connect(PinOf(grabber.get(), PINDIR_OUTPUT).get(), PinOf(null.get(), PINDIR_INPUT).get()));
    clock.reset(Create<TGZDSManualTimer>());
    ASSERT_EQ(S_OK, g->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(filter.out())));
    ASSERT_EQ(S_OK, filter->SetSyncSource(clock.get()));
    ASSERT_TRUE(graph->SetMediaEvent());
    ASSERT_TRUE(graph->GetMediaControl());
  }
  void TearDown() override {
    graph->Stop(true);
    if (sg)
      sg->SetCallback(nullptr, 0);
    if (filter)
      filter->SetSyncSource(nullptr);
    GraphOnAFile::TearDown();
  }
  // Waits until the renderer waits on the clock again; the grabber count then.
  int Settled() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (clock->PendingAdvises() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    return grabbed.load();
  }

  std::atomic<int> grabbed{0};
  std::unique_ptr<TDSSampleGrabberCB, TObjectFree> callback;
  Ref<ISampleGrabber> sg;
  std::unique_ptr<TGZDSManualTimer, TObjectFree> clock;
  Ref<IMediaFilter> filter;
};

TEST_F(ManualClockOnAFile, EachStepReleasesOneSample) {
  ASSERT_NO_FATAL_FAILURE(BuildGrabberGraph());
  ASSERT_TRUE(graph->Run());
  int before = Settled();
  ASSERT_GT(before, 0);
  for (int step = 0; step < 5; ++step) {
    SCOPED_TRACE(step);
    ASSERT_EQ(1, clock->PendingAdvises());
    clock->Clock();
    const int after = Settled();
    EXPECT_EQ(before + 1, after);
    before = after;
  }
  // Without a step nothing more passes.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(before, grabbed.load());
}

// A file of one sample stepped to its end: the clock stands at the sample's
// start, short of its stop time, and moves no more; the end still completes.
class ManualClockToTheEnd : public ManualClockOnAFile {
protected:
  std::string Seconds() const override { return "0.05"; }
};

TEST_F(ManualClockToTheEnd, TheEndCompletesThoughTheClockStandsStill) {
  ASSERT_NO_FATAL_FAILURE(BuildGrabberGraph());
  ASSERT_TRUE(graph->Run());
  const bool complete = ProcessMessagesUntil(
      [&] {
        if (clock->PendingAdvises() > 0)
          clock->Clock();
        return Seen(EC_COMPLETE);
      },
      10000);
  EXPECT_TRUE(complete);
  EXPECT_GT(grabbed.load(), 0);
}

}  // namespace
