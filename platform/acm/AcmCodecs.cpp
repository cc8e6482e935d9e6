// The block codecs (G.711, IMA ADPCM, coefficient ADPCM, GSM 6.10) and the
// decoder and encoder streams built on them.
#include <algorithm>
#include <cstring>

#if __has_include(<gsm/gsm.h>)
#include <gsm/gsm.h>
#else
#include <gsm.h>
#endif

#include "platform/acm/AcmCodec.h"
#include "rtl/ByteOrder.h"

namespace acm {

namespace {

using rtl::GetLE16s;
using rtl::SetLE16;
// Takes 64 bits so that callers can pass a full sum or product and have it clipped before it is
// narrowed.
std::int32_t Clamp16(std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -32768, 32767)); }

// ------------------------------------------------------------------ IMA

constexpr std::int32_t kImaStep[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by the nibble without its sign bit. Magnitudes 0 to 3 move one step down the table, 4 to
// 7 climb it quickly, so the step follows the size of the recent differences.
constexpr int kImaIndexAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// Decoder state of one channel: value is the last output sample, always within 16 bits, and index
// points into kImaStep and must start in 0..88. Both are loaded from the block header, so no block
// depends on the one before it.
struct ImaState {
  std::int32_t value;
  int index;
  // Applies one nibble (decoder arithmetic: shift-add of the step).
  std::int32_t Step(int nib) {
    std::int32_t step = kImaStep[index];
    // Each shift truncates on its own, and the encoder tables must truncate the same way or
    // encoder and decoder drift apart. At index 0 (step 7), nibble 7 gives 0 + 7 + 3 + 1 = 11,
    // whereas 7 * 15 / 8 in one go would give 13.
    std::int32_t diff = step >> 3;
    if (nib & 4) diff += step;
    if (nib & 2) diff += step >> 1;
    if (nib & 1) diff += step >> 2;
    value = Clamp16(nib & 8 ? static_cast<std::int64_t>(value) - diff : static_cast<std::int64_t>(value) + diff);
    // The index moves only after the step has been used, so the change takes effect with the next
    // nibble. The clamp keeps it inside the 89 table entries.
    index = std::clamp(index + kImaIndexAdjust[nib & 7], 0, 88);
    return value;
  }
};

// Offset and shift of the nibble of sample i (i >= 1) of channel c.
inline void ImaNibblePos(int channels, int c, int i, std::size_t& offset, int& shift) {
  // Sample 0 lives in the header, so nibbles count from i = 1, in groups of eight samples (4
  // bytes) per channel, low nibble first. For stereo, c = 1 and i = 10 give g = 1 and k = 1, hence
  // offset 8 + 8 + 4 + 0 = 20 and shift 4.
  int g = (i - 1) / 8, k = (i - 1) % 8;
  offset = static_cast<std::size_t>(4 * channels + g * 4 * channels + 4 * c + k / 2);
  shift = (k & 1) ? 4 : 0;
}

// ------------------------------------------------------------------ coefficient ADPCM

constexpr std::int32_t kMsAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};
// Keeps a corrupt stream's step from overflowing; a valid stream never gets near.
constexpr std::int64_t kMsStepMax = std::int64_t(1) << 30;

// Adaptive state of one channel: the current step and the two predictor coefficients, which are in
// units of 1/256. The decoder and MsTrial both run this same code, which keeps the encoder's idea
// of the output equal to what the decoder yields.
struct MsState {
  std::int64_t step;
  std::int32_t c1, c2;
  std::int32_t Step(int nib, std::int32_t s1, std::int32_t s2) {
    // The sample is built with the step from before the adaptation; the new one serves the next
    // nibble. With step 16, nibble 7 and no history the result is 7 * 16 = 112, and the step
    // becomes 614 * 16 >> 8 = 38.
    std::int64_t old = step;
    std::int64_t next = (kMsAdapt[nib] * old) >> 8;
    // The floor of 16 keeps the step from shrinking to zero, where no nibble could change the
    // output any more and MsTrial would divide by zero.
    step = std::min(std::max<std::int64_t>(next, 16), kMsStepMax);
    std::int64_t predict = (static_cast<std::int64_t>(s1) * c1 + static_cast<std::int64_t>(s2) * c2) >> 8;
    // Reads the nibble as a signed 4-bit number: 7 stays 7, 8 becomes -8 and 15 becomes -1. The
    // adaptation table above is indexed by the raw nibble instead.
    int signedNib = nib - ((nib & 8) << 1);
    return Clamp16(signedNib * old + predict);
  }
};

// ------------------------------------------------------------------ G.711

constexpr int kALawEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
// These limits apply to the magnitude after the bias of 33 has been added, unlike the A-law ones,
// which apply to the bare magnitude.
constexpr int kMuLawEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};

