// State groups: the group object, the state pin, and the group side of every
// pin (a pin linked through a named group rather than directly). Lock order:
// see README.md in this folder.
#include <algorithm>
#include <shared_mutex>

#include "pins/CVPins.h"
#include "rtl/Scope.h"
#include "rtl/SysUtils.h"

namespace {

struct GroupLists {
  std::vector<TCVStateDispatcher*> design;
  std::vector<TCVStateDispatcher*> run;
};
GroupLists& Lists() {
  static GroupLists* g = new GroupLists;
  return *g;
}
std::vector<TCVStateDispatcher*>& ListOf(bool DesignTime) {
  return DesignTime ? Lists().design : Lists().run;
}

bool InDesign(TComponent* c) { return c && c->ComponentState().Contains(csDesigning); }

// A send reads its pin's group and copies the members under this lock,
// shared; a group that ends waits for such readers, once no member names it
// any more, before it is torn down.
std::shared_mutex& StateGroupLifetimeLock() {
  static std::shared_mutex* m = new std::shared_mutex;
  return *m;
}

Ref<ICVFormatConverter> StateConverterRef(TCVFormatConverter* c) {
  return c ? Ref<ICVFormatConverter>(static_cast<ICVFormatConverter*>(c)) : nullptr;
}

// Set while a thread makes a group it holds at once (MakeHeld): the group
// starts with that hold besides its members' reference, so that it is held
// before any other thread can find it in the lists.
thread_local bool tMakingHeldGroup = false;

long InitialGroupReferences() {
  bool held = tMakingHeldGroup;
  tMakingHeldGroup = false;
  return held ? 2 : 1;
}

}  // namespace

// ======================================================= TCVStateGroupHold
TCVStateGroupHold::TCVStateGroupHold(TCVBasicPin* APin) {
  if (!APin || !APin->Dispatcher())
    return;
  // A group dissolving clears its members' names, then waits for this lock
  // before it drops its members' reference: a group read here is still
  // counted by its members.
  std::shared_lock<std::shared_mutex> life(StateGroupLifetimeLock());
  FGroup = APin->Dispatcher();
  if (FGroup)
    FGroup->FRefs.fetch_add(1, std::memory_order_relaxed);
}

TCVStateGroupHold::TCVStateGroupHold(const TCVStateGroupHold& AOther) : FGroup(AOther.FGroup) {
  if (FGroup)
    FGroup->FRefs.fetch_add(1, std::memory_order_relaxed);
}

TCVStateGroupHold TCVStateGroupHold::Of(TCVStateDispatcher* AGroup) {
  TCVStateGroupHold h;
  h.FGroup = AGroup;
  if (AGroup)
    AGroup->FRefs.fetch_add(1, std::memory_order_relaxed);
  return h;
}

void TCVStateGroupHold::Reset() {
  if (TCVStateDispatcher* g = std::exchange(FGroup, nullptr))
    g->ReleaseGroup();
}

FV_PUBLISHED(TCVStatePin, )
FV_PUBLISHED(TCVStateDispatcher,
             .Prop("Name", [](const TCVStateDispatcher& d) { return const_cast<TCVStateDispatcher&>(d).Name(); },
                   nullptr))

// ====================================================== TCVStateDispatcher
TCVStateDispatcher::TCVStateDispatcher(const String& AName, bool ADesignTime)
    : FName(AName), FDesignTime(ADesignTime), FRefs(InitialGroupReferences()) {}

TCVStateDispatcher::TCVStateDispatcher(TComponent* AOwnerForm)
    : FName(GetUniqueName(AOwnerForm)), FDesignTime(InDesign(AOwnerForm)), FRefs(InitialGroupReferences()) {}

TCVStateDispatcher::~TCVStateDispatcher() = default;

void TCVStateDispatcher::AfterConstruction() {
  TCVPinObject::AfterConstruction();
  {
    std::lock_guard g(CVPinsSection());
    ListOf(FDesignTime).push_back(this);
    FListed = true;
  }
  CVBroadcast(TCVBroadcastOrder::FirstToLast, [this](ICVPinListener* l) { l->GroupCreated(this); });
}

void TCVStateDispatcher::BeforeDestruction() {
  CVBroadcast(TCVBroadcastOrder::LastToFirst, [this](ICVPinListener* l) { l->GroupDestroying(this, false); });
  // Normally the group dissolved before its last reference went; one freed
  // directly by its maker dissolves here.
  std::vector<Ref<ICVFormatConverter>> converters;
  std::vector<TCVBasicPin*> afters;  // as in RemovePin
  bool dissolvedNow;
  {
    auto w = WriteLock();
    dissolvedNow = DissolveLocked(afters);
    converters = std::move(FFormatConverters);
    FFormatConverters.clear();
    FSavedForms.clear();
  }
  Delist();
  // No member names the group now: sends that read it before are let finish
  // their copy of the members.
  if (dissolvedNow) {
    std::unique_lock<std::shared_mutex> life(StateGroupLifetimeLock());
  }
  converters.clear();  // may free converters: outside the group's lock
  for (TCVBasicPin* p : afters)
    CVDropUnusedAfterPin(p);
  TCVPinObject::BeforeDestruction();
}

