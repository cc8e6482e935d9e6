// The WAV and AVI multiplexers and the File Writer. A multiplexer writes its
// file with the RIFF writer of platform/avifile over a byte sink whose
// positioned writes go out of its output pin as samples (start time = byte
// offset, stop = offset + length); the File Writer puts them at those
// positions in its file.
//
// The file is made when the multiplexer pauses and finished (sizes, index)
// when every input ended, or when it stops. A graph stops its filters
// downstream first, so by the time a multiplexer stops, the File Writer
// downstream no longer takes samples: like any writer that lets its upstream
// finish a file, its input pin offers IStream, positioned writes that reach
// the file whatever the writer's state while the file is open (from its pause
// until the end of stream, a new pause, a new file name or its end). The
// multiplexer sends its bytes as samples while the downstream pin takes them
// and through that stream once it does not.
//
// Failed writes: the File Writer reports a sample it could not write
// (EC_ERRORABORT, once per file) and refuses the samples after it; a write
// through its stream returns the failure to the multiplexer. The multiplexer
// reports the first failed write of a file that the File Writer did not
// (finishing writes through the stream, limits of the RIFF writer), writes no
// block after it, and still finishes the file with the RIFF writer's own
// finishing, through the stream: the sizes then state the blocks written
// before the failure.
//
// The multiplexer's chunks are held back and sent in pieces of 256 KiB (see
// TPinSink); the RIFF writer counts a chunk when it is held. When held chunks
// do not get to the file, the writer forgets those past the last byte that
// did, before it finishes the file, so the sizes and the index still state
// exactly the blocks the file holds.
//
// Threads and locks: each multiplexer input pin writes from its upstream
// streaming thread under the multiplexer's write lock, which also guards the
// file; the File Writer's file and stream position are guarded by its own
// lock.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include "directshow/DSBaseClass.h"
#include "platform/avifile/AviFile.h"
#include "platform/com/ComStorage.h"
#include "platform/dshow/DShowInternal.h"
#include "rtl/ByteOrder.h"

namespace dshow {
namespace {

// The sink holds at most one delivery buffer at a time (see TPinSink), so one
// buffer is asked for. Pieces of 256 KiB take half the system calls of 128 KiB
// ones; the allocator maps a block that size but keeps it for the next commit
// when it is freed, so a graph built again does not fault in its pages anew.
constexpr long SinkBuffer = 262144;
// The held pieces start half a page past a page boundary (a prefix before the
// buffer). What is appended to a piece comes mostly from blocks that start at
// or just past a page boundary (large blocks are mapped pages), and a wave
// file's data starts a few dozen bytes into its first page: in a buffer that
// started on a page boundary each copy would store just behind where it
// loads, modulo 4 KiB, which the processor takes for a dependency between
// them (4K aliasing: such copies took 15-20 % longer).
constexpr long SinkBufferShift = 2048;
constexpr std::size_t MaxInputs = 16;

class TRiffMux;

class TMuxInput final : public TDSBaseInputPin {
public:
  TMuxInput(TRiffMux* mux, HRESULT& hr, const std::u16string& name);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT CompleteConnect(IPin* pin) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;

