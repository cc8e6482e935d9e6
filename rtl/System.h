// Core of the run-time layer: basic types, GUIDs, exceptions, objects with a
// two-phase life, and reference-counted interfaces.
//
// Ownership rules:
//  - A TObject is made with Create<T>(...) (constructor, then AfterConstruction)
//    and ended with Free() (BeforeDestruction while the object is whole, then
//    delete). Never delete a TObject directly; nothing that needs a virtual call
//    runs in a C++ constructor or destructor.
//  - Interfaces count references; Ref<I> holds one reference. An interfaced
//    object frees itself when its count returns to zero.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "rtl/Scope.h"

// ---------------------------------------------------------------- basic types
using Integer = std::int32_t;
using Cardinal = std::uint32_t;
using Int64 = std::int64_t;
using UInt64 = std::uint64_t;
using Word = std::uint16_t;
using SmallInt = std::int16_t;
using ShortInt = std::int8_t;
using Byte = std::uint8_t;
using LongBool = std::int32_t;
using Single = float;
using Double = double;
using Extended = long double;
using TDateTime = double;
using NativeInt = std::intptr_t;
using NativeUInt = std::uintptr_t;
using String = std::string;            // UTF-8
using UnicodeString16 = std::u16string;  // UTF-16, only at COM and file-format boundaries
using HRESULT = std::int32_t;
using Pointer = void*;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
inline constexpr bool Failed(HRESULT hr) { return hr < 0; }

// ---------------------------------------------------------------------- GUID
struct GUID {
  std::uint32_t D1 = 0;
  std::uint16_t D2 = 0;
  std::uint16_t D3 = 0;
  std::uint8_t D4[8] = {0, 0, 0, 0, 0, 0, 0, 0};

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.D1 != b.D1 || a.D2 != b.D2 || a.D3 != b.D3)
      return false;
    for (int i = 0; i < 8; ++i)
      if (a.D4[i] != b.D4[i])
        return false;
    return true;
  }
  friend constexpr bool operator<(const GUID& a, const GUID& b) {
    if (a.D1 != b.D1) return a.D1 < b.D1;
    if (a.D2 != b.D2) return a.D2 < b.D2;
    if (a.D3 != b.D3) return a.D3 < b.D3;
    for (int i = 0; i < 8; ++i)
      if (a.D4[i] != b.D4[i])
        return a.D4[i] < b.D4[i];
    return false;
  }

  // Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (either case). Returns false
  // and leaves *out untouched on any other text.
  static constexpr bool TryParse(std::string_view s, GUID* out) {
    if (s.size() != 38 || s[0] != '{' || s[37] != '}' || s[9] != '-' || s[14] != '-' || s[19] != '-' ||
        s[24] != '-')
      return false;
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    std::uint64_t v[11] = {};
    // Field layout: positions of the hex digits for each byte group.
    constexpr int starts[] = {1, 10, 15, 20, 22, 25, 27, 29, 31, 33, 35};
    constexpr int lens[] = {8, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2};
    for (int f = 0; f < 11; ++f) {
      for (int i = 0; i < lens[f]; ++i) {
        int h = hex(s[starts[f] + i]);
        if (h < 0)
          return false;
        v[f] = v[f] * 16 + static_cast<std::uint64_t>(h);
      }
    }
    GUID g;
    g.D1 = static_cast<std::uint32_t>(v[0]);
    g.D2 = static_cast<std::uint16_t>(v[1]);
    g.D3 = static_cast<std::uint16_t>(v[2]);
    for (int i = 0; i < 8; ++i)
      g.D4[i] = static_cast<std::uint8_t>(v[3 + i]);
    *out = g;
    return true;
  }
  // For literals in code: a malformed literal fails to compile in constant evaluation.
  static consteval GUID Literal(const char* s) {
    GUID g;
    if (!TryParse(std::string_view(s), &g))
      throw "malformed GUID literal";
    return g;
  }
};

inline constexpr GUID GUID_NULL{};
String GUIDToString(const GUID& g);      // "{XXXXXXXX-...}", upper case
GUID StringToGUID(const String& s);      // raises EConvertError on malformed text
bool IsEqualGUID(const GUID& a, const GUID& b);

