// The WAVE/AVI file source: one output pin per audio stream of a RIFF file,
// each in the stream's own format, delivering whole blocks from a streaming
// thread of its own while the filter is active, one per uncompressed (RGB)
// video stream, delivering one frame per sample, and one per text stream
// (captions), delivering one chunk per sample.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "directshow/DSBaseClass.h"
#include "platform/avifile/RiffReader.h"
#include "platform/dshow/DShowFFmpeg.h"
#include "platform/dshow/DShowGraph.h"
#include "platform/dshow/DShowInternal.h"
#include "platform/dshow/DShowSeeking.h"

namespace dshow {
namespace {

// Blocks in one delivered sample: about 16 KiB.
constexpr std::uint32_t TargetBytes = 16384;
// The file is read ahead in pieces of this size.
constexpr std::size_t ReadAheadBytes = 256 * 1024;

// A streaming thread's reads, served from a piece of the file read ahead: a
// system call per sample costs more than copying the sample from memory.
// One thread's alone.
class TReadAhead final : public avifile::ByteSource {
public:
  explicit TReadAhead(const avifile::ByteSource& file) : FFile(file) {}
  std::uint64_t Size() const override { return FFile.Size(); }
  bool ReadAt(std::uint64_t offset, void* dst, std::size_t n) const override {
    if (n >= ReadAheadBytes)
      return FFile.ReadAt(offset, dst, n);
    if (offset < FStart || offset - FStart > FHave || n > FHave - (offset - FStart)) {
      const std::uint64_t size = FFile.Size();
      const std::size_t want =
          offset < size ? static_cast<std::size_t>(std::min<std::uint64_t>(ReadAheadBytes, size - offset)) : 0;
      FHave = 0;
      if (want < n)
        return FFile.ReadAt(offset, dst, n);  // past the end as the file knows it
      FPiece.resize(ReadAheadBytes);
      if (!FFile.ReadAt(offset, FPiece.data(), want))
        return false;
      FStart = offset;
      FHave = want;
    }
    std::memcpy(dst, FPiece.data() + (offset - FStart), n);
    return true;
  }

private:
  const avifile::ByteSource& FFile;
  mutable std::vector<std::uint8_t> FPiece;
  mutable std::uint64_t FStart = 0;
  mutable std::size_t FHave = 0;
};

class TWaveSource;

// An uncompressed RGB video stream the video renderer can show: its frame
// timing (one frame a "block" of the largest frame's size). False for any
// other stream, a format block too short, sizes out of reason or no frames.
bool RgbVideoTiming(const avifile::ParsedStream& s, avifile::AudioTiming& timing) {
  if (s.info.fccType != streamtypeVIDEO || s.format.size() < sizeof(BITMAPINFOHEADER) || s.info.dwRate == 0 ||
      s.info.dwScale == 0 || s.pieces.empty())
    return false;
  BITMAPINFOHEADER bih;
  std::memcpy(&bih, s.format.data(), sizeof bih);
  constexpr std::int32_t MaxSide = 16384;
  if (bih.biCompression != BI_RGB || (bih.biBitCount != 24 && bih.biBitCount != 32) || bih.biWidth <= 0 ||
      bih.biWidth > MaxSide || bih.biHeight == 0 || bih.biHeight < -MaxSide || bih.biHeight > MaxSide)
    return false;
  std::uint32_t largest = 0;
  for (const avifile::DataPiece& p : s.pieces)
    largest = std::max(largest, p.size);
  if (largest == 0)
    return false;
  timing = avifile::AudioTiming{};
  timing.samplesPerBlock = 1;
  timing.blockAlign = largest;
  timing.scale = s.info.dwScale;
  timing.rate = s.info.dwRate;
  return true;
}

// A text stream (captions, one chunk each): the timing of its chunks, a
// "block" the largest chunk's size. False for any other stream, zero rates or
// no chunks.
bool TextTiming(const avifile::ParsedStream& s, avifile::AudioTiming& timing) {
  if (s.info.fccType != streamtypeTEXT || s.info.dwRate == 0 || s.info.dwScale == 0 || s.pieces.empty())
    return false;
  std::uint32_t largest = 1;  // a sample of empty captions still needs a buffer
  for (const avifile::DataPiece& p : s.pieces)
    largest = std::max(largest, p.size);
  timing = avifile::AudioTiming{};
  timing.samplesPerBlock = 1;
  timing.blockAlign = largest;
  timing.scale = s.info.dwScale;
  timing.rate = s.info.dwRate;
  return true;
}

class TWavePin final : public TDSBaseOutputPin, public TMediaTimeSeeking {
public:
  TWavePin(TWaveSource* filter, HRESULT& hr, const std::u16string& name, const avifile::ParsedStream* stream,
           const avifile::AudioTiming& timing);
  ~TWavePin() override {
    std::lock_guard g(FThreadLock);
    StopThread();
  }
  DS_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(const GUID& iid, void** obj) override {
    if (iid == IMediaSeeking::IID)
      return GetInterface(static_cast<IMediaSeeking*>(this), obj);
    return TDSBaseOutputPin::NonDelegatingQueryInterface(iid, obj);
  }

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
    DSMediaTypeHolder own;
    GetMediaType(0, &own.mt);
    return mt->majortype == own.mt.majortype && mt->subtype == own.mt.subtype && mt->formattype == own.mt.formattype
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(Integer pos, AM_MEDIA_TYPE* mt) override {
    if (pos != 0)
      return VFW_S_NO_MORE_ITEMS;
    DSInitMediaType(*mt);
    if (IsVideo())
      return GetVideoType(mt);
    if (IsText()) {
      mt->majortype = MEDIATYPE_Text;
      mt->subtype = GUID_NULL;
      mt->lSampleSize = 0;
      mt->formattype = FORMAT_None;
      return S_OK;
    }
    mt->majortype = MEDIATYPE_Audio;
    mt->subtype = MEDIASUBTYPE_PCM;
    mt->subtype.D1 = FTiming.tag;
    mt->bFixedSizeSamples = TRUE;
    mt->lSampleSize = FTiming.blockAlign;
    return SetWaveFormatBlock(mt, FStream->format);
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
    ALLOCATOR_PROPERTIES want{std::max(request->cBuffers, 4L), static_cast<long>(BlocksPerSample() * FTiming.blockAlign),
                              std::max(request->cbAlign, 1L), request->cbPrefix};
    ALLOCATOR_PROPERTIES got{};
    const HRESULT hr = alloc->SetProperties(&want, &got);
    if (Failed(hr))
      return hr;
    return got.cbBuffer < want.cbBuffer ? E_FAIL : S_OK;
  }
  HRESULT Active() override {
    const HRESULT hr = TDSBaseOutputPin::Active();
    if (Failed(hr) || !IsConnected())
      return hr;
    std::lock_guard g(FThreadLock);
    StartThread();
    return S_OK;
  }
  HRESULT Inactive() override {
    FStop = true;
    const HRESULT hr = TDSBaseOutputPin::Inactive();  // decommits: a waiting GetDeliveryBuffer returns
    std::lock_guard g(FThreadLock);
    StopThread();
    return hr;
  }

