// The DirectShow vocabulary (interfaces, records, codes and GUIDs under their
// published names and values) and the run-time binding of ole32.dll,
// quartz.dll, msdmo.dll, Ksuser.dll and Ksproxy.ax by name, bound on the first
// call of a wrapper and unbound when the unit ends.
//
// Every GUID constant is listed once in GZDirectShowGuids.inc; the DirectX
// Media Object interfaces and records are in GZDirectShowDMO.h, which this
// header includes at its end.
//
// Interface methods answer HRESULTs; they are not noexcept because a broken
// internal invariant of an implementation raises EAssertionFailed.
// Out-interfaces carry one reference for the caller; media type records handed
// out by pointer are task memory (see DSBaseClass.h for the helpers).
#pragma once

#include "directshow/GZDXTypes.h"
#include "platform/com/ComAuto.h"
#include "platform/com/ComStorage.h"
#include "platform/win/WinStyles.h"
#include "rtl/Messages.h"

// These types appear below only behind pointers, so incomplete declarations are enough here, and
// the definitions may come later, as those from the DMO header at the end do.
struct IMoniker;
struct IBindCtx;
struct IEnumDMO;
struct IEnumMoniker;
struct DMO_PARTIAL_MEDIATYPE;

// ------------------------------------------------------------------- codes
constexpr HRESULT VFW_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0x80040200u);
// An enumerator answers this when the collection it walks has changed since it was created or last
// reset. The caller recovers by calling Reset and starting over, dropping what it has gathered so
// far.
constexpr HRESULT VFW_E_ENUM_OUT_OF_SYNC = static_cast<HRESULT>(0x80040203u);
constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204u);
constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = static_cast<HRESULT>(0x80040207u);
constexpr HRESULT VFW_E_INVALID_DIRECTION = static_cast<HRESULT>(0x80040208u);
constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);
constexpr HRESULT VFW_E_NO_ALLOCATOR = static_cast<HRESULT>(0x8004020Au);
constexpr HRESULT VFW_E_RUNTIME_ERROR = static_cast<HRESULT>(0x8004020Bu);
constexpr HRESULT VFW_E_BUFFER_NOTSET = static_cast<HRESULT>(0x8004020Cu);
constexpr HRESULT VFW_E_BUFFER_OVERFLOW = static_cast<HRESULT>(0x8004020Du);
constexpr HRESULT VFW_E_BADALIGN = static_cast<HRESULT>(0x8004020Eu);
constexpr HRESULT VFW_E_ALREADY_COMMITTED = static_cast<HRESULT>(0x8004020Fu);
constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = static_cast<HRESULT>(0x80040210u);
// This is also what a GetBuffer call blocked on a full allocator gets when another thread
// decommits it, so a streaming loop has to take it as a normal way to stop.
constexpr HRESULT VFW_E_NOT_COMMITTED = static_cast<HRESULT>(0x80040211u);
constexpr HRESULT VFW_E_SIZENOTSET = static_cast<HRESULT>(0x80040212u);
constexpr HRESULT VFW_E_NO_CLOCK = static_cast<HRESULT>(0x80040213u);
constexpr HRESULT VFW_E_NO_SINK = static_cast<HRESULT>(0x80040214u);
constexpr HRESULT VFW_E_NO_INTERFACE = static_cast<HRESULT>(0x80040215u);
constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216u);
constexpr HRESULT VFW_E_CANNOT_CONNECT = static_cast<HRESULT>(0x80040217u);
constexpr HRESULT VFW_E_CANNOT_RENDER = static_cast<HRESULT>(0x80040218u);
constexpr HRESULT VFW_E_STATE_CHANGED = static_cast<HRESULT>(0x80040223u);
constexpr HRESULT VFW_E_NOT_STOPPED = static_cast<HRESULT>(0x80040224u);
constexpr HRESULT VFW_E_NOT_PAUSED = static_cast<HRESULT>(0x80040225u);
constexpr HRESULT VFW_E_NOT_RUNNING = static_cast<HRESULT>(0x80040226u);
constexpr HRESULT VFW_E_WRONG_STATE = static_cast<HRESULT>(0x80040227u);
constexpr HRESULT VFW_E_START_TIME_AFTER_END = static_cast<HRESULT>(0x80040228u);
constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x8004022Au);
constexpr HRESULT VFW_E_SAMPLE_REJECTED = static_cast<HRESULT>(0x8004022Bu);
constexpr HRESULT VFW_E_SAMPLE_REJECTED_EOS = static_cast<HRESULT>(0x8004022Cu);
// The VFW_S codes have the top bit clear, so they pass a success test although they carry news;
// callers that care must compare the value itself. They also fit a signed 32-bit value, which is
// why they need no cast, unlike the 0x8004xxxx codes.
constexpr HRESULT VFW_S_DUPLICATE_NAME = 0x0004022D;
constexpr HRESULT VFW_S_STATE_INTERMEDIATE = 0x00040237;
constexpr HRESULT VFW_E_UNKNOWN_FILE_TYPE = static_cast<HRESULT>(0x80040240u);
constexpr HRESULT VFW_S_PARTIAL_RENDER = 0x00040242;
constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = static_cast<HRESULT>(0x80040249u);
constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = static_cast<HRESULT>(0x80040251u);
constexpr HRESULT VFW_E_NOT_IN_GRAPH = static_cast<HRESULT>(0x8004025Fu);
// The end of a list is reported as success, so a loop that merely tests for failure would run past
// the last item.
constexpr HRESULT VFW_S_NO_MORE_ITEMS = 0x00040103;

// Event codes.
constexpr long EC_COMPLETE = 0x01;
constexpr long EC_USERABORT = 0x02;
constexpr long EC_ERRORABORT = 0x03;
constexpr long EC_TIME = 0x04;
constexpr long EC_REPAINT = 0x05;
constexpr long EC_QUALITY_CHANGE = 0x0B;
constexpr long EC_WINDOW_DESTROYED = 0x15;
constexpr long EC_DISPLAY_CHANGED = 0x16;
constexpr long EC_STARVATION = 0x17;
constexpr long EC_NOTIFY_WINDOW = 0x19;
constexpr long EC_DEVICE_LOST = 0x1F;

