// The video renderer base: frame decisions, statistics and throttling.
#include "directshow/DSBaseClass.h"

TDSBaseVideoRenderer::TDSBaseVideoRenderer(const CLSID& RenderClass, const std::u16string& Name, IInterface* Unk,
                                           HRESULT& hr)
    : TDSBaseRenderer(RenderClass, Name, Unk, hr) {
  FFramesDrawn = 0;
  FSupplierHandlingQuality = false;
  ResetStreamingTimes();
}

TDSBaseVideoRenderer::~TDSBaseVideoRenderer() = default;

HRESULT TDSBaseVideoRenderer::NonDelegatingQueryInterface(const GUID& iid, void** obj) {
  // IQualProp is turned down here, so the base class is not asked for it.
  if (iid == IID_IQualProp) {
    *obj = nullptr;
    return E_FAIL;
  }
  if (iid == IID_IQualityControl)
    return GetInterface(static_cast<IQualityControl*>(this), obj);
  return TDSBaseRenderer::NonDelegatingQueryInterface(iid, obj);
}

HRESULT TDSBaseVideoRenderer::SetSink(IQualityControl* QualityControl) {
  FQSink = QualityControl;
  return S_OK;
}

// Converts the quality proportion into the delay ThrottleWait applies; 1000 or more means none. A
// proportion of 500 gives 388880000 / 667 - 330000 = 253028, which becomes a sleep argument of 25.
HRESULT TDSBaseVideoRenderer::Notify(IBaseFilter*, Quality q) {
  // Proportions below 0 count as 0: the formula would divide by zero at -167.
  const long proportion = q.Proportion < 0 ? 0 : q.Proportion;
  if (proportion >= 1000)
    FThrottle.store(0);
  else
    FThrottle.store(static_cast<Integer>(388880000 / (proportion + 167) - 330000));
  return S_OK;
}

HRESULT TDSBaseVideoRenderer::JoinFilterGraph(IFilterGraph* Graph, LPCWSTR Name) {
  // A null graph while one is still set means the filter is leaving. The event goes out before the
  // base call, while the old graph is still recorded.
  if (!Graph && FGRaph)
    NotifyEvent(EC_WINDOW_DESTROYED, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)), 0);
  return TDSBaseRenderer::JoinFilterGraph(Graph, Name);
}

HRESULT TDSBaseVideoRenderer::OnStartStreaming() { return ResetStreamingTimes(); }

HRESULT TDSBaseVideoRenderer::OnStopStreaming() {
  // From here on the field holds the length of the run instead of its start.
  FStreamingStart = static_cast<Integer>(SystemTime()) - FStreamingStart;
  return S_OK;
}

// With FDuration at 0, the first sample of nonzero length sets both FDuration and FFrameAvg.
HRESULT TDSBaseVideoRenderer::ResetStreamingTimes() {
  FLastDraw = -1000;
  FStreamingStart = static_cast<Integer>(SystemTime());
  FRenderAvg = 0;
  FFrameAvg = -1;
  FDuration = 0;
  FRenderLast = 0;
  FWaitAvg = 0;
  FRenderStart = 0;
  FFramesDrawn = 0;
  FTotAcc = 0;
  FSumSqAcc = 0;
  FSumSqFrameTime = 0;
  FFrame = 0;
  FLate = 0;
  FSumFrameTime = 0;
  FNormal = 0;
  FEarliness = 0;
  FTarget = -300000;
  FThrottle.store(0);
  FRememberStampforPerf = 0;
  return S_OK;
}

// Returns S_OK to draw now, S_FALSE to wait for the frame's time and E_FAIL to drop it.
HRESULT TDSBaseVideoRenderer::ShouldDrawSampleNow(IMediaSample* MediaSample, REFERENCE_TIME S, REFERENCE_TIME& E) {
  // Both ends move by the same amount, so the duration is unchanged; starts below 80000 are left
  // alone and cannot turn negative.
  if (S >= 80000) {
    S -= 80000;
    E -= 80000;
  }
  FRememberStampforPerf = S;
  REFERENCE_TIME clock = 0;
  FClock->GetTime(&clock);
  const REFERENCE_TIME now = clock - FStart.load();
  // The lateness is measured: a frame due later waits for its time.
  const Integer L = DSClampTimeDiff(now - S);
  FSupplierHandlingQuality = false;
  const Integer D = static_cast<Integer>(E - S);
  // Small jitter is ignored: with FDuration at 400000, values of D from 387500 to 412500 leave the
  // averages as they are.
  const Integer t = FDuration / 32;
  if (D > FDuration + t || D < FDuration - t) {
    FFrameAvg = D;
    FDuration = D;
  }
  const bool justDropped = (FSupplierHandlingQuality && MediaSample->IsDiscontinuity() == S_OK) || FNormal == -1;
  // FEarliness is zero or negative. A late frame clears it; otherwise an old value fades by an
  // eighth, from -80000 to -70000.
  if (L > 0)
    FEarliness = 0;
  else if (L >= FEarliness || justDropped)
    FEarliness = L;
  else
    FEarliness = FEarliness - FEarliness / 8;
  const Integer W = L < 0 ? -L : 0;
  const Integer newWaitAvg = static_cast<Integer>((Int64(W) + 3 * Int64(FWaitAvg)) / 4);
  const Integer frame = static_cast<Integer>(std::min<Int64>(now - FLastDraw, 10000000));
  // One reason is enough to draw: rendering takes at most a third of the frame time, the lateness
  // is within its limit, recent waits were long, or the last draw was over 10000000 units ago.
  const bool draw = Int64(3) * FRenderAvg <= FFrameAvg ||
                    (FSupplierHandlingQuality ? Int64(L) <= Int64(4) * D : Int64(2) * L < D) ||
                    FWaitAvg > 80000 || now - FLastDraw > 10000000;
  if (!draw) {
    FWaitAvg = newWaitAvg;
    // The -1 marks a drop, so the next sample that passes the draw test is normally shown without
    // waiting.
    FNormal = -1;
    return E_FAIL;
  }
  bool playNow = justDropped || (FFrameAvg > D + D / 16 && Int64(L) > Int64(-10) * D);
  // A frame that is very early has to wait, even straight after a drop.
  if (L < -9000000)
    playNow = false;
  if (playNow) {
    FNormal = 0;
    FWaitAvg = static_cast<Integer>(Int64(3) * FWaitAvg / 4);
    FFrameAvg = static_cast<Integer>((Int64(frame) + 3 * Int64(FFrameAvg)) / 4);
    PreparePerformanceData(L, frame);
    FLastDraw = now;
    if (FEarliness > L)
      FEarliness = L;
    return S_OK;
  }
  ++FNormal;
  FFrameAvg = D;
  // The target moves ahead of S by the earliness, limited to one average frame.
  const REFERENCE_TIME adjusted = S + std::max(FEarliness, -FFrameAvg);
  const Integer delay = -L;
  const HRESULT result = delay > 0 ? S_FALSE : S_OK;
  FWaitAvg = newWaitAvg;
  Integer frameTime = frame;
  // A waiting frame is recorded with its planned draw time, an immediate one with the present
  // time.
  if (delay > 0) {
    frameTime = DSClampTimeDiff(adjusted - FLastDraw);
    FLastDraw = adjusted;
  } else {
    FLastDraw = now;
  }
  const Integer accuracy = delay > 0 ? DSClampTimeDiff(adjusted - FRememberStampforPerf) : L;
  PreparePerformanceData(accuracy, frameTime);
  return result;
}

