// Draw layers: a host paints a stack of layer controls and forwards the mouse
// to them. The host keeps a layer collection whose entries each refer to one
// layer (IQBDrawItem); an entry tells its layer when it starts and stops
// referring to it (AddLayerLink / RemoveLayerLink), so a layer that goes
// first can free the entries that still refer to it.
//
// The host calls, for each entry in order whose layer is set and asks for
// drawing: DoLayerBegin (canvas, width, height, scale x, scale y), DoLayerDraw
// (canvas, width, height, scale x, scale y, the "first layer" flag), then,
// after all were drawn, DoLayerEnd for each in the same order. The integers
// are the host's drawing size in pixels, the singles its drawing scale.
// Mouse calls go to every entry's layer, in order, with host coordinates.
//
// Threads: main thread (painting, mouse). Ownership: the collection owns its
// entries; an entry does not own its layer; a layer component collection
// (TQBDrawLayers) lists parked layer controls and owns none.
#pragma once

#include <memory>

#include "controls/TRComponentCollection.h"
#include "platform/fmx/Types.h"

class TQBLayerCollectionItem;

enum TQBLayerOperation { loDraw, loMouse };
using TQBLayerOperations = TSet<TQBLayerOperation>;

class IQBDrawItem {
public:
  virtual void DoLayerBegin(TQBCanvas* Canvas, Integer AWidth, Integer AHeight, Single AScaleX, Single AScaleY) = 0;
  virtual void DoLayerEnd() = 0;
  virtual void DoLayerDraw(TQBCanvas* Canvas, Integer AWidth, Integer AHeight, Single AScaleX, Single AScaleY,
                           bool AFirst) = 0;
  virtual void DoLayerMouseMove(fmx::TShiftState Shift, Integer X, Integer Y) = 0;
  virtual void DoLayerMouseDown(fmx::TMouseButton Button, fmx::TShiftState Shift, Integer X, Integer Y) = 0;
  virtual void DoLayerMouseUp(fmx::TMouseButton Button, fmx::TShiftState Shift, Integer X, Integer Y) = 0;
  virtual void DoLayerMouseWheelDown(fmx::TShiftState Shift, Integer X, Integer Y) = 0;
  virtual void DoLayerMouseWheelUp(fmx::TShiftState Shift, Integer X, Integer Y) = 0;
  virtual void DoLayerMouseEnter() = 0;
  virtual void DoLayerMouseLeave() = 0;
  virtual TObject* GetChachedData(TObject* ALayer) = 0;
  virtual void SetChachedData(TObject* ALayer, TObject* AData) = 0;
  virtual TQBLayerOperations GetOperations() = 0;
  virtual void AddLayerLink(TQBLayerCollectionItem* ALink) = 0;
  virtual void RemoveLayerLink(TQBLayerCollectionItem* ALink) = 0;
  virtual String GetName() = 0;
  virtual Ref<ICVLockSection> WriteLock() = 0;

protected:
  ~IQBDrawItem() = default;
};

// The layer controls of a host, as a component collection.
class TQBDrawLayers : public TTRComponentItems {
  FV_CLASS(TQBDrawLayers, TTRComponentItems)
  using TTRComponentItems::TTRComponentItems;
};

// One entry of a host's layer stack.
class TQBLayerCollectionItem : public TCollectionItem {
  FV_CLASS(TQBLayerCollectionItem, TCollectionItem)
  explicit TQBLayerCollectionItem(TCollection* Collection) : TCollectionItem(Collection) {}
  void BeforeDestruction() override;
  IQBDrawItem* Layer() const { return FLayer; }
  // Unlinks from the old layer, links to the new one.
  void SetLayer(IQBDrawItem* Value);

private:
  IQBDrawItem* FLayer = nullptr;
};

class TQBLayerCollection : public TCollectionOf<TQBLayerCollectionItem> {
public:
  using TCollectionOf::TCollectionOf;
  ~TQBLayerCollection() override { *FAlive = false; }
  // Draws every layer that asks for drawing, as the header describes.
  void Paint(TQBCanvas* Canvas, Integer AWidth, Integer AHeight, Single AScaleX, Single AScaleY);
  void MouseMove(fmx::TShiftState Shift, Integer X, Integer Y);
  void MouseDown(fmx::TMouseButton Button, fmx::TShiftState Shift, Integer X, Integer Y);
  void MouseUp(fmx::TMouseButton Button, fmx::TShiftState Shift, Integer X, Integer Y);
  void MouseWheel(Integer WheelDelta, fmx::TShiftState Shift, Integer X, Integer Y);
  void MouseEnter();
  void MouseLeave();

private:
  // Calls f for each layer still linked when its turn comes: a handler may
  // free another layer (its entries go with it) or the collection itself
  // (nothing more is called then).
  template <class F>
  void ForEachLayer(F&& f);
  bool HasLayer(IQBDrawItem* ALayer);

  // Cleared when the collection goes: a layer's handler may free it, and
  // the loop that called the handler then stops.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};
