// Time stamps and samples of decoded audio: files ffmpeg makes, rendered
// through a Sample Grabber that takes 16-bit PCM into a Null Renderer without
// a clock, compared with ffmpeg's own decoding to s16le, from the start and
// after seeks (a stopped graph's and a paused one's).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "directshow/DSSampleGrabber.h"
#include "platform/dshow/DShowGraph.h"
#include "platform/dshow/tests/DShowGrabbedSamples.h"
#include "platform/dshow/tests/DShowTestUtil.h"

using namespace dshowtest;

namespace {

struct DecodedTimesFile {
  const char* name;
  const char* extension;
  const char* source;  // which of the suite's WAV files it is made from
  const char* encode;  // ffmpeg's options
  unsigned rate, channels;
};

void PrintTo(const DecodedTimesFile& f, std::ostream* os) { *os << f.name; }

// The grabber's type as a program sets it: three GUIDs and no format block.
AM_MEDIA_TYPE DecodedTimesPcmType() {
  AM_MEDIA_TYPE want{};
  want.majortype = MEDIATYPE_Audio;
  want.subtype = MEDIASUBTYPE_PCM;
  want.formattype = FORMAT_WaveFormatEx;
  return want;
}

// A file rendered into the grabber and the Null Renderer.
struct DecodedTimesGraph {
  Ref<IGraphBuilder> graph;
  Ref<ISampleGrabber> grabber;
  GrabbedSamples log;

  ~DecodedTimesGraph() {
    if (graph)
      As<IMediaControl>(graph)->Stop();
    if (grabber)
      grabber->SetCallback(nullptr, 0);
  }
  void Build(const std::string& file) {
    graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
    Ref<IBaseFilter> grab = CreateObject<IBaseFilter>(CLSID_SampleGrabber), null = CreateObject<IBaseFilter>(CLSID_NullRenderer);
    grabber = As<ISampleGrabber>(grab);
    const AM_MEDIA_TYPE want = DecodedTimesPcmType();
    ASSERT_EQ(grabber->SetMediaType(&want), S_OK);
    ASSERT_EQ(grabber->SetCallback(&log, 0), S_OK);
    ASSERT_EQ(graph->AddFilter(grab.get(), u"grabber"), S_OK);
    const std::u16string path = com::ToWide(file);
    // The source's stream ends at the grabber, the graph's free input, through
    // a decoder when it is compressed.
    ASSERT_EQ(graph->RenderFile(path.c_str(), nullptr), S_OK);
    Ref<IPin> connected;
    ASSERT_EQ(FilterPinOf(grab.get(), PINDIR_INPUT)->ConnectedTo(Out(connected)), S_OK);
    ASSERT_EQ(graph->AddFilter(null.get(), u"null"), S_OK);
    ASSERT_EQ(graph->Connect(FilterPinOf(grab.get(), PINDIR_OUTPUT).get(),
                             FilterPinOf(null.get(), PINDIR_INPUT).get()),
              S_OK);
    ASSERT_EQ(As<IMediaFilter>(graph)->SetSyncSource(nullptr), S_OK);
  }
  WAVEFORMATEX Format() {
    DSMediaTypeHolder mt;
    EXPECT_EQ(grabber->GetConnectedMediaType(&mt.mt), S_OK);
    WAVEFORMATEX wf{};
    if (mt.mt.pbFormat && mt.mt.cbFormat >= sizeof(wf))
      std::memcpy(&wf, mt.mt.pbFormat, sizeof(wf));
    EXPECT_EQ(mt.mt.subtype, MEDIASUBTYPE_PCM);
    return wf;
  }
  HRESULT SeekTo(LONGLONG to) {
    return As<IMediaSeeking>(graph)->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr,
                                                  AM_SEEKING_NoPositioning);
  }
  void RunToTheEnd() {
    ASSERT_EQ(As<IMediaControl>(graph)->Run(), S_OK);
    long code = 0;
    ASSERT_EQ(As<IMediaEvent>(graph)->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    ASSERT_EQ(As<IMediaControl>(graph)->Stop(), S_OK);
  }
};

// The pieces from the last one stamped 0 on (what came after the last seek)
// are the oracle's bytes, the first stamped 0 and each stamped by the frames
// before it: frame n at n * 10^7 / rate, rounded down.
// One line of the table the suite prints: file, start, what the grabber saw.
void ExpectStampsAndSamples(const std::string& row, const std::vector<GrabbedSamples::Piece>& all,
                            const std::vector<std::uint8_t>& oracle, unsigned rate, unsigned blockAlign) {
  ASSERT_FALSE(all.empty());
  std::size_t from = all.size();
  while (from > 0 && !(all[from - 1].timed && all[from - 1].start == 0))
    --from;
  ASSERT_GT(from, 0u) << "no sample stamped 0; the first is stamped " << all[0].start;
  --from;
  std::vector<std::uint8_t> got;
  std::int64_t frames = 0;
  int wrong = 0;
  for (std::size_t i = from; i < all.size(); ++i) {
    const GrabbedSamples::Piece& p = all[i];
    ASSERT_TRUE(p.timed);
    ASSERT_EQ(p.bytes.size() % blockAlign, 0u);
    const std::int64_t n = static_cast<std::int64_t>(p.bytes.size() / blockAlign);
    const REFERENCE_TIME start = frames * 10000000 / rate, stop = (frames + n) * 10000000 / rate;
    if ((p.start != start || p.stop != stop) && ++wrong <= 3)
      ADD_FAILURE() << "sample " << i - from << " after " << frames << " frames: [" << p.start << ", " << p.stop
                    << ") and not [" << start << ", " << stop << ")";
    frames += n;
    got.insert(got.end(), p.bytes.begin(), p.bytes.end());
  }
  EXPECT_EQ(wrong, 0);
  std::size_t same = 0;
  while (same < got.size() && same < oracle.size() && got[same] == oracle[same])
    ++same;
  std::printf("decoded times: %-24s %6u Hz  first [%lld, %lld)  %3zu samples  %6lld frames  last stop %8lld  "
              "wrong stamps %d  PCM %s\n",
              row.c_str(), rate, static_cast<long long>(all[from].start), static_cast<long long>(all[from].stop),
              all.size() - from, static_cast<long long>(frames), static_cast<long long>(all.back().stop), wrong,
              got.size() == oracle.size() && same == got.size() ? "equal to ffmpeg's" : "DIFFERENT");
  ASSERT_EQ(got.size(), oracle.size()) << "frames " << got.size() / blockAlign << " and not "
                                       << oracle.size() / blockAlign;
  EXPECT_EQ(same, got.size()) << "first difference at frame " << same / blockAlign;
}

class DecodedTimes : public ::testing::TestWithParam<DecodedTimesFile> {
protected:
  static void SetUpTestSuite() {
    StartRunTime();
    folder = TempPath("decoded_times");
    std::filesystem::create_directories(folder);
    made = Shell("sox -q -n -r 44100 -c 2 -b 16 " + folder + "/stereo44.wav synth 1.3 pinknoise vol 0.5") &&
           Shell("sox -q -n -r 22050 -c 1 -b 16 " + folder + "/mono22.wav synth 1.3 pinknoise vol 0.5");
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(folder); }
  void SetUp() override {
    ASSERT_TRUE(made);
    const DecodedTimesFile& f = GetParam();
    file = folder + "/" + f.name + "." + f.extension;
    if (!std::filesystem::exists(file)) {
      ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + folder + "/" + f.source + ".wav " + f.encode + " " + file));
    }
  }
  // ffmpeg's 16-bit decoding of the file, from the position given (seconds).
  std::vector<std::uint8_t> Oracle(const std::string& from) {
    const std::string raw = folder + "/" + GetParam().name + "_" + from + ".raw";
    const std::string seek = from == "0" ? "" : "-ss " + from + " ";
    EXPECT_TRUE(Shell("ffmpeg -v error -y " + seek + "-i " + file + " -f s16le " + raw));
    return ReadAll(raw);
  }

  static inline std::string folder;
  static inline bool made = false;
  std::string file;
};

}  // namespace

