// Reading a 60 s 44.1 kHz stereo wave file to 16-bit samples, whole file per
// iteration (page cache warm), as the wave file player does it: our file layer,
// and for IMA ADPCM our decoder behind the compression manager; beside
// libsndfile reading the same file in the same run.
//   files_pcm:  16-bit PCM
//   files_ima:  IMA ADPCM (1024-byte blocks)
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/Compare.h"
#include "bench/SndfilePeer.h"
#include "bench/SoxFixtures.h"
#include "platform/acm/Acm.h"
#include "platform/avifile/AviFile.h"
#include "rtl/ByteOrder.h"

namespace {

constexpr int kFrames = 4096;  // frames per read

using fvbench::SoxFiles;
using fvbench::SoxFixtures;

// Our side: open, take the audio stream, read it in pieces; compressed data
// goes through an ACM stream to 16-bit PCM. Returns the frames delivered.
std::int64_t ReadOurs(const std::string& path, std::vector<std::int16_t>& pcm, std::vector<std::uint8_t>& raw) {
  PAVIFILE file = nullptr;
  PAVISTREAM stream = nullptr;
  std::int64_t frames = 0;
  if (AVIFileOpenA(&file, path.c_str(), 0, nullptr) != 0)
    return -1;
  if (AVIFileGetStream(file, &stream, streamtypeAUDIO, 0) != 0) {
    AVIFileRelease(file);
    return -1;
  }
  std::int32_t fmtSize = 0;
  AVIStreamReadFormat(stream, 0, nullptr, &fmtSize);
  std::vector<std::uint8_t> fmt(static_cast<std::size_t>(std::max(fmtSize, 64)), 0);
  AVIStreamReadFormat(stream, 0, fmt.data(), &fmtSize);
  const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(fmt.data());
  const std::int32_t start = AVIStreamStart(stream), end = start + AVIStreamLength(stream);
  if (wfx->wFormatTag == WAVE_FORMAT_PCM) {
    for (std::int32_t pos = start; pos < end;) {
      std::int32_t bytes = 0, samples = 0;
      if (AVIStreamRead(stream, pos, kFrames, pcm.data(), static_cast<std::int32_t>(pcm.size() * 2), &bytes, &samples) != 0 ||
          samples <= 0)
        break;
      benchmark::DoNotOptimize(pcm.data());
      pos += samples;
      frames += samples;
    }
  } else {
    std::vector<std::uint8_t> out(48);
    auto* dst = reinterpret_cast<WAVEFORMATEX*>(out.data());
    dst->wFormatTag = WAVE_FORMAT_PCM;
    HACMSTREAM h = nullptr;
    if (acmFormatSuggest(nullptr, wfx, dst, 48, ACM_FORMATSUGGESTF_WFORMATTAG) == 0 &&
        acmStreamOpen(&h, nullptr, wfx, dst, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) == 0) {
      // Whole blocks per read: as many as make about kFrames frames.
      std::uint16_t spb = rtl::GetLE16(&fmt[18]);
      std::int32_t blocks = std::max(1, kFrames / std::max<int>(spb, 1));
      std::uint32_t first = ACM_STREAMCONVERTF_START;
      for (std::int32_t pos = start; pos < end;) {
        std::int32_t bytes = 0, samples = 0;
        if (AVIStreamRead(stream, pos, blocks, raw.data(), static_cast<std::int32_t>(raw.size()), &bytes, &samples) != 0 ||
            samples <= 0)
          break;
        pos += samples;
        ACMSTREAMHEADER hdr{};
        hdr.cbStruct = sizeof hdr;
        hdr.pbSrc = raw.data();
        hdr.cbSrcLength = static_cast<std::uint32_t>(bytes);
        hdr.pbDst = reinterpret_cast<std::uint8_t*>(pcm.data());
        hdr.cbDstLength = static_cast<std::uint32_t>(pcm.size() * 2);
        acmStreamPrepareHeader(h, &hdr, 0);
        acmStreamConvert(h, &hdr, first | ACM_STREAMCONVERTF_BLOCKALIGN);
        acmStreamUnprepareHeader(h, &hdr, 0);
        first = 0;
        benchmark::DoNotOptimize(pcm.data());
        frames += hdr.cbDstLengthUsed / dst->nBlockAlign;
      }
      acmStreamClose(h, 0);
    }
  }
  AVIStreamRelease(stream);
  AVIFileRelease(file);
  return frames;
}

std::int64_t ReadPeer(const std::string& path, std::vector<std::int16_t>& pcm) {
  return fvbench::SndfileReadAll(path, pcm, kFrames);
}

// Each call reads the whole file; a read that fails stops the case.
void AddCase(const char* name, const std::string SoxFixtures::*which) {
  fvbench::Compare(name, [which] {
    if (!SoxFiles().ok)
      throw std::runtime_error("sox could not make the fixtures");
    struct Buffers {
      std::vector<std::int16_t> pcm = std::vector<std::int16_t>(2 * 8192);
      std::vector<std::uint8_t> raw = std::vector<std::uint8_t>(1 << 16);
    };
    auto b = std::make_shared<Buffers>();
    const std::string path = SoxFiles().*which;
    if (ReadOurs(path, b->pcm, b->raw) <= 0 || ReadPeer(path, b->pcm) <= 0)
      throw std::runtime_error("read failed");
    return fvbench::Sides{[b, path] { ReadOurs(path, b->pcm, b->raw); }, [b, path] { ReadPeer(path, b->pcm); }};
  });
}

const int kRegistered = [] {
  AVIFileInit();
  AddCase("files_pcm", &SoxFixtures::pcm);
  AddCase("files_ima", &SoxFixtures::ima);
  return 0;
}();

}  // namespace
