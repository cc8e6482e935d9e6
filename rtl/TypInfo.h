// Run-time type information: published properties, class tables, the class
// registry and the per-class method tables that event properties resolve by name.
//
// Every persistent class carries one TClassInfo, built once (lazily, thread-safe)
// by the FV_PUBLISHED definition of the class:
//
//   class TPlayer : public TComponent {
//     FV_CLASS(TPlayer, TComponent)
//     explicit TPlayer(TComponent* AOwner) : TComponent(AOwner) {}
//     ...
//   };
//   FV_PUBLISHED(TPlayer,
//     .Prop("FileName", &TPlayer::FFileName)
//     .Prop("Loop", &TPlayer::GetLoop, &TPlayer::SetLoop).Default(false)
//     .Prop("Volume", &TPlayer::FVolume).Stored(&TPlayer::IsVolumeStored)
//     .Prop("Started", &TPlayer::FStarted).Type(TypeInfo_TDateTime())
//     .Prop("OnEnd", &TPlayer::FOnEnd))
//
// Properties are listed in declaration order; GetPropList gives the ancestors'
// first. Getters and setters may be data members, member functions or callables
// taking the object. A data member given alone is read and written directly
// (an object-valued one stays read-only: it is usually an owned sub-object); a
// getter without a setter is read-only. Field("Name", &T::Member) declares a
// published component field (bound by name, see TComponent), Method("Name",
// &T::Handler) a handler that event properties in form files name.
//
// ClassName() and the class written to form files are those of the nearest
// class with FV_CLASS: a class that needs its own name declares it.
//
// Kinds follow the value's C++ type: bool (an enumeration False/True), enums
// declared with FV_ENUM / FV_ENUM_INFO, TSet<E>, integers (Int64 is its own
// kind), floats (named by C++ type, or Type(...) for TDateTime/TDate/TTime),
// String, pointers to persistent classes, and TEventHandler<F> (events).
#pragma once

#include "rtl/System.h"
#include "rtl/SysUtils.h"

#include <any>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <typeindex>
#include <vector>

class TPersistent;
class TComponent;
class TCollection;
struct TClassInfo;

// ------------------------------------------------------------------- type info
enum TTypeKind {
  tkUnknown, tkInteger, tkChar, tkEnumeration, tkFloat, tkString, tkSet, tkClass, tkMethod, tkWChar,
  tkLString, tkWString, tkVariant, tkArray, tkRecord, tkInterface, tkInt64, tkDynArray, tkUString
};
enum TOrdType { otSByte, otUByte, otSWord, otUWord, otSLong, otULong, otSQWord };
enum TFloatType { ftSingle, ftDouble, ftExtended, ftComp, ftCurr };

struct TTypeInfo {
  TTypeKind Kind = tkUnknown;
  String Name;
  // Ordinals: storage and range.
  TOrdType OrdType = otSLong;
  Int64 MinValue = 0;
  Int64 MaxValue = 0;
  // Enumerations: element names in order of value. Without fixed storage
  // (declared elsewhere without an underlying type) only the values of the
  // names' bits are valid ones.
  std::vector<String> Names;
  bool FixedStorage = true;
  // Sets: the element type (an enumeration).
  const TTypeInfo* CompType = nullptr;
  // Floats.
  TFloatType FloatType = ftDouble;
  // Classes.
  const TClassInfo* ClassType = nullptr;
  // Methods: the signature of the handler (std::function<F> is what binds).
  const std::type_info* Signature = nullptr;
  // Methods: makes a handler of this type that does nothing (a std::function
  // of the signature, as TMethod::Code holds it); the designer gives new
  // handlers this body until the form's class supplies one.
  std::function<std::any()> MakeEmptyHandler;

  // Enumerations: the name of a value ("" when out of range) and the value of a
  // name (case-insensitive; -1 when unknown).
  String GetEnumName(Int64 value) const;
  Int64 GetEnumValue(std::string_view name) const;
  // Floats: true when value is finite and within the float type's range (a
  // larger one would be stored as an infinity, which no form can hold).
  bool FloatFits(Extended value) const;
};

// True when value is finite and within the range of a float of the given type.
bool FloatFitsType(TFloatType type, Extended value);

