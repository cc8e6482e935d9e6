/*
 * Connects a control tree to a Qt widget: Qt events are turned into the library's own types and
 * routed to the control concerned, and the tree is painted through the widget's painter or into a
 * bitmap. Handle creates the widget on first use; until then the form keeps its size and can still
 * paint into a bitmap. Mouse routing shares FHovered, FCaptured and FDoublePress, while keys
 * follow FFocused. ControlRemoved clears the references to a branch that leaves the form or is
 * hidden, so routing reads these fields again after a handler has run.
 */
#include <QApplication>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/fmx/FmxQt.h"
#include "platform/fmx/Forms.h"
#include "platform/vcl/VclQt.h"
#include "rtl/Messages.h"

namespace fmx {

void EnsureApp() { vcl::EnsureQtApp(); }

namespace {
// Qt leaves the released button out of buttons() in a release event, so a left release arrives
// without ssLeft although the press had it.
TShiftState ShiftOfQt(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons) {
  TShiftState s;
  if (mods & Qt::ShiftModifier)
    s.Include(ssShift);
  if (mods & Qt::AltModifier)
    s.Include(ssAlt);
  if (mods & Qt::ControlModifier)
    s.Include(ssCtrl);
  if (buttons & Qt::LeftButton)
    s.Include(ssLeft);
  if (buttons & Qt::RightButton)
    s.Include(ssRight);
  if (buttons & Qt::MiddleButton)
    s.Include(ssMiddle);
  return s;
}
TMouseButton ButtonOfQt(Qt::MouseButton b) {
  return b == Qt::RightButton ? mbRight : b == Qt::MiddleButton ? mbMiddle : mbLeft;
}
}  // namespace

// The window behind a form. It holds a plain pointer to the form, which stays valid because the
// form deletes the widget in its own BeforeDestruction.
class TForm::TFormWidget : public QWidget {
public:
  explicit TFormWidget(TForm* AForm) : Form(AForm) {
    // Without tracking, Qt reports moves only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    // Tells Qt not to erase the background first; PaintControls clears the whole canvas with the
    // fill colour instead.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  TForm* Form;

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Begin opens the scene for the controls, and End detaches the canvas while the painter still
    // exists.
    TPainterCanvas c;
    c.Begin(&p, width(), height());
    vcl::Guarded([&] { Form->PaintControls(&c); });
    c.End();
  }
  // Keeps the form's size in step when the user or the window system resizes the window, not only
  // after SetClientSize.
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    Form->FClientWidth = width();
    Form->FClientHeight = height();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    vcl::Guarded([&] { Form->RouteMouseMove(ShiftOfQt(e->modifiers(), e->buttons()), PointOf(e)); });
  }
  void mousePressEvent(QMouseEvent* e) override {
    vcl::Guarded([&] {
      Form->RouteMouseDown(ButtonOfQt(e->button()), ShiftOfQt(e->modifiers(), e->buttons()), PointOf(e));
    });
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    vcl::Guarded([&] {
      Form->RouteMouseUp(ButtonOfQt(e->button()), ShiftOfQt(e->modifiers(), e->buttons()), PointOf(e));
    });
  }
  void wheelEvent(QWheelEvent* e) override {
    const QPointF pos = e->position();
    vcl::Guarded([&] {
      // Only the vertical turn is passed on. Qt counts in eighths of a degree, so a usual notch of
      // 15 degrees gives 120.
      Form->RouteMouseWheel(ShiftOfQt(e->modifiers(), e->buttons()), e->angleDelta().y(),
                            {static_cast<Single>(pos.x()), static_cast<Single>(pos.y())});
    });
    e->accept();
  }
  void leaveEvent(QEvent*) override {
    vcl::Guarded([&] { Form->RouteMouseLeave(); });
  }
  // Qt sends this event in place of the second press, so it has to be routed as a press itself;
  // ssDouble is what marks it.
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    TShiftState shift = ShiftOfQt(e->modifiers(), e->buttons());
    shift.Include(ssDouble);
    vcl::Guarded([&] { Form->RouteMouseDown(ButtonOfQt(e->button()), shift, PointOf(e)); });
  }
  void keyPressEvent(QKeyEvent* e) override { Key(e, true); }
  void keyReleaseEvent(QKeyEvent* e) override { Key(e, false); }
  void dragEnterEvent(QDragEnterEvent* e) override { DragMove(e); }
  void dragMoveEvent(QDragMoveEvent* e) override { DragMove(e); }
  void dropEvent(QDropEvent* e) override {
    bool taken = false;
    vcl::Guarded([&] { taken = Form->RouteDragDrop(DragObjectOf(e), PointOf(e)); });
    if (taken)
      e->acceptProposedAction();
    else
      e->ignore();
  }

