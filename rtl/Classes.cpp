/*
 * Implements object assignment, the component ownership tree and collections of items. A
 * component's constructor only enters it in its owner's list; AfterConstruction then announces it,
 * and BeforeDestruction announces its end, frees what it owns and takes it off the list. Names tie
 * components to published fields of the owner, so owner and name must be set when a field is bound
 * or cleared. Collection items join and leave in the same two hooks, through InsertItem and
 * RemoveItem, and updates are held back while the collection's update count is above zero.
 */
#include "rtl/Classes.h"

#include "rtl/Filer.h"
#include "rtl/Scope.h"

#include <algorithm>
#include <iterator>
#include <utility>

// ------------------------------------------------------------------ TPersistent
const TClassInfo& TPersistent::StaticClassInfo() {
  // Built on the first call and kept for the rest of the run, so pointers to it stay valid.
  static const TClassInfo* ci = TClassBuilder<TPersistent>("TPersistent").Build();
  return *ci;
}

// The fallback for classes that do not know Source: the question is turned round and Source may
// copy itself into this object. A null Source raises "Cannot assign a nil to a ..." at once.
void TPersistent::Assign(TPersistent* Source) {
  if (Source)
    Source->AssignTo(this);
  else
    AssignError(nullptr);
}

// Nobody knew how to copy. The error is raised on Dest, so that the message names this object as
// the source.
void TPersistent::AssignTo(TPersistent* Dest) { Dest->AssignError(this); }

void TPersistent::AssignError(TPersistent* Source) {
  String from = Source ? Source->ClassName() : String("nil");
  throw EConvertError("Cannot assign a " + from + " to a " + ClassName());
}

// Joins the owner's path and this class name: under an owner with the path "Form1", a TFont gives
// "Form1.TFont". An owner with an empty path adds nothing.
String TPersistent::GetNamePath() const {
  String result = ClassName();
  if (TPersistent* owner = GetOwner()) {
    String s = owner->GetNamePath();
    if (!s.empty())
      result = s + "." + result;
  }
  return result;
}

// ------------------------------------------------------------------- TComponent
FV_PUBLISHED(TComponent,
  .Prop("Name", &TComponent::Name, &TComponent::SetName).Stored(false)
  .Prop("Tag", &TComponent::Tag).Default(0))

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
  // Data only: the owner is told in AfterConstruction, once this one is whole.
  if (AOwner) {
    // FInserted is still false here, so the owner's Notification walk skips this entry until
    // AfterConstruction or InsertComponent sets it.
    AOwner->FComponents.push_back(this);
    if (AOwner->FComponentState.Contains(csDesigning))
      FComponentState.Include(csDesigning);
  }
}

void TComponent::AfterConstruction() {
  TPersistent::AfterConstruction();
  // InsertComponent may have announced this component already; FInserted keeps opInsert from being
  // sent twice.
  if (FOwner && !FInserted) {
    FInserted = true;
    FOwner->Notification(this, opInsert);
  }
}

// The order matters: the whole subtree is marked csDestroying, linked components are told, owned
// ones are freed, and only then does this one leave its owner.
void TComponent::BeforeDestruction() {
  if (!FComponentState.Contains(csDestroying))
    Destroying();
  // Free notifications: each linked component is told, and unlinks itself.
  while (!FFreeNotifies.empty()) {
    TComponent* c = FFreeNotifies.back();
    // Taken off before the call: the base Notification of c calls back into RemoveFreeNotification
    // here, which must find nothing, and the loop must shrink.
    FFreeNotifies.pop_back();
    c->Notification(this, opRemove);
  }
  DestroyComponents();
  if (FOwner)
    FOwner->RemoveComponent(this);
  TPersistent::BeforeDestruction();
}

// Copies share one bool, so Freeing reaches every holder. A token first requested while the
// component is being freed starts out false.
std::shared_ptr<const bool> TComponent::Alive() {
  if (!FAlive)
    FAlive = std::make_shared<bool>(!FFreeing);
  return FAlive;
}

void TComponent::Freeing() noexcept {
  FFreeing = true;
  if (FAlive)
    *FAlive = false;
}

