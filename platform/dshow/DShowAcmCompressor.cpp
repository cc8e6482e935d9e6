// The compressor of one compression-manager format tag: PCM in, the tag's
// format out. The output format is chosen through the output pin's
// IAMStreamConfig (the formats the codecs offer for the tag), else suggested
// for the input; IPersistStream keeps it. Frames that do not fill a block
// wait for the next sample; the end of stream pads and sends the last block;
// a flush drops them.
#include <cstring>

#include "directshow/DSBaseClass.h"
#include "platform/acm/Acm.h"
#include "platform/dshow/DShowInternal.h"
#include "rtl/ByteOrder.h"

namespace dshow {
namespace {

// Converts PCM samples to one compressed format through an ACM conversion stream. The output
// record is the one chosen by SetFormat or Load, else one the codecs suggest for the input, and
// the type checks ask ACM whether it can be reached. StartStreaming opens the stream and resets
// the counters, Receive cuts samples into whole frames, and Convert runs the codec and delivers
// with stamps counted from the output bytes. EndOfStream and EndFlush take the receive lock
// because they touch the same streaming state.
constexpr std::size_t MaxFormat = 1024;
// The floor of the output buffer size, also used when the input allocator or the codec gives no
// size to work from.
constexpr long MinOutput = 65536;

// The bytes a format record takes, never more than are there; 0 means too short to be one. A
// record whose extra size field says 32 takes 18 + 32 = 50 bytes, but only 40 when 40 are at hand.
std::size_t RecordSize(const BYTE* f, std::size_t have) {
  if (have < 16)
    return 0;
  // A 16-byte PCM record ends before the extra size field at offset 16, so it must be settled
  // before that field is read.
  if (rtl::GetLE16(f) == WAVE_FORMAT_PCM && have < 18)
    return 16;
  return have < 18 ? 0 : std::min<std::size_t>(have, 18u + rtl::GetLE16(f + 16));
}

bool IsPcmInput(const AM_MEDIA_TYPE* mt) {
  if (!mt || mt->majortype != MEDIATYPE_Audio || mt->formattype != FORMAT_WaveFormatEx || !mt->pbFormat ||
      mt->cbFormat < 16)
    return false;
  // The tag is read only after the test above has shown that at least 16 bytes are there.
  const std::uint16_t tag = rtl::GetLE16(mt->pbFormat);
  return (tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT || tag == WAVE_FORMAT_EXTENSIBLE) &&
         acm::CheckFormatRecord(mt->pbFormat, mt->cbFormat) == MMSYSERR_NOERROR;
}

// The format record of a type, whole (a 16-byte PCM record grows to 18).
std::vector<BYTE> RecordOf(const AM_MEDIA_TYPE* mt) {
  std::vector<BYTE> r(mt->pbFormat, mt->pbFormat + RecordSize(mt->pbFormat, mt->cbFormat));
  // The two added zero bytes are the extra size field, so a reader of the full WAVEFORMATEX finds
  // 0 there and does not run past the end.
  if (r.size() == 16)
    r.resize(18, 0);
  return r;
}

String TagName(std::uint16_t tag) {
  ACMFORMATTAGDETAILSA d{};
  d.cbStruct = sizeof(d);
  d.dwFormatTag = tag;
  if (acmFormatTagDetailsA(nullptr, &d, ACM_FORMATTAGDETAILSF_FORMATTAG) != MMSYSERR_NOERROR)
    return "Compressor";
  // Ends the text within the array before it is read as a C string.
  d.szFormatTag[ACMFORMATTAGDETAILS_FORMATTAG_CHARS - 1] = 0;
  return d.szFormatTag;
}

bool CanConvert(const std::vector<BYTE>& in, const std::vector<BYTE>& out) {
  // The query flag only asks whether the conversion is possible; no stream is opened, so there is
  // none to close.
  return acmStreamOpen(nullptr, nullptr, reinterpret_cast<const WAVEFORMATEX*>(in.data()),
                       reinterpret_cast<const WAVEFORMATEX*>(out.data()), nullptr, 0, 0,
                       ACM_STREAMOPENF_QUERY) == MMSYSERR_NOERROR;
}

class TAcmCompressor;

class TCompressorOutput final : public TDSTransformOutputPin, public IAMStreamConfig {
public:
  TCompressorOutput(TAcmCompressor* filter, HRESULT& hr);
  DS_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(const GUID& iid, void** obj) override {
    if (iid == IAMStreamConfig::IID)
      return GetInterface(static_cast<IAMStreamConfig*>(this), obj);
    return TDSTransformOutputPin::NonDelegatingQueryInterface(iid, obj);
  }
  // Unconnected input: the formats on offer (those of GetStreamCaps), so a
  // caller can see what the compressor makes before building a graph.
  HRESULT GetMediaType(Integer Position, AM_MEDIA_TYPE* MediaType) override;
  HRESULT SetFormat(AM_MEDIA_TYPE* pmt) override;
  HRESULT GetFormat(AM_MEDIA_TYPE** ppmt) override;
  HRESULT GetNumberOfCapabilities(int* piCount, int* piSize) override {
    if (!piCount || !piSize)
      return E_POINTER;
    *piCount = static_cast<int>(Offered().size());
    *piSize = sizeof(AUDIO_STREAM_CONFIG_CAPS);
    return S_OK;
  }
  HRESULT GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) override {
    if (!ppmt || !pSCC)
      return E_POINTER;
    *ppmt = nullptr;
    // One list serves both the range check and the lookup, as Offered enumerates the formats anew
    // on each call.
    const std::vector<std::vector<BYTE>> offered = Offered();
    if (iIndex < 0 || static_cast<std::size_t>(iIndex) >= offered.size())
      return S_FALSE;
    const std::vector<BYTE>& f = offered[static_cast<std::size_t>(iIndex)];
    AUDIO_STREAM_CONFIG_CAPS caps{};
    caps.guid = MEDIATYPE_Audio;
    // Each entry describes one fixed format, so minimum and maximum are equal. The record holds
    // the channels at offset 2, the rate at 4 and the bits per sample at 14.
    caps.MinimumChannels = caps.MaximumChannels = rtl::GetLE16(&f[2]);
    caps.ChannelsGranularity = 1;
    caps.MinimumBitsPerSample = caps.MaximumBitsPerSample = rtl::GetLE16(&f[14]);
    caps.BitsPerSampleGranularity = 1;
    caps.MinimumSampleFrequency = caps.MaximumSampleFrequency = rtl::GetLE32(&f[4]);
    caps.SampleFrequencyGranularity = 1;
    // The caller passes plain bytes, which must have room for the size GetNumberOfCapabilities
    // reports; copying makes no demand on their alignment.
    std::memcpy(pSCC, &caps, sizeof(caps));
    return NewWaveType(f, ppmt);
  }

private:
  std::vector<std::vector<BYTE>> Offered() const;
  // The filter that creates this pin in CreatePins; a plain pointer that holds no reference.
  TAcmCompressor* FCompressor;
};

class TAcmCompressor final : public TDSTransformFilter, public IPersistStream {
public:
  explicit TAcmCompressor(std::uint16_t tag)
      : TDSTransformFilter(TagName(tag), nullptr, CLSID_AcmCompressor),
        FTag(tag) {
    FFilterName = com::ToWide(ObjectName());
  }
  ~TAcmCompressor() override { CloseStream(); }
  DS_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(const GUID& iid, void** obj) override {
    if (iid == IPersistStream::IID)
      return GetInterface(static_cast<IPersistStream*>(this), obj);
    return TDSTransformFilter::NonDelegatingQueryInterface(iid, obj);
  }
  HRESULT GetClassID(CLSID* pClassID) override { return TDSTransformFilter::GetClassID(pClassID); }

