// The hot paths of the graph-hosted components beside their GStreamer and
// GLib counterparts, in the same run:
//
//  ds_sendblock   one 4 KiB block of 44.1 kHz stereo 16-bit audio pushed with
//                 SendData into a running graph (push source -> Null Renderer,
//                 no clock), beside one buffer pushed into
//                 "appsrc ! fakesink sync=false" (a new buffer with a copy of
//                 the bytes, as the push source copies into its sample);
//  ds_blockqueue  1000 blocks of 4 KiB from a producer thread to the caller
//                 through TPXDSBufferQueue (Add copies, Get and DestroyBlock),
//                 beside GAsyncQueue with g_malloc, memcpy and g_free.
#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#ifdef FV_HAVE_GSTREAMER
#include <gst/gst.h>
#endif

#include "audio/FVWaveFormat.h"
#include "bench/Compare.h"
#include "directshow/DSBaseClassSources.h"
#include "directshow/DSBufferQueue.h"
#include "platform/com/ComApi.h"
#include "platform/dshow/DShowRuntime.h"
#include "platform/mm/TestWaveDevice.h"

namespace {

constexpr int kBlockBytes = 4096;
constexpr int kQueueBlocks = 1000;
constexpr GUID kSourceClsid = GUID::Literal("{AC11DC21-BDC9-49D9-BCAE-073AF5C1962C}");

void Check(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(what);
}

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

// A running graph: the push source into the Null Renderer, without a clock.
struct SendGraph {
  Ref<IGraphBuilder> graph;
  Ref<TDSAudioSourceFilter> source;
  std::vector<std::uint8_t> block = std::vector<std::uint8_t>(kBlockBytes, 0x5A);
  REFERENCE_TIME at = 0;

  SendGraph() {
    Check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                           reinterpret_cast<void**>(graph.out())) == S_OK,
          "graph");
    source = Ref<TDSAudioSourceFilter>(Create<TDSAudioSourceFilter>(kSourceClsid));
    source->SetFormat(FVMakeWaveFormat(44100, 16, 2, 3), false, 23);
    Ref<IBaseFilter> null;
    Check(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                           reinterpret_cast<void**>(null.out())) == S_OK,
          "null renderer");
    Check(graph->AddFilter(source.get(), u"source") == S_OK && graph->AddFilter(null.get(), u"null") == S_OK, "add");
    Check(graph->Connect(QBDSGetOutputPin(source.get()).get(), QBDSGetInputPin(null.get()).get()) == S_OK, "connect");
    Check(As<IMediaFilter>(graph)->SetSyncSource(nullptr) == S_OK, "no clock");
    Check(As<IMediaControl>(graph)->Run() == S_OK, "run");
  }
  ~SendGraph() {
    As<IMediaControl>(graph)->Stop();
    graph->RemoveFilter(source.get());
  }
  void Send() {
    // 1024 frames at 44.1 kHz.
    const REFERENCE_TIME stop = at + 1024 * 10000000LL / 44100;
    Check(source->SendData(block.data(), kBlockBytes, at, stop, true), "send");
    at = stop;
  }
};

#ifdef FV_HAVE_GSTREAMER
struct AppSrcPipe {
  GstElement* pipe = nullptr;
  GstElement* src = nullptr;
  std::vector<std::uint8_t> block = std::vector<std::uint8_t>(kBlockBytes, 0x5A);
  GstClockTime at = 0;

  AppSrcPipe() {
    GError* err = nullptr;
    pipe = gst_parse_launch(
        "appsrc name=src block=true format=time caps=audio/x-raw,format=S16LE,rate=44100,channels=2,layout=interleaved"
        " ! fakesink sync=false",
        &err);
    if (err) {
      g_error_free(err);
      throw std::runtime_error("appsrc pipeline");
    }
    src = gst_bin_get_by_name(GST_BIN(pipe), "src");
    gst_element_set_state(pipe, GST_STATE_PLAYING);
  }
  ~AppSrcPipe() {
    gst_element_set_state(pipe, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(pipe);
  }
  void Push() {
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kBlockBytes, nullptr);
    gst_buffer_fill(buffer, 0, block.data(), kBlockBytes);
    const GstClockTime duration = gst_util_uint64_scale(1024, GST_SECOND, 44100);
    GST_BUFFER_PTS(buffer) = at;
    GST_BUFFER_DURATION(buffer) = duration;
    at += duration;
    GstFlowReturn ret = GST_FLOW_OK;
    g_signal_emit_by_name(src, "push-buffer", buffer, &ret);
    gst_buffer_unref(buffer);
    Check(ret == GST_FLOW_OK, "push-buffer");
  }
};
#endif

void OursQueue(TPXDSBufferQueue& queue, const std::uint8_t* data) {
  std::thread producer([&] {
    for (int i = 0; i < kQueueBlocks; ++i)
      queue.Add(i, i + 1, data, kBlockBytes);
  });
  for (int taken = 0; taken < kQueueBlocks;) {
    if (PGZDSBufferQueueNodeHeader b = queue.Get()) {
      TPXDSBufferQueue::DestroyBlock(b);
      ++taken;
    } else {
      std::this_thread::yield();
    }
  }
  producer.join();
}

#ifdef FV_HAVE_GSTREAMER
void PeerQueue(GAsyncQueue* queue, const std::uint8_t* data) {
  std::thread producer([&] {
    for (int i = 0; i < kQueueBlocks; ++i) {
      void* copy = g_malloc(kBlockBytes);
      std::memcpy(copy, data, kBlockBytes);
      g_async_queue_push(queue, copy);
    }
  });
  for (int taken = 0; taken < kQueueBlocks; ++taken)
    g_free(g_async_queue_pop(queue));
  producer.join();
}
#endif

const int sendblock = fvbench::Compare("ds_sendblock", [] {
  Start();
  auto ours = std::make_shared<SendGraph>();
  fvbench::Sides sides;
  sides.ours = [ours] { ours->Send(); };
#ifdef FV_HAVE_GSTREAMER
  auto peer = std::make_shared<AppSrcPipe>();
  sides.peer = [peer] { peer->Push(); };
#endif
  return sides;
});

const int blockqueue = fvbench::Compare("ds_blockqueue", [] {
  Start();
  auto data = std::make_shared<std::vector<std::uint8_t>>(kBlockBytes, 0x33);
  auto queue = std::shared_ptr<TPXDSBufferQueue>(Create<TPXDSBufferQueue>(), [](TPXDSBufferQueue* q) { q->Free(); });
  fvbench::Sides sides;
  sides.ours = [queue, data] { OursQueue(*queue, data->data()); };
#ifdef FV_HAVE_GSTREAMER
  auto peer = std::shared_ptr<GAsyncQueue>(g_async_queue_new(), g_async_queue_unref);
  sides.peer = [peer, data] { PeerQueue(peer.get(), data->data()); };
#endif
  return sides;
});

}  // namespace
