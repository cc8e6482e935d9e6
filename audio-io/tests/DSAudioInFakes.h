// Fakes of capture hardware the run time does not have on this system: a
// capture filter with mixer input pins, property pages, a TV audio object on
// its capture pin and capability records of a chosen size, and crossbars
// that the capture filter brings into its graph (a chain ending at its first
// input) when its capture pin connects. Registered in the audio capture
// category for a test only (TDSAudioInFakeDevice), so the input finds them by
// name like any device. The capture pin never delivers.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "directshow/DSBaseClass.h"
#include "directshow/DSBaseClassSources.h"
#include "directshow/DSSources.h"
#include "platform/com/ComApi.h"
#include "platform/dshow/DShowRuntime.h"

namespace dsinfake {

// Page class ids the fakes answer (never registered anywhere).
inline constexpr GUID FakePageA = GUID::Literal("{7D3C2A10-5B1E-4C1F-9D7A-1F0E2B3C4D01}");
inline constexpr GUID FakePageB = GUID::Literal("{7D3C2A10-5B1E-4C1F-9D7A-1F0E2B3C4D02}");
inline constexpr GUID FakeCaptureClsid = GUID::Literal("{7D3C2A10-5B1E-4C1F-9D7A-1F0E2B3C4D10}");
inline constexpr GUID FakeCrossbarClsid = GUID::Literal("{7D3C2A10-5B1E-4C1F-9D7A-1F0E2B3C4D11}");

// Builds the counted array in task memory, which the caller must free with CoTaskMemFree. The ids
// alternate by index, so a count of 3 gives FakePageA, FakePageB, FakePageA.
inline HRESULT FakePages(CAUUID* APages, ULONG ACount) {
  if (!APages)
    return E_POINTER;
  // Cleared before anything can fail, so a zero count and a failed allocation both leave an empty
  // array behind.
  APages->cElems = 0;
  APages->pElems = nullptr;
  if (ACount == 0)
    return S_OK;
  APages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * ACount));
  if (!APages->pElems)
    return E_OUTOFMEMORY;
  for (ULONG i = 0; i < ACount; ++i)
    APages->pElems[i] = i % 2 ? FakePageB : FakePageA;
  APages->cElems = ACount;
  return S_OK;
}

// The 16-bit PCM type of a rate and channel count, 18-byte plain record.
inline void FakePcmType(AM_MEDIA_TYPE& AType, Cardinal ARate, Cardinal AChannels) {
  const TFVWaveFormatExtensible f = FVMakeWaveFormat(ARate, 16, AChannels, AChannels == 2 ? 3u : 4u);
  CreateAudioMediaType(&f, AType);
}

// What a fake capture device offers.
struct TFakeCaptureSetup {
  int MixerPins = 0;          // input pins offering IAMAudioInputMixer (the filter offers it then too)
  int CrossbarChain = 0;      // crossbars upstream of the first input, nearest first
  int FilterPages = 0;        // pages of the capture filter
  int PinPages = 0;           // pages of the capture pin's stream configuration
  // Zero is not the same as -1: with 0 the object exists and GetPages succeeds with an empty list.
  int TVAudioPages = -1;      // a TV audio object on the capture pin with so many pages (-1: none)
  // 52 bytes is the whole AUDIO_STREAM_CONFIG_CAPS: a 16-byte GUID and nine 4-byte fields. At 40,
  // GetStreamCaps copies the GUID and six fields, ending before the sample frequencies; a negative
  // size copies nothing.
  int CapsSize = 52;          // the capability record size the pin reports
  int CapsCount = 3;
  // A zero-based index; -1 matches no capability, because GetStreamCaps turns negative indexes
  // away first.
  int ShortFormatAt = -1;     // the capability whose format block is cut to 12 bytes
};

