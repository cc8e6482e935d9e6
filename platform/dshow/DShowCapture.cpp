// The audio capture filter: one output pin over a wave-in device.
#include "directshow/DSBaseClass.h"
#include "platform/dshow/DShowInternal.h"

namespace dshow {

HRESULT CreateAudioCapture(const WaveDeviceKey&, REFIID, void** obj) {
  if (!obj)
    return E_POINTER;
  *obj = nullptr;
  return E_NOTIMPL;
}

HRESULT CreateAcmCompressor(std::uint16_t, REFIID, void** obj) {
  if (!obj)
    return E_POINTER;
  *obj = nullptr;
  return E_NOTIMPL;
}

const std::vector<StockFilter>& CaptureFilters() {
  static const std::vector<StockFilter> filters;
  return filters;
}

}  // namespace dshow
