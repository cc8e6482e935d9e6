/*
 * Shows a TQBGPColors object in the inspector and edits it through a list of colour texts. The
 * property editor loads the shared dialog with SetColors, runs it modally, and after OK calls
 * PopulateColors to turn the texts back into colours. Everything the buttons do in between changes
 * just the list box, so the object keeps its old colours until then. Each colour passes through
 * RGBAColorToString and StringToRGBAColor, and the two must stay inverse to each other.
 */
#include "design/TRColorsEditFormUnit.h"

#include "design/TRGPButtonGlyphs.h"
#include "design/TremsaBasicUnits.h"

TTRColorsEditForm* TRColorsEditForm = nullptr;

// ------------------------------------------------ TTRColorsPropertyEditor
String TTRColorsPropertyEditor::GetValue() {
  TQBGPColors* colors = EditedObject<TQBGPColors>();
  return IntToStr(Int64(colors ? colors->GetCount() : 0));
}

void TTRColorsPropertyEditor::Edit() {
  TQBGPColors* colors = EditedObject<TQBGPColors>();
  if (!colors)
    return;
  if (!TRColorsEditForm)
    TRColorsEditForm = Create<TTRColorsEditForm>(Application());
  // Loading comes before ShowModal each time, since the form is reused and still holds the list of
  // the last object.
  TRColorsEditForm->SetColors(colors);
  if (TRColorsEditForm->ShowModal() == mrOk) {
    TRColorsEditForm->PopulateColors();
    Modified();
  }
}

void TTRColorsPropertyEditor::DrawPreview(const String&, IGPGraphics* G, const TGPRectF& P, bool&) {
  TQBGPColors* colors = EditedObject<TQBGPColors>();
  const std::vector<TAlphaColor> items = colors ? colors->GetItems() : std::vector<TAlphaColor>{};
  // An empty list, or no object, gives a white cell; returning here also keeps the stripe width
  // below from dividing by zero.
  if (items.empty()) {
    G->FillRectangle(Make<TGPSolidBrush, IGPBrush>(0xFFFFFFFF).get(), P);
    return;
  }
  // The pattern goes down first so that it shows through colours with partial alpha.
  TRFillTransparencyPattern(G, P);
  // A cell 90 wide with 3 colours gets stripes of 30, starting at 0, 30 and 60 from its left edge.
  const Single w = P.Width / Single(items.size());
  TGPRectF cell = MakeRectF(P.X, P.Y, w, P.Height);
  for (TAlphaColor c : items) {
    G->FillRectangle(Make<TGPSolidBrush, IGPBrush>(c).get(), cell);
    cell.X += w;
  }
}

// ------------------------------------------------------ TTRColorsEditForm
void TTRColorsEditForm::AfterConstruction() {
  // The base call comes first: the button pointers start as null and are set when the form is
  // read.
  TForm::AfterConstruction();
  TRGPSetButtonGlyph(AddButton, gkAdd);
  TRGPSetButtonGlyph(InsertButton, gkInsert);
  TRGPSetButtonGlyph(DeleteButton, gkDelete);
  TRGPSetButtonGlyph(EditButton, gkEdit);
}

void TTRColorsEditForm::SetColors(TQBGPColors* AColors) {
  FColors = AColors;
  ActiveControl = ColorsListBox;
  TStringList* items = ColorsListBox->Items();
  items->BeginUpdate();
  items->Clear();
  for (TAlphaColor c : AColors->GetItems())
    items->Add(RGBAColorToString(c));
  items->EndUpdate();
}

void TTRColorsEditForm::PopulateColors() {
  // Without an earlier SetColors there is no object to write to.
  if (!FColors)
    return;
  TStringList* items = ColorsListBox->Items();
  FColors->BeginUpdate();
  FColors->Clear();
  for (Integer i = 0; i < items->Count(); ++i)
    FColors->Add(StringToRGBAColor(items->Strings(i)));
  FColors->EndUpdate();
}

void TTRColorsEditForm::Edit(Integer Index) {
  TStringList* items = ColorsListBox->Items();
  // An index outside the list is ignored, so callers may pass a stale one.
  if (Index < 0 || Index >= items->Count())
    return;
  // This dialog gets no owner, unlike the colour list, and is kept in its variable for the next
  // use.
  if (!TRAlphaColorEditForm)
    TRAlphaColorEditForm = Create<TTRAlphaColorEditForm>(nullptr);
  TRAlphaColorEditForm->SetGPColor(StringToRGBAColor(items->Strings(Index)));
  if (TRAlphaColorEditForm->ShowModal() == mrOk) {
    items->SetStrings(Index, RGBAColorToString(TRAlphaColorEditForm->GPColor()));
    ColorsListBox->SetItemIndex(Index);
  }
}

// New entries start as opaque red: alpha FF, red FF, green and blue 00.
void TTRColorsEditForm::AddButtonClick(TObject*) { ColorsListBox->Items()->Add(RGBAColorToString(0xFFFF0000)); }

void TTRColorsEditForm::InsertButtonClick(TObject*) {
  const Integer i = ColorsListBox->ItemIndex();
  // The new entry takes the current one's place and pushes it down: with entry 1 current it
  // becomes entry 1 and the old one entry 2. With no current entry it goes to the end.
  if (i >= 0 && i < ColorsListBox->Count())
    ColorsListBox->Items()->Insert(i, RGBAColorToString(0xFFFF0000));
  else
    ColorsListBox->Items()->Add(RGBAColorToString(0xFFFF0000));
}

