#include "controls/QBQtWindowServices.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "platform/vcl/Controls.h"
#include "platform/win/WinApi.h"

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

namespace {
// A call of one of platform/win's procedures, as the services hand it out.
struct TQBQtProcCall {
  WNDPROC Proc;
  void operator()(QBHWND Wnd, TQBWindowMessage& M) const {
    M.Result = ::CallWindowProc(Proc, Wnd, M.Msg, M.WParam, M.LParam);
  }
};
}  // namespace

struct TQBQtWindowServices::Impl : QObject {
  struct Window {
    QPointer<QWidget> Widget;
    bool OwnHandle = false;       // made here (else a control's own)
    TWndMethod Proc;              // the procedure slot of a handle made here
    std::map<WNDPROC, WNDPROC> Made;  // procedure made here -> the one it replaced
    // What WM_MOVE and WM_SIZE last reported: sent again only on a change.
    std::optional<QPoint> Pos;
    std::optional<QSize> Size;
  };
  std::map<QBHWND, std::unique_ptr<Window>> Windows;
  std::map<QWidget*, QBHWND> Handles;
  std::map<NativeUInt, QTimer*> Timers;
  std::map<HWINEVENTHOOK, std::function<void(QBHWND, Cardinal)>> Hooks;
  NativeUInt NextTimer = 1;
  bool Filtering = false;

  static std::map<HWINEVENTHOOK, Impl*>& HookOwners() {
    static std::map<HWINEVENTHOOK, Impl*> owners;
    return owners;
  }
  static void WinEventProc(HWINEVENTHOOK Hook, DWORD Event, HWND Wnd, LONG, LONG, DWORD, DWORD) {
    auto it = HookOwners().find(Hook);
    if (it == HookOwners().end())
      return;
    auto h = it->second->Hooks.find(Hook);
    if (h == it->second->Hooks.end())
      return;
    auto callback = h->second;  // the callback may unhook
    callback(Wnd, Event);
  }

  std::set<QScrollBar*> ScrollBars;  // the scroll bars whose signals reach a window

  // The registered window a widget lies in (itself or its nearest ancestor).
  QBHWND WindowOf(QWidget* W) const {
    for (; W; W = W->parentWidget())
      if (auto it = Handles.find(W); it != Handles.end())
        return it->second;
    return 0;
  }
  // A scroll bar inside a window scrolls that window: moving the thumb
  // sends WM_VSCROLL or WM_HSCROLL, pressing and letting go of it raise the
  // start and end of scrolling.
  void WatchScrollBar(QScrollBar* B) {
    if (!ScrollBars.insert(B).second)
      return;
    connect(B, &QObject::destroyed, this, [this, B] { ScrollBars.erase(B); });
    connect(B, &QAbstractSlider::valueChanged, this,
            [this, B](int V) { Scrolled(B, B->isSliderDown() ? SB_THUMBTRACK : SB_THUMBPOSITION, V); });
    connect(B, &QAbstractSlider::sliderPressed, this, [this, B] { ScrollEvent(B, EVENT_SYSTEM_SCROLLINGSTART); });
    connect(B, &QAbstractSlider::sliderReleased, this, [this, B] {
      Scrolled(B, SB_ENDSCROLL, 0);
      ScrollEvent(B, EVENT_SYSTEM_SCROLLINGEND);
    });
  }
  void Scrolled(QScrollBar* B, WPARAM Code, int Pos) {
    if (const QBHWND h = WindowOf(B))
      ::SendMessage(h, B->orientation() == Qt::Vertical ? WM_VSCROLL : WM_HSCROLL,
                    (Code & 0xFFFF) | ((static_cast<WPARAM>(Pos) & 0xFFFF) << 16), 0);
  }
  void ScrollEvent(QScrollBar* B, DWORD Event) {
    if (const QBHWND h = WindowOf(B))
      ::NotifyWinEvent(Event, h, B->orientation() == Qt::Vertical ? OBJID_VSCROLL : OBJID_HSCROLL, CHILDID_SELF);
  }

