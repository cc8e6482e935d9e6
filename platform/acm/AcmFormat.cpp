// Format records: checking, parsing, building, names; sample conversions.
#include <cmath>
#include <cstring>

#include "platform/acm/AcmCodec.h"
#include "rtl/ByteOrder.h"

namespace acm {

namespace {

using rtl::GetLE16;
using rtl::SetLE16;

// The standard coefficient pairs of the coefficient ADPCM codec.
constexpr std::int16_t kMsCoef[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};

// Default block size of the ADPCM codecs: grows with the rate.
std::uint16_t AdpcmBlock(std::uint16_t channels, std::uint32_t rate) {
  // Both limits are inclusive: 22050 Hz mono gives 512, 44100 Hz stereo gives 2048. Each size is a
  // multiple of 4 bytes per channel, which ParseFormat demands of IMA ADPCM blocks.
  std::uint32_t perChannel = rate <= 11025 ? 256 : rate <= 22050 ? 512 : 1024;
  return static_cast<std::uint16_t>(perChannel * channels);
}

}  // namespace

// PcmBytesOf in AcmPcm.cpp repeats this table as a constexpr function, so a new kind must be added
// to both. The 0 is reached only by a value outside the enumeration.
std::uint16_t SampleBytes(SampleKind k) {
  switch (k) {
    case SampleKind::U8: return 1;
    case SampleKind::S16: return 2;
    case SampleKind::S24: return 3;
    case SampleKind::S32: return 4;
    case SampleKind::F32: return 4;
    case SampleKind::F64: return 8;
  }
  return 0;
}

bool IsFloat(SampleKind k) { return k == SampleKind::F32 || k == SampleKind::F64; }

// MMSYSERR_INVALPARAM marks a record that contradicts itself or is out of range,
// ACMERR_NOTPOSSIBLE one that may be well formed but isn't handled here: PCM with 12 bits gets the
// second, with 0 or 72 bits the first. The caller's out is written only on success.
MMRESULT ParseFormat(const WAVEFORMATEX* wfx, Format& out) {
  if (!wfx)
    return MMSYSERR_INVALPARAM;
  // The first 16 bytes are always there; cbSize only for tags that need it
  // (a plain PCM record may be 16 bytes long).
  const auto* raw = reinterpret_cast<const std::uint8_t*>(wfx);
  // Fields are read by byte offset, so the record needs no particular alignment.
  Format f;
  f.tag = GetLE16(raw + 0);
  f.channels = GetLE16(raw + 2);
  std::uint32_t rate;
  std::memcpy(&rate, raw + 4, 4);
  f.rate = rate;
  f.blockAlign = GetLE16(raw + 12);
  std::uint16_t bits = GetLE16(raw + 14);
  // The zero checks protect later divisions: by channels below, and by rate and blockAlign in
  // PcmConverter, whose per-frame arrays also hold just kMaxChannels entries.
  if (f.channels == 0 || f.channels > kMaxChannels || f.rate == 0 || f.rate > kMaxRate || f.blockAlign == 0)
    return MMSYSERR_INVALPARAM;
  auto cbSize = [&] { return GetLE16(raw + 16); };
  // Only this local copy is resolved to the subformat; f.tag keeps WAVE_FORMAT_EXTENSIBLE for such
  // records.
  std::uint16_t tag = f.tag;
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    // The 22 extra bytes are the valid bits at 18, the channel mask at 20 (not read here) and the
    // GUID at 24.
    if (cbSize() < 22)
      return MMSYSERR_INVALPARAM;
    GUID sub;
    std::memcpy(&sub, raw + 24, sizeof(GUID));
    if (sub == KSDATAFORMAT_SUBTYPE_PCM)
      tag = WAVE_FORMAT_PCM;
    else if (sub == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)
      tag = WAVE_FORMAT_IEEE_FLOAT;
    else
      return ACMERR_NOTPOSSIBLE;
    // The valid bits are checked against the container size and then dropped: 20 valid bits in a
    // 32-bit container parse as S32, scaled over all 32 bits.
    std::uint16_t valid = GetLE16(raw + 18);
    if (valid > bits)
      return MMSYSERR_INVALPARAM;
  }
  switch (tag) {
    case WAVE_FORMAT_PCM:
      f.kind = Format::Pcm;
      if (bits == 8) f.sample = SampleKind::U8;
      else if (bits == 16) f.sample = SampleKind::S16;
      else if (bits == 24) f.sample = SampleKind::S24;
      else if (bits == 32) f.sample = SampleKind::S32;
      else return bits == 0 || bits > 64 ? MMSYSERR_INVALPARAM : ACMERR_NOTPOSSIBLE;
      // Frames must be packed without padding, so stereo S24 needs a blockAlign of exactly 6.
      if (f.blockAlign != f.channels * SampleBytes(f.sample))
        return MMSYSERR_INVALPARAM;
      break;
    case WAVE_FORMAT_IEEE_FLOAT:
      f.kind = Format::Pcm;
      if (bits == 32) f.sample = SampleKind::F32;
      else if (bits == 64) f.sample = SampleKind::F64;
      else return bits == 0 || bits > 64 ? MMSYSERR_INVALPARAM : ACMERR_NOTPOSSIBLE;
      if (f.blockAlign != f.channels * SampleBytes(f.sample))
        return MMSYSERR_INVALPARAM;
      break;
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW:
      f.kind = tag == WAVE_FORMAT_ALAW ? Format::ALaw : Format::MuLaw;
      if (bits != 8)
        return MMSYSERR_INVALPARAM;
      if (f.blockAlign != f.channels)
        return MMSYSERR_INVALPARAM;
      break;
    case WAVE_FORMAT_IMA_ADPCM: {
      f.kind = Format::Ima;
      if (bits != 4)
        return bits == 0 ? MMSYSERR_INVALPARAM : ACMERR_NOTPOSSIBLE;
      std::uint32_t header = 4u * f.channels;
      // The block must consist of whole 4-byte words for every channel. One that is all header
      // passes and holds a single sample per channel.
      if (f.blockAlign < header || f.blockAlign % header != 0)
        return MMSYSERR_INVALPARAM;
      // Each channel's header carries one sample and every later byte two: a 256-byte mono block
      // gives (256 - 4) * 2 + 1 = 505. A record may state fewer samples than this, but not more.
      std::uint32_t most = (f.blockAlign - header) * 2 / f.channels + 1;
      if (cbSize() < 2)
        return MMSYSERR_INVALPARAM;
      std::uint16_t spb = GetLE16(raw + 18);
      if (spb == 0 || spb > most)
        return MMSYSERR_INVALPARAM;
      f.samplesPerBlock = spb;
      break;
    }
    case WAVE_FORMAT_ADPCM: {
      f.kind = Format::MsAdpcm;
      if (bits != 4)
        return bits == 0 ? MMSYSERR_INVALPARAM : ACMERR_NOTPOSSIBLE;
      std::uint32_t header = 7u * f.channels;
      if (f.blockAlign < header)
        return MMSYSERR_INVALPARAM;
      // Here the 7-byte header carries two samples per channel, hence the minimum of 2 below: 256
      // bytes mono give (256 - 7) * 2 + 2 = 500.
      std::uint32_t most = (f.blockAlign - header) * 2 / f.channels + 2;
      std::uint16_t extra = cbSize();
      if (extra < 4)
        return MMSYSERR_INVALPARAM;
      std::uint16_t spb = GetLE16(raw + 18);
      std::uint16_t numCoef = GetLE16(raw + 20);
      // The last test keeps the coefficient loop inside the extra bytes the record declares: 2 for
      // the sample count, 2 for the pair count and 4 per pair, so 32 for seven pairs.
      if (spb < 2 || spb > most || numCoef < 7 || numCoef > 256 || extra < 4u + 4u * numCoef)
        return MMSYSERR_INVALPARAM;
      f.samplesPerBlock = spb;
      for (std::uint16_t i = 0; i < numCoef; ++i)
        f.coefs.emplace_back(static_cast<std::int16_t>(GetLE16(raw + 22 + 4 * i)),
                             static_cast<std::int16_t>(GetLE16(raw + 24 + 4 * i)));
      break;
    }
    case WAVE_FORMAT_GSM610: {
      // The bit depth isn't checked for this tag; MakeFormatRecord stores 0 there. A 65-byte block
      // holds two GSM frames of 160 samples.
      f.kind = Format::Gsm;
      if (f.channels != 1)
        return ACMERR_NOTPOSSIBLE;
      if (f.blockAlign != 65)
        return MMSYSERR_INVALPARAM;
      if (cbSize() < 2 || GetLE16(raw + 18) != 320)
        return MMSYSERR_INVALPARAM;
      f.samplesPerBlock = 320;
      break;
    }
    default:
      return ACMERR_NOTPOSSIBLE;
  }
  out = std::move(f);
  return MMSYSERR_NOERROR;
}

