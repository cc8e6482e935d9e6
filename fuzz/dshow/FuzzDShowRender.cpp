// Arbitrary bytes rendered as a file by the graph manager: the source chosen
// by content (our RIFF reader, else libavformat), decoders by merit, played to
// the scriptable wave device that plays at once. Whatever the bytes, the graph
// answers an HRESULT and runs to its end or stops cleanly. The first byte
// picks the file's extension (libavformat's probe weighs it).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "directshow/DSBaseClass.h"
#include "fuzz/FuzzCommon.h"
#include "platform/com/ComApi.h"
#include "platform/dshow/DShowGraph.h"
#include "platform/dshow/DShowRuntime.h"
#include "platform/mm/TestWaveDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = [] {
    rtl::InitializeUnit(dshow::DShowUnit);
    auto device = std::make_shared<mm::TestWaveBackend>();
    device->SetCompletion(mm::TestCompletion::Instant);
    mm::SetWaveBackends({device});
    return true;
  }();
  (void)started;
  if (size < 1)
    return 0;
  static const char* const extensions[] = {".bin", ".wav", ".avi", ".mp3", ".ogg", ".flac", ".m4a", ".aac"};
  const std::string path =
      "/tmp/fuzz_dshow_render_" + std::to_string(::getpid()) + extensions[data[0] % 8];
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  Ref<IGraphBuilder> graph;
  fuzzcommon::Check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     graph.out()) == S_OK);
  const std::u16string wide = com::ToWide(path);
  if (graph->RenderFile(wide.c_str(), nullptr) >= 0) {
    Ref<IMediaControl> control = As<IMediaControl>(graph);
    if (control->Run() >= 0) {
      long code = 0;
      As<IMediaEvent>(graph)->WaitForCompletion(2000, &code);
    }
    fuzzcommon::Check(control->Stop() >= 0);
  }
  graph.reset();
  std::remove(path.c_str());
  return 0;
}
