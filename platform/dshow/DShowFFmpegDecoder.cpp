// The FFmpeg audio decoder: a transform from a compressed stream (a RIFF wave
// tag libavcodec decodes) to PCM. The output offers the codec's own sample
// format first (packed, so the samples are those libavcodec makes) and then
// 16-bit PCM; libswresample packs the planes or converts the width, and
// rematrixes or resamples only a frame whose layout or rate departs from the
// stream's.
//
// Time: a decoded frame's time is libavcodec's (the packet's, moved past the
// samples the codec dropped); the dropping before the segment's start, the
// stamps and the filling of output samples are TDecodedAudioOutput's.
//
// Threads and locks: Receive and EndOfStream run on the upstream streaming
// thread under the receive lock; the codec, the converter and the output
// clock belong to it. EndFlush takes the receive lock before it resets them.
#include <algorithm>
#include <cstring>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "directshow/DSBaseClass.h"
#include "platform/dshow/DShowDecodedAudio.h"
#include "platform/dshow/DShowFFmpeg.h"
#include "platform/dshow/DShowInternal.h"
#include "platform/mm/MMTypes.h"

namespace dshow {
namespace {

constexpr std::uint16_t TagPcm = 1, TagFloat = 3, TagExtensible = 0xFFFE;

// The codec of a compressed audio type (by the subtype of our own naming a
// codec, else by the wave tag); AV_CODEC_ID_NONE when not one.
AVCodecID CodecOf(const AM_MEDIA_TYPE* mt, WAVEFORMATEX& wf) {
  if (mt->majortype != MEDIATYPE_Audio || mt->formattype != FORMAT_WaveFormatEx || !mt->pbFormat ||
      mt->cbFormat < sizeof(WAVEFORMATEX))
    return AV_CODEC_ID_NONE;
  std::memcpy(&wf, mt->pbFormat, sizeof(wf));
  if (sizeof(WAVEFORMATEX) + wf.cbSize > mt->cbFormat || wf.nChannels == 0 || wf.nSamplesPerSec == 0)
    return AV_CODEC_ID_NONE;
  AVCodecID id = AV_CODEC_ID_NONE;
  if (const std::uint32_t own = FFmpegCodecOfSubtype(mt->subtype)) {
    id = static_cast<AVCodecID>(own);
  } else {
    if (wf.wFormatTag == TagPcm || wf.wFormatTag == TagFloat || wf.wFormatTag == TagExtensible)
      return AV_CODEC_ID_NONE;
    const AVCodecTag* const tags[] = {avformat_get_riff_audio_tags(), nullptr};
    id = av_codec_get_id(tags, wf.wFormatTag);
  }
  return id != AV_CODEC_ID_NONE && avcodec_find_decoder(id) ? id : AV_CODEC_ID_NONE;
}

// A packed PCM or float format record for a sample format, empty for one we
// do not hand out.
std::vector<std::uint8_t> PcmFormat(AVSampleFormat fmt, int channels, int rate) {
  std::uint16_t tag = TagPcm;
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S32:
      break;
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_DBL:
      tag = TagFloat;
      break;
    default:
      return {};
  }
  const int bytes = av_get_bytes_per_sample(fmt);
  WAVEFORMATEXTENSIBLE x{};
  x.Format.wFormatTag = tag;
  x.Format.nChannels = static_cast<std::uint16_t>(channels);
  x.Format.nSamplesPerSec = static_cast<std::uint32_t>(rate);
  x.Format.nBlockAlign = static_cast<std::uint16_t>(bytes * channels);
  x.Format.nAvgBytesPerSec = x.Format.nBlockAlign * x.Format.nSamplesPerSec;
  x.Format.wBitsPerSample = static_cast<std::uint16_t>(bytes * 8);
  if (channels <= 2) {
    std::vector<std::uint8_t> out(sizeof(WAVEFORMATEX));
    std::memcpy(out.data(), &x.Format, sizeof(WAVEFORMATEX));
    return out;
  }
  // More than two channels: the extensible record with the default layout's mask.
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, channels);
  x.Format.wFormatTag = TagExtensible;
  x.Format.cbSize = 22;
  x.Samples.wValidBitsPerSample = x.Format.wBitsPerSample;
  x.dwChannelMask = layout.order == AV_CHANNEL_ORDER_NATIVE ? static_cast<std::uint32_t>(layout.u.mask) : 0;
  x.SubFormat = tag == TagFloat ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
  av_channel_layout_uninit(&layout);
  std::vector<std::uint8_t> out(sizeof(x));
  std::memcpy(out.data(), &x, sizeof(x));
  return out;
}

