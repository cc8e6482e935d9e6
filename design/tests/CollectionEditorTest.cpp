// The component collection editor through the designer: the inspector row,
// the modeless form bound by the row's dialog button, adding, inserting,
// deleting, reordering, renaming, enabling and dragging entries, and the
// form letting go when the collection's owner goes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <memory>

#include "controls/TRComponentCollection.h"
#include "design/TRComponentCollectionEditorFormUnit.h"
#include "platform/designer/DesignPackages.h"
#include "platform/designer/DesignResources.h"
#include "platform/designer/FormDesigner.h"
#include "platform/designer/PropertyGrid.h"

namespace {

// A component publishing a collection.
class TCollEdTestOwner : public TQBComponent {
  FV_CLASS(TCollEdTestOwner, TQBComponent)
  explicit TCollEdTestOwner(TComponent* AOwner) : TQBComponent(AOwner) {}
  void AfterConstruction() override {
    TQBComponent::AfterConstruction();
    FChannels.reset(Create<TTRComponentItems>(this, FLock));
  }
  void BeforeDestruction() override {
    FChannels.reset();
    TQBComponent::BeforeDestruction();
  }
  TTRComponentItems* GetChannels() const { return FChannels.get(); }
  std::unique_ptr<TTRComponentItems, TObjectFree> FChannels;
};

// Entries: one that can be disabled, one always enabled, one without enable.
class TCollEdTestChannel : public TTRComponentItem {
  FV_CLASS(TCollEdTestChannel, TTRComponentItem)
  explicit TCollEdTestChannel(TComponent* AOwner) : TTRComponentItem(AOwner) {}
  bool GetHasEnable() override { return true; }
  bool GetCanDisable() override { return true; }
  bool GetIsEnabled() override { return FOn; }
  void SetIsEnabled(bool Value) override { FOn = Value; }
  bool FOn = true;
};
class TCollEdTestFixed : public TTRComponentItem {
  FV_CLASS(TCollEdTestFixed, TTRComponentItem)
  explicit TCollEdTestFixed(TComponent* AOwner) : TTRComponentItem(AOwner) {}
  bool GetHasEnable() override { return true; }
};
class TCollEdTestPlain : public TTRComponentItem {
  FV_CLASS(TCollEdTestPlain, TTRComponentItem)
  explicit TCollEdTestPlain(TComponent* AOwner) : TTRComponentItem(AOwner) {}
};
// A component that is no collection entry.
class TCollEdTestStranger : public TComponent {
  FV_CLASS(TCollEdTestStranger, TComponent)
  explicit TCollEdTestStranger(TComponent* AOwner) : TComponent(AOwner) {}
};
class TCollEdTestForm : public TComponent {
  FV_CLASS(TCollEdTestForm, TComponent)
  explicit TCollEdTestForm(TComponent* AOwner) : TComponent(AOwner) {}
};

}  // namespace

FV_PUBLISHED(TCollEdTestOwner, .Prop("Channels", &TCollEdTestOwner::GetChannels))
FV_PUBLISHED(TCollEdTestChannel, )
FV_PUBLISHED(TCollEdTestFixed, )
FV_PUBLISHED(TCollEdTestPlain, )
FV_PUBLISHED(TCollEdTestStranger, )
FV_PUBLISHED(TCollEdTestForm, )

