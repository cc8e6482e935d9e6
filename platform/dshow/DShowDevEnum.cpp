// The system device enumerator, its "@device:" monikers and the filter
// mapper. Devices are read from the wave layer at every enumeration, codecs
// from the compression manager: nothing is cached, so a device that comes or
// goes shows at the next enumeration.
//
// Display names: "@device:pnp:{category}\<backend>\<name>" for a wave device
// ("#2", "#3" after a name seen before in the same backend),
// "@device:*:{category}" for the default device, "@device:cm:{category}\" +
// decimal format tag + tag name for a compressor, "@device:sw:{category}\{class}"
// for a stock filter and a category.
#include <algorithm>
#include <map>
#include <mutex>

#include "directshow/DSBaseClass.h"
#include "platform/acm/Acm.h"
#include "platform/com/ComMoniker.h"
#include "platform/dshow/DShowInternal.h"
#include "platform/dshow/DShowRuntime.h"
#include "platform/mm/WaveApi.h"
#include "platform/mm/WaveBackend.h"

namespace dshow {
namespace {

using Binder = std::function<HRESULT(REFIID, void**)>;

// Describes audio devices, codecs and stock filters as entries and wraps them in monikers that a
// program can list, read properties from or bind to a filter. Enumerate gathers a category's
// entries and adds the devices a program registered; NewEnum turns them into an enumerator.
// ParseDeviceName goes the other way, enumerating again and comparing display names. Each entry
// carries its own bind function, so a moniker keeps working apart from the list it came from. The
// registered devices are shared state, guarded by one mutex.
struct DeviceEntry {
  std::u16string display;
  std::u16string friendly;
  CLSID clsid{};  // the "CLSID" property: the filter's class, or the category's own id
  DWORD merit = 0;
  Binder bind;  // empty: nothing to bind to
  std::vector<std::pair<std::u16string, std::int32_t>> numbers;  // further properties
};

// Eight characters long. ParseDeviceName also uses that length as a literal 8, so the two must
// change together.
constexpr char16_t kPrefix[] = u"@device:";

// Folds ASCII letters only; an accented letter matches only itself.
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool SameText(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i]))
      return false;
  return true;
}

// Walks the wave devices of one direction in device-number order.
template <class F>
void ForEachWaveDevice(bool output, F&& visit) {
  UINT id = 0;
  // Counts how often a backend and name pair has been met. The newline keeps the two parts apart,
  // so "a" + "bc" and "ab" + "c" do not share a count.
  std::map<std::string, int> seen;
  for (const auto& b : mm::GetWaveBackends()) {
    b->Refresh();
    const std::size_t n = output ? b->OutputCount() : b->InputCount();
    // The id advances even for a device whose info cannot be read, so the devices after it keep
    // their numbers.
    for (std::size_t i = 0; i < n; ++i, ++id) {
      mm::WaveDeviceInfo info;
      if ((output ? b->OutputInfo(i, info) : b->InputInfo(i, info)) != MMSYSERR_NOERROR)
        continue;
      // The count is taken before it is raised: two devices of one name in a backend get
      // occurrences 0 and 1.
      WaveDeviceKey key{false, b->Name(), info.name, seen[b->Name() + '\n' + info.name]++};
      // A visitor that returns false ends the walk over all backends, not just this one.
      if (!visit(key, id))
        return;
    }
  }
}

// Prefers the name from the device caps, which holds at most MAXPNAMELEN - 1 characters, and falls
// back to the key's name when the query fails. The friendly name can therefore be shorter than the
// name in the display name.
std::u16string WaveFriendlyName(bool output, UINT id, const WaveDeviceKey& key) {
  char16_t name[MAXPNAMELEN] = {};
  MMRESULT r;
  if (output) {
    WAVEOUTCAPSW caps{};
    r = waveOutGetDevCapsW(id, &caps, sizeof(caps));
    std::copy(std::begin(caps.szPname), std::end(caps.szPname), name);
  } else {
    WAVEINCAPSW caps{};
    r = waveInGetDevCapsW(id, &caps, sizeof(caps));
    std::copy(std::begin(caps.szPname), std::end(caps.szPname), name);
  }
  // The string below is read up to its terminator, so one is forced at the end of the array.
  name[MAXPNAMELEN - 1] = 0;
  return r == MMSYSERR_NOERROR ? std::u16string(name) : com::ToWide(key.name);
}

