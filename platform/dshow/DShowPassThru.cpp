// The seeking pass-through object: an aggregatable ISeekingPassThru whose
// Init makes the position object over a pin. It does not count the pin: the
// pin's filter owns the object, and a reference on the pin would keep that
// filter alive for ever.
#include "directshow/DSBaseClass.h"
#include "platform/dshow/DShowInternal.h"

namespace dshow {
namespace {

class TSeekingPassThru final : public TDSDualUnknown, public ISeekingPassThru {
public:
  explicit TSeekingPassThru(IInterface* outer) : TDSDualUnknown("Seeking pass-through", outer) {}
  ~TSeekingPassThru() override { FInnerUnknown.reset(); }
  DS_DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(const GUID& iid, void** obj) override {
    if (!obj)
      return E_POINTER;
    if (iid == ISeekingPassThru::IID)
      return GetInterface(static_cast<ISeekingPassThru*>(this), obj);
    if (iid == IMediaSeeking::IID || iid == IMediaPosition::IID || iid == IDispatch::IID) {
      Ref<IInterface> inner;
      {
        std::lock_guard lock(FLock);
        inner = FInnerUnknown;
      }
      if (!inner) {
        *obj = nullptr;
        return E_NOINTERFACE;
      }
      return inner->QueryInterface(iid, obj);
    }
    return TDSDualUnknown::NonDelegatingQueryInterface(iid, obj);
  }

  HRESULT Init(BOOL bSupportRendering, IPin* pPin) override {
    if (!pPin)
      return E_POINTER;
    std::lock_guard lock(FLock);
    if (FInnerUnknown)
      return E_FAIL;
    // The position object answers through this object's controlling unknown.
    IInterface* controlling = GetOwner() ? GetOwner() : static_cast<TDSDualUnknown*>(this);
    HRESULT hr = S_OK;
    TDSPosPassThru* inner = nullptr;
    try {
      if (bSupportRendering)
        inner = Create<TDSRendererPosPassThru>("Renderer seeking", controlling, hr, pPin, false);
      else
        inner = Create<TDSPosPassThru>("Seeking", controlling, hr, pPin, false);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    FInnerUnknown = inner->GetNonDelegatingUnknown();
    if (Failed(hr)) {
      FInnerUnknown.reset();
      return hr;
    }
    return S_OK;
  }

private:
  std::mutex FLock;
  Ref<IInterface> FInnerUnknown;  // the position object's own unknown
};

}  // namespace

HRESULT CreateSeekingPassThru(IUnknown* outer, REFIID iid, void** obj) {
  if (!obj)
    return E_POINTER;
  *obj = nullptr;
  if (outer && iid != IID_IUnknown)
    return CLASS_E_NOAGGREGATION;
  try {
    auto* p = Create<TSeekingPassThru>(outer);
    IInterface* unk = p->GetNonDelegatingUnknown();
    unk->_AddRef();
    const HRESULT hr = unk->QueryInterface(iid, obj);
    unk->_Release();
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace dshow
