/*
 * Implements the AVIFile calls as thin entry points over a file object and small stream handles.
 * An open call takes a path, a memory image or a sink, has existing content parsed first, and
 * hands the result to a TAviFile, which holds the state of all its streams. A stream handle
 * carries only a stream number and a reference on the file, so calls on it end up in the file's
 * Stream methods. Those take the file's lock and pass writes on to the WAVE or AVI writer
 * according to kind_. Finishing happens on EndWrite or just before destruction, and the length and
 * time functions at the end work from stream info alone.
 */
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

#include "rtl/ByteOrder.h"

namespace avifile {

namespace {

std::atomic<int> gInitCount{0};

using rtl::GetLE16;
using rtl::GetLE32;
using rtl::SetLE32;

// Only s is folded, and only its ASCII letters, so ext must be given in lower case: "A.WAV"
// matches ".wav", but nothing would match ".WAV".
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
  // Both blocks go through CheckAudioFormat first, so two spellings of one format compare equal; a
  // block it rejects matches nothing.
  std::vector<std::uint8_t> na, nb;
  AudioTiming ta, tb;
  if (Failed(CheckAudioFormat(a.data(), a.size(), na, ta)) || Failed(CheckAudioFormat(b.data(), b.size(), nb, tb)))
    return false;
  // The offsets are those of WAVEFORMATEX: channels at 2, samples per second at 4, bits per sample
  // at 14. The average byte rate at 8 is left out, so blocks that differ only there still count as
  // the same layout.
  return ta.tag == tb.tag && ta.samplesPerBlock == tb.samplesPerBlock && ta.blockAlign == tb.blockAlign &&
         GetLE16(na.data() + 2) == GetLE16(nb.data() + 2) && GetLE32(na.data() + 4) == GetLE32(nb.data() + 4) &&
         GetLE16(na.data() + 14) == GetLE16(nb.data() + 14);
}

}  // namespace

TAviFile::TAviFile(Container kind, int fd, bool writable, bool created, std::unique_ptr<ByteSource> src,
                   std::shared_ptr<ByteSink> sink, bool callerLocks)
    : mu_(callerLocks), kind_(kind), fd_(fd), writable_(writable), created_(created), src_(std::move(src)),
      sink_(std::move(sink)) {
  parsed_.kind = kind;
  // A file opened by path gets a sink over its own descriptor, so the writers can go through sink_
  // without asking where the bytes end up.
  if (!sink_)
    sink_ = std::make_shared<FileSink>(fd);
}

TAviFile::~TAviFile() {
  if (fd_ >= 0)
    ::close(fd_);
}

// Finishing has to come before the destructor, which closes the descriptor a FileSink writes
// through. The outcome of Finish is dropped here, so a caller that must know it calls EndWrite
// before the last release.
void TAviFile::BeforeDestruction() {
  std::lock_guard lock(mu_);
  if (writable_)
    CatchAll([&] { Finish(); });
}

// Call this once, straight after construction and before the file is handed out: it replaces the
// whole parsed state without taking the lock.
void TAviFile::Adopt(ParsedFile p) {
  parsed_ = std::move(p);
  // writeState_ runs parallel to parsed_.streams: entry i of one belongs to entry i of the other,
  // so both must grow together.
  writeState_.assign(parsed_.streams.size(), StreamWriteState{});
  for (std::size_t i = 0; i < parsed_.streams.size(); ++i) {
    writeState_[i].formatSet = !parsed_.streams[i].format.empty();
    writeState_[i].maxChunk = parsed_.streams[i].info.dwSuggestedBufferSize;
    // A continued AVI file states the largest chunk, the old ones too: its
    // header may have stated none or too small a size.
    if (kind_ == Container::Avi)
      for (const DataPiece& p : parsed_.streams[i].pieces)
        writeState_[i].maxChunk = std::max(writeState_[i].maxChunk, p.size);
  }
  if (kind_ == Container::Wave && !parsed_.streams.empty()) {
    // The samples begin after the data chunk's four-byte id and four-byte size: a chunk header at
    // offset 36 puts them at 44.
    dataStart_ = parsed_.dataHeader + 8;
    headerWritten_ = true;
  }
  if (kind_ == Container::Avi)
    headerWritten_ = true;
}

