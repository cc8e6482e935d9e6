// Device and filter lists and the moniker routines.
#include "directshow/DSBaseClassDevices.h"

#include "rtl/SysUtils.h"

namespace {

// CLSCTX_INPROC_SERVER (1) combined with CLSCTX_INPROC_HANDLER (2): the system objects are created
// inside this process.
constexpr DWORD kInprocServerOrHandler = 3;
// Lower merit bound handed to the filter mapper; filters registered below it do not reach the
// list.
constexpr DWORD kMinimumFilterMerit = 0x200000;

// Maps the tag inside a moniker display name to a filter type. Tags must be written in upper case,
// because FilterTypeOf converts the name's tag before comparing.
struct TagRow {
  const char* Tag;
  TPXDFilterType Type;
};
// Searched in this order.
const TagRow DSFilterTypeTagTable[] = {
    {"PNP", ftPlugAndPlay}, {"CM", ftCompressionManager}, {"KS", ftKernelStreaming}, {"DMO", ftDMO}};

// Gives the moniker's display name, or empty text for a null moniker or a failed call.
String DisplayNameOf(IMoniker* m) {
  LPOLESTR text = nullptr;
  if (!m || Failed(m->GetDisplayName(nullptr, nullptr, &text)) || !text)
    return String();
  String s = com::FromWide(text);
  // GetDisplayName allocates the string with the COM task allocator, so it is released with
  // CoTaskMemFree, after the text has been converted.
  CoTaskMemFree(text);
  return s;
}

// Reads a property of the bag as text; a failed read gives S_FALSE-like
// emptiness (the result tells whether the read succeeded).
HRESULT ReadText(IPropertyBag* bag, const char16_t* name, String& text) {
  VARIANT v;
  // Read takes the variant's incoming type as the type wanted. VT_EMPTY accepts whatever the bag
  // stores, and also lets VariantClear run after a failed read.
  VariantInit(&v);
  HRESULT hr = bag->Read(name, &v, nullptr);
  text = Succeeded(hr) ? dsdevices::VariantText(v) : String();
  // Frees the string that Read may have allocated. It has to follow the conversion, which still
  // reads from v.
  VariantClear(&v);
  return hr;
}

// The filter of a moniker, bound without a bind context.
Ref<IBaseFilter> BindFilter(IMoniker* m) {
  Ref<IBaseFilter> f;
  if (m && Succeeded(m->BindToObject(nullptr, nullptr, IBaseFilter::IID, reinterpret_cast<void**>(f.out()))))
    return f;
  // A null moniker and a failed bind both end as an empty Ref, so callers test the Ref and need no
  // error code.
  return {};
}

}  // namespace

namespace dsdevices {

String VariantText(const VARIANT& v) {
  switch (v.vt) {
    // A null BSTR is a valid way to express an empty string, so it is checked before conversion.
    case VT_BSTR: return v.bstrVal ? com::FromWide(v.bstrVal) : String();
    case VT_I2: return IntToStr(v.iVal);
    case VT_I4: return IntToStr(v.lVal);
    // Widened to 64 bits so that values above 2147483647 stay positive: 3000000000 would otherwise
    // print as -1294967296.
    case VT_UI4: return IntToStr(static_cast<Int64>(v.ulVal));
    case VT_I8: return IntToStr(v.llVal);
    default: return String();
  }
}

// Takes the text between the first and second colon as the tag. For "@device:pnp:xyz" the first
// cut leaves "pnp:xyz", the next colon is at index 3, and "pnp" becomes "PNP". A name with fewer
// than two colons is ftUnknown.
TPXDFilterType FilterTypeOf(const String& displayName) {
  String rest = displayName;
  const auto first = rest.find(':');
  if (first != String::npos)
    rest = rest.substr(first + 1);
  const auto second = rest.find(':');
  if (second == String::npos)
    return ftUnknown;
  const String tag = UpperCase(DSLeftText(rest, static_cast<Integer>(second)));
  for (const TagRow& row : DSFilterTypeTagTable)
    if (tag == row.Tag)
      return row.Type;
  return ftUnknown;
}

}  // namespace dsdevices

