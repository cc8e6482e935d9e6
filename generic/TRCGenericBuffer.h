// Value classes over the signal core's buffer handles.
//
// A value object holds one counted reference on one buffer handle and keeps
// three facts of it (data pointer, byte size, element count) in fields of its
// own, so element access is a plain load. Copying a value object gives a new
// handle on the same container; the samples are copied only when one side
// writes (the handle's copy-on-write). Assigning one value object to another
// (copy- or move-assignment, or Assign) never rebinds the handle: this handle
// shares the other's container. That matters for a handler's OutBuffer, which
// wraps the very handle its component sends.
//
// Pointers and spans from Read stay valid until the next operation on this
// object or a write by any other holder of the container; pointers from
// Write/Modify until the next operation on this object. Several value objects
// may wrap one handle: each access takes the caches afresh from the handle
// (plain loads), so what one of them does to the handle the others see.
//
// A value object belongs to one thread; different value objects on one
// container may live on different threads (the container makes the
// single-owner test under its own lock).
#pragma once

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "rtl/System.h"
#include "signal/buffers/TRSimpleDataBuffer.h"

// The root: no data; GetPasBuffer is the wrapped handle object (null here).
class TTRCDataBuffer {
public:
  TTRCDataBuffer() = default;
  TTRCDataBuffer(const TTRCDataBuffer&) = default;
  TTRCDataBuffer& operator=(const TTRCDataBuffer&) = default;
  virtual ~TTRCDataBuffer() = default;

  virtual TObject* GetPasBuffer() const { return nullptr; }
  TObject* GetIntPasBuffer() const { return GetPasBuffer(); }
};

// Adds the caches of a linear buffer. A default-constructed object has no
// handle and a size of 0.
class TTRCGenericBuffer : public TTRCDataBuffer {
public:
  // Refreshes the caches from the handle: byte size, element count, data.
  virtual void PopulateCahces() const;
  virtual Cardinal GetSize() const { return 0; }

protected:
  TTRGenericBuffer* Handle() const { return static_cast<TTRGenericBuffer*>(GetIntPasBuffer()); }
  // Makes the container private; refreshes the caches when it moved.
  void Unique(bool PreserveData) const;

  mutable void* FData = nullptr;
  mutable Cardinal FByteSize = 0;
  mutable Cardinal FSize = 0;
};

// Raises ERangeError for a negative element count.
Cardinal TRCCheckedCount(int ACount);

// The protocol shared by every linear value class: H is the handle class, I
// its interface, E the element type.
template <class H, class I, class E>
class TTRCTypedBuffer : public TTRCGenericBuffer {
public:
  using Element = E;
  using Handle = H;
  using Intf = I;

  // A new handle of ASize elements (contents undefined).
  explicit TTRCTypedBuffer(int ASize) : FIntf(H::CreateSize(TRCCheckedCount(ASize))) { Init(); }
  // Wraps this very handle object (shared with every other holder of it).
  explicit TTRCTypedBuffer(H* AHandle) : FIntf(static_cast<I*>(AHandle)) {
    if (!AHandle)
      throw EInvalidPointer("A value object needs a buffer handle");
    Init();
  }
  // Wraps the handle behind the interface, not a copy: writes and Assign act
  // on the handle the interface's other holders see.
  explicit TTRCTypedBuffer(const Ref<I>& AIntf) : FIntf(AIntf) {
    if (!FIntf)
      throw EInvalidPointer("A value object needs a buffer handle");
    Init();
  }
  // ACount elements copied from AData.
  TTRCTypedBuffer(const E* AData, int ACount) : FIntf(H::CreateSize(TRCCheckedCount(ACount))) {
    Init();
    if (ACount > 0)
      std::memcpy(FData, AData, static_cast<std::size_t>(ACount) * sizeof(E));
  }
  // A second handle on Other's container.
  TTRCTypedBuffer(const TTRCTypedBuffer& Other) : FIntf(H::CreateCopy(Other.FIntf.get())) { Init(); }
  // Moving is copying: the source stays a whole value object.
  TTRCTypedBuffer(TTRCTypedBuffer&& Other) : TTRCTypedBuffer(static_cast<const TTRCTypedBuffer&>(Other)) {}
  // Both assignments share Other's container through this very handle.
  TTRCTypedBuffer& operator=(const TTRCTypedBuffer& Other) {
    Assign(Other);
    return *this;
  }
  TTRCTypedBuffer& operator=(TTRCTypedBuffer&& Other) {
    Assign(Other);
    return *this;
  }
  ~TTRCTypedBuffer() override = default;