// Writes at explicit offsets, so the descriptor's own file position plays no part. pwrite may take
// fewer bytes than asked, hence the loop: after 3000 of 4096 bytes it goes on with 1096 at offset
// + 3000.
bool FileSink::WriteAt(std::uint64_t offset, const void* data, std::size_t n) {
  const int fd = fd_;
  auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    ssize_t r = ::pwrite(fd, p, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR)
      continue;
    // A result of zero counts as failure too; going round again without progress could loop for
    // ever.
    if (r <= 0)
      return false;
    p += r;
    n -= static_cast<std::size_t>(r);
    offset += static_cast<std::uint64_t>(r);
  }
  return true;
}

bool FileSink::Truncate(std::uint64_t size) { return ::ftruncate(fd_, static_cast<off_t>(size)) == 0; }

bool TAviFile::WriteAll(std::uint64_t offset, const void* data, std::size_t n) {
  return sink_->WriteAt(offset, data, n);
}

bool TAviFile::Write32At(std::uint64_t offset, std::uint32_t v) {
  std::uint8_t b[4];
  SetLE32(b, v);
  return WriteAll(offset, b, 4);
}

// The handle behind a PAVISTREAM. Its methods are noexcept, so an exception leaving one would end
// the process; each therefore turns whatever the file throws into an error code.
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
  // pos is not looked at, here or in SetFormat: a stream has one format for its whole length.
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
  // The plain pointer reaches the Stream methods, which are not part of IAVIFile; keep_ beside it
  // holds the reference that makes the pointer valid.
  TAviFile* file_;
  Ref<IAVIFile> keep_;  // the file lives as long as its streams
  std::size_t n_;
};

// Called with the lock held. Each call makes a new handle, so two handles on one stream share all
// state through the file. The reference added here is the caller's to release.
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
      // Dividing before multiplying keeps the result within 64 bits. A rate of 22050 with scale 1
      // and 4-byte samples gives 88200 bytes per second; a sample size of 0, used for
      // variable-size chunks, counts as 1.
      std::uint64_t perSec = static_cast<std::uint64_t>(i.dwRate) / i.dwScale * std::max<std::uint32_t>(i.dwSampleSize, 1);
      fi.dwMaxBytesPerSec += static_cast<std::uint32_t>(std::min<std::uint64_t>(perSec, 0xFFFFFFFFu));
    }
    fi.dwSuggestedBufferSize = std::max(fi.dwSuggestedBufferSize, i.dwSuggestedBufferSize);
    // The file's own scale, rate and length come from the first stream whose scale is not zero.
    if (fi.dwScale == 0) {
      fi.dwScale = i.dwScale;
      fi.dwRate = i.dwRate;
      fi.dwLength = i.dwLength;
    }
  }
  const char* type = kind_ == Container::Wave ? "Wave file" : "AVI file";
  // fi starts zeroed, so stopping at 63 characters leaves the terminator in place.
  for (std::size_t i = 0; type[i] && i < 63; ++i)
    fi.szFileType[i] = static_cast<char16_t>(type[i]);
  // A caller that passes a smaller size receives just the leading part of the structure, and
  // nothing is written beyond it.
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
      // The index counts only streams of the wanted type: with video, audio, audio, index 1 of the
      // audio type is the third stream.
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
      // This also refuses a second stream on an existing wave file, whose parsed stream is already
      // in the list.
      if (!parsed_.streams.empty() || info->fccType != streamtypeAUDIO)
        return AVIERR_UNSUPPORTED;  // one audio stream per wave file
    } else if (aviPrepared_ || !created_ || parsed_.streams.size() >= 100) {
      // The limit of 100 follows from AVI chunk ids, which carry the stream number as two decimal
      // digits, 00 to 99.
      return AVIERR_UNSUPPORTED;  // the headers are fixed once data is written
    }
    ParsedStream s;
    s.info = *info;
    // Length and buffer size describe what has been written, so the caller's values are dropped
    // and both start from zero.
    s.info.dwLength = 0;
    s.info.dwSuggestedBufferSize = 0;
    if (kind_ == Container::Wave)
      s.info.dwStart = 0;
    // Sample positions are signed 32-bit numbers throughout the API, so a larger start could not
    // be addressed.
    if (s.info.dwStart > 0x7FFFFFFFu)
      return AVIERR_BADPARAM;
    parsed_.streams.push_back(std::move(s));
    // Keeps writeState_ in step with the list. The new entry has no format yet, which makes
    // StreamWrite refuse an audio stream until SetFormat succeeds.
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
  // A stream without a format yields zero bytes and still succeeds; the copy is then skipped, as
  // an empty vector may have no data pointer.
  std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(*cb), f.size());
  if (take)
    std::memcpy(format, f.data(), take);
  *cb = static_cast<std::int32_t>(take);
  return S_OK;
}

