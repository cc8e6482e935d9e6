/*
 * Tests the capture device list and the moniker helper routines against a device registry kept in
 * memory. The fixture points gRegistry at its own Registry and registers FakeDevEnum under both
 * system class ids, so ordinary COM activation reaches the fakes. A test fills the registry with
 * monikers built by Device, then enumerates; the enumerators work on a copy of the moniker vector
 * taken when they are created, so later registry changes show up only in a new enumeration.
 * Filters with scripted pins are attached to a moniker by hand where a routine has to bind to a
 * real object.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "directshow/DSBaseClassDevices.h"
#include "directshow/tests/DSFakes.h"

namespace {

using namespace dsfakes;

// A device moniker: its display name, its bag and the object it binds to.
class FakeMoniker : public TInterfacedObject, public IMoniker {
public:
  FV_INTERFACES(IMoniker)
  HRESULT GetClassID(CLSID* id) override {
    *id = classId;
    return S_OK;
  }
  HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID iid, void** obj) override {
    *obj = nullptr;
    // Without an object the bind fails with E_FAIL, as for a device that cannot be instantiated.
    // Otherwise the object's own QueryInterface decides, and the reference it returns belongs to
    // the caller.
    return object ? object->QueryInterface(iid, obj) : E_FAIL;
  }
  HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID iid, void** obj) override {
    *obj = nullptr;
    return bag ? bag->QueryInterface(iid, obj) : E_FAIL;
  }
  // Equality is object identity: two monikers with the same display name still compare as
  // different.
  HRESULT IsEqual(IMoniker* other) override { return other == this ? S_OK : S_FALSE; }
  HRESULT IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
  HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
    return DSDupWideString(com::ToWide(display), name);
  }
  String display;
  GUID classId{};
  Ref<IPropertyBag> bag;
  Ref<IInterface> object;
};

class FakeMonikerEnum : public TInterfacedObject, public IEnumMoniker {
public:
  explicit FakeMonikerEnum(std::vector<Ref<IMoniker>> m) : items(std::move(m)) {}
  FV_INTERFACES(IEnumMoniker)
  HRESULT Next(ULONG n, IMoniker** out, ULONG* fetched) override {
    ULONG k = 0;
    // Each entry is copied into a temporary Ref and detached, so the caller owns one reference per
    // returned pointer while the list keeps its own. Asking for 5 with 2 left returns 2 items and
    // S_FALSE.
    while (k < n && pos < items.size())
      out[k++] = Ref<IMoniker>(items[pos++]).detach();
    if (fetched)
      *fetched = k;
    return k == n ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG n) override {
    // The position may run past the end; the bounds check in Next then simply yields nothing.
    pos += n;
    return S_OK;
  }
  HRESULT Reset() override {
    pos = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumMoniker**) override { return E_NOTIMPL; }
  std::vector<Ref<IMoniker>> items;
  std::size_t pos = 0;
};

// The registry the fake enumerator and mapper answer from.
struct Registry {
  // GUID keys are ordered by their raw bytes, which is enough for look-ups. The comparator is a
  // function pointer type, so it has to be supplied here; a default-constructed one would be null.
  std::map<GUID, std::vector<Ref<IMoniker>>, bool (*)(const GUID&, const GUID&)> categories{
      [](const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) < 0; }};
  std::vector<Ref<IMoniker>> filters;
};
// Not owned: it points into the running fixture and is valid only between SetUp and TearDown.
Registry* gRegistry = nullptr;

// One object plays both the category enumerator and the filter mapper; it keeps no per-instance
// state and answers from gRegistry.
class FakeDevEnum : public TInterfacedObject, public ICreateDevEnum, public IFilterMapper2 {
public:
  FV_INTERFACES(ICreateDevEnum, IFilterMapper2)
  HRESULT CreateClassEnumerator(REFCLSID cat, IEnumMoniker** out, DWORD) override {
    *out = nullptr;
    auto it = gRegistry->categories.find(cat);
    // An unknown or empty category is reported as S_FALSE with a null enumerator, so a caller that
    // tests only for failure would go on to use a null pointer.
    if (it == gRegistry->categories.end() || it->second.empty())
      return S_FALSE;
    *out = Make<FakeMonikerEnum, IEnumMoniker>(it->second).detach();
    return S_OK;
  }
  HRESULT CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT UnregisterFilter(const CLSID*, LPCOLESTR, REFCLSID) override { return E_NOTIMPL; }
  HRESULT RegisterFilter(REFCLSID, LPCWSTR, IMoniker**, const CLSID*, LPCOLESTR, const void*) override {
    return E_NOTIMPL;
  }
  HRESULT EnumMatchingFilters(IEnumMoniker** out, DWORD, BOOL, DWORD merit, BOOL, DWORD, const GUID*, const REGPINMEDIUM*,
                              const CLSID*, BOOL, BOOL, DWORD, const GUID*, const REGPINMEDIUM*, const CLSID*) override {
    // Unlike CreateClassEnumerator, this hands out an enumerator even when no filter is
    // registered.
    lastMerit = merit;
    *out = Make<FakeMonikerEnum, IEnumMoniker>(gRegistry->filters).detach();
    return S_OK;
  }
  // Static because every activation creates a new FakeDevEnum, leaving the test no instance to
  // inspect. It is not reset between tests.
  static inline DWORD lastMerit = 0;
};

// A filter with scripted pins (only what the routines call).
class PinsFilter : public TInterfacedObject, public IBaseFilter {
public:
  FV_INTERFACES(IBaseFilter, IMediaFilter, IPersist)
  HRESULT GetClassID(CLSID*) override { return E_NOTIMPL; }
  HRESULT Stop() override { return E_NOTIMPL; }
  HRESULT Pause() override { return E_NOTIMPL; }
  HRESULT Run(REFERENCE_TIME) override { return E_NOTIMPL; }
  HRESULT GetState(DWORD, FILTER_STATE*) override { return E_NOTIMPL; }
  HRESULT SetSyncSource(IReferenceClock*) override { return E_NOTIMPL; }
  HRESULT GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
  HRESULT EnumPins(IEnumPins** pp) override;
  HRESULT FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
  HRESULT QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
  HRESULT JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }
  std::vector<Ref<PeerPin>> pins;
};

// Enumerates a copy of the filter's pin vector, so changes to PinsFilter::pins affect only
// enumerators created afterwards.
class PinList : public TInterfacedObject, public IEnumPins {
public:
  explicit PinList(std::vector<Ref<PeerPin>> p) : pins(std::move(p)) {}
  FV_INTERFACES(IEnumPins)
  HRESULT Next(ULONG n, IPin** out, ULONG* fetched) override {
    ULONG k = 0;
    while (k < n && pos < pins.size())
      out[k++] = Ref<IPin>(static_cast<IPin*>(pins[pos++].get())).detach();
    if (fetched)
      *fetched = k;
    return k == n ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT Reset() override {
    pos = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumPins**) override { return E_NOTIMPL; }
  std::vector<Ref<PeerPin>> pins;
  std::size_t pos = 0;
};

// Defined out of class because it needs the complete PinList type.
HRESULT PinsFilter::EnumPins(IEnumPins** pp) {
  *pp = Make<PinList, IEnumPins>(pins).detach();
  return S_OK;
}

constexpr GUID kCategory = GUID::Literal("{E0F158E1-CB04-11D0-BD4E-00A0C911CE86}");
constexpr GUID kFilterClass = GUID::Literal("{11111111-2222-3333-4444-555555555555}");

class DeviceListTest : public ::testing::Test {
protected:
  void SetUp() override {
    gRegistry = &registry;
    // Both ids share one factory. The temporary Ref is released at the end of the statement, so
    // the reference obtained through QueryInterface is what keeps the new object alive.
    for (const GUID* id : {&CLSID_SystemDeviceEnum, &CLSID_FilterMapper2})
      com::RegisterClass(*id, [](IUnknown*, REFIID iid, void** obj) {
        return Make<FakeDevEnum, ICreateDevEnum>()->QueryInterface(iid, obj);
      });
  }
  void TearDown() override {
    com::UnregisterClass(CLSID_SystemDeviceEnum);
    com::UnregisterClass(CLSID_FilterMapper2);
    // The registry dies with the fixture, so the global must not outlive it.
    gRegistry = nullptr;
  }
  // Builds a moniker with a fresh property bag. A null friendly or clsid leaves that property out
  // altogether, which differs from writing a blank string.
  Ref<FakeMoniker> Device(const String& display, const String* friendly, const String* clsid = nullptr) {
    Ref<FakeMoniker> m(Create<FakeMoniker>());
    m->display = display;
    m->bag = com::CreatePropertyBag();
    // The BSTR allocated here is freed by VariantClear after the write.
    auto put = [&](const char16_t* name, const String& text) {
      VARIANT v;
      v.vt = VT_BSTR;
      v.bstrVal = SysAllocString(com::ToWide(text).c_str());
      m->bag->Write(name, &v);
      VariantClear(&v);
    };
    if (friendly)
      put(u"FriendlyName", *friendly);
    if (clsid)
      put(u"CLSID", *clsid);
    return m;
  }
  Registry registry;
};

TEST_F(DeviceListTest, NamesAreNumberedBlankOnesSkippedAndClassIdsParsed) {
  const String speaker = "Speaker", blank = "   ", headset = "Headset";
  // Only the braced form is expected to parse, even with text before the brace; the bare form must
  // leave a zero class id.
  const String braced = "x{11111111-2222-3333-4444-555555555555}", bare = "11111111-2222-3333-4444-555555555555";
  registry.categories[kCategory] = {Device("@device:pnp:one", &speaker, &braced), Device("@device:sw:blank", &blank),
                                    Device("@device:PnP:two", &speaker, &bare), Device("@device:dmo:three", &headset),
                                    Device("no tag", nullptr)};
  TGZDSCapDeviceList list;
  list.EnumFilters(kCategory);
  // Five monikers go in and three remain: the blank name and the moniker without a FriendlyName
  // are dropped.
  ASSERT_EQ(3, list.Count());
  struct Row {
    const char* listed;
    const char* driver;
    TPXDFilterType type;
    GUID clsid;
  };
  // The repeated Speaker gets the suffix (2), and the mixed-case PnP tag must still classify as
  // plug and play.
  const Row rows[] = {
      {"Speaker", "@device:pnp:one", ftPlugAndPlay, kFilterClass},
      {"Speaker (2)", "@device:PnP:two", ftPlugAndPlay, GUID{}},
      {"Headset", "@device:dmo:three", ftDMO, GUID{}},
  };
  for (Integer i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Row& r = rows[i];
    EXPECT_EQ(r.listed, list.GetItem(i)->DeviceNameInList);
    EXPECT_EQ(r.driver, list.GetItem(i)->DeviceName);
    EXPECT_EQ(r.type, list.GetItem(i)->FilterType);
    EXPECT_EQ(r.clsid, list.GetItem(i)->CategoryClassID);
  }
  // The standard name stays free of the number that the listed name carries.
  EXPECT_EQ("Speaker", list.GetItem(1)->DeviceStdNameInList);

  // Look-ups: exact text, monikers by identity.
  EXPECT_EQ("@device:PnP:two", list.GetDeviceNameByString("Speaker (2)"));
  // Differs from the listed name only in case, so it must not match.
  EXPECT_EQ(nullptr, list.GetMonikerByString("speaker (2)"));
  EXPECT_EQ(list.GetItem(2)->Moniker.get(), list.GetMonikerByDeviceName("@device:dmo:three"));
  EXPECT_EQ("Headset", list.GetStringByDeviceName("@device:dmo:three"));
  EXPECT_EQ(2, list.GetIntByMoniker(list.GetItem(2)->Moniker.get()));
  // Same display and friendly name as item 2 but another object, so the search by moniker must
  // miss.
  Ref<FakeMoniker> lookalike = Device("@device:dmo:three", &headset);
  EXPECT_EQ(-1, list.GetIntByMoniker(lookalike.get()));
  EXPECT_EQ("", list.GetStringByMoniker(lookalike.get()));
  // Yields the next free number: Speaker and Speaker (2) are taken, so 3. On the emptied list
  // below the same call gives 1.
  EXPECT_EQ(3, list.FindDeviceNum("Speaker"));
  EXPECT_THROW(list.GetItem(3), EListError);

  // A second EnumFilters replaces the list; an unknown category empties it.
  list.EnumFilters(kCategory);
  EXPECT_EQ(3, list.Count());
  list.EnumFilters(GUID{});
  EXPECT_EQ(0, list.Count());
  EXPECT_EQ(1, list.FindDeviceNum("Speaker"));
}

// EnumAllFilters does not clear the list, so running it twice over one registered filter gives two
// entries, the second numbered.
TEST_F(DeviceListTest, EveryRegisteredFilterAppendsAndNumbersAgain) {
  const String delay = "Delay";
  registry.filters = {Device("@device:sw:delay", &delay)};
  TGZDSCapDeviceList list;
  list.EnumAllFilters();
  list.EnumAllFilters();
  ASSERT_EQ(2, list.Count());
  EXPECT_EQ(0x200000u, FakeDevEnum::lastMerit);
  EXPECT_EQ("Delay", list.GetItem(0)->DeviceNameInList);
  EXPECT_EQ("Delay (2)", list.GetItem(1)->DeviceNameInList);
  EXPECT_EQ(ftUnknown, list.GetItem(0)->FilterType);
}

// Runs the moniker helpers with a null moniker, with one that binds to nothing, and with one bound
// to a filter that has pins.
TEST_F(DeviceListTest, MonikerRoutines) {
  EXPECT_EQ("", QBDSGetFriendlyNameFromMoniker(nullptr));
  EXPECT_FALSE(QBDSHasCompressionDialog(nullptr));
  EXPECT_FALSE(QBDSGetPersistStream(nullptr));
  const String name = "  Compressor  ";
  Ref<FakeMoniker> m = Device("@device:cm:x", &name);
  EXPECT_EQ("Compressor", QBDSGetFriendlyNameFromMoniker(m.get()));
  EXPECT_FALSE(QBDSHasCompressionDialog(m.get()));  // binds to nothing

  // Only output pins are asked for an interface the filter lacks.
  Ref<PinsFilter> filter(Create<PinsFilter>());
  Ref<PeerPin> in(Create<PeerPin>(PINDIR_INPUT)), out(Create<PeerPin>(PINDIR_OUTPUT));
  // The input pin offers seeking from the start, so the failed query below shows that it was
  // passed over.
  in->seeking = true;
  filter->pins = {in, out};
  m->object = Ref<IInterface>(static_cast<IBaseFilter*>(filter.get()));
  Ref<IInterface> found;
  // The filter itself implements this interface, so no pin is needed.
  EXPECT_TRUE(QBDSGetFilterPinInterfaceFromMoniker(m.get(), IBaseFilter::IID, found));
  EXPECT_FALSE(QBDSGetFilterPinInterfaceFromMoniker(m.get(), IMediaSeeking::IID, found));
  out->seeking = true;
  EXPECT_TRUE(QBDSGetFilterPinInterfaceFromMoniker(m.get(), IMediaSeeking::IID, found));
  // PeerPin has several interface bases; the cast through IMediaSeeking picks the subobject whose
  // address the routine must return.
  EXPECT_EQ(static_cast<IInterface*>(static_cast<IMediaSeeking*>(out.get())), found.get());
  EXPECT_FALSE(QBDSGetPersistStream(m.get()));
  EXPECT_FALSE(QBDSGetPersistStorage(m.get()));
  EXPECT_FALSE(QBDSHasCompressionDialog(m.get()));
  found.reset();
  m->object.reset();
}

}  // namespace