// Finds the first segment whose upper end holds v; the ends must ascend. A result of 8 means v
// lies above the last segment, and the callers then use the largest code.
int Segment(int v, const int* ends) {
  for (int i = 0; i < 8; ++i)
    if (v <= ends[i])
      return i;
  return 8;
}

}  // namespace

// Rebuilds the middle of the code's interval as a 16-bit value. For 0xFA, undoing the XOR gives
// 0xAF: low bits 15 make 240, segment 2 makes (240 + 0x108) << 1 = 1008, and the set top bit means
// positive.
std::int16_t ALawToLinear(std::uint8_t a) {
  a ^= 0x55;
  int t = (a & 0x0F) << 4;
  int seg = (a & 0x70) >> 4;
  // Segment 0 is linear and gets only the half step of 8. The others have an implied leading bit,
  // so 0x108 adds that bit (0x100) and the half step together before scaling.
  if (seg == 0)
    t += 8;
  else
    t = (t + 0x108) << (seg - 1);
  return static_cast<std::int16_t>((a & 0x80) ? t : -t);
}

// Mu-law codes are stored inverted, and after the inversion a set top bit means negative, the
// opposite of A-law. The bias 0x84 is the encoder's 33 at 16-bit scale (33 * 4) and comes off
// again after the shift. 0xF2 inverts to 0x0D, giving 13 * 8 + 132 - 132 = 104.
std::int16_t MuLawToLinear(std::uint8_t u) {
  u = static_cast<std::uint8_t>(~u);
  int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
  return static_cast<std::int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

// The 16-bit value is rounded to the codec's 13 (A-law) or 14 (mu-law) bits
// first, to the nearest step.
std::uint8_t LinearToALaw(std::int16_t v16) {
  // Rounding can carry the top inputs past the 13-bit range: 32767 gives 4096, which the cap
  // brings back to 4095. An input of 1000 gives 125, which is segment 2 with low bits 15, so 0x2F
  // ^ 0xD5 = 0xFA.
  int v = std::min((v16 + 4) >> 3, 4095);
  int mask;
  if (v >= 0) {
    mask = 0xD5;
  } else {
    mask = 0x55;
    // Folds -1..-4096 onto 0..4095, so the negative side needs no extra clipping and -32768 still
    // lands in the last segment.
    v = -v - 1;
  }
  int seg = Segment(v, kALawEnd);
  if (seg >= 8)
    return static_cast<std::uint8_t>(0x7F ^ mask);
  int a = seg << 4;
  // Segments 0 and 1 share the same step size, hence the fixed shift of 1; from segment 2 on the
  // step doubles with each segment.
  a |= (seg < 2 ? (v >> 1) : (v >> seg)) & 0x0F;
  return static_cast<std::uint8_t>(a ^ mask);
}

std::uint8_t LinearToMuLaw(std::int16_t v16) {
  // The cap is needed because 32767 rounds to 8192. An input of 100 becomes 25, then 58 with the
  // bias, which is segment 0 with low bits (58 >> 1) & 15 = 13, so the code is 0x0D ^ 0xFF = 0xF2.
  int v = std::min((v16 + 2) >> 2, 8191);
  int mask;
  if (v < 0) {
    v = -v;
    mask = 0x7F;
  } else {
    mask = 0xFF;
  }
  // The bias of 33 makes every segment start at a power of two, so the segment is found from the
  // size alone. Magnitudes of 8159 and more reach 8192, beyond the last end, and take the largest
  // code below.
  v = std::min(v, 8159) + 33;
  int seg = Segment(v, kMuLawEnd);
  if (seg >= 8)
    return static_cast<std::uint8_t>(0x7F ^ mask);
  int u = (seg << 4) | ((v >> (seg + 1)) & 0x0F);
  return static_cast<std::uint8_t>(u ^ mask);
}

// Decodes channel by channel, each from its own 4-byte header. A block too short for the headers
// gives 0 frames. A step index above 88 gives -1, possibly after earlier channels have been
// written, so out is meaningful only when the result is not negative.
int DecodeImaBlock(const Format& f, const std::uint8_t* block, std::size_t bytes, std::int16_t* out) {
  const int ch = f.channels;
  const std::size_t header = 4u * ch;
  if (bytes < header)
    return 0;
  bytes = std::min<std::size_t>(bytes, f.blockAlign);
  // One frame comes from the headers and eight from each complete group; a group's size over all
  // channels happens to equal the header size. A stereo block of 32 bytes holds 1 + 24 / 8 * 8 =
  // 25 frames. An incomplete last group is dropped.
  int frames = static_cast<int>(std::min<std::size_t>(f.samplesPerBlock, 1 + (bytes - header) / header * 8));
  for (int c = 0; c < ch; ++c) {
    const std::uint8_t* h = block + 4 * c;
    if (h[2] > 88)
      return -1;
    ImaState st{GetLE16s(h), h[2]};
    out[c] = static_cast<std::int16_t>(st.value);
    for (int i = 1; i < frames; ++i) {
      std::size_t off;
      int shift;
      ImaNibblePos(ch, c, i, off, shift);
      out[i * ch + c] = static_cast<std::int16_t>(st.Step((block[off] >> shift) & 0x0F));
    }
  }
  return frames;
}

namespace {

// The encoder's step tables: for each step index and nibble magnitude (the
// nibble without its sign bit), the difference the decoder applies (shift-add
// of the step, as ImaState::Step computes it) and the next step index.
struct ImaEncodeTables {
  std::int32_t diff[89][8];
  std::uint8_t next[89][8];
};
constexpr ImaEncodeTables MakeImaEncodeTables() {
  ImaEncodeTables t{};
  for (int index = 0; index < 89; ++index)
    for (int mag = 0; mag < 8; ++mag) {
      const std::int32_t step = kImaStep[index];
      std::int32_t d = step >> 3;
      if (mag & 4) d += step;
      if (mag & 2) d += step >> 1;
      if (mag & 1) d += step >> 2;
      t.diff[index][mag] = d;
      // The next index fits a byte because it is clamped to 0..88.
      t.next[index][mag] = static_cast<std::uint8_t>(std::clamp(index + kImaIndexAdjust[mag], 0, 88));
    }
  return t;
}
constexpr ImaEncodeTables kImaEncode = MakeImaEncodeTables();

// One sample of one channel: the nibble, with the channel's value and step
// index moved on as the decoder moves them. Without branches: the three
// comparisons against the halving step give the magnitude bits.
inline std::uint32_t ImaEncodeSample(std::int32_t sample, std::int32_t& value, int& index) {
  // Quantizes the distance to the decoder's value, not to the previous input, so errors do not
  // build up. With value 0, index 8 (step 16) and sample -10, the magnitude is 2, the decoder's
  // difference is 2 + 8 = 10, value becomes -10, index 7, and the nibble is 0xA.
  std::int32_t diff = sample - value;
  const std::int32_t neg = diff >> 31;  // 0 or -1
  // With neg = -1 this is the two's complement negation, with neg = 0 it changes nothing; the same
  // trick puts the sign back on d below.
  diff = (diff ^ neg) - neg;
  std::int32_t step = kImaStep[index];
  const std::int32_t b2 = diff >= step;
  // A comparison gives 0 or 1, so its negation is a mask of all zeros or all ones, and the step is
  // subtracted only if it fitted.
  diff -= step & -b2;
  step >>= 1;
  const std::int32_t b1 = diff >= step;
  diff -= step & -b1;
  step >>= 1;
  const std::int32_t b0 = diff >= step;
  const int mag = static_cast<int>(b2 << 2 | b1 << 1 | b0);
  const std::int32_t d = kImaEncode.diff[index][mag];
  value = std::clamp(value + ((d ^ neg) - neg), -32768, 32767);
  index = kImaEncode.next[index][mag];
  return static_cast<std::uint32_t>(mag) | (static_cast<std::uint32_t>(neg) & 8u);
}

// Encodes the samples after the first of CH channels (CH > 0: that many,
// known when compiled; 0: f.channels) in groups of eight nibbles per channel,
// each group one little-endian word.
template <int CH>
void EncodeImaNibbles(const Format& f, const std::int16_t* in, std::uint8_t* block, std::int32_t* value,
                      int* index) {
  const int ch = CH > 0 ? CH : f.channels;
  // The first sample is stored whole in the header, so only the rest become nibbles. If their
  // number is not a multiple of eight, the last word keeps zeros in its unused high nibbles.
  const int samples = f.samplesPerBlock - 1;
  std::uint8_t* out = block + 4 * ch;
  for (int first = 0; first < samples; first += 8, out += 4 * ch) {
    const int n = std::min(8, samples - first);
    const std::int16_t* p = in + static_cast<std::ptrdiff_t>(first + 1) * ch;
    if constexpr (CH > 0) {
      // One word per channel is filled while the frames are read in order. Nibble k sits at bit 4
      // * k, which in little-endian bytes is just where ImaNibblePos looks for it.
      std::uint32_t words[CH] = {};
      for (int k = 0; k < n; ++k, p += CH)
        for (int c = 0; c < CH; ++c)
          words[c] |= ImaEncodeSample(p[c], value[c], index[c]) << (4 * k);
      for (int c = 0; c < CH; ++c)
        rtl::SetLE32(out + 4 * c, words[c]);
    } else {
      // With a channel count known only at run time, each channel's group is finished before the
      // next, so a single word is enough; the bytes are the same as in the other branch.
      for (int c = 0; c < ch; ++c) {
        std::uint32_t word = 0;
        for (int k = 0; k < n; ++k)
          word |= ImaEncodeSample(p[k * ch + c], value[c], index[c]) << (4 * k);
        rtl::SetLE32(out + 4 * c, word);
      }
    }
  }
}

}  // namespace

// Each header stores the channel's first sample exactly, together with the step index reached at
// the end of the previous block. Carrying the index spares the new block from adapting again; the
// caller must keep imaIndex between blocks and zero it for a new stream.
void EncodeImaBlock(const Format& f, const std::int16_t* in, std::uint8_t* block, int* imaIndex) {
  const int ch = f.channels;
  // Clears the fourth header byte of each channel and whatever part of the block the nibble groups
  // do not reach.
  std::memset(block, 0, f.blockAlign);
  std::int32_t value[kMaxChannels];
  int index[kMaxChannels];
  for (int c = 0; c < ch; ++c) {
    value[c] = in[c];
    index[c] = std::clamp(imaIndex[c], 0, 88);
    SetLE16(block + 4 * c, value[c]);
    block[4 * c + 2] = static_cast<std::uint8_t>(index[c]);
  }
  if (ch == 1)
    EncodeImaNibbles<1>(f, in, block, value, index);
  else if (ch == 2)
    EncodeImaNibbles<2>(f, in, block, value, index);
  else
    EncodeImaNibbles<0>(f, in, block, value, index);
  for (int c = 0; c < ch; ++c)
    imaIndex[c] = index[c];
}

// The header holds, each for all channels in turn, a predictor number, a 16-bit step, sample 1 and
// sample 0. Too few bytes for it give 0 frames, and a predictor number outside the format's
// coefficient list gives -1.
int DecodeMsAdpcmBlock(const Format& f, const std::uint8_t* block, std::size_t bytes, std::int16_t* out) {
  const int ch = f.channels;
  const std::size_t header = 7u * ch;
  if (bytes < header)
    return 0;
  bytes = std::min<std::size_t>(bytes, f.blockAlign);
  // Two frames come from the header and one from every ch nibbles after it. A stereo block cut to
  // 20 bytes has 6 * 2 / 2 + 2 = 8 frames.
  int frames = static_cast<int>(std::min<std::size_t>(f.samplesPerBlock, (bytes - header) * 2 / ch + 2));
  MsState st[kMaxChannels];
  for (int c = 0; c < ch; ++c) {
    std::uint8_t pred = block[c];
    if (pred >= f.coefs.size())
      return -1;
    st[c].c1 = f.coefs[pred].first;
    st[c].c2 = f.coefs[pred].second;
    st[c].step = GetLE16s(block + ch + 2 * c);
    out[ch + c] = GetLE16s(block + 3 * ch + 2 * c);  // sample 1
    out[c] = GetLE16s(block + 5 * ch + 2 * c);       // sample 2 comes first
  }
  // Nibbles from the high one, channels interleaved.
  const std::uint8_t* p = block + header;
  std::size_t n = 0;
  for (int i = 2 * ch; i < frames * ch; ++i, ++n) {
    int nib = (n & 1) ? (p[n >> 1] & 0x0F) : (p[n >> 1] >> 4);
    // The history is the channel's own clipped output, one and two frames back, so frames have to
    // be decoded in order.
    out[i] = static_cast<std::int16_t>(st[i % ch].Step(nib, out[i - ch], out[i - 2 * ch]));
  }
  return frames;
}

namespace {

// Encodes one channel of a block with the given predictor and first step;
// returns the squared error and fills nibbles (one per sample from 2 on).
std::int64_t MsTrial(const std::int16_t* in, int ch, int c, int frames, std::int32_t c1, std::int32_t c2,
                     std::int32_t firstStep, std::uint8_t* nibbles) {
  // Runs the decoder's own arithmetic on each chosen nibble and takes its result as history.
  // Predicting from the original samples instead would measure an error the decoder does not
  // produce. firstStep must be at least 1, since the step is a divisor.
  MsState st{firstStep, c1, c2};
  std::int32_t s2 = in[c], s1 = in[ch + c];
  std::int64_t err = 0;
  for (int i = 2; i < frames; ++i) {
    std::int32_t x = in[i * ch + c];
    std::int64_t predict = (static_cast<std::int64_t>(s1) * c1 + static_cast<std::int64_t>(s2) * c2) >> 8;
    std::int64_t e = x - predict;
    std::int64_t step = st.step;
    // Nearest code in -8..7.
    std::int64_t q = e >= 0 ? (e + step / 2) / step : -((-e + step / 2) / step);
    // For an error of -40 at step 16 the code is -(48 / 16) = -3, stored as 0xD. Errors beyond the
    // range are clipped here and the growing step catches up over the next samples.
    q = std::clamp<std::int64_t>(q, -8, 7);
    int nib = static_cast<int>(q) & 0x0F;
    std::int32_t y = st.Step(nib, s1, s2);
    err += (x - y) * static_cast<std::int64_t>(x - y);
    nibbles[i] = static_cast<std::uint8_t>(nib);
    s2 = s1;
    s1 = y;
  }
  return err;
}

}  // namespace

// Tries up to seven predictors with four first steps each, for every channel on its own, and keeps
// the pair with the least squared error. The blocks are independent: nothing is carried from one
// to the next.
void EncodeMsAdpcmBlock(const Format& f, const std::int16_t* in, std::uint8_t* block) {
  const int ch = f.channels;
  const int frames = f.samplesPerBlock;
  // Needed because the nibbles are OR-ed into the bytes further down.
  std::memset(block, 0, f.blockAlign);
  std::vector<std::uint8_t> best(static_cast<std::size_t>(frames)), trial(static_cast<std::size_t>(frames));
  const int coefCount = std::min<int>(7, static_cast<int>(f.coefs.size()));
  for (int c = 0; c < ch; ++c) {
    // A negative value marks that no trial has been kept yet, so the first one always wins; later
    // ones must be strictly better.
    std::int64_t bestErr = -1;
    int bestPred = 0;
    std::int32_t bestStep = 16;
    // First step: from the size of the first differences, and a few around it.
    std::int64_t sum = 0;
    int count = std::min(frames - 1, 8);
    for (int i = 1; i <= count; ++i)
      sum += std::abs(in[i * ch + c] - in[(i - 1) * ch + c]);
    // Half the average difference, held to at least 16. If the first differences average 400, the
    // guess is 200 and the steps tried are 200, 50, 800 and 16.
    std::int32_t guess = static_cast<std::int32_t>(std::clamp<std::int64_t>(count ? sum / count / 2 : 16, 16, 32767));
    const std::int32_t steps[] = {guess, std::max(16, guess / 4), std::min(32767, guess * 4), 16};
    for (int p = 0; p < coefCount; ++p) {
      for (std::int32_t s : steps) {
        std::int64_t e = MsTrial(in, ch, c, frames, f.coefs[p].first, f.coefs[p].second, s, trial.data());
        if (bestErr < 0 || e < bestErr) {
          bestErr = e;
          bestPred = p;
          bestStep = s;
          // Swapping keeps the winner without a copy. The old contents left in trial do not
          // matter, as MsTrial rewrites every nibble from 2 on.
          best.swap(trial);
        }
      }
    }
    block[c] = static_cast<std::uint8_t>(bestPred);
    SetLE16(block + ch + 2 * c, bestStep);
    SetLE16(block + 3 * ch + 2 * c, in[ch + c]);
    SetLE16(block + 5 * ch + 2 * c, in[c]);
    // Nibble n of the block belongs to sample 2 * ch + n.
    for (int i = 2; i < frames; ++i) {
      // Even n goes to the high half of a byte, as the decoder reads it. In stereo, sample 3 of
      // channel 1 is n = 3, the low half of the second byte.
      std::size_t n = static_cast<std::size_t>((i - 2) * ch + c);
      std::uint8_t* b = block + 7 * ch + (n >> 1);
      *b = static_cast<std::uint8_t>(*b | ((n & 1) ? best[i] : best[i] << 4));
    }
  }
}

namespace {

// ------------------------------------------------------------------ streams

// Decoder: whole compressed blocks to PCM of the same channels and rate.
class BlockDecoder : public Converter {
public:
  // The buffer holds one full block of samples, the most DecodeBlock may write.
  BlockDecoder(const Format& s, const Format& d)
      : s_(s), d_(d), tmp_(static_cast<std::size_t>(s.samplesPerBlock) * s.channels) {}
  // Nothing to reset here, for the ADPCM blocks carry their whole state in their headers; the GSM
  // decoder overrides this.
  void Start() override {}
  std::uint32_t DestBytesFor(std::uint32_t srcBytes) const override {
    // Rounds up, because a short tail may still yield output at the end. With 256-byte blocks of
    // 505 mono 16-bit frames, 257 bytes count as 2 blocks, or 2020 bytes.
    std::uint64_t blocks = (static_cast<std::uint64_t>(srcBytes) + s_.blockAlign - 1) / s_.blockAlign;
    return Clamp32(blocks * BlockOut());
  }
  std::uint32_t SourceBytesFor(std::uint32_t dstBytes) const override {
    return Clamp32(static_cast<std::uint64_t>(dstBytes / BlockOut()) * s_.blockAlign);
  }
  // Decodes while a whole block is available and its full output fits. Input left over is not
  // stored but reported through srcUsed, so the caller has to offer those bytes again. Running out
  // of room after some progress is not an error.
  MMRESULT Convert(ConvertCall& call) override {
    const std::uint32_t in = s_.blockAlign, out = BlockOut();
    bool stuck = false;
    while (call.srcLen - call.srcUsed >= in) {
      if (call.dstLen - call.dstUsed < out) {
        stuck = true;
        break;
      }
      if (!Emit(call, in))
        return ACMERR_NOTPOSSIBLE;
    }
    std::uint32_t rest = call.srcLen - call.srcUsed;
    // The tail is taken only with END and without the block-align flag. It needs room for a full
    // block of output even though it may give less, and a tail too short for a header is consumed
    // with no output.
    if (!stuck && call.end && !call.blockAlign && rest > 0) {
      // A short final block: decode what it holds.
      if (call.dstLen - call.dstUsed < out) {
        stuck = true;
      } else if (!Emit(call, rest)) {
        return ACMERR_NOTPOSSIBLE;
      }
    }
    if (stuck && call.srcUsed == 0)
      return MMSYSERR_INVALPARAM;  // the destination cannot take one block
    return MMSYSERR_NOERROR;
  }

protected:
  // Writes at most samplesPerBlock interleaved frames and returns their number; a negative result
  // makes Convert fail.
  virtual int DecodeBlock(const std::uint8_t* p, std::size_t bytes, std::int16_t* out) = 0;
  const Format s_, d_;

private:
  static std::uint32_t Clamp32(std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFu)); }
  std::uint32_t BlockOut() const { return static_cast<std::uint32_t>(s_.samplesPerBlock) * d_.blockAlign; }
  bool Emit(ConvertCall& call, std::uint32_t bytes) {
    int frames = DecodeBlock(call.src + call.srcUsed, bytes, tmp_.data());
    // Returns before either count moves, so after an error the counts describe just the blocks
    // decoded before the corrupt one.
    if (frames < 0)
      return false;
    FromS16(d_.sample, tmp_.data(), static_cast<std::size_t>(frames) * s_.channels, call.dst + call.dstUsed);
    call.dstUsed += static_cast<std::uint32_t>(frames) * d_.blockAlign;
    call.srcUsed += bytes;
    return true;
  }
  std::vector<std::int16_t> tmp_;
};

