/*
 * Keeps an ordered list of entries the list does not own, together with the link from an entry
 * back to its list. SetList on the entry drives membership: it leaves the old list through
 * IntRemoveItem, then joins the new one through AddItem, which by itself does not set the back
 * link. The vector changes inside a write section of the list's lock, and NotifyProp is called
 * once that section has closed. Separate helpers find published object properties through class
 * info, and a mutex-guarded map holds entry classes by collection class.
 */
#include "controls/TRComponentCollection.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "rtl/Lists.h"

// ========================================================= TTRComponentItems
TTRComponentItems::TTRComponentItems(TComponent* AOwner, const Ref<IQBLock>& ALock)
    : FOwner(AOwner), FLock(ALock ? ALock : TQBLock::Create()) {}

void TTRComponentItems::BeforeDestruction() {
  // The entries are swapped into a local vector because SetList(nullptr) calls back into
  // IntRemoveItem, which would otherwise erase from the vector being walked. Here it finds FItems
  // already empty.
  std::vector<ITRComponentItem*> items;
  {
    auto w = FLock->WriteLock();
    items.swap(FItems);
  }
  for (ITRComponentItem* i : items)
    i->SetList(nullptr);
  TPersistent::BeforeDestruction();
}

void TTRComponentItems::AddItem(ITRComponentItem* AItem) {
  {
    auto w = FLock->WriteLock();
    // A null or already listed entry returns from the whole method, so NotifyProp is not called
    // either.
    if (!AItem || std::find(FItems.begin(), FItems.end(), AItem) != FItems.end())
      return;
    FItems.push_back(AItem);
  }
  NotifyProp();
}

void TTRComponentItems::RemoveItem(ITRComponentItem* AItem) {
  {
    auto w = FLock->WriteLock();
    auto it = std::find(FItems.begin(), FItems.end(), AItem);
    if (it == FItems.end())
      return;
    FItems.erase(it);
  }
  NotifyProp();
}

void TTRComponentItems::IntRemoveItem(ITRComponentItem* AItem) {
  auto w = FLock->WriteLock();
  auto it = std::find(FItems.begin(), FItems.end(), AItem);
  if (it != FItems.end())
    FItems.erase(it);
}

Integer TTRComponentItems::IndexOf(ITRComponentItem* AItem) const {
  auto r = FLock->ReadLock();
  auto it = std::find(FItems.begin(), FItems.end(), AItem);
  return it == FItems.end() ? -1 : static_cast<Integer>(it - FItems.begin());
}

// Takes no section itself: the caller must already hold one, and keep it while it uses the index.
void TTRComponentItems::CheckIndex(Integer Index) const {
  if (Index < 0 || Index >= static_cast<Integer>(FItems.size()))
    throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
}

void TTRComponentItems::Exchange(Integer Index1, Integer Index2) {
  {
    auto w = FLock->WriteLock();
    // Both indexes are checked before the swap, so a bad one leaves the order untouched.
    CheckIndex(Index1);
    CheckIndex(Index2);
    std::swap(FItems[static_cast<std::size_t>(Index1)], FItems[static_cast<std::size_t>(Index2)]);
  }
  NotifyProp();
}

void TTRComponentItems::Move(Integer CurIndex, Integer NewIndex) {
  {
    auto w = FLock->WriteLock();
    CheckIndex(CurIndex);
    CheckIndex(NewIndex);
    if (CurIndex == NewIndex)
      return;
    ITRComponentItem* item = FItems[static_cast<std::size_t>(CurIndex)];
    FItems.erase(FItems.begin() + CurIndex);
    // NewIndex is the final position, counted after the erase: with A, B, C, D, Move(0, 2) first
    // leaves B, C, D and then gives B, C, A, D. The last index inserts at the end.
    FItems.insert(FItems.begin() + NewIndex, item);
  }
  NotifyProp();
}

Integer TTRComponentItems::GetCount() const {
  auto r = FLock->ReadLock();
  return static_cast<Integer>(FItems.size());
}

ITRComponentItem* TTRComponentItems::GetItem(Integer Index) const {
  auto r = FLock->ReadLock();
  CheckIndex(Index);
  return FItems[static_cast<std::size_t>(Index)];
}

FV_PUBLISHED(TTRComponentItems, )

// ========================================================== property lookups
bool QBGetProperty(TObject* AInstance, const TClassInfo& AClass, TObject*& AValue) {
  AValue = nullptr;
  const TClassInfo* ci = AInstance ? GetClassInfo(AInstance) : nullptr;
  if (!ci)
    return false;
  for (const TPropInfo* p : GetPropList(ci)) {
    if (p->Kind != tkClass)
      continue;
    const TTypeInfo* t = p->PropType();
    // Tests the declared type of the property, not the class of the object it holds, and the first
    // match wins even when its value is null.
    if (t && t->ClassType && t->ClassType->InheritsFrom(&AClass)) {
      AValue = GetObjectProp(AInstance, p);
      return true;
    }
  }
  return false;
}

