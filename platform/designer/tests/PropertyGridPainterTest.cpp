// The inspector painter: rows and drop-down lists drawn through the editors'
// three drawing interfaces, and the default drawing otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/designer/DesignEditors.h"
#include "platform/designer/FormDesigner.h"
#include "platform/designer/PropertyGridPainter.h"
#include "platform/designer/tests/DesignerTestClasses.h"
#include "platform/vcl/VclTesting.h"

FV_VCL_LEAK_SUPPRESSIONS()

namespace {

// Narrows both cells, fills the name green and the value red; its list has
// entries of their own heights, drawn blue when selected, else yellow.
class DsnPaintEditor : public TIntegerProperty,
                       public ICustomPropertyDrawing80,
                       public ICustomPropertyListDrawing {
public:
  FV_INTERFACES(IProperty, ICustomPropertyDrawing80, ICustomPropertyDrawing, ICustomPropertyListDrawing)
  using TIntegerProperty::TIntegerProperty;
  TPropertyAttributes GetAttributes() override { return {paValueList, paMultiSelect}; }
  void GetValues(const TGetStrProc& Proc) override {
    for (const char* v : {"a", "bb", "ccc"})
      Proc(v);
  }
  TRect PropDrawNameRect(const TRect& R) override { return Rect(R.Left + 20, R.Top, R.Right, R.Bottom); }
  TRect PropDrawValueRect(const TRect& R) override { return Rect(R.Left, R.Top, R.Left + 30, R.Bottom); }
  void PropDrawName(TCanvas* C, const TRect& R, bool) override {
    C->Brush()->Color = clLime;
    C->FillRect(R);
  }
  void PropDrawValue(TCanvas* C, const TRect& R, bool Selected) override {
    C->Brush()->Color = Selected ? clMaroon : clRed;
    C->FillRect(R);
  }
  void ListMeasureWidth(const String&, TCanvas*, int& W) override { W = 200; }
  void ListMeasureHeight(const String& V, TCanvas*, int& H) override { H = V == "bb" ? 30 : 10; }
  void ListDrawValue(const String&, TCanvas* C, const TRect& R, bool Selected) override {
    C->Brush()->Color = Selected ? clBlue : clYellow;
    C->FillRect(R);
  }
};

// An editor whose value cannot be read.
class DsnBrokenEditor : public TStringProperty {
public:
  using TStringProperty::TStringProperty;
  String GetValue() override { throw EPropertyError("Unknown property: \"Lost\""); }
};

// Asks for a rebuild of the inspector whenever its value is read (as an
// editor whose sub-properties change does), and notes how many rebuilds the
// inspector had made by then.
class DsnRepaintResettingEditor : public TPropertyEditor {
public:
  using TPropertyEditor::TPropertyEditor;
  String GetValue() override {
    Designer()->ResetObjectInspector();
    if (Model)
      Seen.push_back(Model->RebuildCount());
    return "reset";
  }
  static inline TObjectInspectorModel* Model = nullptr;
  static inline std::vector<int> Seen;
};

// Raises from the one call Where names while its row is laid out: its
// attributes (the expander), or where its name or value cell lies.
enum class DsnRaiseIn { Nothing, Attributes, NameRect, ValueRect };
class DsnLayoutRaisingEditor : public TPropertyEditor, public ICustomPropertyDrawing80 {
public:
  FV_INTERFACES(IProperty, ICustomPropertyDrawing80, ICustomPropertyDrawing)
  using TPropertyEditor::TPropertyEditor;
  TPropertyAttributes GetAttributes() override {
    RaiseIn(DsnRaiseIn::Attributes);
    return {};
  }
  String GetValue() override { return "fine"; }
  TRect PropDrawNameRect(const TRect& R) override {
    RaiseIn(DsnRaiseIn::NameRect);
    return R;
  }
  TRect PropDrawValueRect(const TRect& R) override {
    RaiseIn(DsnRaiseIn::ValueRect);
    return R;
  }
  void PropDrawName(TCanvas* C, const TRect& R, bool) override { DefaultPropertyDrawName(this, C, R); }
  void PropDrawValue(TCanvas* C, const TRect& R, bool) override { DefaultPropertyDrawValue(this, C, R); }
  static inline DsnRaiseIn Where = DsnRaiseIn::Nothing;

private:
  static void RaiseIn(DsnRaiseIn At) {
    if (At == Where)
      throw EPropertyError("Cannot lay out");
  }
};

class InspectorPainter : public ::testing::Test {
protected:
  void SetUp() override {
    DsnTestRegisterClasses();
    designer::SetRegistrationOwner("painter-test");
    RegisterPropertyEditor(TypeInfoOf<Integer>(), &TDsnTestComp::StaticClassInfo(), "Count",
                           PropertyEditorClass<DsnPaintEditor>());
    RegisterPropertyEditor(TypeInfoOf<String>(), &TDsnTestComp::StaticClassInfo(), "Caption",
                           PropertyEditorClass<DsnBrokenEditor>());
    designer::SetRegistrationOwner("");
    D = Make<TFormDesigner>(TDsnTestForm::StaticClassInfo());
    Comp = static_cast<TDsnTestComp*>(D->CreateComponent(&TDsnTestComp::StaticClassInfo(), nullptr, 0, 0, 0, 0));
    Ins = std::make_unique<TObjectInspectorModel>(Ref<IDesigner>(D.get()), D.get());
    D->SelectComponent(Comp);
    Bmp.reset(Create<TBitmap>());
  }
  void TearDown() override {
    Ins.reset();
    designer::DropRegistrationsOf("painter-test");
  }
  Ref<TFormDesigner> D;
  TDsnTestComp* Comp = nullptr;
  std::unique_ptr<TObjectInspectorModel> Ins;
  std::unique_ptr<TBitmap, TObjectFree> Bmp;
};

}  // namespace

