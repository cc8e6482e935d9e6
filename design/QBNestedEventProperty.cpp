// The nested event editor.
#include "design/QBNestedEventProperty.h"

#include "pins/QBComponent.h"
#include "rtl/SysUtils.h"

namespace {

// The object in Owner's published property Name; nullptr when the property
// holds none or is not an object property (a pseudo-property needs one
// beside it: its absence is the type information's property error).
TPersistent* QBNestedReadObject(TPersistent* Owner, const String& Name) {
  // An empty object anywhere up the chain passes down as null, so deeper nodes show "(None)" and
  // list no events.
  if (!Owner)
    return nullptr;
  const TPropInfo* p = GetPropInfo(Owner, Name);
  if (!p)
    throw EPropertyError("Unknown property: \"" + Name + "\"");
  if (p->Kind != tkClass || !p->GetObj)
    return nullptr;
  return dynamic_cast<TPersistent*>(GetObjectProp(Owner, p));
}

String QBNestedValueOf(TPersistent* Instance) { return Instance ? "(" + Instance->ClassName() + ")" : "(None)"; }

// An expandable event carries the name of the object property beside it plus an underscore:
// "_Output" leads to the object in "Output". Only one underscore is removed, so "__Output" becomes
// "_Output".
String QBNestedStripUnderscore(const String& Name) {
  return !Name.empty() && Name[0] == '_' ? Name.substr(1) : Name;
}

// Lists the events of one object for both kinds of node; Nested is null when the caller is the
// top-level node. Events of the expandable type become nodes that call this again for their own
// object, the others become editable items. Each call covers one level, and deeper ones are read
// only when their node's GetProperties runs.
void QBNestedListEvents(TPersistent* Instance, TQBNestedEventProperty* Parent,
                        TQBNestedNestedEventPropertyItem* Nested, const TGetPropProc& Proc) {
  if (!Instance)
    return;
  for (const TPropInfo* p : GetPropListSorted(Instance->ClassInfo())) {
    if (p->Kind != tkMethod)
      continue;
    if (GetTypeName(p->PropType()) == QBNestedEventProperty::ExpandEventTypeName)
      Proc(Make<TQBNestedNestedEventPropertyItem, IProperty>(Parent, Nested, p));
    else
      Proc(Make<TQBNestedEventPropertyItem, IProperty>(Parent, Nested, p));
  }
}

}  // namespace

// ------------------------------------------------------ the top-level node
TPropertyAttributes TQBNestedEventProperty::GetAttributes() {
  return {paSubProperties, paMultiSelect, paReadOnly, paRevertable};
}

String TQBNestedEventProperty::GetName() { return QBNestedStripUnderscore(TMethodProperty::GetName()); }

TPersistent* TQBNestedEventProperty::GetInstanceAt(int Index) {
  // The stripped name is what finds the object; the unstripped one would find the event itself.
  return QBNestedReadObject(GetComponent(Index), GetName());
}

String TQBNestedEventProperty::GetValue() { return QBNestedValueOf(GetInstance()); }

void TQBNestedEventProperty::GetProperties(const TGetPropProc& Proc) {
  QBNestedListEvents(GetInstance(), this, nullptr, Proc);
}

String TQBNestedEventProperty::GetObjectName() { return Designer()->GetObjectName(GetComponent(0)) + "." + GetName(); }

// ------------------------------------------------------------ nested nodes
TQBNestedNestedEventPropertyItem::TQBNestedNestedEventPropertyItem(TQBNestedEventProperty* AParent,
                                                                   TQBNestedNestedEventPropertyItem* ANestedParent,
                                                                   const TPropInfo* APropInfo)
    : TNestedProperty(AParent),
      FParent(AParent),
      FNestedParent(ANestedParent),
      FPropInfo(APropInfo),
      FKeepParent(static_cast<IProperty*>(AParent)),
      FKeepNested(static_cast<IProperty*>(ANestedParent)) {}

TPropertyAttributes TQBNestedNestedEventPropertyItem::GetAttributes() {
  return {paSubProperties, paMultiSelect, paReadOnly, paRevertable};
}

String TQBNestedNestedEventPropertyItem::GetName() { return QBNestedStripUnderscore(FPropInfo->Name); }

TPersistent* TQBNestedNestedEventPropertyItem::GetInstanceAt(int Index) {
  // The chain is walked anew on each call, from the selected component Index inward. For "Format"
  // under "Output" it reads the component's Output, then that object's Format, so a replaced
  // object is picked up at once.
  TPersistent* owner = FNestedParent ? FNestedParent->GetInstanceAt(Index) : FParent->GetInstanceAt(Index);
  return QBNestedReadObject(owner, GetName());
}

String TQBNestedNestedEventPropertyItem::GetValue() { return QBNestedValueOf(GetInstance()); }

void TQBNestedNestedEventPropertyItem::GetProperties(const TGetPropProc& Proc) {
  QBNestedListEvents(GetInstance(), FParent, this, Proc);
}

String TQBNestedNestedEventPropertyItem::GetObjectName() {
  // The outer path comes first, giving for instance "Player1.Output.Format"; GetFormMethodName
  // builds method names from it.
  const String prefix = FNestedParent ? FNestedParent->GetObjectName() : FParent->GetObjectName();
  return prefix + "." + GetName();
}

// ------------------------------------------------------------- event items
TQBNestedEventPropertyItem::TQBNestedEventPropertyItem(TQBNestedEventProperty* AParent,
                                                       TQBNestedNestedEventPropertyItem* ANestedParent,
                                                       const TPropInfo* APropInfo)
    : TNestedProperty(AParent),
      FParent(AParent),
      FNestedParent(ANestedParent),
      FPropInfo(APropInfo),
      FKeepParent(static_cast<IProperty*>(AParent)),
      FKeepNested(static_cast<IProperty*>(ANestedParent)) {}

