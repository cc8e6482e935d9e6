// Devices chosen by name, their alternatives, the capture latency and the
// capture path dialogs.
#include "directshow/DSCaptureDevice.h"

#include <utility>
#include <cmath>
#include <limits>

#include "rtl/Filer.h"
#include "rtl/SysUtils.h"

namespace {

// The function-local static is built at first use, so a unit may install its dialog during its own
// static initialization, whatever the order of the units. It starts empty, which makes
// ShowDeviceSelctDialog answer false.
TDSDeviceSelectDialog& DeviceSelectDialog() {
  static TDSDeviceSelectDialog dialog;
  return dialog;
}

TDSPropertyFrame& PropertyFrame() {
  static TDSPropertyFrame frame;
  return frame;
}

// Reads the driver name first, then the listed name, in a list of two strings. WritePair must keep
// the same order, and both TDSDevice and TDSDeviceItem store their "Data" in this form, so
// changing one side breaks stored components.
void ReadPair(TReader* Reader, String& Driver, String& Name) {
  Reader->ReadListBegin();
  Driver = Reader->ReadString();
  Name = Reader->ReadString();
  Reader->ReadListEnd();
}

void WritePair(TWriter* Writer, const String& Driver, const String& Name) {
  Writer->WriteListBegin();
  Writer->WriteString(Driver);
  Writer->WriteString(Name);
  Writer->WriteListEnd();
}

// The category's default device: "@device:*:{category}".
Ref<IMoniker> DefaultMoniker(const GUID& category) {
  Ref<IBindCtx> ctx;
  if (Failed(CreateBindCtx(0, reinterpret_cast<IBindCtx**>(ctx.out()))) || !ctx)
    return {};
  // GUIDToString already puts braces around the category, so none are added here.
  const std::u16string name = u"@device:*:" + com::ToWide(GUIDToString(category));
  ULONG eaten = 0;
  Ref<IMoniker> moniker;
  if (Failed(MkParseDisplayName(ctx.get(), name.c_str(), &eaten, reinterpret_cast<IMoniker**>(moniker.out()))))
    return {};
  return moniker;
}

// Finds the device to open in order of preference. "Default" asks the system for the category's
// default; any other choice is looked up by driver name and, with byListedName, then by its listed
// name. If that gives nothing, the alternatives are tried in collection order. For example, with
// the chosen device absent and alternatives A (absent) and B (present), the moniker of B is
// returned; with neither present the result is null.
template <class Items>
Ref<IMoniker> ResolveDevice(TDSDevice& device, Items* alternatives, bool byListedName) {
  TGZDSCapDeviceList list;
  Ref<IMoniker> result;
  if (UpperCase(device.DeviceName()) == "DEFAULT") {
    result = DefaultMoniker(device.GetCategoryID());
  } else {
    list.EnumFilters(device.GetCategoryID());
    result = list.GetMonikerByDeviceName(device.DriverName());
    if (!result && byListedName)
      result = list.GetMonikerByString(device.DeviceName());
  }
  if (!result) {
    // The "Default" branch leaves the list unfilled, so the devices are enumerated here, once the
    // alternatives need them. After the other branch this repeats the enumeration only if it found
    // no devices.
    if (list.Count() == 0)
      list.EnumFilters(device.GetCategoryID());
    // The loop ends at the first alternative that is present, so the item order is the user's
    // priority.
    for (Integer i = 0; i < alternatives->Count() && !result; ++i)
      result = list.GetMonikerByDeviceName(alternatives->GetItem(i)->DriverName());
  }
  return result;
}

}  // namespace

// Swaps in the new dialog and hands back the old one, so a caller can put the former dialog back
// later.
TDSDeviceSelectDialog DSSetDeviceSelectDialog(TDSDeviceSelectDialog ADialog) {
  return std::exchange(DeviceSelectDialog(), std::move(ADialog));
}
TDSPropertyFrame DSSetPropertyFrame(TDSPropertyFrame AFrame) { return std::exchange(PropertyFrame(), std::move(AFrame)); }

void DSShowPropertyPages(TComponent* AParent, IInterface* AObject, ISpecifyPropertyPages* APages) {
  CAUUID pages{0, nullptr};
  if (!APages || APages->GetPages(&pages) != S_OK)
    return;
  // The frame gets the page list by reference, and the array is freed right after it returns. A
  // frame that needs the page ids longer must copy them.
  if (pages.cElems > 0 && pages.pElems && PropertyFrame())
    PropertyFrame()(AParent, AObject, pages);
  // GetPages allocates the array with the COM task allocator and leaves it to the caller, so it is
  // freed here even when no frame is installed or the list is empty.
  CoTaskMemFree(pages.pElems);
}

