// The audio capture filter: one output pin over a wave-in device, in any PCM
// format the device takes (IAMStreamConfig), with buffers of the size asked
// through IAMBufferNegotiation. The device opens when the filter pauses
// (VFW_E_NO_AUDIO_HARDWARE when it cannot, whatever the reason: connecting
// asks the device only whether it takes the format) and records while it runs.
//
// Threads: every block the device fills is delivered downstream from the
// device's callback, stamped with its place in the stream; the block then
// goes back to the device. Inactive stops the deliveries (a flag, then the
// decommit that ends a wait for a buffer) before it resets the device, and
// the reset returns once every callback has run. The flag is cleared, and a
// callback gives its block back, under the pin's add lock: once the flag is
// down no block goes back to the device, so the reset returns every block
// and the close finds none queued. A pause (from running) does not wait for
// a delivery: the graph pauses the renderers first, and a paused renderer
// holds the sample it gets until the run. With a delivery under way the
// device is stopped by that callback once it is back; the block the device
// was filling, which the stop returns, goes at once to a peer that never
// holds samples (a multiplexer) and otherwise ahead of the first block after
// the run.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "directshow/DSBaseClass.h"
#include "platform/com/ComErrorInfo.h"
#include "platform/dshow/DShowInternal.h"
#include "platform/mm/WaveApi.h"
#include "rtl/ByteOrder.h"

namespace dshow {
namespace {

constexpr int BlockCount = 8;

std::vector<BYTE> PcmRecord(std::uint32_t rate, std::uint16_t bits, std::uint16_t channels) {
  std::vector<BYTE> f(18, 0);
  const std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
  rtl::SetLE16(&f[0], WAVE_FORMAT_PCM);
  rtl::SetLE16(&f[2], channels);
  rtl::SetLE32(&f[4], rate);
  rtl::SetLE32(&f[8], rate * align);
  rtl::SetLE16(&f[12], align);
  rtl::SetLE16(&f[14], bits);
  return f;
}

// The formats offered, best first.
const std::vector<std::vector<BYTE>>& Offered() {
  static const std::vector<std::vector<BYTE>> list = [] {
    std::vector<std::vector<BYTE>> l;
    for (std::uint32_t rate : {44100u, 48000u, 22050u, 11025u, 8000u})
      for (std::uint16_t bits : {16, 8})
        for (std::uint16_t channels : {2, 1})
          l.push_back(PcmRecord(rate, bits, channels));
    return l;
  }();
  return list;
}

// A PCM record the pin can capture: 8 to 32 bits, 1 to 8 channels.
bool ValidPcm(const AM_MEDIA_TYPE* mt) {
  if (!mt || mt->majortype != MEDIATYPE_Audio || mt->subtype != MEDIASUBTYPE_PCM ||
      mt->formattype != FORMAT_WaveFormatEx || !mt->pbFormat || mt->cbFormat < 16)
    return false;
  const BYTE* f = mt->pbFormat;
  const std::uint16_t channels = rtl::GetLE16(f + 2), align = rtl::GetLE16(f + 12), bits = rtl::GetLE16(f + 14);
  const std::uint32_t rate = rtl::GetLE32(f + 4);
  return rtl::GetLE16(f) == WAVE_FORMAT_PCM && channels >= 1 && channels <= 8 && rate >= 1000 && rate <= 768000 &&
         (bits == 8 || bits == 16 || bits == 24 || bits == 32) && align == channels * bits / 8;
}

// A wave call's failure as the filter reports it.
HRESULT DeviceFailure(MMRESULT r) {
  if (r == MMSYSERR_NOERROR)
    return S_OK;
  return r == MMSYSERR_NOMEM ? E_OUTOFMEMORY : E_FAIL;
}

class TAudioCapture;

class TCapturePin final : public TDSBaseOutputPin, public IAMStreamConfig, public IAMBufferNegotiation {
public:
  TCapturePin(TAudioCapture* filter, HRESULT& hr, const WaveDeviceKey& device);
  ~TCapturePin() override {
    if (Failed(CloseDevice()))
      AbandonBuffers();
  }
  DS_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(const GUID& iid, void** obj) override {
    if (iid == IAMStreamConfig::IID)
      return GetInterface(static_cast<IAMStreamConfig*>(this), obj);
    if (iid == IAMBufferNegotiation::IID)
      return GetInterface(static_cast<IAMBufferNegotiation*>(this), obj);
    return TDSBaseOutputPin::NonDelegatingQueryInterface(iid, obj);
  }

