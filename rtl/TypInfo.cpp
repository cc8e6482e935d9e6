/*
 * Describes types and published properties at run time and maps class names to class infos. A
 * property access usually goes from GetClassInfo through FindProp to a TPropInfo, then to a typed
 * accessor that checks it in CheckedGet or CheckedSet before calling the stored getter or setter.
 * Type records are function-local statics, so a type's identity is the address of its record. Two
 * shared tables, the integer identifiers and the class groups, each have their own mutex. A class
 * info must pass through AddProp and then FinishClassInfo before its properties can be found.
 */
#include "rtl/TypInfo.h"
#include "rtl/Palette.h"

#include "rtl/Classes.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <map>
#include <mutex>

// ------------------------------------------------------------------ helpers
static char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The start flag says that the next character must open a part of the identifier. With dots
// allowed "A.B2" passes, while "A." and "A..B" fail, because a dot sets start again and a letter
// or underscore has to clear it. Letters and digits are ASCII, whatever the locale.
bool IsValidIdent(std::string_view s, bool allowDots) noexcept {
  if (s.empty())
    return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  bool start = true;
  for (char c : s) {
    if (start) {
      if (!alpha(c))
        return false;
      start = false;
    } else if (c == '.' && allowDots) {
      start = true;
    } else if (!alpha(c) && !digit(c)) {
      return false;
    }
  }
  return !start;
}

// ---------------------------------------------------------------- type infos
String TTypeInfo::GetEnumName(Int64 value) const {
  // The value is a zero-based index into Names; outside that range the result is an empty string,
  // not an exception.
  if (value < 0 || value >= static_cast<Int64>(Names.size()))
    return String();
  return Names[static_cast<std::size_t>(value)];
}

Int64 TTypeInfo::GetEnumValue(std::string_view name) const {
  for (std::size_t i = 0; i < Names.size(); ++i)
    if (SameText(Names[i], name))
      return static_cast<Int64>(i);
  // No valid ordinal is negative, so callers test for a result below zero.
  return -1;
}

// Splits the list at commas, dropping blanks and empty entries: "a, b,,c" gives three names with
// ordinals 0 to 2. Ordinals come from position alone, so the names must follow the enumerators in
// order, starting at 0 and without gaps. An empty list leaves MaxValue at -1.
TTypeInfo MakeEnumTypeInfo(const char* name, const char* commaSeparatedNames, bool fixedStorage) {
  TTypeInfo ti;
  ti.FixedStorage = fixedStorage;
  ti.Kind = tkEnumeration;
  ti.Name = name;
  String cur;
  for (const char* p = commaSeparatedNames;; ++p) {
    // The closing zero counts as a separator too, so that the last name is stored before the loop
    // ends.
    if (*p == ',' || *p == 0) {
      if (!cur.empty())
        ti.Names.push_back(cur);
      cur.clear();
      if (*p == 0)
        break;
    } else if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') {
      cur += *p;
    }
  }
  ti.OrdType = otUByte;
  ti.MinValue = 0;
  ti.MaxValue = static_cast<Int64>(ti.Names.size()) - 1;
  return ti;
}

TTypeInfo MakeIntegerTypeInfo(const char* name, TOrdType ordType) {
  TTypeInfo ti;
  ti.Kind = tkInteger;
  ti.Name = name;
  ti.OrdType = ordType;
  switch (ordType) {
    case otSByte: ti.MinValue = INT8_MIN; ti.MaxValue = INT8_MAX; break;
    case otUByte: ti.MinValue = 0; ti.MaxValue = UINT8_MAX; break;
    case otSWord: ti.MinValue = INT16_MIN; ti.MaxValue = INT16_MAX; break;
    case otUWord: ti.MinValue = 0; ti.MaxValue = UINT16_MAX; break;
    case otSLong: ti.MinValue = INT32_MIN; ti.MaxValue = INT32_MAX; break;
    case otULong: ti.MinValue = 0; ti.MaxValue = UINT32_MAX; break;
    // The 64-bit type also changes the kind, and IsDefaultPropertyValue treats tkInt64 by a rule
    // of its own.
    case otSQWord: ti.Kind = tkInt64; ti.MinValue = INT64_MIN; ti.MaxValue = INT64_MAX; break;
  }
  return ti;
}