bool TCVStateDispatcher::DissolveLocked(std::vector<TCVBasicPin*>& AAfters) {
  if (FDissolved.load())
    return false;
  FDissolved = true;
  for (auto& m : FPins) {
    AAfters.push_back(m.AfterPin);
    UnnameIn(m.RealPin);
    UnnameIn(m.ConnectionPin);
  }
  FPins.clear();
  return true;
}

void TCVStateDispatcher::EndDissolved() {
  // A name finds the group no more.
  Delist();
  // No member names it: sends and holds that read it from a member before
  // are let finish taking their copy or their reference.
  { std::unique_lock<std::shared_mutex> life(StateGroupLifetimeLock()); }
  ReleaseGroup();  // the members' reference: may free the group
}

void TCVStateDispatcher::Delist() {
  std::lock_guard g(CVPinsSection());
  if (!FListed)
    return;
  std::erase(Lists().design, this);
  std::erase(Lists().run, this);
  FListed = false;
}

bool TCVStateDispatcher::NameIn(TCVBasicPin* APin) {
  TCVStateDispatcher* named = nullptr;
  return !APin || APin->FDispatcher.compare_exchange_strong(named, this) || named == this;
}

void TCVStateDispatcher::UnnameIn(TCVBasicPin* APin) {
  TCVStateDispatcher* named = this;
  if (APin)
    APin->FDispatcher.compare_exchange_strong(named, nullptr);
}

void TCVStateDispatcher::ReleaseGroup() {
  if (FRefs.fetch_sub(1, std::memory_order_acq_rel) == 1)
    Free();
}

void TCVStateDispatcher::DissolveIfEmpty() {
  {
    auto w = WriteLock();
    if (FDissolved.load() || !FPins.empty())
      return;
    FDissolved = true;
  }
  EndDissolved();
}

TCVStateDispatcher* TCVStateDispatcher::GetByName(const String& Name, bool DesignTime) {
  std::lock_guard g(CVPinsSection());
  for (TCVStateDispatcher* d : ListOf(DesignTime))
    if (d->FName == Name && !d->Dissolved())
      return d;
  return nullptr;
}

TCVStateGroupHold TCVStateDispatcher::HoldByName(const String& Name, bool DesignTime) {
  // A listed group still has its members' reference (it leaves the lists
  // before that goes).
  std::lock_guard g(CVPinsSection());
  return TCVStateGroupHold::Of(GetByName(Name, DesignTime));
}

TCVStateGroupHold TCVStateDispatcher::HoldByNameCreate(TCVBasicPin* APin, const String& Name, bool DesignTime) {
  if (TCVStateGroupHold d = HoldByName(Name, DesignTime))
    return d;
  // Made outside the lists' section (its listeners are told as it is made);
  // when another thread made one of that name meanwhile, the first listed is
  // used by both.
  TCVStateGroupHold made = MakeHeld([&] {
    return APin ? APin->CreateNamedDispatcher(Name, DesignTime) : Create<TCVStateDispatcher>(Name, DesignTime);
  });
  TCVStateGroupHold first = HoldByName(Name, DesignTime);
  if (first && first.get() != made.get()) {
    if (made)
      made->DissolveIfEmpty();
    return first;
  }
  return made;
}

TCVStateGroupHold TCVStateDispatcher::MakeHeld(const std::function<TCVStateDispatcher*()>& AMake) {
  tMakingHeldGroup = true;
  TCVStateDispatcher* made;
  try {
    made = AMake();
  } catch (...) {
    tMakingHeldGroup = false;
    throw;
  }
  bool adopted = !tMakingHeldGroup;
  tMakingHeldGroup = false;
  TCVStateGroupHold h;
  if (!made)
    return h;
  if (!adopted)
    return TCVStateGroupHold::Of(made);  // a factory that made it otherwise
  h.FGroup = made;
  return h;
}

String TCVStateDispatcher::GetUniqueName(TComponent* OwnerForm) {
  String base = OwnerForm ? OwnerForm->Name() : String();
  bool design = InDesign(OwnerForm);
  std::lock_guard g(CVPinsSection());
  for (Int64 i = 1;; ++i) {
    String name = base + "Link" + IntToStr(i);
    if (IsUniqueName(name, design))
      return name;
  }
}

bool TCVStateDispatcher::IsUniqueName(const String& Name, bool DesignTime) {
  return GetByName(Name, DesignTime) == nullptr;
}

std::vector<TCVStateDispatcher*> TCVStateDispatcher::Groups(bool DesignTime) {
  std::lock_guard g(CVPinsSection());
  return ListOf(DesignTime);
}

std::vector<TCVStateGroupHold> TCVStateDispatcher::HeldGroups(bool DesignTime) {
  std::vector<TCVStateGroupHold> held;
  std::lock_guard g(CVPinsSection());
  for (TCVStateDispatcher* d : ListOf(DesignTime))
    held.push_back(TCVStateGroupHold::Of(d));
  return held;
}

String TCVStateDispatcher::Name() {
  auto r = ReadLock();
  return FName;
}

Integer TCVStateDispatcher::GetPinCount() {
  auto r = ReadLock();
  return static_cast<Integer>(FPins.size());
}

TCVBasicPin* TCVStateDispatcher::GetPin(Integer Index) {
  auto r = ReadLock();
  return Index >= 0 && Index < static_cast<Integer>(FPins.size()) ? FPins[Index].RealPin : nullptr;
}

