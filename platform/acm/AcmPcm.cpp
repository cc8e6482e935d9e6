// PCM to PCM: sample width and type, channel count and sample rate. Rate
// changes go through the soxr resampler; the rest is done sample by sample.
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/acm/AcmCodec.h"

namespace acm {

namespace {

// Channel mapping: mono is spread to the first two outputs, many to mono is
// the mean, otherwise channels are kept by position (extra outputs silent).
template <class T>
void MapChannels(const T* in, int n, T* out, int m) {
  if (n == m) {
    std::copy(in, in + n, out);
  } else if (n == 1) {
    for (int i = 0; i < m; ++i)
      out[i] = i < 2 ? in[0] : T(0);
  } else if (m == 1) {
    T sum = 0;
    for (int i = 0; i < n; ++i)
      sum += in[i];
    out[0] = sum / n;
  } else {
    for (int i = 0; i < m; ++i)
      out[i] = i < n ? in[i] : T(0);
  }
}

std::uint32_t Clamp32(std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFu)); }

class PcmConverter : public Converter {
public:
  PcmConverter(const Format& s, const Format& d) : s_(s), d_(d) {
    ratio_ = static_cast<double>(d.rate) / s.rate;
    same_ = s.sample == d.sample && s.channels == d.channels;
  }
  ~PcmConverter() override {
    if (soxr_)
      soxr_delete(soxr_);
  }
  bool Init() {
    if (s_.rate == d_.rate)
      return true;
    soxr_error_t err = nullptr;
    // 16-bit or float samples that keep their kind and channels go through
    // the resampler as they are, without a float copy on either side; no
    // dither, so the result is the same from run to run.
    const std::uint16_t sb = SampleBytes(s_.sample);
    direct_ = same_ && (s_.sample == SampleKind::S16 || s_.sample == SampleKind::F32) &&
              s_.blockAlign == s_.channels * sb && d_.blockAlign == d_.channels * sb;
    const soxr_datatype_t type = !direct_ || s_.sample == SampleKind::F32 ? SOXR_FLOAT32_I : SOXR_INT16_I;
    soxr_io_spec_t io = soxr_io_spec(type, type);
    io.flags |= SOXR_NO_DITHER;
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    soxr_ = soxr_create(s_.rate, d_.rate, d_.channels, &err, &io, &q, nullptr);
    return soxr_ && !err;
  }
  void Start() override {
    if (soxr_)
      soxr_clear(soxr_);
    inFrames_ = outFrames_ = 0;
    flushing_ = false;
  }
  std::uint32_t DestBytesFor(std::uint32_t srcBytes) const override {
    std::uint64_t frames = srcBytes / s_.blockAlign;
    if (!soxr_)
      return Clamp32(frames * d_.blockAlign);
    // Output so far never exceeds the input so far at the new rate.
    double total = std::ceil(static_cast<double>(inFrames_ + frames) * ratio_) + 16;
    double owed = std::max(0.0, total - static_cast<double>(outFrames_));
    return Clamp32(static_cast<std::uint64_t>(owed) * d_.blockAlign);
  }
  std::uint32_t SourceBytesFor(std::uint32_t dstBytes) const override {
    std::uint64_t frames = dstBytes / d_.blockAlign;
    if (soxr_)
      frames = static_cast<std::uint64_t>(std::floor(static_cast<double>(frames) / ratio_));
    return Clamp32(frames * s_.blockAlign);
  }
  MMRESULT Convert(ConvertCall& call) override {
    std::uint32_t frames = call.srcLen / s_.blockAlign;
    if (!soxr_) {
      frames = std::min(frames, call.dstLen / d_.blockAlign);
      if (same_) {
        if (frames)
          std::memcpy(call.dst, call.src, static_cast<std::size_t>(frames) * s_.blockAlign);
      } else {
        double in[kMaxChannels], out[kMaxChannels];
        const std::uint16_t sb = SampleBytes(s_.sample), db = SampleBytes(d_.sample);
        for (std::uint32_t f = 0; f < frames; ++f) {
          const std::uint8_t* p = call.src + static_cast<std::size_t>(f) * s_.blockAlign;
          std::uint8_t* q = call.dst + static_cast<std::size_t>(f) * d_.blockAlign;
          for (int c = 0; c < s_.channels; ++c)
            in[c] = ReadSample(s_.sample, p + c * sb);
          MapChannels(in, s_.channels, out, d_.channels);
          for (int c = 0; c < d_.channels; ++c)
            WriteSample(d_.sample, q + c * db, out[c]);
        }
      }
      call.srcUsed = frames * s_.blockAlign;
      call.dstUsed = frames * d_.blockAlign;
      if (frames == 0 && call.srcLen >= s_.blockAlign)
        return MMSYSERR_INVALPARAM;
      return MMSYSERR_NOERROR;
    }
    return Resample(call, frames);
  }

private:
  MMRESULT Resample(ConvertCall& call, std::uint32_t frames) {
    const int m = d_.channels;
    const std::uint16_t sb = SampleBytes(s_.sample), db = SampleBytes(d_.sample);
    if (flushing_ && frames > 0)
      Start();  // new data after the end: a new stream
    std::size_t outCap = call.dstLen / d_.blockAlign;
    std::size_t idone = 0, odone = 0;
    if (direct_) {
      if (frames > 0 && soxr_process(soxr_, call.src, frames, &idone, call.dst, outCap, &odone))
        return MMSYSERR_ERROR;
      if (call.end && idone == frames && odone < outCap) {
        flushing_ = true;
        std::size_t more = 0, none = 0;
        if (soxr_process(soxr_, nullptr, 0, &none, call.dst + odone * d_.blockAlign, outCap - odone, &more))
          return MMSYSERR_ERROR;
        odone += more;
      }
      return Done(call, idone, odone);
    }
    if (frames > 0) {
      in_.resize(static_cast<std::size_t>(frames) * m);
      double a[kMaxChannels];
      float b[kMaxChannels];
      for (std::uint32_t f = 0; f < frames; ++f) {
        const std::uint8_t* p = call.src + static_cast<std::size_t>(f) * s_.blockAlign;
        for (int c = 0; c < s_.channels; ++c)
          a[c] = ReadSample(s_.sample, p + c * sb);
        double mapped[kMaxChannels];
        MapChannels(a, s_.channels, mapped, m);
        for (int c = 0; c < m; ++c)
          b[c] = static_cast<float>(mapped[c]);
        std::copy(b, b + m, in_.begin() + static_cast<std::ptrdiff_t>(f) * m);
      }
      out_.resize(std::max<std::size_t>(outCap, 1) * m);
      if (soxr_process(soxr_, in_.data(), frames, &idone, out_.data(), outCap, &odone))
        return MMSYSERR_ERROR;
    }
    if (call.end && idone == frames && odone < outCap) {
      flushing_ = true;
      out_.resize(std::max<std::size_t>(outCap, 1) * m);
      std::size_t more = 0, none = 0;
      if (soxr_process(soxr_, nullptr, 0, &none, out_.data() + odone * m, outCap - odone, &more))
        return MMSYSERR_ERROR;
      odone += more;
    }
    for (std::size_t f = 0; f < odone; ++f) {
      std::uint8_t* q = call.dst + f * d_.blockAlign;
      for (int c = 0; c < m; ++c)
        WriteSample(d_.sample, q + c * db, out_[f * m + c]);
    }
    return Done(call, idone, odone);
  }

  MMRESULT Done(ConvertCall& call, std::size_t idone, std::size_t odone) {
    inFrames_ += idone;
    outFrames_ += odone;
    call.srcUsed = static_cast<std::uint32_t>(idone) * s_.blockAlign;
    call.dstUsed = static_cast<std::uint32_t>(odone) * d_.blockAlign;
    return MMSYSERR_NOERROR;
  }

  const Format s_, d_;
  double ratio_ = 1;
  bool same_ = false;
  bool direct_ = false;  // the resampler reads and writes the caller's bytes
  soxr_t soxr_ = nullptr;
  bool flushing_ = false;
  std::uint64_t inFrames_ = 0, outFrames_ = 0;
  std::vector<float> in_, out_;
};

}  // namespace

std::unique_ptr<Converter> CreatePcmConverter(const Format& src, const Format& dst) {
  auto c = std::make_unique<PcmConverter>(src, dst);
  if (!c->Init())
    return nullptr;
  return c;
}

}  // namespace acm
