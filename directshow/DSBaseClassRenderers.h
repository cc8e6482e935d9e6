// The renderer and video renderer bases (included by DSBaseClassFilters.h).
//
// Threads: the upstream streaming thread (Receive, EndOfStream, flushes),
// the graph's thread (state changes, GetState, queries, connection) and the
// multimedia timer thread (TimerCallback). Locks: the filter lock before
// FRendererLock; the streaming thread holds neither while it waits for its
// render time. Flags read without a lock are atomics.
#pragma once

#include "directshow/DSBaseClassFilters.h"

// A Windows event object owned by the wrapper.
class TDSAMEvent : public TObject {
public:
  explicit TDSAMEvent(bool ManualReset);
  ~TDSAMEvent() override;
  void SetEv() { SetEvent(FEvent); }
  void Reset() { ResetEvent(FEvent); }
  bool Wait(DWORD Timeout) { return WaitForSingleObject(FEvent, Timeout) == WAIT_OBJECT_0; }
  bool Check() { return Wait(0); }
  // The handle; valid while the wrapper lives.
  HANDLE Handle() const { return FEvent; }

private:
  HANDLE FEvent;
};

class TDSBaseRenderer;

class TDSRendererInputPin : public TDSBaseInputPin {
public:
  TDSRendererInputPin(TDSBaseRenderer* Renderer, HRESULT& hr, const std::u16string& Name);
  HRESULT QueryId(LPWSTR* Id) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* ReceivePin) override;
  HRESULT GetMediaType(Integer Position, AM_MEDIA_TYPE* MediaType) override;
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT ReceiveCanBlock() override { return S_OK; }
  HRESULT InheritedReceive(IMediaSample* MediaSample) { return TDSBaseInputPin::Receive(MediaSample); }

protected:
  TDSBaseRenderer* FRenderer;
};

class TDSBaseRenderer : public TDSBaseFilter {
public:
  TDSBaseRenderer(const CLSID& RendererClass, const std::u16string& Name, IInterface* Unk, HRESULT& hr);
  ~TDSBaseRenderer() override;
  void BeforeDestruction() override;

  HRESULT NonDelegatingQueryInterface(const GUID& iid, void** obj) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME StartTime) override;
  HRESULT GetState(DWORD MSecs, FILTER_STATE* State) override;
  HRESULT FindPin(LPCWSTR Id, IPin** ppPin) override;
  HRESULT JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  Integer GetPinCount() override { return 1; }
  TDSBasePin* GetPin(Integer n) override;

  virtual HRESULT GetMediaPositionInterface(const GUID& IID, void** Obj);
  virtual HRESULT SourceThreadCanWait(bool CanWait);
  virtual HRESULT WaitForRenderTime();
  virtual void OnReceiveFirstSample(IMediaSample* MediaSample) {}
  virtual void OnRenderStart(IMediaSample* MediaSample) {}
  virtual void OnRenderEnd(IMediaSample* MediaSample) {}
  virtual HRESULT OnStartStreaming() { return S_OK; }
  virtual HRESULT OnStopStreaming() { return S_OK; }
  virtual void OnWaitStart() {}
  virtual void OnWaitEnd() {}
  virtual void PrepareRender() {}
  virtual bool ScheduleSample(IMediaSample* MediaSample);
  virtual HRESULT GetSampleTimes(IMediaSample* MediaSample, REFERENCE_TIME& StartTime, REFERENCE_TIME& EndTime);
  virtual HRESULT ShouldDrawSampleNow(IMediaSample* MediaSample, REFERENCE_TIME StartTime, REFERENCE_TIME& EndTime) {
    return S_FALSE;
  }
  virtual HRESULT NotifyEndOfStream();
  virtual HRESULT SendEndOfStream();
  virtual HRESULT ResetEndOfStream();
  virtual HRESULT EndOfStream();
  virtual bool TryEndOfStream() { return true; }
  virtual HRESULT CancelNotification();
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive();
  virtual HRESULT StartStreaming();
  virtual HRESULT StopStreaming();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT BreakConnect();
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* MediaType) { return S_OK; }
  virtual HRESULT CompleteConnect(IPin* ReceivePin);
  virtual HRESULT PrepareReceive(IMediaSample* MediaSample);
  virtual HRESULT Receive(IMediaSample* MediaSample);
  virtual HRESULT Render(IMediaSample* MediaSample);
  virtual HRESULT DoRenderSample(IMediaSample* MediaSample) = 0;
  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* MediaType) = 0;
  virtual HRESULT GetMediaType(Integer Position, AM_MEDIA_TYPE* MediaType) { return E_UNEXPECTED; }

  void SetAbortSignal(bool Abort_) { FAbort.store(Abort_); }
  void Ready() { FCompleteEvent->SetEv(); }
  void NotReady() { FCompleteEvent->Reset(); }
  bool CheckReady() { return FCompleteEvent->Check(); }
  FILTER_STATE GetRealState() const { return FState.load(); }
  void SendRepaint();
  void SendNotifyWindow(IPin* Pin, HWND Handle);
  bool OnDisplayChange();
  void SetRepaintStatus(bool Repaint) { FRepaintStatus.store(Repaint); }
  void TimerCallback();
  void ResetEndOfStreamTimer();
  void SignalTimerFired() { FAdvisedCookie.store(0); }
  void WaitForReceiveToComplete();

  bool IsStreaming() const { return FIsStreaming.load(); }
  bool IsEndOfStream() const { return FIsEOS; }
  bool IsEndOfStreamDelivered() const { return FIsEOSDelivered; }
  bool InReceive() const { return FInReceive.load(); }
  bool Aborted() const { return FAbort.load(); }
  TDSRendererInputPin* InputPin() const { return FInputPin.get(); }
  TGZSafeSection& RendererLock() { return *FRendererLock; }
  // The position object, not counted; nullptr until a position query.
  TDSRendererPosPassThru* Position() const { return FPosition.load(std::memory_order_acquire); }