TCVBasicPin* TCVStateDispatcher::GetConnectionPin(Integer Index) {
  auto r = ReadLock();
  return Index >= 0 && Index < static_cast<Integer>(FPins.size()) ? FPins[Index].ConnectionPin : nullptr;
}

TCVBasicPin* TCVStateDispatcher::GetAfterPin(Integer Index) {
  auto r = ReadLock();
  return Index >= 0 && Index < static_cast<Integer>(FPins.size()) ? FPins[Index].AfterPin : nullptr;
}

std::vector<TCVDispatcherPinStorage> TCVStateDispatcher::Members() {
  auto r = ReadLock();
  return FPins;
}

bool TCVStateDispatcher::IsConnectedTo(TCVBasicPin* APin) {
  if (!APin)
    return false;
  auto r = ReadLock();
  for (auto& m : FPins)
    if (m.RealPin == APin)
      return true;
  return false;
}

TCVBasicPin* TCVStateDispatcher::AfterPinOf(TCVBasicPin* APin) {
  auto r = ReadLock();
  for (auto& m : FPins)
    if (m.RealPin == APin)
      return m.AfterPin;
  return nullptr;
}

bool TCVStateDispatcher::HoldMember(const TCVDispatcherPinStorage& AMember, Ref<ICVFormatConverter>& AConverter,
                                    Ref<ICVDestroyLockSection>& AHold) {
  auto r = ReadLock();
  for (auto& m : FPins) {
    if (m.RealPin != AMember.RealPin || m.ConnectionPin != AMember.ConnectionPin)
      continue;
    // The group's converter list holds a member's converter while it is listed.
    if (TCVFormatConverter* c = m.ConnectionPin != m.RealPin ? CVPinConverter(m.ConnectionPin) : nullptr)
      AConverter = c->TryRef();
    else
      AHold = m.ConnectionPin->DestroyLockIntf()->Lock();
    return AConverter || AHold;
  }
  return false;
}

Ref<ICVDestroyLockSection> TCVStateDispatcher::HoldListed(TCVBasicPin* APin) {
  auto r = ReadLock();
  for (auto& m : FPins)
    if (m.RealPin == APin)
      return APin->DestroyLockIntf()->Lock();
  return nullptr;
}

bool TCVStateDispatcher::AddPinAfter(TCVBasicPin* AConnectionPin, TCVBasicPin* ARealPin,
                                     TCVBasicPin* NotifyAfterPin) {
  auto w = WriteLock();
  if (FDissolved.load())
    return false;
  for (auto& m : FPins)
    if (m.RealPin == AConnectionPin || m.ConnectionPin == AConnectionPin)
      return true;
  // Named here, under the group's lock, so that no pin names a group once it
  // has dissolved.
  if (!NameIn(AConnectionPin))
    return false;
  if (ARealPin != AConnectionPin && !NameIn(ARealPin)) {
    UnnameIn(AConnectionPin);
    return false;
  }
  FPins.push_back({AConnectionPin, ARealPin, NotifyAfterPin});
  CVBroadcast(TCVBroadcastOrder::LastToFirst, [this](ICVPinListener* l) { l->GroupChanged(this); });
  return true;
}

void TCVStateDispatcher::RemovePin(TCVBasicPin* APin) {
  std::vector<Ref<ICVFormatConverter>> dropped;
  // Members that left through a converter: their converter link goes too.
  std::vector<std::pair<TCVBasicPin*, TCVBasicPin*>> unlinked;
  // Notify-after pins that members which left named: placeholders among them
  // may now be named by no one.
  std::vector<TCVBasicPin*> afters;
  bool dissolved;
  {
    auto w = WriteLock();
    auto it = std::find_if(FPins.begin(), FPins.end(), [&](auto& m) { return m.RealPin == APin; });
    if (it == FPins.end())
      it = std::find_if(FPins.begin(), FPins.end(), [&](auto& m) { return m.ConnectionPin == APin; });
    if (it == FPins.end())
      return;
    auto leave = [&](const TCVDispatcherPinStorage& m) {
      UnnameIn(m.RealPin);
      UnnameIn(m.ConnectionPin);
      if (m.ConnectionPin != m.RealPin) {
        unlinked.emplace_back(m.ConnectionPin, m.RealPin);
        for (auto c = FFormatConverters.begin(); c != FFormatConverters.end();)
          if ((*c)->Instance()->InputPin() == m.ConnectionPin) {
            dropped.push_back(*c);
            c = FFormatConverters.erase(c);
          } else {
            ++c;
          }
      }
    };
    TCVBasicPin* after = it->AfterPin;
    afters.push_back(after);
    leave(*it);
    FPins.erase(it);
    for (auto& m : FPins)
      if (m.AfterPin == after) {
        m.AfterPin = nullptr;
        break;
      }
    if (FPins.size() == 1) {
      afters.push_back(FPins.front().AfterPin);
      leave(FPins.front());
      FPins.clear();
    }
    CVBroadcast(TCVBroadcastOrder::LastToFirst, [this](ICVPinListener* l) { l->GroupChanged(this); });
    dissolved = FPins.empty();
    if (dissolved)
      FDissolved = true;  // takes no member from now on
  }
  // A sink that was reached through a converter forgets it; the converter is
  // released outside every lock (its pins end with it).
  for (auto& [conn, real] : unlinked)
    if (auto* sink = dynamic_cast<TCVSinkPin*>(real))
      sink->SetRealSource(nullptr);
  dropped.clear();
  if (dissolved)
    EndDissolved();  // may free the group
  for (TCVBasicPin* p : afters)
    CVDropUnusedAfterPin(p);
}

