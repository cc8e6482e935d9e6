#include "platform/avifile/AviFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/avifile/RiffReader.h"

namespace avifile {

namespace {

std::atomic<int> gInitCount{0};

constexpr FOURCC kRIFF = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC kLIST = mmioFOURCC('L', 'I', 'S', 'T');
constexpr std::uint64_t kMaxWaveFile = 0xFFFFFFFFull + 8;  // RIFF size field limit
constexpr std::uint64_t kMaxAviFile = 1ull << 30;          // without the extended index
constexpr std::uint64_t kMaxTrailer = 64ull << 20;

void Put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Set32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool WriteAll(int fd, std::uint64_t offset, const void* data, std::size_t n) {
  auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    ssize_t r = ::pwrite(fd, p, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      return false;
    p += r;
    n -= static_cast<std::size_t>(r);
    offset += static_cast<std::uint64_t>(r);
  }
  return true;
}
bool Write32At(int fd, std::uint64_t offset, std::uint32_t v) {
  std::uint8_t b[4];
  Set32(b, v);
  return WriteAll(fd, offset, b, 4);
}

bool EndsWithNoCase(const String& s, const char* ext) {
  std::size_t n = std::strlen(ext);
  if (s.size() < n)
    return false;
  for (std::size_t i = 0; i < n; ++i) {
    char a = s[s.size() - n + i];
    if (a >= 'A' && a <= 'Z')
      a = static_cast<char>(a - 'A' + 'a');
    if (a != ext[i])
      return false;
  }
  return true;
}

// Two audio format blocks that describe the same stream layout.
bool SameAudio(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  std::vector<std::uint8_t> na, nb;
  AudioTiming ta, tb;
  if (Failed(CheckAudioFormat(a.data(), a.size(), na, ta)) || Failed(CheckAudioFormat(b.data(), b.size(), nb, tb)))
    return false;
  auto field = [](const std::vector<std::uint8_t>& f, int off, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i)
      v |= static_cast<std::uint32_t>(f[static_cast<std::size_t>(off + i)]) << (8 * i);
    return v;
  };
  return ta.tag == tb.tag && ta.samplesPerBlock == tb.samplesPerBlock && ta.blockAlign == tb.blockAlign &&
         field(na, 2, 2) == field(nb, 2, 2) && field(na, 4, 4) == field(nb, 4, 4) &&
         field(na, 14, 2) == field(nb, 14, 2);
}

struct IndexEntry {
  FOURCC ckid;
  std::uint32_t flags;
  std::uint32_t offset;
  std::uint32_t size;
};

struct StreamWriteState {
  bool formatSet = false;
  std::uint32_t maxChunk = 0;
};

}  // namespace

class TAviStream;

class TAviFile final : public TInterfacedObject, public IAVIFile {
public:
  FV_INTERFACES(IAVIFile)

  TAviFile(Container kind, int fd, bool writable, bool created, std::unique_ptr<ByteSource> src)
      : kind_(kind), fd_(fd), writable_(writable), created_(created), src_(std::move(src)) {
    parsed_.kind = kind;
  }
  ~TAviFile() override {
    if (fd_ >= 0)
      ::close(fd_);
  }
  void BeforeDestruction() override {
    std::lock_guard lock(mu_);
    if (writable_)
      CatchAll([&] { Finish(); });
  }

  // Takes over a parsed existing file.
  void Adopt(ParsedFile p) {
    parsed_ = std::move(p);
    writeState_.assign(parsed_.streams.size(), StreamWriteState{});
    for (std::size_t i = 0; i < parsed_.streams.size(); ++i) {
      writeState_[i].formatSet = !parsed_.streams[i].format.empty();
      writeState_[i].maxChunk = parsed_.streams[i].info.dwSuggestedBufferSize;
    }
    if (kind_ == Container::Wave && !parsed_.streams.empty()) {
      dataStart_ = parsed_.dataHeader + 8;
      headerWritten_ = true;
    }
    if (kind_ == Container::Avi)
      headerWritten_ = true;
  }

  HRESULT Info(AVIFILEINFOW* info, std::int32_t size) noexcept override;
  HRESULT GetStream(IAVIStream** stream, FOURCC fccType, std::int32_t index) noexcept override;
  HRESULT CreateStream(IAVIStream** stream, const AVISTREAMINFOW* info) noexcept override;

  // Stream operations, by stream number.
  HRESULT StreamInfo(std::size_t n, AVISTREAMINFOW* info, std::int32_t size);
  HRESULT StreamReadFormat(std::size_t n, void* format, std::int32_t* cb);
  HRESULT StreamSetFormat(std::size_t n, const void* format, std::int32_t cb);
  HRESULT StreamRead(std::size_t n, std::int32_t start, std::int32_t samples, void* buffer, std::int32_t cb,
                     std::int32_t* bytes, std::int32_t* samplesRead);
  HRESULT StreamWrite(std::size_t n, std::int32_t start, std::int32_t samples, const void* buffer, std::int32_t cb,
                      std::uint32_t flags, std::int32_t* samplesWritten, std::int32_t* bytesWritten);

private:
  IAVIStream* NewStream(std::size_t n);
  HRESULT WaveWriteHeader(std::size_t n);
  HRESULT WavePrepareExisting();
  HRESULT WaveWrite(ParsedStream& s, std::int32_t start, std::int32_t samples, const void* buffer,
                    std::int32_t cb, std::int32_t* samplesWritten, std::int32_t* bytesWritten);
  void WaveFinish();
  std::vector<std::uint8_t> AviHeader() const;
  HRESULT AviPrepare();
  HRESULT AviWrite(std::size_t n, std::int32_t start, std::int32_t samples, const void* buffer, std::int32_t cb,
                   std::uint32_t flags, std::int32_t* samplesWritten, std::int32_t* bytesWritten);
  void AviFinish();
  void Finish();