// -------------------------------------------------------------------- TDSDevice
TDSDevice::TDSDevice(TComponent* AOwner, const Ref<IQBLock>& ALock, TComponent* AHiddenForm,
                     TNotifyEvent AOnDeviceChanged, TDSGetDeviceBaseFilter AOnGetCaptureDeviceIBaseFilter)
    : TQBPersistent(AOwner, ALock),
      FOwner(AOwner),
      FHiddenForm(AHiddenForm),
      FOnDeviceChanged(std::move(AOnDeviceChanged)),
      FOnGetCaptureDeviceBaseFilter(std::move(AOnGetCaptureDeviceIBaseFilter)) {}

// The pair is written only when the name differs from the default device name, compared in upper
// case. A device left at "Default" thus stores nothing and gets the same value back from the
// initial FName when loaded.
void TDSDevice::DefineProperties(TFiler* Filer) {
  TQBPersistent::DefineProperties(Filer);
  Filer->DefineProperty(
      "Data", [this](TReader* R) { ReadData(R); }, [this](TWriter* W) { WriteData(W); },
      UpperCase(FName) != GetDefaultDeviceName());
}

void TDSDevice::ReadData(TReader* Reader) {
  // The list is read whole in any case, so the reader stays in step.
  String driver, name;
  ReadPair(Reader, driver, name);
  // The lock can refuse the section; the values already read are then dropped and the old names
  // stay.
  if (auto section = FLock->WriteLock()) {
    FDriverName = driver;
    FName = name;
  }
}

void TDSDevice::WriteData(TWriter* Writer) { WritePair(Writer, FDriverName, FName); }

// Leaves the two names in one of three states: "None" with an empty driver name, "Default" in the
// caller's spelling with an empty driver name, or a listed name with the driver name found for it.
void TDSDevice::SetName(const String& AValue) {
  auto section = FLock->WriteLock();
  // Leaves before the devices are enumerated, so setting the current name again costs nothing and
  // raises no change event.
  if (AValue == FName)
    return;
  // "none" in any letter case is folded into the empty string, so both end as the one spelling
  // "None" below.
  String value = UpperCase(AValue) == "NONE" ? String() : AValue;
  if (value.empty()) {
    FName = "None";
    FDriverName.clear();
    return;
  }
  if (UpperCase(value) == "DEFAULT") {
    // No driver name is kept for "Default": ResolveDevice asks for the default device when it is
    // opened, so a later change of the system default is followed.
    FDriverName.clear();
    FName = value;
  } else {
    TGZDSCapDeviceList list;
    list.EnumFilters(GetCategoryID());
    // The listed name is translated to the driver name now, because ResolveDevice looks for the
    // driver name first. A name that is not listed at this moment, such as that of an unplugged
    // device, becomes "None".
    FDriverName = list.GetDeviceNameByString(value);
    FName = FDriverName.empty() ? String("None") : value;
  }
  if (FOnDeviceChanged)
    FOnDeviceChanged(this);
}

// Without a callback the answer is an empty reference, so callers must test it before use.
Ref<IBaseFilter> TDSDevice::BaseFilter() const {
  return FOnGetCaptureDeviceBaseFilter ? FOnGetCaptureDeviceBaseFilter() : Ref<IBaseFilter>();
}

bool TDSDevice::IsSelectedDefault() const { return FName.empty() || UpperCase(FName) == "DEFAULT"; }
bool TDSDevice::IsSelectedNone() const { return FName.empty() || UpperCase(FName) == "NONE"; }

bool TDSDevice::GetDeviceList(TStringList* ADevicesList) { return GetDeviceList(ADevicesList, diDisplayName); }

bool TDSDevice::GetDeviceList(TStringList* ADevicesList, TGZDSDriverInfo ADriverInfo) {
  if (!ADevicesList)
    return false;
  TGZDSCapDeviceList list;
  list.EnumFilters(GetCategoryID());
  for (Integer i = 0; i < list.Count(); ++i) {
    const TPXDSCapDeviceInfo* d = list.GetItem(i);
    switch (ADriverInfo) {
      case diDisplayName: ADevicesList->Add(d->DeviceNameInList); break;
      case diDriverName: ADevicesList->Add(d->DeviceName); break;
      case diBoth: ADevicesList->Add(d->DeviceNameInList + " - " + d->DeviceName); break;
    }
  }
  return true;
}

