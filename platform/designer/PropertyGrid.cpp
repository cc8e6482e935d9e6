// The object inspector model: rows, sub-rows, value lists, deferred rebuilds.
#include "platform/designer/PropertyGrid.h"

#include "platform/designer/DesignEditors.h"
#include "platform/designer/DesignPackages.h"

#include <algorithm>

#include "rtl/SysUtils.h"

// Counts the inspector calls in progress; the outermost one runs a rebuild
// that was asked for inside it.
class TObjectInspectorModel::TCallScope {
public:
  explicit TCallScope(TObjectInspectorModel& M) : m_(M) { ++m_.FDepth; }
  ~TCallScope() {
    if (--m_.FDepth == 0 && m_.FPending)
      CatchAll([this] { m_.Rebuild(); });
  }
  TCallScope(const TCallScope&) = delete;
  TCallScope& operator=(const TCallScope&) = delete;

private:
  TObjectInspectorModel& m_;
};

void TObjectInspectorModel::RunAsOneCall(const std::function<void()>& Body) {
  TCallScope scope(*this);
  Body();
}

TObjectInspectorModel::TObjectInspectorModel(const Ref<IDesigner>& Designer, TFormDesigner* Hooked)
    : FDesigner(Designer), FHooked(Hooked) {
  std::function<void()> previous;
  if (FHooked)
    previous = FHooked->SetInspectorHook([this] { RequestRebuild(); });
  try {
    Rebuild();
  } catch (...) {
    // No inspector is made: the designer must not call into it.
    if (FHooked)
      FHooked->SetInspectorHook(std::move(previous));
    throw;
  }
  // An unloading package's editors leave the rows while its code is there,
  // even during an inspector call (waiting for its end would free them after
  // the library is closed); the editor that call runs holds itself.
  FUnloadHook = designer::AddPackageUnloadHook([this] { Rebuild(); });
}

TObjectInspectorModel::~TObjectInspectorModel() {
  designer::RemovePackageUnloadHook(FUnloadHook);
  if (FHooked)
    FHooked->SetInspectorHook(nullptr);
}

void TObjectInspectorModel::SetKinds(TTypeKinds Kinds) {
  FKinds = Kinds;
  FExpandedPaths.clear();
  RequestRebuild();
}

void TObjectInspectorModel::RequestRebuild() {
  if (FDepth > 0) {
    FPending = true;
    return;
  }
  Rebuild();
}

void TObjectInspectorModel::AddRow(Ref<IProperty> Editor, const String& Name, const String& ParentPath, int Level,
                                   std::vector<TRow>& Out) {
  TRow row;
  row.Editor = std::move(Editor);
  row.Path = ParentPath.empty() ? Name : ParentPath + "." + Name;
  row.Level = Level;
  // Only a row that was expanded before asks its editor for sub-properties.
  row.Expanded = std::any_of(FExpandedPaths.begin(), FExpandedPaths.end(),
                             [&](const String& p) { return SameText(p, row.Path); }) &&
                 row.Editor->GetAttributes().Contains(paSubProperties);
  const bool expanded = row.Expanded;
  Out.push_back(std::move(row));
  if (expanded && Level < 32) {
    const String path = Out.back().Path;
    const Ref<IProperty> parent = Out.back().Editor;
    parent->GetProperties([&](const Ref<IProperty>& sub) { AddRow(sub, sub->GetName(), path, Level + 1, Out); });
  }
}

void TObjectInspectorModel::Rebuild() {
  FPending = false;
  ++FRebuildCount;
  TCallScope scope(*this);
  std::vector<TRow> rows;
  try {
    Ref<IDesignerSelections> sel = CreateSelectionList();
    if (FDesigner)
      FDesigner->GetSelections(sel);
    // Each editor's name is asked once, for sorting and for its row; the
    // order is sorted, not the editors.
    std::vector<Ref<IProperty>> top;
    std::vector<String> names;
    GetComponentProperties(sel, FKinds, FDesigner, [&](const Ref<IProperty>& e) {
      names.push_back(e->GetName());
      top.push_back(e);
    });
    std::vector<int> order(top.size());
    for (std::size_t i = 0; i < order.size(); ++i)
      order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return CompareText(names[a], names[b]) < 0; });
    rows.reserve(top.size());
    for (int i : order)
      AddRow(std::move(top[i]), names[i], String(), 0, rows);
  } catch (...) {
    // The old rows may show a component that was just freed (the rebuild
    // was asked for because it went): none of them stays.
    FRows.clear();
    throw;
  }
  // The old rows (and their editors) go after the new ones are made, once the
  // scope ends: an editor never dies inside its own call.
  FRows.swap(rows);
  // A rebuild asked for while building is already done.
  FPending = false;
}

