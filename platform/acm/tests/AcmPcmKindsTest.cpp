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
#include <numeric>
#include <string>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "platform/acm/AcmCodec.h"
#include "platform/acm/AcmRate.h"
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


// Other rate pairs through our converter: flat to 0.9 of the lower rate's
// Nyquist, images and aliases from just past it on below -130 dB (float).
TEST(AcmPcmRate, OtherPairsStayFlatAndRejectPastTheLowerNyquist) {
  struct Row {
    const char* name;
    std::uint32_t from, to;
    double tone, at;  // at == tone: the gain; otherwise the leak into `at`
  };
  const Row rows[] = {
      {"22050 -> 44100 flat at 0.9", 22050, 44100, 9922, 9922},
      {"22050 -> 44100 image of 10 kHz", 22050, 44100, 10000, 12050},
      {"8000 -> 48000 flat at 0.9", 8000, 48000, 3600, 3600},
      {"8000 -> 48000 image of 3.9 kHz", 8000, 48000, 3900, 4100},
      {"8000 -> 48000 image at 11.9 kHz", 8000, 48000, 3900, 11900},
      {"96000 -> 44100 flat at 0.9", 96000, 44100, 19845, 19845},
      {"96000 -> 44100 alias of 22.1 kHz", 96000, 44100, 22100, 22000},
      {"96000 -> 44100 alias of 30 kHz", 96000, 44100, 30000, 14100},
      {"44100 -> 8000 flat at 0.9", 44100, 8000, 3600, 3600},
      {"44100 -> 8000 alias of 4.05 kHz", 44100, 8000, 4050, 3950},
      {"44100 -> 8000 alias of 10 kHz", 44100, 8000, 10000, 2000},
      {"11025 -> 8000 alias of 4.1 kHz", 11025, 8000, 4100, 3900},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_NE(acm::RateFilterFor(r.from, r.to), nullptr);
    const double amplitude = 0.5;
    const std::vector<double> y = AcmRateToneOut(SampleKind::F32, r.from, r.to, r.tone, amplitude);
    ASSERT_EQ(y.size(), r.to);
    const double level = 20 * std::log10(std::abs(AcmRateBin(y, r.to, r.at)) / amplitude + 1e-20);
    if (r.at == r.tone)
      EXPECT_LE(std::abs(level), 0.02);
    else
      EXPECT_LT(level, -130);
  }
}

// The converter's filter written out plainly: a Kaiser-windowed sinc at the
// lower rate's cutoff, evaluated in double at each output's exact position.
double AcmRateRefTap(std::uint32_t from, std::uint32_t to, double tau) {
  const double lower = std::min(from, to);
  const double scale = acm::kRateCutoff * lower / from, half = acm::kRateWindowLength / 2 * from / lower;
  if (std::abs(tau) >= half)
    return 0;
  const auto i0 = [](double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 500 && term > 1e-18 * sum; ++k) {
      term *= (x / (2 * k)) * (x / (2 * k));
      sum += term;
    }
    return sum;
  };
  const double x = std::numbers::pi * scale * tau;
  const double sinc = x == 0 ? 1 : std::sin(x) / x;
  const double r = tau / half;
  return scale * sinc * i0(acm::kRateKaiserBeta * std::sqrt(1 - r * r)) / i0(acm::kRateKaiserBeta);
}

// Every channel of `x` (frames x channels, interleaved) at the new rate, the
// input silent before its start and after its end; round(frames * to / from)
// outputs, halves up.
std::vector<double> AcmRateReference(const std::vector<double>& x, int channels, std::uint32_t from, std::uint32_t to) {
  const std::uint64_t g = std::gcd(from, to), L = to / g, M = from / g;
  const std::int64_t frames = static_cast<std::int64_t>(x.size()) / channels;
  const auto count = static_cast<std::size_t>((2 * static_cast<std::uint64_t>(frames) * L + M) / (2 * M));
  const double half = acm::kRateWindowLength / 2 * from / std::min(from, to);
  std::vector<double> y(count * channels, 0.0);
  // The taps of each phase, i - j from -reach to reach, made when first met.
  const auto reach = static_cast<std::int64_t>(half) + 2;
  std::vector<std::vector<double>> taps(L);
  for (std::size_t n = 0; n < count; ++n) {
    const auto i = static_cast<std::int64_t>(n * M / L);
    const std::uint64_t phase = n * M % L;
    std::vector<double>& t = taps[phase];
    if (t.empty())
      for (std::int64_t d = -reach; d <= reach; ++d)
        t.push_back(AcmRateRefTap(from, to, static_cast<double>(d) + static_cast<double>(phase) / static_cast<double>(L)));
    for (std::int64_t j = std::max<std::int64_t>(0, i - reach); j <= std::min(frames - 1, i + reach); ++j) {
      const double h = t[static_cast<std::size_t>(i - j + reach)];
      for (int c = 0; c < channels; ++c)
        y[n * channels + c] += h * x[static_cast<std::size_t>(j * channels + c)];
    }
  }
  return y;
}