// The size is the 18-byte WAVEFORMATEX plus the cbSize that MakeFormatRecord sets for the tag, 18
// + 32 = 50 for ADPCM. 0 means the tag can't be built, which includes WAVE_FORMAT_EXTENSIBLE.
std::uint32_t FormatRecordSize(std::uint16_t tag) {
  switch (tag) {
    case WAVE_FORMAT_PCM:
    case WAVE_FORMAT_IEEE_FLOAT:
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW: return 18;
    case WAVE_FORMAT_IMA_ADPCM:
    case WAVE_FORMAT_GSM610: return 20;
    case WAVE_FORMAT_ADPCM: return 50;
    default: return 0;
  }
}

// Returns an empty vector when the combination is refused. bits matters only for PCM and float;
// the other tags ignore it and set their own depth.
std::vector<std::uint8_t> MakeFormatRecord(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                                           std::uint16_t bits) {
  std::uint32_t size = FormatRecordSize(tag);
  if (!size || channels == 0 || channels > kMaxChannels || rate == 0 || rate > kMaxRate)
    return {};
  std::vector<std::uint8_t> rec(size, 0);
  WAVEFORMATEX w{};
  w.wFormatTag = tag;
  w.nChannels = channels;
  w.nSamplesPerSec = rate;
  // Stays 0 for tags without blocks of several samples, and so selects the byte rate formula and
  // whether a sample count is stored.
  std::uint16_t spb = 0;
  switch (tag) {
    case WAVE_FORMAT_PCM:
      if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return {};
      w.wBitsPerSample = bits;
      w.nBlockAlign = static_cast<std::uint16_t>(channels * bits / 8);
      break;
    case WAVE_FORMAT_IEEE_FLOAT:
      if (bits != 32 && bits != 64)
        return {};
      w.wBitsPerSample = bits;
      w.nBlockAlign = static_cast<std::uint16_t>(channels * bits / 8);
      break;
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW:
      w.wBitsPerSample = 8;
      w.nBlockAlign = channels;
      break;
    case WAVE_FORMAT_IMA_ADPCM:
      w.wBitsPerSample = 4;
      w.nBlockAlign = AdpcmBlock(channels, rate);
      spb = static_cast<std::uint16_t>((w.nBlockAlign - 4 * channels) * 2 / channels + 1);
      w.cbSize = 2;
      break;
    case WAVE_FORMAT_ADPCM:
      w.wBitsPerSample = 4;
      w.nBlockAlign = AdpcmBlock(channels, rate);
      spb = static_cast<std::uint16_t>((w.nBlockAlign - 7 * channels) * 2 / channels + 2);
      w.cbSize = 32;
      break;
    case WAVE_FORMAT_GSM610:
      if (channels != 1)
        return {};
      w.wBitsPerSample = 0;
      w.nBlockAlign = 65;
      spb = 320;
      w.cbSize = 2;
      break;
    default:
      return {};
  }
  // Rounds to the nearest byte per second: GSM at 8000 Hz gives (8000 * 65 + 160) / 320 = 1625.
  // The product is formed in 64 bits because rate times block size can pass 32.
  if (spb)
    w.nAvgBytesPerSec = static_cast<std::uint32_t>((static_cast<std::uint64_t>(rate) * w.nBlockAlign + spb / 2) / spb);
  else
    w.nAvgBytesPerSec = rate * w.nBlockAlign;
  std::memcpy(rec.data(), &w, sizeof w);
  if (spb)
    SetLE16(rec.data() + 18, spb);
  if (tag == WAVE_FORMAT_ADPCM) {
    SetLE16(rec.data() + 20, 7);
    for (int i = 0; i < 7; ++i) {
      SetLE16(rec.data() + 22 + 4 * i, static_cast<std::uint16_t>(kMsCoef[i][0]));
      SetLE16(rec.data() + 24 + 4 * i, static_cast<std::uint16_t>(kMsCoef[i][1]));
    }
  }
  return rec;
}

