// The Windows Media Format vocabulary: the reader, writer, sink, profile,
// header and callback interfaces with their published identifiers, the status
// and attribute codes, and the six factories bound by name from
// "wmvcore.dll" on first use (WMCreateProfileManager, the seventh, is in
// PXASFProfile.h with a binding of its own).
//
// The components never link against a Windows Media run time: a process in
// which no module "wmvcore.dll" is present still creates every component, and
// only the factories fail (E_FAIL), trying the library again on the next call.
//
// Ownership: out-interfaces carry one reference for the caller; buffers
// (INSSBuffer) count their references like every interface; media type
// records handed out by GetMediaType are written into the caller's block.
#pragma once

#include <cstdint>

#include "directshow/GZDXTypes.h"
#include "directshow/GZDirectShow.h"
#include "rtl/UnitInit.h"

using QWORD = std::uint64_t;

// --------------------------------------------------------------- codes
constexpr HRESULT NS_E_INVALID_DATA = static_cast<HRESULT>(0xC00D002Fu);
constexpr HRESULT NS_E_INVALID_REQUEST = static_cast<HRESULT>(0xC00D002Bu);
constexpr HRESULT NS_E_FILE_OPEN_FAILED = static_cast<HRESULT>(0xC00D001Du);
constexpr HRESULT NS_E_FILE_WRITE = static_cast<HRESULT>(0xC00D0018u);
constexpr HRESULT NS_E_INVALID_INPUT_FORMAT = static_cast<HRESULT>(0xC00D0BB8u);
constexpr HRESULT NS_E_INVALID_OUTPUT_FORMAT = static_cast<HRESULT>(0xC00D0B69u);
constexpr HRESULT NS_E_NO_STREAM = static_cast<HRESULT>(0xC00D001Eu);
constexpr HRESULT NS_E_INVALID_STREAM = static_cast<HRESULT>(0xC00D0BBFu);
constexpr HRESULT NS_E_INVALID_PROFILE = static_cast<HRESULT>(0xC00D0BC6u);
constexpr HRESULT NS_E_NOT_CONFIGURED = static_cast<HRESULT>(0xC00D0BB5u);
constexpr HRESULT NS_E_WRONG_STATE = static_cast<HRESULT>(0xC00D0BC3u);  // our name for an out-of-order call
constexpr HRESULT NS_E_CODEC_UNAVAILABLE = static_cast<HRESULT>(0xC00D0BC4u);
constexpr HRESULT NS_E_SDK_BUFFERTOOSMALL = static_cast<HRESULT>(0xC00D0BD4u);
constexpr HRESULT NS_E_PROPERTY_NOT_FOUND = static_cast<HRESULT>(0xC00D07F0u);
constexpr HRESULT NS_E_NETWORK_BUSY = static_cast<HRESULT>(0xC00D0037u);
constexpr HRESULT NS_E_CONNECTION_FAILURE = static_cast<HRESULT>(0xC00D002Au);
constexpr HRESULT NS_E_PROXY_ACCESSDENIED = static_cast<HRESULT>(0xC00D0011u);
constexpr HRESULT NS_E_SERVER_ACCESSDENIED = static_cast<HRESULT>(0xC00D0013u);
constexpr HRESULT NS_E_TIMEOUT = static_cast<HRESULT>(0xC00D000Au);

// ------------------------------------------------------------- enums
// Run-time status numbers (IWMStatusCallback::OnStatus).
using WMT_STATUS = std::int32_t;
constexpr WMT_STATUS WMT_ERROR = 0;
constexpr WMT_STATUS WMT_OPENED = 1;
constexpr WMT_STATUS WMT_BUFFERING_START = 2;
constexpr WMT_STATUS WMT_BUFFERING_STOP = 3;
constexpr WMT_STATUS WMT_EOF = 4;
constexpr WMT_STATUS WMT_END_OF_SEGMENT = 5;
constexpr WMT_STATUS WMT_END_OF_STREAMING = 6;
constexpr WMT_STATUS WMT_LOCATING = 7;
constexpr WMT_STATUS WMT_CONNECTING = 8;
constexpr WMT_STATUS WMT_STARTED = 11;
constexpr WMT_STATUS WMT_STOPPED = 12;
constexpr WMT_STATUS WMT_CLOSED = 13;
constexpr WMT_STATUS WMT_CLIENT_CONNECT = 32;
constexpr WMT_STATUS WMT_CLIENT_DISCONNECT = 33;

