#include "audio-io/FVCommonPlayer.h"

#include <algorithm>
#include <cstdint>
#include <thread>

#include "rtl/Filer.h"
#include "rtl/Messages.h"
#include "rtl/Scope.h"

// ------------------------------------------------------ TFVAudioPlayerSegment
TFVAudioPlayerSegment::TFVAudioPlayerSegment(TComponent* AOwner, const Ref<IQBLock>& ALock)
    : TQBOptionalDisabledPersistent(AOwner, ALock) {}

void TFVAudioPlayerSegment::SetStartSample(Int64 Value) {
  auto w = FLock->WriteLock();
  if (!w)
    return;
  FStartSample = std::max<Int64>(0, Value);
  if (FStartSample > FStopSample)
    FStopSample = FStartSample;
}

void TFVAudioPlayerSegment::SetStopSample(Int64 Value) {
  auto w = FLock->WriteLock();
  if (!w)
    return;
  FStopSample = std::max<Int64>(0, Value);
  if (FStopSample < FStartSample)
    FStartSample = FStopSample;
}

void TFVAudioPlayerSegment::DefineProperties(TFiler* Filer) {
  TQBOptionalDisabledPersistent::DefineProperties(Filer);
  // Names of older files, 32-bit: read, never written.
  Filer->DefineProperty("StartFrame", [this](TReader* R) { SetStartSample(R->ReadInteger()); }, nullptr, false);
  Filer->DefineProperty("StopFrame", [this](TReader* R) { SetStopSample(R->ReadInteger()); }, nullptr, false);
}

void TFVAudioPlayerSegment::Assign(TPersistent* ASource) {
  auto* s = dynamic_cast<TFVAudioPlayerSegment*>(ASource);
  if (!s) {
    TQBOptionalDisabledPersistent::Assign(ASource);
    return;
  }
  const bool enabled = s->Enabled();
  const Int64 start = s->StartSample(), stop = s->StopSample();
  auto w = FLock->WriteLock();
  FEnabled = enabled;
  FStartSample = start;
  FStopSample = stop;
}

FV_PUBLISHED(TFVAudioPlayerSegment,
             .Prop("StartSample", &TFVAudioPlayerSegment::StartSample, &TFVAudioPlayerSegment::SetStartSample)
                 .Default(0)
                 // Always written, 100 (the constructor's) and 0 (the writer's
                 // default for 64-bit values) too: a stop is never negative.
                 .Prop("StopSample", &TFVAudioPlayerSegment::StopSample, &TFVAudioPlayerSegment::SetStopSample)
                 .Default(-1))

// ------------------------------------------------------------ TFVCommonPlayer
TFVCommonPlayer::TFVCommonPlayer(TComponent* AOwner) : TQBComponent(AOwner) {
  FPlaySegment.reset(Create<TFVAudioPlayerSegment>(this, FLock));
  FOutputPin.reset(Create<TFVCVAudioSourcePin>(
      this, FLock, Ref<ICVLock>(),
      TTROperationEvent([this](TCVBasicPin* s, PDataTypeID id, const OpRef& op, TCVNotifyState st) {
        return AudioDispatchOperation(s, id, op, st);
      })));
  FEnablePin.reset(
      Create<TCVBoolStatePin>(this, FLock, TCVBoolChangeEvent([this](TCVPin*, bool v, bool) { SetEnabled(v); })));
  FFileNamePin.reset(Create<TCVStringSinkPin>(
      this, FLock, TCVStringChangeEvent([this](TCVPin*, const String& v, bool) { SetFileName(v); })));
  // A new link only exchanges the state: it does not move the playback.
  FProgressPin.reset(Create<TCVInt64TimeRangedStatePin>(
      this, FLock,
      TCVInt64DateTimeValueRangeChangeEvent(
          [this](TCVPin*, Int64 v, Int64, Int64, TDateTime, TDateTime, bool, bool AOnConnect) {
            if (!AOnConnect)
              SetCurrentSample(v);
          })));
  FPausePin.reset(
      Create<TCVBoolStatePin>(this, FLock, TCVBoolChangeEvent([this](TCVPin*, bool v, bool) { SetPaused(v); })));
  FClockPin.reset(Create<TCVClockSinkPin>(this, FLock, TCVClockEvent([this](TCVPin*) {
    if (Paused() || (FIsPump.load() && ClockSource() == csExternal))
      IntPump();
  })));
  FClockPin->OnPinNotificationEvent = [this](TCVBasicPin* s, PDataTypeID id, const OpRef& op, TCVNotifyState st) {
    return ClockDispatchOperation(s, id, op, st);
  };
  if (!Designing()) {
    FStopNotify.reset(Create<TTRMainThreadNotify>(TNotifyEvent([this](TObject*) { DoStop(); })));
    FStoppingNotify.reset(Create<TTRMainThreadNotify>(TNotifyEvent([this](TObject*) { DoExecuteStop(); })));
    FProcessNotify.reset(Create<TTRMainThreadNotify>(TNotifyEvent([this](TObject*) { DoProgress(); })));
  }
}

