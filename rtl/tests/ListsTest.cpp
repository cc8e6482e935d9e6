/*
 * Exercises the list classes: plain pointers, owned objects, strings, interface references and a
 * list behind a lock. The tests work through a small list step by step, so an expected index or
 * text depends on the calls above it. Ownership is observed from outside, through a string that
 * collects the names of destroyed items and a counter of living interface objects. The string is
 * shared between tests, so those that use it clear it before they start.
 */
#include "rtl/Lists.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string g_freed;

// Appends its name on destruction, so g_freed shows both which items went and in what order, as in
// "a;c;b;".
class TItem : public TObject {
public:
  explicit TItem(std::string name) : Name(std::move(name)) {}
  void BeforeDestruction() override { g_freed += Name + ";"; }
  std::string Name;
};

TEST(TList, AddInsertDeleteAndBounds) {
  TList* l = Create<TList>();
  int a = 1, b = 2, c = 3;
  EXPECT_EQ(l->Add(&a), 0);
  EXPECT_EQ(l->Add(&c), 1);
  // Pushes c from index 1 to 2, giving a, b, c.
  l->Insert(1, &b);
  EXPECT_EQ(l->Count(), 3);
  EXPECT_EQ(l->Get(1), &b);
  EXPECT_EQ(l->IndexOf(&c), 2);
  // Remove returns the index the item had, here 0, and leaves b, c.
  EXPECT_EQ(l->Remove(&a), 0);
  EXPECT_EQ(l->First(), &b);
  // Turns b, c into c, b.
  l->Move(0, 1);
  EXPECT_EQ(l->Last(), &b);
  EXPECT_THROW(l->Get(2), EListError);
  EXPECT_THROW(l->Insert(5, &a), EListError);
  EXPECT_THROW(l->Delete(-1), EListError);
  // EXPECT_THROW does not look at the message, so the text with the offending index is checked by
  // catching the error.
  try {
    l->Get(7);
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (7)");
  }
  l->Add(nullptr);
  // Drops the null entry just added, so the count goes from 3 back to 2.
  l->Pack();
  EXPECT_EQ(l->Count(), 2);
  l->Add(&a);
  // The comparator gets the stored pointers and compares the integers behind them: c, b, a becomes
  // a, b, c.
  l->Sort([](void* x, void* y) { return *static_cast<int*>(x) - *static_cast<int*>(y); });
  EXPECT_EQ(l->Get(0), &a);
  EXPECT_EQ(l->Get(2), &c);
  // A TList does not own what it points to; the integers are locals of this test.
  l->Free();
}

TEST(TObjectList, OwnsDeletedReplacedAndRemainingObjects) {
  g_freed.clear();
  TObjectList* l = Create<TObjectList>();
  auto* a = Create<TItem>("a");
  auto* b = Create<TItem>("b");
  auto* c = Create<TItem>("c");
  l->Add(a);
  l->Add(b);
  l->Add(c);
  EXPECT_EQ(l->ItemAs<TItem>(1)->Name, "b");
  l->Delete(0);
  EXPECT_EQ(g_freed, "a;");
  // Extract gives the object back without destroying it, which leaves c alone at index 0.
  EXPECT_EQ(l->Extract(b), b);
  EXPECT_EQ(g_freed, "a;");
  l->Put(0, b);  // replaces c
  EXPECT_EQ(g_freed, "a;c;");
  l->Free();
  EXPECT_EQ(g_freed, "a;c;b;");

  g_freed.clear();
  // With false the list does not own its objects, so d outlives it and is freed by hand.
  TObjectList* n = Create<TObjectList>(false);
  auto* d = Create<TItem>("d");
  n->Add(d);
  n->Free();
  EXPECT_EQ(g_freed, "");
  d->Free();
}

TEST(TStringList, SortedDuplicatesAndFind) {
  TStringList* l = Create<TStringList>();
  l->SetSorted(true);
  l->Add("pear");
  l->Add("Apple");
  l->Add("banana");
  EXPECT_EQ(l->CommaText(), "Apple,banana,pear");
  // The ignored duplicate returns the index of the entry already there, pear at 2.
  EXPECT_EQ(l->Add("PEAR"), 2);  // dupIgnore, case-insensitive by default
  EXPECT_EQ(l->Count(), 3);
  l->SetDuplicates(dupError);
  EXPECT_THROW(l->Add("apple"), EStringListError);
  l->SetDuplicates(dupAccept);
  l->Add("apple");
  EXPECT_EQ(l->Count(), 4);
  Integer i = -1;
  EXPECT_TRUE(l->Find("BANANA", i));
  EXPECT_EQ(i, 2);
  // On a miss Find still sets the index, to the place where the string would go: cherry belongs
  // between banana at 2 and pear at 3.
  EXPECT_FALSE(l->Find("cherry", i));
  EXPECT_EQ(i, 3);
  // A position chosen by the caller could break the order, so a sorted list refuses it.
  EXPECT_THROW(l->Insert(0, "x"), EStringListError);
  l->SetCaseSensitive(true);
  // Apple and apple are now different strings, and APPLE matches neither.
  EXPECT_EQ(l->IndexOf("apple"), 1);
  EXPECT_EQ(l->IndexOf("APPLE"), -1);
  l->Free();
}

