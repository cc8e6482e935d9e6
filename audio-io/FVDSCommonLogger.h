// The base of the loggers that write their stream through a DirectShow
// graph: buffers are pushed into the graph through an audio push-source
// filter, stamped from the running count of samples written (so the file's
// time line is the samples, without drift), and the graph writes the file.
// The subclass builds the graph (BuildGraph); this class owns the graph
// owner, decides when a graph is built and destroyed, and restarts the file
// when the file name changes while writing.
//
// Operations: every operation goes through the queue of the logger base and
// is served in order, on the delivering thread, or on the main thread while
// the synchronous mode is on (a re-enable while writing turns it on; writing
// then continues in the same file, its times without a gap). A new file name
// while writing closes the file and opens the next (its times from 0) before
// the next buffer. A second start of the same format while writing goes on
// in the same file; a start of another format closes it (it is kept) and
// drops the stream's buffers until the file name changes or the stream
// stops. After a graph that could not be built, buffers are dropped until
// the next start or file name.
//
// Positions: CurrentSample is read from the graph while writing (the samples
// pushed into it when the graph answers no position) and is 0 otherwise;
// reading it never builds a graph (so never creates a file).
//
// Threads and locks: see TFVCommonLogger. The graph is built, run, stopped
// and released under the component lock on the thread that serves the
// operation; buffers are pushed on the thread that renders them (the worker
// when threaded). The position report crosses to the main thread through the
// graph owner's window (message 0x8002); FLastSample has a mutex of its own.
//
// Ownership: the logger owns the graph owner; the interfaces taken from the
// graph are held from the build until the graph is destroyed.
#pragma once

#include <atomic>
#include <mutex>

#include "audio-io/FVCommonLogger.h"
#include "directshow/DSBaseClassSources.h"
#include "directshow/DSGraphProperty.h"

using TFVDSLoggerProgressEvent = TEventHandler<void(TObject* Sender, Int64 CurrentSample)>;

// The message of a logger's position report.
constexpr UINT WM_DSLOGGERPOSITION = 0x8002;

// A start that names the file it opens (a file-name change while writing).
class TFVInternalStartWaveOperation : public TCVStartWaveOperation {
public:
  TFVInternalStartWaveOperation(const String& AFileName, const TFVWaveFormatExtensible* AWaveFormat)
      : TCVStartWaveOperation(AWaveFormat, false), FileName(AFileName) {}
  String FileName;
};

class TFVDSCommonLogger : public TFVCommonLogger {
  FV_CLASS(TFVDSCommonLogger, TFVCommonLogger)
  explicit TFVDSCommonLogger(TComponent* AOwner);
  ~TFVDSCommonLogger() override;
  void BeforeDestruction() override;

  void Close() override;

  // Owned; valid as long as the logger.
  TDSGraph* Graph() const { return FGraph; }
  void SetGraph(TDSGraph* Value) { FGraph->Assign(Value); }
  TFVDSLoggerProgressEvent OnProgress() const { return FOnProgress; }
  void SetOnProgress(TFVDSLoggerProgressEvent Value);

  // The position in the file being written (samples); 0 when idle.
  Int64 CurrentSample();
  // The time stamp (100 ns) of the end of the last buffer pushed.
  Int64 CurrentTime() const { return FCurrentAudioTime.load(); }
  // Whether a graph is built and running (buffers can be pushed).
  bool Ready() const { return FReady.load(); }
  bool AudioStarted() const { return FAudioStarted.load(); }

  // Builds the graph when there is none; on failure releases what was made.
  bool GetGraph();

protected:
  TCVNotifyResult AudioSinkDispatch(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                                    TCVNotifyState State) override;
  bool IntAudioDispatch(const OpRef& Operation, bool AFromMainThread) override;
  void BeginAudio(const TFVWaveFormatExtensible* AFormat) override;
  void EndAudio() override;
  bool RenderAudio(const Ref<IFVAudioBuffer>& ABuffer) override;
  // Without the worker, a buffer is pushed from the upstream's own handle,
  // in the upstream's call: no handle of the logger's is made per block.
  bool LoggerBufferOperation(const OpRef& Operation) override;
  // As above; ADelivering: called inside the upstream's delivery of the
  // operation, which lends its handle to be read during the call.
  bool LogBuffer(const OpRef& Operation, bool ADelivering);
  // Pushes the buffer's samples into the graph without copying them (the
  // graph's samples hold the buffer's block; see TDSSourceStreamPin).
  void PushBlock(TFVAudioBuffer* ABuffer);

  // Builds the graph (under the write section); true when it is ready.
  virtual bool BuildGraph() = 0;
  virtual void DisconnectInterfaces();
  void DestroyGraph();
  void WndProc(TMessage& Message);
  // The position without the component lock (the rendering path's view).
  Int64 IntCurrentSample();
  void ReportPosition();
  void SyncReportPosition();

  TDSGraph* FGraph = nullptr;  // owned
  Ref<IFileSinkFilter> FSinkFilter;
  Ref<IBaseFilter> FFileFilter;
  Ref<IMediaSeeking> FMediaSeeking;
  Ref<IBaseFilter> FAudioSourceFilter;
  TDSAudioSourceFilter* FAudioSourceObject = nullptr;  // held through FAudioSourceFilter
  String FActiveFileName;  // with the input lock
  std::atomic<bool> FReady{false};
  std::atomic<Int64> FCurrentAudioTime{0};
  std::atomic<Int64> FSamplesWritten{0};  // written by the rendering path only
  std::atomic<bool> FAudioStarted{false};
  bool FCurrentEnabled = true;  // with the input lock
  // The file-name count at which the names were last found equal (see
  // FFileNameVersion); with the input lock.
  unsigned FEqualNameVersion = ~0u;
  // Set when a build failed or a start of another format closed the file:
  // buffers are dropped until the next start or file name.
  std::atomic<bool> FHoldBuffers{false};
  std::atomic<bool> FBuildFailed{false};  // the last build failed
  TFVDSLoggerProgressEvent FOnProgress;  // with FLock
  std::atomic<bool> FHasProgress{false};
  std::atomic<Cardinal> FRate{0};  // of the stream being written
  std::mutex FPositionLock;
  Int64 FLastSample = -1;  // with FPositionLock
  // A position message is on its way (with FPositionLock): later positions
  // only update FLastSample, which the message reads when it arrives.
  bool FPositionPosted = false;
};
