// Capture through the scriptable wave device: the capture filter bound from
// its moniker, the capture graph builder, the multiplexers and the File
// Writer; files read back by sox and ffprobe.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/com/ComMoniker.h"
#include "platform/com/ComStorage.h"
#include "platform/dshow/DShowGraph.h"
#include "platform/dshow/tests/DShowTestUtil.h"
#include "platform/mm/TestWaveDevice.h"
#include "rtl/ByteOrder.h"

using namespace dshowtest;

namespace {

std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p))
      out += buf;
    ::pclose(p);
  }
  return out;
}

Ref<IBaseFilter> BindMoniker(const std::u16string& display) {
  Ref<IBindCtx> bc;
  CreateBindCtx(0, reinterpret_cast<IBindCtx**>(bc.out()));
  Ref<IMoniker> m;
  ULONG eaten = 0;
  EXPECT_EQ(MkParseDisplayName(bc.get(), display.c_str(), &eaten, reinterpret_cast<IMoniker**>(m.out())), S_OK);
  Ref<IBaseFilter> f;
  if (m) {
    EXPECT_EQ(m->BindToObject(nullptr, nullptr, IID_IBaseFilter, f.out()), S_OK);
  }
  return f;
}

AM_MEDIA_TYPE PcmOf(std::uint32_t rate, std::uint16_t bits, std::uint16_t channels, std::vector<BYTE>& store) {
  store.assign(18, 0);
  const std::uint16_t align = static_cast<std::uint16_t>(bits / 8 * channels);
  rtl::SetLE16(&store[0], 1);
  rtl::SetLE16(&store[2], channels);
  rtl::SetLE32(&store[4], rate);
  rtl::SetLE32(&store[8], rate * align);
  rtl::SetLE16(&store[12], align);
  rtl::SetLE16(&store[14], bits);
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Audio;
  mt.subtype = MEDIASUBTYPE_PCM;
  mt.bFixedSizeSamples = TRUE;
  mt.lSampleSize = align;
  mt.formattype = FORMAT_WaveFormatEx;
  mt.cbFormat = 18;
  mt.pbFormat = store.data();
  return mt;
}

class CaptureTest : public ::testing::Test {
protected:
  void SetUp() override {
    StartRunTime();
    device = std::make_shared<mm::TestWaveBackend>();
    device->SetInputDevices({"Line In", "Test Input"});
    mm::SetWaveBackends({device});
    graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
    builder = CreateObject<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
    ASSERT_EQ(builder->SetFiltergraph(graph.get()), S_OK);
    capture = BindMoniker(u"@device:pnp:{33D9A762-90C8-11D0-BD43-00A0C911CE86}\\test\\Test Input");
    ASSERT_TRUE(capture);
    ASSERT_EQ(graph->AddFilter(capture.get(), u"Capture"), S_OK);
    ASSERT_TRUE(Supports<IMediaControl>(graph.get(), control));
    ASSERT_TRUE(Supports<IMediaEventEx>(graph.get(), events));
  }
  void TearDown() override {
    if (control)
      control->Stop();
    control.reset();
    events.reset();
    capture.reset();
    builder.reset();
    graph.reset();
    for (const std::string& f : files)
      std::remove(f.c_str());
    mm::SetWaveBackends({});
  }
  Ref<IAMStreamConfig> Config() {
    Ref<IAMStreamConfig> config;
    EXPECT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, capture.get(), IID_IAMStreamConfig,
                                     config.out()),
              S_OK);
    return config;
  }
  // Runs the graph and lets the input deliver `blocks` blocks of `bytes`.
  void RunFor(std::size_t blocks, std::size_t bytes) {
    ASSERT_EQ(control->Run(), S_OK);
    auto in = device->LastInput();
    ASSERT_TRUE(in);
    EXPECT_EQ(in->device, 1u);  // the device the moniker names
    for (std::size_t i = 0; i < blocks; ++i)
      in->Produce(bytes);
    ASSERT_EQ(control->Stop(), S_OK);
  }
  // Capture (PCM at 8 kHz, buffers of `block` bytes) through the
  // multiplexer of the subtype to a File Writer on file.
  void BuildFileGraph(const GUID* subtype, std::uint16_t bits, std::uint16_t channels, long block,
                      const std::string& file) {
    std::vector<BYTE> store;
    AM_MEDIA_TYPE mt = PcmOf(8000, bits, channels, store);
    ASSERT_EQ(Config()->SetFormat(&mt), S_OK);
    Ref<IAMBufferNegotiation> negotiation;
    ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, capture.get(),
                                     IID_IAMBufferNegotiation, negotiation.out()),
              S_OK);
    const ALLOCATOR_PROPERTIES ask{-1, block, -1, -1};
    ASSERT_EQ(negotiation->SuggestAllocatorProperties(&ask), S_OK);
    Ref<IBaseFilter> mux;
    const std::u16string name = com::ToWide(file);
    ASSERT_EQ(builder->SetOutputFileName(subtype, name.c_str(), reinterpret_cast<IBaseFilter**>(mux.out()), nullptr),
              S_OK);
    ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, capture.get(), nullptr, mux.get()),
              S_OK);
  }
  // Takes the queued events: the number of EC_ERRORABORTs and the first one's
  // code.
  int TakeAborts(HRESULT& first) {
    int n = 0;
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      if (code == EC_ERRORABORT && n++ == 0)
        first = static_cast<HRESULT>(p1);
      events->FreeEventParams(code, p1, p2);
    }
    return n;
  }
  std::string Track(const std::string& name) {
    files.push_back(TempPath(name));
    return files.back();
  }

  std::shared_ptr<mm::TestWaveBackend> device;
  Ref<IGraphBuilder> graph;
  Ref<ICaptureGraphBuilder2> builder;
  Ref<IBaseFilter> capture;
  Ref<IMediaControl> control;
  Ref<IMediaEventEx> events;
  std::vector<std::string> files;
};

