// The audio compression manager: format suggestion, conversion streams and
// the codec set (PCM width/channel/rate conversion, IEEE float, A-law, mu-law,
// IMA ADPCM, coefficient ADPCM, GSM 6.10), format tag details, metrics and
// the format chooser service.
//
// Conversions are synchronous. Stream handles come from a validated table:
// a closed or never-issued handle answers MMSYSERR_INVALHANDLE. Every call may
// be made from any thread; calls on one stream are serialised.
//
// Buffers: acmStreamConvert reads cbSrcLength bytes at pbSrc and writes at most
// cbDstLength bytes at pbDst; it reports what it consumed and produced in
// cbSrcLengthUsed and cbDstLengthUsed. Decoders consume whole source blocks
// only (the rest is left for the next call, or decoded as a short block on
// END without BLOCKALIGN); encoders take every whole PCM frame, keep the
// frames that do not fill a block until the next call and pad and emit them
// on END.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/mm/MMTypes.h"

struct HACMSTREAM__;
struct HACMDRIVER__;
struct HACMOBJ__;
using HACMSTREAM = HACMSTREAM__*;
using HACMDRIVER = HACMDRIVER__*;
using HACMOBJ = HACMOBJ__*;
using LPHACMSTREAM = HACMSTREAM*;

// Result codes of the compression manager.
constexpr MMRESULT ACMERR_BASE = 512;
constexpr MMRESULT ACMERR_NOTPOSSIBLE = ACMERR_BASE + 0;
constexpr MMRESULT ACMERR_BUSY = ACMERR_BASE + 1;
constexpr MMRESULT ACMERR_UNPREPARED = ACMERR_BASE + 2;
constexpr MMRESULT ACMERR_CANCELED = ACMERR_BASE + 3;

// acmFormatSuggest: fields of the destination record that are requirements.
constexpr std::uint32_t ACM_FORMATSUGGESTF_WFORMATTAG = 0x00010000;
constexpr std::uint32_t ACM_FORMATSUGGESTF_NCHANNELS = 0x00020000;
constexpr std::uint32_t ACM_FORMATSUGGESTF_NSAMPLESPERSEC = 0x00040000;
constexpr std::uint32_t ACM_FORMATSUGGESTF_WBITSPERSAMPLE = 0x00080000;
constexpr std::uint32_t ACM_FORMATSUGGESTF_TYPEMASK = 0x00FF0000;

// acmStreamOpen.
constexpr std::uint32_t ACM_STREAMOPENF_QUERY = 0x00000001;
constexpr std::uint32_t ACM_STREAMOPENF_ASYNC = 0x00000002;
constexpr std::uint32_t ACM_STREAMOPENF_NONREALTIME = 0x00000004;

// acmStreamSize.
constexpr std::uint32_t ACM_STREAMSIZEF_SOURCE = 0x00000000;
constexpr std::uint32_t ACM_STREAMSIZEF_DESTINATION = 0x00000001;
constexpr std::uint32_t ACM_STREAMSIZEF_QUERYMASK = 0x0000000F;

// acmStreamConvert.
constexpr std::uint32_t ACM_STREAMCONVERTF_BLOCKALIGN = 0x00000004;
constexpr std::uint32_t ACM_STREAMCONVERTF_START = 0x00000010;
constexpr std::uint32_t ACM_STREAMCONVERTF_END = 0x00000020;

// Status of a stream header.
constexpr std::uint32_t ACMSTREAMHEADER_STATUSF_DONE = 0x00010000;
constexpr std::uint32_t ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000;
constexpr std::uint32_t ACMSTREAMHEADER_STATUSF_INQUEUE = 0x00100000;

