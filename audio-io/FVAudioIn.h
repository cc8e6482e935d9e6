// TFVAudioIn captures audio from a wave-in device (chosen by name, with
// alternatives) in the format of its AudioFormat and sends it as audio
// buffers on its output pin. Forty buffers of AudioFormat.BufferSize samples
// stay queued at the device; each filled buffer goes downstream as it is
// (shortened to what the device recorded) and a new one takes its place.
//
// As a hardware source it asks downstream for the pump with ptHardware; it
// delivers at the device's pace whoever wins (master-pump operations are
// ignored: a device cannot be pulled faster than it records).
//
// Threads: the driver's callback only queues its record for the input's wave
// thread (TFVWaveThread, one for the component's life), which submits the
// filled buffers and queues new ones; a session's end drops its records. Start, Stop and the setters run on the
// caller's thread. Failures go through Error (OnError, else ETRException
// "%s - %u - %x") and Warning (OnWarning only); the wave thread never lets an
// exception escape and reports through OnWarning when OnError would raise.
//
// Locks: the component's lock guards the properties; the parameters' lock
// (FParams: open and pump flags, device handle, queued buffers) guards the
// device session, and a filled buffer is submitted under it. The stop path
// never waits for the wave thread while it holds the parameters' lock, and
// never holds the component's lock while it waits for the parameters'.
//
// Ownership: the input owns its pins, format, device choice, wave thread and
// the buffers queued at the device; a submitted buffer belongs to its
// receivers.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "audio/FVAudioFormat.h"
#include "audio/FVAudioOut.h"
#include "audio/FVWaveThread.h"
#include "pins/CVStdTypes.h"
#include "pins/QBComponent.h"
#include "platform/mm/WaveApi.h"
#include "signal/streams/TRStreamTypes.h"

class TFVAudioCaptureDevice;

class TFVAudioCaptureDeviceItem : public TQBCollectionItem {
  FV_CLASS(TFVAudioCaptureDeviceItem, TQBCollectionItem)
  explicit TFVAudioCaptureDeviceItem(TCollection* Collection) : TQBCollectionItem(Collection) {}

  String GetDisplayName() const override { return DeviceName(); }
  String DeviceName() const { return FLock->Getter(FDeviceName); }
  void SetDeviceName(const String& Value) { FLock->Setter(FDeviceName, Value); }
  void DefineProperties(TFiler* Filer) override;

private:
  String FDeviceName;
};

class TFVAudioCaptureDeviceItems : public TQBCollection {
  FV_CLASS(TFVAudioCaptureDeviceItems, TQBCollection)
  explicit TFVAudioCaptureDeviceItems(TFVAudioCaptureDevice* AOwnerProperty);

  TFVAudioCaptureDeviceItem* GetItem(Integer Index) const;
  void SetItem(Integer Index, TFVAudioCaptureDeviceItem* Value);
  TFVAudioCaptureDeviceItem* Add();
  TFVAudioCaptureDevice* GetOwnerProperty() const { return FOwnerProperty; }
  // The number of items named exactly AName.
  Integer GetCountChannelsOfDevice(const String& AName) const;
  // The installed device used by the fewest items (ties keep the earlier);
  // "Default" without devices.
  String GetNewDevice() const;

protected:
  void NewItemCreated(TCollectionItem* Item) override;

private:
  TFVAudioCaptureDevice* FOwnerProperty;
};

// The capture device chosen by name: "Default" (any case) is the system's
// default device; otherwise the device named exactly so, else each
// alternative in turn, else the default. The choice is made at every open.
class TFVAudioCaptureDevice : public TQBPersistent {
  FV_CLASS(TFVAudioCaptureDevice, TQBPersistent)
  // AOwner: the input (GetOwner); ALock: its lock; AWarning: how a device
  // whose capabilities cannot be read is reported (may be empty).
  TFVAudioCaptureDevice(TComponent* AOwner, const Ref<IQBLock>& ALock, TFVDeviceWarning AWarning = {});
  ~TFVAudioCaptureDevice() override;

  String DeviceName() const { return FLock->Getter(FDeviceName); }
  void SetDeviceName(const String& Value) { FLock->Setter(FDeviceName, Value); }
  TFVAudioCaptureDeviceItems* AlternativeDevices() const { return FAlternativeDevices; }
  void SetCaptueDevices(TFVAudioCaptureDeviceItems* Value) { FAlternativeDevices->Assign(Value); }
  void DefineProperties(TFiler* Filer) override;

  // Appends the name of every wave-in device; an unreadable one is reported
  // and ends the list.
  void GetDeviceList(TStrings* Values) const;
  // The first device named exactly AName (unreadable ones are reported and
  // skipped); WAVE_MAPPER when none.
  UINT GetDeviceIDFromName(const String& AName) const;
  UINT GetDeviceID() const;
  // "None", "Default" and the devices, through the device dialog hook
  // (FVSetDeviceSelectDialog); True and DeviceName set on OK. Without a hook
  // it answers False.
  bool ShowDeviceSelctDialog();

