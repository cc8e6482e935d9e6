// The media object of a LADSPA plugin: IMediaObject (one input, one output,
// 32-bit float or 16-bit PCM, output type = input type), IMediaObjectInPlace,
// IMediaParamInfo and IMediaParams with envelopes. Every method takes the
// object's recursive lock, which Lock(TRUE) holds for its caller.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "directshow/DSBaseClass.h"
#include "platform/com/ComApi.h"
#include "platform/dmo/DmoInternal.h"
#include "platform/mm/MMTypes.h"

namespace dmo {
namespace {

// Lets a host run a LADSPA plugin on interleaved audio through the DMO calls. The input type is
// set first, which makes the plugin instances, and then an equal output type. ProcessInput holds
// one buffer and ProcessOutput copies it, in pieces if need be, into the caller's buffer; both
// that path and the in-place call end in the private Process. There the channels are split, the
// run is cut where envelopes change, and RunPlugin hands the current values and audio to the
// instances. Values, envelopes, held input and stream position are shared under one mutex.
constexpr std::uint16_t kTagPcm = 1, kTagFloat = 3, kTagExtensible = 0xFFFE;
constexpr DWORD kGridFrames = 32;  // moving curves are evaluated this often

// What ParseType takes from a wave format. BlockAlign is the bytes of one frame over all channels,
// for example 8 for stereo float and 4 for stereo 16-bit; byte counts are divided by it to get
// frames.
struct DmoFormat {
  bool Float = true;
  std::uint16_t Channels = 0;
  std::uint32_t Rate = 0;
  std::uint16_t BlockAlign = 0;
};

class TLadspaDmo : public TInterfacedObject,
                   public IMediaObject,
                   public IMediaObjectInPlace,
                   public IMediaParamInfo,
                   public IMediaParams {
public:
  FV_INTERFACES(IMediaObject, IMediaObjectInPlace, IMediaParamInfo, IMediaParams)

  explicit TLadspaDmo(const Plugin* plugin) : P(plugin) {
    const std::size_t n = P->Params.size();
    FValues.resize(n);
    FSet.assign(n, false);
    FEnvelopes.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      float lo, hi;
      // No type is set yet, so the neutral values are taken at 44100, the rate that Rate() also
      // falls back to. FitValues replaces them once a type brings a rate.
      P->Params[i].Range(44100, lo, hi, FValues[i]);
    }
  }
  ~TLadspaDmo() override { ClearTypes(); }

