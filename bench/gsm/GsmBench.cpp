// GSM 6.10 (the WAV49 layout: 65 bytes per 320 samples) encoded and decoded
// through the compression manager's stream (acmStreamConvert, blocks of
// 200 ms, one stream for the whole run as a recorder or player keeps it),
// beside libgsm called directly on the same samples and frames, two frames a
// block as the codec calls it. 10 s of 8 kHz mono per call.
//
//   gsm610_encode   16-bit PCM -> GSM 6.10
//   gsm610_decode   GSM 6.10 -> 16-bit PCM
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>
#if __has_include(<gsm/gsm.h>)
#include <gsm/gsm.h>
#else
#include <gsm.h>
#endif

#include "bench/Compare.h"
#include "platform/acm/Acm.h"
#include "platform/acm/AcmCodec.h"

namespace {

// Builds one fixed input and its encoded frames, then sets up two routes over the same buffers:
// prepared headers passed to acmStreamConvert, and a libgsm coder called directly. The constructor
// does the allocating, opening and header preparation, so that a measured call only converts. A
// flag set at construction swaps source and destination in the headers and picks the direct loop.
// Stream and coder carry their codec state from one run to the next.
constexpr int kRate = 8000;
constexpr int kSeconds = 10;
constexpr int kPairSamples = 320, kPairBytes = 65;
constexpr int kPairsPerBlock = 5;  // 1600 samples: a block of 200 ms
// 8000 * 10 / 320 gives 250 pairs, or 50 blocks of 5; a remainder would be lost when the headers
// are counted by division.
constexpr int kPairs = kRate * kSeconds / kPairSamples;
static_assert(kPairs % kPairsPerBlock == 0);

WAVEFORMATEX GsmBenchPcm() {
  WAVEFORMATEX w{};
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = 1;
  w.nSamplesPerSec = kRate;
  w.wBitsPerSample = 16;
  w.nBlockAlign = 2;
  w.nAvgBytesPerSec = kRate * 2;
  return w;
}

// Speech-like input: a few tones and noise.
std::vector<std::int16_t> GsmBenchInput() {
  std::vector<std::int16_t> v(std::size_t(kPairs) * kPairSamples);
  std::uint32_t x = 11;
  for (std::size_t i = 0; i < v.size(); ++i) {
    x = x * 1103515245u + 12345u;
    // The square wave flips every 40 samples, 100 Hz at this rate. With the ramp and the noise the
    // sum stays within -5048 to 6643, so the cast to 16 bits never wraps.
    const int tone = int(6000 * ((i / 40) % 2 ? 1 : -1)) + int((i * 37) % 400) * 8;
    v[i] = std::int16_t(tone / 2 + int(x >> 20) - 2048);
  }
  return v;
}

struct GsmBenchCase {
  bool encode;
  std::vector<std::int16_t> pcm = GsmBenchInput();
  std::vector<std::uint8_t> frames = std::vector<std::uint8_t>(std::size_t(kPairs) * kPairBytes);
  // Sized from pcm, which must therefore stay declared before it.
  std::vector<std::int16_t> decoded = std::vector<std::int16_t>(pcm.size());
  std::vector<std::uint8_t> gsmRecord = acm::MakeFormatRecord(WAVE_FORMAT_GSM610, 1, kRate, 16);
  WAVEFORMATEX pcmFormat = GsmBenchPcm();
  HACMSTREAM stream = nullptr;
  std::vector<ACMSTREAMHEADER> headers;
  gsm coder = nullptr;

