// Automation vocabulary: IDispatch with its records, the parts of type
// information that callers use, type-library loading (no type libraries exist
// here: loading answers TYPE_E_CANTLOADLIBRARY) and the property frame, which
// goes to a replaceable presenter (none by default: E_NOTIMPL).
//
// Ownership: out-interfaces carry one reference for the caller. The presenter
// is kept until replaced; it is called on the caller's thread.
#pragma once

#include <functional>

#include "platform/com/ComApi.h"

struct DISPPARAMS {
  VARIANT* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  std::uint16_t wCode;
  std::uint16_t wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  void* pfnDeferredFillIn;
  HRESULT scode;
};

constexpr std::uint16_t DISPATCH_METHOD = 0x1;
constexpr std::uint16_t DISPATCH_PROPERTYGET = 0x2;
constexpr std::uint16_t DISPATCH_PROPERTYPUT = 0x4;

// The members of type information that are called through IDispatch.
struct ITypeInfo : IInterface {
  FV_IID("{00020401-0000-0000-C000-000000000046}");
  virtual HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, DISPID* pMemId) = 0;
  virtual HRESULT Invoke(void* pvInstance, DISPID memid, std::uint16_t wFlags, DISPPARAMS* pDispParams,
                         VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
};

struct ITypeLib : IInterface {
  FV_IID("{00020402-0000-0000-C000-000000000046}");
  virtual HRESULT GetTypeInfoOfGuid(const GUID& guid, ITypeInfo** ppTInfo) = 0;
};

struct IDispatch : IInterface {
  FV_IID("{00020400-0000-0000-C000-000000000046}");
  virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) = 0;
  virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, std::uint16_t wFlags, DISPPARAMS* pDispParams,
                         VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
};

// The IDispatch half of an automation interface whose object offers no type
// information: no type info, no names, no late-bound calls. An object with
// several such interfaces derives from this once per interface.
template <class Interface>
struct TDispatchWithoutTypeInfo : Interface {
  HRESULT GetTypeInfoCount(UINT* pctinfo) override {
    if (!pctinfo)
      return E_POINTER;
    *pctinfo = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
    if (ppTInfo)
      *ppTInfo = nullptr;
    return TYPE_E_CANTLOADLIBRARY;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, std::uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
};

// No type library is registered or loadable: TYPE_E_CANTLOADLIBRARY, *pptlib nil.
HRESULT LoadRegTypeLib(const GUID& rguid, std::uint16_t wVerMajor, std::uint16_t wVerMinor, LCID lcid,
                       ITypeLib** pptlib);
HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib);

// Shows the property pages (by class identifier) of the given objects.
HRESULT OleCreatePropertyFrame(HWND hwndOwner, UINT x, UINT y, LPCOLESTR lpszCaption, ULONG cObjects,
                               IUnknown** ppUnk, ULONG cPages, const CLSID* pPageClsID, LCID lcid, DWORD dwReserved,
                               void* pvReserved);

namespace com {
// What the property frame shows: the caption, the objects and the page classes.
using PropertyFramePresenter = std::function<HRESULT(HWND owner, const String& caption, IUnknown** objects,
                                                     ULONG objectCount, const CLSID* pages, ULONG pageCount)>;
// Installs a presenter (an empty function restores the default, E_NOTIMPL);
// returns the previous one.
PropertyFramePresenter SetPropertyFramePresenter(PropertyFramePresenter presenter);
}  // namespace com
