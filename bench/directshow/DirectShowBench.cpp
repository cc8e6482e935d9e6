// The COM kernel and the media-type helpers beside GLib's object system and
// GStreamer's caps, in the same run.
//
//  com_create:   CoCreateInstance of a registered class, QueryInterface for a
//                second interface, and the releases of both references.
//                Peer: g_object_new of a plain GObject and g_object_unref.
//  ds_mediatype: copy (DSCopyMediaType), compare (DSIsEqualMediaType) and free
//                (QBDSFreeMediaType) of a 44.1 kHz stereo 16-bit PCM media
//                type with its 18-byte format block.
//                Peer: gst_caps_copy, gst_caps_is_equal and gst_caps_unref of
//                the same format as caps.
//
// Both sides are timed by the process's CPU time per call, over a batch.
#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>

#include "bench/CpuTime.h"
#include "directshow/DSBaseClass.h"

#ifdef FV_HAVE_GSTREAMER
#include <gst/gst.h>
#endif

namespace {

double CpuNow() { return fvbench::ProcessCpuSeconds(); }

constexpr int kIterations = 10;
constexpr int kBatch = 200000;

template <class F>
void Batched(benchmark::State& state, F&& body) {
  for (auto _ : state) {
    const double t0 = CpuNow();
    for (int i = 0; i < kBatch; ++i)
      body();
    state.SetIterationTime((CpuNow() - t0) / kBatch);
  }
}

struct IFirst : IInterface {
  FV_IID("{A0C1E7B2-5D34-4F61-9E08-2B7C4D1A6F01}");
  virtual int First() = 0;
};
struct ISecond : IInterface {
  FV_IID("{A0C1E7B2-5D34-4F61-9E08-2B7C4D1A6F02}");
  virtual int Second() = 0;
};
class Thing : public TInterfacedObject, public IFirst, public ISecond {
public:
  FV_INTERFACES(IFirst, ISecond)
  int First() override { return 1; }
  int Second() override { return 2; }
};
constexpr GUID CLSID_Thing = GUID::Literal("{A0C1E7B2-5D34-4F61-9E08-2B7C4D1A6F03}");

void ComCreateOurs(benchmark::State& state) {
  com::RegisterClass(CLSID_Thing, com::SimpleFactory<Thing>());
  Batched(state, [] {
    IFirst* first = nullptr;
    CoCreateInstance(CLSID_Thing, nullptr, CLSCTX_INPROC_SERVER, IFirst::IID, reinterpret_cast<void**>(&first));
    ISecond* second = nullptr;
    first->QueryInterface(ISecond::IID, reinterpret_cast<void**>(&second));
    benchmark::DoNotOptimize(second);
    second->_Release();
    first->_Release();
  });
  com::UnregisterClass(CLSID_Thing);
}

AM_MEDIA_TYPE PcmType() {
  AM_MEDIA_TYPE mt;
  DSInitMediaType(mt);
  mt.majortype = MEDIATYPE_Audio;
  mt.subtype = MEDIASUBTYPE_PCM;
  mt.formattype = FORMAT_WaveFormatEx;
  mt.lSampleSize = 4;
  mt.cbFormat = sizeof(WAVEFORMATEX);
  mt.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(mt.cbFormat));
  const WAVEFORMATEX wf{1, 2, 44100, 176400, 4, 16, 0};
  std::memcpy(mt.pbFormat, &wf, sizeof wf);
  return mt;
}

void MediaTypeOurs(benchmark::State& state) {
  AM_MEDIA_TYPE source = PcmType();
  Batched(state, [&] {
    AM_MEDIA_TYPE copy;
    DSCopyMediaType(copy, source);
    benchmark::DoNotOptimize(DSIsEqualMediaType(copy, source));
    QBDSFreeMediaType(copy);
  });
  QBDSFreeMediaType(source);
}

BENCHMARK(ComCreateOurs)->Name("com_create/ours")->UseManualTime()->Unit(benchmark::kNanosecond)->Iterations(kIterations);
BENCHMARK(MediaTypeOurs)->Name("ds_mediatype/ours")->UseManualTime()->Unit(benchmark::kNanosecond)->Iterations(kIterations);

#ifdef FV_HAVE_GSTREAMER
void ComCreatePeer(benchmark::State& state) {
  Batched(state, [] {
    gpointer obj = g_object_new(G_TYPE_OBJECT, nullptr);
    benchmark::DoNotOptimize(obj);
    g_object_unref(obj);
  });
}

void MediaTypePeer(benchmark::State& state) {
  gst_init(nullptr, nullptr);
  GstCaps* source = gst_caps_from_string("audio/x-raw, format=(string)S16LE, layout=(string)interleaved, "
                                         "rate=(int)44100, channels=(int)2");
  Batched(state, [&] {
    GstCaps* copy = gst_caps_copy(source);
    benchmark::DoNotOptimize(gst_caps_is_equal(copy, source));
    gst_caps_unref(copy);
  });
  gst_caps_unref(source);
}

BENCHMARK(ComCreatePeer)->Name("com_create/peer")->UseManualTime()->Unit(benchmark::kNanosecond)->Iterations(kIterations);
BENCHMARK(MediaTypePeer)->Name("ds_mediatype/peer")->UseManualTime()->Unit(benchmark::kNanosecond)->Iterations(kIterations);
#endif

}  // namespace