  // ------------------------------------------------------- IMediaObject
  HRESULT GetStreamCount(DWORD* pcIn, DWORD* pcOut) override {
    if (!pcIn || !pcOut)
      return E_POINTER;
    *pcIn = *pcOut = 1;
    return S_OK;
  }
  HRESULT GetInputStreamInfo(DWORD i, DWORD* pdwFlags) override {
    if (i != 0)
      return DMO_E_INVALIDSTREAMINDEX;
    if (!pdwFlags)
      return E_POINTER;
    *pdwFlags = DMO_INPUT_STREAMF_WHOLE_SAMPLES | DMO_INPUT_STREAMF_FIXED_SAMPLE_SIZE;
    return S_OK;
  }
  HRESULT GetOutputStreamInfo(DWORD i, DWORD* pdwFlags) override {
    if (i != 0)
      return DMO_E_INVALIDSTREAMINDEX;
    if (!pdwFlags)
      return E_POINTER;
    *pdwFlags = DMO_OUTPUT_STREAMF_WHOLE_SAMPLES | DMO_OUTPUT_STREAMF_FIXED_SAMPLE_SIZE;
    return S_OK;
  }
  HRESULT GetInputType(DWORD i, DWORD typeIndex, DMO_MEDIA_TYPE* pmt) override {
    if (i != 0)
      return DMO_E_INVALIDSTREAMINDEX;
    // Both entries are partial types without a format block: float first, then PCM. A null pmt
    // only asks whether the index exists.
    if (typeIndex > 1)
      return DMO_E_NO_MORE_ITEMS;
    if (!pmt)
      return S_OK;
    *pmt = AM_MEDIA_TYPE{};
    pmt->majortype = MEDIATYPE_Audio;
    pmt->subtype = typeIndex == 0 ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
    return S_OK;
  }
  HRESULT GetOutputType(DWORD i, DWORD typeIndex, DMO_MEDIA_TYPE* pmt) override {
    if (i != 0)
      return DMO_E_INVALIDSTREAMINDEX;
    std::lock_guard g(FMutex);
    // The one type offered is a copy of the input type, so there is nothing to list before that is
    // set.
    if (!FInSet)
      return DMO_E_TYPE_NOT_SET;
    if (typeIndex > 0)
      return DMO_E_NO_MORE_ITEMS;
    return pmt ? MoCopyEntry(pmt, &FInType) : S_OK;
  }
  HRESULT SetInputType(DWORD i, const DMO_MEDIA_TYPE* pmt, DWORD flags) override {
    if (i != 0)
      return DMO_E_INVALIDSTREAMINDEX;
    std::lock_guard g(FMutex);
    if (flags & DMO_SET_TYPEF_CLEAR) {
      ClearTypes();
      return S_OK;
    }
    DmoFormat f;
    if (!pmt)
      return E_POINTER;
    if (!ParseType(*pmt, f))
      return DMO_E_TYPE_NOT_ACCEPTED;
    if (flags & DMO_SET_TYPEF_TEST_ONLY)
      return S_OK;
    // A type the plugin cannot be made for leaves the types, instances,
    // values and held input of the type set before.
    const std::vector<float> values = FValues;
    // Has to come before MakeInstances, which copies FValues into the control cells of the new
    // instances. FRate still holds the old rate here, so the new one is passed in.
    FitValues(f.Rate);
    if (!MakeInstances(f)) {
      FValues = values;
      return DMO_E_TYPE_NOT_ACCEPTED;
    }
    DropInput();
    if (FInSet)
      QBDSFreeMediaType(FInType);
    if (FOutSet)
      QBDSFreeMediaType(FOutType);
    // A new input type drops the output type, so the caller has to set the output again before it
    // can process.
    FOutSet = false;
    FFormat = f;
    FInSet = true;
    MoCopyEntry(&FInType, pmt);
    return S_OK;
  }
  HRESULT SetOutputType(DWORD i, const DMO_MEDIA_TYPE* pmt, DWORD flags) override {
    if (i != 0)
      return DMO_E_INVALIDSTREAMINDEX;
    std::lock_guard g(FMutex);
    if (flags & DMO_SET_TYPEF_CLEAR) {
      if (FOutSet)
        QBDSFreeMediaType(FOutType);
      FOutSet = false;
      return S_OK;
    }
    if (!pmt)
      return E_POINTER;
    if (!FInSet)
      return DMO_E_TYPE_NOT_SET;
    // Process writes its result over the same bytes in the same layout, so an output that differs
    // in rate, channels or sample format cannot be served.
    if (!DSIsEqualMediaType(*pmt, FInType))
      return DMO_E_TYPE_NOT_ACCEPTED;
    if (flags & DMO_SET_TYPEF_TEST_ONLY)
      return S_OK;
    if (FOutSet)
      QBDSFreeMediaType(FOutType);
    FOutSet = true;
    MoCopyEntry(&FOutType, pmt);
    return S_OK;
  }
  HRESULT GetInputCurrentType(DWORD i, DMO_MEDIA_TYPE* pmt) override {
    if (i != 0)
      return DMO_E_INVALIDSTREAMINDEX;
    if (!pmt)
      return E_POINTER;
    std::lock_guard g(FMutex);
    return FInSet ? MoCopyEntry(pmt, &FInType) : DMO_E_TYPE_NOT_SET;
  }
  HRESULT GetOutputCurrentType(DWORD i, DMO_MEDIA_TYPE* pmt) override {
    if (i != 0)
      return DMO_E_INVALIDSTREAMINDEX;
    if (!pmt)
      return E_POINTER;
    std::lock_guard g(FMutex);
    return FOutSet ? MoCopyEntry(pmt, &FOutType) : DMO_E_TYPE_NOT_SET;
  }
  HRESULT GetInputSizeInfo(DWORD i, DWORD* pcbSize, DWORD* pcbMaxLookahead, DWORD* pcbAlignment) override {
    if (i != 0)
      return DMO_E_INVALIDSTREAMINDEX;
    if (!pcbSize || !pcbMaxLookahead || !pcbAlignment)
      return E_POINTER;
    std::lock_guard g(FMutex);
    // The size and alignment below ask for no more than one whole frame at any address, since
    // Process moves samples with memcpy.
    if (!FInSet)
      return DMO_E_TYPE_NOT_SET;
    *pcbSize = FFormat.BlockAlign;
    *pcbMaxLookahead = 0;
    *pcbAlignment = 1;
    return S_OK;
  }
  HRESULT GetOutputSizeInfo(DWORD i, DWORD* pcbSize, DWORD* pcbAlignment) override {
    if (i != 0)
      return DMO_E_INVALIDSTREAMINDEX;
    if (!pcbSize || !pcbAlignment)
      return E_POINTER;
    std::lock_guard g(FMutex);
    if (!FOutSet)
      return DMO_E_TYPE_NOT_SET;
    *pcbSize = FFormat.BlockAlign;
    *pcbAlignment = 1;
    return S_OK;
  }
  HRESULT GetInputMaxLatency(DWORD i, REFERENCE_TIME*) override {
    return i != 0 ? DMO_E_INVALIDSTREAMINDEX : E_NOTIMPL;
  }
  HRESULT SetInputMaxLatency(DWORD i, REFERENCE_TIME) override {
    return i != 0 ? DMO_E_INVALIDSTREAMINDEX : E_NOTIMPL;
  }
  HRESULT Flush() override {
    std::lock_guard g(FMutex);
    DropInput();
    // New instances are how the plugin's inner state, such as a delay tail, is dropped. Types,
    // parameter values and envelopes stay, and time counts from 0 until an input brings a
    // timestamp.
    if (FInSet)
      MakeInstances(FFormat);
    FFramePos = 0;
    FBaseTime = 0;
    FFramesSinceBase = 0;
    return S_OK;
  }
  HRESULT Discontinuity(DWORD i) override {
    if (i != 0)
      return DMO_E_INVALIDSTREAMINDEX;
    std::lock_guard g(FMutex);
    if (!FInSet || !FOutSet)
      return DMO_E_TYPE_NOT_SET;
    // Nothing is drained at this point: held input has to be taken out through ProcessOutput
    // first.
    return FInput ? DMO_E_NOTACCEPTING : S_OK;
  }
  HRESULT AllocateStreamingResources() override {
    std::lock_guard g(FMutex);
    return FInSet && FOutSet ? S_OK : DMO_E_TYPE_NOT_SET;
  }
  HRESULT FreeStreamingResources() override { return S_OK; }
  HRESULT GetInputStatus(DWORD i, DWORD* dwFlags) override {
    if (i != 0)
      return DMO_E_INVALIDSTREAMINDEX;
    if (!dwFlags)
      return E_POINTER;
    std::lock_guard g(FMutex);
    *dwFlags = FInput ? 0 : DMO_INPUT_STATUSF_ACCEPT_DATA;
    return S_OK;
  }
  HRESULT ProcessInput(DWORD i, IMediaBuffer* pBuffer, DWORD dwFlags, REFERENCE_TIME rtTimestamp,
                       REFERENCE_TIME rtTimelength) override {
    if (i != 0)
      return DMO_E_INVALIDSTREAMINDEX;
    if (!pBuffer)
      return E_POINTER;
    std::lock_guard g(FMutex);
    if (!FInSet || !FOutSet)
      return DMO_E_TYPE_NOT_SET;
    if (FInput)
      return DMO_E_NOTACCEPTING;
    BYTE* data = nullptr;
    DWORD length = 0;
    if (Failed(pBuffer->GetBufferAndLength(&data, &length)) || (length && !data))
      return E_INVALIDARG;
    if (length % FFormat.BlockAlign != 0)
      return E_INVALIDARG;
    // Without the time flag a buffer continues the timeline, as FFramesSinceBase keeps counting
    // from the last timestamp given. An empty buffer still sets the base, but it is not held, and
    // S_FALSE tells the caller that no output will come of it.
    if (dwFlags & DMO_INPUT_DATA_BUFFERF_TIME) {
      FBaseTime = rtTimestamp;
      FFramesSinceBase = 0;
    }
    (void)rtTimelength;
    if (length == 0)
      return S_FALSE;
    // The reference keeps the buffer alive while FInData points into it; DropInput clears both
    // together.
    FInput = Ref<IMediaBuffer>(pBuffer);
    FInData = data;
    FInLength = length;
    FInDone = 0;
    FInSync = (dwFlags & DMO_INPUT_DATA_BUFFERF_SYNCPOINT) != 0;
    return S_OK;
  }
  HRESULT ProcessOutput(DWORD dwFlags, DWORD cOutputBufferCount, DMO_OUTPUT_DATA_BUFFER* pOutputBuffers,
                        DWORD* pdwStatus) override {
    if (cOutputBufferCount != 1)
      return E_INVALIDARG;
    if (!pOutputBuffers)
      return E_POINTER;
    std::lock_guard g(FMutex);
    if (pdwStatus)
      *pdwStatus = 0;
    DMO_OUTPUT_DATA_BUFFER& out = pOutputBuffers[0];
    out.dwStatus = 0;
    if (!FInSet || !FOutSet)
      return DMO_E_TYPE_NOT_SET;
    if (!FInput)
      return S_FALSE;
    if (!out.pBuffer) {
      if (!(dwFlags & DMO_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER))
        return E_POINTER;
      // Discarded input does not reach the plugin, but both positions move on by its frames so
      // that the times of later output stay right.
      const DWORD frames = (FInLength - FInDone) / FFormat.BlockAlign;
      FFramesSinceBase += frames;
      FFramePos += frames;
      DropInput();
      return S_OK;
    }
    BYTE* dest = nullptr;
    DWORD destLength = 0, destMax = 0;
    if (Failed(out.pBuffer->GetBufferAndLength(&dest, &destLength)) ||
        Failed(out.pBuffer->GetMaxLength(&destMax)) || (destMax && !dest))
      return E_INVALIDARG;
    const DWORD left = FInLength - FInDone;
    // Only whole frames go out: with 8-byte frames and room for 1001 bytes, 125 frames or 1000
    // bytes are written. The rest stays held, and the INCOMPLETE flag asks the caller to come
    // again.
    const DWORD bytes = std::min(left, destMax / FFormat.BlockAlign * FFormat.BlockAlign);
    // Taken before Process moves FFramesSinceBase. The length below is the difference of two frame
    // times, so a piece ends exactly where the next one begins and rounding does not add up. At
    // 44100, 441 frames from a base of 0 span 100000 units, or 10 ms.
    const REFERENCE_TIME start = TimeOfFrame(FFramesSinceBase);
    if (bytes) {
      std::memcpy(dest, FInData + FInDone, bytes);
      Process(dest, bytes / FFormat.BlockAlign);
    }
    out.pBuffer->SetLength(bytes);
    out.rtTimestamp = start;
    out.rtTimelength = TimeOfFrame(FFramesSinceBase) - start;
    out.dwStatus = DMO_OUTPUT_DATA_BUFFERF_TIME | DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH;
    // Only the first piece of a held buffer carries the sync mark.
    if (FInSync && FInDone == 0)
      out.dwStatus |= DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT;
    FInDone += bytes;
    if (FInDone < FInLength)
      out.dwStatus |= DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE;
    else
      DropInput();
    return S_OK;
  }
  HRESULT Lock(LONG bLock) override {
    if (bLock) {
      // The owner is written after the mutex is taken and cleared before it is given back. The
      // other way round, this thread could wipe the id of the next owner.
      FMutex.lock();
      FLockOwner.store(std::this_thread::get_id());
      FUserLocks.fetch_add(1);
      return S_OK;
    }
    // Only the thread that holds the lock can give it back.
    if (FLockOwner.load() != std::this_thread::get_id() || FUserLocks.load() == 0)
      return E_UNEXPECTED;
    // fetch_sub returns the count before the subtraction, so 1 means that the outermost lock is
    // ending.
    if (FUserLocks.fetch_sub(1) == 1)
      FLockOwner.store(std::thread::id());
    FMutex.unlock();
    return S_OK;
  }

