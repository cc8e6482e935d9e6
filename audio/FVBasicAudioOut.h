// The base of every component that plays an audio stream on a device: an
// audio input pin whose operations all go to SinkDispatch, a Boolean state
// pin that switches the output on and off, a clock output pin that the
// device ticks once per played block, Enabled, the MasterPumping settings
// (whether the output offers itself as the pump of its chain; off by
// default) and the output's own copy of the format being played.
//
// Threads and locks: SinkDispatch runs on whatever thread delivers to the
// input pin. Everything that touches the output's state takes a section of
// the component's lock, which the pins share.
//
// Ownership: the output owns its pins (freed in BeforeDestruction under a stop
// section, so no delivery runs into a half-destroyed output), MasterPumping
// and the format copy. GetAudioFormat's pointer stays valid until the next
// SetAudioFormat or ClearAudioFormat; read it under the component's lock.
#pragma once

#include <memory>

#include "audio/FVStreamTypes.h"
#include "audio/FVWaveFormat.h"
#include "pins/CVStdTypes.h"
#include "pins/QBComponent.h"

class TFVBasicAudioOut : public TQBComponent {
  FV_CLASS(TFVBasicAudioOut, TQBComponent)
  explicit TFVBasicAudioOut(TComponent* AOwner);
  ~TFVBasicAudioOut() override;
  void BeforeDestruction() override;
  void DefineProperties(TFiler* Filer) override;

  bool Enabled() const { return FLock->Getter(FEnabled); }
  // EnableChanged runs only when the value really changes.
  void SetEnabled(bool Value);
  TQBMasterPumping* MasterPumping() const { return FMasterPumping; }
  void SetMasterPumping(TQBMasterPumping* Value) { FMasterPumping->Assign(Value); }
  bool MasterPumpingEnabled() const { return FLock->Getter(FMasterPumping->Enabled); }
  Integer MasterPumpingPriority() const { return FLock->Getter(FMasterPumping->Priority); }

  TFVCVAudioSinkPin* InputPin() const { return FInputPin.get(); }
  TCVBoolStatePin* EnablePin() const { return FEnablePin.get(); }
  TCVClockSourcePin* ClockOutputPin() const { return FClockOutputPin.get(); }

  // The held format, or null.
  const TFVWaveFormatExtensible* GetAudioFormat() const { return FWaveFormat.get(); }

  // The handler of every operation that arrives on the input pin.
  virtual TCVNotifyResult SinkDispatch(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                                       TCVNotifyState State) = 0;

protected:
  // After Enabled changed; nothing here.
  virtual void EnableChanged() {}
  // Keeps a whole 40-byte copy of AWaveFormat (null clears it); the held
  // pointer itself changes nothing.
  void SetAudioFormat(const TFVWaveFormatExtensible* AWaveFormat);
  void ClearAudioFormat();

private:
  void OnEnableEvent(TCVPin* Sender, bool AValue, bool AOnConnect);

  PinPtr<TFVCVAudioSinkPin> FInputPin;
  PinPtr<TCVBoolStatePin> FEnablePin;
  PinPtr<TCVClockSourcePin> FClockOutputPin;
  bool FEnabled = true;  // with FLock
  TQBMasterPumping* FMasterPumping;
  std::unique_ptr<TFVWaveFormatExtensible> FWaveFormat;  // with FLock
};
