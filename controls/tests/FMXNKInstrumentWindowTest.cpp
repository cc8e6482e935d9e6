// The test instrument on a real X11 window (run under Xvfb; skipped
// elsewhere): every border shape with its bevels and a caption, the window's
// picture taken by the server (xwd) and compared with a reviewed picture.
// Set FV_UPDATE_TESTDATA=1 to write a new one (then look at it before
// committing it).
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "controls/tests/NKFaceInstrument.h"
#include "platform/fmx/Forms.h"
#include "platform/vcl/tests/XwdPicture.h"

namespace {

TEST(NKInstrumentWindow, EveryBorderShapeMatchesTheReviewedPicture) {
  fmx::EnsureApp();
  if (QGuiApplication::platformName() != "xcb")
    GTEST_SKIP() << "real X11 windows only";
  PaintwrapStart();
  std::unique_ptr<fmx::TForm, TObjectFree> form(Create<fmx::TForm>(nullptr));
  form->SetClientSize(420, 230);
  form->SetFillColor(0xFFF0F0F0);
  struct Cell {
    TNKBorderShape Shape;
    TNKBevelStyle Outer, Inner;
    const char* Text;
    TAlphaColor Face;
  };
  const Cell cells[] = {
      {gbsEllipse, bvsRaised, bvsLowered, "Ellipse", 0xFF3060C0},
      {gbsRectangle, bvsLowered, bvsRaised, "Rect", 0xFF40A060},
      {gbsRoundRectangle, bvsRaised, bvsLowered, "Round", 0xFFC06030},
      {gbsDiamond, bvsRaised, bvsLowered, "Dia", 0xFF8040A0},
      {gbsRoundDiamond, bvsRaised, bvsLowered, "RDia", 0xFF20A0A0},
      {gbsRoundRectangle, bvsNone, bvsNone, "Plain", 0xFFE0C040},
  };
  for (int i = 0; i < 6; ++i) {
    auto* c = Create<TNKFaceInstrument>(form.get());
    c->SetParent(form.get());
    c->SetBounds(Single(10 + (i % 3) * 135), Single(10 + (i / 3) * 110), 130, 100);
    c->SetColor(cells[i].Face);
    c->Border()->SetShape(cells[i].Shape);
    c->Border()->SetColor(0xFF909090);
    c->Border()->BevelOuter()->SetStyle(cells[i].Outer);
    c->Border()->BevelInner()->SetStyle(cells[i].Inner);
    c->Caption()->SetText(cells[i].Text);
    c->Caption()->Font()->SetName("DejaVu Sans");
    c->Caption()->Font()->Brush()->SetColor(0xFFFFFFFF);
    c->Caption()->Font()->Size()->SetValue(0.16f);
  }
  form->Show();
  QWidget* w = form->Handle();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  QTest::qWait(200);
  QApplication::processEvents();

  const std::string shot =
      std::string(::testing::TempDir()) + "nk_instruments_" + std::to_string(::getpid()) + ".xwd";
  char cmd[512];
  std::snprintf(cmd, sizeof cmd, "xwd -silent -id 0x%lx -out %s", static_cast<unsigned long>(w->winId()),
                shot.c_str());
  ASSERT_EQ(std::system(cmd), 0) << cmd;
  std::ifstream f(shot, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  f.close();
  std::remove(shot.c_str());
  std::string name;
  const QImage got = xwdtest::Window(bytes, name);
  ASSERT_FALSE(got.isNull()) << "cannot read the window's picture";
  ASSERT_GE(got.width(), 420);
  ASSERT_GE(got.height(), 230);
  const QImage client = got.copy(0, 0, 420, 230);
  const QString reviewed = QStringLiteral(FV_SOURCE_DIR "/controls/tests/nk_instruments.png");
  if (std::getenv("FV_UPDATE_TESTDATA")) {
    ASSERT_TRUE(client.save(reviewed));
    GTEST_SKIP() << "wrote " << reviewed.toStdString();
  }
  const QImage want = QImage(reviewed).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(want.size(), client.size());
  // Every channel within 48 on all but 0.5 % of the pixels (text edges may
  // differ with the font renderer's version).
  const int off = xwdtest::PixelsOff(client, want);
  EXPECT_LE(off, 420 * 230 / 200) << off << " pixels differ";
}

}  // namespace
