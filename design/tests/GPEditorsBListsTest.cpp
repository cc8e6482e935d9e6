// The path and blends editors through the object inspector: values, the
// dialogs run modally (scripted from Qt's loop), OK and Cancel, blank rows,
// "Invalid Parameters", and the previews: the path's outline, the blends'
// gradients against Cairo linear gradients with the equivalent stops.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QLineEdit>
#include <QTimer>
#include <QtTest/QTest>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <memory>

#include "design/TRBlendsPropertyEditor.h"
#include "design/TRInterpolationColorsEditor.h"
#include "design/TRParthEditFormUnit.h"
#include "platform/designer/DesignPackages.h"
#include "platform/designer/FormDesigner.h"
#include "platform/designer/PropertyGrid.h"
#include "rtl/SysUtils.h"

namespace {

class TGPEdBListHolder : public TQBComponent {
  FV_CLASS(TGPEdBListHolder, TQBComponent)
  explicit TGPEdBListHolder(TComponent* AOwner) : TQBComponent(AOwner) {}
  void AfterConstruction() override {
    TQBComponent::AfterConstruction();
    FPoints.reset(Create<TQBGPPoints>(this, FLock));
    FBlends.reset(Create<TQBGPBlends>(this, FLock));
    FColors.reset(Create<TQBGPInterpolationColors>(this, FLock));
  }
  void BeforeDestruction() override {
    FPoints.reset();
    FBlends.reset();
    FColors.reset();
    TQBComponent::BeforeDestruction();
  }
  TQBGPPoints* GetPoints() const { return FPoints.get(); }
  TQBGPBlends* GetBlends() const { return FBlends.get(); }
  TQBGPInterpolationColors* GetColors() const { return FColors.get(); }
  std::unique_ptr<TQBGPPoints, TObjectFree> FPoints;
  std::unique_ptr<TQBGPInterpolationColors, TObjectFree> FColors;
  std::unique_ptr<TQBGPBlends, TObjectFree> FBlends;
};

class TGPEdBListForm : public TComponent {
  FV_CLASS(TGPEdBListForm, TComponent)
  explicit TGPEdBListForm(TComponent* AOwner) : TComponent(AOwner) {}
};

}  // namespace

FV_PUBLISHED(TGPEdBListHolder, .Prop("Points", &TGPEdBListHolder::GetPoints)
                                    .Prop("Blends", &TGPEdBListHolder::GetBlends)
                                    .Prop("InterpolationColors", &TGPEdBListHolder::GetColors))
FV_PUBLISHED(TGPEdBListForm, )

namespace {

using GPEdBCells = std::vector<std::pair<String, String>>;

class GPEdBListsTest : public ::testing::Test {
protected:
  void SetUp() override {
    Application()->Initialize();
    Application()->OnException = TExceptionEvent([](TObject*, Exception& e) { ADD_FAILURE() << e.Message; });
    RegisterClasses({&TGPEdBListForm::StaticClassInfo(), &TGPEdBListHolder::StaticClassInfo()});
    designer::SetPackagePath({FV_DESIGN_PACKAGES});
    designer::LoadPackage("TremsaBasicDsn");
    D = Make<TFormDesigner>(TGPEdBListForm::StaticClassInfo());
    Ins = std::make_unique<TObjectInspectorModel>(Ref<IDesigner>(D.get()), D.get());
    Holder = static_cast<TGPEdBListHolder*>(D->CreateComponent(&TGPEdBListHolder::StaticClassInfo(), nullptr, 0, 0, 0, 0));
    D->SelectComponent(Holder);
  }
  void TearDown() override {
    Ins.reset();
    D = nullptr;
    designer::UnloadPackage("TremsaBasicDsn");
    Application()->OnException.Clear();
  }
  int Row(const String& Path) {
    const int r = Ins->FindRow(Path);
    EXPECT_GE(r, 0) << Path;
    return r;
  }
  // Opens the row's dialog; Script runs while it shows and closes it.
  void RunDialog(const String& Path, const std::function<void()>& Script) {
    bool ran = false;
    QTimer::singleShot(0, [&] {
      ran = true;
      Script();
    });
    Ins->EditRow(Row(Path));
    EXPECT_TRUE(ran);
  }
  static GPEdBCells GridCells(TStringGrid* G) {
    GPEdBCells c;
    for (Integer r = 1; r < G->RowCount(); ++r)
      c.emplace_back(G->Cells(0, r), G->Cells(1, r));
    return c;
  }
  static void SetGridCells(TStringGrid* G, const GPEdBCells& Cells) {
    G->SetRowCount(static_cast<Integer>(Cells.size()) + 1);
    for (std::size_t i = 0; i < Cells.size(); ++i) {
      G->SetCells(0, static_cast<Integer>(i) + 1, Cells[i].first);
      G->SetCells(1, static_cast<Integer>(i) + 1, Cells[i].second);
    }
  }
  // The editor of a row as the owner-drawn base.
  TTRBasicPropertyEditor* Editor(const String& Path) {
    return dynamic_cast<TTRBasicPropertyEditor*>(Ins->RowEditor(Row(Path)).get());
  }

