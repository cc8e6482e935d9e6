#include "rtl/Classes.h"
#include "rtl/Streams.h"
#include "rtl/tests/LimitFileSize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_log;

class TWatched : public TComponent {
  FV_CLASS(TWatched, TComponent)
  using TComponent::TComponent;
  ~TWatched() override { g_log.push_back("freed " + Name()); }
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    if (Watch && AComponent == Watch && Operation == opRemove) {
      g_log.push_back(Name() + " lost " + AComponent->Name());
      Watch = nullptr;
    }
    if (Operation == opInsert && AComponent != this)
      g_log.push_back(Name() + " saw " + AComponent->ClassName() + " inserted");
  }
  void BeforeDestruction() override {
    DestroyingBefore = ComponentState().Contains(csDestroying);
    TComponent::BeforeDestruction();
  }
  TComponent* Watch = nullptr;
  bool DestroyingBefore = false;
};
FV_PUBLISHED(TWatched)

class TOwnerForm : public TWatched {
  FV_CLASS(TOwnerForm, TWatched)
  using TWatched::TWatched;
  TWatched* Button = nullptr;
};
FV_PUBLISHED(TOwnerForm, .Field("Button", &TOwnerForm::Button))

using Ptr = std::unique_ptr<TComponent, TObjectFree>;

TEST(Component, OwnerFreesOwnedComponentsLastFirst) {
  g_log.clear();
  {
    Ptr owner(Create<TWatched>(nullptr));
    owner->SetName("Owner");
    auto* a = Create<TWatched>(owner.get());
    a->SetName("A");
    auto* b = Create<TWatched>(owner.get());
    b->SetName("B");
    auto* c = Create<TWatched>(a);  // owned by A
    c->SetName("C");
    EXPECT_EQ(owner->ComponentCount(), 2);
    EXPECT_EQ(owner->Components(1), b);
    EXPECT_EQ(b->ComponentIndex(), 1);
    EXPECT_EQ(owner->FindComponent("a"), a);
    EXPECT_EQ(owner->FindComponent("C"), nullptr);
    EXPECT_THROW(owner->Components(2), EListError);
    b->SetComponentIndex(0);
    EXPECT_EQ(owner->Components(0), b);
    g_log.clear();
  }
  // B was moved in front of A, so A goes first (with C, which it owns).
  EXPECT_EQ(g_log, (std::vector<std::string>{"freed C", "freed A", "freed B", "freed Owner"}));
}

TEST(Component, NamesAreIdentifiersUniqueAmongSiblings) {
  Ptr owner(Create<TComponent>(nullptr));
  auto* a = Create<TComponent>(owner.get());
  auto* b = Create<TComponent>(owner.get());
  a->SetName("Player1");
  try {
    b->SetName("PLAYER1");
    FAIL();
  } catch (EComponentError& e) {
    EXPECT_EQ(e.Message, "A component named PLAYER1 already exists");
  }
  for (const char* bad : {"1abc", "a b", "a.b", "-"}) {
    try {
      b->SetName(bad);
      ADD_FAILURE() << bad;
    } catch (EComponentError& e) {
      EXPECT_EQ(e.Message, std::string("'") + bad + "' is not a valid component name");
    }
  }
  EXPECT_EQ(b->Name(), "");
  b->SetName("_Player2");
  a->SetName("player1");  // renaming to itself in another case is allowed
  EXPECT_EQ(a->Name(), "player1");
  b->SetName("");
  b->SetName("Player1x");
}

TEST(Component, FieldsFollowTheNameAndTheOwnership) {
  Ptr form(Create<TOwnerForm>(nullptr));
  auto* f = static_cast<TOwnerForm*>(form.get());
  auto* btn = Create<TWatched>(form.get());
  EXPECT_EQ(f->Button, nullptr);
  btn->SetName("Button");
  EXPECT_EQ(f->Button, btn);
  btn->SetName("Other");
  EXPECT_EQ(f->Button, nullptr);
  btn->SetName("Button");
  btn->Free();
  EXPECT_EQ(f->Button, nullptr);
  EXPECT_EQ(form->ComponentCount(), 0);
}

