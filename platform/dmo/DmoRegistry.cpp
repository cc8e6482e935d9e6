// The module "msdmo.dll": the registry of DMOs (DMORegister, DMOUnregister,
// DMOEnum with its IEnumDMO, DMOGetName, DMOGetTypes) and the Mo* media type
// helpers; the unit that fills it with the plugins.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "directshow/DSBaseClass.h"
#include "platform/com/ComApi.h"
#include "platform/dmo/DmoInternal.h"

namespace dmo {

// Keeps a process-wide, sorted list of DMOs and offers it through functions registered by name as
// a module. DmoInit publishes these functions and then starts the plugin search, which comes back
// through RegisterPluginDmos to add each plugin to the list and to COM. DmoFini undoes this for
// the plugin classes before it forgets the plugins. Enumerators work on a snapshot, so they need
// no registry lock after creation. The Mo functions build on each other: create and duplicate
// allocate the structure, then use init and copy to fill it.
void SearchPlugins();                         // DmoPlugins.cpp
void ForgetPlugins();                         // DmoPlugins.cpp

namespace {

// Class id and category together identify an entry, so one class may be listed in several
// categories.
struct DmoEntry {
  String Name;
  CLSID ClassId{};
  GUID Category{};
  DWORD Flags = 0;
  std::vector<DMO_PARTIAL_MEDIATYPE> In, Out;
};

struct DmoRegistry {
  std::mutex Mutex;
  std::vector<DmoEntry> Entries;  // with Mutex; sorted by name, then class id
};

DmoRegistry& Registry() {
  static DmoRegistry r;
  return r;
}

void InsertEntry(DmoEntry e) {
  DmoRegistry& r = Registry();
  std::lock_guard g(r.Mutex);
  // Replaces an earlier registration of the same class and category. It is removed before the
  // position is sought, since a new name may sort elsewhere.
  std::erase_if(r.Entries,
                [&](const DmoEntry& x) { return x.ClassId == e.ClassId && x.Category == e.Category; });
  auto at = std::upper_bound(r.Entries.begin(), r.Entries.end(), e, [](const DmoEntry& a, const DmoEntry& b) {
    return a.Name != b.Name ? a.Name < b.Name : a.ClassId < b.ClassId;
  });
  r.Entries.insert(at, std::move(e));
}

bool TypeMatches(const DMO_PARTIAL_MEDIATYPE& want, const std::vector<DMO_PARTIAL_MEDIATYPE>& have) {
  // GUID_NULL is a wildcard on the wanted side only; a GUID_NULL in the registered types matches
  // nothing but a wildcard.
  for (const DMO_PARTIAL_MEDIATYPE& h : have)
    if ((want.type == GUID_NULL || want.type == h.type) && (want.subtype == GUID_NULL || want.subtype == h.subtype))
      return true;
  return false;
}

bool TypesMatch(DWORD count, const DMO_PARTIAL_MEDIATYPE* types, const std::vector<DMO_PARTIAL_MEDIATYPE>& have) {
  // No wanted types means no restriction. Otherwise one match is enough, and an entry registered
  // without types fails.
  if (count == 0)
    return true;
  for (DWORD i = 0; i < count; ++i)
    if (TypeMatches(types[i], have))
      return true;
  return false;
}

LPWSTR TaskText(const String& s) {
  const std::u16string w = com::ToWide(s);
  // The caller owns the text and releases it with CoTaskMemFree; it is null when the allocation
  // fails.
  auto* p = static_cast<WCHAR*>(CoTaskMemAlloc((w.size() + 1) * sizeof(WCHAR)));
  if (p) {
    std::memcpy(p, w.data(), w.size() * sizeof(WCHAR));
    p[w.size()] = 0;
  }
  return p;
}

// Walks a fixed copy of class ids and names, so later registrations and removals do not show up.
// The items are const, which leaves the position as the one thing the mutex has to guard.
class TDmoEnum : public TInterfacedObject, public IEnumDMO {
public:
  FV_INTERFACES(IEnumDMO)
  explicit TDmoEnum(std::vector<std::pair<CLSID, String>> items, std::size_t pos = 0)
      : FItems(std::move(items)), FPos(pos) {}