  std::uint16_t Tag() const { return FTag; }

  // The output format: the one chosen, else one suggested for the input.
  std::vector<BYTE> OutputFormat(const AM_MEDIA_TYPE* input) const {
    // A chosen format wins whatever the input is, even with none; whether the input converts to it
    // is tested by the callers.
    if (!FChosen.empty())
      return FChosen;
    if (!input || !IsPcmInput(input))
      return {};
    const std::vector<BYTE> in = RecordOf(input);
    // Zeroed room for the largest record accepted here. Tag, channels and rate are filled in
    // because the suggestion flags below name them as fixed.
    std::vector<BYTE> out(MaxFormat, 0);
    rtl::SetLE16(&out[0], FTag);
    rtl::SetLE16(&out[2], rtl::GetLE16(&in[2]));
    rtl::SetLE32(&out[4], rtl::GetLE32(&in[4]));
    // The first try keeps the input's channels and rate. If no codec can do that, the second fixes
    // only the tag and leaves the codec to pick the rest, for instance another rate.
    if (acmFormatSuggest(nullptr, reinterpret_cast<const WAVEFORMATEX*>(in.data()),
                         reinterpret_cast<WAVEFORMATEX*>(out.data()), MaxFormat,
                         ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS |
                             ACM_FORMATSUGGESTF_NSAMPLESPERSEC) != MMSYSERR_NOERROR &&
        acmFormatSuggest(nullptr, reinterpret_cast<const WAVEFORMATEX*>(in.data()),
                         reinterpret_cast<WAVEFORMATEX*>(out.data()), MaxFormat,
                         ACM_FORMATSUGGESTF_WFORMATTAG) != MMSYSERR_NOERROR)
      return {};
    // Cuts the buffer to the record's own length: with an extra size of 32, the 1024 bytes become
    // 50.
    out.resize(RecordSize(out.data(), out.size()));
    if (out.size() == 16)
      out.resize(18, 0);
    return out;
  }
  // Sets the chosen format (with the filter lock).
  HRESULT Choose(const std::vector<BYTE>& format) {
    // The size test comes first since the tag is read from the bytes; it also turns away an empty
    // record, so Choose cannot be used to clear the choice.
    if (format.size() < 18 || rtl::GetLE16(format.data()) != FTag ||
        acm::CheckFormatRecord(format.data(), format.size()) != MMSYSERR_NOERROR)
      return VFW_E_INVALIDMEDIATYPE;
    // Without a connected input there is nothing to test against; CheckInputType then makes the
    // test when an input is offered.
    if (Input() && Input()->IsConnected() && !CanConvert(RecordOf(Input()->AMMediaType()), format))
      return VFW_E_INVALIDMEDIATYPE;
    FChosen = format;
    FDirty = true;
    return S_OK;
  }
  const std::vector<BYTE>& Chosen() const { return FChosen; }

