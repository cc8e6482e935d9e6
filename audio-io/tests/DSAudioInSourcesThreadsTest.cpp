// The DirectShow audio input's sources, dialogs and modes, on fake capture
// devices registered in the audio capture category for the test (mixer pins,
// crossbars, TV audio, property pages and capability records of another size
// exist nowhere on this system), on the run time's own capture filter, and
// with a scripted property frame that records what it is asked to show.
#include <gtest/gtest.h>

#include "audio-io/FVDSAudioIn.h"
#include "audio-io/tests/DSAudioInFakes.h"
#include "audio-io/tests/PlayerTestKit.h"
#include "platform/dshow/DShowRuntime.h"
#include "platform/mm/TestWaveDevice.h"
#include "rtl/Messages.h"

namespace {

using dsinfake::TDSAudioInFakeDevice;
using dsinfake::TFakeCaptureSetup;

// A property frame that records each object and page count it is shown.
struct DsInFrameRecord {
  IInterface* object;
  ULONG pages;
};

class DSAudioInSources : public streamtest::TStreamTest {
protected:
  void SetUp() override {
    streamtest::TStreamTest::SetUp();
    rtl::InitializeUnit(dshow::DShowUnit);
    device = std::make_shared<mm::TestWaveBackend>();
    device->SetCompletion(mm::TestCompletion::VirtualClock);
    mm::SetWaveBackends({device});
    previousFrame = DSSetPropertyFrame([this](TComponent*, IInterface* obj, const CAUUID& pages) {
      shown.push_back({obj, pages.cElems});
    });
    input = Create<TFVDSAudioIn>(form);
    input->Graph()->SetOnError(TTRErrorEvent([this](TObject*, const String& t, Integer, bool& handled) {
      errors.push_back(t);
      handled = true;
    }));
  }
  void TearDown() override {
    input->Free();
    DSSetPropertyFrame(previousFrame);
    mm::SetWaveBackends({});
    streamtest::TStreamTest::TearDown();
  }
  std::shared_ptr<mm::TestWaveBackend> device;
  TFVDSAudioIn* input = nullptr;
  TDSPropertyFrame previousFrame;
  std::vector<DsInFrameRecord> shown;
  std::vector<String> errors;
};

// Mixer input pins are offered as sources when there are several; a sole
// input offers no choice.
TEST_F(DSAudioInSources, MixerPinsBecomeSourcesOnlyWhenThereAreSeveral) {
  struct Row {
    int pins;
    Integer sources;
  };
  for (const Row row : {Row{3, 3}, Row{1, 0}, Row{0, 0}}) {
    SCOPED_TRACE(std::to_string(row.pins) + " mixer pins");
    TFakeCaptureSetup setup;
    setup.MixerPins = row.pins;
    TDSAudioInFakeDevice fake(u"Fake Mixer Card", setup);
    input->AudioCaptureDevice()->SetName("Fake Mixer Card");
    ASSERT_EQ(input->AudioCaptureDevice()->DriverName().empty(), false);
    EXPECT_EQ(input->AudioSources()->GetCount(), row.sources);  // opens first
    EXPECT_TRUE(input->Opened());
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front());
    for (Integer i = 0; i < row.sources; ++i)
      EXPECT_EQ(input->AudioSources()->GetItem(i)->Name(), "Input " + IntToStr(i + 1));
    input->Close();
    EXPECT_EQ(input->AudioSources()->RoutingList()->Count(), 0);
  }
}