class ImaDecoder : public BlockDecoder {
public:
  using BlockDecoder::BlockDecoder;
  int DecodeBlock(const std::uint8_t* p, std::size_t bytes, std::int16_t* out) override {
    return DecodeImaBlock(s_, p, bytes, out);
  }
};

class MsAdpcmDecoder : public BlockDecoder {
public:
  using BlockDecoder::BlockDecoder;
  int DecodeBlock(const std::uint8_t* p, std::size_t bytes, std::int16_t* out) override {
    return DecodeMsAdpcmBlock(s_, p, bytes, out);
  }
};

// 65-byte blocks of two frames (the second starting in the middle of byte 33).
class GsmDecoder : public BlockDecoder {
public:
  // The call reaches this class's own Start, even though it is virtual, because the base is
  // already built. gsm_ is null by then, so there is nothing to destroy.
  GsmDecoder(const Format& s, const Format& d) : BlockDecoder(s, d) { Start(); }
  ~GsmDecoder() override {
    if (gsm_)
      gsm_destroy(gsm_);
  }
  // GSM state runs on from block to block, so a restart needs a new decoder object. If none can be
  // created, gsm_ stays null and DecodeBlock reports failure.
  void Start() override {
    if (gsm_)
      gsm_destroy(gsm_);
    gsm_ = gsm_create();
    // The WAV49 option selects the packing of two frames in 65 bytes; gsm_option takes its value
    // through a pointer.
    int one = 1;
    if (gsm_)
      gsm_option(gsm_, GSM_OPT_WAV49, &one);
  }
  int DecodeBlock(const std::uint8_t* p, std::size_t bytes, std::int16_t* out) override {
    if (bytes < 65)
      return 0;
    if (!gsm_)
      return -1;
    std::uint8_t frame[65];
    // Copied because gsm_decode takes a pointer to non-const bytes.
    std::memcpy(frame, p, 65);
    // The order matters: the first call keeps the spare half byte inside the gsm object, and the
    // second starts with it and reads the remaining 32 bytes.
    if (gsm_decode(gsm_, frame, out) < 0 || gsm_decode(gsm_, frame + 33, out + 160) < 0) {
      Start();  // the frame pairing is lost; begin afresh
      return -1;
    }
    return 320;
  }

private:
  gsm gsm_ = nullptr;
};

