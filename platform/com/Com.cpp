/*
 * Implements the in-process COM calls over three pieces of state: counted memory blocks, a locked
 * map from class identifier to factory, and a per-thread initialization depth. Task memory and
 * BSTRs each put a tagged header before the pointer handed out, and their free functions check
 * that tag and lower the live count. CoCreateInstance looks a class up in the map that
 * RegisterClass fills, then runs its factory outside the lock. ComUnit publishes the entry points
 * as the module "ole32.dll" on start and withdraws them at the end.
 */
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <shared_mutex>

#include "platform/com/ComApi.h"
#include "rtl/SysUtils.h"

namespace {

// ------------------------------------------------------------ task memory
// Each block carries a header with its size and a tag that tells our blocks
// from foreign pointers, so that GetSize and DidAlloc can answer and a double
// free is caught instead of corrupting the heap.
constexpr std::uint64_t kLiveTag = 0x434F4D54414C4956ull;  // "COMTALIV"
constexpr std::uint64_t kFreeTag = 0x434F4D5446524545ull;  // "COMTFREE"
// 16 bytes with 16-byte alignment, so the memory after the header keeps the alignment that malloc
// gave the block.
struct alignas(16) BlockHeader {
  std::uint64_t tag;
  std::uint64_t size;
};
// Counters only: no other data is published through them, so relaxed order is enough.
std::atomic<std::int64_t> g_liveBlocks{0};
std::atomic<std::int64_t> g_liveBStrs{0};

BlockHeader* HeaderOf(void* pv) { return static_cast<BlockHeader*>(pv) - 1; }

class TaskMalloc final : public IMalloc {
public:
  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {
    if (!obj)
      return E_POINTER;
    if (iid == IInterface::IID || iid == IMalloc::IID) {
      *obj = static_cast<IMalloc*>(this);
      return S_OK;
    }
    *obj = nullptr;
    return E_NOINTERFACE;
  }
  // The process allocator lives as long as the process.
  std::int32_t _AddRef() noexcept override { return 2; }
  // A constant above zero tells callers that the object is still alive; g_malloc is static and
  // must not be deleted by a release.
  std::int32_t _Release() noexcept override { return 1; }
  void* Alloc(SIZE_T cb) override { return CoTaskMemAlloc(cb); }
  void* Realloc(void* pv, SIZE_T cb) override { return CoTaskMemRealloc(pv, cb); }
  void Free(void* pv) override { CoTaskMemFree(pv); }
  // Answers the size that was asked for: a block from Alloc(0) reports 0, although one byte was
  // reserved.
  SIZE_T GetSize(void* pv) override { return pv ? HeaderOf(pv)->size : static_cast<SIZE_T>(-1); }
  int DidAlloc(void* pv) override {
    if (!pv)
      return -1;
    return HeaderOf(pv)->tag == kLiveTag ? 1 : 0;
  }
  void HeapMinimize() override {}
};
TaskMalloc g_malloc;

// -------------------------------------------------------------- registry
std::shared_mutex g_classesLock;
// Built on the first call, so it exists whenever a class is registered. Callers hold
// g_classesLock, shared to look up and exclusive to change.
std::map<GUID, com::ClassFactoryFn>& Classes() {
  static std::map<GUID, com::ClassFactoryFn> classes;
  return classes;
}

thread_local int t_initDepth = 0;

// ------------------------------------------------------------------ BSTR
// A BSTR points after a 4-byte length (bytes) inside a block that starts
// 8 bytes earlier, so the characters stay 8-byte aligned.
struct alignas(8) BStrHeader {
  std::uint32_t tag;
  std::uint32_t bytes;
};
constexpr std::uint32_t kBStrTag = 0x42535452u;

}  // namespace

void* CoTaskMemAlloc(SIZE_T cb) {
  // The limit also keeps the addition of the header size below from wrapping around.
  if (cb > (SIZE_T(1) << 40))
    return nullptr;
  auto* h = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + (cb ? cb : 1)));
  if (!h)
    return nullptr;
  h->tag = kLiveTag;
  h->size = cb;
  g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
  return h + 1;
}

// Null acts as an allocation, and size 0 frees the block and returns null. When the size is over
// the limit or realloc fails, null is returned but the old block stays live and still belongs to
// the caller. The live count stays as it is on a resize, because one block replaces another.
void* CoTaskMemRealloc(void* pv, SIZE_T cb) {
  if (!pv)
    return CoTaskMemAlloc(cb);
  if (cb == 0) {
    CoTaskMemFree(pv);
    return nullptr;
  }
  BlockHeader* h = HeaderOf(pv);
  if (h->tag != kLiveTag)
    throw EInvalidPointer("CoTaskMemRealloc of a block that is not live task memory");
  if (cb > (SIZE_T(1) << 40))
    return nullptr;
  auto* n = static_cast<BlockHeader*>(std::realloc(h, sizeof(BlockHeader) + cb));
  if (!n)
    return nullptr;
  n->size = cb;
  return n + 1;
}