  // With the write lock.
  PAVISTREAM stream = nullptr;
  std::uint32_t blockAlign = 1;
  std::int32_t length = 0;  // blocks the RIFF writer took into stream
  std::vector<BYTE> held;  // bytes of a block not yet whole
  bool ended = false;

private:
  TRiffMux* FMux;
};

class TMuxOutput final : public TDSBaseOutputPin {
public:
  TMuxOutput(TRiffMux* mux, HRESULT& hr, const GUID& subtype);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
    return mt->majortype == MEDIATYPE_Stream && (mt->subtype == FSubtype || mt->subtype == GUID_NULL)
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(Integer pos, AM_MEDIA_TYPE* mt) override {
    if (pos != 0)
      return VFW_S_NO_MORE_ITEMS;
    DSInitMediaType(*mt);
    mt->majortype = MEDIATYPE_Stream;
    mt->subtype = FSubtype;
    mt->formattype = FORMAT_None;
    mt->lSampleSize = 1;
    mt->bFixedSizeSamples = TRUE;
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
    const long align = std::max(request->cbAlign, 1L);
    ALLOCATOR_PROPERTIES want{std::max(request->cBuffers, 1L), SinkBuffer, align,
                              align <= SinkBufferShift ? std::max(request->cbPrefix, SinkBufferShift)
                                                       : request->cbPrefix},
        got{};
    const HRESULT hr = alloc->SetProperties(&want, &got);
    return Failed(hr) ? hr : (got.cbBuffer > 0 ? S_OK : E_FAIL);
  }
  // Sends n bytes (zeros when data is null) to go at offset: as samples while
  // the downstream pin takes them (unless it `refused` one before), the rest
  // through its stream once it does not (it stopped before this filter, or
  // is flushing). A sample the downstream pin fails is a write that failed
  // there: `refused` is set (the pin reports its own failures) and nothing
  // more is sent.
  // `sent` tells how many of the bytes got there: the samples the
  // downstream pin took and the bytes its stream wrote.
  HRESULT Send(std::uint64_t offset, const void* data, std::size_t n, bool& refused, std::size_t& sent) {
    auto* p = static_cast<const BYTE*>(data);
    sent = 0;
    while (n > 0 && !refused) {
      Ref<IMediaSample> s;
      BYTE* dst = nullptr;
      std::size_t size = 0;
      if (!TakeBuffer(s, dst, size))
        break;
      const std::size_t k = std::min(n, size);
      if (p)
        std::memcpy(dst, p, k);
      else
        std::memset(dst, 0, k);
      bool stopped = false;
      const HRESULT hr = DeliverAt(s, offset, k, refused, stopped);
      if (stopped)
        break;  // this piece too goes through the stream
      if (hr != S_OK)
        return hr;
      offset += k;
      n -= k;
      sent += k;
      if (p)
        p += k;
    }
    return n > 0 ? SendThroughStream(offset, p, n, sent) : S_OK;
  }
  // A delivery buffer to fill, or false when there is none (the allocator
  // is not committed).
  bool TakeBuffer(Ref<IMediaSample>& s, BYTE*& data, std::size_t& size) {
    if (Failed(GetDeliveryBuffer(s, nullptr, nullptr, 0)) || !s)
      return false;
    s->GetPointer(&data);
    size = static_cast<std::size_t>(std::max(s->GetSize(), 0L));
    return data && size > 0;
  }
  // Delivers the first n bytes of s, to go at offset. `stopped` when the
  // downstream pin no longer takes samples (the bytes are to go through its
  // stream); a sample it fails sets `refused`.
  HRESULT DeliverAt(Ref<IMediaSample>& s, std::uint64_t offset, std::size_t n, bool& refused, bool& stopped) {
    s->SetActualDataLength(static_cast<long>(n));
    REFERENCE_TIME start = static_cast<REFERENCE_TIME>(offset), stop = start + static_cast<REFERENCE_TIME>(n);
    s->SetTime(&start, &stop);
    const HRESULT hr = Deliver(s.get());
    stopped = hr == S_FALSE || hr == VFW_E_WRONG_STATE;
    if (stopped || hr == S_OK)
      return S_OK;
    refused = true;
    return Failed(hr) ? hr : E_FAIL;
  }
  // Sends n bytes of a filled delivery buffer s (see Send).
  HRESULT SendBuffer(Ref<IMediaSample>& s, const BYTE* data, std::uint64_t offset, std::size_t n, bool& refused,
                     std::size_t& sent) {
    sent = 0;
    if (refused)
      return SendThroughStream(offset, data, n, sent);
    bool stopped = false;
    const HRESULT hr = DeliverAt(s, offset, n, refused, stopped);
    if (stopped)
      return SendThroughStream(offset, data, n, sent);
    if (hr == S_OK)
      sent = n;
    return hr;
  }
  // Sets the size of the downstream's file through its stream.
  HRESULT SetStreamSize(std::uint64_t size) {
    Ref<IStream> stream;
    const HRESULT hr = PeerStream(stream);
    return Failed(hr) ? hr : stream->SetSize(static_cast<ULARGE_INTEGER>(size));
  }

private:
  HRESULT PeerStream(Ref<IStream>& stream) {
    IPin* peer = ConnectedPin();
    if (!peer)
      return VFW_E_NOT_CONNECTED;
    const HRESULT hr = peer->QueryInterface(IStream::IID, stream.out());
    return Failed(hr) || !stream ? (Failed(hr) ? hr : E_NOINTERFACE) : S_OK;
  }
public:
  HRESULT SendThroughStream(std::uint64_t offset, const BYTE* p, std::size_t n, std::size_t& sent) {
    Ref<IStream> stream;
    HRESULT hr = PeerStream(stream);
    if (Succeeded(hr))
      hr = stream->Seek(static_cast<LARGE_INTEGER>(offset), STREAM_SEEK_SET, nullptr);
    if (Failed(hr))
      return hr;
    static constexpr BYTE Zeros[65536] = {};  // a finishing file grows by its index at once
    while (n > 0) {
      const ULONG k = static_cast<ULONG>(std::min<std::size_t>(n, p ? 1u << 30 : sizeof Zeros));
      ULONG done = 0;
      hr = stream->Write(p ? p : Zeros, k, &done);
      sent += std::min<ULONG>(done, k);
      if (Failed(hr) || done != k)
        return Failed(hr) ? hr : STG_E_MEDIUMFULL;
      n -= k;
      if (p)
        p += k;
    }
    return S_OK;
  }

private:
  GUID FSubtype;
};

// The byte sink of one file: positioned writes become samples. While the
// multiplexer writes its blocks (`Gather`), the chunks it appends are held
// back in a delivery buffer and handed on in pieces that end on a multiple
// of GatherBytes (file systems write whole pages far faster than a few KiB
// at a time); any other write, a truncation or the file's finishing hands on
// what is held first, so the file gets its bytes in the order the RIFF
// writer wrote them. Only a few small writes before held bytes that start
// a whole piece (a wave header's sizes, brought up to date as the data
// grows) wait behind them and follow them in the order written: the pieces
// stay whole, and sizes never reach the file before the bytes they count.
// Before the first whole piece they go at once, with what is held: the
// first sizes stated bring the first blocks to the file.
//
// It keeps the first failure of a write for the multiplexer to report,
// whether the downstream pin reported it already, and, when held bytes did
// not all get there, the end of the last of the multiplexer's blocks that
// did (`Reached`; the multiplexer marks where each block ends): the
// multiplexer then has the RIFF writer forget what lies past it, so the file
// keeps whole blocks as it would have without holding them. Once the
// downstream refused a sample, what follows goes through its stream.
class TPinSink final : public avifile::ByteSink {
public:
  static constexpr std::uint64_t GatherBytes = static_cast<std::uint64_t>(SinkBuffer);
  static constexpr std::uint64_t AllReached = UINT64_MAX;

