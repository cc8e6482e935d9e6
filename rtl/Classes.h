// Persistent objects, components and collections.
//
// Ownership rules:
//  - A component with an owner is owned by it: the owner frees its components
//    (last first) when it is freed. Components are made with Create<T>(owner)
//    and ended with Free(); the owner's list and the notifications are updated
//    in AfterConstruction and BeforeDestruction, while every object is whole.
//  - A component with a name is bound to its owner's published field of the same
//    name; the field is cleared when the component leaves the owner or is renamed.
//  - FreeNotification links two components in both directions; each is told
//    (Notification opRemove) when the other is freed.
//  - A collection owns its items; an item made with Create<TItem>(collection)
//    joins the collection in AfterConstruction and leaves it when freed.
#pragma once

#include "rtl/System.h"
#include "rtl/TypInfo.h"

#include <memory>
#include <vector>

class TFiler;
class TReader;
class TWriter;

// ------------------------------------------------------------------ TPersistent
class TPersistent : public TObject {
public:
  using inherited = TObject;
  static const TClassInfo& StaticClassInfo();
  virtual const TClassInfo* ClassInfo() const { return &StaticClassInfo(); }
  String ClassName() const override { return ClassInfo()->Name; }
  bool InheritsFrom(const TClassInfo& cls) const { return ClassInfo()->InheritsFrom(&cls); }

  // Copies Source into this object; the base asks Source to AssignTo this, and
  // the base AssignTo raises EConvertError "Cannot assign a X to a Y".
  virtual void Assign(TPersistent* Source);
  // "Owner.Path.ClassName" for sub-objects, the name for components.
  virtual String GetNamePath() const;
  virtual TPersistent* GetOwner() const { return nullptr; }
  // Pseudo-properties written to and read from form files.
  virtual void DefineProperties(TFiler* Filer) {}

protected:
  virtual void AssignTo(TPersistent* Dest);
  [[noreturn]] void AssignError(TPersistent* Source);
};

// ------------------------------------------------------------------- TComponent
enum TComponentStateFlag {
  csLoading, csReading, csWriting, csDestroying, csDesigning, csAncestor, csUpdating, csFixups,
  csFreeNotification, csInline, csDesignInstance
};
FV_ENUM_INFO(TComponentStateFlag, csLoading, csReading, csWriting, csDestroying, csDesigning, csAncestor,
             csUpdating, csFixups, csFreeNotification, csInline, csDesignInstance)
using TComponentState = TSet<TComponentStateFlag>;

enum TComponentStyleFlag { csInheritable, csCheckPropAvail, csSubComponent, csTransient };
FV_ENUM_INFO(TComponentStyleFlag, csInheritable, csCheckPropAvail, csSubComponent, csTransient)
using TComponentStyle = TSet<TComponentStyleFlag>;

enum TOperation { opInsert, opRemove };

class TComponent : public TPersistent {
  FV_CLASS(TComponent, TPersistent)
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  TComponent* Owner() const { return FOwner; }
  const String& Name() const { return FName; }
  // Renames: the name must be an identifier (or empty) and unique among the
  // owner's components (EComponentError).
  virtual void SetName(const String& NewName);
  NativeInt Tag = 0;

  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int Index) const;  // EListError when out of range
  int ComponentIndex() const;               // -1 without owner
  void SetComponentIndex(int Value);
  TComponent* FindComponent(std::string_view AName) const;  // case-insensitive; nullptr when none

  void InsertComponent(TComponent* AComponent);  // takes over AComponent from its owner
  void RemoveComponent(TComponent* AComponent);
  void DestroyComponents();
  void Destroying();

  // AComponent is told (Notification opRemove) when this component is freed,
  // and this one when AComponent is.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);
  virtual void Notification(TComponent* AComponent, TOperation Operation);

  TComponentState ComponentState() const { return FComponentState; }
  TComponentStyle ComponentStyle() const { return FComponentStyle; }
  void SetSubComponent(bool IsSubComponent);
  void SetDesigning(bool Value, bool SetChildren = true);
  // The reader's hooks: the loading flags (csLoading, csReading) on this one.
  void SetLoadingState(bool Loading, bool Reading);
  void IncludeState(TComponentStateFlag Flag) { FComponentState.Include(Flag); }
  void ExcludeState(TComponentStateFlag Flag) { FComponentState.Exclude(Flag); }
  // Called after the whole form is read; the base clears csLoading.
  virtual void Loaded();
  // The reader's hook for nested objects: the object a component stands in
  // within a form file (controls take it as their parent); the base ignores it.
  virtual void SetParentComponent(TComponent* Value) {}
  // The components written after this one's properties: the root writes the
  // components it owns (sub-components excepted).
  virtual void GetChildren(const std::function<void(TComponent*)>& Proc, TComponent* Root);
  virtual void ValidateRename(TComponent* AComponent, const String& CurName, const String& NewName);

  TPersistent* GetOwner() const override { return FOwner; }
  String GetNamePath() const override { return FName; }
  void DefineProperties(TFiler* Filer) override;

  // Design position of a non-visual component ("Left"/"Top" in form files).
  Integer DesignLeft = 0;
  Integer DesignTop = 0;

  // Reads true until this component starts to be freed. Copy it before
  // running a handler that may free the component and check it after: a
  // false one means nothing of the component may be touched. Made on first
  // request; main thread only, as the component is.
  std::shared_ptr<const bool> Alive();

