// The DMO host's parameters in the object inspector, on a scripted DMO whose
// parameter count changes while the inspector shows the list: counts, entry
// names, one rebuild per change, stale entries, enumeration texts, and no
// entry left pointing at a parameter that has gone.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "media/PXDMOSupport.h"
#include "media/tests/TestDmoBase.h"
#include "platform/com/ComApi.h"
#include "platform/designer/DesignEditors.h"
#include "platform/designer/DesignPackages.h"
#include "platform/designer/FormDesigner.h"
#include "platform/designer/PropertyGrid.h"
#include "platform/dmo/DmoApi.h"

namespace {

const GUID kFvEdDmoClass = GUID::Literal("{3C2A1B0E-5D4F-4A6B-8C7D-9E0F1A2B3C4D}");
const char* const kFvEdDmoName = "Aaa Fv Ed DMO";

// How many parameters the next DMO made reports, and their values.
struct FvEdDmoScript {
  DWORD Count = 4;
  float Values[4] = {0, -3, 2, 10};
};
FvEdDmoScript gFvEdDmo;

// Mode (enumerated, no unit), Level (dB), Gain (no unit), Delay (ms).
void FvEdDmoInfo(DWORD i, MP_PARAMINFO* p) {
  const char16_t* labels[] = {u"Mode", u"Level", u"Gain", u"Delay"};
  const char16_t* units[] = {u"", u"dB", u"", u"ms"};
  const MP_TYPE types[] = {MPT_ENUM, MPT_FLOAT, MPT_INT, MPT_FLOAT};
  TestDmoSetInfo(p, types[i], MP_CAPS_CURVE_JUMP | MP_CAPS_CURVE_LINEAR, i == 1 ? -60.0f : 0.0f,
                 i == 0 ? 2.0f : 100.0f, 0.0f, labels[i], units[i]);
}

class TFvEdDmo : public TTestDmoBase {
public:
  TFvEdDmo() : FCount(gFvEdDmo.Count) {}
  HRESULT GetParamCount(DWORD* n) override {
    *n = FCount;
    return S_OK;
  }
  HRESULT GetParamInfo(DWORD i, MP_PARAMINFO* p) override {
    if (i >= FCount)
      return E_INVALIDARG;
    FvEdDmoInfo(i, p);
    return S_OK;
  }
  HRESULT GetParamText(DWORD i, WCHAR** text) override {
    static const char16_t mode[] = u"Mode\0\0Off\0On\0Auto\0";
    static const char16_t plain[] = u"X\0\0";
    return i == 0 ? TestDmoCopyText(mode, text) : TestDmoCopyText(plain, text);
  }
  HRESULT GetParam(DWORD i, MP_DATA* v) override {
    if (i >= FCount)
      return E_INVALIDARG;
    *v = gFvEdDmo.Values[i];
    return S_OK;
  }
  HRESULT SetParam(DWORD i, MP_DATA v) override {
    if (i < FCount)
      gFvEdDmo.Values[i] = v;
    return S_OK;
  }

private:
  DWORD FCount;
};

// A component with a DMO host, publishing the host's parameters.
class TFvEdDmoBox : public TQBComponent {
  FV_CLASS(TFvEdDmoBox, TQBComponent)
  explicit TFvEdDmoBox(TComponent* AOwner) : TQBComponent(AOwner) {
    FHost = Create<TPXDMOFilter>(this, FLock, DMOCATEGORY_AUDIO_EFFECT);
  }
  void BeforeDestruction() override {
    FHost->Free();
    TQBComponent::BeforeDestruction();
  }
  TPXDMOFilter* Host() const { return FHost; }
  TPXDMOParameters* Parameters() const { return FHost->Parameters(); }
  void SetParameters(TPXDMOParameters*) {}

private:
  TPXDMOFilter* FHost;
};

class TFvEdDmoForm : public TComponent {
  FV_CLASS(TFvEdDmoForm, TComponent)
  explicit TFvEdDmoForm(TComponent* AOwner) : TComponent(AOwner) {}
};

}  // namespace

FV_PUBLISHED(TFvEdDmoBox, .Prop("Parameters", &TFvEdDmoBox::Parameters, &TFvEdDmoBox::SetParameters))
FV_PUBLISHED(TFvEdDmoForm, )

