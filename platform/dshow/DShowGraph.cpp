// The filter graph manager: the filter list, connections (direct, or through
// a filter already in the graph), state changes downstream first, the default
// sync source, the event queue with its completion count, and seeking
// forwarded to the renderers.
#include "platform/dshow/DShowGraph.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <vector>

#include "directshow/DSBaseClass.h"
#include "platform/dshow/DShowInternal.h"
#include "rtl/Messages.h"

namespace dshow {

// Takes a snapshot of the filter's pins, each with its own reference, so callers can connect,
// disconnect or remove filters while they walk the list. A null filter or a failed enumeration
// gives an empty list, which HasOutputPins then reads as having no outputs.
std::vector<Ref<IPin>> PinsOf(IBaseFilter* filter) {
  std::vector<Ref<IPin>> pins;
  Ref<IEnumPins> e;
  if (!filter || Failed(filter->EnumPins(reinterpret_cast<IEnumPins**>(e.out()))) || !e)
    return pins;
  for (;;) {
    IPin* p = nullptr;
    ULONG got = 0;
    // Pins are fetched one at a time. Next returns its pointer with a reference already taken, so
    // Adopt takes that one over instead of adding a second, which would leak the pin. The end of
    // the list and an error both end the loop.
    if (e->Next(1, &p, &got) != S_OK || got != 1)
      break;
    pins.push_back(Ref<IPin>::Adopt(p));
  }
  return pins;
}

// The answer starts as PINDIR_INPUT, so a pin that fails the query without writing a direction
// counts as an input.
PIN_DIRECTION DirectionOf(IPin* pin) {
  PIN_DIRECTION d = PINDIR_INPUT;
  pin->QueryDirection(&d);
  return d;
}

// An empty Ref stands for an unconnected pin, so the code below also uses this call as its test
// for "is this pin free".
Ref<IPin> PeerOf(IPin* pin) {
  Ref<IPin> peer;
  pin->ConnectedTo(reinterpret_cast<IPin**>(peer.out()));
  return peer;
}

// QueryPinInfo hands out a reference to the owning filter in info.pFilter. Adopting it here keeps
// that reference from leaking on each lookup.
Ref<IBaseFilter> FilterOfPin(IPin* pin) {
  PIN_INFO info{};
  if (!pin || Failed(pin->QueryPinInfo(&info)))
    return nullptr;
  return Ref<IBaseFilter>::Adopt(info.pFilter);
}

namespace {

// A signed timeout of -1 becomes this value when cast to DWORD, which is how GetEvent and
// WaitForCompletion recognise a wait without limit.
constexpr DWORD Infinite = 0xFFFFFFFFu;
constexpr DWORD ErrorFileNotFound = 2;
// Time given to the filters between the graph's Run and their first sample.
constexpr REFERENCE_TIME StartDelay = 100000;  // 10 ms

// The name is the one given to the filter in JoinFilterGraph, after shortening and numbering, so
// FindByName can search without asking the filters.
struct FilterEntry {
  Ref<IBaseFilter> filter;
  std::u16string name;
};

// Breaks every connection of the filter, on both sides.
void DisconnectAll(IBaseFilter* filter) {
  for (const Ref<IPin>& p : PinsOf(filter))
    if (Ref<IPin> peer = PeerOf(p.get())) {
      // Both ends are told, because Disconnect on one pin is a call to that pin alone. The Ref in
      // peer keeps the other pin alive until both calls are done.
      peer->Disconnect();
      p->Disconnect();
    }
}

bool HasOutputPins(IBaseFilter* filter) {
  for (const Ref<IPin>& p : PinsOf(filter))
    if (DirectionOf(p.get()) == PINDIR_OUTPUT)
      return true;
  return false;
}

// A filter where a stream ends, which sends EC_COMPLETE: one without output
// pins, or a Sample Grabber fed on its input whose output is free.
bool EndsStreams(IBaseFilter* filter) {
  if (!HasOutputPins(filter))
    return true;
  CLSID id{};
  if (Failed(filter->GetClassID(&id)) || id != CLSID_SampleGrabber)
    return false;
  // A connected output has already returned false by the time this flag matters, so it reflects
  // inputs alone. A grabber with nothing connected is not counted; otherwise the completion count
  // would wait for a filter that receives no stream.
  bool fed = false;
  for (const Ref<IPin>& p : PinsOf(filter)) {
    const bool connected = static_cast<bool>(PeerOf(p.get()));
    if (DirectionOf(p.get()) == PINDIR_OUTPUT && connected)
      return false;
    fed = fed || connected;
  }
  return fed;
}

class TFilterGraph final : public TInterfacedObject,
                           public IFilterGraph2,
                           public TDispatchWithoutTypeInfo<IMediaControl>,
                           public TDispatchWithoutTypeInfo<IMediaEventEx>,
                           public IMediaEventSink,
                           public IMediaFilter,
                           public IMediaSeeking {
public:
  // A manual-reset event, initially unset: it stays signalled for every waiter until the code that
  // empties FEvents resets it.
  TFilterGraph() : FEventHandle(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}
  ~TFilterGraph() override {
    // Streaming has to end before the connections are broken below, since filters must not be
    // passing samples through pins that are being disconnected.
    Stop();
    std::lock_guard lock(FLock);
    // Connected pins hold each other: the graph's end breaks every connection,
    // or its filters would keep each other alive.
    for (FilterEntry& f : FFilters)
      DisconnectAll(f.filter.get());
    // A filter that somebody else still references outlives the graph, so each one is told to drop
    // the graph pointer it got in AddFilter.
    for (FilterEntry& f : FFilters)
      f.filter->JoinFilterGraph(nullptr, nullptr);
    FFilters.clear();
    CloseHandle(FEventHandle);
  }

  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {
    // IPersist is a base of IMediaFilter and is not in the table below, so it is answered here by
    // way of that interface.
    if (iid == IPersist::IID) {
      *obj = static_cast<IPersist*>(static_cast<IMediaFilter*>(this));
      AddRefImpl();
      return S_OK;
    }
    if (iid == IID_IBasicAudio || iid == IID_IVideoWindow) {
      // The first renderer's volume and balance, or its video window;
      // E_NOINTERFACE without one.
      *obj = nullptr;
      // The pointer handed out is the renderer's own interface, and the reference that goes with
      // it is on the renderer, not on the graph.
      std::lock_guard lock(FLock);
      for (const FilterEntry& e : FFilters)
        if (!HasOutputPins(e.filter.get()) && Succeeded(e.filter->QueryInterface(iid, obj)) && *obj)
          return S_OK;
      return E_NOINTERFACE;
    }
    // Both IMediaControl and IMediaEventEx derive from IDispatch, so a plain cast would be
    // ambiguous. Automation clients get the IMediaControl side.
    if (iid == IDispatch::IID) {
      *obj = static_cast<IDispatch*>(static_cast<IMediaControl*>(this));
      AddRefImpl();
      return S_OK;
    }
    // Persistence and IMediaPosition are not implemented by this class. Each request goes to a
    // helper that builds on the graph interface passed to it.
    if (iid == IPersistStream::IID)
      return CreateGraphPersist(static_cast<IFilterGraph2*>(this), obj);
    if (iid == IMediaPosition::IID)
      return CreateGraphPosition(static_cast<IMediaSeeking*>(this), obj);
    return QueryInterfaceTable<IFilterGraph2, IGraphBuilder, IFilterGraph, IMediaControl, IMediaEventEx, IMediaEvent,
                               IMediaEventSink, IMediaFilter, IMediaSeeking>(this, iid, obj);
  }
  std::int32_t _AddRef() noexcept override { return AddRefImpl(); }
  std::int32_t _Release() noexcept override { return ReleaseImpl(); }

  // -------------------------------------------------------- IFilterGraph
  HRESULT AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override {
    if (!pFilter)
      return E_POINTER;
    std::lock_guard lock(FLock);
    if (FindEntry(pFilter))
      return E_INVALIDARG;  // already in this graph
    std::u16string name = pName ? std::u16string(pName) : std::u16string(u"Filter");
    // The cut leaves room for the number added below. With MAX_FILTER_NAME at 128, a name keeps at
    // most 120 characters. Because it is cut before the lookup, two long names that differ only
    // after character 120 count as duplicates.
    name = name.substr(0, MAX_FILTER_NAME - 8);
    HRESULT result = S_OK;
    // A name in use is not an error: the filter is added under a numbered one and the success code
    // tells the caller. A second "Filter" becomes "Filter 1" and a third becomes "Filter 2", as
    // the loop counts up until the name is free.
    if (FindByName(name)) {
      result = VFW_S_DUPLICATE_NAME;
      const std::u16string base = name;
      for (int n = 1; FindByName(name); ++n)
        name = base + u" " + com::ToWide(String(std::to_string(n)));
    }
    // The filter is asked before it enters the list, so one that refuses to join leaves the graph
    // unchanged. It is given the final, unique name.
    const HRESULT hr = pFilter->JoinFilterGraph(static_cast<IFilterGraph*>(this), name.c_str());
    if (Failed(hr))
      return hr;
    // New filters go to the front. RenderPin depends on this when it undoes a failed attempt by
    // removing entries from the front, and the search for a clock depends on it to prefer the
    // newest renderer.
    FFilters.insert(FFilters.begin(), FilterEntry{Ref<IBaseFilter>(pFilter), name});
    // A renderer makes its position object on the first request; asking now,
    // while nothing streams, keeps that from racing with its streaming thread.
    Ref<IMediaSeeking> seeking;
    Supports<IMediaSeeking>(pFilter, seeking);
    // Once a clock is set, filters added later must get it too. Until then there is nothing to
    // pass on, and SetClockLocked reaches this filter through the list.
    if (FClock)
      pFilter->SetSyncSource(FClock.get());
    return result;
  }
  HRESULT RemoveFilter(IBaseFilter* pFilter) override {
    if (!pFilter)
      return E_POINTER;
    std::lock_guard lock(FLock);
    auto it = std::find_if(FFilters.begin(), FFilters.end(), [&](const FilterEntry& e) { return e.filter.get() == pFilter; });
    if (it == FFilters.end())
      return VFW_E_NOT_FOUND;
    // Breaking connections is refused while the graph is paused or running. RemoveAdded goes round
    // this check for filters that the graph itself added and could not use.
    if (FState != State_Stopped)
      return VFW_E_NOT_STOPPED;
    RemoveEntry(it);
    return S_OK;
  }
  HRESULT EnumFilters(IEnumFilters** ppEnum) override;
  HRESULT FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override {
    if (!pName || !ppFilter)
      return E_POINTER;
    std::lock_guard lock(FLock);
    *ppFilter = nullptr;
    // Copying the Ref and detaching the copy gives the caller a reference of its own, while the
    // entry keeps the graph's.
    if (const FilterEntry* e = FindByName(pName)) {
      *ppFilter = Ref<IBaseFilter>(e->filter).detach();
      return S_OK;
    }
    return VFW_E_NOT_FOUND;
  }
  HRESULT ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override {
    if (!ppinOut || !ppinIn)
      return E_POINTER;
    std::lock_guard lock(FLock);
    if (FState != State_Stopped)
      return VFW_E_NOT_STOPPED;
    const HRESULT hr = CheckPinsInGraph(ppinOut, ppinIn);
    if (Failed(hr))
      return hr;
    // The scope is declared after the lock, so it ends first: reconnections that filters asked for
    // during Connect run while FLock is still held. They run after the result has been computed
    // and do not change it.
    ConnectingScope scope(this);
    return ppinOut->Connect(ppinIn, pmt);
  }
  HRESULT Reconnect(IPin* ppin) override { return ReconnectEx(ppin, nullptr); }
  HRESULT Disconnect(IPin* ppin) override {
    if (!ppin)
      return E_POINTER;
    std::lock_guard lock(FLock);
    if (FState != State_Stopped)
      return VFW_E_NOT_STOPPED;
    // Only this pin is asked to disconnect. Freeing the other end is left to the caller, unlike
    // DisconnectAll, which handles both.
    return ppin->Disconnect();
  }
  HRESULT SetDefaultSyncSource() override {
    std::lock_guard lock(FLock);
    Ref<IReferenceClock> clock;
    // A renderer's clock (the last filter added first), else the system clock.
    for (const FilterEntry& e : FFilters)
      if (!HasOutputPins(e.filter.get()) && Supports<IReferenceClock>(e.filter.get(), clock))
        break;
    if (!clock) {
      const HRESULT hr =
          CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock, clock.out());
      if (Failed(hr))
        return hr;
    }
    // Setting the clock this way also marks it as chosen, so later runs keep it instead of
    // searching again, even if a renderer with a clock is added in between.
    return SetClockLocked(clock.get());
  }

