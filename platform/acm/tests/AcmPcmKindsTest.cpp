// The PCM converter at one rate: every pair of sample kinds, with the channels
// kept, spread from mono, mixed to mono or kept by position, gives exactly
// the bits of reading each sample as a double (ReadSample), mapping the
// channels and writing each back (WriteSample), on data that reaches every
// edge: full-scale integers, rounding ties, floats beyond full scale, NaN and
// infinities. The same format in and out is a plain copy.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "platform/acm/AcmCodec.h"
#include "platform/acm/tests/AcmTestSupport.h"

namespace {

using acm::SampleKind;
using acmtest::Bytes;

const SampleKind kAcmKindsAll[] = {SampleKind::U8,  SampleKind::S16, SampleKind::S24,
                                   SampleKind::S32, SampleKind::F32, SampleKind::F64};

const char* AcmKindsName(SampleKind k) {
  switch (k) {
    case SampleKind::U8: return "u8";
    case SampleKind::S16: return "s16";
    case SampleKind::S24: return "s24";
    case SampleKind::S32: return "s32";
    case SampleKind::F32: return "f32";
    case SampleKind::F64: return "f64";
  }
  return "?";
}

WAVEFORMATEX AcmKindsRecord(SampleKind k, std::uint16_t channels) {
  const bool isFloat = k == SampleKind::F32 || k == SampleKind::F64;
  WAVEFORMATEX w = acmtest::Pcm(channels, 44100, static_cast<std::uint16_t>(acm::SampleBytes(k) * 8));
  if (isFloat)
    w.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  return w;
}

// Samples of a kind that cover its range and its edges.
Bytes AcmKindsSource(SampleKind k, std::size_t samples) {
  const std::size_t sb = acm::SampleBytes(k);
  Bytes b(samples * sb);
  std::uint32_t x = 99;
  const auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return x;
  };
  if (k != SampleKind::F32 && k != SampleKind::F64) {
    for (auto& v : b)
      v = static_cast<std::uint8_t>(next() >> 24);
    // Both full-scale ends and zero among the noise.
    for (std::size_t i = 0; i + 3 * sb <= b.size() && i < 12 * sb; i += 3 * sb) {
      std::memset(&b[i], 0xFF, sb);
      std::memset(&b[i + sb], 0x00, sb);
      std::memset(&b[i + 2 * sb], 0x00, sb);
      b[i + 2 * sb + sb - 1] = 0x80;  // the most negative value (U8: zero)
    }
    return b;
  }
  const double specials[] = {0.0,
                             -0.0,
                             1.0,
                             -1.0,
                             1.5,
                             -1.5,
                             0.5 / 32768,
                             -0.5 / 32768,
                             1.5 / 32768,
                             -1.5 / 32768,
                             0.5 / 128,
                             -0.5 / 8388608,
                             32767.5 / 32768,
                             -32768.5 / 32768,
                             1e-30,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
  for (std::size_t i = 0; i < samples; ++i) {
    double v;
    if (i < std::size(specials))
      v = specials[i];
    else if (i % 3 == 0)
      v = (static_cast<int>(next() >> 16) - 32768 + 0.5) / 32768.0;  // 16-bit rounding ties
    else
      v = (static_cast<double>(next()) / 4294967296.0 * 2.0 - 1.0) * 1.25;
    if (k == SampleKind::F32) {
      const auto f = static_cast<float>(v);
      std::memcpy(&b[i * 4], &f, 4);
    } else {
      std::memcpy(&b[i * 8], &v, 8);
    }
  }
  return b;
}

// Sample by sample, as the layer's documented rule maps the channels; the
// same format is copied as it is (non-finite floats too).
Bytes AcmKindsExpected(SampleKind s, int n, SampleKind d, int m, const Bytes& src) {
  if (s == d && n == m)
    return src;
  const std::size_t sb = acm::SampleBytes(s), db = acm::SampleBytes(d);
  const std::size_t frames = src.size() / (sb * n);
  Bytes out(frames * db * m);
  for (std::size_t f = 0; f < frames; ++f) {
    std::vector<double> in(static_cast<std::size_t>(n)), mapped(static_cast<std::size_t>(m), 0.0);
    for (int c = 0; c < n; ++c)
      in[c] = acm::ReadSample(s, &src[(f * n + c) * sb]);
    if (n == m) {
      mapped = in;
    } else if (n == 1) {
      for (int c = 0; c < m && c < 2; ++c)
        mapped[c] = in[0];
    } else if (m == 1) {
      double sum = 0;
      for (double v : in)
        sum += v;
      mapped[0] = sum / n;
    } else {
      for (int c = 0; c < m && c < n; ++c)
        mapped[c] = in[c];
    }
    for (int c = 0; c < m; ++c)
      acm::WriteSample(d, &out[(f * m + c) * db], mapped[c]);
  }
  return out;
}

TEST(AcmPcmKinds, EveryKindAndChannelMapGivesTheSampleBySampleBits) {
  const std::pair<int, int> channelPairs[] = {{1, 1}, {2, 2}, {1, 2}, {2, 1}, {3, 1}, {1, 4}, {3, 5}, {5, 3}};
  constexpr std::size_t kFrames = 301;
  for (SampleKind s : kAcmKindsAll)
    for (SampleKind d : kAcmKindsAll)
      for (const auto& [n, m] : channelPairs) {
        SCOPED_TRACE(std::string(AcmKindsName(s)) + " x" + std::to_string(n) + " -> " + AcmKindsName(d) + " x" +
                     std::to_string(m));
        const Bytes src = AcmKindsSource(s, kFrames * n);
        const WAVEFORMATEX from = AcmKindsRecord(s, static_cast<std::uint16_t>(n));
        const WAVEFORMATEX to = AcmKindsRecord(d, static_cast<std::uint16_t>(m));
        Bytes out;
        // Pieces of 64 frames and a short last one: the runs join without a seam.
        ASSERT_TRUE(acmtest::Convert(&from, &to, src, 64 * from.nBlockAlign, out));
        const Bytes want = AcmKindsExpected(s, n, d, m, src);
        ASSERT_EQ(out.size(), want.size());
        for (std::size_t i = 0; i < out.size(); ++i)
          if (out[i] != want[i]) {
            ADD_FAILURE() << "byte " << i << " (frame " << i / to.nBlockAlign << ") differs";
            break;
          }
      }
}

// The vector unit's control bits (its rounding mode among them; the status
// flags left out), which fegetround need not read.
unsigned AcmKindsVectorControl() {
#if defined(__SSE__)
  return _mm_getcsr() & ~0x3Fu;
#else
  return 0;
#endif
}

// Float to 16-bit in every vector set the processor has: the same bits as
// the sample-by-sample rule on the edges (rounding ties on both sides of
// zero, the float just below a tie, -0.0, denormals, infinities, NaNs with
// either sign, values just past full scale, the largest floats) and on a
// sweep of random bit patterns and random samples, at every length around
// the vector widths and from starts at any distance from an aligned one,
// writing nothing outside the run.
TEST(AcmPcmKinds, FloatToS16GivesTheSampleBySampleBitsInEveryVectorSet) {
  std::vector<float> edges;
  const float inf = std::numeric_limits<float>::infinity();
  for (int k : {0, 1, 2, 3, 100, 32766, 32767, 32768, 32769}) {
    for (float sign : {1.0f, -1.0f}) {
      const float tie = sign * (static_cast<float>(k) + 0.5f) / 32768.0f;
      edges.insert(edges.end(), {tie, std::nextafter(tie, 0.0f), std::nextafter(tie, sign * inf),
                                 sign * static_cast<float>(k) / 32768.0f});
    }
  }
  std::uint32_t nanBits[] = {0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFF812345u, 0x7FFFFFFFu};
  for (std::uint32_t b : nanBits) {
    float f;
    std::memcpy(&f, &b, 4);
    edges.push_back(f);
  }
  edges.insert(edges.end(), {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(),
                             -std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min() * 0.75f,
                             -std::numeric_limits<float>::min() * 0.75f, inf, -inf, std::nextafter(1.0f, 2.0f),
                             std::nextafter(-1.0f, -2.0f), 1.0f, -1.0f, std::numeric_limits<float>::max(),
                             std::numeric_limits<float>::lowest(), 65536.0f, -65536.0f, 2147483648.0f, -2147483648.0f,
                             0.25f / 32768, -0.25f / 32768, 0.75f / 32768, -0.75f / 32768});
  // The edges twice, once shifted by one sample so that each meets another lane,
  // then random bit patterns, random samples around full scale and random ties.
  std::vector<float> src(edges);
  src.push_back(0.0f);
  src.insert(src.end(), edges.begin(), edges.end());
  std::uint32_t x = 12345;
  const auto next = [&x] {
    x = x * 1664525u + 1013904223u;
    return x;
  };
  for (int i = 0; i < 4000; ++i) {
    float f;
    const std::uint32_t bits = next();
    if (i % 3 == 0)
      std::memcpy(&f, &bits, 4);
    else if (i % 3 == 1)
      f = (static_cast<float>(bits >> 8) / 16777216.0f * 2.0f - 1.0f) * 1.125f;
    else
      f = (static_cast<float>(static_cast<int>(bits >> 15) - 65536) + 0.5f) / 32768.0f;
    src.push_back(f);
  }
  // Then finite samples only, so that most groups of the vector code hold
  // none it must do again: random ones up to 1.5 times full scale, ties and
  // their neighbours, and now and then the float just below the first tie.
  for (int i = 0; i < 3000; ++i) {
    const std::uint32_t bits = next();
    const float tie = (static_cast<float>(static_cast<int>(bits >> 15) - 65536) + 0.5f) / 32768.0f;
    if (i % 50 == 0)
      src.push_back(std::nextafter(0.5f / 32768, 0.0f));
    else if (i % 3 == 0)
      src.push_back((static_cast<float>(bits >> 8) / 16777216.0f * 2.0f - 1.0f) * 1.5f);
    else
      src.push_back(i % 3 == 1 ? tie : std::nextafter(tie, (bits & 1) ? 1.0f : -1.0f));
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(src.data());
  std::vector<std::int16_t> want(src.size());
  for (std::size_t i = 0; i < src.size(); ++i)
    acm::WriteSample(SampleKind::S16, reinterpret_cast<std::uint8_t*>(&want[i]),
                     acm::ReadSample(SampleKind::F32, bytes + i * 4));
  constexpr std::int16_t kGuard = 0x5A5A;
  for (int widest = 0; widest <= 3; ++widest) {
    // Starts that put the first 64-byte boundary at every few samples.
    for (std::size_t start : {0, 1, 3, 4, 7, 12, 15}) {
      for (std::size_t count : {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100}) {
        std::vector<std::int16_t> out(src.size() + 1, kGuard);
        const int used = acm::FloatToS16(bytes + start * 4, reinterpret_cast<std::uint8_t*>(out.data() + start),
                                         count, widest);
        SCOPED_TRACE("widest " + std::to_string(widest) + " (used " + std::to_string(used) + "), start " +
                     std::to_string(start) + ", count " + std::to_string(count));
        ASSERT_LE(used, widest);
        for (std::size_t i = 0; i < out.size(); ++i) {
          const bool inRun = i >= start && i < start + count;
          ASSERT_EQ(out[i], inRun ? want[i] : kGuard)
              << "sample " << i << " (" << src[std::min(i, src.size() - 1)] << ")";
        }
      }
      // The whole sweep in one run, whatever the caller's rounding mode, which
      // it leaves as it was.
      for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        std::vector<std::int16_t> out(src.size(), kGuard);
        ASSERT_EQ(std::fesetround(mode), 0);
        const unsigned controlBefore = AcmKindsVectorControl();
        acm::FloatToS16(bytes + start * 4, reinterpret_cast<std::uint8_t*>(out.data() + start), src.size() - start,
                        widest);
        const int after = std::fegetround();
        const unsigned controlAfter = AcmKindsVectorControl();
        std::fesetround(FE_TONEAREST);
        ASSERT_EQ(after, mode) << "widest " << widest;
        ASSERT_EQ(controlAfter, controlBefore) << "widest " << widest;
        for (std::size_t i = start; i < src.size(); ++i)
          ASSERT_EQ(out[i], want[i]) << "widest " << widest << ", rounding mode " << mode << ", sample " << i
                                     << " (" << src[i] << ")";
      }
    }
  }
}

// The resampler's quality, measured on pure tones at integer frequencies
// (whole periods in a one-second window, so one DFT bin holds a tone
// exactly): stereo through the manager's stream in 4096-frame pieces, the
// first quarter second (the filter's start) skipped.
std::vector<double> AcmRateToneOut(SampleKind k, std::uint32_t from, std::uint32_t to, double hz, double amplitude) {
  WAVEFORMATEX src = AcmKindsRecord(k, 2), dst = AcmKindsRecord(k, 2);
  src.nSamplesPerSec = from;
  src.nAvgBytesPerSec = from * src.nBlockAlign;
  dst.nSamplesPerSec = to;
  dst.nAvgBytesPerSec = to * dst.nBlockAlign;
  const std::size_t frames = from * 3 / 2, sb = acm::SampleBytes(k);
  Bytes in(frames * src.nBlockAlign);
  for (std::size_t f = 0; f < frames; ++f) {
    const double v = amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(f) / from);
    for (std::size_t c = 0; c < 2; ++c)
      acm::WriteSample(k, &in[(f * 2 + c) * sb], v);
  }
  Bytes out;
  EXPECT_TRUE(acmtest::Convert(&src, &dst, in, 4096u * src.nBlockAlign, out));
  std::vector<double> left;
  for (std::size_t f = to / 4; f < to / 4 + to && (f * 2 + 1) * sb < out.size(); ++f)
    left.push_back(acm::ReadSample(k, &out[f * 2 * sb]));
  return left;
}