std::string TagName(std::uint16_t tag) {
  switch (tag) {
    case WAVE_FORMAT_PCM: return "PCM";
    case WAVE_FORMAT_ADPCM: return "ADPCM";
    case WAVE_FORMAT_IEEE_FLOAT: return "IEEE Float";
    case WAVE_FORMAT_ALAW: return "CCITT A-Law";
    case WAVE_FORMAT_MULAW: return "CCITT u-Law";
    case WAVE_FORMAT_IMA_ADPCM: return "IMA ADPCM";
    case WAVE_FORMAT_GSM610: return "GSM 6.10";
    default: return {};
  }
}

// Built on the first call and kept, so the reference stays valid. A new tag also needs entries in
// FormatRecordSize, MakeFormatRecord, TagName and ParseFormat.
const std::vector<std::uint16_t>& KnownTags() {
  static const std::vector<std::uint16_t> tags = {WAVE_FORMAT_PCM,       WAVE_FORMAT_ADPCM, WAVE_FORMAT_IEEE_FLOAT,
                                                  WAVE_FORMAT_ALAW,      WAVE_FORMAT_MULAW, WAVE_FORMAT_IMA_ADPCM,
                                                  WAVE_FORMAT_GSM610};
  return tags;
}

// ------------------------------------------------------------------ samples