  // ------------------------------------------------------- IGraphBuilder
  HRESULT Connect(IPin* ppinOut, IPin* ppinIn) override {
    if (!ppinOut || !ppinIn)
      return E_POINTER;
    std::lock_guard lock(FLock);
    if (FState != State_Stopped)
      return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckPinsInGraph(ppinOut, ppinIn);
    if (Failed(hr))
      return hr;
    // Three attempts follow, from cheapest to most intrusive: directly, through a filter already
    // in the graph, then through a new stock filter. One scope spans them all, so postponed
    // reconnections wait until the whole search is over.
    ConnectingScope scope(this);
    if (Succeeded(ppinOut->Connect(ppinIn, nullptr)))
      return S_OK;
    // Through one filter of the graph that has a free input and output.
    for (const FilterEntry& e : std::vector<FilterEntry>(FFilters)) {
      Ref<IPin> in, out;
      for (const Ref<IPin>& p : PinsOf(e.filter.get())) {
        if (PeerOf(p.get()))
          continue;
        // Remembers the first free pin in each direction. Later free pins of the same filter are
        // not tried.
        Ref<IPin>& slot = DirectionOf(p.get()) == PINDIR_INPUT ? in : out;
        if (!slot)
          slot = p;
      }
      // Skips filters that lack a free input or output. It also skips the case where the free pin
      // found is one of the two being connected: that would repeat the direct attempt or feed a
      // filter's output back into itself.
      if (!in || !out || in.get() == ppinIn || out.get() == ppinOut)
        continue;
      if (Failed(ppinOut->Connect(in.get(), nullptr)))
        continue;
      if (Succeeded(out->Connect(ppinIn, nullptr)))
        return S_OK;
      // The first half connected but the second did not. Both ends are released so that ppinOut is
      // free for the next candidate.
      ppinOut->Disconnect();
      in->Disconnect();
    }
    // Through one stock filter by merit; it leaves the graph again when it does not fit.
    for (const StockFilter& stock : StockFilters()) {
      // This ends the search instead of skipping one entry, so it relies on the stock list running
      // from high merit to low.
      if (stock.merit <= MERIT_DO_NOT_USE)
        break;
      Ref<IBaseFilter> f = AddStockFilter(stock);
      if (!f)
        continue;
      for (const Ref<IPin>& p : PinsOf(f.get())) {
        if (DirectionOf(p.get()) != PINDIR_INPUT || Failed(ppinOut->Connect(p.get(), nullptr)))
          continue;
        for (const Ref<IPin>& q : PinsOf(f.get()))
          if (DirectionOf(q.get()) == PINDIR_OUTPUT && Succeeded(q->Connect(ppinIn, nullptr)))
            return S_OK;
        // ppinOut is now taken by this input, so the filter's other inputs cannot be tried. Since
        // none of its outputs reached ppinIn, the filter is given up.
        break;
      }
      // Removal also breaks the connection to ppinOut, freeing it for the next candidate. The
      // graph was checked to be stopped above, so the state test in RemoveFilter does not get in
      // the way.
      RemoveFilter(f.get());
    }
    return VFW_E_CANNOT_CONNECT;
  }
  HRESULT Render(IPin* ppinOut) override {
    if (!ppinOut)
      return E_POINTER;
    std::lock_guard lock(FLock);
    if (PeerOf(ppinOut))
      return VFW_E_ALREADY_CONNECTED;
    // Unlike Connect, this is allowed on a paused or running graph. The list from before the call
    // lets JoinGraphState tell which filters to take out again if the new chain cannot follow the
    // graph's state.
    const std::vector<FilterEntry> before = FFilters;
    HRESULT hr;
    {
      // The inner block ends the scope before JoinGraphState is called, so postponed reconnections
      // take place while the new filters are still stopped.
      ConnectingScope scope(this);
      hr = RenderPin(ppinOut, 0);
    }
    if (Failed(hr))
      return hr;
    const HRESULT joined = JoinGraphState(FilterOfPin(ppinOut).get(), before);
    return Failed(joined) ? joined : hr;
  }
  HRESULT RenderFile(LPCWSTR lpcwstrFile, LPCWSTR) override {
    Ref<IBaseFilter> source;
    HRESULT hr = AddSourceFilter(lpcwstrFile, lpcwstrFile, reinterpret_cast<IBaseFilter**>(source.out()));
    if (Failed(hr))
      return hr;
    // Every pin is rendered before the chain joins an active graph's state:
    // a pin of a filter that left the stopped state no longer connects.
    std::lock_guard lock(FLock);
    // The source is already in the list here, so JoinGraphState regards it as an older filter and
    // leaves it in place on failure. That is why the error path below removes it separately.
    const std::vector<FilterEntry> before = FFilters;
    bool any = false, all = true;
    {
      ConnectingScope scope(this);
      for (const Ref<IPin>& p : PinsOf(source.get()))
        if (DirectionOf(p.get()) == PINDIR_OUTPUT) {
          // A pin that is already connected counts as not rendered. For a source with a video and
          // an audio output of which only the video renders, any is true and all is false, and the
          // caller gets VFW_S_PARTIAL_RENDER.
          const bool ok = !PeerOf(p.get()) && Succeeded(RenderPin(p.get(), 0));
          any = any || ok;
          all = all && ok;
        }
    }
    if (!any) {
      RemoveAdded(source.get());
      return VFW_E_CANNOT_RENDER;
    }
    hr = JoinGraphState(source.get(), before);
    if (Failed(hr)) {
      RemoveAdded(source.get());
      return hr;
    }
    return all ? S_OK : VFW_S_PARTIAL_RENDER;
  }
  HRESULT AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR pFilterName, IBaseFilter** ppFilter) override {
    if (!lpcwstrFileName || !ppFilter)
      return E_POINTER;
    *ppFilter = nullptr;
    // With an error code the check does not throw: an unreadable path, a missing file and a
    // directory all come back as "file not found".
    std::error_code ec;
    const std::string path = com::FromWide(lpcwstrFileName);
    if (!std::filesystem::is_regular_file(path, ec))
      return HRESULT_FROM_WIN32(ErrorFileNotFound);
    Ref<IBaseFilter> source;
    HRESULT hr = CreateFileSource(lpcwstrFileName, source);
    if (Failed(hr))
      return hr;
    // Without a name the file name serves as one. A duplicate-name success from AddFilter is not
    // passed on; the caller sees S_OK.
    hr = AddFilter(source.get(), pFilterName ? pFilterName : lpcwstrFileName);
    if (Failed(hr))
      return hr;
    *ppFilter = source.detach();
    return S_OK;
  }
  HRESULT SetLogFile(DWORD_PTR) override { return S_OK; }
  HRESULT Abort() override { return S_OK; }
  HRESULT ShouldOperationContinue() override { return S_OK; }