  std::mutex mu_;
  Container kind_;
  int fd_;
  bool writable_;
  bool created_;
  std::unique_ptr<ByteSource> src_;
  ParsedFile parsed_;
  std::vector<StreamWriteState> writeState_;
  bool headerWritten_ = false;
  bool dirty_ = false;
  // WAVE
  std::uint64_t dataStart_ = 0;
  std::uint64_t headerFactOffset_ = 0;
  bool trailerTaken_ = false;
  std::vector<std::uint8_t> trailer_;
  // AVI
  bool aviPrepared_ = false;
  std::uint64_t moviFourcc_ = 0;
  std::uint64_t writePos_ = 0;
  std::uint64_t indexBase_ = 0;
  std::vector<IndexEntry> index_;

  friend class TAviStream;
};

class TAviStream final : public TInterfacedObject, public IAVIStream {
public:
  FV_INTERFACES(IAVIStream)
  TAviStream(TAviFile* file, std::size_t n) : file_(file), keep_(static_cast<IAVIFile*>(file)), n_(n) {}

  HRESULT Info(AVISTREAMINFOW* info, std::int32_t size) noexcept override {
    try {
      return file_->StreamInfo(n_, info, size);
    } catch (...) {
      return AVIERR_INTERNAL;
    }
  }
  HRESULT ReadFormat(std::int32_t pos, void* format, std::int32_t* cb) noexcept override {
    try {
      return file_->StreamReadFormat(n_, format, cb);
    } catch (...) {
      return AVIERR_MEMORY;
    }
  }
  HRESULT SetFormat(std::int32_t pos, const void* format, std::int32_t cb) noexcept override {
    try {
      return file_->StreamSetFormat(n_, format, cb);
    } catch (...) {
      return AVIERR_MEMORY;
    }
  }
  HRESULT Read(std::int32_t start, std::int32_t samples, void* buffer, std::int32_t cb, std::int32_t* bytes,
               std::int32_t* samplesRead) noexcept override {
    try {
      return file_->StreamRead(n_, start, samples, buffer, cb, bytes, samplesRead);
    } catch (...) {
      return AVIERR_MEMORY;
    }
  }
  HRESULT Write(std::int32_t start, std::int32_t samples, const void* buffer, std::int32_t cb, std::uint32_t flags,
                std::int32_t* samplesWritten, std::int32_t* bytesWritten) noexcept override {
    try {
      return file_->StreamWrite(n_, start, samples, buffer, cb, flags, samplesWritten, bytesWritten);
    } catch (...) {
      return AVIERR_MEMORY;
    }
  }

private:
  TAviFile* file_;
  Ref<IAVIFile> keep_;  // the file lives as long as its streams
  std::size_t n_;
};

IAVIStream* TAviFile::NewStream(std::size_t n) {
  IAVIStream* s = Create<TAviStream>(this, n);
  s->_AddRef();
  return s;
}

HRESULT TAviFile::Info(AVIFILEINFOW* info, std::int32_t size) noexcept {
  if (!info || size < 0)
    return AVIERR_BADPARAM;
  std::lock_guard lock(mu_);
  AVIFILEINFOW fi{};
  fi.dwStreams = static_cast<std::uint32_t>(parsed_.streams.size());
  fi.dwCaps = writable_ ? 3u : 1u;  // can read; can write
  for (const auto& s : parsed_.streams) {
    const auto& i = s.info;
    if (i.dwScale) {
      std::uint64_t perSec = static_cast<std::uint64_t>(i.dwRate) / i.dwScale * std::max<std::uint32_t>(i.dwSampleSize, 1);
      fi.dwMaxBytesPerSec += static_cast<std::uint32_t>(std::min<std::uint64_t>(perSec, 0xFFFFFFFFu));
    }
    fi.dwSuggestedBufferSize = std::max(fi.dwSuggestedBufferSize, i.dwSuggestedBufferSize);
    if (fi.dwScale == 0) {
      fi.dwScale = i.dwScale;
      fi.dwRate = i.dwRate;
      fi.dwLength = i.dwLength;
    }
  }
  const char* type = kind_ == Container::Wave ? "Wave file" : "AVI file";
  for (std::size_t i = 0; type[i] && i < 63; ++i)
    fi.szFileType[i] = static_cast<char16_t>(type[i]);
  std::memcpy(info, &fi, std::min<std::size_t>(static_cast<std::size_t>(size), sizeof fi));
  return S_OK;
}

HRESULT TAviFile::GetStream(IAVIStream** stream, FOURCC fccType, std::int32_t index) noexcept {
  if (!stream)
    return AVIERR_BADPARAM;
  *stream = nullptr;
  if (index < 0)
    return AVIERR_BADPARAM;
  try {
    std::lock_guard lock(mu_);
    std::int32_t seen = 0;
    for (std::size_t i = 0; i < parsed_.streams.size(); ++i) {
      if (fccType != 0 && parsed_.streams[i].info.fccType != fccType)
        continue;
      if (seen++ == index) {
        *stream = NewStream(i);
        return S_OK;
      }
    }
    return AVIERR_NODATA;
  } catch (...) {
    return AVIERR_MEMORY;
  }
}

HRESULT TAviFile::CreateStream(IAVIStream** stream, const AVISTREAMINFOW* info) noexcept {
  if (!stream || !info)
    return AVIERR_BADPARAM;
  *stream = nullptr;
  try {
    std::lock_guard lock(mu_);
    if (!writable_)
      return AVIERR_READONLY;
    if (kind_ == Container::Wave) {
      if (!parsed_.streams.empty() || info->fccType != streamtypeAUDIO)
        return AVIERR_UNSUPPORTED;  // one audio stream per wave file
    } else if (aviPrepared_ || !created_ || parsed_.streams.size() >= 100) {
      return AVIERR_UNSUPPORTED;  // the headers are fixed once data is written
    }
    ParsedStream s;
    s.info = *info;
    s.info.dwLength = 0;
    s.info.dwSuggestedBufferSize = 0;
    if (kind_ == Container::Wave)
      s.info.dwStart = 0;
    if (s.info.dwStart > 0x7FFFFFFFu)
      return AVIERR_BADPARAM;
    parsed_.streams.push_back(std::move(s));
    writeState_.emplace_back();
    *stream = NewStream(parsed_.streams.size() - 1);
    return S_OK;
  } catch (...) {
    return AVIERR_MEMORY;
  }
}

