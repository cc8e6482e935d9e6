// The tree view, the page control with its sheets, the check box and the
// check list box, read from a form file and driven by real input.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QListWidget>
#include <QPointer>
#include <QTabBar>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <unistd.h>

#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/Resources.h"
#include "platform/vcl/StdCtrls.h"
#include "rtl/Filer.h"
#include "rtl/Scope.h"

namespace {

class TCommonForm : public TForm {
  FV_CLASS(TCommonForm, TForm)
  explicit TCommonForm(TComponent* AOwner) : TForm(AOwner) {}
  void TreeChange(TObject*, TTreeNode* Node) { Changes.push_back(Node ? Node->Text() : String("<none>")); }
  void TreeDeletion(TObject*, TTreeNode* Node) { Deleted.push_back(Node->Text()); }
  void TreeDblClick(TObject*) { ++DblClicks; }
  void PagesChange(TObject*) { ++PageChanges; }
  void BoxClick(TObject*) { Clicks.push_back(Box->Checked()); }
  void ChecksClickCheck(TObject*) { ++ClickChecks; }

  TImageList* Images = nullptr;
  TTreeView* Tree = nullptr;
  TPageControl* Pages = nullptr;
  TTabSheet* First = nullptr;
  TTabSheet* Second = nullptr;
  TTreeView* Inner = nullptr;
  TCheckBox* Box = nullptr;
  TCheckListBox* Checks = nullptr;
  std::vector<String> Changes, Deleted;
  std::vector<bool> Clicks;
  int DblClicks = 0, PageChanges = 0, ClickChecks = 0;
};

}  // namespace

FV_PUBLISHED(TCommonForm,
  .Field("Images", &TCommonForm::Images)
  .Field("Tree", &TCommonForm::Tree)
  .Field("Pages", &TCommonForm::Pages)
  .Field("First", &TCommonForm::First)
  .Field("Second", &TCommonForm::Second)
  .Field("Inner", &TCommonForm::Inner)
  .Field("Box", &TCommonForm::Box)
  .Field("Checks", &TCommonForm::Checks)
  .Method("TreeChange", &TCommonForm::TreeChange)
  .Method("TreeDeletion", &TCommonForm::TreeDeletion)
  .Method("TreeDblClick", &TCommonForm::TreeDblClick)
  .Method("PagesChange", &TCommonForm::PagesChange)
  .Method("BoxClick", &TCommonForm::BoxClick)
  .Method("ChecksClickCheck", &TCommonForm::ChecksClickCheck))

namespace {

const char* const kCommonForm = R"(object CommonForm: TCommonForm
  Caption = 'Common'
  ClientHeight = 300
  ClientWidth = 400
  object Tree: TTreeView
    Left = 0
    Top = 0
    Width = 200
    Height = 150
    HideSelection = False
    StateImages = Images
    OnChange = TreeChange
    OnDblClick = TreeDblClick
    OnDeletion = TreeDeletion
  end
  object Pages: TPageControl
    Left = 0
    Top = 150
    Width = 200
    Height = 150
    ActivePage = Second
    OnChange = PagesChange
    object First: TTabSheet
      Caption = '&Pins'
    end
    object Second: TTabSheet
      Caption = 'Filter'
      object Inner: TTreeView
        Align = alClient
      end
    end
  end
  object Box: TCheckBox
    Left = 210
    Top = 8
    Width = 150
    Height = 17
    Caption = 'Use current'
    Checked = True
    OnClick = BoxClick
  end
  object Checks: TCheckListBox
    Left = 210
    Top = 40
    Width = 180
    Height = 120
    OnClickCheck = ChecksClickCheck
    Items.Strings = (
      'Line'
      'Mic'
      'Aux')
  end
  object Images: TImageList
  end
end
)";

class CommonControlsTest : public ::testing::Test {
protected:
  void SetUp() override {
    Application()->Initialize();
    Application()->OnException = TExceptionEvent([](TObject*, Exception& e) { ADD_FAILURE() << e.Message; });
    vcl::RegisterResource("TCOMMONFORM", kCommonForm);
    Form = Create<TCommonForm>(nullptr);
  }
  void TearDown() override {
    if (Form)
      Form->Free();
    Application()->OnException.Clear();
  }
  // Fills the tree: two roots with children, in unsorted order.
  void Fill() {
    TTreeNodes* n = Form->Tree->Items();
    TTreeNode* b = n->Add(nullptr, "beta");
    n->AddChild(b, "zulu");
    n->AddChild(b, "Alpha");
    TTreeNode* a = n->Add(b, "Audio");
    n->AddChild(a, "mixer")->SetStateIndex(1);
  }
  TCommonForm* Form = nullptr;
};

