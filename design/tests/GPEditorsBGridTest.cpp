// The row-editing grid and the two-column parameter dialog: row operations
// and their events, the row keys on a shown dialog (QTest keys), column
// widths and row height, the character filter and the check of an edited
// cell (numbers with "." in every locale).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QLocale>
#include <QTimer>
#include <QtTest/QTest>

#include <clocale>
#include <functional>
#include <string>
#include <vector>

#include "design/TRDualParamsEditBasicFormUnit.h"
#include "design/TRDualTapsStringGrid.h"
#include "platform/vcl/Forms.h"
#include "rtl/Scope.h"

namespace {

using GridRows = std::vector<std::pair<String, String>>;

class GPEdBGridTest : public ::testing::Test {
protected:
  void SetUp() override {
    Application()->Initialize();
    Application()->OnException = TExceptionEvent([](TObject*, Exception& e) { ADD_FAILURE() << e.Message; });
    Form = Create<TTRDualParamsEditBasicForm>(nullptr);
    Grid = Form->Grid();
  }
  void TearDown() override {
    Form->Free();
    Application()->OnException.Clear();
  }

  void Load(const GridRows& Rows, Integer Current) {
    Grid->SetRowCount(static_cast<Integer>(Rows.size()) + 1);
    for (std::size_t i = 0; i < Rows.size(); ++i) {
      Grid->SetCells(0, static_cast<Integer>(i) + 1, Rows[i].first);
      Grid->SetCells(1, static_cast<Integer>(i) + 1, Rows[i].second);
    }
    // Moving onto the cell selects it (and records its text).
    Grid->SetCol(1);
    Grid->SetCol(0);
    Grid->SetRow(Current);
  }
  GridRows Rows() const {
    GridRows r;
    for (Integer i = 1; i < Grid->RowCount(); ++i)
      r.emplace_back(Grid->Cells(0, i), Grid->Cells(1, i));
    return r;
  }
  // The open in-place editor (closed ones wait hidden for their deletion).
  QLineEdit* Editor() const {
    for (QLineEdit* e : Grid->Widget()->findChildren<QLineEdit*>())
      if (e->isVisible())
        return e;
    return nullptr;
  }
  // Where a key goes: the open editor, else the grid.
  QWidget* KeyTarget() const {
    if (QLineEdit* e = Editor(); e && Grid->EditorMode())
      return e;
    return Grid->Widget();
  }