HRESULT TAviFile::StreamInfo(std::size_t n, AVISTREAMINFOW* info, std::int32_t size) {
  if (!info || size < 0)
    return AVIERR_BADPARAM;
  std::lock_guard lock(mu_);
  const AVISTREAMINFOW& i = parsed_.streams[n].info;
  std::memcpy(info, &i, std::min<std::size_t>(static_cast<std::size_t>(size), sizeof i));
  return S_OK;
}

HRESULT TAviFile::StreamReadFormat(std::size_t n, void* format, std::int32_t* cb) {
  if (!cb)
    return AVIERR_BADPARAM;
  std::lock_guard lock(mu_);
  const auto& f = parsed_.streams[n].format;
  if (!format) {
    *cb = static_cast<std::int32_t>(f.size());
    return S_OK;
  }
  if (*cb < 0)
    return AVIERR_BADPARAM;
  std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(*cb), f.size());
  if (take)
    std::memcpy(format, f.data(), take);
  *cb = static_cast<std::int32_t>(take);
  return S_OK;
}

HRESULT TAviFile::StreamSetFormat(std::size_t n, const void* format, std::int32_t cb) {
  if (!format || cb <= 0)
    return AVIERR_BADPARAM;
  std::lock_guard lock(mu_);
  if (!writable_)
    return AVIERR_READONLY;
  ParsedStream& s = parsed_.streams[n];
  const auto* p = static_cast<const std::uint8_t*>(format);
  std::vector<std::uint8_t> given(p, p + cb);
  bool audio = s.info.fccType == streamtypeAUDIO;
  std::vector<std::uint8_t> norm = given;
  AudioTiming t;
  if (audio) {
    HRESULT hr = CheckAudioFormat(p, static_cast<std::size_t>(cb), norm, t);
    if (Failed(hr))
      return hr;
  }
  bool hasData = s.info.dwLength > 0 || (kind_ == Container::Avi && aviPrepared_);
  if (hasData || !created_) {
    // An existing file or a stream with data keeps its format.
    if (audio ? SameAudio(s.format, norm) : s.format == norm)
      return S_OK;
    return AVIERR_UNSUPPORTED;
  }
  s.format = std::move(norm);
  writeState_[n].formatSet = true;
  if (audio) {
    s.info.dwSampleSize = t.blockAlign;
    if (t.samplesPerBlock > 0 || s.info.dwScale == 0 || s.info.dwRate == 0) {
      s.info.dwScale = t.scale;
      s.info.dwRate = t.rate;
    }
    if (s.info.dwScale == 0 || s.info.dwRate == 0) {
      s.format.clear();
      writeState_[n].formatSet = false;
      return AVIERR_BADFORMAT;
    }
  }
  if (kind_ == Container::Wave)
    return WaveWriteHeader(n);
  return S_OK;
}

HRESULT TAviFile::StreamRead(std::size_t n, std::int32_t start, std::int32_t samples, void* buffer,
                             std::int32_t cb, std::int32_t* bytes, std::int32_t* samplesRead) {
  std::lock_guard lock(mu_);
  return ReadSamples(*src_, parsed_.streams[n], start, samples, buffer, cb, bytes, samplesRead);
}

HRESULT TAviFile::StreamWrite(std::size_t n, std::int32_t start, std::int32_t samples, const void* buffer,
                              std::int32_t cb, std::uint32_t flags, std::int32_t* samplesWritten,
                              std::int32_t* bytesWritten) {
  if (samplesWritten)
    *samplesWritten = 0;
  if (bytesWritten)
    *bytesWritten = 0;
  if (start < 0 || samples < 0 || cb < 0 || (!buffer && cb > 0))
    return AVIERR_BADPARAM;
  std::lock_guard lock(mu_);
  if (!writable_)
    return AVIERR_READONLY;
  if (!writeState_[n].formatSet && parsed_.streams[n].info.fccType == streamtypeAUDIO)
    return AVIERR_BADFORMAT;
  if (kind_ == Container::Wave)
    return WaveWrite(parsed_.streams[n], start, samples, buffer, cb, samplesWritten, bytesWritten);
  return AviWrite(n, start, samples, buffer, cb, flags, samplesWritten, bytesWritten);
}

// ------------------------------------------------------------------ WAVE

HRESULT TAviFile::WaveWriteHeader(std::size_t n) {
  const auto& f = parsed_.streams[n].format;
  std::uint16_t tag = static_cast<std::uint16_t>(f[0] | (f[1] << 8));
  std::uint16_t cbSize = static_cast<std::uint16_t>(f[16] | (f[17] << 8));
  std::vector<std::uint8_t> fmt(f.begin(), f.end());
  if (tag == WAVE_FORMAT_PCM && cbSize == 0)
    fmt.resize(16);  // the classic PCM format chunk
  AudioTiming t;
  std::vector<std::uint8_t> tmp;
  CheckAudioFormat(f.data(), f.size(), tmp, t);
  std::vector<std::uint8_t> h;
  Put32(h, kRIFF);
  Put32(h, 0);
  Put32(h, mmioFOURCC('W', 'A', 'V', 'E'));
  Put32(h, mmioFOURCC('f', 'm', 't', ' '));
  Put32(h, static_cast<std::uint32_t>(fmt.size()));
  h.insert(h.end(), fmt.begin(), fmt.end());
  if (fmt.size() & 1u)
    h.push_back(0);
  headerFactOffset_ = 0;
  if (t.tag != WAVE_FORMAT_PCM) {
    Put32(h, mmioFOURCC('f', 'a', 'c', 't'));
    Put32(h, 4);
    headerFactOffset_ = h.size();
    Put32(h, 0);
  }
  Put32(h, mmioFOURCC('d', 'a', 't', 'a'));
  Put32(h, 0);
  Set32(h.data() + 4, static_cast<std::uint32_t>(h.size() - 8));
  if (::ftruncate(fd_, 0) != 0 || !WriteAll(fd_, 0, h.data(), h.size()))
    return AVIERR_FILEWRITE;
  dataStart_ = h.size();
  parsed_.dataHeader = dataStart_ - 8;
  parsed_.factOffset = headerFactOffset_;
  parsed_.dataBytes = 0;
  headerWritten_ = true;
  dirty_ = true;
  return S_OK;
}

