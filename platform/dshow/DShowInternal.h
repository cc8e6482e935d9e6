// Pieces of the run time shared between its units: the class creators and
// the advise scheduler every reference clock of the run time uses.
//
// Threads and locks: a scheduler owns one worker thread (started by the first
// advise, joined by the scheduler's end) and one lock over its advise list;
// events and semaphores are signalled with that lock held, the time source is
// called with it held (it must not call back into the scheduler).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "directshow/GZDirectShow.h"

namespace dshow {

HRESULT CreateMemAllocator(IUnknown* outer, REFIID iid, void** obj);
// The memory allocators' cache of freed mapped blocks: what it holds, and
// unmapping all of it.
struct MappedBlockCacheState {
  std::size_t blocks;
  std::size_t bytes;
};
MappedBlockCacheState GetMappedBlockCacheState();
void FlushMappedBlockCache();
HRESULT CreateSystemClock(IUnknown* outer, REFIID iid, void** obj);
HRESULT CreateSeekingPassThru(IUnknown* outer, REFIID iid, void** obj);
HRESULT CreateFilterGraph(IUnknown* outer, REFIID iid, void** obj);
HRESULT CreateAudioRenderer(IUnknown* outer, REFIID iid, void** obj);
// The source for a file chosen by its content: VFW_E_UNKNOWN_FILE_TYPE when
// no source reads it, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when it cannot open.
HRESULT CreateFileSource(const std::u16string& path, Ref<IBaseFilter>& filter);

// A wave device as the device enumerator names it: its backend, its name and
// which of the devices of that name it is (0 for the first). The default
// device has no name. Device numbers change as devices come and go; the
// key is resolved when the device opens.
struct WaveDeviceKey {
  bool isDefault = true;
  std::string backend, name;
  int occurrence = 0;
};
// The wave-out (output) or wave-in device number of the key now, WAVE_MAPPER
// (0xFFFFFFFF) for the default; false when the device is gone.
bool ResolveWaveDevice(bool output, const WaveDeviceKey& key, std::uint32_t& id);
HRESULT CreateAudioRendererFor(const WaveDeviceKey& device, REFIID iid, void** obj);
// How often the advise worker of an audio renderer's clock woke (0 for
// another clock); for tests.
std::uint64_t AudioClockWorkerWakeups(IReferenceClock* clock);
HRESULT CreateAudioCapture(const WaveDeviceKey& device, REFIID iid, void** obj);
HRESULT CreateSystemDeviceEnum(IUnknown* outer, REFIID iid, void** obj);
HRESULT CreateFilterMapper(IUnknown* outer, REFIID iid, void** obj);

// The compressor of one compression-manager format tag (made through its
// moniker) and the wave file multiplexer: class ids of our own.
inline constexpr GUID CLSID_AcmCompressor = GUID::Literal("{9A981C3B-3532-4223-8D13-7B88C788DC5F}");
inline constexpr GUID CLSID_WavDest = GUID::Literal("{41FA2296-AC93-45B4-B9B1-914259BCB386}");
HRESULT CreateAcmCompressor(std::uint16_t tag, REFIID iid, void** obj);
HRESULT CreateWavDest(IUnknown* outer, REFIID iid, void** obj);
HRESULT CreateAviDest(IUnknown* outer, REFIID iid, void** obj);
HRESULT CreateFileWriter(IUnknown* outer, REFIID iid, void** obj);
HRESULT CreateCaptureGraphBuilder(IUnknown* outer, REFIID iid, void** obj);
// "{XXXXXXXX-...}" of a GUID.
std::u16string GuidText(const GUID& g);
// Gives a media type a copy of a wave format record as its format block
// (FORMAT_WaveFormatEx); E_OUTOFMEMORY when the block cannot be had.
HRESULT SetWaveFormatBlock(AM_MEDIA_TYPE* mt, const std::vector<BYTE>& format);
// An audio media type over a wave format record (subtype from its tag),
// filled in place or made in task memory.
HRESULT FillWaveType(const std::vector<BYTE>& format, AM_MEDIA_TYPE* mt);
HRESULT NewWaveType(const std::vector<BYTE>& format, AM_MEDIA_TYPE** ppmt);
// Hands out through obj a new T (a tear-off made over source) as its
// interface I; E_OUTOFMEMORY when it cannot be made.
template <class T, class I, class Source>
HRESULT NewTearOff(Source* source, void** obj) {
  if (!obj)
    return E_POINTER;
  *obj = nullptr;
  try {
    *obj = static_cast<I*>(Make<T, I>(source).detach());
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
// The graph's IPersistStream: a tear-off holding a reference on the graph.
HRESULT CreateGraphPersist(IFilterGraph* graph, void** obj);
// The graph's IMediaPosition (seconds over its IMediaSeeking): a tear-off
// holding a reference on the graph.
HRESULT CreateGraphPosition(IMediaSeeking* graph, void** obj);
// Registers and unregisters the module "quartz.dll" (error texts).
void RegisterQuartzModule();
void UnregisterQuartzModule();
// Registers and unregisters the "@device:" display-name parser.
void RegisterDeviceMonikers();
void UnregisterDeviceMonikers();


// The pins of a filter (none for a null filter), a pin's direction, its
// connected peer (null when free) and the filter it belongs to.
std::vector<Ref<IPin>> PinsOf(IBaseFilter* filter);
PIN_DIRECTION DirectionOf(IPin* pin);
Ref<IPin> PeerOf(IPin* pin);
Ref<IBaseFilter> FilterOfPin(IPin* pin);

// Merits of the stock filters. The graph inserts only filters above
// MERIT_DO_NOT_USE when it renders or connects on its own.
constexpr DWORD MERIT_PREFERRED = 0x800000;
constexpr DWORD MERIT_NORMAL = 0x600000;
constexpr DWORD MERIT_UNLIKELY = 0x400000;
constexpr DWORD MERIT_DO_NOT_USE = 0x200000;

// A stock filter: a class of the run time the graph may insert, or a
// filter mapper may list, with its merit.
struct StockFilter {
  const GUID* clsid;
  DWORD merit;
};
// Every class of the unit's table with a merit: highest merit first, in table
// order (renderers first) at equal merit.
const std::vector<StockFilter>& StockFilters();
// The name a stock filter is listed under (the filter enumerator's friendly
// name): the run time's own for the classes whose filters name themselves
// only once they join a graph, else the name Filter gives itself; empty when
// it has none.
std::u16string RegisteredFilterName(const GUID& Clsid, IBaseFilter* Filter);

// Makes T (arguments forwarded) and answers iid; CLASS_E_NOAGGREGATION for
// any outer object: the creator of every class here that is not aggregatable.
template <class T, class I, class... A>
HRESULT CreateUnaggregated(IUnknown* outer, REFIID iid, void** obj, A&&... args) {
  if (!obj)
    return E_POINTER;
  *obj = nullptr;
  if (outer)
    return CLASS_E_NOAGGREGATION;
  try {
    Ref<I> made = Make<T, I>(std::forward<A>(args)...);
    return made->QueryInterface(iid, obj);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// Makes filter T (constructed with an HRESULT it may fail through) and
// answers iid; CLASS_E_NOAGGREGATION for any outer object.
template <class T>
HRESULT CreateFilterWithResult(IUnknown* outer, REFIID iid, void** obj) {
  if (!obj)
    return E_POINTER;
  *obj = nullptr;
  if (outer)
    return CLASS_E_NOAGGREGATION;
  try {
    HRESULT hr = S_OK;
    Ref<IBaseFilter> f(Create<T>(hr));
    if (Failed(hr))
      return hr;
    return f->QueryInterface(iid, obj);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// The monotonic clock of the process in 100 ns units.
REFERENCE_TIME MonotonicTime();

// Keeps the advises of a reference clock and signals them when its time
// reaches them. With a real-time source the worker sleeps until the next due
// time; otherwise it waits until Poke (the source moved). Reading the time
// (Now) signals what is due too, so the thread that waits for a periodic
// advise may look at the clock instead of being woken by the worker: the
// worker leaves a periodic advise LookerGrace to such a reader, and one that
// a reader signalled last time LookerFallback, so that while the reader
// keeps looking the worker seldom wakes.
class TAdviseScheduler {
public:
  using TimeSource = std::function<REFERENCE_TIME()>;
  // The longest wait of a real-time worker now, 0 for none: a worker looks
  // again at least that often while its source may run ahead of the
  // monotonic clock's pace.
  using MaxWaitSource = std::function<REFERENCE_TIME()>;
  static constexpr REFERENCE_TIME LookerGrace = 20000;        // 2 ms
  static constexpr REFERENCE_TIME LookerFallback = 10000000;  // 1 s
  // maxWait > 0: a real-time worker looks again at least that often (for a
  // source that does not run at the monotonic clock's pace).
  TAdviseScheduler(TimeSource source, bool realTime, REFERENCE_TIME maxWait = 0);
  TAdviseScheduler(TimeSource source, bool realTime, MaxWaitSource maxWait);
  ~TAdviseScheduler();
  TAdviseScheduler(const TAdviseScheduler&) = delete;
  TAdviseScheduler& operator=(const TAdviseScheduler&) = delete;

  // The clock's time, never going back; signals what is due by then.
  REFERENCE_TIME Now();
  HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent, DWORD_PTR* cookie);
  HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                         DWORD_PTR* cookie);
  // S_FALSE for a cookie that is not (or no longer) advised.
  HRESULT Unadvise(DWORD_PTR cookie);
  // Signals what is due now (the time source moved).
  void Poke();
  // Has the worker look at the time again, without the scheduler's lock: for
  // a caller that may run inside the time source's own locks. A nudge that
  // comes while the worker is about to wait is never lost (the worker sleeps
  // on a counter the nudge changes).
  void Nudge() noexcept;
  std::size_t PendingCount();
  // How often the worker woke (for tests: a worker must not wake needlessly).
  std::uint64_t WorkerWakeups() const noexcept { return FWakeups.load(); }

private:
  struct Advise {
    REFERENCE_TIME due;
    REFERENCE_TIME period;  // 0 for one shot
    HANDLE handle;
    bool lookedAt = false;  // periodic, and last signalled by a reader of the time
  };
  enum class Firer { Worker, Reader, Other };
  REFERENCE_TIME NowLocked();
  HRESULT Add(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE handle, DWORD_PTR* cookie);
  // How long past its due time the worker leaves an advise to a reader.
  static REFERENCE_TIME WorkerSlack(const Advise& a) {
    return a.period == 0 ? 0 : a.lookedAt ? LookerFallback : LookerGrace;
  }
  // Signals what is due (for the worker: past its slack); the time read.
  REFERENCE_TIME FireDueLocked(Firer by);
  void Worker() noexcept;
  // Sleeps until the wake counter moves from seq, or for at most wait (100 ns
  // units; negative: no limit).
  void Sleep(std::uint32_t seq, REFERENCE_TIME wait) noexcept;

  TimeSource FSource;
  bool FRealTime;
  MaxWaitSource FMaxWait;
  std::mutex FLock;
  std::map<DWORD_PTR, Advise> FAdvises;  // with FLock
  DWORD_PTR FNextCookie = 1;             // with FLock; never reused
  REFERENCE_TIME FLast = 0;              // with FLock
  bool FStopping = false;                // with FLock
  // Every wake-up (advise added, nudge, poke, stop) moves the counter; the
  // worker sleeps on it (a futex) and is woken only while it sleeps.
  std::atomic<std::uint32_t> FWakeSeq{0};
  std::atomic<bool> FSleeping{false};
  std::atomic<std::uint64_t> FWakeups{0};
  std::thread FThread;
};

}  // namespace dshow
