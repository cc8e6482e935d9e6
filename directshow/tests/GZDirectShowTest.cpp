/*
 * Exercises wrappers that look up system library entries by name at run time, by putting fake
 * modules in the registry with win::RegisterModule and comparing results, entry variables and
 * bound flags. Registered modules and bindings outlive a single test, so a test that registers a
 * module unloads the wrapper and then unregisters the module before it ends. The last test needs
 * no library and checks error texts and macro values against worked constants.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "directshow/GZDirectShow.h"

namespace {

// strncpy fills the buffer with zeros up to len, so len must not exceed the real buffer size. The
// result 1 tells a bound call from the 0 of an unbound one.
DWORD FakeErrorTextA(HRESULT, char* buffer, DWORD len) {
  std::strncpy(buffer, "A", len);
  return 1;
}
// Ignores the length, so the caller must have room for two characters. The letter differs from the
// 8-bit fake to show which entry was reached.
DWORD FakeErrorTextW(HRESULT, WCHAR* buffer, DWORD) {
  buffer[0] = u'W';
  buffer[1] = 0;
  return 1;
}

TEST(GZDirectShow, Ole32BindsToTheKernelByName) {
  rtl::InitializeUnit(GZDirectShowUnit);
  void* p = QzTaskMemAlloc(8);
  ASSERT_NE(nullptr, p);
  EXPECT_TRUE(gzds::Ole32Bound());
  QzTaskMemFree(p);
  OLECHAR text[39];
  // 39 is 32 hex digits, 4 hyphens, 2 braces and the terminating zero; a shorter buffer would not
  // hold the text.
  EXPECT_EQ(39, QzStringFromGUID2(CLSID_MemoryAllocator, text, 39));
  CLSID back{};
  EXPECT_EQ(S_OK, QzCLSIDFromString(text, &back));
  EXPECT_EQ(CLSID_MemoryAllocator, back);
  // A class nobody registers: other tests of this executable may have
  // started the units that register the stock filters.
  const CLSID unregistered{0x5e1f0c2a, 0x7d41, 0x4b6e, {0x9a, 0x3c, 0x21, 0x88, 0x0f, 0x6d, 0x4e, 0x17}};
  // Starts non-null so that the check below proves the failing call itself cleared the pointer.
  void* obj = reinterpret_cast<void*>(1);
  EXPECT_EQ(REGDB_E_CLASSNOTREG,
            QzCreateFilterObject(unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, &obj));
  EXPECT_EQ(nullptr, obj);
}

TEST(GZDirectShow, MissingLibrariesAnswerModuleNotFoundAndAreTriedAgain) {
  const HRESULT missing = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  IEnumDMO* e = reinterpret_cast<IEnumDMO*>(1);
  EXPECT_EQ(missing, DMOEnum(GUID_NULL, 0, 0, nullptr, 0, nullptr, &e));
  EXPECT_EQ(nullptr, e);
  EXPECT_EQ(missing, KsCreatePin(0, nullptr, 0, nullptr));
  EXPECT_EQ(missing, KsOpenDefaultDevice(GUID_NULL, 0, nullptr));
  EXPECT_FALSE(gzds::KsuserBound());
  char buf[8] = "x";
  // quartz.dll with one of its two entries does not bind...
  win::RegisterModule("quartz.dll", {{"AMGetErrorTextA", reinterpret_cast<void*>(&FakeErrorTextA)}});
  EXPECT_EQ(0u, AMGetErrorText(E_FAIL, buf, sizeof buf));
  EXPECT_FALSE(gzds::QuartzBound());
  // ...and binds on a later call once both are there; the generic name is
  // the 8-bit entry.
  win::RegisterModule("quartz.dll", {{"AMGetErrorTextA", reinterpret_cast<void*>(&FakeErrorTextA)},
                                     {"AMGetErrorTextW", reinterpret_cast<void*>(&FakeErrorTextW)}});
  EXPECT_EQ(1u, AMGetErrorText(E_FAIL, buf, sizeof buf));
  EXPECT_STREQ("A", buf);
  WCHAR wbuf[4];
  EXPECT_EQ(1u, AMGetErrorTextW(E_FAIL, wbuf, 4));
  EXPECT_EQ(u'W', wbuf[0]);
  EXPECT_TRUE(gzds::QuartzBound());
  // Drops the bindings while the fake module is still registered. The Ole32 check holds whether or
  // not an earlier test bound it.
  gzds::UnloadAll();
  EXPECT_FALSE(gzds::QuartzBound());
  EXPECT_FALSE(gzds::Ole32Bound());
  win::UnregisterModule("quartz.dll");
}

}  // namespace

#include "directshow/GZDirect3D9.h"
#include "directshow/GZDirectDraw.h"
#include "directshow/GZDirectSound.h"

namespace {

HRESULT FakeDDCreate(GUID*, IDirectDraw**, IUnknown*) { return S_OK; }
HRESULT FakeDDEnumW(void*, void*) { return S_OK; }
HRESULT FakeDDEnumA(void*, void*) { return S_FALSE; }

TEST(GZDirectX, AbsentLibrariesStayUnloadedWithoutError) {
  rtl::InitializeUnit(GZDirect3D9Unit);
  rtl::InitializeUnit(GZDirectSoundUnit);
  rtl::InitializeUnit(GZDirectDrawUnit);
  EXPECT_FALSE(Direct3D9Loaded());
  EXPECT_FALSE(LoadDirect3D9());
  EXPECT_EQ(nullptr, Direct3DCreate9(32).get());
  EXPECT_FALSE(DirectSoundLoaded());
  // Unloading a library that was never loaded counts as success.
  EXPECT_TRUE(UnLoadDirectSound());
  EXPECT_EQ(nullptr, DirectSoundCreate);
}

TEST(GZDirectX, DirectDrawBindsItsVariablesAndGenericNamesTakeTheWideEntry) {
  win::RegisterModule("ddraw.dll", {{"DirectDrawCreate", reinterpret_cast<void*>(&FakeDDCreate)},
                                    {"DirectDrawEnumerateW", reinterpret_cast<void*>(&FakeDDEnumW)},
                                    {"DirectDrawEnumerateA", reinterpret_cast<void*>(&FakeDDEnumA)}});
  ASSERT_TRUE(LoadDirectDraw());
  EXPECT_TRUE(DirectDrawLoaded());
  EXPECT_EQ(&FakeDDCreate, DirectDrawCreate);
  EXPECT_EQ(DirectDrawEnumerateW, DirectDrawEnumerate);
  EXPECT_EQ(&FakeDDEnumA, DirectDrawEnumerateA);
  EXPECT_EQ(nullptr, DirectDrawCreateEx);  // optional and absent
  // Unloading also resets the generic name, which would otherwise keep pointing at the wide entry.
  EXPECT_TRUE(UnLoadDirectDraw());
  EXPECT_EQ(nullptr, DirectDrawCreate);
  EXPECT_EQ(nullptr, DirectDrawEnumerate);
  win::UnregisterModule("ddraw.dll");
  // Without DirectDrawCreate the binding fails and clears what it found.
  win::RegisterModule("ddraw.dll", {{"DirectDrawEnumerateW", reinterpret_cast<void*>(&FakeDDEnumW)}});
  // The wide enumerate entry is found here, so the null check after it shows that a failed load
  // rolls back.
  EXPECT_FALSE(LoadDirectDraw());
  EXPECT_EQ(nullptr, DirectDrawEnumerateW);
  win::UnregisterModule("ddraw.dll");
}

TEST(GZDirectX, ErrorTextsAndMacros) {
  struct Row {
    DWORD code;
    const char* text;
  };
  // Two codes share the out-of-memory text, an unlisted code gives the fallback, and the last text
  // is matched with its leading space.
  for (const Row& r : {Row{0x88760005u, "This object is already initialized."},
                       Row{0x8876017Cu, "DirectDraw does not have enough memory to perform the operation."},
                       Row{0x8007000Eu, "DirectDraw does not have enough memory to perform the operation."},
                       Row{0x88760001u, "Unrecognized Error"},
                       Row{0x8876023Eu, " if a clipper object is attached to the source surface passed into a BltFast call."}}) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(r.text, DDErrorString(static_cast<HRESULT>(r.code)));
  }
  // The first character lands in the lowest byte: 'D' is 0x44 and 'X', 0x58, ends up on top.
  EXPECT_EQ(0x58564944u, MAKEFOURCC('D', 'I', 'V', 'X'));
  EXPECT_EQ(0xFF123456u, D3DCOLOR_XRGB(0x12, 0x34, 0x56));
  EXPECT_EQ(0x000A0004u, DSSPEAKER_COMBINED(4, 10));
  EXPECT_EQ(10u, DSSPEAKER_GEOMETRY(0x000A0004u));
  EXPECT_EQ(0x88760005u, MAKE_DDHRESULT(5));
  EXPECT_EQ(0xFFFE0300u, D3DVS_VERSION(3, 0));
  // The size goes in from bit 16, so 0xFF becomes 0x00FF0000, joined with the 0xFFFE marker.
  EXPECT_EQ(0x00FFFFFEu, D3DSHADER_COMMENT(0xFF));
  // Only alpha and red are compared: 0.5 * 255 = 127.5 rounds up to 0x80, and 1.0 gives 0xFF.
  EXPECT_EQ(0x80FF0000u, D3DCOLOR_COLORVALUE(1.0f, 0.5f, 0.0f, 0.5f) & 0xFFFF0000u);
  EXPECT_EQ(3u << 18, D3DFVF_TEXCOORDSIZE1(1));
}

}  // namespace