  TTRDualParamsEditBasicForm* Form = nullptr;
  TTRDualTapsStringGrid* Grid = nullptr;
};

std::string GPEdBRowsText(const GridRows& Rows) {
  std::string s;
  for (const auto& [a, b] : Rows)
    s += "[" + a + "|" + b + "]";
  return s;
}

// The dialog starts with the header row and one empty data row.
TEST_F(GPEdBGridTest, DialogStartsWithHeaderAndOneDataRow) {
  EXPECT_EQ(Grid->RowCount(), 2);
  EXPECT_EQ(Grid->ColCount(), 2);
  EXPECT_EQ(Grid->FixedRows(), 1);
  EXPECT_EQ(Grid->FixedCols(), 0);
  EXPECT_EQ(Grid->Col(), 0);
  EXPECT_EQ(Grid->Row(), 1);
  EXPECT_TRUE(Grid->Options().Contains(goEditing));
  EXPECT_EQ(Grid->Parent(), Form->HostPanel);
  EXPECT_EQ(Grid->Align(), alClient);
  EXPECT_EQ(Form->Caption(), "TRDualParamsEditBasicForm");
  EXPECT_EQ(Form->ClientWidth(), 450);
  EXPECT_EQ(Form->ClientHeight(), 458);
  EXPECT_EQ(Form->AddButton->Caption(), "&Add");
  EXPECT_EQ(Form->InsertButton->Caption(), "&Insert");
  EXPECT_EQ(Form->DeleteButton->Caption(), "&Delete");
  EXPECT_EQ(Form->Panel5->Caption(), "Preview");
  EXPECT_TRUE(Form->OKButton->Default);
  EXPECT_TRUE(Form->CancelButton->Cancel);
  EXPECT_TRUE(Grid->RowOptions.Contains(roAllowAppend) && Grid->RowOptions.Contains(roAllowDelete) &&
              Grid->RowOptions.Contains(roAllowInsert) && Grid->RowOptions.Contains(roAllowKeys));
}

// Append, insert and delete with their events, vetoes and the remembered
// cell text.
TEST_F(GPEdBGridTest, RowOperationsTable) {
  enum class Op { Append, Insert, Delete };
  struct Case {
    const char* name;
    GridRows rows;
    Integer current;
    Op op;
    bool veto;
    GridRows expect;
    Integer expectRow;
    int askEvents, changedEvents;
    Integer changedRow;  // the row OnRowsChanged reported (when raised)
    String cellText;     // FCellText afterwards
  };
  const Case cases[] = {
      {"append after a filled row", {{"0.1", "0.2"}}, 1, Op::Append, false, {{"0.1", "0.2"}, {"", ""}}, 2, 1, 1, 2, ""},
      {"append on an empty row: nothing", {{"0.1", "0.2"}, {"", ""}}, 2, Op::Append, false,
       {{"0.1", "0.2"}, {"", ""}}, 2, 0, 0, -1, ""},
      {"append vetoed", {{"0.1", "0.2"}}, 1, Op::Append, true, {{"0.1", "0.2"}}, 1, 1, 0, -1, "0.1"},
      {"append from the middle goes to the end", {{"1", "2"}, {"3", "4"}}, 1, Op::Append, false,
       {{"1", "2"}, {"3", "4"}, {"", ""}}, 3, 1, 1, 3, ""},
      {"insert pushes the row down", {{"1", "2"}, {"3", "4"}}, 2, Op::Insert, false,
       {{"1", "2"}, {"", ""}, {"3", "4"}}, 2, 1, 1, 2, ""},
      {"insert on an empty row: nothing", {{"1", "2"}, {"", ""}}, 2, Op::Insert, false, {{"1", "2"}, {"", ""}}, 2, 0,
       0, -1, ""},
      {"insert vetoed", {{"1", "2"}}, 1, Op::Insert, true, {{"1", "2"}}, 1, 1, 0, -1, "1"},
      {"delete a filled middle row", {{"1", "2"}, {"3", "4"}, {"5", "6"}}, 2, Op::Delete, false,
       {{"1", "2"}, {"5", "6"}}, 2, 1, 1, 2, "5"},
      {"delete the last row", {{"1", "2"}, {"3", "4"}}, 2, Op::Delete, false, {{"1", "2"}}, 1, 1, 1, 1, "1"},
      {"delete vetoed", {{"1", "2"}, {"3", "4"}}, 2, Op::Delete, true, {{"1", "2"}, {"3", "4"}}, 2, 1, 0, -1, "3"},
      {"the only data row is emptied, no event", {{"1", "2"}}, 1, Op::Delete, false, {{"", ""}}, 1, 0, 0, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.rows, c.current);
    int asks = 0, changed = 0;
    Integer changedRow = -1;
    auto ask = TTRDualTapsStringGridRowChangeEvent([&](TObject* s, Integer r, bool& allow) {
      EXPECT_EQ(s, Grid);
      EXPECT_EQ(r, c.current);
      EXPECT_TRUE(allow);
      ++asks;
      allow = !c.veto;
    });
    Grid->OnRowAppend = Grid->OnRowInsert = Grid->OnRowDelete = ask;
    Grid->OnRowsChanged = TTRDualTapsStringGridRowsChangedEvent([&](TObject*, Integer r) {
      ++changed;
      changedRow = r;
    });
    switch (c.op) {
      case Op::Append: Grid->RowAppend(); break;
      case Op::Insert: Grid->RowInsert(); break;
      case Op::Delete: Grid->RowDelete(); break;
    }
    EXPECT_EQ(GPEdBRowsText(Rows()), GPEdBRowsText(c.expect));
    EXPECT_EQ(Grid->Row(), c.expectRow);
    EXPECT_EQ(asks, c.askEvents);
    EXPECT_EQ(changed, c.changedEvents);
    EXPECT_EQ(changedRow, c.changedRow);
    EXPECT_EQ(Grid->CellText(), c.cellText);
    Grid->OnRowAppend = Grid->OnRowInsert = Grid->OnRowDelete = {};
    Grid->OnRowsChanged = {};
  }
}

// A delete that a handler starts while a delete runs does nothing; an
// option switched off disables its operation.
TEST_F(GPEdBGridTest, NestedDeleteAndOptions) {
  Load({{"1", "2"}, {"3", "4"}, {"5", "6"}}, 1);
  int asks = 0;
  Grid->OnRowDelete = TTRDualTapsStringGridRowChangeEvent([&](TObject*, Integer, bool&) {
    ++asks;
    Grid->RowDelete();
  });
  Grid->RowDelete();
  EXPECT_EQ(asks, 1);
  EXPECT_EQ(GPEdBRowsText(Rows()), "[3|4][5|6]");
  Grid->OnRowDelete = {};

  Grid->RowOptions = {roAllowKeys};
  Grid->RowAppend();
  Grid->RowInsert();
  Grid->RowDelete();
  EXPECT_EQ(GPEdBRowsText(Rows()), "[3|4][5|6]");
}

// The row keys on the shown dialog, sent as real key presses.
TEST_F(GPEdBGridTest, RowKeysTable) {
  struct Case {
    const char* name;
    GridRows rows;
    Integer current, col;
    bool editing;      // the editor is open on the current cell
    String typed;      // typed into the editor before the key
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    GridRows expect;
    Integer expectRow;
    bool expectEditing;
  };
  const Case cases[] = {
      {"Up on an empty last row deletes it", {{"0.1", "0.2"}, {"", ""}}, 2, 0, false, "", Qt::Key_Up, {},
       {{"0.1", "0.2"}}, 1, false},
      {"Up on the only data row does nothing", {{"", ""}}, 1, 0, false, "", Qt::Key_Up, {}, {{"", ""}}, 1, false},
      {"Up on a filled row moves", {{"0.1", "0.2"}, {"0.3", "0.4"}}, 2, 0, false, "", Qt::Key_Up, {},
       {{"0.1", "0.2"}, {"0.3", "0.4"}}, 1, false},
      {"Down on a filled last row appends and edits", {{"0.1", "0.2"}}, 1, 0, false, "", Qt::Key_Down, {},
       {{"0.1", "0.2"}, {"", ""}}, 2, true},
      {"Down on an empty last row adds nothing", {{"0.1", "0.2"}, {"", ""}}, 2, 0, false, "", Qt::Key_Down, {},
       {{"0.1", "0.2"}, {"", ""}}, 2, false},
      {"Down on an empty middle row deletes it", {{"0.1", "0.2"}, {"", ""}, {"0.5", "0.6"}}, 2, 0, false, "",
       Qt::Key_Down, {}, {{"0.1", "0.2"}, {"0.5", "0.6"}}, 2, false},
      {"Ctrl+Delete deletes a filled row", {{"0.1", "0.2"}, {"0.3", "0.4"}}, 1, 1, false, "", Qt::Key_Delete,
       Qt::ControlModifier, {{"0.3", "0.4"}}, 1, false},
      {"Ctrl+Delete on the only data row empties it", {{"0.1", "0.2"}}, 1, 0, false, "", Qt::Key_Delete,
       Qt::ControlModifier, {{"", ""}}, 1, false},
      {"Delete without Ctrl keeps the row", {{"0.1", "0.2"}, {"0.3", "0.4"}}, 1, 0, false, "", Qt::Key_Delete, {},
       {{"0.1", "0.2"}, {"0.3", "0.4"}}, 1, false},
      {"Esc while editing puts the old text back", {{"0.1", "0.2"}}, 1, 0, true, "9", Qt::Key_Escape, {},
       {{"0.1", "0.2"}}, 1, false},
      {"Esc on an appended empty row deletes it", {{"0.1", "0.2"}, {"", ""}}, 2, 0, true, "7", Qt::Key_Escape, {},
       {{"0.1", "0.2"}}, 1, false},
      {"Esc on the only, empty data row keeps it", {{"", ""}}, 1, 0, true, "7", Qt::Key_Escape, {}, {{"", ""}}, 1,
       false},
      {"Insert on a filled row inserts above and edits", {{"0.1", "0.2"}, {"0.3", "0.4"}}, 2, 0, false, "",
       Qt::Key_Insert, {}, {{"0.1", "0.2"}, {"", ""}, {"0.3", "0.4"}}, 2, true},
      {"Insert on an empty row does nothing", {{"0.1", "0.2"}, {"", ""}}, 2, 0, false, "", Qt::Key_Insert, {},
       {{"0.1", "0.2"}, {"", ""}}, 2, false},
  };
  Form->Show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.rows, c.current);
    Grid->SetCol(c.col);
    // Selecting the cell again records its text, as a move onto it does.
    Grid->SetRow(c.current == 1 && Grid->RowCount() > 2 ? 2 : 1);
    Grid->SetRow(c.current);
    if (c.editing) {
      Grid->SetEditorMode(true);
      ASSERT_TRUE(Grid->EditorMode());
      QLineEdit* e = Editor();
      ASSERT_NE(e, nullptr);
      e->selectAll();
      QTest::keyClicks(e, QString::fromStdString(c.typed));
      EXPECT_EQ(e->text().toStdString(), c.typed);
    }
    QTest::keyClick(KeyTarget(), c.key, c.mods);
    EXPECT_EQ(GPEdBRowsText(Rows()), GPEdBRowsText(c.expect));
    EXPECT_EQ(Grid->Row(), c.expectRow);
    EXPECT_EQ(Grid->EditorMode(), c.expectEditing);
    Grid->SetEditorMode(false);
  }
  // Keys off: Up on an empty row just moves.
  Grid->RowOptions.Exclude(roAllowKeys);
  Load({{"0.1", "0.2"}, {"", ""}}, 2);
  QTest::keyClick(KeyTarget(), Qt::Key_Up);
  EXPECT_EQ(GPEdBRowsText(Rows()), "[0.1|0.2][|]");
  EXPECT_EQ(Grid->Row(), 1);
}

