// Pin lists: an ordered, optionally named list of pins of one kind published by
// a component. While a form is read the list may hold placeholders for pins
// that do not exist yet; it counts them apart and drops them once its owner is
// neither designing nor loading. A placeholder is only ever released through
// CVUnloadedPins(): the list forgets it, it never frees it.
#include <algorithm>
#include <tuple>

#include "pins/CVPins.h"
#include "rtl/Filer.h"
#include "rtl/Scope.h"
#include "rtl/SysUtils.h"

namespace {

// Allocated once and not freed, so a list that ends during static destruction can still take
// itself out. Both users hold CVPinsSection().
std::vector<TCVPinList*>& PinLists() {
  static auto* v = new std::vector<TCVPinList*>;
  return *v;
}

// The name follows the place: index 3 gives "Pin [3]". It is computed on demand and not stored
// with the entry.
String DefaultName(Integer Index) { return "Pin [" + IntToStr(Index) + "]"; }

void Release(TCVBasicPin* APin, bool AFree, bool APlaceholder);

// A pin's name is its place in the list: the names its links remembered for
// a teardown (when the walk no longer reaches the pin) follow a move.
void RememberNames(TCVPinList* AList) {
  String ident, display;
  // Only pins that already hold cached names are refreshed; the others have nothing that a move
  // could make stale.
  for (Integer i = 0, n = AList->RawCount(); i < n; ++i)
    if (auto* pin = dynamic_cast<TCVPin*>(AList->RawPin(i)); pin && pin->CachedNames(ident, display))
      CVRememberPinNames(pin);
}

}  // namespace

// Reading Count may drop placeholders, hence the const_cast. It is not stored, because the entries
// come back through "Pins".
FV_PUBLISHED(TCVPinList, .Prop(
                              "Count", [](const TCVPinList& l) { return const_cast<TCVPinList&>(l).GetCount(); },
                              [](TCVPinList& l, Integer v) { l.SetCount(v); })
                              .Stored(false))

TCVPinList::TCVPinList(TComponent* AOwner, bool IsPinsOwner) : FOwner(AOwner), FPinsOwner(IsPinsOwner) {}

TCVPinList::TCVPinList(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, bool IsPinsOwner)
    : FOwner(AOwner), FOwnerLock(AOwnerLock), FPinsOwner(IsPinsOwner) {}

TCVPinList::~TCVPinList() = default;

void TCVPinList::AfterConstruction() {
  TCVObject::AfterConstruction();
  {
    // The section covers only the registration, so listeners do not run under it and already find
    // the list registered.
    std::lock_guard g(CVPinsSection());
    PinLists().push_back(this);
  }
  CVBroadcast(TCVBroadcastOrder::FirstToLast, [this](ICVPinListener* l) { l->PinListCreated(this); });
}

void TCVPinList::BeforeDestruction() {
  // Listeners hear of the end while the list is still registered and holds its pins. Clear comes
  // after the unregistering and sends one more PinListChanged.
  CVBroadcast(TCVBroadcastOrder::LastToFirst, [this](ICVPinListener* l) { l->PinListDestroying(this); });
  {
    std::lock_guard g(CVPinsSection());
    std::erase(PinLists(), this);
  }
  Clear();
  TCVObject::BeforeDestruction();
}

Ref<ICVLockSection> TCVPinList::ReadLock() { return FIntLock->Instance()->ReadSection(FOwnerLock); }
Ref<ICVLockSection> TCVPinList::WriteLock() { return FIntLock->Instance()->WriteSection(FOwnerLock); }

// Deletes the remaining placeholders once the owner is neither designing nor loading; a list
// without owner keeps them. The conditions are read in a scope of their own, because Delete takes
// the write lock and calls listeners. FInUnload stops the recursion that would follow when such a
// listener asks for GetCount or GetPin.
void TCVPinList::DropUnloaded() {
  {
    auto r = ReadLock();
    if (FInUnload || FUnloadedCount <= 0 || !FOwner)
      return;
    TComponentState st = FOwner->ComponentState();
    if (st.Contains(csDesigning) || st.Contains(csLoading))
      return;
  }
  rtl::ValueSetter unloading(FInUnload, true);
  // Backwards, since a deletion shifts only the entries behind it; the walk ends early when no
  // placeholder is left.
  for (Integer i = RawCount() - 1; i >= 0 && UnloadedCount() > 0; --i)
    if (dynamic_cast<TCVUnloadedPin*>(RawPin(i)))
      Delete(i);
}

