// Window classes, windows made by CreateWindowEx over Qt (offscreen), device
// contexts and DIB sections, and layered windows' pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <limits>
#include <string>
#include <vector>

#include "platform/win/WinUser.h"

namespace {

// Tests that make widgets call this first, because a QWidget needs a running QApplication. The
// early return lets every test call it, in whatever order the tests run.
void CwEnsureApp() {
  if (QApplication::instance())
    return;
  // Set only when empty, so a run can choose another platform. It has to come before the
  // QApplication is constructed, since that is when Qt reads the variable.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  // QApplication keeps references to argc and argv for its whole life, so they are static; plain
  // locals would dangle once this function returns.
  static int argc = 1;
  static char name[] = "win_tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);  // lives as long as the process
}

// A class whose procedure logs "<tag>:<message>" and answers 7.
struct CwLoggingClass {
  // Must outlive the registration and the log's readers: the procedure made in the constructor
  // captures this object's address, so an instance must not be copied or moved while its class is
  // registered.
  std::string name;
  std::vector<std::string> log;
  WNDPROC proc = 0;
  explicit CwLoggingClass(std::string n) : name(std::move(n)) {
    // Answering 7, not 0, lets a test tell a message that reached this procedure from one that
    // nobody handled.
    proc = MakeObjectInstance([this](TMessage& m) {
      log.push_back("class:" + std::to_string(m.Msg));
      m.Result = 7;
    });
    WNDCLASS wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = proc;
    wc.hCursor = LoadCursor(0, IDC_ARROW);
    // A system colour stands for a brush as its index plus one: COLOR_WINDOW is 5, so the field
    // holds 6, the value the first test reads back.
    wc.hbrBackground = COLOR_WINDOW + 1;
    wc.lpszClassName = name.c_str();
    registered = RegisterClass(&wc) != 0;
  }
  // The class goes before its procedure is freed, so no registered class points at a freed
  // instance. UnregisterClass refuses while windows of the class exist, so a test destroys its
  // windows before this runs.
  ~CwLoggingClass() {
    UnregisterClass(name.c_str(), 0);
    FreeObjectInstance(proc);
  }
  // This initialiser runs before the constructor's body, so the outcome stored there stands. Tests
  // assert it before they make windows.
  bool registered = false;
};

TEST(CreatedWindows, AClassIsRegisteredOnceAndItsWindowsKeepIt) {
  CwEnsureApp();
  CwLoggingClass cls("CwTestClassOne");
  ASSERT_TRUE(cls.registered);
  // Registered once, whatever the case of the name.
  WNDCLASS again;
  // A different procedure from the first registration: the later check against cls.proc then also
  // shows that the refused call replaced nothing.
  again.lpfnWndProc = DefWindowProcInstance();
  again.lpszClassName = "cwtestclassone";
  EXPECT_EQ(RegisterClass(&again), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_ALREADY_EXISTS));
  WNDCLASS info;
  ASSERT_TRUE(GetClassInfo(0, "CWTESTCLASSONE", &info));
  EXPECT_EQ(info.lpfnWndProc, cls.proc);
  EXPECT_EQ(info.style, CS_HREDRAW | CS_VREDRAW);
  EXPECT_EQ(info.hbrBackground, HBRUSH(6));
  EXPECT_EQ(info.hCursor, HCURSOR(IDC_ARROW));
  // The name comes back as it was registered, not in the case used to ask for it.
  EXPECT_STREQ(info.lpszClassName, "CwTestClassOne");

