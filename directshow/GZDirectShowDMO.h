// The DirectX Media Object vocabulary of the DirectShow unit: the media
// object, in-place, quality and video-output interfaces, the DMO enumerator,
// the parameter interfaces with their records, flags and codes. Part of the
// unit GZDirectShow: include "directshow/GZDirectShow.h", which ends with
// this header. The category and time-format identifiers are in
// GZDirectShowGuids.inc with the unit's other GUIDs.
//
// Media type records handed in and out are the caller's (DMO_MEDIA_TYPE is
// AM_MEDIA_TYPE: free with MoFreeMediaType or QBDSFreeMediaType); text that
// IMediaParamInfo::GetParamText and IEnumDMO::Next hand out is task memory
// the caller frees with CoTaskMemFree.
#pragma once

#include "directshow/GZDirectShow.h"

// ---------------------------------------------------------------- records
using DMO_MEDIA_TYPE = AM_MEDIA_TYPE;

// A major type and subtype a DMO takes or gives, as registered.
struct DMO_PARTIAL_MEDIATYPE {
  GUID type;
  GUID subtype;
};
static_assert(sizeof(DMO_PARTIAL_MEDIATYPE) == 32);

// One output buffer of IMediaObject::ProcessOutput; the buffer is the caller's.
struct DMO_OUTPUT_DATA_BUFFER {
  IMediaBuffer* pBuffer;
  DWORD dwStatus;
  REFERENCE_TIME rtTimestamp;
  REFERENCE_TIME rtTimelength;
};

// ------------------------------------------------------------------ codes
constexpr HRESULT DMO_E_INVALIDSTREAMINDEX = static_cast<HRESULT>(0x80040201u);
constexpr HRESULT DMO_E_INVALIDTYPE = static_cast<HRESULT>(0x80040202u);
constexpr HRESULT DMO_E_TYPE_NOT_SET = static_cast<HRESULT>(0x80040203u);
constexpr HRESULT DMO_E_NOTACCEPTING = static_cast<HRESULT>(0x80040204u);
constexpr HRESULT DMO_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x80040205u);
constexpr HRESULT DMO_E_NO_MORE_ITEMS = static_cast<HRESULT>(0x80040206u);

// ------------------------------------------------------------------ flags
// ProcessInput.
constexpr DWORD DMO_INPUT_DATA_BUFFERF_SYNCPOINT = 0x1;
constexpr DWORD DMO_INPUT_DATA_BUFFERF_TIME = 0x2;
constexpr DWORD DMO_INPUT_DATA_BUFFERF_TIMELENGTH = 0x4;
// DMO_OUTPUT_DATA_BUFFER.dwStatus.
constexpr DWORD DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT = 0x1;
constexpr DWORD DMO_OUTPUT_DATA_BUFFERF_TIME = 0x2;
constexpr DWORD DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH = 0x4;
constexpr DWORD DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE = 0x01000000;
// GetInputStatus.
constexpr DWORD DMO_INPUT_STATUSF_ACCEPT_DATA = 0x1;
// GetInputStreamInfo and GetOutputStreamInfo.
constexpr DWORD DMO_INPUT_STREAMF_WHOLE_SAMPLES = 0x1;
constexpr DWORD DMO_INPUT_STREAMF_SINGLE_SAMPLE_PER_BUFFER = 0x2;
constexpr DWORD DMO_INPUT_STREAMF_FIXED_SAMPLE_SIZE = 0x4;
constexpr DWORD DMO_INPUT_STREAMF_HOLDS_BUFFERS = 0x8;
constexpr DWORD DMO_OUTPUT_STREAMF_WHOLE_SAMPLES = 0x1;
constexpr DWORD DMO_OUTPUT_STREAMF_SINGLE_SAMPLE_PER_BUFFER = 0x2;
constexpr DWORD DMO_OUTPUT_STREAMF_FIXED_SAMPLE_SIZE = 0x4;
constexpr DWORD DMO_OUTPUT_STREAMF_DISCARDABLE = 0x8;
constexpr DWORD DMO_OUTPUT_STREAMF_OPTIONAL = 0x10;
// SetInputType and SetOutputType.
constexpr DWORD DMO_SET_TYPEF_TEST_ONLY = 0x1;
constexpr DWORD DMO_SET_TYPEF_CLEAR = 0x2;
// ProcessOutput.
constexpr DWORD DMO_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER = 0x1;
// IMediaObjectInPlace::Process.
constexpr DWORD DMO_INPLACE_NORMAL = 0x0;
constexpr DWORD DMO_INPLACE_ZERO = 0x1;
// IDMOQualityControl.
constexpr DWORD DMO_QUALITY_STATUS_ENABLED = 0x1;
// IDMOVideoOutputOptimizations.
constexpr DWORD DMO_VOSF_NEEDS_PREVIOUS_SAMPLE = 0x1;
// DMOEnum and DMORegister.
constexpr DWORD DMO_ENUMF_INCLUDE_KEYED = 0x1;
constexpr DWORD DMO_REGISTERF_IS_KEYED = 0x1;

