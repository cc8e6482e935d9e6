// Reader of RIFF WAVE and AVI files: walks the chunks once, checks the headers
// and format blocks, and gives for each stream its information record, its
// format block and the list of its data pieces in the file. Nothing is read
// outside the source; every inconsistency the reader cannot work around gives
// an AVIERR_* code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/avifile/AviTypes.h"

namespace avifile {

// Random-access bytes: a file or a memory image.
class ByteSource {
public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t Size() const = 0;
  // True when all n bytes at offset were read.
  virtual bool ReadAt(std::uint64_t offset, void* dst, std::size_t n) const = 0;
};

class MemorySource final : public ByteSource {
public:
  explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(std::uint64_t offset, void* dst, std::size_t n) const override;

private:
  std::vector<std::uint8_t> bytes_;
};

// Reads through a file descriptor it does not own; Size() is asked each time,
// so data appended by a writer becomes visible.
class FileSource final : public ByteSource {
public:
  explicit FileSource(int fd) : fd_(fd) {}
  std::uint64_t Size() const override;
  bool ReadAt(std::uint64_t offset, void* dst, std::size_t n) const override;

private:
  int fd_;
};

struct DataPiece {
  std::uint64_t offset;  // of the bytes (past the chunk header)
  std::uint32_t size;
  std::uint32_t flags = AVIIF_KEYFRAME;  // AVI: its index entry's flags (a key frame where none says)
};

// The timing an audio format block gives: a "sample" of the stream is one
// block of blockAlign bytes holding samplesPerBlock frames (0: unknown, for
// formats whose blocks the reader cannot size, e.g. MPEG audio).
struct AudioTiming {
  std::uint16_t tag = 0;          // effective tag (the sub-format's for extensible)
  std::uint32_t samplesPerBlock = 0;
  std::uint32_t blockAlign = 0;
  std::uint32_t scale = 0;        // exact duration of one block: scale / rate seconds
  std::uint32_t rate = 0;
};

// Checks an audio format block and returns its normalised form (a 16-byte
// block grows to 18 with cbSize 0; trailing bytes beyond cbSize are dropped).
// AVIERR_BADFORMAT for blocks shorter than they claim, zero rates, zero block
// sizes, more than 32 channels, sizes that do not fit the sample layout, and
// every record the codec layer's check (acm::CheckFormatRecord) calls malformed.
HRESULT CheckAudioFormat(const std::uint8_t* p, std::size_t n, std::vector<std::uint8_t>& normalised,
                         AudioTiming& timing);

struct ParsedStream {
  AVISTREAMINFOW info{};
  std::vector<std::uint8_t> format;
  std::vector<DataPiece> pieces;
  std::vector<std::uint64_t> ends;  // cumulative byte end of each piece
  std::uint64_t strhOffset = 0;     // AVI: offset of the strh bytes
  std::uint64_t indxHeader = 0;     // AVI: offset of the indx chunk header, 0 when none
  std::uint64_t TotalBytes() const { return ends.empty() ? 0 : ends.back(); }
  void AddPiece(DataPiece p) {
    pieces.push_back(p);
    ends.push_back(TotalBytes() + p.size);
  }
};

enum class Container { Wave, Avi };

struct ParsedFile {
  Container kind = Container::Wave;
  std::vector<ParsedStream> streams;
  std::uint64_t fileSize = 0;
  // WAVE
  std::uint64_t dataHeader = 0;   // offset of the data chunk header
  std::uint64_t dataBytes = 0;    // usable bytes (whole blocks)
  std::uint64_t dataDeclaredEnd = 0;  // end of the data chunk as declared (+pad), clamped to the file; the file's end when unsized
  std::uint64_t factOffset = 0;   // offset of the fact chunk's value, 0 when none
  // AVI
  std::uint64_t avihOffset = 0;   // offset of the avih bytes, 0 when none
  std::uint64_t moviHeader = 0;   // offset of the movi LIST header, 0 when none
  std::uint64_t moviEnd = 0;      // end of the movi list's contents
  std::uint64_t moviDeclaredEnd = 0;  // the same as declared, not clamped to the file
  bool onlyIndexAfterMovi = true; // nothing but idx1/JUNK follows movi
  bool idx1BeforeMovi = false;    // an idx1 chunk stands before the movi list
  bool paletteChanges = false;    // a stream holds palette changes ("##pc"), kept out of its pieces
  std::uint64_t walkEnd = 0;      // end of the RIFF form as walked (the file's end when its size is wrong)
};

// Parses a whole file. AVIERR_BADFORMAT for anything that is neither WAVE nor
// AVI or that is damaged beyond use; AVIERR_FILEREAD when the source fails.
HRESULT ParseRiff(const ByteSource& src, ParsedFile& out);

// Whether an AVI file can be continued so that, after chunks are appended at
// the end of its movi list and a new idx1 written behind them, it reads back
// with every stream as it was plus what was appended. S_OK, or
// AVIERR_UNSUPPORTED for a file where that cannot be promised: no movi list, a
// movi list cut short, anything but idx1/JUNK behind it or behind the RIFF
// form, an idx1 before it, an index piece that is not a whole chunk of its
// own stream inside the movi list, or palette changes (the new index would
// lose them).
HRESULT CheckAviContinuable(const ByteSource& src, const ParsedFile& f);

// Reads whole samples of a parsed stream; the rules of AVIStreamRead.
HRESULT ReadSamples(const ByteSource& src, const ParsedStream& s, std::int32_t start, std::int32_t count,
                    void* buffer, std::int32_t cbBuffer, std::int32_t* bytes, std::int32_t* samples);

// Two-digit stream number of a movi chunk id ("01wb" -> 1), -1 when none.
int StreamNumberOf(FOURCC ckid);

}  // namespace avifile