// Runs when derived parts are already gone, so it works on the lists directly and notifies only an
// owner that had heard of the insertion.
TComponent::~TComponent() {
  TComponent::Freeing();  // a component deleted without Free
  // Normally empty by now; a constructor that threw leaves this one in its
  // owner's list, and owned components that were never freed are freed here.
  if (FOwner) {
    TComponent* owner = FOwner;
    auto& v = owner->FComponents;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    FOwner = nullptr;
    // Those told of the insertion must not keep the pointer.
    if (FInserted)
      CatchAll([&] { owner->Notification(this, opRemove); });
  }
  while (!FComponents.empty()) {
    TComponent* c = FComponents.back();
    FComponents.pop_back();
    // Unlinked before Free, or the child's BeforeDestruction would call RemoveComponent on this
    // half-destroyed owner.
    c->FOwner = nullptr;
    c->Free();
  }
  // Links exist on both sides; the other side is erased here without any virtual call. No
  // component links to itself, so the list being walked does not change.
  for (TComponent* c : FFreeNotifies) {
    auto& v = c->FFreeNotifies;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
}

// The flag test stops a second pass over a subtree that is already marked.
void TComponent::Destroying() {
  if (FComponentState.Contains(csDestroying))
    return;
  FComponentState.Include(csDestroying);
  for (TComponent* c : FComponents)
    c->Destroying();
}

// Frees from the end. A component flagged csFreeNotification goes through RemoveComponent, so that
// its siblings hear opRemove; the others are unlinked quietly. Either way it is off the list
// before Free, so the loop ends even if the destructor does nothing about its owner.
void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    TComponent* c = FComponents.back();
    if (c->FComponentState.Contains(csFreeNotification))
      RemoveComponent(c);
    else {
      // Needs FOwner to find the field, so it comes before Remove.
      c->SetReference(false);
      Remove(c);
    }
    c->Free();
  }
}

TComponent* TComponent::Components(int Index) const {
  if (Index < 0 || Index >= ComponentCount())
    throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return FComponents[static_cast<std::size_t>(Index)];
}

int TComponent::ComponentIndex() const {
  if (!FOwner)
    return -1;
  auto& v = FOwner->FComponents;
  auto it = std::find(v.begin(), v.end(), this);
  return it == v.end() ? -1 : static_cast<int>(it - v.begin());
}

// Value is clamped to the list: with 4 components, 9 becomes 3 and -2 becomes 0. Without an owner
// nothing happens.
void TComponent::SetComponentIndex(int Value) {
  if (!FOwner)
    return;
  auto& v = FOwner->FComponents;
  int cur = ComponentIndex();
  if (cur < 0)
    return;
  int n = static_cast<int>(v.size());
  if (Value < 0)
    Value = 0;
  if (Value >= n)
    Value = n - 1;
  if (Value == cur)
    return;
  // Erasing first makes Value the final position: moving A in A,B,C,D to 2 gives B,C,A,D.
  v.erase(v.begin() + cur);
  v.insert(v.begin() + Value, this);
}

// Looks at directly owned components only. An empty name finds nothing, although unnamed
// components may exist.
TComponent* TComponent::FindComponent(std::string_view AName) const {
  if (AName.empty())
    return nullptr;
  for (TComponent* c : FComponents)
    if (SameText(c->FName, AName))
      return c;
  return nullptr;
}

// A change of case alone passes, and so does clearing the name. A null AComponent skips the check;
// SetName passes it when there is no owner, which still lets an override see the rename.
void TComponent::ValidateRename(TComponent* AComponent, const String& CurName, const String& NewName) {
  if (AComponent && !SameText(CurName, NewName) && !NewName.empty()) {
    TComponent* other = FindComponent(NewName);
    if (other && other != AComponent)
      throw EComponentError("A component named " + NewName + " already exists");
  }
}

// All checks come before the first change, so a refused name leaves name and field as they were.
void TComponent::SetName(const String& NewName) {
  if (FName == NewName)
    return;
  if (!NewName.empty() && !IsValidIdent(NewName))
    throw EComponentError("'" + NewName + "' is not a valid component name");
  if (FOwner)
    FOwner->ValidateRename(this, FName, NewName);
  else
    ValidateRename(nullptr, FName, NewName);
  // Clears the field of the old name while FName still holds it; after the exchange that field
  // could not be found.
  SetReference(false);
  String oldName = std::exchange(FName, NewName);
  // A field of the new name that cannot hold this component refuses the
  // rename: the old name and its binding come back.
  rtl::ScopeFail restore([&] {
    // Runs while the binding error is on its way out, hence CatchAll around the second attempt to
    // bind.
    FName.swap(oldName);
    CatchAll([&] { SetReference(true); });
  });
  SetReference(true);
}

