// The run time's multiplexers writing files, beside libavformat's muxers
// writing the same packets, timed in the same run: 60 s of 44.1 kHz stereo
// 16-bit PCM in 1024-frame packets, from building the graph (the muxer's
// context) to the closed file.
//  dsmux_wav  the audio push source (its samples point into the packets),
//             the WAV multiplexer and the File Writer
//             (ICaptureGraphBuilder2::SetOutputFileName), beside the wav muxer
//  dsmux_avi  the same through the AVI multiplexer, beside the avi muxer
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "audio/FVWaveFormat.h"
#include "bench/Compare.h"
#include "directshow/DSBaseClass.h"
#include "directshow/DSBaseClassSources.h"
#include "platform/com/ComApi.h"
#include "platform/dshow/DShowGraph.h"
#include "platform/dshow/DShowRuntime.h"
#include "signal/buffers/TRInternalStore.h"

namespace {

constexpr int kMuxRate = 44100, kMuxChannels = 2, kMuxFrameBytes = 4;
constexpr long kMuxPacketFrames = 1024;
constexpr long kMuxPacketBytes = kMuxPacketFrames * kMuxFrameBytes;
constexpr int kMuxPackets = kMuxRate * 60 / kMuxPacketFrames;

void MuxCheck(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(what);
}

void MuxStart() {
  static const bool started = [] {
    rtl::InitializeUnit(dshow::DShowUnit);
    av_log_set_level(AV_LOG_ERROR);
    return true;
  }();
  (void)started;
}

// The packets' bytes: noise, made once.
const std::vector<std::uint8_t>& MuxSamples() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> v(std::size_t(kMuxPackets) * kMuxPacketBytes);
    std::uint32_t x = 5;
    for (auto& b : v) {
      x = x * 1103515245u + 12345u;
      b = std::uint8_t(x >> 24);
    }
    return v;
  }();
  return bytes;
}

const TFVWaveFormatExtensible& MuxFormat() {
  static const TFVWaveFormatExtensible f = FVMakeWaveFormat(kMuxRate, 16, kMuxChannels, 3);
  return f;
}

// The packets' container: the push source's samples point into the
// packets and hold it, as a logger's hold its buffers' blocks (no copy on
// either side: the peer's packets point into the same bytes).
TTRSmartBuffer* MuxContainer() {
  static TTRSmartBuffer* const block = [] {
    auto* b = new TTRSmartBuffer();
    b->AddReff(true);  // the benchmark's own, for the process
    return b;
  }();
  return block;
}

// The run time's audio push source, fed the packets with their times.
bool MuxPush(TDSAudioSourceFilter* source) {
  const auto& all = MuxSamples();
  for (int i = 0; i < kMuxPackets; ++i) {
    const REFERENCE_TIME start = REFERENCE_TIME(i) * kMuxPacketFrames * 10000000 / kMuxRate;
    const REFERENCE_TIME stop = REFERENCE_TIME(i + 1) * kMuxPacketFrames * 10000000 / kMuxRate;
    if (!source->SendSharedData(MuxContainer(), all.data() + std::size_t(i) * kMuxPacketBytes, kMuxPacketBytes,
                                start, stop, true))
      return false;
  }
  return source->SourcePin()->DeliverEndOfStream() == S_OK;
}