namespace {

// A 16 x 16 bitmap of 24 bits per pixel (a DIB without file header).
std::vector<unsigned char> CollEdTestDib() {
  std::vector<unsigned char> d(40 + 16 * 16 * 3, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      d[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put32(0, 40);
  put32(4, 16);
  put32(8, 16);
  d[12] = 1;
  d[14] = 24;
  for (std::size_t i = 40; i < d.size(); i += 3)
    d[i + 2] = 0xC0;  // red
  // The bottom-left pixel (the first of the bottom-up rows) is the mask colour.
  d[40] = d[41] = d[42] = 0xFF;
  return d;
}

// Answers the next message box once it shows (a few tries, then gives up),
// keeping its text.
struct TCollEdBoxWatch {
  String Shown;
  int Tries = 0;
};
void CollEdAnswerBox(const std::shared_ptr<TCollEdBoxWatch>& w) {
  QTimer::singleShot(5, [w] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      w->Shown = box->text().toStdString();
      box->close();
    } else if (++w->Tries < 200) {
      CollEdAnswerBox(w);
    }
  });
}

class CollectionEditor : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Application()->Initialize();
    RegisterClasses({&TCollEdTestForm::StaticClassInfo(), &TCollEdTestOwner::StaticClassInfo(),
                     &TCollEdTestChannel::StaticClassInfo(), &TCollEdTestFixed::StaticClassInfo(),
                     &TCollEdTestPlain::StaticClassInfo(), &TCollEdTestStranger::StaticClassInfo()});
    const auto kind = &TTRComponentItems::StaticClassInfo();
    TRRegisterCollectionComponent({kind}, TCollEdTestChannel::StaticClassInfo(), "Channels");
    TRRegisterCollectionComponent({kind}, TCollEdTestPlain::StaticClassInfo(), "Other");
    TRRegisterCollectionComponent({kind}, TCollEdTestFixed::StaticClassInfo(), "Channels");
    TRRegisterCollectionComponent({kind}, TCollEdTestStranger::StaticClassInfo(), "Other");
  }
  void SetUp() override {
    static const std::vector<unsigned char> dib = CollEdTestDib();
    designer::RegisterBitmapResource("CollEdTestModule", "TCOLLEDTESTCHANNEL16", dib.data(), dib.size());
    designer::SetPackagePath({FV_DESIGN_PACKAGES});
    designer::LoadPackage("TremsaBasicDsn");
    D = Make<TFormDesigner>(TCollEdTestForm::StaticClassInfo());
    Ins = std::make_unique<TObjectInspectorModel>(Ref<IDesigner>(D.get()), D.get());
    Owner = static_cast<TCollEdTestOwner*>(D->CreateComponent(&TCollEdTestOwner::StaticClassInfo(), nullptr, 0, 0, 0, 0));
    D->SelectComponent(Owner);
  }
  void TearDown() override {
    Ins.reset();
    D = nullptr;
    designer::UnloadPackage("TremsaBasicDsn");
    designer::UnregisterResources("CollEdTestModule");
    QApplication::processEvents();
  }

  int ChannelsRow() { return Ins->FindRow("Channels"); }
  // The row's dialog button: the editor bound to the owner's collection.
  TTRComponentCollectionEditorForm* Open() {
    Ins->EditRow(ChannelsRow());
    TTRComponentCollectionEditorForm* f = TRComponentCollectionEditorForm();
    EXPECT_NE(f, nullptr);
    return f;
  }
  TTreeNode* Node(TTRComponentCollectionEditorForm* f, const String& text) {
    for (Integer i = 0; i < f->TreeView->Items()->Count(); ++i)
      if (f->TreeView->Items()->Item(i)->Text() == text)
        return f->TreeView->Items()->Item(i);
    ADD_FAILURE() << "no node " << text;
    return nullptr;
  }
  // Runs a command as its button does (the update first; nothing when disabled).
  bool Run(TTRComponentCollectionEditorForm* f, TAction* a) { return a->UpdateAndExecute(); }
  TComponent* AddOf(TTRComponentCollectionEditorForm* f, const TClassInfo& cls, TAction* how = nullptr) {
    f->TreeView->SetSelected(Node(f, cls.Name));
    const int before = f->ListView->Items()->Count();
    Run(f, how ? how : f->AddAction);
    EXPECT_EQ(f->ListView->Items()->Count(), before + 1);
    auto* e = static_cast<ITRComponentItem*>(f->ListView->Selected()->Data);
    return e->GetComponentInstance();
  }
  std::vector<String> ListNames(TTRComponentCollectionEditorForm* f) {
    std::vector<String> out;
    for (Integer i = 0; i < f->ListView->Items()->Count(); ++i)
      out.push_back(f->ListView->Items()->Item(i)->Caption());
    return out;
  }
  std::vector<String> CollectionNames() {
    std::vector<String> out;
    for (Integer i = 0; i < Owner->GetChannels()->GetCount(); ++i)
      out.push_back(Owner->GetChannels()->GetItem(i)->GetComponentInstance()->Name());
    return out;
  }
  void Select(TTRComponentCollectionEditorForm* f, int index) {
    f->ListView->SetSelected(f->ListView->Items()->Item(index));
  }
  // A point on a list entry (list coordinates), found by asking the list.
  TPoint ItemPoint(TTRComponentCollectionEditorForm* f, int index) {
    TListItem* item = f->ListView->Items()->Item(index);
    for (Integer y = 0; y < f->ListView->Height(); ++y)
      if (f->ListView->GetItemAt(60, y) == item && f->ListView->GetItemAt(60, y + 3) == item)
        return TPoint{60, y + 2};
    ADD_FAILURE() << "entry " << index << " is not on the list";
    return TPoint{};
  }
  TPoint NodePoint(TTRComponentCollectionEditorForm* f, TTreeNode* node) {
    for (Integer y = 0; y < f->TreeView->Height(); ++y)
      for (Integer x = 4; x < f->TreeView->Width(); x += 8)
        if (f->TreeView->GetNodeAt(x, y) == node && f->TreeView->GetNodeAt(x, y + 3) == node)
          return TPoint{x, y + 2};
    ADD_FAILURE() << "node " << node->Text() << " is not on the tree";
    return TPoint{};
  }
  // A point of To's client area in From's coordinates.
  static TPoint Across(TControl* To, TControl* From, TPoint p) {
    const TPoint a = To->ClientToScreen(p), o = From->ClientToScreen(TPoint{0, 0});
    return TPoint{a.X - o.X, a.Y - o.Y};
  }
  // Presses on From at Start (which selects what lies there, as a press
  // does), moves past the threshold, lets go at End (in From's
  // coordinates), as the mouse handlers see it.
  void Drag(TTRComponentCollectionEditorForm* f, TControl* From, TPoint Start, TPoint End) {
    if (From == f->ListView) {
      f->ListView->SetSelected(f->ListView->GetItemAt(Start.X, Start.Y));
      f->ListViewMouseDown(From, mbLeft, {}, Start.X, Start.Y);
      f->ListViewMouseMove(From, {}, Start.X + 10, Start.Y);
      f->ListViewMouseUp(From, mbLeft, {}, End.X, End.Y);
    } else {
      f->TreeView->SetSelected(f->TreeView->GetNodeAt(Start.X, Start.Y));
      f->TreeViewMouseDown(From, mbLeft, {}, Start.X, Start.Y);
      f->TreeViewMouseMove(From, {}, Start.X + 10, Start.Y);
      f->TreeViewMouseUp(From, mbLeft, {}, End.X, End.Y);
    }
  }

  Ref<TFormDesigner> D;
  std::unique_ptr<TObjectInspectorModel> Ins;
  TCollEdTestOwner* Owner = nullptr;
};

}  // namespace

