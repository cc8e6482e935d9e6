// The AVIFile API: reference-counted file and stream objects over our own
// reader and writer of RIFF WAVE and AVI files.
//
// Reading picks the format by content ("RIFF....WAVE" or "RIFF....AVI ").
// Creating (OF_CREATE | OF_WRITE) picks it by extension: ".wav" writes a RIFF
// WAVE file, ".avi" an AVI file; any other name is refused. Opening an existing
// file for writing (OF_WRITE) continues it: a wave file can be overwritten in
// place and extended, an AVI file extended at the end of its streams.
//
// Samples: an audio "sample" is one block of the stream's format (one frame
// for PCM, one compressed block for ADPCM/GSM); a text or variable-size stream
// has one sample per chunk. A stream keeps its file alive; the file is
// finalised (sizes, index) when its last reference goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/avifile/AviTypes.h"
#include "platform/avifile/RiffReader.h"

struct IAVIStream;

struct IAVIFile : IInterface {
  FV_IID("{6B0D2A5E-3C71-4E8A-9B1F-2D4C5E6F7A81}");
  virtual HRESULT Info(AVIFILEINFOW* info, std::int32_t size) noexcept = 0;
  virtual HRESULT GetStream(IAVIStream** stream, FOURCC fccType, std::int32_t index) noexcept = 0;
  virtual HRESULT CreateStream(IAVIStream** stream, const AVISTREAMINFOW* info) noexcept = 0;

protected:
  ~IAVIFile() = default;
};

struct IAVIStream : IInterface {
  FV_IID("{6B0D2A5E-3C71-4E8A-9B1F-2D4C5E6F7A82}");
  virtual HRESULT Info(AVISTREAMINFOW* info, std::int32_t size) noexcept = 0;
  virtual HRESULT ReadFormat(std::int32_t pos, void* format, std::int32_t* cbFormat) noexcept = 0;
  virtual HRESULT SetFormat(std::int32_t pos, const void* format, std::int32_t cbFormat) noexcept = 0;
  virtual HRESULT Read(std::int32_t start, std::int32_t samples, void* buffer, std::int32_t cbBuffer,
                       std::int32_t* bytes, std::int32_t* samplesRead) noexcept = 0;
  virtual HRESULT Write(std::int32_t start, std::int32_t samples, const void* buffer, std::int32_t cbBuffer,
                        std::uint32_t flags, std::int32_t* samplesWritten, std::int32_t* bytesWritten) noexcept = 0;

protected:
  ~IAVIStream() = default;
};

using PAVIFILE = IAVIFile*;
using PAVISTREAM = IAVIStream*;

// Library use counter; the objects need no global state, so these only count.
void AVIFileInit();
void AVIFileExit();

// Opens a file. uMode: OF_READ (0), OF_WRITE, OF_CREATE | OF_WRITE, optionally
// with OF_SHARE_EXCLUSIVE (an advisory lock). Windows-style separators are
// accepted ("\" is taken as "/"); relative names resolve against the working
// directory. handler must be null.
HRESULT AVIFileOpenW(PAVIFILE* ppfile, const char16_t* szFile, std::uint32_t uMode, const GUID* handler);
// The same with a UTF-8 name.
HRESULT AVIFileOpenA(PAVIFILE* ppfile, const char* szFile, std::uint32_t uMode, const GUID* handler);
// Opens an in-memory copy of a file image for reading.
HRESULT AVIFileOpenMemory(PAVIFILE* ppfile, const void* data, std::size_t size);

std::uint32_t AVIFileAddRef(PAVIFILE pfile);
std::uint32_t AVIFileRelease(PAVIFILE pfile);
// Finalises a file opened for writing now (sizes, index) instead of at its
// last release, which then finalises it again only after a failed finish or a
// later write: AVIERR_FILEWRITE when a finishing write failed, which the
// release alone cannot tell.
HRESULT AVIFileEndWrite(PAVIFILE pfile);
HRESULT AVIFileInfoW(PAVIFILE pfile, AVIFILEINFOW* info, std::int32_t size);

