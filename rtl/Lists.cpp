/*
 * Implements pointer, string and interface lists on top of std::vector, with index checks that
 * throw before an item moves. In TList, adding or dropping a non-null pointer ends in the virtual
 * Notify, which is where TObjectList frees what it owns. TStringList wraps its edits in Changing
 * and Changed, which stay silent while updateCount_ is above zero, and its sorted_ flag decides
 * whether lookups use the binary search in Find or a linear scan. The interface list and
 * TThreadList put a recursive mutex around their vector or inner TList, so their methods can call
 * one another with the lock already held.
 */
#include "rtl/Lists.h"

#include <algorithm>

#include "rtl/Scope.h"
#include "rtl/SysUtils.h"

// -------------------------------------------------------------------- TList
TList::~TList() = default;

// Clearing here and not in ~TList matters because Notify is virtual: from the base destructor the
// call would reach TList::Notify, and TObjectList would free nothing.
void TList::BeforeDestruction() { Clear(); }

// allowEnd admits index == Count(), the position just past the end. With 3 items, 3 is valid for
// Insert but not for Get or Delete.
void TList::CheckIndex(Integer index, bool allowEnd) const {
  if (index < 0 || index > Count() || (!allowEnd && index == Count()))
    throw EListError(Format("List index out of bounds (%d)", {index}));
}

Integer TList::Add(void* item) {
  items_.push_back(item);
  // Null entries are stored but not announced. TObjectList::Notify relies on this, as it calls
  // Free without a null check.
  if (item)
    Notify(item, lnAdded);
  return Count() - 1;
}

void TList::Insert(Integer index, void* item) {
  CheckIndex(index, true);
  items_.insert(items_.begin() + index, item);
  if (item)
    Notify(item, lnAdded);
}

void TList::Delete(Integer index) {
  CheckIndex(index);
  void* item = items_[static_cast<std::size_t>(index)];
  // The pointer is copied out first because the erase destroys its slot. Notify then runs on a
  // list that no longer holds the item.
  items_.erase(items_.begin() + index);
  if (item)
    Notify(item, lnDeleted);
}

Integer TList::Remove(void* item) {
  Integer i = IndexOf(item);
  if (i >= 0)
    Delete(i);
  return i;
}

void* TList::Extract(void* item) {
  Integer i = IndexOf(item);
  if (i < 0)
    return nullptr;
  // Goes round Delete so that the action is lnExtracted, which TObjectList does not answer with
  // Free; the caller takes the object over. Extracting nullptr removes the first null entry and
  // also returns nullptr, just as a failed search does.
  items_.erase(items_.begin() + i);
  if (item)
    Notify(item, lnExtracted);
  return item;
}

Integer TList::IndexOf(void* item) const {
  auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : static_cast<Integer>(it - items_.begin());
}

void TList::Clear() {
  // Items leave one by one from the end, so a notification that looks at the
  // list sees it consistent.
  while (!items_.empty()) {
    void* item = items_.back();
    items_.pop_back();
    if (item)
      Notify(item, lnDeleted);
  }
  items_.shrink_to_fit();
}

void TList::Exchange(Integer a, Integer b) {
  CheckIndex(a);
  CheckIndex(b);
  std::swap(items_[static_cast<std::size_t>(a)], items_[static_cast<std::size_t>(b)]);
}

void TList::Move(Integer from, Integer to) {
  if (from == to)
    return;
  CheckIndex(from);
  CheckIndex(to);
  // The target index counts after the removal, so it is the item's final position: moving 0 to 2
  // in A B C D gives B C A D. Nothing enters or leaves the list, so there is no notification.
  void* item = items_[static_cast<std::size_t>(from)];
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + to, item);
}

// std::remove shifts the non-null pointers forward in their old order and the erase cuts off the
// tail. No Notify is needed, since null entries were not announced when they came in.
void TList::Pack() { items_.erase(std::remove(items_.begin(), items_.end(), nullptr), items_.end()); }

void TList::Sort(const TListSortCompare& compare) {
  std::stable_sort(items_.begin(), items_.end(), [&](void* a, void* b) { return compare(a, b) < 0; });
}

void* TList::First() const {
  CheckIndex(0);
  return items_.front();
}

