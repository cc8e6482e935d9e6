// DirectShow devices chosen by their listed names: the base TDSDevice (one
// category, "Default" and "None", stored as "Data"), its alternative items,
// the audio capture device with its capture-buffer latency, the audio output
// device, and the property dialogs of a capture path.
//
// Ownership: a device property is a sub-object of its component and shares
// its lock; it owns its alternatives (and the latency). Monikers returned by
// GetMoniker carry one reference for the caller.
// Threads: SetName and ReadData hold a write section of the owner's lock for
// their whole run (OnDeviceChanged is called with it held); everything else
// runs on the thread that opens the owner's graph (the main thread).
#pragma once

#include <functional>

#include "directshow/DSGraphProperty.h"

// The device list dialog, when the user interface unit is linked: shows
// ANames (with "None" and "Default" first) preselecting ACurrent; true and
// the chosen entry when confirmed. Without it, the dialog answers false.
using TDSDeviceSelectDialog =
    std::function<bool(TComponent* AHiddenForm, const std::vector<String>& ANames, const String& ACurrent,
                       String& ASelected)>;
// Installs the dialog (empty: none); returns the one installed before.
TDSDeviceSelectDialog DSSetDeviceSelectDialog(TDSDeviceSelectDialog ADialog);

// Shows the property pages of an object modally (the platform's property
// frame); a hook the user interface unit sets. Without it nothing is shown.
using TDSPropertyFrame = std::function<void(TComponent* AParent, IInterface* AObject, const CAUUID& APages)>;
// Installs the frame (empty: none); returns the one installed before.
TDSPropertyFrame DSSetPropertyFrame(TDSPropertyFrame AFrame);
// Shows the pages APages names for AObject in the installed frame, parented
// by AParent; nothing without a frame or without pages.
void DSShowPropertyPages(TComponent* AParent, IInterface* AObject, ISpecifyPropertyPages* APages);

using TDSGetDeviceBaseFilter = std::function<Ref<IBaseFilter>()>;
using TDSConnectEvent = std::function<bool(bool AValue)>;
FV_ENUM(TGZDSDriverInfo, diDisplayName, diDriverName, diBoth)

class TDSDevice : public TQBPersistent {
  FV_CLASS(TDSDevice, TQBPersistent)
  TDSDevice(TComponent* AOwner, const Ref<IQBLock>& ALock, TComponent* AHiddenForm, TNotifyEvent AOnDeviceChanged,
            TDSGetDeviceBaseFilter AOnGetCaptureDeviceIBaseFilter);
  void DefineProperties(TFiler* Filer) override;
  TPersistent* GetOwner() const override { return FOwner; }

  const String& DeviceName() const { return FName; }
  virtual void SetName(const String& AValue);
  void SetDeviceName(const String& AValue) { SetName(AValue); }
  const String& DriverName() const { return FDriverName; }
  const String& OpenedDeviceName() const { return FOpenedDeviceName; }
  const String& OpenedDriverName() const { return FOpenedDriverName; }
  Ref<IBaseFilter> BaseFilter() const;

  virtual GUID GetCategoryID() const = 0;
  virtual String GetDefaultDeviceName() const { return "DEFAULT"; }
  // Compare the chosen name (upper-cased) with "DEFAULT" / "NONE"; an empty
  // name counts as both.
  bool IsSelectedDefault() const;
  bool IsSelectedNone() const;
  // Appends one line per device of the category; false only for nullptr.
  virtual bool GetDeviceList(TStringList* ADevicesList);
  virtual bool GetDeviceList(TStringList* ADevicesList, TGZDSDriverInfo ADriverInfo);
  bool ShowDeviceSelctDialog();
  void CloseDevice();

protected:
  virtual void ReadData(TReader* Reader);
  virtual void WriteData(TWriter* Writer);
  // Resolving a moniker found by GetMoniker: the opened names from its bag.
  void NoteOpened(IMoniker* Moniker);

