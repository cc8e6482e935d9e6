/*
 * Turns a RIFF file, WAVE or AVI, into a ParsedFile and reads samples back out of it. ParseRiff
 * checks the outer header and hands over to ParseWave or ParseAvi, which walk the chunks and
 * record where each stream's bytes lie as a list of pieces, without loading the sample data.
 * CheckAudioFormat, used for both containers, validates a wave format record and derives the
 * timing from it. ReadSamples and CheckAviContinuable work on the result of a successful parse and
 * need the same ByteSource, because pieces hold only file offsets. Sizes read from the file are
 * compared with the space left before they are used, in 64-bit arithmetic.
 */
#include "platform/avifile/RiffReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/acm/Acm.h"
#include "rtl/ByteOrder.h"

namespace avifile {

namespace {

// mmioFOURCC puts the first character in the lowest byte, so GetLE32 of four bytes of the file can
// be compared directly with these constants.
constexpr FOURCC kRIFF = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC kLIST = mmioFOURCC('L', 'I', 'S', 'T');
constexpr FOURCC kWAVE = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC kAVI = mmioFOURCC('A', 'V', 'I', ' ');
constexpr FOURCC kFmt = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC kData = mmioFOURCC('d', 'a', 't', 'a');
constexpr FOURCC kFact = mmioFOURCC('f', 'a', 'c', 't');
constexpr FOURCC kHdrl = mmioFOURCC('h', 'd', 'r', 'l');
constexpr FOURCC kAvih = mmioFOURCC('a', 'v', 'i', 'h');
constexpr FOURCC kStrl = mmioFOURCC('s', 't', 'r', 'l');
constexpr FOURCC kStrh = mmioFOURCC('s', 't', 'r', 'h');
constexpr FOURCC kStrf = mmioFOURCC('s', 't', 'r', 'f');
constexpr FOURCC kStrn = mmioFOURCC('s', 't', 'r', 'n');
constexpr FOURCC kMovi = mmioFOURCC('m', 'o', 'v', 'i');
constexpr FOURCC kRec = mmioFOURCC('r', 'e', 'c', ' ');
constexpr FOURCC kIdx1 = mmioFOURCC('i', 'd', 'x', '1');
constexpr FOURCC kJunk = mmioFOURCC('J', 'U', 'N', 'K');
constexpr FOURCC kIndx = mmioFOURCC('i', 'n', 'd', 'x');

constexpr std::size_t kMaxStreams = 100;       // two-digit chunk ids
constexpr std::size_t kMaxHeaderChunk = 1u << 20;  // hdrl parts we load into memory

using rtl::GetLE16;
using rtl::GetLE32;
using rtl::SetLE16;

// Position and size of one chunk as its header states them. The size is unchecked: the data may
// run past the enclosing list or the file, so callers clip or refuse it themselves.
struct Chunk {
  FOURCC id = 0;
  std::uint32_t size = 0;
  std::uint64_t pos = 0;  // of the header
  std::uint64_t data() const { return pos + 8; }
  // Chunks start at even distances, so an odd size is followed by one pad byte that the size
  // doesn't count. With pos 12 and size 5 the data starts at 20 and the next header is at 26. The
  // sum is 64-bit, so a size near 4 GiB can't wrap, and it always lies at least 8 past pos, which
  // keeps the walks moving forward.
  std::uint64_t next() const { return pos + 8 + size + (size & 1u); }
};

// Success means the whole 8-byte header lies before end, hence c.data() <= end. Callers rely on
// this when they compute end - c.data() without a check of their own. A false result ends a walk,
// whether the list is used up or the read failed.
bool ReadChunkHeader(const ByteSource& src, std::uint64_t pos, std::uint64_t end, Chunk& c) {
  // pos may lie past end after a chunk with an overlong size, so it is compared first: the
  // unsigned subtraction would otherwise wrap to a huge number.
  if (pos > end || end - pos < 8)
    return false;
  std::uint8_t h[8];
  if (!src.ReadAt(pos, h, 8))
    return false;
  c.id = GetLE32(h);
  c.size = GetLE32(h + 4);
  c.pos = pos;
  return true;
}

// The chunk's bytes when all of them lie before end (and not too many).
bool LoadChunk(const ByteSource& src, const Chunk& c, std::uint64_t end, std::vector<std::uint8_t>& out) {
  if (c.data() > end || end - c.data() < c.size || c.size > kMaxHeaderChunk)
    return false;
  out.resize(c.size);
  // An empty chunk counts as loaded without a read, and leaves out empty.
  return c.size == 0 || src.ReadAt(c.data(), out.data(), c.size);
}

// Copies up to the first zero byte, to n bytes or to 63 characters, whichever comes first. The
// terminator therefore fits in the 64 elements even when the file's name has none.
void NameFromBytes(const std::uint8_t* p, std::size_t n, char16_t (&name)[64]) {
  std::size_t i = 0;
  for (; i < n && i < 63 && p[i]; ++i)
    name[i] = p[i];  // 8-bit names are taken as Latin-1
  name[i] = 0;
}

void SetName(const char* s, char16_t (&name)[64]) {
  NameFromBytes(reinterpret_cast<const std::uint8_t*>(s), std::strlen(s), name);
}

// Exact block duration: scale / rate seconds for samplesPerBlock frames at sr.
void ExactTiming(AudioTiming& t, std::uint32_t sr) {
  // With one frame per block, the rate is given in bytes per second and the scale in bytes per
  // block: 44100 Hz with 4-byte blocks gives 176400 / 4, which is 44100 blocks a second. If that
  // product exceeds 32 bits, the equal ratio sr / 1 below is used instead.
  if (t.samplesPerBlock == 1) {
    std::uint64_t r = static_cast<std::uint64_t>(sr) * t.blockAlign;
    if (r <= std::numeric_limits<std::uint32_t>::max()) {
      t.scale = t.blockAlign;
      t.rate = static_cast<std::uint32_t>(r);
      return;
    }
  }
  // Compressed blocks last samplesPerBlock frames: 505 frames at 22050 Hz give scale 505 and rate
  // 22050, about 43.7 blocks a second, with no rounding.
  t.scale = t.samplesPerBlock;
  t.rate = sr;
}

}  // namespace

bool MemorySource::ReadAt(std::uint64_t offset, void* dst, std::size_t n) const {
  // The offset is compared first so that the subtraction can't wrap, and offset + n is never
  // formed, as it could overflow.
  if (offset > bytes_.size() || bytes_.size() - offset < n)
    return false;
  if (n)
    std::memcpy(dst, bytes_.data() + offset, n);
  return true;
}

std::uint64_t FileSource::Size() const {
  struct stat st {};
  // A failed fstat reports an empty file, which ParseRiff then refuses as too short.
  if (::fstat(fd_, &st) != 0)
    return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// Reads all n bytes or fails. pread takes its own offset and leaves the descriptor's file position
// alone. On failure dst may already hold part of the data.
bool FileSource::ReadAt(std::uint64_t offset, void* dst, std::size_t n) const {
  auto* p = static_cast<std::uint8_t*>(dst);
  while (n > 0) {
    // pread may deliver fewer bytes than asked, so the loop goes on with the rest. An interrupted
    // call is repeated, while end of file (0) counts as failure, since the caller asked for bytes
    // that aren't there.
    ssize_t r = ::pread(fd_, p, n, static_cast<off_t>(offset));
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

// Reads the two decimal digits at the front of a stream chunk id, the first being the low byte:
// "01wb" gives 1 and "12dc" gives 12. Ids without two digits, such as "LIST", give -1.
int StreamNumberOf(FOURCC ckid) {
  int d0 = static_cast<int>(ckid & 0xFF) - '0';
  int d1 = static_cast<int>((ckid >> 8) & 0xFF) - '0';
  if (d0 < 0 || d0 > 9 || d1 < 0 || d1 > 9)
    return -1;
  return d0 * 10 + d1;
}

// Validates a wave format record of n bytes, writes it to normalised with an explicit cbSize
// field, and fills in t. The result is 18 + cbSize bytes long: a 16-byte PCM record grows to 18
// with cbSize 0, and bytes behind the stated extension are dropped. On failure normalised may
// already have been changed.
HRESULT CheckAudioFormat(const std::uint8_t* p, std::size_t n, std::vector<std::uint8_t>& normalised,
                         AudioTiming& t) {
  if (n < 16)
    return AVIERR_BADFORMAT;
  std::uint16_t tag = GetLE16(p);
  std::uint16_t channels = GetLE16(p + 2);
  std::uint32_t sr = GetLE32(p + 4);
  std::uint32_t avg = GetLE32(p + 8);
  std::uint16_t blockAlign = GetLE16(p + 12);
  std::uint16_t bits = GetLE16(p + 14);
  std::uint16_t cbSize = n >= 18 ? GetLE16(p + 16) : 0;
  if (n >= 18 && cbSize > n - 18)
    return AVIERR_BADFORMAT;  // shorter than it claims
  // A zero channel count or block size would be a divisor further down and in the callers.
  if (channels == 0 || channels > 32 || sr == 0 || blockAlign == 0)
    return AVIERR_BADFORMAT;
  normalised.assign(18 + cbSize, 0);
  std::memcpy(normalised.data(), p, n >= 18 ? 18u + cbSize : 16u);
  SetLE16(normalised.data() + 16, cbSize);
  // The codec layer's check of the record decides what is malformed, so that
  // a record of a codec it knows either opens and decodes or is refused here.
  // A record it merely does not handle (an unknown tag) still opens.
  if (acm::CheckFormatRecord(normalised.data(), normalised.size()) == MMSYSERR_INVALPARAM)
    return AVIERR_BADFORMAT;

  // effective is the tag the switch below works with. It differs from tag only for extensible
  // records, where the sub-format GUID names the codec.
  std::uint16_t effective = tag;
  std::uint16_t container = bits;
  std::uint16_t valid = bits;
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    // The extension must reach through the GUID, which ends at byte 40 (18 + 22), before any of it
    // is read.
    if (cbSize < 22)
      return AVIERR_BADFORMAT;
    valid = GetLE16(p + 18);
    GUID sub;
    sub.D1 = GetLE32(p + 24);
    sub.D2 = GetLE16(p + 28);
    sub.D3 = GetLE16(p + 30);
    std::memcpy(sub.D4, p + 32, 8);
    // A GUID that stands for a plain format tag differs from the base GUID only in D1. Copying D1
    // into the base and comparing the whole tests the other fields; any other GUID gives tag 0 and
    // ends in the default case.
    GUID base = WaveSubFormat(0);
    base.D1 = sub.D1;
    effective = (sub == base && sub.D1 <= 0xFFFF) ? static_cast<std::uint16_t>(sub.D1) : 0;
    // A valid-bits field of 0 falls back to the container size. Fewer valid bits than container
    // bits are accepted, such as 24 in 32; more are refused.
    if (valid == 0)
      valid = bits;
    if (valid > bits)
      return AVIERR_BADFORMAT;
  }
  t = AudioTiming{};
  t.tag = effective;
  t.blockAlign = blockAlign;
  auto frameBytes = [&](std::uint32_t bytesPerSample) {
    return static_cast<std::uint32_t>(channels) * bytesPerSample;
  };
  switch (effective) {
    case WAVE_FORMAT_PCM:
      if (container == 0 || container > 64 || valid == 0)
        return AVIERR_BADFORMAT;
      // Samples take whole bytes, so the container size is rounded up: 20 bits in stereo need 3
      // bytes per channel and a blockAlign of 6.
      if (blockAlign != frameBytes((container + 7u) / 8u))
        return AVIERR_BADFORMAT;
      t.samplesPerBlock = 1;
      break;
    case WAVE_FORMAT_IEEE_FLOAT:
      if ((container != 32 && container != 64) || blockAlign != frameBytes(container / 8u))
        return AVIERR_BADFORMAT;
      t.samplesPerBlock = 1;
      break;
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW:
      if (blockAlign != channels)
        return AVIERR_BADFORMAT;
      t.samplesPerBlock = 1;
      break;
    case WAVE_FORMAT_IMA_ADPCM: {
      if (blockAlign < 4u * channels)
        return AVIERR_BADFORMAT;
      // Bytes 18 and 19 hold the samples per block only in a plain record. In an extensible one
      // they were read as the valid bits above, hence the test that tag equals effective. cbSize
      // >= 2 guarantees that the two bytes exist.
      std::uint32_t spb = (tag == effective && cbSize >= 2) ? GetLE16(p + 18) : 0;
      // Without a stated count it follows from the block layout: 4 header bytes per channel that
      // carry one sample, then two samples per byte. Mono with blockAlign 256 gives 252 * 2 + 1 =
      // 505. The size check above keeps the subtraction from wrapping.
      if (spb == 0)
        spb = (blockAlign - 4u * channels) * 2u / channels + 1u;
      t.samplesPerBlock = spb;
      break;
    }
    case WAVE_FORMAT_ADPCM: {
      if (blockAlign < 7u * channels)
        return AVIERR_BADFORMAT;
      std::uint32_t spb = (tag == effective && cbSize >= 2) ? GetLE16(p + 18) : 0;
      // Here the header takes 7 bytes per channel and carries two samples: mono with blockAlign
      // 256 gives 249 * 2 + 2 = 500.
      if (spb == 0)
        spb = (blockAlign - 7u * channels) * 2u / channels + 2u;
      t.samplesPerBlock = spb;
      break;
    }
    case WAVE_FORMAT_GSM610: {
      std::uint32_t spb = (tag == effective && cbSize >= 2) ? GetLE16(p + 18) : 0;
      // A missing count is taken as 320 frames, which at 8000 Hz makes 25 blocks a second.
      t.samplesPerBlock = spb ? spb : 320u;
      break;
    }
    default:
      // Blocks of unknown duration: the byte rate is all there is.
      t.samplesPerBlock = 0;
      t.scale = blockAlign;
      t.rate = avg;
      return S_OK;
  }
  ExactTiming(t, sr);
  return S_OK;
}

namespace {

// One sample of the stream is one block, so the sample size is blockAlign and scale / rate is the
// duration of a block.
void BaseAudioInfo(AVISTREAMINFOW& info, const AudioTiming& t, const std::vector<std::uint8_t>& fmt) {
  info.fccType = streamtypeAUDIO;
  info.dwScale = t.scale;
  info.dwRate = t.rate;
  info.dwSampleSize = t.blockAlign;
  info.dwQuality = 0xFFFFFFFFu;
  (void)fmt;
}

// Walks the chunks behind the 12-byte RIFF header, taking the first format and the first data
// chunk in whatever order they come. The stream is built only after the walk, because the length
// in blocks needs both.
HRESULT ParseWave(const ByteSource& src, std::uint64_t fileSize, std::uint64_t walkEnd, bool riffSizeValid,
                  ParsedFile& out) {
  std::vector<std::uint8_t> fmt;
  bool haveFmt = false, haveData = false;
  std::uint64_t dataStart = 0, dataSize = 0;
  std::uint64_t pos = 12;
  Chunk c;
  while (ReadChunkHeader(src, pos, walkEnd, c)) {
    // Can't wrap: the header read keeps c.data() within walkEnd, and walkEnd is at most fileSize.
    std::uint64_t avail = fileSize - c.data();
    if (c.id == kFmt && !haveFmt) {
      // The longest record is 18 bytes plus the largest extension a 16-bit cbSize can state.
      // Anything beyond that in the chunk is not loaded.
      std::uint32_t want = std::min<std::uint32_t>(c.size, 18u + 0xFFFFu);
      if (avail < want)
        return AVIERR_BADFORMAT;  // cut inside the format
      fmt.resize(want);
      if (want && !src.ReadAt(c.data(), fmt.data(), want))
        return AVIERR_FILEREAD;
      haveFmt = true;
    } else if (c.id == kFact && out.factOffset == 0 && c.size >= 4 && avail >= 4) {
      out.factOffset = c.data();
    } else if (c.id == kData && !haveData) {
      haveData = true;
      out.dataHeader = c.pos;
      dataStart = c.data();
      dataSize = std::min<std::uint64_t>(c.size, avail);
      // Unlike dataSize, this end includes the pad byte of an odd chunk. Both are clipped to the
      // file.
      out.dataDeclaredEnd = std::min<std::uint64_t>(c.data() + c.size + (c.size & 1u), fileSize);
      if (c.size == 0 && !riffSizeValid) {
        dataSize = avail;  // writer stopped before it could fill in the sizes
        out.dataDeclaredEnd = fileSize;
      }
      if (c.size > avail || (c.size == 0 && !riffSizeValid))
        break;  // the data runs to the end of the file: no chunk headers in it
    }
    std::uint64_t next = c.next();
    if (next > walkEnd)
      break;
    pos = next;
  }
  if (!haveFmt || !haveData)
    return AVIERR_BADFORMAT;
  ParsedStream s;
  AudioTiming t;
  HRESULT hr = CheckAudioFormat(fmt.data(), fmt.size(), s.format, t);
  if (Failed(hr))
    return hr;
  if (t.rate == 0 || t.scale == 0)
    return AVIERR_BADFORMAT;
  BaseAudioInfo(s.info, t, s.format);
  // An incomplete last block is dropped: 1003 bytes with blockAlign 4 make 250 blocks and
  // dataBytes 1000. The count is capped because ReadSamples passes sample positions as signed
  // 32-bit numbers.
  std::uint64_t blocks = dataSize / t.blockAlign;
  if (blocks > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
    blocks = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  out.dataBytes = blocks * t.blockAlign;
  // A piece holds at most 4 GiB: data past that (which no size states) takes more.
  const std::uint64_t most = 0xFFFFFFFFull / t.blockAlign * t.blockAlign;
  for (std::uint64_t at = 0; at < out.dataBytes; at += most)
    s.AddPiece({dataStart + at, static_cast<std::uint32_t>(std::min(most, out.dataBytes - at))});
  s.info.dwLength = static_cast<std::uint32_t>(blocks);
  // About one second of data, in whole blocks: 176400 / 4 * 4 = 176400 bytes for 16-bit stereo at
  // 44100 Hz. The limits below make it at least one block but no more than the data there is.
  std::uint64_t second = static_cast<std::uint64_t>(t.rate) / std::max<std::uint32_t>(t.scale, 1) * t.blockAlign;
  s.info.dwSuggestedBufferSize =
      static_cast<std::uint32_t>(std::min<std::uint64_t>({out.dataBytes, std::max<std::uint64_t>(second, t.blockAlign),
                                                          0x7FFFFFFFu}));
  SetName("Audio", s.info.szName);
  out.kind = Container::Wave;
  out.streams.push_back(std::move(s));
  return S_OK;
}

// Raw parts of one strl list, gathered while the headers are walked. FinishAviStream turns them
// into stream information later, when the stream's pieces are known. Zero in an offset means that
// the part was not found.
struct StreamHeader {
  std::vector<std::uint8_t> strh, strf;
  char16_t name[64] = {};
  std::uint64_t strhOffset = 0;
  std::uint64_t indxHeader = 0;
  bool haveStrh = false;
};

// Collects the first strh, strf and indx of a stream; of several readable names the last one wins.
// The strh is required and must have 48 bytes, which FinishAviStream then reads without further
// checks.
HRESULT ParseStrl(const ByteSource& src, const Chunk& list, std::uint64_t end, StreamHeader& sh) {
  // Skips the list type behind the list's header; the first inner chunk comes after it.
  std::uint64_t pos = list.data() + 4;
  std::uint64_t listEnd = std::min<std::uint64_t>(list.data() + list.size, end);
  Chunk c;
  while (ReadChunkHeader(src, pos, listEnd, c)) {
    if (c.id == kStrh && !sh.haveStrh) {
      if (!LoadChunk(src, c, listEnd, sh.strh) || sh.strh.size() < 48)
        return AVIERR_BADFORMAT;
      sh.strhOffset = c.data();
      sh.haveStrh = true;
    } else if (c.id == kStrf && sh.strf.empty()) {
      if (!LoadChunk(src, c, listEnd, sh.strf))
        return AVIERR_BADFORMAT;
    } else if (c.id == kIndx && sh.indxHeader == 0) {
      sh.indxHeader = c.pos;
    } else if (c.id == kStrn) {
      std::vector<std::uint8_t> n;
      if (LoadChunk(src, c, listEnd, n))
        NameFromBytes(n.data(), n.size(), sh.name);
    }
    pos = c.next();
  }
  return sh.haveStrh ? S_OK : AVIERR_BADFORMAT;
}

// Adds one entry to headers for each strl list, in file order. That order is the stream number
// that the chunk ids in movi and idx1 refer to, so a bad strl fails the whole parse rather than
// being skipped, which would shift the later numbers.
HRESULT ParseHdrl(const ByteSource& src, const Chunk& list, std::uint64_t end, ParsedFile& out,
                  std::vector<StreamHeader>& headers) {
  std::uint64_t pos = list.data() + 4;
  std::uint64_t listEnd = std::min<std::uint64_t>(list.data() + list.size, end);
  Chunk c;
  while (ReadChunkHeader(src, pos, listEnd, c)) {
    if (c.id == kAvih && c.size >= 56 && listEnd - c.data() >= 56) {
      out.avihOffset = c.data();
    } else if (c.id == kLIST) {
      std::uint8_t type[4];
      if (c.size >= 4 && listEnd - c.data() >= 4 && src.ReadAt(c.data(), type, 4) && GetLE32(type) == kStrl) {
        if (headers.size() >= kMaxStreams)
          return AVIERR_BADFORMAT;
        headers.emplace_back();
        HRESULT hr = ParseStrl(src, c, listEnd, headers.back());
        if (Failed(hr))
          return hr;
      }
    }
    pos = c.next();
  }
  return S_OK;
}

// A palette change of a stream ("##pc"): it takes no time and is no sample.
bool IsPaletteChange(FOURCC ckid) {
  // The last two characters of the id are its two high bytes, so "01pc" matches here and "01dc"
  // does not.
  return ((ckid >> 16) & 0xFF) == 'p' && (ckid >> 24) == 'c';
}

// Walks a movi list (and its rec lists) collecting stream chunks.
void ScanMovi(const ByteSource& src, std::uint64_t pos, std::uint64_t end, std::uint64_t fileSize,
              std::vector<ParsedStream>& streams, bool& paletteChanges, int depth) {
  Chunk c;
  while (ReadChunkHeader(src, pos, end, c)) {
    if (c.id == kLIST) {
      std::uint8_t type[4];
      // Only rec lists are entered, at most four deep, which bounds the recursion on malformed
      // files. Other lists are stepped over whole.
      if (depth < 4 && c.size >= 4 && end - c.data() >= 4 && src.ReadAt(c.data(), type, 4) && GetLE32(type) == kRec)
        ScanMovi(src, c.data() + 4, std::min<std::uint64_t>(c.data() + c.size, end), fileSize, streams,
                 paletteChanges, depth + 1);
    } else {
      int n = StreamNumberOf(c.id);
      if (n >= 0 && static_cast<std::size_t>(n) < streams.size() && IsPaletteChange(c.id)) {
        paletteChanges = true;
      } else if (n >= 0 && static_cast<std::size_t>(n) < streams.size()) {
        // A chunk cut off by the end of the file still becomes a piece, with the bytes that are
        // present.
        std::uint64_t size = std::min<std::uint64_t>(c.size, fileSize - c.data());
        streams[static_cast<std::size_t>(n)].AddPiece({c.data(), static_cast<std::uint32_t>(size)});
      }
    }
    // Nothing can follow a chunk that runs past the end of the file.
    if (c.size > fileSize - c.data())
      break;
    pos = c.next();
  }
}

HRESULT ReadIndex(const ByteSource& src, const Chunk& idx, std::uint64_t fileSize, std::uint64_t moviFourcc,
                  bool haveMovi, std::vector<ParsedStream>& streams, bool& paletteChanges) {
  // An entry has 16 bytes: chunk id, flags, offset and size. A remainder that is no full entry is
  // ignored, so a size of 40 gives 2 entries.
  std::uint64_t count = idx.size / 16;
  if (idx.data() + count * 16 > fileSize)
    return AVIERR_BADFORMAT;
  // Entries are read 4096 at a time, or 64 KiB, so a large index isn't held in memory as a whole.
  // baseKnown and base live outside the loop because the first usable entry decides for all
  // batches.
  constexpr std::size_t kBatch = 4096;
  std::vector<std::uint8_t> buf;
  bool baseKnown = false;
  std::uint64_t base = 0;
  for (std::uint64_t first = 0; first < count; first += kBatch) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBatch, count - first));
    buf.resize(n * 16);
    if (!src.ReadAt(idx.data() + first * 16, buf.data(), buf.size()))
      return AVIERR_FILEREAD;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* e = buf.data() + i * 16;
      FOURCC ckid = GetLE32(e);
      std::uint32_t flags = GetLE32(e + 4);
      std::uint64_t off = GetLE32(e + 8);
      std::uint32_t size = GetLE32(e + 12);
      int sn = StreamNumberOf(ckid);
      // Entries for rec lists, ids without a stream number and streams that have no header are
      // skipped before the base is worked out, so they can't influence it.
      if ((flags & AVIIF_LIST) || ckid == kRec || sn < 0 || static_cast<std::size_t>(sn) >= streams.size())
        continue;
      if (!baseKnown) {
        // Offsets are relative to the movi fourcc, or absolute: the first
        // entry tells which by where its chunk id is found.
        std::uint8_t id[4];
        if (off + 8 <= fileSize && src.ReadAt(off, id, 4) && GetLE32(id) == ckid)
          base = 0;
        else if (haveMovi && moviFourcc + off + 8 <= fileSize && src.ReadAt(moviFourcc + off, id, 4) && GetLE32(id) == ckid)
          base = moviFourcc;
        else
          return AVIERR_BADFORMAT;
        baseKnown = true;
      }
      // The entry points at the chunk's header and the piece starts 8 bytes later. With the movi
      // fourcc at 2056 and a relative offset of 4, the header is at 2060 and the data at 2068.
      std::uint64_t data = base + off + 8;
      if (data > fileSize || fileSize - data < size)
        return AVIERR_BADFORMAT;  // points outside the file
      if (IsPaletteChange(ckid)) {
        paletteChanges = true;
        continue;
      }
      streams[static_cast<std::size_t>(sn)].AddPiece({data, size, flags});
    }
  }
  return S_OK;
}

// Needs all pieces of the stream to be in place, since the length is computed from them and
// replaces the one in the header.
HRESULT FinishAviStream(const StreamHeader& sh, ParsedStream& s) {
  const std::uint8_t* h = sh.strh.data();
  AVISTREAMINFOW& info = s.info;
  info.fccType = GetLE32(h);
  info.fccHandler = GetLE32(h + 4);
  info.dwFlags = GetLE32(h + 8);
  info.wPriority = GetLE16(h + 12);
  info.wLanguage = GetLE16(h + 14);
  info.dwInitialFrames = GetLE32(h + 16);
  info.dwScale = GetLE32(h + 20);
  info.dwRate = GetLE32(h + 24);
  info.dwStart = GetLE32(h + 28);
  info.dwLength = GetLE32(h + 32);
  info.dwSuggestedBufferSize = GetLE32(h + 36);
  info.dwQuality = GetLE32(h + 40);
  info.dwSampleSize = GetLE32(h + 44);
  // The frame rectangle is optional: a 48-byte strh ends before it. Its four fields are signed
  // 16-bit numbers and are widened with their sign.
  if (sh.strh.size() >= 56) {
    info.rcFrame.left = static_cast<std::int16_t>(GetLE16(h + 48));
    info.rcFrame.top = static_cast<std::int16_t>(GetLE16(h + 50));
    info.rcFrame.right = static_cast<std::int16_t>(GetLE16(h + 52));
    info.rcFrame.bottom = static_cast<std::int16_t>(GetLE16(h + 54));
  }
  std::memcpy(info.szName, sh.name, sizeof info.szName);
  s.strhOffset = sh.strhOffset;
  s.indxHeader = sh.indxHeader;
  if (info.fccType == streamtypeAUDIO) {
    AudioTiming t;
    HRESULT hr = CheckAudioFormat(sh.strf.data(), sh.strf.size(), s.format, t);
    if (Failed(hr))
      return hr;
    if (t.samplesPerBlock > 0) {
      // Blocks of known duration: whole blocks are the samples, and the
      // timing is exact unless the header already says the same.
      std::uint32_t sr = GetLE32(s.format.data() + 4);
      // Compares the two ratios by cross-multiplying in 64 bits, without rounding. For PCM at
      // 44100 Hz a header with scale 1 and rate 44100 already says the same as 4 / 176400 and is
      // kept as written.
      bool headerExact = info.dwScale && info.dwRate &&
                         static_cast<std::uint64_t>(info.dwScale) * sr ==
                             static_cast<std::uint64_t>(info.dwRate) * t.samplesPerBlock;
      if (!headerExact) {
        info.dwScale = t.scale;
        info.dwRate = t.rate;
      }
      info.dwSampleSize = t.blockAlign;
    }
  } else {
    s.format = sh.strf;
  }
  if (info.dwScale == 0 || info.dwRate == 0)
    return AVIERR_BADFORMAT;
  // With a fixed sample size the length is whole samples in all pieces together: 10000 bytes of
  // 4-byte samples make 2500. With size 0 each piece is one sample, as ReadSamples assumes when it
  // indexes the pieces.
  std::uint64_t length = info.dwSampleSize ? s.TotalBytes() / info.dwSampleSize : s.pieces.size();
  // Keeps start + length within a signed 32-bit position. For a dwStart beyond that range the
  // subtraction wraps, but the next check refuses the file before the value is used.
  std::uint64_t maxLength = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) - info.dwStart;
  if (info.dwStart > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
    return AVIERR_BADFORMAT;
  info.dwLength = static_cast<std::uint32_t>(std::min(length, maxLength));
  return S_OK;
}

// Works in stages: walk the top-level chunks, collect pieces from idx1 or else by scanning movi,
// add the pieces of any further RIFF forms, and finish each stream. The movi list and the index
// are only noted during the walk, because the index usually follows the data it describes.
HRESULT ParseAvi(const ByteSource& src, std::uint64_t fileSize, std::uint64_t walkEnd, ParsedFile& out) {
  std::vector<StreamHeader> headers;
  bool haveHdrl = false, haveMovi = false, haveIdx = false;
  Chunk movi, idx;
  std::uint64_t pos = 12;
  Chunk c;
  while (ReadChunkHeader(src, pos, walkEnd, c)) {
    // Continuing the file cuts it at the end of the movi list.
    if (haveMovi && c.id != kIdx1 && c.id != kJunk)
      out.onlyIndexAfterMovi = false;
    if (c.id == kLIST && c.size >= 4 && fileSize - c.data() >= 4) {
      std::uint8_t type[4];
      if (!src.ReadAt(c.data(), type, 4))
        return AVIERR_FILEREAD;
      FOURCC t = GetLE32(type);
      if (t == kHdrl && !haveHdrl) {
        haveHdrl = true;
        if (fileSize - c.data() < c.size)
          return AVIERR_BADFORMAT;  // cut inside the headers
        HRESULT hr = ParseHdrl(src, c, fileSize, out, headers);
        if (Failed(hr))
          return hr;
      } else if (t == kMovi && !haveMovi) {
        haveMovi = true;
        movi = c;
      }
    } else if (c.id == kIdx1 && !haveIdx) {
      haveIdx = true;
      idx = c;
      out.idx1BeforeMovi = !haveMovi;
    }
    // A chunk cut off by the end of the file is the last one. It has been noted above by then, so
    // a file with an incomplete movi list still opens.
    if (c.size > fileSize - c.data())
      break;
    std::uint64_t next = c.next();
    if (next > walkEnd)
      break;
    pos = next;
  }
  if (!haveHdrl)
    return AVIERR_BADFORMAT;
  out.kind = Container::Avi;
  out.streams.resize(headers.size());
  if (haveMovi) {
    out.moviHeader = movi.pos;
    // moviEnd is clipped to the file for scanning. The declared end is kept unclipped so that
    // CheckAviContinuable can recognise a list that was cut short.
    out.moviEnd = std::min<std::uint64_t>(movi.data() + movi.size, fileSize);
    out.moviDeclaredEnd = movi.data() + movi.size;
  }
  bool indexed = false;
  // The index is used only when it is complete and has at least one entry; otherwise the movi list
  // is scanned. An index that is used but turns out to be inconsistent fails the parse instead of
  // falling back.
  if (haveIdx && idx.size >= 16 && fileSize - idx.data() >= idx.size) {
    // movi.data() is the position of the movi fourcc, from which relative index offsets count.
    HRESULT hr = ReadIndex(src, idx, fileSize, movi.data(), haveMovi, out.streams, out.paletteChanges);
    if (Failed(hr))
      return hr;
    indexed = true;
  }
  if (!indexed && haveMovi) {
    for (auto& s : out.streams)
      s.pieces.clear(), s.ends.clear();
    out.paletteChanges = false;
    ScanMovi(src, movi.data() + 4, out.moviEnd, fileSize, out.streams, out.paletteChanges, 0);
  }
  // A file past the first form's size limit goes on in "AVIX" forms, each
  // with a movi list, which idx1 (the first form's index) does not cover:
  // their chunks follow in file order. An idx1 that already points past the
  // first form is taken as it is.
  bool indexedBeyond = false;
  for (const auto& s : out.streams)
    for (const DataPiece& p : s.pieces)
      indexedBeyond = indexedBeyond || p.offset > walkEnd;
  // Steps over the pad byte of a first form with an odd length. When the first form's size was not
  // valid, walkEnd is the end of the file and no further form is looked for.
  std::uint64_t part = walkEnd + (walkEnd & 1u);
  Chunk r;
  while (haveMovi && !indexedBeyond && ReadChunkHeader(src, part, fileSize, r) && r.id == kRIFF && r.size >= 4 &&
         fileSize - r.data() >= 4) {
    std::uint8_t form[4];
    if (!src.ReadAt(r.data(), form, 4))
      return AVIERR_FILEREAD;
    if (GetLE32(form) != mmioFOURCC('A', 'V', 'I', 'X'))
      break;
    const std::uint64_t partEnd = std::min<std::uint64_t>(r.data() + r.size, fileSize);
    std::uint64_t at = r.data() + 4;
    Chunk m;
    while (ReadChunkHeader(src, at, partEnd, m)) {
      std::uint8_t type[4];
      if (m.id == kLIST && m.size >= 4 && partEnd - m.data() >= 4 && src.ReadAt(m.data(), type, 4) &&
          GetLE32(type) == kMovi)
        ScanMovi(src, m.data() + 4, std::min<std::uint64_t>(m.data() + m.size, partEnd), fileSize, out.streams,
                 out.paletteChanges, 0);
      if (m.size > fileSize - m.data())
        break;
      at = m.next();
    }
    if (r.size > fileSize - r.data())
      break;
    part = r.next();
  }
  // Comes last because further forms may still add pieces, and the lengths depend on them.
  for (std::size_t i = 0; i < headers.size(); ++i) {
    HRESULT hr = FinishAviStream(headers[i], out.streams[i]);
    if (Failed(hr))
      return hr;
  }
  return S_OK;
}

}  // namespace

