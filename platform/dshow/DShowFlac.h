// The FLAC audio decoder of the run time (libFLAC). Nothing outside this
// folder includes it but the unit, the tests and the benchmarks; no libFLAC
// header appears here.
#pragma once

#include "directshow/GZDirectShow.h"

namespace dshow {

inline constexpr GUID CLSID_FlacAudioDecoder = GUID::Literal("{C692B5C2-4EDF-4714-8A21-C9C9EFB7184B}");
// The RIFF wave tag of FLAC, as the FFmpeg source carries it.
inline constexpr std::uint16_t WaveTagFlac = 0xF1AC;

HRESULT CreateFlacDecoder(IUnknown* outer, REFIID iid, void** obj);

}  // namespace dshow
