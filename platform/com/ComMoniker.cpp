/*
 * Finds live COM objects by name within the process. MkParseDisplayName picks a registered parser
 * by the name's prefix and lets it build the moniker; an item moniker then binds by looking up its
 * display text in the process-wide running object table. An object must therefore be registered
 * there before a bind can succeed, and it stays referenced until its cookie is revoked. Bind
 * contexts and property bags are separate holders of objects and values. Each of these stores has
 * its own mutex, and the code avoids releasing held objects while it is locked.
 */
#include "platform/com/ComMoniker.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Folds ASCII letters only: u'a' (97) becomes u'A' (65), while an accented letter stays as it is
// and so matches only its own case.
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool SameText(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i]))
      return false;
  return true;
}

// The caller owns the result and frees it with CoTaskMemFree. The extra unit copies the terminator
// too: a text of 5 characters takes 6 units.
HRESULT DupText(const std::u16string& text, LPOLESTR* out) {
  *out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (!*out)
    return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
  return S_OK;
}

// The display name of a moniker, empty when it has none.
std::u16string DisplayName(IMoniker* m) {
  LPOLESTR text = nullptr;
  if (!m || Failed(m->GetDisplayName(nullptr, nullptr, &text)) || !text)
    return std::u16string();
  std::u16string s(text);
  CoTaskMemFree(text);
  return s;
}

// ------------------------------------------------------------ running objects
class RunningObjectTable final : public IRunningObjectTable {
public:
  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {
    if (!obj)
      return E_POINTER;
    if (iid == IInterface::IID || iid == IRunningObjectTable::IID) {
      *obj = static_cast<IRunningObjectTable*>(this);
      return S_OK;
    }
    *obj = nullptr;
    return E_NOINTERFACE;
  }
  // The table lives as long as the process.
  std::int32_t _AddRef() noexcept override { return 2; }
  std::int32_t _Release() noexcept override { return 1; }

  HRESULT Register(DWORD, IUnknown* object, IMoniker* name, DWORD* cookie) override {
    if (!object || !name || !cookie)
      return E_INVALIDARG;
    // The name is read before locking because GetDisplayName runs the moniker's own code, which
    // could call back into this table, and the mutex is not recursive.
    const std::u16string key = DisplayName(name);
    std::lock_guard guard(lock_);
    bool already = false;
    for (auto& [c, e] : entries_)
      already = already || SameText(e.name, key);
    *cookie = ++last_;
    // The entry is added even when the name is already taken; the return code only reports that.
    // The caller has to Revoke this cookie in either case, as the entry keeps both object and
    // moniker referenced.
    entries_[*cookie] = Entry{key, Ref<IUnknown>(object), Ref<IMoniker>(name)};
    return already ? MK_S_MONIKERALREADYREGISTERED : S_OK;
  }
  HRESULT Revoke(DWORD cookie) override {
    Entry gone;
    {
      std::lock_guard guard(lock_);
      auto it = entries_.find(cookie);
      if (it == entries_.end())
        return E_INVALIDARG;
      gone = std::move(it->second);
      entries_.erase(it);
    }
    return S_OK;  // gone releases the object outside the lock
  }
  HRESULT IsRunning(IMoniker* name) override {
    Ref<IUnknown> obj;
    return Find(name, obj) ? S_OK : S_FALSE;
  }
  HRESULT GetObject(IMoniker* name, IUnknown** object) override {
    if (!object)
      return E_POINTER;
    *object = nullptr;
    Ref<IUnknown> obj;
    if (!Find(name, obj))
      return MK_E_UNAVAILABLE;
    *object = obj.detach();
    return S_OK;
  }
  HRESULT EnumRunning(IEnumMoniker** e) override {
    if (e)
      *e = nullptr;
    return E_NOTIMPL;
  }

private:
  struct Entry {
    std::u16string name;
    Ref<IUnknown> object;
    Ref<IMoniker> moniker;
  };
  // Matches by display text, not by moniker identity, so a newly created moniker finds what an
  // equal one registered. The map runs in cookie order: if cookies 1 and 2 share a name, the
  // object of 1 is found until 1 is revoked, then that of 2. The reference copied into obj keeps
  // the object alive after the lock is gone.
  bool Find(IMoniker* name, Ref<IUnknown>& obj) {
    const std::u16string key = DisplayName(name);
    std::lock_guard guard(lock_);
    for (auto& [c, e] : entries_)
      if (SameText(e.name, key)) {
        obj = e.object;
        return true;
      }
    return false;
  }
  std::mutex lock_;
  std::map<DWORD, Entry> entries_;
  // Incremented before use, so the first cookie is 1. Revoke does not give a number back.
  DWORD last_ = 0;
};

RunningObjectTable& Rot() {
  static RunningObjectTable rot;
  return rot;
}

