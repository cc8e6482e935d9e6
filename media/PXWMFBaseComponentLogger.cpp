// The file logger base: the writer with a file sink on FileName.
#include "media/PXWMFBaseComponent.h"

// A string arriving at the pin goes through SetFileName, the same setter the published FileName
// property uses. The handler captures this, so the pin must not outlive the logger.
TFVWMFBaseLogger::TFVWMFBaseLogger(TComponent* AOwner) : TPXWMFBaseSink(AOwner) {
  FFileNamePin.reset(Create<TCVStringSinkPin>(
      this, FLock, TCVStringChangeEvent([this](TCVPin*, const String& v, bool) { SetFileName(v); })));
}

TFVWMFBaseLogger::~TFVWMFBaseLogger() { FFileNamePin.reset(); }

// Builds writer, file sink and advanced interface in that order. From the second step on, a
// failure calls Close before Error, so nothing half built remains if Error throws.
bool TFVWMFBaseLogger::Open() {
  auto w = FLock->WriteLock();
  if (!w || !FImpl || FImpl->FOpened.load())
    return true;
  HRESULT hr = WMCreateWriter(nullptr, reinterpret_cast<IWMWriter**>(FImpl->FWriter.out()));
  if (Failed(hr)) {
    Error("Failed to create writer.", hr);
    return false;
  }
  hr = WMCreateWriterFileSink(reinterpret_cast<IWMWriterFileSink**>(FWriterFileSink.out()));
  if (Failed(hr)) {
    Close();
    Error("Failed to create file sink.", hr);
    return false;
  }
  hr = FWriterFileSink->Open(UTF8ToUTF16(FFileName).c_str());
  if (Failed(hr)) {
    Close();
    Error("Failed to create file sink.", hr);
    return false;
  }
  if (!Supports<IWMWriterAdvanced>(FImpl->FWriter, FImpl->FWriterAdvanced)) {
    Close();
    Error("Failed to get IWMWriterAdvanced.", E_NOINTERFACE);
    return false;
  }
  // Without this interface the file is still written; only the sink's statuses are missing.
  if (!Supports<IWMRegisterCallback>(FWriterFileSink, FRegisterCallback))
    Warning("Failed to get IWMRegisterCallback.", E_NOINTERFACE);
  if (FRegisterCallback)
    FRegisterCallback->Advise(FLocalStatusCallback.get(), static_cast<IPXWMFBaseComponent*>(this));
  FImpl->FWriterAdvanced->AddSink(FWriterFileSink.get());
  return FinishOpen();
}

void TFVWMFBaseLogger::Close() {
  auto w = FLock->WriteLock();
  if (!w || !FImpl)
    return;
  // Comes first because ending the writing still needs the writer and its file sink.
  IntStop();
  // The callback is advised only once FWriterAdvanced exists, so a null here means an open that
  // failed earlier.
  if (FImpl->FWriterAdvanced && FRegisterCallback)
    FRegisterCallback->Unadvise(FLocalStatusCallback.get(), static_cast<IPXWMFBaseComponent*>(this));
  FRegisterCallback = nullptr;
  FImpl->FWriterAdvanced = nullptr;
  FWriterFileSink = nullptr;
  FImpl->FWriter = nullptr;
  FImpl->FProfileLoaded = false;
  FImpl->FOpened.store(false);
}

// Stopping also releases the file sink and the writer, so another recording needs a new Open.
void TFVWMFBaseLogger::Stop() {
  IntStop();
  Close();
}

void TFVWMFBaseLogger::IntStop() {
  auto s = FLock->StopLock();
  if (FImpl)
    FImpl->IntStop();
}

FV_PUBLISHED(TFVWMFBaseLogger, .Prop("FileName", &TFVWMFBaseLogger::FileName, &TFVWMFBaseLogger::SetFileName)
                                   .Prop("FileNamePin", [](const TFVWMFBaseLogger& c) { return c.FileNamePin(); }))
