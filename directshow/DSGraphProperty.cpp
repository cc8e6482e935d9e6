// The filter graph owner, the filter choices and the graph wrappers.
#include "directshow/DSGraphProperty.h"

#include "platform/win/WinApi.h"
#include "rtl/Filer.h"
#include "rtl/Scope.h"
#include "rtl/SysUtils.h"

namespace {

constexpr DWORD kInproc = 3;  // in-process server or handler
constexpr DWORD kStgCreateFile = 0x11012;
constexpr DWORD kStgCreateStream = 0x1011;
constexpr DWORD STGC_DEFAULT = 0;
// Platform graph files keep the graph in a stream of this name, so tools that open such files find
// nothing under another one.
constexpr char16_t kGraphStreamName[] = u"ActiveMovieGraph";

// Built at first use, so the dialog can be installed during static initialization. While it is
// empty, ChooseInDialog answers false and the ShowDialog methods change nothing.
TDSFilterSelectDialog& FilterSelectDialog() {
  static TDSFilterSelectDialog dialog;
  return dialog;
}

// The driver name of the registered filter listed under Value.
String DriverNameOf(const String& Value) {
  TGZDSCapDeviceList list;
  list.EnumAllFilters();
  return list.GetDeviceNameByString(Value);
}

// "None" in any letter case gives an empty reference without enumerating the filters. Other
// choices are found by driver name, so the filter must be registered at the time of the call;
// otherwise the result is null.
Ref<IMoniker> MonikerOf(const String& Name, const String& DriverName) {
  if (UpperCase(Name) == "NONE")
    return {};
  TGZDSCapDeviceList list;
  list.EnumAllFilters();
  return Ref<IMoniker>(list.GetMonikerByDeviceName(DriverName));
}

// Shared by the filter choice and its collection item.
void ChooseName(const Ref<IQBLock>& Lock, const String& Value, String& Name, String& DriverName) {
  // Held to the end, so the two names change together for others that take the same lock.
  auto section = Lock->WriteLock();
  if (Value == Name)
    return;
  if (Value.empty()) {
    Name.clear();
    DriverName.clear();
    return;
  }
  // DriverName is overwritten even when Value is not listed, while Name changes only on a match.
  // After an unknown value the old Name is thus still shown, but with an empty driver name.
  DriverName = DriverNameOf(Value);
  if (!DriverName.empty())
    Name = Value;
}

bool ChooseInDialog(const String& DriverName, String& Selected) {
  const TDSFilterSelectDialog& dialog = FilterSelectDialog();
  return dialog && dialog(DriverName, Selected);
}

// Stores driver name and name as one list, in that order; the reader and writer here must stay in
// step. A name of "None", in any letter case, is not written.
void DefineData(TFiler* Filer, String& Name, String& DriverName) {
  Filer->DefineProperty(
      "Data",
      [&](TReader* R) {
        R->ReadListBegin();
        DriverName = R->ReadString();
        Name = R->ReadString();
        R->ReadListEnd();
      },
      [&](TWriter* W) {
        W->WriteListBegin();
        W->WriteString(DriverName);
        W->WriteString(Name);
        W->WriteListEnd();
      },
      UpperCase(Name) != "NONE");
}

// Converts a fixed-size name field. The scan stops at max, so an array filled to its last
// character without a terminator is not read past its end.
String WideName(const WCHAR* text, std::size_t max) {
  std::size_t n = 0;
  while (n < max && text[n])
    ++n;
  return com::FromWide(text, n);
}

// Gives COM calls the typed I** they expect for a Ref; what they store there is released by the
// Ref.
template <class I>
I** Out(Ref<I>& r) {
  return reinterpret_cast<I**>(r.out());
}

}  // namespace

TDSFilterSelectDialog DSSetFilterSelectDialog(TDSFilterSelectDialog ADialog) {
  return std::exchange(FilterSelectDialog(), std::move(ADialog));
}

namespace {

// The factory is read once in each TDSGraph constructor, so installing one affects only graph
// owners created afterwards.
TDSHiddenFormFactory& HiddenFormFactory() {
  static TDSHiddenFormFactory factory;
  return factory;
}

// A hidden window standing in for the hidden form when no user interface is
// linked: it receives messages and is never shown.
class TDSHiddenWindow final : public TDSHiddenForm {
public:
  TDSHiddenWindow() {
    // The window calls whatever FProc holds when a message arrives, so ReplaceWindowProc only has
    // to swap the member and the window itself is left alone.
    FHandle = AllocateHWnd([this](TMessage& m) { FProc(m); });
  }
  ~TDSHiddenWindow() override { DeallocateHWnd(FHandle); }
  HWND Handle() const override { return FHandle; }
  TWndMethod ReplaceWindowProc(TWndMethod Proc) override { return std::exchange(FProc, std::move(Proc)); }
  void Show() override {}
  void Hide() override {}
  bool Visible() const override { return false; }
  Integer ClientWidth() const override { return 0; }
  Integer ClientHeight() const override { return 0; }
  void SetOnResize(TNotifyEvent) override {}
  TComponent* Form() const override { return nullptr; }

private:
  HWND FHandle = 0;
  // Until TDSGraph puts its own procedure in place, and again after it restores this one, messages
  // get the system's default handling.
  TWndMethod FProc = [this](TMessage& m) { m.Result = DefWindowProc(FHandle, m.Msg, m.WParam, m.LParam); };
};

}  // namespace