  explicit TPinSink(TMuxOutput* pin) : FPin(pin) {}
  void Gather(bool on) { FGather = on; }
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t n) override {
    if (FClosed)
      return false;
    FLastEnd = std::max(FLastEnd, offset + n);
    auto* p = static_cast<const BYTE*>(data);
    if (FGrowFrom != NoGrowth && offset + n > FGrowFrom) {
      // The zeros a growth left to send are needed unless this write covers
      // them all (an index written into the room made for it).
      if (offset <= FGrowFrom && offset + n >= FExtent)
        FGrowFrom = NoGrowth;
      else if (!SendGrowth())
        return false;
    }
    Shadow(offset, p, n);
    if (FGather && Succeeded(FError) && FHeldBytes > 0 && FHeldAt % GatherBytes == 0 && n <= PatchBytes &&
        offset + n <= FHeldAt && FPatchCount < MaxPatches) {
      Patch& patch = FPatches[FPatchCount++];
      patch.at = offset;
      patch.n = n;
      std::memcpy(patch.bytes, p, n);
      return true;
    }
    // Held: appended bytes (past all handed on, or continuing what is held).
    if (FGather && Succeeded(FError) && (FHeldBytes == 0 ? offset >= FExtent : offset == FHeldAt + FHeldBytes)) {
      while (n > 0) {
        if (!FHeld && !FPin->TakeBuffer(FHeld, FHeldData, FHeldSize))
          break;  // nothing to hold it in: it goes at once
        if (FHeldBytes == 0)
          FHeldAt = offset;
        const std::uint64_t end = std::min(FHeldAt + FHeldSize, (FHeldAt / GatherBytes + 1) * GatherBytes);
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, end - offset));
        std::memcpy(FHeldData + FHeldBytes, p, k);
        FHeldBytes += k;
        offset += k;
        p += k;
        n -= k;
        if (FHeldAt + FHeldBytes == end && !SendHeld())
          return false;
      }
      if (n == 0)
        return true;
    }
    if (!SendHeld())
      return false;
    std::size_t sent = 0;
    if (!Check(FPin->Send(offset, p, n, FRefused, sent)))
      return false;
    FExtent = std::max(FExtent, offset + n);
    return true;
  }
  // A new file grows by zero bytes. They wait for the next write, the next
  // truncation or the end: the write that follows a growth is most often
  // the one that fills it (an AVI file's index, in the room its finishing
  // made for it), and then the zeros are not sent at all. After a failed
  // write, which may have left bytes past what the writer counts as
  // written, the size is set through the stream.
  bool Truncate(std::uint64_t size) override {
    if (FClosed || !SendHeld() || !SendGrowth())
      return false;
    FShadowKnown = std::min<std::uint64_t>(FShadowKnown, size);
    if (Failed(FError) || size < FExtent) {
      if (!Check(FPin->SetStreamSize(size)))
        return false;
    } else if (size > FExtent) {
      Shadow(FExtent, nullptr, size - FExtent);
      FGrowFrom = FExtent;
    }
    FExtent = size;
    return true;
  }
  void Flush() override {
    if (SendHeld())
      SendGrowth();
  }
  // The multiplexer wrote a whole block: it ends with the furthest byte
  // written (blocks are appended; what else is written lies before them).
  void MarkBlockEnd() {
    if (FLastEnd > FExtent)
      FMarks.push_back(FLastEnd);
    else
      FSafe = FLastEnd;
  }
  // Hands on the held bytes and lets go of their buffer; false when they did
  // not all get there.
  bool SendHeld() {
    if (FHeldBytes == 0) {
      FHeld.reset();
      return true;
    }
    const bool whole = SendHeldBytes();
    // The small writes that waited go after the bytes they followed; one
    // that fails is this file's failure as any write's is (the RIFF writer
    // puts the sizes right when it finishes).
    const std::size_t patches = std::exchange(FPatchCount, 0);
    if (whole && patches > 1) {
      // Several (a header's sizes) inside the file's first bytes go as one
      // write of what those bytes now are: the bytes between them are in
      // the file already.
      std::uint64_t from = UINT64_MAX, to = 0;
      for (std::size_t i = 0; i < patches; ++i) {
        from = std::min(from, FPatches[i].at);
        to = std::max(to, FPatches[i].at + FPatches[i].n);
      }
      if (to <= FShadowKnown && to <= FExtent) {
        std::size_t sent = 0;
        if (Check(FPin->Send(from, FShadow + from, static_cast<std::size_t>(to - from), FRefused, sent)))
          FExtent = std::max(FExtent, to);
        return whole;
      }
    }
    for (std::size_t i = 0; whole && i < patches; ++i) {
      std::size_t sent = 0;
      const Patch& patch = FPatches[i];
      if (!Check(FPin->Send(patch.at, patch.bytes, patch.n, FRefused, sent)))
        break;
      FExtent = std::max(FExtent, patch.at + patch.n);
    }
    return whole;
  }
  bool SendHeldBytes() {
    std::size_t sent = 0;
    const HRESULT hr = FPin->SendBuffer(FHeld, FHeldData, FHeldAt, FHeldBytes, FRefused, sent);
    const std::uint64_t at = FHeldAt, n = FHeldBytes;
    FHeld.reset();
    FHeldBytes = 0;
    FExtent = std::max(FExtent, at + sent);
    if (!Check(hr)) {
      if (FReached == AllReached) {
        FReached = FSafe;
        for (const std::uint64_t end : FMarks)
          if (end <= at + sent)
            FReached = end;
      }
      FMarks.clear();
      return false;
    }
    FExtent = std::max(FExtent, at + n);
    while (!FMarks.empty() && FMarks.front() <= FExtent) {
      FSafe = FMarks.front();
      FMarks.pop_front();
    }
    return true;
  }
  // Nothing more goes out: the file was finished (after a failed finish its
  // release would try again). Its length goes through the stream too: a file
  // written over a longer one ends where this one does, also while the
  // downstream filter keeps it open after a stop (a downstream that cannot
  // take it keeps what it has; the sizes written state the file).
  void Close() {
    Flush();
    if (!FClosed)
      FPin->SetStreamSize(FExtent);
    FClosed = true;
  }
  HRESULT Error() const { return FError; }
  bool Reported() const { return FRefused; }
  // Where the held bytes stopped getting there; AllReached when they all did.
  std::uint64_t Reached() const { return FReached; }

