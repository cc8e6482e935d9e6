// Profiles: the profile XML (PRX) read with expat and written back, the
// system profiles of this run time and the profile manager.
#include <expat.h>

#include <charconv>
#include <cstring>

#include "platform/wmf/WmfInternal.h"

namespace wmf {
namespace {

// Depth counts the root as 1, and the deepest element that is read, waveformatex, sits at 4, so
// the limit only stops input nested far beyond a profile.
constexpr int PrxMaxDepth = 32;

// The whole text must be one decimal number: null, empty text, trailing characters ("12x"), values
// below -1 and values above max all fail and leave out untouched. With max 0xFFFFFFFF, "-1" gives
// 4294967295; with max 127 it gives 127.
bool PrxNumber(const char* text, std::uint64_t max, std::uint64_t& out) {
  if (!text || !*text)
    return false;
  const char* end = text + std::strlen(text);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(text, end, v);
  // The sign is tested before the cast to unsigned, because -1 cast first would become the largest
  // 64-bit value and fail the max test.
  if (ec != std::errc() || p != end || v < -1 || (v >= 0 && static_cast<std::uint64_t>(v) > max))
    return false;
  out = v < 0 ? max : static_cast<std::uint64_t>(v);  // -1: "as large as allowed"
  return true;
}

bool PrxGuid(const char* text, GUID& out) {
  if (!text)
    return false;
  return GUID::TryParse(std::string_view(text), &out);
}

// Turns pairs of hex digits into bytes, so "0A1F" gives 0x0A, 0x1F. Null or empty text succeeds
// with no bytes, which makes the attribute optional. At most 8192 digits, or 4096 bytes, are
// taken. After a failure out may hold the pairs decoded so far.
bool PrxHex(const char* text, std::vector<BYTE>& out) {
  out.clear();
  const std::size_t n = text ? std::strlen(text) : 0;
  if (n % 2 != 0 || n > 2 * 4096)
    return false;
  for (std::size_t i = 0; i < n; i += 2) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(text + i, text + i + 2, v, 16);
    // from_chars stops at the first character that is no hex digit without reporting an error:
    // "1G" yields 1 with p one short of the end. Only the test of p rejects such a pair.
    if (ec != std::errc() || p != text + i + 2)
      return false;
    out.push_back(static_cast<BYTE>(v));
  }
  return true;
}

// expat passes attributes as name, value, name, value and a closing null, hence the step of 2. The
// result points into expat's own data, so handlers convert or copy it before they return.
const char* PrxAttr(const XML_Char** attrs, const char* name) {
  for (int i = 0; attrs[i]; i += 2)
    if (std::strcmp(attrs[i], name) == 0)
      return attrs[i + 1];
  return nullptr;
}

// What PrxStart and PrxEnd share, passed to them as expat's user data. A stream is kept here from
// its start tag to its end tag and joins profile->Streams only at the end tag, so a stream that
// fails halfway is never added.
struct PrxState {
  Ref<TWmfProfile> profile;
  Ref<TWmfStreamConfig> stream;  // the stream being read
  // Reset for each streamconfig and set by its waveformatex; PrxEnd demands it of audio streams.
  bool haveWave = false;
  int depth = 0;
  bool rootSeen = false;
  bool failed = false;
  XML_Parser parser = nullptr;