// Attribute data types, as the header interfaces hand them out.
using WMT_ATTR_DATATYPE = std::int32_t;
constexpr WMT_ATTR_DATATYPE WMT_TYPE_DWORD = 0;
constexpr WMT_ATTR_DATATYPE WMT_TYPE_STRING = 1;
constexpr WMT_ATTR_DATATYPE WMT_TYPE_BINARY = 2;
constexpr WMT_ATTR_DATATYPE WMT_TYPE_BOOL = 3;
constexpr WMT_ATTR_DATATYPE WMT_TYPE_QWORD = 4;
constexpr WMT_ATTR_DATATYPE WMT_TYPE_WORD = 5;
constexpr WMT_ATTR_DATATYPE WMT_TYPE_GUID = 6;

using WMT_VERSION = std::int32_t;
constexpr WMT_VERSION WMT_VER_4_0 = 0x00040000;
constexpr WMT_VERSION WMT_VER_7_0 = 0x00070000;
constexpr WMT_VERSION WMT_VER_8_0 = 0x00080000;
constexpr WMT_VERSION WMT_VER_9_0 = 0x00090000;

using WMT_RIGHTS = DWORD;
constexpr WMT_RIGHTS WMT_RIGHT_PLAYBACK = 0x1;

// Flags of WriteSample and OnSample.
constexpr DWORD WM_SF_CLEANPOINT = 0x1;
constexpr DWORD WM_SF_DISCONTINUITY = 0x2;

// Flags AcquireCredentials gives back.
constexpr DWORD WMT_CREDENTIAL_SAVE = 0x1;
constexpr DWORD WMT_CREDENTIAL_DONT_CACHE = 0x2;
constexpr DWORD WMT_CREDENTIAL_CLEAR_TEXT = 0x4;
constexpr DWORD WMT_CREDENTIAL_PROXY = 0x8;
constexpr DWORD WMT_CREDENTIAL_ENCRYPT = 0x10;

// The stream number that stands for the file as a whole in the header calls.
constexpr WORD WM_FILE_STREAM = 0;

// Attribute names the reader answers by name.
inline constexpr const WCHAR* g_wszWMDuration = u"Duration";
inline constexpr const WCHAR* g_wszWMBitrate = u"Bitrate";
inline constexpr const WCHAR* g_wszWMSeekable = u"Seekable";
inline constexpr const WCHAR* g_wszWMBroadcast = u"Broadcast";
inline constexpr const WCHAR* g_wszWMFileSize = u"FileSize";
inline constexpr const WCHAR* g_wszWMTitle = u"Title";
inline constexpr const WCHAR* g_wszWMAuthor = u"Author";

// ------------------------------------------------------------ records
// A media type as the Windows Media interfaces hand it out: the record and,
// in the same block right after it, the format block pbFormat points into.
struct WM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;
};

struct WM_CLIENT_PROPERTIES {
  DWORD dwIPAddress;
  DWORD dwPort;
};

// Media types and formats.
constexpr GUID WMMEDIATYPE_Audio = GUID::Literal("{73647561-0000-0010-8000-00AA00389B71}");
constexpr GUID WMMEDIATYPE_Video = GUID::Literal("{73646976-0000-0010-8000-00AA00389B71}");
// WMMEDIASUBTYPE_PCM and WMMEDIASUBTYPE_WMAudioV2 come with the DirectShow
// identifiers (directshow/GZDirectShow.h).
constexpr GUID WMMEDIASUBTYPE_WMAudioV1 = GUID::Literal("{00000160-0000-0010-8000-00AA00389B71}");
constexpr GUID WMFORMAT_WaveFormatEx = GUID::Literal("{05589F81-C356-11CE-BF01-00AA0055595A}");
constexpr GUID WMFORMAT_VideoInfo = GUID::Literal("{05589F80-C356-11CE-BF01-00AA0055595A}");

