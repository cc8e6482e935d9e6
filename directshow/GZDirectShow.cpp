/*
 * Forwards COM, DirectShow, DMO and kernel streaming calls to five system libraries that are
 * loaded on demand. Each wrapper asks its Library for an entry by position, which binds the whole
 * library at the first call, and then calls it with the caller's arguments. When the library
 * cannot be bound, the wrapper answers with kNoModule, null or 0, or does nothing. The unit's end
 * unloads all five, and a wrapper called after that would load its library again.
 */
#include "directshow/GZDirectShow.h"

#include <array>

#include "directshow/GZBinding.h"


namespace gzds {
namespace {

// One variable per bound entry point, reached only through the wrappers.
template <std::size_t N>
struct Library {
  // The binding keeps the addresses of the elements of ptrs, so ptrs is declared ahead of it and
  // the object must stay where it was built.
  Library(const char* dll, std::array<const char*, N> names) : binding(dll, Slots(names)) {}
  std::vector<gzbind::EntrySlot> Slots(const std::array<const char*, N>& names) {
    std::vector<gzbind::EntrySlot> slots;
    // Name i fills pointer i, and each one is required: a single missing name makes the binding
    // fail, and then all wrappers of that library take their fallback.
    for (std::size_t i = 0; i < N; ++i)
      slots.push_back({names[i], &ptrs[i], true});
    return slots;
  }
  template <class F>
  F* Entry(std::size_t i) {
    // Once the library is loaded, Bind costs one atomic read; after a failure the load is tried
    // again at the next call. F is not checked against the real entry, so the signature a wrapper
    // states must match it exactly, and i must be below N.
    return binding.Bind() ? reinterpret_cast<F*>(ptrs[i]) : nullptr;
  }
  void Unbind() { binding.Unbind(); }
  bool Loaded() const { return binding.Loaded(); }
  std::array<void*, N> ptrs{};
  gzbind::Binding binding;
};

// The position of a name is the index its wrapper passes to Entry: CoCreateInstance is 7, as
// QzCreateFilterObject expects. Inserting or reordering names means renumbering the wrappers.
// These objects are built at run time, so no static constructor elsewhere may call a wrapper
// before them.
Library<10> g_ole32{"ole32.dll",
                    {"CoInitialize", "CoUninitialize", "CoFreeUnusedLibraries", "CoGetMalloc", "CoTaskMemAlloc",
                     "CoTaskMemRealloc", "CoTaskMemFree", "CoCreateInstance", "CLSIDFromString",
                     "StringFromGUID2"}};
Library<2> g_quartz{"quartz.dll", {"AMGetErrorTextA", "AMGetErrorTextW"}};
// The wrappers below stand in a different order from these names: DMOEnum is 1 and DMOUnregister
// is 2.
Library<11> g_msdmo{"msdmo.dll",
                    {"DMORegister", "DMOEnum", "DMOUnregister", "DMOGetTypes", "DMOGetName", "MoInitMediaType",
                     "MoFreeMediaType", "MoCopyMediaType", "MoCreateMediaType", "MoDeleteMediaType",
                     "MoDuplicateMediaType"}};
Library<4> g_ksuser{"Ksuser.dll", {"KsCreateAllocator", "KsCreateClock", "KsCreatePin", "KsCreateTopologyNode"}};
Library<6> g_ksproxy{"Ksproxy.ax",
                     {"KsResolveRequiredAttributes", "KsOpenDefaultDevice", "KsSynchronousDeviceControl",
                      "KsGetMultiplePinFactoryItems", "KsGetMediaTypeCount", "KsGetMediaType"}};

// ERROR_MOD_NOT_FOUND is 126, so this is 0x8007007E. It is also the answer when the library loads
// but lacks one of the listed names.
constexpr HRESULT kNoModule = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);

// Gives up the reference held in a media type that is about to be overwritten. Setting the field
// to null keeps a later release from dropping the same reference twice; a null record is accepted.
void ReleaseUnk(AM_MEDIA_TYPE* pmt) {
  if (pmt && pmt->pUnk) {
    pmt->pUnk->_Release();
    pmt->pUnk = nullptr;
  }
}

}  // namespace

// These queries never load anything: they stay false until some wrapper has bound the library.
bool Ole32Bound() { return g_ole32.Loaded(); }
bool QuartzBound() { return g_quartz.Loaded(); }
bool MsdmoBound() { return g_msdmo.Loaded(); }
bool KsuserBound() { return g_ksuser.Loaded(); }
bool KsproxyBound() { return g_ksproxy.Loaded(); }

