// The editor of TQBGPPoints (a path of single-precision points): the value
// cell shows the number of points and, from two points on, the points as a
// closed red outline stretched over the swatch; "..." opens "Edit Path", a
// grid of X and Y values. OK rewrites the object in one update, leaving out
// rows whose two cells are blank; a cell that is no number counts as 0.
// Cancel leaves the object. The dialog is one per process (TRParthEditForm),
// made on first use with the application as owner and freed by the
// package's ending. Main thread only.
#pragma once

#include "design/TRAlphaColorEditFormUnit.h"
#include "design/TRDualTapsStringGrid.h"

class TTRParthEditForm : public TForm {
  FV_CLASS(TTRParthEditForm, TForm)
  explicit TTRParthEditForm(TComponent* AOwner) : TForm(AOwner) {}

  void SetPoints(TQBGPPoints* APoints);
  void PopulatePoints();
  void FormCreate(TObject* Sender);
  void FormDestroy(TObject* Sender);

  TPanel* Panel1 = nullptr;
  TPanel* Panel2 = nullptr;
  TBitBtn* OKButton = nullptr;
  TBitBtn* CancelButton = nullptr;
  TTRDualTapsStringGrid* PointsListEditor = nullptr;

private:
  TQBGPPoints* FPoints = nullptr;
};

// The one path dialog; nullptr until first use.
extern TTRParthEditForm* TRParthEditForm;

class TTRParthPropertyEditor : public TTRBasicPropertyEditor {
public:
  using TTRBasicPropertyEditor::TTRBasicPropertyEditor;
  void Edit() override;
  String GetValue() override;
  void DrawPreview(const String& Value, IGPGraphics* AGraphics, const TGPRectF& P, bool& ADrawFrame) override;
};

namespace TRParthEditFormUnit {
void Register();
void Finalize();
}  // namespace TRParthEditFormUnit
