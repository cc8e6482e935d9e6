// The designer's model: attributes, editor registries, the form designer, the
// object inspector and the package loader's errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "platform/designer/DesignEditors.h"
#include "platform/designer/DesignPackages.h"
#include "platform/designer/DesignResources.h"
#include "platform/designer/FormDesigner.h"
#include "platform/designer/PropertyGrid.h"
#include "platform/designer/tests/DesignerTestClasses.h"
#include "rtl/Filer.h"
#include "rtl/SysUtils.h"

void DsnTestRegisterClasses() {
  RegisterClasses({&TDsnTestForm::StaticClassInfo(), &TDsnTestComp::StaticClassInfo(),
                   &TDsnTestOther::StaticClassInfo()});
}

namespace {

// An editor that names itself, to see which registration won.
template <int N>
class DsnMarkEditor : public TPropertyEditor {
public:
  using TPropertyEditor::TPropertyEditor;
  String GetValue() override { return "mark" + IntToStr(N); }
};

struct DsnRegistrationScope {
  explicit DsnRegistrationScope(const char* owner) : Owner(owner) { designer::SetRegistrationOwner(owner); }
  ~DsnRegistrationScope() {
    designer::SetRegistrationOwner("");
    designer::DropRegistrationsOf(Owner);
  }
  String Owner;
};

class DesignerModel : public ::testing::Test {
protected:
  void SetUp() override {
    DsnTestRegisterClasses();
    D = Make<TFormDesigner>(TDsnTestForm::StaticClassInfo());
    Form = D->GetRoot();
    Comp = static_cast<TDsnTestComp*>(D->CreateComponent(&TDsnTestComp::StaticClassInfo(), nullptr, 8, 16, 0, 0));
  }
  Ref<TFormDesigner> D;
  TComponent* Form = nullptr;
  TDsnTestComp* Comp = nullptr;
};

String DsnEditorValue(TFormDesigner* D, TPersistent* Obj, const char* Prop) {
  Ref<IDesignerSelections> sel = CreateSelectionList();
  sel->Add(Obj);
  String out = "<none>";
  GetComponentProperties(sel, tkAny, Ref<IDesigner>(D), [&](const Ref<IProperty>& p) {
    if (SameText(p->GetName(), Prop))
      out = p->GetValue();
  });
  return out;
}

// A component with a single and a double.
class TDsnTestGains : public TComponent {
  FV_CLASS(TDsnTestGains, TComponent)
  explicit TDsnTestGains(TComponent* AOwner) : TComponent(AOwner) {}
  Single Gain = 1;
  Double Level = 0;
};

// A component that refers to another of the form.
class TDsnTestBuddy : public TComponent {
  FV_CLASS(TDsnTestBuddy, TComponent)
  explicit TDsnTestBuddy(TComponent* AOwner) : TComponent(AOwner) {}
  TComponent* Buddy = nullptr;
};

// A class publishing TDsnTestOther's properties read-only.
class TDsnTestFixed : public TComponent {
  FV_CLASS(TDsnTestFixed, TComponent)
  explicit TDsnTestFixed(TComponent* AOwner) : TComponent(AOwner) {}
  Integer Count = 0;
  String Caption;
  Double Level = 0;
};

}  // namespace

FV_PUBLISHED(TDsnTestFixed, .Prop("Count", [](const TDsnTestFixed& c) { return c.Count; })
                                .Prop("Caption", [](const TDsnTestFixed& c) { return c.Caption; })
                                .Prop("Level", [](const TDsnTestFixed& c) { return c.Level; }))
FV_PUBLISHED(TDsnTestBuddy, .Prop("Buddy", &TDsnTestBuddy::Buddy, &TDsnTestBuddy::Buddy))
FV_PUBLISHED(TDsnTestGains, .Prop("Gain", &TDsnTestGains::Gain).Prop("Level", &TDsnTestGains::Level))

TEST(DesignerAttributes, SetsHaveTheirNumbers) {
  struct Row {
    TPropertyAttributes Set;
    int Value;
  } rows[] = {
      {{paValueList, paMultiSelect, paSortList, paRevertable}, 169},
      {{paSubProperties, paDialog, paMultiSelect, paReadOnly}, 78},
      {{paDialog, paMultiSelect}, 12},
      {{paSubProperties, paMultiSelect, paReadOnly, paRevertable}, 202},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Value);
    EXPECT_EQ(AttributesValue(r.Set), r.Value);
  }
}

TEST_F(DesignerModel, EditorRegistrationRule) {
  DsnRegistrationScope scope("test-rule");
  // TAlphaColor, Cardinal and TColor are three types: each editor stays on its own.
  RegisterPropertyEditor(TypeInfo_TAlphaColor(), nullptr, "", PropertyEditorClass<DsnMarkEditor<1>>());
  RegisterPropertyEditor(TypeInfoOf<Cardinal>(), nullptr, "", PropertyEditorClass<DsnMarkEditor<2>>());
  EXPECT_EQ(DsnEditorValue(D.get(), Comp, "Argb"), "mark1");
  EXPECT_EQ(DsnEditorValue(D.get(), Comp, "Plain"), "mark2");
  EXPECT_NE(DsnEditorValue(D.get(), Comp, "Paint"), "mark1");
  EXPECT_NE(DsnEditorValue(D.get(), Comp, "Paint"), "mark2");
  // Specificity: name beats class beats type only, whatever the order.
  RegisterPropertyEditor(TypeInfoOf<Integer>(), nullptr, "Count", PropertyEditorClass<DsnMarkEditor<3>>());
  RegisterPropertyEditor(TypeInfoOf<Integer>(), &TDsnTestComp::StaticClassInfo(), "",
                         PropertyEditorClass<DsnMarkEditor<4>>());
  RegisterPropertyEditor(TypeInfoOf<Integer>(), nullptr, "", PropertyEditorClass<DsnMarkEditor<5>>());
  EXPECT_EQ(DsnEditorValue(D.get(), Comp, "Count"), "mark3");
  RegisterPropertyEditor(TypeInfoOf<Integer>(), &TDsnTestComp::StaticClassInfo(), "Count",
                         PropertyEditorClass<DsnMarkEditor<6>>());
  EXPECT_EQ(DsnEditorValue(D.get(), Comp, "Count"), "mark6");
  // Equal specificity: the later registration wins.
  RegisterPropertyEditor(TypeInfoOf<Integer>(), &TDsnTestComp::StaticClassInfo(), "Count",
                         PropertyEditorClass<DsnMarkEditor<7>>());
  EXPECT_EQ(DsnEditorValue(D.get(), Comp, "Count"), "mark7");
  // A class registration does not reach another class.
  auto* other = D->CreateComponent(&TDsnTestOther::StaticClassInfo(), nullptr, 0, 0, 0, 0);
  EXPECT_EQ(DsnEditorValue(D.get(), other, "Count"), "mark3");
  EXPECT_EQ(DsnEditorValue(D.get(), other, "Tag"), "0");
  // Class types match their descendants; the nearer registration wins.
  RegisterPropertyEditor(&TPersistent::StaticClassInfo().TypeInfo, nullptr, "", PropertyEditorClass<DsnMarkEditor<8>>());
  EXPECT_EQ(DsnEditorValue(D.get(), Comp, "Sub"), "mark8");
  RegisterPropertyEditor(&TDsnTestSub::StaticClassInfo().TypeInfo, nullptr, "", PropertyEditorClass<DsnMarkEditor<9>>());
  RegisterPropertyEditor(&TPersistent::StaticClassInfo().TypeInfo, nullptr, "", PropertyEditorClass<DsnMarkEditor<10>>());
  EXPECT_EQ(DsnEditorValue(D.get(), Comp, "Sub"), "mark9");
}

