// The pin unit's base: lockable objects, the pin base with its life in the
// global pin list, type lists, the typed pin and its negotiation, the stream
// pin, the converter base and the unit's globals. The source pin is in
// CVPinsSource.cpp, the sink pins in CVPinsSink.cpp.
#include "pins/CVPins.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "pins/CVPinsImpl.h"
#include "rtl/SysUtils.h"

using namespace cvpins;

// While this is true, TCVPin::OwnerInDesigning(false) answers false even for an owner with
// csDesigning; a call with AForce set ignores it. The flag is process-wide, so it sways the
// answers of pins on every thread.
std::atomic<bool> CVReadingListEntry{false};

namespace {

// ------------------------------------------------------------ globals
struct PinGlobals {
  // Recursive, so a thread that already holds the section may call helpers that take it again,
  // such as CVAllPins.
  std::recursive_mutex section;  // CVPinsSection
  TCVInternalPinList internalPins;
  TCVBasicPinList unloadedPins{true};
  // Binds to internalPins.Items at construction, so it must stay declared after internalPins.
  std::vector<TCVBasicPin*>& pins = internalPins.Items;
  std::unordered_set<const TCVBasicPin*> live;  // the same pins, for quick tests
};
PinGlobals& Globals() {
  // Never destroyed: pins may end after the framework unit (static objects).
  static PinGlobals* g = new PinGlobals;
  return *g;
}

// Counts downwards: the first CVPinsInitialize takes it from 0 to -1, and the matching last
// CVPinsFinalize brings it back to 0.
std::atomic<int> g_unitCounter{0};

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
FV_PUBLISHED(TCVFormatConverter, )

// ============================================================== TCVBasicPin
TCVBasicPin::TCVBasicPin(TObject* ACustomData) : FCustomData(ACustomData) {
  FDestroyLock = Make<TCVDestroyLock, ICVDestroyLock>(FIntLock);
}

TCVBasicPin::~TCVBasicPin() {
  // Ends the section that BeforeDestruction took as its last step, while the lock objects behind
  // it still exist.
  FFinalDestroy.reset();
  // Writes through a pointer that somebody else set: the Integer must outlive the pin, or the
  // pointer be cleared first.
  if (CurrentEditorPtr)
    *CurrentEditorPtr = 0;
}

// The pin is listed before the listeners are told, so a listener that looks it up from PinCreated
// finds it. The global section has ended by then, because pin locks must not be taken under it.
void TCVBasicPin::AfterConstruction() {
  TCVPinObject::AfterConstruction();
  {
    // Other threads find the pin (and call it) only once it is whole.
    std::lock_guard g(Globals().section);
    // The vector and the set change together under the section; every later test of a raw pin
    // pointer relies on their agreeing.
    Globals().pins.push_back(this);
    Globals().live.insert(this);
  }
  auto s = WriteLock();
  CVBroadcast(TCVBroadcastOrder::FirstToLast, [this](ICVPinListener* l) { l->PinCreated(this); });
}

// The order matters: the links go first, then the pin leaves the lists so that no other thread can
// newly find it, then the others drop their references, and last the destroy lock is taken and
// kept until the destructor.
void TCVBasicPin::BeforeDestruction() {
  bool rootDestroying;
  // Asked before Disconnect, since an override may judge by the links the pin still has.
  bool tellOthers = NotifiesOthersAtEnd();
  {
    // No section of this pin is held while the links go: unlinking calls the
    // linked pins, which may be unlinking themselves on other threads.
    auto d = FDestroyLock->DestroyLock();
    // A virtual call that has to happen here: in the destructor of this base the derived parts are
    // already gone, and their unlinking would not run.
    Disconnect();
    // The root is asked only for a pin in design mode; otherwise the listeners get false even if
    // the root is being destroyed.
    rootDestroying = OwnerInDesigning(false) && RootInDestroying();
  }
  {
    auto u = UnlockAll();
    // Listeners hear of the end in the reverse of the order in which they heard PinCreated.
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
      // From here another ending pin fails its own live test for this one and leaves it alone. A
      // thread that took this pin's destroy-lock section earlier may still be calling it; the
      // final DestroyLock below deals with that.
      Globals().live.erase(this);
      // A copy, so the loop can run without the section. Pins in it may end meanwhile, hence the
      // live test before each use.
      others = tellOthers ? Globals().pins : Globals().unloadedPins.Items;
    }
    for (auto it = others.rbegin(); it != others.rend(); ++it) {
      TCVBasicPin* p = *it;
      // A converter's pin may let its own converter go as it is told (its
      // group drops the converter): the converter is held until the pin's
      // section has ended, since it frees the pin with it.
      Ref<ICVFormatConverter> converter;
      Ref<ICVDestroyLockSection> dl;
      {
        // Taking a destroy-lock section never waits; once held, the pin cannot
        // finish its destruction until the section ends.
        std::lock_guard g(Globals().section);
        // Looks up the address only; p is not dereferenced until it is known to be alive. The test
        // and the lock below share one section, so the pin cannot leave the lists between them.
        if (Globals().live.count(p)) {
          // A null section means that the pin's own destruction has begun; it is then skipped.
          dl = p->FDestroyLock->Lock();
          if (TCVFormatConverter* c = dl ? CVPinConverter(p) : nullptr)
            converter = c->TryRef();
        }
      }
      if (dl)
        p->PinDeletedNotify(this);
      dl.reset();
    }
    // Run-time groups first, then design-time ones. Each group is held during the call, because
    // losing this pin may dissolve it, and without the hold it could be freed while still
    // executing.
    if (tellOthers)
      for (bool design : {false, true})
        for (const TCVStateGroupHold& g : TCVStateDispatcher::HeldGroups(design))
          g->PinDeletedNotify(this);
  }
  TCVPinObject::BeforeDestruction();
  // Keep other threads out from here on.
  FFinalDestroy = FDestroyLock->DestroyLock();
}