TEST_F(CaptureTest, RampToWavReadsBackSampleForSample) {
  std::vector<BYTE> store;
  AM_MEDIA_TYPE mt = PcmOf(22050, 16, 2, store);
  ASSERT_EQ(Config()->SetFormat(&mt), S_OK);
  Ref<IAMBufferNegotiation> negotiation;
  ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, capture.get(), IID_IAMBufferNegotiation,
                                   negotiation.out()),
            S_OK);
  const ALLOCATOR_PROPERTIES ask{-1, 2205 * 4, -1, -1};
  ASSERT_EQ(negotiation->SuggestAllocatorProperties(&ask), S_OK);

  const std::string wav = Track("ramp.wav"), raw = Track("ramp.raw");
  Ref<IBaseFilter> mux;
  Ref<IFileSinkFilter> sink;
  const std::u16string name = com::ToWide(wav);
  ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_WAVE, name.c_str(), reinterpret_cast<IBaseFilter**>(mux.out()),
                                       reinterpret_cast<IFileSinkFilter**>(sink.out())),
            S_OK);
  ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, capture.get(), nullptr, mux.get()), S_OK);
  ALLOCATOR_PROPERTIES got{};
  ASSERT_EQ(negotiation->GetAllocatorProperties(&got), S_OK);
  EXPECT_EQ(got.cbBuffer, 2205 * 4);

  RunFor(30, 2205 * 4);  // 3 s
  ASSERT_EQ(std::system(("sox -q " + wav + " -t raw -e signed -b 16 " + raw).c_str()), 0);
  const std::vector<std::uint8_t> back = ReadAll(raw);
  ASSERT_EQ(back.size(), 30u * 2205 * 4);
  for (std::size_t k = 0; k < back.size(); ++k)
    ASSERT_EQ(back[k], k & 0xFF) << "byte " << k;
  EXPECT_EQ(Capture("soxi -r " + wav), "22050\n");
  EXPECT_EQ(Capture("soxi -c " + wav), "2\n");

  // Running again starts a new file, written over the longer one: once
  // stopped it holds the new file's bytes only.
  RunFor(2, 2205 * 4);
  EXPECT_EQ(ReadAll(wav).size(), 44u + 2u * 2205 * 4);
  ASSERT_EQ(std::system(("sox -q " + wav + " -t raw -e signed -b 16 " + raw).c_str()), 0);
  EXPECT_EQ(ReadAll(raw).size(), 2u * 2205 * 4);
}

