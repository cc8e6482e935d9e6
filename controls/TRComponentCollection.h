// Component collections: a list of components that a component publishes
// as one property; every entry is a component of its own (named, streamed
// and freed by its owner) that knows its list.
//
// The list holds no ownership: entries belong to their owner components. An
// entry leaves its list when freed; a list being freed first lets every entry
// go (SetList(nullptr)). The list's operations run under a write section of
// its lock (a component's lock: other threads that set properties through it
// are kept out); a list in its stop state is changed all the same.
//
// Also here: typed lookups of published object properties (never object
// addresses in integers), the registry of entry classes per collection
// class for the designer, and the hook with which a collection takes an FMX
// control out of its FMX parent.
#pragma once

#include <functional>
#include <vector>

#include "pins/QBComponent.h"

class TTRComponentItems;

// What an entry of a component collection answers.
class ITRComponentItem {
public:
  virtual TPersistent* GetOwnerProperty() = 0;
  virtual Integer GetIndex() = 0;
  virtual void SetList(TTRComponentItems* Value) = 0;
  virtual TTRComponentItems* GetList() = 0;
  virtual void SetListOwner(TComponent* Value) = 0;
  virtual TComponent* GetListOwner() = 0;
  virtual TComponent* GetComponentInstance() = 0;
  virtual void SetIndex(Integer Value) = 0;
  virtual bool GetHasEnable() = 0;
  virtual bool GetCanDisable() = 0;
  virtual bool GetIsEnabled() = 0;
  virtual void SetIsEnabled(bool Value) = 0;

protected:
  ~ITRComponentItem() = default;
};

class TTRComponentItems : public TPersistent {
  FV_CLASS(TTRComponentItems, TPersistent)
  // AOwner: the component that publishes the list; ALock: its lock.
  TTRComponentItems(TComponent* AOwner, const Ref<IQBLock>& ALock);
  void BeforeDestruction() override;

  TComponent* OwnerComponent() const { return FOwner; }
  TPersistent* GetOwner() const override { return FOwner; }
  const Ref<IQBLock>& Lock() const { return FLock; }

  // Appends AItem (once), then NotifyProp.
  virtual void AddItem(ITRComponentItem* AItem);
  // Removes AItem, then NotifyProp; an item not in the list: nothing.
  void RemoveItem(ITRComponentItem* AItem);
  // Removes AItem without notification.
  void IntRemoveItem(ITRComponentItem* AItem);
  Integer IndexOf(ITRComponentItem* AItem) const;
  // Exchanges two entries (EListError outside 0 .. Count - 1), then NotifyProp.
  void Exchange(Integer Index1, Integer Index2);
  // Takes the entry at CurIndex out and puts it at NewIndex, the entries
  // between shifting by one (EListError outside 0 .. Count - 1), then NotifyProp.
  void Move(Integer CurIndex, Integer NewIndex);
  Integer GetCount() const;
  ITRComponentItem* GetItem(Integer Index) const;  // EListError outside 0 .. Count - 1

protected:
  // After every change of the list.
  virtual void NotifyProp() {}

private:
  void CheckIndex(Integer Index) const;
  TComponent* FOwner;
  Ref<IQBLock> FLock;
  std::vector<ITRComponentItem*> FItems;
};

// ------------------------------------------------------------ property lookups
// A published object property of AInstance whose object is of class AClass
// (or a descendant): true and its object (which may be nullptr) in AValue.
bool QBGetProperty(TObject* AInstance, const TClassInfo& AClass, TObject*& AValue);
// The published object property named AName: true and its object in AValue.
bool QBGetPropertyByName(TObject* AInstance, const String& AName, TObject*& AValue);
// The name of AInstance's published object property that holds AObject.
bool QBGetObjPropertyName(TObject* AInstance, TObject* AObject, String& AName);

// ------------------------------------------------------------ designer registry
struct TTRCollectionComponentClass {
  const TClassInfo* Class = nullptr;
  String GroupName;
};
// Registers AClass (with its group) for each collection class of AKinds.
void TRRegisterCollectionComponent(std::initializer_list<const TClassInfo*> AKinds, const TClassInfo& AClass,
                                   const String& AGroupName);
// The entry classes registered for a collection class, in registration order.
std::vector<TTRCollectionComponentClass> TRCollectionComponents(const TClassInfo& AKind);

// ------------------------------------------------------------ FMX removal hook
// Set by the FMX collection unit: takes AControl out of AParent's FMX
// children. Main thread.
extern std::function<void(TObject* AParent, TObject* AControl)> GQBRemoveCollectionControlFMX;
// Calls the hook when set.
void TRRemoveCollectionControl(TObject* AParent, TObject* AControl);

// ------------------------------------------------------------ TTRComponentItem
// A non-visual family component that can be an entry of a component collection.
class TTRComponentItem : public TQBComponent, public ITRComponentItem {
  FV_CLASS(TTRComponentItem, TQBComponent)
  explicit TTRComponentItem(TComponent* AOwner) : TQBComponent(AOwner) {}
  void BeforeDestruction() override;

  TPersistent* GetOwnerProperty() override { return FOwnerList; }
  Integer GetIndex() override { return FOwnerList ? FOwnerList->IndexOf(this) : -1; }
  void SetList(TTRComponentItems* Value) override;
  TTRComponentItems* GetList() override { return FOwnerList; }
  void SetListOwner(TComponent* Value) override { FOwnerComponent = Value; }
  TComponent* GetListOwner() override { return FOwnerComponent; }
  TComponent* GetComponentInstance() override { return this; }
  void SetIndex(Integer Value) override;
  bool GetHasEnable() override { return false; }
  bool GetCanDisable() override { return false; }
  bool GetIsEnabled() override { return true; }
  void SetIsEnabled(bool) override {}
  virtual const TClassInfo& GetCollectionClass() const { return TTRComponentItems::StaticClassInfo(); }

protected:
  TTRComponentItems* FOwnerList = nullptr;
  TComponent* FOwnerComponent = nullptr;
};