HRESULT TAviFile::WavePrepareExisting() {
  if (trailerTaken_ || created_)
    return S_OK;
  // Chunks after the data move behind the new end when the file is closed.
  std::uint64_t size = src_->Size();
  std::uint64_t from = parsed_.dataDeclaredEnd;
  if (from < size) {
    if (size - from > kMaxTrailer)
      return AVIERR_UNSUPPORTED;
    trailer_.resize(static_cast<std::size_t>(size - from));
    if (!src_->ReadAt(from, trailer_.data(), trailer_.size()))
      return AVIERR_FILEREAD;
  }
  if (::ftruncate(fd_, static_cast<off_t>(dataStart_ + parsed_.dataBytes)) != 0)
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
  std::uint64_t bytes = n * block;
  std::uint64_t at = static_cast<std::uint64_t>(start) * block;
  std::uint64_t end = std::max<std::uint64_t>(at + bytes, parsed_.dataBytes);
  if (dataStart_ + end + (end & 1u) + trailer_.size() > kMaxWaveFile ||
      end / block > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
    return AVIERR_FILEWRITE;
  HRESULT hr = WavePrepareExisting();
  if (Failed(hr))
    return hr;
  if (at > parsed_.dataBytes) {
    // A gap past the end reads as zero bytes: the data ends the file while
    // it is being written, so growing the file fills it.
    if (::ftruncate(fd_, static_cast<off_t>(dataStart_ + at)) != 0)
      return AVIERR_FILEWRITE;
  }
  if (bytes && !WriteAll(fd_, dataStart_ + at, buffer, static_cast<std::size_t>(bytes)))
    return AVIERR_FILEWRITE;
  dirty_ = true;
  parsed_.dataBytes = end;
  s.pieces.assign(1, DataPiece{dataStart_, static_cast<std::uint32_t>(end)});
  s.ends.assign(1, end);
  s.info.dwLength = static_cast<std::uint32_t>(end / block);
  s.info.dwSuggestedBufferSize = std::max<std::uint32_t>(s.info.dwSuggestedBufferSize, static_cast<std::uint32_t>(bytes));
  // Keep the sizes current, so that a file left behind by a crash is readable.
  Write32At(fd_, 4, static_cast<std::uint32_t>(dataStart_ + end - 8));
  Write32At(fd_, parsed_.dataHeader + 4, static_cast<std::uint32_t>(end));
  if (samplesWritten)
    *samplesWritten = static_cast<std::int32_t>(n);
  if (bytesWritten)
    *bytesWritten = static_cast<std::int32_t>(bytes);
  return S_OK;
}

void TAviFile::WaveFinish() {
  if (!dirty_ || parsed_.streams.empty())
    return;
  std::uint64_t end = dataStart_ + parsed_.dataBytes;
  std::uint64_t pos = end;
  if (parsed_.dataBytes & 1u) {
    std::uint8_t pad = 0;
    WriteAll(fd_, pos, &pad, 1);
    ++pos;
  }
  if (!trailer_.empty()) {
    WriteAll(fd_, pos, trailer_.data(), trailer_.size());
    pos += trailer_.size();
  }
  if (::ftruncate(fd_, static_cast<off_t>(pos)) != 0)
    return;
  Write32At(fd_, 4, static_cast<std::uint32_t>(pos - 8));
  Write32At(fd_, parsed_.dataHeader + 4, static_cast<std::uint32_t>(parsed_.dataBytes));
  if (parsed_.factOffset) {
    const auto& s = parsed_.streams[0];
    AudioTiming t;
    std::vector<std::uint8_t> tmp;
    if (Succeeded(CheckAudioFormat(s.format.data(), s.format.size(), tmp, t))) {
      std::uint64_t frames = static_cast<std::uint64_t>(s.info.dwLength) * std::max<std::uint32_t>(t.samplesPerBlock, 1);
      Write32At(fd_, parsed_.factOffset, static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, 0xFFFFFFFFu)));
    }
  }
}

// ------------------------------------------------------------------- AVI

