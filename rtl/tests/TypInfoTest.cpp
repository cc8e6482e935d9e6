/*
 * Checks the published property and method tables of classes, access to objects through those
 * tables, and the registry that finds classes by name. TTiBase and TTiShapeBox publish fields,
 * getters, setters and events of many types; the tests look an entry up by name in the class info
 * and pass it with an object to the typed accessors. The registry test works on pairs of classes
 * that share a name but live in different namespaces. It unregisters them at its end, because the
 * registry outlives the test.
 */
#include "rtl/Classes.h"
#include "rtl/TypInfo.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The order gives the ordinals 0, 1 and 2, which the name lookups at the end of the file rely on.
FV_ENUM(TTiShape, shNone, shCircle, shSquare)
using TTiShapes = TSet<TTiShape>;

class TTiBase : public TComponent {
  FV_CLASS(TTiBase, TComponent)
  using TComponent::TComponent;
  // The initial value repeats the published default of 10; if the two differed, a fresh object
  // would no longer count as having its default.
  Integer Width = 10;
  String Caption;
  // Published as Area with a getter alone, which makes that property read-only. It follows Width:
  // 3 gives 9.
  Integer GetArea() const { return Width * Width; }
};
FV_PUBLISHED(TTiBase,
  .Prop("Width", &TTiBase::Width).Default(10)
  .Prop("Caption", &TTiBase::Caption)
  .Prop("Area", &TTiBase::GetArea))

class TTiShapeBox : public TTiBase {
  FV_CLASS(TTiShapeBox, TTiBase)
  using TTiBase::TTiBase;
  // Matches the published default, as the test of default values expects of a fresh box.
  TTiShape Shape = shCircle;
  TTiShapes Allowed;
  bool Visible = true;
  Single Ratio = 0.5f;
  Double Angle = 0;
  Extended Exact = 0;
  TDateTime Stamp = 0;
  Int64 Serial = 0;
  Cardinal Flags = 0;
  char16_t Letter = u'a';
  TNotifyEvent OnClick;
  TComponent* Link = nullptr;
  bool Keep = false;
  // Decides whether Ratio is stored. The exact comparison works because 0.5 has an exact binary
  // form and is assigned, not computed.
  bool IsRatioStored() const { return Ratio != 0.5f; }
  // Writes through the published Width property come here, while code that assigns the field
  // directly bypasses the check. The range is tested before the assignment, so a refused value
  // leaves Width as it was.
  void SetWidth(Integer v) {
    if (v < 0)
      throw ERangeError("negative width");
    Width = v;
  }
  // Has the parameter list of TNotifyEvent, so it can be bound to OnClick. The count shows that
  // the bound call reached this object.
  void Clicked(TObject* Sender) { ++Clicks; }
  // Published with an int parameter on purpose: binding it to OnClick has to be refused for its
  // signature, although the name is found.
  void Other(int) {}
  int Clicks = 0;
};
FV_PUBLISHED(TTiShapeBox,
  .Prop("Width", &TTiShapeBox::Width, &TTiShapeBox::SetWidth).Default(10)  // redeclared: keeps its place
  .Prop("Shape", &TTiShapeBox::Shape).Default(shCircle)
  .Prop("Allowed", &TTiShapeBox::Allowed).Default(TTiShapes{})
  .Prop("Visible", &TTiShapeBox::Visible).Default(true)
  .Prop("Ratio", &TTiShapeBox::Ratio).Stored(&TTiShapeBox::IsRatioStored)
  .Prop("Angle", &TTiShapeBox::Angle)
  .Prop("Exact", &TTiShapeBox::Exact)
  .Prop("Stamp", &TTiShapeBox::Stamp).Type(TypeInfo_TDateTime())
  .Prop("Serial", &TTiShapeBox::Serial)
  .Prop("Flags", &TTiShapeBox::Flags)
  .Prop("Letter", &TTiShapeBox::Letter)
  .Prop("OnClick", &TTiShapeBox::OnClick)
  .Prop("Link", &TTiShapeBox::Link, &TTiShapeBox::Link)
  .Prop("Keep", &TTiShapeBox::Keep).Stored(false)
  .Method("Clicked", &TTiShapeBox::Clicked)
  .Method("Other", &TTiShapeBox::Other))

using BoxPtr = std::unique_ptr<TTiShapeBox, TObjectFree>;