// A reference-counted object of its own, not a part of the pin. It reports mode 1 for every mode
// query and accepts a new mode without keeping it.
class TFakeTVAudio : public TInterfacedObject, public IAMTVAudio, public ISpecifyPropertyPages {
public:
  explicit TFakeTVAudio(int APages) : FPages(APages) {}
  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {
    return QueryInterfaceTable<IAMTVAudio, ISpecifyPropertyPages>(this, iid, obj);
  }
  std::int32_t _AddRef() noexcept override { return AddRefImpl(); }
  std::int32_t _Release() noexcept override { return ReleaseImpl(); }
  // Here and in the getters below, the comma operator stores the answer and then yields S_OK as
  // the result. The pointer is not checked, so it must not be null.
  HRESULT GetHardwareSupportedTVAudioModes(long* p) override { return *p = 1, S_OK; }
  HRESULT GetAvailableTVAudioModes(long* p) override { return *p = 1, S_OK; }
  HRESULT get_TVAudioMode(long* p) override { return *p = 1, S_OK; }
  HRESULT put_TVAudioMode(long) override { return S_OK; }
  HRESULT RegisterNotificationCallBack(IAMTunerNotification*, long) override { return E_NOTIMPL; }
  HRESULT UnRegisterNotificationCallBack(IAMTunerNotification*) override { return E_NOTIMPL; }
  HRESULT GetPages(CAUUID* p) override { return FakePages(p, static_cast<ULONG>(FPages)); }

private:
  // Cast to ULONG in GetPages, so it must not be negative; the capture pin creates the object only
  // for counts of 0 or more.
  int FPages;
};

class TFakeCrossbar;

// An input pin taking any audio; a mixer pin also offers IAMAudioInputMixer.
class TFakeInPin : public TDSBaseInputPin, public IAMAudioInputMixer {
public:
  // The base pin is given the filter's own lock, so pin and filter share one lock.
  TFakeInPin(TDSBaseFilter* AFilter, HRESULT& hr, const std::u16string& AName, bool AMixer)
      : TDSBaseInputPin("fake input", AFilter, AFilter->Lock(), hr, AName.c_str()), FMixer(AMixer) {}
  DS_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(const GUID& iid, void** obj) override {
    // The class implements the mixer interface for every pin, so this test alone is what separates
    // a mixer pin from a plain one.
    if (FMixer && iid == IAMAudioInputMixer::IID)
      return GetInterface(static_cast<IAMAudioInputMixer*>(this), obj);
    return TDSBaseInputPin::NonDelegatingQueryInterface(iid, obj);
  }
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
    // Only the major type is looked at; subtype and format block are left to the output pin's
    // stricter check.
    return mt && mt->majortype == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The enable flag is the only mixer setting that is remembered. The other setters succeed and
  // drop their value, and their getters return constants.
  HRESULT put_Enable(BOOL f) override { return FEnabled = f != 0, S_OK; }
  // Answers -1 for true, so a caller that put 1 reads back -1 and should test for non-zero.
  HRESULT get_Enable(BOOL* p) override { return *p = FEnabled ? -1 : 0, S_OK; }
  HRESULT put_Mono(BOOL) override { return S_OK; }
  HRESULT get_Mono(BOOL* p) override { return *p = 0, S_OK; }
  HRESULT put_MixLevel(double) override { return S_OK; }
  HRESULT get_MixLevel(double* p) override { return *p = 1, S_OK; }
  HRESULT put_Pan(double) override { return S_OK; }
  HRESULT get_Pan(double* p) override { return *p = 0, S_OK; }
  HRESULT put_Loudness(BOOL) override { return S_OK; }
  HRESULT get_Loudness(BOOL* p) override { return *p = 0, S_OK; }
  HRESULT put_Treble(double) override { return S_OK; }
  HRESULT get_Treble(double* p) override { return *p = 0, S_OK; }
  HRESULT get_TrebleRange(double* p) override { return *p = 0, S_OK; }
  HRESULT put_Bass(double) override { return S_OK; }
  HRESULT get_Bass(double* p) override { return *p = 0, S_OK; }
  HRESULT get_BassRange(double* p) override { return *p = 0, S_OK; }

private:
  bool FMixer;
  bool FEnabled = false;
};