Integer TCVPinList::RawCount() {
  auto r = ReadLock();
  return static_cast<Integer>(FPinsList.size());
}

// Null stands both for an index out of range and for an entry without a pin. Unlike GetPin this
// does not drop placeholders, so code that is changing or reading the list can use it without
// altering the list.
TCVBasicPin* TCVPinList::RawPin(Integer Index) {
  auto r = ReadLock();
  return Index >= 0 && Index < static_cast<Integer>(FPinsList.size()) ? FPinsList[Index].second : nullptr;
}

Integer TCVPinList::UnloadedCount() {
  auto r = ReadLock();
  return FUnloadedCount;
}

// Placeholders that may not be dropped yet are left out: five entries with two placeholders count
// as 3 while the owner loads.
Integer TCVPinList::GetCount() {
  DropUnloaded();
  auto r = ReadLock();
  return static_cast<Integer>(FPinsList.size()) - FUnloadedCount;
}

TCVBasicPin* TCVPinList::GetPin(Integer Item) {
  DropUnloaded();
  return RawPin(Item);
}

void TCVPinList::SetPin(Integer Item, TCVBasicPin* Pin) {
  // Carried out of the locked block: Release takes CVPinsSection() and may free the placeholder,
  // which should not happen under the list's write lock.
  TCVUnloadedPin* forgotten = nullptr;
  {
    auto w = WriteLock();
    if (Item < 0 || Item >= static_cast<Integer>(FPinsList.size()))
      return;
    TCVBasicPin* old = FPinsList[Item].second;
    // Placeholders are counted apart (GetCount, DropUnloaded): the count
    // follows the entry, and a placeholder replaced is forgotten as Delete
    // forgets one. A real pin replaced stays the caller's.
    if (old != Pin) {
      if (auto* placeholder = dynamic_cast<TCVUnloadedPin*>(old)) {
        placeholder->SetOwnedByList(false);
        --FUnloadedCount;
        forgotten = placeholder;
      }
      if (auto* placeholder = dynamic_cast<TCVUnloadedPin*>(Pin)) {
        placeholder->SetOwnedByList(true);
        ++FUnloadedCount;
      }
    }
    FPinsList[Item].second = Pin;
    LastIndicatedCount = -1;
  }
  if (forgotten)
    Release(forgotten, false, true);
  CVBroadcast(TCVBroadcastOrder::LastToFirst, [&](ICVPinListener* l) { l->PinChanged(Pin); });
}

String TCVPinList::GetStoredName(Integer Item) {
  auto r = ReadLock();
  return Item >= 0 && Item < static_cast<Integer>(FPinsList.size()) ? FPinsList[Item].first : String();
}

String TCVPinList::GetName(Integer Item) {
  String s = GetStoredName(Item);
  return s.empty() ? DefaultName(Item) : s;
}

void TCVPinList::SetName(Integer Item, const String& Name) {
  TCVBasicPin* pin;
  {
    auto w = WriteLock();
    if (Item < 0 || Item >= static_cast<Integer>(FPinsList.size()))
      return;
    // A default name is stored as empty so that it keeps following the place. An entry named "Pin
    // [2]" at index 2 reads "Pin [1]" after moving up one, while a name of its own would move
    // along unchanged.
    String stored = Name == DefaultName(Item) ? String() : Name;
    if (FPinsList[Item].first == stored)
      return;
    FPinsList[Item].first = stored;
    LastIndicatedCount = -1;
    // Fetched under the lock, because the entry may have moved by the time listeners are told.
    pin = FPinsList[Item].second;
  }
  RememberNames(this);
  CVBroadcast(TCVBroadcastOrder::LastToFirst, [&](ICVPinListener* l) { l->PinChanged(pin); });
}