TEST_F(CaptureTest, ImaAdpcmCompressorIntoAvi) {
  std::vector<BYTE> store;
  AM_MEDIA_TYPE mt = PcmOf(22050, 16, 2, store);
  ASSERT_EQ(Config()->SetFormat(&mt), S_OK);
  Ref<IBaseFilter> ima = BindMoniker(u"@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\17IMA ADPCM");
  ASSERT_TRUE(ima);
  ASSERT_EQ(graph->AddFilter(ima.get(), u"IMA ADPCM"), S_OK);
  const std::string avi = Track("ima.avi");
  Ref<IBaseFilter> mux;
  const std::u16string name = com::ToWide(avi);
  ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, name.c_str(), reinterpret_cast<IBaseFilter**>(mux.out()),
                                       nullptr),
            S_OK);
  ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, capture.get(), ima.get(), mux.get()), S_OK);
  Ref<IAMStreamConfig> out;
  ASSERT_EQ(builder->FindInterface(nullptr, nullptr, ima.get(), IID_IAMStreamConfig, out.out()), S_OK);
  AM_MEDIA_TYPE* got = nullptr;
  ASSERT_EQ(out->GetFormat(&got), S_OK);
  EXPECT_EQ(rtl::GetLE16(got->pbFormat), 0x11);
  EXPECT_EQ(rtl::GetLE32(got->pbFormat + 4), 22050u);
  const std::uint32_t perBlock = rtl::GetLE16(got->pbFormat + 18);
  QBDSDeleteMediaType(got);

  RunFor(20, 2205 * 4);  // 2 s
  const std::string probe = Capture(
      "ffprobe -v error -count_packets -show_entries stream=codec_name,sample_rate,channels,nb_frames,nb_read_packets "
      "-of default=nw=1 " + avi);
  EXPECT_NE(probe.find("codec_name=adpcm_ima_wav"), std::string::npos) << probe;
  EXPECT_NE(probe.find("sample_rate=22050"), std::string::npos) << probe;
  EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;
  // Whole blocks only: what did not fill the last block is still held when
  // the capture stops. The header (written when the graph stopped) states
  // them, the index lists them and ffmpeg decodes exactly their frames.
  const std::uint32_t blocks = 44100 / perBlock;
  EXPECT_NE(probe.find("nb_frames=" + std::to_string(blocks) + "\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find("nb_read_packets=" + std::to_string(blocks) + "\n"), std::string::npos) << probe;
  const std::string raw = Track("ima.raw");
  ASSERT_EQ(std::system(("ffmpeg -v error -y -i " + avi + " -f s16le " + raw).c_str()), 0);
  EXPECT_EQ(ReadAll(raw).size(), std::size_t{blocks} * perBlock * 4);
}

// A graph stops its filters downstream first, so the File Writer has
// stopped when the multiplexer finishes its file: the finishing writes (the
// RIFF and data sizes, a wave file's pad byte after odd data, the AVI index
// and header) still reach the file.
TEST_F(CaptureTest, TheMultiplexerFinishesItsFileAfterTheWriterStopped) {
  struct Case {
    const char* name;
    const GUID* subtype;
    std::uint16_t bits, channels;
    long block;  // bytes the device fills per buffer
  };
  const Case cases[] = {
      {"odd.wav", &MEDIASUBTYPE_WAVE, 8, 1, 801},
      {"pcm.avi", &MEDIASUBTYPE_Avi, 16, 2, 2204},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const std::string file = Track(c.name), raw = Track(std::string(c.name) + ".raw");
    ASSERT_NO_FATAL_FAILURE(BuildFileGraph(c.subtype, c.bits, c.channels, c.block, file));
    RunFor(3, static_cast<std::size_t>(c.block));
    const std::size_t data = 3 * static_cast<std::size_t>(c.block);

    const std::vector<std::uint8_t> b = ReadAll(file);
    ASSERT_GE(b.size(), 12u);
    EXPECT_EQ(b.size() % 2, 0u);
    EXPECT_EQ(rtl::GetLE32(&b[4]) + 8u, b.size());
    const std::vector<TopChunk> chunks = TopChunks(b);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.back().at + 8 + chunks.back().size + (chunks.back().size & 1), b.size());
    if (c.subtype == &MEDIASUBTYPE_WAVE) {
      EXPECT_EQ(chunks.back().id, "data");
      EXPECT_EQ(chunks.back().size, data);
      ASSERT_TRUE(Shell("sox -q " + file + " -t raw -e unsigned -b 8 " + raw));
    } else {
      // The index closes the file, one entry per chunk of the movie list.
      EXPECT_EQ(chunks.back().id, "idx1");
      EXPECT_EQ(chunks.back().size, 3u * 16);
      EXPECT_EQ(Capture("ffprobe -v error -count_packets -show_entries stream=nb_read_packets,nb_frames "
                        "-of default=nw=1 " + file),
                "nb_frames=" + std::to_string(data / 4) + "\nnb_read_packets=3\n");
      ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + file + " -f s16le " + raw));
    }
    const std::vector<std::uint8_t> back = ReadAll(raw);
    ASSERT_EQ(back.size(), data);
    for (std::size_t k = 0; k < back.size(); ++k)
      ASSERT_EQ(back[k], k & 0xFF) << "byte " << k;
  }
}

// The File Writer's input takes positioned writes through IStream while its
// file is open, whatever the filter's state; it is write-only. The file it
// names held more before: the stream's size is the new file's, and none of
// the old bytes is left once the file closes.
TEST_F(CaptureTest, FileWriterInputIsAWriteOnlyStream) {
  const std::string file = Track("stream.bin");
  std::ofstream(file, std::ios::binary) << std::string(100000, 'x');
  Ref<IBaseFilter> writer = CreateObject<IBaseFilter>(CLSID_FileWriter);
  Ref<IFileSinkFilter> sink;
  ASSERT_TRUE(Supports<IFileSinkFilter>(writer.get(), sink));
  const std::u16string name = com::ToWide(file);
  ASSERT_EQ(sink->SetFileName(name.c_str(), nullptr), S_OK);
  Ref<IStream> stream;
  ASSERT_TRUE(Supports<IStream>(QBDSGetInputPin(writer.get()).get(), stream));
  ULONG n = 7;
  EXPECT_EQ(stream->Write("abc", 3, &n), VFW_E_WRONG_STATE);  // no file before the pause
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(writer->Pause(), S_OK);
  STATSTG st{};
  ASSERT_EQ(stream->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.cbSize, 0u);
  ASSERT_EQ(writer->Stop(), S_OK);
  ULARGE_INTEGER at = 0;
  ASSERT_EQ(stream->Seek(4, STREAM_SEEK_SET, &at), S_OK);
  EXPECT_EQ(at, 4u);
  ASSERT_EQ(stream->Write("tail", 4, &n), S_OK);
  EXPECT_EQ(n, 4u);
  ASSERT_EQ(stream->Seek(-8, STREAM_SEEK_END, &at), S_OK);
  EXPECT_EQ(at, 0u);
  ASSERT_EQ(stream->Write("head", 4, &n), S_OK);
  EXPECT_EQ(stream->Seek(-1, STREAM_SEEK_SET, &at), STG_E_INVALIDFUNCTION);
  char buf[4];
  EXPECT_EQ(stream->Read(buf, 4, &n), STG_E_ACCESSDENIED);
  ASSERT_EQ(stream->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.cbSize, 8u);
  // Another name closes the file: cut to the eight bytes written.
  const std::u16string next = com::ToWide(Track("stream2.bin"));
  ASSERT_EQ(sink->SetFileName(next.c_str(), nullptr), S_OK);
  const std::vector<std::uint8_t> b = ReadAll(file);
  ASSERT_EQ(b.size(), 8u);
  EXPECT_EQ(std::string(b.begin(), b.end()), "headtail");
}

