// The DMO host, its parameters and envelopes: on a scripted DMO that records
// every call it gets, and on a real effect of the machine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/PXDMOSupport.h"
#include "media/tests/TestDmoBase.h"
#include "platform/com/ComApi.h"
#include "platform/dmo/DmoApi.h"
#include "rtl/SysUtils.h"

namespace {

// The ids differ only in their last byte. SetUp registers the first two, while the third stays
// unregistered so that a form can name a class that cannot be created. The form tests repeat the
// first and third as plain text, so a change here must be made there too.
const GUID kScriptedDmoClass = GUID::Literal("{7D3E0A11-2B6C-4E0F-9A51-3C8D2E6F4A01}");
const GUID kPlainDmoClass = GUID::Literal("{7D3E0A11-2B6C-4E0F-9A51-3C8D2E6F4A02}");
const GUID kMissingDmoClass = GUID::Literal("{7D3E0A11-2B6C-4E0F-9A51-3C8D2E6F4AFF}");

// What the scripted DMOs do, and what they were told.
struct DmoScript {
  // Only the setting calls append a line here, in the order they arrive. The getters leave no
  // trace, so reading a value never disturbs an expected list.
  std::vector<String> Calls;
  // Counted in the class factories, before the interface is asked for, so a creation counts even
  // if the object then refuses that interface.
  int Created = 0;
  // Makes GetParamInfo fail for index 1 while GetParamCount still reports 4, which leaves a gap in
  // the middle of the DMO's indexes.
  bool FailInfoAt1 = false;
  REFERENCE_TIME Latency = 12345;
  std::vector<MP_ENVELOPE_SEGMENT> LastSegments;
  // What GetParam answers, by index. SetParam does not write here, so a changed value seen through
  // a parameter object comes from the host's side and not from a second read of the DMO.
  float Values[4] = {3, 0.25f, 1, 1};
  std::u16string ModeText;  // the enumeration's text as given, when set
};
// Global because the factories are lambdas without captures, and so that a test can still read
// what a DMO was told after the object is gone.
DmoScript gDmoScript;

// The tests depend on these ranges and defaults: index 0 runs from 0 to 10 with default 2, so 15
// is clamped to 10 and unreadable text gives 2. Index 1 runs from -1 to 1 and accepts a sine
// curve, which index 0 refuses.
void FillDmoInfo(DWORD i, MP_PARAMINFO* p) {
  const char16_t* labels[] = {u"Count", u"Level", u"Bypass", u"Mode"};
  const char16_t* units[] = {u"n", u"dB", u"", u""};
  const MP_TYPE types[] = {MPT_INT, MPT_FLOAT, MPT_BOOL, MPT_ENUM};
  TestDmoSetInfo(p, types[i],
                 i == 0 ? (MP_CAPS_CURVE_JUMP | MP_CAPS_CURVE_LINEAR) : i == 1 ? 0x1F : MP_CAPS_CURVE_JUMP,
                 i == 1 ? -1.0f : 0.0f, i == 0 ? 10.0f : 1.0f, i == 0 ? 2.0f : 0.0f, labels[i], units[i]);
}

// One class serves both registrations, and the constructor's flag decides which of the two it
// plays. Everything it answers or records goes through gDmoScript, so the object itself holds no
// test state.
class TScriptedDmo : public TTestDmoBase, public IMediaObjectInPlace {
public:
  explicit TScriptedDmo(bool inPlace) : FInPlace(inPlace) {}
  // The in-place interface only when asked to have one.
  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {
    // The class implements the interface in either case, so the table below would hand it out. The
    // refusal must therefore come first, and it clears the out pointer as COM requires of a failed
    // query.
    if (iid == IMediaObjectInPlace::IID && !FInPlace) {
      *obj = nullptr;
      return E_NOINTERFACE;
    }
    return QueryInterfaceTable<IMediaObject, IMediaObjectInPlace, IMediaParamInfo, IMediaParams>(this, iid, obj);
  }
  // These two overrides serve every base that declares them, so one count keeps the object alive
  // whichever interface a caller holds.
  std::int32_t _AddRef() noexcept override { return AddRefImpl(); }
  std::int32_t _Release() noexcept override { return ReleaseImpl(); }
  // The tests send settings only and never run audio through the scripted DMO, so processing and
  // cloning just refuse.
  HRESULT Process(ULONG, BYTE*, REFERENCE_TIME, DWORD) override { return E_NOTIMPL; }
  HRESULT Clone(IMediaObjectInPlace**) override { return E_NOTIMPL; }
  HRESULT GetLatency(REFERENCE_TIME* t) override {
    *t = gDmoScript.Latency;
    return S_OK;
  }
  HRESULT GetParamCount(DWORD* n) override {
    *n = 4;
    return S_OK;
  }
  HRESULT GetParamInfo(DWORD i, MP_PARAMINFO* p) override {
    // On failure the description is left unfilled, so a caller has to go by the result and not by
    // what the structure holds.
    if (i >= 4 || (i == 1 && gDmoScript.FailInfoAt1))
      return E_FAIL;
    FillDmoInfo(i, p);
    return S_OK;
  }
  // A parameter's text is its label, its unit and then the enumeration values, each ended by a
  // zero, with an empty string closing the list. In the literal for index 3 the unit is empty, and
  // the literal's own final zero supplies the closing empty string.
  HRESULT GetParamText(DWORD i, WCHAR** text) override {
    static const char16_t mode[] = u"Mode\0\0Off\0On\0";
    static const char16_t plain[] = u"X\0\0";
    if (i == 3 && !gDmoScript.ModeText.empty()) {
      // A block of exactly the text's size.
      const std::size_t bytes = gDmoScript.ModeText.size() * sizeof(WCHAR);
      *text = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
      // No terminator is added, so a zero that the script's text lacks is really absent from the
      // block. Whoever receives the block owns it and must free it with CoTaskMemFree, or TearDown
      // finds one block too many.
      std::memcpy(*text, gDmoScript.ModeText.data(), bytes);
      return S_OK;
    }
    return i == 3 ? TestDmoCopyText(mode, text) : TestDmoCopyText(plain, text);
  }
  HRESULT GetParam(DWORD i, MP_DATA* v) override {
    if (i >= 4)
      return E_INVALIDARG;
    *v = gDmoScript.Values[i];
    return S_OK;
  }
  // Records the index and value exactly as they arrive, without checking the range, so the tests
  // can tell whether the clamping was done by the host.
  HRESULT SetParam(DWORD i, MP_DATA v) override {
    gDmoScript.Calls.push_back("SetParam " + IntToStr(i) + " " + FloatToStr(v));
    return S_OK;
  }
  HRESULT AddEnvelope(DWORD i, DWORD n, MP_ENVELOPE_SEGMENT* s) override {
    gDmoScript.Calls.push_back("AddEnvelope " + IntToStr(i) + " " + IntToStr(n));
    // Copied because the array belongs to the caller and may be gone when the test looks. A count
    // of 0 leaves the list empty, and each call replaces the segments of the one before, whichever
    // parameter they were for.
    gDmoScript.LastSegments.assign(s, s + n);
    return S_OK;
  }
  HRESULT FlushEnvelope(DWORD i, REFERENCE_TIME a, REFERENCE_TIME b) override {
    gDmoScript.Calls.push_back("FlushEnvelope " + IntToStr(i) + " " + IntToStr(a) + " " + IntToStr(b));
    return S_OK;
  }
  HRESULT SetTimeFormat(GUID g, MP_TIMEDATA d) override {
    gDmoScript.Calls.push_back("SetTimeFormat " + GUIDToString(g) + " " + IntToStr(d));
    return S_OK;
  }

private:
  bool FInPlace;
};

// A component that owns a host, as the host's owners do.
class TDMOHostBox : public TQBComponent {
  FV_CLASS(TDMOHostBox, TQBComponent)
  explicit TDMOHostBox(TComponent* AOwner) : TQBComponent(AOwner) {
    // The category restricts the host to audio effects, so the scripted DMOs have to be registered
    // under the same one to be found by name.
    FHost = Create<TPXDMOFilter>(this, FLock, DMOCATEGORY_AUDIO_EFFECT);
  }
  // The host is held by a plain pointer and freed here, before the base class begins its own
  // teardown, while the component it was given is still whole.
  void BeforeDestruction() override {
    FHost->Free();
    TQBComponent::BeforeDestruction();
  }
  // DMOInfo is not a published property. It gets into the form through this call, and without it a
  // saved form would lose the choice of DMO.
  void DefineProperties(TFiler* Filer) override {
    TQBComponent::DefineProperties(Filer);
    FHost->DefinePropertiesInt(Filer);
  }
  TPXDMOFilter* Host() const { return FHost; }
  TPXDMOParameters* Parameters() const { return FHost->Parameters(); }
  // Assigning does nothing, since the host keeps its own parameter collection for life as far as
  // this box is concerned. The setter is there for the published property declared below.
  void SetParameters(TPXDMOParameters*) {}
  TPXDMOEnvelopeTimeFormat* TimeFormat() const { return FHost->TimeFormat(); }
  void SetTimeFormat(TPXDMOEnvelopeTimeFormat* V) { FHost->SetTimeFormat(V); }

private:
  TPXDMOFilter* FHost;
};

}  // namespace