  Ref<TFormDesigner> D;
  std::unique_ptr<TObjectInspectorModel> Ins;
  TGPEdBListHolder* Holder = nullptr;
};

// A picture to draw previews on, white, read back as ARGB.
struct GPEdBPicture {
  GPEdBPicture(Integer W, Integer H) : Width(W), Height(H), Bitmap(Make<TGPBitmap>(W, H)) {
    Graphics = Make<TGPGraphics, IGPGraphics>(static_cast<IGPImage*>(Bitmap.get()));
    Graphics->Clear(0xFFFFFFFF);
  }
  TGPColor At(Integer X, Integer Y) { return Bitmap->GetPixel(X, Y); }
  Integer Width, Height;
  Ref<TGPBitmap> Bitmap;
  Ref<IGPGraphics> Graphics;
};

// The largest difference of a colour channel between the picture and Cairo's
// drawing of the same size, over the rectangle.
int GPEdBCairoDiff(GPEdBPicture& Pic, const TGPRect& R, const std::function<void(cairo_t*)>& Draw) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, Pic.Width, Pic.Height);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  Draw(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  int worst = 0;
  for (Integer y = R.Y; y < R.Y + R.Height; ++y)
    for (Integer x = R.X; x < R.X + R.Width; ++x) {
      const auto c = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
      const TGPColor ours = Pic.At(x, y);
      for (int sh : {0, 8, 16})
        worst = std::max(worst, std::abs(int((c >> sh) & 0xFF) - int((ours >> sh) & 0xFF)));
    }
  cairo_surface_destroy(s);
  return worst;
}

// A horizontal red-to-blue gradient over R whose blend (position, value)
// pairs become stops of the mixed colour.
void GPEdBCairoBlend(cairo_t* cr, const TGPRectF& R, const std::vector<TGPBlend>& Blend) {
  cairo_pattern_t* p = cairo_pattern_create_linear(R.X, 0, R.X + R.Width, 0);
  if (Blend.empty()) {
    cairo_pattern_add_color_stop_rgb(p, 0, 1, 0, 0);
    cairo_pattern_add_color_stop_rgb(p, 1, 0, 0, 1);
  }
  for (const TGPBlend& b : Blend)
    cairo_pattern_add_color_stop_rgb(p, b.Position, 1 - b.Value, 0, b.Value);
  cairo_set_source(cr, p);
  cairo_rectangle(cr, R.X, R.Y, R.Width, R.Height);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
}

// Colour channels may differ by this much from Cairo's gradient (rounding of
// the mixed colours, and where the pixel centres fall).
constexpr int kGPEdBGradientBound = 4;

// ------------------------------------------------------------------ path
TEST_F(GPEdBListsTest, PathDialogTable) {
  struct Case {
    const char* name;
    std::vector<TGPPointF> initial;
    GPEdBCells shown;   // the grid when the dialog opens
    GPEdBCells edited;  // set by the script (empty: untouched)
    bool ok;
    std::vector<TGPPointF> expect;
  };
  const Case cases[] = {
      {"empty path: one empty row, OK writes nothing", {}, {{"", ""}}, {}, true, {}},
      {"points shown with 15 digits", {{0.3f, 2}, {-1.5f, 1e6f}}, {{"0.300000011920929", "2"}, {"-1.5", "1000000"}}, {},
       true, {{0.3f, 2}, {-1.5f, 1e6f}}},
      {"blank rows between filled rows go", {{1, 1}},
       {{"1", "1"}},
       {{"1", "2"}, {"", ""}, {"  ", " "}, {"3", ""}, {"abc", "inf"}, {"", "0x1"}},
       true,
       {{1, 2}, {3, 0}, {0, 0}, {0, 0}}},
      {"Cancel keeps the object", {{1, 1}, {2, 2}}, {{"1", "1"}, {"2", "2"}}, {{"9", "9"}}, false, {{1, 1}, {2, 2}}},
  };
  TQBGPPoints* pts = Holder->GetPoints();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pts->SetItems(c.initial);
    EXPECT_EQ(Ins->RowValue(Row("Points")), IntToStr(Integer(c.initial.size())));
    const int before = D->ModifiedCount();
    GPEdBCells shown;
    String caption;
    RunDialog("Points", [&] {
      ASSERT_NE(TRParthEditForm, nullptr);
      TStringGrid* g = TRParthEditForm->PointsListEditor;
      caption = TRParthEditForm->Caption();
      shown = GridCells(g);
      EXPECT_EQ(g->Cells(0, 0), "X");
      EXPECT_EQ(g->Cells(1, 0), "Y");
      EXPECT_EQ(g->Row(), 1);
      EXPECT_EQ(g->Col(), 0);
      if (!c.edited.empty())
        SetGridCells(g, c.edited);
      QTest::mouseClick((c.ok ? TRParthEditForm->OKButton : TRParthEditForm->CancelButton)->Widget(), Qt::LeftButton);
    });
    EXPECT_EQ(caption, "Edit Path");
    EXPECT_EQ(shown, c.shown);
    const std::vector<TGPPointF> got = pts->GetItems();
    ASSERT_EQ(got.size(), c.expect.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].X, c.expect[i].X) << i;
      EXPECT_EQ(got[i].Y, c.expect[i].Y) << i;
    }
    EXPECT_EQ(D->ModifiedCount(), before + (c.ok ? 1 : 0));
  }
}