// Identifier constants for integer types (TColor's clBtnFace, charsets...).
// The reader accepts such identifiers for properties of the type; the writer
// writes values that have a name by their name.
void RegisterIntegerConsts(const TTypeInfo* type, std::vector<std::pair<String, Int64>> map);
bool IdentToInt(const TTypeInfo* type, std::string_view ident, Int64& value);
bool IntToIdent(const TTypeInfo* type, Int64 value, String& ident);

// Builders for the type infos of one's own types.
TTypeInfo MakeEnumTypeInfo(const char* name, const char* commaSeparatedNames, bool fixedStorage = true);
TTypeInfo MakeIntegerTypeInfo(const char* name, TOrdType ordType = otSLong);
TTypeInfo MakeFloatTypeInfo(const char* name, TFloatType floatType);

// Type infos of the basic types.
const TTypeInfo* TypeInfoFor(bool*);
const TTypeInfo* TypeInfoFor(char*);
const TTypeInfo* TypeInfoFor(char16_t*);
const TTypeInfo* TypeInfoFor(ShortInt*);
const TTypeInfo* TypeInfoFor(Byte*);
const TTypeInfo* TypeInfoFor(SmallInt*);
const TTypeInfo* TypeInfoFor(Word*);
const TTypeInfo* TypeInfoFor(Integer*);
const TTypeInfo* TypeInfoFor(Cardinal*);
// TAlphaColor, a 32-bit ARGB colour (alpha in the top byte), shares its C++
// type with Cardinal and is stored as Cardinal is; designers give it an
// editor of its own.
const TTypeInfo* TypeInfo_TAlphaColor();
const TTypeInfo* TypeInfoFor(Int64*);
const TTypeInfo* TypeInfoFor(Single*);
const TTypeInfo* TypeInfoFor(Double*);
const TTypeInfo* TypeInfoFor(Extended*);
const TTypeInfo* TypeInfoFor(String*);
// Float types that share a C++ type with Double: name them with Type(...).
const TTypeInfo* TypeInfo_TDateTime();
const TTypeInfo* TypeInfo_TDate();
const TTypeInfo* TypeInfo_TTime();

namespace rtl::detail {
// An enumeration with an underlying type given takes a list-initialized int.
template <class E>
inline constexpr bool FixedEnumStorage = requires { E{0}; };
}  // namespace rtl::detail