std::vector<String> Texts(TTreeNodes* Nodes) {
  std::vector<String> r;
  for (Integer i = 0; i < Nodes->Count(); ++i)
    r.push_back(Nodes->Item(i)->Text());
  return r;
}

TEST_F(CommonControlsTest, TreeNodesSortSelectAndAreDeletedThroughTheirHandler) {
  Fill();
  TTreeNodes* nodes = Form->Tree->Items();
  EXPECT_EQ(nodes->Count(), 5);
  EXPECT_EQ(Texts(nodes), (std::vector<String>{"beta", "zulu", "Alpha", "Audio", "mixer"}));
  TTreeNode* mixer = nodes->Item(4);
  EXPECT_EQ(mixer->Level(), 1);
  EXPECT_EQ(mixer->Parent()->Text(), "Audio");
  EXPECT_EQ(mixer->Index(), 0);
  EXPECT_THROW(nodes->Item(5), EListError);
  EXPECT_THROW(mixer->Item(0), EListError);
  // Sorting by text without regard to case, children too.
  Form->Tree->AlphaSort(true);
  EXPECT_EQ(Texts(nodes), (std::vector<String>{"Audio", "mixer", "beta", "Alpha", "zulu"}));
  auto* w = static_cast<QTreeWidget*>(Form->Tree->Widget());
  EXPECT_EQ(w->topLevelItem(0)->text(0), "Audio");
  EXPECT_EQ(w->topLevelItem(1)->child(0)->text(0), "Alpha");
  // Selecting runs OnChange with the node; the selection survives a sort.
  Form->Tree->SetSelected(mixer);
  EXPECT_EQ(Form->Tree->Selected(), mixer);
  EXPECT_TRUE(mixer->Selected());
  Form->Tree->AlphaSort(true);
  EXPECT_EQ(Form->Tree->Selected(), mixer);
  EXPECT_EQ(Form->Changes, (std::vector<String>{"mixer"}));
  // Deleting a root deletes its children first, each through OnDeletion.
  TTreeNode* beta = nodes->Item(2);
  beta->Delete();
  EXPECT_EQ(Form->Deleted, (std::vector<String>{"zulu", "Alpha", "beta"}));
  EXPECT_EQ(nodes->Count(), 2);
  EXPECT_EQ(w->topLevelItemCount(), 1);
  // Deleting the selected node selects a neighbour, reported by OnChange.
  Form->Deleted.clear();
  mixer->Delete();
  ASSERT_NE(Form->Tree->Selected(), nullptr);
  EXPECT_EQ(Form->Changes.back(), Form->Tree->Selected()->Text());
  // The form's end deletes the rest through the handler too.
  std::vector<String> seen;
  Form->Tree->OnDeletion = TTVChangedEvent([&seen](TObject*, TTreeNode* n) { seen.push_back(n->Text()); });
  FreeAndNil(Form);
  EXPECT_EQ(seen, (std::vector<String>{"Audio"}));
}

// A tree being freed reports its nodes' deletion, not the current node
// moving as they go: a handler that frees the tree on a change is not run
// again by the freeing.
TEST_F(CommonControlsTest, AFreedTreeReportsNoChangeWhileItsNodesGo) {
  Fill();
  TTreeView* tree = Form->Tree;
  tree->SetSelected(tree->Items()->Root(1));
  Form->Changes.clear();
  FreeAndNil(Form->Tree);
  EXPECT_EQ(Form->Changes, std::vector<String>{});
  EXPECT_EQ(Form->Deleted.size(), 5u);
}