void DSSetHiddenFormFactory(TDSHiddenFormFactory Factory) { HiddenFormFactory() = std::move(Factory); }

// ---------------------------------------------------------------- TDSFilterItem
TDSFilterItem::TDSFilterItem(TCollection* Collection) : TQBCollectionItem(Collection) {}

void TDSFilterItem::DefineProperties(TFiler* Filer) {
  TQBCollectionItem::DefineProperties(Filer);
  DefineData(Filer, FName, FDriverName);
}

// Copies the name pair as it is, without SetName, so a filter that is not registered on this
// machine survives the copy.
void TDSFilterItem::Assign(TPersistent* Source) {
  if (auto* other = dynamic_cast<TDSFilterItem*>(Source)) {
    FName = other->FName;
    FDriverName = other->FDriverName;
    return;
  }
  TQBCollectionItem::Assign(Source);
}

// Index counts from 0 and the display from 1: the first item without a name shows as "Filter 1".
String TDSFilterItem::GetDisplayName() const { return FName.empty() ? "Filter " + IntToStr(Index() + 1) : FName; }

void TDSFilterItem::SetName(const String& Value) { ChooseName(FLock, Value, FName, FDriverName); }

// The dialog gets the current driver name for preselection. Cancelling, or having no dialog
// installed, leaves the item as it was; a choice goes through SetName and so through the lookup of
// its driver name.
bool TDSFilterItem::ShowDialog() {
  String selected;
  if (!ChooseInDialog(FDriverName, selected))
    return false;
  SetName(selected);
  return true;
}

Ref<IMoniker> TDSFilterItem::GetMoniker() const { return MonikerOf(FName, FDriverName); }

TDSFilterItems::TDSFilterItems(TQBPersistent* AOwner) : TQBCollection(AOwner, TDSFilterItem::StaticClassInfo()) {}

// ---------------------------------------------------------------- TDSGraphFilter
TDSGraphFilter::TDSGraphFilter(TPersistent* AOwner, const Ref<IQBLock>& ALock) : TQBPersistent(AOwner, ALock) {
  FAlternativeFilters = Create<TDSFilterItems>(this);
}

TDSGraphFilter::~TDSGraphFilter() { FAlternativeFilters->Free(); }

void TDSGraphFilter::DefineProperties(TFiler* Filer) {
  TQBPersistent::DefineProperties(Filer);
  DefineData(Filer, FName, FDriverName);
}

void TDSGraphFilter::Assign(TPersistent* Source) {
  if (auto* other = dynamic_cast<TDSGraphFilter*>(Source)) {
    FName = other->FName;
    FDriverName = other->FDriverName;
    return;
  }
  TQBPersistent::Assign(Source);
}

void TDSGraphFilter::SetName(const String& Value) { ChooseName(FLock, Value, FName, FDriverName); }

bool TDSGraphFilter::ShowDialog() {
  String selected;
  if (!ChooseInDialog(FDriverName, selected))
    return false;
  SetName(selected);
  return true;
}

Ref<IMoniker> TDSGraphFilter::GetMoniker() const { return MonikerOf(FName, FDriverName); }

// --------------------------------------------------------------------- wrappers
TDSPin::TDSPin(TDSFilter* AFilter, Integer, IPin* APin) : FFilter(AFilter), FPin(APin) {}

String TDSPin::GetName() const {
  PIN_INFO info{};
  if (!FPin || FPin->QueryPinInfo(&info) != S_OK)
    return String();
  // QueryPinInfo returns the owning filter with a reference added. Without this release, each
  // query of a name would keep the filter alive for good.
  if (info.pFilter)
    info.pFilter->_Release();
  return WideName(info.achName, MAX_PIN_NAME);
}

String TDSPin::GetPathName() const { return FFilter->GetName() + "." + GetName(); }

String TDSPin::GetID() const {
  LPWSTR id = nullptr;
  if (!FPin || Failed(FPin->QueryId(&id)) || !id)
    return String();
  String s = com::FromWide(id);
  // QueryId allocates the string for the caller, so it is freed once copied.
  CoTaskMemFree(id);
  return s;
}

bool TDSPin::GetIsConnected() const {
  Ref<IPin> peer;
  return FPin && Succeeded(FPin->ConnectedTo(Out(peer))) && peer;
}