// Offers "None" and "Default" ahead of the listed devices and passes the choice through SetName,
// which gives those two entries their special meaning. False means no dialog is installed or the
// user cancelled; the device is unchanged in both cases.
bool TDSDevice::ShowDeviceSelctDialog() {
  const TDSDeviceSelectDialog& dialog = DeviceSelectDialog();
  if (!dialog)
    return false;
  TStringList* names = Create<TStringList>();
  GetDeviceList(names);
  // The entries are copied into a vector because the string list is freed before the dialog is
  // shown.
  std::vector<String> listed{"None", "Default"};
  for (Integer i = 0; i < names->Count(); ++i)
    listed.push_back(names->Strings(i));
  names->Free();
  String selected;
  if (!dialog(FHiddenForm, listed, FName, selected))
    return false;
  SetName(selected);
  return true;
}

// Forgets only what was noted at opening; the chosen name and its driver name stay for the next
// GetMoniker.
void TDSDevice::CloseDevice() {
  FOpenedDeviceName.clear();
  FOpenedDriverName.clear();
}

void TDSDevice::NoteOpened(IMoniker* Moniker) {
  Ref<IPropertyBag> bag;
  if (!Moniker ||
      Failed(Moniker->BindToStorage(nullptr, nullptr, IPropertyBag::IID, reinterpret_cast<void**>(bag.out()))) ||
      !bag)
    return;
  VARIANT v;
  // Read takes the type in the variant as the type wanted, so it must be initialized first. If the
  // property cannot be read, the variant simply stays empty.
  VariantInit(&v);
  bag->Read(u"FriendlyName", &v, nullptr);
  FOpenedDeviceName = dsdevices::VariantText(v);
  VariantClear(&v);
  LPOLESTR display = nullptr;
  if (Succeeded(Moniker->GetDisplayName(nullptr, nullptr, &display)) && display) {
    FOpenedDriverName = com::FromWide(display);
    // GetDisplayName allocates the string for the caller, so it is freed once converted.
    CoTaskMemFree(display);
  }
}

// ---------------------------------------------------------------- TDSDeviceItem
void TDSDeviceItem::DefineProperties(TFiler* Filer) {
  TQBCollectionItem::DefineProperties(Filer);
  Filer->DefineProperty(
      "Data", [this](TReader* R) { ReadPair(R, FDriverName, FName); },
      [this](TWriter* W) { WritePair(W, FDriverName, FName); }, !FDriverName.empty());
}

// Copies both names directly instead of calling SetName, so an alternative whose device is absent
// just now keeps its driver name.
void TDSDeviceItem::Assign(TPersistent* Source) {
  if (auto* other = dynamic_cast<TDSDeviceItem*>(Source)) {
    FName = other->FName;
    FDriverName = other->FDriverName;
    return;
  }
  TQBCollectionItem::Assign(Source);
}

void TDSDeviceItem::SetName(const String& AValue) {
  if (AValue == FName)
    return;
  if (AValue.empty()) {
    FName.clear();
    FDriverName.clear();
    return;
  }
  TGZDSCapDeviceList list;
  list.EnumFilters(CategoryID());
  FDriverName = list.GetDeviceNameByString(AValue);
  if (!FDriverName.empty())
    FName = AValue;
}

// Counts by adding the comparison result, 0 or 1, for each item. The comparison is exact, so
// driver names that differ in letter case count as different devices.
template <class Item>
Integer TDSDeviceItems<Item>::GetCountChannelsOfDevice(const String& ADriverName) const {
  Integer n = 0;
  for (Integer i = 0; i < Count(); ++i)
    n += GetItem(i)->DriverName() == ADriverName;
  return n;
}

// Spreads new items over the devices. With devices A, B and C listed and items on A, A and B, the
// counts are 2, 1 and 0, so C is chosen. The comparison is strict, so the first device wins a tie,
// and entries without a listed name are passed over.
template <class Item>
String TDSDeviceItems<Item>::GetNewDevice() const {
  TGZDSCapDeviceList list;
  list.EnumFilters(FOwnerProperty->GetCategoryID());
  Integer best = 22000;
  String candidate = "Default";
  for (Integer i = 0; i < list.Count(); ++i) {
    const TPXDSCapDeviceInfo* d = list.GetItem(i);
    const Integer n = GetCountChannelsOfDevice(d->DeviceName);
    if (!d->DeviceNameInList.empty() && n < best) {
      best = n;
      candidate = d->DeviceName;
    }
  }
  return list.GetStringByDeviceName(candidate);
}

