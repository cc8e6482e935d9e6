#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QSlider>
#include <QtTest/QTest>

#include "platform/vcl/Buttons.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "rtl/Filer.h"
#include "platform/vcl/tests/ShownDialogs.h"
#include "rtl/Scope.h"

namespace {

class ControlsTest : public ::testing::Test {
protected:
  void SetUp() override {
    Application()->Initialize();
    Form = TCustomForm::CreateNew<TForm>(nullptr);
    Form->SetBounds(0, 0, 200, 150);
  }
  void TearDown() override { Form->Free(); }
  template <class T>
  T* Add() {
    T* c = Create<T>(Form);
    c->SetParent(Form);
    return c;
  }
  TForm* Form = nullptr;
};

TEST_F(ControlsTest, BitmapRowsAreBottomUpAndItsCanvasDrawsUpright) {
  TBitmap* b = Create<TBitmap>();
  b->SetSize(4, 3);
  auto* top = static_cast<Cardinal*>(b->ScanLine(0));
  auto* bottom = static_cast<Cardinal*>(b->ScanLine(2));
  EXPECT_EQ(top - bottom, 2 * 4);  // the last row starts the block
  EXPECT_EQ(static_cast<Cardinal*>(b->ScanLine(1)) - bottom, 4);
  EXPECT_THROW(b->ScanLine(3), EInvalidGraphicOperation);
  EXPECT_THROW(b->ScanLine(-1), EInvalidGraphicOperation);
  // The top row drawn through the canvas is row 0 of ScanLine.
  b->Canvas()->Brush()->Color = clRed;
  b->Canvas()->FillRect(Rect(0, 0, 4, 1));
  EXPECT_EQ(top[0] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(bottom[0] & 0xFFFFFF, 0x000000u);
  EXPECT_EQ(b->Canvas()->Pixel(3, 0), clRed);
  // Pixels written into rows show through the canvas.
  bottom[1] = 0x0000FF;  // blue at (1, 2)
  EXPECT_EQ(b->Canvas()->Pixel(1, 2), clBlue);
  // A rectangle: pen outline inside the rectangle, brush inside it.
  b->SetSize(5, 5);
  b->Canvas()->Brush()->Color = clWhite;
  b->Canvas()->Pen()->Color = clBlack;
  b->Canvas()->Rectangle(0, 0, 5, 5);
  EXPECT_EQ(b->Canvas()->Pixel(0, 0), clBlack);
  EXPECT_EQ(b->Canvas()->Pixel(4, 4), clBlack);
  EXPECT_EQ(b->Canvas()->Pixel(2, 2), clWhite);
  // Growing keeps the top-left part.
  b->SetSize(6, 6);
  EXPECT_EQ(b->Canvas()->Pixel(0, 0), clBlack);
  EXPECT_EQ(b->Canvas()->Pixel(5, 5), clBlack);  // new pixels are black
  EXPECT_EQ(b->Canvas()->Pixel(2, 2), clWhite);
  EXPECT_THROW(b->SetSize(-1, 2), EInvalidGraphic);
  EXPECT_THROW(b->SetPixelFormat(pf8bit), EInvalidGraphic);
  b->Free();
}

TEST_F(ControlsTest, PaintBoxCanvasDrawsOnlyWhilePainting) {
  TPaintBox* pb = Add<TPaintBox>();
  pb->SetBounds(10, 10, 40, 30);
  EXPECT_THROW(pb->Canvas()->FillRect(Rect(0, 0, 5, 5)), EInvalidOperation);
  pb->OnPaint = TNotifyEvent([pb](TObject*) {
    pb->Canvas()->Brush()->Color = clLime;
    pb->Canvas()->FillRect(Rect(0, 0, 20, 30));
  });
  Form->Show();
  Integer w = 0, h = 0;
  const std::vector<Cardinal> px = pb->GrabPixels(w, h);
  ASSERT_EQ(w, 40);
  EXPECT_EQ(px[5 * 40 + 5] & 0xFFFFFF, 0x00FF00u);
  EXPECT_NE(px[5 * 40 + 30] & 0xFFFFFF, 0x00FF00u);
}

TEST_F(ControlsTest, ImageShowsItsPictureStretched) {
  TImage* img = Add<TImage>();
  img->SetBounds(0, 0, 20, 20);
  img->Picture()->SetSize(2, 2);
  img->Picture()->Canvas()->SetPixel(0, 0, clRed);
  img->Picture()->Canvas()->SetPixel(1, 1, clBlue);
  img->SetStretch(true);
  Form->Show();
  Integer w = 0, h = 0;
  const std::vector<Cardinal> px = img->GrabPixels(w, h);
  EXPECT_EQ(px[2 * 20 + 2] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(px[17 * 20 + 17] & 0xFFFFFF, 0x0000FFu);
}

TEST_F(ControlsTest, SplitterDraggedResizesItsNeighbour) {
  TPanel* left = Add<TPanel>();
  left->SetBounds(0, 0, 60, 150);
  left->SetAlign(alLeft);
  TSplitter* sp = Add<TSplitter>();
  sp->SetBounds(60, 0, 3, 150);
  sp->SetAlign(alLeft);
  TPanel* rest = Add<TPanel>();
  rest->SetAlign(alClient);
  EXPECT_EQ(sp->FindControl(), left);
  EXPECT_EQ(rest->Left(), 63);
  Form->Show();
  QWidget* w = sp->Widget();
  QTest::mousePress(w, Qt::LeftButton, {}, QPoint(1, 50));
  QMouseEvent move(QEvent::MouseMove, QPointF(21, 50), w->mapToGlobal(QPointF(21, 50)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &move);
  QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(1, 50));
  EXPECT_EQ(left->Width(), 80);
  EXPECT_EQ(sp->Left(), 80);
  EXPECT_EQ(rest->Left(), 83);
  sp->MoveBy(-100);  // never below MinSize
  EXPECT_EQ(left->Width(), 30);
}

// Dragged far beyond its parent, a splitter stops where the room the other
// controls along its edge leave ends: the bar stays inside, to be dragged
// back (and never below MinSize).
TEST_F(ControlsTest, ASplitterStaysInsideItsParent) {
  struct Case {
    TAlign Align;
    TRect Extra, Neighbour, Bar;  // the extra control shares the edge
    Integer Most;                 // the neighbour's largest size
  };
  const Case cases[] = {
      {alLeft, TRect{0, 0, 20, 150}, TRect{20, 0, 80, 150}, TRect{80, 0, 83, 150}, 200 - 20 - 3},
      {alRight, TRect{180, 0, 200, 150}, TRect{120, 0, 180, 150}, TRect{117, 0, 120, 150}, 200 - 20 - 3},
      {alTop, TRect{0, 0, 200, 20}, TRect{0, 20, 200, 80}, TRect{0, 80, 200, 83}, 150 - 20 - 3},
      {alBottom, TRect{0, 130, 200, 150}, TRect{0, 70, 200, 130}, TRect{0, 67, 200, 70}, 150 - 20 - 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.Align));
    TPanel* host = Add<TPanel>();
    host->SetBevelOuter(bvNone);
    host->SetBounds(0, 0, 200, 150);
    auto place = [&](TControl* c, const TRect& r) {
      c->SetAlign(k.Align);
      c->SetBounds(r.Left, r.Top, r.Width(), r.Height());
      c->SetParent(host);
    };
    TPanel* extra = Create<TPanel>(Form);
    TPanel* neighbour = Create<TPanel>(Form);
    TSplitter* bar = Create<TSplitter>(Form);
    place(extra, k.Extra);
    place(neighbour, k.Neighbour);
    place(bar, k.Bar);
    ASSERT_EQ(bar->FindControl(), neighbour);
    const bool across = k.Align == alLeft || k.Align == alRight;
    const bool forward = k.Align == alLeft || k.Align == alTop;
    bar->MoveBy(forward ? 1000 : -1000);
    EXPECT_EQ(across ? neighbour->Width() : neighbour->Height(), k.Most);
    const TRect b = bar->BoundsRect();
    EXPECT_TRUE(b.Left >= 0 && b.Top >= 0 && b.Right <= 200 && b.Bottom <= 150);
    bar->MoveBy(forward ? -1000 : 1000);
    EXPECT_EQ(across ? neighbour->Width() : neighbour->Height(), bar->MinSize);
    host->Free();
    for (TControl* c : std::initializer_list<TControl*>{extra, neighbour, bar})
      c->Free();
  }
}

TEST_F(ControlsTest, TrackBarHoldsItsPositionInRangeAndReportsChanges) {
  TTrackBar* t = Add<TTrackBar>();
  int changes = 0;
  t->OnChange = TNotifyEvent([&](TObject*) { ++changes; });
  t->SetPosition(20);
  EXPECT_EQ(t->Position(), 10);
  t->SetMax(5);
  EXPECT_EQ(t->Position(), 5);
  EXPECT_EQ(changes, 2);
  Form->Show();
  QTest::keyClick(t->Widget(), Qt::Key_Left);  // the user moves it
  EXPECT_EQ(t->Position(), 4);
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(static_cast<QSlider*>(t->Widget())->maximum(), 5);
}

// An edit without a MaxLength holds text of any length (Qt's line edit cuts
// at 32767 characters unless told otherwise).
TEST_F(ControlsTest, AnEditWithoutMaxLengthKeepsLongText) {
  TEdit* e = Add<TEdit>();
  const String text = String(40000, 'x') + "end";
  e->SetText(text);
  EXPECT_EQ(e->Text().size(), text.size());
  EXPECT_EQ(static_cast<QLineEdit*>(e->Widget())->text().size(), qsizetype(text.size()));
  e->SetMaxLength(50000);
  e->SetMaxLength(0);
  e->SetText(text + "!");
  EXPECT_EQ(e->Text(), text + "!");
}

// MaxLength limits what the user types: text that code sets, or that was
// there before a lower limit, is kept whole.
TEST_F(ControlsTest, AnEditsMaxLengthLimitsTypingAndKeepsLongerText) {
  TEdit* e = Add<TEdit>();
  auto* w = static_cast<QLineEdit*>(e->Widget());
  e->SetText("hello world");
  e->SetMaxLength(5);
  EXPECT_EQ(e->Text(), "hello world");
  EXPECT_EQ(w->text().toStdString(), "hello world");
  e->SetText("another long text");
  EXPECT_EQ(e->Text(), "another long text");
  // Typing adds nothing past the limit.
  w->end(false);
  QTest::keyClicks(w, "!");
  EXPECT_EQ(e->Text(), "another long text");
  e->SetText("");
  QTest::keyClicks(w, "abcdefg");
  EXPECT_EQ(e->Text(), "abcde");
}

// Bevel and border widths have no upper limit: a panel with huge ones
// still aligns its children (no overflow of the inset, also under UBSan)
// and paints at once (not one frame line per unit of width).
TEST_F(ControlsTest, APanelWithHugeBevelsAlignsAndPaintsAtOnce) {
  struct Case {
    Integer bevel, border;
  };
  const Integer huge = std::numeric_limits<Integer>::max();
  for (const Case& c : {Case{huge, 0}, Case{1, huge}, Case{huge, huge}, Case{huge / 2 + 1, 3}}) {
    SCOPED_TRACE(std::to_string(c.bevel) + " " + std::to_string(c.border));
    TPanel* p = Add<TPanel>();
    p->SetBounds(0, 0, 60, 40);
    TPanel* child = Create<TPanel>(Form);
    child->SetParent(p);
    child->SetAlign(alClient);
    p->SetBevelInner(bvLowered);
    p->SetBevelWidth(c.bevel);
    p->SetBorderWidth(c.border);
    EXPECT_EQ(p->BevelWidth(), c.bevel);
    EXPECT_EQ(p->BorderWidth(), c.border);
    EXPECT_GE(child->Left(), 0);
    EXPECT_GE(child->Width(), 0);
    EXPECT_FALSE(p->Widget()->grab().isNull());
    p->Free();
  }
}

TEST_F(ControlsTest, SpeedButtonsOfAGroupActAsRadioButtons) {
  TSpeedButton* a = Add<TSpeedButton>();
  TSpeedButton* b = Add<TSpeedButton>();
  a->GroupIndex = b->GroupIndex = 1;
  Form->Show();
  struct Step {
    const char* name;
    TSpeedButton* click;
    bool aDown, bDown;
  };
  const Step steps[] = {{"a goes down", a, true, false},
                        {"b takes over", b, false, true},
                        {"b stays down without AllowAllUp", b, false, true}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    QTest::mouseClick(s.click->Widget(), Qt::LeftButton);
    EXPECT_EQ(a->Down(), s.aDown);
    EXPECT_EQ(b->Down(), s.bDown);
  }
  b->AllowAllUp = true;
  QTest::mouseClick(b->Widget(), Qt::LeftButton);
  EXPECT_FALSE(b->Down());
  TSpeedButton* plain = Add<TSpeedButton>();
  plain->SetDown(true);  // without a group it never stays down
  EXPECT_FALSE(plain->Down());
}

// A group's down button is read back down: its group comes before Down in
// the written text (a button outside a group cannot go down).
TEST_F(ControlsTest, ADownSpeedButtonOfAGroupIsReadBackDown) {
  RegisterClasses({&TSpeedButton::StaticClassInfo()});
  Form->SetName("ButtonsForm");
  TSpeedButton* a = Add<TSpeedButton>();
  a->SetName("A");
  TSpeedButton* b = Add<TSpeedButton>();
  b->SetName("B");
  a->GroupIndex = b->GroupIndex = 3;
  b->SetDown(true);
  const String text = WriteComponentToText(Form);
  TForm* other = TCustomForm::CreateNew<TForm>(nullptr);
  rtl::ScopeExit freeOther([other] { other->Free(); });
  ReadComponentFromText(text, other);
  auto* a2 = dynamic_cast<TSpeedButton*>(other->FindComponent("A"));
  auto* b2 = dynamic_cast<TSpeedButton*>(other->FindComponent("B"));
  ASSERT_TRUE(a2 && b2) << text;
  EXPECT_EQ(b2->GroupIndex, 3);
  EXPECT_TRUE(b2->Down()) << text;
  EXPECT_FALSE(a2->Down());
  EXPECT_EQ(WriteComponentToText(other), text);
}

TEST_F(ControlsTest, ClicksOnLabelsAndPanelsComeOnRelease) {
  TLabel* l = Add<TLabel>();
  l->SetCaption("Click me");
  TPanel* p = Add<TPanel>();
  p->SetBounds(0, 50, 100, 40);
  int labelClicks = 0, panelClicks = 0;
  l->OnClick = TNotifyEvent([&](TObject*) { ++labelClicks; });
  p->OnClick = TNotifyEvent([&](TObject*) { ++panelClicks; });
  Form->Show();
  QTest::mouseClick(l->Widget(), Qt::LeftButton);
  QTest::mouseClick(p->Widget(), Qt::LeftButton);
  QTest::mouseClick(p->Widget(), Qt::RightButton);
  EXPECT_EQ(labelClicks, 1);
  EXPECT_EQ(panelClicks, 1);
}

// A control that its own mouse or click handler frees is not touched
// afterwards, nor is its widget: no click after a release that freed it.
TEST_F(ControlsTest, AControlFreedByItsOwnHandlerIsNotTouchedAfter) {
  enum Kind { PanelUp, PanelClick, ButtonClick, PanelDown };
  for (Kind k : {PanelUp, PanelClick, ButtonClick, PanelDown}) {
    SCOPED_TRACE(static_cast<int>(k));
    TControl* c = nullptr;
    if (k == ButtonClick)
      c = Add<TButton>();
    else
      c = Add<TPanel>();
    c->SetBounds(0, 0, 80, 30);
    bool freed = false;
    int clicks = 0;
    auto freeIt = [&] {
      ASSERT_FALSE(freed);
      freed = true;
      c->Free();
    };
    c->OnClick = TNotifyEvent([&](TObject*) {
      ++clicks;
      if (k == PanelClick || k == ButtonClick)
        freeIt();
    });
    c->OnMouseUp = TMouseEvent([&](TObject*, TMouseButton, TShiftState, Integer, Integer) {
      if (k == PanelUp)
        freeIt();
    });
    c->OnMouseDown = TMouseEvent([&](TObject*, TMouseButton, TShiftState, Integer, Integer) {
      if (k == PanelDown)
        freeIt();
    });
    Form->Show();
    // A press that frees the control ends the click: nothing is released on
    // a widget that went.
    if (k == PanelDown)
      QTest::mousePress(c->Widget(), Qt::LeftButton, {}, QPoint(10, 10));
    else
      QTest::mouseClick(c->Widget(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(freed);
    EXPECT_EQ(clicks, k == PanelClick || k == ButtonClick ? 1 : 0);
  }
}

}  // namespace

namespace {

// Qt's warnings while it lives (a widget deleted under an open painter warns).
struct QtWarnings {
  QtWarnings() { Previous = qInstallMessageHandler(&Take); }
  ~QtWarnings() { qInstallMessageHandler(Previous); }
  static void Take(QtMsgType Type, const QMessageLogContext&, const QString& Text) {
    if (Type != QtDebugMsg && Type != QtInfoMsg)
      Seen.push_back(Text.toStdString());
  }
  static inline std::vector<std::string> Seen;
  QtMessageHandler Previous;
};

}  // namespace

// A control freed from its own paint, resize or close handler: its widget
// outlives the event Qt is still in (no painter open on a deleted widget)
// and goes from the loop, and nothing of the control is touched afterwards.
TEST_F(ControlsTest, AControlFreedByItsOwnPaintResizeOrCloseHandlerIsLeftAlone) {
  enum Kind { BoxPaint, PanelResize, PanelSetBounds, FormResize, FormClose };
  for (Kind k : {BoxPaint, PanelResize, PanelSetBounds, FormResize, FormClose}) {
    SCOPED_TRACE(static_cast<int>(k));
    TControl* c = nullptr;
    if (k == FormResize || k == FormClose) {
      c = TCustomForm::CreateNew<TForm>(nullptr);
      c->SetBounds(10, 10, 120, 90);
    } else {
      c = k == BoxPaint ? static_cast<TControl*>(Add<TPaintBox>()) : Add<TPanel>();
      c->SetBounds(0, 0, 80, 30);
    }
    Form->Show();
    c->Show();
    QApplication::processEvents();
    bool freed = false;
    auto freeIt = [&] {
      ASSERT_FALSE(freed);
      freed = true;
      c->Free();
    };
    if (k == BoxPaint)
      static_cast<TPaintBox*>(c)->OnPaint = TNotifyEvent([&](TObject*) { freeIt(); });
    else if (k == FormClose)
      static_cast<TForm*>(c)->OnClose = TCloseEvent([&](TObject*, TCloseAction&) { freeIt(); });
    else
      c->OnResize = TNotifyEvent([&](TObject*) { freeIt(); });
    const QPointer<QWidget> w(c->Widget());
    QtWarnings warnings;
    QtWarnings::Seen.clear();
    switch (k) {
      case BoxPaint: w->repaint(); break;
      case PanelResize: w->resize(90, 40); break;
      case PanelSetBounds: c->SetBounds(0, 0, 90, 40); break;
      case FormResize: w->resize(150, 100); break;
      case FormClose: w->close(); break;
    }
    EXPECT_TRUE(freed);
    EXPECT_EQ(QtWarnings::Seen, std::vector<std::string>{});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
  }
}

// A child that an OnResize run by its parent's alignment frees (itself or the
// next child of its alignment) is not touched again and takes no room: the
// children left fill the edge as if it had never been there.
TEST_F(ControlsTest, AChildFreedWhileItsParentAlignsTakesNoRoom) {
  struct Case {
    TAlign Align;
    TRect Second;  // where the second child ends when the first frees itself
  };
  const Case cases[] = {
      {alTop, TRect{0, 0, 120, 20}},
      {alBottom, TRect{0, 90, 120, 110}},
      {alLeft, TRect{0, 0, 20, 110}},
      {alRight, TRect{100, 0, 120, 110}},
  };
  for (const Case& k : cases) {
    for (bool freeNext : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(k.Align)) + (freeNext ? " frees the next" : " frees itself"));
      TPanel* host = Add<TPanel>();
      host->SetBevelOuter(bvNone);
      host->SetBounds(0, 0, 100, 100);
      TPanel* first = Create<TPanel>(Form);
      TPanel* second = Create<TPanel>(Form);
      for (TPanel* p : {first, second}) {
        p->SetBounds(0, 0, 20, 20);
        p->SetParent(host);
        p->SetAlign(k.Align);
      }
      TPanel* victim = freeNext ? second : first;
      first->OnResize = TNotifyEvent([&](TObject*) {
        if (victim)
          std::exchange(victim, nullptr)->Free();
      });
      host->SetBounds(0, 0, 120, 110);
      EXPECT_EQ(victim, nullptr);
      ASSERT_EQ(host->ControlCount(), 1);
      if (!freeNext) {
        EXPECT_EQ(second->BoundsRect(), k.Second);
      }
      host->Free();
      (freeNext ? first : second)->Free();
    }
  }
}

// A child's OnResize run by its parent's alignment may free the parent,
// whether the parent was resized in code or by its own parent's alignment:
// the alignment and the resize end there, the parent's OnResize does not run
// and the children stay, out of it (under ASan: a use after free).
TEST_F(ControlsTest, AParentFreedByAChildItAlignsIsLeftAlone) {
  for (bool byAlignment : {false, true}) {
    SCOPED_TRACE(byAlignment ? "its parent aligns it" : "SetBounds");
    TPanel* host = Add<TPanel>();
    host->SetBevelOuter(bvNone);
    host->SetBounds(0, 0, 100, 100);
    if (byAlignment)
      host->SetAlign(alClient);
    std::vector<TPanel*> kids;
    for (int i = 0; i < 2; ++i) {
      TPanel* p = Create<TPanel>(Form);
      p->SetBounds(0, 0, 20, 20);
      p->SetParent(host);
      p->SetAlign(alTop);
      kids.push_back(p);
    }
    int hostResized = 0;
    host->OnResize = TNotifyEvent([&](TObject*) { ++hostResized; });
    kids[0]->OnResize = TNotifyEvent([&](TObject*) {
      if (host)
        FreeAndNil(host);
    });
    if (byAlignment)
      Form->SetBounds(0, 0, 240, 180);
    else
      host->SetBounds(0, 0, 120, 110);
    EXPECT_EQ(host, nullptr);
    EXPECT_EQ(hostResized, 0);
    for (TPanel* p : kids) {
      EXPECT_EQ(p->Parent(), nullptr);
      p->Free();
    }
  }
}

// A panel's bevels and border realign its children at once; a child's
// OnResize may free the panel then: nothing of it is touched after (under
// ASan: a use after free).
TEST_F(ControlsTest, APanelFreedWhileItsBevelsRealignIsLeftAlone) {
  struct Case {
    const char* name;
    std::function<void(TPanel*)> change;
  };
  const Case cases[] = {
      {"outer bevel", [](TPanel* p) { p->SetBevelOuter(bvNone); }},
      {"inner bevel", [](TPanel* p) { p->SetBevelInner(bvLowered); }},
      {"bevel width", [](TPanel* p) { p->SetBevelWidth(4); }},
      {"border width", [](TPanel* p) { p->SetBorderWidth(5); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPanel* host = Add<TPanel>();
    host->SetBounds(0, 0, 100, 100);
    TPanel* kid = Create<TPanel>(Form);
    kid->SetParent(host);
    kid->SetAlign(alClient);
    kid->OnResize = TNotifyEvent([&](TObject*) {
      if (host)
        FreeAndNil(host);
    });
    c.change(host);
    EXPECT_EQ(host, nullptr);
    EXPECT_EQ(kid->Parent(), nullptr);
    kid->Free();
  }
}

// Taking an aligned child out of its parent (moving or freeing it)
// realigns the parent; a sibling's OnResize may free the parent then, and
// with it the child when it owns it. The child's widget is out of the
// parent's by then, and a child the parent owned is not touched again
// (under ASan: a use after free).
TEST_F(ControlsTest, AChildTakenOutOfAParentFreedByItsAlignmentIsLeftWhole) {
  struct Case {
    const char* name;
    bool ownedByParent, freed;
  };
  const Case cases[] = {
      {"moved, owned by the parent", true, false},
      {"moved, owned by the form", false, false},
      {"freed, owned by the parent", true, true},
      {"freed, owned by the form", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPanel* host = Add<TPanel>();
    host->SetBounds(0, 0, 100, 100);
    TPanel* moved = Create<TPanel>(c.ownedByParent ? static_cast<TComponent*>(host) : Form);
    moved->SetParent(host);
    moved->SetAlign(alTop);
    TPanel* rest = Create<TPanel>(Form);
    rest->SetParent(host);
    rest->SetAlign(alClient);
    rest->OnResize = TNotifyEvent([&](TObject*) {
      if (host)
        FreeAndNil(host);
    });
    if (c.freed)
      moved->Free();
    else
      moved->SetParent(Form);
    EXPECT_EQ(host, nullptr);
    EXPECT_EQ(rest->Parent(), nullptr);
    if (!c.ownedByParent && !c.freed) {
      EXPECT_EQ(moved->Parent(), Form);
      EXPECT_EQ(moved->Widget()->parentWidget(), Form->Widget());
      moved->Free();
    }
    rest->Free();
  }
}

// A new font reaches each child that takes its parent's; an auto-sized
// label it resizes may run an OnResize that frees a child (itself or the
// last): the freed one is not touched again, and every child left takes
// the font (under ASan: a use after free).
TEST_F(ControlsTest, AChildFreedWhileItsParentsFontSpreadsIsLeftAlone) {
  for (bool freeLast : {false, true}) {
    SCOPED_TRACE(freeLast ? "frees the last" : "frees itself");
    TPanel* host = Add<TPanel>();
    std::vector<TLabel*> labels;
    for (const char* text : {"one", "two", "three"}) {
      TLabel* l = Create<TLabel>(Form);
      l->SetCaption(text);
      l->SetParent(host);
      labels.push_back(l);
    }
    TLabel* victim = freeLast ? labels[2] : labels[0];
    labels[0]->OnResize = TNotifyEvent([&](TObject*) {
      if (victim)
        std::exchange(victim, nullptr)->Free();
    });
    host->Font()->SetHeight(-30);
    EXPECT_EQ(victim, nullptr);
    ASSERT_EQ(host->ControlCount(), 2);
    for (int i = 0; i < host->ControlCount(); ++i)
      EXPECT_EQ(host->Controls(i)->Widget()->font().pixelSize(), 30) << i;
    host->Free();
    for (int i : freeLast ? std::vector<int>{0, 1} : std::vector<int>{1, 2})
      labels[static_cast<std::size_t>(i)]->Free();
  }
}

// A handler that Qt runs through a signal while it still handles a mouse or
// key event (an item's click, a new current node, typed text) may free its
// control: Qt goes on with the widget, which stays, unlinked and silent,
// until the loop deletes it.
TEST_F(ControlsTest, AControlFreedByAHandlerQtRunsInsideItsEventIsLeftAlone) {
  enum Kind { ListClick, TreeClick, TreePress, EditTyped };
  for (Kind k : {ListClick, TreeClick, TreePress, EditTyped}) {
    SCOPED_TRACE(static_cast<int>(k));
    TWinControl* c = nullptr;
    TListBox* list = nullptr;
    TTreeView* tree = nullptr;
    if (k == ListClick) {
      c = list = Add<TListBox>();
      list->Items()->Add("one");
      list->Items()->Add("two");
    } else if (k == EditTyped) {
      c = Add<TEdit>();
    } else {
      c = tree = Add<TTreeView>();
      tree->Items()->Add(nullptr, "one");
      tree->Items()->Add(nullptr, "two");
    }
    c->SetBounds(0, 0, 150, 100);
    Form->Show();
    QApplication::processEvents();
    int freed = 0;
    auto freeIt = [&] {
      ++freed;
      c->Free();
    };
    if (list)
      list->OnClick = TNotifyEvent([&](TObject*) { freeIt(); });
    else if (tree && k == TreeClick)
      tree->OnClick = TNotifyEvent([&](TObject*) { freeIt(); });
    else if (tree)
      tree->OnChange = TTVChangedEvent([&](TObject*, TTreeNode*) { freeIt(); });
    else
      static_cast<TEdit*>(c)->OnChange = TNotifyEvent([&](TObject*) { freeIt(); });
    const QPointer<QWidget> w(c->Widget());
    if (k == EditTyped) {
      QTest::keyClick(w, Qt::Key_A);
    } else {
      auto* view = static_cast<QAbstractItemView*>(w.data());
      const QPoint at = view->visualRect(view->model()->index(1, 0)).center();
      QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    }
    EXPECT_EQ(freed, 1);
    ASSERT_FALSE(w.isNull());
    EXPECT_FALSE(w->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
  }
}

// A handler that frees its control and then runs a nested loop (messages
// processed, a modal form): the widget still outlives the event Qt is in,
// and goes only once that event is over.
TEST_F(ControlsTest, AControlFreedByAHandlerThatThenRunsALoopOutlivesItsEvent) {
  enum Kind { BoxPaint, PanelResize, FormClose, ListClick };
  enum Loop { Messages, Modal };
  for (Kind k : {BoxPaint, PanelResize, FormClose, ListClick}) {
    for (Loop l : {Messages, Modal}) {
      SCOPED_TRACE(std::to_string(k) + (l == Messages ? " processing messages" : " showing a modal form"));
      TControl* c = nullptr;
      if (k == FormClose) {
        c = TCustomForm::CreateNew<TForm>(nullptr);
        c->SetBounds(10, 10, 120, 90);
      } else if (k == ListClick) {
        auto* list = Add<TListBox>();
        list->Items()->Add("one");
        list->Items()->Add("two");
        c = list;
      } else {
        c = k == BoxPaint ? static_cast<TControl*>(Add<TPaintBox>()) : Add<TPanel>();
      }
      if (k != FormClose)
        c->SetBounds(0, 0, 80, 60);
      Form->Show();
      c->Show();
      QApplication::processEvents();
      const QPointer<QWidget> w(c->Widget());
      int freed = 0;
      bool outlived = false;
      auto freeIt = [&] {
        if (freed++)
          return;
        c->Free();
        if (l == Messages) {
          Application()->ProcessMessages();
        } else {
          TForm* m = TCustomForm::CreateNew<TForm>(nullptr);
          WhenModal([m] { m->Close(); });
          m->ShowModal();
          m->Free();
        }
        outlived = !w.isNull();
      };
      if (k == BoxPaint)
        static_cast<TPaintBox*>(c)->OnPaint = TNotifyEvent([&](TObject*) { freeIt(); });
      else if (k == FormClose)
        static_cast<TForm*>(c)->OnClose = TCloseEvent([&](TObject*, TCloseAction&) { freeIt(); });
      else if (k == ListClick)
        c->OnClick = TNotifyEvent([&](TObject*) { freeIt(); });
      else
        c->OnResize = TNotifyEvent([&](TObject*) { freeIt(); });
      switch (k) {
        case BoxPaint: w->repaint(); break;
        case PanelResize: w->resize(90, 40); break;
        case FormClose: w->close(); break;
        case ListClick: {
          auto* view = static_cast<QAbstractItemView*>(w.data());
          QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(1, 0)).center());
          break;
        }
      }
      EXPECT_EQ(freed, 1);
      EXPECT_TRUE(outlived);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      EXPECT_TRUE(w.isNull());
    }
  }
}
