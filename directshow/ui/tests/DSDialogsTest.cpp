// The DirectShow components' dialogs, offscreen (and the filter choice once
// more as a real window): driven through the components' own calls with
// real clicks and keys, over the run time's registered filters and the test
// wave device.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QTabBar>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <functional>
#include <memory>

#include "directshow/DSCaptureDevice.h"
#include "directshow/DSGraphProperty.h"
#include "directshow/DSSources.h"
#include "directshow/ui/DSDialogs.h"
#include "directshow/ui/DSFilterSelectFormUnit.h"
#include "directshow/ui/DSSwitchesFormUnit.h"
#include "platform/dshow/DShowRuntime.h"
#include "platform/mm/TestWaveDevice.h"
#include "platform/vcl/VclTesting.h"
#include "platform/vcl/tests/ShownDialogs.h"
#include "rtl/Scope.h"

FV_VCL_LEAK_SUPPRESSIONS()

namespace {

// Sends a real mouse click to the widget behind the named control, so the press takes the same
// route as a user's.
void Press(const char* AButton) { QTest::mouseClick(ShownControl<TControl>(AButton)->Widget(), Qt::LeftButton); }

class DSDialogsTest : public ::testing::Test {
protected:
  void SetUp() override {
    Application()->Initialize();
    // An exception that reaches the application's handler would otherwise pass unnoticed, so it is
    // turned into a test failure.
    Application()->OnException = TExceptionEvent([](TObject*, Exception& e) { ADD_FAILURE() << e.Message; });
    rtl::InitializeUnit(dshow::DShowUnit);
    // Installs the dialogs in the components' hooks. Without it the ShowDialog calls below would
    // not reach these forms.
    rtl::InitializeUnit(DSDialogsUnit);
    mm::SetWaveBackends({wave});
    // The repeated name is deliberate: the device test expects the second one to be offered as
    // "Speaker (2)".
    wave->SetOutputDevices({"Speaker", "Speaker", "Headset"});
  }
  void TearDown() override {
    mm::SetWaveBackends({});
    // Ends the units after every test, which also puts the dialog hooks back, so the next SetUp
    // starts them anew.
    rtl::FinalizeUnits();
    Application()->OnException.Clear();
  }
  std::shared_ptr<mm::TestWaveBackend> wave = std::make_shared<mm::TestWaveBackend>();
};

// ----------------------------------------------------------- filter choice
using DSFilterSelect = DSDialogsTest;

// A moniker display name made of two identifiers, the category's and then the filter's. It is
// compared with DriverName as a whole, so it must match exactly.
const String kFileWriter =
    "@device:sw:{083863F1-70DE-11D0-BD40-00A0C911CE86}\\{8596E5F0-0DA5-11D0-BD21-00A0C911CE86}";

// Searches the nodes of every level and returns the first match. In the pin tree, "Known
// Interfaces" therefore means the first such heading, even if several pins have one.
TTreeNode* FindNode(TTreeNodes* Nodes, const String& AText) {
  for (Integer i = 0; i < Nodes->Count(); ++i)
    if (Nodes->Item(i)->Text() == AText)
      return Nodes->Item(i);
  return nullptr;
}

std::vector<String> Children(TTreeNode* Node) {
  std::vector<String> r;
  // A null node gives an empty list, so a failed search shows up as a missing name and not as a
  // crash.
  for (Integer i = 0; Node && i < Node->Count(); ++i)
    r.push_back(Node->Item(i)->Text());
  return r;
}

TEST_F(DSFilterSelect, ListsTheCategoriesAndShowsTheChosenFiltersPinsAndInterfaces) {
  // The form is only created, never shown, so this test needs no modal callback.
  TDSFilterSelectForm* form = TDSFilterSelectForm::CreateEx(nullptr, kFileWriter);
  rtl::ScopeExit freeForm([form] { form->Free(); });
  EXPECT_EQ(form->Caption(), "Select Filter");
  TTreeNodes* nodes = form->TreeView->Items();
  // The run time's categories are the roots, sorted, their filters below.
  ASSERT_NE(FindNode(nodes, "Audio Capture Sources"), nullptr);
  TTreeNode* root = nodes->GetFirstNode();
  for (Integer i = 1; i < nodes->RootCount(); ++i) {
    // Neighbours are compared without regard to case, and equal names are allowed.
    EXPECT_LE(QString::fromStdString(nodes->Root(i - 1)->Text())
                  .compare(QString::fromStdString(nodes->Root(i)->Text()), Qt::CaseInsensitive),
              0);
    EXPECT_EQ(nodes->Root(i)->Parent(), nullptr);
  }
  // Fill gives pictures to filters only, so a category keeps the index that means none.
  EXPECT_EQ(root->StateIndex(), -1);
  // The driver name preselected its filter: OK is on, the lower views filled.
  TTreeNode* writer = form->TreeView->Selected();
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(writer->Text(), "File Writer");
  EXPECT_NE(writer->Parent(), nullptr);
  EXPECT_NE(static_cast<TDSItemData*>(writer->Data), nullptr);
  // The text and the parent are both needed here: GetSlected would return "" for a category.
  EXPECT_EQ(form->GetSlected(), "File Writer");
  EXPECT_TRUE(form->OKButton->Enabled());
  TTreeNodes* pins = form->PinTreeView->Items();
  ASSERT_GE(pins->RootCount(), 1);
  TTreeNode* in = pins->Root(0);
  EXPECT_EQ(in->StateIndex(), 1);  // an input pin
  EXPECT_NE(FindNode(pins, "Known Interfaces"), nullptr);
  // The result is tested for one interface that every pin has, not for the full list, which
  // depends on the filter.
  const std::vector<String> pinInterfaces = Children(FindNode(pins, "Known Interfaces"));
  EXPECT_NE(std::find(pinInterfaces.begin(), pinInterfaces.end(), "IPin"), pinInterfaces.end());
  TTreeNode* known = form->InfoTreeView->Items()->GetFirstNode();
  ASSERT_NE(known, nullptr);
  EXPECT_EQ(known->Text(), "Known Interfaces");
  // UpdateInfo opens this heading after it has filled the list.
  EXPECT_TRUE(known->Expanded());
  const std::vector<String> filterInterfaces = Children(known);
  EXPECT_NE(std::find(filterInterfaces.begin(), filterInterfaces.end(), "IBaseFilter"), filterInterfaces.end());
  // A category: OK off, no filter chosen, the lower views empty.
  form->TreeView->SetSelected(root);
  EXPECT_FALSE(form->OKButton->Enabled());
  EXPECT_EQ(form->GetSlected(), "");
  EXPECT_EQ(pins->Count(), 0);
  EXPECT_EQ(form->InfoTreeView->Items()->Count(), 0);
}

TEST_F(DSFilterSelect, AGraphFilterIsChosenByDoubleClickAndCancelKeepsTheOldOne) {
  TDSGraphFilter* filter = Create<TDSGraphFilter>(nullptr, TQBLock::Create());
  rtl::ScopeExit freeFilter([filter] { filter->Free(); });
  // Double-clicking a category does not close the dialog; a filter does.
  String categoryStillUp;
  // The callback must be registered before ShowDialog, because that call blocks until the dialog
  // closes and the callback is what closes it.
  WhenModal([&] {
    auto* tree = ShownControl<TTreeView>("TreeView");
    ASSERT_NE(tree, nullptr);
    auto* w = static_cast<QTreeWidget*>(tree->Widget());
    TTreeNode* category = FindNode(tree->Items(), "DirectShow Filters");
    ASSERT_NE(category, nullptr);
    // The category's index is also its place among the widget's top-level items, which gives the
    // spot to click.
    QTest::mouseDClick(w->viewport(), Qt::LeftButton, {}, w->visualItemRect(w->topLevelItem(category->Index())).center());
    // The tree can be found only while the dialog is up, so the lookup tells whether the double
    // click closed it.
    categoryStillUp = ShownControl<TTreeView>("TreeView") ? "up" : "closed";
    TTreeNode* writer = FindNode(tree->Items(), "File Writer");
    ASSERT_NE(writer, nullptr);
    // A child of a collapsed category has no visible rectangle. The node must be brought into view
    // before its centre can be clicked.
    writer->MakeVisible();
    QTest::mouseDClick(w->viewport(), Qt::LeftButton, {},
                       w->visualItemRect(w->topLevelItem(category->Index())->child(writer->Index())).center());
  });
  EXPECT_TRUE(filter->ShowDialog());
  // Checked outside the callback, so the test also fails if the callback never ran and the text
  // stayed empty.
  EXPECT_EQ(categoryStillUp, "up");
  EXPECT_EQ(filter->FilterName(), "File Writer");
  // The dialog returns only the filter's name, so this shows that the component found the matching
  // moniker by itself.
  EXPECT_EQ(filter->DriverName(), kFileWriter);
  // Opened again on that filter, Cancel keeps it.
  String preselected;
  WhenModal([&] {
    // Read before Cancel is pressed, since the dialog's controls are gone afterwards.
    preselected = ShownControl<TTreeView>("TreeView")->Selected()->Text();
    Press("CancelButton");
  });
  EXPECT_FALSE(filter->ShowDialog());
  EXPECT_EQ(preselected, "File Writer");
  EXPECT_EQ(filter->FilterName(), "File Writer");
  // Both runs must have freed their form, the confirmed one and the cancelled one.
  EXPECT_EQ(Screen()->FormCount(), 0);
}

// --------------------------------------------------------- device choice
TEST_F(DSDialogsTest, TheDeviceDialogListsTheCategoryAndSetsTheChoice) {
  TComponent* owner = Create<TComponent>(nullptr);
  rtl::ScopeExit freeOwner([owner] { owner->Free(); });
  int changes = 0;
  auto* device = Create<TDSAudioOutputDevice>(owner, TQBLock::Create(), nullptr,
                                              TNotifyEvent([&](TObject*) { ++changes; }), nullptr);
  rtl::ScopeExit freeDevice([device] { device->Free(); });
  std::vector<String> offered;
  // Neither a row nor the usual -1 for no selection, so a callback that never ran cannot pass for
  // a result.
  Integer preselected = -2;
  WhenModal([&] {
    auto* list = ShownControl<TListBox>("ListBox");
    ASSERT_NE(list, nullptr);
    for (Integer i = 0; i < list->Count(); ++i)
      offered.push_back(list->Items()->Strings(i));
    preselected = list->ItemIndex();
    auto* w = static_cast<QListWidget*>(list->Widget());
    // Row 3 is "Speaker (2)": "None" is 0, "Default" 1 and the first "Speaker" 2. Picking the
    // duplicate proves that the two equal devices are told apart.
    QTest::mouseClick(w->viewport(), Qt::LeftButton, {}, w->visualItemRect(w->item(3)).center());
    Press("OKButton");
  });
  EXPECT_TRUE(device->ShowDeviceSelctDialog());
  EXPECT_EQ(offered, (std::vector<String>{"None", "Default", "Speaker", "Speaker (2)", "Headset"}));
  EXPECT_EQ(preselected, 1);  // "Default"
  EXPECT_EQ(device->DeviceName(), "Speaker (2)");
  EXPECT_FALSE(device->DriverName().empty());
  // One confirmed choice must notify exactly once.
  EXPECT_EQ(changes, 1);
  // Escape leaves the dialog without a choice, so the name and the number of notifications must
  // stay as they are.
  WhenModal([] { QTest::keyClick(ShownControl<TListBox>("ListBox")->Widget(), Qt::Key_Escape); });
  EXPECT_FALSE(device->ShowDeviceSelctDialog());
  EXPECT_EQ(device->DeviceName(), "Speaker (2)");
  EXPECT_EQ(changes, 1);
}

// ------------------------------------------------------------- switches
// An input of a switch where one input at a time is on (as on a crossbar).
class TestSource : public TGZDSCaptureSource {
public:
  // All sources of a switch share the same integer through AOn, and each is on while it holds that
  // source's index. Turning one on thereby turns the others off.
  TestSource(TGZDSCrossbarRoutings* AList, String AName, int& AOn, int AIndex)
      : TGZDSCaptureSource(AList), FName(std::move(AName)), FOn(AOn), FIndex(AIndex) {}
  String GetName() const override { return FName; }
  bool GetEnabled() const override { return FOn == FIndex; }
  void SetEnabled(bool V) override {
    ++Sets;
    // Switching off leaves the shared index alone, so an input goes off only when another takes
    // its place.
    if (V)
      FOn = FIndex;
  }
  int Sets = 0;

private:
  String FName;
  int& FOn;
  int FIndex;
};

class TSwitchOwner : public TQBComponent {
public:
  explicit TSwitchOwner(TComponent* AOwner) : TQBComponent(AOwner) {
    Switches = Create<TDSSwitches>(this, FLock, nullptr, true);
  }
  // Frees the switches in the destructor body, while the inherited lock they were created with
  // still exists.
  ~TSwitchOwner() override { Switches->Free(); }
  TDSSwitches* Switches;
};

struct SwitchesFixture : DSDialogsTest {
  // The index of the input that is on. The sources refer to it directly, so a test can set or read
  // the state without going through the dialog.
  int on = 0;
  TSwitchOwner* owner = nullptr;
  std::vector<TestSource*> sources;
  void SetUp() override {
    // The units must be running before the switches are made.
    DSDialogsTest::SetUp();
    owner = Create<TSwitchOwner>(nullptr);
    for (const char* n : {"Audio Line", "Audio Mic", "Audio AUX"}) {
      // The size is read before the new source is appended, so the three inputs get the indexes 0,
      // 1 and 2.
      sources.push_back(Create<TestSource>(owner->Switches->RoutingList(), n, on, static_cast<int>(sources.size())));
      owner->Switches->RoutingList()->Add(sources.back());
    }
  }
  void TearDown() override {
    // The switches are freed while the units still run; the base TearDown then ends them.
    owner->Free();
    DSDialogsTest::TearDown();
  }
};

TEST_F(SwitchesFixture, CheckingAnInputSwitchesItOnAndCancelPutsEverythingBack) {
  // Both rows make the same clicks and differ only in the closing button. From input 0 with both
  // boxes on, OK leaves input 2 with both off, and Cancel leaves input 0 with both on.
  const struct {
    const char* name;
    bool ok;
    int onAfter;
    bool useCurrentAfter;
    bool linkAfter;
  } rows[] = {
      {"OK keeps the input and the boxes", true, 2, false, false},
      {"Cancel restores the input and Link Related", false, 0, true, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Both rows share one owner, so the starting state is set again; the first row ends with input
    // 2 on and both boxes off.
    on = 0;
    owner->Switches->SetUseCurrent(true);
    owner->Switches->SetLinkRelated(true);
    std::vector<bool> marks;
    // Starts as true although false is expected, so the check fails if the callback never ran.
    bool listEnabledAtFirst = true;
    WhenModal([&] {
      TCustomForm* dialog = nullptr;
      auto* list = ShownControl<TCheckListBox>("CheckListBox", &dialog);
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(dialog->Caption(), "Select Channel(s)");
      listEnabledAtFirst = list->Enabled();
      // "Use current channel" off makes the list usable.
      auto* useCurrent = ShownControl<TCheckBox>("UseCurrentCheckBox");
      EXPECT_TRUE(useCurrent->Checked());
      // The click goes near the left edge, where the check mark is, and half way down the control.
      QTest::mouseClick(useCurrent->Widget(), Qt::LeftButton, {}, QPoint(6, useCurrent->Height() / 2));
      EXPECT_TRUE(list->Enabled());
      QTest::mouseClick(ShownControl<TCheckBox>("LinkCheckBox")->Widget(), Qt::LeftButton, {}, QPoint(6, 8));
      // The setting has changed while the dialog is still open, which is why Cancel has to restore
      // it.
      EXPECT_FALSE(owner->Switches->GetLinkRelated());
      // Space on "Audio AUX" switches it on; the marks follow the inputs.
      auto* w = static_cast<QListWidget*>(list->Widget());
      list->SetFocus();
      // The handler takes the input from the selected row, so the row must be set before Space is
      // sent.
      list->SetItemIndex(2);
      QTest::keyClick(w, Qt::Key_Space);
      // Input 0 was marked when the dialog opened and nobody unchecked it. Its false here comes
      // from the marks being read again after the third was switched on.
      for (Integer i = 0; i < list->Count(); ++i)
        marks.push_back(list->Checked(i));
      Press(r.ok ? "OKButton" : "CancelButton");
    });
    EXPECT_EQ(owner->Switches->ShowDialog(), r.ok);
    EXPECT_FALSE(listEnabledAtFirst);
    EXPECT_EQ(marks, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(on, r.onAfter);
    // Cancel needs no restoring for this value, because the form stores it only on OK.
    EXPECT_EQ(owner->Switches->UseCurrent(), r.useCurrentAfter);
    EXPECT_EQ(owner->Switches->GetLinkRelated(), r.linkAfter);
    EXPECT_EQ(Screen()->FormCount(), 0);
  }
}

TEST_F(SwitchesFixture, TheDialogStartsWithTheInputsStates) {
  // Puts the middle input on, so a form that always marked the first one would fail.
  on = 1;
  owner->Switches->SetUseCurrent(false);
  TDSSwitchesForm* form = TDSSwitchesForm::CreateEx(owner->Switches);
  rtl::ScopeExit freeForm([form] { form->Free(); });
  ASSERT_EQ(form->CheckListBox->Count(), 3);
  EXPECT_EQ(form->CheckListBox->Items()->Strings(1), "Audio Mic");
  EXPECT_FALSE(form->CheckListBox->Checked(0));
  EXPECT_TRUE(form->CheckListBox->Checked(1));
  // The list is usable from the start because UseCurrent was set to false above.
  EXPECT_TRUE(form->CheckListBox->Enabled());
  EXPECT_FALSE(form->UseCurrentCheckBox->Checked());
  EXPECT_TRUE(form->LinkCheckBox->Checked());
  EXPECT_EQ(form->ClientWidth(), 330);  // held to the minimum width
  EXPECT_EQ(form->ClientHeight(), 294);
}

// --------------------------------------------------------- property frame
class TestPages : public TInterfacedObject, public ISpecifyPropertyPages {
public:
  FV_INTERFACES(ISpecifyPropertyPages)
  HRESULT GetPages(CAUUID* pPages) override {
    pPages->cElems = 2;
    // The array comes from the COM task allocator because the caller of GetPages is the one who
    // frees it.
    pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(2 * sizeof(GUID)));
    pPages->pElems[0] = GUID::Literal("{11111111-2222-3333-4444-555555555555}");
    pPages->pElems[1] = GUID::Literal("{66666666-7777-8888-9999-AAAAAAAAAAAA}");
    return S_OK;
  }
};

TEST_F(DSDialogsTest, ThePropertyFrameShowsOnePagePerClassUntilOK) {
  // The reference keeps the page source alive for the whole test, while the dialog below is given
  // the bare pointer.
  Ref<TestPages> pages(new TestPages);
  TForm* hidden = TCustomForm::CreateNew<TForm>(nullptr);
  rtl::ScopeExit freeHidden([hidden] { hidden->Free(); });
  TDSCrossbarDialog* dialog = Create<TDSCrossbarDialog>(nullptr, hidden, nullptr, pages.get());
  rtl::ScopeExit freeDialog([dialog] { dialog->Free(); });
  std::vector<String> tabs;
  String caption;
  WhenModal([&] {
    TCustomForm* frame = nullptr;
    auto* pc = ShownControl<TPageControl>("Pages", &frame);
    ASSERT_NE(pc, nullptr);
    caption = frame->Caption();
    for (Integer i = 0; i < pc->PageCount(); ++i)
      tabs.push_back(pc->Pages(i)->Caption());
    // The frame is modal, so Show returns only after this press.
    Press("OKButton");
  });
  dialog->Show();
  // The object is not a filter, so it has no name to put in front of the title.
  EXPECT_EQ(caption, "Properties");
  // The tabs keep the order of the page array, and each identifier is written in braces with
  // capital letters.
  EXPECT_EQ(tabs, (std::vector<String>{"{11111111-2222-3333-4444-555555555555}", "{66666666-7777-8888-9999-AAAAAAAAAAAA}"}));
  // One form remains because the fixture form made above is still alive; a second one would mean
  // that the frame was not freed.
  EXPECT_EQ(Screen()->FormCount(), 1);  // the hidden form only
}

}  // namespace
