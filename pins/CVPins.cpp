#include "pins/CVPins.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "rtl/Scope.h"
#include "rtl/SysUtils.h"

std::atomic<bool> CVReadingListEntry{false};

namespace {

const char* const kDependsOnItself = "The pin depends on itself. Please protect with functional dependency.";

// ------------------------------------------------------------ globals
struct PinGlobals {
  std::recursive_mutex section;  // CVPinsSection
  TCVInternalPinList internalPins;
  TCVBasicPinList unloadedPins{true};
  std::vector<TCVBasicPin*>& pins = internalPins.Items;
  std::unordered_set<const TCVBasicPin*> live;  // the same pins, for quick tests
};
PinGlobals& Globals() {
  // Never destroyed: pins may end after the framework unit (static objects).
  static PinGlobals* g = new PinGlobals;
  return *g;
}

std::atomic<int> g_unitCounter{0};

template <class T>
bool Contains(const std::vector<T*>& v, const void* p) {
  return std::find(v.begin(), v.end(), p) != v.end();
}
template <class T>
void EraseAll(std::vector<T*>& v, const void* p) {
  std::erase_if(v, [&](T* x) { return static_cast<const void*>(x) == p; });
}

TCVSinkPin* AsSink(TCVBasicPin* p) { return dynamic_cast<TCVSinkPin*>(p); }

// The source pin that is dropping a sink on this thread (its own IntDisconnect
// then leaves the work to overriding classes).
thread_local const TCVSourcePin* t_dropping = nullptr;
TCVSourcePin* AsSource(TCVBasicPin* p) { return dynamic_cast<TCVSourcePin*>(p); }

}  // namespace

// ================================================================ TCVObject
TCVObject::TCVObject() : FIntLock(CVCreateLock()) {}
Ref<ICVLockSection> TCVObject::ReadLock() { return FIntLock->Instance()->ReadSection(nullptr); }
Ref<ICVLockSection> TCVObject::WriteLock() { return FIntLock->Instance()->WriteSection(nullptr); }
Ref<ICVLockSection> TCVObject::UnlockAll() { return FIntLock->UnlockAll(); }

FV_PUBLISHED(TCVObject, )
FV_PUBLISHED(TCVPinObject, )
FV_PUBLISHED(TCVBasicPin, )
FV_PUBLISHED(TCVPin, )
FV_PUBLISHED(TCVStreamPin, )
FV_PUBLISHED(TCVSourcePin, )
FV_PUBLISHED(TCVBasicSinkPin, )
FV_PUBLISHED(TCVSinkPin, )
FV_PUBLISHED(TCVFormatConverter, )

// ============================================================== TCVBasicPin
TCVBasicPin::TCVBasicPin(TObject* ACustomData) : FCustomData(ACustomData) {
  FDestroyLock = Make<TCVDestroyLock, ICVDestroyLock>(FIntLock);
}

TCVBasicPin::~TCVBasicPin() {
  FFinalDestroy.reset();
  if (CurrentEditorPtr)
    *CurrentEditorPtr = 0;
}

void TCVBasicPin::AfterConstruction() {
  TCVPinObject::AfterConstruction();
  {
    // Other threads find the pin (and call it) only once it is whole.
    std::lock_guard g(Globals().section);
    Globals().pins.push_back(this);
    Globals().live.insert(this);
  }
  auto s = WriteLock();
  CVBroadcast(TCVBroadcastOrder::FirstToLast, [this](ICVPinListener* l) { l->PinCreated(this); });
}

void TCVBasicPin::BeforeDestruction() {
  bool rootDestroying;
  bool tellOthers = NotifiesOthersAtEnd();
  {
    // No section of this pin is held while the links go: unlinking calls the
    // linked pins, which may be unlinking themselves on other threads.
    auto d = FDestroyLock->DestroyLock();
    Disconnect();
    rootDestroying = OwnerInDesigning(false) && RootInDestroying();
  }
  {
    auto u = UnlockAll();
    CVBroadcast(TCVBroadcastOrder::LastToFirst,
                [this, rootDestroying](ICVPinListener* l) { l->PinDestroying(this, rootDestroying); });
    // Tell every other pin, outside the list's section (a pin's notification
    // takes pin locks, which must never be taken under the global section).
    // A pin that nobody refers to but placeholders (which link to each other
    // by name while forms are read) tells only those.
    std::vector<TCVBasicPin*> others;
    {
      std::lock_guard g(Globals().section);
      EraseAll(Globals().pins, this);
      Globals().live.erase(this);
      others = tellOthers ? Globals().pins : Globals().unloadedPins.Items;
    }
    for (auto it = others.rbegin(); it != others.rend(); ++it) {
      TCVBasicPin* p = *it;
      Ref<ICVDestroyLockSection> dl;
      {
        // Taking a destroy-lock section never waits; once held, the pin cannot
        // finish its destruction until the section ends.
        std::lock_guard g(Globals().section);
        if (Globals().live.count(p))
          dl = p->FDestroyLock->Lock();
      }
      if (dl)
        p->PinDeletedNotify(this);
    }
    if (tellOthers)
      for (bool design : {false, true})
        for (TCVStateDispatcher* g : TCVStateDispatcher::Groups(design))
          g->PinDeletedNotify(this);
  }
  TCVPinObject::BeforeDestruction();
  // Keep other threads out from here on.
  FFinalDestroy = FDestroyLock->DestroyLock();
}

HRESULT TCVBasicPin::QueryInterface(const GUID& iid, void** obj) noexcept {
  if (!obj)
    return E_POINTER;
  if (iid == IInterface::IID || iid == ICVStream::IID || iid == ICVBasicStream::IID || ImplementsStream(iid)) {
    *obj = static_cast<ICVBasicStream*>(this);
    return S_OK;
  }
  *obj = nullptr;
  return E_NOINTERFACE;
}

String TCVBasicPin::GetRootName() {
  String n = GetFullIdentName(true);
  auto p = n.find('.');
  return p == String::npos ? String() : n.substr(0, p);
}

TComponent* TCVBasicPin::GetRoot() { return CVGetRootComponent(GetOwnerComponent()); }

String TCVBasicPin::GetOwnerName() {
  String n = GetFullIdentName(true);
  auto first = n.find('.');
  if (first == String::npos)
    return String();
  auto last = n.rfind('.');
  return n.substr(first + 1, last - first - 1);
}

bool TCVBasicPin::IsConnected() { return IsStateConnected(); }
bool TCVBasicPin::IsStateConnected() { return FDispatcher != nullptr; }
bool TCVBasicPin::IsConnectedTo(TCVBasicPin* OtherPin) { return IsConnectedByStateTo(OtherPin); }
bool TCVBasicPin::IsConnectedToAfter(TCVBasicPin* OtherPin, TCVBasicPin* NotifyAfterPin) {
  return IsConnectedByStateToAfter(OtherPin, NotifyAfterPin);
}
bool TCVBasicPin::IsConnectedToState(TCVStateDispatcher* ADispatcher) {
  return ADispatcher && FDispatcher == ADispatcher;
}
HRESULT TCVBasicPin::RequestInterface(const GUID& ID) {
  void* p = nullptr;
  return QueryInterface(ID, &p) == S_OK ? S_OK : E_NOINTERFACE;
}

String TCVBasicPin::AdjustLoadedName(const String& AName) {
  if (FLoadFormName.empty())
    return AName;
  String prefix = FLoadFormName + ".";
  if (AName.size() >= prefix.size() && SameText(std::string_view(AName).substr(0, prefix.size()), prefix))
    return GetRootName() + "." + AName.substr(prefix.size());
  return AName;
}

TComponent* CVGetRootComponent(TComponent* AComponent) {
  TComponent* c = AComponent;
  while (c && c->Owner()) {
    const TClassInfo* ci = c->ClassInfo();
    const TClassInfo* oi = c->Owner()->ClassInfo();
    if (oi->InheritsFrom("TApplication") || ci->InheritsFrom("TDataModule") || ci->InheritsFrom("TCustomForm") ||
        ci->InheritsFrom("TFrame"))
      break;
    c = c->Owner();
  }
  return c;
}

// ============================================================ type lists
void TCVPinStreamType::AddType(const GUID& ID, const TCVSubmit& SubmitFunction) {
  for (auto& e : Types)
    if (e.ID == ID) {
      e.SubmitFunction = SubmitFunction;  // replaced in place
      return;
    }
  Types.push_back({ID, SubmitFunction});
}

void TCVPinStreamType::RemoveType(const GUID& ID) {
  for (auto it = Types.begin(); it != Types.end(); ++it)
    if (it->ID == ID) {
      Types.erase(it);
      return;
    }
}

void TCVPinStreamType::SwapPosition(Integer Index1, Integer Index2) {
  std::swap(Types.at(Index1), Types.at(Index2));
}

bool TCVPinStreamType::Contains(const GUID& ID) const {
  for (auto& e : Types)
    if (e.ID == ID)
      return true;
  return false;
}

void TCVPinTypeRestricted::PutInOrderOf(TCVPin* APin) {
  if (Ordered)
    return;
  size_t next = 0;
  for (const auto& own : APin->StreamType().Types) {
    for (size_t i = next; i < Types.size(); ++i)
      if (Types[i].ID == own.ID) {
        std::swap(Types[i], Types[next]);
        ++next;
        break;
      }
  }
  Ordered = true;
}

// ================================================================= TCVPin
TCVPin::TCVPin(TComponent* AOwner, TObject* ACustomData) : TCVBasicPin(ACustomData), FOwner(AOwner) {}

TCVPin::TCVPin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, TObject* ACustomData)
    : TCVBasicPin(ACustomData), FOwner(AOwner), FOwnerLock(AOwnerLock) {}

TCVPin::~TCVPin() = default;

void TCVPin::AfterConstruction() {
  TCVBasicPin::AfterConstruction();
  auto w = WriteLock();
  GetRootName();
}

Ref<ICVLockSection> TCVPin::ReadLock() { return FIntLock->Instance()->ReadSection(FOwnerLock); }
Ref<ICVLockSection> TCVPin::WriteLock() { return FIntLock->Instance()->WriteSection(FOwnerLock); }