  QBHWND HandleOf(QObject* o) const {
    auto* w = qobject_cast<QWidget*>(o);
    auto it = w ? Handles.find(w) : Handles.end();
    return it == Handles.end() ? 0 : it->second;
  }
  void Filter() {
    if (!Filtering && qApp) {
      qApp->installEventFilter(this);
      Filtering = true;
    }
  }
  // The window's operations for platform/win's placement calls.
  static win::WindowOps OpsFor(QWidget* Widget) {
    QPointer<QWidget> w(Widget);
    win::WindowOps ops;
    ops.clientToScreen = [w](POINT& p) {
      if (!w)
        return false;
      const QPoint g = w->mapToGlobal(QPoint(p.x, p.y));
      p = {g.x(), g.y()};
      return true;
    };
    ops.screenToClient = [w](POINT& p) {
      if (!w)
        return false;
      const QPoint c = w->mapFromGlobal(QPoint(p.x, p.y));
      p = {c.x(), c.y()};
      return true;
    };
    ops.setPos = [w](int x, int y, int cx, int cy, UINT flags) {
      if (!w)
        return;
      if (!(flags & SWP_NOMOVE))
        w->move(x, y);
      if (!(flags & SWP_NOSIZE))
        w->resize(std::max(1, cx), std::max(1, cy));
    };
    ops.show = [w](bool show, bool activate) {
      if (!w)
        return;
      if (show) {
        if (!activate)
          w->setAttribute(Qt::WA_ShowWithoutActivating);
        w->show();
      } else {
        w->hide();
      }
    };
    ops.visible = [w] { return w && w->isVisible(); };
    return ops;
  }
  // Records a registered window (its procedure already attached): its
  // placement operations, its events and its scroll bars; it is forgotten
  // when its widget goes.
  void Adopt(QWidget* Widget, QBHWND H, std::unique_ptr<Window> W) {
    win::SetWindowOps(H, OpsFor(Widget));
    Windows[H] = std::move(W);
    Handles[Widget] = H;
    connect(Widget, &QObject::destroyed, this, [this, H, Widget] { Forget(Widget, H); });
    Filter();
    for (QScrollBar* b : Widget->findChildren<QScrollBar*>())
      WatchScrollBar(b);
  }
  void Forget(QWidget* Widget, QBHWND H) {
    Handles.erase(Widget);
    auto it = Windows.find(H);
    if (it == Windows.end())
      return;
    std::unique_ptr<Window> w = std::move(it->second);
    Windows.erase(it);
    if (w->OwnHandle) {
      win::UnregisterWindow(H);
      DeallocateHWnd(H);
    } else {
      // The control keeps its handle; its own procedure comes back.
      win::DetachWindowProc(H);
      win::SetWindowOps(H, {});
    }
    for (auto& [made, prev] : w->Made)
      ::FreeObjectInstance(made);
  }

  bool eventFilter(QObject* Watched, QEvent* E) override {
    if (E->type() == QEvent::Show)
      if (auto* b = qobject_cast<QScrollBar*>(Watched); b && WindowOf(b))
        WatchScrollBar(b);
    const QBHWND h = HandleOf(Watched);
    if (!h)
      return false;
    auto* w = static_cast<QWidget*>(Watched);
    auto win = Windows.find(h);
    if (win == Windows.end())
      return false;
    Window& rec = *win->second;
    // Messages first (through the window's procedure), then the event.
    switch (E->type()) {
      case QEvent::Move: {
        // A window reports its client area's place on the screen, a child
        // its place in its parent.
        const QPoint p = w->isWindow() ? w->mapToGlobal(QPoint(0, 0)) : w->pos();
        if (rec.Pos == p)
          break;
        rec.Pos = p;
        ::SendMessage(h, WM_MOVE, 0, MAKELPARAM(p.x(), p.y()));
        ::NotifyWinEvent(EVENT_OBJECT_LOCATIONCHANGE, h, OBJID_WINDOW, CHILDID_SELF);
        break;
      }
      case QEvent::Resize: {
        if (rec.Size == w->size())
          break;
        rec.Size = w->size();
        const WPARAM kind = w->isMinimized() ? SIZE_MINIMIZED : w->isMaximized() ? SIZE_MAXIMIZED : SIZE_RESTORED;
        ::SendMessage(h, WM_SIZE, kind, MAKELPARAM(w->width(), w->height()));
        ::NotifyWinEvent(EVENT_OBJECT_LOCATIONCHANGE, h, OBJID_WINDOW, CHILDID_SELF);
        break;
      }
      case QEvent::Show:
        ::SendMessage(h, WM_SHOWWINDOW, TRUE, 0);
        ::NotifyWinEvent(EVENT_OBJECT_SHOW, h, OBJID_WINDOW, CHILDID_SELF);
        break;
      case QEvent::Hide:
        ::SendMessage(h, WM_SHOWWINDOW, FALSE, 0);
        ::NotifyWinEvent(EVENT_OBJECT_HIDE, h, OBJID_WINDOW, CHILDID_SELF);
        break;
      // Qt tells every widget of a window about these; the window raises them.
      case QEvent::WindowStateChange:
        if (w->isWindow())
          ::NotifyWinEvent(EVENT_OBJECT_STATECHANGE, h, OBJID_WINDOW, CHILDID_SELF);
        break;
      case QEvent::ZOrderChange:
        ::NotifyWinEvent(EVENT_OBJECT_REORDER, h, OBJID_WINDOW, CHILDID_SELF);
        break;
      case QEvent::WindowActivate:
        if (w->isWindow())
          ::NotifyWinEvent(EVENT_SYSTEM_FOREGROUND, h, OBJID_WINDOW, CHILDID_SELF);
        break;
      default:
        break;
    }
    return false;
  }
};

