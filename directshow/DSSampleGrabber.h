// The callback object handed to a sample grabber: it forwards every sample to
// its owner's handler on the streaming thread that delivers it.
//
// Not reference counted (_AddRef answers 2, _Release 1): the owner frees it
// with Free after taking it out of the grabber (SetCallback with nil).
#pragma once

#include <functional>

#include "directshow/GZDirectShow.h"

// The sample is valid for the duration of the call only.
using TDSBufferNotifyEvent = std::function<void(double SampleTime, IMediaSample* ASample)>;

class TDSSampleGrabberCB : public TObject, public ISampleGrabberCB {
public:
  explicit TDSSampleGrabberCB(TDSBufferNotifyEvent AOnBuffer) : FOnBuffer(std::move(AOnBuffer)) {}

  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override;
  std::int32_t _AddRef() noexcept override { return 2; }
  std::int32_t _Release() noexcept override { return 1; }

  // Calls the handler when there is one; S_OK in every case. A handler that
  // raises does not take the streaming thread down: the error is dropped here.
  HRESULT SampleCB(double SampleTime, IMediaSample* Sample) noexcept override;
  HRESULT BufferCB(double SampleTime, BYTE* Buffer, long Len) noexcept override;

private:
  TDSBufferNotifyEvent FOnBuffer;
};
