// A glow window on the Qt window services (offscreen): made by CreateWindowEx
// of its class, its hook requests nest, other messages reach the class's
// procedure, its picture comes from UpdateLayeredWindow, DestroyWindow ends
// it. (Compiled on its own: platform/win's window names clash with the class
// library's.)
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

#include "controls/QBQtWindowServices.h"
#include "platform/fmx/Forms.h"
#include "platform/win/WinUser.h"

namespace {

template <class T>
using TGlowTestOwned = std::unique_ptr<T, TObjectFree>;

TEST(GlowWindowOnQt, HookRequestsNestOtherMessagesReachItsClassAndItsPictureIsTheBitmaps) {
  fmx::EnsureApp();
  TQBQtWindowServices qt;
  QBSetWindowServices(&qt);
  struct Reset {
    ~Reset() { QBSetWindowServices(nullptr); }
  } reset;
  // The glow's class with a procedure that logs what reaches it (the
  // services register the class only when it is not there).
  std::vector<UINT> reached;
  const WNDPROC classProc = MakeObjectInstance([&](TMessage& m) {
    reached.push_back(m.Msg);
    m.Result = 7;
  });
  UnregisterClass(QBGlowWindowClass, 0);
  WNDCLASS wc;
  wc.lpfnWndProc = classProc;
  wc.lpszClassName = QBGlowWindowClass;
  ASSERT_NE(RegisterClass(&wc), 0);

  std::unique_ptr<QWidget> owner(new QWidget), other(new QWidget);
  owner->setGeometry(40, 50, 200, 150);
  const QBHWND ownerWnd = qt.Register(owner.get()), otherWnd = qt.Register(other.get());
  const WNDPROC otherOwn = GetWindowLongPtr(otherWnd, GWLP_WNDPROC);
  TGlowTestOwned<TQBGlowWindow> glow(Create<TQBGlowWindow>(ownerWnd, TQBPoint{5, 6}, TQBSize{20, 20}));
  const HWND h = glow->Handle();
  ASSERT_NE(h, 0u);
  QPointer<QWidget> widget = win::WindowWidget(h);
  ASSERT_FALSE(widget.isNull());
  EXPECT_EQ(GetParent(h), ownerWnd);
  EXPECT_EQ(widget->windowFlags() & Qt::WindowTransparentForInput, Qt::WindowTransparentForInput);
  EXPECT_TRUE(widget->testAttribute(Qt::WA_TranslucentBackground));
  // Its procedure is the glow's, above the class's.
  const WNDPROC glowProc = GetWindowLongPtr(h, GWLP_WNDPROC);
  EXPECT_NE(glowProc, classProc);
  EXPECT_NE(glowProc, 0);

  struct Row {
    const char* name;
    UINT msg;
    Integer inHook;
    int hooked;           // the other window's hooks by the glow
    bool otherSubclassed;
  };
  const std::vector<Row> rows = {
      {"a first request hooks the window", QB_WM_HOOKWINDOW, 1, 1, true},
      {"a nested request only counts", QB_WM_HOOKWINDOW, 2, 1, true},
      {"the inner release keeps the hook", QB_WM_UNHOOKWINDOW, 1, 1, true},
      {"the outer release unhooks; the window's own procedure is back", QB_WM_UNHOOKWINDOW, 0, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    reached.clear();
    SendMessage(h, r.msg, otherWnd, 0);
    EXPECT_TRUE(reached.empty()) << "a hook request reached the class's procedure";
    EXPECT_EQ(glow->InHook(), r.inHook);
    EXPECT_EQ(glow->Hook()->HookCount(otherWnd), r.hooked);
    EXPECT_EQ(GetWindowLongPtr(otherWnd, GWLP_WNDPROC) != otherOwn, r.otherSubclassed);
  }
  // Anything else goes to the class's procedure, its result back.
  reached.clear();
  EXPECT_EQ(SendMessage(h, WM_USER + 3, 0, 0), 7);
  EXPECT_EQ(reached, std::vector<UINT>{WM_USER + 3});

  // The picture: the bitmap's pixels, at the owner's client point, its size.
  std::unique_ptr<fmx::TBitmap, TObjectFree> pic(Create<fmx::TBitmap>(30, 20));
  pic->Canvas()->BeginScene();
  pic->Canvas()->Clear(0x80204080);  // half transparent
  pic->Canvas()->EndScene();
  TQBLayeredPicture layered(pic.get());
  ASSERT_NE(layered.DC(), 0u);
  glow->UpdateLayered({5, 6}, {4, 2}, {12, 9}, layered.DC());
  EXPECT_EQ(widget->geometry(), QRect(owner->mapToGlobal(QPoint(5, 6)), QSize(12, 9)));
  const QImage got = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  ASSERT_EQ(got.size(), QSize(12, 9));
  auto want = [&](int x, int y) {
    return reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const std::uint8_t*>(pic->Bits()) +
                                                  static_cast<std::size_t>(y) * pic->Stride())[x];
  };
  for (int y : {0, 4, 8})
    for (int x : {0, 6, 11}) {
      SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
      EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(got.constScanLine(y))[x], want(x + 4, y + 2));
    }

  // Freed: its window is destroyed, and with it the procedure chain.
  glow.reset();
  EXPECT_TRUE(widget.isNull());
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(GetWindowLongPtr(h, GWLP_WNDPROC), 0);
  reached.clear();
  EXPECT_EQ(CallWindowProc(glowProc, h, WM_USER, 0, 0), 0);
  EXPECT_TRUE(reached.empty());
  EXPECT_EQ(QBWindowMessageHookCount(), 0);
  // No window of the class is left: it can go (the next glow registers it again).
  EXPECT_TRUE(UnregisterClass(QBGlowWindowClass, 0));
  FreeObjectInstance(classProc);
}

}  // namespace