void TCVStateDispatcher::DisconnectAll() {
  TCVStateGroupHold self = TCVStateGroupHold::Of(this);  // past its dissolve
  for (;;) {
    TCVBasicPin* first;
    {
      auto r = ReadLock();
      if (FPins.empty())
        return;
      first = FPins.front().RealPin;
    }
    first->TCVBasicPin::Disconnect();
    bool stayed;
    {
      auto r = ReadLock();
      stayed = !FPins.empty() && FPins.front().RealPin == first;
    }
    if (stayed)
      RemovePin(first);  // never loop on a member that stayed
  }
}

bool TCVStateDispatcher::CanConnectAfter(TCVBasicPin* OtherPin, TCVBasicPin* NotifyAfterPin, bool UseConverters) {
  // The after-pin chain must never lead back to OtherPin.
  for (int guard = 0; guard < 100000; ++guard) {
    if (!NotifyAfterPin)
      return true;
    if (OtherPin == NotifyAfterPin)
      return false;
    auto r = ReadLock();
    auto it = std::find_if(FPins.begin(), FPins.end(), [&](auto& m) { return m.RealPin == NotifyAfterPin; });
    if (it == FPins.end())
      return false;
    NotifyAfterPin = it->AfterPin;
  }
  return false;
}

bool TCVStateDispatcher::IsCrosForm() {
  std::vector<TCVDispatcherPinStorage> members = Members();
  if (members.size() < 2)
    return false;
  String first = members.front().RealPin->GetRootName();
  for (auto& m : members)
    if (m.RealPin->GetRootName() != first)
      return true;
  return false;
}

bool TCVStateDispatcher::ConnectedToForm(TComponent* OwnerComponent) {
  if (!OwnerComponent)
    return false;
  for (auto& m : Members())
    if (m.RealPin->GetRootName() == OwnerComponent->Name())
      return true;
  return false;
}

void TCVStateDispatcher::PinDeletedNotify(TCVBasicPin* APin) {
  auto w = WriteLock();
  for (auto& m : FPins)
    if (m.AfterPin == APin)
      m.AfterPin = nullptr;
}

void TCVStateDispatcher::PinReplacedNotify(TCVBasicPin* AOldPin, TCVBasicPin* ANewPin) {
  auto w = WriteLock();
  for (auto& m : FPins)
    if (m.AfterPin == AOldPin)
      m.AfterPin = ANewPin;
}

void TCVStateDispatcher::SetNotifyAfterByName(TCVBasicPin* APin, const String& AName) {
  TCVBasicPin* found = nullptr;
  for (auto& m : Members())
    if (m.RealPin->GetFullName(false) == AName || m.RealPin->GetFullName(true) == AName) {
      found = m.RealPin;
      break;
    }
  if (!found)
    return;
  auto w = WriteLock();
  for (auto& m : FPins)
    if (m.RealPin == APin)
      m.AfterPin = found;
}

String TCVStateDispatcher::GetAfterPinDisplayName(TCVBasicPin* APin) {
  TCVBasicPin* after = AfterPinOf(APin);
  return after ? after->GetFullName(true) : String();
}

void TCVStateDispatcher::AddFormatConverter(const Ref<ICVFormatConverter>& AConverter) {
  if (!AConverter)
    return;
  auto w = WriteLock();
  for (auto& c : FFormatConverters)
    if (c.get() == AConverter.get())
      return;
  FFormatConverters.push_back(AConverter);
}

std::vector<Ref<ICVFormatConverter>> TCVStateDispatcher::FormatConverters() {
  auto r = ReadLock();
  return FFormatConverters;
}

void TCVStateDispatcher::ResetSavedForms() {
  auto w = WriteLock();
  FSavedForms.clear();
  FCountSaved = 0;
}

void TCVStateDispatcher::AddSavedForm(TComponent* AForm) {
  auto w = WriteLock();
  if (AForm && std::find(FSavedForms.begin(), FSavedForms.end(), AForm) == FSavedForms.end())
    FSavedForms.push_back(AForm);
  ++FCountSaved;
}

bool TCVStateDispatcher::IsFormSaved(TComponent* AForm) {
  auto r = ReadLock();
  return std::find(FSavedForms.begin(), FSavedForms.end(), AForm) != FSavedForms.end();
}

Integer TCVStateDispatcher::CountSaved() {
  auto r = ReadLock();
  return FCountSaved;
}

