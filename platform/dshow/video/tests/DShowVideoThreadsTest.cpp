// AVI files of uncompressed video made by ffmpeg at test time, rendered by
// the graph through the video renderer; ffmpeg's own decoding of the same
// file is the oracle for every pixel shown.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/dshow/video/tests/DShowVideoTestUtil.h"
#include "platform/vcl/VclTesting.h"

using namespace dshowtest;

FV_VCL_LEAK_SUPPRESSIONS()

namespace {

struct Clip {
  const char* pixFmt;  // the AVI's raw format: bgr24 is RGB24, bgra is RGB32
  int width, height;   // an odd width gives RGB24 rows padded to 4 bytes
};

void PrintTo(const Clip& c, std::ostream* os) { *os << c.pixFmt << ' ' << c.width << 'x' << c.height; }

class VideoPlayback : public ::testing::TestWithParam<Clip> {
protected:
  static constexpr int Frames = 5;
  void SetUp() override {
    StartVideoRunTime();
    const Clip c = GetParam();
    avi = TempPath(std::string(c.pixFmt) + ".avi");
    raw = TempPath(std::string(c.pixFmt) + ".bgra");
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    // testsrc moves from frame to frame, so a frame shown out of turn shows.
    ASSERT_TRUE(Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=" + size + ":rate=10 -frames:v " +
                      std::to_string(Frames) + " -c:v rawvideo -pix_fmt " + c.pixFmt + " " + avi));
    ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + avi + " -f rawvideo -pix_fmt bgra " + raw));
    std::ifstream in(raw, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::size_t frameBytes = static_cast<std::size_t>(c.width) * c.height * 4;
    ASSERT_EQ(bytes.size(), frameBytes * Frames);
    for (int f = 0; f < Frames; ++f) {
      std::vector<Cardinal> px(frameBytes / 4);
      std::memcpy(px.data(), bytes.data() + f * frameBytes, frameBytes);  // bgra bytes are 0xAARRGGBB words
      oracle.push_back(std::move(px));
    }
  }
  void TearDown() override {
    std::remove(avi.c_str());
    std::remove(raw.c_str());
  }

  std::string avi, raw;
  std::vector<std::vector<Cardinal>> oracle;
};

}  // namespace

TEST_P(VideoPlayback, RenderFileShowsTheFramesFfmpegDecodes) {
  const Clip c = GetParam();
  Ref<IGraphBuilder> graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
  ASSERT_EQ(graph->RenderFile(com::ToWide(avi).c_str(), nullptr), S_OK);
  // The graph answers the renderer's window; no clock: every frame at once.
  Ref<IVideoWindow> window = As<IVideoWindow>(graph);
  ASSERT_TRUE(window);
  long w = 0, h = 0;
  ASSERT_EQ(window->GetMaxIdealImageSize(&w, &h), S_OK);
  EXPECT_EQ(w, c.width);
  EXPECT_EQ(h, c.height);
  ASSERT_EQ(As<IMediaFilter>(graph)->SetSyncSource(nullptr), S_OK);

  // Paused: the pause completes with the first frame shown.
  Ref<IMediaControl> control = As<IMediaControl>(graph);
  ASSERT_TRUE(Succeeded(control->Pause()));
  OAFilterState state = 0;
  ASSERT_EQ(control->GetState(10000, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  Integer W = 0, H = 0;
  std::vector<Cardinal> shown = Picture(window.get(), W, H);
  ASSERT_EQ(W, c.width);
  ASSERT_EQ(H, c.height);
  EXPECT_EQ(FirstDifference(shown, oracle.front()), -1);
  long visible = 0;
  ASSERT_EQ(window->get_Visible(&visible), S_OK);
  EXPECT_EQ(visible, OATRUE);  // AutoShow

  // Run to the end: the last frame stays.
  ASSERT_EQ(control->Run(), S_OK);
  long code = 0;
  ASSERT_EQ(As<IMediaEvent>(graph)->WaitForCompletion(20000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_GE(dshow::VideoRendererFrames(window.get()), static_cast<std::uint64_t>(Frames));
  shown = Picture(window.get(), W, H);
  EXPECT_EQ(FirstDifference(shown, oracle.back()), -1);
  ASSERT_EQ(control->Stop(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Formats, VideoPlayback,
                         ::testing::Values(Clip{"bgr24", 30, 20}, Clip{"bgra", 32, 24}),
                         [](const ::testing::TestParamInfo<Clip>& info) { return std::string(info.param.pixFmt); });