  HRESULT CheckInputType(const AM_MEDIA_TYPE* mtIn) override {
    if (!IsPcmInput(mtIn))
      return VFW_E_TYPE_NOT_ACCEPTED;
    // The input is judged against the format that would really be sent, so a chosen format narrows
    // the inputs accepted.
    const std::vector<BYTE> out = OutputFormat(mtIn);
    return !out.empty() && CanConvert(RecordOf(mtIn), out) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Takes any format of the tag that the codec can make from the input, not just the one
  // GetOutMediaType proposes.
  HRESULT CheckTransform(const AM_MEDIA_TYPE* mtIn, const AM_MEDIA_TYPE* mtOut) override {
    if (!IsPcmInput(mtIn) || !mtOut || mtOut->majortype != MEDIATYPE_Audio ||
        mtOut->formattype != FORMAT_WaveFormatEx || !mtOut->pbFormat || mtOut->cbFormat < 18 ||
        rtl::GetLE16(mtOut->pbFormat) != FTag)
      return VFW_E_TYPE_NOT_ACCEPTED;
    return CanConvert(RecordOf(mtIn), RecordOf(mtOut)) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetOutMediaType(Integer pos, AM_MEDIA_TYPE* mt) override {
    if (!Input() || !Input()->IsConnected())
      return E_UNEXPECTED;
    if (pos < 0)
      return E_INVALIDARG;
    // Only one type is proposed: the chosen or suggested one at position 0.
    if (pos > 0)
      return VFW_S_NO_MORE_ITEMS;
    const std::vector<BYTE> out = OutputFormat(Input()->AMMediaType());
    return out.empty() ? VFW_S_NO_MORE_ITEMS : FillWaveType(out, mt);
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
    long size = MinOutput;
    ALLOCATOR_PROPERTIES in{};
    // The codec's answer depends on the size of the incoming buffers, so it is asked only when the
    // input allocator has a usable size. The stream opened for the question is closed again here.
    if (Input()->Allocator() && Succeeded(Input()->Allocator()->GetProperties(&in)) && in.cbBuffer > 0) {
      HACMSTREAM s = nullptr;
      const std::vector<BYTE> src = RecordOf(Input()->AMMediaType()), dst = RecordOf(Output()->AMMediaType());
      if (acmStreamOpen(&s, nullptr, reinterpret_cast<const WAVEFORMATEX*>(src.data()),
                        reinterpret_cast<const WAVEFORMATEX*>(dst.data()), nullptr, 0, 0, 0) == MMSYSERR_NOERROR) {
        std::uint32_t bytes = 0;
        if (acmStreamSize(s, static_cast<std::uint32_t>(in.cbBuffer), &bytes, ACM_STREAMSIZEF_SOURCE) ==
            MMSYSERR_NOERROR)
          size = std::max<long>(size, static_cast<long>(bytes) * 2);
        acmStreamClose(s, 0);
      }
    }
    ALLOCATOR_PROPERTIES want{std::max(request->cBuffers, 2L), size, std::max(request->cbAlign, 1L),
                              request->cbPrefix},
        got{};
    const HRESULT hr = alloc->SetProperties(&want, &got);
    // An allocator may grant less than was asked without failing, so the size it really gave is
    // checked too.
    return Failed(hr) ? hr : (got.cbBuffer >= size ? S_OK : E_FAIL);
  }
  HRESULT StartStreaming() override {
    // Closes a stream still open from an earlier run, whose handle would be lost when the open
    // below writes a new one.
    CloseStream();
    const std::vector<BYTE> src = RecordOf(Input()->AMMediaType()), dst = RecordOf(Output()->AMMediaType());
    // Offset 8 is the average bytes per second and offset 12 of the source is the block size. Both
    // are divisors later, so a 0 in the record is raised to 1.
    FOutAvg = std::max<std::uint32_t>(rtl::GetLE32(&dst[8]), 1);
    FInAlign = std::max<std::uint16_t>(rtl::GetLE16(&src[12]), 1);
    FOutBytes = 0;
    FFirst = true;
    FPartial.clear();
    return acmStreamOpen(&FStream, nullptr, reinterpret_cast<const WAVEFORMATEX*>(src.data()),
                         reinterpret_cast<const WAVEFORMATEX*>(dst.data()), nullptr, 0, 0, 0) == MMSYSERR_NOERROR
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT StopStreaming() override {
    CloseStream();
    return S_OK;
  }

  // Converts the whole sample, in as many output samples as it takes. The
  // codec takes whole frames only: the bytes of a frame the sample ends
  // inside wait for the rest of it in the next sample.
  HRESULT Receive(IMediaSample* sample) override {
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    // A negative length counts as no data, as the value becomes unsigned here.
    std::uint32_t n = static_cast<std::uint32_t>(std::max(sample->GetActualDataLength(), 0L));
    if (!FPartial.empty()) {
      // Takes just enough to complete the waiting frame. With 4-byte frames, a 10-byte sample
      // converts 8 and keeps 2; the next 10-byte sample first gives 2 to that frame and then has 8
      // left, two whole frames.
      const std::uint32_t take = std::min<std::uint32_t>(n, FInAlign - static_cast<std::uint32_t>(FPartial.size()));
      FPartial.insert(FPartial.end(), p, p + take);
      p += take;
      n -= take;
      // The sample was too short to complete the frame, and all its bytes are already kept.
      if (FPartial.size() < FInAlign)
        return S_OK;
      const HRESULT hr = Convert(FPartial.data(), FInAlign, false);
      // Emptied before the result is looked at, so a failed frame is not joined to the next
      // sample.
      FPartial.clear();
      if (hr != S_OK)
        return hr;
    }
    const std::uint32_t whole = n - n % FInAlign;
    const HRESULT hr = whole ? Convert(p, whole, false) : S_OK;
    if (hr == S_OK)
      FPartial.assign(p + whole, p + n);
    return hr;
  }
  HRESULT EndOfStream() override {
    {
      // The block ends before the base class is called, so the receive lock taken here is let go
      // first.
      TDSLock lock(ReceiveLock());
      // No new bytes, only the end flag, which makes the codec give out what it still holds. The
      // result is not used: the end of stream goes on downstream even when this fails.
      Convert(nullptr, 0, true);
    }
    return TDSTransformFilter::EndOfStream();
  }
  // A flush (a seek) ends the stream before it: the frames the codec holds
  // and the start of a frame belong to it, and the stamps start at 0 again.
  HRESULT EndFlush() override {
    {
      TDSLock lock(ReceiveLock());
      FFirst = true;  // the next conversion starts the codec anew
      // The stamps are worked out from this count, so clearing it is what starts them at 0 again.
      FOutBytes = 0;
      FPartial.clear();
    }
    return TDSTransformFilter::EndFlush();
  }

  // IPersistStream: the chosen format, as a 32-bit size and the record.
  HRESULT IsDirty() override { return FDirty ? S_OK : S_FALSE; }
  HRESULT Load(IStream* pStm) override {
    if (!pStm)
      return E_POINTER;
    BYTE size[4];
    ULONG got = 0;
    if (Failed(pStm->Read(size, 4, &got)) || got != 4)
      return E_FAIL;
    const std::uint32_t n = rtl::GetLE32(size);
    // Limits the size before it is used to allocate, since it comes from the stream.
    if (n > MaxFormat)
      return E_FAIL;
    std::vector<BYTE> f(n);
    if (n && (Failed(pStm->Read(f.data(), n, &got)) || got != n))
      return E_FAIL;
    // Taken only after the reading is done, so the filter lock is not held while the stream is
    // read.
    TDSLock lock(*FLock);
    if (!IsStopped())
      return VFW_E_NOT_STOPPED;
    // A size of 0 is what Save writes when nothing was chosen; the filter goes back to suggesting
    // a format.
    if (n == 0) {
      FChosen.clear();
      FDirty = false;
      return S_OK;
    }
    const HRESULT hr = Choose(f);
    // Choose marks the filter dirty, but a format just loaded matches what is stored, so the mark
    // is removed.
    if (Succeeded(hr))
      FDirty = false;
    return Failed(hr) ? E_FAIL : S_OK;
  }
  HRESULT Save(IStream* pStm, BOOL fClearDirty) override {
    if (!pStm)
      return E_POINTER;
    TDSLock lock(*FLock);
    BYTE size[4];
    rtl::SetLE32(size, static_cast<std::uint32_t>(FChosen.size()));
    ULONG done = 0;
    // With no choice only the size 0 is written. A short write counts as a failure, and the dirty
    // mark then stays.
    if (Failed(pStm->Write(size, 4, &done)) || done != 4 ||
        (!FChosen.empty() &&
         (Failed(pStm->Write(FChosen.data(), static_cast<ULONG>(FChosen.size()), &done)) || done != FChosen.size())))
      return STG_E_WRITEFAULT;
    if (fClearDirty)
      FDirty = false;
    return S_OK;
  }
  HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) override {
    if (!pcbSize)
      return E_POINTER;
    *pcbSize = 4 + MaxFormat;
    return S_OK;
  }

protected:
  void CreatePins() override {
    HRESULT hr = S_OK;
    FInput.reset(Create<TDSTransformInputPin>("Compressor input", this, hr, u"XForm In"));
    FOutput.reset(Create<TCompressorOutput>(this, hr));
  }

private:
  // Feeds n bytes to the codec and delivers each piece of output as its own sample. The caller
  // holds the receive lock or is the streaming thread in Receive. A result other than S_OK stops
  // the loop and is passed back.
  HRESULT Convert(const BYTE* src, std::uint32_t n, bool end) {
    if (!FStream)
      return VFW_E_WRONG_STATE;
    std::uint32_t used = 0;
    // The body runs at least once, which the end of stream needs, as it comes with no bytes.
    for (bool more = true; more;) {
      Ref<IMediaSample> out;
      HRESULT hr = Output()->GetDeliveryBuffer(out, nullptr, nullptr, 0);
      if (Failed(hr))
        return hr;
      BYTE* dst = nullptr;
      out->GetPointer(&dst);
      ACMSTREAMHEADER h{};
      h.cbStruct = sizeof(h);
      // Gives the header a valid source address when there are no bytes to convert.
      static BYTE none = 0;
      h.pbSrc = const_cast<BYTE*>(src ? src + used : &none);
      h.cbSrcLength = n - used;
      h.pbDst = dst;
      h.cbDstLength = static_cast<std::uint32_t>(out->GetSize());
      // Before the end the codec is to take whole blocks only; at the end it also gives out the
      // last, unfilled one.
      std::uint32_t flags = end ? ACM_STREAMCONVERTF_END : ACM_STREAMCONVERTF_BLOCKALIGN;
      if (FFirst)
        flags |= ACM_STREAMCONVERTF_START;
      if (acmStreamPrepareHeader(FStream, &h, 0) != MMSYSERR_NOERROR)
        return E_FAIL;
      const MMRESULT r = acmStreamConvert(FStream, &h, flags);
      // Done before the result is tested, so a failed conversion leaves no prepared header behind.
      acmStreamUnprepareHeader(FStream, &h, 0);
      if (r != MMSYSERR_NOERROR)
        return E_FAIL;
      // Cleared only after a conversion that worked, so the start flag is sent again if the first
      // one failed.
      FFirst = false;
      used += h.cbSrcLengthUsed;
      // Goes on while input is left and the last pass took or made something; without the second
      // test a codec that does neither would loop here for ever.
      more = used < n && (h.cbSrcLengthUsed > 0 || h.cbDstLengthUsed > 0);
      // The codec may take input without filling a block; the unused sample is released and the
      // loop test decides.
      if (h.cbDstLengthUsed == 0)
        continue;
      // Stamps are in 100 ns units. At 16000 bytes per second, 8000 bytes already sent give 8000 *
      // 10000000 / 16000 = 5000000, half a second. Working from the total keeps rounding from
      // adding up and makes each stop the next start.
      REFERENCE_TIME start = DSMulDiv64(FOutBytes, 10000000, FOutAvg, 0);
      FOutBytes += h.cbDstLengthUsed;
      REFERENCE_TIME stop = DSMulDiv64(FOutBytes, 10000000, FOutAvg, 0);
      out->SetActualDataLength(static_cast<long>(h.cbDstLengthUsed));
      out->SetTime(&start, &stop);
      out->SetSyncPoint(TRUE);
      hr = Output()->Deliver(out.get());
      if (hr != S_OK)
        return hr;
    }
    return S_OK;
  }
  void CloseStream() {
    if (FStream)
      acmStreamClose(FStream, 0);
    FStream = nullptr;
  }

  std::uint16_t FTag;
  std::vector<BYTE> FChosen;  // with the filter lock
  bool FDirty = false;
  HACMSTREAM FStream = nullptr;  // the streaming thread's
  // Average bytes per second of the output; at least 1, as the stamps divide by it.
  std::uint32_t FOutAvg = 1;
  // Bytes of one input frame; at least 1.
  std::uint32_t FInAlign = 1;
  std::vector<BYTE> FPartial;  // the start of a frame the last sample ended inside
  // Output bytes since the start or the last flush.
  std::int64_t FOutBytes = 0;
  // True until the codec has been given its start flag.
  bool FFirst = true;
};

TCompressorOutput::TCompressorOutput(TAcmCompressor* filter, HRESULT& hr)
    : TDSTransformOutputPin("Compressor output", filter, hr, u"XForm Out"), FCompressor(filter) {}

std::vector<std::vector<BYTE>> TCompressorOutput::Offered() const {
  std::vector<std::vector<BYTE>> out;
  // The order of this list is the index that GetStreamCaps and GetMediaType take. Records under 18
  // bytes are left out, since callers read the fields at fixed offsets.
  for (const acm::FormatChoice& c : acm::EnumFormats())
    if (c.Format.size() >= 18 && rtl::GetLE16(c.Format.data()) == FCompressor->Tag())
      out.emplace_back(c.Format.begin(), c.Format.end());
  return out;
}

HRESULT TCompressorOutput::GetMediaType(Integer Position, AM_MEDIA_TYPE* MediaType) {
  // With the input connected the base class answers; the whole list is shown only before that.
  if (FCompressor->Input() && FCompressor->Input()->IsConnected())
    return TDSTransformOutputPin::GetMediaType(Position, MediaType);
  if (Position < 0)
    return E_INVALIDARG;
  const std::vector<std::vector<BYTE>> offered = Offered();
  if (static_cast<std::size_t>(Position) >= offered.size())
    return VFW_S_NO_MORE_ITEMS;
  return FillWaveType(offered[static_cast<std::size_t>(Position)], MediaType);
}

HRESULT TCompressorOutput::SetFormat(AM_MEDIA_TYPE* pmt) {
  if (!pmt)
    return E_POINTER;
  TDSLock lock(*FLock);
  if (!IsStopped())
    return VFW_E_NOT_STOPPED;
  if (pmt->majortype != MEDIATYPE_Audio || pmt->formattype != FORMAT_WaveFormatEx || !pmt->pbFormat ||
      pmt->cbFormat < 18)
    return VFW_E_INVALIDMEDIATYPE;
  // Kept so that a refused reconnection can put the earlier choice back.
  const std::vector<BYTE> was = FCompressor->Chosen();
  HRESULT hr = FCompressor->Choose(RecordOf(pmt));
  // Unconnected, the choice is enough and applies at the next connection; connected, the pin must
  // be reconnected with the new type.
  if (Failed(hr) || !IsConnected())
    return hr;
  hr = FFilter->ReconnectPin(this, pmt);
  if (Failed(hr) && !was.empty())
    FCompressor->Choose(was);
  return hr;
}

HRESULT TCompressorOutput::GetFormat(AM_MEDIA_TYPE** ppmt) {
  if (!ppmt)
    return E_POINTER;
  *ppmt = nullptr;
  TDSLock lock(*FLock);
  if (IsConnected())
    return NewWaveType(RecordOf(AMMediaType()), ppmt);
  // Unconnected, the choice comes first, then a suggestion for the input; with neither, there is
  // no format to report.
  const std::vector<BYTE> f = FCompressor->OutputFormat(
      FCompressor->Input() && FCompressor->Input()->IsConnected() ? FCompressor->Input()->AMMediaType() : nullptr);
  return f.empty() ? VFW_E_NOT_CONNECTED : NewWaveType(f, ppmt);
}

}  // namespace

HRESULT CreateAcmCompressor(std::uint16_t tag, REFIID iid, void** obj) {
  if (!obj)
    return E_POINTER;
  *obj = nullptr;
  try {
    auto* f = Create<TAcmCompressor>(tag);
    // Holds the object during the query: if the interface is refused, dropping this reference
    // frees the filter, else the caller's own reference keeps it.
    Ref<IBaseFilter> keep(static_cast<IBaseFilter*>(f));
    return keep->QueryInterface(iid, obj);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace dshow
