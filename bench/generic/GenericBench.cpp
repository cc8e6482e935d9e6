// The per-buffer cost of the generic components between a source pin and a
// sink pin, beside GStreamer moving a buffer of the same size from appsrc to
// appsink, in the same run.
//
//  generic_block4k_<h>:   4 KiB byte blocks through TTRGenericFilter.
//  generic_real1024_<h>:  1024-double buffers through TTRGenericReal.
//  generic_audio1024_<h>: 1024-frame 16-bit stereo buffers through the
//                         value-class TFVGenericFilter.
//    <h> is "none" (no handler) or "pass" (a handler that sends the input on).
//  generic_gen1024:       one pull of the value-class TFVGenericGen without a
//                         handler (a 1024-frame 16-bit stereo buffer of
//                         silence) into a device-like sink that claims the pump.
//
// Ours makes one pooled buffer per call and sends it; the peer allocates one
// GstBuffer of the same byte size per call (filled with zeros for the
// generator case), pushes it into appsrc ("push-buffer") and pulls the sample
// from appsink ("pull-sample"), through GStreamer's streaming thread.
#include <gst/gst.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "audio/FVStreamTypes.h"
#include "audio/FVSimpleAudioBuffer.h"
#include "bench/Compare.h"
#include "generic/TRGenericFilter.h"
#include "generic/TRGenericReal.h"
#include "generic/template/FVGenericFilter.h"
#include "generic/template/FVGenericGen.h"
#include "pins/tests/PinTestKit.h"
#include "rtl/UnitInit.h"
#include "signal/streams/TRStreamTypes.h"