// ---------------------------------------------------------------- records
enum FILTER_STATE : std::int32_t { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
// The direction is seen from the filter that owns the pin: data enters the filter at PINDIR_INPUT
// and leaves it at PINDIR_OUTPUT. The fixed 32-bit base keeps PIN_INFO at its binary layout.
enum _PinDirection : std::int32_t { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
using PIN_DIRECTION = _PinDirection;

// This record owns two things beyond its own bytes, the format block and the reference in pUnk. A
// plain struct assignment shares both, and freeing the two records would then release them twice,
// so copies must go through a media type helper.
struct _AMMediaType {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  // This counts only when bFixedSizeSamples is set; for samples of varying size, such as
  // compressed frames, it is normally 0 and must not be used to compute buffer sizes.
  ULONG lSampleSize;
  GUID formattype;
  // Usually null. When it is not, the record holds one reference, which has to be released
  // together with the format block.
  IUnknown* pUnk;
  // Zero goes with a null pbFormat. Check both formattype and this length before casting pbFormat
  // to a format record, because formattype alone doesn't prove that the block is large enough.
  ULONG cbFormat;
  BYTE* pbFormat;
};
using AM_MEDIA_TYPE = _AMMediaType;
using PAMMediaType = AM_MEDIA_TYPE*;
// The layout for 8-byte pointers: formattype ends at 60, padding moves pUnk to 64, cbFormat sits
// at 72, and padding again moves pbFormat to 80, giving 88. With 4-byte pointers the size differs
// and this assertion stops the build.
static_assert(sizeof(AM_MEDIA_TYPE) == 88);

struct IBaseFilter;
struct IFilterGraph;

// The limit counts the terminating zero, so a name has at most 127 characters and a longer one
// must be cut when the record is filled.
constexpr int MAX_FILTER_NAME = 128;
constexpr int MAX_PIN_NAME = 128;

struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  // Null while the filter is in no graph; otherwise the caller of QueryFilterInfo has to release
  // it, even if it wanted just the name. A forgotten release keeps the whole graph alive.
  IFilterGraph* pGraph;
};
struct PIN_INFO {
  // Like pGraph in FILTER_INFO, a reference that the caller of QueryPinInfo must release when it
  // is not null.
  IBaseFilter* pFilter;
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};

// An upstream and a downstream pin settle these values before streaming. cbBuffer is the usable
// size of one buffer and excludes the cbPrefix bytes in front of it, so a pin that needs a header
// ahead of its data asks for a prefix rather than a larger buffer.
struct ALLOCATOR_PROPERTIES {
  long cBuffers;
  long cbBuffer;
  long cbAlign;
  long cbPrefix;
};
using PAllocatorProperties = ALLOCATOR_PROPERTIES*;

struct AM_SAMPLE2_PROPERTIES {
  // The number of bytes of this record that are in use. It lets a caller exchange just the leading
  // part, so members beyond cbData must not be read.
  DWORD cbData;
  DWORD dwTypeSpecificFlags;
  DWORD dwSampleFlags;
  // Length of the valid data, between 0 and cbBuffer; the rest of the buffer holds whatever was
  // there before.
  LONG lActual;
  // Meaningful only with AM_SAMPLE_TIMEVALID set, while tStop also needs AM_SAMPLE_STOPVALID.
  // Without the flags both members may hold stale values.
  REFERENCE_TIME tStart;
  REFERENCE_TIME tStop;
  DWORD dwStreamId;
  // Meaningful when AM_SAMPLE_TYPECHANGED is set, which announces that the format changes with
  // this very sample; a receiver has to switch before it decodes the data.
  AM_MEDIA_TYPE* pMediaType;
  BYTE* pbBuffer;
  LONG cbBuffer;
};
// The first four members take 16 bytes, the two times end at 32 and dwStreamId at 36. Padding puts
// pMediaType at 40, pbBuffer at 48 and cbBuffer at 56, and tail padding rounds 60 up to 64.
static_assert(sizeof(AM_SAMPLE2_PROPERTIES) == 64);

// Sample flags of AM_SAMPLE2_PROPERTIES.dwSampleFlags.
constexpr DWORD AM_SAMPLE_SPLICEPOINT = 0x01;
// These flags are bits to be combined: a key frame with both a start and a stop time carries 0x01
// + 0x10 + 0x100 = 0x111. A preroll sample must be decoded, since later samples may depend on it,
// but not shown.
constexpr DWORD AM_SAMPLE_PREROLL = 0x02;
constexpr DWORD AM_SAMPLE_DATADISCONTINUITY = 0x04;
constexpr DWORD AM_SAMPLE_TYPECHANGED = 0x08;
constexpr DWORD AM_SAMPLE_TIMEVALID = 0x10;
constexpr DWORD AM_SAMPLE_TIMEDISCONTINUITY = 0x40;
constexpr DWORD AM_SAMPLE_FLUSH_ON_PAUSE = 0x80;
constexpr DWORD AM_SAMPLE_STOPVALID = 0x100;
constexpr DWORD AM_SAMPLE_ENDOFSTREAM = 0x200;
constexpr DWORD AM_STREAM_MEDIA = 0;
// Unlike the values above, this and AM_STREAM_MEDIA are plain numbers for dwStreamId, not bits for
// dwSampleFlags.
constexpr DWORD AM_STREAM_CONTROL = 1;

// GetBuffer flags.
constexpr DWORD AM_GBF_PREVFRAMESKIPPED = 1;
constexpr DWORD AM_GBF_NOTASYNCPOINT = 2;
// Makes GetBuffer fail at once when no buffer is free, where it would otherwise block until a
// sample is released.
constexpr DWORD AM_GBF_NOWAIT = 4;

enum QualityMessageType : std::int32_t { Famine = 0, Flood = 1 };
struct tagQuality {
  QualityMessageType Type;
  // The requested data rate in thousandths of the present one: 1000 means keep going, 800 asks the
  // source to drop to 80 percent, and 1200 says the receiver could take 20 percent more.
  long Proportion;
  // How late the sample was, in units of 100 ns; a negative value means that it came early. A
  // sample 20 ms late gives 200,000.
  REFERENCE_TIME Late;
  REFERENCE_TIME TimeStamp;
};
using Quality = tagQuality;

// IMediaSeeking capabilities and positioning flags.
constexpr DWORD AM_SEEKING_CanSeekAbsolute = 0x1;
constexpr DWORD AM_SEEKING_CanSeekForwards = 0x2;
constexpr DWORD AM_SEEKING_CanSeekBackwards = 0x4;
constexpr DWORD AM_SEEKING_CanGetCurrentPos = 0x8;
constexpr DWORD AM_SEEKING_CanGetStopPos = 0x10;
constexpr DWORD AM_SEEKING_CanGetDuration = 0x20;
// From here on the values tell SetPositions how to read a position, and they reuse the numbers of
// the capability bits above: 0x1 is CanSeekAbsolute in one set and AbsolutePositioning in the
// other. Mixing the sets compiles without a complaint.
constexpr DWORD AM_SEEKING_NoPositioning = 0x0;
constexpr DWORD AM_SEEKING_AbsolutePositioning = 0x1;
constexpr DWORD AM_SEEKING_RelativePositioning = 0x2;

// Bitmap compression codes (BI_RGB: platform/win/WinStyles.h).
constexpr DWORD BI_RLE8 = 1;
constexpr DWORD BI_RLE4 = 2;
// Three DWORD colour masks follow the bitmap header under this code, 12 bytes that code computing
// the offset of the pixels or the size of the format block has to count in.
constexpr DWORD BI_BITFIELDS = 3;

// ------------------------------------------------------------- interfaces
struct IPersist : IInterface {
  FV_IID("{0000010C-0000-0000-C000-000000000046}");
  // The order of the virtual methods, here and in the interfaces below, is their binary contract:
  // callers reach a method by its slot in the table. Adding, removing or reordering one shifts the
  // slots after it, also in derived interfaces, and calls then land in the wrong method.
  virtual HRESULT GetClassID(CLSID* pClassID) = 0;
};

struct IReferenceClock : IInterface {
  FV_IID("{56A86897-0AD4-11CE-B03A-0020AF0BA770}");
  // The time counts in units of 100 ns from an origin of the clock's own choosing, so only
  // differences mean anything. It must not run backwards; when it hasn't advanced since the last
  // call, S_FALSE comes with the same value.
  virtual HRESULT GetTime(REFERENCE_TIME* pTime) = 0;
  // Sets hEvent at baseTime + streamTime; *pdwAdviseCookie identifies it.
  virtual HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                             DWORD_PTR* pdwAdviseCookie) = 0;
  // A semaphore is used here where AdviseTime takes an event because every period adds one to its
  // count. A waiting thread that falls behind by three periods can still wake three times, whereas
  // an event would merge them into one.
  virtual HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                                 DWORD_PTR* pdwAdviseCookie) = 0;
  // Ends the request the cookie stands for. A periodic request runs until this call, so it must be
  // made before the semaphore is closed.
  virtual HRESULT Unadvise(DWORD_PTR dwAdviseCookie) = 0;
};

struct IMediaFilter : IPersist {
  FV_IID("{56A86899-0AD4-11CE-B03A-0020AF0BA770}");
  virtual HRESULT Stop() = 0;
  // From the stopped state this starts the flow of data, as sources begin to deliver. A renderer
  // answers S_FALSE until its first sample has arrived, which is a success code and means that the
  // change is still under way.
  virtual HRESULT Pause() = 0;
  // tStart is the clock time at which stream time is 0, and a sample is due at tStart plus its own
  // start time. With tStart 50,000,000 and a sample time of 10,000,000, it is due when the clock
  // shows 60,000,000, one second into the stream.
  virtual HRESULT Run(REFERENCE_TIME tStart) = 0;
  // Waits up to the timeout for a pending change to finish. VFW_S_STATE_INTERMEDIATE means it has
  // not finished, and since this is a success code, a caller that needs a settled state must
  // compare against it.
  virtual HRESULT GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) = 0;
  // A null clock is legal and means running without one: renderers then show samples as they
  // arrive instead of waiting for their times.
  virtual HRESULT SetSyncSource(IReferenceClock* pClock) = 0;
  virtual HRESULT GetSyncSource(IReferenceClock** pClock) = 0;
};