void TCVPinList::SetPinName(TCVBasicPin* Pin, const String& Name) {
  Integer i = IndexOf(Pin);
  if (i >= 0)
    SetName(i, Name);
}

void TCVPinList::Add(TCVBasicPin* Item) {
  AddNamed(Item, String());
  CVBroadcast(TCVBroadcastOrder::LastToFirst, [&](ICVPinListener* l) { l->PinChanged(Item); });
}

// Appends a placeholder, but lets a real pin take over the first placeholder's entry if there is
// one. With a real pin at 0 and placeholders at 1 and 2, a new pin lands at index 1 and the
// placeholder count falls from 2 to 1. Pins created in order after the links were read thus get
// the entries reserved for them.
void TCVPinList::AddNamed(TCVBasicPin* Item, const String& Name) {
  if (!Item)
    return;
  TCVUnloadedPin* replaced = nullptr;
  Integer index;
  {
    auto w = WriteLock();
    if (auto* placeholder = dynamic_cast<TCVUnloadedPin*>(Item)) {
      placeholder->SetOwnedByList(true);
      ++FUnloadedCount;
      FPinsList.emplace_back(Name, Item);
      index = static_cast<Integer>(FPinsList.size()) - 1;
    } else {
      auto it = std::find_if(FPinsList.begin(), FPinsList.end(),
                             [](auto& e) { return dynamic_cast<TCVUnloadedPin*>(e.second) != nullptr; });
      if (it != FPinsList.end()) {
        replaced = static_cast<TCVUnloadedPin*>(it->second);
        *it = {Name, Item};
        --FUnloadedCount;
        index = static_cast<Integer>(it - FPinsList.begin());
      } else {
        FPinsList.emplace_back(Name, Item);
        index = static_cast<Integer>(FPinsList.size()) - 1;
      }
    }
    LastIndicatedCount = -1;
    // Only a pin of the list's own component points back to the list; a pin listed here but owned
    // elsewhere keeps its own OwnerPinList.
    if (Item->GetOwnerComponent() == FOwner)
      Item->SetOwnerPinList(this);
  }
  // The handover waits until the lock is released and the real pin is in its entry. The list gives
  // up its ownership mark first, as the placeholder ends here.
  if (replaced) {
    replaced->SetOwnedByList(false);
    replaced->PopulatePinAndDestroy(Item);
  }
  CVBroadcast(TCVBroadcastOrder::LastToFirst, [&](ICVPinListener* l) { l->PinChanged(Item); });
  CVBroadcast(TCVBroadcastOrder::LastToFirst, [this](ICVPinListener* l) { l->PinListChanged(this); });
  CVBroadcast(TCVBroadcastOrder::FirstToLast,
              [&](ICVPinListener* l) { l->PinListPinAdded(this, Item, index); });
}

void TCVPinList::Insert(Integer Index, TCVBasicPin* Item) {
  InsertNamed(Index, Item, String());
  CVBroadcast(TCVBroadcastOrder::LastToFirst, [&](ICVPinListener* l) { l->PinChanged(Item); });
}

void TCVPinList::InsertNamed(Integer Index, TCVBasicPin* Item, const String& Name) {
  if (!Item)
    return;
  // GetCount comes first because it may drop placeholders and so shorten the list. While they must
  // stay, an index past the real pins goes to AddNamed: with one real pin and two placeholders,
  // index 1 fills the first placeholder instead of pushing it back.
  if (Index >= GetCount() || Index >= RawCount()) {
    AddNamed(Item, Name);
    return;
  }
  if (Index < 0)
    Index = 0;
  {
    auto w = WriteLock();
    if (auto* placeholder = dynamic_cast<TCVUnloadedPin*>(Item)) {
      placeholder->SetOwnedByList(true);
      ++FUnloadedCount;
    }
    FPinsList.insert(FPinsList.begin() + Index, {Name, Item});
    LastIndicatedCount = -1;
    if (Item->GetOwnerComponent() == FOwner)
      Item->SetOwnerPinList(this);
  }
  // The entries behind Index moved up by one, and with them any default names.
  RememberNames(this);
  CVBroadcast(TCVBroadcastOrder::LastToFirst, [this](ICVPinListener* l) { l->PinListChanged(this); });
  CVBroadcast(TCVBroadcastOrder::FirstToLast, [&](ICVPinListener* l) { l->PinListPinAdded(this, Item, Index); });
}

