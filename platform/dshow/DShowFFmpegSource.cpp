// The FFmpeg source: the files our RIFF reader does not read, demultiplexed by
// libavformat. One output pin per audio stream, carrying the stream's packets
// as they are in the file (see DShowFFmpeg.h); one streaming thread reads the
// file and delivers to every pin while the filter is active.
//
// Time: media time 0 is the file's start time, the start of its earliest
// stream (an mp3 file's first packet starts before it by the encoder delay, an
// Ogg or MP4 file's by the codec's priming: those packets are stamped before 0).
// A seek asks libavformat for the last key point at or before the position,
// as ffmpeg's own -ss does; the decoder drops what comes before it.
//
// libavformat reads only through our own I/O context over the descriptor and
// may open nothing else (playlists and references to other files fail).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
}

#include "directshow/DSBaseClass.h"
#include "platform/dshow/DShowFFmpeg.h"
#include "platform/dshow/DShowGraph.h"
#include "platform/dshow/DShowInternal.h"
#include "platform/dshow/DShowSeeking.h"

namespace dshow {
namespace {

constexpr int IoBufferSize = 65536;
// The largest packet a pin carries; a larger one is skipped as damaged.
constexpr long MaxPacketBytes = 512 * 1024;
constexpr long PacketBuffers = 8;

// The largest time (either side of 0) a stamp may have: about 7,300 years.
// A damaged file's packet time can be anything a 64-bit field holds; bounded
// so, a stamp, its stop and the segment's start add up without overflow here
// and downstream.
constexpr REFERENCE_TIME MaxStamp = REFERENCE_TIME(1) << 61;

// A time in the stream's base in 100 ns units; false when it is past MaxStamp
// (av_rescale_q answers INT64_MIN for a result out of 64 bits).
bool ToReferenceTime(std::int64_t t, AVRational base, REFERENCE_TIME& out) {
  if (t == AV_NOPTS_VALUE)
    return false;
  const std::int64_t r = av_rescale_q(t, base, AVRational{1, 10000000});
  if (r == INT64_MIN || r < -MaxStamp || r > MaxStamp)
    return false;
  out = r;
  return true;
}

// The file as libavformat reads it.
struct FileIo {
  int fd = -1;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;

  ~FileIo() {
    avformat_close_input(&format);
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    if (fd >= 0)
      ::close(fd);
  }
  static int Read(void* opaque, std::uint8_t* buf, int size) {
    auto* self = static_cast<FileIo*>(opaque);
    const ssize_t n = ::read(self->fd, buf, static_cast<std::size_t>(size));
    if (n < 0)
      return AVERROR(errno);
    return n == 0 ? AVERROR_EOF : static_cast<int>(n);
  }
  static std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<FileIo*>(opaque);
    if (whence & AVSEEK_SIZE) {
      struct stat st {};
      return ::fstat(self->fd, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    const off_t at = ::lseek(self->fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
  }
  // libavformat may open no other file or address.
  static int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }
};

// A file that states no block size for samples whose block is one frame
// (PCM, float, A-law, mu-law: a WAV whose `fmt` says 0) gets the frame's size:
// the pin's format states it, and libavformat, which sizes the packets of
// such a stream by it, cuts them on whole frames. True when it was derived.
bool DeriveFrameAlign(AVCodecParameters* par, unsigned tag, int channels) {
  if (par->block_align > 0 || (tag != 1 && tag != 3 && tag != 6 && tag != 7))
    return false;
  const int bits = av_get_exact_bits_per_sample(par->codec_id);
  if (bits <= 0 || bits % 8 != 0 || static_cast<std::int64_t>(channels) * (bits / 8) > 0xFFFF)
    return false;
  par->block_align = channels * (bits / 8);
  return true;
}

class TFFmpegSource;

class TFFmpegPin final : public TDSBaseOutputPin, public TMediaTimeSeeking {
public:
  TFFmpegPin(TFFmpegSource* filter, HRESULT& hr, const std::u16string& name, int stream, const GUID& subtype,
             std::vector<std::uint8_t> format);
  DS_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(const GUID& iid, void** obj) override {
    if (iid == IMediaSeeking::IID)
      return GetInterface(static_cast<IMediaSeeking*>(this), obj);
    return TDSBaseOutputPin::NonDelegatingQueryInterface(iid, obj);
  }
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
    DSMediaTypeHolder own;
    GetMediaType(0, &own.mt);
    return mt->majortype == own.mt.majortype && mt->subtype == own.mt.subtype &&
                   (mt->formattype == own.mt.formattype || mt->formattype == GUID_NULL)
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(Integer pos, AM_MEDIA_TYPE* mt) override {
    if (pos != 0)
      return VFW_S_NO_MORE_ITEMS;
    DSInitMediaType(*mt);
    mt->majortype = MEDIATYPE_Audio;
    mt->subtype = FSubtype;
    mt->bFixedSizeSamples = FALSE;
    mt->lSampleSize = 0;
    return SetWaveFormatBlock(mt, FFormat);
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
    ALLOCATOR_PROPERTIES want{std::max(request->cBuffers, PacketBuffers), std::max(request->cbBuffer, MaxPacketBytes),
                              std::max(request->cbAlign, 1L), request->cbPrefix};
    ALLOCATOR_PROPERTIES got{};
    const HRESULT hr = alloc->SetProperties(&want, &got);
    if (Failed(hr))
      return hr;
    return got.cbBuffer < MaxPacketBytes ? E_FAIL : S_OK;
  }
  REFERENCE_TIME SeekDuration() override;
  REFERENCE_TIME SeekCurrent() override;
  HRESULT SeekTo(REFERENCE_TIME target) override;