void* TList::Last() const {
  // On an empty list this checks index -1 and throws, so back() is not reached without an item.
  CheckIndex(Count() - 1);
  return items_.back();
}

void TList::SetCount(Integer n) {
  if (n < 0)
    throw EListError(Format("List count out of bounds (%d)", {n}));
  // Shrinking goes through Delete, so each dropped non-null item is announced and, in an owning
  // list, freed. From 5 items to 2, indexes 4, 3 and 2 go in that order. Growing fills up with
  // null entries without notification.
  while (Count() > n)
    Delete(Count() - 1);
  items_.resize(static_cast<std::size_t>(n), nullptr);
}

void TList::SetCapacity(Integer n) {
  if (n < Count())
    throw EListError(Format("List capacity out of bounds (%d)", {n}));
  items_.reserve(static_cast<std::size_t>(n));
}

void* TList::Get(Integer index) const {
  CheckIndex(index);
  return items_[static_cast<std::size_t>(index)];
}

void TList::Put(Integer index, void* item) {
  CheckIndex(index);
  void* old = items_[static_cast<std::size_t>(index)];
  // Without this early return, putting back the same pointer would send lnDeleted for it, and an
  // owning list would free an object it still holds.
  if (old == item)
    return;
  // The new pointer is in place before the old one is announced, so a handler that reads the list
  // does not meet the outgoing item in this slot.
  items_[static_cast<std::size_t>(index)] = item;
  if (old)
    Notify(old, lnDeleted);
  if (item)
    Notify(item, lnAdded);
}

// --------------------------------------------------------------- TObjectList
void TObjectList::Notify(void* item, TListNotification action) {
  // Only lnDeleted frees. The cast from void* is valid only if the pointer was stored as a
  // TObject*, which the typed Add, Insert and Put of TObjectList ensure.
  if (ownsObjects_ && action == lnDeleted)
    static_cast<TObject*>(item)->Free();
}

// -------------------------------------------------------------- TStringList
TStringList::~TStringList() = default;

void TStringList::BeforeDestruction() {
  // The handlers are dropped before Clear, so emptying the list during destruction does not call
  // back into their owner.
  OnChange = nullptr;
  OnChanging = nullptr;
  Clear();
}

void TStringList::CheckIndex(Integer index, bool allowEnd) const {
  if (index < 0 || index > Count() || (!allowEnd && index == Count()))
    throw EStringListError(Format("List index out of bounds (%d)", {index}));
}

void TStringList::Changing() {
  if (updateCount_ == 0 && OnChanging)
    OnChanging(this);
}

void TStringList::Changed() {
  if (updateCount_ == 0 && OnChange)
    OnChange(this);
}

void TStringList::BeginUpdate() {
  if (updateCount_++ == 0)
    Changing();
}

void TStringList::EndUpdate() {
  // The counter falls before Changed runs, because Changed tests for zero itself. At depth 2 the
  // first call only lowers it to 1 and the second fires OnChange, whether or not an item changed.
  // A surplus call at zero does nothing.
  if (updateCount_ > 0 && --updateCount_ == 0)
    Changed();
}

void TStringList::FreeObject(TObject* obj) {
  if (ownsObjects_ && obj)
    obj->Free();
}

int TStringList::CompareStrings(const String& a, const String& b) const {
  return caseSensitive_ ? CompareStr(a, b) : CompareText(a, b);
}

// Does not check index: callers must pass 0..Count() and, on a sorted list, the place that Find
// gave.
void TStringList::InsertItem(Integer index, const String& s, TObject* obj) {
  Changing();
  items_.insert(items_.begin() + index, Item{s, obj});
  Changed();
}

Integer TStringList::Add(const String& s) { return AddObject(s, nullptr); }

Integer TStringList::AddObject(const String& s, TObject* obj) {
  Integer index;
  // An unsorted list appends and ignores the duplicates setting. On a sorted one Find sets index
  // even when it returns false, so the insertion below uses it either way.
  if (!sorted_) {
    index = Count();
  } else if (Find(s, index)) {
    switch (duplicates_) {
      // Here obj is neither stored nor freed, so it stays with the caller.
      case dupIgnore:
        return index;
      case dupError:
        throw EStringListError("String list does not allow duplicates");
      // Find gives the first equal line, so the new one goes in front of its equals.
      case dupAccept:
        break;
    }
  }
  InsertItem(index, s, obj);
  return index;
}

