// Copying between audio buffers, width conversion, single channels and rate
// conversion; files made by sox are read through the file layer and compared
// with sox's own remixing and float output sample by sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <cstring>
#include <vector>

#include "audio/FVSimpleAudioBuffer.h"
#include "audio/IPPExtraFunctions.h"
#include "audio/tests/AudioTestSupport.h"
#include "platform/acm/tests/AcmTestSupport.h"
#include "platform/avifile/AviFile.h"
#include "rtl/SysUtils.h"

namespace {

using namespace audiotest;
using acmtest::TempDir;

// The integer approximation of the narrowing to 8 bits of the audio line.
Integer Narrow16To8(Integer v) { return static_cast<std::uint8_t>(((v - (v >> 8)) >> 8) - 128); }

TEST(AudioCopy, ChannelsPairedBySpeakerAndWidthsConverted) {
  struct Case {
    const char* name;
    AB src, dst;
    Cardinal si, di, count;
    V want;
  } cases[] = {
      {"5.1 to stereo keeps front left and right", Make(16, 6, {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16}),
       Make(16, 2, {0, 0, 0, 0}), 0, 0, 2, {1, 2, 11, 12}},
      {"mono to stereo clears the right", Make(16, 1, {7, 8}), Make(16, 2, {9, 9, 9, 9}), 0, 0, 2, {7, 0, 8, 0}},
      {"mono to stereo 8-bit clears to silence", Make(8, 1, {7, 8}), Make(8, 2, {9, 9, 9, 9}), 0, 0, 2, {7, 127, 8, 127}},
      {"positions in frames", Make(16, 1, {1, 2, 3}), Make(16, 1, {0, 0, 0, 0}), 1, 2, 2, {0, 0, 2, 3}},
      {"16 to 8 bits", Make(16, 2, {-32768, 32767, 0, 256}), Make(8, 2, {0, 0, 0, 0}), 0, 0, 2,
       {Narrow16To8(-32768), Narrow16To8(32767), Narrow16To8(0), Narrow16To8(256)}},
      {"8 to 16 bits", Make(8, 1, {0, 255, 128}), Make(16, 1, {1, 1, 1}), 0, 0, 3, {-32768, 32767, 128 * 257 - 32768}},
      {"16 to 24 bits", Make(16, 1, {32767, -32768}), Make(24, 1, {1, 1}), 0, 0, 2, {8388607, -8388608}},
      {"24 to 32 bits", Make(24, 1, {8388607, -1}), Make(32, 1, {1, 1}), 0, 0, 2, {2147483647, -256}},
      {"32 to 16 bits", Make(32, 1, {INT32_MAX, -65536}), Make(16, 1, {1, 1}), 0, 0, 2, {32767, -0}},
      {"empty source mask clears all", Make(16, 2, {5, 5}, {}), Make(16, 2, {9, 9}), 0, 0, 1, {0, 0}},
      {"empty destination mask receives nothing", Make(16, 2, {5, 5}), Make(16, 2, {9, 9}), 0, 0, 1, {9, 9}},
  };
  // Masks the table cannot express through the constructors.
  TFVAudioBuffer::ObjectOf(cases[9].src.get())->GetModifyFormat()->dwChannelMask = 0;
  TFVAudioBuffer::ObjectOf(cases[9].src.get())->PopulateCahces();
  TFVAudioBuffer::ObjectOf(cases[10].dst.get())->GetModifyFormat()->dwChannelMask = 0;
  TFVAudioBuffer::ObjectOf(cases[10].dst.get())->PopulateCahces();
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.src->CopyTo(c.si, c.dst, c.di, c.count);
    EXPECT_EQ(Samples(c.dst), c.want);
  }
}