TTypeInfo MakeFloatTypeInfo(const char* name, TFloatType floatType) {
  TTypeInfo ti;
  ti.Kind = tkFloat;
  ti.Name = name;
  ti.FloatType = floatType;
  return ti;
}

// Keeps the pointer, so elementType must not be null and must outlive the set's record. Its Names
// give the bits their meaning in GetSetProp and SetSetProp.
TTypeInfo MakeSetTypeInfo(const TTypeInfo* elementType) {
  TTypeInfo ti;
  ti.Kind = tkSet;
  ti.Name = "set of " + elementType->Name;
  ti.CompType = elementType;
  ti.OrdType = otULong;
  return ti;
}

TTypeInfo MakeMethodTypeInfo(const std::type_info& signature) {
  TTypeInfo ti;
  ti.Kind = tkMethod;
  ti.Name = DemangledName(signature);
  // Keeping the address is sound because type_info objects last until the program ends.
  ti.Signature = &signature;
  return ti;
}

// The pointer parameter selects the overload and is not read. The static is built once, on the
// first call, so the record is ready even for callers that run during static initialization.
const TTypeInfo* TypeInfoFor(bool*) {
  static const TTypeInfo ti = MakeEnumTypeInfo("Boolean", "False,True");
  return &ti;
}
const TTypeInfo* TypeInfoFor(char*) {
  static const TTypeInfo ti = [] {
    TTypeInfo t = MakeIntegerTypeInfo("AnsiChar", otUByte);
    // Keeps the 0 to 255 range of the byte type and changes the kind alone.
    t.Kind = tkChar;
    return t;
  }();
  return &ti;
}
const TTypeInfo* TypeInfoFor(char16_t*) {
  static const TTypeInfo ti = [] {
    TTypeInfo t = MakeIntegerTypeInfo("Char", otUWord);
    t.Kind = tkWChar;
    return t;
  }();
  return &ti;
}
// Each use defines one overload, so T must be a different C++ type on each line; two aliases of
// one type would define the same function twice.
#define FV_INT_TYPEINFO(T, Name, Ord)                                  \
  const TTypeInfo* TypeInfoFor(T*) {                                   \
    static const TTypeInfo ti = MakeIntegerTypeInfo(Name, Ord);        \
    return &ti;                                                        \
  }
FV_INT_TYPEINFO(ShortInt, "ShortInt", otSByte)
FV_INT_TYPEINFO(Byte, "Byte", otUByte)
FV_INT_TYPEINFO(SmallInt, "SmallInt", otSWord)
FV_INT_TYPEINFO(Word, "Word", otUWord)
FV_INT_TYPEINFO(Integer, "Integer", otSLong)
FV_INT_TYPEINFO(Cardinal, "Cardinal", otULong)
FV_INT_TYPEINFO(Int64, "Int64", otSQWord)
#undef FV_INT_TYPEINFO

const TTypeInfo* TypeInfo_TAlphaColor() {
  // A record apart from Cardinal's, although the range is the same: integer identifiers are keyed
  // by record address, so names registered for colors do not apply to plain Cardinals.
  static const TTypeInfo ti = MakeIntegerTypeInfo("TAlphaColor", otULong);
  return &ti;
}

// TDateTime, TDate and TTime below share the kind and float type of Double; the name and the
// address of the record are what tell them apart.
#define FV_FLOAT_TYPEINFO(Fn, Name, Ft)                                \
  const TTypeInfo* Fn {                                                \
    static const TTypeInfo ti = MakeFloatTypeInfo(Name, Ft);           \
    return &ti;                                                        \
  }
