// Controls as collection entries and the element entries.
#include <gtest/gtest.h>

#include "controls/FMX.TRControlCollection.h"
#include "controls/FMX.TRControlCollectionTesting.h"
#include "platform/fmx/Forms.h"
#include "rtl/Filer.h"

namespace {

// Checks how controls and elements behave as entries of a collection: ordering, joining and
// leaving, streaming to text and back, and shutdown. A root form and a panel each own and publish
// a collection, so the same item can be listed under either. An item that joins is taken from its
// visual parent and put on the shared parking form, while its parent component becomes the owner
// of the list. The text tests need the classes registered first, because the reader creates
// objects from class names.
struct CCFixture : ::testing::Test {
  void SetUp() override { fmx::EnsureApp(); }
};

// Releases through TObjectFree instead of plain delete. Components created with an owner are held
// as raw pointers in these tests, so that they are not released twice.
template <class T>
using CCOwned = std::unique_ptr<T, TObjectFree>;

class TCCCountingItems : public TTRComponentItems {
  FV_CLASS(TCCCountingItems, TTRComponentItems)
  using TTRComponentItems::TTRComponentItems;
  // Counts change notices, so a test can show that an operation which should do nothing really
  // sent none.
  int Changes = 0;

protected:
  void NotifyProp() override { ++Changes; }
};
FV_PUBLISHED(TCCCountingItems, )

class TCCItem : public TTRCustomControlItem {
  FV_CLASS(TCCItem, TTRCustomControlItem)
  explicit TCCItem(TComponent* AOwner) : TTRCustomControlItem(AOwner) {}
};
FV_PUBLISHED(TCCItem, )

// A form root that publishes a collection and an unrelated object.
class TCCRoot : public fmx::TForm {
  FV_CLASS(TCCRoot, fmx::TForm)
  explicit TCCRoot(TComponent* AOwner)
      : fmx::TForm(AOwner), FItems(Create<TCCCountingItems>(this, TQBLock::Create())), FBrush(Create<fmx::TBrush>()) {}
  TCCCountingItems* Items() const { return FItems.get(); }
  fmx::TBrush* Brush() const { return FBrush.get(); }

private:
  // Members are destroyed before the base form, so this collection goes before anything the base
  // destructor releases.
  CCOwned<TCCCountingItems> FItems;
  CCOwned<fmx::TBrush> FBrush;
};
// The published name is what _OwnerCollection refers to in the text. Brush is there as a name that
// resolves to an object which is not a collection.
FV_PUBLISHED(TCCRoot, .Prop("Items", [](const TCCRoot& r) { return r.Items(); })
                          .Prop("Brush", [](const TCCRoot& r) { return r.Brush(); }))

// A panel that publishes a collection; and one named like the glass panel.
class TCCPanel : public fmx::TControl {
  FV_CLASS(TCCPanel, fmx::TControl)
  explicit TCCPanel(TComponent* AOwner)
      : fmx::TControl(AOwner), FItems(Create<TCCCountingItems>(this, TQBLock::Create())), FBrush(Create<fmx::TBrush>()) {}
  TCCCountingItems* Items() const { return FItems.get(); }
  fmx::TBrush* Brush() const { return FBrush.get(); }

private:
  CCOwned<TCCCountingItems> FItems;
  CCOwned<fmx::TBrush> FBrush;
};
FV_PUBLISHED(TCCPanel, .Prop("Items", [](const TCCPanel& p) { return p.Items(); })
                           .Prop("Brush", [](const TCCPanel& p) { return p.Brush(); }))

class TWDGlassPanel : public TCCPanel {
  // Adds nothing to TCCPanel, Items included, so a different result while reading can only come
  // from the class itself. The table below expects a child to stay on this panel but to join Items
  // on a plain TCCPanel.
  FV_CLASS(TWDGlassPanel, TCCPanel)
  using TCCPanel::TCCPanel;
};
FV_PUBLISHED(TWDGlassPanel, )

void CCRegister() {
  RegisterClasses({&TCCRoot::StaticClassInfo(), &TCCItem::StaticClassInfo(), &TCCPanel::StaticClassInfo(),
                   &TWDGlassPanel::StaticClassInfo()});
}

// Turns the list order into names, which lets a test compare a whole order with one literal.
std::vector<String> CCNames(TTRComponentItems* l) {
  std::vector<String> n;
  for (Integer i = 0; i < l->GetCount(); ++i)
    n.push_back(l->GetItem(i)->GetComponentInstance()->Name());
  return n;
}

TEST_F(CCFixture, SetIndexClampsAndExchangesTable) {
  struct Row {
    const char* Item;
    Integer Index;
    std::vector<String> Want;
  };
  // Each row starts from A, B, C, D. For C to -5 the index is clamped to 0 and C changes places
  // with A, giving C, B, A, D; a move would have given C, A, B, D.
  const Row rows[] = {
      {"C", -5, {"C", "B", "A", "D"}},  // exchanged with the first, not moved
      {"A", 99, {"D", "B", "C", "A"}},  // exchanged with the last
      {"B", 2, {"A", "C", "B", "D"}},
      {"B", 1, {"A", "B", "C", "D"}},   // its own place: nothing
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(String(r.Item) + " to " + std::to_string(r.Index));
    // A fresh root for each row, so one exchange does not affect the next row's starting order.
    CCOwned<TCCRoot> root(Create<TCCRoot>(nullptr));
    for (const char* n : {"A", "B", "C", "D"}) {
      auto* c = Create<TCCItem>(root.get());
      c->SetName(n);
      c->SetList(root->Items());
    }
    dynamic_cast<TCCItem*>(root->FindComponent(r.Item))->SetIndex(r.Index);
    EXPECT_EQ(CCNames(root->Items()), r.Want);
  }
  // Without a list there is no position to set: the call is harmless and the index stays -1.
  CCOwned<TCCItem> free(Create<TCCItem>(nullptr));
  free->SetIndex(3);
  EXPECT_EQ(free->GetIndex(), -1);
}

TEST_F(CCFixture, MoveBesideExchangeRotatesTheEntriesBetween) {
  CCOwned<TCCRoot> root(Create<TCCRoot>(nullptr));
  for (const char* n : {"A", "B", "C", "X"}) {
    auto* c = Create<TCCItem>(root.get());
    c->SetName(n);
    c->SetList(root->Items());
  }
  // Unlike SetIndex, Move shifts the entries between: X goes from 3 to 1, and B and C each step
  // one place back.
  root->Items()->Move(3, 1);  // insert X before B
  EXPECT_EQ(CCNames(root->Items()), (std::vector<String>{"A", "X", "B", "C"}));
  // From A, X, B, C the first entry goes to the end and the others step forward. An exchange would
  // have given C, X, B, A.
  root->Items()->Move(0, 3);
  EXPECT_EQ(CCNames(root->Items()), (std::vector<String>{"X", "B", "C", "A"}));
  // With four entries the last valid target is 3. The failed call must leave the order as it was,
  // so the index has to be checked before anything is taken out.
  EXPECT_THROW(root->Items()->Move(0, 4), EListError);
  EXPECT_EQ(CCNames(root->Items()), (std::vector<String>{"X", "B", "C", "A"}));
}

TEST_F(CCFixture, JoiningParksLeavingKeepsTheParent) {
  CCOwned<TCCRoot> root(Create<TCCRoot>(nullptr));
  auto* panel = Create<TCCPanel>(root.get());
  panel->SetParent(root.get());
  auto* c = Create<TCCItem>(root.get());
  c->SetParent(panel);
  EXPECT_FALSE(c->IsContained());
  EXPECT_FALSE(c->HasParent() && c->GetParentComponent() == root.get());
  c->SetList(root->Items());
  EXPECT_EQ(c->Parent(), QBParkingForm());
  EXPECT_TRUE(c->IsContained());
  EXPECT_TRUE(c->HasParent());
  // The parent component is the list's owner, not the parking form that is now the visual parent.
  // Streaming depends on this difference.
  EXPECT_EQ(c->GetParentComponent(), root.get());
  EXPECT_EQ(c->GetListOwner(), root.get());
  const int changes = root->Items()->Changes;
  c->SetList(root->Items());  // the same list: nothing
  EXPECT_EQ(root->Items()->Changes, changes);
  c->SetList(nullptr);
  EXPECT_EQ(root->Items()->GetCount(), 0);
  // Leaving does not bring back the panel that was the parent before joining; the control stays on
  // the parking form.
  EXPECT_EQ(c->Parent(), QBParkingForm());
  // Setting the parent component outside loading joins the collection it publishes.
  c->SetParentComponent(panel);
  EXPECT_EQ(c->GetList(), panel->Items());
  EXPECT_TRUE(c->IsContained());
  // Enabled is visibility for a control entry.
  c->SetIsEnabled(false);
  EXPECT_FALSE(c->Visible());
  EXPECT_TRUE(c->GetHasEnable() && c->GetCanDisable());
  // Freed: it leaves its collection.
  c->Free();
  EXPECT_EQ(panel->Items()->GetCount(), 0);
}

TEST_F(CCFixture, ReadingIntoAParentTable) {
  CCRegister();
  struct Row {
    const char* Name;
    const char* Text;
    // Compared with both IsContained and the presence of a list, so being parked and being listed
    // must agree.
    bool WantParked;
    // Null means the visual parent is not checked for that row.
    const char* WantParent;
  };
  // The last two rows name something that is no collection or does not exist. Either way the
  // reader must carry on and leave the item on its panel.
  const Row rows[] = {
      {"a panel publishing a collection", "object Root: TCCRoot\n object P: TCCPanel\n  object I: TCCItem\n  end\n end\nend\n",
       true, nullptr},
      {"a glass panel keeps its child",
       "object Root: TCCRoot\n object P: TWDGlassPanel\n  object I: TCCItem\n  end\n end\nend\n", false, "P"},
      {"_OwnerCollection naming the collection",
       "object Root: TCCRoot\n object I: TCCItem\n  _OwnerCollection = Items\n end\nend\n", true, nullptr},
      {"_OwnerCollection naming another object",
       "object Root: TCCRoot\n object P: TWDGlassPanel\n  object I: TCCItem\n   _OwnerCollection = Brush\n  end\n "
       "end\nend\n",
       false, "P"},
      {"a stale _OwnerCollection",
       "object Root: TCCRoot\n object P: TWDGlassPanel\n  object I: TCCItem\n   _OwnerCollection = Gone\n  end\n "
       "end\nend\n",
       false, "P"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    CCOwned<TCCRoot> root(Create<TCCRoot>(nullptr));
    ReadComponentFromText(r.Text, root.get());
    auto* item = dynamic_cast<TCCItem*>(root->FindComponent("I"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->IsContained(), r.WantParked);
    EXPECT_EQ(item->GetList() != nullptr, r.WantParked);
    if (r.WantParent) {
      EXPECT_EQ(item->Parent(), root->FindComponent(r.WantParent));
    }
  }
}

TEST_F(CCFixture, AParkedItemRoundTripsThroughTheWriterAndReader) {
  CCRegister();
  CCOwned<TCCRoot> root(Create<TCCRoot>(nullptr));
  root->SetName("Root");
  auto* panel = Create<TCCPanel>(root.get());
  panel->SetName("Panel");
  panel->SetParent(root.get());
  auto* a = Create<TCCItem>(root.get());
  a->SetName("A");
  a->SetList(root->Items());
  auto* b = Create<TCCItem>(root.get());
  b->SetName("B");
  // Both collections are published as Items, so the name alone does not tell them apart; the
  // checks after reading show that each item finds the right one.
  b->SetList(panel->Items());
  const String text = WriteComponentToText(root.get());
  EXPECT_NE(text.find("_OwnerCollection = Items"), String::npos) << text;
  CCOwned<TCCRoot> back(Create<TCCRoot>(nullptr));
  ReadComponentFromText(text, back.get());
  auto* a2 = dynamic_cast<TCCItem*>(back->FindComponent("A"));
  auto* b2 = dynamic_cast<TCCItem*>(back->FindComponent("B"));
  auto* p2 = dynamic_cast<TCCPanel*>(back->FindComponent("Panel"));
  ASSERT_TRUE(a2 && b2 && p2);
  EXPECT_EQ(a2->GetList(), back->Items());
  EXPECT_EQ(b2->GetList(), p2->Items());
  EXPECT_TRUE(a2->IsContained());
  EXPECT_TRUE(b2->IsContained());
  // Writing the copy again must give identical text, which also catches differences the checks
  // above do not look at.
  EXPECT_EQ(WriteComponentToText(back.get()), text);
}

TEST_F(CCFixture, NoOwnerCollectionWhenTheOwnerDoesNotPublishTheList) {
  CCRegister();
  CCOwned<TCCRoot> root(Create<TCCRoot>(nullptr));
  root->SetName("Root");
  // The root owns this list but no property returns it, so the writer has no name to put down.
  CCOwned<TCCCountingItems> hidden(Create<TCCCountingItems>(root.get(), TQBLock::Create()));
  auto* a = Create<TCCItem>(root.get());
  a->SetName("A");
  a->SetList(hidden.get());
  const String text = WriteComponentToText(root.get());
  EXPECT_EQ(text.find("_OwnerCollection"), String::npos) << text;
  CCOwned<TCCRoot> back(Create<TCCRoot>(nullptr));
  // Only the absence of an exception is required; where the item ends up is left open.
  EXPECT_NO_THROW(ReadComponentFromText(text, back.get()));
  // Freed while its list still exists. The list, declared after the root, is then destroyed before
  // it.
  a->Free();
}

class TCCElement : public TQBComponentElement {
  FV_CLASS(TCCElement, TQBComponentElement)
  explicit TCCElement(TComponent* AOwner) : TQBComponentElement(AOwner) {}
};
FV_PUBLISHED(TCCElement, )

TEST_F(CCFixture, ElementsRepaintTheirOwnerAndRegisterPerKind) {
  CCOwned<TCCRoot> root(Create<TCCRoot>(nullptr));
  // The callbacks hold these by reference, so they are declared before the list and outlive it.
  int invalidates = 0, added = 0;
  IQBComponentElement* selected = nullptr;
  CCOwned<TQBComponentElements> list(Create<TQBComponentElements>(
      root.get(), TQBLock::Create(), [&] { ++invalidates; }, [&] { ++added; },
      [&](IQBComponentElement* e) { selected = e; }));
  auto* e = Create<TCCElement>(root.get());
  e->SetList(list.get());
  EXPECT_EQ(added, 1);
  EXPECT_EQ(list->GetItem(0), static_cast<IQBComponentElement*>(e));
  // Reset because joining may already have asked for repaints; the count below then belongs to the
  // enable change alone.
  invalidates = 0;
  e->SetIsEnabled(false);
  EXPECT_FALSE(e->Visible());
  EXPECT_EQ(invalidates, 1);
  e->SelectionChange();
  EXPECT_EQ(selected, static_cast<IQBComponentElement*>(e));
  auto* c = Create<TCCItem>(root.get());
  c->SetList(list.get());  // not an element
  // The list accepts an entry that is not an element, and the failure comes when GetItem casts it
  // to the element interface.
  EXPECT_THROW(list->GetItem(1), EIntfCastError);
  e->Free();
  // The plain item is still listed, so only the freed element has left.
  EXPECT_EQ(list->GetCount(), 1);
  c->SetList(nullptr);

  // A drawing element: an element whose drawing and mouse operations do nothing here.
  auto* d = Create<TQBDrawComponentElement>(root.get());
  d->SetList(list.get());
  EXPECT_FALSE(d->HitTest(1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, false, 0, 0));
  EXPECT_NE(dynamic_cast<IQBComponentElement*>(list->GetItem(list->GetCount() - 1)), nullptr);
  d->Free();

  QBRegisterComponentElement(TCCElement::StaticClassInfo(), "Test");
  // Looks the class up among the components offered for one kind of collection.
  auto has = [](const TClassInfo& kind) {
    for (const auto& r : TRCollectionComponents(kind))
      if (r.Class == &TCCElement::StaticClassInfo())
        return true;
    return false;
  };
  EXPECT_TRUE(has(TQBComponentElements::StaticClassInfo()));
  EXPECT_TRUE(has(TQBClockComponentElements::StaticClassInfo()));
  EXPECT_TRUE(has(TQBAngularAnalogComponentElements::StaticClassInfo()));
  // Must run before the matrix registration below: general registration reaches the other kinds
  // but not the matrix, which has its own call.
  EXPECT_FALSE(has(TQBMatrixComponentElements::StaticClassInfo()));
  QBRegisterMatrixComponentElement(TCCElement::StaticClassInfo(), "Test");
  EXPECT_TRUE(has(TQBMatrixComponentElements::StaticClassInfo()));
}

TEST_F(CCFixture, TheRemovalHookTakesAControlOutOfItsParent) {
  CCOwned<TCCRoot> root(Create<TCCRoot>(nullptr));
  auto* panel = Create<TCCPanel>(root.get());
  auto* c = Create<TCCItem>(root.get());
  QBParkingForm();  // the unit installs the hook
  c->SetParent(panel);
  // The hook acts only if the given parent is the control's actual parent, so this call changes
  // nothing.
  TRRemoveCollectionControl(root.get(), c);  // not its parent
  EXPECT_EQ(c->Parent(), panel);
  TRRemoveCollectionControl(panel, c);
  EXPECT_EQ(c->Parent(), nullptr);
}

// The unit's end with a control still parked.
TEST_F(CCFixture, UnitEndLeavesParkedControlsToTheirOwners) {
  CCOwned<TCCRoot> root(Create<TCCRoot>(nullptr));
  auto* c = Create<TCCItem>(root.get());
  c->SetList(root->Items());
  ASSERT_TRUE(c->IsContained());
  fmx::TForm* old = QBParkingForm();
  // Ends the parking form while it still holds the control. The control must survive without a
  // parent, since its owner frees it later.
  QBRestartParkingFormForTesting();
  EXPECT_EQ(c->Parent(), nullptr);
  EXPECT_FALSE(c->IsContained());
  root.reset();  // frees the control once, through its owner
  // Asking again after the restart yields a parking form, so later tests can still park controls.
  EXPECT_NE(QBParkingForm(), nullptr);
  (void)old;
}

}  // namespace