  // Bad calls fail with their reason and change nothing.
  struct Bad {
    const char* name;
    // Each call is reduced to success or failure, so functions returning atoms, handles and BOOLs
    // fit one table. Those capturing by reference need noProc, noName and info to outlive the
    // table.
    std::function<bool()> call;
    DWORD error;
  };
  WNDCLASS noProc;
  noProc.lpszClassName = "CwNoProc";
  WNDCLASS noName;
  noName.lpfnWndProc = DefWindowProcInstance();
  // The child without parent and the popup with a bad owner use a registered class, so only the
  // window argument can be the reason for refusal. 0x7654321 serves as a handle that belongs to no
  // window.
  const std::vector<Bad> bads = {
      {"no class record", [] { return RegisterClass(nullptr) != 0; }, ERROR_INVALID_PARAMETER},
      {"a class without procedure", [&] { return RegisterClass(&noProc) != 0; }, ERROR_INVALID_PARAMETER},
      {"a class without name", [&] { return RegisterClass(&noName) != 0; }, ERROR_INVALID_PARAMETER},
      {"a window of an unknown class",
       [] { return CreateWindowEx(0, "CwNoSuchClass", "", WS_POPUP, 0, 0, 10, 10, 0, 0, 0, nullptr) != 0; },
       ERROR_CANNOT_FIND_WND_CLASS},
      {"an unknown class's information", [&] { return GetClassInfo(0, "CwNoSuchClass", &info) != 0; },
       ERROR_CLASS_DOES_NOT_EXIST},
      {"a child without parent",
       [] { return CreateWindowEx(0, "CwTestClassOne", "", WS_CHILD, 0, 0, 10, 10, 0, 0, 0, nullptr) != 0; },
       ERROR_INVALID_WINDOW_HANDLE},
      {"an owner that is no window",
       [] { return CreateWindowEx(0, "CwTestClassOne", "", WS_POPUP, 0, 0, 10, 10, 0x7654321, 0, 0, nullptr) != 0; },
       ERROR_INVALID_WINDOW_HANDLE},
      {"destroying a window not made here", [] { return DestroyWindow(0x7654321) != 0; },
       ERROR_INVALID_WINDOW_HANDLE},
  };
  for (const Bad& b : bads) {
    SCOPED_TRACE(b.name);
    // Cleared for each row: neighbouring rows expect the same code, and a value left by the row
    // before would hide a call that sets none.
    SetLastError(0);
    EXPECT_FALSE(b.call());
    EXPECT_EQ(GetLastError(), b.error);
  }
  // The refused registration must not leave a half-made entry under its name.
  EXPECT_FALSE(GetClassInfo(0, "CwNoProc", &info));

  // A class with windows stays until the last is destroyed.
  const HWND w = CreateWindowEx(0, "CwTestClassOne", "one", WS_POPUP, 0, 0, 10, 10, 0, 0, 0, nullptr);
  ASSERT_NE(w, 0u);
  // The refusal must leave the class in place: the same call succeeds below once DestroyWindow has
  // brought the class's window count from one to zero.
  EXPECT_FALSE(UnregisterClass("CwTestClassOne", 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_HAS_WINDOWS));
  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_TRUE(UnregisterClass("CwTestClassOne", 0));
  EXPECT_FALSE(GetClassInfo(0, "CwTestClassOne", &info));
}

