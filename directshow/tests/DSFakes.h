// Scripted fakes for the filter framework's tests: samples with and without
// IMediaSample2, an allocator that fails GetBuffer on demand, peer pins with
// programmable answers, a recording graph and event sink, and a steppable
// clock. They are written from the interface contracts, independent of the
// classes under test.
#pragma once

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "directshow/DSBaseClass.h"

namespace dsfakes {

// ------------------------------------------------------------------ samples
class FakeSample : public TInterfacedObject, public IMediaSample2 {
public:
  // The buffer starts zero-filled at the full size, while the actual data length stays 0 until it
  // is set.
  FakeSample(long size, bool withSample2) : data(static_cast<std::size_t>(size)), sample2(withSample2) {}
  ~FakeSample() override { QBDSDeleteMediaType(type); }
  // Hides IMediaSample2 when the sample was built without it, so the code under test has to fall
  // back to the IMediaSample methods. Other ids go through the normal table.
  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {
    if (iid == IMediaSample2::IID && !sample2) {
      *obj = nullptr;
      return E_NOINTERFACE;
    }
    return QueryInterfaceTable<IMediaSample2, IMediaSample>(this, iid, obj);
  }
  std::int32_t _AddRef() noexcept override { return AddRefImpl(); }
  std::int32_t _Release() noexcept override { return ReleaseImpl(); }