double ReadSample(SampleKind k, const std::uint8_t* p) {
  // Integers map to -1.0 up to just below 1.0: U8 0 gives -1.0, 128 gives 0 and 255 gives
  // 0.9921875. PcmReadAs in AcmPcm.cpp must keep giving the same bits.
  switch (k) {
    case SampleKind::U8: return (static_cast<int>(p[0]) - 128) / 128.0;
    case SampleKind::S16: return rtl::GetLE16s(p) / 32768.0;
    case SampleKind::S24: {
      // The three bytes go into the top of the word so that their sign lands in bit 31; the shift
      // back by 8 then extends it. FF FF FF becomes -1.
      std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 | static_cast<std::uint32_t>(p[1]) << 16 |
                                                 static_cast<std::uint32_t>(p[2]) << 24);
      return (v >> 8) / 8388608.0;
    }
    case SampleKind::S32: {
      std::int32_t v;
      std::memcpy(&v, p, 4);
      return v / 2147483648.0;
    }
    case SampleKind::F32: {
      float v;
      std::memcpy(&v, p, 4);
      // NaN and infinities read as silence, while finite values beyond 1.0 pass unclipped.
      return std::isfinite(v) ? v : 0.0;
    }
    case SampleKind::F64: {
      double v;
      std::memcpy(&v, p, 8);
      return std::isfinite(v) ? v : 0.0;
    }
  }
  return 0;
}

namespace {
// Rounds v * 2^(bits-1) to the nearest integer (halves up) within the range.
std::int64_t Quantise(double v, int bits) {
  // Clipping comes before the cast because converting an out-of-range double to an integer is
  // undefined. At 16 bits, 1.0 scales to 32768 and is held at 32767. PcmQuantise follows the same
  // rule.
  double scale = std::ldexp(1.0, bits - 1);
  double x = std::floor(v * scale + 0.5);
  if (!(x >= -scale))  // also NaN
    return static_cast<std::int64_t>(-scale);
  if (x > scale - 1)
    return static_cast<std::int64_t>(scale - 1);
  return static_cast<std::int64_t>(x);
}
}  // namespace