TEST(CreatedWindows, StylesMakeTheWidgetsKind) {
  CwEnsureApp();
  CwLoggingClass cls("CwTestClassStyles");
  ASSERT_TRUE(cls.registered);
  // Serves the rows in two roles: owner of the popup and parent of the child. It is made without
  // WS_VISIBLE and stays hidden, which the child's visibility check depends on.
  const HWND owner = CreateWindowEx(0, "CwTestClassStyles", "owner", WS_OVERLAPPED, 50, 60, 200, 100, 0, 0, 0, nullptr);
  ASSERT_NE(owner, 0u);
  QWidget* ownerWidget = win::WindowWidget(owner);
  ASSERT_NE(ownerWidget, nullptr);
  // winId() makes Qt create the native window now. Without it windowHandle() could be null, and
  // the transient parent could not be compared below.
  ownerWidget->winId();

  struct Row {
    const char* name;
    DWORD exStyle, style;
    // True passes the owner as the parent argument; WS_CHILD in the style then decides between a
    // child widget and an owned top-level window.
    bool owned;
    // What the widget then is.
    bool window, frameless, tool, inputThrough, translucent, visible, enabled, onTop, noFocus;
  };
  // The glow is expected to be a Qt::Tool without WS_EX_TOOLWINDOW, while the last row asks for
  // that style outright. WS_OVERLAPPED has no bits of its own, so the first row is the case with
  // neither WS_POPUP nor WS_CHILD.
  const std::vector<Row> rows = {
      {"overlapped", 0, WS_OVERLAPPED, false, true, false, false, false, false, false, true, false, false},
      {"popup window, visible", 0, WS_POPUPWINDOW | WS_VISIBLE, false, true, true, false, false, false, true, true,
       false, false},
      {"owned layered click-through popup (a glow)", WS_EX_LAYERED | WS_EX_TRANSPARENT, WS_POPUPWINDOW, true, true,
       true, true, true, true, false, true, false, false},
      {"child, visible, disabled", 0, WS_CHILD | WS_VISIBLE | WS_DISABLED, true, false, false, false, false, false,
       true, false, false, false},
      {"tool window, topmost, not activated", WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, WS_POPUP, false,
       true, true, true, false, false, false, true, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const HWND h = CreateWindowEx(r.exStyle, "CwTestClassStyles", "", r.style, 10, 20, 30, 40, r.owned ? owner : 0,
                                  0, 0, nullptr);
    ASSERT_NE(h, 0u);
    QWidget* w = win::WindowWidget(h);
    ASSERT_NE(w, nullptr);
    const Qt::WindowFlags f = w->windowFlags();
    EXPECT_EQ(w->isWindow(), r.window);
    EXPECT_EQ(f.testFlag(Qt::FramelessWindowHint), r.frameless);
    // The window type is a value spread over several bits, shared between types, so the masked
    // field is compared as a whole; testing the bits of Qt::Tool alone would also accept a splash
    // screen.
    EXPECT_EQ((f & Qt::WindowType_Mask) == Qt::Tool, r.tool);
    EXPECT_EQ(f.testFlag(Qt::WindowTransparentForInput), r.inputThrough);
    // Click-through is needed on both levels: the window flag concerns the native window, this
    // attribute the delivery of mouse events among widgets.
    EXPECT_EQ(w->testAttribute(Qt::WA_TransparentForMouseEvents), r.inputThrough);
    EXPECT_EQ(w->testAttribute(Qt::WA_TranslucentBackground), r.translucent);
    // Shown at once; a child is seen only once its parent is.
    EXPECT_EQ(!w->isHidden(), r.visible);
    // IsWindowVisible also needs the ancestors shown. For the child row the expectation is true &&
    // false, so 0, although the widget itself is not hidden.
    EXPECT_EQ(IsWindowVisible(h) != 0, r.visible && r.window);
    EXPECT_EQ(w->isEnabled(), r.enabled);
    EXPECT_EQ(f.testFlag(Qt::WindowStaysOnTopHint), r.onTop);
    EXPECT_EQ(f.testFlag(Qt::WindowDoesNotAcceptFocus), r.noFocus);
    // Owner or parent, as the registry and Qt see it.
    EXPECT_EQ(GetParent(h), r.owned ? owner : 0);
    // Only an owned top-level window has a transient parent, which keeps it above its owner; the
    // child is tied through parentWidget() instead.
    if (r.owned && r.window) {
      ASSERT_NE(w->windowHandle(), nullptr);
      EXPECT_EQ(w->windowHandle()->transientParent(), ownerWidget->windowHandle());
    }
    if (!r.window) {
      EXPECT_EQ(w->parentWidget(), ownerWidget);
    }
    // Top-level windows are placed on the screen, children in their parent.
    EXPECT_EQ(w->geometry(), QRect(10, 20, 30, 40));
    // For a top-level window at (10, 20) the client point (1, 2) is (11, 22) on the screen. For
    // the child the parent's (50, 60) is added too, giving (61, 82).
    POINT p{1, 2};
    ASSERT_TRUE(ClientToScreen(h, &p));
    const QPoint g = w->mapToGlobal(QPoint(1, 2));
    EXPECT_EQ(QPoint(p.x, p.y), g);
    EXPECT_TRUE(DestroyWindow(h));
  }
  EXPECT_TRUE(DestroyWindow(owner));
}

TEST(CreatedWindows, TheProcedureChainWorksUntilDestroyWhichTakesOwnedWindowsAlong) {
  CwEnsureApp();
  CwLoggingClass cls("CwTestClassProcs");
  ASSERT_TRUE(cls.registered);
  const HWND owner = CreateWindowEx(0, "CwTestClassProcs", "", WS_POPUP, 0, 0, 50, 50, 0, 0, 0, nullptr);
  const HWND h = CreateWindowEx(WS_EX_LAYERED, "CwTestClassProcs", "", WS_POPUP, 0, 0, 20, 20, owner, 0, 0, nullptr);
  ASSERT_NE(owner, 0u);
  ASSERT_NE(h, 0u);
  // QPointer turns null when its widget is deleted, so the checks after the destroy can ask about
  // the widgets without touching freed memory.
  QPointer<QWidget> widget = win::WindowWidget(h), ownerWidget = win::WindowWidget(owner);

  // The class's procedure is the window's first.
  EXPECT_EQ(GetWindowLongPtr(h, GWLP_WNDPROC), cls.proc);
  // WM_USER is 1024, hence the log entry below, and 7 is the class procedure's answer passed back
  // by SendMessage.
  EXPECT_EQ(SendMessage(h, WM_USER, 0, 0), 7);
  EXPECT_EQ(cls.log, (std::vector<std::string>{"class:1024"}));
  // A subclass handles first and passes on.
  std::vector<std::string> sub;
  // Captured by reference because the former procedure is known only after SetWindowLongPtr has
  // installed the new one.
  WNDPROC prev = 0;
  const WNDPROC mine = MakeObjectInstance([&](TMessage& m) {
    sub.push_back("sub:" + std::to_string(m.Msg));
    // Adding 1 to the class's 7 gives the 8 expected below, which shows that both procedures ran
    // and that the subclass had the last word on the result.
    m.Result = CallWindowProc(prev, h, m.Msg, m.WParam, m.LParam) + 1;
  });
  prev = SetWindowLongPtr(h, GWLP_WNDPROC, mine);
  EXPECT_EQ(prev, cls.proc);
  cls.log.clear();
  EXPECT_EQ(SendMessage(h, WM_USER + 1, 0, 0), 8);
  EXPECT_EQ(sub, (std::vector<std::string>{"sub:1025"}));
  EXPECT_EQ(cls.log, (std::vector<std::string>{"class:1025"}));
  // Placement reaches the widget.
  EXPECT_TRUE(SetWindowPos(h, 0, 30, 40, 50, 60, SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW));
  EXPECT_EQ(widget->geometry(), QRect(30, 40, 50, 60));
  EXPECT_TRUE(widget->isVisible());
  // ShowWindow answers whether the window was visible before, not whether it worked; TRUE here
  // depends on the SWP_SHOWWINDOW above.
  EXPECT_TRUE(ShowWindow(h, SW_HIDE));
  EXPECT_FALSE(widget->isVisible());

  // Destroying the owner takes the owned window along: handles stale, chains
  // and widgets gone; the subclass stays the caller's.
  ASSERT_TRUE(DestroyWindow(owner));
  EXPECT_TRUE(widget.isNull());
  EXPECT_TRUE(ownerWidget.isNull());
  for (HWND gone : {h, owner}) {
    SCOPED_TRACE(gone == h ? "owned" : "owner");
    EXPECT_FALSE(IsWindow(gone));
    EXPECT_EQ(win::WindowWidget(gone), nullptr);
    // A result of 0 could be an ordinary value, so the error code is what proves the failure, and
    // it has to be cleared first. The stale handle gives a different code here than in
    // DestroyWindow below.
    SetLastError(0);
    EXPECT_EQ(GetWindowLongPtr(gone, GWLP_WNDPROC), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetParent(gone), 0u);
    EXPECT_FALSE(IsWindowVisible(gone));
    EXPECT_FALSE(DestroyWindow(gone));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
  }
  // Destroying the windows may itself have sent messages through the chain, so both logs are
  // emptied before the stale handle is tried.
  sub.clear();
  cls.log.clear();
  EXPECT_EQ(SendMessage(h, WM_USER, 0, 0), 0);
  EXPECT_TRUE(sub.empty());
  EXPECT_TRUE(cls.log.empty());
  // Freed after the window that pointed at it is gone; earlier, a message could have reached a
  // freed procedure.
  FreeObjectInstance(mine);
}

// A DIB section of w x h pixels (top-down when asked), pixel (x, y) being
// CwPixel(x, y), selected into a memory context.
struct CwDib {
  HDC dc = 0;
  HBITMAP bmp = 0;
  // The bitmap the new context held at first. It has to be kept, because the destructor must
  // select it back.
  HGDIOBJ stock = 0;
  CwDib(int w, int h, bool topDown) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    // In a DIB header a negative height means the top row comes first in memory, a positive one
    // that the bottom row does.
    bi.bmiHeader.biHeight = topDown ? -h : h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // The pixel memory belongs to the bitmap, so bits is usable only until DeleteObject.
    bmp = CreateDIBSection(0, &bi, DIB_RGB_COLORS, &bits, 0, 0);
    auto* px = static_cast<std::uint32_t*>(bits);
    // For an 8 x 6 bitmap pixel (2, 1) goes to word 10 when top-down and to word (6 - 1 - 1) * 8 +
    // 2 = 34 when bottom-up.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        px[(topDown ? y : h - 1 - y) * w + x] = Pixel(x, y);
    dc = CreateCompatibleDC(0);
    stock = SelectObject(dc, bmp);
  }
  // The order matters: a bitmap selected into a context cannot be deleted, so the stock one goes
  // back in before the context and the bitmap are released.
  ~CwDib() {
    SelectObject(dc, stock);
    DeleteDC(dc);
    DeleteObject(bmp);
  }
  // Premultiplied: every channel at most the alpha.
  static std::uint32_t Pixel(int x, int y) {
    // Pixel(2, 1) has a = 0x60 and c = 0x18, giving 0x60180C11. Alpha and blue follow the row, red
    // and green the column, so a shifted or flipped copy does not match. For 8 x 6 pixels alpha
    // peaks at 0xE0 and fits its byte.
    const std::uint32_t a = 0x40u + 0x20u * static_cast<std::uint32_t>(y), c = 0x08u * static_cast<std::uint32_t>(x + 1);
    return a << 24 | std::min(a, c) << 16 | std::min(a, c / 2) << 8 | std::min(a, 0x10u + static_cast<std::uint32_t>(y));
  }
};