// Both values are divided by 10000 and limited to 1000. The first two frames stay out of the
// lateness sums and the first three out of the frame time sums, so start-up does not distort them.
void TDSBaseVideoRenderer::RecordFrameLateness(Integer Late, Integer Frame) {
  Integer tLate = Late / 10000;
  if (tLate > 1000 || tLate < -1000)
    tLate = FFramesDrawn <= 1 ? 0 : (tLate > 0 ? 1000 : -1000);
  if (FFramesDrawn > 1) {
    FTotAcc += tLate;
    FSumSqAcc += Int64(tLate) * tLate;
  }
  if (FFramesDrawn > 2) {
    Integer tFrame = Frame / 10000;
    if (tFrame > 1000 || tFrame < 0)
      tFrame = 1000;
    FSumSqFrameTime += Int64(tFrame) * tFrame;
    DSAssert(FSumSqFrameTime >= 0, "Frame time sum negative");
    FSumFrameTime += tFrame;
  }
  ++FFramesDrawn;
}

void TDSBaseVideoRenderer::OnRenderStart(IMediaSample*) {
  RecordFrameLateness(FLate, FFrame);
  FRenderStart = static_cast<Integer>(SystemTime());
}

void TDSBaseVideoRenderer::OnRenderEnd(IMediaSample*) {
  const Integer T = static_cast<Integer>((static_cast<Integer>(SystemTime()) - FRenderStart) * 10000);
  // A render time at least twice both the average and the previous value is left out as an
  // outlier. It still becomes FRenderLast, so a second slow frame is counted.
  if (Int64(T) < Int64(2) * FRenderAvg || Int64(T) < Int64(2) * FRenderLast)
    FRenderAvg = static_cast<Integer>((Int64(T) + 3 * Int64(FRenderAvg)) / 4);
  FRenderLast = T;
  ThrottleWait();
}

void TDSBaseVideoRenderer::OnDirectRender(IMediaSample*) {
  FRenderAvg = 0;
  FRenderLast = 5000000;
  RecordFrameLateness(FLate, FFrame);
  ThrottleWait();
}

void TDSBaseVideoRenderer::ThrottleWait() {
  const Integer throttle = FThrottle.load();
  if (throttle > 0) {
    DSRecordPerfValue(0, static_cast<DWORD>(throttle));
    ThrottleSleep(static_cast<DWORD>(throttle / 10000));
  } else {
    ThrottleSleep(0);
  }
}

// Gives the standard deviation from a sum of squares and a plain sum; fewer than two samples or no
// clock gives 0.
HRESULT TDSBaseVideoRenderer::GetStdDev(Integer Samples, Integer* Res, Int64 SumSq, Int64 Tot) {
  if (!Res)
    return E_POINTER;
  TDSLock guard(*FLock);
  if (!FClock || Samples <= 1) {
    *Res = 0;
    return S_OK;
  }
  const Int64 X = (SumSq - DSMulDiv64(Tot, Tot, Samples, 0)) / (Samples - 1);
  DSAssert(X >= 0, "Variance negative");
  if (X > 0x40000000) {
    *Res = 32768;
  } else if (X == 0) {
    *Res = 0;
  } else {
    // Doubling finds a start value, then Newton steps refine it. For X = 100 the start is 16, and
    // the steps give 11, 10 and 10.
    Integer s = 1;
    while (Int64(s) * s < X)
      s *= 2;
    for (int i = 0; i < 3; ++i) {
      s = static_cast<Integer>((Int64(s) * s + X) / (2 * Int64(s)));
      if (s < 0)
        break;
    }
    *Res = s;
  }
  return S_OK;
}
