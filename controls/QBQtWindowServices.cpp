#include "controls/QBQtWindowServices.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <map>
#include <vector>

namespace {
// The glow: paints the last picture it was given, lets input through.
class TQBQtGlowWidget : public QWidget {
public:
  explicit TQBQtGlowWidget(QWidget* Owner)
      : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                             Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    winId();  // the native window, so that it can be transient for its owner
    if (Owner && Owner->window()->windowHandle() && windowHandle())
      windowHandle()->setTransientParent(Owner->window()->windowHandle());
  }
  QImage Picture;

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    if (!Picture.isNull())
      p.drawImage(0, 0, Picture);
  }
};
}  // namespace

struct TQBQtWindowServices::Impl : QObject {
  std::map<QBHWND, QPointer<QWidget>> Widgets;
  std::map<QWidget*, QBHWND> Handles;
  std::map<QBHWND, TQBWndProc> Procs;
  std::map<NativeUInt, QTimer*> Timers;
  std::function<void(QBHWND, Cardinal)> Hook;
  QBHWND Next = 0x1000;
  NativeUInt NextTimer = 1;

  QBHWND HandleOf(QObject* o) const {
    auto* w = qobject_cast<QWidget*>(o);
    auto it = w ? Handles.find(w) : Handles.end();
    return it == Handles.end() ? 0 : it->second;
  }
  bool eventFilter(QObject* Watched, QEvent* E) override {
    const QBHWND h = HandleOf(Watched);
    if (!h)
      return false;
    Cardinal ev = 0;
    switch (E->type()) {
      case QEvent::Move:
      case QEvent::Resize: ev = QB_EVENT_LOCATIONCHANGE; break;
      case QEvent::Show: ev = QB_EVENT_SHOW; break;
      case QEvent::Hide: ev = QB_EVENT_HIDE; break;
      case QEvent::WindowStateChange: ev = QB_EVENT_STATECHANGE; break;
      case QEvent::ZOrderChange: ev = QB_EVENT_REORDER; break;
      case QEvent::WindowActivate: ev = QB_EVENT_FOREGROUND; break;
      default: break;
    }
    if (E->type() == QEvent::Move && Procs.count(h)) {
      TQBWindowMessage m{QB_WM_MOVE, 0, 0, 0};
      TQBWndProc p = Procs[h];
      if (p)
        p(h, m);
    }
    if (ev && Hook) {
      auto hook = Hook;
      hook(h, ev);
    }
    return false;
  }
};

TQBQtWindowServices::TQBQtWindowServices() : FImpl(std::make_unique<Impl>()) {}

TQBQtWindowServices::~TQBQtWindowServices() {
  UnhookWinEvent(1);
  for (auto& [id, t] : FImpl->Timers)
    delete t;
  std::vector<QWidget*> glows;
  for (auto& [h, w] : FImpl->Widgets)
    if (w && dynamic_cast<TQBQtGlowWidget*>(w.data()))
      glows.push_back(w.data());
  for (QWidget* g : glows)
    delete g;
}

QBHWND TQBQtWindowServices::Register(QWidget* Widget) {
  if (!Widget)
    return 0;
  auto it = FImpl->Handles.find(Widget);
  if (it != FImpl->Handles.end())
    return it->second;
  const QBHWND h = FImpl->Next++;
  FImpl->Widgets[h] = Widget;
  FImpl->Handles[Widget] = h;
  QObject::connect(Widget, &QObject::destroyed, FImpl.get(), [impl = FImpl.get(), h, Widget] {
    impl->Widgets.erase(h);
    impl->Handles.erase(Widget);
    impl->Procs.erase(h);
  });
  return h;
}

QWidget* TQBQtWindowServices::WidgetOf(QBHWND Wnd) const {
  auto it = FImpl->Widgets.find(Wnd);
  return it == FImpl->Widgets.end() ? nullptr : it->second.data();
}

NativeUInt TQBQtWindowServices::SetWinEventHook(std::function<void(QBHWND, Cardinal)> Callback) {
  FImpl->Hook = std::move(Callback);
  qApp->installEventFilter(FImpl.get());
  return 1;
}