// A rename refused because the owner's field of the new name cannot hold the
// component changes nothing: the old name stays and the new one is still free.
TEST(Component, ARenameTheFieldRefusesChangesNothing) {
  Ptr form(Create<TOwnerForm>(nullptr));
  auto* f = static_cast<TOwnerForm*>(form.get());
  auto* plain = Create<TComponent>(form.get());  // not a TWatched: Button cannot hold it
  plain->SetName("Plain");
  EXPECT_THROW(plain->SetName("Button"), EComponentError);
  EXPECT_EQ(plain->Name(), "Plain");
  EXPECT_EQ(form->FindComponent("Button"), nullptr);
  EXPECT_EQ(f->Button, nullptr);
  // The name is still free for a component the field can hold.
  auto* btn = Create<TWatched>(form.get());
  btn->SetName("Button");
  EXPECT_EQ(f->Button, btn);
}

TEST(Component, NotificationsOnInsertRemoveAndFree) {
  g_log.clear();
  Ptr owner(Create<TWatched>(nullptr));
  owner->SetName("Owner");
  auto* sibling = Create<TWatched>(owner.get());
  sibling->SetName("Sibling");
  g_log.clear();
  auto* target = Create<TWatched>(owner.get());
  target->SetName("Target");
  // The owner and every component it owns are told of the insertion, once the
  // new component is whole (its class name is the derived one). The owner
  // passes the notice on before its override logs.
  EXPECT_EQ(g_log, (std::vector<std::string>{"Sibling saw TWatched inserted", "Owner saw TWatched inserted"}));

  // A component of another owner hears of the freeing through FreeNotification.
  Ptr other(Create<TWatched>(nullptr));
  other->SetName("Other");
  auto* o = static_cast<TWatched*>(other.get());
  o->Watch = target;
  target->FreeNotification(other.get());
  EXPECT_TRUE(target->ComponentState().Contains(csFreeNotification));
  // A sibling hears of it through the owner.
  sibling->Watch = target;
  g_log.clear();
  target->Free();
  EXPECT_EQ(o->Watch, nullptr);
  EXPECT_EQ(sibling->Watch, nullptr);
  EXPECT_NE(std::find(g_log.begin(), g_log.end(), "Other lost Target"), g_log.end());
  EXPECT_NE(std::find(g_log.begin(), g_log.end(), "Sibling lost Target"), g_log.end());

  // RemoveFreeNotification unlinks both ways: freeing no longer notifies.
  auto* t2 = Create<TWatched>(owner.get());
  t2->SetName("T2");
  o->Watch = t2;
  t2->FreeNotification(other.get());
  t2->RemoveFreeNotification(other.get());
  t2->Free();
  EXPECT_EQ(o->Watch, t2);  // not told
  o->Watch = nullptr;

  // Freeing the watcher first leaves no dangling link behind.
  auto* t3 = Create<TWatched>(owner.get());
  t3->FreeNotification(other.get());
  other.reset();
  t3->Free();
}

TEST(Component, DestroyingStateReachesOwnedComponentsFirst) {
  Ptr owner(Create<TWatched>(nullptr));
  auto* child = Create<TWatched>(owner.get());
  auto* grandchild = Create<TWatched>(child);
  owner->Destroying();
  EXPECT_TRUE(child->ComponentState().Contains(csDestroying));
  EXPECT_TRUE(grandchild->ComponentState().Contains(csDestroying));
}

// What a component's liveness tokens read when its BeforeDestruction began:
// the one it took when it was made, and one it asks for only then.
struct TLiveSeen {
  std::optional<bool> Taken, AskedThen;
};

class TLiveProbe : public TComponent {
  FV_CLASS(TLiveProbe, TComponent)
  TLiveProbe(TComponent* AOwner, TLiveSeen* ASeen, bool AFail) : TComponent(AOwner), FSeen(ASeen), FFail(AFail) {}
  void AfterConstruction() override {
    TComponent::AfterConstruction();
    FToken = Alive();
    if (FFail)
      throw EInvalidOperation("half made");
  }
  void BeforeDestruction() override {
    FSeen->Taken = *FToken;
    FSeen->AskedThen = *Alive();
    TComponent::BeforeDestruction();
  }

private:
  TLiveSeen* FSeen;
  bool FFail;
  std::shared_ptr<const bool> FToken;
};
FV_PUBLISHED(TLiveProbe)