TQBNestedNode* TQBNestedEventPropertyItem::Node() const {
  return FNestedParent ? static_cast<TQBNestedNode*>(FNestedParent) : static_cast<TQBNestedNode*>(FParent);
}

TPersistent* TQBNestedEventPropertyItem::GetInstanceAt(int Index) { return Node()->GetInstanceAt(Index); }

TMethod TQBNestedEventPropertyItem::EventValueAt(int Index) {
  TPersistent* obj = GetInstanceAt(Index);
  // A selected component without the nested object counts as having no handler.
  return obj ? GetMethodProp(obj, FPropInfo) : TMethod{};
}

TPropertyAttributes TQBNestedEventPropertyItem::GetAttributes() {
  return {paValueList, paMultiSelect, paSortList, paRevertable};
}

String TQBNestedEventPropertyItem::GetName() { return FPropInfo->Name; }

String TQBNestedEventPropertyItem::GetValue() { return Designer()->GetMethodName(EventValueAt(0)); }

void TQBNestedEventPropertyItem::GetValues(const TGetStrProc& Proc) {
  Designer()->GetMethods(FPropInfo->PropType(), Proc);
}

bool TQBNestedEventPropertyItem::AllEqual() {
  if (PropCount() <= 1)
    return true;
  // Handlers are compared by name without regard to case, so a component lacking the object equals
  // one whose event is unassigned.
  const String first = Designer()->GetMethodName(EventValueAt(0));
  for (int i = 1; i < PropCount(); ++i)
    if (!SameText(Designer()->GetMethodName(EventValueAt(i)), first))
      return false;
  return true;
}

String TQBNestedEventPropertyItem::GetTrimmedEventName() { return TrimEventName(GetName()); }

String TQBNestedEventPropertyItem::GetParentObjectName() {
  if (FNestedParent)
    return FNestedParent->GetObjectName();
  return Designer()->GetObjectName(GetComponent(0)) + "." + FParent->GetName();
}

String TQBNestedEventPropertyItem::GetFormMethodName() {
  String result;
  // With the root itself selected, the name starts from its class name and the nested path plays
  // no part.
  if (GetComponent(0) == Designer()->GetRoot()) {
    result = StripLeadingT(Designer()->GetRootClassName());
  } else {
    result = GetParentObjectName();
    // Going from the end backwards means an erase does not shift characters still to be tested.
    // "Player1.Output" becomes "Player1Output", as these characters cannot stand in an identifier.
    for (std::size_t i = result.size(); i-- > 0;)
      if (String("-.>[]").find(result[i]) != String::npos)
        result.erase(i, 1);
  }
  // Tested before the event name is added, since that would hide an empty prefix.
  if (result.empty())
    throw EDesignPropertyError(SCannotCreateName);
  return result + GetTrimmedEventName();
}

void TQBNestedEventPropertyItem::Edit() {
  String current = GetValue();
  // A handler of this class is just shown. An inherited one goes on to SetValue under its present
  // name, and an unassigned event gets a generated name first.
  if (!current.empty() && !Designer()->MethodFromAncestor(EventValueAt(0))) {
    Designer()->ShowMethod(current);
    return;
  }
  if (current.empty()) {
    current = GetFormMethodName();
    if (current.empty())
      throw EDesignPropertyError(SCannotCreateName);
  }
  SetValue(current);
  Designer()->ShowMethod(current);
}

void TQBNestedEventPropertyItem::SetValue(const String& AValue) {
  const String value = Trim(AValue);
  if (!value.empty() && !IsValidIdent(value))
    throw EDesignPropertyError(String(SInvalidName) + AValue);
  const String current = GetValue();
  // Read before the properties are written, because ChainCallToReplaced needs the handler being
  // replaced.
  const TMethod old = EventValueAt(0);
  // Renames the present handler when the new name is free or differs only in case. With "PlayDone"
  // assigned, typing the unused "PlayEnded" renames it, while typing the name of another existing
  // method assigns that one instead. Inherited handlers are not renamed.
  if (!current.empty() && !value.empty() && (SameText(current, value) || !Designer()->MethodExists(value)) &&
      !Designer()->MethodFromAncestor(old)) {
    Designer()->RenameMethod(current, value);
    return;
  }
  // Must be asked before CreateMethod, after which the name could already exist.
  const bool newMethod = !value.empty() && !Designer()->MethodExists(value);
  // Stays empty for an empty name, which clears the event in the loop below.
  TMethod m;
  if (!value.empty())
    m = Designer()->CreateMethod(value, FPropInfo->PropType());
  // All selected components get the same handler; those without the nested object are passed over.
  for (int i = 0; i < PropCount(); ++i)
    if (TPersistent* obj = GetInstanceAt(i))
      SetMethodProp(obj, FPropInfo, m);
  if (newMethod) {
    // The old handler was read from the first component only, so the call is chained just for a
    // single selection.
    if (PropCount() == 1)
      ChainCallToReplaced(Designer().get(), GetComponent(0), old, value, FPropInfo->PropType());
    Designer()->ShowMethod(value);
  }
  Designer()->Modified();
}

namespace QBNestedEventProperty {
void Register() {
  // QBNestedListEvents recognises expandable events by this same type name, so both must use the
  // one constant.
  RegisterMethodTypeName<TQBPropertyExpandEvent>(ExpandEventTypeName);
  RegisterPropertyEditor(TypeInfoOf<TQBPropertyExpandEvent>(), nullptr, "",
                         PropertyEditorClass<TQBNestedEventProperty>());
}
}  // namespace QBNestedEventProperty