TFVCommonPlayer::~TFVCommonPlayer() = default;

void TFVCommonPlayer::BeforeDestruction() {
  bool stopped;
  {
    auto stop = FLock->StopLock();
    stopped = MainIntStop(true, true, false);
    RemoveTimer();
    FStopNotify.reset();
    FStoppingNotify.reset();
    FProcessNotify.reset();
    if (FOutputPin)
      FOutputPin->Disconnect();
  }
  if (stopped)
    CallOnStop();
  TQBComponent::BeforeDestruction();
}

void TFVCommonPlayer::CreateStart(bool AFromConstructor) {
  if (AFromConstructor)
    FEnabled = false;
  TQBComponent::CreateStart(AFromConstructor);
  if (Enabled())
    TryStart(false);
}

void TFVCommonPlayer::Open() {
  auto w = FLock->WriteLock();
  if (w && !FOpened.load())
    IntOpen();
}

void TFVCommonPlayer::Close() {
  auto w = FLock->WriteLock();
  if (!w || !FOpened.load())
    return;
  FOutputPin->EndStop();
  FRunning = false;
  IntClose();
  FOpened.store(false);
}

void TFVCommonPlayer::Pump() {
  if (ClockSource() == csExternal || Paused())
    IntPump();
}

void TFVCommonPlayer::SetEnabled(bool Value) {
  if (SetEnabledInt(Value))
    CallOnStop();
}

bool TFVCommonPlayer::SetEnabledInt(bool Value) {
  auto w = FLock->WriteLock();
  if (!w)
    return false;
  if (Value == FEnabled && !(Value && !FOpened.load()))
    return false;
  FEnabled = Value;
  if (!Designing() && !Loading() && Value)
    TryStart(false);
  bool stopped = false;
  if (!Value)
    stopped = MainIntStop(true, true, FRestartOnNewFile);
  FEnablePin->SetValue(FEnabled);
  return stopped;
}

void TFVCommonPlayer::SetFileName(const String& Value) {
  bool stopped = false;
  {
    auto w = FLock->WriteLock();
    if (Value == FFileName)
      return;
    FFileName = Value;
    // A stop on another thread let the section pass: the name is kept, as
    // the typed setters keep theirs, and the next start plays it.
    if (!w || !FEnabled)
      return;
    if (FRestartOnNewFile) {
      // OnStop of the old run waits until the restart is done and the
      // section is over: the handler may free the player.
      stopped = SetEnabledInt(false);
      SetEnabledInt(true);
    } else if (!Designing() && !Loading()) {
      // The old file closes at once and the new one plays on in the same
      // downstream stream (no stop, no new start-wave).
      stopped = MainIntStop(false, false, false);
      FEnabled = true;
      TryStart(false);
    }
  }
  if (stopped)
    CallOnStop();
}

void TFVCommonPlayer::SetPaused(bool Value) {
  if (Value)
    Pause();
  else
    Resume();
}

