// Helpers of the compression manager tests: a scratch folder, sox, a small
// RIFF WAVE reader and writer, and conversion through the manager's API.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/acm/Acm.h"
#include "rtl/ByteOrder.h"

namespace acmtest {

using Bytes = std::vector<std::uint8_t>;

// The static is set on the first call only, so the shell is asked once per process and later calls
// reuse the answer.
inline bool HaveSox() {
  static const bool have = std::system("sox --version >/dev/null 2>&1") == 0;
  return have;
}

// A scratch folder removed at the end of the test.
class TempDir {
public:
  TempDir() {
    // mkdtemp overwrites the XXXXXX in place, so the template has to be a writable string. If it
    // fails, path_ stays empty and the destructor removes nothing.
    std::string tmpl = (std::filesystem::temp_directory_path() / "acmtest.XXXXXX").string();
    if (mkdtemp(tmpl.data()))
      path_ = tmpl;
  }
  ~TempDir() {
    // The error_code overload reports a failed removal without throwing, which must not happen in
    // a destructor.
    std::error_code ec;
    if (!path_.empty())
      std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
  std::filesystem::path path_;
};

inline bool Shell(const std::string& cmd) { return std::system((cmd + " 2>/dev/null").c_str()) == 0; }

// A file that cannot be opened gives an empty result, which ParseWave rejects and AsS16 turns into
// no samples.
inline Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The "fmt " and "data" chunks of a RIFF WAVE file.
struct Wave {
  Bytes fmt;
  Bytes data;
  // Points into fmt, so it is good only until fmt is reassigned or resized.
  const WAVEFORMATEX* format() const { return reinterpret_cast<const WAVEFORMATEX*>(fmt.data()); }
};

// Succeeds once a format chunk is found. Without a data chunk, w.data keeps what it held before.
inline bool ParseWave(const Bytes& file, Wave& w) {
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) || std::memcmp(file.data() + 8, "WAVE", 4))
    return false;
  std::size_t pos = 12;
  while (pos + 8 <= file.size()) {
    std::uint32_t size = rtl::GetLE32(&file[pos + 4]);
    std::size_t body = pos + 8;
    // The declared size is cut to what the file holds: 1000 declared with 600 left copies 600.
    std::size_t avail = std::min<std::size_t>(size, file.size() - body);
    if (!std::memcmp(&file[pos], "fmt ", 4)) {
      w.fmt.assign(file.begin() + static_cast<std::ptrdiff_t>(body), file.begin() + static_cast<std::ptrdiff_t>(body + avail));
      if (w.fmt.size() < 40)
        w.fmt.resize(40, 0);  // room for cbSize of a 16-byte record
    } else if (!std::memcmp(&file[pos], "data", 4)) {
      w.data.assign(file.begin() + static_cast<std::ptrdiff_t>(body), file.begin() + static_cast<std::ptrdiff_t>(body + avail));
    }
    // Chunks start at even offsets, so a 5-byte body is followed by a pad byte. The declared size
    // is used here, not the cut one, so an overlong chunk ends the loop.
    pos = body + size + (size & 1);
  }
  return !w.fmt.empty();
}

inline Bytes MakeWave(const void* fmt, std::size_t fmtSize, const Bytes& data) {
  Bytes out;
  auto put32 = [&](std::uint32_t v) { rtl::PutLE32(out, v); };
  auto put = [&](const char* s) { out.insert(out.end(), s, s + 4); };
  put("RIFF");
  // Counts everything after this field, pad bytes included. An 18-byte format and 33 data bytes
  // give 4+8+18+8+33+1 = 72, for a file of 80 bytes.
  put32(static_cast<std::uint32_t>(4 + 8 + fmtSize + (fmtSize & 1) + 8 + data.size() + (data.size() & 1)));
  put("WAVE");
  put("fmt ");
  put32(static_cast<std::uint32_t>(fmtSize));
  const auto* f = static_cast<const std::uint8_t*>(fmt);
  out.insert(out.end(), f, f + fmtSize);
  if (fmtSize & 1)
    out.push_back(0);
  put("data");
  // The chunk's own size leaves out the pad byte, unlike the RIFF size above.
  put32(static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() & 1)
    out.push_back(0);
  return out;
}

inline std::vector<std::int16_t> AsS16(const Bytes& b) {
  // An odd last byte is dropped: 5 bytes give 2 samples. The copy keeps the host's byte order.
  std::vector<std::int16_t> v(b.size() / 2);
  std::memcpy(v.data(), b.data(), v.size() * 2);
  return v;
}

