// The compressor of one compression-manager format tag.
#include "directshow/DSBaseClass.h"
#include "platform/dshow/DShowInternal.h"

namespace dshow {

HRESULT CreateAcmCompressor(std::uint16_t, REFIID, void** obj) {
  if (!obj)
    return E_POINTER;
  *obj = nullptr;
  return E_NOTIMPL;
}

}  // namespace dshow