  int StreamIndex() const { return FStream; }

private:
  TFFmpegSource* FSource;
  int FStream;
  GUID FSubtype;
  std::vector<std::uint8_t> FFormat;  // WAVEFORMATEX and the codec's extradata
};

class TFFmpegSource final : public TDSBaseFilter {
public:
  explicit TFFmpegSource(std::unique_ptr<FileIo> file)
      : TDSBaseFilter("FFmpeg source", nullptr, CLSID_FFmpegSource), FFile(std::move(file)) {
    AVFormatContext* ctx = FFile->format;
    const AVCodecTag* const tags[] = {avformat_get_riff_audio_tags(), nullptr};
    bool derived = false;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      const AVCodecParameters* par = ctx->streams[i]->codecpar;
      ctx->streams[i]->discard = AVDISCARD_ALL;
      if (par->codec_type != AVMEDIA_TYPE_AUDIO || par->codec_id == AV_CODEC_ID_NONE)
        continue;
      // The codec's RIFF wave tag, else (for a codec libavcodec decodes) a
      // subtype of our own with tag 0.
      const unsigned tag = av_codec_get_tag(tags, par->codec_id);
      if (tag == 0 && !avcodec_find_decoder(par->codec_id))
        continue;
      GUID subtype = MEDIASUBTYPE_PCM;
      subtype.D1 = tag;
      if (tag == 0)
        subtype = FFmpegCodecSubtype(static_cast<std::uint32_t>(par->codec_id));
      const int channels = par->ch_layout.nb_channels;
      if (tag > 0xFFFF || channels <= 0 || channels > 0xFFFF || par->sample_rate <= 0 ||
          par->extradata_size < 0 || par->extradata_size > 0xFFFF - static_cast<int>(sizeof(WAVEFORMATEX)))
        continue;
      derived = DeriveFrameAlign(ctx->streams[i]->codecpar, tag, channels) || derived;
      WAVEFORMATEX wf{};
      wf.wFormatTag = static_cast<std::uint16_t>(tag);
      wf.nChannels = static_cast<std::uint16_t>(channels);
      wf.nSamplesPerSec = static_cast<std::uint32_t>(par->sample_rate);
      wf.nAvgBytesPerSec = static_cast<std::uint32_t>(std::clamp<std::int64_t>(par->bit_rate / 8, 0, 0x7FFFFFFF));
      wf.nBlockAlign = static_cast<std::uint16_t>(std::clamp(par->block_align, 1, 0xFFFF));
      wf.wBitsPerSample = static_cast<std::uint16_t>(std::clamp(par->bits_per_coded_sample, 0, 0xFFFF));
      wf.cbSize = static_cast<std::uint16_t>(par->extradata_size);
      std::vector<std::uint8_t> format(sizeof(wf) + static_cast<std::size_t>(par->extradata_size));
      std::memcpy(format.data(), &wf, sizeof(wf));
      if (par->extradata_size > 0)
        std::memcpy(format.data() + sizeof(wf), par->extradata, static_cast<std::size_t>(par->extradata_size));
      ctx->streams[i]->discard = AVDISCARD_DEFAULT;
      HRESULT hr = S_OK;
      const std::u16string name =
          FPins.empty() ? u"Output" : u"Output " + com::ToWide(std::to_string(FPins.size() + 1));
      FPins.emplace_back(Create<TFFmpegPin>(this, hr, name, static_cast<int>(i), subtype, std::move(format)));
    }
    // The packets read while the file was probed were cut before the block
    // size was known: they are read again.
    if (derived) {
      const std::int64_t start = ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0;
      avformat_seek_file(ctx, -1, INT64_MIN, start, start, 0);
    }
    // The file's start time (libavformat's, to 100 ns rather than 1 us).
    bool started = false;
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
      if (REFERENCE_TIME start = 0; ToReferenceTime(ctx->streams[i]->start_time, ctx->streams[i]->time_base, start)) {
        FOrigin = started ? std::min(FOrigin, start) : start;
        started = true;
      }
    // A duration past MaxStamp (a damaged file's) is taken as that much.
    FDuration = 0;
    if (ctx->duration > 0 && !ToReferenceTime(ctx->duration, AVRational{1, AV_TIME_BASE}, FDuration))
      FDuration = MaxStamp;
  }
  ~TFFmpegSource() override {
    StopThread();
    FPins.clear();
  }
  Integer GetPinCount() override { return static_cast<Integer>(FPins.size()); }
  TDSBasePin* GetPin(Integer n) override {
    return n >= 0 && n < GetPinCount() ? FPins[static_cast<std::size_t>(n)].get() : nullptr;
  }