TEST_F(DesignerModel, RegistrationsOfAnOwnerAreDropped) {
  const int props = PropertyEditorRegistrationCount(), comps = ComponentEditorRegistrationCount();
  {
    DsnRegistrationScope scope("test-owner");
    RegisterPropertyEditor(TypeInfoOf<Integer>(), nullptr, "", PropertyEditorClass<DsnMarkEditor<1>>());
    RegisterComponentEditor(&TDsnTestComp::StaticClassInfo(), ComponentEditorClass<TComponentEditor>());
    EXPECT_EQ(PropertyEditorRegistrationCount(), props + 1);
    EXPECT_EQ(ComponentEditorRegistrationCount(), comps + 1);
  }
  EXPECT_EQ(PropertyEditorRegistrationCount(), props);
  EXPECT_EQ(ComponentEditorRegistrationCount(), comps);
  EXPECT_EQ(DsnEditorValue(D.get(), Comp, "Count"), "0");
}

TEST_F(DesignerModel, ComponentsNamesAndBadNames) {
  EXPECT_EQ(Comp->Name(), "DsnTestComp1");
  EXPECT_EQ(Comp->DesignLeft, 8);
  EXPECT_TRUE(Comp->ComponentState().Contains(csDesigning));
  EXPECT_EQ(D->UniqueName("TDsnTestComp"), "DsnTestComp2");
  EXPECT_EQ(static_cast<TDsnTestForm*>(Form)->Comp1, nullptr);
  D->RenameComponent(Comp, "Comp1");
  EXPECT_EQ(static_cast<TDsnTestForm*>(Form)->Comp1, Comp);
  auto* second = D->CreateComponent(&TDsnTestComp::StaticClassInfo(), nullptr, 0, 0, 0, 0);
  for (const char* bad : {"1abc", "a b", "Comp1", "comp1", ""}) {
    SCOPED_TRACE(bad);
    const String before = second->Name();
    try {
      D->RenameComponent(second, bad);
      ADD_FAILURE() << "renamed";
    } catch (const EPropertyError& e) {
      EXPECT_EQ(e.Message, String("Invalid name : ") + bad);
    }
    EXPECT_EQ(second->Name(), before);
  }
}

TEST_F(DesignerModel, HandlerTable) {
  D->RenameComponent(Comp, "Comp1");
  const TTypeInfo* notify = TypeInfoOf<TNotifyEvent>();
  // The class's own handler binds to its method.
  EXPECT_TRUE(D->MethodExists("comp1change"));
  TMethod m = D->CreateMethod("Comp1Change", notify);
  SetMethodProp(Comp, GetPropInfo(Comp, "OnChange"), m);
  Comp->OnChange(Comp);
  EXPECT_EQ(static_cast<TDsnTestForm*>(Form)->Changes, 1);
  EXPECT_EQ(D->GetMethodInstance(m), Form);
  // A new handler gets an empty body; it lists with the compatible ones.
  TMethod n = D->CreateMethod("Comp1Stop", notify);
  SetMethodProp(Comp, GetPropInfo(Comp, "OnStop"), n);
  Comp->OnStop(Comp);
  std::vector<String> names;
  D->GetMethods(notify, [&](const String& s) { names.push_back(s); });
  EXPECT_EQ(names, (std::vector<String>{"Comp1Change", "Comp1Stop"}));
  // Renaming follows every event that names it.
  D->RenameMethod("Comp1Stop", "Comp1Halt");
  EXPECT_EQ(Comp->OnStop.Name, "Comp1Halt");
  EXPECT_FALSE(D->MethodExists("Comp1Stop"));
  EXPECT_THROW(D->CreateMethod("1bad", notify), EPropertyError);
  EXPECT_THROW(D->RenameMethod("Comp1Halt", "Comp1Change"), EPropertyError);
}

namespace {
// A component whose event is of another type than TNotifyEvent.
class TDsnTestCounter : public TComponent {
  FV_CLASS(TDsnTestCounter, TComponent)
  using TComponent::TComponent;
  TEventHandler<void(TObject* Sender, Integer Count)> OnCount;
};
}  // namespace

FV_PUBLISHED(TDsnTestCounter, .Prop("OnCount", &TDsnTestCounter::OnCount))