  TComponent* FOwner;
  TComponent* FHiddenForm;
  TNotifyEvent FOnDeviceChanged;
  String FDriverName;
  String FName = "Default";
  String FOpenedDeviceName, FOpenedDriverName;
  TDSGetDeviceBaseFilter FOnGetCaptureDeviceBaseFilter;
};

class TDSDeviceItem : public TQBCollectionItem {
  FV_CLASS(TDSDeviceItem, TQBCollectionItem)
  explicit TDSDeviceItem(TCollection* Collection) : TQBCollectionItem(Collection) {}
  void DefineProperties(TFiler* Filer) override;
  void Assign(TPersistent* Source) override;
  String GetDisplayName() const override { return FName; }
  const String& DeviceName() const { return FName; }
  const String& DriverName() const { return FDriverName; }
  void SetDeviceName(const String& AValue) { SetName(AValue); }
  // The same name does nothing, "" empties both names; otherwise the driver
  // name of the device listed under AValue (case-sensitive), the name only
  // when one is: an unknown name keeps the old name with an empty driver name.
  virtual void SetName(const String& AValue);

protected:
  virtual GUID CategoryID() const = 0;
  String FDriverName;
  String FName;
};

// The collection of alternatives of one category.
template <class Item>
class TDSDeviceItems : public TQBCollection {
public:
  explicit TDSDeviceItems(TDSDevice* AOwnerProperty)
      : TQBCollection(AOwnerProperty, Item::StaticClassInfo()), FOwnerProperty(AOwnerProperty) {}
  Item* Add() { return static_cast<Item*>(TQBCollection::Add()); }
  Item* GetItem(Integer Index) const { return static_cast<Item*>(Items(Index)); }
  void SetItem(Integer Index, Item* Value) { Items(Index)->Assign(Value); }
  TDSDevice* GetOwnerProperty() const { return FOwnerProperty; }
  // How many items carry the driver name.
  Integer GetCountChannelsOfDevice(const String& ADriverName) const;
  // The listed name of the least-used device of the category (first on ties);
  // empty when none is listed.
  String GetNewDevice() const;

protected:
  void NewItemCreated(TCollectionItem* AItem) override;
  TDSDevice* FOwnerProperty;
};

// ------------------------------------------------------------------ capture
class TDSAudioLatency : public TQBPersistent {
  FV_CLASS(TDSAudioLatency, TQBPersistent)
  explicit TDSAudioLatency(TQBPersistent* AOwner) : TQBPersistent(AOwner) {}
  bool UseCurrent() const { return FUseCurrent; }
  void SetUseCurrent(bool V) { FUseCurrent = V; }
  Integer Value() const { return FValue; }
  void SetValue(Integer V) { FLock->Setter(FValue, V); }
  // Suggests capture buffers of Value milliseconds to the filter's capture
  // pin; every failure is the graph's warning "Can't set latency.".
  void SetFilterParams(TDSGraph* AGraph, IBaseFilter* AudioCapFilter);

private:
  bool FUseCurrent = true;
  Integer FValue = 100;
};

class TDSAudioCaptureDeviceItem : public TDSDeviceItem {
  FV_CLASS(TDSAudioCaptureDeviceItem, TDSDeviceItem)
  using TDSDeviceItem::TDSDeviceItem;

protected:
  GUID CategoryID() const override { return CLSID_AudioInputDeviceCategory; }
};
class TDSAudioCaptureDeviceItems : public TDSDeviceItems<TDSAudioCaptureDeviceItem> {
  FV_CLASS(TDSAudioCaptureDeviceItems, TDSDeviceItems<TDSAudioCaptureDeviceItem>)
  using TDSDeviceItems::TDSDeviceItems;
};