struct IPin;
struct IEnumPins;
struct IEnumMediaTypes;

struct IBaseFilter : IMediaFilter {
  FV_IID("{56A86895-0AD4-11CE-B03A-0020AF0BA770}");
  virtual HRESULT EnumPins(IEnumPins** ppEnum) = 0;
  // Id is the string that IPin::QueryId returns, which may differ from the display name in
  // PIN_INFO.
  virtual HRESULT FindPin(LPCWSTR Id, IPin** ppPin) = 0;
  virtual HRESULT QueryFilterInfo(FILTER_INFO* pInfo) = 0;
  // Called by the graph when it takes the filter in, and with a null pGraph when it lets it go.
  // The filter must store the pointer without adding a reference, since the graph already counts
  // the filter and the two would otherwise keep each other alive.
  virtual HRESULT JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) = 0;
  virtual HRESULT QueryVendorInfo(LPWSTR* pVendorInfo) = 0;
};

struct IPin : IInterface {
  FV_IID("{56A86891-0AD4-11CE-B03A-0020AF0BA770}");
  // Called on the output pin, which leads the negotiation. pmt may be null or leave some of its
  // GUIDs null; the pin then looks for a type that fits, and calls ReceiveConnection on the other
  // pin with a complete one.
  virtual HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) = 0;
  // Breaks just this pin's side, so a connection is undone by calling it on both pins. Leaving one
  // out makes that pin go on reporting a partner that has already let go.
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT ConnectedTo(IPin** pPin) = 0;
  // Fills the caller's own record with a copy, format block included. The caller frees the block,
  // but not the record itself.
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT QueryPinInfo(PIN_INFO* pInfo) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* pPinDir) = 0;
  virtual HRESULT QueryId(LPWSTR* Id) = 0;
  // A refusal is S_FALSE, which passes a success test, so the answer has to be compared with S_OK.
  virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT EnumMediaTypes(IEnumMediaTypes** ppEnum) = 0;
  // nPin carries the capacity of apPin in and the number of pins out. E_NOTIMPL is a meaningful
  // answer: each input pin then feeds each output pin of the filter.
  virtual HRESULT QueryInternalConnections(IPin** apPin, ULONG* nPin) = 0;
  // Travels in order with the samples, on the streaming thread, and must not overtake data still
  // queued. A filter that holds data back delivers it first and then passes the call downstream.
  virtual HRESULT EndOfStream() = 0;
  // Comes from outside the streaming thread and deliberately overtakes the data: it has to release
  // a Receive call that is blocked, make further ones be refused and drop what is queued. Waiting
  // for the streaming thread before doing so would deadlock.
  virtual HRESULT BeginFlush() = 0;
  // Allows data again. It must come after the streaming thread has stopped pushing old samples, or
  // data from before a seek would mix with the new.
  virtual HRESULT EndFlush() = 0;
  // Announced before the samples it covers. Their time stamps start again at 0 relative to tStart,
  // so a sample stamped 0 in a segment starting at 300,000,000 belongs 30 seconds into the file.
  virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) = 0;
};

struct IEnumPins : IInterface {
  FV_IID("{56A86892-0AD4-11CE-B03A-0020AF0BA770}");
  // S_FALSE means that fewer than cPins were left, yet the ones delivered still carry references
  // to release. pcFetched may be null only when a single pin is asked for, as the count could not
  // be told otherwise.
  virtual HRESULT Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) = 0;
  virtual HRESULT Skip(ULONG cPins) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumPins** ppEnum) = 0;
};

struct IEnumMediaTypes : IInterface {
  FV_IID("{89C31040-846B-11CE-97D3-00AA0055595A}");
  // Fills an array of pointers, not of records. Each record and its format block belong to the
  // caller, who must free every one fetched, including those it rejects.
  virtual HRESULT Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) = 0;
  virtual HRESULT Skip(ULONG cMediaTypes) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMediaTypes** ppEnum) = 0;
};

struct IEnumFilters : IInterface {
  FV_IID("{56A86893-0AD4-11CE-B03A-0020AF0BA770}");
  // Adding or removing a filter during the walk makes the next call answer VFW_E_ENUM_OUT_OF_SYNC.
  // A loop that removes filters as it goes therefore has to call Reset after each removal.
  virtual HRESULT Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) = 0;
  virtual HRESULT Skip(ULONG cFilters) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFilters** ppEnum) = 0;
};

struct IFilterGraph : IInterface {
  FV_IID("{56A8689F-0AD4-11CE-B03A-0020AF0BA770}");
  // A name already in use doesn't fail: the filter goes in under an altered name and the answer is
  // VFW_S_DUPLICATE_NAME. Code that later searches by name should read back the real one.
  virtual HRESULT AddFilter(IBaseFilter* pFilter, LPCWSTR pName) = 0;
  virtual HRESULT RemoveFilter(IBaseFilter* pFilter) = 0;
  virtual HRESULT EnumFilters(IEnumFilters** ppEnum) = 0;
  virtual HRESULT FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) = 0;
  // Joins exactly these two pins without putting other filters between them, while
  // IGraphBuilder::Connect may add converters to bridge types that don't match.
  virtual HRESULT ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT Reconnect(IPin* ppin) = 0;
  // Works on one pin like IPin::Disconnect, so both ends need a call of their own.
  virtual HRESULT Disconnect(IPin* ppin) = 0;
  virtual HRESULT SetDefaultSyncSource() = 0;
};

struct IGraphBuilder : IFilterGraph {
  FV_IID("{56A868A9-0AD4-11CE-B03A-0020AF0BA770}");
  virtual HRESULT Connect(IPin* ppinOut, IPin* ppinIn) = 0;
  virtual HRESULT Render(IPin* ppinOut) = 0;
  // VFW_S_PARTIAL_RENDER is a success: some streams play and others found no decoder or renderer.
  // Code that needs, say, the sound as well has to check for it.
  virtual HRESULT RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) = 0;
  virtual HRESULT AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) = 0;
  virtual HRESULT SetLogFile(DWORD_PTR hFile) = 0;
  // Meant to be called from a second thread while the first sits in a long graph building call.
  // That call finds out through ShouldOperationContinue, which answers S_FALSE, and gives up.
  virtual HRESULT Abort() = 0;
  virtual HRESULT ShouldOperationContinue() = 0;
};