  // Seeking in media time.
  REFERENCE_TIME SeekDuration() override { return BlockTime(TotalBlocks()); }
  REFERENCE_TIME SeekCurrent() override { return BlockTime(FStartBlock.load()); }
  HRESULT SeekTo(REFERENCE_TIME target) override;

private:
  bool IsVideo() const { return FStream->info.fccType == streamtypeVIDEO; }
  bool IsText() const { return FStream->info.fccType == streamtypeTEXT; }
  HRESULT GetVideoType(AM_MEDIA_TYPE* mt) const;
  std::int64_t TotalBlocks() const { return FStream->info.dwLength; }
  // A video sample is one frame, a text sample one caption (blockAlign is the
  // largest one's size).
  std::uint32_t BlocksPerSample() const {
    return IsVideo() || IsText() ? 1 : std::max<std::uint32_t>(1, TargetBytes / FTiming.blockAlign);
  }
  // Time of a block index in 100 ns units.
  REFERENCE_TIME BlockTime(std::int64_t block) const {
    return DSMulDiv64(block * static_cast<std::int64_t>(FTiming.scale), 10000000, FTiming.rate, 0);
  }
  // Under FThreadLock: a seek (IMediaSeeking, called from any thread) and a
  // stop of the filter must not join or replace the thread at once.
  void StartThread() {
    StopThread();
    FStop = false;
    FThread = std::thread([this] { Stream(); });
  }
  void StopThread() {
    FStop = true;
    if (FThread.joinable())
      FThread.join();
  }
  void Stream() noexcept;