struct GUIDHash {
  std::size_t operator()(const GUID& g) const noexcept;
};

// ------------------------------------------------------------------ exceptions
class Exception : public std::exception {
public:
  explicit Exception(String message = String()) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  virtual String ClassName() const;
  String Message;
};

#define FV_EXCEPTION(Name, Base)            \
  class Name : public Base {                \
  public:                                   \
    using Base::Base;                       \
    String ClassName() const override { return #Name; } \
  }

FV_EXCEPTION(EAbort, Exception);
FV_EXCEPTION(EConvertError, Exception);
FV_EXCEPTION(EInvalidOperation, Exception);
FV_EXCEPTION(EInvalidPointer, Exception);
FV_EXCEPTION(EInvalidCast, Exception);
FV_EXCEPTION(EIntfCastError, Exception);
FV_EXCEPTION(EOutOfMemory, Exception);
FV_EXCEPTION(EArgumentException, Exception);
FV_EXCEPTION(EArgumentOutOfRangeException, EArgumentException);
FV_EXCEPTION(ENotSupportedException, Exception);
FV_EXCEPTION(ENotImplemented, Exception);
FV_EXCEPTION(EListError, Exception);
FV_EXCEPTION(EStringListError, Exception);
FV_EXCEPTION(EComponentError, Exception);
FV_EXCEPTION(EThread, Exception);
FV_EXCEPTION(EOSError, Exception);
FV_EXCEPTION(EExternal, Exception);
FV_EXCEPTION(EIntError, EExternal);
FV_EXCEPTION(EDivByZero, EIntError);
FV_EXCEPTION(ERangeError, EIntError);
FV_EXCEPTION(EIntOverflow, EIntError);
FV_EXCEPTION(EMathError, EExternal);
FV_EXCEPTION(EZeroDivide, EMathError);
FV_EXCEPTION(EOverflow, EMathError);
FV_EXCEPTION(EInvalidArgument, EMathError);
FV_EXCEPTION(EInvalidOp, EMathError);
FV_EXCEPTION(EUnderflow, EMathError);
FV_EXCEPTION(EOutOfResources, EOutOfMemory);
FV_EXCEPTION(EStreamError, Exception);
FV_EXCEPTION(EFCreateError, EStreamError);
FV_EXCEPTION(EFOpenError, EStreamError);
FV_EXCEPTION(EReadError, EStreamError);   // also the form reader's error
FV_EXCEPTION(EWriteError, EStreamError);
FV_EXCEPTION(EFilerError, EStreamError);
FV_EXCEPTION(EClassNotFound, EFilerError);
FV_EXCEPTION(EMethodNotFound, EFilerError);
FV_EXCEPTION(EInvalidImage, EFilerError);
FV_EXCEPTION(EPropertyError, Exception);
FV_EXCEPTION(EPropertyConvertError, Exception);
FV_EXCEPTION(EVariantError, Exception);

// Runs fn and swallows every exception: the top of every thread body and every
// callback that the platform makes.
template <class F>
inline void CatchAll(F&& fn) noexcept {
  try {
    fn();
  } catch (...) {
  }
}

// --------------------------------------------------------------------- TObject
class TObject {
public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;

  // Called by Create<T> after the constructor, with the object whole.
  virtual void AfterConstruction() {}
  // Called by Free before the destructor, with the object whole.
  virtual void BeforeDestruction() {}
  // Ends the object: Freeing, BeforeDestruction, then delete. Free on nullptr
  // is allowed through FreeAndNil or the static form.
  void Free();
  static void Free(TObject* obj) {
    if (obj)
      obj->Free();
  }
  // The class name: the C++ class name of the most derived object.
  virtual String ClassName() const;

protected:
  // The first step of Free (and of Create's undoing), before any
  // BeforeDestruction runs: TComponent clears its liveness token here.
  virtual void Freeing() noexcept {}

private:
  template <class T, class... Args>
  friend T* Create(Args&&... args);
};

// Creates a T with the two-phase life (constructor, then AfterConstruction).
// If AfterConstruction throws, the object is ended as Free ends it
// (BeforeDestruction while it is whole, then delete) and the exception passes
// on; a failure of that BeforeDestruction is dropped, the first one is the one
// reported. So BeforeDestruction must cope with an object whose
// AfterConstruction stopped half-way. (A catch rather than a scope guard:
// objects are made at every step of a stream, and the guard asks the run time
// for the exceptions in flight twice.)
template <class T, class... Args>
T* Create(Args&&... args) {
  T* obj = new T(std::forward<Args>(args)...);
  try {
    obj->AfterConstruction();
  } catch (...) {
    TObject* o = obj;
    o->Freeing();
    CatchAll([o] { o->BeforeDestruction(); });
    delete o;
    throw;
  }
  return obj;
}

template <class T>
void FreeAndNil(T*& obj) {
  T* p = obj;
  obj = nullptr;
  if (p)
    p->Free();
}

// Deleter for unique_ptr of TObjects: calls Free.
struct TObjectFree {
  void operator()(TObject* p) const {
    if (p)
      p->Free();
  }
};

// Demangled C++ class name of an object or type.
String DemangledName(const std::type_info& ti);

// ------------------------------------------------------------------ interfaces
// Every interface derives (non-virtually) from IInterface and declares its id
// with FV_IID("{...}").
#define FV_IID(text) static constexpr GUID IID = GUID::Literal(text)

struct IInterface {
  FV_IID("{00000000-0000-0000-C000-000000000046}");
  virtual HRESULT QueryInterface(const GUID& iid, void** obj) noexcept = 0;
  virtual std::int32_t _AddRef() noexcept = 0;
  virtual std::int32_t _Release() noexcept = 0;

protected:
  ~IInterface() = default;
};

// Intrusive reference to an interface (or to any class with _AddRef/_Release).
template <class I>
class Ref {
public:
  Ref() noexcept = default;
  Ref(std::nullptr_t) noexcept {}
  Ref(I* p) noexcept : p_(p) {
    if (p_)
      p_->_AddRef();
  }
  Ref(const Ref& o) noexcept : Ref(o.p_) {}
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class J, class = std::enable_if_t<std::is_convertible_v<J*, I*>>>
  Ref(const Ref<J>& o) noexcept : Ref(static_cast<I*>(o.get())) {}
  ~Ref() { reset(); }
  Ref& operator=(const Ref& o) noexcept {
    Ref(o).swap(*this);
    return *this;
  }
  Ref& operator=(Ref&& o) noexcept {
    Ref(std::move(o)).swap(*this);
    return *this;
  }
  Ref& operator=(I* p) noexcept {
    Ref(p).swap(*this);
    return *this;
  }
  Ref& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }
  void reset() noexcept {
    if (I* p = std::exchange(p_, nullptr))
      p->_Release();
  }
  void swap(Ref& o) noexcept { std::swap(p_, o.p_); }
  // Takes over a reference the caller already holds (no _AddRef).
  static Ref Adopt(I* p) noexcept {
    Ref r;
    r.p_ = p;
    return r;
  }
  // Gives up the reference without releasing it.
  I* detach() noexcept { return std::exchange(p_, nullptr); }
  // For out-parameters of the void** kind: releases the current reference.
  void** out() noexcept {
    reset();
    return reinterpret_cast<void**>(&p_);
  }
  I* get() const noexcept { return p_; }
  I* operator->() const noexcept { return p_; }
  I& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.p_ == b.p_; }
  friend bool operator==(const Ref& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

private:
  I* p_ = nullptr;
};

