// TFVDSAudioOut plays the audio stream of its input pin through a DirectShow
// graph: the push-source filter "AudioSource" rendered into the renderer of
// the output device chosen by name ("Audio Render"). The output claims pump
// requests (ptHardware) while MasterPumping is on and paces its pulls by the
// renderer's reference clock: a periodic advise of one buffer's duration
// releases the clock thread, and each release pulls one buffer from upstream,
// ticks ClockOutputPin once and processes one queued operation.
//
// Threads: operations arrive on the upstream's thread (SinkDispatch); the
// player thread (TFVPlayerThread) hands accepted buffers to the source filter
// and, while idle or collecting the prefill, pulls every PrefillInterval +
// 10 ms; the clock thread (TTRClockThread) runs the paced pulls, and looks
// at the renderer clock when the next release is due (so that the clock's
// own worker need not wake to release it). While the graph runs, the clock
// thread sends the buffer a pull brought itself unless the player thread is
// sending (one send section keeps the queue's order); the player thread is
// then woken only for what the clock thread left to it. The main
// thread ends a stop once the buffers are drained (TTRMainThreadNotify): the
// player thread asks for it once it sent what was queued and the renderer
// played it (it delivers the end of stream and waits for the renderer's
// device), woken for it by the clock thread or by its own wake-ups. The main
// thread also receives the graph's events.
//
// Locks, in this order: the component's lock (write sections for every entry
// point, a stop section for Stop, Close and the teardown), then the list
// section that guards the buffer queue's pushes, pops and clears. Running,
// pausing and stopping the graph and SendData run with every section of the
// component released (UnlockAll), and the pulls run outside any section of
// this component. Flags read by several threads are atomics.
//
// Ownership: the output owns its graph owner, device choice, switches, the
// two queues, the player and clock threads and the notifier. The push-source
// filter is held by its interface reference only. Failures of the graph
// steps go to Graph->Error (OnError, else ETRException "%s - %u - %x").
//
// Bounds: at most 100 operations wait in either queue; past that the oldest
// supplied buffer is dropped and counted (DroppedBuffers), with one warning
// per stream. A wave start without rate, channels or block size is refused
// ("Invalid wave format.") and the buffers that follow it are dropped; so is
// a stream whose graph does not render or run (its error reported, the graph
// closed). The upstream of a refused stream is asked to stop (a stop
// operation through InputPin, from the main thread).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "audio/FVBasicAudioOut.h"
#include "directshow/DSBaseClassSources.h"
#include "directshow/DSCaptureDevice.h"
#include "directshow/DSGraphProperty.h"
#include "directshow/DSSources.h"
#include "rtl/SyncObjs.h"
#include "signal/threads/TRClockGen.h"
#include "signal/threads/TRVariantStorages.h"

class TFVDSAudioOut;

// The thread that hands queued buffers to the source filter. It waits for a
// wake-up at most PrefillInterval + 10 ms and then calls PlayBuffers (with
// TimedOut true when nothing woke it). PauseIt parks it before its next wait.
class TFVPlayerThread : public TQBThread {
public:
  explicit TFVPlayerThread(TFVDSAudioOut* AOwner);
  static std::shared_ptr<TFVPlayerThread> New(TFVDSAudioOut* AOwner) { return MakeShared<TFVPlayerThread>(AOwner); }
  void PauseIt() { FInProcessingEvent.ResetEvent(); }
  void ResumeIt() { FInProcessingEvent.SetEvent(); }
  void WakeUp() { FWakeEvent.SetEvent(); }
  // Ends the thread and waits for it (not from the thread itself).
  void Stop();

protected:
  void Execute() override;
  void TerminatedSet() override;

private:
  TFVDSAudioOut* FOwner;
  TEvent FWakeEvent{false, false};
  TEvent FInProcessingEvent{true, true};
};

class TFVDSAudioOut : public TFVBasicAudioOut {
  FV_CLASS(TFVDSAudioOut, TFVBasicAudioOut)
  // At most this many operations wait in each queue.
  static constexpr Integer MaxQueued = 100;

  explicit TFVDSAudioOut(TComponent* AOwner);
  void BeforeDestruction() override;
  ~TFVDSAudioOut() override;

  TCVNotifyResult SinkDispatch(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                               TCVNotifyState State) override;

  void Open();
  void Close();
  bool Opened() const { return FOpened.load(); }
  bool GetVC_Opened() const { return Opened(); }
  void SetOpened(bool Value);
  // Empties both queues and flushes the source filter; the graph keeps
  // running. Takes no section of the component's lock (any thread).
  void Flush();
  void Enable();
  void Disable();

  Integer GetVolume();
  void SetVolume(Integer V);
  Integer GetBalance();
  void SetBalance(Integer V);

