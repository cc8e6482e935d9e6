// The string grid: a table of texts the user moves through and edits in
// place. Ownership and threads as in Controls.h.
//
// The first FixedRows rows and FixedCols columns are fixed: drawn in the
// button face colour, never current and never edited; changing their number
// makes the first cell outside them current. Col and Row name the
// current cell; every move to another cell (by the user or by code) asks
// SelectCell first, and a refusal leaves the current cell where it was.
//
// In-place editing (goEditing in Options): F2, Enter, a typed character or a
// double click opens the editor on the current cell when CanEditShow agrees;
// EditorMode tells whether it is open. While it is open the grid's KeyDown
// and KeyPress (OnKeyDown, OnKeyPress) see its keys first, and SetEditText
// (OnSetEditText) reports the text on every change; when editing ends with
// Enter, a move or EditorMode off, the cell takes the text and SetEditText
// runs once more with EditorMode already off. Escape closes the editor and
// keeps the text the cell had.
#pragma once

#include <memory>
#include <vector>

#include "platform/vcl/Controls.h"

struct TPaintingTarget;

enum TGridOption {
  goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goRangeSelect, goDrawFocusSelected,
  goRowSizing, goColSizing, goRowMoving, goColMoving, goEditing, goTabs, goRowSelect,
  goAlwaysShowEditor, goThumbTracking
};
FV_ENUM_INFO(TGridOption, goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goRangeSelect,
             goDrawFocusSelected, goRowSizing, goColSizing, goRowMoving, goColMoving, goEditing, goTabs,
             goRowSelect, goAlwaysShowEditor, goThumbTracking)
using TGridOptions = TSet<TGridOption>;
enum TGridDrawStateFlag { gdSelected, gdFocused, gdFixed };
FV_ENUM_INFO(TGridDrawStateFlag, gdSelected, gdFocused, gdFixed)
using TGridDrawState = TSet<TGridDrawStateFlag>;

using TSelectCellEvent = TEventHandler<void(TObject* Sender, Integer ACol, Integer ARow, bool& CanSelect)>;
using TSetEditEvent = TEventHandler<void(TObject* Sender, Integer ACol, Integer ARow, const String& Value)>;
using TDrawCellEvent =
    TEventHandler<void(TObject* Sender, Integer ACol, Integer ARow, TRect Rect, TGridDrawState State)>;

class TStringGrid : public TCustomControl {
  FV_CLASS(TStringGrid, TCustomControl)
  explicit TStringGrid(TComponent* AOwner);
  ~TStringGrid() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // EListError outside the grid.
  String Cells(Integer ACol, Integer ARow) const;
  void SetCells(Integer ACol, Integer ARow, const String& Value);
  // At least one column and one row, and one more than the fixed ones; new
  // cells are empty, the current cell stays inside.
  Integer ColCount() const { return FColCount; }
  void SetColCount(Integer Value);
  Integer RowCount() const { return FRowCount; }
  void SetRowCount(Integer Value);
  Integer FixedCols() const { return FFixedCols; }
  void SetFixedCols(Integer Value);
  Integer FixedRows() const { return FFixedRows; }
  void SetFixedRows(Integer Value);
  Integer Col() const { return FCol; }
  void SetCol(Integer Value);
  Integer Row() const { return FRow; }
  void SetRow(Integer Value);
  TGridOptions Options() const { return FOptions; }
  void SetOptions(TGridOptions Value);
  // Opens (when CanEditShow agrees) or closes the in-place editor; closing
  // hands its text to the cell.
  bool EditorMode() const;
  void SetEditorMode(bool Value);

  // Sizes of cells without their grid line (0 .. 2^20 - 2).
  Integer DefaultColWidth() const { return FDefaultColWidth; }
  void SetDefaultColWidth(Integer Value);
  Integer DefaultRowHeight() const { return FDefaultRowHeight; }
  void SetDefaultRowHeight(Integer Value);
  Integer ColWidths(Integer Index) const;
  void SetColWidths(Integer Index, Integer Value);
  Integer RowHeights(Integer Index) const;
  void SetRowHeights(Integer Index, Integer Value);
  // The cell's area in client coordinates (empty when it is scrolled away).
  TRect CellRect(Integer ACol, Integer ARow) const;
  // The cell under a client point; false (and -1, -1) when none.
  bool MouseToCell(Integer X, Integer Y, Integer& ACol, Integer& ARow) const;
  // The area inside the border and the scroll bars.
  Integer ClientWidth() const override;
  Integer ClientHeight() const override;

  // Draws inside OnDrawCell; measures text at any time.
  TCanvas* Canvas() const { return FCanvas.get(); }
  // The grid draws each cell's text before OnDrawCell.
  bool DefaultDrawing = true;
  TSelectCellEvent OnSelectCell;
  TSetEditEvent OnSetEditText;
  TDrawCellEvent OnDrawCell;

protected:
  QWidget* CreateWidget(QWidget* AParent) override;
  void FontChanged() override;
  // May the current cell move to (ACol, ARow)? OnSelectCell by default.
  virtual bool SelectCell(Integer ACol, Integer ARow);
  // May the editor open on the current cell? goEditing, not goRowSelect.
  virtual bool CanEditShow();
  // Edited text for a cell: stores it, then OnSetEditText.
  virtual void SetEditText(Integer ACol, Integer ARow, const String& Value);
  virtual void DrawCell(Integer ACol, Integer ARow, TRect ARect, TGridDrawState AState);
  // Enter (while not editing) opens the editor.
  void KeyPress(char& Key) override;
  bool ClickOnMouseUp() const override { return false; }

private:
  friend class TGridModel;
  bool IsFixed(Integer ACol, Integer ARow) const { return ACol < FFixedCols || ARow < FFixedRows; }
  // Moves the current cell (asks SelectCell); false when refused.
  bool MoveCurrent(Integer ACol, Integer ARow);
  void SyncCurrent();
  void SyncSizes();
  void SyncOptions();
  void Resized(Integer OldCols, Integer OldRows);
  void PaintCell(void* Painter, const void* Option, Integer ACol, Integer ARow);
  void CheckCell(Integer ACol, Integer ARow) const;

  std::vector<std::vector<String>> FCells;  // [row][col]
  std::vector<Integer> FColWidths, FRowHeights;
  Integer FColCount = 5, FRowCount = 5, FFixedCols = 1, FFixedRows = 1, FCol = 1, FRow = 1;
  Integer FDefaultColWidth = 64, FDefaultRowHeight = 24;
  TGridOptions FOptions = {goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goRangeSelect};
  std::unique_ptr<TCanvas, TObjectFree> FCanvas;
  std::unique_ptr<TPaintingTarget> FTarget;
  class TGridModel* FModel = nullptr;  // owned by the widget
  bool FSyncing = false;
  String FEditStart;  // the text of the cell whose editor is open
};
