/*
 * Passes painting and mouse events from a host to its layers, and keeps the link between an entry
 * and its layer known to both sides. Paint and the mouse methods go through ForEachLayer, which
 * works on a snapshot and checks each layer again before calling it, because a handler may change
 * or free the collection.
 */
#include "controls/QBDrawLayers.h"

// Unlinks while the entry is still whole; otherwise the layer would keep a link to a freed entry.
void TQBLayerCollectionItem::BeforeDestruction() {
  SetLayer(nullptr);
  TCollectionItem::BeforeDestruction();
}

void TQBLayerCollectionItem::SetLayer(IQBDrawItem* Value) {
  if (Value == FLayer)
    return;
  // FLayer is already null when the old layer is told, so a nested SetLayer(nullptr) returns at
  // the first test.
  if (IQBDrawItem* old = std::exchange(FLayer, nullptr))
    old->RemoveLayerLink(this);
  FLayer = Value;
  if (Value)
    Value->AddLayerLink(this);
}

FV_PUBLISHED(TQBLayerCollectionItem, )
FV_PUBLISHED(TQBDrawLayers, )

template <class F>
void TQBLayerCollection::ForEachLayer(F&& f) {
  // Handlers may add or remove entries, which would upset a loop over the live indexes.
  std::vector<IQBDrawItem*> layers;
  for (int i = 0; i < Count(); ++i)
    if (IQBDrawItem* l = Items(i)->Layer())
      layers.push_back(l);
  const std::shared_ptr<bool> alive = FAlive;
  for (IQBDrawItem* l : layers) {
    if (!*alive)
      return;  // a handler freed the collection
    if (HasLayer(l))
      f(l);
  }
}

bool TQBLayerCollection::HasLayer(IQBDrawItem* ALayer) {
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->Layer() == ALayer)
      return true;
  return false;
}

void TQBLayerCollection::Paint(TQBCanvas* Canvas, Integer AWidth, Integer AHeight, Single AScaleX, Single AScaleY) {
  std::vector<IQBDrawItem*> drawn;
  ForEachLayer([&](IQBDrawItem* l) {
    if (l->GetOperations().Contains(loDraw))
      drawn.push_back(l);
  });
  // A layer freed by another's call in the meantime is passed over; once a
  // call frees the collection itself, nothing more is called.
  const std::shared_ptr<bool> alive = FAlive;
  // The flag comes first: HasLayer reads members, which are gone once the collection is.
  auto reached = [&](IQBDrawItem* l) { return *alive && HasLayer(l); };
  for (IQBDrawItem* l : drawn)
    if (reached(l))
      l->DoLayerBegin(Canvas, AWidth, AHeight, AScaleX, AScaleY);
  bool first = true;
  for (IQBDrawItem* l : drawn)
    if (reached(l)) {
      // If the first layer has vanished, the next one drawn still gets true.
      l->DoLayerDraw(Canvas, AWidth, AHeight, AScaleX, AScaleY, first);
      first = false;
    }
  for (IQBDrawItem* l : drawn)
    if (reached(l))
      l->DoLayerEnd();
}

void TQBLayerCollection::MouseMove(fmx::TShiftState Shift, Integer X, Integer Y) {
  ForEachLayer([&](IQBDrawItem* l) { l->DoLayerMouseMove(Shift, X, Y); });
}
void TQBLayerCollection::MouseDown(fmx::TMouseButton Button, fmx::TShiftState Shift, Integer X, Integer Y) {
  ForEachLayer([&](IQBDrawItem* l) { l->DoLayerMouseDown(Button, Shift, X, Y); });
}
void TQBLayerCollection::MouseUp(fmx::TMouseButton Button, fmx::TShiftState Shift, Integer X, Integer Y) {
  ForEachLayer([&](IQBDrawItem* l) { l->DoLayerMouseUp(Button, Shift, X, Y); });
}
void TQBLayerCollection::MouseWheel(Integer WheelDelta, fmx::TShiftState Shift, Integer X, Integer Y) {
  ForEachLayer([&](IQBDrawItem* l) {
    // A delta of 0 counts as up.
    if (WheelDelta < 0)
      l->DoLayerMouseWheelDown(Shift, X, Y);
    else
      l->DoLayerMouseWheelUp(Shift, X, Y);
  });
}
void TQBLayerCollection::MouseEnter() {
  ForEachLayer([&](IQBDrawItem* l) { l->DoLayerMouseEnter(); });
}
void TQBLayerCollection::MouseLeave() {
  ForEachLayer([&](IQBDrawItem* l) { l->DoLayerMouseLeave(); });
}
