/*
 * Connects the inspector row of a TQBGPBlends object with one shared modal dialog. The property
 * editor loads the dialog through SetBlends, runs it, and after OK calls PopulateBlends to write
 * the pairs back. Between those two calls the grid's texts are the working copy: GridBlends parses
 * them afresh for each preview and once more for the final write. SetBlends must come first,
 * because PopulateBlends writes through the pointer it stores.
 */
#include "design/TRBlendsPropertyEditor.h"

#include "design/TremsaBasicUnits.h"
#include "rtl/SysUtils.h"

TTRBlendsEditForm* TRBlendsEditForm = nullptr;

namespace {
constexpr TGPColor kTRBlendsRed = 0xFFFF0000, kTRBlendsBlue = 0xFF0000FF, kTRBlendsWhite = 0xFFFFFFFF;

bool TRBlendsBlank(const String& S) { return Trim(S).empty(); }
}  // namespace

void TTRBlendsEditForm::AfterConstruction() {
  TTRDualParamsEditBasicForm::AfterConstruction();
  DataListEditor->SetCells(0, 0, "Position");
  DataListEditor->SetCells(1, 0, "Value");
}

void TTRBlendsEditForm::SetBlends(TQBGPBlends* ABlends) {
  FBlends = ABlends;
  ActivateGrid();
  const std::vector<TGPBlend> items = ABlends->GetItems();
  // One header row plus one row per pair, but at least one data row: 3 pairs give 4 rows, 0 pairs
  // give 2.
  DataListEditor->SetRowCount(std::max<Integer>(2, static_cast<Integer>(items.size()) + 1));
  // With no pairs the loop below writes nothing, so texts left in row 1 by the object edited
  // before are blanked here.
  if (items.empty()) {
    DataListEditor->SetCells(0, 1, String());
    DataListEditor->SetCells(1, 1, String());
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    DataListEditor->SetCells(0, static_cast<Integer>(i) + 1, TRGridNumberToText(items[i].Position));
    DataListEditor->SetCells(1, static_cast<Integer>(i) + 1, TRGridNumberToText(items[i].Value));
  }
  DataListEditor->SetCol(0);
  DataListEditor->SetRow(1);
  UpdatePreview();
}

std::vector<TGPBlend> TTRBlendsEditForm::GridBlends() const {
  std::vector<TGPBlend> out;
  for (Integer r = 1; r < DataListEditor->RowCount(); ++r) {
    const String p = DataListEditor->Cells(0, r), v = DataListEditor->Cells(1, r);
    // A row counts as soon as one cell is filled: "0.5" beside a blank cell gives the pair 0.5 and
    // 0.
    if (TRBlendsBlank(p) && TRBlendsBlank(v))
      continue;
    out.push_back({static_cast<Single>(TRGridTextToNumber(p)), static_cast<Single>(TRGridTextToNumber(v))});
  }
  return out;
}

void TTRBlendsEditForm::PopulateBlends() {
  // The grid is parsed before the object is touched, so an error while parsing leaves the old
  // pairs in place.
  const std::vector<TGPBlend> items = GridBlends();
  FBlends->BeginUpdate();
  try {
    FBlends->Clear();
    for (const TGPBlend& b : items)
      FBlends->Add(b);
  } catch (...) {
    // BeginUpdate needs its EndUpdate on the failing path too, before the error goes on to the
    // caller.
    FBlends->EndUpdate();
    throw;
  }
  FBlends->EndUpdate();
}

void TTRBlendsEditForm::UpdatePreview() { PreviewPaintBox->Invalidate(); }

