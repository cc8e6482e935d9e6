// Property editor bases, the standard editors and the editor registries.
#include "platform/designer/DesignEditors.h"

#include <algorithm>
#include <cmath>
#include <typeindex>

#include "rtl/Filer.h"
#include "rtl/SysUtils.h"

// ------------------------------------------------------------- selections
int TDesignerSelections::Add(TPersistent* Item) {
  FItems.push_back(Item);
  return static_cast<int>(FItems.size()) - 1;
}
// Compares by position and by object identity: the same objects selected in another order count as
// a different selection, and a null list equals nothing, not even an empty selection.
bool TDesignerSelections::Equals(IDesignerSelections* List) {
  if (!List || List->GetCount() != GetCount())
    return false;
  for (int i = 0; i < GetCount(); ++i)
    if (List->Get(i) != FItems[i])
      return false;
  return true;
}
TPersistent* TDesignerSelections::Get(int Index) {
  if (Index < 0 || Index >= GetCount())
    throw EListError(Format("List index out of bounds (%d)", Index));
  return FItems[Index];
}
Ref<IDesignerSelections> CreateSelectionList() { return Make<TDesignerSelections, IDesignerSelections>(); }

// ------------------------------------------------------------ design types
namespace {
// Tagged like the editor registrations: a package's names go when it
// unloads (the signature's type_info may be the package's own), and a name
// it hid shows again.
struct DsnMethodTypeName {
  std::type_index Signature;
  String Name;
  String Owner;
};
// The vector is made on first use and deliberately has no destructor run at exit, so registrations
// made during static initialisation and removals made late in shutdown both find it alive.
std::vector<DsnMethodTypeName>& DsnMethodTypeNames() {
  static auto* m = new std::vector<DsnMethodTypeName>;
  return *m;
}
}  // namespace

void RegisterMethodTypeName(const std::type_info& Signature, const String& Name) {
  auto& names = DsnMethodTypeNames();
  const std::type_index sig(Signature);
  const String owner = designer::RegistrationOwner();
  // Only the same owner's earlier name for the signature is replaced. If the program registers "A"
  // with an empty owner and package P then registers "B", both entries stay: GetTypeName gives "B"
  // until DropRegistrationsOf("P"), and "A" after it.
  std::erase_if(names, [&](const DsnMethodTypeName& e) { return e.Signature == sig && e.Owner == owner; });
  names.push_back({sig, Name, owner});
}

String GetTypeName(const TTypeInfo* Type) {
  if (!Type)
    return String();
  if (Type->Kind == tkMethod && Type->Signature) {
    // The latest registration names the type.
    const auto& names = DsnMethodTypeNames();
    const std::type_index sig(*Type->Signature);
    for (auto it = names.rbegin(); it != names.rend(); ++it)
      if (it->Signature == sig)
        return it->Name;
  }
  return Type->Name;
}

// ------------------------------------------------------- TPropertyEditor
namespace {
// Writes Value to every selected object's property. When one refuses it
// (read-only there, a setter that raises), those already written get their
// values back before the error goes on: an entry changes all or none.
template <class Get, class Set, class V>
void DsnSetAll(const std::vector<TPropertyEditor::TInstProp>& List, Get GetProp, Set SetProp, const V& Value) {
  // decltype only works out the type and evaluates nothing, so List[0] is harmless here even when
  // the list is empty.
  std::vector<decltype(GetProp(List[0].Instance, List[0].PropInfo))> old;
  old.reserve(List.size());
  // The old values are all read before the first write, so a getter that raises leaves the whole
  // selection untouched.
  for (const TPropertyEditor::TInstProp& p : List)
    old.push_back(GetProp(p.Instance, p.PropInfo));
  // Counts the writes that succeeded. With three objects and a refusal by the second, done is 1,
  // so the handler restores the first object alone, and the third was not reached.
  std::size_t done = 0;
  try {
    for (; done < List.size(); ++done)
      SetProp(List[done].Instance, List[done].PropInfo, Value);
  } catch (...) {
    for (std::size_t i = 0; i < done; ++i)
      CatchAll([&] { SetProp(List[i].Instance, List[i].PropInfo, old[i]); });
    // The rethrow also skips the Modified() call that follows in the typed setters, so the
    // designer is not told of a change that was taken back.
    throw;
  }
}
}  // namespace