// A library that was never loaded passes through Unbind without effect, so no check is needed
// first.
void UnloadAll() {
  g_ole32.Unbind();
  g_quartz.Unbind();
  g_msdmo.Unbind();
  g_ksuser.Unbind();
  g_ksproxy.Unbind();
}

}  // namespace gzds

using gzds::g_ksproxy;
using gzds::g_ksuser;
using gzds::g_msdmo;
using gzds::g_ole32;
using gzds::g_quartz;
using gzds::kNoModule;

HRESULT QzInitialize(void* pvReserved) {
  auto f = g_ole32.Entry<HRESULT(void*)>(0);
  return f ? f(pvReserved) : kNoModule;
}
void QzUninitialize() {
  if (auto f = g_ole32.Entry<void()>(1))
    f();
}
void QzFreeUnusedLibraries() {
  if (auto f = g_ole32.Entry<void()>(2))
    f();
}
HRESULT QzGetMalloc(DWORD dwMemContext, IMalloc** ppMalloc) {
  // Cleared before the lookup, so the caller reads null even when the library is missing.
  if (ppMalloc)
    *ppMalloc = nullptr;
  auto f = g_ole32.Entry<HRESULT(DWORD, IMalloc**)>(3);
  return f ? f(dwMemContext, ppMalloc) : kNoModule;
}
void* QzTaskMemAlloc(SIZE_T cb) {
  auto f = g_ole32.Entry<void*(SIZE_T)>(4);
  return f ? f(cb) : nullptr;
}
void* QzTaskMemRealloc(void* pv, SIZE_T cb) {
  auto f = g_ole32.Entry<void*(void*, SIZE_T)>(5);
  // A null result for a missing library leaves the block at pv untouched and still owned by the
  // caller.
  return f ? f(pv, cb) : nullptr;
}
void QzTaskMemFree(void* pv) {
  if (auto f = g_ole32.Entry<void(void*)>(6))
    f(pv);
}
HRESULT QzCreateFilterObject(REFCLSID clsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv) {
  auto f = g_ole32.Entry<HRESULT(REFCLSID, IUnknown*, DWORD, REFIID, void**)>(7);
  if (!f) {
    // Only this path clears the result, because CoCreateInstance sets it itself when it fails.
    if (ppv)
      *ppv = nullptr;
    return kNoModule;
  }
  return f(clsid, pUnkOuter, dwClsContext, riid, ppv);
}
HRESULT QzCLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid) {
  auto f = g_ole32.Entry<HRESULT(LPCOLESTR, CLSID*)>(8);
  return f ? f(lpsz, pclsid) : kNoModule;
}
// Despite its name, cbMax counts characters, not bytes: a GUID in braces takes 38 plus the
// terminator, so 39. The result 0 means either too small a buffer or no library.
int QzStringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cbMax) {
  auto f = g_ole32.Entry<int(REFGUID, LPOLESTR, int)>(9);
  return f ? f(rguid, lpsz, cbMax) : 0;
}

DWORD AMGetErrorTextA(HRESULT hr, char* pbuffer, DWORD MaxLen) {
  auto f = g_quartz.Entry<DWORD(HRESULT, char*, DWORD)>(0);
  // With 0 returned for a missing library the buffer is not written, so callers must check the
  // length before reading the text.
  return f ? f(hr, pbuffer, MaxLen) : 0;
}
DWORD AMGetErrorTextW(HRESULT hr, WCHAR* pbuffer, DWORD MaxLen) {
  auto f = g_quartz.Entry<DWORD(HRESULT, WCHAR*, DWORD)>(1);
  return f ? f(hr, pbuffer, MaxLen) : 0;
}
// The name without a suffix means the ANSI form here, whereas the DirectDraw variables without one
// hold the W entries.
DWORD AMGetErrorText(HRESULT hr, char* pbuffer, DWORD MaxLen) { return AMGetErrorTextA(hr, pbuffer, MaxLen); }

