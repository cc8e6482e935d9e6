// Property and component editors: the bases every editor derives from, the
// standard editors for each kind of property, the registries that pick an
// editor for a property or a component, and GetComponentProperties.
//
// Choosing a property editor (RegisterPropertyEditor(type, class, name, editor)):
// a registration applies when its type is the property's type (for classes:
// the property's class or an ancestor), its component class is nil or an
// ancestor of the edited object's class, and its name is empty or the
// property's name (without case). Of those that apply, one with a name beats
// one with only a class, which beats one with neither; then the nearer class
// type wins; then the later registration. Types are compared by identity, so
// TAlphaColor, TColor and Cardinal each get editors of their own.
//
// Ownership: editors are counted (IProperty); the registries hold factories,
// each tagged with the design package that registered it and dropped when that
// package unloads. Main thread only.
#pragma once

#include "platform/designer/DesignIntf.h"

#include <memory>

// --------------------------------------------------------- TPropertyEditor
class TPropertyEditor : public TInterfacedObject, public IProperty {
public:
  FV_INTERFACES(IProperty)
  struct TInstProp {
    TPersistent* Instance = nullptr;
    const TPropInfo* PropInfo = nullptr;
  };

  TPropertyEditor(const Ref<IDesigner>& ADesigner, int APropCount);

  // IProperty, with the base's behaviour.
  void Activate() override {}
  bool AllEqual() override { return FPropList.size() == 1; }
  bool AutoFill() override { return true; }
  void Edit() override;
  bool HasInstance(TPersistent* Instance) override;
  TPropertyAttributes GetAttributes() override { return {paMultiSelect, paRevertable}; }
  TPersistent* GetComponent(int Index) override;
  int GetEditLimit() override { return 255; }
  String GetName() override;
  void GetProperties(const TGetPropProc& Proc) override {}
  const TTypeInfo* GetPropType() override;
  String GetValue() override { return "(unknown)"; }
  void GetValues(const TGetStrProc& Proc) override {}
  void Revert() override {}
  void SetValue(const String& Value) override {}
  bool ValueAvailable() override;
  bool GetEditValue(String& Value) override;
  bool GetIsDefault() override;

  // Set up by GetComponentProperties and the nested editors.
  void SetPropEntry(int Index, TPersistent* AInstance, const TPropInfo* APropInfo);
  virtual void Initialize() {}
  int PropCount() const { return static_cast<int>(FPropList.size()); }
  const TPropInfo* GetPropInfo() const { return FPropList.empty() ? nullptr : FPropList[0].PropInfo; }
  const Ref<IDesigner>& Designer() const { return FDesigner; }
  // Tells the designer the form changed.
  void Modified();

  // Typed access to the edited property of the first / the i-th object, and
  // writes to every selected object.
  Int64 GetOrdValue() { return GetOrdValueAt(0); }
  Int64 GetOrdValueAt(int Index);
  void SetOrdValue(Int64 Value);
  Int64 GetInt64Value() { return GetOrdValueAt(0); }
  Extended GetFloatValue() { return GetFloatValueAt(0); }
  Extended GetFloatValueAt(int Index);
  void SetFloatValue(Extended Value);
  String GetStrValue() { return GetStrValueAt(0); }
  String GetStrValueAt(int Index);
  void SetStrValue(const String& Value);
  TMethod GetMethodValue() { return GetMethodValueAt(0); }
  TMethod GetMethodValueAt(int Index);
  void SetMethodValue(const TMethod& Value);
  TObject* GetObjectValue() { return GetObjectValueAt(0); }
  TObject* GetObjectValueAt(int Index);

protected:
  // The nested editors share their parent's designer and selection.
  const std::vector<TInstProp>& PropList() const { return FPropList; }
  void SharePropList(const TPropertyEditor& Parent) { FPropList = Parent.FPropList; }

private:
  Ref<IDesigner> FDesigner;
  std::vector<TInstProp> FPropList;
};