  // ------------------------------------------------------ IFilterGraph2
  HRESULT AddSourceFilterForMoniker(IMoniker*, IBindCtx*, LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT ReconnectEx(IPin* ppin, const AM_MEDIA_TYPE* pmt) override {
    if (!ppin)
      return E_POINTER;
    std::lock_guard lock(FLock);
    if (FState != State_Stopped)
      return VFW_E_NOT_STOPPED;
    Ref<IPin> peer = PeerOf(ppin);
    if (!peer)
      return VFW_E_NOT_CONNECTED;
    if (FConnecting > 0) {
      // Asked by a filter from inside a connection: its pins' locks are held
      // now, so the reconnection waits until the outer call has returned.
      auto pending = std::make_unique<PendingReconnect>();
      pending->pin = ppin;
      pending->hasType = pmt != nullptr;
      if (pmt)
        DSCopyMediaType(pending->type.mt, *pmt);
      // S_OK here means that the request was accepted, not that the pins reconnected. The type was
      // copied above because the caller's may be gone by the time RunPendingReconnects gets to it.
      FPendingReconnects.push_back(std::move(pending));
      return S_OK;
    }
    return ReconnectNow(ppin, peer.get(), pmt);
  }
  HRESULT ReconnectNow(IPin* ppin, IPin* peerPin, const AM_MEDIA_TYPE* pmt) {
    // Holds the peer for the whole exchange, since disconnecting may drop the reference the other
    // pin had on it. The caller must hold FLock.
    Ref<IPin> peer(peerPin);
    Ref<IPin> out = DirectionOf(ppin) == PINDIR_OUTPUT ? Ref<IPin>(ppin) : peer;
    Ref<IPin> in = out.get() == ppin ? peer : Ref<IPin>(ppin);
    DSMediaTypeHolder current;
    // Without a requested type the pins reconnect with the one they have now. It must be read
    // before Disconnect, which ends the connection it belongs to, and current has to live until
    // Connect below has used it.
    if (!pmt && Succeeded(out->ConnectionMediaType(&current.mt)))
      pmt = &current.mt;
    out->Disconnect();
    in->Disconnect();
    // If this fails, both pins stay disconnected; the old connection is not restored.
    return out->Connect(in.get(), pmt);
  }
  HRESULT RenderEx(IPin* pPinOut, DWORD, DWORD*) override { return Render(pPinOut); }

  // ----------------------------------------------- IMediaControl, IMediaFilter
  HRESULT Run() override { return RunAt(-1); }
  // A negative start time means the same as Run without one: RunAt works out the start from the
  // clock.
  HRESULT Run(REFERENCE_TIME tStart) override { return RunAt(tStart); }
  HRESULT Pause() override {
    std::lock_guard lock(FLock);
    if (FState == State_Running && FClock) {
      REFERENCE_TIME now = 0;
      FClock->GetTime(&now);
      // Stream time is clock time minus start time, in 100 ns units: with FStart at 5,000,000 and
      // the clock at 35,000,000 it is 30,000,000, or 3 seconds. A pause within the start delay
      // would give a negative value, so it is held at 0. RunAt resumes from here.
      FPausedAt = std::max<REFERENCE_TIME>(now - FStart, 0);
    }
    if (FState == State_Stopped) {
      // The clock has to be settled before any filter is paused, because SetClockLocked refuses
      // once the graph has left the stopped state.
      const HRESULT hr = ChooseClockOnce();
      if (Failed(hr))
        return hr;
      // The count is set before the filters start, so a renderer that finishes early is counted
      // against this run.
      ResetCompletion();
    }
    return ChangeState(State_Paused, 0);
  }
  HRESULT Stop() override {
    std::lock_guard lock(FLock);
    // A stop gives up the position reached, so the next run starts at stream time zero, whereas a
    // pause keeps it.
    FPausedAt = 0;
    return ChangeState(State_Stopped, 0);
  }
  HRESULT GetState(LONG msTimeout, OAFilterState* pfs) override {
    if (!pfs)
      return E_POINTER;
    FILTER_STATE s = State_Stopped;
    const HRESULT hr = GetState(static_cast<DWORD>(msTimeout), &s);
    *pfs = s;
    return hr;
  }
  HRESULT GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override {
    if (!State)
      return E_POINTER;
    std::vector<FilterEntry> filters;
    {
      std::lock_guard lock(FLock);
      *State = FState;
      // The list is copied and the lock released before the filters are asked: each may block for
      // up to the timeout, and another thread must be able to stop the graph meanwhile.
      filters = FFilters;
    }
    HRESULT result = S_OK;
    for (const FilterEntry& e : filters) {
      FILTER_STATE s;
      // The timeout applies to each filter in turn, so the whole call can take longer. The state
      // reported is the graph's; the filters only decide whether the result says it has settled.
      const HRESULT hr = e.filter->GetState(dwMilliSecsTimeout, &s);
      if (hr == VFW_S_STATE_INTERMEDIATE || Failed(hr))
        result = hr;
    }
    return result;
  }
  HRESULT RenderFile(BSTR strFilename) override { return RenderFile(strFilename, nullptr); }
  HRESULT AddSourceFilter(BSTR strFilename, IDispatch** ppUnk) override {
    if (ppUnk)
      *ppUnk = nullptr;
    Ref<IBaseFilter> f;
    return AddSourceFilter(strFilename, strFilename, reinterpret_cast<IBaseFilter**>(f.out()));
  }
  HRESULT get_FilterCollection(IDispatch** ppUnk) override { return NoDispatch(ppUnk); }
  HRESULT get_RegFilterCollection(IDispatch** ppUnk) override { return NoDispatch(ppUnk); }
  HRESULT StopWhenReady() override {
    const HRESULT hr = Pause();
    if (Failed(hr))
      return hr;
    FILTER_STATE s;
    // Waits without limit for the filters to settle, so the renderers can receive their first
    // sample before the graph stops again.
    GetState(Infinite, &s);
    return Stop();
  }
  HRESULT GetClassID(CLSID* pClassID) override {
    if (!pClassID)
      return E_POINTER;
    *pClassID = CLSID_FilterGraph;
    return S_OK;
  }
  HRESULT SetSyncSource(IReferenceClock* pClock) override {
    // A null clock is a choice as well: FClockChosen is set, the default clock is not taken on the
    // next run, and RunAt then starts with time 0.
    std::lock_guard lock(FLock);
    return SetClockLocked(pClock);
  }
  HRESULT GetSyncSource(IReferenceClock** pClock) override {
    if (!pClock)
      return E_POINTER;
    std::lock_guard lock(FLock);
    *pClock = Ref<IReferenceClock>(FClock).detach();
    return S_OK;
  }

  // ------------------------------------------------------ events
  HRESULT Notify(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;
  HRESULT GetEventHandle(OAEVENT* hEvent) override {
    // The handle stays the graph's own and is closed in its destructor, so the caller must not
    // close it.
    if (!hEvent)
      return E_POINTER;
    *hEvent = static_cast<OAEVENT>(FEventHandle);
    return S_OK;
  }
  HRESULT GetEvent(long* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, long msTimeout) override;
  HRESULT WaitForCompletion(long msTimeout, long* pEvCode) override;
  HRESULT CancelDefaultHandling(long lEvCode) override {
    if (lEvCode != EC_COMPLETE)
      return E_INVALIDARG;
    std::lock_guard lock(FEventLock);
    // From now on each renderer's EC_COMPLETE is queued as it arrives, with its own parameters and
    // without touching the count.
    FDefaultComplete = false;
    return S_OK;
  }
  HRESULT RestoreDefaultHandling(long lEvCode) override {
    if (lEvCode != EC_COMPLETE)
      return E_INVALIDARG;
    std::lock_guard lock(FEventLock);
    FDefaultComplete = true;
    return S_OK;
  }
  HRESULT FreeEventParams(long, LONG_PTR, LONG_PTR) override { return S_OK; }
  HRESULT SetNotifyWindow(OAHWND hwnd, long lMsg, LONG_PTR lInstanceData) override {
    std::lock_guard lock(FEventLock);
    FNotifyWindow = hwnd;
    FNotifyMessage = lMsg;
    FNotifyData = lInstanceData;
    // Events queued before the window was set would otherwise go unannounced. One message stands
    // for the whole queue, so the receiver should call GetEvent until nothing is left.
    if (hwnd && !FEvents.empty())
      PostNotify();
    return S_OK;
  }
  HRESULT SetNotifyFlags(long lNoNotifyFlags) override {
    if (lNoNotifyFlags & ~AM_MEDIAEVENT_NONOTIFY)
      return E_INVALIDARG;
    std::lock_guard lock(FEventLock);
    FNoNotify = lNoNotifyFlags != 0;
    // Turning notification off discards what is queued, and QueueEvent drops what comes later. A
    // WaitForCompletion begun in this mode ends only by a stop or its timeout.
    if (FNoNotify) {
      FEvents.clear();
      ResetEvent(FEventHandle);
    }
    return S_OK;
  }
  HRESULT GetNotifyFlags(long* lplNoNotifyFlags) override {
    if (!lplNoNotifyFlags)
      return E_POINTER;
    std::lock_guard lock(FEventLock);
    *lplNoNotifyFlags = FNoNotify ? AM_MEDIAEVENT_NONOTIFY : 0;
    return S_OK;
  }

  // ------------------------------------------------------ IMediaSeeking
  HRESULT GetCapabilities(DWORD* p) override {
    // Queries like this one take the answer of the first renderer that succeeds.
    return ForEachSeeking([&](IMediaSeeking* s) { return s->GetCapabilities(p); });
  }
  HRESULT CheckCapabilities(DWORD* p) override {
    return ForEachSeeking([&](IMediaSeeking* s) { return s->CheckCapabilities(p); });
  }
  HRESULT IsFormatSupported(const GUID* f) override {
    return ForEachSeeking([&](IMediaSeeking* s) { return s->IsFormatSupported(f); });
  }
  HRESULT QueryPreferredFormat(GUID* f) override {
    return ForEachSeeking([&](IMediaSeeking* s) { return s->QueryPreferredFormat(f); });
  }
  HRESULT GetTimeFormat(GUID* f) override {
    return ForEachSeeking([&](IMediaSeeking* s) { return s->GetTimeFormat(f); });
  }
  HRESULT IsUsingTimeFormat(const GUID* f) override {
    return ForEachSeeking([&](IMediaSeeking* s) { return s->IsUsingTimeFormat(f); });
  }
  HRESULT SetTimeFormat(const GUID* f) override {
    // The final true sends a setting to all renderers, since one left on the old format or rate
    // would disagree with the others. SetRate and SetPositions do the same.
    return ForEachSeeking([&](IMediaSeeking* s) { return s->SetTimeFormat(f); }, true);
  }
  HRESULT GetDuration(LONGLONG* d) override {
    return ForEachSeeking([&](IMediaSeeking* s) { return s->GetDuration(d); });
  }
  HRESULT GetStopPosition(LONGLONG* p) override {
    return ForEachSeeking([&](IMediaSeeking* s) { return s->GetStopPosition(p); });
  }
  HRESULT GetCurrentPosition(LONGLONG* p) override {
    return ForEachSeeking([&](IMediaSeeking* s) { return s->GetCurrentPosition(p); });
  }
  HRESULT ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG src, const GUID* sf) override {
    return ForEachSeeking([&](IMediaSeeking* s) { return s->ConvertTimeFormat(t, tf, src, sf); });
  }
  HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
  HRESULT GetPositions(LONGLONG* c, LONGLONG* e) override {
    return ForEachSeeking([&](IMediaSeeking* s) { return s->GetPositions(c, e); });
  }
  HRESULT GetAvailable(LONGLONG* a, LONGLONG* b) override {
    return ForEachSeeking([&](IMediaSeeking* s) { return s->GetAvailable(a, b); });
  }
  HRESULT SetRate(double r) override {
    return ForEachSeeking([&](IMediaSeeking* s) { return s->SetRate(r); }, true);
  }
  HRESULT GetRate(double* r) override {
    return ForEachSeeking([&](IMediaSeeking* s) { return s->GetRate(r); });
  }
  HRESULT GetPreroll(LONGLONG* p) override {
    return ForEachSeeking([&](IMediaSeeking* s) { return s->GetPreroll(p); });
  }

private:
  // The name a stock filter is registered under, else "Filter".
  static std::u16string StockName(const StockFilter& stock, IBaseFilter* f) {
    const std::u16string name = RegisteredFilterName(*stock.clsid, f);
    return name.empty() ? std::u16string(u"Filter") : name;
  }
  static HRESULT NoDispatch(IDispatch** pp) {
    if (pp)
      *pp = nullptr;
    return E_NOTIMPL;
  }
  const FilterEntry* FindEntry(IBaseFilter* f) const {
    for (const FilterEntry& e : FFilters)
      if (e.filter.get() == f)
        return &e;
    return nullptr;
  }
  const FilterEntry* FindByName(const std::u16string& name) const {
    for (const FilterEntry& e : FFilters)
      if (e.name == name)
        return &e;
    return nullptr;
  }
  HRESULT CheckPinsInGraph(IPin* a, IPin* b) const {
    for (IPin* p : {a, b}) {
      // A pin that names no filter is treated like one whose filter belongs elsewhere.
      Ref<IBaseFilter> f = FilterOfPin(p);
      if (!f || !FindEntry(f.get()))
        return VFW_E_NOT_IN_GRAPH;
    }
    return S_OK;
  }
  // Counts a connecting call of the graph (with FLock); the outermost one
  // carries out the reconnections filters asked for meanwhile.
  struct ConnectingScope {
    TFilterGraph* graph;
    explicit ConnectingScope(TFilterGraph* g) : graph(g) { ++graph->FConnecting; }
    ~ConnectingScope() {
      // The count drops before the queue runs, so nested scopes leave the work to the outermost
      // one, when the pins' locks from the original call have been released.
      if (--graph->FConnecting == 0)
        graph->RunPendingReconnects();
    }
  };
  void RunPendingReconnects() {
    while (!FPendingReconnects.empty()) {
      std::unique_ptr<PendingReconnect> p = std::move(FPendingReconnects.front());
      // The request leaves the queue before it is carried out. The scope below brings the count
      // back to zero when it ends, which calls this method again; a request still in the queue
      // would then be repeated without end. Requests made during the reconnection are queued and
      // handled the same way.
      FPendingReconnects.erase(FPendingReconnects.begin());
      // A pin that has lost its connection since it asked is skipped, as there is no peer left to
      // reconnect to.
      if (Ref<IPin> peer = PeerOf(p->pin.get())) {
        ConnectingScope scope(this);
        ReconnectNow(p->pin.get(), peer.get(), p->hasType ? &p->type.mt : nullptr);
      }
    }
  }
  struct PendingReconnect {
    Ref<IPin> pin;
    bool hasType = false;
    DSMediaTypeHolder type;
  };
  int FConnecting = 0;  // with FLock
  std::vector<std::unique_ptr<PendingReconnect>> FPendingReconnects;  // with FLock

  HRESULT SetClockLocked(IReferenceClock* clock);
  // Takes a filter out of the graph (with FLock), its connections broken.
  void RemoveEntry(std::vector<FilterEntry>::iterator it) {
    // Erasing the entry may drop the last reference, and the filter is still needed for the two
    // calls after it.
    Ref<IBaseFilter> keep = it->filter;
    DisconnectAll(keep.get());
    FFilters.erase(it);
    // The filter may live on outside the graph, so it gives up the graph's clock and then its
    // pointer to the graph.
    keep->SetSyncSource(nullptr);
    keep->JoinFilterGraph(nullptr, nullptr);
  }
  // Takes out a filter that a connecting call of the graph added and that
  // did not fit (with FLock). It never left the stopped state, and its peers
  // are filters added with it, so it goes whatever the graph's state: one
  // added to a running graph would otherwise stay there.
  void RemoveAdded(IBaseFilter* f) {
    auto it = std::find_if(FFilters.begin(), FFilters.end(), [&](const FilterEntry& e) { return e.filter.get() == f; });
    if (it != FFilters.end())
      RemoveEntry(it);
  }
  // Brings the chain just built from `from` (the filter and every one
  // downstream of it, all stopped, as their pins connected) to the state of
  // a paused or running graph (with FLock), its renderers counted for the
  // completion. When one cannot follow, the chain stops again, the filters
  // not in `before` leave the graph and the filter's error is returned.
  HRESULT JoinGraphState(IBaseFilter* from, const std::vector<FilterEntry>& before);
  // A stock filter made and added to the graph; nullptr when either fails.
  Ref<IBaseFilter> AddStockFilter(const StockFilter& stock);
  // Renders an output pin (with FLock): into a free input of a filter of the
  // graph, else into a stock filter by merit whose outputs render in turn.
  HRESULT RenderPin(IPin* out, int depth);
  // The default sync source, unless one was chosen (with FLock, stopped).
  HRESULT ChooseClockOnce() { return FClockChosen ? S_OK : SetDefaultSyncSource(); }
  HRESULT RunAt(REFERENCE_TIME tStart);
  // Filters ordered so that each comes before every filter upstream of it.
  std::vector<Ref<IBaseFilter>> DownstreamFirst() const;
  HRESULT ChangeState(FILTER_STATE target, REFERENCE_TIME start);
  void ResetCompletion();
  void QueueEvent(long code, LONG_PTR p1, LONG_PTR p2);
  void PostNotify();
  template <class F>
  HRESULT ForEachSeeking(F&& call, bool all = false);

  // Recursive because public methods call one another while holding it, as SetPositions does with
  // Pause and RunAt, and because a filter may call back into the graph on the same thread during a
  // connection, as ReconnectEx expects.
  std::recursive_mutex FLock;
  std::vector<FilterEntry> FFilters;  // with FLock; the last added first
  FILTER_STATE FState = State_Stopped;  // with FLock
  Ref<IReferenceClock> FClock;          // with FLock
  bool FClockChosen = false;            // with FLock: set by the program, or default taken
  REFERENCE_TIME FStart = 0;            // with FLock
  REFERENCE_TIME FPausedAt = 0;         // with FLock: stream time reached at the pause

  struct Event {
    long code;
    LONG_PTR p1, p2;
  };
  // Where both locks are needed, FLock is taken first. Notify takes this one alone, so a filter's
  // streaming thread can report an event while another thread holds FLock and waits for that
  // filter to stop.
  std::mutex FEventLock;
  std::condition_variable FEventWake;
  std::deque<Event> FEvents;   // with FEventLock
  HANDLE FEventHandle;         // set while FEvents is not empty
  int FRenderersLeft = 0;      // with FEventLock
  std::vector<LONG_PTR> FCompleted;  // with FEventLock: the renderers counted since the reset
  unsigned FStops = 0;         // with FEventLock: the stops so far, which end a WaitForCompletion
  bool FDefaultComplete = true;
  bool FNoNotify = false;
  OAHWND FNotifyWindow = 0;
  long FNotifyMessage = 0;
  LONG_PTR FNotifyData = 0;
};

// ----------------------------------------------------------- enumerator
class TEnumFilters final : public TInterfacedObject, public IEnumFilters {
public:
  FV_INTERFACES(IEnumFilters)
  explicit TEnumFilters(std::vector<Ref<IBaseFilter>> filters, std::size_t pos = 0)
      : FFilters(std::move(filters)), FPos(pos) {}
  HRESULT Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) override {
    // As is usual for COM enumerators, the count may be left out only when a single item is asked
    // for, where the return code says enough.
    if (!ppFilter || (cFilters > 1 && !pcFetched))
      return E_POINTER;
    ULONG n = 0;
    while (n < cFilters && FPos < FFilters.size())
      ppFilter[n++] = Ref<IBaseFilter>(FFilters[FPos++]).detach();
    if (pcFetched)
      *pcFetched = n;
    // With three filters, Next(2) returns two and S_OK; a second Next(2) returns the last one and
    // S_FALSE.
    return n == cFilters ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG cFilters) override {
    FPos = std::min(FFilters.size(), FPos + cFilters);
    return FPos < FFilters.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    FPos = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumFilters** ppEnum) override {
    if (!ppEnum)
      return E_POINTER;
    // The copy starts at the current position and holds its own references, so the two enumerators
    // then advance independently.
    return DSNewInterface<TEnumFilters>(ppEnum, FFilters, FPos);
  }

private:
  // A snapshot made by EnumFilters: filters added to or removed from the graph later do not show
  // up, and those listed stay alive as long as the enumerator does.
  std::vector<Ref<IBaseFilter>> FFilters;
  std::size_t FPos;
};

