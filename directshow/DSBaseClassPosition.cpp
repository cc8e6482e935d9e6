// Position objects and the seeking pass-through.
#include "directshow/DSBaseClass.h"

// ----------------------------------------------------------- TDSBaseDispatch
HRESULT TDSBaseDispatch::GetTypeInfoCount(UINT* Count) {
  // There is one type info, at index 0, which is the only index GetTypeInfo accepts.
  if (!Count)
    return E_POINTER;
  *Count = 1;
  return S_OK;
}

HRESULT TDSBaseDispatch::GetTypeInfo(const GUID& iid, UINT info, LCID lcid, ITypeInfo** tinfo) {
  if (!tinfo)
    return E_POINTER;
  *tinfo = nullptr;
  if (info != 0)
    return TYPE_E_ELEMENTNOTFOUND;
  std::lock_guard guard(FLock);
  // Loaded on first use and kept, so later calls skip the library. A failed load leaves FTI empty
  // and the next call tries again. The iid is not stored with it, so one object serves one
  // interface; TDSMediaPosition passes IID_IMediaPosition each time.
  if (!FTI) {
    Ref<ITypeLib> lib;
    // The registered library, version 1.0, is tried first. If it cannot be loaded, the file
    // control.tlb is the second source, and its error is the one returned.
    HRESULT hr = LoadRegTypeLib(LIBID_QuartzTypeLib, 1, 0, lcid, reinterpret_cast<ITypeLib**>(lib.out()));
    if (Failed(hr)) {
      hr = LoadTypeLib(u"control.tlb", reinterpret_cast<ITypeLib**>(lib.out()));
      if (Failed(hr))
        return hr;
    }
    hr = lib->GetTypeInfoOfGuid(iid, reinterpret_cast<ITypeInfo**>(FTI.out()));
    if (Failed(hr))
      return hr;
  }
  *tinfo = Ref<ITypeInfo>(FTI).detach();
  return S_OK;
}

HRESULT TDSBaseDispatch::GetIDsOfNames(const GUID& IID, LPOLESTR* Names, UINT NameCount, LCID LocaleID,
                                       DISPID* DispIDs) {
  Ref<ITypeInfo> ti;
  // Index 0 is the one type info there is. The reference it returns is held by ti and released on
  // return.
  const HRESULT hr = GetTypeInfo(IID, 0, LocaleID, reinterpret_cast<ITypeInfo**>(ti.out()));
  if (Failed(hr))
    return hr;
  return ti->GetIDsOfNames(Names, NameCount, DispIDs);
}

// ---------------------------------------------------------- TDSMediaPosition
TDSMediaPosition::TDSMediaPosition(const String& name, IInterface* unk)
    : TDSDualUnknown(name, unk), FBaseDisp(new TDSBaseDispatch) {}

// IMediaPosition is not answered at this level. TDSPosPassThru, which has its operations, adds it.
HRESULT TDSMediaPosition::NonDelegatingQueryInterface(const GUID& iid, void** obj) {
  if (iid == IDispatch::IID)
    return GetInterface(static_cast<IDispatch*>(this), obj);
  return TDSDualUnknown::NonDelegatingQueryInterface(iid, obj);
}

HRESULT TDSMediaPosition::GetTypeInfoCount(UINT* pctinfo) { return FBaseDisp->GetTypeInfoCount(pctinfo); }

HRESULT TDSMediaPosition::GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) {
  return FBaseDisp->GetTypeInfo(IID_IMediaPosition, iTInfo, lcid, ppTInfo);
}

// The caller's interface id is not read. Names are resolved against IMediaPosition, the same type
// info that Invoke uses, so the ids found here fit there.
HRESULT TDSMediaPosition::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) {
  return FBaseDisp->GetIDsOfNames(IID_IMediaPosition, rgszNames, cNames, lcid, rgDispId);
}

HRESULT TDSMediaPosition::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, std::uint16_t wFlags,
                                 DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                 UINT* puArgErr) {
  // IDispatch reserves this parameter, and it has to be GUID_NULL.
  if (riid != GUID_NULL)
    return DISP_E_UNKNOWNINTERFACE;
  Ref<ITypeInfo> ti;
  const HRESULT hr = GetTypeInfo(0, lcid, reinterpret_cast<ITypeInfo**>(ti.out()));
  if (Failed(hr))
    return hr;
  // The instance that implements IMediaPosition is this object.
  return ti->Invoke(static_cast<IMediaPosition*>(this), dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo,
                    puArgErr);
}

// ------------------------------------------------------------ TDSPosPassThru
TDSPosPassThru::TDSPosPassThru(const String& name, IInterface* unk, HRESULT&, IPin* Pin, bool countPin)
    : TDSMediaPosition(name, unk), FPin(Pin) {
  DSAssert(Pin != nullptr, "Pin = nil !");
  // With countPin false no reference is taken here, so the pin has to outlive this object. With
  // true, FPinHold keeps it alive.
  if (countPin)
    FPinHold = Pin;
}