// Every width pair of the scaling converters, through CopyTo (all samples in
// one run) and through a one-channel column (strided), at every kernel level,
// against the plain formula: v x (destination maximum) div (source maximum),
// truncated, saturated. The samples: the ends of the source's range, random
// ones, each side of the source values where the quotient steps (near the
// ends too), every 16-bit value; runs of every length up to past two vectors
// from every start in a vector, and whole runs from odd starts.
TEST(AudioCopy, WidthConversionsOfEveryPairMatchAPlainLoop) {
  struct Form {
    Cardinal bits;
    std::int64_t max, lo, hi;
  };
  const Form forms[] = {{16, 32767, -32768, 32767}, {24, 8388607, -8388608, 8388607},
                        {32, 2147483647, INT32_MIN, INT32_MAX}};
  auto samples = [](const Form& f, const Form& to) {
    std::vector<Integer> v = {0, 1, -1, 2, -2, static_cast<Integer>(f.lo), static_cast<Integer>(f.lo + 1),
                              static_cast<Integer>(f.hi), static_cast<Integer>(f.hi - 1)};
    auto push = [&](std::int64_t x) { v.push_back(static_cast<Integer>(std::clamp(x, f.lo, f.hi))); };
    std::uint64_t x = 88172645463325252ull;
    auto next = [&x] {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      return x;
    };
    while (v.size() < 4001)
      push(f.lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(f.hi - f.lo + 1)));
    // The first source values of destination values k: random k and the k at
    // either end of the destination's range.
    std::vector<std::int64_t> ks = {to.lo, to.lo + 1, to.lo + 2, -2, -1, 0, 1, 2, to.hi - 2, to.hi - 1, to.hi};
    for (int i = 0; i < 300; ++i)
      ks.push_back(to.lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(to.hi - to.lo + 1)));
    for (std::int64_t k : ks) {
      const std::int64_t at = k * f.max / to.max;
      for (std::int64_t d = -2; d <= 2; ++d)
        push(at + d);
    }
    if (f.bits == 16)
      for (Integer i = -32768; i <= 32767; ++i)
        v.push_back(i);
    if (v.size() % 2 == 0)
      v.push_back(7);
    return v;
  };
  for (const Form& a : forms)
    for (const Form& b : forms) {
      if (a.bits == b.bits)
        continue;
      SCOPED_TRACE(std::to_string(a.bits) + " to " + std::to_string(b.bits));
      const std::vector<Integer> in = samples(a, b);
      const auto n = static_cast<Cardinal>(in.size());
      auto convert = [&](std::int64_t v) {
        const std::int64_t q = v * b.max / a.max;
        return static_cast<Integer>(q < b.lo ? b.lo : (q > b.hi ? b.hi : q));
      };
      AB src = Make(a.bits, 1, in);
      std::vector<Integer> pairs;
      for (Integer v : in) {
        pairs.push_back(v);
        pairs.push_back(static_cast<Integer>(std::min<std::int64_t>(-std::int64_t{v}, a.hi)));
      }
      AB st = Make(a.bits, 2, pairs);
      audiotest::ForEachKernelLevel([&] {
        // Mono: one run over the samples, short runs from every start in a
        // vector into an odd position (the samples around left alone), then
        // the whole buffer from odd starts.
        AB few = TFVAudioBuffer::CreateSize(44100, b.bits, 1, 25);
        for (Cardinal start = 0; start < 8; ++start)
          for (Cardinal count = 0; count <= 19; ++count) {
            few->SetValue(123);
            src->CopyTo(start, few, 3, count);
            const V got = Samples(few);
            for (Cardinal i = 0; i < 25; ++i)
              ASSERT_EQ(got[i], i >= 3 && i < 3 + count ? convert(in[start + i - 3]) : 123)
                  << "start " << start << " count " << count << " at " << i;
          }
        AB dst = TFVAudioBuffer::CreateSize(44100, b.bits, 1, n + 3);
        for (Cardinal start : {1u, 3u}) {
          src->CopyTo(start, dst, 3, n - start);
          const V got = Samples(dst);
          for (Cardinal i = start; i < n; ++i)
            ASSERT_EQ(got[i - start + 3], convert(in[i])) << "sample " << i << " = " << in[i];
        }
        // Stereo into 5.1: the front channels as strided columns.
        AB six = TFVAudioBuffer::CreateSize(44100, b.bits, 6, n);
        st->CopyTo(0, six, 0, n);
        const V g6 = Samples(six);
        for (Cardinal i = 0; i < n; ++i) {
          ASSERT_EQ(g6[6 * i], convert(pairs[2 * i])) << "frame " << i;
          ASSERT_EQ(g6[6 * i + 1], convert(pairs[2 * i + 1])) << "frame " << i;
        }
      });
    }
}

