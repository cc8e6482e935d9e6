// The table of published lists the tests of several folders keep: one row
// per persistent class with the properties it declares itself, in order,
// each with its kind, type, default, whether it is stored and whether it can
// be set; and the two checks every table runs.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <typeinfo>
#include <vector>

#include "rtl/TypInfo.h"


// What the table says of a property's default.
enum class PubListDefault {
  Unsaid,  // left open: not compared
  None,    // no default: always written
  Value,   // written only when it differs from Default
};

struct PubListProp {
  const char* Name;
  TTypeKind Kind;
  const char* Type = nullptr;                 // the type's name (not for events)
  const std::type_info* Signature = nullptr;  // events: the handler's signature
  PubListDefault Rule = PubListDefault::Unsaid;
  Int64 Default = 0;
  bool Stored = true;
  bool ReadOnly = false;

  PubListProp Def(Int64 v) const {
    PubListProp p = *this;
    p.Rule = PubListDefault::Value;
    p.Default = v;
    return p;
  }
  PubListProp NoDef() const {
    PubListProp p = *this;
    p.Rule = PubListDefault::None;
    return p;
  }
  PubListProp NotStored() const {
    PubListProp p = *this;
    p.Stored = false;
    return p;
  }
  PubListProp Ro() const {
    PubListProp p = *this;
    p.ReadOnly = true;
    return p;
  }
};

inline PubListProp PObj(const char* name, const char* type) { return {name, tkClass, type}; }
inline PubListProp PBool(const char* name) { return {name, tkEnumeration, "Boolean"}; }
inline PubListProp PInt(const char* name) { return {name, tkInteger, "Integer"}; }
inline PubListProp PCard(const char* name) { return {name, tkInteger, "Cardinal"}; }
inline PubListProp PAlpha(const char* name) { return {name, tkInteger, "TAlphaColor"}; }
inline PubListProp PInt64(const char* name) { return {name, tkInt64, "Int64"}; }
inline PubListProp PStr(const char* name) { return {name, tkUString, "string"}; }
inline PubListProp PEnum(const char* name, const char* type) { return {name, tkEnumeration, type}; }
inline PubListProp PSet(const char* name, const char* type) { return {name, tkSet, type}; }
template <class E>
PubListProp PEvent(const char* name) {
  return {name, tkMethod, nullptr, &typeid(typename rtl::detail::IsTEventHandler<E>::Sig)};
}

// An event whose handler's signature is not compared.
inline PubListProp PEventAny(const char* name) { return {name, tkMethod}; }
// Any other kind, by its type's name.
inline PubListProp PKind(const char* name, TTypeKind kind, const char* type) { return {name, kind, type}; }

struct PubListRow {
  const char* Class;
  const TClassInfo& (*Info)();
  const char* Parent;
  std::vector<PubListProp> Props;
};

#define PUBLIST_ROW(C, Parent, ...) PubListRow{#C, &C::StaticClassInfo, Parent, {__VA_ARGS__}}

// The name of a class as the table writes it (the two generic builds share
// their class names).
inline String PubListBareName(const char* cls) {
  String s = cls;
  const auto at = s.rfind("::");
  return at == String::npos ? s : s.substr(at + 2);
}

inline std::vector<String> PubListNames(const TClassInfo& ci) {
  std::vector<String> names;
  for (const auto& p : ci.OwnProps)
    names.push_back(p->Name);
  return names;
}

inline void PubListCheckOwnLists(const std::vector<PubListRow>& Rows) {
  for (const PubListRow& row : Rows) {
    SCOPED_TRACE(row.Class);
    const TClassInfo& ci = row.Info();
    EXPECT_EQ(ci.Name, PubListBareName(row.Class));
    ASSERT_NE(ci.Parent, nullptr);
    EXPECT_EQ(ci.Parent->Name, row.Parent);

    std::vector<String> expected;
    for (const PubListProp& p : row.Props)
      expected.push_back(p.Name);
    EXPECT_EQ(PubListNames(ci), expected);
    if (ci.OwnProps.size() != row.Props.size())
      continue;

    for (std::size_t i = 0; i < row.Props.size(); ++i) {
      const PubListProp& want = row.Props[i];
      const TPropInfo& got = *ci.OwnProps[i];
      SCOPED_TRACE(want.Name);
      EXPECT_EQ(got.Kind, want.Kind);
      const TTypeInfo* type = got.PropType();
      ASSERT_NE(type, nullptr);
      if (want.Kind == tkMethod && want.Signature) {
        ASSERT_NE(type->Signature, nullptr);
        EXPECT_TRUE(*type->Signature == *want.Signature)
            << "handler " << type->Name << ", wanted " << want.Signature->name();
      } else if (want.Type) {
        EXPECT_EQ(type->Name, want.Type);
      }
      switch (want.Rule) {
        case PubListDefault::Unsaid:
          break;
        case PubListDefault::None:
          EXPECT_FALSE(got.HasDefault);
          break;
        case PubListDefault::Value:
          EXPECT_TRUE(got.HasDefault);
          EXPECT_EQ(got.Default, want.Default);
          break;
      }
      // "Not stored" is a constant; a stored predicate stays a stored property.
      EXPECT_EQ(got.StoredConst, want.Stored);
      if (want.ReadOnly) {
        EXPECT_FALSE(got.HasSetter());
      } else if (want.Kind != tkClass) {
        EXPECT_TRUE(got.HasSetter());
      }
    }
  }
}

// The rows walk whole lines: every ancestor of a class in the table, up to the
// run-time library's bases (and the Bases given), has its own row, so the
// full published list of every class is the table's.
inline void PubListCheckAncestors(const std::vector<PubListRow>& Rows, const std::set<String>& Bases = {}) {
  std::set<const TClassInfo*> inTable;
  for (const PubListRow& row : Rows) {
    SCOPED_TRACE(row.Class);
    EXPECT_TRUE(inTable.insert(&row.Info()).second) << "listed twice";
  }
  std::set<String> runTime = {"TObject", "TPersistent", "TComponent", "TCollection", "TCollectionItem"};
  runTime.insert(Bases.begin(), Bases.end());
  for (const PubListRow& row : Rows) {
    SCOPED_TRACE(row.Class);
    for (const TClassInfo* c = row.Info().Parent; c && !runTime.count(c->Name); c = c->Parent) {
      EXPECT_TRUE(inTable.count(c)) << c->Name << " has no row";
    }
  }
}

