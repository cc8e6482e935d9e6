// FLAC files made by sox and ffmpeg at test time, rendered through the graph
// (which takes the FLAC decoder for them) into a Sample Grabber and a Null
// Renderer without a clock, compared with ffmpeg's own decoding: from the
// start, after seeks, and with a damaged frame.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "directshow/DSSampleGrabber.h"
#include "platform/dshow/DShowFFmpeg.h"
#include "platform/dshow/DShowFlac.h"
#include "platform/dshow/DShowGraph.h"
#include "platform/dshow/tests/DShowGrabbedSamples.h"
#include "platform/dshow/tests/DShowTestUtil.h"

using namespace dshowtest;

namespace {

// A 16-bit PCM record, for a grabber that takes only that.
std::vector<std::uint8_t> FlacPcm16Record(unsigned rate, unsigned channels) {
  WAVEFORMATEX wf{};
  wf.wFormatTag = 1;
  wf.nChannels = static_cast<std::uint16_t>(channels);
  wf.nSamplesPerSec = rate;
  wf.nBlockAlign = static_cast<std::uint16_t>(2 * channels);
  wf.nAvgBytesPerSec = wf.nBlockAlign * rate;
  wf.wBitsPerSample = 16;
  std::vector<std::uint8_t> out(sizeof(wf));
  std::memcpy(out.data(), &wf, sizeof(wf));
  return out;
}

// A file rendered into the grabber (its type: audio PCM with the record
// given, else any) and the Null Renderer, without a clock.
struct FlacGraph {
  Ref<IGraphBuilder> graph;
  Ref<ISampleGrabber> grabber;
  Ref<IBaseFilter> grab;
  GrabbedSamples log;

