// The cost of moving one buffer-sized operation through pins, beside
// GStreamer's push of one buffer through elements, in the same run.
//
//  pins_chain8:   source -> 8 pass-through components -> sink; each
//                 pass-through is a sink pin whose handler sends the operation
//                 on through its component's source pin.
//                 Peer: fakesrc ! identity x8 ! fakesink (sync=false).
//  pins_fanout8:  one source pin with 8 sinks.
//                 Peer: fakesrc ! tee ! 8 x fakesink (sync=false, async=false).
//  pins_writelock: an uncontended write section of a pin lock beside a
//                 std::recursive_mutex lock/unlock.
//
// Both sides are timed by the process's CPU time per buffer (per section for
// the lock case), taken over a batch, so that other work on a busy machine
// does not blur the comparison; the GStreamer streaming thread's time counts
// on the peer's side as it should. Ours makes
// one operation object per buffer that points at a 4 KiB payload; fakesrc
// allocates one 4 KiB buffer per push.
#include <benchmark/benchmark.h>

#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "pins/CVPins.h"
#include "pins/tests/PinTestKit.h"

#ifdef FV_HAVE_GSTREAMER
#include <gst/gst.h>
#endif

namespace {

double CpuNow() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Each case runs this many batches (the same on both sides, so that the two
// share one name in the report); an iteration's time is the CPU time per call.
// A batch takes a few milliseconds, so a round measures a few tenths of a
// second of each side.
constexpr int kIterations = 100;

// Runs Body Batch times per benchmark iteration.
template <class F>
void Batched(benchmark::State& state, int Batch, F&& Body) {
  for (auto _ : state) {
    double t0 = CpuNow();
    for (int i = 0; i < Batch; ++i)
      Body();
    state.SetIterationTime((CpuNow() - t0) / Batch);
  }
}

constexpr GUID kBufferStream = GUID::Literal("{5E0B7C21-94D3-4B6A-A1F8-3C2D9E7B4F60}");
constexpr int kHops = 8;
constexpr std::size_t kPayload = 4096;

class TBufferOperation : public TCVNotifyOperation {
public:
  TBufferOperation(const Byte* data, std::size_t size) : Data(data), Size(size) {}
  const Byte* const Data;
  const std::size_t Size;
};

// Delivers through the peer's one delivery handler.
TCVNotifyResult SendBuffer(TCVPin*, ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                           TCVNotifyState State) {
  return static_cast<ICVBasicStream*>(Handler)->DispatchData(DataTypeID, Operation, State);
}

using pintest::TBox;

class TOut : public TCVSourcePin {
public:
  TOut(TBox* box) : TCVSourcePin(box, box->Lock, nullptr) { AddType(kBufferStream, {this, &SendBuffer}); }
};

// A sink that hands every buffer on to its component's output (or counts it).
class TIn : public TCVSinkPin {
public:
  TIn(TBox* box, TOut* next) : TCVSinkPin(box, box->Lock), Next(next) {}
  bool ImplementsStream(const GUID& id) const override { return id == kBufferStream; }
  TCVNotifyResult DispatchData(PDataTypeID, const OpRef& op, TCVNotifyState) override {
    if (Next)
      return Next->Notify(op);
    auto* b = OpAs<TBufferOperation>(op);
    Bytes += b ? b->Size : 0;
    return 0;
  }
  TOut* Next;
  std::size_t Bytes = 0;
};

struct Graph {
  TBox* root = Create<TBox>(nullptr);
  TOut* source = nullptr;
  std::vector<TIn*> ends;
  std::vector<Byte> payload = std::vector<Byte>(kPayload, 1);
  template <class P, class... A>
  P* Add(TBox* box, A&&... a) {
    P* p = Create<P>(box, std::forward<A>(a)...);
    box->Pins.emplace_back(p);
    return p;
  }
  TBox* Box() { return Create<TBox>(root); }
  ~Graph() { root->Free(); }
};

void PinsChain(benchmark::State& state) {
  Graph g;
  TBox* head = g.Box();
  g.source = g.Add<TOut>(head);
  TOut* prev = g.source;
  for (int i = 0; i < kHops; ++i) {
    TBox* box = g.Box();
    TOut* out = g.Add<TOut>(box);
    TIn* in = g.Add<TIn>(box, out);
    in->Connect(prev);
    prev = out;
  }
  TIn* last = g.Add<TIn>(g.Box(), nullptr);
  last->Connect(prev);
  constexpr int kBatch = 2000;
  Batched(state, kBatch, [&] { g.source->Notify(MakeOp<TBufferOperation>(g.payload.data(), g.payload.size())); });
  if (last->Bytes != kPayload * kBatch * state.iterations())
    state.SkipWithError("buffers lost on the way");
}

void PinsFanout(benchmark::State& state) {
  Graph g;
  g.source = g.Add<TOut>(g.Box());
  for (int i = 0; i < kHops; ++i) {
    TIn* in = g.Add<TIn>(g.Box(), nullptr);
    in->Connect(g.source);
    g.ends.push_back(in);
  }
  constexpr int kBatch = 2000;
  Batched(state, kBatch, [&] { g.source->Notify(MakeOp<TBufferOperation>(g.payload.data(), g.payload.size())); });
  for (TIn* in : g.ends)
    if (in->Bytes != kPayload * kBatch * state.iterations())
      state.SkipWithError("buffers lost on the way");
}

void LockOurs(benchmark::State& state) {
  Ref<ICVLock> lock = CVCreateLock();
  Batched(state, 100000, [&] {
    auto w = lock->WriteLock();
    benchmark::DoNotOptimize(w.get());
  });
}

void LockPeer(benchmark::State& state) {
  std::recursive_mutex m;
  Batched(state, 100000, [&] {
    m.lock();
    benchmark::DoNotOptimize(&m);
    m.unlock();
  });
}

#ifdef FV_HAVE_GSTREAMER
// Runs the pipeline for a number of buffers per benchmark iteration and
// reports the time per buffer.
void GstRun(benchmark::State& state, const char* description) {
  static bool inited = (gst_init(nullptr, nullptr), true);
  (void)inited;
  constexpr int kBuffers = 2000;  // a batch as long as ours
  for (auto _ : state) {
    GError* err = nullptr;
    std::string text = "fakesrc num-buffers=" + std::to_string(kBuffers) + " sizetype=fixed sizemax=" +
                       std::to_string(kPayload) + " " + description;
    GstElement* pipe = gst_parse_launch(text.c_str(), &err);
    if (!pipe || err) {
      state.SkipWithError(err ? err->message : "pipeline not made");
      if (err)
        g_error_free(err);
      return;
    }
    GstBus* bus = gst_element_get_bus(pipe);
    gst_element_set_state(pipe, GST_STATE_PAUSED);
    gst_element_get_state(pipe, nullptr, nullptr, GST_CLOCK_TIME_NONE);
    double t0 = CpuNow();
    gst_element_set_state(pipe, GST_STATE_PLAYING);
    GstMessage* msg =
        gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    double t1 = CpuNow();
    bool ok = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
    if (msg)
      gst_message_unref(msg);
    gst_element_set_state(pipe, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(pipe);
    if (!ok) {
      state.SkipWithError("the pipeline failed");
      return;
    }
    state.SetIterationTime((t1 - t0) / kBuffers);
  }
}

void GstChain(benchmark::State& state) {
  std::string d;
  for (int i = 0; i < kHops; ++i)
    d += "! identity ";
  d += "! fakesink sync=false";
  GstRun(state, d.c_str());
}

void GstFanout(benchmark::State& state) {
  std::string d = "! tee name=t ";
  for (int i = 0; i < kHops; ++i)
    d += "t. ! fakesink sync=false async=false ";
  GstRun(state, d.c_str());
}
#endif

}  // namespace

BENCHMARK(PinsChain)->Name("pins_chain8/ours")->UseManualTime()->Unit(benchmark::kNanosecond)->Iterations(kIterations);
BENCHMARK(PinsFanout)->Name("pins_fanout8/ours")->UseManualTime()->Unit(benchmark::kNanosecond)->Iterations(kIterations);
BENCHMARK(LockOurs)->Name("pins_writelock/ours")->UseManualTime()->Unit(benchmark::kNanosecond)->Iterations(kIterations);
BENCHMARK(LockPeer)->Name("pins_writelock/peer")->UseManualTime()->Unit(benchmark::kNanosecond)->Iterations(kIterations);
#ifdef FV_HAVE_GSTREAMER
BENCHMARK(GstChain)->Name("pins_chain8/peer")->UseManualTime()->Unit(benchmark::kNanosecond)->Iterations(kIterations);
BENCHMARK(GstFanout)->Name("pins_fanout8/peer")->UseManualTime()->Unit(benchmark::kNanosecond)->Iterations(kIterations);
#endif
