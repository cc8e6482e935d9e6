#include <mutex>

#include "audio/FVAudioOut.h"
#include "rtl/Scope.h"
#include "rtl/SysUtils.h"

namespace {

const char* const kCapsFailed = "Can't get device capabilities.";

std::mutex gDialogMutex;
TFVDeviceSelectDialog gDialog;  // with gDialogMutex

// The product name of device `id`, or the failing result.
MMRESULT ReadDeviceName(UINT id, String& name) {
  WAVEOUTCAPSW caps{};
  const MMRESULT r = waveOutGetDevCapsW(id, &caps, sizeof(caps));
  if (r != MMSYSERR_NOERROR)
    return r;
  std::size_t n = 0;
  while (n < MAXPNAMELEN && caps.szPname[n] != 0)
    ++n;
  name = UTF16ToUTF8(std::u16string_view(caps.szPname, n));
  return MMSYSERR_NOERROR;
}

bool IsDefaultName(const String& name) { return UpperCase(name) == "DEFAULT"; }

}  // namespace

TFVDeviceSelectDialog FVSetDeviceSelectDialog(TFVDeviceSelectDialog ADialog) {
  std::lock_guard g(gDialogMutex);
  std::swap(gDialog, ADialog);
  return ADialog;
}

TFVDeviceSelectDialog FVGetDeviceSelectDialog() {
  std::lock_guard g(gDialogMutex);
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
  TStringList* list = Create<TStringList>();
  rtl::ScopeExit freeList([list] { list->Free(); });
  FOwnerProperty->GetDeviceList(list);
  String result = "Default";
  Integer least = 22000;
  for (Integer i = 0; i < list->Count(); ++i) {
    const String name = list->Strings(i);
    if (name.empty())
      continue;
    const Integer used = GetCountChannelsOfDevice(name);
    if (used < least) {
      least = used;
      result = name;
    }
  }
  return result;
}

void TFVAudioOutDeviceItems::NewItemCreated(TCollectionItem* Item) {
  TQBCollection::NewItemCreated(Item);
  if (auto* item = dynamic_cast<TFVAudioOutDeviceItem*>(Item))
    item->SetDeviceName(GetNewDevice());
}

// ----------------------------------------------------------------- device
TFVAudioOutDevice::TFVAudioOutDevice(TComponent* AOwner, const Ref<IQBLock>& ALock, TFVDeviceWarning AWarning)
    : TQBPersistent(AOwner, ALock), FWarning(std::move(AWarning)) {
  FAlternativeDevices = Create<TFVAudioOutDeviceItems>(this);
}

TFVAudioOutDevice::~TFVAudioOutDevice() { FAlternativeDevices->Free(); }

void TFVAudioOutDevice::Warn(MMRESULT code) const {
  if (FWarning)
    FWarning(kCapsFailed, static_cast<Integer>(code));
}

template <class Visit>
void TFVAudioOutDevice::ForEachDevice(bool AStopAtUnreadable, Visit AVisit) const {
  const UINT count = waveOutGetNumDevs();
  for (UINT id = 0; id < count; ++id) {
    String name;
    if (const MMRESULT r = ReadDeviceName(id, name); r != MMSYSERR_NOERROR) {
      Warn(r);
      if (AStopAtUnreadable)
        return;
      continue;
    }
    if (!AVisit(id, name))
      return;
  }
}

void TFVAudioOutDevice::GetDeviceList(TStrings* Values) const {
  ForEachDevice(true, [&](UINT, const String& name) {
    Values->Add(name);
    return true;
  });
}

UINT TFVAudioOutDevice::GetDeviceIDFromName(const String& AName) const {
  // An unreadable device is skipped: it is never taken for the one asked for.
  UINT found = WAVE_MAPPER;
  ForEachDevice(false, [&](UINT id, const String& name) {
    if (name != AName)
      return true;
    found = id;
    return false;
  });
  return found;
}

UINT TFVAudioOutDevice::GetDeviceID() const {
  const String name = DeviceName();
  if (IsDefaultName(name))
    return WAVE_MAPPER;
  if (const UINT id = GetDeviceIDFromName(name); id != WAVE_MAPPER)
    return id;
  for (Integer i = 0; i < FAlternativeDevices->Count(); ++i) {
    const String alt = FAlternativeDevices->GetItem(i)->DeviceName();
    if (IsDefaultName(alt))
      return WAVE_MAPPER;
    if (const UINT id = GetDeviceIDFromName(alt); id != WAVE_MAPPER)
      return id;
  }
  return WAVE_MAPPER;
}

bool TFVAudioOutDevice::ShowDeviceSelctDialog() {
  TFVDeviceSelectDialog dialog;
  {
    std::lock_guard g(gDialogMutex);
    dialog = gDialog;
  }
  if (!dialog)
    return false;
  TStringList* list = Create<TStringList>();
  rtl::ScopeExit freeList([list] { list->Free(); });
  list->Add("None");
  list->Add("Default");
  GetDeviceList(list);
  String selection;
  if (!dialog(*list, DeviceName(), selection))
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