TQBQtWindowServices::TQBQtWindowServices() : FImpl(std::make_unique<Impl>()) {}

TQBQtWindowServices::~TQBQtWindowServices() {
  while (!FImpl->Hooks.empty())
    UnhookWinEvent(FImpl->Hooks.begin()->first);
  for (auto& [id, t] : FImpl->Timers)
    delete t;
  FImpl->Timers.clear();
  std::vector<QWidget*> glows;
  for (auto& [h, w] : FImpl->Windows)
    if (w->Widget && dynamic_cast<TQBQtGlowWidget*>(w->Widget.data()))
      glows.push_back(w->Widget.data());
  for (QWidget* g : glows)
    delete g;
  // What stays registered goes back to its owner untouched.
  while (!FImpl->Windows.empty()) {
    auto& [h, w] = *FImpl->Windows.begin();
    QWidget* widget = w->Widget.data();
    if (widget)
      QObject::disconnect(widget, &QObject::destroyed, FImpl.get(), nullptr);
    FImpl->Forget(widget, h);
  }
  if (FImpl->Filtering && qApp)
    qApp->removeEventFilter(FImpl.get());
}

QBHWND TQBQtWindowServices::Register(QWidget* Widget) {
  if (!Widget)
    return 0;
  if (auto it = FImpl->Handles.find(Widget); it != FImpl->Handles.end())
    return it->second;
  auto w = std::make_unique<Impl::Window>();
  w->Widget = Widget;
  w->OwnHandle = true;
  Impl::Window* raw = w.get();
  w->Proc = [](TMessage& m) { m.Result = 0; };
  const QBHWND h = AllocateHWnd([raw](TMessage& m) {
    if (raw->Proc)
      raw->Proc(m);
  });
  const QBHWND parentHandle = Widget->parentWidget() ? FImpl->HandleOf(Widget->parentWidget()) : 0;
  win::RegisterWindow(h, parentHandle, rtl::MainThreadId(), Widget->isWindow());
  win::AttachWindowProc(h, &raw->Proc);
  FImpl->Adopt(Widget, h, std::move(w));
  return h;
}

QBHWND TQBQtWindowServices::Register(TWinControl* Control) {
  if (!Control || !Control->HandleAllocated() || !Control->Widget())
    return 0;
  QWidget* widget = Control->Widget();
  if (auto it = FImpl->Handles.find(widget); it != FImpl->Handles.end())
    return it->second;
  const QBHWND h = Control->Handle();
  auto w = std::make_unique<Impl::Window>();
  w->Widget = widget;
  win::AttachWindowProc(h, &Control->WindowProc);
  FImpl->Adopt(widget, h, std::move(w));
  return h;
}

QWidget* TQBQtWindowServices::WidgetOf(QBHWND Wnd) const {
  auto it = FImpl->Windows.find(Wnd);
  return it == FImpl->Windows.end() ? nullptr : it->second->Widget.data();
}

