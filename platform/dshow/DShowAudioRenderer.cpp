// The audio renderer: plays PCM and float samples on the default wave-out
// device. The device paces the stream: Receive blocks while the device queue
// is full, and the end of stream is passed on once the device played it all.
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "directshow/DSBaseClass.h"
#include "platform/dshow/DShowInternal.h"
#include "platform/mm/WaveApi.h"

namespace dshow {
namespace {

constexpr std::size_t MaxQueued = 8;
constexpr std::uint16_t TagPcm = 1, TagFloat = 3, TagExtensible = 0xFFFE;

// Blocks in flight, shared with the device callback.
struct Queue {
  struct Block {
    WAVEHDR header{};
    std::vector<char> data;
  };
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::unique_ptr<Block>> blocks;  // in write order
  std::size_t done = 0;                       // finished blocks at the front
  bool cancelled = false;
};

void CALLBACK_Done(HWAVEOUT, UINT msg, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
  if (msg != WOM_DONE)
    return;
  auto* q = reinterpret_cast<Queue*>(instance);
  std::lock_guard g(q->lock);
  ++q->done;
  q->changed.notify_all();
}

class TAudioRenderer final : public TDSBaseRenderer {
public:
  TAudioRenderer(HRESULT& hr, const WaveDeviceKey& device)
      : TDSBaseRenderer(CLSID_DSoundRender, u"Audio Renderer", nullptr, hr), FDeviceKey(device) {}
  ~TAudioRenderer() override { CloseDevice(); }

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
    if (mt->majortype != MEDIATYPE_Audio || mt->formattype != FORMAT_WaveFormatEx || !mt->pbFormat ||
        mt->cbFormat < sizeof(WAVEFORMATEX))
      return VFW_E_TYPE_NOT_ACCEPTED;
    WAVEFORMATEX wf;
    std::memcpy(&wf, mt->pbFormat, sizeof(wf));
    if (wf.wFormatTag != TagPcm && wf.wFormatTag != TagFloat && wf.wFormatTag != TagExtensible)
      return VFW_E_TYPE_NOT_ACCEPTED;
    UINT id = WAVE_MAPPER;
    if (!ResolveWaveDevice(true, FDeviceKey, id))
      return VFW_E_TYPE_NOT_ACCEPTED;
    const MMRESULT r = waveOutOpen(nullptr, id, reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat), 0, 0,
                                   WAVE_FORMAT_QUERY);
    return r == MMSYSERR_NOERROR ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT SetMediaType(const AM_MEDIA_TYPE* mt) override {
    FFormat.assign(mt->pbFormat, mt->pbFormat + mt->cbFormat);
    return S_OK;
  }
  // The device keeps the time: every sample goes to it at once.
  HRESULT ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME, REFERENCE_TIME&) override { return S_OK; }

  HRESULT Pause() override {
    {
      TDSLock lock(*FLock);
      if (State() == State_Stopped && !FFormat.empty()) {
        const HRESULT hr = OpenDevice();
        if (Failed(hr))
          return hr;
      }
      if (FDevice)
        waveOutPause(FDevice);
    }
    return TDSBaseRenderer::Pause();
  }
  HRESULT Run(REFERENCE_TIME start) override {
    const HRESULT hr = TDSBaseRenderer::Run(start);
    TDSLock lock(*FLock);
    if (Succeeded(hr) && FDevice)
      waveOutRestart(FDevice);
    return hr;
  }
  HRESULT Stop() override {
    SetCancelled(true);
    const HRESULT hr = TDSBaseRenderer::Stop();
    TDSLock lock(*FLock);
    CloseDevice();
    return hr;
  }