// ------------------------------------------------------ parameter records
using MP_DATA = float;
using MP_CAPS = DWORD;
using MP_TIMEDATA = DWORD;
using MP_FLAGS = DWORD;

enum MP_TYPE : std::int32_t { MPT_INT = 0, MPT_FLOAT = 1, MPT_BOOL = 2, MPT_ENUM = 3, MPT_MAX = 4 };

constexpr MP_DATA MPBOOL_TRUE = 1.0f;
constexpr MP_DATA MPBOOL_FALSE = 0.0f;

// Curve of an envelope segment (one bit each).
enum MP_CURVE_TYPE : std::int32_t {
  MP_CURVE_JUMP = 0x1,
  MP_CURVE_LINEAR = 0x2,
  MP_CURVE_SQUARE = 0x4,
  MP_CURVE_INVSQUARE = 0x8,
  MP_CURVE_SINE = 0x10,
};

// MP_PARAMINFO.mopCaps: the curves a parameter's envelopes may use.
constexpr MP_CAPS MP_CAPS_CURVE_JUMP = MP_CURVE_JUMP;
constexpr MP_CAPS MP_CAPS_CURVE_LINEAR = MP_CURVE_LINEAR;
constexpr MP_CAPS MP_CAPS_CURVE_SQUARE = MP_CURVE_SQUARE;
constexpr MP_CAPS MP_CAPS_CURVE_INVSQUARE = MP_CURVE_INVSQUARE;
constexpr MP_CAPS MP_CAPS_CURVE_SINE = MP_CURVE_SINE;

// MP_ENVELOPE_SEGMENT.flags.
constexpr MP_FLAGS MPF_ENVLP_STANDARD = 0x0;
constexpr MP_FLAGS MPF_ENVLP_BEGIN_CURRENTVAL = 0x1;
constexpr MP_FLAGS MPF_ENVLP_BEGIN_NEUTRALVAL = 0x2;
// Punch-in flags of IMediaParams' envelopes.
constexpr MP_FLAGS MPF_PUNCHIN_REFTIME = 0x0;
constexpr MP_FLAGS MPF_PUNCHIN_NOW = 0x1;
constexpr MP_FLAGS MPF_PUNCHIN_STOPPED = 0x2;

// The parameter index that stands for every parameter.
constexpr DWORD DWORD_ALLPARAMS = 0xFFFFFFFF;

// Description of one parameter (labels are fixed arrays ending in a zero).
struct MP_PARAMINFO {
  MP_TYPE mpType;
  MP_CAPS mopCaps;
  MP_DATA mpdMinValue;
  MP_DATA mpdMaxValue;
  MP_DATA mpdNeutralValue;
  WCHAR szUnitText[32];
  WCHAR szLabel[32];
};
static_assert(sizeof(MP_PARAMINFO) == 148);