std::vector<DeviceEntry> WaveEntries(bool output) {
  const GUID& category = output ? CLSID_AudioRendererCategory : CLSID_AudioInputDeviceCategory;
  std::vector<DeviceEntry> out;
  ForEachWaveDevice(output, [&](const WaveDeviceKey& key, UINT id) {
    DeviceEntry e;
    e.display = kPrefix + std::u16string(u"pnp:") + GuidText(category) + u"\\" + com::ToWide(key.backend) + u"\\" +
                com::ToWide(key.name);
    // Occurrence 0 gets no suffix and occurrence 1 gets "#2", which keeps display names distinct
    // for the comparison in ParseDeviceName.
    if (key.occurrence > 0)
      e.display += u"#" + com::ToWide(std::to_string(key.occurrence + 1));
    e.friendly = WaveFriendlyName(output, id, key);
    e.clsid = output ? CLSID_DSoundRender : CLSID_AudioRecord;
    e.merit = output ? MERIT_PREFERRED : MERIT_DO_NOT_USE;
    // The binder holds a copy of the key, not the id, because device numbers can shift when a
    // device comes or goes.
    e.bind = output ? Binder([key](REFIID iid, void** obj) { return CreateAudioRendererFor(key, iid, obj); })
                    : Binder([key](REFIID iid, void** obj) { return CreateAudioCapture(key, iid, obj); });
    // This number is only that of the current enumeration.
    e.numbers.emplace_back(output ? u"WaveOutId" : u"WaveInId", static_cast<std::int32_t>(id));
    out.push_back(std::move(e));
    return true;
  });
  return out;
}

// Reached only by parsing a "*" name; no enumeration lists this entry, and it carries no device
// number.
DeviceEntry DefaultWaveEntry(bool output) {
  DeviceEntry e;
  e.display = kPrefix + std::u16string(u"*:") +
              GuidText(output ? CLSID_AudioRendererCategory : CLSID_AudioInputDeviceCategory);
  e.friendly = output ? u"Default Audio Device" : u"Default Audio Input";
  e.clsid = output ? CLSID_DSoundRender : CLSID_AudioRecord;
  e.merit = output ? MERIT_PREFERRED : MERIT_DO_NOT_USE;
  const WaveDeviceKey key;
  e.bind = output ? Binder([key](REFIID iid, void** obj) { return CreateAudioRendererFor(key, iid, obj); })
                  : Binder([key](REFIID iid, void** obj) { return CreateAudioCapture(key, iid, obj); });
  return e;
}

std::vector<DeviceEntry> CompressorEntries() {
  std::vector<DeviceEntry> out;
  for (std::uint32_t i = 0;; ++i) {
    ACMFORMATTAGDETAILSA d{};
    // The structure's size has to be set before the call, as the compression manager checks it.
    d.cbStruct = sizeof(d);
    d.dwFormatTagIndex = i;
    // Any error ends the list, not just an index past the last tag.
    if (acmFormatTagDetailsA(nullptr, &d, ACM_FORMATTAGDETAILSF_INDEX) != MMSYSERR_NOERROR)
      break;
    d.szFormatTag[ACMFORMATTAGDETAILS_FORMATTAG_CHARS - 1] = 0;
    const std::u16string name = com::ToWide(d.szFormatTag);
    const auto tag = static_cast<std::uint16_t>(d.dwFormatTag);
    DeviceEntry e;
    // The number and the name follow each other with no separator: tag 1 named "PCM" gives "1PCM".
    e.display = kPrefix + std::u16string(u"cm:") + GuidText(CLSID_AudioCompressorCategory) + u"\\" +
                com::ToWide(std::to_string(tag)) + name;
    e.friendly = name;
    e.clsid = CLSID_AcmCompressor;
    e.merit = MERIT_DO_NOT_USE;
    e.bind = [tag](REFIID iid, void** obj) { return CreateAcmCompressor(tag, iid, obj); };
    e.numbers.emplace_back(u"AcmId", static_cast<std::int32_t>(tag));
    out.push_back(std::move(e));
  }
  return out;
}


