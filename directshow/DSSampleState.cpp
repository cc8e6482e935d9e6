/*
 * Keeps a sample's properties in plain fields that the single setters and the SetProperties record
 * both write. FFlags decides whether the stream times count, while media times have a validity
 * flag of their own. The media type is an owned copy, and its presence goes together with
 * AM_SAMPLE_TYPECHANGED. No locking is done here, so callers must not change one sample from two
 * threads at once.
 */
#include "directshow/DSSampleState.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

namespace {

// GetTime's answer when a sample has a start time only.
constexpr HRESULT kDSSampleNoStopTime = 0x00040270;

// The block comes from CoTaskMemAlloc because GetMediaType gives such a copy away, and COM callers
// free it as task memory. Answers null when the block cannot be allocated.
AM_MEDIA_TYPE* DSSampleCopyType(const AM_MEDIA_TYPE& source) {
  auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (mt)
    DSCopyMediaType(*mt, source);
  return mt;
}

}  // namespace

void TDSSampleState::ResetState(BYTE* ABuffer, long ASize) noexcept {
  FBuffer = ABuffer;
  FSize = ASize;
  FActual = ASize;
  FFlags = 0;
  FTypeSpecific = 0;
  FStreamId = AM_STREAM_MEDIA;
  // Frees the type left from the sample's previous use; the exchange clears the field, so no stale
  // pointer stays behind.
  QBDSDeleteMediaType(std::exchange(FType, nullptr));
  FStart = FStop = 0;
  FMediaTimeValid = false;
  FMediaStart = FMediaStop = 0;
}

HRESULT TDSSampleState::GetPointer(BYTE** ppBuffer) {
  if (!ppBuffer)
    return E_POINTER;
  *ppBuffer = FBuffer;
  return S_OK;
}

HRESULT TDSSampleState::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (!pTimeStart || !pTimeEnd)
    return E_POINTER;
  if (!(FFlags & AM_SAMPLE_TIMEVALID))
    return VFW_E_SAMPLE_TIME_NOT_SET;
  *pTimeStart = FStart;
  // A start alone still succeeds, with a one-unit span: a start of 500 answers 500 and 501. The
  // code returned has no error bit, so callers testing for plain S_OK see the difference.
  if (!(FFlags & AM_SAMPLE_STOPVALID)) {
    *pTimeEnd = FStart + 1;
    return kDSSampleNoStopTime;
  }
  *pTimeEnd = FStop;
  return S_OK;
}

HRESULT TDSSampleState::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  // Both flags drop first, so a null start clears the times, and an end given without a start is
  // ignored.
  FFlags &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
  if (pTimeStart) {
    FStart = *pTimeStart;
    FFlags |= AM_SAMPLE_TIMEVALID;
    if (pTimeEnd) {
      FStop = *pTimeEnd;
      FFlags |= AM_SAMPLE_STOPVALID;
    }
  }
  return S_OK;
}

HRESULT TDSSampleState::SetActualDataLength(long length) {
  if (length < 0 || length > FSize)
    return VFW_E_BUFFER_OVERFLOW;
  FActual = length;
  return S_OK;
}

HRESULT TDSSampleState::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
  if (!ppMediaType)
    return E_POINTER;
  *ppMediaType = nullptr;
  if (!FType)
    return S_FALSE;
  *ppMediaType = DSSampleCopyType(*FType);
  return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

HRESULT TDSSampleState::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
  // The old type and its flag go before the copy is made, so running out of memory leaves the
  // sample with no type and the flag clear.
  QBDSDeleteMediaType(std::exchange(FType, nullptr));
  FFlags &= ~AM_SAMPLE_TYPECHANGED;
  if (pMediaType) {
    FType = DSSampleCopyType(*pMediaType);
    if (!FType)
      return E_OUTOFMEMORY;
    FFlags |= AM_SAMPLE_TYPECHANGED;
  }
  return S_OK;
}

