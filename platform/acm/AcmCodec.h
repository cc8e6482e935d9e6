// Inside the compression manager: format records parsed and checked, and the
// conversion engines behind a stream handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/acm/Acm.h"

namespace acm {

constexpr std::uint16_t kMaxChannels = 32;
constexpr std::uint32_t kMaxRate = 4'000'000;

enum class SampleKind { U8, S16, S24, S32, F32, F64 };

// A parsed format record. Pcm covers integer PCM and IEEE float (plain or
// extensible); the codecs carry their block layout.
struct Format {
  enum Kind { Pcm, ALaw, MuLaw, Ima, MsAdpcm, Gsm } kind = Pcm;
  std::uint16_t tag = 0;  // as found (WAVE_FORMAT_EXTENSIBLE stays so)
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t blockAlign = 0;       // bytes of one block (PCM: one frame)
  std::uint16_t samplesPerBlock = 1;  // frames of one block
  SampleKind sample = SampleKind::S16;  // PCM only
  std::vector<std::pair<std::int16_t, std::int16_t>> coefs;  // MsAdpcm only
};

std::uint16_t SampleBytes(SampleKind k);
bool IsFloat(SampleKind k);

// Checks a format record and parses it. MMSYSERR_INVALPARAM for a malformed
// record, ACMERR_NOTPOSSIBLE for a well-formed one no codec handles.
MMRESULT ParseFormat(const WAVEFORMATEX* wfx, Format& out);

// The size of the record a codec writes for a format of this tag (18 + extra).
std::uint32_t FormatRecordSize(std::uint16_t tag);
// Builds the record of a codec format for channels and rate (the codec's
// default block size). Returns an empty vector when not possible.
std::vector<std::uint8_t> MakeFormatRecord(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                                           std::uint16_t bits);
// The display name of a format tag, empty when unknown.
std::string TagName(std::uint16_t tag);
// The tags the manager knows, in index order.
const std::vector<std::uint16_t>& KnownTags();

// Arguments and results of one conversion call.
struct ConvertCall {
  const std::uint8_t* src = nullptr;
  std::uint32_t srcLen = 0;
  std::uint8_t* dst = nullptr;
  std::uint32_t dstLen = 0;
  bool end = false;
  bool blockAlign = false;
  std::uint32_t srcUsed = 0;
  std::uint32_t dstUsed = 0;
};

// The engine behind one stream.
class Converter {
public:
  virtual ~Converter() = default;
  // Back to the state of a new stream (START, reset).
  virtual void Start() = 0;
  // Largest output of srcBytes in the next call.
  virtual std::uint32_t DestBytesFor(std::uint32_t srcBytes) const = 0;
  // Source bytes whose output fits in dstBytes.
  virtual std::uint32_t SourceBytesFor(std::uint32_t dstBytes) const = 0;
  // Converts; on an error the used counts still describe what was done.
  virtual MMRESULT Convert(ConvertCall& call) = 0;
};

// Creates the converter for src -> dst, or reports why not.
MMRESULT CreateConverter(const Format& src, const Format& dst, std::unique_ptr<Converter>& out);

// Engines (one per source file).
std::unique_ptr<Converter> CreatePcmConverter(const Format& src, const Format& dst);
std::unique_ptr<Converter> CreateDecoder(const Format& src, const Format& dst);
std::unique_ptr<Converter> CreateEncoder(const Format& src, const Format& dst);

// Sample helpers shared by the engines.
// Reads frame samples of kind k as doubles in [-1, 1).
double ReadSample(SampleKind k, const std::uint8_t* p);
// Writes v (nominally [-1, 1)) rounded to the nearest step and clipped.
void WriteSample(SampleKind k, std::uint8_t* p, double v);
// Packed 32-bit float samples to 16-bit, the bits of WriteSample(S16,
// ReadSample(F32, sample)), in vector code no wider than `widest` (0 none,
// 1 SSE2, 2 AVX2, 3 AVX-512) and the processor's; returns the widest set
// used. The converter uses the widest there is.
int FloatToS16(const std::uint8_t* in, std::uint8_t* out, std::size_t count, int widest);
// 16-bit samples to any PCM kind and back (no rate or channel change).
void FromS16(SampleKind k, const std::int16_t* in, std::size_t count, std::uint8_t* out);
void ToS16(SampleKind k, const std::uint8_t* in, std::size_t count, std::int16_t* out);

// Block codecs, usable on their own (tests, fuzzing).
// Decodes one block of bytes (may be shorter than blockAlign: a short final
// block) into interleaved 16-bit samples; returns the frames written, or -1
// for a corrupt block.
int DecodeImaBlock(const Format& f, const std::uint8_t* block, std::size_t bytes, std::int16_t* out);
int DecodeMsAdpcmBlock(const Format& f, const std::uint8_t* block, std::size_t bytes, std::int16_t* out);
// Encodes samplesPerBlock interleaved frames into one block of blockAlign
// bytes. imaIndex carries the step index from block to block (per channel).
void EncodeImaBlock(const Format& f, const std::int16_t* in, std::uint8_t* block, int* imaIndex);
void EncodeMsAdpcmBlock(const Format& f, const std::int16_t* in, std::uint8_t* block);
std::int16_t ALawToLinear(std::uint8_t a);
std::int16_t MuLawToLinear(std::uint8_t u);
std::uint8_t LinearToALaw(std::int16_t v);
std::uint8_t LinearToMuLaw(std::int16_t v);

}  // namespace acm