struct IFilterGraph2 : IGraphBuilder {
  FV_IID("{36B73882-C2C8-11CF-8B46-00805F6CEF60}");
  virtual HRESULT AddSourceFilterForMoniker(IMoniker* pMoniker, IBindCtx* pCtx, LPCWSTR lpcwstrFilterName,
                                            IBaseFilter** ppFilter) = 0;
  virtual HRESULT ReconnectEx(IPin* ppin, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT RenderEx(IPin* pPinOut, DWORD dwFlags, DWORD* pvContext) = 0;
};

struct IMediaEventSink : IInterface {
  FV_IID("{56A868A2-0AD4-11CE-B03A-0020AF0BA770}");
  virtual HRESULT Notify(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) = 0;
};

struct IMediaSample : IInterface {
  FV_IID("{56A8689A-0AD4-11CE-B03A-0020AF0BA770}");
  // The pointer is borrowed and stays good while the caller holds a reference on the sample. After
  // the last release the allocator may hand the same memory to the next writer.
  virtual HRESULT GetPointer(BYTE** ppBuffer) = 0;
  // Returns the capacity in bytes directly, not an HRESULT. The number of valid bytes comes from
  // GetActualDataLength, which is often smaller for compressed data.
  virtual long GetSize() = 0;
  // Answers VFW_E_SAMPLE_TIME_NOT_SET for a sample without times, leaving nothing usable in the
  // outputs. The times are stream times, to be added to the tStart of Run.
  virtual HRESULT GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
  // Null pointers clear the times. Since samples are reused, a writer with no time to give must do
  // this, or the sample keeps its previous stamp.
  virtual HRESULT SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
  // Yes and no are S_OK and S_FALSE, both success codes, so SUCCEEDED would read either as yes.
  // IsPreroll and IsDiscontinuity answer in the same way.
  virtual HRESULT IsSyncPoint() = 0;
  virtual HRESULT SetSyncPoint(BOOL bIsSyncPoint) = 0;
  virtual HRESULT IsPreroll() = 0;
  virtual HRESULT SetPreroll(BOOL bIsPreroll) = 0;
  virtual long GetActualDataLength() = 0;
  virtual HRESULT SetActualDataLength(long length) = 0;
  // S_OK with a task-memory copy of a changed type, S_FALSE without one.
  virtual HRESULT GetMediaType(AM_MEDIA_TYPE** ppMediaType) = 0;
  virtual HRESULT SetMediaType(AM_MEDIA_TYPE* pMediaType) = 0;
  virtual HRESULT IsDiscontinuity() = 0;
  virtual HRESULT SetDiscontinuity(BOOL bDiscontinuity) = 0;
  // Media times are positions in the source, such as frame numbers, and are independent of the
  // stream times of GetTime. A gap between two samples shows that something was dropped.
  virtual HRESULT GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;
  virtual HRESULT SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;
};

// Called by a sample grabber on the streaming thread that delivers a sample.
struct ISampleGrabberCB : IInterface {
  FV_IID("{0579154A-2B53-4994-B0D0-E773148EFF85}");
  // SampleTime is in seconds, not in units of 100 ns. The sample is lent for the length of the
  // call: to keep it, the callback adds a reference, and holding many can drain the allocator and
  // stall the stream.
  virtual HRESULT SampleCB(double SampleTime, IMediaSample* pSample) = 0;
  virtual HRESULT BufferCB(double SampleTime, BYTE* pBuffer, long BufferLen) = 0;
};

// Configures a sample grabber: the type it accepts, what it keeps and whom it calls.
struct ISampleGrabber : IInterface {
  FV_IID("{6B652FFF-11FE-4FCE-92AD-0266B5D7C78F}");
  // Stops the graph's stream after the first sample (EC_COMPLETE, then nothing more).
  virtual HRESULT SetOneShot(BOOL OneShot) = 0;
  // The partial type the input accepts (major, subtype and format type when not null).
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* pType) = 0;
  // A deep copy of the input's connection type (the caller frees it).
  virtual HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* pType) = 0;
  // Has to be on before the stream runs for GetCurrentBuffer to find a kept sample.
  virtual HRESULT SetBufferSamples(BOOL BufferThem) = 0;
  // With pBuffer nullptr, the size of the kept sample; else a copy of it.
  virtual HRESULT GetCurrentBuffer(long* pBufferSize, long* pBuffer) = 0;
  virtual HRESULT GetCurrentSample(IMediaSample** ppSample) = 0;
  // 0: SampleCB, 1: BufferCB; the callback is not counted.
  virtual HRESULT SetCallback(ISampleGrabberCB* pCallback, long WhichMethodToCallback) = 0;
};

// The data a media object reads or writes: the bytes stay the buffer's.
struct IMediaBuffer : IInterface {
  FV_IID("{59EFF8B9-938C-4A26-82F2-95CB84CDC837}");
  // Sets how many bytes are valid, up to the maximum length; it doesn't allocate or move the data.
  virtual HRESULT SetLength(DWORD cbLength) = 0;
  virtual HRESULT GetMaxLength(DWORD* pcbMaxLength) = 0;
  // Either output may be null when the caller doesn't need it, but not both.
  virtual HRESULT GetBufferAndLength(BYTE** ppBuffer, DWORD* pcbLength) = 0;
};

struct IMediaSample2 : IMediaSample {
  FV_IID("{36B73884-C2C8-11CF-8B46-00805F6CEF60}");
  // Fetches times, flags and buffer in one call. cbProperties may be less than the 64 bytes of
  // AM_SAMPLE2_PROPERTIES: 40 covers everything up to dwStreamId and leaves out the type and the
  // buffer.
  virtual HRESULT GetProperties(DWORD cbProperties, BYTE* pbProperties) = 0;
  virtual HRESULT SetProperties(DWORD cbProperties, const BYTE* pbProperties) = 0;
};

struct IMemAllocator : IInterface {
  FV_IID("{56A8689C-0AD4-11CE-B03A-0020AF0BA770}");
  // Works on a decommitted allocator with no sample out; otherwise it answers
  // VFW_E_ALREADY_COMMITTED or VFW_E_BUFFERS_OUTSTANDING. The allocator may settle on other values
  // than requested, so the caller must check pActual before relying on a size.
  virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) = 0;
  virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* pProps) = 0;
  virtual HRESULT Commit() = 0;
  // Wakes threads blocked in GetBuffer with an error. Samples still held elsewhere stay valid, and
  // their memory can go only when the last of them has come back.
  virtual HRESULT Decommit() = 0;
  // Blocks while all buffers are out, which is what slows a source down to the pace of its
  // renderer. A thread that itself holds the last free sample would wait here for ever.
  virtual HRESULT GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                            DWORD dwFlags) = 0;
  // Called by a sample when its last reference goes, to return it to the free list. Users of a
  // sample call its Release instead.
  virtual HRESULT ReleaseBuffer(IMediaSample* pBuffer) = 0;
};

struct IMemInputPin : IInterface {
  FV_IID("{56A8689D-0AD4-11CE-B03A-0020AF0BA770}");
  virtual HRESULT GetAllocator(IMemAllocator** ppAllocator) = 0;
  // The output pin has the final say and tells the input pin its choice here. With bReadOnly set
  // the receiver must not alter samples in place, because the sender still needs their contents.
  virtual HRESULT NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) = 0;
  virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) = 0;
  // S_FALSE means that the receiver is flushing or wants no more data. The sender must then stop
  // although the call counts as a success, so its loop has to compare with S_OK.
  virtual HRESULT Receive(IMediaSample* pSample) = 0;
  virtual HRESULT ReceiveMultiple(IMediaSample** pSamples, long nSamples, long* nSamplesProcessed) = 0;
  // S_OK means that Receive might block and S_FALSE that it will not. A sender uses this to decide
  // whether it needs a thread of its own for delivery.
  virtual HRESULT ReceiveCanBlock() = 0;
};

struct IQualityControl : IInterface {
  FV_IID("{56A868A5-0AD4-11CE-B03A-0020AF0BA770}");
  // Carries a renderer's complaint against the flow of data, upstream to a filter that can adjust
  // its rate. pSelf is the filter that sends the message, not the one receiving it.
  virtual HRESULT Notify(IBaseFilter* pSelf, Quality q) = 0;
  virtual HRESULT SetSink(IQualityControl* piqc) = 0;
};

struct IMediaSeeking : IInterface {
  FV_IID("{36B73880-C2C8-11CF-8B46-00805F6CEF60}");
  virtual HRESULT GetCapabilities(DWORD* pCapabilities) = 0;
  // pCapabilities goes in as the wanted bits and comes back as those available. S_FALSE means that
  // just some of them are there, so asking for 0x3 may return 0x1.
  virtual HRESULT CheckCapabilities(DWORD* pCapabilities) = 0;
  virtual HRESULT IsFormatSupported(const GUID* pFormat) = 0;
  virtual HRESULT QueryPreferredFormat(GUID* pFormat) = 0;
  virtual HRESULT GetTimeFormat(GUID* pFormat) = 0;
  virtual HRESULT IsUsingTimeFormat(const GUID* pFormat) = 0;
  virtual HRESULT SetTimeFormat(const GUID* pFormat) = 0;
  virtual HRESULT GetDuration(LONGLONG* pDuration) = 0;
  virtual HRESULT GetStopPosition(LONGLONG* pStop) = 0;
  virtual HRESULT GetCurrentPosition(LONGLONG* pCurrent) = 0;
  // A null format stands for the current one, so a position can be converted without first asking
  // which format is set.
  virtual HRESULT ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                    const GUID* pSourceFormat) = 0;
  // Each position has its own flags, so one can be moved while the other stays. To seek without
  // touching the end, pass AbsolutePositioning for the current position and NoPositioning for the
  // stop.
  virtual HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) = 0;
  virtual HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) = 0;
  virtual HRESULT GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) = 0;
  virtual HRESULT SetRate(double dRate) = 0;
  virtual HRESULT GetRate(double* pdRate) = 0;
  virtual HRESULT GetPreroll(LONGLONG* pllPreroll) = 0;
};

