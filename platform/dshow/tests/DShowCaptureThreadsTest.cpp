// Capture stopped while the device keeps delivering from another thread: the
// file ends cleanly after a whole number of blocks, all of them the input's;
// and hundreds of start/stop cycles on devices with a thread of their own
// leave no device open and no thread behind.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include "platform/com/ComMoniker.h"
#include "platform/dshow/DShowGraph.h"
#include "platform/dshow/tests/DShowGrabbedSamples.h"
#include "platform/dshow/tests/DShowTestUtil.h"
#include "rtl/tests/Watchdog.h"
#include "platform/mm/AlsaWaveDevice.h"
#include "platform/mm/NullWaveDevice.h"
#include "platform/mm/TestWaveDevice.h"

using namespace dshowtest;

namespace {

// A capture graph: the audio capture device found by its moniker, rendered
// by the capture graph builder (pin `category`, or any) into a multiplexer of
// `subtype` and a File Writer on `file`; `block` > 0 first asks the capture
// pin for buffers of that many bytes.
struct CaptureFileGraph {
  Ref<IGraphBuilder> graph;
  Ref<IMediaControl> control;

  void Build(const std::string& file, const GUID& subtype, const GUID* category, long block) {
    graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
    Ref<ICaptureGraphBuilder2> builder = CreateObject<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
    ASSERT_EQ(builder->SetFiltergraph(graph.get()), S_OK);
    Ref<IBindCtx> bc;
    ASSERT_EQ(CreateBindCtx(0, Out(bc)), S_OK);
    Ref<IMoniker> m;
    ULONG eaten = 0;
    ASSERT_EQ(MkParseDisplayName(bc.get(), u"@device:*:{33D9A762-90C8-11D0-BD43-00A0C911CE86}", &eaten, Out(m)),
              S_OK);
    Ref<IBaseFilter> capture;
    ASSERT_EQ(m->BindToObject(nullptr, nullptr, IID_IBaseFilter, capture.out()), S_OK);
    ASSERT_EQ(graph->AddFilter(capture.get(), u"Capture"), S_OK);
    if (block > 0) {
      Ref<IAMBufferNegotiation> negotiation;
      ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, capture.get(),
                                       IID_IAMBufferNegotiation, negotiation.out()),
                S_OK);
      const ALLOCATOR_PROPERTIES ask{-1, block, -1, -1};
      ASSERT_EQ(negotiation->SuggestAllocatorProperties(&ask), S_OK);
    }
    Ref<IBaseFilter> mux;
    const std::u16string name = com::ToWide(file);
    ASSERT_EQ(builder->SetOutputFileName(&subtype, name.c_str(), Out(mux), nullptr), S_OK);
    ASSERT_EQ(builder->RenderStream(category, &MEDIATYPE_Audio, capture.get(), nullptr, mux.get()), S_OK);
    ASSERT_TRUE(Supports<IMediaControl>(graph.get(), control));
  }
};