void OursMux(const GUID& subtype, const std::string& file) {
  Ref<IGraphBuilder> graph;
  MuxCheck(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.out()) == S_OK,
           "graph not made");
  Ref<ICaptureGraphBuilder2> builder;
  MuxCheck(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                            builder.out()) == S_OK,
           "builder not made");
  MuxCheck(builder->SetFiltergraph(graph.get()) == S_OK, "builder");
  Ref<TDSAudioSourceFilter> source(Create<TDSAudioSourceFilter>(GUID_NULL));
  source->SetFormat(MuxFormat(), false, static_cast<Integer>(1024000 / kMuxRate));
  MuxCheck(graph->AddFilter(source.get(), u"source") == S_OK, "add");
  Ref<IBaseFilter> mux;
  const std::u16string name = com::ToWide(file);
  MuxCheck(builder->SetOutputFileName(&subtype, name.c_str(), reinterpret_cast<IBaseFilter**>(mux.out()), nullptr) ==
               S_OK,
           "no multiplexer");
  MuxCheck(builder->RenderStream(nullptr, &MEDIATYPE_Audio, static_cast<IBaseFilter*>(source.get()), nullptr,
                                 mux.get()) == S_OK,
           "not connected");
  MuxCheck(As<IMediaFilter>(graph)->SetSyncSource(nullptr) == S_OK, "no clock refused");
  MuxCheck(As<IMediaControl>(graph)->Run() == S_OK, "run failed");
  MuxCheck(MuxPush(source.get()), "push failed");
  long code = 0;
  MuxCheck(As<IMediaEvent>(graph)->WaitForCompletion(60000, &code) == S_OK && code == EC_COMPLETE, "no completion");
  As<IMediaControl>(graph)->Stop();
  graph->RemoveFilter(source.get());
}

// libavformat's muxer `format` writing the same packets.
void PeerMux(const char* format, const std::string& file) {
  const auto& all = MuxSamples();
  AVFormatContext* fmt = nullptr;
  MuxCheck(avformat_alloc_output_context2(&fmt, nullptr, format, file.c_str()) >= 0, "no muxer");
  AVStream* st = avformat_new_stream(fmt, nullptr);
  st->time_base = AVRational{1, kMuxRate};
  st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  st->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
  st->codecpar->sample_rate = kMuxRate;
  av_channel_layout_default(&st->codecpar->ch_layout, kMuxChannels);
  st->codecpar->bits_per_coded_sample = 16;
  st->codecpar->block_align = kMuxFrameBytes;
  st->codecpar->bit_rate = kMuxRate * kMuxFrameBytes * 8;
  MuxCheck(avio_open(&fmt->pb, file.c_str(), AVIO_FLAG_WRITE) >= 0, "the file did not open");
  MuxCheck(avformat_write_header(fmt, nullptr) >= 0, "no header");
  AVPacket* pkt = av_packet_alloc();
  for (int i = 0; i < kMuxPackets; ++i) {
    pkt->data = const_cast<std::uint8_t*>(all.data() + std::size_t(i) * kMuxPacketBytes);
    pkt->size = int(kMuxPacketBytes);
    pkt->pts = pkt->dts = std::int64_t(i) * kMuxPacketFrames;
    pkt->duration = kMuxPacketFrames;
    pkt->stream_index = st->index;
    av_packet_rescale_ts(pkt, AVRational{1, kMuxRate}, st->time_base);
    MuxCheck(av_write_frame(fmt, pkt) >= 0, "a write failed");
  }
  pkt->data = nullptr;
  pkt->size = 0;
  av_packet_free(&pkt);
  MuxCheck(av_write_trailer(fmt) >= 0, "no trailer");
  avio_closep(&fmt->pb);
  avformat_free_context(fmt);
}

int MuxRegister(const char* name, const GUID& subtype, const char* format, const char* ext) {
  return fvbench::Compare(name, [&subtype, format, ext] {
    MuxStart();
    MuxSamples();
    const std::string base = "/tmp/bench_dsmux_" + std::to_string(::getpid());
    const std::string ours = base + "_ours." + ext, peer = base + "_peer." + ext;
    return fvbench::Sides{[ours, &subtype] {
                            OursMux(subtype, ours);
                            std::remove(ours.c_str());
                          },
                          [peer, format] {
                            PeerMux(format, peer);
                            std::remove(peer.c_str());
                          }};
  });
}

const int kMuxWav = MuxRegister("dsmux_wav", MEDIASUBTYPE_WAVE, "wav", "wav");
const int kMuxAvi = MuxRegister("dsmux_avi", MEDIASUBTYPE_Avi, "avi", "avi");

}  // namespace
