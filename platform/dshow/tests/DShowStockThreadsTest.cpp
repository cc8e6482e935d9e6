// The ACM Wrapper and RIFF files beyond plain WAV, rendered to the scriptable
// wave device: IMA ADPCM against sox's decoding, AVI audio against the WAV it
// was made from.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/dshow/DShowGraph.h"
#include "platform/dshow/DShowPlayback.h"
#include "platform/dshow/tests/DShowTestUtil.h"
#include "platform/mm/TestWaveDevice.h"

using namespace dshowtest;

namespace {

std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("dshowst_" + std::to_string(::getpid()) + "_" + name)).string();
}

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

class RiffPlayback : public ::testing::Test {
protected:
  void SetUp() override {
    StartRunTime();
    device = std::make_shared<mm::TestWaveBackend>();
    device->SetCompletion(mm::TestCompletion::Instant);
    mm::SetWaveBackends({device});
    wav = Made("noise.wav");
    ASSERT_TRUE(Shell("sox -q -n -r 22050 -c 2 -b 16 " + wav + " synth 1.1 whitenoise vol 0.5"));
  }
  void TearDown() override {
    for (const std::string& f : files)
      std::remove(f.c_str());
    mm::SetWaveBackends({});
  }
  std::string Made(const std::string& name) {
    files.push_back(TempPath(name));
    return files.back();
  }
  // Renders the file, runs it to the end and returns what the device played.
  std::vector<std::uint8_t> Play(const std::string& file, Ref<IGraphBuilder>& graph) {
    graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
    const std::u16string path = com::ToWide(file);
    EXPECT_EQ(graph->RenderFile(path.c_str(), nullptr), S_OK);
    EXPECT_EQ(As<IMediaControl>(graph)->Run(), S_OK);
    long code = 0;
    EXPECT_EQ(As<IMediaEvent>(graph)->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(As<IMediaControl>(graph)->Stop(), S_OK);
    auto out = device->LastOutput();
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
  ASSERT_TRUE(Shell("sox -q " + ima + " -t raw -e signed -b 16 " + raw));
  const std::vector<std::uint8_t> oracle = ReadAll(raw);
  Ref<IGraphBuilder> graph;
  const std::vector<std::uint8_t> played = Play(ima, graph);
  EXPECT_TRUE(GraphHolds(graph.get(), CLSID_AcmWrapper));
  ASSERT_EQ(played.size(), oracle.size());
  EXPECT_TRUE(played == oracle);
}

TEST_F(RiffPlayback, AviAudioGivesItsSamples) {
  const std::string avi = Made("pcm.avi"), raw = Made("pcm.raw");
  ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + wav + " -c:a pcm_s16le " + avi));
  ASSERT_TRUE(Shell("sox -q " + wav + " -t raw -e signed -b 16 " + raw));
  const std::vector<std::uint8_t> oracle = ReadAll(raw);
  Ref<IGraphBuilder> graph;
  const std::vector<std::uint8_t> played = Play(avi, graph);
  ASSERT_EQ(played.size(), oracle.size());
  EXPECT_TRUE(played == oracle);
}