HRESULT TFilterGraph::EnumFilters(IEnumFilters** ppEnum) {
  if (!ppEnum)
    return E_POINTER;
  std::vector<Ref<IBaseFilter>> list;
  {
    // The lock covers only the copying; the enumerator itself works without it.
    std::lock_guard lock(FLock);
    for (const FilterEntry& e : FFilters)
      list.push_back(e.filter);
  }
  return DSNewInterface<TEnumFilters>(ppEnum, std::move(list));
}

// ----------------------------------------------------------- rendering
Ref<IBaseFilter> TFilterGraph::AddStockFilter(const StockFilter& stock) {
  Ref<IBaseFilter> f;
  if (Failed(CoCreateInstance(*stock.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.out())) || !f)
    return nullptr;
  // On failure the only reference is the local one, so the new filter is released on return. On
  // success the graph holds one and the caller another.
  if (Failed(AddFilter(f.get(), StockName(stock, f.get()).c_str())))
    return nullptr;
  return f;
}

HRESULT TFilterGraph::RenderPin(IPin* out, int depth) {
  // Decoder chains are short; the limit stops filters that would feed each other.
  constexpr int MaxDepth = 4;
  // Filters already in the graph are tried first, the newest before the older, so a renderer that
  // is waiting for input is used before another is created. The loop walks a copy because
  // connecting may change the list.
  for (const FilterEntry& e : std::vector<FilterEntry>(FFilters))
    for (const Ref<IPin>& p : PinsOf(e.filter.get()))
      if (DirectionOf(p.get()) == PINDIR_INPUT && !PeerOf(p.get()) && Succeeded(out->Connect(p.get(), nullptr)))
        return S_OK;
  // At this depth only inputs already in the graph are accepted. The first call has depth 0, so a
  // chain gains at most four stock filters, at depths 0 to 3.
  if (depth >= MaxDepth)
    return VFW_E_CANNOT_RENDER;
  for (const StockFilter& stock : StockFilters()) {
    if (stock.merit <= MERIT_DO_NOT_USE)
      break;
    // The size marks the point to return to. With 3 filters before, a decoder makes 4 and a
    // converter added for it 5; if the converter's output leads nowhere, the two at the front are
    // removed. That also disconnects out, so the next candidate can be tried.
    const std::size_t before = FFilters.size();
    Ref<IBaseFilter> f = AddStockFilter(stock);
    if (!f)
      continue;
    // rendered starts as true, so a filter without outputs, such as a renderer, is accepted as
    // soon as its input connects.
    bool connected = false, rendered = true;
    for (const Ref<IPin>& p : PinsOf(f.get()))
      if (DirectionOf(p.get()) == PINDIR_INPUT && Succeeded(out->Connect(p.get(), nullptr))) {
        connected = true;
        break;
      }
    if (connected)
      for (const Ref<IPin>& q : PinsOf(f.get()))
        if (DirectionOf(q.get()) == PINDIR_OUTPUT && !PeerOf(q.get()) && Failed(RenderPin(q.get(), depth + 1))) {
          // One output that cannot be rendered rejects the whole candidate, including branches of
          // it that did work.
          rendered = false;
          break;
        }
    if (connected && rendered)
      return S_OK;
    // The filter leaves with every filter added after it (the newest are first).
    while (FFilters.size() > before)
      RemoveEntry(FFilters.begin());
  }
  return VFW_E_CANNOT_RENDER;
}