  // ------------------------------------------------ IMediaObjectInPlace
  HRESULT Process(ULONG ulSize, BYTE* pData, REFERENCE_TIME refTimeStart, DWORD) override {
    std::lock_guard g(FMutex);
    if (!FInSet || !FOutSet)
      return DMO_E_TYPE_NOT_SET;
    if (ulSize && !pData)
      return E_POINTER;
    if (ulSize % FFormat.BlockAlign != 0)
      return E_INVALIDARG;
    // Each in-place call brings its own start time, so the count since the base begins again at 0.
    // FFramePos runs on, which keeps the grid of moving curves in step from call to call.
    FBaseTime = refTimeStart;
    FFramesSinceBase = 0;
    if (ulSize)
      Process(pData, ulSize / FFormat.BlockAlign);
    return S_OK;
  }
  HRESULT Clone(IMediaObjectInPlace** ppMediaObject) override {
    if (!ppMediaObject)
      return E_POINTER;
    std::lock_guard g(FMutex);
    TLadspaDmo* c = Create<TLadspaDmo>(P);
    c->_AddRef();
    // Values and FSet have to be copied before the types, because SetInputType fits the values to
    // the rate and puts them into the clone's own instances. Held input, stream position and the
    // inner state of the plugins are not carried over. The reference taken above passes to the
    // caller.
    c->FValues = FValues;
    c->FSet = FSet;
    c->FEnvelopes = FEnvelopes;
    c->FSamplesFormat = FSamplesFormat;
    // A clone that cannot take the types (its plugin instances cannot be
    // made) is refused rather than handed out without them.
    HRESULT hr = S_OK;
    if (FInSet)
      hr = c->SetInputType(0, &FInType, 0);
    if (Succeeded(hr) && FOutSet)
      hr = c->SetOutputType(0, &FOutType, 0);
    if (Failed(hr)) {
      c->_Release();
      *ppMediaObject = nullptr;
      return hr;
    }
    *ppMediaObject = static_cast<IMediaObjectInPlace*>(c);
    return S_OK;
  }
  HRESULT GetLatency(REFERENCE_TIME* pLatencyTime) override {
    if (!pLatencyTime)
      return E_POINTER;
    std::lock_guard g(FMutex);
    *pLatencyTime = 0;
    if (P->LatencyPort < 0 || FCtlOut.empty())
      return S_OK;
    // FCtlOut follows the order of ControlOut, so the port number is turned into an index first.
    // The first instance speaks for all of them. Its cells start at 0, so no latency is reported
    // until the plugin writes one; 480 frames at 48000 give 100000 units, or 10 ms.
    const auto at = std::find(P->ControlOut.begin(), P->ControlOut.end(),
                              static_cast<unsigned long>(P->LatencyPort)) - P->ControlOut.begin();
    const double frames = FCtlOut[0][static_cast<std::size_t>(at)];
    if (std::isfinite(frames) && frames > 0)
      *pLatencyTime = std::llround(frames * 1e7 / Rate());
    return S_OK;
  }

