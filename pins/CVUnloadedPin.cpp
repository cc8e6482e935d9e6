// Placeholder pins and the process-wide pin lists with their name lookups.
#include <algorithm>

#include "pins/CVPins.h"
#include "rtl/SysUtils.h"

namespace {

String FirstPart(const String& s) {
  auto p = s.find('.');
  return p == String::npos ? String() : s.substr(0, p);
}
String UnloadedAfterFirstDot(const String& s) {
  auto p = s.find('.');
  return p == String::npos ? s : s.substr(p + 1);
}

// Whether APinName can name a pin of the component called AOwnerName: the
// owner's name is one of the name's dotted parts (a cheap test that spares
// building the names of every other pin).
bool MayName(const String& APinName, const String& AOwnerName) {
  if (AOwnerName.empty())
    return true;
  const size_t n = AOwnerName.size();
  for (size_t pos = APinName.find(AOwnerName); pos != String::npos; pos = APinName.find(AOwnerName, pos + 1)) {
    bool startOk = pos == 0 || APinName[pos - 1] == '.';
    bool endOk = pos + n == APinName.size() || APinName[pos + n] == '.' || APinName[pos + n] == '[';
    if (startOk && endOk)
      return true;
  }
  return false;
}

struct Candidate {
  TCVBasicPin* Pin;
  Ref<ICVDestroyLockSection> Hold;
};

// The pins of the list that may carry APinName, each held against destruction
// while the caller builds its names outside the section.
std::vector<Candidate> Candidates(TCVBasicPinList& AList, const String& APinName) {
  std::vector<Candidate> result;
  std::lock_guard g(CVPinsSection());
  for (TCVBasicPin* p : AList.Items) {
    TComponent* owner = p->GetOwnerComponent();
    if (owner && !owner->ComponentState().Contains(csDestroying) && !MayName(APinName, owner->Name()))
      continue;
    if (auto hold = p->DestroyLockIntf()->Lock())
      result.push_back({p, std::move(hold)});
  }
  return result;
}

// A pin of another root than ARoot (both given and different).
bool OfOtherRoot(TCVBasicPin* P, TComponent* ARoot) {
  TComponent* r = P->GetRoot();
  return r && ARoot && r != ARoot;
}

}  // namespace

FV_PUBLISHED(TCVUnloadedPin, )

// ========================================================= TCVBasicPinList
Integer TCVBasicPinList::Add(TCVBasicPin* APin) {
  std::lock_guard g(CVPinsSection());
  auto it = std::find(Items.begin(), Items.end(), APin);
  if (it != Items.end())
    return static_cast<Integer>(it - Items.begin());
  Items.push_back(APin);
  return static_cast<Integer>(Items.size()) - 1;
}

void TCVBasicPinList::Remove(TCVBasicPin* APin) {
  bool found;
  {
    std::lock_guard g(CVPinsSection());
    auto it = std::find(Items.begin(), Items.end(), APin);
    found = it != Items.end();
    if (found)
      Items.erase(it);
  }
  if (found && OwnsPins)
    TObject::Free(APin);
}

bool TCVBasicPinList::Contains(TCVBasicPin* APin) {
  std::lock_guard g(CVPinsSection());
  return std::find(Items.begin(), Items.end(), APin) != Items.end();
}

Integer TCVBasicPinList::Count() {
  std::lock_guard g(CVPinsSection());
  return static_cast<Integer>(Items.size());
}

std::vector<TCVBasicPin*> TCVBasicPinList::Snapshot() {
  std::lock_guard g(CVPinsSection());
  return Items;
}

TCVBasicPin* TCVBasicPinList::GetByIdentName(TComponent* ARoot, const String& APinName) {
  if (APinName.empty())
    return nullptr;
  const String s = UnloadedAfterFirstDot(APinName);
  const String rootName = ARoot ? ARoot->Name() : String();
  for (auto& c : Candidates(*this, APinName)) {
    TCVBasicPin* p = c.Pin;
    String f = p->GetFullIdentName(true);
    if (OfOtherRoot(p, ARoot)) {
      if (p->GetRootName() != rootName && f == APinName)
        return p;
      continue;
    }
    if (((!ARoot || p->GetRootName() == rootName) && p->GetFullIdentName(false) == APinName) || f == APinName ||
        f == s)
      return p;
  }
  return nullptr;
}

TCVBasicPin* TCVBasicPinList::GetByDisplayName(TComponent* ARoot, const String& APinName) {
  if (APinName.empty())
    return nullptr;
  for (auto& c : Candidates(*this, APinName)) {
    TCVBasicPin* p = c.Pin;
    if (OfOtherRoot(p, ARoot) && ARoot && p->GetRootName() == ARoot->Name())
      continue;
    if (p->GetFullName(false) == APinName || p->GetFullName(true) == APinName)
      return p;
  }
  return nullptr;
}