// ----------------------------------------------------------- state
HRESULT TFilterGraph::JoinGraphState(IBaseFilter* from, const std::vector<FilterEntry>& before) {
  // In a stopped graph there is nothing to catch up with: the next Pause or Run reaches the new
  // filters through ChangeState.
  if (FState == State_Stopped || !from)
    return S_OK;
  std::vector<Ref<IBaseFilter>> chain{Ref<IBaseFilter>(from)};
  // The test keeps a filter that is reached by two paths from being listed twice and lets the walk
  // end even if the connections form a loop. The loop below uses an index because chain grows
  // while it is walked.
  auto inChain = [&](IBaseFilter* f) {
    return std::any_of(chain.begin(), chain.end(), [&](const Ref<IBaseFilter>& c) { return c.get() == f; });
  };
  for (std::size_t i = 0; i < chain.size(); ++i)
    for (const Ref<IPin>& p : PinsOf(chain[i].get()))
      if (Ref<IPin> peer = DirectionOf(p.get()) == PINDIR_OUTPUT ? PeerOf(p.get()) : nullptr) {
        Ref<IBaseFilter> down = FilterOfPin(peer.get());
        if (down && FindEntry(down.get()) && !inChain(down.get()))
          chain.push_back(down);
      }
  std::vector<Ref<IBaseFilter>> order;
  for (const Ref<IBaseFilter>& f : DownstreamFirst()) {
    FILTER_STATE s = State_Stopped;
    // Only filters that are still stopped are started. A filter further down that was already
    // active, such as one with a second input, is left alone. The timeout of 0 keeps this from
    // waiting.
    if (inChain(f.get()) && Succeeded(f->GetState(0, &s)) && s == State_Stopped)
      order.push_back(f);
  }
  // All filters are paused before the first one runs, as in a normal start. They then run with the
  // graph's existing FStart, so their stream time agrees with that of the filters already running.
  HRESULT hr = S_OK;
  for (const Ref<IBaseFilter>& f : order)
    if (Failed(hr = f->Pause()))
      break;
  if (Succeeded(hr) && FState == State_Running)
    for (const Ref<IBaseFilter>& f : order)
      if (Failed(hr = f->Run(FStart)))
        break;
  if (Failed(hr)) {
    // All of them stop, even those never reached, before the first is removed, so no connection is
    // broken while part of the chain still streams.
    for (const Ref<IBaseFilter>& f : order)
      f->Stop();
    for (const Ref<IBaseFilter>& f : order)
      if (std::none_of(before.begin(), before.end(), [&](const FilterEntry& e) { return e.filter.get() == f.get(); }))
        RemoveAdded(f.get());
    return hr;
  }
  int renderers = 0;
  for (const Ref<IBaseFilter>& f : order)
    if (EndsStreams(f.get()))
      ++renderers;
  std::lock_guard lock(FEventLock);
  // Added to the count instead of replacing it, since older renderers may already have finished.
  // With one of two still to finish and one new renderer, the graph now waits for two.
  FRenderersLeft += renderers;
  return S_OK;
}