TEST_P(DecodedTimes, FromTheStartTheFirstSampleIsStampedZeroAndAllIsFFmpegs) {
  const DecodedTimesFile& f = GetParam();
  const std::vector<std::uint8_t> oracle = Oracle("0");
  DecodedTimesGraph g;
  ASSERT_NO_FATAL_FAILURE(g.Build(file));
  const WAVEFORMATEX wf = g.Format();
  EXPECT_EQ(wf.nSamplesPerSec, f.rate);
  EXPECT_EQ(wf.nChannels, f.channels);
  EXPECT_EQ(wf.wBitsPerSample, 16);
  ASSERT_NO_FATAL_FAILURE(g.RunToTheEnd());
  const std::vector<GrabbedSamples::Piece> pieces = g.log.Take();
  ASSERT_FALSE(pieces.empty());
  EXPECT_TRUE(pieces[0].timed);
  EXPECT_EQ(pieces[0].start, 0);
  // Decoded audio comes in samples filled to the whole blocks of 16 KiB
  // (several packets each), only the last one shorter.
  if (std::string(f.extension) != "wav" && std::string(f.extension) != "avi") {
    const std::size_t full = 16384 / wf.nBlockAlign * wf.nBlockAlign;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
      ASSERT_EQ(pieces[i].bytes.size(), full) << "sample " << i << " of " << pieces.size();
    EXPECT_GT(pieces.back().bytes.size(), 0u);
    EXPECT_LE(pieces.back().bytes.size(), full);
  }
  ExpectStampsAndSamples(std::string(f.name) + " from the start", pieces, oracle, f.rate, wf.nBlockAlign);
}