TEST(AudioCopy, RangesOutsideEitherBufferAreRefused) {
  AB src = Make(16, 1, {1, 2, 3});
  AB dst = Make(16, 1, {0, 0});
  EXPECT_THROW(src->CopyTo(2, dst, 0, 2), ERangeError);
  EXPECT_THROW(src->CopyTo(0, dst, 1, 2), ERangeError);
  EXPECT_EQ(Samples(dst), (V{0, 0}));
}

TEST(AudioCopy, IntoAByteBufferCopiesBytes) {
  AB src = Make(16, 1, {0x0201, 0x0403});
  Ref<ITRLinearDataBuffer> bytes(static_cast<ITRLinearDataBuffer*>(Create<TTRByteBuffer>(Cardinal{4})));
  std::memset(bytes->ByteWrite(), 0, 4);
  src->CopyTo(1, bytes, 2, 2);
  const auto* b = static_cast<const std::uint8_t*>(bytes->ByteRead());
  EXPECT_EQ(std::vector<int>(b, b + 4), (std::vector<int>{0, 0, 2, 3}));
}

TEST(AudioCopy, SingleChannels) {
  AB eight = TFVAudioBuffer::CreateSize(8000, 8, 2, 3);
  std::memset(eight->Write(), 0x80, 6);
  Ref<ITRIntegerBuffer> ch = eight->GetChannel(1);
  ASSERT_EQ(ch->GetSize(), 3u);
  EXPECT_EQ(ch->GetItem(2), 1);
  AB wide = TFVAudioBuffer::CreateSize(8000, 24, 1, 1);
  std::memset(wide->Write(), 0xFF, 3);
  EXPECT_EQ(wide->GetChannelAsReal(0)->GetItem(0), -1.0);
  AB odd = TFVAudioBuffer::CreateSize(8000, 16, 1, 1);
  TFVAudioBuffer::ObjectOf(odd.get())->GetModifyFormat()->Format.wBitsPerSample = 12;
  EXPECT_FALSE(odd->GetChannel(0));
  EXPECT_FALSE(odd->GetChannelAsReal(0));
}

TEST(AudioCopy, ConvertBuffers) {
  // Equal rates: only the format changes.
  AB src = Make(16, 1, {100, -100, 300});
  AB dest = TFVAudioBuffer::CreateSize(22050, 24, 2, 1);
  ConvertBuffers(src, 44100, dest, 44100);
  EXPECT_EQ(dest->GetSamplesPerSecond(), 22050u);
  const auto s24 = [](std::int64_t v) { return static_cast<Integer>(v * 8388607 / 32767); };
  EXPECT_EQ(Samples(dest), (V{s24(100), 0, s24(-100), 0, s24(300), 0}));
  // Rate changes resample: a constant stays constant, the length follows the ratio.
  struct Case {
    Cardinal from, to, frames;
  } cases[] = {{44100, 22050, 441}, {11025, 22050, 441}, {48000, 44100, 480}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    AB dc = TFVAudioBuffer::CreateSize(c.from, 16, 2, c.frames);
    dc->SetValue(1000);
    AB out = TFVAudioBuffer::CreateSize(c.to, 16, 2, 0);
    ConvertBuffers(dc, c.from, out, c.to);
    const double want = double(c.frames) * c.to / c.from;
    EXPECT_NEAR(out->GetSize(), want, 2.0);
    const Cardinal mid = out->GetSize() / 2;
    EXPECT_NEAR(out->GetItem(mid, 0), 1000, 2);
    EXPECT_NEAR(out->GetItem(mid, 1), 1000, 2);
  }
  AB none;
  EXPECT_THROW(ConvertBuffers(src, 44100, none, 22050), EConvertError);
}