FV_FLOAT_TYPEINFO(TypeInfoFor(Single*), "Single", ftSingle)
FV_FLOAT_TYPEINFO(TypeInfoFor(Double*), "Double", ftDouble)
FV_FLOAT_TYPEINFO(TypeInfoFor(Extended*), "Extended", ftExtended)
FV_FLOAT_TYPEINFO(TypeInfo_TDateTime(), "TDateTime", ftDouble)
FV_FLOAT_TYPEINFO(TypeInfo_TDate(), "TDate", ftDouble)
FV_FLOAT_TYPEINFO(TypeInfo_TTime(), "TTime", ftDouble)
#undef FV_FLOAT_TYPEINFO

const TTypeInfo* TypeInfoFor(String*) {
  static const TTypeInfo ti = [] {
    TTypeInfo t;
    t.Kind = tkUString;
    t.Name = "string";
    return t;
  }();
  return &ti;
}

// ------------------------------------------------------- integer identifiers
namespace {
// maps is keyed by the address of the type record, so registration and lookup must use the same
// record. The mutex m is held for each access.
struct IntConsts {
  std::mutex m;
  std::map<const TTypeInfo*, std::vector<std::pair<String, Int64>>> maps;
};
IntConsts& IntConstTable() {
  static IntConsts* t = new IntConsts;  // lives for the process; read during static teardown
  return *t;
}
}  // namespace

void RegisterIntegerConsts(const TTypeInfo* type, std::vector<std::pair<String, Int64>> map) {
  auto& t = IntConstTable();
  std::lock_guard<std::mutex> lock(t.m);
  // Replaces an earlier table for the type as a whole; entries are not merged.
  t.maps[type] = std::move(map);
}

// On false, value is left as it was, so a caller may keep a fallback in it.
bool IdentToInt(const TTypeInfo* type, std::string_view ident, Int64& value) {
  auto& t = IntConstTable();
  std::lock_guard<std::mutex> lock(t.m);
  auto it = t.maps.find(type);
  if (it == t.maps.end())
    return false;
  for (auto& [name, v] : it->second)
    if (SameText(name, ident)) {
      value = v;
      return true;
    }
  return false;
}

// The first entry with the value wins. With {"A", 1} and {"B", 1} registered in that order, 1
// gives "A", though IdentToInt accepts both names.
bool IntToIdent(const TTypeInfo* type, Int64 value, String& ident) {
  auto& t = IntConstTable();
  std::lock_guard<std::mutex> lock(t.m);
  auto it = t.maps.find(type);
  if (it == t.maps.end())
    return false;
  for (auto& [name, v] : it->second)
    if (v == value) {
      ident = name;
      return true;
    }
  return false;
}

// --------------------------------------------------------------- class infos
bool TPropInfo::HasSetter() const {
  switch (Kind) {
    case tkFloat: return static_cast<bool>(SetFloat);
    case tkUString: case tkString: case tkLString: case tkWString: return static_cast<bool>(SetStr);
    case tkClass: return static_cast<bool>(SetObj);
    case tkMethod: return static_cast<bool>(SetMethod);
    // Integers, characters, enumerations, sets and 64-bit integers share the ordinal accessors, so
    // they end up here.
    default: return static_cast<bool>(SetOrd);
  }
}

// A class counts as its own descendant. A null argument gives false, as the walk stops before it
// compares a null parent.
bool TClassInfo::InheritsFrom(const TClassInfo* other) const {
  for (const TClassInfo* c = this; c; c = c->Parent)
    if (c == other)
      return true;
  return false;
}

// Compares names, not identity, so another class of the same name matches too; the registry allows
// such twins in separate groups.
bool TClassInfo::InheritsFrom(std::string_view className) const {
  for (const TClassInfo* c = this; c; c = c->Parent)
    if (SameText(c->Name, className))
      return true;
  return false;
}