// An audio output pin offering the 16-bit PCM type of its format.
class TFakeOutPin : public TDSBaseOutputPin {
public:
  TFakeOutPin(TDSBaseFilter* AFilter, HRESULT& hr, const std::u16string& AName)
      : TDSBaseOutputPin("fake output", AFilter, AFilter->Lock(), hr, AName.c_str()) {}
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
    return mt && mt->majortype == MEDIATYPE_Audio && mt->formattype == FORMAT_WaveFormatEx ? S_OK
                                                                                           : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // There is one type, at position 0. The end of the list is VFW_S_NO_MORE_ITEMS, a success code,
  // so a caller must compare with S_OK instead of testing for failure.
  HRESULT GetMediaType(Integer pos, AM_MEDIA_TYPE* mt) override {
    if (pos < 0)
      return E_INVALIDARG;
    if (pos > 0)
      return VFW_S_NO_MORE_ITEMS;
    // Empty until the capture pin's SetFormat stores a block; a crossbar's output has no such
    // method and keeps offering 44100 Hz stereo.
    if (FFormat.empty()) {
      FakePcmType(*mt, 44100, 2);
      return S_OK;
    }
    DSInitMediaType(*mt);
    mt->majortype = MEDIATYPE_Audio;
    // The subtype is PCM whatever format tag the stored block carries, since SetFormat keeps only
    // the block and not the type around it.
    mt->subtype = MEDIASUBTYPE_PCM;
    mt->formattype = FORMAT_WaveFormatEx;
    mt->bFixedSizeSamples = TRUE;
    mt->lSampleSize = 1;
    // Task memory, because whoever receives the media type frees its format block with
    // CoTaskMemFree.
    mt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(FFormat.size()));
    std::memcpy(mt->pbFormat, FFormat.data(), FFormat.size());
    mt->cbFormat = static_cast<ULONG>(FFormat.size());
    return S_OK;
  }
  // Ignores the properties the input pin asks for and requests two buffers of 4096 bytes, with
  // alignment 1 and no prefix. What the allocator actually settled on is not examined, only
  // whether it accepted.
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES*) override {
    ALLOCATOR_PROPERTIES want{2, 4096, 1, 0}, got{};
    return alloc->SetProperties(&want, &got);
  }

protected:
  std::vector<BYTE> FFormat;  // with the filter lock
};