TEST_F(CollectionEditor, TheRowShowsTheCountAndBindsTheEditorWithItsClassTree) {
  ASSERT_GE(ChannelsRow(), 0);
  EXPECT_EQ(Ins->RowValue(ChannelsRow()), "0 Items");
  EXPECT_TRUE(Ins->RowAttributes(ChannelsRow()).Contains(paDialog));
  // Asking for the value makes the form, unbound.
  TTRComponentCollectionEditorForm* f = TRComponentCollectionEditorForm();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Caption(), "Components");
  EXPECT_EQ(f->Items, nullptr);

  ASSERT_EQ(Open(), f);
  EXPECT_TRUE(f->Visible());
  EXPECT_EQ(f->Items, Owner->GetChannels());
  EXPECT_EQ(f->Caption(), "Components editor : CollEdTestOwner1");
  // Groups in registration order, classes under them; a stranger class is
  // listed too (adding it fails on the cast).
  ASSERT_EQ(f->TreeView->Items()->RootCount(), 2);
  EXPECT_EQ(f->TreeView->Items()->Root(0)->Text(), "Channels");
  EXPECT_EQ(f->TreeView->Items()->Root(1)->Text(), "Other");
  EXPECT_EQ(f->TreeView->Items()->Root(0)->Count(), 2);
  // The icons: the class's 16 px bitmap from a loaded module, else the default.
  struct Row {
    const char* Class;
    Integer Image;
  } rows[] = {{"Channels", 0}, {"TCollEdTestChannel", 2}, {"TCollEdTestFixed", 1}, {"TCollEdTestPlain", 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Class);
    EXPECT_EQ(Node(f, r.Class)->StateIndex(), r.Image);
  }
  EXPECT_EQ(f->ClassesImageList->Count(), 3);
  const std::vector<Cardinal>& px = f->ClassesImageList->Pixels(2);
  EXPECT_EQ(px[8 * 16 + 8] & 0xFFFFFF, 0xC00000u);

  for (int i = 0; i < 3; ++i)
    AddOf(f, TCollEdTestChannel::StaticClassInfo());
  EXPECT_EQ(Ins->RowValue(ChannelsRow()), "3 Items");
  // The entry's image is its class node's.
  EXPECT_EQ(f->ListView->Items()->Item(0)->ImageIndex(), 2);
  EXPECT_EQ(f->ListView->Items()->Item(0)->SubItems()->Strings(0), "TCollEdTestChannel");
}