// Does not walk the parents as FindField does, because FinishClassInfo has already merged the
// inherited properties into Props.
const TPropInfo* TClassInfo::FindProp(std::string_view name) const {
  // Later declarations hide earlier ones of the same name.
  for (auto it = Props.rbegin(); it != Props.rend(); ++it)
    if (SameText((*it)->Name, name))
      return *it;
  return nullptr;
}

// The walk starts at the class itself, so a field declared here hides one of the same name in an
// ancestor.
const TFieldInfo* TClassInfo::FindField(std::string_view name) const {
  for (const TClassInfo* c = this; c; c = c->Parent)
    for (auto& f : c->Fields)
      if (SameText(f.Name, name))
        return &f;
  return nullptr;
}

const TMethodInfo* TClassInfo::FindMethod(std::string_view name) const {
  for (const TClassInfo* c = this; c; c = c->Parent)
    for (auto& m : c->Methods)
      if (SameText(m.Name, name))
        return &m;
  return nullptr;
}

// Goes by the name the method value carries, not by its code; a method value without a name finds
// nothing.
const TMethodInfo* TClassInfo::FindMethodFor(const TMethod& m) const {
  return m.Name.empty() ? nullptr : FindMethod(m.Name);
}

// Resolves a class name through the types of the declared fields, nearest class first, without
// consulting the registry. Fields that report no class are skipped.
const TClassInfo* TClassInfo::FindFieldClass(std::string_view className) const {
  for (const TClassInfo* c = this; c; c = c->Parent)
    for (auto& f : c->Fields) {
      const TClassInfo* fc = f.FieldClass();
      if (fc && SameText(fc->Name, className))
        return fc;
    }
  return nullptr;
}

namespace rtl::detail {

// The class info takes ownership, but FindProp does not see the property until FinishClassInfo has
// run.
void AddProp(TClassInfo& ci, std::unique_ptr<TPropInfo> prop) {
  prop->Owner = &ci;
  ci.OwnProps.push_back(std::move(prop));
}

// The parent must be finished first, since its list is copied as it stands now. If the parent has
// Left and Top and this class declares Top and Width, Props becomes Left, the new Top, Width.
// Props holds plain pointers; the objects belong to the OwnProps of the declaring classes.
void FinishClassInfo(TClassInfo& ci) {
  ci.TypeInfo.Kind = tkClass;
  ci.TypeInfo.Name = ci.Name;
  ci.TypeInfo.ClassType = &ci;
  if (ci.Parent)
    ci.Props = ci.Parent->Props;
  for (auto& p : ci.OwnProps) {
    // A redeclared property (same name) takes the ancestor's place in the order.
    auto it = std::find_if(ci.Props.begin(), ci.Props.end(),
                           [&](const TPropInfo* q) { return SameText(q->Name, p->Name); });
    if (it != ci.Props.end())
      *it = p.get();
    else
      ci.Props.push_back(p.get());
  }
}

}  // namespace rtl::detail

// ------------------------------------------------------------ property access
const TClassInfo* GetClassInfo(const TObject* obj) {
  // The cast gives null for a null object and for one that is not a TPersistent. The null passes
  // on through GetPropInfo, so such objects simply have no properties.
  auto* p = dynamic_cast<const TPersistent*>(obj);
  return p ? p->ClassInfo() : nullptr;
}

const TPropInfo* GetPropInfo(const TClassInfo* cls, std::string_view name) {
  return cls ? cls->FindProp(name) : nullptr;
}

const TPropInfo* GetPropInfo(const TObject* obj, std::string_view name) {
  return GetPropInfo(GetClassInfo(obj), name);
}

std::vector<const TPropInfo*> GetPropList(const TClassInfo* cls) {
  return cls ? cls->Props : std::vector<const TPropInfo*>();
}

