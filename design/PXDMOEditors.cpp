// The DMO host's parameters in the object inspector.
#include "design/PXDMOEditors.h"

#include <type_traits>
#include <unordered_set>

#include "design/CVDesignTypes.h"
#include "media/PXDMOSupport.h"
#include "rtl/SysUtils.h"

// Shows DMO parameters as expandable rows and enumerated values as lists of texts. The list editor
// creates one entry per parameter, and each entry hands its parameter to the inspector as a
// selection of one, which brings up the rows registered at the end. Entries reach the parameter
// only through a counted link record, so they can outlive it. The enumerated editors share one
// read and write flow and supply just the object-specific steps. This assertion backs the cast
// from a parameter's editor reference to its link record.
static_assert(std::is_standard_layout_v<TPXDMOParameterLink>,
              "a parameter's editor reference must point at its link record");

namespace {

// Addresses of the live link records, by which a stored reference is checked before anything is
// read through it.
std::unordered_set<TPXDMOParameterLink*>& PXDMOLinks() {
  static std::unordered_set<TPXDMOParameterLink*> links;
  return links;
}

// The parameter's link record, shared with the entries showing it already.
TPXDMOParameterLink* PXDMOAcquireLink(TPXDMOParameter* AParameter) {
  if (!AParameter)
    return nullptr;
  if (AParameter->FCurrentEditorPtr) {
    // Parameter is the record's first member, so the reference has the record's own address. The
    // set is searched before known is dereferenced; the order of the two tests below matters.
    auto* known = reinterpret_cast<TPXDMOParameterLink*>(AParameter->FCurrentEditorPtr);
    if (PXDMOLinks().count(known) && known->Parameter == AParameter) {
      ++known->Refs;
      return known;
    }
  }
  auto* link = new TPXDMOParameterLink{AParameter, 1};
  PXDMOLinks().insert(link);
  // From here on, clearing through this reference sets the record's Parameter to null, which every
  // entry sharing the record sees at once.
  AParameter->FCurrentEditorPtr = &link->Parameter;
  return link;
}

void PXDMOReleaseLink(TPXDMOParameterLink* ALink) {
  if (!ALink || --ALink->Refs > 0)
    return;
  // A parameter that has gone left null here and is not touched. The address test spares a
  // reference that by now points at another record.
  if (ALink->Parameter && ALink->Parameter->FCurrentEditorPtr == &ALink->Parameter)
    ALink->Parameter->FCurrentEditorPtr = nullptr;
  // The address leaves the set before the memory is freed, so a later record at the same address
  // is not mistaken for this one.
  PXDMOLinks().erase(ALink);
  delete ALink;
}

}  // namespace

// ------------------------------------------------------------ the list
TPXDMOParameters* TPXDMOParametersPropertyEditor::List() {
  return dynamic_cast<TPXDMOParameters*>(GetObjectValue());
}

String TPXDMOParametersPropertyEditor::GetValue() {
  TPXDMOParameters* list = List();
  if (!list)
    return String();
  const String text = IntToStr(list->Count());
  CheckRefresh();
  return text;
}

void TPXDMOParametersPropertyEditor::CheckRefresh() {
  TPXDMOParameters* list = List();
  if (!list || list->Count() == list->FLastIndicatedCount)
    return;
  // The count is kept in the list, not in this editor, because a rebuild makes new editors.
  // Storing it before the reset means the next check finds equal counts and asks for no further
  // rebuild: going from 4 to 6 causes one.
  list->FLastIndicatedCount = list->Count();
  CVResetObjectInspector(Designer());
}

void TPXDMOParametersPropertyEditor::GetProperties(const TGetPropProc& Proc) {
  TPXDMOParameters* list = List();
  if (!list)
    return;
  for (Integer i = 0; i < list->Count(); ++i) {
    TPXDMOParameter* p = list->Items(i);
    String name = p->Name();
    if (!p->ValueUnit().empty())
      name += " (" + p->ValueUnit() + ")";
    // A parameter "Gain" with the unit "dB" gives the row "Gain (dB)". Passing this editor lets
    // the entry hold it and call its CheckRefresh.
    Proc(TPXDMOParameterPropertyEditor::CreateEx(Designer(), p, name, this));
  }
}

