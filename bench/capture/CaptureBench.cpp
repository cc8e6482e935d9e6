// Capturing 44.1 kHz stereo 16-bit audio from ALSA's "null" PCM (our ALSA
// backend), CPU seconds of the process per second of audio, beside arecord
// capturing the same amount from the same PCM (the child's CPU seconds). The
// null PCM hands out silence as fast as it is read, so neither side keeps
// real time: both measure the cost of moving the audio.
//
//   capture_wavein  the wave-in API: the mapper's device, eight 100 ms
//                   buffers queued, each filled one queued again from the
//                   caller's thread, until 30 s arrived
//   capture_dshow   the run time's audio capture filter (the default capture
//                   device's moniker) into a renderer that counts the bytes,
//                   no clock, from building the graph until 30 s arrived and
//                   the graph stopped
//   capture_audioin the wave-in input component (TFVAudioIn, its default
//                   buffers) into a sink pin that counts the samples, from
//                   Start until 30 s arrived and Stop returned
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio-io/FVAudioIn.h"
#include "audio/FVSimpleAudioBuffer.h"
#include "audio/FVStreamTypes.h"
#include "bench/CpuTime.h"
#include "directshow/DSBaseClass.h"
#include "directshow/DSBaseClassRenderers.h"
#include "platform/com/ComApi.h"
#include "platform/com/ComMoniker.h"
#include "platform/dshow/DShowGraph.h"
#include "platform/dshow/DShowRuntime.h"
#include "platform/mm/AlsaWaveDevice.h"
#include "platform/mm/WaveApi.h"

namespace {

// The three constants have to agree with CapFormat: 2 channels of 2 bytes make a frame of 4 bytes,
// so a second is 44100 * 4 = 176400 bytes.
constexpr int kCapRate = 44100, kCapFrameBytes = 4, kCapSeconds = 30;
// 44100 * 4 * 30 = 5292000 bytes. The wave-in and graph cases stop at this byte count; the
// TFVAudioIn case counts frames instead and stops at 44100 * 30 = 1323000.
constexpr std::uint64_t kCapBytes = std::uint64_t(kCapRate) * kCapFrameBytes * kCapSeconds;

// Turns a failed step into an exception that CapOurs catches and reports as the benchmark's error
// text, so `what` should tell the failing step apart.
void CapCheck(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(what);
}

// Set-up for the whole process, done once: the static's initialiser runs on the first call only,
// so the later cases and rounds keep the same backend. With "null" as the default input, the cases
// reach that PCM without naming it.
void CapStart() {
  static const bool started = [] {
    rtl::InitializeUnit(dshow::DShowUnit);
    mm::AlsaWaveOptions o;
    o.inputs = {"null"};
    o.default_input = "null";
    o.outputs = {"null"};
    o.default_output = "null";
    mm::SetWaveBackends({mm::CreateAlsaWaveBackend(o)});
    return true;
  }();
  (void)started;
}

WAVEFORMATEX CapFormat() {
  WAVEFORMATEX w{};
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = 2;
  w.nSamplesPerSec = kCapRate;
  w.wBitsPerSample = 16;
  w.nBlockAlign = kCapFrameBytes;
  w.nAvgBytesPerSec = kCapRate * kCapFrameBytes;
  return w;
}

// ------------------------------------------------------------------ wave-in
struct CapRecorder {
  // Guards `filled`, which the device callback fills and Record empties.
  std::mutex m;
  std::condition_variable cv;
  std::deque<WAVEHDR*> filled;

  // Only hands the header over and wakes Record; the buffer is queued again from Record's own
  // thread. Messages other than WIM_DATA, such as open and close, carry no buffer and are dropped.
  static void CALLBACK_Proc(HWAVEIN, UINT msg, DWORD_PTR inst, DWORD_PTR p1, DWORD_PTR) {
    if (msg != WIM_DATA)
      return;
    // The instance value is the `this` that Record gave to waveInOpen.
    auto* r = reinterpret_cast<CapRecorder*>(inst);
    {
      std::lock_guard l(r->m);
      r->filled.push_back(reinterpret_cast<WAVEHDR*>(p1));
    }
    r->cv.notify_one();
  }