// Takes the entry out and tells the caller what Release has to do with the pin. The caller holds
// the write lock and has checked Index. AFree is set only when the list owns its pins and the
// entry is not a placeholder; otherwise the pin just loses its link back, and only if that link
// names this list.
TCVBasicPin* TCVPinList::Detach(Integer Index, bool& AFree, bool& APlaceholder) {
  AFree = false;
  TCVBasicPin* pin = FPinsList[Index].second;
  FPinsList.erase(FPinsList.begin() + Index);
  LastIndicatedCount = -1;
  APlaceholder = dynamic_cast<TCVUnloadedPin*>(pin) != nullptr;
  if (auto* placeholder = dynamic_cast<TCVUnloadedPin*>(pin)) {
    placeholder->SetOwnedByList(false);
    --FUnloadedCount;
  } else if (FPinsOwner) {
    AFree = true;
  } else if (pin && pin->OwnerPinList() == this) {
    pin->SetOwnerPinList(nullptr);
  }
  return pin;
}

namespace {
// After a list forgot a pin: a list that owns its pins frees a real one; a
// placeholder is left to CVUnloadedPins(), which frees it once unlinked. A
// placeholder may already be gone: releasing another entry of the same list
// can free the placeholders that entry linked to.
void Release(TCVBasicPin* APin, bool AFree, bool APlaceholder) {
  if (APlaceholder) {
    TCVUnloadedPin* placeholder = nullptr;
    {
      // APin is compared by address and cast only after it was found among the held placeholders,
      // because the object behind it may already be gone. CheckRemove then runs with the section
      // released.
      std::lock_guard g(CVPinsSection());
      const auto& held = CVUnloadedPins().Items;
      if (std::find(held.begin(), held.end(), APin) != held.end())
        placeholder = dynamic_cast<TCVUnloadedPin*>(APin);
    }
    if (placeholder)
      placeholder->CheckRemove();
    return;
  }
  if (AFree) {
    TObject::Free(APin);
    return;
  }
  // A pin that lives on is reported as changed, since it no longer belongs to the list.
  if (APin)
    CVBroadcast(TCVBroadcastOrder::LastToFirst, [&](ICVPinListener* l) { l->PinChanged(APin); });
}
}  // namespace

void TCVPinList::Delete(Integer Index) {
  TCVBasicPin* pin = RawPin(Index);
  if (Index < 0 || Index >= RawCount())
    return;
  // Sent while the pin is still in its entry and without a lock, so a listener may look at the
  // list or even change it.
  CVBroadcast(TCVBroadcastOrder::LastToFirst, [&](ICVPinListener* l) { l->PinListPinRemoving(this, pin, Index); });
  bool free, placeholder;
  {
    auto w = WriteLock();
    // A listener may have moved or removed the entry meanwhile; unless the same pin is still at
    // Index, nothing is deleted.
    if (Index >= static_cast<Integer>(FPinsList.size()) || FPinsList[Index].second != pin)
      return;
    Detach(Index, free, placeholder);
  }
  Release(pin, free, placeholder);
  RememberNames(this);
  CVBroadcast(TCVBroadcastOrder::LastToFirst, [this](ICVPinListener* l) { l->PinListChanged(this); });
}

// Takes out each entry that holds Item, from the end so that a deletion does not shift entries
// still to be checked. PinListChanged follows even when Item was not in the list.
void TCVPinList::Remove(TCVBasicPin* Item) {
  for (Integer i = RawCount() - 1; i >= 0; --i)
    if (RawPin(i) == Item)
      Delete(i);
  CVBroadcast(TCVBroadcastOrder::LastToFirst, [this](ICVPinListener* l) { l->PinListChanged(this); });
}

