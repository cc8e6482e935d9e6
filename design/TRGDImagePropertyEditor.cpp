/*
 * Links a picture property in the designer to a modal form that works on a copy. The property
 * editor reads and clears the edited picture directly; Edit copies it into the form's Image, runs
 * the form and copies it back on mrOk. The form's buttons change only Image, and UpdateBitmap has
 * to follow each change because the screen shows a separate bitmap. One form pointer is shared by
 * Edit, FormDestroy and Finalize, and a constant at the end passes Register and Finalize on during
 * static initialisation.
 */
#include "design/TRGDImagePropertyEditor.h"

#include <QByteArray>
#include <QImageReader>
#include <QList>

#include <memory>

#include "design/TremsaBasicUnits.h"
#include "pins/QBLock.h"

TTRGDImageEditForm* TRGDImageEditForm = nullptr;

// ------------------------------------------------ TTRGDImagePropertyEditor
String TTRGDImagePropertyEditor::GetValue() {
  TQBGPImage* image = EditedObject<TQBGPImage>();
  return !image || image->IsEmpty() ? "(none)" : "(image)";
}

void TTRGDImagePropertyEditor::SetValue(const String& Value) {
  // Other text is ignored, so confirming the cell's own "(image)" leaves the picture alone. An
  // already empty picture returns before Modified and does not mark the form as changed.
  if (Value != "(none)" && !Value.empty())
    return;
  TQBGPImage* image = EditedObject<TQBGPImage>();
  if (!image || image->IsEmpty())
    return;
  image->Clear();
  // The form changed: the designer has to save it.
  Modified();
}

void TTRGDImagePropertyEditor::Edit() {
  TQBGPImage* image = EditedObject<TQBGPImage>();
  if (!image)
    return;
  if (!TRGDImageEditForm)
    TRGDImageEditForm = Create<TTRGDImageEditForm>(Application());
  // The form is kept between uses, so the focus and the picture of the last session have to be
  // replaced before it is shown.
  TRGDImageEditForm->ActiveControl = TRGDImageEditForm->OkButton;
  TRGDImageEditForm->Image->Assign(image);
  TRGDImageEditForm->UpdateBitmap();
  if (TRGDImageEditForm->ShowModal() == mrOk) {
    image->Assign(TRGDImageEditForm->Image);
    Modified();
  }
}

void TTRGDImagePropertyEditor::DrawPreview(const String&, IGPGraphics* G, const TGPRectF& P, bool&) {
  TQBGPImage* image = EditedObject<TQBGPImage>();
  Ref<IGPImage> picture = image ? image->GetGPImage() : Ref<IGPImage>();
  // Covers both a missing edited object and a picture object that yields no GDI+ image; DrawImage
  // below needs a real one.
  if (!picture) {
    Ref<IGPBrush> hatch = Make<TGPHatchBrush, IGPBrush>(HatchStyleBackwardDiagonal, 0xFF000000, 0xFFFFFFFF);
    G->FillRectangle(hatch.get(), P);
    return;
  }
  G->DrawImage(picture.get(), P);
}

// ------------------------------------------------------ TTRGDImageEditForm
void TTRGDImageEditForm::AfterConstruction() {
  TForm::AfterConstruction();
  Image = Create<TQBGPImage>(this, TQBLock::Create());
}

void TTRGDImageEditForm::BeforeDestruction() {
  // The working copy goes first, while the form around it is still whole.
  FreeAndNil(Image);
  TForm::BeforeDestruction();
}

void TTRGDImageEditForm::UpdateBitmap() {
  TBitmap* picture = BitmapImage->Picture();
  Ref<IGPImage> img = Image->GetGPImage();
  if (img) {
    // Shrinking to nothing first makes the next call a real change of size even when the new
    // picture is as large as the old one.
    picture->SetSize(0, 0);
    picture->SetSize(Integer(img->GetWidth()), Integer(img->GetHeight()));
    Ref<IGPGraphics> g = Make<TGPGraphics, IGPGraphics>(picture->Canvas());
    g->DrawImage(img.get(), 0, 0);
  } else {
    picture->SetSize(0, 0);
  }
  BitmapImage->Invalidate();
  HostPanel->Invalidate();
}