// Entry point: resets out, checks the RIFF header and dispatches on the form type. After a failure
// out may be partly filled and should not be used.
HRESULT ParseRiff(const ByteSource& src, ParsedFile& out) {
  out = ParsedFile{};
  std::uint64_t fileSize = src.Size();
  out.fileSize = fileSize;
  std::uint8_t h[12];
  if (fileSize < 12 || !src.ReadAt(0, h, 12) || GetLE32(h) != kRIFF)
    return AVIERR_BADFORMAT;
  std::uint64_t riffEnd = 8ull + GetLE32(h + 4);
  // The stated size must cover the form type and end within the file; 0xFFFFFFFF is not accepted
  // as a size. Otherwise the walk goes to the end of the file, which lets a recording open whose
  // sizes were never filled in. A 1044-byte file with size 1036 is valid, as 8 + 1036 = 1044.
  bool riffSizeValid = GetLE32(h + 4) >= 4 && riffEnd <= fileSize && GetLE32(h + 4) != 0xFFFFFFFFu;
  std::uint64_t walkEnd = riffSizeValid ? riffEnd : fileSize;
  out.walkEnd = walkEnd;
  FOURCC form = GetLE32(h + 8);
  if (form == kWAVE)
    return ParseWave(src, fileSize, walkEnd, riffSizeValid, out);
  if (form == kAVI)
    return ParseAvi(src, fileSize, walkEnd, out);
  return AVIERR_BADFORMAT;
}