struct IMediaPosition : IDispatch {
  FV_IID("{56A868B2-0AD4-11CE-B03A-0020AF0BA770}");
  virtual HRESULT get_Duration(REFTIME* plength) = 0;
  virtual HRESULT put_CurrentPosition(REFTIME llTime) = 0;
  virtual HRESULT get_CurrentPosition(REFTIME* pllTime) = 0;
  virtual HRESULT get_StopTime(REFTIME* pllTime) = 0;
  virtual HRESULT put_StopTime(REFTIME llTime) = 0;
  virtual HRESULT get_PrerollTime(REFTIME* pllTime) = 0;
  virtual HRESULT put_PrerollTime(REFTIME llTime) = 0;
  virtual HRESULT put_Rate(double dRate) = 0;
  virtual HRESULT get_Rate(double* pdRate) = 0;
  virtual HRESULT CanSeekForward(LONG* pCanSeekForward) = 0;
  virtual HRESULT CanSeekBackward(LONG* pCanSeekBackward) = 0;
};

struct ISeekingPassThru : IInterface {
  FV_IID("{36B73883-C2C8-11CF-8B46-00805F6CEF60}");
  // Must be called before the object is used for seeking; pPin is the renderer's input pin,
  // through which seek requests go upstream.
  virtual HRESULT Init(BOOL bSupportRendering, IPin* pPin) = 0;
};

struct IQualProp : IInterface {
  FV_IID("{1BD0ECB0-F8E2-11CE-AAC6-0020AF0B99A3}");
  virtual HRESULT get_FramesDroppedInRenderer(int* pcFrames) = 0;
  virtual HRESULT get_FramesDrawn(int* pcFramesDrawn) = 0;
  // In frames per hundred seconds, so 2997 means 29.97 frames per second.
  virtual HRESULT get_AvgFrameRate(int* piAvgFrameRate) = 0;
  virtual HRESULT get_Jitter(int* iJitter) = 0;
  virtual HRESULT get_AvgSyncOffset(int* piAvg) = 0;
  virtual HRESULT get_DevSyncOffset(int* piDev) = 0;
};

struct IPersistStorage : IPersist {
  FV_IID("{0000010A-0000-0000-C000-000000000046}");
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT InitNew(IStorage* pStg) = 0;
  virtual HRESULT Load(IStorage* pStg) = 0;
  // Opens a phase in which the object may not write to its storage; it ends with SaveCompleted.
  // With fSameAsLoad set, the target is the storage the object was loaded from.
  virtual HRESULT Save(IStorage* pStgSave, BOOL fSameAsLoad) = 0;
  virtual HRESULT SaveCompleted(IStorage* pStgNew) = 0;
  // The object has to release every storage and stream it holds, and gets a storage again through
  // SaveCompleted. An open stream left behind would block the container from renaming or replacing
  // the file.
  virtual HRESULT HandsOffStorage() = 0;
};

struct CAUUID {
  ULONG cElems;
  GUID* pElems;  // task memory, the caller's
};
struct ISpecifyPropertyPages : IInterface {
  FV_IID("{B196B28B-BAB4-101A-B69C-00AA00341D07}");
  virtual HRESULT GetPages(CAUUID* pPages) = 0;
};

struct IAMVfwCompressDialogs : IInterface {
  FV_IID("{D8D715A3-6E5E-11D0-B3F0-00AA003761C5}");
  virtual HRESULT ShowDialog(int iDialog, HWND hwnd) = 0;
  // A null pState asks for the size through pcbState; a second call with a block of that size
  // fetches the data.
  virtual HRESULT GetState(void* pState, int* pcbState) = 0;
  virtual HRESULT SetState(void* pState, int cbState) = 0;
  virtual HRESULT SendDriverMessage(int uMsg, long dw1, long dw2) = 0;
};
constexpr int VfwCompressDialog_Config = 1;
constexpr int VfwCompressDialog_About = 2;
// The two query codes go through ShowDialog as well, but open nothing: the answer tells whether
// the driver has that dialog, with S_FALSE for no. An application uses it to grey out a button.
constexpr int VfwCompressDialog_QueryConfig = 4;
constexpr int VfwCompressDialog_QueryAbout = 8;

// The filter graph manager's control and event interfaces. The graph holds
// one reference on each filter it holds, and a filter holds its graph without
// one. Event parameters are plain values (FreeEventParams frees nothing). The
// handle of GetEventHandle is the graph's and lives as long as the graph.
using OAFilterState = long;
using OAEVENT = LONG_PTR;
using OAHWND = LONG_PTR;

struct IMediaControl : IDispatch {
  FV_IID("{56A868B1-0AD4-11CE-B03A-0020AF0BA770}");
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetState(LONG msTimeout, OAFilterState* pfs) = 0;
  virtual HRESULT RenderFile(BSTR strFilename) = 0;
  virtual HRESULT AddSourceFilter(BSTR strFilename, IDispatch** ppUnk) = 0;
  virtual HRESULT get_FilterCollection(IDispatch** ppUnk) = 0;
  virtual HRESULT get_RegFilterCollection(IDispatch** ppUnk) = 0;
  // Goes through the paused state, so that the data for the current position reaches the
  // renderers, and then stops. After a seek in a stopped graph this makes the picture show the new
  // position.
  virtual HRESULT StopWhenReady() = 0;
};

struct IMediaEvent : IDispatch {
  FV_IID("{56A868B6-0AD4-11CE-B03A-0020AF0BA770}");
  virtual HRESULT GetEventHandle(OAEVENT* hEvent) = 0;
  // E_ABORT when no event came within msTimeout.
  virtual HRESULT GetEvent(long* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, long msTimeout) = 0;
  // Reads the event queue itself until playback completes or aborts, and the other events it meets
  // are lost to the application. It answers E_ABORT on a timeout and VFW_E_WRONG_STATE when the
  // graph isn't running.
  virtual HRESULT WaitForCompletion(long msTimeout, long* pEvCode) = 0;
  virtual HRESULT CancelDefaultHandling(long lEvCode) = 0;
  virtual HRESULT RestoreDefaultHandling(long lEvCode) = 0;
  virtual HRESULT FreeEventParams(long lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) = 0;
};

struct IMediaEventEx : IMediaEvent {
  FV_IID("{56A868C0-0AD4-11CE-B03A-0020AF0BA770}");
  // Posts lMsg (wParam 0, lParam lInstanceData) to hwnd while events wait.
  virtual HRESULT SetNotifyWindow(OAHWND hwnd, long lMsg, LONG_PTR lInstanceData) = 0;
  virtual HRESULT SetNotifyFlags(long lNoNotifyFlags) = 0;
  virtual HRESULT GetNotifyFlags(long* lplNoNotifyFlags) = 0;
};

constexpr long AM_MEDIAEVENT_NONOTIFY = 0x01;

// Volume in 1/100 dB (-10000 .. 0) and balance (-10000 left .. 10000 right).
struct IBasicAudio : IDispatch {
  FV_IID("{56A868B3-0AD4-11CE-B03A-0020AF0BA770}");
  // The scale is logarithmic: -600 is -6 dB, about half the amplitude, and -10000 is silence. A
  // linear slider position has to be converted first, or nearly all of its travel sounds silent.
  virtual HRESULT put_Volume(long lVolume) = 0;
  virtual HRESULT get_Volume(long* plVolume) = 0;
  virtual HRESULT put_Balance(long lBalance) = 0;
  virtual HRESULT get_Balance(long* plBalance) = 0;
};


// ------------------------------------------- devices, capture and files
// The device enumerator, the filter mapper, the capture graph builder and the
// interfaces of capture pins, compressors and file sinks.

constexpr HRESULT VFW_E_NO_AUDIO_HARDWARE = static_cast<HRESULT>(0x80040256u);

struct ICreateDevEnum : IInterface {
  FV_IID("{29840822-5B84-11D0-BD3B-00A0C911CE86}");
  // S_FALSE with a null enumerator for a category without entries.
  virtual HRESULT CreateClassEnumerator(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker, DWORD dwFlags) = 0;
};