bool TCVPin::RootInDestroying() {
  auto w = WriteLock();
  TComponent* root = GetRoot();
  return root && root->ComponentState().Contains(csDestroying);
}

bool TCVPin::OwnerInDesigning(bool AForce) {
  auto r = ReadLock();
  if (!FOwner || !FOwner->ComponentState().Contains(csDesigning))
    return false;
  return AForce || !CVReadingListEntry.load();
}

TComponent* TCVPin::GetRoot() {
  if (FRoot)
    return FRoot;
  return CVGetRootComponent(FOwner);
}

String TCVPin::GetRootName() {
  // Any thread may ask: the name is worked out first, and the remembered name
  // is read and written under FNameMutex only.
  String name;
  enum { Keep, Set, SetIfUnknown } mode = Keep;
  if (FRoot) {
    name = FRoot->Name();
    mode = Set;
  } else if (FOwner) {
    if (FOwner->Owner()) {
      if (TComponent* root = GetRoot()) {
        name = root->Name();
        mode = Set;
      }
    } else {
      // An owner taken out of its form while it is torn down keeps naming it.
      name = FOwner->Name();
      mode = FOwner->ComponentState().Contains(csDestroying) ? SetIfUnknown : Set;
    }
  }
  std::lock_guard<std::mutex> g(FNameMutex);
  if (mode == Set || (mode == SetIfUnknown && FLastRootName.empty()))
    FLastRootName = name;
  return FLastRootName;
}

void TCVPin::SetOwnerComponent(TComponent* AComponent) {
  auto w = WriteLock();
  if (AComponent == FOwner)
    return;
  CVBroadcast(TCVBroadcastOrder::LastToFirst, [this](ICVPinListener* l) { l->PinDestroying(this, false); });
  FOwner = AComponent;
  if (AComponent) {
    FRoot = nullptr;
    FLoadName.clear();
  }
  CVBroadcast(TCVBroadcastOrder::FirstToLast, [this](ICVPinListener* l) { l->PinCreated(this); });
}

void TCVPin::SetRootAndName(TComponent* ARoot, const String& AName) {
  FRoot = ARoot;
  FLoadName = AName;
}

GUID TCVPin::GetConnectionID(TCVBasicPin* OtherPin) { return GetStateSubmitID(OtherPin); }

GUID TCVPin::GetStateSubmitID(TCVBasicPin* OtherPin) { return FindConnectionID(OtherPin, true, nullptr, nullptr); }

bool TCVPin::CanConnectToInt(TCVBasicPin* OtherPin, bool UseConverters, TCVFormatConverterClass* AConverter) {
  if (!OtherPin)
    return false;
  // No section of this pin is held while the other pin is asked: two threads
  // linking the same pair from both ends must not wait for each other.
  if (!CVPinConverter(this) && !CVPinConverter(OtherPin) && OtherPin->GetIsRealPin() &&
      OwnerInDesigning(false) != OtherPin->OwnerInDesigning(false))
    return false;
  if (OtherPin->GetPinType() == ptState)
    return FindConnectionID(OtherPin, UseConverters, AConverter, nullptr) != GUID_NULL;
  if (!OtherPin->GetIsRealPin())
    return OtherPin->CanConnectTo(this, UseConverters);
  return false;
}

bool TCVPin::IsCompatible(TCVBasicPin* OtherPin, bool UseConverters) {
  if (!OtherPin || OtherPin->GetPinType() != ptState)
    return false;
  return FindConnectionID(OtherPin, UseConverters, nullptr, nullptr) != GUID_NULL ||
         OtherPin->FindConnectionID(this, UseConverters, nullptr, nullptr) != GUID_NULL;
}

GUID TCVPin::FindConnectionID(TCVBasicPin* OtherPin, bool UseConverters, TCVFormatConverterClass* AClass,
                              Ref<ICVFormatConverter>* AConverter) {
  if (!OtherPin)
    return GUID_NULL;
  std::vector<TCVPinTypeEntry> own;
  {
    auto r = ReadLock();
    own = FStreamType.Types;
  }
  for (auto it = own.rbegin(); it != own.rend(); ++it)
    if (OtherPin->RequestInterface(it->ID) == S_OK)
      return it->ID;
  if (UseConverters && (OtherPin->GetPinType() == ptSink || OtherPin->GetPinType() == ptMultiSink)) {
    TCVStateDispatcher* group;
    {
      auto r = ReadLock();
      group = FDispatcher;
    }
    if (group) {
      auto converters = group->FormatConverters();
      for (auto c = converters.rbegin(); c != converters.rend(); ++c) {
        TCVFormatConverter* conv = (*c)->Instance();
        if (!conv->OutputPin())
          continue;
        GUID t = conv->OutputPin()->SearchLinkType(OtherPin, false, false, nullptr, nullptr);
        if (t != GUID_NULL && OtherPin->RequestInterface(t) == S_OK) {
          if (AConverter)
            *AConverter = *c;
          return t;
        }
      }
    }
    auto conv = CVTypeConverters();
    for (auto c = conv.rbegin(); c != conv.rend(); ++c)
      for (auto it = own.rbegin(); it != own.rend(); ++it)
        if (it->ID == c->InputID && OtherPin->RequestInterface(c->OutputID) == S_OK) {
          if (AClass)
            *AClass = c->ConverterClass;
          return c->InputID;
        }
  }
  return GUID_NULL;
}

void TCVPin::AddType(const GUID& ID, const TCVSubmit& SubmitFunction) {
  auto w = WriteLock();
  FStreamType.AddType(ID, SubmitFunction);
}

String TCVPin::GetConnectionName(TCVBasicPin* OtherPin) {
  GUID id = GetConnectionID(OtherPin);
  return id == GUID_NULL ? String() : CVGetStreamTypeName(id);
}

namespace {
TCVNotifyResult DefaultDispatchThunk(TCVPin* self, ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                     TCVNotifyState State) {
  return self->DefaultNotifyDispatcher(Handler, DataTypeID, Operation, State);
}
}  // namespace

TCVSubmit TCVPin::GetSubmitFunction(const GUID& ID) {
  if (ID == GUID_NULL)
    return {};
  auto r = ReadLock();
  for (auto& e : FStreamType.Types)
    if (e.ID == ID)
      return e.SubmitFunction ? e.SubmitFunction : TCVSubmit{this, &DefaultDispatchThunk};
  return {};
}

TCVNotifyResult TCVPin::DefaultNotifyDispatcher(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                                TCVNotifyState State) {
  // The registry keeps its own lock; nothing of the pin is read here.
  TCVGlobalSubmit send = DataTypeID ? CVGetDefaultHandler(*DataTypeID) : nullptr;
  return send ? send(this, Handler, DataTypeID, Operation, State) : 0;
}

// ============================================================ TCVStreamPin
void TCVStreamPin::DownStreamFillPossibleStreamTypes(TCVPinTypeRestricted& AList, TCVBasicPin* APin) {
  auto r = ReadLock();
  for (auto& e : FStreamType.Types)
    AList.Types.push_back(e);
}

void TCVStreamPin::UpStreamFillPossibleStreamTypes(TCVPinTypeRestricted& AList, TCVBasicPin* APin) {
  auto r = ReadLock();
  for (auto& e : FStreamType.Types)
    AList.Types.push_back(e);
}

void TCVStreamPin::BackPopulateStreamChains(std::vector<std::vector<TCVBasicPin*>>& AChains,
                                            std::vector<TCVBasicPin*>& AChain) {
  AChain.push_back(this);
}

HRESULT TCVStreamPin::RequestInterface(const GUID& ID) {
  if (TCVBasicPin::RequestInterface(ID) != S_OK)
    return E_NOINTERFACE;
  return GetPinType() == ptSource ? UpStreamQueryPossybleInterface(ID) : DownStreamQueryPossybleInterface(ID);
}

// ============================================================ TCVSourcePin
TCVSourcePin::TCVSourcePin(TComponent* AOwner, Integer AMaxConnections)
    : TCVStreamPin(AOwner), FMaxConnections(AMaxConnections) {}

TCVSourcePin::TCVSourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, const Ref<ICVLock>& AInputOwnerLock,
                           Integer AMaxConnections)
    : TCVStreamPin(AOwner, AOwnerLock), FInputOwnerLock(AInputOwnerLock), FMaxConnections(AMaxConnections) {}

TCVSourcePin::~TCVSourcePin() = default;

void TCVSourcePin::BeforeDestruction() {
  TCVStreamPin::BeforeDestruction();
  auto w = WriteLock();
  for (TCVBasicSinkPin* s : FFunctionSources)
    s->RemoveFunctionDependant(this);
  for (TCVBasicSinkPin* s : FDataTypeSources)
    s->RemoveDataTypeDependant(this);
  FFunctionSources.clear();
  FDataTypeSources.clear();
  auto converters = std::move(FFormatConverters);
  FFormatConverters.clear();
  auto entries = std::move(FSinkPins);
  FSinkPins.clear();
  w.reset();
  entries.clear();
  converters.clear();  // released outside the lock
}

Integer TCVSourcePin::GetSinkCount() {
  auto r = ReadLock();
  return static_cast<Integer>(FSinkPins.size());
}

TCVBasicPin* TCVSourcePin::GetSink(Integer Index) {
  auto r = ReadLock();
  if (Index < 0 || Index >= static_cast<Integer>(FSinkPins.size()))
    return nullptr;
  return FSinkPins[Index].RealPin;
}

Integer TCVSourcePin::GetConverterCount() {
  auto r = ReadLock();
  return static_cast<Integer>(FFormatConverters.size());
}

Ref<ICVFormatConverter> TCVSourcePin::GetConverter(Integer Index) {
  auto r = ReadLock();
  if (Index < 0 || Index >= static_cast<Integer>(FFormatConverters.size()))
    return nullptr;
  return FFormatConverters[Index];
}

std::vector<TCVPinEntry> TCVSourcePin::SinkEntries() {
  auto r = ReadLock();
  return FSinkPins;
}

