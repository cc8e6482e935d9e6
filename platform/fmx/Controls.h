// The light control tree: objects with a parent and children, and controls
// that their form paints (or that paint into a bitmap) and that get mouse,
// wheel, keys, drops and focus from their form.
//
// Ownership: a component's owner frees it (rtl rules). A parent does not own
// its children: a parent that is freed first takes its children out (their
// Parent becomes nullptr); a child that is freed leaves its parent.
// Threads: main thread only, except Repaint/InvalidateRect, which a worker
// may call: the request is queued to the main thread (and dropped when the
// control is gone by then).
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "platform/fmx/Graphics.h"
#include "rtl/Classes.h"

namespace fmx {

class TForm;
class TControl;

class TFmxObject : public TComponent {
  FV_CLASS(TFmxObject, TComponent)
  explicit TFmxObject(TComponent* AOwner) : TComponent(AOwner) {}
  void BeforeDestruction() override;

  TFmxObject* Parent() const { return FParent; }
  // Moves this object to the end of Value's children (nullptr: no parent).
  virtual void SetParent(TFmxObject* Value);
  int ChildrenCount() const { return static_cast<int>(FChildren.size()); }
  TFmxObject* Children(int Index) const { return FChildren.at(static_cast<std::size_t>(Index)); }
  void AddObject(TFmxObject* AObject) { AObject->SetParent(this); }
  // Takes AObject out of this object's children; others: nothing.
  void RemoveObject(TFmxObject* AObject);
  // The form this object lives on (nullptr: none).
  TForm* Root() const;

  // Streaming: the component a form file writes this one under.
  virtual bool HasParent() const;  // a parent that is not a form
  virtual TComponent* GetParentComponent() const { return FParent; }
  void SetParentComponent(TComponent* Value) override;
  // The root writes what no other owned object writes as its child; an
  // object writes its children of the same owner and the owned components
  // whose parent component it is.
  void GetChildren(const std::function<void(TComponent*)>& Proc, TComponent* Root) override;

protected:
  virtual void ChildrenChanged() {}
  TFmxObject* FParent = nullptr;
  std::vector<TFmxObject*> FChildren;
};

using TMouseEvent = TEventHandler<void(TObject* Sender, TMouseButton Button, TShiftState Shift, Single X, Single Y)>;
using TMouseMoveEvent = TEventHandler<void(TObject* Sender, TShiftState Shift, Single X, Single Y)>;
using TMouseWheelEvent = TEventHandler<void(TObject* Sender, TShiftState Shift, Integer WheelDelta, bool& Handled)>;
using TOnPaintEvent = TEventHandler<void(TObject* Sender, TCanvas* Canvas, const TRectF& ARect)>;
// Key is the virtual key (0 for none), KeyChar the character typed (0 for
// none); a handler that sets both to 0 has taken the key.
using TKeyEvent = TEventHandler<void(TObject* Sender, Word& Key, char16_t& KeyChar, TShiftState Shift)>;
// Point in the control's local coordinates.
using TDragOverEvent =
    TEventHandler<void(TObject* Sender, const TDragObject& Data, const TPointF& Point, TDragOperation& Operation)>;
using TDragDropEvent = TEventHandler<void(TObject* Sender, const TDragObject& Data, const TPointF& Point)>;

class TControl : public TFmxObject {
  FV_CLASS(TControl, TFmxObject)
  explicit TControl(TComponent* AOwner);
  void BeforeDestruction() override;

  // Bounds in the parent's coordinates.
  TPointF Position() const { return {FLeft, FTop}; }
  void SetPosition(TPointF P) { SetBounds(P.X, P.Y, FWidth, FHeight); }
  Single Width() const { return FWidth; }
  Single Height() const { return FHeight; }
  void SetWidth(Single W) { SetBounds(FLeft, FTop, W, FHeight); }
  void SetHeight(Single H) { SetBounds(FLeft, FTop, FWidth, H); }
  virtual void SetBounds(Single X, Single Y, Single AWidth, Single AHeight);
  TRectF LocalRect() const { return {0, 0, FWidth, FHeight}; }
  TRectF BoundsRect() const { return {FLeft, FTop, FLeft + FWidth, FTop + FHeight}; }
  // This control's point in form coordinates and back.
  TPointF LocalToAbsolute(TPointF P) const;
  TPointF AbsoluteToLocal(TPointF P) const;

