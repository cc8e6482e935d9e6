/*
 * Drives the real dialog with simulated Qt mouse and key events and checks selection, result,
 * caption, icon, layout and position. Execute blocks until the dialog closes, so a modal test
 * first queues a zero-delay timer; it fires inside the dialog's own event loop, records what is
 * visible there and then closes the dialog. The expectations that follow Execute compare those
 * records with the outcome. The layout test needs no modal loop: it shows the form, resizes it and
 * reads rectangles and pixels.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QTimer>
#include <QtTest/QTest>

#include "platform/win/WinApi.h"
#include "signal/streams/TRStreamTypes.h"
#include "signal/ui/QBDeviceListFormUnit.h"
#include "platform/vcl/VclTesting.h"

FV_VCL_LEAK_SUPPRESSIONS()

namespace {

// Where a key goes: the focused control of the dialog.
QWidget* KeyTarget(TCustomForm* f) {
  // Qt returns null when no child has had the focus; the key then goes to the form itself.
  QWidget* w = f->Widget()->focusWidget();
  return w ? w : f->Widget();
}

enum class Act { Ok, Cancel, CloseBox, Enter, Escape, DblClickItem };

// One run of the dialog: how the list is built, what is asked for, how the dialog is closed, and
// what must come out. Indexes count from 0 over the whole list, including "None" and "Default".
struct Row {
  const char* name;
  bool useNone, useDefault;
  std::vector<String> extra;  // appended by the caller
  String device;              // passed to Execute
  Act act;
  int dblClickItem;  // for DblClickItem
  int preselected;   // expected selection while the dialog shows
  bool result;
  String selection;  // GetSelection after Execute
};

class DeviceListFormTest : public ::testing::Test {
protected:
  void SetUp() override {
    Application()->Initialize();
    // Turns an exception that reaches the application's handler into a test failure.
    Application()->OnException = TExceptionEvent([](TObject*, Exception& e) { ADD_FAILURE() << e.Message; });
  }
  // The application object outlives the fixture, so the handler is taken off again after each
  // test.
  void TearDown() override { Application()->OnException.Clear(); }
};

// Call this before Execute. The row and preselected are captured by reference and must live until
// the timer has fired.
void Drive(TQBDeviceListForm* f, const Row& r, int& preselected) {
  QTimer::singleShot(0, [f, &r, &preselected] {
    // Read before the action, because a double click moves the selection.
    preselected = f->ListBox->ItemIndex();
    switch (r.act) {
      case Act::Ok: QTest::mouseClick(f->OKButton->Widget(), Qt::LeftButton); break;
      case Act::Cancel: QTest::mouseClick(f->CancelButton->Widget(), Qt::LeftButton); break;
      case Act::CloseBox: f->Widget()->close(); break;
      case Act::Enter: QTest::keyClick(KeyTarget(f), Qt::Key_Return); break;
      case Act::Escape: QTest::keyClick(KeyTarget(f), Qt::Key_Escape); break;
      case Act::DblClickItem: {
        auto* w = static_cast<QListWidget*>(f->ListBox->Widget());
        // visualItemRect gives viewport coordinates, so the double click is sent to the viewport
        // and not to the list widget.
        QRect rect = w->visualItemRect(w->item(r.dblClickItem));
        QTest::mouseDClick(w->viewport(), Qt::LeftButton, {}, rect.center());
        break;
      }
    }
  });
}

TEST_F(DeviceListFormTest, ExecuteTable) {
  // In the first row the list is None, Default, Speakers, so "speakers" must preselect index 2.
  // The cancelled rows still expect a selection: GetSelection reads the list and does not depend
  // on how the dialog was closed.
  const Row rows[] = {
      {"case-insensitive match, OK", true, true, {"Speakers"}, "speakers", Act::Ok, 0, 2, true, "Speakers"},
      {"no match preselects the first", true, true, {"Speakers"}, "Headphones", Act::Ok, 0, 0, true, "None"},
      {"two equal items: the first", true, true, {"Line", "LINE"}, "line", Act::Ok, 0, 2, true, "Line"},
      {"cancel", true, true, {"Speakers"}, "Speakers", Act::Cancel, 0, 2, false, "Speakers"},
      {"close box", true, true, {}, "Default", Act::CloseBox, 0, 1, false, "Default"},
      {"Enter chooses", true, true, {"Speakers"}, "Speakers", Act::Enter, 0, 2, true, "Speakers"},
      {"Escape cancels", true, true, {"Speakers"}, "Speakers", Act::Escape, 0, 2, false, "Speakers"},
      {"double click chooses the item", true, true, {"A", "B"}, "None", Act::DblClickItem, 3, 0, true, "B"},
      {"without None", false, true, {"Speakers"}, "x", Act::Ok, 0, 0, true, "Default"},
      {"empty list selects nothing", false, false, {}, "Speakers", Act::Ok, 0, -1, true, ""},
      {"empty list, then filled", false, false, {"Only"}, "Only", Act::Ok, 0, 0, true, "Only"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TQBDeviceListForm* f = TQBDeviceListForm::CreateEx(nullptr, r.useNone, r.useDefault);
    // Entries present before the caller adds any: without None but with Default this is 1, and the
    // first extra name gets index 1.
    const int base = (r.useNone ? 1 : 0) + (r.useDefault ? 1 : 0);
    ASSERT_EQ(f->ListBox->Items()->Count(), base);
    for (const String& s : r.extra)
      f->ListBox->Items()->Add(s);
    // Neither an index nor the -1 of an empty selection, so a timer that never fired shows up as a
    // mismatch.
    int preselected = -2;
    Drive(f, r, preselected);
    EXPECT_EQ(f->Execute(r.device), r.result);
    EXPECT_EQ(preselected, r.preselected);
    EXPECT_EQ(f->GetSelection(), r.selection);
    f->Free();
  }
}

TEST_F(DeviceListFormTest, CreateListsNoneThenDefaultAndExecuteSetsTheCaption) {
  TQBDeviceListForm* f = Create<TQBDeviceListForm>(nullptr);
  ASSERT_EQ(f->ListBox->Items()->Count(), 2);
  EXPECT_EQ(f->ListBox->Items()->Strings(0), "None");
  EXPECT_EQ(f->ListBox->Items()->Strings(1), "Default");
  EXPECT_EQ(f->Caption(), "Devices");
  // Its own icon: one 32 x 32 image of 16 colours, a grey loudspeaker on a
  // transparent ground, shown as the window's icon.
  ASSERT_EQ(f->Icon()->Width(), 32);
  ASSERT_EQ(f->Icon()->Height(), 32);
  const std::vector<Byte>& ico = f->Icon()->Data();
  // In an ICO file, bytes 4 and 5 hold the image count, low byte first. The first directory entry
  // starts at byte 6, with its colour count at offset 2.
  EXPECT_EQ(ico[4] | (ico[5] << 8), 1);  // one image
  EXPECT_EQ(ico[6 + 2], 16);             // of 16 colours
  const std::vector<Cardinal> px = f->Icon()->Pixels();
  EXPECT_EQ(px[0] >> 24, 0u);
  // Row 16, column 12 of a 32-wide image is index 524. The top byte is alpha: FF here is opaque,
  // while the corner pixel above must have 0.
  EXPECT_EQ(px[16 * 32 + 12], 0xFF808080u);
  EXPECT_FALSE(f->Widget()->windowIcon().isNull());
  String title;
  QTimer::singleShot(0, [&] {
    // Read while the dialog is up, to check the caption the window really shows.
    title = f->Widget()->windowTitle().toStdString();
    QTest::mouseClick(f->CancelButton->Widget(), Qt::LeftButton);
  });
  EXPECT_FALSE(f->Execute("DMO Filters", "Default"));
  EXPECT_EQ(title, "DMO Filters");
  f->Free();
}

TEST_F(DeviceListFormTest, ListFillsTheDialogAboveTheBarAndButtonsStayRight) {
  TQBDeviceListForm* f = Create<TQBDeviceListForm>(nullptr);
  f->Show();
  struct Size {
    Integer w, h;
  };
  // The bar keeps its height of 41 and the list takes the rest: at 330 by 252 the list is 330 by
  // 211.
  for (Size s : {Size{330, 252}, Size{500, 400}, Size{200, 160}}) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    f->SetBounds(f->Left(), f->Top(), s.w, s.h);
    EXPECT_EQ(f->ListBox->BoundsRect(), Rect(0, 0, s.w, s.h - 41));
    EXPECT_EQ(f->Panel1->BoundsRect(), Rect(0, s.h - 41, s.w, s.h));
    // OK and Cancel at the bar's right end, inside its one-pixel bevel.
    const QPoint ok = f->OKButton->Widget()->mapTo(f->Widget(), QPoint(0, 0));
    const QPoint cancel = f->CancelButton->Widget()->mapTo(f->Widget(), QPoint(0, 0));
    // At 330 by 252, OK must lie at x = 330 - 1 - 185 + 8 = 152 and y = 252 - 41 + 1 + 8 = 220,
    // with Cancel at x = 240 in the same row.
    EXPECT_EQ(ok, QPoint(s.w - 1 - 185 + 8, s.h - 41 + 1 + 8));
    EXPECT_EQ(cancel, QPoint(s.w - 1 - 185 + 96, s.h - 41 + 1 + 8));
    // Pixels: white list, the bar's raised bevel, button text inside the buttons.
    Integer w = 0, h = 0;
    const std::vector<Cardinal> px = f->GrabPixels(w, h);
    ASSERT_EQ(w, s.w);
    ASSERT_EQ(h, s.h);
    // Pixels are stored row by row; the mask drops the alpha byte so that plain colours can be
    // compared.
    auto at = [&](int x, int y) { return px[static_cast<std::size_t>(y) * w + x] & 0xFFFFFF; };
    EXPECT_EQ(at(s.w / 2, (s.h - 41) / 2), 0xFFFFFFu);
    EXPECT_EQ(at(4, s.h - 41), 0xFFFFFFu);     // highlight on the bar's top
    EXPECT_EQ(at(4, s.h - 1), 0xA0A0A0u);      // shadow on its bottom
    EXPECT_EQ(at(4, s.h - 20), 0xF0F0F0u);     // face left of the buttons
    int dark = 0;
    // Scans 67 by 17 pixels, starting 4 in from the button's corner to keep its border out of the
    // count.
    for (int y = ok.y() + 4; y < ok.y() + 21; ++y)
      for (int x = ok.x() + 4; x < ok.x() + 71; ++x)
        if (at(x, y) < 0x606060)
          ++dark;
    EXPECT_GT(dark, 5);  // "OK"
  }
  // Smaller than the constraints: held at 200 by 160.
  f->SetBounds(f->Left(), f->Top(), 100, 100);
  EXPECT_EQ(f->Width(), 200);
  EXPECT_EQ(f->Height(), 160);
  f->Free();
}

// Called from a thread with no window of the class library (a plain Qt
// window, or none), the dialog comes up on the screen, centred on it, not
// around its top left corner with most of it off the screen.
TEST_F(DeviceListFormTest, WithoutAWindowOfItsThreadTheDialogIsOnTheScreen) {
  // Filled in by the timer, since the dialog is already freed when the call returns.
  TRect bounds;
  QTimer::singleShot(0, [&] {
    for (int i = 0; i < Screen()->FormCount(); ++i)
      if (auto* f = dynamic_cast<TQBDeviceListForm*>(Screen()->Forms(i)); f && f->Visible()) {
        bounds = f->BoundsRect();
        QTest::keyClick(KeyTarget(f), Qt::Key_Escape);
      }
  });
  String chosen;
  // The short overload starts from zero bounds, which is what leads to the screen being used.
  EXPECT_FALSE(QBExecuteDeviceListDialog({"Speakers"}, "Speakers", chosen));
  ASSERT_GT(bounds.Width(), 0);
  EXPECT_GE(bounds.Left, 0);
  EXPECT_GE(bounds.Top, 0);
  EXPECT_LE(bounds.Right, Screen()->Width());
  EXPECT_LE(bounds.Bottom, Screen()->Height());
}

TEST_F(DeviceListFormTest, TheShownDialogIsTheTopmostWindowOfItsThread) {
  TQBDeviceListForm* owner = Create<TQBDeviceListForm>(nullptr);
  owner->Show();
  // Made from the same class as its owner, it has the same width, so centring must give both the
  // same Left.
  TQBDeviceListForm* f = Create<TQBDeviceListForm>(owner);
  HWND found = 0, foundFromOwner = 0;
  QTimer::singleShot(0, [&] {
    // Asked once from a control inside the dialog and once from the form behind it; both must lead
    // to the dialog.
    found = GQBFindTopmost(f->ListBox->Handle());
    foundFromOwner = GQBFindTopmost(owner->Handle());
    QTest::keyClick(KeyTarget(f), Qt::Key_Escape);
  });
  EXPECT_FALSE(f->Execute("Default"));
  EXPECT_EQ(found, f->Handle());
  EXPECT_EQ(foundFromOwner, f->Handle());
  // Centred on its owner.
  EXPECT_EQ(f->Left(), owner->Left());
  // The dialog goes first: freeing its owner would free it as well.
  f->Free();
  owner->Free();
}

}  // namespace
