// Types and constants of the AVIFile layer: stream-information records, result
// codes, open modes, index flags and stream types. All values are the ones the
// file formats and callers use; the records are plain little-endian structs.
#pragma once

#include <cstdint>

#include "platform/mm/MMTypes.h"
#include "rtl/System.h"

// Result codes of the AVIFile calls (HRESULTs of the interface facility).
constexpr HRESULT MakeAviErr(std::uint32_t code) { return static_cast<HRESULT>(0x80040000u | (0x4000u + code)); }
constexpr HRESULT AVIERR_OK = S_OK;
constexpr HRESULT AVIERR_UNSUPPORTED = MakeAviErr(101);      // 0x80044065
constexpr HRESULT AVIERR_BADFORMAT = MakeAviErr(102);        // 0x80044066
constexpr HRESULT AVIERR_MEMORY = MakeAviErr(103);           // 0x80044067
constexpr HRESULT AVIERR_INTERNAL = MakeAviErr(104);         // 0x80044068
constexpr HRESULT AVIERR_BADFLAGS = MakeAviErr(105);         // 0x80044069
constexpr HRESULT AVIERR_BADPARAM = MakeAviErr(106);         // 0x8004406A
constexpr HRESULT AVIERR_BADSIZE = MakeAviErr(107);          // 0x8004406B
constexpr HRESULT AVIERR_BADHANDLE = MakeAviErr(108);        // 0x8004406C
constexpr HRESULT AVIERR_FILEREAD = MakeAviErr(109);         // 0x8004406D
constexpr HRESULT AVIERR_FILEWRITE = MakeAviErr(110);        // 0x8004406E
constexpr HRESULT AVIERR_FILEOPEN = MakeAviErr(111);         // 0x8004406F
constexpr HRESULT AVIERR_COMPRESSOR = MakeAviErr(112);       // 0x80044070
constexpr HRESULT AVIERR_NOCOMPRESSOR = MakeAviErr(113);     // 0x80044071
constexpr HRESULT AVIERR_READONLY = MakeAviErr(114);         // 0x80044072
constexpr HRESULT AVIERR_NODATA = MakeAviErr(115);           // 0x80044073
constexpr HRESULT AVIERR_BUFFERTOOSMALL = MakeAviErr(116);   // 0x80044074
constexpr HRESULT AVIERR_CANTCOMPRESS = MakeAviErr(117);     // 0x80044075
constexpr HRESULT AVIERR_USERABORT = MakeAviErr(198);        // 0x800440C6
constexpr HRESULT AVIERR_ERROR = MakeAviErr(199);            // 0x800440C7

// Open modes of AVIFileOpenW.
constexpr std::uint32_t OF_READ = 0x0000;
constexpr std::uint32_t OF_WRITE = 0x0001;
constexpr std::uint32_t OF_READWRITE = 0x0002;
constexpr std::uint32_t OF_SHARE_EXCLUSIVE = 0x0010;
constexpr std::uint32_t OF_SHARE_DENY_WRITE = 0x0020;
constexpr std::uint32_t OF_SHARE_DENY_READ = 0x0030;
constexpr std::uint32_t OF_SHARE_DENY_NONE = 0x0040;
constexpr std::uint32_t OF_CREATE = 0x1000;

// Flags of index entries and of AVIStreamWrite.
constexpr std::uint32_t AVIIF_LIST = 0x00000001;
constexpr std::uint32_t AVIIF_KEYFRAME = 0x00000010;
constexpr std::uint32_t AVIIF_NOTIME = 0x00000100;

// Main header flags.
constexpr std::uint32_t AVIF_HASINDEX = 0x00000010;
constexpr std::uint32_t AVIF_ISINTERLEAVED = 0x00000100;

// Stream types.
constexpr FOURCC streamtypeAUDIO = mmioFOURCC('a', 'u', 'd', 's');
constexpr FOURCC streamtypeVIDEO = mmioFOURCC('v', 'i', 'd', 's');
constexpr FOURCC streamtypeTEXT = mmioFOURCC('t', 'x', 't', 's');
constexpr FOURCC streamtypeMIDI = mmioFOURCC('m', 'i', 'd', 's');

// Frame rectangle of a stream header (left, top, right, bottom).
struct AVIRECT {
  std::int32_t left;
  std::int32_t top;
  std::int32_t right;
  std::int32_t bottom;
};

// Stream information, wide-name record (204 bytes).
struct AVISTREAMINFOW {
  FOURCC fccType;
  FOURCC fccHandler;
  std::uint32_t dwFlags;
  std::uint32_t dwCaps;
  std::uint16_t wPriority;
  std::uint16_t wLanguage;
  std::uint32_t dwScale;
  std::uint32_t dwRate;
  std::uint32_t dwStart;
  std::uint32_t dwLength;
  std::uint32_t dwInitialFrames;
  std::uint32_t dwSuggestedBufferSize;
  std::uint32_t dwQuality;
  std::uint32_t dwSampleSize;
  AVIRECT rcFrame;
  std::uint32_t dwEditCount;
  std::uint32_t dwFormatChangeCount;
  char16_t szName[64];
};
static_assert(sizeof(AVISTREAMINFOW) == 204);

// Stream information, 8-bit-name record (140 bytes).
struct AVISTREAMINFOA {
  FOURCC fccType;
  FOURCC fccHandler;
  std::uint32_t dwFlags;
  std::uint32_t dwCaps;
  std::uint16_t wPriority;
  std::uint16_t wLanguage;
  std::uint32_t dwScale;
  std::uint32_t dwRate;
  std::uint32_t dwStart;
  std::uint32_t dwLength;
  std::uint32_t dwInitialFrames;
  std::uint32_t dwSuggestedBufferSize;
  std::uint32_t dwQuality;
  std::uint32_t dwSampleSize;
  AVIRECT rcFrame;
  std::uint32_t dwEditCount;
  std::uint32_t dwFormatChangeCount;
  char szName[64];
};
static_assert(sizeof(AVISTREAMINFOA) == 140);

// File information (wide-name record).
struct AVIFILEINFOW {
  std::uint32_t dwMaxBytesPerSec;
  std::uint32_t dwFlags;
  std::uint32_t dwCaps;
  std::uint32_t dwStreams;
  std::uint32_t dwSuggestedBufferSize;
  std::uint32_t dwWidth;
  std::uint32_t dwHeight;
  std::uint32_t dwScale;
  std::uint32_t dwRate;
  std::uint32_t dwLength;
  std::uint32_t dwEditCount;
  char16_t szFileType[64];
};

// Wave format tags beyond the shared ones that the file layer knows about.
constexpr std::uint16_t WAVE_FORMAT_MPEG = 0x0050;
constexpr std::uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x0055;
