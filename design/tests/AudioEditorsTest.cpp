// The audio line's format and device editors through the object inspector
// and the component editors, on test wave devices.
#include <gtest/gtest.h>

#include <memory>

#include "audio/FVAudioFormat.h"
#include "audio/FVAudioOut.h"
#include "design/CVClassProperty.h"
#include "design/CVDesignTypes.h"
#include "directshow/DSSources.h"
#include "media/FVDSAudioOut.h"
#include "platform/designer/DesignEditors.h"
#include "platform/designer/DesignPackages.h"
#include "platform/designer/FormDesigner.h"
#include "platform/designer/PropertyGrid.h"
#include "platform/mm/TestWaveDevice.h"
#include "platform/mm/WaveBackend.h"
#include "rtl/Lists.h"

namespace {

// Holds an audio format and a set of input switches, as sources do.
class TAudEdTestHolder : public TQBComponent {
  FV_CLASS(TAudEdTestHolder, TQBComponent)
  explicit TAudEdTestHolder(TComponent* AOwner) : TQBComponent(AOwner) {}
  void AfterConstruction() override {
    TQBComponent::AfterConstruction();
    FFormat.reset(Create<TFVAudioFormatBasic>(this, FLock));
    FSwitches.reset(Create<TDSSwitches>(this, FLock, TDSSwitches::TDSConnectEvent([](bool) { return true; }), true));
  }
  // Both sub-objects were given this component and its FLock, so they are freed, the last made
  // first, before the base class tears itself down.
  void BeforeDestruction() override {
    FSwitches.reset();
    FFormat.reset();
    TQBComponent::BeforeDestruction();
  }
  TFVAudioFormatBasic* GetFormat() const { return FFormat.get(); }
  TDSSwitches* GetSwitches() const { return FSwitches.get(); }
  // The holder owns both objects; the getters hand out plain pointers that are valid only until
  // BeforeDestruction.
  std::unique_ptr<TFVAudioFormatBasic, TObjectFree> FFormat;
  std::unique_ptr<TDSSwitches, TObjectFree> FSwitches;
};

class TAudEdTestForm : public TComponent {
  FV_CLASS(TAudEdTestForm, TComponent)
  explicit TAudEdTestForm(TComponent* AOwner) : TComponent(AOwner) {}
};

}  // namespace

// These published names are the first part of the row paths the tests look up, as in
// "Format.Channels".
FV_PUBLISHED(TAudEdTestHolder, .Prop("Format", &TAudEdTestHolder::GetFormat)
                                   .Prop("Switches", &TAudEdTestHolder::GetSwitches))
FV_PUBLISHED(TAudEdTestForm, )

namespace {

class AudioEditors : public ::testing::Test {
protected:
  // The test devices are installed before the package, the designer and the inspector, so a device
  // list read later can only come from this backend. The inspector is built last because it needs
  // the designer.
  void SetUp() override {
    Backend = std::make_shared<mm::TestWaveBackend>();
    Backend->SetOutputDevices({"Speakers", "Headset"});
    mm::SetWaveBackends({Backend});
    RegisterClasses({&TAudEdTestForm::StaticClassInfo(), &TAudEdTestHolder::StaticClassInfo()});
    designer::SetPackagePath({FV_DESIGN_PACKAGES});
    designer::LoadPackage("FonvelBasicDsn");
    D = Make<TFormDesigner>(TAudEdTestForm::StaticClassInfo());
    Ins = std::make_unique<TObjectInspectorModel>(Ref<IDesigner>(D.get()), D.get());
  }
  // Runs SetUp backwards: the inspector was built on the designer and goes first, and both are
  // gone before the package is unloaded.
  void TearDown() override {
    Ins.reset();
    D = nullptr;
    designer::UnloadPackage("FonvelBasicDsn");
    // SelectAudioDeviceVerb installs a dialog that captures its local variables by reference.
    // Clearing it here, even after a failed ASSERT, keeps a later test from calling into a
    // finished function.
    FVSetDeviceSelectDialog(nullptr);
    mm::UseDefaultWaveBackends();
  }
  TComponent* Add(const TClassInfo& cls) { return D->CreateComponent(&cls, nullptr, 0, 0, 0, 0); }
  // A missing row is reported with its path, but EXPECT does not stop the test, so the caller
  // still receives the negative index.
  int Row(const String& path) {
    const int r = Ins->FindRow(path);
    EXPECT_GE(r, 0) << path;
    return r;
  }

