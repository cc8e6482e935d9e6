// TFVDSAudioPlayer plays a media file through a DirectShow graph (file source,
// optional raw-audio grabber, PCM audio grabber ended by a null renderer,
// optional text grabber ended by a null renderer) and delivers the decoded
// audio on OutputPin, the undecoded stream on RawOutputPin (ExtractRawAudio)
// and text samples on TextOutputPin and OnCaptionText.
//
// Pacing: self-paced on the graph's own clock; pulled by a downstream master
// pump (one step of the manual clock per new master-pump operation); or, with
// ClockSource csExternal, one step per tick of ClockPin (a master is then
// never served: two clocks on one timer would double the pace).
//
// Threads: grabbed samples are sent on the graph object's notify thread under
// the component's write section, at most 11 blocks of each kind per wake-up;
// the position report (0x8003) and the stream end (0x8004) run on the main
// thread through the graph owner's window; OnStop through the stop notifier.
// A clock tick waits for the graph's audio (up to 1 s) only off the main
// thread and only while the graph runs.
//
// Ownership: see TPXDSPlayer; the file source filter is held while the graph
// is built. Blocks sent downstream are new buffers owned by the receivers.
#pragma once

#include "directshow/DSBaseClassNames.h"
#include "media/PXDSPlayer.h"

using TTRTextCaptionEvent = TEventHandler<void(TObject* Sender, const String& Text)>;

class TFVDSAudioPlayer : public TPXDSPlayer {
  FV_CLASS(TFVDSAudioPlayer, TPXDSPlayer)
  // Caption text is cut to this many bytes per sample.
  static constexpr Integer MaxCaptionBytes = 65536;
  // Blocks of each kind sent per wake-up of the notify thread.
  static constexpr int BlocksPerWakeUp = 11;
  // Samples a master-pulled graph runs ahead of the pulls.
  static constexpr int PullLookAhead = 16;

  explicit TFVDSAudioPlayer(TComponent* AOwner);
  void BeforeDestruction() override;
  ~TFVDSAudioPlayer() override;
  void DefineProperties(TFiler* Filer) override;

  void OnProgressEvent(TCVPin* Sender, Int64 Value, Int64 Min, Int64 Max, TDateTime MinTime, TDateTime MaxTime,
                       bool A, bool AOnConnect) override;
  void SetEnabledInt(bool Value) override;
  void SetFileNameInt(const String& Value) override;
  void DisconnectInterfaces() override;
  void IntStop(bool SendStop, bool EndStop, bool DestroyGraph) override;
  void TryStart(bool Force) override;
  void StartOrDisable(bool Force);
  void TimerClock(bool Wait) override;
  void SendPauseOperation() override;
  bool BuildGraph() override;
  void WndProc(TMessage& Message) override;
  void ReportPosition() override;
  void ResetPosition(bool Run) override;
  bool ProcessMessage(UINT Msg) override;
  void SendResumeOutput() override;
  void NewThreadBuffer(TObject* Sender) override;
  TCVNotifyResult DispatchOperation(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                                    TCVNotifyState State) override;
  bool Open() override;

  TFVCVAudioSourcePin* OutputPin() const { return FAudioOutputPin.get(); }
  TTRCVBinarySourcePin* RawOutputPin() const { return FRawAudioOutputPin.get(); }
  TTRTextCaptionEvent OnCaptionText() const { return FOnCaptionText; }
  // Stored under the write section (nothing while none is granted).
  void SetOnCaptionText(TTRTextCaptionEvent Value);

  Cardinal AudioCodec();
  String AudioCodecName() { return GFVGetAudioCodecName(AudioCodec()); }
  String AudioFilterName();
  Int64 CurrentSample();
  void SetCurrentSample(Int64 Value);
  Int64 SamplesCount();
  Int64 CurrentTime();
  void SetCurrentTime(Int64 Value);
  Int64 DurationTime();
  // The file the running graph was started with.
  String CurrentFile() const { return FCurrentFile; }
  bool Running() const { return FRunning.load(); }

protected:
  void CreateStart(bool AFromConstructor) override;

private:
  void IntStart(bool Force);
  void QueryMasterPump();
  void StartRun();
  void SyncReportPosition();
  void NewThreadAudioInt(TObject* Sender, bool Forced);
  bool ChainConnectFilterToPin(IBaseFilter* Start, IPin* Target, int Depth = 0);
  void DestroyGraph();
  void RunStopsDue();
  void SendAudioFormat();
  bool SetPositionIn(Int64 Value, const GUID& ValueFormat);
  Int64 PositionIn(bool Stop);
  Int64 TimeOf(bool Stop);
  Cardinal Rate();

  Ref<IBaseFilter> FFileFilter;
  String FCurrentFile;
  std::atomic<Int64> FNewSampleCurrent{0}, FNewSampleStop{0};  // frames
  // The frame the blocks' stamps count from (the last seek's).
  std::atomic<Int64> FStampBase{0};
  Int64 FLastPosition = -1, FLastStop = 0;  // with FPositionLock
  std::atomic<bool> FPositionWasReset{false};
  std::atomic<bool> FRunning{false};
  // FileName changed while a stop let the setter pass: the open graph is
  // another file's.
  std::atomic<bool> FNameChangedInStop{false};
  TTRTextCaptionEvent FOnCaptionText;
  // Runs that stopped and wait for their OnStop.
  std::atomic<int> FStopsDue{0};
};

namespace FVDSAudioPlayer {
// Puts TFVDSAudioPlayer on the palette page "Fonvel".
void RegisterPkg();
}  // namespace FVDSAudioPlayer
