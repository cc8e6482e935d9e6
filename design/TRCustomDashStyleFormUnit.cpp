/*
 * Lets the user edit a list of Single values that a GDI+ pen takes as its dash pattern or its
 * compound array. The property editor hands the array to one modal form through SetValues, and
 * PopulateValues writes the result back only after OK, so cancelling leaves the array as it was.
 * While the form is open the list captions are the working data: the preview and the write-back
 * both parse them with TRDashValueOf. The form is made on the first Edit and reused through the
 * global TRCustomDashStyleForm, which FormDestroy and Finalize reset.
 */
#include "design/TRCustomDashStyleFormUnit.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "design/TRGPButtonGlyphs.h"
#include "design/TremsaBasicUnits.h"

TTRCustomDashStyleForm* TRCustomDashStyleForm = nullptr;

// ----------------------------------------------------------------- numbers
double TRDashTextToFloat(const String& AText, double ADefault) {
  // The text is checked by hand before it is converted, because from_chars alone would also take
  // "inf" and "nan" or stop quietly at trailing characters. "1,5" stops at the comma and gives
  // ADefault.
  const String t = Trim(AText);
  // A decimal number only: sign, digits with at most one ".", an exponent.
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-'))
    ++i;
  // from_chars refuses a leading "+", so conversion starts after the sign and the return puts a
  // minus back: "-2.5e1" is read as 2.5e1 and returned as -25.
  const std::size_t mantissa = i;
  bool digits = false, point = false;
  for (; i < t.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(t[i])))
      digits = true;
    else if (t[i] == '.' && !point)
      point = true;
    else
      break;
  }
  // Catches empty text, a lone sign and a lone ".". Past this point t has at least one character,
  // which the t[0] at the end relies on.
  if (!digits)
    return ADefault;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-'))
      ++j;
    const std::size_t expDigits = j;
    while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j])))
      ++j;
    // An exponent mark needs digits after it, so "1e" and "1e+" give ADefault.
    if (j == expDigits)
      return ADefault;
    i = j;
  }
  if (i != t.size())
    return ADefault;
  double v = 0;
  const char* first = t.data() + mantissa;
  const auto r = std::from_chars(first, t.data() + t.size(), v, std::chars_format::general);
  // Well-formed text can still be out of range: "1e999" sets r.ec and gives ADefault.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v))
    return ADefault;
  return t[0] == '-' ? -v : v;
}

String TRDashFloatToText(double AValue) {
  char buf[64];
  // Fifteen digits show a Single's own rounding: 0.1 stored as a Single comes out as
  // 0.100000001490116, which parses back to the same Single.
  std::snprintf(buf, sizeof buf, "%.15g", AValue);
  String s = buf;
  // "%g" writes the decimal point of the C locale, which the program keeps.
  for (char& c : s)
    if (c == ',')
      c = '.';
  return s;
}

namespace {

// Text that is not a number counts as 1.
Single TRDashValueOf(const String& ACaption) { return Single(TRDashTextToFloat(ACaption, 1.0)); }

}  // namespace

// -------------------------------------------- TTRCustomDashPropertyEditor
String TTRCustomDashPropertyEditor::GetValue() {
  TQBGPSingleArray* values = EditedObject<TQBGPSingleArray>();
  return IntToStr(Int64(values ? values->GetCount() : 0));
}

void TTRCustomDashPropertyEditor::Edit() {
  TQBGPSingleArray* values = EditedObject<TQBGPSingleArray>();
  if (!values)
    return;
  if (!TRCustomDashStyleForm)
    TRCustomDashStyleForm = Create<TTRCustomDashStyleForm>(Application());
  // IsCompound() is passed on because it decides both the upper limit on typed values and the kind
  // of pen in the form's preview.
  TRCustomDashStyleForm->SetValues(values, IsCompound());
  if (TRCustomDashStyleForm->ShowModal() == mrOk) {
    TRCustomDashStyleForm->PopulateValues();
    // Called after the refill, so whoever reacts to the change finds the new values in the array.
    Modified();
  }
}