// Encoder: PCM frames collected into whole blocks; the frames that do not
// fill a block wait for the next call, and END pads and emits them.
class BlockEncoder : public Converter {
public:
  BlockEncoder(const Format& s, const Format& d)
      : s_(s), d_(d), pending_(static_cast<std::size_t>(d.samplesPerBlock) * d.channels) {}
  void Start() override { have_ = 0; }
  // Counts the waiting frames too and rounds up, to cover the padded block at END. With 100 frames
  // waiting, 500 new ones and 505 per block, the answer is two blocks.
  std::uint32_t DestBytesFor(std::uint32_t srcBytes) const override {
    std::uint64_t frames = have_ + srcBytes / s_.blockAlign;
    std::uint64_t blocks = (frames + d_.samplesPerBlock - 1) / d_.samplesPerBlock;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(blocks * d_.blockAlign, 0xFFFFFFFFu));
  }
  std::uint32_t SourceBytesFor(std::uint32_t dstBytes) const override {
    std::uint64_t v = static_cast<std::uint64_t>(dstBytes / d_.blockAlign) * d_.samplesPerBlock * s_.blockAlign;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFu));
  }
  // Alternates between filling pending_ and emitting it. Frames copied to pending_ count as used
  // source even if their block is not written yet, so the caller must not send them again.
  MMRESULT Convert(ConvertCall& call) override {
    const std::uint32_t spb = d_.samplesPerBlock, ch = d_.channels;
    std::uint32_t frames = call.srcLen / s_.blockAlign, taken = 0;
    bool stuck = false;
    for (;;) {
      // Tested before more input is taken, since a block filled in an earlier call may still be
      // waiting for room in the destination.
      if (have_ == spb) {
        if (call.dstLen - call.dstUsed < d_.blockAlign) {
          stuck = true;
          break;
        }
        EmitBlock(call);
      } else if (taken < frames) {
        std::uint32_t take = std::min(spb - have_, frames - taken);
        ToS16(s_.sample, call.src + static_cast<std::size_t>(taken) * s_.blockAlign, static_cast<std::size_t>(take) * ch,
              pending_.data() + static_cast<std::size_t>(have_) * ch);
        have_ += take;
        taken += take;
      } else {
        break;
      }
    }
    call.srcUsed = taken * s_.blockAlign;
    // Padding is right only once all whole source frames are in; doing it earlier would put
    // silence in the middle of the sound.
    if (call.end && taken == frames && have_ > 0) {
      if (call.dstLen - call.dstUsed < d_.blockAlign) {
        stuck = true;
      } else {
        std::fill(pending_.begin() + static_cast<std::ptrdiff_t>(have_) * ch, pending_.end(), 0);
        EmitBlock(call);
      }
    }
    // Taking source frames is progress too, so a call that merely filled pending_ succeeds even
    // when the full block found no room.
    if (stuck && call.srcUsed == 0 && call.dstUsed == 0)
      return MMSYSERR_INVALPARAM;  // the destination cannot take one block
    return MMSYSERR_NOERROR;
  }