  HRESULT GetPointer(BYTE** p) override {
    *p = data.data();
    return S_OK;
  }
  long GetSize() override { return static_cast<long>(data.size()); }
  HRESULT GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
    // The failure code is a field, so a test can choose which error an untimed sample reports.
    // Neither output is written in that case.
    if (!timeValid)
      return timeError;
    *s = start;
    *e = stop;
    return S_OK;
  }
  HRESULT SetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
    // The start pointer alone decides validity: a null start makes the sample untimed, while a
    // null end keeps the previous stop value.
    timeValid = s != nullptr;
    if (s)
      start = *s;
    if (e)
      stop = *e;
    return S_OK;
  }
  HRESULT IsSyncPoint() override { return sync ? S_OK : S_FALSE; }
  HRESULT SetSyncPoint(BOOL b) override {
    sync = b != 0;
    return S_OK;
  }
  HRESULT IsPreroll() override { return preroll ? S_OK : S_FALSE; }
  HRESULT SetPreroll(BOOL b) override {
    preroll = b != 0;
    return S_OK;
  }
  long GetActualDataLength() override { return actual; }
  HRESULT SetActualDataLength(long n) override {
    // Valid lengths run from 0 to the buffer size inclusive; a rejected value leaves the old
    // length in place.
    if (n < 0 || n > GetSize())
      return VFW_E_BUFFER_OVERFLOW;
    actual = n;
    return S_OK;
  }
  // Hands out a newly allocated copy that the caller must delete. A sample without its own type
  // answers S_FALSE and null.
  HRESULT GetMediaType(AM_MEDIA_TYPE** pp) override {
    *pp = nullptr;
    if (!type)
      return S_FALSE;
    *pp = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    DSCopyMediaType(**pp, *type);
    return S_OK;
  }
  HRESULT SetMediaType(AM_MEDIA_TYPE* mt) override {
    QBDSDeleteMediaType(std::exchange(type, nullptr));
    if (mt) {
      type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
      DSCopyMediaType(*type, *mt);
    }
    return S_OK;
  }
  HRESULT IsDiscontinuity() override { return discontinuity ? S_OK : S_FALSE; }
  HRESULT SetDiscontinuity(BOOL b) override {
    discontinuity = b != 0;
    return S_OK;
  }
  HRESULT GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
  HRESULT SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

  // Fills a complete structure and copies only the first cb bytes, so a short request gets a
  // prefix. The media type and buffer pointers are the sample's own, not copies, and must not be
  // freed by the caller.
  HRESULT GetProperties(DWORD cb, BYTE* pb) override {
    AM_SAMPLE2_PROPERTIES p{};
    p.cbData = sizeof(p);
    p.dwTypeSpecificFlags = typeSpecific;
    // One flag covers both times here, so the start-valid and stop-valid bits are set or cleared
    // together.
    p.dwSampleFlags = (sync ? AM_SAMPLE_SPLICEPOINT : 0) | (preroll ? AM_SAMPLE_PREROLL : 0) |
                      (discontinuity ? AM_SAMPLE_DATADISCONTINUITY : 0) |
                      (timeValid ? AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID : 0) | (type ? AM_SAMPLE_TYPECHANGED : 0);
    p.lActual = actual;
    p.tStart = start;
    p.tStop = stop;
    p.dwStreamId = streamId;
    p.pMediaType = type;
    p.pbBuffer = data.data();
    p.cbBuffer = GetSize();
    std::memcpy(pb, &p, std::min<DWORD>(cb, sizeof(p)));
    return S_OK;
  }
  HRESULT SetProperties(DWORD cb, const BYTE* pb) override {
    AM_SAMPLE2_PROPERTIES p{};
    // The first 16 bytes hold the flags and must be present. Both refusals come before any member
    // is written, so a rejected call leaves the sample unchanged.
    if (cb < 16 || cb > sizeof(p))
      return E_INVALIDARG;
    std::memcpy(&p, pb, cb);
    // A sample keeps its own buffer: a foreign buffer address is refused.
    if (cb > offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer) && p.pbBuffer != data.data())
      return E_INVALIDARG;
    typeSpecific = p.dwTypeSpecificFlags;
    sync = p.dwSampleFlags & AM_SAMPLE_SPLICEPOINT;
    preroll = p.dwSampleFlags & AM_SAMPLE_PREROLL;
    discontinuity = p.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY;
    // The size steps follow the structure's layout with 8-byte pointers: 24 bytes reach the end of
    // tStart, 32 of tStop, 36 of dwStreamId. Fields beyond cb keep their old values. With cb = 24,
    // for example, the start changes but the stop and the validity flag do not.
    if (cb >= 24) {
      actual = p.lActual;
      start = p.tStart;
    }
    if (cb >= 32) {
      stop = p.tStop;
      timeValid = p.dwSampleFlags & AM_SAMPLE_TIMEVALID;
    }
    if (cb >= 36)
      streamId = p.dwStreamId;
    if (cb >= 48)
      SetMediaType((p.dwSampleFlags & AM_SAMPLE_TYPECHANGED) ? p.pMediaType : nullptr);
    return S_OK;
  }

  std::vector<BYTE> data;
  bool sample2;
  // Samples begin untimed and with every flag clear.
  bool timeValid = false, sync = false, preroll = false, discontinuity = false;
  REFERENCE_TIME start = 0, stop = 0;
  HRESULT timeError = VFW_E_SAMPLE_TIME_NOT_SET;  // GetTime's answer without times
  long actual = 0;
  DWORD typeSpecific = 0, streamId = 0;
  AM_MEDIA_TYPE* type = nullptr;
};

// Builds a sample whose buffer is exactly as large as its data: three bytes give a size and an
// actual length of 3. It has no times until SetTime is called.
inline Ref<FakeSample> MakeSample(std::initializer_list<BYTE> bytes, bool withSample2 = true) {
  Ref<FakeSample> s(Create<FakeSample>(static_cast<long>(bytes.size()), withSample2));
  std::copy(bytes.begin(), bytes.end(), s->data.begin());
  s->actual = static_cast<long>(bytes.size());
  return s;
}

