// The DirectShow audio player and audio output against peers, timed in the
// same run:
//  dsplayer_wav    a 60 s WAV through TFVDSAudioPlayer as fast as a counting
//                  master pulls (one pull per block it receives), beside
//                  "filesrc ! wavparse ! appsink sync=false" whose samples are
//                  pulled and counted (left out without GStreamer)
//  dsplayer_mp3    a 60 s mp3 the same way, beside an in-process loop of
//                  libavformat, libavcodec and libswresample to 16-bit samples
//                  (the decoder the run time uses; ours adds the graph and the
//                  hand-off to the pin)
//  dsplayer_selfpaced_10s
//                  a 10 s WAV through the player on its own clock into a sink
//                  that does not pump: the wall time from the start to the
//                  stream's end against the nominal 10 s, as drift in percent
//                  (target within 0.5 %); no peer
//  dsaudioout_cpu  CPU time per second of audio of a source answering each
//                  pull of TFVDSAudioOut on ALSA's null PCM. Our output keeps
//                  real time there (the renderer's clock paces the pulls), so
//                  the peer keeps it too: aplay on ALSA's file PCM writing into
//                  a FIFO drained like a sound card (bench/AplayPeer.h); only
//                  aplay's own CPU counts, as only our process's does. The main
//                  thread waits for messages, as a program's loop does, and
//                  does not poll.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef FV_HAVE_GSTREAMER
#include "bench/GstPeer.h"
#endif

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include "audio-io/FVDSAudioPlayer.h"
#include "bench/AplayPeer.h"
#include "bench/Compare.h"
#include "bench/CpuTime.h"
#include "bench/SoxFixtures.h"
#include "media/FVDSAudioOut.h"
#include "platform/dshow/DShowRuntime.h"
#include "platform/mm/AlsaWaveDevice.h"
#include "rtl/Messages.h"
#include "rtl/UnitInit.h"

