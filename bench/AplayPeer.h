// The aplay peer of the benchmarks that play 44.1 kHz stereo 16-bit audio:
// aplay's CPU seconds per second of audio, unpaced on ALSA's null PCM, or
// paced like a sound card (its file PCM writes into a FIFO that a PacedCard
// drains at the card's rate, one block per block time).
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "bench/PacedCard.h"

namespace fvbench {

// Runs aplay on the raw file through the PCM; its CPU seconds, negative when
// it failed.
inline double AplayCpuSeconds(const std::string& pcm, const std::string& path) {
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

// aplay on `seconds` of `audio` (raw, 4 bytes a frame) from a file named
// after `tag`; the manual time of each iteration is its CPU time per second of
// audio. Paced, the card takes `cardFrames` frames a block.
inline void AplayPeer(benchmark::State& state, const char* audio, int seconds, bool paced, int cardFrames,
                      const std::string& tag) {
  constexpr int rate = 44100, frameBytes = 4;
  const std::string base = "/tmp/fv_" + tag + "_bench_" + std::to_string(getpid());
  const std::string path = base + ".raw", fifo = base + ".fifo";
  std::ofstream(path, std::ios::binary).write(audio, static_cast<std::streamsize>(seconds) * rate * frameBytes);
  if (paced && ::mkfifo(fifo.c_str(), 0600) != 0) {
    state.SkipWithError("no FIFO");
    std::remove(path.c_str());
    return;
  }
  for (auto _ : state) {
    double cpu = -1;
    if (!paced) {
      cpu = AplayCpuSeconds("null", path);
    } else if (PacedCard card(fifo, cardFrames, rate, frameBytes); card.ok()) {
      cpu = AplayCpuSeconds("file:" + fifo + ",raw", path);
      card.Finish();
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

}  // namespace fvbench
