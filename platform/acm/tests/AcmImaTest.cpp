// The IMA ADPCM block encoder gives, bit for bit, the nibbles of the plain
// encoder the format describes: per sample, the sign, three comparisons
// against the halving step, then the decoder's own step arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/acm/AcmCodec.h"

namespace {

// Pins acm::EncodeImaBlock to a slow reference encoder that works one nibble at a time. For each
// block layout and each of four generated signals, both encoders take the same five consecutive
// blocks, each carrying its own step indexes forward, and must agree on every block byte and on
// the indexes left behind.
constexpr std::int32_t kImaPinStep[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by the three magnitude bits without the sign: small codes shrink the step slowly, large
// ones grow it fast.
constexpr int kImaPinAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// The encoder written out sample by sample, one nibble at a time.
void ImaPinReferenceBlock(const acm::Format& f, const std::int16_t* in, std::uint8_t* block, int* imaIndex) {
  const int ch = f.channels;
  // Nibbles are ORed in below, so the bytes must start at zero; this also zeroes the fourth header
  // byte and the tail of a short block.
  std::fill(block, block + f.blockAlign, std::uint8_t{0});
  for (int c = 0; c < ch; ++c) {
    // The first sample goes into the header exactly, so coding starts at sample 1 and the
    // predictor never carries over between blocks.
    std::int32_t value = in[c];
    int index = std::clamp(imaIndex[c], 0, 88);
    block[4 * c] = static_cast<std::uint8_t>(value & 0xFF);
    block[4 * c + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    block[4 * c + 2] = static_cast<std::uint8_t>(index);
    for (int i = 1; i < f.samplesPerBlock; ++i) {
      std::int32_t diff = in[i * ch + c] - value;
      int nib = 0;
      if (diff < 0) {
        nib = 8;
        diff = -diff;
      }
      std::int32_t step = kImaPinStep[index];
      // With step 7 and diff 5, the comparisons against 7, 3 and 1 give no, yes, yes: nibble 3.
      for (int mask = 4; mask; mask >>= 1, step >>= 1)
        if (diff >= step) {
          nib |= mask;
          diff -= step;
        }
      // The loop has shifted the step away, so it is loaded again.
      step = kImaPinStep[index];
      // Each shift truncates on its own. Step 7 with nibble 3 gives 0 + 3 + 1 = 4, where a single
      // (2 * 3 + 1) * 7 / 8 would give 6.
      std::int32_t d = step >> 3;
      if (nib & 4) d += step;
      if (nib & 2) d += step >> 1;
      if (nib & 1) d += step >> 2;
      // Prediction follows the decoded value, not the input, so rounding errors don't pile up.
      value = std::clamp(nib & 8 ? value - d : value + d, -32768, 32767);
      index = std::clamp(index + kImaPinAdjust[nib & 7], 0, 88);
      const int g = (i - 1) / 8, k = (i - 1) % 8;
      // After the headers, each channel has 4 bytes per group of eight samples, low nibble first.
      // Stereo, channel 1, sample 10: 8 + 8 + 4 + 0 = byte 20, high nibble.
      const int off = 4 * ch + g * 4 * ch + 4 * c + k / 2;
      block[off] = static_cast<std::uint8_t>(block[off] | (nib << ((k & 1) ? 4 : 0)));
    }
    imaIndex[c] = index;
  }
}

struct ImaPinCase {
  const char* name;
  std::uint16_t channels;
  std::uint16_t blockAlign;
  // Mono with 256 bytes: (256 - 4) * 2 / 1 + 1 = 505.
  std::uint16_t samplesPerBlock;  // up to (blockAlign - 4 ch) * 2 / ch + 1
  int startIndex;                 // out of range: clamped
};

// The seed depends only on the kind, so a failure repeats with the same samples.
std::vector<std::int16_t> ImaPinSignal(int kind, std::size_t count, std::uint16_t channels) {
  std::mt19937 rng(1234u + static_cast<unsigned>(kind));
  std::uniform_int_distribution<int> any(-32768, 32767);
  std::vector<std::int16_t> s(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Integer division gives the frame number, so the square and the sweep are the same in every
    // channel.
    const double t = static_cast<double>(i / channels);
    switch (kind) {
      case 0: s[i] = static_cast<std::int16_t>(any(rng)); break;                 // full-scale noise
      case 1: s[i] = (i / channels / 3) % 2 ? 32767 : -32768; break;               // hard square: clamps
      case 2: s[i] = static_cast<std::int16_t>(20000 * std::sin(t * t * 1e-4)); break;  // sweep
      default: s[i] = static_cast<std::int16_t>(i % 7 == 0 ? any(rng) / 64 : 0);   // near silence
    }
  }
  return s;
}

TEST(AcmIma, BlocksGiveTheNibblesOfThePlainEncoder) {
  const ImaPinCase cases[] = {
      {"mono, full block", 1, 256, 505, 0},         {"stereo, full block", 2, 2048, 2041, 0},
      {"stereo, high start", 2, 512, 505, 88},      {"mono, start clamped up", 1, 36, 65, -7},
      {"stereo, short block", 2, 64, 27, 120},      {"three channels", 3, 60, 33, 40},
      {"three channels, short", 3, 60, 14, 10},     {"mono, one sample", 1, 4, 1, 5},
      {"six channels", 6, 96, 25, 60},
  };
  for (const ImaPinCase& c : cases) {
    acm::Format f;
    f.kind = acm::Format::Ima;
    f.channels = c.channels;
    f.blockAlign = c.blockAlign;
    f.samplesPerBlock = c.samplesPerBlock;
    for (int kind = 0; kind < 4; ++kind) {
      SCOPED_TRACE(std::string(c.name) + ", signal " + std::to_string(kind));
      // Several blocks in a row: the step index goes on from block to block.
      const std::size_t perBlock = static_cast<std::size_t>(c.samplesPerBlock) * c.channels;
      const auto in = ImaPinSignal(kind, perBlock * 5, c.channels);
      std::vector<int> oursIndex(c.channels, c.startIndex), refIndex(c.channels, c.startIndex);
      // The 0xAA fill exposes any byte the encoder leaves unwritten, such as the unused tail of a
      // short block.
      std::vector<std::uint8_t> ours(c.blockAlign, 0xAA), ref(c.blockAlign);
      for (int b = 0; b < 5; ++b) {
        acm::EncodeImaBlock(f, in.data() + b * perBlock, ours.data(), oursIndex.data());
        ImaPinReferenceBlock(f, in.data() + b * perBlock, ref.data(), refIndex.data());
        ASSERT_EQ(ours, ref) << "block " << b;
        ASSERT_EQ(oursIndex, refIndex) << "block " << b;
      }
    }
  }
}

}  // namespace