WAVEFORMATEX AcmRateRecord(SampleKind k, std::uint16_t channels, std::uint32_t rate) {
  WAVEFORMATEX w = AcmKindsRecord(k, channels);
  w.nSamplesPerSec = rate;
  w.nAvgBytesPerSec = rate * w.nBlockAlign;
  return w;
}

// Noise at about half scale, with full-scale samples now and then.
std::vector<double> AcmRateNoise(std::size_t count, std::uint32_t seed) {
  std::vector<double> v(count);
  for (std::size_t i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    v[i] = i % 97 == 5 ? (seed & 1 ? 32767.0 / 32768 : -1.0) : (static_cast<double>(seed >> 8) / 16777216.0 - 0.5);
  }
  return v;
}

// Our converter in every vector set gives the plainly written convolution of
// the same filter in double: within 1e-6 on float samples and one step on
// 16-bit ones, the whole output from the first sample through the end's
// tail, including channels mapped on the way (mono spread, stereo mixed);
// and every set gives the same bytes.
TEST(AcmPcmRate, EveryVectorSetGivesTheDoubleConvolution) {
  struct Row {
    std::uint32_t from, to;
    SampleKind kind;
    int n, m;  // channels in and out
  };
  const Row rows[] = {
      {44100, 48000, SampleKind::F32, 2, 2}, {48000, 44100, SampleKind::S16, 2, 2},
      {8000, 44100, SampleKind::S16, 1, 2},  {22050, 44100, SampleKind::F32, 1, 1},
      {96000, 8000, SampleKind::F32, 2, 1},  {11025, 16000, SampleKind::F32, 3, 3},
      {96000, 8000, SampleKind::S16, 2, 2},
  };
  auto& kernels = acm::RateKernels();
  for (const Row& r : rows) {
    const std::size_t frames = r.from / 20 + 123;
    const std::vector<double> x = AcmRateNoise(frames * r.n, r.from + r.to);
    // The source as stored, and what the converter reads from it (mapped).
    const std::size_t sb = acm::SampleBytes(r.kind);
    Bytes src(x.size() * sb);
    for (std::size_t i = 0; i < x.size(); ++i)
      acm::WriteSample(r.kind, &src[i * sb], x[i]);
    std::vector<double> mapped(frames * r.m, 0.0);
    for (std::size_t f = 0; f < frames; ++f)
      for (int c = 0; c < r.m; ++c) {
        double v = 0;
        if (r.n == r.m)
          v = acm::ReadSample(r.kind, &src[(f * r.n + c) * sb]);
        else if (r.n == 1)
          v = c < 2 ? acm::ReadSample(r.kind, &src[f * sb]) : 0.0;
        else
          for (int k = 0; k < r.n; ++k)
            v += acm::ReadSample(r.kind, &src[(f * r.n + k) * sb]) / r.n;
        mapped[f * r.m + c] = static_cast<float>(v);
      }
    const std::vector<double> want = AcmRateReference(mapped, r.m, r.from, r.to);
    const WAVEFORMATEX from = AcmRateRecord(r.kind, static_cast<std::uint16_t>(r.n), r.from);
    const WAVEFORMATEX to = AcmRateRecord(r.kind, static_cast<std::uint16_t>(r.m), r.to);
    Bytes firstSet;
    for (fvcpu::Level level : {fvcpu::Level::Base, fvcpu::Level::Avx2, fvcpu::Level::Avx512}) {
      if (!kernels.Available(level))
        continue;
      SCOPED_TRACE(std::to_string(r.from) + " -> " + std::to_string(r.to) + " " + AcmKindsName(r.kind) + " x" +
                   std::to_string(r.n) + " -> x" + std::to_string(r.m) + ", " + fvcpu::LevelName(level));
      kernels.Limit(level);
      Bytes out;
      const bool ok = acmtest::Convert(&from, &to, src, 2000 * from.nBlockAlign, out);
      kernels.Limit(fvcpu::Level::Avx512);
      ASSERT_TRUE(ok);
      ASSERT_EQ(out.size(), want.size() * sb);
      double worst = 0;
      std::size_t at = 0;
      for (std::size_t i = 0; i < want.size(); ++i) {
        const double got = acm::ReadSample(r.kind, &out[i * sb]);
        // (16-bit: the rounded value, clipped as the overshoot of full-scale samples is.)
        const double d = r.kind == SampleKind::S16
                             ? std::abs(got * 32768 - std::clamp(std::floor(want[i] * 32768 + 0.5), -32768.0, 32767.0))
                             : std::abs(got - want[i]);
        if (d > worst) {
          worst = d;
          at = i;
        }
      }
      EXPECT_LE(worst, r.kind == SampleKind::S16 ? 1.0 : 1e-6) << "at sample " << at;
      if (firstSet.empty())
        firstSet = out;
      else
        EXPECT_TRUE(out == firstSet) << "differs from the plain set's bytes";
    }
  }
}