FV_PUBLISHED(TDMOHostBox, .Prop("Parameters", &TDMOHostBox::Parameters, &TDMOHostBox::SetParameters)
                              .Prop("TimeFormat", &TDMOHostBox::TimeFormat, &TDMOHostBox::SetTimeFormat))

namespace {

class PXDMOHost : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Runs once for the suite and before the first SetUp, which already registers DMOs and so
    // needs the unit initialised.
    rtl::InitializeUnit(dmo::DmoUnit);
    RegisterClass(TDMOHostBox::StaticClassInfo());
  }
  void SetUp() override {
    // Reset before anything can create a DMO, so that calls, counters and switches of an earlier
    // test do not carry over.
    gDmoScript = DmoScript{};
    com::RegisterClass(kScriptedDmoClass, [](IUnknown*, REFIID iid, void** obj) {
      ++gDmoScript.Created;
      // The extra reference holds the object during QueryInterface. After the release only the
      // caller's reference is left, and if the interface was refused the object goes away here
      // instead of leaking.
      auto* d = Create<TScriptedDmo>(true);
      d->_AddRef();
      const HRESULT hr = d->QueryInterface(iid, obj);
      d->_Release();
      return hr;
    });
    com::RegisterClass(kPlainDmoClass, [](IUnknown*, REFIID iid, void** obj) {
      ++gDmoScript.Created;
      // Same reference handling as above, but this object denies the in-place interface, which is
      // where the latency comes from.
      auto* d = Create<TScriptedDmo>(false);
      d->_AddRef();
      const HRESULT hr = d->QueryInterface(iid, obj);
      d->_Release();
      return hr;
    });
    DMORegister(u"Aaa Scripted DMO", kScriptedDmoClass, DMOCATEGORY_AUDIO_EFFECT, 0, 0, nullptr, 0, nullptr);
    // Registered as keyed, so only an enumeration that asks for keyed DMOs lists it. A host that
    // left that flag out would not find this name.
    DMORegister(u"Aaa Plain DMO", kPlainDmoClass, DMOCATEGORY_AUDIO_EFFECT, DMO_REGISTERF_IS_KEYED, 0, nullptr, 0,
                nullptr);
    // Counted after the registrations and before the box exists, so the comparison in TearDown
    // covers what the host, the DMOs and the test body allocate.
    memBefore = com::TaskMemLiveBlocks();
    box = Create<TDMOHostBox>(nullptr);
  }
  void TearDown() override {
    // The box goes first: it lets go of its DMO while the classes are still registered, and the
    // block count at the end is only meaningful once it has freed its memory.
    if (box)
      box->Free();
    DMOUnregister(kScriptedDmoClass, DMOCATEGORY_AUDIO_EFFECT);
    DMOUnregister(kPlainDmoClass, DMOCATEGORY_AUDIO_EFFECT);
    com::UnregisterClass(kScriptedDmoClass);
    com::UnregisterClass(kPlainDmoClass);
    EXPECT_EQ(memBefore, com::TaskMemLiveBlocks());
  }
  TPXDMOFilter* Host() { return box->Host(); }
  TPXDMOParameters* Params() { return box->Host()->Parameters(); }
  // Hands over the recorded calls and leaves the list empty, so each expectation sees only what
  // happened since the last take. Tests also call it just to discard the calls of their
  // preparation.
  std::vector<String> TakeCalls() { return std::exchange(gDmoScript.Calls, {}); }

  TDMOHostBox* box = nullptr;
  std::int64_t memBefore = 0;
};