// A crossbar: two inputs (line, microphone) routed to one output.
class TFakeCrossbar : public TDSBaseFilter, public IAMCrossbar, public ISpecifyPropertyPages {
public:
  explicit TFakeCrossbar(HRESULT& hr) : TDSBaseFilter("fake crossbar", nullptr, FakeCrossbarClsid, hr) {
    FIn[0].reset(Create<TFakeInPin>(this, hr, u"Line In", false));
    FIn[1].reset(Create<TFakeInPin>(this, hr, u"Mic In", false));
    FOut.reset(Create<TFakeOutPin>(this, hr, u"Audio Out"));
  }
  // Frees the pins while this object is still whole, since each was built with a pointer back to
  // it.
  ~TFakeCrossbar() override {
    FOut.reset();
    FIn[0].reset();
    FIn[1].reset();
  }
  DS_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(const GUID& iid, void** obj) override {
    if (iid == IAMCrossbar::IID)
      return GetInterface(static_cast<IAMCrossbar*>(this), obj);
    if (iid == ISpecifyPropertyPages::IID)
      return GetInterface(static_cast<ISpecifyPropertyPages*>(this), obj);
    return TDSBaseFilter::NonDelegatingQueryInterface(iid, obj);
  }
  // The filter numbers its pins in one row: 0 line, 1 microphone, 2 output. IAMCrossbar numbers
  // inputs and outputs separately, so the same output is index 0 in CanRoute and Route.
  Integer GetPinCount() override { return 3; }
  TDSBasePin* GetPin(Integer n) override {
    return n == 0 ? static_cast<TDSBasePin*>(FIn[0].get())
                  : n == 1 ? static_cast<TDSBasePin*>(FIn[1].get()) : n == 2 ? FOut.get() : nullptr;
  }
  HRESULT get_PinCounts(long* out, long* in) override { return *out = 1, *in = 2, S_OK; }
  HRESULT CanRoute(long o, long i) override { return o == 0 && (i == 0 || i == 1) ? S_OK : S_FALSE; }
  HRESULT Route(long o, long i) override {
    // CanRoute refuses with S_FALSE, which is a success code, so the comparison has to be with
    // S_OK; a failure test would let Route(0, 2) through.
    if (CanRoute(o, i) != S_OK)
      return E_INVALIDARG;
    FRouted = i;
    return S_OK;
  }
  // Gives the one stored route whatever output is asked about. Before any Route call that is input
  // 0, the line input.
  HRESULT get_IsRoutedTo(long, long* i) override { return *i = FRouted, S_OK; }
  // No pin is reported as related to another, hence -1. Input 0 is the line connector and any
  // other input index counts as the microphone.
  HRESULT get_CrossbarPinInfo(BOOL input, long index, long* related, long* type) override {
    *related = -1;
    *type = input ? (index == 0 ? PhysConn_Audio_Line : PhysConn_Audio_Mic) : PhysConn_Audio_AudioDecoder;
    return S_OK;
  }
  HRESULT GetPages(CAUUID* p) override { return FakePages(p, 1); }
  // This and FirstInput lend a pointer without adding a reference; it is good only while the
  // crossbar lives.
  IPin* Output() { return FOut.get(); }
  IPin* FirstInput() { return FIn[0].get(); }

private:
  std::unique_ptr<TFakeInPin, TObjectFree> FIn[2];
  std::unique_ptr<TFakeOutPin, TObjectFree> FOut;
  long FRouted = 0;
};

// Declared ahead because pin and filter refer to each other. The pin's constructor and
// CompleteConnect need the complete filter class and so are defined after it.
class TFakeCapture;

