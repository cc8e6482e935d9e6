/*
 * Gives Qt widgets window handles and turns the Qt events they receive into window messages and
 * WinEvents. Both Register calls and CreateGlowWindow end in Adopt, which enters a record in two
 * maps (handle to record, widget to handle) and starts one application-wide event filter. From
 * then on the filter sends each message through the handle's procedure and raises the matching
 * event after it, until Forget takes the record out because the widget was destroyed or the
 * services end. Replaced procedures are kept as a chain that can be undone step by step. The
 * layered picture keeps a bitmap selected in a memory DC, the form of source UpdateLayered takes.
 */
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

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "platform/vcl/Controls.h"
#include "platform/win/WinApi.h"
#include "platform/win/WinUser.h"

namespace {
// A call of one of platform/win's procedures, as the services hand it out.
struct TQBQtProcCall {
  // A named type rather than a lambda, so that SetWindowProc can recognise it through target() and
  // put this bare procedure back instead of wrapping it once more.
  WNDPROC Proc;
  void operator()(QBHWND Wnd, TQBWindowMessage& M) const {
    M.Result = ::CallWindowProc(Proc, Wnd, M.Msg, M.WParam, M.LParam);
  }
};
}  // namespace

// A QObject so that it can be the event filter and the context of its connections, which then end
// with it.
struct TQBQtWindowServices::Impl : QObject {
  struct Window {
    // Turns null by itself when the widget is destroyed, so WidgetOf cannot hand out a dangling
    // pointer.
    QPointer<QWidget> Widget;
    bool OwnHandle = false;       // made here for the widget
    bool Created = false;         // made by CreateWindowEx (a glow): DestroyWindow ends it
    // AttachWindowProc and the handle's own lambda hold addresses inside this record, so it must
    // not move in memory; the map therefore stores records through unique_ptr.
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

  // The system's hook procedure receives only the hook handle, so this table, shared by all
  // instances, leads from it to the object that set the hook.
  static std::map<HWINEVENTHOOK, Impl*>& HookOwners() {
    static std::map<HWINEVENTHOOK, Impl*> owners;
    return owners;
  }
  // Looks up the owner, then the owner's callback; an event for a hook that has already been
  // removed is dropped.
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
    // Both Adopt and each later Show event come here; without this test a bar would be connected
    // again and every scroll would be sent several times.
    if (!ScrollBars.insert(B).second)
      return;
    // The pointer serves as a key only. It must go with the bar, or a new bar at the same address
    // would be taken for one already watched.
    connect(B, &QObject::destroyed, this, [this, B] { ScrollBars.erase(B); });
    // A change while the thumb is held counts as tracking; one from the wheel, the keyboard or
    // code counts as a final position.
    connect(B, &QAbstractSlider::valueChanged, this,
            [this, B](int V) { Scrolled(B, B->isSliderDown() ? SB_THUMBTRACK : SB_THUMBPOSITION, V); });
    connect(B, &QAbstractSlider::sliderPressed, this, [this, B] { ScrollEvent(B, EVENT_SYSTEM_SCROLLINGSTART); });
    connect(B, &QAbstractSlider::sliderReleased, this, [this, B] {
      Scrolled(B, SB_ENDSCROLL, 0);
      ScrollEvent(B, EVENT_SYSTEM_SCROLLINGEND);
    });
  }
  void Scrolled(QScrollBar* B, WPARAM Code, int Pos) {
    // The window is looked up at each signal, so a bar given another parent scrolls the new
    // window. The code goes in the low word and the position in the high one: position 300 (0x12C)
    // with SB_THUMBTRACK (5) gives 0x012C0005. Only the low 16 bits of the position fit.
    if (const QBHWND h = WindowOf(B))
      ::SendMessage(h, B->orientation() == Qt::Vertical ? WM_VSCROLL : WM_HSCROLL,
                    (Code & 0xFFFF) | ((static_cast<WPARAM>(Pos) & 0xFFFF) << 16), 0);
  }
  void ScrollEvent(QScrollBar* B, DWORD Event) {
    if (const QBHWND h = WindowOf(B))
      ::NotifyWinEvent(Event, h, B->orientation() == Qt::Vertical ? OBJID_VSCROLL : OBJID_HSCROLL, CHILDID_SELF);
  }