  explicit GsmBenchCase(bool enc) : encode(enc) {
    if (gsmRecord.empty())
      throw std::runtime_error("no GSM 6.10 format record");
    // Resizing can move the storage, so the format pointer is taken only afterwards.
    gsmRecord.resize(64, 0);
    const auto* gsmFormat = reinterpret_cast<const WAVEFORMATEX*>(gsmRecord.data());
    // The frames the decoders read: libgsm's encoding of the input.
    coder = gsm_create();
    int one = 1;
    gsm_option(coder, GSM_OPT_WAV49, &one);
    encodeDirect();
    // Encoding the input has advanced the coder's state; the measured calls start from a new one.
    gsm_destroy(coder);
    coder = gsm_create();
    gsm_option(coder, GSM_OPT_WAV49, &one);
    if (acmStreamOpen(&stream, nullptr, encode ? &pcmFormat : gsmFormat, encode ? gsmFormat : &pcmFormat, nullptr,
                      0, 0, ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR)
      throw std::runtime_error("acmStreamOpen failed");
    headers.resize(kPairs / kPairsPerBlock);
    for (std::size_t k = 0; k < headers.size(); ++k) {
      ACMSTREAMHEADER& h = headers[k];
      h = {};
      h.cbStruct = sizeof h;
      // Offsets are in bytes: block 1 starts 3200 bytes into the PCM and 325 bytes into the
      // frames. The headers keep these raw pointers, so the vectors must not be resized later.
      auto* pcmBlock = reinterpret_cast<std::uint8_t*>(encode ? pcm.data() : decoded.data()) +
                       k * kPairsPerBlock * kPairSamples * 2;
      std::uint8_t* gsmBlock = frames.data() + k * kPairsPerBlock * kPairBytes;
      h.pbSrc = encode ? pcmBlock : gsmBlock;
      h.cbSrcLength = encode ? kPairsPerBlock * kPairSamples * 2 : kPairsPerBlock * kPairBytes;
      h.pbDst = encode ? gsmBlock : pcmBlock;
      h.cbDstLength = encode ? kPairsPerBlock * kPairBytes : kPairsPerBlock * kPairSamples * 2;
      if (acmStreamPrepareHeader(stream, &h, 0) != MMSYSERR_NOERROR)
        throw std::runtime_error("acmStreamPrepareHeader failed");
    }
  }
  ~GsmBenchCase() {
    // Headers have to be unprepared while their stream is still open.
    for (auto& h : headers)
      acmStreamUnprepareHeader(stream, &h, 0);
    if (stream)
      acmStreamClose(stream, 0);
    if (coder)
      gsm_destroy(coder);
  }
  GsmBenchCase(const GsmBenchCase&) = delete;
  GsmBenchCase& operator=(const GsmBenchCase&) = delete;

  void encodeDirect() {
    for (int p = 0; p < kPairs; ++p) {
      gsm_signal* in = pcm.data() + std::size_t(p) * kPairSamples;
      gsm_byte* out = frames.data() + std::size_t(p) * kPairBytes;
      // In this layout the coder alternates between 32 and 33 bytes and carries half a byte
      // across, so the two calls must stay paired and in order.
      gsm_encode(coder, in, out);
      gsm_encode(coder, in + 160, out + 32);
    }
  }
  void decodeDirect() {
    for (int p = 0; p < kPairs; ++p) {
      gsm_byte* in = frames.data() + std::size_t(p) * kPairBytes;
      gsm_signal* out = decoded.data() + std::size_t(p) * kPairSamples;
      // Decoding splits the pair the other way: 33 bytes first, then 32.
      gsm_decode(coder, in, out);
      gsm_decode(coder, in + 33, out + 160);
    }
  }
  void ours() {
    for (auto& h : headers)
      if (acmStreamConvert(stream, &h, ACM_STREAMCONVERTF_BLOCKALIGN) != MMSYSERR_NOERROR)
        throw std::runtime_error("acmStreamConvert failed");
  }
  void peer() {
    if (encode)
      encodeDirect();
    else
      decodeDirect();
  }
};

int GsmBenchRegister(const char* name, bool encode) {
  return fvbench::Compare(name, [encode] {
    // Both closures share the case, which keeps its buffers and handles alive until the last one
    // is gone.
    auto c = std::make_shared<GsmBenchCase>(encode);
    return fvbench::Sides{[c] { c->ours(); }, [c] { c->peer(); }};
  });
}

const int kGsmEncode = GsmBenchRegister("gsm610_encode", true);
const int kGsmDecode = GsmBenchRegister("gsm610_decode", false);

}  // namespace
