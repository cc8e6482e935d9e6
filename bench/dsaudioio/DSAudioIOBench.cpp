// The DirectShow audio logger against peers, timed in the same run: 60 s of
// 44.1 kHz stereo 16-bit audio (sox's noise and sweep) sent in 1024-frame
// buffers, from the start to the closed file.
//  dslogger_pcm  TFVDSAudioLogger writing AVI (push source, AVI multiplexer,
//                File Writer), beside libavformat's AVI muxer writing the same
//                packets
//  dslogger_ima  the same through the run time's IMA ADPCM compressor, beside
//                libavcodec's adpcm_ima_wav encoder into libavformat's AVI
//                muxer
//  dslogger_pcm_newfile  dslogger_pcm with each side's file removed before
//                each run (timed on both): every file a new one, where the
//                other cases write again over the file of the run before
// Both sides read the same memory: the peer's packets point into the blocks
// of the audio buffers the logger is sent (made once, before the timing).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "audio-io/FVDSAudioLogger.h"
#include "audio/FVSimpleAudioBuffer.h"
#include "bench/Compare.h"
#include "bench/SoxFixtures.h"
#include "platform/dshow/DShowRuntime.h"
#include "rtl/Messages.h"
#include "rtl/UnitInit.h"

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kFrameBytes = 4;
constexpr std::size_t kFrames = 1024;

void Check(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(what);
}

void Start() {
  static const bool started = [] {
    rtl::InitializeUnit(FVSimpleAudioBufferUnit);
    rtl::InitializeUnit(FVStreamTypesUnit);
    rtl::InitializeUnit(dshow::DShowUnit);
    av_log_set_level(AV_LOG_ERROR);
    return true;
  }();
  (void)started;
}

