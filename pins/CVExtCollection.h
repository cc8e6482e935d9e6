// Collections that know their owner, offer hooks for added and removed items
// and tell optional listeners.
#pragma once

#include <vector>

#include "rtl/Classes.h"

class TCVExtCollection;

// A change listener of a collection: told after an item was added and when
// one is being removed.
struct ICVCollectionListener : IInterface {
  FV_IID("{6B1F0E52-3C7D-4A8E-9F21-5D0A8C4E7B13}");
  virtual void ItemAdded(TCVExtCollection* Collection, TCollectionItem* Item) = 0;
  virtual void ItemRemoving(TCVExtCollection* Collection, TCollectionItem* Item) = 0;
};

class TCVExtCollection : public TCollection {
  FV_CLASS(TCVExtCollection, TCollection)
  TCVExtCollection(TPersistent* AOwner, const TClassInfo& ItemClass);
  ~TCVExtCollection() override;

  // -1 after every change notification; for observers.
  Integer LastIndicatedCount = -1;

  // Listeners are called in the order they were added.
  void AddListener(const Ref<ICVCollectionListener>& Listener);
  void RemoveListener(const Ref<ICVCollectionListener>& Listener);
  Integer ListenerCount() const { return FNotifyList ? static_cast<Integer>(FNotifyList->size()) : 0; }

protected:
  void Notify(TCollectionItem* Item, TCollectionNotification Action) override;
  // Tells every listener; a listener that raises does not stop the others.
  virtual void AfterNewItemCreated(TCollectionItem* Item);
  virtual void AfterNewItemDestroyed(TCollectionItem* Item);
  // Sets up a new item (nothing in the base).
  virtual void NewItemCreated(TCollectionItem* Item) {}

private:
  std::unique_ptr<std::vector<Ref<ICVCollectionListener>>> FNotifyList;
};

class TCVExtCollectionItem : public TCollectionItem {
  FV_CLASS(TCVExtCollectionItem, TCollectionItem)
  explicit TCVExtCollectionItem(TCollection* Collection) : TCollectionItem(Collection) {}
  ~TCVExtCollectionItem() override;

  // The address of an editor's reference to this item: cleared when the item ends.
  TCVExtCollectionItem** CurrentEditorPtr = nullptr;
};