// Column widths split the client width; the row height follows the font.
TEST_F(GPEdBGridTest, ColumnWidthsAndRowHeight) {
  struct Case {
    Integer clientWidth, col0, col1;
  };
  const Case cases[] = {{101, 49, 50}, {100, 49, 49}, {302, 150, 150}, {3, 0, 1}};
  Grid->SetAlign(alNone);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clientWidth);
    Grid->SetWidth(Grid->Width() - Grid->ClientWidth() + c.clientWidth);
    ASSERT_EQ(Grid->ClientWidth(), c.clientWidth);
    EXPECT_EQ(Grid->ColWidths(0), c.col0);
    EXPECT_EQ(Grid->ColWidths(1), c.col1);
  }
  // Widths that already add up are kept.
  Grid->SetWidth(Grid->Width() - Grid->ClientWidth() + 302);
  Grid->SetColWidths(0, 10);
  Grid->SetColWidths(1, 290);
  Grid->AdjustColWidths();
  EXPECT_EQ(Grid->ColWidths(0), 10);
  // Text height 13 gives rows of 18; other heights (n / 2) * 3.
  for (Integer h : {-11, -13, -16, -20}) {
    SCOPED_TRACE(h);
    Grid->Font()->SetHeight(h);
    const Integer th = Grid->Canvas()->TextHeight("Tgq");
    Grid->AdjustColWidths();
    EXPECT_EQ(Grid->DefaultRowHeight(), th / 2 * 3);
    if (th == 13) {
      EXPECT_EQ(Grid->DefaultRowHeight(), 18);
    }
  }
}

