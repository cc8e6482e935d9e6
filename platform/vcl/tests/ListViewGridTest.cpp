// The list view and the string grid, read from a form file and driven by
// real clicks and keys.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include <unistd.h>

#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTreeWidget>
#include <QtTest/QTest>

#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Grids.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/Resources.h"
#include "platform/vcl/tests/VclTestSupport.h"
#include "rtl/Filer.h"
#include "rtl/Scope.h"

namespace {

class TListGridForm : public TForm {
  FV_CLASS(TListGridForm, TForm)
  explicit TListGridForm(TComponent* AOwner) : TForm(AOwner) {}
  void ListEditing(TObject*, TListItem* Item, bool& Allow) {
    Log.push_back("editing " + Item->Caption());
    Allow = AllowEdit;
  }
  void ListEdited(TObject*, TListItem* Item, String& S) {
    Log.push_back("edited " + Item->Caption() + " -> " + S);
    S += ".0";
  }
  // While a caption is edited only digits get through.
  void ListKeyPress(TObject*, char& Key) {
    if (List->IsEditing() && (Key < '0' || Key > '9'))
      Key = 0;
  }
  void ListSelectItem(TObject*, TListItem* Item, bool Selected) {
    Log.push_back((Selected ? "select " : "unselect ") + Item->Caption());
  }
  void ListDeletion(TObject*, TListItem* Item) { Log.push_back("delete " + Item->Caption()); }
  void ListDblClick(TObject*) { Log.push_back("dblclick"); }
  void GridSelectCell(TObject*, Integer ACol, Integer ARow, bool& CanSelect) {
    Log.push_back("select " + std::to_string(ACol) + "," + std::to_string(ARow));
    CanSelect = ACol != RefusedCol;
  }
  void GridSetEditText(TObject*, Integer ACol, Integer ARow, const String& Value) {
    Log.push_back(String(Grid->EditorMode() ? "typing " : "set ") + std::to_string(ACol) + "," +
                  std::to_string(ARow) + " " + Value);
  }
  // While editing only digits, Enter and Escape get through.
  void GridKeyPress(TObject*, char& Key) {
    if (Grid->EditorMode() && !(Key >= '0' && Key <= '9') && Key != '\r' && Key != 27)
      Key = 0;
  }
  void GridDrawCell(TObject*, Integer ACol, Integer ARow, TRect Rect, TGridDrawState State) {
    if (State.Contains(gdFixed))
      ++FixedDrawn;
    if (ACol == 1 && ARow == 2) {
      Grid->Canvas()->Brush()->Color = clRed;
      Grid->Canvas()->FillRect(TRect{Rect.Left, Rect.Top, Rect.Left + 6, Rect.Top + 6});
    }
  }

  TListView* List = nullptr;
  TStringGrid* Grid = nullptr;
  TImageList* States = nullptr;
  TImageList* Smalls = nullptr;
  std::vector<String> Log;
  bool AllowEdit = true;
  Integer RefusedCol = -1;
  int FixedDrawn = 0;
};

}  // namespace

FV_PUBLISHED(TListGridForm,
  .Field("List", &TListGridForm::List)
  .Field("Grid", &TListGridForm::Grid)
  .Field("States", &TListGridForm::States)
  .Field("Smalls", &TListGridForm::Smalls)
  .Method("ListEditing", &TListGridForm::ListEditing)
  .Method("ListEdited", &TListGridForm::ListEdited)
  .Method("ListKeyPress", &TListGridForm::ListKeyPress)
  .Method("ListSelectItem", &TListGridForm::ListSelectItem)
  .Method("ListDeletion", &TListGridForm::ListDeletion)
  .Method("ListDblClick", &TListGridForm::ListDblClick)
  .Method("GridSelectCell", &TListGridForm::GridSelectCell)
  .Method("GridSetEditText", &TListGridForm::GridSetEditText)
  .Method("GridKeyPress", &TListGridForm::GridKeyPress)
  .Method("GridDrawCell", &TListGridForm::GridDrawCell))