void TFVCommonPlayer::RequestPump(Single ADesiredRate) {
  OpRef request = MakeOp<TCVPumpRequestOperation>(this, ptMaster, FPumpPriority, ADesiredRate);
  TObject* pump = this;
  GQBPinQueryPumpOperation(FOutputPin.get(), nullptr, request, pump);
  // An externally clocked player pumps itself whatever claims the request.
  if (!pump || pump == this || FClockSource == csExternal) {
    FIsPump.store(true);
    FMasterPump.store(nullptr);
  } else {
    FIsPump.store(false);
    FMasterPump.store(pump);
  }
}

void TFVCommonPlayer::TryStart(bool AForce) {
  auto w = FLock->WriteLock();
  if (!w)
    return;
  // The start below asks no second time: a second answer could name another
  // master than the one the start-pump operation went to.
  rtl::ValueSetter<bool> asked(FPumpNegotiated, true);
  if (FClockSource == csExternal) {
    FIsPump.store(true);
    FMasterPump.store(nullptr);
    IntStart(AForce);
    return;
  }
  RequestPump(1.0f);
  if (FIsPump.load()) {
    IntStart(AForce);
  } else {
    FInStartPump.store(true);
    IntStart(AForce);
    FInStartPump.store(false);
  }
}

Int64 TFVCommonPlayer::ClockInterval() {
  std::lock_guard lk(FClockMu);
  return FClockGen ? FClockGen->Interval() : 0;
}

void TFVCommonPlayer::CreateTimer() {
  FStreamStarted.store(true);
  if (!FIsPump.load() || ClockSource() != csInternal)
    return;
  Int64 interval;
  Cardinal rate;
  {
    auto r = FLock->ReadLock();
    // One block's exact duration; the rounded frame delay only when the rate
    // is unknown.
    rate = FWaveFormat.Format.nSamplesPerSec;
    interval = rate ? static_cast<Int64>(FBufferSize) * 10000000 / rate : static_cast<Int64>(FFrameDelay) * 10000;
  }
  interval = std::max<Int64>(1, interval);
  std::lock_guard lk(FClockMu);
  if (FClockGen)
    return;
  // The clock paces by the samples sent, not by the blocks: each interval
  // stands for interval x rate / 10^7 samples, and a tick sends blocks until
  // the samples sent reach the clock's time. A short block (the one that ends
  // the run before a loop starts it again) is so made up at once by the next
  // block: what was sent never falls behind the clock and stays less than one
  // block ahead of it. `ahead` is in samples x 10^7; this clock thread alone
  // touches it, and a new clock starts it at 0.
  FClockGen = TTRClockGen::New(this, interval, [this, perTick = interval * rate, ahead = Int64(0)]() mutable {
    // The clock thread has no one to report to: a failing pull is dropped.
    CatchAll([&] {
      if (Paused())
        return;
      if (perTick == 0) {  // no rate known: one block per tick
        IntPump();
        return;
      }
      ahead -= perTick;
      while (ahead < 0) {
        const Integer sent = IntPump();
        if (sent <= 0) {
          // Nothing to send (the end, a pause, a stop): time that passed
          // without samples is not owed later.
          ahead = 0;
          break;
        }
        ahead += static_cast<Int64>(sent) * 10000000;
      }
    });
  });
}

void TFVCommonPlayer::RemoveTimer() {
  FStreamStarted.store(false);
  std::shared_ptr<TTRClockGen> clock;
  {
    std::lock_guard lk(FClockMu);
    clock.swap(FClockGen);
  }
  if (!clock)
    return;
  auto unlock = FLock->UnlockAll();
  clock->Terminate();
  clock.reset();
}