// Pieces of any size give the bytes of one piece: the history carries over
// from call to call, and the end gives the same tail.
TEST(AcmPcmRate, AnyPieceSizesGiveTheOnePieceOutput) {
  struct Row {
    std::uint32_t from, to;
    SampleKind kind;
    int n, m;
  };
  const Row rows[] = {{44100, 48000, SampleKind::F32, 2, 2},
                      {48000, 44100, SampleKind::S16, 2, 2},
                      {8000, 44100, SampleKind::U8, 1, 2},
                      {96000, 22050, SampleKind::S24, 1, 1}};
  for (const Row& r : rows) {
    const std::size_t frames = r.from / 10 + 17;
    const std::vector<double> x = AcmRateNoise(frames * r.n, 7 * r.from);
    const std::size_t sb = acm::SampleBytes(r.kind);
    Bytes src(x.size() * sb);
    for (std::size_t i = 0; i < x.size(); ++i)
      acm::WriteSample(r.kind, &src[i * sb], x[i]);
    const WAVEFORMATEX from = AcmRateRecord(r.kind, static_cast<std::uint16_t>(r.n), r.from);
    const WAVEFORMATEX to = AcmRateRecord(r.kind, static_cast<std::uint16_t>(r.m), r.to);
    Bytes whole;
    ASSERT_TRUE(acmtest::Convert(&from, &to, src, src.size(), whole));
    const std::uint64_t g = std::gcd(r.from, r.to), L = r.to / g, M = r.from / g;
    EXPECT_EQ(whole.size() / to.nBlockAlign, (2 * frames * L + M) / (2 * M));
    for (std::size_t piece : {1, 7, 4096}) {
      SCOPED_TRACE(std::to_string(r.from) + " -> " + std::to_string(r.to) + ", pieces of " + std::to_string(piece));
      Bytes out;
      ASSERT_TRUE(acmtest::Convert(&from, &to, src, piece * from.nBlockAlign, out));
      ASSERT_EQ(out.size(), whole.size());
      EXPECT_TRUE(out == whole);
    }
  }
}

// Float samples that are not finite are read as 0, as at one rate: the
// output is that of the same source with zeros in their place.
TEST(AcmPcmRate, NonFiniteFloatSamplesConvertAsZeros) {
  for (std::uint16_t channels : {1, 2, 3}) {
    SCOPED_TRACE(channels);
    const std::size_t frames = 3001;
    const std::vector<double> x = AcmRateNoise(frames * channels, 11);
    std::vector<float> dirty(x.begin(), x.end()), clean(dirty);
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (std::size_t i = 5; i < dirty.size(); i += 97) {
      dirty[i] = bad[i % 3];
      clean[i] = 0.0f;
    }
    const WAVEFORMATEX from = AcmRateRecord(SampleKind::F32, channels, 44100),
                       to = AcmRateRecord(SampleKind::F32, channels, 48000);
    const auto bytesOf = [](const std::vector<float>& v) {
      Bytes b(v.size() * 4);
      std::memcpy(b.data(), v.data(), b.size());
      return b;
    };
    Bytes a, b;
    ASSERT_TRUE(acmtest::Convert(&from, &to, bytesOf(dirty), 1000 * from.nBlockAlign, a));
    ASSERT_TRUE(acmtest::Convert(&from, &to, bytesOf(clean), 1000 * from.nBlockAlign, b));
    ASSERT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b);
  }
}