void TStringList::AddStrings(const TStringList& other) {
  // Inserting into the vector being iterated would invalidate the loop's iterators, so a snapshot
  // is added instead. The copy does not own objects, so its end leaves them alive.
  if (&other == this) {
    TStringList copy;
    copy.Assign(other);
    AddStrings(copy);
    return;
  }
  rtl::UpdateGuard update(*this);
  for (const Item& it : other.items_)
    AddObject(it.s, it.obj);
}

void TStringList::Assign(const TStringList& other) {
  if (&other == this)
    return;
  rtl::UpdateGuard update(*this);
  // Sorting, duplicates, case and ownership settings are not taken over, so the lines are added
  // under this list's own rules. For objects only the pointer is copied.
  Clear();
  Delimiter = other.Delimiter;
  QuoteChar = other.QuoteChar;
  NameValueSeparator = other.NameValueSeparator;
  StrictDelimiter = other.StrictDelimiter;
  LineBreak = other.LineBreak;
  AddStrings(other);
}

void TStringList::Insert(Integer index, const String& s) { InsertObject(index, s, nullptr); }

void TStringList::InsertObject(Integer index, const String& s, TObject* obj) {
  if (sorted_)
    throw EStringListError("Operation not allowed on sorted list");
  CheckIndex(index, true);
  InsertItem(index, s, obj);
}

void TStringList::Delete(Integer index) {
  CheckIndex(index);
  Changing();
  TObject* obj = items_[static_cast<std::size_t>(index)].obj;
  items_.erase(items_.begin() + index);
  // Freed after the erase, so code run by the object's destruction does not find it in the list.
  FreeObject(obj);
  Changed();
}

void TStringList::Clear() {
  if (items_.empty())
    return;
  Changing();
  std::vector<Item> old;
  // The items move out first, so the list is already empty while its objects are being freed.
  old.swap(items_);
  for (Item& it : old)
    FreeObject(it.obj);
  Changed();
}

void TStringList::Exchange(Integer a, Integer b) {
  CheckIndex(a);
  CheckIndex(b);
  Changing();
  std::swap(items_[static_cast<std::size_t>(a)], items_[static_cast<std::size_t>(b)]);
  Changed();
}

void TStringList::Move(Integer from, Integer to) {
  if (from == to)
    return;
  if (sorted_)
    throw EStringListError("Operation not allowed on sorted list");
  CheckIndex(from);
  CheckIndex(to);
  Changing();
  Item it = std::move(items_[static_cast<std::size_t>(from)]);
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + to, std::move(it));
  Changed();
}

Integer TStringList::IndexOf(const String& s) const {
  if (sorted_) {
    Integer i;
    return Find(s, i) ? i : -1;
  }
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (CompareStrings(items_[i].s, s) == 0)
      return static_cast<Integer>(i);
  return -1;
}

Integer TStringList::IndexOfName(const String& name) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const String& s = items_[i].s;
    // Lines without the separator are skipped: a bare "abc" does not match the name "abc", while
    // "=x" matches the empty name. Case counts as the list's setting says.
    std::size_t eq = s.find(NameValueSeparator);
    if (eq != String::npos && CompareStrings(s.substr(0, eq), name) == 0)
      return static_cast<Integer>(i);
  }
  return -1;
}

Integer TStringList::IndexOfObject(const TObject* obj) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].obj == obj)
      return static_cast<Integer>(i);
  return -1;
}

