// Any family FMX control as a layer of a draw-layer host: the layer
// interface, the host entries that link to the control, mouse routing to the
// control's own FMX handling while it is active (visible and enabled), and a
// cache of data objects per host layer.
//
// Threads: main thread for painting and mouse routing. The cache is read and
// changed under the control's lock (a section of it), so that ClearCaches
// from another thread never frees an object while it is being handed out;
// a caller that uses the data it got holds WriteLock() meanwhile (another
// thread's ClearCaches then waits).
// Ownership: the cache owns its data objects; the links are the host's
// entries, which the control frees when it goes first.
#pragma once

#include "controls/FMX.TRControlCollection.h"
#include "controls/QBDrawLayers.h"

class TQBControlDrawLayer : public TTRCustomControlItem, public IQBDrawItem {
  FV_CLASS(TQBControlDrawLayer, TTRCustomControlItem)
  explicit TQBControlDrawLayer(TComponent* AOwner) : TTRCustomControlItem(AOwner) {}
  void BeforeDestruction() override;
  const TClassInfo& GetCollectionClass() const override { return TQBDrawLayers::StaticClassInfo(); }

  void DoLayerBegin(TQBCanvas*, Integer, Integer, Single, Single) override {}
  void DoLayerEnd() override {}
  void DoLayerDraw(TQBCanvas*, Integer, Integer, Single, Single, bool) override {}
  void DoLayerMouseMove(fmx::TShiftState Shift, Integer X, Integer Y) override;
  void DoLayerMouseDown(fmx::TMouseButton Button, fmx::TShiftState Shift, Integer X, Integer Y) override;
  void DoLayerMouseUp(fmx::TMouseButton Button, fmx::TShiftState Shift, Integer X, Integer Y) override;
  // Routed only strictly inside the control's bounds (host coordinates).
  void DoLayerMouseWheelDown(fmx::TShiftState Shift, Integer X, Integer Y) override;
  void DoLayerMouseWheelUp(fmx::TShiftState Shift, Integer X, Integer Y) override;
  void DoLayerMouseEnter() override;
  void DoLayerMouseLeave() override;
  TObject* GetChachedData(TObject* ALayer) override;
  // Stores (taking ownership), replaces (freeing the old data) or, with
  // nullptr, removes and frees the data of ALayer.
  void SetChachedData(TObject* ALayer, TObject* AData) override;
  TQBLayerOperations GetOperations() override { return {loDraw}; }
  void AddLayerLink(TQBLayerCollectionItem* ALink) override;
  void RemoveLayerLink(TQBLayerCollectionItem* ALink) override;
  String GetName() override { return Name(); }
  Ref<ICVLockSection> WriteLock() override { return FLock->WriteLock(); }
  void ClearCaches();

  bool IsLayerActive() const { return Visible() && Enabled(); }
  int LinkCount() const { return static_cast<int>(FLinkList.size()); }
  int CachedCount() const { return static_cast<int>(FCachedLayersList.size()); }

private:
  std::vector<TQBLayerCollectionItem*> FLinkList;
  std::vector<TObject*> FCachedLayersList;
  std::vector<std::unique_ptr<TObject, TObjectFree>> FCachedList;
};