  // A PCM format the device takes. Only the device's refusal of the format
  // refuses it: a device that is gone or cannot open now fails the pause.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
    if (!ValidPcm(mt))
      return VFW_E_TYPE_NOT_ACCEPTED;
    UINT id = WAVE_MAPPER;
    if (!ResolveWaveDevice(false, FDeviceKey, id))
      return S_OK;
    return waveInOpen(nullptr, id, reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat), 0, 0, WAVE_FORMAT_QUERY) ==
                   WAVERR_BADFORMAT
               ? VFW_E_TYPE_NOT_ACCEPTED
               : S_OK;
  }
  HRESULT SetMediaType(const AM_MEDIA_TYPE* mt) override {
    const HRESULT hr = TDSBaseOutputPin::SetMediaType(mt);
    if (Succeeded(hr))
      FFormat.assign(mt->pbFormat, mt->pbFormat + mt->cbFormat);
    return hr;
  }
  // The format set (or the default) first, then every format offered.
  HRESULT GetMediaType(Integer pos, AM_MEDIA_TYPE* mt) override {
    if (pos < 0)
      return E_INVALIDARG;
    if (pos == 0)
      return FillWaveType(FFormat, mt);
    if (static_cast<std::size_t>(pos) > Offered().size())
      return VFW_S_NO_MORE_ITEMS;
    return FillWaveType(Offered()[static_cast<std::size_t>(pos - 1)], mt);
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
    const long align = rtl::GetLE16(&FFormat[12]);
    long size = FSuggested.cbBuffer > 0 ? FSuggested.cbBuffer : static_cast<long>(rtl::GetLE32(&FFormat[8]) / 20);
    size = std::max(align, size / align * align);
    ALLOCATOR_PROPERTIES want{FSuggested.cBuffers > 0 ? FSuggested.cBuffers : std::max(request->cBuffers, 4L), size,
                              FSuggested.cbAlign > 0 ? FSuggested.cbAlign : std::max(request->cbAlign, 1L),
                              FSuggested.cbPrefix > 0 ? FSuggested.cbPrefix : request->cbPrefix};
    ALLOCATOR_PROPERTIES got{};
    const HRESULT hr = alloc->SetProperties(&want, &got);
    if (Failed(hr))
      return hr;
    FBlockBytes = static_cast<DWORD>(std::min(got.cbBuffer, size) / align * align);
    return FBlockBytes == 0 ? E_FAIL : S_OK;
  }

  HRESULT Active() override {
    HRESULT hr = TDSBaseOutputPin::Active();
    if (Failed(hr))
      return hr;
    hr = OpenDevice();
    if (Failed(hr))
      TDSBaseOutputPin::Inactive();
    return hr;
  }
  HRESULT Inactive() override {
    StopDelivering();
    const HRESULT hr = TDSBaseOutputPin::Inactive();  // ends a wait for a buffer
    const HRESULT closed = CloseDevice();
    return Failed(closed) ? closed : hr;
  }
  void Start() {
    {
      std::lock_guard lock(FAddLock);
      FHalted = false;
      FStopPending = false;
    }
    if (FDevice)
      waveInStart(FDevice);
  }
  // The graph pauses its renderers before this filter, and a paused renderer
  // holds the sample it gets until it runs: the device stops without waiting
  // on a delivery. What it recorded before stopping is held (see Captured);
  // a block on its way downstream stops the device when it comes back.
  void Halt() {
    if (!FDevice)
      return;
    {
      std::lock_guard lock(FAddLock);
      FHalted = true;
      if (FInDelivery > 0) {
        FStopPending = true;
        return;
      }
    }
    waveInStop(FDevice);
  }