void TTRCustomDashPropertyEditor::DrawPreview(const String&, IGPGraphics* G, const TGPRectF& P, bool&) {
  TQBGPSingleArray* values = EditedObject<TQBGPSingleArray>();
  const std::vector<Single> items = values ? values->GetItems() : std::vector<Single>{};
  Ref<IGPPen> pen;
  if (items.empty()) {
    pen = Make<TGPPen, IGPPen>(0xFF000000, 1.0f);
  } else if (IsCompound()) {
    // A compound array splits the line lengthwise into parallel stripes, which need a wide pen to
    // be seen; dashes show at width 1.
    pen = Make<TGPPen, IGPPen>(0xFF000000, 8.0f);
    pen->SetCompoundArray(items);
  } else {
    pen = Make<TGPPen, IGPPen>(0xFF000000, 1.0f);
    pen->SetDashPattern(items);
  }
  try {
    G->DrawLine(pen.get(), P.X, P.Y + P.Height / 2, P.X + P.Width, P.Y + P.Height / 2);
  } catch (...) {
    // The framed swatch stays empty.
  }
}

// ------------------------------------------------- TTRCustomDashStyleForm
void TTRCustomDashStyleForm::AfterConstruction() {
  TForm::AfterConstruction();
  TRGPSetButtonGlyph(AddButton, gkAdd);
  TRGPSetButtonGlyph(InsertButton, gkInsert);
  TRGPSetButtonGlyph(DeleteButton, gkDelete);
  TRGPSetButtonGlyph(EditButton, gkEdit);
}

void TTRCustomDashStyleForm::SetValues(TQBGPSingleArray* ADash, bool AIsCompaund) {
  // The array is kept for PopulateValues to refill, while the list holds only text made from it.
  // ADash must not be null, which Edit checks beforehand.
  FCustomDash = ADash;
  FIsCompaund = AIsCompaund;
  ActiveControl = ListView;
  TListItems* items = ListView->Items();
  items->BeginUpdate();
  items->Clear();
  for (Single v : ADash->GetItems())
    items->Add()->SetCaption(TRDashFloatToText(v));
  items->EndUpdate();
  PreviewPaintBox->Invalidate();
}

void TTRCustomDashStyleForm::PopulateValues() {
  if (!FCustomDash)
    return;
  TListItems* items = ListView->Items();
  // Rows are read from top to bottom, so the order shown becomes the order stored.
  FCustomDash->BeginUpdate();
  FCustomDash->Clear();
  for (Integer i = 0; i < items->Count(); ++i)
    FCustomDash->Add(TRDashValueOf(items->Item(i)->Caption()));
  FCustomDash->EndUpdate();
}

void TTRCustomDashStyleForm::SetButtonRoles(bool AEditing) {
  // During a caption edit Enter and Esc belong to the edit box. Without this they would press OK
  // or Cancel and close the dialog.
  OKButton->Default = !AEditing;
  CancelButton->Cancel = !AEditing;
}

void TTRCustomDashStyleForm::AddButtonClick(TObject*) {
  TListItem* item = ListView->Items()->Add();
  // The caption is set before editing starts, so the row already holds a usable value if the edit
  // is abandoned.
  item->SetCaption("1.0");
  item->EditCaption();
  PreviewPaintBox->Invalidate();
}

void TTRCustomDashStyleForm::InsertButtonClick(TObject*) {
  TListItem* selected = ListView->Selected();
  // The new row takes the selected row's place: with row 2 selected it becomes row 2 and the old
  // one row 3. With no selection it goes to the end.
  TListItem* item = selected ? ListView->Items()->Insert(selected->Index()) : ListView->Items()->Add();
  item->SetCaption("1.0");
  item->EditCaption();
  PreviewPaintBox->Invalidate();
}