// Asks obj for interface I; true with a counted reference in out when it answers.
template <class I, class J>
bool Supports(J* obj, Ref<I>& out) {
  out.reset();
  if (!obj)
    return false;
  return obj->QueryInterface(I::IID, out.out()) == S_OK && out;
}
template <class I, class J>
bool Supports(const Ref<J>& obj, Ref<I>& out) {
  return Supports<I>(obj.get(), out);
}
template <class I, class J>
bool Supports(J* obj) {
  Ref<I> tmp;
  return Supports<I>(obj, tmp);
}

// The language's "as" on interfaces: raises EIntfCastError when not supported.
[[noreturn]] void RaiseIntfCastError();
template <class I, class J>
Ref<I> As(J* obj) {
  Ref<I> out;
  if (!obj)
    return out;
  if (!Supports<I>(obj, out))
    RaiseIntfCastError();
  return out;
}
template <class I, class J>
Ref<I> As(const Ref<J>& obj) {
  return As<I>(obj.get());
}

// Base of reference-counted objects. Derived classes list the interfaces they
// answer with FV_INTERFACES(IFoo, IBar); the object frees itself (Free) when its
// count returns to zero.
class TInterfacedObject : public TObject {
public:
  std::int32_t RefCount() const noexcept { return refCount_.load(std::memory_order_relaxed); }

protected:
  std::int32_t AddRefImpl() noexcept { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }
  std::int32_t ReleaseImpl() noexcept {
    const std::int32_t n = DropReference();
    if (n == 0)
      Free();
    return n;
  }
  // Gives up one reference and returns how many are left. At 0 the object is
  // unreferenced but whole: the caller ends it (Free) or keeps it for reuse.
  // A holder that sees a count of 1 holds the only reference, so no other
  // thread can reach the object to add or drop one: the count goes to 0
  // without a locked step. The acquire load pairs with the release of the
  // holders that left before, as the locked decrement would.
  std::int32_t DropReference() noexcept {
    if (refCount_.load(std::memory_order_acquire) == 1) {
      refCount_.store(0, std::memory_order_relaxed);
      return 0;
    }
    return refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  }
  // The first reference to an object that no other thread can reach yet (just
  // made, or taken back from a reuse list): a plain store of 1. An object that
  // is referenced already gets one more as usual.
  void TakeFirstReference() noexcept {
    if (refCount_.load(std::memory_order_relaxed) == 0)
      refCount_.store(1, std::memory_order_relaxed);
    else
      AddRefImpl();
  }

private:
  std::atomic<std::int32_t> refCount_{0};
};

