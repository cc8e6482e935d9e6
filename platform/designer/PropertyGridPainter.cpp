// The inspector's rows and drop-down lists drawn through the editors'
// drawing interfaces.
#include "platform/designer/PropertyGridPainter.h"

#include <algorithm>

#include "platform/vcl/Graphics.h"

// Draws with a clear brush so the row background PaintRows has already filled shows through. The
// brush goes back to solid because later fills on the same canvas need it.
void DefaultPropertyDrawName(IProperty* Prop, TCanvas* Canvas, const TRect& Rect) {
  Canvas->Font()->SetColor(clWindowText);
  Canvas->Brush()->Style = bsClear;
  Canvas->TextOut(Rect.Left + 2, Rect.Top + 1, Prop->GetName());
  Canvas->Brush()->Style = bsSolid;
}

// When the selected objects hold different values the text stays empty, the same rule as RowValue
// in the model.
void DefaultPropertyDrawValue(IProperty* Prop, TCanvas* Canvas, const TRect& Rect) {
  String text;
  if (Prop->AllEqual())
    text = Prop->GetValue();
  Canvas->Font()->SetColor(clNavy);
  Canvas->Brush()->Style = bsClear;
  Canvas->TextOut(Rect.Left + 2, Rect.Top + 1, text);
  Canvas->Brush()->Style = bsSolid;
}

// Fills its own background, unlike the two row defaults, since the highlight colour depends on the
// value being selected.
void DefaultPropertyListDrawValue(const String& Value, TCanvas* Canvas, const TRect& Rect, bool Selected) {
  Canvas->Brush()->Color = Selected ? clHighlight : clWindow;
  Canvas->FillRect(Rect);
  Canvas->Font()->SetColor(Selected ? clHighlightText : clWindowText);
  Canvas->Brush()->Style = bsClear;
  Canvas->TextOut(Rect.Left + 2, Rect.Top + 1, Value);
  Canvas->Brush()->Style = bsSolid;
}

namespace {

// The name starts one indent further right than its level, which leaves room for the expander box.
// With Indent 12 and NameWidth 100, level 0 starts at 12; level 9 would start at 120 and is held
// at 100, giving an empty rectangle that does not cross the divider.
TRect DsnBaseNameRect(TObjectInspectorModel& M, int Row, const TRect& R, const TInspectorPaintOptions& O) {
  const int left = R.Left + O.Indent * (M.RowLevel(Row) + 1);
  return Rect(std::min(left, R.Left + O.NameWidth), R.Top, R.Left + O.NameWidth, R.Bottom);
}
// The extra pixel keeps the value off the divider line, which is drawn at NameWidth itself.
TRect DsnBaseValueRect(const TRect& R, const TInspectorPaintOptions& O) {
  return Rect(R.Left + O.NameWidth + 1, R.Top, R.Right, R.Bottom);
}

}  // namespace

// PaintRows gets its name cell from here too, so a caller passing the same row rectangle and
// options works with the same base cell and the same editor adjustment. A row out of range raises
// EListError through the model.
TRect InspectorNameRect(TObjectInspectorModel& Model, int Row, const TRect& RowRect,
                        const TInspectorPaintOptions& Options) {
  TRect r = DsnBaseNameRect(Model, Row, RowRect, Options);
  Ref<ICustomPropertyDrawing80> d80;
  if (Supports<ICustomPropertyDrawing80>(Model.RowEditor(Row).get(), d80))
    r = d80->PropDrawNameRect(r);
  return r;
}

TRect InspectorValueRect(TObjectInspectorModel& Model, int Row, const TRect& RowRect,
                         const TInspectorPaintOptions& Options) {
  TRect r = DsnBaseValueRect(RowRect, Options);
  Ref<ICustomPropertyDrawing80> d80;
  if (Supports<ICustomPropertyDrawing80>(Model.RowEditor(Row).get(), d80))
    r = d80->PropDrawValueRect(r);
  return r;
}

