// The binding of "wmvcore.dll": a process without the module, then with it
// (the next call binds), a module lacking one entry, and the writer profile
// read through the profile manager.
#include <map>

#include "media/GZWMTypesTesting.h"
#include "platform/win/WinApi.h"
#include "platform/wmf/WmfInternal.h"
#include "platform/wmf/tests/WmfTestSupport.h"
#include "rtl/Streams.h"

using namespace wmftest;

namespace {

// Every binding forgotten and the module gone, as on a machine without it.
void WmfBindingForgetAll() {
  // Both sides have to go: a binding left over from an earlier test would keep the function
  // pointers it had found and answer although the module is no longer registered.
  GZWMTypesUnbindForTesting();
  PXASFProfileUnbindForTesting();
  wmf::UnregisterWmfModule();
}

// The run time registered again, bindings fresh.
void WmfBindingRestore() {
  // Also cleans up after tests that registered a module of their own under the same name: the next
  // call has to look up the entries again.
  GZWMTypesUnbindForTesting();
  PXASFProfileUnbindForTesting();
  wmf::RegisterWmfModule();
}

// A profile manager that keeps the text it was given and answers with a profile.
std::u16string g_wmfRecordedText;
// All other methods answer E_NOTIMPL, so a component that loaded its profile by another way than
// from text would fail the test.
class WmfRecordingProfileManager : public TInterfacedObject, public IWMProfileManager {
public:
  FV_INTERFACES(IWMProfileManager)
  HRESULT CreateEmptyProfile(WMT_VERSION, IWMProfile**) override { return E_NOTIMPL; }
  HRESULT LoadProfileByID(REFGUID, IWMProfile**) override { return E_NOTIMPL; }
  HRESULT LoadProfileByData(LPCWSTR text, IWMProfile** pp) override {
    // Copies up to the terminating zero, so the caller has to pass terminated text and the copy
    // stays valid after its buffer is gone.
    g_wmfRecordedText = text;
    *pp = Ref<IWMProfile>(Create<wmf::TWmfProfile>()).detach();
    return S_OK;
  }
  HRESULT SaveProfile(IWMProfile*, WCHAR*, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetSystemProfileCount(DWORD*) override { return E_NOTIMPL; }
  HRESULT LoadSystemProfile(DWORD, IWMProfile**) override { return E_NOTIMPL; }
};
HRESULT WmfRecordingManagerEntry(IWMProfileManager** pp) {
  *pp = Ref<IWMProfileManager>(Create<WmfRecordingProfileManager>()).detach();
  return S_OK;
}

class WmfBindingTest : public ::testing::Test {
protected:
  // Run before each test so that the unit counts as initialised even when a test is run alone.
  // TearDown registers the real module again for whatever test comes next.
  void SetUp() override { rtl::InitializeUnit(wmf::WmfUnit); }
  void TearDown() override { WmfBindingRestore(); }
};

// The codes without the module differ: the profile manager answers E_NOTIMPL and the other
// factories E_FAIL. The calls are repeated to show that a failed lookup gives the same answer the
// second time.
TEST_F(WmfBindingTest, WithoutTheModuleFactoriesFailAndTheNextCallBindsOnceItIsThere) {
  WmfBindingForgetAll();
  Ref<IWMWriter> writer;
  EXPECT_EQ(WMCreateWriter(nullptr, reinterpret_cast<IWMWriter**>(writer.out())), E_FAIL);
  EXPECT_FALSE(writer);
  Ref<IWMReader> reader;
  EXPECT_EQ(WMCreateReader(nullptr, WMT_RIGHT_PLAYBACK, reinterpret_cast<IWMReader**>(reader.out())), E_FAIL);
  Ref<IWMSyncReader> sync;
  EXPECT_EQ(WMCreateSyncReader(nullptr, 0, reinterpret_cast<IWMSyncReader**>(sync.out())), E_FAIL);
  Ref<IWMWriterNetworkSink> net;
  EXPECT_EQ(WMCreateWriterNetworkSink(reinterpret_cast<IWMWriterNetworkSink**>(net.out())), E_FAIL);
  Ref<IWMWriterPushSink> push;
  EXPECT_EQ(WMCreateWriterPushSink(reinterpret_cast<IWMWriterPushSink**>(push.out())), E_FAIL);
  Ref<IWMWriterFileSink> file;
  EXPECT_EQ(WMCreateWriterFileSink(reinterpret_cast<IWMWriterFileSink**>(file.out())), E_FAIL);
  Ref<IWMProfileManager> pm;
  EXPECT_EQ(WMCreateProfileManager(reinterpret_cast<IWMProfileManager**>(pm.out())), E_NOTIMPL);
  EXPECT_FALSE(pm);
  // Still missing: the same answers again.
  EXPECT_EQ(WMCreateWriter(nullptr, reinterpret_cast<IWMWriter**>(writer.out())), E_FAIL);
  EXPECT_EQ(WMCreateProfileManager(reinterpret_cast<IWMProfileManager**>(pm.out())), E_NOTIMPL);

  // No binding is reset here, on purpose: the failed calls above must not be remembered, and the
  // next call has to find the module by itself.
  wmf::RegisterWmfModule();
  EXPECT_EQ(WMCreateWriter(nullptr, reinterpret_cast<IWMWriter**>(writer.out())), S_OK);
  EXPECT_TRUE(writer);
  EXPECT_EQ(WMCreateWriterFileSink(reinterpret_cast<IWMWriterFileSink**>(file.out())), S_OK);
  EXPECT_TRUE(file);
  EXPECT_EQ(WMCreateProfileManager(reinterpret_cast<IWMProfileManager**>(pm.out())), S_OK);
  EXPECT_TRUE(pm);
}

// The module is found but has a single entry. The factories without one must give the same codes
// as if there were no module, while the file sink works.
TEST_F(WmfBindingTest, AModuleWithoutOneEntryFailsThatFactoryOnly) {
  WmfBindingForgetAll();
  std::map<String, void*> entries;
  entries["WMCreateWriterFileSink"] =
      reinterpret_cast<void*>(static_cast<TWMCreateWriterFileSinkProc>(&wmf::CreateFileSink));
  win::RegisterModule(wmf::WmfModuleName, entries);
  Ref<IWMWriter> writer;
  EXPECT_EQ(WMCreateWriter(nullptr, reinterpret_cast<IWMWriter**>(writer.out())), E_FAIL);
  EXPECT_FALSE(writer);
  Ref<IWMWriterFileSink> file;
  EXPECT_EQ(WMCreateWriterFileSink(reinterpret_cast<IWMWriterFileSink**>(file.out())), S_OK);
  EXPECT_TRUE(file);
  Ref<IWMProfileManager> pm;
  EXPECT_EQ(WMCreateProfileManager(reinterpret_cast<IWMProfileManager**>(pm.out())), E_NOTIMPL);
}

TEST_F(WmfBindingTest, ProfileFromTheEventOrFromTheFile) {
  WmfScratch scratch;
  // The profile has no owner, so the test must free it. The guard does so on each way out,
  // including a failed ASSERT, which returns early.
  TPXASFProfile* profile = Create<TPXASFProfile>(nullptr, TQBLock::Create());
  struct Guard {
    TPXASFProfile* p;
    ~Guard() { p->Free(); }
  } guard{profile};

  // A handler that supplies the profile: the file is not read (its name is empty).
  Ref<IWMProfile> supplied(Create<wmf::TWmfProfile>());
  profile->SetOnProfileLoad(TPXASFProfileLoadEvent([&](TObject*, Ref<IWMProfile>& p, bool& loaded) {
    p = supplied;
    loaded = true;
  }));
  Ref<IWMProfile> got;
  EXPECT_TRUE(profile->LoadProfile(got));
  EXPECT_EQ(got.get(), supplied.get());

  // A handler that leaves it: the file is read as without one.
  int calls = 0;
  // The handler leaves loaded untouched, which sends LoadProfile on to the file. The counter
  // proves that the handler was asked first.
  profile->SetOnProfileLoad(TPXASFProfileLoadEvent([&](TObject*, Ref<IWMProfile>&, bool&) { ++calls; }));
  profile->SetFileName(WmfUtf16Profile(scratch, "wma64.prx"));
  // Dropped so that the profile from the first part cannot pass for the one read from the file.
  got = nullptr;
  ASSERT_TRUE(profile->LoadProfile(got));
  EXPECT_EQ(calls, 1);
  DWORD streams = 0;
  ASSERT_EQ(got->GetStreamCount(&streams), S_OK);
  EXPECT_EQ(streams, 1u);

  // A file that cannot be opened raises; an empty name likewise.
  profile->SetOnProfileLoad({});
  profile->SetFileName(scratch.Path("missing.prx"));
  EXPECT_THROW(profile->LoadProfile(got), EFOpenError);
  profile->SetFileName("");
  EXPECT_THROW(profile->LoadProfile(got), EFOpenError);

  // A text the manager refuses: False.
  WmfWriteFile(scratch.Path("bad.prx"), {'<', 0, 'x', 0});
  // The four bytes are the UTF-16 text "<x". The file opens without trouble, so nothing is thrown,
  // and the manager's refusal comes back as False with its code in hr.
  profile->SetFileName(scratch.Path("bad.prx"));
  HRESULT hr = S_OK;
  EXPECT_FALSE(profile->LoadProfile(got, hr));
  EXPECT_EQ(hr, NS_E_INVALID_PROFILE);
}

TEST_F(WmfBindingTest, TheProfileTextIsTheFileAsStoredByteOrderMarkIncludedOddByteDropped) {
  WmfScratch scratch;
  WmfBindingForgetAll();
  // The module has just the recording manager, so the text seen is what the component passes on,
  // before any parsing.
  win::RegisterModule(wmf::WmfModuleName,
                      {{"WMCreateProfileManager",
                        reinterpret_cast<void*>(static_cast<TWMCreateProfileManagerProc>(&WmfRecordingManagerEntry))}});
  TPXASFProfile* profile = Create<TPXASFProfile>(nullptr, TQBLock::Create());
  struct Guard {
    TPXASFProfile* p;
    ~Guard() { p->Free(); }
  } guard{profile};
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::u16string text;
  };
  // The bytes are little-endian pairs: FF FE stays in the text as U+FEFF, and five bytes make two
  // characters with the fifth left out. An empty file still has to reach the manager, as empty
  // text.
  const Row rows[] = {
      {"with mark", {0xFF, 0xFE, 'a', 0, 'b', 0}, u"\xFEFF" u"ab"},
      {"odd length", {'a', 0, 'b', 0, 'c'}, u"ab"},
      {"empty", {}, u""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = scratch.Path("p.prx");
    WmfWriteFile(path, row.bytes);
    profile->SetFileName(path);
    Ref<IWMProfile> got;
    // A value that no row expects, so that the empty row can tell an empty text from a manager
    // that was not called.
    g_wmfRecordedText = u"unset";
    EXPECT_TRUE(profile->LoadProfile(got));
    EXPECT_EQ(g_wmfRecordedText, row.text);
  }
}

}  // namespace