template <class Item>
void TDSDeviceItems<Item>::NewItemCreated(TCollectionItem* AItem) {
  TQBCollection::NewItemCreated(AItem);
  // The cast holds because the collection is constructed with Item's class. The new item starts on
  // the least-used device instead of being empty.
  static_cast<Item*>(AItem)->SetName(GetNewDevice());
}

// The member templates are defined in this source file only, so other units link against these
// instantiations. A further item type needs its own line here.
template class TDSDeviceItems<TDSAudioCaptureDeviceItem>;
template class TDSDeviceItems<TDSAudioOutputDeviceItem>;

// -------------------------------------------------------------- latency
void TDSAudioLatency::SetFilterParams(TDSGraph* AGraph, IBaseFilter* AudioCapFilter) {
  if (FUseCurrent || !AGraph)
    return;
  const String warning = "Can't set latency.";
  ICaptureGraphBuilder2* builder = AGraph->GraphBuilder();
  if (!builder) {
    AGraph->Warning(warning, E_POINTER);
    return;
  }
  Ref<IAMStreamConfig> config;
  HRESULT hr = builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, AudioCapFilter, IAMStreamConfig::IID,
                                      reinterpret_cast<void**>(config.out()));
  if (Failed(hr) || !config) {
    // A search that succeeds without delivering an interface has no error code of its own, so
    // E_NOINTERFACE is reported instead.
    AGraph->Warning(warning, Failed(hr) ? hr : E_NOINTERFACE);
    return;
  }
  Ref<IAMBufferNegotiation> negotiation;
  hr = builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, AudioCapFilter, IAMBufferNegotiation::IID,
                              reinterpret_cast<void**>(negotiation.out()));
  if (Failed(hr) || !negotiation) {
    AGraph->Warning(warning, Failed(hr) ? hr : E_NOINTERFACE);
    return;
  }
  // The pin's format must be a wave format before its byte rate is used.
  AM_MEDIA_TYPE* mt = nullptr;
  hr = config->GetFormat(&mt);
  // The format block must hold a whole WAVEFORMATEX, 18 bytes, before the cast below reads its
  // byte rate.
  if (Failed(hr) || !mt || mt->formattype != FORMAT_WaveFormatEx || !mt->pbFormat || mt->cbFormat < 18) {
    QBDSDeleteMediaType(mt);
    AGraph->Warning(warning, Failed(hr) ? hr : E_FAIL);
    return;
  }
  // The rate is copied out before the media type that holds it is deleted. As a 64-bit value it
  // also keeps the product with FValue from overflowing.
  const Int64 bytesPerSecond = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat)->nAvgBytesPerSec;
  QBDSDeleteMediaType(mt);
  // Halves round to the even number in the default rounding mode: 11025 bytes per second at 100 ms
  // is 1102.5 and becomes 1102.
  const double size = std::nearbyint(static_cast<double>(bytesPerSecond * FValue) / 1000.0);
  // 2^63 as a double: every size below it fits in a long.
  if (size <= 0 || size >= -static_cast<double>(std::numeric_limits<long>::min())) {
    AGraph->Warning(warning, E_INVALIDARG);
    return;
  }
  // -1 tells the pin there is no preference, so only the buffer size is suggested and the number
  // of buffers, alignment and prefix stay its own choice.
  ALLOCATOR_PROPERTIES props{-1, static_cast<long>(size), -1, -1};
  hr = negotiation->SuggestAllocatorProperties(&props);
  if (Failed(hr))
    AGraph->Warning(warning, hr);
}

// ------------------------------------------------------------ capture device
TDSAudioCaptureDevice::TDSAudioCaptureDevice(TComponent* AOwner, const Ref<IQBLock>& ALock, TComponent* AHiddenForm,
                                             TNotifyEvent AOnDeviceChanged, TDSGetDeviceBaseFilter AOnGetBaseFilter)
    : TDSDevice(AOwner, ALock, AHiddenForm, std::move(AOnDeviceChanged), std::move(AOnGetBaseFilter)) {
  FLatency = Create<TDSAudioLatency>(this);
  FAlternativeDevices = Create<TDSAudioCaptureDeviceItems>(this);
}