TEST(TypInfo, PropertiesInDeclarationOrderAncestorsFirst) {
  const TClassInfo& ci = TTiShapeBox::StaticClassInfo();
  EXPECT_EQ(ci.Name, "TTiShapeBox");
  EXPECT_EQ(ci.Parent, &TTiBase::StaticClassInfo());
  std::vector<String> names;
  for (auto* p : GetPropList(&ci))
    names.push_back(p->Name);
  // Name and Tag come from TComponent, then follow the properties of TTiBase and of TTiShapeBox.
  // Width is published by both classes but appears once, at the place the ancestor gave it.
  EXPECT_EQ(names, (std::vector<String>{"Name", "Tag", "Width", "Caption", "Area", "Shape", "Allowed", "Visible",
                                        "Ratio", "Angle", "Exact", "Stamp", "Serial", "Flags", "Letter", "OnClick",
                                        "Link", "Keep"}));
  names.clear();
  for (auto* p : GetPropListSorted(&ci))
    names.push_back(p->Name);
  // By name, Allowed comes before Angle and Area, and Width comes after Visible.
  EXPECT_EQ(names.front(), "Allowed");
  EXPECT_EQ(names.back(), "Width");
  EXPECT_TRUE(ci.InheritsFrom(&TComponent::StaticClassInfo()));
  EXPECT_TRUE(ci.InheritsFrom("tpersistent"));
  EXPECT_FALSE(TTiBase::StaticClassInfo().InheritsFrom(&ci));
  BoxPtr box(Create<TTiShapeBox>(nullptr));
  EXPECT_EQ(box->ClassName(), "TTiShapeBox");
  EXPECT_EQ(GetClassInfo(box.get()), &ci);
}

TEST(TypInfo, KindsAndTypeNames) {
  const TClassInfo& ci = TTiShapeBox::StaticClassInfo();
  // A null type skips the check of the type name, as for OnClick. Visible shows that a bool counts
  // as an enumeration named Boolean, and Stamp carries the type given to it explicitly by Type().
  struct {
    const char* prop;
    TTypeKind kind;
    const char* type;
  } cases[] = {
      {"Width", tkInteger, "Integer"},   {"Caption", tkUString, "string"},
      {"Shape", tkEnumeration, "TTiShape"}, {"Allowed", tkSet, "set of TTiShape"},
      {"Visible", tkEnumeration, "Boolean"}, {"Ratio", tkFloat, "Single"},
      {"Angle", tkFloat, "Double"},      {"Exact", tkFloat, "Extended"},
      {"Stamp", tkFloat, "TDateTime"},   {"Serial", tkInt64, "Int64"},
      {"Flags", tkInteger, "Cardinal"},  {"Letter", tkWChar, "Char"},
      {"OnClick", tkMethod, nullptr},    {"Link", tkClass, "TComponent"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.prop);
    const TPropInfo* p = GetPropInfo(&ci, c.prop);
    // Fatal, because the lines after it dereference p.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Kind, c.kind);
    if (c.type) {
      EXPECT_EQ(p->PropType()->Name, c.type);
    }
  }
  EXPECT_EQ(GetPropInfo(&ci, "Shape")->PropType()->Names, (std::vector<String>{"shNone", "shCircle", "shSquare"}));
  // The kind is tkInteger, yet the upper bound is 2^32 - 1, which a signed 32-bit value could not
  // hold.
  EXPECT_EQ(GetPropInfo(&ci, "Flags")->PropType()->MaxValue, 4294967295LL);
  EXPECT_EQ(GetPropInfo(&ci, "link"), GetPropInfo(&ci, "Link"));  // names are case-insensitive
  EXPECT_EQ(GetPropInfo(&ci, "Nothing"), nullptr);
  EXPECT_FALSE(GetPropInfo(&ci, "Area")->HasSetter());
  EXPECT_TRUE(GetPropInfo(&ci, "Width")->HasSetter());
}