  TObject* GetPasBuffer() const override { return FBuffer; }
  Cardinal GetSize() const override { return FBuffer->GetSize(); }
  // The wrapped handle as its interface (one more reference).
  Ref<I> GetIntf() const { return FIntf; }
  H* GetHandle() const { return FBuffer; }

  const E* Read() const {
    Sync();
    return static_cast<const E*>(FData);
  }
  // Private storage whose old contents need not survive.
  E* Write() {
    Unique(false);
    return static_cast<E*>(FData);
  }
  // Private storage keeping the contents.
  E* Modify() {
    Unique(true);
    return static_cast<E*>(FData);
  }
  std::span<const E> ReadSpan() const { return {Read(), FSize}; }
  std::span<E> WriteSpan() { return {Write(), FSize}; }
  std::span<E> ModifySpan() { return {Modify(), FSize}; }
  E operator[](Cardinal Index) const {
    CheckIndex(Index);
    return Read()[Index];
  }

  // Contents are not kept unless the size stays the same (and is not 0).
  void Resize(int ACount) {
    FBuffer->Resize(TRCCheckedCount(ACount), false);
    PopulateCahces();
  }
  // This handle shares Other's container.
  void Assign(const TTRCTypedBuffer& Other) {
    if (&Other == this)
      return;
    FBuffer->Assign(Ref<ITRDataBuffer>(Other.FBuffer->GetDataBufferIntf()));
    PopulateCahces();
  }
  // ACount elements copied from AData; AData may point into this buffer.
  void Assign(const E* AData, int ACount) {
    const Cardinal n = TRCCheckedCount(ACount);
    Sync();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(AData);
    const auto* own = static_cast<const std::uint8_t*>(FData);
    std::vector<E> temp;
    if (n && bytes < own + FByteSize && own < bytes + std::size_t(n) * sizeof(E)) {
      temp.assign(AData, AData + n);
      AData = temp.data();
    }
    Resize(ACount);
    if (n)
      std::memcpy(Write(), AData, std::size_t(n) * sizeof(E));
  }
  // Copies Other's elements over this object's first ones; the size stays,
  // elements beyond Other's size keep their values.
  void Copy(const TTRCTypedBuffer& Other) {
    // The same container holds the same elements at the same places already.
    if (Other.FBuffer->DataContainer() == FBuffer->DataContainer())
      return;
    Sync();
    Other.Sync();
    const Cardinal n = Other.GetSize();
    Unique(n < FSize);
    const Cardinal m = std::min(FSize, n);
    if (m)
      std::memcpy(FData, Other.FData, std::size_t(m) * sizeof(E));
  }
  // This handle gives up its owner mark: a receiver may write without copying.
  void RemoveOwnerShip() { FBuffer->RemoveOwnerShip(); }

protected:
  void CheckIndex(Cardinal Index) const {
    Sync();
    if (Index >= FSize)
      TRRaiseIndexError("Index out of range = %u", Index);
  }
  // Takes the caches from the handle again. The handle may have moved to
  // another block through another value object wrapping it; the calls are
  // qualified, so they are the handle's plain field reads.
  void Sync() const {
    FData = const_cast<void*>(FBuffer->TTRGenericBuffer::ByteRead());
    FByteSize = FBuffer->TTRGenericBuffer::GetByteSize();
    FSize = FBuffer->H::GetSize();
  }
  // The other object's handle as the typed interface.
  static Ref<I> IntfOf(const TTRCTypedBuffer& Other) { return Other.FIntf; }
  // Runs fn on the handle, then refreshes the caches.
  template <class F>
  void Forward(F&& fn) {
    fn(*FBuffer);
    PopulateCahces();
  }

private:
  void Init() {
    FBuffer = static_cast<H*>(FIntf.get());
    PopulateCahces();
  }

  Ref<I> FIntf;
  H* FBuffer = nullptr;
};