Integer TFVCommonPlayer::IntPump() {
  if (!FStreamStarted.load())
    return 0;
  bool ended = false;
  Integer sent = 0;
  {
    auto w = FLock->WriteLock();
    if (!w || !FEnabled)
      return 0;
    if (FPaused) {
      if (FInStartPump.load())
        FPumpCounter = 2;
      return 0;
    }
    // The pin gives the lock away while it sends a block: a pull from another
    // thread meanwhile would make the next block and could deliver it first.
    // Such a pull is left to the sending thread, which serves it once its
    // send returns; a pull by the receiver on the sending thread itself (a
    // wave-out filling its device while it takes the block) runs at once, as
    // the block it follows has reached the receiver already.
    const auto self = std::this_thread::get_id();
    if (FSendDepth > 0 && FSendThread != self) {
      ++FPendingPulls;
      return 0;
    }
    FSendThread = self;
    ++FSendDepth;
    rtl::ScopeExit sendEnd([this] {
      if (--FSendDepth == 0)
        FPendingPulls = 0;
    });
    for (bool pull = true; pull;) {
      // A looping run that stands past its end (a seek beyond it) starts over
      // first, so the pull brings a block.
      if (FLoop && FSample > FStopSample && FSample > FStartSample) {
        FSample = FStartSample;
        ResetPosition();
      }
      Ref<IFVAudioBuffer> block;
      if (FSample <= FStopSample) {
        GenerateNewTextFrame();
        if (FOpened.load())
          GenerateSoundFrame(FSample, block);
        // The file ended before its stated length, or the segment's stop
        // moved behind the position: that is the end of the run, so a loop
        // or the stop follows instead of pulls that never end (a run left
        // with nothing to play stops, or loops over nothing).
        if (!block && FReadEnded && FSample >= FStartSample) {
          FStopSample = FSample - 1;
          if (FLoop) {
            FSample = FStartSample;
            ResetPosition();
            GenerateNewTextFrame();
            if (FOpened.load())
              GenerateSoundFrame(FSample, block);
          }
        }
      }
      // The position moves to what follows the block before the block goes
      // out: a receiver may pull again while it takes the block (a wave-out
      // filling its device does), and that pull must find the run's next
      // block, never the end it would only wrap.
      if (FSample > FStopSample) {
        if (FLoop) {
          FSample = FStartSample;
          ResetPosition();
        } else {
          FSample = FStopSample + 1;
          ended = true;
        }
      }
      if (block && FOutputPin->IsConnected()) {
        sent += static_cast<Integer>(block->GetSize());
        FOutputPin->SubmitBuffer(Ref<ITRData>(block));
      }
      // Pulls that came from other threads during the send, one block each
      // and in order, unless this is a nested pull or the run was halted.
      pull = FSendDepth == 1 && FPendingPulls > 0 && FEnabled && !FPaused;
      if (pull)
        --FPendingPulls;
    }
  }
  // The notifiers run at once on the main thread: never under the lock. The
  // progress handler may free the player there: then nothing of it is left.
  // A pull inside a caller's section (Resume, a master's pull) posts them
  // instead: the caller goes on using the player after the pull.
  const bool post = FLock->Instance()->OwningThread() == CVCurrentThreadId();
  if (FProgressDue.exchange(false) && FProcessNotify) {
    // Only a handler run here, on the main thread, can have freed it.
    const auto alive = !post && rtl::IsMainThread() ? Alive() : nullptr;
    FProcessNotify->Notify(post);
    if (alive && !*alive)
      return sent;
  }
  if (ended && FStoppingNotify)
    FStoppingNotify->Notify(post);
  return sent;
}

void TFVCommonPlayer::MasterPump(TObject* Sender, Cardinal AOperationID) {
  auto w = FLock->WriteLock();
  if (!w)
    return;
  if (!FIsPump.load() && Sender == FMasterPump.load() && (AOperationID != FLastOperationID || FFirstRequest))
    IntPump();
  FFirstRequest = false;
  FLastOperationID = AOperationID;
}