protected:
  // Gets exactly samplesPerBlock interleaved frames and fills blockAlign bytes; it has no way to
  // report failure.
  virtual void EncodeBlock(const std::int16_t* in, std::uint8_t* out) = 0;
  const Format s_, d_;

private:
  void EmitBlock(ConvertCall& call) {
    EncodeBlock(pending_.data(), call.dst + call.dstUsed);
    call.dstUsed += d_.blockAlign;
    have_ = 0;
  }
  std::vector<std::int16_t> pending_;
  std::uint32_t have_ = 0;
};

class ImaEncoder : public BlockEncoder {
public:
  using BlockEncoder::BlockEncoder;
  // A new stream starts from step index 0 in every channel, so that it encodes alike whatever was
  // converted before.
  void Start() override {
    BlockEncoder::Start();
    std::fill(std::begin(index_), std::end(index_), 0);
  }
  void EncodeBlock(const std::int16_t* in, std::uint8_t* out) override { EncodeImaBlock(d_, in, out, index_); }

private:
  int index_[kMaxChannels] = {};
};

// Needs no Start of its own, as EncodeMsAdpcmBlock keeps nothing between blocks.
class MsAdpcmEncoder : public BlockEncoder {
public:
  using BlockEncoder::BlockEncoder;
  void EncodeBlock(const std::int16_t* in, std::uint8_t* out) override { EncodeMsAdpcmBlock(d_, in, out); }
};