// ------------------------------------------------------------ interfaces
// A counted byte buffer (writer samples, reader samples, header and data units).
struct INSSBuffer : IInterface {
  FV_IID("{E1CD3524-03D7-11D2-9EED-006097D2D7CF}");
  virtual HRESULT GetLength(DWORD* pdwLength) = 0;
  virtual HRESULT SetLength(DWORD dwLength) = 0;
  virtual HRESULT GetMaxLength(DWORD* pdwLength) = 0;
  virtual HRESULT GetBuffer(BYTE** ppdwBuffer) = 0;
  virtual HRESULT GetBufferAndLength(BYTE** ppdwBuffer, DWORD* pdwLength) = 0;
};

struct IWMMediaProps : IInterface {
  FV_IID("{96406BCE-2B2B-11D3-B36B-00C04F6108FF}");
  virtual HRESULT GetType(GUID* pguidType) = 0;
  // pType nullptr: *pcbType receives the size the whole record needs.
  virtual HRESULT GetMediaType(WM_MEDIA_TYPE* pType, DWORD* pcbType) = 0;
  virtual HRESULT SetMediaType(WM_MEDIA_TYPE* pType) = 0;
};

struct IWMInputMediaProps : IWMMediaProps {
  FV_IID("{96406BD5-2B2B-11D3-B36B-00C04F6108FF}");
  virtual HRESULT GetConnectionName(WCHAR* pwszName, WORD* pcchName) = 0;
  virtual HRESULT GetGroupName(WCHAR* pwszName, WORD* pcchName) = 0;
};

struct IWMOutputMediaProps : IWMMediaProps {
  FV_IID("{96406BD7-2B2B-11D3-B36B-00C04F6108FF}");
  virtual HRESULT GetStreamGroupName(WCHAR* pwszName, WORD* pcchName) = 0;
  virtual HRESULT GetConnectionName(WCHAR* pwszName, WORD* pcchName) = 0;
};

struct IWMStreamConfig : IInterface {
  FV_IID("{96406BDC-2B2B-11D3-B36B-00C04F6108FF}");
  virtual HRESULT GetStreamType(GUID* pguidStreamType) = 0;
  virtual HRESULT GetStreamNumber(WORD* pwStreamNum) = 0;
  virtual HRESULT SetStreamNumber(WORD wStreamNum) = 0;
  virtual HRESULT GetStreamName(WCHAR* pwszStreamName, WORD* pcchStreamName) = 0;
  virtual HRESULT SetStreamName(LPCWSTR pwszStreamName) = 0;
  virtual HRESULT GetConnectionName(WCHAR* pwszInputName, WORD* pcchInputName) = 0;
  virtual HRESULT SetConnectionName(LPCWSTR pwszInputName) = 0;
  virtual HRESULT GetBitrate(DWORD* pdwBitrate) = 0;
  virtual HRESULT SetBitrate(DWORD pdwBitrate) = 0;
  virtual HRESULT GetBufferWindow(DWORD* pmsBufferWindow) = 0;
  virtual HRESULT SetBufferWindow(DWORD msBufferWindow) = 0;
};