// One segment of a parameter's envelope, in the current time format.
struct MP_ENVELOPE_SEGMENT {
  REFERENCE_TIME rtStart;
  REFERENCE_TIME rtEnd;
  MP_DATA valStart;
  MP_DATA valEnd;
  MP_CURVE_TYPE iCurve;
  MP_FLAGS flags;
};
static_assert(sizeof(MP_ENVELOPE_SEGMENT) == 32);

// ------------------------------------------------------------- interfaces
struct IMediaObject : IInterface {
  FV_IID("{D8AD0F58-5494-4102-97C5-EC798E59BCF4}");
  virtual HRESULT GetStreamCount(DWORD* pcInputStreams, DWORD* pcOutputStreams) = 0;
  virtual HRESULT GetInputStreamInfo(DWORD dwInputStreamIndex, DWORD* pdwFlags) = 0;
  virtual HRESULT GetOutputStreamInfo(DWORD dwOutputStreamIndex, DWORD* pdwFlags) = 0;
  // The type at dwTypeIndex, copied into *pmt (the caller frees it); pmt
  // nullptr only asks whether the index exists.
  virtual HRESULT GetInputType(DWORD dwInputStreamIndex, DWORD dwTypeIndex, DMO_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT GetOutputType(DWORD dwOutputStreamIndex, DWORD dwTypeIndex, DMO_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT SetInputType(DWORD dwInputStreamIndex, const DMO_MEDIA_TYPE* pmt, DWORD dwFlags) = 0;
  virtual HRESULT SetOutputType(DWORD dwOutputStreamIndex, const DMO_MEDIA_TYPE* pmt, DWORD dwFlags) = 0;
  virtual HRESULT GetInputCurrentType(DWORD dwInputStreamIndex, DMO_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT GetOutputCurrentType(DWORD dwOutputStreamIndex, DMO_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT GetInputSizeInfo(DWORD dwInputStreamIndex, DWORD* pcbSize, DWORD* pcbMaxLookahead,
                                   DWORD* pcbAlignment) = 0;
  virtual HRESULT GetOutputSizeInfo(DWORD dwOutputStreamIndex, DWORD* pcbSize, DWORD* pcbAlignment) = 0;
  virtual HRESULT GetInputMaxLatency(DWORD dwInputStreamIndex, REFERENCE_TIME* prtMaxLatency) = 0;
  virtual HRESULT SetInputMaxLatency(DWORD dwInputStreamIndex, REFERENCE_TIME rtMaxLatency) = 0;
  virtual HRESULT Flush() = 0;
  virtual HRESULT Discontinuity(DWORD dwInputStreamIndex) = 0;
  virtual HRESULT AllocateStreamingResources() = 0;
  virtual HRESULT FreeStreamingResources() = 0;
  virtual HRESULT GetInputStatus(DWORD dwInputStreamIndex, DWORD* dwFlags) = 0;
  // The DMO may keep a reference on pBuffer until it has used the data.
  virtual HRESULT ProcessInput(DWORD dwInputStreamIndex, IMediaBuffer* pBuffer, DWORD dwFlags,
                               REFERENCE_TIME rtTimestamp, REFERENCE_TIME rtTimelength) = 0;
  virtual HRESULT ProcessOutput(DWORD dwFlags, DWORD cOutputBufferCount, DMO_OUTPUT_DATA_BUFFER* pOutputBuffers,
                                DWORD* pdwStatus) = 0;
  virtual HRESULT Lock(LONG bLock) = 0;
};

// Enumerates registered DMOs: each entry's class and (when Names is given) a
// task-memory name the caller frees.
struct IEnumDMO : IInterface {
  FV_IID("{2C3CD98A-2BFA-4A53-9C27-5249BA64BA0F}");
  virtual HRESULT Next(DWORD cItemsToFetch, CLSID* pCLSID, LPWSTR* Names, DWORD* pcItemsFetched) = 0;
  virtual HRESULT Skip(DWORD cItemsToSkip) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumDMO** ppEnum) = 0;
};

struct IMediaObjectInPlace : IInterface {
  FV_IID("{651B9AD0-0FC7-4AA9-9538-D89931010741}");
  virtual HRESULT Process(ULONG ulSize, BYTE* pData, REFERENCE_TIME refTimeStart, DWORD dwFlags) = 0;
  virtual HRESULT Clone(IMediaObjectInPlace** ppMediaObject) = 0;
  // In 100-nanosecond units.
  virtual HRESULT GetLatency(REFERENCE_TIME* pLatencyTime) = 0;
};

struct IDMOQualityControl : IInterface {
  FV_IID("{65ABEA96-CF36-453F-AF8A-705E98F16260}");
  virtual HRESULT SetNow(REFERENCE_TIME rtNow) = 0;
  virtual HRESULT SetStatus(DWORD dwFlags) = 0;
  virtual HRESULT GetStatus(DWORD* pdwFlags) = 0;
};

struct IDMOVideoOutputOptimizations : IInterface {
  FV_IID("{BE8F4F4E-5B16-4D29-B350-7F6B5D9298AC}");
  virtual HRESULT QueryOperationModePreferences(ULONG ulOutputStreamIndex, DWORD* pdwRequestedCapabilities) = 0;
  virtual HRESULT SetOperationMode(ULONG ulOutputStreamIndex, DWORD dwEnabledFeatures) = 0;
  virtual HRESULT GetCurrentOperationMode(ULONG ulOutputStreamIndex, DWORD* pdwEnabledFeatures) = 0;
  virtual HRESULT GetCurrentSampleRequirements(ULONG ulOutputStreamIndex, DWORD* pdwRequestedFeatures) = 0;
};

// Puts a DMO into a DirectShow filter (the DMO wrapper filter answers it).
struct IDMOWrapperFilter : IInterface {
  FV_IID("{52D6F586-9F0F-4824-8FC8-E32CA04930C2}");
  virtual HRESULT Init(REFCLSID clsidDMO, REFCLSID catDMO) = 0;
};

struct IMediaParamInfo : IInterface {
  FV_IID("{6D6CBB60-A223-44AA-842F-A2F06750BE6D}");
  virtual HRESULT GetParamCount(DWORD* pdwParams) = 0;
  virtual HRESULT GetParamInfo(DWORD dwParamIndex, MP_PARAMINFO* pInfo) = 0;
  // Zero-terminated texts one after the other: label, unit, then one per
  // enumeration value, ending with an empty text; task memory.
  virtual HRESULT GetParamText(DWORD dwParamIndex, WCHAR** ppwchText) = 0;
  virtual HRESULT GetNumTimeFormats(DWORD* pdwNumTimeFormats) = 0;
  virtual HRESULT GetSupportedTimeFormat(DWORD dwFormatIndex, GUID* pguidTimeFormat) = 0;
  virtual HRESULT GetCurrentTimeFormat(GUID* pguidTimeFormat, MP_TIMEDATA* pTimeData) = 0;
};

struct IMediaParams : IInterface {
  FV_IID("{6D6CBB61-A223-44AA-842F-A2F06750BE6D}");
  virtual HRESULT GetParam(DWORD dwParamIndex, MP_DATA* pValue) = 0;
  virtual HRESULT SetParam(DWORD dwParamIndex, MP_DATA value) = 0;
  virtual HRESULT AddEnvelope(DWORD dwParamIndex, DWORD cSegments, MP_ENVELOPE_SEGMENT* pEnvelopeSegments) = 0;
  virtual HRESULT FlushEnvelope(DWORD dwParamIndex, REFERENCE_TIME refTimeStart, REFERENCE_TIME refTimeEnd) = 0;
  virtual HRESULT SetTimeFormat(GUID guidTimeFormat, MP_TIMEDATA mpTimeData) = 0;
};

#define FV_DS_IID(intf) inline constexpr GUID IID_##intf = intf::IID;
#include "directshow/GZDirectShowDMOIids.inc"
#undef FV_DS_IID
