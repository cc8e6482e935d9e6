// The stock filters of playback beside the source, decoders and renderer:
// the ACM Wrapper, the Null Renderer, the Sample Grabber and the Infinite Pin
// Tee (their interfaces, ISampleGrabber and IBasicAudio, are in the
// vocabulary of directshow/). Nothing outside this folder includes it:
// programs reach the filters through CoCreateInstance.
#pragma once

#include "directshow/GZDirectShow.h"

inline constexpr GUID CLSID_AcmWrapper = GUID::Literal("{3C1C7E2A-5D0B-4E0F-9A61-2F1B8D6C4E03}");
inline constexpr GUID CLSID_InfTee = GUID::Literal("{3C1C7E2A-5D0B-4E0F-9A61-2F1B8D6C4E04}");

namespace dshow {

HRESULT CreateAcmWrapper(IUnknown* outer, REFIID iid, void** obj);
HRESULT CreateNullRenderer(IUnknown* outer, REFIID iid, void** obj);
HRESULT CreateSampleGrabber(IUnknown* outer, REFIID iid, void** obj);
HRESULT CreateInfTee(IUnknown* outer, REFIID iid, void** obj);

}  // namespace dshow
