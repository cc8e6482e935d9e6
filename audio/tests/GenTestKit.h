// A generator with a known signal and a scripted device output for the
// generator and chain tests.
#pragma once

#include <atomic>
#include <functional>

#include "audio/FVCommonGen.h"
#include "audio/tests/StreamTestKit.h"

namespace streamtest {

// Fills every channel with a ramp through the work block: sample f of the
// n-th buffer (from 0) is n * BufferSize + f, as a 16-bit value wrapped to
// -32768..32767.
class TRampGen : public TFVCommonGen {
public:
  using TFVCommonGen::TFVCommonGen;
  void Generate(Ref<IFVAudioBuffer>& ABuffer, bool& SendOutputData, bool& AStop) override {
    Ref<ITRBlockBuffer> block = WorkBlock();
    auto* s = reinterpret_cast<std::int16_t*>(block->Write());
    const Cardinal size = block->GetSize() / 2;
    for (Cardinal f = 0; f < size; ++f)
      s[f] = static_cast<std::int16_t>(static_cast<std::uint16_t>(Made * size + f));
    PopulateAudio(block, ABuffer);
    const int n = Made++;
    if (Hook)
      Hook(n, SendOutputData, AStop);
  }
  static Integer Expected(Cardinal n, Cardinal size, Cardinal f) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(n * size + f));
  }
  std::atomic<int> Made{0};
  std::function<void(int, bool&, bool&)> Hook;
};

// A device output: claims every pump request (ptHardware) and pulls one
// buffer per Pull.
class TScriptedMaster : public TBox {
public:
  explicit TScriptedMaster(TComponent* owner) : TBox(owner) {
    Pin = Add(Create<TFVCVAudioSinkPin>(
        this, Lock, TTROperationEvent([this](TCVBasicPin* s, PDataTypeID id, const OpRef& op, TCVNotifyState st) {
          if (auto* r = OpAs<TCVPumpRequestOperation>(op)) {
            if (Claims) {
              r->Pump = this;
              r->PumpType = ptHardware;
            }
          }
          return Log.Event()(s, id, op, st);
        })));
  }
  void Pull() { Pin->MasterPump(this); }
  TFVCVAudioSinkPin* Pin = nullptr;
  TLog Log;
  bool Claims = true;
};

}  // namespace streamtest