bool TCVBasicPinList::MayHoldPinOf(const String& AOwnerName) {
  std::lock_guard g(CVPinsSection());
  for (TCVBasicPin* p : Items) {
    auto* placeholder = dynamic_cast<TCVUnloadedPin*>(p);
    if (!placeholder || MayName(placeholder->FIdentName, AOwnerName) ||
        MayName(placeholder->FDisplayName, AOwnerName))
      return true;
  }
  return false;
}

TCVBasicPin* TCVInternalPinList::GetByNameCreate(TComponent* ARoot, TCVPinType AType, const String& APinIdentName,
                                                 const String& APinDisplayName, const String& ACreatedFrom) {
  if (APinIdentName.empty())
    return nullptr;
  if (TCVBasicPin* p = GetByIdentName(ARoot, APinIdentName))
    return p;
  if (TCVBasicPin* p = GetByDisplayName(ARoot, APinDisplayName))
    return p;
  return Create<TCVUnloadedPin>(ARoot, AType, APinIdentName, APinDisplayName, ACreatedFrom);
}

// ========================================================== TCVUnloadedPin
TCVUnloadedPin::TCVUnloadedPin(TComponent* ARoot, TCVPinType AType, const String& APinIdentName,
                               const String& APinDisplayName, const String& ACreatedFrom)
    : TCVBasicPin(nullptr),
      FDisplayName(APinDisplayName),
      FIdentName(APinIdentName),
      FType(AType),
      FCreatedFrom(ACreatedFrom) {
  if (ARoot && FirstPart(FIdentName) == ARoot->Name())
    FRoot = ARoot;
}

TCVUnloadedPin::~TCVUnloadedPin() = default;

void TCVUnloadedPin::AfterConstruction() {
  TCVBasicPin::AfterConstruction();
  CVUnloadedPins().Add(this);
}

std::vector<TCVUnloadedPin::Entry> TCVUnloadedPin::Entries() {
  std::lock_guard g(FEntriesLock);
  return FConnectedPins;
}

String TCVUnloadedPin::GetRootName() { return FirstPart(FIdentName); }
String TCVUnloadedPin::GetName() {
  auto p = FDisplayName.rfind('.');
  return p == String::npos ? FDisplayName : FDisplayName.substr(p + 1);
}
String TCVUnloadedPin::GetFullName(bool IncludeRootForm) {
  return IncludeRootForm ? FDisplayName : UnloadedAfterFirstDot(FDisplayName);
}
String TCVUnloadedPin::GetFullIdentName(bool IncludeRootForm) {
  return IncludeRootForm ? FIdentName : UnloadedAfterFirstDot(FIdentName);
}

bool TCVUnloadedPin::IsConnected() {
  std::lock_guard g(FEntriesLock);
  return !FConnectedPins.empty();
}

bool TCVUnloadedPin::IsConnectedTo(TCVBasicPin* OtherPin) {
  std::lock_guard g(FEntriesLock);
  for (auto& e : FConnectedPins)
    if (e.Pin == OtherPin)
      return true;
  return false;
}

Integer TCVUnloadedPin::GetConnectedPinCount() {
  std::lock_guard g(FEntriesLock);
  return static_cast<Integer>(FConnectedPins.size());
}

TCVBasicPin* TCVUnloadedPin::GetConnectedPin(Integer Index) {
  std::lock_guard g(FEntriesLock);
  return Index >= 0 && Index < static_cast<Integer>(FConnectedPins.size()) ? FConnectedPins[Index].Pin : nullptr;
}

TCVBasicPin* TCVUnloadedPin::GetConnectedAfterForPin(TCVBasicPin* APin) {
  std::lock_guard g(FEntriesLock);
  for (auto& e : FConnectedPins)
    if (e.Pin == APin)
      return e.After;
  return nullptr;
}

bool TCVUnloadedPin::ConnectAfter(TCVBasicPin* OtherPin, TCVBasicPin* NotifyAfterPin) {
  if (OtherPin == this)
    return false;
  if (IsConnectedTo(OtherPin))
    return true;
  if (!OtherPin)
    return true;
  {
    std::lock_guard g(FEntriesLock);
    FConnectedPins.push_back({OtherPin, NotifyAfterPin});
  }
  if (auto* source = dynamic_cast<TCVSourcePin*>(OtherPin)) {
    source->IntConnect(this, NotifyAfterPin);
  } else if (auto* sink = dynamic_cast<TCVSinkPin*>(OtherPin)) {
    sink->Disconnect();
    sink->SetRealSource(this);
  }
  return true;
}

bool TCVUnloadedPin::IntConnect(TCVBasicPin* APin, TCVBasicPin* AAfterPin) {
  if (!APin)
    return false;
  std::lock_guard g(FEntriesLock);
  FConnectedPins.push_back({APin, AAfterPin});
  return true;
}

