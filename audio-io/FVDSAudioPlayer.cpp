#include "audio-io/FVDSAudioPlayer.h"

#include <algorithm>
#include <cstring>

#include "audio/FVSimpleAudioBuffer.h"
#include "platform/com/ComApi.h"
#include "rtl/Filer.h"
#include "rtl/Palette.h"
#include "rtl/SysUtils.h"
#include "signal/buffers/TRBlockBuffer.h"

namespace {

// The caption text of a block: one character per byte (Latin-1), cut.
String CaptionOf(const std::uint8_t* data, Integer size) {
  const Integer n = std::min(size, TFVDSAudioPlayer::MaxCaptionBytes);
  String s;
  s.reserve(static_cast<std::size_t>(n));
  for (Integer i = 0; i < n; ++i)
    AppendUTF8(s, data[i]);
  return s;
}

// The frame at a media time, to the nearest: the run time cuts a frame's
// time to 100 ns, so the product alone falls one frame short of most.
Int64 FramesAt(Int64 Time, Int64 Rate) { return (Time * Rate + 5000000) / 10000000; }

struct BlockFree {
  PGZDSBufferQueueNodeHeader b = nullptr;
  ~BlockFree() {
    if (b)
      TPXDSBufferQueue::DestroyBlock(b);
  }
};

}  // namespace

TFVDSAudioPlayer::TFVDSAudioPlayer(TComponent* AOwner) : TPXDSPlayer(AOwner) {
  FMainStopNotify.reset(Create<TTRMainThreadNotify>(TNotifyEvent([this](TObject*) { RunStopsDue(); })));
}

void TFVDSAudioPlayer::BeforeDestruction() {
  {
    auto stop = FLock->StopLock();
    IntStop(false, false, true);
  }
  // The notify thread ends before the player does: it calls into it.
  if (TTRNotifyThread* t = FGraphObject->NotifyThread())
    t->Terminate();
  FTextOutputPin->Stop();
  FAudioOutputPin->Stop();
  FRawAudioOutputPin->Stop();
  TPXDSPlayer::BeforeDestruction();
}

TFVDSAudioPlayer::~TFVDSAudioPlayer() = default;

// One OnStop per run that stopped: the notifier posts one message for the
// stops that come while one is on its way.
void TFVDSAudioPlayer::SetOnCaptionText(TTRTextCaptionEvent Value) {
  if (auto w = FLock->WriteLock())
    FOnCaptionText = std::move(Value);
}

void TFVDSAudioPlayer::RunStopsDue() {
  const auto alive = Alive();
  for (int due = FStopsDue.exchange(0); due > 0; --due) {
    // From a copy: the handler may free the player.
    const TNotifyEvent handler = OnStop();
    if (handler)
      handler(this);
    if (!*alive)
      return;
  }
}

void TFVDSAudioPlayer::DefineProperties(TFiler* Filer) {
  TPXDSPlayer::DefineProperties(Filer);
  // An older stored setting, read and dropped; nothing is written.
  Filer->DefineProperty("BuffersAhead", [](TReader* Reader) { Reader->ReadInteger(); }, nullptr, false);
}

void TFVDSAudioPlayer::CreateStart(bool AFromConstructor) {
  if (AFromConstructor)
    FEnabled = false;
  TPXDSPlayer::CreateStart(AFromConstructor);
  if (!Enabled())
    return;
  // A file that does not open leaves the player disabled, as SetEnabled
  // does, so that a later start tries again.
  const auto disableUnopened = [this] {
    if (Opened())
      return;
    FEnabled = false;
    FEnablePin->SetValue(false);
  };
  try {
    TryStart(false);
  } catch (...) {
    disableUnopened();
    throw;
  }
  disableUnopened();
}

void TFVDSAudioPlayer::OnProgressEvent(TCVPin*, Int64 Value, Int64, Int64, TDateTime, TDateTime, bool,
                                       bool AOnConnect) {
  if (!AOnConnect)
    SetCurrentSample(Value);
}

void TFVDSAudioPlayer::SetEnabledInt(bool Value) {
  auto section = FLock->WriteLock();
  if (!section || Value == Enabled())
    return;
  FEnabled = Value;
  if (!Designing() && !Loading() && Value) {
    StartOrDisable(false);
    if (!Opened())
      FEnabled = false;
  }
  if (!Enabled())
    IntStop(RestartOnNewFile(), true, FileName() != FCurrentFile);
  FEnablePin->SetValue(Enabled());
}