  HRESULT DoRenderSample(IMediaSample* sample) override {
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    const long n = sample->GetActualDataLength();
    if (n <= 0)
      return S_OK;
    std::unique_lock g(FQueue.lock);
    Reap(g);
    FQueue.changed.wait(g, [&] { return FQueue.cancelled || FQueue.blocks.size() - FQueue.done < MaxQueued; });
    Reap(g);
    if (FQueue.cancelled || !FDevice)
      return S_FALSE;
    auto block = std::make_unique<Queue::Block>();
    block->data.assign(reinterpret_cast<char*>(p), reinterpret_cast<char*>(p) + n);
    block->header.lpData = block->data.data();
    block->header.dwBufferLength = static_cast<DWORD>(n);
    Queue::Block* raw = block.get();
    FQueue.blocks.push_back(std::move(block));
    g.unlock();
    // The done callback may run inside these calls: they run without the queue lock.
    if (waveOutPrepareHeader(FDevice, &raw->header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR ||
        waveOutWrite(FDevice, &raw->header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
      NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
      std::lock_guard again(FQueue.lock);
      FQueue.cancelled = true;
      return E_FAIL;
    }
    return S_OK;
  }

  // A flush drops what the device has not played yet.
  HRESULT BeginFlush() override {
    SetCancelled(true);
    const HRESULT hr = TDSBaseRenderer::BeginFlush();
    TDSLock lock(*FLock);
    if (FDevice) {
      waveOutReset(FDevice);
      std::unique_lock g(FQueue.lock);
      Reap(g);
    }
    return hr;
  }
  HRESULT EndFlush() override {
    SetCancelled(false);
    return TDSBaseRenderer::EndFlush();
  }

  // The end of stream waits until the device played every block.
  HRESULT EndOfStream() override {
    {
      std::unique_lock g(FQueue.lock);
      FQueue.changed.wait(g, [&] { return FQueue.cancelled || FQueue.done == FQueue.blocks.size(); });
      Reap(g);
    }
    return TDSBaseRenderer::EndOfStream();
  }

private:
  // Releases (or re-arms) a DoRenderSample or EndOfStream waiting on the device.
  void SetCancelled(bool cancelled) {
    std::lock_guard g(FQueue.lock);
    FQueue.cancelled = cancelled;
    FQueue.changed.notify_all();
  }
  // Drops finished blocks (with the queue lock).
  void Reap(std::unique_lock<std::mutex>&) {
    while (FQueue.done > 0 && !FQueue.blocks.empty()) {
      if (FDevice)
        waveOutUnprepareHeader(FDevice, &FQueue.blocks.front()->header, sizeof(WAVEHDR));
      FQueue.blocks.pop_front();
      --FQueue.done;
    }
  }
  HRESULT OpenDevice() {
    SetCancelled(false);
    if (FDevice)
      return S_OK;
    UINT id = WAVE_MAPPER;
    if (!ResolveWaveDevice(true, FDeviceKey, id))
      return E_FAIL;
    const MMRESULT r = waveOutOpen(&FDevice, id, reinterpret_cast<const WAVEFORMATEX*>(FFormat.data()),
                                   reinterpret_cast<DWORD_PTR>(&CALLBACK_Done), reinterpret_cast<DWORD_PTR>(&FQueue),
                                   CALLBACK_FUNCTION);
    if (r != MMSYSERR_NOERROR) {
      FDevice = nullptr;
      return E_FAIL;
    }
    return S_OK;
  }
  // With the filter lock, after streaming stopped.
  void CloseDevice() {
    if (!FDevice)
      return;
    waveOutReset(FDevice);
    {
      std::unique_lock g(FQueue.lock);
      Reap(g);
      FQueue.blocks.clear();
      FQueue.done = 0;
    }
    waveOutClose(FDevice);
    FDevice = nullptr;
  }

  const WaveDeviceKey FDeviceKey;
  std::vector<BYTE> FFormat;
  HWAVEOUT FDevice = nullptr;  // with FLock
  Queue FQueue;
};

}  // namespace

HRESULT CreateAudioRenderer(IUnknown* outer, REFIID iid, void** obj) {
  if (outer) {
    if (obj)
      *obj = nullptr;
    return obj ? CLASS_E_NOAGGREGATION : E_POINTER;
  }
  return CreateAudioRendererFor(WaveDeviceKey{}, iid, obj);
}

HRESULT CreateAudioRendererFor(const WaveDeviceKey& device, REFIID iid, void** obj) {
  if (!obj)
    return E_POINTER;
  *obj = nullptr;
  try {
    HRESULT hr = S_OK;
    auto* r = Create<TAudioRenderer>(hr, device);
    Ref<IBaseFilter> f(r);
    if (Failed(hr))
      return hr;
    return f->QueryInterface(iid, obj);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

const std::vector<StockFilter>& StockFilters() {
  static const std::vector<StockFilter> filters = {{&CLSID_DSoundRender, 0x800000}};
  return filters;
}

}  // namespace dshow
