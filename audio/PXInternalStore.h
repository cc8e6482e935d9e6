// The shared container of media buffers: a data container (TTRSmartBuffer)
// that carries one presentation time stamp beside its counts. It holds no data
// block itself; the audio storage block (FVInternalStore.h) derives from it.
//
// The stamp belongs to the container: every handle on it sees the same stamp,
// and a clone made for copy-on-write takes it along. Begin and end are read and
// written under the container's critical section; the availability flag is an
// atomic of its own.
#pragma once

#include <atomic>

#include "signal/buffers/TRInternalStore.h"

class TPXSmartMediaBuffer : public TTRSmartBuffer {
public:
  TPXSmartMediaBuffer() = default;
  // The copy constructor used by Clone: nothing of the counts is taken over,
  // the stamp is copied from Other.
  TPXSmartMediaBuffer(const TPXSmartMediaBuffer& Other, bool Preserve);

  // Copies the stamp of AOther into this container (begin and end read under
  // AOther's section, written under this one's).
  virtual void SetTimeData(const TPXSmartMediaBuffer& AOther);

  bool GetTimeStampAvailable() const noexcept { return FTimeStampAvailable.load(std::memory_order_relaxed); }
  void SetTimeStampAvailable(bool AValue) noexcept { FTimeStampAvailable.store(AValue, std::memory_order_relaxed); }
  Int64 GetTimeStampBegin();
  Int64 GetTimeStampEnd();
  // Begin and end leave the availability flag as it is: producers set all three.
  void SetTimeStampBegin(Int64 AValue);
  void SetTimeStampEnd(Int64 AValue);

private:
  std::atomic<bool> FTimeStampAvailable{false};
  Int64 FTimeStampBegin = 0;  // with the container's section
  Int64 FTimeStampEnd = 0;    // with the container's section
};
