/*
 * Builds the working part of a dialog in which pairs of numbers are edited as grid rows.
 * AfterConstruction creates the grid in HostPanel and connects its events; the buttons add, insert
 * and delete rows through it. A finished edit comes back through StringGridSetEditText, which
 * tidies the cell and then calls UpdatePreview.
 */
#include "design/TRDualParamsEditBasicFormUnit.h"

#include "design/TRGPButtonGlyphs.h"
#include "rtl/Scope.h"

TTRDualParamsEditBasicForm::TTRDualParamsEditBasicForm(TComponent* AOwner) : TForm(AOwner) {}

// The inherited call must come first: the constructor leaves the buttons and HostPanel null, and
// they are used right after it.
void TTRDualParamsEditBasicForm::AfterConstruction() {
  TForm::AfterConstruction();
  TRGPSetButtonGlyph(AddButton, gkAdd);
  TRGPSetButtonGlyph(InsertButton, gkInsert);
  TRGPSetButtonGlyph(DeleteButton, gkDelete);
  DataListEditor = Create<TTRDualTapsStringGrid>(this);
  DataListEditor->SetParent(HostPanel);
  DataListEditor->SetAlign(alClient);
  TGridOptions options = DataListEditor->Options();
  options.Include(goEditing);
  DataListEditor->SetOptions(options);
  DataListEditor->SetColCount(2);
  DataListEditor->SetFixedCols(0);
  DataListEditor->SetCol(0);
  DataListEditor->SetFixedRows(1);
  DataListEditor->OnKeyPress =
      TKeyPressEvent([this](TObject* Sender, char& Key) { StringGridKeyPress(Sender, Key); }, "StringGridKeyPress");
  DataListEditor->OnSetEditText = TSetEditEvent(
      [this](TObject* Sender, Integer ACol, Integer ARow, const String& Value) {
        StringGridSetEditText(Sender, ACol, ARow, Value);
      },
      "StringGridSetEditText");
  DataListEditor->SetRowCount(2);
}

void TTRDualParamsEditBasicForm::StringGridKeyPress(TObject*, char& Key) {
  if (!DataListEditor->EditorMode())
    return;
  // A minus sign is swallowed as well, so no negative number can be typed.
  const bool passes = Key == '\r' || Key == '\x1b' || (Key >= '0' && Key <= '9') || Key == '.';
  if (!passes)
    Key = 0;
}

void TTRDualParamsEditBasicForm::StringGridSetEditText(TObject*, Integer ACol, Integer ARow, const String&) {
  if (FInDelete)
    return;
  // Deleting a row or writing a cell below may raise this event again; the flag makes such a
  // nested call return at once.
  rtl::ValueSetter busy(FInDelete, true);
  if (DataListEditor->EditorMode())
    return;
  if (ARow >= DataListEditor->RowCount() || ACol >= DataListEditor->ColCount())
    return;
  if (DataListEditor->Cells(0, ARow).empty() && DataListEditor->Cells(1, ARow).empty()) {
    DataListEditor->RowDelete();
    return;
  }
  // An empty cell beside a filled one becomes 0, and 1.5 becomes 1.
  auto value = static_cast<Single>(TRGridTextToNumber(DataListEditor->Cells(ACol, ARow)));
  if (value > 1.0f)
    value = 1.0f;
  DataListEditor->SetCells(ACol, ARow, TRGridNumberToText(value));
  UpdatePreview();
}

void TTRDualParamsEditBasicForm::ActivateGrid() {
  ActiveControl = DataListEditor;
  // SetFocus raises an exception on a hidden form; until the form is shown, ActiveControl alone
  // decides where the focus goes.
  if (Visible() && DataListEditor->CanFocus())
    DataListEditor->SetFocus();
}

void TTRDualParamsEditBasicForm::StartRowEditing() {
  OKButton->Default = false;
  CancelButton->Cancel = false;
  ActivateGrid();
}

void TTRDualParamsEditBasicForm::AddButtonClick(TObject*) {
  StartRowEditing();
  // RowAppend does nothing while the current row is empty, so a second click just opens the editor
  // on that same row.
  DataListEditor->RowAppend();
  DataListEditor->SetEditorMode(true);
}

void TTRDualParamsEditBasicForm::InsertButtonClick(TObject*) {
  StartRowEditing();
  DataListEditor->RowInsert();
  DataListEditor->SetEditorMode(true);
}

void TTRDualParamsEditBasicForm::DeleteActionExecute(TObject*) { DataListEditor->RowDelete(); }

// The grid and its handlers are left out, since AfterConstruction makes and connects them in code.
FV_PUBLISHED(TTRDualParamsEditBasicForm,
  .Field("Panel1", &TTRDualParamsEditBasicForm::Panel1)
  .Field("Panel2", &TTRDualParamsEditBasicForm::Panel2)
  .Field("OKButton", &TTRDualParamsEditBasicForm::OKButton)
  .Field("CancelButton", &TTRDualParamsEditBasicForm::CancelButton)
  .Field("AddButton", &TTRDualParamsEditBasicForm::AddButton)
  .Field("InsertButton", &TTRDualParamsEditBasicForm::InsertButton)
  .Field("DeleteButton", &TTRDualParamsEditBasicForm::DeleteButton)
  .Field("HostPanel", &TTRDualParamsEditBasicForm::HostPanel)
  .Field("Panel4", &TTRDualParamsEditBasicForm::Panel4)
  .Field("PreviewPaintBox", &TTRDualParamsEditBasicForm::PreviewPaintBox)
  .Field("Panel5", &TTRDualParamsEditBasicForm::Panel5)
  .Method("AddButtonClick", &TTRDualParamsEditBasicForm::AddButtonClick)
  .Method("InsertButtonClick", &TTRDualParamsEditBasicForm::InsertButtonClick)
  .Method("DeleteActionExecute", &TTRDualParamsEditBasicForm::DeleteActionExecute))
