// The wave files the file benchmarks read, made once with sox in a scratch
// folder that goes with the process: 60 s of 16-bit stereo noise and sweep at
// 44.1 kHz (pcm) and the same in IMA ADPCM (ima). ok is false when sox could
// not make them.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fvbench {

struct SoxFixtures {
  std::string dir, pcm, ima;
  bool ok = false;
  SoxFixtures() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fvbench.XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
      return;
    dir = tmpl;
    pcm = dir + "/pcm.wav";
    ima = dir + "/ima.wav";
    std::string gen = "sox -R -n -r 44100 -c 2 -b 16 " + pcm + " synth 60 pinknoise sine 200-4000 vol 0.7 2>/dev/null";
    std::string enc = "sox " + pcm + " -e ima-adpcm " + ima + " 2>/dev/null";
    ok = std::system(gen.c_str()) == 0 && std::system(enc.c_str()) == 0;
  }
  ~SoxFixtures() {
    std::error_code ec;
    if (!dir.empty())
      std::filesystem::remove_all(dir, ec);
  }
};

inline const SoxFixtures& SoxFiles() {
  static SoxFixtures f;
  return f;
}

}  // namespace fvbench
