/*
 * Edits a gradient's colour stops in a two-column grid whose text is the working data until OK.
 * SetColors fills the grid and must run first, since PopulateColors writes to the object it
 * remembers. UpdatePreview parses the same rows into FColorArray, which the paint handler draws.
 * Selecting a colour cell places the "..." button on it; opening the cell's editor lays the combo
 * box over it and saves the old text in FOldValue for Escape. The property editor runs this
 * sequence and draws its own preview with the same gradient routine.
 */
#include "design/TRInterpolationColorsEditor.h"

#include <algorithm>

#include "design/TremsaBasicUnits.h"
#include "rtl/SysUtils.h"

TTRInterpolationColorsEditForm* TRInterpolationColorsEditForm = nullptr;

namespace {

constexpr TGPColor kTRInterpWhite = 0xFFFFFFFF;

// Trimming makes a cell that holds only spaces count as blank.
bool TRInterpBlank(const String& S) { return Trim(S).empty(); }
bool TRInterpDollar(const String& S) { return !S.empty() && S[0] == '$'; }

// White to white, with the stops when there are two or more (stops the
// library refuses leave it white); over the transparency pattern.
void TRFillInterpolation(IGPGraphics* AGraphics, const TGPRectF& R, const std::vector<TGPInterpolationColor>& AStops) {
  Ref<TGPLinearGradientBrush> brush =
      Make<TGPLinearGradientBrush>(R, kTRInterpWhite, kTRInterpWhite, LinearGradientModeHorizontal);
  if (AStops.size() > 1) {
    try {
      // GDI+ expects the first position to be 0 and the last to be 1, so a half-typed list can be
      // refused. Catching that here keeps the exception out of the paint handlers.
      brush->SetInterpolationColors(AStops);
    } catch (const Exception&) {
      // The plain white brush stays.
    }
  }
  // The pattern has to be painted first, so that it shows through stops with a low alpha.
  TRFillTransparencyPattern(AGraphics, R);
  AGraphics->FillRectangle(brush.get(), R);
}

}  // namespace

void TRDrawInterpolationSwatch(TCanvas* ACanvas, const TRect& R, TAlphaColor AColor, bool ASelected) {
  // For a cell from (0, 0) to (100, 18), h is 18 and the swatch covers 34 x 16 pixels from (1, 1).
  // It ends at x = 35, just before the text that the callers start at 2h + 1 = 37.
  const Integer h = R.Bottom - R.Top;
  Ref<IGPGraphics> g = Make<TGPGraphics, IGPGraphics>(ACanvas);
  TRDrawColorPreview(g.get(), MakeRectF(Single(R.Left + 1), Single(R.Top + 1), Single(2 * h - 2), Single(h - 2)),
                     AColor, ASelected);
}

