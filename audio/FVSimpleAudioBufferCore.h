// Inside the audio buffer: the sample-size and speaker-pairing helpers its
// sources share. Not part of the interface.
#pragma once

#include <cstdint>

#include "audio/FVSimpleAudioBuffer.h"
#include "platform/ipp/IppDefs.h"

namespace fvaudio {

// A typed view of a sample pointer.
template <class T>
T* P(void* p) noexcept {
  return static_cast<T*>(p);
}
template <class T>
const T* P(const void* p) noexcept {
  return static_cast<const T*>(p);
}

// One channel of rows frames as a one-column region.
inline IppiSize Column(Cardinal rows) noexcept { return {1, static_cast<int>(rows)}; }

// Bytes per sample of a container width: 1, 2, 3 or 4 for 8, 16, 24 and 32
// bits; 4 for wider containers (their first four bytes are read); 0 for
// anything narrower than 8 bits or not a multiple of 8 (no samples then).
constexpr Cardinal SampleBytes(Cardinal AWidth) noexcept {
  if (AWidth == 0 || AWidth % 8 != 0)
    return 0;
  return AWidth >= 32 ? 4 : AWidth / 8;
}

// The frames of which AFootprint bytes, starting at the frame, lie inside
// AByteSize bytes of frames AStep bytes apart (the frames a header may claim
// but the block does not hold are left out).
constexpr Cardinal FitFrames(Cardinal AByteSize, Cardinal AStep, Cardinal AFootprint, Cardinal AFrames) noexcept {
  if (AStep == 0 || AFootprint == 0 || AByteSize < AFootprint)
    return 0;
  const Cardinal fit = (AByteSize - AFootprint) / AStep + 1;
  return fit < AFrames ? fit : AFrames;
}

// Walks the speaker table pairing the channels of a (mask, channel count) with
// those of b: OnPair(i, j) for a speaker in both, OnOnlyB(j) for one only b
// has. Channel indexes never reach a buffer's channel count; the walk ends once
// both counts are reached.
template <class Pair, class OnlyB>
void WalkSpeakers(std::uint32_t AMask, Cardinal AChannels, std::uint32_t BMask, Cardinal BChannels, Pair OnPair,
                  OnlyB OnOnlyB) {
  Cardinal i = 0, j = 0;
  for (TFVSpeaker sp : FVSpeakerValues) {
    if (i >= AChannels && j >= BChannels)
      break;
    const std::uint32_t bit = std::uint32_t{1} << static_cast<unsigned>(sp);
    const bool inA = (AMask & bit) != 0 && i < AChannels;
    const bool inB = (BMask & bit) != 0 && j < BChannels;
    if (inA && inB)
      OnPair(i, j);
    else if (inB)
      OnOnlyB(j);
    i += (AMask & bit) != 0;
    j += (BMask & bit) != 0;
  }
}

}  // namespace fvaudio