  bool Visible() const { return FVisible; }
  virtual void SetVisible(bool Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  bool HitTest() const { return FHitTest; }
  void SetHitTest(bool Value) { FHitTest = Value; }
  TAlignLayout Align() const { return FAlign; }
  void SetAlign(TAlignLayout Value) { FAlign = Value; }
  TAnchors Anchors() const { return FAnchors; }
  void SetAnchors(TAnchors Value) { FAnchors = Value; }
  bool IsAnchorsStored() const { return !(FAnchors == TAnchors{akLeft, akTop}); }

  bool CanFocus() const { return FCanFocus; }
  void SetCanFocus(bool Value) { FCanFocus = Value; }
  bool IsFocused() const;
  // Takes the focus on its form (when it can).
  void SetFocus();
  bool IsMouseOver() const { return FIsMouseOver; }

  // The canvas while the control paints (nullptr otherwise).
  TCanvas* Canvas() const { return FCanvas; }
  // Asks the form to paint again (any thread).
  void Repaint();
  void InvalidateRect(const TRectF& R);
  // Paints this control and its visible children on ACanvas (in a scene),
  // the control's (0, 0) at the canvas matrix's origin.
  void PaintTo(TCanvas* ACanvas);

  // Mouse input, in local coordinates.
  virtual void MouseDown(TMouseButton Button, TShiftState Shift, Single X, Single Y);
  virtual void MouseMove(TShiftState Shift, Single X, Single Y);
  virtual void MouseUp(TMouseButton Button, TShiftState Shift, Single X, Single Y);
  virtual void MouseWheel(TShiftState Shift, Integer WheelDelta, bool& Handled);
  virtual void DoMouseEnter();
  virtual void DoMouseLeave();
  virtual void Click();
  // The second press of a double click (after its MouseDown, which has
  // ssDouble); its release clicks no more.
  virtual void DblClick();
  // Keys reach the focused control.
  virtual void KeyDown(Word& Key, char16_t& KeyChar, TShiftState Shift);
  virtual void KeyUp(Word& Key, char16_t& KeyChar, TShiftState Shift);
  // A drag over the control: Operation starts as None, and the drop is
  // taken only when the control sets another one.
  virtual void DragOver(const TDragObject& Data, const TPointF& Point, TDragOperation& Operation);
  virtual void DragDrop(const TDragObject& Data, const TPointF& Point);

  TNotifyEvent OnResize, OnClick, OnDblClick;
  TKeyEvent OnKeyDown, OnKeyUp;
  TDragOverEvent OnDragOver;
  TDragDropEvent OnDragDrop;
  TMouseEvent OnMouseDown, OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TMouseWheelEvent OnMouseWheel;
  TOnPaintEvent OnPaint;

  // The control whose local point P (form coordinates) is the topmost
  // visible, enabled, hit-testing one of this tree (nullptr: none).
  TControl* ObjectAtPoint(TPointF P);

protected:
  virtual void Paint() {}
  virtual void Resize();
  virtual void DoFocusChanged() {}

private:
  friend class TForm;
  friend class TFmxObject;
  void PaintTree(TCanvas* ACanvas, const TMatrix& Base);
  Single FLeft = 0, FTop = 0, FWidth = 50, FHeight = 50;
  bool FVisible = true, FEnabled = true, FHitTest = true, FCanFocus = false, FIsMouseOver = false;
  TAlignLayout FAlign = alNone;
  TAnchors FAnchors = {akLeft, akTop};
  TCanvas* FCanvas = nullptr;
  std::shared_ptr<std::atomic<TControl*>> FSelf;  // cleared when freed: queued repaints check it
};

}  // namespace fmx
