// The audio renderer: plays PCM and float samples on the default wave-out
// device. The device paces the stream: Receive blocks while the device queue
// is full, and the end of stream is passed on once the device played it all.
//
// Its clock (a separate object, so that the renderer holding its own clock
// as sync source is no cycle) follows the device's played position while the
// device plays, the monotonic clock while nothing plays, and never goes back.
// The clock's state has a lock of its own, taken after the advise
// scheduler's and before the wave layer's; the device's done callback takes
// neither.
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "directshow/DSBaseClass.h"
#include "platform/dshow/DShowInternal.h"
#include "platform/dshow/DShowPlayback.h"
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
  std::vector<std::unique_ptr<Block>> spare;  // played blocks kept for the next samples
  std::size_t done = 0;                       // finished blocks at the front
  bool cancelled = false;
  std::atomic<int> inFlight{0};  // blocks written and not yet played
  // Tells the clock that the device moved, and whether it still holds blocks
  // (set before the device opens).
  std::function<void(bool)> played;
};

void CALLBACK_Done(HWAVEOUT, UINT msg, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
  if (msg != WOM_DONE)
    return;
  auto* q = reinterpret_cast<Queue*>(instance);
  bool stillPlaying;
  {
    std::lock_guard g(q->lock);
    ++q->done;
    stillPlaying = --q->inFlight > 0;
    q->changed.notify_all();
  }
  if (q->played)
    q->played(stillPlaying);
}

// What the renderer's clock reads: the device while it plays, else the
// monotonic clock, joined so that the time never jumps.
class TDeviceTime {
public:
  // The device and its byte rate while it is open (nullptr when closed).
  void SetDevice(HWAVEOUT device, std::uint32_t bytesPerSecond) {
    std::lock_guard g(FLock);
    Reanchor();
    FDevice = device;
    FBytesPerSecond = bytesPerSecond;
    FLastPos = 0;
  }
  void SetRunning(bool running) {
    std::lock_guard g(FLock);
    Reanchor();
    FRunning = running;
  }
  // Resets the device, whose position goes back to 0; the time reached stays.
  // Under the lock: a reader between the reset and the new stretch would take
  // the position's fall for a wrap of the 32-bit position, hours ahead.
  void ResetDevice(HWAVEOUT device) {
    std::lock_guard g(FLock);
    Reanchor();
    waveOutReset(device);
    FLastPos = 0;
    Reanchor();
  }
  // The renderer's queue, or nullptr once the renderer is gone.
  void SetQueue(const Queue* queue) {
    std::lock_guard g(FLock);
    Reanchor();
    FQueue = queue;
  }
  REFERENCE_TIME Now() {
    std::lock_guard g(FLock);
    return NowLocked();
  }
  // The time may run ahead of the monotonic clock's pace: it follows the
  // device, or would at the next read (the device holds blocks).
  bool MayRunAhead() {
    std::lock_guard g(FLock);
    return FPlaying || PlayingLocked();
  }
  // The current stretch follows the device; read without the lock (by the
  // device's done callback).
  bool FollowsDevice() const noexcept { return FFollowsDevice.load(); }

private:
  bool PlayingLocked() const { return FDevice && FRunning && FQueue && FQueue->inFlight.load() > 0; }
  std::uint32_t PositionLocked() {
    MMTIME t{};
    t.wType = TIME_BYTES;
    if (!FDevice || waveOutGetPosition(FDevice, &t, sizeof(t)) != MMSYSERR_NOERROR || t.wType != TIME_BYTES)
      return FLastPos;
    return t.u.cb;
  }
  REFERENCE_TIME NowLocked() {
    if (PlayingLocked() != FPlaying)
      Reanchor();
    return StretchTime();
  }
  // The time reached in the current stretch (with FLock).
  REFERENCE_TIME StretchTime() {
    REFERENCE_TIME t;
    if (FPlaying) {
      const std::uint32_t pos = PositionLocked();
      FPlayed += static_cast<std::uint32_t>(pos - FLastPos);  // the 32-bit position wraps
      FLastPos = pos;
      t = FAnchor + (FBytesPerSecond ? DSMulDiv64(FPlayed, 10000000, FBytesPerSecond, 0) : 0);
    } else {
      t = FAnchor + (MonotonicTime() - FAnchorMono);
    }
    FLast = std::max(FLast, t);
    return FLast;
  }
  // Starts a new stretch at the time reached (with FLock).
  void Reanchor() {
    if (FStarted)
      StretchTime();
    FStarted = true;
    FAnchor = FLast;
    FAnchorMono = MonotonicTime();
    FPlayed = 0;
    FLastPos = PositionLocked();
    FPlaying = PlayingLocked();
    FFollowsDevice.store(FPlaying);
  }