// The sample format of a PCM or float record (plain or extensible).
AVSampleFormat SampleFormatOf(const std::uint8_t* record, std::size_t size) {
  WAVEFORMATEX wf;
  std::memcpy(&wf, record, sizeof(wf));
  bool isFloat = wf.wFormatTag == TagFloat;
  if (wf.wFormatTag == TagExtensible && wf.cbSize >= 22 && size >= sizeof(WAVEFORMATEXTENSIBLE)) {
    WAVEFORMATEXTENSIBLE x;
    std::memcpy(&x, record, sizeof(x));
    isFloat = x.SubFormat == MEDIASUBTYPE_IEEE_FLOAT;
  } else if (wf.wFormatTag != TagFloat && wf.wFormatTag != TagPcm) {
    return AV_SAMPLE_FMT_NONE;
  }
  if (isFloat)
    return wf.wBitsPerSample == 64 ? AV_SAMPLE_FMT_DBL : wf.wBitsPerSample == 32 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_NONE;
  switch (wf.wBitsPerSample) {
    case 8:
      return AV_SAMPLE_FMT_U8;
    case 16:
      return AV_SAMPLE_FMT_S16;
    case 32:
      return AV_SAMPLE_FMT_S32;
    default:
      return AV_SAMPLE_FMT_NONE;
  }
}

class TFFmpegDecoder final : public TAudioDecoderFilter {
public:
  TFFmpegDecoder() : TAudioDecoderFilter("FFmpeg audio decoder", nullptr, CLSID_FFmpegAudioDecoder) {
    FFilterName = u"FFmpeg Audio Decoder";
  }
  ~TFFmpegDecoder() override { CloseCodec(); }