TEST(TypInfo, AccessThroughTheTable) {
  BoxPtr box(Create<TTiShapeBox>(nullptr));
  const TClassInfo* ci = box->ClassInfo();
  // The value passes through SetWidth, and Area is then computed from the new Width: 3 * 3 = 9.
  SetOrdProp(box.get(), GetPropInfo(ci, "Width"), 3);
  EXPECT_EQ(box->Width, 3);
  EXPECT_EQ(GetOrdProp(box.get(), GetPropInfo(ci, "Area")), 9);
  EXPECT_THROW(SetOrdProp(box.get(), GetPropInfo(ci, "Width"), -1), ERangeError);  // the setter's own check
  // Area has no setter, so a write raises an error instead of being ignored.
  EXPECT_THROW(SetOrdProp(box.get(), GetPropInfo(ci, "Area"), 1), EPropertyError);
  // The accessor has to suit the kind of the property: an integer property is not converted to a
  // float.
  EXPECT_THROW(GetFloatProp(box.get(), GetPropInfo(ci, "Width")), EPropertyError);

  // The name is matched without regard to case, but reading the property back gives the spelling
  // of the declaration.
  SetEnumProp(box.get(), GetPropInfo(ci, "Shape"), "SHSQUARE");
  EXPECT_EQ(box->Shape, shSquare);
  EXPECT_EQ(GetEnumProp(box.get(), GetPropInfo(ci, "Shape")), "shSquare");
  EXPECT_THROW(SetEnumProp(box.get(), GetPropInfo(ci, "Shape"), "shOval"), EPropertyConvertError);

  // Blanks after the comma are accepted on input, while the text read back has none. An unknown
  // element name raises a conversion error, as for a single enumeration value.
  SetSetProp(box.get(), GetPropInfo(ci, "Allowed"), "[shNone, shSquare]");
  EXPECT_EQ(box->Allowed, (TTiShapes{shNone, shSquare}));
  EXPECT_EQ(GetSetProp(box.get(), GetPropInfo(ci, "Allowed"), true), "[shNone,shSquare]");
  EXPECT_THROW(SetSetProp(box.get(), GetPropInfo(ci, "Allowed"), "shOval"), EPropertyConvertError);

  // 0.25 is exact in both Extended and Single, so narrowing loses nothing and the equality check
  // holds.
  SetFloatProp(box.get(), GetPropInfo(ci, "Ratio"), 0.25L);
  EXPECT_EQ(box->Ratio, 0.25f);
  // The lowest 64-bit value would not survive a path through a 32-bit ordinal.
  SetInt64Prop(box.get(), GetPropInfo(ci, "Serial"), INT64_MIN);
  EXPECT_EQ(GetInt64Prop(box.get(), GetPropInfo(ci, "Serial")), INT64_MIN);
  SetStrProp(box.get(), GetPropInfo(ci, "Caption"), "c");
  EXPECT_EQ(GetStrProp(box.get(), GetPropInfo(ci, "Caption")), "c");

  // Object properties check the class of what they are given.
  std::unique_ptr<TComponent, TObjectFree> other(Create<TComponent>(nullptr));
  SetObjectProp(box.get(), GetPropInfo(ci, "Link"), other.get());
  EXPECT_EQ(box->Link, other.get());
  std::unique_ptr<TPersistent, TObjectFree> plain(Create<TPersistent>());
  // Link is declared as TComponent. A plain TPersistent is an ancestor of that class, not a
  // descendant, so it is refused.
  EXPECT_THROW(SetObjectProp(box.get(), GetPropInfo(ci, "Link"), plain.get()), EPropertyError);
}

TEST(TypInfo, MethodsBindByNameAndSignature) {
  BoxPtr box(Create<TTiShapeBox>(nullptr));
  const TClassInfo* ci = box->ClassInfo();
  const TMethodInfo* m = ci->FindMethod("clicked");
  ASSERT_NE(m, nullptr);
  // Pairs the method's name with a callable bound to this box. The name travels with the value,
  // which is how GetMethodProp can report "Clicked" below.
  TMethod value{m->Name, m->Bind(box.get())};
  SetMethodProp(box.get(), GetPropInfo(ci, "OnClick"), value);
  // Fatal, because the event is called on the next line.
  ASSERT_TRUE(static_cast<bool>(box->OnClick));
  box->OnClick(box.get());
  EXPECT_EQ(box->Clicks, 1);
  EXPECT_EQ(GetMethodProp(box.get(), GetPropInfo(ci, "OnClick")).Name, "Clicked");
  const TMethodInfo* other = ci->FindMethod("Other");
  TMethod wrong{other->Name, other->Bind(box.get())};
  EXPECT_THROW(SetMethodProp(box.get(), GetPropInfo(ci, "OnClick"), wrong), EPropertyError);
  // An empty TMethod is the way to clear an event; it passes the signature check that refused the
  // wrong one.
  SetMethodProp(box.get(), GetPropInfo(ci, "OnClick"), TMethod());
  EXPECT_FALSE(static_cast<bool>(box->OnClick));
}