// The capture pin: IAMStreamConfig with capability records of the setup's
// size, pages of its own when asked, and a TV audio object.
class TFakeCapturePin : public TFakeOutPin, public IAMStreamConfig, public ISpecifyPropertyPages {
public:
  TFakeCapturePin(TFakeCapture* AFilter, HRESULT& hr, const TFakeCaptureSetup& ASetup);
  DS_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(const GUID& iid, void** obj) override {
    if (iid == IAMStreamConfig::IID)
      return GetInterface(static_cast<IAMStreamConfig*>(this), obj);
    // With no pages the interface itself is absent, so callers see a pin that has no property
    // pages rather than an empty list.
    if (iid == ISpecifyPropertyPages::IID && FSetup.PinPages > 0)
      return GetInterface(static_cast<ISpecifyPropertyPages*>(this), obj);
    // Later queries on the returned pointer go to the TV object: ISpecifyPropertyPages asked from
    // there counts TVAudioPages, not PinPages.
    if (iid == IAMTVAudio::IID && FTVAudio)
      return FTVAudio->QueryInterface(iid, obj);
    return TFakeOutPin::NonDelegatingQueryInterface(iid, obj);
  }
  HRESULT CompleteConnect(IPin* receive) override;
  HRESULT SetFormat(AM_MEDIA_TYPE* pmt) override {
    // 16 bytes hold a PCM format record without its trailing cbSize field. The 18-byte blocks from
    // FakePcmType pass, and the 12-byte one that ShortFormatAt makes is refused.
    if (!pmt || !pmt->pbFormat || pmt->cbFormat < 16)
      return E_POINTER;
    // Copies the block, so the caller still owns pmt. The new format shows in the next
    // GetMediaType or GetFormat and is not compared with the listed capabilities.
    FFormat.assign(pmt->pbFormat, pmt->pbFormat + pmt->cbFormat);
    return S_OK;
  }
  HRESULT GetFormat(AM_MEDIA_TYPE** pp) override {
    *pp = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    // The same type the pin offers at position 0, so 44100 Hz stereo until a format is set. The
    // caller frees both the structure and its format block.
    return GetMediaType(0, *pp);
  }
  HRESULT GetNumberOfCapabilities(int* count, int* size) override {
    *count = FSetup.CapsCount;
    *size = FSetup.CapsSize;
    return S_OK;
  }
  // Mode i: 8000 * (i + 1) Hz, i % 2 + 1 channels, 16 bits.
  HRESULT GetStreamCaps(int i, AM_MEDIA_TYPE** pp, BYTE* caps) override {
    // Out of range is S_FALSE with *pp left untouched, so callers must check for S_OK before they
    // use the type.
    if (i < 0 || i >= FSetup.CapsCount)
      return S_FALSE;
    *pp = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    // Three capabilities come out as 8000 Hz mono, 16000 Hz stereo and 24000 Hz mono.
    const Cardinal rate = 8000u * static_cast<Cardinal>(i + 1), channels = static_cast<Cardinal>(i % 2 + 1);
    FakePcmType(**pp, rate, channels);
    // Only the stated length shrinks. The block stays as allocated, so freeing the type still
    // releases all of it.
    if (i == FSetup.ShortFormatAt)
      (*pp)->cbFormat = 12;
    AUDIO_STREAM_CONFIG_CAPS c{};
    c.guid = MEDIATYPE_Audio;
    // Equal bounds fix the channel count, while the frequency below spans from the rate to its
    // double: 16000 to 32000 Hz for index 1.
    c.MinimumChannels = c.MaximumChannels = channels;
    c.ChannelsGranularity = 1;
    c.MinimumBitsPerSample = 8;
    c.MaximumBitsPerSample = 16;
    c.BitsPerSampleGranularity = 8;
    c.MinimumSampleFrequency = rate;
    c.MaximumSampleFrequency = rate * 2;
    c.SampleFrequencyGranularity = 1;
    // Only as much as the size the pin reports.
    std::memcpy(caps, &c, std::min<std::size_t>(sizeof(c), static_cast<std::size_t>(std::max(FSetup.CapsSize, 0))));
    // Reached only for a valid index, and a capability with a shortened format counts too. A test
    // can thus tell whether the types were requested at all.
    ++Handed;
    return S_OK;
  }
  HRESULT GetPages(CAUUID* p) override { return FakePages(p, static_cast<ULONG>(FSetup.PinPages)); }
  int Handed = 0;  // capability types handed out

private:
  // A plain pointer: the filter owns this pin and outlives it, and a counted reference back would
  // keep both alive.
  TFakeCapture* FCapture;
  TFakeCaptureSetup FSetup;
  // Null unless TVAudioPages is 0 or more; the interface query relies on that.
  Ref<IAMTVAudio> FTVAudio;
};