// Without an owner, a name or a published field of that name there is nothing to bind, and that is
// no error. Only a field that refuses the component raises one.
void TComponent::SetReference(bool Enable) {
  if (!FOwner || FName.empty())
    return;
  const TClassInfo* ci = FOwner->ClassInfo();
  const TFieldInfo* f = ci ? ci->FindField(FName) : nullptr;
  if (!f)
    return;
  if (Enable) {
    if (!f->Set(FOwner, this))
      throw EComponentError("Field " + f->Name + " of " + FOwner->ClassName() + " cannot hold a " + ClassName());
  } else {
    f->Set(FOwner, nullptr);
  }
}

void TComponent::Insert(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
}

// Only edits the list and the back pointer; callers send notifications and clear the field
// beforehand.
void TComponent::Remove(TComponent* AComponent) {
  FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), AComponent), FComponents.end());
  AComponent->FOwner = nullptr;
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->FOwner == this)
    return;
  // Checked before the old owner lets go, so a name clash leaves the component where it was. The
  // empty current name makes the check run even though the name itself does not change.
  ValidateRename(AComponent, String(), AComponent->FName);
  if (AComponent->FOwner)
    AComponent->FOwner->RemoveComponent(AComponent);
  Insert(AComponent);
  // Lets Notification reach the component, which therefore hears of its own insertion below.
  AComponent->FInserted = true;
  AComponent->SetReference(true);
  if (FComponentState.Contains(csDesigning))
    AComponent->SetDesigning(true);
  Notification(AComponent, opInsert);
}

// opRemove goes out while the component is still listed and bound, so handlers can look it up.
void TComponent::RemoveComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->FOwner != this)
    return;
  Notification(AComponent, opRemove);
  AComponent->SetReference(false);
  Remove(AComponent);
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this)
    return;
  // Components with the same owner need no link: the owner's broadcast reaches both. The flag set
  // below makes DestroyComponents send that broadcast.
  if (!FOwner || AComponent->FOwner != FOwner) {
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
      FFreeNotifies.push_back(AComponent);
      // Builds the other half of the link. That call comes back here once, finds the entry and
      // stops.
      AComponent->FreeNotification(this);
    }
  }
  FComponentState.Include(csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  auto it = std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent);
  if (it == FFreeNotifies.end())
    return;
  // Erased before the mirrored call, which ends the recursion when it comes back.
  FFreeNotifies.erase(it);
  AComponent->RemoveFreeNotification(this);
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent)
    RemoveFreeNotification(AComponent);
  // Told to every owned component that is whole (one still in its constructor
  // is skipped); the list may shrink while it is walked.
  for (std::size_t i = FComponents.size(); i > 0;) {
    --i;
    // A handler removed entries behind the walk. With 5 entries, if the handler of index 4 leaves
    // 2, i drops to 3, is reset to 2, and the walk goes on at index 1.
    if (i >= FComponents.size()) {
      i = FComponents.size();
      continue;
    }
    if (FComponents[i]->FInserted)
      FComponents[i]->Notification(AComponent, Operation);
  }
}

void TComponent::SetSubComponent(bool IsSubComponent) {
  if (IsSubComponent)
    FComponentStyle.Include(csSubComponent);
  else
    FComponentStyle.Exclude(csSubComponent);
}

void TComponent::SetDesigning(bool Value, bool SetChildren) {
  if (Value)
    FComponentState.Include(csDesigning);
  else
    FComponentState.Exclude(csDesigning);
  if (SetChildren)
    for (TComponent* c : FComponents)
      c->SetDesigning(Value, true);
}

void TComponent::SetLoadingState(bool Loading, bool Reading) {
  if (Loading)
    FComponentState.Include(csLoading);
  else
    FComponentState.Exclude(csLoading);
  if (Reading)
    FComponentState.Include(csReading);
  else
    FComponentState.Exclude(csReading);
}

void TComponent::Loaded() { FComponentState.Exclude(csLoading); }