// The index-th stream of type fccType (0: any type). AVIERR_NODATA when absent.
HRESULT AVIFileGetStream(PAVIFILE pfile, PAVISTREAM* ppavi, FOURCC fccType, std::int32_t index);
HRESULT AVIFileCreateStreamW(PAVIFILE pfile, PAVISTREAM* ppavi, const AVISTREAMINFOW* info);
HRESULT AVIFileCreateStream(PAVIFILE pfile, PAVISTREAM* ppavi, const AVISTREAMINFOW* info);
HRESULT AVIFileCreateStream(PAVIFILE pfile, PAVISTREAM* ppavi, const AVISTREAMINFOA* info);

std::uint32_t AVIStreamAddRef(PAVISTREAM pavi);
std::uint32_t AVIStreamRelease(PAVISTREAM pavi);
HRESULT AVIStreamInfoW(PAVISTREAM pavi, AVISTREAMINFOW* info, std::int32_t size);
HRESULT AVIStreamInfo(PAVISTREAM pavi, AVISTREAMINFOW* info, std::int32_t size);
HRESULT AVIStreamInfo(PAVISTREAM pavi, AVISTREAMINFOA* info, std::int32_t size);

// The format block; with a null lpFormat only *lpcbFormat is set to its size.
// A buffer smaller than the block receives its first *lpcbFormat bytes.
HRESULT AVIStreamReadFormat(PAVISTREAM pavi, std::int32_t lPos, void* lpFormat, std::int32_t* lpcbFormat);
HRESULT AVIStreamSetFormat(PAVISTREAM pavi, std::int32_t lPos, const void* lpFormat, std::int32_t cbFormat);

// Reads up to lSamples whole samples from lStart. With a null lpBuffer nothing
// is read and *plBytes tells the bytes those samples need (up to the end of the
// stream). AVIERR_BUFFERTOOSMALL when not even one sample fits in cbBuffer; a
// start at or past the end reads nothing and succeeds.
HRESULT AVIStreamRead(PAVISTREAM pavi, std::int32_t lStart, std::int32_t lSamples, void* lpBuffer,
                      std::int32_t cbBuffer, std::int32_t* plBytes, std::int32_t* plSamples);
HRESULT AVIStreamWrite(PAVISTREAM pavi, std::int32_t lStart, std::int32_t lSamples, const void* lpBuffer,
                       std::int32_t cbBuffer, std::uint32_t dwFlags, std::int32_t* plSampWritten,
                       std::int32_t* plBytesWritten);

// Length and first sample of a stream, -1 on error.
std::int32_t AVIStreamLength(PAVISTREAM pavi);
std::int32_t AVIStreamStart(PAVISTREAM pavi);
// Sample <-> milliseconds (floor), clamped to the stream; -1 on error.
std::int32_t AVIStreamSampleToTime(PAVISTREAM pavi, std::int32_t lSample);
std::int32_t AVIStreamTimeToSample(PAVISTREAM pavi, std::int32_t lTime);

namespace avifile {
// UTF-16 file name -> local path: UTF-8, "\" taken as "/".
String MapFileName(const char16_t* name);

// Where a writer puts its bytes: a file, or any receiver of positioned
// writes. Calls come from the writer with its file's lock held.
class ByteSink {
public:
  virtual ~ByteSink() = default;
  // True when all n bytes were written at offset.
  virtual bool WriteAt(std::uint64_t offset, const void* data, std::size_t n) = 0;
  // Makes the output end at size; growing it adds zero bytes.
  virtual bool Truncate(std::uint64_t size) = 0;
  // Called once the file is finalised: a receiver that holds bytes back
  // hands them on. A file needs nothing here: every write went to the
  // system at once, so the file is whole for every reader and outlives the
  // process; it is not forced to the disk (no writer of media files here
  // waits for that).
  virtual void Flush() {}
};

// Writes through a file descriptor it does not own.
class FileSink final : public ByteSink {
public:
  explicit FileSink(int fd) : fd_(fd) {}
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t n) override;
  bool Truncate(std::uint64_t size) override;

private:
  int fd_;
};