// A negative count becomes zero, since converting it straight to size_t would ask for a huge
// vector. The entries start with null pointers and need SetPropEntry before the typed getters and
// setters can be used.
TPropertyEditor::TPropertyEditor(const Ref<IDesigner>& ADesigner, int APropCount)
    : FDesigner(ADesigner), FPropList(static_cast<std::size_t>(std::max(APropCount, 0))) {}

void TPropertyEditor::SetPropEntry(int Index, TPersistent* AInstance, const TPropInfo* APropInfo) {
  if (Index < 0 || Index >= PropCount())
    throw EListError(Format("List index out of bounds (%d)", Index));
  FPropList[Index] = {AInstance, APropInfo};
}

void TPropertyEditor::Edit() {
  // The base cycles through the value list, as a double click does.
  std::vector<String> values;
  GetValues([&](const String& v) { values.push_back(v); });
  if (values.empty())
    return;
  const String cur = GetValue();
  std::size_t i = 0;
  while (i < values.size() && !SameText(values[i], cur))
    ++i;
  // The modulo wraps the last value round to the first. With values A, B, C, a current B is found
  // at 1 and gives C; a current C is found at 2 and (2 + 1) % 3 gives A.
  SetValue(values[(i + 1) % values.size()]);
}

bool TPropertyEditor::HasInstance(TPersistent* Instance) {
  return std::any_of(FPropList.begin(), FPropList.end(), [&](const TInstProp& p) { return p.Instance == Instance; });
}

TPersistent* TPropertyEditor::GetComponent(int Index) {
  if (Index < 0 || Index >= PropCount())
    throw EListError(Format("List index out of bounds (%d)", Index));
  return FPropList[Index].Instance;
}

String TPropertyEditor::GetName() {
  const TPropInfo* p = GetPropInfo();
  return p ? p->Name : String();
}

const TTypeInfo* TPropertyEditor::GetPropType() {
  const TPropInfo* p = GetPropInfo();
  return p ? p->PropType() : nullptr;
}

// The first entry stands for the whole selection. GetComponentProperties asks this after filling
// the entries and drops the editor when the answer is false.
bool TPropertyEditor::ValueAvailable() { return !FPropList.empty() && FPropList[0].Instance; }

bool TPropertyEditor::GetEditValue(String& Value) {
  if (!ValueAvailable())
    return false;
  Value = GetValue();
  return true;
}

// True only if no selected object departs from its default. Entries without an object or property
// info are passed over, so an empty selection counts as default.
bool TPropertyEditor::GetIsDefault() {
  for (const TInstProp& p : FPropList)
    if (p.Instance && p.PropInfo && !IsDefaultPropertyValue(p.Instance, p.PropInfo))
      return false;
  return true;
}

void TPropertyEditor::Modified() {
  if (FDesigner)
    FDesigner->Modified();
}

