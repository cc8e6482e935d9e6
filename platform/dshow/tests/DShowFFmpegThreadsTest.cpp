// Compressed files made by ffmpeg at test time, rendered through the graph to
// the scriptable wave device and compared with ffmpeg's own decoding.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iterator>

#include "platform/dshow/DShowGraph.h"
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
  Ref<IEnumFilters> e;
  graph->EnumFilters(Out(e));
  IBaseFilter* f = nullptr;
  ULONG got = 0;
  bool found = false;
  while (e->Next(1, &f, &got) == S_OK) {
    Ref<IBaseFilter> filter = Ref<IBaseFilter>::Adopt(f);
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