  std::mutex FLock;
  const Queue* FQueue = nullptr;
  HWAVEOUT FDevice = nullptr;     // with FLock
  std::uint32_t FBytesPerSecond = 0;
  bool FRunning = false;
  bool FPlaying = false;          // the mode of the current stretch
  std::atomic<bool> FFollowsDevice{false};  // FPlaying, for readers without the lock
  bool FStarted = false;
  REFERENCE_TIME FAnchor = 0;     // clock time at the stretch's start
  REFERENCE_TIME FAnchorMono = 0;
  std::int64_t FPlayed = 0;       // bytes played in the stretch
  std::uint32_t FLastPos = 0;
  REFERENCE_TIME FLast = 0;
};

// The renderer's reference clock; it shares the device time with its renderer.
// The device's time runs at its own pace: the advise worker waits for the
// next advise as if it ran at the monotonic clock's, and the device's done
// callback nudges it to look again (a nudge, since the worker calls the wave
// layer while it holds its lock). While the time follows the device, or would
// at the next read, the worker also looks again at least this often, for a
// device whose position moves between its blocks. While it follows the
// monotonic clock (nothing is left with the device: a device that plays at
// once), the worker's plan is exact: it neither looks again early nor is
// nudged, and wakes once per advise.
constexpr REFERENCE_TIME MaxAdviseWait = 200000;  // 20 ms
class TAudioClock final : public TInterfacedObject, public IReferenceClock {
public:
  FV_INTERFACES(IReferenceClock)
  explicit TAudioClock(std::shared_ptr<TDeviceTime> time)
      : FTime(std::move(time)),
        FScheduler([t = FTime] { return t->Now(); }, true,
                   TAdviseScheduler::MaxWaitSource([t = FTime] { return t->MayRunAhead() ? MaxAdviseWait : 0; })) {}
  HRESULT GetTime(REFERENCE_TIME* pTime) override {
    if (!pTime)
      return E_POINTER;
    *pTime = FScheduler.Now();
    return S_OK;
  }
  HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent, DWORD_PTR* cookie) override {
    return FScheduler.AdviseTime(baseTime, streamTime, hEvent, cookie);
  }
  HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                         DWORD_PTR* cookie) override {
    return FScheduler.AdvisePeriodic(startTime, periodTime, hSemaphore, cookie);
  }
  HRESULT Unadvise(DWORD_PTR cookie) override { return FScheduler.Unadvise(cookie); }
  // The device moved (any thread, inside the wave layer's locks); it still
  // holds blocks when stillPlaying. Only a time that follows the device, or
  // will at the next read, can have moved past the worker's plan.
  void DevicePlayed(bool stillPlaying) noexcept {
    if (stillPlaying || FTime->FollowsDevice())
      FScheduler.Nudge();
  }
  // For tests.
  std::uint64_t WorkerWakeups() const noexcept { return FScheduler.WorkerWakeups(); }

private:
  std::shared_ptr<TDeviceTime> FTime;
  TAdviseScheduler FScheduler;
};

// Gain of a level in 1/100 dB (-10000 is silence).
double Gain(long level) { return level <= -10000 ? 0.0 : std::pow(10.0, static_cast<double>(level) / 2000.0); }

// Scales the samples of a block in place, per channel (left and right by the
// balance too).
void ApplyGain(std::uint8_t* p, std::size_t bytes, const WAVEFORMATEX& wf, bool isFloat, double left, double right,
               double others) {
  const unsigned width = wf.wBitsPerSample / 8;
  const unsigned channels = std::max<unsigned>(wf.nChannels, 1);
  if (width == 0)
    return;
  const std::size_t count = bytes / width;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned ch = static_cast<unsigned>(i % channels);
    const double g = ch == 0 ? left : ch == 1 ? right : others;
    std::uint8_t* s = p + i * width;
    if (isFloat && width == 4) {
      float v;
      std::memcpy(&v, s, 4);
      v = static_cast<float>(v * g);
      std::memcpy(s, &v, 4);
    } else if (isFloat && width == 8) {
      double v;
      std::memcpy(&v, s, 8);
      v *= g;
      std::memcpy(s, &v, 8);
    } else if (width == 1) {
      *s = static_cast<std::uint8_t>(std::lround((static_cast<int>(*s) - 128) * g) + 128);
    } else if (width <= 4) {
      // Little-endian signed integers of 2 to 4 bytes: read into the top bits
      // (the shift back sign-extends), scaled and rounded at their own width.
      std::uint32_t bits = 0;
      for (unsigned b = 0; b < width; ++b)
        bits |= static_cast<std::uint32_t>(s[b]) << (8 * (4 - width + b));
      const std::int32_t v = static_cast<std::int32_t>(bits) >> (8 * (4 - width));
      const auto scaled = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::llround(v * g)));
      for (unsigned b = 0; b < width; ++b)
        s[b] = static_cast<std::uint8_t>(scaled >> (8 * b));
    }
  }
}

