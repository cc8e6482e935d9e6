// The ACM Wrapper: a transform that decodes (or converts) what platform/acm
// reads into the PCM format it suggests. The conversion stream takes whole
// blocks; what a sample leaves of a block waits for the next sample, and the
// end of stream converts a short last block.
//
// Threads and locks: Receive and EndOfStream run on the upstream streaming
// thread under the receive lock and own the stream and its pending bytes;
// EndFlush takes the receive lock before it resets them.
#include <cstring>

#include "directshow/DSBaseClass.h"
#include "platform/acm/Acm.h"
#include "platform/dshow/DShowInternal.h"
#include "platform/dshow/DShowPlayback.h"

namespace dshow {
namespace {

// Decodes audio to PCM through an ACM conversion stream. The input record is kept by SetMediaType,
// and SuggestPcm derives from it the one output format that is offered and accepted. Receive adds
// the bytes of each sample to a pending buffer, and Convert takes whole blocks from it, cuts the
// result into output samples and stamps them by counting frames from a base time. Starting and
// flushing both go through ResetStream, which empties the buffer and makes the next sample set the
// base anew.
constexpr long OutputBytes = 65536;

// The checked format record of an audio type, empty when it is none.
std::vector<std::uint8_t> RecordOf(const AM_MEDIA_TYPE* mt) {
  // The size is tested before the record is checked, so a 16-byte PCM record without the extra
  // size field is refused here.
  if (mt->majortype != MEDIATYPE_Audio || mt->formattype != FORMAT_WaveFormatEx || !mt->pbFormat ||
      mt->cbFormat < sizeof(WAVEFORMATEX) || acm::CheckFormatRecord(mt->pbFormat, mt->cbFormat) != MMSYSERR_NOERROR)
    return {};
  return {mt->pbFormat, mt->pbFormat + mt->cbFormat};
}

// The PCM format platform/acm suggests for a source, when it converts to it.
bool SuggestPcm(const std::vector<std::uint8_t>& src, WAVEFORMATEX& pcm) {
  pcm = WAVEFORMATEX{};
  pcm.wFormatTag = 1;
  const auto* in = reinterpret_cast<const WAVEFORMATEX*>(src.data());
  // Only the tag is fixed, so the codec picks rate, channels and bits. The query then confirms the
  // conversion, and a zero block size or rate is refused because Convert divides by both.
  return acmFormatSuggest(nullptr, in, &pcm, sizeof(pcm), ACM_FORMATSUGGESTF_WFORMATTAG) == MMSYSERR_NOERROR &&
         acmStreamOpen(nullptr, nullptr, in, &pcm, nullptr, 0, 0, ACM_STREAMOPENF_QUERY) == MMSYSERR_NOERROR &&
         pcm.nBlockAlign > 0 && pcm.nSamplesPerSec > 0;
}

class TAcmWrapper final : public TDSTransformFilter {
public:
  TAcmWrapper() : TDSTransformFilter("ACM Wrapper", nullptr, CLSID_AcmWrapper) { FFilterName = u"ACM Wrapper"; }
  ~TAcmWrapper() override { CloseStream(); }