  HRESULT Next(DWORD cItemsToFetch, CLSID* pCLSID, LPWSTR* Names, DWORD* pcItemsFetched) override {
    // The count may be left out only when a single item is asked for, because the result code then
    // tells whether it came.
    if (!pCLSID || (cItemsToFetch != 1 && !pcItemsFetched))
      return E_POINTER;
    std::lock_guard g(FMutex);
    DWORD n = 0;
    for (; n < cItemsToFetch && FPos < FItems.size(); ++n, ++FPos) {
      pCLSID[n] = FItems[FPos].first;
      if (Names)
        Names[n] = TaskText(FItems[FPos].second);
    }
    if (pcItemsFetched)
      *pcItemsFetched = n;
    // With 5 items and the position at 3, a request for 4 delivers 2 and returns S_FALSE.
    return n == cItemsToFetch ? S_OK : S_FALSE;
  }
  HRESULT Skip(DWORD cItemsToSkip) override {
    std::lock_guard g(FMutex);
    const std::size_t left = FItems.size() - FPos;
    // Limited to what is left, so the position stops at the end and cannot overflow. Skipping 3
    // with 2 left returns S_FALSE.
    FPos += std::min<std::size_t>(left, cItemsToSkip);
    return cItemsToSkip <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    std::lock_guard g(FMutex);
    FPos = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumDMO** ppEnum) override {
    if (!ppEnum)
      return E_POINTER;
    // The copy starts at the current position, which has to be read under the lock; afterwards the
    // two move independently.
    std::lock_guard g(FMutex);
    *ppEnum = Create<TDmoEnum>(FItems, FPos);
    (*ppEnum)->_AddRef();
    return S_OK;
  }

private:
  std::mutex FMutex;
  const std::vector<std::pair<CLSID, String>> FItems;
  std::size_t FPos;  // with FMutex
};

// ------------------------------------------------------------ the entries
HRESULT DmoRegisterEntry(LPCWSTR szName, REFCLSID clsidDMO, REFGUID guidCategory, DWORD dwFlags, DWORD cInTypes,
                         const DMO_PARTIAL_MEDIATYPE* pInTypes, DWORD cOutTypes,
                         const DMO_PARTIAL_MEDIATYPE* pOutTypes) {
  // A null type array is accepted when its count is 0.
  if (!szName || (cInTypes && !pInTypes) || (cOutTypes && !pOutTypes))
    return E_POINTER;
  // Names have at most 79 units, so that with the terminator they fit the 80 that DmoGetNameEntry
  // may write.
  if (cInTypes > 1024 || cOutTypes > 1024 || com::WideLength(szName) >= 80)
    return E_INVALIDARG;
  DmoEntry e;
  e.Name = com::FromWide(szName);
  e.ClassId = clsidDMO;
  e.Category = guidCategory;
  e.Flags = dwFlags;
  e.In.assign(pInTypes, pInTypes + cInTypes);
  e.Out.assign(pOutTypes, pOutTypes + cOutTypes);
  InsertEntry(std::move(e));
  return S_OK;
}

HRESULT DmoUnregisterEntry(REFCLSID clsidDMO, REFGUID guidCategory) {
  DmoRegistry& r = Registry();
  std::lock_guard g(r.Mutex);
  const auto n = std::erase_if(r.Entries, [&](const DmoEntry& x) {
    // GUID_NULL as category removes the class from every category; S_FALSE tells that nothing was
    // removed.
    return x.ClassId == clsidDMO && (guidCategory == GUID_NULL || x.Category == guidCategory);
  });
  return n ? S_OK : S_FALSE;
}

HRESULT DmoEnumEntry(REFGUID guidCategory, DWORD dwFlags, DWORD cInTypes, const DMO_PARTIAL_MEDIATYPE* pInTypes,
                     DWORD cOutTypes, const DMO_PARTIAL_MEDIATYPE* pOutTypes, IEnumDMO** ppEnum) {
  if (!ppEnum || (cInTypes && !pInTypes) || (cOutTypes && !pOutTypes))
    return E_POINTER;
  *ppEnum = nullptr;
  // Matches are copied under the lock in list order, so the enumerator returns them sorted by
  // name.
  std::vector<std::pair<CLSID, String>> items;
  {
    DmoRegistry& r = Registry();
    std::lock_guard g(r.Mutex);
    for (const DmoEntry& e : r.Entries) {
      if (guidCategory != GUID_NULL && e.Category != guidCategory)
        continue;
      // Keyed entries are listed only when the caller asks for them.
      if ((e.Flags & DMO_REGISTERF_IS_KEYED) && !(dwFlags & DMO_ENUMF_INCLUDE_KEYED))
        continue;
      // Input and output types must both fit.
      if (!TypesMatch(cInTypes, pInTypes, e.In) || !TypesMatch(cOutTypes, pOutTypes, e.Out))
        continue;
      items.emplace_back(e.ClassId, e.Name);
    }
  }
  *ppEnum = Create<TDmoEnum>(std::move(items));
  (*ppEnum)->_AddRef();
  return S_OK;
}

HRESULT DmoGetNameEntry(REFCLSID clsidDMO, WCHAR* szName) {
  if (!szName)
    return E_POINTER;
  DmoRegistry& r = Registry();
  std::lock_guard g(r.Mutex);
  for (const DmoEntry& e : r.Entries)
    if (e.ClassId == clsidDMO) {
      const std::u16string w = com::ToWide(e.Name);
      // The caller's buffer must hold 80 units. Plugin names enter through InsertEntry without the
      // length check of DmoRegisterEntry, so longer ones are cut here.
      const std::size_t n = std::min<std::size_t>(w.size(), 79);
      std::memcpy(szName, w.data(), n * sizeof(WCHAR));
      szName[n] = 0;
      return S_OK;
    }
  return HRESULT_FROM_WIN32(2);  // ERROR_FILE_NOT_FOUND
}

HRESULT DmoGetTypesEntry(REFCLSID clsidDMO, ULONG ulInputTypesRequested, ULONG* pulInputTypesSupplied,
                         DMO_PARTIAL_MEDIATYPE* pInputTypes, ULONG ulOutputTypesRequested,
                         ULONG* pulOutputTypesSupplied, DMO_PARTIAL_MEDIATYPE* pOutputTypes) {
  if (!pulInputTypesSupplied || !pulOutputTypesSupplied || (ulInputTypesRequested && !pInputTypes) ||
      (ulOutputTypesRequested && !pOutputTypes))
    return E_POINTER;
  DmoRegistry& r = Registry();
  std::lock_guard g(r.Mutex);
  for (const DmoEntry& e : r.Entries)
    if (e.ClassId == clsidDMO) {
      // At most the requested number is copied. A plugin lists two input types; a request for one
      // supplies one and returns S_FALSE.
      const ULONG ni = std::min<ULONG>(ulInputTypesRequested, static_cast<ULONG>(e.In.size()));
      const ULONG no = std::min<ULONG>(ulOutputTypesRequested, static_cast<ULONG>(e.Out.size()));
      std::copy_n(e.In.begin(), ni, pInputTypes);
      std::copy_n(e.Out.begin(), no, pOutputTypes);
      *pulInputTypesSupplied = ni;
      *pulOutputTypesSupplied = no;
      return (ni < e.In.size() || no < e.Out.size()) ? S_FALSE : S_OK;
    }
  *pulInputTypesSupplied = *pulOutputTypesSupplied = 0;
  return HRESULT_FROM_WIN32(2);  // ERROR_FILE_NOT_FOUND
}

// ------------------------------------------------------ media type helpers
HRESULT MoInitEntry(AM_MEDIA_TYPE* pmt, DWORD cbFormat) {
  if (!pmt)
    return E_POINTER;
  *pmt = AM_MEDIA_TYPE{};
  if (cbFormat) {
    pmt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(cbFormat));
    if (!pmt->pbFormat)
      return E_OUTOFMEMORY;
    // Set only after the allocation succeeds, so a failure leaves an empty type without a length
    // that has no block behind it. The new block is not cleared.
    pmt->cbFormat = cbFormat;
  }
  return S_OK;
}

}  // namespace