// Answers iid from the interfaces First, Is... of self; IInterface itself is
// answered through First. Adds a reference on success.
template <class First, class... Is, class Self>
HRESULT QueryInterfaceTable(Self* self, const GUID& iid, void** obj) noexcept {
  if (!obj)
    return E_POINTER;
  void* found = nullptr;
  if (iid == IInterface::IID)
    found = static_cast<IInterface*>(static_cast<First*>(self));
  else
    (void)((iid == First::IID ? (found = static_cast<First*>(self), true) : false) || ... ||
           (iid == Is::IID ? (found = static_cast<Is*>(self), true) : false));
  if (!found) {
    *obj = nullptr;
    return E_NOINTERFACE;
  }
  *obj = found;
  static_cast<First*>(self)->_AddRef();
  return S_OK;
}

// Declares the IInterface methods of a TInterfacedObject descendant that
// implements the listed interfaces (most derived interfaces first).
#define FV_INTERFACES(...)                                                        \
  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {         \
    return QueryInterfaceTable<__VA_ARGS__>(this, iid, obj);                      \
  }                                                                               \
  std::int32_t _AddRef() noexcept override { return this->AddRefImpl(); }        \
  std::int32_t _Release() noexcept override { return this->ReleaseImpl(); }

// Makes an interfaced object and returns it held by a Ref of the given interface.
template <class T, class I = T, class... Args>
Ref<I> Make(Args&&... args) {
  T* obj = Create<T>(std::forward<Args>(args)...);
  return Ref<I>(static_cast<I*>(obj));
}

// ---------------------------------------------------------- loaded libraries
// Closes a library opened with dlopen and counts the closing. A class's
// identity (its std::type_info) lives in the library that defines the class,
// and a library loaded later may reuse the address: a cache keyed by those
// addresses keeps the count it was filled under and starts again when
// LibrariesUnloaded() has moved on. Returns dlclose's answer.
int UnloadLibrary(void* handle) noexcept;
unsigned LibrariesUnloaded() noexcept;