TEST_F(InspectorPainter, RowsGoThroughTheDrawingInterfaces) {
  TInspectorPaintOptions o;
  const int row = Ins->FindRow("Count");
  o.SelectedRow = row;
  PaintInspector(*Ins, Bmp.get(), o);
  EXPECT_EQ(Bmp->Width(), o.Width);
  EXPECT_EQ(Bmp->Height(), Ins->RowCount() * o.RowHeight);
  const int y = row * o.RowHeight + o.RowHeight / 2;
  // The value cell, narrowed to 30 pixels, in the selected colour.
  const TRect cell = InspectorValueRect(*Ins, row, Rect(0, row * o.RowHeight, o.Width, (row + 1) * o.RowHeight), o);
  EXPECT_EQ(cell.Left, o.NameWidth + 1);
  EXPECT_EQ(cell.Right, o.NameWidth + 31);
  EXPECT_EQ(Bmp->Canvas()->Pixel(cell.Left + 1, y), clMaroon);
  EXPECT_EQ(Bmp->Canvas()->Pixel(cell.Right - 1, y), clMaroon);
  EXPECT_NE(Bmp->Canvas()->Pixel(cell.Right + 2, y), clMaroon);
  // The name cell starts 20 pixels to the right of the usual indent.
  EXPECT_EQ(Bmp->Canvas()->Pixel(o.Indent + 21, y), clLime);
  EXPECT_NE(Bmp->Canvas()->Pixel(o.Indent + 19, y), clLime);
  // A row without drawing interfaces gets the default: its value text.
  const int mode = Ins->FindRow("Mode");
  const TColor paper = Bmp->Canvas()->Pixel(o.Width - 2, mode * o.RowHeight + 2);
  int ink = 0, bluish = 0;
  for (int x = o.NameWidth + 2; x < o.Width; ++x)
    for (int yy = mode * o.RowHeight + 1; yy < (mode + 1) * o.RowHeight - 1; ++yy) {
      const TColor c = Bmp->Canvas()->Pixel(x, yy);
      ink += c != paper;
      bluish += c != paper && ((c >> 16) & 255) > (c & 255);  // navy text
    }
  EXPECT_GT(ink, 10);
  EXPECT_GT(bluish, 10);
  if (const char* dir = std::getenv("FV_DESIGNER_PICTURES"))
    Bmp->SaveToFile(String(dir) + "/inspector.png");
  // A row whose editor raises shows the error; the rows below it are drawn.
  const int broken = Ins->FindRow("Caption");
  int red = 0;
  for (int x = o.NameWidth + 2; x < o.Width; ++x)
    for (int yy = broken * o.RowHeight + 1; yy < (broken + 1) * o.RowHeight - 1; ++yy) {
      const TColor c = Bmp->Canvas()->Pixel(x, yy);
      red += (c & 255) > 128 && ((c >> 16) & 255) < 100;
    }
  EXPECT_GT(red, 10);
  EXPECT_GT(mode, broken);
  // Unselected, the value is red.
  o.SelectedRow = -1;
  PaintInspector(*Ins, Bmp.get(), o);
  EXPECT_EQ(Bmp->Canvas()->Pixel(cell.Left + 1, y), clRed);
}