HRESULT TFilterGraph::SetClockLocked(IReferenceClock* clock) {
  if (FState != State_Stopped)
    return VFW_E_NOT_STOPPED;
  HRESULT result = S_OK;
  for (const FilterEntry& e : FFilters) {
    const HRESULT hr = e.filter->SetSyncSource(clock);
    // A filter that refuses the clock does not keep the others from getting it. The first error is
    // returned, but the clock is kept as the graph's all the same.
    if (Failed(hr) && Succeeded(result))
      result = hr;
  }
  FClock = clock;
  FClockChosen = true;
  return result;
}

std::vector<Ref<IBaseFilter>> TFilterGraph::DownstreamFirst() const {
  std::vector<Ref<IBaseFilter>> order, left;
  for (const FilterEntry& e : FFilters)
    left.push_back(e.filter);
  // Each pass places the filters whose downstream neighbours are already placed. For the list
  // source, decoder, renderer the first pass places the renderer, the second the decoder and the
  // third the source; with the newest first, one pass is often enough.
  auto placed = [&](IBaseFilter* f) {
    return std::any_of(order.begin(), order.end(), [&](const Ref<IBaseFilter>& o) { return o.get() == f; });
  };
  while (!left.empty()) {
    bool progress = false;
    for (auto it = left.begin(); it != left.end();) {
      bool ready = true;
      for (const Ref<IPin>& p : PinsOf(it->get())) {
        if (DirectionOf(p.get()) != PINDIR_OUTPUT)
          continue;
        if (Ref<IPin> peer = PeerOf(p.get())) {
          Ref<IBaseFilter> down = FilterOfPin(peer.get());
          // A connection back to the same filter or to one outside this graph does not hold a
          // filter back, as neither could ever be placed ahead of it.
          if (down && down.get() != it->get() && !placed(down.get()) && FindEntry(down.get()))
            ready = false;
        }
      }
      if (ready) {
        order.push_back(*it);
        it = left.erase(it);
        progress = true;
      } else {
        ++it;
      }
    }
    if (!progress) {  // a cycle: keep the rest in list order
      order.insert(order.end(), left.begin(), left.end());
      break;
    }
  }
  return order;
}