String TTRGDImageEditForm::OpenFilter() {
  // The picture kinds of the usual list that Qt's readers know.
  QList<QByteArray> known = QImageReader::supportedImageFormats();
  struct Kind {
    const char* Name;
    std::vector<const char*> Extensions;
  };
  const Kind kinds[] = {{"Bitmap", {"bmp"}}, {"JPEG", {"jpg", "jpeg"}}, {"Gif", {"gif"}},
                        {"Tiff", {"tiff"}},  {"PNG", {"png"}},          {"Metafile", {"emf"}}};
  String all, each;
  for (const Kind& k : kinds) {
    String patterns;
    // The comparison is exact and Qt lists its formats in lower case, so the extensions in the
    // table must be lower case too.
    for (const char* ext : k.Extensions)
      if (known.contains(QByteArray(ext)))
        patterns += String(patterns.empty() ? "" : ";") + "*." + ext;
    if (patterns.empty())
      continue;
    // With both JPEG extensions known, patterns is "*.jpg;*.jpeg": it joins the combined first
    // entry and also forms "|JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg".
    all += (all.empty() ? "" : ";") + patterns;
    each += "|" + String(k.Name) + " (" + patterns + ")|" + patterns;
  }
  return "Image Files|" + all + each + "|All Files|*.*";
}

String TTRGDImageEditForm::SaveFilter() {
  // The kinds the drawing wrapper writes (it chooses by the extension).
  return "Bitmap (*.bmp)|*.bmp|JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg|PNG (*.png)|*.png";
}

void TTRGDImageEditForm::LoadButtonClick(TObject*) {
  // The unique_ptr frees the dialog when the handler ends, also when loading throws, so dialogs do
  // not pile up under the form.
  std::unique_ptr<TOpenDialog, TObjectFree> dialog(Create<TOpenDialog>(this));
  dialog->Filter = OpenFilter();
  dialog->Options.Include(ofFileMustExist);
  if (!dialog->Execute())
    return;
  Image->LoadFromFile(dialog->FileName);
  UpdateBitmap();
}

void TTRGDImageEditForm::SaveButtonClick(TObject*) {
  std::unique_ptr<TSaveDialog, TObjectFree> dialog(Create<TSaveDialog>(this));
  dialog->Filter = SaveFilter();
  if (!dialog->Execute())
    return;
  Image->SaveToFile(dialog->FileName);
}

void TTRGDImageEditForm::ClearButtonClick(TObject*) {
  Image->Clear();
  UpdateBitmap();
}

void TTRGDImageEditForm::FormDestroy(TObject*) {
  // Only the shared form may clear the variable; destroying another instance must leave it alone.
  if (TRGDImageEditForm == this)
    TRGDImageEditForm = nullptr;
}

FV_PUBLISHED(TTRGDImageEditForm,
  .Field("Panel1", &TTRGDImageEditForm::Panel1)
  .Field("Panel2", &TTRGDImageEditForm::Panel2)
  .Field("HostPanel", &TTRGDImageEditForm::HostPanel)
  .Field("OkButton", &TTRGDImageEditForm::OkButton)
  .Field("BitBtn2", &TTRGDImageEditForm::BitBtn2)
  .Field("LoadButton", &TTRGDImageEditForm::LoadButton)
  .Field("SaveButton", &TTRGDImageEditForm::SaveButton)
  .Field("ClearButton", &TTRGDImageEditForm::ClearButton)
  .Field("BitmapImage", &TTRGDImageEditForm::BitmapImage)
  .Method("LoadButtonClick", &TTRGDImageEditForm::LoadButtonClick)
  .Method("SaveButtonClick", &TTRGDImageEditForm::SaveButtonClick)
  .Method("ClearButtonClick", &TTRGDImageEditForm::ClearButtonClick)
  .Method("FormDestroy", &TTRGDImageEditForm::FormDestroy))

// ----------------------------------------------------------------- unit
namespace TRGDImagePropertyEditor {

void Register() {
  // The null class and empty name put no limit on the component or the property: the type alone
  // selects this editor.
  RegisterPropertyEditor(&TQBGPImage::StaticClassInfo().TypeInfo, nullptr, "",
                         PropertyEditorClass<TTRGDImagePropertyEditor>());
}

void Finalize() {
  // Null when the dialog was never opened, or when FormDestroy has already cleared the variable.
  if (TRGDImageEditForm)
    TRGDImageEditForm->Free();
  TRGDImageEditForm = nullptr;
}

}  // namespace TRGDImagePropertyEditor

namespace {
const bool TRGDImagePropertyEditorJoined =
    TremsaJoinUnit(&TRGDImagePropertyEditor::Register, &TRGDImagePropertyEditor::Finalize);
}  // namespace