// A chain of two crossbars upstream of the capture filter: one dialog per
// crossbar after opening, and still one each after the start builds the
// graph again; each dialog shows its own crossbar.
TEST_F(DSAudioInSources, CrossbarChainGivesOneDialogPerCrossbar) {
  TFakeCaptureSetup setup;
  setup.CrossbarChain = 2;
  TDSAudioInFakeDevice fake(u"Fake Crossbar Card", setup);
  input->AudioCaptureDevice()->SetName("Fake Crossbar Card");
  input->Open();
  ASSERT_TRUE(input->Opened());
  ASSERT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(input->CrossbarDialogs()->Count(), 2);
  input->Start();
  ASSERT_TRUE(input->Enabled());
  ASSERT_EQ(input->CrossbarDialogs()->Count(), 2);
  for (Integer i = 0; i < 2; ++i)
    input->CrossbarDialogs()->GetDialog(i)->Show();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NE(shown[0].object, shown[1].object);
  for (const DsInFrameRecord& r : shown) {
    Ref<IAMCrossbar> xbar;
    EXPECT_TRUE(Succeeded(r.object->QueryInterface(IAMCrossbar::IID, reinterpret_cast<void**>(xbar.out()))));
    EXPECT_EQ(r.pages, 1u);
  }
  // The crossbars' inputs are the sources, not the mixer.
  EXPECT_GT(input->AudioSources()->GetCount(), 0);
  input->Stop();
  input->Close();
  EXPECT_EQ(input->CrossbarDialogs()->Count(), 2);  // reading opens again
}

// A capture pin without buffer negotiation keeps its own buffers: the
// input's buffer size is not forced on it, and the input still starts.
TEST_F(DSAudioInSources, ADeviceWithoutBufferNegotiationKeepsItsOwnBufferSize) {
  TFakeCaptureSetup setup;
  TDSAudioInFakeDevice fake(u"Fake Plain Card", setup);
  input->AudioCaptureDevice()->SetName("Fake Plain Card");
  input->AudioFormat()->SetBufferSize(1024);
  input->Start();
  ASSERT_TRUE(errors.empty()) << errors.front();
  ASSERT_TRUE(input->Enabled());
  ASSERT_NE(fake.LastFilter, nullptr);
  Ref<IPin> capture(static_cast<IPin*>(fake.LastFilter->CapturePin()));
  Ref<IAMBufferNegotiation> negotiation;
  EXPECT_EQ(capture->QueryInterface(IAMBufferNegotiation::IID, reinterpret_cast<void**>(negotiation.out())),
            E_NOINTERFACE);
  Ref<IPin> peer;
  ASSERT_EQ(capture->ConnectedTo(reinterpret_cast<IPin**>(peer.out())), S_OK);
  Ref<IMemInputPin> mem;
  ASSERT_EQ(peer->QueryInterface(IMemInputPin::IID, reinterpret_cast<void**>(mem.out())), S_OK);
  Ref<IMemAllocator> allocator;
  ASSERT_EQ(mem->GetAllocator(reinterpret_cast<IMemAllocator**>(allocator.out())), S_OK);
  ALLOCATOR_PROPERTIES props{};
  ASSERT_EQ(allocator->GetProperties(&props), S_OK);
  EXPECT_EQ(props.cbBuffer, 4096);  // the fake pin's own choice
  input->Stop();
}

// The dialog kinds found, and which can be shown: an absent kind never, the
// capture pin's not while capturing.
TEST_F(DSAudioInSources, DialogsShownOnlyWhenAvailable) {
  TFakeCaptureSetup setup;
  setup.FilterPages = 2;
  setup.PinPages = 1;
  TDSAudioInFakeDevice fake(u"Fake Paged Card", setup);
  input->AudioCaptureDevice()->SetName("Fake Paged Card");
  EXPECT_FALSE(input->ShowAudioDialog(cdTVAudio));  // opens, finds no TV audio
  ASSERT_TRUE(input->Opened());
  TFVDSCaptureDialogs expect;
  expect.Include(cdAudioCapture);
  expect.Include(cdAudioCapturePin);
  EXPECT_TRUE(input->AvailableAudioDialogs() == expect);
  EXPECT_TRUE(shown.empty());

  EXPECT_TRUE(input->ShowAudioDialog(cdAudioCapturePin));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].pages, 1u);
  Ref<IAMStreamConfig> config;
  EXPECT_TRUE(Succeeded(shown[0].object->QueryInterface(IAMStreamConfig::IID, reinterpret_cast<void**>(config.out()))));

  input->Start();
  ASSERT_TRUE(input->Enabled());
  EXPECT_FALSE(input->ShowAudioDialog(cdAudioCapturePin));
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_TRUE(input->ShowAudioDialog(cdAudioCapture));
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].pages, 2u);
  EXPECT_EQ(static_cast<void*>(shown[1].object), static_cast<void*>(static_cast<IBaseFilter*>(fake.LastFilter)));
  input->Stop();
  EXPECT_TRUE(input->ShowAudioDialog(cdAudioCapturePin));
}

