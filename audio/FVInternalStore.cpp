/*
 * Manages the pool memory behind an audio block and behind its container object. The size kept is
 * the one CalculateAllocationSize returns, not the one asked for, and the same figure goes back to
 * the pool on release.
 */
#include "audio/FVInternalStore.h"

#include <algorithm>
#include <cstring>

#include "signal/buffers/TRSimpleDataBuffer.h"

TFVSmartAudioBuffer::TFVSmartAudioBuffer(Cardinal ASize) {
  if (ASize > TRMaxBlockSize)
    TRRaiseSizeError(ASize);
  FAllocatedSize = CalculateAllocationSize(ASize);
  FDataPtr = TRBufferAllocate(FAllocatedSize);
}

TFVSmartAudioBuffer::TFVSmartAudioBuffer(const void* Data, Cardinal ASize) : TFVSmartAudioBuffer(ASize) {
  if (Data && ASize)
    std::memcpy(FDataPtr, Data, ASize);
}

TFVSmartAudioBuffer::TFVSmartAudioBuffer(const TFVSmartAudioBuffer& Other, bool Preserve)
    : TPXSmartMediaBuffer(Other, Preserve) {
  FAllocatedSize = Other.FAllocatedSize;
  FDataPtr = TRBufferAllocate(FAllocatedSize);
  // The minimum keeps a header-only copy inside a block smaller than the header.
  std::memcpy(FDataPtr, Other.FDataPtr, Preserve ? FAllocatedSize : std::min(FAllocatedSize, FVHeaderSize));
}

TFVSmartAudioBuffer::~TFVSmartAudioBuffer() {
  if (FDataPtr) {
    TRBufferDeallocate(FDataPtr, FAllocatedSize);
    FDataPtr = nullptr;
  }
}

TTRSmartBuffer* TFVSmartAudioBuffer::Clone(bool Preserve) const {
  NoteCopy();
  return new TFVSmartAudioBuffer(*this, Preserve);
}

void TFVSmartAudioBuffer::CopyFrom(const TFVSmartAudioBuffer& Other) {
  NoteCopy();
  const Cardinal n = std::min(FAllocatedSize, Other.FAllocatedSize);
  // A block is not copied onto itself, because memcpy does not allow overlapping ranges.
  if (n && FDataPtr != Other.FDataPtr)
    std::memcpy(FDataPtr, Other.FDataPtr, n);
}

void* TFVSmartAudioBuffer::operator new(std::size_t size) {
  void* p = TRBufferAllocate(static_cast<Cardinal>(size));
  std::memset(p, 0, size);
  return p;
}

// The destructor is virtual, so size is that of the object's real class and matches what operator
// new requested.
void TFVSmartAudioBuffer::operator delete(void* p, std::size_t size) noexcept {
  TRBufferDeallocate(p, static_cast<Cardinal>(size));
}