// ---------------------------------------------------------------- monikers
class ItemMoniker final : public TInterfacedObject, public IMoniker {
public:
  ItemMoniker(std::u16string delim, std::u16string item) : delim_(std::move(delim)), item_(std::move(item)) {}
  FV_INTERFACES(IMoniker)
  HRESULT GetClassID(CLSID* id) override {
    if (!id)
      return E_POINTER;
    *id = CLSID_ItemMoniker;
    return S_OK;
  }
  // Succeeds only for an object already in the running object table; nothing is created or loaded
  // here. The interface asked for is then up to that object's QueryInterface.
  HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID iid, void** obj) override {
    if (!obj)
      return E_POINTER;
    *obj = nullptr;
    Ref<IUnknown> running;
    if (Failed(Rot().GetObject(this, reinterpret_cast<IUnknown**>(running.out()))) || !running)
      return MK_E_NOOBJECT;
    return running->QueryInterface(iid, obj);
  }
  HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID, void** obj) override {
    if (obj)
      *obj = nullptr;
    return MK_E_NOOBJECT;
  }
  HRESULT IsEqual(IMoniker* other) override {
    auto* o = dynamic_cast<ItemMoniker*>(other);
    // The joined text decides, so delimiter "!" with item "Calc" equals an empty delimiter with
    // item "!calc". A null or another kind of moniker fails the cast and gives S_FALSE.
    return o && SameText(o->delim_ + o->item_, delim_ + item_) ? S_OK : S_FALSE;
  }
  HRESULT IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return Rot().IsRunning(this); }
  HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* text) override {
    if (!text)
      return E_POINTER;
    return DupText(delim_ + item_, text);
  }

private:
  std::u16string delim_, item_;
};

// ------------------------------------------------------------ bind context
class BindCtx final : public TInterfacedObject, public IBindCtx {
public:
  FV_INTERFACES(IBindCtx)
  HRESULT RegisterObjectBound(IUnknown* punk) override {
    if (!punk)
      return E_INVALIDARG;
    std::lock_guard guard(lock_);
    bound_.emplace_back(punk);
    return S_OK;
  }
  // Objects let go are released after the lock: their end may call back.
  HRESULT RevokeObjectBound(IUnknown* punk) override {
    // Keep this declaration above the guard: locals are destroyed in reverse order, so the mutex
    // is unlocked before gone drops its reference. The other methods here that let objects go rely
    // on the same order.
    Ref<IUnknown> gone;
    std::lock_guard guard(lock_);
    // Removes one entry per call, so an object registered twice has to be revoked twice. The
    // comparison is by pointer.
    for (auto it = bound_.begin(); it != bound_.end(); ++it)
      if (it->get() == punk) {
        gone = std::move(*it);
        bound_.erase(it);
        return S_OK;
      }
    return MK_E_NOOBJECT;
  }
  HRESULT ReleaseBoundObjects() override {
    std::vector<Ref<IUnknown>> gone;
    std::lock_guard guard(lock_);
    gone.swap(bound_);
    return S_OK;
  }
  // The leading :: is needed to reach the free function; the member of the same name would hide
  // it.
  HRESULT GetRunningObjectTable(IRunningObjectTable** pprot) override { return ::GetRunningObjectTable(0, pprot); }
  HRESULT RegisterObjectParam(LPOLESTR key, IUnknown* punk) override {
    if (!key)
      return E_INVALIDARG;
    Ref<IUnknown> gone;
    std::lock_guard guard(lock_);
    // Keys are compared exactly, case included, unlike moniker names. A key in use gets its object
    // replaced.
    Ref<IUnknown>& slot = params_[key];
    gone = std::move(slot);
    slot = punk;
    return S_OK;
  }
  HRESULT GetObjectParam(LPOLESTR key, IUnknown** ppunk) override {
    if (!ppunk)
      return E_POINTER;
    *ppunk = nullptr;
    std::lock_guard guard(lock_);
    // A null key is treated like an unknown one. A key registered with a null object also ends in
    // E_FAIL.
    auto it = key ? params_.find(key) : params_.end();
    if (it == params_.end() || !it->second)
      return E_FAIL;
    *ppunk = Ref<IUnknown>(it->second).detach();
    return S_OK;
  }
  HRESULT RevokeObjectParam(LPOLESTR key) override {
    Ref<IUnknown> gone;
    std::lock_guard guard(lock_);
    auto it = key ? params_.find(key) : params_.end();
    if (it == params_.end())
      return S_FALSE;
    gone = std::move(it->second);
    params_.erase(it);
    return S_OK;
  }

private:
  std::mutex lock_;
  std::vector<Ref<IUnknown>> bound_;
  std::map<std::u16string, Ref<IUnknown>> params_;
};