HRESULT MoFreeEntry(AM_MEDIA_TYPE* pmt) {
  if (!pmt)
    return E_POINTER;
  // Frees what the type refers to, not the structure, so it also suits types on the stack;
  // MoDeleteEntry frees both.
  QBDSFreeMediaType(*pmt);
  return S_OK;
}

HRESULT MoCopyEntry(AM_MEDIA_TYPE* pmtDest, const AM_MEDIA_TYPE* pmtSrc) {
  if (!pmtDest || !pmtSrc)
    return E_POINTER;
  *pmtDest = *pmtSrc;
  // The structure copy above has duplicated the source's pointer, which must be dropped before
  // anything can fail, or both types would own one block. What the destination held before is
  // overwritten without being released.
  pmtDest->pbFormat = nullptr;
  pmtDest->cbFormat = 0;
  if (pmtSrc->cbFormat && pmtSrc->pbFormat) {
    pmtDest->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSrc->cbFormat));
    if (!pmtDest->pbFormat) {
      // No reference has been added yet, so the copied pointer must not remain for a later free to
      // release.
      pmtDest->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(pmtDest->pbFormat, pmtSrc->pbFormat, pmtSrc->cbFormat);
    pmtDest->cbFormat = pmtSrc->cbFormat;
  }
  if (pmtDest->pUnk)
    pmtDest->pUnk->_AddRef();
  return S_OK;
}

