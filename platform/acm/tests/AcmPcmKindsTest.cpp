// The PCM converter at one rate: every pair of sample kinds, with the channels
// kept, spread from mono, mixed to mono or kept by position, gives exactly
// the bits of reading each sample as a double (ReadSample), mapping the
// channels and writing each back (WriteSample), on data that reaches every
// edge: full-scale integers, rounding ties, floats beyond full scale, NaN and
// infinities. The same format in and out is a plain copy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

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
      // The whole sweep in one run.
      std::vector<std::int16_t> out(src.size(), kGuard);
      acm::FloatToS16(bytes + start * 4, reinterpret_cast<std::uint8_t*>(out.data() + start), src.size() - start,
                      widest);
      for (std::size_t i = start; i < src.size(); ++i)
        ASSERT_EQ(out[i], want[i]) << "widest " << widest << ", sample " << i << " (" << src[i] << ")";
    }
  }
}

}  // namespace
