// The storage block of an audio buffer: a media container (time stamp) whose
// data is one pool block that starts with the 40-byte wave format record and
// continues with the interleaved frames.
//
// The block is a power-of-two pool block (at most 2^30 bytes); the container
// object itself lives in a pool block too. A clone made for copy-on-write
// keeps the header and the stamp; it keeps the frames only when asked to.
// The block is not guarded: a writer makes its handle the single owner first.
#pragma once

#include "audio/FVWaveFormat.h"
#include "audio/PXInternalStore.h"

class TFVSmartAudioBuffer : public TPXSmartMediaBuffer {
public:
  // A block for ASize bytes (header plus samples), contents undefined. Raises
  // ERangeError above the pool's limit before anything is allocated.
  explicit TFVSmartAudioBuffer(Cardinal ASize);
  // As above, then ASize bytes copied from Data to the start of the block.
  TFVSmartAudioBuffer(const void* Data, Cardinal ASize);
  // The clone: Other's block size and stamp; all of Other's block when
  // Preserve, else its 40 header bytes only.
  TFVSmartAudioBuffer(const TFVSmartAudioBuffer& Other, bool Preserve);
  ~TFVSmartAudioBuffer() override;

  TTRSmartBuffer* Clone(bool Preserve) const override;

  // The header at the start of the block; valid while the container lives.
  PFVWaveFormatExtensible GetRawData() const noexcept { return static_cast<PFVWaveFormatExtensible>(FDataPtr); }
  std::uint8_t* Block() const noexcept { return static_cast<std::uint8_t*>(FDataPtr); }
  Cardinal AllocatedSize() const noexcept { return FAllocatedSize; }
  // Copies the smaller of the two block sizes from the start of Other's block
  // (header included).
  void CopyFrom(const TFVSmartAudioBuffer& Other);
  static void ReleaseMemory() { TRMemoryCleanUp(); }

  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;

private:
  void* FDataPtr = nullptr;
  Cardinal FAllocatedSize = 0;
};