// The editor's character filter: digits, ".", Enter and Esc only; outside
// editing nothing is filtered.
TEST_F(GPEdBGridTest, CharacterFilter) {
  Form->Show();
  Grid->SetEditorMode(true);
  ASSERT_TRUE(Grid->EditorMode());
  const struct {
    char in;
    bool passes;
  } cases[] = {{'0', true}, {'9', true}, {'.', true}, {'\r', true}, {'\x1b', true}, {'-', false}, {',', false},
               {'e', false}, {'a', false}, {'\b', false}, {' ', false}, {'+', false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.in));
    char k = c.in;
    Form->StringGridKeyPress(Grid, k);
    EXPECT_EQ(k, c.passes ? c.in : '\0');
  }
  // Typed into the real editor.
  QLineEdit* e = Editor();
  ASSERT_NE(e, nullptr);
  e->clear();
  QTest::keyClicks(e, "-0,5a.25");
  QTest::keyClick(e, Qt::Key_Backspace);
  EXPECT_EQ(e->text().toStdString(), "05.25");
  Grid->SetEditorMode(false);
  char k = 'a';
  Form->StringGridKeyPress(Grid, k);
  EXPECT_EQ(k, 'a');
}

// The check of an edited cell, under a decimal-comma locale too.
TEST_F(GPEdBGridTest, EditedCellCheckTable) {
  struct Case {
    const char* text;
    const char* stored;
  };
  const Case cases[] = {
      {"5", "1"},          {"2", "1"},          {"1", "1"},       {"-0.5", "-0.5"}, {"abc", "0"},
      {"0.5", "0.5"},      {"0.3", "0.300000011920929"},          {"inf", "0"},     {"-INF", "0"},
      {"nan", "0"},        {"0x10", "0"},       {"1e-3", "0.00100000004749745"},    {"0,5", "0"},
      {" .25 ", "0.25"},   {"-1e10", "-10000000000"},
  };
  std::string oldLocale = std::setlocale(LC_ALL, nullptr);
  const bool comma = std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "de_DE.utf8");
  const QLocale oldQt;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  rtl::ScopeExit restore([&] {
    std::setlocale(LC_ALL, oldLocale.c_str());
    QLocale::setDefault(oldQt);
  });
  SCOPED_TRACE(comma ? "C library in a decimal-comma locale" : "Qt in a decimal-comma locale");
  for (const Case& c : cases) {
    for (Integer col : {0, 1}) {
      SCOPED_TRACE(std::string(c.text) + " in column " + std::to_string(col));
      Load({{"0.1", "0.2"}}, 1);
      Grid->SetCells(col, 1, c.text);
      Form->StringGridSetEditText(Grid, col, 1, c.text);
      EXPECT_EQ(Grid->Cells(col, 1), c.stored);
      EXPECT_EQ(Grid->Cells(1 - col, 1), col == 0 ? "0.2" : "0.1");
    }
  }
  // While the editor is open nothing is checked.
  Form->Show();
  Load({{"0.1", "0.2"}}, 1);
  Grid->SetEditorMode(true);
  Grid->SetCells(0, 1, "7");
  Form->StringGridSetEditText(Grid, 0, 1, "7");
  EXPECT_EQ(Grid->Cells(0, 1), "7");
  // Typed and ended with Enter: clamped.
  QLineEdit* e = Editor();
  ASSERT_NE(e, nullptr);
  e->selectAll();
  QTest::keyClicks(e, "3");
  QTest::keyClick(e, Qt::Key_Return);
  EXPECT_FALSE(Grid->EditorMode());
  EXPECT_EQ(Grid->Cells(0, 1), "1");
}