void CoTaskMemFree(void* pv) {
  if (!pv)
    return;
  BlockHeader* h = HeaderOf(pv);
  if (h->tag != kLiveTag)
    throw EInvalidPointer("CoTaskMemFree of a block that is not live task memory");
  h->tag = kFreeTag;
  g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(h);
}

HRESULT CoGetMalloc(DWORD dwMemContext, IMalloc** ppMalloc) {
  if (!ppMalloc)
    return E_POINTER;
  *ppMalloc = nullptr;
  if (dwMemContext != 1)
    return E_INVALIDARG;
  *ppMalloc = &g_malloc;
  return S_OK;
}

// Both answers are success codes, so a caller that gets S_FALSE still owes one CoUninitialize.
// CoUninitialize stops at zero, so an extra call cannot push the depth negative.
HRESULT CoInitialize(void*) { return ++t_initDepth == 1 ? S_OK : S_FALSE; }
HRESULT CoInitializeEx(void* reserved, DWORD) { return CoInitialize(reserved); }
void CoUninitialize() {
  if (t_initDepth > 0)
    --t_initDepth;
}
void CoFreeUnusedLibraries() {}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID iid, void** obj) {
  if (!obj)
    return E_POINTER;
  *obj = nullptr;
  if (outer && iid != IInterface::IID)
    return CLASS_E_NOAGGREGATION;
  com::ClassFactoryFn factory;
  {
    std::shared_lock lock(g_classesLock);
    auto it = Classes().find(clsid);
    if (it == Classes().end())
      return REGDB_E_CLASSNOTREG;
    // Copied under the lock and called after it is dropped, so a factory may itself register or
    // create classes, and a concurrent UnregisterClass cannot destroy the function while it runs.
    factory = it->second;
  }
  HRESULT hr = E_UNEXPECTED;
  try {
    hr = factory(outer, iid, obj);
  } catch (const std::bad_alloc&) {
    // Only memory exhaustion becomes an HRESULT; other exceptions reach the caller.
    hr = E_OUTOFMEMORY;
  }
  // A failing factory may have left something in *obj; callers see null with each failure code.
  if (Failed(hr))
    *obj = nullptr;
  return hr;
}

int StringFromGUID2(const GUID& guid, LPOLESTR buffer, int cchMax) {
  // 38 characters of braces, digits and dashes plus the terminator make 39, which is also the
  // count returned.
  if (!buffer || cchMax < 39)
    return 0;
  const String s = GUIDToString(guid);
  for (std::size_t i = 0; i < s.size(); ++i)
    buffer[i] = static_cast<char16_t>(s[i]);
  buffer[s.size()] = 0;
  return static_cast<int>(s.size() + 1);
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
  if (!text || !clsid)
    return E_POINTER;
  String s;
  for (const char16_t* p = text; *p; ++p) {
    // Stops a long text early: the 40th character finds 39 already copied and is refused. A text
    // of 39 still goes to TryParse.
    if (*p > 0x7F || s.size() > 38)
      return CO_E_CLASSSTRING;
    s.push_back(static_cast<char>(*p));
  }
  GUID g;
  if (!GUID::TryParse(s, &g))
    return CO_E_CLASSSTRING;
  *clsid = g;
  return S_OK;
}

// The caller frees the text with CoTaskMemFree.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
  if (!text)
    return E_POINTER;
  *text = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
  if (!*text)
    return E_OUTOFMEMORY;
  StringFromGUID2(clsid, *text, 39);
  return S_OK;
}

// The length counts characters and the header stores bytes: "abc" takes 8 + 6 + 2 = 16 bytes,
// stores 6, and SysStringLen gives 3. Embedded zeros are kept. A null text gives a zeroed buffer
// for the caller to fill.
BSTR SysAllocStringLen(LPCOLESTR text, UINT length) {
  // 2^29 characters are 2^30 bytes, which still fits the 32-bit length field.
  if (length > (1u << 29))
    return nullptr;
  const std::size_t bytes = std::size_t(length) * 2;
  auto* h = static_cast<BStrHeader*>(std::malloc(sizeof(BStrHeader) + bytes + 2));
  if (!h)
    return nullptr;
  h->tag = kBStrTag;
  h->bytes = static_cast<std::uint32_t>(bytes);
  auto* chars = reinterpret_cast<OLECHAR*>(h + 1);
  if (text)
    std::memcpy(chars, text, bytes);
  else
    std::memset(chars, 0, bytes);
  chars[length] = 0;
  g_liveBStrs.fetch_add(1, std::memory_order_relaxed);
  return chars;
}