// ---------------------------------------------------------------- allocator
class FakeAllocator : public TInterfacedObject, public IMemAllocator {
public:
  FV_INTERFACES(IMemAllocator)
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* req, ALLOCATOR_PROPERTIES* actual) override {
    // The request is taken over as it stands, apart from an alignment of 0, which becomes 1, and
    // the optional rounding below. The caller must read the result from actual.
    props = *req;
    if (props.cbAlign == 0)
      props.cbAlign = 1;
    // Rounds up to the next multiple: with roundUpTo 64, a request for 100 gives (100 + 63) / 64 *
    // 64 = 128. Zero turns rounding off.
    if (roundUpTo > 0)
      props.cbBuffer = (props.cbBuffer + roundUpTo - 1) / roundUpTo * roundUpTo;
    *actual = props;
    return S_OK;
  }
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* p) override {
    *p = props;
    return S_OK;
  }
  // Commit and Decommit are only counted. GetBuffer does not depend on them, so a test has to
  // check the counters to see whether the allocator was committed.
  HRESULT Commit() override {
    ++commits;
    return S_OK;
  }
  HRESULT Decommit() override {
    ++decommits;
    return S_OK;
  }
  HRESULT GetBuffer(IMediaSample** pp, REFERENCE_TIME* s, REFERENCE_TIME* e, DWORD flags) override {
    // The counter and the recorded arguments are updated before the failure check, so refused
    // calls are included.
    ++getBuffers;
    lastFlags = flags;
    lastHadTimes = s != nullptr;
    *pp = nullptr;
    // Counts down the failures still to come: with failGetBuffer = 2, two calls return failCode
    // and the third succeeds.
    if (failGetBuffer > 0) {
      --failGetBuffer;
      return failCode;
    }
    // Every success creates a new sample; the buffer count in props is not enforced and the call
    // never blocks. A buffer size of zero or less falls back to 64 bytes.
    Ref<FakeSample> sample(Create<FakeSample>(props.cbBuffer > 0 ? props.cbBuffer : 64, samplesHave2));
    // A null start leaves the sample untimed.
    sample->SetTime(s, e);
    *pp = sample.detach();
    return S_OK;
  }
  HRESULT ReleaseBuffer(IMediaSample*) override { return S_OK; }

  ALLOCATOR_PROPERTIES props{1, 64, 1, 0};
  int commits = 0, decommits = 0, getBuffers = 0;
  // Number of upcoming GetBuffer calls that return failCode.
  int failGetBuffer = 0;
  HRESULT failCode = VFW_E_NOT_COMMITTED;
  DWORD lastFlags = 0;
  bool lastHadTimes = false;
  // Whether new samples expose IMediaSample2.
  bool samplesHave2 = true;
  long roundUpTo = 0;  // buffers rounded up to a multiple of it, as some allocators do
};

// ------------------------------------------------------- media type enumerator
class FakeTypeEnum : public TInterfacedObject, public IEnumMediaTypes {
public:
  // The vector copy is shallow and this class frees no format blocks. They stay with the supplier,
  // here PeerPin::types, which must outlive the enumerator.
  explicit FakeTypeEnum(std::vector<AM_MEDIA_TYPE> t) : types(std::move(t)) {}
  FV_INTERFACES(IEnumMediaTypes)
  HRESULT Next(ULONG n, AM_MEDIA_TYPE** out, ULONG* fetched) override {
    ULONG k = 0;
    while (k < n && pos < types.size()) {
      // Each result is a separate allocation with its own copy of the type, which the caller must
      // delete.
      out[k] = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
      DSCopyMediaType(*out[k], types[pos++]);
      ++k;
    }
    if (fetched)
      *fetched = k;
    return k == n ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG n) override {
    pos += n;
    return S_OK;
  }
  HRESULT Reset() override {
    pos = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumMediaTypes**) override { return E_NOTIMPL; }
  std::vector<AM_MEDIA_TYPE> types;
  std::size_t pos = 0;
};

// ------------------------------------------------------------ peer pins
// A peer pin with programmable answers: direction, types, connection, and,
// for input peers, the memory transport.
class PeerPin : public TInterfacedObject, public IPin, public IMemInputPin, public IMediaSeeking {
public:
  explicit PeerPin(PIN_DIRECTION d) : dir(d) {}
  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {
    // The flags are read on every query, so a test can add or withdraw an interface while the pin
    // is in use.
    if ((iid == IMemInputPin::IID && !memInput) || (iid == IMediaSeeking::IID && !seeking)) {
      *obj = nullptr;
      return E_NOINTERFACE;
    }
    return QueryInterfaceTable<IPin, IMemInputPin, IMediaSeeking>(this, iid, obj);
  }
  std::int32_t _AddRef() noexcept override { return AddRefImpl(); }
  std::int32_t _Release() noexcept override { return ReleaseImpl(); }

