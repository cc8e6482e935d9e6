// One-line media type descriptions and the interfaces an object answers.
#include <cstring>

#include "directshow/DSBaseClassNames.h"
#include "rtl/SysUtils.h"

namespace {

// Pairs a printable name with the GUID parsed from its text. The argument must be a complete
// brace-enclosed GUID string, because it goes to GUID::Literal as it stands.
#define FV_ROW(label, text) {label, GUID::Literal(text)}

// One row of a GUID table. Text points at a string literal, so rows own nothing and need no
// cleanup.
struct Label {
  const char* Text;
  GUID Id;
};

// Names for AM_MEDIA_TYPE::majortype. LabelOf scans from the top and stops at the first equal
// GUID, so if an identifier were listed twice, the later row would never be reached.
const Label kMajorTypes[] = {
    FV_ROW("AnalogAudio", "{0482DEE1-7817-11CF-8A03-00AA006ECB65}"),
    FV_ROW("AnalogVideo", "{0482DDE1-7817-11CF-8A03-00AA006ECB65}"),
    FV_ROW("Audio", "{73647561-0000-0010-8000-00AA00389B71}"),
    FV_ROW("AUXLine21Data", "{670AEA80-3A82-11D0-B79B-00AA003767A7}"),
    FV_ROW("File", "{656C6966-0000-0010-8000-00AA00389B71}"),
    FV_ROW("Interleaved", "{73766169-0000-0010-8000-00AA00389B71}"),
    FV_ROW("LMRT", "{74726C6D-0000-0010-8000-00AA00389B71}"),
    FV_ROW("Midi", "{7364696D-0000-0010-8000-00AA00389B71}"),
    FV_ROW("MPEG2_PES", "{E06D8020-DB46-11CF-B4D1-00805F6CBBEA}"),
    FV_ROW("ScriptCommand", "{73636D64-0000-0010-8000-00AA00389B71}"),
    FV_ROW("Stream", "{E436EB83-524F-11CE-9F53-0020AF0BA770}"),
    FV_ROW("Text", "{73747874-0000-0010-8000-00AA00389B71}"),
    FV_ROW("Timecode", "{0482DEE3-7817-11CF-8A03-00AA006ECB65}"),
    FV_ROW("URL_STREAM", "{736C7275-0000-0010-8000-00AA00389B71}"),
    FV_ROW("Video", "{73646976-0000-0010-8000-00AA00389B71}"),
};

// Subtypes of the FOURCC form: {code-0000-0010-8000-00AA00389B71}.
#define FV_FOURCC(label, code) FV_ROW(label, "{" code "-0000-0010-8000-00AA00389B71}")
// Adjacent string literals are joined at compile time, so d1 has to be a quoted literal of eight
// hex digits. It supplies the first GUID field and the macro supplies the shared tail; a variable
// would not compile here.
#define FV_E436(label, d1) FV_ROW(label, "{" d1 "-524F-11CE-9F53-0020AF0BA770}")
#define FV_E06D(label, d1) FV_ROW(label, "{" d1 "-DB46-11CF-B4D1-00805F6CBBEA}")
#define FV_ANALOG(label, d1) FV_ROW(label, "{" d1 "-7817-11CF-8A03-00AA006ECB65}")

// Names for AM_MEDIA_TYPE::subtype. In the FOURCC rows the first GUID field is the character code
// read as a little-endian number. YUY2, for instance, is stored as the bytes 59 55 59 32, which
// gives 32595559. Writing the characters in reading order instead would yield a GUID that never
// matches.
const Label kSubTypes[] = {
    FV_FOURCC("CLPL", "4C504C43"), FV_FOURCC("YUYV", "56595559"), FV_FOURCC("IYUV", "56555949"),
    FV_FOURCC("YVU9", "39555659"), FV_FOURCC("Y411", "31313459"), FV_FOURCC("Y41P", "50313459"),
    FV_FOURCC("YUY2", "32595559"), FV_FOURCC("YVYU", "55595659"), FV_FOURCC("UYVY", "59565955"),
    FV_FOURCC("Y211", "31313259"), FV_FOURCC("YV12", "32315659"), FV_FOURCC("CLJR", "524A4C43"),
    FV_FOURCC("IF09", "39304649"), FV_FOURCC("CPLA", "414C5043"), FV_FOURCC("MJPG", "47504A4D"),
    FV_FOURCC("TVMJ", "4A4D5654"), FV_FOURCC("WAKE", "454B4157"), FV_FOURCC("CFCC", "43434643"),
    FV_FOURCC("IJPG", "47504A49"), FV_FOURCC("Plum", "6D756C50"), FV_FOURCC("DVCS", "53435644"),
    FV_FOURCC("DVSD", "44535644"), FV_FOURCC("MDVF", "4656444D"),
    FV_E436("RGB1", "E436EB78"), FV_E436("RGB4", "E436EB79"), FV_E436("RGB8", "E436EB7A"),
    FV_E436("RGB565", "E436EB7B"), FV_E436("RGB555", "E436EB7C"), FV_E436("RGB24", "E436EB7D"),
    FV_E436("RGB32", "E436EB7E"), FV_ROW("ARGB32", "{773C9AC0-3274-11D0-B724-00AA006C1A01}"),
    FV_E436("Overlay", "E436EB7F"), FV_E436("MPEG1Packet", "E436EB80"), FV_E436("MPEG1Payload", "E436EB81"),
    FV_FOURCC("MPEG1AudioPayload", "00000050"), FV_E436("MPEG1System", "E436EB84"),
    FV_E436("MPEG1VideoCD", "E436EB85"), FV_E436("MPEG1Video", "E436EB86"), FV_E436("MPEG1Audio", "E436EB87"),
    FV_E436("Avi", "E436EB88"), FV_ROW("Asf", "{3DB80F90-9412-11D1-ADED-0000F8754B99}"),
    FV_E436("QTMovie", "E436EB89"), FV_FOURCC("QTRpza", "617A7072"), FV_FOURCC("QTSmc", "20636D73"),
    FV_FOURCC("QTRle", "20656C72"), FV_FOURCC("QTJpeg", "6765706A"), FV_E436("PCMAudio_Obsolete", "E436EB8A"),
    FV_FOURCC("PCM", "00000001"), FV_E436("WAVE", "E436EB8B"), FV_E436("AU", "E436EB8C"),
    FV_E436("AIFF", "E436EB8D"), FV_FOURCC("dvsd_", "64737664"), FV_FOURCC("dvhd", "64687664"),
    FV_FOURCC("dvsl", "6C737664"), FV_ROW("Line21_BytePair", "{6E8D4A22-310C-11D0-B79A-00AA003767A7}"),
    FV_ROW("Line21_GOPPacket", "{6E8D4A23-310C-11D0-B79A-00AA003767A7}"),
    FV_ROW("Line21_VBIRawData", "{6E8D4A24-310C-11D0-B79A-00AA003767A7}"),
    FV_FOURCC("DRM_Audio", "00000009"), FV_FOURCC("IEEE_FLOAT", "00000003"),
    FV_FOURCC("DOLBY_AC3_SPDIF", "00000092"), FV_FOURCC("RAW_SPORT", "00000240"),
    FV_FOURCC("SPDIF_TAG_241h", "00000241"), FV_ROW("DssVideo", "{A0AF4F81-E163-11D0-BAD9-00609744111A}"),
    FV_ROW("DssAudio", "{A0AF4F82-E163-11D0-BAD9-00609744111A}"),
    FV_ROW("VPVideo", "{5A9B6A40-1A22-11D1-BAD9-00609744111A}"),
    FV_ROW("VPVBI", "{5A9B6A41-1A22-11D1-BAD9-00609744111A}"),
    FV_ANALOG("AnalogVideo_NTSC_M", "0482DDE2"), FV_ANALOG("AnalogVideo_PAL_B", "0482DDE5"),
    FV_ANALOG("AnalogVideo_PAL_D", "0482DDE6"), FV_ANALOG("AnalogVideo_PAL_G", "0482DDE7"),
    FV_ANALOG("AnalogVideo_PAL_H", "0482DDE8"), FV_ANALOG("AnalogVideo_PAL_I", "0482DDE9"),
    FV_ANALOG("AnalogVideo_PAL_M", "0482DDEA"), FV_ANALOG("AnalogVideo_PAL_N", "0482DDEB"),
    FV_ANALOG("AnalogVideo_PAL_N_COMBO", "0482DDEC"), FV_ANALOG("AnalogVideo_SECAM_B", "0482DDF0"),
    FV_ANALOG("AnalogVideo_SECAM_D", "0482DDF1"), FV_ANALOG("AnalogVideo_SECAM_G", "0482DDF2"),
    FV_ANALOG("AnalogVideo_SECAM_H", "0482DDF3"), FV_ANALOG("AnalogVideo_SECAM_K", "0482DDF4"),
    FV_ANALOG("AnalogVideo_SECAM_K1", "0482DDF5"), FV_ANALOG("AnalogVideo_SECAM_L", "0482DDF6"),
    FV_E06D("MPEG2_VIDEO", "E06D8026"), FV_E06D("MPEG2_PROGRAM", "E06D8022"), FV_E06D("MPEG2_TRANSPORT", "E06D8023"),
    FV_E06D("MPEG2_AUDIO", "E06D802B"), FV_E06D("DOLBY_AC3", "E06D802C"), FV_E06D("DVD_SUBPICTURE", "E06D802D"),
    FV_E06D("DVD_LPCM_AUDIO", "E06D8032"), FV_E06D("DTS", "E06D8033"), FV_E06D("SDDS", "E06D8034"),
    FV_E06D("PCI", "E06D802F"), FV_E06D("DSI", "E06D8030"), FV_E06D("PROVIDER", "E06D8031"),
    FV_FOURCC("MS-MPEG4", "3234504D"), FV_FOURCC("DIVX", "58564944"), FV_FOURCC("VOXWARE_MetaSound", "00000075"),
};
// Adding or removing a subtype row stops the build until this count is changed too, so a row lost
// by accident while editing cannot go unnoticed.
static_assert(std::size(kSubTypes) == 97);

// One row of the wave format table, keyed by the 16-bit wFormatTag rather than a GUID.
struct TagLabel {
  WORD Tag;
  const char* Text;
};

// Names for the wFormatTag of a wave format block. The text need not be unique: 0x62 and 0x75 both
// read VOXWARE, so a name cannot be turned back into a tag.
const TagLabel kWaveTags[] = {
    {0x1, "PCM"}, {0x2, "ADPCM"}, {0x3, "IEEE_FLOAT"}, {0x5, "IBM_CVSD"}, {0x6, "ALAW"}, {0x7, "MULAW"},
    {0x10, "OKI_ADPCM"}, {0x11, "DVI_ADPCM"}, {0x12, "MEDIASPACE_ADPCM"}, {0x13, "SIERRA_ADPCM"},
    {0x14, "G723_ADPCM"}, {0x15, "DIGISTD"}, {0x16, "DIGIFIX"}, {0x17, "DIALOGIC_OKI_ADPCM"},
    {0x18, "MEDIAVISION_ADPCM"}, {0x20, "YAMAHA_ADPCM"}, {0x21, "SONARC"}, {0x22, "DSPGROUP_TRUESPEECH"},
    {0x23, "ECHOSC1"}, {0x24, "AUDIOFILE_AF36"}, {0x25, "APTX"}, {0x26, "AUDIOFILE_AF10"}, {0x30, "DOLBY_AC2"},
    {0x31, "GSM610"}, {0x32, "MSNAUDIO"}, {0x33, "ANTEX_ADPCME"}, {0x34, "CONTROL_RES_VQLPC"},
    {0x35, "DIGIREAL"}, {0x36, "DIGIADPCM"}, {0x37, "CONTROL_RES_CR10"}, {0x38, "NMS_VBXADPCM"},
    {0x39, "CS_IMAADPCM"}, {0x3A, "ECHOSC3"}, {0x3B, "ROCKWELL_ADPCM"}, {0x3C, "ROCKWELL_DIGITALK"},
    {0x3D, "XEBEC"}, {0x40, "G721_ADPCM"}, {0x41, "G728_CELP"}, {0x50, "MPEG"}, {0x55, "MPEGLAYER3"},
    {0x60, "CIRRUS"}, {0x61, "ESPCM"}, {0x62, "VOXWARE"}, {0x63, "CANOPUS_ATRAC"}, {0x64, "G726_ADPCM"},
    {0x65, "G722_ADPCM"}, {0x66, "DSAT"}, {0x67, "DSAT_DISPLAY"}, {0x75, "VOXWARE"}, {0x80, "SOFTSOUND"},
    {0x100, "RHETOREX_ADPCM"}, {0x200, "CREATIVE_ADPCM"}, {0x202, "CREATIVE_FASTSPEECH8"},
    {0x203, "CREATIVE_FASTSPEECH10"}, {0x220, "QUARTERDECK"}, {0x300, "FM_TOWNS_SND"}, {0x400, "BTV_DIGITAL"},
    {0x1000, "OLIGSM"}, {0x1001, "OLIADPCM"}, {0x1002, "OLICELP"}, {0x1003, "OLISBC"}, {0x1004, "OLIOPR"},
    {0x1100, "LH_CODEC"}, {0x1400, "NORRIS"},
};
static_assert(std::size(kWaveTags) == 64);

// The format GUIDs tell FormatPart how the bytes behind pbFormat are laid out. A block must not be
// read under a layout other than the one its formattype names.
constexpr GUID kFormatVideoInfo = GUID::Literal("{05589F80-C356-11CE-BF01-00AA0055595A}");
constexpr GUID kFormatWaveFormatEx = GUID::Literal("{05589F81-C356-11CE-BF01-00AA0055595A}");
constexpr GUID kFormatMPEGVideo = GUID::Literal("{05589F82-C356-11CE-BF01-00AA0055595A}");
constexpr GUID kFormatMPEGStreams = GUID::Literal("{05589F83-C356-11CE-BF01-00AA0055595A}");
constexpr GUID kFormatDvInfo = GUID::Literal("{05589F84-C356-11CE-BF01-00AA0055595A}");
constexpr GUID kFormatVideoInfo2 = GUID::Literal("{F72A76A0-EB0A-11D0-ACE4-0000C0CC16BA}");
constexpr GUID kFormatMPEG2Video = GUID::Literal("{E06D80E3-DB46-11CF-B4D1-00805F6CBBEA}");
constexpr GUID kFormatDolbyAC3 = GUID::Literal("{E06D80E4-DB46-11CF-B4D1-00805F6CBBEA}");
constexpr GUID kFormatMPEG2Audio = GUID::Literal("{E06D80E5-DB46-11CF-B4D1-00805F6CBBEA}");
constexpr GUID kFormatDVDLPCMAudio = GUID::Literal("{E06D80E6-DB46-11CF-B4D1-00805F6CBBEA}");

// Where the bitmap header sits in the video format blocks.
constexpr std::size_t kVideoInfoHeaderOffset = 48;
// VIDEOINFOHEADER2 has 24 more bytes of interlace, copy protection, aspect ratio and control
// fields ahead of the bitmap header, hence 48 + 24 = 72.
constexpr std::size_t kVideoInfoHeader2Offset = 72;
// Size of the fixed BITMAPINFOHEADER, without any colour table or codec data that may follow.
// BitmapText uses it as the least number of bytes that must remain after the offset.
constexpr std::size_t kBitmapInfoHeaderSize = 40;

template <std::size_t N>
String LabelOf(const Label (&table)[N], const GUID& id) {
  // N is deduced from the array argument, so one template serves both GUID tables and the scan
  // cannot run past the end of either.
  for (const Label& l : table)
    if (l.Id == id)
      return l.Text;
  // The fallback carries its own trailing blank, which shows up in the finished description before
  // the next separator. Anything that compares the output text has to allow for it.
  return "UnKnown ";
}

// Works like LabelOf but compares tags. A tag that is not in the table, such as 0xFFFE, gives
// "Unknown", here without a trailing blank.
String WaveTagLabel(WORD tag) {
  for (const TagLabel& t : kWaveTags)
    if (t.Tag == tag)
      return t.Text;
  return "Unknown";
}

// Copies a value out of a raw format block. It checks no bounds: the caller must already know that
// offset + sizeof(T) bytes are there. T must be trivially copyable.
template <class T>
T ReadAt(const BYTE* p, std::size_t offset) {
  T v;
  // memcpy is used instead of a pointer cast because the format block is plain bytes, and a cast
  // would assume an alignment and an object type that the block does not promise.
  std::memcpy(&v, p + offset, sizeof v);
  return v;
}

// The bitmap header text, read only when the block holds the whole header.
String BitmapText(const AM_MEDIA_TYPE& mt, std::size_t offset, const char* fmt) {
  // With the two offsets in use, the block must hold at least 48 + 40 = 88 or 72 + 40 = 112 bytes.
  // A missing or shorter block yields empty text, and the caller's prefix then stands alone.
  if (!mt.pbFormat || mt.cbFormat < offset + kBitmapInfoHeaderSize)
    return String();
  const BYTE* bmi = mt.pbFormat + offset;
  // Offsets within BITMAPINFOHEADER: compression code at 16, width at 4, height at 8, bit count at
  // 14. Width and height are read as signed because a top-down bitmap has a negative height, which
  // is printed with its sign. The argument order must match the placeholders in fmt.
  return Format(fmt, {DSGetFOURCC(ReadAt<DWORD>(bmi, 16)), ReadAt<std::int32_t>(bmi, 4),
                      ReadAt<std::int32_t>(bmi, 8), static_cast<Integer>(ReadAt<WORD>(bmi, 14))});
}

// Turns formattype into a name and, for the video and wave layouts, adds details read from the
// block. The other known types give a bare name, and their bytes are not touched.
String FormatPart(const AM_MEDIA_TYPE& mt) {
  const GUID& f = mt.formattype;
  if (f == kFormatVideoInfo)
    return "VideoInfo " + BitmapText(mt, kVideoInfoHeaderOffset, "%s %dx%d, %d bits");
  if (f == kFormatVideoInfo2)
    return "VideoInfo2 " + BitmapText(mt, kVideoInfoHeader2Offset, "%s %dx%d, %d bits");
  // The prefix is built before the size check, so a wave type with a missing or short block still
  // says "WaveFormatEx: " with nothing after it.
  if (f == kFormatWaveFormatEx) {
    String s = "WaveFormatEx: ";
    // wFormatTag .. wBitsPerSample: the first 16 bytes of the record.
    if (mt.pbFormat && mt.cbFormat >= 16) {
      const auto* w = mt.pbFormat;
      // WAVEFORMATEX offsets: tag 0, channels 2, sample rate 4, bits per sample 14. The last field
      // ends at byte 16, which is why the check above asks for 16 and not for the trailing cbSize.
      // The fields are printed as rate, bits, channels, which is not their order in memory.
      s += WaveTagLabel(ReadAt<WORD>(w, 0)) +
           Format(", %d Hertz, %d Bits, %d Channels",
                  {static_cast<Integer>(ReadAt<DWORD>(w, 4)), static_cast<Integer>(ReadAt<WORD>(w, 14)),
                   static_cast<Integer>(ReadAt<WORD>(w, 2))});
    }
    return s;
  }
  // MPEG1VIDEOINFO begins with a complete VIDEOINFOHEADER, so the bitmap header is found at the
  // same offset 48.
  if (f == kFormatMPEGVideo)
    return "MPEGVideo " + BitmapText(mt, kVideoInfoHeaderOffset, "%s %dX%d, %d bits");
  if (f == kFormatMPEG2Video)
    return "MPEGStreams " + BitmapText(mt, kVideoInfoHeader2Offset, "%s %dX%d, %d bits");
  if (f == kFormatDvInfo)
    return "DvInfo";
  if (f == kFormatMPEGStreams)
    return "MPEGStreams";
  if (f == kFormatDolbyAC3)
    return "DolbyAC3";
  if (f == kFormatMPEG2Audio)
    return "MPEG2Audio";
  if (f == kFormatDVDLPCMAudio)
    return "DVD_LPCMAudio";
  // Reached for any formattype not compared above, including GUID_NULL. The block is left unread
  // since its layout is not known here.
  return "Unknown";
}

}  // namespace

