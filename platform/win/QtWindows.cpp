// The windows CreateWindowEx makes, over Qt widgets (library winqt): each is
// an rtl window whose procedure slot lives here, registered with its owner
// or parent; a layered one shows the picture UpdateLayeredWindow last gave
// it. Main thread only.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/WinUser.h"
#include "platform/win/WindowsInternal.h"

namespace {

// An ordinary window paints as a plain QWidget; a layered one shows just its Picture, and is fully
// transparent until it gets one.
class TWinQtWindowWidget : public QWidget {
public:
  TWinQtWindowWidget(QWidget* parent, Qt::WindowFlags flags, bool layered)
      : QWidget(parent, flags), Layered(layered) {}
  const bool Layered;
  QImage Picture;  // premultiplied, the widget's size when given

protected:
  void paintEvent(QPaintEvent* e) override {
    if (!Layered) {
      QWidget::paintEvent(e);
      return;
    }
    QPainter p(this);
    // Source mode replaces pixels together with their alpha. With normal blending the transparent
    // fill would change nothing and the old picture would show through the new.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    if (!Picture.isNull())
      p.drawImage(0, 0, Picture);
  }
};

// The record lives on the heap at a fixed address, because the message handler and the attached
// procedure point into it. The widget is a QPointer since Qt may delete it first, for instance
// along with its parent widget.
struct WinQtRecord {
  QPointer<TWinQtWindowWidget> widget;
  TWndMethod proc;  // the procedure slot platform/win keeps
  std::string className;
  DWORD style = 0, exStyle = 0;
  HWND parent = 0;
};

std::map<HWND, std::unique_ptr<WinQtRecord>>& WinQtRecords() {
  static auto* m = new std::map<HWND, std::unique_ptr<WinQtRecord>>;
  return *m;
}

// Widgets tied to windows that were not made by CreateWindowEx. They are not owned here, and an
// entry reads as null once its widget is deleted.
std::map<HWND, QPointer<QWidget>>& WinQtBound() {
  static auto* m = new std::map<HWND, QPointer<QWidget>>;
  return *m;
}

// The checks every window call makes first: the main thread, an application.
bool WinQtUsable() {
  if (!rtl::IsMainThread()) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return false;
  }
  if (!qApp) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  return true;
}

WinQtRecord* WinQtFind(HWND wnd) {
  auto it = WinQtRecords().find(wnd);
  return it == WinQtRecords().end() ? nullptr : it->second.get();
}

}  // namespace

// Null means either an unknown window or one whose widget is already gone.
QWidget* win::WindowWidget(HWND wnd) {
  if (WinQtRecord* r = WinQtFind(wnd))
    return r->widget.data();
  auto it = WinQtBound().find(wnd);
  return it == WinQtBound().end() ? nullptr : it->second.data();
}

void win::BindWindowWidget(HWND wnd, QWidget* widget) {
  // A window made here keeps its own widget and cannot be rebound. For others, a null widget
  // removes the binding.
  if (!wnd || WinQtFind(wnd))
    return;
  if (widget)
    WinQtBound()[wnd] = widget;
  else
    WinQtBound().erase(wnd);
}