// Scales the four bytes by k / 255 each, rounding to nearest by adding 127 before the division.
// With k = 128, 0x60180C11 becomes 0x300C0609: alpha 96 gives (12288 + 127) / 255 = 48.
std::uint32_t CwScaled(std::uint32_t p, std::uint32_t k) {
  std::uint32_t q = 0;
  for (int s = 0; s < 32; s += 8)
    q |= ((((p >> s) & 0xFFu) * k + 127) / 255) << s;
  return q;
}

TEST(LayeredWindows, UpdateLayeredWindowPlacesSizesAndShowsTheBitmapsPixels) {
  CwEnsureApp();
  CwLoggingClass cls("CwTestClassLayered");
  ASSERT_TRUE(cls.registered);
  const HWND h = CreateWindowEx(WS_EX_LAYERED | WS_EX_TRANSPARENT, "CwTestClassLayered", "", WS_POPUPWINDOW, 10, 10,
                                10, 10, 0, 0, 0, nullptr);
  ASSERT_NE(h, 0u);
  QWidget* w = win::WindowWidget(h);
  struct Row {
    const char* name;
    bool topDown;
    BYTE constant, format;
    DWORD flags;
    // Maps a source pixel to the one the window should show under this row's blend settings.
    std::function<std::uint32_t(std::uint32_t)> expect;
  };
  // The last row passes a constant alpha of 128 but expects the colours unscaled and alpha 0xFF,
  // so ULW_OPAQUE must set the blend record aside.
  const std::vector<Row> rows = {
      {"bottom-up rows, per-pixel alpha", false, 255, AC_SRC_ALPHA, ULW_ALPHA, [](std::uint32_t p) { return p; }},
      {"top-down rows, per-pixel alpha", true, 255, AC_SRC_ALPHA, ULW_ALPHA, [](std::uint32_t p) { return p; }},
      {"constant alpha 128 scales every channel", false, 128, AC_SRC_ALPHA, ULW_ALPHA,
       [](std::uint32_t p) { return CwScaled(p, 128); }},
      {"no per-pixel alpha: opaque", false, 255, 0, ULW_ALPHA, [](std::uint32_t p) { return p | 0xFF000000u; }},
      {"ULW_OPAQUE", true, 128, AC_SRC_ALPHA, ULW_OPAQUE, [](std::uint32_t p) { return p | 0xFF000000u; }},
  };
  // Moves the window 7 pixels further for each row, so the geometry check cannot pass on the
  // position left by the row before.
  int shift = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CwDib dib(8, 6, r.topDown);
    const HDC screen = GetDC(0);
    ASSERT_NE(screen, 0u);
    // Takes columns 2 to 6 and rows 1 to 4 of the 8 x 6 bitmap. An inner piece shows errors in the
    // source origin as well as in the row order.
    POINT dst{100 + shift, 120}, src{2, 1};
    SIZE size{5, 4};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, r.constant, r.format};
    ASSERT_TRUE(UpdateLayeredWindow(h, screen, &dst, &size, dib.dc, &src, 0, &blend, r.flags));
    EXPECT_EQ(ReleaseDC(0, screen), 1);
    EXPECT_EQ(w->geometry(), QRect(100 + shift, 120, 5, 4));
    // Converted so that each word is premultiplied 0xAARRGGBB, the layout of the DIB, and can be
    // compared without further arithmetic.
    const QImage got = w->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(got.size(), QSize(5, 4));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) {
        SCOPED_TRACE("pixel " + std::to_string(x) + ", " + std::to_string(y));
        EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(got.constScanLine(y))[x],
                  r.expect(CwDib::Pixel(src.x + x, src.y + y)));
      }
    shift += 7;
  }

  // Refused calls change nothing.
  const QRect before = w->geometry();
  CwDib dib(8, 6, false);
  // Of the same class but without WS_EX_LAYERED, so that missing style is the only reason its row
  // can fail.
  const HWND plain = CreateWindowEx(0, "CwTestClassLayered", "", WS_POPUP, 0, 0, 10, 10, 0, 0, 0, nullptr);
  struct Bad {
    const char* name;
    HWND wnd;
    HDC src;
    POINT from;
    SIZE size;
    BYTE op;
    DWORD flags;
    DWORD error;
  };
  // The bitmap is 8 wide, so 5 + 4 = 9 runs past its right edge. In the overflow rows 1 plus the
  // largest LONG does not fit 32 bits; a wrapped, negative end would slip through a plain
  // comparison with the width or height.
  const std::vector<Bad> bads = {
      {"a window that is not layered", plain, dib.dc, {0, 0}, {4, 4}, AC_SRC_OVER, ULW_ALPHA,
       ERROR_INVALID_WINDOW_HANDLE},
      {"no window", 0x7654321, dib.dc, {0, 0}, {4, 4}, AC_SRC_OVER, ULW_ALPHA, ERROR_INVALID_WINDOW_HANDLE},
      {"a source past the bitmap's right", h, dib.dc, {5, 0}, {4, 4}, AC_SRC_OVER, ULW_ALPHA, ERROR_INVALID_PARAMETER},
      {"a source above the bitmap", h, dib.dc, {0, -1}, {4, 4}, AC_SRC_OVER, ULW_ALPHA, ERROR_INVALID_PARAMETER},
      {"a source whose right end overflows", h, dib.dc, {1, 0}, {std::numeric_limits<LONG>::max(), 4}, AC_SRC_OVER,
       ULW_ALPHA, ERROR_INVALID_PARAMETER},
      {"a source whose bottom end overflows", h, dib.dc, {0, 1}, {4, std::numeric_limits<LONG>::max()}, AC_SRC_OVER,
       ULW_ALPHA, ERROR_INVALID_PARAMETER},
      {"an empty size", h, dib.dc, {0, 0}, {0, 4}, AC_SRC_OVER, ULW_ALPHA, ERROR_INVALID_PARAMETER},
      {"a colour key", h, dib.dc, {0, 0}, {4, 4}, AC_SRC_OVER, ULW_COLORKEY, ERROR_INVALID_PARAMETER},
      {"another blend operation", h, dib.dc, {0, 0}, {4, 4}, 1, ULW_ALPHA, ERROR_INVALID_PARAMETER},
      {"an unknown source context", h, 0x7654321, {0, 0}, {4, 4}, AC_SRC_OVER, ULW_ALPHA, ERROR_INVALID_HANDLE},
  };
  for (const Bad& b : bads) {
    SCOPED_TRACE(b.name);
    // A target unlike the present position, so a refused call that had already moved the window
    // would show in the geometry.
    POINT dst{1, 1}, from = b.from;
    SIZE size = b.size;
    BLENDFUNCTION blend{b.op, 0, 255, AC_SRC_ALPHA};
    SetLastError(0);
    EXPECT_FALSE(UpdateLayeredWindow(b.wnd, 0, &dst, &size, b.src, &from, 0, &blend, b.flags));
    EXPECT_EQ(GetLastError(), b.error);
    EXPECT_EQ(w->geometry(), before);
  }
  EXPECT_TRUE(DestroyWindow(plain));
  EXPECT_TRUE(DestroyWindow(h));
}

