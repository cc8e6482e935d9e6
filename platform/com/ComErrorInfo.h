// The calling thread's error information: a text a COM object leaves beside
// the HRESULT it returns, for the caller to read on the same thread.
//
// SetErrorInfo replaces the thread's object (nullptr clears it); GetErrorInfo
// hands it to the caller (one reference) and clears it, S_FALSE when there is
// none. Each thread has its own; an object left behind goes with the thread.
#pragma once

#include "platform/com/ComApi.h"

struct IErrorInfo : IInterface {
  FV_IID("{1CF2B120-547D-101B-8E65-08002B2BD119}");
  virtual HRESULT GetGUID(GUID* pGUID) = 0;
  virtual HRESULT GetSource(BSTR* pBstrSource) = 0;
  virtual HRESULT GetDescription(BSTR* pBstrDescription) = 0;
  virtual HRESULT GetHelpFile(BSTR* pBstrHelpFile) = 0;
  virtual HRESULT GetHelpContext(DWORD* pdwHelpContext) = 0;
};

HRESULT SetErrorInfo(DWORD dwReserved, IErrorInfo* perrinfo);
HRESULT GetErrorInfo(DWORD dwReserved, IErrorInfo** pperrinfo);

namespace com {
// Sets the thread's error information to a description (UTF-8) naming its
// source; the interface the error concerns is GUID_NULL.
void SetErrorDescription(const String& Description, const String& Source = String());
}  // namespace com