void TCVStateDispatcher::ResendState(TCVBasicPin* APin) {
  // The members are taken under the lock; the deliveries run outside it.
  std::vector<TCVDispatcherPinStorage> members = Members();
  // A member is held while it sends, and only while the group still lists
  // it: an earlier delivery's handler may have unlinked or freed it.
  for (auto& m : members)
    if (dynamic_cast<TCVSourcePin*>(m.RealPin)) {
      if (auto h = HoldListed(m.RealPin))
        m.RealPin->NotifyDispatcher(MakeOp<TCVNotifyOperation>(), nsNewLink, m.RealPin == APin ? nullptr : APin);
      return;
    }
  std::vector<TCVBasicPin*> senders;
  for (auto& m : members)
    if (!dynamic_cast<TCVBasicSinkPin*>(m.RealPin))
      senders.push_back(m.RealPin);
  for (TCVBasicPin* p : senders)
    if (auto h = HoldListed(p))
      p->NotifyDispatcher(MakeOp<TCVNotifyOperation>(), nsNewLink, p == APin ? nullptr : APin);
}

// ================================================= TCVBasicPin: group side
namespace {
// A link that meets a group dissolving on another thread starts again; after
// this many it gives up (only threads that link the same pins without pause
// get there).
constexpr int kGroupAttempts = 1000;

enum class TJoin { Joined, Refused, Dissolved };

// Whether a join that failed met its group dissolving (it is held).
TJoin Failed(TCVStateDispatcher* AGroup) { return AGroup->Dissolved() ? TJoin::Dissolved : TJoin::Refused; }
}  // namespace

TCVBasicPin* TCVBasicPin::GetConnectedAfterForPin(TCVBasicPin* APin) {
  TCVStateGroupHold g(this);
  return g ? g->AfterPinOf(APin) : nullptr;
}

bool TCVBasicPin::IsConnectedByStateTo(TCVBasicPin* OtherPin) {
  TCVStateGroupHold g(this);
  return g && g->IsConnectedTo(OtherPin);
}

bool TCVBasicPin::IsConnectedByStateToAfter(TCVBasicPin* OtherPin, TCVBasicPin* NotifyAfterPin) {
  TCVStateGroupHold g(this);
  if (!g)
    return false;
  for (auto& m : g->Members())
    if (m.RealPin == OtherPin && m.AfterPin == NotifyAfterPin)
      return true;
  return false;
}

TCVStateDispatcher* TCVBasicPin::CreateDispatcher(TComponent* ARoot) { return Create<TCVStateDispatcher>(ARoot); }

TCVStateDispatcher* TCVBasicPin::CreateNamedDispatcher(const String& AName, bool DesignTime) {
  return Create<TCVStateDispatcher>(AName, DesignTime);
}

namespace {
// Adds OtherPin to the group of APin (held by the caller): through a
// converter when the two need one, else by OtherPin joining the group itself.
TJoin JoinThrough(TCVBasicPin* APin, TCVStateDispatcher* AGroup, TCVBasicPin* OtherPin, TCVBasicPin* NotifyAfterPin) {
  if (APin->FindConnectionID(OtherPin, false, nullptr, nullptr) == GUID_NULL) {
    TCVFormatConverterClass cls;
    Ref<ICVFormatConverter> conv;
    if (APin->FindConnectionID(OtherPin, true, &cls, &conv) != GUID_NULL) {
      // A converter of the group is the link of the member it was made for
      // (its input pin names that member, and leaves with it): another sink
      // gets a converter of the same class of its own.
      if (conv)
        for (auto& m : AGroup->Members())
          if (m.ConnectionPin == conv->Instance()->InputPin()) {
            cls = CVFindConverterClassByName(conv->Instance()->ClassName());
            conv = nullptr;
            break;
          }
      if (!conv && cls)
        conv = StateConverterRef(cls.Create());
      auto* sink = dynamic_cast<TCVSinkPin*>(OtherPin);
      if (conv && sink && conv->Instance()->OutputPin() && conv->Instance()->InputPin()) {
        TCVFormatConverter* c = conv->Instance();
        AGroup->AddFormatConverter(conv);
        if (!c->OutputPin()->ConnectAfter(OtherPin, NotifyAfterPin))
          return TJoin::Refused;
        if (!AGroup->AddPinAfter(c->InputPin(), OtherPin, NotifyAfterPin)) {
          c->OutputPin()->DisconnectFrom(OtherPin);  // the sink was not taken
          return Failed(AGroup);
        }
        c->InputPin()->SetRealSource(APin);
        c->InputPin()->JoinGroupThrough(APin);
        sink->JoinGroupThrough(APin);
        if (sink->Dispatcher() != AGroup) {
          // The group let the sink go meanwhile (it dissolved, or the sink
          // left): that leave cleared the sink's source, perhaps before the
          // lines above set it again. Nothing of this link may stay.
          sink->SetRealSource(nullptr);
          c->OutputPin()->DisconnectFrom(OtherPin);
          return Failed(AGroup);
        }
        CVBroadcast(TCVBroadcastOrder::FirstToLast, [&](ICVPinListener* l) { l->PinConnected(OtherPin, AGroup); });
        CVBroadcast(TCVBroadcastOrder::LastToFirst, [&](ICVPinListener* l) { l->PinChanged(OtherPin); });
        return TJoin::Joined;
      }
    }
  }
  return OtherPin->ConnectToStateAfter(AGroup, NotifyAfterPin) ? TJoin::Joined : Failed(AGroup);
}
}  // namespace