  // The player thread reads the interval at every wake-up, also while a
  // stop lets its read section pass without the lock: the value is atomic.
  // A change is made and announced under the write section, as the
  // lock's setters do.
  Cardinal PrefillInterval() const { return FPrefillInterval.load(std::memory_order_relaxed); }
  void SetPrefillInterval(Cardinal Value) {
    auto w = FLock->WriteLock();
    if (FPrefillInterval.exchange(Value, std::memory_order_relaxed) != Value)
      FLock->ChangeNotify();
  }
  TDSAudioOutputDevice* AudioOutputDevice() const { return FAudioOutputDevice; }
  void SetAudioOutputDevice(TDSAudioOutputDevice* Value) { FAudioOutputDevice->Assign(Value); }
  TDSGraph* Graph() const { return FGraph; }
  void SetGraph(TDSGraph* Value) { FGraph->Assign(Value); }
  TDSSwitches* AudioTargets() const { return FAudioTargets; }
  TDSSwitches* GetVC_AudioTargets() const { return FAudioTargets; }
  void SetAudioTargets(TDSSwitches* Value) { FAudioTargets->Assign(Value); }
  // Adds the mixer inputs of Filter (IAMAudioInputMixer) to AudioTargets when
  // it has at least two; the output itself never calls it.
  void PopulateAudioMixerTargets(IBaseFilter* Filter);

  // State, for tests and views (any thread).
  bool IsPump() const { return FIsPump.load(); }
  bool IsOpen() const { return FIsOpen.load(); }
  bool Resumed() const { return FResumed.load(); }
  bool Stopped() const { return FStopped.load(); }
  Integer CountBuffers() const { return FCountBuffers.load(); }
  Int64 DroppedBuffers() const { return FDroppedBuffers.load(); }
  Integer QueuedOperations() { return FOperationQueue->ItemsCount(); }
  Integer QueuedBuffers() { return FBufferQueue->ItemsCount(); }
  // The active advise's period (100 ns), -1 when none was armed since the
  // last start, pause or resume.
  Integer AdvisePeriod() const { return FOldAdviseFreq.load(); }
  // Events of the clock thread so far: one per release of the advise.
  Int64 ClockReleases() const { return FClockThread ? FClockThread->EventCount() : 0; }
  // The stream time handed to the source filter so far (100 ns).
  Int64 CurrentAudioTime() const { return FCurrentAudioTime.load(); }
  // The push-source filter while the graph is built (held by the graph).
  TDSAudioSourceFilter* AudioSourceObject() const { return FAudioSourceObject; }
  IBaseFilter* AudioRenderFilter() const { return FAudioRenderFilter.get(); }
  const TFVWaveFormatExtensible& StreamFormat() const { return FWaveFormat; }
  // The frame delay last given to the source filter (ms).
  Integer FrameDelay() const { return FFrameDelay; }
  // The player thread has given the renderer the end of stream and waits
  // there until the device played the last blocks.
  bool PlayingOut() const { return FPlayingOut.load(); }

protected:
  void EnableChanged() override;

private:
  friend class TFVPlayerThread;
  void IntDispatch(const OpRef& Operation);
  // Dispatches one queued operation. With SendHere (the clock thread), a
  // buffer it accepted is sent on the calling thread when it can be.
  void ProcessQueue(bool SendHere = false);
  void RenderAudio(const Ref<IFVAudioBuffer>& Buffer);
  void PlayBuffers(bool TimedOut);
  // Sends the accepted buffers in order (with FSendSection).
  void SendQueued();
  // Asks the main thread to end a stop once both queues are empty and the
  // renderer played what it holds (with FSendSection).
  void EndDrainedStop();
  // Delivers the end of stream to the renderer and waits until its device
  // played every buffer sent (once per run; nothing while the graph does not
  // run).
  void PlayOutRenderer();
  // Asks the main thread to end the stop of stream number Stream (read before
  // its queues were found drained).
  void AskMainThreadStop(Cardinal Stream);
  // Sends one buffer taken from the queue while FFlushes was AFlushes: not
  // when a flush or a stop came since.
  void PlayOneBuffer(const Ref<IFVAudioBuffer>& Buffer, unsigned AFlushes);
  void MasterPump();
  void OnThreadClockEvent();
  // The clock thread's lookout: reads the renderer clock's time (which
  // gives a due release) and returns the milliseconds until the next one.
  Cardinal ClockLookout();
  // The advise the lookout watches (none without a clock or a period).
  void SetLookout(const Ref<IReferenceClock>& Clock, REFERENCE_TIME Start, REFERENCE_TIME Period);
  void AudioStreamStart();
  // Ends a stream that cannot play (its graph did not render or run): the
  // graph is closed, and the upstream is asked to stop on the main thread.
  void RefuseStream();
  void IntStart();
  bool InitCaptureFilters();
  bool BuildGraph();
  bool IntBuildGraph();
  void GetAvailableDialogs() { PopulateCrossbar(FAudioRenderFilter.get()); }
  void PopulateCrossbar(IBaseFilter* Filter);
  void StartRun();
  void IntPause();
  void IntResume();
  // (Re)arms the clock's periodic advise: ticks every Period from now.
  void ArmAdvise(Int64 Period);
  void AskStop() { FStopped = true; }
  void ControlledStop() { Stop(true); }
  void MainThreadStop(TObject* Sender);
  void Stop(bool ResetPump);
  void DestroyGraph();
  void FreeFilters();
  void CleanUp() { FreeFilters(); }
  void GraphEvent(long EventCode, LONG_PTR Param1, LONG_PTR Param2);
  void OnDeviceChanged(TObject* Sender);
  bool OnConnect(bool Connect);
  Ref<IBaseFilter> GetAudioCapFilter();
  // Empties both queues under the list section.
  void ClearQueues();
  // Drops the source filter (under the list section, which Flush reads it in).
  void ForgetSourceFilter();
  // Pushes onto a queue, dropping the oldest supplied buffer past MaxQueued.
  void PushBounded(TTROperationList* Queue, const OpRef& Operation);
  bool Designing() const { return ComponentState().Contains(csDesigning); }