using TPropertyEditorFactory = std::function<Ref<IProperty>(const Ref<IDesigner>& Designer, int PropCount)>;

template <class E>
TPropertyEditorFactory PropertyEditorClass() {
  return [](const Ref<IDesigner>& D, int N) -> Ref<IProperty> { return Make<E, IProperty>(D, N); };
}

// -------------------------------------------------------- standard editors
class TOrdinalProperty : public TPropertyEditor {
public:
  using TPropertyEditor::TPropertyEditor;
  bool AllEqual() override;
  int GetEditLimit() override { return 63; }
};
// Integers: the value as decimal text; SetValue takes decimal or $hex in the
// type's range (EPropertyError "Value must be between MIN and MAX").
class TIntegerProperty : public TOrdinalProperty {
public:
  using TOrdinalProperty::TOrdinalProperty;
  String GetValue() override;
  void SetValue(const String& Value) override;
};
class TInt64Property : public TPropertyEditor {
public:
  using TPropertyEditor::TPropertyEditor;
  bool AllEqual() override;
  String GetValue() override;
  void SetValue(const String& Value) override;
};
// Enumerations: the element's name, the names as value list.
class TEnumProperty : public TOrdinalProperty {
public:
  using TOrdinalProperty::TOrdinalProperty;
  TPropertyAttributes GetAttributes() override { return {paMultiSelect, paValueList, paSortList, paRevertable}; }
  String GetValue() override;
  void GetValues(const TGetStrProc& Proc) override;
  void SetValue(const String& Value) override;  // EPropertyError "Invalid property value"
};
class TBoolProperty : public TEnumProperty {
public:
  using TEnumProperty::TEnumProperty;
  TPropertyAttributes GetAttributes() override { return {paMultiSelect, paValueList, paRevertable}; }
};
class TSetProperty : public TOrdinalProperty {
public:
  using TOrdinalProperty::TOrdinalProperty;
  TPropertyAttributes GetAttributes() override { return {paMultiSelect, paReadOnly, paRevertable}; }
  String GetValue() override;  // "[a,b]"
};
class TFloatProperty : public TPropertyEditor {
public:
  using TPropertyEditor::TPropertyEditor;
  bool AllEqual() override;
  String GetValue() override;
  void SetValue(const String& Value) override;
};
class TStringProperty : public TPropertyEditor {
public:
  using TPropertyEditor::TPropertyEditor;
  bool AllEqual() override;
  int GetEditLimit() override { return 32767; }
  String GetValue() override { return GetStrValue(); }
  void SetValue(const String& Value) override { SetStrValue(Value); }
};
// A component's Name: one component at a time; renames through the designer
// (an invalid or taken name: EPropertyError "Invalid name : NAME").
class TComponentNameProperty : public TStringProperty {
public:
  using TStringProperty::TStringProperty;
  TPropertyAttributes GetAttributes() override { return {}; }
  int GetEditLimit() override { return 63; }
  void SetValue(const String& Value) override;
};
// Objects: "(TClassName)", the object's published properties as sub-rows.
class TClassProperty : public TPropertyEditor {
public:
  using TPropertyEditor::TPropertyEditor;
  TPropertyAttributes GetAttributes() override { return {paMultiSelect, paSubProperties, paReadOnly}; }
  String GetValue() override;
  void GetProperties(const TGetPropProc& Proc) override;
};
// A new handler Value given to Component's event in place of Old, a handler
// of another component of the form: the new one is recorded to call it.
void ChainCallToReplaced(IDesigner* Designer, TPersistent* Component, const TMethod& Old, const String& Value,
                         const TTypeInfo* EventType);