// Sorts a copy, so the declaration order in the class info stays as it was.
std::vector<const TPropInfo*> GetPropListSorted(const TClassInfo* cls) {
  auto list = GetPropList(cls);
  std::stable_sort(list.begin(), list.end(), [](const TPropInfo* a, const TPropInfo* b) {
    std::size_t n = std::min(a->Name.size(), b->Name.size());
    for (std::size_t i = 0; i < n; ++i) {
      char x = LowerAscii(a->Name[i]), y = LowerAscii(b->Name[i]);
      if (x != y)
        return x < y;
    }
    // The names agree over the shorter length, so the shorter goes first: "Tab" before "TabOrder".
    return a->Name.size() < b->Name.size();
  });
  return list;
}

bool IsPublishedProp(const TObject* obj, std::string_view name) { return GetPropInfo(obj, name) != nullptr; }

[[noreturn]] static void KindError(const TPropInfo* prop) {
  throw EPropertyError("Invalid property type: " + (prop ? prop->Name : String("nil")));
}
// Reads prop without a null check; CheckedSet gets here after it has ruled null out.
[[noreturn]] static void ReadOnlyError(const TPropInfo* prop) {
  throw EPropertyError("Property " + prop->Name + " is read-only");
}

// The accessor pair of one kind: a property without the getter is of another
// kind; one without the setter is read-only.
template <class Getter>
static auto CheckedGet(const TObject* obj, const TPropInfo* prop, Getter TPropInfo::*get) {
  if (!prop || !(prop->*get))
    KindError(prop);
  return (prop->*get)(obj);
}

// The getter is passed in to test the kind and is not called. That test comes first, so a property
// of the wrong kind raises the kind error even when it has no setter either.
template <class Getter, class Setter, class V>
static void CheckedSet(TObject* obj, const TPropInfo* prop, Getter TPropInfo::*get, Setter TPropInfo::*set,
                       const V& value) {
  if (!prop || !(prop->*get))
    KindError(prop);
  if (!(prop->*set))
    ReadOnlyError(prop);
  (prop->*set)(obj, value);
}

Int64 GetOrdProp(const TObject* obj, const TPropInfo* prop) { return CheckedGet(obj, prop, &TPropInfo::GetOrd); }

// Hands the value on without comparing it with the type's MinValue and MaxValue; a caller that
// needs the range kept must check it beforehand.
void SetOrdProp(TObject* obj, const TPropInfo* prop, Int64 value) {
  CheckedSet(obj, prop, &TPropInfo::GetOrd, &TPropInfo::SetOrd, value);
}

String GetEnumProp(const TObject* obj, const TPropInfo* prop) {
  // The getter test in GetOrdProp is not enough here: an integer property passes it too but has no
  // names to look up.
  if (!prop || prop->Kind != tkEnumeration)
    KindError(prop);
  return prop->PropType()->GetEnumName(GetOrdProp(obj, prop));
}

void SetEnumProp(TObject* obj, const TPropInfo* prop, std::string_view value) {
  if (!prop || prop->Kind != tkEnumeration)
    KindError(prop);
  Int64 v = prop->PropType()->GetEnumValue(value);
  // Raised before the setter runs, so an unknown name leaves the property unchanged.
  if (v < 0)
    throw EPropertyConvertError("Invalid enumeration name: " + String(value));
  SetOrdProp(obj, prop, v);
}

// Bit i stands for the element type's name i: with names a, b, c the value 5 (binary 101) gives
// "[a,c]". An empty set gives "[]", or an empty string without brackets. Bits beyond the last name
// do not show in the text.
String GetSetProp(const TObject* obj, const TPropInfo* prop, bool brackets) {
  if (!prop || prop->Kind != tkSet)
    KindError(prop);
  auto bits = static_cast<std::uint64_t>(GetOrdProp(obj, prop));
  const TTypeInfo* comp = prop->PropType()->CompType;
  String s;
  // The bound of 64 keeps the shift below defined, since shifting a 64-bit value by 64 or more is
  // not.
  for (std::size_t i = 0; i < comp->Names.size() && i < 64; ++i)
    if (bits & (std::uint64_t(1) << i)) {
      if (!s.empty())
        s += ',';
      s += comp->Names[i];
    }
  return brackets ? "[" + s + "]" : s;
}

