// The compressors of the compression manager's tags, fed by a source whose
// samples hold any number of bytes: what comes out is the codec's coding of
// the bytes the samples hold together, and a flush starts the coding anew.
#include <cstring>
#include <vector>

#include "platform/acm/Acm.h"
#include "platform/dshow/DShowInternal.h"
#include "platform/dshow/tests/DShowGrabbedSamples.h"
#include "platform/dshow/tests/DShowTestUtil.h"

using namespace dshowtest;

namespace {

// Feeds 16-bit stereo PCM through a graph holding one compressor and compares the grabbed output
// with what the codec gives for the same bytes in a single call. The source has no thread of its
// own: a test pushes samples, flushes, segments and the end of the stream straight into its pin.
// Build must come first, since it connects and runs the graph and keeps the format record agreed
// on the compressor's output, with which Oracle opens the codec. The end of the stream must be
// sent before the grabbed pieces are joined, or the codec's last bytes could be missing from them.
constexpr std::uint32_t Rate = 8000;
constexpr std::uint16_t Channels = 2, FrameBytes = 4;

// A WAVEFORMATEX written field by field at its byte offsets. The bytes per second come to 8000 * 4
// = 32000, and the extra size at offset 16 stays 0 from the fill.
std::vector<BYTE> PcmRecord() {
  std::vector<BYTE> f(18, 0);
  rtl::SetLE16(&f[0], WAVE_FORMAT_PCM);
  rtl::SetLE16(&f[2], Channels);
  rtl::SetLE32(&f[4], Rate);
  rtl::SetLE32(&f[8], Rate * FrameBytes);
  rtl::SetLE16(&f[12], FrameBytes);
  rtl::SetLE16(&f[14], 16);
  return f;
}

class PcmPin : public TDSBaseOutputPin {
public:
  PcmPin(TDSBaseFilter* f, HRESULT& hr) : TDSBaseOutputPin("pcm pin", f, f->Lock(), hr, u"Out") {}
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
    return mt->majortype == MEDIATYPE_Audio && mt->formattype == FORMAT_WaveFormatEx ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(Integer pos, AM_MEDIA_TYPE* mt) override {
    return pos != 0 ? VFW_S_NO_MORE_ITEMS : dshow::FillWaveType(PcmRecord(), mt);
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES*) override {
    // A piece handed to Send has to fit one of these buffers; the largest one the tests send is
    // 11598 bytes.
    ALLOCATOR_PROPERTIES want{2, 16384, 1, 0}, got{};
    return alloc->SetProperties(&want, &got);
  }
};

// Delivers what the test hands it, on the test's thread.
class PcmSource : public TDSBaseFilter {
public:
  PcmSource() : TDSBaseFilter("pcm source", nullptr, GUID_NULL) {
    HRESULT hr = S_OK;
    FPin.reset(Create<PcmPin>(this, hr));
  }
  Integer GetPinCount() override { return 1; }
  TDSBasePin* GetPin(Integer n) override { return n == 0 ? FPin.get() : nullptr; }
  IPin* Out() { return FPin.get(); }
  PcmPin* Pin() { return FPin.get(); }
  // The sample gets no times, so a stamp seen at the grabber was made further down the graph. The
  // result is the first failure, or else what the peer answered to the delivery.
  HRESULT Send(const BYTE* p, long n) {
    Ref<IMediaSample> s;
    HRESULT hr = FPin->GetDeliveryBuffer(s, nullptr, nullptr, 0);
    if (Failed(hr))
      return hr;
    BYTE* dst = nullptr;
    s->GetPointer(&dst);
    std::memcpy(dst, p, static_cast<std::size_t>(n));
    // The buffer is larger than the piece; this length tells the compressor where the data ends,
    // in the middle of a frame if need be.
    s->SetActualDataLength(n);
    return FPin->Deliver(s.get());
  }

private:
  std::unique_ptr<PcmPin, TObjectFree> FPin;
};

// Source -> compressor of the tag -> grabber -> Null Renderer, without a clock.
class AcmCompressorTest : public ::testing::Test {
protected:
  // Also called by the tests before each Build, because one fixture serves both codecs in turn;
  // the checks cover the first call, when nothing is built yet.
  void TearDown() override {
    if (graph)
      As<IMediaControl>(graph)->Stop();
    // The grabber holds a plain pointer to log, and log, declared after grabber, is destroyed
    // before it.
    if (grabber)
      grabber->SetCallback(nullptr, 0);
  }
  void Build(std::uint16_t tag) {
    graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
    source = Create<PcmSource>();
    // source is a bare pointer; this reference keeps the filter alive for the tests' calls.
    keepSource = Ref<IBaseFilter>(source);
    ASSERT_EQ(dshow::CreateAcmCompressor(tag, IID_IBaseFilter, compressor.out()), S_OK);
    Ref<IBaseFilter> grab = CreateObject<IBaseFilter>(CLSID_SampleGrabber);
    grabber = As<ISampleGrabber>(grab);
    ASSERT_EQ(grabber->SetCallback(&log, 0), S_OK);
    ASSERT_EQ(graph->AddFilter(source, u"source"), S_OK);
    ASSERT_EQ(graph->AddFilter(compressor.get(), u"compressor"), S_OK);
    ASSERT_EQ(graph->AddFilter(grab.get(), u"grabber"), S_OK);
    Ref<IBaseFilter> null = CreateObject<IBaseFilter>(CLSID_NullRenderer);
    ASSERT_EQ(graph->AddFilter(null.get(), u"null"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(source->Out(), FilterPinOf(compressor.get(), PINDIR_INPUT).get(), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(FilterPinOf(compressor.get(), PINDIR_OUTPUT).get(),
                                   FilterPinOf(grab.get(), PINDIR_INPUT).get(), nullptr),
              S_OK);
    ASSERT_EQ(graph->ConnectDirect(FilterPinOf(grab.get(), PINDIR_OUTPUT).get(),
                                   FilterPinOf(null.get(), PINDIR_INPUT).get(), nullptr),
              S_OK);
    DSMediaTypeHolder mt;
    ASSERT_EQ(grabber->GetConnectedMediaType(&mt.mt), S_OK);
    ASSERT_GE(mt.mt.cbFormat, 18u);
    // The record is the 18 fixed bytes plus the extra size stored at offset 16: an extra size of 2
    // makes 20 bytes. The check above makes that field safe to read.
    coded.assign(mt.mt.pbFormat, mt.mt.pbFormat + 18 + rtl::GetLE16(mt.mt.pbFormat + 16));
    ASSERT_EQ(As<IMediaFilter>(graph)->SetSyncSource(nullptr), S_OK);
    ASSERT_EQ(As<IMediaControl>(graph)->Run(), S_OK);
  }
  // The pieces' samples sent one after the other.
  void SendPieces(const std::vector<BYTE>& pcm, const std::vector<long>& pieces) {
    std::size_t at = 0;
    for (const long n : pieces) {
      // The pieces may stop short of the end of pcm, which the flush test uses to leave a frame
      // unfinished, but may not run past it.
      ASSERT_LE(at + static_cast<std::size_t>(n), pcm.size());
      ASSERT_EQ(source->Send(pcm.data() + at, n), S_OK);
      at += static_cast<std::size_t>(n);
    }
  }
  // The codec's coding of the whole of pcm in one call.
  std::vector<BYTE> Oracle(const std::vector<BYTE>& pcm) {
    const std::vector<BYTE> in = PcmRecord();
    HACMSTREAM s = nullptr;
    EXPECT_EQ(acmStreamOpen(&s, nullptr, reinterpret_cast<const WAVEFORMATEX*>(in.data()),
                            reinterpret_cast<const WAVEFORMATEX*>(coded.data()), nullptr, 0, 0, 0),
              MMSYSERR_NOERROR);
    std::vector<BYTE> out(pcm.size() + 65536);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof(h);
    h.pbSrc = const_cast<BYTE*>(pcm.data());
    h.cbSrcLength = static_cast<std::uint32_t>(pcm.size());
    h.pbDst = out.data();
    h.cbDstLength = static_cast<std::uint32_t>(out.size());
    EXPECT_EQ(acmStreamPrepareHeader(s, &h, 0), MMSYSERR_NOERROR);
    // Start and end in one call: the codec begins afresh and also gives out what it would
    // otherwise hold back for more input.
    EXPECT_EQ(acmStreamConvert(s, &h, ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END), MMSYSERR_NOERROR);
    // Were input left over, the expected bytes would stand for only a part of pcm.
    EXPECT_EQ(h.cbSrcLengthUsed, pcm.size());
    acmStreamUnprepareHeader(s, &h, 0);
    acmStreamClose(s, 0);
    out.resize(h.cbDstLengthUsed);
    return out;
  }
  // Drops the sample boundaries, so the tests compare the bytes and not how the compressor divides
  // them among samples.
  static std::vector<BYTE> Joined(const std::vector<GrabbedSamples::Piece>& pieces) {
    std::vector<BYTE> all;
    for (const GrabbedSamples::Piece& p : pieces)
      all.insert(all.end(), p.bytes.begin(), p.bytes.end());
    return all;
  }

  Ref<IGraphBuilder> graph;
  PcmSource* source = nullptr;
  Ref<IBaseFilter> keepSource;
  Ref<IBaseFilter> compressor;
  Ref<ISampleGrabber> grabber;
  GrabbedSamples log;
  std::vector<BYTE> coded;  // the output's format record
};

// A tone of `frames` 16-bit stereo frames.
std::vector<BYTE> Tone(std::size_t frames) {
  std::vector<BYTE> pcm(frames * FrameBytes);
  for (std::size_t i = 0; i < frames; ++i) {
    // A sawtooth between -24000 and 23994, so neither it nor its negation overflows 16 bits. Frame
    // 1 gives (523 - 4000) * 6 = -20862 on the left and 20862 on the right; the opposite signs
    // make swapped channels show.
    const auto v = static_cast<std::int16_t>((static_cast<int>(i * 523 % 8000) - 4000) * 6);
    rtl::SetLE16(&pcm[i * 4], static_cast<std::uint16_t>(v));
    rtl::SetLE16(&pcm[i * 4 + 2], static_cast<std::uint16_t>(-v));
  }
  return pcm;
}

// Mu-law codes each value by itself, while IMA ADPCM works in blocks and carries state from one
// value to the next, so held frames and stale state matter there.
const struct Codec {
  const char* name;
  std::uint16_t tag;
} Codecs[] = {{"mu-law", WAVE_FORMAT_MULAW}, {"IMA ADPCM", WAVE_FORMAT_IMA_ADPCM}};

// Samples need not end on a frame: a frame split between two samples is
// coded as a whole, and nothing after it shifts.
TEST_F(AcmCompressorTest, AFrameSplitBetweenSamplesIsCodedWhole) {
  for (const Codec& c : Codecs) {
    SCOPED_TRACE(c.name);
    TearDown();
    ASSERT_NO_FATAL_FAILURE(Build(c.tag));
    const std::vector<BYTE> pcm = Tone(3000);
    // The sizes add up to 12000 bytes, the 3000 frames. The first sample ends one byte into a
    // frame and the next completes it at 1004; the single bytes then finish the frame left half
    // done at 4002 and begin another at 4004.
    ASSERT_NO_FATAL_FAILURE(SendPieces(pcm, {1001, 3, 2998, 1, 1, 1, 7995}));
    ASSERT_EQ(source->Pin()->DeliverEndOfStream(), S_OK);
    const std::vector<BYTE> got = Joined(log.Take()), want = Oracle(pcm);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the coded bytes differ";
  }
}

// A flush (a seek) drops the frames the codec held and what was left of a
// frame; the coding and the stamps start again as at the stream's start.
TEST_F(AcmCompressorTest, AFlushStartsTheCodingAndTheStampsAgain) {
  for (const Codec& c : Codecs) {
    SCOPED_TRACE(c.name);
    TearDown();
    ASSERT_NO_FATAL_FAILURE(Build(c.tag));
    const std::vector<BYTE> before = Tone(2900), after = Tone(2000);
    // Sends 11598 of 11600 bytes, so half a frame is pending when the flush comes.
    ASSERT_NO_FATAL_FAILURE(SendPieces(before, {static_cast<long>(before.size()) - 2}));
    ASSERT_EQ(source->Pin()->DeliverBeginFlush(), S_OK);
    ASSERT_EQ(source->Pin()->DeliverEndFlush(), S_OK);
    // Discards the output from before the flush, which is no part of the comparison.
    log.Take();
    ASSERT_EQ(source->Pin()->DeliverNewSegment(0, 0x7FFFFFFFFFFFFFFFLL, 1.0), S_OK);
    ASSERT_NO_FATAL_FAILURE(SendPieces(after, {static_cast<long>(after.size())}));
    ASSERT_EQ(source->Pin()->DeliverEndOfStream(), S_OK);
    const std::vector<GrabbedSamples::Piece> pieces = log.Take();
    ASSERT_FALSE(pieces.empty());
    EXPECT_TRUE(pieces[0].timed);
    // Stamps running on across the flush would start near 2900 / 8000 s, about 0.36 s, instead of
    // 0.
    EXPECT_EQ(pieces[0].start, 0);
    const std::vector<BYTE> got = Joined(pieces), want = Oracle(after);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the coded bytes differ";
  }
}

}  // namespace