private:
  void Key(QKeyEvent* e, bool Down) {
    Word key = vcl::VirtualKeyOf(e->key());
    const QString text = e->text();
    // Passes on a single printable UTF-16 unit. "a" arrives as itself, while Enter (0x0D) and
    // Ctrl+C (0x03) give 0 and are known by their key alone. Text of two units, such as a
    // surrogate pair, also gives 0.
    char16_t ch = text.size() == 1 && text[0].unicode() >= 0x20 ? text[0].unicode() : 0;
    const TShiftState shift = ShiftOfQt(e->modifiers(), Qt::NoButton);
    vcl::Guarded([&] { Down ? Form->RouteKeyDown(key, ch, shift) : Form->RouteKeyUp(key, ch, shift); });
    e->accept();
  }
  void DragMove(QDragMoveEvent* e) {
    TDragOperation op = TDragOperation::None;
    vcl::Guarded([&] { op = Form->RouteDragOver(DragObjectOf(e), PointOf(e)); });
    if (op == TDragOperation::None) {
      e->ignore();
      return;
    }
    const Qt::DropAction action = op == TDragOperation::Copy   ? Qt::CopyAction
                                  : op == TDragOperation::Link ? Qt::LinkAction
                                                               : Qt::MoveAction;
    // The source may not offer the action the control chose. If the control answers Link and the
    // source allows only Copy, the drag is still accepted, with the action the source proposed.
    if (e->possibleActions() & action) {
      e->setDropAction(action);
      e->accept();
    } else {
      e->acceptProposedAction();
    }
  }
  // Takes the base class of the enter, move and drop events, so hovering and dropping describe the
  // data alike. Only local files enter Files; other links can show up just as text in Data.
  static TDragObject DragObjectOf(QDropEvent* e) {
    TDragObject d;
    if (const QMimeData* m = e->mimeData()) {
      for (const QUrl& u : m->urls())
        if (u.isLocalFile())
          d.Files.push_back(u.toLocalFile().toStdString());
      if (m->hasText())
        d.Data = m->text().toStdString();
    }
    return d;
  }
  static TPointF PointOf(QDropEvent* e) {
    return {static_cast<Single>(e->position().x()), static_cast<Single>(e->position().y())};
  }

  static TPointF PointOf(QMouseEvent* e) {
    return {static_cast<Single>(e->position().x()), static_cast<Single>(e->position().y())};
  }
};

TForm::TForm(TComponent* AOwner) : TFmxObject(AOwner) {}

TForm::~TForm() = default;

void TForm::BeforeDestruction() {
  // Repaints a worker queued for this form have no form to reach any more.
  rtl::RemoveQueuedCalls(this);
  TFmxObject::BeforeDestruction();
  // The widget goes last, so focus handlers that run while the children are detached still find
  // it. Clearing the pointer turns a later Invalidate into a mere count.
  delete FWidget;
  FWidget = nullptr;
}

QWidget* TForm::Handle() {
  if (!rtl::IsMainThread())
    throw EInvalidOperation("A form's window is used on the main thread only");
  if (!FWidget) {
    // Qt needs its application object before the first widget is constructed.
    EnsureApp();
    FWidget = new TFormWidget(this);
    FWidget->resize(FClientWidth, FClientHeight);
  }
  return FWidget;
}

// Negative sizes become 0. Without a widget the size is only stored, and Handle applies it later.
void TForm::SetClientSize(Integer W, Integer H) {
  FClientWidth = std::max(0, W);
  FClientHeight = std::max(0, H);
  if (FWidget)
    FWidget->resize(FClientWidth, FClientHeight);
  Invalidate();
}

void TForm::SetFillColor(TAlphaColor Value) {
  FFillColor = Value;
  Invalidate();
}

void TForm::Show() {
  Handle()->show();
  FVisible = true;
}

void TForm::Hide() {
  if (FWidget)
    FWidget->hide();
  FVisible = false;
}

