// Our writer and file sink writing 60 s of audio as WMA 2 at 64 kbps and as
// PCM against libavcodec plus libavformat's asf muxer doing the same, and our
// reader on a user clock against an avformat/avcodec/swresample loop.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "bench/Compare.h"
#include "bench/SoxFixtures.h"
#include "media/PXASFProfile.h"
#include "platform/wmf/WmfRuntime.h"

namespace {

// One fixture object is made on the first call and shared by every comparison, so the files of
// both sides land in the same directory.
const fvbench::SoxFixtures& WmfBenchFiles() {
  static const fvbench::SoxFixtures files;
  return files;
}

// The 16-bit stereo samples of the fixture (its 44-byte header skipped).
const std::vector<std::uint8_t>& WmfBenchSamples() {
  // The file is read once, on the first call, and later runs get the same vector by reference. If
  // the lambda throws, the static stays uninitialised and the next call tries again.
  static const std::vector<std::uint8_t> samples = [] {
    std::ifstream f(WmfBenchFiles().pcm, std::ios::binary);
    std::vector<std::uint8_t> all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // With fewer than 44 bytes, begin() + 44 would pass the end, which is undefined. A file that
    // cannot be opened reads as empty and is caught here too.
    if (all.size() < 44)
      throw std::runtime_error("no fixture");
    return std::vector<std::uint8_t>(all.begin() + 44, all.end());
  }();
  return samples;
}

// Turns a failed HRESULT into an exception, so a broken step ends the run instead of being timed;
// what names the step.
void WmfBenchCheck(HRESULT hr, const char* what) {
  if (Failed(hr))
    throw std::runtime_error(what);
}

// Ours: system profile `profile` through the writer into a file sink.
void WmfBenchOurs(DWORD profileIndex, const std::string& path) {
  const auto& samples = WmfBenchSamples();
  Ref<IWMWriter> writer;
  WmfBenchCheck(WMCreateWriter(nullptr, reinterpret_cast<IWMWriter**>(writer.out())), "writer");
  Ref<IWMWriterAdvanced> advanced;
  Supports<IWMWriterAdvanced>(writer, advanced);
  Ref<IWMWriterFileSink> sink;
  WMCreateWriterFileSink(reinterpret_cast<IWMWriterFileSink**>(sink.out()));
  // Each char becomes one UTF-16 unit, which keeps the name only for ASCII paths.
  const std::u16string name(path.begin(), path.end());
  WmfBenchCheck(sink->Open(name.c_str()), "sink");
  advanced->AddSink(sink.get());
  Ref<IWMProfileManager> pm;
  WMCreateProfileManager(reinterpret_cast<IWMProfileManager**>(pm.out()));
  Ref<IWMProfile> profile;
  pm->LoadSystemProfile(profileIndex, reinterpret_cast<IWMProfile**>(profile.out()));
  WmfBenchCheck(writer->SetProfile(profile.get()), "profile");
  WmfBenchCheck(writer->BeginWriting(), "begin");
  // 4410 stereo frames of 4 bytes are 17640 bytes, or 0.1 s at 44100 Hz. This has to match the
  // time step at the end of the loop.
  const std::size_t chunk = 4410 * 4;
  QWORD time = 0;
  for (std::size_t at = 0; at < samples.size(); at += chunk) {
    // The last chunk holds what is left, so the memcpy never reads past the samples.
    const std::size_t n = std::min(chunk, samples.size() - at);
    Ref<INSSBuffer> s;
    writer->AllocateSample(static_cast<DWORD>(n), reinterpret_cast<INSSBuffer**>(s.out()));
    BYTE* p = nullptr;
    s->GetBuffer(&p);
    std::memcpy(p, samples.data() + at, n);
    writer->WriteSample(0, time, 0, s.get());
    // Sample times are in 100 ns units: 1000000 is 0.1 s, the length of one full chunk.
    time += 1000000;
  }
  WmfBenchCheck(writer->EndWriting(), "end");
}

// The peer: the same samples through libswresample and libavcodec into libavformat's asf muxer.
void WmfBenchPeer(bool wma, const std::string& path) {
  const auto& samples = WmfBenchSamples();
  AVFormatContext* fmt = nullptr;
  // The container is named outright, so the ending of the path does not choose it.
  avformat_alloc_output_context2(&fmt, nullptr, "asf", path.c_str());
  const AVCodec* codec = avcodec_find_encoder(wma ? AV_CODEC_ID_WMAV2 : AV_CODEC_ID_PCM_S16LE);
  AVCodecContext* enc = avcodec_alloc_context3(codec);
  enc->sample_rate = 44100;
  av_channel_layout_default(&enc->ch_layout, 2);
  // The encoder's own first format is used. For WMA that is planar float, which is why the 16-bit
  // samples go through swresample before they are encoded.
  enc->sample_fmt = codec->sample_fmts[0];
  // 1411200 is 44100 frames x 2 channels x 16 bits, the plain PCM rate.
  enc->bit_rate = wma ? 64000 : 1411200;
  enc->time_base = AVRational{1, 44100};
  if (avcodec_open2(enc, codec, nullptr) < 0)
    throw std::runtime_error("peer encoder");
  AVStream* st = avformat_new_stream(fmt, nullptr);
  // Copied after the encoder is opened, because opening fills in the extra data and block size
  // that the header needs.
  avcodec_parameters_from_context(st->codecpar, enc);
  // Only a wish: avformat_write_header may put its own time base here, so drain rescales every
  // packet from the encoder's base to the stream's.
  st->time_base = enc->time_base;
  avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (avformat_write_header(fmt, nullptr) < 0)
    throw std::runtime_error("peer header");
  SwrContext* swr = nullptr;
  swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, 44100, &enc->ch_layout, AV_SAMPLE_FMT_S16, 44100, 0,
                      nullptr);
  swr_init(swr);
  // PCM encoders report a frame size of 0 and take any length; they get 4410 frames, the same 0.1
  // s chunk as our writer.
  const int frameSize = enc->frame_size > 0 ? enc->frame_size : 4410;
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  std::int64_t pts = 0;
  // Receiving fails both when the encoder wants more input and when it is finished, so the same
  // loop serves after each frame and after the final flush.
  auto drain = [&] {
    while (avcodec_receive_packet(enc, pkt) >= 0) {
      av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
      pkt->stream_index = 0;
      // This call takes over the packet's data and leaves pkt blank, so pkt can be filled again
      // without an unref.
      av_interleaved_write_frame(fmt, pkt);
    }
  };
  // total, at and n count stereo frames, not bytes; the byte position is at * 4.
  const std::size_t total = samples.size() / 4;
  for (std::size_t at = 0; at < total; at += static_cast<std::size_t>(frameSize)) {
    const int n = static_cast<int>(std::min<std::size_t>(frameSize, total - at));
    frame->nb_samples = n;
    frame->format = enc->sample_fmt;
    av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
    frame->sample_rate = 44100;
    // The buffer is sized from the sample count, format and layout, so those are set first. The
    // unref below clears them, hence they are set on every turn.
    av_frame_get_buffer(frame, 0);
    const std::uint8_t* in = samples.data() + at * 4;
    swr_convert(swr, frame->data, n, &in, n);
    frame->pts = pts;
    // With a time base of 1/44100 the timestamp is the number of frames sent so far.
    pts += n;
    avcodec_send_frame(enc, frame);
    av_frame_unref(frame);
    drain();
  }
  // A null frame tells the encoder that the input has ended; the drain after it collects the
  // packets it was still holding.
  avcodec_send_frame(enc, nullptr);
  drain();
  // The trailer is written through fmt->pb, so it comes before the file is closed.
  av_write_trailer(fmt);
  avio_closep(&fmt->pb);
  avformat_free_context(fmt);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  swr_free(&swr);
  avcodec_free_context(&enc);
}

