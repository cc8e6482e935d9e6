// The wave file player reading a 60 s 44.1 kHz stereo file to its output pin,
// whole file per call (page cache warm): external clock, 1024-sample blocks, a
// sink that only counts; beside libsndfile's sf_readf_short reading the same
// file in the same block size, in the same run.
//   audioio_player_pcm:  16-bit PCM, sent as stored
//   audioio_player_ima:  IMA ADPCM, decoded to 16-bit PCM
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio-io/FVWavePlayer.h"
#include "bench/Compare.h"
#include "bench/SndfilePeer.h"
#include "bench/SoxFixtures.h"

namespace {

constexpr Integer kFrames = 1024;  // samples per block, the player's default

using fvbench::SoxFiles;
using fvbench::SoxFixtures;

// A sink that counts the samples it receives.
class TCounter : public TComponent {
public:
  explicit TCounter(TComponent* AOwner) : TComponent(AOwner) {
    Pin.reset(Create<TFVCVAudioSinkPin>(this, Lock, [this](TCVBasicPin*, PDataTypeID, const OpRef& op, TCVNotifyState) {
      if (auto* b = OpAs<TCVSuppliedBufferOperation>(op))
        Frames += TFVAudioBuffer::CreateUniversal(b->Buffer.get())->GetSize();
      return TCVNotifyResult(0);
    }));
  }
  void BeforeDestruction() override {
    Pin.reset();
    TComponent::BeforeDestruction();
  }
  Ref<ICVLock> Lock = CVCreateLock();
  PinPtr<TFVCVAudioSinkPin> Pin;
  std::int64_t Frames = 0;
};

// A player and its sink, kept for the whole case.
struct Chain {
  TComponent* root = Create<TComponent>(nullptr);
  TFVWavePlayer* player = Create<TFVWavePlayer>(root);
  TCounter* sink = Create<TCounter>(root);
  Chain() {
    sink->Pin->Connect(player->OutputPin());
    player->SetClockSource(csExternal);
    player->SetBufferSize(kFrames);
  }
  ~Chain() { root->Free(); }
  // Plays the file through; the samples that arrived.
  std::int64_t Play(const std::string& path) {
    sink->Frames = 0;
    player->SetFileName(path);
    player->Start();
    // The end of the file stops the player at once: this is the main thread.
    for (int guard = 0; player->Opened() && guard < 1000000; ++guard)
      player->Pump();
    if (player->Opened())
      throw std::runtime_error("the player did not stop at the end of the file");
    return sink->Frames;
  }
};

std::int64_t ReadPeer(const std::string& path, std::vector<std::int16_t>& pcm) {
  return fvbench::SndfileReadAll(path, pcm, kFrames);
}

void AddCase(const char* name, const std::string SoxFixtures::*which) {
  fvbench::Compare(name, [which] {
    if (!SoxFiles().ok)
      throw std::runtime_error("sox could not make the fixtures");
    rtl::InitializeUnit(FVStreamTypesUnit);
    rtl::InitializeUnit(FVSimpleAudioBufferUnit);
    auto chain = std::make_shared<Chain>();
    auto pcm = std::make_shared<std::vector<std::int16_t>>(2 * kFrames);
    const std::string path = SoxFiles().*which;
    const std::int64_t ours = chain->Play(path), peer = ReadPeer(path, *pcm);
    // Block codecs pad the last block: the player may send up to one more.
    if (ours <= 0 || peer <= 0 || ours < peer - 2 * kFrames || ours > peer + 2 * kFrames)
      throw std::runtime_error("the player and libsndfile disagree on the length: " + std::to_string(ours) + " / " +
                               std::to_string(peer));
    return fvbench::Sides{[chain, path] { benchmark::DoNotOptimize(chain->Play(path)); },
                          [pcm, path] { ReadPeer(path, *pcm); }};
  });
}

const int kRegistered = [] {
  AddCase("audioio_player_pcm", &SoxFixtures::pcm);
  AddCase("audioio_player_ima", &SoxFixtures::ima);
  return 0;
}();

}  // namespace
