// The media run time against GStreamer, timed in the same run:
//  dshow_wav_render  a 60 s WAV to the Null Renderer without a clock, from
//                    building the graph to its teardown, beside
//                    "filesrc ! wavparse ! fakesink sync=false";
//  dshow_inplace4    4 KiB samples through four pass-through in-place filters
//                    (sample grabbers) to the Null Renderer, beside
//                    "fakesrc ! identity x4 ! fakesink" (per call: build,
//                    push the samples, tear down, on both sides).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#ifdef FV_HAVE_GSTREAMER
#include "bench/GstPeer.h"
#endif

#include "bench/Compare.h"
#include "directshow/DSBaseClass.h"
#include "platform/com/ComApi.h"
#include "platform/dshow/DShowGraph.h"
#include "platform/dshow/DShowRuntime.h"
#include "platform/mm/TestWaveDevice.h"

namespace {

// With kSamples this fixes the load of one dshow_inplace4 call on both sides: 20000 × 4096 =
// 81,920,000 bytes.
constexpr long kSampleBytes = 4096;
constexpr int kSamples = 20000;
const CLSID& kGrabber = CLSID_SampleGrabber;

// Each case calls this first. The static initialiser runs its body once per process, so whichever
// case comes first does the setup and later calls cost nothing.
void Start() {
  static const bool started = [] {
    rtl::InitializeUnit(dshow::DShowUnit);
    mm::SetWaveBackends({std::make_shared<mm::TestWaveBackend>()});
#ifdef FV_HAVE_GSTREAMER
    gst_init(nullptr, nullptr);
#endif
    return true;
  }();
  (void)started;
}

// An ordinary function rather than an assert, so the calls passed as arguments are evaluated in
// every build.
void Check(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(what);
}

Ref<IPin> PinOf(IBaseFilter* f, PIN_DIRECTION dir) { return QBDSGetPin(f, dir); }

// A source whose pin the benchmark pushes 4 KiB samples through.
class PushPin : public TDSBaseOutputPin {
public:
  PushPin(TDSBaseFilter* f, HRESULT& hr) : TDSBaseOutputPin("push pin", f, f->Lock(), hr, u"Out") {}
  // Compares the major type alone; subtype and format block are left to the other pin.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
    return mt->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(Integer pos, AM_MEDIA_TYPE* mt) override {
    // Position 0 is the one type on offer; the answer for other positions ends the enumeration.
    if (pos != 0)
      return VFW_S_NO_MORE_ITEMS;
    DSInitMediaType(*mt);
    mt->majortype = MEDIATYPE_Stream;
    mt->formattype = FORMAT_None;
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES*) override {
    // Four buffers of 4096 bytes, alignment 1, no prefix. Push marks each sample as 4096 bytes
    // long, so the buffers must not be smaller than kSampleBytes.
    ALLOCATOR_PROPERTIES want{4, kSampleBytes, 1, 0}, got{};
    return alloc->SetProperties(&want, &got);
  }
};

class PushSource : public TDSBaseFilter {
public:
  PushSource() : TDSBaseFilter("push source", nullptr, GUID_NULL) {
    HRESULT hr = S_OK;
    FPin.reset(Create<PushPin>(this, hr));
  }
  Integer GetPinCount() override { return 1; }
  // The pointer is borrowed: FPin keeps ownership, so it is valid only while the filter lives.
  TDSBasePin* GetPin(Integer n) override { return n == 0 ? FPin.get() : nullptr; }
  // Needs a running or paused graph, because the allocator hands out no buffers before that. Times
  // are in 100 ns units and adjoin: sample 3 spans 3000 to 4000. Each Ref goes at the end of its
  // round, giving the buffer back for reuse. An S_FALSE from downstream, meaning no more data is
  // wanted, also ends the push as a failure.
  bool Push(int count) {
    for (int i = 0; i < count; ++i) {
      REFERENCE_TIME start = i * 1000LL, stop = start + 1000;
      Ref<IMediaSample> s;
      if (Failed(FPin->GetDeliveryBuffer(s, &start, &stop, 0)))
        return false;
      s->SetActualDataLength(kSampleBytes);
      s->SetTime(&start, &stop);
      if (FPin->Deliver(s.get()) != S_OK)
        return false;
    }
    return FPin->DeliverEndOfStream() == S_OK;
  }

private:
  std::unique_ptr<PushPin, TObjectFree> FPin;
};

Ref<IBaseFilter> Make(const CLSID& clsid) {
  Ref<IBaseFilter> f;
  Check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.out()) == S_OK, "filter not made");
  return f;
}

Ref<IGraphBuilder> NewGraph() {
  Ref<IGraphBuilder> g;
  Check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, g.out()) == S_OK,
        "graph not made");
  return g;
}

void RunToEnd(IGraphBuilder* graph) {
  // Must come before Run: with a clock, the renderer would hold samples until their time stamps
  // are due and the run would take the length of the audio.
  Check(As<IMediaFilter>(graph)->SetSyncSource(nullptr) == S_OK, "no clock refused");
  Check(As<IMediaControl>(graph)->Run() == S_OK, "run failed");
  long code = 0;
  // The wait also returns S_OK when playback was aborted, so the event code has to be checked too.
  // The limit is 60000 ms.
  Check(As<IMediaEvent>(graph)->WaitForCompletion(60000, &code) == S_OK && code == EC_COMPLETE, "no completion");
  As<IMediaControl>(graph)->Stop();
}