void TCVPinList::Swap(Integer Index1, Integer Index2) {
  TCVBasicPin* p1 = RawPin(Index1);
  TCVBasicPin* p2 = RawPin(Index2);
  if (!p1 || !p2)
    return;
  // Announced with the old places, before the exchange: p1 is still at Index1 and p2 at Index2.
  CVBroadcast(TCVBroadcastOrder::LastToFirst,
              [&](ICVPinListener* l) { l->PinListPinsSwapped(this, p1, Index1, Index2, p2); });
  {
    auto w = WriteLock();
    // Whole entries change places, so a stored name travels with its pin while default names stay
    // with the index.
    std::swap(FPinsList[Index1], FPinsList[Index2]);
    LastIndicatedCount = -1;
  }
  RememberNames(this);
  CVBroadcast(TCVBroadcastOrder::LastToFirst, [this](ICVPinListener* l) { l->PinListChanged(this); });
}

Integer TCVPinList::IndexOf(TCVBasicPin* Item) {
  auto r = ReadLock();
  for (size_t i = 0; i < FPinsList.size(); ++i)
    if (FPinsList[i].second == Item)
      return static_cast<Integer>(i);
  return -1;
}

void TCVPinList::Clear() {
  {
    rtl::ValueSetter unloading(FInUnload, true);  // no placeholder is dropped meanwhile
    // All entries are detached under one write lock and released after it, last entry first. Code
    // reached through Release therefore sees an empty list. Unlike Delete, this sends no
    // PinListPinRemoving for the entries, just one PinListChanged at the end.
    std::vector<std::tuple<TCVBasicPin*, bool, bool>> released;
    {
      auto w = WriteLock();
      while (!FPinsList.empty()) {
        bool free, placeholder;
        TCVBasicPin* pin = Detach(static_cast<Integer>(FPinsList.size()) - 1, free, placeholder);
        released.emplace_back(pin, free, placeholder);
      }
      FUnloadedCount = 0;
      LastIndicatedCount = -1;
    }
    for (auto& [pin, free, placeholder] : released)
      Release(pin, free, placeholder);
  }
  CVBroadcast(TCVBroadcastOrder::LastToFirst, [this](ICVPinListener* l) { l->PinListChanged(this); });
}

String TCVPinList::Name() {
  String path;
  if (FOwner)
    CVGetPath(FOwner, "TCVPinList", this, false, path);
  return path;
}

String TCVPinList::RootName() { return FOwner ? CVRootNameOf(FOwner) : String(); }

String TCVPinList::FixLoadedName(const String& AName) {
  // As pins do: the remembered form name must be followed by "." (a link to
  // "Form10.X" is not a link into "Form1"), in any case (a form renamed in
  // case only is the same form).
  if (FLoadFormName.empty())
    return AName;
  // With "Form1" remembered and a root now called "Form2", "Form1.Gen.Out" becomes
  // "Form2.Gen.Out": the cut is made after the form name, so the dot comes from the old text.
  String prefix = FLoadFormName + ".";
  if (AName.size() >= prefix.size() && SameText(std::string_view(AName).substr(0, prefix.size()), prefix))
    return RootName() + AName.substr(FLoadFormName.size());
  return AName;
}

// ------------------------------------------------------------ form files
void TCVPinList::DefineProperties(TFiler* Filer) {
  TCVObject::DefineProperties(Filer);
  // "Form" is written always and ahead of "Pins", so that on reading the old form name is known
  // before FixLoadedName needs it for the links.
  Filer->DefineProperty(
      "Form",
      [this](TReader* r) {
        String name = r->ReadIdent();
        auto w = WriteLock();
        FLoadFormName = name;
      },
      [this](TWriter* w) { w->WriteIdent(RootName()); }, true);
  Filer->DefineProperty(
      "Pins", [this](TReader* r) { ReadPins(r); }, [this](TWriter* w) { WritePins(w); }, PinsStored());
  // Read and thrown away so that forms holding it still load; ownership is set by the constructor,
  // and the property is not written.
  Filer->DefineProperty(
      "PinsOwner", [](TReader* r) { r->ReadBoolean(); }, nullptr, false);
}

