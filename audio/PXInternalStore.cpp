/*
 * Keeps a media container's begin and end stamps behind its read and write sections; the copying
 * constructor hands the stamp over through SetTimeData.
 */
#include "audio/PXInternalStore.h"

TPXSmartMediaBuffer::TPXSmartMediaBuffer(const TPXSmartMediaBuffer& Other, bool Preserve)
    : TTRSmartBuffer(Other, Preserve) {
  // Under Other's section, so that a stamp being written is never half-copied.
  SetTimeData(Other);
}

void TPXSmartMediaBuffer::SetTimeData(const TPXSmartMediaBuffer& AOther) {
  auto& other = const_cast<TPXSmartMediaBuffer&>(AOther);  // its section only
  // Both values are fetched before EnterWrite, so this method never holds the two containers'
  // sections together, and two containers copying from each other do not block one another here.
  const Int64 b = other.GetTimeStampBegin();
  const Int64 e = other.GetTimeStampEnd();
  EnterWrite();
  SetTimeStampAvailable(AOther.GetTimeStampAvailable());
  FTimeStampBegin = b;
  FTimeStampEnd = e;
  LeaveWrite();
}

Int64 TPXSmartMediaBuffer::GetTimeStampBegin() {
  EnterRead();
  const Int64 v = FTimeStampBegin;
  LeaveRead();
  return v;
}

Int64 TPXSmartMediaBuffer::GetTimeStampEnd() {
  EnterRead();
  const Int64 v = FTimeStampEnd;
  LeaveRead();
  return v;
}

void TPXSmartMediaBuffer::SetTimeStampBegin(Int64 AValue) {
  EnterWrite();
  FTimeStampBegin = AValue;
  LeaveWrite();
}

void TPXSmartMediaBuffer::SetTimeStampEnd(Int64 AValue) {
  EnterWrite();
  FTimeStampEnd = AValue;
  LeaveWrite();
}