  std::shared_ptr<mm::TestWaveBackend> Backend;
  Ref<TFormDesigner> D;
  std::unique_ptr<TObjectInspectorModel> Ins;
};

}  // namespace

TEST_F(AudioEditors, FormatValueLists) {
  auto* holder = static_cast<TAudEdTestHolder*>(Add(TAudEdTestHolder::StaticClassInfo()));
  D->SelectComponent(holder);
  Ins->Expand(Row("Format"));
  struct Rw {
    const char* Path;
    std::vector<String> Values;
  } rows[] = {
      {"Format.Channels", {"1", "2", "3", "4", "5", "6", "7", "8"}},
      {"Format.SampleRate", {"8000", "11025", "16000", "22050", "32000", "44100", "48000", "96000", "192000"}},
      {"Format.Bits", {"8", "16", "24", "32"}},
  };
  for (const Rw& r : rows) {
    SCOPED_TRACE(r.Path);
    EXPECT_EQ(Ins->RowValues(Row(r.Path)), r.Values);
    EXPECT_EQ(AttributesValue(Ins->RowAttributes(Row(r.Path))), 1);
  }
  // Any number in range may be typed.
  Ins->SetRowValue(Row("Format.Channels"), "12");
  EXPECT_EQ(holder->GetFormat()->GetCountChannels(), 12u);
  EXPECT_EQ(Ins->RowValue(Row("Format.Channels")), "12");
  // Input out of range comes out of SetRowValue as an exception, so callers that pass on typed
  // text must expect EPropertyError.
  EXPECT_THROW(Ins->SetRowValue(Row("Format.SampleRate"), "-1"), EPropertyError);
}

TEST_F(AudioEditors, WaveOutDeviceLists) {
  auto* out = static_cast<TFVAudioOut*>(Add(TFVAudioOut::StaticClassInfo()));
  D->SelectComponent(out);
  Ins->Expand(Row("Device"));
  // The nested row is looked up after Device is expanded; the index is used only while this
  // selection stands.
  const int row = Row("Device.DeviceName");
  EXPECT_EQ(AttributesValue(Ins->RowAttributes(row)), 129);
  EXPECT_EQ(Ins->RowValues(row), (std::vector<String>{"Default", "Speakers", "Headset"}));
  // An alternative device offers the devices, without "Default".
  TFVAudioOutDeviceItem* item = out->Device()->AlternativeDevices()->Add();
  D->SelectComponent(item);
  EXPECT_EQ(Ins->RowValues(Row("DeviceName")), (std::vector<String>{"Speakers", "Headset"}));
  // Taken after the item was added and selected, so the difference below counts the one edit
  // through the row and nothing earlier.
  const int before = D->ModifiedCount();
  Ins->SetRowValue(Row("DeviceName"), "Headset");
  EXPECT_EQ(item->DeviceName(), "Headset");
  EXPECT_EQ(D->ModifiedCount(), before + 1);
  // No device installed: "Default" alone, and nothing for an alternative.
  Backend->SetOutputDevices({});
  // The alternative item is still selected, so this list went from two names to none without a new
  // selection: the names are fetched at each request.
  EXPECT_EQ(Ins->RowValues(Row("DeviceName")), std::vector<String>{});
  D->SelectComponent(out);
  // Selecting the alternative item had replaced the rows, so Device is expanded again and its row
  // looked up anew instead of reusing the index from the start.
  Ins->Expand(Row("Device"));
  EXPECT_EQ(Ins->RowValues(Row("Device.DeviceName")), std::vector<String>{"Default"});
}