// Nothing plays after a start that raised: the player and its pin say so,
// and the next start tries again.
void TFVDSAudioPlayer::StartOrDisable(bool Force) {
  try {
    TryStart(Force);
  } catch (...) {
    FEnabled = false;
    FEnablePin->SetValue(false);
    throw;
  }
}

void TFVDSAudioPlayer::SetFileNameInt(const String& Value) {
  auto section = FLock->WriteLock();
  if (Value == FFileName)
    return;
  FFileName = Value;
  if (!section) {
    // A stop on another thread let the section pass: the name is kept, as
    // the typed setters keep theirs, and the next start builds its graph.
    FNameChangedInStop = true;
    return;
  }
  if (Enabled()) {
    if (RestartOnNewFile()) {
      SetEnabled(false);
      SetEnabled(true);
    } else if (!Designing() && !Loading()) {
      IntStop(false, false, true);
      StartOrDisable(true);
      // The new file plays: Enabled says so again.
      FEnabled = Opened();
      FEnablePin->SetValue(Enabled());
    }
  } else if (Opened()) {
    IntStop(false, false, true);
  }
}

bool TFVDSAudioPlayer::Open() {
  auto section = FLock->WriteLock();
  if (Opened())
    return true;
  // Let through during another thread's stop: BuildGraph would build
  // nothing and answer true, so the player is not open.
  if (!section)
    return false;
  QueryMasterPump();
  try {
    if (!BuildGraph()) {
      DisconnectInterfaces();
      return false;
    }
  } catch (...) {
    DisconnectInterfaces();
    throw;
  }
  FOpened = true;
  return true;
}

void TFVDSAudioPlayer::TryStart(bool Force) {
  auto section = FLock->WriteLock();
  if (!section || FFileName.empty())
    return;
  QueryMasterPump();
  IntStart(Force);
}

void TFVDSAudioPlayer::QueryMasterPump() {
  auto section = FLock->WriteLock();
  if (!section)
    return;
  if (ClockSource() == csExternal) {
    // An externally clocked player serves no master: two clocks on one
    // manual timer would double its pace.
    FIsPump = true;
    FMasterPump = nullptr;
    FPumpPin = nullptr;
    return;
  }
  OpRef op = MakeOp<TCVPumpRequestOperation>(this, ptMaster, PumpPriority(), 1.0f);
  TObject* pump = this;
  FPumpPin = nullptr;
  for (TCVPin* pin : {static_cast<TCVPin*>(FAudioOutputPin.get()), static_cast<TCVPin*>(FRawAudioOutputPin.get()),
                      static_cast<TCVPin*>(FTextOutputPin.get())}) {
    TObject* before = pump;
    GQBPinQueryPumpOperation(pin, nullptr, op, pump);
    if (pump != before && pump != this)
      FPumpPin = pin;
  }
  FMasterPump = pump == this ? nullptr : pump;
  FIsPump = pump == this || pump == nullptr;
}

void TFVDSAudioPlayer::SendPauseOperation() {
  FAudioOutputPin->Notify(MakeOp<TCVTRPauseOperation>());
  FRawAudioOutputPin->Notify(MakeOp<TCVTRPauseOperation>());
}

void TFVDSAudioPlayer::SendResumeOutput() {
  FAudioOutputPin->Notify(MakeOp<TCVTRResumeOperation>());
  FRawAudioOutputPin->Notify(MakeOp<TCVTRResumeOperation>());
}

TCVNotifyResult TFVDSAudioPlayer::DispatchOperation(TCVBasicPin* Sender, PDataTypeID, const OpRef& Operation,
                                                    TCVNotifyState) {
  auto section = FLock->WriteLock();
  if (!section || !Operation)
    return 0;
  if (OpIs<TCVStartSampleRateOperation>(Operation)) {
    IntStart(false);
  } else if (OpIs<TCVStopOperation>(Operation)) {
    IntStop(true, false, false);
  } else if (auto* pull = OpAs<TCVMasterPumpOperation>(Operation)) {
    if (!FIntRunning)
      return 0;
    if (!FIsPump && pull->Pump == FMasterPump.load() && Sender == FPumpPin.load() &&
        (pull->FOperationID != FLastOperationID || FFirstRequest)) {
      auto unlocked = FLock->UnlockAll();
      TimerClock(false);
    }
    FFirstRequest = false;
    FLastOperationID = pull->FOperationID;
  } else if (OpIs<TCVQueryStreamOperation>(Operation)) {
    if (!Enabled() || FFileName.empty()) {
      FAudioOutputPin->Notify(MakeOp<TCVIgnoreStreamOperation>());
      FRawAudioOutputPin->Notify(MakeOp<TCVIgnoreStreamOperation>());
      FTextOutputPin->Notify(MakeOp<TCVIgnoreStreamOperation>());
    }
  }
  return 0;
}

