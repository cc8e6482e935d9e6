// Compressed files through the media run time, beside what users run instead,
// timed in the same run. The files (mp3, flac, Ogg Vorbis, AAC in m4a) are
// 60 s of 44.1 kHz stereo noise and sweep, made once by sox and ffmpeg into
// the build folder.
//
//  dsdecode_<fmt>         the file's source, the decoder the graph takes for
//                         the format (flac: the FLAC decoder on libFLAC; the
//                         others: the FFmpeg audio decoder) with its first
//                         output type (the codec's own sample format,
//                         packed) and the Null Renderer, no clock, from
//                         building the graph to its teardown; beside a
//                         libavformat/libavcodec/libswresample loop making
//                         the same packed PCM
//  dsdecode_<fmt>_vs_gst  the same graph beside
//                         "filesrc ! decodebin ! audioconvert ! fakesink"
//  dsplay_<fmt>           RenderFile on ALSA's "null" PCM (our ALSA backend),
//                         run on the renderer's clock to the end; CPU seconds
//                         of the process per second of audio, beside playbin
//                         on the same file with "alsasink device=null" (or,
//                         where GStreamer has no ALSA plugin, "fakesink
//                         sync=true"). Our renderer presents each sample at
//                         its time on its clock, so it keeps real time even on
//                         the null PCM: the files are 5 s long.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#ifdef FV_HAVE_GSTREAMER
#include "bench/GstPeer.h"
#endif

#include "bench/Compare.h"
#include "bench/CpuTime.h"
#include "directshow/DSBaseClass.h"
#include "platform/com/ComApi.h"
#include "platform/dshow/DShowFFmpeg.h"
#include "platform/dshow/DShowFlac.h"
#include "platform/dshow/DShowGraph.h"
#include "platform/dshow/DShowRuntime.h"
#include "platform/mm/AlsaWaveDevice.h"
#include "platform/mm/WaveBackend.h"

namespace {

constexpr int kDecSeconds = 60;
constexpr int kPlaySeconds = 5;  // both sides play in real time

void DecCheck(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(what);
}

void DecStart() {
  static const bool started = [] {
    rtl::InitializeUnit(dshow::DShowUnit);
    mm::AlsaWaveOptions o;
    o.outputs = {"null"};
    o.default_output = "null";
    mm::SetWaveBackends({mm::CreateAlsaWaveBackend(o)});
    av_log_set_level(AV_LOG_ERROR);
#ifdef FV_HAVE_GSTREAMER
    gst_init(nullptr, nullptr);
#endif
    return true;
  }();
  (void)started;
}

struct DecFormat {
  const char* name;     // the line's <fmt>
  const char* file;     // in the build folder
  const char* encoder;  // ffmpeg's options from the wave file
  const CLSID* decoder;  // the decoder the graph takes for it
};

const DecFormat kDecFormats[] = {
    {"mp3", "dsdecode.mp3", "-c:a libmp3lame -b:a 192k", &dshow::CLSID_FFmpegAudioDecoder},
    {"flac", "dsdecode.flac", "-c:a flac", &dshow::CLSID_FlacAudioDecoder},
    {"vorbis", "dsdecode.ogg", "-c:a libvorbis -q:a 5", &dshow::CLSID_FFmpegAudioDecoder},
    {"aac", "dsdecode.m4a", "-c:a aac -b:a 192k", &dshow::CLSID_FFmpegAudioDecoder},
};

// The file of a format, `seconds` long, made on first use (and kept in the
// build folder).
std::string DecFile(const DecFormat& f, int seconds = kDecSeconds) {
  const std::filesystem::path dir = FV_DSDECODE_DIR;
  const std::string tag = seconds == kDecSeconds ? "" : "_" + std::to_string(seconds) + "s";
  const std::string wav = (dir / ("dsdecode_source" + tag + ".wav")).string();
  const std::filesystem::path name = f.file;
  const std::string path = (dir / (name.stem().string() + tag + name.extension().string())).string();
  std::error_code ec;
  if (!std::filesystem::exists(wav, ec)) {
    const std::string cmd = "sox -R -n -r 44100 -c 2 -b 16 '" + wav + ".tmp.wav' synth " + std::to_string(seconds) +
                            " pinknoise sine 200-4000 vol 0.7 2>/dev/null && mv '" + wav + ".tmp.wav' '" + wav + "'";
    DecCheck(std::system(cmd.c_str()) == 0, "sox could not make the source file");
  }
  if (!std::filesystem::exists(path, ec)) {
    const std::string tmp = path + ".tmp" + name.extension().string();
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -i '" + wav + "' " + f.encoder + " '" + tmp +
                            "' && mv '" + tmp + "' '" + path + "'";
    DecCheck(std::system(cmd.c_str()) == 0, "ffmpeg could not make the file");
  }
  return path;
}

Ref<IBaseFilter> DecMake(const CLSID& clsid) {
  Ref<IBaseFilter> f;
  DecCheck(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.out()) == S_OK,
           "filter not made");
  return f;
}