struct IWMProfile : IInterface {
  FV_IID("{96406BDB-2B2B-11D3-B36B-00C04F6108FF}");
  virtual HRESULT GetVersion(WMT_VERSION* pdwVersion) = 0;
  virtual HRESULT GetName(WCHAR* pwszName, DWORD* pcchName) = 0;
  virtual HRESULT SetName(LPCWSTR pwszName) = 0;
  virtual HRESULT GetDescription(WCHAR* pwszDescription, DWORD* pcchDescription) = 0;
  virtual HRESULT SetDescription(LPCWSTR pwszDescription) = 0;
  virtual HRESULT GetStreamCount(DWORD* pcStreams) = 0;
  virtual HRESULT GetStream(DWORD dwStreamIndex, IWMStreamConfig** ppConfig) = 0;
  virtual HRESULT GetStreamByNumber(WORD wStreamNum, IWMStreamConfig** ppConfig) = 0;
  virtual HRESULT RemoveStream(IWMStreamConfig* pConfig) = 0;
  virtual HRESULT RemoveStreamByNumber(WORD wStreamNum) = 0;
  virtual HRESULT AddStream(IWMStreamConfig* pConfig) = 0;
  virtual HRESULT ReconfigStream(IWMStreamConfig* pConfig) = 0;
  virtual HRESULT CreateNewStream(REFGUID guidStreamType, IWMStreamConfig** ppConfig) = 0;
};

struct IWMProfileManager : IInterface {
  FV_IID("{D16679F2-6CA0-472D-8D31-2F5D55AEE155}");
  virtual HRESULT CreateEmptyProfile(WMT_VERSION dwVersion, IWMProfile** ppProfile) = 0;
  virtual HRESULT LoadProfileByID(REFGUID guidProfile, IWMProfile** ppProfile) = 0;
  // pwszProfile: the profile's XML text (a leading byte-order mark is allowed).
  virtual HRESULT LoadProfileByData(LPCWSTR pwszProfile, IWMProfile** ppProfile) = 0;
  // pwszProfile nullptr: *pdwLength receives the characters needed, the zero included.
  virtual HRESULT SaveProfile(IWMProfile* pIWMProfile, WCHAR* pwszProfile, DWORD* pdwLength) = 0;
  virtual HRESULT GetSystemProfileCount(DWORD* pcProfiles) = 0;
  virtual HRESULT LoadSystemProfile(DWORD dwProfileIndex, IWMProfile** ppProfile) = 0;
};

struct IWMStatusCallback : IInterface {
  FV_IID("{6D7CDC70-9888-11D3-8EDC-00C04F6109CF}");
  virtual HRESULT OnStatus(WMT_STATUS Status, HRESULT hr, WMT_ATTR_DATATYPE dwType, BYTE* pValue,
                           void* pvContext) = 0;
};

struct IWMReaderCallback : IWMStatusCallback {
  FV_IID("{96406BD8-2B2B-11D3-B36B-00C04F6108FF}");
  virtual HRESULT OnSample(DWORD dwOutputNum, QWORD cnsSampleTime, QWORD cnsSampleDuration, DWORD dwFlags,
                           INSSBuffer* pSample, void* pvContext) = 0;
};

struct IWMCredentialCallback : IInterface {
  FV_IID("{342E0EB7-E651-450C-975B-2ACE2C90C48E}");
  // cchUser and cchPassword: the buffers' lengths in characters, the zero included.
  virtual HRESULT AcquireCredentials(WCHAR* pwszRealm, WCHAR* pwszSite, WCHAR* pwszUser, DWORD cchUser,
                                     WCHAR* pwszPassword, DWORD cchPassword, HRESULT hrStatus,
                                     DWORD* pdwFlags) = 0;
};

struct IWMRegisterCallback : IInterface {
  FV_IID("{CF4B1F99-4DE2-4E49-A363-252740D99BC1}");
  virtual HRESULT Advise(IWMStatusCallback* pCallback, void* pvContext) = 0;
  virtual HRESULT Unadvise(IWMStatusCallback* pCallback, void* pvContext) = 0;
};

// Where a writer's output goes: the header first (and again, complete, at
// the end of writing), then whole data units (packets), then the end.
struct IWMWriterSink : IInterface {
  FV_IID("{96406BE4-2B2B-11D3-B36B-00C04F6108FF}");
  virtual HRESULT OnHeader(INSSBuffer* pHeader) = 0;
  virtual HRESULT IsRealTime(BOOL* pfRealTime) = 0;
  virtual HRESULT AllocateDataUnit(DWORD cbDataUnit, INSSBuffer** ppDataUnit) = 0;
  virtual HRESULT OnDataUnit(INSSBuffer* pDataUnit) = 0;
  virtual HRESULT OnEndWriting() = 0;
};

