// LADSPA effects through our DMO layer against libavfilter's ladspa filter:
// 60 s of 44.1 kHz stereo in 2048-frame buffers, interleaved float in and out
// on both sides (the filter graph converts to and from the planar layout the
// plugins run on, as our object deinterleaves and interleaves).
//
//   dmo_amp_stereo        IMediaObject ProcessInput/ProcessOutput   ladspa amp_stereo
//   dmo_tap_stereo_echo   the same                                  ladspa tap_stereo_echo
//   dmo_flanger           the same (mono plugin, one per channel)   ladspa flanger
//   dmo_inplace_amp       IMediaObjectInPlace::Process              ladspa amp_stereo
#ifndef __STDC_CONSTANT_MACROS
#define __STDC_CONSTANT_MACROS
#endif
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/Compare.h"
#include "platform/com/ComApi.h"
#include "platform/dmo/DmoApi.h"
#include "platform/mm/MMTypes.h"

namespace {

// Each case pairs one LADSPA plugin hosted by a media object with the same plugin inside a
// libavfilter graph, both given the same control values and the same generated input. The
// constructors of Ours and Lavfi do the loading and the format negotiation, so the closures handed
// to fvbench::Compare only push blocks and collect output. Each side writes into an Out vector of
// its own, sized in advance. The cases are registered while the program's static objects are
// initialised.
constexpr int kRate = 44100;
// 2,646,000 frames, or 5,292,000 floats in stereo. That is 1291 full buffers and a last one of
// 2032 frames, so the loops below take the smaller of a buffer and the rest.
constexpr std::size_t kFrames = 60 * kRate;
constexpr std::size_t kBuffer = 2048;

// A view of memory it does not own: Data points into the input or into Out, which must outlive it.
// Max and Length count bytes, not frames.
class TDmoBenchBuffer : public TInterfacedObject, public IMediaBuffer {
public:
  FV_INTERFACES(IMediaBuffer)
  TDmoBenchBuffer(BYTE* data, DWORD max) : Data(data), Max(max) {}
  HRESULT SetLength(DWORD cb) override {
    Length = cb;
    return S_OK;
  }
  HRESULT GetMaxLength(DWORD* p) override {
    *p = Max;
    return S_OK;
  }
  // Either pointer may be null, as a caller may want only the address or only the length.
  HRESULT GetBufferAndLength(BYTE** pp, DWORD* pl) override {
    if (pp)
      *pp = Data;
    if (pl)
      *pl = Length;
    return S_OK;
  }
  BYTE* Data;
  DWORD Max;
  DWORD Length = 0;
};

// Interleaved, left sample first. A step of 0.0627 radians a sample is about 440 Hz at 44100
// samples a second, and 0.0941 is about 660 Hz, so the channels differ and both peak at 0.4.
std::vector<float> BenchInput() {
  std::vector<float> v(kFrames * 2);
  for (std::size_t i = 0; i < kFrames; ++i) {
    v[2 * i] = static_cast<float>(0.4 * std::sin(i * 0.0627));
    v[2 * i + 1] = static_cast<float>(0.4 * std::sin(i * 0.0941));
  }
  return v;
}

struct Ours {
  Ref<IMediaObject> Mo;
  Ref<IMediaObjectInPlace> InPlace;
  std::vector<float> Out;
  Ours(std::uint32_t id, const std::vector<std::pair<DWORD, float>>& values) : Out(kFrames * 2) {
    rtl::InitializeUnit(dmo::DmoUnit);
    if (CoCreateInstance(dmo::LadspaClassId(id), nullptr, CLSCTX_INPROC, IMediaObject::IID,
                         reinterpret_cast<void**>(Mo.out())) != S_OK)
      throw std::runtime_error("no DMO for plugin " + std::to_string(id));
    // Tag 3 is IEEE float. A frame is 2 channels of 4 bytes, hence the block alignment of 8 and
    // 44100 * 8 = 352,800 bytes a second.
    WAVEFORMATEX w{3, 2, kRate, kRate * 8, 8, 32, 0};
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = MEDIASUBTYPE_IEEE_FLOAT;
    mt.formattype = FORMAT_WaveFormatEx;
    mt.cbFormat = sizeof w;
    // The format block is the local w, not task memory, so mt must not be freed as a media type
    // that owns its block.
    mt.pbFormat = reinterpret_cast<BYTE*>(&w);
    // A media object needs its types on both streams before it can process; the same type serves
    // both, as the effect changes neither rate nor layout.
    if (Mo->SetInputType(0, &mt, 0) != S_OK || Mo->SetOutputType(0, &mt, 0) != S_OK)
      throw std::runtime_error("types refused");
    Ref<IMediaParams> p;
    Supports<IMediaParams>(Mo, p);
    for (const auto& [i, v] : values)
      p->SetParam(i, v);
    // Only RunInPlace uses this interface; Run goes through Mo.
    Supports<IMediaObjectInPlace>(Mo, InPlace);
  }
  void Run(const std::vector<float>& in) {
    for (std::size_t at = 0; at < in.size(); at += kBuffer * 2) {
      // A full block is 4096 floats, 16,384 bytes; the last one is 2032 frames, 16,256 bytes.
      const DWORD bytes = static_cast<DWORD>(std::min(kBuffer * 2, in.size() - at) * sizeof(float));
      Ref<TDmoBenchBuffer> src(Create<TDmoBenchBuffer>(const_cast<BYTE*>(reinterpret_cast<const BYTE*>(&in[at])), bytes));
      // Length starts at zero, so without this line the object would be handed an empty input
      // buffer.
      src->Length = bytes;
      // The output buffer lies directly over the matching part of Out, so no copy follows. Its
      // Length stays zero until the object sets it.
      Ref<TDmoBenchBuffer> dst(Create<TDmoBenchBuffer>(reinterpret_cast<BYTE*>(&Out[at]), bytes));
      Mo->ProcessInput(0, src.get(), 0, 0, 0);
      DMO_OUTPUT_DATA_BUFFER ob{dst.get(), 0, 0, 0};
      DWORD status = 0;
      Mo->ProcessOutput(0, 1, &ob, &status);
    }
  }
  void RunInPlace(const std::vector<float>& in) {
    // Processing overwrites Out, so each run starts again from the input; otherwise the effect
    // would be applied to the result of the run before. The copy is part of the timed work.
    std::memcpy(Out.data(), in.data(), in.size() * sizeof(float));
    for (std::size_t at = 0; at < Out.size(); at += kBuffer * 2) {
      const ULONG bytes = static_cast<ULONG>(std::min(kBuffer * 2, Out.size() - at) * sizeof(float));
      InPlace->Process(bytes, reinterpret_cast<BYTE*>(&Out[at]), 0, DMO_INPLACE_NORMAL);
    }
  }
};

struct Lavfi {
  AVFilterGraph* Graph = nullptr;
  AVFilterContext* Src = nullptr;
  AVFilterContext* Sink = nullptr;
  AVFrame* In = nullptr;
  AVFrame* Got = nullptr;
  std::vector<float> Out;
  // Counts on from one Run to the next, because the graph stays open and expects rising
  // timestamps: the second Run starts at 2,646,000.
  std::int64_t Pts = 0;
  explicit Lavfi(const std::string& filter) : Out(kFrames * 2) {
    Graph = avfilter_graph_alloc();
    const std::string args = "time_base=1/44100:sample_rate=44100:sample_fmt=flt:channel_layout=stereo";
    if (avfilter_graph_create_filter(&Src, avfilter_get_by_name("abuffer"), "in", args.c_str(), nullptr, Graph) < 0 ||
        avfilter_graph_create_filter(&Sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, Graph) < 0)
      throw std::runtime_error("filter graph");
    // The names are seen from the parsed chain's outside: our source's open output feeds the
    // chain's "in", and the chain's "out" feeds our sink's open input.
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    // Duplicated with av_strdup because avfilter_inout_free also frees the name.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = Src;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = Sink;
    // The forced interleaved format lets Run copy data[0] alone; planar output would keep the
    // right channel in data[1].
    const std::string desc = filter + ",aformat=sample_fmts=flt:channel_layouts=stereo";
    const int r = avfilter_graph_parse_ptr(Graph, desc.c_str(), &inputs, &outputs, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (r < 0 || avfilter_graph_config(Graph, nullptr) < 0)
      throw std::runtime_error("ladspa filter: " + desc);
    In = av_frame_alloc();
    Got = av_frame_alloc();
  }
  // Src and Sink belong to the graph and are freed with it.
  ~Lavfi() {
    av_frame_free(&In);
    av_frame_free(&Got);
    avfilter_graph_free(&Graph);
  }
  void Run(const std::vector<float>& in) {
    std::size_t outAt = 0;
    for (std::size_t at = 0; at < in.size(); at += kBuffer * 2) {
      const int n = static_cast<int>(std::min(kBuffer * 2, in.size() - at) / 2);
      // The frame is set up anew for each block: pushing it with flags 0 hands its buffer to the
      // graph and leaves the frame blank.
      In->format = AV_SAMPLE_FMT_FLT;
      av_channel_layout_default(&In->ch_layout, 2);
      In->sample_rate = kRate;
      In->nb_samples = n;
      In->pts = Pts;
      Pts += n;
      if (av_frame_get_buffer(In, 0) < 0)
        throw std::runtime_error("frame");
      std::memcpy(In->data[0], &in[at], static_cast<std::size_t>(n) * 2 * sizeof(float));
      if (av_buffersrc_add_frame_flags(Src, In, 0) < 0)
        throw std::runtime_error("push");
      // One push can yield no frame or several, so the sink is read until it has nothing more. No
      // end of stream is sent, which keeps the graph usable for the next Run.
      while (av_buffersink_get_frame(Sink, Got) >= 0) {
        // Cut to the room left in Out; samples past its end are dropped.
        const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(Got->nb_samples) * 2, Out.size() - outAt);
        std::memcpy(&Out[outAt], Got->data[0], count * sizeof(float));
        outAt += count;
        av_frame_unref(Got);
      }
    }
  }
};

// Builds the filter's control list: {3, 2.5} becomes "c0=3.000000|c1=2.500000".
std::string Controls(const std::vector<float>& all) {
  std::string s;
  for (std::size_t i = 0; i < all.size(); ++i)
    s += (i ? "|c" : "c") + std::to_string(i) + "=" + std::to_string(all[i]);
  return s;
}

// A control's position is both its parameter index on our side and its cN number on the peer's.
// The lambda copies file and label as bare pointers, so they must stay valid until it runs, as
// string literals do.
void AddCase(const char* name, std::uint32_t id, const char* file, const char* label, std::vector<float> controls,
             bool inPlace) {
  fvbench::Compare(name, [=] {
    // Made by the first case that runs, then shared by the later ones, so no side may write to it.
    static const std::vector<float> input = BenchInput();
    std::vector<std::pair<DWORD, float>> values;
    for (std::size_t i = 0; i < controls.size(); ++i)
      values.emplace_back(static_cast<DWORD>(i), controls[i]);
    auto ours = std::make_shared<Ours>(id, values);
    auto peer = std::make_shared<Lavfi>(std::string("ladspa=file=/usr/lib/ladspa/") + file + ".so:plugin=" + label +
                                        ":controls=" + Controls(controls));
    // Only our side changes its path here; the peer runs the same graph either way.
    if (inPlace)
      return fvbench::Sides{[ours] { ours->RunInPlace(input); }, [peer] { peer->Run(input); }};
    return fvbench::Sides{[ours] { ours->Run(input); }, [peer] { peer->Run(input); }};
  });
}

// The number selects the plugin for our side, the file and label select it for the peer, so the
// three must name the same plugin or the comparison means nothing.
const int kRegistered = [] {
  AddCase("dmo_amp_stereo", 1049, "amp", "amp_stereo", {0.5f}, false);
  AddCase("dmo_tap_stereo_echo", 2143, "tap_echo", "tap_stereo_echo",
          {30, 40, 45, 20, 0, 0, 0, 1, 0, 0}, false);
  AddCase("dmo_flanger", 1191, "flanger_1191", "flanger", {3, 2.5f, 0.33f, 0.5f}, false);
  AddCase("dmo_inplace_amp", 1049, "amp", "amp_stereo", {0.5f}, true);
  return 0;
}();

}  // namespace