// ------------------------------------------------------------ property bag
class PropertyBag final : public TInterfacedObject, public IPropertyBag {
public:
  FV_INTERFACES(IPropertyBag)
  ~PropertyBag() override {
    for (auto& [name, v] : values_)
      VariantClear(&v);
  }
  // The caller's var must be an initialised VARIANT, because its old value is cleared before the
  // new one goes in. When the name is unknown or the copy fails, var is left untouched.
  HRESULT Read(LPCOLESTR name, VARIANT* var, IErrorLog*) override {
    if (!name || !var)
      return E_POINTER;
    VARIANT copy;
    {
      std::lock_guard guard(lock_);
      auto it = values_.find(name);
      if (it == values_.end())
        return E_INVALIDARG;
      if (const HRESULT hr = VariantCopy(&copy, &it->second); Failed(hr))
        return hr;
    }
    // What var held goes after the lock: an object's end may read the bag.
    VariantClear(var);
    *var = copy;
    return S_OK;
  }
  HRESULT Write(LPCOLESTR name, VARIANT* var) override {
    if (!name || !var)
      return E_POINTER;
    VARIANT copy;
    const HRESULT hr = VariantCopy(&copy, var);
    if (Failed(hr))
      return hr;
    VARIANT old;
    {
      std::lock_guard guard(lock_);
      VARIANT& slot = values_[name];
      // Plain assignments hand over ownership: old takes what the slot held and the slot takes the
      // copy, so each value is cleared once. For a new name, the slot was only just created by the
      // map.
      old = slot;
      slot = copy;
    }
    // The value replaced goes after the lock: an object's end may read the bag.
    VariantClear(&old);
    return S_OK;
  }

private:
  std::mutex lock_;
  std::map<std::u16string, VARIANT> values_;
};

// ------------------------------------------------------------ parsers
std::mutex g_parsersLock;
// Built on first use, so a parser can be registered during static initialisation in another source
// file. Callers hold g_parsersLock while they use the map.
std::map<std::u16string, com::DisplayNameParser>& Parsers() {
  static std::map<std::u16string, com::DisplayNameParser> parsers;
  return parsers;
}

}  // namespace

HRESULT CreateBindCtx(DWORD, IBindCtx** ppbc) {
  if (!ppbc)
    return E_POINTER;
  *ppbc = Make<BindCtx, IBindCtx>().detach();
  return S_OK;
}

HRESULT GetRunningObjectTable(DWORD, IRunningObjectTable** pprot) {
  if (!pprot)
    return E_POINTER;
  *pprot = &Rot();
  return S_OK;
}

HRESULT CreateItemMoniker(LPCOLESTR lpszDelim, LPCOLESTR lpszItem, IMoniker** ppmk) {
  if (!ppmk)
    return E_POINTER;
  *ppmk = nullptr;
  if (!lpszItem)
    return E_INVALIDARG;
  *ppmk = Make<ItemMoniker, IMoniker>(std::u16string(lpszDelim ? lpszDelim : u""), std::u16string(lpszItem)).detach();
  return S_OK;
}

HRESULT MkParseDisplayName(IBindCtx* pbc, LPCOLESTR szUserName, ULONG* pchEaten, IMoniker** ppmk) {
  if (!pchEaten || !ppmk || !szUserName)
    return E_POINTER;
  *pchEaten = 0;
  *ppmk = nullptr;
  if (!pbc)
    return E_INVALIDARG;
  const std::u16string name(szUserName);
  com::DisplayNameParser parser;
  // The longest matching prefix wins: with "a:" and "a:b:" registered, "A:B:x" goes to the second,
  // 4 characters against 2. Starting from 0 also means an empty prefix is never chosen.
  std::size_t best = 0;
  {
    std::lock_guard guard(g_parsersLock);
    for (auto& [prefix, p] : Parsers())
      if (prefix.size() > best && prefix.size() <= name.size() && SameText(name.substr(0, prefix.size()), prefix)) {
        best = prefix.size();
        parser = p;
      }
  }
  if (!parser)
    return MK_E_SYNTAX;
  ULONG eaten = 0;
  IMoniker* m = nullptr;
  // Runs on a copy of the parser with the lock released, so a parser may itself register,
  // unregister or parse another name. The outputs are passed on only on success; a moniker
  // returned along with a failure is released here.
  HRESULT hr = parser(pbc, name, &eaten, &m);
  if (Failed(hr) || !m) {
    if (m)
      m->_Release();
    return Failed(hr) ? hr : MK_E_SYNTAX;
  }
  *pchEaten = eaten;
  *ppmk = m;
  return S_OK;
}

namespace com {

void RegisterDisplayNameParser(const std::u16string& prefix, DisplayNameParser parser) {
  std::lock_guard guard(g_parsersLock);
  // The same spelling replaces the earlier parser. Spellings that differ only in case are separate
  // entries though both match a name; the one that sorts first is used, and each is unregistered
  // by its exact spelling.
  Parsers()[prefix] = std::move(parser);
}

bool UnregisterDisplayNameParser(const std::u16string& prefix) {
  std::lock_guard guard(g_parsersLock);
  return Parsers().erase(prefix) > 0;
}

Ref<IPropertyBag> CreatePropertyBag() { return Make<PropertyBag, IPropertyBag>(); }

}  // namespace com
