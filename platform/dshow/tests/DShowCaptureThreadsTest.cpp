// Capture stopped while the device keeps delivering from another thread: the
// file ends cleanly after a whole number of blocks, all of them the input's.
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "platform/com/ComMoniker.h"
#include "platform/dshow/DShowGraph.h"
#include "platform/dshow/tests/DShowTestUtil.h"
#include "platform/mm/TestWaveDevice.h"

using namespace dshowtest;

namespace {

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CaptureThreads, StopWhileTheDeviceDelivers) {
  StartRunTime();
  auto device = std::make_shared<mm::TestWaveBackend>();
  mm::SetWaveBackends({device});
  const std::string base =
      (std::filesystem::temp_directory_path() / ("dshowcapt_" + std::to_string(::getpid()))).string();
  const std::string wav = base + ".wav", raw = base + ".raw";
  {
    Ref<IGraphBuilder> graph = CreateObject<IGraphBuilder>(CLSID_FilterGraph);
    Ref<ICaptureGraphBuilder2> builder = CreateObject<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
    ASSERT_EQ(builder->SetFiltergraph(graph.get()), S_OK);
    Ref<IBindCtx> bc;
    ASSERT_EQ(CreateBindCtx(0, Out(bc)), S_OK);
    Ref<IMoniker> m;
    ULONG eaten = 0;
    ASSERT_EQ(MkParseDisplayName(bc.get(), u"@device:*:{33D9A762-90C8-11D0-BD43-00A0C911CE86}", &eaten, Out(m)), S_OK);
    Ref<IBaseFilter> capture;
    ASSERT_EQ(m->BindToObject(nullptr, nullptr, IID_IBaseFilter, capture.out()), S_OK);
    ASSERT_EQ(graph->AddFilter(capture.get(), u"Capture"), S_OK);
    Ref<IBaseFilter> mux;
    const std::u16string name = com::ToWide(wav);
    ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_WAVE, name.c_str(), Out(mux), nullptr), S_OK);
    ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Audio, capture.get(), nullptr, mux.get()), S_OK);
    Ref<IMediaControl> control;
    ASSERT_TRUE(Supports<IMediaControl>(graph.get(), control));
    ASSERT_EQ(control->Run(), S_OK);
    auto in = device->LastInput();
    ASSERT_TRUE(in);

    const std::size_t block = 44100 / 20 * 4;  // the pin's default buffer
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
  ASSERT_EQ(std::system(("sox -q " + wav + " -t raw -e signed -b 16 " + raw).c_str()), 0);
  const std::vector<std::uint8_t> back = ReadAll(raw);
  EXPECT_GE(back.size(), 40u * 44100 / 20 * 4 - 8 * 44100 / 20 * 4);
  EXPECT_EQ(back.size() % (44100 / 20 * 4), 0u);
  for (std::size_t k = 0; k < back.size(); ++k)
    ASSERT_EQ(back[k], k & 0xFF) << "byte " << k;
  std::remove(wav.c_str());
  std::remove(raw.c_str());
  mm::SetWaveBackends({});
}

}  // namespace