std::vector<std::uint8_t> TAviFile::AviHeader() const {
  std::vector<std::uint8_t> strls;
  std::uint32_t maxBytesPerSec = 0, suggested = 0, totalFrames = 0, usPerFrame = 0;
  std::int32_t width = 0, height = 0;
  bool haveVideo = false;
  for (std::size_t i = 0; i < parsed_.streams.size(); ++i) {
    const ParsedStream& s = parsed_.streams[i];
    const AVISTREAMINFOW& in = s.info;
    std::vector<std::uint8_t> l;
    Put32(l, kLIST);
    Put32(l, 0);
    Put32(l, mmioFOURCC('s', 't', 'r', 'l'));
    Put32(l, mmioFOURCC('s', 't', 'r', 'h'));
    Put32(l, 56);
    Put32(l, in.fccType);
    Put32(l, in.fccHandler);
    Put32(l, in.dwFlags);
    Put16(l, in.wPriority);
    Put16(l, in.wLanguage);
    Put32(l, in.dwInitialFrames);
    Put32(l, in.dwScale);
    Put32(l, in.dwRate);
    Put32(l, in.dwStart);
    Put32(l, in.dwLength);
    Put32(l, writeState_[i].maxChunk);
    Put32(l, in.dwQuality);
    Put32(l, in.dwSampleSize);
    Put16(l, static_cast<std::uint16_t>(in.rcFrame.left));
    Put16(l, static_cast<std::uint16_t>(in.rcFrame.top));
    Put16(l, static_cast<std::uint16_t>(in.rcFrame.right));
    Put16(l, static_cast<std::uint16_t>(in.rcFrame.bottom));
    Put32(l, mmioFOURCC('s', 't', 'r', 'f'));
    Put32(l, static_cast<std::uint32_t>(s.format.size()));
    l.insert(l.end(), s.format.begin(), s.format.end());
    if (s.format.size() & 1u)
      l.push_back(0);
    std::size_t nameLen = 0;
    while (nameLen < 63 && in.szName[nameLen])
      ++nameLen;
    if (nameLen) {
      Put32(l, mmioFOURCC('s', 't', 'r', 'n'));
      Put32(l, static_cast<std::uint32_t>(nameLen + 1));
      for (std::size_t k = 0; k < nameLen; ++k)
        l.push_back(in.szName[k] < 256 ? static_cast<std::uint8_t>(in.szName[k]) : '?');
      l.push_back(0);
      if ((nameLen + 1) & 1u)
        l.push_back(0);
    }
    Set32(l.data() + 4, static_cast<std::uint32_t>(l.size() - 8));
    strls.insert(strls.end(), l.begin(), l.end());
    if (in.dwScale) {
      std::uint64_t perSec = static_cast<std::uint64_t>(in.dwRate) * std::max<std::uint32_t>(in.dwSampleSize, 1) / in.dwScale;
      maxBytesPerSec += static_cast<std::uint32_t>(std::min<std::uint64_t>(perSec, 0x7FFFFFFFu));
    }
    suggested = std::max(suggested, writeState_[i].maxChunk);
    if (in.fccType == streamtypeVIDEO && !haveVideo) {
      haveVideo = true;
      totalFrames = in.dwLength;
      width = in.rcFrame.right - in.rcFrame.left;
      height = in.rcFrame.bottom - in.rcFrame.top;
      if (in.dwRate)
        usPerFrame = static_cast<std::uint32_t>(std::min<std::uint64_t>(1000000ull * in.dwScale / in.dwRate, 0xFFFFFFFFu));
    } else if (i == 0) {
      totalFrames = in.dwLength;
      if (in.dwRate)
        usPerFrame = static_cast<std::uint32_t>(std::min<std::uint64_t>(1000000ull * in.dwScale / in.dwRate, 0xFFFFFFFFu));
    }
  }
  std::vector<std::uint8_t> h;
  Put32(h, kRIFF);
  Put32(h, 0);
  Put32(h, mmioFOURCC('A', 'V', 'I', ' '));
  Put32(h, kLIST);
  Put32(h, static_cast<std::uint32_t>(4 + 8 + 56 + strls.size()));
  Put32(h, mmioFOURCC('h', 'd', 'r', 'l'));
  Put32(h, mmioFOURCC('a', 'v', 'i', 'h'));
  Put32(h, 56);
  Put32(h, usPerFrame);
  Put32(h, maxBytesPerSec);
  Put32(h, 0);
  Put32(h, AVIF_HASINDEX);
  Put32(h, totalFrames);
  Put32(h, 0);
  Put32(h, static_cast<std::uint32_t>(parsed_.streams.size()));
  Put32(h, suggested);
  Put32(h, static_cast<std::uint32_t>(std::max(width, 0)));
  Put32(h, static_cast<std::uint32_t>(std::max(height, 0)));
  for (int i = 0; i < 4; ++i)
    Put32(h, 0);
  h.insert(h.end(), strls.begin(), strls.end());
  Put32(h, kLIST);
  Put32(h, 4);
  Put32(h, mmioFOURCC('m', 'o', 'v', 'i'));
  return h;
}

HRESULT TAviFile::AviPrepare() {
  if (aviPrepared_)
    return S_OK;
  if (created_) {
    for (std::size_t i = 0; i < parsed_.streams.size(); ++i)
      if (parsed_.streams[i].info.fccType == streamtypeAUDIO && !writeState_[i].formatSet)
        return AVIERR_BADFORMAT;
    std::vector<std::uint8_t> h = AviHeader();
    if (::ftruncate(fd_, 0) != 0 || !WriteAll(fd_, 0, h.data(), h.size()))
      return AVIERR_FILEWRITE;
    parsed_.moviHeader = h.size() - 12;
    moviFourcc_ = h.size() - 4;
    writePos_ = h.size();
    indexBase_ = moviFourcc_;
  } else {
    // Continue an existing file: the index at its end is rewritten on close.
    if (parsed_.moviHeader == 0 || !parsed_.onlyIndexAfterMovi)
      return AVIERR_UNSUPPORTED;
    moviFourcc_ = parsed_.moviHeader + 8;
    writePos_ = parsed_.moviEnd;
    indexBase_ = moviFourcc_;
    // The existing chunks, in file order, become the start of the new index.
    struct Item {
      std::uint64_t offset;
      std::uint32_t size;
      std::size_t stream;
    };
    std::vector<Item> items;
    for (std::size_t i = 0; i < parsed_.streams.size(); ++i)
      for (const auto& p : parsed_.streams[i].pieces)
        items.push_back({p.offset, p.size, i});
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.offset < b.offset; });
    for (const auto& it : items) {
      std::uint8_t id[4];
      if (!src_->ReadAt(it.offset - 8, id, 4))
        return AVIERR_FILEREAD;
      FOURCC ckid = static_cast<FOURCC>(id[0]) | (static_cast<FOURCC>(id[1]) << 8) | (static_cast<FOURCC>(id[2]) << 16) |
                    (static_cast<FOURCC>(id[3]) << 24);
      index_.push_back({ckid, AVIIF_KEYFRAME, static_cast<std::uint32_t>(it.offset - 8 - moviFourcc_), it.size});
    }
    if (::ftruncate(fd_, static_cast<off_t>(writePos_)) != 0)
      return AVIERR_FILEWRITE;
  }
  aviPrepared_ = true;
  dirty_ = true;
  return S_OK;
}