// The fixture's samples as raw 16-bit stereo, once.
const std::vector<std::uint8_t>& Samples() {
  static const std::vector<std::uint8_t> samples = [] {
    const auto& f = fvbench::SoxFiles();
    Check(f.ok, "sox could not make the WAV");
    const std::string raw = f.dir + "/pcm.raw";
    Check(std::system(("sox -D " + f.pcm + " -t raw " + raw + " 2>/dev/null").c_str()) == 0, "sox could not decode");
    std::ifstream in(raw, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  return samples;
}

// A component with one audio source pin.
class TBenchSource : public TComponent {
public:
  explicit TBenchSource(TComponent* AOwner) : TComponent(AOwner) {
    Pin.reset(Create<TFVCVAudioSourcePin>(this, Lock, Ref<ICVLock>(), TTROperationEvent()));
  }
  void BeforeDestruction() override {
    Pin.reset();
    TComponent::BeforeDestruction();
  }
  Ref<ICVLock> Lock = CVCreateLock();
  PinPtr<TFVCVAudioSourcePin> Pin;
};

// A logger fed by a source; each Run writes the whole stream into the file.
struct OursLogger {
  TComponent* host = nullptr;
  TBenchSource* source = nullptr;
  TFVDSAudioLogger* logger = nullptr;
  TFVWaveFormatExtensible format = FVMakeWaveFormat(kRate, 16, kChannels, 3);
  std::vector<Ref<ITRData>> buffers;
  std::vector<const std::uint8_t*> blocks;  // each buffer's bytes
  std::string file;
  bool fresh;

  OursLogger(const std::string& AFile, bool ima, bool AFresh) : file(AFile), fresh(AFresh) {
    host = Create<TComponent>(nullptr);
    source = Create<TBenchSource>(host);
    logger = Create<TFVDSAudioLogger>(host);
    logger->Graph()->SetOnError(TTRErrorEvent([](TObject*, const String&, Integer, bool& handled) { handled = true; }));
    Check(logger->InputPin()->Connect(source->Pin.get()), "no connection");
    logger->SetFileName(file);
    if (ima) {
      TStringList names;
      TDSCompressionItem::StaticGetCompressorList(&names, CLSID_AudioCompressorCategory);
      String name;
      for (Integer i = 0; i < names.Count(); ++i)
        if (names[i].find("IMA") != String::npos)
          name = names[i];
      Check(!name.empty(), "no IMA ADPCM compressor");
      logger->Compression()->Compressions()->GetItem(0)->SetCompressor(name);
      logger->Compression()->SetEnabled(true);
    }
    // The buffers are made once: the run times the logger, not the source.
    const auto& all = Samples();
    for (std::size_t at = 0; at + kFrames * kFrameBytes <= all.size(); at += kFrames * kFrameBytes) {
      Ref<IFVAudioBuffer> b = TFVAudioBuffer::CreateWaveFormat(&format, kFrames);
      std::uint8_t* bytes = static_cast<std::uint8_t*>(b->Write());
      std::copy(all.data() + at, all.data() + at + kFrames * kFrameBytes, bytes);
      buffers.push_back(Ref<ITRData>(b.get()));
      blocks.push_back(bytes);
    }
  }
  ~OursLogger() { host->Free(); }
  void Run() {
    if (fresh)
      std::remove(file.c_str());
    source->Pin->Notify(MakeOp<TCVStartWaveOperation>(&format, false));
    Check(logger->Ready(), "the logger's graph did not run");
    for (const Ref<ITRData>& b : buffers)
      source->Pin->SubmitBuffer(b);
    source->Pin->Stop();
    Check(!logger->Ready(), "the logger did not close its file");
  }
};

// libavformat's AVI muxer, PCM as is or through libavcodec's IMA ADPCM
// encoder, over the same 1024-frame buffers.
struct PeerLogger {
  std::string file;
  bool ima;
  bool fresh;
  std::vector<const std::uint8_t*> packets;  // the logger's buffers' bytes

  PeerLogger(std::string AFile, bool AIma, bool AFresh, std::vector<const std::uint8_t*> APackets)
      : file(std::move(AFile)), ima(AIma), fresh(AFresh), packets(std::move(APackets)) {}

  void Run() {
    if (fresh)
      std::remove(file.c_str());
    AVFormatContext* fmt = nullptr;
    Check(avformat_alloc_output_context2(&fmt, nullptr, "avi", file.c_str()) >= 0, "no AVI muxer");
    AVStream* st = avformat_new_stream(fmt, nullptr);
    AVCodecContext* enc = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* pkt = av_packet_alloc();
    st->time_base = AVRational{1, kRate};
    if (ima) {
      const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_ADPCM_IMA_WAV);
      Check(codec, "no adpcm_ima_wav encoder");
      enc = avcodec_alloc_context3(codec);
      enc->sample_rate = kRate;
      av_channel_layout_default(&enc->ch_layout, kChannels);
      enc->sample_fmt = codec->sample_fmts[0];
      enc->time_base = AVRational{1, kRate};
      Check(avcodec_open2(enc, codec, nullptr) == 0, "the encoder did not open");
      avcodec_parameters_from_context(st->codecpar, enc);
      frame = av_frame_alloc();
      frame->nb_samples = enc->frame_size;
      frame->format = enc->sample_fmt;
      av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
      Check(av_frame_get_buffer(frame, 0) == 0, "no frame");
    } else {
      st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
      st->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
      st->codecpar->sample_rate = kRate;
      av_channel_layout_default(&st->codecpar->ch_layout, kChannels);
      st->codecpar->bits_per_coded_sample = 16;
      st->codecpar->block_align = kFrameBytes;
      st->codecpar->bit_rate = kRate * kFrameBytes * 8;
    }
    Check(avio_open(&fmt->pb, file.c_str(), AVIO_FLAG_WRITE) >= 0, "the file did not open");
    Check(avformat_write_header(fmt, nullptr) >= 0, "no header");
    const auto write = [&](AVPacket* p) {
      av_packet_rescale_ts(p, enc ? enc->time_base : AVRational{1, kRate}, st->time_base);
      p->stream_index = st->index;
      Check(av_write_frame(fmt, p) >= 0, "a write failed");
    };
    const auto drain = [&] {
      while (avcodec_receive_packet(enc, pkt) == 0)
        write(pkt);
    };
    std::int64_t pts = 0;
    int filled = 0;  // frames in the encoder's frame
    for (const std::uint8_t* p : packets) {
      if (!ima) {
        av_packet_unref(pkt);
        pkt->data = const_cast<std::uint8_t*>(p);
        pkt->size = static_cast<int>(kFrames * kFrameBytes);
        pkt->pts = pkt->dts = pts;
        pkt->duration = kFrames;
        pts += kFrames;
        write(pkt);
        pkt->data = nullptr;
        pkt->size = 0;
        continue;
      }
      // Into the encoder's frames (planar or interleaved, as it takes them).
      for (std::size_t f = 0; f < kFrames; ++f) {
        const auto* s = reinterpret_cast<const std::int16_t*>(p + f * kFrameBytes);
        if (av_sample_fmt_is_planar(enc->sample_fmt)) {
          for (int c = 0; c < kChannels; ++c)
            reinterpret_cast<std::int16_t*>(frame->data[c])[filled] = s[c];
        } else {
          for (int c = 0; c < kChannels; ++c)
            reinterpret_cast<std::int16_t*>(frame->data[0])[filled * kChannels + c] = s[c];
        }
        if (++filled == frame->nb_samples) {
          frame->pts = pts;
          pts += filled;
          filled = 0;
          Check(avcodec_send_frame(enc, frame) == 0, "the encoder refused a frame");
          drain();
          Check(av_frame_make_writable(frame) == 0, "no frame");
        }
      }
    }
    if (enc) {
      if (filled > 0) {
        // The last block padded with silence, as a compressor pads it.
        for (int f = filled; f < frame->nb_samples; ++f)
          for (int c = 0; c < kChannels; ++c) {
            if (av_sample_fmt_is_planar(enc->sample_fmt))
              reinterpret_cast<std::int16_t*>(frame->data[c])[f] = 0;
            else
              reinterpret_cast<std::int16_t*>(frame->data[0])[f * kChannels + c] = 0;
          }
        frame->pts = pts;
        Check(avcodec_send_frame(enc, frame) == 0, "the encoder refused a frame");
      }
      avcodec_send_frame(enc, nullptr);
      drain();
    }
    Check(av_write_trailer(fmt) >= 0, "no trailer");
    avio_closep(&fmt->pb);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
    avformat_free_context(fmt);
  }
};

fvbench::Sides Case(bool ima, bool fresh = false) {
  Start();
  const auto& f = fvbench::SoxFiles();
  Check(f.ok, "sox could not make the WAV");
  const std::string kind = std::string(ima ? "_ima" : "_pcm") + (fresh ? "_new.avi" : ".avi");
  auto ours = std::make_shared<OursLogger>(f.dir + "/ours" + kind, ima, fresh);
  auto peer = std::make_shared<PeerLogger>(f.dir + "/peer" + kind, ima, fresh, ours->blocks);
  return {[ours] { ours->Run(); }, [peer] { peer->Run(); }};
}

const int logger_pcm = fvbench::Compare("dslogger_pcm", [] { return Case(false); });
const int logger_ima = fvbench::Compare("dslogger_ima", [] { return Case(true); });
const int logger_pcm_newfile = fvbench::Compare("dslogger_pcm_newfile", [] { return Case(false, true); });

}  // namespace