TEST_F(PXDMOHost, NewHostChoosesNothingAndCreatesOnceByName) {
  EXPECT_EQ("", Host()->DmoName());
  EXPECT_EQ(GUID_NULL, Host()->DmoClassID());
  EXPECT_FALSE(Host()->MediaObject());
  EXPECT_EQ(0, Host()->Latency());
  EXPECT_FALSE(Host()->Open());
  Host()->SetDmoName("Aaa Scripted DMO");
  // Choosing the name already chosen must keep the existing object, so the creation count below
  // stays at 1.
  Host()->SetDmoName("Aaa Scripted DMO");
  EXPECT_EQ(1, gDmoScript.Created);
  EXPECT_EQ(kScriptedDmoClass, Host()->DmoClassID());
  EXPECT_TRUE(Host()->MediaObject());
  EXPECT_EQ(12345, Host()->Latency());
  // A keyed DMO is found too; without an in-place interface its latency is 0.
  Host()->SetDmoName("Aaa Plain DMO");
  EXPECT_EQ(kPlainDmoClass, Host()->DmoClassID());
  EXPECT_TRUE(Host()->MediaObject());
  EXPECT_EQ(0, Host()->Latency());
  // Four and not eight: the new DMO's parameters replace those of the previous one.
  EXPECT_EQ(4, Params()->Count());
  // A name no DMO has: nothing created, and no parameters of the DMO before.
  Host()->SetDmoName("Nobody's Effect");
  EXPECT_EQ(GUID_NULL, Host()->DmoClassID());
  EXPECT_FALSE(Host()->MediaObject());
  EXPECT_EQ(0, Params()->Count());
}

