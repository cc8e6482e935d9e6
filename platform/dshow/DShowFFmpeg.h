// Pieces shared by the FFmpeg source and the FFmpeg audio decoder. Nothing
// outside this folder includes it; no FFmpeg header appears here.
//
// A source pin carries one compressed audio stream: MEDIATYPE_Audio, the
// subtype of the codec's RIFF wave tag (mp3: 0x55), FORMAT_WaveFormatEx with
// the codec's extradata after the WAVEFORMATEX. Each sample is one packet;
// the samples the decoder must drop at the start and end of a packet (encoder
// delay and padding) travel in the sample's type-specific flags.
#pragma once

#include <cstdint>
#include <string>

#include "directshow/GZDirectShow.h"

namespace dshow {

inline constexpr GUID CLSID_FFmpegSource = GUID::Literal("{3C1C7E2A-5D0B-4E0F-9A61-2F1B8D6C4E01}");
inline constexpr GUID CLSID_FFmpegAudioDecoder = GUID::Literal("{3C1C7E2A-5D0B-4E0F-9A61-2F1B8D6C4E02}");

// The packet's trimming packed into a sample's type-specific flags: samples to
// drop at the start (bits 0-14) and end (bits 15-29) of what it decodes to,
// and bit 30 when the whole packet is decoded only to be dropped.
constexpr DWORD FFmpegTrimMax = 0x7FFF;
constexpr DWORD FFmpegDiscardFlag = 0x40000000u;
inline DWORD PackTrim(std::uint32_t start, std::uint32_t end, bool discard) {
  return (start > FFmpegTrimMax ? FFmpegTrimMax : start) | (end > FFmpegTrimMax ? FFmpegTrimMax : end) << 15 |
         (discard ? FFmpegDiscardFlag : 0);
}
inline std::uint32_t TrimStart(DWORD flags) { return flags & FFmpegTrimMax; }
inline std::uint32_t TrimEnd(DWORD flags) { return (flags >> 15) & FFmpegTrimMax; }

// The source for a file libavformat reads (probed by content): takes the
// descriptor, which it closes. VFW_E_UNKNOWN_FILE_TYPE when libavformat does
// not know the file or finds no audio stream it can carry.
HRESULT CreateFFmpegSource(int fd, const std::string& path, Ref<IBaseFilter>& filter);
HRESULT CreateFFmpegDecoder(IUnknown* outer, REFIID iid, void** obj);

}  // namespace dshow