namespace {

class DmoEditors : public ::testing::Test {
protected:
  void SetUp() override {
    rtl::InitializeUnit(dmo::DmoUnit);
    gFvEdDmo = FvEdDmoScript{};
    com::RegisterClass(kFvEdDmoClass, [](IUnknown*, REFIID iid, void** obj) {
      Ref<IMediaObject> d = Make<TFvEdDmo, IMediaObject>();
      return d->QueryInterface(iid, obj);
    });
    DMORegister(u"Aaa Fv Ed DMO", kFvEdDmoClass, DMOCATEGORY_AUDIO_EFFECT, 0, 0, nullptr, 0, nullptr);
    RegisterClasses({&TFvEdDmoForm::StaticClassInfo(), &TFvEdDmoBox::StaticClassInfo()});
    designer::SetPackagePath({FV_DESIGN_PACKAGES});
    designer::LoadPackage("FonvelBasicDsn");
    D = Make<TFormDesigner>(TFvEdDmoForm::StaticClassInfo());
    Ins = std::make_unique<TObjectInspectorModel>(Ref<IDesigner>(D.get()), D.get());
    box = Create<TFvEdDmoBox>(D->GetRoot());
  }
  void TearDown() override {
    Ins.reset();
    D = nullptr;
    designer::UnloadPackage("FonvelBasicDsn");
    DMOUnregister(kFvEdDmoClass, DMOCATEGORY_AUDIO_EFFECT);
    com::UnregisterClass(kFvEdDmoClass);
  }
  // The DMO made again, now reporting Count parameters.
  void Reopen(DWORD Count) {
    gFvEdDmo.Count = Count;
    box->Host()->ReleaseObjects();
    ASSERT_TRUE(box->Host()->Open());
    ASSERT_EQ(box->Parameters()->Count(), static_cast<Integer>(Count));
  }
  int Row(const String& path) {
    const int r = Ins->FindRow(path);
    EXPECT_GE(r, 0) << path;
    return r;
  }
  // Every row's value read as one repaint of the inspector; the paths and
  // values of the parameter rows.
  std::vector<std::pair<String, String>> Repaint() {
    std::vector<std::pair<String, String>> rows;
    Ins->RunAsOneCall([&] {
      for (int i = 0; i < Ins->RowCount(); ++i) {
        const String value = Ins->RowValue(i);
        if (Ins->RowPath(i).rfind("Parameters", 0) == 0)
          rows.emplace_back(Ins->RowPath(i), value);
      }
    });
    return rows;
  }
  // Shows the list expanded and settled (the first look at a count rebuilds).
  void ShowList() {
    D->SelectComponent(box);
    Ins->Expand(Row("Parameters"));
    Repaint();
    Repaint();
  }

  Ref<TFormDesigner> D;
  std::unique_ptr<TObjectInspectorModel> Ins;
  TFvEdDmoBox* box = nullptr;
};

TEST_F(DmoEditors, ListShowsTheCountAndOneNamedEntryPerParameter) {
  struct Case {
    DWORD Count;
    std::vector<std::pair<String, String>> Entries;
  } cases[] = {
      {0, {}},
      {2, {{"Parameters.Mode", "(TPXDMOEnumParameter)"}, {"Parameters.Level (dB)", "(TPXDMOFloatParameter)"}}},
      {4,
       {{"Parameters.Mode", "(TPXDMOEnumParameter)"},
        {"Parameters.Level (dB)", "(TPXDMOFloatParameter)"},
        {"Parameters.Gain", "(TPXDMOIntegerParameter)"},
        {"Parameters.Delay (ms)", "(TPXDMOFloatParameter)"}}},
  };
  box->Host()->SetDmoName(kFvEdDmoName);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Count);
    Reopen(c.Count);
    ShowList();
    std::vector<std::pair<String, String>> expected{{"Parameters", IntToStr(c.Count)}};
    expected.insert(expected.end(), c.Entries.begin(), c.Entries.end());
    EXPECT_EQ(Repaint(), expected);
    EXPECT_EQ(AttributesValue(Ins->RowAttributes(Row("Parameters"))), 2 + 64);
    for (const auto& e : c.Entries)
      EXPECT_EQ(AttributesValue(Ins->RowAttributes(Row(e.first))), 2 + 64);
  }
  // An entry expands to the parameter's own published properties.
  Ins->Expand(Row("Parameters.Level (dB)"));
  const int value = Row("Parameters.Level (dB).Value");
  EXPECT_EQ(Ins->RowValue(value), "-3");
  Ins->SetRowValue(value, "-6");
  EXPECT_FLOAT_EQ(gFvEdDmo.Values[1], -6.0f);
  EXPECT_GE(Row("Parameters.Level (dB).Envelope"), 0);
  // The edit-box text of an entry is its value.
  String text;
  EXPECT_TRUE(Ins->RowEditor(Row("Parameters.Gain"))->GetEditValue(text));
  EXPECT_EQ(text, "(TPXDMOIntegerParameter)");
}