  void Record() {
    const WAVEFORMATEX f = CapFormat();
    HWAVEIN h = nullptr;
    CapCheck(waveInOpen(&h, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(&CALLBACK_Proc),
                        reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION) == MMSYSERR_NOERROR,
             "the capture device did not open");
    // A tenth of a second: 44100 / 10 * 4 = 17640 bytes. Full blocks reach the 5292000-byte target
    // after 300 of them.
    const std::size_t block = kCapRate / 10 * kCapFrameBytes;
    // The device works on the addresses of these blocks and headers, so both vectors keep their
    // size and have to outlive waveInClose.
    std::vector<std::vector<char>> mem(8, std::vector<char>(block));
    std::vector<WAVEHDR> hdrs(8);
    for (int i = 0; i < 8; ++i) {
      hdrs[i] = {};
      hdrs[i].lpData = mem[i].data();
      hdrs[i].dwBufferLength = static_cast<DWORD>(block);
      waveInPrepareHeader(h, &hdrs[i], sizeof(WAVEHDR));
      waveInAddBuffer(h, &hdrs[i], sizeof(WAVEHDR));
    }
    // Started only after all eight buffers are queued, so that the first data already has
    // somewhere to go.
    waveInStart(h);
    std::uint64_t got = 0;
    while (got < kCapBytes) {
      WAVEHDR* hdr;
      {
        std::unique_lock l(m);
        // The predicate covers a block that arrived before the wait began, as well as spurious
        // wake-ups.
        cv.wait(l, [&] { return !filled.empty(); });
        hdr = filled.front();
        filled.pop_front();
      }
      // Counts what was really recorded, not the buffer length, so a partly filled block adds only
      // its own bytes. It is read before the header goes back to the device, which may then
      // overwrite it.
      got += hdr->dwBytesRecorded;
      waveInAddBuffer(h, hdr, sizeof(WAVEHDR));
    }
    // Takes back the buffers still queued, which must happen before their headers can be
    // unprepared. Headers returned here may land in `filled` with nobody to pop them, so a
    // recorder serves one recording only.
    waveInReset(h);
    for (auto& hdr : hdrs)
      waveInUnprepareHeader(h, &hdr, sizeof(WAVEHDR));
    CapCheck(waveInClose(h) == MMSYSERR_NOERROR, "the capture device did not close");
  }
};

// ----------------------------------------------------------- run time graph
// A renderer that counts what it gets and tells when enough arrived.
class TCapCounter final : public TDSBaseRenderer {
public:
  explicit TCapCounter(HRESULT& hr) : TDSBaseRenderer(GUID_NULL, u"Counter", nullptr, hr) {}
  // Looks at the major type alone; the sample format is left to the connection.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
    return mt->majortype == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Goes on returning S_OK past the target, so the stream keeps flowing until CaptureGraph stops
  // the graph.
  HRESULT DoRenderSample(IMediaSample* s) override {
    std::lock_guard l(FMutex);
    FBytes += static_cast<std::uint64_t>(s->GetActualDataLength());
    if (FBytes >= kCapBytes)
      FEnough.notify_all();
    return S_OK;
  }
  void WaitForAll() {
    std::unique_lock l(FMutex);
    FEnough.wait(l, [&] { return FBytes >= kCapBytes; });
  }

private:
  std::mutex FMutex;
  std::condition_variable FEnough;
  std::uint64_t FBytes = 0;
};

void CaptureGraph() {
  Ref<IGraphBuilder> graph;
  CapCheck(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.out()) == S_OK,
           "graph not made");
  Ref<IBindCtx> bc;
  CapCheck(CreateBindCtx(0, reinterpret_cast<IBindCtx**>(bc.out())) == S_OK, "no bind context");
  Ref<IMoniker> m;
  ULONG eaten = 0;
  CapCheck(MkParseDisplayName(bc.get(), u"@device:*:{33D9A762-90C8-11D0-BD43-00A0C911CE86}", &eaten, reinterpret_cast<IMoniker**>(m.out())) == S_OK,
           "no default capture device");
  Ref<IBaseFilter> capture;
  CapCheck(m->BindToObject(nullptr, nullptr, IID_IBaseFilter, capture.out()) == S_OK, "capture filter not made");
  CapCheck(graph->AddFilter(capture.get(), u"Capture") == S_OK, "add");
  HRESULT hr = S_OK;
  auto* counter = Create<TCapCounter>(hr);
  // Holds a reference of our own, so `counter` stays valid after RemoveFilter lets go of it. It is
  // taken before hr is tested, so a failed construction is released as well.
  Ref<IBaseFilter> keep(counter);
  CapCheck(Succeeded(hr) && graph->AddFilter(counter, u"Counter") == S_OK, "add");
  CapCheck(graph->ConnectDirect(QBDSGetPin(capture.get(), PINDIR_OUTPUT).get(),
                                QBDSGetPin(counter, PINDIR_INPUT).get(), nullptr) == S_OK,
           "connect");
  // Without a clock the renderer does not hold samples back until their presentation time.
  CapCheck(As<IMediaFilter>(graph)->SetSyncSource(nullptr) == S_OK, "no clock refused");
  CapCheck(As<IMediaControl>(graph)->Run() == S_OK, "run failed");
  counter->WaitForAll();
  // Streaming ends before the filters are taken out of the graph.
  As<IMediaControl>(graph)->Stop();
  graph->RemoveFilter(counter);
  graph->RemoveFilter(capture.get());
}

