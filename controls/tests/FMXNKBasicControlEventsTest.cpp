// The events a basic instrument publishes, named by a form file: the form
// loads, its handlers run on the window's real events (keys, clicks, a
// double click, mouse moves, a drag and a drop) and the form saves the text
// it read. Offscreen through Qt's events, and once more as a real X11
// window driven by xdotool (under Xvfb; the drag there is left to the
// offscreen run: xdotool starts no drag of its own).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <memory>
#include <vector>

#include "controls/FMX.NKBasicControl.h"
#include "controls/tests/QtWindowTestKit.h"
#include "platform/fmx/Forms.h"
#include "rtl/Filer.h"
#include "rtl/SysUtils.h"

namespace {

// A basic control that draws nothing: what it publishes is its base's.
class TNKEventsMeter : public TNKBasicControl {
  FV_CLASS(TNKEventsMeter, TNKBasicControl)
  explicit TNKEventsMeter(TComponent* AOwner) : TNKBasicControl(AOwner) {}
};

class TNKEventsForm : public fmx::TForm {
  FV_CLASS(TNKEventsForm, fmx::TForm)
  explicit TNKEventsForm(TComponent* AOwner) : fmx::TForm(AOwner) {}

  TNKEventsMeter* Meter = nullptr;
  std::vector<String> Log;

  void MeterKeyDown(TObject* Sender, Word& Key, char16_t& KeyChar, fmx::TShiftState) {
    Log.push_back(Format("KeyDown %s %d %d", {Name(Sender), Integer(Key), Integer(KeyChar)}));
  }
  void MeterKeyUp(TObject* Sender, Word& Key, char16_t& KeyChar, fmx::TShiftState) {
    Log.push_back(Format("KeyUp %s %d %d", {Name(Sender), Integer(Key), Integer(KeyChar)}));
  }
  void MeterClick(TObject* Sender) { Log.push_back("Click " + Name(Sender)); }
  void MeterDblClick(TObject* Sender) { Log.push_back("DblClick " + Name(Sender)); }
  void MeterDragOver(TObject* Sender, const fmx::TDragObject& Data, const fmx::TPointF& P,
                     fmx::TDragOperation& Operation) {
    Log.push_back(Format("DragOver %s %d %d %s", {Name(Sender), Integer(P.X), Integer(P.Y), Data.Data}));
    Operation = fmx::TDragOperation::Copy;
  }
  void MeterDragDrop(TObject* Sender, const fmx::TDragObject& Data, const fmx::TPointF& P) {
    Log.push_back(Format("DragDrop %s %d %d %s %s",
                         {Name(Sender), Integer(P.X), Integer(P.Y), Data.Data, Data.Files.empty() ? String() : Data.Files[0]}));
  }
  void MeterMouseDown(TObject* Sender, fmx::TMouseButton, fmx::TShiftState Shift, Single X, Single Y) {
    Log.push_back(Format("MouseDown %s %d %d%s",
                         {Name(Sender), Integer(X), Integer(Y), Shift.Contains(fmx::ssDouble) ? " double" : ""}));
  }
  void MeterMouseMove(TObject* Sender, fmx::TShiftState, Single X, Single Y) {
    Log.push_back(Format("MouseMove %s %d %d", {Name(Sender), Integer(X), Integer(Y)}));
  }
  void MeterMouseUp(TObject* Sender, fmx::TMouseButton, fmx::TShiftState, Single X, Single Y) {
    Log.push_back(Format("MouseUp %s %d %d", {Name(Sender), Integer(X), Integer(Y)}));
  }
  // The entries since the last call that are not mouse moves (those come
  // as the pointer travels), and whether a move was among them.
  std::vector<String> Take(bool* Moved = nullptr) {
    std::vector<String> out;
    for (const String& s : Log)
      if (s.rfind("MouseMove", 0) == 0) {
        if (Moved)
          *Moved = true;
      } else {
        out.push_back(s);
      }
    Log.clear();
    return out;
  }

private:
  static String Name(TObject* Sender) {
    auto* c = dynamic_cast<TComponent*>(Sender);
    return c ? c->Name() : String("?");
  }
};

}  // namespace

