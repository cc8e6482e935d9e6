// A chain for the wave-out output's tests: a scripted audio source linked to
// a TFVAudioOut, over whichever wave backends the test installs. Buffers carry
// a byte ramp that continues across buffers, so any loss, repetition or
// reordering shows in the bytes played.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/FVAudioOut.h"
#include "audio/tests/AudioUnits.h"
#include "platform/mm/TestWaveDevice.h"
#include "rtl/Messages.h"

namespace audiotest {

// The source end of a chain: sends what the test says, counts the pulls the
// output sends up and may answer each with the next buffer.
class TScriptedSource : public TQBComponent {
public:
  explicit TScriptedSource(TComponent* AOwner) : TQBComponent(AOwner) {
    Out.reset(Create<TFVCVAudioSourcePin>(this, FLock, Ref<ICVLock>(),
                                          [this](TCVBasicPin*, PDataTypeID, const OpRef& Op, TCVNotifyState) {
                                            if (OpAs<TCVMasterPumpOperation>(Op)) {
                                              ++Pulls;
                                              if (OnPull)
                                                OnPull();
                                            }
                                            return TCVNotifyResult(0);
                                          }));
  }
  void BeforeDestruction() override {
    Out.reset();
    TQBComponent::BeforeDestruction();
  }
  PinPtr<TFVCVAudioSourcePin> Out;
  std::function<void()> OnPull;  // runs on the pulling thread
  std::atomic<int> Pulls{0};
};

struct Warned {
  String text;
  Integer code;
};

// Source -> output over the test backend (installed as the only backend).
class Chain {
public:
  explicit Chain(TFVWaveFormatExtensible AFormat = FVMakeWaveFormat(44100, 16, 2, 3))
      : format(AFormat), backend(std::make_shared<mm::TestWaveBackend>()) {
    mm::SetWaveBackends({backend});
    host = Create<TComponent>(nullptr);
    source = Create<TScriptedSource>(host);
    out = Create<TFVAudioOut>(host);
    out->SetOnWarning(TTRWarningEvent([this](TObject*, const String& t, Integer c) {
      std::lock_guard g(m);
      warnings.push_back({t, c});
    }));
    out->SetOnError(TTRErrorEvent([this](TObject*, const String& t, Integer c, bool& handled) {
      std::lock_guard g(m);
      errors.push_back({t, c});
      handled = true;
    }));
    EXPECT_TRUE(out->InputPin()->Connect(source->Out.get()));
  }
  ~Chain() {
    Close();
    mm::UseDefaultWaveBackends();
  }
  // Frees the chain (the output first: its wave thread ends before the
  // source goes). Tests whose pulls use their own locals call it before
  // those end.
  void Close() {
    if (!host)
      return;
    out->Free();
    host->Free();
    host = nullptr;
  }

  // Frames of the current format carrying the ramp's next bytes.
  Ref<IFVAudioBuffer> NextBuffer(Cardinal frames) {
    const Cardinal bytes = frames * format.Format.nBlockAlign;
    std::vector<std::uint8_t> data(bytes);
    for (auto& b : data)
      b = static_cast<std::uint8_t>(ramp++ * 7 + 3);
    sent.insert(sent.end(), data.begin(), data.end());
    return TFVAudioBuffer::CreateDataEx(data.data(), format.Format.nSamplesPerSec, format.Samples.wValidBitsPerSample,
                                        format.Format.nChannels, frames, FVSpeakersOf(format.dwChannelMask));
  }
  void Start() { source->Out->Notify(MakeOp<TCVStartWaveOperation>(&format, false)); }
  void Start(const TFVWaveFormatExtensible& f) {
    format = f;
    Start();
  }
  void Send(Cardinal frames) { source->Out->SubmitBuffer(NextBuffer(frames)); }
  void Stop() { source->Out->Stop(); }
  void Send(const OpRef& op) { source->Out->Notify(op); }
  // What a pump request says when it comes back.
  struct PumpAnswer {
    TObject* Pump;
    TCVPumpType PumpType;
    Integer PumpPriority;
  };
  // Asks for the pump, as a player does.
  PumpAnswer Request(TCVPumpType type = ptMaster, Integer priority = 0) {
    OpRef op = MakeOp<TCVPumpRequestOperation>(source, type, priority, 0.0f);
    source->Out->Notify(op);
    auto* r = OpAs<TCVPumpRequestOperation>(op);
    return {r->Pump, r->PumpType, r->PumpPriority};
  }

  std::shared_ptr<mm::TestWaveOut> Device() { return backend->LastOutput(); }
  // Waits (running the main thread's messages) until pred holds.
  static bool Until(const std::function<bool()>& pred) { return ProcessMessagesUntil(pred, 10000); }
  // Completes n blocks and waits until the output has let go of them.
  void Complete(std::size_t n) {
    const Int64 before = out->BlocksReturned();
    const std::size_t done = Device()->CompleteNext(n);
    EXPECT_TRUE(Until([&] { return out->BlocksReturned() >= before + static_cast<Int64>(done); }));
  }
  // Plays virtual time until every byte sent has been played.
  bool PlayOut(std::uint64_t stepUs = 10000) {
    for (int guard = 0; guard < 100000; ++guard) {
      auto dev = Device();
      if (dev->Played().size() >= sent.size())
        return true;
      dev->Advance(stepUs);
      // Let the wave thread hand the device its next blocks.
      Until([&] { return dev->Queued() > 0 || dev->Played().size() >= sent.size(); });
    }
    return false;
  }
  std::vector<Warned> Warnings() {
    std::lock_guard g(m);
    return warnings;
  }
  std::vector<Warned> Errors() {
    std::lock_guard g(m);
    return errors;
  }
  std::vector<mm::WaveCall> Calls() { return backend->CallKinds(); }
  std::size_t Count(mm::WaveCall call) {
    std::size_t n = 0;
    for (auto c : Calls())
      n += c == call;
    return n;
  }

  TFVWaveFormatExtensible format;
  std::shared_ptr<mm::TestWaveBackend> backend;
  TComponent* host = nullptr;
  TScriptedSource* source = nullptr;
  TFVAudioOut* out = nullptr;
  std::vector<std::uint8_t> sent;
  std::uint32_t ramp = 0;
  std::mutex m;
  std::vector<Warned> warnings, errors;
};

}  // namespace audiotest