struct REGPINMEDIUM {
  CLSID clsMedium;
  DWORD dw1;
  DWORD dw2;
};

struct IFilterMapper2 : IInterface {
  FV_IID("{B79BB0B0-33C1-11D1-ABE1-00A0C905F375}");
  virtual HRESULT CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) = 0;
  virtual HRESULT UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) = 0;
  virtual HRESULT RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker, const CLSID* pclsidCategory,
                                 LPCOLESTR szInstance, const void* prf2) = 0;
  // The type arrays hold pairs of major type and subtype, and the counts number pairs, not GUIDs:
  // cInputTypes 2 needs four GUIDs in pInputTypes. Passing the number of GUIDs would make the
  // mapper read past the end.
  virtual HRESULT EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD dwFlags, BOOL bExactMatch, DWORD dwMerit,
                                      BOOL bInputNeeded, DWORD cInputTypes, const GUID* pInputTypes,
                                      const REGPINMEDIUM* pMedIn, const CLSID* pPinCategoryIn, BOOL bRender,
                                      BOOL bOutputNeeded, DWORD cOutputTypes, const GUID* pOutputTypes,
                                      const REGPINMEDIUM* pMedOut, const CLSID* pPinCategoryOut) = 0;
};

struct IFileSinkFilter : IInterface {
  FV_IID("{A2104830-7C70-11CF-8BCE-00AA00A3F1A6}");
  virtual HRESULT SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) = 0;
  // The name in task memory; pmt (when given) receives a copy of the type.
  virtual HRESULT GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) = 0;
};

struct ICaptureGraphBuilder2 : IInterface {
  FV_IID("{93E5A4E0-2D50-11D2-ABFA-00A0C9C6E38D}");
  // Comes before the calls that build; otherwise the builder creates a graph of its own, and
  // filters added to the caller's graph wouldn't be in it.
  virtual HRESULT SetFiltergraph(IGraphBuilder* pfg) = 0;
  virtual HRESULT GetFiltergraph(IGraphBuilder** ppfg) = 0;
  virtual HRESULT SetOutputFileName(const GUID* pType, LPCOLESTR lpstrFile, IBaseFilter** ppf,
                                    IFileSinkFilter** ppSink) = 0;
  virtual HRESULT FindInterface(const GUID* pCategory, const GUID* pType, IBaseFilter* pf, REFIID riid,
                                void** ppint) = 0;
  // pfCompressor and pfRenderer may be null, for a direct connection and a default renderer. A
  // chain with more than one filter in between takes several calls, each starting from the last
  // filter of the one before.
  virtual HRESULT RenderStream(const GUID* pCategory, const GUID* pType, IUnknown* pSource,
                               IBaseFilter* pfCompressor, IBaseFilter* pfRenderer) = 0;
  virtual HRESULT ControlStream(const GUID* pCategory, const GUID* pType, IBaseFilter* pFilter,
                                REFERENCE_TIME* pstart, REFERENCE_TIME* pstop, WORD wStartCookie,
                                WORD wStopCookie) = 0;
  virtual HRESULT AllocCapFile(LPCOLESTR lpstr, std::uint64_t dwlSize) = 0;
  virtual HRESULT CopyCaptureFile(LPOLESTR lpwstrOld, LPOLESTR lpwstrNew, int fAllowEscAbort,
                                  IUnknown* pCallback) = 0;
  // num counts from 0 among the pins that meet all the other conditions, so it changes meaning
  // when fUnconnected is set and an earlier pin gets connected.
  virtual HRESULT FindPin(IUnknown* pSource, PIN_DIRECTION pindir, const GUID* pCategory, const GUID* pType,
                          BOOL fUnconnected, int num, IPin** ppPin) = 0;
};

// What an audio capture pin can be set to (52 bytes).
struct AUDIO_STREAM_CONFIG_CAPS {
  GUID guid;
  ULONG MinimumChannels;
  ULONG MaximumChannels;
  // The granularity is the step between allowed values, counted from the minimum. A frequency
  // range of 11025 to 44100 with step 11025 gives 11025, 22050, 33075 and 44100, while 8 to 16
  // bits with step 8 gives just 8 and 16.
  ULONG ChannelsGranularity;
  ULONG MinimumBitsPerSample;
  ULONG MaximumBitsPerSample;
  ULONG BitsPerSampleGranularity;
  ULONG MinimumSampleFrequency;
  ULONG MaximumSampleFrequency;
  ULONG SampleFrequencyGranularity;
};
// GetStreamCaps writes this record through a plain byte pointer, so its size must agree with what
// the pin writes: 16 bytes of GUID plus nine ULONGs of 4 bytes.
static_assert(sizeof(AUDIO_STREAM_CONFIG_CAPS) == 52);

struct IAMStreamConfig : IInterface {
  FV_IID("{C6E13340-30AC-11D0-A18C-00A0C9118956}");
  virtual HRESULT SetFormat(AM_MEDIA_TYPE* pmt) = 0;
  // A type in task memory (free with QBDSDeleteMediaType).
  virtual HRESULT GetFormat(AM_MEDIA_TYPE** ppmt) = 0;
  // piSize is the size of one capability record, which differs between kinds of pin. The buffer
  // given to GetStreamCaps must have at least this many bytes, since that call takes no length.
  virtual HRESULT GetNumberOfCapabilities(int* piCount, int* piSize) = 0;
  // iIndex runs from 0 to the count less one, and S_FALSE marks an index beyond it. Every call
  // allocates a new media type, to be freed even when just the capabilities are wanted.
  virtual HRESULT GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) = 0;
};

struct IAMBufferNegotiation : IInterface {
  FV_IID("{56ED71A0-AF5F-11D0-B3F0-00AA003761C5}");
  // Members below 0 leave the pin's own choice.
  virtual HRESULT SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* pprop) = 0;
  virtual HRESULT GetAllocatorProperties(ALLOCATOR_PROPERTIES* pprop) = 0;
};

// Crossbars and the mixer lines of audio capture filters.
enum TPhysicalConnectorType : std::int32_t {
  // Members without a value count up from the last one given: Composite is 2 and SCART 14, while
  // audio restarts at 4096, so Line is 4097. The order is therefore part of the published values,
  // and 4096 divides video connectors from audio ones.
  PhysConn_Video_Tuner = 1, PhysConn_Video_Composite, PhysConn_Video_SVideo, PhysConn_Video_RGB,
  PhysConn_Video_YRYBY, PhysConn_Video_SerialDigital, PhysConn_Video_ParallelDigital, PhysConn_Video_SCSI,
  PhysConn_Video_AUX, PhysConn_Video_1394, PhysConn_Video_USB, PhysConn_Video_VideoDecoder,
  PhysConn_Video_VideoEncoder, PhysConn_Video_SCART,
  PhysConn_Audio_Tuner = 4096, PhysConn_Audio_Line, PhysConn_Audio_Mic, PhysConn_Audio_AESDigital,
  PhysConn_Audio_SPDIFDigital, PhysConn_Audio_SCSI, PhysConn_Audio_AUX, PhysConn_Audio_1394, PhysConn_Audio_USB,
  PhysConn_Audio_AudioDecoder
};

struct IAMCrossbar : IInterface {
  FV_IID("{C6E13380-30AC-11D0-A18C-00A0C9118956}");
  virtual HRESULT get_PinCounts(long* OutputPinCount, long* InputPinCount) = 0;
  virtual HRESULT CanRoute(long OutputPinIndex, long InputPinIndex) = 0;
  virtual HRESULT Route(long OutputPinIndex, long InputPinIndex) = 0;
  // Receives -1 when no input is routed to the output, so the value must be checked before it is
  // used as an index.
  virtual HRESULT get_IsRoutedTo(long OutputPinIndex, long* InputPinIndex) = 0;
  // PinIndexRelated names the pin on the same side that belongs with this one, typically the audio
  // partner of a video connector. Switching the picture doesn't switch the sound, so a caller
  // routes the related pins as well.
  virtual HRESULT get_CrossbarPinInfo(BOOL IsInputPin, long PinIndex, long* PinIndexRelated,
                                      long* PhysicalType) = 0;
};