Int64 TPropertyEditor::GetOrdValueAt(int Index) {
  // Called only for its range check: it raises EListError before FPropList is indexed.
  // GetOrdValue() on an editor without entries therefore raises instead of reading past the
  // vector. The other typed getters do the same.
  GetComponent(Index);
  return GetOrdProp(FPropList[Index].Instance, FPropList[Index].PropInfo);
}
void TPropertyEditor::SetOrdValue(Int64 Value) {
  // Every object is read and written through the property info of its own entry, because the
  // selected objects may be of different classes.
  DsnSetAll(
      FPropList, [](TPersistent* o, const TPropInfo* p) { return GetOrdProp(o, p); },
      [](TPersistent* o, const TPropInfo* p, const auto& v) { SetOrdProp(o, p, v); }, Value);
  Modified();
}
Extended TPropertyEditor::GetFloatValueAt(int Index) {
  GetComponent(Index);
  return GetFloatProp(FPropList[Index].Instance, FPropList[Index].PropInfo);
}
void TPropertyEditor::SetFloatValue(Extended Value) {
  DsnSetAll(
      FPropList, [](TPersistent* o, const TPropInfo* p) { return GetFloatProp(o, p); },
      [](TPersistent* o, const TPropInfo* p, const auto& v) { SetFloatProp(o, p, v); }, Value);
  Modified();
}
String TPropertyEditor::GetStrValueAt(int Index) {
  GetComponent(Index);
  return GetStrProp(FPropList[Index].Instance, FPropList[Index].PropInfo);
}
void TPropertyEditor::SetStrValue(const String& Value) {
  // The form reader takes no longer string: a form saved with one would not
  // load again.
  const std::size_t most = TFormLimits{}.MaxStringLength;
  // The check comes before DsnSetAll, so a text that is too long changes no object. The length is
  // counted in bytes, not characters, and a text of exactly the limit is accepted.
  if (Value.size() > most)
    throw EPropertyError("The text is " + std::to_string(Value.size()) +
                         " bytes long; a form holds strings of at most " + std::to_string(most) + " bytes");
  DsnSetAll(
      FPropList, [](TPersistent* o, const TPropInfo* p) { return GetStrProp(o, p); },
      [](TPersistent* o, const TPropInfo* p, const auto& v) { SetStrProp(o, p, v); }, Value);
  Modified();
}
TMethod TPropertyEditor::GetMethodValueAt(int Index) {
  GetComponent(Index);
  return GetMethodProp(FPropList[Index].Instance, FPropList[Index].PropInfo);
}
void TPropertyEditor::SetMethodValue(const TMethod& Value) {
  DsnSetAll(
      FPropList, [](TPersistent* o, const TPropInfo* p) { return GetMethodProp(o, p); },
      [](TPersistent* o, const TPropInfo* p, const auto& v) { SetMethodProp(o, p, v); }, Value);
  Modified();
}
TObject* TPropertyEditor::GetObjectValueAt(int Index) {
  GetComponent(Index);
  return GetObjectProp(FPropList[Index].Instance, FPropList[Index].PropInfo);
}

// ------------------------------------------------------- standard editors
bool TOrdinalProperty::AllEqual() {
  // Comparing the others with the first object is enough, as equality is transitive. With one
  // object the loop does not run and the answer is true.
  for (int i = 1; i < PropCount(); ++i)
    if (GetOrdValueAt(i) != GetOrdValueAt(0))
      return false;
  return true;
}

String TIntegerProperty::GetValue() { return IntToStr(GetOrdValue()); }

void TIntegerProperty::SetValue(const String& Value) {
  Int64 v = 0;
  if (!TryStrToInt64(Trim(Value), v))
    throw EPropertyError(Format("'%s' is not a valid integer value", Value.c_str()));
  const TTypeInfo* t = GetPropType();
  // Both bounds are allowed values. With a range of 0 to 255, "255" is stored and "256" raises
  // before any object is written. Without type information no range is checked.
  if (t && (v < t->MinValue || v > t->MaxValue))
    throw EPropertyError(Format("Value must be between %s and %s", IntToStr(t->MinValue).c_str(),
                                IntToStr(t->MaxValue).c_str()));
  SetOrdValue(v);
}

bool TInt64Property::AllEqual() {
  for (int i = 1; i < PropCount(); ++i)
    if (GetOrdValueAt(i) != GetOrdValueAt(0))
      return false;
  return true;
}
String TInt64Property::GetValue() { return IntToStr(GetOrdValue()); }
void TInt64Property::SetValue(const String& Value) {
  Int64 v = 0;
  if (!TryStrToInt64(Trim(Value), v))
    throw EPropertyError(Format("'%s' is not a valid integer value", Value.c_str()));
  SetOrdValue(v);
}