// A header whose container is wider than its valid bits name (24 valid bits
// in 32, 16 in 24, or no valid bits at all) resamples in its own container:
// the result was made for the container of the valid bits alone, so its
// frames were cut in the wrong places (or none were kept).
TEST(AudioCopy, ConvertBuffersKeepsTheSourceContainer) {
  struct Case {
    Cardinal container, valid;
    Integer left, right;
  } cases[] = {{32, 24, 1 << 28, -(1 << 20)}, {24, 16, 1 << 20, -1024}, {16, 0, 1000, -1000}, {24, 20, 1 << 20, -1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.container) + "-bit container, " + std::to_string(c.valid) + " valid bits");
    AB src = TFVAudioBuffer::CreateSize(44100, c.container, 2, 441);
    TFVAudioBuffer::ObjectOf(src.get())->GetModifyFormat()->Samples.wValidBitsPerSample =
        static_cast<std::uint16_t>(c.valid);
    for (Cardinal f = 0; f < 441; ++f) {
      src->SetItem(f, 0, c.left);
      src->SetItem(f, 1, c.right);
    }
    AB out = TFVAudioBuffer::CreateSize(48000, c.container, 2, 0);
    ConvertBuffers(src, 44100, out, 48000);
    EXPECT_NEAR(out->GetSize(), 480, 2);
    ASSERT_GT(out->GetSize(), 0u);
    const Cardinal mid = out->GetSize() / 2;
    EXPECT_NEAR(out->GetItem(mid, 0), c.left, std::abs(c.left) / 1000.0);
    EXPECT_NEAR(out->GetItem(mid, 1), c.right, std::abs(c.right) / 1000.0);
  }
}

// ------------------------------------------------------------ sox oracles
#define REQUIRE_SOX()                         \
  do {                                        \
    if (!acmtest::HaveSox())                  \
      GTEST_SKIP() << "sox is not installed"; \
  } while (0)

// A wave file read through the file layer into an audio buffer of its format.
AB ReadWave(const std::string& path) {
  AVIFileInit();
  AB result;
  PAVIFILE file = nullptr;
  PAVISTREAM stream = nullptr;
  if (AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr) == AVIERR_OK) {
    if (AVIFileGetStream(file, &stream, streamtypeAUDIO, 0) == AVIERR_OK) {
      std::vector<std::uint8_t> fmt(64, 0);
      std::int32_t fmtSize = 64, bytes = 0, samples = 0;
      const std::int32_t start = AVIStreamStart(stream), length = AVIStreamLength(stream);
      if (AVIStreamReadFormat(stream, 0, fmt.data(), &fmtSize) == AVIERR_OK &&
          AVIStreamRead(stream, start, length, nullptr, 0, &bytes, &samples) == AVIERR_OK) {
        TFVWaveFormatExtensible f{};
        std::memcpy(&f, fmt.data(), 40);
        if (f.Format.wFormatTag == WAVE_FORMAT_PCM) {
          f.Samples.wValidBitsPerSample = f.Format.wBitsPerSample;
          f.dwChannelMask = FVLowestSpeakers(f.Format.nChannels);
        }
        std::vector<std::uint8_t> data(static_cast<std::size_t>(bytes));
        if (AVIStreamRead(stream, start, length, data.data(), bytes, &bytes, &samples) == AVIERR_OK)
          result = TFVAudioBuffer::CreateDataEx(data.data(), f.Format.nSamplesPerSec, f.Samples.wValidBitsPerSample,
                                                f.Format.nChannels, static_cast<Cardinal>(bytes) / f.Format.nBlockAlign,
                                                FVSpeakersOf(f.dwChannelMask));
      }
      AVIStreamRelease(stream);
    }
    AVIFileRelease(file);
  }
  AVIFileExit();
  return result;
}