  ~FlacGraph() {
    if (graph)
      As<IMediaControl>(graph)->Stop();
    if (grabber)
      grabber->SetCallback(nullptr, 0);
  }
  void Build(const std::string& file, std::vector<std::uint8_t> record = {}) {
    graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
    grab = CreateObject<IBaseFilter>(CLSID_SampleGrabber);
    Ref<IBaseFilter> null = CreateObject<IBaseFilter>(CLSID_NullRenderer);
    grabber = As<ISampleGrabber>(grab);
    AM_MEDIA_TYPE want{};
    want.majortype = MEDIATYPE_Audio;
    want.subtype = MEDIASUBTYPE_PCM;
    want.formattype = FORMAT_WaveFormatEx;
    if (!record.empty()) {
      want.cbFormat = static_cast<ULONG>(record.size());
      want.pbFormat = record.data();
    }
    ASSERT_EQ(grabber->SetMediaType(&want), S_OK);
    ASSERT_EQ(grabber->SetCallback(&log, 0), S_OK);
    ASSERT_EQ(graph->AddFilter(grab.get(), u"grabber"), S_OK);
    const std::u16string path = com::ToWide(file);
    ASSERT_EQ(graph->RenderFile(path.c_str(), nullptr), S_OK);
    ASSERT_EQ(graph->AddFilter(null.get(), u"null"), S_OK);
    ASSERT_EQ(graph->Connect(FilterPinOf(grab.get(), PINDIR_OUTPUT).get(), FilterPinOf(null.get(), PINDIR_INPUT).get()),
              S_OK);
    ASSERT_EQ(As<IMediaFilter>(graph)->SetSyncSource(nullptr), S_OK);
  }
  // The class ids of the graph's filters.
  std::vector<GUID> Classes() {
    std::vector<GUID> out;
    for (const Ref<IBaseFilter>& filter : GraphFiltersOf(graph.get())) {
      GUID id{};
      filter->GetClassID(&id);
      out.push_back(id);
    }
    return out;
  }
  // The class of the filter that feeds the grabber.
  GUID Upstream() {
    GUID id{};
    Ref<IPin> up;
    if (FilterPinOf(grab.get(), PINDIR_INPUT)->ConnectedTo(Out(up)) != S_OK)
      return id;
    PIN_INFO info{};
    up->QueryPinInfo(&info);
    if (info.pFilter) {
      info.pFilter->GetClassID(&id);
      info.pFilter->_Release();
    }
    return id;
  }
  std::vector<std::uint8_t> Record() {
    DSMediaTypeHolder mt;
    EXPECT_EQ(grabber->GetConnectedMediaType(&mt.mt), S_OK);
    EXPECT_EQ(mt.mt.subtype, MEDIASUBTYPE_PCM);
    if (!mt.mt.pbFormat || mt.mt.cbFormat < sizeof(WAVEFORMATEX))
      return {};
    return std::vector<std::uint8_t>(mt.mt.pbFormat, mt.mt.pbFormat + mt.mt.cbFormat);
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

// Every sample is stamped by the frames delivered before it (frame n at
// n * 10^7 / rate, rounded down, from 0), and the bytes are the oracle's.
void FlacExpectDecoding(const std::vector<GrabbedSamples::Piece>& pieces, const std::vector<std::uint8_t>& oracle,
                        unsigned rate, unsigned blockAlign) {
  ASSERT_FALSE(pieces.empty());
  std::vector<std::uint8_t> got;
  std::int64_t frames = 0;
  int wrong = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const GrabbedSamples::Piece& p = pieces[i];
    ASSERT_TRUE(p.timed);
    ASSERT_EQ(p.bytes.size() % blockAlign, 0u);
    const std::int64_t n = static_cast<std::int64_t>(p.bytes.size() / blockAlign);
    const REFERENCE_TIME start = frames * 10000000 / rate, stop = (frames + n) * 10000000 / rate;
    if ((p.start != start || p.stop != stop) && ++wrong <= 3)
      ADD_FAILURE() << "sample " << i << " after " << frames << " frames: [" << p.start << ", " << p.stop
                    << ") and not [" << start << ", " << stop << ")";
    frames += n;
    got.insert(got.end(), p.bytes.begin(), p.bytes.end());
  }
  EXPECT_EQ(wrong, 0);
  ASSERT_EQ(got.size(), oracle.size()) << "frames " << got.size() / blockAlign << " and not "
                                       << oracle.size() / blockAlign;
  std::size_t same = 0;
  while (same < got.size() && got[same] == oracle[same])
    ++same;
  EXPECT_EQ(same, got.size()) << "first difference at frame " << same / blockAlign;
}

class FlacDecoding : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    StartRunTime();
    folder = TempPath("flac_decoding");
    std::filesystem::create_directories(folder);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(folder); }
  // A file of the folder, made by the command (%s: its path) on first use.
  static std::string Fixture(const std::string& name, const std::string& command) {
    const std::string path = folder + "/" + name;
    if (!std::filesystem::exists(path)) {
      char cmd[768];
      std::snprintf(cmd, sizeof cmd, command.c_str(), path.c_str());
      EXPECT_TRUE(Shell(cmd)) << cmd;
    }
    return path;
  }
  // 10 s of stereo noise in frames of an odd size (3473 frames, the last
  // one shorter).
  static constexpr long OddBlock = 127;
  static std::string OddBlocks() {
    const std::string wav = Fixture("odd.wav", "sox -q -n -r 44100 -c 2 -b 16 %s synth 10 pinknoise vol 0.5");
    return Fixture("odd.flac", "ffmpeg -v error -y -i " + wav + " -c:a flac -frame_size 127 %s");
  }
  // ffmpeg's decoding of the file to the raw format, from the position given.
  static std::vector<std::uint8_t> Oracle(const std::string& file, const std::string& raw,
                                          const std::string& from = "") {
    const std::string out = file + "." + raw + (from.empty() ? "" : "_" + from) + ".raw";
    const std::string seek = from.empty() ? "" : "-ss " + from + " ";
    EXPECT_TRUE(Shell("ffmpeg -v error -y " + seek + "-i " + file + " -f " + raw + " " + out));
    return ReadAll(out);
  }
  static inline std::string folder;
};

}  // namespace

