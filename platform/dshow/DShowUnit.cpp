// The unit that registers the run time's classes with the COM kernel.
#include <algorithm>

#include "platform/com/ComApi.h"
#include "platform/dshow/DShowFFmpeg.h"
#include "platform/dshow/DShowFlac.h"
#include "platform/dshow/DShowInternal.h"
#include "platform/dshow/DShowPlayback.h"
#include "platform/dshow/DShowRuntime.h"

namespace dshow {
namespace {

struct ClassEntry {
  const GUID* clsid;
  // Null for a class another library registers (the video renderer, which
  // needs the class library over Qt): listed here for its merit only.
  HRESULT (*create)(IUnknown*, REFIID, void**);
  DWORD merit;  // a filter the graph may insert; 0 for every other class
};

// Renderers before other filters of the same merit.
constexpr ClassEntry Classes[] = {
    {&CLSID_MemoryAllocator, &CreateMemAllocator, 0},
    {&CLSID_SystemClock, &CreateSystemClock, 0},
    {&CLSID_SeekingPassThru, &CreateSeekingPassThru, 0},
    {&CLSID_FilterGraph, &CreateFilterGraph, 0},
    {&CLSID_DSoundRender, &CreateAudioRenderer, MERIT_PREFERRED},
    {&CLSID_VideoRenderer, nullptr, MERIT_PREFERRED},
    {&CLSID_AcmWrapper, &CreateAcmWrapper, MERIT_NORMAL},
    {&CLSID_FlacAudioDecoder, &CreateFlacDecoder, MERIT_NORMAL},
    {&CLSID_FFmpegAudioDecoder, &CreateFFmpegDecoder, MERIT_NORMAL - 1},
    {&CLSID_NullRenderer, &CreateNullRenderer, MERIT_DO_NOT_USE},
    {&CLSID_SampleGrabber, &CreateSampleGrabber, MERIT_DO_NOT_USE},
    {&CLSID_InfTee, &CreateInfTee, MERIT_DO_NOT_USE},
    {&CLSID_AviDest, &CreateAviDest, MERIT_DO_NOT_USE},
    {&CLSID_WavDest, &CreateWavDest, MERIT_DO_NOT_USE},
    {&CLSID_FileWriter, &CreateFileWriter, MERIT_DO_NOT_USE},
    {&CLSID_SystemDeviceEnum, &CreateSystemDeviceEnum, 0},
    {&CLSID_FilterMapper2, &CreateFilterMapper, 0},
    {&CLSID_CaptureGraphBuilder2, &CreateCaptureGraphBuilder, 0},
};

void DShowInit() {
  for (const ClassEntry& c : Classes)
    if (c.create)
      com::RegisterClass(*c.clsid, c.create);
  RegisterDeviceMonikers();
  RegisterQuartzModule();
}

void DShowFini() {
  UnregisterQuartzModule();
  UnregisterDeviceMonikers();
  for (const ClassEntry& c : Classes)
    if (c.create)
      com::UnregisterClass(*c.clsid);
}

}  // namespace

const std::vector<StockFilter>& StockFilters() {
  static const std::vector<StockFilter> filters = [] {
    std::vector<StockFilter> list;
    for (const ClassEntry& c : Classes)
      if (c.merit != 0)
        list.push_back(StockFilter{c.clsid, c.merit});
    std::stable_sort(list.begin(), list.end(),
                     [](const StockFilter& a, const StockFilter& b) { return a.merit > b.merit; });
    return list;
  }();
  return filters;
}

constinit const rtl::Unit DShowUnit{"DShow", &DShowInit, &DShowFini, {&com::ComUnit}};

}  // namespace dshow