TEST(TStringList, ObjectsAndOwnership) {
  g_freed.clear();
  // The argument true makes the list own the attached objects, so deleting a line destroys its
  // object.
  TStringList* l = Create<TStringList>(true);
  auto* a = Create<TItem>("a");
  auto* b = Create<TItem>("b");
  l->AddObject("one", a);
  l->AddObject("two", b);
  EXPECT_EQ(l->Objects(1), b);
  EXPECT_EQ(l->IndexOfObject(a), 0);
  l->Delete(0);
  EXPECT_EQ(g_freed, "a;");
  l->Free();
  EXPECT_EQ(g_freed, "a;b;");
}

TEST(TStringList, CommaTextTable) {
  struct Case {
    const char* text;
    std::vector<std::string> items;
    const char* back;
  };
  // The third column is the normal form and need not equal the input: a space separates like a
  // comma, and an empty item comes back quoted. An empty text means no items, while a pair of
  // quotes means one empty item.
  const Case cases[] = {
      {"a,b,c", {"a", "b", "c"}, "a,b,c"},
      {"a b,c", {"a", "b", "c"}, "a,b,c"},
      {"\"a b\",c", {"a b", "c"}, "\"a b\",c"},
      {" a , b ", {"a", "b"}, "a,b"},
      {"a,,b", {"a", "", "b"}, "a,\"\",b"},
      {"a,b,", {"a", "b", ""}, "a,b,\"\""},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {"", {}, ""},
      {"\"\"", {""}, "\"\""},
  };
  TStringList* l = Create<TStringList>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    l->SetCommaText(c.text);
    // Stops the test on a wrong count, since the loop below would otherwise index past the end.
    ASSERT_EQ(l->Count(), static_cast<Integer>(c.items.size()));
    for (std::size_t i = 0; i < c.items.size(); ++i)
      EXPECT_EQ(l->Strings(static_cast<Integer>(i)), c.items[i]);
    EXPECT_EQ(l->CommaText(), c.back);
  }
  l->Delimiter = ';';
  // Only the semicolon splits now, so the blank inside "a b" stays and needs no quotes on the way
  // back.
  l->StrictDelimiter = true;
  l->SetDelimitedText("a b;c");
  EXPECT_EQ(l->Count(), 2);
  EXPECT_EQ(l->Strings(0), "a b");
  EXPECT_EQ(l->DelimitedText(), "a b;c");
  l->Free();
}

TEST(TStringList, TextAndNameValuePairs) {
  TStringList* l = Create<TStringList>();
  // CR LF counts as one line break and a lone CR or LF as one each. The two CRs after c therefore
  // enclose an empty line, which makes five lines.
  l->SetText("a=1\r\nb=2\nc\r\rd=");
  ASSERT_EQ(l->Count(), 5);
  EXPECT_EQ(l->Strings(3), "");
  EXPECT_EQ(l->Text(), "a=1\nb=2\nc\n\nd=\n");
  EXPECT_EQ(l->Values("B"), "2");
  EXPECT_EQ(l->Values("c"), "");
  EXPECT_EQ(l->Names(0), "a");
  EXPECT_EQ(l->Names(2), "");
  EXPECT_EQ(l->ValueFromIndex(1), "2");
  EXPECT_EQ(l->IndexOfName("d"), 4);
  l->SetValues("b", "20");
  EXPECT_EQ(l->Strings(1), "b=20");
  l->SetValues("e", "5");
  EXPECT_EQ(l->Strings(5), "e=5");
  // Setting an empty value removes the line.
  l->SetValues("a", "");
  EXPECT_EQ(l->IndexOfName("a"), -1);
  int changes = 0;
  l->OnChange = [&](TObject*) { ++changes; };
  l->BeginUpdate();
  l->Add("x");
  l->Add("y");
  l->EndUpdate();
  // Two additions between BeginUpdate and EndUpdate cause a single notification.
  EXPECT_EQ(changes, 1);
  l->Free();
}

