/*
 * Maintains the tree of objects and controls: parent links, positions, painting, hit testing and
 * the events passed on to handlers. FChildren is kept in paint order, so painting walks it
 * forwards and hit testing walks it backwards. Changes of bounds, visibility or enabled state end
 * in Repaint, which climbs to the form at the root and invalidates it. Event handlers may free the
 * control that calls them, so code that goes on after one holds a copy of FSelf and checks it
 * before using the control again.
 */
#include <algorithm>

#include "platform/fmx/Forms.h"
#include "rtl/Messages.h"

namespace fmx {

// --------------------------------------------------------------- TFmxObject
void TFmxObject::BeforeDestruction() {
  // Children stay with their owners: they only lose this parent.
  while (!FChildren.empty())
    FChildren.back()->SetParent(nullptr);
  // This has to happen before the destructors run: SetParent casts this object to TControl to find
  // its routing, and that cast fails once the TControl part is destroyed.
  SetParent(nullptr);
  TComponent::BeforeDestruction();
}

// The order is fixed: refuse a cycle, leave the old parent, let the form drop its references, then
// join the new parent. Setting the same parent again returns at once, so the place among the
// siblings stays as it was.
void TFmxObject::SetParent(TFmxObject* Value) {
  if (Value == FParent)
    return;
  // Climbs from Value to the top. If A holds B, A.SetParent(B) goes from B to A, meets this object
  // and throws before any link has changed.
  for (TFmxObject* p = Value; p; p = p->FParent)
    if (p == this)
      throw EInvalidOperation("An object cannot be its own parent");
  if (FParent) {
    TFmxObject* old = FParent;
    old->FChildren.erase(std::find(old->FChildren.begin(), old->FChildren.end(), this));
    FParent = nullptr;
    bool gone = false;
    // FParent is already empty here, so the form is looked up from the old parent. Descendants
    // still point up to this object, which lets ControlRemoved recognise them as part of the
    // branch.
    if (auto* c = dynamic_cast<TControl*>(this))
      if (TForm* f = old->Root()) {
        // Leaving the routing may take the focus away, and the focus
        // handler may free the control, either parent or the form.
        const auto self = c->FSelf;
        const auto oldAlive = old->Alive();
        const auto newAlive = Value ? Value->Alive() : nullptr;
        const bool newWasAlive = newAlive && *newAlive;
        f->ControlRemoved(c);
        gone = !self->load();
        if (!*oldAlive)
          old = nullptr;
        if (newWasAlive && !*newAlive)
          Value = nullptr;  // joins no parent, as if that one went after
      }
    // The old parent is told of the loss even if this object was freed meanwhile. After that, a
    // freed object must return without reading a member.
    if (old)
      old->ChildrenChanged();
    if (gone)
      return;
  }
  if (Value) {
    Value->FChildren.push_back(this);
    FParent = Value;
    Value->ChildrenChanged();
  }
}

void TFmxObject::RemoveObject(TFmxObject* AObject) {
  if (AObject && AObject->FParent == this)
    AObject->SetParent(nullptr);
}

// Gives nullptr when the topmost object is not a form, as in a tree that is only painted into a
// bitmap.
TForm* TFmxObject::Root() const {
  const TFmxObject* o = this;
  while (o->FParent)
    o = o->FParent;
  return dynamic_cast<TForm*>(const_cast<TFmxObject*>(o));
}

bool TFmxObject::HasParent() const { return FParent != nullptr && !dynamic_cast<const TForm*>(FParent); }

// A component of another class, or nullptr, fails the cast and leaves the parent unchanged.
void TFmxObject::SetParentComponent(TComponent* Value) {
  if (auto* p = dynamic_cast<TFmxObject*>(Value))
    SetParent(p);
}

// As the root, it first asks its owned components what they would write, then reports those that
// nobody claimed. If a form owns panel P and label L, and L sits in P, then P claims L and the
// form reports P alone.
void TFmxObject::GetChildren(const std::function<void(TComponent*)>& Proc, TComponent* Root) {
  if (Root == this) {
    std::vector<TComponent*> owned, nested;
    for (int i = 0; i < ComponentCount(); ++i)
      if (!Components(i)->ComponentStyle().Contains(csSubComponent))
        owned.push_back(Components(i));
    for (TComponent* c : owned)
      c->GetChildren([&](TComponent* child) { nested.push_back(child); }, Root);
    for (TComponent* c : owned)
      if (std::find(nested.begin(), nested.end(), c) == nested.end())
        Proc(c);
    return;
  }
  if (!Root)
    return;
  // A copy, so that Proc may change FChildren without upsetting the loop.
  const std::vector<TFmxObject*> children = FChildren;
  for (TFmxObject* c : children)
    if (c->Owner() == Root && c->GetParentComponent() == this)
      Proc(c);
  // Finds objects whose GetParentComponent names this one although their FParent is another
  // object. The FParent test keeps those already reported above from being written twice.
  for (int i = 0; i < Root->ComponentCount(); ++i) {
    auto* o = dynamic_cast<TFmxObject*>(Root->Components(i));
    if (o && o->FParent != this && o->HasParent() && o->GetParentComponent() == this)
      Proc(o);
  }
}

FV_PUBLISHED(TFmxObject, )

// ----------------------------------------------------------------- TControl
TControl::TControl(TComponent* AOwner) : TFmxObject(AOwner), FSelf(std::make_shared<std::atomic<TControl*>>(this)) {}

// FSelf is cleared before the base class detaches the control, so focus handlers and queued
// repaints that run from then on already see it as gone.
void TControl::BeforeDestruction() {
  FSelf->store(nullptr);
  TFmxObject::BeforeDestruction();
}

// Negative sizes become 0, and bounds that are already set cause neither a resize nor a repaint.
// The fields are stored before Resize, so a handler reads the new size.
void TControl::SetBounds(Single X, Single Y, Single AWidth, Single AHeight) {
  AWidth = std::max<Single>(0, AWidth);
  AHeight = std::max<Single>(0, AHeight);
  const bool resized = AWidth != FWidth || AHeight != FHeight;
  if (X == FLeft && Y == FTop && !resized)
    return;
  FLeft = X;
  FTop = Y;
  FWidth = AWidth;
  FHeight = AHeight;
  if (resized) {
    const auto self = FSelf;
    Resize();
    if (!self->load())
      return;  // a resize handler freed this control
  }
  Repaint();
}

void TControl::Resize() {
  if (OnResize)
    OnResize(this);
}

// Adds up the offsets of this control and its ancestor controls; the form adds none. Point (1, 2)
// of a control at (10, 5) in a panel at (100, 50) becomes (111, 57).
TPointF TControl::LocalToAbsolute(TPointF P) const {
  for (const TFmxObject* o = this; o; o = o->Parent())
    if (auto* c = dynamic_cast<const TControl*>(o)) {
      P.X += c->FLeft;
      P.Y += c->FTop;
    }
  return P;
}

TPointF TControl::AbsoluteToLocal(TPointF P) const {
  const TPointF o = LocalToAbsolute({0, 0});
  return {P.X - o.X, P.Y - o.Y};
}

void TControl::SetVisible(bool Value) {
  if (Value == FVisible)
    return;
  FVisible = Value;
  // Hiding takes the control and its descendants out of hover, mouse capture and focus. Showing it
  // again does not give these back.
  if (!Value)
    if (TForm* f = Root()) {
      const auto self = FSelf;
      f->ControlRemoved(this);
      if (!self->load())
        return;  // a focus handler freed this control
    }
  Repaint();
}

void TControl::SetEnabled(bool Value) {
  if (Value == FEnabled)
    return;
  FEnabled = Value;
  Repaint();
}

bool TControl::IsFocused() const {
  TForm* f = Root();
  return f && f->Focused() == this;
}

void TControl::SetFocus() {
  if (TForm* f = Root(); f && FCanFocus && FVisible && FEnabled)
    f->SetFocused(this);
}

void TControl::Repaint() {
  if (!rtl::IsMainThread()) {
    // From a worker: the main thread asks the form, if the control is still there.
    rtl::Queue([self = FSelf] {
      if (TControl* c = self->load())
        c->Repaint();
    });
    return;
  }
  if (TForm* f = Root())
    f->Invalidate();
}

void TControl::InvalidateRect(const TRectF& R) { Repaint(); }

void TControl::PaintTo(TCanvas* ACanvas) {
  if (!ACanvas || !ACanvas->InScene())
    return;
  TMatrix base = ACanvas->Matrix();
  // Cancels the offset that PaintTree adds. For a control at (30, 40), base moves by (-30, -40)
  // and PaintTree moves back, so its corner lands on the canvas matrix's origin.
  base = TMatrix::CreateTranslation(-FLeft, -FTop) * base;
  // Taken before painting: a paint handler may free this control.
  const TMatrix after = TMatrix::CreateTranslation(FLeft, FTop) * base;
  PaintTree(ACanvas, base);
  ACanvas->SetMatrix(after);
}

void TControl::PaintTree(TCanvas* ACanvas, const TMatrix& Base) {
  if (!FVisible)
    return;
  // A paint handler may free this control (its sender) or its parent: once
  // it is gone, nothing of it is touched again.
  const auto self = FSelf;
  const TCanvasSaveState saved = ACanvas->SaveState();
  const TMatrix m = TMatrix::CreateTranslation(FLeft, FTop) * Base;
  ACanvas->SetMatrix(m);
  FCanvas = ACanvas;
  // Clears FCanvas when Paint or a handler throws, too. It reaches the control through self,
  // because the control may be gone by then.
  struct Reset {
    const std::shared_ptr<std::atomic<TControl*>>& self;
    ~Reset() {
      if (TControl* c = self->load())
        c->FCanvas = nullptr;
    }
  } reset{self};
  Paint();
  if (self->load() && OnPaint)
    OnPaint(this, ACanvas, LocalRect());
  if (!self->load()) {
    ACanvas->RestoreState(saved);
    return;
  }
  FCanvas = nullptr;
  const std::vector<TFmxObject*> children = FChildren;
  for (TFmxObject* o : children) {
    if (!self->load())
      break;
    // A paint handler may have freed (or moved) a child meanwhile.
    if (std::find(FChildren.begin(), FChildren.end(), o) == FChildren.end())
      continue;
    if (auto* c = dynamic_cast<TControl*>(o)) {
      // Undoes what this control or the previous child did to the canvas. The child's matrix is
      // built from m, not from whatever the canvas holds.
      ACanvas->RestoreState(saved);
      c->PaintTree(ACanvas, m);
    }
  }
  ACanvas->RestoreState(saved);
}

// P stays in form coordinates all the way down. An invisible or disabled control hides its whole
// branch, while one with HitTest off only steps aside itself: its children can still be hit, even
// outside its bounds.
TControl* TControl::ObjectAtPoint(TPointF P) {
  if (!FVisible || !FEnabled)
    return nullptr;
  for (auto it = FChildren.rbegin(); it != FChildren.rend(); ++it)
    if (auto* c = dynamic_cast<TControl*>(*it))
      if (TControl* hit = c->ObjectAtPoint(P))
        return hit;
  if (FHitTest && LocalRect().Contains(AbsoluteToLocal(P)))
    return this;
  return nullptr;
}

void TControl::MouseDown(TMouseButton Button, TShiftState Shift, Single X, Single Y) {
  if (OnMouseDown)
    OnMouseDown(this, Button, Shift, X, Y);
}

void TControl::MouseMove(TShiftState Shift, Single X, Single Y) {
  if (OnMouseMove)
    OnMouseMove(this, Shift, X, Y);
}

void TControl::MouseUp(TMouseButton Button, TShiftState Shift, Single X, Single Y) {
  if (OnMouseUp)
    OnMouseUp(this, Button, Shift, X, Y);
}

// Handled keeps its value when no handler is set, so the form offers the wheel to the parent next.
void TControl::MouseWheel(TShiftState Shift, Integer WheelDelta, bool& Handled) {
  if (OnMouseWheel)
    OnMouseWheel(this, Shift, WheelDelta, Handled);
}

// The form updates FIsMouseOver before calling these, so an override can rely on IsMouseOver.
void TControl::DoMouseEnter() {}
void TControl::DoMouseLeave() {}

void TControl::Click() {
  if (OnClick)
    OnClick(this);
}

void TControl::DblClick() {
  if (OnDblClick)
    OnDblClick(this);
}

void TControl::KeyDown(Word& Key, char16_t& KeyChar, TShiftState Shift) {
  if (OnKeyDown)
    OnKeyDown(this, Key, KeyChar, Shift);
}

void TControl::KeyUp(Word& Key, char16_t& KeyChar, TShiftState Shift) {
  if (OnKeyUp)
    OnKeyUp(this, Key, KeyChar, Shift);
}

// Without a handler Operation stays None, and the form then refuses the drag.
void TControl::DragOver(const TDragObject& Data, const TPointF& Point, TDragOperation& Operation) {
  if (OnDragOver)
    OnDragOver(this, Data, Point, Operation);
}

void TControl::DragDrop(const TDragObject& Data, const TPointF& Point) {
  if (OnDragDrop)
    OnDragDrop(this, Data, Point);
}

// PositionX and PositionY each replace one coordinate and pass the other through, so they can be
// loaded in either order.
FV_PUBLISHED(TControl, .Prop("Enabled", &TControl::Enabled, &TControl::SetEnabled).Default(true)
                           .Prop("HitTest", &TControl::HitTest, &TControl::SetHitTest).Default(true)
                           .Prop("PositionX", [](const TControl& c) { return c.Position().X; },
                                 [](TControl& c, Single v) { c.SetPosition({v, c.Position().Y}); })
                           .Prop("PositionY", [](const TControl& c) { return c.Position().Y; },
                                 [](TControl& c, Single v) { c.SetPosition({c.Position().X, v}); })
                           .Prop("Width", &TControl::Width, &TControl::SetWidth)
                           .Prop("Height", &TControl::Height, &TControl::SetHeight))

}  // namespace fmx