HRESULT TAviFile::AviWrite(std::size_t n, std::int32_t start, std::int32_t samples, const void* buffer,
                           std::int32_t cb, std::uint32_t flags, std::int32_t* samplesWritten,
                           std::int32_t* bytesWritten) {
  ParsedStream& s = parsed_.streams[n];
  if (static_cast<std::uint64_t>(start) != static_cast<std::uint64_t>(s.info.dwStart) + s.info.dwLength)
    return AVIERR_UNSUPPORTED;  // streams grow at their end only
  HRESULT hr = AviPrepare();
  if (Failed(hr))
    return hr;
  std::uint64_t count, bytes;
  if (s.info.dwSampleSize) {
    count = std::min<std::uint64_t>(static_cast<std::uint64_t>(samples), static_cast<std::uint64_t>(cb) / s.info.dwSampleSize);
    bytes = count * s.info.dwSampleSize;
    if (count == 0)
      return S_OK;
  } else {
    count = 1;  // one chunk is one sample
    bytes = static_cast<std::uint64_t>(cb);
  }
  std::uint64_t chunkEnd = writePos_ + 8 + bytes + (bytes & 1u);
  std::uint64_t indexSize = 8 + 16 * (index_.size() + 1);
  if (chunkEnd + indexSize > kMaxAviFile || s.info.dwLength + count > 0x7FFFFFFFu - s.info.dwStart)
    return AVIERR_FILEWRITE;
  const char* two = s.info.fccType == streamtypeAUDIO ? "wb" : s.info.fccType == streamtypeVIDEO ? "dc"
                    : s.info.fccType == streamtypeTEXT ? "tx" : "xx";
  FOURCC ckid = mmioFOURCC(static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10), two[0], two[1]);
  std::vector<std::uint8_t> h;
  Put32(h, ckid);
  Put32(h, static_cast<std::uint32_t>(bytes));
  if (!WriteAll(fd_, writePos_, h.data(), 8) ||
      (bytes && !WriteAll(fd_, writePos_ + 8, buffer, static_cast<std::size_t>(bytes))))
    return AVIERR_FILEWRITE;
  if (bytes & 1u) {
    std::uint8_t pad = 0;
    if (!WriteAll(fd_, writePos_ + 8 + bytes, &pad, 1))
      return AVIERR_FILEWRITE;
  }
  index_.push_back({ckid, flags & AVIIF_KEYFRAME, static_cast<std::uint32_t>(writePos_ - indexBase_),
                    static_cast<std::uint32_t>(bytes)});
  s.AddPiece({writePos_ + 8, static_cast<std::uint32_t>(bytes)});
  writePos_ = chunkEnd;
  s.info.dwLength += static_cast<std::uint32_t>(count);
  writeState_[n].maxChunk = std::max(writeState_[n].maxChunk, static_cast<std::uint32_t>(bytes));
  s.info.dwSuggestedBufferSize = writeState_[n].maxChunk;
  if (samplesWritten)
    *samplesWritten = static_cast<std::int32_t>(count);
  if (bytesWritten)
    *bytesWritten = static_cast<std::int32_t>(bytes);
  return S_OK;
}

void TAviFile::AviFinish() {
  if (created_ && !aviPrepared_) {
    if (Failed(AviPrepare()))
      return;
  }
  if (!aviPrepared_)
    return;
  std::vector<std::uint8_t> idx;
  Put32(idx, mmioFOURCC('i', 'd', 'x', '1'));
  Put32(idx, static_cast<std::uint32_t>(16 * index_.size()));
  for (const auto& e : index_) {
    Put32(idx, e.ckid);
    Put32(idx, e.flags);
    Put32(idx, e.offset);
    Put32(idx, e.size);
  }
  std::uint64_t moviHeader = moviFourcc_ - 8;
  if (!WriteAll(fd_, writePos_, idx.data(), idx.size()))
    return;
  std::uint64_t end = writePos_ + idx.size();
  if (::ftruncate(fd_, static_cast<off_t>(end)) != 0)
    return;
  Write32At(fd_, 4, static_cast<std::uint32_t>(end - 8));
  Write32At(fd_, moviHeader + 4, static_cast<std::uint32_t>(writePos_ - moviHeader - 8));
  if (created_) {
    std::vector<std::uint8_t> h = AviHeader();
    h.resize(h.size() - 12);  // up to the movi list, which is already right
    WriteAll(fd_, 12, h.data() + 12, h.size() - 12);
  } else {
    bool video = false;
    for (std::size_t i = 0; i < parsed_.streams.size(); ++i) {
      const ParsedStream& s = parsed_.streams[i];
      video = video || s.info.fccType == streamtypeVIDEO;
      if (s.strhOffset) {
        Write32At(fd_, s.strhOffset + 32, s.info.dwLength);
        Write32At(fd_, s.strhOffset + 36, writeState_[i].maxChunk);
      }
      // An extended index covers only the old chunks: it is blanked out so
      // that readers use the rewritten one.
      if (s.indxHeader)
        WriteAll(fd_, s.indxHeader, "JUNK", 4);
    }
    if (parsed_.avihOffset) {
      std::uint8_t f[4];
      if (src_->ReadAt(parsed_.avihOffset + 12, f, 4))
        Write32At(fd_, parsed_.avihOffset + 12,
                  (static_cast<std::uint32_t>(f[0]) | (static_cast<std::uint32_t>(f[1]) << 8) |
                   (static_cast<std::uint32_t>(f[2]) << 16) | (static_cast<std::uint32_t>(f[3]) << 24)) |
                      AVIF_HASINDEX);
      if (!video && !parsed_.streams.empty())
        Write32At(fd_, parsed_.avihOffset + 16, parsed_.streams[0].info.dwLength);
    }
  }
}

void TAviFile::Finish() {
  if (kind_ == Container::Wave)
    WaveFinish();
  else
    AviFinish();
  ::fsync(fd_);
}