// acmMetrics.
constexpr std::uint32_t ACM_METRIC_COUNT_DRIVERS = 1;
constexpr std::uint32_t ACM_METRIC_COUNT_CODECS = 2;
constexpr std::uint32_t ACM_METRIC_COUNT_CONVERTERS = 3;
constexpr std::uint32_t ACM_METRIC_COUNT_FILTERS = 4;
constexpr std::uint32_t ACM_METRIC_MAX_SIZE_FORMAT = 50;
constexpr std::uint32_t ACM_METRIC_MAX_SIZE_FILTER = 51;

// acmFormatTagDetailsA.
constexpr std::uint32_t ACM_FORMATTAGDETAILSF_INDEX = 0x00000000;
constexpr std::uint32_t ACM_FORMATTAGDETAILSF_FORMATTAG = 0x00000001;
constexpr std::uint32_t ACM_FORMATTAGDETAILSF_LARGESTSIZE = 0x00000002;
constexpr std::uint32_t ACMFORMATTAGDETAILS_FORMATTAG_CHARS = 48;

// Support bits reported in fdwSupport.
constexpr std::uint32_t ACMDRIVERDETAILS_SUPPORTF_CODEC = 0x00000001;
constexpr std::uint32_t ACMDRIVERDETAILS_SUPPORTF_CONVERTER = 0x00000002;

// acmFormatChooseA.
constexpr std::uint32_t ACMFORMATCHOOSE_STYLEF_SHOWHELP = 0x00000004;
constexpr std::uint32_t ACMFORMATCHOOSE_STYLEF_ENABLEHOOK = 0x00000008;
constexpr std::uint32_t ACMFORMATCHOOSE_STYLEF_ENABLETEMPLATE = 0x00000010;
constexpr std::uint32_t ACMFORMATCHOOSE_STYLEF_ENABLETEMPLATEHANDLE = 0x00000020;
constexpr std::uint32_t ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT = 0x00000040;
constexpr std::uint32_t ACMFORMATDETAILS_FORMAT_CHARS = 128;

#pragma pack(push, 1)
// One conversion: source and destination buffers and what was used of them.
// dwReservedDriver belongs to the compression manager while the header is
// prepared.
struct ACMSTREAMHEADER {
  std::uint32_t cbStruct;
  std::uint32_t fdwStatus;
  std::uintptr_t dwUser;
  std::uint8_t* pbSrc;
  std::uint32_t cbSrcLength;
  std::uint32_t cbSrcLengthUsed;
  std::uintptr_t dwSrcUser;
  std::uint8_t* pbDst;
  std::uint32_t cbDstLength;
  std::uint32_t cbDstLengthUsed;
  std::uintptr_t dwDstUser;
  std::uint32_t dwReservedDriver[15];
};

// What the manager knows of one format tag.
struct ACMFORMATTAGDETAILSA {
  std::uint32_t cbStruct;
  std::uint32_t dwFormatTagIndex;
  std::uint32_t dwFormatTag;
  std::uint32_t cbFormatSize;
  std::uint32_t fdwSupport;
  std::uint32_t cFormats;
  char szFormatTag[ACMFORMATTAGDETAILS_FORMATTAG_CHARS];
};

struct ACMFORMATCHOOSEA;
using ACMFORMATCHOOSEHOOKPROCA = std::uintptr_t (*)(void* hwnd, std::uint32_t msg, std::uintptr_t wParam,
                                                    std::intptr_t lParam);

// The format chooser's request: the record to fill (pwfx, cbwfx bytes), an
// optional initial format (STYLEF_INITTOWFXSTRUCT) and the names it returns.
struct ACMFORMATCHOOSEA {
  std::uint32_t cbStruct;
  std::uint32_t fdwStyle;
  void* hwndOwner;
  WAVEFORMATEX* pwfx;
  std::uint32_t cbwfx;
  const char* pszTitle;
  char szFormatTag[ACMFORMATTAGDETAILS_FORMATTAG_CHARS];
  char szFormat[ACMFORMATDETAILS_FORMAT_CHARS];
  char* pszName;
  std::uint32_t cchName;
  std::uint32_t fdwEnum;
  WAVEFORMATEX* pwfxEnum;
  void* hInstance;
  const char* pszTemplateName;
  std::intptr_t lCustData;
  ACMFORMATCHOOSEHOOKPROCA pfnHook;
};
#pragma pack(pop)
static_assert(sizeof(ACMSTREAMHEADER) == 124);

