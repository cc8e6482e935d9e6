// Feeds arbitrary bytes to every decoder. The first bytes choose the codec,
// the channel count, the block size and how the data is cut into calls.
#include <cstring>
#include <vector>

#include "platform/acm/Acm.h"
#include "platform/acm/AcmCodec.h"
#include "rtl/ByteOrder.h"

namespace {

// Converts data to PCM of outBits through one stream, piece by piece, advancing by what each call
// reports as used. A refused format just ends the run; a count beyond the given buffers or an
// unexpected error code traps.
void Drive(const std::vector<std::uint8_t>& fmt, const std::uint8_t* data, std::size_t size, std::size_t piece,
           std::uint16_t outBits) {
  const auto* src = reinterpret_cast<const WAVEFORMATEX*>(fmt.data());
  std::vector<std::uint8_t> pcmRec(64, 0);
  auto* dst = reinterpret_cast<WAVEFORMATEX*>(pcmRec.data());
  dst->wFormatTag = WAVE_FORMAT_PCM;
  dst->wBitsPerSample = outBits;
  if (acmFormatSuggest(nullptr, src, dst, 64, ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_WBITSPERSAMPLE))
    return;
  HACMSTREAM h = nullptr;
  if (acmStreamOpen(&h, nullptr, src, dst, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME))
    return;
  std::size_t pos = 0;
  bool first = true;
  // The cap ends runs in which calls keep succeeding without taking input.
  for (int calls = 0; calls < 64; ++calls) {
    // pos never passes size, so the subtraction cannot wrap. At the end len is 0 and last is true.
    std::size_t len = std::min(piece, size - pos);
    bool last = pos + len == size;
    std::uint32_t need = 0;
    if (acmStreamSize(h, static_cast<std::uint32_t>(len), &need, ACM_STREAMSIZEF_SOURCE) || need > (1u << 24))
      break;
    // Exact-size copies so that any overrun is caught.
    std::vector<std::uint8_t> in(data + pos, data + pos + len);
    std::vector<std::uint8_t> out(need);
    ACMSTREAMHEADER hdr{};
    hdr.cbStruct = sizeof hdr;
    hdr.pbSrc = in.data();
    hdr.cbSrcLength = static_cast<std::uint32_t>(len);
    hdr.pbDst = out.data();
    hdr.cbDstLength = need;
    if (acmStreamPrepareHeader(h, &hdr, 0))
      break;
    // Even calls convert whole blocks only and odd calls drop that limit, so a tail left by one
    // call is offered again under the other rule.
    std::uint32_t flags = (first ? ACM_STREAMCONVERTF_START : 0) | (last ? ACM_STREAMCONVERTF_END : 0) |
                          ((calls & 1) ? 0 : ACM_STREAMCONVERTF_BLOCKALIGN);
    MMRESULT r = acmStreamConvert(h, &hdr, flags);
    acmStreamUnprepareHeader(h, &hdr, 0);
    // Must come before pos moves, since the next piece is computed from it.
    if (hdr.cbSrcLengthUsed > len || hdr.cbDstLengthUsed > need)
      __builtin_trap();
    pos += hdr.cbSrcLengthUsed;
    first = false;
    if (r != MMSYSERR_NOERROR) {
      if (r != ACMERR_NOTPOSSIBLE && r != MMSYSERR_INVALPARAM)
        __builtin_trap();
      pos += std::min<std::size_t>(size - pos, 1);  // step past the bad block
    }
    if (last && hdr.cbSrcLengthUsed == len)
      break;
    // A piece shorter than a block may never be taken, so it grows: 14 bytes reach 112 after three
    // such calls, enough for a block of 100.
    if (hdr.cbSrcLengthUsed == 0 && r == MMSYSERR_NOERROR)
      piece *= 2;
  }
  acmStreamClose(h, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4)
    return 0;
  // Some selectors serve twice: chSel gives the channel count and, in its top two bits, the output
  // width; pieceSel gives the piece size and the cut in samples per block.
  const std::uint8_t codec = data[0] % 6, chSel = data[1], blockSel = data[2], pieceSel = data[3];
  data += 4;
  size -= 4;
  static const std::uint16_t kTags[] = {WAVE_FORMAT_IMA_ADPCM, WAVE_FORMAT_ADPCM, WAVE_FORMAT_GSM610,
                                        WAVE_FORMAT_ALAW,      WAVE_FORMAT_MULAW, WAVE_FORMAT_ADPCM};
  std::uint16_t tag = kTags[codec];
  std::uint16_t channels = tag == WAVE_FORMAT_GSM610 ? 1 : static_cast<std::uint16_t>(1 + chSel % 8);
  auto fmt = acm::MakeFormatRecord(tag, channels, 8000, 16);
  if (fmt.empty())
    return 0;
  // Leaves room for the extension fields written below. It may move the storage, so w is taken
  // afterwards.
  fmt.resize(64 + 4 * 256, 0);
  auto* w = reinterpret_cast<WAVEFORMATEX*>(fmt.data());
  if (tag == WAVE_FORMAT_IMA_ADPCM || tag == WAVE_FORMAT_ADPCM) {
    // Other block sizes, and fewer samples per block than the block holds.
    std::uint16_t header = static_cast<std::uint16_t>((tag == WAVE_FORMAT_IMA_ADPCM ? 4 : 7) * channels);
    // IMA with 2 channels and blockSel 3: header 8, block 8 * 4 = 32, and most = 24 * 2 / 2 + 1 =
    // 25 samples.
    std::uint16_t block = static_cast<std::uint16_t>(tag == WAVE_FORMAT_IMA_ADPCM ? header * (1 + blockSel % 16)
                                                                                  : header + blockSel % 64);
    w->nBlockAlign = block;
    std::uint32_t most = tag == WAVE_FORMAT_IMA_ADPCM ? (block - header) * 2u / channels + 1 : (block - header) * 2u / channels + 2;
    // The remainder is below most, so spb stays at least 1: with most 25, pieceSel 0x83 gives 22.
    std::uint32_t spb = most - (pieceSel & 0x80 ? (pieceSel & 0x7F) % most : 0);
    if (tag == WAVE_FORMAT_ADPCM && spb < 2)
      spb = 2;
    rtl::SetLE16(&fmt[18], static_cast<std::uint16_t>(spb));
  }
  // 64 bytes cover the largest table, 16 entries of 4 bytes. They are copied, not consumed, so the
  // same bytes are also decoded as audio.
  if (codec == 5 && size >= 4 * 16) {
    // Coefficient ADPCM with the coefficient table taken from the input.
    std::uint16_t numCoef = static_cast<std::uint16_t>(7 + data[0] % 10);
    // The extension is two 16-bit fields, samples per block and coefficient count, plus the table:
    // 7 entries give 32 bytes.
    w->cbSize = static_cast<std::uint16_t>(4 + 4 * numCoef);
    fmt[20] = static_cast<std::uint8_t>(numCoef);
    fmt[21] = 0;
    std::memcpy(fmt.data() + 22, data, 4u * numCoef);
  }
  std::size_t piece = 1 + pieceSel * 13u;
  static const std::uint16_t kBits[] = {16, 8, 24, 32};
  Drive(fmt, data, size, piece, kBits[chSel >> 6]);
  return 0;
}