class TAudioRenderer final : public TDSBaseRenderer, public TDispatchWithoutTypeInfo<IBasicAudio> {
public:
  TAudioRenderer(HRESULT& hr, const WaveDeviceKey& device)
      : TDSBaseRenderer(CLSID_DSoundRender, u"Audio Renderer", nullptr, hr),
        FDeviceKey(device),
        FTime(std::make_shared<TDeviceTime>()),
        FClockObject(Make<TAudioClock, IReferenceClock>(FTime)) {
    FTime->SetQueue(&FQueue);
    // The renderer holds its clock for as long as its device can call back.
    auto* clock = static_cast<TAudioClock*>(FClockObject.get());
    FQueue.played = [clock](bool stillPlaying) { clock->DevicePlayed(stillPlaying); };
  }
  ~TAudioRenderer() override {
    CloseDevice();
    FTime->SetQueue(nullptr);  // the clock may outlive the renderer
  }
  DS_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(const GUID& iid, void** obj) override {
    if (iid == IReferenceClock::IID)
      return GetInterface(FClockObject.get(), obj);
    if (iid == IBasicAudio::IID)
      return GetInterface(static_cast<IBasicAudio*>(this), obj);
    return TDSBaseRenderer::NonDelegatingQueryInterface(iid, obj);
  }