void TFVDSAudioPlayer::NewThreadBuffer(TObject* Sender) { NewThreadAudioInt(Sender, false); }

void TFVDSAudioPlayer::WndProc(TMessage& Message) {
  if (!ProcessMessage(Message.Msg))
    Message.Result = 0;
}

bool TFVDSAudioPlayer::ProcessMessage(UINT Msg) {
  if (Msg == WM_PXDS_POSITION) {
    SyncReportPosition();
    return true;
  }
  return TPXDSPlayer::ProcessMessage(Msg);
}

// ------------------------------------------------------------ the graph
bool TFVDSAudioPlayer::ChainConnectFilterToPin(IBaseFilter* Start, IPin* Target, int Depth) {
  if (!Start || !Target || Depth > 16)
    return false;
  Ref<IEnumPins> pins;
  if (Failed(Start->EnumPins(reinterpret_cast<IEnumPins**>(pins.out()))) || !pins)
    return false;
  for (;;) {
    Ref<IPin> pin;
    ULONG fetched = 0;
    if (pins->Next(1, reinterpret_cast<IPin**>(pin.out()), &fetched) != S_OK || !pin)
      return false;
    PIN_DIRECTION dir;
    if (Failed(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT)
      continue;
    Ref<IPin> peer;
    if (pin->ConnectedTo(reinterpret_cast<IPin**>(peer.out())) != S_OK || !peer) {
      if (Succeeded(FGraph->Graph()->Connect(pin.get(), Target)))
        return true;
      continue;
    }
    PIN_INFO info{};
    if (Failed(peer->QueryPinInfo(&info)) || !info.pFilter)
      continue;
    Ref<IBaseFilter> next = Ref<IBaseFilter>::Adopt(info.pFilter);
    if (ChainConnectFilterToPin(next.get(), Target, Depth + 1))
      return true;
  }
}

bool TFVDSAudioPlayer::BuildGraph() {
  auto section = FLock->WriteLock();
  if (!section || Opened())
    return true;
  {
    std::lock_guard g(FPositionLock);
    FLastPosition = -1;
  }
  FStampBase = 0;
  FNewSampleCurrent = 0;
  if (FFileName.empty())
    return true;
  if (!FGraph->CreateGraph())
    return false;
  FGraph->RegisterAdditionalFilters();
  if (!FGraph->GetMediaControl())
    return false;
  IGraphBuilder* graph = FGraph->Graph();
  HRESULT hr = graph->QueryInterface(IMediaFilter::IID, reinterpret_cast<void**>(FMediaFilter.out()));
  if (Failed(hr) || !FMediaFilter) {
    FMediaFilter.reset();
    FGraph->Error("Can't obtain IMediaFilter.", hr);
    return false;
  }
  if ((ClockSource() == csExternal || !FIsPump) && FManualTimer) {
    FManualTimer->Reset();
    hr = FMediaFilter->SetSyncSource(FManualTimer.get());
    if (Failed(hr)) {
      FGraph->Error("Can't obtain set custom clock source.", hr);
      return false;
    }
  }
  GetMediaControlInterfaces();
  FGraph->SetMediaEvent();
  hr = graph->AddSourceFilter(com::ToWide(FFileName).c_str(), u"File Source Filter",
                              reinterpret_cast<IBaseFilter**>(FFileFilter.out()));
  if (Failed(hr) || !FFileFilter) {
    FFileFilter.reset();
    FGraph->Error(Format("Can't open file : %s .", {FFileName}), hr);
    return false;
  }
  Ref<IBaseFilter> start = FFileFilter;
  if (ExtractRawAudio()) {
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Audio;
    if (!FRawAudioSampleGrabber->CreateGrabber("Raw Audio Grabber", "Can't set audio sample grabber.", mt))
      return false;
    Ref<IPin> in = QBDSGetInputPin(FRawAudioSampleGrabber->SampleGrabberFtr());
    if (!in) {
      FGraph->Error("Can't obtain audio sample grabber input pin.", 0);
      return false;
    }
    if (ChainConnectFilterToPin(start.get(), in.get()))
      start = FRawAudioSampleGrabber->SampleGrabberFtr();
  }
  {
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = MEDIASUBTYPE_PCM;
    mt.formattype = FORMAT_WaveFormatEx;
    if (!FAudioSampleGrabber->CreateGrabber("Audio Grabber", "Can't set audio sample grabber.", mt))
      return false;
  }
  Ref<IPin> audioIn = QBDSGetInputPin(FAudioSampleGrabber->SampleGrabberFtr());
  if (!audioIn) {
    FGraph->Error("Can't obtain audio sample grabber input pin.", 0);
    return false;
  }
  bool connected = false;
  for (int attempt = 0; attempt < 11 && !connected; ++attempt) {
    connected = ChainConnectFilterToPin(start.get(), audioIn.get());
    if (!connected)
      Sleep(1);
  }
  if (!connected) {
    FGraph->Error("Can't connect audio sample grabber input pin.", 0);
    return false;
  }
  Ref<IPin> audioOut = QBDSGetOutputPin(FAudioSampleGrabber->SampleGrabberFtr());
  if (!audioOut) {
    FGraph->Error("Can't obtain audio sample grabber output pin.", 0);
    return false;
  }
  hr = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IBaseFilter::IID,
                        reinterpret_cast<void**>(FNullAudioRenderer.out()));
  if (Succeeded(hr))
    hr = graph->AddFilter(FNullAudioRenderer.get(), u"NULL Audio Renderer");
  if (Failed(hr)) {
    FGraph->Error("Can't obtain null audio render.", hr);
    return false;
  }
  Ref<IPin> nullIn = QBDSGetInputPin(FNullAudioRenderer.get());
  if (!nullIn) {
    FGraph->Error("Can't obtain null audio render input pin.", 0);
    return false;
  }
  hr = graph->Connect(audioOut.get(), nullIn.get());
  if (Failed(hr)) {
    FGraph->Error("Can't render audio sample grabber output pin.", hr);
    return false;
  }
  FAudioFilterName = "Unknown";
  if (IBaseFilter* grabber = FAudioSampleGrabber->SampleGrabberFtr()) {
    Ref<IBaseFilter> foundFilter;
    Ref<IPin> foundPin;
    String name;
    FAudioCodec = QBGetPinFourCC(grabber, name, foundFilter, foundPin, ".");
    FAudioFilterName = name == "Audio Grabber" ? String("PCM") : name;
  } else {
    FAudioCodec = 0;
  }
  // Text branch, from the same start filter.
  {
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Text;
    mt.subtype = MEDIASUBTYPE_NULL;
    if (!FTextSampleGrabber->CreateGrabber("Text Grabber", "Can't set text sample grabber.", mt))
      return false;
  }
  Ref<IPin> textIn = QBDSGetInputPin(FTextSampleGrabber->SampleGrabberFtr());
  if (!textIn) {
    FGraph->Error("Can't obtain text sample grabber input pin.", 0);
    return false;
  }
  if (!ChainConnectFilterToPin(start.get(), textIn.get())) {
    // No text stream: the grabber leaves the graph.
    graph->RemoveFilter(FTextSampleGrabber->SampleGrabberFtr());
    FTextSampleGrabber->DisconnectInterfaces();
  } else {
    Ref<IPin> textOut = QBDSGetOutputPin(FTextSampleGrabber->SampleGrabberFtr());
    if (!textOut) {
      FGraph->Error("Can't obtain text sample grabber output pin.", 0);
      return false;
    }
    hr = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                          IBaseFilter::IID, reinterpret_cast<void**>(FNullTextRenderer.out()));
    if (Succeeded(hr))
      hr = graph->AddFilter(FNullTextRenderer.get(), u"NULL Text Renderer");
    if (Failed(hr)) {
      FGraph->Error("Can't obtain null text render.", hr);
      return false;
    }
    Ref<IPin> nullTextIn = QBDSGetInputPin(FNullTextRenderer.get());
    if (!nullTextIn) {
      FGraph->Error("Can't obtain null text render input pin.", 0);
      return false;
    }
    hr = graph->Connect(textOut.get(), nullTextIn.get());
    if (Failed(hr)) {
      FGraph->Error("Can't render text sample grabber output pin.", hr);
      return false;
    }
  }
  FGraph->RegisterGraph();
  FGraph->GraphChanged();
  FOpened = true;
  FGraph->GraphBuilt();
  return true;
}

