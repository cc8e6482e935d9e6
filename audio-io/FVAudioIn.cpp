#include "audio-io/FVAudioIn.h"
#include "rtl/Palette.h"

#include <algorithm>
#include <mutex>

#include "audio/FVDeviceChoice.h"
#include "rtl/Filer.h"
#include "rtl/Scope.h"
#include "rtl/SysUtils.h"

namespace {

const char* const kCantOpen = "Can't open audio device.";
const char* const kCantStart = "Can't start audio device.";
const char* const kCantRestart = "Can't restart audio device.";

thread_local const TFVAudioIn* tlsWaveThreadInput = nullptr;

// The driver's callback: only queues the record for the input's wave thread.
void FVWaveInCallback(HWAVEIN hwi, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1, DWORD_PTR) {
  if (auto* thread = reinterpret_cast<TFVWaveThread*>(dwInstance))
    thread->PushRecord(uMsg, hwi, reinterpret_cast<WAVEHDR*>(dwParam1));
}

DWORD OpenFlags(UINT id) { return CALLBACK_FUNCTION | WAVE_ALLOWSYNC | (id != WAVE_MAPPER ? WAVE_MAPPED : 0); }

}  // namespace

// ------------------------------------------------------------------ items
TFVAudioCaptureDeviceItems::TFVAudioCaptureDeviceItems(TFVAudioCaptureDevice* AOwnerProperty)
    : TQBCollection(static_cast<TComponent*>(AOwnerProperty->GetOwner()), AOwnerProperty->Lock(),
                    TFVAudioCaptureDeviceItem::StaticClassInfo()),
      FOwnerProperty(AOwnerProperty) {}

TFVAudioCaptureDeviceItem* TFVAudioCaptureDeviceItems::GetItem(Integer Index) const {
  return static_cast<TFVAudioCaptureDeviceItem*>(Items(Index));
}

void TFVAudioCaptureDeviceItems::SetItem(Integer Index, TFVAudioCaptureDeviceItem* Value) {
  Items(Index)->Assign(Value);
}

TFVAudioCaptureDeviceItem* TFVAudioCaptureDeviceItems::Add() {
  return static_cast<TFVAudioCaptureDeviceItem*>(TQBCollection::Add());
}

Integer TFVAudioCaptureDeviceItems::GetCountChannelsOfDevice(const String& AName) const {
  Integer n = 0;
  for (Integer i = 0; i < Count(); ++i)
    n += GetItem(i)->DeviceName() == AName ? 1 : 0;
  return n;
}

String TFVAudioCaptureDeviceItems::GetNewDevice() const {
  return FVLeastUsedDevice(FOwnerProperty->Devices(), [this](const String& name) { return GetCountChannelsOfDevice(name); });
}

void TFVAudioCaptureDeviceItems::NewItemCreated(TCollectionItem* Item) {
  TQBCollection::NewItemCreated(Item);
  if (auto* item = dynamic_cast<TFVAudioCaptureDeviceItem*>(Item))
    item->SetDeviceName(GetNewDevice());
}

void TFVAudioCaptureDeviceItem::DefineProperties(TFiler* Filer) {
  TQBCollectionItem::DefineProperties(Filer);
  // The published name reads every value but is not written when empty, and
  // a new item starts with a device's name: an empty one is written here.
  Filer->DefineProperty(
      "DeviceName", nullptr, [this](TWriter* W) { W->WriteString(DeviceName()); }, DeviceName().empty());
}

// ----------------------------------------------------------------- device
TFVAudioCaptureDevice::TFVAudioCaptureDevice(TComponent* AOwner, const Ref<IQBLock>& ALock,
                                             TFVDeviceWarning AWarning)
    : TQBPersistent(AOwner, ALock), FWarning(std::move(AWarning)) {
  FAlternativeDevices = Create<TFVAudioCaptureDeviceItems>(this);
}

TFVAudioCaptureDevice::~TFVAudioCaptureDevice() { FAlternativeDevices->Free(); }

void TFVAudioCaptureDevice::DefineProperties(TFiler* Filer) {
  TQBPersistent::DefineProperties(Filer);
  // The published name reads every value but is not written when empty, and
  // the constructor's is "Default": an empty one is written here.
  Filer->DefineProperty(
      "DeviceName", nullptr, [this](TWriter* W) { W->WriteString(DeviceName()); }, DeviceName().empty());
}