namespace {

constexpr int kRate = 44100;
constexpr int kFrameBytes = 4;
constexpr Cardinal kFrames = 1024;
constexpr int kOutSeconds = 4;

void Check(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(what);
}

void Start() {
  static const bool started = [] {
    rtl::InitializeUnit(FVSimpleAudioBufferUnit);
    rtl::InitializeUnit(FVStreamTypesUnit);
    rtl::InitializeUnit(dshow::DShowUnit);
    av_log_set_level(AV_LOG_ERROR);  // the mp3 decoder's notes on skipped samples
#ifdef FV_HAVE_GSTREAMER
    gst_init(nullptr, nullptr);
#endif
    return true;
  }();
  (void)started;
}

// The 60 s mp3 made from the WAV fixture, once.
const std::string& Mp3File() {
  static const std::string path = [] {
    const auto& f = fvbench::SoxFiles();
    Check(f.ok, "sox could not make the WAV");
    const std::string mp3 = f.dir + "/pcm.mp3";
    const std::string cmd = "ffmpeg -v error -y -i " + f.pcm + " -c:a libmp3lame -b:a 192k " + mp3;
    Check(std::system(cmd.c_str()) == 0, "ffmpeg could not make the mp3");
    return mp3;
  }();
  return path;
}

// Claims the pump and pulls once at the start and once per block it gets;
// counts the frames; notes the stop.
class TCountingMaster : public TComponent {
public:
  explicit TCountingMaster(TComponent* AOwner) : TComponent(AOwner) {
    Pin.reset(Create<TFVCVAudioSinkPin>(
        this, Lock, TTROperationEvent([this](TCVBasicPin*, PDataTypeID, const OpRef& Op, TCVNotifyState) {
          if (auto* r = OpAs<TCVPumpRequestOperation>(Op)) {
            r->Pump = this;
            r->PumpType = ptHardware;
          } else if (auto* b = OpAs<TCVSuppliedBufferOperation>(Op)) {
            Frames += TFVAudioBuffer::CreateUniversal(b->Buffer.get())->GetSize();
            Pin->MasterPump(this);
          } else if (OpIs<TCVStartPumpOperation>(Op)) {
            Pin->MasterPump(this);
          } else if (OpIs<TCVStopOperation>(Op)) {
            Ended = true;
          }
          return TCVNotifyResult(0);
        })));
  }
  void BeforeDestruction() override {
    Pin.reset();
    TComponent::BeforeDestruction();
  }
  Ref<ICVLock> Lock = CVCreateLock();
  PinPtr<TFVCVAudioSinkPin> Pin;
  std::atomic<Int64> Frames{0};
  std::atomic<bool> Ended{false};
};

// Counts the frames it gets and notes the time of the stream's end; leaves
// the pace to the source.
class TCountingSink : public TComponent {
public:
  explicit TCountingSink(TComponent* AOwner) : TComponent(AOwner) {
    Pin.reset(Create<TFVCVAudioSinkPin>(
        this, Lock, TTROperationEvent([this](TCVBasicPin*, PDataTypeID, const OpRef& Op, TCVNotifyState) {
          if (auto* b = OpAs<TCVSuppliedBufferOperation>(Op)) {
            Frames += TFVAudioBuffer::CreateUniversal(b->Buffer.get())->GetSize();
          } else if (OpIs<TCVStopOperation>(Op) && !Ended.exchange(true)) {
            EndedAt = std::chrono::steady_clock::now();
          }
          return TCVNotifyResult(0);
        })));
  }
  void BeforeDestruction() override {
    Pin.reset();
    TComponent::BeforeDestruction();
  }
  Ref<ICVLock> Lock = CVCreateLock();
  PinPtr<TFVCVAudioSinkPin> Pin;
  std::atomic<Int64> Frames{0};
  std::atomic<bool> Ended{false};
  std::chrono::steady_clock::time_point EndedAt;
};

// Plays the file through the player into the counting master; the frames.
Int64 OursPlay(const std::string& file) {
  TComponent* host = Create<TComponent>(nullptr);
  auto* master = Create<TCountingMaster>(host);
  auto* player = Create<TFVDSAudioPlayer>(host);
  Int64 frames = 0;
  try {
    Check(master->Pin->Connect(player->OutputPin()), "no connection");
    player->SetFileName(file);
    player->SetEnabled(true);
    Check(player->Running() && !player->IsPump(), "the player did not start on the master");
    Check(ProcessMessagesUntil([&] { return master->Ended.load(); }, 120000), "the player did not end");
    frames = master->Frames.load();
  } catch (...) {
    host->Free();
    throw;
  }
  host->Free();
  Check(frames > 0, "nothing played");
  return frames;
}

// Decodes the file's audio to 16-bit samples; the frames.
Int64 LibavDecode(const std::string& path) {
  AVFormatContext* fmt = nullptr;
  Check(avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) == 0, "libavformat cannot open the file");
  const AVCodec* codec = nullptr;
  AVCodecContext* ctx = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  Int64 frames = 0;
  bool ok = avformat_find_stream_info(fmt, nullptr) >= 0;
  const int stream = ok ? av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0) : -1;
  ok = stream >= 0 && (ctx = avcodec_alloc_context3(codec)) &&
       avcodec_parameters_to_context(ctx, fmt->streams[stream]->codecpar) >= 0 && avcodec_open2(ctx, codec, nullptr) == 0 &&
       swr_alloc_set_opts2(&swr, &ctx->ch_layout, AV_SAMPLE_FMT_S16, ctx->sample_rate, &ctx->ch_layout,
                           ctx->sample_fmt, ctx->sample_rate, 0, nullptr) == 0 &&
       swr_init(swr) == 0;
  std::vector<std::uint8_t> out;
  const auto drain = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      out.resize(static_cast<std::size_t>(frame->nb_samples) * ctx->ch_layout.nb_channels * 2);
      std::uint8_t* o = out.data();
      const int n = swr_convert(swr, &o, frame->nb_samples, const_cast<const std::uint8_t**>(frame->extended_data),
                                frame->nb_samples);
      if (n > 0)
        frames += n;
      av_frame_unref(frame);
    }
  };
  while (ok && av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == stream && avcodec_send_packet(ctx, pkt) == 0)
      drain();
    av_packet_unref(pkt);
  }
  if (ok) {
    avcodec_send_packet(ctx, nullptr);
    drain();
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  swr_free(&swr);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  Check(ok && frames > 0, "libav decoded nothing");
  return frames;
}