void TComponent::GetChildren(const std::function<void(TComponent*)>& Proc, TComponent* Root) {
  if (Root != this)
    return;
  // A copy, so that Proc may change the component list.
  std::vector<TComponent*> children = FComponents;
  for (TComponent* c : children)
    if (!c->FComponentStyle.Contains(csSubComponent))
      Proc(c);
}

void TComponent::DefineProperties(TFiler* Filer) {
  // The design position, unless the class publishes its own Left and Top.
  const TClassInfo* ci = ClassInfo();
  // One call serves both directions: a reader uses the first function, a writer the second, and
  // the last argument leaves a zero position out of the file.
  if (!ci->FindProp("Left")) {
    Filer->DefineProperty(
        "Left", [this](TReader* r) { DesignLeft = r->ReadInteger(); },
        [this](TWriter* w) { w->WriteInteger(DesignLeft); }, DesignLeft != 0);
  }
  if (!ci->FindProp("Top")) {
    Filer->DefineProperty(
        "Top", [this](TReader* r) { DesignTop = r->ReadInteger(); },
        [this](TWriter* w) { w->WriteInteger(DesignTop); }, DesignTop != 0);
  }
}

// -------------------------------------------------------------- collections
FV_PUBLISHED(TCollectionItem)
FV_PUBLISHED(TCollection)

TCollectionItem::~TCollectionItem() {
  // Reached with a collection only if BeforeDestruction did not detach the item; no notice is sent
  // at this stage.
  if (FCollection)
    FCollection->RemoveItem(this, false);
}

void TCollectionItem::AfterConstruction() {
  TPersistent::AfterConstruction();
  if (TCollection* c = FCollection) {
    // The constructor merely noted the collection. InsertItem sets the pointer again together with
    // the ID, once the item is in the list.
    FCollection = nullptr;
    c->InsertItem(this);
  }
}

void TCollectionItem::BeforeDestruction() {
  if (FCollection)
    FCollection->RemoveItem(this, true);
  TPersistent::BeforeDestruction();
}

// The old collection sees cnExtracting first, then the new one gives the item a fresh ID and sends
// cnAdded.
void TCollectionItem::SetCollection(TCollection* Value) {
  if (FCollection == Value)
    return;
  if (FCollection)
    FCollection->RemoveItem(this, true);
  if (Value)
    Value->InsertItem(this);
}

int TCollectionItem::Index() const {
  if (!FCollection)
    return -1;
  auto& v = FCollection->FItems;
  auto it = std::find(v.begin(), v.end(), this);
  return it == v.end() ? -1 : static_cast<int>(it - v.begin());
}

void TCollectionItem::SetIndex(int Value) {
  int cur = Index();
  if (cur >= 0 && cur != Value) {
    // Move clamps the target, so a value beyond the end puts the item last.
    FCollection->Move(cur, Value);
    Changed(true);
  }
}

TPersistent* TCollectionItem::GetOwner() const { return FCollection; }

String TCollectionItem::GetNamePath() const {
  if (FCollection)
    return FCollection->GetNamePath() + "[" + std::to_string(Index()) + "]";
  return ClassName();
}

void TCollectionItem::Changed(bool AllItems) {
  if (FCollection && FCollection->FUpdateCount == 0)
    FCollection->Update(AllItems ? nullptr : this);
}

TCollection::TCollection(const TClassInfo& ItemClass, TPersistent* AOwner)
    : FItemClass(&ItemClass), FOwner(AOwner) {}

void TCollection::BeforeDestruction() {
  // Never lowered again, so the deletions below cause no Update calls.
  FUpdateCount = 1;
  while (!FItems.empty())
    DeleteItem(FItems.back());
  TPersistent::BeforeDestruction();
}

TCollection::~TCollection() {
  for (TCollectionItem* item : FItems) {
    // Cleared first so that the item's own end does not edit the list being walked.
    item->FCollection = nullptr;
    item->Free();
  }
}

TCollectionItem* TCollection::Items(int Index) const {
  if (Index < 0 || Index >= Count())
    throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return FItems[static_cast<std::size_t>(Index)];
}

TCollectionItem* TCollection::Add() {
  if (!FItemClass->CreateItem)
    throw EInvalidOperation("Cannot create an item of class " + FItemClass->Name);
  // The item enters the list through its AfterConstruction, not here.
  TPersistent* p = FItemClass->CreateItem(this);
  auto* item = dynamic_cast<TCollectionItem*>(p);
  if (!item) {
    p->Free();
    throw EInvalidOperation(FItemClass->Name + " is not a collection item class");
  }
  return item;
}