TEST_F(AudioEditors, SelectAudioDeviceVerb) {
  auto* out = static_cast<TFVAudioOut*>(Add(TFVAudioOut::StaticClassInfo()));
  TComponentEditorPtr editor = GetComponentEditor(out, Ref<IDesigner>(D.get()));
  ASSERT_EQ(editor->GetVerbCount(), 1);
  EXPECT_EQ(editor->GetVerb(0), "Select &Audio Device ...");
  std::vector<String> offered;
  bool answer = false;
  // The dialog fills in "Speakers" on both runs and only its result differs. The first run returns
  // false and must leave the modified count alone, which shows that the result, not the filled-in
  // name, decides.
  FVSetDeviceSelectDialog([&](const TStrings& list, const String&, String& sel) {
    offered.clear();
    for (Integer i = 0; i < list.Count(); ++i)
      offered.push_back(list.Strings(i));
    sel = "Speakers";
    return answer;
  });
  const int before = D->ModifiedCount();
  editor->ExecuteVerb(0);  // cancelled
  EXPECT_EQ(D->ModifiedCount(), before);
  EXPECT_EQ(offered, (std::vector<String>{"None", "Default", "Speakers", "Headset"}));
  // The dialog captured this variable by reference, so the installed callback now accepts without
  // being set again.
  answer = true;
  editor->ExecuteVerb(0);
  EXPECT_EQ(out->Device()->DeviceName(), "Speakers");
  EXPECT_EQ(D->ModifiedCount(), before + 1);
  // The DirectShow output has the same verb.
  auto* ds = Add(TFVDSAudioOut::StaticClassInfo());
  TComponentEditorPtr dsEditor = GetComponentEditor(ds, Ref<IDesigner>(D.get()));
  ASSERT_EQ(dsEditor->GetVerbCount(), 1);
  EXPECT_EQ(dsEditor->GetVerb(0), "Select &Audio Device ...");
}

TEST_F(AudioEditors, DirectShowOutputDeviceList) {
  auto* ds = static_cast<TFVDSAudioOut*>(Add(TFVDSAudioOut::StaticClassInfo()));
  std::unique_ptr<TStringList, TObjectFree> devices(Create<TStringList>());
  // The device names are asked from the component rather than written out, so the test holds for
  // whatever list it reports, an empty one included.
  ds->AudioOutputDevice()->GetDeviceList(devices.get());
  // "Default" comes before "None" in this row, the reverse of the order the verb's dialog is
  // offered in SelectAudioDeviceVerb.
  std::vector<String> expected{"Default", "None"};
  for (Integer i = 0; i < devices->Count(); ++i)
    expected.push_back(devices->Strings(i));
  D->SelectComponent(ds);
  Ins->Expand(Row("AudioOutputDevice"));
  EXPECT_EQ(Ins->RowValues(Row("AudioOutputDevice.DeviceName")), expected);
  EXPECT_EQ(Ins->RowValue(Row("AudioOutputDevice.DeviceName")), "Default");
}

TEST_F(AudioEditors, SwitchesSummary) {
  auto* holder = static_cast<TAudEdTestHolder*>(Add(TAudEdTestHolder::StaticClassInfo()));
  TDSSwitches* sw = holder->GetSwitches();
  D->SelectComponent(holder);
  // The text has two parts. UseCurrent chooses "(Use Current Input)" or "[]", and LinkRelated
  // wraps that as "[ part, Link Related ]". With false and true the part is "[]", which gives "[
  // [], Link Related ]".
  struct Rw {
    bool UseCurrent, LinkRelated;
    const char* Text;
  } rows[] = {
      {true, true, "[ (Use Current Input), Link Related ]"},
      {true, false, "(Use Current Input)"},
      {false, false, "[]"},
      {false, true, "[ [], Link Related ]"},
  };
  for (const Rw& r : rows) {
    SCOPED_TRACE(r.Text);
    // The switches are set on the object itself, past the inspector, so the row must read its text
    // afresh to match.
    sw->SetUseCurrent(r.UseCurrent);
    sw->SetLinkRelated(r.LinkRelated);
    EXPECT_EQ(Ins->RowValue(Row("Switches")), r.Text);
  }
  EXPECT_EQ(AttributesValue(Ins->RowAttributes(Row("Switches"))), 4);
}

namespace {
// A component editor built on the pin framework's base, as the filter and
// logger editors are: its verb opens a published property's editor.
class AudEdVerbEditor : public TCVComponentEditor {
public:
  // The order of adding gives the verb numbers: "First" is 0 and "Second" is 1. The actions
  // capture this editor, so they must not outlive it.
  AudEdVerbEditor(TComponent* C, const Ref<IDesigner>& D) : TCVComponentEditor(C, D) {
    InitMenu();
    AddMenuItem("First", [this] { ++Runs[0]; });
    AddMenuItem("Second", [this] { ++Runs[1]; });
  }
  int Runs[2] = {0, 0};
};
}  // namespace