#ifdef FV_HAVE_GSTREAMER
// Runs the WAV through wavparse into an appsink whose samples are pulled and
// counted; the bytes.
Int64 GstWav(const std::string& path) {
  GstElement* pipe =
      fvbench::GstParse("filesrc location=" + path + " ! wavparse ! appsink name=sink sync=false emit-signals=true");
  Int64 bytes = 0;
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipe), "sink");
  g_signal_connect(sink, "new-sample", G_CALLBACK(+[](GstElement* s, gpointer data) -> GstFlowReturn {
                     GstSample* sample = nullptr;
                     g_signal_emit_by_name(s, "pull-sample", &sample);
                     if (sample) {
                       *static_cast<Int64*>(data) += static_cast<Int64>(gst_buffer_get_size(gst_sample_get_buffer(sample)));
                       gst_sample_unref(sample);
                     }
                     return GST_FLOW_OK;
                   }),
                   &bytes);
  const bool ok = fvbench::GstPlayToEnd(pipe);
  gst_object_unref(sink);
  gst_object_unref(pipe);
  Check(ok && bytes > 0, "the pipeline failed");
  return bytes;
}
#endif

const int player_wav = fvbench::Compare("dsplayer_wav", [] {
  Start();
  Check(fvbench::SoxFiles().ok, "sox could not make the WAV");
  fvbench::Sides sides;
  sides.ours = [] { OursPlay(fvbench::SoxFiles().pcm); };
#ifdef FV_HAVE_GSTREAMER
  sides.peer = [] { GstWav(fvbench::SoxFiles().pcm); };
#endif
  return sides;
});

const int player_mp3 = fvbench::Compare("dsplayer_mp3", [] {
  Start();
  Mp3File();
  fvbench::Sides sides;
  sides.ours = [] { OursPlay(Mp3File()); };
  sides.peer = [] { LibavDecode(Mp3File()); };
  return sides;
});

// ---------------------------------------------------- dsplayer_selfpaced_10s
constexpr double kPacedSeconds = 10.0;

const std::string& TenSecondWav() {
  static const std::string path = [] {
    const auto& f = fvbench::SoxFiles();
    Check(f.ok, "sox could not make the fixtures");
    const std::string wav = f.dir + "/ten.wav";
    const std::string cmd = "sox -R -n -r 44100 -c 2 -b 16 " + wav + " synth 10 sine 440 vol 0.5 2>/dev/null";
    Check(std::system(cmd.c_str()) == 0, "sox could not make the 10 s WAV");
    return wav;
  }();
  return path;
}

void SelfPaced(benchmark::State& state) {
  Start();
  TenSecondWav();
  double drift = 0;
  for (auto _ : state) {
    TComponent* host = Create<TComponent>(nullptr);
    auto* sink = Create<TCountingSink>(host);
    auto* player = Create<TFVDSAudioPlayer>(host);
    bool ok = sink->Pin->Connect(player->OutputPin());
    player->SetFileName(TenSecondWav());
    const auto t0 = std::chrono::steady_clock::now();
    player->SetEnabled(true);
    ok = ok && player->Running() && player->IsPump() &&
         ProcessMessagesUntil([&] { return sink->Ended.load(); }, 30000);
    const double seconds = std::chrono::duration<double>(sink->EndedAt - t0).count();
    const Int64 frames = sink->Frames.load();
    host->Free();
    if (!ok || frames != static_cast<Int64>(kPacedSeconds * kRate)) {
      state.SkipWithError("the player did not play the file on its own clock");
      return;
    }
    state.SetIterationTime(seconds);
    drift = (seconds - kPacedSeconds) / kPacedSeconds * 100.0;
  }
  state.counters["drift_percent"] = drift;
  std::printf("dsplayer_selfpaced_10s drift=%.3f%% (target: within 0.5%%)\n", drift);
}