void TQBQtWindowServices::UnhookWinEvent(NativeUInt) {
  FImpl->Hook = nullptr;
  if (qApp)
    qApp->removeEventFilter(FImpl.get());
}

bool TQBQtWindowServices::IsChild(QBHWND AParent, QBHWND AChild) {
  QWidget* p = WidgetOf(AParent);
  QWidget* c = WidgetOf(AChild);
  return p && c && p != c && p->isAncestorOf(c);
}

TQBWndProc TQBQtWindowServices::GetWindowProc(QBHWND Wnd) {
  auto it = FImpl->Procs.find(Wnd);
  return it == FImpl->Procs.end() ? TQBWndProc() : it->second;
}

void TQBQtWindowServices::SetWindowProc(QBHWND Wnd, TQBWndProc Proc) {
  if (!WidgetOf(Wnd))
    return;
  // Messages of the window are its Qt events: the application's filter sees them.
  qApp->installEventFilter(FImpl.get());
  FImpl->Procs[Wnd] = std::move(Proc);
}

NativeInt TQBQtWindowServices::SendMessage(QBHWND Wnd, Cardinal Msg, NativeUInt WParam, NativeInt LParam) {
  TQBWindowMessage m{Msg, WParam, LParam, 0};
  TQBWndProc p = GetWindowProc(Wnd);
  if (p)
    p(Wnd, m);
  return m.Result;
}

QBHWND TQBQtWindowServices::CreateGlowWindow(QBHWND AOwner) {
  auto* g = new TQBQtGlowWidget(WidgetOf(AOwner));
  g->setGeometry(10, 10, 10, 10);
  return Register(g);
}

void TQBQtWindowServices::DestroyWindow(QBHWND Wnd) {
  if (QWidget* w = WidgetOf(Wnd))
    delete w;
}

TQBPoint TQBQtWindowServices::ClientToScreen(QBHWND Wnd, TQBPoint P) {
  QWidget* w = WidgetOf(Wnd);
  if (!w)
    return P;
  const QPoint g = w->mapToGlobal(QPoint(P.X, P.Y));
  return {g.x(), g.y()};
}

void TQBQtWindowServices::MoveWindow(QBHWND Wnd, TQBPoint Pos, TQBSize Size) {
  if (QWidget* w = WidgetOf(Wnd))
    w->setGeometry(Pos.X, Pos.Y, std::max(1, Size.cx), std::max(1, Size.cy));
}

void TQBQtWindowServices::ShowWindow(QBHWND Wnd, bool Show) {
  if (QWidget* w = WidgetOf(Wnd))
    w->setVisible(Show);
}

void TQBQtWindowServices::UpdateLayered(QBHWND Wnd, TQBPoint APos, TQBSize ASize, const fmx::TBitmap* ABitmap,
                                        TQBPoint ABmpPos) {
  auto* g = dynamic_cast<TQBQtGlowWidget*>(WidgetOf(Wnd));
  if (!g || !ABitmap || ABitmap->IsEmpty())
    return;
  const QImage all(reinterpret_cast<const uchar*>(ABitmap->Bits()), ABitmap->Width(), ABitmap->Height(),
                   ABitmap->Stride(), QImage::Format_ARGB32_Premultiplied);
  g->Picture = all.copy(ABmpPos.X, ABmpPos.Y, ASize.cx, ASize.cy);
  g->setGeometry(APos.X, APos.Y, std::max(1, ASize.cx), std::max(1, ASize.cy));
  g->update();
}

NativeUInt TQBQtWindowServices::StartTimer(Cardinal IntervalMs, std::function<void()> OnTick) {
  const NativeUInt id = FImpl->NextTimer++;
  auto* t = new QTimer;
  t->setInterval(static_cast<int>(IntervalMs));
  QObject::connect(t, &QTimer::timeout, t, [fn = std::move(OnTick)] {
    auto copy = fn;
    copy();
  });
  FImpl->Timers[id] = t;
  t->start();
  return id;
}

void TQBQtWindowServices::StopTimer(NativeUInt Id) {
  auto it = FImpl->Timers.find(Id);
  if (it == FImpl->Timers.end())
    return;
  it->second->stop();
  it->second->deleteLater();  // it may be delivering the tick that stops it
  FImpl->Timers.erase(it);
}