// An OnDeletion handler that deletes the node it is given (a common way to
// tidy up) must not run again for that node. Run in a child process: the
// fault is a recursion without end.
TEST_F(CommonControlsTest, ADeletionHandlerThatDeletesItsOwnNodeRunsOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [this] {
    ::alarm(5);
    Fill();
    TTreeNodes* nodes = Form->Tree->Items();
    std::vector<String> seen;
    Form->Tree->OnDeletion = TTVChangedEvent([&seen](TObject*, TTreeNode* n) {
      seen.push_back(n->Text());
      n->Delete();
    });
    nodes->Root(0)->Delete();
    const bool ok = seen == std::vector<String>{"Alpha", "zulu", "beta"} && nodes->Count() == 2;
    std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// An OnDeletion handler may clear the tree or free it while a node goes
// (here zulu, a child of beta). The deletion that runs finishes, the others
// each run once, and nothing is touched once the tree is freed. Run in a
// child process: the fault was a loop without end on the node being deleted.
TEST_F(CommonControlsTest, ADeletionHandlerMayClearOrFreeTheTree) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  enum Start { kDeleteParent, kDeleteOwn, kClear };
  struct Case {
    const char* name;
    Start start;
    bool freeTree;
    std::vector<String> seen;
  };
  const Case cases[] = {
      {"clear, deleting the parent", kDeleteParent, false, {"Alpha", "zulu", "mixer", "Audio", "beta"}},
      {"clear, deleting the node", kDeleteOwn, false, {"zulu", "mixer", "Audio", "Alpha", "beta"}},
      {"clear, clearing", kClear, false, {"mixer", "Audio", "Alpha", "zulu", "beta"}},
      {"free, deleting the parent", kDeleteParent, true, {"Alpha", "zulu", "mixer", "Audio"}},
      {"free, deleting the node", kDeleteOwn, true, {"zulu", "mixer", "Audio", "Alpha", "beta"}},
      {"free, clearing", kClear, true, {"mixer", "Audio", "Alpha", "zulu"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = [&, this] {
      ::alarm(2);
      Fill();
      TTreeNodes* nodes = Form->Tree->Items();
      auto* w = static_cast<QTreeWidget*>(Form->Tree->Widget());
      std::vector<String> seen;
      Form->Tree->OnDeletion = TTVChangedEvent([&, this](TObject*, TTreeNode* n) {
        seen.push_back(n->Text());
        if (n->Text() != "zulu")
          return;
        if (c.freeTree)
          FreeAndNil(Form->Tree);
        else
          nodes->Clear();
      });
      TTreeNode* beta = nodes->Root(0);
      switch (c.start) {
        case kDeleteParent: beta->Delete(); break;
        case kDeleteOwn: beta->Item(0)->Delete(); break;
        case kClear: nodes->Clear(); break;
      }
      bool ok = seen == c.seen;
      if (!c.freeTree)
        ok = ok && nodes->Count() == 0 && nodes->RootCount() == 0 && w->topLevelItemCount() == 0;
      FreeAndNil(Form);
      std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
  }
}

// Sorting reorders nodes, not what the user opened: nodes expanded below
// the top level stay expanded, sorted with their level or not, and the
// collapsed ones stay collapsed.
TEST_F(CommonControlsTest, AlphaSortKeepsEveryLevelExpandedAsItWas) {
  TTreeNodes* n = Form->Tree->Items();
  TTreeNode* beta = n->Add(nullptr, "beta");
  TTreeNode* alpha = n->Add(nullptr, "alpha");
  TTreeNode* open = n->AddChild(beta, "open");
  TTreeNode* shut = n->AddChild(beta, "shut");
  n->AddChild(n->AddChild(open, "deep"), "deeper");
  n->AddChild(shut, "hidden");
  n->AddChild(alpha, "leaf");
  Form->Show();
  for (bool recurse : {false, true}) {
    SCOPED_TRACE(recurse);
    beta->Expand(true);
    shut->SetExpanded(false);
    alpha->SetExpanded(false);
    std::vector<bool> before;
    for (Integer i = 0; i < n->Count(); ++i)
      before.push_back(n->Item(i)->Expanded());
    std::vector<TTreeNode*> nodes;
    for (Integer i = 0; i < n->Count(); ++i)
      nodes.push_back(n->Item(i));
    Form->Tree->AlphaSort(recurse);
    EXPECT_EQ(n->Root(0), alpha);
    for (std::size_t i = 0; i < nodes.size(); ++i)
      EXPECT_EQ(nodes[i]->Expanded(), before[i]) << nodes[i]->Text();
  }
}

TEST_F(CommonControlsTest, TreeStateImagesShowAndFollowTheImageList) {
  TBitmap* picture = Create<TBitmap>();
  rtl::ScopeExit freePicture([picture] { picture->Free(); });
  picture->SetSize(32, 16);
  picture->Canvas()->Brush()->Color = clRed;
  picture->Canvas()->FillRect(Rect(0, 0, 16, 16));
  picture->Canvas()->Brush()->Color = clBlue;
  picture->Canvas()->FillRect(Rect(16, 0, 32, 16));
  Form->Images->AddMasked(picture, clFuchsia);
  Fill();
  auto* w = static_cast<QTreeWidget*>(Form->Tree->Widget());
  QTreeWidgetItem* mixer = w->topLevelItem(1)->child(0);
  ASSERT_FALSE(mixer->icon(0).isNull());
  EXPECT_EQ(mixer->icon(0).pixmap(16, 16).toImage().pixel(8, 8), 0xFF0000FFu);  // image 1: blue
  EXPECT_TRUE(w->topLevelItem(0)->icon(0).isNull());  // -1: none
  Form->Tree->Items()->Item(0)->SetStateIndex(0);
  EXPECT_EQ(w->topLevelItem(0)->icon(0).pixmap(16, 16).toImage().pixel(8, 8), 0xFFFF0000u);
  Form->Tree->Items()->Item(1)->SetStateIndex(7);  // out of the list: none
  EXPECT_TRUE(w->topLevelItem(0)->child(0)->icon(0).isNull());
  // Freeing the list clears the tree's reference and its pictures.
  FreeAndNil(Form->Images);
  EXPECT_EQ(Form->Tree->StateImages(), nullptr);
  EXPECT_TRUE(mixer->icon(0).isNull());
}

TEST_F(CommonControlsTest, TreeViewTakesClicksAndDoubleClicks) {
  Fill();
  Form->Show();
  auto* w = static_cast<QTreeWidget*>(Form->Tree->Widget());
  const QRect audio = w->visualItemRect(w->topLevelItem(1));
  QTest::mouseClick(w->viewport(), Qt::LeftButton, {}, audio.center());
  ASSERT_NE(Form->Tree->Selected(), nullptr);
  EXPECT_EQ(Form->Tree->Selected()->Text(), "Audio");
  EXPECT_EQ(Form->Tree->GetNodeAt(audio.center().x() + w->viewport()->x(), audio.center().y() + w->viewport()->y()),
            Form->Tree->Selected());
  QTest::mouseDClick(w->viewport(), Qt::LeftButton, {}, audio.center());
  EXPECT_EQ(Form->DblClicks, 1);
  // HideSelection False: the inactive selection keeps the active colours.
  EXPECT_EQ(w->palette().color(QPalette::Inactive, QPalette::Highlight),
            w->palette().color(QPalette::Active, QPalette::Highlight));
}

TEST_F(CommonControlsTest, PageControlShowsTheActiveSheetAndSwitchesOnTabClicks) {
  TPageControl* pc = Form->Pages;
  ASSERT_EQ(pc->PageCount(), 2);
  EXPECT_EQ(pc->ActivePage(), Form->Second);  // read from the file
  EXPECT_EQ(Form->First->PageIndex(), 0);
  EXPECT_EQ(Form->Second->PageControl(), pc);
  Form->Show();
  auto* bar = pc->Widget()->findChild<QTabBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->count(), 2);
  EXPECT_EQ(bar->tabText(0), "Pins");
  EXPECT_EQ(bar->currentIndex(), 1);
  EXPECT_FALSE(Form->First->Widget()->isVisible());
  EXPECT_TRUE(Form->Second->Widget()->isVisible());
  // The sheets fill the area below the tabs; an aligned child fills its sheet.
  const TRect r = pc->PageRect();
  EXPECT_GE(r.Top, bar->height());
  EXPECT_EQ(Form->Second->BoundsRect(), r);
  EXPECT_EQ(Form->Inner->Width(), r.Width());
  EXPECT_EQ(Form->Inner->Height(), r.Height());
  pc->SetHeight(200);
  EXPECT_EQ(Form->Inner->Height(), pc->PageRect().Height());
  // A click on the first tab shows it and runs OnChange.
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
  EXPECT_EQ(pc->ActivePage(), Form->First);
  EXPECT_EQ(Form->PageChanges, 1);
  EXPECT_TRUE(Form->First->Widget()->isVisible());
  EXPECT_FALSE(Form->Second->Widget()->isVisible());
  // Set in code: no OnChange. A sheet of another control is refused.
  pc->SetActivePageIndex(1);
  EXPECT_EQ(pc->ActivePage(), Form->Second);
  EXPECT_EQ(Form->PageChanges, 1);
  TTabSheet* loose = Create<TTabSheet>(Form);
  EXPECT_THROW(pc->SetActivePage(loose), EInvalidOperation);
  // Freeing the active sheet activates a neighbour; the tabs follow.
  FreeAndNil(Form->Second);
  EXPECT_EQ(pc->PageCount(), 1);
  EXPECT_EQ(pc->ActivePage(), Form->First);
  EXPECT_EQ(bar->count(), 1);
  // Written back, the sheets stand inside the page control.
  const String text = WriteComponentToText(Form);
  EXPECT_NE(text.find("  object Pages: TPageControl\n"), String::npos) << text;
  EXPECT_NE(text.find("    object First: TTabSheet\n"), String::npos) << text;
}

// OnChange of a tab click may free the page control: its tab bar is still
// handling the click then, so it stays until the loop deletes it.
TEST_F(CommonControlsTest, APageControlFreedByItsOnChangeOutlivesTheTabClick) {
  Form->Show();
  auto* bar = Form->Pages->Widget()->findChild<QTabBar*>();
  ASSERT_NE(bar, nullptr);
  const QPointer<QTabBar> alive(bar);
  int changes = 0;
  Form->Pages->OnChange = TNotifyEvent([&](TObject*) {
    ++changes;
    FreeAndNil(Form->Pages);
  });
  QTest::mousePress(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(Form->Pages, nullptr);
  EXPECT_FALSE(alive.isNull());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alive.isNull());
  // The sheets stay with the form.
  EXPECT_EQ(Form->First->Parent(), nullptr);
}

// Resizing a page control places each sheet; a sheet's OnResize may free a
// sheet meanwhile (itself or the next): the freed one is not touched again
// and the sheets left fill the page (under ASan: a use after free).
TEST_F(CommonControlsTest, ASheetFreedWhileThePagesArePlacedIsLeftAlone) {
  for (bool freeNext : {false, true}) {
    SCOPED_TRACE(freeNext ? "the next sheet" : "itself");
    if (!Form)
      Form = Create<TCommonForm>(nullptr);
    TTabSheet* victim = freeNext ? Form->Second : Form->First;
    TTabSheet* left = freeNext ? Form->First : Form->Second;
    Form->First->OnResize = TNotifyEvent([&](TObject*) {
      if (victim)
        std::exchange(victim, nullptr)->Free();
    });
    Form->Pages->SetHeight(Form->Pages->Height() + 30);
    EXPECT_EQ(victim, nullptr);
    ASSERT_EQ(Form->Pages->PageCount(), 1);
    EXPECT_EQ(Form->Pages->Pages(0), left);
    EXPECT_EQ(left->BoundsRect(), Form->Pages->PageRect());
    FreeAndNil(Form);
  }
}

TEST_F(CommonControlsTest, CheckBoxClicksWhenItsStateChanges) {
  TCheckBox* box = Form->Box;
  EXPECT_TRUE(box->Checked());  // read from the file without a click
  EXPECT_TRUE(Form->Clicks.empty());
  EXPECT_TRUE(static_cast<QCheckBox*>(box->Widget())->isChecked());
  box->SetChecked(true);
  EXPECT_TRUE(Form->Clicks.empty());
  box->SetChecked(false);
  EXPECT_EQ(Form->Clicks, (std::vector<bool>{false}));
  Form->Show();
  QTest::mouseClick(box->Widget(), Qt::LeftButton, {}, QPoint(6, box->Height() / 2));
  EXPECT_TRUE(box->Checked());
  EXPECT_EQ(Form->Clicks, (std::vector<bool>{false, true}));
}

TEST_F(CommonControlsTest, CheckListBoxKeepsCheckMarksTheUserToggles) {
  TCheckListBox* list = Form->Checks;
  ASSERT_EQ(list->Count(), 3);
  auto* w = static_cast<QListWidget*>(list->Widget());
  EXPECT_FALSE(list->Checked(1));
  list->SetChecked(1, true);
  EXPECT_EQ(w->item(1)->checkState(), Qt::Checked);
  EXPECT_EQ(Form->ClickChecks, 0);  // set in code: no event
  EXPECT_THROW(list->Checked(3), EListError);
  EXPECT_THROW(list->SetChecked(-1, true), EListError);
  // Space on the current item toggles it and runs OnClickCheck.
  Form->Show();
  list->SetFocus();
  list->SetItemIndex(2);
  QTest::keyClick(w, Qt::Key_Space);
  EXPECT_TRUE(list->Checked(2));
  EXPECT_EQ(Form->ClickChecks, 1);
  // A click on an item's check mark toggles it and makes it current.
  const QRect r = w->visualItemRect(w->item(0));
  QTest::mouseClick(w->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 9, r.center().y()));
  EXPECT_TRUE(list->Checked(0));
  EXPECT_EQ(list->ItemIndex(), 0);
  EXPECT_EQ(Form->ClickChecks, 2);
  // Marks stay with their index when items are added.
  list->Items()->Add("Tuner");
  EXPECT_TRUE(list->Checked(0));
  EXPECT_FALSE(list->Checked(3));
  EXPECT_EQ(w->item(3)->flags() & Qt::ItemIsUserCheckable, Qt::ItemIsUserCheckable);
}

}  // namespace