// The graph stops the File Writer first and the multiplexer after it, while
// the device goes on delivering: the file still gets its finishing writes
// (sizes, the AVI index) and holds whole blocks of the input.
TEST(CaptureThreads, StopWhileTheDeviceDelivers) {
  StartRunTime();
  const std::size_t block = 44100 / 20 * 4;  // the pin's default buffer
  for (const bool avi : {false, true}) {
    SCOPED_TRACE(avi ? "AVI" : "WAV");
    auto device = std::make_shared<mm::TestWaveBackend>();
    mm::SetWaveBackends({device});
    const std::string base =
        (std::filesystem::temp_directory_path() / ("dshowcapt_" + std::to_string(::getpid()))).string();
    const std::string file = base + (avi ? ".avi" : ".wav"), raw = base + ".raw";
    {
      CaptureFileGraph cg;
      ASSERT_NO_FATAL_FAILURE(cg.Build(file, avi ? MEDIASUBTYPE_Avi : MEDIASUBTYPE_WAVE, nullptr, 0));
      Ref<IMediaControl> control = cg.control;
      ASSERT_EQ(control->Run(), S_OK);
      auto in = device->LastInput();
      ASSERT_TRUE(in);

      std::mutex lock;
      std::condition_variable progressed;
      std::size_t produced = 0;
      std::atomic<bool> stop{false};
      std::thread producer([&] {
        while (!stop) {
          in->Produce(block);
          std::lock_guard g(lock);
          ++produced;
          progressed.notify_all();
        }
      });
      {
        std::unique_lock g(lock);
        progressed.wait(g, [&] { return produced >= 40; });
      }
      EXPECT_EQ(control->Stop(), S_OK);  // while the producer goes on
      stop = true;
      producer.join();
    }
    const std::vector<std::uint8_t> b = ReadAll(file);
    ASSERT_GE(b.size(), 12u);
    EXPECT_EQ(rtl::GetLE32(&b[4]) + 8u, b.size());
    const std::vector<TopChunk> chunks = TopChunks(b);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.back().at + 8 + chunks.back().size, b.size());
    EXPECT_EQ(chunks.back().id, avi ? "idx1" : "data");
    if (avi)
      ASSERT_EQ(std::system(("ffmpeg -v error -y -i " + file + " -f s16le " + raw).c_str()), 0);
    else
      ASSERT_EQ(std::system(("sox -q " + file + " -t raw -e signed -b 16 " + raw).c_str()), 0);
    const std::vector<std::uint8_t> back = ReadAll(raw);
    EXPECT_GE(back.size(), 40u * block - 8 * block);
    EXPECT_EQ(back.size() % block, 0u);
    if (avi)
      EXPECT_EQ(chunks.back().size, back.size() / block * 16);  // one index entry per delivered block
    else
      EXPECT_EQ(chunks.back().size, back.size());
    for (std::size_t k = 0; k < back.size(); ++k)
      ASSERT_EQ(back[k], k & 0xFF) << "byte " << k;
    std::remove(file.c_str());
    std::remove(raw.c_str());
    mm::SetWaveBackends({});
  }
}

// The threads of this process, as the kernel lists them.
std::size_t CaptureCycleThreads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

// Waits (a bounded while) until the process has at most `want` threads: a
// joined thread may still be listed for a moment after its join returned.
std::size_t CaptureCycleThreadsSettled(std::size_t want) {
  std::size_t n = CaptureCycleThreads();
  for (int i = 0; i < 5000 && n > want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    n = CaptureCycleThreads();
  }
  return n;
}

// A capture graph (device moniker, capture graph builder, WAV multiplexer,
// File Writer) run and stopped again and again while the device thread
// delivers: every stop returns S_OK (a device that does not close is
// reported), and afterwards the device thread is gone, so no block was left
// queued on the device. The ALSA file PCM over the null PCM delivers as fast
// as it is read; the real-time null device at the format's pace (it looks
// every 10 ms). A stop that races a callback giving its block back is rare
// (about one cycle in a few hundred), hence the number of cycles; each one
// is short.
TEST(CaptureThreads, StartStopCyclesLeaveNoDeviceRunning) {
  StartRunTime();
  struct Case {
    const char* name;
    std::function<std::shared_ptr<mm::WaveBackend>()> backend;
    int cycles;
  };
  const Case cases[] = {
      {"real-time null device", [] { return mm::CreateNullWaveBackend(); }, 200},
      {"ALSA file PCM",
       [] {
         mm::AlsaWaveOptions o;
         o.config = "pcm.fvcapcycle { type file slave.pcm { type null } file \"/dev/null\" "
                    "infile \"/dev/zero\" format raw }\n";
         o.inputs = {"fvcapcycle"};
         o.default_input = "fvcapcycle";
         return mm::CreateAlsaWaveBackend(o);
       },
       500},
  };
  constexpr long Block = 88 * 4;  // 2 ms of 44.1 kHz 16-bit stereo
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mm::SetWaveBackends({c.backend()});
    const std::string file = TempPath("cycles.wav");
    {
      CaptureFileGraph cg;
      ASSERT_NO_FATAL_FAILURE(cg.Build(file, MEDIASUBTYPE_WAVE, &PIN_CATEGORY_CAPTURE, Block));
      Ref<IMediaControl> control = cg.control;
      const std::size_t before = CaptureCycleThreads();
      for (int i = 0; i < c.cycles; ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i));
        const HRESULT run = control->Run();
        if (i == 0 && run == VFW_E_NO_AUDIO_HARDWARE && std::string(c.name) == "ALSA file PCM") {
          std::remove(file.c_str());
          mm::SetWaveBackends({});
          GTEST_SKIP() << "ALSA's file PCM is not available here";
        }
        ASSERT_EQ(run, S_OK);
        // Stopped while the device delivers: once a block reached the file.
        bool delivered = false;
        for (int k = 0; k < 10000 && !delivered; ++k) {
          std::error_code ec;
          delivered = std::filesystem::file_size(file, ec) >= 44 + Block && !ec;
          if (!delivered)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        EXPECT_TRUE(delivered);
        ASSERT_EQ(control->Stop(), S_OK);
        ASSERT_EQ(CaptureCycleThreadsSettled(before), before);
      }
    }
    std::remove(file.c_str());
    mm::SetWaveBackends({});
  }
}

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p))
      out += buf;
    ::pclose(p);
  }
  return out;
}