// ------------------------------------------------------- one parameter
TPXDMOParameterPropertyEditor::TPXDMOParameterPropertyEditor(const Ref<IDesigner>& ADesigner,
                                                             TPXDMOParameter* AParameter, const String& AName,
                                                             TPXDMOParametersPropertyEditor* AOwnerEditor)
    : TCVClassPropertyEditor(ADesigner, 1),
      FName(AName),
      FDesigner(ADesigner),
      FOwnerEditor(AOwnerEditor),
      FOwnerHold(static_cast<IProperty*>(AOwnerEditor)),
      FParameter(PXDMOAcquireLink(AParameter)) {}

TPXDMOParameterPropertyEditor::~TPXDMOParameterPropertyEditor() { PXDMOReleaseLink(FParameter); }

Ref<IProperty> TPXDMOParameterPropertyEditor::CreateEx(const Ref<IDesigner>& ADesigner, TPXDMOParameter* AParameter,
                                                       const String& AName,
                                                       TPXDMOParametersPropertyEditor* AOwnerEditor) {
  return Make<TPXDMOParameterPropertyEditor, IProperty>(ADesigner, AParameter, AName, AOwnerEditor);
}

String TPXDMOParameterPropertyEditor::GetValue() {
  if (Parameter())
    return Format("(%s)", {GetTypeName(GetPropType())});
  CVResetObjectInspector(FDesigner);
  return "Refreshing ...";
}

bool TPXDMOParameterPropertyEditor::GetEditValue(String& Value) {
  Value = GetValue();
  // Reading any entry's row thus also notices a changed count, even if the list's own row is not
  // read.
  if (FOwnerEditor)
    FOwnerEditor->CheckRefresh();
  return true;
}

const TTypeInfo* TPXDMOParameterPropertyEditor::GetPropType() {
  TPXDMOParameter* p = Parameter();
  // The object's actual class is used, so derived parameters show their own class name. Once the
  // parameter is gone, the base class stands in and callers still get a valid type.
  return p ? &p->ClassInfo()->TypeInfo : &TPXDMOParameter::StaticClassInfo().TypeInfo;
}

void TPXDMOParameterPropertyEditor::GetProperties(const TGetPropProc& Proc) {
  Ref<IDesignerSelections> selection = Make<TCVDesignerSelectionList, IDesignerSelections>();
  if (TPXDMOParameter* p = Parameter())
    selection->Add(p);
  // The selection is empty when the parameter is gone, and the entry then simply has no sub-rows.
  if (selection->GetCount() > 0)
    GetComponentProperties(selection, tkAny, FDesigner, Proc);
}

// ------------------------------------------------- enumerated values
void TPXDMOIntegerParameterPropertyEditor::GetValues(const TGetStrProc& Proc) {
  TPersistent* object = GetComponent(0);
  if (!object)
    return;
  TStringList texts;
  ListTexts(object, &texts);
  for (Integer i = 0; i < texts.Count(); ++i)
    Proc(texts.Strings(i));
}

String TPXDMOIntegerParameterPropertyEditor::GetValue() {
  TPersistent* object = GetComponent(0);
  return object ? DisplayText(object) : String();
}

void TPXDMOIntegerParameterPropertyEditor::SetValue(const String& Value) {
  TPersistent* object = GetComponent(0);
  if (!object || Value == DisplayText(object))
    return;
  // SetText returns no result, so success is judged by reading the text back, ignoring case and
  // outer spaces. If the object then shows "Stereo", a typed "stereo " passes; if it still shows
  // "Mono", the exception follows and Modified is not called.
  SetText(object, Value);
  // A text that names none of the values leaves the value as it was: that
  // is no change to report as one.
  if (!SameText(Trim(DisplayText(object)), Trim(Value)))
    throw EPropertyError("Invalid property value");
  Modified();
}