bool QBGetPropertyByName(TObject* AInstance, const String& AName, TObject*& AValue) {
  AValue = nullptr;
  const TPropInfo* p = AInstance ? GetPropInfo(AInstance, AName) : nullptr;
  if (!p || p->Kind != tkClass)
    return false;
  AValue = GetObjectProp(AInstance, p);
  return true;
}

bool QBGetObjPropertyName(TObject* AInstance, TObject* AObject, String& AName) {
  const TClassInfo* ci = AInstance && AObject ? GetClassInfo(AInstance) : nullptr;
  if (!ci)
    return false;
  // Compares object identity and stops at the first match; AName keeps its old value when nothing
  // matches.
  for (const TPropInfo* p : GetPropList(ci))
    if (p->Kind == tkClass && GetObjectProp(AInstance, p) == AObject) {
      AName = p->Name;
      return true;
    }
  return false;
}

// ========================================================== designer registry
namespace {
struct TRCollectionRegistry {
  std::mutex Mutex;
  std::map<const TClassInfo*, std::vector<TTRCollectionComponentClass>> Map;
};
TRCollectionRegistry& TRCollectionRegistryInstance() {
  // Never deleted, so the registry stays usable while other static objects are being destroyed.
  static TRCollectionRegistry* r = new TRCollectionRegistry;  // lives for the process
  return *r;
}
}  // namespace

void TRRegisterCollectionComponent(std::initializer_list<const TClassInfo*> AKinds, const TClassInfo& AClass,
                                   const String& AGroupName) {
  auto& r = TRCollectionRegistryInstance();
  std::lock_guard<std::mutex> g(r.Mutex);
  for (const TClassInfo* kind : AKinds) {
    auto& list = r.Map[kind];
    // Registering a class again for the same kind only replaces its group name and keeps its place
    // in the order.
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.Class == &AClass; });
    if (it != list.end())
      it->GroupName = AGroupName;
    else
      list.push_back({&AClass, AGroupName});
  }
}

std::vector<TTRCollectionComponentClass> TRCollectionComponents(const TClassInfo& AKind) {
  auto& r = TRCollectionRegistryInstance();
  std::lock_guard<std::mutex> g(r.Mutex);
  // Uses find, not operator[], so asking for an unknown kind adds no empty entry. The result is a
  // copy, which callers can walk without the mutex.
  auto it = r.Map.find(&AKind);
  return it == r.Map.end() ? std::vector<TTRCollectionComponentClass>{} : it->second;
}

std::function<void(TObject*, TObject*)> GQBRemoveCollectionControlFMX;

void TRRemoveCollectionControl(TObject* AParent, TObject* AControl) {
  if (GQBRemoveCollectionControlFMX)
    GQBRemoveCollectionControlFMX(AParent, AControl);
}

// ========================================================== TTRComponentItem
void TTRComponentItem::SetList(TTRComponentItems* Value) {
  if (Value == FOwnerList)
    return;
  if (FOwnerList)
    FOwnerList->IntRemoveItem(this);
  // Set before AddItem, so a NotifyProp override that runs from there already sees the entry's new
  // list.
  FOwnerList = Value;
  if (Value) {
    Value->AddItem(this);
    SetListOwner(Value->OwnerComponent());
  }
  CVComponentOwnerChanged(this);
}

void TTRComponentItem::SetIndex(Integer Value) {
  const Integer cur = GetIndex();
  if (cur < 0)
    return;
  // A non-negative cur proves that the list exists and holds this entry, so the upper bound is at
  // least 0. With three entries, 9 becomes 2 and -4 becomes 0.
  Value = std::clamp(Value, 0, FOwnerList->GetCount() - 1);
  if (Value == cur)
    return;
  // Swaps rather than shifts: moving C to 0 in A, B, C gives C, B, A.
  FOwnerList->Exchange(cur, Value);
  CVComponentIndexChanged(this, Value);
}

void TTRComponentItem::BeforeDestruction() {
  if (TTRComponentItems* list = FOwnerList) {
    auto s = list->Lock()->StopLock();
    // Unlike SetList(nullptr), this route calls the list's NotifyProp.
    list->RemoveItem(this);
    FOwnerList = nullptr;
  }
  TQBComponent::BeforeDestruction();
}

FV_PUBLISHED(TTRComponentItem, )