// One connected pin is enough to store the whole list, because entries are matched to pins by
// place.
bool TCVPinList::PinsStored() {
  for (Integer i = 0; i < RawCount(); ++i)
    if (TCVBasicPin* p = RawPin(i); p && p->IsConnected())
      return true;
  return false;
}

// An entry without a pin is written as "nil" to keep the place of those after it; ReadPins counts
// it and links nothing.
void TCVPinList::WritePins(TWriter* Writer) {
  Writer->WriteListBegin();
  for (Integer i = 0; i < RawCount(); ++i)
    if (TCVBasicPin* p = RawPin(i))
      p->WriteListEntry(Writer);
    else
      Writer->WriteIdent("nil");
  Writer->WriteListEnd();
}

void TCVPinList::ReadLinkItems(TReader* Reader, Integer Index, TCVPinType AType, TCVPinType AOtherType) {
  Reader->ReadListBegin();
  while (!Reader->EndOfList()) {
    if (Reader->NextValue() == vaList) {
      // (I [A] [D]), as a source stores its sinks.
      Reader->ReadListBegin();
      String I = Reader->ReadIdent();
      String A = Reader->NextValue() == vaIdent ? Reader->ReadIdent() : String();
      String D = Reader->EndOfList() ? I : Reader->ReadString();
      Reader->ReadListEnd();
      LinkListEntry(Index, AType, AOtherType, I, D, A);
    } else {
      String I = Reader->ReadIdent();
      LinkListEntry(Index, AType, AOtherType, I, I);
    }
  }
  Reader->ReadListEnd();
}

void TCVPinList::ReadPins(TReader* Reader) {
  Reader->ReadListBegin();
  // The counter i is the pin's index, and each pass has to consume exactly one pin's entry. A
  // plain identifier is the source of a sink; "Sinks", "Sources" and "State" are keywords followed
  // by a list.
  for (Integer i = 0; !Reader->EndOfList(); ++i) {
    if (Reader->NextValue() == vaList) {
      // (I D), or ((I A)) / (((I D) A)) for a link after another sink, as a
      // sink stores its source.
      String I, D, A;
      Reader->ReadListBegin();
      CVReadSourceNames(Reader, I, D, A);
      Reader->ReadListEnd();
      LinkListEntry(i, ptSink, ptSource, I, D, A);
      continue;
    }
    String ident = Reader->ReadIdent();
    if (ident == "nil")
      continue;
    if (ident == "Sinks") {
      // The keyword names the other ends: a pin with "Sinks" is itself the source, and one with
      // "Sources" is a multi sink.
      ReadLinkItems(Reader, i, ptSource, ptSink);
    } else if (ident == "Sources") {
      ReadLinkItems(Reader, i, ptMultiSink, ptSource);
    } else if (ident == "State") {
      Reader->ReadListBegin();
      // Starts as "State", so when no identifier follows the state data, none of the link branches
      // below applies.
      String last = ident;
      if (TCVBasicPin* pin = RawPin(i)) {
        pin->ReadStateConnectionsData(Reader);
      } else {
        // The pin comes later: the placeholder made for it keeps the group's
        // name (String(group) or the cross-form (String(group) member ...))
        // and joins the real pin to it when it takes over.
        String group;
        if (!Reader->EndOfList() && Reader->NextValue() == vaList) {
          Reader->ReadListBegin();
          group = Reader->ReadString();
          while (!Reader->EndOfList())
            Reader->SkipValue();
          Reader->ReadListEnd();
        }
        // The first name serves as the group unless the nested list gave one; further names are
        // read only to get past them.
        while (!Reader->EndOfList() && Reader->NextValue() != vaIdent && Reader->NextValue() != vaList) {
          String name = Reader->ReadString();
          if (group.empty())
            group = name;
        }
        // Called with empty names to fill the list up to entry i, so that RawPin(i) has a
        // placeholder to carry the group's name.
        LinkListEntry(i, ptState, ptState, String(), String());
        if (auto* placeholder = dynamic_cast<TCVUnloadedPin*>(RawPin(i)); placeholder && !group.empty())
          placeholder->SetStateName(group);
      }
      // After the state data may come ordinary links: a keyword with its list, or the single
      // source of a sink.
      if (!Reader->EndOfList() && Reader->NextValue() == vaIdent)
        last = Reader->ReadIdent();
      if (last == "Sinks")
        ReadLinkItems(Reader, i, ptSource, ptSink);
      else if (last == "Sources")
        ReadLinkItems(Reader, i, ptMultiSink, ptSource);
      else if (last != "State")
        LinkListEntry(i, ptSink, ptSource, last, last);
      while (!Reader->EndOfList())
        Reader->SkipValue();  // a form this reader does not take apart
      Reader->ReadListEnd();
    } else {
      LinkListEntry(i, ptSink, ptSource, ident, ident);
    }
  }
  Reader->ReadListEnd();
}

