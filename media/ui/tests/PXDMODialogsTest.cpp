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
  WhenModal([&] {
    TCustomForm* form = nullptr;
    auto* list = ShownControl<TListBox>("ListBox", &form);
    ASSERT_TRUE(list && form);
    caption = form->Caption();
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

}  // namespace
