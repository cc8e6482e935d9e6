// Compressed files made by ffmpeg at test time, rendered through the graph to
// the scriptable wave device and compared with ffmpeg's own decoding; damaged
// files' packet times, seen at the source's pin.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iterator>

#include "directshow/DSSampleGrabber.h"
#include "platform/dshow/DShowGraph.h"
#include "platform/dshow/tests/DShowGrabbedSamples.h"
#include "platform/dshow/tests/DShowTestUtil.h"
#include "platform/mm/TestWaveDevice.h"

using namespace dshowtest;

namespace {

struct Media {
  const char* name;
  const char* extension;
  const char* encode;  // ffmpeg options that make the file from the WAV
  const char* raw;     // the raw format ffmpeg decodes to for the oracle
};

void PrintTo(const Media& m, std::ostream* os) { *os << m.name; }

class FFmpegPlayback : public ::testing::TestWithParam<Media> {
protected:
  void SetUp() override {
    StartRunTime();
    device = std::make_shared<mm::TestWaveBackend>();
    device->SetCompletion(mm::TestCompletion::Instant);
    mm::SetWaveBackends({device});
    wav = TempPath("noise.wav");
    ASSERT_TRUE(Shell("sox -q -n -r 44100 -c 2 -b 16 " + wav + " synth 1.3 pinknoise vol 0.5"));
  }
  void TearDown() override {
    for (const std::string& f : files)
      std::remove(f.c_str());
    std::remove(wav.c_str());
    mm::SetWaveBackends({});
  }
  std::string Made(const std::string& name) {
    files.push_back(TempPath(name));
    return files.back();
  }

  std::shared_ptr<mm::TestWaveBackend> device;
  std::string wav;
  std::vector<std::string> files;
};

// The filter of the graph whose input is connected with the given wave tag.
bool HasInputWithTag(IGraphBuilder* graph, std::uint32_t tag) {
  bool found = false;
  for (const Ref<IBaseFilter>& filter : GraphFiltersOf(graph)) {
    Ref<IPin> in = QBDSGetInputPin(filter.get());
    DSMediaTypeHolder mt;
    if (in && in->ConnectionMediaType(&mt.mt) == S_OK && mt.mt.subtype.D1 == tag)
      found = true;
  }
  return found;
}

}  // namespace

TEST_P(FFmpegPlayback, RenderFileGivesFFmpegsOwnDecoding) {
  const Media& m = GetParam();
  const std::string file = Made(std::string("in.") + m.extension), raw = Made(std::string(m.name) + ".raw");
  ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + wav + " " + m.encode + " " + file));
  ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + file + " -f " + m.raw + " " + raw));
  const std::vector<std::uint8_t> oracle = ReadAll(raw);
  ASSERT_GT(oracle.size(), 44100u);

  Ref<IGraphBuilder> graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
  const std::u16string path = com::ToWide(file);
  ASSERT_EQ(graph->RenderFile(path.c_str(), nullptr), S_OK);
  if (std::strcmp(m.name, "mp3") == 0) {
    EXPECT_TRUE(HasInputWithTag(graph.get(), 0x55));
  }
  ASSERT_EQ(As<IMediaControl>(graph)->Run(), S_OK);
  long code = 0;
  ASSERT_EQ(As<IMediaEvent>(graph)->WaitForCompletion(20000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  ASSERT_EQ(As<IMediaControl>(graph)->Stop(), S_OK);
  auto out = device->LastOutput();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->Format().rate, 44100u);
  EXPECT_EQ(out->Format().channels, 2u);
  const std::vector<std::uint8_t> played = out->Played();
  ASSERT_EQ(played.size(), oracle.size());
  EXPECT_TRUE(played == oracle);
}