void TTRInterpolationColorsEditForm::AfterConstruction() {
  TTRDualParamsEditBasicForm::AfterConstruction();
  DataListEditor->SetCells(0, 0, "Color");
  DataListEditor->SetCells(1, 0, "Position");
  ColorComboBox = Create<TComboBox>(this);
  // The combo box is a child of the panel, so cell coordinates must be shifted by the grid's
  // position before use. The button below is a child of the grid and takes them as they are.
  ColorComboBox->SetParent(HostPanel);
  ColorComboBox->SetStyle(csOwnerDrawFixed);
  ColorComboBox->OnDrawItem = TDrawItemEvent(
      [this](TWinControl*, Integer Index, const TRect& Rect, TOwnerDrawState) {
        ColorComboBoxDrawItem(ColorComboBox->Canvas(), Index, Rect);
      },
      "ColorComboBoxDrawItem");
  // Visible also serves as the state "a colour cell is being edited": the exit, key press, editor
  // and button handlers all test it.
  ColorComboBox->SetVisible(false);
  ColorComboBox->OnExit = TNotifyEvent([this](TObject* S) { ColorComboBoxExit(S); }, "ColorComboBoxExit");
  ColorComboBox->OnChange = TNotifyEvent([this](TObject* S) { ColorComboBoxChange(S); }, "ColorComboBoxChange");
  ColorComboBox->OnKeyPress =
      TKeyPressEvent([this](TObject* S, char& K) { ColorComboBoxKeyPress(S, K); }, "ColorComboBoxKeyPress");
  GetStandardRGBAColorNames(ColorComboBox->Items());
  SpeedButton = Create<TSpeedButton>(this);
  SpeedButton->SetParent(DataListEditor);
  SpeedButton->SetVisible(false);
  SpeedButton->SetCaption("...");
  SpeedButton->OnClick = TNotifyEvent([this](TObject* S) { SpeedButtonClick(S); }, "SpeedButtonClick");
  DataListEditor->OnDrawCell = TDrawCellEvent(
      [this](TObject* S, Integer C, Integer R, TRect Rect, TGridDrawState St) { StringGridDrawCell(S, C, R, Rect, St); },
      "StringGridDrawCell");
  DataListEditor->OnSelectCell = TSelectCellEvent(
      [this](TObject* S, Integer C, Integer R, bool& Can) { StringGridSelectCell(S, C, R, Can); }, "StringGridSelectCell");
  DataListEditor->OnCreateEditor =
      TNotifyEvent([this](TObject* S) { StringGridCreateEditor(S); }, "StringGridCreateEditor");
  // Called by hand so that the button is placed on the first colour cell before any selection
  // event. The handler does not write to the flag; the signature just needs one.
  bool can = true;
  StringGridSelectCell(DataListEditor, 0, 1, can);
}

void TTRInterpolationColorsEditForm::SetColors(TQBGPInterpolationColors* AColors) {
  // A plain pointer, not owned: the object must outlive the dialog session, up to PopulateColors.
  FColors = AColors;
  ActivateGrid();
  const std::vector<TGPInterpolationColor> items = AColors->GetItems();
  // Row 0 holds the headings and at least one data row is kept: no stops give 2 rows, three stops
  // give 4.
  DataListEditor->SetRowCount(std::max<Integer>(2, static_cast<Integer>(items.size()) + 1));
  // The form is reused, so row 1 may still hold text from the object edited before.
  if (items.empty()) {
    DataListEditor->SetCells(0, 1, String());
    DataListEditor->SetCells(1, 1, String());
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    DataListEditor->SetCells(0, static_cast<Integer>(i) + 1, RGBAColorToString(items[i].Color));
    DataListEditor->SetCells(1, static_cast<Integer>(i) + 1, TRGridNumberToText(items[i].Position));
  }
  DataListEditor->SetCol(0);
  DataListEditor->SetRow(1);
  UpdatePreview();
}

void TTRInterpolationColorsEditForm::PopulateColors() {
  // All rows are converted before FColors is touched, so a conversion that throws leaves the
  // object as it was.
  std::vector<TGPInterpolationColor> items;
  for (Integer r = 1; r < DataListEditor->RowCount(); ++r) {
    const String c = DataListEditor->Cells(0, r), p = DataListEditor->Cells(1, r);
    // Only a row with both cells blank is skipped. One with just a colour or just a position still
    // becomes a stop, its blank text going through the converter.
    if (TRInterpBlank(c) && TRInterpBlank(p))
      continue;
    items.push_back({static_cast<Single>(TRGridTextToNumber(p)), StringToRGBAColor(c)});
  }
  // Clear and the Adds form one update. EndUpdate has to run on the failing path as well, or the
  // object would stay in its update state.
  FColors->BeginUpdate();
  try {
    FColors->Clear();
    for (const TGPInterpolationColor& i : items)
      FColors->Add(i);
  } catch (...) {
    FColors->EndUpdate();
    throw;
  }
  FColors->EndUpdate();
}