// ------------------------------------------------------------ dsaudioout_cpu
const std::vector<char>& Audio() {
  return fvbench::NoiseBytes(static_cast<std::size_t>(kOutSeconds) * kRate * kFrameBytes);
}

// Answers each pull with the next buffer of the data, then stops.
class TDsBenchSource : public TComponent {
public:
  explicit TDsBenchSource(TComponent* AOwner) : TComponent(AOwner) {
    Out.reset(Create<TFVCVAudioSourcePin>(this, Lock, Ref<ICVLock>(),
                                          [this](TCVBasicPin*, PDataTypeID, const OpRef& Op, TCVNotifyState) {
                                            if (OpAs<TCVMasterPumpOperation>(Op))
                                              Next();
                                            return TCVNotifyResult(0);
                                          }));
  }
  void BeforeDestruction() override {
    Out.reset();
    TComponent::BeforeDestruction();
  }
  void Next() {
    const std::size_t step = std::size_t{kFrames} * kFrameBytes;
    const std::size_t at = FPos.fetch_add(step);
    if (at + step <= Audio().size())
      Out->SubmitBuffer(TFVAudioBuffer::CreateData(Audio().data() + at, kRate, 16, 2, kFrames));
    else if (at < Audio().size() + step) {
      Out->Stop();
      Ended = true;
    }
  }
  Ref<ICVLock> Lock = CVCreateLock();
  PinPtr<TFVCVAudioSourcePin> Out;
  std::atomic<bool> Ended{false};

private:
  std::atomic<std::size_t> FPos{0};
};

// Plays the data through the output on the default device, which pulls it.
bool PlayOut() {
  TComponent* host = Create<TComponent>(nullptr);
  auto* source = Create<TDsBenchSource>(host);
  auto* out = Create<TFVDSAudioOut>(host);
  std::atomic<bool> failed{false};
  out->Graph()->SetOnError(TTRErrorEvent([&](TObject*, const String&, Integer, bool& handled) {
    failed = true;
    handled = true;
  }));
  out->MasterPumping()->Enabled = true;
  out->InputPin()->Connect(source->Out.get());
  OpRef request = MakeOp<TCVPumpRequestOperation>(source, ptMaster, 0, 1.0f);
  source->Out->Notify(request);
  auto format = FVMakeWaveFormat(kRate, 16, 2, 3);
  source->Out->Notify(MakeOp<TCVStartWaveOperation>(&format, false));
  source->Out->Notify(MakeOp<TCVStartPumpOperation>(out));
  // The stop ends on the main thread (a message); the failure comes as one.
  const auto done = [&] { return failed.load() || (source->Ended.load() && !out->IsOpen()); };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kOutSeconds * 3 + 5);
  for (ProcessMessages(); !done() && std::chrono::steady_clock::now() < deadline; ProcessMessages())
    rtl::WaitForWork(100);
  const bool played = done() && !failed.load();
  host->Free();
  return played;
}

void OutOurs(benchmark::State& state) {
  Start();
  mm::AlsaWaveOptions o;
  o.outputs = {"null"};
  o.default_output = "null";
  mm::SetWaveBackends({mm::CreateAlsaWaveBackend(o)});
  Audio();
  for (auto _ : state) {
    const double t0 = fvbench::ProcessCpuSeconds();
    if (!PlayOut()) {
      state.SkipWithError("the output did not play");
      break;
    }
    state.SetIterationTime((fvbench::ProcessCpuSeconds() - t0) / kOutSeconds);
  }
  mm::UseDefaultWaveBackends();
}

// aplay on the same data, paced like a sound card; its CPU seconds per
// second of audio.
void OutPeer(benchmark::State& state) {
  fvbench::AplayPeer(state, Audio().data(), kOutSeconds, true, kFrames, "dsmedia");
}

}  // namespace

BENCHMARK(SelfPaced)->Name("dsplayer_selfpaced_10s")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(OutOurs)->Name("dsaudioout_cpu/ours")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2);
BENCHMARK(OutPeer)->Name("dsaudioout_cpu/peer")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2);
