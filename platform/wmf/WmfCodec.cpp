extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cstring>

#include "platform/wmf/WmfCodec.h"

namespace wmf {
namespace {

constexpr WORD WmfTagWma1 = 0x0160;
constexpr WORD WmfTagWma2 = 0x0161;
constexpr int WmfPcmChunk = 2048;  // PCM frames per media object at most

// The stream's wave format as the writer keeps it (tag of the subtype when
// the block is short).
WAVEFORMATEX WmfWaveOf(const TWmfMediaType& t) { return t.Wave(); }

// The sample format of an input wave format; false when it is not PCM we take.
bool WmfInputSampleFormat(const TWmfMediaType& t, AVSampleFormat& fmt, bool& packed24) {
  packed24 = false;
  if (t.format.size() < sizeof(WAVEFORMATEX))
    return false;
  const WAVEFORMATEX wf = t.Wave();
  WORD tag = wf.wFormatTag;
  // An extensible format names its real encoding in SubFormat, behind 22 extra bytes. It is
  // reduced to the plain tag here, so the checks below serve both forms.
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    if (wf.cbSize < 22 || t.format.size() < sizeof(WAVEFORMATEXTENSIBLE))
      return false;
    WAVEFORMATEXTENSIBLE ext;
    std::memcpy(&ext, t.format.data(), sizeof ext);
    if (ext.SubFormat == WaveSubFormat(WAVE_FORMAT_PCM))
      tag = WAVE_FORMAT_PCM;
    else if (ext.SubFormat == WaveSubFormat(WAVE_FORMAT_IEEE_FLOAT))
      tag = WAVE_FORMAT_IEEE_FLOAT;
    else
      return false;
  }
  if (wf.nChannels < 1 || wf.nChannels > 8 || wf.nSamplesPerSec < 1000 || wf.nSamplesPerSec > 384000)
    return false;
  // Samples must fill whole bytes with no gaps between them: stereo at 24 bits needs a block of 6,
  // and a block of 8 is refused.
  if (wf.nBlockAlign != wf.nChannels * (wf.wBitsPerSample / 8) || wf.wBitsPerSample % 8 != 0)
    return false;
  if (tag == WAVE_FORMAT_PCM) {
    switch (wf.wBitsPerSample) {
      case 8: fmt = AV_SAMPLE_FMT_U8; return true;
      case 16: fmt = AV_SAMPLE_FMT_S16; return true;
      // FFmpeg has no packed 24-bit sample format, so packed24 tells Push to widen the samples to
      // 32 bits first.
      case 24: fmt = AV_SAMPLE_FMT_S32; packed24 = true; return true;
      case 32: fmt = AV_SAMPLE_FMT_S32; return true;
      default: return false;
    }
  }
  if (tag == WAVE_FORMAT_IEEE_FLOAT) {
    if (wf.wBitsPerSample == 32) {
      fmt = AV_SAMPLE_FMT_FLT;
      return true;
    }
    if (wf.wBitsPerSample == 64) {
      fmt = AV_SAMPLE_FMT_DBL;
      return true;
    }
  }
  return false;
}

const AVCodec* WmfEncoderFor(WORD tag) {
  if (tag == WmfTagWma2)
    return avcodec_find_encoder(AV_CODEC_ID_WMAV2);
  if (tag == WmfTagWma1)
    return avcodec_find_encoder(AV_CODEC_ID_WMAV1);
  return nullptr;
}

// An encoder context for the stream, opened; nullptr when it refuses.
AVCodecContext* WmfOpenEncoder(const WAVEFORMATEX& wf, DWORD bitrate) {
  // The context belongs to the caller, who frees it with avcodec_free_context. A tag without an
  // encoder gives nullptr here as well.
  const AVCodec* codec = WmfEncoderFor(wf.wFormatTag);
  if (!codec || wf.nChannels < 1 || wf.nChannels > 2 || wf.nSamplesPerSec < 8000 || wf.nSamplesPerSec > 48000)
    return nullptr;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx)
    return nullptr;
  ctx->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
  ctx->sample_rate = static_cast<int>(wf.nSamplesPerSec);
  av_channel_layout_default(&ctx->ch_layout, wf.nChannels);
  ctx->bit_rate = bitrate ? bitrate : static_cast<std::int64_t>(wf.nAvgBytesPerSec) * 8;
  // One tick is one sample, so timestamps can be plain sample counts.
  ctx->time_base = AVRational{1, ctx->sample_rate};
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace

// Holds the FFmpeg objects of one open encoder and the steps samples take through them: Convert
// resamples into the FIFO, EncodeFromFifo cuts frames of frameSize from it, and Emit passes them
// to the encoder, or straight out for PCM. The destructor releases whatever was created, so Open
// can return early at any point.
struct TWmfAudioEncoder::Impl {
  AVCodecContext* enc = nullptr;
  SwrContext* swr = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  AVSampleFormat outFormat = AV_SAMPLE_FMT_S16;
  int outChannels = 0;
  int outRate = 0;
  int frameSize = WmfPcmChunk;
  bool pcm = false;
  bool passThrough = false;  // PCM in the stream's own format: no conversion
  bool packed24 = false;
  int inChannels = 0;
  int inBytesPerFrame = 0;
  // Counted in output sample frames, not input ones; it advances by what leaves the FIFO or is
  // passed through.
  std::int64_t nextPts = 0;
  std::vector<std::int32_t> widened;
  std::vector<std::vector<std::uint8_t>> planes;