// ------------------------------------------------------------------ opening

namespace {

HRESULT OpenPath(PAVIFILE* ppfile, const String& path, std::uint32_t mode, const GUID* handler) {
  if (!ppfile)
    return AVIERR_BADPARAM;
  *ppfile = nullptr;
  if (handler || path.empty())
    return handler ? AVIERR_UNSUPPORTED : AVIERR_FILEOPEN;
  bool create = (mode & OF_CREATE) != 0;
  bool write = create || (mode & (OF_WRITE | OF_READWRITE)) != 0;
  bool exclusive = (mode & 0x70) == OF_SHARE_EXCLUSIVE;
  Container kind = Container::Wave;
  if (create) {
    if (EndsWithNoCase(path, ".wav"))
      kind = Container::Wave;
    else if (EndsWithNoCase(path, ".avi"))
      kind = Container::Avi;
    else
      return AVIERR_UNSUPPORTED;  // no writer for this kind of file
  }
  int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | (create ? O_CREAT : 0);
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0)
    return AVIERR_FILEOPEN;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return AVIERR_FILEOPEN;
  }
  if (write && exclusive && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return AVIERR_FILEOPEN;
  }
  try {
    auto src = std::make_unique<FileSource>(fd);
    if (create) {
      if (::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return AVIERR_FILEWRITE;
      }
      Ref<IAVIFile> f = Make<TAviFile, IAVIFile>(kind, fd, true, true, std::move(src));
      *ppfile = f.detach();
      return S_OK;
    }
    ParsedFile parsed;
    HRESULT hr = ParseRiff(*src, parsed);
    if (Failed(hr)) {
      ::close(fd);
      return hr;
    }
    auto* obj = Create<TAviFile>(parsed.kind, fd, write, false, std::move(src));
    Ref<IAVIFile> f(static_cast<IAVIFile*>(obj));
    obj->Adopt(std::move(parsed));
    *ppfile = f.detach();
    return S_OK;
  } catch (...) {
    return AVIERR_MEMORY;
  }
}

}  // namespace