// One filter per ratio, shared; the pairs with too many phases go to soxr.
TEST(AcmPcmRate, FiltersAreSharedPerRatioAndLongRatiosAreLeftToSoxr) {
  const auto a = acm::RateFilterFor(44100, 48000), b = acm::RateFilterFor(88200, 96000);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->L, 160u);
  EXPECT_EQ(a->M, 147u);
  EXPECT_EQ(a->taps % acm::kRateTapAlign, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a->coefs) % 64, 0u);
  EXPECT_EQ(acm::RateFilterFor(44056, 48000), nullptr);  // 6000 phases
  EXPECT_EQ(acm::RateFilterFor(13999, 1023), nullptr);   // 1023 phases of over 2048 taps
  EXPECT_NE(acm::RateFilterFor(96000, 8000), nullptr);   // one phase of 1904 taps
  EXPECT_EQ(acm::RateFilterFor(44100, 44100), nullptr);
  // A pair left to soxr still converts, to about the same length.
  const std::size_t frames = 4405;
  const std::vector<double> x = AcmRateNoise(frames, 3);
  Bytes src(frames * 2);
  for (std::size_t i = 0; i < frames; ++i)
    acm::WriteSample(SampleKind::S16, &src[i * 2], x[i] * 0.5);
  const WAVEFORMATEX from = AcmRateRecord(SampleKind::S16, 1, 44056), to = AcmRateRecord(SampleKind::S16, 1, 48000);
  Bytes out;
  ASSERT_TRUE(acmtest::Convert(&from, &to, src, 1024, out));
  EXPECT_NEAR(static_cast<double>(out.size() / 2), frames * 48000.0 / 44056, 1.0);
}

// The kernel runs a block only over the rows of its table that hold taps:
// every lane's rows outside them are zeros, and inside them each lane holds
// its output's phase, tap for tap, at the output's offset in the block
// (tiny edge taps too, which the comparison with the double convolution
// would not notice missing). Both tables: sixteen outputs a block, and eight
// outputs of two channels (each tap in lanes 2j and 2j + 1) for stereo.
TEST(AcmPcmRate, BlockRowsLeftOutHoldNoTaps) {
  const std::pair<std::uint32_t, std::uint32_t> pairs[] = {
      {44100, 48000}, {48000, 44100}, {8000, 44100}, {11025, 16000}, {44100, 8000}, {96000, 8000}};
  struct Table {
    const char* name;
    std::uint32_t outputs;  // a block; each has 16 / outputs lanes
    std::uint32_t blocks, window;
    const std::vector<std::uint32_t>&start, &rowFirst, &rowCount;
    const float* coefs;
  };
  for (const auto& [from, to] : pairs) {
    const auto f = acm::RateFilterFor(from, to);
    ASSERT_NE(f, nullptr);
    const Table tables[] = {
        {"sixteen outputs", 16, f->blocks, f->window, f->blockStart, f->rowFirst, f->rowCount, f->blockCoefs},
        {"eight stereo outputs", 8, f->pairs.blocks, f->pairs.window, f->pairs.start, f->pairs.rowFirst,
         f->pairs.rowCount, f->pairs.coefs}};
    for (const Table& t : tables) {
      SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to) + ", " + t.name);
      ASSERT_EQ(t.blocks, (f->P + t.outputs - 1) / t.outputs);
      ASSERT_EQ(t.start.size(), t.blocks);
      ASSERT_EQ(t.rowFirst.size(), t.blocks);
      ASSERT_EQ(t.rowCount.size(), t.blocks);
      const std::uint32_t width = 16 / t.outputs;
      for (std::uint32_t b = 0; b < t.blocks; ++b) {
        ASSERT_LE(t.rowFirst[b] + t.rowCount[b], t.window);
        EXPECT_GT(t.rowCount[b], 0u);
        const float* table = t.coefs + static_cast<std::size_t>(b) * t.window * 16;
        const std::uint64_t first = static_cast<std::uint64_t>(t.outputs) * b * f->M / f->L;
        ASSERT_EQ(t.start[b], first);
        for (std::uint32_t j = 0; j < 16; ++j) {
          const std::uint64_t n = t.outputs * b + j / width;
          const std::uint64_t d = n * f->M / f->L - first;
          const float* taps = f->coefs + static_cast<std::size_t>(n * f->M % f->L) * f->taps;
          for (std::uint32_t u = 0; u < t.window; ++u) {
            const float want = n < f->P && u >= d && u - d < f->taps ? taps[u - d] : 0.0f;
            const bool kept = u >= t.rowFirst[b] && u < t.rowFirst[b] + t.rowCount[b];
            ASSERT_EQ(table[static_cast<std::size_t>(u) * 16 + j], want)
                << "block " << b << " lane " << j << " row " << u;
            ASSERT_TRUE(kept || want == 0.0f) << "block " << b << " lane " << j << " row " << u << " left out";
          }
        }
      }
    }
  }
}

}  // namespace