  // IPin
  HRESULT Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override {
    // Refused attempts are counted too, but leave the earlier connection and agreed type
    // untouched.
    ++receiveConnections;
    if (Failed(receiveConnectionResult))
      return receiveConnectionResult;
    // Holds a reference to the connecting pin. If that pin also holds this one, the two form a
    // cycle, which Disconnect or Unhook breaks.
    connected = connector;
    // The old type has to be released here: DSCopyMediaType is also used on freshly allocated
    // memory in these fakes, so it cannot free what the destination held.
    QBDSFreeMediaType(agreed);
    DSCopyMediaType(agreed, *mt);
    return S_OK;
  }
  HRESULT Disconnect() override {
    // Only the connection is dropped; the agreed type stays until the next successful
    // ReceiveConnection or the destructor.
    connected.reset();
    return S_OK;
  }
  // The caller receives its own reference, or null together with VFW_E_NOT_CONNECTED.
  HRESULT ConnectedTo(IPin** p) override {
    *p = Ref<IPin>(connected).detach();
    return *p ? S_OK : VFW_E_NOT_CONNECTED;
  }
  // Does not check for a connection: before the first one it copies the zeroed type, and after
  // Disconnect the last agreed one.
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) override {
    DSCopyMediaType(*mt, agreed);
    return S_OK;
  }
  HRESULT QueryPinInfo(PIN_INFO* info) override {
    // No owning filter is reported, so the caller has no filter reference to release.
    info->pFilter = nullptr;
    info->dir = dir;
    info->achName[0] = 0;
    return S_OK;
  }
  HRESULT QueryDirection(PIN_DIRECTION* d) override {
    *d = dir;
    return S_OK;
  }
  HRESULT QueryId(LPWSTR* id) override { return DSDupWideString(u"peer", id); }
  HRESULT QueryAccept(const AM_MEDIA_TYPE*) override { return queryAccept; }
  HRESULT EnumMediaTypes(IEnumMediaTypes** pp) override {
    *pp = Make<FakeTypeEnum, IEnumMediaTypes>(types).detach();
    return S_OK;
  }
  HRESULT QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT EndOfStream() override {
    ++endOfStreams;
    return S_OK;
  }
  HRESULT BeginFlush() override {
    ++beginFlushes;
    return S_OK;
  }
  HRESULT EndFlush() override {
    ++endFlushes;
    return S_OK;
  }
  HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  // IMemInputPin
  HRESULT GetAllocator(IMemAllocator** pp) override {
    *pp = nullptr;
    // With no allocator set, the connecting pin has to supply one of its own.
    if (!allocator)
      return VFW_E_NO_ALLOCATOR;
    *pp = Ref<IMemAllocator>(allocator).detach();
    return S_OK;
  }
  HRESULT NotifyAllocator(IMemAllocator* a, BOOL readOnly) override {
    // Keeps a reference to the allocator, so it lives until the next notification, Unhook or the
    // pin's destruction.
    notified = a;
    notifiedReadOnly = readOnly;
    return S_OK;
  }
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  HRESULT Receive(IMediaSample* s) override {
    // The callback runs before the sample is stored and whatever receiveResult says, so it sees
    // samples that are then refused.
    if (onReceive)
      onReceive(s);
    // A kept sample is still referenced, so a pooled allocator cannot reuse it until received is
    // cleared. Set keep to false when the test needs the buffers to circulate.
    if (keep)
      received.emplace_back(s);
    return receiveResult;
  }
  HRESULT ReceiveMultiple(IMediaSample**, long, long*) override { return E_NOTIMPL; }
  HRESULT ReceiveCanBlock() override { return canBlock; }

  // IMediaSeeking (an upstream source's positions)
  HRESULT GetCapabilities(DWORD* c) override {
    *c = 0;
    return S_OK;
  }
  HRESULT CheckCapabilities(DWORD*) override { return S_OK; }
  HRESULT IsFormatSupported(const GUID*) override { return S_OK; }
  HRESULT QueryPreferredFormat(GUID* f) override {
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  HRESULT GetTimeFormat(GUID* f) override {
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  HRESULT IsUsingTimeFormat(const GUID*) override { return S_OK; }
  HRESULT SetTimeFormat(const GUID*) override { return S_OK; }
  HRESULT GetDuration(LONGLONG* d) override {
    *d = 0;
    return S_OK;
  }
  HRESULT GetStopPosition(LONGLONG* s) override {
    *s = stopPosition;
    return S_OK;
  }
  HRESULT GetCurrentPosition(LONGLONG* c) override {
    ++currentPositionCalls;
    *c = 777;
    return S_OK;
  }
  HRESULT ConvertTimeFormat(LONGLONG* t, const GUID*, LONGLONG s, const GUID*) override {
    *t = s / timeDivisor;
    return S_OK;
  }
  HRESULT SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) override { return S_OK; }
  HRESULT GetPositions(LONGLONG*, LONGLONG*) override { return S_OK; }
  HRESULT GetAvailable(LONGLONG*, LONGLONG*) override { return S_OK; }
  HRESULT SetRate(double) override { return S_OK; }
  HRESULT GetRate(double* r) override {
    *r = 1;
    return S_OK;
  }
  HRESULT GetPreroll(LONGLONG* p) override {
    *p = 0;
    return S_OK;
  }

  // The pin owns the format blocks of its types, so a test that adds a type gives up ownership and
  // must not free it as well.
  ~PeerPin() override {
    QBDSFreeMediaType(agreed);
    for (auto& t : types)
      QBDSFreeMediaType(t);
  }
  // Breaks the reference cycle with a connected pin at the end of a test.
  void Unhook() {
    connected.reset();
    notified.reset();
    received.clear();
    // The callback may capture references too, so it is cleared along with the stored ones.
    onReceive = nullptr;
  }

  PIN_DIRECTION dir;
  // On by default, for output peers as well; clear it to model a pin without the memory transport.
  bool memInput = true;
  bool seeking = false;
  std::vector<AM_MEDIA_TYPE> types;
  AM_MEDIA_TYPE agreed{};
  Ref<IPin> connected;
  Ref<IMemAllocator> allocator;
  Ref<IMemAllocator> notified;
  BOOL notifiedReadOnly = 0;
  std::vector<Ref<IMediaSample>> received;
  bool keep = true;  // received samples are kept in `received`
  std::function<void(IMediaSample*)> onReceive;  // sees each sample while it is delivered
  HRESULT receiveConnectionResult = S_OK;
  HRESULT receiveResult = S_OK;
  HRESULT queryAccept = S_OK;
  HRESULT canBlock = S_OK;
  int receiveConnections = 0, endOfStreams = 0, beginFlushes = 0, endFlushes = 0, currentPositionCalls = 0;
  LONGLONG stopPosition = 0;
  LONGLONG timeDivisor = 1;
};