// Needs items ordered by CompareStrings; index ends up in 0..Count(). In a, c, c, e a search for
// "c" narrows hi to 2, then 1, then lo to 1, and returns true with 1. A search for "d" returns
// false with 3.
bool TStringList::Find(const String& s, Integer& index) const {
  // Lower bound; with duplicates accepted, the first equal one.
  Integer lo = 0, hi = Count();
  while (lo < hi) {
    Integer mid = lo + (hi - lo) / 2;
    if (CompareStrings(items_[static_cast<std::size_t>(mid)].s, s) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  index = lo;
  return lo < Count() && CompareStrings(items_[static_cast<std::size_t>(lo)].s, s) == 0;
}

void TStringList::Sort() {
  CustomSort([](TStringList& list, Integer a, Integer b) {
    return list.CompareStrings(list.Strings(a), list.Strings(b));
  });
}

void TStringList::CustomSort(const TStringListSortCompare& compare) {
  // A sorted list keeps its own order (Find relies on it).
  if (sorted_ || items_.size() < 2)
    return;
  Changing();
  // Sort a permutation, so the comparison sees the list as it stands.
  std::vector<Integer> order(items_.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = static_cast<Integer>(i);
  // Stable, so lines that compare equal keep their order. The indexes passed to compare refer to
  // the unsorted list, which must stay unchanged until this ends: for c, a, b the result is order
  // 1, 2, 0.
  std::stable_sort(order.begin(), order.end(), [&](Integer a, Integer b) { return compare(*this, a, b) < 0; });
  std::vector<Item> sorted;
  sorted.reserve(items_.size());
  for (Integer i : order)
    sorted.push_back(std::move(items_[static_cast<std::size_t>(i)]));
  items_.swap(sorted);
  Changed();
}

bool TStringList::Equals(const TStringList& other) const {
  if (Count() != other.Count())
    return false;
  // Compares the text exactly, whatever CaseSensitive says, and leaves objects out.
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].s != other.items_[i].s)
      return false;
  return true;
}

const String& TStringList::Strings(Integer index) const {
  CheckIndex(index);
  return items_[static_cast<std::size_t>(index)].s;
}

void TStringList::SetStrings(Integer index, const String& s) {
  if (sorted_)
    throw EStringListError("Operation not allowed on sorted list");
  CheckIndex(index);
  Changing();
  items_[static_cast<std::size_t>(index)].s = s;
  Changed();
}

TObject* TStringList::Objects(Integer index) const {
  CheckIndex(index);
  return items_[static_cast<std::size_t>(index)].obj;
}

void TStringList::SetObjects(Integer index, TObject* obj) {
  CheckIndex(index);
  Changing();
  TObject* old = items_[static_cast<std::size_t>(index)].obj;
  // The new pointer is stored before the old object is freed, and setting the same object again
  // frees nothing.
  items_[static_cast<std::size_t>(index)].obj = obj;
  if (old != obj)
    FreeObject(old);
  Changed();
}

String TStringList::Names(Integer index) const {
  const String& s = Strings(index);
  std::size_t eq = s.find(NameValueSeparator);
  return eq == String::npos ? String() : s.substr(0, eq);
}

String TStringList::ValueFromIndex(Integer index) const {
  const String& s = Strings(index);
  // The first separator splits the line, so "a=b=c" has the name "a" and the value "b=c".
  std::size_t eq = s.find(NameValueSeparator);
  return eq == String::npos ? String() : s.substr(eq + 1);
}

void TStringList::SetValueFromIndex(Integer index, const String& value) {
  if (value.empty()) {
    Delete(index);
    return;
  }
  // Names also checks the index, which the sorted branch below then uses directly on items_.
  String name = Names(index);
  String line = name + NameValueSeparator + value;
  if (sorted_) {
    // The line may sort elsewhere now (a line without a name gains one, two
    // lines of one name may swap): the item, with its object, moves to its
    // place so that Find still finds every line.
    Changing();
    Item it = std::move(items_[static_cast<std::size_t>(index)]);
    items_.erase(items_.begin() + index);
    it.s = std::move(line);
    Integer at = 0;
    // Must run after the erase: the remaining lines are in order again, and the position found
    // fits the shortened vector.
    Find(it.s, at);
    items_.insert(items_.begin() + at, std::move(it));
    Changed();
  } else {
    SetStrings(index, line);
  }
}

String TStringList::Values(const String& name) const {
  Integer i = IndexOfName(name);
  return i < 0 ? String() : ValueFromIndex(i);
}

void TStringList::SetValues(const String& name, const String& value) {
  Integer i = IndexOfName(name);
  if (value.empty()) {
    if (i >= 0)
      Delete(i);
    return;
  }
  if (i < 0)
    Add(name + NameValueSeparator + value);
  else
    SetValueFromIndex(i, value);
}

// An empty list gives empty text, which reads back as no items, while one empty string gives two
// quote characters, which read back as one empty item. With StrictDelimiter, blanks alone do not
// cause quoting.
String TStringList::DelimitedTextWith(char delim, char quote) const {
  // A single empty string still shows as a quoted empty item.
  if (items_.size() == 1 && items_[0].s.empty())
    return String(2, quote);
  String out;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const String& s = items_[i].s;
    bool needQuote = s.empty() && items_.size() > 1;
    for (char c : s) {
      if (c == delim || c == quote || (!StrictDelimiter && static_cast<unsigned char>(c) <= ' ') || c == '\0') {
        needQuote = true;
        break;
      }
    }
    if (i > 0)
      out += delim;
    out += needQuote ? QuotedStr(s, quote) : s;
  }
  return out;
}