protected:
  // Clears the liveness token, before any BeforeDestruction runs.
  void Freeing() noexcept override;

private:
  void SetReference(bool Enable);
  void Insert(TComponent* AComponent);
  void Remove(TComponent* AComponent);

  TComponent* FOwner = nullptr;
  String FName;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
  TComponentState FComponentState;
  TComponentStyle FComponentStyle = {csInheritable};
  bool FInserted = false;  // AfterConstruction has told the owner
  bool FFreeing = false;   // Free has begun
  std::shared_ptr<bool> FAlive;  // the liveness token, once asked for
};

// -------------------------------------------------------------- collections
class TCollection;

enum TCollectionNotification { cnAdded, cnExtracting, cnDeleting };

class TCollectionItem : public TPersistent {
  FV_CLASS(TCollectionItem, TPersistent)
  explicit TCollectionItem(TCollection* Collection) : FCollection(Collection) {}
  ~TCollectionItem() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  TCollection* Collection() const { return FCollection; }
  void SetCollection(TCollection* Value);
  int ID() const { return FID; }
  int Index() const;
  virtual void SetIndex(int Value);
  virtual String GetDisplayName() const { return ClassName(); }
  virtual void SetDisplayName(const String& Value) { Changed(false); }
  String DisplayName() const { return GetDisplayName(); }
  TPersistent* GetOwner() const override;
  String GetNamePath() const override;  // "Owner.Prop[i]"

protected:
  void Changed(bool AllItems);

private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
  int FID = 0;
};

class TCollection : public TPersistent {
  FV_CLASS(TCollection, TPersistent)
  // Items are made from ItemClass (a TCollectionItem class constructible from
  // a TCollection*).
  explicit TCollection(const TClassInfo& ItemClass, TPersistent* AOwner = nullptr);
  ~TCollection() override;
  void BeforeDestruction() override;

  const TClassInfo& ItemClass() const { return *FItemClass; }
  int Count() const { return static_cast<int>(FItems.size()); }
  TCollectionItem* Items(int Index) const;  // EListError when out of range
  template <class T>
  T* ItemAs(int Index) const {
    return dynamic_cast<T*>(Items(Index));
  }
  TCollectionItem* Add();
  TCollectionItem* Insert(int Index);
  void Delete(int Index);
  void Clear();
  TCollectionItem* FindItemID(int ID) const;
  void Exchange(int Index1, int Index2);
  void Move(int CurIndex, int NewIndex);
  void Assign(TPersistent* Source) override;

  virtual void BeginUpdate() { ++FUpdateCount; }
  virtual void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

  TPersistent* GetOwner() const override { return FOwner; }
  String GetNamePath() const override;
  // The name of the owner's published property that holds this collection.
  String PropName() const;

protected:
  // Added: after the item joined; cnExtracting: an item leaves (freed or moved
  // to another collection); cnDeleting: Delete/Clear is about to free it.
  virtual void Notify(TCollectionItem* Item, TCollectionNotification Action) {}
  // After a change (nullptr: every item); not called while updating.
  virtual void Update(TCollectionItem* Item) {}
  void Changed();

private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* Item);
  void RemoveItem(TCollectionItem* Item, bool Notify);
  void DeleteItem(TCollectionItem* Item);

  const TClassInfo* FItemClass;
  TPersistent* FOwner;
  std::vector<TCollectionItem*> FItems;
  int FUpdateCount = 0;
  int FNextID = 0;
};

// An owned collection of items of class T, with typed access.
template <class T>
class TCollectionOf : public TCollection {
public:
  explicit TCollectionOf(TPersistent* AOwner = nullptr) : TCollection(T::StaticClassInfo(), AOwner) {}
  T* Items(int Index) const { return static_cast<T*>(TCollection::Items(Index)); }
  T* Add() { return static_cast<T*>(TCollection::Add()); }
  T* Insert(int Index) { return static_cast<T*>(TCollection::Insert(Index)); }
};