struct IWMWriterFileSink : IWMWriterSink {
  FV_IID("{96406BE5-2B2B-11D3-B36B-00C04F6108FF}");
  virtual HRESULT Open(LPCWSTR pwszFilename) = 0;
};

struct IWMWriterNetworkSink : IWMWriterSink {
  FV_IID("{96406BE7-2B2B-11D3-B36B-00C04F6108FF}");
  virtual HRESULT SetMaximumClients(DWORD dwMaxClients) = 0;
  virtual HRESULT GetMaximumClients(DWORD* pdwMaxClients) = 0;
  virtual HRESULT SetNetworkProtocol(std::int32_t protocol) = 0;
  virtual HRESULT GetNetworkProtocol(std::int32_t* pProtocol) = 0;
  // pwszHostURL nullptr: *pcchURL receives the characters needed, the zero included.
  virtual HRESULT GetHostURL(WCHAR* pwszHostURL, DWORD* pcchURL) = 0;
  // *pdwPortNum 0: a free port, written back.
  virtual HRESULT Open(DWORD* pdwPortNum) = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT Close() = 0;
};

struct IWMWriterPushSink : IWMWriterSink {
  FV_IID("{DC10E6A5-072C-467D-BF57-6330A9DDE12A}");
  virtual HRESULT Connect(LPCWSTR pwszURL, LPCWSTR pwszTemplateURL, BOOL fAutoDestroy) = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT EndSession() = 0;
};

struct IWMClientConnections : IInterface {
  FV_IID("{73C66010-A299-41DF-B1F0-CCF03B09C1C6}");
  virtual HRESULT GetClientCount(DWORD* pcClients) = 0;
  virtual HRESULT GetClientProperties(DWORD dwClientNum, WM_CLIENT_PROPERTIES* pClientProperties) = 0;
};

struct IWMClientConnections2 : IWMClientConnections {
  FV_IID("{4091571E-4701-4593-BB3D-D5F5F0C74246}");
  // Each buffer nullptr: its length receives the characters needed, the zero included.
  virtual HRESULT GetClientInfo(DWORD dwClientNum, WCHAR* pwszNetworkAddress, DWORD* pcchNetworkAddress,
                                WCHAR* pwszPort, DWORD* pcchPort, WCHAR* pwszDNSName, DWORD* pcchDNSName) = 0;
};

struct IWMWriter : IInterface {
  FV_IID("{96406BD4-2B2B-11D3-B36B-00C04F6108FF}");
  virtual HRESULT SetProfileByID(REFGUID guidProfile) = 0;
  virtual HRESULT SetProfile(IWMProfile* pProfile) = 0;
  virtual HRESULT SetOutputFilename(LPCWSTR pwszFilename) = 0;
  virtual HRESULT GetInputCount(DWORD* pcInputs) = 0;
  virtual HRESULT GetInputProps(DWORD dwInputNum, IWMInputMediaProps** ppInput) = 0;
  virtual HRESULT SetInputProps(DWORD dwInputNum, IWMInputMediaProps* pInput) = 0;
  virtual HRESULT GetInputFormatCount(DWORD dwInputNumber, DWORD* pcFormats) = 0;
  virtual HRESULT GetInputFormat(DWORD dwInputNumber, DWORD dwFormatNumber, IWMInputMediaProps** pProps) = 0;
  virtual HRESULT BeginWriting() = 0;
  virtual HRESULT EndWriting() = 0;
  virtual HRESULT AllocateSample(DWORD dwSampleSize, INSSBuffer** ppSample) = 0;
  virtual HRESULT WriteSample(DWORD dwInputNum, QWORD cnsSampleTime, DWORD dwFlags, INSSBuffer* pSample) = 0;
  virtual HRESULT Flush() = 0;
};

