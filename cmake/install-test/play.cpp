// A program outside the project: plays a compressed file through the media
// run time (the graph chooses the source, decoder and audio renderer) on the
// real-time null device, and waits until the graph completes.
#include <chrono>
#include <cstdio>
#include <string>

#include "directshow/GZDirectShow.h"
#include "platform/com/ComApi.h"
#include "platform/dshow/DShowRuntime.h"
#include "platform/mm/NullWaveDevice.h"
#include "platform/mm/WaveBackend.h"
#include "rtl/UnitInit.h"

namespace {

// Prints the failed step and gives 1, which main returns as the exit code; wrong usage gives 2.
int Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "%s failed: 0x%08X\n", what, static_cast<unsigned>(hr));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: play FILE\n");
    return 2;
  }
  rtl::InitializeUnit(dshow::DShowUnit);
  // Set before the graph is built, so the null device is the only one its audio renderer can find.
  mm::SetWaveBackends({mm::CreateNullWaveBackend()});
  int status = 0;
  {
    // The graph and its interfaces live in this inner block, so they are released before the wave
    // backends are taken away below.
    Ref<IGraphBuilder> graph;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IGraphBuilder::IID, graph.out());
    if (Failed(hr) || !graph)
      return Fail("CoCreateInstance(CLSID_FilterGraph)", hr);
    const std::string name = argv[1];
    const std::u16string wide(name.begin(), name.end());  // the test's file names are ASCII
    hr = graph->RenderFile(wide.c_str(), nullptr);
    if (Failed(hr))
      return Fail("RenderFile", hr);
    Ref<IMediaControl> control;
    Ref<IMediaEvent> events;
    Ref<IMediaSeeking> seeking;
    if (!Supports<IMediaControl>(graph.get(), control) || !Supports<IMediaEvent>(graph.get(), events) ||
        !Supports<IMediaSeeking>(graph.get(), seeking))
      return Fail("QueryInterface", E_NOINTERFACE);
    // Media time counts in 100 ns units by default, hence the division by 1e7 below: 25000000
    // prints as 2.50 s.
    LONGLONG duration = 0;
    hr = seeking->GetDuration(&duration);
    if (Failed(hr))
      return Fail("GetDuration", hr);
    // Taken before Run, so the time to start the graph counts as playing time.
    const auto start = std::chrono::steady_clock::now();
    hr = control->Run();
    if (Failed(hr))
      return Fail("Run", hr);
    long code = 0;
    // The limit is 30000 ms. The device runs in real time, so a file that plays longer is reported
    // as a failure.
    hr = events->WaitForCompletion(30000, &code);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    control->Stop();
    // The wait also succeeds when the graph ends through an error or a user abort, so the event
    // code is checked as well as the result.
    if (hr != S_OK || code != EC_COMPLETE) {
      std::fprintf(stderr, "no EC_COMPLETE: WaitForCompletion 0x%08X, code %ld\n", static_cast<unsigned>(hr), code);
      status = 1;
    } else {
      std::printf("played %.2f s in %.2f s\n", static_cast<double>(duration) / 1e7, took);
    }
  }
  mm::SetWaveBackends({});
  return status;
}