// Creates a new RIFF WAVE or AVI file written only to the sink (the file
// object keeps it); it is finalised when the last reference goes, as a
// file on disk is. Its streams cannot be read back. With callerLocks the
// caller makes every call on the file and its streams, their releases
// included, under a lock of its own, and the file takes none of its own (a
// writer that already serialises its blocks saves a lock per block).
HRESULT AVIFileCreateOnSink(PAVIFILE* ppfile, Container kind, std::shared_ptr<ByteSink> sink,
                            bool callerLocks = false);

// For a sink that holds written bytes back and hands them on later: of what
// was appended to the file, only the bytes below `reached` got to the output.
// The writer forgets the chunks (AVI) or the data (wave, in whole blocks)
// that end past it, so that finishing the file states only what the output
// holds, and the next write goes where the first forgotten one went. A
// created AVI file whose headers did not get there either writes them again
// when it is finished. Nothing changes where everything appended got there.
HRESULT AVIFileDropUnwritten(PAVIFILE pfile, std::uint64_t reached);
}  // namespace avifile

// ---------------------------------------------------------- the file object
// The object behind a PAVIFILE: one RIFF WAVE or AVI file, read through the
// RIFF reader and written by the WAVE writer (AviFileWave.cpp) or the AVI
// writer (AviFileAvi.cpp). Made only by the open functions above; its streams
// hold a reference on it.
namespace avifile {

class TAviStream;

class TAviFile final : public TInterfacedObject, public IAVIFile {
public:
  FV_INTERFACES(IAVIFile)

  // Owns fd (closed with the object; -1 for a memory file) and src. Writes
  // go to sink, or to fd when sink is null. With callerLocks the caller
  // serialises every call (AVIFileCreateOnSink).
  TAviFile(Container kind, int fd, bool writable, bool created, std::unique_ptr<ByteSource> src,
           std::shared_ptr<ByteSink> sink = nullptr, bool callerLocks = false);
  ~TAviFile() override;
  // Finalises a file opened for writing (sizes, fact count, index).
  void BeforeDestruction() override;
  // Finalises it now and says whether every finishing write went through
  // (AVIERR_FILEWRITE if not); the last release finalises it again only
  // after a failed finish or a later write.
  HRESULT EndWrite();
  // Forgets what was appended past reached (AVIFileDropUnwritten).
  HRESULT DropUnwritten(std::uint64_t reached);

  // Takes over a parsed existing file.
  void Adopt(ParsedFile p);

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

  static constexpr FOURCC kRIFF = mmioFOURCC('R', 'I', 'F', 'F');
  static constexpr FOURCC kLIST = mmioFOURCC('L', 'I', 'S', 'T');
  static constexpr std::uint64_t kMaxWaveFile = 0xFFFFFFFFull + 8;  // RIFF size field limit
  // A wave file's sizes are brought up to date on the first write, then by a
  // write once kWaveSizeRefreshAfterMs has passed since they were last stated
  // (a writer in real time: the header lags its data by about that much), or
  // once the data has grown by kWaveSizeRefresh since (a writer faster than
  // real time, for whom a header write per 256 KiB cost about 4 % more than
  // the data alone).
  static constexpr std::uint64_t kWaveSizeRefresh = 4 * 1024 * 1024;
  static constexpr std::int64_t kWaveSizeRefreshAfterMs = 250;
  // The clock is read only once the data has grown by this much since it was
  // last read: a read for every block written (thousands a file, about 30 ns
  // each) cost a fast writer more than the header writes it saved.
  static constexpr std::uint64_t kWaveClockStep = 16 * 1024;
  static constexpr std::uint64_t kMaxAviFile = 1ull << 30;          // without the extended index
  static constexpr std::uint64_t kMaxTrailer = 64ull << 20;