  TWaveSource* FSource;
  const avifile::ParsedStream* FStream;
  avifile::AudioTiming FTiming;
  std::atomic<std::int64_t> FStartBlock{0};
  std::atomic<bool> FStop{false};
  std::mutex FThreadLock;  // over FThread; the streaming thread never takes it
  std::thread FThread;
  TReadAhead FReader;  // the streaming thread's
};

// The filter. It owns the file (descriptor and parse) for its lifetime.
class TWaveSource final : public TDSBaseFilter {
public:
  TWaveSource(int fd, avifile::ParsedFile parsed)
      : TDSBaseFilter("WAVE/AVI source", nullptr, GUID_NULL), FFd(fd), FFile(fd), FParsed(std::move(parsed)) {
    int audio = 0;
    for (const avifile::ParsedStream& s : FParsed.streams) {
      if (s.info.fccType != streamtypeAUDIO)
        continue;
      std::vector<std::uint8_t> normalised;
      avifile::AudioTiming timing;
      if (Failed(avifile::CheckAudioFormat(s.format.data(), s.format.size(), normalised, timing)) ||
          timing.blockAlign == 0 || timing.rate == 0)
        continue;
      HRESULT hr = S_OK;
      const std::u16string name = audio == 0 ? u"Output" : u"Output " + com::ToWide(std::to_string(audio + 1));
      FPins.emplace_back(Create<TWavePin>(this, hr, name, &s, timing));
      ++audio;
    }
    int video = 0;
    for (const avifile::ParsedStream& s : FParsed.streams) {
      avifile::AudioTiming timing;
      if (!RgbVideoTiming(s, timing))
        continue;
      HRESULT hr = S_OK;
      const std::u16string name = video == 0 ? u"Video" : u"Video " + com::ToWide(std::to_string(video + 1));
      FPins.emplace_back(Create<TWavePin>(this, hr, name, &s, timing));
      ++video;
    }
    int text = 0;
    for (const avifile::ParsedStream& s : FParsed.streams) {
      avifile::AudioTiming timing;
      if (!TextTiming(s, timing))
        continue;
      HRESULT hr = S_OK;
      const std::u16string name = text == 0 ? u"Text" : u"Text " + com::ToWide(std::to_string(text + 1));
      FPins.emplace_back(Create<TWavePin>(this, hr, name, &s, timing));
      ++text;
    }
  }
  ~TWaveSource() override {
    FPins.clear();
    ::close(FFd);
  }
  Integer GetPinCount() override { return static_cast<Integer>(FPins.size()); }
  TDSBasePin* GetPin(Integer n) override {
    return n >= 0 && n < GetPinCount() ? FPins[static_cast<std::size_t>(n)].get() : nullptr;
  }
  const avifile::ByteSource& File() const { return FFile; }

private:
  int FFd;
  avifile::FileSource FFile;
  avifile::ParsedFile FParsed;
  std::vector<std::unique_ptr<TWavePin, TObjectFree>> FPins;
};

TWavePin::TWavePin(TWaveSource* filter, HRESULT& hr, const std::u16string& name, const avifile::ParsedStream* stream,
                   const avifile::AudioTiming& timing)
    : TDSBaseOutputPin("WAVE/AVI source pin", filter, filter->Lock(), hr, name),
      FSource(filter),
      FStream(stream),
      FTiming(timing),
      FReader(filter->File()) {}

HRESULT TWavePin::GetVideoType(AM_MEDIA_TYPE* mt) const {
  BITMAPINFOHEADER bih;
  std::memcpy(&bih, FStream->format.data(), sizeof bih);
  const std::size_t extra = FStream->format.size() - sizeof bih;  // a palette or masks, kept as they are
  mt->majortype = MEDIATYPE_Video;
  mt->subtype = bih.biBitCount == 32 ? MEDIASUBTYPE_RGB32 : MEDIASUBTYPE_RGB24;
  mt->bFixedSizeSamples = TRUE;
  mt->lSampleSize = FTiming.blockAlign;
  mt->formattype = FORMAT_VideoInfo;
  mt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER) + extra));
  if (!mt->pbFormat)
    return E_OUTOFMEMORY;
  mt->cbFormat = static_cast<ULONG>(sizeof(VIDEOINFOHEADER) + extra);
  VIDEOINFOHEADER vih{};
  vih.AvgTimePerFrame = BlockTime(1);
  vih.bmiHeader = bih;
  std::memcpy(mt->pbFormat, &vih, sizeof vih);
  std::memcpy(mt->pbFormat + sizeof vih, FStream->format.data() + sizeof bih, extra);
  return S_OK;
}