TEST_F(DesignerModel, FormTextRoundTripAndBadInput) {
  if (!GetClass("TDsnTestCounter"))
    RegisterClasses({&TDsnTestCounter::StaticClassInfo()});
  D->RenameComponent(Comp, "Comp1");
  Comp->Caption = "x";
  SetMethodProp(Comp, GetPropInfo(Comp, "OnChange"), D->CreateMethod("Comp1Change", TypeInfoOf<TNotifyEvent>()));
  const String text = D->SaveToText();
  D->LoadFromText(text);
  EXPECT_EQ(D->SaveToText(), text);
  auto* c = static_cast<TDsnTestForm*>(D->GetRoot())->Comp1;
  ASSERT_NE(c, nullptr);
  c->OnChange(c);
  EXPECT_EQ(static_cast<TDsnTestForm*>(D->GetRoot())->Changes, 1);
  // Unknown classes and handlers: the reader's error with the line; the form stays.
  struct Row {
    const char* Name;
    String Text;
  } rows[] = {
      {"unknown class", "object DsnTestForm: TDsnTestForm\n  object X1: TNoSuchClass\n  end\nend\n"},
      {"a handler named for events of two types",
       "object DsnTestForm: TDsnTestForm\n  object Comp1: TDsnTestComp\n    OnChange = NoSuch\n  end\n"
       "  object Counter1: TDsnTestCounter\n    OnCount = NoSuch\n  end\nend\n"},
      {"bad syntax", "object DsnTestForm: TDsnTestForm\n  Count = \nend\n"},
  };
  TComponent* root = D->GetRoot();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    try {
      D->LoadFromText(r.Text);
      ADD_FAILURE() << "read";
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message.rfind("Line ", 0), 0u) << e.Message;
    }
    EXPECT_EQ(D->GetRoot(), root);
    EXPECT_EQ(D->SaveToText(), text);
    EXPECT_FALSE(D->MethodExists("NoSuch"));
  }
}

// A handler the designer made (the form's class has no such method yet) is
// saved by name and reads back as one of the form's handlers, as it was
// made: the events name it, it runs its empty body, editors may rename it,
// and the form saves again byte for byte.
TEST_F(DesignerModel, AHandlerTheClassLacksReadsBackAsTheFormsOwn) {
  const TTypeInfo* notify = TypeInfoOf<TNotifyEvent>();
  D->RenameComponent(Comp, "Comp1");
  SetMethodProp(Comp, GetPropInfo(Comp, "OnChange"), D->CreateMethod("Comp1Change", notify));
  SetMethodProp(Comp, GetPropInfo(Comp, "OnStop"), D->CreateMethod("Form1Click", notify));
  SetMethodProp(Comp->GetSub(), GetPropInfo(Comp->GetSub(), "OnResize"), D->CreateMethod("Form1Click", notify));
  const String text = D->SaveToText();
  ASSERT_NE(text.find("OnStop = Form1Click"), String::npos) << text;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    try {
      D->LoadFromText(D->SaveToText());
    } catch (const EReadError& e) {
      FAIL() << e.Message;
    }
    EXPECT_EQ(D->SaveToText(), text);
  }
  auto* c = static_cast<TDsnTestForm*>(D->GetRoot())->Comp1;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->OnStop.Name, "Form1Click");
  EXPECT_EQ(c->GetSub()->OnResize.Name, "Form1Click");
  c->OnStop(c);
  c->OnChange(c);
  EXPECT_EQ(static_cast<TDsnTestForm*>(D->GetRoot())->Changes, 1);
  EXPECT_TRUE(D->MethodExists("Form1Click"));
  const TMethod stop = GetMethodProp(c, GetPropInfo(c, "OnStop"));
  EXPECT_FALSE(D->MethodFromAncestor(stop));
  EXPECT_EQ(D->GetMethodInstance(stop), D->GetRoot());
  std::vector<String> names;
  D->GetMethods(notify, [&](const String& s) { names.push_back(s); });
  EXPECT_EQ(names, (std::vector<String>{"Comp1Change", "Form1Click"}));
  D->RenameMethod("Form1Click", "Comp1Stop");
  EXPECT_EQ(c->OnStop.Name, "Comp1Stop");
  EXPECT_EQ(c->GetSub()->OnResize.Name, "Comp1Stop");
}

// The designer makes every root (the first, and each one a text is read
// into) with the maker it was given; a maker that makes nothing is an error.
TEST(DesignerRootMaker, EveryRootComesFromTheMaker) {
  std::vector<const TClassInfo*> made;
  auto maker = [&made](const TClassInfo& cls) -> TComponent* {
    made.push_back(&cls);
    return cls.CreateComponent(nullptr);
  };
  auto d = Make<TFormDesigner>(TDsnTestForm::StaticClassInfo(), maker);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0], &TDsnTestForm::StaticClassInfo());
  EXPECT_TRUE(d->GetRoot()->ComponentState().Contains(csDesigning));
  const String text = d->SaveToText();
  d->LoadFromText(text);
  EXPECT_EQ(made.size(), 2u);
  // A text that cannot be read frees the root made for it; the form stays.
  TComponent* root = d->GetRoot();
  EXPECT_THROW(d->LoadFromText("object DsnTestForm: TDsnTestForm\n  Count = \nend\n"), EReadError);
  EXPECT_EQ(made.size(), 3u);
  EXPECT_EQ(d->GetRoot(), root);
  EXPECT_THROW(Make<TFormDesigner>(TDsnTestForm::StaticClassInfo(),
                                   [](const TClassInfo&) -> TComponent* { return nullptr; }),
               EDesignPropertyError);
}