TEST_F(PXDMOHost, DmoNamesFollowTheEnumerationAfterTheLinesHeld) {
  TStringList* names = Create<TStringList>();
  names->Add("first line");
  Host()->GetDmoNames(names);
  ASSERT_GT(names->Count(), 3);
  EXPECT_EQ("first line", names->Strings(0));
  // The expected list comes from a direct enumeration with keyed DMOs included, so the test holds
  // whatever effects the machine has installed.
  Ref<IEnumDMO> e;
  ASSERT_EQ(S_OK, DMOEnum(DMOCATEGORY_AUDIO_EFFECT, DMO_ENUMF_INCLUDE_KEYED, 0, nullptr, 0, nullptr,
                          reinterpret_cast<IEnumDMO**>(e.out())));
  CLSID c;
  LPWSTR name = nullptr;
  DWORD got = 0;
  // Starts at 1 because index 0 holds the line that was in the list before the call.
  Integer at = 1;
  while (e->Next(1, &c, &name, &got) == S_OK) {
    ASSERT_LT(at, names->Count());
    EXPECT_EQ(com::FromWide(name), names->Strings(at++));
    // Each name returned by Next is task memory owned by the caller, so it is freed here to keep
    // the block count of TearDown balanced.
    CoTaskMemFree(name);
  }
  // After the loop this is one more than the number of DMOs enumerated, so equality proves that
  // the host added no extra lines.
  EXPECT_EQ(at, names->Count());
  EXPECT_LT(names->IndexOf("Aaa Plain DMO"), names->IndexOf("Aaa Scripted DMO"));
  EXPECT_NE(-1, names->IndexOf("Stereo Amplifier"));
  names->Free();
}