bool TCVBasicPin::ConnectByStateAfter(TCVBasicPin* OtherPin, TCVBasicPin* NotifyAfterPin) {
  if (!OtherPin || OtherPin == this)
    return false;
  if (!CanConnectToInt(OtherPin, true, nullptr))
    return false;
  bool result = false;
  // A group that dissolves on another thread meanwhile takes no member: the
  // link starts again with the groups the two pins are in then.
  for (int attempt = 0; attempt < kGroupAttempts; ++attempt) {
    TCVStateGroupHold mine(this);
    TCVStateGroupHold other(OtherPin);
    TJoin join;
    if (mine) {
      if (mine.get() == other.get()) {
        result = true;
        break;
      }
      join = JoinThrough(this, mine.get(), OtherPin, NotifyAfterPin);
    } else if (other) {
      join = ConnectToStateAfter(other.get(), nullptr) ? TJoin::Joined : Failed(other.get());
    } else {
      TCVStateGroupHold group = TCVStateDispatcher::MakeHeld([this] { return CreateDispatcher(GetRoot()); });
      if (!group->AddPin(this, this)) {
        group->DissolveIfEmpty();  // this pin joined a group on another thread
        continue;
      }
      join = JoinThrough(this, group.get(), OtherPin, NotifyAfterPin);
      if (join == TJoin::Joined)
        CVBroadcast(TCVBroadcastOrder::FirstToLast, [&](ICVPinListener* l) { l->PinConnected(this, group.get()); });
      else
        group->RemovePin(this);  // dissolves the group
    }
    if (join == TJoin::Dissolved)
      continue;
    result = join == TJoin::Joined;
    break;
  }
  UpdateStateValue();
  CVBroadcast(TCVBroadcastOrder::LastToFirst, [this](ICVPinListener* l) { l->PinChanged(this); });
  return result;
}

bool TCVBasicPin::ConnectAfter(TCVBasicPin* OtherPin, TCVBasicPin* NotifyAfterPin) {
  if (OtherPin == this)
    return false;
  return ConnectByStateAfter(OtherPin, NotifyAfterPin);
}

bool TCVBasicPin::CanConnectAfter(TCVBasicPin* OtherPin, TCVBasicPin* NotifyAfterPin, bool UseConverters) {
  if (!NotifyAfterPin)
    return CanConnectTo(OtherPin, UseConverters);
  TCVStateGroupHold g(this);
  return g ? g->CanConnectAfter(OtherPin, NotifyAfterPin, UseConverters) : false;
}

void TCVBasicPin::Disconnect() {
  for (int attempt = 0; attempt < kGroupAttempts; ++attempt) {
    // Held past the sections below: the group may dissolve with this pin's
    // leave, and is freed only once they have ended.
    TCVStateGroupHold g(this);
    if (!g)
      break;
    // Each is told only while the group still lists it: an event may have
    // unlinked or freed members meanwhile (a member's end unlinks it).
    for (auto& m : g->Members())
      if (m.RealPin != this && g->IsConnectedTo(m.RealPin)) {
        BeforeDisconnectFrom(m.RealPin);
        if (g->IsConnectedTo(m.RealPin))
          m.RealPin->BeforeDisconnectFrom(this);
      }
    auto w = WriteLock();
    auto d = FDestroyLock->Lock();
    if (Dispatcher() != g.get())
      continue;  // it left that group meanwhile (or moved): again
    CVBroadcast(TCVBroadcastOrder::LastToFirst, [&](ICVPinListener* l) { l->PinDisconnecting(this, g.get()); });
    g->RemovePin(this);  // clears FDispatcher; may dissolve the group
    break;
  }
  CVBroadcast(TCVBroadcastOrder::LastToFirst, [this](ICVPinListener* l) { l->PinChanged(this); });
}

void TCVBasicPin::DisconnectFrom(TCVBasicPin* OtherPin) {
  {
    TCVStateGroupHold g;  // ends after the sections
    auto w = WriteLock();
    auto d = FDestroyLock->Lock();
    g = TCVStateGroupHold(this);
    if (g) {
      CVBroadcast(TCVBroadcastOrder::LastToFirst, [&](ICVPinListener* l) { l->PinDisconnecting(this, g.get()); });
      if (OtherPin && OtherPin != this && g->IsConnectedTo(OtherPin))
        g->RemovePin(OtherPin);  // may dissolve the group, this pin leaving with it
      g->RemovePin(this);
    }
  }
  CVBroadcast(TCVBroadcastOrder::LastToFirst, [this](ICVPinListener* l) { l->PinChanged(this); });
}

bool TCVBasicPin::CanConnectToStateInt(TCVStateDispatcher* ADispatcher, bool UseConverters) {
  if (!ADispatcher)
    return false;
  if (Dispatcher() == ADispatcher)
    return true;
  for (auto& m : ADispatcher->Members())
    if (m.RealPin != this && !CanConnectToInt(m.RealPin, UseConverters, nullptr))
      return false;
  return true;
}

