// The base dialog for editing a list of value pairs in a two-column grid
// (TTRDualTapsStringGrid): Add, Insert and Delete buttons, OK and Cancel, a
// preview strip that derived dialogs paint (UpdatePreview). Every edited
// cell is read as a number ("." as decimal separator; text that is no number
// gives 0), held in single precision, clamped to at most 1.0 and written
// back with 15 significant digits; a row whose two cells end up empty goes.
// The in-place editor takes only digits, "." and Enter and Esc.
//
// Main thread only.
#pragma once

#include "design/TRDualTapsStringGrid.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"

class TTRDualParamsEditBasicForm : public TForm {
  FV_CLASS(TTRDualParamsEditBasicForm, TForm)
  explicit TTRDualParamsEditBasicForm(TComponent* AOwner);
  void AfterConstruction() override;

  // The in-place editor's character filter.
  void StringGridKeyPress(TObject* Sender, char& Key);
  // The check of an edited cell (runs once editing of the cell has ended).
  void StringGridSetEditText(TObject* Sender, Integer ACol, Integer ARow, const String& Value);
  // Add and Insert take the default and cancel roles off OK and Cancel (Enter
  // and Esc serve the editing), append or insert a row and start editing it.
  void AddButtonClick(TObject* Sender);
  void InsertButtonClick(TObject* Sender);
  void DeleteActionExecute(TObject* Sender);
  // Derived dialogs rebuild and repaint their preview here.
  virtual void UpdatePreview() {}

  TTRDualTapsStringGrid* Grid() const { return DataListEditor; }

  TPanel* Panel1 = nullptr;
  TPanel* Panel2 = nullptr;
  TBitBtn* OKButton = nullptr;
  TBitBtn* CancelButton = nullptr;
  TBitBtn* AddButton = nullptr;
  TBitBtn* InsertButton = nullptr;
  TBitBtn* DeleteButton = nullptr;
  TPanel* HostPanel = nullptr;
  TPanel* Panel4 = nullptr;
  TPaintBox* PreviewPaintBox = nullptr;
  TPanel* Panel5 = nullptr;

protected:
  // The grid becomes the active control (and takes the focus when it can).
  void ActivateGrid();
  TTRDualTapsStringGrid* DataListEditor = nullptr;

private:
  void StartRowEditing();
  bool FInDelete = false;
};