inline Bytes FromS16(const std::vector<std::int16_t>& v) {
  Bytes b(v.size() * 2);
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

inline WAVEFORMATEX Pcm(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  WAVEFORMATEX w{};
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = channels;
  w.nSamplesPerSec = rate;
  w.wBitsPerSample = bits;
  // Two channels of 24 bits give 6 bytes a frame, and at 22050 Hz 132300 bytes a second.
  w.nBlockAlign = static_cast<std::uint16_t>(channels * bits / 8);
  w.nAvgBytesPerSec = rate * w.nBlockAlign;
  return w;
}

// Converts everything through an open stream, handing it over in pieces of
// `piece` source bytes (the unconsumed rest is offered again with the next
// piece) and finishing with END. Returns false on any error.
inline bool ConvertAll(HACMSTREAM h, const Bytes& src, std::size_t piece, Bytes& out, std::uint32_t flags = ACM_STREAMCONVERTF_BLOCKALIGN) {
  std::size_t pos = 0;
  bool first = true;
  // The bound turns a conversion that never finishes into a failure instead of a hang.
  for (int guard = 0; guard < 1000000; ++guard) {
    std::size_t len = std::min(piece, src.size() - pos);
    // Empty input is last at once, so its first call carries both START and END.
    bool last = pos + len == src.size();
    std::uint32_t dstSize = 0;
    if (acmStreamSize(h, static_cast<std::uint32_t>(len), &dstSize, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR)
      return false;
    // At least one byte is allocated so that pbDst points at real storage even when the size is 0.
    Bytes dst(std::max<std::uint32_t>(dstSize, 1));
    Bytes in(src.begin() + static_cast<std::ptrdiff_t>(pos), src.begin() + static_cast<std::ptrdiff_t>(pos + len));
    ACMSTREAMHEADER hdr{};
    hdr.cbStruct = sizeof hdr;
    hdr.pbSrc = in.data();
    hdr.cbSrcLength = static_cast<std::uint32_t>(len);
    hdr.pbDst = dst.data();
    hdr.cbDstLength = dstSize;
    if (acmStreamPrepareHeader(h, &hdr, 0) != MMSYSERR_NOERROR)
      return false;
    std::uint32_t f = flags | (first ? ACM_STREAMCONVERTF_START : 0) | (last ? ACM_STREAMCONVERTF_END : 0);
    MMRESULT r = acmStreamConvert(h, &hdr, f);
    // Done before the result is checked, so a failed conversion does not leave the header
    // prepared.
    acmStreamUnprepareHeader(h, &hdr, 0);
    if (r != MMSYSERR_NOERROR)
      return false;
    // Checked before use: a larger count would read past dst or push pos beyond the source, where
    // src.size() - pos wraps.
    if (hdr.cbDstLengthUsed > dstSize || hdr.cbSrcLengthUsed > len)
      return false;
    out.insert(out.end(), dst.begin(), dst.begin() + hdr.cbDstLengthUsed);
    pos += hdr.cbSrcLengthUsed;
    first = false;
    // END is sent again until a call yields no output, so a tail delivered over several calls is
    // collected whole.
    if (last && hdr.cbDstLengthUsed == 0)
      return true;  // the end produced nothing more
    if (!last && hdr.cbSrcLengthUsed == 0)
      piece += piece;  // a piece smaller than one block: offer more
  }
  return false;
}

// Each call opens its own stream, so no codec state passes between runs. Output is appended to
// out, so callers start with an empty one.
inline bool Convert(const void* from, const void* to, const Bytes& src, std::size_t piece, Bytes& out,
                    std::uint32_t flags = ACM_STREAMCONVERTF_BLOCKALIGN) {
  HACMSTREAM h = nullptr;
  if (acmStreamOpen(&h, nullptr, static_cast<const WAVEFORMATEX*>(from), static_cast<const WAVEFORMATEX*>(to), nullptr, 0,
                    0, ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR)
    return false;
  bool ok = ConvertAll(h, src, piece, out, flags);
  acmStreamClose(h, 0);
  return ok;
}

// Signal-to-noise ratio of b against a over their common length, in dB.
inline double Snr(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b, std::size_t skip = 0) {
  double sig = 0, err = 0;
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = skip; i < n; ++i) {
    // Doubles are needed because a squared difference of two 16-bit samples can overflow an int.
    sig += double(a[i]) * a[i];
    err += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  }
  // Identical signals, or an empty range, give 200 instead of dividing by zero. Signal energy 1000
  // times the error gives 30 dB.
  return err == 0 ? 200.0 : 10 * std::log10(sig / err);
}

// Index of the first difference over the common length, or -1.
inline long FirstDifference(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
  // Extra samples in the longer vector are ignored: {1, 2} against {1, 2, 3} gives -1, so sizes
  // need their own check.
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i])
      return static_cast<long>(i);
  return -1;
}

}  // namespace acmtest