// --------------------------------------------------------- TPXDSCapDeviceInfo
TPXDSCapDeviceInfo::TPXDSCapDeviceInfo(const String& aDeviceName, const String& aDeviceNameInList,
                                       const String& aDeviceStdNameInList, IMoniker* aMoniker,
                                       const GUID& aCategoryClassID)
    : DisplayName(aDeviceName),
      DeviceNameInList(aDeviceNameInList),
      DeviceStdNameInList(aDeviceStdNameInList),
      Moniker(aMoniker),
      CategoryClassID(aCategoryClassID) {
  // The aDeviceName argument went into DisplayName; DeviceName is taken from the moniker instead.
  // This must come before FilterTypeOf, which parses it. A null moniker leaves it empty and the
  // type ftUnknown.
  DeviceName = DisplayNameOf(aMoniker);
  // This is the class of the moniker object itself, not of the filter it names. The CLSID that
  // AddMonikers reads from the property bag arrives as CategoryClassID.
  if (aMoniker)
    aMoniker->GetClassID(&MonikerClassID);
  FilterType = dsdevices::FilterTypeOf(DeviceName);
}

// --------------------------------------------------------- TGZDSCapDeviceList
void TGZDSCapDeviceList::EnumFilters(const GUID& clsidDeviceClass) {
  // Clearing frees the entries, so pointers and monikers taken from the list earlier must not be
  // used afterwards. If the enumeration then fails, the list stays empty.
  Clear();
  AddEnumFilters(clsidDeviceClass);
}

void TGZDSCapDeviceList::AddEnumFilters(const GUID& clsidDeviceClass) {
  Ref<ICreateDevEnum> devEnum;
  if (CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, kInprocServerOrHandler, ICreateDevEnum::IID,
                       reinterpret_cast<void**>(devEnum.out())) != S_OK ||
      !devEnum)
    return;
  Ref<IEnumMoniker> monikers;
  // Compared with S_OK rather than tested for failure: an empty category answers S_FALSE, a
  // success code, with no enumerator.
  if (devEnum->CreateClassEnumerator(clsidDeviceClass, reinterpret_cast<IEnumMoniker**>(monikers.out()), 0) != S_OK ||
      !monikers)
    return;
  AddMonikers(monikers.get());
}

// Appends without clearing, so calling it on a filled list keeps the old entries and numbers new
// names against them.
void TGZDSCapDeviceList::EnumAllFilters() {
  Ref<IFilterMapper2> mapper;
  if (CoCreateInstance(CLSID_FilterMapper2, nullptr, kInprocServerOrHandler, IFilterMapper2::IID,
                       reinterpret_cast<void**>(mapper.out())) != S_OK ||
      !mapper)
    return;
  Ref<IEnumMoniker> monikers;
  // The zeros and nulls leave pins, media types, mediums and categories unrestricted, so merit is
  // the one filter applied.
  if (mapper->EnumMatchingFilters(reinterpret_cast<IEnumMoniker**>(monikers.out()), 0, 0, kMinimumFilterMerit, 0, 0,
                                  nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr, nullptr) != S_OK ||
      !monikers)
    return;
  AddMonikers(monikers.get());
}

// Shared by both enumerations: turns each moniker into an entry, skipping those without a property
// bag or a usable name.
void TGZDSCapDeviceList::AddMonikers(IEnumMoniker* monikers) {
  for (;;) {
    // Declared inside the loop so every pass starts empty and drops its own reference; the entry
    // keeps another one through its Moniker field.
    Ref<IMoniker> moniker;
    if (monikers->Next(1, reinterpret_cast<IMoniker**>(moniker.out()), nullptr) != S_OK || !moniker)
      break;
    Ref<IPropertyBag> bag;
    if (moniker->BindToStorage(nullptr, nullptr, IPropertyBag::IID, reinterpret_cast<void**>(bag.out())) != S_OK ||
        !bag)
      continue;
    String name;
    // The result can be ignored because a failed read leaves name empty, and the blank check below
    // then skips the device.
    ReadText(bag.get(), u"FriendlyName", name);
    const String stdName = Trim(name);
    if (stdName.empty())
      continue;
    // Must run before Add, or the new entry would count itself. Three devices called "Camera" get
    // 1, 2 and 3 and are listed as "Camera", "Camera (2)" and "Camera (3)".
    const Integer n = FindDeviceNum(name);
    const String listName = n > 1 ? name + Format(" (%d)", {n}) : name;
    GUID clsid{};
    String clsidText;
    if (ReadText(bag.get(), u"CLSID", clsidText) == S_OK) {
      std::size_t skip = 0;
      // Drops anything in front of the opening brace. Stopping while one character remains keeps
      // the index in range, and empty text never enters the loop.
      while (clsidText.size() - skip > 1 && clsidText[skip] != '{')
        ++skip;
      const std::u16string wide = com::ToWide(clsidText.substr(skip));
      // Text that does not parse leaves a zero GUID; the device is still listed.
      if (CLSIDFromString(wide.c_str(), &clsid) != S_OK)
        clsid = GUID{};
    }
    // The list owns its entries, so the new object is handed over here and freed with the list.
    Add(Create<TPXDSCapDeviceInfo>(name, listName, stdName, moniker.get(), clsid));
  }
}

