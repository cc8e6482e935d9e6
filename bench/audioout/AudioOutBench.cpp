// CPU time spent per second of 44.1 kHz stereo 16-bit audio played through a
// device-driven chain (a source answering each pull of the wave-out output
// with the next buffer), beside aplay playing the same data on ALSA's null
// plugin. CPU time is measured (our process's, the child's for aplay), never
// wall time.
//
//   audioout_alsa_null   TFVAudioOut on our ALSA backend's "null" PCM vs aplay -D null
//                        (neither keeps real time: the device takes each block at once)
//   audioout_nulldevice  TFVAudioOut on our real-time null device vs aplay on a PCM
//                        that keeps real time too: ALSA's "file" PCM writing into a
//                        FIFO that this process drains like a sound card, one
//                        1024-frame block every 1024/44100 s (the reader's CPU is
//                        not counted, as the device's own clock is not)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/AplayPeer.h"
#include "bench/CpuTime.h"
#include "audio/FVAudioOut.h"
#include "platform/mm/AlsaWaveDevice.h"
#include "platform/mm/NullWaveDevice.h"
#include "rtl/Messages.h"
#include "rtl/UnitInit.h"

namespace {

constexpr int kRate = 44100;
constexpr int kFrameBytes = 4;
constexpr Cardinal kFrames = 1024;
constexpr int kAlsaSeconds = 30;
constexpr int kNullSeconds = 4;

const std::vector<char>& Audio(int seconds) {
  return fvbench::NoiseBytes(static_cast<std::size_t>(seconds) * kRate * kFrameBytes);
}

using fvbench::ProcessCpuSeconds;

// Answers each pull with the next buffer of the data, then stops.
class TBenchSource : public TQBComponent {
public:
  // Plays the first ABytes of AData (the shared noise may be longer).
  TBenchSource(TComponent* AOwner, const std::vector<char>& AData, std::size_t ABytes)
      : TQBComponent(AOwner), FData(AData.data()), FSize(std::min(ABytes, AData.size())) {
    Out.reset(Create<TFVCVAudioSourcePin>(this, FLock, Ref<ICVLock>(),
                                          [this](TCVBasicPin*, PDataTypeID, const OpRef& Op, TCVNotifyState) {
                                            if (OpAs<TCVMasterPumpOperation>(Op))
                                              Next();
                                            return TCVNotifyResult(0);
                                          }));
  }
  void BeforeDestruction() override {
    Out.reset();
    TQBComponent::BeforeDestruction();
  }
  void Next() {
    const std::size_t step = std::size_t{kFrames} * kFrameBytes;
    const std::size_t at = FPos.fetch_add(step);
    if (at + step <= FSize)
      Out->SubmitBuffer(TFVAudioBuffer::CreateData(FData + at, kRate, 16, 2, kFrames));
    else if (at < FSize + step)
      Out->Stop();
  }
  std::size_t Blocks() const { return FSize / (std::size_t{kFrames} * kFrameBytes); }
  PinPtr<TFVCVAudioSourcePin> Out;

private:
  const char* FData;
  std::size_t FSize;
  std::atomic<std::size_t> FPos{0};
};

// Runs the main thread's messages until done() holds or timeoutMs pass. The
// wait ends at once when a message comes; the end itself is looked at only
// every 100 ms, since the waiting program's own polling is no cost of the
// chain (ProcessMessagesUntil looks every 5 ms, some 200 wake-ups a second).
bool RunUntil(const std::function<bool()>& done, Cardinal timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    ProcessMessages();
    if (done())
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    rtl::WaitForWork(100);
  }
}

// Plays `seconds` of audio on the default device, device-driven.
bool Play(int seconds) {
  TComponent* host = Create<TComponent>(nullptr);
  auto* source = Create<TBenchSource>(host, Audio(seconds), static_cast<std::size_t>(seconds) * kRate * kFrameBytes);
  auto* out = Create<TFVAudioOut>(host);
  bool failed = false;
  out->SetOnError(TTRErrorEvent([&](TObject*, const String&, Integer, bool& handled) {
    failed = true;
    handled = true;
  }));
  out->MasterPumping()->Enabled = true;
  out->InputPin()->Connect(source->Out.get());
  OpRef request = MakeOp<TCVPumpRequestOperation>(source, ptMaster, 0, 0.0f);
  source->Out->Notify(request);
  auto format = FVMakeWaveFormat(kRate, 16, 2, 3);
  source->Out->Notify(MakeOp<TCVStartWaveOperation>(&format, false));
  source->Out->Notify(MakeOp<TCVStartPumpOperation>(out));
  const bool played = !failed && RunUntil(
                                     [&] {
                                       return out->BlocksReturned() >= static_cast<Int64>(source->Blocks()) &&
                                              out->BlocksListed() == 0;
                                     },
                                     static_cast<Cardinal>(seconds * 3000 + 5000));
  if (!played)
    std::fprintf(stderr, "returned %lld of %zu blocks, %d listed, failed %d, open %d\n",
                 static_cast<long long>(out->BlocksReturned()), source->Blocks(), out->BlocksListed(), failed,
                 out->IsOpen());
  host->Free();
  return played;
}

void Ours(benchmark::State& state, bool alsa_null) {
  rtl::InitializeUnit(FVSimpleAudioBufferUnit);
  rtl::InitializeUnit(FVStreamTypesUnit);
  const int seconds = alsa_null ? kAlsaSeconds : kNullSeconds;
  if (alsa_null) {
    mm::AlsaWaveOptions o;
    o.outputs = {"null"};
    o.default_output = "null";
    mm::SetWaveBackends({mm::CreateAlsaWaveBackend(o)});
  } else {
    mm::SetWaveBackends({mm::CreateNullWaveBackend()});
  }
  Audio(seconds);
  for (auto _ : state) {
    const double t0 = ProcessCpuSeconds();
    if (!Play(seconds)) {
      state.SkipWithError("the chain did not play");
      break;
    }
    state.SetIterationTime((ProcessCpuSeconds() - t0) / seconds);
  }
  mm::UseDefaultWaveBackends();
}

// aplay on `seconds` of the same data from a file; the child's CPU time.
void Peer(benchmark::State& state, bool paced) {
  const int seconds = paced ? kNullSeconds : kAlsaSeconds;
  fvbench::AplayPeer(state, Audio(seconds).data(), seconds, paced, kFrames, "audioout");
}

}  // namespace

BENCHMARK_CAPTURE(Ours, alsa_null, true)
    ->Name("audioout_alsa_null/ours")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(Peer, unpaced, false)->Name("audioout_alsa_null/peer")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);
BENCHMARK_CAPTURE(Ours, null_device, false)
    ->Name("audioout_nulldevice/ours")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(Peer, paced, true)->Name("audioout_nulldevice/peer")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2);
