// The editor of colour lists (TQBGPColors): the value cell shows the count
// and the colours as equal stripes over the transparency pattern; the
// ellipsis opens "Edit Colors", a list of colour texts with Add, Insert,
// Delete and Edit (the alpha colour dialog for one entry). The texts are the
// working copy; only OK rewrites the object (in one update bracket) and marks
// the form modified.
//
// Ownership: the dialog TRColorsEditForm is made on first use with the
// application as owner, clears the variable when destroyed, and is freed by
// the package's ending. Main thread only.
#pragma once

#include "design/TRAlphaColorEditFormUnit.h"
#include "platform/vcl/ActnList.h"

class TTRColorsPropertyEditor : public TTRBasicPropertyEditor {
public:
  using TTRBasicPropertyEditor::TTRBasicPropertyEditor;
  void Edit() override;
  String GetValue() override;
  void DrawPreview(const String& Value, IGPGraphics* AGraphics, const TGPRectF& P, bool& ADrawFrame) override;
};

class TTRColorsEditForm : public TForm {
  FV_CLASS(TTRColorsEditForm, TForm)
  explicit TTRColorsEditForm(TComponent* AOwner) : TForm(AOwner) {}
  // Reads the form, then gives the buttons their glyphs.
  void AfterConstruction() override;

  TListBox* ColorsListBox = nullptr;
  TPanel* Panel1 = nullptr;
  TPanel* Panel2 = nullptr;
  TBitBtn* BitBtn4 = nullptr;
  TBitBtn* BitBtn5 = nullptr;
  TBitBtn* AddButton = nullptr;
  TBitBtn* InsertButton = nullptr;
  TBitBtn* DeleteButton = nullptr;
  TBitBtn* EditButton = nullptr;
  TActionList* ActionList1 = nullptr;
  TAction* DeleteAction = nullptr;
  TAction* EditAction = nullptr;

  // Loads the list from AColors (kept, not owned, until PopulateColors).
  void SetColors(TQBGPColors* AColors);
  // Rewrites the object from the list texts, in one update bracket.
  void PopulateColors();
  // Edits the entry at Index with the alpha colour dialog.
  void Edit(Integer Index);

  void AddButtonClick(TObject* Sender);
  void InsertButtonClick(TObject* Sender);
  void DeleteButtonClick(TObject* Sender);
  void EditButtonClick(TObject* Sender);
  void ColorsListBoxDblClick(TObject* Sender);
  void DeleteActionUpdate(TObject* Sender);
  void EditActionUpdate(TObject* Sender);
  void ColorsListBoxDrawItem(TWinControl* Control, Integer Index, const TRect& Rect, TOwnerDrawState State);
  void FormDestroy(TObject* Sender);

private:
  TQBGPColors* FColors = nullptr;
};

extern TTRColorsEditForm* TRColorsEditForm;

namespace TRColorsEditFormUnit {
void Register();
void Finalize();
}  // namespace TRColorsEditFormUnit