// Each operation holds its own QPointer and tests it at every call, so operations that outlive the
// widget report failure or do nothing.
win::WindowOps win::WidgetWindowOps(QWidget* widget) {
  QPointer<QWidget> w(widget);
  WindowOps ops;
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
    // Sizes are raised to at least 1, as in CreateWindowEx: 0 by 20 becomes 1 by 20.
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

HWND CreateWindowEx(DWORD exStyle, const char* className, const char* windowName, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU, HINSTANCE, void*) {
  if (!WinQtUsable())
    return 0;
  const bool child = (style & WS_CHILD) != 0;
  QWidget* parentWidget = parent ? win::WindowWidget(parent) : nullptr;
  // A child needs a parent with a widget to live in. An owner of a top-level window only has to be
  // a known window; without a widget it is recorded but not linked in Qt.
  if ((parent && !::IsWindow(parent) && !win::internal::IsRegisteredWindow(parent)) || (child && !parentWidget)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  WNDCLASS wc;
  auto rec = std::make_unique<WinQtRecord>();
  // Nothing after this point returns early, so each class acquired here is matched by the release
  // in DestroyWindow.
  if (!win::internal::AcquireWindowClass(className, &wc, &rec->className))
    return 0;
  rec->style = style;
  rec->exStyle = exStyle;
  rec->parent = parent;

  Qt::WindowFlags flags;
  if (child) {
    flags = Qt::Widget;
  } else {
    // An owned window becomes a tool window even without WS_EX_TOOLWINDOW.
    flags = (parent || (exStyle & WS_EX_TOOLWINDOW)) ? Qt::Tool : Qt::Window;
    if (style & WS_POPUP)
      flags |= Qt::FramelessWindowHint;
    if (exStyle & WS_EX_TOPMOST)
      flags |= Qt::WindowStaysOnTopHint;
    if (exStyle & WS_EX_TRANSPARENT)
      flags |= Qt::WindowTransparentForInput;
    if (exStyle & WS_EX_NOACTIVATE)
      flags |= Qt::WindowDoesNotAcceptFocus;
  }
  const bool layered = (exStyle & WS_EX_LAYERED) != 0;
  // An owned top-level window gets no Qt parent, so Qt does not delete it with its owner;
  // DestroyWindow follows the recorded parent instead.
  auto* w = new TWinQtWindowWidget(child ? parentWidget : nullptr, flags, layered);
  if (layered)
    w->setAttribute(Qt::WA_TranslucentBackground);
  // The window flag above covers top-level windows only; this attribute lets the mouse through a
  // child as well.
  if (exStyle & WS_EX_TRANSPARENT)
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
  if (exStyle & WS_EX_NOACTIVATE) {
    w->setAttribute(Qt::WA_ShowWithoutActivating);
    w->setFocusPolicy(Qt::NoFocus);
  }
  if (windowName)
    w->setWindowTitle(QString::fromUtf8(windowName));
  w->setGeometry(x, y, std::max(1, width), std::max(1, height));
  if (style & WS_DISABLED)
    w->setEnabled(false);
  if (!child && parentWidget) {
    w->winId();  // the native window, so that it can be transient for its owner's
    if (QWindow* owner = parentWidget->window()->windowHandle(); owner && w->windowHandle())
      w->windowHandle()->setTransientParent(owner);
  }
  rec->widget = w;

  // raw stays valid when rec moves into the map, as only the pointer moves. Messages that come
  // while the procedure slot is still empty are dropped.
  WinQtRecord* raw = rec.get();
  const HWND h = AllocateHWnd([raw](TMessage& m) {
    if (raw->proc)
      raw->proc(m);
  });
  win::RegisterWindow(h, parent, rtl::MainThreadId(), !child);
  win::internal::AttachClassWindowProc(h, &raw->proc, wc.lpfnWndProc);
  win::SetWindowOps(h, win::WidgetWindowOps(w));
  // Stored before the window is shown, so that code run by the show can already find it by its
  // handle.
  WinQtRecords()[h] = std::move(rec);
  if (style & WS_VISIBLE)
    w->show();
  return h;
}

BOOL DestroyWindow(HWND wnd) {
  if (!WinQtUsable())
    return FALSE;
  if (!WinQtFind(wnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The windows it owns or parents go first.
  std::vector<HWND> below;
  // Collected first, because each nested call erases from the map that this loop walks.
  for (auto& [h, r] : WinQtRecords())
    if (r->parent == wnd)
      below.push_back(h);
  for (HWND h : below)
    DestroyWindow(h);
  auto it = WinQtRecords().find(wnd);
  if (it == WinQtRecords().end())
    return TRUE;  // a window it owned destroyed it
  // Out of the map before the teardown, so a nested DestroyWindow on the same handle fails instead
  // of tearing it down twice. rec keeps the procedure slot alive until the end of the function.
  std::unique_ptr<WinQtRecord> rec = std::move(it->second);
  WinQtRecords().erase(it);
  win::UnregisterWindow(wnd);  // its procedures and operations go; the slot is still valid here
  DeallocateHWnd(wnd);
  win::internal::ReleaseWindowClass(rec->className);
  // The pointer is null if Qt has deleted the widget already, and the delete then does nothing.
  delete rec->widget.data();
  return TRUE;
}

// The picture is checked and built in full before the widget is touched, so a failed call leaves
// position, size and picture as they were.
BOOL UpdateLayeredWindow(HWND wnd, HDC, POINT* dstPos, SIZE* size, HDC src, POINT* srcPos, COLORREF,
                         BLENDFUNCTION* blend, DWORD flags) {
  if (!WinQtUsable())
    return FALSE;
  WinQtRecord* r = WinQtFind(wnd);
  if (!r || !(r->exStyle & WS_EX_LAYERED) || !r->widget) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  TWinQtWindowWidget* w = r->widget.data();
  const SIZE sz = size ? *size : SIZE{w->width(), w->height()};
  if ((flags & ULW_COLORKEY) || (blend && blend->BlendOp != AC_SRC_OVER) || sz.cx < 1 || sz.cy < 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  QImage picture;
  // Without a source the call only moves or resizes the window, and the last picture stays.
  if (src) {
    win::internal::SelectedBitmap b;
    if (!win::internal::BitmapOfDC(src, &b))
      return FALSE;
    const POINT from = srcPos ? *srcPos : POINT{};
    // In 64 bits: a huge size must not wrap the sum into range.
    if (from.x < 0 || from.y < 0 || std::int64_t(from.x) + sz.cx > b.width ||
        std::int64_t(from.y) + sz.cy > b.height) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // The bitmap's own alpha counts only with both ULW_ALPHA and AC_SRC_ALPHA; otherwise each
    // pixel is made opaque, whatever its top byte holds.
    const bool opaque = (flags & ULW_OPAQUE) || !(flags & ULW_ALPHA) || !blend || !(blend->AlphaFormat & AC_SRC_ALPHA);
    const std::uint32_t constant = (flags & ULW_ALPHA) && blend && !(flags & ULW_OPAQUE) ? blend->SourceConstantAlpha : 255;
    picture = QImage(sz.cx, sz.cy, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < sz.cy; ++y) {
      const std::uint32_t* in = b.Row(from.y + y) + from.x;
      auto* out = reinterpret_cast<std::uint32_t*>(picture.scanLine(y));
      for (int x = 0; x < sz.cx; ++x) {
        std::uint32_t p = opaque ? (in[x] | 0xFF000000u) : in[x];
        // The colours are premultiplied, so all four bytes are scaled alike. An opaque red
        // 0xFFFF0000 at constant 128 becomes 0x80800000, as (255 * 128 + 127) / 255 is 128.
        if (constant != 255) {
          std::uint32_t q = 0;
          for (int shift = 0; shift < 32; shift += 8)
            q |= ((((p >> shift) & 0xFFu) * constant + 127) / 255) << shift;
          p = q;
        }
        out[x] = p;
      }
    }
  }
  if (dstPos)
    w->move(dstPos->x, dstPos->y);
  w->resize(sz.cx, sz.cy);
  if (!picture.isNull())
    w->Picture = std::move(picture);
  w->update();
  return TRUE;
}
