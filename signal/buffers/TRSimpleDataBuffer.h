// Data buffer handles with copy-on-write.
//
// A handle references one shared container (TTRSmartBuffer). Copying a handle
// (MakeCopy, CreateEx, Assign) shares the container; the data is copied only
// when a handle is about to write while another owner still holds the
// container. Read never copies; Write makes the handle unique without keeping
// the contents; Modify makes it unique keeping them. A handle that gave up its
// ownership (RemoveOwnerShip) no longer counts, so the remaining owner writes
// in place.
//
// One handle must not be used by two threads at once; different handles on one
// container may be.
//
// Layout in C++: the handle classes (TTRGenericBuffer, TTRMemoryBuffer,
// TTRLinearMemoryBuffer) hold the state and the logic; a concrete class joins
// them with exactly one chain of interfaces through TTRBufferIntf, which
// forwards the common interface methods to the class.
#pragma once

#include <cstdint>
#include <typeinfo>
#include <vector>

#include "rtl/System.h"
#include "rtl/UnitInit.h"
#include "signal/buffers/TRInternalStore.h"

extern const rtl::Unit TRSimpleDataBufferUnit;

class TTRSequenceStamp;
class TTRGenericBuffer;

struct ITRData : IInterface {
  FV_IID("{B9246BCA-4961-415C-945F-257B3EA0ECFC}");
  virtual TObject* GetInstance() = 0;
  virtual Ref<ITRData> MakeCopy() = 0;
  virtual void AddCustom(const Ref<ITRData>& AData) = 0;
  virtual Integer GetCustomCount() = 0;
  virtual Ref<ITRData> GetCustom(Integer AIndex) = 0;
};

struct ITRDataBuffer : ITRData {
  FV_IID("{CA519E69-AECD-43D8-89CF-3B55E15541ED}");
  virtual void Assign(const Ref<ITRDataBuffer>& OtherBuffer) = 0;
  virtual bool IsEqual(const Ref<ITRDataBuffer>& Other) = 0;
  virtual const void* ByteRead() = 0;
  virtual void* ByteWrite() = 0;
  virtual void* ByteModify() = 0;
  virtual Cardinal GetByteSize() = 0;
  virtual Cardinal GetSize() = 0;
  virtual TTRSequenceStamp* GetSequenceStamp() = 0;
  virtual void CopyTo(Cardinal SourceIndex, const Ref<ITRDataBuffer>& Dest, Cardinal DestIndex, Cardinal Count) = 0;
  virtual void Unique(bool PreserveData) = 0;
  virtual bool MakeUnique(bool PreserveData) = 0;
  virtual void SaveToFile(const String& AFileName) = 0;
  virtual void LoadFromFile(const String& AFileName) = 0;
};

// Marks an object that is a TTRGenericBuffer. Handles are recognised through
// GetInstance; this id is kept for the stream-type tables.
struct ITRGenericBuffer : ITRDataBuffer {
  FV_IID("{D4612012-7681-404F-ACCB-1086DA16207B}");
};

struct ITRLinearDataBuffer : ITRDataBuffer {
  FV_IID("{4C550C77-77FF-4AF4-A959-C1085B1DE2F4}");
  virtual void Resize(Cardinal Size, bool PreserveData) = 0;
};

// The handle object behind an interface, or nullptr when it is not a handle.
TTRGenericBuffer* TRBufferObject(ITRData* AData) noexcept;
// As above; raises the interface-cast error when it is not a handle.
TTRGenericBuffer* TRBufferObjectOf(ITRData* AData);

// Raises ERangeError "Index out of range = %u" and its siblings.
[[noreturn]] void TRRaiseIndexError(const char* AFormat, Int64 AIndex);

// Raises ERangeError for a buffer of Bytes bytes (above the largest, 1 GiB).
[[noreturn]] void TRRaiseSizeError(std::uint64_t Bytes);

// The byte size of Count elements of ElementSize bytes, computed in 64 bits;
// raises ERangeError when it is above the largest buffer (1 GiB).
inline Cardinal TRCheckedByteSize(std::uint64_t Count, std::uint64_t ElementSize) {
  // Count < 2^32 and ElementSize is small, so the product cannot overflow.
  const std::uint64_t bytes = Count * ElementSize;
  if (Count > TRMaxBlockSize || bytes > TRMaxBlockSize) [[unlikely]]
    TRRaiseSizeError(bytes);
  return static_cast<Cardinal>(bytes);
}