TEST_F(CollectionEditor, AddInsertAndDeleteKeepTheCollectionInTheListsOrder) {
  TTRComponentCollectionEditorForm* f = Open();
  const int modified = D->ModifiedCount();
  AddOf(f, TCollEdTestChannel::StaticClassInfo());
  AddOf(f, TCollEdTestPlain::StaticClassInfo());
  AddOf(f, TCollEdTestFixed::StaticClassInfo());
  EXPECT_GT(D->ModifiedCount(), modified);
  // The components are the form's; the one made to be freed at once is gone.
  EXPECT_EQ(ListNames(f), (std::vector<String>{"CollEdTestChannel1", "CollEdTestPlain1", "CollEdTestFixed1"}));
  EXPECT_EQ(D->GetRoot()->ComponentCount(), 4);
  EXPECT_EQ(CollectionNames(), ListNames(f));

  // Insert goes before the selected entry, in the collection as in the list.
  struct Row {
    const char* Name;
    int Selected;
    std::vector<String> After;
  } rows[] = {
      {"before the second", 1,
       {"CollEdTestChannel1", "CollEdTestChannel2", "CollEdTestPlain1", "CollEdTestFixed1"}},
      {"before the first", 0,
       {"CollEdTestChannel3", "CollEdTestChannel1", "CollEdTestChannel2", "CollEdTestPlain1", "CollEdTestFixed1"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    Select(f, r.Selected);
    AddOf(f, TCollEdTestChannel::StaticClassInfo(), f->InsertAction);
    EXPECT_EQ(f->ListView->Selected()->Index(), r.Selected);
    EXPECT_EQ(ListNames(f), r.After);
    EXPECT_EQ(CollectionNames(), r.After);
  }

  // Delete frees the component; the next selection is the entry below, at
  // the end the one above.
  Select(f, 1);
  ASSERT_TRUE(Run(f, f->DeleteAction));
  EXPECT_EQ(D->GetRoot()->FindComponent("CollEdTestChannel1"), nullptr);
  EXPECT_EQ(f->ListView->Selected()->Caption(), "CollEdTestChannel2");
  Select(f, 3);
  ASSERT_TRUE(Run(f, f->DeleteAction));
  EXPECT_EQ(f->ListView->Selected()->Caption(), "CollEdTestPlain1");
  EXPECT_EQ(ListNames(f), (std::vector<String>{"CollEdTestChannel3", "CollEdTestChannel2", "CollEdTestPlain1"}));
  EXPECT_EQ(CollectionNames(), ListNames(f));
  EXPECT_TRUE(f->Visible());

  // A class that is no collection entry: the cast fails, the designer has
  // made the component already.
  f->TreeView->SetSelected(Node(f, "TCollEdTestStranger"));
  EXPECT_THROW(f->AddActionExecute(f), EIntfCastError);
  EXPECT_NE(D->GetRoot()->FindComponent("CollEdTestStranger1"), nullptr);
  EXPECT_EQ(f->ListView->Items()->Count(), 3);
}

TEST_F(CollectionEditor, UpAndDownExchangeNeighboursWhereTheyAreEnabled) {
  TTRComponentCollectionEditorForm* f = Open();
  f->TreeView->SetSelected(nullptr);
  struct Row {
    int Count;
    int Selected;
    bool Up, Down;
  } rows[] = {{1, 0, false, false}, {3, 0, false, true}, {3, 1, true, true}, {3, 2, true, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.Count) + " entries, selected " + std::to_string(r.Selected));
    while (f->ListView->Items()->Count() < r.Count)
      AddOf(f, TCollEdTestChannel::StaticClassInfo());
    Select(f, r.Selected);
    bool handled = false;
    f->ActionList1Update(f->UpAction, handled);
    EXPECT_EQ(f->UpAction->Enabled(), r.Up);
    EXPECT_EQ(f->DownAction->Enabled(), r.Down);
    EXPECT_EQ(f->InsertAction->Enabled(), true);
  }
  // [1 2 3], the second selected: Up gives [2 1 3] with 2 still selected, Down back.
  Select(f, 1);
  const int modified = D->ModifiedCount();
  ASSERT_TRUE(Run(f, f->UpAction));
  EXPECT_EQ(ListNames(f), (std::vector<String>{"CollEdTestChannel2", "CollEdTestChannel1", "CollEdTestChannel3"}));
  EXPECT_EQ(CollectionNames(), ListNames(f));
  EXPECT_EQ(f->ListView->Selected()->Caption(), "CollEdTestChannel2");
  EXPECT_GT(D->ModifiedCount(), modified);
  ASSERT_TRUE(Run(f, f->DownAction));
  ASSERT_TRUE(Run(f, f->DownAction));
  EXPECT_EQ(ListNames(f), (std::vector<String>{"CollEdTestChannel1", "CollEdTestChannel3", "CollEdTestChannel2"}));
  EXPECT_EQ(CollectionNames(), ListNames(f));
  // The last one: Down is disabled.
  EXPECT_FALSE(Run(f, f->DownAction));
  EXPECT_EQ(CollectionNames(), ListNames(f));
}

TEST_F(CollectionEditor, RenamingInTheListRenamesTheComponentOrReportsTheName) {
  TTRComponentCollectionEditorForm* f = Open();
  AddOf(f, TCollEdTestChannel::StaticClassInfo());
  TComponent* second = AddOf(f, TCollEdTestChannel::StaticClassInfo());
  TListItem* item = f->ListView->Items()->Item(1);
  auto watch = std::make_shared<TCollEdBoxWatch>();
  auto answerBox = [watch] {
    watch->Tries = 0;
    CollEdAnswerBox(watch);
  };
  String& shown = watch->Shown;
  struct Row {
    const char* Typed;
    const char* Name;
    const char* Box;
  } rows[] = {
      {" Left ", "Left", ""},
      {"1st", "Left", "Invalid name : 1st"},
      {"CollEdTestChannel1", "Left", "Invalid name : CollEdTestChannel1"},
      {"Right", "Right", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Typed);
    shown.clear();
    bool allow = true;
    f->ListViewEditing(f->ListView, item, allow);
    EXPECT_FALSE(f->CloseButton->Default);
    EXPECT_FALSE(f->EnableDrag);
    String text = r.Typed;
    if (*r.Box)
      answerBox();
    f->ListViewEdited(f->ListView, item, text);
    EXPECT_EQ(text, r.Name);  // the caption becomes the actual name
    EXPECT_EQ(second->Name(), r.Name);
    EXPECT_EQ(shown, r.Box);
    EXPECT_TRUE(f->CloseButton->Default);
    EXPECT_TRUE(f->CloseButton->Cancel);
  }
  // Until the posted message has come, the first press only turns dragging
  // back on; afterwards a press on an entry prepares a drag.
  const TPoint p = ItemPoint(f, 0);
  f->ListViewMouseDown(f->ListView, mbLeft, {}, p.X, p.Y);
  EXPECT_TRUE(f->EnableDrag);
  EXPECT_FALSE(f->PrepareForDragFlag);
  bool allow = true;
  String text = "Middle";
  f->ListViewEditing(f->ListView, item, allow);
  f->ListViewEdited(f->ListView, item, text);
  EXPECT_FALSE(f->EnableDrag);
  Application()->ProcessMessages();
  EXPECT_TRUE(f->EnableDrag);
  f->ListViewMouseDown(f->ListView, mbLeft, {}, p.X, p.Y);
  EXPECT_TRUE(f->PrepareForDragFlag);
  f->ListViewMouseUp(f->ListView, mbLeft, {}, p.X, p.Y);
  EXPECT_FALSE(f->PrepareForDragFlag);
}

TEST_F(CollectionEditor, DragsAddMoveAndDelete) {
  TTRComponentCollectionEditorForm* f = Open();
  for (int i = 0; i < 3; ++i)
    AddOf(f, TCollEdTestChannel::StaticClassInfo());
  QApplication::processEvents();
  // An entry dropped on another goes before it; on empty space to the end.
  Select(f, 2);
  Drag(f, f->ListView, ItemPoint(f, 2), ItemPoint(f, 0));
  EXPECT_EQ(ListNames(f), (std::vector<String>{"CollEdTestChannel3", "CollEdTestChannel1", "CollEdTestChannel2"}));
  EXPECT_EQ(CollectionNames(), ListNames(f));
  EXPECT_EQ(f->ListView->Selected()->Caption(), "CollEdTestChannel3");
  EXPECT_EQ(f->DragFrom, nullptr);
  Drag(f, f->ListView, ItemPoint(f, 0), TPoint{60, f->ListView->Height() - 4});
  EXPECT_EQ(ListNames(f), (std::vector<String>{"CollEdTestChannel1", "CollEdTestChannel2", "CollEdTestChannel3"}));
  EXPECT_EQ(CollectionNames(), ListNames(f));
  // A press that does not move far enough starts nothing.
  Select(f, 0);
  const TPoint p = ItemPoint(f, 0);
  f->ListViewMouseDown(f->ListView, mbLeft, {}, p.X, p.Y);
  f->ListViewMouseMove(f->ListView, {}, p.X + 3, p.Y + 3);
  f->ListViewMouseUp(f->ListView, mbLeft, {}, ItemPoint(f, 2).X, ItemPoint(f, 2).Y);
  EXPECT_EQ(CollectionNames(), (std::vector<String>{"CollEdTestChannel1", "CollEdTestChannel2", "CollEdTestChannel3"}));

  // A class dragged from the tree onto an entry is added there.
  TTreeNode* plain = Node(f, "TCollEdTestPlain");
  Drag(f, f->TreeView, NodePoint(f, plain), Across(f->ListView, f->TreeView, ItemPoint(f, 1)));
  EXPECT_EQ(ListNames(f), (std::vector<String>{"CollEdTestChannel1", "CollEdTestPlain1", "CollEdTestChannel2",
                                               "CollEdTestChannel3"}));
  EXPECT_EQ(CollectionNames(), ListNames(f));
  // An entry dragged onto the tree is deleted.
  Select(f, 1);
  Drag(f, f->ListView, ItemPoint(f, 1), Across(f->TreeView, f->ListView, NodePoint(f, plain)));
  EXPECT_EQ(D->GetRoot()->FindComponent("CollEdTestPlain1"), nullptr);
  EXPECT_EQ(CollectionNames(), (std::vector<String>{"CollEdTestChannel1", "CollEdTestChannel2", "CollEdTestChannel3"}));
  EXPECT_EQ(CollectionNames(), ListNames(f));
}

TEST_F(CollectionEditor, EnableStatesAndTheirToggle) {
  TTRComponentCollectionEditorForm* f = Open();
  auto* channel = static_cast<TCollEdTestChannel*>(AddOf(f, TCollEdTestChannel::StaticClassInfo()));
  AddOf(f, TCollEdTestFixed::StaticClassInfo());
  AddOf(f, TCollEdTestPlain::StaticClassInfo());
  struct Row {
    int Index;
    Integer Before, After;
  } rows[] = {{0, 1, 0}, {1, 2, 2}, {2, -1, -1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Index);
    TListItem* item = f->ListView->Items()->Item(r.Index);
    EXPECT_EQ(item->StateIndex(), r.Before);
    Select(f, r.Index);
    char space = ' ';
    f->ListViewKeyPress(f->ListView, space);
    EXPECT_EQ(item->StateIndex(), r.After);
  }
  EXPECT_FALSE(channel->FOn);
  f->ChangeEnable(f->ListView->Items()->Item(0));
  EXPECT_TRUE(channel->FOn);
  EXPECT_EQ(f->ListView->Items()->Item(0)->StateIndex(), 1);
}

TEST_F(CollectionEditor, TheNameFieldFiltersAndNamesNewEntries) {
  struct Row {
    const char* Typed;
    const char* Kept;
  } filters[] = {{"1ab-", "ab"}, {"Tank", "Tank"}, {"_x y9", "xy9"}, {"123", ""}, {"", ""}};
  for (const Row& r : filters) {
    SCOPED_TRACE(r.Typed);
    EXPECT_EQ(TRCollectionNameFilter(r.Typed), r.Kept);
  }
  TTRComponentCollectionEditorForm* f = Open();
  f->NameEdit->SetText("1ab-");
  EXPECT_EQ(f->NameEdit->Text(), "ab");
  for (char typed : {'-', ' ', '.'}) {
    char k = typed;
    f->NameEditKeyPress(f->NameEdit, k);
    EXPECT_EQ(k, 0) << typed;
  }
  for (char typed : {'a', '7', '\b'}) {
    char k = typed;
    f->NameEditKeyPress(f->NameEdit, k);
    EXPECT_EQ(k, typed);
  }
  // UniqueName drops one leading "T": the editor puts one more in front.
  struct Named {
    const char* Typed;
    const char* Name;
  } names[] = {{"Tank", "Tank1"}, {"Gauge", "Gauge1"}, {"Tank", "Tank2"}};
  for (const Named& n : names) {
    SCOPED_TRACE(n.Typed);
    f->NameEdit->SetText(n.Typed);
    EXPECT_EQ(AddOf(f, TCollEdTestChannel::StaticClassInfo())->Name(), n.Name);
  }
}

TEST_F(CollectionEditor, TheEditorLetsGoWhenTheOwnerOrAnEntryGoesBehindItsBack) {
  struct Row {
    const char* Name;
    bool OwnerGoes;
  } rows[] = {{"the owner", true}, {"an entry", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    if (!Owner)
      Owner = static_cast<TCollEdTestOwner*>(
          D->CreateComponent(&TCollEdTestOwner::StaticClassInfo(), nullptr, 0, 0, 0, 0));
    D->SelectComponent(Owner);
    TTRComponentCollectionEditorForm* f = Open();
    TComponent* entry = AddOf(f, TCollEdTestChannel::StaticClassInfo());
    ASSERT_TRUE(f->Visible());
    if (r.OwnerGoes) {
      D->DeleteComponent(Owner);
      Owner = nullptr;
    } else {
      D->DeleteComponent(entry);
    }
    EXPECT_FALSE(f->Visible());
    EXPECT_EQ(f->Items, nullptr);
    EXPECT_EQ(f->Designer.get(), nullptr);
    EXPECT_EQ(f->CurrentOwner, nullptr);
    EXPECT_EQ(f->ListView->Items()->Count(), 0);
    EXPECT_EQ(f->Caption(), "Components editor");
  }
  // OK hides the form and keeps its binding.
  TTRComponentCollectionEditorForm* f = Open();
  f->CloseButton->Click();
  EXPECT_FALSE(f->Visible());
  EXPECT_EQ(f->Items, Owner->GetChannels());
}

// A name typed in the list follows the designer's rules for names: no blank
// name (the form's text could not refer to the entry) and not the root's
// (a reference to the entry would read back as one to the root).
TEST_F(CollectionEditor, RenamingInTheListKeepsTheDesignersRulesForNames) {
  D->RenameComponent(D->GetRoot(), "Form1");
  TTRComponentCollectionEditorForm* f = Open();
  TComponent* entry = AddOf(f, TCollEdTestChannel::StaticClassInfo());
  TListItem* item = f->ListView->Items()->Item(0);
  const String name = entry->Name();
  auto watch = std::make_shared<TCollEdBoxWatch>();
  for (const char* typed : {"", "   ", "Form1", "form1"}) {
    SCOPED_TRACE(std::string("'") + typed + "'");
    watch->Shown.clear();
    watch->Tries = 0;
    CollEdAnswerBox(watch);
    bool allow = true;
    f->ListViewEditing(f->ListView, item, allow);
    String text = typed;
    const int modified = D->ModifiedCount();
    f->ListViewEdited(f->ListView, item, text);
    EXPECT_EQ(entry->Name(), name);
    EXPECT_EQ(text, name);
    EXPECT_EQ(watch->Shown, String("Invalid name : ") + typed);
    EXPECT_EQ(D->ModifiedCount(), modified);
  }
}