bool TCVBasicPin::ConnectToStateAfter(TCVStateDispatcher* ADispatcher, TCVBasicPin* NotifyAfterPin) {
  for (int attempt = 0; attempt < kGroupAttempts; ++attempt) {
    if (ADispatcher && Dispatcher() == ADispatcher)
      return true;
    if (Dispatcher())
      TCVBasicPin::Disconnect();
    if (!ADispatcher || !CanConnectToStateInt(ADispatcher, true))
      return false;
    if (ADispatcher->AddPinAfter(this, this, NotifyAfterPin)) {  // names the group in this pin
      CVRememberPinNames(this);
      UpdateStateValue();
      CVBroadcast(TCVBroadcastOrder::FirstToLast, [&](ICVPinListener* l) { l->PinConnected(this, ADispatcher); });
      CVBroadcast(TCVBroadcastOrder::LastToFirst, [this](ICVPinListener* l) { l->PinChanged(this); });
      return true;
    }
    if (ADispatcher->Dissolved())
      return false;
    // Another thread linked this pin into another group meanwhile: this link
    // is the later one.
  }
  return false;
}

String TCVBasicPin::GetEditorString() {
  TCVStateGroupHold g(this);
  if (!g)
    return "(Disconnected)";
  std::vector<TCVDispatcherPinStorage> members = g->Members();
  if (members.size() == 2) {
    // The other member, chosen by identity.
    TCVBasicPin* other = members[0].RealPin == this ? members[1].RealPin : members[0].RealPin;
    return other->GetFullName(true);
  }
  return g->Name();
}

bool TCVBasicPin::IsLinkedTo(const String& PinName) {
  TCVStateGroupHold g(this);
  if (!g)
    return false;
  for (auto& m : g->Members())
    if (m.RealPin->GetFullName(true) == PinName)
      return true;
  return false;
}

// ===================================================== TCVPin: group side
GUID TCVPin::GetPrimaryConnectionID() {
  TCVStateGroupHold g(this);
  if (!g)
    return GUID_NULL;
  TCVBasicPin* first = g->GetPin(0);
  return first ? GetConnectionID(first) : GUID_NULL;
}

TCVNotifyResult TCVPin::NotifyDispatcher(const OpRef& Operation, TCVNotifyState State, TCVBasicPin* APin) {
  if (!Dispatcher())
    return 0;
  // Neither this pin's lock nor its owner's is held while members receive.
  auto unlock = UnlockAll();
  Ref<ICVLockSection> ownerUnlock;
  if (FOwnerLock)
    ownerUnlock = FOwnerLock->UnlockAll();
  // Held, not only read: a member's handler may unlink members meanwhile, and
  // another thread may dissolve the group. Released before this pin's
  // sections come back (it may free the group and its converters).
  TCVStateGroupHold group(this);
  if (!group)
    return 0;
  const std::vector<TCVDispatcherPinStorage> members = group->Members();
  const size_t n = members.size();
  for (size_t i = 0; i < n; ++i) {
    TCVBasicPin* real = members[i].RealPin;
    if (real == this || (APin && real != APin))
      continue;
    if (APin || i + 1 == n || (i + 2 == n && members[n - 1].RealPin == this))
      State |= nsLastIteration;
    // A member that left the group since the copy (or is being destroyed)
    // receives nothing: it may be gone.
    Ref<ICVFormatConverter> hold;
    Ref<ICVDestroyLockSection> held;
    if (!group->HoldMember(members[i], hold, held))
      continue;
    TCVBasicPin* conn = members[i].ConnectionPin;
    GUID t = GetStateSubmitID(conn);
    TCVSubmit submit = GetSubmitFunction(t);
    if (!submit)
      continue;
    if (auto d = FDestroyLock->Lock())
      submit(static_cast<ICVBasicStream*>(conn), &t, Operation, State);
  }
  return 0;
}

// ================================================== TCVSinkPin: group side
void TCVSinkPin::SetRealSource(TCVBasicPin* APin) {
  TCVBasicPin* conn = nullptr;
  {
    auto w = WriteLock();
    if (!APin) {
      if (FConnectionSourcePin && FConnectionSourcePin != FRealSourcePin)
        conn = FConnectionSourcePin;
      ClearSource();
      FSubmitFunction = {};
    } else {
      FRealSourcePin = APin;
      FIntRealSourcePin = APin;
    }
  }
  if (conn)
    conn->IntDisconnect(this, false);
}

void TCVSinkPin::JoinGroupThrough(TCVBasicPin* ADeliverer) {
  auto w = WriteLock();
  if (!FConnectionSourcePin)
    FConnectionSourcePin = ADeliverer;
  FRealSourcePin = ADeliverer;
  FIntRealSourcePin = ADeliverer;
}

void TCVSinkPin::UpdateStateValue() {
  TCVStateGroupHold g(this);
  if (g)
    g->ResendState(this);
}

bool TCVSinkPin::CanConnectToStateInt(TCVStateDispatcher* ADispatcher, bool UseConverters) {
  if (!ADispatcher)
    return false;
  if (Dispatcher() == ADispatcher)
    return true;
  for (auto& m : ADispatcher->Members())
    if (m.RealPin != this && !dynamic_cast<TCVBasicSinkPin*>(m.RealPin) &&
        !CanConnectToInt(m.RealPin, UseConverters, nullptr))
      return false;
  return true;
}

void TCVSinkPin::IntStateDisconnect() {
  TCVBasicPin* source;
  {
    auto r = ReadLock();
    source = FRealSourcePin;
  }
  if (!source)
    return;
  source->IntDisconnect(this, false);
  CVBroadcast(TCVBroadcastOrder::LastToFirst, [&](ICVPinListener* l) { l->PinDisconnecting(this, source); });
  IntDisconnect(source, false);
  source->CheckRemove();
}