  // IAMStreamConfig
  HRESULT SetFormat(AM_MEDIA_TYPE* pmt) override;
  HRESULT GetFormat(AM_MEDIA_TYPE** ppmt) override {
    if (!ppmt)
      return E_POINTER;
    TDSLock lock(*FLock);
    return NewWaveType(FFormat, ppmt);
  }
  HRESULT GetNumberOfCapabilities(int* piCount, int* piSize) override {
    if (!piCount || !piSize)
      return E_POINTER;
    *piCount = static_cast<int>(Offered().size());
    *piSize = sizeof(AUDIO_STREAM_CONFIG_CAPS);
    return S_OK;
  }
  HRESULT GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) override {
    if (!ppmt || !pSCC)
      return E_POINTER;
    *ppmt = nullptr;
    if (iIndex < 0 || static_cast<std::size_t>(iIndex) >= Offered().size())
      return S_FALSE;
    const std::vector<BYTE>& f = Offered()[static_cast<std::size_t>(iIndex)];
    AUDIO_STREAM_CONFIG_CAPS caps{};
    caps.guid = MEDIATYPE_Audio;
    caps.MinimumChannels = caps.MaximumChannels = rtl::GetLE16(&f[2]);
    caps.ChannelsGranularity = 1;
    caps.MinimumBitsPerSample = caps.MaximumBitsPerSample = rtl::GetLE16(&f[14]);
    caps.BitsPerSampleGranularity = 8;
    caps.MinimumSampleFrequency = caps.MaximumSampleFrequency = rtl::GetLE32(&f[4]);
    caps.SampleFrequencyGranularity = 1;
    std::memcpy(pSCC, &caps, sizeof(caps));
    return NewWaveType(f, ppmt);
  }

  // IAMBufferNegotiation: what is asked applies to the next connection.
  HRESULT SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* pprop) override {
    if (!pprop)
      return E_POINTER;
    TDSLock lock(*FLock);
    if (!IsStopped())
      return VFW_E_NOT_STOPPED;
    FSuggested = *pprop;
    return S_OK;
  }
  HRESULT GetAllocatorProperties(ALLOCATOR_PROPERTIES* pprop) override {
    if (!pprop)
      return E_POINTER;
    TDSLock lock(*FLock);
    if (!FAllocator)
      return VFW_E_NOT_CONNECTED;
    return FAllocator->GetProperties(pprop);
  }

private:
  static void CALLBACK_Data(HWAVEIN, UINT msg, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
    if (msg == WIM_DATA)
      reinterpret_cast<TCapturePin*>(instance)->Captured(reinterpret_cast<WAVEHDR*>(param1));
  }
  void Captured(WAVEHDR* block) noexcept;
  // Delivers n bytes at the stream's position, in samples as large as the
  // buffers; false when a sample could not be had or was refused.
  bool DeliverBytes(const char* data, std::size_t n);
  void StopDelivering() {
    std::lock_guard lock(FAddLock);
    FDelivering = false;
  }
  HRESULT OpenDevice();
  // Resets, unprepares and closes the device; a failure keeps the handle
  // and the buffers (the device may still fill them) and is returned.
  HRESULT CloseDevice();
  void AbandonBuffers() noexcept;

  WaveDeviceKey FDeviceKey;
  std::vector<BYTE> FFormat;
  ALLOCATOR_PROPERTIES FSuggested{-1, -1, -1, -1};
  DWORD FBlockBytes = 0;
  HWAVEIN FDevice = nullptr;  // with the filter lock
  std::vector<std::vector<char>> FBuffers;
  std::vector<WAVEHDR> FHeaders;
  std::atomic<bool> FDelivering{false};  // lowered under FAddLock
  std::mutex FAddLock;                   // held around a block's return to the device
  bool FHalted = false;       // with FAddLock: paused since running; blocks are held
  int FInDelivery = 0;        // with FAddLock: callbacks delivering downstream
  bool FStopPending = false;  // with FAddLock: the device stops when they are back
  std::int64_t FPosition = 0;  // bytes delivered; the callback's own
  std::vector<char> FHeld;     // recorded before a pause, not delivered yet; the callback's own
};

