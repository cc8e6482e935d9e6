// The ACM Wrapper and RIFF files beyond plain WAV, rendered to the scriptable
// wave device: IMA ADPCM against sox's decoding, AVI audio against the WAV it
// was made from; seeks of the source's pin beside a stop of the graph.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "directshow/DSSampleGrabber.h"
#include "platform/dshow/DShowGraph.h"
#include "platform/dshow/DShowPlayback.h"
#include "platform/dshow/tests/DShowTestUtil.h"
#include "platform/mm/TestWaveDevice.h"

using namespace dshowtest;

namespace {

// Plays generated noise through filter graphs and checks which samples arrive, then seeks directly
// on the source's output pin. The fixture installs a scriptable wave device and makes one stereo
// 16-bit WAV file, from which the tests derive their other files and the raw samples they compare
// with. The format tests go through Play(), which renders a file and returns the bytes the device
// received; the grabber and threading tests build their graphs by hand with null renderers and no
// clock. Graphs are locals of the test bodies, so they are released before TearDown deletes the
// files and removes the device.
class RiffPlayback : public ::testing::Test {
protected:
  void SetUp() override {
    StartRunTime();
    device = std::make_shared<mm::TestWaveBackend>();
    // Blocks complete by themselves, so no test here has to complete them by hand before the graph
    // can reach its end of stream.
    device->SetCompletion(mm::TestCompletion::Instant);
    mm::SetWaveBackends({device});
    wav = Made("noise.wav");
    // 1.1 s at 22050 Hz is 24255 frames, or 97020 bytes of samples at 4 bytes a frame.
    ASSERT_TRUE(Shell("sox -q -n -r 22050 -c 2 -b 16 " + wav + " synth 1.1 whitenoise vol 0.5"));
  }
  void TearDown() override {
    for (const std::string& f : files)
      std::remove(f.c_str());
    mm::SetWaveBackends({});
  }
  // The path is recorded before the file exists, so TearDown also removes what a test left behind
  // when it failed halfway. Removing a file that was never made does no harm, as the result is
  // ignored.
  std::string Made(const std::string& name) {
    files.push_back(TempPath(name));
    return files.back();
  }
  // Renders the file, runs it to the end and returns what the device played.
  std::vector<std::uint8_t> Play(const std::string& file, Ref<IGraphBuilder>& graph) {
    // The graph goes back through the parameter so that the caller can still inspect its filters
    // after the run.
    graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
    const std::u16string path = com::ToWide(file);
    EXPECT_EQ(graph->RenderFile(path.c_str(), nullptr), S_OK);
    EXPECT_EQ(As<IMediaControl>(graph)->Run(), S_OK);
    long code = 0;
    EXPECT_EQ(As<IMediaEvent>(graph)->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(As<IMediaControl>(graph)->Stop(), S_OK);
    auto out = device->LastOutput();
    // Without an opened output the result is empty, and the caller's size comparison fails instead
    // of a null pointer being followed.
    return out ? out->Played() : std::vector<std::uint8_t>{};
  }

  std::shared_ptr<mm::TestWaveBackend> device;
  std::string wav;
  std::vector<std::string> files;
};

bool GraphHolds(IGraphBuilder* graph, const CLSID& clsid) {
  Ref<IEnumFilters> e;
  graph->EnumFilters(Out(e));
  IBaseFilter* f = nullptr;
  ULONG got = 0;
  bool found = false;
  while (e->Next(1, &f, &got) == S_OK) {
    // Next hands over a reference of its own. Adopt takes it without adding another, so each
    // filter is released once per turn of the loop.
    Ref<IBaseFilter> filter = Ref<IBaseFilter>::Adopt(f);
    CLSID id{};
    if (filter->GetClassID(&id) == S_OK && id == clsid)
      found = true;
  }
  return found;
}

}  // namespace

TEST_F(RiffPlayback, ImaAdpcmWaveGivesSoxsDecodingThroughTheAcmWrapper) {
  const std::string ima = Made("ima.wav"), raw = Made("ima.raw");
  ASSERT_TRUE(Shell("sox -q " + wav + " -e ima-adpcm " + ima));
  // ADPCM loses detail, so the expected samples are decoded from the ADPCM file and not taken from
  // the original WAV.
  ASSERT_TRUE(Shell("sox -q " + ima + " -t raw -e signed -b 16 " + raw));
  const std::vector<std::uint8_t> oracle = ReadAll(raw);
  Ref<IGraphBuilder> graph;
  const std::vector<std::uint8_t> played = Play(ima, graph);
  // Equal samples alone would not show which filter decoded them, so the graph is searched for the
  // wrapper as well.
  EXPECT_TRUE(GraphHolds(graph.get(), CLSID_AcmWrapper));
  ASSERT_EQ(played.size(), oracle.size());
  EXPECT_TRUE(played == oracle);
}

TEST_F(RiffPlayback, AviAudioGivesItsSamples) {
  const std::string avi = Made("pcm.avi"), raw = Made("pcm.raw");
  ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + wav + " -c:a pcm_s16le " + avi));
  // The AVI holds the same 16-bit PCM as the WAV, so the WAV's own samples are the expected ones.
  ASSERT_TRUE(Shell("sox -q " + wav + " -t raw -e signed -b 16 " + raw));
  const std::vector<std::uint8_t> oracle = ReadAll(raw);
  Ref<IGraphBuilder> graph;
  const std::vector<std::uint8_t> played = Play(avi, graph);
  ASSERT_EQ(played.size(), oracle.size());
  EXPECT_TRUE(played == oracle);
}