HRESULT TFilterGraph::ChangeState(FILTER_STATE target, REFERENCE_TIME start) {
  HRESULT result = S_OK;
  // With the renderers first, each filter is ready to receive before the one feeding it starts to
  // send.
  for (const Ref<IBaseFilter>& f : DownstreamFirst()) {
    HRESULT hr = S_OK;
    switch (target) {
      case State_Stopped:
        hr = f->Stop();
        break;
      case State_Paused:
        hr = f->Pause();
        break;
      case State_Running:
        hr = f->Run(start);
        break;
    }
    if (Failed(hr)) {
      // A filter that cannot follow stops the whole graph again; as after
      // Stop, the next run starts the stream anew.
      if (target != State_Stopped) {
        // The nested call aims for State_Stopped and so cannot get back here. It stops every
        // filter, including those not reached yet, and wakes the waits for completion. The caller
        // gets the error that caused it.
        ChangeState(State_Stopped, 0);
        FState = State_Stopped;
        FPausedAt = 0;
        return hr;
      }
      // While stopping, an error does not end the loop, so every filter is still told to stop; the
      // first error is what the caller sees.
      if (Succeeded(result))
        result = hr;
    } else if (hr != S_OK && result == S_OK) {
      // Keeps the first success code other than S_OK, for example S_FALSE from a filter still
      // completing its change. A later error replaces it.
      result = hr;
    }
  }
  FState = target;
  if (target == State_Stopped) {
    std::lock_guard lock(FEventLock);
    // The count lets WaitForCompletion notice a stop even if the graph is running again by the
    // time the waiting thread wakes.
    ++FStops;
    FEventWake.notify_all();
  }
  return result;
}

HRESULT TFilterGraph::RunAt(REFERENCE_TIME tStart) {
  std::lock_guard lock(FLock);
  if (FState == State_Running)
    return S_OK;
  // A stopped graph passes through paused first, so the filters are prepared before the start time
  // is worked out.
  if (FState == State_Stopped) {
    HRESULT hr = ChooseClockOnce();
    if (Failed(hr))
      return hr;
    ResetCompletion();
    hr = ChangeState(State_Paused, 0);
    if (Failed(hr))
      return hr;
  }
  REFERENCE_TIME start = 0;
  if (tStart >= 0) {
    start = tStart;
  } else if (FClock) {
    REFERENCE_TIME now = 0;
    FClock->GetTime(&now);
    // Chosen so that stream time continues where the pause left it. With the clock at 50,000,000
    // and 30,000,000 reached, start is 20,100,000; when the delay has passed, at 50,100,000,
    // stream time is 30,000,000 again. Without a clock, start stays 0.
    start = now + StartDelay - FPausedAt;
  }
  // Kept for Pause, which derives the stream time from it, and for JoinGraphState, which starts
  // late filters with it.
  FStart = start;
  return ChangeState(State_Running, start);
}

// ----------------------------------------------------------- events
void TFilterGraph::ResetCompletion() {
  // The filters are examined before FEventLock is taken, so no filter is called while that lock is
  // held. The caller must hold FLock for the walk over the list.
  int renderers = 0;
  for (const FilterEntry& e : FFilters)
    if (EndsStreams(e.filter.get()))
      ++renderers;
  std::lock_guard lock(FEventLock);
  FRenderersLeft = renderers;
  FCompleted.clear();
  // Completion left from an earlier run is no longer news.
  std::erase_if(FEvents, [](const Event& ev) { return ev.code == EC_COMPLETE; });
  if (FEvents.empty())
    ResetEvent(FEventHandle);
}

