/*
 * Adds row editing to a string grid: KeyDown and outside callers use the three row operations,
 * which shift cell texts and report through OnRowsChanged. SelectCell notes a cell's text in
 * FCellText so that Esc can put it back, and the row operations reset that note for the row they
 * leave current.
 */
#include "design/TRDualTapsStringGrid.h"

#include <cmath>
#include <utility>

#include "rtl/Scope.h"
#include "rtl/SysUtils.h"

String TRGridNumberToText(Single AValue) {
  return FloatToStrF(static_cast<Extended>(AValue), ffGeneral, 15, 0);
}

Extended TRGridTextToNumber(const String& AText, Extended ADefault) {
  Extended v = 0;
  // The library's reader takes "INF" and "NAN" too: no numbers here.
  if (!TryStrToFloat(AText, v) || !std::isfinite(v))
    return ADefault;
  return v;
}

TTRDualTapsStringGrid::TTRDualTapsStringGrid(TComponent* AOwner) : TStringGrid(AOwner) {}

bool TTRDualTapsStringGrid::IsRowEmpty() const { return Cells(0, Row()).empty() && Cells(1, Row()).empty(); }

void TTRDualTapsStringGrid::AdjustColWidths() {
  SetDefaultRowHeight(Canvas()->TextHeight("Tgq") / 2 * 3);
  const Integer w = ClientWidth() - 2;
  // Widths that already add up to w are left as they are. The odd pixel goes to column 1: 201
  // splits into 100 and 101.
  if (ColWidths(0) + ColWidths(1) != w) {
    SetColWidths(0, w / 2);
    SetColWidths(1, w / 2 + w % 2);
  }
}

bool TTRDualTapsStringGrid::RowChangeAllowed(const TTRDualTapsStringGridRowChangeEvent& Event) {
  bool allow = true;
  if (Event)
    Event(this, Row(), allow);
  return allow;
}

void TTRDualTapsStringGrid::EmptyRow(Integer ARow, Integer FromCol) {
  for (Integer c = FromCol; c < ColCount(); ++c)
    SetCells(c, ARow, String());
}

void TTRDualTapsStringGrid::CopyRow(Integer From, Integer To) {
  for (Integer c = 0; c < ColCount(); ++c)
    SetCells(c, To, Cells(c, From));
}

void TTRDualTapsStringGrid::RowAppend() {
  if (IsRowEmpty() || !RowOptions.Contains(roAllowAppend) || !RowChangeAllowed(OnRowAppend))
    return;
  SetRowCount(RowCount() + 1);
  SetRow(RowCount() - 1);
  EmptyRow(Row(), 0);
  if (OnRowsChanged)
    OnRowsChanged(this, Row());
  // Cleared last, because SetRow may have stored another text through SelectCell; Esc on the new
  // row then restores empty text and so deletes the row.
  FCellText.clear();
}

void TTRDualTapsStringGrid::RowInsert() {
  if (IsRowEmpty() || !RowOptions.Contains(roAllowInsert) || !RowChangeAllowed(OnRowInsert))
    return;
  SetRowCount(RowCount() + 1);
  // Copies from the bottom up so that no row is overwritten before it is read: with data rows 1
  // and 2 and row 1 current, 2 goes to 3, then 1 to 2.
  for (Integer r = RowCount() - 1; r > Row(); --r)
    CopyRow(r - 1, r);
  EmptyRow(Row(), 0);
  if (OnRowsChanged)
    OnRowsChanged(this, Row());
  FCellText.clear();
}

void TTRDualTapsStringGrid::RowDelete() {
  if (FInDelete)
    return;
  // Keeps a handler that runs during the deletion from starting another one.
  rtl::ValueSetter deleting(FInDelete, true);
  if (!RowOptions.Contains(roAllowDelete))
    return;
  // With one fixed row and two rows in all, 2 < 2 fails and the row is only emptied, without
  // asking OnRowDelete or firing OnRowsChanged.
  if (FixedRows() + 1 < RowCount()) {
    if (!RowChangeAllowed(OnRowDelete))
      return;
    for (Integer r = Row(); r < RowCount() - 1; ++r)
      CopyRow(r + 1, r);
    SetRowCount(RowCount() - 1);
    if (OnRowsChanged)
      OnRowsChanged(this, Row());
    FCellText = Cells(Col(), Row());
  } else {
    EmptyRow(Row(), FixedCols());
    FCellText.clear();
  }
}

bool TTRDualTapsStringGrid::SelectCell(Integer ACol, Integer ARow) {
  const bool can = TStringGrid::SelectCell(ACol, ARow);
  FCellText = Cells(ACol, ARow);
  return can;
}

bool TTRDualTapsStringGrid::CanEditShow() {
  const bool can = TStringGrid::CanEditShow();
  // Cleared before the event, so that only a TakeOverEditor call made during this event counts.
  FEditorTakenOver = false;
  if (can && OnCreateEditor)
    OnCreateEditor(this);
  return can && !std::exchange(FEditorTakenOver, false);
}

void TTRDualTapsStringGrid::Resize() {
  TStringGrid::Resize();
  AdjustColWidths();
}

bool TTRDualTapsStringGrid::KeyDown(Word& Key, TShiftState Shift) {
  if (RowOptions.Contains(roAllowKeys)) {
    if (Key == VK_UP && NotOnlyDataRow() && IsRowEmpty()) {
      RowDelete();
      // A zero key keeps the base class from also moving up a row.
      Key = 0;
    }
    if (Key == VK_DOWN) {
      if (Row() == RowCount() - 1) {
        if (!IsRowEmpty()) {
          RowAppend();
          SetEditorMode(true);
        }
      } else if (NotOnlyDataRow() && IsRowEmpty())
        RowDelete();
    }
    if (Key == VK_DELETE && Shift.Contains(ssCtrl))
      RowDelete();
    if (Key == VK_ESCAPE) {
      // The editor closes first, so that its text cannot replace the restored one.
      SetEditorMode(false);
      SetCells(Col(), Row(), FCellText);
      if (NotOnlyDataRow() && IsRowEmpty())
        RowDelete();
    }
    if (Key == VK_INSERT && !IsRowEmpty()) {
      RowInsert();
      SetEditorMode(true);
    }
  }
  return TStringGrid::KeyDown(Key, Shift) || Key == 0;
}

FV_PUBLISHED(TTRDualTapsStringGrid,
  .Prop("RowOptions", &TTRDualTapsStringGrid::RowOptions)
  .Prop("OnRowsChanged", &TTRDualTapsStringGrid::OnRowsChanged)
  .Prop("OnRowAppend", &TTRDualTapsStringGrid::OnRowAppend)
  .Prop("OnRowDelete", &TTRDualTapsStringGrid::OnRowDelete)
  .Prop("OnRowInsert", &TTRDualTapsStringGrid::OnRowInsert)
  .Prop("OnCreateEditor", &TTRDualTapsStringGrid::OnCreateEditor))