// The filters RenderFile adds by itself carry the names they are listed
// under (the decoder's and the audio renderer's), never a stand-in.
TEST_F(FFmpegPlayback, RenderFileNamesTheFiltersItAddsAsTheyAreRegistered) {
  const struct {
    const char* name;
    std::string file;
  } rows[] = {{"mp3", Made("named.mp3")}, {"wav", wav}};
  ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + wav + " -c:a libmp3lame -b:a 128k " + rows[0].file));
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Ref<IGraphBuilder> graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
    ASSERT_EQ(graph->RenderFile(com::ToWide(r.file).c_str(), nullptr), S_OK);
    std::vector<std::u16string> names;
    for (const Ref<IBaseFilter>& filter : GraphFiltersOf(graph.get())) {
      FILTER_INFO info{};
      filter->QueryFilterInfo(&info);
      if (info.pGraph)
        info.pGraph->_Release();
      names.push_back(info.achName);
    }
    EXPECT_GE(names.size(), 2u);
    EXPECT_EQ(std::count(names.begin(), names.end(), u"Filter"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), u"Audio Renderer"), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, FFmpegPlayback,
                         ::testing::Values(Media{"mp3", "mp3", "-c:a libmp3lame -b:a 128k", "f32le"},
                                           Media{"vorbis", "ogg", "-c:a libvorbis -q:a 3", "f32le"},
                                           Media{"flac", "flac", "-c:a flac", "s16le"},
                                           Media{"flac24", "flac", "-c:a flac -sample_fmt s32 -bits_per_raw_sample 24",
                                                 "s32le"},
                                           Media{"aac", "m4a", "-c:a aac -b:a 96k", "f32le"}),
                         [](const ::testing::TestParamInfo<Media>& info) { return std::string(info.param.name); });

TEST(FFmpegSource, FilesNobodyReadsAreRefused) {
  StartRunTime();
  const std::string text = TempPath("text.bin");
  {
    std::ofstream out(text, std::ios::binary);
    for (int i = 0; i < 4096; ++i)
      out.put(static_cast<char>((i * 7919) >> 3));
  }
  Ref<IGraphBuilder> graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
  const std::u16string path = com::ToWide(text);
  EXPECT_EQ(graph->RenderFile(path.c_str(), nullptr), VFW_E_UNKNOWN_FILE_TYPE);
  std::remove(text.c_str());
  const std::u16string missing = com::ToWide(TempPath("missing.mp3"));
  EXPECT_EQ(graph->RenderFile(missing.c_str(), nullptr), HRESULT_FROM_WIN32(2));
}

TEST(FFmpegSeeking, APausedFlacSeeksAndPlaysTheRest) {
  StartRunTime();
  auto device = std::make_shared<mm::TestWaveBackend>();
  device->SetCompletion(mm::TestCompletion::Instant);
  mm::SetWaveBackends({device});
  const std::string flac = TempPath("seek.flac"), raw = TempPath("seek.raw");
  ASSERT_TRUE(Shell("sox -q -n -r 44100 -c 2 -b 16 " + flac + " synth 1.3 pinknoise vol 0.5"));
  ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + flac + " -f s16le " + raw));
  const std::vector<std::uint8_t> oracle = ReadAll(raw);
  Ref<IGraphBuilder> graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
  const std::u16string path = com::ToWide(flac);
  ASSERT_EQ(graph->RenderFile(path.c_str(), nullptr), S_OK);
  LONGLONG duration = 0;
  ASSERT_EQ(As<IMediaSeeking>(graph)->GetDuration(&duration), S_OK);
  EXPECT_NEAR(static_cast<double>(duration), 13000000.0, 10000.0);
  ASSERT_EQ(As<IMediaControl>(graph)->Pause(), S_OK);
  for (LONGLONG to : {8000000LL, 5000000LL}) {  // twice in a row: the second finds the first's thread
    ASSERT_EQ(As<IMediaSeeking>(graph)->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr,
                                                     AM_SEEKING_NoPositioning),
              S_OK);
  }
  device->ClearCalls();
  ASSERT_EQ(As<IMediaControl>(graph)->Run(), S_OK);
  long code = 0;
  ASSERT_EQ(As<IMediaEvent>(graph)->WaitForCompletion(20000, &code), S_OK);
  As<IMediaControl>(graph)->Stop();
  std::vector<std::uint8_t> played;
  for (const mm::TestWaveCall& c : device->Calls())
    if (c.call == mm::WaveCall::Write)
      played.insert(played.end(), c.bytes.begin(), c.bytes.end());
  // From a frame at or before 0.5 s to the end: the end is the file's own.
  ASSERT_GE(played.size(), oracle.size() * 7 / 13);
  ASSERT_LT(played.size(), oracle.size() * 9 / 13);
  EXPECT_TRUE(std::equal(played.end() - 44100, played.end(), oracle.end() - 44100));
  mm::SetWaveBackends({});
  std::remove(flac.c_str());
  std::remove(raw.c_str());
}