void TTRInterpolationColorsEditForm::UpdatePreview() {
  // The row test and the conversions must stay the same as in PopulateColors, so that the preview
  // shows what OK would write.
  FColorArray.clear();
  for (Integer r = 1; r < DataListEditor->RowCount(); ++r) {
    const String c = DataListEditor->Cells(0, r), p = DataListEditor->Cells(1, r);
    if (TRInterpBlank(c) && TRInterpBlank(p))
      continue;
    FColorArray.push_back({static_cast<Single>(TRGridTextToNumber(p)), StringToRGBAColor(c)});
  }
  PreviewPaintBox->Invalidate();
}

void TTRInterpolationColorsEditForm::PaintPreview(IGPGraphics* AGraphics, Integer AWidth, Integer AHeight) {
  // The rectangle is one pixel wider than the strip, 201 for a width of 200, which puts the
  // gradient's far edge beyond the strip.
  TRFillInterpolation(AGraphics, MakeRectF(0, 0, Single(AWidth + 1), Single(AHeight)), FColorArray);
}

void TTRInterpolationColorsEditForm::PreviewPaintBoxPaint(TObject*) {
  Ref<IGPGraphics> g = Make<TGPGraphics, IGPGraphics>(PreviewPaintBox->Canvas());
  PaintPreview(g.get(), PreviewPaintBox->Width(), PreviewPaintBox->Height());
}

void TTRInterpolationColorsEditForm::StringGridDrawCell(TObject*, Integer ACol, Integer ARow, TRect Rect,
                                                        TGridDrawState State) {
  if (ACol != 0 || ARow < 1)
    return;
  const Integer w = Rect.Right - Rect.Left, h = Rect.Bottom - Rect.Top;
  // Keeps the button at the cell's right end when the column width changes. It stands before the
  // test for empty text so that blank cells move it too.
  SpeedButton->SetLeft(Rect.Right - std::min(w, h));
  const String text = DataListEditor->Cells(ACol, ARow);
  if (text.empty())
    return;
  TCanvas* c = DataListEditor->Canvas();
  // Clears the cell before its text is drawn again further right, leaving room for the swatch.
  c->FillRect(Rect);
  // Measuring "Tq", with a tall letter and a descender, gives each row the same offset whatever
  // its text: height 14 in a cell of 18 starts 2 pixels down.
  c->TextRect(Rect, Rect.Left + 2 * h + 1, Rect.Top + (h - c->TextHeight("Tq")) / 2, text);
  TRDrawInterpolationSwatch(c, Rect, StringToRGBAColor(text), State.Contains(gdSelected));
}

void TTRInterpolationColorsEditForm::ColorComboBoxDrawItem(TCanvas* ACanvas, Integer Index, const TRect& Rect) {
  const String text = ColorComboBox->Items()->Strings(Index);
  ACanvas->TextRect(Rect, Rect.Left + 2 * (Rect.Bottom - Rect.Top) + 1, Rect.Top, text);
  // Drawn last, so that painting the text rectangle cannot cover the swatch.
  TRDrawInterpolationSwatch(ACanvas, Rect, StringToRGBAColor(text), false);
}

void TTRInterpolationColorsEditForm::StringGridSelectCell(TObject*, Integer ACol, Integer ARow, bool&) {
  if (ACol == 0 && ARow >= 1) {
    const TRect r = DataListEditor->CellRect(ACol, ARow);
    const Integer w = r.Right - r.Left, h = r.Bottom - r.Top, s = std::min(w, h);
    // The side is the smaller cell dimension, plus one pixel: a cell of 120 x 20 gets a 21 x 21
    // button starting 20 pixels from its right edge.
    SpeedButton->SetBounds(r.Right - s, r.Top, s + 1, h + 1);
    SpeedButton->SetVisible(true);
  } else
    SpeedButton->SetVisible(false);
  // Moving to another cell ends combo editing without restoring FOldValue, so a colour already
  // chosen stays. Escape belongs to the Cancel button again.
  CancelButton->Cancel = true;
  ColorComboBox->SetVisible(false);
  ActiveControl = DataListEditor;
}