// Finds the wrapper that stands for the peer pin by searching all pins of all filters in the graph
// for the same interface pointer. The result is borrowed from the filter list and lasts until that
// list is cleared. Null means the pin is not connected or its peer is not among the wrapped pins.
TDSPin* TDSPin::GetConnectedTo() const {
  Ref<IPin> peer;
  if (!FPin || Failed(FPin->ConnectedTo(Out(peer))) || !peer)
    return nullptr;
  TDSFilters* filters = FFilter->Graph()->Filters();
  const Cardinal count = filters->GetCount();
  for (Cardinal i = 0; i < count; ++i) {
    TDSFilter* f = filters->GetFilter(i);
    for (Integer p = 0; p < f->GetPinCount(); ++p)
      if (f->GetPin(p)->Pin() == peer.get())
        return f->GetPin(p);
  }
  return nullptr;
}

// The pin offers no count, so its preferred types are enumerated one by one and each is deleted at
// once.
Integer TDSPin::GetTypeCount() const {
  Ref<IEnumMediaTypes> types;
  if (!FPin || Failed(FPin->EnumMediaTypes(Out(types))) || !types)
    return 0;
  Integer n = 0;
  AM_MEDIA_TYPE* mt = nullptr;
  while (types->Next(1, &mt, nullptr) == S_OK && mt) {
    QBDSDeleteMediaType(mt);
    mt = nullptr;
    ++n;
  }
  return n;
}

bool TDSPin::GetType(Integer Index, AM_MEDIA_TYPE& MediaType) const {
  Ref<IEnumMediaTypes> types;
  if (Index < 0 || !FPin || Failed(FPin->EnumMediaTypes(Out(types))) || !types)
    return false;
  AM_MEDIA_TYPE* mt = nullptr;
  for (Integer i = 0; types->Next(1, &mt, nullptr) == S_OK && mt; ++i) {
    if (i == Index) {
      // Copied before the enumerator's structure is deleted; MediaType then belongs to the caller.
      // It is left untouched when Index is negative or beyond the last type.
      DSCopyMediaType(MediaType, *mt);
      QBDSDeleteMediaType(mt);
      return true;
    }
    QBDSDeleteMediaType(mt);
    mt = nullptr;
  }
  return false;
}

TDSFilter::TDSFilter(TDSGraph* AGraph, IBaseFilter* AFilter) : FGraph(AGraph), FFilter(AFilter) {}

// Wraps the pins on first use and keeps the wrappers. Once the list has entries it is not read
// again, so pins a filter creates later appear only after TDSFilters::Clear has dropped the
// filter's wrapper and a new one is made. A filter that had no pins is asked again at the next
// call.
void TDSFilter::CountPins() {
  if (!FList.empty() || !FFilter)
    return;
  Ref<IEnumPins> pins;
  if (Failed(FFilter->EnumPins(Out(pins))) || !pins)
    return;
  for (Integer n = 0;; ++n) {
    Ref<IPin> pin;
    ULONG fetched = 0;
    if (Failed(pins->Next(1, Out(pin), &fetched)) || fetched == 0 || !pin)
      break;
    Ref<IDSPin> wrapper(Make<TDSPin, IDSPin>(this, n, pin.get()));
    FList.push_back(wrapper);
    PIN_DIRECTION dir;
    // FList and the list for the direction share one wrapper, so a pin is the same object in both.
    // A pin that does not tell its direction is in FList only, so the input and output counts can
    // add up to less than GetPinCount.
    if (Succeeded(pin->QueryDirection(&dir)))
      (dir == PINDIR_OUTPUT ? FOutputList : FInputList).push_back(wrapper);
  }
}

namespace {
// Returns a borrowed pointer; the list's reference keeps the wrapper alive.
TDSPin* PinAt(const std::vector<Ref<IDSPin>>& list, Integer Index) {
  if (Index < 0 || static_cast<std::size_t>(Index) >= list.size())
    throw EListError(Format("List index out of bounds (%d)", {Index}));
  return list[static_cast<std::size_t>(Index)]->Instance();
}
}  // namespace

Integer TDSFilter::GetPinCount() {
  CountPins();
  return static_cast<Integer>(FList.size());
}
TDSPin* TDSFilter::GetPin(Integer Index) {
  CountPins();
  return PinAt(FList, Index);
}
Integer TDSFilter::GetInputPinCount() {
  CountPins();
  return static_cast<Integer>(FInputList.size());
}
TDSPin* TDSFilter::GetInputPin(Integer Index) {
  CountPins();
  return PinAt(FInputList, Index);
}
Integer TDSFilter::GetOutputPinCount() {
  CountPins();
  return static_cast<Integer>(FOutputList.size());
}
TDSPin* TDSFilter::GetOutputPin(Integer Index) {
  CountPins();
  return PinAt(FOutputList, Index);
}

String TDSFilter::GetName() const {
  FILTER_INFO info{};
  if (!FFilter || FFilter->QueryFilterInfo(&info) != S_OK)
    return String();
  // QueryFilterInfo adds a reference to the graph. Left unreleased, it would keep the graph from
  // ending after TDSGraph lets go of it.
  if (info.pGraph)
    info.pGraph->_Release();
  return WideName(info.achName, MAX_FILTER_NAME);
}