TDSAudioCaptureDevice::~TDSAudioCaptureDevice() {
  FAlternativeDevices->Free();
  FLatency->Free();
}

// Looks the chosen device up by driver name only, then notes the names of whatever was found,
// which may be an alternative. OpenedDeviceName can therefore differ from DeviceName.
Ref<IMoniker> TDSAudioCaptureDevice::GetMoniker() {
  Ref<IMoniker> m = ResolveDevice(*this, FAlternativeDevices, false);
  NoteOpened(m.get());
  return m;
}

// ------------------------------------------------------------- output device
TDSAudioOutputDevice::TDSAudioOutputDevice(TComponent* AOwner, const Ref<IQBLock>& ALock, TComponent* AHiddenForm,
                                           TNotifyEvent AOnDeviceChanged, TDSGetDeviceBaseFilter AOnGetBaseFilter)
    : TDSDevice(AOwner, ALock, AHiddenForm, std::move(AOnDeviceChanged), std::move(AOnGetBaseFilter)) {
  FAlternativeDevices = Create<TDSAudioOutputDeviceItems>(this);
}

TDSAudioOutputDevice::~TDSAudioOutputDevice() { FAlternativeDevices->Free(); }

Ref<IMoniker> TDSAudioOutputDevice::GetMoniker() {
  Ref<IMoniker> m = ResolveDevice(*this, FAlternativeDevices, true);
  NoteOpened(m.get());
  return m;
}

// ----------------------------------------------------------------- dialogs
void TDSCrossbarDialog::Show() { DSShowPropertyPages(FHiddenForm, FFilter.get(), FSpec.get()); }

void TDSCrossbarDialogs::Clear() {
  for (TDSCrossbarDialog* d : FList)
    d->Free();
  FList.clear();
}

// The connect callback can fill the list, so it runs before the size is taken; its answer is not
// used. GetDialog does not connect, so ask for the count before indexing.
Integer TDSCrossbarDialogs::GetDialogCount() {
  if (FOnConnect)
    FOnConnect(true);
  return static_cast<Integer>(FList.size());
}

TDSCrossbarDialog* TDSCrossbarDialogs::GetDialog(Integer Index) const {
  // The negative test must come before the cast, which would turn -1 into a huge unsigned index.
  if (Index < 0 || static_cast<std::size_t>(Index) >= FList.size())
    throw EListError(Format("List index out of bounds (%d)", {Index}));
  return FList[static_cast<std::size_t>(Index)];
}

// DeviceName is published for editing but not stored: the "Data" pair carries it along with the
// driver name. Loading therefore does not go through SetName, which would replace an absent device
// by "None".
FV_PUBLISHED(TDSDevice, .Prop("DeviceName", &TDSDevice::DeviceName, &TDSDevice::SetDeviceName).Stored(false))
FV_PUBLISHED(TDSDeviceItem, .Prop("DeviceName", &TDSDeviceItem::DeviceName, &TDSDeviceItem::SetDeviceName)
                                .Stored(false))
FV_PUBLISHED(TDSAudioCaptureDeviceItem, )
FV_PUBLISHED(TDSAudioCaptureDeviceItems, )
FV_PUBLISHED(TDSAudioOutputDeviceItem, )
FV_PUBLISHED(TDSAudioOutputDeviceItems, )
FV_PUBLISHED(TDSAudioLatency, .Prop("UseCurrent", &TDSAudioLatency::UseCurrent, &TDSAudioLatency::SetUseCurrent)
                                  .Default(true)
                                  .Prop("Value", &TDSAudioLatency::Value, &TDSAudioLatency::SetValue)
                                  .Default(100))
FV_PUBLISHED(TDSAudioCaptureDevice,
             .Prop("AlternativeDevices", &TDSAudioCaptureDevice::AlternativeDevices,
                   &TDSAudioCaptureDevice::SetCaptueDevices)
                 .Prop("Latency", &TDSAudioCaptureDevice::Latency, &TDSAudioCaptureDevice::SetLatency))
FV_PUBLISHED(TDSAudioOutputDevice, .Prop("AlternativeDevices", &TDSAudioOutputDevice::AlternativeDevices,
                                         &TDSAudioOutputDevice::SetCaptueDevices))