// The outline fills the preview: a right triangle touches three sides; equal
// points land on the top-left corner; fewer than two points draw nothing
// and leave the frame to the base.
TEST_F(GPEdBListsTest, PathPreview) {
  TTRBasicPropertyEditor* e = Editor("Points");
  ASSERT_NE(e, nullptr);
  const TGPRectF P = MakeRectF(1, 1, 30, 14);
  auto draw = [&](const std::vector<TGPPointF>& Points, bool& Frame) {
    Holder->GetPoints()->SetItems(Points);
    auto pic = std::make_unique<GPEdBPicture>(40, 20);
    Frame = true;
    e->DrawPreview("", pic->Graphics.get(), P, Frame);
    return pic;
  };
  auto isRed = [](TGPColor c) { return ((c >> 16) & 0xFF) > 128 && (c & 0xFF) < 128 && ((c >> 8) & 0xFF) < 128; };
  bool frame = true;
  for (const auto& few : {std::vector<TGPPointF>{}, std::vector<TGPPointF>{{5, 5}}}) {
    auto pic = draw(few, frame);
    EXPECT_TRUE(frame);
    for (Integer y = 0; y < 20; ++y)
      for (Integer x = 0; x < 40; ++x)
        ASSERT_EQ(pic->At(x, y), 0xFFFFFFFFu) << x << "," << y;
  }
  // (0, 0), (10, 0), (10, 5): the top edge, the right edge and the diagonal.
  auto tri = draw({{0, 0}, {10, 0}, {10, 5}}, frame);
  EXPECT_FALSE(frame);
  int topRed = 0, rightRed = 0, bottomLeftRed = 0;
  for (Integer x = 3; x < 29; ++x)
    topRed += isRed(tri->At(x, 1));
  for (Integer y = 3; y < 13; ++y)
    rightRed += isRed(tri->At(31, y)) || isRed(tri->At(30, y));
  for (Integer y = 9; y < 14; ++y)
    for (Integer x = 2; x < 10; ++x)
      bottomLeftRed += isRed(tri->At(x, y));
  EXPECT_GT(topRed, 20);
  EXPECT_GT(rightRed, 8);
  EXPECT_EQ(bottomLeftRed, 0);  // below the diagonal stays empty
  // The black frame is drawn by the editor itself, around P.
  EXPECT_EQ(tri->At(1, 15) & 0xFFFFFF, 0u);
  // All points equal: everything on the top-left corner of P.
  auto dot = draw({{4, 4}, {4, 4}, {4, 4}}, frame);
  int redFar = 0;
  for (Integer y = 0; y < 20; ++y)
    for (Integer x = 0; x < 40; ++x)
      if (isRed(dot->At(x, y)) && (x > 3 || y > 3))
        ++redFar;
  EXPECT_EQ(redFar, 0);
}