class TDSAudioCaptureDevice : public TDSDevice {
  FV_CLASS(TDSAudioCaptureDevice, TDSDevice)
  TDSAudioCaptureDevice(TComponent* AOwner, const Ref<IQBLock>& ALock, TComponent* AHiddenForm,
                        TNotifyEvent AOnDeviceChanged, TDSGetDeviceBaseFilter AOnGetBaseFilter);
  ~TDSAudioCaptureDevice() override;
  GUID GetCategoryID() const override { return CLSID_AudioInputDeviceCategory; }
  // "Default": the category's default device; else the stored driver name;
  // then the first present alternative. nullptr when nothing is found.
  virtual Ref<IMoniker> GetMoniker();
  TDSAudioLatency* Latency() const { return FLatency; }
  void SetLatency(TDSAudioLatency* V) { FLatency->Assign(V); }
  TDSAudioCaptureDeviceItems* AlternativeDevices() const { return FAlternativeDevices; }
  void SetCaptueDevices(TDSAudioCaptureDeviceItems* V) { FAlternativeDevices->Assign(V); }

private:
  TDSAudioLatency* FLatency;                        // owned
  TDSAudioCaptureDeviceItems* FAlternativeDevices;  // owned
};

// ------------------------------------------------------------------- output
class TDSAudioOutputDeviceItem : public TDSDeviceItem {
  FV_CLASS(TDSAudioOutputDeviceItem, TDSDeviceItem)
  using TDSDeviceItem::TDSDeviceItem;

protected:
  GUID CategoryID() const override { return CLSID_AudioRendererCategory; }
};
class TDSAudioOutputDeviceItems : public TDSDeviceItems<TDSAudioOutputDeviceItem> {
  FV_CLASS(TDSAudioOutputDeviceItems, TDSDeviceItems<TDSAudioOutputDeviceItem>)
  using TDSDeviceItems::TDSDeviceItems;
};

class TDSAudioOutputDevice : public TDSDevice {
  FV_CLASS(TDSAudioOutputDevice, TDSDevice)
  TDSAudioOutputDevice(TComponent* AOwner, const Ref<IQBLock>& ALock, TComponent* AHiddenForm,
                       TNotifyEvent AOnDeviceChanged, TDSGetDeviceBaseFilter AOnGetBaseFilter);
  ~TDSAudioOutputDevice() override;
  GUID GetCategoryID() const override { return CLSID_AudioRendererCategory; }
  // As the capture device's, and a device stored without a matching driver
  // name is still found by its listed name.
  Ref<IMoniker> GetMoniker();
  TDSAudioOutputDeviceItems* AlternativeDevices() const { return FAlternativeDevices; }
  void SetCaptueDevices(TDSAudioOutputDeviceItems* V) { FAlternativeDevices->Assign(V); }

private:
  TDSAudioOutputDeviceItems* FAlternativeDevices;  // owned
};

// ------------------------------------------------------ capture path dialogs
FV_ENUM(TFVDSCaptureDialog, cdAudioCapture, cdTVAudio, cdAudioCapturePin)
using TFVDSCaptureDialogs = TSet<TFVDSCaptureDialog>;

class TDSCrossbarDialog : public TObject {
public:
  TDSCrossbarDialog(TPersistent* AOwner, TComponent* AHiddenForm, IBaseFilter* AFilter, ISpecifyPropertyPages* ASpec)
      : FSpec(ASpec), FOwner(AOwner), FFilter(AFilter), FHiddenForm(AHiddenForm) {}
  // Shows the object's property pages modally; nothing when it has none.
  void Show();

private:
  Ref<ISpecifyPropertyPages> FSpec;
  TPersistent* FOwner;
  Ref<IBaseFilter> FFilter;
  TComponent* FHiddenForm;
};

class TDSCrossbarDialogs : public TObject {
public:
  TDSCrossbarDialogs(TPersistent* AOwner, TDSConnectEvent AOnConnect)
      : FOwner(AOwner), FOnConnect(std::move(AOnConnect)) {}
  ~TDSCrossbarDialogs() override { Clear(); }
  // The list owns the dialog from then on.
  void AddDialog(TDSCrossbarDialog* AItem) { FList.push_back(AItem); }
  void Clear();
  // Asks the owner to connect first (every call), then counts.
  Integer GetDialogCount();
  Integer Count() { return GetDialogCount(); }
  // EListError outside the list.
  TDSCrossbarDialog* GetDialog(Integer Index) const;

private:
  std::vector<TDSCrossbarDialog*> FList;  // owned
  TPersistent* FOwner;
  TDSConnectEvent FOnConnect;
};