void TFVCommonPlayer::GenerateSoundFrame(Int64, Ref<IFVAudioBuffer>& ABlock) {
  auto w = FLock->WriteLock();
  if (!w || !FOutputPin->IsConnected())
    return;
  // The run's end: the stream's last sample or the segment's stop.
  Int64 end = std::min(FSample + FBufferSize, FStopSample + 1);
  if (FPlaySegment->Enabled())
    end = std::min(end, FPlaySegment->StopSample() + 1);
  if (end <= FSample) {
    // The segment's stop moved to this sample or before it while playing:
    // the run ends here, as at the end of the data.
    FReadEnded = true;
    return;
  }
  const auto count = static_cast<Integer>(end - FSample);
  ABlock = MakeBlock(static_cast<Cardinal>(count));
  const Cardinal align = FWaveFormat.Format.nBlockAlign;
  Integer got = 0;
  // Copies what the internal buffer holds from FInternalPosition into the
  // block at got.
  auto takeLeftOver = [&] {
    const Integer n = std::min(count - got, FInternalSize - FInternalPosition);
    std::copy_n(static_cast<const std::uint8_t*>(FInternalBuffer->ByteRead()) + static_cast<std::size_t>(FInternalPosition) * align,
                static_cast<std::size_t>(n) * align, ABlock->Modify() + static_cast<std::size_t>(got) * align);
    got += n;
    FInternalPosition += n;
    if (FInternalPosition >= FInternalSize)
      FInternalPosition = 0;
  };
  if (FInternalPosition > 0 && FInternalSize > 0) {
    takeLeftOver();
  } else {
    FInternalPosition = 0;
    got = ReadData(ABlock->Write(), count);
    FReadEnded = got <= 0;
    if (got <= 0) {
      ABlock = nullptr;
      got = 0;
    }
  }
  while (ABlock && got < count) {
    // Everything read ahead was taken; BufferSize may have grown since the
    // piece was made at the run's start.
    if (FInternalBuffer && FInternalBuffer->GetByteSize() < static_cast<Cardinal>(FBufferSize) * align)
      FInternalBuffer = MakeBlock(static_cast<Cardinal>(FBufferSize));
    FInternalSize = FInternalBuffer ? ReadData(FInternalBuffer->Write(), FBufferSize) : 0;
    FInternalPosition = 0;
    if (FInternalSize <= 0) {
      FInternalSize = 0;
      if (got == 0)
        ABlock = nullptr;
      else
        ABlock->Resize(static_cast<Cardinal>(got), true);
      break;
    }
    takeLeftOver();
  }
  if (got > 0)
    FSample += got;
  if (ABlock)
    ABlock->GetTimeStamp()->SetAvailable(false);
  if (OnProgress || FProgressPin->IsConnected())
    FProgressDue.store(true);
}

Ref<IFVAudioBuffer> TFVCommonPlayer::MakeBlock(Cardinal AFrames) const {
  return TFVAudioBuffer::CreateSizeEx(FWaveFormat.Format.nSamplesPerSec, FWaveFormat.Format.wBitsPerSample,
                                      FWaveFormat.Format.nChannels, AFrames, FVSpeakersOf(FWaveFormat.dwChannelMask));
}

void TFVCommonPlayer::ResetPosition() {
  auto w = FLock->WriteLock();
  FInternalPosition = 0;
  FInternalSize = 0;
  FReadEnded = false;
}

void TFVCommonPlayer::DoProgress() {
  Int64 start, stop, sample;
  Cardinal rate;
  {
    auto r = FLock->ReadLock();
    if (!r)
      return;
    start = FStartSample;
    stop = FStopSample;
    sample = FSample;
    rate = FWaveFormat.Format.nSamplesPerSec;
  }
  // Times in days; none without a rate.
  const double day = rate ? static_cast<double>(rate) * 86400.0 : 0.0;
  FProgressPin->SubmitValueRange(sample, start, stop, day ? static_cast<double>(start) / day : 0.0,
                                 day ? static_cast<double>(stop) / day : 0.0);
  // Last, from a copy: the handler may free the player.
  const TFVAudioProgressEvent handler = OnProgress;
  if (handler)
    handler(this, start, stop, sample);
}

void TFVCommonPlayer::Pause() {
  auto w = FLock->WriteLock();
  if (!w || FPaused)
    return;
  FPaused = true;
  FPausePin->SetValue(true);
  if (Designing())
    return;
  if (FEnabled)
    FOutputPin->Notify(MakeOp<TCVTRPauseOperation>());
  RemoveTimer();
  FClockPin->Notify(MakeOp<TCVClockNeededOperation>(false));
}