// ---------------------------------------------------------------- blends
TEST_F(GPEdBListsTest, BlendsDialogTable) {
  struct Case {
    const char* name;
    std::vector<TGPBlend> initial;
    GPEdBCells shown;
    GPEdBCells edited;
    bool ok;
    std::vector<TGPBlend> expect;
  };
  const Case cases[] = {
      {"untouched empty dialog: OK writes nothing", {}, {{"", ""}}, {}, true, {}},
      {"pairs shown with 15 digits", {{0, 0}, {0.3f, 0.7f}, {1, 1}},
       {{"0", "0"}, {"0.300000011920929", "0.699999988079071"}, {"1", "1"}}, {}, true, {{0, 0}, {0.3f, 0.7f}, {1, 1}}},
      {"blank rows go, no numbers give 0", {}, {{"", ""}}, {{"0", "0"}, {"", ""}, {"0.5", "abc"}, {" ", ""}, {"1", "1"}},
       true, {{0, 0}, {0.5f, 0}, {1, 1}}},
      {"Cancel keeps the object", {{0, 1}, {1, 0}}, {{"0", "1"}, {"1", "0"}}, {{"0.5", "0.5"}}, false, {{0, 1}, {1, 0}}},
  };
  TQBGPBlends* blends = Holder->GetBlends();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    blends->SetItems(c.initial);
    EXPECT_EQ(Ins->RowValue(Row("Blends")), IntToStr(Integer(c.initial.size())));
    const int before = D->ModifiedCount();
    GPEdBCells shown;
    RunDialog("Blends", [&] {
      ASSERT_NE(TRBlendsEditForm, nullptr);
      TStringGrid* g = TRBlendsEditForm->Grid();
      EXPECT_EQ(TRBlendsEditForm->Caption(), "TRBlendsEditForm");
      EXPECT_EQ(g->Cells(0, 0), "Position");
      EXPECT_EQ(g->Cells(1, 0), "Value");
      shown = GridCells(g);
      if (!c.edited.empty())
        SetGridCells(g, c.edited);
      QTest::mouseClick((c.ok ? TRBlendsEditForm->OKButton : TRBlendsEditForm->CancelButton)->Widget(), Qt::LeftButton);
    });
    EXPECT_EQ(shown, c.shown);
    const std::vector<TGPBlend> got = blends->GetItems();
    ASSERT_EQ(got.size(), c.expect.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Position, c.expect[i].Position) << i;
      EXPECT_EQ(got[i].Value, c.expect[i].Value) << i;
    }
    EXPECT_EQ(D->ModifiedCount(), before + (c.ok ? 1 : 0));
  }
}

// Editing a value to 2 stores 1 in the dialog.
TEST_F(GPEdBListsTest, BlendsEditClampsThroughTheKeys) {
  Holder->GetBlends()->SetItems({{0, 0}, {0.5f, 0.5f}, {1, 1}});
  GPEdBCells seen;
  RunDialog("Blends", [&] {
    TTRDualTapsStringGrid* g = TRBlendsEditForm->Grid();
    g->SetRow(2);
    g->SetCol(1);
    g->SetEditorMode(true);
    QLineEdit* e = nullptr;
    for (QLineEdit* l : g->Widget()->findChildren<QLineEdit*>())
      if (l->isVisible())
        e = l;
    ASSERT_TRUE(g->EditorMode() && e);
    e->selectAll();
    QTest::keyClicks(e, "2");
    QTest::keyClick(e, Qt::Key_Return);
    seen = GridCells(g);
    QTest::mouseClick(TRBlendsEditForm->OKButton->Widget(), Qt::LeftButton);
  });
  EXPECT_EQ(seen, (GPEdBCells{{"0", "0"}, {"0.5", "1"}, {"1", "1"}}));
  EXPECT_EQ(Holder->GetBlends()->GetItem(1).Value, 1.0f);
}