class GsmEncoder : public BlockEncoder {
public:
  GsmEncoder(const Format& s, const Format& d) : BlockEncoder(s, d) { Reset(); }
  ~GsmEncoder() override {
    if (gsm_)
      gsm_destroy(gsm_);
  }
  void Start() override {
    BlockEncoder::Start();
    Reset();
  }
  // Expects mono blocks of 320 samples. The first call writes 32 bytes and holds back four bits,
  // which the second puts in front of its own, writing 33 bytes from offset 32.
  void EncodeBlock(const std::int16_t* in, std::uint8_t* out) override {
    std::int16_t frame[320];
    std::memcpy(frame, in, sizeof frame);
    // Without an encoder object the block is filled with zeros, so the output keeps its length and
    // the caller sees no error.
    if (!gsm_) {
      std::memset(out, 0, 65);
      return;
    }
    gsm_encode(gsm_, frame, out);
    gsm_encode(gsm_, frame + 160, out + 32);
  }

private:
  // Replaces the gsm object, dropping both its prediction history and any half byte held back
  // between two frames.
  void Reset() {
    if (gsm_)
      gsm_destroy(gsm_);
    gsm_ = gsm_create();
    int one = 1;
    if (gsm_)
      gsm_option(gsm_, GSM_OPT_WAV49, &one);
  }
  gsm gsm_ = nullptr;
};

