// Inside the class library only: the Qt side of controls. Includes Qt; no
// header outside platform/vcl includes it.
#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QFont>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include "platform/vcl/Controls.h"

namespace vcl {

// Makes the QApplication when none exists yet (main thread) and installs
// the host loop that runs rtl's queue inside Qt's.
void EnsureQtApp();
// Where the widgets of controls without a parent wait (never shown). It
// holds the font and colours of a new control, so that making one sets
// neither, and moving into a parent is a move between two child places.
QWidget* ParkingWidget();
QColor ToQColor(TColor Color);
QFont ToQFont(const TFont& Font);
// Runs fn; an exception that leaves it goes to the application's handler.
void Guarded(const std::function<void()>& fn) noexcept;
TShiftState ShiftOf(Qt::KeyboardModifiers Mods, Qt::MouseButtons Buttons);
// Windows' virtual key of a Qt key (0 when none).
Word VirtualKeyOf(int QtKey);
// The Qt keys of a shortcut (virtual key plus scShift/scCtrl/scAlt); empty
// for keys Qt has no name for.
QKeySequence KeySequenceOf(Word ShortCut);

}  // namespace vcl

// What a canvas draws on: Begin gives a painter (nullptr: not now), End
// takes it back. Pixel reads are for targets with memory behind them.
struct TCanvasTarget {
  virtual ~TCanvasTarget() = default;
  virtual QPainter* Begin() = 0;
  virtual void End(QPainter* P) {}
  virtual bool ReadPixel(Integer X, Integer Y, Cardinal& Rgb) const { return false; }
  virtual bool WritePixel(Integer X, Integer Y, Cardinal Rgb) { return false; }
  // Lines drawn through a vertically flipped painter land one row above
  // where they belong: such targets shift strokes down by this much.
  virtual int StrokeShiftY() const { return 0; }

  // A guest drawing with the painter (a graphics on the canvas) may leave a
  // state of its own on it between its calls where the target allows it:
  // the guest saves the painter once and hands over Return, which puts the
  // painter back as it found it. The canvas calls ReturnGuest before it
  // draws, the target before its painter ends, the guest when it is done.
  virtual bool KeepsGuestState() const { return false; }
  void SetGuest(const void* Guest, std::function<void()> Return) {
    ReturnGuest();
    FGuest = Guest;
    FReturnGuest = std::move(Return);
  }
  const void* Guest() const { return FGuest; }
  void ReturnGuest() {
    if (!FReturnGuest)
      return;
    const std::function<void()> r = std::move(FReturnGuest);
    FReturnGuest = nullptr;
    FGuest = nullptr;
    r();
  }

private:
  const void* FGuest = nullptr;
  std::function<void()> FReturnGuest;
};

// A canvas target that is a painter handed in while a widget paints.
struct TPaintingTarget : TCanvasTarget {
  QPainter* Current = nullptr;
  QPainter* Begin() override { return Current; }
};

namespace vcl {
// An upright copy of a bitmap's pixels.
QImage ToQImage(const TBitmap& B);
}  // namespace vcl

// What the widget templates call on their control.
struct VclWidgetAccess {
  static void Resized(TControl* C, int W, int H) { vcl::Guarded([&] { C->WidgetResized(W, H); }); }
  static void Moved(TControl* C, int X, int Y) { vcl::Guarded([&] { C->WidgetMoved(X, Y); }); }
  static void Paint(TControl* C, QPainter* P) { vcl::Guarded([&] { C->PaintOver(P); }); }
  static bool PaintsOver(TControl* C) { return C->PaintsOver(); }
  static void Mouse(TControl* C, QMouseEvent* E, int Kind);  // 0 down, 1 up, 2 move, 3 double
  // True when consumed. EndKeys: Enter and Escape end an edit and reach
  // KeyDown only.
  static bool Key(TControl* C, QKeyEvent* E, bool EndKeys = false);
  static void Close(TControl* C, QCloseEvent* E);
  static void Activated(TControl* C);
  // Shows the control's popup menu; true when it has one.
  static bool ContextMenu(TControl* C, QPoint GlobalPos);
};

// The control a widget reports to. Qt goes on with a widget after its paint,
// resize, move or close handling (and a painter may still be open on it), so
// a control freed from a handler run there only unlinks its widget (Control
// becomes nil) and leaves it to the loop to delete (InEvent counts those
// events in progress).
struct TVclControlLink {
  explicit TVclControlLink(TControl* AControl) : Control(AControl) {}
  virtual ~TVclControlLink() = default;
  TControl* Control;
  int InEvent = 0;
  // The control went during such an event: the widget goes to the loop when
  // the last one ends, not before (a handler's nested loop deletes what was
  // left to it).
  bool Orphaned = false;
};