// The dialog's preview and the inspector's: red to blue with the blend from
// three pairs on, equal to Cairo's gradient with the mixed colours as stops;
// a refused blend gives "Invalid Parameters" in red on white (dialog) and a
// blank preview (inspector).
TEST_F(GPEdBListsTest, BlendsPreviewsAgainstCairo) {
  struct Case {
    const char* name;
    GPEdBCells rows;
    std::vector<TGPBlend> stops;  // empty: the plain gradient
    bool valid;
  };
  const Case cases[] = {
      {"no pairs: plain", {{"", ""}}, {}, true},
      {"two pairs are not applied", {{"0", "1"}, {"1", "0"}}, {}, true},
      {"three pairs", {{"0", "0"}, {"0.5", "0.8"}, {"1", "1"}}, {{0, 0}, {0.5f, 0.8f}, {1, 1}}, true},
      {"five pairs with a blank row", {{"0", "0.2"}, {"0.25", "0"}, {"", ""}, {"0.6", "1"}, {"1", "0.5"}},
       {{0, 0.2f}, {0.25f, 0}, {0.6f, 1}, {1, 0.5f}}, true},
      {"refused: last position not 1", {{"0", "0"}, {"0.5", "1"}, {"0.9", "1"}}, {}, false},
  };
  const Integer W = 120, H = 33;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TGPBlend> pairs;
    for (const auto& [p, v] : c.rows)
      if (!p.empty() || !v.empty())
        pairs.push_back({Single(TRGridTextToNumber(p)), Single(TRGridTextToNumber(v))});
    Holder->GetBlends()->SetItems(pairs);
    bool painted = false;
    int worst = -1, redText = 0;
    RunDialog("Blends", [&] {
      GPEdBPicture pic(W, H);
      painted = TRBlendsEditForm->PaintPreview(pic.Graphics.get(), W, H);
      const TGPRect R = MakeRect(1, 6, W - 7, H - 12);  // inside the antialiased edges
      if (c.valid)
        worst = GPEdBCairoDiff(pic, R, [&](cairo_t* cr) {
          GPEdBCairoBlend(cr, MakeRectF(0, 5, Single(W - 5), Single(H - 10)), c.stops);
        });
      else
        for (Integer y = 0; y < H; ++y)
          for (Integer x = 0; x < W; ++x) {
            const TGPColor p = pic.At(x, y);
            redText += ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) < 100 && (p & 0xFF) < 100;
          }
      QTest::mouseClick(TRBlendsEditForm->CancelButton->Widget(), Qt::LeftButton);
    });
    EXPECT_EQ(painted, c.valid);
    if (c.valid)
      EXPECT_LE(worst, kGPEdBGradientBound);
    else
      EXPECT_GT(redText, 20);
    // The inspector's preview over P.
    TTRBasicPropertyEditor* e = Editor("Blends");
    ASSERT_NE(e, nullptr);
    GPEdBPicture pic(40, 20);
    const TGPRectF P = MakeRectF(1, 1, 30, 14);
    bool frame = true;
    if (c.valid) {
      e->DrawPreview("", pic.Graphics.get(), P, frame);
      EXPECT_TRUE(frame);
      const int d = GPEdBCairoDiff(pic, MakeRect(1, 1, 30, 14), [&](cairo_t* cr) {
        GPEdBCairoBlend(cr, P, pairs.size() > 2 ? c.stops : std::vector<TGPBlend>{});
      });
      EXPECT_LE(d, kGPEdBGradientBound);
    } else {
      EXPECT_THROW(e->DrawPreview("", pic.Graphics.get(), P, frame), EGPException);
    }
  }
}

// ---------------------------------------------------- interpolation colours
TEST_F(GPEdBListsTest, InterpolationColorsDialogTable) {
  struct Case {
    const char* name;
    std::vector<TGPInterpolationColor> initial;
    GPEdBCells shown;
    GPEdBCells edited;
    bool ok;
    std::vector<TGPInterpolationColor> expect;
  };
  const Case cases[] = {
      {"untouched empty dialog: OK writes nothing", {}, {{"", ""}}, {}, true, {}},
      {"named and unnamed colours", {{0, 0xFFFF0000}, {0.3f, 0x80123456}},
       {{"aclRed", "0"}, {"$80123456", "0.300000011920929"}}, {}, true, {{0, 0xFFFF0000}, {0.3f, 0x80123456}}},
      {"blank rows go", {}, {{"", ""}},
       {{"aclBlue", "0"}, {"", " "}, {"$ff00ff00", "1"}, {"", "0.5"}}, true,
       {{0, 0xFF0000FF}, {1, 0xFF00FF00}, {0.5f, 0}}},
      {"Cancel keeps the object", {{0, 1}, {1, 2}}, {{"$00000001", "0"}, {"$00000002", "1"}}, {{"aclRed", "0"}}, false,
       {{0, 1}, {1, 2}}},
  };
  TQBGPInterpolationColors* colors = Holder->GetColors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    colors->SetItems(c.initial);
    EXPECT_EQ(Ins->RowValue(Row("InterpolationColors")), IntToStr(Integer(c.initial.size())));
    const int before = D->ModifiedCount();
    GPEdBCells shown;
    RunDialog("InterpolationColors", [&] {
      ASSERT_NE(TRInterpolationColorsEditForm, nullptr);
      TStringGrid* g = TRInterpolationColorsEditForm->Grid();
      EXPECT_EQ(TRInterpolationColorsEditForm->Caption(), "TRInterpolationColorsEditForm");
      EXPECT_EQ(g->Cells(0, 0), "Color");
      EXPECT_EQ(g->Cells(1, 0), "Position");
      shown = GridCells(g);
      if (!c.edited.empty())
        SetGridCells(g, c.edited);
      QTest::mouseClick((c.ok ? TRInterpolationColorsEditForm->OKButton : TRInterpolationColorsEditForm->CancelButton)
                            ->Widget(),
                        Qt::LeftButton);
    });
    EXPECT_EQ(shown, c.shown);
    const std::vector<TGPInterpolationColor> got = colors->GetItems();
    ASSERT_EQ(got.size(), c.expect.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Position, c.expect[i].Position) << i;
      EXPECT_EQ(got[i].Color, c.expect[i].Color) << i;
    }
    EXPECT_EQ(D->ModifiedCount(), before + (c.ok ? 1 : 0));
  }
}

