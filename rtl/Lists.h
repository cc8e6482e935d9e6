// Lists: TList (pointers), TObjectList (may own its objects), TStringList
// (strings with objects, sorted or not, name=value pairs, delimited text),
// TInterfaceList (counted interfaces, locked) and TThreadList.
//
// Indexes out of range raise EListError (EStringListError for string lists)
// with the index in the message; nothing is changed then.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "rtl/System.h"

enum class TListNotification { lnAdded, lnExtracted, lnDeleted };
using enum TListNotification;

// -------------------------------------------------------------------- TList
class TList : public TObject {
public:
  using TListSortCompare = std::function<int(void*, void*)>;

  ~TList() override;
  void BeforeDestruction() override;

  Integer Add(void* item);
  void Insert(Integer index, void* item);
  void Delete(Integer index);
  // Removes the first occurrence; returns its former index or -1.
  Integer Remove(void* item);
  // Removes the first occurrence without the "deleted" notification.
  void* Extract(void* item);
  Integer IndexOf(void* item) const;
  void Clear();
  void Exchange(Integer a, Integer b);
  void Move(Integer from, Integer to);
  // Removes the nil entries.
  void Pack();
  // Stable sort by compare (< 0, 0, > 0).
  void Sort(const TListSortCompare& compare);
  void* First() const;
  void* Last() const;

  Integer Count() const { return static_cast<Integer>(items_.size()); }
  void SetCount(Integer n);
  Integer Capacity() const { return static_cast<Integer>(items_.capacity()); }
  void SetCapacity(Integer n);
  void* Get(Integer index) const;
  void Put(Integer index, void* item);
  void* operator[](Integer index) const { return Get(index); }
  const std::vector<void*>& List() const { return items_; }

protected:
  // Called after an item is added, and before it leaves the list.
  virtual void Notify(void* /*item*/, TListNotification /*action*/) {}
  void CheckIndex(Integer index, bool allowEnd = false) const;

private:
  std::vector<void*> items_;
};

// --------------------------------------------------------------- TObjectList
// With OwnsObjects (the default) an object that is deleted from the list, or
// replaced, or still in the list when it is freed, is freed too. Extract
// hands an object back without freeing it.
class TObjectList : public TList {
public:
  explicit TObjectList(bool ownsObjects = true) : ownsObjects_(ownsObjects) {}

  Integer Add(TObject* obj) { return TList::Add(obj); }
  void Insert(Integer index, TObject* obj) { TList::Insert(index, obj); }
  Integer Remove(TObject* obj) { return TList::Remove(obj); }
  TObject* Extract(TObject* obj) { return static_cast<TObject*>(TList::Extract(obj)); }
  Integer IndexOf(TObject* obj) const { return TList::IndexOf(obj); }
  TObject* Get(Integer index) const { return static_cast<TObject*>(TList::Get(index)); }
  void Put(Integer index, TObject* obj) { TList::Put(index, obj); }
  TObject* operator[](Integer index) const { return Get(index); }
  TObject* First() const { return static_cast<TObject*>(TList::First()); }
  TObject* Last() const { return static_cast<TObject*>(TList::Last()); }
  template <class T>
  T* ItemAs(Integer index) const {
    return dynamic_cast<T*>(Get(index));
  }

  bool OwnsObjects() const { return ownsObjects_; }
  void SetOwnsObjects(bool v) { ownsObjects_ = v; }

protected:
  void Notify(void* item, TListNotification action) override;

private:
  bool ownsObjects_;
};

// -------------------------------------------------------------- TStringList
enum class TDuplicates { dupIgnore, dupAccept, dupError };
using enum TDuplicates;

class TStringList : public TObject {
public:
  using TStringListSortCompare = std::function<int(TStringList& list, Integer a, Integer b)>;

  TStringList() = default;
  explicit TStringList(bool ownsObjects) : ownsObjects_(ownsObjects) {}
  ~TStringList() override;
  void BeforeDestruction() override;

  // Add on a sorted list inserts at the sorted place and honours Duplicates
  // (dupIgnore returns the existing index, dupError raises EStringListError).
  Integer Add(const String& s);
  Integer AddObject(const String& s, TObject* obj);
  void AddStrings(const TStringList& other);
  void Assign(const TStringList& other);
  // Insert on a sorted list raises EStringListError.
  void Insert(Integer index, const String& s);
  void InsertObject(Integer index, const String& s, TObject* obj);
  void Delete(Integer index);
  void Clear();
  void Exchange(Integer a, Integer b);
  void Move(Integer from, Integer to);
  Integer IndexOf(const String& s) const;
  Integer IndexOfName(const String& name) const;
  Integer IndexOfObject(const TObject* obj) const;
  // Binary search in a sorted list: true and the index when found, otherwise
  // false and the index where s would go.
  bool Find(const String& s, Integer& index) const;
  // Both leave a Sorted list as it is.
  void Sort();
  void CustomSort(const TStringListSortCompare& compare);
  bool Equals(const TStringList& other) const;