namespace {
// Linear search behind the look-ups below. Returns the first entry that satisfies the predicate,
// or null; the entry stays the list's.
template <class Match>
TPXDSCapDeviceInfo* FindEntry(const TGZDSCapDeviceList& list, Match match) {
  for (Integer i = 0; i < list.Count(); ++i) {
    TPXDSCapDeviceInfo* e = list.GetItem(i);
    if (match(*e))
      return e;
  }
  return nullptr;
}
}  // namespace

// Compares pointers, so a second moniker object for the same device is not found; -1 means no
// match.
Integer TGZDSCapDeviceList::GetIntByMoniker(IMoniker* aMoniker) const {
  for (Integer i = 0; i < Count(); ++i)
    if (GetItem(i)->Moniker.get() == aMoniker)
      return i;
  return -1;
}

String TGZDSCapDeviceList::GetStringByMoniker(IMoniker* aMoniker) const {
  auto* e = FindEntry(*this, [&](const TPXDSCapDeviceInfo& d) { return d.Moniker.get() == aMoniker; });
  return e ? e->DeviceNameInList : String();
}

IMoniker* TGZDSCapDeviceList::GetMonikerByDeviceName(const String& aString) const {
  auto* e = FindEntry(*this, [&](const TPXDSCapDeviceInfo& d) { return d.DeviceName == aString; });
  return e ? e->Moniker.get() : nullptr;
}

String TGZDSCapDeviceList::GetStringByDeviceName(const String& aString) const {
  auto* e = FindEntry(*this, [&](const TPXDSCapDeviceInfo& d) { return d.DeviceName == aString; });
  return e ? e->DeviceNameInList : String();
}

// The reverse of GetStringByDeviceName: from the listed name back to the moniker's display name.
String TGZDSCapDeviceList::GetDeviceNameByString(const String& aString) const {
  auto* e = FindEntry(*this, [&](const TPXDSCapDeviceInfo& d) { return d.DeviceNameInList == aString; });
  return e ? e->DeviceName : String();
}

// Expects the listed name with its number, so "Camera (2)" picks the second of two equal devices.
IMoniker* TGZDSCapDeviceList::GetMonikerByString(const String& aString) const {
  auto* e = FindEntry(*this, [&](const TPXDSCapDeviceInfo& d) { return d.DeviceNameInList == aString; });
  return e ? e->Moniker.get() : nullptr;
}

// Answers the moniker's class ID, with a zero GUID for an unknown name.
GUID TGZDSCapDeviceList::GetCLSIDByString(const String& aString) const {
  auto* e = FindEntry(*this, [&](const TPXDSCapDeviceInfo& d) { return d.DeviceNameInList == aString; });
  return e ? e->MonikerClassID : GUID{};
}

// Monikers of one class share this ID, so among several such entries the earliest is answered.
IMoniker* TGZDSCapDeviceList::GetMonikerByCLSID(const GUID& aClassID) const {
  auto* e = FindEntry(*this, [&](const TPXDSCapDeviceInfo& d) { return d.MonikerClassID == aClassID; });
  return e ? e->Moniker.get() : nullptr;
}

String TGZDSCapDeviceList::GetStringByCLSID(const GUID& aClassID) const {
  auto* e = FindEntry(*this, [&](const TPXDSCapDeviceInfo& d) { return d.MonikerClassID == aClassID; });
  return e ? e->DeviceNameInList : String();
}

Integer TGZDSCapDeviceList::FindDeviceNum(const String& DeviceName) const {
  Integer n = 1;
  // Each comparison adds 0 or 1 to a start of 1: with two entries named "Camera" the answer is 3,
  // the number the next one takes.
  for (Integer i = 0; i < Count(); ++i)
    n += GetItem(i)->DeviceStdNameInList == DeviceName;
  return n;
}