// The colour combo box: laid over a colour cell when its editor starts, a
// "$" colour as its first item (replaced on the next cell), a choice written
// into the cell, Esc putting the old text back and deleting an appended row
// left empty; the speed button only on colour cells.
TEST_F(GPEdBListsTest, InterpolationColorsComboBox) {
  Holder->GetColors()->SetItems({{0, 0x80123456}, {1, 0xFF0000FF}});
  struct Seen {
    bool comboShown = false, speedOnColour = false, speedOnPosition = true, cancelRoleWhileOpen = true;
    String firstItem, itemAfterNamed, cellAfterChoice, cellAfterEsc;
    GPEdBCells afterEscOnNewRow;
  } seen;
  RunDialog("InterpolationColors", [&] {
    TTRInterpolationColorsEditForm* f = TRInterpolationColorsEditForm;
    TTRDualTapsStringGrid* g = f->Grid();
    TComboBox* combo = f->ColorComboBox;
    g->SetCol(1);
    seen.speedOnPosition = f->SpeedButton->Visible();
    g->SetCol(0);
    g->SetRow(1);
    seen.speedOnColour = f->SpeedButton->Visible();
    g->SetEditorMode(true);  // the combo box instead of the text editor
    seen.comboShown = combo->Visible() && !g->EditorMode();
    seen.cancelRoleWhileOpen = f->CancelButton->Cancel;
    seen.firstItem = combo->Items()->Strings(combo->ItemIndex());
    // The next colour cell (named): the "$" item goes.
    char enter = '\r';
    f->ColorComboBoxKeyPress(combo, enter);
    g->SetRow(2);
    g->SetEditorMode(true);
    seen.itemAfterNamed = combo->Items()->Strings(0);
    combo->SetItemIndex(combo->Items()->IndexOf("aclLime"));
    f->ColorComboBoxChange(combo);
    seen.cellAfterChoice = g->Cells(0, 2);
    char esc = '\x1b';
    f->ColorComboBoxKeyPress(combo, esc);
    seen.cellAfterEsc = g->Cells(0, 2);
    // An appended row, Esc in its combo box: the row goes.
    g->RowAppend();
    g->SetEditorMode(true);
    esc = '\x1b';
    f->ColorComboBoxKeyPress(combo, esc);
    seen.afterEscOnNewRow = GridCells(g);
    QTest::mouseClick(f->CancelButton->Widget(), Qt::LeftButton);
  });
  EXPECT_FALSE(seen.speedOnPosition);
  EXPECT_TRUE(seen.speedOnColour);
  EXPECT_TRUE(seen.comboShown);
  EXPECT_FALSE(seen.cancelRoleWhileOpen);
  EXPECT_EQ(seen.firstItem, "$80123456");
  EXPECT_EQ(seen.itemAfterNamed, "aclAliceBlue");
  EXPECT_EQ(seen.cellAfterChoice, "aclLime");
  EXPECT_EQ(seen.cellAfterEsc, "aclBlue");
  EXPECT_EQ(seen.afterEscOnNewRow, (GPEdBCells{{"$80123456", "0"}, {"aclBlue", "1"}}));
}

// Both previews against Cairo's gradient with the same stops (opaque colours
// cover the pattern); one stop or refused stops: plain white.
TEST_F(GPEdBListsTest, InterpolationColorsPreviewsAgainstCairo) {
  struct Case {
    const char* name;
    std::vector<TGPInterpolationColor> stops;
    bool white;
  };
  const Case cases[] = {
      {"three stops", {{0, 0xFFFF0000}, {0.4f, 0xFFFFFF00}, {1, 0xFF000080}}, false},
      {"two stops", {{0, 0xFF00C0C0}, {1, 0xFF400000}}, false},
      {"one stop: white", {{0.5f, 0xFFFF0000}}, true},
      {"refused (last not 1): white", {{0, 0xFFFF0000}, {0.5f, 0xFF00FF00}}, true},
  };
  const Integer W = 120, H = 31;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Holder->GetColors()->SetItems(c.stops);
    auto cairoStops = [&](cairo_t* cr, const TGPRectF& R) {
      cairo_pattern_t* p = cairo_pattern_create_linear(R.X, 0, R.X + R.Width, 0);
      if (c.white)
        cairo_pattern_add_color_stop_rgb(p, 0, 1, 1, 1);
      else
        for (const TGPInterpolationColor& s : c.stops)
          cairo_pattern_add_color_stop_rgb(p, s.Position, ((s.Color >> 16) & 0xFF) / 255.0,
                                           ((s.Color >> 8) & 0xFF) / 255.0, (s.Color & 0xFF) / 255.0);
      cairo_set_source(cr, p);
      cairo_rectangle(cr, R.X, R.Y, R.Width, R.Height);
      cairo_fill(cr);
      cairo_pattern_destroy(p);
    };
    int dialogDiff = -1;
    RunDialog("InterpolationColors", [&] {
      GPEdBPicture pic(W + 1, H);
      TRInterpolationColorsEditForm->PaintPreview(pic.Graphics.get(), W, H);
      dialogDiff = GPEdBCairoDiff(pic, MakeRect(0, 0, W + 1, H),
                                  [&](cairo_t* cr) { cairoStops(cr, MakeRectF(0, 0, Single(W + 1), Single(H))); });
      QTest::mouseClick(TRInterpolationColorsEditForm->CancelButton->Widget(), Qt::LeftButton);
    });
    EXPECT_LE(dialogDiff, kGPEdBGradientBound);
    TTRBasicPropertyEditor* e = Editor("InterpolationColors");
    ASSERT_NE(e, nullptr);
    GPEdBPicture pic(40, 20);
    const TGPRectF P = MakeRectF(1, 1, 30, 14);
    bool frame = true;
    e->DrawPreview("", pic.Graphics.get(), P, frame);
    EXPECT_TRUE(frame);
    EXPECT_LE(GPEdBCairoDiff(pic, MakeRect(1, 1, 30, 14), [&](cairo_t* cr) { cairoStops(cr, P); }),
              kGPEdBGradientBound);
  }
}