// A worker's call is queued with the form as its tag, which lets BeforeDestruction withdraw it.
// The count rises even without a widget, and it can exceed the number of paints because Qt merges
// pending updates.
void TForm::Invalidate() {
  if (!rtl::IsMainThread()) {
    rtl::QueueTagged(this, [this] { Invalidate(); });
    return;
  }
  ++FInvalidateCount;
  if (FWidget)
    FWidget->update();
}

void TForm::PaintControls(TCanvas* ACanvas) {
  ACanvas->Clear(FFillColor);
  // The loop runs over a copy because handlers may change FChildren; the search below then skips
  // entries that have left. Later children are painted over earlier ones.
  const std::vector<TFmxObject*> children = FChildren;
  for (TFmxObject* o : children) {
    // A paint handler may have freed (or moved) a child meanwhile.
    if (std::find(FChildren.begin(), FChildren.end(), o) == FChildren.end())
      continue;
    if (auto* c = dynamic_cast<TControl*>(o))
      c->PaintTree(ACanvas, TMatrix::Identity());
  }
}

void TForm::PaintTo(TBitmap* ABitmap) {
  ABitmap->SetSize(FClientWidth, FClientHeight);
  TCanvas* c = ABitmap->Canvas();
  if (!c->BeginScene())
    return;
  // Ends the scene even when a paint handler throws.
  struct End {
    TCanvas* c;
    ~End() { c->EndScene(); }
  } end{c};
  PaintControls(c);
}

// FFocused changes before either handler runs, so IsFocused is already right inside them. If focus
// goes from A to B and A's handler passes it on to C, the inner call notifies B and C, and the
// outer one then finds FFocused is not B and stops.
void TForm::SetFocused(TControl* Value) {
  if (Value == FFocused)
    return;
  TControl* old = FFocused;
  FFocused = Value;
  // The old control's handler may free the new one (or move the focus on).
  const auto alive = Value ? Value->FSelf : nullptr;
  if (old)
    old->DoFocusChanged();
  if (Value && alive->load() && FFocused == Value)
    Value->DoFocusChanged();
}

// Hover and capture are dropped silently, without DoMouseLeave. Focus comes last because its
// handler may free C, and nothing here touches C afterwards.
void TForm::ControlRemoved(TControl* C) {
  // C and its children leave the routing.
  auto within = [C](TControl* x) {
    for (TFmxObject* o = x; o; o = o->Parent())
      if (o == C)
        return true;
    return false;
  };
  if (FHovered && within(FHovered)) {
    TControl* h = FHovered;
    FHovered = nullptr;
    h->FIsMouseOver = false;
  }
  if (FCaptured && within(FCaptured))
    FCaptured = nullptr;
  if (FFocused && within(FFocused))
    SetFocused(nullptr);
}

namespace {
// Goes from the last child to the first, the reverse of painting, so the control seen on top wins.
TControl* HitIn(TForm* f, TPointF p) {
  for (int i = f->ChildrenCount() - 1; i >= 0; --i)
    if (auto* c = dynamic_cast<TControl*>(f->Children(i)))
      if (TControl* hit = c->ObjectAtPoint(p))
        return hit;
  return nullptr;
}
}  // namespace

void TForm::RouteMouseMove(TShiftState Shift, TPointF P) {
  TControl* hit = HitIn(this, P);
  // While a button press holds the capture, hovering is frozen and moves go to the pressed control
  // even outside its bounds. With that control at (100, 50), a move to (90, 60) arrives as (-10,
  // 10).
  if (!FCaptured && hit != FHovered) {
    if (TControl* old = FHovered) {
      FHovered = nullptr;
      old->FIsMouseOver = false;
      // Leaving may free the control entered next (a hover panel closing).
      const auto hitAlive = hit ? hit->FSelf : nullptr;
      old->DoMouseLeave();
      if (hitAlive && !hitAlive->load())
        hit = nullptr;
    }
    if (hit) {
      FHovered = hit;
      hit->FIsMouseOver = true;
      hit->DoMouseEnter();
    }
  }
  // Read from the fields rather than from hit: if DoMouseEnter freed the control, ControlRemoved
  // has emptied FHovered.
  TControl* target = FCaptured ? FCaptured : FHovered;
  if (target) {
    const TPointF l = target->AbsoluteToLocal(P);
    target->MouseMove(Shift, l.X, l.Y);
  }
}