TEST_F(InspectorPainter, ListsAreMeasuredAndDrawnThroughTheEditor) {
  const int row = Ins->FindRow("Count");
  EXPECT_EQ(PaintValueList(*Ins, row, Bmp.get(), 1), 3);
  EXPECT_EQ(Bmp->Width(), 200);
  EXPECT_EQ(Bmp->Height(), 10 + 30 + 10);
  EXPECT_EQ(Bmp->Canvas()->Pixel(100, 5), clYellow);
  EXPECT_EQ(Bmp->Canvas()->Pixel(100, 10), clBlue);
  EXPECT_EQ(Bmp->Canvas()->Pixel(100, 39), clBlue);
  EXPECT_EQ(Bmp->Canvas()->Pixel(100, 45), clYellow);
  // The default list: the enumeration's names, one row height each.
  const int mode = Ins->FindRow("Mode");
  TInspectorPaintOptions o;
  EXPECT_EQ(PaintValueList(*Ins, mode, Bmp.get(), 0, o), 3);
  EXPECT_EQ(Bmp->Height(), 3 * o.RowHeight);
  EXPECT_EQ(Bmp->Width(), o.Width - o.NameWidth - 1);
}

// An editor asking for a rebuild while the inspector paints gets it once the
// last row is drawn: every row is drawn from the rows as they were.
TEST_F(InspectorPainter, ARebuildAskedForWhilePaintingRunsAfterIt) {
  designer::SetRegistrationOwner("painter-test");
  RegisterPropertyEditor(TypeInfoOf<Cardinal>(), &TDsnTestComp::StaticClassInfo(), "Plain",
                         PropertyEditorClass<DsnRepaintResettingEditor>());
  designer::SetRegistrationOwner("");
  Ins.reset();  // the fixture's inspector lets the designer go first
  Ins = std::make_unique<TObjectInspectorModel>(Ref<IDesigner>(D.get()), D.get());
  ASSERT_GE(Ins->FindRow("Plain"), 0);
  DsnRepaintResettingEditor::Model = Ins.get();
  DsnRepaintResettingEditor::Seen.clear();
  const int before = Ins->RebuildCount();
  TInspectorPaintOptions o;
  PaintInspector(*Ins, Bmp.get(), o);
  DsnRepaintResettingEditor::Model = nullptr;
  ASSERT_FALSE(DsnRepaintResettingEditor::Seen.empty());
  for (int seen : DsnRepaintResettingEditor::Seen)
    EXPECT_EQ(seen, before);
  EXPECT_EQ(Ins->RebuildCount(), before + 1);
  EXPECT_EQ(Bmp->Height(), Ins->RowCount() * o.RowHeight);
}

// An editor that raises while its row is laid out (asked for its attributes
// or for where its cells lie) gets the error shown in its row; the rows below
// it are still drawn.
TEST_F(InspectorPainter, AnEditorRaisingWhileItsRowIsLaidOutShowsTheErrorThere) {
  designer::SetRegistrationOwner("painter-test");
  RegisterPropertyEditor(TypeInfoOf<Cardinal>(), &TDsnTestComp::StaticClassInfo(), "Plain",
                         PropertyEditorClass<DsnLayoutRaisingEditor>());
  designer::SetRegistrationOwner("");
  Ins.reset();
  Ins = std::make_unique<TObjectInspectorModel>(Ref<IDesigner>(D.get()), D.get());
  const int plain = Ins->FindRow("Plain");
  ASSERT_GE(plain, 0);
  ASSERT_LT(plain + 1, Ins->RowCount());
  TInspectorPaintOptions o;
  auto count = [&](int row, int from, auto&& is) {
    int n = 0;
    for (int x = from; x < o.Width; ++x)
      for (int y = row * o.RowHeight + 1; y < (row + 1) * o.RowHeight - 1; ++y)
        n += is(Bmp->Canvas()->Pixel(x, y));
    return n;
  };
  auto red = [](TColor c) { return (c & 255) > 128 && ((c >> 16) & 255) < 100 && ((c >> 8) & 255) < 100; };
  for (DsnRaiseIn where : {DsnRaiseIn::Attributes, DsnRaiseIn::NameRect, DsnRaiseIn::ValueRect}) {
    SCOPED_TRACE(static_cast<int>(where));
    DsnLayoutRaisingEditor::Where = where;
    EXPECT_NO_THROW(PaintInspector(*Ins, Bmp.get(), o));
    EXPECT_GT(count(plain, 0, red), 10);
    // The next row's name is drawn (dark text).
    EXPECT_GT(count(plain + 1, o.Indent, [](TColor c) { return (c & 255) < 80 && ((c >> 8) & 255) < 80; }), 10);
  }
  DsnLayoutRaisingEditor::Where = DsnRaiseIn::Nothing;
  PaintInspector(*Ins, Bmp.get(), o);
  EXPECT_EQ(count(plain, 0, red), 0);
}