void OursWavRender(const std::string& path) {
  Ref<IGraphBuilder> graph = NewGraph();
  Ref<IBaseFilter> source;
  const std::u16string wide = com::ToWide(path);
  Check(graph->AddSourceFilter(wide.c_str(), u"source", reinterpret_cast<IBaseFilter**>(source.out())) == S_OK,
        "source");
  Ref<IBaseFilter> null = Make(CLSID_NullRenderer);
  Check(graph->AddFilter(null.get(), u"null") == S_OK, "add");
  // ConnectDirect inserts no filters of its own, so the timed chain is just the source and the
  // renderer.
  Check(graph->ConnectDirect(PinOf(source.get(), PINDIR_OUTPUT).get(), PinOf(null.get(), PINDIR_INPUT).get(),
                             nullptr) == S_OK,
        "connect");
  RunToEnd(graph.get());
}

void OursInPlace4() {
  Ref<IGraphBuilder> graph = NewGraph();
  auto* source = Create<PushSource>();
  // Keeps the source alive while the raw pointer is used for GetPin and Push, which needs the
  // concrete class.
  Ref<IBaseFilter> keep(source);
  Check(graph->AddFilter(source, u"source") == S_OK, "add");
  // The open end of the chain: it starts at the source and moves to each grabber's output in turn,
  // until the renderer takes the last one.
  IPin* out = source->GetPin(0);
  for (int i = 0; i < 4; ++i) {
    Ref<IBaseFilter> g = Make(kGrabber);
    // Names must differ (grabber0 to grabber3): a duplicate makes AddFilter return a success code
    // other than S_OK, which Check rejects.
    const std::u16string name = u"grabber" + com::ToWide(std::to_string(i));
    Check(graph->AddFilter(g.get(), name.c_str()) == S_OK, "add");
    Check(graph->ConnectDirect(out, PinOf(g.get(), PINDIR_INPUT).get(), nullptr) == S_OK, "connect");
    out = PinOf(g.get(), PINDIR_OUTPUT).get();  // the filter stays in the graph, which holds it
  }
  Ref<IBaseFilter> null = Make(CLSID_NullRenderer);
  Check(graph->AddFilter(null.get(), u"null") == S_OK, "add");
  Check(graph->ConnectDirect(out, PinOf(null.get(), PINDIR_INPUT).get(), nullptr) == S_OK, "connect");
  Check(As<IMediaFilter>(graph)->SetSyncSource(nullptr) == S_OK, "no clock refused");
  Check(As<IMediaControl>(graph)->Run() == S_OK, "run failed");
  // Runs on this thread and ends with the end of stream, so no wait for EC_COMPLETE follows as in
  // RunToEnd.
  Check(source->Push(kSamples), "push failed");
  As<IMediaControl>(graph)->Stop();
  graph->RemoveFilter(source);
}

#ifdef FV_HAVE_GSTREAMER
void GstPlay(const std::string& text) {
  GstElement* pipe = fvbench::GstParse(text);
  const bool ok = fvbench::GstPlayToEnd(pipe);
  // Released before the check, so a failed pipeline is freed before the exception leaves.
  gst_object_unref(pipe);
  Check(ok, "the pipeline failed");
}
#endif

const int wav_render = fvbench::Compare("dshow_wav_render", [] {
  Start();
  // Static, so the lambdas below can use it without a capture; the process id keeps parallel runs
  // off each other's file.
  static const std::string path = "/tmp/bench_dshow_" + std::to_string(::getpid()) + ".wav";
  // Makes the file once. If sox fails, the exception leaves the static uninitialised and the next
  // call tries again.
  static const bool made = [] {
    const std::string cmd = "sox -q -n -r 44100 -c 2 -b 16 " + path + " synth 60 whitenoise vol 0.5";
    Check(std::system(cmd.c_str()) == 0, "sox could not make the WAV");
    // Registered after path was constructed, so at exit the handler runs before path is destroyed.
    std::atexit([] { std::remove(path.c_str()); });
    return true;
  }();
  (void)made;
  fvbench::Sides sides;
  sides.ours = [] { OursWavRender(path); };
#ifdef FV_HAVE_GSTREAMER
  sides.peer = [] { GstPlay("filesrc location=" + path + " ! wavparse ! fakesink sync=false"); };
#endif
  return sides;
});

const int inplace4 = fvbench::Compare("dshow_inplace4", [] {
  Start();
  fvbench::Sides sides;
  sides.ours = [] { OursInPlace4(); };
#ifdef FV_HAVE_GSTREAMER
  sides.peer = [] {
    // Built from the same constants as our side, so changing the count or size there keeps both
    // loads equal.
    GstPlay("fakesrc num-buffers=" + std::to_string(kSamples) + " sizetype=fixed sizemax=" +
            std::to_string(kSampleBytes) +
            " ! identity ! identity ! identity ! identity ! fakesink sync=false");
  };
#endif
  return sides;
});

}  // namespace
