// The bases of the generic audio filters, whose processing is an application
// handler.
//
//  - TFVBasicGenericFilter: start and stop events, the synchronisation
//    choice and commands that let a handler start, pause, resume and stop the
//    stream itself. With SynchronizeType stNone a buffer is processed on the
//    thread that delivers it, inside the output lock; with stSingleBuffer or
//    stQueue the input buffer goes to the main thread (stQueue keeps every
//    buffer, stSingleBuffer only the newest not yet handed over), is processed
//    there and its output leaves from the main thread. A stop drops what still
//    waits for the main thread. A handler that raises sends nothing for that
//    buffer (on the main thread the buffers queued behind it still go on).
//  - TFVSimpleGenericFilter: the processing event OnProcessData.
//
// Threads: OnStart runs on the delivering thread before downstream sees the
// start; OnStop inside the component's lock; OnProcessData as above. The
// main-thread queue is owned (made and freed on the main thread).
#pragma once

#include "audio/FVCommonFilter.h"
#include "signal/threads/TRMainThreadBufferQueue.h"

FV_ENUM_INFO(TTRSynchronizeType, stNone, stSingleBuffer, stQueue);

class TFVBasicGenericFilter : public TFVCommonFilter {
  FV_CLASS(TFVBasicGenericFilter, TFVCommonFilter)
  explicit TFVBasicGenericFilter(TComponent* AOwner);
  void BeforeDestruction() override;

  void StreamStop() override;
  void InternalOperation(const Ref<IFVAudioBuffer>& InBuffer, Ref<IFVAudioBuffer>& OutBuffer, bool AProcess,
                         bool& SendOutputData) override;
  void AudioStreamStart(const OpRef& Operation) override;

  // Whether there is processing to do.
  virtual bool GetHasEvent() = 0;
  // The processing of one buffer.
  virtual void DoProcessData(const Ref<IFVAudioBuffer>& InBuffer, Ref<IFVAudioBuffer>& OutBuffer,
                             bool& SendOutputData) = 0;

  TTRSynchronizeType SynchronizeType() const { return FLock->Getter(FSynchronizeType); }
  void SetSynchronizeType(TTRSynchronizeType Value) { FLock->Setter(FSynchronizeType, Value); }
  // A copy of the current stream's format.
  TFVWaveFormatExtensible GetVC_WaveFormat();
  // Drops every buffer still waiting for the main thread.
  void ClearQueue();
  // Opens a stream of this format (PCM, the lowest AChannels speakers, the
  // rate rounded half to even): upstream when the input is linked (the first
  // component without a linked input sends it down again), else downstream.
  void SendStartCommand(Integer ABitsPerSample, Integer AChannels, double ASampleRate);
  void SendPauseCommand();
  void SendResumeCommand();
  // Upstream when the input is linked, else the output pin stops downstream.
  void SendStopCommand();
  void SendEndStopCommand();
  // Buffers waiting for the main thread now.
  Integer QueuedCount() { return FBufferQueue ? FBufferQueue->Count() : 0; }

  TNotifyEvent OnStart;
  TNotifyEvent OnStop;

protected:
  // The queue's handler, on the main thread.
  void SyncBuffer(TObject* Sender, const Ref<ITRData>& AData);

  TFVWaveFormatExtensible FGenericWaveFormat{};  // with FLock
  TTRSynchronizeType FSynchronizeType = stNone;  // with FLock
  TTRMainThreadBufferQueue* FBufferQueue = nullptr;  // owned
};

// The handler of one buffer: OutBuffer starts as a new handle on InBuffer's
// data; set SendOutputData False to send nothing, or replace OutBuffer.
using TFVProcessAudioNotify = TEventHandler<void(TObject* Sender, const Ref<IFVAudioBuffer>& InBuffer,
                                                 Ref<IFVAudioBuffer>& OutBuffer, bool& SendOutputData)>;

class TFVSimpleGenericFilter : public TFVBasicGenericFilter {
  FV_CLASS(TFVSimpleGenericFilter, TFVBasicGenericFilter)
  using TFVBasicGenericFilter::TFVBasicGenericFilter;

  // Stores the handler under the output lock.
  void SetOnProcessData(TFVProcessAudioNotify Value);
  const TFVProcessAudioNotify& GetOnProcessData() const { return FOnProcessData; }
  bool GetHasEvent() override { return static_cast<bool>(FOnProcessData); }
  void DoProcessData(const Ref<IFVAudioBuffer>& InBuffer, Ref<IFVAudioBuffer>& OutBuffer,
                     bool& SendOutputData) override;
  // Sends an extra buffer on the output, outside any processing.
  void SendData(const Ref<IFVAudioBuffer>& ABuffer);

protected:
  TFVProcessAudioNotify FOnProcessData;  // with the output lock
};