TEST_F(CaptureTest, CompressorKeepsItsFormat) {
  Ref<IBaseFilter> gsm = BindMoniker(u"@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\49GSM 6.10");
  ASSERT_TRUE(gsm);
  Ref<IPin> outPin = QBDSGetOutputPin(gsm.get());
  Ref<IAMStreamConfig> config;
  ASSERT_TRUE(Supports<IAMStreamConfig>(outPin.get(), config));
  int count = 0, size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  ASSERT_GT(count, 0);
  AUDIO_STREAM_CONFIG_CAPS caps{};
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(config->GetStreamCaps(count - 1, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
  EXPECT_EQ(rtl::GetLE16(mt->pbFormat), 0x31);
  ASSERT_EQ(config->SetFormat(mt), S_OK);
  const std::vector<BYTE> chosen(mt->pbFormat, mt->pbFormat + mt->cbFormat);
  QBDSDeleteMediaType(mt);

  Ref<IPersistStream> persist;
  ASSERT_TRUE(Supports<IPersistStream>(gsm.get(), persist));
  EXPECT_EQ(persist->IsDirty(), S_OK);
  Ref<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, reinterpret_cast<IStream**>(stream.out())), S_OK);
  ASSERT_EQ(persist->Save(stream.get(), TRUE), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);

  Ref<IBaseFilter> other = BindMoniker(u"@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\49GSM 6.10");
  Ref<IPersistStream> load;
  ASSERT_TRUE(Supports<IPersistStream>(other.get(), load));
  ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(load->Load(stream.get()), S_OK);
  Ref<IAMStreamConfig> otherConfig;
  ASSERT_TRUE(Supports<IAMStreamConfig>(QBDSGetOutputPin(other.get()).get(), otherConfig));
  ASSERT_EQ(otherConfig->GetFormat(&mt), S_OK);
  EXPECT_TRUE(std::vector<BYTE>(mt->pbFormat, mt->pbFormat + mt->cbFormat) == chosen);
  QBDSDeleteMediaType(mt);

  // Another tag's state is refused and changes nothing.
  Ref<IBaseFilter> ima = BindMoniker(u"@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\17IMA ADPCM");
  Ref<IPersistStream> wrong;
  ASSERT_TRUE(Supports<IPersistStream>(ima.get(), wrong));
  ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(wrong->Load(stream.get()), E_FAIL);
  EXPECT_EQ(wrong->IsDirty(), S_FALSE);
}

TEST_F(CaptureTest, FormatChangeReconnects) {
  Ref<IBaseFilter> mux;
  const std::u16string name = com::ToWide(Track("re.wav"));
  ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_WAVE, name.c_str(), reinterpret_cast<IBaseFilter**>(mux.out()),
                                       nullptr),
            S_OK);
  ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Audio, capture.get(), nullptr, mux.get()), S_OK);
  std::vector<BYTE> store;
  AM_MEDIA_TYPE mt = PcmOf(8000, 8, 1, store);
  ASSERT_EQ(Config()->SetFormat(&mt), S_OK);
  Ref<IPin> in = QBDSGetInputPin(mux.get());
  DSMediaTypeHolder now;
  ASSERT_EQ(in->ConnectionMediaType(&now.mt), S_OK);
  EXPECT_EQ(rtl::GetLE32(now.mt.pbFormat + 4), 8000u);
  EXPECT_EQ(rtl::GetLE16(now.mt.pbFormat + 14), 8u);
  // Not while running.
  ASSERT_EQ(control->Run(), S_OK);
  EXPECT_EQ(Config()->SetFormat(&mt), VFW_E_NOT_STOPPED);
}

