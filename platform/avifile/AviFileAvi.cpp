// The AVI writer of the file object: the headers of a new file, chunks
// appended at the end of the movi list, and the index and header counts
// written on close.
#include "platform/avifile/AviFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "rtl/ByteOrder.h"

namespace avifile {

using rtl::GetLE32;
using rtl::PutLE16;
using rtl::PutLE32;
using rtl::SetLE32;

void TAviFile::AviMainHeaderSizes(std::uint32_t& maxBytesPerSec, std::uint32_t& suggested) const {
  maxBytesPerSec = suggested = 0;
  for (std::size_t i = 0; i < parsed_.streams.size(); ++i) {
    const AVISTREAMINFOW& in = parsed_.streams[i].info;
    if (in.dwScale) {
      std::uint64_t perSec = static_cast<std::uint64_t>(in.dwRate) * std::max<std::uint32_t>(in.dwSampleSize, 1) / in.dwScale;
      maxBytesPerSec += static_cast<std::uint32_t>(std::min<std::uint64_t>(perSec, 0x7FFFFFFFu));
    }
    suggested = std::max(suggested, writeState_[i].maxChunk);
  }
}

std::vector<std::uint8_t> TAviFile::AviHeader() const {
  std::vector<std::uint8_t> strls;
  std::uint32_t maxBytesPerSec = 0, suggested = 0, totalFrames = 0, usPerFrame = 0;
  AviMainHeaderSizes(maxBytesPerSec, suggested);
  std::int32_t width = 0, height = 0;
  bool haveVideo = false;
  for (std::size_t i = 0; i < parsed_.streams.size(); ++i) {
    const ParsedStream& s = parsed_.streams[i];
    const AVISTREAMINFOW& in = s.info;
    std::vector<std::uint8_t> l;
    PutLE32(l, kLIST);
    PutLE32(l, 0);
    PutLE32(l, mmioFOURCC('s', 't', 'r', 'l'));
    PutLE32(l, mmioFOURCC('s', 't', 'r', 'h'));
    PutLE32(l, 56);
    PutLE32(l, in.fccType);
    PutLE32(l, in.fccHandler);
    PutLE32(l, in.dwFlags);
    PutLE16(l, in.wPriority);
    PutLE16(l, in.wLanguage);
    PutLE32(l, in.dwInitialFrames);
    PutLE32(l, in.dwScale);
    PutLE32(l, in.dwRate);
    PutLE32(l, in.dwStart);
    PutLE32(l, in.dwLength);
    PutLE32(l, writeState_[i].maxChunk);
    PutLE32(l, in.dwQuality);
    PutLE32(l, in.dwSampleSize);
    PutLE16(l, static_cast<std::uint16_t>(in.rcFrame.left));
    PutLE16(l, static_cast<std::uint16_t>(in.rcFrame.top));
    PutLE16(l, static_cast<std::uint16_t>(in.rcFrame.right));
    PutLE16(l, static_cast<std::uint16_t>(in.rcFrame.bottom));
    PutLE32(l, mmioFOURCC('s', 't', 'r', 'f'));
    PutLE32(l, static_cast<std::uint32_t>(s.format.size()));
    l.insert(l.end(), s.format.begin(), s.format.end());
    if (s.format.size() & 1u)
      l.push_back(0);
    std::size_t nameLen = 0;
    while (nameLen < 63 && in.szName[nameLen])
      ++nameLen;
    if (nameLen) {
      PutLE32(l, mmioFOURCC('s', 't', 'r', 'n'));
      PutLE32(l, static_cast<std::uint32_t>(nameLen + 1));
      for (std::size_t k = 0; k < nameLen; ++k)
        l.push_back(in.szName[k] < 256 ? static_cast<std::uint8_t>(in.szName[k]) : '?');
      l.push_back(0);
      if ((nameLen + 1) & 1u)
        l.push_back(0);
    }
    SetLE32(l.data() + 4, static_cast<std::uint32_t>(l.size() - 8));
    strls.insert(strls.end(), l.begin(), l.end());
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
  PutLE32(h, kRIFF);
  PutLE32(h, 0);
  PutLE32(h, mmioFOURCC('A', 'V', 'I', ' '));
  PutLE32(h, kLIST);
  PutLE32(h, static_cast<std::uint32_t>(4 + 8 + 56 + strls.size()));
  PutLE32(h, mmioFOURCC('h', 'd', 'r', 'l'));
  PutLE32(h, mmioFOURCC('a', 'v', 'i', 'h'));
  PutLE32(h, 56);
  PutLE32(h, usPerFrame);
  PutLE32(h, maxBytesPerSec);
  PutLE32(h, 0);
  PutLE32(h, AVIF_HASINDEX);
  PutLE32(h, totalFrames);
  PutLE32(h, 0);
  PutLE32(h, static_cast<std::uint32_t>(parsed_.streams.size()));
  PutLE32(h, suggested);
  PutLE32(h, static_cast<std::uint32_t>(std::max(width, 0)));
  PutLE32(h, static_cast<std::uint32_t>(std::max(height, 0)));
  for (int i = 0; i < 4; ++i)
    PutLE32(h, 0);
  h.insert(h.end(), strls.begin(), strls.end());
  PutLE32(h, kLIST);
  PutLE32(h, 4);
  PutLE32(h, mmioFOURCC('m', 'o', 'v', 'i'));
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
    if (!Truncate(0) || !WriteAll(0, h.data(), h.size()))
      return AVIERR_FILEWRITE;
    parsed_.moviHeader = h.size() - 12;
    moviFourcc_ = h.size() - 4;
    writePos_ = h.size();
    indexBase_ = moviFourcc_;
    index_.clear();
  } else {
    // Continue an existing file (one CheckAviContinuable accepted when it was
    // opened): the index at its end is rewritten on close.
    if (parsed_.moviHeader == 0 || !parsed_.onlyIndexAfterMovi || parsed_.paletteChanges)
      return AVIERR_UNSUPPORTED;
    moviFourcc_ = parsed_.moviHeader + 8;
    // Chunks start on even offsets: a movi list of odd size gets its pad byte.
    writePos_ = parsed_.moviEnd + (parsed_.moviEnd & 1u);
    indexBase_ = moviFourcc_;
    // The existing chunks become the start of the new index, in file order
    // where each stream's own order allows it: a stream's pieces keep their
    // order, whatever order the old index gave them.
    std::vector<std::size_t> next(parsed_.streams.size(), 0);
    for (;;) {
      std::size_t pick = parsed_.streams.size();
      for (std::size_t i = 0; i < parsed_.streams.size(); ++i) {
        const auto& pieces = parsed_.streams[i].pieces;
        if (next[i] < pieces.size() &&
            (pick == parsed_.streams.size() ||
             pieces[next[i]].offset < parsed_.streams[pick].pieces[next[pick]].offset))
          pick = i;
      }
      if (pick == parsed_.streams.size())
        break;
      const DataPiece& p = parsed_.streams[pick].pieces[next[pick]++];
      std::uint8_t id[4];
      if (!src_->ReadAt(p.offset - 8, id, 4))
        return AVIERR_FILEREAD;
      index_.push_back({GetLE32(id), p.flags, static_cast<std::uint32_t>(p.offset - 8 - moviFourcc_), p.size});
    }
    if (!Truncate(writePos_))
      return AVIERR_FILEWRITE;
  }
  aviAppendFrom_ = writePos_;
  aviKeptEntries_ = index_.size();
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
  std::uint8_t h[8];  // the chunk's header, on the stack: one is written per sample
  SetLE32(h, ckid);
  SetLE32(h + 4, static_cast<std::uint32_t>(bytes));
  dirty_ = true;  // even a failed write may have changed the file
  if (!WriteAll(writePos_, h, 8) ||
      (bytes && !WriteAll(writePos_ + 8, buffer, static_cast<std::size_t>(bytes))))
    return AVIERR_FILEWRITE;
  if (bytes & 1u) {
    std::uint8_t pad = 0;
    if (!WriteAll(writePos_ + 8 + bytes, &pad, 1))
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

void TAviFile::AviDropUnwritten(std::uint64_t reached) {
  if (!aviPrepared_)
    return;
  // Chunks go in file order: the index's tail is what did not get there.
  bool dropped = false;
  while (index_.size() > aviKeptEntries_) {
    const IndexEntry& e = index_.back();
    const std::uint64_t at = indexBase_ + e.offset;
    if (at + 8 + e.size + (e.size & 1u) <= reached)
      break;
    const std::size_t n = static_cast<std::size_t>(((e.ckid & 0xFFu) - '0') * 10 + (((e.ckid >> 8) & 0xFFu) - '0'));
    if (n < parsed_.streams.size() && !parsed_.streams[n].pieces.empty()) {
      ParsedStream& s = parsed_.streams[n];
      const std::uint32_t count = s.info.dwSampleSize ? e.size / s.info.dwSampleSize : 1;
      s.info.dwLength -= std::min(count, s.info.dwLength);
      s.pieces.pop_back();
      s.ends.pop_back();
    }
    writePos_ = at;
    index_.pop_back();
    dropped = true;
  }
  if (created_ && reached < aviAppendFrom_) {
    // Not even the headers got there: they are written again on finishing.
    aviPrepared_ = false;
    dropped = true;
  }
  if (!dropped)
    return;
  dirty_ = true;
  if (created_) {
    // The largest chunk left is each stream's suggested buffer size.
    for (std::size_t i = 0; i < parsed_.streams.size(); ++i) {
      std::uint32_t largest = 0;
      for (const DataPiece& p : parsed_.streams[i].pieces)
        largest = std::max(largest, p.size);
      writeState_[i].maxChunk = largest;
      parsed_.streams[i].info.dwSuggestedBufferSize = largest;
    }
  }
}

bool TAviFile::AviFinish() {
  if (created_ && !aviPrepared_) {
    if (Failed(AviPrepare()))
      return false;
  }
  if (!aviPrepared_ || !dirty_)
    return true;
  const std::uint64_t indexBytes = 8 + 16 * static_cast<std::uint64_t>(index_.size());
  const std::uint64_t end = writePos_ + indexBytes;
  std::uint64_t moviHeader = moviFourcc_ - 8;
  // Without room for the index, the file still ends with the last chunk and
  // its sizes and headers state the chunks; readers then find them by walking
  // the movi list.
  const bool room = Truncate(end);
  if (!room)
    Truncate(writePos_);
  bool ok = Write32At(4, static_cast<std::uint32_t>((room ? end : writePos_) - 8));
  ok = Write32At(moviHeader + 4, static_cast<std::uint32_t>(writePos_ - moviHeader - 8)) && ok;
  // The main header's flags say whether an index follows the movi list.
  auto setIndexed = [&](bool indexed) {
    if (created_)
      return Write32At(kCreatedAvihFlags, indexed ? AVIF_HASINDEX : 0);
    std::uint8_t f[4];
    if (!parsed_.avihOffset || !src_->ReadAt(parsed_.avihOffset + 12, f, 4))
      return !parsed_.avihOffset;
    const std::uint32_t flags = GetLE32(f);
    return Write32At(parsed_.avihOffset + 12, indexed ? flags | AVIF_HASINDEX : flags & ~std::uint32_t(AVIF_HASINDEX));
  };
  if (created_) {
    std::vector<std::uint8_t> h = AviHeader();
    h.resize(h.size() - 12);  // up to the movi list, which is already right
    ok = WriteAll(12, h.data() + 12, h.size() - 12) && ok;
  } else {
    for (std::size_t i = 0; i < parsed_.streams.size(); ++i) {
      const ParsedStream& s = parsed_.streams[i];
      if (s.strhOffset) {
        ok = Write32At(s.strhOffset + 32, s.info.dwLength) && ok;
        ok = Write32At(s.strhOffset + 36, writeState_[i].maxChunk) && ok;
      }
      // An extended index covers only the old chunks: it is blanked out so
      // that readers use the rewritten one.
      if (s.indxHeader)
        ok = WriteAll(s.indxHeader, "JUNK", 4) && ok;
    }
    // The main header's total frames count the first video stream (the first
    // stream without video), as a new file's header does.
    const ParsedStream* counted = nullptr;
    for (const ParsedStream& s : parsed_.streams)
      if (!counted && s.info.fccType == streamtypeVIDEO)
        counted = &s;
    if (!counted && !parsed_.streams.empty())
      counted = &parsed_.streams[0];
    if (parsed_.avihOffset && counted)
      ok = Write32At(parsed_.avihOffset + 16, counted->info.dwLength) && ok;
    // Its buffer size and bytes per second cover every chunk, old and new,
    // as a new file's do; a larger value the file stated stays.
    if (parsed_.avihOffset) {
      std::uint32_t sizes[2];
      AviMainHeaderSizes(sizes[0], sizes[1]);
      for (int k = 0; k < 2; ++k) {
        const std::uint64_t at = parsed_.avihOffset + (k == 0 ? 4 : 28);
        std::uint8_t v[4];
        if (src_->ReadAt(at, v, 4) && GetLE32(v) < sizes[k])
          ok = Write32At(at, sizes[k]) && ok;
      }
    }
  }
  if (!room || !created_)  // a created file's header already promises the index
    ok = setIndexed(room) && ok;
  if (!room)
    return false;
  // Readers tell offsets relative to the movi list from absolute ones by
  // looking for the first entry's chunk id at the offset taken as absolute.
  // Where the file happens to hold that id there, the index is written with
  // absolute offsets, which cannot be mistaken.
  std::uint32_t base = 0;
  if (!index_.empty()) {
    const IndexEntry& first = index_.front();
    std::uint8_t id[4];
    if (first.offset + 8ull <= end && src_->ReadAt(first.offset, id, 4) && GetLE32(id) == first.ckid)
      base = static_cast<std::uint32_t>(indexBase_);
  }
  std::vector<std::uint8_t> idx;
  PutLE32(idx, mmioFOURCC('i', 'd', 'x', '1'));
  PutLE32(idx, static_cast<std::uint32_t>(16 * index_.size()));
  for (const auto& e : index_) {
    PutLE32(idx, e.ckid);
    PutLE32(idx, e.flags);
    PutLE32(idx, e.offset + base);
    PutLE32(idx, e.size);
  }
  if (WriteAll(writePos_, idx.data(), idx.size()))
    return ok;
  // The room was there but the index did not go in (a full disk): as without
  // room.
  Truncate(writePos_);
  Write32At(4, static_cast<std::uint32_t>(writePos_ - 8));
  setIndexed(false);
  return false;
}

}  // namespace avifile
