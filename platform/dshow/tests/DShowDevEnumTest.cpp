// The device enumerator over the scriptable wave device: display names,
// friendly names, repeated names, the default device, compressors, the stock
// filters and binding.
#include <memory>

#include "platform/com/ComMoniker.h"
#include "platform/dshow/tests/DShowTestUtil.h"
#include "platform/mm/TestWaveDevice.h"

using namespace dshowtest;

namespace {

// The category GUIDs as display names spell them, braces and upper-case hex included; the listing
// checks compare the text exactly, so the case matters here although parsing ignores it.
const std::u16string kRenderers = u"{E0F158E1-CB04-11D0-BD4E-00A0C911CE86}";
const std::u16string kInputs = u"{33D9A762-90C8-11D0-BD43-00A0C911CE86}";

struct Listed {
  std::u16string display, friendly, clsid;
};

// Takes ownership of the string: it is copied and then freed, so the caller must not touch the
// pointer afterwards. Null gives an empty string, and CoTaskMemFree accepts null.
std::u16string Text(LPOLESTR p) {
  std::u16string s = p ? p : u"";
  CoTaskMemFree(p);
  return s;
}

// Reads one property through the moniker's property bag. A missing bag, a failed read or a value
// that is not a string gives "?", so a caller's comparison fails on the text instead of the test
// crashing on a null pointer.
std::u16string ReadText(IMoniker* m, const char16_t* name) {
  Ref<IPropertyBag> bag;
  EXPECT_EQ(m->BindToStorage(nullptr, nullptr, IPropertyBag::IID, bag.out()), S_OK);
  VARIANT v;
  if (!bag || Failed(bag->Read(name, &v, nullptr)))
    return u"?";
  // The text is copied out first because VariantClear frees the BSTR.
  std::u16string s = v.vt == VT_BSTR && v.bstrVal ? v.bstrVal : u"?";
  VariantClear(&v);
  return s;
}

// Walks a category from first to last and keeps the enumeration order, which the wave device test
// relies on when it indexes the result.
std::vector<Listed> List(const GUID& category) {
  Ref<ICreateDevEnum> devices = CreateObject<ICreateDevEnum>(CLSID_SystemDeviceEnum);
  Ref<IEnumMoniker> e;
  std::vector<Listed> out;
  // Compared with S_OK and not tested with Failed: an empty category answers S_FALSE, a success
  // code that comes with a null enumerator.
  if (devices->CreateClassEnumerator(category, Out(e), 0) != S_OK)
    return out;
  for (;;) {
    // Declared inside the loop so that each moniker is released before the next is fetched.
    Ref<IMoniker> m;
    if (e->Next(1, Out(m), nullptr) != S_OK)
      break;
    LPOLESTR name = nullptr;
    EXPECT_EQ(m->GetDisplayName(nullptr, nullptr, &name), S_OK);
    out.push_back({Text(name), ReadText(m.get(), u"FriendlyName"), ReadText(m.get(), u"CLSID")});
  }
  return out;
}

// Gives a null Ref when the name does not parse, which callers test for. A name that does parse
// must be consumed to its last character; the count is not checked on failure.
Ref<IMoniker> Parse(const std::u16string& name) {
  Ref<IBindCtx> bc;
  EXPECT_EQ(CreateBindCtx(0, Out(bc)), S_OK);
  Ref<IMoniker> m;
  ULONG eaten = 0;
  const HRESULT hr = MkParseDisplayName(bc.get(), name.c_str(), &eaten, Out(m));
  EXPECT_TRUE(Failed(hr) || eaten == name.size());
  return m;
}

class DevEnum : public ::testing::Test {
protected:
  void SetUp() override {
    StartRunTime();
    device = std::make_shared<mm::TestWaveBackend>();
    mm::SetWaveBackends({device});
  }
  // The backend list is set through a free function and outlives the fixture, so it is emptied
  // here to keep this test's device out of later ones.
  void TearDown() override { mm::SetWaveBackends({}); }
  std::shared_ptr<mm::TestWaveBackend> device;
};

TEST_F(DevEnum, WaveDevicesAreListedWithBackendNameAndRepeats) {
  device->SetOutputDevices({"Speakers", "A very long device name that wave-out cuts short", "Speakers"});
  const std::vector<Listed> out = List(CLSID_AudioRendererCategory);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].display, u"@device:pnp:" + kRenderers + u"\\test\\Speakers");
  EXPECT_EQ(out[1].display, u"@device:pnp:" + kRenderers + u"\\test\\A very long device name that wave-out cuts short");
  // A repeated name gets a number from its second use on, so the two "Speakers" keep distinct
  // display names while the first stays bare.
  EXPECT_EQ(out[2].display, u"@device:pnp:" + kRenderers + u"\\test\\Speakers#2");
  // The friendly name is the one wave-out shows (cut to 31 units).
  EXPECT_EQ(out[0].friendly, u"Speakers");
  // The cut applies to the friendly name only: "A very long device name that " is 29 units, which
  // leaves room for "wa". The display name above keeps the full text.
  EXPECT_EQ(out[1].friendly, u"A very long device name that wa");
  EXPECT_EQ(out[0].clsid, u"{79376820-07D0-11CF-A24D-0020AFD79767}");

  const std::vector<Listed> in = List(CLSID_AudioInputDeviceCategory);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].display, u"@device:pnp:" + kInputs + u"\\test\\Test Input");
  EXPECT_EQ(in[0].friendly, u"Test Input");

  // Read again at each enumeration.
  device->SetOutputDevices({});
  Ref<ICreateDevEnum> devices = CreateObject<ICreateDevEnum>(CLSID_SystemDeviceEnum);
  // Starts as a junk non-null value so that the null check below proves the call clears it even
  // when it answers S_FALSE. It is a raw pointer because a Ref would try to release the junk.
  IEnumMoniker* e = reinterpret_cast<IEnumMoniker*>(1);
  EXPECT_EQ(devices->CreateClassEnumerator(CLSID_AudioRendererCategory, &e, 0), S_FALSE);
  EXPECT_EQ(e, nullptr);
  // A class that is no device category is answered like an empty one, with S_FALSE and not an
  // error.
  EXPECT_EQ(devices->CreateClassEnumerator(CLSID_FilterGraph, &e, 0), S_FALSE);
  EXPECT_EQ(devices->CreateClassEnumerator(CLSID_AudioRendererCategory, nullptr, 0), E_POINTER);
}