// Joins three independent look-ups, so an unknown part does not hide the others. PCM sound at CD
// quality reads "Major Type: Audio - Sub Type: PCM Format: WaveFormatEx: PCM, 44100 Hertz, 16
// Bits, 2 Channels".
String DSGetMediaTypeDescription(const AM_MEDIA_TYPE& mt) {
  return "Major Type: " + LabelOf(kMajorTypes, mt.majortype) + " - Sub Type: " + LabelOf(kSubTypes, mt.subtype) +
         " Format: " + FormatPart(mt);
}

// Probes the object with each known interface identifier in table order and appends the names it
// answers to. The list is not cleared first, so earlier lines stay. With a null object or list
// nothing happens.
void DSGetInterfaceNames(IInterface* obj, TStringList* names) {
  if (!obj || !names)
    return;
  std::size_t count = 0;
  // InterfaceTable returns the rows and sets count through its reference parameter, so it must be
  // called before the loop reads count.
  const dsnames::InterfaceRow* rows = dsnames::InterfaceTable(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (rows[i].IID == GUID_NULL)
      continue;  // a row without a known identifier names nothing
    // The try block sits inside the loop so that one raising row does not end the probing of the
    // rows after it.
    try {
      void* p = nullptr;
      if (obj->QueryInterface(rows[i].IID, &p) == S_OK && p) {
        // A successful QueryInterface hands over a reference. It is given back at once, before
        // Add, because only the fact of the answer matters; a raising Add therefore cannot leak
        // it.
        static_cast<IInterface*>(p)->_Release();
        names->Add(rows[i].Name);
      }
    } catch (...) {
      // A foreign object that raises in QueryInterface skips that row.
    }
  }
}