TCollectionItem* TCollection::Insert(int Index) {
  TCollectionItem* item = Add();
  // The item was appended and announced at the end; now it moves to Index, clamped to the list.
  item->SetIndex(Index);
  return item;
}

void TCollection::DeleteItem(TCollectionItem* Item) {
  // Told once, as cnDeleting; the item is then freed without a second notice.
  Notify(Item, cnDeleting);
  RemoveItem(Item, false);
  Item->Free();
}

void TCollection::Delete(int Index) {
  DeleteItem(Items(Index));
  Changed();
}

void TCollection::Clear() {
  if (FItems.empty())
    return;
  // Holds back Update until the last item is gone, giving one call instead of one per item.
  rtl::UpdateGuard update(*this);
  while (!FItems.empty())
    DeleteItem(FItems.back());
}

TCollectionItem* TCollection::FindItemID(int ID) const {
  for (TCollectionItem* item : FItems)
    if (item->FID == ID)
      return item;
  return nullptr;
}

void TCollection::Exchange(int Index1, int Index2) {
  // Called only for the range check: both indexes are tested before anything is swapped.
  Items(Index1);
  Items(Index2);
  std::swap(FItems[static_cast<std::size_t>(Index1)], FItems[static_cast<std::size_t>(Index2)]);
  Changed();
}

// Does not call Changed; SetIndex does that itself, and other callers have to.
void TCollection::Move(int CurIndex, int NewIndex) {
  TCollectionItem* item = Items(CurIndex);
  if (NewIndex < 0)
    NewIndex = 0;
  if (NewIndex >= Count())
    NewIndex = Count() - 1;
  FItems.erase(FItems.begin() + CurIndex);
  FItems.insert(FItems.begin() + NewIndex, item);
}

void TCollection::Assign(TPersistent* Source) {
  auto* src = dynamic_cast<TCollection*>(Source);
  if (!src) {
    TPersistent::Assign(Source);
    return;
  }
  // Clearing the target would otherwise empty the source too.
  if (src == this)
    return;
  rtl::UpdateGuard update(*this);
  Clear();
  for (int i = 0; i < src->Count(); ++i)
    Add()->Assign(src->Items(i));
}

// An EndUpdate without a BeginUpdate leaves the count at 0 and still reports a change.
void TCollection::EndUpdate() {
  if (FUpdateCount > 0)
    --FUpdateCount;
  Changed();
}

void TCollection::Changed() {
  if (FUpdateCount == 0)
    Update(nullptr);
}

void TCollection::InsertItem(TCollectionItem* Item) {
  FItems.push_back(Item);
  Item->FCollection = this;
  // The counter is never set back, so an ID is not given out again after its item has gone.
  Item->FID = FNextID++;
  Notify(Item, cnAdded);
  Changed();
}

// Searched from the end, where Clear and the collection's end take their
// items: from the front, freeing a large collection took minutes.
void TCollection::RemoveItem(TCollectionItem* Item, bool DoNotify) {
  const auto find = [this, Item] { return std::find(FItems.rbegin(), FItems.rend(), Item); };
  if (find() == FItems.rend())
    return;
  if (DoNotify)
    Notify(Item, cnExtracting);
  // Searched again because the notice may have changed the list.
  const auto it = find();
  if (it != FItems.rend())
    FItems.erase(std::next(it).base());
  Item->FCollection = nullptr;
  if (DoNotify)
    Changed();
}

String TCollection::PropName() const {
  TPersistent* owner = GetOwner();
  if (!owner)
    return String();
  // The property is found by its value: the one whose object is this collection.
  for (const TPropInfo* p : GetPropList(owner->ClassInfo()))
    if (p->Kind == tkClass && p->GetObj(owner) == this)
      return p->Name;
  return String();
}

String TCollection::GetNamePath() const {
  TPersistent* owner = GetOwner();
  if (!owner)
    return ClassName();
  String s = owner->GetNamePath();
  if (s.empty())
    return ClassName();
  String prop = PropName();
  if (prop.empty())
    return ClassName();
  return s + "." + prop;
}