struct IAMAudioInputMixer : IInterface {
  FV_IID("{54C39221-8380-11D0-B3F0-00AA003761C5}");
  virtual HRESULT put_Enable(BOOL fEnable) = 0;
  virtual HRESULT get_Enable(BOOL* pfEnable) = 0;
  virtual HRESULT put_Mono(BOOL fMono) = 0;
  virtual HRESULT get_Mono(BOOL* pfMono) = 0;
  // Levels run from 0 to 1, while put_Pan takes -1 for left to 1 for right, unlike the hundredths
  // of a decibel of IBasicAudio.
  virtual HRESULT put_MixLevel(double Level) = 0;
  virtual HRESULT get_MixLevel(double* pLevel) = 0;
  virtual HRESULT put_Pan(double Pan) = 0;
  virtual HRESULT get_Pan(double* pPan) = 0;
  virtual HRESULT put_Loudness(BOOL fLoudness) = 0;
  virtual HRESULT get_Loudness(BOOL* pfLoudness) = 0;
  virtual HRESULT put_Treble(double Treble) = 0;
  virtual HRESULT get_Treble(double* pTreble) = 0;
  virtual HRESULT get_TrebleRange(double* pRange) = 0;
  virtual HRESULT put_Bass(double Bass) = 0;
  virtual HRESULT get_Bass(double* pBass) = 0;
  virtual HRESULT get_BassRange(double* pRange) = 0;
};

struct IPersistStream : IPersist {
  FV_IID("{00000109-0000-0000-C000-000000000046}");
  virtual HRESULT IsDirty() = 0;
  // Reads from the stream's present position and leaves it just after the object's data, since
  // several objects may be stored one behind the other in the same stream.
  virtual HRESULT Load(IStream* pStm) = 0;
  virtual HRESULT Save(IStream* pStm, BOOL fClearDirty) = 0;
  // An upper bound for reserving space; what Save actually writes may be shorter.
  virtual HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) = 0;
};


// ------------------------------------------------------------ video window
// The bitmap and video format records of video media types (a positive
// biHeight is a bottom-up bitmap, a negative one top-down) and the video
// window a video renderer offers (the graph answers it while it holds one).
constexpr long OATRUE = -1;
// True is -1 in this family of interfaces, not the 1 of a BOOL. Comparing a returned flag with
// OAFALSE works for either, while comparing it with TRUE would miss OATRUE.
constexpr long OAFALSE = 0;

// BITMAPINFOHEADER: platform/win/WinStyles.h.

struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  // The duration of a frame in units of 100 ns: 25 frames per second give 400,000. It may be 0
  // when the rate is unknown, so test it before dividing.
  REFERENCE_TIME AvgTimePerFrame;
  // Must stay the last member, because a colour table or colour masks follow it directly in the
  // format block. cbFormat can thus be more than 88, and copying just this struct loses them.
  BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88);

struct IVideoWindow : IDispatch {
  FV_IID("{56A868B4-0AD4-11CE-B03A-0020AF0BA770}");
  virtual HRESULT put_Caption(BSTR strCaption) = 0;
  virtual HRESULT get_Caption(BSTR* strCaption) = 0;
  virtual HRESULT put_WindowStyle(long WindowStyle) = 0;
  virtual HRESULT get_WindowStyle(long* WindowStyle) = 0;
  virtual HRESULT put_WindowStyleEx(long WindowStyleEx) = 0;
  virtual HRESULT get_WindowStyleEx(long* WindowStyleEx) = 0;
  virtual HRESULT put_AutoShow(long AutoShow) = 0;
  virtual HRESULT get_AutoShow(long* AutoShow) = 0;
  virtual HRESULT put_WindowState(long WindowState) = 0;
  virtual HRESULT get_WindowState(long* WindowState) = 0;
  virtual HRESULT put_BackgroundPalette(long BackgroundPalette) = 0;
  virtual HRESULT get_BackgroundPalette(long* pBackgroundPalette) = 0;
  virtual HRESULT put_Visible(long Visible) = 0;
  virtual HRESULT get_Visible(long* pVisible) = 0;
  virtual HRESULT put_Left(long Left) = 0;
  virtual HRESULT get_Left(long* pLeft) = 0;
  virtual HRESULT put_Width(long Width) = 0;
  virtual HRESULT get_Width(long* pWidth) = 0;
  virtual HRESULT put_Top(long Top) = 0;
  virtual HRESULT get_Top(long* pTop) = 0;
  virtual HRESULT put_Height(long Height) = 0;
  virtual HRESULT get_Height(long* pHeight) = 0;
  // Makes the video window a child of Owner. Before the owner is destroyed, the window should be
  // hidden and the owner set back to 0, or it goes on sending messages to a window that no longer
  // exists.
  virtual HRESULT put_Owner(OAHWND Owner) = 0;
  virtual HRESULT get_Owner(OAHWND* Owner) = 0;
  // Sends the mouse and keyboard messages of the video window on to another window, which is how
  // an application gets clicks on the picture.
  virtual HRESULT put_MessageDrain(OAHWND Drain) = 0;
  virtual HRESULT get_MessageDrain(OAHWND* Drain) = 0;
  virtual HRESULT get_BorderColor(long* Color) = 0;
  virtual HRESULT put_BorderColor(long Color) = 0;
  virtual HRESULT get_FullScreenMode(long* FullScreenMode) = 0;
  virtual HRESULT put_FullScreenMode(long FullScreenMode) = 0;
  virtual HRESULT SetWindowForeground(long Focus) = 0;
  // Windows sends some messages, such as palette and display changes, to top-level windows only.
  // The owner passes them on here so that an embedded video window can react too.
  virtual HRESULT NotifyOwnerMessage(OAHWND hwnd, long uMsg, LONG_PTR wParam, LONG_PTR lParam) = 0;
  // With an owner set, the coordinates are relative to its client area, otherwise to the screen.
  // One call avoids the intermediate layouts that setting the four values separately would show.
  virtual HRESULT SetWindowPosition(long Left, long Top, long Width, long Height) = 0;
  virtual HRESULT GetWindowPosition(long* pLeft, long* pTop, long* pWidth, long* pHeight) = 0;
  virtual HRESULT GetMinIdealImageSize(long* pWidth, long* pHeight) = 0;
  virtual HRESULT GetMaxIdealImageSize(long* pWidth, long* pHeight) = 0;
  virtual HRESULT GetRestorePosition(long* pLeft, long* pTop, long* pWidth, long* pHeight) = 0;
  virtual HRESULT HideCursor(long HideCursor) = 0;
  virtual HRESULT IsCursorHidden(long* CursorHidden) = 0;
};

// ----------------------------------------------------- property sets, TV audio
// Properties of a pin or filter by set and number (a capture pin's category
// is AMPROPERTY_PIN_CATEGORY of AMPROPSETID_Pin), and the TV audio modes of
// a capture filter.
constexpr DWORD AMPROPERTY_PIN_CATEGORY = 0;
constexpr DWORD AMPROPERTY_PIN_MEDIUM = 1;
constexpr DWORD KSPROPERTY_SUPPORT_GET = 1;
// The two support values are bits: QuerySupported gives 3 for a property that can be both read and
// written.
constexpr DWORD KSPROPERTY_SUPPORT_SET = 2;

struct IKsPropertySet : IInterface {
  FV_IID("{31EFAC30-515C-11D0-A9AA-00AA0061BE93}");
  virtual HRESULT Set(REFGUID guidPropSet, DWORD dwPropID, void* pInstanceData, DWORD cbInstanceData,
                      void* pPropData, DWORD cbPropData) = 0;
  // *pcbReturned: the bytes written to pPropData.
  virtual HRESULT Get(REFGUID guidPropSet, DWORD dwPropID, void* pInstanceData, DWORD cbInstanceData,
                      void* pPropData, DWORD cbPropData, DWORD* pcbReturned) = 0;
  // Lets a caller find out whether a set and property exist before exchanging data whose layout
  // depends on both.
  virtual HRESULT QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) = 0;
};

struct IAMTunerNotification;