TEST_F(DesignerModel, InspectorRowsSubRowsAndValueLists) {
  TObjectInspectorModel ins(Ref<IDesigner>(D.get()), D.get());
  EXPECT_EQ(ins.RowCount(), 0);
  D->SelectComponent(Comp);
  std::vector<String> names;
  for (int i = 0; i < ins.RowCount(); ++i)
    names.push_back(ins.RowName(i));
  EXPECT_EQ(names, (std::vector<String>{"Active", "Argb", "Caption", "Count", "Mode", "Name", "Paint", "Plain", "Sub", "Tag"}));
  const int sub = ins.FindRow("Sub");
  EXPECT_TRUE(ins.RowExpandable(sub));
  EXPECT_EQ(ins.RowValue(sub), "(TDsnTestSub)");
  ins.Expand(sub);
  ASSERT_EQ(ins.FindRow("Sub.Size"), sub + 1);
  EXPECT_EQ(ins.RowLevel(sub + 1), 1);
  EXPECT_EQ(ins.RowValue(ins.FindRow("Sub.Weight")), "1.5");
  ins.SetRowValue(ins.FindRow("Sub.Size"), "12");
  EXPECT_EQ(Comp->GetSub()->Size, 12);
  EXPECT_EQ(ins.FindRow("Sub.Size"), sub + 1);  // expansion kept across the rebuild
  // Value lists: the enumeration's names sorted as the editor asks.
  EXPECT_EQ(ins.RowValues(ins.FindRow("Mode")), (std::vector<String>{"dmIdle", "dmPlay", "dmRecord"}));
  ins.SetRowValue(ins.FindRow("Mode"), "dmRecord");
  EXPECT_EQ(Comp->Mode, dmRecord);
  EXPECT_THROW(ins.SetRowValue(ins.FindRow("Count"), "abc"), EPropertyError);
  EXPECT_THROW(ins.SetRowValue(ins.FindRow("Sub"), "x"), EPropertyError);
  // Names go through the designer: a bad one is refused, the name stays.
  try {
    ins.SetRowValue(ins.FindRow("Name"), "no good");
    ADD_FAILURE() << "renamed";
  } catch (const EPropertyError& e) {
    EXPECT_EQ(e.Message, "Invalid name : no good");
  }
  ins.SetRowValue(ins.FindRow("Name"), "Comp1");
  EXPECT_EQ(static_cast<TDsnTestForm*>(Form)->Comp1, Comp);
  EXPECT_EQ(ins.RowValue(ins.FindRow("Name")), "Comp1");
  ins.Collapse(ins.FindRow("Sub"));
  EXPECT_EQ(ins.FindRow("Sub.Size"), -1);
  // The events page: handlers sorted without case.
  ins.SetKinds(tkMethods);
  D->CreateMethod("zeta", TypeInfoOf<TNotifyEvent>());
  D->CreateMethod("Alpha", TypeInfoOf<TNotifyEvent>());
  const int ev = ins.FindRow("OnChange");
  ASSERT_GE(ev, 0);
  EXPECT_EQ(ins.RowValues(ev), (std::vector<String>{"Alpha", "Comp1Change", "zeta"}));
  const int before = D->ModifiedCount();
  ins.EditRow(ins.FindRow("OnStop"));
  EXPECT_EQ(Comp->OnStop.Name, "Comp1Stop");
  EXPECT_GT(D->ModifiedCount(), before);
  EXPECT_EQ(D->ShownMethods().back(), "Comp1Stop");
}

TEST_F(DesignerModel, InspectorMultiSelect) {
  TObjectInspectorModel ins(Ref<IDesigner>(D.get()), D.get());
  auto* other = static_cast<TDsnTestOther*>(D->CreateComponent(&TDsnTestOther::StaticClassInfo(), nullptr, 0, 0, 0, 0));
  Ref<IDesignerSelections> sel = CreateSelectionList();
  sel->Add(Comp);
  sel->Add(other);
  D->SetSelections(sel);
  std::vector<String> names;
  for (int i = 0; i < ins.RowCount(); ++i)
    names.push_back(ins.RowName(i));
  // Name is not offered for several components at once.
  EXPECT_EQ(names, (std::vector<String>{"Caption", "Count", "Tag"}));
  Comp->Caption = "a";
  other->Caption = "b";
  EXPECT_EQ(ins.RowValue(ins.FindRow("Caption")), "");
  ins.SetRowValue(ins.FindRow("Count"), "7");
  EXPECT_EQ(Comp->Count, 7);
  EXPECT_EQ(other->Count, 7);
  EXPECT_EQ(ins.RowValue(ins.FindRow("Count")), "7");
}

namespace {
// An editor whose GetValue asks for a rebuild, as a count editor whose list
// changed does.
class DsnResettingEditor : public TIntegerProperty {
public:
  using TIntegerProperty::TIntegerProperty;
  String GetValue() override {
    Designer()->ResetObjectInspector();
    ++Calls;
    return TIntegerProperty::GetValue();  // still whole after the request
  }
  static inline int Calls = 0;
};
}  // namespace

// Deleting a component frees what it owns: nothing it owns stays selected
// (the inspector would read it once the component is gone).
TEST_F(DesignerModel, DeletingAComponentTakesWhatItOwnsOutOfTheSelection) {
  TObjectInspectorModel ins(Ref<IDesigner>(D.get()), D.get());
  auto* other = D->CreateComponent(&TDsnTestOther::StaticClassInfo(), nullptr, 0, 0, 0, 0);
  auto* inner = Create<TDsnTestOther>(Comp);  // a sub-component of Comp
  Ref<IDesignerSelections> sel = CreateSelectionList();
  sel->Add(inner);
  sel->Add(other);
  D->SetSelections(sel);
  EXPECT_GT(ins.RowCount(), 0);
  D->DeleteComponent(Comp);
  Ref<IDesignerSelections> after = CreateSelectionList();
  D->GetSelections(after);
  ASSERT_EQ(after->GetCount(), 1);
  EXPECT_EQ(after->Get(0), other);
  EXPECT_EQ(ins.FindRow("Level") >= 0, true);
}

TEST_F(DesignerModel, InspectorRebuildRunsAfterTheCall) {
  DsnRegistrationScope scope("test-reset");
  RegisterPropertyEditor(TypeInfoOf<Integer>(), &TDsnTestComp::StaticClassInfo(), "Count",
                         PropertyEditorClass<DsnResettingEditor>());
  TObjectInspectorModel ins(Ref<IDesigner>(D.get()), D.get());
  D->SelectComponent(Comp);
  const int row = ins.FindRow("Count");
  Ref<IProperty> old = ins.RowEditor(row);
  old = nullptr;  // the inspector holds the only reference
  const int rebuilds = ins.RebuildCount();
  Comp->Count = 5;
  EXPECT_EQ(ins.RowValue(row), "5");
  EXPECT_EQ(ins.RebuildCount(), rebuilds + 1);
  EXPECT_EQ(ins.RowValue(ins.FindRow("Count")), "5");
  EXPECT_EQ(ins.RebuildCount(), rebuilds + 2);
}