  // Matches the widget itself only, whereas WindowOf also climbs through its parents.
  QBHWND HandleOf(QObject* o) const {
    auto* w = qobject_cast<QWidget*>(o);
    auto it = w ? Handles.find(w) : Handles.end();
    return it == Handles.end() ? 0 : it->second;
  }
  void Filter() {
    // Without an application object nothing is installed and the flag stays false, so the next
    // Adopt tries again.
    if (!Filtering && qApp) {
      qApp->installEventFilter(this);
      Filtering = true;
    }
  }
  // Records a registered window (its procedure already attached): its
  // placement operations, its events and its scroll bars; it is forgotten
  // when its widget goes.
  void Adopt(QWidget* Widget, QBHWND H, std::unique_ptr<Window> W) {
    // A window made by CreateWindowEx has its widget bound already; CreateGlowWindow reads the
    // widget from that binding.
    if (!W->Created) {
      win::SetWindowOps(H, win::WidgetWindowOps(Widget));
      win::BindWindowWidget(H, Widget);
    }
    Windows[H] = std::move(W);
    Handles[Widget] = H;
    // By the time destroyed is emitted the widget part of the object is gone, so Forget may use
    // Widget as a map key but must not call it.
    connect(Widget, &QObject::destroyed, this, [this, H, Widget] { Forget(Widget, H); });
    Filter();
    // Covers the bars that exist now; those added later are caught by eventFilter when they are
    // shown.
    for (QScrollBar* b : Widget->findChildren<QScrollBar*>())
      WatchScrollBar(b);
  }
  void Forget(QWidget* Widget, QBHWND H) {
    Handles.erase(Widget);
    auto it = Windows.find(H);
    if (it == Windows.end())
      return;
    // Out of the maps first, so a lookup made while the handle is torn down misses it; the record
    // itself lives to the end of this function because the handle's procedure still refers to it.
    std::unique_ptr<Window> w = std::move(it->second);
    Windows.erase(it);
    if (!w->Created)
      win::BindWindowWidget(H, nullptr);
    if (w->Created) {
      // Its handle ends with DestroyWindow (which deletes the widget).
    } else if (w->OwnHandle) {
      win::UnregisterWindow(H);
      DeallocateHWnd(H);
    } else {
      // The control keeps its handle; its own procedure comes back.
      win::DetachWindowProc(H);
      win::SetWindowOps(H, {});
    }
    // Frees the wrappers that were still in place; those undone earlier through SetWindowProc have
    // already left Made.
    for (auto& [made, prev] : w->Made)
      ::FreeObjectInstance(made);
  }

  // Only observes: every path returns false, so Qt goes on to deliver the event as usual.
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
        // Pos starts without a value, which equals no point, so the first move is reported even
        // when it is to (0, 0).
        if (rec.Pos == p)
          break;
        // Stored before sending: the handler may move the window again, and that nested event must
        // be compared with this place. The record is not touched after the send, since the handler
        // may also end the window.
        rec.Pos = p;
        ::SendMessage(h, WM_MOVE, 0, MAKELPARAM(p.x(), p.y()));
        ::NotifyWinEvent(EVENT_OBJECT_LOCATIONCHANGE, h, OBJID_WINDOW, CHILDID_SELF);
        break;
      }
      case QEvent::Resize: {
        if (rec.Size == w->size())
          break;
        // Stored before sending, for the same reason as the place in a move.
        rec.Size = w->size();
        // Minimized is tested first, so a window that is both minimized and maximized reports
        // SIZE_MINIMIZED.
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
  // Hooks go first so that the teardown below reaches no callback. UnhookWinEvent erases the entry
  // it is given, which ends the loop.
  while (!FImpl->Hooks.empty())
    UnhookWinEvent(FImpl->Hooks.begin()->first);
  for (auto& [id, t] : FImpl->Timers)
    delete t;
  FImpl->Timers.clear();
  // The glows made here end here.
  std::vector<QBHWND> glows;
  // Collected before destroying, because DestroyWindow leads to Forget, which erases from the map
  // this loop walks.
  for (auto& [h, w] : FImpl->Windows)
    if (w->Created)
      glows.push_back(h);
  for (QBHWND g : glows)
    DestroyWindow(g);
  // What stays registered goes back to its owner untouched.
  while (!FImpl->Windows.empty()) {
    // Forget erases this first entry, so each pass shortens the map; it takes the handle by value
    // and does not depend on the erased key.
    auto& [h, w] = *FImpl->Windows.begin();
    QWidget* widget = w->Widget.data();
    if (widget)
      QObject::disconnect(widget, &QObject::destroyed, FImpl.get(), nullptr);
    FImpl->Forget(widget, h);
  }
  if (FImpl->Filtering && qApp)
    qApp->removeEventFilter(FImpl.get());
}

