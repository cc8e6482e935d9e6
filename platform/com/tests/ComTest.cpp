/*
 * Drives the COM layer through its flat entry points and checks both results and refusals. Class
 * registration, the live block and string counters, and the property frame presenter outlast a
 * single test, so tests compare counters with a starting value and take back what they installed.
 * The initialization test instead needs its thread to start at depth zero, since it expects S_OK
 * from the first call.
 */
#include <gtest/gtest.h>

#include "platform/com/ComApi.h"
#include "platform/com/ComAuto.h"

namespace {

struct IThing : IInterface {
  FV_IID("{6B0E0C1A-9E51-4C6B-8E2A-0D1B7A7C0001}");
  virtual int Value() = 0;
};
class Thing : public TInterfacedObject, public IThing {
public:
  FV_INTERFACES(IThing)
  int Value() override { return 42; }
};
constexpr GUID CLSID_Thing = GUID::Literal("{6B0E0C1A-9E51-4C6B-8E2A-0D1B7A7C0002}");
// Must stay unregistered, because the first refusal row depends on it.
constexpr GUID CLSID_Missing = GUID::Literal("{6B0E0C1A-9E51-4C6B-8E2A-0D1B7A7C0003}");

TEST(ComKernel, CreateInstanceAnswersTheRegisteredClassAndRefusesTheRest) {
  com::RegisterClass(CLSID_Thing, com::SimpleFactory<Thing>());
  Ref<IThing> thing;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Thing, nullptr, CLSCTX_INPROC_SERVER, IThing::IID, thing.out()));
  EXPECT_EQ(42, thing->Value());

  struct Row {
    const char* name;
    GUID clsid;
    IUnknown* outer;
    GUID iid;
    HRESULT expected;
  };
  // The two outer rows expect the same code but differ in the interface asked for. The second asks
  // for IInterface, so its refusal cannot be put down to requesting a different interface along
  // with an outer.
  const Row rows[] = {
      {"unknown class", CLSID_Missing, nullptr, IThing::IID, REGDB_E_CLASSNOTREG},
      {"outer asking for another interface", CLSID_Thing, thing.get(), IThing::IID, CLASS_E_NOAGGREGATION},
      {"class that refuses an outer", CLSID_Thing, thing.get(), IInterface::IID, CLASS_E_NOAGGREGATION},
      {"interface the class lacks", CLSID_Thing, nullptr, IMalloc::IID, E_NOINTERFACE},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Starts non-null so that the null check proves a failed call cleared the output.
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(r.expected, CoCreateInstance(r.clsid, r.outer, CLSCTX_ALL, r.iid, &obj));
    EXPECT_EQ(nullptr, obj);
  }
  EXPECT_EQ(E_POINTER, CoCreateInstance(CLSID_Thing, nullptr, CLSCTX_ALL, IThing::IID, nullptr));
  EXPECT_TRUE(com::UnregisterClass(CLSID_Thing));
}

TEST(ComKernel, InitializeCountsPerThread) {
  EXPECT_EQ(S_OK, CoInitialize(nullptr));
  // S_FALSE still counts as an initialization, so the depth reaches 2 and needs two matching
  // uninitialize calls.
  EXPECT_EQ(S_FALSE, CoInitialize(nullptr));
  EXPECT_EQ(2, com::InitializeDepth());
  CoUninitialize();
  CoUninitialize();
  CoUninitialize();  // one too many changes nothing
  EXPECT_EQ(0, com::InitializeDepth());
}

TEST(ComKernel, TaskMemoryCountsLiveBlocksAndCatchesForeignFrees) {
  const auto before = com::TaskMemLiveBlocks();
  void* p = CoTaskMemAlloc(10);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(before + 1, com::TaskMemLiveBlocks());
  // Resizing keeps the block count level: one block stays live, now 1000 bytes, and a single free
  // brings the count back to its start. The pointer must be replaced because the block may move.
  p = CoTaskMemRealloc(p, 1000);
  IMalloc* m = nullptr;
  ASSERT_EQ(S_OK, CoGetMalloc(1, &m));
  EXPECT_EQ(1000u, m->GetSize(p));
  EXPECT_EQ(1, m->DidAlloc(p));
  CoTaskMemFree(p);
  CoTaskMemFree(nullptr);
  EXPECT_EQ(before, com::TaskMemLiveBlocks());
  alignas(16) char foreign[64] = {};
  // The pointer is 16 bytes into the array, so it keeps its alignment and the bytes just before it
  // are still readable memory.
  EXPECT_THROW(CoTaskMemFree(foreign + 16), EInvalidPointer);
}