  // The streaming thread runs while the filter is active, once every
  // connected pin has its allocator committed.
  HRESULT Pause() override {
    const bool starting = State() == State_Stopped;
    const HRESULT hr = TDSBaseFilter::Pause();
    if (Succeeded(hr) && starting) {
      std::lock_guard g(FThreadLock);
      StartLocked();
    }
    return hr;
  }
  HRESULT Stop() override {
    FStop = true;
    const HRESULT hr = TDSBaseFilter::Stop();  // decommits: a waiting GetDeliveryBuffer returns
    StopThread();
    return hr;
  }
  // Flushes every pin downstream, moves the read position and goes on.
  HRESULT Seek(REFERENCE_TIME target) {
    std::lock_guard g(FThreadLock);
    const bool streaming = FThread.joinable();
    if (streaming) {
      for (auto& p : FPins)
        if (p->IsConnected())
          p->DeliverBeginFlush();
      StopLocked();
      for (auto& p : FPins)
        if (p->IsConnected())
          p->DeliverEndFlush();
    }
    FStartTime = target;
    FSeekPending = true;
    if (streaming)
      StartLocked();
    return S_OK;
  }
  REFERENCE_TIME Duration() const { return FDuration; }
  REFERENCE_TIME StartTime() const { return FStartTime.load(); }
  // Packets skipped as damaged since the filter was made.
  std::uint64_t Damaged() const { return FDamaged.load(); }

private:
  void StopThread() {
    std::lock_guard g(FThreadLock);
    StopLocked();
  }
  void StartLocked() {
    StopLocked();
    FStop = false;
    FThread = std::thread([this] { Stream(); });
  }
  void StopLocked() {
    FStop = true;
    if (FThread.joinable())
      FThread.join();
  }
  void Stream() noexcept;
  bool DeliverPacket(TFFmpegPin* pin, AVPacket* pkt, bool& discontinuity);

