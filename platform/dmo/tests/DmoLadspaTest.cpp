// The LADSPA plugins of the machine as DMOs, against the plugin SDK's own
// tools (analyseplugin, applyplugin) and ffmpeg's ladspa filter.
#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <set>

#include "platform/dmo/tests/DmoTestUtil.h"

using namespace dmotest;

// The leak check of the sanitizer run passes over blocks that the effect
// plugins themselves keep (their libraries stay loaded); nothing of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:/usr/lib/ladspa/\n"; }

namespace {

struct AnalysedPort {
  std::string Name, Kind;  // Kind: the text after "input, control, "
};
// Controls keeps the control inputs in the order the tool lists them, so the index in this vector
// can serve as the parameter index of the DMO. Control outputs are not recorded here.
struct AnalysedPlugin {
  std::string Name, Label, File;
  std::uint32_t Id = 0;
  int AudioIn = 0, AudioOut = 0;
  std::vector<AnalysedPort> Controls;
};

// Every plugin analyseplugin describes in /usr/lib/ladspa, by id (the first
// file that gives an id wins, as in our search: files in name order).
const std::map<std::uint32_t, AnalysedPlugin>& Analysed() {
  // The static is filled on the first call and reused after that, so the tests of one run share a
  // single pass over the plugin directory.
  static const std::map<std::uint32_t, AnalysedPlugin> all = [] {
    std::map<std::uint32_t, AnalysedPlugin> r;
    // The loop prints a FILE line ahead of each library's description, which is how the parser
    // below knows the library a plugin came from. LC_ALL=C makes the sort follow byte order
    // instead of the user's locale.
    const std::string text = DmoCapture(
        "cd /tmp && for f in $(ls /usr/lib/ladspa/*.so | LC_ALL=C sort); do echo \"FILE $f\"; analyseplugin \"$f\"; done");
    std::istringstream in(text);
    std::string line, file;
    AnalysedPlugin cur;
    bool have = false;
    // Stores the plugin gathered so far and clears it. Without a name line before it nothing is
    // stored, so the flush at the very first FILE line has no effect. An id already in the map
    // keeps its first entry.
    auto flush = [&] {
      if (have && !r.count(cur.Id))
        r[cur.Id] = cur;
      have = false;
      cur = AnalysedPlugin{};
    };
    std::smatch m;
    while (std::getline(in, line)) {
      // rfind with position 0 is a prefix test: it matches only at the start of the line.
      if (line.rfind("FILE ", 0) == 0) {
        flush();
        file = line.substr(5);
      } else if (std::regex_search(line, m, std::regex("^Plugin Name: \"(.*)\"$"))) {
        flush();
        have = true;
        cur.Name = m[1];
        cur.File = file;
      } else if (std::regex_search(line, m, std::regex("^Plugin Label: \"(.*)\"$"))) {
        cur.Label = m[1];
      } else if (std::regex_search(line, m, std::regex("^Plugin Unique ID: ([0-9]+)"))) {
        cur.Id = static_cast<std::uint32_t>(std::stoul(m[1]));
      } else if (std::regex_search(line, m, std::regex("\"(.*)\" (input|output), (audio|control)(, )?(.*)$"))) {
        // A line such as "Feedback" input, control, 0 to 100, default 0 gives m[1] the port name,
        // m[2] input, m[3] control and m[5] the text "0 to 100, default 0". Audio ports are merely
        // counted.
        if (m[3] == "audio")
          (m[2] == "input" ? cur.AudioIn : cur.AudioOut)++;
        else if (m[2] == "input")
          cur.Controls.push_back({m[1], m[5]});
      }
    }
    // The last plugin has no FILE or name line after it to trigger its flush.
    flush();
    return r;
  }();
  return all;
}

// Lists what DMOEnum returns as pairs of class id and name, in the enumerator's order. The
// defaults ask for audio effects, keyed ones included, without a type filter. If DMOEnum does not
// return S_OK the list is empty.
std::vector<std::pair<GUID, std::string>> EnumEffects(DWORD flags = DMO_ENUMF_INCLUDE_KEYED, DWORD cIn = 0,
                                                      const DMO_PARTIAL_MEDIATYPE* in = nullptr,
                                                      const GUID& category = DMOCATEGORY_AUDIO_EFFECT) {
  std::vector<std::pair<GUID, std::string>> r;
  Ref<IEnumDMO> e;
  if (DMOEnum(category, flags, cIn, in, 0, nullptr, reinterpret_cast<IEnumDMO**>(e.out())) != S_OK)
    return r;
  CLSID c;
  LPWSTR name = nullptr;
  DWORD got = 0;
  // Asks for one entry at a time. The name arrives in task memory that the caller must free, so it
  // is converted to a std::string first.
  while (e->Next(1, &c, &name, &got) == S_OK && got == 1) {
    r.emplace_back(c, com::FromWide(name));
    CoTaskMemFree(name);
  }
  return r;
}

class DmoLadspa : public ::testing::Test {
protected:
  void SetUp() override { StartDmoUnit(); }
};

TEST_F(DmoLadspa, EnumerationHoldsAnalysepluginsEffectsSortedByNameThenId) {
  std::vector<std::pair<std::string, std::uint32_t>> expected;
  for (const auto& [id, p] : Analysed())
    if ((p.AudioIn == 1 || p.AudioIn == 2) && p.AudioOut == p.AudioIn)
      expected.emplace_back(p.Name, id);
  // Pairs compare by name first and by id second, which is the order the enumeration is expected
  // to have.
  std::sort(expected.begin(), expected.end());
  // Guards against a missing tool or an empty plugin directory, where two empty lists would
  // compare equal and the test would pass without checking anything.
  ASSERT_GT(expected.size(), 100u);
  const auto listed = EnumEffects();
  std::vector<std::pair<std::string, std::uint32_t>> got;
  for (const auto& [clsid, name] : listed) {
    std::uint32_t id = 0;
    // Skips audio effects whose class id does not stand for a LADSPA plugin, so other registered
    // DMOs do not disturb the comparison.
    if (dmo::LadspaIdFromClassId(clsid, id))
      got.emplace_back(name, id);
  }
  EXPECT_EQ(expected, got);
  // The class id holds the plugin id; the name comes back by class.
  WCHAR name[80];
  ASSERT_EQ(S_OK, DMOGetName(dmo::LadspaClassId(1049), name));
  EXPECT_EQ("Stereo Amplifier", com::FromWide(name));
  // The id sits in the first field of the GUID in hexadecimal: 1049 is 0x419, hence 00000419.
  EXPECT_EQ("{00000419-4C41-4453-5041-444D4F46564C}", GUIDToString(dmo::LadspaClassId(1049)));
}

TEST_F(DmoLadspa, RegistryKeepsInProcessDmosWithTheirTypesAndKeys) {
  const GUID clsA = GUID::Literal("{6A1E0001-0000-4000-8000-0000000000A1}");
  const GUID clsB = GUID::Literal("{6A1E0001-0000-4000-8000-0000000000B2}");
  const DMO_PARTIAL_MEDIATYPE pcm{MEDIATYPE_Audio, MEDIASUBTYPE_PCM};
  const DMO_PARTIAL_MEDIATYPE video{MEDIATYPE_Video, GUID_NULL};
  ASSERT_EQ(S_OK, DMORegister(u"Zz Test Keyed", clsA, DMOCATEGORY_AUDIO_EFFECT, DMO_REGISTERF_IS_KEYED, 1, &pcm, 1,
                              &pcm));
  ASSERT_EQ(S_OK, DMORegister(u"Zz Test Video", clsB, DMOCATEGORY_VIDEO_EFFECT, 0, 1, &video, 1, &video));
  auto names = [](const std::vector<std::pair<GUID, std::string>>& l) {
    std::set<std::string> s;
    for (const auto& e : l)
      s.insert(e.second);
    return s;
  };
  EXPECT_TRUE(names(EnumEffects()).count("Zz Test Keyed"));
  // Flags of 0 leave out keyed DMOs, while the default flag used one line above includes them.
  EXPECT_FALSE(names(EnumEffects(0)).count("Zz Test Keyed"));
  EXPECT_FALSE(names(EnumEffects()).count("Zz Test Video"));
  // GUID_NULL as the category searches all categories, so the video effect shows up although it is
  // no audio effect.
  EXPECT_TRUE(names(EnumEffects(1, 0, nullptr, GUID_NULL)).count("Zz Test Video"));
  const DMO_PARTIAL_MEDIATYPE anyVideo{MEDIATYPE_Video, GUID_NULL};
  // With an input type given, the major type decides: the audio effects drop out and a single
  // entry remains. The GUID_NULL subtype works as a wildcard.
  const auto videoOnly = EnumEffects(1, 1, &anyVideo, GUID_NULL);
  ASSERT_EQ(1u, videoOnly.size());
  EXPECT_EQ(clsB, videoOnly[0].first);
  DMO_PARTIAL_MEDIATYPE in[4], out[4];
  ULONG nIn = 0, nOut = 0;
  // The arrays have room for four types, and the count returned is how many were filled in. Float
  // comes before PCM, and the checks below depend on that order.
  ASSERT_EQ(S_OK, DMOGetTypes(dmo::LadspaClassId(1049), 4, &nIn, in, 4, &nOut, out));
  EXPECT_EQ(2u, nIn);
  EXPECT_EQ(MEDIASUBTYPE_IEEE_FLOAT, in[0].subtype);
  EXPECT_EQ(MEDIASUBTYPE_PCM, in[1].subtype);
  EXPECT_EQ(S_OK, DMOUnregister(clsA, DMOCATEGORY_AUDIO_EFFECT));
  // Unregistering with GUID_NULL removes the class without naming its category; the line above
  // names it. Both entries must go, since the registry outlives this test's local variables.
  EXPECT_EQ(S_OK, DMOUnregister(clsB, GUID_NULL));
  EXPECT_FALSE(names(EnumEffects(1, 0, nullptr, GUID_NULL)).count("Zz Test Video"));
  WCHAR name[80];
  EXPECT_NE(S_OK, DMOGetName(clsA, name));
  // The media type helpers own their format blocks in task memory.
  const auto before = com::TaskMemLiveBlocks();
  AM_MEDIA_TYPE* a = nullptr;
  AM_MEDIA_TYPE* b = nullptr;
  ASSERT_EQ(S_OK, MoCreateMediaType(&a, 18));
  ASSERT_EQ(S_OK, MoDuplicateMediaType(&b, a));
  EXPECT_EQ(18u, b->cbFormat);
  // The duplicate has a format block of its own, so deleting the first media type leaves the
  // second one valid for its own delete.
  EXPECT_NE(a->pbFormat, b->pbFormat);
  EXPECT_EQ(S_OK, MoDeleteMediaType(a));
  EXPECT_EQ(S_OK, MoDeleteMediaType(b));
  EXPECT_EQ(before, com::TaskMemLiveBlocks());
}

// "0 to 2000, default 100" / "toggled, default 0" of analyseplugin.
void ExpectControlLike(const AnalysedPort& a, const MP_PARAMINFO& info, float value) {
  SCOPED_TRACE(a.Name);
  std::smatch m;
  EXPECT_EQ(a.Name, com::FromWide(info.szLabel));
  // A toggled port has no range in its text, so the range expression is tried only in the other
  // branch.
  if (a.Kind.find("toggled") != std::string::npos) {
    EXPECT_EQ(MPT_BOOL, info.mpType);
    EXPECT_EQ(MP_CAPS_CURVE_JUMP, info.mopCaps);
  } else {
    ASSERT_TRUE(std::regex_search(a.Kind, m, std::regex("^(-?[0-9.e+-]+) to (-?[0-9.e+-]+)")));
    // The tolerance grows with the value because the tool prints rounded decimals: for a limit of
    // 2000 it is 1e-4 * 2001, about 0.2.
    EXPECT_NEAR(std::stod(m[1]), info.mpdMinValue, 1e-4 * (1 + std::fabs(info.mpdMinValue)));
    EXPECT_NEAR(std::stod(m[2]), info.mpdMaxValue, 1e-4 * (1 + std::fabs(info.mpdMaxValue)));
    EXPECT_EQ(a.Kind.find("integer") != std::string::npos ? MPT_INT : MPT_FLOAT, info.mpType);
    EXPECT_EQ(0x1Fu, info.mopCaps);
  }
  ASSERT_TRUE(std::regex_search(a.Kind, m, std::regex("default (-?[0-9.e+-]+)")));
  EXPECT_NEAR(std::stod(m[1]), info.mpdNeutralValue, 1e-4 * (1 + std::fabs(info.mpdNeutralValue)));
  // This comparison is exact, as both values come from the DMO. It holds for an object whose
  // parameters have not been set yet, so call this before SetParam.
  EXPECT_EQ(info.mpdNeutralValue, value);
}

TEST_F(DmoLadspa, TapStereoEchoHasAnalysepluginsControlInputs) {
  const AnalysedPlugin& a = Analysed().at(2143);
  ASSERT_EQ("TAP Stereo Echo", a.Name);
  Ref<IMediaParamInfo> info;
  ASSERT_EQ(S_OK, CoCreateInstance(dmo::LadspaClassId(2143), nullptr, CLSCTX_INPROC, IMediaParamInfo::IID,
                                   reinterpret_cast<void**>(info.out())));
  // Queried from the same object, so the values read through params belong to the parameters that
  // info describes.
  Ref<IMediaParams> params;
  ASSERT_TRUE(Supports<IMediaParams>(info, params));
  DWORD count = 0;
  ASSERT_EQ(S_OK, info->GetParamCount(&count));
  // An assertion rather than an expectation, because the loop indexes a.Controls by parameter
  // number and must not run past its end.
  ASSERT_EQ(a.Controls.size(), count);
  for (DWORD i = 0; i < count; ++i) {
    MP_PARAMINFO pi{};
    ASSERT_EQ(S_OK, info->GetParamInfo(i, &pi));
    float v = -1;
    ASSERT_EQ(S_OK, params->GetParam(i, &v));
    ExpectControlLike(a.Controls[i], pi, v);
  }
  MP_PARAMINFO pi{};
  ASSERT_EQ(S_OK, info->GetParamInfo(0, &pi));
  EXPECT_EQ("ms", com::FromWide(pi.szUnitText));
  ASSERT_EQ(S_OK, info->GetParamInfo(1, &pi));
  EXPECT_EQ("%", com::FromWide(pi.szUnitText));
  ASSERT_EQ(S_OK, info->GetParamInfo(7, &pi));
  EXPECT_EQ("", com::FromWide(pi.szUnitText));
  // Valid indexes run from 0 to count - 1, so count itself is the first one refused.
  EXPECT_EQ(E_INVALIDARG, info->GetParamInfo(count, &pi));
  // Reference and sample time; music time is refused.
  EXPECT_EQ(S_OK, params->SetTimeFormat(GUID_TIME_SAMPLES, 0));
  EXPECT_EQ(E_INVALIDARG, params->SetTimeFormat(GUID_TIME_MUSIC, 120));
  GUID tf{};
  MP_TIMEDATA td = 1;
  // The refused music format must leave the earlier choice in place, so samples are still current.
  ASSERT_EQ(S_OK, info->GetCurrentTimeFormat(&tf, &td));
  EXPECT_EQ(GUID_TIME_SAMPLES, tf);
}

TEST_F(DmoLadspa, TapReverbTypeIsAnEnumerationOfItsRdfTexts) {
  Ref<IMediaParamInfo> info;
  ASSERT_EQ(S_OK, CoCreateInstance(dmo::LadspaClassId(2142), nullptr, CLSCTX_INPROC, IMediaParamInfo::IID,
                                   reinterpret_cast<void**>(info.out())));
  DWORD count = 0;
  ASSERT_EQ(S_OK, info->GetParamCount(&count));
  // Stays at -1 if no parameter has the label, which the assertion after the loop catches.
  int found = -1;
  for (DWORD i = 0; i < count; ++i) {
    MP_PARAMINFO pi{};
    ASSERT_EQ(S_OK, info->GetParamInfo(i, &pi));
    if (com::FromWide(pi.szLabel) == "Reverb Type") {
      found = static_cast<int>(i);
      EXPECT_EQ(MPT_ENUM, pi.mpType);
      EXPECT_EQ(MP_CAPS_CURVE_JUMP, pi.mopCaps);
      EXPECT_EQ(0.0f, pi.mpdMinValue);
      EXPECT_EQ(42.0f, pi.mpdMaxValue);
    }
  }
  ASSERT_GE(found, 0);
  const auto before = com::TaskMemLiveBlocks();
  WCHAR* text = nullptr;
  ASSERT_EQ(S_OK, info->GetParamText(static_cast<DWORD>(found), &text));
  std::vector<std::string> parts;
  // The text is a run of null-terminated strings: label, unit, then the enumeration texts, closed
  // by an empty string. The unit may be empty too, so an empty part ends the walk only from the
  // third part on.
  for (const WCHAR* p = text;; p += com::WideLength(p) + 1) {
    parts.push_back(com::FromWide(p));
    if (parts.size() > 2 && parts.back().empty())
      break;
  }
  CoTaskMemFree(text);
  EXPECT_EQ(before, com::TaskMemLiveBlocks());
  // Label and unit, 43 texts for the values 0 to 42, and the closing empty string make 46 parts.
  // Value n is therefore at parts[n + 2], and the last text at parts[44].
  ASSERT_EQ(2u + 43u + 1u, parts.size());
  EXPECT_EQ("Reverb Type", parts[0]);
  EXPECT_EQ("AfterBurn", parts[2]);
  EXPECT_EQ("Warehouse - HD", parts[44]);
}

TEST_F(DmoLadspa, ArtificialLatencyReportsItsDelayOnceItHasRun) {
  // swh's artificialLatency: "Delay (ms)" then a "latency" output.
  std::uint32_t id = 0;
  // Looks the plugin up by label instead of a fixed id; 0 means that it was not found.
  for (const auto& [i, p] : Analysed())
    if (p.Label == "artificialLatency")
      id = i;
  ASSERT_NE(0u, id);
  auto mo = MakePluginDmo(id, true, 1, 44100);
  ASSERT_TRUE(mo);
  Ref<IMediaParams> params;
  Ref<IMediaObjectInPlace> inPlace;
  ASSERT_TRUE(Supports<IMediaParams>(mo, params));
  ASSERT_TRUE(Supports<IMediaObjectInPlace>(mo, inPlace));
  ASSERT_EQ(S_OK, params->SetParam(0, 10.0f));
  std::vector<float> silence(1024, 0.0f);
  // The latency comes from an output port that the plugin writes while it runs, so a block has to
  // be processed before GetLatency. The size is in bytes: 1024 mono floats make 4096.
  ASSERT_EQ(S_OK, inPlace->Process(static_cast<ULONG>(silence.size() * 4), reinterpret_cast<BYTE*>(silence.data()),
                                   0, DMO_INPLACE_NORMAL));
  REFERENCE_TIME latency = -1;
  ASSERT_EQ(S_OK, inPlace->GetLatency(&latency));
  // REFERENCE_TIME counts units of 100 ns, so 10 ms is 100000. At 44100 Hz that is exactly 441
  // samples, which leaves no rounding error.
  EXPECT_EQ(100000, latency);
  // A plugin without a latency output reports none.
  auto amp = MakePluginDmo(1049);
  Ref<IMediaObjectInPlace> ampInPlace;
  ASSERT_TRUE(Supports<IMediaObjectInPlace>(amp, ampInPlace));
  // latency still holds 100000 from the first plugin, so the 0 expected below must have been
  // written by this call.
  ASSERT_EQ(S_OK, ampInPlace->GetLatency(&latency));
  EXPECT_EQ(0, latency);
}

// ---------------------------------------------------------- outside hosts
struct FfmpegCase {
  std::uint32_t Id;
  const char* File;
  const char* Label;
  // Parameter index to value. Parameters not listed keep the DMO's default.
  std::map<DWORD, float> Values;
};

// Nine significant digits are enough to bring a float back unchanged: 0.7f becomes 0.699999988 and
// reads back as the same bits. Fewer digits could give the two hosts different control values.
std::string DmoFloatText(float v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.9g", static_cast<double>(v));
  return b;
}

TEST_F(DmoLadspa, FloatOutputEqualsFfmpegsLadspaFilterBitForBit) {
  if (!DmoRun("which ffmpeg") || !DmoRun("which sox"))
    GTEST_SKIP() << "ffmpeg or sox missing";
  DmoTempDir dir;
  const std::string in = dir.Path + "/in.f32";
  ASSERT_TRUE(DmoRun("sox -n -r 44100 -c 2 -b 32 -e floating-point -t raw " + in +
                     " synth 2 sine 440 sine 660 synth pinknoise amod 50 gain -6"));
  const auto input = DmoReadRaw<float>(in);
  // Two seconds at 44100 Hz are 88200 frames of two samples each.
  ASSERT_EQ(88200u * 2, input.size());
  const FfmpegCase cases[] = {
      {1049, "amp", "amp_stereo", {{0, 0.5f}}},
      {2143, "tap_echo", "tap_stereo_echo", {{0, 30.0f}, {1, 40.0f}, {2, 45.0f}, {3, 20.0f}, {7, 1.0f}}},
      {1882, "sc4_1882", "sc4", {{2, -20.0f}, {3, 4.0f}}},
      {1191, "flanger_1191", "flanger", {{0, 3.0f}, {3, 0.5f}}},
  };
  for (const FfmpegCase& c : cases) {
    SCOPED_TRACE(c.Label);
    // The flanger draws from the C library's generator: both hosts start it
    // from its initial seed.
    std::srand(1);
    auto mo = MakePluginDmo(c.Id);
    ASSERT_TRUE(mo);
    Ref<IMediaParams> params;
    Ref<IMediaParamInfo> info;
    ASSERT_TRUE(Supports<IMediaParams>(mo, params));
    ASSERT_TRUE(Supports<IMediaParamInfo>(mo, info));
    DWORD count = 0;
    info->GetParamCount(&count);
    std::string controls;
    // Passes all controls to ffmpeg, not just the ones set here, so that its own idea of a default
    // cannot cause a difference. The values are read back from the DMO and joined as c0=0.5|c1=...
    // and so on.
    for (DWORD i = 0; i < count; ++i) {
      if (c.Values.count(i)) {
        ASSERT_EQ(S_OK, params->SetParam(i, c.Values.at(i)));
      }
      float v = 0;
      params->GetParam(i, &v);
      controls += (i ? "|c" : "c") + std::to_string(i) + "=" + DmoFloatText(v);
    }
    const std::string out = dir.Path + "/" + c.Label + ".f32";
    // Both hosts must run the plugin in equal blocks, since a plugin may do work once per block.
    // asetnsamples cuts 2048 frames, as DmoProcessAll does below, and p=0 leaves the last block of
    // 136 frames unpadded.
    ASSERT_TRUE(DmoRun("ffmpeg -v error -y -f f32le -ar 44100 -ac 2 -i " + in +
                       " -af 'asetnsamples=n=2048:p=0,ladspa=file=/usr/lib/ladspa/" + c.File + ".so:plugin=" +
                       c.Label + ":controls=" + controls + "' -f f32le -c:a pcm_f32le " + out));
    const auto theirs = DmoReadRaw<float>(out);
    // Seeds again right before processing, so that random numbers drawn since the first seeding do
    // not shift the sequence.
    std::srand(1);
    const auto ours = DmoProcessAll(mo.get(), input, 2, 2048);
    ASSERT_EQ(theirs.size(), ours.size());
    std::size_t differ = 0;
    // memcmp compares the bits, so 0.0 and -0.0 count as different and equal NaN patterns as the
    // same, unlike with the == operator.
    for (std::size_t i = 0; i < ours.size(); ++i)
      differ += std::memcmp(&ours[i], &theirs[i], sizeof(float)) != 0;
    EXPECT_EQ(0u, differ);
  }
}

TEST_F(DmoLadspa, ApplypluginAndThe16BitPathAgree) {
  if (!DmoRun("which applyplugin") || !DmoRun("which sox"))
    GTEST_SKIP() << "applyplugin or sox missing";
  DmoTempDir dir;
  const std::string in = dir.Path + "/in.wav";
  ASSERT_TRUE(DmoRun("sox -n -r 44100 -c 2 -b 16 " + in + " synth 1 sine 440 sine 550 gain -12"));
  const std::string out = dir.Path + "/out.wav";
  // Stereo amplifier at gain 0.7 (stays within 1.0).
  ASSERT_TRUE(DmoRun("cd /tmp && applyplugin -s 0 " + in + " " + out + " /usr/lib/ladspa/amp.so amp_stereo 0.7"));
  // Converts both files to headerless samples, so that they can be read as plain arrays of 16-bit
  // values.
  ASSERT_TRUE(DmoRun("sox " + in + " -t raw " + dir.Path + "/in.s16"));
  ASSERT_TRUE(DmoRun("sox " + out + " -t raw " + dir.Path + "/out.s16"));
  const auto input = DmoReadRaw<std::int16_t>(dir.Path + "/in.s16");
  const auto theirs = DmoReadRaw<std::int16_t>(dir.Path + "/out.s16");
  // The false selects 16-bit samples; the float variant is made further down.
  auto mo = MakePluginDmo(1049, false);
  ASSERT_TRUE(mo);
  Ref<IMediaParams> params;
  ASSERT_TRUE(Supports<IMediaParams>(mo, params));
  ASSERT_EQ(S_OK, params->SetParam(0, 0.7f));
  const auto ours = DmoProcessAll(mo.get(), input, 2, 2048);
  ASSERT_EQ(theirs.size(), ours.size());
  int worst = 0;
  for (std::size_t i = 0; i < ours.size(); ++i)
    worst = std::max(worst, std::abs(ours[i] - theirs[i]));
  // One step is allowed because the two hosts may round differently on the way back to 16 bits.
  EXPECT_LE(worst, 1);
  // And the same amplifier on float input, rounded, within 1 LSB.
  std::vector<float> asFloat(input.begin(), input.end());
  // Scales the 16-bit range to -1.0 up to just under 1.0; the comparison below multiplies by the
  // same 32768.
  for (float& f : asFloat)
    f /= 32768.0f;
  auto fmo = MakePluginDmo(1049);
  Ref<IMediaParams> fparams;
  ASSERT_TRUE(Supports<IMediaParams>(fmo, fparams));
  fparams->SetParam(0, 0.7f);
  const auto fl = DmoProcessAll(fmo.get(), asFloat, 2, 2048);
  // The scaled float keeps its fraction here, so the bound of 1.0 covers what the 16-bit path
  // loses in its conversion to whole steps.
  for (std::size_t i = 0; i < fl.size(); ++i)
    ASSERT_LE(std::fabs(fl[i] * 32768.0f - ours[i]), 1.0f) << i;
}

}  // namespace
