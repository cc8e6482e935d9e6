// What the audio stream tests share: a recorder of the operations a pin
// receives, audio buffers with known samples, and a component holding pins.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/FVStreamTypes.h"
#include "pins/tests/PinTestKit.h"

namespace streamtest {

using pintest::TBox;

// Starts the audio units and owns a form that frees every component made on
// it (the test's pins and components are made with the form as owner).
template <class Base = ::testing::Test>
class TStreamTestOf : public Base {
protected:
  void SetUp() override {
    rtl::InitializeUnit(FVStreamTypesUnit);
    rtl::InitializeUnit(FVSimpleAudioBufferUnit);
    form = Create<TBox>(nullptr);
  }
  void TearDown() override { form->Free(); }
  TBox* form = nullptr;
};
using TStreamTest = TStreamTestOf<>;

// The operations a pin received, in order; safe to fill from any thread and
// to wait on. The record outlives the event (pins get a stop when freed).
struct TLog {
  struct Shared {
    std::mutex Mu;
    std::condition_variable Cv;
    std::vector<OpRef> Ops;
  };
  std::shared_ptr<Shared> S = std::make_shared<Shared>();

  TTROperationEvent Event() {
    return [s = S](TCVBasicPin*, PDataTypeID, const OpRef& op, TCVNotifyState) {
      {
        std::lock_guard lk(s->Mu);
        s->Ops.push_back(op);
      }
      s->Cv.notify_all();
      return TCVNotifyResult(nrDataChanged);
    };
  }
  std::vector<OpRef> Ops() const {
    std::lock_guard lk(S->Mu);
    return S->Ops;
  }
  void Clear() {
    std::lock_guard lk(S->Mu);
    S->Ops.clear();
  }
  template <class T>
  int Count() const {
    int n = 0;
    for (const OpRef& op : Ops())
      n += OpIs<T>(op) ? 1 : 0;
    return n;
  }
  // Waits (bounded) until at least n operations of class T arrived.
  template <class T>
  bool WaitFor(int n, int timeoutMs = 10000) const {
    std::unique_lock lk(S->Mu);
    return S->Cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] {
      int k = 0;
      for (const OpRef& op : S->Ops)
        k += OpIs<T>(op) ? 1 : 0;
      return k >= n;
    });
  }
  std::vector<Ref<ITRData>> Buffers() const {
    std::vector<Ref<ITRData>> b;
    for (const OpRef& op : Ops())
      if (auto* s = OpAs<TCVSuppliedBufferOperation>(op))
        b.push_back(s->Buffer);
    return b;
  }
  // The class names of the operations, in order ("Start", "Resume", ...).
  std::vector<std::string> Kinds() const {
    std::vector<std::string> k;
    for (const OpRef& op : Ops()) {
      if (OpIs<TCVStartOperation>(op))
        k.push_back("Start");
      else if (OpIs<TCVTRResumeOperation>(op))
        k.push_back("Resume");
      else if (OpIs<TCVTRPauseOperation>(op))
        k.push_back("Pause");
      else if (OpIs<TCVStopOperation>(op))
        k.push_back("Stop");
      else if (OpIs<TCVSuppliedBufferOperation>(op))
        k.push_back("Buffer");
      else if (OpIs<TCVPumpRequestOperation>(op))
        k.push_back("PumpRequest");
      else if (OpIs<TCVStartPumpOperation>(op))
        k.push_back("StartPump");
      else if (OpIs<TCVMasterPumpOperation>(op))
        k.push_back("MasterPump");
      else if (OpIs<TCVIgnoreStreamOperation>(op))
        k.push_back("Ignore");
      else
        k.push_back("Other");
    }
    return k;
  }
};

// A sink that takes one typed buffer stream only (no universal stream), so
// that an audio source reaches it through a converter.
template <class Stream>
class TOnlySink : public TCVSinkPin {
public:
  TOnlySink(TComponent* owner, const Ref<ICVLock>& lock, TLog* log) : TCVSinkPin(owner, lock), Event(log->Event()) {
    AddType(Stream::IID);
  }
  bool ImplementsStream(const GUID& id) const override {
    return id == Stream::IID || id == ICVTRChannelStream::IID || id == ICVTRGenericStream::IID;
  }
  TCVNotifyResult DispatchData(PDataTypeID id, const OpRef& op, TCVNotifyState st) override {
    return Event(this, id, op, st);
  }
  TTROperationEvent Event;
};

// The fields of an extensible PCM record as the audio line writes them.
struct TPcmFields {
  std::uint16_t channels, bits, valid;
  std::uint32_t perSec;
  std::uint16_t align;
  std::uint32_t avg, mask;
};
inline void ExpectPcmFormat(const TFVWaveFormatExtensible& w, const TPcmFields& e) {
  EXPECT_EQ(w.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
  EXPECT_EQ(w.Format.cbSize, 22);
  EXPECT_EQ(w.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
  EXPECT_EQ(w.Format.nChannels, e.channels);
  EXPECT_EQ(w.Format.wBitsPerSample, e.bits);
  EXPECT_EQ(w.Samples.wValidBitsPerSample, e.valid);
  EXPECT_EQ(w.Format.nSamplesPerSec, e.perSec);
  EXPECT_EQ(w.Format.nBlockAlign, e.align);
  EXPECT_EQ(w.Format.nAvgBytesPerSec, e.avg);
  EXPECT_EQ(w.dwChannelMask, e.mask);
}

// A 16-bit buffer whose sample (f, c) is AValue(f, c).
template <class F>
Ref<IFVAudioBuffer> Audio16(Cardinal ARate, Cardinal AChannels, Cardinal AFrames, F AValue) {
  Ref<IFVAudioBuffer> b = TFVAudioBuffer::CreateSize(ARate, 16, AChannels, AFrames);
  for (Cardinal f = 0; f < AFrames; ++f)
    for (Cardinal c = 0; c < AChannels; ++c)
      b->SetItem(f, c, AValue(f, c));
  return b;
}

// The block an audio buffer handle references.
inline const void* BlockOf(const Ref<ITRData>& ABuffer) {
  TFVAudioBuffer* a = TFVAudioBuffer::ObjectOf(ABuffer.get());
  return a ? static_cast<const void*>(a->GetBuffer()) : nullptr;
}

inline std::vector<double> RealsOf(const Ref<ITRData>& ABuffer) {
  Ref<ITRRealBuffer> r;
  if (!Supports<ITRRealBuffer>(ABuffer, r))
    return {};
  return std::vector<double>(r->Read(), r->Read() + r->GetSize());
}

}  // namespace streamtest
