// The DMO host's selection dialog, offscreen, driven by real clicks.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QtTest/QTest>

#include "media/ui/PXDMODialogs.h"
#include "platform/dmo/DmoApi.h"
#include "platform/vcl/VclTesting.h"
#include "platform/vcl/tests/ShownDialogs.h"
#include "signal/ui/QBDeviceListFormUnit.h"

FV_VCL_LEAK_SUPPRESSIONS()

namespace {

class TPXDMODialogBox : public TQBComponent {
  FV_CLASS(TPXDMODialogBox, TQBComponent)
  explicit TPXDMODialogBox(TComponent* AOwner) : TQBComponent(AOwner) {
    FHost = Create<TPXDMOFilter>(this, FLock, DMOCATEGORY_AUDIO_EFFECT);
  }
  void BeforeDestruction() override {
    // The host goes first, while the box and the FLock it was given are still whole.
    FHost->Free();
    TQBComponent::BeforeDestruction();
  }
  TPXDMOFilter* Host() const { return FHost; }

private:
  TPXDMOFilter* FHost;
};

}  // namespace

FV_PUBLISHED(TPXDMODialogBox, )

namespace {

class PXDMODialog : public ::testing::Test {
protected:
  void SetUp() override {
    Application()->Initialize();
    // Turns an exception that reaches the application's handler into a test failure.
    Application()->OnException = TExceptionEvent([](TObject*, Exception& e) { ADD_FAILURE() << e.Message; });
    rtl::InitializeUnit(dmo::DmoUnit);
    rtl::InitializeUnit(PXDMODialogsUnit);
  }
  void TearDown() override { Application()->OnException.Clear(); }
};

TEST_F(PXDMODialog, ListsTheCategorysDmosInOrderUnderItsCaptionAndChoosesOne) {
  TPXDMODialogBox* box = Create<TPXDMODialogBox>(nullptr);
  box->Host()->SetDmoName("Stereo Amplifier");
  TStringList* names = Create<TStringList>();
  box->Host()->GetDmoNames(names);
  ASSERT_GT(names->Count(), 100);
  std::vector<String> shown;
  String caption;
  int preselected = -1;
  // Armed before ShowDmoSelectDialog, which does not return while the modal dialog is up. The
  // lambda runs inside that call and has to end with a click that closes the dialog.
  WhenModal([&] {
    TCustomForm* form = nullptr;
    auto* list = ShownControl<TListBox>("ListBox", &form);
    ASSERT_TRUE(list && form);
    caption = form->Caption();
    // Read before SetItemIndex below moves the selection, so this is the dialog's own
    // preselection.
    preselected = list->ItemIndex();
    for (Integer i = 0; i < list->Items()->Count(); ++i)
      shown.push_back(list->Items()->Strings(i));
    list->SetItemIndex(list->Items()->IndexOf("TAP Stereo Echo"));
    QTest::mouseClick(ShownControl<TControl>("OKButton")->Widget(), Qt::LeftButton);
  });
  EXPECT_TRUE(box->Host()->ShowDmoSelectDialog(true));
  EXPECT_EQ("DMO Filters", caption);
  ASSERT_EQ(static_cast<std::size_t>(names->Count()), shown.size());
  for (Integer i = 0; i < names->Count(); ++i)
    EXPECT_EQ(names->Strings(i), shown[static_cast<std::size_t>(i)]);
  // The two indexes agree only if the dialog puts no extra entry, such as None, in front of the
  // names.
  EXPECT_EQ(names->IndexOf("Stereo Amplifier"), preselected);
  EXPECT_EQ(-1, names->IndexOf("None"));
  EXPECT_EQ(-1, names->IndexOf("Default"));
  EXPECT_EQ("TAP Stereo Echo", box->Host()->DmoName());
  EXPECT_EQ(dmo::LadspaClassId(2143), box->Host()->DmoClassID());
  // Cancel keeps the choice.
  WhenModal([] { QTest::mouseClick(ShownControl<TControl>("CancelButton")->Widget(), Qt::LeftButton); });
  EXPECT_FALSE(box->Host()->ShowDmoSelectDialog(false));
  EXPECT_EQ("TAP Stereo Echo", box->Host()->DmoName());
  names->Free();
  box->Free();
}

// The dialog centres on the host's hidden form. A window of the thread
// places that form over it; with no window left the form stays where it was
// (it does not jump to the screen); a reset puts it over the screen.
TEST_F(PXDMODialog, TheHiddenFormStaysWhereItIsWithoutAWindow) {
  TPXDMODialogBox* box = Create<TPXDMODialogBox>(nullptr);
  TForm* window = TCustomForm::CreateNew<TForm>(nullptr);
  window->SetBounds(20, 30, 300, 200);
  window->Show();
  TRect shown;
  // Arms one cancelled showing and records where the dialog stood; called anew before each
  // ShowDmoSelectDialog.
  auto cancel = [&] {
    WhenModal([&] {
      TCustomForm* form = nullptr;
      ASSERT_TRUE(ShownControl<TListBox>("ListBox", &form));
      shown = form->BoundsRect();
      QTest::mouseClick(ShownControl<TControl>("CancelButton")->Widget(), Qt::LeftButton);
    });
  };
  cancel();
  EXPECT_FALSE(box->Host()->ShowDmoSelectDialog(false));
  const TRect overWindow = shown;
  ASSERT_GT(overWindow.Width(), 0);
  // Centred over the window at 20, 30 with size 300 x 200: a dialog 200 wide and 100 high would
  // stand at 20 + 50 = 70 and 30 + 50 = 80.
  EXPECT_EQ(20 + (300 - overWindow.Width()) / 2, overWindow.Left);
  EXPECT_EQ(30 + (200 - overWindow.Height()) / 2, overWindow.Top);
  // From here on the test's window no longer places the hidden form.
  window->Free();
  struct Row {
    bool reset;
    Integer left, top;
  };
  const Integer w = overWindow.Width(), h = overWindow.Height();
  // The rows build on each other: the first keeps the place over the freed window, the second
  // moves the form to the screen's centre, and the third has to find it there without a reset.
  for (const Row& row : {Row{false, overWindow.Left, overWindow.Top},
                         Row{true, (Screen()->Width() - w) / 2, (Screen()->Height() - h) / 2},
                         Row{false, (Screen()->Width() - w) / 2, (Screen()->Height() - h) / 2}}) {
    SCOPED_TRACE(row.reset);
    cancel();
    EXPECT_FALSE(box->Host()->ShowDmoSelectDialog(row.reset));
    EXPECT_EQ(row.left, shown.Left);
    EXPECT_EQ(row.top, shown.Top);
  }
  box->Free();
}

}  // namespace