void TFVCommonPlayer::Resume() {
  auto w = FLock->WriteLock();
  if (!w || !FPaused)
    return;
  FPaused = false;
  FPausePin->SetValue(false);
  if (Designing())
    return;
  if (FEnabled) {
    FStreamStarted.store(true);
    FOutputPin->Notify(MakeOp<TCVTRResumeOperation>());
    IntPump();
    CreateTimer();
    while (FPumpCounter > 0) {
      --FPumpCounter;
      IntPump();
    }
  }
  FClockPin->Notify(MakeOp<TCVClockNeededOperation>(FEnabled));
}

void TFVCommonPlayer::IntStop(bool ASendStop, bool ADestroyTimer, bool AEndStop) {
  {
    auto s = FLock->StopLock();
    if (!s || !FOpened.load())
      return;
    FRequestSendStop = ASendStop;
    FRequestDestroyTimer = ADestroyTimer;
    FIsEndStop = AEndStop;
  }
  // On the main thread the stop runs at once: not under this section.
  if (FStopNotify)
    FStopNotify->Notify();
}

void TFVCommonPlayer::DoStop() {
  bool send, destroy, end;
  {
    auto s = FLock->StopLock();
    if (!s)
      return;
    send = FRequestSendStop;
    destroy = FRequestDestroyTimer;
    end = FIsEndStop;
  }
  const bool stopped = MainIntStop(send, destroy, end);
  if (end) {
    auto w = FLock->WriteLock();
    FEnabled = false;
  }
  if (stopped)
    CallOnStop();
}

void TFVCommonPlayer::DoExecuteStop() { IntStop(RestartOnNewFile(), true, true); }

bool TFVCommonPlayer::MainIntStop(bool ASendStop, bool ADestroyTimer, bool AEndStop) {
  auto s = FLock->StopLock();
  if (!s || !FOpened.load())
    return false;
  FEnabled = false;
  FFirstRequest = true;
  if (ADestroyTimer)
    RemoveTimer();
  if (ASendStop && FOutputPin) {
    if (AEndStop)
      FOutputPin->EndStop();
    else
      FOutputPin->Stop();
    FRunning = false;
  }
  IntClose();
  FOpened.store(false);
  return true;
}

void TFVCommonPlayer::CallOnStop() {
  // A copy: the handler may free the player, and with it OnStop.
  const TNotifyEvent handler = OnStop;
  if (handler)
    handler(this);
}

TFVWaveFormatExtensible TFVCommonPlayer::WaveFormat() {
  auto r = FLock->ReadLock();
  return FOpened.load() ? FWaveFormat : TFVWaveFormatExtensible{};
}

Int64 TFVCommonPlayer::SamplesCount() { return FLock->Getter(FLength); }
Int64 TFVCommonPlayer::CurrentSample() { return FLock->Getter(FSample); }

void TFVCommonPlayer::SetCurrentSample(Int64 Value) {
  auto w = FLock->WriteLock();
  if (!w)
    return;
  FSample = SeekTarget(Value);
  ResetPosition();
  FOutputPin->Notify(MakeOp<TCVFlushStreamOperation>());
}

Int64 TFVCommonPlayer::SeekTarget(Int64 ASample) const {
  // An open run plays only its own samples: a seek outside it goes to its
  // nearer end (past the stop: the run's end).
  return FOpened.load() ? std::clamp(ASample, FStartSample, std::max(FStartSample, FStopSample + 1)) : ASample;
}

Int64 TFVCommonPlayer::CurrentTime() {
  auto r = FLock->ReadLock();
  const Cardinal rate = FWaveFormat.Format.nSamplesPerSec;
  return rate ? FSample * 10000000 / rate : 0;
}