namespace {

const char* const kListGridForm = R"(object ListGridForm: TListGridForm
  Caption = 'Lists'
  ClientHeight = 300
  ClientWidth = 500
  object List: TListView
    Left = 0
    Top = 0
    Width = 240
    Height = 300
    Columns = <
      item
        AutoSize = True
        Caption = 'Name'
      end
      item
        Caption = 'Type'
        Width = 90
      end>
    GridLines = True
    HideSelection = False
    MultiSelect = True
    ReadOnly = False
    RowSelect = True
    ShowColumnHeaders = False
    SmallImages = Smalls
    StateImages = States
    ViewStyle = vsReport
    OnDblClick = ListDblClick
    OnDeletion = ListDeletion
    OnEdited = ListEdited
    OnEditing = ListEditing
    OnKeyPress = ListKeyPress
    OnSelectItem = ListSelectItem
  end
  object Grid: TStringGrid
    Left = 250
    Top = 0
    Width = 205
    Height = 200
    ColCount = 2
    DefaultRowHeight = 18
    FixedCols = 0
    RowCount = 3
    Options = [goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goEditing]
    OnDrawCell = GridDrawCell
    OnKeyPress = GridKeyPress
    OnSelectCell = GridSelectCell
    OnSetEditText = GridSetEditText
  end
  object States: TImageList
  end
  object Smalls: TImageList
  end
end
)";

class ListViewGridTest : public ::testing::Test {
protected:
  void SetUp() override {
    Application()->Initialize();
    Application()->OnException = TExceptionEvent([](TObject*, Exception& e) { ADD_FAILURE() << e.Message; });
    vcl::RegisterResource("TLISTGRIDFORM", kListGridForm);
    Form = Create<TListGridForm>(nullptr);
  }
  void TearDown() override {
    if (Form)
      Form->Free();
    Application()->OnException.Clear();
  }
  // Three items with a type each.
  void Fill() {
    for (const char* name : {"Gain", "Delay", "Mixer"}) {
      TListItem* item = Form->List->Items()->Add();
      item->SetCaption(name);
      item->SubItems()->Add(String("T") + name);
    }
    Form->Log.clear();
  }
  QTreeWidget* ListWidget() const { return static_cast<QTreeWidget*>(Form->List->Widget()); }
  QTableView* GridWidget() const { return static_cast<QTableView*>(Form->Grid->Widget()); }
  QRect RowRect(int Row) const { return ListWidget()->visualItemRect(ListWidget()->topLevelItem(Row)); }
  QRect CellRect(int Col, int Row) const {
    const TRect r = Form->Grid->CellRect(Col, Row);
    return QRect(r.Left, r.Top, r.Width(), r.Height());
  }
  // The open in-place editor of a view, nullptr for none.
  static QLineEdit* EditorOf(QWidget* View) {
    for (QLineEdit* e : View->findChildren<QLineEdit*>())
      if (e->isVisible())
        return e;
    return nullptr;
  }
  TListGridForm* Form = nullptr;
};

std::vector<String> Captions(TListView* List) {
  std::vector<String> r;
  for (Integer i = 0; i < List->Items()->Count(); ++i)
    r.push_back(List->Items()->Item(i)->Caption());
  return r;
}

TEST_F(ListViewGridTest, ListViewReadsItsColumnsAndKeepsItemsInOrder) {
  TListView* list = Form->List;
  ASSERT_EQ(list->Columns()->Count(), 2);
  EXPECT_EQ(list->Columns()->Items(0)->Caption(), "Name");
  EXPECT_TRUE(list->Columns()->Items(0)->AutoSize());
  EXPECT_EQ(list->Columns()->Items(1)->Width(), 90);
  EXPECT_EQ(list->ViewStyle(), vsReport);
  QTreeWidget* w = ListWidget();
  EXPECT_EQ(w->columnCount(), 2);
  EXPECT_FALSE(w->header()->isVisible());
  EXPECT_EQ(w->header()->sectionSize(1), 90);
  Fill();
  // Insert before an index; sub-items show in the later columns.
  TListItem* first = list->Items()->Insert(0);
  first->SetCaption("Input");
  EXPECT_EQ(Captions(list), (std::vector<String>{"Input", "Gain", "Delay", "Mixer"}));
  EXPECT_EQ(w->topLevelItem(0)->text(0), "Input");
  EXPECT_EQ(w->topLevelItem(1)->text(1), "TGain");
  list->Items()->Item(2)->SubItems()->SetStrings(0, "TEcho");
  EXPECT_EQ(w->topLevelItem(2)->text(1), "TEcho");
  EXPECT_EQ(list->Items()->Item(3)->Index(), 3);
  EXPECT_THROW(list->Items()->Item(4), EListError);
  EXPECT_THROW(list->Items()->Insert(6), EListError);
  // A column added later shows at once.
  list->Columns()->Add()->SetCaption("More");
  EXPECT_EQ(w->columnCount(), 3);
  // Deleting goes through OnDeletion; the end of the form deletes the rest.
  list->Items()->Item(1)->Delete();
  EXPECT_EQ(Form->Log, (std::vector<String>{"delete Gain"}));
  EXPECT_EQ(w->topLevelItemCount(), 3);
  Form->Log.clear();
  std::vector<String> seen;
  list->OnDeletion = TLVDeletedEvent([&seen](TObject*, TListItem* i) { seen.push_back(i->Caption()); });
  FreeAndNil(Form);
  EXPECT_EQ(seen, (std::vector<String>{"Mixer", "Delay", "Input"}));
}