TEST_F(DevEnum, CompressorsCarryTheirTag) {
  const std::vector<Listed> cm = List(CLSID_AudioCompressorCategory);
  const std::u16string base = u"@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\";
  // Both names must match on the same entry; the order of the list and further compressors do not
  // matter.
  auto has = [&](const std::u16string& d, const std::u16string& f) {
    return std::any_of(cm.begin(), cm.end(), [&](const Listed& l) { return l.display == d && l.friendly == f; });
  };
  // The part after the category is the wave format tag in decimal, run together with the friendly
  // name: tag 1 is PCM, 0x11 gives 17 for IMA ADPCM and 0x31 gives 49 for GSM 6.10.
  EXPECT_TRUE(has(base + u"1PCM", u"PCM"));
  EXPECT_TRUE(has(base + u"17IMA ADPCM", u"IMA ADPCM"));
  EXPECT_TRUE(has(base + u"49GSM 6.10", u"GSM 6.10"));
}

TEST_F(DevEnum, StockFiltersAndCategories) {
  const std::vector<Listed> legacy = List(CLSID_LegacyAmFilterCategory);
  EXPECT_TRUE(std::any_of(legacy.begin(), legacy.end(), [](const Listed& l) {
    return l.clsid == u"{79376820-07D0-11CF-A24D-0020AFD79767}" &&
           l.display == u"@device:sw:{083863F1-70DE-11D0-BD40-00A0C911CE86}\\{79376820-07D0-11CF-A24D-0020AFD79767}";
  }));
  EXPECT_TRUE(std::any_of(legacy.begin(), legacy.end(), [](const Listed& l) {
    return l.clsid == u"{8596E5F0-0DA5-11D0-BD21-00A0C911CE86}" && l.friendly == u"File Writer";
  }));
  // The entries of this category are categories themselves, so CLSID here holds a category's GUID,
  // the one in kInputs, and not a filter's class.
  const std::vector<Listed> cats = List(CLSID_ActiveMovieCategories);
  EXPECT_TRUE(std::any_of(cats.begin(), cats.end(), [](const Listed& l) {
    return l.clsid == u"{33D9A762-90C8-11D0-BD43-00A0C911CE86}" && l.friendly == u"Audio Capture Sources";
  }));
}