  // Stopping with XML_FALSE cannot be resumed. expat may still deliver a handler call after the
  // stop, so both handlers test failed first.
  void Fail() {
    failed = true;
    XML_StopParser(parser, XML_FALSE);
  }
};

// An element counts only when both its name and its depth fit: profile at 1, streamconfig at 2,
// wmmediatype at 3, waveformatex at 4. Below the root, anything else is skipped without an error,
// though it still counts towards the depth.
void XMLCALL PrxStart(void* user, const XML_Char* name, const XML_Char** attrs) {
  auto& st = *static_cast<PrxState*>(user);
  if (st.failed)
    return;
  // Counted before any element is examined, so that the decrement in PrxEnd balances it for
  // skipped elements too.
  if (++st.depth > PrxMaxDepth)
    return st.Fail();
  const std::string el(name);
  if (st.depth == 1) {
    if (el != "profile" || st.rootSeen)
      return st.Fail();
    st.rootSeen = true;
    std::uint64_t v = 0;
    // The root's attributes are optional; an absent one leaves the value the new profile was
    // created with.
    if (const char* ver = PrxAttr(attrs, "version")) {
      if (!PrxNumber(ver, 0x7FFFFFFF, v))
        return st.Fail();
      st.profile->Version = static_cast<WMT_VERSION>(v);
    }
    if (const char* n = PrxAttr(attrs, "name"))
      st.profile->Name = ToU16(n);
    if (const char* d = PrxAttr(attrs, "description"))
      st.profile->Description = ToU16(d);
    return;
  }
  if (el == "streamconfig" && st.depth == 2) {
    Ref<TWmfStreamConfig> s(Create<TWmfStreamConfig>());
    std::uint64_t v = 0;
    // majortype and streamnumber are required: PrxAttr returns null for an absent one, and PrxGuid
    // and PrxNumber both refuse null.
    if (!PrxGuid(PrxAttr(attrs, "majortype"), s->StreamType))
      return st.Fail();
    if (!PrxNumber(PrxAttr(attrs, "streamnumber"), 127, v) || v < 1)
      return st.Fail();
    s->Number = static_cast<WORD>(v);
    // Numbers must be unique within the profile. Comparing with Streams is enough, because a
    // streamconfig is read only at depth 2 and any earlier one has been closed and added by then.
    for (const auto& o : st.profile->Streams)
      if (o->Number == s->Number)
        return st.Fail();
    if (const char* n = PrxAttr(attrs, "streamname"))
      s->Name = ToU16(n);
    if (const char* n = PrxAttr(attrs, "inputname"))
      s->Connection = ToU16(n);
    if (const char* b = PrxAttr(attrs, "bitrate")) {
      if (!PrxNumber(b, 0xFFFFFFFF, v))
        return st.Fail();
      s->Bitrate = static_cast<DWORD>(v);
    }
    if (const char* b = PrxAttr(attrs, "bufferwindow")) {
      if (!PrxNumber(b, 0xFFFFFFFF, v))
        return st.Fail();
      s->BufferWindow = static_cast<DWORD>(v);
    }
    // The major type is held both by the stream and by its media type. It is set here because the
    // waveformatex branch later takes over only the format bytes.
    s->Type.majortype = s->StreamType;
    st.stream = s;
    st.haveWave = false;
    return;
  }
  // An open stream is required because depth 3 can also be reached inside a skipped element.
  if (el == "wmmediatype" && st.depth == 3 && st.stream) {
    std::uint64_t v = 0;
    if (!PrxGuid(PrxAttr(attrs, "subtype"), st.stream->Type.subtype))
      return st.Fail();
    if (const char* f = PrxAttr(attrs, "bfixedsizesamples")) {
      if (!PrxNumber(f, 1, v))
        return st.Fail();
      st.stream->Type.fixedSizeSamples = v != 0;
    }
    if (const char* f = PrxAttr(attrs, "btemporalcompression")) {
      if (!PrxNumber(f, 1, v))
        return st.Fail();
      st.stream->Type.temporalCompression = v != 0;
    }
    if (const char* f = PrxAttr(attrs, "lsamplesize")) {
      if (!PrxNumber(f, 0xFFFFFFFF, v))
        return st.Fail();
      st.stream->Type.sampleSize = static_cast<ULONG>(v);
    }
    return;
  }
  if (el == "waveformatex" && st.depth == 4 && st.stream) {
    WAVEFORMATEX wf{};
    std::uint64_t v[6] = {};
    const char* names[6] = {"wFormatTag", "nChannels", "nSamplesPerSec", "nAvgBytesPerSec", "nBlockAlign",
                            "wBitsPerSample"};
    const std::uint64_t max[6] = {0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 0xFFFF};
    // All six attributes are required. Each limit is the width of its target field, so the casts
    // below lose nothing.
    for (int i = 0; i < 6; ++i)
      if (!PrxNumber(PrxAttr(attrs, names[i]), max[i], v[i]))
        return st.Fail();
    wf.wFormatTag = static_cast<WORD>(v[0]);
    wf.nChannels = static_cast<WORD>(v[1]);
    wf.nSamplesPerSec = static_cast<DWORD>(v[2]);
    wf.nAvgBytesPerSec = static_cast<DWORD>(v[3]);
    wf.nBlockAlign = static_cast<WORD>(v[4]);
    wf.wBitsPerSample = static_cast<WORD>(v[5]);
    std::vector<BYTE> extra;
    if (!PrxHex(PrxAttr(attrs, "codecdata"), extra))
      return st.Fail();
    // Only the format bytes of t are used. The subtype, flags and sample size already read from
    // wmmediatype stay as the text gave them.
    const TWmfMediaType t =
        TWmfMediaType::FromWave(wf, extra.data(), extra.size(), st.stream->Type.subtype);
    st.stream->Type.formattype = WMFORMAT_WaveFormatEx;
    st.stream->Type.format = t.format;
    st.haveWave = true;
    return;
  }
}

void XMLCALL PrxEnd(void* user, const XML_Char* name) {
  auto& st = *static_cast<PrxState*>(user);
  if (st.failed)
    return;
  // depth is still that of the element being closed, as the decrement comes last.
  if (st.depth == 2 && st.stream && std::strcmp(name, "streamconfig") == 0) {
    if (st.stream->StreamType == WMMEDIATYPE_Audio && !st.haveWave)
      return st.Fail();
    st.profile->Streams.push_back(st.stream);
    // With no open stream, later wmmediatype or waveformatex elements outside a streamconfig
    // cannot alter this one.
    st.stream = nullptr;
  }
  --st.depth;
}

// Makes text fit for a double-quoted attribute. Tab, line feed and carriage return become
// character references because an XML parser turns the raw characters into spaces in attribute
// values. Apostrophes need no escape inside double quotes.
std::string PrxEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

HRESULT ParseProfileXml(std::u16string_view text, Ref<TWmfProfile>& out) {
  // out stays null on each failure path and is set only after the whole text has been accepted, so
  // callers never see a half-read profile.
  out = nullptr;
  if (!text.empty() && text.front() == 0xFEFF)
    text.remove_prefix(1);
  const std::string utf8 = FromU16(text);
  // The limit of 16777216 bytes also keeps the size within the int that XML_Parse takes.
  if (utf8.size() > (1u << 24))
    return NS_E_INVALID_PROFILE;
  PrxState st;
  st.profile = Ref<TWmfProfile>(Create<TWmfProfile>());
  XML_Parser p = XML_ParserCreate("UTF-8");
  if (!p)
    return E_OUTOFMEMORY;
  st.parser = p;
  // st lives on the stack and the handlers reach it by pointer; the parser is freed before this
  // function returns.
  XML_SetUserData(p, &st);
  XML_SetElementHandler(p, &PrxStart, &PrxEnd);
  // The text goes in as one final piece (XML_TRUE), so a document that breaks off is reported as
  // an error.
  const XML_Status status = XML_Parse(p, utf8.data(), static_cast<int>(utf8.size()), XML_TRUE);
  XML_ParserFree(p);
  if (status != XML_STATUS_OK || st.failed || !st.rootSeen)
    return NS_E_INVALID_PROFILE;
  out = st.profile;
  return S_OK;
}

std::u16string ProfileToXml(const TWmfProfile& profile) {
  // Writes the elements at the depths PrxStart expects, with the attribute names it looks up.
  // storageformat is written but not read back there.
  std::string x = "<profile version=\"" + std::to_string(profile.Version) + "\" storageformat=\"1\" name=\"" +
                  PrxEscape(FromU16(profile.Name)) + "\" description=\"" + PrxEscape(FromU16(profile.Description)) +
                  "\">\r\n";
  for (const auto& s : profile.Streams) {
    x += "  <streamconfig majortype=\"" + GUIDToString(s->StreamType) + "\" streamnumber=\"" +
         std::to_string(s->Number) + "\" streamname=\"" + PrxEscape(FromU16(s->Name)) + "\" inputname=\"" +
         PrxEscape(FromU16(s->Connection)) + "\" bitrate=\"" + std::to_string(s->Bitrate) + "\" bufferwindow=\"" +
         std::to_string(s->BufferWindow) + "\">\r\n";
    x += "    <wmmediatype subtype=\"" + GUIDToString(s->Type.subtype) + "\" bfixedsizesamples=\"" +
         std::to_string(s->Type.fixedSizeSamples ? 1 : 0) + "\" btemporalcompression=\"" +
         std::to_string(s->Type.temporalCompression ? 1 : 0) + "\" lsamplesize=\"" +
         std::to_string(s->Type.sampleSize) + "\">\r\n";
    // The size test must come before Wave() and the subtraction below, which would wrap around for
    // a shorter format. Streams with another format get a wmmediatype without a waveformatex.
    if (s->Type.formattype == WMFORMAT_WaveFormatEx && s->Type.format.size() >= sizeof(WAVEFORMATEX)) {
      const WAVEFORMATEX wf = s->Type.Wave();
      static const char digits[] = "0123456789ABCDEF";
      std::string hex;
      // cbSize is what the header claims and the subtraction is what is really there; the smaller
      // one counts. With cbSize 10 and 4 bytes after the header, 4 are written.
      const std::size_t extra = std::min<std::size_t>(wf.cbSize, s->Type.format.size() - sizeof wf);
      for (std::size_t i = 0; i < extra; ++i) {
        const BYTE b = s->Type.format[sizeof wf + i];
        // High half first, so 0x1F becomes "1F", the order PrxHex reads.
        hex += digits[b >> 4];
        hex += digits[b & 15];
      }
      x += "      <waveformatex wFormatTag=\"" + std::to_string(wf.wFormatTag) + "\" nChannels=\"" +
           std::to_string(wf.nChannels) + "\" nSamplesPerSec=\"" + std::to_string(wf.nSamplesPerSec) +
           "\" nAvgBytesPerSec=\"" + std::to_string(wf.nAvgBytesPerSec) + "\" nBlockAlign=\"" +
           std::to_string(wf.nBlockAlign) + "\" wBitsPerSample=\"" + std::to_string(wf.wBitsPerSample) +
           "\" codecdata=\"" + hex + "\"/>\r\n";
    }
    x += "    </wmmediatype>\r\n  </streamconfig>\r\n";
  }
  x += "</profile>\r\n";
  return ToU16(x);
}

// ------------------------------------------------------------ system profiles
const std::vector<TWmfSystemProfile>& SystemProfiles() {
  // Each row holds name, format tag, channels, sample rate and bits per second. A row's position
  // is its index in LoadSystemProfile and the last byte of its id, so inserting or reordering rows
  // changes which profile an id means. PCM rates are computed: 44100 frames of 4 bytes of 8 bits
  // are 1411200.
  static const std::vector<TWmfSystemProfile> list = {
      {"WMA 2, 32 kbps, 44.1 kHz, stereo", 0x0161, 2, 44100, 32000},
      {"WMA 2, 48 kbps, 44.1 kHz, stereo", 0x0161, 2, 44100, 48000},
      {"WMA 2, 64 kbps, 44.1 kHz, stereo", 0x0161, 2, 44100, 64000},
      {"WMA 2, 96 kbps, 44.1 kHz, stereo", 0x0161, 2, 44100, 96000},
      {"WMA 2, 128 kbps, 44.1 kHz, stereo", 0x0161, 2, 44100, 128000},
      {"WMA 2, 160 kbps, 44.1 kHz, stereo", 0x0161, 2, 44100, 160000},
      {"WMA 2, 192 kbps, 44.1 kHz, stereo", 0x0161, 2, 44100, 192000},
      {"WMA 2, 128 kbps, 48 kHz, stereo", 0x0161, 2, 48000, 128000},
      {"WMA 2, 192 kbps, 48 kHz, stereo", 0x0161, 2, 48000, 192000},
      {"WMA 2, 24 kbps, 22.05 kHz, mono", 0x0161, 1, 22050, 24000},
      {"WMA 2, 32 kbps, 22.05 kHz, mono", 0x0161, 1, 22050, 32000},
      {"PCM, 44.1 kHz, 16 bit, stereo", WAVE_FORMAT_PCM, 2, 44100, 44100 * 4 * 8},
      {"PCM, 48 kHz, 16 bit, stereo", WAVE_FORMAT_PCM, 2, 48000, 48000 * 4 * 8},
  };
  return list;
}

// Builds a new profile at each call, so changes a caller makes do not reach the table. It has one
// audio stream, number 1.
Ref<TWmfProfile> MakeAudioProfile(const TWmfSystemProfile& p) {
  Ref<TWmfProfile> profile(Create<TWmfProfile>());
  profile->Name = ToU16(p.name);
  Ref<TWmfStreamConfig> s(Create<TWmfStreamConfig>());
  s->StreamType = WMMEDIATYPE_Audio;
  s->Number = 1;
  s->Name = u"Audio Stream";
  s->Connection = u"Audio";
  s->Bitrate = p.bitrate;
  WAVEFORMATEX wf{};
  wf.wFormatTag = p.formatTag;
  wf.nChannels = p.channels;
  wf.nSamplesPerSec = p.rate;
  // Bits to bytes: 128000 gives 16000, and stereo PCM at 44.1 kHz gives 176400, which is 44100
  // times its block of 4.
  wf.nAvgBytesPerSec = p.bitrate / 8;
  wf.wBitsPerSample = 16;
  wf.nBlockAlign = p.formatTag == WAVE_FORMAT_PCM ? static_cast<WORD>(2 * p.channels) : 0;
  // Every tag other than PCM is given the WMAudioV2 subtype, so a row with a further format needs
  // a case here.
  const GUID subtype = p.formatTag == WAVE_FORMAT_PCM ? WMMEDIASUBTYPE_PCM : WMMEDIASUBTYPE_WMAudioV2;
  s->Type = TWmfMediaType::FromWave(wf, nullptr, 0, subtype);
  profile->Streams.push_back(s);
  return profile;
}

// ------------------------------------------------------------ profile manager
namespace {

// {5B0C6B70-7A3E-4D57-8646-0000000000xx}, xx the index: the system profiles' ids.
GUID WmfSystemProfileId(DWORD index) {
  GUID g = GUID::Literal("{5B0C6B70-7A3E-4D57-8646-000000000000}");
  // Only the low 8 bits of the index are kept, so ids are distinct for up to 256 profiles. Index
  // 12 ends in 0C.
  g.D4[7] = static_cast<std::uint8_t>(index);
  return g;
}

// Holds no data of its own: system profiles come from the static table, and each load creates a
// new object whose reference passes to the caller through detach().
class TWmfProfileManager : public TInterfacedObject, public IWMProfileManager {
public:
  FV_INTERFACES(IWMProfileManager)
  HRESULT CreateEmptyProfile(WMT_VERSION dwVersion, IWMProfile** pp) override {
    if (!pp)
      return E_POINTER;
    Ref<TWmfProfile> p(Create<TWmfProfile>());
    p->Version = dwVersion;
    *pp = Ref<IWMProfile>(p.get()).detach();
    return S_OK;
  }
  HRESULT LoadProfileByID(REFGUID id, IWMProfile** pp) override {
    if (!pp)
      return E_POINTER;
    *pp = nullptr;
    // Ids are not stored; each index's id is rebuilt and compared, and a match is loaded by index.
    for (DWORD i = 0; i < SystemProfiles().size(); ++i)
      if (WmfSystemProfileId(i) == id)
        return LoadSystemProfile(i, pp);
    return NS_E_INVALID_PROFILE;
  }
  HRESULT LoadProfileByData(LPCWSTR text, IWMProfile** pp) override {
    if (!pp)
      return E_POINTER;
    *pp = nullptr;
    if (!text)
      return E_INVALIDARG;
    Ref<TWmfProfile> p;
    // The text is taken up to its terminating null, as there is no length parameter.
    const HRESULT hr = ParseProfileXml(text, p);
    if (Failed(hr))
      return hr;
    *pp = Ref<IWMProfile>(p.get()).detach();
    return S_OK;
  }
  HRESULT SaveProfile(IWMProfile* profile, WCHAR* text, DWORD* length) override {
    if (!profile || !length)
      return E_POINTER;
    // ProfileToXml reads the fields of a TWmfProfile, while the caller passes only the interface,
    // so the content is first copied into one.
    Ref<TWmfProfile> copy = CopyProfile(profile);
    if (!copy)
      return E_INVALIDARG;
    return CopyOutText(ProfileToXml(*copy), text, length);
  }
  HRESULT GetSystemProfileCount(DWORD* count) override {
    if (!count)
      return E_POINTER;
    *count = static_cast<DWORD>(SystemProfiles().size());
    return S_OK;
  }
  HRESULT LoadSystemProfile(DWORD index, IWMProfile** pp) override {
    if (!pp)
      return E_POINTER;
    *pp = nullptr;
    if (index >= SystemProfiles().size())
      return E_INVALIDARG;
    *pp = Ref<IWMProfile>(MakeAudioProfile(SystemProfiles()[index]).get()).detach();
    return S_OK;
  }
};

}  // namespace

HRESULT CreateProfileManager(IWMProfileManager** pp) {
  if (!pp)
    return E_POINTER;
  *pp = Ref<IWMProfileManager>(Create<TWmfProfileManager>()).detach();
  return S_OK;
}

}  // namespace wmf
