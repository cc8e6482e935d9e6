// The media buffer handle: a data buffer handle whose container is a media
// container (PXInternalStore.h) and which shows the container's time stamp
// through a small view object.
//
// The view (TPXTimeStamp) is owned by the handle and lives exactly as long as
// it; it reads and writes the stamp of whatever container the handle references
// at the moment of the call, so it follows the handle through copy-on-write.
// Setting the stamp never copies the data: every handle sharing the container
// sees the change. A handle is not thread-safe (as every buffer handle).
#pragma once

#include "audio/PXInternalStore.h"
#include "signal/buffers/TRSimpleDataBuffer.h"

class TPXMediaBuffer;

// The time stamp of the container a media buffer handle references.
class TPXTimeStamp {
public:
  explicit TPXTimeStamp(TPXMediaBuffer* AIntBuffer) noexcept : FIntBuffer(AIntBuffer) {}
  TPXTimeStamp(const TPXTimeStamp&) = delete;
  TPXTimeStamp& operator=(const TPXTimeStamp&) = delete;

  bool GetAvailable() const;
  void SetAvailable(bool Value);
  Int64 GetBegin() const;
  void SetBegin(Int64 Value);
  Int64 GetEnd() const;
  void SetEnd(Int64 Value);

  // The properties Available, BeginTime and EndTime.
  bool Available() const { return GetAvailable(); }
  Int64 BeginTime() const { return GetBegin(); }
  Int64 EndTime() const { return GetEnd(); }

private:
  TPXMediaBuffer* FIntBuffer;  // not counted: the view belongs to it
};

// A buffer that carries a presentation time stamp. The ITRGenericBuffer mark
// (no methods) lets every media buffer answer it.
struct IPXMediaBuffer : ITRGenericBuffer {
  FV_IID("{D4894B42-BC18-4BDD-9AA0-320612A44E5F}");
  // The handle's view; valid as long as the handle (not reference-counted).
  virtual TPXTimeStamp* GetTimeStamp() = 0;
};

// The handle state; a concrete class joins it with its interfaces through
// TTRBufferIntf. Its container must be a TPXSmartMediaBuffer or a descendant.
class TPXMediaBuffer : public TTRGenericBuffer {
public:
  // A handle on ADataContainer seeing ASize bytes (one owner, one transport);
  // the custom data list comes from AOther.
  TPXMediaBuffer(ITRData* AOther, TPXSmartMediaBuffer* ADataContainer, Cardinal ASize)
      : TTRGenericBuffer(AOther, ADataContainer, ASize) {}

  TPXTimeStamp* GetTimeStamp() noexcept { return &FTimeStamp; }
  TPXSmartMediaBuffer* MediaContainer() const noexcept { return static_cast<TPXSmartMediaBuffer*>(pDataContainer); }

  bool GetTimeStampAvailable() const { return MediaContainer()->GetTimeStampAvailable(); }
  void SetTimeStampAvailable(bool AValue) { MediaContainer()->SetTimeStampAvailable(AValue); }
  Int64 GetTimeStampBegin() const { return MediaContainer()->GetTimeStampBegin(); }
  void SetTimeStampBegin(Int64 AValue) { MediaContainer()->SetTimeStampBegin(AValue); }
  Int64 GetTimeStampEnd() const { return MediaContainer()->GetTimeStampEnd(); }
  void SetTimeStampEnd(Int64 AValue) { MediaContainer()->SetTimeStampEnd(AValue); }

private:
  TPXTimeStamp FTimeStamp{this};
};

inline bool TPXTimeStamp::GetAvailable() const { return FIntBuffer->GetTimeStampAvailable(); }
inline void TPXTimeStamp::SetAvailable(bool Value) { FIntBuffer->SetTimeStampAvailable(Value); }
inline Int64 TPXTimeStamp::GetBegin() const { return FIntBuffer->GetTimeStampBegin(); }
inline void TPXTimeStamp::SetBegin(Int64 Value) { FIntBuffer->SetTimeStampBegin(Value); }
inline Int64 TPXTimeStamp::GetEnd() const { return FIntBuffer->GetTimeStampEnd(); }
inline void TPXTimeStamp::SetEnd(Int64 Value) { FIntBuffer->SetTimeStampEnd(Value); }