TEST(DesignerPackages, BadPackages) {
  designer::SetPackagePath({FV_DESIGNER_TEST_PACKAGES});
  struct Row {
    const char* Name;
    const char* Message;
  } rows[] = {
      {"NoSuchDsn", "Package NoSuchDsn not found"},
      {"DsnTestNoRegister", "Package DsnTestNoRegister has no Register procedure"},
      {"bad name", "Invalid package name: bad name"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    try {
      designer::LoadPackage(r.Name);
      ADD_FAILURE() << "loaded";
    } catch (const EPackageError& e) {
      EXPECT_EQ(e.Message, r.Message);
    }
    EXPECT_FALSE(designer::IsPackageLoaded(r.Name));
  }
  EXPECT_THROW(designer::UnloadPackage("NoSuchDsn"), EPackageError);
}

TEST(DesignerPackages, AFailedRegistrationIsUndone) {
  designer::SetPackagePath({FV_DESIGNER_TEST_PACKAGES});
  const int editors = PropertyEditorRegistrationCount();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    try {
      designer::LoadPackage("DsnTestFailing");
      ADD_FAILURE() << "loaded";
    } catch (const EPackageError& e) {
      EXPECT_EQ(e.Message, "Package DsnTestFailing: the registration broke");
    }
    EXPECT_FALSE(designer::IsPackageLoaded("DsnTestFailing"));
    EXPECT_EQ(PropertyEditorRegistrationCount(), editors);
    EXPECT_TRUE(designer::ResourceNames("DsnTestFailing").empty());  // its units ended
  }
}

// Renaming a handler changes the form text, so it counts as a change (a host
// asking whether to save follows the change count), whether the designer is
// asked directly or the inspector's event row is given a new name.
TEST_F(DesignerModel, RenamingAHandlerCountsAsAChange) {
  D->RenameComponent(Comp, "Comp1");
  TObjectInspectorModel ins(Ref<IDesigner>(D.get()), D.get());
  D->SelectComponent(Comp);
  ins.SetKinds(tkMethods);
  ins.EditRow(ins.FindRow("OnStop"));
  ASSERT_EQ(Comp->OnStop.Name, "Comp1Stop");
  struct Row {
    const char* NewName;
    std::function<void(const String&)> Rename;
  } rows[] = {
      {"Comp1Halt", [&](const String& n) { D->RenameMethod(Comp->OnStop.Name, n); }},
      {"Comp1Pause", [&](const String& n) { ins.SetRowValue(ins.FindRow("OnStop"), n); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.NewName);
    const String text = D->SaveToText();
    const int before = D->ModifiedCount();
    r.Rename(r.NewName);
    EXPECT_EQ(Comp->OnStop.Name, r.NewName);
    EXPECT_NE(D->SaveToText(), text);
    EXPECT_GT(D->ModifiedCount(), before);
  }
}

// A typed number the form text cannot hold (not finite, or past the range of
// the property's type) is refused with the text it was given; the value and
// the form's text stay.
TEST_F(DesignerModel, AFloatRowRefusesNumbersTheFormCannotHold) {
  auto* g = static_cast<TDsnTestGains*>(
      D->CreateComponent(&TDsnTestGains::StaticClassInfo(), nullptr, 0, 0, 0, 0));
  TObjectInspectorModel ins(Ref<IDesigner>(D.get()), D.get());
  D->SelectComponent(g);
  ins.SetRowValue(ins.FindRow("Gain"), "2.5");
  ins.SetRowValue(ins.FindRow("Level"), "-3e300");
  const String text = D->SaveToText();
  struct Row {
    const char* Prop;
    const char* Typed;
  } rows[] = {
      {"Level", "nan"}, {"Level", "INF"}, {"Level", "-inf"}, {"Level", "1e400"},
      {"Gain", "1e39"}, {"Gain", "-4e38"}, {"Gain", "NaN"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(String(r.Prop) + " " + r.Typed);
    const int row = ins.FindRow(r.Prop);
    const String before = ins.RowValue(row);
    try {
      ins.SetRowValue(row, r.Typed);
      ADD_FAILURE() << "taken";
    } catch (const EPropertyError& e) {
      EXPECT_NE(e.Message.find(r.Typed), String::npos) << e.Message;
    }
    EXPECT_EQ(ins.RowValue(ins.FindRow(r.Prop)), before);
    String now;
    EXPECT_NO_THROW(now = D->SaveToText());
    EXPECT_EQ(now, text);
  }
  EXPECT_EQ(g->Gain, 2.5f);
  EXPECT_EQ(g->Level, -3e300);
}

// A string row takes text up to the longest string the form reader takes
// (counted in bytes) and refuses longer text with the limit; the value and the
// form's text stay, and what the designer saves reads back.
TEST_F(DesignerModel, AStringRowRefusesTextTheFormCannotHold) {
  const std::size_t most = TFormLimits{}.MaxStringLength;
  String twoBytes;
  for (std::size_t i = 0; i < most / 2; ++i)
    twoBytes += "\xC3\xA9";
  struct Row {
    const char* Name;
    String Typed;
    bool Taken;
  } rows[] = {
      {"the longest", String(most, 'a'), true},
      {"one byte more", String(most + 1, 'b'), false},
      {"the longest in two-byte characters", twoBytes, true},
      {"one two-byte character more", twoBytes + "\xC3\xA9", false},
  };
  TObjectInspectorModel ins(Ref<IDesigner>(D.get()), D.get());
  D->SelectComponent(Comp);
  ins.SetRowValue(ins.FindRow("Caption"), "kept");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    const String before = Comp->Caption;
    const String text = D->SaveToText();
    if (r.Taken) {
      ins.SetRowValue(ins.FindRow("Caption"), r.Typed);
      EXPECT_TRUE(Comp->Caption == r.Typed);
    } else {
      try {
        ins.SetRowValue(ins.FindRow("Caption"), r.Typed);
        ADD_FAILURE() << "taken";
      } catch (const EPropertyError& e) {
        EXPECT_NE(e.Message.find(std::to_string(most)), String::npos) << e.Message;
      }
      EXPECT_TRUE(Comp->Caption == before) << "the value changed";
      EXPECT_TRUE(D->SaveToText() == text) << "the form's text changed";
    }
    const String name = Comp->Name();
    try {
      D->LoadFromText(D->SaveToText());
    } catch (const EReadError& e) {
      FAIL() << "the saved form does not read back: " << e.Message;
    }
    Comp = static_cast<TDsnTestComp*>(D->GetRoot()->FindComponent(name));
    ASSERT_NE(Comp, nullptr);
    EXPECT_TRUE(Comp->Caption == (r.Taken ? r.Typed : before)) << "read back otherwise";
    D->SelectComponent(Comp);
  }
}

// An inspector showing a package's editor when the package unloads lets it go
// before the package's code ends: its rows come back with the editors still
// registered, and nothing of the package runs afterwards.
TEST_F(DesignerModel, UnloadingAPackageTakesItsEditorsOffTheInspector) {
  designer::SetPackagePath({FV_DESIGNER_TEST_PACKAGES});
  TObjectInspectorModel ins(Ref<IDesigner>(D.get()), D.get());
  D->SelectComponent(Comp);
  Comp->Count = 7;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    designer::LoadPackage("DsnTestEditors");
    ins.RequestRebuild();
    EXPECT_EQ(ins.RowValue(ins.FindRow("Count")), "from the package");
    designer::UnloadPackage("DsnTestEditors");
    const int row = ins.FindRow("Count");
    ASSERT_GE(row, 0);
    EXPECT_EQ(ins.RowValue(row), "7");
    EXPECT_EQ(dynamic_cast<TIntegerProperty*>(ins.RowEditor(row).get())->GetValue(), "7");
  }
}