  std::unique_ptr<FileIo> FFile;  // used by the streaming thread alone while it runs
  std::vector<std::unique_ptr<TFFmpegPin, TObjectFree>> FPins;
  REFERENCE_TIME FDuration = 0;
  REFERENCE_TIME FOrigin = 0;  // the time in the file that is media time 0
  std::atomic<REFERENCE_TIME> FStartTime{0};
  std::atomic<bool> FSeekPending{false};
  std::atomic<std::uint64_t> FDamaged{0};
  std::recursive_mutex FThreadLock;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

TFFmpegPin::TFFmpegPin(TFFmpegSource* filter, HRESULT& hr, const std::u16string& name, int stream,
                       const GUID& subtype, std::vector<std::uint8_t> format)
    : TDSBaseOutputPin("FFmpeg source pin", filter, filter->Lock(), hr, name),
      FSource(filter),
      FStream(stream),
      FSubtype(subtype),
      FFormat(std::move(format)) {}

REFERENCE_TIME TFFmpegPin::SeekDuration() { return FSource->Duration(); }
REFERENCE_TIME TFFmpegPin::SeekCurrent() { return FSource->StartTime(); }
HRESULT TFFmpegPin::SeekTo(REFERENCE_TIME target) { return FSource->Seek(target); }

bool TFFmpegSource::DeliverPacket(TFFmpegPin* pin, AVPacket* pkt, bool& discontinuity) {
  const AVStream* st = FFile->format->streams[pkt->stream_index];
  Ref<IMediaSample> sample;
  if (Failed(pin->GetDeliveryBuffer(sample, nullptr, nullptr, 0)))
    return false;  // decommitted: the filter stops
  if (pkt->size > sample->GetSize()) {
    ++FDamaged;
    return true;
  }
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  std::memcpy(p, pkt->data, static_cast<std::size_t>(pkt->size));
  sample->SetActualDataLength(pkt->size);
  // Relative to the segment, which starts at the position asked. A packet
  // whose time is past MaxStamp (a damaged file's) goes untimed, as one without
  // a time does: the decoder counts on from the frames before it.
  REFERENCE_TIME at = 0, length = 1;
  if (ToReferenceTime(pkt->pts, st->time_base, at) &&
      (pkt->duration <= 0 || ToReferenceTime(pkt->duration, st->time_base, length))) {
    const __int128 first = static_cast<__int128>(at) - FOrigin - FStartTime.load(), last = first + length;
    if (first >= -MaxStamp && last <= MaxStamp) {
      REFERENCE_TIME start = static_cast<REFERENCE_TIME>(first), stop = static_cast<REFERENCE_TIME>(last);
      sample->SetTime(&start, &stop);
    }
  }
  sample->SetSyncPoint((pkt->flags & AV_PKT_FLAG_KEY) ? TRUE : FALSE);
  sample->SetDiscontinuity(discontinuity);
  discontinuity = false;
  std::size_t sideSize = 0;
  const std::uint8_t* skip = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &sideSize);
  const std::uint32_t skipStart = skip && sideSize >= 10 ? AV_RL32(skip) : 0;
  const std::uint32_t skipEnd = skip && sideSize >= 10 ? AV_RL32(skip + 4) : 0;
  const bool discard = (pkt->flags & AV_PKT_FLAG_DISCARD) != 0;
  if (skipStart || skipEnd || discard) {
    Ref<IMediaSample2> s2;
    if (Succeeded(sample->QueryInterface(IID_IMediaSample2, s2.out())) && s2) {
      AM_SAMPLE2_PROPERTIES props{};
      s2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props));
      props.dwTypeSpecificFlags = PackTrim(skipStart, skipEnd, discard);
      s2->SetProperties(sizeof(props), reinterpret_cast<const BYTE*>(&props));
    }
  }
  return pin->Deliver(sample.get()) == S_OK;
}

