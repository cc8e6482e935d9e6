/*
 * Implements the data buffer handles, which cache a data pointer and a byte size over a counted,
 * shareable container. Reads go straight through the cached pointer; writes first pass through
 * MakeUnique, which moves the handle to a clone while another owner exists. Whenever a handle
 * changes container, the counts must move with it and PopulateCahces must run, or the cached
 * pointer still aims at the old block. The size belongs to the handle, so handles on one container
 * can see different lengths.
 */
#include "signal/buffers/TRSimpleDataBuffer.h"

#include <cstring>
#include <memory>

#include "rtl/Streams.h"
#include "rtl/SysUtils.h"
#include "signal/primitives/TRBasicDispatcher.h"

constinit const rtl::Unit TRSimpleDataBufferUnit{"TRSimpleDataBuffer", nullptr, nullptr,
                                                 {&TRInternalStoreUnit, &TRBasicDispatcherUnit}};

// Goes through GetInstance because the interface pointer alone does not tell the class; an object
// of another class gives nullptr through dynamic_cast.
TTRGenericBuffer* TRBufferObject(ITRData* AData) noexcept {
  if (!AData)
    return nullptr;
  return dynamic_cast<TTRGenericBuffer*>(AData->GetInstance());
}

TTRGenericBuffer* TRBufferObjectOf(ITRData* AData) {
  TTRGenericBuffer* obj = TRBufferObject(AData);
  if (!obj)
    RaiseIntfCastError();
  return obj;
}

// The index is printed as unsigned 32 bits, so -1 shows as 4294967295.
void TRRaiseIndexError(const char* AFormat, Int64 AIndex) {
  throw ERangeError(Format(AFormat, {static_cast<Cardinal>(AIndex)}));
}

void TRRaiseSizeError(std::uint64_t Bytes) {
  throw ERangeError(Format("Buffer size out of range = %u bytes (the largest is 1073741824)",
                           {static_cast<Int64>(Bytes)}));
}

// --------------------------------------------------------------- TTRData
TTRData::TTRData(ITRData* AOther) { CopyCustom(AOther); }

void TTRData::CopyCustom(ITRData* AOther) {
  if (!AOther)
    return;
  Integer n = AOther->GetCustomCount();
  FCustom.reserve(static_cast<std::size_t>(n));
  for (Integer i = 0; i < n; ++i) {
    Ref<ITRData> item = AOther->GetCustom(i);
    // An empty item is kept as an empty reference, so the indexes match those of the source.
    FCustom.push_back(item ? item->MakeCopy() : Ref<ITRData>());
  }
}

Ref<ITRData> TTRData::GetCustom(Integer AIndex) const {
  if (AIndex < 0 || AIndex >= GetCustomCount())
    TRRaiseIndexError("Index out of range = %u", AIndex);
  return As<ITRData>(FCustom[static_cast<std::size_t>(AIndex)]);
}

// ------------------------------------------------------- sequence stamp
bool TTRSequenceStamp::Available() const { return FIntBuffer->pDataContainer->GetBufferNumberAvailable(); }
// The flag and the number live in the container, so setting them copies nothing and shows through
// each handle sharing it.
void TTRSequenceStamp::SetAvailable(bool AValue) { FIntBuffer->pDataContainer->SetBufferNumberAvailable(AValue); }
Int64 TTRSequenceStamp::BufferNumber() const { return FIntBuffer->pDataContainer->GetBufferNumber(); }
void TTRSequenceStamp::SetBufferNumber(Int64 AValue) { FIntBuffer->pDataContainer->SetBufferNumber(AValue); }

// ------------------------------------------------------ TTRGenericBuffer
TTRGenericBuffer::TTRGenericBuffer(ITRData* AOther, TTRSmartBuffer* ADataContainer, Cardinal ASize)
    : TTRData(AOther), FCharSize(ASize), pDataContainer(ADataContainer) {
  pDataContainer->AddReff(true);
}

// The new handle counts as an owner even when Other has given up its ownership.
TTRGenericBuffer::TTRGenericBuffer(TTRGenericBuffer* Other)
    : TTRData(Other->GetDataBufferIntf()),
      FDataPtr(Other->FDataPtr),
      FCharSize(Other->FCharSize),
      pDataContainer(Other->pDataContainer) {
  pDataContainer->AddReff(true);
}