// An AVI stream may start later than the file (its header's start, in
// blocks): the source reads its blocks from there.
TEST_F(RiffPlayback, AviAudioThatStartsLaterGivesItsSamples) {
  const std::string avi = Made("late.avi"), raw = Made("late.raw");
  ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + wav + " -c:a pcm_s16le " + avi));
  ASSERT_TRUE(Shell("sox -q " + wav + " -t raw -e signed -b 16 " + raw));
  std::vector<std::uint8_t> bytes = ReadAll(avi);
  // The audio stream's header: "strh", its size, then "auds".
  const std::string strh = "strh", auds = "auds";
  auto at = bytes.begin();
  // The length test comes before the comparison at offset 8, which keeps every read inside the
  // file. A header of another stream type moves the search on by one byte; if no audio header is
  // found, the assertion below stops the test before anything is patched.
  while ((at = std::search(at, bytes.end(), strh.begin(), strh.end())) != bytes.end() && bytes.end() - at >= 48 &&
         !std::equal(auds.begin(), auds.end(), at + 8))
    ++at;
  ASSERT_GE(bytes.end() - at, 48);
  // The first 8 bytes are the tag and the size, so the field lies at bytes 36 to 39 from the tag,
  // within the 48 just checked.
  rtl::SetLE32(&*(at + 8 + 28), 2205);  // dwStart: the stream starts 0.1 s in
  // The temporary stream is closed at the end of this statement, so the changed file is complete
  // on disk before Play opens it.
  std::ofstream(avi, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
  const std::vector<std::uint8_t> oracle = ReadAll(raw);
  Ref<IGraphBuilder> graph;
  const std::vector<std::uint8_t> played = Play(avi, graph);
  ASSERT_EQ(played.size(), oracle.size());
  EXPECT_TRUE(played == oracle);
}

namespace {

// Counts what a grabber shows, on the streaming thread.
struct Counter : TDSSampleGrabberCB {
  // The base is constructed before bytes, so the lambda may only be stored during construction,
  // not called.
  Counter() : TDSSampleGrabberCB([this](double, IMediaSample* s) { bytes += s->GetActualDataLength(); }) {}
  // Atomic because the streaming thread adds to it while the test thread reads it.
  std::atomic<long> bytes{0};
};

// A failed creation is recorded and gives a null reference.
Ref<IBaseFilter> Make(const CLSID& clsid) {
  Ref<IBaseFilter> f;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.out()), S_OK);
  return f;
}

}  // namespace