HRESULT TDSSampleState::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (!pTimeStart || !pTimeEnd)
    return E_POINTER;
  if (!FMediaTimeValid)
    return VFW_E_MEDIA_TIME_NOT_SET;
  *pTimeStart = FMediaStart;
  *pTimeEnd = FMediaStop;
  return S_OK;
}

HRESULT TDSSampleState::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  // A start without an end is refused and changes nothing.
  if (pTimeStart && !pTimeEnd)
    return E_POINTER;
  FMediaTimeValid = pTimeStart != nullptr;
  if (pTimeStart) {
    FMediaStart = *pTimeStart;
    FMediaStop = *pTimeEnd;
  }
  return S_OK;
}

HRESULT TDSSampleState::GetProperties(DWORD cbProperties, BYTE* pbProperties) {
  if (!pbProperties)
    return E_POINTER;
  AM_SAMPLE2_PROPERTIES p{};
  // A short destination gets the leading part of the record, and cbData tells how many bytes were
  // written.
  p.cbData = std::min<DWORD>(cbProperties, sizeof(p));
  p.dwTypeSpecificFlags = FTypeSpecific;
  p.dwSampleFlags = FFlags;
  p.lActual = FActual;
  p.tStart = FStart;
  p.tStop = FStop;
  p.dwStreamId = FStreamId;
  // The record lends the sample's own type, not a copy: the caller must not free it, and it lasts
  // until the type is replaced or reset.
  p.pMediaType = FType;
  p.pbBuffer = FBuffer;
  p.cbBuffer = FSize;
  std::memcpy(pbProperties, &p, p.cbData);
  return S_OK;
}

HRESULT TDSSampleState::SetProperties(DWORD cbProperties, const BYTE* pbProperties) {
  if (!pbProperties)
    return E_POINTER;
  AM_SAMPLE2_PROPERTIES p{};
  // The size argument decides what is read, not the record's own cbData. A record of 32 bytes ends
  // right after tStop, so the stream id, type and buffer are left alone.
  if (cbProperties < sizeof(p.cbData) || cbProperties > sizeof(p))
    return E_INVALIDARG;
  std::memcpy(&p, pbProperties, cbProperties);
  // A record may stop after any field (a transform sends one through the
  // stop time): only the fields it holds are set.
  const auto holds = [cbProperties](std::size_t offset, std::size_t size) { return cbProperties >= offset + size; };
#define DS_HOLDS(field) holds(offsetof(AM_SAMPLE2_PROPERTIES, field), sizeof(p.field))
  // This check and the buffer check come before the first store, so a record they refuse changes
  // nothing.
  if (DS_HOLDS(lActual) && (p.lActual < 0 || p.lActual > FSize))
    return VFW_E_BUFFER_OVERFLOW;
  // The memory is the sample's: a record naming another buffer is refused.
  if (cbProperties > offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer) && p.pbBuffer && p.pbBuffer != FBuffer)
    return E_INVALIDARG;
  if (cbProperties > offsetof(AM_SAMPLE2_PROPERTIES, pMediaType) && (p.dwSampleFlags & AM_SAMPLE_TYPECHANGED)) {
    const HRESULT hr = SetMediaType(p.pMediaType);
    if (Failed(hr))
      return hr;
  }
  if (DS_HOLDS(dwTypeSpecificFlags))
    FTypeSpecific = p.dwTypeSpecificFlags;
  // The type flag follows FType instead of the record, so a short record that sets the flag
  // without carrying a type cannot claim one.
  if (DS_HOLDS(dwSampleFlags))
    FFlags = (p.dwSampleFlags & ~AM_SAMPLE_TYPECHANGED) | (FType ? AM_SAMPLE_TYPECHANGED : 0);
  if (DS_HOLDS(lActual))
    FActual = p.lActual;
  if (DS_HOLDS(tStart))
    FStart = p.tStart;
  if (DS_HOLDS(tStop))
    FStop = p.tStop;
  if (DS_HOLDS(dwStreamId))
    FStreamId = p.dwStreamId;
#undef DS_HOLDS
  return S_OK;
}