void TObjectInspectorModel::CheckRow(int Row) const {
  if (Row < 0 || Row >= RowCount())
    throw EListError(Format("Row index out of bounds (%d)", Row));
}

const Ref<IProperty>& TObjectInspectorModel::RowEditor(int Row) const {
  CheckRow(Row);
  return FRows[Row].Editor;
}
int TObjectInspectorModel::RowLevel(int Row) const {
  CheckRow(Row);
  return FRows[Row].Level;
}
bool TObjectInspectorModel::RowExpanded(int Row) const {
  CheckRow(Row);
  return FRows[Row].Expanded;
}
String TObjectInspectorModel::RowPath(int Row) const {
  CheckRow(Row);
  return FRows[Row].Path;
}

bool TObjectInspectorModel::RowExpandable(int Row) const {
  CheckRow(Row);
  Ref<IProperty> e = FRows[Row].Editor;
  return e->GetAttributes().Contains(paSubProperties);
}

// Each call holds its editor: a package that unloads meanwhile rebuilds the
// rows at once.
String TObjectInspectorModel::RowName(int Row) {
  CheckRow(Row);
  Ref<IProperty> e = FRows[Row].Editor;
  TCallScope scope(*this);
  return e->GetName();
}

String TObjectInspectorModel::RowValue(int Row) {
  CheckRow(Row);
  Ref<IProperty> e = FRows[Row].Editor;
  TCallScope scope(*this);
  if (!e->AllEqual())
    return String();
  return e->GetValue();
}

TPropertyAttributes TObjectInspectorModel::RowAttributes(int Row) {
  CheckRow(Row);
  Ref<IProperty> e = FRows[Row].Editor;
  TCallScope scope(*this);
  return e->GetAttributes();
}

std::vector<String> TObjectInspectorModel::RowValues(int Row) {
  CheckRow(Row);
  Ref<IProperty> e = FRows[Row].Editor;
  TCallScope scope(*this);
  std::vector<String> values;
  if (!e->GetAttributes().Contains(paValueList))
    return values;
  e->GetValues([&](const String& v) { values.push_back(v); });
  if (e->GetAttributes().Contains(paSortList))
    std::stable_sort(values.begin(), values.end(),
                     [](const String& a, const String& b) { return CompareText(a, b) < 0; });
  return values;
}

int TObjectInspectorModel::FindRow(const String& Path) {
  for (int i = 0; i < RowCount(); ++i)
    if (SameText(FRows[i].Path, Path))
      return i;
  return -1;
}

void TObjectInspectorModel::Expand(int Row) {
  CheckRow(Row);
  if (FRows[Row].Expanded || !RowExpandable(Row))
    return;
  FExpandedPaths.push_back(FRows[Row].Path);
  RequestRebuild();
}

void TObjectInspectorModel::Collapse(int Row) {
  CheckRow(Row);
  const String path = FRows[Row].Path;
  std::erase_if(FExpandedPaths, [&](const String& p) {
    return SameText(p, path) || (p.size() > path.size() && SameText(p.substr(0, path.size() + 1), path + "."));
  });
  RequestRebuild();
}

void TObjectInspectorModel::SetRowValue(int Row, const String& Value) {
  CheckRow(Row);
  Ref<IProperty> e = FRows[Row].Editor;
  TCallScope scope(*this);
  if (e->GetAttributes().Contains(paReadOnly))
    throw EPropertyError("Property " + e->GetName() + " is read-only");
  e->SetValue(Value);
  FPending = true;  // values shown by other rows may follow this one
}

void TObjectInspectorModel::EditRow(int Row) {
  CheckRow(Row);
  Ref<IProperty> e = FRows[Row].Editor;
  TCallScope scope(*this);
  e->Edit();
  FPending = true;
}