// A test signal of sox: a different tone per channel plus noise of a fixed seed.
std::string MakeSoxWave(const TempDir& dir, const std::string& name, int bits, int channels) {
  std::string synth = "synth 0.05";
  for (int c = 0; c < channels; ++c)
    synth += " sine " + std::to_string(200 + 170 * c);
  const std::string path = dir / name;
  const bool ok = acmtest::Shell("sox -R -n -r 8000 -b " + std::to_string(bits) + " -c " + std::to_string(channels) +
                                 " -e " + (bits == 8 ? "unsigned-integer" : "signed-integer") + " " + path + " " +
                                 synth + " vol 0.9 dither -s");
  EXPECT_TRUE(ok);
  return path;
}

TEST(AudioCopySox, ChannelsAsRealsEqualSoxFloats) {
  REQUIRE_SOX();
  TempDir dir;
  for (int bits : {8, 16, 24, 32})
    for (int channels : {2, 6}) {
      SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(channels) + " channels");
      const std::string wav = MakeSoxWave(dir, "in.wav", bits, channels);
      ASSERT_TRUE(acmtest::Shell("sox " + wav + " -t f64 " + (dir / "out.f64")));
      const acmtest::Bytes raw = acmtest::ReadFile(dir / "out.f64");
      AB b = ReadWave(wav);
      ASSERT_TRUE(b);
      ASSERT_EQ(raw.size(), std::size_t{b->GetSize()} * channels * 8);
      const double scale = std::ldexp(1.0, bits - 1);
      for (int c = 0; c < channels; ++c) {
        Ref<ITRRealBuffer> r = b->GetChannelAsReal(static_cast<Cardinal>(c));
        ASSERT_EQ(r->GetSize(), b->GetSize());
        for (Cardinal f = 0; f < r->GetSize(); ++f) {
          double sox;
          std::memcpy(&sox, raw.data() + (std::size_t{f} * channels + c) * 8, 8);
          // 8-bit samples turn into values around 127, sox's around 128.
          const double want = bits == 8 ? sox + 1.0 / 128 : sox;
          ASSERT_EQ(r->GetItem(static_cast<Integer>(f)) / scale, want) << "frame " << f << " channel " << c;
        }
      }
    }
}

TEST(AudioCopySox, CopyToEqualsSoxRemix) {
  REQUIRE_SOX();
  TempDir dir;
  struct Case {
    const char* name;
    int bits, inChannels;
    const char* remix;
    Cardinal outChannels;
  } cases[] = {
      {"16-bit 5.1 to stereo", 16, 6, "1 2", 2},
      {"24-bit 5.1 to stereo", 24, 6, "1 2", 2},
      {"16-bit mono to stereo", 16, 1, "1 0", 2},
      {"24-bit mono to stereo", 24, 1, "1 0", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = MakeSoxWave(dir, "in.wav", c.bits, c.inChannels);
    const std::string out = dir / "out.wav";
    ASSERT_TRUE(acmtest::Shell("sox " + in + " " + out + " remix " + c.remix));
    AB src = ReadWave(in), sox = ReadWave(out);
    ASSERT_TRUE(src);
    ASSERT_TRUE(sox);
    if (c.inChannels == 1) {
      // sox marks an extensible mono file as front centre; the line's mono is
      // front left.
      TFVAudioBuffer::ObjectOf(src.get())->GetModifyFormat()->dwChannelMask = 1;
      TFVAudioBuffer::ObjectOf(src.get())->PopulateCahces();
    }
    AB ours = TFVAudioBuffer::CreateSize(8000, static_cast<Cardinal>(c.bits), c.outChannels, src->GetSize());
    src->CopyTo(0, ours, 0, src->GetSize());
    ASSERT_EQ(sox->GetSize(), ours->GetSize());
    EXPECT_EQ(Samples(ours), Samples(sox));
  }
}

}  // namespace