// Adds wrappers for filters beyond those already listed. With 3 wrappers and 5 filters in the
// graph, the first 3 are stepped over and the fourth and fifth wrapped. The match is by position,
// not by identity, so the list must be cleared when the filters change, as GraphChanged does.
void TDSFilters::CountFilters() {
  IGraphBuilder* graph = FGraph->Graph();
  if (!graph)
    return;
  Ref<IEnumFilters> filters;
  if (Failed(graph->EnumFilters(Out(filters))) || !filters)
    return;
  for (std::size_t n = 0;; ++n) {
    Ref<IBaseFilter> f;
    if (filters->Next(1, Out(f), nullptr) != S_OK || !f)
      break;
    if (FList.size() < n + 1)
      FList.push_back(Make<TDSFilter, IDSFilter>(FGraph, f.get()));
  }
}

Cardinal TDSFilters::GetCount() {
  CountFilters();
  return static_cast<Cardinal>(FList.size());
}

TDSFilter* TDSFilters::GetFilter(Cardinal Index) {
  CountFilters();
  if (Index >= FList.size())
    throw EListError(Format("List index out of bounds (%d)", {static_cast<Integer>(Index)}));
  return FList[Index]->Instance();
}

// -------------------------------------------------------------------- TDSGraph
TDSGraph::TDSGraph(TComponent* AOwner, const Ref<IQBLock>& ALock, TDSGraphNotifyEvent AOnNotify)
    : TQBPersistent(AOwner, ALock), FOwner(AOwner), FOnNotify(std::move(AOnNotify)) {
  // A thread where COM was already initialized also counts as success and needs its own
  // CoUninitialize; a refused call needs none. The flag records which of the two the destructor
  // faces.
  FCoInitialized = Succeeded(CoInitialize(nullptr));
  const TDSHiddenFormFactory& factory = HiddenFormFactory();
  FPreviewForm = factory ? factory() : nullptr;
  if (!FPreviewForm)
    FPreviewForm = std::make_unique<TDSHiddenWindow>();
  FWindow = FPreviewForm->Handle();
  // The hidden form's messages now run through WndProc, which passes them on to the former
  // procedure kept here. The destructor puts it back before it lets go of the form.
  FPreviousWndProc = FPreviewForm->ReplaceWindowProc([this](TMessage& m) { WndProc(m); });
  FPreviewForm->SetOnResize(TNotifyEvent([this](TObject* Sender) { DoFormResize(Sender); }));
  FFilters = Create<TDSFilters>(this);
  FAdditionalFilters = Create<TDSFilterItems>(this);
  FGraphPin = Create<TCVPXGraphSourcePin>(
      AOwner, ALock, nullptr,
      [](TCVBasicPin*, PDataTypeID, const OpRef&, TCVNotifyState) { return TCVNotifyResult(0); });
}

void TDSGraph::BeforeDestruction() {
  // Must come before the pin is freed, because DestroyGraph sends its change notice through
  // FGraphPin.
  DestroyGraph();
  // The graph pin's end sends every linked view its one stop.
  FreeAndNil(FGraphPin);
  TQBPersistent::BeforeDestruction();
}

TDSGraph::~TDSGraph() {
  *FAlive = false;
  FreeAndNil(FGraphPin);
  FreeAndNil(FAdditionalFilters);
  FreeAndNil(FFilters);
  FOnMessage = nullptr;
  FOnDrainMessage.reset();
  FVideoWindow.reset();
  if (FPreviewForm) {
    // Both hooks capture this owner, so they are taken off before the form goes; a message that
    // arrives while the form closes would otherwise run in a half-destroyed object.
    FPreviewForm->SetOnResize(TNotifyEvent());
    FPreviewForm->ReplaceWindowProc(FPreviousWndProc);
    FPreviewForm.reset();
  }
  if (FCoInitialized)
    CoUninitialize();
}

// Answers true at once when a graph exists, so it can be called again freely. On failure FGraph is
// null, and Error either reports to its handler or throws.
bool TDSGraph::CreateGraph() {
  if (FGraph)
    return true;
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, kInproc, IGraphBuilder::IID,
                                reinterpret_cast<void**>(FGraph.out()));
  if (Failed(hr) || !FGraph) {
    FGraph.reset();
    Error("Can't build DirectShow graph.", hr);
    return false;
  }
  return true;
}

// Needs the graph from CreateGraph, since the builder is attached to FGraph here. An existing
// builder is kept with the graph it was given, which is why ReleaseGraph drops the two together.
bool TDSGraph::CreateGraphBuilder() {
  if (FGraphBuilder)
    return true;
  HRESULT hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, kInproc, ICaptureGraphBuilder2::IID,
                                reinterpret_cast<void**>(FGraphBuilder.out()));
  if (Succeeded(hr) && FGraphBuilder)
    hr = FGraphBuilder->SetFiltergraph(FGraph.get());
  if (Failed(hr) || !FGraphBuilder) {
    // Reset before Error, which may throw: a builder without its graph must not stay behind and
    // pass for a finished one at the next call.
    FGraphBuilder.reset();
    Error("Can't build DirectShow graph builder.", hr);
    return false;
  }
  return true;
}