// Creates each stock filter once per call, both to learn whether its class is registered and to
// ask its name. That instance is released at the end of the loop step; binding creates a new one.
std::vector<DeviceEntry> LegacyEntries() {
  std::vector<DeviceEntry> out;
  for (const StockFilter& f : StockFilters()) {
    Ref<IBaseFilter> filter;
    if (Failed(CoCreateInstance(*f.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.out())))
      continue;  // not registered in this process
    const std::u16string name = RegisteredFilterName(*f.clsid, filter.get());
    DeviceEntry e;
    e.display = kPrefix + std::u16string(u"sw:") + GuidText(CLSID_LegacyAmFilterCategory) + u"\\" + GuidText(*f.clsid);
    // A filter without a name is shown by its class id.
    e.friendly = name.empty() ? GuidText(*f.clsid) : name;
    e.clsid = *f.clsid;
    e.merit = f.merit;
    // The binder outlives this loop, so it captures its own copy of the class id.
    const CLSID clsid = *f.clsid;
    e.bind = [clsid](REFIID iid, void** obj) {
      return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, obj);
    };
    out.push_back(std::move(e));
  }
  return out;
}

struct CategoryName {
  const GUID* category;
  const char16_t* name;
};
// The categories a program can discover. One added here also needs a branch in OwnEntries, or its
// enumeration shows only registered devices.
constexpr CategoryName Categories[] = {
    {&CLSID_AudioRendererCategory, u"Audio Renderers"},
    {&CLSID_AudioInputDeviceCategory, u"Audio Capture Sources"},
    {&CLSID_AudioCompressorCategory, u"Audio Compressors"},
    {&CLSID_LegacyAmFilterCategory, u"DirectShow Filters"},
};

// These entries have no binder, so BindToObject on them returns E_NOINTERFACE. Their use is the
// "CLSID" property, which holds the category id to pass to CreateClassEnumerator.
std::vector<DeviceEntry> CategoryEntries() {
  std::vector<DeviceEntry> out;
  for (const CategoryName& c : Categories) {
    DeviceEntry e;
    e.display =
        kPrefix + std::u16string(u"sw:") + GuidText(CLSID_ActiveMovieCategories) + u"\\" + GuidText(*c.category);
    e.friendly = c.name;
    e.clsid = *c.category;
    out.push_back(std::move(e));
  }
  return out;
}

// Devices a program added to a category (RegisterCategoryDevice).
struct AddedDevice {
  DWORD cookie;
  GUID category;
  DeviceEntry entry;
};
// A static inside a function is built at first use, so a device can be registered even while other
// static objects are still being constructed.
std::mutex& AddedDevicesLock() {
  static std::mutex lock;
  return lock;
}
// The caller must hold AddedDevicesLock for as long as it uses the returned list.
std::vector<AddedDevice>& AddedDevices() {
  static std::vector<AddedDevice> list;
  return list;
}

std::vector<DeviceEntry> OwnEntries(const GUID& category) {
  if (category == CLSID_AudioRendererCategory)
    return WaveEntries(true);
  if (category == CLSID_AudioInputDeviceCategory)
    return WaveEntries(false);
  if (category == CLSID_AudioCompressorCategory)
    return CompressorEntries();
  if (category == CLSID_LegacyAmFilterCategory)
    return LegacyEntries();
  if (category == CLSID_ActiveMovieCategories)
    return CategoryEntries();
  // An unknown category is not an error: Enumerate still looks for registered devices in it.
  return {};
}

std::vector<DeviceEntry> Enumerate(const GUID& category) {
  // Runs before the lock is taken, so that querying devices and creating filters does not happen
  // under it.
  std::vector<DeviceEntry> out = OwnEntries(category);
  std::lock_guard g(AddedDevicesLock());
  for (const AddedDevice& d : AddedDevices())
    if (d.category == category)
      out.push_back(d.entry);
  // The entries are copies, so monikers made from them survive a later UnregisterCategoryDevice.
  return out;
}

// ----------------------------------------------------------- the moniker
class TDeviceMoniker final : public TInterfacedObject, public IMoniker {
public:
  FV_INTERFACES(IMoniker)
  explicit TDeviceMoniker(DeviceEntry entry) : FEntry(std::move(entry)) {}