TEST(TypInfo, StoredAndDefaultDecideWhatIsWritten) {
  BoxPtr box(Create<TTiShapeBox>(nullptr));
  const TClassInfo* ci = box->ClassInfo();
  auto isDefault = [&](const char* name) { return IsDefaultPropertyValue(box.get(), GetPropInfo(ci, name)); };
  auto stored = [&](const char* name) { return IsStoredProp(box.get(), GetPropInfo(ci, name)); };
  EXPECT_TRUE(isDefault("Width"));    // equal to its default
  EXPECT_TRUE(isDefault("Shape"));
  EXPECT_TRUE(isDefault("Allowed"));
  EXPECT_FALSE(isDefault("Flags"));   // an ordinal without a default is always written
  EXPECT_TRUE(isDefault("Serial"));   // Int64 0
  EXPECT_TRUE(isDefault("Angle"));    // float 0
  // Ratio has no declared default, so it is measured against 0 and its initial 0.5 differs.
  EXPECT_FALSE(isDefault("Ratio"));
  EXPECT_TRUE(isDefault("Caption"));  // empty string
  EXPECT_TRUE(isDefault("OnClick"));
  box->Width = 11;
  // Negative zero compares equal to 0, so Angle still counts as default although its bits differ.
  box->Angle = -0.0;
  EXPECT_FALSE(isDefault("Width"));
  EXPECT_TRUE(isDefault("Angle"));
  // Still at 0.5 here, so IsRatioStored returns false; the assignment of 2 turns the answer round.
  EXPECT_FALSE(stored("Ratio"));
  box->Ratio = 2;
  EXPECT_TRUE(stored("Ratio"));
  // Published with a constant Stored(false), so the value of the field plays no part.
  EXPECT_FALSE(stored("Keep"));
  EXPECT_FALSE(stored("Name"));
}

// ------------------------------------------------------------ class registry
class TTiDevice : public TComponent {
  FV_CLASS(TTiDevice, TComponent)
  using TComponent::TComponent;
};
FV_PUBLISHED(TTiDevice)
class TTiSpecialDevice : public TTiDevice {
  FV_CLASS(TTiSpecialDevice, TTiDevice)
  using TTiDevice::TTiDevice;
};
FV_PUBLISHED(TTiSpecialDevice)
// Same name, another class.
namespace other {
class TTiDevice : public TComponent {
  FV_CLASS(TTiDevice, TComponent)
  using TComponent::TComponent;
};
FV_PUBLISHED(TTiDevice)
// A twin of TTiSpecialDevice's name outside TTiDevice's group.
class TTiSpecialDevice : public TComponent {
  FV_CLASS(TTiSpecialDevice, TComponent)
  using TComponent::TComponent;
};
FV_PUBLISHED(TTiSpecialDevice)
}  // namespace other