// Decides whether an AVI can be cut at the end of its movi list and written on with a new index.
// Needs a ParsedFile from a successful ParseRiff on the same source. Layouts that can't be
// continued give AVIERR_UNSUPPORTED, and a failed read gives AVIERR_FILEREAD.
HRESULT CheckAviContinuable(const ByteSource& src, const ParsedFile& f) {
  // moviHeader 0 means no movi list, since offset 0 holds the RIFF header. An index in front of
  // the movi list would survive the cut, so such a file is refused too.
  if (f.kind != Container::Avi || f.moviHeader == 0 || !f.onlyIndexAfterMovi || f.idx1BeforeMovi)
    return AVIERR_UNSUPPORTED;
  // The rewritten index is made from the streams' pieces: palette changes,
  // which are none, would drop out of it.
  if (f.paletteChanges)
    return AVIERR_UNSUPPORTED;
  // The file is cut at the end of the movi list: it must be whole, and
  // nothing a reader could use may stand behind the RIFF form.
  if (f.moviDeclaredEnd > f.fileSize || f.fileSize - f.walkEnd > 1)
    return AVIERR_UNSUPPORTED;
  if (f.fileSize > 0xFFFFFFFFull)
    return AVIERR_UNSUPPORTED;  // beyond what idx1's 32-bit offsets reach
  // The list header takes 8 bytes and the movi fourcc 4, so the first chunk header is 12 bytes in
  // and the earliest possible piece 8 bytes after that.
  const std::uint64_t firstChunk = f.moviHeader + 12;
  for (std::size_t i = 0; i < f.streams.size(); ++i) {
    const ParsedStream& s = f.streams[i];
    if (s.strhOffset == 0)
      return AVIERR_UNSUPPORTED;
    for (const DataPiece& p : s.pieces) {
      // The rewritten index names each piece by the chunk in front of it: that
      // chunk must be this stream's, hold exactly the piece, and lie inside
      // the movi list.
      if (p.offset < firstChunk + 8 || p.offset > f.moviEnd || f.moviEnd - p.offset < p.size)
        return AVIERR_UNSUPPORTED;
      std::uint8_t h[8];
      if (!src.ReadAt(p.offset - 8, h, 8))
        return AVIERR_FILEREAD;
      if (StreamNumberOf(GetLE32(h)) != static_cast<int>(i) || GetLE32(h + 4) != p.size)
        return AVIERR_UNSUPPORTED;
    }
  }
  return S_OK;
}