void WriteSample(SampleKind k, std::uint8_t* p, double v) {
  // Integer kinds are rounded and clipped by Quantise; float kinds store the value as given, so
  // 1.5 stays 1.5.
  switch (k) {
    case SampleKind::U8: p[0] = static_cast<std::uint8_t>(Quantise(v, 8) + 128); break;
    case SampleKind::S16: SetLE16(p, static_cast<std::uint16_t>(Quantise(v, 16))); break;
    case SampleKind::S24: {
      auto x = static_cast<std::uint32_t>(Quantise(v, 24));
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(x >> 8);
      p[2] = static_cast<std::uint8_t>(x >> 16);
      break;
    }
    case SampleKind::S32: {
      auto x = static_cast<std::int32_t>(Quantise(v, 32));
      std::memcpy(p, &x, 4);
      break;
    }
    case SampleKind::F32: {
      float x = static_cast<float>(v);
      std::memcpy(p, &x, 4);
      break;
    }
    case SampleKind::F64: std::memcpy(p, &v, 8); break;
  }
}

void FromS16(SampleKind k, const std::int16_t* in, std::size_t count, std::uint8_t* out) {
  if (count == 0)
    return;
  switch (k) {
    case SampleKind::S16: std::memcpy(out, in, count * 2); return;
    case SampleKind::U8:
      // Narrowing rounds to the nearest step (halves up) and clips.
      for (std::size_t i = 0; i < count; ++i) {
        // Only the top needs a clip: 32767 gives 128, held at 127, while -32768 gives -128, which
        // fits.
        int v = (in[i] + 128) >> 8;
        out[i] = static_cast<std::uint8_t>((v > 127 ? 127 : v) + 128);
      }
      return;
    case SampleKind::S24:
      for (std::size_t i = 0; i < count; ++i) {
        auto x = static_cast<std::uint32_t>(static_cast<std::int32_t>(in[i]) * 256);
        out[3 * i] = static_cast<std::uint8_t>(x);
        out[3 * i + 1] = static_cast<std::uint8_t>(x >> 8);
        out[3 * i + 2] = static_cast<std::uint8_t>(x >> 16);
      }
      return;
    case SampleKind::S32:
      for (std::size_t i = 0; i < count; ++i) {
        // The shift is done unsigned so that negative samples keep their bit pattern without
        // shifting a negative number.
        std::int32_t x = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(in[i])) << 16);
        std::memcpy(out + 4 * i, &x, 4);
      }
      return;
    case SampleKind::F32:
      for (std::size_t i = 0; i < count; ++i) {
        float x = static_cast<float>(in[i] / 32768.0);
        std::memcpy(out + 4 * i, &x, 4);
      }
      return;
    case SampleKind::F64:
      for (std::size_t i = 0; i < count; ++i) {
        double x = in[i] / 32768.0;
        std::memcpy(out + 8 * i, &x, 8);
      }
      return;
  }
}

void ToS16(SampleKind k, const std::uint8_t* in, std::size_t count, std::int16_t* out) {
  if (count == 0)
    return;
  // Equal kinds are copied untouched. The others go through double, so they share WriteSample's
  // rounding and clipping: float 1.0 becomes 32767, U8 255 becomes 32512.
  if (k == SampleKind::S16) {
    std::memcpy(out, in, count * 2);
    return;
  }
  std::uint16_t step = SampleBytes(k);
  std::uint8_t tmp[2];
  for (std::size_t i = 0; i < count; ++i) {
    WriteSample(SampleKind::S16, tmp, ReadSample(k, in + i * step));
    out[i] = static_cast<std::int16_t>(GetLE16(tmp));
  }
}

}  // namespace acm