TEST_F(CaptureTest, StreamConfigOffersFormats) {
  Ref<IAMStreamConfig> config = Config();
  int count = 0, size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  EXPECT_EQ(size, 52);
  ASSERT_GT(count, 1);
  AUDIO_STREAM_CONFIG_CAPS caps{};
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(config->GetStreamCaps(count - 1, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
  ASSERT_TRUE(mt);
  EXPECT_EQ(caps.MinimumSampleFrequency, rtl::GetLE32(mt->pbFormat + 4));
  EXPECT_EQ(config->SetFormat(mt), S_OK);
  QBDSDeleteMediaType(mt);
  EXPECT_EQ(config->GetStreamCaps(count, &mt, reinterpret_cast<BYTE*>(&caps)), S_FALSE);
  ASSERT_EQ(config->GetFormat(&mt), S_OK);
  EXPECT_EQ(caps.MinimumSampleFrequency, 8000u);
  EXPECT_EQ(rtl::GetLE32(mt->pbFormat + 4), 8000u);
  // Not PCM: refused, the format stays.
  rtl::SetLE16(mt->pbFormat, 2);
  EXPECT_EQ(config->SetFormat(mt), VFW_E_INVALIDMEDIATYPE);
  QBDSDeleteMediaType(mt);
}

// A device that cannot open fails the pause (and so the run) with
// VFW_E_NO_AUDIO_HARDWARE, whether it could not open already when the
// stream was rendered, only when the graph starts, or is gone: connecting
// asks the device only whether it takes the format.
TEST_F(CaptureTest, DeviceThatCannotOpenFailsThePause) {
  struct Case {
    const char* name;
    std::function<void(mm::TestWaveBackend&)> before, after;  // around RenderStream
  };
  const Case cases[] = {
      {"busy when the graph starts", [](mm::TestWaveBackend&) {},
       [](mm::TestWaveBackend& d) { d.FailOpen(1, MMSYSERR_ALLOCATED); }},
      {"busy from the start", [](mm::TestWaveBackend& d) { d.FailOpen(1, MMSYSERR_ALLOCATED); },
       [](mm::TestWaveBackend&) {}},
      {"gone from the start", [](mm::TestWaveBackend& d) { d.SetInputDevices({"Line In"}); },
       [](mm::TestWaveBackend&) {}},
      {"gone when the graph starts", [](mm::TestWaveBackend&) {},
       [](mm::TestWaveBackend& d) { d.SetInputDevices({"Line In"}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const std::string wav = Track("none.wav");
    Ref<IBaseFilter> mux;
    const std::u16string name = com::ToWide(wav);
    ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_WAVE, name.c_str(),
                                         reinterpret_cast<IBaseFilter**>(mux.out()), nullptr),
              S_OK);
    c.before(*device);
    ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Audio, capture.get(), nullptr, mux.get()), S_OK);
    c.after(*device);
    EXPECT_EQ(control->Pause(), VFW_E_NO_AUDIO_HARDWARE);
    EXPECT_EQ(control->Run(), VFW_E_NO_AUDIO_HARDWARE);
    OAFilterState state = -1;
    EXPECT_EQ(control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_TRUE(device->Inputs().empty());
  }
}

// A device that does not close when the graph stops (it refuses the close,
// or the reset that returns its blocks) fails the stop; the handle is kept,
// and closed before the next run opens the device again.
TEST_F(CaptureTest, ADeviceThatDoesNotCloseFailsTheStop) {
  for (const mm::WaveCall refused : {mm::WaveCall::Close, mm::WaveCall::Reset}) {
    SCOPED_TRACE(refused == mm::WaveCall::Close ? "close refused" : "reset refused");
    TearDown();
    SetUp();
    const std::string wav = Track("refused.wav");
    ASSERT_NO_FATAL_FAILURE(BuildFileGraph(&MEDIASUBTYPE_WAVE, 16, 2, 2204, wav));
    ASSERT_EQ(control->Run(), S_OK);
    auto first = device->LastInput();
    ASSERT_TRUE(first);
    first->Produce(3 * 2204);
    device->FailNext(refused, MMSYSERR_ERROR);
    EXPECT_TRUE(Failed(control->Stop()));
    EXPECT_TRUE(first->IsOpen());
    // The next run closes it before opening the device again.
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_FALSE(first->IsOpen());
    auto second = device->LastInput();
    ASSERT_TRUE(second && second != first);
    second->Produce(2 * 2204);
    EXPECT_EQ(control->Stop(), S_OK);
    EXPECT_FALSE(second->IsOpen());
  }
}

TEST_F(CaptureTest, WriteFailureSendsErrorAbort) {
  if (!std::filesystem::exists("/dev/full"))
    GTEST_SKIP() << "no /dev/full";
  Ref<IBaseFilter> mux;
  ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_WAVE, u"/dev/full", reinterpret_cast<IBaseFilter**>(mux.out()),
                                       nullptr),
            S_OK);
  ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Audio, capture.get(), nullptr, mux.get()), S_OK);
  EXPECT_TRUE(Failed(control->Run()));
  HRESULT code = S_OK;
  EXPECT_EQ(TakeAborts(code), 1);
  EXPECT_TRUE(Failed(code));
}

