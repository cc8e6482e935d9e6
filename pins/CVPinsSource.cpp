// The source pin: its sink entries, the link-type search, linking and
// unlinking sinks (with the converters placed between), sends and new-link
// announcements, dependency lists and chain reconnects.
#include <algorithm>
#include <new>

#include "pins/CVPins.h"
#include "pins/CVPinsImpl.h"
#include "rtl/Scope.h"
#include "rtl/SysUtils.h"

using namespace cvpins;

namespace {

const char* const kDependsOnItself = "The pin depends on itself. Please protect with functional dependency.";

// The source pin that is dropping a sink on this thread (its own IntDisconnect
// then leaves the work to overriding classes).
thread_local const TCVSourcePin* t_dropping = nullptr;

}  // namespace

FV_PUBLISHED(TCVSourcePin, )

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
  TCVBasicPin* after;
  {
    auto r = ReadLock();
    int index = EntryIndex(ASink);
    if (index < 0)
      return;
    conv = FSinkPins[index].Converter;
    after = FSinkPins[index].NotifyAfterPin;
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
  // (A sink named as its own notify-after pin is left to the caller, which
  // still checks the sink.)
  if (after != ASink || ACheckRemove)
    CVDropUnusedAfterPin(after);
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
  rtl::ScopeExit done([this] {
    auto w = WriteLock();
    FInDependOn = false;
  });
  for (TCVBasicSinkPin* s : sources)
    if (s->DependsOn(OtherPin))
      return true;
  return false;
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
  TCVDestroyHold self;
  self.Lock(FDestroyLock->Instance());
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
  // The snapshot lives on the stack for the usual few sinks, its room left
  // unset but for the entries copied into it. Each entry holds its
  // converter, so that converters stay whole until the send ends.
  constexpr size_t kInline = 8;
  struct InlineEntries {
    alignas(TCVPinEntry) unsigned char Room[kInline * sizeof(TCVPinEntry)];
    size_t Made = 0;
    TCVPinEntry* At() { return reinterpret_cast<TCVPinEntry*>(Room); }
    ~InlineEntries() {
      for (size_t k = 0; k < Made; ++k)
        At()[k].~TCVPinEntry();
    }
  } inlineEntries;
  std::vector<TCVPinEntry> heapEntries;
  // The pin's read section (TCVPin::ReadLock), held on the stack.
  TCVSectionHold r;
  r.Section(FIntLock->Instance(), FOwnerLock, false);
  const size_t count = FSinkPins.size();
  TCVPinEntry* snapshot;
  if (count > kInline) {
    heapEntries.assign(FSinkPins.begin(), FSinkPins.end());
    snapshot = heapEntries.data();
  } else {
    snapshot = inlineEntries.At();
    for (size_t k = 0; k < count; ++k) {
      new (&snapshot[k]) TCVPinEntry(FSinkPins[k]);
      inlineEntries.Made = k + 1;
    }
  }
  bool converters = false;
  for (size_t k = 0; k < count; ++k)
    converters = converters || snapshot[k].Converter;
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
    r.Reset();
    throw ECVException(kDependsOnItself);
  }
  ++FInSending;
  // The order of the sinks changes only when a level is above 0 or an entry
  // follows an after-pin; otherwise the send ends without touching the list.
  bool reorder = false;
  for (size_t k = 0; k < count; ++k)
    reorder = reorder || snapshot[k].ModificationLevel > 0 || snapshot[k].NotifyAfterPin;
  // However the deliveries end, the pin is put back in order before the
  // exception, if any, goes on to the caller.
  rtl::ScopeExit finish([&] {
    r.Reset();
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
  });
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
    TCVDestroyHold hold;
    if (!e.Converter) {
      if (!r)
        r.Section(FIntLock->Instance(), FOwnerLock, false);
      int i = EntryIndex(e.RealPin);
      if (i >= 0 && FSinkPins[i].ConnectionPin == e.ConnectionPin)
        hold.Lock(e.ConnectionPin->FDestroyLock->Instance());
      r.Reset();
      if (!hold)
        continue;  // unlinked or being destroyed meanwhile
    } else {
      r.Reset();
    }
    TCVNotifyState state = k + 1 == count ? nsLastIteration : 0;
    TCVNotifyResult result =
        e.SubmitFunction(static_cast<ICVBasicStream*>(e.ConnectionPin), &e.ConnectedID, Operation, state);
    hold.Reset();
    if (result & nrDataChanged) {
      auto w = WriteLock();
      int i = EntryIndex(e.RealPin);
      if (i >= 0 && FSinkPins[i].ModificationLevel < 10000)
        FSinkPins[i].ModificationLevel += 4;
      reorder = true;
    }
  }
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
  // Whether the after-pins from entry AIndex on lead back to its own sink:
  // sinks relinked each after another can name each other, and entries that
  // do cannot all follow their after-pin (they would be moved for ever).
  auto inAfterCycle = [this](size_t AIndex) {
    TCVBasicPin* self = FSinkPins[AIndex].RealPin;
    TCVBasicPin* p = FSinkPins[AIndex].NotifyAfterPin;
    for (size_t steps = 0; p && steps <= FSinkPins.size(); ++steps) {
      if (p == self)
        return true;
      int k = EntryIndex(p);
      if (k < 0)
        return false;
      p = FSinkPins[k].NotifyAfterPin;
    }
    return false;
  };
  // Each entry with an after-pin follows that pin.
  for (size_t i = 0; i < FSinkPins.size(); ++i) {
    TCVBasicPin* after = FSinkPins[i].NotifyAfterPin;
    if (!after)
      continue;
    int j = EntryIndex(after);
    if (j > static_cast<int>(i) && !inAfterCycle(i)) {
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
  rtl::ScopeExit done([this] { --FInSending; });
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
    // (Neither: the link went meanwhile, or the sink is being destroyed.)
    auto u = UnlockAll();
    Ref<ICVLockSection> ownerUnlock;
    if (FOwnerLock)
      ownerUnlock = FInputOwnerLock ? FOwnerLock->UnlockAllLockInOrder(FInputOwnerLock) : FOwnerLock->UnlockAll();
    ASubmit(static_cast<ICVBasicStream*>(target), &id, MakeOp<TCVNotifyOperation>(), nsNewLink | nsLastIteration);
  }
  auto w = WriteLock();
  CVBroadcast(TCVBroadcastOrder::LastToFirst, [this](ICVPinListener* l) { l->PinChanged(this); });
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
    {
      // The event may have unlinked or freed the sink (its end unlinks it).
      auto r = ReadLock();
      if (EntryIndex(s) < 0)
        continue;
    }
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