// ------------------------------------------------------------- data root
class TTRData : public TInterfacedObject {
public:
  TTRData() = default;
  // The custom list receives MakeCopy of each of AOther's items, in order.
  explicit TTRData(ITRData* AOther);

  TObject* GetInstance() { return this; }
  void AddCustom(const Ref<ITRData>& AData) { FCustom.push_back(AData); }
  Integer GetCustomCount() const { return static_cast<Integer>(FCustom.size()); }
  Ref<ITRData> GetCustom(Integer AIndex) const;

  // Handles are recycled through the pool, like their containers.
  static void* operator new(std::size_t size) { return TRBufferAllocate(static_cast<Cardinal>(size)); }
  static void operator delete(void* p, std::size_t size) noexcept {
    TRBufferDeallocate(p, static_cast<Cardinal>(size));
  }

protected:
  void CopyCustom(ITRData* AOther);
  std::vector<Ref<ITRData>> FCustom;
};

// The buffer number of the container a handle references at the moment.
class TTRSequenceStamp {
public:
  explicit TTRSequenceStamp(TTRGenericBuffer* AIntBuffer) : FIntBuffer(AIntBuffer) {}
  bool Available() const;
  void SetAvailable(bool AValue);
  Int64 BufferNumber() const;
  void SetBufferNumber(Int64 AValue);

private:
  TTRGenericBuffer* FIntBuffer;
};

// ------------------------------------------------------------ the handle
class TTRGenericBuffer : public TTRData {
public:
  // A handle on ADataContainer seeing ASize bytes; it takes one owner and one
  // transport on it.
  TTRGenericBuffer(ITRData* AOther, TTRSmartBuffer* ADataContainer, Cardinal ASize);
  // A new owner handle on Other's container (shares the data).
  explicit TTRGenericBuffer(TTRGenericBuffer* Other);
  ~TTRGenericBuffer() override;
  void AfterConstruction() override;

  virtual Ref<ITRData> MakeCopy() = 0;
  virtual void CopyTo(Cardinal SourceIndex, const Ref<ITRDataBuffer>& Dest, Cardinal DestIndex, Cardinal Count);
  virtual void Assign(const Ref<ITRDataBuffer>& OtherBuffer);
  virtual bool IsEqual(const Ref<ITRDataBuffer>& Other);
  virtual void Unique(bool PreserveData) { MakeUnique(PreserveData); }
  virtual bool MakeUnique(bool PreserveData);
  virtual Cardinal GetByteSize() { return FCharSize; }
  virtual Cardinal GetSize() { return FCharSize; }
  virtual void PopulateCahces() {}
  virtual const void* ByteRead() { return FDataPtr; }
  virtual void* ByteWrite();
  virtual void* ByteModify();
  virtual void SetDataContainer(TTRSmartBuffer* AContainer) { pDataContainer = AContainer; }
  virtual void RemoveOwnerShip();

  TTRSequenceStamp* GetSequenceStamp() { return &FSequenceStamp; }
  bool OwnsData() const { return FOwnsData; }
  TTRSmartBuffer* DataContainer() const { return pDataContainer; }
  void SaveToFile(const String& AFileName);
  void LoadFromFile(const String& AFileName);

  // The interface of this handle as a data buffer.
  virtual ITRDataBuffer* GetDataBufferIntf() = 0;

protected:
  // Moves this handle to NewContainer (counted), leaving the old one.
  void SwitchContainer(TTRSmartBuffer* NewContainer);

  // Runs fn, a primitive that writes this handle's data through Write and
  // returns its status; when it refuses (a negative status) or throws, the
  // handle goes back to the data it had.
  template <class F>
  void WriteGuarded(F&& fn) {
    TTRSmartBuffer* old = pDataContainer;
    const Cardinal oldSize = FCharSize;
    old->AddReff(false);  // keeps the old data alive without counting as an owner
    bool refused = false;
    try {
      refused = fn() < 0;
    } catch (...) {
      refused = true;
    }
    if (refused && pDataContainer != old) {
      SwitchContainer(old);
      PopulateCahces();
      FCharSize = oldSize;
    }
    old->RemoveReff(false);
  }