String TEnumProperty::GetValue() {
  const TTypeInfo* t = GetPropType();
  const Int64 v = GetOrdValue();
  String name = t ? t->GetEnumName(v) : String();
  // An ordinal without an element name is shown as its number, so an out-of-range value stays
  // visible in place of an empty text.
  return name.empty() ? IntToStr(v) : name;
}
void TEnumProperty::GetValues(const TGetStrProc& Proc) {
  if (const TTypeInfo* t = GetPropType())
    for (const String& n : t->Names)
      Proc(n);
}
void TEnumProperty::SetValue(const String& Value) {
  const TTypeInfo* t = GetPropType();
  // -1 stands for "no such element" and also covers a property without type information, so both
  // end in the same error and nothing is written.
  const Int64 v = t ? t->GetEnumValue(Trim(Value)) : -1;
  if (v < 0)
    throw EPropertyError("Invalid property value");
  SetOrdValue(v);
}

String TSetProperty::GetValue() { return GetSetProp(GetComponent(0), GetPropInfo(), true); }

bool TFloatProperty::AllEqual() {
  for (int i = 1; i < PropCount(); ++i)
    if (GetFloatValueAt(i) != GetFloatValueAt(0))
      return false;
  return true;
}
String TFloatProperty::GetValue() { return FloatToStr(GetFloatValue()); }
void TFloatProperty::SetValue(const String& Value) {
  Extended v = 0;
  // The form's text holds finite numbers only: NaN and infinities are no value.
  if (!TryStrToFloat(Trim(Value), v) || !std::isfinite(v))
    throw EPropertyError(Format("'%s' is not a valid floating point value", Value.c_str()));
  // A number past the property's type would be stored as an infinity.
  const TTypeInfo* t = GetPropType();
  if (t && t->Kind == tkFloat && !t->FloatFits(v))
    throw EPropertyError(Format("'%s' is out of range for %s", Value.c_str(), t->Name.c_str()));
  SetFloatValue(v);
}

bool TStringProperty::AllEqual() {
  for (int i = 1; i < PropCount(); ++i)
    if (GetStrValueAt(i) != GetStrValueAt(0))
      return false;
  return true;
}

bool NameClashesWithRoot(TComponent* Root, TComponent* C, const String& Name) {
  if (!Root || !C || Name.empty())
    return false;
  // The root and its components need opposite checks. Renaming the root looks for a component that
  // already has the name; renaming a component compares only with the root's name, and only if the
  // root owns it directly. An empty name clashes with nothing.
  if (C == Root)
    return Root->FindComponent(Name) != nullptr;
  return C->Owner() == Root && SameText(Root->Name(), Name);
}

void TComponentNameProperty::SetValue(const String& Value) {
  auto* c = dynamic_cast<TComponent*>(GetComponent(0));
  const String name = Trim(Value);
  if (!c)
    return;
  // Every refusal raised as an Exception inside this block, SetName's own included, comes out as
  // one EDesignPropertyError carrying the text as typed, before trimming. The inner messages are
  // not shown. Modified() is reached only after a successful rename.
  try {
    if (!IsValidIdent(name))
      throw EComponentError("not an identifier");
    if (Designer() && NameClashesWithRoot(Designer()->GetRoot(), c, name))
      throw EComponentError("the root's or a component's name");
    c->SetName(name);
  } catch (const Exception&) {
    throw EDesignPropertyError(String(SInvalidName) + Value);
  }
  Modified();
}

String TClassProperty::GetValue() {
  const TTypeInfo* t = GetPropType();
  // The name is that of the property's declared type, not of the object it holds now, so a
  // descendant stored in the property does not change the text.
  return "(" + (t ? t->Name : String("TObject")) + ")";
}

void TClassProperty::GetProperties(const TGetPropProc& Proc) {
  // The objects held by the property become a selection of their own, in the same order as the
  // edited ones, so the sub-rows edit those inner objects directly.
  Ref<IDesignerSelections> objects = CreateSelectionList();
  for (int i = 0; i < PropCount(); ++i)
    if (auto* p = dynamic_cast<TPersistent*>(GetObjectValueAt(i)))
      objects->Add(p);
  // Null values and objects that are not TPersistent were left out above. If two objects are
  // selected and one holds nothing, the count is 1 against 2 and no sub-rows are listed, since a
  // sub-row must apply to the whole selection.
  if (objects->GetCount() != PropCount())
    return;  // some selected object holds no object here
  GetComponentProperties(objects, tkProperties, Designer(), Proc);
}