// Clearing both cells of a row and leaving it deletes the row; the only data
// row stays, empty.
TEST_F(GPEdBGridTest, ClearedRowGoes) {
  Load({{"0.1", "0.2"}, {"", "0.4"}}, 2);
  Grid->SetCells(1, 2, "");
  Form->StringGridSetEditText(Grid, 1, 2, "");
  EXPECT_EQ(GPEdBRowsText(Rows()), "[0.1|0.2]");
  Load({{"", "0.2"}}, 1);
  Grid->SetCells(1, 1, "");
  Form->StringGridSetEditText(Grid, 1, 1, "");
  EXPECT_EQ(GPEdBRowsText(Rows()), "[|]");
  EXPECT_EQ(Grid->RowCount(), 2);
}

// Add and Insert take the default and cancel roles away and start editing;
// Delete deletes; with the roles gone Enter and Esc serve the editing.
TEST_F(GPEdBGridTest, ButtonsThroughARealModalDialog) {
  Load({{"0.1", "0.2"}}, 1);
  GridRows seen;
  bool addRoles = true, editingAfterAdd = false;
  QTimer::singleShot(0, [&] {
    QTest::mouseClick(Form->AddButton->Widget(), Qt::LeftButton);
    addRoles = Form->OKButton->Default || Form->CancelButton->Cancel;
    editingAfterAdd = Grid->EditorMode();
    QWidget* e = KeyTarget();
    QTest::keyClicks(e, "0.7");
    QTest::keyClick(e, Qt::Key_Return);  // ends the edit, not the dialog
    Grid->SetCol(1);
    Grid->SetEditorMode(true);
    QTest::keyClicks(KeyTarget(), "0.8");
    QTest::keyClick(KeyTarget(), Qt::Key_Escape);  // puts back the empty text, keeps the row (0.7 in it)
    Grid->SetCol(0);
    Grid->SetRow(1);
    QTest::mouseClick(Form->InsertButton->Widget(), Qt::LeftButton);
    QTest::keyClicks(KeyTarget(), "0.05");
    QTest::keyClick(KeyTarget(), Qt::Key_Return);
    Grid->SetRow(3);
    QTest::mouseClick(Form->DeleteButton->Widget(), Qt::LeftButton);
    seen = Rows();
    QTest::mouseClick(Form->OKButton->Widget(), Qt::LeftButton);
  });
  EXPECT_EQ(Form->ShowModal(), mrOk);
  EXPECT_FALSE(addRoles);
  EXPECT_TRUE(editingAfterAdd);
  EXPECT_EQ(GPEdBRowsText(seen), "[0.0500000007450581|][0.1|0.2]");
}