TFVDeviceTable TFVAudioCaptureDevice::Devices() const { return FVWaveInDevices(FWarning); }

void TFVAudioCaptureDevice::GetDeviceList(TStrings* Values) const { FVDeviceList(Devices(), Values); }

UINT TFVAudioCaptureDevice::GetDeviceIDFromName(const String& AName) const {
  return FVDeviceIDFromName(Devices(), AName);
}

UINT TFVAudioCaptureDevice::GetDeviceID() const {
  std::vector<String> alternatives;
  for (Integer i = 0; i < FAlternativeDevices->Count(); ++i)
    alternatives.push_back(FAlternativeDevices->GetItem(i)->DeviceName());
  return FVChooseDevice(Devices(), DeviceName(), alternatives);
}

bool TFVAudioCaptureDevice::ShowDeviceSelctDialog() {
  String selection;
  if (!FVShowDeviceDialog(Devices(), DeviceName(), selection))
    return false;
  SetDeviceName(selection);
  return true;
}

// ------------------------------------------------------------------ input
TFVAudioIn::TFVAudioIn(TComponent* AOwner) : TQBComponent(AOwner) {
  FParams = Ref<IFVAudioParams>(new TFVAudioParams);
  FAudioFormat = Create<TFVAudioFormat>(this, FLock);
  FDevice = Create<TFVAudioCaptureDevice>(this, FLock,
                                          [this](const String& t, Integer c) { CatchAll([&] { Warning(t, c); }); });
  FOutputPin.reset(Create<TFVCVAudioSourcePin>(
      this, FLock, Ref<ICVLock>(),
      TTROperationEvent([this](TCVBasicPin* s, PDataTypeID id, const OpRef& op, TCVNotifyState st) {
        return SourceDispatchOperation(s, id, op, st);
      })));
  FEnablePin.reset(
      Create<TCVBoolStatePin>(this, FLock, TCVBoolChangeEvent([this](TCVPin*, bool v, bool) { SetEnabled(v); })));
  if (!Designing())
    FWaveThread =
        TFVWaveThread::New(this, [this](UINT uMsg, void* hwi, WAVEHDR* hdr) { ProcessMessage(uMsg, hwi, hdr); });
}

TFVAudioIn::~TFVAudioIn() {
  if (FDevice)
    FDevice->Free();
  if (FAudioFormat)
    FAudioFormat->Free();
}

void TFVAudioIn::BeforeDestruction() {
  // The session ends (no end-stop goes out any more) before the pins go.
  CatchAll([this] { CloseDevice(); });
  if (FWaveThread)
    FWaveThread->Terminate();
  FWaveThread.reset();
  FOutputPin.reset();
  FEnablePin.reset();
  TQBComponent::BeforeDestruction();
}

void TFVAudioIn::CreateStart(bool AFromConstructor) {
  if (AFromConstructor)
    FLock->Setter(FEnabled, false);
  TQBComponent::CreateStart(AFromConstructor);
  if (Enabled())
    TryStart();
}

TTRErrorEvent TFVAudioIn::OnError() const {
  std::lock_guard g(FEventMutex);
  return FOnError;
}
void TFVAudioIn::SetOnError(TTRErrorEvent Value) {
  std::lock_guard g(FEventMutex);
  FOnError = std::move(Value);
}
TTRWarningEvent TFVAudioIn::OnWarning() const {
  std::lock_guard g(FEventMutex);
  return FOnWarning;
}
void TFVAudioIn::SetOnWarning(TTRWarningEvent Value) {
  std::lock_guard g(FEventMutex);
  FOnWarning = std::move(Value);
}

void TFVAudioIn::Error(const String& AMessage, Integer ACode) {
  bool handled = false;
  if (auto handler = OnError())
    handler(this, AMessage, ACode, handled);
  if (!handled)
    throw ETRException(
        Format("%s - %u - %x", {AMessage, static_cast<Cardinal>(ACode), static_cast<Cardinal>(ACode)}));
}

void TFVAudioIn::Warning(const String& AMessage, Integer ACode) {
  if (auto handler = OnWarning())
    handler(this, AMessage, ACode);
}