String StripLeadingT(const String& Name) {
  if (!Name.empty() && (Name[0] == 'T' || Name[0] == 't'))
    return Name.substr(1);
  return Name;
}

String TrimEventName(const String& Name) {
  if (Name.size() >= 2 && (Name[0] == 'O' || Name[0] == 'o') && (Name[1] == 'N' || Name[1] == 'n'))
    return Name.substr(2);
  return Name;
}

bool TMethodProperty::AllEqual() {
  // Handlers are compared by name without case; the object a handler is bound to plays no part in
  // the result.
  for (int i = 1; i < PropCount(); ++i)
    if (!SameText(GetMethodValueAt(i).Name, GetMethodValueAt(0).Name))
      return false;
  return true;
}

String TMethodProperty::GetValue() { return Designer() ? Designer()->GetMethodName(GetMethodValue()) : String(); }

void TMethodProperty::GetValues(const TGetStrProc& Proc) {
  if (Designer())
    Designer()->GetMethods(GetPropType(), Proc);
}

String TMethodProperty::GetTrimmedEventName() { return TrimEventName(GetName()); }

String TMethodProperty::GetFormMethodName() {
  String prefix;
  if (GetComponent(0) == Designer()->GetRoot())
    prefix = StripLeadingT(Designer()->GetRootClassName());
  else
    prefix = Designer()->GetObjectName(GetComponent(0));
  // Runs from the end so that an erase moves only characters already looked at. A prefix
  // "Panel1.Font" becomes "Panel1Font", and the event OnChange then gives "Panel1FontChange",
  // which can serve as an identifier.
  for (std::size_t i = prefix.size(); i-- > 0;)
    if (String("-.>[]").find(prefix[i]) != String::npos)
      prefix.erase(i, 1);
  if (prefix.empty())
    throw EDesignPropertyError(SCannotCreateName);
  return prefix + GetTrimmedEventName();
}

void ChainCallToReplaced(IDesigner* Designer, TPersistent* Component, const TMethod& Old, const String& Value,
                         const TTypeInfo* EventType) {
  if (!Old.Assigned())
    return;
  auto* comp = dynamic_cast<TComponent*>(Component);
  TObject* data = Designer->GetMethodInstance(Old);
  auto* dataComp = dynamic_cast<TComponent*>(data);
  // The call is chained only when the component has a name and the old handler is a published
  // method of a component other than the root. Handlers on the root itself are simply replaced.
  if (comp && !comp->Name().empty() && dataComp && data != Designer->GetRoot() &&
      dataComp->ClassInfo()->FindMethod(Old.Name))
    Designer->ChainCall(Value, dataComp->Name(), Old.Name, EventType);
}

void TMethodProperty::SetValue(const String& AValue) {
  const String value = Trim(AValue);
  if (!value.empty() && !IsValidIdent(value))
    throw EDesignPropertyError(String(SInvalidName) + AValue);
  const String cur = GetValue();
  // Decides between renaming and assigning. With "Button1Click" set, typing the unused name
  // "GoClick", or "button1click", renames the method itself and leaves the property's binding
  // alone. Typing the name of another existing method goes on to assign that one, and an empty
  // text goes on to clear the event. A handler that comes from an ancestor is not renamed; the
  // typed name is assigned instead.
  if (!cur.empty() && !value.empty() && (SameText(cur, value) || !Designer()->MethodExists(value)) &&
      !Designer()->MethodFromAncestor(GetMethodValue())) {
    Designer()->RenameMethod(cur, value);
    return;
  }
  // Both isNew and old must be taken before CreateMethod and SetMethodValue run: afterwards the
  // method exists and the former handler is gone from the property.
  const bool isNew = !value.empty() && !Designer()->MethodExists(value);
  const TMethod old = GetMethodValue();
  // Left at its default when the text is empty, and writing that clears the event in all the
  // selected objects.
  TMethod m;
  if (!value.empty())
    m = Designer()->CreateMethod(value, GetPropType());
  SetMethodValue(m);
  if (isNew) {
    // old was read from the first object only, so with several selected there is no single
    // replaced handler to chain to.
    if (PropCount() == 1)
      ChainCallToReplaced(Designer().get(), GetComponent(0), old, value, GetPropType());
    Designer()->ShowMethod(value);
  }
}

