/*
 * Edits a list of points through a modal grid and draws it as a small outline for the property
 * inspector. Edit makes the shared form on first use, hands it the object through SetPoints and,
 * after mrOk, calls PopulatePoints, which writes to the object SetPoints remembered, so SetPoints
 * has to come first. In between, the values exist as text in the grid, so a cancelled dialog
 * leaves the object untouched. Edit, FormDestroy and Finalize share the form pointer. A static
 * initializer at the end joins the unit to the package.
 */
#include "design/TRParthEditFormUnit.h"

#include "design/TremsaBasicUnits.h"
#include "rtl/SysUtils.h"

TTRParthEditForm* TRParthEditForm = nullptr;

void TTRParthEditForm::FormCreate(TObject*) {
  PointsListEditor = Create<TTRDualTapsStringGrid>(this);
  PointsListEditor->SetParent(this);
  PointsListEditor->SetAlign(alClient);
  // Include changes just this local set; the grid takes it up through SetOptions.
  TGridOptions options = PointsListEditor->Options();
  options.Include(goEditing);
  PointsListEditor->SetOptions(options);
  PointsListEditor->SetColCount(2);
  PointsListEditor->SetFixedCols(0);
  PointsListEditor->SetCells(0, 0, "X");
  PointsListEditor->SetCells(1, 0, "Y");
  PointsListEditor->SetCol(0);
}

void TTRParthEditForm::FormDestroy(TObject*) {
  // Clears the shared pointer when it names this form, so the next Edit makes a new form instead
  // of using a freed one.
  if (TRParthEditForm == this)
    TRParthEditForm = nullptr;
}

void TTRParthEditForm::SetPoints(TQBGPPoints* APoints) {
  FPoints = APoints;
  ActiveControl = PointsListEditor;
  if (Visible() && PointsListEditor->CanFocus())
    PointsListEditor->SetFocus();
  const std::vector<TGPPointF> points = APoints->GetItems();
  // One heading row plus one row per point, but at least 2: three points give 4 rows, none gives
  // 2, which leaves a blank row to type in.
  PointsListEditor->SetRowCount(std::max<Integer>(2, static_cast<Integer>(points.size()) + 1));
  // The loop below writes nothing for an empty list, so row 1 would keep text from the object
  // edited before.
  if (points.empty()) {
    PointsListEditor->SetCells(0, 1, String());
    PointsListEditor->SetCells(1, 1, String());
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    PointsListEditor->SetCells(0, static_cast<Integer>(i) + 1, TRGridNumberToText(points[i].X));
    PointsListEditor->SetCells(1, static_cast<Integer>(i) + 1, TRGridNumberToText(points[i].Y));
  }
  PointsListEditor->SetCol(0);
  PointsListEditor->SetRow(1);
}

void TTRParthEditForm::PopulatePoints() {
  std::vector<TGPPointF> points;
  // The rows are all read before the object is cleared, so an exception while reading leaves the
  // old points in place.
  for (Integer r = 1; r < PointsListEditor->RowCount(); ++r) {
    const String x = PointsListEditor->Cells(0, r), y = PointsListEditor->Cells(1, r);
    if (Trim(x).empty() && Trim(y).empty())
      continue;
    points.push_back(
        MakePointF(static_cast<Single>(TRGridTextToNumber(x)), static_cast<Single>(TRGridTextToNumber(y))));
  }
  FPoints->BeginUpdate();
  try {
    FPoints->Clear();
    for (const TGPPointF& p : points)
      FPoints->Add(p);
  } catch (...) {
    // Closes the update on the failing path too, so it stays paired with BeginUpdate.
    FPoints->EndUpdate();
    throw;
  }
  FPoints->EndUpdate();
}

FV_PUBLISHED(TTRParthEditForm,
  .Field("Panel1", &TTRParthEditForm::Panel1)
  .Field("Panel2", &TTRParthEditForm::Panel2)
  .Field("OKButton", &TTRParthEditForm::OKButton)
  .Field("CancelButton", &TTRParthEditForm::CancelButton)
  .Method("FormCreate", &TTRParthEditForm::FormCreate)
  .Method("FormDestroy", &TTRParthEditForm::FormDestroy))

// --------------------------------------------------- TTRParthPropertyEditor
String TTRParthPropertyEditor::GetValue() {
  auto* p = EditedObject<TQBGPPoints>();
  return IntToStr(p ? p->GetCount() : 0);
}

void TTRParthPropertyEditor::Edit() {
  auto* p = EditedObject<TQBGPPoints>();
  if (!p)
    return;
  if (!TRParthEditForm)
    TRParthEditForm = Create<TTRParthEditForm>(Application());
  TRParthEditForm->SetPoints(p);
  if (TRParthEditForm->ShowModal() == mrOk) {
    TRParthEditForm->PopulatePoints();
    Modified();
  }
}

void TTRParthPropertyEditor::DrawPreview(const String&, IGPGraphics* AGraphics, const TGPRectF& P,
                                         bool& ADrawFrame) {
  auto* obj = EditedObject<TQBGPPoints>();
  if (!obj)
    return;
  const std::vector<TGPPointF> pts = obj->GetItems();
  if (pts.size() < 2)
    return;
  ADrawFrame = false;
  AGraphics->DrawRectangle(Make<TGPPen, IGPPen>(0xFF000000, 1.0f).get(), P);
  TGPPointF lo = pts[0], hi = pts[0];
  for (std::size_t i = 1; i < pts.size(); ++i) {
    if (pts[i].X < lo.X)
      lo.X = pts[i].X;
    if (pts[i].X > hi.X)
      hi.X = pts[i].X;
    if (pts[i].Y < lo.Y)
      lo.Y = pts[i].Y;
    if (pts[i].Y > hi.Y)
      hi.Y = pts[i].Y;
  }
  Single sx = hi.X - lo.X, sy = hi.Y - lo.Y;
  // A flat extent would divide by zero. With 1 in its place the offsets on that axis are all 0, so
  // the points lie on the left or top edge.
  if (sx == 0.0f)
    sx = 1.0f;
  if (sy == 0.0f)
    sy = 1.0f;
  // Each axis has its own factor, so proportions are not kept: X from 10 to 30 in a width of 40
  // gives 2, and X = 20 lands at (20 - 10) * 2 = 20.
  sx = P.Width / sx;
  sy = P.Height / sy;
  std::vector<TGPPointF> q;
  q.reserve(pts.size());
  for (const TGPPointF& p : pts)
    q.push_back(MakePointF((p.X - lo.X) * sx, (p.Y - lo.Y) * sy));
  AGraphics->TranslateTransform(P.X, P.Y, MatrixOrderPrepend);
  AGraphics->DrawPolygon(Make<TGPPen, IGPPen>(0xFFFF0000, 1.0f).get(), q);
}

namespace TRParthEditFormUnit {

void Register() {
  RegisterPropertyEditor(&TQBGPPoints::StaticClassInfo().TypeInfo, nullptr, "",
                         PropertyEditorClass<TTRParthPropertyEditor>());
}

void Finalize() {
  if (TRParthEditForm)
    TRParthEditForm->Free();
  TRParthEditForm = nullptr;
}

}  // namespace TRParthEditFormUnit

namespace {
[[maybe_unused]] const bool TRParthEditFormUnitJoined =
    TremsaJoinUnit(&TRParthEditFormUnit::Register, &TRParthEditFormUnit::Finalize);
}  // namespace
