// The filter choices of the DirectShow graph owner (unit
// DSGraphPropertyEditors of FonvelBasicDsn): the chosen filter's name, a
// list of "None" and every registered filter, and the filter selection
// dialog, for the component's filter and for its alternative filters.
#pragma once

#include "platform/designer/DesignEditors.h"

class TDSFilterEditor : public TPropertyEditor {
public:
  using TPropertyEditor::TPropertyEditor;
  TPropertyAttributes GetAttributes() override { return {paValueList, paDialog, paSortList, paRevertable}; }
  String GetValue() override;
  void SetValue(const String& Value) override;
  void GetValues(const TGetStrProc& Proc) override;
  void Edit() override;
};

class TDSFilterItemEditor : public TPropertyEditor {
public:
  using TPropertyEditor::TPropertyEditor;
  TPropertyAttributes GetAttributes() override { return {paValueList, paDialog, paSortList, paRevertable}; }
  String GetValue() override;
  void SetValue(const String& Value) override;
  void GetValues(const TGetStrProc& Proc) override;
  void Edit() override;
};

// "None", then the listed name of every registered filter.
void DSListFilterNames(const TGetStrProc& Proc);

namespace DSGraphPropertyEditors {
void Register();
}
