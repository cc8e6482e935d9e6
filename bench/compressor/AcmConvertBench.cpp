// The compression manager's PCM converter (acmStreamConvert, one stream for
// the run as a player keeps it, blocks of 4096 frames) beside libswresample
// (swr_convert, one context for the run, the same blocks), 10 s of 44.1 kHz
// audio per call:
//
//   acmconv_s16_to_f32      16-bit stereo -> 32-bit float stereo
//   acmconv_f32_to_s16      32-bit float stereo -> 16-bit stereo
//   acmconv_f32_to_s16_avx2 the same conversion's kernel held to AVX2 (as on
//                           a processor without AVX-512), called on the
//                           same blocks
//   acmconv_s24_to_s16      24-bit stereo -> 16-bit stereo
//   acmconv_s16_to_mono     16-bit stereo -> 16-bit mono (the mean)
//   acmconv_mono_to_s16     16-bit mono -> 16-bit stereo
//   acmconv_44to48_s16      16-bit stereo, 44.1 kHz -> 48 kHz (ours: the
//                           layer's polyphase converter; the peer:
//                           swresample's default)
//   acmconv_44to48_f32      the same on float samples
//   acmconv_44to48_s16_avx2, acmconv_44to48_f32_avx2  the same with the
//                           converter's kernels held to AVX2
//   acmconv_44to48_f32_vs_soxr  the float line against soxr called directly
//                           at the high quality the layer used before (and
//                           still uses for pairs with many phases):
//                           interleaved float, no dither, the same blocks
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <soxr.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "bench/Compare.h"
#include "platform/acm/Acm.h"
#include "platform/acm/AcmCodec.h"
#include "platform/acm/AcmRate.h"

namespace {

constexpr int kConvSeconds = 10;
constexpr std::uint32_t kConvBlock = 4096;  // frames a call

struct ConvSide {
  int bits;  // 16, 24 or 32 (float)
  bool isFloat;
  int channels;
  int rate;
  int FrameBytes() const { return bits / 8 * channels; }
  AVSampleFormat Av() const {
    return isFloat ? AV_SAMPLE_FMT_FLT : bits == 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
  }
  WAVEFORMATEX Record() const {
    WAVEFORMATEX w{};
    w.wFormatTag = isFloat ? 3 : WAVE_FORMAT_PCM;
    w.nChannels = static_cast<std::uint16_t>(channels);
    w.nSamplesPerSec = static_cast<std::uint32_t>(rate);
    w.wBitsPerSample = static_cast<std::uint16_t>(bits);
    w.nBlockAlign = static_cast<std::uint16_t>(FrameBytes());
    w.nAvgBytesPerSec = w.nBlockAlign * w.nSamplesPerSec;
    return w;
  }
};

// Noise at about half scale in the source's kind.
std::vector<std::uint8_t> ConvInput(const ConvSide& s, std::size_t frames) {
  std::vector<std::uint8_t> v(frames * s.FrameBytes());
  std::uint32_t x = 3;
  const std::size_t n = frames * s.channels;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    const auto r = static_cast<std::int32_t>(x) >> 1;  // +-2^30
    if (s.isFloat) {
      const float f = static_cast<float>(r) / 2147483648.0f;
      std::memcpy(&v[i * 4], &f, 4);
    } else if (s.bits == 16) {
      const auto h = static_cast<std::int16_t>(r >> 16);
      std::memcpy(&v[i * 2], &h, 2);
    } else {
      const auto t = static_cast<std::uint32_t>(r >> 8);
      v[i * 3] = static_cast<std::uint8_t>(t);
      v[i * 3 + 1] = static_cast<std::uint8_t>(t >> 8);
      v[i * 3 + 2] = static_cast<std::uint8_t>(t >> 16);
    }
  }
  return v;
}