  HRESULT GetClassID(CLSID* pClassID) override {
    if (!pClassID)
      return E_POINTER;
    *pClassID = CLSID_CDeviceMoniker;
    return S_OK;
  }
  HRESULT BindToObject(IBindCtx*, IMoniker* pmkToLeft, REFIID riidResult, void** ppvResult) override {
    if (!ppvResult)
      return E_POINTER;
    *ppvResult = nullptr;
    // A device name stands alone, so composing it with a moniker on its left is refused.
    if (pmkToLeft)
      return E_INVALIDARG;
    if (!FEntry.bind)
      return E_NOINTERFACE;
    return FEntry.bind(riidResult, ppvResult);
  }
  HRESULT BindToStorage(IBindCtx*, IMoniker* pmkToLeft, REFIID riid, void** ppvObj) override {
    if (!ppvObj)
      return E_POINTER;
    *ppvObj = nullptr;
    if (pmkToLeft)
      return E_INVALIDARG;
    // Only the property bag is offered as storage; a request for IUnknown fails too.
    if (riid != IPropertyBag::IID)
      return E_NOINTERFACE;
    // A new bag is filled on each call, so what a caller writes into it does not reach the entry.
    // The merit is not among the properties.
    Ref<IPropertyBag> bag = com::CreatePropertyBag();
    PutText(bag.get(), u"FriendlyName", FEntry.friendly);
    PutText(bag.get(), u"CLSID", GuidText(FEntry.clsid));
    for (const auto& [name, value] : FEntry.numbers) {
      VARIANT v;
      v.vt = VT_I4;
      v.lVal = value;
      bag->Write(name.c_str(), &v);
    }
    *ppvObj = bag.detach();
    return S_OK;
  }
  HRESULT IsEqual(IMoniker* other) override {
    if (!other)
      return E_INVALIDARG;
    LPOLESTR text = nullptr;
    if (Failed(other->GetDisplayName(nullptr, nullptr, &text)) || !text)
      return S_FALSE;
    // The other moniker may be of any class, so the comparison goes by display name and ignores
    // ASCII case.
    const bool same = SameText(FEntry.display, text);
    // GetDisplayName hands the string to its caller, who must free it with the COM allocator.
    CoTaskMemFree(text);
    return same ? S_OK : S_FALSE;
  }
  HRESULT IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
  HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* ppszDisplayName) override {
    if (!ppszDisplayName)
      return E_POINTER;
    return DSDupWideString(FEntry.display, ppszDisplayName);
  }

private:
  static void PutText(IPropertyBag* bag, const char16_t* name, const std::u16string& text) {
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text.c_str());
    bag->Write(name, &v);
    // The BSTR belongs to this variant and is freed here, after the write.
    VariantClear(&v);
  }
  DeviceEntry FEntry;
};

// Walks a fixed list taken when the enumerator was made; a device that arrives later needs a new
// enumerator. FPos stays within 0 to FItems.size().
class TEnumMoniker final : public TInterfacedObject, public IEnumMoniker {
public:
  FV_INTERFACES(IEnumMoniker)
  explicit TEnumMoniker(std::vector<Ref<IMoniker>> items, std::size_t pos = 0) : FItems(std::move(items)), FPos(pos) {}
  HRESULT Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) override {
    // The count may be omitted only when at most one item is asked for, since the result code then
    // tells whether it came.
    if (!rgelt || (celt > 1 && !pceltFetched))
      return E_POINTER;
    ULONG n = 0;
    while (n < celt && FPos < FItems.size())
      rgelt[n++] = Ref<IMoniker>(FItems[FPos++]).detach();
    if (pceltFetched)
      *pceltFetched = n;
    // Asking for 5 with 3 left hands out 3 and returns S_FALSE.
    return n == celt ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG celt) override {
    const std::size_t left = FItems.size() - FPos;
    // Skipping 5 with 3 left stops at the end and returns S_FALSE; without the bound, the
    // subtraction above could wrap on the next call.
    FPos += std::min<std::size_t>(celt, left);
    return celt <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    FPos = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumMoniker** ppenum) override {
    if (!ppenum)
      return E_POINTER;
    // The clone shares the monikers and starts at the current position, then moves independently.
    return DSNewInterface<TEnumMoniker>(ppenum, FItems, FPos);
  }

private:
  std::vector<Ref<IMoniker>> FItems;
  std::size_t FPos;
};