namespace {

// Must run inside RunAsOneCall: the row count is read once, and a rebuild requested by an editor
// would otherwise replace the rows in the middle of the loop.
void PaintRows(TObjectInspectorModel& Model, TBitmap* Target, const TInspectorPaintOptions& Options) {
  const int rows = Model.RowCount();
  // With no rows the bitmap is still one pixel high.
  Target->SetSize(Options.Width, std::max(1, rows * Options.RowHeight));
  TCanvas* c = Target->Canvas();
  c->Brush()->Color = clBtnFace;
  c->FillRect(Rect(0, 0, Target->Width(), Target->Height()));
  for (int i = 0; i < rows; ++i) {
    Ref<IProperty> e = Model.RowEditor(i);  // the row's editor lives through its drawing
    const TRect row = Rect(0, i * Options.RowHeight, Options.Width, (i + 1) * Options.RowHeight);
    const bool selected = i == Options.SelectedRow;
    c->Brush()->Color = selected ? clWindow : clBtnFace;
    c->FillRect(row);
    // Grid lines and the column divider.
    c->Pen()->Color = clGray;
    // Bottom is the first line of the next row, whose fill would wipe a grid line drawn there, so
    // this one sits a pixel higher.
    c->MoveTo(0, row.Bottom - 1);
    c->LineTo(row.Right, row.Bottom - 1);
    c->MoveTo(Options.NameWidth, row.Top);
    c->LineTo(Options.NameWidth, row.Bottom);
    Ref<ICustomPropertyDrawing> d;
    Supports<ICustomPropertyDrawing>(e.get(), d);
    // An editor's error is the row's to show: the other rows are still drawn.
    // Its cells start where they usually lie; the editor may move them.
    TRect nameRect = DsnBaseNameRect(Model, i, row, Options);
    TRect valueRect = DsnBaseValueRect(row, Options);
    // Takes the rectangle by reference: when the drawing code moves the cell and then fails, the
    // message appears in the moved place. If asking for the rectangle is what fails, the usual
    // cell is used.
    auto cell = [&](const TRect& r, auto&& draw) {
      try {
        draw();
      } catch (const Exception& ex) {
        c->Brush()->Color = selected ? clWindow : clBtnFace;
        c->FillRect(r);
        c->Font()->SetColor(clRed);
        c->Brush()->Style = bsClear;
        c->TextOut(r.Left + 2, r.Top + 1, ex.Message);
        c->Brush()->Style = bsSolid;
      }
    };
    // The expander test is inside the guarded part because it calls the editor's GetAttributes,
    // which may raise.
    cell(nameRect, [&] {
      // The expander of rows with sub-rows.
      if (Model.RowExpandable(i)) {
        // Centres a 9-pixel box in the row: a RowHeight of 18 puts it 4 pixels below the top.
        const int x = Options.Indent * Model.RowLevel(i) + 2, y = row.Top + (Options.RowHeight - 9) / 2;
        c->Pen()->Color = clBlack;
        c->Brush()->Color = clWindow;
        c->Rectangle(x, y, x + 9, y + 9);
        c->MoveTo(x + 2, y + 4);
        c->LineTo(x + 7, y + 4);
        // The horizontal bar alone is a minus; a collapsed row gets the vertical bar as well,
        // making a plus.
        if (!Model.RowExpanded(i)) {
          c->MoveTo(x + 4, y + 2);
          c->LineTo(x + 4, y + 7);
        }
      }
      nameRect = InspectorNameRect(Model, i, row, Options);
      d ? d->PropDrawName(c, nameRect, selected) : DefaultPropertyDrawName(e.get(), c, nameRect);
    });
    // Guarded separately from the name, so a name that fails to draw does not cost the row its
    // value.
    cell(valueRect, [&] {
      valueRect = InspectorValueRect(Model, i, row, Options);
      d ? d->PropDrawValue(c, valueRect, selected) : DefaultPropertyDrawValue(e.get(), c, valueRect);
    });
  }
}

// Works in two passes, since the bitmap's size depends on the measurements of all values. An
// editor without a value list gives no values: the result is 0 and the bitmap is one pixel high.
int PaintListValues(TObjectInspectorModel& Model, int Row, TBitmap* Target, int SelectedIndex,
                    const TInspectorPaintOptions& Options) {
  // The values come sorted if the editor asks for it, so SelectedIndex counts in the displayed
  // order.
  const std::vector<String> values = Model.RowValues(Row);
  Ref<IProperty> e = Model.RowEditor(Row);
  Ref<ICustomPropertyListDrawing> ld;
  Supports<ICustomPropertyListDrawing>(e.get(), ld);
  TBitmap* measure = Target;
  TCanvas* c = measure->Canvas();
  // Starts from the width of the value column, so the list can be wider than the column but not
  // narrower: Width 300 and NameWidth 120 give at least 179.
  int width = Options.Width - Options.NameWidth - 1;
  std::vector<int> heights;
  for (const String& v : values) {
    // Two pixels for the left margin used when drawing the text, and two more on the right.
    int w = c->TextWidth(v) + 4;
    int h = Options.RowHeight;
    if (ld) {
      ld->ListMeasureWidth(v, c, w);
      ld->ListMeasureHeight(v, c, h);
    }
    width = std::max(width, w);
    // A zero or negative height from an editor becomes 1, so each value keeps a strip of its own.
    heights.push_back(std::max(h, 1));
  }
  int total = 0;
  for (int h : heights)
    total += h;
  Target->SetSize(width, std::max(total, 1));
  c = Target->Canvas();
  c->Brush()->Color = clWindow;
  c->FillRect(Rect(0, 0, width, std::max(total, 1)));
  int y = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const TRect r = Rect(0, y, width, y + heights[i]);
    // An index outside the list, such as -1, highlights nothing.
    const bool sel = static_cast<int>(i) == SelectedIndex;
    if (ld)
      ld->ListDrawValue(values[i], c, r, sel);
    else
      DefaultPropertyListDrawValue(values[i], c, r, sel);
    y += heights[i];
  }
  return static_cast<int>(values.size());
}

}  // namespace

void PaintInspector(TObjectInspectorModel& Model, TBitmap* Target, const TInspectorPaintOptions& Options) {
  // One inspector call: an editor asking for a rebuild while it draws gets it
  // after the last row.
  Model.RunAsOneCall([&] { PaintRows(Model, Target, Options); });
}

// The outer call matters because RowValues is an inspector call itself: on its own, a rebuild
// requested there would run as it returned, and Row could then name another editor. An editor's
// exception passes on to the caller here instead of being drawn.
int PaintValueList(TObjectInspectorModel& Model, int Row, TBitmap* Target, int SelectedIndex,
                   const TInspectorPaintOptions& Options) {
  int count = 0;
  Model.RunAsOneCall([&] { count = PaintListValues(Model, Row, Target, SelectedIndex, Options); });
  return count;
}