// Declares an enumeration and its type info: FV_ENUM(TAlign, alNone, alTop).
#define FV_ENUM(E, ...)                                                    \
  enum E : int { __VA_ARGS__ };                                            \
  inline const TTypeInfo* TypeInfoFor(E*) {                                \
    static const TTypeInfo ti = MakeEnumTypeInfo(#E, #__VA_ARGS__);        \
    return &ti;                                                            \
  }
// The type info of an enumeration declared elsewhere (values 0, 1, 2... in the
// order of the names).
#define FV_ENUM_INFO(E, ...)                                                                         \
  inline const TTypeInfo* TypeInfoFor(E*) {                                                          \
    static const TTypeInfo ti = MakeEnumTypeInfo(#E, #__VA_ARGS__, ::rtl::detail::FixedEnumStorage<E>); \
    return &ti;                                                                                      \
  }

// The same, defined once in the library that compiles it, for enumerations
// that libraries loaded and unloaded at run time read too (design packages):
// the header declares `const TTypeInfo* TypeInfoFor(E*);` and one source of
// the library holds FV_ENUM_INFO_DEFINE(E, names...).
#define FV_ENUM_INFO_DEFINE(E, ...)                                                                  \
  const TTypeInfo* TypeInfoFor(E*) {                                                                 \
    static const TTypeInfo ti = MakeEnumTypeInfo(#E, #__VA_ARGS__, ::rtl::detail::FixedEnumStorage<E>); \
    return &ti;                                                                                      \
  }

template <class T>
inline const TTypeInfo* TypeInfoOf() {
  return TypeInfoFor(static_cast<T*>(nullptr));
}

// ------------------------------------------------------------------------ sets
// A set of enumeration elements (at most 64), kept as a bit mask.
template <class E>
class TSet {
public:
  constexpr TSet() noexcept = default;
  constexpr TSet(std::initializer_list<E> elems) noexcept {
    for (E e : elems)
      bits_ |= Bit(e);
  }
  static constexpr TSet FromBits(std::uint64_t bits) noexcept {
    TSet s;
    s.bits_ = bits;
    return s;
  }
  constexpr std::uint64_t Bits() const noexcept { return bits_; }
  constexpr bool Contains(E e) const noexcept { return (bits_ & Bit(e)) != 0; }
  constexpr bool Empty() const noexcept { return bits_ == 0; }
  constexpr TSet& Include(E e) noexcept {
    bits_ |= Bit(e);
    return *this;
  }
  constexpr TSet& Exclude(E e) noexcept {
    bits_ &= ~Bit(e);
    return *this;
  }
  constexpr TSet operator+(TSet o) const noexcept { return FromBits(bits_ | o.bits_); }
  constexpr TSet operator-(TSet o) const noexcept { return FromBits(bits_ & ~o.bits_); }
  constexpr TSet operator*(TSet o) const noexcept { return FromBits(bits_ & o.bits_); }
  constexpr TSet& operator+=(TSet o) noexcept { return *this = *this + o; }
  constexpr TSet& operator-=(TSet o) noexcept { return *this = *this - o; }
  friend constexpr bool operator==(TSet a, TSet b) noexcept { return a.bits_ == b.bits_; }

private:
  static constexpr std::uint64_t Bit(E e) noexcept {
    auto i = static_cast<unsigned>(e);
    return i < 64 ? (std::uint64_t(1) << i) : 0;
  }
  std::uint64_t bits_ = 0;
};

TTypeInfo MakeSetTypeInfo(const TTypeInfo* elementType);

template <class E>
const TTypeInfo* TypeInfoFor(TSet<E>*) {
  static const TTypeInfo ti = MakeSetTypeInfo(TypeInfoOf<E>());
  return &ti;
}

// ---------------------------------------------------------------------- events
// An event property: the handler and, for form files, the handler's name.
template <class F>
class TEventHandler {
public:
  TEventHandler() = default;
  TEventHandler(std::function<F> fn, String name = String()) : Fn(std::move(fn)), Name(std::move(name)) {}
  template <class... A>
  decltype(auto) operator()(A&&... args) const {
    return Fn(std::forward<A>(args)...);
  }
  explicit operator bool() const noexcept { return static_cast<bool>(Fn); }
  void Clear() {
    Fn = nullptr;
    Name.clear();
  }
  std::function<F> Fn;
  String Name;
};

// A method value as reflection sees it: the bound handler (a std::function<F>
// in Code) and its name.
struct TMethod {
  String Name;
  std::any Code;
  bool Assigned() const { return Code.has_value(); }
};

TTypeInfo MakeMethodTypeInfo(const std::type_info& signature);

namespace rtl::detail {
template <class F>
struct EmptyResultOf;
template <class R, class... A>
struct EmptyResultOf<R(A...)> {
  static R Get() {
    if constexpr (!std::is_void_v<R>)
      return R{};
  }
};
template <class F>
auto EmptyResult() {
  return EmptyResultOf<F>::Get();
}
}  // namespace rtl::detail

template <class F>
const TTypeInfo* TypeInfoFor(TEventHandler<F>*) {
  static const TTypeInfo ti = [] {
    TTypeInfo t = MakeMethodTypeInfo(typeid(F));
    t.MakeEmptyHandler = [] { return std::any(std::function<F>([](auto&&...) { return rtl::detail::EmptyResult<F>(); })); };
    return t;
  }();
  return &ti;
}

using TNotifyEvent = TEventHandler<void(TObject* Sender)>;

// ---------------------------------------------------------------- class tables
using TTypeInfoRef = std::function<const TTypeInfo*()>;

struct TPropInfo {
  String Name;
  TTypeKind Kind = tkUnknown;
  TTypeInfoRef TypeRef;  // resolved lazily: class types may refer to each other
  const TClassInfo* Owner = nullptr;  // the declaring class

  // Accessors by kind; the instance must be of the declaring class.
  std::function<Int64(const TObject*)> GetOrd;  // ordinals, sets (bits), Int64
  std::function<void(TObject*, Int64)> SetOrd;
  std::function<Extended(const TObject*)> GetFloat;
  std::function<void(TObject*, Extended)> SetFloat;
  std::function<String(const TObject*)> GetStr;
  std::function<void(TObject*, const String&)> SetStr;
  std::function<TObject*(const TObject*)> GetObj;
  std::function<void(TObject*, TObject*)> SetObj;
  std::function<TMethod(const TObject*)> GetMethod;
  std::function<void(TObject*, const TMethod&)> SetMethod;

  bool HasDefault = false;  // ordinals: written only when different from Default
  Int64 Default = 0;
  bool StoredConst = true;
  std::function<bool(const TObject*)> StoredFn;

  const TTypeInfo* PropType() const { return TypeRef ? TypeRef() : nullptr; }
  bool HasSetter() const;
};

// A published field of a form class: the reader and TComponent's name binding
// set it to the owned component of the same name (or clear it).
struct TFieldInfo {
  String Name;
  std::function<const TClassInfo*()> FieldClass;
  std::function<bool(TObject* owner, TComponent* value)> Set;  // false when the types do not match
};

// A named handler of a form class: Bind makes the std::function<F> that calls
// the method on an instance.
struct TMethodInfo {
  String Name;
  const std::type_info* Signature = nullptr;
  std::function<std::any(TObject* instance)> Bind;
};

struct TClassInfo {
  String Name;
  const TClassInfo* Parent = nullptr;
  const std::type_info* CppType = nullptr;
  TTypeInfo TypeInfo;  // kind tkClass, ClassType == this

  // Virtual constructors; empty when the class cannot be made that way.
  std::function<TComponent*(TComponent* owner)> CreateComponent;
  std::function<TPersistent*(TCollection* collection)> CreateItem;
  std::function<TPersistent*()> CreateObject;

  std::vector<std::unique_ptr<TPropInfo>> OwnProps;  // declaration order
  std::vector<const TPropInfo*> Props;              // ancestors first
  std::vector<TFieldInfo> Fields;
  std::vector<TMethodInfo> Methods;

  bool InheritsFrom(const TClassInfo* other) const;
  bool InheritsFrom(std::string_view className) const;  // by name, along the ancestry
  const TPropInfo* FindProp(std::string_view name) const;     // case-insensitive
  const TFieldInfo* FindField(std::string_view name) const;   // own and inherited
  const TMethodInfo* FindMethod(std::string_view name) const;
  const TMethodInfo* FindMethodFor(const TMethod& m) const;   // by the handler's name
  // The class of a published field whose class has this name (own and inherited
  // fields): how a form finds the classes of its components.
  const TClassInfo* FindFieldClass(std::string_view className) const;
};

// Names in form files compare case-insensitively (SameText).
// An identifier: a letter or "_", then letters, digits and "_" (with allowDots,
// several such parts joined by ".").
bool IsValidIdent(std::string_view s, bool allowDots = false) noexcept;

// ------------------------------------------------------------ property access
const TClassInfo* GetClassInfo(const TObject* obj);  // nullptr for non-persistent objects
const TPropInfo* GetPropInfo(const TClassInfo* cls, std::string_view name);
const TPropInfo* GetPropInfo(const TObject* obj, std::string_view name);
// Published properties, ancestors first in declaration order / sorted by name.
std::vector<const TPropInfo*> GetPropList(const TClassInfo* cls);
std::vector<const TPropInfo*> GetPropListSorted(const TClassInfo* cls);
bool IsPublishedProp(const TObject* obj, std::string_view name);

Int64 GetOrdProp(const TObject* obj, const TPropInfo* prop);
void SetOrdProp(TObject* obj, const TPropInfo* prop, Int64 value);
String GetEnumProp(const TObject* obj, const TPropInfo* prop);
void SetEnumProp(TObject* obj, const TPropInfo* prop, std::string_view value);  // EPropertyConvertError on a bad name
String GetSetProp(const TObject* obj, const TPropInfo* prop, bool brackets = false);  // "a,b" / "[a,b]"
void SetSetProp(TObject* obj, const TPropInfo* prop, std::string_view value);
Int64 GetInt64Prop(const TObject* obj, const TPropInfo* prop);
void SetInt64Prop(TObject* obj, const TPropInfo* prop, Int64 value);
Extended GetFloatProp(const TObject* obj, const TPropInfo* prop);
void SetFloatProp(TObject* obj, const TPropInfo* prop, Extended value);
String GetStrProp(const TObject* obj, const TPropInfo* prop);
void SetStrProp(TObject* obj, const TPropInfo* prop, const String& value);
TObject* GetObjectProp(const TObject* obj, const TPropInfo* prop);
void SetObjectProp(TObject* obj, const TPropInfo* prop, TObject* value);
TMethod GetMethodProp(const TObject* obj, const TPropInfo* prop);
void SetMethodProp(TObject* obj, const TPropInfo* prop, const TMethod& value);
bool IsStoredProp(const TObject* obj, const TPropInfo* prop);
// True when the writer leaves the property out: an ordinal equal to its default,
// Int64/float 0, an empty string, an unassigned method, a nil object.
bool IsDefaultPropertyValue(const TObject* obj, const TPropInfo* prop);

// ------------------------------------------------------------ class registry
// Classes the form reader may create by name. Registering a class twice is
// allowed; another class under a name registered in its group raises
// EFilerError (classes of one name may live in different groups).
void RegisterClass(const TClassInfo& cls);
void RegisterClasses(std::initializer_list<const TClassInfo*> classes);
void UnRegisterClass(const TClassInfo& cls);
const TClassInfo* GetClass(std::string_view name);   // nullptr when unknown
const TClassInfo& FindClass(std::string_view name);  // EClassNotFound "Class %s not found"
// Class groups: a registered class goes to the group of its nearest group
// ancestor; lookups search the active groups, most recently activated first.
void StartClassGroup(const TClassInfo& groupClass);
void ActivateClassGroup(const TClassInfo& groupClass);
void GroupDescendentsWith(const TClassInfo& cls, const TClassInfo& groupClass);
const TClassInfo* ClassGroupOf(const TClassInfo& cls);

// ------------------------------------------------------------- class builder
namespace rtl::detail {

template <class T>
concept HasStaticClassInfo = requires { T::StaticClassInfo(); };

template <class V>
struct IsTSet : std::false_type {};
template <class E>
struct IsTSet<TSet<E>> : std::true_type {};
template <class V>
struct IsTEventHandler : std::false_type {};
template <class F>
struct IsTEventHandler<TEventHandler<F>> : std::true_type {
  using Sig = F;
};

template <class V>
constexpr TTypeKind KindOf() {
  if constexpr (std::is_same_v<V, bool> || std::is_enum_v<V>)
    return tkEnumeration;
  else if constexpr (IsTSet<V>::value)
    return tkSet;
  else if constexpr (std::is_same_v<V, char>)
    return tkChar;
  else if constexpr (std::is_same_v<V, char16_t>)
    return tkWChar;
  else if constexpr (std::is_integral_v<V> && sizeof(V) == 8)
    return tkInt64;
  else if constexpr (std::is_integral_v<V>)
    return tkInteger;
  else if constexpr (std::is_floating_point_v<V>)
    return tkFloat;
  else if constexpr (std::is_same_v<V, String>)
    return tkUString;
  else if constexpr (std::is_pointer_v<V> && std::is_base_of_v<TObject, std::remove_pointer_t<V>>)
    return tkClass;
  else if constexpr (IsTEventHandler<V>::value)
    return tkMethod;
  else
    return tkUnknown;
}

template <class V>
const TTypeInfo* TypeRefOf() {
  if constexpr (std::is_pointer_v<V>)
    return &std::remove_pointer_t<V>::StaticClassInfo().TypeInfo;
  else
    return TypeInfoOf<V>();
}

template <class V>
Int64 ToOrd(const V& v) {
  if constexpr (IsTSet<V>::value)
    return static_cast<Int64>(v.Bits());
  else if constexpr (std::is_same_v<V, char>)
    return static_cast<Int64>(static_cast<unsigned char>(v));  // a character is a byte 0..255
  else
    return static_cast<Int64>(v);
}
template <class V>
V FromOrd(Int64 v) {
  if constexpr (IsTSet<V>::value)
    return V::FromBits(static_cast<std::uint64_t>(v));
  else if constexpr (std::is_same_v<V, bool>)
    return v != 0;
  else
    return static_cast<V>(v);
}

void FinishClassInfo(TClassInfo& ci);
void AddProp(TClassInfo& ci, std::unique_ptr<TPropInfo> prop);

}  // namespace rtl::detail

template <class T>
class TClassBuilder {
public:
  explicit TClassBuilder(const char* name) : ci_(new TClassInfo) {
    ci_->Name = name;
    ci_->CppType = &typeid(T);
    if constexpr (requires { typename T::inherited; }) {
      if constexpr (rtl::detail::HasStaticClassInfo<typename T::inherited>)
        ci_->Parent = &T::inherited::StaticClassInfo();
    }
    if constexpr (!std::is_abstract_v<T>) {
      if constexpr (std::is_constructible_v<T, TComponent*> && std::is_base_of_v<TComponent, T>)
        ci_->CreateComponent = [](TComponent* owner) -> TComponent* { return Create<T>(owner); };
      if constexpr (std::is_constructible_v<T, TCollection*>)
        ci_->CreateItem = [](TCollection* c) -> TPersistent* { return Create<T>(c); };
      if constexpr (std::is_default_constructible_v<T>)
        ci_->CreateObject = []() -> TPersistent* { return Create<T>(); };
    }
  }

  // A read/write property on a data member, or through a getter and an
  // optional setter (member functions, data members or callables).
  template <class G>
  TClassBuilder& Prop(const char* name, G getter) {
    return Prop(name, getter, nullptr);
  }
  template <class G, class S>
  TClassBuilder& Prop(const char* name, G getter, S setter) {
    using V = std::remove_cvref_t<std::invoke_result_t<G, const T&>>;
    constexpr TTypeKind kind = rtl::detail::KindOf<V>();
    static_assert(kind != tkUnknown, "this type cannot be published");
    constexpr bool hasSetter = !std::is_same_v<S, std::nullptr_t>;
    constexpr bool fieldGetter = std::is_member_object_pointer_v<G>;
    auto p = std::make_unique<TPropInfo>();
    p->Name = name;
    p->Kind = kind;
    p->TypeRef = &rtl::detail::TypeRefOf<V>;
    auto get = [getter](const TObject* o) -> V { return std::invoke(getter, *static_cast<const T*>(o)); };
    std::function<void(TObject*, V)> set;
    if constexpr (hasSetter) {
      if constexpr (std::is_member_object_pointer_v<S>)
        set = [setter](TObject* o, V v) { std::invoke(setter, *static_cast<T*>(o)) = std::move(v); };
      else
        set = [setter](TObject* o, V v) { std::invoke(setter, *static_cast<T*>(o), std::move(v)); };
    } else if constexpr (fieldGetter && kind != tkClass) {
      // A data member given alone is read and written directly (object-valued
      // members stay read-only: they are usually owned sub-objects).
      set = [getter](TObject* o, V v) { std::invoke(getter, *static_cast<T*>(o)) = std::move(v); };
    }
    if constexpr (kind == tkEnumeration || kind == tkSet || kind == tkChar || kind == tkWChar ||
                  kind == tkInteger || kind == tkInt64) {
      p->GetOrd = [get](const TObject* o) { return rtl::detail::ToOrd<V>(get(o)); };
      if (set)
        p->SetOrd = [set](TObject* o, Int64 v) { set(o, rtl::detail::FromOrd<V>(v)); };
    } else if constexpr (kind == tkFloat) {
      p->GetFloat = [get](const TObject* o) { return static_cast<Extended>(get(o)); };
      if (set)
        p->SetFloat = [set](TObject* o, Extended v) { set(o, static_cast<V>(v)); };
    } else if constexpr (kind == tkUString) {
      p->GetStr = get;
      if (set)
        p->SetStr = [set](TObject* o, const String& v) { set(o, v); };
    } else if constexpr (kind == tkClass) {
      p->GetObj = [get](const TObject* o) -> TObject* { return get(o); };
      if (set)
        p->SetObj = [set](TObject* o, TObject* v) {
          using C = std::remove_pointer_t<V>;
          C* c = v ? dynamic_cast<C*>(v) : nullptr;
          if (v && !c)
            throw EPropertyError("Invalid property value: a " + v->ClassName() + " is not a " +
                                 C::StaticClassInfo().Name);
          set(o, c);
        };
    } else if constexpr (kind == tkMethod) {
      using F = typename rtl::detail::IsTEventHandler<V>::Sig;
      p->GetMethod = [get](const TObject* o) {
        V ev = get(o);
        TMethod m;
        m.Name = ev.Name;
        if (ev.Fn)
          m.Code = ev.Fn;
        return m;
      };
      if (set)
        p->SetMethod = [set](TObject* o, const TMethod& m) {
          V ev;
          if (m.Code.has_value()) {
            auto* fn = std::any_cast<std::function<F>>(&m.Code);
            if (!fn)
              throw EPropertyError("Incompatible types: method '" + m.Name + "'");
            ev.Fn = *fn;
            ev.Name = m.Name;
          }
          set(o, std::move(ev));
        };
    }
    last_ = p.get();
    rtl::detail::AddProp(*ci_, std::move(p));
    return *this;
  }
  // Modifiers of the last property.
  template <class V>
  TClassBuilder& Default(V value) {
    last_->HasDefault = true;
    last_->Default = rtl::detail::ToOrd<V>(value);
    return *this;
  }
  TClassBuilder& NoDefault() {
    last_->HasDefault = false;
    return *this;
  }
  TClassBuilder& Stored(bool stored) {
    last_->StoredConst = stored;
    last_->StoredFn = nullptr;
    return *this;
  }
  template <class P>
    requires(!std::is_same_v<P, bool>)
  TClassBuilder& Stored(P pred) {
    last_->StoredFn = [pred](const TObject* o) -> bool { return std::invoke(pred, *static_cast<const T*>(o)); };
    return *this;
  }
  TClassBuilder& Type(const TTypeInfo* type) {
    last_->TypeRef = [type] { return type; };
    return *this;
  }
  TClassBuilder& ReadOnly() {
    last_->SetOrd = nullptr;
    last_->SetFloat = nullptr;
    last_->SetStr = nullptr;
    last_->SetObj = nullptr;
    last_->SetMethod = nullptr;
    return *this;
  }

  // A published field bound to the owned component of the same name.
  template <class C>
  TClassBuilder& Field(const char* name, C* T::*field) {
    TFieldInfo f;
    f.Name = name;
    f.FieldClass = [] { return &C::StaticClassInfo(); };
    f.Set = [field](TObject* owner, TComponent* value) {
      C* c = nullptr;
      if (value) {
        c = dynamic_cast<C*>(value);
        if (!c)
          return false;
      }
      static_cast<T*>(owner)->*field = c;
      return true;
    };
    ci_->Fields.push_back(std::move(f));
    return *this;
  }

  // A named handler: event properties read from a form file bind to it.
  template <class R, class... A>
  TClassBuilder& Method(const char* name, R (T::*method)(A...)) {
    TMethodInfo m;
    m.Name = name;
    m.Signature = &typeid(R(A...));
    m.Bind = [method](TObject* instance) -> std::any {
      T* self = static_cast<T*>(instance);
      return std::function<R(A...)>([self, method](A... args) -> R { return (self->*method)(std::forward<A>(args)...); });
    };
    ci_->Methods.push_back(std::move(m));
    return *this;
  }

  const TClassInfo* Build() {
    rtl::detail::FinishClassInfo(*ci_);
    return ci_.release();  // class tables live for the whole process
  }

private:
  std::unique_ptr<TClassInfo> ci_;
  TPropInfo* last_ = nullptr;
};

// In a class body: the class table hooks. Leaves the access at public.
#define FV_CLASS(T, Parent)                                                        \
public:                                                                            \
  using inherited = Parent;                                                        \
  static const TClassInfo& StaticClassInfo();                                      \
  const TClassInfo* ClassInfo() const override { return &StaticClassInfo(); }      \
  String ClassName() const override { return StaticClassInfo().Name; }

// Defines T's class table (in one source file): FV_PUBLISHED(T, .Prop(...) ...).
#define FV_PUBLISHED(T, ...)                                                       \
  const TClassInfo& T::StaticClassInfo() {                                         \
    static const TClassInfo* ci = TClassBuilder<T>(#T) __VA_ARGS__.Build();        \
    return *ci;                                                                    \
  }
// The same for a class defined in a header only.
#define FV_PUBLISHED_INLINE(T, ...)                                                \
  inline const TClassInfo& T::StaticClassInfo() {                                  \
    static const TClassInfo* ci = TClassBuilder<T>(#T) __VA_ARGS__.Build();        \
    return *ci;                                                                    \
  }
