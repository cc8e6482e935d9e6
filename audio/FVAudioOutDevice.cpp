/*
 * Keeps the user's choice of wave-out device as names and turns it into a device ID on request.
 * Each question builds a fresh table through Devices() and passes it to the choice helpers, so no
 * ID outlives the call that asked for it. A new alternative gets its name from the same table,
 * weighed against the names already in the collection. The dialog hook is the one process-wide
 * state here, guarded by its own mutex.
 */
#include <mutex>

#include "audio/FVAudioOut.h"
#include "audio/FVDeviceChoice.h"
#include "rtl/Filer.h"
#include "rtl/Scope.h"
#include "rtl/SysUtils.h"

namespace {

std::mutex gDialogMutex;
TFVDeviceSelectDialog gDialog;  // with gDialogMutex

}  // namespace

TFVDeviceSelectDialog FVSetDeviceSelectDialog(TFVDeviceSelectDialog ADialog) {
  std::lock_guard g(gDialogMutex);
  // After the swap the parameter holds the previous hook, which is returned to the caller, so a
  // temporary replacement can be undone by installing the result again.
  std::swap(gDialog, ADialog);
  return ADialog;
}

TFVDeviceSelectDialog FVGetDeviceSelectDialog() {
  std::lock_guard g(gDialogMutex);
  // The copy is made under the mutex, but the caller runs it after release, so a dialog left open
  // does not block a change of hook.
  return gDialog;
}

// ------------------------------------------------------------------ items
TFVAudioOutDeviceItems::TFVAudioOutDeviceItems(TFVAudioOutDevice* AOwnerProperty)
    : TQBCollection(static_cast<TComponent*>(AOwnerProperty->GetOwner()), AOwnerProperty->Lock(),
                    TFVAudioOutDeviceItem::StaticClassInfo()),
      FOwnerProperty(AOwnerProperty) {}

TFVAudioOutDeviceItem* TFVAudioOutDeviceItems::GetItem(Integer Index) const {
  return static_cast<TFVAudioOutDeviceItem*>(Items(Index));
}

void TFVAudioOutDeviceItems::SetItem(Integer Index, TFVAudioOutDeviceItem* Value) { Items(Index)->Assign(Value); }

TFVAudioOutDeviceItem* TFVAudioOutDeviceItems::Add() {
  return static_cast<TFVAudioOutDeviceItem*>(TQBCollection::Add());
}

Integer TFVAudioOutDeviceItems::GetCountChannelsOfDevice(const String& AName) const {
  Integer n = 0;
  for (Integer i = 0; i < Count(); ++i)
    if (GetItem(i)->DeviceName() == AName)
      ++n;
  return n;
}

String TFVAudioOutDeviceItems::GetNewDevice() const {
  // With devices A and B and items A, A, B, the counts are 2 and 1, so the new item gets B.
  return FVLeastUsedDevice(FOwnerProperty->Devices(), [this](const String& name) { return GetCountChannelsOfDevice(name); });
}

void TFVAudioOutDeviceItems::NewItemCreated(TCollectionItem* Item) {
  TQBCollection::NewItemCreated(Item);
  // The name is chosen before it is set, so the new item's own name, empty by default, adds
  // nothing to a device's count.
  if (auto* item = dynamic_cast<TFVAudioOutDeviceItem*>(Item))
    item->SetDeviceName(GetNewDevice());
}

void TFVAudioOutDeviceItem::DefineProperties(TFiler* Filer) {
  TQBCollectionItem::DefineProperties(Filer);
  // The published name reads every value but is not written when empty, and
  // a new item starts with a device's name: an empty one is written here.
  Filer->DefineProperty(
      "DeviceName", nullptr, [this](TWriter* W) { W->WriteString(DeviceName()); }, DeviceName().empty());
}

// ----------------------------------------------------------------- device
TFVAudioOutDevice::TFVAudioOutDevice(TComponent* AOwner, const Ref<IQBLock>& ALock, TFVDeviceWarning AWarning)
    : TQBPersistent(AOwner, ALock), FWarning(std::move(AWarning)) {
  // The collection's constructor reads this object's owner and lock, so it can be created only
  // once the base class is built.
  FAlternativeDevices = Create<TFVAudioOutDeviceItems>(this);
}

TFVAudioOutDevice::~TFVAudioOutDevice() { FAlternativeDevices->Free(); }

void TFVAudioOutDevice::DefineProperties(TFiler* Filer) {
  TQBPersistent::DefineProperties(Filer);
  // The published name reads every value but is not written when empty, and
  // the constructor's is "Default": an empty one is written here.
  Filer->DefineProperty(
      "DeviceName", nullptr, [this](TWriter* W) { W->WriteString(DeviceName()); }, DeviceName().empty());
}

TFVDeviceTable TFVAudioOutDevice::Devices() const { return FVWaveOutDevices(FWarning); }

void TFVAudioOutDevice::GetDeviceList(TStrings* Values) const { FVDeviceList(Devices(), Values); }

UINT TFVAudioOutDevice::GetDeviceIDFromName(const String& AName) const {
  return FVDeviceIDFromName(Devices(), AName);
}

UINT TFVAudioOutDevice::GetDeviceID() const {
  std::vector<String> alternatives;
  // Index order is the order of preference: with DeviceName X, alternatives Y and Z, and only Z
  // installed, Z is opened.
  for (Integer i = 0; i < FAlternativeDevices->Count(); ++i)
    alternatives.push_back(FAlternativeDevices->GetItem(i)->DeviceName());
  return FVChooseDevice(Devices(), DeviceName(), alternatives);
}

bool TFVAudioOutDevice::ShowDeviceSelctDialog() {
  String selection;
  // A refused or cancelled dialog returns before the setter, so DeviceName keeps its old value.
  if (!FVShowDeviceDialog(Devices(), DeviceName(), selection))
    return false;
  SetDeviceName(selection);
  return true;
}

FV_PUBLISHED(TFVAudioOutDeviceItem, .Prop("DeviceName", &TFVAudioOutDeviceItem::DeviceName,
                                          &TFVAudioOutDeviceItem::SetDeviceName))
FV_PUBLISHED(TFVAudioOutDeviceItems, )
FV_PUBLISHED(TFVAudioOutDevice,
             .Prop("AlternativeDevices", &TFVAudioOutDevice::AlternativeDevices, &TFVAudioOutDevice::SetDevices)
                 .Prop("DeviceName", &TFVAudioOutDevice::DeviceName, &TFVAudioOutDevice::SetDeviceName))
