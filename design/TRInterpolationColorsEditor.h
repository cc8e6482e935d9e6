// The editor of TQBGPInterpolationColors (the colour stops of a linear
// gradient brush): the value cell shows the number of stops and the
// gradient over the transparency pattern; "..." opens the dialog, a grid
// "Color" / "Position" whose colour cells are chosen in a combo box of the
// standard colour names laid over the cell (a colour without a name, "$...",
// joins the list while its cell is edited) or in the alpha colour dialog
// ("..." at the cell's right end).
//
// OK rewrites the object from the grid in one update, leaving out rows whose
// two cells are blank (so OK on an untouched empty dialog writes nothing);
// Cancel leaves it. Stops the drawing library refuses leave both previews
// plain white. The dialog is one per process (TRInterpolationColorsEditForm),
// made on first use with the application as owner and freed by the
// package's ending. Main thread only.
#pragma once

#include "design/TRAlphaColorEditFormUnit.h"
#include "design/TRDualParamsEditBasicFormUnit.h"

class TTRInterpolationColorsEditForm : public TTRDualParamsEditBasicForm {
  FV_CLASS(TTRInterpolationColorsEditForm, TTRDualParamsEditBasicForm)
  explicit TTRInterpolationColorsEditForm(TComponent* AOwner) : TTRDualParamsEditBasicForm(AOwner) {}
  void AfterConstruction() override;

  void SetColors(TQBGPInterpolationColors* AColors);
  void PopulateColors();
  void UpdatePreview() override;

  void PreviewPaintBoxPaint(TObject* Sender);
  void StringGridDrawCell(TObject* Sender, Integer ACol, Integer ARow, TRect Rect, TGridDrawState State);
  // A combo box entry: its text after a swatch of its colour.
  void ColorComboBoxDrawItem(TCanvas* ACanvas, Integer Index, const TRect& Rect);
  void StringGridSelectCell(TObject* Sender, Integer ACol, Integer ARow, bool& CanSelect);
  void StringGridCreateEditor(TObject* Sender);
  void ColorComboBoxChange(TObject* Sender);
  void ColorComboBoxExit(TObject* Sender);
  void ColorComboBoxKeyPress(TObject* Sender, char& Key);
  void SpeedButtonClick(TObject* Sender);
  void FormDestroy(TObject* Sender);

  // The stops the preview shows (the grid's rows that are not blank).
  const std::vector<TGPInterpolationColor>& ColorArray() const { return FColorArray; }
  // Paints the preview strip of AWidth x AHeight pixels.
  void PaintPreview(IGPGraphics* AGraphics, Integer AWidth, Integer AHeight);

  TComboBox* ColorComboBox = nullptr;
  TSpeedButton* SpeedButton = nullptr;

private:
  // The combo box's "$" first item made to fit AText.
  void FitDollarItem(const String& AText);
  void CloseComboBox();
  TQBGPInterpolationColors* FColors = nullptr;
  std::vector<TGPInterpolationColor> FColorArray;
  String FOldValue;
};

// The one interpolation colours dialog; nullptr until first use.
extern TTRInterpolationColorsEditForm* TRInterpolationColorsEditForm;

// The colour swatch of a text rectangle R of height h: over the
// transparency pattern, in (R.Left + 1, R.Top + 1, 2h - 2, h - 2).
void TRDrawInterpolationSwatch(TCanvas* ACanvas, const TRect& R, TAlphaColor AColor, bool ASelected);

class TTRInterpolationColorPropertyEditor : public TTRBasicPropertyEditor {
public:
  using TTRBasicPropertyEditor::TTRBasicPropertyEditor;
  void Edit() override;
  String GetValue() override;
  void DrawPreview(const String& Value, IGPGraphics* AGraphics, const TGPRectF& P, bool& ADrawFrame) override;
};

namespace TRInterpolationColorsEditor {
void Register();
void Finalize();
}  // namespace TRInterpolationColorsEditor