void TFVDSAudioPlayer::DestroyGraph() {
  FGraph->UnregisterGraph();
  DisconnectInterfaces();
}

void TFVDSAudioPlayer::DisconnectInterfaces() {
  auto section = FLock->WriteLock();
  // No callback waits for the graph section here: the flag goes first and
  // the graph stops (its streaming threads leave) before the section is
  // taken. The section is only passed, so that no callback is still inside
  // it; the teardown runs outside it, since releasing the graph takes the
  // graph's and the filters' locks, inside which a streaming thread takes
  // the section.
  FGraphObject->SetRunning(false);
  FGraph->Stop(false);
  { std::lock_guard g(FGraphObject->GraphSection()); }
  FOpened = false;
  if (FFileFilter)
    FGraph->DestroyUpstream(FFileFilter.get());
  FFileFilter.reset();
  try {
    FGraph->DestroyGraph();
  } catch (...) {
  }
  TPXDSPlayer::DisconnectInterfaces();
}

void TFVDSAudioPlayer::SendAudioFormat() {
  FAudioOutputPin->Notify(MakeOp<TCVStartWaveOperation>(&FWaveFormat, Paused()));
  FRawAudioOutputPin->Notify(MakeOp<TCVStartOperation>());
  FTextOutputPin->Notify(MakeOp<TCVStartOperation>());
}