// For a plain widget: makes a handle that Forget later releases. A null widget gives 0, and
// registering the same widget again returns the handle it already has.
QBHWND TQBQtWindowServices::Register(QWidget* Widget) {
  if (!Widget)
    return 0;
  if (auto it = FImpl->Handles.find(Widget); it != FImpl->Handles.end())
    return it->second;
  auto w = std::make_unique<Impl::Window>();
  w->Widget = Widget;
  w->OwnHandle = true;
  // Stays valid after the unique_ptr is moved into the map, since only the pointer moves and not
  // the record.
  Impl::Window* raw = w.get();
  // Until someone sets another procedure, every message is answered with 0.
  w->Proc = [](TMessage& m) { m.Result = 0; };
  const QBHWND h = AllocateHWnd([raw](TMessage& m) {
    if (raw->Proc)
      raw->Proc(m);
  });
  // Only the direct parent counts, and only if it was registered before; otherwise the new window
  // has no parent handle.
  const QBHWND parentHandle = Widget->parentWidget() ? FImpl->HandleOf(Widget->parentWidget()) : 0;
  win::RegisterWindow(h, parentHandle, rtl::MainThreadId(), Widget->isWindow());
  win::AttachWindowProc(h, &raw->Proc);
  FImpl->Adopt(Widget, h, std::move(w));
  return h;
}

// For a control that already has a handle and a widget; 0 otherwise. The control keeps ownership:
// OwnHandle stays false, so Forget detaches the procedure and leaves the handle alone.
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
  // WinEventProc needs both entries, this one to find the object and the one in Hooks to find the
  // callback.
  Impl::HookOwners()[h] = FImpl.get();
  return h;
}

void TQBQtWindowServices::UnhookWinEvent(NativeUInt Hook) {
  if (!FImpl->Hooks.count(Hook))
    return;
  ::UnhookWinEvent(Hook);
  Impl::HookOwners().erase(Hook);
  // Moved out so that whatever the callback captured is destroyed at the end of the function,
  // after both maps are consistent again.
  std::function<void(QBHWND, Cardinal)> gone = std::move(FImpl->Hooks[Hook]);
  FImpl->Hooks.erase(Hook);
}

bool TQBQtWindowServices::IsChild(QBHWND AParent, QBHWND AChild) { return ::IsChild(AParent, AChild); }

// The result can be called like any procedure, and passed to SetWindowProc later it undoes a
// replacement.
TQBWndProc TQBQtWindowServices::GetWindowProc(QBHWND Wnd) {
  const WNDPROC p = ::GetWindowLongPtr(Wnd, GWLP_WNDPROC);
  return p ? TQBWndProc(TQBQtProcCall{p}) : TQBWndProc();
}

// Works on registered windows only; an unknown handle or an empty procedure changes nothing.
// Example: P0 is in place and a function is set, so wrapper W1 is installed and Made holds W1 ->
// P0. Setting the value GetWindowProc gave earlier writes P0 back, finds W1 by the P0 it replaced,
// and frees it.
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
  // Result is copied in and out, so a procedure that leaves it alone keeps the value the message
  // came with.
  const WNDPROC made = ::MakeObjectInstance([Wnd, Proc = std::move(Proc)](TMessage& m) {
    TQBWindowMessage qm{m.Msg, m.WParam, m.LParam, m.Result};
    Proc(Wnd, qm);
    m.Result = qm.Result;
  });
  const WNDPROC prev = ::SetWindowLongPtr(Wnd, GWLP_WNDPROC, made);
  // The handle took no new procedure, so nothing refers to the wrapper and it can be freed at
  // once.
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
  // The glow's class, registered once for the process (and again should
  // someone have taken it away).
  WNDCLASS wc;
  if (!::GetClassInfo(0, QBGlowWindowClass, &wc)) {
    wc = WNDCLASS{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = DefWindowProcInstance();
    wc.hCursor = LoadCursor(0, IDC_ARROW);
    wc.hbrBackground = COLOR_WINDOW + 1;
    wc.lpszClassName = QBGlowWindowClass;
    ::RegisterClass(&wc);
  }
  // The owner's widget is bound before the glow is created, so its handle already leads to a
  // widget when CreateWindowEx receives it.
  if (!win::WindowWidget(AOwner))
    if (QWidget* owner = WidgetOf(AOwner))
      win::BindWindowWidget(AOwner, owner);
  // The 10 by 10 box is only a start; UpdateLayered passes place and size together with the
  // picture. The extended styles let mouse input through to what lies below.
  const QBHWND h = ::CreateWindowEx(WS_EX_LAYERED | WS_EX_TRANSPARENT, QBGlowWindowClass, "", WS_POPUPWINDOW, 10, 10,
                                    10, 10, AOwner, 0, 0, nullptr);
  QWidget* widget = h ? win::WindowWidget(h) : nullptr;
  if (!widget)
    return 0;
  auto w = std::make_unique<Impl::Window>();
  w->Widget = widget;
  // Tells Adopt to keep the existing binding and Forget to leave the handle to DestroyWindow.
  w->Created = true;
  FImpl->Adopt(widget, h, std::move(w));
  return h;
}