  // The wave-in devices, reported through the warning.
  TFVDeviceTable Devices() const;

private:
  TFVAudioCaptureDeviceItems* FAlternativeDevices;
  String FDeviceName = "Default";
  TFVDeviceWarning FWarning;
};

class TFVAudioIn : public TQBComponent {
  FV_CLASS(TFVAudioIn, TQBComponent)
  explicit TFVAudioIn(TComponent* AOwner);
  ~TFVAudioIn() override;
  void BeforeDestruction() override;

  void Start();
  void Stop();

  bool Enabled() const { return FLock->Getter(FEnabled); }
  void SetEnabled(bool Value);
  Integer PumpPriority() const { return FLock->Getter(FPumpPriority); }
  void SetPumpPriority(Integer Value) { FLock->Setter(FPumpPriority, Value); }
  // Owned; assigning copies the values.
  TFVAudioFormat* AudioFormat() const { return FAudioFormat; }
  void SetAudioFormat(TFVAudioFormat* Value) { FAudioFormat->Assign(Value); }
  TFVAudioCaptureDevice* Device() const { return FDevice; }
  void SetDevice(TFVAudioCaptureDevice* Value) { FDevice->Assign(Value); }

  TFVCVAudioSourcePin* OutputPin() const { return FOutputPin.get(); }
  TCVBoolStatePin* EnablePin() const { return FEnablePin.get(); }

  TTRErrorEvent OnError() const;
  void SetOnError(TTRErrorEvent Value);
  TTRWarningEvent OnWarning() const;
  void SetOnWarning(TTRWarningEvent Value);
  // OnError; unless it sets Handled, ETRException.
  void Error(const String& AMessage, Integer ACode);
  void Warning(const String& AMessage, Integer ACode);

  // What the input holds now (tests and monitors): whether the device is
  // open, whether the input won the pump, the buffers queued at the device.
  bool IsOpen() { return FParams->GetIsOpen(); }
  bool IsPump() { return FParams->GetIsPump(); }
  Integer QueuedBuffers();

  static constexpr Integer BuffersQueued = 40;
  // The largest buffer the input queues, in samples.
  static constexpr Cardinal MaxBufferSize = 1u << 20;

protected:
  void CreateStart(bool AFromConstructor) override;

private:
  // One buffer queued at the device.
  struct TFVWaveBuffer {
    HWAVEIN HIn = nullptr;
    WAVEHDR WaveHdr{};
    Ref<IFVAudioParams> Params;
    Ref<IFVAudioBuffer> Data;
  };

  // The start/stop section; on the wave thread only when free.
  std::unique_lock<std::recursive_mutex> Serial();
  void TryStart();
  void IntStartNotify();
  // Opens the device in AFormat (closing a session first); False on failure.
  bool Reset(const TFVWaveFormatExtensible& AFormat);
  // Ends the device session; True when one was open.
  bool CloseDevice();
  void Generate();
  // Sends what ABuffer recorded (with the params' lock) and lets go of its data.
  void Submit(TFVWaveBuffer* ABuffer);
  void ProcessMessage(UINT uMsg, void* hwi, WAVEHDR* AWaveHdr);
  void WIMData(HWAVEIN hwi, WAVEHDR* AWaveHdr);
  bool OnWaveThread() const;
  // Error, or only OnError / OnWarning on the wave thread, which must not raise.
  void Report(const String& AMessage, Integer ACode);
  TCVNotifyResult SourceDispatchOperation(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                                          TCVNotifyState State);
  bool Designing() const { return ComponentState().Contains(csDesigning); }
  bool Loading() const { return ComponentState().Contains(csLoading); }

  PinPtr<TFVCVAudioSourcePin> FOutputPin;
  PinPtr<TCVBoolStatePin> FEnablePin;
  HWAVEIN HIn = nullptr;  // with the params' lock
  bool FEnabled = true;
  Integer FPumpPriority = 0;
  TFVAudioFormat* FAudioFormat = nullptr;
  TFVAudioCaptureDevice* FDevice = nullptr;
  std::shared_ptr<TFVWaveThread> FWaveThread;  // for the component's life (none while designing)
  TFVWaveFormatExtensible FFormat{};           // the session's format, with the params' lock
  Ref<IFVAudioParams> FParams;
  std::recursive_mutex FStartStop;  // one start or stop at a time
  mutable std::mutex FEventMutex;
  TTRErrorEvent FOnError;      // with FEventMutex
  TTRWarningEvent FOnWarning;  // with FEventMutex
};

namespace FVAudioIn {
// Puts TFVAudioIn on the palette page "Fonvel" and registers it for form files.
void RegisterPkg();
}  // namespace FVAudioIn
inline void RegisterAudioInPkg() { FVAudioIn::RegisterPkg(); }