// An OnDeletion handler that deletes the item it is given must not run
// again for that item. Run in a child process: the fault is a recursion
// without end.
TEST_F(ListViewGridTest, ADeletionHandlerThatDeletesItsOwnItemRunsOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [this] {
    ::alarm(5);
    Fill();
    TListView* list = Form->List;
    std::vector<String> seen;
    list->OnDeletion = TLVDeletedEvent([&seen](TObject*, TListItem* i) {
      seen.push_back(i->Caption());
      i->Delete();
    });
    list->Items()->Item(1)->Delete();
    const bool ok = seen == std::vector<String>{"Delay"} && Captions(list) == std::vector<String>{"Gain", "Mixer"};
    std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// An OnDeletion handler may clear the list or free the view while an item
// goes (here Delay): the deletion that runs finishes, the other items go
// once each, and nothing is touched once the view is freed. Run in a child
// process: the fault was a loop without end on the item being deleted.
TEST_F(ListViewGridTest, ADeletionHandlerMayClearOrFreeTheView) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    bool clearing, freeView;
    std::vector<String> seen;
  };
  const Case cases[] = {
      {"clear, deleting", false, false, {"Delay", "Mixer", "Gain"}},
      {"clear, clearing", true, false, {"Mixer", "Delay", "Gain"}},
      {"free, deleting", false, true, {"Delay", "Mixer", "Gain"}},
      {"free, clearing", true, true, {"Mixer", "Delay", "Gain"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = [&, this] {
      ::alarm(2);
      Fill();
      TListItems* items = Form->List->Items();
      std::vector<String> seen;
      Form->List->OnDeletion = TLVDeletedEvent([&, this](TObject*, TListItem* i) {
        seen.push_back(i->Caption());
        if (i->Caption() != "Delay")
          return;
        if (c.freeView)
          FreeAndNil(Form->List);
        else
          items->Clear();
      });
      if (c.clearing)
        items->Clear();
      else
        items->Delete(1);
      bool ok = seen == c.seen;
      if (!c.freeView)
        ok = ok && items->Count() == 0 && ListWidget()->topLevelItemCount() == 0;
      FreeAndNil(Form);
      std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(ListViewGridTest, ListViewSelectsWithClicksAndReportsEachChange) {
  Fill();
  TListView* list = Form->List;
  Form->Show();
  QWidget* vp = ListWidget()->viewport();
  QTest::mouseClick(vp, Qt::LeftButton, {}, RowRect(1).center());
  EXPECT_EQ(list->Selected(), list->Items()->Item(1));
  EXPECT_EQ(list->ItemFocused(), list->Items()->Item(1));
  QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier, RowRect(2).center());
  EXPECT_EQ(list->SelCount(), 2);
  EXPECT_EQ(list->Selected(), list->Items()->Item(1));  // the first in order
  // A plain click on another item drops the others (they are reported first).
  QTest::mouseClick(vp, Qt::LeftButton, {}, RowRect(0).center());
  EXPECT_EQ(Form->Log, (std::vector<String>{"select Delay", "select Mixer", "unselect Delay", "unselect Mixer",
                                            "select Gain"}));
  QTest::mouseDClick(vp, Qt::LeftButton, {}, RowRect(0).center());
  EXPECT_EQ(Form->Log.back(), "dblclick");
  EXPECT_EQ(list->GetItemAt(RowRect(2).center().x(), RowRect(2).center().y()), list->Items()->Item(2));
  EXPECT_EQ(list->GetItemAt(5, RowRect(2).bottom() + 40), nullptr);
  // In code: nullptr clears; an item of another list is refused.
  list->SetSelected(nullptr);
  EXPECT_EQ(list->SelCount(), 0);
  list->Items()->Item(2)->SetSelected(true);
  EXPECT_TRUE(list->Items()->Item(2)->Selected());
  list->SetItemFocused(list->Items()->Item(2));
  EXPECT_TRUE(list->Items()->Item(2)->Focused());
  TListView* other = Create<TListView>(Form);
  TListItem* stranger = other->Items()->Add();
  EXPECT_THROW(list->SetSelected(stranger), EInvalidOperation);
  // Freeing the selected item leaves a consistent selection.
  list->Items()->Delete(2);
  EXPECT_EQ(list->SelCount(), 0);
  // HideSelection False: the inactive selection keeps the active colours.
  const QPalette p = ListWidget()->palette();
  EXPECT_EQ(p.color(QPalette::Inactive, QPalette::Highlight), p.color(QPalette::Active, QPalette::Highlight));
}

// One click changes the selection of several items, reported one by one; a
// handler may delete items or free the view meanwhile: a deleted item is not
// reported, a change is reported once even when a deletion reported it
// first, and a freed view reports nothing more (under ASan: a use after
// free).
TEST_F(ListViewGridTest, ASelectionHandlerMayDeleteItemsOrFreeTheView) {
  enum Victim { kNextItem, kOwnItem, kAllItems, kView };
  struct Case {
    const char* name;
    Victim victim;
    std::vector<String> log;
  };
  const Case cases[] = {
      {"an item reported later", kNextItem, {"delete Delay", "select Mixer", "unselect Gain"}},
      {"the item reported", kOwnItem, {"delete Gain", "unselect Delay", "select Mixer"}},
      {"every item", kAllItems, {"delete Mixer", "unselect Delay", "delete Delay", "delete Gain"}},
      {"the view", kView, {"delete Mixer", "delete Delay", "delete Gain"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!Form)
      Form = Create<TListGridForm>(nullptr);
    Fill();
    TListView* list = Form->List;
    list->SetMultiSelect(true);
    Form->Show();
    list->Items()->Item(0)->SetSelected(true);
    list->Items()->Item(1)->SetSelected(true);
    const QPoint mixer = RowRect(2).center();
    Form->Log.clear();
    bool done = false;
    list->OnChange = TLVChangeEvent([&, this](TObject*, TListItem* item, TItemChange) {
      if (std::exchange(done, true))
        return;
      switch (c.victim) {
        case kNextItem: Form->List->Items()->Item(1)->Delete(); break;
        case kOwnItem: item->Delete(); break;
        case kAllItems: Form->List->Items()->Clear(); break;
        case kView: FreeAndNil(Form->List); break;
      }
    });
    // A plain click on Mixer drops Gain and Delay and selects it.
    QTest::mouseClick(ListWidget()->viewport(), Qt::LeftButton, {}, mixer);
    EXPECT_EQ(Form->Log, c.log);
    FreeAndNil(Form);
  }
}

// A selection changed from code reports each change at once, from inside the
// change; a handler that frees the view there ends it: the item still to be
// selected went with the view (under ASan/UBSan: a use after free).
TEST_F(ListViewGridTest, ASelectionHandlerMayFreeTheViewOnAChangeFromCode) {
  struct Case {
    const char* name;
    std::function<void(TListView*)> change;
  };
  const Case cases[] = {
      {"no selection", [](TListView* l) { l->SetSelected(nullptr); }},
      {"another item", [](TListView* l) { l->SetSelected(l->Items()->Item(2)); }},
      {"the item unselected", [](TListView* l) { l->Items()->Item(0)->SetSelected(false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!Form)
      Form = Create<TListGridForm>(nullptr);
    Fill();
    TListView* list = Form->List;
    list->SetMultiSelect(false);
    Form->Show();
    list->Items()->Item(0)->SetSelected(true);
    Form->Log.clear();
    list->OnChange = TLVChangeEvent([this](TObject*, TListItem*, TItemChange) { FreeAndNil(Form->List); });
    c.change(list);
    EXPECT_EQ(Form->List, nullptr);
    EXPECT_EQ(Form->Log, (std::vector<String>{"delete Mixer", "delete Delay", "delete Gain"}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    FreeAndNil(Form);
  }
}

TEST_F(ListViewGridTest, ListViewCaptionsAreEditedInPlaceThroughItsHandlers) {
  Fill();
  TListView* list = Form->List;
  Form->Show();
  TListItem* gain = list->Items()->Item(0);
  // Keys in the editor pass OnKeyPress first: letters are dropped; Enter
  // ends the edit, OnEdited changes the text the item takes.
  ASSERT_TRUE(gain->EditCaption());
  EXPECT_TRUE(list->IsEditing());
  QLineEdit* e = EditorOf(ListWidget());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->text(), "Gain");
  e->selectAll();
  QTest::keyClicks(e, "1x5");
  EXPECT_EQ(e->text(), "15");
  QTest::keyClick(e, Qt::Key_Return);
  EXPECT_FALSE(list->IsEditing());
  EXPECT_EQ(gain->Caption(), "15.0");
  EXPECT_EQ(ListWidget()->topLevelItem(0)->text(0), "15.0");
  EXPECT_EQ(Form->Log, (std::vector<String>{"editing Gain", "edited Gain -> 15"}));
  // Escape keeps the caption and reports no edit.
  Form->Log.clear();
  ASSERT_TRUE(list->Items()->Item(1)->EditCaption());
  QTest::keyClicks(EditorOf(ListWidget()), "7");
  QTest::keyClick(EditorOf(ListWidget()), Qt::Key_Escape);
  EXPECT_FALSE(list->IsEditing());
  EXPECT_EQ(list->Items()->Item(1)->Caption(), "Delay");
  EXPECT_EQ(Form->Log, (std::vector<String>{"editing Delay"}));
  // F2 on the focused item opens the editor too; OnEditing may refuse.
  Form->AllowEdit = false;
  EXPECT_FALSE(list->Items()->Item(2)->EditCaption());
  Form->AllowEdit = true;
  list->SetFocus();
  list->SetItemFocused(list->Items()->Item(2));
  QTest::keyClick(ListWidget(), Qt::Key_F2);
  EXPECT_TRUE(list->IsEditing());
  QTest::keyClick(EditorOf(ListWidget()), Qt::Key_Escape);
  // Read-only lists open no editor.
  list->ReadOnly = true;
  EXPECT_FALSE(list->Items()->Item(2)->EditCaption());
}

TEST_F(ListViewGridTest, ListViewHitTestsFindTheStatePictureTheIconAndTheLabel) {
  TBitmap* picture = Create<TBitmap>();
  rtl::ScopeExit freePicture([picture] { picture->Free(); });
  picture->SetSize(32, 16);
  picture->Canvas()->Brush()->Color = clRed;
  picture->Canvas()->FillRect(Rect(0, 0, 16, 16));
  picture->Canvas()->Brush()->Color = clBlue;
  picture->Canvas()->FillRect(Rect(16, 0, 32, 16));
  Form->States->AddMasked(picture, clFuchsia);
  Form->Smalls->AddMasked(picture, clFuchsia);
  Fill();
  TListItem* gain = Form->List->Items()->Item(0);
  gain->SetStateIndex(1);
  gain->SetImageIndex(0);
  Form->Show();
  // The row's picture: the state image (blue) then the small image (red).
  const QImage icon = ListWidget()->topLevelItem(0)->icon(0).pixmap(32, 16).toImage();
  EXPECT_EQ(icon.pixel(8, 8), 0xFF0000FFu);
  EXPECT_EQ(icon.pixel(24, 8), 0xFFFF0000u);
  // Walk along the row from the left: state picture, icon, label, in order.
  const QRect row = RowRect(0);
  std::vector<THitTest> parts;
  for (int x = row.left(); x < row.left() + 120; ++x) {
    const THitTests h = Form->List->GetHitTestInfoAt(x, row.center().y());
    EXPECT_TRUE(h.Contains(htOnItem)) << x;
    for (THitTest part : {htOnStateIcon, htOnIcon, htOnLabel})
      if (h.Contains(part) && (parts.empty() || parts.back() != part))
        parts.push_back(part);
  }
  EXPECT_EQ(parts, (std::vector<THitTest>{htOnStateIcon, htOnIcon, htOnLabel}));
  // Where the state picture shows, the hit test says so.
  const QImage shot = ListWidget()->viewport()->grab().toImage();
  for (int x = row.left(); x < row.left() + 60; ++x)
    if (shot.pixel(x, row.center().y()) == 0xFF0000FFu) {
      EXPECT_TRUE(Form->List->GetHitTestInfoAt(x, row.center().y()).Contains(htOnStateIcon)) << x;
      break;
    }
  EXPECT_EQ(Form->List->GetHitTestInfoAt(10, row.bottom() + 100), THitTests{htNowhere});
  EXPECT_TRUE(Form->List->GetHitTestInfoAt(-3, 5).Contains(htToLeft));
  // Freeing the image lists clears the pictures.
  FreeAndNil(Form->States);
  FreeAndNil(Form->Smalls);
  EXPECT_EQ(Form->List->StateImages(), nullptr);
  EXPECT_TRUE(ListWidget()->topLevelItem(0)->icon(0).isNull());
}

TEST_F(ListViewGridTest, GridReadsItsShapeAndKeepsCellsWhenItGrows) {
  TStringGrid* g = Form->Grid;
  EXPECT_EQ(g->ColCount(), 2);
  EXPECT_EQ(g->RowCount(), 3);
  EXPECT_EQ(g->FixedCols(), 0);
  EXPECT_EQ(g->FixedRows(), 1);
  EXPECT_TRUE(g->Options().Contains(goEditing));
  EXPECT_EQ(g->Col(), 0);  // the first cell outside the fixed ones
  EXPECT_EQ(g->Row(), 1);
  g->SetCells(0, 0, "Color");
  g->SetCells(1, 2, "0.5");
  EXPECT_EQ(g->Cells(1, 2), "0.5");
  EXPECT_EQ(GridWidget()->model()->index(2, 1).data().toString(), "0.5");
  EXPECT_THROW(g->Cells(2, 0), EListError);
  EXPECT_THROW(g->SetCells(0, 3, "x"), EListError);
  g->SetRowCount(5);
  EXPECT_EQ(g->Cells(1, 2), "0.5");
  EXPECT_EQ(g->Cells(1, 4), "");
  EXPECT_EQ(GridWidget()->model()->rowCount(), 5);
  // Shrinking keeps the current cell inside.
  g->SetRow(4);
  g->SetRowCount(3);
  EXPECT_EQ(g->Row(), 2);
  EXPECT_THROW(g->SetFixedRows(3), EInvalidOperation);
  // Sizes leave the grid line out; the client area is inside the border.
  g->SetColWidths(0, 49);
  g->SetColWidths(1, 50);
  EXPECT_EQ(g->ColWidths(1), 50);
  EXPECT_EQ(g->ClientWidth(), 205 - 4);
  const TRect a = g->CellRect(0, 1), b = g->CellRect(1, 1);
  EXPECT_EQ(a.Width(), 49);
  EXPECT_EQ(a.Height(), 18);
  EXPECT_EQ(b.Left, a.Right + 1);
  EXPECT_EQ(g->CellRect(0, 2).Top, a.Bottom + 1);
  Integer col = -1, row = -1;
  EXPECT_TRUE(g->MouseToCell(b.Left + 3, b.Top + 3, col, row));
  EXPECT_EQ(col, 1);
  EXPECT_EQ(row, 1);
  // Written back and read again, the grid keeps its shape.
  const String text = WriteComponentToText(Form);
  EXPECT_NE(text.find("    ColCount = 2\n"), String::npos) << text;
  EXPECT_NE(text.find("goEditing"), String::npos) << text;
}

// Fixed rows or columns beyond the default counts are read back: each count
// is written before its fixed count, which must stay below it.
// A cell size the view cannot show is held to the largest it can: the grid
// never reports a size its cells do not have (nor overflows adding the
// grid line).
TEST_F(ListViewGridTest, GridCellSizesStayWhatTheViewShows) {
  TStringGrid* g = Form->Grid;
  for (Integer size : {Integer{2000000}, std::numeric_limits<Integer>::max()}) {
    SCOPED_TRACE(size);
    g->SetColWidths(1, size);
    g->SetRowHeights(1, size);
    const TRect r = g->CellRect(1, 1);
    EXPECT_EQ(r.Width(), g->ColWidths(1));
    EXPECT_EQ(r.Height(), g->RowHeights(1));
    EXPECT_GT(g->ColWidths(1), 1000000);
    g->SetDefaultColWidth(size);
    g->SetDefaultRowHeight(size);
    EXPECT_EQ(g->CellRect(0, 0).Width(), g->DefaultColWidth());
    EXPECT_EQ(g->CellRect(0, 0).Height(), g->DefaultRowHeight());
    g->SetDefaultColWidth(64);
    g->SetDefaultRowHeight(24);
  }
}

// A cell out of view, past the last row or column shown or scrolled away,
// has an empty rectangle (a cell editor placed there would sit outside the
// grid); one that shows, even in part, has its own.
TEST_F(ListViewGridTest, GridCellsOutOfViewHaveEmptyRectangles) {
  TStringGrid* g = Form->Grid;
  g->SetRowCount(40);
  g->SetColCount(8);
  Form->Show();
  QApplication::processEvents();
  // Each cell of 64 x 18 pixels is followed by its grid line.
  const Integer lastCol = (g->ClientWidth() - 1) / 65, lastRow = (g->ClientHeight() - 1) / 19;
  ASSERT_LT(lastCol, 7);
  ASSERT_LT(lastRow, 39);
  struct Cell {
    Integer Col, Row;
    bool Shown;
  };
  const Cell cells[] = {
      {0, 0, true},
      {lastCol, lastRow, true},  // perhaps in part
      {lastCol + 1, 0, false},
      {0, lastRow + 1, false},
      {7, 39, false},
  };
  for (const Cell& c : cells) {
    SCOPED_TRACE(std::to_string(c.Col) + ", " + std::to_string(c.Row));
    const TRect own{c.Col * 65, c.Row * 19, c.Col * 65 + 64, c.Row * 19 + 18};
    EXPECT_EQ(g->CellRect(c.Col, c.Row), c.Shown ? own : TRect{});
  }
  // Scrolled to the last cell: the first ones went out of view.
  g->SetRow(39);
  g->SetCol(7);
  QApplication::processEvents();
  EXPECT_EQ(g->CellRect(0, 0), TRect{});
  EXPECT_EQ(g->CellRect(1, 1), TRect{});
  const TRect current = g->CellRect(7, 39);
  EXPECT_EQ(current.Width(), 64);
  EXPECT_EQ(current.Height(), 18);
  EXPECT_LE(current.Right, g->ClientWidth());
  EXPECT_LE(current.Bottom, g->ClientHeight());
}

TEST_F(ListViewGridTest, GridWithManyFixedRowsAndColumnsIsReadBack) {
  TStringGrid* g = Form->Grid;
  g->SetColCount(8);
  g->SetFixedCols(6);
  g->SetRowCount(10);
  g->SetFixedRows(7);
  const String text = WriteComponentToText(Form);
  static String again;  // resources are held by reference
  again = text;
  vcl::RegisterResource("TLISTGRIDFORM", again);
  TListGridForm* other = nullptr;
  try {
    other = Create<TListGridForm>(nullptr);
  } catch (const Exception& e) {
    FAIL() << e.Message << "\n" << text;
  }
  rtl::ScopeExit freeOther([other] { other->Free(); });
  EXPECT_EQ(other->Grid->ColCount(), 8);
  EXPECT_EQ(other->Grid->FixedCols(), 6);
  EXPECT_EQ(other->Grid->RowCount(), 10);
  EXPECT_EQ(other->Grid->FixedRows(), 7);
  EXPECT_EQ(WriteComponentToText(other), text);
}

TEST_F(ListViewGridTest, GridMovesOnlyWhereSelectCellAgrees) {
  TStringGrid* g = Form->Grid;
  Form->Show();
  g->SetFocus();
  QWidget* vp = GridWidget()->viewport();
  // A fixed cell never becomes current; a click elsewhere asks OnSelectCell.
  QTest::mouseClick(vp, Qt::LeftButton, {}, CellRect(1, 0).center());
  EXPECT_EQ(g->Row(), 1);
  QTest::mouseClick(vp, Qt::LeftButton, {}, CellRect(1, 2).center());
  EXPECT_EQ(g->Col(), 1);
  EXPECT_EQ(g->Row(), 2);
  EXPECT_EQ(Form->Log, (std::vector<String>{"select 1,2"}));
  // Keys: Up moves; Up again would reach the fixed row and stays.
  QTest::keyClick(GridWidget(), Qt::Key_Up);
  EXPECT_EQ(g->Row(), 1);
  QTest::keyClick(GridWidget(), Qt::Key_Up);
  EXPECT_EQ(g->Row(), 1);
  // Refused: by click, by key and in code.
  Form->RefusedCol = 0;
  Form->Log.clear();
  QTest::mouseClick(vp, Qt::LeftButton, {}, CellRect(0, 2).center());
  QTest::keyClick(GridWidget(), Qt::Key_Left);
  g->SetCol(0);
  EXPECT_EQ(g->Col(), 1);
  EXPECT_EQ(g->Row(), 1);
  EXPECT_EQ(Form->Log, (std::vector<String>{"select 0,2", "select 0,1", "select 0,1"}));
  EXPECT_EQ(GridWidget()->currentIndex(), GridWidget()->model()->index(1, 1));
}

TEST_F(ListViewGridTest, GridEditsCellsInPlaceAndReportsTheText) {
  TStringGrid* g = Form->Grid;
  g->SetCells(0, 1, "0.25");
  Form->Show();
  g->SetFocus();
  // A typed digit opens the editor; every change is reported while it is
  // open, and once more when Enter ends it.
  QTest::keyClick(GridWidget(), Qt::Key_3);
  ASSERT_TRUE(g->EditorMode());
  QLineEdit* e = EditorOf(GridWidget());
  ASSERT_NE(e, nullptr);
  QTest::keyClicks(e, "a7");  // the letter is dropped by OnKeyPress
  EXPECT_EQ(g->Cells(0, 1), "37");
  QTest::keyClick(e, Qt::Key_Return);
  EXPECT_FALSE(g->EditorMode());
  EXPECT_EQ(Form->Log, (std::vector<String>{"typing 0,1 3", "typing 0,1 37", "set 0,1 37"}));
  // Escape gives the cell back the text it had.
  Form->Log.clear();
  QTest::keyClick(GridWidget(), Qt::Key_F2);
  ASSERT_TRUE(g->EditorMode());
  QTest::keyClicks(EditorOf(GridWidget()), "9");
  QTest::keyClick(EditorOf(GridWidget()), Qt::Key_Escape);
  EXPECT_FALSE(g->EditorMode());
  EXPECT_EQ(g->Cells(0, 1), "37");
  // Enter opens it; EditorMode off in code hands the text over.
  QTest::keyClick(GridWidget(), Qt::Key_Return);
  ASSERT_TRUE(g->EditorMode());
  EditorOf(GridWidget())->setText("12");
  g->SetEditorMode(false);
  EXPECT_EQ(g->Cells(0, 1), "12");
  EXPECT_EQ(Form->Log.back(), "set 0,1 12");
  // Keys reach OnKeyDown while the editor is open; a consumed Up stays there.
  std::vector<Word> keys;
  g->OnKeyDown = TKeyEvent([&keys](TObject*, Word& Key, TShiftState) {
    keys.push_back(Key);
    if (Key == VK_UP)
      Key = 0;
  });
  g->SetEditorMode(true);
  QTest::keyClick(EditorOf(GridWidget()), Qt::Key_Up);
  QTest::keyClick(EditorOf(GridWidget()), Qt::Key_Down);
  EXPECT_EQ(keys, (std::vector<Word>{VK_UP, VK_DOWN}));
  EXPECT_EQ(g->Row(), 2);
  // Without goEditing nothing opens.
  g->SetOptions(g->Options() - TGridOptions{goEditing});
  g->SetEditorMode(true);
  EXPECT_FALSE(g->EditorMode());
}

TEST_F(ListViewGridTest, GridDrawsFixedCellsAndLetsOnDrawCellPaint) {
  TStringGrid* g = Form->Grid;
  g->SetCells(0, 0, "Color");
  Form->Show();
  Integer w = 0, h = 0;
  const std::vector<Cardinal> px = g->GrabPixels(w, h);
  EXPECT_GT(Form->FixedDrawn, 0);
  // OnDrawCell painted a red corner into cell (1, 2), relative to the
  // client area inside the two-pixel border.
  const TRect r = g->CellRect(1, 2);
  EXPECT_EQ(PixelAt(px, w, r.Left + 2 + 2, r.Top + 2 + 2), 0xFFFF0000u);
  EXPECT_NE(PixelAt(px, w, r.Left + 2 + 10, r.Top + 2 + 10), 0xFFFF0000u);
  // The fixed row has the button face colour; a data cell the window colour
  // (the current one, (0, 1), is marked).
  const auto rgb = [](TColor c) {
    const Cardinal bgr = ColorToRGB(c);
    return ((bgr & 0xFF) << 16) | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF);
  };
  EXPECT_EQ(PixelAt(px, w, g->CellRect(1, 0).Right + 2 - 3, g->CellRect(1, 0).Bottom + 2 - 3) & 0xFFFFFF,
            rgb(clBtnFace));
  EXPECT_EQ(PixelAt(px, w, g->CellRect(0, 2).Right + 2 - 3, g->CellRect(0, 2).Bottom + 2 - 3) & 0xFFFFFF,
            rgb(clWindow));
}

}  // namespace