void TCVUnloadedPin::IntDisconnect(TCVBasicPin* APin, bool AKeepName) {
  std::lock_guard g(FEntriesLock);
  for (auto it = FConnectedPins.begin(); it != FConnectedPins.end(); ++it)
    if (it->Pin == APin) {
      FConnectedPins.erase(it);
      return;
    }
}

void TCVUnloadedPin::Disconnect() {
  std::lock_guard g(FEntriesLock);
  FConnectedPins.clear();
}

void TCVUnloadedPin::PinDeletedNotify(TCVBasicPin* APin) {
  std::lock_guard g(FEntriesLock);
  std::erase_if(FConnectedPins, [&](const Entry& e) { return e.Pin == APin; });
  for (auto& e : FConnectedPins)
    if (e.After == APin)
      e.After = nullptr;
}

void TCVUnloadedPin::PinReplacedNotify(TCVBasicPin* AOldPin, TCVBasicPin* ANewPin) {
  std::lock_guard g(FEntriesLock);
  for (auto& e : FConnectedPins) {
    if (e.Pin == AOldPin)
      e.Pin = ANewPin;
    if (e.After == AOldPin)
      e.After = ANewPin;
  }
}

void TCVUnloadedPin::SetInEditor(bool Value) {
  FInEditor = Value;
  if (!Value)
    CheckRemove();
}

bool TCVUnloadedPin::OwnerInDesigning(bool AValue) { return AValue || !CVReadingListEntry.load(); }

bool TCVUnloadedPin::LinksOnlyPlaceholders() {
  std::vector<TCVBasicPin*> real;
  bool oneSidedCounts;
  {
    std::lock_guard g(FEntriesLock);
    for (const Entry& e : FConnectedPins)
      if (!dynamic_cast<TCVUnloadedPin*>(e.Pin))
        real.push_back(e.Pin);
    oneSidedCounts = FWasListEntry && !FOwnedByList;
  }
  if (real.empty())
    return true;
  if (!oneSidedCounts)
    return false;
  // Asked outside the entries' lock: the real pin takes its own.
  for (TCVBasicPin* p : real)
    if (p->IsConnectedTo(this))
      return false;
  return true;
}

bool TCVUnloadedPin::NamedByListEntry() {
  std::lock_guard s(CVPinsSection());
  for (TCVBasicPin* p : CVUnloadedPins().Items) {
    auto* u = dynamic_cast<TCVUnloadedPin*>(p);
    if (!u || u == this)
      continue;
    std::lock_guard g(u->FEntriesLock);
    if (u->FOwnedByList && !u->FInRemove)
      for (const Entry& e : u->FConnectedPins)
        if (e.Pin == this)
          return true;
  }
  return false;
}

void TCVUnloadedPin::CheckRemove() {
  // Links to other placeholders alone are what a pin-list entry read from a
  // form leaves behind: once no list holds the entry, nothing can resolve
  // them, and they go with it. A placeholder a list entry still links to
  // stays for that entry.
  {
    std::lock_guard g(FEntriesLock);
    if (FInRemove || FInEditor || FOwnedByList)
      return;
  }
  if (!LinksOnlyPlaceholders() || NamedByListEntry())
    return;
  std::vector<TCVBasicPin*> linked, afters;
  {
    std::lock_guard g(FEntriesLock);
    if (FInRemove || FInEditor || FOwnedByList)
      return;
    for (const Entry& e : FConnectedPins) {
      linked.push_back(e.Pin);
      if (e.After)
        afters.push_back(e.After);
    }
    FConnectedPins.clear();
    FInRemove = true;  // for good: the placeholder is on its way out
  }
  CVUnloadedPins().Remove(this);  // frees it
  // The placeholders it linked to may now be left to no one; one that stands
  // for a notify-after pin goes only once no pin or group names it so.
  for (TCVBasicPin* p : linked) {
    TCVUnloadedPin* u = nullptr;
    {
      std::lock_guard s(CVPinsSection());
      if (std::find(CVUnloadedPins().Items.begin(), CVUnloadedPins().Items.end(), p) != CVUnloadedPins().Items.end())
        u = dynamic_cast<TCVUnloadedPin*>(p);
    }
    if (!u)
      continue;
    if (u->FUsedAsAfter.load())
      u->CheckRemoveAsAfter();
    else
      u->CheckRemove();
  }
  for (TCVBasicPin* p : afters)
    CVDropUnusedAfterPin(p);
}