HRESULT DMORegister(LPCWSTR szName, REFCLSID clsidDMO, REFGUID guidCategory, DWORD dwFlags, DWORD cInTypes,
                    const DMO_PARTIAL_MEDIATYPE* pInTypes, DWORD cOutTypes, const DMO_PARTIAL_MEDIATYPE* pOutTypes) {
  auto f = g_msdmo.Entry<HRESULT(LPCWSTR, REFCLSID, REFGUID, DWORD, DWORD, const DMO_PARTIAL_MEDIATYPE*, DWORD,
                                 const DMO_PARTIAL_MEDIATYPE*)>(0);
  return f ? f(szName, clsidDMO, guidCategory, dwFlags, cInTypes, pInTypes, cOutTypes, pOutTypes) : kNoModule;
}
HRESULT DMOUnregister(REFCLSID clsidDMO, REFGUID guidCategory) {
  auto f = g_msdmo.Entry<HRESULT(REFCLSID, REFGUID)>(2);
  return f ? f(clsidDMO, guidCategory) : kNoModule;
}
HRESULT DMOGetTypes(REFCLSID clsidDMO, ULONG ulInputTypesRequested, ULONG* pulInputTypesSupplied,
                    DMO_PARTIAL_MEDIATYPE* pInputTypes, ULONG ulOutputTypesRequested, ULONG* pulOutputTypesSupplied,
                    DMO_PARTIAL_MEDIATYPE* pOutputTypes) {
  auto f = g_msdmo.Entry<HRESULT(REFCLSID, ULONG, ULONG*, DMO_PARTIAL_MEDIATYPE*, ULONG, ULONG*,
                                 DMO_PARTIAL_MEDIATYPE*)>(3);
  return f ? f(clsidDMO, ulInputTypesRequested, pulInputTypesSupplied, pInputTypes, ulOutputTypesRequested,
               pulOutputTypesSupplied, pOutputTypes)
           : kNoModule;
}
HRESULT DMOEnum(REFGUID guidCategory, DWORD dwFlags, DWORD cInTypes, const DMO_PARTIAL_MEDIATYPE* pInTypes,
                DWORD cOutTypes, const DMO_PARTIAL_MEDIATYPE* pOutTypes, IEnumDMO** ppEnum) {
  // Set to null first, so a caller that ignores the result does not use a stale enumerator.
  if (ppEnum)
    *ppEnum = nullptr;
  auto f = g_msdmo.Entry<HRESULT(REFGUID, DWORD, DWORD, const DMO_PARTIAL_MEDIATYPE*, DWORD,
                                 const DMO_PARTIAL_MEDIATYPE*, IEnumDMO**)>(1);
  return f ? f(guidCategory, dwFlags, cInTypes, pInTypes, cOutTypes, pOutTypes, ppEnum) : kNoModule;
}
// The array bound is not enforced, as the parameter is a plain pointer; the caller must provide
// room for 80 characters.
HRESULT DMOGetName(REFCLSID clsidDMO, WCHAR szName[80]) {
  auto f = g_msdmo.Entry<HRESULT(REFCLSID, WCHAR*)>(4);
  return f ? f(clsidDMO, szName) : kNoModule;
}
HRESULT MoInitMediaType(AM_MEDIA_TYPE* pmt, DWORD cbFormat) {
  auto f = g_msdmo.Entry<HRESULT(AM_MEDIA_TYPE*, DWORD)>(5);
  return f ? f(pmt, cbFormat) : kNoModule;
}
HRESULT MoFreeMediaType(AM_MEDIA_TYPE* pmt) {
  auto f = g_msdmo.Entry<HRESULT(AM_MEDIA_TYPE*)>(6);
  return f ? f(pmt) : kNoModule;
}
HRESULT MoCopyMediaType(AM_MEDIA_TYPE* pmtDest, const AM_MEDIA_TYPE* pmtSrc) {
  auto f = g_msdmo.Entry<HRESULT(AM_MEDIA_TYPE*, const AM_MEDIA_TYPE*)>(7);
  // Checked before the release, so a missing library leaves the destination as it was.
  if (!f)
    return kNoModule;
  // The destination must be initialised: its pUnk has to be null or a reference it owns, since a
  // leftover value would be released as an object.
  gzds::ReleaseUnk(pmtDest);
  return f(pmtDest, pmtSrc);
}
HRESULT MoCreateMediaType(AM_MEDIA_TYPE** ppmt, DWORD cbFormat) {
  auto f = g_msdmo.Entry<HRESULT(AM_MEDIA_TYPE**, DWORD)>(8);
  return f ? f(ppmt, cbFormat) : kNoModule;
}
HRESULT MoDeleteMediaType(AM_MEDIA_TYPE* pmt) {
  auto f = g_msdmo.Entry<HRESULT(AM_MEDIA_TYPE*)>(9);
  return f ? f(pmt) : kNoModule;
}
HRESULT MoDuplicateMediaType(AM_MEDIA_TYPE** ppmtDest, const AM_MEDIA_TYPE* pmtSrc) {
  auto f = g_msdmo.Entry<HRESULT(AM_MEDIA_TYPE**, const AM_MEDIA_TYPE*)>(10);
  return f ? f(ppmtDest, pmtSrc) : kNoModule;
}