  // -------------------------------------------------- IMediaParamInfo
  HRESULT GetParamCount(DWORD* pdwParams) override {
    if (!pdwParams)
      return E_POINTER;
    *pdwParams = static_cast<DWORD>(P->Params.size());
    return S_OK;
  }
  HRESULT GetParamInfo(DWORD index, MP_PARAMINFO* pInfo) override {
    if (index >= P->Params.size())
      return E_INVALIDARG;
    if (!pInfo)
      return E_POINTER;
    std::lock_guard g(FMutex);
    const ParamDesc& d = P->Params[index];
    *pInfo = MP_PARAMINFO{};
    pInfo->mpType = d.Type;
    pInfo->mopCaps = d.Caps();
    d.Range(Rate(), pInfo->mpdMinValue, pInfo->mpdMaxValue, pInfo->mpdNeutralValue);
    CopyText(pInfo->szLabel, d.Label);
    CopyText(pInfo->szUnitText, d.Unit);
    return S_OK;
  }
  HRESULT GetParamText(DWORD index, WCHAR** ppwchText) override {
    if (index >= P->Params.size())
      return E_INVALIDARG;
    if (!ppwchText)
      return E_POINTER;
    const ParamDesc& d = P->Params[index];
    // The texts lie one after the other, each with its own terminator, and one more zero ends the
    // list: label "Gain" with unit "dB" and no enum texts gives Gain, 0, dB, 0, 0. An empty unit
    // still takes its place, so the enum texts start at the third string. The caller frees the
    // block with CoTaskMemFree.
    std::u16string all = com::ToWide(d.Label);
    all.push_back(0);
    all += com::ToWide(d.Unit);
    all.push_back(0);
    for (const String& t : d.EnumTexts) {
      all += com::ToWide(t);
      all.push_back(0);
    }
    all.push_back(0);
    auto* p = static_cast<WCHAR*>(CoTaskMemAlloc(all.size() * sizeof(WCHAR)));
    if (!p)
      return E_OUTOFMEMORY;
    std::memcpy(p, all.data(), all.size() * sizeof(WCHAR));
    *ppwchText = p;
    return S_OK;
  }
  HRESULT GetNumTimeFormats(DWORD* pdw) override {
    if (!pdw)
      return E_POINTER;
    *pdw = 2;
    return S_OK;
  }
  HRESULT GetSupportedTimeFormat(DWORD i, GUID* pguid) override {
    if (!pguid)
      return E_POINTER;
    if (i > 1)
      return E_INVALIDARG;
    *pguid = i == 0 ? GUID_TIME_REFERENCE : GUID_TIME_SAMPLES;
    return S_OK;
  }
  HRESULT GetCurrentTimeFormat(GUID* pguid, MP_TIMEDATA* pTimeData) override {
    if (!pguid || !pTimeData)
      return E_POINTER;
    std::lock_guard g(FMutex);
    *pguid = FSamplesFormat ? GUID_TIME_SAMPLES : GUID_TIME_REFERENCE;
    *pTimeData = FTimeData;
    return S_OK;
  }