void TTRCustomDashStyleForm::DeleteActionExecute(TObject*) {
  TListItems* items = ListView->Items();
  // Runs backwards because a deletion shifts the later rows up. Going forwards with rows 1 and 2
  // selected, deleting 1 would move 2 into its place and the loop would skip it.
  for (Integer i = items->Count() - 1; i >= 0; --i)
    if (items->Item(i)->Selected())
      items->Delete(i);
  PreviewPaintBox->Invalidate();
}

void TTRCustomDashStyleForm::EditActionExecute(TObject*) {
  // Editing works on the focused row, deletion on the selected ones, so the two update handlers
  // test different things.
  if (TListItem* item = ListView->ItemFocused())
    item->EditCaption();
}

void TTRCustomDashStyleForm::DeleteActionUpdate(TObject*) { DeleteAction->SetEnabled(ListView->SelCount() > 0); }

void TTRCustomDashStyleForm::EditActionUpdate(TObject*) { EditAction->SetEnabled(ListView->ItemFocused() != nullptr); }

void TTRCustomDashStyleForm::ListViewEditing(TObject*, TListItem*, bool& AllowEdit) {
  SetButtonRoles(true);
  AllowEdit = true;
}

void TTRCustomDashStyleForm::ListViewEdited(TObject*, TListItem*, String& S) {
  // S is rewritten in place, so the list shows the value actually used: "abc" becomes "1", and
  // "1.5" stays for dashes but becomes "1" for a compound array.
  Single v = TRDashValueOf(S);
  if (v < 0)
    v = 0;
  // Compound entries are fractions of the pen's width, so 1 is the far edge.
  if (FIsCompaund && v > 1)
    v = 1;
  S = TRDashFloatToText(v);
  SetButtonRoles(false);
  PreviewPaintBox->Invalidate();
}

void TTRCustomDashStyleForm::ListViewKeyPress(TObject*, char& Key) {
  // A zero Key drops the character. The finished text is still checked in ListViewEdited.
  if (ListView->IsEditing() && ListView->Selected() && !(Key >= '0' && Key <= '9') && Key != '.')
    Key = 0;
}

// Sets the button roles from the list's real state, which also restores them when an edit ends
// without ListViewEdited being called.
void TTRCustomDashStyleForm::ActionList1Update(TBasicAction*, bool&) { SetButtonRoles(ListView->IsEditing()); }

void TTRCustomDashStyleForm::PreviewPaintBoxPaint(TObject*) {
  Ref<IGPGraphics> g = Make<TGPGraphics, IGPGraphics>(PreviewPaintBox->Canvas());
  const Integer w = PreviewPaintBox->Width(), h = PreviewPaintBox->Height();
  g->FillRectangle(Make<TGPSolidBrush, IGPBrush>(0xFFFFFFFF).get(), MakeRect(0, 5, w - 5, h - 10));
  TListItems* items = ListView->Items();
  if (items->Count() == 0)
    return;
  std::vector<Single> values;
  for (Integer i = 0; i < items->Count(); ++i)
    values.push_back(TRDashValueOf(items->Item(i)->Caption()));
  // A list the pen refuses with an exception is reported in red in the preview instead of letting
  // the exception leave the paint handler.
  try {
    Ref<IGPPen> pen;
    if (FIsCompaund) {
      pen = Make<TGPPen, IGPPen>(0xFF000000, 10.0f);
      pen->SetCompoundArray(values);
    } else {
      pen = Make<TGPPen, IGPPen>(0xFF000000, 2.0f);
      pen->SetDashPattern(values);
    }
    g->DrawLine(pen.get(), TGPPoint{0, h / 2}, TGPPoint{w - 5, h / 2});
  } catch (...) {
    Ref<IGPFont> font = Make<TGPFont, IGPFont>("Microsoft Sans Serif", 16.0f, FontStyleRegular, UnitPoint);
    g->DrawString("Invalid Parameters", font.get(), MakePointF(5, 2),
                  Make<TGPSolidBrush, IGPBrush>(0xFFFF0000).get());
  }
}