bool TCVSinkPin::ConnectToStateAfter(TCVStateDispatcher* ADispatcher, TCVBasicPin* NotifyAfterPin) {
  if (ADispatcher && Dispatcher() == ADispatcher)
    return true;
  if (Dispatcher())
    TCVBasicPin::Disconnect();
  if (!ADispatcher)
    return false;
  if (GetSourcePin())
    IntStateDisconnect();
  bool inConnect;
  {
    auto w = WriteLock();
    inConnect = FInConnect;
  }
  if (inConnect)
    return TCVBasicSinkPin::ConnectToStateAfter(ADispatcher, NotifyAfterPin);
  bool result = false;
  {
    auto w = WriteLock();
    FInConnect = true;
  }
  {
    rtl::ScopeExit done([this] {
      auto w = WriteLock();
      FInConnect = false;
    });
    std::vector<TCVDispatcherPinStorage> members = ADispatcher->Members();
    if (members.empty()) {
      // The first member: it joins directly and waits for the others.
      result = TCVBasicSinkPin::ConnectToStateAfter(ADispatcher, NotifyAfterPin);
    } else {
      // A member is asked only while the group still lists it, held against
      // its end: an earlier member's attempt runs events that may have
      // unlinked or freed it.
      for (auto& m : members)
        if (auto held = ADispatcher->HoldListed(m.RealPin))
          if (m.RealPin->ConnectByStateAfter(this, NotifyAfterPin)) {
            result = true;
            break;
          }
    }
  }
  if (result) {
    UpdateStateValue();
    CVBroadcast(TCVBroadcastOrder::FirstToLast, [&](ICVPinListener* l) { l->PinConnected(this, ADispatcher); });
  }
  return result;
}

// ============================================================ TCVStatePin
GUID TCVStatePin::GetConnectionID(TCVBasicPin* OtherPin) {
  return IsConnectedTo(OtherPin) ? GetStateSubmitID(OtherPin) : GUID_NULL;
}

bool TCVStatePin::IsCompatible(TCVBasicPin* OtherPin, bool UseConverters) {
  if (!OtherPin)
    return true;
  switch (OtherPin->GetPinType()) {
    case ptState:
      return FindConnectionID(OtherPin, UseConverters, nullptr, nullptr) != GUID_NULL &&
             OtherPin->FindConnectionID(this, UseConverters, nullptr, nullptr) != GUID_NULL;
    case ptSink:
      return FindConnectionID(OtherPin, UseConverters, nullptr, nullptr) != GUID_NULL;
    case ptSource:
      return OtherPin->FindConnectionID(this, UseConverters, nullptr, nullptr) != GUID_NULL;
    default:
      return false;
  }
}

bool TCVStatePin::CanConnectToInt(TCVBasicPin* OtherPin, bool UseConverters, TCVFormatConverterClass* AConverter) {
  if (!OtherPin || OtherPin == this)
    return false;
  if (!OtherPin->GetIsRealPin())
    return true;  // a placeholder takes any link
  if (!CVPinConverter(this) && !CVPinConverter(OtherPin) && OwnerInDesigning(false) != OtherPin->OwnerInDesigning(false))
    return false;
  if (OtherPin->GetPinType() == ptSource)
    return OtherPin->FindConnectionID(this, UseConverters, AConverter, nullptr) != GUID_NULL;
  return FindConnectionID(OtherPin, UseConverters, AConverter, nullptr) != GUID_NULL;
}

void TCVStatePin::UpdateStateValue() {
  TCVStateGroupHold g(this);
  if (g)
    g->ResendState(this);
}

// The group's peer or name, as every pin of a group shows it.
String TCVStatePin::GetEditorString() { return TCVBasicPin::GetEditorString(); }

bool TCVStatePin::SetEditorString(TComponent* AComponent, const String& AName) {
  if (AName.empty() || AName == "(Disconnected)") {
    Disconnect();
    return true;
  }
  if (TCVStateGroupHold g = TCVStateDispatcher::HoldByName(AName, true))
    if (ConnectToState(g.get()))
      return true;
  return TryLinkTo(AComponent, AName);
}

bool TCVStatePin::TryLinkTo(TComponent* Root, const String& SinkName) {
  if (SinkName.empty()) {
    Disconnect();
    return true;
  }
  TStringList list;
  bool complete;
  TComponent* root = GetRoot();
  if (Root && Root != root)
    complete = CVCollectLinkablePinsOfForm(&list, Root, this, ".", Root->Name(), 1);
  else
    complete = CVCollectLinkablePinsOfRoot(&list, this, ".", 1);
  bool result = !complete;
  String prefix = GetRootName() + ".";
  for (Integer i = 0; i < list.Count(); ++i)
    if (list[i] == SinkName || prefix + list[i] == SinkName) {
      Connect(dynamic_cast<TCVBasicPin*>(list.Objects(i)));
      return true;
    }
  return result;
}

Integer TCVStatePin::GetPinCount() {
  TCVStateGroupHold g(this);
  return g ? g->GetPinCount() : 0;
}

TCVBasicPin* TCVStatePin::GetPin(Integer Index) {
  TCVStateGroupHold g(this);
  return g ? g->GetPin(Index) : nullptr;
}