struct IAMTVAudio : IInterface {
  FV_IID("{83EC1C30-23D1-11D1-99E6-00A0C9560266}");
  virtual HRESULT GetHardwareSupportedTVAudioModes(long* plModes) = 0;
  virtual HRESULT GetAvailableTVAudioModes(long* plModes) = 0;
  virtual HRESULT get_TVAudioMode(long* plMode) = 0;
  virtual HRESULT put_TVAudioMode(long lMode) = 0;
  // The callback is not counted.
  virtual HRESULT RegisterNotificationCallBack(IAMTunerNotification* pNotify, long lEvents) = 0;
  // Has to run before the callback object is destroyed; as the filter holds no reference on it, it
  // would otherwise call into freed memory.
  virtual HRESULT UnRegisterNotificationCallBack(IAMTunerNotification* pNotify) = 0;
};

// ------------------------------------------------------------------ GUIDs
#define FV_DS_GUID(name, text) inline constexpr GUID name = GUID::Literal(text);
// Joins IID_ to the interface name and takes the value from the interface itself, so IPin yields
// IID_IPin equal to IPin::IID and the two can't drift apart. It reads a static member, so the
// interfaces have to be complete before the list is included.
#define FV_DS_IID(intf) inline constexpr GUID IID_##intf = intf::IID;
#include "directshow/GZDirectShowGuids.inc"
#undef FV_DS_IID
#undef FV_DS_GUID

// ---------------------------------------------------------------- wrappers
// Each binds its library on first use (again on every call while the library
// or an entry point is missing) and calls the entry with its arguments. When
// the library cannot be bound, HRESULT wrappers answer
// HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) and pointer wrappers nullptr.
HRESULT QzInitialize(void* pvReserved);
// Balances one successful QzInitialize on the same thread, and S_FALSE from that call counts as a
// success. Interfaces obtained in between must be released first.
void QzUninitialize();
void QzFreeUnusedLibraries();
HRESULT QzGetMalloc(DWORD dwMemContext, IMalloc** ppMalloc);
void* QzTaskMemAlloc(SIZE_T cb);
// A null result for a nonzero size leaves the old block allocated. Keep the old pointer until the
// result has been checked, because assigning straight over it would leak the block.
void* QzTaskMemRealloc(void* pv, SIZE_T cb);
void QzTaskMemFree(void* pv);
// With a non-null pUnkOuter the object becomes part of an outer one, and riid must then be
// IID_IUnknown, since the outer object needs the inner one's own IUnknown.
HRESULT QzCreateFilterObject(REFCLSID clsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv);
HRESULT QzCLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid);
// cbMax counts characters, not bytes. The text with its braces and terminating zero takes 39, and
// a smaller buffer gives 0.
int QzStringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cbMax);

DWORD AMGetErrorTextA(HRESULT hr, char* pbuffer, DWORD MaxLen);
// MaxLen is a number of characters, so sizeof of a WCHAR array would claim twice the space there
// is.
DWORD AMGetErrorTextW(HRESULT hr, WCHAR* pbuffer, DWORD MaxLen);
DWORD AMGetErrorText(HRESULT hr, char* pbuffer, DWORD MaxLen);

HRESULT DMORegister(LPCWSTR szName, REFCLSID clsidDMO, REFGUID guidCategory, DWORD dwFlags, DWORD cInTypes,
                    const DMO_PARTIAL_MEDIATYPE* pInTypes, DWORD cOutTypes, const DMO_PARTIAL_MEDIATYPE* pOutTypes);
HRESULT DMOUnregister(REFCLSID clsidDMO, REFGUID guidCategory);
// Each requested count is the capacity of its array, and the supplied count tells how many entries
// were filled. Entries past that number are not set.
HRESULT DMOGetTypes(REFCLSID clsidDMO, ULONG ulInputTypesRequested, ULONG* pulInputTypesSupplied,
                    DMO_PARTIAL_MEDIATYPE* pInputTypes, ULONG ulOutputTypesRequested, ULONG* pulOutputTypesSupplied,
                    DMO_PARTIAL_MEDIATYPE* pOutputTypes);
HRESULT DMOEnum(REFGUID guidCategory, DWORD dwFlags, DWORD cInTypes, const DMO_PARTIAL_MEDIATYPE* pInTypes,
                DWORD cOutTypes, const DMO_PARTIAL_MEDIATYPE* pOutTypes, IEnumDMO** ppEnum);
// The array bound in the parameter is not enforced, as the compiler treats it as a plain pointer.
// The caller must provide room for 80 characters, because no length is passed.
HRESULT DMOGetName(REFCLSID clsidDMO, WCHAR szName[80]);
// Works on a record the caller already has and allocates just its format block. It pairs with
// MoFreeMediaType, whereas MoCreateMediaType also allocates the record and pairs with
// MoDeleteMediaType. Crossing the pairs leaks the record or frees memory that was not allocated.
HRESULT MoInitMediaType(AM_MEDIA_TYPE* pmt, DWORD cbFormat);
HRESULT MoFreeMediaType(AM_MEDIA_TYPE* pmt);
// Overwrites the destination without freeing what it held, so a record in use has to go through
// MoFreeMediaType first.
HRESULT MoCopyMediaType(AM_MEDIA_TYPE* pmtDest, const AM_MEDIA_TYPE* pmtSrc);
HRESULT MoCreateMediaType(AM_MEDIA_TYPE** ppmt, DWORD cbFormat);
HRESULT MoDeleteMediaType(AM_MEDIA_TYPE* pmt);
HRESULT MoDuplicateMediaType(AM_MEDIA_TYPE** ppmtDest, const AM_MEDIA_TYPE* pmtSrc);

HRESULT KsCreateAllocator(HANDLE ConnectionHandle, void* AllocatorFraming, HANDLE* AllocatorHandle);
HRESULT KsCreateClock(HANDLE ConnectionHandle, void* ClockCreate, HANDLE* ClockHandle);
HRESULT KsCreatePin(HANDLE FilterHandle, void* Connect, DWORD DesiredAccess, HANDLE* ConnectionHandle);
HRESULT KsCreateTopologyNode(HANDLE ParentHandle, void* NodeCreate, DWORD DesiredAccess, HANDLE* NodeHandle);
HRESULT KsResolveRequiredAttributes(void* DataRange, void* Attributes);
HRESULT KsOpenDefaultDevice(REFGUID Category, DWORD Access, HANDLE* DeviceHandle);
HRESULT KsSynchronousDeviceControl(HANDLE Handle, ULONG IoControl, void* InBuffer, ULONG InLength, void* OutBuffer,
                                   ULONG OutLength, ULONG* BytesReturned);
// On success Items points to task memory of a size known only to the callee, and the caller frees
// it.
HRESULT KsGetMultiplePinFactoryItems(HANDLE FilterHandle, ULONG PinFactoryId, ULONG PropertyId, void** Items);
HRESULT KsGetMediaTypeCount(HANDLE FilterHandle, ULONG PinFactoryId, ULONG* MediaTypeCount);
// Position runs from 0 to the count from KsGetMediaTypeCount less one. The record is the caller's,
// and the format block placed in it must be freed after use.
HRESULT KsGetMediaType(int Position, AM_MEDIA_TYPE* AmMediaType, HANDLE FilterHandle, ULONG PinFactoryId);

namespace gzds {
// Every GUID constant the unit declares (GZDirectShowGuids.inc and the DMO
// interfaces), by name: constant data, for tests.
struct GuidRow {
  const char* Name;
  GUID Value;
};
// The result is a bare pointer to the first row, so count is what bounds a loop over the table.
// The rows are constant data and are not to be freed.
const GuidRow* DeclaredGuids(std::size_t& count);

// Which of the five libraries are bound now (for tests).
bool Ole32Bound();
// Turns true through a wrapper that needs the library, not through including this header, so a
// test has to call one first.
bool QuartzBound();
bool MsdmoBound();
bool KsuserBound();
bool KsproxyBound();
// Unbinds all five (what the unit's end does).
void UnloadAll();
}  // namespace gzds

extern const rtl::Unit GZDirectShowUnit;

// The DirectX Media Object declarations.
#include "directshow/GZDirectShowDMO.h"
