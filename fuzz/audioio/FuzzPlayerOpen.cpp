// The wave file player on arbitrary bytes: a file written from the input is
// opened and played by an externally clocked player into a sink, through
// every decoder the format asks for, with a seek half-way and, on request,
// looping. The player must report what it refuses through OnError, send
// only blocks of its own format and never hold a block larger than asked.
// The first byte: bit 0 ".wav" (else ".avi"), bits 1-2 the block size,
// bit 3 loop.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "audio-io/FVWavePlayer.h"
#include "fuzz/FuzzCommon.h"
#include "rtl/Messages.h"

namespace {

using fuzzcommon::Check;

class TSink : public TComponent {
public:
  explicit TSink(TComponent* AOwner) : TComponent(AOwner) {
    Pin.reset(Create<TFVCVAudioSinkPin>(this, Lock,
                                        [this](TCVBasicPin*, PDataTypeID, const OpRef& op, TCVNotifyState) {
                                          if (auto* start = OpAs<TCVStartWaveOperation>(op))
                                            Align = start->WaveFormat.Format.nBlockAlign;
                                          if (auto* b = OpAs<TCVSuppliedBufferOperation>(op)) {
                                            Ref<IFVAudioBuffer> a = TFVAudioBuffer::CreateUniversal(b->Buffer.get());
                                            Check(a->GetSize() <= MaxFrames);
                                            Check(Align != 0 && a->GetByteSize() == a->GetSize() * Align);
                                          }
                                          return TCVNotifyResult(0);
                                        }));
  }
  void BeforeDestruction() override {
    Pin.reset();
    TComponent::BeforeDestruction();
  }
  Ref<ICVLock> Lock = CVCreateLock();
  PinPtr<TFVCVAudioSinkPin> Pin;
  Cardinal MaxFrames = 0;
  Cardinal Align = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1)
    return 0;
  static const bool ready = [] {
    rtl::InitializeUnit(FVStreamTypesUnit);
    rtl::InitializeUnit(FVSimpleAudioBufferUnit);
    return true;
  }();
  (void)ready;
  const bool wave = data[0] & 1;
  const Integer sizes[] = {1, 7, 256, 4096};
  const Integer blockSize = sizes[(data[0] >> 1) & 3];
  const std::string path = "/tmp/fuzz_player_open_" + std::to_string(::getpid()) + (wave ? ".wav" : ".avi");
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  auto* root = Create<TComponent>(nullptr);
  auto* player = Create<TFVWavePlayer>(root);
  auto* sink = Create<TSink>(root);
  sink->MaxFrames = static_cast<Cardinal>(blockSize);
  Check(sink->Pin->Connect(player->OutputPin()));
  int errors = 0;
  player->OnError = TTRErrorEvent([&](TObject*, const String& text, Integer, bool& handled) {
    Check(text.rfind("Can't open", 0) == 0);
    ++errors;
    handled = true;
  });
  player->OnCaptionText = TTRTextCaptionEvent([](TObject*, const String& text) { Check(text.size() <= 65536); });
  player->SetClockSource(csExternal);
  player->SetBufferSize(blockSize);
  player->SetLoop((data[0] & 8) != 0);
  player->SetFileName(path);
  player->Start();
  Check(player->Opened() || errors > 0);
  // Positions count from the stream's own start (an AVI stream may begin
  // after the file's start): a run never leaves its stream's samples.
  const Int64 first = player->CurrentSample();
  Check(first >= 0);
  const int pulls = blockSize == 1 ? 600 : 60;
  for (int k = 0; k < pulls && player->Opened(); ++k) {
    if (k == pulls / 2)
      player->SetCurrentSample(first + player->SamplesCount() / 2);
    player->Pump();
    const Int64 at = player->CurrentSample();
    Check(at >= first && at <= first + player->SamplesCount());
  }
  ProcessMessages();
  player->Stop();
  root->Free();
  std::remove(path.c_str());
  return 0;
}