// Reads what GetSetProp writes, with or without brackets, and also accepts spaces around names and
// empty entries. With names a, b, c, "[a, c]" sets bits 0 and 2 and stores 5. The property is
// written once, at the end, so an unknown element leaves it as it was.
void SetSetProp(TObject* obj, const TPropInfo* prop, std::string_view value) {
  if (!prop || prop->Kind != tkSet)
    KindError(prop);
  const TTypeInfo* comp = prop->PropType()->CompType;
  std::uint64_t bits = 0;
  std::string_view v = value;
  if (!v.empty() && v.front() == '[')
    v.remove_prefix(1);
  if (!v.empty() && v.back() == ']')
    v.remove_suffix(1);
  while (!v.empty()) {
    auto comma = v.find(',');
    // Without a comma the count is npos and substr takes the rest of the text.
    auto part = v.substr(0, comma);
    while (!part.empty() && part.front() == ' ')
      part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ')
      part.remove_suffix(1);
    if (!part.empty()) {
      Int64 e = comp->GetEnumValue(part);
      if (e < 0 || e >= 64)
        throw EPropertyConvertError("Invalid set element: " + String(part));
      bits |= std::uint64_t(1) << e;
    }
    // Needed to end the loop: npos + 1 wraps to 0, so the remove_prefix below would take nothing
    // off and the last part would be read forever.
    if (comma == std::string_view::npos)
      break;
    v.remove_prefix(comma + 1);
  }
  SetOrdProp(obj, prop, static_cast<Int64>(bits));
}

Int64 GetInt64Prop(const TObject* obj, const TPropInfo* prop) { return GetOrdProp(obj, prop); }
void SetInt64Prop(TObject* obj, const TPropInfo* prop, Int64 value) { SetOrdProp(obj, prop, value); }

// Tests the range, not the precision: 1e39 is too large for Single (limit about 3.4e38) but fits
// Double, while 0.1 fits Single although it gets rounded. Infinities and NaN never fit.
bool FloatFitsType(TFloatType type, Extended value) {
  const Extended limit = type == ftSingle   ? static_cast<Extended>(FLT_MAX)
                         : type == ftDouble ? static_cast<Extended>(DBL_MAX)
                                            : LDBL_MAX;
  return std::isfinite(value) && std::fabs(value) <= limit;
}

bool TTypeInfo::FloatFits(Extended value) const { return FloatFitsType(FloatType, value); }

Extended GetFloatProp(const TObject* obj, const TPropInfo* prop) { return CheckedGet(obj, prop, &TPropInfo::GetFloat); }

void SetFloatProp(TObject* obj, const TPropInfo* prop, Extended value) {
  CheckedSet(obj, prop, &TPropInfo::GetFloat, &TPropInfo::SetFloat, value);
}

String GetStrProp(const TObject* obj, const TPropInfo* prop) { return CheckedGet(obj, prop, &TPropInfo::GetStr); }

void SetStrProp(TObject* obj, const TPropInfo* prop, const String& value) {
  CheckedSet(obj, prop, &TPropInfo::GetStr, &TPropInfo::SetStr, value);
}

TObject* GetObjectProp(const TObject* obj, const TPropInfo* prop) { return CheckedGet(obj, prop, &TPropInfo::GetObj); }

void SetObjectProp(TObject* obj, const TPropInfo* prop, TObject* value) {
  CheckedSet(obj, prop, &TPropInfo::GetObj, &TPropInfo::SetObj, value);
}

TMethod GetMethodProp(const TObject* obj, const TPropInfo* prop) { return CheckedGet(obj, prop, &TPropInfo::GetMethod); }