TEST_F(PXDMOHost, ParametersAreTypedFromTheDescription) {
  Host()->SetDmoName("Aaa Scripted DMO");
  ASSERT_EQ(4, Params()->Count());
  auto* count = dynamic_cast<TPXDMOIntegerParameter*>(Params()->Items(0));
  auto* level = dynamic_cast<TPXDMOFloatParameter*>(Params()->Items(1));
  auto* bypass = dynamic_cast<TPXDMOBoolParameter*>(Params()->Items(2));
  auto* mode = dynamic_cast<TPXDMOEnumParameter*>(Params()->Items(3));
  ASSERT_TRUE(count && level && bypass && mode);
  EXPECT_THROW(Params()->Items(4), EListError);
  EXPECT_EQ("Count", count->Name());
  EXPECT_EQ("n", count->ValueUnit());
  EXPECT_EQ("dB", level->ValueUnit());
  EXPECT_EQ("3", count->DisplayValue());
  EXPECT_EQ("0.25", level->DisplayValue());
  EXPECT_EQ("True", bypass->DisplayValue());
  ASSERT_EQ(2, mode->Values()->Count());
  EXPECT_EQ("Off", mode->Values()->Strings(0));
  // The DMO answers 1 for this parameter, which picks the second text, counting from 0.
  EXPECT_EQ("On", mode->DisplayValue());
  EXPECT_EQ(TPXDMOCurves({ctJump, ctLinear}), count->GetEnvelopes()->AvailableCurves());
  TakeCalls();
  struct Row {
    const char* what;
    std::function<void()> act;
    std::vector<String> calls;
    std::function<bool()> check;
  };
  // The rows run in order on the same four parameters, and some build on the one before: the
  // unknown text expects 0 because the previous row chose "Off", and "yes" expects true because
  // the DMO started with 1. The text "1" is looked up among the value texts and is not taken as a
  // number.
  const Row rows[] = {
      {"integer clamps", [&] { count->SetValue(15); }, {"SetParam 0 10"}, [&] { return count->Value() == 10; }},
      {"single value does not clamp", [&] { count->SetSingleValue(15); }, {"SetParam 0 15"},
       [&] { return count->Value() == 15; }},
      {"bad integer text gives the default", [&] { count->SetStringValue("x"); }, {"SetParam 0 2"},
       [&] { return count->Value() == 2; }},
      {"float text", [&] { level->SetStringValue("-0.5"); }, {"SetParam 1 -0.5"},
       [&] { return level->Value() == -0.5f; }},
      {"Boolean 'yes' keeps and still sends", [&] { bypass->SetStringValue("yes"); }, {"SetParam 2 1"},
       [&] { return bypass->Value(); }},
      {"Boolean FALSE", [&] { bypass->SetStringValue("false"); }, {"SetParam 2 0"}, [&] { return !bypass->Value(); }},
      {"enumeration by text", [&] { mode->SetStringValue(" off "); }, {"SetParam 3 0"},
       [&] { return mode->DisplayValue() == "Off"; }},
      {"unknown text changes nothing", [&] { mode->SetStringValue("1"); }, {},
       [&] { return mode->Value() == 0; }},
      {"a value the texts lack shows its number", [&] { mode->SetSingleValue(7); }, {"SetParam 3 7"},
       [&] { return mode->DisplayValue() == "7"; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    r.act();
    EXPECT_EQ(r.calls, TakeCalls());
    EXPECT_TRUE(r.check());
  }
}

// Texts that end before their closing empty string: the values are read up
// to the end of the block the DMO gave, never past it.
TEST_F(PXDMOHost, EnumerationTextsEndAtTheirBlock) {
  using namespace std::string_literals;
  struct Row {
    const char* what;
    std::u16string text;
    std::vector<String> values;
  };
  // The string suffix keeps the embedded zeros and adds none at the end. For example, the third
  // text is 11 characters long, so its block is 22 bytes and stops right after the unit's zero,
  // with neither a value nor a closing empty string.
  const Row rows[] = {
      {"closed", u"Mode\0\0Off\0On\0\0"s, {"Off", "On"}},
      {"no unit and nothing after it", u"Label\0\0"s, {}},
      {"a unit and nothing after it", u"Label\0Unit\0"s, {}},
      {"label only, without its zero", u"Label"s, {}},
      {"last value without its zero", u"Mode\0\0Off\0On"s, {"Off", "On"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Has to be set before the name is chosen, because the host builds its parameters, texts
    // included, when it takes a DMO.
    gDmoScript.ModeText = r.text;
    Host()->SetDmoName("Aaa Scripted DMO");
    ASSERT_EQ(4, Params()->Count());
    auto* mode = dynamic_cast<TPXDMOEnumParameter*>(Params()->Items(3));
    ASSERT_TRUE(mode);
    std::vector<String> got;
    for (Integer i = 0; i < mode->Values()->Count(); ++i)
      got.push_back(mode->Values()->Strings(i));
    EXPECT_EQ(r.values, got);
    // Drops the DMO between rows. Choosing the same name again would otherwise keep the old
    // object, and the next row's text would never be read.
    Host()->SetDmoName("Nobody's Effect");
  }
}

TEST_F(PXDMOHost, AParameterWithoutDescriptionShiftsTheListNotTheDmoIndex) {
  gDmoScript.FailInfoAt1 = true;
  Host()->SetDmoName("Aaa Scripted DMO");
  ASSERT_EQ(3, Params()->Count());
  // With index 1 skipped, the Boolean sits at position 1 of the list but must still address the
  // DMO by its own index 2, both for values and for envelopes.
  auto* bypass = dynamic_cast<TPXDMOBoolParameter*>(Params()->Items(1));
  ASSERT_TRUE(bypass);
  TakeCalls();
  bypass->SetValue(false);
  EXPECT_EQ(std::vector<String>{"SetParam 2 0"}, TakeCalls());
  bypass->Envelope()->SetEnabled(true);
  EXPECT_EQ(std::vector<String>{"AddEnvelope 2 0"}, TakeCalls());
}

TEST_F(PXDMOHost, TimeFormatGoesWithAllValuesOnlyWhenChosen) {
  Host()->SetDmoName("Aaa Scripted DMO");
  TakeCalls();
  Host()->AplyParams();
  EXPECT_EQ((std::vector<String>{"SetParam 0 3", "SetParam 1 0.25", "SetParam 2 1", "SetParam 3 1"}), TakeCalls());
  // The units alone send nothing while no mode has been chosen. They are kept, and go out with the
  // format once a mode is set.
  box->TimeFormat()->SetUnits(48000);
  EXPECT_TRUE(TakeCalls().empty());
  box->TimeFormat()->SetMode(etfSamples);
  EXPECT_EQ(std::vector<String>{"SetTimeFormat {A8593D05-0C43-4984-9A63-97AF9E02C4C0} 48000"}, TakeCalls());
  box->TimeFormat()->SetMode(etfMusic);
  EXPECT_EQ(std::vector<String>{"SetTimeFormat {0574C49D-5B04-4B15-A542-AE282030117B} 48000"}, TakeCalls());
  box->TimeFormat()->SetMode(etfReference);
  TakeCalls();
  Host()->AplyParams();
  const auto calls = TakeCalls();
  // One time format and four values. The format comes first, so the DMO knows it before the values
  // follow.
  ASSERT_EQ(5u, calls.size());
  EXPECT_EQ("SetTimeFormat {93AD712B-DAA0-4FFE-BC81-B0CE500FCDD9} 48000", calls[0]);
  EXPECT_EQ("SetParam 0 3", calls[1]);
}

TEST_F(PXDMOHost, EnvelopesAreSentAsSegmentsAndFlushedByTheirRange) {
  Host()->SetDmoName("Aaa Scripted DMO");
  auto* level = dynamic_cast<TPXDMOFloatParameter*>(Params()->Items(1));
  auto* count = dynamic_cast<TPXDMOIntegerParameter*>(Params()->Items(0));
  auto* bypass = dynamic_cast<TPXDMOBoolParameter*>(Params()->Items(2));
  ASSERT_TRUE(level && count && bypass);
  auto* segs = level->Envelope()->Envelopes();
  for (int i = 0; i < 3; ++i)
    segs->Add();
  // A new segment starts where the previous one ends and lasts 10000000 units of 100 nanoseconds,
  // which is one second.
  EXPECT_EQ(0, segs->GetItem(0)->StartTime());
  EXPECT_EQ(10000000, segs->GetItem(1)->StartTime());
  EXPECT_EQ(20000000, segs->GetItem(2)->StartTime());
  EXPECT_EQ(10000000, segs->GetItem(2)->Length());
  EXPECT_EQ("ctJump (0 - 10000000)", segs->GetItem(0)->GetDisplayName());
  // Segment 1 now covers 10000000 to 10000005, and segment 2 stays where it was: changing a length
  // opens a gap and does not move the later segments.
  segs->GetItem(1)->SetLength(5);
  EXPECT_EQ(20000000, segs->GetItem(2)->StartTime());
  segs->Delete(2);
  // Start 2 and length 3 give the end 5. The display name and the DMO both get start and end,
  // while the segment itself is set by start and length.
  segs->GetItem(0)->SetStartTime(2);
  segs->GetItem(0)->SetLength(3);
  segs->GetItem(0)->SetCurveType(ctLinear);
  EXPECT_EQ("ctLinear (2 - 5)", segs->GetItem(0)->GetDisplayName());
  segs->GetItem(0)->StartValue()->SetStartMode(semDefaultValue);
  segs->GetItem(1)->SetCurveType(ctSine);
  segs->GetItem(1)->StartValue()->SetStartMode(semCurrentValue);
  segs->GetItem(1)->SetEndValue(0.75f);
  TakeCalls();  // nothing reaches the DMO before the envelope is enabled ...
  level->Envelope()->SetEnabled(true);
  EXPECT_EQ(std::vector<String>{"AddEnvelope 1 2"}, TakeCalls());
  ASSERT_EQ(2u, gDmoScript.LastSegments.size());
  EXPECT_EQ(2, gDmoScript.LastSegments[0].rtStart);
  EXPECT_EQ(5, gDmoScript.LastSegments[0].rtEnd);
  EXPECT_EQ(MP_CURVE_LINEAR, gDmoScript.LastSegments[0].iCurve);
  EXPECT_EQ(MPF_ENVLP_BEGIN_NEUTRALVAL, gDmoScript.LastSegments[0].flags);
  EXPECT_EQ(MP_CURVE_SINE, gDmoScript.LastSegments[1].iCurve);
  EXPECT_EQ(MPF_ENVLP_BEGIN_CURRENTVAL, gDmoScript.LastSegments[1].flags);
  EXPECT_EQ(0.75f, gDmoScript.LastSegments[1].valEnd);
  EXPECT_TRUE(level->FEnvelopeFilled);
  // The host remembers the whole range it sent, from the first start, 2, to the last end, 10000000
  // + 5. Disabling the envelope flushes exactly this range.
  EXPECT_EQ(2, level->FEnvTotalStart);
  EXPECT_EQ(10000005, level->FEnvTotalEnd);
  level->Envelope()->SetEnabled(false);
  EXPECT_EQ(std::vector<String>{"FlushEnvelope 1 2 10000005"}, TakeCalls());
  // Curves the DMO refuses cannot be chosen.
  auto* cseg = count->Envelope()->Envelopes()->Add();
  // A curve outside the parameter's available ones is ignored without an error, and the segment
  // keeps its jump.
  cseg->SetCurveType(ctSine);
  EXPECT_EQ(ctJump, cseg->CurveType());
  count->Envelope()->SetEnabled(true);
  TakeCalls();
  // An integer segment's end value reaches the DMO at once.
  cseg->SetEndValue(7);
  // Changing a segment of an enabled envelope first flushes the range sent before and then sends
  // all segments again, so the old curve does not remain in the DMO beside the new one.
  EXPECT_EQ((std::vector<String>{"FlushEnvelope 0 0 10000000", "AddEnvelope 0 1"}), TakeCalls());
  EXPECT_EQ(7.0f, gDmoScript.LastSegments[0].valEnd);
  EXPECT_EQ(MPF_ENVLP_STANDARD, gDmoScript.LastSegments[0].flags);
  // A Boolean segment from false to true; an empty enabled envelope.
  auto* bseg = bypass->Envelope()->Envelopes()->Add();
  bseg->SetEndValue(true);
  bypass->Envelope()->SetEnabled(true);
  // The segments recorded last are now those of the Boolean parameter, since enabling its envelope
  // replaced the earlier ones. False and true travel as 0 and 1.
  EXPECT_EQ(0.0f, gDmoScript.LastSegments[0].valStart);
  EXPECT_EQ(1.0f, gDmoScript.LastSegments[0].valEnd);
  TakeCalls();
  auto* mode = dynamic_cast<TPXDMOEnumParameter*>(Params()->Items(3));
  mode->Envelope()->SetEnabled(true);
  EXPECT_EQ(std::vector<String>{"AddEnvelope 3 0"}, TakeCalls());
  auto* eseg = mode->Envelope()->Envelopes()->Add();
  // Texts are matched without regard to case or surrounding blanks, and the display gives back the
  // DMO's own spelling.
  eseg->SetStringValue(" ON");
  eseg->StartValue()->SetStringValue("off");
  EXPECT_EQ("On", eseg->DisplayValue());
  EXPECT_EQ("Off", eseg->StartValue()->DisplayValue());
}

String DMOHostText(TDMOHostBox* b) { return WriteComponentToText(b); }

TEST_F(PXDMOHost, FormsKeepTheChoiceAndParametersWithAndWithoutTheDmo) {
  Host()->SetDmoName("Aaa Scripted DMO");
  auto* level = dynamic_cast<TPXDMOFloatParameter*>(Params()->Items(1));
  level->SetValue(-0.5f);
  auto* s = level->Envelope()->Envelopes()->Add();
  s->SetStartTime(300);
  // Too large for 32 bits, so the length survives the form only if it is written and read as a
  // 64-bit number.
  s->SetLength(5000000000LL);
  s->SetCurveType(ctLinear);
  s->StartValue()->SetStartValue(0.5f);
  s->StartValue()->SetStartMode(semCurrentValue);
  s->SetEndValue(1.0f);
  level->Envelope()->SetEnabled(true);
  const String text = DMOHostText(box);
  EXPECT_NE(String::npos, text.find("DMOInfo = (\n    '{7D3E0A11-2B6C-4E0F-9A51-3C8D2E6F4A01}'\n    'Aaa Scripted DMO')"))
      << text;
  EXPECT_NE(String::npos, text.find("5000000000")) << text;
  EXPECT_NE(String::npos, text.find("semCurrentValue")) << text;
  // Read back with the DMO present: values and segments arrive (curves as jumps).
  TDMOHostBox* again = Create<TDMOHostBox>(nullptr);
  ReadComponentFromText(text, again);
  ASSERT_EQ(4, again->Parameters()->Count());
  auto* level2 = dynamic_cast<TPXDMOFloatParameter*>(again->Parameters()->Items(1));
  EXPECT_EQ(-0.5f, level2->Value());
  ASSERT_EQ(1, level2->Envelope()->Envelopes()->Count());
  EXPECT_EQ(ctJump, level2->Envelope()->Envelopes()->GetItem(0)->CurveType());
  EXPECT_EQ(5000000000LL, level2->Envelope()->Envelopes()->GetItem(0)->Length());
  // The curve changed from linear to jump on the way, yet the texts are equal, so the curve is not
  // part of what the form stores.
  EXPECT_EQ(text, DMOHostText(again));
  again->Free();
  // A class nobody provides: loads, keeps everything and writes it back.
  String missing = text;
  // 36 is the length of a class id without its braces. Only the id changes, so the form still
  // carries the old name and all parameters.
  missing.replace(missing.find("7D3E0A11-2B6C-4E0F-9A51-3C8D2E6F4A01"), 36, "7D3E0A11-2B6C-4E0F-9A51-3C8D2E6F4AFF");
  TDMOHostBox* orphan = Create<TDMOHostBox>(nullptr);
  ReadComponentFromText(missing, orphan);
  EXPECT_EQ(kMissingDmoClass, orphan->Host()->DmoClassID());
  EXPECT_EQ("Aaa Scripted DMO", orphan->Host()->DmoName());
  EXPECT_FALSE(orphan->Host()->MediaObject());
  EXPECT_EQ(0, orphan->Parameters()->Count());
  // The parameter list is empty without a DMO, so what is written back here comes from the values
  // kept in storage while reading.
  EXPECT_EQ(missing, DMOHostText(orphan));
  orphan->Free();
  // An older form's "FloatValues" are applied by position; the surplus is dropped.
  TDMOHostBox* old = Create<TDMOHostBox>(nullptr);
  TakeCalls();
  ReadComponentFromText(
      "object TDMOHostBox\n  DMOInfo = (\n    '{7D3E0A11-2B6C-4E0F-9A51-3C8D2E6F4A01}'\n    'Aaa Scripted DMO')\n"
      "  Parameters.FloatValues = (\n    5.000000000000000000\n    -1.000000000000000000\n    0\n    0\n    9)\nend\n",
      old);
  // Five values meet four parameters: 5 and -1 go to the first two and the 9 has no taker. Nothing
  // stays in storage, because the DMO was there to receive the values.
  ASSERT_EQ(4, old->Parameters()->Count());
  EXPECT_EQ(5.0f, old->Parameters()->Items(0)->GetSingleValue());
  EXPECT_EQ(-1.0f, old->Parameters()->Items(1)->GetSingleValue());
  EXPECT_EQ(0, old->Parameters()->StorageCount());
  old->Free();
  // A class id that is no GUID is an error of the form.
  TDMOHostBox* bad = Create<TDMOHostBox>(nullptr);
  EXPECT_THROW(ReadComponentFromText("object TDMOHostBox\n  DMOInfo = (\n    '{nope}'\n    'x')\nend\n", bad),
               Exception);
  bad->Free();
}

TEST_F(PXDMOHost, AFormReadIntoAHostThatHasADmoKeepsTheFormsParameters) {
  // The form was saved with the level at -0.5; the host it is read into has
  // a DMO whose level is 0.75. The form's parameters come before its DMO:
  // they reach the DMO the form names, or stay stored when it cannot be made.
  struct Row {
    const char* dmo;
    const char* classId;
    bool made;
  };
  for (const Row& row : {Row{"its own", "7D3E0A11-2B6C-4E0F-9A51-3C8D2E6F4A01", true},
                         Row{"a missing one", "7D3E0A11-2B6C-4E0F-9A51-3C8D2E6F4AFF", false}}) {
    SCOPED_TRACE(row.dmo);
    TDMOHostBox* b = Create<TDMOHostBox>(nullptr);
    b->Host()->SetDmoName("Aaa Scripted DMO");
    auto* level = dynamic_cast<TPXDMOFloatParameter*>(b->Parameters()->Items(1));
    level->SetValue(-0.5f);
    level->Envelope()->Envelopes()->Add()->SetLength(400);
    level->Envelope()->SetEnabled(true);
    String text = DMOHostText(b);
    text.replace(text.find("7D3E0A11-2B6C-4E0F-9A51-3C8D2E6F4A01"), 36, row.classId);
    // The live parameter is changed after the text was taken, so a value or envelope left over
    // from before the read would show in the checks below.
    level->SetValue(0.75f);
    level->Envelope()->SetEnabled(false);
    ReadComponentFromText(text, b);
    EXPECT_EQ(row.made, static_cast<bool>(b->Host()->MediaObject()));
    if (row.made) {
      ASSERT_EQ(4, b->Parameters()->Count());
      auto* read = dynamic_cast<TPXDMOFloatParameter*>(b->Parameters()->Items(1));
      EXPECT_EQ(-0.5f, read->Value());
      EXPECT_TRUE(read->Envelope()->Enabled());
      // Once the stored parameters have been handed to the DMO's own, the storage is empty. In the
      // other case all four wait there and the visible list is empty.
      EXPECT_EQ(0, b->Parameters()->StorageCount());
    } else {
      EXPECT_EQ(0, b->Parameters()->Count());
      EXPECT_EQ(4, b->Parameters()->StorageCount());
    }
    // Must hold in both cases, whether the parameters are written from the live list or from
    // storage.
    EXPECT_EQ(text, DMOHostText(b));
    b->Free();
  }
}

TEST_F(PXDMOHost, AnUnknownStartModeReadsAsTheStandardOne) {
  TDMOHostBox* b = Create<TDMOHostBox>(nullptr);
  ReadComponentFromText(
      "object TDMOHostBox\n  Parameters.FloatParameters = (\n    1.000000000000000000\n    True\n    (\n      (\n"
      "        0\n        10\n        1.000000000000000000\n        2.000000000000000000\n        semSomething)))\nend\n",
      b);
  // This form names no DMO, so the parameter it carries stays in storage and is examined there.
  ASSERT_EQ(1, b->Parameters()->StorageCount());
  auto* rec = dynamic_cast<TPXDMOFloatParameter*>(b->Parameters()->Storage(0));
  ASSERT_TRUE(rec);
  EXPECT_EQ(esmStartValue, rec->Envelope()->Envelopes()->GetItem(0)->GetStartMode());
  EXPECT_TRUE(rec->Envelope()->Enabled());
  b->Free();
}

TEST_F(PXDMOHost, ARealEffectTakesItsValuesFromTheHost) {
  Host()->SetDmoName("Stereo Amplifier");
  ASSERT_TRUE(Host()->MediaObject());
  ASSERT_EQ(1, Params()->Count());
  auto* gain = dynamic_cast<TPXDMOFloatParameter*>(Params()->Items(0));
  ASSERT_TRUE(gain);
  EXPECT_EQ("Gain", gain->Name());
  EXPECT_EQ(1.0f, gain->Value());
  gain->SetValue(0.25f);
  Ref<IMediaParams> mp;
  // Reads the gain back through the effect's own interface, which shows that the value reached the
  // DMO and not just the host's parameter object.
  ASSERT_TRUE(Supports<IMediaParams>(Host()->MediaObject(), mp));
  float v = 0;
  ASSERT_EQ(S_OK, mp->GetParam(0, &v));
  EXPECT_EQ(0.25f, v);
  EXPECT_EQ(0, Host()->Latency());
}

}  // namespace
