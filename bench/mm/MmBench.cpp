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

#include "bench/AplayPeer.h"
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

// aplay on `seconds` of the same data from a file; the child's CPU time.
void Peer(benchmark::State& state, bool paced) {
  const int seconds = paced ? kNullSeconds : kAlsaSeconds;
  fvbench::AplayPeer(state, Audio(seconds).data(), seconds, paced, kCardFrames, "mm");
}

}  // namespace

BENCHMARK_CAPTURE(Ours, alsa_null, true)->Name("mm_playback_cpu/ours")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);
BENCHMARK_CAPTURE(Peer, unpaced, false)->Name("mm_playback_cpu/peer")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);
BENCHMARK_CAPTURE(Ours, null_device, false)->Name("mm_playback_cpu_nulldevice/ours")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2);
BENCHMARK_CAPTURE(Peer, paced, true)->Name("mm_playback_cpu_nulldevice/peer")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2);
