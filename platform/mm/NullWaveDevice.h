// The real-time null device: an output that plays nothing, at the format's
// rate against the monotonic clock, and an input that captures silence or a
// test tone at the same pace. It stands in for the default device when no
// sound card can be opened.
#pragma once

#include <memory>

#include "platform/mm/WaveBackend.h"

namespace mm {

struct NullWaveOptions {
  double tone_hz = 0;  // 0: the input captures silence; else a sine at -12 dBFS
};

// Devices "Null Output" and "Null Input".
std::shared_ptr<WaveBackend> CreateNullWaveBackend(NullWaveOptions options = {});

// Fills n bytes of frames [first, ...) of a sine at -12 dBFS on every
// channel (silence when hz is 0). n is a whole number of frames.
void FillTestTone(const WaveFormat& fmt, double hz, std::uint64_t first, std::uint8_t* dst, std::size_t n);

}  // namespace mm