private:
  bool Check(HRESULT hr) {
    if (Failed(hr) && Succeeded(FError))
      FError = hr;
    return Succeeded(hr);
  }
  // Sends the zeros of a growth not written yet (see Truncate).
  bool SendGrowth() {
    if (FGrowFrom == NoGrowth)
      return true;
    if (!SendHeld())
      return false;
    const std::uint64_t from = std::exchange(FGrowFrom, NoGrowth);
    std::size_t sent = 0;
    return Check(FPin->Send(from, nullptr, static_cast<std::size_t>(FExtent - from), FRefused, sent));
  }
  // Keeps the bytes written at offset (zeros when p is null) that fall in
  // the file's first ShadowBytes, as long as they continue what is kept.
  void Shadow(std::uint64_t offset, const BYTE* p, std::uint64_t n) {
    if (offset >= ShadowBytes || offset > FShadowKnown)
      return;
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, ShadowBytes - offset));
    if (p)
      std::memcpy(FShadow + offset, p, k);
    else
      std::memset(FShadow + offset, 0, k);
    FShadowKnown = std::max<std::uint64_t>(FShadowKnown, offset + k);
  }

  TMuxOutput* FPin;
  std::uint64_t FExtent = 0;
  // Unless NoGrowth: the file grew from here to FExtent and the zeros are
  // not sent yet.
  static constexpr std::uint64_t NoGrowth = UINT64_MAX;
  std::uint64_t FGrowFrom = NoGrowth;
  HRESULT FError = S_OK;
  bool FRefused = false;
  bool FClosed = false;
  bool FGather = false;
  // The delivery buffer holding the bytes from FHeldAt on, not handed on yet.
  Ref<IMediaSample> FHeld;
  BYTE* FHeldData = nullptr;
  std::size_t FHeldSize = 0;
  std::size_t FHeldBytes = 0;
  std::uint64_t FHeldAt = 0;
  std::uint64_t FLastEnd = 0;          // the furthest byte written
  std::deque<std::uint64_t> FMarks;    // ends of blocks not handed on whole yet
  // Small writes before the held bytes, waiting for them (see WriteAt).
  static constexpr std::size_t PatchBytes = 16, MaxPatches = 8;
  struct Patch {
    std::uint64_t at;
    std::size_t n;
    BYTE bytes[PatchBytes];
  };
  Patch FPatches[MaxPatches];
  std::size_t FPatchCount = 0;
  // The file's first bytes as written, [0, FShadowKnown) of them.
  static constexpr std::size_t ShadowBytes = 256;
  BYTE FShadow[ShadowBytes];
  std::uint64_t FShadowKnown = 0;
  std::uint64_t FSafe = 0;             // the end of the last block handed on whole
  std::uint64_t FReached = AllReached;
};

class TRiffMux final : public TDSBaseFilter {
public:
  TRiffMux(HRESULT& hr, avifile::Container kind)
      : TDSBaseFilter(kind == avifile::Container::Wave ? "WAV Dest" : "AVI Mux", nullptr,
                      kind == avifile::Container::Wave ? CLSID_WavDest : CLSID_AviDest, hr),
        FKind(kind) {
    FOutput.reset(Create<TMuxOutput>(this, hr, kind == avifile::Container::Wave ? MEDIASUBTYPE_WAVE : MEDIASUBTYPE_Avi));
    AddInput(hr);
  }
  ~TRiffMux() override {
    CloseFile();
    FInputs.clear();
    FOutput.reset();
  }
  Integer GetPinCount() override { return static_cast<Integer>(FInputs.size() + 1); }
  TDSBasePin* GetPin(Integer n) override {
    if (n < 0 || n > static_cast<Integer>(FInputs.size()))
      return nullptr;
    return n == 0 ? static_cast<TDSBasePin*>(FOutput.get()) : FInputs[static_cast<std::size_t>(n - 1)].get();
  }

  // The AVI multiplexer keeps one free input; the WAV one has a single input.
  void InputConnected() {
    if (FKind != avifile::Container::Avi || FInputs.size() >= MaxInputs)
      return;
    for (const auto& in : FInputs)
      if (!in->IsConnected())
        return;
    HRESULT hr = S_OK;
    AddInput(hr);
  }

  HRESULT Pause() override {
    TDSLock lock(*FLock);
    if (State() == State_Stopped) {
      HRESULT hr = TDSBaseFilter::Pause();  // commits the output's allocator
      if (Succeeded(hr))
        hr = OpenFile();
      if (Failed(hr)) {
        {
          std::lock_guard g(FWriteLock);
          FFailed = true;  // the caller hears of it from this call
        }
        CloseFile();
        TDSBaseFilter::Stop();
      }
      return hr;
    }
    return TDSBaseFilter::Pause();
  }
  HRESULT Stop() override {
    TDSLock lock(*FLock);
    CloseFile();  // while the output can still deliver
    return TDSBaseFilter::Stop();
  }