int TCVSourcePin::EntryIndex(TCVBasicPin* RealPin) {
  for (int i = static_cast<int>(FSinkPins.size()) - 1; i >= 0; --i)
    if (FSinkPins[i].RealPin == RealPin)
      return i;
  return -1;
}

bool TCVSourcePin::ConnectAfter(TCVBasicPin* OtherPin, TCVBasicPin* NotifyAfterPin) {
  if (OtherPin == this)
    return false;
  if (OtherPin && !CanConnectAfter(OtherPin, NotifyAfterPin, true))
    return false;
  return IntConnectAfter(OtherPin, NotifyAfterPin);
}

bool TCVSourcePin::IntConnectAfter(TCVBasicPin* APin, TCVBasicPin* AAfterPin) {
  if (!APin)
    return false;
  TCVPinType kind = APin->GetPinType();
  if (kind != ptSink && kind != ptMultiSink && kind != ptState && APin->GetIsRealPin())
    return false;
  TCVBasicPin* drop = nullptr;
  {
    auto w = WriteLock();
    if (FMaxConnections > 0 && static_cast<Integer>(FSinkPins.size()) >= FMaxConnections && EntryIndex(APin) < 0 &&
        !FSinkPins.empty())
      drop = FSinkPins.front().RealPin;
  }
  if (drop)
    DisconnectFrom(drop);
  return APin->ConnectAfter(this, AAfterPin);
}

bool TCVSourcePin::IntConnect(TCVBasicPin* ASink, TCVBasicPin* AAfterPin) {
  TCVBasicPin* drop = nullptr;
  {
    auto w = WriteLock();
    if (FMaxConnections > 0 && static_cast<Integer>(FSinkPins.size()) >= FMaxConnections && EntryIndex(ASink) < 0 &&
        !FSinkPins.empty())
      drop = FSinkPins.front().RealPin;
  }
  if (drop)
    DisconnectFrom(drop);

  TCVFormatConverterClass cls;
  Ref<ICVFormatConverter> conv;  // an existing converter comes with its reference
  GUID id = SearchLinkType(ASink, true, true, &cls, &conv);
  if (!conv && cls) {
    if (TCVFormatConverter* c = cls.Create())
      conv = Ref<ICVFormatConverter>(static_cast<ICVFormatConverter*>(c));
  }
  TCVPinEntry e;
  e.RealPin = ASink;
  e.NotifyAfterPin = AAfterPin;
  e.ConnectedID = id;
  e.ModificationLevel = 0;
  e.ConnectionPin = ASink;
  if (conv) {
    TCVFormatConverter* c = conv->Instance();
    e.ConnectionPin = c->InputPin();
    e.Converter = conv;
    // The converter's input is fed by this pin; its output feeds the sink.
    if (TCVSinkPin* in = c->InputPin())
      in->SetFeedingSource(this, id);
    c->OutputPin()->IntConnect(ASink, AAfterPin);
    if (TCVSinkPin* sink = AsSink(ASink))
      sink->SetConnectionSourcePin(c->OutputPin());
  }
  e.SubmitFunction = GetSubmitFunction(id);
  {
    // The entry and the converter list change together: another thread may
    // have dropped an existing converter from the list meanwhile.
    auto w = WriteLock();
    if (conv && std::find(FFormatConverters.begin(), FFormatConverters.end(), conv) == FFormatConverters.end())
      FFormatConverters.push_back(conv);
    FSinkPins.push_back(std::move(e));
  }
  return true;
}

void TCVSourcePin::TakeEntry(int AIndex, std::vector<Ref<ICVFormatConverter>>& AReleased) {
  Ref<ICVFormatConverter> conv = std::move(FSinkPins[AIndex].Converter);
  FSinkPins.erase(FSinkPins.begin() + AIndex);
  if (!conv)
    return;
  for (auto& e : FSinkPins)
    if (e.Converter == conv) {
      AReleased.push_back(std::move(conv));
      return;
    }
  // No link runs through the converter any more: the list lets it go.
  auto it = std::find(FFormatConverters.begin(), FFormatConverters.end(), conv);
  if (it != FFormatConverters.end()) {
    AReleased.push_back(std::move(*it));
    FFormatConverters.erase(it);
  }
  AReleased.push_back(std::move(conv));
}

GUID TCVSourcePin::SearchLinkType(TCVBasicPin* K, bool UseConverters, bool AllowNewConverter,
                                  TCVFormatConverterClass* AClass, Ref<ICVFormatConverter>* AConverter) {
  if (!K)
    return GUID_NULL;
  TCVPinTypeRestricted list;
  DownStreamFillPossibleStreamTypes(list, this);
  for (auto it = list.Types.rbegin(); it != list.Types.rend(); ++it)
    if (K->RequestInterface(it->ID) == S_OK)
      return it->ID;
  if (UseConverters) {
    std::vector<Ref<ICVFormatConverter>> converters;
    {
      auto r = ReadLock();
      converters = FFormatConverters;
    }
    for (auto c = converters.rbegin(); c != converters.rend(); ++c) {
      TCVFormatConverter* conv = (*c)->Instance();
      GUID outType = conv->OutputPin()->SearchLinkType(K, false, false, nullptr, nullptr);
      if (outType != GUID_NULL && K->RequestInterface(outType) == S_OK) {
        GUID inType = SearchLinkType(conv->InputPin(), false, false, nullptr, nullptr);
        if (inType != GUID_NULL) {
          if (AConverter)
            *AConverter = *c;
          return inType;
        }
      }
    }
  }
  if (AllowNewConverter) {
    auto conv = CVTypeConverters();
    for (auto c = conv.rbegin(); c != conv.rend(); ++c)
      for (auto it = list.Types.rbegin(); it != list.Types.rend(); ++it)
        if (it->ID == c->InputID && K->RequestInterface(c->OutputID) == S_OK) {
          if (AClass)
            *AClass = c->ConverterClass;
          return c->InputID;
        }
  }
  return GUID_NULL;
}

void TCVSourcePin::IntDisconnect(TCVBasicPin* ASink, bool AKeepName) {
  if (t_dropping == this)
    return;  // called from this thread's own DropSink: only descendants act
  // At design time a sink that goes while this pin's form stays leaves its
  // name behind, so that the link comes back when the sink does.
  bool keep = AKeepName && ASink && ASink->GetIsRealPin() && !RootInDestroying();
  String ident, display;
  if (keep) {
    ident = ASink->GetFullIdentName(true);
    display = ASink->GetFullName(true);
  }
  RemoveSinkEntry(ASink);
  if (keep && !ident.empty())
    Connect(Create<TCVUnloadedPin>(GetRoot(), ptSink, ident, display, GetFullName(true)));
}

void TCVSourcePin::RemoveSinkEntry(TCVBasicPin* ASink, bool ACheckRemove) {
  Ref<ICVFormatConverter> conv;
  {
    auto r = ReadLock();
    int index = EntryIndex(ASink);
    if (index < 0)
      return;
    conv = FSinkPins[index].Converter;
  }
  // A converter sits between: the sink leaves the converter's output first.
  if (conv)
    if (TCVSourcePin* out = conv->Instance()->OutputPin(); out && out->IsConnectedTo(ASink))
      out->DisconnectFrom(ASink);
  std::vector<Ref<ICVFormatConverter>> released;
  {
    auto w = WriteLock();
    int index = EntryIndex(ASink);
    if (index >= 0)
      TakeEntry(index, released);
  }
  conv.reset();
  released.clear();  // may free converters: outside every lock
  CVBroadcast(TCVBroadcastOrder::LastToFirst, [this](ICVPinListener* l) { l->PinChanged(this); });
  if (ACheckRemove)
    ASink->CheckRemove();
}

bool TCVSourcePin::CanConnectToInt(TCVBasicPin* OtherPin, bool UseConverters, TCVFormatConverterClass* AConverter) {
  if (!OtherPin)
    return false;
  if (!CVPinConverter(this) && OtherPin->GetIsRealPin() && OwnerInDesigning(false) != OtherPin->OwnerInDesigning(false))
    return false;
  if (TCVPin::CanConnectToInt(OtherPin, UseConverters, AConverter))
    return true;
  if (OtherPin != this && dynamic_cast<TCVBasicSinkPin*>(OtherPin))
    return OtherPin->CanConnectTo(this, UseConverters);
  return false;
}

bool TCVSourcePin::CanConnectAfter(TCVBasicPin* OtherPin, TCVBasicPin* NotifyAfterPin, bool UseConverters) {
  if (TCVBasicPin::CanConnectAfter(OtherPin, NotifyAfterPin, UseConverters))
    return true;
  if (OtherPin == NotifyAfterPin)
    return false;
  if ((FOwner && FOwner->ComponentState().Contains(csLoading)) || FInEditor)
    return true;
  for (int guard = 0; NotifyAfterPin && guard < 1000; ++guard) {
    TCVBasicPin* after = nullptr;
    {
      auto r = ReadLock();
      int i = EntryIndex(NotifyAfterPin);
      if (i < 0)
        return false;
      after = FSinkPins[i].NotifyAfterPin;
    }
    if (!after)
      return true;
    NotifyAfterPin = after;
  }
  return false;
}

bool TCVSourcePin::CheckDownStreamInterfaces(TCVBasicPin* ASink, bool UseConverters) {
  return SearchLinkType(ASink, UseConverters, UseConverters, nullptr, nullptr) != GUID_NULL;
}

bool TCVSourcePin::IsCompatible(TCVBasicPin* OtherPin, bool UseConverters) {
  if (!OtherPin)
    return false;
  if (dynamic_cast<TCVBasicSinkPin*>(OtherPin))
    return OtherPin->IsCompatible(this, UseConverters);
  if (OtherPin->GetPinType() == ptState)
    return FindConnectionID(OtherPin, UseConverters, nullptr, nullptr) != GUID_NULL;
  return false;
}

bool TCVSourcePin::IsConnected() { return GetSinkCount() > 0 || TCVStreamPin::IsConnected(); }

bool TCVSourcePin::IsConnectedTo(TCVBasicPin* OtherPin) {
  {
    auto r = ReadLock();
    if (EntryIndex(OtherPin) >= 0)
      return true;
  }
  return TCVStreamPin::IsConnectedTo(OtherPin);
}