  std::atomic<bool> FIsPump{false};
  TDSAudioOutputDevice* FAudioOutputDevice = nullptr;  // owned
  TFVWaveFormatExtensible FWaveFormat{};               // with the write section
  std::atomic<Cardinal> FPrefillInterval{300};
  Int64 FStartInterval = 0;
  std::atomic<bool> FIsOpen{false};
  TDSGraph* FGraph = nullptr;  // owned
  bool FGraphBuilt = false;
  Ref<IReferenceClock> FReferenceClock;
  Ref<IMediaFilter> FMediaFilter;
  Ref<IBaseFilter> FAudioSourceFilter;
  TDSAudioSourceFilter* FAudioSourceObject = nullptr;  // held through FAudioSourceFilter
  DWORD_PTR FAdviseCookie = 0;
  std::atomic<bool> FAdvised{false};
  Ref<IMoniker> FMAudio;
  Ref<IBaseFilter> FAudioRenderFilter;
  Ref<IBasicAudio> FBasicAudio;
  std::atomic<bool> FOpened{false};
  std::atomic<Int64> FCurrentAudioTime{0};
  // Buffers without time stamps since the last stamped one (or the run):
  // where they began, their frames and rate (write section).
  Int64 FUnstampedBase = 0;
  Int64 FUnstampedFrames = 0;
  Cardinal FUnstampedRate = 0;
  std::shared_ptr<TTRClockThread> FClockThread;
  std::atomic<bool> FInPrefill{false};
  Int64 FPrefillPlayed = 0;  // the last buffer played during the prefill, its duration (write section)
  std::atomic<Integer> FOldAdviseFreq{-1};
  std::recursive_mutex FListCriticalSection;
  std::unique_ptr<TTROperationList, TObjectFree> FBufferQueue;     // own lock
  std::unique_ptr<TTROperationList, TObjectFree> FOperationQueue;  // component lock
  std::shared_ptr<TFVPlayerThread> FPlayerThread;
  std::atomic<bool> FResumed{false};
  std::atomic<bool> FIntPaused{false};
  std::atomic<bool> FPaused{false};
  std::atomic<bool> FStopped{false};
  std::atomic<bool> FStartResumed{false};
  // A send or the end of stream is with the source filter, every section of
  // the lock given away (see PlayOneBuffer, PlayOutRenderer).
  std::atomic<bool> FInSending{false};
  std::atomic<bool> FPlayingOut{false};
  // Counts the clearings of the buffer queue (flushes, stops), under the list
  // section: a buffer taken before one is not sent after it.
  std::atomic<unsigned> FFlushes{0};
  std::atomic<bool> FPlayerWakePending{false};  // a buffer was accepted; ProcessQueue sends it or wakes the player
  // One sender at a time, so that buffers reach the source filter in queue
  // order; taken before the component's lock (which sending gives away).
  std::mutex FSendSection;
  std::atomic<Integer> FSentByClock{0};  // sends of the clock thread since the player thread ran
  TDSSwitches* FAudioTargets = nullptr;  // owned
  std::unique_ptr<TTRMainThreadNotify, TObjectFree> FMainThreadNotify;
  std::atomic<Integer> FCountBuffers{0};
  std::atomic<Int64> FDroppedBuffers{0};
  std::atomic<bool> FDropWarned{false};
  Integer FFrameDelay = 0;
  std::atomic<bool> FDestroying{false};
  std::atomic<bool> FRenderFailed{false};     // the graph's source could not be rendered (until it goes)
  std::atomic<bool> FEndOfStreamSent{false};  // the run's end of stream went to the renderer
  std::atomic<Cardinal> FStreamNumber{0};     // counts wave starts
  std::atomic<Cardinal> FRefusedStream{0};    // the refused stream whose upstream is to stop (0: none)
  std::atomic<Cardinal> FDrainedStream{0};    // the stream whose drained stop the main thread is to end (0: none)
  std::mutex FLookoutSection;  // guards the four below
  Ref<IReferenceClock> FLookoutClock;
  REFERENCE_TIME FLookoutStart = 0;
  REFERENCE_TIME FLookoutPeriod = 0;
  // When the next release is expected on the monotonic clock (100 ns), as
  // the last read of the renderer clock found it; 0 before a read.
  REFERENCE_TIME FLookoutExpected = 0;
};

namespace FVDSAudioOut {
// Puts TFVDSAudioOut on the palette page "Fonvel".
void RegisterPkg();
}  // namespace FVDSAudioOut
