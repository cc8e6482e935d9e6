// Shared by the tests of the DMO host and its editors: a scripted DMO's
// common part. TTestDmoBase answers the streaming calls with E_NOTIMPL (no
// stream goes through a host in these tests), offers the reference time
// format only and takes envelopes silently; a test's DMO supplies its
// parameters (count, info, texts, values). The helpers fill a parameter's
// info and hand out a parameter text the way a DMO does.
#pragma once

#include <cstring>

#include "platform/com/ComApi.h"
#include "platform/dmo/DmoApi.h"

class TTestDmoBase : public TInterfacedObject, public IMediaObject, public IMediaParamInfo, public IMediaParams {
public:
  FV_INTERFACES(IMediaObject, IMediaParamInfo, IMediaParams)
  // IMediaObject: nothing streams through the host.
  HRESULT GetStreamCount(DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetInputStreamInfo(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetOutputStreamInfo(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetInputType(DWORD, DWORD, DMO_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT GetOutputType(DWORD, DWORD, DMO_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT SetInputType(DWORD, const DMO_MEDIA_TYPE*, DWORD) override { return E_NOTIMPL; }
  HRESULT SetOutputType(DWORD, const DMO_MEDIA_TYPE*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetInputCurrentType(DWORD, DMO_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT GetOutputCurrentType(DWORD, DMO_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT GetInputSizeInfo(DWORD, DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetOutputSizeInfo(DWORD, DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetInputMaxLatency(DWORD, REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT SetInputMaxLatency(DWORD, REFERENCE_TIME) override { return E_NOTIMPL; }
  HRESULT Flush() override { return S_OK; }
  HRESULT Discontinuity(DWORD) override { return S_OK; }
  HRESULT AllocateStreamingResources() override { return S_OK; }
  HRESULT FreeStreamingResources() override { return S_OK; }
  HRESULT GetInputStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT ProcessInput(DWORD, IMediaBuffer*, DWORD, REFERENCE_TIME, REFERENCE_TIME) override { return E_NOTIMPL; }
  HRESULT ProcessOutput(DWORD, DWORD, DMO_OUTPUT_DATA_BUFFER*, DWORD*) override { return E_NOTIMPL; }
  HRESULT Lock(LONG) override { return S_OK; }
  // IMediaParamInfo: one time format, the reference time.
  HRESULT GetNumTimeFormats(DWORD* n) override {
    *n = 1;
    return S_OK;
  }
  HRESULT GetSupportedTimeFormat(DWORD, GUID* g) override {
    *g = GUID_TIME_REFERENCE;
    return S_OK;
  }
  HRESULT GetCurrentTimeFormat(GUID* g, MP_TIMEDATA* d) override {
    *g = GUID_TIME_REFERENCE;
    *d = 0;
    return S_OK;
  }
  // IMediaParams: envelopes and time formats are taken and forgotten.
  HRESULT AddEnvelope(DWORD, DWORD, MP_ENVELOPE_SEGMENT*) override { return S_OK; }
  HRESULT FlushEnvelope(DWORD, REFERENCE_TIME, REFERENCE_TIME) override { return S_OK; }
  HRESULT SetTimeFormat(GUID, MP_TIMEDATA) override { return S_OK; }
};

// A parameter's info: type, curve capabilities, range, neutral value, label
// and unit text.
inline void TestDmoSetInfo(MP_PARAMINFO* P, MP_TYPE Type, DWORD Caps, float Min, float Max, float Neutral,
                           const char16_t* Label, const char16_t* Unit) {
  *P = MP_PARAMINFO{};
  P->mpType = Type;
  P->mopCaps = Caps;
  P->mpdMinValue = Min;
  P->mpdMaxValue = Max;
  P->mpdNeutralValue = Neutral;
  std::memcpy(P->szLabel, Label, (com::WideLength(Label) + 1) * 2);
  std::memcpy(P->szUnitText, Unit, (com::WideLength(Unit) + 1) * 2);
}

// A parameter text (label, unit and enumeration names, each ending in a
// zero), copied into task memory the caller frees.
template <std::size_t N>
HRESULT TestDmoCopyText(const char16_t (&Text)[N], WCHAR** Out) {
  *Out = static_cast<WCHAR*>(CoTaskMemAlloc(N * 2));
  std::memcpy(*Out, Text, N * 2);
  return S_OK;
}