  HRESULT Write(TMuxInput* in, const BYTE* data, std::size_t n) {
    std::lock_guard g(FWriteLock);
    if (!FFile || !in->stream)
      return VFW_E_WRONG_STATE;
    if (FFailed)
      return VFW_E_RUNTIME_ERROR;  // a block after a lost one would leave a gap
    // Whole blocks go to the file as one chunk; the bytes of a block not yet
    // whole wait for the rest.
    const BYTE* from = data;
    std::size_t whole = n / in->blockAlign * in->blockAlign;
    try {
      if (!in->held.empty() || whole != n) {
        in->held.insert(in->held.end(), data, data + n);
        from = in->held.data();
        whole = in->held.size() / in->blockAlign * in->blockAlign;
      }
    } catch (const std::bad_alloc&) {
      return Failure(E_OUTOFMEMORY);
    }
    if (whole == 0)
      return S_OK;
    // The stream's length is counted here: blocks are only appended, and
    // after a write that failed (the only time the writer forgets blocks)
    // nothing more is written to this file.
    FSink->Gather(true);
    std::int32_t blocks = 0;
    const HRESULT hr = AVIStreamWrite(in->stream, in->length, static_cast<std::int32_t>(whole / in->blockAlign), from,
                                      static_cast<std::int32_t>(whole), AVIIF_KEYFRAME, &blocks, nullptr);
    FSink->Gather(false);
    if (Succeeded(hr)) {
      in->length += blocks;
      FSink->MarkBlockEnd();
    }
    if (from != data)
      in->held.erase(in->held.begin(), in->held.begin() + static_cast<std::ptrdiff_t>(whole));
    return Failure(hr);
  }
  HRESULT Ended(TMuxInput* in) {
    bool all = true;
    {
      std::lock_guard g(FWriteLock);
      in->ended = true;
      for (const auto& i : FInputs)
        if (i->IsConnected() && !i->ended)
          all = false;
    }
    if (!all)
      return S_OK;
    const bool ok = FinishFile();
    return ok ? FOutput->DeliverEndOfStream() : S_OK;
  }

private:
  void AddInput(HRESULT& hr) {
    const std::u16string name = u"Input " + com::ToWide(std::to_string(FInputs.size() + 1));
    FInputs.emplace_back(Create<TMuxInput>(this, hr, name));
    IncrementPinVersion();
  }
  HRESULT OpenFile() {
    std::lock_guard g(FWriteLock);
    if (!FOutput->IsConnected())
      return VFW_E_NOT_CONNECTED;
    FFailed = false;
    FDropped = false;
    FSink = std::make_shared<TPinSink>(FOutput.get());
    // Every call on the file and its streams is made under FWriteLock.
    HRESULT hr = avifile::AVIFileCreateOnSink(&FFile, FKind, FSink, true);
    if (Failed(hr))
      return hr;
    for (const auto& in : FInputs) {
      in->ended = false;
      in->held.clear();
      in->length = 0;
      if (!in->IsConnected())
        continue;
      const AM_MEDIA_TYPE* mt = in->AMMediaType();
      std::vector<std::uint8_t> normalised;
      avifile::AudioTiming timing;
      if (Failed(avifile::CheckAudioFormat(mt->pbFormat, mt->cbFormat, normalised, timing)))
        return VFW_E_INVALIDMEDIATYPE;
      AVISTREAMINFOW info{};
      info.fccType = streamtypeAUDIO;
      info.dwScale = timing.scale;
      info.dwRate = timing.rate;
      info.dwSampleSize = timing.blockAlign;
      in->blockAlign = timing.blockAlign;
      hr = AVIFileCreateStream(FFile, &in->stream, &info);
      if (Succeeded(hr))
        hr = AVIStreamSetFormat(in->stream, 0, normalised.data(), static_cast<std::int32_t>(normalised.size()));
      if (Failed(hr))
        return hr;
    }
    return S_OK;
  }
  // Finishes the file (sizes, pad byte, index) with the writer's own
  // finishing, which stops where going on would leave the file unreadable;
  // a failing finishing write is reported as a failing block is. False when
  // there was no file, or held blocks did not get to it (their loss was
  // reported, as a failing block's is when it arrives; the stream ends as
  // after such a block, without the end of stream downstream).
  bool FinishFile() {
    std::lock_guard g(FWriteLock);
    if (!FFile)
      return false;
    const bool whole = FSink->SendHeld();
    Failure(S_OK);  // the held chunks that did not get there are forgotten first
    Failure(AVIFileEndWrite(FFile));
    FSink->Close();
    for (const auto& in : FInputs) {
      AVIStreamRelease(in->stream);
      in->stream = nullptr;
    }
    AVIFileRelease(FFile);
    FFile = nullptr;
    FSink.reset();
    return whole;
  }
  void CloseFile() { FinishFile(); }
  // With FWriteLock. The first failure of a file (hr, or a failed write of
  // the sink that the RIFF writer let pass) goes to the graph as
  // EC_ERRORABORT, unless the downstream pin reported it; later ones are
  // not news. Held chunks that did not get to the file are forgotten by the
  // RIFF writer, so that the file's sizes and index state what it holds.
  HRESULT Failure(HRESULT hr) {
    if (FSink && FFile && FSink->Reached() != TPinSink::AllReached && !FDropped) {
      FDropped = true;
      avifile::AVIFileDropUnwritten(FFile, FSink->Reached());
    }
    if (Succeeded(hr) && FSink && Failed(FSink->Error()))
      hr = FSink->Error();
    if (Succeeded(hr))
      return hr;
    if (!FFailed && !(FSink && FSink->Reported()))
      NotifyEvent(EC_ERRORABORT, FSink && Failed(FSink->Error()) ? FSink->Error() : hr, 0);
    FFailed = true;
    return hr;
  }