struct IWMWriterAdvanced : IInterface {
  FV_IID("{96406BE3-2B2B-11D3-B36B-00C04F6108FF}");
  virtual HRESULT GetSinkCount(DWORD* pcSinks) = 0;
  virtual HRESULT GetSink(DWORD dwSinkNum, IWMWriterSink** ppSink) = 0;
  virtual HRESULT AddSink(IWMWriterSink* pSink) = 0;
  virtual HRESULT RemoveSink(IWMWriterSink* pSink) = 0;
  virtual HRESULT WriteStreamSample(WORD wStreamNum, QWORD cnsSampleTime, DWORD msSampleSendTime,
                                    QWORD cnsSampleDuration, DWORD dwFlags, INSSBuffer* pSample) = 0;
  virtual HRESULT SetLiveSource(BOOL fIsLiveSource) = 0;
  virtual HRESULT IsRealTime(BOOL* pfRealTime) = 0;
  virtual HRESULT GetWriterTime(QWORD* pcnsCurrentTime) = 0;
  virtual HRESULT SetSyncTolerance(DWORD msWindow) = 0;
  virtual HRESULT GetSyncTolerance(DWORD* pmsWindow) = 0;
};

struct IWMHeaderInfo : IInterface {
  FV_IID("{96406BDA-2B2B-11D3-B36B-00C04F6108FF}");
  virtual HRESULT GetAttributeCount(WORD wStreamNum, WORD* pcAttributes) = 0;
  virtual HRESULT GetAttributeByIndex(WORD wIndex, WORD* pwStreamNum, WCHAR* pwszName, WORD* pcchNameLen,
                                      WMT_ATTR_DATATYPE* pType, BYTE* pValue, WORD* pcbLength) = 0;
  // *pwStreamNum: the stream asked for (0: the file); pValue nullptr asks the length.
  virtual HRESULT GetAttributeByName(WORD* pwStreamNum, LPCWSTR pszName, WMT_ATTR_DATATYPE* pType, BYTE* pValue,
                                     WORD* pcbLength) = 0;
  virtual HRESULT SetAttribute(WORD wStreamNum, LPCWSTR pszName, WMT_ATTR_DATATYPE Type, const BYTE* pValue,
                               WORD cbLength) = 0;
};

struct IWMHeaderInfo2 : IWMHeaderInfo {
  FV_IID("{15CF9781-454E-482E-B393-85FAE487A810}");
  virtual HRESULT GetCodecInfoCount(DWORD* pcCodecInfos) = 0;
};

struct IWMHeaderInfo3 : IWMHeaderInfo2 {
  FV_IID("{15CC68E3-27CC-4ECD-B222-3F5D02D80BD5}");
  virtual HRESULT GetAttributeCountEx(WORD wStreamNum, WORD* pcAttributes) = 0;
  // pwszName and pValue nullptr: the lengths are answered (name in
  // characters with its zero, value in bytes).
  virtual HRESULT GetAttributeByIndexEx(WORD wStreamNum, WORD wIndex, LPWSTR pwszName, WORD* pwNameLen,
                                        WMT_ATTR_DATATYPE* pType, WORD* pwLangIndex, BYTE* pValue,
                                        DWORD* pdwDataLength) = 0;
  virtual HRESULT ModifyAttribute(WORD wStreamNum, WORD wIndex, WMT_ATTR_DATATYPE Type, WORD wLangIndex,
                                  const BYTE* pValue, DWORD dwLength) = 0;
  virtual HRESULT AddAttribute(WORD wStreamNum, LPCWSTR pszName, WORD* pwIndex, WMT_ATTR_DATATYPE Type,
                               WORD wLangIndex, const BYTE* pValue, DWORD dwLength) = 0;
  virtual HRESULT DeleteAttribute(WORD wStreamNum, WORD wIndex) = 0;
};