void TFVCommonPlayer::SetCurrentTime(Int64 Value) {
  auto w = FLock->WriteLock();
  if (!w)
    return;
  const Cardinal rate = FWaveFormat.Format.nSamplesPerSec;
  // Wide arithmetic: no time overflows the product.
  const long double sample = rate ? static_cast<long double>(Value) * rate / 10000000 : 0;
  FSample = SeekTarget(sample >= 9.2e18L ? INT64_MAX : sample <= -9.2e18L ? INT64_MIN : static_cast<Int64>(sample));
  ResetPosition();
}

Int64 TFVCommonPlayer::DurationTime() {
  auto r = FLock->ReadLock();
  const Cardinal rate = FWaveFormat.Format.nSamplesPerSec;
  return rate ? FLength * 10000000 / rate : 0;
}

TCVNotifyResult TFVCommonPlayer::AudioDispatchOperation(TCVBasicPin*, PDataTypeID, const OpRef& Operation,
                                                        TCVNotifyState) {
  auto w = FLock->WriteLock();
  if (!w)
    return 0;
  if (OpIs<TCVStartSampleRateOperation>(Operation)) {
    IntStart(false);
  } else if (OpIs<TCVStopOperation>(Operation)) {
    IntStop(true, true, false);
  } else if (auto* pump = OpAs<TCVMasterPumpOperation>(Operation)) {
    MasterPump(pump->Pump, pump->FOperationID);
    return 0;
  } else if (OpIs<TCVQueryStreamOperation>(Operation)) {
    if (!FEnabled || FFileName.empty())
      FOutputPin->Notify(MakeOp<TCVIgnoreStreamOperation>());
  }
  return FOutputPin->Notify(Operation);
}

TCVNotifyResult TFVCommonPlayer::ClockDispatchOperation(TCVBasicPin*, PDataTypeID, const OpRef& Operation,
                                                        TCVNotifyState) {
  if (!OpIs<TCVClockOperation>(Operation))
    FClockPin->Notify(MakeOp<TCVClockNeededOperation>(Enabled() && !Paused()));
  return 0;
}

FV_PUBLISHED(TFVCommonPlayer,
             .Prop("OutputPin", [](const TFVCommonPlayer& c) { return c.OutputPin(); })
                 .Prop("EnablePin", [](const TFVCommonPlayer& c) { return c.EnablePin(); })
                 .Prop("ProgressPin", [](const TFVCommonPlayer& c) { return c.ProgressPin(); })
                 .Prop("FileNamePin", [](const TFVCommonPlayer& c) { return c.FileNamePin(); })
                 .Prop("PausePin", [](const TFVCommonPlayer& c) { return c.PausePin(); })
                 .Prop("ClockPin", [](const TFVCommonPlayer& c) { return c.ClockPin(); })
                 .Prop("Enabled", &TFVCommonPlayer::Enabled, &TFVCommonPlayer::SetEnabled)
                 .Default(true)
                 .Prop("FileName", &TFVCommonPlayer::FileName, &TFVCommonPlayer::SetFileName)
                 .Prop("ClockSource", &TFVCommonPlayer::ClockSource, &TFVCommonPlayer::SetClockSource)
                 .Default(csInternal)
                 .Prop("PumpPriority", &TFVCommonPlayer::PumpPriority, &TFVCommonPlayer::SetPumpPriority)
                 .Default(0)
                 .Prop("RestartOnNewFile", &TFVCommonPlayer::RestartOnNewFile, &TFVCommonPlayer::SetRestartOnNewFile)
                 .Default(true)
                 .Prop("Paused", &TFVCommonPlayer::Paused, &TFVCommonPlayer::SetPaused)
                 .Default(false)
                 .Prop("Loop", &TFVCommonPlayer::Loop, &TFVCommonPlayer::SetLoop)
                 .Default(false)
                 .Prop("PlaySegment", &TFVCommonPlayer::PlaySegment, &TFVCommonPlayer::SetPlaySegment)
                 .Prop("BufferSize", &TFVCommonPlayer::BufferSize, &TFVCommonPlayer::SetBufferSize)
                 .Default(1024)
                 .Prop("OnProgress", &TFVCommonPlayer::OnProgress)
                 .Prop("OnStop", &TFVCommonPlayer::OnStop))