void TTRInterpolationColorsEditForm::FitDollarItem(const String& AText) {
  TStringList* items = ColorComboBox->Items();
  // At most one "$" item exists, and it is the first. Changing from "$40FF0000" to "$80FF0000"
  // deletes the old item, inserts the new one at 0 and selects it.
  if (items->Count() > 0 && TRInterpDollar(items->Strings(0)))
    items->Delete(0);
  if (TRInterpDollar(AText))
    items->Insert(0, AText);
  // IndexOf gives -1 for text that is not in the list, such as a blank cell; the first item is
  // then selected.
  ColorComboBox->SetItemIndex(std::max<Integer>(0, items->IndexOf(AText)));
}

void TTRInterpolationColorsEditForm::StringGridCreateEditor(TObject*) {
  const Integer col = DataListEditor->Col(), row = DataListEditor->Row();
  if (col == 0 && row >= 1) {
    TRect r = DataListEditor->CellRect(col, row);
    r.Left += DataListEditor->Left();
    r.Right += DataListEditor->Left();
    r.Top += DataListEditor->Top();
    r.Bottom += DataListEditor->Top();
    // The button's width is left free at the right: a cell 120 wide with a button of 21 gives a
    // combo box of 100.
    ColorComboBox->SetBounds(r.Left + 1, r.Top + 1, r.Right + 1 - r.Left - SpeedButton->Width(),
                             r.Bottom + 1 - r.Top);
    // If this runs again while the box is open, FOldValue must keep the text from the opening, or
    // Escape would restore a later choice.
    if (!ColorComboBox->Visible()) {
      FOldValue = DataListEditor->Cells(col, row);
      FitDollarItem(FOldValue);
      ColorComboBox->SetVisible(true);
    }
    // While the box is open, Enter and Escape are meant for ColorComboBoxKeyPress, so neither
    // button may claim them.
    OKButton->Default = false;
    CancelButton->Cancel = false;
    // The combo box edits the colour; the grid's text editor stays closed.
    DataListEditor->TakeOverEditor();
    ActiveControl = ColorComboBox;
    // Focus can only be given on a visible form; before that, ActiveControl alone records where it
    // should go.
    if (Visible() && ColorComboBox->CanFocus())
      ColorComboBox->SetFocus();
  } else {
    CancelButton->Cancel = true;
    ColorComboBox->SetVisible(false);
    ActiveControl = DataListEditor;
  }
}

void TTRInterpolationColorsEditForm::ColorComboBoxChange(TObject*) {
  const Integer i = ColorComboBox->ItemIndex();
  // The choice goes into the cell at once, which is why Enter only has to close the box. The range
  // test covers an index of -1, when nothing is selected.
  if (i >= 0 && i < ColorComboBox->Items()->Count())
    DataListEditor->SetCells(DataListEditor->Col(), DataListEditor->Row(), ColorComboBox->Items()->Strings(i));
  UpdatePreview();
}

void TTRInterpolationColorsEditForm::CloseComboBox() {
  CancelButton->Cancel = true;
  // Hidden before the grid is activated, so an exit event caused by the change finds the box
  // invisible and returns at once.
  ColorComboBox->SetVisible(false);
  ActivateGrid();
}

void TTRInterpolationColorsEditForm::ColorComboBoxExit(TObject*) {
  if (!ColorComboBox->Visible())
    return;
  CloseComboBox();
  UpdatePreview();
}

void TTRInterpolationColorsEditForm::ColorComboBoxKeyPress(TObject*, char& Key) {
  if (!ColorComboBox->Visible())
    return;
  if (Key == '\r') {
    CloseComboBox();
    UpdatePreview();
  } else if (Key == '\x1b') {
    CloseComboBox();
    const Integer row = DataListEditor->Row();
    DataListEditor->SetCells(DataListEditor->Col(), row, FOldValue);
    // Cancelling the first entry in a new row leaves both cells empty, and the row is then removed
    // again.
    if (DataListEditor->Cells(0, row).empty() && DataListEditor->Cells(1, row).empty())
      DataListEditor->RowDelete();
    UpdatePreview();
  }
}