// G.711 both ways, one sample per byte.
class G711 : public Converter {
public:
  // The companded side is the source when decoding and the destination when encoding; its kind
  // picks the law.
  G711(const Format& s, const Format& d, bool decode) : s_(s), d_(d), decode_(decode) {
    const Format& law = decode ? s : d;
    alaw_ = law.kind == Format::ALaw;
  }
  void Start() override {}
  std::uint32_t DestBytesFor(std::uint32_t srcBytes) const override {
    std::uint64_t v = static_cast<std::uint64_t>(srcBytes / s_.blockAlign) * d_.blockAlign;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFu));
  }
  std::uint32_t SourceBytesFor(std::uint32_t dstBytes) const override {
    std::uint64_t v = static_cast<std::uint64_t>(dstBytes / d_.blockAlign) * s_.blockAlign;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFu));
  }
  // Converts as many whole frames as both sides allow, through 16-bit samples in pieces of up to
  // 1024. There is no state between calls, so the END flag plays no part and unused source is
  // simply offered again.
  MMRESULT Convert(ConvertCall& call) override {
    std::uint32_t frames = std::min(call.srcLen / s_.blockAlign, call.dstLen / d_.blockAlign);
    std::size_t n = static_cast<std::size_t>(frames) * s_.channels;
    std::int16_t tmp[1024];
    for (std::size_t done = 0; done < n;) {
      std::size_t k = std::min<std::size_t>(n - done, 1024);
      if (decode_) {
        // A companded sample is one byte, so done is a byte offset on this side, while the PCM
        // side scales it by its sample size.
        const std::uint8_t* in = call.src + done;
        for (std::size_t i = 0; i < k; ++i)
          tmp[i] = alaw_ ? ALawToLinear(in[i]) : MuLawToLinear(in[i]);
        FromS16(d_.sample, tmp, k, call.dst + done * SampleBytes(d_.sample));
      } else {
        ToS16(s_.sample, call.src + done * SampleBytes(s_.sample), k, tmp);
        std::uint8_t* out = call.dst + done;
        for (std::size_t i = 0; i < k; ++i)
          out[i] = alaw_ ? LinearToALaw(tmp[i]) : LinearToMuLaw(tmp[i]);
      }
      done += k;
    }
    call.srcUsed = frames * s_.blockAlign;
    call.dstUsed = frames * d_.blockAlign;
    // Fails only if a whole source frame was there and the destination could not take even one; an
    // empty source is no error.
    if (frames == 0 && call.srcLen >= s_.blockAlign)
      return MMSYSERR_INVALPARAM;
    return MMSYSERR_NOERROR;
  }