  HRESULT CheckInputType(const AM_MEDIA_TYPE* mt) override {
    const std::vector<std::uint8_t> src = RecordOf(mt);
    WAVEFORMATEX pcm;
    return !src.empty() && SuggestPcm(src, pcm) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CheckTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out) override {
    const std::vector<std::uint8_t> src = RecordOf(in);
    WAVEFORMATEX pcm;
    if (src.empty() || !SuggestPcm(src, pcm) || out->majortype != MEDIATYPE_Audio ||
        out->formattype != FORMAT_WaveFormatEx || !out->pbFormat || out->cbFormat < sizeof(WAVEFORMATEX))
      return VFW_E_TYPE_NOT_ACCEPTED;
    WAVEFORMATEX offered;
    std::memcpy(&offered, out->pbFormat, sizeof(offered));
    // Compares all bytes, so only exactly the suggested format passes, not another PCM format the
    // codec might also make.
    return std::memcmp(&offered, &pcm, sizeof(pcm)) == 0 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetOutMediaType(Integer pos, AM_MEDIA_TYPE* mt) override {
    if (pos < 0)
      return E_INVALIDARG;
    if (pos > 0 || !Input()->IsConnected())
      return VFW_S_NO_MORE_ITEMS;
    WAVEFORMATEX pcm;
    // Uses the record SetMediaType stored for the input, so the input type must be set before this
    // is called.
    if (!SuggestPcm(FSource, pcm))
      return VFW_S_NO_MORE_ITEMS;
    DSInitMediaType(*mt);
    mt->majortype = MEDIATYPE_Audio;
    mt->subtype = MEDIASUBTYPE_PCM;
    mt->bFixedSizeSamples = TRUE;
    mt->lSampleSize = pcm.nBlockAlign;
    mt->formattype = FORMAT_WaveFormatEx;
    // The format block of a media type belongs to whoever receives it and is freed with
    // CoTaskMemFree, so it must come from the COM allocator.
    mt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(pcm)));
    if (!mt->pbFormat)
      return E_OUTOFMEMORY;
    std::memcpy(mt->pbFormat, &pcm, sizeof(pcm));
    mt->cbFormat = sizeof(pcm);
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
    ALLOCATOR_PROPERTIES want{std::max(request->cBuffers, 4L), std::max(request->cbBuffer, OutputBytes),
                              std::max(request->cbAlign, 1L), request->cbPrefix};
    ALLOCATOR_PROPERTIES got{};
    const HRESULT hr = alloc->SetProperties(&want, &got);
    if (Failed(hr))
      return hr;
    // Less than was asked is enough, as Convert splits its output, but each buffer must hold at
    // least one frame or nothing could be sent.
    return got.cbBuffer < static_cast<long>(FOut.nBlockAlign) ? E_FAIL : S_OK;
  }
  HRESULT SetMediaType(PIN_DIRECTION dir, const AM_MEDIA_TYPE* mt) override {
    if (dir == PINDIR_INPUT) {
      FSource = RecordOf(mt);
      return FSource.empty() ? VFW_E_TYPE_NOT_ACCEPTED : S_OK;
    }
    // Copies a full WAVEFORMATEX, relying on the length test that CheckTransform makes.
    std::memcpy(&FOut, mt->pbFormat, sizeof(FOut));
    return S_OK;
  }
  HRESULT StartStreaming() override {
    CloseStream();
    const MMRESULT r = acmStreamOpen(&FStream, nullptr, reinterpret_cast<const WAVEFORMATEX*>(FSource.data()), &FOut,
                                     nullptr, 0, 0, 0);
    if (r != MMSYSERR_NOERROR) {
      FStream = nullptr;
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Clears bytes and clock left from an earlier run, so that the first conversion carries the
    // start flag.
    ResetStream();
    return S_OK;
  }
  HRESULT StopStreaming() override {
    CloseStream();
    return S_OK;
  }
  HRESULT Receive(IMediaSample* sample) override {
    const AM_SAMPLE2_PROPERTIES* props = Input()->SampleProps();
    if ((props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) || !FClockSet) {
      // A new base is the sample's start time if it has one; otherwise the earlier base stays, or
      // 0 when there was none. The frame count restarts with it, as stamps are base plus frames.
      FClockBase = (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) ? props->tStart : (FClockSet ? FClockBase : 0);
      FFramesOut = 0;
      FClockSet = true;
    }
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    const long n = sample->GetActualDataLength();
    if (n > 0)
      FPending.insert(FPending.end(), p, p + n);
    return Convert(false);
  }
  HRESULT EndOfStream() override {
    {
      TDSLock receive(ReceiveLock());
      // A filter that is not streaming has nothing to convert. The result is not used, so the end
      // of stream is passed on in either case.
      if (FStream)
        Convert(true);
    }
    return TDSTransformFilter::EndOfStream();
  }
  HRESULT EndFlush() override {
    {
      TDSLock receive(ReceiveLock());
      ResetStream();
    }
    return TDSTransformFilter::EndFlush();
  }

private:
  void CloseStream() {
    if (FStream)
      acmStreamClose(FStream, 0);
    FStream = nullptr;
  }
  void ResetStream() {
    if (FStream)
      acmStreamReset(FStream, 0);
    FPending.clear();
    FFirst = true;
    // The base value itself may stay, since Receive ignores it while this is false.
    FClockSet = false;
    FFramesOut = 0;
  }
  // Converts the whole blocks pending (at the end, everything) and delivers.
  HRESULT Convert(bool end);

  std::vector<std::uint8_t> FSource;  // the input's format record
  WAVEFORMATEX FOut{};
  HACMSTREAM FStream = nullptr;
  // Input bytes not yet taken by the codec, and the room for its output, reused from pass to pass.
  std::vector<std::uint8_t> FPending, FConverted;
  bool FFirst = true;
  bool FClockSet = false;
  REFERENCE_TIME FClockBase = 0;
  // Output frames stamped since the base was set.
  std::int64_t FFramesOut = 0;
};

HRESULT TAcmWrapper::Convert(bool end) {
  if (!FStream)
    return VFW_E_NOT_CONNECTED;
  while (!FPending.empty()) {
    std::uint32_t room = 0;
    // Asks the codec how much output the pending bytes can make; when it cannot say, a fixed size
    // is used and the loop handles what is left.
    if (acmStreamSize(FStream, static_cast<std::uint32_t>(FPending.size()), &room, ACM_STREAMSIZEF_SOURCE) !=
            MMSYSERR_NOERROR ||
        room == 0)
      room = OutputBytes;
    FConverted.resize(room);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof(h);
    h.pbSrc = FPending.data();
    h.cbSrcLength = static_cast<std::uint32_t>(FPending.size());
    h.pbDst = FConverted.data();
    h.cbDstLength = room;
    if (acmStreamPrepareHeader(FStream, &h, 0) != MMSYSERR_NOERROR)
      return E_FAIL;
    const std::uint32_t flags =
        (end ? ACM_STREAMCONVERTF_END : ACM_STREAMCONVERTF_BLOCKALIGN) | (FFirst ? ACM_STREAMCONVERTF_START : 0);
    const MMRESULT r = acmStreamConvert(FStream, &h, flags);
    acmStreamUnprepareHeader(FStream, &h, 0);
    FFirst = false;
    const std::uint32_t used = std::min<std::uint32_t>(h.cbSrcLengthUsed, static_cast<std::uint32_t>(FPending.size()));
    // A damaged block ends the call after the blocks before it: it is skipped.
    const std::size_t block = std::max<std::uint16_t>(reinterpret_cast<const WAVEFORMATEX*>(FSource.data())->nBlockAlign, 1);
    // On an error the blocks converted before it still count and one more is dropped. With 1000
    // bytes pending, blocks of 256 and 512 used, 768 go and 232 stay. Dropping at least one byte
    // also keeps the loop moving.
    const std::size_t drop = r != MMSYSERR_NOERROR ? std::min(FPending.size(), used + block) : used;
    const std::uint32_t made = h.cbDstLengthUsed - h.cbDstLengthUsed % std::max<std::uint16_t>(FOut.nBlockAlign, 1);
    // Removed before delivery, so a return from the loop below does not convert the same bytes
    // again. The header pointing into this buffer is already unprepared.
    FPending.erase(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(drop));
    std::uint32_t done = 0;
    while (done < made) {
      Ref<IMediaSample> out;
      if (Failed(Output()->GetDeliveryBuffer(out, nullptr, nullptr, 0)) || !out)
        return S_FALSE;
      // Rounds the buffer down to whole frames: 65536 bytes with 6-byte frames give 65532.
      const long fit = out->GetSize() / FOut.nBlockAlign * FOut.nBlockAlign;
      const long n = std::min<long>(fit, static_cast<long>(made - done));
      if (n <= 0)
        return E_FAIL;
      BYTE* p = nullptr;
      out->GetPointer(&p);
      std::memcpy(p, FConverted.data() + done, static_cast<std::size_t>(n));
      out->SetActualDataLength(n);
      // Time in 100 ns units from the frame total: at 44100 Hz, 22050 frames after the base give
      // base + 5000000. Counting from the base keeps rounding from adding up.
      REFERENCE_TIME start = FClockBase + DSMulDiv64(FFramesOut, 10000000, FOut.nSamplesPerSec, 0);
      FFramesOut += n / FOut.nBlockAlign;
      REFERENCE_TIME stop = FClockBase + DSMulDiv64(FFramesOut, 10000000, FOut.nSamplesPerSec, 0);
      out->SetTime(&start, &stop);
      out->SetSyncPoint(TRUE);
      // A refusal downstream ends the call with S_FALSE, which Receive hands to the caller.
      if (Output()->Deliver(out.get()) != S_OK)
        return S_FALSE;
      done += static_cast<std::uint32_t>(n);
    }
    if (drop == 0)
      break;  // less than a block waits for the next sample
  }
  return S_OK;
}

}  // namespace

HRESULT CreateAcmWrapper(IUnknown* outer, REFIID iid, void** obj) {
  return CreateUnaggregated<TAcmWrapper, IBaseFilter>(outer, iid, obj);
}

}  // namespace dshow