FV_PUBLISHED(TNKEventsMeter, )
FV_PUBLISHED(TNKEventsForm, .Field("Meter", &TNKEventsForm::Meter)
                                .Method("MeterKeyDown", &TNKEventsForm::MeterKeyDown)
                                .Method("MeterKeyUp", &TNKEventsForm::MeterKeyUp)
                                .Method("MeterClick", &TNKEventsForm::MeterClick)
                                .Method("MeterDblClick", &TNKEventsForm::MeterDblClick)
                                .Method("MeterDragDrop", &TNKEventsForm::MeterDragDrop)
                                .Method("MeterDragOver", &TNKEventsForm::MeterDragOver)
                                .Method("MeterMouseDown", &TNKEventsForm::MeterMouseDown)
                                .Method("MeterMouseMove", &TNKEventsForm::MeterMouseMove)
                                .Method("MeterMouseUp", &TNKEventsForm::MeterMouseUp))

namespace {

// The published events of the instrument, in their order, each with its handler.
const char* const kNKEventsForm =
    "object NKEvents: TNKEventsForm\n"
    "  object Meter: TNKEventsMeter\n"
    "    PositionX = 20.0s\n"
    "    PositionY = 10.0s\n"
    "    Width = 100.0s\n"
    "    Height = 80.0s\n"
    "    OnKeyDown = MeterKeyDown\n"
    "    OnKeyUp = MeterKeyUp\n"
    "    OnClick = MeterClick\n"
    "    OnDblClick = MeterDblClick\n"
    "    OnDragDrop = MeterDragDrop\n"
    "    OnDragOver = MeterDragOver\n"
    "    OnMouseDown = MeterMouseDown\n"
    "    OnMouseMove = MeterMouseMove\n"
    "    OnMouseUp = MeterMouseUp\n"
    "  end\n"
    "end\n";

using NKEventsFormPtr = std::unique_ptr<TNKEventsForm, TObjectFree>;

NKEventsFormPtr LoadNKEventsForm() {
  RegisterClasses({&TNKEventsForm::StaticClassInfo(), &TNKEventsMeter::StaticClassInfo()});
  NKEventsFormPtr form(Create<TNKEventsForm>(nullptr));
  ReadComponentFromText(kNKEventsForm, form.get());
  return form;
}

// The form shown, its instrument able to take the focus (nullptr when the
// form has no instrument).
NKEventsFormPtr ShowNKEventsForm() {
  fmx::EnsureApp();
  NKEventsFormPtr form = LoadNKEventsForm();
  if (!form->Meter)
    return nullptr;
  form->Meter->SetCanFocus(true);
  form->Show();
  return form;
}

// What a click, a double click after it and a typed "a" run.
const std::vector<String> kNKClick = {"MouseDown Meter 30 30", "MouseUp Meter 30 30", "Click Meter"};
const std::vector<String> kNKDoubleClick = {"MouseDown Meter 30 30",        "MouseUp Meter 30 30",
                                            "Click Meter",                  "MouseDown Meter 30 30 double",
                                            "DblClick Meter",               "MouseUp Meter 30 30"};
const std::vector<String> kNKKeyA = {"KeyDown Meter 65 97", "KeyUp Meter 65 97"};

TEST(NKEvents, AFormWiringEveryEventSavesTheTextItRead) {
  fmx::EnsureApp();
  NKEventsFormPtr form = LoadNKEventsForm();
  ASSERT_NE(form->Meter, nullptr);
  EXPECT_EQ(WriteComponentToText(form.get()), kNKEventsForm);
}

// Qt's own events on the offscreen window: each handler runs, with the
// point in the instrument's coordinates.
TEST(NKEvents, TheFormsHandlersRunOnTheWindowsEvents) {
  NKEventsFormPtr form = ShowNKEventsForm();
  ASSERT_TRUE(form);
  QWidget* w = form->Handle();
  const QPoint at(50, 40);  // (30, 30) in the instrument

  bool moved = false;
  QTest::mouseMove(w, at);
  QTest::mouseClick(w, Qt::LeftButton, {}, at);
  EXPECT_EQ(form->Take(&moved), kNKClick);
  EXPECT_TRUE(moved);

  // Qt's double click: a click, then the second press as a double click and
  // its release.
  QTest::mouseClick(w, Qt::LeftButton, {}, at);
  QTest::mouseDClick(w, Qt::LeftButton, {}, at);
  QTest::mouseRelease(w, Qt::LeftButton, {}, at);
  EXPECT_EQ(form->Take(), kNKDoubleClick);

  // The press focused the instrument: keys reach it.
  QTest::keyClick(w, Qt::Key_A);
  QTest::keyClick(w, Qt::Key_Left);
  std::vector<String> keys = kNKKeyA;
  keys.insert(keys.end(), {"KeyDown Meter 37 0", "KeyUp Meter 37 0"});
  EXPECT_EQ(form->Take(), keys);

  QMimeData data;
  data.setText("dropped");
  data.setUrls({QUrl::fromLocalFile("/tmp/nk-events.wav"), QUrl("http://example.invalid/x")});
  QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
  QApplication::sendEvent(w, &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
  QDropEvent drop(QPointF(60, 50), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
  QApplication::sendEvent(w, &drop);
  EXPECT_TRUE(drop.isAccepted());
  const std::vector<String> dragged = {"DragOver Meter 30 30 dropped",
                                       "DragDrop Meter 40 40 dropped /tmp/nk-events.wav"};
  EXPECT_EQ(form->Take(), dragged);

  // Outside the instrument nothing takes the drag.
  QDragMoveEvent away(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
  QApplication::sendEvent(w, &away);
  EXPECT_FALSE(away.isAccepted());
  EXPECT_TRUE(form->Take().empty());
  EXPECT_EQ(WriteComponentToText(form.get()), kNKEventsForm);
}

// The same form as a real window: xdotool moves the pointer, clicks, double
// clicks and types.
TEST(NKEventsWindow, TheFormsHandlersRunOnRealInput) {
  fmx::EnsureApp();
  if (QGuiApplication::platformName() != "xcb")
    GTEST_SKIP() << "real X11 windows only";
  NKEventsFormPtr form = ShowNKEventsForm();
  ASSERT_TRUE(form);
  QWidget* w = form->Handle();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  const QPoint at = w->mapToGlobal(QPoint(50, 40));
  const String xy = std::to_string(at.x()) + " " + std::to_string(at.y());

  QtWSRun("xdotool mousemove --sync " + xy + " click 1");
  std::vector<String> got;
  bool moved = false;
  auto until = [&](std::size_t n) {
    return QtWSWaitFor([&] {
      for (const String& s : form->Take(&moved))
        got.push_back(s);
      return got.size() >= n;
    });
  };
  ASSERT_TRUE(until(3));
  EXPECT_EQ(got, kNKClick);
  EXPECT_TRUE(moved);

  // Far enough from the first click that it does not pair with it.
  QTest::qWait(QApplication::doubleClickInterval() + 200);
  got.clear();
  QtWSRun("xdotool click --repeat 2 --delay 50 1");
  ASSERT_TRUE(until(6));
  EXPECT_EQ(got, kNKDoubleClick);

  got.clear();
  QtWSRun("xdotool windowfocus --sync " + QtWSHex(w->winId()) + " key a");
  ASSERT_TRUE(until(2));
  EXPECT_EQ(got, kNKKeyA);
  EXPECT_EQ(WriteComponentToText(form.get()), kNKEventsForm);
}

}  // namespace