BSTR SysAllocString(LPCOLESTR text) {
  if (!text)
    return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(com::WideLength(text)));
}

void SysFreeString(BSTR text) {
  if (!text)
    return;
  auto* h = reinterpret_cast<BStrHeader*>(text) - 1;
  if (h->tag != kBStrTag)
    throw EInvalidPointer("SysFreeString of a text that is not a live BSTR");
  h->tag = 0;
  g_liveBStrs.fetch_sub(1, std::memory_order_relaxed);
  std::free(h);
}

UINT SysStringLen(BSTR text) { return text ? (reinterpret_cast<BStrHeader*>(text) - 1)->bytes / 2 : 0; }

void VariantInit(VARIANT* v) {
  if (!v)
    return;
  v->vt = VT_EMPTY;
  v->llVal = 0;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v)
    return E_INVALIDARG;
  // Only BSTRs and interfaces are owned; other types are just reset.
  if (v->vt == VT_BSTR)
    SysFreeString(v->bstrVal);
  else if (v->vt == VT_UNKNOWN && v->punkVal)
    v->punkVal->_Release();
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src)
    return E_INVALIDARG;
  // Clearing dest would otherwise free the very value about to be copied.
  if (dest == src)
    return S_OK;
  // Done before the new text is allocated, so on E_OUTOFMEMORY dest is left empty rather than
  // holding its old value.
  VariantClear(dest);
  VARIANT copy = *src;
  if (src->vt == VT_BSTR && src->bstrVal) {
    copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
    if (!copy.bstrVal)
      return E_OUTOFMEMORY;
  } else if (src->vt == VT_UNKNOWN && src->punkVal) {
    src->punkVal->_AddRef();
  }
  *dest = copy;
  return S_OK;
}

namespace com {

std::size_t WideLength(const char16_t* text) {
  std::size_t n = 0;
  if (text)
    while (text[n])
      ++n;
  return n;
}

String FromWide(const char16_t* text, std::size_t length) {
  return text ? UTF16ToUTF8(std::u16string_view(text, length)) : String();
}

String FromWide(const char16_t* text) { return text ? FromWide(text, WideLength(text)) : String(); }

std::u16string ToWide(const String& text) { return UTF8ToUTF16(text); }

bool RegisterClass(const CLSID& clsid, ClassFactoryFn factory) {
  std::unique_lock lock(g_classesLock);
  // Replacing destroys the old function while the exclusive lock is held, so what a factory
  // captures must not call the registry from its destructor.
  auto [it, added] = Classes().insert_or_assign(clsid, std::move(factory));
  return added;
}

bool UnregisterClass(const CLSID& clsid) {
  std::unique_lock lock(g_classesLock);
  return Classes().erase(clsid) > 0;
}

bool IsClassRegistered(const CLSID& clsid) {
  std::shared_lock lock(g_classesLock);
  return Classes().count(clsid) > 0;
}

std::int64_t TaskMemLiveBlocks() { return g_liveBlocks.load(std::memory_order_relaxed); }
std::int64_t BStrLiveCount() { return g_liveBStrs.load(std::memory_order_relaxed); }
int InitializeDepth() { return t_initDepth; }

namespace {

// Erases the signature so that functions of different types fit one table; a caller must cast back
// to the exact type before calling.
template <class F>
void* Entry(F* fn) {
  return reinterpret_cast<void*>(fn);
}

void ComInit() {
  win::RegisterModule("ole32.dll",
                      {{"CoInitialize", Entry(&CoInitialize)},
                       {"CoUninitialize", Entry(&CoUninitialize)},
                       {"CoFreeUnusedLibraries", Entry(&CoFreeUnusedLibraries)},
                       {"CoGetMalloc", Entry(&CoGetMalloc)},
                       {"CoTaskMemAlloc", Entry(&CoTaskMemAlloc)},
                       {"CoTaskMemRealloc", Entry(&CoTaskMemRealloc)},
                       {"CoTaskMemFree", Entry(&CoTaskMemFree)},
                       {"CoCreateInstance", Entry(&CoCreateInstance)},
                       {"CLSIDFromString", Entry(&CLSIDFromString)},
                       {"StringFromGUID2", Entry(&StringFromGUID2)}});
}

void ComFini() { win::UnregisterModule("ole32.dll"); }

}  // namespace

// constinit makes the record ready before any dynamic initialization runs.
constinit const rtl::Unit ComUnit{"Com", &ComInit, &ComFini, {}};

}  // namespace com