  avifile::Container FKind;
  std::mutex FWriteLock;
  PAVIFILE FFile = nullptr;          // with FWriteLock
  std::shared_ptr<TPinSink> FSink;  // with FWriteLock: FFile's
  bool FFailed = false;              // with FWriteLock
  bool FDropped = false;             // with FWriteLock: the RIFF writer forgot what did not get there
  std::vector<std::unique_ptr<TMuxInput, TObjectFree>> FInputs;
  std::unique_ptr<TMuxOutput, TObjectFree> FOutput;
};

TMuxOutput::TMuxOutput(TRiffMux* mux, HRESULT& hr, const GUID& subtype)
    : TDSBaseOutputPin("Mux output", mux, mux->Lock(), hr, u"Output"), FSubtype(subtype) {}

TMuxInput::TMuxInput(TRiffMux* mux, HRESULT& hr, const std::u16string& name)
    : TDSBaseInputPin("Mux input", mux, mux->Lock(), hr, name), FMux(mux) {}

HRESULT TMuxInput::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  if (mt->majortype != MEDIATYPE_Audio || mt->formattype != FORMAT_WaveFormatEx || !mt->pbFormat)
    return VFW_E_TYPE_NOT_ACCEPTED;
  std::vector<std::uint8_t> normalised;
  avifile::AudioTiming timing;
  return Succeeded(avifile::CheckAudioFormat(mt->pbFormat, mt->cbFormat, normalised, timing)) && timing.blockAlign
             ? S_OK
             : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TMuxInput::CompleteConnect(IPin* pin) {
  const HRESULT hr = TDSBaseInputPin::CompleteConnect(pin);
  if (Succeeded(hr))
    FMux->InputConnected();
  return hr;
}

// A sample without a media type of its own needs only the streaming check:
// the base pin's reading of all its properties (through IMediaSample2) is
// for the type change, which the base pin still checks when there is one
// (or when the sample cannot tell).
HRESULT TMuxInput::Receive(IMediaSample* sample) {
  if (!sample)
    return E_POINTER;
  HRESULT hr = CheckStreaming();
  if (hr != S_OK)
    return hr;
  AM_MEDIA_TYPE* type = nullptr;
  const HRESULT typed = sample->GetMediaType(&type);
  if (type)
    QBDSDeleteMediaType(type);
  if (typed != S_FALSE) {
    hr = TDSBaseInputPin::Receive(sample);
    if (hr != S_OK)
      return hr;
  }
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  const long n = sample->GetActualDataLength();
  return n > 0 ? FMux->Write(this, p, static_cast<std::size_t>(n)) : S_OK;
}

HRESULT TMuxInput::EndOfStream() {
  const HRESULT hr = CheckStreaming();
  if (hr != S_OK)
    return hr;
  return FMux->Ended(this);
}

// ----------------------------------------------------------- File Writer
class TFileWriter;

// The writer's input: samples while the filter is active, and IStream, the
// positioned writes an upstream filter finishes its file with.
class TWriterPin final : public TDSBaseInputPin, public IStream {
public:
  TWriterPin(TFileWriter* writer, HRESULT& hr);
  DS_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(const GUID& iid, void** obj) override {
    if (iid == IStream::IID || iid == ISequentialStream::IID)
      return GetInterface(static_cast<IStream*>(this), obj);
    return TDSBaseInputPin::NonDelegatingQueryInterface(iid, obj);
  }
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
    return mt->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  // A sample goes to the file at once, whatever the state: a live source may
  // deliver to it while the graph pauses.
  HRESULT ReceiveCanBlock() override { return S_FALSE; }

  // IStream over the writer's file: write-only, no transactions.
  HRESULT Read(void*, ULONG, ULONG* pcbRead) override {
    if (pcbRead)
      *pcbRead = 0;
    return STG_E_ACCESSDENIED;
  }
  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
  HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
  HRESULT SetSize(ULARGE_INTEGER libNewSize) override;
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return S_OK; }  // every write is already the file's
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
  HRESULT Clone(IStream** ppstm) override {
    if (ppstm)
      *ppstm = nullptr;
    return E_NOTIMPL;
  }

private:
  TFileWriter* FWriter;
};

class TFileWriter final : public TDSBaseFilter, public IFileSinkFilter {
public:
  explicit TFileWriter(HRESULT& hr) : TDSBaseFilter("File Writer", nullptr, CLSID_FileWriter, hr) {
    FPin.reset(Create<TWriterPin>(this, hr));
  }
  ~TFileWriter() override {
    CloseFile();
    FPin.reset();
  }
  DS_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(const GUID& iid, void** obj) override {
    if (iid == IFileSinkFilter::IID)
      return GetInterface(static_cast<IFileSinkFilter*>(this), obj);
    return TDSBaseFilter::NonDelegatingQueryInterface(iid, obj);
  }
  Integer GetPinCount() override { return 1; }
  TDSBasePin* GetPin(Integer n) override { return n == 0 ? FPin.get() : nullptr; }