  TTRSequenceStamp FSequenceStamp{this};
  std::uint8_t* FDataPtr = nullptr;
  Cardinal FCharSize = 0;
  TTRSmartBuffer* pDataContainer = nullptr;
  bool FOwnsData = true;

  friend class TTRSequenceStamp;
};

// A handle whose container is a memory container.
class TTRMemoryBuffer : public TTRGenericBuffer {
public:
  TTRMemoryBuffer(ITRData* AOther, TTRSmartMemoryBuffer* ADataContainer, Cardinal ASize);
  explicit TTRMemoryBuffer(TTRMemoryBuffer* Other)
      : TTRMemoryBuffer(Other->GetDataBufferIntf(), Other->MemoryBuffer(), Other->FCharSize) {}

  TTRSmartMemoryBuffer* MemoryBuffer() const { return static_cast<TTRSmartMemoryBuffer*>(pDataContainer); }
  void PopulateCahces() override;
  // A new container for ASize elements (bytes here).
  virtual TTRSmartMemoryBuffer* CreateDataContainer(Cardinal ASize);
  virtual Cardinal GetElementSize() { return 1; }
  Cardinal GetCharSize() const { return FCharSize; }

protected:
  // Reuse of whole handles through the thread's shelf (see TRInternalStore.h).
  // FExactClass: set by a concrete class whose handles are shelved when the
  // handle is of exactly that class (not of a class derived from it); such a
  // handle may also take the short ways its class offers.
  bool FExactClass = false;

  // ParkSize: for a handle whose last reference just went, when it can be kept
  // whole (no custom data, the only handle on a plain memory container of at
  // most TRShelfMaxSize bytes), puts handle and container back in the state of
  // a new handle and returns the container's block size; 0 otherwise (nothing
  // changed that its end relies on).
  Cardinal ParkSize() noexcept {
    TTRSmartBuffer* c = pDataContainer;
    // The type's one identity object within the library: comparing addresses
    // may only refuse a plain container, never accept another kind.
    if (!FExactClass || !c || !FCustom.empty() || &typeid(*c) != &typeid(TTRSmartMemoryBuffer))
      return 0;
    const Cardinal size = MemoryBuffer()->AllocatedSize();
    if (size > TRShelfMaxSize || !c->ResetForReuse())
      return 0;
    FOwnsData = true;
    return size;
  }
  // A handle taken from the shelf, made a new handle of AByteSize bytes.
  void Unpark(Cardinal AByteSize) noexcept {
    FCharSize = AByteSize;
    FDataPtr = static_cast<std::uint8_t*>(MemoryBuffer()->GetRawData());
  }
  // Keeps Obj (this handle, seen as its concrete class) on the shelf as Kind;
  // false when it cannot be kept (the caller ends it).
  bool Park(TTRShelfKind Kind, void* Obj) noexcept {
    const Cardinal size = ParkSize();
    return size != 0 && TRShelfPut(Kind, size, Obj);
  }
};

class TTRLinearMemoryBuffer : public TTRMemoryBuffer {
public:
  using TTRMemoryBuffer::TTRMemoryBuffer;
  // Size in elements.
  virtual void Resize(Cardinal Size, bool PreserveData);
};

// Joins a handle class with one chain of interfaces (Intf derives from
// ITRDataBuffer) and forwards the common methods to the handle class.
template <class Base, class Intf>
class TTRBufferIntf : public Base, public Intf {
public:
  using Base::Base;
  TObject* GetInstance() override { return this; }
  void AddCustom(const Ref<ITRData>& AData) override { Base::AddCustom(AData); }
  Integer GetCustomCount() override { return Base::GetCustomCount(); }
  Ref<ITRData> GetCustom(Integer AIndex) override { return Base::GetCustom(AIndex); }
  void Assign(const Ref<ITRDataBuffer>& OtherBuffer) override { Base::Assign(OtherBuffer); }
  bool IsEqual(const Ref<ITRDataBuffer>& Other) override { return Base::IsEqual(Other); }
  const void* ByteRead() override { return Base::ByteRead(); }
  void* ByteWrite() override { return Base::ByteWrite(); }
  void* ByteModify() override { return Base::ByteModify(); }
  Cardinal GetByteSize() override { return Base::GetByteSize(); }
  Cardinal GetSize() override { return Base::GetSize(); }
  TTRSequenceStamp* GetSequenceStamp() override { return Base::GetSequenceStamp(); }
  void CopyTo(Cardinal SourceIndex, const Ref<ITRDataBuffer>& Dest, Cardinal DestIndex, Cardinal Count) override {
    Base::CopyTo(SourceIndex, Dest, DestIndex, Count);
  }
  void Unique(bool PreserveData) override { Base::Unique(PreserveData); }
  bool MakeUnique(bool PreserveData) override { return Base::MakeUnique(PreserveData); }
  void SaveToFile(const String& AFileName) override { Base::SaveToFile(AFileName); }
  void LoadFromFile(const String& AFileName) override { Base::LoadFromFile(AFileName); }
  ITRDataBuffer* GetDataBufferIntf() override { return this; }
};

