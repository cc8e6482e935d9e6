// Drawing the object inspector's rows and drop-down lists into a bitmap, the
// way a view shows them: each row's name and value cells go through the
// editor's ICustomPropertyDrawing80 (the cells' rectangles) and
// ICustomPropertyDrawing (the cells' pictures) when it offers them, else the
// default routines; a drop-down list measures and draws its entries through
// ICustomPropertyListDrawing when offered.
//
// Ownership: the painter draws into the caller's bitmap and keeps nothing.
// Main thread (the bitmap's thread).
#pragma once

#include "platform/designer/PropertyGrid.h"

class TBitmap;

struct TInspectorPaintOptions {
  int Width = 320;      // the whole inspector
  int NameWidth = 140;  // the name column, from the left edge
  int RowHeight = 18;
  int Indent = 12;      // per level, plus the expander box
  int SelectedRow = -1;
};

// Rows from the first; the bitmap is sized to Width x (rows x RowHeight). A
// cell whose editor raises shows the error's message in red instead.
void PaintInspector(TObjectInspectorModel& Model, TBitmap* Target, const TInspectorPaintOptions& Options = {});

// The name and value cells of one row (relative to the row's rectangle).
TRect InspectorNameRect(TObjectInspectorModel& Model, int Row, const TRect& RowRect,
                        const TInspectorPaintOptions& Options = {});
TRect InspectorValueRect(TObjectInspectorModel& Model, int Row, const TRect& RowRect,
                         const TInspectorPaintOptions& Options = {});

// The drop-down list of a row: each entry's height and the list's width are
// measured (starting from the row height and the value cell's width), then
// the entries are drawn one under the other; the bitmap takes the list's size.
// Returns the number of entries.
int PaintValueList(TObjectInspectorModel& Model, int Row, TBitmap* Target, int SelectedIndex = -1,
                   const TInspectorPaintOptions& Options = {});

// The routines editors fall back on.
void DefaultPropertyDrawName(IProperty* Prop, TCanvas* Canvas, const TRect& Rect);
void DefaultPropertyDrawValue(IProperty* Prop, TCanvas* Canvas, const TRect& Rect);
void DefaultPropertyListDrawValue(const String& Value, TCanvas* Canvas, const TRect& Rect, bool Selected);