// ------------------------------------------------------------ moniker routines
bool QBDSGetFilterPinInterface(IBaseFilter* Filter, const GUID& IID, Ref<IInterface>& Obj) {
  // Cleared first so that an early return cannot leave the caller holding an interface from a
  // previous call.
  Obj.reset();
  if (!Filter)
    return false;
  // The filter itself has precedence; its pins are tried when it does not offer the interface.
  if (Filter->QueryInterface(IID, reinterpret_cast<void**>(Obj.out())) == S_OK && Obj)
    return true;
  Ref<IEnumPins> pins;
  if (Failed(Filter->EnumPins(reinterpret_cast<IEnumPins**>(pins.out()))) || !pins)
    return false;
  for (;;) {
    Ref<IPin> pin;
    ULONG fetched = 0;
    // Running out of pins is the normal way to end without a result, and it is treated the same as
    // a failed call.
    if (Failed(pins->Next(1, reinterpret_cast<IPin**>(pin.out()), &fetched)) || fetched == 0 || !pin)
      return false;
    PIN_DIRECTION dir = PINDIR_INPUT;
    if (Succeeded(pin->QueryDirection(&dir)) && dir == PINDIR_OUTPUT &&
        pin->QueryInterface(IID, reinterpret_cast<void**>(Obj.out())) == S_OK && Obj)
      return true;
  }
}

// Obj keeps its own reference when the local filter reference is dropped on return.
bool QBDSGetFilterPinInterfaceFromMoniker(IMoniker* Moniker, const GUID& IID, Ref<IInterface>& Obj) {
  Obj.reset();
  Ref<IBaseFilter> filter = BindFilter(Moniker);
  return filter && QBDSGetFilterPinInterface(filter.get(), IID, Obj);
}

bool QBDSHasCompressionDialog(IMoniker* Moniker) {
  Ref<IBaseFilter> filter = BindFilter(Moniker);
  if (!filter)
    return false;
  Ref<IInterface> dialogs;
  // QueryConfig asks whether a configuration dialog exists without opening it. The cast relies on
  // the object having been queried with this same IID. Any other answer falls through to the
  // property page test.
  if (QBDSGetFilterPinInterface(filter.get(), IAMVfwCompressDialogs::IID, dialogs) &&
      static_cast<IAMVfwCompressDialogs*>(dialogs.get())->ShowDialog(VfwCompressDialog_QueryConfig, 0) == S_OK)
    return true;
  // Second chance: property pages count as a dialog too, but here the filter alone is asked, not
  // its pins.
  Ref<ISpecifyPropertyPages> pages;
  return filter->QueryInterface(ISpecifyPropertyPages::IID, reinterpret_cast<void**>(pages.out())) == S_OK && pages;
}

// Asks the filter without trying its pins, unlike QBDSGetPersistStream. A failed bind or query
// gives an empty Ref.
Ref<IPersistStorage> QBDSGetPersistStorage(IMoniker* Moniker) {
  Ref<IBaseFilter> filter = BindFilter(Moniker);
  Ref<IPersistStorage> storage;
  if (filter)
    filter->QueryInterface(IPersistStorage::IID, reinterpret_cast<void**>(storage.out()));
  return storage;
}

Ref<IPersistStream> QBDSGetPersistStream(IMoniker* Moniker) {
  Ref<IInterface> found;
  if (!QBDSGetFilterPinInterfaceFromMoniker(Moniker, IPersistStream::IID, found))
    return {};
  // The pointer was obtained under IPersistStream::IID, which is what makes the static_cast valid.
  return Ref<IPersistStream>(static_cast<IPersistStream*>(found.get()));
}

String QBDSGetFriendlyNameFromMoniker(IMoniker* Moniker) {
  if (!Moniker)
    return String();
  Ref<IPropertyBag> bag;
  if (Moniker->BindToStorage(nullptr, nullptr, IPropertyBag::IID, reinterpret_cast<void**>(bag.out())) != S_OK || !bag)
    return String();
  String name;
  ReadText(bag.get(), u"FriendlyName", name);
  // Trimmed like the standard name in the list but never numbered, so a device listed as "Camera
  // (2)" answers "Camera" here.
  return Trim(name);
}