bool TCVSourcePin::IsConnectedToAfter(TCVBasicPin* OtherPin, TCVBasicPin* NotifyAfterPin) {
  {
    auto r = ReadLock();
    for (auto& e : FSinkPins)
      if (e.RealPin == OtherPin && e.NotifyAfterPin == NotifyAfterPin)
        return true;
  }
  return TCVStreamPin::IsConnectedToAfter(OtherPin, NotifyAfterPin);
}

bool TCVSourcePin::IsConnectedByConverterTo(TCVBasicPin* OtherPin) {
  if (TCVStreamPin::IsConnectedByConverterTo(OtherPin))
    return true;
  if (!IsConnectedTo(OtherPin))
    return false;
  std::vector<Ref<ICVFormatConverter>> converters;
  {
    auto r = ReadLock();
    converters = FFormatConverters;
  }
  for (auto& c : converters)
    if (c->Instance()->OutputPin()->IsConnectedTo(OtherPin))
      return true;
  return false;
}

GUID TCVSourcePin::GetConnectionID(TCVBasicPin* OtherPin) {
  {
    auto r = ReadLock();
    int i = EntryIndex(OtherPin);
    if (i >= 0)
      return FSinkPins[i].ConnectedID;
  }
  return TCVStreamPin::GetConnectionID(OtherPin);
}

GUID TCVSourcePin::GetPrimaryConnectionID() {
  {
    auto r = ReadLock();
    if (!FSinkPins.empty())
      return FSinkPins.front().ConnectedID;
  }
  return TCVStreamPin::GetPrimaryConnectionID();
}

TCVBasicPin* TCVSourcePin::GetConnectedAfterForPin(TCVBasicPin* APin) {
  auto r = ReadLock();
  int i = EntryIndex(APin);
  return i >= 0 ? FSinkPins[i].NotifyAfterPin : nullptr;
}

bool TCVSourcePin::DirectDependsOn(TCVBasicPin* OtherPin) {
  if (!OtherPin)
    return false;
  auto w = WriteLock();
  if (FInDependOn)
    return false;
  return Contains(FFunctionSources, OtherPin);
}

bool TCVSourcePin::DependsOn(TCVBasicPin* OtherPin) {
  if (!OtherPin)
    return false;
  std::vector<TCVBasicSinkPin*> sources;
  {
    auto w = WriteLock();
    if (FInDependOn)
      return false;  // a cycle through this pin
    if (Contains(FFunctionSources, OtherPin))
      return true;
    sources = FFunctionSources;
    FInDependOn = true;
  }
  bool result = false;
  try {
    for (TCVBasicSinkPin* s : sources)
      if (s->DependsOn(OtherPin)) {
        result = true;
        break;
      }
  } catch (...) {
    auto w = WriteLock();
    FInDependOn = false;
    throw;
  }
  auto w = WriteLock();
  FInDependOn = false;
  return result;
}

bool TCVSourcePin::IsLinkedTo(const String& PinName) {
  std::vector<TCVPinEntry> sinks = SinkEntries();
  String root = GetRootName();
  for (auto& e : sinks) {
    if (SameText(e.RealPin->GetFullName(true), PinName))
      return true;
    if (SameText(e.RealPin->GetRootName(), root) && SameText(e.RealPin->GetFullName(false), PinName))
      return true;
  }
  return false;
}

void TCVSourcePin::PinDeletedNotify(TCVBasicPin* APin) {
  bool linked;
  {
    auto w = WriteLock();
    if (auto* sink = dynamic_cast<TCVBasicSinkPin*>(APin)) {
      EraseAll(FFunctionSources, sink);
      EraseAll(FDataTypeSources, sink);
    }
    linked = EntryIndex(APin) >= 0;
    for (auto& e : FSinkPins)
      if (e.NotifyAfterPin == APin)
        e.NotifyAfterPin = nullptr;
  }
  if (linked)
    IntDisconnect(APin, false);
}

void TCVSourcePin::PinReplacedNotify(TCVBasicPin* AOldPin, TCVBasicPin* ANewPin) {
  auto w = WriteLock();
  for (auto& e : FSinkPins)
    if (e.NotifyAfterPin == AOldPin)
      e.NotifyAfterPin = ANewPin;
}

void TCVSourcePin::SetNotifyAfterByName(TCVBasicPin* APin, const String& AName) {
  std::vector<TCVPinEntry> sinks = SinkEntries();
  for (auto& e : sinks)
    if (SameText(e.RealPin->GetFullName(false), AName) || SameText(e.RealPin->GetFullName(true), AName)) {
      auto w = WriteLock();
      int i = EntryIndex(APin);
      if (i >= 0)
        FSinkPins[i].NotifyAfterPin = e.RealPin;
      return;
    }
}

String TCVSourcePin::GetAfterPinDisplayName(TCVBasicPin* APin) {
  TCVBasicPin* after = GetConnectedAfterForPin(APin);
  if (!after)
    return String();
  return after->GetFullName(!SameText(after->GetRootName(), GetRootName()));
}

String TCVSourcePin::GetEditorString() {
  std::vector<TCVPinEntry> sinks = SinkEntries();
  if (sinks.empty())
    return TCVStreamPin::GetEditorString();
  if (sinks.size() == 1) {
    if (FDispatcher)
      return TCVStreamPin::GetEditorString();
    TCVBasicPin* s = sinks.front().RealPin;
    return s->GetFullName(!SameText(s->GetRootName(), GetRootName()));
  }
  if (FDispatcher)
    return TCVStreamPin::GetEditorString();
  return "( " + IntToStr(static_cast<Int64>(sinks.size())) + " Links )";
}

void TCVSourcePin::UpdateStateValue() {
  if (!FDispatcher)
    return;
  NotifyDispatcher(MakeOp<TCVNotifyOperation>(), nsNewLink, nullptr);
}

void TCVSourcePin::BackPopulateStreamChains(std::vector<std::vector<TCVBasicPin*>>& AChains,
                                            std::vector<TCVBasicPin*>& AChain) {
  AChain.push_back(this);
  std::vector<TCVBasicSinkPin*> sources = FunctionSources();
  for (size_t i = 0; i < sources.size(); ++i) {
    if (i == 0) {
      sources[i]->BackPopulateStreamChains(AChains, AChain);
    } else {
      AChains.emplace_back();
      sources[i]->BackPopulateStreamChains(AChains, AChains.back());
    }
  }
}

void TCVSourcePin::DownStreamFillPossibleStreamTypes(TCVPinTypeRestricted& AList, TCVBasicPin* APin) {
  TCVStreamPin::DownStreamFillPossibleStreamTypes(AList, APin);
  for (TCVBasicSinkPin* s : DataTypeSources())
    s->DownStreamBackRestrictPossibleStreamTypes(AList, APin);
}

HRESULT TCVSourcePin::UpStreamQueryPossybleInterface(const GUID& ID) {
  for (TCVBasicSinkPin* s : DataTypeSources()) {
    HRESULT hr = s->UpStreamBackQueryPossybleInterface(ID, this);
    if (hr != S_OK)
      return hr;
  }
  return S_OK;
}

void TCVSourcePin::FilterDownStream(TCVPinTypeRestricted& AList, TCVBasicPin* A) {
  if (this != A) {
    auto r = ReadLock();
    AList.RemoveIf([&](const TCVPinTypeEntry& e) { return !FStreamType.Contains(e.ID); });
  }
  for (auto& e : SinkEntries())
    if (auto* sink = dynamic_cast<TCVBasicSinkPin*>(e.RealPin))
      if (sink != A)
        sink->FilterDownStream(AList, A);
}

void TCVSourcePin::FilterUpStream(TCVPinTypeRestricted& AList, TCVBasicPin* A) {
  if (this != A)
    AList.RemoveIf([&](const TCVPinTypeEntry& e) { return TCVBasicPin::RequestInterface(e.ID) != S_OK; });
  for (auto& e : SinkEntries())
    if (auto* sink = dynamic_cast<TCVBasicSinkPin*>(e.RealPin))
      if (sink != A)
        sink->FilterUpStream(AList, A);
}