// TV audio on the capture path offers its dialog when it has pages.
TEST_F(DSAudioInSources, TVAudioDialogWithPages) {
  for (const int pages : {2, 0}) {
    SCOPED_TRACE(std::to_string(pages) + " pages");
    TFakeCaptureSetup setup;
    setup.TVAudioPages = pages;
    TDSAudioInFakeDevice fake(u"Fake TV Card", setup);
    input->AudioCaptureDevice()->SetName("Fake TV Card");
    shown.clear();
    EXPECT_EQ(input->ShowAudioDialog(cdTVAudio), pages > 0);
    EXPECT_EQ(input->AvailableAudioDialogs().Contains(cdTVAudio), pages > 0);
    ASSERT_EQ(shown.size(), pages > 0 ? 1u : 0u);
    if (pages > 0) {
      Ref<IAMTVAudio> tv;
      EXPECT_TRUE(Succeeded(shown[0].object->QueryInterface(IAMTVAudio::IID, reinterpret_cast<void**>(tv.out()))));
    }
    input->Close();
  }
}

// The modes list the capture pin's capabilities; records of another size
// give none and E_FAIL, and every type handed out is freed.
TEST_F(DSAudioInSources, ModesFromTheCapturePin) {
  {
    TFakeCaptureSetup setup;
    setup.CapsCount = 3;
    TDSAudioInFakeDevice fake(u"Fake Modes Card", setup);
    input->AudioCaptureDevice()->SetName("Fake Modes Card");
    const std::int64_t blocks = com::TaskMemLiveBlocks();
    input->Open();
    ASSERT_TRUE(input->Opened());
    ASSERT_EQ(input->AudioModes()->Count(), 3);
    for (Integer i = 0; i < 3; ++i) {
      SCOPED_TRACE("mode " + std::to_string(i));
      const TFVAudioModeFormat* m = input->AudioModes()->Modes(i);
      const Cardinal rate = 8000u * static_cast<Cardinal>(i + 1), channels = static_cast<Cardinal>(i % 2 + 1);
      EXPECT_EQ(m->Format()->Format.wFormatTag, WAVE_FORMAT_PCM);
      EXPECT_EQ(m->Format()->Format.cbSize, 0);
      EXPECT_EQ(m->Format()->Format.nSamplesPerSec, rate);
      EXPECT_EQ(m->Format()->Format.nChannels, channels);
      EXPECT_EQ(m->Format()->Samples.wValidBitsPerSample, 16);
      EXPECT_EQ(m->Format()->dwChannelMask, (1u << channels) - 1);
      EXPECT_TRUE(m->Format()->SubFormat == KSDATAFORMAT_SUBTYPE_PCM);
      EXPECT_EQ(m->MinChannels(), static_cast<Integer>(channels));
      EXPECT_EQ(m->MinBitsPerSample(), 8);
      EXPECT_EQ(m->MaxBitsPerSample(), 16);
      EXPECT_EQ(m->BitsPerSampleGranularity(), 8);
      EXPECT_EQ(m->MinSamplesPerSec(), static_cast<Integer>(rate));
      EXPECT_EQ(m->MaxSamplesPerSec(), static_cast<Integer>(2 * rate));
    }
    input->Close();
    EXPECT_EQ(input->AudioModes()->Count(), 0);
    fake.Last.reset();  // the filter keeps its pins' last types while it lives
    EXPECT_EQ(com::TaskMemLiveBlocks(), blocks);
  }
  {
    // A capability whose format block is too short for a wave format is
    // skipped; its type is freed all the same.
    TFakeCaptureSetup setup;
    setup.CapsCount = 4;
    setup.ShortFormatAt = 1;
    TDSAudioInFakeDevice fake(u"Fake Short Caps Card", setup);
    input->AudioCaptureDevice()->SetName("Fake Short Caps Card");
    const std::int64_t blocks = com::TaskMemLiveBlocks();
    input->Open();
    ASSERT_EQ(input->AudioModes()->Count(), 3);
    EXPECT_EQ(input->AudioModes()->Modes(1)->Format()->Format.nSamplesPerSec, 24000u);
    EXPECT_EQ(fake.LastFilter->CapturePin()->Handed, 4);
    input->Close();
    fake.Last.reset();
    EXPECT_EQ(com::TaskMemLiveBlocks(), blocks);
  }
  {
    TFakeCaptureSetup setup;
    setup.CapsSize = 40;
    TDSAudioInFakeDevice fake(u"Fake Odd Caps Card", setup);
    input->AudioCaptureDevice()->SetName("Fake Odd Caps Card");
    input->Open();
    ASSERT_TRUE(input->Opened());
    EXPECT_EQ(input->AudioModes()->Count(), 0);
    Ref<IAMStreamConfig> config;
    ASSERT_TRUE(Succeeded(fake.LastFilter->CapturePin()->QueryInterface(IAMStreamConfig::IID,
                                                                        reinterpret_cast<void**>(config.out()))));
    TFVAudioModes modes;
    EXPECT_EQ(modes.LoadFromStreamConfig(config.get()), E_FAIL);
    EXPECT_EQ(modes.Count(), 0);
    EXPECT_EQ(fake.LastFilter->CapturePin()->Handed, 0);
    input->Close();
  }
}