void TForm::RouteMouseDown(TMouseButton Button, TShiftState Shift, TPointF P) {
  TControl* hit = HitIn(this, P);
  const auto hitAlive = hit ? hit->FSelf : nullptr;
  // The nearest focusable control from the hit upwards gets the focus; if there is none, the focus
  // stays where it was. The loop must stop after SetFocused, as a focus handler may have freed
  // part of the chain.
  for (TFmxObject* o = hit; o; o = o->Parent())
    if (auto* c = dynamic_cast<TControl*>(o); c && c->CanFocus()) {
      SetFocused(c);
      break;
    }
  // A focus handler may have freed the control pressed: nothing to press.
  if (hit && !hitAlive->load())
    hit = nullptr;
  if (FWidget)
    FWidget->setFocus(Qt::MouseFocusReason);
  // Set before MouseDown, so that a handler freeing the control also clears the capture. A press
  // on empty ground leaves it null.
  FCaptured = hit;
  FDoublePress = Shift.Contains(ssDouble);
  if (hit) {
    const TPointF l = hit->AbsoluteToLocal(P);
    hit->MouseDown(Button, Shift, l.X, l.Y);
    // OnMouseDown may free the control.
    if (FDoublePress && hitAlive->load())
      hit->DblClick();
  }
}

// The release goes to the pressed control wherever the pointer is, but a click needs the left
// button, a release inside and a control still on this form. A double click runs as MouseDown,
// MouseUp, Click, MouseDown, DblClick, MouseUp.
void TForm::RouteMouseUp(TMouseButton Button, TShiftState Shift, TPointF P) {
  TControl* target = FCaptured ? FCaptured : HitIn(this, P);
  FCaptured = nullptr;
  const bool doublePress = std::exchange(FDoublePress, false);
  if (!target)
    return;
  const TPointF l = target->AbsoluteToLocal(P);
  const bool inside = target->LocalRect().Contains(l);
  // An OnMouseUp may free its sender: then there is nothing to click.
  const auto alive = target->FSelf;
  target->MouseUp(Button, Shift, l.X, l.Y);
  if (alive->load() && inside && Button == mbLeft && !doublePress && target->Root() == this)
    target->Click();
}

// Keys go to the focused control alone and are not offered to its parents; without a focus they
// are dropped.
void TForm::RouteKeyDown(Word& Key, char16_t& KeyChar, TShiftState Shift) {
  if (FFocused)
    FFocused->KeyDown(Key, KeyChar, Shift);
}

void TForm::RouteKeyUp(Word& Key, char16_t& KeyChar, TShiftState Shift) {
  if (FFocused)
    FFocused->KeyUp(Key, KeyChar, Shift);
}

TDragOperation TForm::RouteDragOver(const TDragObject& Data, TPointF P) {
  TDragOperation op = TDragOperation::None;
  if (TControl* hit = HitIn(this, P))
    hit->DragOver(Data, hit->AbsoluteToLocal(P), op);
  return op;
}

// The result says only that a control was under the pointer, not what it did with the data.
// Refusing is done earlier, through RouteDragOver.
bool TForm::RouteDragDrop(const TDragObject& Data, TPointF P) {
  TControl* hit = HitIn(this, P);
  if (!hit)
    return false;
  hit->DragDrop(Data, hit->AbsoluteToLocal(P));
  return true;
}

// Starts at the topmost control under the pointer and climbs until one sets handled, so a label
// inside a scrolling box lets the box scroll. Capture plays no part.
void TForm::RouteMouseWheel(TShiftState Shift, Integer WheelDelta, TPointF P) {
  bool handled = false;
  for (TFmxObject* o = HitIn(this, P); o && !handled; o = o->Parent())
    if (auto* c = dynamic_cast<TControl*>(o)) {
      // A handler may free its control: the wheel goes no further then.
      const auto alive = c->FSelf;
      c->MouseWheel(Shift, WheelDelta, handled);
      if (!alive->load())
        break;
    }
}

void TForm::RouteMouseLeave() {
  // During a capture the hover is kept, since Qt goes on sending moves to the pressed widget
  // outside its window.
  if (TControl* old = FHovered; old && !FCaptured) {
    FHovered = nullptr;
    old->FIsMouseOver = false;
    old->DoMouseLeave();
  }
}

FV_PUBLISHED(TForm, )

}  // namespace fmx
