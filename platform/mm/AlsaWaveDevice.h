// The ALSA backend: every PCM the system's configuration lists, by its stable
// name ("default", "hw:CARD=...,DEV=0", ...), with the wave mapper on
// "default". Formats the device cannot take are converted (a plug device
// around it), the WAVE channel order is rearranged into the device's, an
// underrun is recovered without the caller noticing, and pause works on
// devices without hardware pause.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/mm/WaveBackend.h"

namespace mm {

struct AlsaWaveOptions {
  // ALSA configuration text added on top of the system's (PCM definitions);
  // empty: the system's configuration as it is.
  std::string config;
  // Device names to list; empty: the PCM hints of the system's configuration.
  std::vector<std::string> outputs;
  std::vector<std::string> inputs;
  std::string default_output = "default";
  std::string default_input = "default";
  unsigned latency_us = 40000;  // device buffer
};

std::shared_ptr<WaveBackend> CreateAlsaWaveBackend(AlsaWaveOptions options = {});

// Underruns and overruns recovered so far by all ALSA devices.
std::uint64_t AlsaRecoveredXruns();

// The order in which WAVE channels go into the device's slots: slot i gets
// WAVE channel map[i]. `device` lists the device's positions by the WAVE
// speaker bit they stand for (0 = unknown); empty: ALSA's usual layout for
// the channel count.
std::vector<int> AlsaChannelMap(DWORD wave_mask, WORD channels, const std::vector<DWORD>& device = {});

}  // namespace mm
