// Shared by the audio tests: the units the audio line needs are started once
// per test executable, before the first test.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "audio/FVSimpleAudioBuffer.h"
#include "audio/IPPExtraFunctions.h"
#include "rtl/UnitInit.h"

namespace audiotest {

class BufferUnitsEnvironment : public ::testing::Environment {
public:
  void SetUp() override { rtl::InitializeUnit(FVSimpleAudioBufferUnit); }
};

inline ::testing::Environment* const kUnits = ::testing::AddGlobalTestEnvironment(new BufferUnitsEnvironment);

using AB = Ref<IFVAudioBuffer>;
using V = std::vector<Integer>;

inline TFVAudioBuffer* Obj(const AB& b) { return TFVAudioBuffer::ObjectOf(b.get()); }

// How many blocks fn copied or cloned.
template <class F>
std::uint64_t Copies(F&& fn) {
  const auto before = TTRSmartBuffer::CopyCount();
  fn();
  return TTRSmartBuffer::CopyCount() - before;
}

// A buffer of `bits` and `channels` (44100 Hz) whose samples are given frame
// by frame; an empty mask gives the lowest speakers.
inline AB Make(Cardinal bits, Cardinal channels, const V& samples, TFVSpeakers mask = {}) {
  const Cardinal frames = static_cast<Cardinal>(samples.size() / channels);
  AB b = mask.Empty() ? TFVAudioBuffer::CreateSize(44100, bits, channels, frames)
                      : TFVAudioBuffer::CreateDataEx(nullptr, 44100, bits, channels, frames, mask);
  for (Cardinal f = 0; f < frames; ++f)
    for (Cardinal c = 0; c < channels; ++c)
      b->SetItem(f, c, samples[f * channels + c]);
  return b;
}

// Every sample, frame by frame.
inline V Samples(const AB& b) {
  V v;
  for (Cardinal f = 0; f < b->GetSize(); ++f)
    for (Cardinal c = 0; c < b->GetChannels(); ++c)
      v.push_back(b->GetItem(f, c));
  return v;
}

// Runs fn once at each level of the audio kernels that the processor runs
// (the baseline, AVX2), the level held there; the best level is restored
// after.
template <class F>
void ForEachKernelLevel(F&& fn) {
  auto& kernels = IPPExtraFunctions::AudioKernels();
  struct Restore {
    decltype(kernels)& k;
    ~Restore() { k.Limit(fvcpu::Level::Avx512); }
  } restore{kernels};
  for (fvcpu::Level level : {fvcpu::Level::Base, fvcpu::Level::Avx2}) {
    if (!kernels.Available(level))
      continue;
    SCOPED_TRACE(fvcpu::LevelName(level));
    kernels.Limit(level);
    fn();
  }
}

}  // namespace audiotest