void SetMethodProp(TObject* obj, const TPropInfo* prop, const TMethod& value) {
  CheckedSet(obj, prop, &TPropInfo::GetMethod, &TPropInfo::SetMethod, value);
}

// A StoredFn decides for the given object and overrides StoredConst.
bool IsStoredProp(const TObject* obj, const TPropInfo* prop) {
  if (!prop)
    return false;
  if (prop->StoredFn)
    return prop->StoredFn(obj);
  return prop->StoredConst;
}

// Calls the getters directly, without the checks of CheckedGet, so prop must not be null and must
// have the getter that belongs to its kind.
bool IsDefaultPropertyValue(const TObject* obj, const TPropInfo* prop) {
  switch (prop->Kind) {
    case tkInteger: case tkChar: case tkWChar: case tkEnumeration: case tkSet:
      // Without a declared default no value counts as the default, not even 0.
      return prop->HasDefault && prop->GetOrd(obj) == prop->Default;
    case tkInt64:
      // Unlike the smaller ordinals, a 64-bit property without a declared default is compared with
      // 0.
      return prop->GetOrd(obj) == (prop->HasDefault ? prop->Default : 0);
    case tkFloat:
      return prop->GetFloat(obj) == 0;
    case tkUString: case tkString: case tkLString: case tkWString:
      return prop->GetStr(obj).empty();
    case tkMethod:
      return !prop->GetMethod(obj).Assigned();
    case tkClass:
      return prop->GetObj(obj) == nullptr;
    default:
      return true;
  }
}

// ------------------------------------------------------------- class registry
namespace {
// Classes lists what was registered into the group. GroupClass and GroupedWith are the ancestors
// by which GroupFor decides where a class belongs.
struct ClassGroup {
  const TClassInfo* GroupClass;
  std::vector<const TClassInfo*> Classes;
  std::vector<const TClassInfo*> GroupedWith;  // classes whose descendants join this group
};
// The order of groups matters: when two groups hold classes of one name, the group nearer the
// front supplies the result. Pointers to a group hold while m is locked and no group is added or
// moved.
struct Registry {
  std::mutex m;
  std::vector<ClassGroup> groups;  // front: searched first
};
Registry& TheRegistry() {
  static Registry* r = [] {
    auto* reg = new Registry;  // lives for the process
    // This first group takes in every TPersistent descendant that has no nearer group, and it
    // keeps the list from being empty.
    reg->groups.push_back(ClassGroup{&TPersistent::StaticClassInfo(), {}, {}});
    return reg;
  }();
  return *r;
}

ClassGroup* GroupFor(Registry& r, const TClassInfo& cls) {
  // The group whose group class (or grouped class) is the nearest ancestor.
  ClassGroup* best = nullptr;
  // INT_MAX also marks an unrelated group, so with the strict comparison below such a group is
  // never chosen, and the result is null if none is related.
  int bestDepth = INT_MAX;
  for (auto& g : r.groups) {
    auto depthTo = [&](const TClassInfo* anc) {
      // Counts the steps up to the ancestor, 0 being the class itself. For C derived from B
      // derived from TPersistent, a group on B is at 1 and one on TPersistent at 2, so B's group
      // wins. On a tie the group nearer the front stays.
      int d = 0;
      for (const TClassInfo* c = &cls; c; c = c->Parent, ++d)
        if (c == anc)
          return d;
      return INT_MAX;
    };
    int d = depthTo(g.GroupClass);
    for (auto* w : g.GroupedWith)
      d = std::min(d, depthTo(w));
    if (d < bestDepth) {
      bestDepth = d;
      best = &g;
    }
  }
  return best;
}

// The caller must hold r.m. Locking it here as well would deadlock, because std::mutex is not
// recursive.
const TClassInfo* FindLocked(Registry& r, std::string_view name) {
  for (auto& g : r.groups)
    for (auto* c : g.Classes)
      if (SameText(c->Name, name))
        return c;
  return nullptr;
}
}  // namespace