HRESULT KsCreateAllocator(HANDLE ConnectionHandle, void* AllocatorFraming, HANDLE* AllocatorHandle) {
  auto f = g_ksuser.Entry<HRESULT(HANDLE, void*, HANDLE*)>(0);
  return f ? f(ConnectionHandle, AllocatorFraming, AllocatorHandle) : kNoModule;
}
HRESULT KsCreateClock(HANDLE ConnectionHandle, void* ClockCreate, HANDLE* ClockHandle) {
  auto f = g_ksuser.Entry<HRESULT(HANDLE, void*, HANDLE*)>(1);
  return f ? f(ConnectionHandle, ClockCreate, ClockHandle) : kNoModule;
}
HRESULT KsCreatePin(HANDLE FilterHandle, void* Connect, DWORD DesiredAccess, HANDLE* ConnectionHandle) {
  auto f = g_ksuser.Entry<HRESULT(HANDLE, void*, DWORD, HANDLE*)>(2);
  return f ? f(FilterHandle, Connect, DesiredAccess, ConnectionHandle) : kNoModule;
}
HRESULT KsCreateTopologyNode(HANDLE ParentHandle, void* NodeCreate, DWORD DesiredAccess, HANDLE* NodeHandle) {
  auto f = g_ksuser.Entry<HRESULT(HANDLE, void*, DWORD, HANDLE*)>(3);
  return f ? f(ParentHandle, NodeCreate, DesiredAccess, NodeHandle) : kNoModule;
}
HRESULT KsResolveRequiredAttributes(void* DataRange, void* Attributes) {
  auto f = g_ksproxy.Entry<HRESULT(void*, void*)>(0);
  return f ? f(DataRange, Attributes) : kNoModule;
}
HRESULT KsSynchronousDeviceControl(HANDLE Handle, ULONG IoControl, void* InBuffer, ULONG InLength, void* OutBuffer,
                                   ULONG OutLength, ULONG* BytesReturned) {
  auto f = g_ksproxy.Entry<HRESULT(HANDLE, ULONG, void*, ULONG, void*, ULONG, ULONG*)>(2);
  return f ? f(Handle, IoControl, InBuffer, InLength, OutBuffer, OutLength, BytesReturned) : kNoModule;
}
HRESULT KsGetMultiplePinFactoryItems(HANDLE FilterHandle, ULONG PinFactoryId, ULONG PropertyId, void** Items) {
  if (Items)
    *Items = nullptr;
  auto f = g_ksproxy.Entry<HRESULT(HANDLE, ULONG, ULONG, void**)>(3);
  return f ? f(FilterHandle, PinFactoryId, PropertyId, Items) : kNoModule;
}
HRESULT KsOpenDefaultDevice(REFGUID Category, DWORD Access, HANDLE* DeviceHandle) {
  auto f = g_ksproxy.Entry<HRESULT(REFGUID, DWORD, HANDLE*)>(1);
  return f ? f(Category, Access, DeviceHandle) : kNoModule;
}
HRESULT KsGetMediaTypeCount(HANDLE FilterHandle, ULONG PinFactoryId, ULONG* MediaTypeCount) {
  auto f = g_ksproxy.Entry<HRESULT(HANDLE, ULONG, ULONG*)>(4);
  return f ? f(FilterHandle, PinFactoryId, MediaTypeCount) : kNoModule;
}
HRESULT KsGetMediaType(int Position, AM_MEDIA_TYPE* AmMediaType, HANDLE FilterHandle, ULONG PinFactoryId) {
  auto f = g_ksproxy.Entry<HRESULT(int, AM_MEDIA_TYPE*, HANDLE, ULONG)>(5);
  if (!f)
    return kNoModule;
  // As in MoCopyMediaType, the record passed in must be initialised, because its old reference is
  // released before the entry fills it.
  gzds::ReleaseUnk(AmMediaType);
  return f(Position, AmMediaType, FilterHandle, PinFactoryId);
}

namespace {
void GZDXTypesInit() {}
// Nothing to load at the start, since each library is bound by its first wrapper call; only the
// end has work to do.
void GZDirectShowInit() {}
void GZDirectShowFini() { gzds::UnloadAll(); }
}  // namespace

// The shared types unit has no source of its own behaviour to undo, hence no end routine; the
// Direct3D and DirectDraw units name it as well.
constinit const rtl::Unit GZDXTypesUnit{"GZDXTypes", &GZDXTypesInit, nullptr, {}};
constinit const rtl::Unit GZDirectShowUnit{"GZDirectShow", &GZDirectShowInit, &GZDirectShowFini,
                                           {&GZDXTypesUnit, &com::ComUnit}};