  HRESULT SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override {
    if (!pszFileName)
      return E_POINTER;
    TDSLock lock(*FLock);
    if (!IsStopped())
      return VFW_E_NOT_STOPPED;
    CloseFile();
    FFileName = pszFileName;
    QBDSFreeMediaType(FType.mt);
    if (pmt)
      DSCopyMediaType(FType.mt, *pmt);
    return S_OK;
  }
  HRESULT GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override {
    if (!ppszFileName)
      return E_POINTER;
    *ppszFileName = nullptr;
    TDSLock lock(*FLock);
    if (FFileName.empty())
      return E_FAIL;
    if (pmt)
      DSCopyMediaType(*pmt, FType.mt);
    return DSDupWideString(FFileName, ppszFileName);
  }

  HRESULT Pause() override {
    TDSLock lock(*FLock);
    if (State() == State_Stopped) {
      const HRESULT hr = OpenFile();
      if (Failed(hr))
        return hr;
    }
    return TDSBaseFilter::Pause();
  }

  // A sample's bytes at the offset its start time gives. A sample that does
  // not reach the file is this filter's failure: sent to the graph once per
  // file, and the samples that follow are refused until the filter stops
  // (they would leave a gap). The file stays open for the stream, through
  // which the upstream filter finishes what it holds.
  HRESULT Write(IMediaSample* sample) {
    REFERENCE_TIME start = 0, stop = 0;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    const long n = sample->GetActualDataLength();
    const bool timed = Succeeded(sample->GetTime(&start, &stop)) && start >= 0;
    std::lock_guard g(FFileLock);
    if (FFd < 0)
      return VFW_E_WRONG_STATE;
    std::size_t done = 0;
    const HRESULT hr = timed ? WriteLocked(static_cast<std::uint64_t>(start), p,
                                           static_cast<std::size_t>(std::max(n, 0L)), done)
                             : VFW_E_SAMPLE_TIME_NOT_SET;
    if (Failed(hr)) {
      FPin->SetRunTimeError(true);
      if (!FFailed)
        NotifyEvent(EC_ERRORABORT, hr, 0);
      FFailed = true;
    }
    return hr;
  }
  // The stream's writes, at its own position. A failure goes back to the
  // caller, whose write it was.
  HRESULT StreamWrite(const void* data, ULONG n, ULONG* written) {
    if (written)
      *written = 0;
    if (!data && n > 0)
      return STG_E_INVALIDPOINTER;
    std::lock_guard g(FFileLock);
    std::size_t done = 0;
    const HRESULT hr = WriteLocked(FStreamPos, static_cast<const BYTE*>(data), n, done);
    FStreamPos += done;
    if (written)
      *written = static_cast<ULONG>(done);
    return hr;
  }
  HRESULT StreamSeek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) {
    std::lock_guard g(FFileLock);
    std::int64_t base = 0;
    if (origin == STREAM_SEEK_CUR) {
      base = static_cast<std::int64_t>(FStreamPos);
    } else if (origin == STREAM_SEEK_END) {
      if (FFd < 0)
        return VFW_E_WRONG_STATE;
      base = static_cast<std::int64_t>(FSize);
    } else if (origin != STREAM_SEEK_SET) {
      return STG_E_INVALIDFUNCTION;
    }
    if (move < 0 && base + move < 0)
      return STG_E_INVALIDFUNCTION;
    FStreamPos = static_cast<std::uint64_t>(base + move);
    if (position)
      *position = FStreamPos;
    return S_OK;
  }
  HRESULT StreamSetSize(ULARGE_INTEGER size) {
    std::lock_guard g(FFileLock);
    if (FFd < 0)
      return VFW_E_WRONG_STATE;
    if (::ftruncate(FFd, static_cast<off_t>(size)) != 0)
      return STG_E_MEDIUMFULL;
    FSize = FCutAt = size;
    return S_OK;
  }
  HRESULT StreamStat(STATSTG* st, DWORD flags) {
    if (!st)
      return STG_E_INVALIDPOINTER;
    *st = STATSTG{};
    st->type = STGTY_STREAM;
    st->grfMode = STGM_WRITE;
    std::u16string name;
    {
      std::lock_guard g(FFileLock);
      if (FFd < 0)
        return VFW_E_WRONG_STATE;
      st->cbSize = FSize;
    }
    if (!(flags & STATFLAG_NONAME)) {
      TDSLock lock(*FLock);
      return DSDupWideString(FFileName, &st->pwcsName);
    }
    return S_OK;
  }
  // The end of the stream closes the file. The graph hears of it when it
  // runs: an end that comes while paused (a short stream is all written
  // before Run reaches this filter) is told on Run.
  HRESULT Ended() {
    CloseFile();
    TDSLock lock(*FLock);
    if (State() == State_Running)
      NotifyEvent(EC_COMPLETE, S_OK, 0);
    else if (State() == State_Paused)
      FEndedWhilePaused = true;
    return S_OK;
  }
  HRESULT Run(REFERENCE_TIME start) override {
    TDSLock lock(*FLock);
    const HRESULT hr = TDSBaseFilter::Run(start);
    if (Succeeded(hr) && FEndedWhilePaused) {
      FEndedWhilePaused = false;
      NotifyEvent(EC_COMPLETE, S_OK, 0);
    }
    return hr;
  }
  HRESULT Stop() override {
    TDSLock lock(*FLock);
    FEndedWhilePaused = false;
    return TDSBaseFilter::Stop();
  }