// Suggests a destination format for src: the fields selected by fdwSuggest
// are taken from dst, the rest chosen to suit src. cbwfxDst is the size of
// the record at dst.
MMRESULT acmFormatSuggest(HACMDRIVER had, const WAVEFORMATEX* pwfxSrc, WAVEFORMATEX* pwfxDst, std::uint32_t cbwfxDst,
                          std::uint32_t fdwSuggest);

// Opens a conversion from pwfxSrc to pwfxDst. With ACM_STREAMOPENF_QUERY only
// tells whether it is possible (phas may then be null). Filters, callbacks and
// asynchronous streams are not supported.
MMRESULT acmStreamOpen(LPHACMSTREAM phas, HACMDRIVER had, const WAVEFORMATEX* pwfxSrc, const WAVEFORMATEX* pwfxDst,
                       const void* pwfltr, std::uintptr_t dwCallback, std::uintptr_t dwInstance, std::uint32_t fdwOpen);
MMRESULT acmStreamClose(HACMSTREAM has, std::uint32_t fdwClose);
// SOURCE: the largest number of destination bytes cbInput source bytes can
// produce in the next call (non-zero for a non-zero input). DESTINATION: the
// number of source bytes whose conversion fits into cbInput destination bytes.
MMRESULT acmStreamSize(HACMSTREAM has, std::uint32_t cbInput, std::uint32_t* pdwOutputBytes, std::uint32_t fdwSize);
MMRESULT acmStreamReset(HACMSTREAM has, std::uint32_t fdwReset);
MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, std::uint32_t fdwPrepare);
MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, std::uint32_t fdwUnprepare);
MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER* pash, std::uint32_t fdwConvert);

// Counts and sizes of the installed codecs; pMetric points at a 32-bit value.
MMRESULT acmMetrics(HACMOBJ hao, std::uint32_t uMetric, void* pMetric);
MMRESULT acmFormatTagDetailsA(HACMDRIVER had, ACMFORMATTAGDETAILSA* paftd, std::uint32_t fdwDetails);
// Lets the user choose a format through the installed chooser (see
// acm::SetFormatChooser). MMSYSERR_NOERROR with the record filled, or
// ACMERR_CANCELED.
MMRESULT acmFormatChooseA(ACMFORMATCHOOSEA* pafmtc);

namespace acm {

// Checks a format record of `size` bytes as read from a file: long enough for
// its fixed part and for the cbSize extra bytes it claims, and well formed.
// MMSYSERR_INVALPARAM when not; ACMERR_NOTPOSSIBLE for a well-formed record no
// codec handles. The stream calls take records without their size and trust
// 18 + cbSize bytes to be there: check records from outside with this first.
MMRESULT CheckFormatRecord(const void* record, std::size_t size);

// One choosable format: the record (18 + cbSize bytes) and its display text.
struct FormatChoice {
  std::vector<std::uint8_t> Format;
  std::string TagName;
  std::string Description;
};

// Every format the installed codecs offer for the chooser, tag by tag.
std::vector<FormatChoice> EnumFormats();
// The display text of one format ("22050 Hz, 16 Bit, Stereo").
std::string DescribeFormat(const WAVEFORMATEX& format);

// The chooser: given the request and the formats on offer, returns the index
// of the chosen format, or -1 for cancel. The default chooser (no display)
// cancels.
using FormatChooser = std::function<int(const ACMFORMATCHOOSEA& request, const std::vector<FormatChoice>& formats)>;
// Installs a chooser (an empty function restores the default) and returns
// the previous one.
FormatChooser SetFormatChooser(FormatChooser chooser);

}  // namespace acm