TCVNotifyResult TCVSourcePin::NotifyPin(TCVBasicPin* APin, const OpRef& Operation) {
  // The whole send, to its last touch of this pin, holds the pin's destroy
  // lock: a destruction waits for it, and a pin being destroyed sends nothing.
  auto self = FDestroyLock->Lock();
  if (!self)
    return 0;
  Ref<ICVLockSection> inputUnlock, ownerUnlock;
  if (FOwnerLock) {
    if (FInputOwnerLock) {
      inputUnlock = FInputOwnerLock->UnlockAll();
      ownerUnlock = FOwnerLock->UnlockAllLockInOrder(FInputOwnerLock);
    } else {
      ownerUnlock = FOwnerLock->UnlockAll();
    }
  }
  // The snapshot lives on the stack for the usual few sinks. Each entry holds
  // its converter, so that converters stay whole until the send ends.
  constexpr size_t kInline = 8;
  TCVPinEntry inlineEntries[kInline];
  std::vector<TCVPinEntry> heapEntries;
  auto r = ReadLock();
  const size_t count = FSinkPins.size();
  TCVPinEntry* snapshot = inlineEntries;
  if (count > kInline) {
    heapEntries.resize(count);
    snapshot = heapEntries.data();
  }
  bool converters = false;
  for (size_t k = 0; k < count; ++k) {
    snapshot[k] = FSinkPins[k];
    converters = converters || snapshot[k].Converter;
  }
  // A converter shared by several sinks receives one delivery.
  if (converters)
    for (size_t k = count; k-- > 0;) {
      auto& e = snapshot[k];
      if (!e.SubmitFunction || !e.Converter)
        continue;
      for (size_t j = 0; j < k; ++j)
        if (snapshot[j].ConnectionPin == e.ConnectionPin) {
          e.SubmitFunction = {};
          break;
        }
    }
  if (FInSending.load() > 200) {
    r.reset();
    throw ECVException(kDependsOnItself);
  }
  ++FInSending;
  // The order of the sinks changes only when a level is above 0 or an entry
  // follows an after-pin; otherwise the send ends without touching the list.
  bool reorder = false;
  for (size_t k = 0; k < count; ++k)
    reorder = reorder || snapshot[k].ModificationLevel > 0 || snapshot[k].NotifyAfterPin;
  auto finish = [&] {
    r.reset();
    inputUnlock.reset();
    ownerUnlock.reset();
    if (reorder) {
      auto w = WriteLock();
      if (FDropping.load() == 0)
        ReorderSinks();
    }
    --FInSending;
    if (converters) {
      // Releasing the last reference frees a converter, which must not happen
      // while this thread holds the pin.
      auto u = UnlockAll();
      for (size_t k = 0; k < count; ++k)
        snapshot[k].Converter.reset();
    }
  };
  try {
    // The state group (it gives this pin's sections away while it delivers).
    TCVStreamPin::Notify(Operation);
    for (size_t k = 0; k < count; ++k) {
      auto& e = snapshot[k];
      if ((APin && e.RealPin != APin) || !e.SubmitFunction)
        continue;
      // A sink reached directly is whole while its entry is listed; it is held
      // for the delivery by its destroy lock, taken under the section that
      // finds the entry, so that its destruction waits for the delivery. A
      // converter's input pin lives as long as the converter held above.
      Ref<ICVDestroyLockSection> hold;
      if (!e.Converter) {
        if (!r)
          r = ReadLock();
        int i = EntryIndex(e.RealPin);
        if (i >= 0 && FSinkPins[i].ConnectionPin == e.ConnectionPin)
          hold = e.ConnectionPin->FDestroyLock->Lock();
        r.reset();
        if (!hold)
          continue;  // unlinked or being destroyed meanwhile
      } else {
        r.reset();
      }
      TCVNotifyState state = k + 1 == count ? nsLastIteration : 0;
      TCVNotifyResult result =
          e.SubmitFunction(static_cast<ICVBasicStream*>(e.ConnectionPin), &e.ConnectedID, Operation, state);
      hold.reset();
      if (result & nrDataChanged) {
        auto w = WriteLock();
        int i = EntryIndex(e.RealPin);
        if (i >= 0 && FSinkPins[i].ModificationLevel < 10000)
          FSinkPins[i].ModificationLevel += 4;
        reorder = true;
      }
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return 0;
}

void TCVSourcePin::ReorderSinks() {
  bool changes = false;
  for (auto& e : FSinkPins) {
    if (e.ModificationLevel > 0) {
      --e.ModificationLevel;
      changes = true;
    }
    if (e.NotifyAfterPin)
      changes = true;
  }
  if (!changes)
    return;  // all levels 0 and no after-pins: the order stands
  std::stable_sort(FSinkPins.begin(), FSinkPins.end(),
                   [](const TCVPinEntry& a, const TCVPinEntry& b) { return a.ModificationLevel < b.ModificationLevel; });
  // Each entry with an after-pin follows that pin.
  for (size_t i = 0; i < FSinkPins.size(); ++i) {
    TCVBasicPin* after = FSinkPins[i].NotifyAfterPin;
    if (!after)
      continue;
    int j = EntryIndex(after);
    if (j > static_cast<int>(i)) {
      TCVPinEntry moved = FSinkPins[i];
      FSinkPins.erase(FSinkPins.begin() + i);
      FSinkPins.insert(FSinkPins.begin() + j, moved);  // now just after its after-pin
      --i;
    }
  }
}

void TCVSourcePin::NewConnection(TCVBasicPin* APin) {
  TCVSubmit submit;
  {
    auto w = WriteLock();
    int i = EntryIndex(APin);
    if (i >= 0)
      submit = FSinkPins[i].SubmitFunction;
  }
  NewConnection(APin, submit);
}

void TCVSourcePin::NewConnection(TCVBasicPin* APin, const TCVSubmit& ASubmit) {
  if (!ASubmit || !APin)
    return;
  // As a send: held against destruction to its last touch of this pin.
  auto self = FDestroyLock->Lock();
  if (!self)
    return;
  {
    auto w = WriteLock();
    if (FInSending.load() > 10)
      throw ECVException(kDependsOnItself);
    ++FInSending;
  }
  try {
    GUID id = SearchLinkType(APin, true, false, nullptr, nullptr);
    TCVBasicPin* target = APin;
    Ref<ICVFormatConverter> conv;
    Ref<ICVDestroyLockSection> hold;
    bool shared = false;
    {
      // As in a send: a sink reached directly is held by its destroy lock,
      // taken while its entry is listed; a converter by its reference.
      auto r = ReadLock();
      int i = EntryIndex(APin);
      if (i >= 0) {
        target = FSinkPins[i].ConnectionPin;
        conv = FSinkPins[i].Converter;
        if (conv)
          for (std::size_t k = 0; k < FSinkPins.size() && !shared; ++k)
            shared = static_cast<int>(k) != i && FSinkPins[k].ConnectionPin == target;
        else
          hold = target->FDestroyLock->Lock();
      }
    }
    if (shared) {
      // A converter that already serves other sinks holds the converted value
      // on its output: the output announces the new link to this sink alone,
      // instead of the value being sent through it to all of its sinks again.
      if (TCVSourcePin* out = conv->Instance()->OutputPin())
        out->NewConnection(APin);
    } else if (conv || hold) {
      // Not announced: a link gone meanwhile, or a sink being destroyed.
      auto u = UnlockAll();
      Ref<ICVLockSection> ownerUnlock;
      if (FOwnerLock)
        ownerUnlock = FInputOwnerLock ? FOwnerLock->UnlockAllLockInOrder(FInputOwnerLock) : FOwnerLock->UnlockAll();
      ASubmit(static_cast<ICVBasicStream*>(target), &id, MakeOp<TCVNotifyOperation>(), nsNewLink | nsLastIteration);
    }
  } catch (...) {
    --FInSending;
    throw;
  }
  auto w = WriteLock();
  CVBroadcast(TCVBroadcastOrder::LastToFirst, [this](ICVPinListener* l) { l->PinChanged(this); });
  --FInSending;
}

void TCVSourcePin::DropSink(TCVBasicPin* S) {
  {
    std::lock_guard<std::recursive_mutex> link(S->FLinkMutex);
    if (!DropSinkLinked(S))
      return;
  }
  // A placeholder sink left without links ends here, once its link mutex is
  // no longer held.
  S->CheckRemove();
}

bool TCVSourcePin::DropSinkLinked(TCVBasicPin* S) {
  {
    auto r = ReadLock();
    if (EntryIndex(S) < 0)
      return false;  // unlinked meanwhile by another thread
  }
  bool keepName = OwnerInDesigning(false) && RootInDestroying();
  CVBroadcast(TCVBroadcastOrder::LastToFirst, [&](ICVPinListener* l) { l->PinDisconnecting(this, S); });
  // Only overriding classes act on this call (a signal source sends its stop).
  {
    rtl::ValueSetter dropping(t_dropping, static_cast<const TCVSourcePin*>(this));
    ++FDropping;
    rtl::ScopeExit done([this] { --FDropping; });
    IntDisconnect(S, keepName);
  }
  S->IntDisconnect(this, keepName);
  // As when the sink unlinks itself, the converter placed for this sink is
  // unlinked too and converters without links are forgotten.
  RemoveSinkEntry(S, false);
  return true;
}

void TCVSourcePin::Disconnect() {
  BeforeDisconnect();
  TCVStreamPin::Disconnect();
  // The sinks are dropped one at a time; this pin's section is not held while
  // a sink is called (the sink may be unlinking itself on another thread).
  for (;;) {
    TCVBasicPin* s;
    {
      auto w = WriteLock();
      if (FSinkPins.empty())
        break;
      s = FSinkPins.back().RealPin;
    }
    BeforeDisconnectFrom(s);
    s->BeforeDisconnect();
    DropSink(s);
    std::vector<Ref<ICVFormatConverter>> released;
    auto w = WriteLock();
    int i = EntryIndex(s);
    if (i >= 0)
      TakeEntry(i, released);  // never loop on an entry that stayed
    w.reset();
  }
}

void TCVSourcePin::DisconnectFrom(TCVBasicPin* OtherPin) {
  BeforeDisconnect();
  BeforeDisconnectFrom(OtherPin);
  bool linked;
  {
    auto r = ReadLock();
    linked = EntryIndex(OtherPin) >= 0;
  }
  if (linked) {
    DropSink(OtherPin);
  } else {
    TCVStreamPin::DisconnectFrom(OtherPin);
  }
}

void TCVSourcePin::AddFunctionSource(TCVBasicSinkPin* ASink) {
  {
    auto w = WriteLock();
    if (Contains(FFunctionSources, ASink))
      return;
    FFunctionSources.push_back(ASink);
  }
  ASink->AddFunctionDependant(this);
}

void TCVSourcePin::RemoveFunctionSource(TCVBasicSinkPin* ASink) {
  {
    auto w = WriteLock();
    EraseAll(FFunctionSources, ASink);
  }
  ASink->RemoveFunctionDependant(this);
}

void TCVSourcePin::AddDataTypeSource(TCVBasicSinkPin* ASink) {
  {
    auto w = WriteLock();
    if (Contains(FDataTypeSources, ASink))
      return;
    FDataTypeSources.push_back(ASink);
  }
  ASink->AddDataTypeDependant(this);
}

void TCVSourcePin::RemoveDataTypeSource(TCVBasicSinkPin* ASink) {
  {
    auto w = WriteLock();
    EraseAll(FDataTypeSources, ASink);
  }
  ASink->RemoveDataTypeDependant(this);
}

std::vector<TCVBasicSinkPin*> TCVSourcePin::FunctionSources() {
  auto r = ReadLock();
  return FFunctionSources;
}

std::vector<TCVBasicSinkPin*> TCVSourcePin::DataTypeSources() {
  auto r = ReadLock();
  return FDataTypeSources;
}

void TCVSourcePin::RelinkSinks(const GUID& ID, TCVChainWalk& AWalk) {
  if (!AWalk.Relinked.insert(this).second)
    return;  // a chain that runs back into itself
  auto self = FDestroyLock->Lock();
  if (!self)
    return;
  for (const TCVPinEntry& e : SinkEntries()) {
    // The sink is held while it is relinked, as during a send.
    Ref<ICVDestroyLockSection> hold;
    {
      auto r = ReadLock();
      if (EntryIndex(e.RealPin) >= 0)
        hold = e.RealPin->FDestroyLock->Lock();
    }
    if (!hold)
      continue;
    GUID id = SearchLinkType(e.RealPin, true, false, nullptr, nullptr);
    TCVSubmit submit = GetSubmitFunction(id);
    bool changed = false;
    {
      auto w = WriteLock();
      int i = EntryIndex(e.RealPin);
      if (i < 0)
        continue;
      // A link whose type stays as it was is not announced again: its sink
      // already has the value.
      if (FSinkPins[i].ConnectedID != id) {
        FSinkPins[i].ConnectedID = id;
        FSinkPins[i].SubmitFunction = submit;
        changed = true;
      }
    }
    if (changed)
      NewConnection(e.RealPin, submit);
    // The types that pass this link may have narrowed or widened even when its
    // own type stayed: the chain goes on behind every sink.
    if (TCVSinkPin* sink = AsSink(e.RealPin))
      sink->ForthChain(ID, AWalk);
  }
}

// ========================================================= TCVBasicSinkPin
void TCVBasicSinkPin::AddFunctionDependant(TCVSourcePin* ASource) {
  auto w = WriteLock();
  if (!Contains(FFunctionDependants, ASource))
    FFunctionDependants.push_back(ASource);
}
void TCVBasicSinkPin::RemoveFunctionDependant(TCVSourcePin* ASource) {
  auto w = WriteLock();
  EraseAll(FFunctionDependants, ASource);
}
void TCVBasicSinkPin::AddDataTypeDependant(TCVSourcePin* ASource) {
  auto w = WriteLock();
  if (!Contains(FDataTypeDependants, ASource))
    FDataTypeDependants.push_back(ASource);
}
void TCVBasicSinkPin::RemoveDataTypeDependant(TCVSourcePin* ASource) {
  auto w = WriteLock();
  EraseAll(FDataTypeDependants, ASource);
}
std::vector<TCVSourcePin*> TCVBasicSinkPin::FunctionDependants() {
  auto r = ReadLock();
  return FFunctionDependants;
}
std::vector<TCVSourcePin*> TCVBasicSinkPin::DataTypeDependants() {
  auto r = ReadLock();
  return FDataTypeDependants;
}

bool TCVBasicSinkPin::IsCompatible(TCVBasicPin* OtherPin, bool UseConverters) {
  if (!OtherPin)
    return true;
  if (auto* source = AsSource(OtherPin)) {
    if (!source->CheckDownStreamInterfaces(this, UseConverters))
      return false;
    return IgnoreUpstream() || CheckUpStreamInterfaces(OtherPin, UseConverters);
  }
  if (OtherPin->GetPinType() == ptState)
    return OtherPin->FindConnectionID(this, UseConverters, nullptr, nullptr) != GUID_NULL;
  return false;
}

bool TCVBasicSinkPin::CheckUpStreamInterfaces(TCVBasicPin* ASource, bool UseConverters) {
  if (IgnoreUpstream())
    return true;
  auto* source = AsSource(ASource);
  if (!source)
    return false;
  GUID t = source->SearchLinkType(this, UseConverters, false, nullptr, nullptr);
  if (t == GUID_NULL && UseConverters)
    t = source->SearchLinkType(this, true, true, nullptr, nullptr);
  if (t == GUID_NULL)
    return false;
  TCVPinTypeRestricted list;
  source->UpStreamFillPossibleStreamTypes(list, this);
  for (auto it = list.Types.rbegin(); it != list.Types.rend(); ++it)
    if (source->RequestInterface(it->ID) == S_OK)
      return true;
  return false;
}

bool TCVBasicSinkPin::CanConnectToInt(TCVBasicPin* OtherPin, bool UseConverters, TCVFormatConverterClass* AConverter) {
  if (!OtherPin)
    return false;
  if (!CVPinConverter(this) && !CVPinConverter(OtherPin) && OtherPin->GetIsRealPin() &&
      OwnerInDesigning(false) != OtherPin->OwnerInDesigning(false))
    return false;
  if (TCVPin::CanConnectToInt(OtherPin, UseConverters, AConverter))
    return true;
  if (OtherPin != this && OtherPin->IsCompatible(this, UseConverters))
    return !OtherPin->DependsOn(this);
  return false;
}

void TCVBasicSinkPin::DownStreamFillPossibleStreamTypes(TCVPinTypeRestricted& AList, TCVBasicPin* APin) {
  TCVStreamPin::DownStreamFillPossibleStreamTypes(AList, APin);
  for (TCVSourcePin* d : DataTypeDependants()) {
    auto r = d->ReadLock();
    AList.RemoveIf([&](const TCVPinTypeEntry& e) { return !d->StreamType().Contains(e.ID); });
  }
}

void TCVBasicSinkPin::UpStreamFillPossibleStreamTypes(TCVPinTypeRestricted& AList, TCVBasicPin* APin) {
  TCVStreamPin::UpStreamFillPossibleStreamTypes(AList, APin);
  if (IgnoreUpstream())
    return;
  for (TCVSourcePin* d : DataTypeDependants())
    AList.RemoveIf([&](const TCVPinTypeEntry& e) { return d->TCVBasicPin::RequestInterface(e.ID) != S_OK; });
}

void TCVBasicSinkPin::DownStreamBackRestrictPossibleStreamTypes(TCVPinTypeRestricted& AList, TCVBasicPin* APin) {
  if (this == APin) {
    for (TCVSourcePin* d : DataTypeDependants())
      d->FilterDownStream(AList, APin);
    return;
  }
  TCVSourcePin* s = AsSource(LinkedSource());
  if (!s) {
    AList.PutInOrderOf(this);
    FilterDownStream(AList, APin);
    return;
  }
  if (s == APin) {
    for (auto& e : s->SinkEntries())
      if (auto* sink = dynamic_cast<TCVBasicSinkPin*>(e.RealPin))
        sink->FilterDownStream(AList, APin);
    return;
  }
  std::vector<TCVBasicSinkPin*> sources = s->DataTypeSources();
  if (sources.empty()) {
    AList.PutInOrderOf(s);
    s->FilterDownStream(AList, APin);
  } else {
    for (TCVBasicSinkPin* k : sources)
      k->DownStreamBackRestrictPossibleStreamTypes(AList, APin);
  }
}

void TCVBasicSinkPin::UpStreamBackRestrictPossibleStreamTypes(TCVPinTypeRestricted& AList, TCVBasicPin* APin) {
  if (IgnoreUpstream())
    return;
  if (this == APin) {
    for (TCVSourcePin* d : DataTypeDependants())
      d->FilterUpStream(AList, APin);
    return;
  }
  TCVSourcePin* s = AsSource(LinkedSource());
  if (!s) {
    FilterUpStream(AList, APin);
    return;
  }
  std::vector<TCVBasicSinkPin*> sources = s->DataTypeSources();
  if (sources.empty())
    s->FilterUpStream(AList, APin);
  else
    for (TCVBasicSinkPin* k : sources)
      k->UpStreamBackRestrictPossibleStreamTypes(AList, APin);
}

HRESULT TCVBasicSinkPin::DownStreamBackQueryPossybleInterface(const GUID& ID, TCVBasicPin* APin) {
  if (this != APin && TCVBasicPin::RequestInterface(ID) != S_OK)
    return E_NOINTERFACE;
  for (TCVSourcePin* d : DataTypeDependants()) {
    if (d == APin)
      continue;
    {
      auto r = d->ReadLock();
      if (!d->StreamType().Contains(ID))
        return E_NOINTERFACE;
    }
    for (auto& e : d->SinkEntries())
      if (auto* sink = dynamic_cast<TCVBasicSinkPin*>(e.RealPin))
        if (sink != APin) {
          HRESULT hr = sink->DownStreamBackQueryPossybleInterface(ID, APin);
          if (hr != S_OK)
            return hr;
        }
  }
  return S_OK;
}

HRESULT TCVBasicSinkPin::UpStreamBackQueryPossybleInterface(const GUID& ID, TCVBasicPin* APin) {
  if (IgnoreUpstream())
    return S_OK;
  if (this != APin) {
    auto r = ReadLock();
    if (!FStreamType.Contains(ID))
      return E_NOINTERFACE;
  }
  TCVSourcePin* s = AsSource(LinkedSource());
  if (!s || s == APin)
    return S_OK;
  if (s->TCVBasicPin::RequestInterface(ID) != S_OK)
    return E_NOINTERFACE;
  for (TCVBasicSinkPin* k : s->DataTypeSources()) {
    HRESULT hr = k->UpStreamBackQueryPossybleInterface(ID, APin);
    if (hr != S_OK)
      return hr;
  }
  return S_OK;
}

HRESULT TCVBasicSinkPin::DownStreamQueryPossybleInterface(const GUID& ID) {
  for (TCVSourcePin* d : DataTypeDependants()) {
    {
      auto r = d->ReadLock();
      if (!d->StreamType().Contains(ID))
        return E_NOINTERFACE;
    }
    for (auto& e : d->SinkEntries())
      if (auto* sink = dynamic_cast<TCVBasicSinkPin*>(e.RealPin)) {
        HRESULT hr = sink->DownStreamBackQueryPossybleInterface(ID, this);
        if (hr != S_OK)
          return hr;
      }
  }
  return S_OK;
}

void TCVBasicSinkPin::PinDeletedNotify(TCVBasicPin* APin) {
  auto w = WriteLock();
  EraseAll(FFunctionDependants, APin);
  EraseAll(FDataTypeDependants, APin);
}

void TCVBasicSinkPin::FilterDownStream(TCVPinTypeRestricted& AList, TCVBasicPin* A) {
  if (this != A)
    AList.RemoveIf([&](const TCVPinTypeEntry& e) { return TCVBasicPin::RequestInterface(e.ID) != S_OK; });
  for (TCVSourcePin* d : DataTypeDependants())
    if (d != A)
      d->FilterDownStream(AList, A);
}

void TCVBasicSinkPin::FilterUpStream(TCVPinTypeRestricted& AList, TCVBasicPin* A) {
  if (IgnoreUpstream())
    return;
  if (this != A) {
    auto r = ReadLock();
    AList.RemoveIf([&](const TCVPinTypeEntry& e) { return !FStreamType.Contains(e.ID); });
  }
  for (TCVSourcePin* d : DataTypeDependants())
    if (d != A)
      d->FilterUpStream(AList, A);
}

// ============================================================== TCVSinkPin
void TCVSinkPin::BeforeDestruction() {
  TCVBasicSinkPin::BeforeDestruction();
}

TCVBasicPin* TCVSinkPin::GetSourcePin() {
  auto r = ReadLock();
  return FIntRealSourcePin;
}

TCVBasicPin* TCVSinkPin::ConnectionSourcePin() {
  auto r = ReadLock();
  return FConnectionSourcePin;
}

Integer TCVSinkPin::GetConnectedPinCount() { return GetSourcePin() ? 1 : 0; }

TCVBasicPin* TCVSinkPin::GetConnectedPin(Integer Index) { return GetSourcePin(); }

Ref<ICVFormatConverter> TCVSinkPin::GetFormatConverter() {
  auto r = ReadLock();
  if (FConnectionSourcePin && FConnectionSourcePin != FRealSourcePin)
    if (TCVFormatConverter* c = CVPinConverter(FConnectionSourcePin))
      return c->TryRef();
  return nullptr;
}

TCVBasicPin* TCVSinkPin::GetConnectedAfterForPin(TCVBasicPin* APin) {
  TCVBasicPin* source = GetSourcePin();
  if (source && APin == source)
    return source->GetConnectedAfterForPin(this);
  return TCVBasicSinkPin::GetConnectedAfterForPin(APin);
}

void TCVSinkPin::SetConnectionSourcePin(TCVBasicPin* APin) {
  auto w = WriteLock();
  FConnectionSourcePin = APin;
}

void TCVSinkPin::SetFeedingSource(TCVSourcePin* ASource, const GUID& ALinkType) {
  GUID t = SinkSideType(ASource, ALinkType);
  TCVSubmit submit = GetSubmitFunction(t);
  auto w = WriteLock();
  FConnectionSourcePin = ASource;
  FIntRealSourcePin = ASource;
  FConnectedID = t;
  FSubmitFunction = submit;
}

void TCVSinkPin::ClearSource() {
  FRealSourcePin = nullptr;
  FIntRealSourcePin = nullptr;
  FConnectionSourcePin = nullptr;
}

GUID TCVSinkPin::SinkSideType(TCVSourcePin* S, const GUID& T) {
  TCVPinTypeRestricted list;
  S->UpStreamFillPossibleStreamTypes(list, this);
  GUID first = GUID_NULL;
  for (auto it = list.Types.rbegin(); it != list.Types.rend(); ++it) {
    if (S->RequestInterface(it->ID) != S_OK)
      continue;
    if (it->ID == T)
      return T;
    if (first == GUID_NULL)
      first = it->ID;
  }
  return first;
}

bool TCVSinkPin::ConnectAfter(TCVBasicPin* OtherPin, TCVBasicPin* NotifyAfterPin) {
  if (OtherPin == this)
    return false;
  // Linking and unlinking of one sink happen one at a time, from either side.
  std::lock_guard<std::recursive_mutex> link(FLinkMutex);
  TCVBasicPin* oldSource;
  bool sameSource;
  {
    auto r = ReadLock();
    sameSource = OtherPin && OtherPin == FIntRealSourcePin;
  }
  // The source is asked without holding this pin's section.
  if (sameSource && OtherPin->GetConnectedAfterForPin(this) == NotifyAfterPin)
    return true;
  {
    auto w = WriteLock();
    if (OtherPin && OtherPin == FIntRealSourcePin) {
      // Linked to it already, after another pin: linked again below.
    } else if (!OtherPin && !FIntRealSourcePin) {
      // Unlinked already.
      FSubmitFunction = {};
      w.reset();
      CVBroadcast(TCVBroadcastOrder::LastToFirst, [this](ICVPinListener* l) { l->PinChanged(this); });
      return true;
    } else if (OtherPin && OtherPin == FConnectionSourcePin) {
      return true;
    }
    oldSource = FIntRealSourcePin;
  }

  auto dropSource = [&](bool keepName) {
    TCVBasicPin* source = GetSourcePin();
    if (!source)
      return;
    source->IntDisconnect(this, keepName);
    CVBroadcast(TCVBroadcastOrder::LastToFirst, [&](ICVPinListener* l) { l->PinDisconnecting(this, source); });
    {
      auto w = WriteLock();
      ClearSource();
      FSubmitFunction = {};
    }
    source->CheckRemove();
  };

  if (!OtherPin) {
    bool keepName = OwnerInDesigning(false) && RootInDestroying();
    dropSource(keepName);
    {
      auto w = WriteLock();
      FSubmitFunction = {};
      FConnectedID = GUID_NULL;
    }
    CVBroadcast(TCVBroadcastOrder::LastToFirst, [this](ICVPinListener* l) { l->PinChanged(this); });
    return true;
  }
  if (OtherPin->GetPinType() == ptState)
    return OtherPin->Connect(this);
  if (!CanConnectTo(OtherPin, true))
    return false;
  if (FDispatcher)
    TCVBasicSinkPin::Disconnect();
  if (oldSource)
    dropSource(false);

  bool result;
  if (auto* source = AsSource(OtherPin)) {
    {
      auto w = WriteLock();
      FConnectionSourcePin = source;
      FIntRealSourcePin = source;
    }
    source->IntConnect(this, NotifyAfterPin);
    {
      auto w = WriteLock();
      FRealSourcePin = source;
      FIntRealSourcePin = source;
    }
    result = true;
    // The type is agreed with the pin that delivers: the source, or the
    // converter's output placed between.
    auto* deliverer = AsSource(ConnectionSourcePin());
    if (!deliverer)
      deliverer = source;
    GUID t = deliverer->SearchLinkType(this, true, false, nullptr, nullptr);
    GUID sinkType = SinkSideType(deliverer, t);
    TCVSubmit submit = GetSubmitFunction(sinkType);
    {
      auto w = WriteLock();
      FConnectedID = sinkType;
      FSubmitFunction = submit;
    }
    source->NewConnection(this);
    GUID again = source->SearchLinkType(this, true, false, nullptr, nullptr);
    BackChainReconnect(again, sinkType);
  } else {
    result = OtherPin->ConnectAfter(this, NotifyAfterPin);
  }
  if (result) {
    CVRememberPinNames(this);
    CVRememberPinNames(OtherPin);
  }
  CVBroadcast(TCVBroadcastOrder::FirstToLast, [&](ICVPinListener* l) { l->PinConnected(this, OtherPin); });
  CVBroadcast(TCVBroadcastOrder::LastToFirst, [this](ICVPinListener* l) { l->PinChanged(this); });
  return result;
}

bool TCVSinkPin::CanConnectAfter(TCVBasicPin* OtherPin, TCVBasicPin* NotifyAfterPin, bool UseConverters) {
  if (!OtherPin)
    return true;
  return OtherPin->CanConnectAfter(this, NotifyAfterPin, UseConverters);
}

bool TCVSinkPin::IsConnected() { return GetSourcePin() != nullptr || TCVBasicSinkPin::IsConnected(); }

bool TCVSinkPin::IsConnectedTo(TCVBasicPin* OtherPin) {
  return (OtherPin && OtherPin == GetSourcePin()) || TCVBasicSinkPin::IsConnectedTo(OtherPin);
}

bool TCVSinkPin::IsConnectedByConverterTo(TCVBasicPin* OtherPin) {
  {
    auto r = ReadLock();
    if (OtherPin && OtherPin == FIntRealSourcePin && FConnectionSourcePin != FIntRealSourcePin)
      return true;
  }
  return TCVBasicSinkPin::IsConnectedByConverterTo(OtherPin);
}

GUID TCVSinkPin::GetConnectionID(TCVBasicPin* OtherPin) {
  auto r = ReadLock();
  return FConnectedID;
}

GUID TCVSinkPin::GetPrimaryConnectionID() {
  {
    auto r = ReadLock();
    if (FConnectedID != GUID_NULL)
      return FConnectedID;
  }
  return TCVBasicSinkPin::GetPrimaryConnectionID();
}

GUID TCVSinkPin::GetUpStreamID() {
  auto r = ReadLock();
  return FIntRealSourcePin ? FConnectedID : GUID_NULL;
}

GUID TCVSinkPin::GetDownStreamID() {
  TCVBasicPin* source = GetSourcePin();
  if (source) {
    GUID t = source->GetConnectionID(this);
    if (t != GUID_NULL)
      return t;
  }
  // In a state group: the type in which the group's value provider reaches
  // this pin.
  if (TCVStateDispatcher* g = Dispatcher()) {
    std::vector<TCVDispatcherPinStorage> members = g->Members();
    if (members.size() >= 2)
      for (auto& m : members)
        if (m.RealPin != this && !dynamic_cast<TCVBasicSinkPin*>(m.RealPin)) {
          GUID t = m.RealPin->FindConnectionID(this, true, nullptr, nullptr);
          if (t != GUID_NULL)
            return t;
          break;
        }
  }
  TCVBasicPin* delivering = ConnectionSourcePin();
  if (delivering)
    return delivering->FindConnectionID(this, true, nullptr, nullptr);
  return GUID_NULL;
}

String TCVSinkPin::GetUpStreamLinkName() {
  if (GetSourcePin())
    return CVGetStreamTypeName(GetUpStreamID());
  return String();
}

String TCVSinkPin::GetDownStreamLinkName() {
  if (TCVBasicPin* source = GetSourcePin())
    return CVGetStreamTypeName(source->GetConnectionID(this));
  return String();
}

bool TCVSinkPin::DirectDependsOn(TCVBasicPin* OtherPin) {
  TCVBasicPin* source = GetSourcePin();
  return source ? source->DirectDependsOn(OtherPin) : false;
}

bool TCVSinkPin::DependsOn(TCVBasicPin* OtherPin) {
  TCVBasicPin* source = GetSourcePin();
  if (!source || !OtherPin)
    return false;
  return source == OtherPin || source->DependsOn(OtherPin);
}

bool TCVSinkPin::IsLinkedTo(const String& PinName) {
  TCVBasicPin* source = GetSourcePin();
  if (!source)
    return false;
  return SameText(source->GetFullIdentName(!SameText(source->GetRootName(), GetRootName())), PinName);
}

String TCVSinkPin::GetEditorString() {
  if (TCVBasicPin* source = GetSourcePin())
    return source->GetFullIdentName(!SameText(source->GetRootName(), GetRootName()));
  return TCVBasicSinkPin::GetEditorString();
}

void TCVSinkPin::Assign(TPersistent* Source) {
  if (!Source) {
    Connect(nullptr);
    return;
  }
  if (auto* other = dynamic_cast<TCVSinkPin*>(Source)) {
    Connect(other->GetSourcePin());
    return;
  }
  TCVBasicSinkPin::Assign(Source);
}

void TCVSinkPin::PinDeletedNotify(TCVBasicPin* APin) {
  bool source;
  {
    // One section for both tests: every pin that ends tells every sink.
    auto w = WriteLock();
    EraseAll(FFunctionDependants, APin);
    EraseAll(FDataTypeDependants, APin);
    source = APin && APin == FIntRealSourcePin;
  }
  if (source)
    Disconnect();
}

void TCVSinkPin::IntDisconnect(TCVBasicPin* ASource, bool AKeepName) {
  TCVBasicPin* source;
  {
    auto w = WriteLock();
    source = FRealSourcePin;
  }
  // At design time a source that goes while this pin's form stays leaves its
  // name behind (a placeholder), so that the link comes back with it.
  bool keep = AKeepName && source && source->GetIsRealPin() && !RootInDestroying();
  String ident, display;
  if (keep) {
    ident = source->GetFullIdentName(true);
    display = source->GetFullName(true);
  }
  {
    auto w = WriteLock();
    ClearSource();
    FSubmitFunction = {};
  }
  if (keep && !ident.empty()) {
    source->CheckRemove();
    auto* placeholder = Create<TCVUnloadedPin>(GetRoot(), ptSource, ident, display, GetFullName(true));
    placeholder->Connect(this);
  }
  CVBroadcast(TCVBroadcastOrder::LastToFirst, [this](ICVPinListener* l) { l->PinChanged(this); });
}

void TCVSinkPin::Disconnect() {
  BeforeDisconnect();
  TCVBasicPin* source = GetSourcePin();
  if (source) {
    BeforeDisconnectFrom(source);
    source->BeforeDisconnect();
  }
  // Other threads that link or unlink this pin wait meanwhile; those that read
  // it take its section as usual (a stop section would let them read the
  // source fields while they are cleared).
  std::lock_guard<std::recursive_mutex> link(FLinkMutex);
  if (FDispatcher)
    TCVBasicSinkPin::Disconnect();
  Connect(nullptr);
}

void TCVSinkPin::DisconnectFrom(TCVBasicPin* OtherPin) {
  if (OtherPin && OtherPin == GetSourcePin())
    Disconnect();
  else
    TCVBasicSinkPin::DisconnectFrom(OtherPin);
}

TCVNotifyResult TCVSinkPin::Notify(const OpRef& Operation) {
  Ref<ICVLockSection> ownerSection;
  if (FOwnerLock) {
    ownerSection = FOwnerLock->ReadLock();
    if (!ownerSection)
      return 0;  // a stop is in progress
  }
  TCVBasicPin* source;
  TCVSubmit submit;
  GUID id;
  Ref<ICVFormatConverter> conv;
  Ref<ICVDestroyLockSection> hold;
  {
    auto r = FIntLock->ReadLock();
    if (!r)
      return 0;
    submit = FSubmitFunction;
    id = FConnectionSourcePin ? FConnectedID : GUID_NULL;
    if (!submit || !(source = HoldDeliverer(conv, hold)))
      return 0;
  }
  ownerSection.reset();
  TCVNotifyResult result = 0;
  if (auto d = FDestroyLock->Lock()) {
    Ref<ICVLockSection> unlock;
    if (FOwnerLock)
      unlock = FOwnerLock->UnlockAll();
    result = submit(static_cast<ICVBasicStream*>(source), &id, Operation, nsLastIteration);
  }
  return result;
}

TCVBasicPin* TCVSinkPin::HoldDeliverer(Ref<ICVFormatConverter>& AConverter, Ref<ICVDestroyLockSection>& AHold) {
  auto r = FIntLock->ReadLock();
  if (!r || !FConnectionSourcePin)
    return nullptr;
  if (TCVFormatConverter* c = CVPinConverter(FConnectionSourcePin))
    AConverter = c->TryRef();
  else
    AHold = FConnectionSourcePin->DestroyLockIntf()->Lock();
  return AConverter || AHold ? FConnectionSourcePin : nullptr;
}

void TCVSinkPin::BackChainReconnect(const GUID& ID, const GUID& AConnectedID) {
  TCVChainWalk walk;
  BackChain(ID, walk);
}

void TCVSinkPin::ForthChainReconnect(const GUID& ID, const GUID& AConnectedID) {
  TCVChainWalk walk;
  ForthChain(ID, walk);
}

void TCVSinkPin::BackChain(const GUID& ID, TCVChainWalk& AWalk) {
  if (!AWalk.Back.insert(this).second)
    return;
  Ref<ICVFormatConverter> conv;
  Ref<ICVDestroyLockSection> hold;
  TCVSourcePin* s = AsSource(HoldDeliverer(conv, hold));
  if (!s) {
    ForthChain(ID, AWalk);
    return;
  }
  std::vector<TCVBasicSinkPin*> sources = s->DataTypeSources();
  if (sources.empty()) {
    s->RelinkSinks(ID, AWalk);
  } else {
    for (TCVBasicSinkPin* k : sources)
      if (auto* sink = dynamic_cast<TCVSinkPin*>(k))
        sink->BackChain(ID, AWalk);
  }
}

void TCVSinkPin::ForthChain(const GUID& ID, TCVChainWalk& AWalk) {
  Ref<ICVFormatConverter> conv;
  Ref<ICVDestroyLockSection> hold;
  if (TCVSourcePin* s = AsSource(HoldDeliverer(conv, hold))) {
    GUID t = SinkSideType(s, s->GetConnectionID(this));
    TCVSubmit submit = GetSubmitFunction(t);
    auto w = WriteLock();
    FConnectedID = t;
    FSubmitFunction = submit;
  }
  for (TCVSourcePin* d : DataTypeDependants())
    d->RelinkSinks(ID, AWalk);
}

// ====================================================== TCVFormatConverter
TCVFormatConverter::TCVFormatConverter() : TComponent(nullptr), FLock(CVCreateLock()) {}

TCVFormatConverter::TCVFormatConverter(TCVSinkPin* AInputPin, TCVSourcePin* AOutputPin)
    : TComponent(nullptr), FLock(CVCreateLock()) {
  SetPins(AInputPin, AOutputPin);
}

void TCVFormatConverter::SetPins(TCVSinkPin* AInputPin, TCVSourcePin* AOutputPin) {
  FInputPin = AInputPin;
  FOutputPin = AOutputPin;
  if (FInputPin && FOutputPin)
    FOutputPin->AddFunctionSource(FInputPin);
}

Ref<ICVFormatConverter> TCVFormatConverter::TryRef() {
  std::int32_t n = FRefCount.load();
  while (n > 0)
    if (FRefCount.compare_exchange_weak(n, n + 1))
      return Ref<ICVFormatConverter>::Adopt(this);
  return nullptr;
}

std::int32_t TCVFormatConverter::_Release() noexcept {
  std::int32_t n = --FRefCount;
  if (n == 0)
    Free();
  return n;
}

void TCVFormatConverter::BeforeDestruction() {
  {
    auto u = FLock->UnlockAll();
    if (FInputPin)
      FInputPin->Disconnect();
  }
  {
    auto stop = FLock->StopLock();
    if (FInputPin)
      FInputPin->Disconnect();
    if (FOutputPin)
      FOutputPin->Disconnect();
    TCVSinkPin* in = std::exchange(FInputPin, nullptr);
    TCVSourcePin* out = std::exchange(FOutputPin, nullptr);
    TObject::Free(in);
    TObject::Free(out);
  }
  TComponent::BeforeDestruction();
}

TCVFormatConverter::~TCVFormatConverter() = default;

TCVNotifyResult TCVFormatConverter::SourceOperationEvent(TCVBasicPin* Sender, const GUID& DataTypeID,
                                                         const OpRef& Operation, TCVNotifyState State) {
  return FInputPin ? FInputPin->Notify(Operation) : 0;
}

TCVFormatConverter* CVPinConverter(TCVBasicPin* APin) {
  if (!APin)
    return nullptr;
  return dynamic_cast<TCVFormatConverter*>(APin->GetOwnerComponent());
}

// ============================================================ the unit
std::recursive_mutex& CVPinsSection() { return Globals().section; }
TCVInternalPinList& CVInternalPins() { return Globals().internalPins; }
TCVBasicPinList& CVUnloadedPins() { return Globals().unloadedPins; }

std::vector<TCVBasicPin*> CVAllPins() {
  std::lock_guard g(Globals().section);
  return Globals().pins;
}

Integer CVPinCount() {
  std::lock_guard g(Globals().section);
  return static_cast<Integer>(Globals().pins.size());
}

void CVPinsInitialize() {
  if (g_unitCounter.fetch_sub(1) != 0)
    return;
  Globals();
}

void CVPinsFinalize() {
  if (g_unitCounter.fetch_add(1) != -1)
    return;
  // Placeholders still held go with the unit.
  for (TCVBasicPin* p : CVUnloadedPins().Snapshot())
    CVUnloadedPins().Remove(p);
  CVClearRegistries();
}