void TTRCustomDashStyleForm::FormDestroy(TObject*) {
  // The test keeps another instance's destruction from clearing the pointer to the shared form.
  if (TRCustomDashStyleForm == this)
    TRCustomDashStyleForm = nullptr;
}

FV_PUBLISHED(TTRCustomDashStyleForm,
  .Field("Panel1", &TTRCustomDashStyleForm::Panel1)
  .Field("Panel2", &TTRCustomDashStyleForm::Panel2)
  .Field("OKButton", &TTRCustomDashStyleForm::OKButton)
  .Field("CancelButton", &TTRCustomDashStyleForm::CancelButton)
  .Field("AddButton", &TTRCustomDashStyleForm::AddButton)
  .Field("InsertButton", &TTRCustomDashStyleForm::InsertButton)
  .Field("DeleteButton", &TTRCustomDashStyleForm::DeleteButton)
  .Field("EditButton", &TTRCustomDashStyleForm::EditButton)
  .Field("ActionList1", &TTRCustomDashStyleForm::ActionList1)
  .Field("DeleteAction", &TTRCustomDashStyleForm::DeleteAction)
  .Field("EditAction", &TTRCustomDashStyleForm::EditAction)
  .Field("Panel3", &TTRCustomDashStyleForm::Panel3)
  .Field("Panel4", &TTRCustomDashStyleForm::Panel4)
  .Field("Panel5", &TTRCustomDashStyleForm::Panel5)
  .Field("PreviewPaintBox", &TTRCustomDashStyleForm::PreviewPaintBox)
  .Field("ListView", &TTRCustomDashStyleForm::ListView)
  .Method("AddButtonClick", &TTRCustomDashStyleForm::AddButtonClick)
  .Method("InsertButtonClick", &TTRCustomDashStyleForm::InsertButtonClick)
  .Method("DeleteActionExecute", &TTRCustomDashStyleForm::DeleteActionExecute)
  .Method("EditActionExecute", &TTRCustomDashStyleForm::EditActionExecute)
  .Method("DeleteActionUpdate", &TTRCustomDashStyleForm::DeleteActionUpdate)
  .Method("EditActionUpdate", &TTRCustomDashStyleForm::EditActionUpdate)
  .Method("ListViewEditing", &TTRCustomDashStyleForm::ListViewEditing)
  .Method("ListViewEdited", &TTRCustomDashStyleForm::ListViewEdited)
  .Method("ListViewKeyPress", &TTRCustomDashStyleForm::ListViewKeyPress)
  .Method("ActionList1Update", &TTRCustomDashStyleForm::ActionList1Update)
  .Method("PreviewPaintBoxPaint", &TTRCustomDashStyleForm::PreviewPaintBoxPaint)
  .Method("FormDestroy", &TTRCustomDashStyleForm::FormDestroy))

// ----------------------------------------------------------------- unit
namespace TRCustomDashStyleFormUnit {

void Register() {
  // The class of the array property selects the editor, one for dashes and one for compound
  // arrays.
  RegisterPropertyEditor(&TQBGPCustomDash::StaticClassInfo().TypeInfo, nullptr, "",
                         PropertyEditorClass<TTRCustomDashPropertyEditor>());
  RegisterPropertyEditor(&TQBGPPenCompound::StaticClassInfo().TypeInfo, nullptr, "",
                         PropertyEditorClass<TTRPenCompoundPropertyEditor>());
}

void Finalize() {
  // Freeing the form may already clear the pointer through FormDestroy; the assignment after it
  // holds in either case.
  if (TRCustomDashStyleForm)
    TRCustomDashStyleForm->Free();
  TRCustomDashStyleForm = nullptr;
}

}  // namespace TRCustomDashStyleFormUnit

namespace {
// The constant exists for its initialiser, which hands over Register and Finalize during static
// initialisation, with no explicit call needed.
const bool TRCustomDashStyleFormUnitJoined =
    TremsaJoinUnit(&TRCustomDashStyleFormUnit::Register, &TRCustomDashStyleFormUnit::Finalize);
}  // namespace