HRESULT TDSPosPassThru::NonDelegatingQueryInterface(const GUID& iid, void** obj) {
  if (iid == IMediaSeeking::IID)
    return GetInterface(static_cast<IMediaSeeking*>(this), obj);
  // Every IMediaPosition operation is here, so the interface is answered.
  if (iid == IMediaPosition::IID)
    return GetInterface(static_cast<IMediaPosition*>(this), obj);
  return TDSMediaPosition::NonDelegatingQueryInterface(iid, obj);
}

// Looks up the peer afresh on each call, so a pin that was reconnected is followed to its new
// peer. An unconnected pin and a peer without the interface both give E_NOTIMPL, with MP left
// empty.
HRESULT TDSPosPassThru::GetPeer(Ref<IMediaPosition>& MP) {
  MP.reset();
  Ref<IPin> peer;
  if (Failed(FPin->ConnectedTo(reinterpret_cast<IPin**>(peer.out()))) || !peer)
    return E_NOTIMPL;
  if (Failed(peer->QueryInterface(IID_IMediaPosition, MP.out())) || !MP)
    return E_NOTIMPL;
  return S_OK;
}

// The same look-up for IMediaSeeking. A peer may offer one of the two interfaces and not the
// other, so seeking can work where position calls give E_NOTIMPL.
HRESULT TDSPosPassThru::GetPeerSeeking(Ref<IMediaSeeking>& MS) {
  MS.reset();
  Ref<IPin> peer;
  if (Failed(FPin->ConnectedTo(reinterpret_cast<IPin**>(peer.out()))) || !peer)
    return E_NOTIMPL;
  if (Failed(peer->QueryInterface(IID_IMediaSeeking, MS.out())) || !MS)
    return E_NOTIMPL;
  return S_OK;
}

// Expands to a local variable and two returns, so it has to be the last thing in a method body and
// can stand there only once. The Ref keeps the peer's interface alive during the call, and the
// peer's result is returned unchanged.
#define DS_FORWARD_SEEKING(call)  \
  Ref<IMediaSeeking> ms;          \
  if (Failed(GetPeerSeeking(ms))) \
    return E_NOTIMPL;             \
  return ms->call;
// The counterpart for the IMediaPosition methods, under the same rules of use.
#define DS_FORWARD_POSITION(call) \
  Ref<IMediaPosition> mp;         \
  if (Failed(GetPeer(mp)))        \
    return E_NOTIMPL;             \
  return mp->call;

HRESULT TDSPosPassThru::GetCapabilities(DWORD* p) { DS_FORWARD_SEEKING(GetCapabilities(p)) }
HRESULT TDSPosPassThru::CheckCapabilities(DWORD* p) { DS_FORWARD_SEEKING(CheckCapabilities(p)) }
HRESULT TDSPosPassThru::IsFormatSupported(const GUID* p) { DS_FORWARD_SEEKING(IsFormatSupported(p)) }
HRESULT TDSPosPassThru::QueryPreferredFormat(GUID* p) { DS_FORWARD_SEEKING(QueryPreferredFormat(p)) }
HRESULT TDSPosPassThru::GetTimeFormat(GUID* p) { DS_FORWARD_SEEKING(GetTimeFormat(p)) }
HRESULT TDSPosPassThru::IsUsingTimeFormat(const GUID* p) { DS_FORWARD_SEEKING(IsUsingTimeFormat(p)) }
HRESULT TDSPosPassThru::SetTimeFormat(const GUID* p) { DS_FORWARD_SEEKING(SetTimeFormat(p)) }
HRESULT TDSPosPassThru::GetDuration(LONGLONG* p) { DS_FORWARD_SEEKING(GetDuration(p)) }
HRESULT TDSPosPassThru::GetStopPosition(LONGLONG* p) { DS_FORWARD_SEEKING(GetStopPosition(p)) }
HRESULT TDSPosPassThru::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                          const GUID* pSourceFormat) {
  DS_FORWARD_SEEKING(ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat))
}
HRESULT TDSPosPassThru::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
  DS_FORWARD_SEEKING(SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags))
}
HRESULT TDSPosPassThru::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  DS_FORWARD_SEEKING(GetPositions(pCurrent, pStop))
}
HRESULT TDSPosPassThru::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  DS_FORWARD_SEEKING(GetAvailable(pEarliest, pLatest))
}
HRESULT TDSPosPassThru::SetRate(double dRate) {
  // A rate of 0 is refused here, before the peer is looked up, so it gives E_INVALIDARG even on an
  // unconnected pin. Negative rates are passed on for the peer to judge. put_Rate does the same.
  if (dRate == 0.0)
    return E_INVALIDARG;
  DS_FORWARD_SEEKING(SetRate(dRate))
}
HRESULT TDSPosPassThru::GetRate(double* p) { DS_FORWARD_SEEKING(GetRate(p)) }
HRESULT TDSPosPassThru::GetPreroll(LONGLONG* p) { DS_FORWARD_SEEKING(GetPreroll(p)) }

HRESULT TDSPosPassThru::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent)
    return E_POINTER;
  // GetMediaTime comes first, so a renderer reports the sample it registered last and not the
  // position of the peer. Its start time is the answer, and stop only fills the second parameter.
  // If it fails, as after ResetMediaTime, the peer is asked.
  LONGLONG stop = 0;
  if (Succeeded(GetMediaTime(pCurrent, &stop)))
    return S_OK;
  DS_FORWARD_SEEKING(GetCurrentPosition(pCurrent))
}

