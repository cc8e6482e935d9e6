/*
 * Turns a collection's change notifications into hooks and listener calls. Notify lets the base
 * act first; an added item is then set up by NewItemCreated before listeners hear of it, while any
 * other action goes to the removal listeners. The listener list stays null until the first
 * AddListener.
 */
#include "pins/CVExtCollection.h"

#include <algorithm>

TCVExtCollection::TCVExtCollection(TPersistent* AOwner, const TClassInfo& ItemClass)
    : TCollection(ItemClass, AOwner) {}

TCVExtCollection::~TCVExtCollection() = default;

void TCVExtCollection::AddListener(const Ref<ICVCollectionListener>& Listener) {
  if (!Listener)
    return;
  if (!FNotifyList)
    FNotifyList = std::make_unique<std::vector<Ref<ICVCollectionListener>>>();
  FNotifyList->push_back(Listener);
}

void TCVExtCollection::RemoveListener(const Ref<ICVCollectionListener>& Listener) {
  if (!FNotifyList)
    return;
  auto it = std::find(FNotifyList->begin(), FNotifyList->end(), Listener);
  // Takes out one registration only: a listener added twice is still called once afterwards.
  if (it != FNotifyList->end())
    FNotifyList->erase(it);
}

void TCVExtCollection::Notify(TCollectionItem* Item, TCollectionNotification Action) {
  TCollection::Notify(Item, Action);
  if (Action == cnAdded) {
    NewItemCreated(Item);
    AfterNewItemCreated(Item);
  } else {
    AfterNewItemDestroyed(Item);
  }
  LastIndicatedCount = -1;
}

void TCVExtCollection::AfterNewItemCreated(TCollectionItem* Item) {
  if (!FNotifyList)
    return;
  auto listeners = *FNotifyList;  // a listener may remove itself
  for (auto& l : listeners)
    CatchAll([&] { l->ItemAdded(this, Item); });
}

void TCVExtCollection::AfterNewItemDestroyed(TCollectionItem* Item) {
  if (!FNotifyList)
    return;
  auto listeners = *FNotifyList;
  for (auto& l : listeners)
    CatchAll([&] { l->ItemRemoving(this, Item); });
}

TCVExtCollectionItem::~TCVExtCollectionItem() {
  // An editor that has moved on to another item keeps its reference.
  if (CurrentEditorPtr && *CurrentEditorPtr == this)
    *CurrentEditorPtr = nullptr;
}

FV_PUBLISHED(TCVExtCollection, )
FV_PUBLISHED(TCVExtCollectionItem, )