Ref<IGraphBuilder> DecGraph() {
  Ref<IGraphBuilder> g;
  DecCheck(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, g.out()) == S_OK,
           "graph not made");
  return g;
}

void DecRunToEnd(IGraphBuilder* graph, bool clock) {
  if (!clock)
    DecCheck(As<IMediaFilter>(graph)->SetSyncSource(nullptr) == S_OK, "no clock refused");
  DecCheck(As<IMediaControl>(graph)->Run() == S_OK, "run failed");
  long code = 0;
  DecCheck(As<IMediaEvent>(graph)->WaitForCompletion(600000, &code) == S_OK && code == EC_COMPLETE,
           "no completion");
  As<IMediaControl>(graph)->Stop();
}

// Source, decoder, Null Renderer, as fast as it goes.
void OursDecode(const std::string& path, const CLSID& decoderClass) {
  Ref<IGraphBuilder> graph = DecGraph();
  Ref<IBaseFilter> source;
  const std::u16string wide = com::ToWide(path);
  DecCheck(graph->AddSourceFilter(wide.c_str(), u"source", reinterpret_cast<IBaseFilter**>(source.out())) == S_OK,
           "source");
  Ref<IBaseFilter> decoder = DecMake(decoderClass);
  DecCheck(graph->AddFilter(decoder.get(), u"decoder") == S_OK, "add");
  Ref<IBaseFilter> null = DecMake(CLSID_NullRenderer);
  DecCheck(graph->AddFilter(null.get(), u"null") == S_OK, "add");
  DecCheck(graph->ConnectDirect(QBDSGetPin(source.get(), PINDIR_OUTPUT).get(),
                                QBDSGetPin(decoder.get(), PINDIR_INPUT).get(), nullptr) == S_OK,
           "connect source");
  DecCheck(graph->ConnectDirect(QBDSGetPin(decoder.get(), PINDIR_OUTPUT).get(),
                                QBDSGetPin(null.get(), PINDIR_INPUT).get(), nullptr) == S_OK,
           "connect decoder");
  DecRunToEnd(graph.get(), false);
}

// libavformat, libavcodec and libswresample to the codec's own format,
// packed, as the decoder's first output type; the PCM lands in one buffer.
void LibavDecode(const std::string& path, std::vector<std::uint8_t>& pcm) {
  AVFormatContext* fmt = nullptr;
  DecCheck(avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) == 0, "libavformat did not open");
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const auto done = [&] {
    av_frame_free(&frame);
    av_packet_free(&pkt);
    swr_free(&swr);
    avcodec_free_context(&codec);
    avformat_close_input(&fmt);
  };
  try {
    DecCheck(avformat_find_stream_info(fmt, nullptr) >= 0, "no stream info");
    const AVCodec* dec = nullptr;
    const int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &dec, 0);
    DecCheck(stream >= 0 && dec, "no audio stream");
    codec = avcodec_alloc_context3(dec);
    DecCheck(codec && avcodec_parameters_to_context(codec, fmt->streams[stream]->codecpar) >= 0 &&
                 avcodec_open2(codec, dec, nullptr) == 0,
             "codec not opened");
    const AVSampleFormat out = av_get_packed_sample_fmt(codec->sample_fmt);
    const int bytes = av_get_bytes_per_sample(out) * codec->ch_layout.nb_channels;
    DecCheck(swr_alloc_set_opts2(&swr, &codec->ch_layout, out, codec->sample_rate, &codec->ch_layout,
                                 codec->sample_fmt, codec->sample_rate, 0, nullptr) == 0 &&
                 swr_init(swr) == 0,
             "converter not made");
    std::size_t at = 0;
    const auto take = [&] {
      while (avcodec_receive_frame(codec, frame) == 0) {
        const int room = swr_get_out_samples(swr, frame->nb_samples);
        if (pcm.size() < at + static_cast<std::size_t>(room) * bytes)
          pcm.resize(at + static_cast<std::size_t>(room) * bytes + (1 << 20));
        std::uint8_t* o[1] = {pcm.data() + at};
        const int made = swr_convert(swr, o, room, const_cast<const std::uint8_t**>(frame->extended_data),
                                     frame->nb_samples);
        if (made > 0)
          at += static_cast<std::size_t>(made) * bytes;
        av_frame_unref(frame);
      }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == stream && avcodec_send_packet(codec, pkt) >= 0)
        take();
      av_packet_unref(pkt);
    }
    avcodec_send_packet(codec, nullptr);
    take();
    DecCheck(at > 0, "nothing decoded");
  } catch (...) {
    done();
    throw;
  }
  done();
}

#ifdef FV_HAVE_GSTREAMER
// Runs a pipeline to its end of stream.
void GstRun(GstElement* pipe) {
  const bool ok = fvbench::GstPlayToEnd(pipe);
  gst_object_unref(pipe);
  DecCheck(ok, "the pipeline failed");
}