  // ------------------------------------------------------ IMediaParams
  HRESULT GetParam(DWORD index, MP_DATA* pValue) override {
    if (index >= P->Params.size())
      return E_INVALIDARG;
    if (!pValue)
      return E_POINTER;
    std::lock_guard g(FMutex);
    *pValue = FValues[index];
    return S_OK;
  }
  HRESULT SetParam(DWORD index, MP_DATA value) override {
    if (index >= P->Params.size() || !std::isfinite(value))
      return E_INVALIDARG;
    std::lock_guard g(FMutex);
    // This only stores the value; the plugin sees it when RunPlugin copies it before the next run.
    // An envelope with a segment already started overwrites it there.
    FValues[index] = Clamped(index, value);
    FSet[index] = true;
    return S_OK;
  }
  HRESULT AddEnvelope(DWORD index, DWORD cSegments, MP_ENVELOPE_SEGMENT* segs) override {
    if (index >= P->Params.size())
      return E_INVALIDARG;
    if (cSegments && !segs)
      return E_POINTER;
    const MP_CAPS caps = P->Params[index].Caps();
    // All segments are checked before the first is added, so a bad one leaves the envelope as it
    // was. A curve has to be exactly one bit, which c & (c - 1) tests (6 & 5 is 4, so 6 is
    // refused), and one that the parameter's caps offer. The two begin flags exclude each other.
    for (DWORD i = 0; i < cSegments; ++i) {
      const MP_ENVELOPE_SEGMENT& s = segs[i];
      const auto c = static_cast<DWORD>(s.iCurve);
      if (c == 0 || (c & (c - 1)) != 0 || !(c & caps) || s.rtStart > s.rtEnd || !std::isfinite(s.valStart) ||
          !std::isfinite(s.valEnd) || s.flags > (MPF_ENVLP_BEGIN_CURRENTVAL | MPF_ENVLP_BEGIN_NEUTRALVAL) ||
          s.flags == (MPF_ENVLP_BEGIN_CURRENTVAL | MPF_ENVLP_BEGIN_NEUTRALVAL))
        return E_INVALIDARG;
    }
    std::lock_guard g(FMutex);
    for (DWORD i = 0; i < cSegments; ++i) {
      Segment s;
      s.Start = segs[i].rtStart;
      s.End = segs[i].rtEnd;
      s.V0 = Clamped(index, segs[i].valStart);
      s.V1 = Clamped(index, segs[i].valEnd);
      s.Curve = segs[i].iCurve;
      s.Flags = segs[i].flags;
      // Segments go in one by one, so a later one in the array replaces an earlier one that it
      // overlaps.
      FEnvelopes[index].Add(s);
    }
    return S_OK;
  }
  HRESULT FlushEnvelope(DWORD index, REFERENCE_TIME start, REFERENCE_TIME end) override {
    if ((index >= P->Params.size() && index != DWORD_ALLPARAMS) || start > end)
      return E_INVALIDARG;
    std::lock_guard g(FMutex);
    // Removing segments does not touch FValues: the parameter stays at the value last computed or
    // set.
    for (std::size_t i = 0; i < FEnvelopes.size(); ++i)
      if (index == DWORD_ALLPARAMS || i == index)
        FEnvelopes[i].Flush(start, end);
    return S_OK;
  }
  HRESULT SetTimeFormat(GUID guidTimeFormat, MP_TIMEDATA mpTimeData) override {
    std::lock_guard g(FMutex);
    if (guidTimeFormat == GUID_TIME_REFERENCE)
      FSamplesFormat = false;
    else if (guidTimeFormat == GUID_TIME_SAMPLES)
      FSamplesFormat = true;
    else
      return E_INVALIDARG;  // music time has no tempo here
    // Kept only to be handed back by GetCurrentTimeFormat. Stored segments are not converted, so
    // from the next run their times are read in the unit chosen here.
    FTimeData = mpTimeData;
    return S_OK;
  }

private:
  bool ParseType(const AM_MEDIA_TYPE& mt, DmoFormat& f) const {
    if (mt.majortype != MEDIATYPE_Audio || mt.formattype != FORMAT_WaveFormatEx || !mt.pbFormat ||
        mt.cbFormat < sizeof(WAVEFORMATEX) || mt.cbFormat > 4096)
      return false;
    WAVEFORMATEX w;
    // Copied out because pbFormat is a plain byte pointer with no promise of alignment.
    std::memcpy(&w, mt.pbFormat, sizeof w);
    std::uint16_t tag = w.wFormatTag;
    // An extensible header names its sample format by SubFormat, which is folded into the two
    // plain tags here; another GUID becomes 0 and is refused below. The 22 is the number of bytes
    // that the extensible structure adds after WAVEFORMATEX.
    if (tag == kTagExtensible) {
      if (mt.cbFormat < sizeof(WAVEFORMATEXTENSIBLE) || w.cbSize < 22)
        return false;
      WAVEFORMATEXTENSIBLE x;
      std::memcpy(&x, mt.pbFormat, sizeof x);
      tag = x.SubFormat == MEDIASUBTYPE_IEEE_FLOAT ? kTagFloat : x.SubFormat == MEDIASUBTYPE_PCM ? kTagPcm : 0;
    }
    // The tag, the media subtype and the sample width have to agree, as Process picks its sample
    // reader from Float alone.
    if (tag == kTagFloat) {
      if (mt.subtype != MEDIASUBTYPE_IEEE_FLOAT || w.wBitsPerSample != 32)
        return false;
      f.Float = true;
    } else if (tag == kTagPcm) {
      if (mt.subtype != MEDIASUBTYPE_PCM || w.wBitsPerSample != 16)
        return false;
      f.Float = false;
    } else {
      return false;
    }
    // A plugin with two audio inputs needs exactly two channels. Another one gets an instance per
    // channel, so 1 to 8 channels will do.
    const bool stereoPlugin = P->AudioIn.size() == 2;
    if (w.nChannels == 0 || w.nChannels > 8 || (stereoPlugin && w.nChannels != 2))
      return false;
    // The block has to be packed without padding, since Process finds sample c of frame f at f *
    // channels + c. Stereo float needs 2 * 4 = 8.
    if (w.nSamplesPerSec == 0 || w.nSamplesPerSec > 1000000 ||
        w.nBlockAlign != w.nChannels * (w.wBitsPerSample / 8))
      return false;
    f.Channels = w.nChannels;
    f.Rate = w.nSamplesPerSec;
    f.BlockAlign = w.nBlockAlign;
    return true;
  }
  void ClearTypes() {
    DropInput();
    FreeInstances();
    if (FInSet)
      QBDSFreeMediaType(FInType);
    if (FOutSet)
      QBDSFreeMediaType(FOutType);
    FInSet = FOutSet = false;
  }
  void DropInput() {
    FInput.reset();
    FInData = nullptr;
    FInLength = FInDone = 0;
  }
  void FreeInstances() {
    for (LADSPA_Handle h : FHandles) {
      // A LADSPA descriptor may leave deactivate null, while cleanup has to be there.
      if (P->Descriptor->deactivate)
        P->Descriptor->deactivate(h);
      P->Descriptor->cleanup(h);
    }
    FHandles.clear();
  }
  // New plugin instances for the format; the old ones are ended once every
  // new one is made, and kept when one cannot be.
  bool MakeInstances(const DmoFormat& f) {
    const LADSPA_Descriptor* d = P->Descriptor;
    // One instance takes both channels of a stereo plugin; otherwise each channel has its own, so
    // that the state of one does not leak into another.
    const std::size_t count = P->AudioIn.size() == 2 ? 1 : f.Channels;
    std::vector<LADSPA_Handle> handles;
    for (std::size_t n = 0; n < count; ++n) {
      LADSPA_Handle h = d->instantiate(d, f.Rate);
      if (!h) {
        for (LADSPA_Handle made : handles)
          d->cleanup(made);
        return false;
      }
      handles.push_back(h);
    }
    // The old instances hold addresses of the cells in FCtl and FCtlOut, so they are ended before
    // those are replaced.
    FreeInstances();
    FHandles = std::move(handles);
    // Sized before a port is connected, because the plugins keep the addresses of these cells; a
    // resize while instances live would leave them pointing at freed memory.
    FCtl.assign(count, std::vector<LADSPA_Data>(P->Params.size(), 0));
    FCtlOut.assign(count, std::vector<LADSPA_Data>(P->ControlOut.size(), 0));
    FRate = f.Rate;
    for (std::size_t n = 0; n < count; ++n) {
      LADSPA_Handle h = FHandles[n];
      for (std::size_t i = 0; i < P->Params.size(); ++i) {
        FCtl[n][i] = FValues[i];
        d->connect_port(h, P->Params[i].Port, &FCtl[n][i]);
      }
      for (std::size_t i = 0; i < P->ControlOut.size(); ++i)
        d->connect_port(h, P->ControlOut[i], &FCtlOut[n][i]);
      // LADSPA allows activate to be null. When present it is called after the control ports are
      // connected and before the first run.
      if (d->activate)
        d->activate(h);
    }
    FFramePos = 0;
    return true;
  }
  // The values at a new rate: bounds of sample-rate hints move with it, so
  // a value never set takes the neutral value at that rate and a set one is
  // held within the new bounds.
  void FitValues(double rate) {
    for (std::size_t i = 0; i < FValues.size(); ++i) {
      float lo, hi, neutral;
      P->Params[i].Range(rate, lo, hi, neutral);
      FValues[i] = FSet[i] ? std::clamp(FValues[i], lo, hi) : neutral;
    }
  }
  double Rate() const { return FRate ? FRate : 44100.0; }
  float Clamped(std::size_t index, float v) const {
    float lo, hi, neutral;
    // Bounds can depend on the sample rate, so they are worked out on each call from the rate in
    // force.
    P->Params[index].Range(Rate(), lo, hi, neutral);
    return std::clamp(v, lo, hi);
  }
  REFERENCE_TIME TimeOfFrame(Int64 frames) const {
    // Counted from the base each time rather than summed per buffer, so the error stays below one
    // unit however long the stream runs.
    return FBaseTime + static_cast<REFERENCE_TIME>(static_cast<long double>(frames) * 10000000.0L / Rate());
  }
  static void CopyText(WCHAR (&dest)[32], const String& s) {
    const std::u16string w = com::ToWide(s);
    // At most 31 characters are kept, leaving the last place of the 32 for the terminator.
    const std::size_t n = std::min<std::size_t>(w.size(), 31);
    std::memcpy(dest, w.data(), n * sizeof(WCHAR));
    dest[n] = 0;
  }