  Integer Count() const { return static_cast<Integer>(items_.size()); }
  const String& Strings(Integer index) const;
  void SetStrings(Integer index, const String& s);
  const String& operator[](Integer index) const { return Strings(index); }
  TObject* Objects(Integer index) const;
  void SetObjects(Integer index, TObject* obj);

  // name=value pairs.
  String Names(Integer index) const;
  String ValueFromIndex(Integer index) const;
  void SetValueFromIndex(Integer index, const String& value);
  String Values(const String& name) const;
  // An empty value deletes the pair.
  void SetValues(const String& name, const String& value);

  // Items separated by Delimiter, quoted with QuoteChar when they contain a
  // blank, the delimiter or the quote (or always a blank separates, unless
  // StrictDelimiter).
  String DelimitedText() const;
  void SetDelimitedText(const String& text);
  // The same with "," as delimiter and '"' as quote.
  String CommaText() const;
  void SetCommaText(const String& text);
  // Each line followed by LineBreak ("\n"); reading accepts "\n", "\r\n" and "\r".
  String Text() const;
  void SetText(const String& text);

  bool Sorted() const { return sorted_; }
  void SetSorted(bool v);
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates v) { duplicates_ = v; }
  bool CaseSensitive() const { return caseSensitive_; }
  void SetCaseSensitive(bool v);
  bool OwnsObjects() const { return ownsObjects_; }
  void SetOwnsObjects(bool v) { ownsObjects_ = v; }
  char Delimiter = ',';
  char QuoteChar = '"';
  char NameValueSeparator = '=';
  bool StrictDelimiter = false;
  String LineBreak = "\n";

  // Change notifications (OnChange after a change, nested updates fire once).
  void BeginUpdate();
  void EndUpdate();
  std::function<void(TObject* sender)> OnChange;
  std::function<void(TObject* sender)> OnChanging;

  // Compares two strings the way this list does (CaseSensitive).
  int CompareStrings(const String& a, const String& b) const;

private:
  struct Item {
    String s;
    TObject* obj = nullptr;
  };
  void CheckIndex(Integer index, bool allowEnd = false) const;
  void InsertItem(Integer index, const String& s, TObject* obj);
  void Changing();
  void Changed();
  void FreeObject(TObject* obj);
  String DelimitedTextWith(char delim, char quote) const;
  void SetDelimitedTextWith(const String& text, char delim, char quote);

  std::vector<Item> items_;
  bool sorted_ = false;
  TDuplicates duplicates_ = dupIgnore;
  bool caseSensitive_ = false;
  bool ownsObjects_ = false;
  int updateCount_ = 0;
};
using TStrings = TStringList;

// ----------------------------------------------------------- TInterfaceList
// A list of counted interfaces; every operation takes the list's own
// (recursive) lock, and Lock/Unlock hold it across several.
class TInterfaceList : public TObject {
public:
  ~TInterfaceList() override;
  Integer Add(const Ref<IInterface>& item);
  template <class I>
  Integer Add(const Ref<I>& item) {
    return Add(Ref<IInterface>(static_cast<IInterface*>(item.get())));
  }
  void Insert(Integer index, const Ref<IInterface>& item);
  void Delete(Integer index);
  Integer Remove(const Ref<IInterface>& item);
  Integer IndexOf(const Ref<IInterface>& item) const;
  void Clear();
  void Exchange(Integer a, Integer b);
  Ref<IInterface> Get(Integer index) const;
  void Put(Integer index, const Ref<IInterface>& item);
  Ref<IInterface> operator[](Integer index) const { return Get(index); }
  Ref<IInterface> First() const;
  Ref<IInterface> Last() const;
  Integer Count() const;
  void Lock() const { mutex_.lock(); }
  void Unlock() const { mutex_.unlock(); }

private:
  void CheckIndex(Integer index, bool allowEnd = false) const;
  mutable std::recursive_mutex mutex_;
  std::vector<Ref<IInterface>> items_;
};

// -------------------------------------------------------------- TThreadList
// A TList behind a lock: LockList returns the list with the lock held until
// UnlockList.
class TThreadList : public TObject {
public:
  TThreadList();
  ~TThreadList() override;
  void Add(void* item);
  void Remove(void* item);
  void Clear();
  TList* LockList();
  void UnlockList();
  TDuplicates Duplicates = dupIgnore;

private:
  std::recursive_mutex mutex_;
  TList* list_;
};
