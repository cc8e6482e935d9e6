// The form of the light control library: the root of a control tree, a
// window (a QWidget made when first shown) that paints its controls and
// hands them Qt's mouse, wheel, key, drag and focus events; or a tree painted into a
// bitmap (PaintTo), with no window at all.
//
// Mouse input goes to the topmost visible, enabled, hit-testing control
// under the cursor (in its local coordinates); a pressed button keeps the
// control that got the press until its release. Entering and leaving follow
// the cursor (DoMouseEnter / DoMouseLeave). The wheel goes to the control
// under the cursor and, while not handled, to its parents. A press gives
// the focus to the first control from the hit one up that can take it.
// The second press of a double click double-clicks its control. Keys go to
// the focused control; a drag over the window asks the control under the
// cursor whether it takes the drop (DragOver), and the drop goes to it.
//
// Threads: main thread only (Invalidate also from a worker: queued, and
// dropped when the form is freed first).
// Ownership: the form owns its window; a form with no owner is freed by its
// creator.
#pragma once

#include <memory>

#include "platform/fmx/Controls.h"

class QWidget;

namespace fmx {

class TForm : public TFmxObject {
  FV_CLASS(TForm, TFmxObject)
  explicit TForm(TComponent* AOwner);
  ~TForm() override;
  void BeforeDestruction() override;

  Integer ClientWidth() const { return FClientWidth; }
  Integer ClientHeight() const { return FClientHeight; }
  void SetClientSize(Integer W, Integer H);
  TAlphaColor FillColor() const { return FFillColor; }
  void SetFillColor(TAlphaColor Value);
  bool Visible() const { return FVisible; }
  void Show();
  void Hide();
  // The window (made when needed; main thread).
  QWidget* Handle();
  bool HasHandle() const { return FWidget != nullptr; }

  // Paints the form's fill and its controls into ABitmap (sized to the
  // client area).
  void PaintTo(TBitmap* ABitmap);
  // A repaint of the window (any thread).
  void Invalidate();
  // How many paint requests reached the form.
  int InvalidateCount() const { return FInvalidateCount; }

  TControl* Focused() const { return FFocused; }
  void SetFocused(TControl* Value);
  TControl* Hovered() const { return FHovered; }

  // The routing the window does with Qt's events, in form coordinates.
  void RouteMouseMove(TShiftState Shift, TPointF P);
  void RouteMouseDown(TMouseButton Button, TShiftState Shift, TPointF P);
  void RouteMouseUp(TMouseButton Button, TShiftState Shift, TPointF P);
  void RouteMouseWheel(TShiftState Shift, Integer WheelDelta, TPointF P);
  void RouteMouseLeave();
  // A press with ssDouble (the second of a double click) also double-clicks
  // the control pressed, and its release clicks nothing.
  // Keys go to the focused control (nothing without one).
  void RouteKeyDown(Word& Key, char16_t& KeyChar, TShiftState Shift);
  void RouteKeyUp(Word& Key, char16_t& KeyChar, TShiftState Shift);
  // A drag over P: the control under it answers (None without one). The
  // drop goes to the control under P (the window lets only a drop through
  // that the last drag over took); false without one.
  TDragOperation RouteDragOver(const TDragObject& Data, TPointF P);
  bool RouteDragDrop(const TDragObject& Data, TPointF P);

  // Control bookkeeping: a control leaving the form.
  void ControlRemoved(TControl* C);

private:
  friend class TControl;
  void PaintControls(TCanvas* ACanvas);
  class TFormWidget;
  TFormWidget* FWidget = nullptr;
  Integer FClientWidth = 320, FClientHeight = 240;
  TAlphaColor FFillColor = 0xFFF0F0F0;
  bool FVisible = false;
  int FInvalidateCount = 0;
  TControl* FFocused = nullptr;
  TControl* FHovered = nullptr;
  TControl* FCaptured = nullptr;
  bool FDoublePress = false;  // the captured press was a double click's
};

}  // namespace fmx