// Links the pin at Index to the one named by AIdent and ADisplay, creating placeholders for
// whichever end does not exist yet. AAfter optionally names the sink after which the new link is
// to be notified.
void TCVPinList::LinkListEntry(Integer Index, TCVPinType AType, TCVPinType AOtherType, const String& AIdent,
                               const String& ADisplay, const String& AAfter) {
  TComponent* root = FOwner ? CVGetRootComponent(FOwner) : nullptr;
  TCVBasicPin* pin = RawPin(Index);
  if (pin) {
    // Links read earlier may have made a placeholder under this pin's name. It is looked up by
    // identifier name, then by full name, and handed over to the pin before the new link is made.
    // The pin can itself be that placeholder, which is then left alone.
    auto* placeholder = dynamic_cast<TCVUnloadedPin*>(CVUnloadedPins().GetByIdentName(root, pin->GetFullIdentName(false)));
    if (!placeholder)
      placeholder = dynamic_cast<TCVUnloadedPin*>(CVUnloadedPins().GetByIdentName(root, pin->GetFullName(false)));
    if (placeholder && placeholder != pin)
      placeholder->PopulatePinAndDestroy(pin);
  } else {
    String path;
    if (FOwner)
      CVGetPath(FOwner, "TCVPinList", this, true, path);
    // Fills the gap up to Index, as entries are found by place: with one entry present and Index
    // 3, names ending in _Pin1, _Pin2 and _Pin3 are added. If no pin can be made the loop stops,
    // and the check below ends the call.
    while (RawCount() <= Index) {
      String name =
          FixLoadedName(RootName() + "." + (FOwner ? FOwner->Name() : String()) + "." + path + "._Pin" +
                        IntToStr(RawCount()));
      TCVBasicPin* p = CVInternalPins().GetByNameCreate(root, AType, name, name, name);
      if (!p)
        break;
      AddNamed(p, String());
    }
    pin = RawPin(Index);
  }
  if (!pin)
    return;
  const String from = pin->GetFullName(true);
  // Declared before the exit handler, which holds it by reference: the handler sees the pin found
  // further down and runs after ConnectAfter has used it.
  TCVBasicPin* after = nullptr;
  // A notify-after placeholder whose link did not take goes again.
  rtl::ScopeExit dropAfter([&] { CVDropUnusedAfterPin(after); });
  if (!AAfter.empty()) {
    String A = FixLoadedName(AAfter);
    after = CVInternalPins().GetByNameCreate(root, ptSink, A, A, from);
    if (auto* placeholder = dynamic_cast<TCVUnloadedPin*>(after))
      placeholder->MarkUsedAsAfter();
  }
  TCVBasicPin* other =
      CVInternalPins().GetByNameCreate(root, AOtherType, FixLoadedName(AIdent), FixLoadedName(ADisplay), from);
  // Without the other end no link is made, and the exit handler still deals with the notify-after
  // placeholder.
  if (other)
    pin->ConnectAfter(other, after);
}
