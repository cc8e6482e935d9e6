// IMediaSeeking of a source pin in media time (100 ns units) only: the pin
// says its duration and current position and seeks; this answers the rest.
#pragma once

#include <algorithm>
#include <cstdint>

#include "directshow/GZDirectShow.h"

namespace dshow {

// Holds no state and takes no lock: the answers come from constants or from the three pure virtual
// methods, which run on the caller's thread. A pin that shares its position with a streaming
// thread must do its own locking there.
class TMediaTimeSeeking : public IMediaSeeking {
public:
  // The stream's length, the position streaming starts from, and a seek to an
  // absolute time already clamped to 0 .. duration.
  virtual REFERENCE_TIME SeekDuration() = 0;
  virtual REFERENCE_TIME SeekCurrent() = 0;
  // SetPositions passes this result on to its caller unchanged.
  virtual HRESULT SeekTo(REFERENCE_TIME target) = 0;

  HRESULT GetCapabilities(DWORD* p) override {
    if (!p)
      return E_POINTER;
    *p = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
         AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
    return S_OK;
  }
  HRESULT CheckCapabilities(DWORD* p) override {
    if (!p)
      return E_POINTER;
    DWORD mine = 0;
    GetCapabilities(&mine);
    const DWORD asked = *p;
    *p &= mine;
    // By now *p holds just the supported part of the request: S_OK if that is all of it, S_FALSE
    // if some, E_FAIL if none. A request of 0 gives S_OK.
    return *p == asked ? S_OK : (*p ? S_FALSE : E_FAIL);
  }
  HRESULT IsFormatSupported(const GUID* f) override {
    return !f ? E_POINTER : (*f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE);
  }
  HRESULT QueryPreferredFormat(GUID* f) override { return GetTimeFormat(f); }
  HRESULT GetTimeFormat(GUID* f) override {
    if (!f)
      return E_POINTER;
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  HRESULT IsUsingTimeFormat(const GUID* f) override { return IsFormatSupported(f); }
  // S_FALSE is a success code, so the test must be for S_OK itself; a null format also ends as
  // E_INVALIDARG.
  HRESULT SetTimeFormat(const GUID* f) override { return IsFormatSupported(f) == S_OK ? S_OK : E_INVALIDARG; }
  HRESULT GetDuration(LONGLONG* d) override {
    if (!d)
      return E_POINTER;
    *d = SeekDuration();
    return S_OK;
  }
  // The stop position is the stream's end, since SetPositions ignores its stop arguments.
  HRESULT GetStopPosition(LONGLONG* p) override { return GetDuration(p); }
  HRESULT GetCurrentPosition(LONGLONG* p) override {
    if (!p)
      return E_POINTER;
    *p = SeekCurrent();
    return S_OK;
  }
  HRESULT ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG s, const GUID* sf) override {
    if (!t)
      return E_POINTER;
    // A null format stands for media time, so both sides share one unit and the value is copied as
    // it is.
    if ((tf && *tf != TIME_FORMAT_MEDIA_TIME) || (sf && *sf != TIME_FORMAT_MEDIA_TIME))
      return E_INVALIDARG;
    *t = s;
    return S_OK;
  }
  HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG*, DWORD) override {
    // The low two bits select the kind of positioning; the other flags are dropped.
    const DWORD how = dwCurrentFlags & 0x3;
    if (how == AM_SEEKING_NoPositioning)
      return S_OK;
    // Checked after the no-positioning case, where a null pointer is allowed.
    if (!pCurrent)
      return E_POINTER;
    LONGLONG target = *pCurrent;
    // A relative target past the range of times stops at its end.
    if (how == AM_SEEKING_RelativePositioning && __builtin_add_overflow(target, SeekCurrent(), &target))
      target = *pCurrent < 0 ? INT64_MIN : INT64_MAX;
    // With a duration of 100000000 and a current position of 30000000, a relative move of
    // -50000000 gives -20000000, which becomes 0. SeekDuration must not be negative, as std::clamp
    // needs its lower bound at or below the upper.
    return SeekTo(std::clamp<LONGLONG>(target, 0, SeekDuration()));
  }
  // Either pointer may be null when the caller wants only the other value.
  HRESULT GetPositions(LONGLONG* c, LONGLONG* e) override {
    if (c)
      GetCurrentPosition(c);
    if (e)
      GetStopPosition(e);
    return S_OK;
  }
  HRESULT GetAvailable(LONGLONG* a, LONGLONG* b) override {
    if (a)
      *a = 0;
    return b ? GetDuration(b) : S_OK;
  }
  HRESULT SetRate(double r) override { return r == 1.0 ? S_OK : E_INVALIDARG; }
  HRESULT GetRate(double* r) override {
    if (!r)
      return E_POINTER;
    *r = 1.0;
    return S_OK;
  }
  HRESULT GetPreroll(LONGLONG* p) override {
    if (!p)
      return E_POINTER;
    *p = 0;
    return S_OK;
  }
};

}  // namespace dshow