void TTRInterpolationColorsEditForm::SpeedButtonClick(TObject*) {
  // Created without an owner, so the end of this form does not free the colour dialog.
  if (!TRAlphaColorEditForm)
    TRAlphaColorEditForm = Create<TTRAlphaColorEditForm>(nullptr);
  const Integer col = DataListEditor->Col(), row = DataListEditor->Row();
  TRAlphaColorEditForm->SetGPColor(StringToRGBAColor(DataListEditor->Cells(col, row)));
  if (TRAlphaColorEditForm->ShowModal() != mrOk)
    return;
  const String text = RGBAColorToString(TRAlphaColorEditForm->GPColor());
  DataListEditor->SetCells(col, row, text);
  // An open combo box still shows the former colour, so its "$" item and selection have to follow
  // the cell.
  if (ColorComboBox->Visible())
    FitDollarItem(text);
}

void TTRInterpolationColorsEditForm::FormDestroy(TObject*) {
  // Edit creates a new form only when this variable is null, so it must not keep pointing to a
  // destroyed one.
  if (TRInterpolationColorsEditForm == this)
    TRInterpolationColorsEditForm = nullptr;
}

// Only these two handlers are published by name; those of the grid, combo box and button are
// attached in AfterConstruction.
FV_PUBLISHED(TTRInterpolationColorsEditForm,
  .Method("PreviewPaintBoxPaint", &TTRInterpolationColorsEditForm::PreviewPaintBoxPaint)
  .Method("FormDestroy", &TTRInterpolationColorsEditForm::FormDestroy))

// ------------------------------------- TTRInterpolationColorPropertyEditor
String TTRInterpolationColorPropertyEditor::GetValue() {
  auto* c = EditedObject<TQBGPInterpolationColors>();
  return IntToStr(c ? c->GetCount() : 0);
}

void TTRInterpolationColorPropertyEditor::Edit() {
  auto* c = EditedObject<TQBGPInterpolationColors>();
  if (!c)
    return;
  if (!TRInterpolationColorsEditForm)
    TRInterpolationColorsEditForm = Create<TTRInterpolationColorsEditForm>(Application());
  TRInterpolationColorsEditForm->SetColors(c);
  if (TRInterpolationColorsEditForm->ShowModal() == mrOk) {
    // Comes before Modified, so that a conversion error does not mark the designer's form as
    // changed.
    TRInterpolationColorsEditForm->PopulateColors();
    Modified();
  }
}

void TTRInterpolationColorPropertyEditor::DrawPreview(const String&, IGPGraphics* AGraphics, const TGPRectF& P,
                                                      bool&) {
  auto* c = EditedObject<TQBGPInterpolationColors>();
  // Without an edited object the list is empty and the cell is painted plain white.
  TRFillInterpolation(AGraphics, P, c ? c->GetItems() : std::vector<TGPInterpolationColor>{});
}

namespace TRInterpolationColorsEditor {

void Register() {
  RegisterPropertyEditor(&TQBGPInterpolationColors::StaticClassInfo().TypeInfo, nullptr, "",
                         PropertyEditorClass<TTRInterpolationColorPropertyEditor>());
}

void Finalize() {
  if (TRInterpolationColorsEditForm)
    TRInterpolationColorsEditForm->Free();
  TRInterpolationColorsEditForm = nullptr;
}

}  // namespace TRInterpolationColorsEditor

namespace {
// Nothing reads the constant; it exists so that its initialiser makes the call.
[[maybe_unused]] const bool TRInterpolationColorsEditorJoined =
    TremsaJoinUnit(&TRInterpolationColorsEditor::Register, &TRInterpolationColorsEditor::Finalize);
}  // namespace