// Events: the handler's name; the compatible handlers of the form as value
// list; a typed name assigns (making the handler when it is new), an empty
// text clears; Edit makes the handler named after the component and the event.
class TMethodProperty : public TPropertyEditor {
public:
  using TPropertyEditor::TPropertyEditor;
  bool AllEqual() override;
  void Edit() override;
  TPropertyAttributes GetAttributes() override { return {paMultiSelect, paValueList, paSortList, paRevertable}; }
  int GetEditLimit() override { return 63; }
  String GetValue() override;
  void GetValues(const TGetStrProc& Proc) override;
  void SetValue(const String& Value) override;
  // "Component" + "Event less On" (the root's class name less "T" on the form).
  virtual String GetFormMethodName();
  String GetTrimmedEventName();
};

// A nested editor: shares its parent's designer and selection.
class TNestedProperty : public TPropertyEditor {
public:
  explicit TNestedProperty(TPropertyEditor* Parent);
  TPropertyAttributes GetAttributes() override { return {paMultiSelect}; }
};

// Whether Name would make C share its name with the form's root: the
// root's name for a component of the form, a component's name for the root
// (the form's text names the root by its name, so a reference to such a
// component would read back as one to the root).
bool NameClashesWithRoot(TComponent* Root, TComponent* C, const String& Name);

// "TFoo" -> "Foo", "Foo" -> "Foo".
String StripLeadingT(const String& Name);
// An event name less a leading "On" (any case): "OnChange" -> "Change".
String TrimEventName(const String& Name);

// --------------------------------------------------------- registrations
void RegisterPropertyEditor(const TTypeInfo* PropertyType, const TClassInfo* ComponentClass,
                            const String& PropertyName, TPropertyEditorFactory EditorClass);
// The editor for the property of that class; the standard editor of the
// property's kind when nothing is registered; nullptr for a kind without one.
Ref<IProperty> GetEditorForProperty(const Ref<IDesigner>& Designer, const TClassInfo* ComponentClass,
                                    const TPropInfo* Prop, int PropCount);
// The number of property editor registrations (for tests of unloading).
int PropertyEditorRegistrationCount();

// Lists the editors of the published properties of the selected objects: the
// properties that every selected object has (same name, same type), in
// declaration order; with several objects only editors with paMultiSelect.
void GetComponentProperties(const Ref<IDesignerSelections>& Components, TTypeKinds Filter,
                            const Ref<IDesigner>& Designer, const TGetPropProc& Proc);

// -------------------------------------------------------- component editors
class TComponentEditor : public TObject {
public:
  TComponentEditor(TComponent* AComponent, const Ref<IDesigner>& ADesigner)
      : FComponent(AComponent), FDesigner(ADesigner) {}
  virtual void Edit();  // runs the first verb, if any
  virtual void ExecuteVerb(int Index) {}
  virtual String GetVerb(int Index) { return String(); }
  virtual int GetVerbCount() { return 0; }
  TComponent* Component() const { return FComponent; }
  const Ref<IDesigner>& Designer() const { return FDesigner; }

private:
  TComponent* FComponent;
  Ref<IDesigner> FDesigner;
};
using TComponentEditorPtr = std::unique_ptr<TComponentEditor, TObjectFree>;
using TComponentEditorFactory = std::function<TComponentEditor*(TComponent*, const Ref<IDesigner>&)>;
template <class E>
TComponentEditorFactory ComponentEditorClass() {
  return [](TComponent* C, const Ref<IDesigner>& D) -> TComponentEditor* { return Create<E>(C, D); };
}
// The most derived registered class wins; later registrations win at equal depth.
void RegisterComponentEditor(const TClassInfo* ComponentClass, TComponentEditorFactory EditorClass);
// The editor of the component (the plain base when nothing is registered).
TComponentEditorPtr GetComponentEditor(TComponent* Component, const Ref<IDesigner>& Designer);
int ComponentEditorRegistrationCount();

// --------------------------------------------------------- demand loading
void ForceDemandLoadState(int State);
int DemandLoadState();

namespace designer {
// Registrations made while Owner is current belong to it (a design package);
// DropRegistrationsOf removes them all. Empty: the registration stays.
void SetRegistrationOwner(const String& Owner);
const String& RegistrationOwner();
void DropRegistrationsOf(const String& Owner);
}  // namespace designer
