// Button glyphs, owner-drawn combo boxes, the font dialog's options, text
// clipped to a rectangle and a label's focus control.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QtTest/QTest>

#include "platform/vcl/Buttons.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/VclQt.h"
#include "platform/vcl/tests/ShownDialogs.h"

namespace {

class GlyphsOwnerDrawTest : public ::testing::Test {
protected:
  void SetUp() override {
    Application()->Initialize();
    Form = TCustomForm::CreateNew<TForm>(nullptr);
    Form->SetBounds(0, 0, 240, 200);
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

// The colour each owner-drawn test entry fills its rectangle with.
TColor GodEntryColour(Integer Index) {
  static constexpr TColor colours[] = {clRed, clLime, clBlue, clYellow, clFuchsia};
  return colours[Index % 5];
}

QRgb GodQRgb(TColor C) {
  const Cardinal c = ColorToRGB(C);
  return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

TEST_F(GlyphsOwnerDrawTest, TextRectFillsItsRectangleAndClipsTheText) {
  struct Row {
    const char* Name;
    TBrushStyle Brush;
  } rows[] = {{"solid brush fills the rectangle", bsSolid}, {"clear brush leaves the background", bsClear}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    std::unique_ptr<TBitmap, TObjectFree> b(Create<TBitmap>());
    b->SetSize(80, 24);
    TCanvas* c = b->Canvas();
    c->Brush()->Color = clWhite;
    c->FillRect(Rect(0, 0, 80, 24));
    c->Brush()->Color = clRed;
    c->Brush()->Style = r.Brush;
    c->Font()->SetColor(clBlack);
    const TRect box = Rect(10, 3, 30, 21);
    // The text starts left of the box and runs far past its right edge.
    c->TextRect(box, 6, 4, "WWWWWWWWWWWW");
    int ink = 0, red = 0, outside = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 80; ++x) {
        const TColor p = c->Pixel(x, y);
        const bool in = x >= box.Left && x < box.Right && y >= box.Top && y < box.Bottom;
        if (!in)
          outside += p != clWhite;
        else if (p == clRed)
          ++red;
        else if (p != clWhite)
          ++ink;
      }
    EXPECT_EQ(outside, 0);
    EXPECT_GT(ink, 10);
    if (r.Brush == bsSolid) {
      EXPECT_GT(red, 20);
    } else {
      EXPECT_EQ(red, 0);
    }
  }
}

TEST_F(GlyphsOwnerDrawTest, BitBtnShowsItsGlyphCellsWithTheBottomLeftColourTransparent) {
  TBitBtn* btn = Add<TBitBtn>();
  btn->SetBounds(10, 10, 80, 28);
  // Two 8 x 8 cells on olive: a red square (up), a grey one (disabled).
  std::unique_ptr<TBitmap, TObjectFree> g(Create<TBitmap>());
  g->SetSize(16, 8);
  TCanvas* c = g->Canvas();
  c->Brush()->Color = clOlive;
  c->FillRect(Rect(0, 0, 16, 8));
  c->Brush()->Color = clRed;
  c->FillRect(Rect(2, 2, 6, 6));
  c->Brush()->Color = clGray;
  c->FillRect(Rect(10, 2, 14, 6));
  btn->SetNumGlyphs(2);
  btn->SetGlyph(g.get());
  c->Brush()->Color = clBlue;  // the button keeps its own copy
  c->FillRect(Rect(0, 0, 16, 8));
  EXPECT_EQ(btn->Glyph()->Canvas()->Pixel(3, 3), clRed);

  auto* w = static_cast<QPushButton*>(btn->Widget());
  EXPECT_EQ(w->iconSize(), QSize(8, 8));
  struct Row {
    const char* Name;
    QIcon::Mode Mode;
    QRgb Inside;
  } rows[] = {{"up", QIcon::Normal, qRgb(255, 0, 0)}, {"disabled", QIcon::Disabled, qRgb(128, 128, 128)}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    const QImage img = w->icon().pixmap(QSize(8, 8), 1.0, r.Mode).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(img.size(), QSize(8, 8));
    EXPECT_EQ(img.pixel(3, 3), r.Inside | 0xFF000000u);
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);  // olive: transparent
    EXPECT_EQ(qAlpha(img.pixel(7, 7)), 0);
  }
  // The shown button carries the red square.
  Form->Show();
  const QImage shot = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
  int red = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x)
      red += shot.pixel(x, y) == qRgb(255, 0, 0);
  EXPECT_GE(red, 16);
  // Bad cell counts change nothing; an empty bitmap removes the picture.
  EXPECT_THROW(btn->SetNumGlyphs(0), EInvalidOperation);
  EXPECT_THROW(btn->SetNumGlyphs(5), EInvalidOperation);
  EXPECT_EQ(btn->NumGlyphs(), 2);
  std::unique_ptr<TBitmap, TObjectFree> none(Create<TBitmap>());
  btn->SetGlyph(none.get());
  EXPECT_TRUE(btn->Glyph()->Empty());
  EXPECT_TRUE(w->icon().isNull());
}

// Layout, Margin and Spacing place the glyph and the caption: the shown
// button equals the same button without either, with the glyph and the
// caption drawn on it at the places worked out by hand here.
TEST_F(GlyphsOwnerDrawTest, BitBtnPlacesGlyphAndCaptionByLayoutMarginAndSpacing) {
  TBitBtn* btn = Add<TBitBtn>();
  // A 12 x 10 glyph, red but for its transparent bottom-left pixel.
  std::unique_ptr<TBitmap, TObjectFree> g(Create<TBitmap>());
  g->SetSize(12, 10);
  g->Canvas()->Brush()->Color = clRed;
  g->Canvas()->FillRect(Rect(0, 0, 12, 10));
  g->Canvas()->SetPixel(0, 9, clOlive);
  auto* w = static_cast<QPushButton*>(btn->Widget());
  Form->Show();
  struct Pos {
    int X, Y;
  };
  // tw, th: the caption's box; each row gives the glyph's and the caption's
  // top-left corners.
  struct Row {
    const char* Name;
    TButtonLayout Layout;
    Integer Margin, Spacing;
    int W, H;
    bool Glyph;
    const char* Caption;
    Pos (*GlyphAt)(int tw, int th);
    Pos (*TextAt)(int tw, int th);
  } rows[] = {
      {"left, pair centred", blGlyphLeft, -1, 4, 100, 40, true, "Ab",
       [](int tw, int) { return Pos{(100 - (12 + 4 + tw)) / 2, 15}; },
       [](int tw, int th) { return Pos{(100 - (12 + 4 + tw)) / 2 + 16, (40 - th + 1) / 2}; }},
      {"left, margin 5, spacing 4", blGlyphLeft, 5, 4, 100, 40, true, "Ab", [](int, int) { return Pos{5, 15}; },
       [](int, int th) { return Pos{21, (40 - th + 1) / 2}; }},
      {"left, margin 5, caption centred in the rest", blGlyphLeft, 5, -1, 100, 40, true, "Ab",
       [](int, int) { return Pos{5, 15}; },
       [](int tw, int th) { return Pos{17 + (100 - 17 - tw) / 2, (40 - th + 1) / 2}; }},
      {"left, three equal gaps", blGlyphLeft, -1, -1, 100, 40, true, "Ab",
       [](int tw, int) { return Pos{(100 - 12 - tw) / 3, 15}; },
       [](int tw, int th) { return Pos{2 * ((100 - 12 - tw) / 3) + 12, (40 - th + 1) / 2}; }},
      {"right, margin 5, spacing 4", blGlyphRight, 5, 4, 100, 40, true, "Ab", [](int, int) { return Pos{83, 15}; },
       [](int tw, int th) { return Pos{79 - tw, (40 - th + 1) / 2}; }},
      {"right, pair centred, spacing 2", blGlyphRight, -1, 2, 100, 40, true, "Ab",
       [](int tw, int) { return Pos{88 - (100 - 14 - tw) / 2, 15}; },
       [](int tw, int th) { return Pos{86 - (100 - 14 - tw) / 2 - tw, (40 - th + 1) / 2}; }},
      {"top, margin 6, spacing 3", blGlyphTop, 6, 3, 80, 60, true, "Ab", [](int, int) { return Pos{34, 6}; },
       [](int tw, int) { return Pos{(80 - tw + 1) / 2, 19}; }},
      {"top, pair centred", blGlyphTop, -1, 4, 80, 60, true, "Ab",
       [](int, int th) { return Pos{34, (60 - 14 - th) / 2}; },
       [](int tw, int th) { return Pos{(80 - tw + 1) / 2, (60 - 14 - th) / 2 + 14}; }},
      {"bottom, margin 6, spacing 3", blGlyphBottom, 6, 3, 80, 60, true, "Ab", [](int, int) { return Pos{34, 44}; },
       [](int tw, int th) { return Pos{(80 - tw + 1) / 2, 41 - th}; }},
      {"bottom, margin 4, caption centred in the rest", blGlyphBottom, 4, -1, 80, 60, true, "Ab",
       [](int, int) { return Pos{34, 46}; },
       [](int tw, int th) { return Pos{(80 - tw + 1) / 2, 46 - (60 - 14 - th) / 2 - th}; }},
      {"no caption: the glyph alone, centred", blGlyphLeft, -1, 4, 100, 40, true, "",
       [](int, int) { return Pos{44, 15}; }, nullptr},
      {"no glyph: the caption alone, centred", blGlyphTop, -1, 4, 80, 60, false, "Ab", nullptr,
       [](int tw, int th) { return Pos{(80 - tw + 1) / 2, (60 - th) / 2}; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    btn->SetBounds(10, 10, r.W, r.H);
    btn->Layout = r.Layout;
    btn->Margin = r.Margin;
    btn->Spacing = r.Spacing;
    // The bare button first.
    std::unique_ptr<TBitmap, TObjectFree> none(Create<TBitmap>());
    btn->SetGlyph(none.get());
    btn->SetCaption("");
    QImage expected = w->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(expected.size(), QSize(r.W, r.H));
    btn->SetGlyph(r.Glyph ? g.get() : none.get());
    btn->SetCaption(r.Caption);
    const QImage shown = w->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QFontMetrics fm(w->font());
    const int tw = fm.horizontalAdvance(QString::fromUtf8(r.Caption)), th = fm.height();
    {
      QPainter p(&expected);
      p.setFont(w->font());
      if (r.GlyphAt) {
        const Pos at = r.GlyphAt(tw, th);
        p.drawPixmap(at.X, at.Y, w->icon().pixmap(QSize(12, 10), 1.0, QIcon::Normal));
      }
      if (r.TextAt) {
        const Pos at = r.TextAt(tw, th);
        p.setPen(w->palette().color(QPalette::Active, QPalette::ButtonText));
        p.drawText(QRect(at.X, at.Y, tw, th), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                   QString::fromUtf8(r.Caption));
      }
    }
    int off = 0;
    QPoint first(-1, -1);
    for (int y = 0; y < r.H; ++y)
      for (int x = 0; x < r.W; ++x)
        if (shown.pixel(x, y) != expected.pixel(x, y) && off++ == 0)
          first = QPoint(x, y);
    EXPECT_EQ(off, 0) << "first difference at " << first.x() << "," << first.y();
    // The glyph is where the row says, to the pixel: its top-left corner red,
    // the pixels left of and above it not.
    if (r.GlyphAt) {
      const Pos at = r.GlyphAt(tw, th);
      EXPECT_EQ(shown.pixel(at.X, at.Y), qRgb(255, 0, 0));
      EXPECT_EQ(shown.pixel(at.X + 11, at.Y + 9), qRgb(255, 0, 0));
      EXPECT_NE(shown.pixel(at.X - 1, at.Y), qRgb(255, 0, 0));
      EXPECT_NE(shown.pixel(at.X, at.Y - 1), qRgb(255, 0, 0));
      EXPECT_NE(shown.pixel(at.X + 12, at.Y + 9), qRgb(255, 0, 0));
    }
  }
}

TEST_F(GlyphsOwnerDrawTest, OwnerDrawnComboBoxDrawsItsListAndItsClosedField) {
  struct Drawn {
    Integer Index;
    TRect Rect;
    TOwnerDrawState State;
  };
  struct Row {
    const char* Name;
    TComboBoxStyle Style;
    bool OwnerDrawn;
    bool Variable;
  } rows[] = {
      {"fixed", csOwnerDrawFixed, true, false},
      {"variable", csOwnerDrawVariable, true, true},
      {"plain drop-down list", csDropDownList, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    TComboBox* box = Add<TComboBox>();
    box->SetBounds(10, 10, 150, 24);
    box->SetStyle(r.Style);
    box->ItemHeight = 14;
    for (const char* s : {"zero", "one", "two", "three"})
      box->Items()->Add(s);
    std::vector<Drawn> drawn;
    box->OnDrawItem = TDrawItemEvent([&](TWinControl* C, Integer I, const TRect& R, TOwnerDrawState S) {
      EXPECT_EQ(C, box);
      drawn.push_back({I, R, S});
      TCanvas* cv = box->Canvas();
      cv->Brush()->Color = GodEntryColour(I);
      cv->FillRect(R);
    });
    box->OnMeasureItem = TMeasureItemEvent([](TWinControl*, Integer I, Integer& H) { H += 4 * I; });
    box->SetItemIndex(2);
    Form->Show();
    auto* w = static_cast<QComboBox*>(box->Widget());
    EXPECT_EQ(w->isEditable(), false);

    // The closed box shows entry 2 through the handler.
    drawn.clear();
    const QImage closed = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int blue = 0;
    for (int y = 0; y < closed.height(); ++y)
      for (int x = 0; x < closed.width(); ++x)
        blue += closed.pixel(x, y) == GodQRgb(clBlue);
    if (!r.OwnerDrawn) {
      EXPECT_TRUE(drawn.empty());
      EXPECT_EQ(blue, 0);
    } else {
      ASSERT_EQ(drawn.size(), 1u);
      EXPECT_EQ(drawn[0].Index, 2);
      EXPECT_TRUE(drawn[0].State.Contains(odComboBoxEdit));
      EXPECT_GT(blue, 100);
    }

    // The dropped list: each row as high as the handler says, drawn in its colour.
    drawn.clear();
    w->showPopup();
    QAbstractItemView* view = w->view();
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      const QRect vr = view->visualRect(w->model()->index(i, 0));
      if (r.OwnerDrawn) {
        EXPECT_EQ(vr.height(), 14 + (r.Variable ? 4 * i : 0));
      }
      const QImage list = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
      const QPoint mid = vr.center();
      if (r.OwnerDrawn) {
        EXPECT_EQ(list.pixel(mid.x() + 20, mid.y()), GodQRgb(GodEntryColour(i)));
      } else {
        EXPECT_NE(list.pixel(mid.x() + 20, mid.y()), GodQRgb(GodEntryColour(i)));
      }
    }
    if (r.OwnerDrawn) {
      bool selectedTwo = false;
      for (const Drawn& d : drawn) {
        EXPECT_FALSE(d.State.Contains(odComboBoxEdit));
        selectedTwo |= d.Index == 2 && d.State.Contains(odSelected);
      }
      EXPECT_TRUE(selectedTwo);
    }
    w->hidePopup();
    Form->Hide();
    box->Free();
  }
}

// An owner-drawn list box's OnDrawItem may change its items or free the box
// while Qt paints the list: Qt still goes on with the rows it had, but no
// handler is asked to draw an entry that is not there, and a freed box is
// left alone (under ASan: a use after free).
TEST_F(GlyphsOwnerDrawTest, AnOwnerDrawHandlerMayChangeTheItemsOrFreeTheBox) {
  enum Change { kClear, kFewer, kOther, kFree };
  for (Change change : {kClear, kFewer, kOther, kFree}) {
    SCOPED_TRACE(static_cast<int>(change));
    TListBox* box = Add<TListBox>();
    box->SetBounds(10, 10, 150, 120);
    box->Style = lbOwnerDrawFixed;
    for (const char* s : {"zero", "one", "two", "three", "four"})
      box->Items()->Add(s);
    Form->Show();
    QApplication::processEvents();
    int calls = 0;
    std::vector<Integer> beyond;
    // Freeing the box frees this handler too: nothing of it is touched after.
    auto freeBox = [&] {
      box->Free();
      box = nullptr;
    };
    box->OnDrawItem = TDrawItemEvent([&](TWinControl*, Integer I, const TRect& R, TOwnerDrawState) {
      if (I >= box->Count())
        beyond.push_back(I);
      if (calls++ > 0)
        return;
      switch (change) {
        case kClear: box->Items()->Clear(); break;
        case kFewer: box->Items()->Delete(0); box->Items()->Delete(0); break;
        case kOther:
          box->Items()->Clear();
          for (const char* s : {"a", "b", "c", "d", "e"})
            box->Items()->Add(s);
          break;
        case kFree: freeBox(); return;
      }
      box->Canvas()->FillRect(R);
    });
    const QPointer<QWidget> w(box->Widget());
    static_cast<QAbstractItemView*>(w.data())->viewport()->grab();
    EXPECT_GE(calls, 1);
    EXPECT_TRUE(beyond.empty());
    if (box) {
      box->Free();
    } else {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      EXPECT_TRUE(w.isNull());
    }
  }
}

// An owner-drawn combo box's OnDrawItem may free the box while Qt paints its
// closed field: the widget stays until the loop deletes it and nothing of
// the box is touched (under ASan: a use after free).
TEST_F(GlyphsOwnerDrawTest, AnOwnerDrawHandlerMayFreeTheComboBox) {
  TComboBox* box = Add<TComboBox>();
  box->SetBounds(10, 10, 150, 24);
  box->SetStyle(csOwnerDrawFixed);
  box->Items()->Add("zero");
  box->SetItemIndex(0);
  Form->Show();
  QApplication::processEvents();
  int calls = 0;
  // Freeing the box frees this handler too: nothing of it is touched after.
  auto freeBox = [&] {
    ++calls;
    box->Free();
  };
  box->OnDrawItem = TDrawItemEvent([&](TWinControl*, Integer, const TRect&, TOwnerDrawState) { freeBox(); });
  const QPointer<QWidget> w(box->Widget());
  w->grab();
  EXPECT_EQ(calls, 1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(w.isNull());
}

TEST_F(GlyphsOwnerDrawTest, FontDialogOptionsChooseWhatTheDialogOffers) {
  struct Row {
    const char* Name;
    TFontDialogOptions Options;
    bool Scalable, Monospaced;
  } rows[] = {
      {"default", {fdEffects}, false, false},
      {"TrueType only, must exist", {fdEffects, fdTrueTypeOnly, fdForceFontExist}, true, false},
      {"scalable fixed pitch", {fdScalableOnly, fdFixedPitchOnly}, true, true},
  };
  const QStringList families = QFontDatabase::families();
  ASSERT_FALSE(families.isEmpty());
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    std::unique_ptr<TFontDialog, TObjectFree> d(Create<TFontDialog>(nullptr));
    d->Options = r.Options;
    d->Font()->SetColor(clMaroon);
    bool scalable = false, monospaced = false;
    QString chosen;
    WhenModal([&] {
      auto* dlg = qobject_cast<QFontDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dlg, nullptr);
      scalable = dlg->testOption(QFontDialog::ScalableFonts);
      monospaced = dlg->testOption(QFontDialog::MonospacedFonts);
      chosen = dlg->currentFont().family();
      dlg->accept();
    });
    ASSERT_TRUE(d->Execute());
    EXPECT_EQ(scalable, r.Scalable);
    EXPECT_EQ(monospaced, r.Monospaced);
    EXPECT_EQ(d->Font()->Name(), chosen.toStdString());
    EXPECT_EQ(d->Font()->Color(), clMaroon);  // the dialog has no colour of its own here
  }
}

TEST_F(GlyphsOwnerDrawTest, LabelAcceleratorFocusesItsControlUntilThatIsFreed) {
  TLabel* label = Add<TLabel>();
  label->SetCaption("&Alpha:");
  label->SetBounds(8, 8, 60, 16);
  TEdit* target = Add<TEdit>();
  target->SetBounds(8, 30, 100, 22);
  TEdit* other = Add<TEdit>();
  other->SetBounds(8, 60, 100, 22);
  label->SetFocusControl(target);
  EXPECT_EQ(label->FocusControl(), target);
  Form->Show();
  Form->Widget()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form->Widget()));
  other->SetFocus();
  ASSERT_TRUE(other->Focused());
  QTest::keyClick(other->Widget(), Qt::Key_A, Qt::AltModifier);
  EXPECT_TRUE(target->Focused());
  // Freeing the control clears the link; the accelerator then does nothing.
  other->SetFocus();
  target->Free();
  EXPECT_EQ(label->FocusControl(), nullptr);
  QTest::keyClick(other->Widget(), Qt::Key_A, Qt::AltModifier);
  EXPECT_TRUE(other->Focused());
}

}  // namespace