void TMethodProperty::Edit() {
  String name = GetValue();
  if (name.empty()) {
    // SetValue binds a method that already has this default name or creates it, so in either case
    // there is a handler to show below.
    name = GetFormMethodName();
    SetValue(name);
  }
  Designer()->ShowMethod(name);
}

// The base starts with no entries and then takes a copy of the parent's list, so PropCount()
// matches the parent's. Later SetPropEntry calls on the parent do not reach this editor, and the
// parent is not kept, so it may go first.
TNestedProperty::TNestedProperty(TPropertyEditor* Parent) : TPropertyEditor(Parent->Designer(), 0) {
  SharePropList(*Parent);
}

// ----------------------------------------------------------- registries
namespace {

struct DsnPropReg {
  const TTypeInfo* Type;
  const TClassInfo* ComponentClass;
  String Name;
  TPropertyEditorFactory Factory;
  String Owner;
};
struct DsnCompReg {
  const TClassInfo* Class;
  TComponentEditorFactory Factory;
  String Owner;
};
// One instance holds both registries and the current owner, which is stamped on each new
// registration. The order within the vectors matters: both lookups let a later entry win a tie.
struct DsnRegistries {
  std::vector<DsnPropReg> props;
  std::vector<DsnCompReg> comps;
  String owner;
  int demandLoad = 0;
};
DsnRegistries& DsnRegs() {
  static auto* r = new DsnRegistries;
  return *r;
}

// How far cls is below anc (0 the same), or -1 when it does not descend from it.
int DsnClassDistance(const TClassInfo* cls, const TClassInfo* anc) {
  int d = 0;
  for (const TClassInfo* c = cls; c; c = c->Parent, ++d)
    if (c == anc)
      return d;
  return -1;
}

// How far the property type is from the registered type; -1 when it does not match.
int DsnTypeDistance(const TTypeInfo* propType, const TTypeInfo* regType) {
  // A property without type information matches no registration, because RegisterPropertyEditor
  // refuses a null type and so regType is not null here.
  if (propType == regType)
    return 0;
  // Event types are their handler's signature (type infos of one signature
  // may exist once per program and once per library).
  if (propType && regType && propType->Kind == tkMethod && regType->Kind == tkMethod && propType->Signature &&
      regType->Signature && *propType->Signature == *regType->Signature)
    return 0;
  // For classes the distance is the number of inheritance steps: a property whose class is two
  // levels below the registered one gives 2. A registered class that is more derived than the
  // property's gives -1 and does not apply.
  if (propType && regType && propType->Kind == tkClass && regType->Kind == tkClass && propType->ClassType &&
      regType->ClassType)
    return DsnClassDistance(propType->ClassType, regType->ClassType);
  return -1;
}

Ref<IProperty> DsnStandardEditor(const Ref<IDesigner>& D, const TPropInfo* Prop, int N) {
  const TTypeInfo* t = Prop->PropType();
  switch (Prop->Kind) {
    case tkInteger:
    case tkChar:
    case tkWChar:
      return Make<TIntegerProperty, IProperty>(D, N);
    case tkInt64:
      return Make<TInt64Property, IProperty>(D, N);
    case tkEnumeration:
      // Boolean is told apart from other enumerations by its type name. Its editor differs only in
      // leaving out paSortList, so the values keep their declared order.
      if (t && t->Name == "Boolean")
        return Make<TBoolProperty, IProperty>(D, N);
      return Make<TEnumProperty, IProperty>(D, N);
    case tkSet:
      return Make<TSetProperty, IProperty>(D, N);
    case tkFloat:
      return Make<TFloatProperty, IProperty>(D, N);
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString:
      // Only the Name declared by TComponent itself gets the renaming editor. A string property
      // called Name that another class declares is edited as plain text.
      if (Prop->Owner == &TComponent::StaticClassInfo() && Prop->Name == "Name")
        return Make<TComponentNameProperty, IProperty>(D, N);
      return Make<TStringProperty, IProperty>(D, N);
    case tkClass:
      return Make<TClassProperty, IProperty>(D, N);
    case tkMethod:
      return Make<TMethodProperty, IProperty>(D, N);
    default:
      // GetComponentProperties takes the null result as "not editable" and leaves the property
      // out.
      return nullptr;
  }
}

}  // namespace