String MapFileName(const char16_t* name) {
  String out;
  if (!name)
    return out;
  for (std::size_t i = 0; name[i]; ++i) {
    std::uint32_t c = name[i];
    if (c >= 0xD800 && c <= 0xDBFF && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(name[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // unpaired surrogate
    }
    if (c == '\\')
      c = '/';
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace avifile

using namespace avifile;

void AVIFileInit() { gInitCount.fetch_add(1); }
void AVIFileExit() {
  int n = gInitCount.load();
  while (n > 0 && !gInitCount.compare_exchange_weak(n, n - 1)) {
  }
}

HRESULT AVIFileOpenW(PAVIFILE* ppfile, const char16_t* szFile, std::uint32_t uMode, const GUID* handler) {
  if (!szFile) {
    if (ppfile)
      *ppfile = nullptr;
    return AVIERR_BADPARAM;
  }
  return OpenPath(ppfile, MapFileName(szFile), uMode, handler);
}

HRESULT AVIFileOpenA(PAVIFILE* ppfile, const char* szFile, std::uint32_t uMode, const GUID* handler) {
  if (!szFile) {
    if (ppfile)
      *ppfile = nullptr;
    return AVIERR_BADPARAM;
  }
  String path(szFile);
  std::replace(path.begin(), path.end(), '\\', '/');
  return OpenPath(ppfile, path, uMode, handler);
}

HRESULT AVIFileOpenMemory(PAVIFILE* ppfile, const void* data, std::size_t size) {
  if (!ppfile)
    return AVIERR_BADPARAM;
  *ppfile = nullptr;
  if (!data && size)
    return AVIERR_BADPARAM;
  try {
    const auto* p = static_cast<const std::uint8_t*>(data);
    auto src = std::make_unique<MemorySource>(std::vector<std::uint8_t>(p, p + size));
    ParsedFile parsed;
    HRESULT hr = ParseRiff(*src, parsed);
    if (Failed(hr))
      return hr;
    auto* obj = Create<TAviFile>(parsed.kind, -1, false, false, std::move(src));
    Ref<IAVIFile> f(static_cast<IAVIFile*>(obj));
    obj->Adopt(std::move(parsed));
    *ppfile = f.detach();
    return S_OK;
  } catch (...) {
    return AVIERR_MEMORY;
  }
}

std::uint32_t AVIFileAddRef(PAVIFILE pfile) { return pfile ? static_cast<std::uint32_t>(pfile->_AddRef()) : 0; }
std::uint32_t AVIFileRelease(PAVIFILE pfile) { return pfile ? static_cast<std::uint32_t>(pfile->_Release()) : 0; }
HRESULT AVIFileInfoW(PAVIFILE pfile, AVIFILEINFOW* info, std::int32_t size) {
  return pfile ? pfile->Info(info, size) : AVIERR_BADHANDLE;
}

HRESULT AVIFileGetStream(PAVIFILE pfile, PAVISTREAM* ppavi, FOURCC fccType, std::int32_t index) {
  if (!pfile) {
    if (ppavi)
      *ppavi = nullptr;
    return AVIERR_BADHANDLE;
  }
  return pfile->GetStream(ppavi, fccType, index);
}

HRESULT AVIFileCreateStreamW(PAVIFILE pfile, PAVISTREAM* ppavi, const AVISTREAMINFOW* info) {
  if (!pfile) {
    if (ppavi)
      *ppavi = nullptr;
    return AVIERR_BADHANDLE;
  }
  return pfile->CreateStream(ppavi, info);
}
HRESULT AVIFileCreateStream(PAVIFILE pfile, PAVISTREAM* ppavi, const AVISTREAMINFOW* info) {
  return AVIFileCreateStreamW(pfile, ppavi, info);
}
HRESULT AVIFileCreateStream(PAVIFILE pfile, PAVISTREAM* ppavi, const AVISTREAMINFOA* info) {
  if (!info)
    return AVIFileCreateStreamW(pfile, ppavi, nullptr);
  AVISTREAMINFOW w{};
  std::memcpy(&w, info, offsetof(AVISTREAMINFOA, szName));
  for (std::size_t i = 0; i < 63 && info->szName[i]; ++i)
    w.szName[i] = static_cast<unsigned char>(info->szName[i]);
  return AVIFileCreateStreamW(pfile, ppavi, &w);
}

std::uint32_t AVIStreamAddRef(PAVISTREAM pavi) { return pavi ? static_cast<std::uint32_t>(pavi->_AddRef()) : 0; }
std::uint32_t AVIStreamRelease(PAVISTREAM pavi) { return pavi ? static_cast<std::uint32_t>(pavi->_Release()) : 0; }

HRESULT AVIStreamInfoW(PAVISTREAM pavi, AVISTREAMINFOW* info, std::int32_t size) {
  return pavi ? pavi->Info(info, size) : AVIERR_BADHANDLE;
}
HRESULT AVIStreamInfo(PAVISTREAM pavi, AVISTREAMINFOW* info, std::int32_t size) {
  return AVIStreamInfoW(pavi, info, size);
}
HRESULT AVIStreamInfo(PAVISTREAM pavi, AVISTREAMINFOA* info, std::int32_t size) {
  if (!pavi)
    return AVIERR_BADHANDLE;
  if (!info || size < 0)
    return AVIERR_BADPARAM;
  AVISTREAMINFOW w{};
  HRESULT hr = pavi->Info(&w, sizeof w);
  if (Failed(hr))
    return hr;
  AVISTREAMINFOA a{};
  std::memcpy(&a, &w, offsetof(AVISTREAMINFOA, szName));
  for (std::size_t i = 0; i < 63 && w.szName[i]; ++i)
    a.szName[i] = w.szName[i] < 256 ? static_cast<char>(w.szName[i]) : '?';
  std::memcpy(info, &a, std::min<std::size_t>(static_cast<std::size_t>(size), sizeof a));
  return S_OK;
}

HRESULT AVIStreamReadFormat(PAVISTREAM pavi, std::int32_t lPos, void* lpFormat, std::int32_t* lpcbFormat) {
  return pavi ? pavi->ReadFormat(lPos, lpFormat, lpcbFormat) : AVIERR_BADHANDLE;
}
HRESULT AVIStreamSetFormat(PAVISTREAM pavi, std::int32_t lPos, const void* lpFormat, std::int32_t cbFormat) {
  return pavi ? pavi->SetFormat(lPos, lpFormat, cbFormat) : AVIERR_BADHANDLE;
}
HRESULT AVIStreamRead(PAVISTREAM pavi, std::int32_t lStart, std::int32_t lSamples, void* lpBuffer,
                      std::int32_t cbBuffer, std::int32_t* plBytes, std::int32_t* plSamples) {
  return pavi ? pavi->Read(lStart, lSamples, lpBuffer, cbBuffer, plBytes, plSamples) : AVIERR_BADHANDLE;
}
HRESULT AVIStreamWrite(PAVISTREAM pavi, std::int32_t lStart, std::int32_t lSamples, const void* lpBuffer,
                       std::int32_t cbBuffer, std::uint32_t dwFlags, std::int32_t* plSampWritten,
                       std::int32_t* plBytesWritten) {
  return pavi ? pavi->Write(lStart, lSamples, lpBuffer, cbBuffer, dwFlags, plSampWritten, plBytesWritten)
              : AVIERR_BADHANDLE;
}

namespace {
bool InfoOf(PAVISTREAM pavi, AVISTREAMINFOW& info) {
  return pavi && Succeeded(pavi->Info(&info, sizeof info));
}

// a * b / c for 32-bit header fields and a factor up to 2^33: the 128-bit
// product cannot overflow, and the quotient is held to [lo, hi].
std::int64_t MulDivClamped(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::int64_t lo, std::int64_t hi) {
  unsigned __int128 q = static_cast<unsigned __int128>(a) * b / c;
  if (q > static_cast<unsigned __int128>(hi))
    return hi;
  return std::max(static_cast<std::int64_t>(q), lo);
}
}  // namespace

std::int32_t AVIStreamLength(PAVISTREAM pavi) {
  AVISTREAMINFOW info{};
  return InfoOf(pavi, info) ? static_cast<std::int32_t>(info.dwLength) : -1;
}
std::int32_t AVIStreamStart(PAVISTREAM pavi) {
  AVISTREAMINFOW info{};
  return InfoOf(pavi, info) ? static_cast<std::int32_t>(info.dwStart) : -1;
}

std::int32_t AVIStreamSampleToTime(PAVISTREAM pavi, std::int32_t lSample) {
  AVISTREAMINFOW info{};
  if (!InfoOf(pavi, info) || info.dwRate == 0)
    return -1;
  std::int64_t first = info.dwStart, last = first + info.dwLength;
  std::int64_t k = std::clamp<std::int64_t>(lSample, first, last);
  // k < 2^33 and scale * 1000 < 2^42: the product needs more than 64 bits.
  return static_cast<std::int32_t>(MulDivClamped(static_cast<std::uint64_t>(k),
                                                 static_cast<std::uint64_t>(info.dwScale) * 1000, info.dwRate, 0,
                                                 std::numeric_limits<std::int32_t>::max()));
}

std::int32_t AVIStreamTimeToSample(PAVISTREAM pavi, std::int32_t lTime) {
  AVISTREAMINFOW info{};
  if (!InfoOf(pavi, info) || info.dwScale == 0)
    return -1;
  std::int64_t first = info.dwStart, last = first + info.dwLength;
  if (lTime < 0)
    return static_cast<std::int32_t>(first);
  std::int64_t k = MulDivClamped(static_cast<std::uint64_t>(lTime), info.dwRate,
                                 static_cast<std::uint64_t>(info.dwScale) * 1000, first, last);
  return static_cast<std::int32_t>(std::min<std::int64_t>(k, std::numeric_limits<std::int32_t>::max()));
}