// A file source's audio through the WAV multiplexer into the File Writer.
struct WavCopyGraph {
  Ref<IGraphBuilder> graph;
  Ref<IMediaControl> control;
  Ref<IMediaEvent> events;

  void Build(const std::string& in, const std::string& out) {
    graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
    Ref<ICaptureGraphBuilder2> builder = CreateObject<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
    ASSERT_EQ(builder->SetFiltergraph(graph.get()), S_OK);
    Ref<IBaseFilter> source, mux;
    const std::u16string inName = com::ToWide(in), outName = com::ToWide(out);
    ASSERT_EQ(graph->AddSourceFilter(inName.c_str(), u"Source", Out(source)), S_OK);
    ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_WAVE, outName.c_str(), Out(mux), nullptr), S_OK);
    ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Audio, source.get(), nullptr, mux.get()), S_OK);
    ASSERT_TRUE(Supports<IMediaControl>(graph.get(), control));
    ASSERT_TRUE(Supports<IMediaEvent>(graph.get(), events));
  }
};

// A file source's stream through a multiplexer ends the file at its end of
// stream and completes the graph; through the IMA ADPCM compressor the last
// block is padded out.
TEST(CaptureThreads, FileToFileEndsAtTheEndOfStream) {
  StartRunTime();
  auto device = std::make_shared<mm::TestWaveBackend>();
  mm::SetWaveBackends({device});
  const std::string base =
      (std::filesystem::temp_directory_path() / ("dshowmux_" + std::to_string(::getpid()))).string();
  const std::string in = base + "_in.wav", in_raw = base + "_in.raw", out = base + "_out.wav",
                    out_raw = base + "_out.raw", avi = base + "_out.avi";
  ASSERT_EQ(std::system(("sox -q -n -r 16000 -c 1 -b 16 " + in + " synth 1.01 whitenoise vol 0.5").c_str()), 0);
  ASSERT_EQ(std::system(("sox -q " + in + " -t raw " + in_raw).c_str()), 0);
  int perBlock = 0;
  for (const bool ima : {false, true}) {
    Ref<IGraphBuilder> graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
    Ref<ICaptureGraphBuilder2> builder = CreateObject<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
    ASSERT_EQ(builder->SetFiltergraph(graph.get()), S_OK);
    Ref<IBaseFilter> source;
    const std::u16string inName = com::ToWide(in);
    ASSERT_EQ(graph->AddSourceFilter(inName.c_str(), u"Source", Out(source)), S_OK);
    Ref<IBaseFilter> compressor;
    if (ima) {
      Ref<IBindCtx> bc;
      ASSERT_EQ(CreateBindCtx(0, Out(bc)), S_OK);
      Ref<IMoniker> m;
      ULONG eaten = 0;
      ASSERT_EQ(MkParseDisplayName(bc.get(), u"@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\17IMA ADPCM",
                                   &eaten, Out(m)),
                S_OK);
      ASSERT_EQ(m->BindToObject(nullptr, nullptr, IID_IBaseFilter, compressor.out()), S_OK);
      ASSERT_EQ(graph->AddFilter(compressor.get(), u"IMA"), S_OK);
    }
    Ref<IBaseFilter> mux;
    const std::u16string outName = com::ToWide(ima ? avi : out);
    ASSERT_EQ(builder->SetOutputFileName(ima ? &MEDIASUBTYPE_Avi : &MEDIASUBTYPE_WAVE, outName.c_str(), Out(mux),
                                         nullptr),
              S_OK);
    ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Audio, source.get(), compressor.get(), mux.get()), S_OK);
    if (ima) {
      Ref<IAMStreamConfig> config;
      ASSERT_EQ(builder->FindInterface(nullptr, nullptr, compressor.get(), IID_IAMStreamConfig, config.out()), S_OK);
      AM_MEDIA_TYPE* mt = nullptr;
      ASSERT_EQ(config->GetFormat(&mt), S_OK);
      perBlock = mt->pbFormat[18] | mt->pbFormat[19] << 8;
      QBDSDeleteMediaType(mt);
    }
    Ref<IMediaControl> control;
    Ref<IMediaEvent> events;
    ASSERT_TRUE(Supports<IMediaControl>(graph.get(), control));
    ASSERT_TRUE(Supports<IMediaEvent>(graph.get(), events));
    ASSERT_EQ(control->Run(), S_OK);
    long code = 0;
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    ASSERT_EQ(control->Stop(), S_OK);
  }
  ASSERT_EQ(std::system(("sox -q " + out + " -t raw " + out_raw).c_str()), 0);
  EXPECT_TRUE(ReadAll(out_raw) == ReadAll(in_raw));
  // 16160 frames in whole blocks, the last padded.
  const std::string probe = Output("ffprobe -v error -count_packets -show_entries stream=codec_name,duration "
                                "-of default=nw=1 " + avi);
  EXPECT_NE(probe.find("codec_name=adpcm_ima_wav"), std::string::npos) << probe;
  const std::size_t at = probe.find("duration=");
  ASSERT_NE(at, std::string::npos) << probe;
  const int blocks = (16160 + perBlock - 1) / perBlock;
  EXPECT_NEAR(std::stod(probe.substr(at + 9)), static_cast<double>(blocks) * perBlock / 16000, 0.001) << probe;
  for (const std::string& f : {in, in_raw, out, out_raw, avi})
    std::remove(f.c_str());
  mm::SetWaveBackends({});
}

