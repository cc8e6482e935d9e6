// The sink pins: the dependants lists and the type-chain walks of every input
// pin, and the input with one source (linking from the sink's side, upstream
// sends, unlinking and chain reconnects).
#include <algorithm>
#include <optional>

#include "pins/CVPins.h"
#include "pins/CVPinsImpl.h"
#include "rtl/SysUtils.h"

using namespace cvpins;

// The flag itself (IgnoreUpstream() also counts an empty type list). Not
// written: a pin's constructor sets it, and form files keep links only.
FV_PUBLISHED(TCVBasicSinkPin, .Prop("IgnoreUpstream", &TCVBasicSinkPin::FIgnoreUpstream).Stored(false))
FV_PUBLISHED(TCVSinkPin, )

// ========================================================= TCVBasicSinkPin
void TCVBasicSinkPin::AddFunctionDependant(TCVSourcePin* ASource) {
  auto w = WriteLock();
  // A source added twice is listed once, so one remove takes it off and the type walks don't visit
  // it twice.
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
// Returns a copy made under the read section. Callers loop over it and call into other pins
// without holding this pin's section, so a source may leave the real list while they do.
std::vector<TCVSourcePin*> TCVBasicSinkPin::FunctionDependants() {
  auto r = ReadLock();
  return FFunctionDependants;
}
std::vector<TCVSourcePin*> TCVBasicSinkPin::DataTypeDependants() {
  auto r = ReadLock();
  return FDataTypeDependants;
}

// A null pin counts as compatible here, while CanConnectToInt() refuses it. With a source both
// directions must agree: the source must find a type that this sink takes, and, unless upstream is
// ignored, the sink must find one that the source takes back.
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

// Two separate conditions: a downstream link type must exist, and at least one of the possible
// upstream types must be supported by the source. The two types need not be the same.
bool TCVBasicSinkPin::CheckUpStreamInterfaces(TCVBasicPin* ASource, bool UseConverters) {
  if (IgnoreUpstream())
    return true;
  auto* source = AsSource(ASource);
  if (!source)
    return false;
  // The first search is content with a direct type or a converter the source already has; new
  // converters count only when that fails. With null out-parameters the search just answers the
  // question, and no converter is created.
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
  // A design-time pin and a run-time pin are not linked to each other. Converter pins on either
  // side and placeholders on the other side are exempt from this test.
  if (!CVPinConverter(this) && !CVPinConverter(OtherPin) && OtherPin->GetIsRealPin() &&
      OwnerInDesigning(false) != OtherPin->OwnerInDesigning(false))
    return false;
  if (TCVPin::CanConnectToInt(OtherPin, UseConverters, AConverter))
    return true;
  // A source that already depends on this sink is refused: the link would close a loop in which a
  // sent value comes back to its sender.
  if (OtherPin != this && OtherPin->IsCompatible(this, UseConverters))
    return !OtherPin->DependsOn(this);
  return false;
}

void TCVBasicSinkPin::DownStreamFillPossibleStreamTypes(TCVPinTypeRestricted& AList, TCVBasicPin* APin) {
  TCVStreamPin::DownStreamFillPossibleStreamTypes(AList, APin);
  for (TCVSourcePin* d : DataTypeDependants()) {
    // The dependant's type list is read directly, so its read section is held for the whole
    // filtering.
    auto r = d->ReadLock();
    AList.RemoveIf([&](const TCVPinTypeEntry& e) { return !d->StreamType().Contains(e.ID); });
  }
}

void TCVBasicSinkPin::UpStreamFillPossibleStreamTypes(TCVPinTypeRestricted& AList, TCVBasicPin* APin) {
  TCVStreamPin::UpStreamFillPossibleStreamTypes(AList, APin);
  if (IgnoreUpstream())
    return;
  // The qualified call runs TCVBasicPin's own check and bypasses overrides, so that just the
  // dependant itself is asked.
  for (TCVSourcePin* d : DataTypeDependants())
    AList.RemoveIf([&](const TCVPinTypeEntry& e) { return d->TCVBasicPin::RequestInterface(e.ID) != S_OK; });
}

// Climbs from this sink to the source at the head of the type chain, then filters the list on the
// way down again. Example: source A feeds this sink, and source B takes its data type from it.
// When B searches a link type, APin is B; the walk reaches A, which has no data type sources, and
// A's FilterDownStream() removes what A or its other branches can't carry.
void TCVBasicSinkPin::DownStreamBackRestrictPossibleStreamTypes(TCVPinTypeRestricted& AList, TCVBasicPin* APin) {
  if (this == APin) {
    for (TCVSourcePin* d : DataTypeDependants())
      d->FilterDownStream(AList, APin);
    return;
  }
  // An unlinked sink is itself the head of the chain. The order set here matters, because the
  // searches read the list from its back and take the first type that fits.
  TCVSourcePin* s = AsSource(LinkedSource());
  if (!s) {
    AList.PutInOrderOf(this);
    FilterDownStream(AList, APin);
    return;
  }
  // The asking source feeds this very sink. Climbing on would run round the loop, so its sinks
  // filter the list instead.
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

// The counterpart for upstream types: the same climb to the head, but a sink that ignores upstream
// leaves the list untouched and ends its branch.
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

// Asks whether ID can pass through this sink and all that hangs on it. The pin where the question
// began is not tested itself and is skipped further down, so the walk doesn't turn back through
// it. The first refusal ends the walk and is returned.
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
  // The section covers this one test and is left before other pins are asked, since they take
  // sections of their own.
  if (this != APin) {
    auto r = ReadLock();
    if (!FStreamType.Contains(ID))
      return E_NOINTERFACE;
  }
  // The climb ends with consent at an unlinked sink or on reaching the pin that asked; otherwise
  // the source and each sink it takes its data type from must agree.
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

// Starts the downstream question at this sink, which passes itself as the asking pin. Without
// dependants nothing below can object, and the answer is S_OK.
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

// Removes the types that this pin or a pin below it can't take. The pin the walk began at (A) adds
// no restriction of its own, and a dependant equal to A is left out.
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
  // A placeholder source forgets the link's notify-after pin with the link:
  // a placeholder standing for that pin and named by no one else goes too.
  TCVBasicPin* after = nullptr;
  if (TCVBasicPin* source = GetSourcePin(); source && !source->GetIsRealPin())
    after = source->GetConnectedAfterForPin(this);
  TCVBasicSinkPin::BeforeDestruction();
  CVDropUnusedAfterPin(after);
}

TCVBasicPin* TCVSinkPin::GetSourcePin() {
  auto r = ReadLock();
  return FIntRealSourcePin;
}

// The pin that delivers to this sink. It differs from GetSourcePin() while a converter sits
// between: then it is the converter's output, and GetSourcePin() still gives the source the user
// linked.
TCVBasicPin* TCVSinkPin::ConnectionSourcePin() {
  auto r = ReadLock();
  return FConnectionSourcePin;
}

Integer TCVSinkPin::GetConnectedPinCount() { return GetSourcePin() ? 1 : 0; }

// A sink has one source at most, so Index is not looked at; an unlinked sink gives null.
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
  // Notify-after pins are kept in the source's sink entries, so the source has to be asked.
  if (source && APin == source)
    return source->GetConnectedAfterForPin(this);
  return TCVBasicSinkPin::GetConnectedAfterForPin(APin);
}