  ~Impl() {
    avcodec_free_context(&enc);
    swr_free(&swr);
    if (fifo)
      av_audio_fifo_free(fifo);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }

  HRESULT Emit(AVFrame* f, const TEmit& emit) {
    if (pcm) {
      if (f)
        emit(f->data[0], static_cast<std::size_t>(f->nb_samples) * outChannels * 2, f->pts, f->nb_samples);
      return S_OK;
    }
    // One frame may yield no packet or several. EAGAIN means the encoder wants more input; a null
    // frame starts draining, which ends with AVERROR_EOF. Both are normal ends of this loop.
    if (avcodec_send_frame(enc, f) < 0)
      return E_FAIL;
    for (;;) {
      const int r = avcodec_receive_packet(enc, packet);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
        return S_OK;
      if (r < 0)
        return E_FAIL;
      // The bytes belong to the packet and are released right after, so the receiver must use or
      // copy them during the call.
      emit(packet->data, static_cast<std::size_t>(packet->size), packet->pts,
           packet->duration > 0 ? packet->duration : frameSize);
      av_packet_unref(packet);
    }
  }

  // Moves n frames out of the FIFO into one frame and hands it on.
  HRESULT EncodeFromFifo(int n, const TEmit& emit) {
    // The encoder may still hold a reference to the previous buffer, so the frame gets a new one
    // instead of being overwritten.
    av_frame_unref(frame);
    frame->nb_samples = n;
    frame->format = outFormat;
    frame->sample_rate = outRate;
    av_channel_layout_default(&frame->ch_layout, outChannels);
    if (av_frame_get_buffer(frame, 0) < 0)
      return E_OUTOFMEMORY;
    if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), n) != n)
      return E_FAIL;
    frame->pts = nextPts;
    nextPts += n;
    return Emit(frame, emit);
  }

  // Converts `frames` input frames (nullptr: drains) into the FIFO.
  HRESULT Convert(const std::uint8_t* in, int frames) {
    // An upper bound that includes samples the resampler still holds from earlier calls, so the
    // output of one call can exceed what its own input would give.
    const int outMax = swr_get_out_samples(swr, frames);
    if (outMax < 0)
      return E_FAIL;
    if (outMax == 0)
      return S_OK;
    const int planesCount = av_sample_fmt_is_planar(outFormat) ? outChannels : 1;
    const int bytes = av_samples_get_buffer_size(nullptr, outChannels, outMax, outFormat, 1);
    if (bytes < 0)
      return E_FAIL;
    planes.resize(planesCount);
    std::vector<std::uint8_t*> ptrs(planesCount);
    for (int i = 0; i < planesCount; ++i) {
      // bytes covers the channels together. For 1000 planar float samples in stereo it is 8000,
      // hence 4000 per plane, plus 64 spare.
      const std::size_t need = static_cast<std::size_t>(bytes) / planesCount + 64;
      if (planes[i].size() < need)
        planes[i].resize(need);  // only grows: no zero fill on every call
      ptrs[i] = planes[i].data();
    }
    const std::uint8_t* inPtr = in;
    // A null input makes the resampler give out the tail it has kept back.
    const int got = swr_convert(swr, ptrs.data(), outMax, in ? &inPtr : nullptr, in ? frames : 0);
    if (got < 0)
      return E_FAIL;
    if (got > 0 && av_audio_fifo_write(fifo, reinterpret_cast<void**>(ptrs.data()), got) != got)
      return E_OUTOFMEMORY;
    return S_OK;
  }
};

TWmfAudioEncoder::TWmfAudioEncoder() = default;
// Defined here, where Impl is a complete type, because destroying impl_ needs its destructor.
TWmfAudioEncoder::~TWmfAudioEncoder() = default;