private:
  // With FFileLock. All n bytes at offset; done tells how many reached the
  // file.
  HRESULT WriteLocked(std::uint64_t offset, const BYTE* p, std::size_t n, std::size_t& done) {
    done = 0;
    if (FFd < 0)
      return VFW_E_WRONG_STATE;
    while (done < n) {
      const ssize_t r = ::pwrite(FFd, p + done, n - done, static_cast<off_t>(offset + done));
      if (r < 0 && errno == EINTR)
        continue;
      if (r <= 0)
        return HRESULT_FROM_WIN32(r < 0 && errno == ENOSPC ? 112u : 29u);  // disk full / write fault
      done += static_cast<std::size_t>(r);
      FSize = std::max(FSize, offset + done);
    }
    return S_OK;
  }
  HRESULT OpenFile() {
    if (FFileName.empty())
      return VFW_E_NOT_CONNECTED;
    std::lock_guard g(FFileLock);
    CloseLocked();
    FFailed = false;
    FStreamPos = 0;
    FSize = 0;
    FCutAt = UINT64_MAX;
    // An existing file is written over in place and cut to what this one
    // holds when the upstream filter sets the stream's size (a multiplexer
    // does when it finished the file) or the file closes, not emptied here:
    // its pages stay in the system's cache and take the new bytes. Emptied,
    // it would be written back in full when it closes (the file system's
    // guard for files rewritten from nothing), and the next truncation or
    // removal would wait for that. Until the cut a reader may find the old
    // file's bytes past the new ones; the RIFF headers state the sizes.
    FFd = ::open(avifile::MapFileName(FFileName.c_str()).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (FFd < 0)
      return HRESULT_FROM_WIN32(errno == ENOENT ? 3u : 5u);  // path not found / access denied
    return S_OK;
  }
  // Every write went to the system at once: the closed file is whole for
  // every reader. It is not forced to the disk, as no writer of media files
  // here does; a stop would otherwise wait for the disk.
  void CloseFile() {
    std::lock_guard g(FFileLock);
    CloseLocked();
  }
  // With FFileLock: the old file's bytes past this one's go, unless the
  // stream's size was set to this length. Only a file that is no regular one
  // (a device, a pipe) cannot be cut.
  void CloseLocked() {
    if (FFd < 0)
      return;
    if (FSize != FCutAt) {
      const int cut = ::ftruncate(FFd, static_cast<off_t>(FSize));
      (void)cut;
    }
    ::close(FFd);
    FFd = -1;
  }

  std::u16string FFileName;  // with FLock
  DSMediaTypeHolder FType;   // with FLock
  bool FEndedWhilePaused = false;  // with FLock: the completion waits for Run
  std::mutex FFileLock;
  int FFd = -1;                 // with FFileLock
  bool FFailed = false;         // with FFileLock: a sample of this file failed
  std::uint64_t FStreamPos = 0;  // with FFileLock
  std::uint64_t FSize = 0;       // with FFileLock: the end of what this file holds
  std::uint64_t FCutAt = 0;      // with FFileLock: the length last set (UINT64_MAX: the old file's)
  std::unique_ptr<TWriterPin, TObjectFree> FPin;
};

TWriterPin::TWriterPin(TFileWriter* writer, HRESULT& hr)
    : TDSBaseInputPin("File Writer input", writer, writer->Lock(), hr, u"in"), FWriter(writer) {}

HRESULT TWriterPin::Receive(IMediaSample* sample) {
  if (!sample)
    return E_POINTER;
  if (!IsConnected())
    return VFW_E_NOT_CONNECTED;
  const HRESULT hr = CheckStreaming();
  return hr == S_OK ? FWriter->Write(sample) : hr;
}

HRESULT TWriterPin::EndOfStream() { return FWriter->Ended(); }

HRESULT TWriterPin::Write(const void* pv, ULONG cb, ULONG* pcbWritten) { return FWriter->StreamWrite(pv, cb, pcbWritten); }
HRESULT TWriterPin::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) {
  return FWriter->StreamSeek(dlibMove, dwOrigin, plibNewPosition);
}
HRESULT TWriterPin::SetSize(ULARGE_INTEGER libNewSize) { return FWriter->StreamSetSize(libNewSize); }
HRESULT TWriterPin::Stat(STATSTG* pstatstg, DWORD grfStatFlag) { return FWriter->StreamStat(pstatstg, grfStatFlag); }

template <class T, class... A>
HRESULT MakeFilter(IUnknown* outer, REFIID iid, void** obj, A... args) {
  if (!obj)
    return E_POINTER;
  *obj = nullptr;
  if (outer)
    return CLASS_E_NOAGGREGATION;
  try {
    HRESULT hr = S_OK;
    auto* f = Create<T>(hr, args...);
    Ref<IBaseFilter> keep(static_cast<IBaseFilter*>(f));
    if (Failed(hr))
      return hr;
    return keep->QueryInterface(iid, obj);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace

HRESULT CreateWavDest(IUnknown* outer, REFIID iid, void** obj) {
  return MakeFilter<TRiffMux>(outer, iid, obj, avifile::Container::Wave);
}
HRESULT CreateAviDest(IUnknown* outer, REFIID iid, void** obj) {
  return MakeFilter<TRiffMux>(outer, iid, obj, avifile::Container::Avi);
}
HRESULT CreateFileWriter(IUnknown* outer, REFIID iid, void** obj) { return MakeFilter<TFileWriter>(outer, iid, obj); }

}  // namespace dshow
