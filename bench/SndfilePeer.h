// The libsndfile peer of the benchmarks that read 16-bit audio files: the
// whole file through sf_readf_short, `framesPerRead` frames a call, into
// `pcm` (at least that many frames of the file's channels).
#pragma once

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fvbench {

// The frames read, or -1 when the file does not open.
inline std::int64_t SndfileReadAll(const std::string& path, std::vector<std::int16_t>& pcm, int framesPerRead) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f)
    return -1;
  std::int64_t frames = 0;
  for (;;) {
    sf_count_t n = sf_readf_short(f, pcm.data(), framesPerRead);
    if (n <= 0)
      break;
    benchmark::DoNotOptimize(pcm.data());
    frames += n;
  }
  sf_close(f);
  return frames;
}

}  // namespace fvbench