void TPXDMOEnumParameterPropertyEditor::ListTexts(TPersistent* AObject, TStringList* AList) {
  // A parameter without a value list adds nothing, which leaves the drop-down empty.
  if (auto* p = dynamic_cast<TPXDMOEnumParameter*>(AObject); p && p->Values())
    AList->AddStrings(*p->Values());
}
String TPXDMOEnumParameterPropertyEditor::DisplayText(TPersistent* AObject) {
  auto* p = dynamic_cast<TPXDMOEnumParameter*>(AObject);
  return p ? p->GetDisplayValueProp() : String();
}
void TPXDMOEnumParameterPropertyEditor::SetText(TPersistent* AObject, const String& AValue) {
  // An object of another class is left alone. Its DisplayText is empty, so SetValue then rejects
  // any text that is not blank.
  if (auto* p = dynamic_cast<TPXDMOEnumParameter*>(AObject))
    p->SetStringValue(AValue);
}

void TPXDMOEnumEnvelopeStartValuePropertyEditor::ListTexts(TPersistent* AObject, TStringList* AList) {
  if (auto* v = dynamic_cast<TPXDMOEnumEnvelopeStartValue*>(AObject))
    v->GetValuesList(AList);
}
String TPXDMOEnumEnvelopeStartValuePropertyEditor::DisplayText(TPersistent* AObject) {
  auto* v = dynamic_cast<TPXDMOEnumEnvelopeStartValue*>(AObject);
  return v ? v->DisplayValue() : String();
}
void TPXDMOEnumEnvelopeStartValuePropertyEditor::SetText(TPersistent* AObject, const String& AValue) {
  if (auto* v = dynamic_cast<TPXDMOEnumEnvelopeStartValue*>(AObject))
    v->SetStringValue(AValue);
}

void TPXDMOEnumEnvelopeItemPropertyEditor::ListTexts(TPersistent* AObject, TStringList* AList) {
  if (auto* s = dynamic_cast<TPXDMOEnumEnvelopeItem*>(AObject))
    s->GetValuesList(AList);
}
String TPXDMOEnumEnvelopeItemPropertyEditor::DisplayText(TPersistent* AObject) {
  auto* s = dynamic_cast<TPXDMOEnumEnvelopeItem*>(AObject);
  return s ? s->DisplayValue() : String();
}
void TPXDMOEnumEnvelopeItemPropertyEditor::SetText(TPersistent* AObject, const String& AValue) {
  if (auto* s = dynamic_cast<TPXDMOEnumEnvelopeItem*>(AObject))
    s->SetStringValue(AValue);
}

namespace PXDMOEditors {
void Register() {
  // The null class and empty name make this editor serve every property of the list's type. The
  // Integer editors below are tied to a class and a property name, so other integers keep their
  // usual editor.
  RegisterPropertyEditor(&TPXDMOParameters::StaticClassInfo().TypeInfo, nullptr, "",
                         PropertyEditorClass<TPXDMOParametersPropertyEditor>());
  RegisterPropertyEditor(TypeInfoOf<Integer>(), &TPXDMOEnumParameter::StaticClassInfo(), "Value",
                         PropertyEditorClass<TPXDMOEnumParameterPropertyEditor>());
  RegisterPropertyEditor(TypeInfoOf<Integer>(), &TPXDMOEnumEnvelopeStartValue::StaticClassInfo(), "StartValue",
                         PropertyEditorClass<TPXDMOEnumEnvelopeStartValuePropertyEditor>());
  RegisterPropertyEditor(TypeInfoOf<Integer>(), &TPXDMOEnumEnvelopeItem::StaticClassInfo(), "EndValue",
                         PropertyEditorClass<TPXDMOEnumEnvelopeItemPropertyEditor>());
}
}  // namespace PXDMOEditors