HRESULT NewEnum(std::vector<DeviceEntry> entries, IEnumMoniker** out) {
  *out = nullptr;
  // An empty category gives S_FALSE and a null enumerator. S_FALSE passes a Succeeded test, so
  // callers must compare with S_OK or check the pointer.
  if (entries.empty())
    return S_FALSE;
  try {
    std::vector<Ref<IMoniker>> items;
    for (DeviceEntry& e : entries)
      items.push_back(Make<TDeviceMoniker, IMoniker>(std::move(e)));
    // Allocation failures are turned into a result code here, since exceptions must not cross a
    // COM interface.
    return DSNewInterface<TEnumMoniker>(out, std::move(items));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

class TSystemDeviceEnum final : public TInterfacedObject, public ICreateDevEnum {
public:
  FV_INTERFACES(ICreateDevEnum)
  HRESULT CreateClassEnumerator(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker, DWORD) override {
    if (!ppEnumMoniker)
      return E_POINTER;
    return NewEnum(Enumerate(clsidDeviceClass), ppEnumMoniker);
  }
};

// Registration is not supported: the filters are the run time's own.
class TFilterMapper final : public TInterfacedObject, public IFilterMapper2 {
public:
  FV_INTERFACES(IFilterMapper2)
  HRESULT CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT UnregisterFilter(const CLSID*, LPCOLESTR, REFCLSID) override { return E_NOTIMPL; }
  HRESULT RegisterFilter(REFCLSID, LPCWSTR, IMoniker** ppMoniker, const CLSID*, LPCOLESTR, const void*) override {
    if (ppMoniker)
      *ppMoniker = nullptr;
    return E_NOTIMPL;
  }
  // Every stock filter and device of at least the merit, highest merit first;
  // the types are not looked at.
  HRESULT EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD, BOOL, DWORD dwMerit, BOOL, DWORD, const GUID*,
                              const REGPINMEDIUM*, const CLSID*, BOOL, BOOL, DWORD, const GUID*, const REGPINMEDIUM*,
                              const CLSID*) override {
    if (!ppEnum)
      return E_POINTER;
    std::vector<DeviceEntry> all;
    // The list of categories itself is left out because its entries bind to nothing. Devices
    // registered under these four categories are included through Enumerate.
    for (const GUID* c : {&CLSID_LegacyAmFilterCategory, &CLSID_AudioRendererCategory,
                          &CLSID_AudioInputDeviceCategory, &CLSID_AudioCompressorCategory})
      for (DeviceEntry& e : Enumerate(*c))
        if (e.merit >= dwMerit)
          all.push_back(std::move(e));
    // A stable sort keeps the category order above among equal merits, so a stock filter comes
    // before a wave device of the same merit.
    std::stable_sort(all.begin(), all.end(), [](const DeviceEntry& a, const DeviceEntry& b) { return a.merit > b.merit; });
    const HRESULT hr = NewEnum(std::move(all), ppEnum);
    if (hr == S_FALSE)  // nothing matched: an empty enumerator, not none
      return DSNewInterface<TEnumMoniker>(ppEnum, std::vector<Ref<IMoniker>>{});
    return hr;
  }
};

// The category in "@device:xx:{category}..." after the prefix's tag.
bool ParseCategory(const std::u16string& text, std::size_t at, GUID& category) {
  // A GUID in text form is 38 characters: 36 digits and hyphens plus two braces.
  if (text.size() < at + 38)
    return false;
  const std::u16string g = text.substr(at, 38);
  return Succeeded(CLSIDFromString(g.c_str(), &category));
}

HRESULT ParseDeviceName(IBindCtx*, const std::u16string& text, ULONG* eaten, IMoniker** moniker) {
  *moniker = nullptr;
  // The search starts after the prefix, which itself ends in a colon. In "@device:sw:{...}" it
  // finds position 10, so the tag is the two characters from 8 and the category starts at 11.
  const std::size_t colon = text.find(u':', std::char_traits<char16_t>::length(kPrefix));
  if (colon == std::u16string::npos)
    return MK_E_SYNTAX;
  const std::u16string tag = text.substr(8, colon - 8);
  GUID category{};
  if (!ParseCategory(text, colon + 1, category))
    return MK_E_SYNTAX;
  std::vector<DeviceEntry> found;
  if (tag == u"*") {
    // Nothing may follow the category in a default device's name.
    if (text.size() != colon + 1 + 38)
      return MK_E_SYNTAX;
    // Other categories have no default device; the list stays empty and the parse fails below.
    if (category == CLSID_AudioRendererCategory || category == CLSID_AudioInputDeviceCategory)
      found.push_back(DefaultWaveEntry(category == CLSID_AudioRendererCategory));
  } else {
    for (DeviceEntry& e : Enumerate(category))
      if (SameText(e.display, text)) {
        found.push_back(std::move(e));
        break;
      }
  }
  // A well-formed name whose device is gone gives the same error as a malformed one.
  if (found.empty())
    return MK_E_SYNTAX;
  try {
    *moniker = Make<TDeviceMoniker, IMoniker>(std::move(found.front())).detach();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // The whole text is consumed, leaving nothing for a further moniker to parse.
  if (eaten)
    *eaten = static_cast<ULONG>(text.size());
  return S_OK;
}

}  // namespace

std::u16string GuidText(const GUID& g) {
  // Room for the 38 characters and the terminator, with one to spare.
  char16_t buf[40] = {};
  StringFromGUID2(g, buf, 40);
  return buf;
}

// Finds the present number of a device by backend, name and occurrence. The id is written only
// when the result is true, and it may be out of date once devices change.
bool ResolveWaveDevice(bool output, const WaveDeviceKey& key, std::uint32_t& id) {
  if (key.isDefault) {
    id = WAVE_MAPPER;
    return true;
  }
  bool found = false;
  ForEachWaveDevice(output, [&](const WaveDeviceKey& k, UINT n) {
    if (k.backend == key.backend && k.name == key.name && k.occurrence == key.occurrence) {
      id = n;
      found = true;
      return false;
    }
    return true;
  });
  return found;
}

HRESULT CreateSystemDeviceEnum(IUnknown* outer, REFIID iid, void** obj) {
  return CreateUnaggregated<TSystemDeviceEnum, ICreateDevEnum>(outer, iid, obj);
}

HRESULT CreateFilterMapper(IUnknown* outer, REFIID iid, void** obj) {
  return CreateUnaggregated<TFilterMapper, IFilterMapper2>(outer, iid, obj);
}

// The returned cookie is what UnregisterCategoryDevice takes. Two registrations with the same name
// in one category share a display name, and parsing it then finds the earlier one.
DWORD RegisterCategoryDevice(const GUID& category, const std::u16string& friendlyName, DeviceBinder bind) {
  static DWORD next = 0;
  DeviceEntry e;
  e.display = kPrefix + std::u16string(u"sw:") + GuidText(category) + u"\\" + friendlyName;
  e.friendly = friendlyName;
  e.clsid = category;
  e.merit = MERIT_DO_NOT_USE;
  e.bind = std::move(bind);
  std::lock_guard g(AddedDevicesLock());
  // Raised under the lock, so concurrent calls get different cookies; the first is 1.
  const DWORD cookie = ++next;
  AddedDevices().push_back({cookie, category, std::move(e)});
  return cookie;
}

// An unknown cookie removes nothing. Monikers already handed out keep their copy of the binder, so
// whatever it refers to must stay valid beyond this call.
void UnregisterCategoryDevice(DWORD cookie) {
  std::lock_guard g(AddedDevicesLock());
  auto& list = AddedDevices();
  list.erase(std::remove_if(list.begin(), list.end(), [&](const AddedDevice& d) { return d.cookie == cookie; }),
             list.end());
}

void RegisterDeviceMonikers() { com::RegisterDisplayNameParser(kPrefix, &ParseDeviceName); }

void UnregisterDeviceMonikers() { com::UnregisterDisplayNameParser(kPrefix); }

// The names of the stock filters a filter does not give before it joins a graph.
namespace {
struct StockName {
  const GUID* clsid;
  const char16_t* name;
};
constexpr StockName StockNames[] = {
    {&CLSID_DSoundRender, u"Audio Renderer"}, {&CLSID_NullRenderer, u"Null Renderer"},
    {&CLSID_SampleGrabber, u"SampleGrabber"}, {&CLSID_FileWriter, u"File Writer"},
    {&CLSID_AviDest, u"AVI Mux"},             {&CLSID_WavDest, u"WAV Dest"},
    {&CLSID_VideoRenderer, u"Video Renderer"},
};
}  // namespace

// The table comes first, then the name the filter reports. The result is empty when there is no
// filter or its query fails, and LegacyEntries then shows the class id.
std::u16string RegisteredFilterName(const GUID& Clsid, IBaseFilter* Filter) {
  for (const StockName& n : StockNames)
    if (*n.clsid == Clsid)
      return n.name;
  FILTER_INFO info{};
  if (!Filter || Failed(Filter->QueryFilterInfo(&info)))
    return std::u16string();
  // QueryFilterInfo adds a reference to the graph it returns; without this release the graph would
  // leak.
  if (info.pGraph)
    info.pGraph->_Release();
  return info.achName;
}

}  // namespace dshow