bool TFVAudioIn::OnWaveThread() const { return tlsWaveThreadInput == this; }

void TFVAudioIn::Report(const String& AMessage, Integer ACode) {
  if (!OnWaveThread()) {
    Error(AMessage, ACode);
    return;
  }
  if (auto handler = OnError()) {
    bool handled = false;
    handler(this, AMessage, ACode, handled);
    return;
  }
  Warning(AMessage, ACode);
}

Integer TFVAudioIn::QueuedBuffers() {
  TFVAudioParamsLock l(FParams.get());
  return FParams->GetList()->Count();
}

void TFVAudioIn::Start() {
  if (!Enabled())
    TryStart();
}

void TFVAudioIn::SetEnabled(bool Value) {
  {
    auto w = FLock->WriteLock();
    if (!w || Value == FEnabled)
      return;
    if (Designing() || Loading() || !Value)
      FEnabled = Value;
  }
  if (!Designing() && !Loading()) {
    if (Value)
      TryStart();
    else
      Stop();
  }
  FEnablePin->SetValue(Enabled());
}

std::unique_lock<std::recursive_mutex> TFVAudioIn::Serial() {
  // The wave thread never waits here: the holder may be waiting for the
  // parameters' lock, which the wave thread holds while it sends a buffer.
  // What it asked for (a stop or reopening from downstream) is then left to
  // the start or stop under way.
  if (OnWaveThread())
    return std::unique_lock<std::recursive_mutex>(FStartStop, std::try_to_lock);
  return std::unique_lock<std::recursive_mutex>(FStartStop);
}

void TFVAudioIn::TryStart() {
  auto serial = Serial();
  if (!serial.owns_lock())
    return;
  OpRef request = MakeOp<TCVPumpRequestOperation>(this, ptHardware, PumpPriority(), 1.0f);
  TObject* pump = this;
  GQBPinQueryPumpOperation(FOutputPin.get(), nullptr, request, pump);
  FParams->SetIsPump(pump == this);
  IntStartNotify();
  if (!FParams->GetIsOpen())
    return;  // reported; the input stays disabled
  // The buffers are queued whoever pumps: a device delivers at its own pace.
  for (Integer i = 0; i < BuffersQueued; ++i)
    Generate();
  FLock->Setter(FEnabled, true);
  FEnablePin->SetValue(true);
}

void TFVAudioIn::IntStartNotify() {
  const TFVWaveFormatExtensible format = *FAudioFormat->GetWaveFormat();
  FOutputPin->Notify(MakeOp<TCVStartWaveOperation>(&format, false));
  if (!Reset(format))
    return;
  MMRESULT result;
  {
    TFVAudioParamsLock l(FParams.get());
    result = waveInStart(HIn);
  }
  if (result != MMSYSERR_NOERROR) {
    CloseDevice();
    Report(kCantStart, static_cast<Integer>(result));
  }
}

bool TFVAudioIn::Reset(const TFVWaveFormatExtensible& AFormat) {
  auto serial = Serial();
  if (!serial.owns_lock())
    return false;
  CloseDevice();
  if (!FWaveThread)
    return false;  // designing: no device
  const UINT id = FDevice->GetDeviceID();
  MMRESULT result;
  {
    TFVAudioParamsLock l(FParams.get());
    HWAVEIN h = nullptr;
    result = waveInOpen(&h, id, &AFormat.Format, reinterpret_cast<DWORD_PTR>(&FVWaveInCallback),
                        reinterpret_cast<DWORD_PTR>(FWaveThread.get()), OpenFlags(id));
    if (result == MMSYSERR_NOERROR) {
      // Open only once the device is: a failed open leaves nothing to start,
      // queue or reset.
      HIn = h;
      FFormat = AFormat;
      FParams->SetIsOpen(true);
    }
  }
  if (result == MMSYSERR_NOERROR)
    return true;
  Report(kCantOpen, static_cast<Integer>(result));
  return false;
}

