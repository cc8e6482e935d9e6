// The filter choices of the DirectShow graph owner.
#include "design/DSGraphPropertyEditors.h"

#include "directshow/DSBaseClassDevices.h"
#include "directshow/DSGraphProperty.h"

// Lets the inspector show a DirectShow filter's name, take a typed one, list the choices or open a
// selection dialog. The two editors forward to shared templates that differ only in the class they
// cast the first selected component to: TDSGraphFilter or TDSFilterItem. Both offer the same list,
// which is enumerated again on each request.
void DSListFilterNames(const TGetStrProc& Proc) {
  Proc("None");
  TGZDSCapDeviceList list;
  list.EnumAllFilters();
  for (Integer i = 0; i < list.Count(); ++i)
    Proc(list.GetItem(i)->DeviceNameInList);
}

namespace {

// The filter choice of either kind: the shown name, a new name, the dialog.
template <class TChoice>
String DSFilterNameOf(TPersistent* Object) {
  auto* choice = dynamic_cast<TChoice*>(Object);
  // A component of another class shows an empty name instead of failing.
  return choice ? choice->FilterName() : String();
}

template <class TChoice>
void DSSetFilterName(TPropertyEditor& Editor, const String& Value) {
  if (auto* choice = dynamic_cast<TChoice*>(Editor.GetComponent(0))) {
    // The text is passed on as it is, "None" included, so its meaning is left to the choice
    // object. Modified follows once the new name has been handed over.
    choice->SetName(Value);
    Editor.Modified();
  }
}

template <class TChoice>
void DSEditFilterName(TPropertyEditor& Editor) {
  auto* choice = dynamic_cast<TChoice*>(Editor.GetComponent(0));
  // The dialog works on the choice object itself and no name comes back here; a false result
  // leaves the form unmarked.
  if (choice && choice->ShowDialog())
    Editor.Modified();
}

}  // namespace

String TDSFilterEditor::GetValue() { return DSFilterNameOf<TDSGraphFilter>(GetComponent(0)); }
void TDSFilterEditor::SetValue(const String& Value) { DSSetFilterName<TDSGraphFilter>(*this, Value); }
void TDSFilterEditor::GetValues(const TGetStrProc& Proc) { DSListFilterNames(Proc); }
void TDSFilterEditor::Edit() { DSEditFilterName<TDSGraphFilter>(*this); }

String TDSFilterItemEditor::GetValue() { return DSFilterNameOf<TDSFilterItem>(GetComponent(0)); }
void TDSFilterItemEditor::SetValue(const String& Value) { DSSetFilterName<TDSFilterItem>(*this, Value); }
void TDSFilterItemEditor::GetValues(const TGetStrProc& Proc) { DSListFilterNames(Proc); }
void TDSFilterItemEditor::Edit() { DSEditFilterName<TDSFilterItem>(*this); }

namespace DSGraphPropertyEditors {
void Register() {
  // Type, class and property name must all match, so other String properties of the class keep
  // their own editors.
  RegisterPropertyEditor(TypeInfoOf<String>(), &TDSGraphFilter::StaticClassInfo(), "FilterName",
                         PropertyEditorClass<TDSFilterEditor>());
  RegisterPropertyEditor(TypeInfoOf<String>(), &TDSFilterItem::StaticClassInfo(), "FilterName",
                         PropertyEditorClass<TDSFilterItemEditor>());
}
}  // namespace DSGraphPropertyEditors