// A write that fails (past the process's file size limit, as on a full
// disk) reaches the graph as one EC_ERRORABORT, whether it is a block written
// while the graph runs or a finishing write when it stops. The file keeps the
// blocks written before the failure, and its sizes and index state them; a
// wave file without room for its pad byte ends with the data, and an AVI
// file without room for its index with its last block.
TEST_F(CaptureTest, AFailingWriteIsReportedOnceAndTheFileStatesWhatItHolds) {
  constexpr std::size_t WaveHeader = 44, AviHeader = 202;
  struct Case {
    const char* name;
    const GUID* subtype;
    std::uint16_t bits, channels;
    long block;        // bytes the device fills per buffer (5 buffers)
    std::size_t room;  // bytes the file may hold after its header
    std::size_t kept;  // buffers the file keeps
    bool indexed;      // the AVI index written
  };
  const Case cases[] = {
      {"full.wav", &MEDIASUBTYPE_WAVE, 16, 2, 2204, 2 * 2204 + 1000, 2, true},        // the third block fails
      {"pad.wav", &MEDIASUBTYPE_WAVE, 8, 1, 801, 5 * 801, 5, true},                   // the pad byte, at the stop
      {"full.avi", &MEDIASUBTYPE_Avi, 16, 2, 2204, 2 * (8 + 2204) + 1000, 2, true},  // a chunk; an index of 2 fits
      {"index.avi", &MEDIASUBTYPE_Avi, 16, 2, 2204, 5 * (8 + 2204) + 8, 5, false},   // the index, at the stop
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const bool wave = c.subtype == &MEDIASUBTYPE_WAVE;
    const std::string file = Track(c.name), raw = Track(std::string(c.name) + ".raw");
    ASSERT_NO_FATAL_FAILURE(BuildFileGraph(c.subtype, c.bits, c.channels, c.block, file));
    {
      LimitFileSize limit((wave ? WaveHeader : AviHeader) + c.room);
      RunFor(5, static_cast<std::size_t>(c.block));
    }
    HRESULT code = S_OK;
    EXPECT_EQ(TakeAborts(code), 1);
    EXPECT_TRUE(Failed(code));

    const std::size_t data = c.kept * static_cast<std::size_t>(c.block);
    const std::vector<std::uint8_t> b = ReadAll(file);
    ASSERT_GE(b.size(), 12u);
    const std::vector<TopChunk> chunks = TopChunks(b);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(rtl::GetLE32(&b[4]) + 8u, b.size());
    if (wave) {
      EXPECT_EQ(b.size(), WaveHeader + data);
      EXPECT_EQ(chunks.back().id, "data");
      EXPECT_EQ(chunks.back().size, data);
      ASSERT_TRUE(Shell("sox -q " + file + " -t raw -e " + (c.bits == 8 ? "unsigned" : "signed") + " -b " +
                        std::to_string(c.bits) + " " + raw));
    } else {
      ASSERT_GE(chunks.size(), 2u);
      EXPECT_EQ(chunks[0].id, "hdrl");
      EXPECT_EQ(chunks[1].id, "movi");
      EXPECT_EQ(chunks[1].at + 12, AviHeader);
      EXPECT_EQ(chunks[1].size + chunks[1].at + 8, AviHeader + data + 8 * c.kept);
      if (c.indexed) {
        EXPECT_EQ(chunks.back().id, "idx1");
        EXPECT_EQ(chunks.back().size, c.kept * 16);
      }
      EXPECT_EQ(Capture("ffprobe -v error -count_packets -show_entries stream=nb_read_packets "
                        "-of default=nw=1 " + file),
                "nb_read_packets=" + std::to_string(c.kept) + "\n");
      ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + file + " -f s16le " + raw));
    }
    const std::vector<std::uint8_t> back = ReadAll(raw);
    ASSERT_EQ(back.size(), data);
    for (std::size_t k = 0; k < back.size(); ++k)
      ASSERT_EQ(back[k], k & 0xFF) << "byte " << k;
  }
}

// The multiplexer hands its chunks to the File Writer in pieces of 256 KiB.
// A piece that fails while the graph runs (the file reaches the process's
// size limit inside it) loses the blocks held in it: the file keeps the
// blocks that got there whole (the one the piece starts in is dropped too),
// and its sizes and index state exactly those. The File Writer reports the
// failure, once. A wave file's sizes, brought up to date as its data grows,
// wait behind the held bytes: the pieces still end on 256 KiB multiples, and
// the sizes never state bytes that did not get there.
TEST_F(CaptureTest, AFailedPieceOfHeldChunksLeavesTheFileStatingWhatItHolds) {
  constexpr std::size_t WaveHeader = 44, AviHeader = 202, Piece = 262144, Block = 4096;
  struct Case {
    const char* name;
    const GUID* subtype;
    std::size_t limit;   // the file's size limit
    std::size_t blocks;  // blocks the device fills
    std::size_t kept;    // blocks the file keeps
  };
  const Case cases[] = {
      {"second.wav", &MEDIASUBTYPE_WAVE, Piece + Piece / 2, 160, (Piece - WaveHeader) / Block},
      {"second.avi", &MEDIASUBTYPE_Avi, Piece + Piece / 2, 160, (Piece - AviHeader) / (8 + Block)},
      {"fifth.wav", &MEDIASUBTYPE_WAVE, 4 * Piece + Piece / 2, 320, (4 * Piece - WaveHeader) / Block},
      {"fifth.avi", &MEDIASUBTYPE_Avi, 4 * Piece + Piece / 2, 320, (4 * Piece - AviHeader) / (8 + Block)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const bool wave = c.subtype == &MEDIASUBTYPE_WAVE;
    const std::string file = Track(c.name), raw = Track(std::string(c.name) + ".raw");
    ASSERT_NO_FATAL_FAILURE(BuildFileGraph(c.subtype, 16, 2, static_cast<long>(Block), file));
    {
      LimitFileSize limit(c.limit);
      RunFor(c.blocks, Block);
    }
    HRESULT code = S_OK;
    EXPECT_EQ(TakeAborts(code), 1);
    EXPECT_TRUE(Failed(code));

    const std::size_t data = c.kept * Block;
    const std::vector<std::uint8_t> b = ReadAll(file);
    ASSERT_GE(b.size(), 12u);
    const std::vector<TopChunk> chunks = TopChunks(b);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(rtl::GetLE32(&b[4]) + 8u, b.size());
    if (wave) {
      EXPECT_EQ(b.size(), WaveHeader + data);
      EXPECT_EQ(chunks.back().id, "data");
      EXPECT_EQ(chunks.back().size, data);
      ASSERT_TRUE(Shell("sox -q " + file + " -t raw -e signed -b 16 " + raw));
    } else {
      ASSERT_GE(chunks.size(), 3u);
      EXPECT_EQ(chunks[1].id, "movi");
      EXPECT_EQ(chunks[1].size + chunks[1].at + 8, AviHeader + data + 8 * c.kept);
      EXPECT_EQ(chunks.back().id, "idx1");
      EXPECT_EQ(chunks.back().size, c.kept * 16);
      EXPECT_EQ(b.size(), AviHeader + data + 8 * c.kept + 8 + 16 * c.kept);
      EXPECT_EQ(Capture("ffprobe -v error -count_packets -show_entries stream=nb_read_packets "
                        "-of default=nw=1 " + file),
                "nb_read_packets=" + std::to_string(c.kept) + "\n");
      ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + file + " -f s16le " + raw));
    }
    const std::vector<std::uint8_t> back = ReadAll(raw);
    ASSERT_EQ(back.size(), data);
    for (std::size_t k = 0; k < back.size(); ++k)
      ASSERT_EQ(back[k], k & 0xFF) << "byte " << k;
  }
}