namespace {

// An Ogg page's check sum (polynomial 0x04C11DB7, not reflected, over the
// page with its own field zero).
std::uint32_t OggPageCrc(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= static_cast<std::uint32_t>(p[i]) << 24;
    for (int k = 0; k < 8; ++k)
      c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
  }
  return c;
}

// Sets the granule position of an Ogg file's page `fromEnd` pages before its
// last (0: the last), the check sum made again: a damaged file libavformat reads.
bool SetOggGranule(std::vector<std::uint8_t>& b, std::size_t fromEnd, std::int64_t granule) {
  std::vector<std::size_t> pages;
  for (std::size_t at = 0; at + 27 <= b.size();) {
    if (std::memcmp(&b[at], "OggS", 4) != 0)
      return false;
    std::size_t size = 27u + b[at + 26];
    if (at + size > b.size())
      return false;
    for (std::size_t i = 0; i < b[at + 26]; ++i)
      size += b[at + 27 + i];
    pages.push_back(at);
    at += size;
  }
  if (pages.size() <= fromEnd + 2)
    return false;
  const std::size_t at = pages[pages.size() - 1 - fromEnd];
  const std::size_t end = pages.size() - fromEnd < pages.size() ? pages[pages.size() - fromEnd] : b.size();
  for (int i = 0; i < 8; ++i)
    b[at + 6 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(granule) >> (8 * i));
  std::memset(&b[at + 22], 0, 4);
  const std::uint32_t crc = OggPageCrc(&b[at], end - at);
  for (int i = 0; i < 4; ++i)
    b[at + 22 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  return true;
}

// The packets the FFmpeg source sends for a file, as they are, through a
// sample grabber to a null renderer, with no clock; from SeekTo when it is 0
// or more. Empty, with a failed check, when the graph cannot be built.
std::vector<GrabbedSamples::Piece> PacketsOf(const std::string& file, LONGLONG SeekTo) {
  Ref<IGraphBuilder> graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
  Ref<IBaseFilter> source;
  const std::u16string path = com::ToWide(file);
  EXPECT_EQ(graph->AddSourceFilter(path.c_str(), u"source", Out(source)), S_OK);
  if (!source)
    return {};
  Ref<IBaseFilter> grab = CreateObject<IBaseFilter>(CLSID_SampleGrabber), null = CreateObject<IBaseFilter>(CLSID_NullRenderer);
  Ref<ISampleGrabber> grabber = As<ISampleGrabber>(grab);
  AM_MEDIA_TYPE want{};
  want.majortype = MEDIATYPE_Audio;  // the packets as they are
  EXPECT_EQ(grabber->SetMediaType(&want), S_OK);
  GrabbedSamples log;
  EXPECT_EQ(grabber->SetCallback(&log, 0), S_OK);
  EXPECT_EQ(graph->AddFilter(grab.get(), u"grabber"), S_OK);
  EXPECT_EQ(graph->AddFilter(null.get(), u"null"), S_OK);
  const Ref<IPin> out = FilterPinOf(source.get(), PINDIR_OUTPUT);
  const bool linked =
      graph->ConnectDirect(out.get(), FilterPinOf(grab.get(), PINDIR_INPUT).get(), nullptr) == S_OK &&
      graph->Connect(FilterPinOf(grab.get(), PINDIR_OUTPUT).get(), FilterPinOf(null.get(), PINDIR_INPUT).get()) == S_OK;
  EXPECT_TRUE(linked);
  if (!linked)
    return {};
  EXPECT_EQ(As<IMediaFilter>(graph)->SetSyncSource(nullptr), S_OK);
  if (SeekTo >= 0) {
    EXPECT_EQ(As<IMediaSeeking>(out)->SetPositions(&SeekTo, AM_SEEKING_AbsolutePositioning, nullptr,
                                                   AM_SEEKING_NoPositioning),
              S_OK);
  }
  EXPECT_EQ(As<IMediaControl>(graph)->Run(), S_OK);
  long code = 0;
  EXPECT_EQ(As<IMediaEvent>(graph)->WaitForCompletion(20000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  As<IMediaControl>(graph)->Stop();
  grabber->SetCallback(nullptr, 0);
  return log.Take();
}

// The bytes of every packet of a file, as ffprobe counts them.
std::size_t FfprobePacketBytes(const std::string& file) {
  const std::string sizes = TempPath("sizes.txt");
  EXPECT_TRUE(Shell("ffprobe -v error -show_entries packet=size -of csv=p=0 " + file + " > " + sizes));
  std::size_t total = 0;
  {
    std::ifstream in(sizes);
    for (std::size_t n = 0; in >> n;)
      total += n;
  }
  std::remove(sizes.c_str());
  return total;
}

}  // namespace

// Ogg FLAC of 3 s with a damaged granule position: the packets after a page
// with 2^62 as its granule have times past 64 bits in 100 ns units. Every
// packet still reaches the pin's peer, each stamp within the file's 3 s or
// none, from the start and after a seek.
TEST(FFmpegSource, AbsurdPacketTimesOfADamagedFileGiveNoStampOutsideTheFile) {
  StartRunTime();
  struct Damage {
    const char* name;
    std::size_t pageFromEnd;  // the page whose granule is damaged
    LONGLONG seek;            // -1: none
  };
  const std::string wav = TempPath("absurd.wav"), ogg = TempPath("absurd.oga");
  ASSERT_TRUE(Shell("sox -q -n -r 44100 -c 1 -b 16 " + wav + " synth 3 sine 440"));
  ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + wav + " -c:a flac " + ogg));
  const std::vector<std::uint8_t> made = ReadAll(ogg);
  for (const Damage& d : {Damage{"from the start", 1, -1}, Damage{"after a seek", 1, 5000000}}) {
    SCOPED_TRACE(d.name);
    std::vector<std::uint8_t> bytes = made;
    ASSERT_TRUE(SetOggGranule(bytes, d.pageFromEnd, std::int64_t(1) << 62));
    const std::string damaged = TempPath("damaged.oga");
    std::ofstream(damaged, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
    const std::vector<GrabbedSamples::Piece> pieces = PacketsOf(damaged, d.seek);
    ASSERT_FALSE(pieces.empty());
    std::size_t bytesSeen = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      bytesSeen += pieces[i].bytes.size();
      if (pieces[i].timed) {
        EXPECT_GE(pieces[i].start, -10000000) << "packet " << i;
        EXPECT_LE(pieces[i].start, pieces[i].stop) << "packet " << i;
        EXPECT_LE(pieces[i].stop, 40000000) << "packet " << i;
      }
    }
    // Every packet of the file: libavformat's own count of the damaged file's bytes.
    if (d.seek < 0) {
      EXPECT_EQ(bytesSeen, FfprobePacketBytes(damaged));
    }
    std::remove(damaged.c_str());
  }
  std::remove(wav.c_str());
  std::remove(ogg.c_str());
}

// A damaged file whose start time lies some minutes short of the end of
// libavformat's 64-bit time (in us): a seek far past its end is counted from
// that start without wrapping round below the file's beginning, so it gives at
// most the file's last cluster, not the whole file again.
TEST(FFmpegSeeking, ASeekPastTheEndOfAFileStartingNearTheLastTimeDoesNotWrap) {
  StartRunTime();
  const std::string wav = TempPath("late.wav"), mka = TempPath("late.mka");
  ASSERT_TRUE(Shell("sox -q -n -r 44100 -c 1 -b 16 " + wav + " synth 3 sine 440"));
  ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + wav +
                    " -c:a flac -cluster_time_limit 200 -output_ts_offset 9223372036000 " + mka));
  const std::size_t total = FfprobePacketBytes(mka);
  ASSERT_GT(total, 0u);
  // 1,000 s: past the end, and past 2^63 us from the start.
  std::size_t seen = 0;
  for (const GrabbedSamples::Piece& p : PacketsOf(mka, 10000000000LL))
    seen += p.bytes.size();
  EXPECT_LT(seen, total / 2);
  std::remove(wav.c_str());
  std::remove(mka.c_str());
}