void TQBQtWindowServices::DestroyWindow(QBHWND Wnd) {
  // A window of CreateWindowEx ends there (also when its widget went first);
  // for any other, its widget goes.
  if (::DestroyWindow(Wnd))
    return;
  // Deleting the widget emits destroyed, and that runs Forget, so the record needs no cleanup
  // here.
  if (QWidget* w = WidgetOf(Wnd))
    delete w;
}

TQBPoint TQBQtWindowServices::ClientToScreen(QBHWND Wnd, TQBPoint P) {
  POINT p{P.X, P.Y};
  // On failure the point comes back unconverted.
  if (!::ClientToScreen(Wnd, &p))
    return P;
  return {p.x, p.y};
}

void TQBQtWindowServices::MoveWindow(QBHWND Wnd, TQBPoint Pos, TQBSize Size) {
  ::SetWindowPos(Wnd, 0, Pos.X, Pos.Y, Size.cx, Size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TQBQtWindowServices::ShowWindow(QBHWND Wnd, bool Show) {
  // Shown through SetWindowPos because its flags keep the active window, the stacking order, the
  // place and the size as they are.
  if (Show)
    ::SetWindowPos(Wnd, 0, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  else
    ::ShowWindow(Wnd, SW_HIDE);
}

void TQBQtWindowServices::UpdateLayered(QBHWND Wnd, TQBPoint APos, TQBSize ASize, NativeUInt ABmpDC,
                                        TQBPoint ABmpPos) {
  POINT dst{APos.X, APos.Y}, src{ABmpPos.X, ABmpPos.Y};
  SIZE size{ASize.cx, ASize.cy};
  // The constant alpha of 255 adds no fading, so each pixel's own alpha decides; the colours must
  // be premultiplied by it.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  const HDC screen = ::GetDC(0);
  ::UpdateLayeredWindow(Wnd, screen, &dst, &size, ABmpDC, &src, 0, &blend, ULW_ALPHA);
  ::ReleaseDC(0, screen);
}

// ------------------------------------------------------------ layered pictures
TQBLayeredPicture::TQBLayeredPicture(const fmx::TBitmap* ABitmap) {
  // A null bitmap counts as 0 by 0, and an empty one ends here with neither bitmap nor DC made.
  const int w = ABitmap ? ABitmap->Width() : 0, h = ABitmap ? ABitmap->Height() : 0;
  if (w <= 0 || h <= 0)
    return;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;  // rows top-down, as the FMX bitmap's
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  // Will point at the new bitmap's pixels. Its 32-bit rows have no padding, while the source
  // advances by its own Stride, so rows are copied one by one: with w = 3, row 2 starts at word 6
  // and takes 12 bytes.
  void* bits = nullptr;
  FBitmap = ::CreateDIBSection(0, &bi, DIB_RGB_COLORS, &bits, 0, 0);
  if (!FBitmap)
    return;
  // Both keep premultiplied 0xAARRGGBB words.
  for (int y = 0; y < h; ++y)
    std::memcpy(static_cast<std::uint32_t*>(bits) + static_cast<std::size_t>(y) * w,
                reinterpret_cast<const std::uint8_t*>(ABitmap->Bits()) + static_cast<std::size_t>(y) * ABitmap->Stride(),
                static_cast<std::size_t>(w) * 4);
  FDC = ::CreateCompatibleDC(0);
  // The DC's former bitmap is kept because the destructor must select it back before deleting: a
  // bitmap still selected in a DC cannot be deleted.
  FStock = ::SelectObject(FDC, FBitmap);
}

TQBLayeredPicture::~TQBLayeredPicture() {
  if (FDC) {
    ::SelectObject(FDC, FStock);
    ::DeleteDC(FDC);
  }
  if (FBitmap)
    ::DeleteObject(FBitmap);
}

// Ticks repeat until StopTimer is called with the returned id.
NativeUInt TQBQtWindowServices::StartTimer(Cardinal IntervalMs, std::function<void()> OnTick) {
  const NativeUInt id = FImpl->NextTimer++;
  auto* t = new QTimer;
  t->setInterval(static_cast<int>(IntervalMs));
  QObject::connect(t, &QTimer::timeout, t, [fn = std::move(OnTick)] {
    // Runs a copy, so what the function captured stays alive even if the timer and its connection
    // go during the tick.
    auto copy = fn;
    copy();
  });
  FImpl->Timers[id] = t;
  t->start();
  return id;
}

// An unknown id, or one already stopped, is ignored, so stopping twice does no harm.
void TQBQtWindowServices::StopTimer(NativeUInt Id) {
  auto it = FImpl->Timers.find(Id);
  if (it == FImpl->Timers.end())
    return;
  // Deletion waits for the event loop, so the timer is stopped first to keep further ticks from
  // arriving until then.
  it->second->stop();
  it->second->deleteLater();  // it may be delivering the tick that stops it
  FImpl->Timers.erase(it);
}