// Adds as many of the additional filters as it can: one that is missing or refused turns the
// result to false, but the loop goes on with the next.
bool TDSGraph::RegisterAdditionalFilters() {
  bool result = true;
  for (Integer i = 0; i < FAdditionalFilters->Count(); ++i) {
    TDSFilterItem* item = FAdditionalFilters->GetItem(i);
    Ref<IMoniker> moniker = item->GetMoniker();
    Ref<IBaseFilter> filter;
    if (!moniker || Failed(moniker->BindToObject(nullptr, nullptr, IBaseFilter::IID,
                                                 reinterpret_cast<void**>(filter.out()))) ||
        !filter || !FGraph) {
      result = false;
      continue;
    }
    // The position makes the names distinct when the same filter is listed twice: "X" as first and
    // second item becomes "X(Additional 1)" and "X(Additional 2)".
    const String name = item->FilterName() + "(Additional " + IntToStr(i + 1) + ")";
    if (Failed(FGraph->AddFilter(filter.get(), com::ToWide(name).c_str()))) {
      result = false;
      continue;
    }
    if (item->OnAdded)
      item->OnAdded(item);
  }
  return result;
}

bool TDSGraph::SetMediaEvent() {
  if (!FGraph ||
      Failed(FGraph->QueryInterface(IMediaEventEx::IID, reinterpret_cast<void**>(FMediaEvent.out()))) ||
      !FMediaEvent) {
    FMediaEvent.reset();
    return false;
  }
  // Events arrive as a posted window message, so GraphEvent runs on the thread that owns the
  // hidden window and not on a streaming thread.
  FMediaEvent->SetNotifyWindow(static_cast<OAHWND>(FWindow), WM_GRAPHNOTIFY, 0);
  // A flag value of 0 turns event notification on.
  FMediaEvent->SetNotifyFlags(0);
  return true;
}

bool TDSGraph::GetMediaControl() {
  HRESULT hr = FGraph ? FGraph->QueryInterface(IMediaControl::IID, reinterpret_cast<void**>(FMediaControl.out()))
                      : E_POINTER;
  if (Failed(hr) || !FMediaControl) {
    FMediaControl.reset();
    Error("Can't obtain IMediaControl.", hr);
    return false;
  }
  return true;
}

// FRegister is the user's wish, while FRegistered says that the graph is in the phase in which the
// wish applies. FRegistered is set even when nothing goes into the table, so that SetRegister can
// add the entry later.
void TDSGraph::RegisterGraph() {
  if (FRegistered)
    return;
  if (FRegister)
    AddToROT();
  FRegistered = true;
}

void TDSGraph::UnregisterGraph() {
  if (!FRegistered)
    return;
  if (FRegister)
    RemoveFromROT();
  FRegistered = false;
}

void TDSGraph::SetRegister(bool Value) {
  auto section = FLock->WriteLock();
  // With the graph in its registered phase, a changed wish takes effect at once. FRegister still
  // holds the old value here, so true means there is an entry to remove.
  if (Value != FRegister && FRegistered) {
    if (FRegister)
      RemoveFromROT();
    else
      AddToROT();
  }
  FRegister = Value;
}

void TDSGraph::AddToROT() {
  Ref<IRunningObjectTable> rot;
  if (Failed(GetRunningObjectTable(0, reinterpret_cast<IRunningObjectTable**>(rot.out()))) || !rot || !FGraph)
    return;
  // The name carries the graph's address and the process id, which lets a graph tool on the same
  // machine tell this graph from others in the table.
  const String name = Format("FilterGraph %8.8p pid %8.8x",
                             {static_cast<void*>(FGraph.get()), static_cast<Cardinal>(GetCurrentProcessId())});
  Ref<IMoniker> moniker;
  if (Failed(CreateItemMoniker(u"!", com::ToWide(name).c_str(), reinterpret_cast<IMoniker**>(moniker.out()))))
    return;
  // The flag gives the table a strong reference, so the graph lives on after FGraph is released,
  // until RemoveFromROT revokes the entry. FROTReg is the only key to that entry.
  rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, FGraph.get(), moniker.get(), &FROTReg);
}

void TDSGraph::RemoveFromROT() {
  Ref<IRunningObjectTable> rot;
  if (Succeeded(GetRunningObjectTable(0, reinterpret_cast<IRunningObjectTable**>(rot.out()))) && rot)
    rot->Revoke(FROTReg);
}