  // IBasicAudio.
  HRESULT put_Volume(long lVolume) override {
    if (lVolume < -10000 || lVolume > 0)
      return E_INVALIDARG;
    FVolume = lVolume;
    return S_OK;
  }
  HRESULT get_Volume(long* plVolume) override {
    if (!plVolume)
      return E_POINTER;
    *plVolume = FVolume.load();
    return S_OK;
  }
  HRESULT put_Balance(long lBalance) override {
    if (lBalance < -10000 || lBalance > 10000)
      return E_INVALIDARG;
    FBalance = lBalance;
    return S_OK;
  }
  HRESULT get_Balance(long* plBalance) override {
    if (!plBalance)
      return E_POINTER;
    *plBalance = FBalance.load();
    return S_OK;
  }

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
    std::memcpy(&FWave, FFormat.data(), sizeof(FWave));
    FIsFloat = FWave.wFormatTag == TagFloat;
    if (FWave.wFormatTag == TagExtensible && FFormat.size() >= sizeof(WAVEFORMATEXTENSIBLE)) {
      WAVEFORMATEXTENSIBLE x;
      std::memcpy(&x, FFormat.data(), sizeof(x));
      FIsFloat = x.SubFormat == MEDIASUBTYPE_IEEE_FLOAT;
    }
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
      FTime->SetRunning(false);
    }
    return TDSBaseRenderer::Pause();
  }
  HRESULT Run(REFERENCE_TIME start) override {
    const HRESULT hr = TDSBaseRenderer::Run(start);
    TDSLock lock(*FLock);
    if (Succeeded(hr) && FDevice) {
      waveOutRestart(FDevice);
      FTime->SetRunning(true);
    }
    return hr;
  }
  HRESULT Stop() override {
    SetCancelled(true);
    const HRESULT hr = TDSBaseRenderer::Stop();
    TDSLock lock(*FLock);
    CloseDevice();
    return hr;
  }

  // Waits for room in the device's queue before the base takes the filter
  // lock for the sample: a pause (the device then plays nothing) must find
  // that lock free. Stop and flushes release the wait.
  HRESULT Receive(IMediaSample* sample) override {
    {
      std::unique_lock g(FQueue.lock);
      FQueue.changed.wait(g, [&] { return FQueue.cancelled || FQueue.blocks.size() - FQueue.done < MaxQueued; });
    }
    return TDSBaseRenderer::Receive(sample);
  }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    const long n = sample->GetActualDataLength();
    if (n <= 0)
      return S_OK;
    std::unique_lock g(FQueue.lock);
    Reap(g);
    if (FQueue.cancelled || !FDevice)
      return S_FALSE;
    // A played block is used again: its header cleared, its storage kept.
    std::unique_ptr<Queue::Block> block;
    if (!FQueue.spare.empty()) {
      block = std::move(FQueue.spare.back());
      FQueue.spare.pop_back();
      block->header = WAVEHDR{};
    } else {
      block = std::make_unique<Queue::Block>();
    }
    block->data.assign(reinterpret_cast<char*>(p), reinterpret_cast<char*>(p) + n);
    const long volume = FVolume.load(), balance = FBalance.load();
    if (volume != 0 || balance != 0) {
      const double g = Gain(volume);
      ApplyGain(reinterpret_cast<std::uint8_t*>(block->data.data()), block->data.size(), FWave, FIsFloat,
                g * (balance > 0 ? Gain(-balance) : 1.0), g * (balance < 0 ? Gain(balance) : 1.0), g);
    }
    block->header.lpData = block->data.data();
    block->header.dwBufferLength = static_cast<DWORD>(n);
    Queue::Block* raw = block.get();
    FQueue.blocks.push_back(std::move(block));
    ++FQueue.inFlight;
    g.unlock();
    // The done callback may run inside these calls: they run without the queue lock.
    if (waveOutPrepareHeader(FDevice, &raw->header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR ||
        waveOutWrite(FDevice, &raw->header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
      NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
      std::lock_guard again(FQueue.lock);
      // The device never took the block: counted as queued, it would never
      // be done, and the queue (the end of stream, the clock) would wait for it.
      waveOutUnprepareHeader(FDevice, &raw->header, sizeof(WAVEHDR));
      if (!FQueue.blocks.empty() && FQueue.blocks.back().get() == raw) {
        FQueue.blocks.pop_back();
        --FQueue.inFlight;
      }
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
      FTime->ResetDevice(FDevice);
      std::unique_lock g(FQueue.lock);
      Reap(g);
    }
    return hr;
  }
  HRESULT EndFlush() override {
    SetCancelled(false);
    return TDSBaseRenderer::EndFlush();
  }

  // The end of stream waits until the device played every block, before the
  // input pin takes the filter lock: while paused the device plays nothing
  // until Run, and Run needs that lock. Stop and flushes release the wait.
  bool TryEndOfStream() override {
    std::unique_lock g(FQueue.lock);
    FQueue.changed.wait(g, [&] { return FQueue.cancelled || FQueue.done == FQueue.blocks.size(); });
    return true;
  }
  HRESULT EndOfStream() override {
    {
      std::unique_lock g(FQueue.lock);
      Reap(g);
    }
    return TDSBaseRenderer::EndOfStream();
  }

private:
  // Releases (or re-arms) a Receive or end of stream waiting on the device.
  void SetCancelled(bool cancelled) {
    std::lock_guard g(FQueue.lock);
    FQueue.cancelled = cancelled;
    FQueue.changed.notify_all();
  }
  // Takes finished blocks off the queue, keeping up to MaxQueued of them for
  // reuse (with the queue lock).
  void Reap(std::unique_lock<std::mutex>&) {
    while (FQueue.done > 0 && !FQueue.blocks.empty()) {
      if (FDevice)
        waveOutUnprepareHeader(FDevice, &FQueue.blocks.front()->header, sizeof(WAVEHDR));
      if (FQueue.spare.size() < MaxQueued)
        FQueue.spare.push_back(std::move(FQueue.blocks.front()));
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
      return VFW_E_NO_AUDIO_HARDWARE;
    const MMRESULT r = waveOutOpen(&FDevice, id, reinterpret_cast<const WAVEFORMATEX*>(FFormat.data()),
                                   reinterpret_cast<DWORD_PTR>(&CALLBACK_Done), reinterpret_cast<DWORD_PTR>(&FQueue),
                                   CALLBACK_FUNCTION);
    if (r != MMSYSERR_NOERROR) {
      FDevice = nullptr;
      return VFW_E_NO_AUDIO_HARDWARE;
    }
    FTime->SetDevice(FDevice, FWave.nAvgBytesPerSec);
    return S_OK;
  }
  // With the filter lock, after streaming stopped.
  void CloseDevice() {
    if (!FDevice)
      return;
    FTime->SetDevice(nullptr, 0);
    waveOutReset(FDevice);
    {
      std::unique_lock g(FQueue.lock);
      Reap(g);
      FQueue.blocks.clear();
      FQueue.spare.clear();
      FQueue.done = 0;
      FQueue.inFlight = 0;
    }
    waveOutClose(FDevice);
    FDevice = nullptr;
  }

  const WaveDeviceKey FDeviceKey;
  std::vector<BYTE> FFormat;
  WAVEFORMATEX FWave{};
  bool FIsFloat = false;
  HWAVEOUT FDevice = nullptr;  // with FLock
  Queue FQueue;
  std::shared_ptr<TDeviceTime> FTime;
  Ref<IReferenceClock> FClockObject;  // the renderer's clock (a TAudioClock)
  std::atomic<long> FVolume{0}, FBalance{0};
};

}  // namespace

std::uint64_t AudioClockWorkerWakeups(IReferenceClock* clock) {
  const auto* own = dynamic_cast<const TAudioClock*>(clock);
  return own ? own->WorkerWakeups() : 0;
}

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

}  // namespace dshow
