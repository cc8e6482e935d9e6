/*
 * Sets up the pins of an audio output on one shared lock and routes what arrives: audio operations
 * go to the virtual SinkDispatch, and values from the enable pin go through SetEnabled. The format
 * copy is replaced or dropped under the same lock. Teardown is in two steps, with the pins and the
 * format going in BeforeDestruction and the pumping settings only in the destructor.
 */
#include "audio/FVBasicAudioOut.h"

#include "rtl/Filer.h"

TFVBasicAudioOut::TFVBasicAudioOut(TComponent* AOwner) : TQBComponent(AOwner) {
  FMasterPumping = Create<TQBMasterPumping>(static_cast<TPersistent*>(this), FLock);
  FInputPin.reset(Create<TFVCVAudioSinkPin>(
      this, FLock,
      [this](TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation, TCVNotifyState State) {
        // The virtual is called at delivery, so the derived class's override gets the operation
        // although the pin is made in the base constructor.
        return SinkDispatch(Sender, DataTypeID, Operation, State);
      },
      TCVPinDispatchEvent{}));
  FEnablePin.reset(Create<TCVBoolStatePin>(
      this, FLock, [this](TCVPin* Sender, bool AValue, bool AOnConnect) { OnEnableEvent(Sender, AValue, AOnConnect); }));
  // Operations that the clock's sinks send back are ignored.
  FClockOutputPin.reset(Create<TCVClockSourcePin>(
      this, FLock, nullptr, [](TCVBasicPin*, PDataTypeID, const OpRef&, TCVNotifyState) -> TCVNotifyResult { return 0; }));
}

TFVBasicAudioOut::~TFVBasicAudioOut() { FMasterPumping->Free(); }

void TFVBasicAudioOut::BeforeDestruction() {
  {
    auto stop = FLock->StopLock();
    FClockOutputPin.reset();
    FInputPin.reset();
    FEnablePin.reset();
  }
  // The inner block has ended the stop section by now, and ClearAudioFormat takes a write section
  // of its own.
  ClearAudioFormat();
  TQBComponent::BeforeDestruction();
}

void TFVBasicAudioOut::DefineProperties(TFiler* Filer) {
  TQBComponent::DefineProperties(Filer);
  // Names of older files: read into MasterPumping, never written.
  Filer->DefineProperty(
      "PumpPriority", [this](TReader* R) { FMasterPumping->Priority = R->ReadInteger(); }, nullptr, false);
  Filer->DefineProperty(
      "EnableMasterPumping", [this](TReader* R) { FMasterPumping->Enabled = R->ReadBoolean(); }, nullptr, false);
}

void TFVBasicAudioOut::SetEnabled(bool Value) { FLock->Setter(FEnabled, Value, [this] { EnableChanged(); }); }

// The on-connect flag is dropped, so a value delivered at connection sets Enabled just as a later
// change does.
void TFVBasicAudioOut::OnEnableEvent(TCVPin*, bool AValue, bool) { SetEnabled(AValue); }

void TFVBasicAudioOut::SetAudioFormat(const TFVWaveFormatExtensible* AWaveFormat) {
  auto w = FLock->WriteLock();
  // Passing the held pointer must return here, because the reset below would free the very format
  // about to be copied.
  if (!w || AWaveFormat == FWaveFormat.get())
    return;
  FWaveFormat.reset();
  if (AWaveFormat)
    FWaveFormat = std::make_unique<TFVWaveFormatExtensible>(*AWaveFormat);
}

void TFVBasicAudioOut::ClearAudioFormat() {
  auto w = FLock->WriteLock();
  FWaveFormat.reset();
}

FV_PUBLISHED(TFVBasicAudioOut,
             .Prop("Enabled", &TFVBasicAudioOut::Enabled, &TFVBasicAudioOut::SetEnabled)
                 .Default(true)
                 .Prop("MasterPumping", &TFVBasicAudioOut::MasterPumping, &TFVBasicAudioOut::SetMasterPumping)
                 .Prop("InputPin", &TFVBasicAudioOut::InputPin)
                 .Prop("EnablePin", &TFVBasicAudioOut::EnablePin)
                 .Prop("ClockOutputPin", &TFVBasicAudioOut::ClockOutputPin))