  // All n bytes at offset, or false.
  bool WriteAll(std::uint64_t offset, const void* data, std::size_t n);
  bool Write32At(std::uint64_t offset, std::uint32_t v);
  bool Truncate(std::uint64_t size) { return sink_->Truncate(size); }

  IAVIStream* NewStream(std::size_t n);
  // The WAVE writer (AviFileWave.cpp).
  HRESULT WaveWriteHeader(std::size_t n);
  HRESULT WavePrepareExisting();
  HRESULT WaveWrite(ParsedStream& s, std::int32_t start, std::int32_t samples, const void* buffer,
                    std::int32_t cb, std::int32_t* samplesWritten, std::int32_t* bytesWritten);
  bool WaveFinish();
  // The AVI writer (AviFileAvi.cpp).
  // The header of a created AVI file up to the movi list's id.
  std::vector<std::uint8_t> AviHeader() const;
  // The main header's bytes per second (the streams' rates) and suggested
  // buffer (the largest chunk of any stream).
  void AviMainHeaderSizes(std::uint32_t& maxBytesPerSec, std::uint32_t& suggested) const;
  // Where its main header's flags lie: past the RIFF and hdrl list headers and
  // the avih chunk header, as the fourth field.
  static constexpr std::uint64_t kCreatedAvihFlags = 12 + 12 + 8 + 12;
  HRESULT AviPrepare();
  HRESULT AviWrite(std::size_t n, std::int32_t start, std::int32_t samples, const void* buffer, std::int32_t cb,
                   std::uint32_t flags, std::int32_t* samplesWritten, std::int32_t* bytesWritten);
  bool AviFinish();
  void AviDropUnwritten(std::uint64_t reached);
  void WaveDropUnwritten(std::uint64_t reached);
  bool Finish();

  // The file's lock, or none where its caller serialises every call.
  class FileLock {
  public:
    explicit FileLock(bool callerLocks) : callerLocks_(callerLocks) {}
    void lock() {
      if (!callerLocks_)
        mutex_.lock();
    }
    void unlock() {
      if (!callerLocks_)
        mutex_.unlock();
    }

  private:
    const bool callerLocks_;
    std::mutex mutex_;
  };

  FileLock mu_;  // serialises every call on the file and its streams; guards all below
  Container kind_;
  int fd_;
  bool writable_;
  bool created_;
  std::unique_ptr<ByteSource> src_;
  std::shared_ptr<ByteSink> sink_;
  ParsedFile parsed_;
  std::vector<StreamWriteState> writeState_;
  bool headerWritten_ = false;
  bool dirty_ = false;  // written to since the last whole finish
  // WAVE
  std::uint64_t dataStart_ = 0;
  std::uint64_t headerFactOffset_ = 0;
  bool trailerTaken_ = false;
  std::vector<std::uint8_t> trailer_;
  // Where the fact count lies in trailer_ when its chunk follows the data.
  std::uint64_t factInTrailer_ = UINT64_MAX;
  // The data size the header states since the last refresh (none yet), when
  // it was stated (monotonic milliseconds), and the data size at the last
  // read of the clock.
  std::uint64_t sizesStated_ = UINT64_MAX;
  std::int64_t sizesStatedAtMs_ = 0;
  std::uint64_t clockReadAt_ = 0;
  // AVI
  bool aviPrepared_ = false;
  std::uint64_t moviFourcc_ = 0;
  std::uint64_t writePos_ = 0;
  std::uint64_t indexBase_ = 0;
  std::vector<IndexEntry> index_;
  // Where this writer's chunks start, and the index entries of the chunks
  // that were there before (a continued file).
  std::uint64_t aviAppendFrom_ = 0;
  std::size_t aviKeptEntries_ = 0;

  friend class TAviStream;
};

}  // namespace avifile