TTRGenericBuffer::~TTRGenericBuffer() {
  if (pDataContainer)
    pDataContainer->RemoveReff(FOwnsData);
}

void TTRGenericBuffer::AfterConstruction() {
  TTRData::AfterConstruction();
  // SetDataContainer is virtual, and a constructor would not reach a derived override; it is
  // called here, once the object is complete.
  SetDataContainer(pDataContainer);
}

// Both counts use FOwnsData, so a handle that gave up ownership does not become an owner by
// moving. The caller must refresh the cached pointer afterwards.
void TTRGenericBuffer::SwitchContainer(TTRSmartBuffer* NewContainer) {
  TTRSmartBuffer* old = pDataContainer;
  pDataContainer = NewContainer;
  NewContainer->AddReff(FOwnsData);
  SetDataContainer(NewContainer);
  if (old)
    old->RemoveReff(FOwnsData);
}

bool TTRGenericBuffer::MakeUnique(bool PreserveData) {
  // The owner count is read in one atomic step; two owners writing at once
  // both copy, and the second to leave frees the old container.
  if (pDataContainer->SingleOwner())
    return false;
  // With handles A and B on one container, a write through A moves A to the clone; B is then the
  // single owner and writes in place. Pointers A handed out earlier do not follow it.
  SwitchContainer(pDataContainer->Clone(PreserveData));
  PopulateCahces();
  return true;
}

void* TTRGenericBuffer::ByteWrite() {
  Unique(false);
  return FDataPtr;
}

void* TTRGenericBuffer::ByteModify() {
  Unique(true);
  return FDataPtr;
}

void TTRGenericBuffer::RemoveOwnerShip() {
  // The flag keeps a second call from lowering the owner count twice, and tells the destructor
  // which counts are left to drop.
  if (FOwnsData) {
    pDataContainer->RemoveOwnerShip();
    FOwnsData = false;
  }
}

void TTRGenericBuffer::Assign(const Ref<ITRDataBuffer>& OtherBuffer) {
  TTRGenericBuffer* other = TRBufferObjectOf(OtherBuffer.get());
  // On the same container the counts are already right, and only the view below changes. Custom
  // data is not taken over.
  if (other != this && other->pDataContainer != pDataContainer) {
    SwitchContainer(other->pDataContainer);
    PopulateCahces();
  }
  FCharSize = other->FCharSize;
  FDataPtr = other->FDataPtr;
}

// Compares raw bytes only: custom data plays no part, and doubles 0.0 and -0.0 count as different.
bool TTRGenericBuffer::IsEqual(const Ref<ITRDataBuffer>& Other) {
  if (!Other)
    return false;
  Cardinal n = GetByteSize();
  if (n != Other->GetByteSize())
    return false;
  return n == 0 || std::memcmp(ByteRead(), Other->ByteRead(), n) == 0;
}

void TTRGenericBuffer::CopyTo(Cardinal SourceIndex, const Ref<ITRDataBuffer>& Dest, Cardinal DestIndex,
                              Cardinal Count) {
  if (!Dest)
    RaiseIntfCastError();
  // Both ranges must lie inside their buffers; nothing changes otherwise.
  if (std::uint64_t{SourceIndex} + Count > GetByteSize())
    TRRaiseIndexError("Index out of range = %u", SourceIndex);
  // The sums run in 64 bits: index 4294967295 plus count 2 would wrap to 1 in 32 bits and pass.
  if (std::uint64_t{DestIndex} + Count > Dest->GetByteSize())
    TRRaiseIndexError("Index out of range = %u", DestIndex);
  // Leaving before ByteModify spares a shared Dest a needless clone.
  if (Count == 0)
    return;
  const auto* src = static_cast<const Ipp8u*>(ByteRead()) + SourceIndex;
  auto* dst = static_cast<Ipp8u*>(Dest->ByteModify()) + DestIndex;
  // Source offset 0, destination offset 4 and count 10 in one block overlap, since 0 < 14 and 4 <
  // 10.
  if (src < dst + Count && dst < src + Count)
    std::memmove(dst, src, Count);  // a handle copying within its own block
  else
    TRBasicDispatcher::ippsCopy_8u(src, dst, static_cast<int>(Count));
}