TEST(DeviceContexts, ABitmapStaysWhileAContextHoldsItAndOnlyDibsOf32BitsAreMade) {
  struct Fmt {
    const char* name;
    LONG width, height;
    WORD bits;
    DWORD compression;
    bool made;
  };
  const std::vector<Fmt> fmts = {
      {"32 bits, bottom-up", 4, 3, 32, BI_RGB, true}, {"32 bits, top-down", 4, -3, 32, BI_RGB, true},
      {"24 bits", 4, 3, 24, BI_RGB, false},           {"bit fields", 4, 3, 32, 3, false},
      {"no width", 0, 3, 32, BI_RGB, false},          {"no height", 4, 0, 32, BI_RGB, false},
      {"too wide", 20000, 3, 32, BI_RGB, false},
  };
  for (const Fmt& f : fmts) {
    SCOPED_TRACE(f.name);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = f.width;
    bi.bmiHeader.biHeight = f.height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = f.bits;
    bi.bmiHeader.biCompression = f.compression;
    // Starts non-null, so the check below proves that a failing CreateDIBSection sets the pointer
    // to null.
    void* bits = reinterpret_cast<void*>(1);
    SetLastError(0);
    const HBITMAP b = CreateDIBSection(0, &bi, DIB_RGB_COLORS, &bits, 0, 0);
    EXPECT_EQ(b != 0, f.made);
    EXPECT_EQ(bits != nullptr, f.made);
    if (!f.made) {
      EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
      continue;
    }
    // Index 11 is the last of the 4 x 3 = 12 pixels, so reading it also touches the end of the
    // block.
    EXPECT_EQ(static_cast<std::uint32_t*>(bits)[11], 0u);  // zeroed
    const HDC one = CreateCompatibleDC(0), two = CreateCompatibleDC(0);
    const HGDIOBJ stock = SelectObject(one, b);
    EXPECT_NE(stock, 0u);
    EXPECT_EQ(SelectObject(two, b), 0u) << "held by another context";
    EXPECT_FALSE(DeleteObject(b)) << "selected";
    EXPECT_FALSE(DeleteObject(stock)) << "stock";
    // SelectObject returns what it replaces, so b comes back here and is free for the second
    // context.
    EXPECT_EQ(SelectObject(one, stock), b);
    EXPECT_TRUE(DeleteDC(one));
    EXPECT_FALSE(DeleteDC(one));
    // The same handle the first context gave: the contexts share one stock bitmap, which is why it
    // could not be deleted.
    EXPECT_EQ(SelectObject(two, b), stock);
    EXPECT_TRUE(DeleteDC(two));  // a deleted context lets its bitmap go
    EXPECT_TRUE(DeleteObject(b));
    EXPECT_FALSE(DeleteObject(b));
  }
  // Screen and window contexts go back to whom they came from.
  const HDC screen = GetDC(0);
  EXPECT_NE(screen, 0u);
  EXPECT_FALSE(DeleteDC(screen));
  // Naming the wrong window fails and leaves the context valid, so the correct release after it
  // still succeeds, and only once.
  EXPECT_EQ(ReleaseDC(0x1234, screen), 0);
  EXPECT_EQ(ReleaseDC(0, screen), 1);
  EXPECT_EQ(ReleaseDC(0, screen), 0);
  EXPECT_EQ(GetDC(0x7654321), 0u);
}

}  // namespace