private:
  const Format s_, d_;
  bool decode_;
  bool alaw_ = false;
};

}  // namespace

std::unique_ptr<Converter> CreateDecoder(const Format& src, const Format& dst) {
  switch (src.kind) {
    case Format::ALaw:
    case Format::MuLaw: return std::make_unique<G711>(src, dst, true);
    case Format::Ima: return std::make_unique<ImaDecoder>(src, dst);
    case Format::MsAdpcm: return std::make_unique<MsAdpcmDecoder>(src, dst);
    case Format::Gsm: return std::make_unique<GsmDecoder>(src, dst);
    case Format::Pcm: break;
  }
  return nullptr;
}

std::unique_ptr<Converter> CreateEncoder(const Format& src, const Format& dst) {
  switch (dst.kind) {
    case Format::ALaw:
    case Format::MuLaw: return std::make_unique<G711>(src, dst, false);
    case Format::Ima: return std::make_unique<ImaEncoder>(src, dst);
    case Format::MsAdpcm: return std::make_unique<MsAdpcmEncoder>(src, dst);
    case Format::Gsm: return std::make_unique<GsmEncoder>(src, dst);
    case Format::Pcm: break;
  }
  return nullptr;
}

// Exactly one side may be a codec, unless both are PCM. Clearing out first means that it is null
// after every failure.
MMRESULT CreateConverter(const Format& src, const Format& dst, std::unique_ptr<Converter>& out) {
  out.reset();
  if (src.kind == Format::Pcm && dst.kind == Format::Pcm) {
    out = CreatePcmConverter(src, dst);
  } else if (src.kind != Format::Pcm && dst.kind != Format::Pcm) {
    return ACMERR_NOTPOSSIBLE;  // one codec to another goes through PCM
  } else {
    // A codec converts to and from PCM of its own channels and rate.
    if (src.channels != dst.channels || src.rate != dst.rate)
      return ACMERR_NOTPOSSIBLE;
    // Here exactly one side is PCM, so the factory chosen looks at the codec side and does not
    // meet its Pcm case.
    out = src.kind == Format::Pcm ? CreateEncoder(src, dst) : CreateDecoder(src, dst);
  }
  return out ? MMSYSERR_NOERROR : ACMERR_NOTPOSSIBLE;
}

}  // namespace acm