void TDSGraph::GraphChanged() {
  // The wrappers go first, so a receiver of the notice that asks for the filters gets a list built
  // from the present graph.
  FFilters->Clear();
  FGraphPin->Notify(MakeOp<TCVPXGraphChangeOperation>(this));
}

void TDSGraph::GraphBuilt() {
  if (FOnGraphBuilt)
    FOnGraphBuilt(FOwner);
}

// A graph still on its way to running reports success too, so true does not mean that data flow
// already.
bool TDSGraph::Run() {
  if (!FMediaControl) {
    Error("Can't start DirectShow graph.", 0);
    return false;
  }
  HRESULT hr = FMediaControl->Run();
  if (Succeeded(hr))
    return true;
  // Some filters may have started before another failed, so the graph is stopped again. This comes
  // before Error, which may throw.
  FMediaControl->Stop();
  Error("Can't start DirectShow graph.", hr);
  return false;
}

void TDSGraph::Stop(bool ReportError) {
  if (!FMediaControl)
    return;
  HRESULT hr = FMediaControl->Stop();
  if (Failed(hr) && ReportError)
    Error("Can't stop DirectShow graph.", hr);
}

void TDSGraph::DestroyGraph() {
  ReleaseGraph();
  // By now FGraph is null, so receivers of the change notice find no graph. The notice is sent
  // while this object lives, which keeps the lock given up for its handlers.
  auto unlocked = FLock->UnlockAll();
  GraphChanged();
}

// Drops the interfaces without telling anyone; DestroyGraph adds the notice.
void TDSGraph::ReleaseGraph() {
  FMediaControl.reset();
  FMediaEvent.reset();
  // The wrappers hold filters and pins of the graph, so they are let go before the graph itself.
  FFilters->Clear();
  FGraph.reset();
  FGraphBuilder.reset();
  FVideoWindow.reset();
  if (FPreviewForm)
    FPreviewForm->Hide();
  SetDrainMessage(nullptr);
}

// Removes what hangs on one side of Filter; Filter itself stays in the graph. Direction is that of
// the neighbour's pin: an output pin belongs to a neighbour upstream, an input pin to one
// downstream. For Source - Decoder - Renderer, DestroyDownstream(Source) reaches Decoder, recurses
// to remove Renderer, then disconnects and removes Decoder.
void TDSGraph::DestroyChain(IBaseFilter* Filter, PIN_DIRECTION Direction) {
  if (!Filter || !FGraph)
    return;
  Ref<IEnumPins> pins;
  HRESULT r = Filter->EnumPins(Out(pins));
  if (Failed(r) || !pins)
    return;
  r = pins->Reset();
  while (r == S_OK) {
    Ref<IPin> pin;
    r = pins->Next(1, Out(pin), nullptr);
    if (r != S_OK || !pin)
      continue;
    Ref<IPin> peer;
    pin->ConnectedTo(Out(peer));
    if (!peer)
      continue;
    PIN_INFO info{};
    r = peer->QueryPinInfo(&info);
    Ref<IBaseFilter> other;
    if (info.pFilter) {
      // QueryPinInfo returned the filter with a reference of its own. `other` takes hold of it
      // first, so the release cannot end the filter while it is still needed below.
      other = info.pFilter;
      info.pFilter->_Release();
    }
    if (r == S_OK && info.dir == Direction && other) {
      auto guarded = [](auto step) {
        try {
          step();
        } catch (...) {
          // One failing step must not keep the others from running.
        }
      };
      // The far end of the chain goes first, while the connections that lead to it still exist.
      guarded([&] { DestroyChain(other.get(), Direction); });
      // The graph's Disconnect breaks one end only, so it is called for the peer and then for this
      // pin.
      guarded([&] { FGraph->Disconnect(peer.get()); });
      guarded([&] { FGraph->Disconnect(pin.get()); });
      guarded([&] { FGraph->RemoveFilter(other.get()); });
    }
  }
}

void TDSGraph::DestroyUpstream(IBaseFilter* Filter) { DestroyChain(Filter, PINDIR_OUTPUT); }
void TDSGraph::DestroyDownstream(IBaseFilter* Filter) { DestroyChain(Filter, PINDIR_INPUT); }

// Returns the first filter of the class in the graph's enumeration order, or an empty reference
// when there is none or no graph exists.
Ref<IBaseFilter> TDSGraph::GetFilterByClassID(const CLSID& ClassID) {
  if (!FGraph)
    return {};
  Ref<IEnumFilters> filters;
  if (Failed(FGraph->EnumFilters(Out(filters))) || !filters)
    return {};
  for (;;) {
    Ref<IBaseFilter> f;
    if (filters->Next(1, Out(f), nullptr) != S_OK || !f)
      return {};
    CLSID id{};
    if (Succeeded(f->GetClassID(&id)) && id == ClassID)
      return f;
  }
}

// The DirectSound renderer is preferred; the other audio renderer is searched for only when it is
// absent.
Ref<IBaseFilter> TDSGraph::GetAudioRender() {
  Ref<IBaseFilter> f = GetFilterByClassID(CLSID_DSoundRender);
  return f ? f : GetFilterByClassID(CLSID_AudioRender);
}