void RegisterClass(const TClassInfo& cls) {
  auto& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.m);
  ClassGroup* g = GroupFor(r, cls);
  if (!g)
    g = &r.groups.back();
  // Looks through all groups, as a group started later can change what GroupFor answers for a
  // class already placed. It has to come before the name test, where the class would clash with
  // itself.
  for (const ClassGroup& each : r.groups)
    if (std::find(each.Classes.begin(), each.Classes.end(), &cls) != each.Classes.end())
      return;  // registered already
  // Names are unique within a group: twins of one name live in groups of
  // their own (a form's widget set activates its group).
  for (const TClassInfo* other : g->Classes)
    if (SameText(other->Name, cls.Name))
      throw EFilerError("A class named " + cls.Name + " already exists");
  g->Classes.push_back(&cls);
}

// A name clash throws out of the loop, and the classes before it stay registered.
void RegisterClasses(std::initializer_list<const TClassInfo*> classes) {
  for (auto* c : classes)
    RegisterClass(*c);
}

void UnRegisterClass(const TClassInfo& cls) {
  {
    // The block releases the lock before the palette is told, so palette code does not run with
    // the registry's mutex held.
    auto& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.m);
    for (auto& g : r.groups)
      g.Classes.erase(std::remove(g.Classes.begin(), g.Classes.end(), &cls), g.Classes.end());
  }
  rtl::detail::ForgetPaletteClass(cls);  // a class form files cannot create is off the palette too
}

const TClassInfo* GetClass(std::string_view name) {
  auto& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.m);
  return FindLocked(r, name);
}

const TClassInfo& FindClass(std::string_view name) {
  // The registry lock is already released when the exception below is thrown.
  if (const TClassInfo* c = GetClass(name))
    return *c;
  throw EClassNotFound("Class " + String(name) + " not found");
}

void StartClassGroup(const TClassInfo& groupClass) {
  auto& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.m);
  for (auto& g : r.groups)
    if (g.GroupClass == &groupClass)
      return;
  // Goes to the back, so its classes lose to others of the same name until ActivateClassGroup
  // moves it forward. Classes registered before stay in the group they were put in.
  r.groups.push_back(ClassGroup{&groupClass, {}, {}});
}

void ActivateClassGroup(const TClassInfo& groupClass) {
  auto& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.m);
  for (std::size_t i = 0; i < r.groups.size(); ++i)
    if (r.groups[i].GroupClass == &groupClass) {
      // Moved out before the erase, which shifts the later groups down. The others keep their
      // order: A, B, C becomes C, A, B when C is activated.
      ClassGroup g = std::move(r.groups[i]);
      r.groups.erase(r.groups.begin() + static_cast<std::ptrdiff_t>(i));
      r.groups.insert(r.groups.begin(), std::move(g));
      return;
    }
  throw EFilerError("Class group " + groupClass.Name + " not found");
}

void GroupDescendentsWith(const TClassInfo& cls, const TClassInfo& groupClass) {
  auto& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.m);
  ClassGroup* target = nullptr;
  for (auto& g : r.groups)
    if (g.GroupClass == &groupClass)
      target = &g;
  // groupClass need not head a group itself; its nearest group then takes cls. If there is none
  // either, the call has no effect.
  if (!target)
    target = GroupFor(r, groupClass);
  if (target)
    target->GroupedWith.push_back(&cls);
}

const TClassInfo* ClassGroupOf(const TClassInfo& cls) {
  auto& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.m);
  // Actual membership comes first, as groupings may have changed since the class was registered. A
  // class not registered gets the group it would join now, or null.
  for (auto& g : r.groups)
    if (std::find(g.Classes.begin(), g.Classes.end(), &cls) != g.Classes.end())
      return g.GroupClass;
  ClassGroup* g = GroupFor(r, cls);
  return g ? g->GroupClass : nullptr;
}