void TTRColorsEditForm::DeleteButtonClick(TObject*) {
  // Runs from the end because a deletion shifts the later entries up. With 1 and 2 selected, going
  // forward would delete 1, find the old 2 at index 1 and step past it.
  for (Integer i = ColorsListBox->Count() - 1; i >= 0; --i)
    if (ColorsListBox->Selected(i))
      ColorsListBox->Items()->Delete(i);
}

void TTRColorsEditForm::EditButtonClick(TObject*) {
  const Integer i = ColorsListBox->ItemIndex();
  if (i >= 0)
    Edit(i);
}

void TTRColorsEditForm::ColorsListBoxDblClick(TObject* Sender) { EditButtonClick(Sender); }

void TTRColorsEditForm::DeleteActionUpdate(TObject*) {
  Integer selected = 0;
  for (Integer i = 0; i < ColorsListBox->Count(); ++i)
    selected += ColorsListBox->Selected(i) ? 1 : 0;
  DeleteAction->SetEnabled(selected > 0 || ColorsListBox->ItemIndex() >= 0);
}

// Editing concerns the one current entry, so the number of selected entries plays no part here.
void TTRColorsEditForm::EditActionUpdate(TObject*) { EditAction->SetEnabled(ColorsListBox->ItemIndex() >= 0); }

void TTRColorsEditForm::ColorsListBoxDrawItem(TWinControl*, Integer Index, const TRect& R, TOwnerDrawState State) {
  TCanvas* canvas = ColorsListBox->Canvas();
  // The background is painted before the index check, so a row without an entry is still cleared.
  canvas->FillRect(R);
  if (Index < 0 || Index >= ColorsListBox->Count())
    return;
  const String text = ColorsListBox->Items()->Strings(Index);
  const Integer h = R.Bottom - R.Top;
  // The swatch column is about twice as wide as high: a row 16 high gives 28, so the text starts
  // 30 from the left and the swatch measures 26 x 14.
  const Integer s = 2 * (h - 2);
  // A clear brush keeps TextOut from painting a box behind the text; the solid style is put back
  // for the next row's FillRect.
  canvas->Brush()->Style = bsClear;
  canvas->TextOut(R.Left + s + 2, R.Top, text);
  canvas->Brush()->Style = bsSolid;
  // The swatch cannot raise: the colour comes through StringToRGBAColor.
  try {
    Ref<IGPGraphics> g = Make<TGPGraphics, IGPGraphics>(canvas);
    const TGPRectF q = MakeRectF(Single(R.Left + 1), Single(R.Top + 1), Single(s - 2), Single(h - 2));
    TRDrawColorPreview(g.get(), q, StringToRGBAColor(text), State.Contains(odSelected));
  } catch (...) {
  }
}

// Clears the variable when the form goes by way of its owner, so that Finalize does not free it a
// second time.
void TTRColorsEditForm::FormDestroy(TObject*) {
  if (TRColorsEditForm == this)
    TRColorsEditForm = nullptr;
}

// The form's controls and handlers are published under their names; a renamed member needs its
// string here changed along with it.
FV_PUBLISHED(TTRColorsEditForm,
  .Field("ColorsListBox", &TTRColorsEditForm::ColorsListBox)
  .Field("Panel1", &TTRColorsEditForm::Panel1)
  .Field("Panel2", &TTRColorsEditForm::Panel2)
  .Field("BitBtn4", &TTRColorsEditForm::BitBtn4)
  .Field("BitBtn5", &TTRColorsEditForm::BitBtn5)
  .Field("AddButton", &TTRColorsEditForm::AddButton)
  .Field("InsertButton", &TTRColorsEditForm::InsertButton)
  .Field("DeleteButton", &TTRColorsEditForm::DeleteButton)
  .Field("EditButton", &TTRColorsEditForm::EditButton)
  .Field("ActionList1", &TTRColorsEditForm::ActionList1)
  .Field("DeleteAction", &TTRColorsEditForm::DeleteAction)
  .Field("EditAction", &TTRColorsEditForm::EditAction)
  .Method("AddButtonClick", &TTRColorsEditForm::AddButtonClick)
  .Method("InsertButtonClick", &TTRColorsEditForm::InsertButtonClick)
  .Method("DeleteButtonClick", &TTRColorsEditForm::DeleteButtonClick)
  .Method("EditButtonClick", &TTRColorsEditForm::EditButtonClick)
  .Method("ColorsListBoxDblClick", &TTRColorsEditForm::ColorsListBoxDblClick)
  .Method("DeleteActionUpdate", &TTRColorsEditForm::DeleteActionUpdate)
  .Method("EditActionUpdate", &TTRColorsEditForm::EditActionUpdate)
  .Method("ColorsListBoxDrawItem", &TTRColorsEditForm::ColorsListBoxDrawItem)
  .Method("FormDestroy", &TTRColorsEditForm::FormDestroy))

// ----------------------------------------------------------------- unit
namespace TRColorsEditFormUnit {

void Register() {
  RegisterPropertyEditor(&TQBGPColors::StaticClassInfo().TypeInfo, nullptr, "",
                         PropertyEditorClass<TTRColorsPropertyEditor>());
}

void Finalize() {
  if (TRColorsEditForm)
    TRColorsEditForm->Free();
  TRColorsEditForm = nullptr;
}

}  // namespace TRColorsEditFormUnit

namespace {
// Evaluated for its side effect during static initialisation: it passes both functions of the unit
// on.
const bool TRColorsEditFormUnitJoined = TremsaJoinUnit(&TRColorsEditFormUnit::Register, &TRColorsEditFormUnit::Finalize);
}  // namespace