// ----------------------------------------------------------- wave-in input
// A sink that counts the samples it receives and tells when 30 s arrived.
class TCapSink : public TComponent {
public:
  explicit TCapSink(TComponent* AOwner) : TComponent(AOwner) {
    // The handler uses Lock, which exists already because member initialisers run before the
    // constructor's body. Operations other than a supplied buffer are ignored and answered with 0.
    Pin.reset(Create<TFVCVAudioSinkPin>(this, Lock, [this](TCVBasicPin*, PDataTypeID, const OpRef& op, TCVNotifyState) {
      if (auto* b = OpAs<TCVSuppliedBufferOperation>(op)) {
        // The size is in frames, not bytes, to match the target of 44100 * 30. It is worked out
        // before the mutex is taken, which keeps the locked part short.
        const auto frames = TFVAudioBuffer::CreateUniversal(b->Buffer.get())->GetSize();
        std::lock_guard l(FMutex);
        FFrames += frames;
        if (FFrames >= std::int64_t(kCapRate) * kCapSeconds)
          FEnough.notify_all();
      }
      return TCVNotifyResult(0);
    }));
  }
  void BeforeDestruction() override {
    // The pin goes first, since its handler captures `this` and touches the counter and the mutex.
    Pin.reset();
    TComponent::BeforeDestruction();
  }
  void WaitForAll() {
    std::unique_lock l(FMutex);
    FEnough.wait(l, [&] { return FFrames >= std::int64_t(kCapRate) * kCapSeconds; });
  }
  Ref<ICVLock> Lock = CVCreateLock();
  PinPtr<TFVCVAudioSinkPin> Pin;

private:
  std::mutex FMutex;
  std::condition_variable FEnough;
  std::int64_t FFrames = 0;
};

// Root owns both components, so freeing it on either way out releases the input and the sink.
void CaptureInput() {
  rtl::InitializeUnit(FVStreamTypesUnit);
  rtl::InitializeUnit(FVSimpleAudioBufferUnit);
  TComponent* root = Create<TComponent>(nullptr);
  try {
    auto* input = Create<TFVAudioIn>(root);
    input->AudioFormat()->SetSampleRate(kCapRate);
    input->AudioFormat()->SetCountChannels(2);
    input->AudioFormat()->SetBits(16);
    auto* sink = Create<TCapSink>(root);
    CapCheck(sink->Pin->Connect(input->OutputPin()), "the sink did not connect");
    input->Start();
    // Start gives no result here, so Enabled is what shows whether capturing began.
    CapCheck(input->Enabled(), "the input did not start");
    sink->WaitForAll();
    input->Stop();
  } catch (...) {
    // The exception goes on to CapOurs after the clean-up, because root is a plain pointer that
    // unwinding would not free.
    root->Free();
    throw;
  }
  root->Free();
}

// ------------------------------------------------------------------- sides
void CapOurs(benchmark::State& state, int which) {
  try {
    // Kept outside the timed span, so the one-time set-up is not charged to the first case.
    CapStart();
    for (auto _ : state) {
      const double t0 = fvbench::ProcessCpuSeconds();
      if (which == 0) {
        // A fresh recorder for each iteration starts with an empty queue, free of headers left
        // over from an earlier reset.
        CapRecorder r;
        r.Record();
      } else if (which == 1) {
        CaptureGraph();
      } else {
        CaptureInput();
      }
      // CPU seconds per second of audio: 0.3 s spent on the 30 s gives 0.01, shown as 10000
      // microseconds.
      state.SetIterationTime((fvbench::ProcessCpuSeconds() - t0) / kCapSeconds);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// arecord's CPU seconds for the same seconds from the null PCM.
void CapArecord(benchmark::State& state) {
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) {
      execlp("arecord", "arecord", "-q", "-D", "null", "-t", "raw", "-f", "S16_LE", "-c", "2", "-r", "44100", "-d",
             std::to_string(kCapSeconds).c_str(), "/dev/null", static_cast<char*>(nullptr));
      // Reached only if execlp fails. _exit skips the exit handlers and stdio buffers copied from
      // the parent, and the status 127 makes the check below report the failure.
      _exit(127);
    }
    int status = 0;
    rusage ru{};
    // A failed fork is tested first, so wait4 is never called with -1, which would wait for any
    // child. wait4 gives the usage of this one child rather than a total over all children so far.
    if (pid < 0 || wait4(pid, &status, 0, &ru) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("arecord failed");
      break;
    }
    const double cpu =
        ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec * 1e-6;
    state.SetIterationTime(cpu / kCapSeconds);
  }
}

}  // namespace

// The last capture argument picks the branch in CapOurs. The shared reporter pairs runs whose
// names differ only in "/ours" and "/peer", so CapArecord is registered once for each case. The
// iteration count is fixed because one iteration already moves 30 s of audio; further samples come
// from the reporter's rounds.
BENCHMARK_CAPTURE(CapOurs, wavein, 0)->Name("capture_wavein/ours")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);
BENCHMARK(CapArecord)->Name("capture_wavein/peer")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);
BENCHMARK_CAPTURE(CapOurs, dshow, 1)->Name("capture_dshow/ours")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);
BENCHMARK(CapArecord)->Name("capture_dshow/peer")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);
BENCHMARK_CAPTURE(CapOurs, audioin, 2)->Name("capture_audioin/ours")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);
BENCHMARK(CapArecord)->Name("capture_audioin/peer")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);