// Reads up to count samples from position start, which counts from the stream's dwStart. Without a
// buffer it only reports how many bytes and samples would be read. Both results are set to 0 first
// and filled in only on success, so they stay 0 on errors and for a start at or past the end,
// which returns S_OK.
HRESULT ReadSamples(const ByteSource& src, const ParsedStream& s, std::int32_t start, std::int32_t count,
                    void* buffer, std::int32_t cbBuffer, std::int32_t* bytes, std::int32_t* samples) {
  if (bytes)
    *bytes = 0;
  if (samples)
    *samples = 0;
  const AVISTREAMINFOW& info = s.info;
  if (start < 0 || static_cast<std::uint32_t>(start) < info.dwStart || cbBuffer < 0)
    return AVIERR_BADPARAM;
  std::uint64_t first = static_cast<std::uint32_t>(start) - info.dwStart;
  if (first >= info.dwLength)
    return S_OK;
  std::uint64_t avail = info.dwLength - first;
  // -1 (or any negative count) asks for as many samples as fit.
  std::uint64_t n = count < 0 ? avail : std::min<std::uint64_t>(static_cast<std::uint64_t>(count), avail);
  constexpr std::uint64_t kMaxBytes = 0x7FFFFFFFu;
  if (info.dwSampleSize > 0) {
    std::uint64_t ss = info.dwSampleSize;
    if (!buffer) {
      // The byte count is returned as a signed 32-bit number, so n is reduced to what it can
      // express.
      n = std::min<std::uint64_t>(n, kMaxBytes / ss);
      if (bytes) *bytes = static_cast<std::int32_t>(n * ss);
      if (samples) *samples = static_cast<std::int32_t>(n);
      return S_OK;
    }
    // Only whole samples are delivered: a 10-byte buffer with 4-byte samples takes 2 of them, 8
    // bytes. A buffer too small for even one is an error, unless no samples were asked for.
    std::uint64_t fit = static_cast<std::uint64_t>(cbBuffer) / ss;
    if (n > 0 && fit == 0)
      return AVIERR_BUFFERTOOSMALL;
    n = std::min(n, fit);
    std::uint64_t from = first * ss, total = n * ss, done = 0;
    // Find the piece holding byte "from" and copy across pieces.
    std::size_t k = static_cast<std::size_t>(std::upper_bound(s.ends.begin(), s.ends.end(), from) - s.ends.begin());
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (done < total && k < s.pieces.size()) {
      std::uint64_t pieceStart = s.ends[k] - s.pieces[k].size;
      // Non-zero only for the first piece touched; later ones are read from their start.
      std::uint64_t within = from + done - pieceStart;
      std::uint64_t take = std::min<std::uint64_t>(s.pieces[k].size - within, total - done);
      if (!src.ReadAt(s.pieces[k].offset + within, out + done, static_cast<std::size_t>(take)))
        return AVIERR_FILEREAD;
      done += take;
      ++k;
    }
    if (done < total)
      return AVIERR_FILEREAD;
    if (bytes) *bytes = static_cast<std::int32_t>(total);
    if (samples) *samples = static_cast<std::int32_t>(n);
    return S_OK;
  }
  // One chunk per sample: whole chunks while they fit.
  std::uint64_t limit = buffer ? static_cast<std::uint64_t>(cbBuffer) : kMaxBytes;
  std::uint64_t total = 0, taken = 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  for (; taken < n; ++taken) {
    // The index stays in range because the length of such a stream was limited to the number of
    // pieces when it was parsed.
    const DataPiece& p = s.pieces[static_cast<std::size_t>(first + taken)];
    // A chunk is never split, so reading stops in front of the first that doesn't fit. An empty
    // chunk always fits and counts as a sample of 0 bytes.
    if (total + p.size > limit)
      break;
    if (buffer && p.size && !src.ReadAt(p.offset, out + total, p.size))
      return AVIERR_FILEREAD;
    total += p.size;
  }
  if (taken == 0 && n > 0)
    return AVIERR_BUFFERTOOSMALL;
  if (bytes) *bytes = static_cast<std::int32_t>(total);
  if (samples) *samples = static_cast<std::int32_t>(taken);
  return S_OK;
}

}  // namespace avifile