// The speed button's alpha colour dialog: OK writes the colour's text into
// the cell (the preview follows only the next change); with the combo box
// open, its "$" item follows too.
TEST_F(GPEdBListsTest, InterpolationColorsSpeedButton) {
  Holder->GetColors()->SetItems({{0, 0xFF0000FF}, {1, 0xFFFF0000}});
  struct {
    String cell, cellWithCombo, firstItem;
    TAlphaColor previewColour = 0;
    Integer itemIndex = -1;
  } seen;
  auto pickAlpha = [](Integer Alpha, bool Ok) {
    QTimer::singleShot(0, [Alpha, Ok] {
      ASSERT_NE(TRAlphaColorEditForm, nullptr);
      TRAlphaColorEditForm->AlphaTrackBar->SetPosition(Alpha);
      TRAlphaColorEditForm->SetModalResult(Ok ? mrOk : mrCancel);
    });
  };
  RunDialog("InterpolationColors", [&] {
    TTRInterpolationColorsEditForm* f = TRInterpolationColorsEditForm;
    TTRDualTapsStringGrid* g = f->Grid();
    g->SetCol(0);
    g->SetRow(1);
    pickAlpha(0x40, false);
    f->SpeedButtonClick(f->SpeedButton);
    EXPECT_EQ(g->Cells(0, 1), "aclBlue");  // cancelled
    pickAlpha(0x40, true);
    f->SpeedButtonClick(f->SpeedButton);
    seen.cell = g->Cells(0, 1);
    seen.previewColour = f->ColorArray().at(0).Color;
    g->SetRow(2);
    g->SetEditorMode(true);
    pickAlpha(0x10, true);
    f->SpeedButtonClick(f->SpeedButton);
    seen.cellWithCombo = g->Cells(0, 2);
    seen.firstItem = f->ColorComboBox->Items()->Strings(0);
    seen.itemIndex = f->ColorComboBox->ItemIndex();
    QTest::mouseClick(f->CancelButton->Widget(), Qt::LeftButton);
  });
  EXPECT_EQ(seen.cell, "$400000FF");
  EXPECT_EQ(seen.previewColour, 0xFF0000FFu);
  EXPECT_EQ(seen.cellWithCombo, "$10FF0000");
  EXPECT_EQ(seen.firstItem, "$10FF0000");
  EXPECT_EQ(seen.itemIndex, 0);
  // Cancel left the object alone.
  EXPECT_EQ(Holder->GetColors()->GetItem(0).Color, 0xFF0000FFu);
}