  // Runs the plugin over frames of interleaved data in place, the control
  // values following the envelopes; advances the stream position.
  void Process(BYTE* data, DWORD frames) {
    const std::size_t ch = FFormat.Channels;
    // The scratch buffers may move when they grow, which is why RunPlugin connects the audio ports
    // anew for each piece.
    FIn.resize(ch);
    FOut.resize(ch);
    for (std::size_t c = 0; c < ch; ++c) {
      FIn[c].resize(frames);
      FOut[c].resize(frames);
    }
    if (FFormat.Float) {
      const auto* src = reinterpret_cast<const float*>(data);
      for (DWORD f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < ch; ++c)
          std::memcpy(&FIn[c][f], reinterpret_cast<const BYTE*>(src + f * ch + c), sizeof(float));
    } else {
      for (DWORD f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < ch; ++c) {
          std::int16_t s;
          std::memcpy(&s, data + (f * ch + c) * 2, 2);
          // Full scale is 32768, so -32768 becomes -1.0 and 16384 becomes 0.5.
          FIn[c][f] = static_cast<float>(s) / 32768.0f;
        }
    }
    // Times in the envelope's unit: 100 ns, or frames in the samples format.
    const long double perFrame = FSamplesFormat ? 1.0L : 10000000.0L / Rate();
    // The base time is in 100 ns units in both formats, so for samples it is turned into frames:
    // 100000 units at 48000 are frame 480.
    const long double t0 = FSamplesFormat ? std::llround(static_cast<long double>(FBaseTime) * Rate() / 1e7L) +
                                                static_cast<long double>(FFramesSinceBase)
                                          : FBaseTime + FFramesSinceBase * perFrame;
    std::vector<long double> cuts;
    for (const Envelope& e : FEnvelopes)
      if (!e.Empty())
        e.Boundaries(t0, t0 + frames * perFrame, cuts);
    std::vector<DWORD> cutFrames;
    for (long double t : cuts) {
      // A cut falls on the first frame at or after the boundary: at 44100 a frame lasts about
      // 226.76 units, so a boundary 1000 units in is at 4.41 and cuts at frame 5. The small
      // subtraction keeps rounding noise from pushing an exact hit to the next frame. Frame 0
      // needs no cut, as a run starts there anyway.
      const long double f = std::ceil((t - t0) / perFrame - 1e-9L);
      if (f > 0 && f < frames)
        cutFrames.push_back(static_cast<DWORD>(f));
    }
    std::sort(cutFrames.begin(), cutFrames.end());
    std::size_t nextCut = 0;
    DWORD pos = 0;
    while (pos < frames) {
      bool moving = false;
      const long double t = t0 + pos * perFrame;
      for (std::size_t i = 0; i < FEnvelopes.size(); ++i) {
        if (FEnvelopes[i].Empty())
          continue;
        float lo, hi, neutral;
        P->Params[i].Range(Rate(), lo, hi, neutral);
        bool m = false;
        // The last value goes in as the current one, so a begin flag picks up where the parameter
        // stands, and the result stays in FValues for the next piece and for GetParam. The clamp
        // applies the bounds at the present rate, which may have changed since the segment was
        // added.
        FValues[i] = std::clamp(FEnvelopes[i].ValueAt(t, FValues[i], neutral, m), lo, hi);
        moving = moving || m;
      }
      // Equal cuts from several envelopes, and those already reached, are skipped, so the end
      // chosen next lies after pos and the loop moves on.
      while (nextCut < cutFrames.size() && cutFrames[nextCut] <= pos)
        ++nextCut;
      DWORD end = nextCut < cutFrames.size() ? cutFrames[nextCut] : frames;
      if (moving) {
        // The next multiple of 32 in the whole stream, seen from this buffer: with FFramePos 100
        // and pos 0 it is 128 - 100 = 28. Counting from the stream rather than the buffer keeps
        // these points the same however the host sizes its buffers. With no curve moving, the
        // values hold until the next cut and one longer run is enough.
        const Int64 grid = (FFramePos + pos) / kGridFrames * kGridFrames + kGridFrames - FFramePos;
        end = std::min<DWORD>(end, static_cast<DWORD>(grid));
      }
      RunPlugin(pos, end - pos);
      pos = end;
    }
    // Moved only after the loop, which works from the old positions; ProcessOutput reads the new
    // one to get the length of its piece.
    FFramesSinceBase += frames;
    FFramePos += frames;
    if (FFormat.Float) {
      auto* dst = reinterpret_cast<float*>(data);
      for (DWORD f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < ch; ++c)
          std::memcpy(reinterpret_cast<BYTE*>(dst + f * ch + c), &FOut[c][f], sizeof(float));
    } else {
      for (DWORD f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < ch; ++c) {
          const float v = FOut[c][f] * 32768.0f;
          // A sample of 1.0 scales to 32768 and is held at 32767. NaN and infinity become silence,
          // because converting them to an integer has no defined result.
          const long r = std::isfinite(v) ? std::lrint(std::clamp(v, -32768.0f, 32767.0f)) : 0;
          const auto s = static_cast<std::int16_t>(r);
          std::memcpy(data + (f * ch + c) * 2, &s, 2);
        }
    }
  }