protected:
  // One reference. Made and dropped under FObjectCreationLock; streaming threads read it
  // without that lock, so it is published whole through the atomic.
  std::atomic<TDSRendererPosPassThru*> FPosition{nullptr};
  std::unique_ptr<TDSAMEvent, TObjectFree> FRenderEvent;
  std::unique_ptr<TDSAMEvent, TObjectFree> FThreadSignal;
  std::unique_ptr<TDSAMEvent, TObjectFree> FCompleteEvent;
  std::atomic<bool> FAbort{false};
  std::atomic<bool> FIsStreaming{false};
  // Set under FRendererLock; cleared also by the streaming thread once its
  // render wait ends, without that lock (a flush holds it while it waits for
  // that thread to leave Receive).
  std::atomic<DWORD_PTR> FAdvisedCookie{0};
  bool FIsEOS = false;           // with FRendererLock
  bool FIsEOSDelivered = false;  // with FRendererLock
  std::unique_ptr<TDSRendererInputPin, TObjectFree> FInputPin;
  std::unique_ptr<TGZSafeSection, TObjectFree> FRendererLock;
  Ref<IQualityControl> FQSink;
  std::atomic<bool> FRepaintStatus{true};
  std::atomic<bool> FInReceive{false};
  REFERENCE_TIME FSignalTime = 0;  // with FRendererLock
  std::atomic<UINT> FEndOfStreamTimer{0};
  // The clock's time when the end-of-stream timer started (with FRendererLock).
  REFERENCE_TIME FEndOfStreamTimerClock = 0;
  std::unique_ptr<TGZSafeSection, TObjectFree> FObjectCreationLock;
};

class TDSBaseVideoRenderer : public TDSBaseRenderer, public IQualityControl {
public:
  TDSBaseVideoRenderer(const CLSID& RenderClass, const std::u16string& Name, IInterface* Unk, HRESULT& hr);
  ~TDSBaseVideoRenderer() override;
  DS_DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(const GUID& iid, void** obj) override;
  HRESULT JoinFilterGraph(IFilterGraph* Graph, LPCWSTR Name) override;
  void OnRenderStart(IMediaSample* MediaSample) override;
  void OnRenderEnd(IMediaSample* MediaSample) override;
  HRESULT OnStartStreaming() override;
  HRESULT OnStopStreaming() override;
  HRESULT ShouldDrawSampleNow(IMediaSample* MediaSample, REFERENCE_TIME S, REFERENCE_TIME& E) override;
  virtual void RecordFrameLateness(Integer Late, Integer Frame);
  virtual void OnDirectRender(IMediaSample* MediaSample);
  virtual HRESULT ResetStreamingTimes();

  HRESULT SetSink(IQualityControl* QualityControl) override;
  HRESULT Notify(IBaseFilter* Filter, Quality q) override;
  void ThrottleWait();
  void PreparePerformanceData(Integer Late, Integer Frame) {
    FLate = Late;
    FFrame = Frame;
  }
  HRESULT GetStdDev(Integer Samples, Integer* Res, Int64 SumSq, Int64 Tot);

  // Read-outs of the statistics (the streaming thread writes them).
  Integer Throttle() const { return FThrottle.load(); }
  Integer FrameAvg() const { return FFrameAvg; }
  Integer RenderAvg() const { return FRenderAvg; }
  Integer FramesDrawn() const { return FFramesDrawn; }
  Int64 TotAcc() const { return FTotAcc; }
  Int64 SumSqAcc() const { return FSumSqAcc; }
  Int64 SumFrameTime() const { return FSumFrameTime; }
  Int64 SumSqFrameTime() const { return FSumSqFrameTime; }

protected:
  // The system time in ms; a hook so tests can step it.
  virtual DWORD SystemTime() { return timeGetTime(); }
  // The sleep after each frame; a hook so tests can record it.
  virtual void ThrottleSleep(DWORD ms) { ::Sleep(ms); }

  Integer FNormal = 0;
  bool FSupplierHandlingQuality = false;
  std::atomic<Integer> FThrottle{0};
  Integer FRenderAvg = 0;
  Integer FRenderLast = 0;
  Integer FRenderStart = 0;
  Integer FEarliness = 0;
  Integer FTarget = -300000;
  Integer FWaitAvg = 0;
  Integer FFrameAvg = -1;
  Integer FDuration = 0;
  REFERENCE_TIME FRememberStampforPerf = 0;
  Integer FFramesDrawn = 0;
  Int64 FTotAcc = 0;
  Int64 FSumSqAcc = 0;
  REFERENCE_TIME FLastDraw = -1000;
  Int64 FSumSqFrameTime = 0;
  Int64 FSumFrameTime = 0;
  Integer FLate = 0;
  Integer FFrame = 0;
  Integer FStreamingStart = 0;
};