// ------------------------------------------------------------ start, stop
void TFVDSAudioPlayer::IntStart(bool Force) {
  auto section = FLock->WriteLock();
  if (!section || FGraphObject->Running())
    return;
  FFirstRequest = true;
  // A graph still open for a name replaced during a stop is not played again.
  const bool renamed = FNameChangedInStop.exchange(false);
  if (Opened() && FMediaSeeking && !renamed) {
    FPositionWasReset = false;
    ResetPosition(false);
  } else {
    if (Opened())
      DestroyGraph();
    try {
      if (!BuildGraph()) {
        DisconnectInterfaces();
        return;
      }
    } catch (...) {
      DisconnectInterfaces();
      throw;
    }
  }
  if (!Opened())
    return;
  TFVWaveFormatExtensible format = FWaveFormat;
  if (FAudioSampleGrabber->SampleGrabberFtr())
    GetAudioFormat(format);
  if (!Force) {
    FWaveFormat = format;
    SendAudioFormat();
  } else if (!FVIsEqualAudioFormat(format, FWaveFormat)) {
    FAudioOutputPin->Stop();
    FRawAudioOutputPin->Stop();
    FWaveFormat = format;
    SendAudioFormat();
  }
  FCurrentFile = FFileName;
  if (FMediaSeeking)
    FMediaSeeking->SetTimeFormat(&TIME_FORMAT_SAMPLE);
  // Samples flow as soon as the graph pauses on its way to running: the
  // grabbers take them from then on.
  FGraphObject->SetRunning(true);
  StartRun();
  if (!FRunning)
    FGraphObject->SetRunning(false);
  // A master-pulled graph runs a few samples ahead of the pulls: the
  // streaming thread grabs the next samples while the notify thread sends
  // the last one, instead of each waiting for the other on every sample.
  // Each pull still steps the clock once.
  if (FRunning && !FIsPump && ClockSource() == csInternal && FManualTimer)
    for (int k = 0; k < PullLookAhead; ++k)
      FManualTimer->Clock();
  // On the manual clock the notify thread wakes once per few grabbed
  // samples; it wakes before the graph waits for a step.
  UpdateWakeBatching();
  if (ClockSource() == csInternal) {
    FAudioOutputPin->Notify(MakeOp<TCVStartPumpOperation>(FMasterPump.load()));
    FTextOutputPin->Notify(MakeOp<TCVStartPumpOperation>(FMasterPump.load()));
    FRawAudioOutputPin->Notify(MakeOp<TCVStartPumpOperation>(FMasterPump.load()));
  }
  FClockPin->Notify(MakeOp<TCVClockNeededOperation>(true));
}

void TFVDSAudioPlayer::StartRun() {
  if (!FGraph->Run())
    return;
  SetOptionalProperties();
  if (Paused())
    if (IMediaControl* control = FGraph->MediaControl())
      control->Pause();
  FIntRunning = true;
  FRunning = true;
  FPumpEvent.SetEvent();
}