  void RunPlugin(DWORD from, DWORD count) {
    if (count == 0)
      return;
    const LADSPA_Descriptor* d = P->Descriptor;
    for (std::size_t n = 0; n < FHandles.size(); ++n) {
      // The control ports stay connected to these cells, so writing them is all it takes to pass
      // new values. They hold for the whole piece, which is why Process cuts the run where a value
      // changes.
      for (std::size_t i = 0; i < FValues.size(); ++i)
        FCtl[n][i] = FValues[i];
      for (std::size_t k = 0; k < P->AudioIn.size(); ++k) {
        // With two audio inputs the port picks the channel; otherwise the instance does. AudioOut
        // is read at the same index, so it needs at least as many ports as AudioIn.
        const std::size_t c = P->AudioIn.size() == 2 ? k : n;
        // Input and output are separate buffers, so plugins that cannot work in place run as well.
        d->connect_port(FHandles[n], P->AudioIn[k], &FIn[c][from]);
        d->connect_port(FHandles[n], P->AudioOut[k], &FOut[c][from]);
      }
      d->run(FHandles[n], count);
    }
  }

  // Not owned: the Plugin has to outlive each object made from it.
  const Plugin* P;
  // Recursive because a caller that holds Lock(TRUE) goes on to call methods that lock again on
  // the same thread.
  std::recursive_mutex FMutex;
  // The thread Lock(TRUE) holds FMutex for and how often: written by that
  // thread only, read by any.
  std::atomic<std::thread::id> FLockOwner{};
  std::atomic<int> FUserLocks{0};
  // Everything below with FMutex.
  std::vector<float> FValues;
  std::vector<bool> FSet;  // set by the caller (SetParam), not the neutral value
  // One per parameter, with the same index as FValues and P->Params.
  std::vector<Envelope> FEnvelopes;
  bool FSamplesFormat = false;
  MP_TIMEDATA FTimeData = 0;
  bool FInSet = false, FOutSet = false;
  AM_MEDIA_TYPE FInType{}, FOutType{};
  DmoFormat FFormat;
  // Set when instances are made and kept when the types are cleared; 0 means no type was taken yet
  // and Rate() gives 44100.
  std::uint32_t FRate = 0;
  std::vector<LADSPA_Handle> FHandles;
  // Control cells by instance, then by port. The instances read and write them through the
  // addresses given to connect_port.
  std::vector<std::vector<LADSPA_Data>> FCtl, FCtlOut;
  // Scratch audio by channel, then by frame, filled and read within one Process call.
  std::vector<std::vector<float>> FIn, FOut;
  Ref<IMediaBuffer> FInput;
  BYTE* FInData = nullptr;
  // Both in bytes: the size of the held buffer and how much of it ProcessOutput has already taken.
  DWORD FInLength = 0, FInDone = 0;
  bool FInSync = false;
  REFERENCE_TIME FBaseTime = 0;
  // Frames handled since FBaseTime; the two together give the time of the next output frame.
  Int64 FFramesSinceBase = 0;
  Int64 FFramePos = 0;  // frames since the types were set or the last Flush
};

}  // namespace

HRESULT CreateLadspaObject(const Plugin* plugin, IUnknown* outer, REFIID iid, void** obj) {
  if (!obj)
    return E_POINTER;
  *obj = nullptr;
  if (outer)
    return CLASS_E_NOAGGREGATION;
  if (!plugin)
    return REGDB_E_CLASSNOTREG;
  TLadspaDmo* p = Create<TLadspaDmo>(plugin);
  // A reference held across the query: if the interface is not there, the release below ends the
  // object, and otherwise the caller is left with the one from QueryInterface.
  p->_AddRef();
  const HRESULT hr = p->QueryInterface(iid, obj);
  p->_Release();
  return hr;
}

}  // namespace dmo
