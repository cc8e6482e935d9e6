// CPU time spent per second of 44.1 kHz stereo 16-bit audio played through
// our wave-out layer, beside aplay playing the same data. CPU time is what is
// measured (our process's, the child's for aplay), never wall time.
//
//   mm_playback_cpu            our ALSA backend on ALSA's "null" PCM vs aplay -D null
//                              (neither keeps real time: the PCM takes each block at once)
//   mm_playback_cpu_nulldevice our real-time null device vs aplay on a PCM that keeps
//                              real time too: ALSA's "file" PCM writing into a FIFO that
//                              this process drains like a sound card, one 1024-frame
//                              block every 1024/44100 s (the reader's CPU is not
//                              counted, as the device's own clock is not)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/CpuTime.h"
#include "platform/mm/AlsaWaveDevice.h"
#include "platform/mm/NullWaveDevice.h"
#include "platform/mm/WaveApi.h"

namespace {

constexpr int kRate = 44100;
constexpr int kFrameBytes = 4;
constexpr int kAlsaSeconds = 30;
constexpr int kNullSeconds = 4;
constexpr int kCardFrames = 1024;  // the block the paced peer's reader takes

const std::vector<char>& Audio(int seconds) {
  return fvbench::NoiseBytes(static_cast<std::size_t>(seconds) * kRate * kFrameBytes);
}

using fvbench::ProcessCpuSeconds;

// Blocks of 100 ms in a ring of 8, each written again when it comes back,
// as a player does.
struct Player {
  std::mutex m;
  std::condition_variable cv;
  std::deque<WAVEHDR*> free;
  std::size_t done = 0;

  static void CALLBACK_Proc(HWAVEOUT, UINT msg, DWORD_PTR inst, DWORD_PTR p1, DWORD_PTR) {
    if (msg != WOM_DONE)
      return;
    auto* p = reinterpret_cast<Player*>(inst);
    {
      std::lock_guard l(p->m);
      p->free.push_back(reinterpret_cast<WAVEHDR*>(p1));
      ++p->done;
    }
    p->cv.notify_one();
  }

  // Plays `seconds` of audio on the mapper; false when the device fails.
  bool Play(int seconds) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = 2;
    f.Format.nSamplesPerSec = kRate;
    f.Format.wBitsPerSample = 16;
    f.Format.nBlockAlign = kFrameBytes;
    f.Format.nAvgBytesPerSec = kRate * kFrameBytes;
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = 16;
    f.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    HWAVEOUT h;
    if (waveOutOpen(&h, WAVE_MAPPER, &f.Format, reinterpret_cast<DWORD_PTR>(&CALLBACK_Proc),
                    reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION | WAVE_ALLOWSYNC))
      return false;
    const std::size_t block = kRate / 10 * kFrameBytes;
    std::vector<std::vector<char>> mem(8, std::vector<char>(block));
    std::vector<WAVEHDR> hdrs(8);
    for (int i = 0; i < 8; ++i) {
      hdrs[i] = {};
      hdrs[i].lpData = mem[i].data();
      hdrs[i].dwBufferLength = static_cast<DWORD>(block);
      waveOutPrepareHeader(h, &hdrs[i], sizeof(WAVEHDR));
      free.push_back(&hdrs[i]);
    }
    const auto& audio = Audio(seconds);
    const std::size_t blocks = static_cast<std::size_t>(seconds) * 10;
    for (std::size_t k = 0; k < blocks; ++k) {
      WAVEHDR* hdr;
      {
        std::unique_lock l(m);
        cv.wait(l, [&] { return !free.empty(); });
        hdr = free.front();
        free.pop_front();
      }
      std::memcpy(hdr->lpData, audio.data() + k * block, block);
      waveOutWrite(h, hdr, sizeof(WAVEHDR));
    }
    {
      std::unique_lock l(m);
      cv.wait(l, [&] { return done == blocks; });
    }
    for (auto& hdr : hdrs)
      waveOutUnprepareHeader(h, &hdr, sizeof(WAVEHDR));
    return waveOutClose(h) == MMSYSERR_NOERROR;
  }
};

void Ours(benchmark::State& state, bool alsa_null) {
  int seconds = alsa_null ? kAlsaSeconds : kNullSeconds;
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
    Player p;
    double t0 = ProcessCpuSeconds();
    if (!p.Play(seconds)) {
      state.SkipWithError("the device did not open");
      break;
    }
    state.SetIterationTime((ProcessCpuSeconds() - t0) / seconds);
  }
  mm::UseDefaultWaveBackends();
}

// Runs aplay on the raw file and the PCM; its CPU seconds, negative when it failed.
double RunAplay(const std::string& pcm, const std::string& path) {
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

// aplay on `seconds` of the same data from a file; the child's CPU time.
// Unpaced on ALSA's null plugin; paced, its PCM writes into a FIFO that a
// thread here drains at the rate a sound card plays, one block per block time.
void Peer(benchmark::State& state, bool paced) {
  const int seconds = paced ? kNullSeconds : kAlsaSeconds;
  const auto& audio = Audio(seconds);
  const std::string base = "/tmp/fv_mm_bench_" + std::to_string(getpid());
  const std::string path = base + ".raw", fifo = base + ".fifo";
  std::ofstream(path, std::ios::binary)
      .write(audio.data(), static_cast<std::streamsize>(seconds) * kRate * kFrameBytes);
  if (paced && ::mkfifo(fifo.c_str(), 0600) != 0) {
    state.SkipWithError("no FIFO");
    std::remove(path.c_str());
    return;
  }
  for (auto _ : state) {
    double cpu = -1;
    if (!paced) {
      cpu = RunAplay("null", path);
    } else if (const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK); fd >= 0) {
      std::atomic<bool> ended{false};
      std::thread card([&] {
        std::vector<char> block(std::size_t{kCardFrames} * kFrameBytes);
        const auto period = std::chrono::nanoseconds(1000000000LL * kCardFrames / kRate);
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
      cpu = RunAplay("file:" + fifo + ",raw", path);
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

BENCHMARK_CAPTURE(Ours, alsa_null, true)->Name("mm_playback_cpu/ours")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);
BENCHMARK_CAPTURE(Peer, unpaced, false)->Name("mm_playback_cpu/peer")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);
BENCHMARK_CAPTURE(Ours, null_device, false)->Name("mm_playback_cpu_nulldevice/ours")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2);
BENCHMARK_CAPTURE(Peer, paced, true)->Name("mm_playback_cpu_nulldevice/peer")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2);
