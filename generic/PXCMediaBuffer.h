// The media value class: a value object with a view of its handle's time
// stamp. TPXCTimeStamp acts on the wrapped handle's own time stamp at once
// (no copy-on-write), so every holder of that handle sees the change.
#pragma once

#include "audio/PXSimpleMediaBuffer.h"
#include "generic/TRCGenericBuffer.h"

class TPXCMediaBuffer;

class TPXCTimeStamp {
public:
  explicit TPXCTimeStamp(TPXCMediaBuffer* AOwner) noexcept : FOwner(AOwner) {}
  TPXCTimeStamp(const TPXCTimeStamp&) = delete;
  TPXCTimeStamp& operator=(const TPXCTimeStamp&) = delete;

  bool GetAvailable() const { return Stamp()->GetAvailable(); }
  void SetAvailable(bool Value) { Stamp()->SetAvailable(Value); }
  Int64 GetBeginTime() const { return Stamp()->GetBegin(); }
  void SetBeginTime(Int64 Value) { Stamp()->SetBegin(Value); }
  Int64 GetEndTime() const { return Stamp()->GetEnd(); }
  void SetEndTime(Int64 Value) { Stamp()->SetEnd(Value); }

private:
  // The handle's time stamp; EInvalidPointer for a value object without a
  // media handle.
  TPXTimeStamp* Stamp() const;
  TPXCMediaBuffer* FOwner;  // the value object that holds this view
};

class TPXCMediaBuffer : public TTRCGenericBuffer {
public:
  TPXCMediaBuffer() = default;
  // The time stamp view always names this object, never the source's.
  TPXCMediaBuffer(const TPXCMediaBuffer&) : TTRCGenericBuffer() {}
  TPXCMediaBuffer& operator=(const TPXCMediaBuffer&) { return *this; }

  TPXCMediaBuffer* GetInstance() { return this; }
  TPXCTimeStamp& TimeStamp() { return FTimeStamp; }
  const TPXCTimeStamp& TimeStamp() const { return FTimeStamp; }

private:
  TPXCTimeStamp FTimeStamp{this};
};

inline TPXTimeStamp* TPXCTimeStamp::Stamp() const {
  auto* media = dynamic_cast<TPXMediaBuffer*>(FOwner->GetIntPasBuffer());
  if (!media)
    throw EInvalidPointer("The value object holds no media buffer");
  return media->GetTimeStamp();
}