TEST_F(DmoEditors, ChangingTheCountRebuildsOnceAndStaleEntriesRefresh) {
  box->Host()->SetDmoName(kFvEdDmoName);
  ShowList();
  // Entries of the same parameters made by the rebuilds so far, and the
  // entries shown now: all alive together.
  Ref<IProperty> older = Ins->RowEditor(Row("Parameters.Mode"));
  Ins->RequestRebuild();
  Ref<IProperty> newer = Ins->RowEditor(Row("Parameters.Mode"));
  ASSERT_NE(older.get(), newer.get());
  Ins->RequestRebuild();
  // An entry going does not cut the others off their parameter.
  older = nullptr;
  EXPECT_EQ(newer->GetValue(), "(TPXDMOEnumParameter)");
  Ref<IProperty> kept = Ins->RowEditor(Row("Parameters.Level (dB)"));

  const int rebuilds = Ins->RebuildCount();
  Reopen(2);  // the DMO re-opened: every parameter freed, two new ones
  // One repaint: the list's new count and the stale entries, then one rebuild.
  const auto painted = Repaint();
  EXPECT_EQ(Ins->RebuildCount(), rebuilds + 1);
  const std::vector<std::pair<String, String>> stale{{"Parameters", "2"},
                                                     {"Parameters.Mode", "Refreshing ..."},
                                                     {"Parameters.Level (dB)", "Refreshing ..."},
                                                     {"Parameters.Gain", "Refreshing ..."},
                                                     {"Parameters.Delay (ms)", "Refreshing ..."}};
  EXPECT_EQ(painted, stale);
  // Entries the inspector no longer holds know their parameter has gone.
  EXPECT_EQ(newer->GetValue(), "Refreshing ...");
  EXPECT_EQ(kept->GetValue(), "Refreshing ...");
  EXPECT_EQ(kept->GetPropType(), &TPXDMOParameter::StaticClassInfo().TypeInfo);
  std::vector<String> none;
  kept->GetProperties([&](const Ref<IProperty>& p) { none.push_back(p->GetName()); });
  EXPECT_TRUE(none.empty());
  // The rebuilt rows show the new parameters and settle.
  const int settled = Ins->RebuildCount();
  const auto now = Repaint();
  EXPECT_EQ(Ins->RebuildCount(), settled);
  EXPECT_EQ(now, (std::vector<std::pair<String, String>>{{"Parameters", "2"},
                                                         {"Parameters.Mode", "(TPXDMOEnumParameter)"},
                                                         {"Parameters.Level (dB)", "(TPXDMOFloatParameter)"}}));
  // A parameter freed while an old and a new entry show it.
  Ref<IProperty> a = Ins->RowEditor(Row("Parameters.Mode"));
  Ins->RequestRebuild();
  Ref<IProperty> b = Ins->RowEditor(Row("Parameters.Mode"));
  box->Host()->SetDmoName("");
  EXPECT_EQ(a->GetValue(), "Refreshing ...");
  EXPECT_EQ(b->GetValue(), "Refreshing ...");
  a = nullptr;
  b = nullptr;
  newer = nullptr;
  kept = nullptr;
}

TEST_F(DmoEditors, EnumerationTextsOfTheParameterAndItsEnvelope) {
  box->Host()->SetDmoName(kFvEdDmoName);
  auto* mode = dynamic_cast<TPXDMOEnumParameter*>(box->Parameters()->Items(0));
  ASSERT_TRUE(mode);
  auto* segment = dynamic_cast<TPXDMOEnumEnvelopeItem*>(mode->Envelope()->Envelopes()->Add());
  ASSERT_TRUE(segment);
  const std::vector<String> texts{"Off", "On", "Auto"};
  struct Target {
    const char* Name;
    TPersistent* Selected;
    const char* Path;
    std::function<String()> Shown;
  } targets[] = {
      {"parameter", box, "Parameters.Mode.Value", [&] { return mode->GetDisplayValueProp(); }},
      {"segment end", segment, "EndValue", [&] { return segment->DisplayValue(); }},
      {"segment start", segment, "StartValue.StartValue", [&] { return segment->StartValue()->DisplayValue(); }},
  };
  for (const Target& t : targets) {
    SCOPED_TRACE(t.Name);
    D->SelectComponent(t.Selected);
    if (t.Selected == box) {
      Ins->Expand(Row("Parameters"));
      Ins->Expand(Row("Parameters.Mode"));
    } else {
      Ins->Expand(Row("StartValue"));
    }
    const int row = Row(t.Path);
    EXPECT_EQ(AttributesValue(Ins->RowAttributes(row)), 1 + 128);
    EXPECT_EQ(Ins->RowValues(row), texts);
    EXPECT_EQ(Ins->RowValue(row), "Off");
    // The text shown already: nothing to mark.
    const int before = D->ModifiedCount();
    Ins->SetRowValue(row, "Off");
    EXPECT_EQ(D->ModifiedCount(), before);
    Ins->SetRowValue(Row(t.Path), "Auto");
    EXPECT_EQ(t.Shown(), "Auto");
    EXPECT_EQ(Ins->RowValue(Row(t.Path)), "Auto");
    EXPECT_EQ(D->ModifiedCount(), before + 1);
    // A typed text that names none of the values is refused: the value stays
    // and the form is not marked as changed. A value's text in another case
    // or with spaces around it still names the value.
    for (const char* typed : {"Loud", "", "1"}) {
      SCOPED_TRACE(typed);
      const int unchanged = D->ModifiedCount();
      EXPECT_THROW(Ins->SetRowValue(Row(t.Path), typed), EPropertyError);
      EXPECT_EQ(t.Shown(), "Auto");
      EXPECT_EQ(D->ModifiedCount(), unchanged);
    }
    const int renamed = D->ModifiedCount();
    Ins->SetRowValue(Row(t.Path), " on ");
    EXPECT_EQ(t.Shown(), "On");
    EXPECT_EQ(D->ModifiedCount(), renamed + 1);
  }
}

}  // namespace
