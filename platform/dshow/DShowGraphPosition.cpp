// The graph's IMediaPosition, a tear-off over the graph's IMediaSeeking: the
// same positions, rate and capabilities, in seconds (doubles) instead of
// 100 ns units. A seek of a running graph pauses it, seeks and runs on, as
// IMediaSeeking does. IMediaSeeking has no preroll setter, so the preroll
// time is read only (put_PrerollTime: E_NOTIMPL).
#include <cmath>
#include <limits>

#include "platform/com/ComAuto.h"
#include "platform/dshow/DShowInternal.h"

namespace dshow {
namespace {

constexpr double UnitsPerSecond = 10000000.0;

REFTIME Seconds(LONGLONG units) { return static_cast<double>(units) / UnitsPerSecond; }

// Seconds as 100 ns units; false for a time that is not a number or lies
// beyond the range of 64-bit units.
bool Units(REFTIME seconds, LONGLONG& units) {
  const double u = std::round(seconds * UnitsPerSecond);
  if (!std::isfinite(u) || u < -9.2e18 || u > 9.2e18)
    return false;
  units = static_cast<LONGLONG>(u);
  return true;
}

class TGraphPosition final : public TInterfacedObject, public TDispatchWithoutTypeInfo<IMediaPosition> {
public:
  explicit TGraphPosition(IMediaSeeking* graph) : FSeeking(graph) {}

  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {
    if (!obj)
      return E_POINTER;
    if (iid == IMediaPosition::IID) {
      *obj = static_cast<IMediaPosition*>(this);
      AddRefImpl();
      return S_OK;
    }
    return FSeeking->QueryInterface(iid, obj);  // the graph's identity
  }
  std::int32_t _AddRef() noexcept override { return AddRefImpl(); }
  std::int32_t _Release() noexcept override { return ReleaseImpl(); }

  HRESULT get_Duration(REFTIME* plength) override { return Read(plength, &IMediaSeeking::GetDuration); }
  HRESULT put_CurrentPosition(REFTIME llTime) override {
    LONGLONG t = 0;
    if (!Units(llTime, t))
      return E_INVALIDARG;
    return FSeeking->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  }
  HRESULT get_CurrentPosition(REFTIME* pllTime) override {
    return Read(pllTime, &IMediaSeeking::GetCurrentPosition);
  }
  HRESULT get_StopTime(REFTIME* pllTime) override { return Read(pllTime, &IMediaSeeking::GetStopPosition); }
  HRESULT put_StopTime(REFTIME llTime) override {
    LONGLONG t = 0;
    if (!Units(llTime, t))
      return E_INVALIDARG;
    return FSeeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &t, AM_SEEKING_AbsolutePositioning);
  }
  HRESULT get_PrerollTime(REFTIME* pllTime) override { return Read(pllTime, &IMediaSeeking::GetPreroll); }
  HRESULT put_PrerollTime(REFTIME) override { return E_NOTIMPL; }
  HRESULT put_Rate(double dRate) override { return FSeeking->SetRate(dRate); }
  HRESULT get_Rate(double* pdRate) override { return FSeeking->GetRate(pdRate); }
  HRESULT CanSeekForward(LONG* pCanSeekForward) override {
    return Can(pCanSeekForward, AM_SEEKING_CanSeekForwards);
  }
  HRESULT CanSeekBackward(LONG* pCanSeekBackward) override {
    return Can(pCanSeekBackward, AM_SEEKING_CanSeekBackwards);
  }

private:
  HRESULT Read(REFTIME* seconds, HRESULT (IMediaSeeking::*get)(LONGLONG*)) {
    if (!seconds)
      return E_POINTER;
    LONGLONG units = 0;
    const HRESULT hr = (FSeeking.get()->*get)(&units);
    if (Failed(hr))
      return hr;
    *seconds = Seconds(units);
    return hr;
  }
  HRESULT Can(LONG* answer, DWORD capability) {
    if (!answer)
      return E_POINTER;
    *answer = OAFALSE;
    DWORD caps = 0;
    const HRESULT hr = FSeeking->GetCapabilities(&caps);
    if (Failed(hr))
      return hr;
    *answer = (caps & capability) ? OATRUE : OAFALSE;
    return S_OK;
  }

  Ref<IMediaSeeking> FSeeking;
};

}  // namespace

HRESULT CreateGraphPosition(IMediaSeeking* graph, void** obj) { return NewTearOff<TGraphPosition, IMediaPosition>(graph, obj); }

}  // namespace dshow
