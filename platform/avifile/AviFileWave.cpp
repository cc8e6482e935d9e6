// The WAVE writer of the file object: the header, data written in place or
// appended, and the sizes, fact count and trailing chunks put right on close.
#include "platform/avifile/AviFile.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "rtl/ByteOrder.h"

namespace avifile {

using rtl::GetLE16;
using rtl::PutLE32;
using rtl::SetLE32;

namespace {

// Milliseconds of the coarse monotonic clock: a few nanoseconds a read, and
// its resolution (a few milliseconds) is enough to pace the header.
std::int64_t MonotonicMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

HRESULT TAviFile::WaveWriteHeader(std::size_t n) {
  const auto& f = parsed_.streams[n].format;
  std::uint16_t tag = GetLE16(f.data());
  std::uint16_t cbSize = GetLE16(f.data() + 16);
  std::vector<std::uint8_t> fmt(f.begin(), f.end());
  if (tag == WAVE_FORMAT_PCM && cbSize == 0)
    fmt.resize(16);  // the classic PCM format chunk
  AudioTiming t;
  std::vector<std::uint8_t> tmp;
  CheckAudioFormat(f.data(), f.size(), tmp, t);
  std::vector<std::uint8_t> h;
  PutLE32(h, kRIFF);
  PutLE32(h, 0);
  PutLE32(h, mmioFOURCC('W', 'A', 'V', 'E'));
  PutLE32(h, mmioFOURCC('f', 'm', 't', ' '));
  PutLE32(h, static_cast<std::uint32_t>(fmt.size()));
  h.insert(h.end(), fmt.begin(), fmt.end());
  if (fmt.size() & 1u)
    h.push_back(0);
  headerFactOffset_ = 0;
  if (t.tag != WAVE_FORMAT_PCM) {
    PutLE32(h, mmioFOURCC('f', 'a', 'c', 't'));
    PutLE32(h, 4);
    headerFactOffset_ = h.size();
    PutLE32(h, 0);
  }
  PutLE32(h, mmioFOURCC('d', 'a', 't', 'a'));
  PutLE32(h, 0);
  SetLE32(h.data() + 4, static_cast<std::uint32_t>(h.size() - 8));
  if (!Truncate(0) || !WriteAll(0, h.data(), h.size()))
    return AVIERR_FILEWRITE;
  dataStart_ = h.size();
  parsed_.dataHeader = dataStart_ - 8;
  parsed_.factOffset = headerFactOffset_;
  parsed_.dataBytes = 0;
  sizesStated_ = UINT64_MAX;
  headerWritten_ = true;
  dirty_ = true;
  return S_OK;
}

HRESULT TAviFile::WavePrepareExisting() {
  if (trailerTaken_ || created_)
    return S_OK;
  // The file is cut at the end of the data the stream states: data past that
  // (more blocks than it can count, beyond a partial block and the pad byte)
  // would be lost.
  const std::uint64_t block = std::max<std::uint32_t>(parsed_.streams[0].info.dwSampleSize, 1);
  if (parsed_.dataDeclaredEnd > dataStart_ + parsed_.dataBytes + block)
    return AVIERR_UNSUPPORTED;
  // Chunks after the data move behind the new end when the file is closed.
  std::uint64_t size = src_->Size();
  std::uint64_t from = parsed_.dataDeclaredEnd;
  if (from < size) {
    if (size - from > kMaxTrailer)
      return AVIERR_UNSUPPORTED;
    trailer_.resize(static_cast<std::size_t>(size - from));
    if (!src_->ReadAt(from, trailer_.data(), trailer_.size()))
      return AVIERR_FILEREAD;
    // A fact chunk among them moves with them.
    if (parsed_.factOffset >= from && parsed_.factOffset - from + 4 <= trailer_.size())
      factInTrailer_ = parsed_.factOffset - from;
  }
  if (!Truncate(dataStart_ + parsed_.dataBytes))
    return AVIERR_FILEWRITE;
  trailerTaken_ = true;
  return S_OK;
}

HRESULT TAviFile::WaveWrite(ParsedStream& s, std::int32_t start, std::int32_t samples, const void* buffer,
                            std::int32_t cb, std::int32_t* samplesWritten, std::int32_t* bytesWritten) {
  std::uint64_t block = s.info.dwSampleSize;
  if (block == 0 || !headerWritten_)
    return AVIERR_BADFORMAT;
  std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(samples), static_cast<std::uint64_t>(cb) / block);
  if (n == 0)
    return S_OK;  // nothing to write: a start past the end must not grow the data by a gap
  std::uint64_t bytes = n * block;
  std::uint64_t at = static_cast<std::uint64_t>(start) * block;
  std::uint64_t end = std::max<std::uint64_t>(at + bytes, parsed_.dataBytes);
  if (dataStart_ + end + (end & 1u) + trailer_.size() > kMaxWaveFile ||
      end / block > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
    return AVIERR_FILEWRITE;
  HRESULT hr = WavePrepareExisting();
  if (Failed(hr))
    return hr;
  dirty_ = true;  // even a failed write may have changed the file
  if (at > parsed_.dataBytes) {
    // A gap past the end reads as zero bytes: the data ends the file while
    // it is being written, so growing the file fills it.
    if (!Truncate(dataStart_ + at))
      return AVIERR_FILEWRITE;
  }
  if (bytes && !WriteAll(dataStart_ + at, buffer, static_cast<std::size_t>(bytes)))
    return AVIERR_FILEWRITE;
  parsed_.dataBytes = end;
  s.pieces.assign(1, DataPiece{dataStart_, static_cast<std::uint32_t>(end)});
  s.ends.assign(1, end);
  s.info.dwLength = static_cast<std::uint32_t>(end / block);
  s.info.dwSuggestedBufferSize = std::max<std::uint32_t>(s.info.dwSuggestedBufferSize, static_cast<std::uint32_t>(bytes));
  // A file left behind by a crash reads as valid: the header states sizes
  // only of data already written, brought up to date on the first write, then
  // once kWaveSizeRefreshAfterMs has passed or the data has grown by
  // kWaveSizeRefresh (a reader sees at most that much less than was
  // written), and exactly when the file is finalised.
  bool refresh = sizesStated_ == UINT64_MAX || end >= sizesStated_ + kWaveSizeRefresh;
  if (!refresh && end >= clockReadAt_ + kWaveClockStep) {
    clockReadAt_ = end;
    refresh = MonotonicMs() - sizesStatedAtMs_ >= kWaveSizeRefreshAfterMs;
  }
  if (refresh) {
    Write32At(4, static_cast<std::uint32_t>(dataStart_ + end - 8));
    Write32At(parsed_.dataHeader + 4, static_cast<std::uint32_t>(end));
    sizesStated_ = end;
    sizesStatedAtMs_ = MonotonicMs();
    clockReadAt_ = end;
  }
  if (samplesWritten)
    *samplesWritten = static_cast<std::int32_t>(n);
  if (bytesWritten)
    *bytesWritten = static_cast<std::int32_t>(bytes);
  return S_OK;
}

void TAviFile::WaveDropUnwritten(std::uint64_t reached) {
  if (!headerWritten_ || parsed_.streams.empty())
    return;
  ParsedStream& s = parsed_.streams[0];
  const std::uint64_t block = std::max<std::uint32_t>(s.info.dwSampleSize, 1);
  const std::uint64_t keep = reached > dataStart_ ? (reached - dataStart_) / block * block : 0;
  if (keep >= parsed_.dataBytes)
    return;
  parsed_.dataBytes = keep;
  s.pieces.assign(1, DataPiece{dataStart_, static_cast<std::uint32_t>(keep)});
  s.ends.assign(1, keep);
  s.info.dwLength = static_cast<std::uint32_t>(keep / block);
  if (sizesStated_ != UINT64_MAX && sizesStated_ > keep)
    sizesStated_ = keep;
  clockReadAt_ = std::min(clockReadAt_, keep);
  dirty_ = true;
}

bool TAviFile::WaveFinish() {
  if (!dirty_ || parsed_.streams.empty())
    return true;
  bool ok = true;
  std::uint64_t end = dataStart_ + parsed_.dataBytes;
  std::uint64_t pos = end;
  if (parsed_.dataBytes & 1u) {
    std::uint8_t pad = 0;
    ok = WriteAll(pos, &pad, 1);
    pos += ok ? 1 : 0;
  }
  // The fact count goes where its chunk is now (none when the trailer holding
  // it could not be written).
  std::uint64_t factAt = factInTrailer_ == UINT64_MAX ? parsed_.factOffset : 0;
  if (ok && !trailer_.empty()) {
    ok = WriteAll(pos, trailer_.data(), trailer_.size());
    if (ok && factInTrailer_ != UINT64_MAX)
      factAt = pos + factInTrailer_;
    pos += ok ? trailer_.size() : 0;
  }
  if (!ok) {
    // Without room for the pad byte or the chunks that followed the data the
    // file ends with the data: its sizes still state all of it.
    pos = end;
  }
  if (!Truncate(pos))
    return false;
  ok = Write32At(4, static_cast<std::uint32_t>(pos - 8)) && ok;
  ok = Write32At(parsed_.dataHeader + 4, static_cast<std::uint32_t>(parsed_.dataBytes)) && ok;
  if (factAt) {
    const auto& s = parsed_.streams[0];
    AudioTiming t;
    std::vector<std::uint8_t> tmp;
    if (Succeeded(CheckAudioFormat(s.format.data(), s.format.size(), tmp, t))) {
      std::uint64_t frames = static_cast<std::uint64_t>(s.info.dwLength) * std::max<std::uint32_t>(t.samplesPerBlock, 1);
      ok = Write32At(factAt, static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, 0xFFFFFFFFu))) && ok;
    }
  }
  return ok;
}

}  // namespace avifile