// However a component ends, its token reads false before the first
// BeforeDestruction runs, and a token first asked for then is false too.
TEST(Component, LivenessTokenIsClearedBeforeBeforeDestruction) {
  const struct {
    const char* Name;
    std::function<void(TLiveSeen*)> End;
  } rows[] = {
      {"Free", [](TLiveSeen* s) { Create<TLiveProbe>(nullptr, s, false)->Free(); }},
      {"its owner's Free",
       [](TLiveSeen* s) {
         auto* owner = Create<TWatched>(nullptr);
         Create<TLiveProbe>(owner, s, false);
         owner->Free();
       }},
      {"a failed AfterConstruction",
       [](TLiveSeen* s) { EXPECT_THROW(Create<TLiveProbe>(nullptr, s, true), EInvalidOperation); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    TLiveSeen seen;
    row.End(&seen);
    EXPECT_EQ(seen.Taken, std::optional<bool>(false));
    EXPECT_EQ(seen.AskedThen, std::optional<bool>(false));
  }
}

// A token taken before a handler runs tells whether the handler freed the
// component, directly or through its owner; it outlives the component.
TEST(Component, LivenessTokenTellsAHandlerFreedItsComponent) {
  const struct {
    const char* Name;
    bool FreesOwner, FreesComponent, Alive;
  } rows[] = {
      {"frees nothing", false, false, true},
      {"frees the component", false, true, false},
      {"frees its owner", true, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    auto* owner = Create<TWatched>(nullptr);
    auto* c = Create<TWatched>(owner);
    const std::function<void()> handler = [&] {
      if (row.FreesOwner)
        owner->Free();
      else if (row.FreesComponent)
        c->Free();
    };
    const std::shared_ptr<const bool> alive = c->Alive();
    EXPECT_EQ(c->Alive(), alive);  // one token per component
    ASSERT_TRUE(*alive);
    handler();
    EXPECT_EQ(*alive, row.Alive);
    if (!row.FreesOwner)
      owner->Free();
    EXPECT_FALSE(*alive);
  }
}

TEST(Component, DesignModeIsInheritedAndSetOnChildren) {
  Ptr owner(Create<TComponent>(nullptr));
  auto* a = Create<TComponent>(owner.get());
  owner->SetDesigning(true);
  EXPECT_TRUE(a->ComponentState().Contains(csDesigning));
  auto* b = Create<TComponent>(owner.get());
  EXPECT_TRUE(b->ComponentState().Contains(csDesigning));
  owner->SetDesigning(false);
  EXPECT_FALSE(b->ComponentState().Contains(csDesigning));
}

TEST(Component, InsertComponentMovesBetweenOwners) {
  Ptr a(Create<TComponent>(nullptr));
  Ptr b(Create<TComponent>(nullptr));
  auto* c = Create<TComponent>(a.get());
  c->SetName("C");
  auto* d = Create<TComponent>(b.get());
  d->SetName("C");
  EXPECT_THROW(b->InsertComponent(c), EComponentError);
  EXPECT_EQ(c->Owner(), a.get());
  d->SetName("D");
  b->InsertComponent(c);
  EXPECT_EQ(c->Owner(), b.get());
  EXPECT_EQ(a->ComponentCount(), 0);
  EXPECT_EQ(b->ComponentCount(), 2);
  b->RemoveComponent(c);
  EXPECT_EQ(c->Owner(), nullptr);
  c->Free();
}

// ------------------------------------------------------------------ Assign
class TColorBox : public TPersistent {
  FV_CLASS(TColorBox, TPersistent)
  int Color = 0;
  void Assign(TPersistent* Source) override {
    if (auto* s = dynamic_cast<TColorBox*>(Source))
      Color = s->Color;
    else
      TPersistent::Assign(Source);
  }
};
FV_PUBLISHED(TColorBox)

class TOtherBox : public TPersistent {
  FV_CLASS(TOtherBox, TPersistent)
  TPersistent* Owner = nullptr;
  TPersistent* GetOwner() const override { return Owner; }
};
FV_PUBLISHED(TOtherBox)

TEST(Persistent, AssignCopiesOrRaisesConvertError) {
  std::unique_ptr<TColorBox, TObjectFree> a(Create<TColorBox>()), b(Create<TColorBox>());
  std::unique_ptr<TOtherBox, TObjectFree> o(Create<TOtherBox>());
  b->Color = 7;
  a->Assign(b.get());
  EXPECT_EQ(a->Color, 7);
  struct {
    TPersistent* dest;
    TPersistent* src;
    const char* message;
  } cases[] = {
      {a.get(), o.get(), "Cannot assign a TOtherBox to a TColorBox"},
      {o.get(), a.get(), "Cannot assign a TColorBox to a TOtherBox"},
      {a.get(), nullptr, "Cannot assign a nil to a TColorBox"},
  };
  for (auto& c : cases) {
    try {
      c.dest->Assign(c.src);
      ADD_FAILURE() << c.message;
    } catch (EConvertError& e) {
      EXPECT_EQ(e.Message, c.message);
    }
  }
}

TEST(Persistent, NamePathFollowsTheOwners) {
  Ptr comp(Create<TComponent>(nullptr));
  comp->SetName("Player1");
  std::unique_ptr<TOtherBox, TObjectFree> sub(Create<TOtherBox>());
  EXPECT_EQ(sub->GetNamePath(), "TOtherBox");
  sub->Owner = comp.get();
  EXPECT_EQ(sub->GetNamePath(), "Player1.TOtherBox");
  EXPECT_EQ(comp->GetNamePath(), "Player1");
}

// ------------------------------------------------------------- collections
std::vector<std::string> g_notes;

class TNoteItem : public TCollectionItem {
  FV_CLASS(TNoteItem, TCollectionItem)
  using TCollectionItem::TCollectionItem;
  String Text;
  String GetDisplayName() const override { return Text.empty() ? TCollectionItem::GetDisplayName() : Text; }
  void Assign(TPersistent* Source) override {
    if (auto* s = dynamic_cast<TNoteItem*>(Source))
      Text = s->Text;
    else
      TCollectionItem::Assign(Source);
  }
};
FV_PUBLISHED(TNoteItem, .Prop("Text", &TNoteItem::Text))

class TNotes : public TCollection {
public:
  explicit TNotes(TPersistent* AOwner) : TCollection(TNoteItem::StaticClassInfo(), AOwner) {}
  int Updates = 0;

protected:
  void Notify(TCollectionItem* Item, TCollectionNotification Action) override {
    static const char* names[] = {"added", "extracting", "deleting"};
    g_notes.push_back(std::string(names[Action]) + " " + std::to_string(Item->ID()));
  }
  void Update(TCollectionItem* Item) override { ++Updates; }
};

class TNoteOwner : public TComponent {
  FV_CLASS(TNoteOwner, TComponent)
  explicit TNoteOwner(TComponent* AOwner) : TComponent(AOwner), FNotes(Create<TNotes>(this)) {}
  ~TNoteOwner() override { FNotes->Free(); }
  TNotes* Notes() const { return FNotes; }

private:
  TNotes* FNotes;
};
FV_PUBLISHED(TNoteOwner, .Prop("Notes", [](const TNoteOwner& o) -> TCollection* { return o.Notes(); }))

TEST(Collection, AddInsertDeleteClearNotifyOnce) {
  Ptr owner(Create<TNoteOwner>(nullptr));
  owner->SetName("Owner1");
  TNotes* notes = static_cast<TNoteOwner*>(owner.get())->Notes();
  g_notes.clear();
  auto* a = notes->Add();
  auto* b = notes->Add();
  auto* c = notes->Insert(0);
  EXPECT_EQ(notes->Count(), 3);
  EXPECT_EQ(notes->Items(0), c);
  EXPECT_EQ(c->Index(), 0);
  EXPECT_EQ(b->Index(), 2);
  EXPECT_EQ(a->ID(), 0);
  EXPECT_EQ(c->ID(), 2);
  EXPECT_EQ(notes->FindItemID(1), b);
  EXPECT_EQ(g_notes, (std::vector<std::string>{"added 0", "added 1", "added 2"}));

  // Delete tells cnDeleting once; freeing an item directly tells cnExtracting.
  g_notes.clear();
  notes->Delete(1);  // a
  EXPECT_EQ(g_notes, (std::vector<std::string>{"deleting 0"}));
  g_notes.clear();
  b->Free();
  EXPECT_EQ(g_notes, (std::vector<std::string>{"extracting 1"}));
  EXPECT_EQ(notes->Count(), 1);
  g_notes.clear();
  notes->Add();
  notes->Clear();
  EXPECT_EQ(g_notes, (std::vector<std::string>{"added 3", "deleting 3", "deleting 2"}));
  EXPECT_EQ(notes->Count(), 0);
  EXPECT_THROW(notes->Items(0), EListError);
}

TEST(Collection, UpdatesWaitForEndUpdate) {
  Ptr owner(Create<TNoteOwner>(nullptr));
  TNotes* notes = static_cast<TNoteOwner*>(owner.get())->Notes();
  notes->Updates = 0;
  notes->Add();
  EXPECT_EQ(notes->Updates, 1);
  notes->BeginUpdate();
  notes->Add();
  notes->Add();
  notes->Delete(0);
  EXPECT_EQ(notes->Updates, 1);
  notes->EndUpdate();
  EXPECT_EQ(notes->Updates, 2);
}

TEST(Collection, IndexNamesAndAssign) {
  Ptr owner(Create<TNoteOwner>(nullptr));
  owner->SetName("Owner1");
  TNotes* notes = static_cast<TNoteOwner*>(owner.get())->Notes();
  auto* x = static_cast<TNoteItem*>(notes->Add());
  auto* y = static_cast<TNoteItem*>(notes->Add());
  x->Text = "x";
  EXPECT_EQ(x->DisplayName(), "x");
  EXPECT_EQ(y->DisplayName(), "TNoteItem");
  EXPECT_EQ(notes->GetNamePath(), "Owner1.Notes");
  EXPECT_EQ(y->GetNamePath(), "Owner1.Notes[1]");
  y->SetIndex(0);
  EXPECT_EQ(notes->Items(0), y);
  EXPECT_EQ(x->GetNamePath(), "Owner1.Notes[1]");

  Ptr other(Create<TNoteOwner>(nullptr));
  TNotes* copy = static_cast<TNoteOwner*>(other.get())->Notes();
  copy->Add();
  copy->Assign(notes);
  ASSERT_EQ(copy->Count(), 2);
  EXPECT_EQ(static_cast<TNoteItem*>(copy->Items(1))->Text, "x");
  std::unique_ptr<TColorBox, TObjectFree> box(Create<TColorBox>());
  EXPECT_THROW(copy->Assign(box.get()), EConvertError);
}

// Records the IDs of the items it is told are deleted, in order.
class TDeletionLog : public TCollection {
public:
  explicit TDeletionLog(std::vector<int>* ALog) : TCollection(TNoteItem::StaticClassInfo()), FLog(ALog) {}

protected:
  void Notify(TCollectionItem* Item, TCollectionNotification Action) override {
    if (Action == cnDeleting)
      FLog->push_back(Item->ID());
  }

private:
  std::vector<int>* FLog;
};

// Clearing or freeing a large collection takes each item from the end: the
// time grows with the count (it used to search the whole list for every item,
// minutes for a million items), and the items are still told last first.
TEST(Collection, ClearingOrFreeingManyItemsTellsThemLastFirst) {
  constexpr int kItems = 1000000;
  for (const bool free : {false, true}) {
    SCOPED_TRACE(free ? "free" : "clear");
    std::vector<int> log;
    log.reserve(kItems);
    auto* c = Create<TDeletionLog>(&log);
    for (int i = 0; i < kItems; ++i)
      c->Add();
    if (free) {
      c->Free();
    } else {
      c->Clear();
      EXPECT_EQ(c->Count(), 0);
      c->Free();
    }
    ASSERT_EQ(log.size(), std::size_t(kItems));
    for (int i = 0; i < kItems; ++i)
      ASSERT_EQ(log[std::size_t(i)], kItems - 1 - i);
  }
}

// ----------------------------------------------------------------- streams
TEST(Streams, MemoryStreamReadWriteSeekAndErrors) {
  TMemoryStream m;
  m.WriteBuffer("hello", 5);
  EXPECT_EQ(m.Size(), 5);
  EXPECT_EQ(m.Position(), 5);
  m.Seek(-2, soEnd);
  char buf[8] = {};
  EXPECT_EQ(m.Read(buf, 8), 2);
  EXPECT_EQ(std::string(buf, 2), "lo");
  m.SetPosition(7);  // past the end: a write fills the gap with zeros
  m.WriteBuffer("!", 1);
  EXPECT_EQ(m.Size(), 8);
  EXPECT_EQ(m.Bytes()[5], 0);
  m.SetPosition(6);
  EXPECT_THROW(m.ReadBuffer(buf, 3), EReadError);
  m.SetSize(2);
  EXPECT_EQ(m.Position(), 2);

  TStringStream src("0123456789");
  TMemoryStream dst;
  EXPECT_EQ(dst.CopyFrom(&src, 0), 10);
  src.SetPosition(3);
  EXPECT_EQ(dst.CopyFrom(&src, 4), 4);
  EXPECT_EQ(String(dst.Bytes().begin(), dst.Bytes().end()), "01234567893456");
  src.SetPosition(8);
  EXPECT_THROW(dst.CopyFrom(&src, 5), EReadError);
}

// Positions near the Int64 limit: a seek does not wrap around to the start
// (where a write would overwrite the data), and a write whose end does not fit
// fails instead of writing past the buffer.
TEST(Streams, MemoryStreamPositionsAtTheLimit) {
  constexpr Int64 kMax = std::numeric_limits<Int64>::max();
  struct Case {
    Int64 from;
    Int64 offset;
    TSeekOrigin origin;
  } cases[] = {
      {0, kMax, soBeginning},
      {5, kMax, soCurrent},
      {0, kMax, soEnd},
      {0, kMax - 1, soEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " + " << c.offset << " from " << c.origin);
    TStringStream m("abc");
    m.SetPosition(c.from);
    EXPECT_EQ(m.Seek(c.offset, c.origin), kMax);
    EXPECT_EQ(m.Write("x", 1), 0);
    EXPECT_THROW(m.WriteBuffer("x", 1), EWriteError);
    EXPECT_EQ(m.DataString(), "abc");
  }
}

namespace {
// A source that cannot deliver what it says it holds: a file cut short
// between its size and its read, one whose size is unknown (-1), or one that
// says it holds more than any memory would.
class TBrokenSource : public TStream {
public:
  TBrokenSource(Int64 size, Int64 readable) : size_(size), readable_(readable) {}
  Int64 Read(void* Buffer, Int64 Count) override {
    Int64 n = std::max<Int64>(0, std::min(Count, readable_ - pos_));
    std::memset(Buffer, '?', static_cast<std::size_t>(n));
    pos_ += n;
    return n;
  }
  Int64 Write(const void*, Int64) override { return 0; }
  Int64 Seek(Int64 Offset, TSeekOrigin Origin) override {
    if (size_ < 0 && Origin == soEnd)
      return -1;
    pos_ = Origin == soBeginning ? Offset : Origin == soCurrent ? pos_ + Offset : size_ + Offset;
    return pos_;
  }

private:
  Int64 size_, readable_, pos_ = 0;
};
}  // namespace

// A load that fails raises EReadError and leaves the memory stream as it was.
TEST(Streams, MemoryStreamFailedLoadKeepsItsData) {
  struct Case {
    Int64 size, readable;
  } cases[] = {{10, 4}, {10, 0}, {-1, 4}, {Int64(1) << 62, 4}, {std::numeric_limits<Int64>::max(), 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << " said, " << c.readable << " readable");
    TStringStream m("kept");
    m.SetPosition(2);
    TBrokenSource src(c.size, c.readable);
    EXPECT_THROW(m.LoadFromStream(&src), EReadError);
    EXPECT_EQ(m.DataString(), "kept");
    EXPECT_EQ(m.Position(), 2);
  }
}

// A write or a size the memory cannot hold fails as a stream error (which
// callers catch as an Exception), and the stream keeps its data and place.
TEST(Streams, MemoryStreamGrowthPastTheMemoryFailsAsAStreamError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer ends the process on an allocation this large";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the address sanitizer ends the process on an allocation this large";
#endif
#endif
  for (const Int64 at : {Int64(1) << 50, std::numeric_limits<Int64>::max() - 1}) {
    SCOPED_TRACE(at);
    TStringStream m("abc");
    m.SetPosition(at);
    EXPECT_THROW(m.WriteBuffer("x", 1), EWriteError);
    EXPECT_THROW(m.SetSize(at), EStreamError);
    EXPECT_EQ(m.DataString(), "abc");
    EXPECT_EQ(m.Position(), at);
  }
}

TEST(Streams, FileStreamRoundTripAndOpenErrors) {
  String path = ::testing::TempDir() + "stream_test.bin";
  {
    TFileStream f(path, fmCreate);
    f.WriteBuffer("abcdef", 6);
    EXPECT_EQ(f.Size(), 6);
  }
  {
    TFileStream f(path, fmOpenReadWrite);
    f.Seek(2, soBeginning);
    f.WriteBuffer("XY", 2);
    f.SetSize(5);
  }
  TMemoryStream m;
  m.LoadFromFile(path);
  EXPECT_EQ(String(m.Bytes().begin(), m.Bytes().end()), "abXYe");
  std::remove(path.c_str());
  EXPECT_THROW(TFileStream(path, fmOpenRead), EFOpenError);
  EXPECT_THROW(TFileStream("/nonexistent-dir/x", fmCreate), EFCreateError);
}

// A directory is no file: opening one to read is refused, instead of a stream
// whose size is a huge number and whose reads fail.
TEST(Streams, FileStreamRefusesADirectory) {
  const String dir = ::testing::TempDir();
  for (Word mode : {fmOpenRead, fmOpenWrite, fmOpenReadWrite})
    EXPECT_THROW(TFileStream(dir, mode), EFOpenError) << mode;
  EXPECT_THROW(TFileStream(dir, fmCreate), EFCreateError);
  TMemoryStream m;
  m.WriteBuffer("kept", 4);
  EXPECT_THROW(m.LoadFromFile(dir), EFOpenError);
  EXPECT_EQ(String(m.Bytes().begin(), m.Bytes().end()), "kept");
}

// A read the file refuses (the process's own memory at address 0 answers
// EIO) is an error, not the end of the file that ReadAllBytes would take as
// a whole, empty file.
TEST(Streams, FileStreamReadErrorIsNotTheEndOfTheFile) {
  std::unique_ptr<TFileStream, TObjectFree> f;
  try {
    f.reset(Create<TFileStream>("/proc/self/mem", fmOpenRead));
  } catch (const EFOpenError&) {
    GTEST_SKIP() << "no /proc/self/mem here";
  }
  ASSERT_EQ(f->Seek(0, soBeginning), 0);
  char buf[16];
  EXPECT_THROW(f->Read(buf, sizeof buf), EReadError);
  f->SetPosition(0);
  EXPECT_THROW(f->ReadAllBytes(), EReadError);
  f->SetPosition(0);
  EXPECT_THROW(f->ReadBuffer(buf, sizeof buf), EReadError);
}

// A disk that fills up: a write the file does not take is reported by the call
// that made it, not lost in a buffer that is written (and fails) only when the
// stream is freed.
TEST(Streams, FileStreamWriteOntoAFullDiskFails) {
  String path = ::testing::TempDir() + "stream_full_test.bin";
  {
    testkit::LimitFileSize full(4);
    TFileStream f(path, fmCreate);
    f.WriteBuffer("abc", 3);
    EXPECT_THROW(f.WriteBuffer("defgh", 5), EWriteError);
    f.SetPosition(1);
    f.WriteBuffer("B", 1);  // within the limit: still taken
  }
  {
    TMemoryStream m;
    m.LoadFromFile(path);
    EXPECT_EQ(String(m.Bytes().begin(), m.Bytes().end()), "aBcd");
  }
  {
    testkit::LimitFileSize full(0);
    TStringStream text("form text");
    EXPECT_THROW(text.SaveToFile(path), EWriteError);
  }
  std::remove(path.c_str());
}

// A write the file refused is told once: reading on to the end afterwards
// gives the end of the file, not a read error.
TEST(Streams, FileStreamReadsToTheEndAfterAFailedWrite) {
  const String path = ::testing::TempDir() + "stream_after_write_test.bin";
  struct Case {
    const char* what;
    Word mode;
    bool full;
  } cases[] = {{"a full disk", fmOpenReadWrite, true}, {"opened for reading", fmOpenRead, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TStringStream("abcd").SaveToFile(path);
    TFileStream f(path, c.mode);
    f.SetPosition(4);
    {
      std::optional<testkit::LimitFileSize> full;
      if (c.full)
        full.emplace(4);
      EXPECT_THROW(f.WriteBuffer("efgh", 4), EWriteError);
    }
    f.SetPosition(4);
    char c1 = 0;
    Int64 n = -1;
    EXPECT_NO_THROW(n = f.Read(&c1, 1));
    EXPECT_EQ(n, 0);
    f.SetPosition(0);
    EXPECT_EQ(f.ReadAllText(), "abcd");
  }
  std::remove(path.c_str());
}

// Replacing a file's contents: a write the disk refuses leaves the old file
// whole (and no stray file beside it); one that succeeds keeps the file's
// permissions and, through a link, replaces the link's target.
TEST(Streams, WriteFileReplacingKeepsTheOldFileOnFailure) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(::testing::TempDir()) / "replacing_test";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const String path = (dir / "form.txt").string();
  auto contents = [](const String& p) {
    TMemoryStream m;
    m.LoadFromFile(p);
    return String(m.Bytes().begin(), m.Bytes().end());
  };
  const String old = "the old text";
  ASSERT_TRUE(WriteFileReplacing(path, old.data(), old.size()));
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const String longer(64, 'x');
  {
    testkit::LimitFileSize full(16);
    EXPECT_FALSE(WriteFileReplacing(path, longer.data(), longer.size()));
    EXPECT_EQ(errno, EFBIG);
  }
  EXPECT_EQ(contents(path), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  const String link = (dir / "link.txt").string();
  fs::create_symlink(path, link);
  ASSERT_TRUE(WriteFileReplacing(link, longer.data(), longer.size()));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(contents(path), longer);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_FALSE(WriteFileReplacing((dir / "no-such-dir" / "f").string(), old.data(), old.size()));
  EXPECT_EQ(errno, ENOENT);
  fs::remove_all(dir);
}

}  // namespace

namespace {

class TFailsAfterConstruction : public TComponent {
  FV_CLASS(TFailsAfterConstruction, TComponent)
  using TComponent::TComponent;
  void AfterConstruction() override {
    TComponent::AfterConstruction();
    throw EInvalidOperation("no");
  }
};
FV_PUBLISHED(TFailsAfterConstruction)

TEST(Component, AFailedConstructionLeavesTheOwnerClean) {
  g_log.clear();
  std::unique_ptr<TWatched, TObjectFree> owner(Create<TWatched>(nullptr));
  owner->SetName("Owner");
  auto* sibling = Create<TWatched>(owner.get());
  sibling->SetName("Sibling");
  EXPECT_THROW(Create<TFailsAfterConstruction>(owner.get()), EInvalidOperation);
  EXPECT_EQ(owner->ComponentCount(), 1);
  EXPECT_EQ(owner->Components(0), sibling);
}

}  // namespace