  HRESULT CheckInputType(const AM_MEDIA_TYPE* mt) override {
    WAVEFORMATEX wf;
    return CodecOf(mt, wf) != AV_CODEC_ID_NONE ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT SetMediaType(PIN_DIRECTION dir, const AM_MEDIA_TYPE* mt) override {
    if (dir == PINDIR_INPUT)
      return OpenCodec(mt);
    WAVEFORMATEX wf;
    std::memcpy(&wf, mt->pbFormat, sizeof(wf));
    FOutFormat = SampleFormatOf(mt->pbFormat, mt->cbFormat);
    FOutChannels = wf.nChannels;
    FOutRate = static_cast<int>(wf.nSamplesPerSec);
    FOutBlockAlign = wf.nBlockAlign;
    FOut.SetFormat(FOutBlockAlign, FOutRate);
    return FOutFormat == AV_SAMPLE_FMT_NONE ? VFW_E_TYPE_NOT_ACCEPTED : S_OK;
  }
  HRESULT StartStreaming() override {
    ResetStream();
    return FCodec ? S_OK : VFW_E_NOT_CONNECTED;
  }
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override {
    {
      TDSLock receive(ReceiveLock());
      if (FCodec && avcodec_send_packet(FCodec, nullptr) >= 0)
        DrainFrames();
      DrainConverter();
      FOut.Flush();
    }
    return TDSTransformFilter::EndOfStream();
  }
  // Packets the codec refused as damaged since the stream started.
  std::uint64_t Damaged() const { return FDamaged; }

private:
  // A codec context opened for the type.
  static HRESULT NewCodec(const AM_MEDIA_TYPE* mt, AVCodecContext** out) {
    *out = nullptr;
    WAVEFORMATEX wf;
    const AVCodecID id = CodecOf(mt, wf);
    const AVCodec* codec = id != AV_CODEC_ID_NONE ? avcodec_find_decoder(id) : nullptr;
    if (!codec)
      return VFW_E_TYPE_NOT_ACCEPTED;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c)
      return E_OUTOFMEMORY;
    av_channel_layout_default(&c->ch_layout, wf.nChannels);
    c->sample_rate = static_cast<int>(wf.nSamplesPerSec);
    c->block_align = wf.nBlockAlign;
    c->bit_rate = static_cast<std::int64_t>(wf.nAvgBytesPerSec) * 8;
    c->bits_per_coded_sample = wf.wBitsPerSample;
    c->codec_tag = wf.wFormatTag;
    c->pkt_timebase = AVRational{1, 10000000};
    if (wf.cbSize > 0) {
      c->extradata = static_cast<std::uint8_t*>(av_mallocz(wf.cbSize + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!c->extradata) {
        avcodec_free_context(&c);
        return E_OUTOFMEMORY;
      }
      std::memcpy(c->extradata, mt->pbFormat + sizeof(WAVEFORMATEX), wf.cbSize);
      c->extradata_size = wf.cbSize;
    }
    if (avcodec_open2(c, codec, nullptr) < 0) {
      avcodec_free_context(&c);
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    *out = c;
    return S_OK;
  }
  HRESULT OpenCodec(const AM_MEDIA_TYPE* mt) {
    CloseCodec();
    const HRESULT hr = NewCodec(mt, &FCodec);
    if (Failed(hr))
      return hr;
    WAVEFORMATEX wf;
    std::memcpy(&wf, mt->pbFormat, sizeof(wf));
    // The codec's own format when it names one at opening, then 16-bit PCM.
    FOutFormats.clear();
    std::vector<std::uint8_t> own = PcmFormat(FCodec->sample_fmt, wf.nChannels, FCodec->sample_rate);
    if (!own.empty() && av_get_packed_sample_fmt(FCodec->sample_fmt) != AV_SAMPLE_FMT_S16)
      FOutFormats.push_back(std::move(own));
    FOutFormats.push_back(PcmFormat(AV_SAMPLE_FMT_S16, wf.nChannels, FCodec->sample_rate));
    return S_OK;
  }
  void CloseInput() override { CloseCodec(); }
  // Float records are IEEE_FLOAT, the rest PCM.
  GUID OutSubtype(const std::vector<std::uint8_t>& f) const override {
    const AVSampleFormat sf = SampleFormatOf(f.data(), f.size());
    return sf == AV_SAMPLE_FMT_FLT || sf == AV_SAMPLE_FMT_DBL ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
  }
  void CloseCodec() {
    avcodec_free_context(&FCodec);
    swr_free(&FSwr);
    av_frame_free(&FFrame);
    av_packet_free(&FPacket);
  }
  // Forgets what the codec and converter hold and restarts the output clock.
  // The codec starts afresh, as a new one would (a flushed one keeps state,
  // AAC's noise generator for one, so that a seek would not decode as a fresh
  // start at that place does); flushed only when a new one cannot be had.
  void ResetStream() override {
    AVCodecContext* fresh = nullptr;
    if (FCodec && Input() && Input()->IsConnected() && Succeeded(NewCodec(Input()->AMMediaType(), &fresh))) {
      avcodec_free_context(&FCodec);
      FCodec = fresh;
    } else if (FCodec) {
      avcodec_flush_buffers(FCodec);
    }
    swr_free(&FSwr);
    FOut.Reset();
  }
  void DrainFrames();
  void DrainConverter();
  bool ConfigureConverter(const AVFrame* frame);
  // Converts count frames of input (nullptr: what the converter holds) and delivers them.
  void ConvertAndDeliver(const std::uint8_t* const* in, int count);

  AVCodecContext* FCodec = nullptr;
  AVFrame* FFrame = nullptr;
  AVPacket* FPacket = nullptr;  // reused for every input sample
  SwrContext* FSwr = nullptr;
  AVChannelLayout FSwrInLayout{};
  AVSampleFormat FSwrInFormat = AV_SAMPLE_FMT_NONE;
  int FSwrInRate = 0;
  AVSampleFormat FOutFormat = AV_SAMPLE_FMT_NONE;
  int FOutChannels = 0;
  int FOutRate = 0;
  unsigned FOutBlockAlign = 1;
  std::vector<std::uint8_t> FConverted;
  std::vector<const std::uint8_t*> FPlanes;
  std::uint64_t FDamaged = 0;
};

HRESULT TFFmpegDecoder::Receive(IMediaSample* sample) {
  if (!FCodec)
    return VFW_E_NOT_CONNECTED;
  const AM_SAMPLE2_PROPERTIES* props = Input()->SampleProps();
  if (props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY)
    FOut.Discontinuity();
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const long size = sample->GetActualDataLength();
  if (size <= 0)
    return S_OK;
  if (!data)
    return E_POINTER;
  if (!FPacket && !(FPacket = av_packet_alloc()))
    return E_OUTOFMEMORY;
  // The packet points at the sample's bytes; the codec copies them (with the
  // padding it reads past the end) as it takes the packet.
  AVPacket* pkt = FPacket;
  pkt->data = data;
  pkt->size = static_cast<int>(size);
  HRESULT hr = S_OK;
  const DWORD trim = props->dwTypeSpecificFlags;
  if (TrimStart(trim) || TrimEnd(trim)) {
    if (std::uint8_t* side = av_packet_new_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, 10)) {
      AV_WL32(side, TrimStart(trim));
      AV_WL32(side + 4, TrimEnd(trim));
    }
  }
  if (trim & FFmpegDiscardFlag)
    pkt->flags |= AV_PKT_FLAG_DISCARD;
  if (props->dwSampleFlags & AM_SAMPLE_TIMEVALID)
    pkt->pts = props->tStart;
  FOut.ClearFailed();
  int r = avcodec_send_packet(FCodec, pkt);
  if (r == AVERROR(EAGAIN)) {
    // The codec holds frames still: take them, then the packet.
    DrainFrames();
    r = avcodec_send_packet(FCodec, pkt);
  }
  if (r == AVERROR(ENOMEM))
    hr = E_OUTOFMEMORY;
  else if (r < 0 && r != AVERROR_EOF)
    ++FDamaged;  // a damaged packet is skipped
  // Back to an empty packet (its side data freed; the bytes are the sample's).
  av_packet_unref(pkt);
  DrainFrames();
  if (hr == S_OK && FOut.DeliveryFailed())
    hr = S_FALSE;
  return hr;
}

void TFFmpegDecoder::DrainFrames() {
  if (!FFrame && !(FFrame = av_frame_alloc()))
    return;
  for (;;) {
    const int r = avcodec_receive_frame(FCodec, FFrame);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
      return;
    if (r < 0) {
      ++FDamaged;
      continue;
    }
    if (FFrame->nb_samples > 0 && ConfigureConverter(FFrame)) {
      const int skip = FOut.Sync(FFrame->pts, FFrame->pts != AV_NOPTS_VALUE, FFrame->sample_rate, FFrame->nb_samples);
      if (skip == 0) {
        ConvertAndDeliver(FFrame->extended_data, FFrame->nb_samples);
      } else if (skip > 0) {
        // The planes (or the one packed plane) from the first sample kept.
        const auto format = static_cast<AVSampleFormat>(FFrame->format);
        const int planar = av_sample_fmt_is_planar(format);
        const int channels = FFrame->ch_layout.nb_channels;
        const std::size_t step = static_cast<std::size_t>(skip) *
                                 static_cast<std::size_t>(av_get_bytes_per_sample(format)) *
                                 static_cast<std::size_t>(planar ? 1 : channels);
        FPlanes.assign(static_cast<std::size_t>(planar ? channels : 1), nullptr);
        for (std::size_t p = 0; p < FPlanes.size(); ++p)
          FPlanes[p] = FFrame->extended_data[p] + step;
        ConvertAndDeliver(FPlanes.data(), FFrame->nb_samples - skip);
      }
    }
    av_frame_unref(FFrame);
  }
}

bool TFFmpegDecoder::ConfigureConverter(const AVFrame* frame) {
  const auto format = static_cast<AVSampleFormat>(frame->format);
  if (FSwr && format == FSwrInFormat && frame->sample_rate == FSwrInRate &&
      av_channel_layout_compare(&frame->ch_layout, &FSwrInLayout) == 0)
    return true;
  DrainConverter();
  swr_free(&FSwr);
  av_channel_layout_uninit(&FSwrInLayout);
  if (av_channel_layout_copy(&FSwrInLayout, &frame->ch_layout) < 0)
    return false;
  if (FSwrInLayout.order == AV_CHANNEL_ORDER_UNSPEC) {
    const int n = FSwrInLayout.nb_channels;
    av_channel_layout_uninit(&FSwrInLayout);
    av_channel_layout_default(&FSwrInLayout, n);
  }
  FSwrInFormat = format;
  FSwrInRate = frame->sample_rate;
  // The stream's own layout when the channel count matches: no rematrixing.
  AVChannelLayout out{};
  if (FSwrInLayout.nb_channels == FOutChannels)
    av_channel_layout_copy(&out, &FSwrInLayout);
  else
    av_channel_layout_default(&out, FOutChannels);
  const int r = swr_alloc_set_opts2(&FSwr, &out, FOutFormat, FOutRate, &FSwrInLayout, format, frame->sample_rate, 0,
                                    nullptr);
  av_channel_layout_uninit(&out);
  if (r < 0 || swr_init(FSwr) < 0) {
    swr_free(&FSwr);
    ++FDamaged;
    return false;
  }
  return true;
}

void TFFmpegDecoder::DrainConverter() {
  if (FSwr && swr_get_delay(FSwr, FOutRate) > 0)
    ConvertAndDeliver(nullptr, 0);
}

void TFFmpegDecoder::ConvertAndDeliver(const std::uint8_t* const* in, int count) {
  const int room = swr_get_out_samples(FSwr, count);
  if (room <= 0)
    return;
  // Straight into the output sample being filled when the whole result fits
  // there; otherwise through FConverted, split as the samples fill.
  if (std::uint8_t* p = FOut.Room(room)) {
    std::uint8_t* out[1] = {p};
    const int made = swr_convert(FSwr, out, room, in ? const_cast<const std::uint8_t**>(in) : nullptr, count);
    if (made > 0)
      FOut.Commit(made);
    return;
  }
  FConverted.resize(static_cast<std::size_t>(room) * FOutBlockAlign);
  std::uint8_t* out[1] = {FConverted.data()};
  const int made = swr_convert(FSwr, out, room, in ? const_cast<const std::uint8_t**>(in) : nullptr, count);
  if (made <= 0)
    return;
  FOut.Write(FConverted.data(), static_cast<long>(made) * static_cast<long>(FOutBlockAlign));
}

}  // namespace

HRESULT CreateFFmpegDecoder(IUnknown* outer, REFIID iid, void** obj) {
  return CreateUnaggregated<TFFmpegDecoder, IBaseFilter>(outer, iid, obj);
}

}  // namespace dshow