// The component at `hz` (an integer) of one second at `rate`: amplitude and phase.
std::complex<double> AcmRateBin(const std::vector<double>& y, std::uint32_t rate, double hz) {
  std::complex<double> sum = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double phase = 2 * std::numbers::pi * std::fmod(hz * static_cast<double>(i), rate) / rate;
    sum += y[i] * std::complex<double>(std::cos(phase), -std::sin(phase));
  }
  return sum * (2.0 / rate);
}

// Rate conversion keeps the resampler's quality (high quality: a flat
// passband, no images or aliases above the lower rate's Nyquist, little
// distortion). A shorter or lower-precision filter, a wrong cutoff, dither
// or a wrong sample path each fails a row: libswresample's default filter,
// for one, droops 0.38 dB at 0.9 of Nyquist, leaves the image of a 20 kHz
// tone at -25 dB and gives a THD+N of -85 dB (16-bit) and -107 dB (float).
TEST(AcmPcmRate, PassbandAliasesAndDistortionStayWithinBounds) {
  enum class Measure { Gain, Leak, ThdN };
  struct Row {
    const char* name;
    SampleKind kind;
    std::uint32_t from, to;
    double tone, at;  // the tone fed and the bin measured (Leak)
    Measure measure;
    double bound;  // dB: |gain| at most, leak and THD+N below
  };
  const Row rows[] = {
      {"flat at 1 kHz", SampleKind::F32, 44100, 48000, 1000, 1000, Measure::Gain, 0.02},
      {"flat at 10 kHz", SampleKind::F32, 44100, 48000, 10000, 10000, Measure::Gain, 0.02},
      {"flat at 0.9 of Nyquist, up", SampleKind::F32, 44100, 48000, 19845, 19845, Measure::Gain, 0.02},
      {"flat at 0.9 of Nyquist, down", SampleKind::F32, 48000, 44100, 19845, 19845, Measure::Gain, 0.02},
      {"image of 20 kHz above the source's Nyquist", SampleKind::F32, 44100, 48000, 20000, 23900, Measure::Leak,
       -130},
      {"image of 21 kHz", SampleKind::F32, 44100, 48000, 21000, 23100, Measure::Leak, -130},
      {"alias of a tone just above the output's Nyquist", SampleKind::F32, 48000, 44100, 22500, 21600,
       Measure::Leak, -130},
      {"alias of 23 kHz", SampleKind::F32, 48000, 44100, 23000, 21100, Measure::Leak, -130},
      {"image of 20 kHz, 16-bit", SampleKind::S16, 44100, 48000, 20000, 23900, Measure::Leak, -100},
      {"alias of 22.5 kHz, 16-bit", SampleKind::S16, 48000, 44100, 22500, 21600, Measure::Leak, -100},
      {"THD+N of 1 kHz at -1 dBFS, float", SampleKind::F32, 44100, 48000, 1000, 1000, Measure::ThdN, -125},
      {"THD+N of 1 kHz at -1 dBFS, 16-bit", SampleKind::S16, 44100, 48000, 1000, 1000, Measure::ThdN, -90},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const double amplitude = r.measure == Measure::ThdN ? std::pow(10.0, -1.0 / 20) : 0.5;
    const std::vector<double> y = AcmRateToneOut(r.kind, r.from, r.to, r.tone, amplitude);
    ASSERT_EQ(y.size(), r.to);
    const std::complex<double> c = AcmRateBin(y, r.to, r.at);
    if (r.measure == Measure::Gain) {
      EXPECT_LE(std::abs(20 * std::log10(std::abs(c) / amplitude)), r.bound);
    } else if (r.measure == Measure::Leak) {
      EXPECT_LT(20 * std::log10(std::abs(c) / amplitude + 1e-20), r.bound);
    } else {
      // Everything but the tone (fitted in amplitude and phase) against the tone.
      double rest = 0, tone = 0;
      for (std::size_t i = 0; i < y.size(); ++i) {
        const double phase = 2 * std::numbers::pi * std::fmod(r.at * static_cast<double>(i), r.to) / r.to;
        const double fit = std::real(c * std::complex<double>(std::cos(phase), std::sin(phase)));
        rest += (y[i] - fit) * (y[i] - fit);
        tone += fit * fit;
      }
      EXPECT_LT(10 * std::log10(rest / tone), r.bound);
    }
  }
}

}  // namespace