// Writes the bare bytes without a header; an empty buffer leaves an empty file.
void TTRGenericBuffer::SaveToFile(const String& AFileName) {
  std::unique_ptr<TFileStream, TObjectFree> f(Create<TFileStream>(AFileName, fmCreate));
  if (Cardinal n = GetByteSize())
    f->WriteBuffer(ByteRead(), n);
}

// Reads exactly as many bytes as the handle holds now; it never resizes, and the rest of a longer
// file is ignored.
void TTRGenericBuffer::LoadFromFile(const String& AFileName) {
  std::unique_ptr<TFileStream, TObjectFree> f(Create<TFileStream>(AFileName, fmOpenRead));
  Cardinal n = GetByteSize();
  // A short file is refused before the buffer is touched.
  if (f->Size() < static_cast<Int64>(n))
    throw EReadError(Format("Stream read error: %s holds %d bytes, %u needed",
                            {AFileName, f->Size(), n}));
  if (n == 0)
    return;
  // Read aside first: a read that fails after the size check (an I/O error,
  // a file shortened meanwhile) must not cost this handle its data.
  auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(n);
  f->ReadBuffer(bytes.get(), n);
  // ByteWrite is enough here, since all n bytes are overwritten and a clone need not keep the old
  // ones.
  std::memcpy(ByteWrite(), bytes.get(), n);
}

// ------------------------------------------------------- TTRMemoryBuffer
TTRMemoryBuffer::TTRMemoryBuffer(ITRData* AOther, TTRSmartMemoryBuffer* ADataContainer, Cardinal ASize)
    : TTRGenericBuffer(AOther, ADataContainer, ASize) {
  FDataPtr = static_cast<std::uint8_t*>(ADataContainer->GetRawData());
}

void TTRMemoryBuffer::PopulateCahces() { FDataPtr = static_cast<std::uint8_t*>(MemoryBuffer()->GetRawData()); }

// ASize counts elements: 1000 elements of 8 bytes ask for 8000 bytes. The caller must add the
// reference.
TTRSmartMemoryBuffer* TTRMemoryBuffer::CreateDataContainer(Cardinal ASize) {
  return new TTRSmartMemoryBuffer(TRCheckedByteSize(ASize, GetElementSize()), false);
}

void TTRLinearMemoryBuffer::Resize(Cardinal Size, bool PreserveData) {
  const Cardinal e = GetElementSize();
  // Only the view becomes empty; the container stays referenced.
  if (Size == 0) {
    FCharSize = 0;
    PopulateCahces();
    return;
  }
  if (Size == GetSize())
    return;
  const Cardinal bytes = TRCheckedByteSize(Size, e);  // refuses sizes above the pool's limit first
  // Shrinking narrows this handle's view without copying, even on a shared container; other
  // handles keep their sizes.
  if (PreserveData && Size < GetSize()) {
    FCharSize = bytes;
    PopulateCahces();
    return;
  }
  // A single owner grows inside its block when there is room: 1024 allocated bytes hold 128
  // doubles, so 100 can become 120 in place. The added elements are not initialised.
  if (PreserveData && pDataContainer->SingleOwner() && Size <= MemoryBuffer()->AllocatedSize() / e) {
    FCharSize = bytes;
    PopulateCahces();
    return;
  }
  TTRSmartMemoryBuffer* old = MemoryBuffer();
  TTRSmartMemoryBuffer* nw = CreateDataContainer(Size);
  pDataContainer = nw;
  SetDataContainer(nw);
  if (PreserveData)
    nw->CopyFrom(*old);
  // Must follow CopyFrom, as dropping this reference may free the old block.
  old->RemoveReff(FOwnsData);
  nw->AddReff(FOwnsData);
  FCharSize = bytes;
  PopulateCahces();
}

// --------------------------------------------------------- TTRByteBuffer
TTRByteBuffer::TTRByteBuffer(Cardinal ASize)
    : TTRLinearIntf(nullptr, new TTRSmartMemoryBuffer(TRCheckedByteSize(ASize, 1), false), ASize) {}

// The cast selects the constructor that shares the container; the custom items are copied one by
// one.
Ref<ITRData> TTRByteBuffer::MakeCopy() { return Make<TTRByteBuffer, ITRData>(static_cast<TTRMemoryBuffer*>(this)); }