// Each kind of stream decodes through the FLAC decoder to exactly ffmpeg's
// samples, stamped by the frames delivered.
TEST_F(FlacDecoding, RenderFileDecodesThroughTheFlacDecoderAsFfmpegDoes) {
  struct Row {
    const char* name;
    const char* make;  // writes %s
    const char* raw;   // ffmpeg's raw format for the oracle
    unsigned rate, channels, bits;
    bool only16;  // the grabber takes 16-bit PCM only
  };
  // The first file's stream in Matroska, whose codec record is "fLaC" and the
  // metadata blocks rather than STREAMINFO alone.
  const std::string inMatroska = "ffmpeg -v error -y -i " + folder + "/stereo16.flac -c:a copy %s";
  const Row rows[] = {
      {"stereo16.flac", "sox -q -n -r 44100 -c 2 -b 16 %s synth 1.3 pinknoise vol 0.5", "s16le", 44100, 2, 16, false},
      {"stereo24.flac", "sox -q -n -r 48000 -c 2 -b 24 %s synth 0.9 sine 300-3000 vol 0.9", "s32le", 48000, 2, 32,
       false},
      {"stereo24.flac", "", "s16le", 48000, 2, 16, true},
      {"mono8.flac", "sox -q -n -r 22050 -c 1 -b 8 %s synth 0.7 sine 300 vol 0.8", "s16le", 22050, 1, 16, false},
      {"six.flac", "sox -q -n -r 44100 -c 6 -b 16 %s synth 0.6 pinknoise vol 0.5", "s16le", 44100, 6, 16, false},
      {"odd.flac", "", "s16le", 44100, 2, 16, false},
      {"stereo16.mka", inMatroska.c_str(), "s16le", 44100, 2, 16, false},
  };
  OddBlocks();
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + (row.only16 ? " as 16-bit" : ""));
    const std::string file = *row.make ? Fixture(row.name, row.make) : folder + "/" + row.name;
    const std::vector<std::uint8_t> oracle = Oracle(file, row.raw);
    ASSERT_GT(oracle.size(), 0u);
    FlacGraph g;
    ASSERT_NO_FATAL_FAILURE(g.Build(file, row.only16 ? FlacPcm16Record(row.rate, row.channels)
                                                     : std::vector<std::uint8_t>{}));
    const std::vector<GUID> classes = g.Classes();
    EXPECT_NE(std::find(classes.begin(), classes.end(), dshow::CLSID_FlacAudioDecoder), classes.end());
    EXPECT_EQ(g.Upstream(), dshow::CLSID_FlacAudioDecoder);
    EXPECT_EQ(std::find(classes.begin(), classes.end(), dshow::CLSID_FFmpegAudioDecoder), classes.end());
    const std::vector<std::uint8_t> record = g.Record();
    ASSERT_GE(record.size(), sizeof(WAVEFORMATEX));
    WAVEFORMATEX wf;
    std::memcpy(&wf, record.data(), sizeof(wf));
    EXPECT_EQ(wf.nSamplesPerSec, row.rate);
    EXPECT_EQ(wf.nChannels, row.channels);
    EXPECT_EQ(wf.wBitsPerSample, row.bits);
    EXPECT_EQ(wf.nBlockAlign, row.bits / 8 * row.channels);
    if (row.channels > 2) {
      // The extensible record with FLAC's 5.1 order.
      ASSERT_EQ(record.size(), sizeof(WAVEFORMATEXTENSIBLE));
      WAVEFORMATEXTENSIBLE x;
      std::memcpy(&x, record.data(), sizeof(x));
      EXPECT_EQ(x.Format.wFormatTag, 0xFFFE);
      EXPECT_EQ(x.dwChannelMask, 0x3Fu);
      EXPECT_EQ(x.SubFormat, MEDIASUBTYPE_PCM);
    }
    ASSERT_NO_FATAL_FAILURE(g.RunToTheEnd());
    const std::vector<GrabbedSamples::Piece> pieces = g.log.Take();
    ASSERT_NO_FATAL_FAILURE(FlacExpectDecoding(pieces, oracle, row.rate, wf.nBlockAlign));
    // Filled samples of 16 KiB, only the last shorter.
    const std::size_t full = 16384 / wf.nBlockAlign * wf.nBlockAlign;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
      ASSERT_EQ(pieces[i].bytes.size(), full) << "sample " << i << " of " << pieces.size();
  }
}