// The form's text names the root by its name: a component may not take the
// root's name, nor the root a component's, or a reference to that component
// would read back as one to the root.
TEST_F(DesignerModel, NoComponentSharesItsNameWithTheRoot) {
  if (!GetClass("TDsnTestBuddy"))
    RegisterClasses({&TDsnTestBuddy::StaticClassInfo()});
  D->LoadFromText("object Form1: TDsnTestForm\nend\n");
  auto* b1 = static_cast<TDsnTestBuddy*>(D->CreateComponent(&TDsnTestBuddy::StaticClassInfo(), nullptr, 0, 0, 0, 0));
  b1->Buddy = D->CreateComponent(&TDsnTestBuddy::StaticClassInfo(), nullptr, 0, 0, 0, 0);
  TObjectInspectorModel ins(Ref<IDesigner>(D.get()), D.get());
  auto byDesigner = [&](TComponent* c, const String& n) { D->RenameComponent(c, n); };
  auto byNameRow = [&](TComponent* c, const String& n) {
    D->SelectComponent(c);
    ins.SetRowValue(ins.FindRow("Name"), n);
  };
  struct Row {
    const char* Name;
    bool Root;  // the root is renamed, else the referred component
    String NewName;
    std::function<void(TComponent*, const String&)> Rename;
  } rows[] = {
      {"component, designer", false, "Form1", byDesigner},
      {"component, Name row", false, "form1", byNameRow},
      {"root, designer", true, "DsnTestBuddy2", byDesigner},
      {"root, Name row", true, "dsntestbuddy2", byNameRow},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    TComponent* root = D->GetRoot();
    TComponent* renamed = r.Root ? root : root->FindComponent("DsnTestBuddy2");
    ASSERT_NE(renamed, nullptr);
    const String before = renamed->Name();
    try {
      r.Rename(renamed, r.NewName);
      ADD_FAILURE() << "renamed";
    } catch (const EPropertyError& e) {
      EXPECT_EQ(e.Message, "Invalid name : " + r.NewName);
    }
    EXPECT_EQ(renamed->Name(), before);
    // The reference reads back as the component it was.
    D->LoadFromText(D->SaveToText());
    auto* read = static_cast<TDsnTestBuddy*>(D->GetRoot()->FindComponent("DsnTestBuddy1"));
    ASSERT_NE(read, nullptr);
    EXPECT_NE(read->Buddy, D->GetRoot());
    EXPECT_EQ(read->Buddy, D->GetRoot()->FindComponent("DsnTestBuddy2"));
  }
}

// A value the second of two selected objects refuses (its property is
// read-only there) leaves the first one as it was too: the error is shown
// and nothing of the entry stays.
TEST_F(DesignerModel, AValueOneSelectedObjectRefusesChangesNone) {
  auto* open = static_cast<TDsnTestOther*>(D->CreateComponent(&TDsnTestOther::StaticClassInfo(), nullptr, 0, 0, 0, 0));
  auto* fixed = D->CreateComponent(&TDsnTestFixed::StaticClassInfo(), nullptr, 0, 0, 0, 0);
  open->Count = 3;
  open->Caption = "kept";
  open->Level = 1.5;
  TObjectInspectorModel ins(Ref<IDesigner>(D.get()), D.get());
  Ref<IDesignerSelections> sel = CreateSelectionList();
  sel->Add(open);
  sel->Add(fixed);
  D->SetSelections(sel);
  const String text = D->SaveToText();
  struct Row {
    const char* Prop;
    const char* Typed;
  } rows[] = {{"Count", "5"}, {"Caption", "lost"}, {"Level", "2.5"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Prop);
    const int row = ins.FindRow(r.Prop);
    ASSERT_GE(row, 0);
    try {
      ins.SetRowValue(row, r.Typed);
      ADD_FAILURE() << "taken";
    } catch (const EPropertyError& e) {
      EXPECT_EQ(e.Message, String("Property ") + r.Prop + " is read-only");
    }
    EXPECT_EQ(D->SaveToText(), text);
  }
  EXPECT_EQ(open->Count, 3);
  EXPECT_EQ(open->Caption, "kept");
  EXPECT_EQ(open->Level, 1.5);
}

// A package's names of event types go with it: the type shows the name it
// had again once the package has unloaded.
TEST(DesignerPackages, UnloadingAPackageTakesItsEventTypeNamesOff) {
  designer::SetPackagePath({FV_DESIGNER_TEST_PACKAGES});
  const TTypeInfo* notify = TypeInfoOf<TNotifyEvent>();
  const String own = GetTypeName(notify);
  ASSERT_NE(own, "TDsnPackageNotify");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    designer::LoadPackage("DsnTestEditors");
    EXPECT_EQ(GetTypeName(notify), "TDsnPackageNotify");
    designer::UnloadPackage("DsnTestEditors");
    EXPECT_EQ(GetTypeName(notify), own);
  }
}

namespace {

// A component whose collection's items have an event of their own.
class TDsnTestCue : public TCollectionItem {
  FV_CLASS(TDsnTestCue, TCollectionItem)
  using TCollectionItem::TCollectionItem;
  TNotifyEvent OnFire;
};

class TDsnTestCues : public TCollection {
public:
  explicit TDsnTestCues(TPersistent* AOwner) : TCollection(TDsnTestCue::StaticClassInfo(), AOwner) {}
};

class TDsnTestCueOwner : public TComponent {
  FV_CLASS(TDsnTestCueOwner, TComponent)
  explicit TDsnTestCueOwner(TComponent* AOwner) : TComponent(AOwner), FCues(Create<TDsnTestCues>(this)) {}
  ~TDsnTestCueOwner() override { FCues->Free(); }
  TDsnTestCues* Cues() const { return FCues; }

private:
  TDsnTestCues* FCues;
};

}  // namespace

