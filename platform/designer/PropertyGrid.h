// The object inspector without a view: the rows that a selection shows on one
// page (properties or events), their sub-rows, value lists and edits.
//
// Rows: the editors GetComponentProperties gives for the designer's selection,
// sorted by name (without case); an expanded row with paSubProperties shows
// the editors its GetProperties gives, one level deeper, in that order. The
// rows form one flat list (a row's sub-rows follow it); expansion is kept
// across rebuilds by the rows' name paths.
//
// Rebuilds: a rebuild asked for during an inspector call (an editor's
// GetValue calling ResetObjectInspector, a selection change from an editor's
// SetValue) runs once that outermost call has returned, so no editor is freed
// while it runs; asked for between calls, it runs at once. A package that
// unloads has the rows rebuilt at once, even during a call (each call holds
// the editor it runs). A rebuild that raises leaves no rows (the old ones
// may show a component just freed).
//
// Ownership: the inspector holds its rows' editors (Ref<IProperty>) and the
// designer (Ref<IDesigner>); it installs itself as the designer's inspector
// hook and removes itself when freed. A design package that unloads has the
// inspector rebuild first, so no row keeps an editor of the package's code.
// Main thread only.
#pragma once

#include <functional>

#include "platform/designer/FormDesigner.h"

#include <vector>

class TObjectInspectorModel {
public:
  TObjectInspectorModel(const Ref<IDesigner>& Designer, TFormDesigner* Hooked = nullptr);
  ~TObjectInspectorModel();
  TObjectInspectorModel(const TObjectInspectorModel&) = delete;
  TObjectInspectorModel& operator=(const TObjectInspectorModel&) = delete;

  // The page: tkProperties (default) or tkMethods.
  void SetKinds(TTypeKinds Kinds);
  // Rebuilds now (or after the call in progress).
  void RequestRebuild();
  int RebuildCount() const { return FRebuildCount; }

  int RowCount() const { return static_cast<int>(FRows.size()); }
  const Ref<IProperty>& RowEditor(int Row) const;
  int RowLevel(int Row) const;
  bool RowExpandable(int Row) const;
  bool RowExpanded(int Row) const;
  String RowName(int Row);
  // The value text; empty when the selection's values differ (AllEqual false).
  String RowValue(int Row);
  TPropertyAttributes RowAttributes(int Row);
  // The value list, sorted without case when the editor asks (paSortList).
  std::vector<String> RowValues(int Row);
  // The row of a name path ("Graph.OnStateChange"); -1 when not shown.
  int FindRow(const String& Path);
  String RowPath(int Row) const;

  void Expand(int Row);
  void Collapse(int Row);
  // Typing a value / the inspector's edit button or double click. An editor's
  // exception passes on; the rows stay as they were.
  void SetRowValue(int Row, const String& Value);
  void EditRow(int Row);
  // Runs Body as one inspector call: editors it calls may ask for a rebuild,
  // which runs after Body (the rows stay as they are meanwhile).
  void RunAsOneCall(const std::function<void()>& Body);

private:
  struct TRow {
    Ref<IProperty> Editor;
    String Path;
    int Level = 0;
    bool Expanded = false;
  };
  class TCallScope;
  void Rebuild();
  void AddRow(Ref<IProperty> Editor, const String& Name, const String& ParentPath, int Level, std::vector<TRow>& Out);
  void CheckRow(int Row) const;

  Ref<IDesigner> FDesigner;
  TFormDesigner* FHooked;
  TTypeKinds FKinds = tkProperties;
  std::vector<TRow> FRows;
  std::vector<String> FExpandedPaths;
  int FDepth = 0;
  bool FPending = false;
  int FRebuildCount = 0;
  int FUnloadHook = 0;
};