// A colour cell shows its swatch (transparency pattern, the colour, the
// right half opaque, the frame) left of its text; other cells only text.
TEST_F(GPEdBListsTest, InterpolationColorsCellSwatch) {
  Holder->GetColors()->SetItems({{0, 0xFFFF0000}, {1, 0x000000FF}});
  QImage shot;
  TRect cell1, cell2;
  RunDialog("InterpolationColors", [&] {
    TTRDualTapsStringGrid* g = TRInterpolationColorsEditForm->Grid();
    g->SetCol(1);  // no cell of column 0 selected
    cell1 = g->CellRect(0, 1);
    cell2 = g->CellRect(0, 2);
    auto* view = static_cast<QAbstractScrollArea*>(g->Widget());
    shot = view->viewport()->grab().toImage();
    QTest::mouseClick(TRInterpolationColorsEditForm->CancelButton->Widget(), Qt::LeftButton);
  });
  ASSERT_FALSE(shot.isNull());
  auto at = [&](Integer X, Integer Y) { return shot.pixel(X, Y) & 0xFFFFFF; };
  const Integer h = cell1.Bottom - cell1.Top;
  // Opaque red: both halves red inside the swatch; the frame black (red > 192).
  EXPECT_EQ(at(cell1.Left + 4, cell1.Top + h / 2), 0xFF0000u);
  EXPECT_EQ(at(cell1.Left + 2 * h - 4, cell1.Top + h / 2), 0xFF0000u);
  EXPECT_EQ(at(cell1.Left + 1, cell1.Top + h / 2), 0x000000u);
  // Transparent blue: the left half shows the pattern (black and white), the
  // right half opaque blue.
  EXPECT_EQ(at(cell2.Left + 2 * h - 4, cell2.Top + h / 2), 0x0000FFu);
  std::set<unsigned> left;
  for (Integer x = cell2.Left + 3; x < cell2.Left + h - 2; ++x)
    for (Integer y = cell2.Top + 3; y < cell2.Bottom - 3; ++y)
      left.insert(at(x, y));
  EXPECT_TRUE(left.count(0x000000u) && left.count(0xFFFFFFu));
  // The text starts right of the swatch.
  int ink = 0;
  for (Integer x = cell1.Left + 2 * h + 1; x < cell1.Right - h; ++x)
    for (Integer y = cell1.Top; y < cell1.Bottom; ++y)
      ink += at(x, y) != at(cell1.Right - h - 1, cell1.Top + 1);
  EXPECT_GT(ink, 5);
}

// A combo box entry: the swatch of its colour (no selected case: the frame
// of a dark colour is the colour itself), then its name.
TEST_F(GPEdBListsTest, InterpolationColorsComboEntry) {
  std::unique_ptr<TTRInterpolationColorsEditForm, TObjectFree> f(Create<TTRInterpolationColorsEditForm>(nullptr));
  std::unique_ptr<TBitmap, TObjectFree> bmp(Create<TBitmap>());
  bmp->SetSize(200, 16);
  TCanvas* c = bmp->Canvas();
  c->Brush()->Color = clWhite;
  c->FillRect(Rect(0, 0, 200, 16));
  c->Font()->SetColor(clBlack);
  const Integer navy = f->ColorComboBox->Items()->IndexOf("aclNavy");
  ASSERT_GE(navy, 0);
  f->ColorComboBoxDrawItem(c, navy, Rect(0, 0, 200, 16));
  EXPECT_EQ(c->Pixel(6, 8), TColor(0x800000));   // navy, in BGR
  EXPECT_EQ(c->Pixel(28, 8), TColor(0x800000));
  EXPECT_EQ(c->Pixel(1, 8), TColor(0x800000));   // the frame: the colour itself
  int ink = 0;
  for (Integer x = 33; x < 200; ++x)
    for (Integer y = 0; y < 16; ++y)
      ink += c->Pixel(x, y) != clWhite;
  EXPECT_GT(ink, 10);
  for (Integer y = 0; y < 16; ++y)
    EXPECT_EQ(c->Pixel(32, y), clWhite) << y;  // between the swatch and the text
}

// The real combo box draws its entries through ColorComboBoxDrawItem: the
// closed box shows the chosen colour's swatch, the dropped list every entry's.
TEST_F(GPEdBListsTest, InterpolationColorsComboDrawsItsEntries) {
  std::unique_ptr<TTRInterpolationColorsEditForm, TObjectFree> f(Create<TTRInterpolationColorsEditForm>(nullptr));
  TComboBox* combo = f->ColorComboBox;
  ASSERT_TRUE(combo->OwnerDrawn());
  const Integer navy = combo->Items()->IndexOf("aclNavy");
  ASSERT_GE(navy, 0);
  combo->SetBounds(8, 8, 200, 22);
  combo->SetItemIndex(navy);
  combo->SetVisible(true);
  f->Show();
  auto navyPixels = [](const QImage& img, const QRect& r) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        n += img.valid(x, y) && img.pixel(x, y) == qRgb(0, 0, 0x80);
    return n;
  };
  const QImage closed = combo->Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_GT(navyPixels(closed, closed.rect()), 40);
  auto* w = static_cast<QComboBox*>(combo->Widget());
  w->showPopup();
  QAbstractItemView* view = w->view();
  const QRect entry = view->visualRect(w->model()->index(navy, 0));
  view->scrollTo(w->model()->index(navy, 0));
  const QRect shown = view->visualRect(w->model()->index(navy, 0));
  const QImage list = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_GT(navyPixels(list, QRect(shown.left(), shown.top(), 2 * entry.height(), entry.height())), 40);
  w->hidePopup();
  f->Hide();
}

}  // namespace