namespace {

using pintest::TBox;

void StartUnits() {
  rtl::InitializeUnit(TRStreamTypesUnit);
  rtl::InitializeUnit(FVStreamTypesUnit);
  rtl::InitializeUnit(FVSimpleAudioBufferUnit);
}

TTROperationEvent Counter(long* n) {
  return [n](TCVBasicPin*, PDataTypeID, const OpRef& op, TCVNotifyState) {
    if (OpIs<TCVSuppliedBufferOperation>(op))
      ++*n;
    return TCVNotifyResult(0);
  };
}

// appsrc ! appsink, playing; one call moves one buffer of Size bytes.
class TGstPair {
public:
  TGstPair(std::size_t ASize, bool AZeroed) : FSize(ASize), FZeroed(AZeroed) {
    static const bool inited = (gst_init(nullptr, nullptr), true);
    (void)inited;
    GError* err = nullptr;
    FPipe = gst_parse_launch("appsrc name=src format=bytes ! appsink name=sink sync=false", &err);
    if (!FPipe || err) {
      const std::string text = err ? err->message : "no pipeline";
      if (err)
        g_error_free(err);
      throw std::runtime_error("appsrc ! appsink: " + text);
    }
    FSrc = gst_bin_get_by_name(GST_BIN(FPipe), "src");
    FSink = gst_bin_get_by_name(GST_BIN(FPipe), "sink");
    gst_element_set_state(FPipe, GST_STATE_PLAYING);
  }
  ~TGstPair() {
    gst_element_set_state(FPipe, GST_STATE_NULL);
    gst_object_unref(FSrc);
    gst_object_unref(FSink);
    gst_object_unref(FPipe);
  }
  void Move() {
    GstBuffer* b = gst_buffer_new_allocate(nullptr, FSize, nullptr);
    if (FZeroed)
      gst_buffer_memset(b, 0, 0, FSize);
    GstFlowReturn ret = GST_FLOW_OK;
    g_signal_emit_by_name(FSrc, "push-buffer", b, &ret);
    gst_buffer_unref(b);
    GstSample* s = nullptr;
    g_signal_emit_by_name(FSink, "pull-sample", &s);
    if (!s || ret != GST_FLOW_OK)
      throw std::runtime_error("appsink gave no sample");
    gst_sample_unref(s);
  }

private:
  std::size_t FSize;
  bool FZeroed;
  GstElement* FPipe = nullptr;
  GstElement* FSrc = nullptr;
  GstElement* FSink = nullptr;
};

// A source box, filter F and a counting sink box; Make() gives one buffer.
template <class F, class SourcePin, class SinkPin>
struct TChain {
  TChain() {
    StartUnits();
    form.reset(Create<TBox>(nullptr));
    up = Create<TBox>(form.get());
    down = Create<TBox>(form.get());
    filter = Create<F>(form.get());
    src = up->Add(Create<SourcePin>(up, up->Lock, nullptr, TTROperationEvent()));
    sink = down->Add(Create<SinkPin>(down, down->Lock, Counter(&received)));
    if (!filter->InputPin()->Connect(src) || !sink->Connect(filter->OutputPin()))
      throw std::runtime_error("the chain does not link");
  }
  std::unique_ptr<TBox, TObjectFree> form;
  TBox* up = nullptr;
  TBox* down = nullptr;
  F* filter = nullptr;
  SourcePin* src = nullptr;
  SinkPin* sink = nullptr;
  long received = 0;
};

template <class Chain, class MakeBuffer, class SetHandler>
fvbench::Sides FilterCase(bool AHandler, std::size_t ABytes, MakeBuffer AMake, SetHandler ASet) {
  auto chain = std::make_shared<Chain>();
  if (AHandler)
    ASet(chain->filter);
  auto gst = std::make_shared<TGstPair>(ABytes, false);
  return {[chain, AMake] { chain->src->SubmitBuffer(Ref<ITRData>(AMake())); }, [gst] { gst->Move(); }};
}

using BlockChain = TChain<TTRGenericFilter, TTRCVBinarySourcePin, TTRCVBinarySinkPin>;
using RealChain = TChain<TTRGenericReal, TTRCVRealSourcePin, TTRCVRealSinkPin>;
using AudioChain = TChain<fvtemplate::TFVGenericFilter, TFVCVAudioSourcePin, TFVCVAudioSinkPin>;

void RegisterFilterCases() {
  for (bool handler : {false, true}) {
    const std::string h = handler ? "pass" : "none";
    fvbench::Compare("generic_block4k_" + h, [handler] {
      return FilterCase<BlockChain>(
          handler, 4096, [] { return TTRBlockBuffer::CreateSize(4096); },
          [](TTRGenericFilter* f) {
            f->SetOnFilterData(TTRGenericFilter::TTRFilterNotify(
                [](TObject*, TTRCBlockBuffer, TTRCBlockBuffer&, bool&) {}));
          });
    });
    fvbench::Compare("generic_real1024_" + h, [handler] {
      return FilterCase<RealChain>(
          handler, 1024 * sizeof(double), [] { return TTRRealBuffer::CreateSize(1024); },
          [](TTRGenericReal* f) {
            f->SetOnFilterData(
                TTRGenericReal::TTRFilterNotify([](TObject*, TTRCRealBuffer, TTRCRealBuffer&, bool&) {}));
          });
    });
    fvbench::Compare("generic_audio1024_" + h, [handler] {
      auto sides = FilterCase<AudioChain>(
          handler, 4096, [] { return TFVAudioBuffer::CreateSize(44100, 16, 2, 1024); },
          [](fvtemplate::TFVGenericFilter* f) {
            f->SetOnFilterData(fvtemplate::TFVGenericFilter::TFVAudioFilterNotify(
                [](TObject*, TFVCAudioBuffer, TFVCAudioBuffer&, bool&) {}));
          });
      return sides;
    });
  }
}

// A device-like sink: claims the pump and pulls one buffer per call.
class TPuller : public TBox {
public:
  explicit TPuller(TComponent* owner) : TBox(owner) {
    Pin = Add(Create<TFVCVAudioSinkPin>(
        this, Lock, TTROperationEvent([this](TCVBasicPin*, PDataTypeID, const OpRef& op, TCVNotifyState) {
          if (auto* r = OpAs<TCVPumpRequestOperation>(op)) {
            r->Pump = this;
            r->PumpType = ptHardware;
          } else if (OpIs<TCVSuppliedBufferOperation>(op)) {
            ++Received;
          }
          return TCVNotifyResult(0);
        })));
  }
  TFVCVAudioSinkPin* Pin = nullptr;
  long Received = 0;
};

struct TGenChain {
  TGenChain() {
    StartUnits();
    form.reset(Create<TBox>(nullptr));
    gen = Create<fvtemplate::TFVGenericGen>(form.get());
    gen->AudioFormat()->SetSampleRate(44100);
    gen->AudioFormat()->SetBits(16);
    gen->AudioFormat()->SetCountChannels(2);
    gen->AudioFormat()->SetBufferSize(1024);
    puller = Create<TPuller>(form.get());
    if (!puller->Pin->Connect(gen->OutputPin()))
      throw std::runtime_error("the generator does not link");
  }
  std::unique_ptr<TBox, TObjectFree> form;
  fvtemplate::TFVGenericGen* gen = nullptr;
  TPuller* puller = nullptr;
};

const int registered = (RegisterFilterCases(), fvbench::Compare("generic_gen1024", [] {
                          auto chain = std::make_shared<TGenChain>();
                          auto gst = std::make_shared<TGstPair>(4096, true);
                          return fvbench::Sides{[chain] { chain->puller->Pin->MasterPump(chain->puller); },
                                                [gst] { gst->Move(); }};
                        }));

}  // namespace
