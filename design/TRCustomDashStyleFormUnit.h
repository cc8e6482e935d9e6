// The editors of a pen's number arrays: custom dash lengths
// (TQBGPCustomDash) and compound bands (TQBGPPenCompound). The value cell
// shows the count and a line drawn with the array (1-pixel dashes, an
// 8-pixel compound pen); the ellipsis opens one dialog for both, a list of
// numbers edited in place with a live preview line. Edited numbers are
// clamped: below 0 becomes 0, and for compound arrays above 1 becomes 1;
// text that is no number counts as 1.0. Numbers are read and written with
// "." in every locale. Only OK rewrites the object (one update bracket) and
// marks the form modified.
//
// Ownership: the dialog TRCustomDashStyleForm is made on first use with the
// application as owner, clears the variable when destroyed, and is freed by
// the package's ending. Main thread only.
#pragma once

#include "design/TRAlphaColorEditFormUnit.h"
#include "platform/vcl/ActnList.h"

class TTRCustomDashPropertyEditor : public TTRBasicPropertyEditor {
public:
  using TTRBasicPropertyEditor::TTRBasicPropertyEditor;
  void Edit() override;
  String GetValue() override;
  void DrawPreview(const String& Value, IGPGraphics* AGraphics, const TGPRectF& P, bool& ADrawFrame) override;
  virtual bool IsCompound() { return false; }
};

class TTRPenCompoundPropertyEditor : public TTRCustomDashPropertyEditor {
public:
  using TTRCustomDashPropertyEditor::TTRCustomDashPropertyEditor;
  bool IsCompound() override { return true; }
};

class TTRCustomDashStyleForm : public TForm {
  FV_CLASS(TTRCustomDashStyleForm, TForm)
  explicit TTRCustomDashStyleForm(TComponent* AOwner) : TForm(AOwner) {}
  // Reads the form, then gives the buttons their glyphs.
  void AfterConstruction() override;

  TPanel* Panel1 = nullptr;
  TPanel* Panel2 = nullptr;
  TBitBtn* OKButton = nullptr;
  TBitBtn* CancelButton = nullptr;
  TBitBtn* AddButton = nullptr;
  TBitBtn* InsertButton = nullptr;
  TBitBtn* DeleteButton = nullptr;
  TBitBtn* EditButton = nullptr;
  TActionList* ActionList1 = nullptr;
  TAction* DeleteAction = nullptr;
  TAction* EditAction = nullptr;
  TPanel* Panel3 = nullptr;
  TPanel* Panel4 = nullptr;
  TPanel* Panel5 = nullptr;
  TPaintBox* PreviewPaintBox = nullptr;
  TListView* ListView = nullptr;

  // Loads the list from ADash (kept, not owned, until PopulateValues);
  // AIsCompaund: the array is a compound array.
  void SetValues(TQBGPSingleArray* ADash, bool AIsCompaund);
  // Rewrites the object from the captions, in one update bracket.
  void PopulateValues();

  void AddButtonClick(TObject* Sender);
  void InsertButtonClick(TObject* Sender);
  void DeleteActionExecute(TObject* Sender);
  void EditActionExecute(TObject* Sender);
  void DeleteActionUpdate(TObject* Sender);
  void EditActionUpdate(TObject* Sender);
  void ListViewEditing(TObject* Sender, TListItem* Item, bool& AllowEdit);
  void ListViewEdited(TObject* Sender, TListItem* Item, String& S);
  void ListViewKeyPress(TObject* Sender, char& Key);
  void ActionList1Update(TBasicAction* Action, bool& Handled);
  void PreviewPaintBoxPaint(TObject* Sender);
  void FormDestroy(TObject* Sender);

private:
  void SetButtonRoles(bool AEditing);
  TQBGPSingleArray* FCustomDash = nullptr;
  bool FIsCompaund = false;
};

extern TTRCustomDashStyleForm* TRCustomDashStyleForm;

// Numbers as the dialog reads and writes them, with "." in every locale:
// TRDashTextToFloat gives ADefault for text that is no decimal number
// ("inf", "nan" and hexadecimal included); TRDashFloatToText writes at most
// 15 significant digits.
double TRDashTextToFloat(const String& AText, double ADefault);
String TRDashFloatToText(double AValue);

namespace TRCustomDashStyleFormUnit {
void Register();
void Finalize();
}  // namespace TRCustomDashStyleFormUnit