// Owns the pins and, once told by its capture pin, the building of the crossbar chain. Its own
// mixer methods are constant answers with no state, unlike the enable flag of the input pins.
class TFakeCapture : public TDSBaseFilter, public IAMAudioInputMixer, public ISpecifyPropertyPages {
public:
  TFakeCapture(HRESULT& hr, const TFakeCaptureSetup& ASetup)
      : TDSBaseFilter("fake capture", nullptr, FakeCaptureClsid, hr), FSetup(ASetup) {
    // A chain needs an input to end at, so it forces one even without mixer pins. MixerPins 3
    // gives three mixer inputs; MixerPins 0 with a chain of 2 gives one plain input; both at 0
    // give none.
    for (int i = 0; i < std::max(ASetup.MixerPins, ASetup.CrossbarChain > 0 ? 1 : 0); ++i)
      FIn.emplace_back(Create<TFakeInPin>(this, hr, u"Input " + com::ToWide(IntToStr(i + 1)), ASetup.MixerPins > 0));
    FOut.reset(Create<TFakeCapturePin>(this, hr, ASetup));
  }
  ~TFakeCapture() override {
    FOut.reset();
    FIn.clear();
  }
  DS_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(const GUID& iid, void** obj) override {
    if (iid == IAMAudioInputMixer::IID && FSetup.MixerPins > 0)
      return GetInterface(static_cast<IAMAudioInputMixer*>(this), obj);
    if (iid == ISpecifyPropertyPages::IID && FSetup.FilterPages > 0)
      return GetInterface(static_cast<ISpecifyPropertyPages*>(this), obj);
    return TDSBaseFilter::NonDelegatingQueryInterface(iid, obj);
  }
  // Inputs come first and the capture pin last: with three inputs they are pins 0 to 2 and the
  // capture pin is 3.
  Integer GetPinCount() override { return static_cast<Integer>(FIn.size()) + 1; }
  TDSBasePin* GetPin(Integer n) override {
    // The sign is tested before the cast, which would turn a negative index into a huge one.
    if (n >= 0 && static_cast<std::size_t>(n) < FIn.size())
      return FIn[static_cast<std::size_t>(n)].get();
    return n == static_cast<Integer>(FIn.size()) ? FOut.get() : nullptr;
  }
  // A null graph means the filter is leaving. Forgetting the chain then lets the next graph get
  // crossbars of its own when the capture pin connects there.
  HRESULT JoinFilterGraph(IFilterGraph* g, LPCWSTR name) override {
    if (!g)
      FChainAdded = false;
    return TDSBaseFilter::JoinFilterGraph(g, name);
  }
  // Brings the crossbar chain into the graph, once per graph.
  HRESULT AddChain() {
    if (FChainAdded || FSetup.CrossbarChain <= 0 || FIn.empty())
      return S_OK;
    // Set before the work, so after a failure part way later calls return S_OK without another try
    // until the filter leaves the graph.
    FChainAdded = true;
    IFilterGraph* graph = GetFilterGraph();
    if (!graph)
      return E_UNEXPECTED;
    IPin* target = FIn.front().get();
    // Builds upstream, moving the target each round. For a chain of 2, crossbar 1 feeds the
    // capture filter's first input, then crossbar 2 feeds the line input of crossbar 1.
    for (int i = 0; i < FSetup.CrossbarChain; ++i) {
      HRESULT hr = S_OK;
      Ref<IBaseFilter> keep;
      auto* xbar = Create<TFakeCrossbar>(hr);
      // Holds the new crossbar until the graph has its own reference. If AddFilter fails, leaving
      // the scope releases it; if it succeeds, the graph keeps it, and so the next target, alive.
      keep = Ref<IBaseFilter>(xbar);
      hr = graph->AddFilter(xbar, (u"Fake Crossbar " + com::ToWide(IntToStr(i + 1))).c_str());
      if (Failed(hr))
        return hr;
      DSMediaTypeHolder mt;
      FakePcmType(mt.mt, 44100, 2);
      // Connects with a given type and no intermediate filters. The type must be audio with a
      // WaveFormatEx block, or the crossbar's output pin refuses it.
      hr = graph->ConnectDirect(xbar->Output(), target, &mt.mt);
      if (Failed(hr))
        return hr;
      target = xbar->FirstInput();
    }
    return S_OK;
  }
  HRESULT put_Enable(BOOL) override { return S_OK; }
  HRESULT get_Enable(BOOL* p) override { return *p = -1, S_OK; }
  HRESULT put_Mono(BOOL) override { return S_OK; }
  HRESULT get_Mono(BOOL* p) override { return *p = 0, S_OK; }
  HRESULT put_MixLevel(double) override { return S_OK; }
  HRESULT get_MixLevel(double* p) override { return *p = 1, S_OK; }
  HRESULT put_Pan(double) override { return S_OK; }
  HRESULT get_Pan(double* p) override { return *p = 0, S_OK; }
  HRESULT put_Loudness(BOOL) override { return S_OK; }
  HRESULT get_Loudness(BOOL* p) override { return *p = 0, S_OK; }
  HRESULT put_Treble(double) override { return S_OK; }
  HRESULT get_Treble(double* p) override { return *p = 0, S_OK; }
  HRESULT get_TrebleRange(double* p) override { return *p = 0, S_OK; }
  HRESULT put_Bass(double) override { return S_OK; }
  HRESULT get_Bass(double* p) override { return *p = 0, S_OK; }
  HRESULT get_BassRange(double* p) override { return *p = 0, S_OK; }
  HRESULT GetPages(CAUUID* p) override { return FakePages(p, static_cast<ULONG>(FSetup.FilterPages)); }
  // Lent without a reference, for tests that look at Handed or query the pin; the filter must
  // still be alive.
  TFakeCapturePin* CapturePin() const { return FOut.get(); }

private:
  TFakeCaptureSetup FSetup;
  std::vector<std::unique_ptr<TFakeInPin, TObjectFree>> FIn;
  std::unique_ptr<TFakeCapturePin, TObjectFree> FOut;
  bool FChainAdded = false;
};