TEST_F(DevEnum, DisplayNamesParseBackAndBind) {
  device->SetOutputDevices({"One", "Two"});
  device->SetCompletion(mm::TestCompletion::Instant);
  // Case does not matter; a device that is not there does not parse.
  Ref<IMoniker> two = Parse(u"@DEVICE:pnp:" + kRenderers + u"\\TEST\\two");
  ASSERT_TRUE(two);
  EXPECT_EQ(ReadText(two.get(), u"FriendlyName"), u"Two");
  EXPECT_FALSE(Parse(u"@device:pnp:" + kRenderers + u"\\test\\Three"));
  EXPECT_FALSE(Parse(u"@device:pnp:{not a guid}"));
  CLSID cls{};
  // This is the class of the moniker itself; the filter it binds to reports its own class further
  // down, into the same variable.
  EXPECT_EQ(two->GetClassID(&cls), S_OK);
  EXPECT_EQ(cls, CLSID_CDeviceMoniker);

  // The "*" form names a category's default device without naming a device.
  Ref<IMoniker> def = Parse(u"@device:*:" + kRenderers);
  ASSERT_TRUE(def);
  Ref<IMoniker> again = Parse(u"@device:*:" + kRenderers);
  EXPECT_EQ(def->IsEqual(again.get()), S_OK);
  // S_FALSE is a success code, so inequality has to be checked by exact value.
  EXPECT_EQ(def->IsEqual(two.get()), S_FALSE);

  Ref<IBaseFilter> renderer;
  ASSERT_EQ(two->BindToObject(nullptr, nullptr, IID_IBaseFilter, renderer.out()), S_OK);
  EXPECT_EQ(renderer->GetClassID(&cls), S_OK);
  EXPECT_EQ(cls, CLSID_DSoundRender);
}

TEST_F(DevEnum, FilterMapperListsByMerit) {
  device->SetOutputDevices({"Speakers"});
  Ref<IFilterMapper2> mapper = CreateObject<IFilterMapper2>(CLSID_FilterMapper2);
  Ref<IEnumMoniker> e;
  // With no media types, pin categories or pin requirements given, the merit floor is the only
  // thing that narrows the result.
  ASSERT_EQ(mapper->EnumMatchingFilters(Out(e), 0, FALSE, 0x800000, FALSE, 0, nullptr, nullptr, nullptr, FALSE, FALSE,
                                        0, nullptr, nullptr, nullptr),
            S_OK);
  std::vector<std::u16string> names;
  for (Ref<IMoniker> m; e->Next(1, Out(m), nullptr) == S_OK; m.reset())
    names.push_back(ReadText(m.get(), u"FriendlyName"));
  // The stock renderer and the one device; nothing of lower merit.
  EXPECT_TRUE(std::find(names.begin(), names.end(), u"Speakers") != names.end());
  EXPECT_TRUE(std::find(names.begin(), names.end(), u"Audio Renderer") != names.end());
  // PCM and the test input do show up when their own categories are listed, so their absence here
  // comes from the floor.
  EXPECT_TRUE(std::find(names.begin(), names.end(), u"PCM") == names.end());
  EXPECT_TRUE(std::find(names.begin(), names.end(), u"Test Input") == names.end());
  // No filter reaches the largest 32-bit merit, yet the call still gives S_OK and a usable
  // enumerator that is empty, unlike CreateClassEnumerator with its S_FALSE and null.
  ASSERT_EQ(mapper->EnumMatchingFilters(Out(e), 0, FALSE, 0xFFFFFFFF, FALSE, 0, nullptr, nullptr, nullptr, FALSE,
                                        FALSE, 0, nullptr, nullptr, nullptr),
            S_OK);
  Ref<IMoniker> none;
  EXPECT_EQ(e->Next(1, Out(none), nullptr), S_FALSE);
}

}  // namespace
