// The state and the property calls of a media sample over a piece of memory
// it does not own: times, flags, the actual length, a media type and media
// times. Counting, the memory's owner and where the sample goes when its last
// reference is released belong to the derived class.
#pragma once

#include "directshow/DSBaseClass.h"

class TDSSampleState : public IMediaSample2 {
public:
  HRESULT GetPointer(BYTE** ppBuffer) override;
  long GetSize() override { return FSize; }
  HRESULT GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  HRESULT SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  HRESULT IsSyncPoint() override { return HasFlag(AM_SAMPLE_SPLICEPOINT); }
  HRESULT SetSyncPoint(BOOL b) override { return SetFlag(AM_SAMPLE_SPLICEPOINT, b); }
  HRESULT IsPreroll() override { return HasFlag(AM_SAMPLE_PREROLL); }
  HRESULT SetPreroll(BOOL b) override { return SetFlag(AM_SAMPLE_PREROLL, b); }
  HRESULT IsDiscontinuity() override { return HasFlag(AM_SAMPLE_DATADISCONTINUITY); }
  HRESULT SetDiscontinuity(BOOL b) override { return SetFlag(AM_SAMPLE_DATADISCONTINUITY, b); }
  long GetActualDataLength() override { return FActual; }
  HRESULT SetActualDataLength(long length) override;
  HRESULT GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
  HRESULT SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
  HRESULT GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
  HRESULT SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
  // The property record; a record naming another buffer than the sample's,
  // or a length past it, is refused. A record may end after any field (a
  // transform writes one through the stop time): only what it holds is set.
  HRESULT GetProperties(DWORD cbProperties, BYTE* pbProperties) override;
  HRESULT SetProperties(DWORD cbProperties, const BYTE* pbProperties) override;

protected:
  TDSSampleState() = default;
  ~TDSSampleState() { QBDSDeleteMediaType(FType); }
  TDSSampleState(const TDSSampleState&) = delete;
  TDSSampleState& operator=(const TDSSampleState&) = delete;

  // Points the sample at Size bytes at Buffer with every property cleared:
  // the whole piece is the actual data, no times, flags or type.
  void ResetState(BYTE* ABuffer, long ASize) noexcept;

  BYTE* FBuffer = nullptr;
  long FSize = 0;
  long FActual = 0;
  DWORD FFlags = 0;
  DWORD FTypeSpecific = 0;
  DWORD FStreamId = AM_STREAM_MEDIA;
  AM_MEDIA_TYPE* FType = nullptr;  // task memory, owned
  REFERENCE_TIME FStart = 0, FStop = 0;
  bool FMediaTimeValid = false;
  LONGLONG FMediaStart = 0, FMediaStop = 0;

private:
  HRESULT HasFlag(DWORD f) const { return (FFlags & f) ? S_OK : S_FALSE; }
  HRESULT SetFlag(DWORD f, BOOL on) {
    FFlags = on ? (FFlags | f) : (FFlags & ~f);
    return S_OK;
  }
};