struct ConvCase {
  ConvSide src, dst;
  std::vector<std::uint8_t> in, out;
  std::vector<std::uint8_t> s32;  // the peer's 24-bit source widened (swresample has no packed 24-bit)
  std::size_t frames;
  std::size_t outBlockBytes;
  HACMSTREAM stream = nullptr;
  std::vector<ACMSTREAMHEADER> headers;
  SwrContext* swr = nullptr;
  soxr_t soxr = nullptr;  // the peer when it is soxr itself
  int widest = -1;        // >= 0: ours is the float to 16-bit kernel held to this vector set
  bool rateAvx2 = false;  // the rate converter's kernels held to AVX2

  ConvCase(ConvSide s, ConvSide d, bool soxrPeer, int kernelSet, bool heldToAvx2)
      : src(s), dst(d), widest(kernelSet), rateAvx2(heldToAvx2) {
    frames = static_cast<std::size_t>(src.rate) * kConvSeconds / kConvBlock * kConvBlock;
    in = ConvInput(src, frames);
    const std::size_t outBlockFrames = static_cast<std::size_t>(kConvBlock) * dst.rate / src.rate + 64;
    outBlockBytes = outBlockFrames * dst.FrameBytes();
    out.resize(frames / kConvBlock * outBlockBytes);
    const WAVEFORMATEX sr = src.Record(), dr = dst.Record();
    if (acmStreamOpen(&stream, nullptr, &sr, &dr, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR)
      throw std::runtime_error("acmStreamOpen failed");
    headers.resize(frames / kConvBlock);
    for (std::size_t k = 0; k < headers.size(); ++k) {
      ACMSTREAMHEADER& h = headers[k];
      h = {};
      h.cbStruct = sizeof h;
      h.pbSrc = in.data() + k * kConvBlock * src.FrameBytes();
      h.cbSrcLength = kConvBlock * src.FrameBytes();
      h.pbDst = out.data() + k * outBlockBytes;
      h.cbDstLength = static_cast<std::uint32_t>(outBlockBytes);
      if (acmStreamPrepareHeader(stream, &h, 0) != MMSYSERR_NOERROR)
        throw std::runtime_error("acmStreamPrepareHeader failed");
    }
    if (soxrPeer) {
      const soxr_datatype_t type = src.isFloat ? SOXR_FLOAT32_I : SOXR_INT16_I;
      soxr_io_spec_t io = soxr_io_spec(type, type);
      io.flags |= SOXR_NO_DITHER;
      const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
      soxr_error_t err = nullptr;
      soxr = soxr_create(src.rate, dst.rate, static_cast<unsigned>(dst.channels), &err, &io, &q, nullptr);
      if (!soxr || err)
        throw std::runtime_error("soxr did not start");
      return;
    }
    AVChannelLayout il{}, ol{};
    av_channel_layout_default(&il, src.channels);
    av_channel_layout_default(&ol, dst.channels);
    const AVSampleFormat inFormat = src.bits == 24 ? AV_SAMPLE_FMT_S32 : src.Av();
    const int r = swr_alloc_set_opts2(&swr, &ol, dst.Av(), dst.rate, &il, inFormat, src.rate, 0, nullptr);
    if (r < 0 || swr_init(swr) < 0)
      throw std::runtime_error("swresample did not start");
    if (src.bits == 24) {
      // Held as 32-bit for the peer: swresample reads no packed 24-bit samples.
      s32.resize(frames * src.channels * 4);
      for (std::size_t i = 0; i < frames * src.channels; ++i) {
        const std::uint32_t t = static_cast<std::uint32_t>(in[i * 3]) << 8 |
                                static_cast<std::uint32_t>(in[i * 3 + 1]) << 16 |
                                static_cast<std::uint32_t>(in[i * 3 + 2]) << 24;
        std::memcpy(&s32[i * 4], &t, 4);
      }
    }
  }
  ~ConvCase() {
    for (auto& h : headers)
      acmStreamUnprepareHeader(stream, &h, 0);
    if (stream)
      acmStreamClose(stream, 0);
    swr_free(&swr);
    if (soxr)
      soxr_delete(soxr);
  }
  ConvCase(const ConvCase&) = delete;
  ConvCase& operator=(const ConvCase&) = delete;

  void Ours() {
    if (widest >= 0) {
      for (std::size_t k = 0; k < headers.size(); ++k)
        acm::FloatToS16(in.data() + k * kConvBlock * src.FrameBytes(), out.data() + k * outBlockBytes,
                        kConvBlock * static_cast<std::size_t>(src.channels), widest);
      return;
    }
    if (rateAvx2)
      acm::RateKernels().Limit(fvcpu::Level::Avx2);
    for (auto& h : headers)
      if (acmStreamConvert(stream, &h, 0) != MMSYSERR_NOERROR) {
        acm::RateKernels().Limit(fvcpu::Level::Avx512);
        throw std::runtime_error("acmStreamConvert failed");
      }
    acm::RateKernels().Limit(fvcpu::Level::Avx512);
  }
  void Peer() {
    if (soxr) {
      for (std::size_t k = 0; k < headers.size(); ++k) {
        std::size_t used = 0, made = 0;
        if (soxr_process(soxr, in.data() + k * kConvBlock * src.FrameBytes(), kConvBlock, &used,
                         out.data() + k * outBlockBytes, outBlockBytes / dst.FrameBytes(), &made))
          throw std::runtime_error("soxr_process failed");
      }
      return;
    }
    const std::uint8_t* base = src.bits == 24 ? s32.data() : in.data();
    const std::size_t inFrameBytes = src.bits == 24 ? static_cast<std::size_t>(src.channels) * 4 : src.FrameBytes();
    for (std::size_t k = 0; k < headers.size(); ++k) {
      const std::uint8_t* i[1] = {base + k * kConvBlock * inFrameBytes};
      std::uint8_t* o[1] = {out.data() + k * outBlockBytes};
      if (swr_convert(swr, o, static_cast<int>(outBlockBytes / dst.FrameBytes()), i, kConvBlock) < 0)
        throw std::runtime_error("swr_convert failed");
    }
  }
};

int ConvRegister(const char* name, ConvSide s, ConvSide d, bool soxrPeer = false, int kernelSet = -1,
                 bool rateAvx2 = false) {
  return fvbench::Compare(name, [s, d, soxrPeer, kernelSet, rateAvx2] {
    auto c = std::make_shared<ConvCase>(s, d, soxrPeer, kernelSet, rateAvx2);
    return fvbench::Sides{[c] { c->Ours(); }, [c] { c->Peer(); }};
  });
}

constexpr ConvSide kS16{16, false, 2, 44100}, kF32{32, true, 2, 44100}, kS24{24, false, 2, 44100},
    kMono{16, false, 1, 44100}, kS16At48{16, false, 2, 48000}, kF32At48{32, true, 2, 48000};

const int kConvLines[] = {
    ConvRegister("acmconv_s16_to_f32", kS16, kF32),       ConvRegister("acmconv_f32_to_s16", kF32, kS16),
    ConvRegister("acmconv_s24_to_s16", kS24, kS16),       ConvRegister("acmconv_s16_to_mono", kS16, kMono),
    ConvRegister("acmconv_mono_to_s16", kMono, kS16),     ConvRegister("acmconv_44to48_s16", kS16, kS16At48),
    ConvRegister("acmconv_44to48_f32", kF32, kF32At48),
    ConvRegister("acmconv_44to48_f32_vs_soxr", kF32, kF32At48, true),
    ConvRegister("acmconv_f32_to_s16_avx2", kF32, kS16, false, 2),
    ConvRegister("acmconv_44to48_s16_avx2", kS16, kS16At48, false, -1, true),
    ConvRegister("acmconv_44to48_f32_avx2", kF32, kF32At48, false, -1, true),
};

}  // namespace