void TWavePin::Stream() noexcept {
  try {
    const std::int64_t first = FStartBlock.load();
    const std::int64_t total = TotalBlocks();
    DeliverNewSegment(BlockTime(first), BlockTime(total), 1.0);
    std::int64_t pos = first;
    bool discontinuity = true;
    while (!FStop && pos < total) {
      const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(BlocksPerSample(), total - pos));
      REFERENCE_TIME start = BlockTime(pos - first), stop = BlockTime(pos + count - first);
      Ref<IMediaSample> sample;
      if (Failed(GetDeliveryBuffer(sample, &start, &stop, 0)))
        return;  // decommitted: the filter stops
      BYTE* p = nullptr;
      sample->GetPointer(&p);
      std::int32_t bytes = 0, blocks = 0;
      // An AVI stream's blocks are numbered from its start (dwStart); the
      // parse keeps the sum within an int32.
      const auto at = static_cast<std::int32_t>(FStream->info.dwStart + pos);
      const HRESULT hr = avifile::ReadSamples(FReader, *FStream, at, count, p, sample->GetSize(), &bytes, &blocks);
      if (Failed(hr) || blocks <= 0) {
        FSource->NotifyEvent(EC_ERRORABORT, Failed(hr) ? hr : E_FAIL, 0);
        DeliverEndOfStream();
        return;
      }
      stop = BlockTime(pos + blocks - first);
      sample->SetTime(&start, &stop);
      sample->SetActualDataLength(bytes);
      sample->SetSyncPoint(TRUE);
      sample->SetDiscontinuity(discontinuity);
      discontinuity = false;
      if (Deliver(sample.get()) != S_OK)
        return;  // the peer refuses (stopping, flushing or failed)
      pos += blocks;
    }
    if (!FStop)
      DeliverEndOfStream();
  } catch (...) {
  }
}

HRESULT TWavePin::SeekTo(REFERENCE_TIME target) {
  // The first whole block at or after the time asked.
  const std::int64_t unit = static_cast<std::int64_t>(FTiming.scale) * 10000000;
  const std::int64_t block = DSMulDiv64(target, FTiming.rate, unit, unit - 1);
  std::lock_guard g(FThreadLock);
  const bool streaming = FThread.joinable();
  if (streaming) {
    DeliverBeginFlush();
    FStop = true;
    StopThread();
    DeliverEndFlush();
  }
  FStartBlock = std::min<std::int64_t>(block, TotalBlocks());
  if (streaming)
    StartThread();
  return S_OK;
}

}  // namespace

HRESULT CreateFileSource(const std::u16string& path, Ref<IBaseFilter>& filter) {
  filter.reset();
  const int fd = ::open(com::FromWide(path.c_str()).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return HRESULT_FROM_WIN32(2);
  avifile::FileSource src(fd);
  avifile::ParsedFile parsed;
  if (Failed(avifile::ParseRiff(src, parsed))) {
    // Not RIFF: libavformat probes the content.
    ::lseek(fd, 0, SEEK_SET);
    return CreateFFmpegSource(fd, com::FromWide(path.c_str()), filter);
  }
  try {
    filter = Make<TWaveSource, IBaseFilter>(fd, std::move(parsed));
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace dshow