bool TTRBlendsEditForm::PaintPreview(IGPGraphics* AGraphics, Integer AWidth, Integer AHeight) {
  AGraphics->SetSmoothingMode(SmoothingModeHighQuality);
  // A 200 x 40 box gives a strip at 0, 5 that is 195 wide and 30 high.
  const TGPRect r = MakeRect(0, 5, AWidth - 5, AHeight - 10);
  AGraphics->FillRectangle(Make<TGPSolidBrush, IGPBrush>(kTRBlendsWhite).get(), r);
  try {
    const TGPRectF rf = MakeRectF(Single(r.X), Single(r.Y), Single(r.Width), Single(r.Height));
    Ref<TGPLinearGradientBrush> brush =
        Make<TGPLinearGradientBrush>(rf, kTRBlendsRed, kTRBlendsBlue, LinearGradientModeHorizontal);
    const std::vector<TGPBlend> blends = GridBlends();
    // Fewer than three pairs leave the plain red-to-blue gradient; DrawPreview uses the same
    // limit.
    if (blends.size() >= 3)
      brush->SetBlend(blends);
    AGraphics->FillRectangle(brush.get(), r);
    return true;
  } catch (const Exception&) {
    Ref<IGPFont> font = Make<TGPFont, IGPFont>("Microsoft Sans Serif", 16.0f, FontStyleRegular);
    AGraphics->DrawString("Invalid Parameters", font.get(), MakePointF(5.0f, 2.0f),
                          Make<TGPSolidBrush, IGPBrush>(kTRBlendsRed).get());
    return false;
  }
}

void TTRBlendsEditForm::PreviewPaintBoxPaint(TObject*) {
  Ref<IGPGraphics> g = Make<TGPGraphics, IGPGraphics>(PreviewPaintBox->Canvas());
  PaintPreview(g.get(), PreviewPaintBox->Width(), PreviewPaintBox->Height());
}

// The application owns the form and may destroy it first; clearing the variable keeps Finalize
// from freeing it again and lets Edit make a new one.
void TTRBlendsEditForm::FormDestroy(TObject*) {
  if (TRBlendsEditForm == this)
    TRBlendsEditForm = nullptr;
}

FV_PUBLISHED(TTRBlendsEditForm,
  .Method("PreviewPaintBoxPaint", &TTRBlendsEditForm::PreviewPaintBoxPaint)
  .Method("FormDestroy", &TTRBlendsEditForm::FormDestroy))

// -------------------------------------------------- TTRBlendsPropertyEditor
String TTRBlendsPropertyEditor::GetValue() {
  auto* b = EditedObject<TQBGPBlends>();
  return IntToStr(b ? b->GetCount() : 0);
}

void TTRBlendsPropertyEditor::Edit() {
  auto* b = EditedObject<TQBGPBlends>();
  if (!b)
    return;
  if (!TRBlendsEditForm)
    TRBlendsEditForm = Create<TTRBlendsEditForm>(Application());
  TRBlendsEditForm->SetBlends(b);
  if (TRBlendsEditForm->ShowModal() == mrOk) {
    TRBlendsEditForm->PopulateBlends();
    Modified();
  }
}

void TTRBlendsPropertyEditor::DrawPreview(const String&, IGPGraphics* AGraphics, const TGPRectF& P, bool&) {
  auto* b = EditedObject<TQBGPBlends>();
  Ref<TGPLinearGradientBrush> brush =
      Make<TGPLinearGradientBrush>(P, kTRBlendsRed, kTRBlendsBlue, LinearGradientModeHorizontal);
  if (b && b->GetCount() > 2)
    brush->SetBlend(b->GetItems());
  AGraphics->FillRectangle(brush.get(), P);
}

namespace TRBlendsPropertyEditor {

void Register() {
  RegisterPropertyEditor(&TQBGPBlends::StaticClassInfo().TypeInfo, nullptr, "",
                         PropertyEditorClass<TTRBlendsPropertyEditor>());
}

void Finalize() {
  if (TRBlendsEditForm)
    TRBlendsEditForm->Free();
  TRBlendsEditForm = nullptr;
}

}  // namespace TRBlendsPropertyEditor

namespace {
// The constant exists for its initialiser, which hands Register and Finalize over during static
// initialisation.
[[maybe_unused]] const bool TRBlendsPropertyEditorJoined =
    TremsaJoinUnit(&TRBlendsPropertyEditor::Register, &TRBlendsPropertyEditor::Finalize);
}  // namespace