namespace {

HRESULT MoCreateEntry(AM_MEDIA_TYPE** ppmt, DWORD cbFormat) {
  if (!ppmt)
    return E_POINTER;
  auto* p = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!p)
    return E_OUTOFMEMORY;
  // The caller's pointer is written only on success; on failure the structure is freed here.
  const HRESULT hr = MoInitEntry(p, cbFormat);
  if (Failed(hr)) {
    CoTaskMemFree(p);
    return hr;
  }
  *ppmt = p;
  return S_OK;
}

HRESULT MoDeleteEntry(AM_MEDIA_TYPE* pmt) {
  if (!pmt)
    return E_POINTER;
  // The contents go first, since their pointers are stored in the structure that is freed next.
  MoFreeEntry(pmt);
  CoTaskMemFree(pmt);
  return S_OK;
}

HRESULT MoDuplicateEntry(AM_MEDIA_TYPE** ppmtDest, const AM_MEDIA_TYPE* pmtSrc) {
  if (!ppmtDest || !pmtSrc)
    return E_POINTER;
  auto* p = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!p)
    return E_OUTOFMEMORY;
  // A failed copy leaves no format block and no reference behind, so freeing the structure is
  // enough.
  const HRESULT hr = MoCopyEntry(p, pmtSrc);
  if (Failed(hr)) {
    CoTaskMemFree(p);
    return hr;
  }
  *ppmtDest = p;
  return S_OK;
}

std::vector<CLSID> gPluginClasses;  // registered with COM by the unit
std::mutex gPluginClassesMutex;

void DmoInit() {
  // The addresses are stored as untyped pointers, so whoever looks one up must cast it back to the
  // exact signature.
  win::RegisterModule("msdmo.dll", {{"DMORegister", reinterpret_cast<void*>(&DmoRegisterEntry)},
                                    {"DMOEnum", reinterpret_cast<void*>(&DmoEnumEntry)},
                                    {"DMOUnregister", reinterpret_cast<void*>(&DmoUnregisterEntry)},
                                    {"DMOGetTypes", reinterpret_cast<void*>(&DmoGetTypesEntry)},
                                    {"DMOGetName", reinterpret_cast<void*>(&DmoGetNameEntry)},
                                    {"MoInitMediaType", reinterpret_cast<void*>(&MoInitEntry)},
                                    {"MoFreeMediaType", reinterpret_cast<void*>(&MoFreeEntry)},
                                    {"MoCopyMediaType", reinterpret_cast<void*>(&MoCopyEntry)},
                                    {"MoCreateMediaType", reinterpret_cast<void*>(&MoCreateEntry)},
                                    {"MoDeleteMediaType", reinterpret_cast<void*>(&MoDeleteEntry)},
                                    {"MoDuplicateMediaType", reinterpret_cast<void*>(&MoDuplicateEntry)}});
  SearchPlugins();
}

void DmoFini() {
  std::vector<CLSID> classes;
  {
    std::lock_guard g(gPluginClassesMutex);
    // The swap empties the list under the lock and lets the loop call COM and the registry without
    // holding it.
    classes.swap(gPluginClasses);
  }
  for (const CLSID& c : classes) {
    com::UnregisterClass(c);
    // Only the plugins' own entries are removed; DMOs that callers registered themselves stay
    // listed.
    DmoUnregisterEntry(c, DMOCATEGORY_AUDIO_EFFECT);
  }
  // Comes after the classes are unregistered, whose factories hold pointers to these plugins.
  ForgetPlugins();
  win::UnregisterModule("msdmo.dll");
}

}  // namespace

void RegisterPluginDmos(const std::vector<const Plugin*>& added) {
  static const DMO_PARTIAL_MEDIATYPE types[] = {{MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT},
                                                {MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};
  for (const Plugin* p : added) {
    DmoEntry e;
    e.Name = p->Name;
    e.ClassId = p->ClassId;
    e.Category = DMOCATEGORY_AUDIO_EFFECT;
    e.In.assign(std::begin(types), std::end(types));
    // Each plugin is offered with the same types on both sides, float listed before PCM.
    e.Out = e.In;
    InsertEntry(std::move(e));
    // The factory keeps the raw pointer p. This holds because plugin records are retired and not
    // destroyed when the unit ends.
    com::RegisterClass(p->ClassId, [p](IUnknown* outer, REFIID iid, void** obj) {
      return CreateLadspaObject(p, outer, iid, obj);
    });
    std::lock_guard g(gPluginClassesMutex);
    gPluginClasses.push_back(p->ClassId);
  }
}

// constinit makes the unit's data ready before any dynamic initialisation. DmoInit registers
// classes with COM, hence the reference to ComUnit.
constinit const rtl::Unit DmoUnit{"Dmo", &DmoInit, &DmoFini, {&com::ComUnit}};

}  // namespace dmo