// While a wave file is being written, its header states the sizes of data
// already in the file and never lags far behind: the sizes, brought up to
// date at the latest when the data has grown by 4 MiB (sooner for a writer
// in real time), follow the held piece they count (one write of the
// header's bytes), so a reader of the file at any moment finds the format
// intact and every stated byte there.
TEST_F(CaptureTest, AWaveFileBeingWrittenStatesDataItHoldsInAnIntactHeader) {
  constexpr std::size_t Header = 44, Block = 4096, Refresh = 4 << 20, Piece = 262144;
  const std::string file = Track("growing.wav");
  ASSERT_NO_FATAL_FAILURE(BuildFileGraph(&MEDIASUBTYPE_WAVE, 16, 2, static_cast<long>(Block), file));
  ASSERT_EQ(control->Run(), S_OK);
  auto in = device->LastInput();
  ASSERT_TRUE(in);
  // Blocks produced before each look at the file: around the first pieces,
  // around the first refresh by size and past it.
  const std::size_t looks[] = {1, 31, 32, 33, 64, 65, 96, 97, 130, 300, 1023, 1024, 1025, 1056, 1057, 1090};
  std::vector<std::vector<std::uint8_t>> seen;
  std::size_t produced = 0;
  for (const std::size_t at : looks) {
    while (produced < at) {
      in->Produce(Block);
      ++produced;
    }
    seen.push_back(ReadAll(file));
  }
  ASSERT_EQ(control->Stop(), S_OK);
  const std::vector<std::uint8_t> done = ReadAll(file);
  ASSERT_EQ(done.size(), Header + produced * Block);
  ASSERT_EQ(rtl::GetLE32(&done[40]), produced * Block);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE("after " + std::to_string(looks[i]) + " blocks");
    const std::vector<std::uint8_t>& b = seen[i];
    ASSERT_GE(b.size(), Header);
    // The format and chunk ids are those of the finished file.
    EXPECT_TRUE(std::equal(done.begin(), done.begin() + 4, b.begin()));
    EXPECT_TRUE(std::equal(done.begin() + 8, done.begin() + 40, b.begin() + 8));
    const std::size_t stated = rtl::GetLE32(&b[40]);
    EXPECT_EQ(rtl::GetLE32(&b[4]), stated + 36);
    EXPECT_EQ(stated % Block, 0u);
    EXPECT_GT(stated, 0u);
    ASSERT_LE(Header + stated, b.size());
    const std::size_t written = looks[i] * Block;
    EXPECT_LT(written - stated, Refresh + Piece);
    std::size_t k = 0;
    while (k < stated && b[Header + k] == (k & 0xFF))
      ++k;
    EXPECT_EQ(k, stated) << "the first stated byte not written";
  }
}