struct IWMReader : IInterface {
  FV_IID("{96406BD6-2B2B-11D3-B36B-00C04F6108FF}");
  // Answers at once; WMT_OPENED or WMT_ERROR follows on a run-time thread.
  virtual HRESULT Open(LPCWSTR pwszURL, IWMReaderCallback* pCallback, void* pvContext) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT GetOutputCount(DWORD* pcOutputs) = 0;
  virtual HRESULT GetOutputProps(DWORD dwOutputNum, IWMOutputMediaProps** ppOutput) = 0;
  virtual HRESULT SetOutputProps(DWORD dwOutputNum, IWMOutputMediaProps* pOutput) = 0;
  virtual HRESULT GetOutputFormatCount(DWORD dwOutputNumber, DWORD* pcFormats) = 0;
  virtual HRESULT GetOutputFormat(DWORD dwOutputNumber, DWORD dwFormatNumber, IWMOutputMediaProps** ppProps) = 0;
  virtual HRESULT Start(QWORD cnsStart, QWORD cnsDuration, float fRate, void* pvContext) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Resume() = 0;
};

struct IWMReaderAdvanced : IInterface {
  FV_IID("{96406BEA-2B2B-11D3-B36B-00C04F6108FF}");
  virtual HRESULT SetUserProvidedClock(BOOL fUserClock) = 0;
  virtual HRESULT GetUserProvidedClock(BOOL* pfUserClock) = 0;
  // Under a user clock: delivers every sample up to cnsTime.
  virtual HRESULT DeliverTime(QWORD cnsTime) = 0;
};

struct IWMReaderAdvanced2 : IWMReaderAdvanced {
  FV_IID("{AE14A945-B90C-4D0D-9127-80D665F7D73E}");
  virtual HRESULT StopBuffering() = 0;
  virtual HRESULT GetBufferProgress(DWORD* pdwPercent, QWORD* pcnsBuffering) = 0;
};

struct IWMSyncReader : IInterface {
  FV_IID("{9397F121-7705-4DC9-B049-98B698188414}");
  virtual HRESULT Open(LPCWSTR pwszFilename) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT GetOutputCount(DWORD* pcOutputs) = 0;
  virtual HRESULT GetNextSample(WORD wStreamNum, INSSBuffer** ppSample, QWORD* pcnsSampleTime,
                                QWORD* pcnsDuration, DWORD* pdwFlags, DWORD* pdwOutputNum, WORD* pwStreamNum) = 0;
};

// ------------------------------------------------------------ factories
// Each clears its output first, then binds its entry of "wmvcore.dll" (the
// library once, the entry once found) and calls it; E_FAIL when the library
// or the entry is missing, tried again on the next call.
HRESULT WMCreateReader(IUnknown* pUnkCert, DWORD dwRights, IWMReader** ppReader);
HRESULT WMCreateSyncReader(IUnknown* pUnkCert, DWORD dwRights, IWMSyncReader** ppSyncReader);
HRESULT WMCreateWriter(IUnknown* pUnkCert, IWMWriter** ppWriter);
HRESULT WMCreateWriterNetworkSink(IWMWriterNetworkSink** ppSink);
HRESULT WMCreateWriterPushSink(IWMWriterPushSink** ppSink);
HRESULT WMCreateWriterFileSink(IWMWriterFileSink** ppSink);

// The entries' signatures, for a module that provides them.
using TWMCreateReaderProc = HRESULT (*)(IUnknown*, DWORD, IWMReader**);
using TWMCreateSyncReaderProc = HRESULT (*)(IUnknown*, DWORD, IWMSyncReader**);
using TWMCreateWriterProc = HRESULT (*)(IUnknown*, IWMWriter**);
using TWMCreateWriterNetworkSinkProc = HRESULT (*)(IWMWriterNetworkSink**);
using TWMCreateWriterPushSinkProc = HRESULT (*)(IWMWriterPushSink**);
using TWMCreateWriterFileSinkProc = HRESULT (*)(IWMWriterFileSink**);
using TWMCreateProfileManagerProc = HRESULT (*)(IWMProfileManager**);

// The unit only counts its starts; the library, once loaded, stays loaded.
extern const rtl::Unit GZWMTypesUnit;