HRESULT TWmfAudioEncoder::CheckStream(const TWmfMediaType& type, DWORD bitrate) {
  if (type.majortype != WMMEDIATYPE_Audio || type.formattype != WMFORMAT_WaveFormatEx ||
      type.format.size() < sizeof(WAVEFORMATEX))
    return NS_E_INVALID_PROFILE;
  const WAVEFORMATEX wf = WmfWaveOf(type);
  if (wf.wFormatTag == WAVE_FORMAT_PCM) {
    const bool ok = wf.nChannels >= 1 && wf.nChannels <= 8 && wf.nSamplesPerSec >= 1000 &&
                    wf.nSamplesPerSec <= 384000;
    return ok ? S_OK : NS_E_INVALID_PROFILE;
  }
  // Whether a compressed format works is found out by opening an encoder as Open does and
  // discarding it, so both apply the same limits.
  AVCodecContext* ctx = WmfOpenEncoder(wf, bitrate);
  if (!ctx)
    return NS_E_INVALID_PROFILE;
  avcodec_free_context(&ctx);
  return S_OK;
}

bool TWmfAudioEncoder::InputAcceptable(const TWmfMediaType& type) {
  AVSampleFormat fmt;
  bool packed24 = false;
  return type.majortype == WMMEDIATYPE_Audio && WmfInputSampleFormat(type, fmt, packed24);
}

int TWmfAudioEncoder::SampleRate() const { return impl_ ? impl_->outRate : 0; }

HRESULT TWmfAudioEncoder::Open(const TWmfMediaType& stream, DWORD bitrate, const TWmfMediaType& input) {
  // The old encoder goes first, and the new one is built in a local that reaches impl_ at the very
  // end. After a failure the object is therefore closed, not half open.
  Close();
  auto impl = std::make_unique<Impl>();
  AVSampleFormat inFormat;
  if (!WmfInputSampleFormat(input, inFormat, impl->packed24))
    return NS_E_INVALID_INPUT_FORMAT;
  const WAVEFORMATEX in = input.Wave();
  WAVEFORMATEX out = WmfWaveOf(stream);
  impl->inChannels = in.nChannels;
  impl->inBytesPerFrame = in.nBlockAlign;
  impl->outChannels = out.nChannels;
  impl->outRate = static_cast<int>(out.nSamplesPerSec);
  std::vector<BYTE> extra;
  if (out.wFormatTag == WAVE_FORMAT_PCM) {
    impl->pcm = true;
    impl->outFormat = AV_SAMPLE_FMT_S16;
    // PCM output is 16-bit whatever depth the stream asked for, so the dependent fields are
    // recomputed to match.
    out.wBitsPerSample = 16;
    out.nBlockAlign = static_cast<WORD>(2 * out.nChannels);
    out.nAvgBytesPerSec = out.nSamplesPerSec * out.nBlockAlign;
  } else {
    impl->enc = WmfOpenEncoder(out, bitrate);
    if (!impl->enc)
      return NS_E_INVALID_PROFILE;
    impl->outFormat = impl->enc->sample_fmt;
    impl->frameSize = impl->enc->frame_size > 0 ? impl->enc->frame_size : 2048;
    out.nBlockAlign = static_cast<WORD>(impl->enc->block_align);
    // A bitrate of 128000 gives 16000 bytes per second; a bitrate of 0 keeps the stream's own
    // figure.
    out.nAvgBytesPerSec = (bitrate ? bitrate : out.nAvgBytesPerSec * 8) / 8;
    out.wBitsPerSample = 16;
    if (impl->enc->extradata && impl->enc->extradata_size > 0)
      extra.assign(impl->enc->extradata, impl->enc->extradata + impl->enc->extradata_size);
  }
  AVChannelLayout inLayout, outLayout;
  av_channel_layout_default(&inLayout, impl->inChannels);
  av_channel_layout_default(&outLayout, impl->outChannels);
  const int r = swr_alloc_set_opts2(&impl->swr, &outLayout, impl->outFormat, impl->outRate, &inLayout, inFormat,
                                    static_cast<int>(in.nSamplesPerSec), 0, nullptr);
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  if (r < 0 || swr_init(impl->swr) < 0)
    return NS_E_INVALID_INPUT_FORMAT;
  // Requires equal sample format, channel count and rate, since Push then hands out the input
  // bytes unchanged.
  impl->passThrough = impl->pcm && inFormat == AV_SAMPLE_FMT_S16 && impl->inChannels == impl->outChannels &&
                      static_cast<int>(in.nSamplesPerSec) == impl->outRate;
  // 4096 is just the starting capacity; av_audio_fifo_write enlarges the FIFO when needed.
  impl->fifo = av_audio_fifo_alloc(impl->outFormat, impl->outChannels, 4096);
  impl->frame = av_frame_alloc();
  impl->packet = av_packet_alloc();
  if (!impl->fifo || !impl->frame || !impl->packet)
    return E_OUTOFMEMORY;
  out.cbSize = static_cast<WORD>(extra.size());
  streamFormat_.resize(sizeof out + extra.size());
  std::memcpy(streamFormat_.data(), &out, sizeof out);
  if (!extra.empty())
    std::memcpy(streamFormat_.data() + sizeof out, extra.data(), extra.size());
  impl_ = std::move(impl);
  return S_OK;
}