HRESULT TFilterGraph::Notify(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  std::lock_guard lock(FEventLock);
  if (EventCode == EC_COMPLETE && FDefaultComplete) {
    // One completion for the graph, once every renderer finished. A renderer
    // that ended signals it again when a paused graph runs on: it counts once.
    if (EventParam2) {
      // The second parameter identifies the sender. A renderer that sends 0 cannot be recognised
      // again, so each of its signals counts.
      if (std::find(FCompleted.begin(), FCompleted.end(), EventParam2) != FCompleted.end())
        return S_OK;
      FCompleted.push_back(EventParam2);
    }
    // With two renderers the first signal takes the count from 2 to 1 and ends here; the second
    // takes it to 0 and goes on to be queued. Signals after that find 0 and are dropped.
    if (FRenderersLeft <= 0 || --FRenderersLeft > 0)
      return S_OK;
    // The event now speaks for the graph, so it carries success and no sender instead of the last
    // renderer's values.
    EventParam1 = S_OK;
    EventParam2 = 0;
  }
  QueueEvent(EventCode, EventParam1, EventParam2);
  return S_OK;
}

// With FEventLock.
void TFilterGraph::QueueEvent(long code, LONG_PTR p1, LONG_PTR p2) {
  if (FNoNotify)
    return;
  FEvents.push_back(Event{code, p1, p2});
  SetEvent(FEventHandle);
  // Wakes all waiters, because GetEvent and WaitForCompletion share this variable but wait for
  // different events; waking just one could pick a thread that has no use for this one.
  FEventWake.notify_all();
  PostNotify();
}

// With FEventLock.
void TFilterGraph::PostNotify() {
  // The message is posted, not sent, so the streaming thread does not wait for the window while it
  // holds FEventLock.
  if (FNotifyWindow)
    PostMessage(static_cast<HWND>(FNotifyWindow), static_cast<UINT>(FNotifyMessage), 0,
                static_cast<LPARAM>(FNotifyData));
}

HRESULT TFilterGraph::GetEvent(long* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, long msTimeout) {
  if (!lEventCode || !lParam1 || !lParam2)
    return E_POINTER;
  std::unique_lock lock(FEventLock);
  auto has = [&] { return !FEvents.empty(); };
  // Only -1 waits without limit. Other negative timeouts are raised to 0, which makes the call a
  // simple poll; running out of time gives E_ABORT.
  if (static_cast<DWORD>(msTimeout) == Infinite)
    FEventWake.wait(lock, has);
  else if (!FEventWake.wait_for(lock, std::chrono::milliseconds(std::max(msTimeout, 0L)), has))
    return E_ABORT;
  const Event ev = FEvents.front();
  FEvents.pop_front();
  if (FEvents.empty())
    ResetEvent(FEventHandle);
  *lEventCode = ev.code;
  *lParam1 = ev.p1;
  *lParam2 = ev.p2;
  return S_OK;
}

HRESULT TFilterGraph::WaitForCompletion(long msTimeout, long* pEvCode) {
  if (!pEvCode)
    return E_POINTER;
  *pEvCode = 0;
  unsigned stops = 0;
  {
    // The state and the stop count are read together under both locks. A stop that comes right
    // after this block therefore changes FStops, and the wait below sees it even though it has not
    // begun yet.
    std::lock_guard lock(FLock);
    if (FState != State_Running)
      return VFW_E_WRONG_STATE;
    std::lock_guard events(FEventLock);
    stops = FStops;
  }
  // Ends on completion, an abort or a user abort; other events stay queued.
  // A stop on another thread ends the wait as well: no completion comes to a
  // stopped graph, and the answer is that of a wait begun on one.
  auto ending = [](long code) { return code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT; };
  std::unique_lock lock(FEventLock);
  auto has = [&] { return std::any_of(FEvents.begin(), FEvents.end(), [&](const Event& e) { return ending(e.code); }); };
  auto found = [&] { return has() || FStops != stops; };
  if (static_cast<DWORD>(msTimeout) == Infinite)
    FEventWake.wait(lock, found);
  else if (!FEventWake.wait_for(lock, std::chrono::milliseconds(std::max(msTimeout, 0L)), found))
    return E_ABORT;
  // The wait ended through a stop. If a completion was queued as well, has() is true and the
  // completion is reported instead.
  if (!has())
    return VFW_E_WRONG_STATE;
  auto it = std::find_if(FEvents.begin(), FEvents.end(), [&](const Event& e) { return ending(e.code); });
  *pEvCode = it->code;
  // The event is taken out, so GetEvent will not deliver it a second time; it may come from the
  // middle of the queue.
  FEvents.erase(it);
  if (FEvents.empty())
    ResetEvent(FEventHandle);
  return S_OK;
}

// ----------------------------------------------------------- seeking
template <class F>
HRESULT TFilterGraph::ForEachSeeking(F&& call, bool all) {
  // References are collected under the lock and the calls made after it, so a slow renderer does
  // not block the graph. SetPositions is different: it already holds FLock and keeps it
  // throughout.
  std::vector<Ref<IMediaSeeking>> seekers;
  {
    std::lock_guard lock(FLock);
    for (const FilterEntry& e : FFilters) {
      Ref<IMediaSeeking> s;
      // Only renderers are asked, since seek requests enter at the end of a stream and are passed
      // upstream from there.
      if (!HasOutputPins(e.filter.get()) && Supports<IMediaSeeking>(e.filter.get(), s))
        seekers.push_back(s);
    }
  }
  if (seekers.empty())
    return E_NOTIMPL;
  HRESULT result = E_NOTIMPL;
  for (const Ref<IMediaSeeking>& s : seekers) {
    const HRESULT hr = call(s.get());
    // A query ends at the first success. If no renderer succeeds, the last error is returned, and
    // E_NOTIMPL if none supports seeking.
    if (!all && Succeeded(hr))
      return hr;
    if (Failed(result) || Failed(hr))
      result = hr;
  }
  return result;
}

HRESULT TFilterGraph::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
  // Held from the pause to the restart, so no other thread can change the state in between.
  std::lock_guard lock(FLock);
  const FILTER_STATE was = FState;
  // A running graph pauses for the seek and runs on from the new position.
  if (was == State_Running)
    Pause();
  const HRESULT hr = ForEachSeeking(
      [&](IMediaSeeking* s) { return s->SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags); }, true);
  // The low two bits say how the current position is given. If it moves, stream time starts again
  // at zero and renderers that had finished must be counted anew. If only the stop position
  // changes, the pause position is kept and playback continues from it.
  if ((dwCurrentFlags & 0x3) != AM_SEEKING_NoPositioning) {
    FPausedAt = 0;
    ResetCompletion();
  }
  // The graph runs on even if the seek failed, so a refused position does not leave it paused. An
  // error on restarting takes precedence over the result of the seek.
  if (was == State_Running) {
    const HRESULT run = RunAt(-1);
    if (Failed(run))
      return run;
  }
  return hr;
}

}  // namespace

// The class sits in the unnamed namespace, so other source files create a graph through this
// function and work with it through the interface they ask for.
HRESULT CreateFilterGraph(IUnknown* outer, REFIID iid, void** obj) {
  return CreateUnaggregated<TFilterGraph, IFilterGraph2>(outer, iid, obj);
}

}  // namespace dshow