TEST(ComKernel, BStrAndVariantOwnTheirTexts) {
  const auto before = com::BStrLiveCount();
  BSTR s = SysAllocString(u"FriendlyName");
  EXPECT_EQ(12u, SysStringLen(s));
  VARIANT a, b;
  a.vt = VT_BSTR;
  // The variant takes over the string, so clearing it frees the text and no separate SysFreeString
  // may follow.
  a.bstrVal = s;
  ASSERT_EQ(S_OK, VariantCopy(&b, &a));
  EXPECT_NE(a.bstrVal, b.bstrVal);
  EXPECT_EQ(std::u16string(u"FriendlyName"), std::u16string(b.bstrVal));
  VariantClear(&a);
  VariantClear(&b);
  EXPECT_EQ(VT_EMPTY, a.vt);
  EXPECT_EQ(before, com::BStrLiveCount());
}

TEST(ComKernel, GuidTextsRoundTripAndBadTextsAreRefused) {
  const GUID g = GUID::Literal("{1E651CC0-B199-11D0-8212-00C04FC32C45}");
  OLECHAR text[39];
  ASSERT_EQ(39, StringFromGUID2(g, text, 39));
  EXPECT_EQ(std::u16string(u"{1E651CC0-B199-11D0-8212-00C04FC32C45}"), std::u16string(text));
  // The text needs 38 characters plus a terminator, so 38 slots are one short. The buffer must
  // survive this failed call, since the parse below reads it.
  EXPECT_EQ(0, StringFromGUID2(g, text, 38));
  CLSID back{};
  EXPECT_EQ(S_OK, CLSIDFromString(text, &back));
  EXPECT_EQ(g, back);
  // In turn: empty, no braces, a G as the last digit, a trailing character, and a non-ASCII letter
  // as the first digit. Each must leave the output as it was.
  for (const char16_t* bad : {u"", u"1E651CC0-B199-11D0-8212-00C04FC32C45", u"{1E651CC0-B199-11D0-8212-00C04FC32C4G}",
                              u"{1E651CC0-B199-11D0-8212-00C04FC32C45}x", u"{\u00e9E651CC0-B199-11D0-8212-00C04FC32C45}"}) {
    SCOPED_TRACE(com::FromWide(bad));
    CLSID untouched = g;
    EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromString(bad, &untouched));
    EXPECT_EQ(g, untouched);
  }
  EXPECT_EQ(E_POINTER, CLSIDFromString(nullptr, &back));
}

TEST(ComKernel, TypeLibrariesAreAbsentAndThePropertyFrameGoesToThePresenter) {
  ITypeLib* lib = reinterpret_cast<ITypeLib*>(1);
  EXPECT_EQ(TYPE_E_CANTLOADLIBRARY, LoadTypeLib(u"control.tlb", &lib));
  EXPECT_EQ(nullptr, lib);
  EXPECT_EQ(E_NOTIMPL, OleCreatePropertyFrame(0, 0, 0, u"Pages", 0, nullptr, 0, nullptr, 0, 0, nullptr));
  String caption;
  // The callback holds a reference to the local caption, so it must be removed before this test
  // returns.
  com::SetPropertyFramePresenter([&](HWND, const String& c, IUnknown**, ULONG, const CLSID*, ULONG) {
    caption = c;
    return S_OK;
  });
  EXPECT_EQ(S_OK, OleCreatePropertyFrame(0, 0, 0, u"Pages", 0, nullptr, 0, nullptr, 0, 0, nullptr));
  EXPECT_EQ("Pages", caption);
  com::SetPropertyFramePresenter(nullptr);
}

TEST(ComKernel, TheUnitRegistersOle32WithItsEntryPoints) {
  rtl::InitializeUnit(com::ComUnit);
  HMODULE h = LoadLibrary("ole32.dll");
  ASSERT_NE(0u, h);
  for (const char* name : {"CoInitialize", "CoUninitialize", "CoFreeUnusedLibraries", "CoGetMalloc", "CoTaskMemAlloc",
                           "CoTaskMemRealloc", "CoTaskMemFree", "CoCreateInstance", "CLSIDFromString",
                           "StringFromGUID2"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(nullptr, GetProcAddress(h, name));
  }
  // Comparing addresses shows that the lookup yields this program's own function, which a non-null
  // result alone would not.
  EXPECT_EQ(reinterpret_cast<void*>(&CoTaskMemAlloc), GetProcAddress(h, "CoTaskMemAlloc"));
  FreeLibrary(h);
}

}  // namespace