HRESULT TWmfAudioEncoder::Push(const BYTE* data, std::size_t size, const TEmit& emit) {
  if (!impl_)
    return NS_E_NOT_CONFIGURED;
  Impl& m = *impl_;
  // Counts whole frames; a partial one at the end is not carried over to the next call. With
  // 4-byte frames, 10 bytes give 2 frames.
  const std::size_t frames = size / static_cast<std::size_t>(m.inBytesPerFrame);
  if (frames == 0)
    return S_OK;
  if (m.passThrough) {
    // The caller's bytes are the stream's: cut into objects, nothing converted.
    const std::size_t frameBytes = static_cast<std::size_t>(m.inBytesPerFrame);
    // For example, 5000 frames become objects of 2048, 2048 and 904.
    for (std::size_t done = 0; done < frames; done += WmfPcmChunk) {
      const std::size_t n = std::min<std::size_t>(WmfPcmChunk, frames - done);
      emit(data + done * frameBytes, n * frameBytes, m.nextPts, static_cast<std::int64_t>(n));
      m.nextPts += static_cast<std::int64_t>(n);
    }
    return S_OK;
  }
  const std::uint8_t* in = data;
  if (m.packed24) {
    const std::size_t samples = frames * m.inChannels;
    m.widened.resize(samples);
    for (std::size_t i = 0; i < samples; ++i) {
      const BYTE* s = data + 3 * i;
      // The three bytes go to the top of the 32-bit value, which keeps sign and loudness: FF FF
      // FF, or -1, becomes 0xFFFFFF00, or -256.
      m.widened[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(s[0]) << 8 |
                                               static_cast<std::uint32_t>(s[1]) << 16 |
                                               static_cast<std::uint32_t>(s[2]) << 24);
    }
    in = reinterpret_cast<const std::uint8_t*>(m.widened.data());
  }
  // In slices, so that one call never asks for an unbounded output block.
  constexpr std::size_t slice = 1 << 16;
  // Widening changes the step through the input: a stereo frame grows from 6 to 8 bytes.
  const std::size_t inFrameBytes = m.packed24 ? 4u * m.inChannels : static_cast<std::size_t>(m.inBytesPerFrame);
  for (std::size_t done = 0; done < frames; done += slice) {
    const int n = static_cast<int>(std::min(slice, frames - done));
    const HRESULT hr = m.Convert(in + done * inFrameBytes, n);
    if (Failed(hr))
      return hr;
    // Takes out full frames after each slice. Less than one frame stays behind and waits for the
    // next Push or for Finish.
    while (av_audio_fifo_size(m.fifo) >= m.frameSize) {
      const HRESULT e = m.EncodeFromFifo(m.frameSize, emit);
      if (Failed(e))
        return e;
    }
  }
  return S_OK;
}

HRESULT TWmfAudioEncoder::Finish(const TEmit& emit) {
  if (!impl_)
    return NS_E_NOT_CONFIGURED;
  Impl& m = *impl_;
  // The order follows the data: first the resampler's tail, then what the FIFO holds, with a
  // possibly shorter last frame, and then the encoder's own delay. A compressed stream accepts no
  // more input afterwards until Open is called again.
  HRESULT hr = m.Convert(nullptr, 0);
  if (Failed(hr))
    return hr;
  while (av_audio_fifo_size(m.fifo) > 0) {
    hr = m.EncodeFromFifo(std::min(av_audio_fifo_size(m.fifo), m.frameSize), emit);
    if (Failed(hr))
      return hr;
  }
  if (!m.pcm)
    return m.Emit(nullptr, emit);
  return S_OK;
}

void TWmfAudioEncoder::Close() {
  // Drops samples still buffered without emitting them, so Finish has to come first if the end of
  // the sound matters.
  impl_.reset();
  streamFormat_.clear();
}

}  // namespace wmf