HRESULT TDSPosPassThru::get_Duration(REFTIME* p) { DS_FORWARD_POSITION(get_Duration(p)) }
HRESULT TDSPosPassThru::put_CurrentPosition(REFTIME t) { DS_FORWARD_POSITION(put_CurrentPosition(t)) }
HRESULT TDSPosPassThru::get_CurrentPosition(REFTIME* p) { DS_FORWARD_POSITION(get_CurrentPosition(p)) }
HRESULT TDSPosPassThru::get_StopTime(REFTIME* p) { DS_FORWARD_POSITION(get_StopTime(p)) }
HRESULT TDSPosPassThru::put_StopTime(REFTIME t) { DS_FORWARD_POSITION(put_StopTime(t)) }
HRESULT TDSPosPassThru::get_PrerollTime(REFTIME* p) { DS_FORWARD_POSITION(get_PrerollTime(p)) }
HRESULT TDSPosPassThru::put_PrerollTime(REFTIME t) { DS_FORWARD_POSITION(put_PrerollTime(t)) }
HRESULT TDSPosPassThru::put_Rate(double dRate) {
  if (dRate == 0.0)
    return E_INVALIDARG;
  DS_FORWARD_POSITION(put_Rate(dRate))
}
HRESULT TDSPosPassThru::get_Rate(double* p) { DS_FORWARD_POSITION(get_Rate(p)) }
HRESULT TDSPosPassThru::CanSeekForward(LONG* p) { DS_FORWARD_POSITION(CanSeekForward(p)) }
HRESULT TDSPosPassThru::CanSeekBackward(LONG* p) { DS_FORWARD_POSITION(CanSeekBackward(p)) }

#undef DS_FORWARD_SEEKING
#undef DS_FORWARD_POSITION

// ---------------------------------------------------- TDSRendererPosPassThru
TDSRendererPosPassThru::TDSRendererPosPassThru(const String& name, IInterface* unk, HRESULT& hr, IPin* Pin,
                                               bool countPin)
    : TDSPosPassThru(name, unk, hr, Pin, countPin), FPositionLock(new TGZSafeSection) {}

HRESULT TDSRendererPosPassThru::RegisterMediaTime(IMediaSample* MediaSample) {
  REFERENCE_TIME start = 0, stop = 0;
  // Any failure of the sample (not only a missing time) keeps the last times.
  const HRESULT hr = MediaSample->GetTime(&start, &stop);
  if (Failed(hr))
    return hr;
  TDSLock guard(*FPositionLock);
  // Both times and the flag change under one lock, so GetMediaTime cannot read the start of one
  // sample with the end of another.
  FStartMedia = start;
  FEndMedia = stop;
  FReset = false;
  return S_OK;
}

HRESULT TDSRendererPosPassThru::RegisterMediaTime(LONGLONG StartTime, LONGLONG EndTime) {
  TDSLock guard(*FPositionLock);
  FStartMedia = StartTime;
  FEndMedia = EndTime;
  FReset = false;
  return S_OK;
}

// FReset, not the zeros, marks the times as missing, because 0 is a valid start time. Until the
// next RegisterMediaTime, GetMediaTime and EOS give E_FAIL.
HRESULT TDSRendererPosPassThru::ResetMediaTime() {
  TDSLock guard(*FPositionLock);
  FStartMedia = 0;
  FEndMedia = 0;
  FReset = true;
  return S_OK;
}

HRESULT TDSRendererPosPassThru::GetMediaTime(LONGLONG* StartTime, LONGLONG* EndTime) {
  LONGLONG start, end;
  {
    // The times are copied out so that the lock can be released before the conversion.
    TDSLock guard(*FPositionLock);
    if (FReset)
      return E_FAIL;
    start = FStartMedia;
    end = FEndMedia;
  }
  // The peer is asked without the lock held.
  HRESULT hr = ConvertTimeFormat(StartTime, nullptr, start, &TIME_FORMAT_MEDIA_TIME);
  if (Succeeded(hr))
    hr = ConvertTimeFormat(EndTime, nullptr, end, &TIME_FORMAT_MEDIA_TIME);
  return hr;
}

// Moves the position to the stop position once the stream has ended, which the last sample need
// not reach exactly. With no time registered there is nothing to move, and the result is E_FAIL.
HRESULT TDSRendererPosPassThru::EOS() {
  {
    TDSLock guard(*FPositionLock);
    if (FReset)
      return E_FAIL;
  }
  LONGLONG stop = 0;
  // The peer is asked between the two locked blocks, not inside one.
  const HRESULT hr = GetStopPosition(&stop);
  if (Succeeded(hr)) {
    TDSLock guard(*FPositionLock);
    // Start and end become equal: a stop position of 500 gives 500 for both. FReset is not
    // touched, so if ResetMediaTime came in while the peer was asked, the times stay hidden.
    FStartMedia = stop;
    FEndMedia = stop;
  }
  return hr;
}