void TFVAudioIn::Generate() {
  TFVAudioParamsLock l(FParams.get());
  if (!FParams->GetIsOpen())
    return;
  const Cardinal frames = std::min(FAudioFormat->GetBufferSize(), MaxBufferSize);
  auto* buffer = new TFVWaveBuffer;
  buffer->Data = TFVAudioBuffer::CreateSizeEx(FFormat.Format.nSamplesPerSec, FFormat.Samples.wValidBitsPerSample,
                                              FFormat.Format.nChannels, frames, FVSpeakersOf(FFormat.dwChannelMask));
  buffer->Params = FParams;
  buffer->HIn = HIn;
  buffer->WaveHdr.lpData = reinterpret_cast<char*>(buffer->Data->Write());
  buffer->WaveHdr.dwBufferLength = buffer->Data->GetByteSize();
  buffer->WaveHdr.dwUser = reinterpret_cast<DWORD_PTR>(buffer);
  // Prepared and queued under the lock: a stop cannot free it in between.
  FParams->GetList()->Add(buffer);
  if (waveInPrepareHeader(HIn, &buffer->WaveHdr, sizeof(WAVEHDR)) != MMSYSERR_NOERROR ||
      waveInAddBuffer(HIn, &buffer->WaveHdr, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
    waveInUnprepareHeader(HIn, &buffer->WaveHdr, sizeof(WAVEHDR));
    FParams->GetList()->Remove(buffer);
    delete buffer;
  }
}

void TFVAudioIn::ProcessMessage(UINT uMsg, void* hwi, WAVEHDR* AWaveHdr) {
  rtl::ValueSetter<const TFVAudioIn*> mark(tlsWaveThreadInput, this);
  try {
    if (uMsg == MM_WIM_DATA)
      WIMData(static_cast<HWAVEIN>(hwi), AWaveHdr);
    // MM_WIM_OPEN and MM_WIM_CLOSE need nothing.
  } catch (const std::exception& e) {
    CatchAll([&] { Report(e.what(), 0); });
  } catch (...) {
    CatchAll([&] { Report("Unknown failure on the wave thread.", 0); });
  }
}

void TFVAudioIn::WIMData(HWAVEIN hwi, WAVEHDR* AWaveHdr) {
  {
    TFVAudioParamsLock l(FParams.get());
    // Only a buffer of this session, found without touching the header: a
    // record that outlived its session names a header that is gone.
    if (!FParams->GetIsOpen() || !AWaveHdr || hwi != HIn)
      return;
    TList* list = FParams->GetList();
    TFVWaveBuffer* buffer = nullptr;
    for (Integer i = 0; i < list->Count() && !buffer; ++i) {
      auto* b = static_cast<TFVWaveBuffer*>(list->Get(i));
      if (&b->WaveHdr == AWaveHdr && (b->WaveHdr.dwFlags & WHDR_DONE))
        buffer = b;
    }
    if (!buffer)
      return;
    Submit(buffer);
    // A receiver may have stopped the input meanwhile, or reopened it (a
    // start-wave from downstream): that stop freed the buffer, and a new
    // session queues its own.
    if (!FParams->GetIsOpen() || HIn != hwi)
      return;
    waveInUnprepareHeader(buffer->HIn, &buffer->WaveHdr, sizeof(WAVEHDR));
    list->Remove(buffer);
    delete buffer;
  }
  Generate();
}

void TFVAudioIn::Submit(TFVWaveBuffer* ABuffer) {
  // What the device recorded, never the rest of the buffer; once only.
  const Cardinal align = std::max<Cardinal>(1, FFormat.Format.nBlockAlign);
  const Cardinal frames =
      std::min<Cardinal>(ABuffer->WaveHdr.dwBytesRecorded, ABuffer->WaveHdr.dwBufferLength) / align;
  Ref<IFVAudioBuffer> data = std::move(ABuffer->Data);
  if (!data || frames == 0)
    return;
  if (frames < data->GetSize())
    data->Resize(frames, true);
  FOutputPin->SubmitBuffer(Ref<ITRData>(data));
}

bool TFVAudioIn::CloseDevice() {
  auto serial = Serial();
  if (!serial.owns_lock())
    return false;
  HWAVEIN h;
  {
    TFVAudioParamsLock l(FParams.get());
    if (!FParams->GetIsOpen())
      return false;
    // From here the wave thread submits nothing and touches no buffer.
    FParams->SetIsOpen(false);
    h = HIn;
  }
  // A failed reset is reported once the session is over: the teardown goes
  // on, so the device is not left open.
  const MMRESULT reset = waveInReset(h);
  // The records of this session go; what they named is sent below.
  FWaveThread->Lock();
  FWaveThread->ClearRecords();
  FWaveThread->Unlock();
  {
    TFVAudioParamsLock l(FParams.get());
    TList* list = FParams->GetList();
    if (reset != MMSYSERR_NOERROR)
      waveInReset(h);
    for (Integer i = 0; i < list->Count(); ++i) {
      auto* buffer = static_cast<TFVWaveBuffer*>(list->Get(i));
      // What the device recorded and the wave thread did not send (the part
      // of a buffer the reset returned, records dropped with the thread)
      // still goes down, in order, before the session ends.
      if (buffer->WaveHdr.dwFlags & WHDR_DONE)
        Submit(buffer);
      // A buffer the device still holds is left to it rather than freed under it.
      if (waveInUnprepareHeader(h, &buffer->WaveHdr, sizeof(WAVEHDR)) != WAVERR_STILLPLAYING)
        delete buffer;
    }
    list->Clear();
    waveInClose(h);
    HIn = nullptr;
  }
  if (reset != MMSYSERR_NOERROR)
    Report(kCantRestart, static_cast<Integer>(reset));
  return true;
}

void TFVAudioIn::Stop() {
  auto serial = Serial();
  if (!serial.owns_lock())
    return;
  if (!Enabled() && !FParams->GetIsOpen())
    return;
  // The flag first: a stop that comes back from downstream finds nothing to do.
  FLock->Setter(FEnabled, false);
  rtl::ScopeExit tell([this] {
    if (FEnablePin)
      FEnablePin->SetValue(false);
  });
  CloseDevice();
  if (FOutputPin)
    FOutputPin->EndStop();
}

TCVNotifyResult TFVAudioIn::SourceDispatchOperation(TCVBasicPin*, PDataTypeID, const OpRef& Operation,
                                                    TCVNotifyState) {
  if (OpIs<TCVMasterPumpOperation>(Operation))
    return 0;  // the device sets the pace
  if (auto* start = OpAs<TCVStartWaveOperation>(Operation)) {
    // Reopened in the format asked for; not started, nothing queued.
    const TFVWaveFormatExtensible format = start->WaveFormat;
    Reset(format);
  } else if (OpIs<TCVStopOperation>(Operation)) {
    Stop();
  }
  return FOutputPin->Notify(Operation);
}

namespace FVAudioIn {
void RegisterPkg() { RegisterComponents("Fonvel", {&TFVAudioIn::StaticClassInfo()}); }
}  // namespace FVAudioIn

FV_PUBLISHED(TFVAudioCaptureDeviceItem, .Prop("DeviceName", &TFVAudioCaptureDeviceItem::DeviceName,
                                              &TFVAudioCaptureDeviceItem::SetDeviceName))
FV_PUBLISHED(TFVAudioCaptureDeviceItems, )
FV_PUBLISHED(TFVAudioCaptureDevice,
             .Prop("AlternativeDevices", &TFVAudioCaptureDevice::AlternativeDevices,
                   &TFVAudioCaptureDevice::SetCaptueDevices)
                 .Prop("DeviceName", &TFVAudioCaptureDevice::DeviceName, &TFVAudioCaptureDevice::SetDeviceName))
FV_PUBLISHED(TFVAudioIn,
             .Prop("OutputPin", [](const TFVAudioIn& c) { return c.OutputPin(); })
                 .Prop("EnablePin", [](const TFVAudioIn& c) { return c.EnablePin(); })
                 .Prop("Enabled", &TFVAudioIn::Enabled, &TFVAudioIn::SetEnabled)
                 .Default(true)
                 .Prop("PumpPriority", &TFVAudioIn::PumpPriority, &TFVAudioIn::SetPumpPriority)
                 .Default(0)
                 .Prop("AudioFormat", &TFVAudioIn::AudioFormat, &TFVAudioIn::SetAudioFormat)
                 .Prop("Device", &TFVAudioIn::Device, &TFVAudioIn::SetDevice)
                 .Prop("OnError", &TFVAudioIn::OnError, &TFVAudioIn::SetOnError)
                 .Prop("OnWarning", &TFVAudioIn::OnWarning, &TFVAudioIn::SetOnWarning))