Ref<IBaseFilter> TDSGraph::GetVideoRender() {
  for (const GUID* id : {&CLSID_VideoRenderer, &CLSID_VideoMixingRenderer, &CLSID_VideoMixingRenderer9})
    if (Ref<IBaseFilter> f = GetFilterByClassID(*id))
      return f;
  return {};
}

// Creates the filter listed under Name but does not add it to the graph; that is left to the
// caller. An unknown name and a failed creation both give an empty reference.
Ref<IBaseFilter> TDSGraph::CreateFilterByName(const String& Name) {
  Ref<IMoniker> moniker;
  {
    TGZDSCapDeviceList list;
    list.EnumAllFilters();
    moniker = list.GetMonikerByString(Name);
  }
  Ref<IBaseFilter> filter;
  if (!moniker ||
      Failed(moniker->BindToObject(nullptr, nullptr, IBaseFilter::IID, reinterpret_cast<void**>(filter.out()))))
    return {};
  return filter;
}

// Tries the filter's output pins in turn until one connects to Pin. The graph's Connect may insert
// further filters between the two, so success does not mean a direct connection. False comes after
// the last pin was refused.
bool TDSGraph::ConnectFilterToPin(IBaseFilter* Filter, IPin* Pin) {
  if (!Filter || !FGraph)
    return false;
  Ref<IEnumPins> pins;
  if (Failed(Filter->EnumPins(Out(pins))) || !pins)
    return false;
  for (;;) {
    Ref<IPin> out;
    ULONG fetched = 0;
    if (Failed(pins->Next(1, Out(out), &fetched)) || fetched == 0 || !out)
      return false;
    PIN_DIRECTION dir;
    // Leaves input pins out, as well as pins that do not tell their direction.
    if (Failed(out->QueryDirection(&dir)) || dir != PINDIR_OUTPUT)
      continue;
    try {
      if (Succeeded(FGraph->Connect(out.get(), Pin)))
        return true;
    } catch (...) {
      // A filter that raises while connecting: try the next pin.
    }
  }
}

bool TDSGraph::GetFilterList(TStringList* List) {
  if (!List || !FGraph)
    return false;
  Ref<IEnumFilters> filters;
  if (Failed(FGraph->EnumFilters(Out(filters))) || !filters)
    return false;
  for (;;) {
    Ref<IBaseFilter> f;
    if (filters->Next(1, Out(f), nullptr) != S_OK || !f)
      return true;
    FILTER_INFO info{};
    if (f->QueryFilterInfo(&info) == S_OK) {
      if (info.pGraph)
        info.pGraph->_Release();
      // Lines are appended to what List already holds. A filter without readable information still
      // gets a placeholder line, so the lines match the graph's filters one for one.
      List->Add(WideName(info.achName, MAX_FILTER_NAME));
    } else {
      List->Add("<Unavailable>");
    }
  }
}

// Writes the graph into a compound file by way of the graph's own IPersistStream. False can come
// after the file was created, so a failed save may leave a file behind.
bool TDSGraph::SaveToFile(const String& FileName) {
  if (!FGraph)
    return false;
  Ref<IStorage> storage;
  if (Failed(StgCreateDocfile(com::ToWide(FileName).c_str(), kStgCreateFile, 0, Out(storage))) || !storage)
    return false;
  Ref<IStream> stream;
  if (Failed(storage->CreateStream(kGraphStreamName, kStgCreateStream, 0, 0, Out(stream))) || !stream)
    return false;
  Ref<IPersistStream> persist;
  if (Failed(FGraph->QueryInterface(IPersistStream::IID, reinterpret_cast<void**>(persist.out()))) || !persist)
    return false;
  if (Failed(persist->Save(stream.get(), -1)))
    return false;
  // The stream is closed before the storage that contains it is committed. The commit's result is
  // the answer, so an error in that last step is reported too.
  stream.reset();
  return Succeeded(storage->Commit(STGC_DEFAULT));
}

// The message goes to the hidden window and comes back through WndProc, so FOnMessage sees it
// later, on the window's thread.
bool TDSGraph::PostMessage(UINT Msg, WPARAM WParam, LPARAM LParam) { return ::PostMessage(FWindow, Msg, WParam, LParam); }

void TDSGraph::WndProc(TMessage& Message) {
  // Any handler below may free the component and this owner with it (and
  // the hidden form): nothing of either is touched after that.
  const std::shared_ptr<bool> alive = FAlive;
  if (Message.Msg == WM_GRAPHNOTIFY) {
    GraphEvent();
  } else {
    // Works on a copy, because the handler may replace FOnMessage or free this owner while it
    // runs.
    if (TWndMethod handler = FOnMessage)
      handler(Message);
    if (*alive && FOnDrainMessage)
      Ref<IDSPreviewDock>(FOnDrainMessage)->DrainMessage(Message);
  }
  if (*alive && FPreviousWndProc)
    FPreviousWndProc(Message);
}