FV_PUBLISHED(TDsnTestCue, .Prop("OnFire", &TDsnTestCue::OnFire))
FV_PUBLISHED(TDsnTestCueOwner, .Prop("Cues", [](const TDsnTestCueOwner& o) -> TCollection* { return o.Cues(); }))

// A handler a collection item's event names is renamed there too, whichever
// event the rename starts from: no event is left naming a handler the form
// no longer has.
TEST_F(DesignerModel, RenamingAHandlerRenamesItInCollectionItems) {
  if (!GetClass("TDsnTestCueOwner"))
    RegisterClasses({&TDsnTestCueOwner::StaticClassInfo()});
  D->RenameComponent(Comp, "Comp1");
  auto* owner =
      static_cast<TDsnTestCueOwner*>(D->CreateComponent(&TDsnTestCueOwner::StaticClassInfo(), nullptr, 0, 0, 0, 0));
  auto* cue = static_cast<TDsnTestCue*>(owner->Cues()->Add());
  TObjectInspectorModel ins(Ref<IDesigner>(D.get()), D.get());
  ins.SetKinds(tkMethods);
  D->SelectComponent(cue);
  ins.SetRowValue(ins.FindRow("OnFire"), "CueFire");
  D->SelectComponent(Comp);
  ins.SetRowValue(ins.FindRow("OnStop"), "CueFire");
  ASSERT_EQ(cue->OnFire.Name, "CueFire");
  ASSERT_EQ(Comp->OnStop.Name, "CueFire");
  struct Row {
    const char* NewName;
    std::function<void(const String&)> Rename;
  } rows[] = {
      {"CueShot", [&](const String& n) { D->RenameMethod(Comp->OnStop.Name, n); }},
      {"CueBang",
       [&](const String& n) {
         D->SelectComponent(Comp);
         ins.SetRowValue(ins.FindRow("OnStop"), n);
       }},
      {"CuePop",
       [&](const String& n) {
         D->SelectComponent(cue);
         ins.SetRowValue(ins.FindRow("OnFire"), n);
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.NewName);
    r.Rename(r.NewName);
    EXPECT_EQ(Comp->OnStop.Name, r.NewName);
    EXPECT_EQ(cue->OnFire.Name, r.NewName);
    EXPECT_TRUE(D->MethodExists(cue->OnFire.Name));
  }
}

// An unload hook that an earlier one removes (its owner gone with it, as an
// inspector freed by another's rebuild) is not run for that unload; the
// hooks still registered all are.
TEST(DesignerPackages, AnUnloadHookRemovedDuringTheUnloadDoesNotRun) {
  designer::SetPackagePath({FV_DESIGNER_TEST_PACKAGES});
  designer::LoadPackage("DsnTestEditors");
  std::vector<String> ran;
  int removed = 0;
  const int first = designer::AddPackageUnloadHook([&] {
    ran.push_back("first");
    designer::RemovePackageUnloadHook(removed);
  });
  removed = designer::AddPackageUnloadHook([&] { ran.push_back("removed"); });
  const int last = designer::AddPackageUnloadHook([&] { ran.push_back("last"); });
  designer::UnloadPackage("DsnTestEditors");
  designer::RemovePackageUnloadHook(first);
  designer::RemovePackageUnloadHook(last);
  EXPECT_EQ(ran, (std::vector<String>{"first", "last"}));
}

// A selected sub-object of a deleted component (one that does not name the
// component as its owner, as a control's font) goes out of the selection
// with it: the inspector's rebuild would read it once it is freed.
TEST_F(DesignerModel, DeletingAComponentTakesItsSubObjectsOutOfTheSelection) {
  TObjectInspectorModel ins(Ref<IDesigner>(D.get()), D.get());
  auto* other = static_cast<TDsnTestComp*>(D->CreateComponent(&TDsnTestComp::StaticClassInfo(), nullptr, 0, 0, 0, 0));
  ASSERT_EQ(Comp->GetSub()->GetOwner(), nullptr);
  Ref<IDesignerSelections> sel = CreateSelectionList();
  sel->Add(Comp->GetSub());
  sel->Add(other->GetSub());
  D->SetSelections(sel);
  EXPECT_GE(ins.FindRow("Size"), 0);
  D->DeleteComponent(Comp);
  Ref<IDesignerSelections> after = CreateSelectionList();
  D->GetSelections(after);
  ASSERT_EQ(after->GetCount(), 1);
  EXPECT_EQ(after->Get(0), other->GetSub());
  EXPECT_GE(ins.FindRow("Size"), 0);
}

namespace {

// A component whose class publishes a handler of its own.
class TDsnTestHelper : public TComponent {
  FV_CLASS(TDsnTestHelper, TComponent)
  explicit TDsnTestHelper(TComponent* AOwner) : TComponent(AOwner) {}
  void HelperStop(TObject*) { ++Calls; }
  int Calls = 0;
};

}  // namespace

FV_PUBLISHED(TDsnTestHelper, .Method("HelperStop", &TDsnTestHelper::HelperStop))

// An event row holding another component's handler: a new handler typed
// there replaces it and records a call from the new one to the old one; a
// handler the form has already takes its place without one.
TEST_F(DesignerModel, ReplacingAnotherComponentsHandlerRecordsAChainCall) {
  D->RenameComponent(Comp, "Comp1");
  TComponent* helper = D->CreateComponent(&TDsnTestHelper::StaticClassInfo(), nullptr, 0, 0, 0, 0);
  const TMethodInfo* m = helper->ClassInfo()->FindMethod("HelperStop");
  ASSERT_NE(m, nullptr);
  SetMethodProp(Comp, GetPropInfo(Comp, "OnChange"), TMethod{m->Name, m->Bind(helper)});
  SetMethodProp(Comp, GetPropInfo(Comp, "OnStop"), TMethod{m->Name, m->Bind(helper)});
  TObjectInspectorModel ins(Ref<IDesigner>(D.get()), D.get());
  ins.SetKinds(tkMethods);
  D->SelectComponent(Comp);
  EXPECT_EQ(ins.RowValue(ins.FindRow("OnStop")), "HelperStop");
  ins.SetRowValue(ins.FindRow("OnChange"), "Comp1Change");
  EXPECT_EQ(Comp->OnChange.Name, "Comp1Change");
  EXPECT_TRUE(D->ChainCalls().empty());
  ins.SetRowValue(ins.FindRow("OnStop"), "Comp1Stop");
  EXPECT_EQ(Comp->OnStop.Name, "Comp1Stop");
  ASSERT_EQ(D->ChainCalls().size(), 1u);
  EXPECT_EQ(D->ChainCalls()[0].MethodName, "Comp1Stop");
  EXPECT_EQ(D->ChainCalls()[0].InstanceName, helper->Name());
  EXPECT_EQ(D->ChainCalls()[0].InstanceMethod, "HelperStop");
}

// A selection handed over with nil entries (an editor's list of objects a
// property may hold) selects the objects it names; the inspector shows
// their rows.
TEST_F(DesignerModel, NilEntriesOfAGivenSelectionAreLeftOut) {
  TObjectInspectorModel ins(Ref<IDesigner>(D.get()), D.get());
  Ref<IDesignerSelections> sel = CreateSelectionList();
  sel->Add(nullptr);
  sel->Add(Comp);
  sel->Add(nullptr);
  D->SetSelections(sel);
  Ref<IDesignerSelections> after = CreateSelectionList();
  D->GetSelections(after);
  ASSERT_EQ(after->GetCount(), 1);
  EXPECT_EQ(after->Get(0), Comp);
  EXPECT_GE(ins.FindRow("Caption"), 0);
}

namespace {
// An editor that raises when asked for its name (an editor with a fault of
// its own): a rebuild that meets it fails.
class DsnNamelessEditor : public TStringProperty {
public:
  using TStringProperty::TStringProperty;
  String GetName() override { throw EPropertyError("The caption has no name"); }
};
}  // namespace

// A component is deleted and the rebuild that follows fails: no row is left
// holding an editor of the freed component (its next paint or edit would
// read it), whether the rebuild ran at once or after an inspector call.
TEST_F(DesignerModel, ARebuildThatFailsLeavesNoRowOfADeletedComponent) {
  DsnRegistrationScope scope("test-nameless");
  RegisterPropertyEditor(TypeInfoOf<String>(), &TDsnTestOther::StaticClassInfo(), "Caption",
                         PropertyEditorClass<DsnNamelessEditor>());
  for (const bool inCall : {false, true}) {
    SCOPED_TRACE(inCall ? "after an inspector call" : "at once");
    auto* comp = D->CreateComponent(&TDsnTestComp::StaticClassInfo(), nullptr, 0, 0, 0, 0);
    auto* other = D->CreateComponent(&TDsnTestOther::StaticClassInfo(), nullptr, 0, 0, 0, 0);
    TObjectInspectorModel ins(Ref<IDesigner>(D.get()), D.get());
    D->SelectComponent(comp);
    ASSERT_GT(ins.RowCount(), 0);
    // The other component is selected and this one deleted (as an editor
    // deleting an entry and selecting the next does).
    if (inCall) {
      EXPECT_NO_THROW(ins.RunAsOneCall([&] {
        D->SelectComponent(other);
        D->DeleteComponent(comp);
      }));
    } else {
      EXPECT_THROW(D->SelectComponent(other), EPropertyError);
      EXPECT_THROW(D->DeleteComponent(comp), EPropertyError);
    }
    int stale = 0;
    for (int i = 0; i < ins.RowCount(); ++i)
      stale += ins.RowEditor(i)->HasInstance(comp);
    EXPECT_EQ(stale, 0) << "rows of the freed component";
    EXPECT_EQ(ins.RowCount(), 0);
    D->DeleteComponent(other);
  }
}

namespace {
// An editor that raises when asked for its name while Fail is set.
class DsnFlakyEditor : public TStringProperty {
public:
  using TStringProperty::TStringProperty;
  String GetName() override {
    if (Fail)
      throw EPropertyError("The caption has no name");
    return TStringProperty::GetName();
  }
  static inline bool Fail = false;
};
}  // namespace

// An inspector whose first rebuild raises is never made: the designer's
// hook stays the one it had (an inspector still standing keeps hearing the
// designer), not one pointing at the inspector that was not made.
TEST_F(DesignerModel, AnInspectorWhoseFirstRebuildFailsLeavesTheDesignersHookAsItWas) {
  DsnRegistrationScope scope("test-flaky");
  RegisterPropertyEditor(TypeInfoOf<String>(), &TDsnTestOther::StaticClassInfo(), "Caption",
                         PropertyEditorClass<DsnFlakyEditor>());
  auto* other = D->CreateComponent(&TDsnTestOther::StaticClassInfo(), nullptr, 0, 0, 0, 0);
  D->SelectComponent(other);
  TObjectInspectorModel standing(Ref<IDesigner>(D.get()), D.get());
  const int rebuilds = standing.RebuildCount();
  {
    DsnFlakyEditor::Fail = true;
    std::optional<TObjectInspectorModel> failed;
    EXPECT_THROW(failed.emplace(Ref<IDesigner>(D.get()), D.get()), EPropertyError);
    DsnFlakyEditor::Fail = false;
    EXPECT_FALSE(failed.has_value());
    D->ResetObjectInspector();
  }
  EXPECT_EQ(standing.RebuildCount(), rebuilds + 1);
  EXPECT_GE(standing.FindRow("Caption"), 0);
}

// A package unloading while an inspector call runs: its editors leave the
// rows before its code goes, not once the call has returned.
TEST_F(DesignerModel, APackageUnloadingDuringAnInspectorCallTakesItsEditorsOffAtOnce) {
  designer::SetPackagePath({FV_DESIGNER_TEST_PACKAGES});
  TObjectInspectorModel ins(Ref<IDesigner>(D.get()), D.get());
  D->SelectComponent(Comp);
  Comp->Count = 7;
  designer::LoadPackage("DsnTestEditors");
  ins.RequestRebuild();
  ASSERT_EQ(ins.RowValue(ins.FindRow("Count")), "from the package");
  ins.RunAsOneCall([&] {
    designer::UnloadPackage("DsnTestEditors");
    const int row = ins.FindRow("Count");
    ASSERT_GE(row, 0);
    String value;
    EXPECT_NO_THROW(value = ins.RowValue(row));
    EXPECT_EQ(value, "7");
  });
  EXPECT_EQ(ins.RowValue(ins.FindRow("Count")), "7");
}
