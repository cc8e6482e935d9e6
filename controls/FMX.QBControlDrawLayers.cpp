/*
 * Routes a layer host's mouse calls to the control's own handlers while the control is active, and
 * keeps one owned data object per host layer. The cache is two parallel lists, with a layer and
 * its data at the same index, so both must change together inside a write section of the lock.
 * Host entries register through AddLayerLink and leave through RemoveLayerLink; those still linked
 * at destruction are freed by the control.
 */
#include "controls/FMX.QBControlDrawLayers.h"

#include <algorithm>

void TQBControlDrawLayer::BeforeDestruction() {
  auto stop = FLock->StopLock();
  // Each entry is taken off the list before it is freed, so an entry that
  // does not unlink itself cannot keep the loop going or be freed twice.
  while (!FLinkList.empty()) {
    TQBLayerCollectionItem* link = FLinkList.back();
    FLinkList.pop_back();
    link->Free();
  }
  FCachedLayersList.clear();
  FCachedList.clear();
  TTRCustomControlItem::BeforeDestruction();
}

void TQBControlDrawLayer::DoLayerMouseMove(fmx::TShiftState Shift, Integer X, Integer Y) {
  if (IsLayerActive())
    MouseMove(Shift, static_cast<Single>(X), static_cast<Single>(Y));
}

void TQBControlDrawLayer::DoLayerMouseDown(fmx::TMouseButton Button, fmx::TShiftState Shift, Integer X, Integer Y) {
  if (IsLayerActive())
    MouseDown(Button, Shift, static_cast<Single>(X), static_cast<Single>(Y));
}

void TQBControlDrawLayer::DoLayerMouseUp(fmx::TMouseButton Button, fmx::TShiftState Shift, Integer X, Integer Y) {
  if (IsLayerActive())
    MouseUp(Button, Shift, static_cast<Single>(X), static_cast<Single>(Y));
}

namespace {
// The edges do not count: a control at X 10 with a width of 20 takes 11 to 29, but neither 10 nor
// 30. X and Y are compared with Position, so they are in host coordinates.
bool QBLayerStrictlyInside(const TQBControlDrawLayer& c, Integer X, Integer Y) {
  const fmx::TPointF p = c.Position();
  return X > p.X && Y > p.Y && X < p.X + c.Width() && Y < p.Y + c.Height();
}
}  // namespace

void TQBControlDrawLayer::DoLayerMouseWheelDown(fmx::TShiftState Shift, Integer X, Integer Y) {
  if (IsLayerActive() && QBLayerStrictlyInside(*this, X, Y))
    DoMouseWheelDown(Shift, QBMakePoint(X, Y));
}

void TQBControlDrawLayer::DoLayerMouseWheelUp(fmx::TShiftState Shift, Integer X, Integer Y) {
  if (IsLayerActive() && QBLayerStrictlyInside(*this, X, Y))
    DoMouseWheelUp(Shift, QBMakePoint(X, Y));
}

void TQBControlDrawLayer::DoLayerMouseEnter() {
  if (IsLayerActive())
    DoMouseEnter();
}

void TQBControlDrawLayer::DoLayerMouseLeave() {
  if (IsLayerActive())
    DoMouseLeave();
}

// The result stays owned by the cache, and is null for a layer without an entry.
TObject* TQBControlDrawLayer::GetChachedData(TObject* ALayer) {
  auto s = FLock->WriteLock();
  auto it = std::find(FCachedLayersList.begin(), FCachedLayersList.end(), ALayer);
  return it == FCachedLayersList.end() ? nullptr : FCachedList[static_cast<std::size_t>(it - FCachedLayersList.begin())].get();
}

void TQBControlDrawLayer::SetChachedData(TObject* ALayer, TObject* AData) {
  std::unique_ptr<TObject, TObjectFree> data(AData);
  // Declared before the section, so it is destroyed after it: the old object's destructor does not
  // run inside this section.
  std::unique_ptr<TObject, TObjectFree> old;  // freed after the section
  auto s = FLock->WriteLock();
  auto it = std::find(FCachedLayersList.begin(), FCachedLayersList.end(), ALayer);
  if (it == FCachedLayersList.end()) {
    if (data) {
      FCachedLayersList.push_back(ALayer);
      FCachedList.push_back(std::move(data));
    }
    return;
  }
  const auto i = static_cast<std::size_t>(it - FCachedLayersList.begin());
  if (data) {
    old = std::exchange(FCachedList[i], std::move(data));
  } else {
    old = std::move(FCachedList[i]);
    FCachedList.erase(FCachedList.begin() + static_cast<std::ptrdiff_t>(i));
    FCachedLayersList.erase(it);
  }
}

// The data is swapped into a local list that outlives the section, so the destructors run after it
// has ended.
void TQBControlDrawLayer::ClearCaches() {
  std::vector<std::unique_ptr<TObject, TObjectFree>> old;
  {
    auto s = FLock->WriteLock();
    FCachedLayersList.clear();
    old.swap(FCachedList);
  }
}

void TQBControlDrawLayer::AddLayerLink(TQBLayerCollectionItem* ALink) { FLinkList.push_back(ALink); }

// An unknown link is ignored, so an entry that unlinks itself while BeforeDestruction frees it
// finds nothing to erase.
void TQBControlDrawLayer::RemoveLayerLink(TQBLayerCollectionItem* ALink) {
  auto it = std::find(FLinkList.begin(), FLinkList.end(), ALink);
  if (it != FLinkList.end())
    FLinkList.erase(it);
}

FV_PUBLISHED(TQBControlDrawLayer, )