class TAudioCapture final : public TDSBaseFilter {
public:
  TAudioCapture(HRESULT& hr, const WaveDeviceKey& device)
      : TDSBaseFilter("Audio capture", nullptr, CLSID_AudioRecord, hr) {
    FPin.reset(Create<TCapturePin>(this, hr, device));
  }
  ~TAudioCapture() override { FPin.reset(); }
  Integer GetPinCount() override { return 1; }
  TDSBasePin* GetPin(Integer n) override { return n == 0 ? FPin.get() : nullptr; }

  HRESULT Run(REFERENCE_TIME start) override {
    TDSLock lock(*FLock);
    const HRESULT hr = TDSBaseFilter::Run(start);
    if (Succeeded(hr) && FPin->IsConnected())
      FPin->Start();
    return hr;
  }
  HRESULT Pause() override {
    TDSLock lock(*FLock);
    if (State() == State_Running && FPin->IsConnected())
      FPin->Halt();
    return TDSBaseFilter::Pause();
  }

private:
  std::unique_ptr<TCapturePin, TObjectFree> FPin;
};

TCapturePin::TCapturePin(TAudioCapture* filter, HRESULT& hr, const WaveDeviceKey& device)
    : TDSBaseOutputPin("Audio capture pin", filter, filter->Lock(), hr, u"Capture"),
      FDeviceKey(device),
      FFormat(Offered().front()) {}

HRESULT TCapturePin::SetFormat(AM_MEDIA_TYPE* pmt) {
  if (!pmt)
    return E_POINTER;
  std::vector<BYTE> was;
  {
    TDSLock lock(*FLock);
    if (!IsStopped())
      return VFW_E_NOT_STOPPED;
    if (!ValidPcm(pmt))
      return VFW_E_INVALIDMEDIATYPE;
    if (!IsConnected()) {
      FFormat.assign(pmt->pbFormat, pmt->pbFormat + pmt->cbFormat);
      return S_OK;
    }
    if (ConnectedPin()->QueryAccept(pmt) != S_OK)
      return VFW_E_INVALIDMEDIATYPE;
    was = FFormat;
    FFormat.assign(pmt->pbFormat, pmt->pbFormat + pmt->cbFormat);
  }
  // The graph takes its own lock and then the filters': reconnecting with
  // this filter's lock held would take them the other way round.
  const HRESULT hr = FFilter->ReconnectPin(this, pmt);
  if (Failed(hr)) {
    TDSLock lock(*FLock);
    if (FFormat.size() == pmt->cbFormat && std::equal(FFormat.begin(), FFormat.end(), pmt->pbFormat))
      FFormat = std::move(was);
  }
  return hr;
}