TEST_F(AudioEditors, ComponentEditorBase) {
  auto* out = Add(TFVAudioOut::StaticClassInfo());
  AudEdVerbEditor editor(out, Ref<IDesigner>(D.get()));
  ASSERT_EQ(editor.GetVerbCount(), 2);
  EXPECT_EQ(editor.GetVerb(1), "Second");
  editor.ExecuteVerb(1);
  editor.Edit();  // the first verb
  EXPECT_EQ(editor.Runs[0], 1);
  EXPECT_EQ(editor.Runs[1], 1);
  // Valid verbs here are 0 and 1. Both 2, just past the end, and -1 raise EListError instead of
  // being ignored.
  EXPECT_THROW(editor.GetVerb(2), EListError);
  EXPECT_THROW(editor.ExecuteVerb(-1), EListError);
  // GetIProperty: the editor of a published property by name and kind.
  Ref<IProperty> prop;
  // The lower-case "device" finds the property, so names match without regard to case, while
  // GetName still gives the published spelling.
  ASSERT_TRUE(editor.GetIProperty(out, tkProperties, prop, "device"));
  EXPECT_EQ(prop->GetName(), "Device");
  EXPECT_TRUE(prop->GetAttributes().Contains(paSubProperties));
  // The name exists but is not a method. prop still holds the Device editor from the call above,
  // and the failed search must empty it, so a caller cannot go on with a stale editor.
  EXPECT_FALSE(editor.GetIProperty(out, tkMethods, prop, "Device"));
  EXPECT_FALSE(static_cast<bool>(prop));
  // tkAny lifts the limit on the kind only; an unknown name still fails.
  EXPECT_FALSE(editor.GetIProperty(out, tkAny, prop, "NoSuch"));
  ASSERT_TRUE(editor.GetIProperty(out, tkMethods, prop, "OnError"));
  // A selection list of the framework serves GetComponentProperties.
  Ref<IDesignerSelections> sel = Make<TCVDesignerSelectionList, IDesignerSelections>();
  sel->Add(out);
  EXPECT_EQ(sel->GetCount(), 1);
}

namespace {
// An editor of an object that is not itself a property, whose value text
// finds the object's list changed and asks the inspector to rebuild.
class AudEdResettingClassEditor : public TCVClassPropertyEditor {
public:
  using TCVClassPropertyEditor::TCVClassPropertyEditor;
  TPropertyAttributes GetAttributes() override { return {paReadOnly, paSubProperties}; }
  String GetValue() override {
    // This asks for a rebuild while the inspector is inside a call to this very editor. The
    // rebuild replaces the row's editor, so it has to wait until the call has returned.
    CVResetObjectInspector(Designer());
    // Text is a member on purpose: storing to it after the request touches the object, which would
    // already be gone had the rebuild run at once.
    Text = "(" + GetName() + ")";  // the editor is still whole after the request
    return Text;
  }
  String Text;
};
}  // namespace

TEST_F(AudioEditors, ResetObjectInspectorRunsAfterTheInspectorCall) {
  // The owner name marks the registration that follows, so that DropRegistrationsOf can take out
  // just that one at the end. It is set back to empty right after, so later registrations do not
  // fall under it.
  designer::SetRegistrationOwner("audio-editors-test");
  RegisterPropertyEditor(&TFVAudioOutDevice::StaticClassInfo().TypeInfo, &TFVAudioOut::StaticClassInfo(), "Device",
                         PropertyEditorClass<AudEdResettingClassEditor>());
  designer::SetRegistrationOwner("");
  auto* out = Add(TFVAudioOut::StaticClassInfo());
  D->SelectComponent(out);
  const int rebuilds = Ins->RebuildCount();
  // 66 is the set from GetAttributes, paReadOnly and paSubProperties, as a single number.
  EXPECT_EQ(AttributesValue(Ins->RowAttributes(Row("Device"))), 66);
  EXPECT_EQ(Ins->RowValue(Row("Device")), "(Device)");  // the row's editor is replaced after this
  // The count was taken before the attributes were read, yet it rises by one only: reading
  // attributes causes no rebuild, reading the value causes one.
  EXPECT_EQ(Ins->RebuildCount(), rebuilds + 1);
  EXPECT_EQ(Ins->RowValue(Row("Device")), "(Device)");
  // The second reading went through the replacement editor, which asks again, hence two rebuilds
  // for two readings and no endless chain.
  EXPECT_EQ(Ins->RebuildCount(), rebuilds + 2);
  // Without this, a later test in the same process could still get the resetting editor for the
  // Device row.
  designer::DropRegistrationsOf("audio-editors-test");
}