inline TFakeCapturePin::TFakeCapturePin(TFakeCapture* AFilter, HRESULT& hr, const TFakeCaptureSetup& ASetup)
    : TFakeOutPin(AFilter, hr, u"Capture"), FCapture(AFilter), FSetup(ASetup) {
  // Zero passes on purpose: a TV object without pages is a case of its own.
  if (ASetup.TVAudioPages >= 0)
    FTVAudio = Make<TFakeTVAudio, IAMTVAudio>(ASetup.TVAudioPages);
}

// The chain is added only after the base has completed the connection. An error from AddChain
// becomes the result of this call, so a chain that cannot be built fails the capture pin's
// connection.
inline HRESULT TFakeCapturePin::CompleteConnect(IPin* receive) {
  const HRESULT hr = TFakeOutPin::CompleteConnect(receive);
  return Failed(hr) ? hr : FCapture->AddChain();
}

// A fake device listed in the audio capture category while the object lives;
// each bind makes a new capture filter (the last one is kept for the test).
class TDSAudioInFakeDevice {
public:
  TDSAudioInFakeDevice(const std::u16string& AName, const TFakeCaptureSetup& ASetup) : FSetup(ASetup) {
    // The callback holds this object's address, so the object must stay in place until the
    // destructor unregisters it.
    FCookie = dshow::RegisterCategoryDevice(CLSID_AudioInputDeviceCategory, AName, [this](REFIID iid, void** obj) {
      HRESULT hr = S_OK;
      auto* f = Create<TFakeCapture>(hr, FSetup);
      // Takes the reference before hr is checked, so a filter whose constructor reported an error
      // is released on the early return.
      Ref<IBaseFilter> keep(f);
      if (Failed(hr))
        return hr;
      // Replaces the filter of the previous bind, which then lives on only through references held
      // elsewhere.
      Last = keep;
      LastFilter = f;
      return keep->QueryInterface(iid, obj);
    });
  }
  // Unregisters before the members go, so no bind can reach Last or FSetup after they are
  // destroyed.
  ~TDSAudioInFakeDevice() { dshow::UnregisterCategoryDevice(FCookie); }
  // A copy would unregister the same cookie a second time, while the callback still pointed at the
  // first object.
  TDSAudioInFakeDevice(const TDSAudioInFakeDevice&) = delete;
  TDSAudioInFakeDevice& operator=(const TDSAudioInFakeDevice&) = delete;

  Ref<IBaseFilter> Last;
  // Not to be used once Last has been reset, because that may have freed the filter.
  TFakeCapture* LastFilter = nullptr;  // held by Last

private:
  TFakeCaptureSetup FSetup;
  DWORD FCookie = 0;
};

}  // namespace dsinfake