HRESULT TCapturePin::OpenDevice() {
  if (FDevice) {
    // The last close failed: the device must close before it opens again.
    const HRESULT hr = CloseDevice();
    if (Failed(hr))
      return hr;
  }
  UINT id = WAVE_MAPPER;
  if (!ResolveWaveDevice(false, FDeviceKey, id))
    return VFW_E_NO_AUDIO_HARDWARE;
  try {
    FBuffers.assign(BlockCount, std::vector<char>(FBlockBytes));
    FHeaders.assign(BlockCount, WAVEHDR{});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  FPosition = 0;
  FHeld.clear();
  {
    std::lock_guard lock(FAddLock);
    FHalted = false;
    FStopPending = false;
  }
  const MMRESULT r = waveInOpen(&FDevice, id, reinterpret_cast<const WAVEFORMATEX*>(FFormat.data()),
                                reinterpret_cast<DWORD_PTR>(&CALLBACK_Data), reinterpret_cast<DWORD_PTR>(this),
                                CALLBACK_FUNCTION);
  if (r != MMSYSERR_NOERROR) {
    FDevice = nullptr;
    // The code cannot say which device: the thread's error information does.
    com::SetErrorDescription("Can't open audio capture device \"" +
                                 (FDeviceKey.isDefault ? String("Default Audio Input") : FDeviceKey.name) + "\".",
                             "Audio capture");
    return VFW_E_NO_AUDIO_HARDWARE;
  }
  FDelivering = true;
  for (int i = 0; i < BlockCount; ++i) {
    WAVEHDR& h = FHeaders[static_cast<std::size_t>(i)];
    h.lpData = FBuffers[static_cast<std::size_t>(i)].data();
    h.dwBufferLength = FBlockBytes;
    if (waveInPrepareHeader(FDevice, &h, sizeof(WAVEHDR)) != MMSYSERR_NOERROR ||
        waveInAddBuffer(FDevice, &h, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
      const HRESULT closed = CloseDevice();
      return Failed(closed) ? closed : VFW_E_NO_AUDIO_HARDWARE;
    }
  }
  return S_OK;
}

HRESULT TCapturePin::CloseDevice() {
  StopDelivering();
  if (!FDevice)
    return S_OK;
  // Every queued block comes back, and no callback gives one back any more.
  MMRESULT r = waveInReset(FDevice);
  for (WAVEHDR& h : FHeaders) {
    const MMRESULT u = waveInUnprepareHeader(FDevice, &h, sizeof(WAVEHDR));
    if (r == MMSYSERR_NOERROR)
      r = u;
  }
  const MMRESULT c = waveInClose(FDevice);
  if (c != MMSYSERR_NOERROR)
    return DeviceFailure(c);  // still open: the handle and the buffers stay
  FDevice = nullptr;
  return DeviceFailure(r);
}

// The device could not be closed and may still fill the buffers: they are
// left to it rather than freed under it.
void TCapturePin::AbandonBuffers() noexcept {
  try {
    new std::vector<std::vector<char>>(std::move(FBuffers));
    new std::vector<WAVEHDR>(std::move(FHeaders));
  } catch (...) {
  }
}

bool TCapturePin::DeliverBytes(const char* data, std::size_t n) {
  const std::int64_t avg = std::max<std::uint32_t>(rtl::GetLE32(&FFormat[8]), 1);
  while (n > 0) {
    REFERENCE_TIME start = DSMulDiv64(FPosition, 10000000, avg, 0);
    REFERENCE_TIME stop = DSMulDiv64(FPosition + static_cast<std::int64_t>(n), 10000000, avg, 0);
    Ref<IMediaSample> sample;
    if (Failed(GetDeliveryBuffer(sample, &start, &stop, 0)) || !sample || sample->GetSize() <= 0)
      return false;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    const long k = static_cast<long>(std::min<std::size_t>(n, static_cast<std::size_t>(sample->GetSize())));
    std::memcpy(p, data, static_cast<std::size_t>(k));
    stop = DSMulDiv64(FPosition + k, 10000000, avg, 0);
    sample->SetActualDataLength(k);
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(FPosition == 0);
    FPosition += k;
    if (Deliver(sample.get()) != S_OK)
      return false;
    data += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

void TCapturePin::Captured(WAVEHDR* block) noexcept {
  if (!FDelivering)
    return;
  try {
    const DWORD bytes = std::min(block->dwBytesRecorded, block->dwBufferLength);
    bool hold = false;
    {
      std::lock_guard lock(FAddLock);
      hold = FHalted;
      if (!hold)
        ++FInDelivery;
    }
    // A peer that never waits (a multiplexer writing its file) takes the
    // block now, as while running.
    if (hold && InputPin() && InputPin()->ReceiveCanBlock() == S_FALSE) {
      std::lock_guard lock(FAddLock);
      ++FInDelivery;
      hold = false;
    }
    bool delivered = true;
    if (hold) {
      // Recorded before the pause (the block the device was filling), for a
      // peer that may hold it until the graph runs: it goes ahead of the
      // next block, from the callback after the run.
      FHeld.insert(FHeld.end(), block->lpData, block->lpData + bytes);
    } else {
      delivered = (FHeld.empty() || DeliverBytes(FHeld.data(), FHeld.size())) && DeliverBytes(block->lpData, bytes);
      FHeld.clear();
    }
    // Checked again with the lock that lowers the flag: a block given back
    // after the stop's reset would keep the device busy and its close failing.
    std::lock_guard lock(FAddLock);
    const bool stop = !hold && --FInDelivery == 0 && std::exchange(FStopPending, false);
    if (!delivered) {
      FDelivering = false;  // the peer refuses: stop until the next start
      return;
    }
    if (!FDelivering)
      return;
    block->dwBytesRecorded = 0;
    const MMRESULT r = waveInAddBuffer(FDevice, block, sizeof(WAVEHDR));
    if (r != MMSYSERR_NOERROR) {
      // The device refuses its buffers: the capture cannot go on, and the
      // graph's owner hears so.
      FDelivering = false;
      FFilter->NotifyEvent(EC_ERRORABORT, DeviceFailure(r), 0);
      return;
    }
    // The pause that came meanwhile stops the device, before a run can start
    // it again (that takes this lock first). From inside the callback the
    // stop does not wait: the block it returns comes to this thread after
    // this callback, and is held.
    if (stop)
      waveInStop(FDevice);
  } catch (...) {
    StopDelivering();
  }
}

}  // namespace

HRESULT SetWaveFormatBlock(AM_MEDIA_TYPE* mt, const std::vector<BYTE>& format) {
  mt->formattype = FORMAT_WaveFormatEx;
  mt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(format.size()));
  if (!mt->pbFormat)
    return E_OUTOFMEMORY;
  std::memcpy(mt->pbFormat, format.data(), format.size());
  mt->cbFormat = static_cast<ULONG>(format.size());
  return S_OK;
}

HRESULT FillWaveType(const std::vector<BYTE>& format, AM_MEDIA_TYPE* mt) {
  DSInitMediaType(*mt);
  mt->majortype = MEDIATYPE_Audio;
  mt->subtype = MEDIASUBTYPE_PCM;
  mt->subtype.D1 = rtl::GetLE16(format.data());
  mt->bFixedSizeSamples = TRUE;
  mt->lSampleSize = rtl::GetLE16(&format[12]);
  return SetWaveFormatBlock(mt, format);
}

HRESULT NewWaveType(const std::vector<BYTE>& format, AM_MEDIA_TYPE** ppmt) {
  *ppmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!*ppmt)
    return E_OUTOFMEMORY;
  const HRESULT hr = FillWaveType(format, *ppmt);
  if (Failed(hr)) {
    CoTaskMemFree(*ppmt);
    *ppmt = nullptr;
  }
  return hr;
}

HRESULT CreateAudioCapture(const WaveDeviceKey& device, REFIID iid, void** obj) {
  if (!obj)
    return E_POINTER;
  *obj = nullptr;
  try {
    HRESULT hr = S_OK;
    auto* f = Create<TAudioCapture>(hr, device);
    Ref<IBaseFilter> keep(f);
    if (Failed(hr))
      return hr;
    return keep->QueryInterface(iid, obj);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace dshow
