// The unit that registers the run time's classes with the COM kernel.
#include "platform/com/ComApi.h"
#include "platform/dshow/DShowInternal.h"
#include "platform/dshow/DShowRuntime.h"

namespace dshow {
namespace {

struct ClassEntry {
  const GUID* clsid;
  HRESULT (*create)(IUnknown*, REFIID, void**);
};

constexpr ClassEntry Classes[] = {
    {&CLSID_MemoryAllocator, &CreateMemAllocator},
    {&CLSID_SystemClock, &CreateSystemClock},
    {&CLSID_SeekingPassThru, &CreateSeekingPassThru},
    {&CLSID_FilterGraph, &CreateFilterGraph},
    {&CLSID_DSoundRender, &CreateAudioRenderer},
    {&CLSID_SystemDeviceEnum, &CreateSystemDeviceEnum},
    {&CLSID_FilterMapper2, &CreateFilterMapper},
    {&CLSID_CaptureGraphBuilder2, &CreateCaptureGraphBuilder},
    {&CLSID_AviDest, &CreateAviDest},
    {&CLSID_WavDest, &CreateWavDest},
    {&CLSID_FileWriter, &CreateFileWriter},
};

void DShowInit() {
  for (const ClassEntry& c : Classes)
    com::RegisterClass(*c.clsid, c.create);
  RegisterDeviceMonikers();
}

void DShowFini() {
  UnregisterDeviceMonikers();
  for (const ClassEntry& c : Classes)
    com::UnregisterClass(*c.clsid);
}

}  // namespace

constinit const rtl::Unit DShowUnit{"DShow", &DShowInit, &DShowFini, {&com::ComUnit}};

}  // namespace dshow