void RegisterPropertyEditor(const TTypeInfo* PropertyType, const TClassInfo* ComponentClass,
                            const String& PropertyName, TPropertyEditorFactory EditorClass) {
  if (!PropertyType || !EditorClass)
    throw EArgumentException("RegisterPropertyEditor: a type and an editor are needed");
  DsnRegs().props.push_back({PropertyType, ComponentClass, PropertyName, std::move(EditorClass), DsnRegs().owner});
}

int PropertyEditorRegistrationCount() { return static_cast<int>(DsnRegs().props.size()); }

Ref<IProperty> GetEditorForProperty(const Ref<IDesigner>& Designer, const TClassInfo* ComponentClass,
                                    const TPropInfo* Prop, int PropCount) {
  const TTypeInfo* t = Prop->PropType();
  // Points into the registry vector, so nothing may be registered or dropped before the chosen
  // factory has returned; a factory must not register editors itself.
  const DsnPropReg* best = nullptr;
  int bestScore = -1, bestDist = 0;
  for (const DsnPropReg& r : DsnRegs().props) {
    const int dist = DsnTypeDistance(t, r.Type);
    if (dist < 0)
      continue;
    // A registration bound to a class needs a known class to match, so a null ComponentClass
    // leaves only the registrations open to all classes.
    if (r.ComponentClass && (!ComponentClass || DsnClassDistance(ComponentClass, r.ComponentClass) < 0))
      continue;
    if (!r.Name.empty() && !SameText(r.Name, Prop->Name))
      continue;
    // A name counts 2 and a class 1, giving 0 to 3. A registration by name alone (2) beats one by
    // class alone (1) even if its type is further away, since distance is compared only between
    // equal scores. How near the component class is does not count.
    const int score = (r.Name.empty() ? 0 : 2) + (r.ComponentClass ? 1 : 0);
    // Later registrations come later: ">=" lets them win ties.
    if (score > bestScore || (score == bestScore && dist <= bestDist)) {
      best = &r;
      bestScore = score;
      bestDist = dist;
    }
  }
  if (best)
    return best->Factory(Designer, PropCount);
  return DsnStandardEditor(Designer, Prop, PropCount);
}