// A seek of the stopped graph, and one of the paused graph (whose samples
// already wait at the renderer), each to a time inside a codec frame: what
// follows starts at that time exactly, stamped from 0, as ffmpeg -ss T gives.
TEST_P(DecodedTimes, AfterASeekTheSamplesStartAtThePositionExactly) {
  const DecodedTimesFile& f = GetParam();
  struct Seek {
    const char* at;
    LONGLONG to;
    bool paused;
  };
  for (const Seek& s : {Seek{"0.5", 5000000, false}, Seek{"0.74", 7400000, true}}) {
    SCOPED_TRACE(std::string("seek to ") + s.at + (s.paused ? " while paused" : " while stopped"));
    const std::vector<std::uint8_t> oracle = Oracle(s.at);
    ASSERT_GT(oracle.size(), 0u);
    DecodedTimesGraph g;
    ASSERT_NO_FATAL_FAILURE(g.Build(file));
    const WAVEFORMATEX wf = g.Format();
    if (s.paused) {
      ASSERT_TRUE(Succeeded(As<IMediaControl>(g.graph)->Pause()));
      OAFilterState state = 0;
      ASSERT_EQ(As<IMediaControl>(g.graph)->GetState(5000, &state), S_OK);
    }
    ASSERT_EQ(g.SeekTo(s.to), S_OK);
    LONGLONG now = -1;
    EXPECT_EQ(As<IMediaSeeking>(g.graph)->GetCurrentPosition(&now), S_OK);
    ASSERT_NO_FATAL_FAILURE(g.RunToTheEnd());
    ExpectStampsAndSamples(std::string(f.name) + " seek " + s.at + (s.paused ? " paused" : " stopped"), g.log.Take(),
                           oracle, f.rate, wf.nBlockAlign);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, DecodedTimes,
    ::testing::Values(DecodedTimesFile{"wav", "wav", "stereo44", "-c:a pcm_s16le", 44100, 2},
                      DecodedTimesFile{"avi", "avi", "stereo44", "-c:a pcm_s16le", 44100, 2},
                      DecodedTimesFile{"mp3", "mp3", "stereo44", "-c:a libmp3lame -b:a 128k", 44100, 2},
                      DecodedTimesFile{"flac", "flac", "stereo44", "-c:a flac", 44100, 2},
                      DecodedTimesFile{"vorbis44", "ogg", "stereo44", "-c:a libvorbis -q:a 3", 44100, 2},
                      DecodedTimesFile{"vorbis22", "ogg", "mono22", "-c:a libvorbis -q:a 3", 22050, 1},
                      DecodedTimesFile{"opus", "opus", "stereo44", "-c:a libopus -b:a 96k", 48000, 2},
                      DecodedTimesFile{"aac", "m4a", "stereo44", "-c:a aac -b:a 96k", 44100, 2},
                      DecodedTimesFile{"aiff", "aiff", "stereo44", "-c:a pcm_s16be", 44100, 2}),
    [](const ::testing::TestParamInfo<DecodedTimesFile>& info) { return std::string(info.param.name); });

// The grabber's partial type: GUID_NULL matches anything, a format type
// without a block matches on the GUIDs, a block must be equal.
TEST(DecodedTimesGrabber, APartialTypeWithoutABlockMatchesOnItsGuids) {
  StartRunTime();
  WAVEFORMATEX pcm{};
  pcm.wFormatTag = 1;
  pcm.nChannels = 2;
  pcm.nSamplesPerSec = 44100;
  pcm.nBlockAlign = 4;
  pcm.nAvgBytesPerSec = 176400;
  pcm.wBitsPerSample = 16;
  WAVEFORMATEX other = pcm;
  other.nSamplesPerSec = 48000;
  other.nAvgBytesPerSec = 192000;
  AM_MEDIA_TYPE offered = DecodedTimesPcmType();
  offered.bFixedSizeSamples = TRUE;
  offered.lSampleSize = 4;
  offered.cbFormat = sizeof(pcm);
  offered.pbFormat = reinterpret_cast<BYTE*>(&pcm);
  struct Row {
    const char* what;
    GUID major, sub, format;
    const WAVEFORMATEX* block;
    bool accepted;
  };
  const Row rows[] = {
      {"all GUID_NULL", GUID_NULL, GUID_NULL, GUID_NULL, nullptr, true},
      {"major type only", MEDIATYPE_Audio, GUID_NULL, GUID_NULL, nullptr, true},
      {"three GUIDs, no block", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, nullptr, true},
      {"another subtype, no block", MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT, FORMAT_WaveFormatEx, nullptr, false},
      {"another format type, no block", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_VideoInfo, nullptr, false},
      {"another major type", MEDIATYPE_Video, GUID_NULL, GUID_NULL, nullptr, false},
      {"the same block", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, &pcm, true},
      {"another block", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, &other, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Ref<IBaseFilter> grab = CreateObject<IBaseFilter>(CLSID_SampleGrabber);
    WAVEFORMATEX block{};
    AM_MEDIA_TYPE want{};
    want.majortype = r.major;
    want.subtype = r.sub;
    want.formattype = r.format;
    if (r.block) {
      block = *r.block;
      want.cbFormat = sizeof(block);
      want.pbFormat = reinterpret_cast<BYTE*>(&block);
    }
    ASSERT_EQ(As<ISampleGrabber>(grab)->SetMediaType(&want), S_OK);
    EXPECT_EQ(FilterPinOf(grab.get(), PINDIR_INPUT)->QueryAccept(&offered), r.accepted ? S_OK : S_FALSE);
  }
}