void GstDecode(const std::string& path) {
  GstRun(fvbench::GstParse("filesrc location=" + path + " ! decodebin ! audioconvert ! fakesink"));
}

// The peer's audio sink: alsasink on the null PCM where GStreamer has its
// ALSA plugin (gstreamer1.0-alsa), else fakesink on the pipeline's clock,
// which keeps real time as our renderer does.
const char* GstPlaySinkName() {
  static const char* const name = [] {
    if (GstElementFactory* e = gst_element_factory_find("alsasink")) {
      gst_object_unref(e);
      return "alsasink";
    }
    std::fprintf(stderr, "dsplay: GStreamer has no alsasink here; the peer plays into fakesink sync=true\n");
    return "fakesink";
  }();
  return name;
}

void GstPlay(const std::string& path) {
  GstElement* play = gst_element_factory_make("playbin", nullptr);
  GstElement* sink = gst_element_factory_make(GstPlaySinkName(), nullptr);
  if (!play || !sink) {
    if (play)
      gst_object_unref(play);
    if (sink)
      gst_object_unref(sink);
    throw std::runtime_error("no playbin or audio sink");
  }
  if (std::string(GstPlaySinkName()) == "alsasink")
    g_object_set(sink, "device", "null", nullptr);
  else
    g_object_set(sink, "sync", TRUE, nullptr);
  gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
  g_object_set(play, "uri", uri, "audio-sink", sink, nullptr);
  g_free(uri);
  GstRun(play);
}

// GStreamer decodes the format: AAC needs a decoder outside the base and
// good plugin sets (gstreamer1.0-libav's avdec_aac, or faad).
void GstCanDecode(const DecFormat& f) {
  if (std::string(f.name) != "aac")
    return;
  for (const char* name : {"avdec_aac", "faad", "fdkaacdec"})
    if (GstElementFactory* e = gst_element_factory_find(name)) {
      gst_object_unref(e);
      return;
    }
  throw std::runtime_error("GStreamer has no AAC decoder here (gstreamer1.0-libav is not installed)");
}
#endif

int RegisterDecodeLines() {
  for (const DecFormat& f : kDecFormats) {
    fvbench::Compare(std::string("dsdecode_") + f.name, [&f] {
      DecStart();
      const std::string path = DecFile(f);
      auto pcm = std::make_shared<std::vector<std::uint8_t>>();
      fvbench::Sides sides;
      sides.ours = [path, &f] { OursDecode(path, *f.decoder); };
      sides.peer = [path, pcm] { LibavDecode(path, *pcm); };
      return sides;
    });
#ifdef FV_HAVE_GSTREAMER
    fvbench::Compare(std::string("dsdecode_") + f.name + "_vs_gst", [&f] {
      DecStart();
      GstCanDecode(f);
      const std::string path = DecFile(f);
      fvbench::Sides sides;
      sides.ours = [path, &f] { OursDecode(path, *f.decoder); };
      sides.peer = [path] { GstDecode(path); };
      return sides;
    });
#endif
  }
  return 0;
}
const int decode_lines = RegisterDecodeLines();

// ----------------------------------------------------------------- playback
void PlayOurs(benchmark::State& state, const DecFormat* f) {
  try {
    DecStart();
    const std::string path = DecFile(*f, kPlaySeconds);
    const std::u16string wide = com::ToWide(path);
    for (auto _ : state) {
      const double t0 = fvbench::ProcessCpuSeconds();
      {
        Ref<IGraphBuilder> graph = DecGraph();
        DecCheck(graph->RenderFile(wide.c_str(), nullptr) == S_OK, "RenderFile failed");
        DecRunToEnd(graph.get(), true);
      }
      state.SetIterationTime((fvbench::ProcessCpuSeconds() - t0) / kPlaySeconds);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

#ifdef FV_HAVE_GSTREAMER
void PlayGst(benchmark::State& state, const DecFormat* f) {
  try {
    DecStart();
    GstCanDecode(*f);
    const std::string path = DecFile(*f, kPlaySeconds);
    for (auto _ : state) {
      const double t0 = fvbench::ProcessCpuSeconds();
      GstPlay(path);
      state.SetIterationTime((fvbench::ProcessCpuSeconds() - t0) / kPlaySeconds);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
#endif

int RegisterPlayLines() {
  for (const DecFormat& f : kDecFormats) {
    const std::string name = std::string("dsplay_") + f.name;
    benchmark::RegisterBenchmark((name + "/ours").c_str(), PlayOurs, &f)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(1);
#ifdef FV_HAVE_GSTREAMER
    benchmark::RegisterBenchmark((name + "/peer").c_str(), PlayGst, &f)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(1);
#endif
  }
  return 0;
}
const int play_lines = RegisterPlayLines();

}  // namespace