// Sets the format while that is still possible; later it only confirms the one in use. Audio
// blocks are checked and stored in normalised form, others byte for byte as given.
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
  // Once an AVI file is prepared, its headers are laid down for all streams, so even a stream that
  // has no samples yet counts as having data.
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
    // An audio sample is one whole block, so the sample size is the block size: 4 bytes for 16-bit
    // stereo PCM.
    s.info.dwSampleSize = t.blockAlign;
    // The scale and rate given to CreateStream survive only when the format does not tell its
    // samples per block and both of them are non-zero.
    if (t.samplesPerBlock > 0 || s.info.dwScale == 0 || s.info.dwRate == 0) {
      s.info.dwScale = t.scale;
      s.info.dwRate = t.rate;
    }
    if (s.info.dwScale == 0 || s.info.dwRate == 0) {
      // Without a usable rate the format is taken back along with its flag, so that later writes
      // are still refused with AVIERR_BADFORMAT.
      s.format.clear();
      writeState_[n].formatSet = false;
      return AVIERR_BADFORMAT;
    }
  }
  // In a wave file the format lies before the data, so its header goes out now. An AVI file has to
  // wait, because more streams may still be added.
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
  // The counts are cleared before any check, so a refused write reports nothing written.
  if (samplesWritten)
    *samplesWritten = 0;
  if (bytesWritten)
    *bytesWritten = 0;
  if (start < 0 || samples < 0 || cb < 0 || (!buffer && cb > 0))
    return AVIERR_BADPARAM;
  std::lock_guard lock(mu_);
  if (!writable_)
    return AVIERR_READONLY;
  // Only audio needs a format before its first write; other stream types go on to the writer
  // without one.
  if (!writeState_[n].formatSet && parsed_.streams[n].info.fccType == streamtypeAUDIO)
    return AVIERR_BADFORMAT;
  if (kind_ == Container::Wave)
    return WaveWrite(parsed_.streams[n], start, samples, buffer, cb, samplesWritten, bytesWritten);
  return AviWrite(n, start, samples, buffer, cb, flags, samplesWritten, bytesWritten);
}

// A file finished whole is not finished again (by the last release after
// AVIFileEndWrite) until something is written to it.
bool TAviFile::Finish() {
  // Expects the lock to be held, since both callers take it and the mutex is not recursive. After
  // a failure dirty_ stays as it was, so the last release can try again.
  const bool ok = kind_ == Container::Wave ? WaveFinish() : AviFinish();
  if (ok)
    dirty_ = false;
  // The sink is flushed after a failed finish as well, so bytes it holds back are still handed on.
  sink_->Flush();
  return ok;
}

// The file stays open and writable afterwards. One opened for reading has nothing to finish and
// succeeds.
HRESULT TAviFile::EndWrite() {
  std::lock_guard lock(mu_);
  if (!writable_)
    return S_OK;
  return Finish() ? S_OK : AVIERR_FILEWRITE;
}

HRESULT TAviFile::DropUnwritten(std::uint64_t reached) {
  std::lock_guard lock(mu_);
  if (!writable_)
    return AVIERR_READONLY;
  if (kind_ == Container::Wave)
    WaveDropUnwritten(reached);
  else
    AviDropUnwritten(reached);
  return S_OK;
}

// ------------------------------------------------------------------ opening