void TFFmpegSource::Stream() noexcept {
  AVPacket* pkt = av_packet_alloc();
  if (!pkt)
    return;
  try {
    AVFormatContext* ctx = FFile->format;
    // FThreadLock is not taken here: a seek holds it while it joins this thread.
    // The position is counted from the file's start time, as ffmpeg's -ss is.
    if (FSeekPending.exchange(false)) {
      // A damaged file's start time can lie near the end of the 64-bit range:
      // the sum is held to it, not wrapped round to before the file's start.
      const __int128 sum = static_cast<__int128>(av_rescale(FStartTime.load(), AV_TIME_BASE, 10000000)) +
                           (ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0);
      const std::int64_t ts = static_cast<std::int64_t>(
          std::clamp<__int128>(sum, std::numeric_limits<std::int64_t>::min() + 1, std::numeric_limits<std::int64_t>::max()));
      if (avformat_seek_file(ctx, -1, INT64_MIN, ts, ts, 0) < 0)
        avformat_seek_file(ctx, -1, INT64_MIN, ts, INT64_MAX, 0);
    }
    std::vector<TFFmpegPin*> live;
    for (auto& p : FPins)
      if (p->IsConnected()) {
        live.push_back(p.get());
        p->DeliverNewSegment(FStartTime.load(), FDuration, 1.0);
      }
    std::vector<bool> discontinuity(live.size(), true);
    int failures = 0;
    while (!FStop && !live.empty()) {
      const int r = av_read_frame(ctx, pkt);
      if (r == AVERROR_EOF)
        break;
      if (r < 0) {
        // A damaged stretch the demuxer could not resynchronise past counts;
        // one that repeats, or any other error, ends the stream.
        if (r == AVERROR_INVALIDDATA && ++failures < 64) {
          ++FDamaged;
          continue;
        }
        NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
        break;
      }
      failures = 0;
      for (std::size_t i = 0; i < live.size(); ++i)
        if (live[i]->StreamIndex() == pkt->stream_index) {
          bool d = discontinuity[i];
          const bool go_on = DeliverPacket(live[i], pkt, d);
          discontinuity[i] = d;
          if (!go_on) {
            // The peer refuses (stopping, flushing or failed): that pin is done.
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
            discontinuity.erase(discontinuity.begin() + static_cast<std::ptrdiff_t>(i));
          }
          break;
        }
      av_packet_unref(pkt);
    }
    av_packet_unref(pkt);
    if (!FStop)
      for (TFFmpegPin* p : live)
        p->DeliverEndOfStream();
  } catch (...) {
  }
  av_packet_free(&pkt);
}

}  // namespace

HRESULT CreateFFmpegSource(int fd, const std::string& path, Ref<IBaseFilter>& filter) {
  filter.reset();
  auto file = std::make_unique<FileIo>();
  file->fd = fd;
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(IoBufferSize));
  if (!buffer)
    return E_OUTOFMEMORY;
  file->io = avio_alloc_context(buffer, IoBufferSize, 0, file.get(), &FileIo::Read, nullptr, &FileIo::Seek);
  if (!file->io) {
    av_free(buffer);
    return E_OUTOFMEMORY;
  }
  file->format = avformat_alloc_context();
  if (!file->format)
    return E_OUTOFMEMORY;
  file->format->pb = file->io;
  file->format->io_open = &FileIo::RefuseOpen;
  file->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "none", 0);
  const int r = avformat_open_input(&file->format, path.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (r < 0)
    return VFW_E_UNKNOWN_FILE_TYPE;  // the context was freed
  if (avformat_find_stream_info(file->format, nullptr) < 0)
    return VFW_E_UNKNOWN_FILE_TYPE;
  try {
    auto* source = Create<TFFmpegSource>(std::move(file));
    Ref<IBaseFilter> made(source);
    if (source->GetPinCount() == 0)
      return VFW_E_UNKNOWN_FILE_TYPE;
    filter = made;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace dshow