template <class Base, class Intf>
class TTRLinearIntf : public TTRBufferIntf<Base, Intf> {
public:
  using TTRBufferIntf<Base, Intf>::TTRBufferIntf;
  void Resize(Cardinal Size, bool PreserveData) override { Base::Resize(Size, PreserveData); }
};

// A plain byte buffer handle.
class TTRByteBuffer : public TTRLinearIntf<TTRLinearMemoryBuffer, ITRLinearDataBuffer> {
public:
  FV_INTERFACES(ITRLinearDataBuffer, ITRDataBuffer, ITRData)
  using TTRLinearIntf::TTRLinearIntf;
  explicit TTRByteBuffer(Cardinal ASize);
  Ref<ITRData> MakeCopy() override;
};

// The first of a list of types.
template <class First, class...>
using TRFirstOf = First;

// Declares the IInterface methods of a concrete memory buffer handle class
// (as FV_INTERFACES) whose handles are kept whole on the thread's shelf when
// their last reference goes, and taken back by FromShelf. Base is the class's
// direct base. The class defines them with TR_SHELVED_IMPLEMENT(Class) in its
// source.
#define TR_SHELVED_INTERFACES(Class, Base, ...)                             \
  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {   \
    return QueryInterfaceTable<__VA_ARGS__>(this, iid, obj);                \
  }                                                                         \
  std::int32_t _AddRef() noexcept override { return this->AddRefImpl(); }   \
  std::int32_t _Release() noexcept override {                               \
    const std::int32_t n = this->DropReference();                           \
    if (n == 0 && !this->Park(&Class::EndShelved, this))                    \
      this->Free();                                                         \
    return n;                                                               \
  }                                                                         \
  void AfterConstruction() override {                                       \
    Base::AfterConstruction();                                              \
    this->FExactClass = typeid(*this) == typeid(Class);                     \
  }                                                                         \
  /* Ends a shelved handle (the shelf kind of the class). */                \
  static void EndShelved(void* Obj) noexcept;                               \
  /* A shelved handle made a new one of AByteSize bytes, with its first  */ \
  /* reference taken; nullptr when the shelf has none of that size.      */ \
  static Class* FromShelf(Cardinal AByteSize) noexcept {                    \
    auto* obj = static_cast<Class*>(                                        \
        TRShelfTake(&Class::EndShelved, TTRSmartBuffer::CalculateAllocationSize(AByteSize))); \
    if (obj) {                                                              \
      obj->Unpark(AByteSize);                                               \
      obj->TakeFirstReference();                                            \
    }                                                                       \
    return obj;                                                             \
  }                                                                         \
  /* A handle of ACount elements of AElementSize bytes: from the shelf   */ \
  /* when it has one of the size, else new; with its first reference.    */ \
  static Ref<TRFirstOf<__VA_ARGS__>> ShelvedOrNew(Cardinal ACount, Cardinal AElementSize) { \
    using I = TRFirstOf<__VA_ARGS__>;                                      \
    if (Class* b = FromShelf(TRCheckedByteSize(ACount, AElementSize)))     \
      return Ref<I>::Adopt(b);                                              \
    Class* b = ::Create<Class>(ACount);                                     \
    b->TakeFirstReference();                                                \
    return Ref<I>::Adopt(b);                                                \
  }

#define TR_SHELVED_IMPLEMENT(Class) \
  void Class::EndShelved(void* Obj) noexcept { CatchAll([Obj] { static_cast<Class*>(Obj)->Free(); }); }
