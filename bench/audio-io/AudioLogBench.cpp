// Writing a 60 s 44.1 kHz stereo stream to a wave file, in blocks of 4096
// frames, whole stream per call: the wave file logger fed through its input
// pin (on the delivering thread), beside libsndfile's sf_writef_short writing
// the same samples to a file of the same format in the same folder.
//   audioio_log_pcm:  16-bit PCM
//   audioio_log_ima:  IMA ADPCM (2048-byte blocks), ours through the compressor
#include <sndfile.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio-io/FVWaveLogger.h"
#include "bench/Compare.h"

namespace {

constexpr Cardinal kRate = 44100, kChannels = 2, kFrames = 4096;
constexpr Cardinal kTotal = kRate * 60;

// A component with one audio source pin.
class TBenchSource : public TComponent {
public:
  // The pin is created against this component and its Lock, with an empty second lock and an empty
  // operation event.
  explicit TBenchSource(TComponent* AOwner) : TComponent(AOwner) {
    Pin.reset(Create<TFVCVAudioSourcePin>(this, Lock, Ref<ICVLock>(), TTROperationEvent()));
  }
  void BeforeDestruction() override {
    // The pin goes first, while the component and the lock it was created with still exist.
    Pin.reset();
    TComponent::BeforeDestruction();
  }
  Ref<ICVLock> Lock = CVCreateLock();
  PinPtr<TFVCVAudioSourcePin> Pin;
};

// The IMA ADPCM record of 2048-byte stereo blocks.
std::vector<std::uint8_t> ImaFormat() {
  std::vector<std::uint8_t> b(20, 0);
  auto* f = reinterpret_cast<WAVEFORMATEX*>(b.data());
  // Each channel's 4-byte block header carries one sample and the rest holds 4-bit samples: (2048
  // - 8) * 8 / 8 + 1 = 2041 frames a block.
  const std::uint16_t spb = (2048 - 4 * kChannels) * 8 / (4 * kChannels) + 1;
  f->wFormatTag = 0x11;
  f->nChannels = kChannels;
  f->nSamplesPerSec = kRate;
  f->nBlockAlign = 2048;
  f->wBitsPerSample = 4;
  // 44100 * 2048 / 2041 gives 44251 bytes a second, rounded down; the product still fits in 32
  // bits.
  f->nAvgBytesPerSec = kRate * 2048 / spb;
  f->cbSize = 2;
  // The two extra bytes announced by cbSize follow the 18-byte header, low byte first: 2041 is
  // 0x07F9, stored as F9 07.
  b[18] = static_cast<std::uint8_t>(spb & 0xFF);
  b[19] = static_cast<std::uint8_t>(spb >> 8);
  return b;
}

// State of one case, built outside the timing. Both sides write the same samples: ours from
// prebuilt buffers, the peer straight from the vector.
struct Bench {
  std::string dir;
  TComponent* owner = nullptr;
  TFVWaveLogger* logger = nullptr;
  TBenchSource* source = nullptr;
  TFVWaveFormatExtensible format{};
  std::vector<Ref<IFVAudioBuffer>> blocks;
  std::vector<std::int16_t> samples;

  explicit Bench(bool ima) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fvbenchlog.XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
      throw std::runtime_error("no scratch folder");
    dir = tmpl;
    format = FVMakeWaveFormat(kRate, 16, kChannels, 3);
    // A fixed seed gives the same samples in every round and in both cases.
    std::uint32_t x = 12345;
    samples.resize(static_cast<std::size_t>(kTotal) * kChannels);
    for (auto& s : samples) {
      x = x * 1664525u + 1013904223u;
      s = static_cast<std::int16_t>(x >> 17);
    }
    for (Cardinal at = 0; at < kTotal; at += kFrames) {
      // 2646000 frames make 645 full blocks and a last one of 4080. Offsets into samples count
      // 16-bit values, so a frame index is multiplied by the channels; a frame is 4 bytes.
      const Cardinal n = std::min(kFrames, kTotal - at);
      Ref<IFVAudioBuffer> b = TFVAudioBuffer::CreateWaveFormat(&format, n);
      std::memcpy(b->Write(), samples.data() + static_cast<std::size_t>(at) * kChannels, n * 4u);
      blocks.push_back(b);
    }
    owner = Create<TComponent>(nullptr);
    logger = Create<TFVWaveLogger>(owner);
    source = Create<TBenchSource>(owner);
    if (!logger->InputPin()->Connect(source->Pin.get()))
      throw std::runtime_error("no connection");
    if (ima) {
      const auto f = ImaFormat();
      logger->Compression()->SetEnabled(true);
      logger->Compression()->Compressions()->Add()->Format()->SetFormat(f.data(), static_cast<Integer>(f.size()));
    }
    logger->SetFileName(dir + "/ours.wav");
  }
  ~Bench() {
    // The components go before the folder that the logger writes into. The error_code overload
    // keeps a failed removal from throwing out of the destructor.
    owner->Free();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void Ours() {
    // The start operation carries the format and precedes the first buffer; Stop ends the stream.
    // The blocks stay in the vector, so each call submits the same ones.
    source->Pin->Notify(MakeOp<TCVStartWaveOperation>(&format, false));
    for (const auto& b : blocks)
      source->Pin->SubmitBuffer(Ref<ITRData>(b.get()));
    source->Pin->Stop();
  }
  // Opening and closing are part of the call, so the header and the final flush are timed too.
  void Peer(int sfFormat) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | sfFormat;
    SNDFILE* f = sf_open((dir + "/peer.wav").c_str(), SFM_WRITE, &info);
    if (!f)
      throw std::runtime_error("libsndfile cannot write the file");
    for (Cardinal at = 0; at < kTotal; at += kFrames)
      sf_writef_short(f, samples.data() + static_cast<std::size_t>(at) * kChannels, std::min(kFrames, kTotal - at));
    sf_close(f);
  }
};

void AddCase(const char* name, bool ima) {
  fvbench::Compare(name, [ima] {
    auto b = std::make_shared<Bench>(ima);
    const int sf = ima ? SF_FORMAT_IMA_ADPCM : SF_FORMAT_PCM_16;
    // One untimed run of each side comes first, so a side that throws or a logger that counts no
    // samples ends the case before measuring.
    b->Ours();
    if (b->logger->SamplesCount() <= 0)
      throw std::runtime_error("the logger wrote nothing");
    b->Peer(sf);
    // Both bodies share ownership of the Bench, so its folder lasts until the last of them is
    // released.
    return fvbench::Sides{[b] { b->Ours(); }, [b, sf] { b->Peer(sf); }};
  });
}

// Runs during static initialization; the units are initialized before any case is registered, and
// each Bench is built only when its case is run.
const int kRegistered = [] {
  rtl::InitializeUnit(FVSimpleAudioBufferUnit);
  rtl::InitializeUnit(FVStreamTypesUnit);
  AddCase("audioio_log_pcm", false);
  AddCase("audioio_log_ima", true);
  return 0;
}();

}  // namespace