// Counts an event of a widget that Qt goes on with after its handlers ran.
class TVclHeld {
public:
  template <class W>
  explicit TVclHeld(W* Widget) : Link(*Widget), Object(Widget) {
    ++Link.InEvent;
  }
  ~TVclHeld() {
    if (--Link.InEvent == 0 && Link.Orphaned)
      Object->deleteLater();
  }
  TVclHeld(const TVclHeld&) = delete;
  TVclHeld& operator=(const TVclHeld&) = delete;

private:
  TVclControlLink& Link;
  QObject* Object;
};

namespace vcl {
// Whether W still reports to C, W being C's widget taken before a handler
// ran that may have freed C (nil when the widget went with it).
inline bool StillLinked(QWidget* W, const TControl* C) {
  auto* link = dynamic_cast<TVclControlLink*>(W);
  return link && link->Control == C;
}
}  // namespace vcl

// A Qt widget that reports its events to its control. Base is the Qt class.
template <class Base>
class TVclWidget : public Base, public TVclControlLink {
public:
  template <class... A>
  explicit TVclWidget(TControl* AControl, A&&... args) : Base(std::forward<A>(args)...), TVclControlLink(AControl) {}

protected:
  using THeld = TVclHeld;
  void resizeEvent(QResizeEvent* e) override {
    Base::resizeEvent(e);
    const THeld held(this);
    if (Control)
      VclWidgetAccess::Resized(Control, this->width(), this->height());
  }
  void moveEvent(QMoveEvent* e) override {
    Base::moveEvent(e);
    const THeld held(this);
    if (Control)
      VclWidgetAccess::Moved(Control, this->x(), this->y());
  }
  void paintEvent(QPaintEvent* e) override {
    const THeld held(this);
    Base::paintEvent(e);
    if (Control && VclWidgetAccess::PaintsOver(Control)) {
      QPainter p(this);
      VclWidgetAccess::Paint(Control, &p);
    }
  }
  // Each call that may run a handler is followed by a check that this widget
  // is still there: a handler may free its control, which deletes the
  // widget. The event is then taken (Qt passes an untaken one on through the
  // widget) and nothing of the widget is touched.
  void mousePressEvent(QMouseEvent* e) override { Mouse(e, [&] { Base::mousePressEvent(e); }, 0); }
  void mouseReleaseEvent(QMouseEvent* e) override { Mouse(e, [&] { Base::mouseReleaseEvent(e); }, 1); }
  void mouseMoveEvent(QMouseEvent* e) override { Mouse(e, [&] { Base::mouseMoveEvent(e); }, 2); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { Mouse(e, [&] { Base::mouseDoubleClickEvent(e); }, 3); }
  void keyPressEvent(QKeyEvent* e) override {
    const QPointer<QWidget> self(this);
    if (Control && VclWidgetAccess::Key(Control, e)) {
      e->accept();
      return;
    }
    if (!self) {
      e->accept();
      return;
    }
    // Qt's own handling may run a handler through a signal (typed text, a
    // new current item) and goes on with the widget afterwards.
    const THeld held(this);
    Base::keyPressEvent(e);
  }
  void contextMenuEvent(QContextMenuEvent* e) override {
    const QPointer<QWidget> self(this);
    if (Control && VclWidgetAccess::ContextMenu(Control, e->globalPos())) {
      e->accept();
      return;
    }
    if (!self) {
      e->accept();
      return;
    }
    Base::contextMenuEvent(e);
  }
  void closeEvent(QCloseEvent* e) override {
    const THeld held(this);
    if (Control)
      VclWidgetAccess::Close(Control, e);
    else
      Base::closeEvent(e);
  }
  void changeEvent(QEvent* e) override {
    Base::changeEvent(e);
    if (Control && e->type() == QEvent::ActivationChange && this->isActiveWindow())
      VclWidgetAccess::Activated(Control);
  }

private:
  template <class F>
  void Mouse(QMouseEvent* e, F&& AsBase, int Kind) {
    const QPointer<QWidget> self(this);
    {
      // Qt's own handling may run a handler through a signal (a click, a
      // new current item) and goes on with the widget afterwards.
      const THeld held(this);
      AsBase();
    }
    if (self && Control)
      VclWidgetAccess::Mouse(Control, e, Kind);
    if (!self || !Control)
      e->accept();
  }
};