NativeUInt TQBQtWindowServices::SetWinEventHook(std::function<void(QBHWND, Cardinal)> Callback) {
  const HWINEVENTHOOK h = ::SetWinEventHook(EVENT_MIN, EVENT_MAX, 0, &Impl::WinEventProc, GetCurrentProcessId(), 0,
                                            WINEVENT_OUTOFCONTEXT);
  if (!h)
    return 0;
  FImpl->Hooks[h] = std::move(Callback);
  Impl::HookOwners()[h] = FImpl.get();
  return h;
}

void TQBQtWindowServices::UnhookWinEvent(NativeUInt Hook) {
  if (!FImpl->Hooks.count(Hook))
    return;
  ::UnhookWinEvent(Hook);
  Impl::HookOwners().erase(Hook);
  std::function<void(QBHWND, Cardinal)> gone = std::move(FImpl->Hooks[Hook]);
  FImpl->Hooks.erase(Hook);
}

bool TQBQtWindowServices::IsChild(QBHWND AParent, QBHWND AChild) { return ::IsChild(AParent, AChild); }

TQBWndProc TQBQtWindowServices::GetWindowProc(QBHWND Wnd) {
  const WNDPROC p = ::GetWindowLongPtr(Wnd, GWLP_WNDPROC);
  return p ? TQBWndProc(TQBQtProcCall{p}) : TQBWndProc();
}

void TQBQtWindowServices::SetWindowProc(QBHWND Wnd, TQBWndProc Proc) {
  auto it = FImpl->Windows.find(Wnd);
  if (it == FImpl->Windows.end() || !Proc)
    return;
  Impl::Window& w = *it->second;
  if (const auto* call = Proc.target<TQBQtProcCall>()) {
    // Putting back a procedure: the one made here that replaced it leaves.
    ::SetWindowLongPtr(Wnd, GWLP_WNDPROC, call->Proc);
    for (auto m = w.Made.begin(); m != w.Made.end(); ++m)
      if (m->second == call->Proc) {
        ::FreeObjectInstance(m->first);
        w.Made.erase(m);
        break;
      }
    return;
  }
  const WNDPROC made = ::MakeObjectInstance([Wnd, Proc = std::move(Proc)](TMessage& m) {
    TQBWindowMessage qm{m.Msg, m.WParam, m.LParam, m.Result};
    Proc(Wnd, qm);
    m.Result = qm.Result;
  });
  const WNDPROC prev = ::SetWindowLongPtr(Wnd, GWLP_WNDPROC, made);
  if (!prev) {
    ::FreeObjectInstance(made);
    return;
  }
  w.Made[made] = prev;
}

NativeInt TQBQtWindowServices::SendMessage(QBHWND Wnd, Cardinal Msg, NativeUInt WParam, NativeInt LParam) {
  return ::SendMessage(Wnd, Msg, WParam, LParam);
}

QBHWND TQBQtWindowServices::CreateGlowWindow(QBHWND AOwner) {
  auto* g = new TQBQtGlowWidget(WidgetOf(AOwner));
  g->setGeometry(10, 10, 10, 10);
  const QBHWND h = Register(g);
  // Owned by its owner, as the registry records it.
  win::RegisterWindow(h, AOwner, rtl::MainThreadId(), true);
  return h;
}

void TQBQtWindowServices::DestroyWindow(QBHWND Wnd) {
  if (QWidget* w = WidgetOf(Wnd))
    delete w;
}

TQBPoint TQBQtWindowServices::ClientToScreen(QBHWND Wnd, TQBPoint P) {
  POINT p{P.X, P.Y};
  if (!::ClientToScreen(Wnd, &p))
    return P;
  return {p.x, p.y};
}

void TQBQtWindowServices::MoveWindow(QBHWND Wnd, TQBPoint Pos, TQBSize Size) {
  ::SetWindowPos(Wnd, 0, Pos.X, Pos.Y, Size.cx, Size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TQBQtWindowServices::ShowWindow(QBHWND Wnd, bool Show) {
  if (Show)
    ::SetWindowPos(Wnd, 0, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  else
    ::ShowWindow(Wnd, SW_HIDE);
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
