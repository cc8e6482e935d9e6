// Helpers shared by the benchmarks that measure CPU time per second of audio.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fvbench {

// CPU time of the whole process (every thread), in seconds.
inline double ProcessCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// At least `bytes` of reproducible noise, made once and grown on demand.
inline const std::vector<char>& NoiseBytes(std::size_t bytes) {
  static std::vector<char> data;
  if (data.size() < bytes) {
    data.resize(bytes);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < bytes; ++i) {
      x = x * 1103515245u + 12345u;
      data[i] = static_cast<char>(x >> 24);
    }
  }
  return data;
}

}  // namespace fvbench