// Seeks of the stopped and the paused graph to times inside frames: what
// follows is ffmpeg -ss T's decoding, sample for sample, stamped from 0.
TEST_F(FlacDecoding, AfterASeekTheSamplesAreThoseOfFfmpegFromThatTime) {
  const std::string file = OddBlocks();
  struct Seek {
    const char* at;
    LONGLONG to;
    bool paused;
  };
  for (const Seek& s : {Seek{"0.5", 5000000, false}, Seek{"7.25", 72500000, true}}) {
    SCOPED_TRACE(std::string("seek to ") + s.at + (s.paused ? " while paused" : " while stopped"));
    const std::vector<std::uint8_t> oracle = Oracle(file, "s16le", s.at);
    ASSERT_GT(oracle.size(), 0u);
    FlacGraph g;
    ASSERT_NO_FATAL_FAILURE(g.Build(file));
    if (s.paused) {
      ASSERT_TRUE(Succeeded(As<IMediaControl>(g.graph)->Pause()));
      OAFilterState state = 0;
      ASSERT_EQ(As<IMediaControl>(g.graph)->GetState(5000, &state), S_OK);
    }
    ASSERT_EQ(g.SeekTo(s.to), S_OK);
    ASSERT_NO_FATAL_FAILURE(g.RunToTheEnd());
    std::vector<GrabbedSamples::Piece> pieces = g.log.Take();
    // A paused graph delivered from the start before the seek: what follows
    // the seek starts again at 0.
    std::size_t from = pieces.size();
    while (from > 0 && !(pieces[from - 1].timed && pieces[from - 1].start == 0))
      --from;
    ASSERT_GT(from, 0u);
    pieces.erase(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(from - 1));
    FlacExpectDecoding(pieces, oracle, 44100, 4);
  }
}

// A damaged frame is skipped: the output is ffmpeg's decoding of the sound
// file without that frame's samples, stamped by the frames delivered. Damage
// inside the frame's coded samples (the decoder loses its way in it) and in
// its check sum alone (the frame decodes, but libFLAC would hand out silence).
TEST_F(FlacDecoding, ADamagedFrameIsSkipped) {
  const std::string file = OddBlocks();
  std::vector<std::uint8_t> oracle = Oracle(file, "s16le");
  oracle.erase(oracle.begin() + 10 * OddBlock * 4, oracle.begin() + 11 * OddBlock * 4);
  const std::vector<std::uint8_t> bytes = ReadAll(file);
  // The stream's frames by their places in the file.
  const std::string list = folder + "/odd.packets";
  ASSERT_TRUE(Shell("ffprobe -v error -show_entries packet=pos,size -of csv=p=0 " + file + " > " + list));
  std::vector<std::pair<long, long>> packets;  // size, position
  {
    std::FILE* f = std::fopen(list.c_str(), "r");
    ASSERT_TRUE(f);
    long size = 0, pos = 0;
    while (std::fscanf(f, "%ld,%ld", &size, &pos) == 2)
      packets.emplace_back(size, pos);
    std::fclose(f);
  }
  ASSERT_EQ(packets.size(), 3473u);
  const auto [size, pos] = packets[10];
  struct Row {
    const char* what;
    long from, count;  // bytes of the tenth frame, inverted
  };
  for (const Row& row : {Row{"coded samples", size / 2, 16}, Row{"check sum", size - 2, 2}}) {
    SCOPED_TRACE(row.what);
    std::vector<std::uint8_t> damagedBytes = bytes;
    for (long i = pos + row.from; i < pos + row.from + row.count; ++i)
      damagedBytes[static_cast<std::size_t>(i)] ^= 0x5A;
    const std::string damaged = folder + "/damaged.flac";
    {
      std::FILE* f = std::fopen(damaged.c_str(), "wb");
      ASSERT_TRUE(f);
      std::fwrite(damagedBytes.data(), 1, damagedBytes.size(), f);
      std::fclose(f);
    }
    FlacGraph g;
    ASSERT_NO_FATAL_FAILURE(g.Build(damaged));
    ASSERT_NO_FATAL_FAILURE(g.RunToTheEnd());
    FlacExpectDecoding(g.log.Take(), oracle, 44100, 4);
  }
}