// Without StrictDelimiter, characters up to the space also end an unquoted item: "a b,c" gives a,
// b and c, but with it "a b" and c.
void TStringList::SetDelimitedTextWith(const String& text, char delim, char quote) {
  rtl::UpdateGuard update(*this);
  Clear();
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto blank = [&](std::size_t k) { return !StrictDelimiter && static_cast<unsigned char>(text[k]) <= ' '; };
  while (i < n && blank(i))
    ++i;
  while (i < n) {
    String item;
    if (text[i] == quote) {
      ++i;
      while (i < n) {
        if (text[i] == quote) {
          // A doubled quote inside quotes stands for one, so "a""b" reads as a"b. A quoted item
          // with no closing quote runs to the end of the text.
          if (i + 1 < n && text[i + 1] == quote) {
            item += quote;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
      // Text right after the closing quote belongs to the same item.
      while (i < n && text[i] != delim && !blank(i))
        item += text[i++];
    } else {
      while (i < n && text[i] != delim && !blank(i))
        item += text[i++];
    }
    Add(item);
    while (i < n && blank(i))
      ++i;
    if (i < n && text[i] == delim) {
      ++i;
      // A delimiter at the very end still opens an item, so "a," gives a and an empty string; the
      // outer loop would stop before adding it.
      if (i == n)
        Add(String());
      while (i < n && blank(i))
        ++i;
    }
  }
}

String TStringList::DelimitedText() const { return DelimitedTextWith(Delimiter, QuoteChar); }
void TStringList::SetDelimitedText(const String& text) { SetDelimitedTextWith(text, Delimiter, QuoteChar); }
String TStringList::CommaText() const { return DelimitedTextWith(',', '"'); }
void TStringList::SetCommaText(const String& text) { SetDelimitedTextWith(text, ',', '"'); }

String TStringList::Text() const {
  String out;
  for (const Item& it : items_) {
    out += it.s;
    out += LineBreak;
  }
  return out;
}

void TStringList::SetText(const String& text) {
  rtl::UpdateGuard update(*this);
  Clear();
  std::size_t i = 0;
  const std::size_t n = text.size();
  // A break ends a line and does not start another, so "a\nb\n" and "a\nb" both give two lines,
  // while "a\n\nb" gives three, the middle one empty.
  while (i < n) {
    std::size_t j = i;
    while (j < n && text[j] != '\n' && text[j] != '\r')
      ++j;
    Add(text.substr(i, j - i));
    if (j < n && text[j] == '\r') {
      ++j;
      if (j < n && text[j] == '\n')
        ++j;
    } else if (j < n) {
      ++j;
    }
    i = j;
  }
}

void TStringList::SetSorted(bool v) {
  if (v == sorted_)
    return;
  // Sort has to run before the flag is set, since CustomSort returns at once on a sorted list.
  // Equal lines already present are kept, whatever the duplicates setting.
  if (v)
    Sort();
  sorted_ = v;
}

void TStringList::SetCaseSensitive(bool v) {
  if (v == caseSensitive_)
    return;
  caseSensitive_ = v;
  // The comparison has changed, so the old order may no longer suit Find. The flag is lowered for
  // a moment because CustomSort would otherwise refuse to work.
  if (sorted_) {
    sorted_ = false;
    Sort();
    sorted_ = true;
  }
}

// ----------------------------------------------------------- TInterfaceList
TInterfaceList::~TInterfaceList() = default;

// Reads items_ without locking; the caller must already hold mutex_.
void TInterfaceList::CheckIndex(Integer index, bool allowEnd) const {
  if (index < 0 || index > static_cast<Integer>(items_.size()) ||
      (!allowEnd && index == static_cast<Integer>(items_.size())))
    throw EListError(Format("List index out of bounds (%d)", {index}));
}

Integer TInterfaceList::Add(const Ref<IInterface>& item) {
  std::lock_guard g(mutex_);
  items_.push_back(item);
  return static_cast<Integer>(items_.size()) - 1;
}

void TInterfaceList::Insert(Integer index, const Ref<IInterface>& item) {
  std::lock_guard g(mutex_);
  CheckIndex(index, true);
  items_.insert(items_.begin() + index, item);
}

void TInterfaceList::Delete(Integer index) {
  Ref<IInterface> gone;  // released after the lock
  {
    std::lock_guard g(mutex_);
    CheckIndex(index);
    gone = std::move(items_[static_cast<std::size_t>(index)]);
    items_.erase(items_.begin() + index);
  }
}

Integer TInterfaceList::Remove(const Ref<IInterface>& item) {
  // Held across both calls so that the index cannot go stale between search and removal. IndexOf
  // and Delete lock again, which needs the recursive mutex.
  std::lock_guard g(mutex_);
  Integer i = IndexOf(item);
  if (i >= 0)
    Delete(i);
  return i;
}

Integer TInterfaceList::IndexOf(const Ref<IInterface>& item) const {
  std::lock_guard g(mutex_);
  // Compares pointers, not contents, so an empty reference finds the first empty entry.
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == item.get())
      return static_cast<Integer>(i);
  return -1;
}

void TInterfaceList::Clear() {
  // Declared outside the locked block, so the references are dropped after the guard is gone;
  // releasing a last one can run a destructor, which should not happen under this method's lock.
  std::vector<Ref<IInterface>> gone;
  {
    std::lock_guard g(mutex_);
    gone.swap(items_);
  }
}

void TInterfaceList::Exchange(Integer a, Integer b) {
  std::lock_guard g(mutex_);
  CheckIndex(a);
  CheckIndex(b);
  std::swap(items_[static_cast<std::size_t>(a)], items_[static_cast<std::size_t>(b)]);
}

Ref<IInterface> TInterfaceList::Get(Integer index) const {
  std::lock_guard g(mutex_);
  CheckIndex(index);
  // The counted copy is made under the lock, so the caller's reference stays valid if another
  // thread then removes the entry.
  return items_[static_cast<std::size_t>(index)];
}

void TInterfaceList::Put(Integer index, const Ref<IInterface>& item) {
  Ref<IInterface> old;
  {
    std::lock_guard g(mutex_);
    CheckIndex(index);
    old = std::exchange(items_[static_cast<std::size_t>(index)], item);
  }
}

Ref<IInterface> TInterfaceList::First() const { return Get(0); }

Ref<IInterface> TInterfaceList::Last() const {
  // Keeps the size and the following Get in step: without it another thread could shrink the list
  // in between. An empty list asks for -1 and throws.
  std::lock_guard g(mutex_);
  return Get(static_cast<Integer>(items_.size()) - 1);
}

Integer TInterfaceList::Count() const {
  std::lock_guard g(mutex_);
  return static_cast<Integer>(items_.size());
}

// -------------------------------------------------------------- TThreadList
TThreadList::TThreadList() : list_(Create<TList>()) {}

// list_ is created and owned here, but the pointers in it are not freed, as a plain TList does
// nothing in Notify.
TThreadList::~TThreadList() { list_->Free(); }

void TThreadList::Add(void* item) {
  std::lock_guard g(mutex_);
  // dupAccept skips the linear search. With dupIgnore an item already present matches neither
  // branch and is dropped silently.
  if (Duplicates == dupAccept || list_->IndexOf(item) < 0)
    list_->Add(item);
  else if (Duplicates == dupError)
    throw EListError("List does not allow duplicates");
}

void TThreadList::Remove(void* item) {
  std::lock_guard g(mutex_);
  list_->Remove(item);
}

void TThreadList::Clear() {
  std::lock_guard g(mutex_);
  list_->Clear();
}

// Each call needs an UnlockList from the same thread, and the pointer should not be used after it.
// The mutex is recursive, so the holder may still call Add or Remove here.
TList* TThreadList::LockList() {
  mutex_.lock();
  return list_;
}

void TThreadList::UnlockList() { mutex_.unlock(); }