// The multiplexer's input checks a type a sample carries: an audio format
// it takes is written like any block, another ends the stream with one
// abort; samples without a type go on being written.
TEST_F(CaptureTest, TheMultiplexerChecksATypeASampleCarries) {
  const std::string file = Track("typed.wav");
  ASSERT_NO_FATAL_FAILURE(BuildFileGraph(&MEDIASUBTYPE_WAVE, 16, 2, 4096, file));
  Ref<IPin> out, in;
  ASSERT_EQ(builder->FindPin(capture.get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, FALSE, 0, Out(out)), S_OK);
  ASSERT_EQ(out->ConnectedTo(Out(in)), S_OK);
  Ref<IMemInputPin> input = As<IMemInputPin>(in);
  ASSERT_TRUE(input);
  Ref<IMemAllocator> allocator;
  ASSERT_EQ(input->GetAllocator(Out(allocator)), S_OK);
  ALLOCATOR_PROPERTIES want{2, 64, 1, 0}, got{};
  ASSERT_EQ(allocator->SetProperties(&want, &got), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  std::vector<BYTE> store;
  AM_MEDIA_TYPE audio = PcmOf(8000, 16, 2, store);
  AM_MEDIA_TYPE video{};
  video.majortype = MEDIATYPE_Video;
  const struct {
    const char* what;
    AM_MEDIA_TYPE* type;
    HRESULT expected;
  } cases[] = {{"no type", nullptr, S_OK},
               {"the connection's type", &audio, S_OK},
               {"no type after one", nullptr, S_OK},
               {"a video type", &video, VFW_E_INVALIDMEDIATYPE},
               {"no type after a refused one", nullptr, VFW_E_RUNTIME_ERROR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Ref<IMediaSample> sample;
    ASSERT_EQ(allocator->GetBuffer(Out(sample), nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(sample->SetActualDataLength(64), S_OK);
    ASSERT_EQ(sample->SetMediaType(c.type), S_OK);
    EXPECT_EQ(input->Receive(sample.get()), c.expected);
  }
  HRESULT first = S_OK;
  EXPECT_EQ(TakeAborts(first), 1);
  EXPECT_EQ(first, VFW_E_TYPE_NOT_ACCEPTED);
  ASSERT_EQ(control->Stop(), S_OK);
  allocator->Decommit();
  const std::vector<std::uint8_t> done = ReadAll(file);
  ASSERT_GE(done.size(), 44u);
  EXPECT_EQ(rtl::GetLE32(&done[40]), 3u * 64);
}

// A RenderStream whose step after the compressor fails leaves the
// connections as they were: the same stream renders afterwards to another
// renderer, the compressor still in the graph.
TEST_F(CaptureTest, AFailedRenderStreamLeavesTheCompressorFree) {
  Ref<IBaseFilter> ima = BindMoniker(u"@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\17IMA ADPCM");
  ASSERT_TRUE(ima);
  ASSERT_EQ(graph->AddFilter(ima.get(), u"IMA ADPCM"), S_OK);
  Ref<IBaseFilter> noInput = BindMoniker(u"@device:pnp:{33D9A762-90C8-11D0-BD43-00A0C911CE86}\\test\\Line In");
  ASSERT_TRUE(noInput);
  ASSERT_EQ(graph->AddFilter(noInput.get(), u"Line In"), S_OK);
  Ref<IBaseFilter> videoOnly = CreateObject<IBaseFilter>(CLSID_SampleGrabber);
  AM_MEDIA_TYPE video{};
  video.majortype = MEDIATYPE_Video;
  ASSERT_EQ(As<ISampleGrabber>(videoOnly)->SetMediaType(&video), S_OK);
  ASSERT_EQ(graph->AddFilter(videoOnly.get(), u"Video grabber"), S_OK);
  const ULONG before = FilterCount(graph.get());
  struct Case {
    const char* what;
    IBaseFilter* renderer;
  };
  for (const Case& c : {Case{"a renderer without inputs", noInput.get()}, Case{"a renderer refusing the type", videoOnly.get()}}) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(Failed(builder->RenderStream(nullptr, &MEDIATYPE_Audio, capture.get(), ima.get(), c.renderer)));
    for (IBaseFilter* f : {capture.get(), ima.get(), c.renderer})
      for (PIN_DIRECTION dir : {PINDIR_INPUT, PINDIR_OUTPUT})
        if (Ref<IPin> pin = FilterPinOf(f, dir)) {
          Ref<IPin> peer;
          EXPECT_EQ(pin->ConnectedTo(Out(peer)), VFW_E_NOT_CONNECTED);
        }
    EXPECT_EQ(FilterCount(graph.get()), before);
  }
  const std::string wav = Track("after_failure.wav");
  Ref<IBaseFilter> mux;
  const std::u16string name = com::ToWide(wav);
  ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_WAVE, name.c_str(), reinterpret_cast<IBaseFilter**>(mux.out()),
                                       nullptr),
            S_OK);
  EXPECT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Audio, capture.get(), ima.get(), mux.get()), S_OK);
}

TEST_F(CaptureTest, BuilderFindsAndRefuses) {
  Ref<IBaseFilter> mux;
  EXPECT_EQ(builder->SetOutputFileName(&MEDIATYPE_Audio, u"x.wav", reinterpret_cast<IBaseFilter**>(mux.out()), nullptr),
            E_INVALIDARG);
  EXPECT_EQ(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Audio, capture.get(), nullptr, nullptr),
            VFW_E_NOT_FOUND);
  EXPECT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Video, capture.get(), nullptr, nullptr), E_FAIL);
  Ref<IPin> pin;
  EXPECT_EQ(builder->FindPin(capture.get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, TRUE, 0,
                             reinterpret_cast<IPin**>(pin.out())),
            S_OK);
  EXPECT_TRUE(pin);
  Ref<IFileSinkFilter> none;
  EXPECT_EQ(builder->FindInterface(nullptr, nullptr, capture.get(), IID_IFileSinkFilter, none.out()), E_NOINTERFACE);
}

}  // namespace
