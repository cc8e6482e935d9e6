// The DMO host's parameters in the object inspector (unit PXDMOEditors of
// FonvelBasicDsn). The parameter list shows its count and, as sub-rows, one
// entry per parameter ("Name (unit)") that expands to the parameter's own
// published properties; enumerated parameters and the start and end values
// of their envelope segments get their value texts as lists.
//
// The parameters come and go with the DMO: a nested entry whose parameter
// is gone shows "Refreshing ..." and asks the inspector to rebuild, and the
// list asks for a rebuild when its count differs from the one last shown.
// Rebuilds run after the inspector call in progress.
//
// Weak links: every nested entry of one parameter shares one link record;
// the parameter's end clears the record (through the parameter's editor
// reference, which points at it), the last entry's end clears the
// parameter's reference. So any number of entries may show a parameter at
// once, and none keeps a pointer to a parameter that has gone.
//
// Ownership: entries are counted editors; an entry holds its list editor.
// Main thread only.
#pragma once

#include "design/CVClassProperty.h"

class TPXDMOParameter;
class TPXDMOParameters;
class TStringList;

class TPXDMOParametersPropertyEditor : public TPropertyEditor {
public:
  using TPropertyEditor::TPropertyEditor;
  TPropertyAttributes GetAttributes() override { return {paSubProperties, paReadOnly}; }
  // The parameter count; then CheckRefresh.
  String GetValue() override;
  void GetProperties(const TGetPropProc& Proc) override;
  // A count other than the one last shown is stored and rebuilds the inspector.
  void CheckRefresh();

private:
  TPXDMOParameters* List();
};

// The link record a parameter's editor reference points at (first member).
struct TPXDMOParameterLink {
  TPXDMOParameter* Parameter;
  int Refs;
};

class TPXDMOParameterPropertyEditor : public TCVClassPropertyEditor {
public:
  TPXDMOParameterPropertyEditor(const Ref<IDesigner>& ADesigner, TPXDMOParameter* AParameter, const String& AName,
                                TPXDMOParametersPropertyEditor* AOwnerEditor);
  ~TPXDMOParameterPropertyEditor() override;
  // The counted creation the list editor uses.
  static Ref<IProperty> CreateEx(const Ref<IDesigner>& ADesigner, TPXDMOParameter* AParameter, const String& AName,
                                 TPXDMOParametersPropertyEditor* AOwnerEditor);

  String GetName() override { return FName; }
  TPropertyAttributes GetAttributes() override { return {paSubProperties, paReadOnly}; }
  // "(TClassName)"; "Refreshing ..." (and a rebuild) once the parameter is gone.
  String GetValue() override;
  // The value text, then the list editor's CheckRefresh.
  bool GetEditValue(String& Value) override;
  const TTypeInfo* GetPropType() override;
  void GetProperties(const TGetPropProc& Proc) override;
  // The parameter shown; nullptr once it is gone.
  TPXDMOParameter* Parameter() const { return FParameter ? FParameter->Parameter : nullptr; }

private:
  String FName;
  Ref<IDesigner> FDesigner;
  TPXDMOParametersPropertyEditor* FOwnerEditor;
  Ref<IProperty> FOwnerHold;  // keeps FOwnerEditor alive
  TPXDMOParameterLink* FParameter;
};

// The value texts of an enumerated integer; an unchanged text changes nothing.
class TPXDMOIntegerParameterPropertyEditor : public TIntegerProperty {
public:
  using TIntegerProperty::TIntegerProperty;
  TPropertyAttributes GetAttributes() override { return {paValueList, paRevertable}; }
  void GetValues(const TGetStrProc& Proc) override;
  String GetValue() override;
  void SetValue(const String& Value) override;

protected:
  virtual void ListTexts(TPersistent* AObject, TStringList* AList) {}
  virtual String DisplayText(TPersistent* AObject) { return String(); }
  virtual void SetText(TPersistent* AObject, const String& AValue) {}
};

class TPXDMOEnumParameterPropertyEditor : public TPXDMOIntegerParameterPropertyEditor {
public:
  using TPXDMOIntegerParameterPropertyEditor::TPXDMOIntegerParameterPropertyEditor;

protected:
  void ListTexts(TPersistent* AObject, TStringList* AList) override;
  String DisplayText(TPersistent* AObject) override;
  void SetText(TPersistent* AObject, const String& AValue) override;
};

class TPXDMOEnumEnvelopeStartValuePropertyEditor : public TPXDMOIntegerParameterPropertyEditor {
public:
  using TPXDMOIntegerParameterPropertyEditor::TPXDMOIntegerParameterPropertyEditor;

protected:
  void ListTexts(TPersistent* AObject, TStringList* AList) override;
  String DisplayText(TPersistent* AObject) override;
  void SetText(TPersistent* AObject, const String& AValue) override;
};

class TPXDMOEnumEnvelopeItemPropertyEditor : public TPXDMOIntegerParameterPropertyEditor {
public:
  using TPXDMOIntegerParameterPropertyEditor::TPXDMOIntegerParameterPropertyEditor;

protected:
  void ListTexts(TPersistent* AObject, TStringList* AList) override;
  String DisplayText(TPersistent* AObject) override;
  void SetText(TPersistent* AObject, const String& AValue) override;
};

namespace PXDMOEditors {
void Register();
}