// A sorted list stays sorted when a value changes: a line without a name
// gains one ("=x"), and of two lines with one name the order may turn.
TEST(TStringList, SortedListStaysSortedWhenAValueChanges) {
  struct Case {
    const char* items;
    Integer index;
    const char* value;
    const char* after;
  };
  // In the second row a=1 at index 0 becomes a=3 and has to move behind a=2. In the last row b=9
  // still fits where it is.
  const Case cases[] = {
      {"b,c", 1, "x", "=x,b"},
      {"a=1,a=2,b=0", 0, "3", "a=2,a=3,b=0"},
      {"a=1,b=2,c=3", 1, "9", "a=1,b=9,c=3"},
  };
  g_freed.clear();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    TStringList* l = Create<TStringList>(true);
    l->SetSorted(true);
    l->SetDuplicates(dupAccept);
    l->SetCommaText(c.items);
    auto* obj = Create<TItem>("moved");
    l->SetObjects(c.index, obj);
    l->SetValueFromIndex(c.index, c.value);
    EXPECT_EQ(l->CommaText(), c.after);
    for (Integer i = 0; i < l->Count(); ++i) {
      Integer found = -1;
      // Find relies on the order, so a line left in the wrong place could be missed.
      EXPECT_TRUE(l->Find(l->Strings(i), found)) << l->Strings(i);
    }
    // The item keeps its object.
    Integer at = l->IndexOfObject(obj);
    ASSERT_GE(at, 0);
    EXPECT_EQ(l->ValueFromIndex(at), c.value);
    l->Free();
  }
  EXPECT_EQ(g_freed, "moved;moved;moved;");
}

struct ICounted : IInterface {
  FV_IID("{A0000000-0000-0000-0000-000000000001}");
};
int g_alive = 0;
class TCounted : public TInterfacedObject, public ICounted {
public:
  FV_INTERFACES(ICounted)
  TCounted() { ++g_alive; }
  ~TCounted() override { --g_alive; }
};

TEST(TInterfaceList, HoldsReferences) {
  TInterfaceList* l = Create<TInterfaceList>();
  {
    // The block ends this local reference before the count is taken; after that only the list
    // keeps the three objects alive.
    Ref<ICounted> a = Make<TCounted, ICounted>();
    l->Add(a);
    l->Add(Make<TCounted, ICounted>());
    l->Insert(0, Make<TCounted, ICounted>());
    // The later insertion at 0 moved this object from index 0 to 1.
    EXPECT_EQ(l->IndexOf(Ref<IInterface>(a.get())), 1);
  }
  EXPECT_EQ(g_alive, 3);
  l->Delete(0);
  EXPECT_EQ(g_alive, 2);
  EXPECT_THROW(l->Get(2), EListError);
  l->Free();
  EXPECT_EQ(g_alive, 0);
}

}  // namespace

namespace {

TEST(TThreadList, LockListHandsOutTheListUnderTheLock) {
  TThreadList* l = Create<TThreadList>();
  int a = 1, b = 2;
  l->Add(&a);
  l->Add(&a);  // dupIgnore
  l->Add(&b);
  // Each LockList needs an UnlockList, and the inner list may be used only between the two.
  TList* inner = l->LockList();
  EXPECT_EQ(inner->Count(), 2);
  l->UnlockList();
  l->Duplicates = dupError;
  EXPECT_THROW(l->Add(&b), EListError);
  l->Remove(&a);
  EXPECT_EQ(l->LockList()->Count(), 1);
  l->UnlockList();
  l->Free();
}

TEST(TStringList, MoveExchangeAndSortedRestrictions) {
  TStringList* l = Create<TStringList>();
  l->SetCommaText("a,b,c");
  // The item is taken out and put back at index 2, so the others move up: a,b,c gives b,c,a.
  l->Move(0, 2);
  EXPECT_EQ(l->CommaText(), "b,c,a");
  l->Exchange(0, 2);
  EXPECT_EQ(l->CommaText(), "a,c,b");
  EXPECT_THROW(l->Move(0, 3), EStringListError);
  EXPECT_EQ(l->CommaText(), "a,c,b");  // nothing changed
  l->SetSorted(true);
  EXPECT_EQ(l->CommaText(), "a,b,c");
  EXPECT_THROW(l->SetStrings(0, "z"), EStringListError);
  EXPECT_THROW(l->Move(0, 1), EStringListError);
  l->SetValues("k", "v");
  EXPECT_EQ(l->CommaText(), "a,b,c,k=v");
  // Passing the two lines in swapped order reverses the comparison.
  auto descending = [](TStringList& s, Integer x, Integer y) { return s.CompareStrings(s[y], s[x]); };
  l->CustomSort(descending);  // a sorted list keeps its order
  EXPECT_EQ(l->Strings(0), "a");
  l->SetSorted(false);
  l->CustomSort(descending);
  EXPECT_EQ(l->CommaText(), "k=v,c,b,a");
  l->Free();
}

}  // namespace
