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
// Threads and locks: each multiplexer input pin writes from its upstream
// streaming thread under the multiplexer's write lock, which also guards the
// file; the File Writer's file and stream position are guarded by its own
// lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "directshow/DSBaseClass.h"
#include "platform/avifile/AviFile.h"
#include "platform/com/ComStorage.h"
#include "platform/dshow/DShowInternal.h"
#include "rtl/ByteOrder.h"

namespace dshow {
namespace {

constexpr long SinkBuffer = 65536;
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
    ALLOCATOR_PROPERTIES want{std::max(request->cBuffers, 2L), SinkBuffer, std::max(request->cbAlign, 1L),
                              request->cbPrefix},
        got{};
    const HRESULT hr = alloc->SetProperties(&want, &got);
    return Failed(hr) ? hr : (got.cbBuffer > 0 ? S_OK : E_FAIL);
  }
  // Sends n bytes (zeros when data is null) to go at offset: as samples while
  // the downstream pin takes them, the rest through its stream once it does
  // not (it stopped before this filter).
  bool Send(std::uint64_t offset, const void* data, std::size_t n) {
    auto* p = static_cast<const BYTE*>(data);
    while (n > 0) {
      Ref<IMediaSample> s;
      if (Failed(GetDeliveryBuffer(s, nullptr, nullptr, 0)) || !s)
        return SendThroughStream(offset, p, n);
      BYTE* dst = nullptr;
      s->GetPointer(&dst);
      const std::size_t k = std::min<std::size_t>(n, static_cast<std::size_t>(s->GetSize()));
      if (p)
        std::memcpy(dst, p, k);
      else
        std::memset(dst, 0, k);
      s->SetActualDataLength(static_cast<long>(k));
      REFERENCE_TIME start = static_cast<REFERENCE_TIME>(offset), stop = start + static_cast<REFERENCE_TIME>(k);
      s->SetTime(&start, &stop);
      if (Deliver(s.get()) != S_OK)
        return SendThroughStream(offset, p, n);  // this piece too
      offset += k;
      n -= k;
      if (p)
        p += k;
    }
    return true;
  }

private:
  bool SendThroughStream(std::uint64_t offset, const BYTE* p, std::size_t n) {
    IPin* peer = ConnectedPin();
    Ref<IStream> stream;
    if (!peer || Failed(peer->QueryInterface(IStream::IID, stream.out())) || !stream ||
        Failed(stream->Seek(static_cast<LARGE_INTEGER>(offset), STREAM_SEEK_SET, nullptr)))
      return false;
    static constexpr BYTE Zeros[4096] = {};
    while (n > 0) {
      const ULONG k = static_cast<ULONG>(std::min<std::size_t>(n, p ? 1u << 30 : sizeof Zeros));
      ULONG done = 0;
      if (Failed(stream->Write(p ? p : Zeros, k, &done)) || done != k)
        return false;
      n -= k;
      if (p)
        p += k;
    }
    return true;
  }

  GUID FSubtype;
};

// The byte sink of one file: positioned writes become samples.
class TPinSink final : public avifile::ByteSink {
public:
  explicit TPinSink(TMuxOutput* pin) : FPin(pin) {}
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t n) override {
    if (!FPin->Send(offset, data, n))
      return false;
    FExtent = std::max(FExtent, offset + n);
    return true;
  }
  // A new file only grows; growing adds zero bytes.
  bool Truncate(std::uint64_t size) override {
    if (size <= FExtent)
      return size == FExtent || (size == 0 && FExtent == 0);
    if (!FPin->Send(FExtent, nullptr, size - FExtent))
      return false;
    FExtent = size;
    return true;
  }