bool TCVUnloadedPin::NamedAsAfter() {
  std::vector<std::pair<TCVBasicPin*, Ref<ICVDestroyLockSection>>> pins;
  {
    std::lock_guard g(CVPinsSection());
    for (TCVBasicPin* p : CVInternalPins().Items)
      if (p != this)
        if (auto hold = p->DestroyLockIntf()->Lock())
          pins.emplace_back(p, std::move(hold));
  }
  for (auto& [p, hold] : pins)
    for (Integer i = 0, n = p->GetConnectedPinCount(); i < n; ++i)
      if (TCVBasicPin* linked = p->GetConnectedPin(i); linked && p->GetConnectedAfterForPin(linked) == this)
        return true;
  for (bool design : {false, true})
    for (const TCVStateGroupHold& d : TCVStateDispatcher::HeldGroups(design))
      for (Integer i = 0, n = d->GetPinCount(); i < n; ++i)
        if (d->GetAfterPin(i) == this)
          return true;
  return false;
}

namespace {
thread_local TCVBasicPin* t_keptAfter = nullptr;
}  // namespace

TCVKeepAfterPin::TCVKeepAfterPin(TCVBasicPin* APin) : FPrevious(t_keptAfter) { t_keptAfter = APin; }
TCVKeepAfterPin::~TCVKeepAfterPin() { t_keptAfter = FPrevious; }

void TCVUnloadedPin::CheckRemoveAsAfter() {
  if (t_keptAfter == this)
    return;  // about to be named again by this thread's relink
  auto idle = [this] {
    std::lock_guard g(FEntriesLock);
    return FUsedAsAfter && !FInRemove && !FInEditor && !FOwnedByList && FConnectedPins.empty();
  };
  if (!idle() || NamedByListEntry() || NamedAsAfter())
    return;
  {
    std::lock_guard g(FEntriesLock);
    if (FInRemove || FInEditor || FOwnedByList || !FConnectedPins.empty())
      return;
    FInRemove = true;
  }
  CVUnloadedPins().Remove(this);  // frees it
}

// Runs CheckRemoveAsAfter on APin if it is a placeholder still held.
void CVDropUnusedAfterPin(TCVBasicPin* APin) {
  if (!APin)
    return;
  TCVUnloadedPin* u = nullptr;
  {
    std::lock_guard s(CVPinsSection());
    const auto& items = CVUnloadedPins().Items;
    if (std::find(items.begin(), items.end(), APin) != items.end())
      u = dynamic_cast<TCVUnloadedPin*>(APin);
  }
  if (u)
    u->CheckRemoveAsAfter();
}

bool TCVUnloadedPin::NotifiesOthersAtEnd() {
  std::lock_guard g(FEntriesLock);
  return FUsedAsAfter || !FConnectedPins.empty();
}

void TCVUnloadedPin::PopulatePinAndDestroy(TCVBasicPin* APin) {
  {
    std::lock_guard g(FEntriesLock);
    if (FInRemove)
      return;
    FInRemove = true;  // links moved below must not free the placeholder midway
  }
  // References to the placeholder now name the real pin: those of other
  // placeholders linked to it (a pin-list placeholder whose stored link named
  // a pin not loaded yet), and, when it stands for a notify-after pin, those of
  // every pin.
  std::vector<std::pair<TCVBasicPin*, Ref<ICVDestroyLockSection>>> pins;
  {
    std::lock_guard g(CVPinsSection());
    for (TCVBasicPin* p : FUsedAsAfter ? CVInternalPins().Items : CVUnloadedPins().Items)
      if (p != this)
        if (auto hold = p->DestroyLockIntf()->Lock())
          pins.emplace_back(p, std::move(hold));
  }
  for (auto& [p, hold] : pins)
    p->PinReplacedNotify(this, APin);
  pins.clear();
  if (FUsedAsAfter)
    for (bool design : {false, true})
      for (const TCVStateGroupHold& d : TCVStateDispatcher::HeldGroups(design))
        d->PinReplacedNotify(this, APin);
  std::vector<Entry> entries = Entries();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (!it->Pin || it->Pin == APin)
      continue;
    // A pin is handed over only while the placeholder still links it, held
    // against its end: the events of an earlier link may have unlinked or
    // freed it (its end takes it, and the after pins it was, off the entries).
    TCVBasicPin* after = nullptr;
    Ref<ICVDestroyLockSection> hold;
    {
      std::lock_guard g(FEntriesLock);
      for (const Entry& e : FConnectedPins)
        if (e.Pin == it->Pin) {
          after = e.After;
          hold = e.Pin->DestroyLockIntf()->Lock();
          break;
        }
    }
    if (!hold)
      continue;
    APin->ConnectAfter(it->Pin, after == this ? nullptr : after);
    if (it->Pin->IsConnectedTo(this))
      it->Pin->DisconnectFrom(this);
  }
  String stateName;
  {
    std::lock_guard g(FEntriesLock);
    FConnectedPins.clear();
    stateName = FStateName;
  }
  if (!stateName.empty())
    APin->LinkToStateByName(stateName);
  CVUnloadedPins().Remove(this);  // frees it
}