namespace {

// Opens and checks the path, then takes one of two ways: a created file starts empty with its kind
// taken from the extension, while an existing one is parsed and takes its kind from the content,
// whatever its name. *ppfile is set only on success.
HRESULT OpenPath(PAVIFILE* ppfile, const String& path, std::uint32_t mode, const GUID* handler) {
  if (!ppfile)
    return AVIERR_BADPARAM;
  *ppfile = nullptr;
  if (handler || path.empty())
    return handler ? AVIERR_UNSUPPORTED : AVIERR_FILEOPEN;
  bool create = (mode & OF_CREATE) != 0;
  bool write = create || (mode & (OF_WRITE | OF_READWRITE)) != 0;
  // The share mode is a field of several bits, not a flag, so the whole field is compared:
  // OF_SHARE_DENY_READ is 0x30 and contains the 0x10 of OF_SHARE_EXCLUSIVE.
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
  // Writing opens for reading too, as an existing file must be parsed before it is continued.
  // O_TRUNC is left out on purpose of order: the file is emptied only after the lock below is won,
  // so a refused open does not wipe a file another writer has locked.
  int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | (create ? O_CREAT : 0);
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0)
    return AVIERR_FILEOPEN;
  struct stat st {};
  // The code relies on positioned writes and on setting the file's length, so directories, pipes
  // and devices are refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return AVIERR_FILEOPEN;
  }
  // LOCK_NB makes a second exclusive writer fail at once instead of waiting. The lock is tied to
  // the open descriptor and goes when the file object closes it. Read-only opens do not ask for
  // it.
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
    // An AVI file is continued only where the result is sure to read back
    // whole; any other is refused here, before anything is written.
    if (!Failed(hr) && write && parsed.kind == Container::Avi)
      hr = CheckAviContinuable(*src, parsed);
    // No file object exists yet to own the descriptor, so it is closed by hand here.
    if (Failed(hr)) {
      ::close(fd);
      return hr;
    }
    auto* obj = Create<TAviFile>(parsed.kind, fd, write, false, std::move(src));
    // The reference is taken before Adopt runs, so that the object, which by now owns fd and the
    // source, is released if Adopt throws.
    Ref<IAVIFile> f(static_cast<IAVIFile*>(obj));
    obj->Adopt(std::move(parsed));
    *ppfile = f.detach();
    return S_OK;
  } catch (...) {
    return AVIERR_MEMORY;
  }
}

}  // namespace

