// The editor of TQBGPBlends (the blend of a linear gradient brush: pairs of
// a position and a value): the value cell shows the number of pairs and a
// red-to-blue gradient with the blend; "..." opens the dialog, a two-column
// grid "Position" / "Value" over a preview that shows "Invalid Parameters"
// when the drawing library refuses the blend.
//
// OK rewrites the object from the grid in one update, leaving out rows whose
// two cells are blank (so OK on an untouched empty dialog writes nothing);
// Cancel leaves it. The dialog is one per process (TRBlendsEditForm), made on
// first use with the application as owner and freed by the package's ending.
// Main thread only.
#pragma once

#include "design/TRAlphaColorEditFormUnit.h"
#include "design/TRDualParamsEditBasicFormUnit.h"

class TTRBlendsEditForm : public TTRDualParamsEditBasicForm {
  FV_CLASS(TTRBlendsEditForm, TTRDualParamsEditBasicForm)
  explicit TTRBlendsEditForm(TComponent* AOwner) : TTRDualParamsEditBasicForm(AOwner) {}
  void AfterConstruction() override;

  void SetBlends(TQBGPBlends* ABlends);
  void PopulateBlends();
  void UpdatePreview() override;
  void PreviewPaintBoxPaint(TObject* Sender);
  void FormDestroy(TObject* Sender);

  // The pairs of the grid's rows that are not blank (texts that are no
  // numbers give 0).
  std::vector<TGPBlend> GridBlends() const;
  // Paints the preview strip of AWidth x AHeight pixels; false when the
  // blend was refused and "Invalid Parameters" was drawn.
  bool PaintPreview(IGPGraphics* AGraphics, Integer AWidth, Integer AHeight);

private:
  TQBGPBlends* FBlends = nullptr;
};

// The one blends dialog; nullptr until first use.
extern TTRBlendsEditForm* TRBlendsEditForm;

class TTRBlendsPropertyEditor : public TTRBasicPropertyEditor {
public:
  using TTRBasicPropertyEditor::TTRBasicPropertyEditor;
  void Edit() override;
  String GetValue() override;
  void DrawPreview(const String& Value, IGPGraphics* AGraphics, const TGPRectF& P, bool& ADrawFrame) override;
};

namespace TRBlendsPropertyEditor {
void Register();
void Finalize();
}  // namespace TRBlendsPropertyEditor
