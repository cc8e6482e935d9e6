// Feeds arbitrary bytes to the RIFF WAVE / AVI reader through the AVIFile
// calls a player makes: open, every stream's information and format, size
// queries and reads of all samples, and time conversions.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/avifile/AviFile.h"

// Results are mostly discarded, as the aim is to run the reader's code on odd input. Streams are
// taken by index until one is refused.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PAVIFILE file = nullptr;
  if (AVIFileOpenMemory(&file, data, size) != S_OK)
    return 0;
  std::vector<std::uint8_t> buf;
  for (std::int32_t i = 0;; ++i) {
    PAVISTREAM s = nullptr;
    if (AVIFileGetStream(file, &s, 0, i) != S_OK)
      break;
    AVISTREAMINFOW info{};
    AVIStreamInfo(s, &info, sizeof info);
    AVISTREAMINFOA infoA{};
    AVIStreamInfo(s, &infoA, sizeof infoA);
    std::int32_t cb = 0;
    if (AVIStreamReadFormat(s, 0, nullptr, &cb) == S_OK && cb > 0) {
      buf.assign(static_cast<std::size_t>(cb), 0);
      AVIStreamReadFormat(s, 0, buf.data(), &cb);
    }
    std::int32_t pos = AVIStreamStart(s);
    std::int32_t end = pos + AVIStreamLength(s);
    std::int32_t piece = 1 + static_cast<std::int32_t>(size % 977);
    // Each pass asks for the size with a null buffer, then reads. Both calls must report samples,
    // so pos moves forward, and guard bounds very long streams.
    for (int guard = 0; pos < end && guard < 100000; ++guard) {
      std::int32_t need = 0, n = 0;
      if (AVIStreamRead(s, pos, piece, nullptr, 0, &need, &n) != S_OK || n <= 0)
        break;
      // The extra byte keeps the pointer non-null when need is 0, so the second call is not
      // another size query.
      buf.assign(static_cast<std::size_t>(need) + 1, 0);
      std::int32_t got = 0, samples = 0;
      if (AVIStreamRead(s, pos, piece, buf.data(), need + 1, &got, &samples) != S_OK || samples <= 0)
        break;
      pos += samples;
    }
    std::int32_t ms = AVIStreamSampleToTime(s, end);
    AVIStreamTimeToSample(s, ms);
    AVIStreamTimeToSample(s, 0x7FFFFFFF);
    std::int32_t bytes = 0, n = 0;
    std::uint8_t small[3];
    // Asks for two samples where at most one remains, into a tiny buffer; for an empty stream the
    // position lies before its start.
    AVIStreamRead(s, end - 1, 2, small, sizeof small, &bytes, &n);
    AVIStreamRelease(s);
  }
  AVIFileRelease(file);
  return 0;
}