void TFVDSAudioPlayer::IntStop(bool SendStop, bool EndStop, bool DestroyGraph) {
  auto stop = FLock->StopLock();
  const bool wasRunning = FRunning.load();
  if (Opened()) {
    FGraph->Stop(false);
    FFirstRequest = true;
  }
  FGraph->Stop(false);
  FRunning = false;
  FGraphObject->SetBatching(false);
  // What the grabbers hold goes out before the stop. The graph has stopped,
  // so no callback adds to the queues; the graph section is passed once so
  // that none is still inside it, and not held while the blocks go out: the
  // positions are read from the graph, whose locks a streaming thread holds
  // while it waits for that section.
  { std::lock_guard g(FGraphObject->GraphSection()); }
  {
    // A delivery under way on the notify thread ends first (it may hold
    // blocks it took from the queues); then the rest goes out, and the stop
    // operations after it.
    std::lock_guard delivery(FDeliverySection);
    while (FAudioSampleGrabber->HasData() || FTextSampleGrabber->HasData() || FRawAudioSampleGrabber->HasData())
      NewThreadAudioInt(this, true);
    if (Opened()) {
      if (wasRunning) {
        ++FStopsDue;
        FMainStopNotify->Notify(true);
      }
      for (TTRCVSourcePin* pin : {static_cast<TTRCVSourcePin*>(FAudioOutputPin.get()),
                                  static_cast<TTRCVSourcePin*>(FRawAudioOutputPin.get()),
                                  static_cast<TTRCVSourcePin*>(FTextOutputPin.get())}) {
        if (!SendStop)
          pin->FileEndNoStop();
        else if (EndStop)
          pin->EndStop();
        else
          pin->Stop();
      }
    }
  }
  if (DestroyGraph)
    this->DestroyGraph();
  FAudioSampleGrabber->ClearQueue();
  FRawAudioSampleGrabber->ClearQueue();
  FTextSampleGrabber->ClearQueue();
  if (DestroyGraph)
    FOpened = false;
  FGraphObject->SetRunning(false);
  FIntRunning = false;
  // A tick waiting for audio ends: none comes from a stopped graph.
  FPumpEvent.SetEvent();
  FClockPin->Notify(MakeOp<TCVClockNeededOperation>(false));
  FEnabled = false;
}

void TFVDSAudioPlayer::TimerClock(bool Wait) {
  FPumpEvent.ResetEvent();
  if (FManualTimer)
    FManualTimer->Clock();
  // A tick waits for the audio it releases, but never on the main thread and
  // only while the graph runs short of its end.
  if (Wait && FIntRunning && !rtl::IsMainThread())
    FPumpEvent.WaitFor(1000);
}

// ------------------------------------------------------------- delivery
void TFVDSAudioPlayer::NewThreadAudioInt(TObject*, bool Forced) {
  std::lock_guard delivery(FDeliverySection);
  auto section = FLock->WriteLock();
  if (!section && !Forced)
    return;
  // The positions are asked of the graph (a walk over its filters under
  // their locks) only when someone receives the progress they feed; in
  // frames, as the self-paced report gives them. The position goes on from
  // the last block's stamp below: a manually stepped graph does not move its
  // own.
  const bool progress = FMediaSeeking && (FOnProgress || FProgressPin->IsConnected());
  if (progress) {
    LONGLONG current = 0, stop = 0;
    if (Succeeded(FMediaSeeking->GetPositions(&current, &stop))) {
      if (FMediaSeeking->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME) == S_OK) {
        const Int64 rate = FWaveFormat.Format.nSamplesPerSec;
        current = FramesAt(current, rate);
        stop = FramesAt(stop, rate);
      }
      FNewSampleCurrent = std::max<Int64>(current, FNewSampleCurrent.load());
      FNewSampleStop = stop;
    }
  }
  FPositionWasReset = false;
  bool audioOut = false;
  struct Report {
    TFVDSAudioPlayer* p;
    ~Report() {
      CatchAll([this] { p->ReportPosition(); });
    }
  } report{this};
  for (int step = 0; step < BlocksPerWakeUp; ++step) {
    BlockFree audio{FAudioSampleGrabber->GetBufferData()};
    BlockFree text{FTextSampleGrabber->GetBufferData()};
    BlockFree raw{FRawAudioSampleGrabber->GetBufferData()};
    if (!audio.b && !text.b && !raw.b)
      break;
    if (audio.b && FWaveFormat.Format.nBlockAlign) {
      const Cardinal frames = static_cast<Cardinal>(audio.b->BufferSize) / FWaveFormat.Format.nBlockAlign;
      Ref<IFVAudioBuffer> buffer = TFVAudioBuffer::CreateWaveFormat(&FWaveFormat, frames);
      // Only as much as the buffer holds: a partial frame is not copied.
      const std::size_t bytes = std::min<std::size_t>(audio.b->BufferSize, buffer->GetByteSize());
      if (bytes)
        std::memcpy(buffer->Write(), audio.b->Data(), bytes);
      TPXTimeStamp* stamp = buffer->GetTimeStamp();
      stamp->SetAvailable(true);
      stamp->SetBegin(audio.b->TimeStart);
      stamp->SetEnd(audio.b->TimeEnd);
      if (progress)
        FNewSampleCurrent = FStampBase + FramesAt(audio.b->TimeEnd, FWaveFormat.Format.nSamplesPerSec);
      FPositionWasReset = false;
      TPXDSBufferQueue::DestroyBlock(audio.b);
      audio.b = nullptr;
      FAudioOutputPin->SubmitBuffer(Ref<ITRData>(buffer));
      audioOut = true;
    }
    if (text.b) {
      const String caption = CaptionOf(text.b->Data(), text.b->BufferSize);
      TPXDSBufferQueue::DestroyBlock(text.b);
      text.b = nullptr;
      FTextOutputPin->Notify(MakeOp<TCVSuppliedStringOperation>(caption));
      if (FOnCaptionText)
        FOnCaptionText(this, caption);
    }
    if (raw.b) {
      Ref<ITRBlockBuffer> block;
      {
        std::lock_guard g(FGraphObject->GraphSection());
        block = TTRBlockBuffer::CreateData(raw.b->Data(), static_cast<Cardinal>(raw.b->BufferSize));
        TPXDSBufferQueue::DestroyBlock(raw.b);
        raw.b = nullptr;
      }
      FRawAudioOutputPin->Notify(MakeOp<TCVSuppliedBufferOperation>(Ref<ITRData>(block)));
    }
  }
  if (audioOut)
    FPumpEvent.SetEvent();
}

