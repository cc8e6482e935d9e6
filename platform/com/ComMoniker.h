// Monikers of the COM kernel: bind contexts, display-name parsing by
// registered prefix (MkParseDisplayName), item monikers, a process-local
// running object table, and an in-memory property bag.
//
// Ownership: out-interfaces and out-texts (task memory) belong to the caller.
// The running object table keeps a reference on every registered object
// until its registration is revoked. Parsers are kept until unregistered.
// Threads: the table, the parser list and each bag and bind context have a
// lock of their own; parsers are called without it.
#pragma once

#include <functional>

#include "platform/com/ComApi.h"

struct IMoniker;
struct IRunningObjectTable;

struct IErrorLog : IInterface {
  FV_IID("{3127CA40-446E-11CE-8135-00AA004BB851}");
  virtual HRESULT AddError(LPCOLESTR pszPropName, void* pExcepInfo) = 0;
};

struct IBindCtx : IInterface {
  FV_IID("{0000000E-0000-0000-C000-000000000046}");
  virtual HRESULT RegisterObjectBound(IUnknown* punk) = 0;
  virtual HRESULT RevokeObjectBound(IUnknown* punk) = 0;
  virtual HRESULT ReleaseBoundObjects() = 0;
  virtual HRESULT GetRunningObjectTable(IRunningObjectTable** pprot) = 0;
  virtual HRESULT RegisterObjectParam(LPOLESTR pszKey, IUnknown* punk) = 0;
  virtual HRESULT GetObjectParam(LPOLESTR pszKey, IUnknown** ppunk) = 0;
  virtual HRESULT RevokeObjectParam(LPOLESTR pszKey) = 0;
};

struct IMoniker : IInterface {
  FV_IID("{0000000F-0000-0000-C000-000000000046}");
  virtual HRESULT GetClassID(CLSID* pClassID) = 0;
  virtual HRESULT BindToObject(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult, void** ppvResult) = 0;
  virtual HRESULT BindToStorage(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid, void** ppvObj) = 0;
  virtual HRESULT IsEqual(IMoniker* pmkOtherMoniker) = 0;
  virtual HRESULT IsRunning(IBindCtx* pbc, IMoniker* pmkToLeft, IMoniker* pmkNewlyRunning) = 0;
  // The display name in task memory.
  virtual HRESULT GetDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR* ppszDisplayName) = 0;
};

struct IEnumMoniker : IInterface {
  FV_IID("{00000102-0000-0000-C000-000000000046}");
  virtual HRESULT Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMoniker** ppenum) = 0;
};

constexpr DWORD ROTFLAGS_REGISTRATIONKEEPSALIVE = 0x1;

struct IRunningObjectTable : IInterface {
  FV_IID("{00000010-0000-0000-C000-000000000046}");
  // MK_S_MONIKERALREADYREGISTERED when an equal moniker is registered already
  // (the new registration is kept too).
  virtual HRESULT Register(DWORD grfFlags, IUnknown* punkObject, IMoniker* pmkObjectName, DWORD* pdwRegister) = 0;
  virtual HRESULT Revoke(DWORD dwRegister) = 0;
  virtual HRESULT IsRunning(IMoniker* pmkObjectName) = 0;
  virtual HRESULT GetObject(IMoniker* pmkObjectName, IUnknown** ppunkObject) = 0;
  virtual HRESULT EnumRunning(IEnumMoniker** ppenumMoniker) = 0;
};

struct IPropertyBag : IInterface {
  FV_IID("{55272A00-42CB-11CE-8135-00AA004BB851}");
  // E_INVALIDARG for a property the bag does not hold.
  virtual HRESULT Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) = 0;
  virtual HRESULT Write(LPCOLESTR pszPropName, VARIANT* pVar) = 0;
};

inline constexpr GUID CLSID_ItemMoniker = GUID::Literal("{00000304-0000-0000-C000-000000000046}");

HRESULT CreateBindCtx(DWORD reserved, IBindCtx** ppbc);
// Finds the parser registered for the longest prefix of the name (compared
// without regard to ASCII case) and lets it make the moniker. MK_E_SYNTAX
// when none matches or the parser refuses the text; *pchEaten is then 0.
HRESULT MkParseDisplayName(IBindCtx* pbc, LPCOLESTR szUserName, ULONG* pchEaten, IMoniker** ppmk);
// An item moniker: display name delimiter + item.
HRESULT CreateItemMoniker(LPCOLESTR lpszDelim, LPCOLESTR lpszItem, IMoniker** ppmk);
HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** pprot);

namespace com {

// Makes a moniker from a display name that starts with the parser's prefix;
// *eaten is the number of characters it used.
using DisplayNameParser = std::function<HRESULT(IBindCtx* pbc, const std::u16string& name, ULONG* eaten,
                                                IMoniker** moniker)>;
void RegisterDisplayNameParser(const std::u16string& prefix, DisplayNameParser parser);
bool UnregisterDisplayNameParser(const std::u16string& prefix);

// An empty in-memory property bag.
Ref<IPropertyBag> CreatePropertyBag();

}  // namespace com
