// The file path of the AVI layer: arbitrary bytes written to a file whose
// Windows-style name is mapped to a local path, opened for reading (file
// information, each stream's format through the codec layer's record check
// and stream sizing) and for writing, where the file is continued by a few
// samples at the end of its first stream. A file we continued opens again
// with every stream holding what it held before. The first byte picks ".wav" or ".avi".
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/FuzzCommon.h"
#include "platform/acm/Acm.h"
#include "platform/avifile/AviFile.h"

namespace {

using fuzzcommon::Check;

// What a player asks the codec layer about a stream's format: is the record
// sound, and how much PCM does a second of blocks give.
void AskCodecs(PAVISTREAM s, const AVISTREAMINFOW& info) {
  std::int32_t cb = 0;
  if (AVIStreamReadFormat(s, 0, nullptr, &cb) != S_OK || cb <= 0)
    return;
  std::vector<std::uint8_t> fmt(static_cast<std::size_t>(cb));
  if (AVIStreamReadFormat(s, 0, fmt.data(), &cb) != S_OK || info.fccType != streamtypeAUDIO)
    return;
  MMRESULT check = acm::CheckFormatRecord(fmt.data(), fmt.size());
  // The reader refuses what the codec layer calls malformed.
  Check(check != MMSYSERR_INVALPARAM);
  if (check != MMSYSERR_NOERROR)
    return;
  const auto* src = reinterpret_cast<const WAVEFORMATEX*>(fmt.data());
  WAVEFORMATEX pcm{};
  pcm.wFormatTag = WAVE_FORMAT_PCM;
  pcm.nChannels = src->nChannels;
  pcm.nSamplesPerSec = src->nSamplesPerSec;
  pcm.wBitsPerSample = 16;
  pcm.nBlockAlign = static_cast<std::uint16_t>(2 * pcm.nChannels);
  pcm.nAvgBytesPerSec = pcm.nSamplesPerSec * pcm.nBlockAlign;
  HACMSTREAM h = nullptr;
  if (src->nSamplesPerSec > 192000 || acmStreamOpen(&h, nullptr, src, &pcm, nullptr, 0, 0, 0) != MMSYSERR_NOERROR)
    return;
  for (std::uint32_t in : {0u, 1u, static_cast<std::uint32_t>(src->nBlockAlign), src->nAvgBytesPerSec, 0x7FFFFFFFu}) {
    std::uint32_t out = 0;
    acmStreamSize(h, in, &out, ACM_STREAMSIZEF_SOURCE);
    acmStreamSize(h, in, &out, ACM_STREAMSIZEF_DESTINATION);
  }
  acmStreamClose(h, 0);
}

// Each stream's samples, as read through the stream.
std::vector<std::vector<std::uint8_t>> Contents(PAVIFILE f) {
  std::vector<std::vector<std::uint8_t>> out;
  for (std::int32_t i = 0; i < 64; ++i) {
    PAVISTREAM s = nullptr;
    if (AVIFileGetStream(f, &s, 0, i) != S_OK)
      break;
    AVISTREAMINFOW info{};
    AVIStreamInfo(s, &info, sizeof info);
    AskCodecs(s, info);
    std::vector<std::uint8_t> bytes;
    std::int32_t pos = AVIStreamStart(s);
    const std::int32_t end = pos + AVIStreamLength(s);
    std::vector<std::uint8_t> buf(1 << 16);
    while (pos < end && bytes.size() < (1u << 22)) {
      std::int32_t cb = 0, n = 0;
      HRESULT hr = AVIStreamRead(s, pos, -1, buf.data(), static_cast<std::int32_t>(buf.size()), &cb, &n);
      if (hr == AVIERR_BUFFERTOOSMALL && AVIStreamRead(s, pos, 1, nullptr, 0, &cb, &n) == S_OK && cb > 0) {
        buf.resize(static_cast<std::size_t>(cb));
        continue;
      }
      if (hr != S_OK || n < 1)
        break;
      bytes.insert(bytes.end(), buf.begin(), buf.begin() + cb);
      pos += n;
    }
    bytes.resize(bytes.size() + 4);
    std::uint32_t length = info.dwLength;
    std::memcpy(bytes.data() + bytes.size() - 4, &length, 4);
    out.push_back(std::move(bytes));
    AVIStreamRelease(s);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1)
    return 0;
  const bool wave = data[0] & 1;
  static const std::string pid = std::to_string(::getpid());
  static const std::string files[2] = {fuzzcommon::ScratchFile("fuzz_avifile_open", ".avi"),
                                       fuzzcommon::ScratchFile("fuzz_avifile_open", ".wav")};
  const std::string& local = files[wave];
  const std::u16string name = u"\\tmp\\fuzz_avifile_open." + std::u16string(pid.begin(), pid.end()) +
                              (wave ? u".wav" : u".avi");
  Check(avifile::MapFileName(name.c_str()) == local);
  // Any UTF-16 text maps to some path without harm.
  std::u16string any(size / 2, u'\0');
  for (std::size_t i = 0; i < any.size(); ++i)
    any[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  (void)avifile::MapFileName(any.c_str());
  {
    std::ofstream f(local, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }

  PAVIFILE file = nullptr;
  if (AVIFileOpenW(&file, name.c_str(), OF_READ, nullptr) != S_OK)
    return 0;
  AVIFILEINFOW fi{};
  Check(AVIFileInfoW(file, &fi, sizeof fi) == S_OK);
  std::vector<std::vector<std::uint8_t>> before = Contents(file);
  Check(fi.dwStreams == before.size());
  AVIFileRelease(file);

  file = nullptr;
  if (AVIFileOpenW(&file, name.c_str(), OF_WRITE, nullptr) != S_OK)
    return 0;
  PAVISTREAM s = nullptr;
  bool wrote = false;
  if (AVIFileGetStream(file, &s, 0, 0) == S_OK) {
    AVISTREAMINFOW info{};
    AVIStreamInfo(s, &info, sizeof info);
    std::uint32_t unit = info.dwSampleSize ? info.dwSampleSize : 7;
    if (unit <= 65536) {
      std::vector<std::uint8_t> samples(3 * static_cast<std::size_t>(unit), 0x5A);
      std::int32_t n = 0;
      wrote = AVIStreamWrite(s, AVIStreamStart(s) + AVIStreamLength(s), info.dwSampleSize ? 3 : 1, samples.data(),
                             static_cast<std::int32_t>(samples.size()), AVIIF_KEYFRAME, &n, nullptr) == S_OK &&
              n > 0;
    }
    AVIStreamRelease(s);
  }
  AVIFileRelease(file);
  if (!wrote)
    return 0;
  // What we continued opens again, and every stream still starts with all it
  // held before (the first one with the new samples behind).
  file = nullptr;
  Check(AVIFileOpenW(&file, name.c_str(), OF_READ, nullptr) == S_OK);
  std::vector<std::vector<std::uint8_t>> after = Contents(file);
  Check(after.size() == before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    std::uint32_t was = 0, now = 0;
    std::memcpy(&was, before[i].data() + before[i].size() - 4, 4);
    std::memcpy(&now, after[i].data() + after[i].size() - 4, 4);
    Check(i == 0 ? now > was : now == was);
    Check(after[i].size() >= before[i].size() &&
          std::memcmp(after[i].data(), before[i].data(), before[i].size() - 4) == 0);
  }
  AVIFileRelease(file);
  return 0;
}