// The run time's capture pin: the modes are its capability records, in order.
TEST_F(DSAudioInSources, ModesOfTheRunTimeCapturePin) {
  input->Open();
  ASSERT_TRUE(input->Opened());
  Ref<IBaseFilter> capture = input->Graph()->GetFilterByClassID(CLSID_AudioRecord);
  Ref<IAMStreamConfig> config;
  ASSERT_EQ(S_OK, input->Graph()->GraphBuilder()->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, capture.get(),
                                                                IAMStreamConfig::IID,
                                                                reinterpret_cast<void**>(config.out())));
  int count = 0, size = 0;
  ASSERT_EQ(S_OK, config->GetNumberOfCapabilities(&count, &size));
  ASSERT_EQ(input->AudioModes()->Count(), count);
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE("mode " + std::to_string(i));
    AUDIO_STREAM_CONFIG_CAPS caps{};
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(S_OK, config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)));
    WAVEFORMATEX w{};
    std::memcpy(&w, mt->pbFormat, 16);
    QBDSDeleteMediaType(mt);
    const TFVAudioModeFormat* m = input->AudioModes()->Modes(i);
    EXPECT_EQ(m->Format()->Format.nSamplesPerSec, w.nSamplesPerSec);
    EXPECT_EQ(m->Format()->Format.nChannels, w.nChannels);
    EXPECT_EQ(m->Format()->Format.wBitsPerSample, w.wBitsPerSample);
    EXPECT_EQ(m->MaxSamplesPerSec(), static_cast<Integer>(caps.MaximumSampleFrequency));
    EXPECT_EQ(m->MaxChannels(), static_cast<Integer>(caps.MaximumChannels));
  }
  EXPECT_THROW(input->AudioModes()->Modes(count), EListError);
}

}  // namespace
