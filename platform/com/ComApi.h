// Our in-process COM kernel: the names the code calls (CoCreateInstance,
// CoTaskMemAlloc, BSTR, VARIANT, GUID texts) over a class registry filled by
// code. Everything is in-process and free-threaded: there are no apartments,
// CoInitialize only counts per thread, and objects are called from any thread.
//
// Ownership rules:
//  - IUnknown is rtl's IInterface: every out-interface carries one reference
//    that the caller releases.
//  - Task memory (CoTaskMemAlloc) and BSTRs are owned by whoever holds the
//    pointer; live blocks are counted so that tests see leaks and double frees.
//  - A registered class factory is kept until it is unregistered or replaced;
//    CoCreateInstance calls it without holding the registry lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/win/WinApi.h"
#include "rtl/System.h"
#include "rtl/UnitInit.h"

using IUnknown = IInterface;
using WCHAR = char16_t;
using OLECHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;
using ULONG = std::uint32_t;
using USHORT = std::uint16_t;
using SIZE_T = std::size_t;
using LCID = std::uint32_t;
using DISPID = std::int32_t;
using CLSID = GUID;
using IID = GUID;
using REFIID = const GUID&;
using REFCLSID = const GUID&;
using VARIANT_BOOL = std::int16_t;
using HGLOBAL = void*;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Class contexts; every context is served in-process here.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | 0x10;

constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
constexpr HRESULT MK_E_SYNTAX = static_cast<HRESULT>(0x800401E4u);
constexpr HRESULT MK_E_UNAVAILABLE = static_cast<HRESULT>(0x800401E3u);
constexpr HRESULT MK_E_NOOBJECT = static_cast<HRESULT>(0x800401E5u);
constexpr HRESULT MK_S_MONIKERALREADYREGISTERED = 0x000401E7;
constexpr HRESULT STG_E_INVALIDNAME = static_cast<HRESULT>(0x800300FCu);
constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005u);
constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009u);
constexpr HRESULT STG_E_FILEALREADYEXISTS = static_cast<HRESULT>(0x80030050u);
constexpr HRESULT STG_E_WRITEFAULT = static_cast<HRESULT>(0x8003001Du);
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
constexpr HRESULT STG_E_REVERTED = static_cast<HRESULT>(0x80030102u);
constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);
constexpr HRESULT STG_E_INVALIDPARAMETER = static_cast<HRESULT>(0x80030057u);
constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002u);
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = static_cast<HRESULT>(0x80029C4Au);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = static_cast<HRESULT>(0x8002802Bu);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);

// The HRESULT of a Win32 error code (facility 7).
constexpr HRESULT HRESULT_FROM_WIN32(DWORD code) {
  return code == 0 ? S_OK : static_cast<HRESULT>((code & 0x0000FFFFu) | 0x80070000u);
}

// --------------------------------------------------------------- task memory
struct IMalloc : IInterface {
  FV_IID("{00000002-0000-0000-C000-000000000046}");
  virtual void* Alloc(SIZE_T cb) = 0;
  virtual void* Realloc(void* pv, SIZE_T cb) = 0;
  virtual void Free(void* pv) = 0;
  // The size of a block of this allocator; (SIZE_T)-1 for nullptr.
  virtual SIZE_T GetSize(void* pv) = 0;
  // 1 when pv came from this allocator, 0 when not, -1 for nullptr.
  virtual int DidAlloc(void* pv) = 0;
  virtual void HeapMinimize() = 0;
};

void* CoTaskMemAlloc(SIZE_T cb);
void* CoTaskMemRealloc(void* pv, SIZE_T cb);
void CoTaskMemFree(void* pv);
// The process allocator (dwMemContext must be 1, MEMCTX_TASK).
HRESULT CoGetMalloc(DWORD dwMemContext, IMalloc** ppMalloc);

// ------------------------------------------------------- start and creation
// Counts per thread: S_OK on the first call of a thread, S_FALSE after.
HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
void CoUninitialize();
void CoFreeUnusedLibraries();
// REGDB_E_CLASSNOTREG for a class nobody registered; CLASS_E_NOAGGREGATION
// when an outer object asks for anything but IUnknown or the class refuses one.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID iid, void** obj);

// ------------------------------------------------------------ GUID texts
// "{XXXXXXXX-XXXX-...}" into buffer of cchMax characters (39 needed);
// returns the characters written with the terminator, 0 when it does not fit.
int StringFromGUID2(const GUID& guid, LPOLESTR buffer, int cchMax);
// CO_E_CLASSSTRING for a text that is not a GUID in braces (E_POINTER for
// null arguments); *clsid is left untouched then.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
// The text in new task memory.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);

// ------------------------------------------------------------------- BSTR
// Length-prefixed UTF-16 texts. SysFreeString(nullptr) does nothing.
BSTR SysAllocString(LPCOLESTR text);
BSTR SysAllocStringLen(LPCOLESTR text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);

// ------------------------------------------------------- a minimal VARIANT
using VARTYPE = std::uint16_t;
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_NULL = 1;
constexpr VARTYPE VT_I2 = 2;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_UNKNOWN = 13;
constexpr VARTYPE VT_UI4 = 19;
constexpr VARTYPE VT_I8 = 20;

struct VARIANT {
  VARTYPE vt = VT_EMPTY;
  std::uint16_t wReserved1 = 0, wReserved2 = 0, wReserved3 = 0;
  union {
    std::int32_t lVal;
    std::uint32_t ulVal;
    std::int16_t iVal;
    std::int64_t llVal;
    VARIANT_BOOL boolVal;
    BSTR bstrVal;
    IUnknown* punkVal;
  };
  VARIANT() : llVal(0) {}
};
void VariantInit(VARIANT* v);
// Frees what the variant owns (BSTR, interface) and empties it.
HRESULT VariantClear(VARIANT* v);
// A deep copy: dest is cleared first.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);

// ------------------------------------------------------ UTF-16 helpers
namespace com {

String FromWide(const char16_t* text);
String FromWide(const char16_t* text, std::size_t length);
std::u16string ToWide(const String& text);
// Length of a terminated UTF-16 text (0 for nullptr).
std::size_t WideLength(const char16_t* text);

// ------------------------------------------------------------ class registry
// A class's creator: makes an object aggregated by outer (nullptr for none)
// and answers iid into *obj (one reference), or returns the failure.
using ClassFactoryFn = std::function<HRESULT(IUnknown* outer, REFIID iid, void** obj)>;
// Registers (or replaces) a class; false when it replaced an earlier one.
bool RegisterClass(const CLSID& clsid, ClassFactoryFn factory);
bool UnregisterClass(const CLSID& clsid);
bool IsClassRegistered(const CLSID& clsid);

// A factory for a class that refuses aggregation: T is made with Make<T>()
// and asked for iid.
template <class T>
ClassFactoryFn SimpleFactory() {
  return [](IUnknown* outer, REFIID iid, void** obj) -> HRESULT {
    if (outer)
      return CLASS_E_NOAGGREGATION;
    T* p = Create<T>();
    p->_AddRef();
    const HRESULT hr = p->QueryInterface(iid, obj);
    p->_Release();
    return hr;
  };
}

// Live blocks of task memory and live BSTRs: tests compare them before and after.
std::int64_t TaskMemLiveBlocks();
std::int64_t BStrLiveCount();
// CoInitialize depth of the calling thread.
int InitializeDepth();

// The unit that registers the module "ole32.dll" with its entry points.
extern const rtl::Unit ComUnit;

}  // namespace com
