/*
 * Keeps one error object per thread and supplies a ready-made one that carries a description and a
 * source, which SetErrorDescription builds from UTF-8 text and passes to SetErrorInfo.
 */
#include "platform/com/ComErrorInfo.h"

#include <utility>

namespace {

class TComErrorInfo final : public TInterfacedObject, public IErrorInfo {
public:
  FV_INTERFACES(IErrorInfo)
  TComErrorInfo(std::u16string ADescription, std::u16string ASource)
      : FDescription(std::move(ADescription)), FSource(std::move(ASource)) {}
  HRESULT GetGUID(GUID* pGUID) override {
    if (!pGUID)
      return E_POINTER;
    *pGUID = GUID{};
    return S_OK;
  }
  HRESULT GetSource(BSTR* p) override { return Text(FSource, p); }
  HRESULT GetDescription(BSTR* p) override { return Text(FDescription, p); }
  HRESULT GetHelpFile(BSTR* p) override { return Text(std::u16string(), p); }
  HRESULT GetHelpContext(DWORD* p) override {
    if (!p)
      return E_POINTER;
    *p = 0;
    return S_OK;
  }

private:
  // Gives the caller a newly allocated BSTR. The length is passed explicitly, so a null character
  // inside the text does not cut it short.
  static HRESULT Text(const std::u16string& text, BSTR* p) {
    if (!p)
      return E_POINTER;
    *p = SysAllocStringLen(text.c_str(), static_cast<UINT>(text.size()));
    return *p ? S_OK : E_OUTOFMEMORY;
  }
  std::u16string FDescription, FSource;
};

Ref<IErrorInfo>& ThreadErrorInfo() {
  // The Ref owns one reference, so replacing it releases the previous object.
  thread_local Ref<IErrorInfo> info;
  return info;
}

}  // namespace

HRESULT SetErrorInfo(DWORD, IErrorInfo* perrinfo) {
  ThreadErrorInfo() = Ref<IErrorInfo>(perrinfo);
  return S_OK;
}

HRESULT GetErrorInfo(DWORD, IErrorInfo** pperrinfo) {
  if (!pperrinfo)
    return E_POINTER;
  *pperrinfo = ThreadErrorInfo().detach();
  return *pperrinfo ? S_OK : S_FALSE;
}

namespace com {
void SetErrorDescription(const String& Description, const String& Source) {
  try {
    // The temporary Ref lasts until the call returns; by then the thread's slot holds its own
    // reference.
    SetErrorInfo(0, Make<TComErrorInfo, IErrorInfo>(ToWide(Description), ToWide(Source)).get());
  } catch (...) {
    // Without memory for the text the caller still has the HRESULT.
    SetErrorInfo(0, nullptr);
  }
}
}  // namespace com