TEST(ClassRegistry, RegisterFindCreateAndGroups) {
  RegisterClass(TTiDevice::StaticClassInfo());
  RegisterClass(TTiDevice::StaticClassInfo());  // twice is fine
  // Registering the same class again is accepted, but another class under a name already taken in
  // the group is an error. The explicit try block is there to check the text of the message as
  // well as its type.
  try {
    RegisterClass(other::TTiDevice::StaticClassInfo());
    FAIL();
  } catch (EFilerError& e) {
    EXPECT_EQ(e.Message, "A class named TTiDevice already exists");
  }
  EXPECT_EQ(&FindClass("ttidevice"), &TTiDevice::StaticClassInfo());
  try {
    FindClass("TTiNothing");
    FAIL();
  } catch (EClassNotFound& e) {
    EXPECT_EQ(e.Message, "Class TTiNothing not found");
  }
  // GetClass reports an unknown name with null, where FindClass throws.
  EXPECT_EQ(GetClass("TTiNothing"), nullptr);

  // The virtual constructor makes the registered class with an owner.
  std::unique_ptr<TComponent, TObjectFree> owner(Create<TComponent>(nullptr));
  // The new component belongs to owner, so the test keeps a plain pointer and does not free it.
  TComponent* made = FindClass("TTiDevice").CreateComponent(owner.get());
  EXPECT_EQ(made->ClassName(), "TTiDevice");
  EXPECT_EQ(made->Owner(), owner.get());
  EXPECT_EQ(owner->ComponentCount(), 1);

  // Groups: a class joins the group of its nearest group ancestor.
  StartClassGroup(TTiDevice::StaticClassInfo());
  RegisterClass(TTiSpecialDevice::StaticClassInfo());
  EXPECT_EQ(ClassGroupOf(TTiSpecialDevice::StaticClassInfo()), &TTiDevice::StaticClassInfo());
  // TTiDevice was registered before it started a group of its own, and it still answers with the
  // TPersistent group; only the descendant registered afterwards lands in the new one.
  EXPECT_EQ(ClassGroupOf(TTiDevice::StaticClassInfo()), &TPersistent::StaticClassInfo());
  // A twin of the same name in another group registers; lookups find the
  // one of the group searched first, the active one after activation.
  RegisterClass(other::TTiSpecialDevice::StaticClassInfo());
  EXPECT_EQ(ClassGroupOf(other::TTiSpecialDevice::StaticClassInfo()), &TPersistent::StaticClassInfo());
  // With no group activated yet, the TPersistent group is searched first, so the twin from the
  // other namespace is found. Each activation below changes which of the two classes the same name
  // yields.
  EXPECT_EQ(GetClass("TTiSpecialDevice"), &other::TTiSpecialDevice::StaticClassInfo());
  ActivateClassGroup(TTiDevice::StaticClassInfo());
  EXPECT_EQ(GetClass("TTiSpecialDevice"), &TTiSpecialDevice::StaticClassInfo());
  ActivateClassGroup(TPersistent::StaticClassInfo());
  EXPECT_EQ(GetClass("TTiSpecialDevice"), &other::TTiSpecialDevice::StaticClassInfo());
  ActivateClassGroup(TTiDevice::StaticClassInfo());
  // Both twins have to go: with only one removed, the name would still be found in the other
  // group.
  UnRegisterClass(other::TTiSpecialDevice::StaticClassInfo());
  UnRegisterClass(TTiSpecialDevice::StaticClassInfo());
  UnRegisterClass(TTiDevice::StaticClassInfo());
  EXPECT_EQ(GetClass("TTiDevice"), nullptr);
  EXPECT_EQ(GetClass("TTiSpecialDevice"), nullptr);
  // Abstract and non-component classes have no component constructor.
  EXPECT_FALSE(static_cast<bool>(TPersistent::StaticClassInfo().CreateComponent));
  // A TPersistent can still be made without an owner, through the object constructor.
  EXPECT_TRUE(static_cast<bool>(TPersistent::StaticClassInfo().CreateObject));
}

TEST(TypInfo, IdentifiersAndEnumNames) {
  // The plain column is the answer for a single identifier, the dotted one the answer when dots
  // are allowed. Every part between dots then has to be valid by itself: "a.b" passes, while "a.",
  // ".a" and "a..b" each contain an empty part. Bytes outside ASCII are refused in both modes.
  struct {
    const char* s;
    bool plain, dotted;
  } cases[] = {{"A", true, true},      {"_a1", true, true},    {"1a", false, false}, {"", false, false},
               {"a.b", false, true},   {"a.", false, false},   {".a", false, false}, {"a..b", false, false},
               {"a b", false, false},  {"caf\xC3\xA9", false, false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.s);
    EXPECT_EQ(IsValidIdent(c.s), c.plain);
    EXPECT_EQ(IsValidIdent(c.s, true), c.dotted);
  }
  const TTypeInfo* ti = TypeInfoOf<TTiShape>();
  EXPECT_EQ(ti->GetEnumName(2), "shSquare");
  // An ordinal outside 0 to 2 gives an empty name instead of an error, and in the other direction
  // an unknown name gives -1.
  EXPECT_EQ(ti->GetEnumName(3), "");
  EXPECT_EQ(ti->GetEnumName(-1), "");
  EXPECT_EQ(ti->GetEnumValue("shcircle"), 1);
  EXPECT_EQ(ti->GetEnumValue("x"), -1);
  EXPECT_EQ(TypeInfoOf<bool>()->GetEnumName(1), "True");
}

}  // namespace
