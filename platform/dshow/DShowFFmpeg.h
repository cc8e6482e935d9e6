// Pieces shared by the FFmpeg source and the FFmpeg audio decoder. Nothing
// outside this folder includes it; no FFmpeg header appears here.
//
// A source pin carries one compressed audio stream: MEDIATYPE_Audio, the
// subtype of the codec's RIFF wave tag (mp3: 0x55), or for a codec without
// one (Opus) a subtype of our own naming libavcodec's codec id with wave tag
// 0; FORMAT_WaveFormatEx with the codec's extradata after the WAVEFORMATEX.
// Each sample is one packet, stamped by its place after the start of the
// file's streams and relative to the segment (the position the source
// started from, given by NewSegment); the samples the decoder must drop at the
// start and end of a packet (encoder delay and padding) travel in the
// sample's type-specific flags.
#pragma once

#include <cstdint>
#include <string>

#include "directshow/GZDirectShow.h"

namespace dshow {

inline constexpr GUID CLSID_FFmpegSource = GUID::Literal("{3C1C7E2A-5D0B-4E0F-9A61-2F1B8D6C4E01}");
inline constexpr GUID CLSID_FFmpegAudioDecoder = GUID::Literal("{3C1C7E2A-5D0B-4E0F-9A61-2F1B8D6C4E02}");

// The subtype of a codec without a RIFF wave tag: Data1 is libavcodec's
// codec id (the same library on both sides of the pin).
inline constexpr GUID MEDIASUBTYPE_FFmpegCodecBase = GUID::Literal("{00000000-7A1B-4C5E-8F3D-6B2E9A0C51F7}");
inline GUID FFmpegCodecSubtype(std::uint32_t codecId) {
  GUID g = MEDIASUBTYPE_FFmpegCodecBase;
  g.D1 = codecId;
  return g;
}
// The codec id a subtype of FFmpegCodecSubtype names; 0 for any other subtype.
inline std::uint32_t FFmpegCodecOfSubtype(const GUID& subtype) {
  GUID base = subtype;
  base.D1 = 0;
  return base == MEDIASUBTYPE_FFmpegCodecBase ? subtype.D1 : 0;
}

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
