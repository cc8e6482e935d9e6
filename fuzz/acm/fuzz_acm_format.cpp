// Arbitrary format records (up to the size the input gives, the rest zero)
// against suggestion, details and opening a stream both ways, and a short
// conversion of PCM data through whatever opened.
#include <cstring>
#include <vector>

#include "platform/acm/Acm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 16)
    return 0;
  // Records are read up to 18 + cbSize bytes: give the parser that much room.
  std::vector<std::uint8_t> rec(18 + 65535, 0);
  std::size_t n = std::min<std::size_t>(size, 256);
  std::memcpy(rec.data(), data, n);
  const auto* f = reinterpret_cast<const WAVEFORMATEX*>(rec.data());
  std::vector<std::uint8_t> out(64, 0);
  auto* d = reinterpret_cast<WAVEFORMATEX*>(out.data());
  d->wFormatTag = WAVE_FORMAT_PCM;
  acmFormatSuggest(nullptr, f, d, 64, ACM_FORMATSUGGESTF_WFORMATTAG);
  ACMFORMATTAGDETAILSA det{};
  det.cbStruct = sizeof det;
  det.dwFormatTag = f->wFormatTag;
  acmFormatTagDetailsA(nullptr, &det, ACM_FORMATTAGDETAILSF_FORMATTAG);

  WAVEFORMATEX pcm{};
  pcm.wFormatTag = WAVE_FORMAT_PCM;
  pcm.nChannels = f->nChannels;
  pcm.nSamplesPerSec = (size & 1) && f->nSamplesPerSec >= 1000 ? 8000 : f->nSamplesPerSec;
  pcm.wBitsPerSample = 16;
  pcm.nBlockAlign = static_cast<std::uint16_t>(2 * pcm.nChannels);
  for (int dir = 0; dir < 2; ++dir) {
    HACMSTREAM h = nullptr;
    const WAVEFORMATEX* from = dir ? &pcm : f;
    const WAVEFORMATEX* to = dir ? f : &pcm;
    if (f->nSamplesPerSec > 192000 || acmStreamOpen(&h, nullptr, from, to, nullptr, 0, 0, 0))
      continue;
    std::uint32_t len = static_cast<std::uint32_t>(size - n > 0 ? size - n : 0), need = 0;
    std::vector<std::uint8_t> in(data + n, data + size);
    if (!acmStreamSize(h, len, &need, ACM_STREAMSIZEF_SOURCE) && need < (1u << 22)) {
      std::vector<std::uint8_t> o(need);
      ACMSTREAMHEADER hdr{};
      hdr.cbStruct = sizeof hdr;
      hdr.pbSrc = in.data();
      hdr.cbSrcLength = len;
      hdr.pbDst = o.data();
      hdr.cbDstLength = need;
      if (!acmStreamPrepareHeader(h, &hdr, 0)) {
        acmStreamConvert(h, &hdr, ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END);
        if (hdr.cbSrcLengthUsed > len || hdr.cbDstLengthUsed > need)
          __builtin_trap();
        acmStreamUnprepareHeader(h, &hdr, 0);
      }
    }
    acmStreamClose(h, 0);
  }
  return 0;
}