// ------------------------------------------------------------- positions
void TFVDSAudioPlayer::ReportPosition() {
  if ((!FOnProgress && !FProgressPin->IsConnected()) || !FMediaSeeking)
    return;
  Int64 current, stop;
  if (ClockSource() == csInternal && FIsPump) {
    LONGLONG c = 0, s = 0;
    if (Failed(FMediaSeeking->GetPositions(&c, &s)))
      return;
    current = c;
    stop = s;
    if (FMediaSeeking->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME) == S_OK) {
      const Int64 rate = FWaveFormat.Format.nSamplesPerSec;
      current = FramesAt(current, rate);
      stop = FramesAt(stop, rate);
    }
  } else {
    current = FNewSampleCurrent;
    stop = FNewSampleStop;
  }
  std::lock_guard g(FPositionLock);
  if (current == FLastPosition)
    return;
  FLastPosition = current;
  FLastStop = stop;
  FGraph->PostMessage(WM_PXDS_POSITION, 0, 0);
}

void TFVDSAudioPlayer::SyncReportPosition() {
  Int64 stop, position;
  Cardinal rate;
  {
    std::lock_guard g(FPositionLock);
    stop = FLastStop;
    position = FLastPosition;
    rate = FWaveFormat.Format.nSamplesPerSec;
  }
  const double days = rate ? static_cast<double>(stop) / rate / 86400.0 : 0.0;
  FProgressPin->SubmitValueRange(position, 0, stop, 0.0, days);
  // Last, from a copy: the handler may free the player.
  const TQBProgressEvent handler = FOnProgress;
  if (handler)
    handler(this, 0, stop, position);
}

void TFVDSAudioPlayer::ResetPosition(bool Run) {
  if (FPositionWasReset.exchange(true))
    return;
  FStampBase = 0;
  FNewSampleCurrent = 0;
  if (FManualTimer)
    FManualTimer->Reset();
  if (FMediaSeeking) {
    LONGLONG stop = 0;
    FMediaSeeking->GetStopPosition(&stop);
    LONGLONG current = 0;
    FMediaSeeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning);
  }
  if (Run)
    StartRun();
}

Cardinal TFVDSAudioPlayer::Rate() { return GetWaveFormat().Format.nSamplesPerSec; }

Int64 TFVDSAudioPlayer::PositionIn(bool Stop) {
  auto section = FLock->WriteLock();
  Open();
  if (!FMediaSeeking)
    return 0;
  GUID format{};
  if (Failed(FMediaSeeking->GetTimeFormat(&format)))
    return 0;
  LONGLONG v = 0;
  if (Failed(Stop ? FMediaSeeking->GetStopPosition(&v) : FMediaSeeking->GetCurrentPosition(&v)))
    return 0;
  if (format == TIME_FORMAT_SAMPLE)
    return v;
  if (format == TIME_FORMAT_MEDIA_TIME)
    return FramesAt(v, Rate());
  return 0;
}

Int64 TFVDSAudioPlayer::CurrentSample() { return PositionIn(false); }
Int64 TFVDSAudioPlayer::SamplesCount() { return PositionIn(true); }

