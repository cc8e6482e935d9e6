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

// Runs aplay on the raw file and the PCM; its CPU seconds, negative when it failed.
double Aplay(const std::string& pcm, const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("aplay", "aplay", "-q", "-D", pcm.c_str(), "-t", "raw", "-f", "S16_LE", "-c", "2", "-r", "44100",
           path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  if (pid < 0 || wait4(pid, &status, 0, &ru) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec * 1e-6;
}

// aplay on `seconds` of the same data from a file; the child's CPU time. With
// `paced`, its PCM writes into a FIFO that a thread here drains at the rate a
// sound card plays, one block per block time.
void Peer(benchmark::State& state, bool paced) {
  const int seconds = paced ? kNullSeconds : kAlsaSeconds;
  const auto& audio = Audio(seconds);
  const std::string base = "/tmp/fv_audioout_bench_" + std::to_string(getpid());
  const std::string path = base + ".raw", fifo = base + ".fifo";
  std::ofstream(path, std::ios::binary)
      .write(audio.data(), static_cast<std::streamsize>(seconds) * kRate * kFrameBytes);
  if (paced && ::mkfifo(fifo.c_str(), 0600) != 0) {
    state.SkipWithError("no FIFO");
    return;
  }
  for (auto _ : state) {
    double cpu = -1;
    if (!paced) {
      cpu = Aplay("null", path);
    } else if (const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK); fd >= 0) {
      std::atomic<bool> ended{false};
      std::thread card([&] {
        std::vector<char> block(std::size_t{kFrames} * kFrameBytes);
        const auto period = std::chrono::nanoseconds(1000000000LL * kFrames / kRate);
        auto next = std::chrono::steady_clock::now();
        while (!ended.load()) {
          for (std::size_t got = 0; got < block.size();) {
            const ssize_t n = ::read(fd, block.data() + got, block.size() - got);
            if (n <= 0)
              break;
            got += static_cast<std::size_t>(n);
          }
          next += period;
          std::this_thread::sleep_until(next);
        }
      });
      cpu = Aplay("file:" + fifo + ",raw", path);
      ended.store(true);
      card.join();
      ::close(fd);
    }
    if (cpu < 0) {
      state.SkipWithError("aplay failed");
      break;
    }
    state.SetIterationTime(cpu / seconds);
  }
  std::remove(path.c_str());
  if (paced)
    std::remove(fifo.c_str());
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