void GetComponentProperties(const Ref<IDesignerSelections>& Components, TTypeKinds Filter,
                            const Ref<IDesigner>& Designer, const TGetPropProc& Proc) {
  const int n = Components ? Components->GetCount() : 0;
  if (n == 0)
    return;
  TPersistent* first = Components->Get(0);
  const TClassInfo* firstClass = first->ClassInfo();
  // Index i belongs to the i-th selected object; the entries are filled from it below in the same
  // order.
  std::vector<const TPropInfo*> props;  // the property in each selected object
  // The first object supplies both the candidates and their order; the others can only rule
  // properties out.
  for (const TPropInfo* p : firstClass->Props) {
    if (!Filter.Contains(p->Kind))
      continue;
    props.assign(1, p);
    bool common = true;
    for (int i = 1; i < n && common; ++i) {
      const TPropInfo* q = GetPropInfo(Components->Get(i)->ClassInfo(), p->Name);
      // Types are compared by pointer, so two properties of the same name and kind but of
      // different types are not shown as one. A missing property makes q null, which ends the test
      // before it is dereferenced.
      common = q && q->Kind == p->Kind && q->PropType() == p->PropType();
      props.push_back(q);
    }
    if (!common)
      continue;
    // The editor is chosen by the first object's class, and n gives it exactly as many entries as
    // the loop below fills.
    Ref<IProperty> editor = GetEditorForProperty(Designer, firstClass, p, n);
    // Entries can be set only through TPropertyEditor, so an editor that implements IProperty some
    // other way is left out, as is a null result.
    auto* base = dynamic_cast<TPropertyEditor*>(editor.get());
    if (!base)
      continue;
    // Asked while the entries are still empty, so an override of GetAttributes must cope with null
    // objects when several are selected.
    if (n > 1 && !editor->GetAttributes().Contains(paMultiSelect))
      continue;
    for (int i = 0; i < n; ++i)
      base->SetPropEntry(i, Components->Get(i), props[i]);
    // Runs once all the entries are set and before the value is asked for, so an override can rely
    // on the full selection.
    base->Initialize();
    if (!editor->ValueAvailable())
      continue;
    Proc(editor);
  }
}

// ---------------------------------------------------------- component editors
void TComponentEditor::Edit() {
  if (GetVerbCount() > 0)
    ExecuteVerb(0);
}

void RegisterComponentEditor(const TClassInfo* ComponentClass, TComponentEditorFactory EditorClass) {
  if (!ComponentClass || !EditorClass)
    throw EArgumentException("RegisterComponentEditor: a class and an editor are needed");
  DsnRegs().comps.push_back({ComponentClass, std::move(EditorClass), DsnRegs().owner});
}

int ComponentEditorRegistrationCount() { return static_cast<int>(DsnRegs().comps.size()); }

TComponentEditorPtr GetComponentEditor(TComponent* Component, const Ref<IDesigner>& Designer) {
  const DsnCompReg* best = nullptr;
  int bestDist = 0;
  for (const DsnCompReg& r : DsnRegs().comps) {
    const int d = DsnClassDistance(Component->ClassInfo(), r.Class);
    // The nearest registered ancestor wins: registrations at distances 2 and 1 give the one at 1.
    // The test for a null best lets the first match in whatever its distance, as bestDist starts
    // at 0.
    if (d >= 0 && (!best || d <= bestDist)) {
      best = &r;
      bestDist = d;
    }
  }
  if (best)
    return TComponentEditorPtr(best->Factory(Component, Designer));
  // The plain base has no verbs, so its Edit() does nothing. In both cases the returned pointer
  // owns the new editor.
  return TComponentEditorPtr(Create<TComponentEditor>(Component, Designer));
}

void ForceDemandLoadState(int State) { DsnRegs().demandLoad = State; }
int DemandLoadState() { return DsnRegs().demandLoad; }

namespace designer {
// The owner stays current until the next call, so the caller must set it back once a package has
// registered, or later registrations are tagged as the package's too.
void SetRegistrationOwner(const String& Owner) { DsnRegs().owner = Owner; }
// Returns a reference to the live value. A caller who wants to restore the owner later must take a
// copy first, because SetRegistrationOwner overwrites the string referred to.
const String& RegistrationOwner() { return DsnRegs().owner; }
void DropRegistrationsOf(const String& Owner) {
  // An empty owner marks registrations made outside any package; returning here keeps them from
  // being dropped together.
  if (Owner.empty())
    return;
  // Must run while the package's code is still loaded, because erasing destroys the stored
  // factories, whose code may lie in the package. Afterwards lookups fall back to the remaining
  // registrations or the standard editors.
  auto& r = DsnRegs();
  std::erase_if(r.props, [&](const DsnPropReg& e) { return e.Owner == Owner; });
  std::erase_if(r.comps, [&](const DsnCompReg& e) { return e.Owner == Owner; });
  std::erase_if(DsnMethodTypeNames(), [&](const DsnMethodTypeName& e) { return e.Owner == Owner; });
}
}  // namespace designer
