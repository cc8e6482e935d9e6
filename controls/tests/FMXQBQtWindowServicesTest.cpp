// The window services on real X11 windows (run under Xvfb; skipped elsewhere).
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include "controls/QBQtWindowServices.h"
#include "controls/tests/QtWindowTestKit.h"
#include "platform/fmx/Forms.h"

namespace {

// Shows a real form with a glow window over it on X11, drives both from outside with xdotool and
// reads the server's own view back with xprop and xwininfo. The probe control fills the form and
// records where presses land, which tells whether a click went through the glow. The form is
// exposed before it is registered as the owner, and the glow has its picture before it is shown.
// Results arrive late from the window system, so the test polls for them.
class TQtWSProbe : public fmx::TControl {
public:
  explicit TQtWSProbe(TComponent* AOwner) : fmx::TControl(AOwner) {}
  std::vector<fmx::TPointF> Downs;
  void MouseDown(fmx::TMouseButton, fmx::TShiftState, Single X, Single Y) override { Downs.push_back({X, Y}); }
};

TEST(QtGlowWindow, FollowsItsOwnerIsTransientForItAndLetsClicksThrough) {
  fmx::EnsureApp();
  if (QGuiApplication::platformName() != "xcb")
    GTEST_SKIP() << "real X11 windows only";
  TQBQtWindowServices qt;
  QBSetWindowServices(&qt);
  struct Reset {
    ~Reset() { QBSetWindowServices(nullptr); }
  } reset;

  std::unique_ptr<fmx::TForm, TObjectFree> form(Create<fmx::TForm>(nullptr));
  form->SetClientSize(240, 160);
  auto* probe = Create<TQtWSProbe>(form.get());
  probe->SetParent(form.get());
  probe->SetBounds(0, 0, 240, 160);
  form->Show();
  QWidget* w = form->Handle();
  w->move(100, 100);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  const QBHWND owner = qt.Register(w);

  std::unique_ptr<TQBGlowWindow, TObjectFree> glow(Create<TQBGlowWindow>(owner, TQBPoint{20, 30}, TQBSize{80, 40}));
  int updates = 0;
  // Runs on the owner's window events. UpdatePos puts the glow back at its offset, and the count
  // tells the later wait that a move came through as an event.
  glow->OnGlowUpdate = [&](QBHWND) {
    ++updates;
    glow->UpdatePos();
  };
  std::unique_ptr<fmx::TBitmap, TObjectFree> pic(Create<fmx::TBitmap>(80, 40));
  pic->Canvas()->BeginScene();
  pic->Canvas()->Clear(0x80FF0000);
  pic->Canvas()->EndScene();
  TQBLayeredPicture layered(pic.get());
  ASSERT_NE(layered.DC(), 0u);
  glow->UpdateLayered({20, 30}, {0, 0}, {80, 40}, layered.DC());
  glow->SetVisible(true);
  QWidget* g = qt.WidgetOf(glow->Handle());
  ASSERT_NE(g, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(g));
  EXPECT_EQ(g->geometry().topLeft(), w->mapToGlobal(QPoint(20, 30)));

  // Transient for its owner.
  const String transient = QtWSRun("xprop -id " + QtWSHex(g->winId()) + " WM_TRANSIENT_FOR");
  EXPECT_NE(transient.find(QtWSHex(w->winId())), String::npos) << transient;

  // A click on the glow reaches the form below it.
  const QPoint at = g->geometry().center();
  // The glow covers owner points 20 to 99 across and 30 to 69 down, so QRect's integer centre is
  // owner point (59, 49), which the probe should record.
  QtWSRun("xdotool mousemove --sync " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1");
  ASSERT_TRUE(QtWSWaitFor([&] { return !probe->Downs.empty(); }));
  const QPoint local = w->mapFromGlobal(at);
  EXPECT_EQ(probe->Downs[0], fmx::PointF(static_cast<Single>(local.x()), static_cast<Single>(local.y())));

  // Moving the owner reaches the glow as a location change; it keeps its offset.
  updates = 0;
  QtWSRun("xdotool windowmove --sync " + QtWSHex(w->winId()) + " 300 250");
  ASSERT_TRUE(QtWSWaitFor([&] { return updates > 0 && g->geometry().topLeft() == w->mapToGlobal(QPoint(20, 30)); }));
  // Qt's geometry can be ahead of the X server's, so this polls xwininfo too. Its result is not
  // used: the expectations below ask again and print the output if the position is still wrong.
  QtWSWaitFor([&] {
    const String info = QtWSRun("xwininfo -id " + QtWSHex(g->winId()));
    const QPoint want = w->mapToGlobal(QPoint(20, 30));
    return info.find("Absolute upper-left X:  " + std::to_string(want.x())) != String::npos &&
           info.find("Absolute upper-left Y:  " + std::to_string(want.y())) != String::npos;
  });
  const String info = QtWSRun("xwininfo -id " + QtWSHex(g->winId()));
  const QPoint want = w->mapToGlobal(QPoint(20, 30));
  EXPECT_NE(info.find("Absolute upper-left X:  " + std::to_string(want.x())), String::npos) << info;
  EXPECT_NE(info.find("Absolute upper-left Y:  " + std::to_string(want.y())), String::npos) << info;
  // Freed here rather than at scope end, so that the counts below show both kinds of hook given
  // back.
  glow.reset();
  EXPECT_EQ(QBWindowEventHookCount(), 0);
  EXPECT_EQ(QBWindowMessageHookCount(), 0);
}

}  // namespace