// Converts UTF-16 to UTF-8 one code point at a time; a null name gives an empty path, which
// OpenPath refuses.
String MapFileName(const char16_t* name) {
  String out;
  if (!name)
    return out;
  for (std::size_t i = 0; name[i]; ++i) {
    std::uint32_t c = name[i];
    // Looking at name[i + 1] stays inside the string: name[i] is not the terminator, and a
    // terminator in the next place fails the range test.
    if (c >= 0xD800 && c <= 0xDBFF && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      // Each half of the pair carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600, which is written below as F0 9F 98 80.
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
  // The count is lowered only while it is above zero, so surplus exits cannot drive it negative. A
  // failed exchange reloads n, and the test is then made again on the fresh value.
  while (n > 0 && !gInitCount.compare_exchange_weak(n, n - 1)) {
  }
}

HRESULT AVIFileOpenW(PAVIFILE* ppfile, const char16_t* szFile, std::uint32_t uMode, const GUID* handler) {
  if (!szFile) {
    // OpenPath, which normally clears the result, is not reached on this path, so it is cleared
    // here.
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
  // Replacing single bytes cannot damage a UTF-8 name: every byte of a multi-byte character is
  // 0x80 or above, so none equals a backslash.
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
    // The bytes are copied, so the caller may free or change its buffer as soon as the call
    // returns.
    auto src = std::make_unique<MemorySource>(std::vector<std::uint8_t>(p, p + size));
    ParsedFile parsed;
    HRESULT hr = ParseRiff(*src, parsed);
    if (Failed(hr))
      return hr;
    // With no descriptor and writable false, later attempts to write, set a format or create a
    // stream get AVIERR_READONLY.
    auto* obj = Create<TAviFile>(parsed.kind, -1, false, false, std::move(src));
    Ref<IAVIFile> f(static_cast<IAVIFile*>(obj));
    obj->Adopt(std::move(parsed));
    *ppfile = f.detach();
    return S_OK;
  } catch (...) {
    return AVIERR_MEMORY;
  }
}

namespace avifile {

HRESULT AVIFileCreateOnSink(PAVIFILE* ppfile, Container kind, std::shared_ptr<ByteSink> sink, bool callerLocks) {
  if (!ppfile)
    return AVIERR_BADPARAM;
  *ppfile = nullptr;
  if (!sink)
    return AVIERR_BADPARAM;
  try {
    // The file object is given a source in any case; an empty one stands in, since what goes to
    // the sink cannot be read back.
    auto src = std::make_unique<MemorySource>(std::vector<std::uint8_t>{});
    Ref<IAVIFile> f = Make<TAviFile, IAVIFile>(kind, -1, true, true, std::move(src), std::move(sink), callerLocks);
    *ppfile = f.detach();
    return S_OK;
  } catch (...) {
    return AVIERR_MEMORY;
  }
}

HRESULT AVIFileDropUnwritten(PAVIFILE pfile, std::uint64_t reached) {
  if (!pfile)
    return AVIERR_BADPARAM;
  // PAVIFILE is an interface, and dropping needs the concrete class. Any other implementation is
  // refused here, whereas AVIFileEndWrite treats it as having nothing to finish.
  auto* file = dynamic_cast<TAviFile*>(pfile);
  if (!file)
    return AVIERR_UNSUPPORTED;
  try {
    return file->DropUnwritten(reached);
  } catch (...) {
    return AVIERR_INTERNAL;
  }
}

}  // namespace avifile

std::uint32_t AVIFileAddRef(PAVIFILE pfile) { return pfile ? static_cast<std::uint32_t>(pfile->_AddRef()) : 0; }
std::uint32_t AVIFileRelease(PAVIFILE pfile) { return pfile ? static_cast<std::uint32_t>(pfile->_Release()) : 0; }

HRESULT AVIFileEndWrite(PAVIFILE pfile) {
  if (!pfile)
    return AVIERR_BADPARAM;
  auto* file = dynamic_cast<TAviFile*>(pfile);
  if (!file)
    return S_OK;
  try {
    return file->EndWrite();
  } catch (...) {
    return AVIERR_FILEWRITE;
  }
}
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
  // The two structures have the same layout up to szName, so that part is copied whole and only
  // the name is converted character by character.
  std::memcpy(&w, info, offsetof(AVISTREAMINFOA, szName));
  // Going through unsigned char keeps bytes from 0x80 up from being sign-extended: 0xE9 becomes
  // U+00E9, not U+FFE9.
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
  // The full wide structure is fetched whatever size the caller gave; size limits only the final
  // copy.
  HRESULT hr = pavi->Info(&w, sizeof w);
  if (Failed(hr))
    return hr;
  AVISTREAMINFOA a{};
  std::memcpy(&a, &w, offsetof(AVISTREAMINFOA, szName));
  // Characters that do not fit in one byte become '?', so the conversion can lose part of a name.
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
  // c must not be zero and hi must not be negative; both callers see to that. The upper bound is
  // tested on the 128-bit value, before the cast that could cut it.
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

// Time counts from sample 0, not from the stream's start. At rate 22050 and scale 1, sample 11025
// gives 11025 * 1000 / 22050 = 500 ms.
std::int32_t AVIStreamSampleToTime(PAVISTREAM pavi, std::int32_t lSample) {
  AVISTREAMINFOW info{};
  if (!InfoOf(pavi, info) || info.dwRate == 0)
    return -1;
  std::int64_t first = info.dwStart, last = first + info.dwLength;
  // last is one past the final sample, so a position beyond the stream yields its end time.
  std::int64_t k = std::clamp<std::int64_t>(lSample, first, last);
  // k < 2^33 and scale * 1000 < 2^42: the product needs more than 64 bits.
  return static_cast<std::int32_t>(MulDivClamped(static_cast<std::uint64_t>(k),
                                                 static_cast<std::uint64_t>(info.dwScale) * 1000, info.dwRate, 0,
                                                 std::numeric_limits<std::int32_t>::max()));
}

// The reverse of AVIStreamSampleToTime, but both round down, so a round trip may land earlier: at
// 22050 per second sample 23 is 1 ms, and 1 ms is sample 22.
std::int32_t AVIStreamTimeToSample(PAVISTREAM pavi, std::int32_t lTime) {
  AVISTREAMINFOW info{};
  if (!InfoOf(pavi, info) || info.dwScale == 0)
    return -1;
  std::int64_t first = info.dwStart, last = first + info.dwLength;
  // Handled apart because the multiplication works on unsigned values, where a negative time would
  // turn into a huge one.
  if (lTime < 0)
    return static_cast<std::int32_t>(first);
  std::int64_t k = MulDivClamped(static_cast<std::uint64_t>(lTime), info.dwRate,
                                 static_cast<std::uint64_t>(info.dwScale) * 1000, first, last);
  // Start plus length can exceed the signed 32-bit range, so the result is capped once more.
  return static_cast<std::int32_t>(std::min<std::int64_t>(k, std::numeric_limits<std::int32_t>::max()));
}