private:
  TMuxOutput* FPin;
  std::uint64_t FExtent = 0;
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
    in->held.insert(in->held.end(), data, data + n);
    const std::size_t whole = in->held.size() / in->blockAlign * in->blockAlign;
    if (whole == 0)
      return S_OK;
    const HRESULT hr = AVIStreamWrite(in->stream, AVIStreamLength(in->stream),
                                      static_cast<std::int32_t>(whole / in->blockAlign), in->held.data(),
                                      static_cast<std::int32_t>(whole), AVIIF_KEYFRAME, nullptr, nullptr);
    in->held.erase(in->held.begin(), in->held.begin() + static_cast<std::ptrdiff_t>(whole));
    if (Failed(hr)) {
      if (!FFailed)
        NotifyEvent(EC_ERRORABORT, hr, 0);
      FFailed = true;
      return hr;
    }
    return S_OK;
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
    HRESULT hr = avifile::AVIFileCreateOnSink(&FFile, FKind, std::make_shared<TPinSink>(FOutput.get()));
    if (Failed(hr))
      return hr;
    for (const auto& in : FInputs) {
      in->ended = false;
      in->held.clear();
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
  // Finishes the file; false when there was none.
  bool FinishFile() {
    std::lock_guard g(FWriteLock);
    if (!FFile)
      return false;
    for (const auto& in : FInputs) {
      AVIStreamRelease(in->stream);
      in->stream = nullptr;
    }
    AVIFileRelease(FFile);  // the last reference: sizes and index go out now
    FFile = nullptr;
    return true;
  }
  void CloseFile() { FinishFile(); }

  avifile::Container FKind;
  std::mutex FWriteLock;
  PAVIFILE FFile = nullptr;  // with FWriteLock
  bool FFailed = false;      // with FWriteLock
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

HRESULT TMuxInput::Receive(IMediaSample* sample) {
  HRESULT hr = TDSBaseInputPin::Receive(sample);
  if (hr != S_OK)
    return hr;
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

  // A sample's bytes at the offset its start time gives.
  HRESULT Write(IMediaSample* sample) {
    REFERENCE_TIME start = 0, stop = 0;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    const long n = sample->GetActualDataLength();
    if (Failed(sample->GetTime(&start, &stop)) || start < 0)
      return VFW_E_SAMPLE_TIME_NOT_SET;
    std::lock_guard g(FFileLock);
    return WriteLocked(static_cast<std::uint64_t>(start), p, static_cast<std::size_t>(std::max(n, 0L)));
  }
  // The stream's writes, at its own position.
  HRESULT StreamWrite(const void* data, ULONG n, ULONG* written) {
    if (written)
      *written = 0;
    if (!data && n > 0)
      return STG_E_INVALIDPOINTER;
    std::lock_guard g(FFileLock);
    const HRESULT hr = WriteLocked(FStreamPos, static_cast<const BYTE*>(data), n);
    if (Failed(hr))
      return hr;
    FStreamPos += n;
    if (written)
      *written = n;
    return S_OK;
  }
  HRESULT StreamSeek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) {
    std::lock_guard g(FFileLock);
    std::int64_t base = 0;
    if (origin == STREAM_SEEK_CUR) {
      base = static_cast<std::int64_t>(FStreamPos);
    } else if (origin == STREAM_SEEK_END) {
      if (FFd < 0)
        return FileGone();
      struct stat st {};
      if (::fstat(FFd, &st) != 0)
        return STG_E_INVALIDFUNCTION;
      base = st.st_size;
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
      return FileGone();
    return ::ftruncate(FFd, static_cast<off_t>(size)) == 0 ? S_OK : STG_E_MEDIUMFULL;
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
        return FileGone();
      struct stat info {};
      if (::fstat(FFd, &info) == 0)
        st->cbSize = static_cast<ULARGE_INTEGER>(info.st_size);
    }
    if (!(flags & STATFLAG_NONAME)) {
      TDSLock lock(*FLock);
      return DSDupWideString(FFileName, &st->pwcsName);
    }
    return S_OK;
  }
  HRESULT Ended() {
    CloseFile();
    if (State() == State_Running)
      NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
  }

private:
  // No open file: none since the end of stream, or a write failed.
  HRESULT FileGone() const { return FFailed ? E_FAIL : VFW_E_WRONG_STATE; }
  // With FFileLock. A failed write closes the file and is reported once.
  HRESULT WriteLocked(std::uint64_t offset, const BYTE* p, std::size_t n) {
    if (FFd < 0)
      return FileGone();
    std::size_t done = 0;
    while (done < n) {
      const ssize_t r = ::pwrite(FFd, p + done, n - done, static_cast<off_t>(offset + done));
      if (r < 0 && errno == EINTR)
        continue;
      if (r <= 0) {
        const HRESULT hr = HRESULT_FROM_WIN32(r < 0 && errno == ENOSPC ? 112u : 29u);  // disk full / write fault
        ::close(FFd);
        FFd = -1;
        FFailed = true;
        NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
      }
      done += static_cast<std::size_t>(r);
    }
    return S_OK;
  }
  HRESULT OpenFile() {
    if (FFileName.empty())
      return VFW_E_NOT_CONNECTED;
    std::lock_guard g(FFileLock);
    if (FFd >= 0)
      ::close(FFd);
    FFailed = false;
    FStreamPos = 0;
    FFd = ::open(avifile::MapFileName(FFileName.c_str()).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (FFd < 0)
      return HRESULT_FROM_WIN32(errno == ENOENT ? 3u : 5u);  // path not found / access denied
    return S_OK;
  }
  void CloseFile() {
    std::lock_guard g(FFileLock);
    if (FFd >= 0) {
      ::fsync(FFd);
      ::close(FFd);
    }
    FFd = -1;
  }

  std::u16string FFileName;  // with FLock
  DSMediaTypeHolder FType;   // with FLock
  std::mutex FFileLock;
  int FFd = -1;                 // with FFileLock
  bool FFailed = false;         // with FFileLock
  std::uint64_t FStreamPos = 0;  // with FFileLock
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