// Hands out the pointer without counting a reference, as pins keep no count: what the caller gets
// is valid only as long as the pin lives.
HRESULT TCVBasicPin::QueryInterface(const GUID& iid, void** obj) noexcept {
  if (!obj)
    return E_POINTER;
  // Every accepted id yields the same ICVBasicStream pointer, including the ids that
  // ImplementsStream adds for a derived class.
  if (iid == IInterface::IID || iid == ICVStream::IID || iid == ICVBasicStream::IID || ImplementsStream(iid)) {
    *obj = static_cast<ICVBasicStream*>(this);
    return S_OK;
  }
  *obj = nullptr;
  return E_NOINTERFACE;
}

// The part before the first dot: "Form1.Panel.Out" gives "Form1". A name without a dot has no root
// and gives an empty string.
String TCVBasicPin::GetRootName() {
  String n = GetFullIdentName(true);
  auto p = n.find('.');
  return p == String::npos ? String() : n.substr(0, p);
}

TComponent* TCVBasicPin::GetRoot() { return CVGetRootComponent(GetOwnerComponent()); }

// The part between the first and the last dot: in "Form1.Panel.Out" the dots are at 5 and 11, so
// 11 - 5 - 1 = 5 characters from position 6 give "Panel".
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
// The null test keeps a pin without a group from matching a null dispatcher.
bool TCVBasicPin::IsConnectedToState(TCVStateDispatcher* ADispatcher) {
  return ADispatcher && FDispatcher == ADispatcher;
}
HRESULT TCVBasicPin::RequestInterface(const GUID& ID) {
  void* p = nullptr;
  // The pointer is simply dropped: QueryInterface added no reference that would need releasing.
  return QueryInterface(ID, &p) == S_OK ? S_OK : E_NOINTERFACE;
}

// With FLoadFormName "Form1" and a current root "Form1_1", "Form1.Edit.In" becomes
// "Form1_1.Edit.In". The dot belongs to the compared prefix, so "Form10.Edit.In" stays as it is.
// Letter case is ignored.
String TCVBasicPin::AdjustLoadedName(const String& AName) {
  if (FLoadFormName.empty())
    return AName;
  String prefix = FLoadFormName + ".";
  if (AName.size() >= prefix.size() && SameText(std::string_view(AName).substr(0, prefix.size()), prefix))
    return GetRootName() + "." + AName.substr(prefix.size());
  return AName;
}

// Stops at the nearest form, frame or data module, at a component owned directly by the
// application, or at one without an owner. A frame on a form is therefore its own root. Null gives
// null.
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
  // A new type goes to the end, which makes it the most preferred, because searches run from the
  // last entry back. Adding a listed type again changes only its function, not its rank.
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
  // An index outside the list makes at() throw std::out_of_range before anything is swapped.
  std::swap(Types.at(Index1), Types.at(Index2));
}

bool TCVPinStreamType::Contains(const GUID& ID) const {
  for (auto& e : Types)
    if (e.ID == ID)
      return true;
  return false;
}

// Gathers the types shared with APin at the front, in APin's order; the rest end up behind them.
// With APin listing A, B, C and this list C, X, A: A swaps to the front (A, X, C), B is absent, C
// swaps into place 1 (A, C, X). Ordered then turns later calls into no-ops, even for another pin.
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
  // Called for its side effect: it stores the root name in FLastRootName, so the pin can still
  // give it when the owner no longer leads there.
  GetRootName();
}