// OnCreateEditor comes before the text editor opens (F2, a typed character,
// EditorMode); a handler that takes the editing over keeps it closed.
TEST_F(GPEdBGridTest, CreateEditorEventAndTakeOver) {
  Form->Show();
  Load({{"0.1", "0.2"}}, 1);
  int raised = 0;
  bool takeOver = false;
  Grid->OnCreateEditor = TNotifyEvent([&](TObject* s) {
    EXPECT_EQ(s, Grid);
    EXPECT_FALSE(Grid->EditorMode());
    ++raised;
    if (takeOver)
      Grid->TakeOverEditor();
  });
  const struct {
    const char* name;
    bool takeOver;
    std::function<void()> open;
  } cases[] = {
      {"EditorMode", false, [&] { Grid->SetEditorMode(true); }},
      {"F2", false, [&] { QTest::keyClick(Grid->Widget(), Qt::Key_F2); }},
      {"a digit", false, [&] { QTest::keyClick(Grid->Widget(), Qt::Key_5); }},
      {"taken over: EditorMode", true, [&] { Grid->SetEditorMode(true); }},
      {"taken over: a digit", true, [&] { QTest::keyClick(Grid->Widget(), Qt::Key_5); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    raised = 0;
    takeOver = c.takeOver;
    c.open();
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(Grid->EditorMode(), !c.takeOver);
    Grid->SetEditorMode(false);
    Load({{"0.1", "0.2"}}, 1);
  }
  Grid->OnCreateEditor = {};
}

}  // namespace