TEST_F(RiffPlayback, ATeeFeedsTwoGrabbersEverySampleWithoutAClock) {
  const std::string raw = Made("tee.raw");
  ASSERT_TRUE(Shell("sox -q " + wav + " -t raw -e signed -b 16 " + raw));
  const std::vector<std::uint8_t> oracle = ReadAll(raw);
  Ref<IGraphBuilder> graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
  Ref<IBaseFilter> source;
  const std::u16string path = com::ToWide(wav);
  ASSERT_EQ(graph->AddSourceFilter(path.c_str(), u"source", Out(source)), S_OK);
  Ref<IBaseFilter> tee = Make(CLSID_InfTee);
  ASSERT_EQ(graph->AddFilter(tee.get(), u"tee"), S_OK);
  ASSERT_EQ(graph->ConnectDirect(FilterPinOf(source.get(), PINDIR_OUTPUT).get(), FilterPinOf(tee.get(), PINDIR_INPUT).get(),
                                 nullptr),
            S_OK);
  Counter counters[2];
  Ref<ISampleGrabber> grabbers[2];
  for (int i = 0; i < 2; ++i) {
    Ref<IBaseFilter> grabber = Make(CLSID_SampleGrabber), null = Make(CLSID_NullRenderer);
    grabbers[i] = As<ISampleGrabber>(grabber);
    AM_MEDIA_TYPE want{};
    // Only the major type is asked for. That the connection settles on PCM is checked after the
    // run.
    want.majortype = MEDIATYPE_Audio;
    ASSERT_EQ(grabbers[i]->SetMediaType(&want), S_OK);
    ASSERT_EQ(grabbers[i]->SetCallback(&counters[i], 0), S_OK);
    ASSERT_EQ(grabbers[i]->SetBufferSamples(TRUE), S_OK);
    const std::u16string g = u"grabber" + com::ToWide(std::to_string(i)), n = u"null" + com::ToWide(std::to_string(i));
    ASSERT_EQ(graph->AddFilter(grabber.get(), g.c_str()), S_OK);
    ASSERT_EQ(graph->AddFilter(null.get(), n.c_str()), S_OK);
    // The tee always has one free output: the next one appears as one connects.
    ASSERT_EQ(graph->Connect(FilterPinOf(tee.get(), PINDIR_OUTPUT, i).get(), FilterPinOf(grabber.get(), PINDIR_INPUT).get()),
              S_OK);
    ASSERT_EQ(graph->Connect(FilterPinOf(grabber.get(), PINDIR_OUTPUT).get(), FilterPinOf(null.get(), PINDIR_INPUT).get()), S_OK);
  }
  // With outputs 0 and 1 connected, a third must be there, still free.
  EXPECT_TRUE(FilterPinOf(tee.get(), PINDIR_OUTPUT, 2));
  // Without a clock the null renderers do not hold samples back until their start times, so the
  // file runs through as fast as it can be read.
  ASSERT_EQ(As<IMediaFilter>(graph)->SetSyncSource(nullptr), S_OK);
  ASSERT_EQ(As<IMediaControl>(graph)->Run(), S_OK);
  long code = 0;
  ASSERT_EQ(As<IMediaEvent>(graph)->WaitForCompletion(20000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  As<IMediaControl>(graph)->Stop();
  for (int i = 0; i < 2; ++i) {
    // Each branch must see the whole file, 97020 bytes, not a share of it.
    EXPECT_EQ(counters[i].bytes.load(), static_cast<long>(oracle.size()));
    DSMediaTypeHolder mt;
    ASSERT_EQ(grabbers[i]->GetConnectedMediaType(&mt.mt), S_OK);
    EXPECT_EQ(mt.mt.subtype, MEDIASUBTYPE_PCM);
    long size = 0;
    // A null buffer asks only for the size needed.
    ASSERT_EQ(grabbers[i]->GetCurrentBuffer(&size, nullptr), S_OK);
    EXPECT_GT(size, 0);
    // The graph is declared before the counters and so is destroyed after them. Clearing the
    // callback keeps its grabbers from holding a pointer to a counter that is gone.
    grabbers[i]->SetCallback(nullptr, 0);
  }
}

TEST_F(RiffPlayback, AOneShotGrabberEndsTheStreamAfterOneSampleAndKeepsACopyOfIt) {
  const std::string raw = Made("first.raw");
  ASSERT_TRUE(Shell("sox -q " + wav + " -t raw -e signed -b 16 " + raw));
  const std::vector<std::uint8_t> oracle = ReadAll(raw);
  Ref<IGraphBuilder> graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
  Ref<IBaseFilter> source;
  const std::u16string path = com::ToWide(wav);
  ASSERT_EQ(graph->AddSourceFilter(path.c_str(), u"source", Out(source)), S_OK);
  Ref<IBaseFilter> grabber = Make(CLSID_SampleGrabber), null = Make(CLSID_NullRenderer);
  Counter counter;
  Ref<ISampleGrabber> g = As<ISampleGrabber>(grabber);
  // One-shot mode must end the stream in the ordinary way: the wait below still expects
  // EC_COMPLETE, not an abort.
  ASSERT_EQ(g->SetOneShot(TRUE), S_OK);
  ASSERT_EQ(g->SetCallback(&counter, 0), S_OK);
  Ref<IMediaSample> kept;
  EXPECT_EQ(g->GetCurrentSample(Out(kept)), E_INVALIDARG);  // not buffering
  ASSERT_EQ(g->SetBufferSamples(TRUE), S_OK);
  EXPECT_EQ(g->GetCurrentSample(Out(kept)), VFW_E_WRONG_STATE);  // nothing kept yet
  EXPECT_EQ(g->GetCurrentSample(nullptr), E_POINTER);
  ASSERT_EQ(graph->AddFilter(grabber.get(), u"grabber"), S_OK);
  ASSERT_EQ(graph->AddFilter(null.get(), u"null"), S_OK);
  ASSERT_EQ(graph->Connect(FilterPinOf(source.get(), PINDIR_OUTPUT).get(), FilterPinOf(grabber.get(), PINDIR_INPUT).get()), S_OK);
  ASSERT_EQ(graph->Connect(FilterPinOf(grabber.get(), PINDIR_OUTPUT).get(), FilterPinOf(null.get(), PINDIR_INPUT).get()), S_OK);
  ASSERT_EQ(As<IMediaFilter>(graph)->SetSyncSource(nullptr), S_OK);
  ASSERT_EQ(As<IMediaControl>(graph)->Run(), S_OK);
  long code = 0;
  ASSERT_EQ(As<IMediaEvent>(graph)->WaitForCompletion(20000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  As<IMediaControl>(graph)->Stop();
  EXPECT_GT(counter.bytes.load(), 0);
  // The bound lies between one sample and two: a second one would bring the count to about 32 KiB.
  EXPECT_LT(counter.bytes.load(), 20000);  // one sample of about 16 KiB
  g->SetCallback(nullptr, 0);
  // The kept sample outlives the graph: its own bytes, times and flags.
  ASSERT_EQ(g->GetCurrentSample(Out(kept)), S_OK);
  // The grabber is still held by the test's own references; what goes here is the graph around it.
  graph.reset();
  ASSERT_EQ(kept->GetActualDataLength(), counter.bytes.load());
  BYTE* p = nullptr;
  ASSERT_EQ(kept->GetPointer(&p), S_OK);
  ASSERT_LE(std::size_t(kept->GetActualDataLength()), oracle.size());
  EXPECT_TRUE(std::equal(p, p + kept->GetActualDataLength(), oracle.begin()));
  REFERENCE_TIME start = -1, stop = -1;
  ASSERT_EQ(kept->GetTime(&start, &stop), S_OK);
  EXPECT_EQ(start, 0);
  // Times are in units of 100 ns, and 4 bytes make a frame: 16384 bytes would be 4096 frames, or
  // about 1857596 units. The tolerance of one unit allows for rounding to a whole number.
  EXPECT_NEAR(double(stop), kept->GetActualDataLength() / 4 * 1e7 / 22050, 1.0);
}

// A program seeks the source's pin itself (its IMediaSeeking) while another
// thread stops the graph: the seek's restart of the streaming thread and the
// stop's join of it meet on the same thread, many times over.
TEST_F(RiffPlayback, SeeksOnTheSourcePinBesideAStopOfTheGraphLeaveOneStreamingThread) {
  Ref<IGraphBuilder> graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
  Ref<IBaseFilter> source;
  const std::u16string path = com::ToWide(wav);
  ASSERT_EQ(graph->AddSourceFilter(path.c_str(), u"source", Out(source)), S_OK);
  Ref<IBaseFilter> null = Make(CLSID_NullRenderer);
  ASSERT_EQ(graph->AddFilter(null.get(), u"null"), S_OK);
  const Ref<IPin> out = FilterPinOf(source.get(), PINDIR_OUTPUT);
  ASSERT_EQ(graph->Connect(out.get(), FilterPinOf(null.get(), PINDIR_INPUT).get()), S_OK);
  ASSERT_EQ(As<IMediaFilter>(graph)->SetSyncSource(nullptr), S_OK);
  // Asking the pin and not the graph matters: the seeks then do not pass through the graph that is
  // being stopped.
  const Ref<IMediaSeeking> seeking = As<IMediaSeeking>(out);
  ASSERT_TRUE(seeking);
  for (int round = 0; round < 60; ++round) {
    ASSERT_EQ(As<IMediaControl>(graph)->Run(), S_OK);
    std::atomic<bool> go{false};
    std::thread seeker([&] {
      // The thread spins until the flag is set, so that its seeks and the stop below start as
      // close together as possible.
      while (!go.load()) {
      }
      // The targets 0.3 s and 0.6 s lie inside the 1.1 s file. The last seek goes back to 0, so
      // the next round starts from the beginning.
      for (LONGLONG to : {LONGLONG(3000000), LONGLONG(6000000), LONGLONG(0)})
        EXPECT_EQ(seeking->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    });
    go = true;
    // This check must not leave the test early: returning before the join would destroy a running
    // std::thread, which ends the program.
    EXPECT_EQ(As<IMediaControl>(graph)->Stop(), S_OK);
    seeker.join();
  }
  // The filter stopped last, whatever the seeks did: a run plays again to its end.
  LONGLONG zero = 0;
  ASSERT_EQ(seeking->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  ASSERT_EQ(As<IMediaControl>(graph)->Run(), S_OK);
  long code = 0;
  EXPECT_EQ(As<IMediaEvent>(graph)->WaitForCompletion(20000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(As<IMediaControl>(graph)->Stop(), S_OK);
}

// A relative seek past the range of times ends at the end (or the start),
// whatever position it starts from.
TEST_F(RiffPlayback, RelativeSeeksBeyondTheRangeOfTimesStopAtTheEnds) {
  Ref<IGraphBuilder> graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
  Ref<IBaseFilter> source;
  const std::u16string path = com::ToWide(wav);
  ASSERT_EQ(graph->AddSourceFilter(path.c_str(), u"source", Out(source)), S_OK);
  const Ref<IMediaSeeking> seeking = As<IMediaSeeking>(FilterPinOf(source.get(), PINDIR_OUTPUT));
  ASSERT_TRUE(seeking);
  LONGLONG duration = 0;
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  // The rows start at 0.6 s and reach 0.7 s, so the file must be longer than the start for their
  // results to hold; it lasts about 11000000 units.
  ASSERT_GT(duration, 6000000);
  struct Row {
    // From 6000000, adding INT64_MAX would overflow 64 bits, while INT64_MIN gives a large
    // negative sum. From 0, INT64_MAX does not overflow but still passes the end. The last row is
    // a plain move within the file, 6000000 + 1000000 = 7000000, which must not be clamped.
    LONGLONG from, by, to;
  } rows[] = {{6000000, INT64_MAX, duration}, {6000000, INT64_MIN, 0}, {0, INT64_MAX, duration}, {6000000, 1000000, 7000000}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.from << " by " << r.by);
    // SetPositions takes pointers to values it may change, so it gets copies of the row. Starting
    // now at -1 shows up a position that was never written, since no row expects it.
    LONGLONG from = r.from, by = r.by, now = -1;
    ASSERT_EQ(seeking->SetPositions(&from, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    ASSERT_EQ(seeking->SetPositions(&by, AM_SEEKING_RelativePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    ASSERT_EQ(seeking->GetCurrentPosition(&now), S_OK);
    EXPECT_EQ(now, r.to);
  }
}