Int64 TFVDSAudioPlayer::TimeOf(bool Stop) {
  auto section = FLock->WriteLock();
  if (!FMediaSeeking)
    return 0;
  LONGLONG v = 0;
  if (FMediaSeeking->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME) == S_OK &&
      Succeeded(Stop ? FMediaSeeking->GetStopPosition(&v) : FMediaSeeking->GetCurrentPosition(&v)))
    return v;
  GUID format{};
  FMediaSeeking->GetTimeFormat(&format);
  const Int64 samples = Stop ? SamplesCount() : CurrentSample();
  LONGLONG t = 0;
  if (Failed(FMediaSeeking->ConvertTimeFormat(&t, &TIME_FORMAT_MEDIA_TIME, samples, &format)))
    return 0;
  return t;
}

Int64 TFVDSAudioPlayer::CurrentTime() { return TimeOf(false); }
Int64 TFVDSAudioPlayer::DurationTime() { return TimeOf(true); }

bool TFVDSAudioPlayer::SetPositionIn(Int64 Value, const GUID& ValueFormat) {
  auto section = FLock->WriteLock();
  Open();
  if (!FMediaSeeking)
    return false;
  GUID format{};
  if (Failed(FMediaSeeking->GetTimeFormat(&format)))
    return false;
  LONGLONG target = Value;
  if (format != ValueFormat &&
      Failed(FMediaSeeking->ConvertTimeFormat(&target, &format, Value, &ValueFormat))) {
    const Int64 rate = Rate();
    if (ValueFormat == TIME_FORMAT_SAMPLE && format == TIME_FORMAT_MEDIA_TIME && rate)
      target = Value * 10000000 / rate;
    else if (ValueFormat == TIME_FORMAT_MEDIA_TIME && format == TIME_FORMAT_SAMPLE)
      target = Value * rate / 10000000;
    else
      return false;
  }
  // A running graph is stopped for the seek, so that no sample of the old
  // position is grabbed after the queues were emptied.
  const bool running = FGraphObject->Running();
  FGraphObject->SetRunning(false);
  IMediaControl* control = FGraph->MediaControl();
  if (running && control) {
    auto unlocked = FLock->UnlockAll();
    control->Stop();
  }
  const HRESULT hr = FMediaSeeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr,
                                                 AM_SEEKING_NoPositioning);
  if (Succeeded(hr)) {
    // A delivery under way ends before the flush: no block it took from the
    // queues follows the flush.
    auto stop = FLock->StopLock();
    std::lock_guard delivery(FDeliverySection);
    // The blocks after the seek are stamped from the new position on.
    FStampBase = format == TIME_FORMAT_SAMPLE ? target : FramesAt(target, Rate());
    FNewSampleCurrent = FStampBase.load();
    FAudioSampleGrabber->ClearQueue();
    FRawAudioSampleGrabber->ClearQueue();
    FTextSampleGrabber->ClearQueue();
    FAudioOutputPin->Notify(MakeOp<TCVFlushStreamOperation>());
    FRawAudioOutputPin->Notify(MakeOp<TCVFlushStreamOperation>());
  }
  if (running) {
    FGraphObject->SetRunning(true);
    if (control) {
      auto unlocked = FLock->UnlockAll();
      control->Run();
    }
  }
  return Succeeded(hr);
}

void TFVDSAudioPlayer::SetCurrentSample(Int64 Value) { SetPositionIn(Value, TIME_FORMAT_SAMPLE); }
void TFVDSAudioPlayer::SetCurrentTime(Int64 Value) { SetPositionIn(Value, TIME_FORMAT_MEDIA_TIME); }

Cardinal TFVDSAudioPlayer::AudioCodec() {
  Open();
  return FAudioCodec;
}

String TFVDSAudioPlayer::AudioFilterName() {
  auto section = FLock->WriteLock();
  if (section)
    Open();
  return FAudioFilterName;
}

FV_PUBLISHED(TFVDSAudioPlayer,
             .Prop("OnCaptionText", &TFVDSAudioPlayer::OnCaptionText, &TFVDSAudioPlayer::SetOnCaptionText)
                 .Prop("OutputPin", [](const TFVDSAudioPlayer& c) { return c.OutputPin(); })
                 .Prop("RawOutputPin", [](const TFVDSAudioPlayer& c) { return c.RawOutputPin(); }))

namespace FVDSAudioPlayer {
void RegisterPkg() { RegisterComponents("Fonvel", {&TFVDSAudioPlayer::StaticClassInfo()}); }
}  // namespace FVDSAudioPlayer
