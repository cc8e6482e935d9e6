/*
 * Exercises locked setters, collections, components, persistent objects, the timer and the screen
 * unit through GoogleTest. TFloatComp is the main fixture: it hands its own lock to a sub-object,
 * records start calls and notifications in plain fields, and publishes its properties by name for
 * the form-file and Assign tests. Some collections and property objects are created on the lock of
 * such a component. Collection hooks and listeners write to one shared event list, which a test
 * clears before it checks an order. Timer tests first declare their thread the main one, and the
 * screen test puts back the global screen it replaced.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "pins/QBComponent.h"
#include "platform/vcl/Forms.h"
#include "rtl/Filer.h"

namespace {

// ------------------------------------------------------------ locked setters
struct SetterCounts {
  // Counts calls of the function passed to a single setter call, while notifies counts the
  // callback given to the lock at its creation. A setter called without its own function raises
  // only notifies.
  int updates = 0;
  int notifies = 0;
};

// Only the integer cases pass an update function, so the count at the end covers i alone.
TEST(QBLock, ClampingSettersFollowTheValueType) {
  SetterCounts c;
  Ref<IQBLock> lock = TQBLock::Create([&] { ++c.notifies; });
  auto upd = [&] { ++c.updates; };

  Integer i = 7;
  struct IntCase {
    Integer set, stored;
  };
  for (IntCase k : {IntCase{0, 1}, IntCase{-5, 1}, IntCase{3, 3}}) {
    // Zero is the excluded limit and 1 the replacement: 0 and -5 are both stored as 1, while 3
    // lies above the limit and stays.
    lock->SetterMinExlude(i, k.set, 0, 1, upd);
    EXPECT_EQ(i, k.stored) << "set " << k.set;
  }
  Word w = 5;
  lock->SetterMinMax(w, 0, 1, 32);
  EXPECT_EQ(w, 1);
  lock->SetterMinMax(w, 40, 1, 32);
  EXPECT_EQ(w, 32);
  // The result is that of raising 10 to 20 first and then cutting it to 15; with the two steps the
  // other way round it would be 20.
  lock->SetterMinMax(w, 10, 20, 15);  // crossed limits: the maximum wins
  EXPECT_EQ(w, 15);
  Cardinal u = 0;
  // Read as a signed number, 4294967295 would be -1, fall below 10 and be stored as 10.
  EXPECT_TRUE(lock->SetterMin(u, 4294967295u, 10u));  // unsigned comparison
  EXPECT_EQ(u, 4294967295u);
  Int64 big = 0;
  // The limit of 2 to the power 40 does not fit in 32 bits, so a clamp that went through Integer
  // would lose it.
  lock->SetterMax(big, std::numeric_limits<Int64>::max(), Int64(1) << 40);
  EXPECT_EQ(big, Int64(1) << 40);
  lock->SetterMin(big, std::numeric_limits<Int64>::min(), -3);
  EXPECT_EQ(big, -3);
  double d = 0;
  lock->SetterMinMax(d, 2.5, -1.0, 1.0);
  EXPECT_EQ(d, 1.0);
  Single f = 0;
  // Negative zero compares equal to zero, so it counts as the excluded limit and is replaced by
  // 0.25, which a Single holds exactly.
  lock->SetterMinExlude(f, -0.0f, 0.0f, 0.25f);
  EXPECT_EQ(f, 0.25f);
  // i: 1 (changed), 1 (same), 3 (changed) -> two updates for i.
  EXPECT_EQ(c.updates, 2);
}

TEST(QBLock, TheSameValueReportsNoChangeAndCallsNothing) {
  SetterCounts c;
  Ref<IQBLock> lock = TQBLock::Create([&] { ++c.notifies; });
  auto upd = [&] { ++c.updates; };
  String s = "abc";
  EXPECT_FALSE(lock->Setter(s, String("abc"), upd));
  EXPECT_TRUE(lock->Setter(s, String("ABC"), upd));  // case-sensitive
  bool b = false;
  EXPECT_FALSE(lock->Setter(b, false, upd));
  EXPECT_TRUE(lock->Setter(b, true, upd));
  TTRClockSource cs = csInternal;
  EXPECT_TRUE(lock->Setter(cs, csExternal));
  TAlphaColor a = 0;
  EXPECT_TRUE(lock->Setter(a, 0xFF00FF00u, true, upd));
  // Four setters change something: the text, the flag, the clock source and the colour. The clock
  // source passes no update function, which leaves three updates against four notifications.
  EXPECT_EQ(c.updates, 3);
  EXPECT_EQ(c.notifies, 4);
  EXPECT_EQ(lock->Getter(s), "ABC");
}

TEST(QBLock, CopiesShareTheLockAndNotifyOnlyThemselves) {
  int ownerNotes = 0, subNotes = 0;
  Ref<IQBLock> owner = TQBLock::Create([&] { ++ownerNotes; });
  // The copy uses the same lock instance but has its own callback, so a change made through sub is
  // reported to sub only.
  Ref<IQBLock> sub = TQBLock::CreateCopy(owner, [&] { ++subNotes; });
  EXPECT_EQ(owner->Instance(), sub->Instance());
  Integer v = 0;
  // The update function runs inside the section and may take the lock again.
  EXPECT_TRUE(sub->Setter(v, 4, [&] {
    // One level comes from the setter, the second from this guard. The guard ends with the
    // function and the setter then releases its own level, which brings the count back to 0 below.
    auto again = owner->WriteLock();
    EXPECT_EQ(owner->Instance()->CountLocks(), 2);
  }));
  EXPECT_EQ(subNotes, 1);
  EXPECT_EQ(ownerNotes, 0);
  EXPECT_EQ(owner->Instance()->CountLocks(), 0);
}

// ------------------------------------------------------------ collections
std::vector<std::string> g_events;

// Each override logs before it calls the inherited hook, so the list shows the order in which the
// hooks are entered, whatever the inherited code goes on to call.
class TTrackedCollection : public TCVExtCollection {
public:
  using TCVExtCollection::TCVExtCollection;

protected:
  void NewItemCreated(TCollectionItem* Item) override {
    g_events.push_back("new");
    TCVExtCollection::NewItemCreated(Item);
  }
  void AfterNewItemCreated(TCollectionItem* Item) override {
    g_events.push_back("after-new");
    TCVExtCollection::AfterNewItemCreated(Item);
  }
  void AfterNewItemDestroyed(TCollectionItem* Item) override {
    g_events.push_back("destroyed");
    TCVExtCollection::AfterNewItemDestroyed(Item);
  }
};

// Logs its name with + or - before it may throw, so the event list shows that a failing listener
// was reached as well.
class TListener : public TInterfacedObject, public ICVCollectionListener {
public:
  FV_INTERFACES(ICVCollectionListener)
  TListener(std::string name, bool raise) : Name(std::move(name)), Raise(raise) {}
  void ItemAdded(TCVExtCollection*, TCollectionItem*) override {
    g_events.push_back(Name + "+");
    if (Raise)
      throw Exception("listener failed");
  }
  void ItemRemoving(TCVExtCollection*, TCollectionItem*) override {
    g_events.push_back(Name + "-");
    if (Raise)
      throw Exception("listener failed");
  }
  std::string Name;
  bool Raise;
};

// Listener a throws on both events and b is still told after it. On Add both creation hooks come
// before the listeners; on Delete the destroyed hook does too, so ItemRemoving arrives after it.
TEST(CVExtCollection, HooksRunInOrderAndAFailingListenerDoesNotStopTheOthers) {
  g_events.clear();
  auto* c = Create<TTrackedCollection>(nullptr, TCVExtCollectionItem::StaticClassInfo());
  c->AddListener(Make<TListener, ICVCollectionListener>("a", true));
  c->AddListener(Make<TListener, ICVCollectionListener>("b", false));
  // Any value other than -1 would do: it makes the reset by Add visible.
  c->LastIndicatedCount = 5;
  c->Add();
  EXPECT_EQ(c->LastIndicatedCount, -1);
  EXPECT_EQ(g_events, (std::vector<std::string>{"new", "after-new", "a+", "b+"}));
  g_events.clear();
  c->Delete(0);
  EXPECT_EQ(g_events, (std::vector<std::string>{"destroyed", "a-", "b-"}));
  c->Free();
}

TEST(CVExtCollection, AnItemInAnEditorClearsTheEditorsReference) {
  auto* c = Create<TCVExtCollection>(nullptr, TCVExtCollectionItem::StaticClassInfo());
  TCVExtCollectionItem* editing = static_cast<TCVExtCollectionItem*>(c->Add());
  // The item gets the address of the local variable that points to it, and its destruction writes
  // null there. The variable must therefore outlive the item.
  editing->CurrentEditorPtr = &editing;
  c->Clear();
  EXPECT_EQ(editing, nullptr);
  c->Free();
}

// ------------------------------------------------------------ components
class TFloatSub : public TQBPersistent {
  FV_CLASS(TFloatSub, TQBPersistent)
  using TQBPersistent::TQBPersistent;
  // The non-zero default keeps the object out of _Floats until a test sets 0.
  double Level = 0.25;
  String Name = "sub";
};

class TFloatComp : public TQBComponent {
  FV_CLASS(TFloatComp, TQBComponent)
  explicit TFloatComp(TComponent* AOwner) : TQBComponent(AOwner), Sub(Create<TFloatSub>(this, FLock)) {}
  // Sub is a raw pointer owned here. It is created on the FLock of the base class and freed while
  // that base part still exists.
  ~TFloatComp() override { Sub->Free(); }
  double Gain = 0.5;
  Single Pan = 0.75f;
  // Zero from the start, but published with the date type, so it must stay out of _Floats.
  TDateTime When = 0;
  Integer Count = 3;
  String Text = "t";
  TFloatSub* Sub;
  // One entry per CreateStart call, holding its argument; an empty list means that no call came.
  std::vector<bool> Starts;
  int Notes = 0;
  // Goes through the lock, unlike the direct writes to Count in other tests, so that a change
  // reaches NotifyProp.
  void SetCountLocked(Integer v) { FLock->SetterMin(Count, v, 0); }

protected:
  // The call has to come after construction: during the base constructor a virtual call would not
  // reach this override, and Starts would not exist yet.
  void CreateStart(bool AFromConstructor) override { Starts.push_back(AFromConstructor); }
  void NotifyProp() override { ++Notes; }
};

}  // namespace

// Form files and Assign reach the fields through these names. Count and Text are published along
// with the floats, so that a _Floats entry can name a property of the wrong type.
FV_PUBLISHED(TFloatSub, .Prop("Level", &TFloatSub::Level).Prop("Name", &TFloatSub::Name))
FV_PUBLISHED(TFloatComp, .Prop("Gain", &TFloatComp::Gain)
                             .Prop("Pan", &TFloatComp::Pan)
                             .Prop("When", &TFloatComp::When)
                             .Type(TypeInfo_TDateTime())
                             .Prop("Count", &TFloatComp::Count)
                             .Prop("Text", &TFloatComp::Text)
                             .Prop("Sub", &TFloatComp::Sub))

namespace {

TEST(QBComponent, FloatsEqualToZeroSurviveAFormFile) {
  auto* a = Create<TFloatComp>(nullptr);
  a->SetName("A");
  // Nothing at 0 (the date does not count): no "_Floats" at all.
  String plain = WriteComponentToText(a);
  EXPECT_EQ(plain.find("_Floats"), String::npos) << plain;
  a->Gain = 0;
  a->Sub->Level = 0;
  String text = WriteComponentToText(a);
  EXPECT_NE(text.find("_Floats"), String::npos) << text;
  EXPECT_NE(text.find("Gain"), String::npos);
  EXPECT_EQ(text.find("When"), String::npos);
  // b starts with Gain 0.5 and Level 0.25, so zeros after reading can only have come from the
  // text.
  auto* b = Create<TFloatComp>(nullptr);
  ReadComponentFromText(text, b);
  EXPECT_EQ(b->Gain, 0.0);
  EXPECT_EQ(b->Pan, 0.75f);
  EXPECT_EQ(b->Sub->Level, 0.0);  // the sub-object's own "_Floats"
  a->Free();
  b->Free();
}

TEST(QBComponent, FloatsSetOnlyFloatPropertiesAndIgnoreUnknownNames) {
  auto* c = Create<TFloatComp>(nullptr);
  // Each entry pairs a property name with a value. The first four must be passed over: an integer,
  // an unknown name, a string, and 1e300, which exceeds the Single maximum of about 3.4e38. Gain
  // comes last, so its 0 shows that the rejected entries do not end the reading.
  const char* text =
      "object A: TFloatComp\n"
      "  _Floats = (\n"
      "    (\n"
      "      Count\n"
      "      0.000000000000000000)\n"
      "    (\n"
      "      Gone\n"
      "      0.000000000000000000)\n"
      "    (\n"
      "      Text\n"
      "      0.000000000000000000)\n"
      "    (\n"
      "      Pan\n"
      "      1e300)\n"
      "    (\n"
      "      Gain\n"
      "      0.000000000000000000))\n"
      "end\n";
  ReadComponentFromText(text, c);
  EXPECT_EQ(c->Count, 3);  // an integer property never receives a float
  EXPECT_EQ(c->Text, "t");
  EXPECT_EQ(c->Pan, 0.75f);  // nor a Single one a value it cannot hold
  EXPECT_EQ(c->Gain, 0.0);
  // What was read writes back.
  EXPECT_NE(WriteComponentToText(c).find("Pan = 0.75"), String::npos) << WriteComponentToText(c);
  c->Free();
}

TEST(QBComponent, AssignCopiesPropertiesKeepsTheComponentNameAndCopiesSubObjects) {
  auto* a = Create<TFloatComp>(nullptr);
  a->SetName("A");
  auto* b = Create<TFloatComp>(nullptr);
  b->SetName("B");
  a->Gain = 2;
  a->Count = 9;
  a->Text = "x";
  a->Sub->Level = 7;
  a->Sub->Name = "other";
  b->Assign(a);
  EXPECT_EQ(b->Name(), "B");
  EXPECT_EQ(b->Gain, 2);
  EXPECT_EQ(b->Count, 9);
  EXPECT_EQ(b->Text, "x");
  EXPECT_EQ(b->Sub->Level, 7);
  EXPECT_EQ(b->Sub->Name, "other");  // persistent objects copy "Name" too
  // The values go into b's own Sub. Sharing the pointer would make both destructors free the same
  // object.
  EXPECT_NE(b->Sub, a->Sub);
  a->Free();
  b->Free();
}

TEST(QBComponent, SubObjectsShareTheComponentLockAndNotifyThemselves) {
  auto* a = Create<TFloatComp>(nullptr);
  EXPECT_EQ(a->Lock()->Instance(), a->Sub->Lock()->Instance());
  // -4 is raised to the minimum 0, which differs from the initial 3, so exactly one notification
  // follows.
  a->SetCountLocked(-4);
  EXPECT_EQ(a->Count, 0);
  EXPECT_EQ(a->Notes, 1);
  // Without a lock to share, a persistent object refuses to be created.
  EXPECT_THROW(Create<TQBPersistent>(), ECVException);
  a->Free();
}

TEST(QBComponent, CreateStartRunsOnceTheComponentIsNeitherLoadingNorDesigned) {
  auto* a = Create<TFloatComp>(nullptr);
  EXPECT_EQ(a->Starts, std::vector<bool>{true});
  // Made in code while an owner is loading: nothing at the end of construction.
  auto* owner = Create<TFloatComp>(nullptr);
  // The owner must be loading before child is created, since the decision falls at the end of the
  // child's construction.
  owner->SetLoadingState(true, true);
  auto* child = Create<TFloatComp>(owner);
  EXPECT_TRUE(child->Starts.empty());
  owner->SetLoadingState(false, false);
  // Read from a form file: after Loaded, with AFromConstructor False.
  a->SetName("A");
  String text = WriteComponentToText(a);
  auto* b = Create<TFloatComp>(nullptr);
  // Creation has already logged true; clearing leaves just what reading adds.
  b->Starts.clear();
  ReadComponentFromText(text, b);
  EXPECT_EQ(b->Starts, std::vector<bool>{false});
  // Designed: neither.
  auto* d = Create<TFloatComp>(nullptr);
  d->Starts.clear();
  d->SetDesigning(true);
  d->Loaded();
  EXPECT_TRUE(d->Starts.empty());
  // child is not in this list because its owner frees it.
  for (TComponent* c : {static_cast<TComponent*>(a), static_cast<TComponent*>(owner), static_cast<TComponent*>(b),
                        static_cast<TComponent*>(d)})
    c->Free();
}

// ------------------------------------------------------------ collections of the family
class TLevelItem : public TQBCollectionItem {
  FV_CLASS(TLevelItem, TQBCollectionItem)
  using TQBCollectionItem::TQBCollectionItem;
  double Level = 1;
  String Name = "n";
};

}  // namespace

FV_PUBLISHED(TLevelItem, .Prop("Level", &TLevelItem::Level).Prop("Name", &TLevelItem::Name))

namespace {

TEST(QBCollection, ItemsShareTheCollectionLockAndAssignCopiesItems) {
  auto* owner = Create<TFloatComp>(nullptr);
  auto* a = Create<TQBCollection>(owner, owner->Lock(), TLevelItem::StaticClassInfo());
  auto* b = Create<TQBCollection>(owner, owner->Lock(), TLevelItem::StaticClassInfo());
  auto* item = static_cast<TLevelItem*>(a->Add());
  item->Level = 3;
  item->Name = "kept";
  EXPECT_EQ(item->Lock()->Instance(), owner->Lock()->Instance());
  // b starts empty and creates an item of its own for the one in a. Level 3 arrives, while Name
  // keeps the new item's default.
  b->Assign(a);
  ASSERT_EQ(b->Count(), 1);
  auto* copy = static_cast<TLevelItem*>(b->Items(0));
  EXPECT_EQ(copy->Level, 3);
  EXPECT_EQ(copy->Name, "n");  // items skip "Name"
  a->Free();
  b->Free();
  owner->Free();
}

// ------------------------------------------------------------ the timer
TEST(QBTimer, RunsOnlyWithAHandlerAndRearmsOnChanges) {
  rtl::SetMainThread();
  auto* t = Create<TQBTimer>(nullptr);
  EXPECT_TRUE(t->Enabled());
  EXPECT_EQ(t->Interval(), 1000u);
  EXPECT_FALSE(t->Running());
  t->SetOnTimer(TNotifyEvent([](TObject*) {}));
  EXPECT_TRUE(t->Running());
  // An interval of 0 stops the timer but leaves Enabled and the handler in place, so setting 50 is
  // enough to start it again.
  t->SetInterval(0);
  EXPECT_FALSE(t->Running());
  t->SetInterval(50);
  EXPECT_TRUE(t->Running());
  t->SetEnabled(false);
  EXPECT_FALSE(t->Running());
  t->Free();
}

TEST(QBTimer, TicksOnTheMainLoopAndSurvivesAFailingHandler) {
  rtl::SetMainThread();
  auto* t = Create<TQBTimer>(nullptr);
  int ticks = 0;
  TObject* sender = nullptr;
  t->SetInterval(10);
  // The handler counts before it throws, so the failing first tick is included. It writes to
  // locals of the test, and the timer is freed before they go.
  t->SetOnTimer(TNotifyEvent([&](TObject* s) {
    sender = s;
    if (++ticks == 1)
      throw Exception("first tick fails");
  }));
  // Three ticks prove that the timer goes on after the exception. The loop may end as soon as they
  // have come; 5000 is only the upper bound.
  EXPECT_TRUE(ProcessMessagesUntil([&] { return ticks >= 3; }, 5000));
  EXPECT_EQ(sender, t);
  // Disabled: no tick comes any more.
  t->SetEnabled(false);
  int seen = ticks;
  // The condition stays false, so the wait runs to its limit, giving a timer that still ran time
  // to tick.
  ProcessMessagesUntil([] { return false; }, 60);
  EXPECT_EQ(ticks, seen);
  t->Free();
}

}  // namespace

namespace {

TEST(QBPersistent, PropertyObjectsReportChangesThroughTheirOwnersLock) {
  auto* owner = Create<TFloatComp>(nullptr);
  int changes = 0;
  TObject* sender = nullptr;
  // Takes the owner's lock but a callback of its own, which receives the property object as sender
  // rather than the owner.
  auto* vis = Create<TQBOptionalVisibilityProperty>(owner, owner->Lock(), [&](TObject* s) {
    ++changes;
    sender = s;
  });
  vis->SetVisible(true);  // unchanged
  EXPECT_EQ(changes, 0);
  vis->SetVisible(false);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(sender, vis);
  EXPECT_FALSE(vis->Visible());
  EXPECT_EQ(owner->Notes, 0);  // the owner is not told: each object notifies itself
  EXPECT_EQ(vis->GetOwner(), owner);
  auto* dis = Create<TQBOptionalDisabledPersistent>(owner, owner->Lock());
  EXPECT_FALSE(dis->Enabled());
  dis->SetEnabled(true);
  EXPECT_TRUE(dis->Enabled());
  dis->Free();
  vis->Free();
  owner->Free();
}

}  // namespace

namespace {

TEST(QBComponentUnit, MakesAScreenOnlyWhenTheClassLibraryHasNoneAndFreesOnlyThatOne) {
  TScreen* before = Screen();
  // Initialize makes a screen only if it finds none, so the current one is taken out first and
  // kept in before.
  SetScreen(nullptr);

  QBComponentUnit.Initialize();
  TScreen* made = Screen();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->ClassName(), "TScreen");
  QBComponentUnit.Finalize();
  EXPECT_EQ(Screen(), nullptr) << "the class library must not keep a freed screen";

  // A screen the class library already has is neither replaced nor freed.
  TScreen* libraryOwn = Create<TScreen>(nullptr);
  SetScreen(libraryOwn);
  // Initialize makes nothing this time, so the same Finalize that freed the screen above must
  // leave this one alone.
  QBComponentUnit.Initialize();
  EXPECT_EQ(Screen(), libraryOwn);
  QBComponentUnit.Finalize();
  EXPECT_EQ(Screen(), libraryOwn);
  EXPECT_EQ(libraryOwn->ClassName(), "TScreen");  // still alive
  libraryOwn->Free();

  // The screen is global: tests that run later get back the one they would have found.
  SetScreen(before);
}

}  // namespace