// Ends the reference cycle between our pins and their peers at the end of a test.
struct Unhook {
  std::vector<Ref<PeerPin>> peers;
  // Runs even when a failed assertion leaves the test early. The refs in peers keep each pin alive
  // until its links are cut.
  ~Unhook() {
    for (auto& p : peers)
      p->Unhook();
  }
};

// -------------------------------------------------- graph, sink and clock
class FakeGraph : public TInterfacedObject, public IFilterGraph, public IMediaEventSink {
public:
  FV_INTERFACES(IFilterGraph, IMediaEventSink)
  HRESULT AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  HRESULT FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT Reconnect(IPin* pin) override {
    // Calls may come from a streaming thread while the test reads, so the recorded data is guarded
    // by lock.
    std::lock_guard g(lock);
    // Stored without a reference: good for comparing addresses, not for calling through later.
    reconnected.push_back(pin);
    return S_OK;
  }
  HRESULT Disconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT SetDefaultSyncSource() override { return E_NOTIMPL; }
  HRESULT Notify(long code, LONG_PTR p1, LONG_PTR p2) override {
    std::lock_guard g(lock);
    // The parameters are recorded as raw numbers, and nothing they might refer to is retained or
    // freed.
    events.push_back({code, p1, p2});
    changed.notify_all();
    return S_OK;
  }
  struct Event {
    long code;
    LONG_PTR p1, p2;
  };
  int Count(long code) {
    // Takes the lock itself, so the caller must not already hold it.
    std::lock_guard g(lock);
    int n = 0;
    for (const Event& e : events)
      n += e.code == code;
    return n;
  }
  bool WaitFor(long code, int count, int timeoutMs) {
    std::unique_lock g(lock);
    // Events are never removed, so those recorded before the call count as well, and having more
    // than count also succeeds. On a timeout the result is false unless the condition holds at
    // that moment.
    return changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
      int n = 0;
      for (const Event& e : events)
        n += e.code == code;
      return n >= count;
    });
  }
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Event> events;
  std::vector<IPin*> reconnected;
};