// A short file is all written, to its end of stream, while the graph is
// paused; the graph completes once it runs.
TEST(CaptureThreads, AnEndOfStreamWhilePausedCompletesTheGraphOnRun) {
  StartRunTime();
  const std::string in = TempPath("paused_in.wav"), out = TempPath("paused_out.wav");
  ASSERT_TRUE(Shell("sox -q -n -r 8000 -c 1 -b 16 " + in + " synth 0.2 whitenoise"));
  {
    WavCopyGraph g;
    ASSERT_NO_FATAL_FAILURE(g.Build(in, out));
    IMediaControl* control = g.control.get();
    IMediaEvent* events = g.events.get();
    ASSERT_TRUE(Succeeded(control->Pause()));
    // The multiplexer states the sizes when the stream ends.
    auto finished = [&] {
      const std::vector<std::uint8_t> b = ReadAll(out);
      return b.size() == 44 + 3200 && b[4] == ((44 + 3200 - 8) & 0xFF) && b[5] == ((44 + 3200 - 8) >> 8);
    };
    for (int i = 0; i < 1000 && !finished(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(finished());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the end of stream goes on to the writer
    ASSERT_EQ(control->Run(), S_OK);
    long code = 0;
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    ASSERT_EQ(control->Stop(), S_OK);
  }
  const std::vector<std::uint8_t> written = ReadAll(out), input = ReadAll(in);
  ASSERT_EQ(written.size(), 44u + 3200);
  ASSERT_GE(input.size(), 3200u);
  EXPECT_TRUE(std::equal(written.begin() + 44, written.end(), input.end() - 3200));
  std::remove(in.c_str());
  std::remove(out.c_str());
}

// A file source's stream through the WAV multiplexer with the File Writer
// short of room (the process's file size limit, as a full disk): the write
// that fails, a block on the way or the pad byte when the multiplexer
// finishes the file at the end of stream, reaches the graph as one
// EC_ERRORABORT. The file holds a prefix of the input and its sizes state it.
TEST(CaptureThreads, AFullDiskWhileAFileSourceStreamsIsReportedOnce) {
  StartRunTime();
  struct Case {
    const char* name;
    int frames;          // 8-bit mono: one byte each
    std::size_t room;    // bytes the output may hold after its 44-byte header
    bool completes;      // every block fits: the end of stream arrives
  };
  const Case cases[] = {
      {"pad", 2401, 2401, true},           // the pad byte of the odd data fails
      {"data", 50001, 20000, false},       // the second sample fails
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = TempPath(std::string("full_") + c.name);
    const std::string in = base + "_in.wav", in_raw = base + "_in.raw", out = base + "_out.wav",
                      out_raw = base + "_out.raw";
    ASSERT_TRUE(Shell("sox -q -r 8000 -c 1 -n -b 8 " + in + " synth " + std::to_string(c.frames) +
                      "s whitenoise vol 0.5"));
    ASSERT_TRUE(Shell("sox -q " + in + " -t raw " + in_raw));
    {
      WavCopyGraph g;
      ASSERT_NO_FATAL_FAILURE(g.Build(in, out));
      IMediaControl* control = g.control.get();
      IMediaEvent* events = g.events.get();
      int aborts = 0, completions = 0;
      auto take = [&](long code, LONG_PTR p1, LONG_PTR p2) {
        if (code == EC_ERRORABORT) {
          ++aborts;
          EXPECT_TRUE(Failed(static_cast<HRESULT>(p1)));
        }
        completions += code == EC_COMPLETE;
        events->FreeEventParams(code, p1, p2);
      };
      {
        LimitFileSize limit(44 + c.room);
        ASSERT_EQ(control->Run(), S_OK);
        // The last event the graph sends while it runs: the completion, or
        // the abort when the source stops at the refused sample.
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        while (events->GetEvent(&code, &p1, &p2, 10000) == S_OK) {
          take(code, p1, p2);
          if (code == (c.completes ? EC_COMPLETE : EC_ERRORABORT))
            break;
        }
        ASSERT_EQ(control->Stop(), S_OK);
        while (events->GetEvent(&code, &p1, &p2, 0) == S_OK)
          take(code, p1, p2);
      }
      EXPECT_EQ(aborts, 1);
      EXPECT_EQ(completions, c.completes ? 1 : 0);
    }
    const std::vector<std::uint8_t> b = ReadAll(out);
    ASSERT_GE(b.size(), 44u);
    EXPECT_LE(b.size(), 44 + c.room);
    EXPECT_EQ(rtl::GetLE32(&b[4]) + 8u, b.size());
    EXPECT_EQ(rtl::GetLE32(&b[40]) + 44u, b.size());  // the data ends the file
    ASSERT_TRUE(Shell("sox -q " + out + " -t raw " + out_raw));
    const std::vector<std::uint8_t> back = ReadAll(out_raw), all = ReadAll(in_raw);
    EXPECT_EQ(back.size(), b.size() - 44);
    if (c.completes)
      EXPECT_EQ(back.size(), all.size());
    else
      EXPECT_GT(back.size(), 0u);
    EXPECT_TRUE(back.size() <= all.size() && std::equal(back.begin(), back.end(), all.begin()));
    for (const std::string& f : {in, in_raw, out, out_raw})
      std::remove(f.c_str());
  }
}

// A capture feeding a Sample Grabber (which keeps what it sees) and a Null
// Renderer, without a clock.
struct CaptureRenderGraph {
  Ref<IGraphBuilder> graph;
  Ref<IMediaControl> control;
  Ref<IBaseFilter> capture, grabber, renderer;
  GrabbedSamples grabbed;

  void Build() {
    graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
    Ref<IBindCtx> bc;
    ASSERT_EQ(CreateBindCtx(0, Out(bc)), S_OK);
    Ref<IMoniker> m;
    ULONG eaten = 0;
    ASSERT_EQ(MkParseDisplayName(bc.get(), u"@device:*:{33D9A762-90C8-11D0-BD43-00A0C911CE86}", &eaten, Out(m)),
              S_OK);
    ASSERT_EQ(m->BindToObject(nullptr, nullptr, IID_IBaseFilter, capture.out()), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, grabber.out()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.out()),
              S_OK);
    ASSERT_EQ(As<ISampleGrabber>(grabber)->SetCallback(&grabbed, 0), S_OK);
    ASSERT_EQ(graph->AddFilter(capture.get(), u"Capture"), S_OK);
    ASSERT_EQ(graph->AddFilter(grabber.get(), u"Grabber"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer.get(), u"Renderer"), S_OK);
    ASSERT_EQ(graph->Connect(FilterPinOf(capture.get(), PINDIR_OUTPUT).get(),
                             FilterPinOf(grabber.get(), PINDIR_INPUT).get()),
              S_OK);
    ASSERT_EQ(graph->Connect(FilterPinOf(grabber.get(), PINDIR_OUTPUT).get(),
                             FilterPinOf(renderer.get(), PINDIR_INPUT).get()),
              S_OK);
    ASSERT_EQ(As<IMediaFilter>(graph)->SetSyncSource(nullptr), S_OK);
    control = As<IMediaControl>(graph);
  }
  // Pauses the graph; a pause that does not return ends the process.
  void PauseOrDie() {
    testkit::Watchdog dog("Pause (it waits for a block delivered to the paused renderer)");
    EXPECT_EQ(control->Pause(), S_OK);
  }
  // Every byte the grabber saw, in order, after the callback is gone.
  std::vector<std::uint8_t> Grabbed() {
    As<ISampleGrabber>(grabber)->SetCallback(nullptr, 0);
    std::vector<std::uint8_t> bytes;
    for (const GrabbedSamples::Piece& p : grabbed.Take())
      bytes.insert(bytes.end(), p.bytes.begin(), p.bytes.end());
    return bytes;
  }
};

// A running capture whose pin feeds a renderer pauses: the graph pauses the
// renderer first, which then holds the next sample until it runs. The block
// the device was filling when the capture pauses must not go to that
// renderer from inside the pause, which would wait for the run; it follows
// after the run, ahead of the next block, so nothing recorded is lost. A
// block on its way to the renderer when it paused (the device's callback
// waits there) must not hold up the pause either.
TEST(CaptureThreads, APauseBeforeARendererDoesNotWaitForItsBlocks) {
  StartRunTime();
  const std::size_t block = 44100 / 20 * 4;  // the pin's default buffer
  for (const bool inFlight : {false, true}) {
    SCOPED_TRACE(inFlight ? "a block on its way" : "a block partly recorded");
    auto device = std::make_shared<mm::TestWaveBackend>();
    mm::SetWaveBackends({device});
    {
      CaptureRenderGraph g;
      ASSERT_NO_FATAL_FAILURE(g.Build());
      ASSERT_EQ(g.control->Run(), S_OK);
      auto in = device->LastInput();
      ASSERT_TRUE(in);
      in->Produce(block + 4400);  // a block and half of the next
      std::thread callback;
      if (inFlight) {
        // The renderer pauses first, as the graph does; the device's next
        // block then waits in it, on the device's callback thread.
        ASSERT_EQ(g.renderer->Pause(), S_OK);
        callback = std::thread([&] { in->Produce(block - 4400); });
        auto seen = [&] {
          std::lock_guard lock(g.grabbed.lock);
          return g.grabbed.pieces.size();
        };
        for (int i = 0; i < 2000 && seen() < 2; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      g.PauseOrDie();
      ASSERT_EQ(g.control->Run(), S_OK);
      if (callback.joinable())
        callback.join();
      in->Produce(block);
      ASSERT_EQ(g.control->Stop(), S_OK);
      const std::vector<std::uint8_t> bytes = g.Grabbed();
      ASSERT_EQ(bytes.size(), (inFlight ? 3 : 2) * block + (inFlight ? 0 : 4400));
      for (std::size_t k = 0; k < bytes.size(); ++k)
        ASSERT_EQ(bytes[k], k & 0xFF) << "byte " << k;
    }
    mm::SetWaveBackends({});
  }
}

// Into a file the block partly recorded at a pause goes at once, as before
// a stop: the multiplexer and the File Writer never hold a sample.
TEST(CaptureThreads, APauseWritesThePartlyRecordedBlockToTheFile) {
  StartRunTime();
  const std::size_t block = 44100 / 20 * 4;
  auto device = std::make_shared<mm::TestWaveBackend>();
  mm::SetWaveBackends({device});
  const std::string file = TempPath("paused_capture.wav");
  {
    CaptureFileGraph cg;
    ASSERT_NO_FATAL_FAILURE(cg.Build(file, MEDIASUBTYPE_WAVE, nullptr, 0));
    ASSERT_EQ(cg.control->Run(), S_OK);
    auto in = device->LastInput();
    ASSERT_TRUE(in);
    in->Produce(block + 4400);
    ASSERT_EQ(cg.control->Pause(), S_OK);
    ASSERT_EQ(cg.control->Stop(), S_OK);
  }
  const std::vector<std::uint8_t> b = ReadAll(file);
  ASSERT_EQ(b.size(), 44 + block + 4400);
  for (std::size_t k = 0; k < block + 4400; ++k)
    ASSERT_EQ(b[44 + k], k & 0xFF) << "byte " << k;
  std::remove(file.c_str());
  mm::SetWaveBackends({});
}

// A renderer bound from a device moniker plays on that device, found by its
// name when it opens even after the device numbers moved.
TEST(CaptureThreads, RendererPlaysOnItsDevice) {
  StartRunTime();
  auto device = std::make_shared<mm::TestWaveBackend>();
  device->SetOutputDevices({"One", "Two"});
  device->SetCompletion(mm::TestCompletion::Instant);
  mm::SetWaveBackends({device});
  const std::string wav =
      (std::filesystem::temp_directory_path() / ("dshowdev_" + std::to_string(::getpid()) + ".wav")).string();
  ASSERT_EQ(std::system(("sox -q -n -r 8000 -c 1 -b 16 " + wav + " synth 0.5 sine 440").c_str()), 0);
  {
    Ref<IBindCtx> bc;
    ASSERT_EQ(CreateBindCtx(0, Out(bc)), S_OK);
    Ref<IMoniker> m;
    ULONG eaten = 0;
    ASSERT_EQ(MkParseDisplayName(bc.get(), u"@device:pnp:{E0F158E1-CB04-11D0-BD4E-00A0C911CE86}\\test\\Two", &eaten,
                                 Out(m)),
              S_OK);
    Ref<IBaseFilter> renderer;
    ASSERT_EQ(m->BindToObject(nullptr, nullptr, IID_IBaseFilter, renderer.out()), S_OK);
    device->SetOutputDevices({"Zero", "One", "Two"});
    Ref<IGraphBuilder> graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
    ASSERT_EQ(graph->AddFilter(renderer.get(), u"Two"), S_OK);
    Ref<IBaseFilter> source;
    const std::u16string name = com::ToWide(wav);
    ASSERT_EQ(graph->AddSourceFilter(name.c_str(), u"Source", Out(source)), S_OK);
    ASSERT_EQ(graph->Render(QBDSGetOutputPin(source.get()).get()), S_OK);
    Ref<IMediaControl> control;
    Ref<IMediaEvent> events;
    ASSERT_TRUE(Supports<IMediaControl>(graph.get(), control));
    ASSERT_TRUE(Supports<IMediaEvent>(graph.get(), events));
    ASSERT_EQ(control->Run(), S_OK);
    long code = 0;
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    auto out = device->LastOutput();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->device, 2u);
    EXPECT_EQ(out->Played().size(), 8000u);
    ASSERT_EQ(control->Stop(), S_OK);
  }
  std::remove(wav.c_str());
  mm::SetWaveBackends({});
}

}  // namespace
