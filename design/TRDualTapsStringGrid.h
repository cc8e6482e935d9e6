// A two-column string grid on which the user appends, inserts and deletes
// rows with keys or buttons; rows left empty go away as the user moves off
// them. Used by the list editors of the GDI+ property objects (points,
// interpolation colours, blends), which create it in code.
//
// Keys (with roAllowKeys): Up on an empty row deletes it; Down on the last
// row appends one when that row is filled, Down elsewhere deletes an empty
// row; Ctrl+Delete deletes the current row; Esc closes the editor, puts back
// the text the cell had when it was selected and deletes the row when that
// leaves it empty; Insert on a filled row inserts an empty one above it. The
// only data row is never deleted: it is emptied instead.
//
// Numbers in the cells are written and read with "." whatever the user's
// locale (TRGridNumberToText, TRGridTextToNumber).
//
// Main thread only, like every control.
#pragma once

#include "platform/vcl/Grids.h"

enum TTRDualTapsStringGridRowOption { roAllowAppend, roAllowDelete, roAllowInsert, roAllowKeys };
FV_ENUM_INFO(TTRDualTapsStringGridRowOption, roAllowAppend, roAllowDelete, roAllowInsert, roAllowKeys)
using TTRDualTapsStringGridRowOptions = TSet<TTRDualTapsStringGridRowOption>;

using TTRDualTapsStringGridRowsChangedEvent = TEventHandler<void(TObject* Sender, Integer ARow)>;
using TTRDualTapsStringGridRowChangeEvent = TEventHandler<void(TObject* Sender, Integer ARow, bool& Allow)>;

class TTRDualTapsStringGrid : public TStringGrid {
  FV_CLASS(TTRDualTapsStringGrid, TStringGrid)
  explicit TTRDualTapsStringGrid(TComponent* AOwner);

  // Columns 0 and 1 of the current row are both empty.
  bool IsRowEmpty() const;
  // Default row height from the font ("Tgq" halved, times 3); the client
  // width split between the two columns.
  void AdjustColWidths();
  // A row after the last / at the current row (the current row being
  // filled), or the current row deleted (emptied when it is the only data
  // row). Each asks its event first, which may veto.
  void RowAppend();
  void RowInsert();
  void RowDelete();

  // The text of the cell last selected (Esc puts it back).
  const String& CellText() const { return FCellText; }

  TTRDualTapsStringGridRowOptions RowOptions{roAllowAppend, roAllowDelete, roAllowInsert, roAllowKeys};
  // After a row was appended, inserted or deleted.
  TTRDualTapsStringGridRowsChangedEvent OnRowsChanged;
  TTRDualTapsStringGridRowChangeEvent OnRowAppend, OnRowDelete, OnRowInsert;
  // The in-place editor is about to show on the current cell. A handler
  // that lays an editor of its own over the cell calls TakeOverEditor: the
  // grid's text editor then stays closed this time, so the cell's text is
  // not edited (nor checked) twice.
  TNotifyEvent OnCreateEditor;
  void TakeOverEditor() { FEditorTakenOver = true; }

  // The dynamic key handler, public so that a dialog can hand keys on.
  bool KeyDown(Word& Key, TShiftState Shift) override;

protected:
  bool CanEditShow() override;
  bool SelectCell(Integer ACol, Integer ARow) override;
  void Resize() override;

private:
  // Not the only data row: the current row is below the first data row, or
  // there are more data rows.
  bool NotOnlyDataRow() const { return Row() > 1 || RowCount() > 2; }
  bool RowChangeAllowed(const TTRDualTapsStringGridRowChangeEvent& Event);
  void EmptyRow(Integer ARow, Integer FromCol);
  void CopyRow(Integer From, Integer To);

  String FCellText;
  bool FInDelete = false;
  bool FEditorTakenOver = false;
};

// A cell's number as text: the single-precision value widened, 15
// significant digits, "." as decimal separator (0.3 gives 0.300000011920929).
String TRGridNumberToText(Single AValue);
// A cell's text as a number: decimal text with "." as separator (blanks
// around allowed); anything else, infinities, NaN and hexadecimal included,
// gives ADefault.
Extended TRGridTextToNumber(const String& AText, Extended ADefault = 0);