// Empties the graph's event queue, since one message can stand for several events. Each event goes
// to FOnNotify first; abort, starvation and device loss then also reach their own handlers.
void TDSGraph::GraphEvent() {
  const std::shared_ptr<bool> alive = FAlive;
  auto section = FLock->WriteLock();
  if (!section)
    return;
  // A handler that frees the component ends the draining: the rest of the
  // events go with the graph.
  auto call = [&](const auto& handler, auto&&... args) {
    if (!*alive || !handler)
      return;
    auto held = handler;  // the handler may free the member it is stored in
    held(args...);
  };
  // Both conditions are tested anew for each event: a handler may have freed this owner or
  // destroyed the graph, which resets FMediaEvent.
  while (*alive && FMediaEvent) {
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // With a timeout of 0 the call does not wait; it fails once the queue is empty, which is how
    // the loop normally ends.
    if (Failed(FMediaEvent->GetEvent(&code, &p1, &p2, 0)))
      break;
    // The handlers see the parameters first; they are freed once after, also
    // when a handler raises (which then ends the draining).
    Ref<IMediaEventEx> events = FMediaEvent;
    auto free = rtl::ScopeExit([&] { events->FreeEventParams(code, p1, p2); });
    // Read before the first handler runs, because the member is gone if that handler frees this
    // owner.
    TComponent* owner = FOwner;
    call(FOnNotify, code, p1, p2);
    if (!*alive)
      break;
    if (code == EC_ERRORABORT)
      call(OnAborted, owner);
    else if (code == EC_STARVATION)
      call(OnStarvation, owner);
    else if (code == EC_DEVICE_LOST)
      call(OnDeviceLost, owner);
  }
}

// Throws unless the handler sets `handled`, so callers must have their state in order before the
// call and must not count on the lines after it. The text shows the code in decimal and in hex: an
// E_FAIL ends in 80004005.
void TDSGraph::Error(const String& Message, Integer Code) {
  bool handled = false;
  if (FOnError)
    FOnError(FOwner, Message, Code, handled);
  if (!handled)
    throw ETRException(Format("%s - %u - %x", {Message, Code, Code}));
}

// Unlike Error, this throws nothing of its own: without a handler the warning is dropped and the
// caller carries on.
void TDSGraph::Warning(const String& Message, Integer Code) {
  if (FOnWarning)
    FOnWarning(FOwner, Message, Code);
}

void TDSGraph::CheckWarning(const String& Message, HRESULT Result) {
  if (Failed(Result))
    Warning(Message, Result);
}

void TDSGraph::SetOnError(TTRErrorEvent Value) {
  auto section = FLock->WriteLock();
  FOnError = std::move(Value);
}

void TDSGraph::SetOnWarning(TTRWarningEvent Value) {
  auto section = FLock->WriteLock();
  FOnWarning = std::move(Value);
}

void TDSGraph::SetOnGraphBuilt(TNotifyEvent Value) {
  auto section = FLock->WriteLock();
  FOnGraphBuilt = std::move(Value);
}

// FilterName is not stored on its own, as the "Data" pair written by DefineData holds it together
// with the driver name. Loading thus needs no search through the registered filters.
FV_PUBLISHED(TDSFilterItem, .Prop("FilterName", &TDSFilterItem::FilterName, &TDSFilterItem::SetName)
                                 .Stored(false)
                                 .Prop("OnAdded", &TDSFilterItem::OnAdded))
FV_PUBLISHED(TDSFilterItems, )
FV_PUBLISHED(TDSGraphFilter,
             .Prop("FilterName", &TDSGraphFilter::FilterName, &TDSGraphFilter::SetName)
                 .Stored(false)
                 .Prop("AlternativeFilters", &TDSGraphFilter::AlternativeFilters,
                       &TDSGraphFilter::SetAlternativeFilters)
                 .Prop("OnAdded", &TDSGraphFilter::OnAdded))
FV_PUBLISHED(TDSGraph, .Prop("AdditionalFilters", &TDSGraph::AdditionalFilters, &TDSGraph::SetAdditionalFilters)
                           .Prop("GraphPin", &TDSGraph::GraphPin)
                           .Prop("Register", &TDSGraph::Register, &TDSGraph::SetRegister)
                           .Default(false)
                           .Prop("OnError", &TDSGraph::OnError, &TDSGraph::SetOnError)
                           .Prop("OnWarning", &TDSGraph::OnWarning, &TDSGraph::SetOnWarning)
                           .Prop("OnGraphBuilt", &TDSGraph::OnGraphBuilt, &TDSGraph::SetOnGraphBuilt)
                           .Prop("OnDeviceLost", &TDSGraph::OnDeviceLost)
                           .Prop("OnAborted", &TDSGraph::OnAborted)
                           .Prop("OnStarvation", &TDSGraph::OnStarvation))