// FOwnerLock is null for a pin built without an owner lock; the section then covers the pin's own
// lock alone.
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
  // A root set through SetRootAndName wins over the walk up from the owner.
  if (FRoot)
    return FRoot;
  return CVGetRootComponent(FOwner);
}

String TCVPin::GetRootName() {
  // Any thread may ask: the name is worked out first, and the remembered name
  // is read and written under FNameMutex only.
  String name;
  // Keep applies when there is neither a root nor an owner: the last remembered name is returned.
  // SetIfUnknown fills in a name only where none was remembered.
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
  // Listeners see a change of owner as the end of one pin and the birth of another: PinDestroying
  // runs while FOwner is still the old component, PinCreated once it is the new one.
  CVBroadcast(TCVBroadcastOrder::LastToFirst, [this](ICVPinListener* l) { l->PinDestroying(this, false); });
  FOwner = AComponent;
  if (AComponent) {
    // A real owner replaces the root and name given while loading; with a null owner they are
    // kept, since nothing else names the pin.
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
  // Only state pins are judged by type here. A placeholder is asked with the roles swapped, and
  // any other real pin is refused; the source and sink classes override this method for their own
  // links.
  if (OtherPin->GetPinType() == ptState)
    return FindConnectionID(OtherPin, UseConverters, AConverter, nullptr) != GUID_NULL;
  if (!OtherPin->GetIsRealPin())
    return OtherPin->CanConnectTo(this, UseConverters);
  return false;
}

bool TCVPin::IsCompatible(TCVBasicPin* OtherPin, bool UseConverters) {
  if (!OtherPin || OtherPin->GetPinType() != ptState)
    return false;
  // One direction is enough: either pin may be the one that finds a type the other accepts.
  return FindConnectionID(OtherPin, UseConverters, nullptr, nullptr) != GUID_NULL ||
         OtherPin->FindConnectionID(this, UseConverters, nullptr, nullptr) != GUID_NULL;
}

// Tries three ways in turn: a type both pins share, a converter already in this pin's group, then
// a registered converter class. AConverter is filled only in the second case and AClass only in
// the third, so a caller tells from them what must be placed. GUID_NULL means no link is possible.
GUID TCVPin::FindConnectionID(TCVBasicPin* OtherPin, bool UseConverters, TCVFormatConverterClass* AClass,
                              Ref<ICVFormatConverter>* AConverter) {
  if (!OtherPin)
    return GUID_NULL;
  // The types are copied so that the section ends before OtherPin is called; asking it under this
  // pin's lock could deadlock with a thread linking from the other end.
  std::vector<TCVPinTypeEntry> own;
  {
    auto r = ReadLock();
    own = FStreamType.Types;
  }
  // Walks from the most preferred type down: with own types A, B and a pin that accepts both, B is
  // chosen.
  for (auto it = own.rbegin(); it != own.rend(); ++it)
    if (OtherPin->RequestInterface(it->ID) == S_OK)
      return it->ID;
  if (UseConverters && (OtherPin->GetPinType() == ptSink || OtherPin->GetPinType() == ptMultiSink)) {
    TCVStateGroupHold group(this);
    if (group) {
      auto converters = group->FormatConverters();
      for (auto c = converters.rbegin(); c != converters.rend(); ++c) {
        TCVFormatConverter* conv = (*c)->Instance();
        if (!conv->OutputPin())
          continue;
        // Converters are switched off for this search, so a second converter is never put behind
        // the first.
        GUID t = conv->OutputPin()->SearchLinkType(OtherPin, false, false, nullptr, nullptr);
        if (t != GUID_NULL && OtherPin->RequestInterface(t) == S_OK) {
          if (AConverter)
            *AConverter = *c;
          // This is the type between the converter's output and OtherPin, whereas the registry
          // search below returns this pin's own type, the one that enters the converter.
          return t;
        }
      }
    }
    // The entry registered last is tried first, and the registry's order outranks this pin's own
    // preference, since the own types form the inner loop.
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
// A plain function in the shape TCVSubmit stores; it leads back to the member function of the pin.
TCVNotifyResult DefaultDispatchThunk(TCVPin* self, ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                     TCVNotifyState State) {
  return self->DefaultNotifyDispatcher(Handler, DataTypeID, Operation, State);
}
}  // namespace

TCVSubmit TCVPin::GetSubmitFunction(const GUID& ID) {
  if (ID == GUID_NULL)
    return {};
  auto r = ReadLock();
  // A type listed without a function gets the default dispatcher, while an unlisted type yields an
  // unassigned submit, so callers can tell the two apart.
  for (auto& e : FStreamType.Types)
    if (e.ID == ID)
      return e.SubmitFunction ? e.SubmitFunction : TCVSubmit{this, &DefaultDispatchThunk};
  return {};
}

TCVNotifyResult TCVPin::DefaultNotifyDispatcher(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                                TCVNotifyState State) {
  // The registry keeps its own lock; nothing of the pin is read here.
  TCVGlobalSubmit send = DataTypeID ? CVGetDefaultHandler(*DataTypeID) : nullptr;
  // The result is 0 when no data type is given or no handler is registered for it.
  return send ? send(this, Handler, DataTypeID, Operation, State) : 0;
}

// ============================================================ TCVStreamPin
void TCVStreamPin::DownStreamFillPossibleStreamTypes(TCVPinTypeRestricted& AList, TCVBasicPin* APin) {
  // Adds to whatever AList already holds, with no check for duplicates.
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
  // Extends only the chain being built; AChains is left untouched at this level.
  AChain.push_back(this);
}

HRESULT TCVStreamPin::RequestInterface(const GUID& ID) {
  if (TCVBasicPin::RequestInterface(ID) != S_OK)
    return E_NOINTERFACE;
  // Implementing the interface is not enough: the pins further along must agree too. A source asks
  // upstream, every other pin downstream.
  return GetPinType() == ptSource ? UpStreamQueryPossybleInterface(ID) : DownStreamQueryPossybleInterface(ID);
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
  // Ties the output to the input as its function source; this needs both pins, so a converter with
  // only one side gets no tie.
  if (FInputPin && FOutputPin)
    FOutputPin->AddFunctionSource(FInputPin);
}

// Raises the count only while it is above zero, so a converter on its way to being freed is not
// revived. It also gives null before the first reference exists, as the count starts at 0.
Ref<ICVFormatConverter> TCVFormatConverter::TryRef() {
  std::int32_t n = FRefCount.load();
  while (n > 0)
    if (FRefCount.compare_exchange_weak(n, n + 1))
      return Ref<ICVFormatConverter>::Adopt(this);
  return nullptr;
}

std::int32_t TCVFormatConverter::_Release() noexcept {
  // The decremented value is kept in a local, because after Free the object and its counter are
  // gone.
  std::int32_t n = --FRefCount;
  if (n == 0)
    Free();
  return n;
}

void TCVFormatConverter::BeforeDestruction() {
  {
    auto u = FLock->UnlockAll();
    // This first pass runs with no section held, as unlinking calls the linked pins.
    if (FInputPin)
      FInputPin->Disconnect();
  }
  {
    auto stop = FLock->StopLock();
    // Unlinks again under the stop section: another thread may have linked the pin after the first
    // pass.
    if (FInputPin)
      FInputPin->Disconnect();
    if (FOutputPin)
      FOutputPin->Disconnect();
    // The fields are cleared before the pins are freed, so that code reached while they go finds
    // null rather than a half-destroyed pin.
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
  // A converter is recognised as the owner component of its pins; for no owner, or one of another
  // kind, the cast gives null. The result is not counted.
  return dynamic_cast<TCVFormatConverter*>(APin->GetOwnerComponent());
}

// ============================================================ the unit
std::recursive_mutex& CVPinsSection() { return Globals().section; }
TCVInternalPinList& CVInternalPins() { return Globals().internalPins; }
TCVBasicPinList& CVUnloadedPins() { return Globals().unloadedPins; }

std::vector<TCVBasicPin*> CVAllPins() {
  std::lock_guard g(Globals().section);
  // The copy holds raw pointers: a pin in it may end as soon as the section is left.
  return Globals().pins;
}

Integer CVPinCount() {
  std::lock_guard g(Globals().section);
  return static_cast<Integer>(Globals().pins.size());
}

void CVPinsInitialize() {
  // Only the call that finds 0 goes on; a second one finds -1 and returns. Touching Globals here
  // creates the lists up front.
  if (g_unitCounter.fetch_sub(1) != 0)
    return;
  Globals();
}

void CVPinsFinalize() {
  // Only the call that finds -1 is the last: after two initialisations the count is -2, so the
  // first finalisation returns here and the second cleans up. The loop below works on a snapshot
  // because Remove changes the list.
  if (g_unitCounter.fetch_add(1) != -1)
    return;
  // Placeholders still held go with the unit.
  for (TCVBasicPin* p : CVUnloadedPins().Snapshot())
    CVUnloadedPins().Remove(p);
  CVClearRegistries();
}