// Our reader on a user clock, every sample delivered at once.
class WmfBenchReaderCallback : public TInterfacedObject, public IWMReaderCallback {
public:
  FV_INTERFACES(IWMReaderCallback, IWMStatusCallback)
  HRESULT OnStatus(WMT_STATUS s, HRESULT, WMT_ATTR_DATATYPE, BYTE*, void*) override {
    std::lock_guard l(m);
    // Every status is kept, not just the latest, so a Wait that starts after its status has
    // arrived still finds it.
    statuses.push_back(s);
    cv.notify_all();
    return S_OK;
  }
  HRESULT OnSample(DWORD, QWORD, QWORD, DWORD, INSSBuffer* b, void*) override {
    DWORD n = 0;
    b->GetLength(&n);
    bytes += n;
    return S_OK;
  }
  // Returns at once if s was ever recorded. The list is never cleared, so a second wait for the
  // same status does not wait for a new one.
  void Wait(WMT_STATUS s) {
    std::unique_lock l(m);
    cv.wait(l, [&] { return std::find(statuses.begin(), statuses.end(), s) != statuses.end(); });
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<WMT_STATUS> statuses;
  std::size_t bytes = 0;
};

std::size_t WmfBenchReadOurs(const std::string& path) {
  Ref<IWMReader> reader;
  WmfBenchCheck(WMCreateReader(nullptr, WMT_RIGHT_PLAYBACK, reinterpret_cast<IWMReader**>(reader.out())), "reader");
  Ref<WmfBenchReaderCallback> cb(Create<WmfBenchReaderCallback>());
  const std::u16string name(path.begin(), path.end());
  reader->Open(name.c_str(), cb.get(), nullptr);
  // Opening is asynchronous: the file is ready only when WMT_OPENED reaches the callback.
  cb->Wait(WMT_OPENED);
  Ref<IWMReaderAdvanced> advanced;
  Supports<IWMReaderAdvanced>(reader, advanced);
  // Has to be set before the reader is driven by DeliverTime; without it, samples would be
  // delivered at playing speed.
  advanced->SetUserProvidedClock(TRUE);
  reader->Start(0, 0, 1.0f, nullptr);
  // A time far beyond the end of the file, so this single call releases all of its samples.
  advanced->DeliverTime(QWORD{1} << 62);
  cb->Wait(WMT_EOF);
  reader->Close();
  return cb->bytes;
}

std::size_t WmfBenchReadPeer(const std::string& path) {
  AVFormatContext* fmt = nullptr;
  avformat_open_input(&fmt, path.c_str(), nullptr, nullptr);
  avformat_find_stream_info(fmt, nullptr);
  // Only the first stream is decoded; WmfBenchPeer writes the file with just one.
  const AVCodecParameters* par = fmt->streams[0]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  AVCodecContext* dec = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(dec, par);
  avcodec_open2(dec, codec, nullptr);
  SwrContext* swr = nullptr;
  swr_alloc_set_opts2(&swr, &dec->ch_layout, AV_SAMPLE_FMT_S16, dec->sample_rate, &dec->ch_layout, dec->sample_fmt,
                      dec->sample_rate, 0, nullptr);
  swr_init(swr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<std::uint8_t> out;
  std::size_t bytes = 0;
  auto take = [&] {
    while (avcodec_receive_frame(dec, frame) >= 0) {
      // Room for the frame as packed 16-bit stereo, 4 bytes a frame, plus some spare: 2048 frames
      // give 8256 bytes.
      out.resize(static_cast<std::size_t>(frame->nb_samples) * 4 + 64);
      std::uint8_t* o = out.data();
      const int got = swr_convert(swr, &o, frame->nb_samples, const_cast<const std::uint8_t**>(frame->extended_data),
                                  frame->nb_samples);
      // A negative result is an error code and adds nothing to the count.
      bytes += static_cast<std::size_t>(std::max(got, 0)) * 4;
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    avcodec_send_packet(dec, pkt);
    av_packet_unref(pkt);
    take();
  }
  // A null packet flushes the decoder, and the last take counts the frames it was still holding.
  avcodec_send_packet(dec, nullptr);
  take();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  swr_free(&swr);
  avcodec_free_context(&dec);
  avformat_close_input(&fmt);
  return bytes;
}

// Called from the set-up of each comparison, so none depends on another having run before it.
void WmfBenchStart() {
  rtl::InitializeUnit(wmf::WmfUnit);
  rtl::InitializeUnit(PXASFProfileUnit);
}

// Initialising this constant is what calls Compare. The two sides hold their own copy of dir
// because they run after the set-up has returned.
const int wmfWma = fvbench::Compare("wmf_write_wma64", [] {
  WmfBenchStart();
  const std::string dir = WmfBenchFiles().dir;
  return fvbench::Sides{[dir] { WmfBenchOurs(2, dir + "/ours.wma"); }, [dir] { WmfBenchPeer(true, dir + "/peer.wma"); }};
});

const int wmfPcm = fvbench::Compare("wmf_write_pcm", [] {
  WmfBenchStart();
  const std::string dir = WmfBenchFiles().dir;
  return fvbench::Sides{[dir] { WmfBenchOurs(11, dir + "/ours.asf"); }, [dir] { WmfBenchPeer(false, dir + "/peer.asf"); }};
});

const int wmfRead = fvbench::Compare("wmf_read_wma64", [] {
  WmfBenchStart();
  const std::string dir = WmfBenchFiles().dir;
  const std::string file = dir + "/read.wma";
  // The input is written once during set-up, outside both sides, and both then read this same
  // file.
  WmfBenchPeer(true, file);
  return fvbench::Sides{[file] { WmfBenchReadOurs(file); }, [file] { WmfBenchReadPeer(file); }};
});

}  // namespace