// Called from the source's IntConnect() when it has placed a converter: the delivering pin
// changes, the linked source stays.
void TCVSinkPin::SetConnectionSourcePin(TCVBasicPin* APin) {
  auto w = WriteLock();
  FConnectionSourcePin = APin;
}

// Wires a converter's input to the source in front of it. Type and submit function are worked out
// first, because that calls into other pins; then all four fields change under one write section,
// so a reader sees them matching.
void TCVSinkPin::SetFeedingSource(TCVSourcePin* ASource, const GUID& ALinkType) {
  GUID t = SinkSideType(ASource, ALinkType);
  TCVSubmit submit = GetSubmitFunction(t);
  auto w = WriteLock();
  FConnectionSourcePin = ASource;
  FIntRealSourcePin = ASource;
  FConnectedID = t;
  FSubmitFunction = submit;
}

// The caller holds the write section. FConnectedID keeps its old value, which is why
// GetUpStreamID() and Notify() test for a source before they use it.
void TCVSinkPin::ClearSource() {
  FRealSourcePin = nullptr;
  FIntRealSourcePin = nullptr;
  FConnectionSourcePin = nullptr;
}

// Picks the type for sends from this sink back to S: T itself if S supports it among the possible
// types, else the first supported one from the back of the list, else GUID_NULL. Example: the list
// is X, Y, Z and S supports X and Y. For T = X, Z is skipped, Y is remembered and X is returned;
// for T = Z the result is Y.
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
      // The pin given is the converter output that already delivers here, so the link stands as it
      // is.
      return true;
    } else if (OtherPin && OtherPin == FConnectionSourcePin) {
      return true;
    }
    oldSource = FIntRealSourcePin;
  }

  // The old link's notify-after pin: a placeholder named by no one once the
  // link is gone goes too, checked after the new link (which may name it).
  TCVBasicPin* oldAfter = nullptr;
  auto dropSource = [&](bool keepName) {
    // The source is kept in a local variable: with a converter between, the source's
    // IntDisconnect() makes the converter's output drop this sink, which clears the source fields
    // before the listeners are told.
    TCVBasicPin* source = GetSourcePin();
    if (!source)
      return;
    oldAfter = source->GetConnectedAfterForPin(this);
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
    // When a form is closed in the designer, the source is asked to keep this sink's name, so that
    // it can put a placeholder in its place.
    bool keepName = OwnerInDesigning(false) && RootInDestroying();
    dropSource(keepName);
    {
      auto w = WriteLock();
      FSubmitFunction = {};
      FConnectedID = GUID_NULL;
    }
    CVBroadcast(TCVBroadcastOrder::LastToFirst, [this](ICVPinListener* l) { l->PinChanged(this); });
    CVDropUnusedAfterPin(oldAfter);
    return true;
  }
  // A state pin does the linking from its own side; NotifyAfterPin plays no part there.
  if (OtherPin->GetPinType() == ptState)
    return OtherPin->Connect(this);
  // Tested before anything is unlinked, so a refused pin leaves the old link whole.
  if (!CanConnectTo(OtherPin, true))
    return false;
  if (FDispatcher)
    TCVBasicSinkPin::Disconnect();
  // The caller's notify-after pin may be the one the old link named: it
  // outlives the old link until the new one names it.
  std::optional<TCVKeepAfterPin> keepAfter(std::in_place, NotifyAfterPin);
  if (oldSource)
    dropSource(false);

  bool result;
  if (auto* source = AsSource(OtherPin)) {
    {
      // Set before IntConnect(), which may put a converter's output into FConnectionSourcePin.
      // Setting it afterwards would overwrite that output, and so the section below leaves this
      // field alone.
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
    // New converters are not allowed in this search: IntConnect() has already placed one if the
    // link needs it.
    GUID t = deliverer->SearchLinkType(this, true, false, nullptr, nullptr);
    GUID sinkType = SinkSideType(deliverer, t);
    TCVSubmit submit = GetSubmitFunction(sinkType);
    {
      auto w = WriteLock();
      FConnectedID = sinkType;
      FSubmitFunction = submit;
    }
    // The value is announced after this sink has its type and submit function; until then a
    // Notify() from here would return 0 without sending.
    source->NewConnection(this);
    // The new link can change which types fit elsewhere in the chain, so the search is repeated
    // and the links from the head of the chain down are worked out again.
    GUID again = source->SearchLinkType(this, true, false, nullptr, nullptr);
    BackChainReconnect(again, sinkType);
  } else {
    result = OtherPin->ConnectAfter(this, NotifyAfterPin);
  }
  keepAfter.reset();
  CVDropUnusedAfterPin(oldAfter);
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
  // The source's entries hold the notify-after order, so the other side decides. Unlinking (a null
  // pin) is allowed without asking.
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

// Tries three places in turn: the source's entry for this sink, the value provider of the state
// group, and last a fresh search from the delivering pin. A GUID_NULL from one step leads on to
// the next.
GUID TCVSinkPin::GetDownStreamID() {
  TCVBasicPin* source = GetSourcePin();
  if (source) {
    GUID t = source->GetConnectionID(this);
    if (t != GUID_NULL)
      return t;
  }
  // In a state group: the type in which the group's value provider reaches
  // this pin.
  if (TCVStateGroupHold g(this); g) {
    std::vector<TCVDispatcherPinStorage> members = g->Members();
    // With fewer than two members there is no one else to ask. The first other member that is not
    // a sink is taken as the provider; the search stops there even if it finds no type.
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

// The linked source itself counts as a dependency. The walk then goes on through the source's
// function sources, each of them a sink asked by this same method or an override, and a source met
// again on the way answers false, which ends loops.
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
  // The flag is true when the two root names differ, case ignored. GetEditorString() builds its
  // text by the same rule, so that text is recognised here.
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
    // Links this sink to the other one's source rather than copying fields; if the other sink is
    // unlinked, this one is unlinked too. The notify-after pin is not taken over.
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
  // Done after the section is left, because Disconnect() takes the link mutex and calls the source
  // and listeners.
  if (source)
    Disconnect();
}

void TCVSinkPin::IntDisconnect(TCVBasicPin* ASource, bool AKeepName) {
  TCVBasicPin* source;
  {
    auto w = WriteLock();
    // FRealSourcePin is set once the source's IntConnect() has returned, so a link broken off
    // half-way gives null here and leaves no placeholder.
    source = FRealSourcePin;
  }
  // At design time a source that goes while this pin's form stays leaves its
  // name behind (a placeholder), so that the link comes back with it.
  bool keep = AKeepName && source && source->GetIsRealPin() && !RootInDestroying();
  String ident, display;
  if (keep) {
    // The names are read while the source is still whole; CheckRemove() below comes before the
    // placeholder is made from them.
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
    // BeforeDisconnectFrom() runs ahead of the link mutex, so its handler is not called while
    // other threads wait for this link.
    BeforeDisconnectFrom(source);
    // The event may have unlinked or freed the source (its end unlinks it).
    if (GetSourcePin() == source)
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

// Sends upstream, from this sink to the pin that delivers to it. Everything needed is copied under
// one read section, the deliverer is held against its end, and the call is made with the sections
// given up. The result is 0 when there is no link, no submit function or a stop in progress.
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
    // Submit function, type and deliverer are taken together so that they belong to the same link,
    // even if another thread relinks the pin during the send.
    submit = FSubmitFunction;
    id = FConnectionSourcePin ? FConnectedID : GUID_NULL;
    if (!submit || !(source = HoldDeliverer(conv, hold)))
      return 0;
  }
  ownerSection.reset();
  TCVNotifyResult result = 0;
  // The destroy lock makes this pin's destruction wait for the delivery. The owner's sections are
  // given up meanwhile, so the receiver can take locks without waiting on this thread's.
  if (auto d = FDestroyLock->Lock()) {
    Ref<ICVLockSection> unlock;
    if (FOwnerLock)
      unlock = FOwnerLock->UnlockAll();
    result = submit(static_cast<ICVBasicStream*>(source), &id, Operation, nsLastIteration);
  }
  return result;
}

// Returns the delivering pin together with what keeps it whole: a reference for a converter, the
// destroy lock for another pin. Both arguments come in empty, and the caller keeps them for as
// long as it uses the pin. Null means unlinked, or that no hold could be had.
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
  // Each reconnect starts with an empty record of visited pins, shared by the way back and the way
  // forth, so that a chain running back into itself ends.
  TCVChainWalk walk;
  BackChain(ID, walk);
}

void TCVSinkPin::ForthChainReconnect(const GUID& ID, const GUID& AConnectedID) {
  TCVChainWalk walk;
  ForthChain(ID, walk);
}

// Climbs to the source that has no data type sources and relinks from there downwards. This sink
// needs no update of its own on the way: RelinkSinks() comes back to it through ForthChain().
void TCVSinkPin::BackChain(const GUID& ID, TCVChainWalk& AWalk) {
  if (!AWalk.Back.insert(this).second)
    return;
  Ref<ICVFormatConverter> conv;
  Ref<ICVDestroyLockSection> hold;
  TCVSourcePin* s = AsSource(HoldDeliverer(conv, hold));
  // Without a source this sink is the head of the chain, and the walk turns round here.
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

// Renews this sink's upstream type and submit function from its deliverer, then relinks what its
// data type dependants feed. RelinkSinks() calls this method for its sinks in turn, and its record
// of sources already done ends the recursion.
void TCVSinkPin::ForthChain(const GUID& ID, TCVChainWalk& AWalk) {
  Ref<ICVFormatConverter> conv;
  Ref<ICVDestroyLockSection> hold;
  if (TCVSourcePin* s = AsSource(HoldDeliverer(conv, hold))) {
    GUID t = SinkSideType(s, s->GetConnectionID(this));
    TCVSubmit submit = GetSubmitFunction(t);
    // This section ends with the block, before the dependants are called; they take sections on
    // other pins.
    auto w = WriteLock();
    FConnectedID = t;
    FSubmitFunction = submit;
  }
  for (TCVSourcePin* d : DataTypeDependants())
    d->RelinkSinks(ID, AWalk);
}