// A clock the test steps. An advise that is due already sets its event at
// once, as a real clock does; a later one waits for Fire.
class SteppableClock : public TInterfacedObject, public IReferenceClock {
public:
  FV_INTERFACES(IReferenceClock)
  HRESULT GetTime(REFERENCE_TIME* t) override {
    std::lock_guard g(lock);
    *t = now;
    return S_OK;
  }
  HRESULT AdviseTime(REFERENCE_TIME base, REFERENCE_TIME stream, HEVENT ev, DWORD_PTR* cookie) override {
    std::lock_guard g(lock);
    *cookie = ++lastCookie;
    // Due means at or before the current time: with now = 100, base 60 and stream 40 signal at
    // once, while 60 and 50 wait.
    if (base + stream <= now) {
      SetEvent(ev);
    } else {
      // There is a single slot, so a second waiting advise replaces the first.
      pending = ev;
      pendingCookie = *cookie;
      changed.notify_all();
    }
    // Counts immediate and waiting advises alike.
    ++advises;
    return S_OK;
  }
  HRESULT AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override { return E_NOTIMPL; }
  HRESULT Unadvise(DWORD_PTR cookie) override {
    std::lock_guard g(lock);
    // Only the pending advise can be cancelled; the cookie of one already fired or replaced is
    // ignored. After a cancel, Fire no longer sets that event.
    if (cookie == pendingCookie) {
      pending = 0;
      pendingCookie = 0;
    }
    return S_OK;
  }
  // Waits until an advise is pending.
  bool WaitForAdvise(int timeoutMs) {
    std::unique_lock g(lock);
    // Call it before Fire so that the step cannot come ahead of the advise it should release. An
    // advise that was already due never becomes pending and does not end the wait.
    return changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return pending != 0; });
  }
  // Steps the clock to t and fires the pending advise.
  void Fire(REFERENCE_TIME t) {
    std::lock_guard g(lock);
    now = t;
    // The event is set whatever time was asked for, even if t lies before it.
    if (pending)
      SetEvent(pending);
    pending = 0;
    pendingCookie = 0;
  }
  // Moves the time without signalling: an advise already pending stays so even if it is now due.
  void Set(REFERENCE_TIME t) {
    std::lock_guard g(lock);
    now = t;
  }
  std::mutex lock;
  std::condition_variable changed;
  REFERENCE_TIME now = 0;
  HEVENT pending = 0;
  DWORD_PTR pendingCookie = 0, lastCookie = 0;
  int advises = 0;
};

// Returns 16-bit stereo PCM at 44100 Hz. The format block belongs to the caller, who must free it
// or hand it over, for example by adding the type to PeerPin::types.
inline AM_MEDIA_TYPE AudioType() {
  AM_MEDIA_TYPE mt;
  DSInitMediaType(mt);
  mt.majortype = MEDIATYPE_Audio;
  mt.subtype = MEDIASUBTYPE_PCM;
  mt.formattype = FORMAT_WaveFormatEx;
  mt.cbFormat = sizeof(WAVEFORMATEX);
  mt.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(mt.cbFormat));
  // The derived fields have to agree: a block is 2 channels * 16 bits / 8 = 4 bytes, and 44100 * 4
  // = 176400 bytes per second.
  WAVEFORMATEX wf{1, 2, 44100, 176400, 4, 16, 0};
  std::memcpy(mt.pbFormat, &wf, sizeof(wf));
  return mt;
}

}  // namespace dsfakes
