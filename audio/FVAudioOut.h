// The wave-out device an output plays on, chosen by name: the device name, a
// list of alternative names, the installed devices, and the device selection
// dialog.
//
// Names compare exactly (case-sensitive), except "Default" in any case,
// which means the system's default device (WAVE_MAPPER). The choice is made
// anew at every open and probe, never cached. A device whose capabilities
// cannot be read is reported through the warning handler and skipped.
//
// Ownership: TFVAudioOutDevice owns its AlternativeDevices collection; it is
// owned by its output and shares the output's lock. The dialog runs through
// a replaceable hook (FVSetDeviceSelectDialog); without one it does nothing
// and answers False.
#pragma once

#include <functional>

#include "pins/QBComponent.h"
#include "platform/mm/WaveApi.h"
#include "rtl/Lists.h"

class TFVAudioOutDevice;

// How a device list reports a failure: (text, result code).
using TFVDeviceWarning = std::function<void(const String& ErrorText, Integer ErrorCode)>;

class TFVAudioOutDeviceItem : public TQBCollectionItem {
  FV_CLASS(TFVAudioOutDeviceItem, TQBCollectionItem)
  explicit TFVAudioOutDeviceItem(TCollection* Collection) : TQBCollectionItem(Collection) {}

  String GetDisplayName() const override { return DeviceName(); }
  String DeviceName() const { return FLock->Getter(FDeviceName); }
  void SetDeviceName(const String& Value) { FLock->Setter(FDeviceName, Value); }

private:
  String FDeviceName;
};

class TFVAudioOutDeviceItems : public TQBCollection {
  FV_CLASS(TFVAudioOutDeviceItems, TQBCollection)
  explicit TFVAudioOutDeviceItems(TFVAudioOutDevice* AOwnerProperty);

  TFVAudioOutDeviceItem* GetItem(Integer Index) const;
  void SetItem(Integer Index, TFVAudioOutDeviceItem* Value);
  TFVAudioOutDeviceItem* Add();
  TFVAudioOutDevice* GetOwnerProperty() const { return FOwnerProperty; }

  // The number of items named exactly AName.
  Integer GetCountChannelsOfDevice(const String& AName) const;
  // The name a new item gets: the first non-empty installed device name
  // used by the fewest items (ties keep the earlier device); "Default" when
  // no device has a name.
  String GetNewDevice() const;

protected:
  void NewItemCreated(TCollectionItem* Item) override;

private:
  TFVAudioOutDevice* FOwnerProperty;
};

class TFVAudioOutDevice : public TQBPersistent {
  FV_CLASS(TFVAudioOutDevice, TQBPersistent)
  // AOwner: the output (GetOwner); ALock: its lock; AWarning: its warning
  // report (may be empty).
  TFVAudioOutDevice(TComponent* AOwner, const Ref<IQBLock>& ALock, TFVDeviceWarning AWarning = {});
  ~TFVAudioOutDevice() override;

  String DeviceName() const { return FLock->Getter(FDeviceName); }
  void SetDeviceName(const String& Value) { FLock->Setter(FDeviceName, Value); }
  TFVAudioOutDeviceItems* AlternativeDevices() const { return FAlternativeDevices; }
  void SetDevices(TFVAudioOutDeviceItems* Value) { FAlternativeDevices->Assign(Value); }

  // Appends the name of every wave-out device, in device order. A device
  // whose capabilities fail is reported and ends the listing.
  void GetDeviceList(TStrings* Values) const;
  // The first device named exactly AName; WAVE_MAPPER when none.
  UINT GetDeviceIDFromName(const String& AName) const;
  // The device to open: "Default", the named device, each alternative in
  // turn, else WAVE_MAPPER.
  UINT GetDeviceID() const;
  // Lets the user choose among "None", "Default" and the installed devices;
  // True and DeviceName set on OK.
  bool ShowDeviceSelctDialog();

  void SetWarning(TFVDeviceWarning AWarning) { FWarning = std::move(AWarning); }

private:
  void Warn(MMRESULT code) const;

  TFVAudioOutDeviceItems* FAlternativeDevices;
  String FDeviceName = "Default";
  TFVDeviceWarning FWarning;
};

// The device selection dialog: given the list ("None", "Default", then the
// devices) and the current name, sets ASelection and answers True on OK.
using TFVDeviceSelectDialog =
    std::function<bool(const TStrings& AList, const String& ACurrent, String& ASelection)>;
// Installs the dialog (empty: none, every call answers False) and returns
// the previous one.
TFVDeviceSelectDialog FVSetDeviceSelectDialog(TFVDeviceSelectDialog ADialog);
