// The hot paths of the graph-hosted components beside their GStreamer and
// GLib counterparts, in the same run:
//
//  ds_sendblock   one 4 KiB block of 44.1 kHz stereo 16-bit audio pushed with
//                 SendData into a running graph (push source -> Null Renderer,
//                 no clock), beside one buffer pushed into
//                 "appsrc ! fakesink sync=false" (a new buffer with a copy of
//                 the bytes, as the push source copies into its sample);
//  ds_blockqueue  1000 blocks of 4 KiB from the calling thread to a consumer
//                 thread that waits for them, beside GAsyncQueue with g_malloc,
//                 memcpy and g_free. Ours goes as a component's grabbed audio
//                 goes: Add copies the block and wakes the notify thread
//                 (TTRNotifyThread), which takes at most 11 blocks per wake-up
//                 (Get, DestroyBlock); the peer's consumer blocks in
//                 g_async_queue_pop and frees each block. Both consumers live
//                 as long as the case and report the last block the same way.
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
#include "signal/threads/TRNotifyThread.h"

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

// How many of the producer's wake-ups a consumer has answered (one per block
// pushed); the producer waits until it answered all of them.
class Taken {
public:
  void Add(int n) {
    if (FCount.fetch_add(n, std::memory_order_acq_rel) + n >= FTarget.load(std::memory_order_acquire))
      FCount.notify_one();
  }
  // Waits until `blocks` more wake-ups were answered than when Expect was called.
  void Expect(int blocks) { FTarget.store(FCount.load() + blocks, std::memory_order_release); }
  void Wait() const {
    for (int seen = FCount.load(std::memory_order_acquire); seen < FTarget.load(std::memory_order_acquire);
         seen = FCount.load(std::memory_order_acquire))
      FCount.wait(seen, std::memory_order_acquire);
  }

private:
  std::atomic<int> FCount{0};
  std::atomic<int> FTarget{0};
};

// The queue and the notify thread of a component with one grabbed output.
struct OursQueue {
  std::unique_ptr<TComponent, TObjectFree> owner{Create<TComponent>(nullptr)};
  std::unique_ptr<TPXDSBufferQueue, TObjectFree> queue{Create<TPXDSBufferQueue>()};
  Taken taken;
  std::shared_ptr<TTRNotifyThread> thread;

  OursQueue() {
    owner->SetName("Bench");
    thread = TTRNotifyThread::New(owner.get(), [this](TObject*) {
      for (int n = 0; n < 11; ++n) {
        PGZDSBufferQueueNodeHeader b = queue->Get();
        if (!b)
          break;
        TPXDSBufferQueue::DestroyBlock(b);
      }
      taken.Add(1);
    });
  }
  ~OursQueue() { thread->Terminate(); }
  // Wake-up k comes after block k was added, so once every wake-up was
  // answered every block was taken, and no wake-up is left to run later.
  void Run(const std::uint8_t* data) {
    taken.Expect(kQueueBlocks);
    for (int i = 0; i < kQueueBlocks; ++i) {
      queue->Add(i, i + 1, data, kBlockBytes);
      thread->Notify();
    }
    taken.Wait();
    Check(!queue->HasData(), "blocks left");
  }
};

#ifdef FV_HAVE_GSTREAMER
struct PeerQueue {
  GAsyncQueue* queue = g_async_queue_new();
  Taken taken;
  std::thread consumer;

  PeerQueue() {
    consumer = std::thread([this] {
      for (;;) {
        void* block = g_async_queue_pop(queue);
        if (block == queue)  // the end
          return;
        g_free(block);
        taken.Add(1);
      }
    });
  }
  ~PeerQueue() {
    g_async_queue_push(queue, queue);
    consumer.join();
    g_async_queue_unref(queue);
  }
  void Run(const std::uint8_t* data) {
    taken.Expect(kQueueBlocks);
    for (int i = 0; i < kQueueBlocks; ++i) {
      void* copy = g_malloc(kBlockBytes);
      std::memcpy(copy, data, kBlockBytes);
      g_async_queue_push(queue, copy);
    }
    taken.Wait();
  }
};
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
  auto ours = std::make_shared<OursQueue>();
  fvbench::Sides sides;
  sides.ours = [ours, data] { ours->Run(data->data()); };
#ifdef FV_HAVE_GSTREAMER
  auto peer = std::make_shared<PeerQueue>();
  sides.peer = [peer, data] { peer->Run(data->data()); };
#endif
  return sides;
});

}  // namespace
