// The editor of pictures (TQBGPImage): the value cell shows "(none)" or
// "(image)" and a thumbnail (a black-on-white diagonal hatch when empty);
// typing "(none)" or nothing clears the picture and marks the form modified;
// the ellipsis opens "Edit GDI+ Image", which shows the picture stretched and
// loads, saves or clears a working copy; only OK writes it back.
//
// Pictures are read by Qt's image readers (whatever they recognise, by
// content) and written by the drawing wrapper as BMP, JPEG or PNG; the file
// dialogs offer exactly those. A file that cannot be read or written raises
// EGPException naming it from the button's handler (the dialog stays open
// with its copy unchanged).
//
// Ownership: the dialog TRGDImageEditForm is made on first use with the
// application as owner and owns its working copy; it clears the variable when
// destroyed and is freed by the package's ending. Main thread only.
#pragma once

#include "design/TRAlphaColorEditFormUnit.h"

class TTRGDImagePropertyEditor : public TTRBasicPropertyEditor {
public:
  using TTRBasicPropertyEditor::TTRBasicPropertyEditor;
  void Edit() override;
  TPropertyAttributes GetAttributes() override { return {paDialog, paMultiSelect}; }
  String GetValue() override;
  void SetValue(const String& Value) override;
  void DrawPreview(const String& Value, IGPGraphics* AGraphics, const TGPRectF& P, bool& ADrawFrame) override;
};

class TTRGDImageEditForm : public TForm {
  FV_CLASS(TTRGDImageEditForm, TForm)
  explicit TTRGDImageEditForm(TComponent* AOwner) : TForm(AOwner) {}
  void AfterConstruction() override;
  void BeforeDestruction() override;

  TPanel* Panel1 = nullptr;
  TPanel* Panel2 = nullptr;
  TPanel* HostPanel = nullptr;
  TBitBtn* OkButton = nullptr;
  TBitBtn* BitBtn2 = nullptr;
  TBitBtn* LoadButton = nullptr;
  TBitBtn* SaveButton = nullptr;
  TBitBtn* ClearButton = nullptr;
  TImage* BitmapImage = nullptr;
  // The working copy (owned by the form, with a lock of its own).
  TQBGPImage* Image = nullptr;

  // Shows the working copy.
  void UpdateBitmap();
  // The file dialogs' filters.
  static String OpenFilter();
  static String SaveFilter();

  void LoadButtonClick(TObject* Sender);
  void SaveButtonClick(TObject* Sender);
  void ClearButtonClick(TObject* Sender);
  void FormDestroy(TObject* Sender);
};

extern TTRGDImageEditForm* TRGDImageEditForm;

namespace TRGDImagePropertyEditor {
void Register();
void Finalize();
}  // namespace TRGDImagePropertyEditor
