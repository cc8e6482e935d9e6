// Binding of the primitive pointers against no library, a fake library that
// exports a few names, and one that exports only part of a group; the resize
// engine's pointers bind the same way.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/win/WinApi.h"
#include "resize/ResizeEngine.h"
#include "signal/primitives/FVBasicDispatcher.h"
#include "signal/primitives/QBIPPILoader.h"
#include "signal/primitives/QBIPPSLoader.h"
#include "signal/primitives/QBLibraryApi.h"
#include "signal/primitives/TRBasicDispatcher.h"
#include "signal/primitives/TRNormDispatcher.h"
#include "signal/primitives/TRResizeBinding.h"
#include "signal/primitives/TRScopeDispatcher.h"

namespace {

// A process-local stand-in for the platform loader: libraries by name, each a
// table of entry points.
struct FakeLoader {
  // Keyed by library name, then entry point name. Start replaces the whole table, so no export
  // carries over from one Start to the next.
  static std::map<std::string, std::map<std::string, void*>> libraries;
  // Holds loads and frees in call order. Failed loads are recorded too, which lets a test check
  // the search order of libraries that do not exist.
  static std::vector<std::string> log;
  static std::map<qbloader::ModuleHandle, std::string> handles;

  static qbloader::ModuleHandle Load(const char* name) {
    log.push_back(std::string("load ") + name);
    if (!libraries.count(name)) return 0;
    // Zero means "not loaded", so handles count up from 100: the first three successful loads get
    // 100, 101 and 102. The size is unique as a handle because Free leaves its entry in the map.
    const qbloader::ModuleHandle h = handles.size() + 100;
    handles[h] = name;
    return h;
  }
  // The at() call throws for a handle that Load did not issue, so a loader passing 0 or a stale
  // handle fails loudly. A missing name gives null, the signal for the caller to fall back.
  static void* Proc(qbloader::ModuleHandle m, const char* name) {
    auto& lib = libraries[handles.at(m)];
    auto it = lib.find(name);
    return it == lib.end() ? nullptr : it->second;
  }
  static void Free(qbloader::ModuleHandle m) { log.push_back("free " + handles.at(m)); }
};
std::map<std::string, std::map<std::string, void*>> FakeLoader::libraries;
std::vector<std::string> FakeLoader::log;
std::map<qbloader::ModuleHandle, std::string> FakeLoader::handles;

// Accepts null sources and ignores the length, but needs room for one element in d. The values 42
// and 77 cannot be mistaken for a sum with status 0, so a call through a pointer shows which
// routine answered.
IppStatus FakeAdd(const Ipp64f*, const Ipp64f*, Ipp64f* d, int) noexcept {
  d[0] = 42;
  return 77;
}
IppStatus FakeNorm(const Ipp64fc*, int, Ipp64f* n) noexcept {
  *n = -1;
  return 78;
}
// Each fake returns its own number, so a wrong binding shows up as a wrong status.
IppStatus FakeConvert(const Ipp64f*, Ipp32f*, int) noexcept { return 79; }
IppStatus FakeCopy(const Ipp8u*, int, Ipp8u*, int, IppiSize) noexcept { return 80; }
IppStatus FakeAdd16(const Ipp16s*, int, Ipp16s*, int, IppiSize, int) noexcept { return 81; }
IppStatus FakeSum(const Ipp64f*, int, Ipp64f*) noexcept { return 82; }
// The tests compare this address and do not call it, so its signature need not match the entry it
// stands for.
void FakeSvd() {}
// Stands in for entries with several different signatures. That works because the test binding it
// looks at addresses and makes no call through the pointers.
IppStatus FakeFFT() { return 83; }
IppStatus FakeResize(const Ipp8u*, IppiSize, int, IppiRect, Ipp8u*, int, IppiSize, double, double, int) {
  return 84;
}

// Turns a typed function pointer into the untyped form the loader tables hold. C++ makes this cast
// conditionally supported; platforms that look up entry points by name rely on it.
template <class F>
void* P(F f) {
  return reinterpret_cast<void*>(f);
}

class Binding : public ::testing::Test {
protected:
  void Start(std::map<std::string, std::map<std::string, void*>> libs) {
    // The units end before the loader API changes, so that modules opened through the old
    // functions are also released through them. Clearing the log afterwards drops those frees from
    // what the test sees.
    rtl::FinalizeUnits();
    FakeLoader::libraries = std::move(libs);
    FakeLoader::log.clear();
    FakeLoader::handles.clear();
    qbloader::SetLibraryApi({&FakeLoader::Load, &FakeLoader::Proc, &FakeLoader::Free});
    // Starting the dispatchers also brings up the library loaders they need, which is where the
    // logged loads come from. The resize unit is not in this list; its test starts it separately.
    for (const rtl::Unit* u : {&TRScopeDispatcherUnit, &TRBasicDispatcherUnit, &TRNormDispatcherUnit,
                               &FVBasicDispatcherUnit})
      rtl::InitializeUnit(*u);
  }
  void TearDown() override {
    // Same order as in Start: release through the fake loader, then restore the platform one. The
    // units are started again because pointers keep their last routine after the units end, so
    // fakes would otherwise leak into later tests.
    rtl::FinalizeUnits();
    qbloader::SetLibraryApi(qbloader::PlatformLibraryApi());
    for (const rtl::Unit* u : {&TRScopeDispatcherUnit, &TRBasicDispatcherUnit, &TRNormDispatcherUnit,
                               &FVBasicDispatcherUnit})
      rtl::InitializeUnit(*u);
  }
  // Names whose pointer does not hold the built-in routine.
  static std::vector<std::string> NotBuiltIn() {
    std::vector<std::string> out;
// Both sides are cast to void* so that one macro serves every signature. A mismatch is reported
// under its qualified name, such as "TRBasicDispatcher::ippsAdd_64f".
#define FV_CHECK_BUILTIN(NS, name) \
  if (reinterpret_cast<void*>(NS::name) != reinterpret_cast<void*>(&trbuiltin::name)) out.push_back(#NS "::" #name);
#define FV_CHECK_BASIC(name, G, grp) FV_CHECK_BUILTIN(TRBasicDispatcher, name)
#define FV_CHECK_SCOPE(name, G, grp) FV_CHECK_BUILTIN(TRScopeDispatcher, name)
#define FV_CHECK_NORM(name, G, grp) FV_CHECK_BUILTIN(TRNormDispatcher, name)
#define FV_CHECK_AUDIO(name, G, grp) FV_CHECK_BUILTIN(FVBasicDispatcher, name)
    // The result follows this order of lists, and the order of names inside each list. Expected
    // vectors in the tests must be written in the same order, since they are compared element by
    // element.
    FV_TRBASIC_LIST(FV_CHECK_BASIC)
    FV_TRSCOPE_LIST(FV_CHECK_SCOPE)
    FV_TRNORM_LIST(FV_CHECK_NORM)
    FV_FVBASIC_LIST(FV_CHECK_AUDIO)
    return out;
  }
};

}  // namespace

TEST_F(Binding, NoLibraryBindsEveryPointerToItsBuiltIn) {
  Start({});
  EXPECT_EQ(NotBuiltIn(), std::vector<std::string>{});
  // This entry has no built-in to fall back on and stays null, so a caller must test it before
  // calling.
  EXPECT_EQ(TRBasicDispatcher::ippsSVD_64f_D2L, nullptr);
  EXPECT_EQ(GetIPPSProcAddress("ippsAdd_64f"), nullptr);
  EXPECT_EQ(GetIPPIProcAddress("ippiCopy_8u_C4R"), nullptr);
  // Callers get documented statuses through the pointers.
  double a[2] = {1, 2}, b[2] = {3, 4}, d[2];
  EXPECT_EQ(TRBasicDispatcher::ippsAdd_64f(a, b, d, 2), 0);
  EXPECT_EQ(d[1], 6);
  EXPECT_EQ(TRBasicDispatcher::ippsAdd_64f(nullptr, b, d, 2), ippsts::NullPtrErr);
  Ipp8u bytes[3] = {2, 4, 6};
  // With scale 0 this divides {2, 4, 6} by 2 in place, giving {1, 2, 3}; the last byte is checked
  // below.
  EXPECT_EQ(FVBasicDispatcher::ippsDivC_8u_ISfs(2, bytes, 3, 0), 0);
  // The FFT pointers hold the FFT engine's routines.
  FFTSpec* spec = nullptr;
  // Order 3 means 2^3 = 8 points. The packed spectrum holds bins 0 to 4 as real and imaginary
  // pairs, hence the 10 doubles in ccs. A unit impulse has the value 1 in every bin, so ccs[2],
  // the real part of bin 1, is 1.
  ASSERT_EQ(TRBasicDispatcher::ippsFFTInitAlloc_R_64f(&spec, 3, kFFTDivInvByN, 0), 0);
  double sig[8] = {1, 0, 0, 0, 0, 0, 0, 0}, ccs[10];
  EXPECT_EQ(TRBasicDispatcher::ippsFFTFwd_RToCCS_64f(sig, ccs, spec, nullptr), 0);
  EXPECT_EQ(ccs[2], 1.0);
  EXPECT_EQ(TRBasicDispatcher::ippsFFTFree_R_64f(spec), 0);
  // Order 31 would need 2^31 points, one more than an int can count.
  EXPECT_EQ(TRBasicDispatcher::ippsFFTInitAlloc_R_64f(&spec, 31, kFFTDivInvByN, 0), ippsts::FftOrderErr);
  EXPECT_EQ(bytes[2], 3);
  // Every library is tried once, in this order, though all are missing. The failed lookups above
  // add no further load attempts.
  const std::vector<std::string> loads = {"load ipps-7.0.dll", "load ippcore-7.0.dll", "load ippi-7.0.dll",
                                          "load ippcc-7.0.dll", "load ippcv-7.0.dll"};
  EXPECT_EQ(FakeLoader::log, loads);
}

TEST_F(Binding, FakeLibraryBindsTheNamesItExports) {
  // The duplicate ippiCopy_8u_C4R in ippcv has a different fake, so the status tells which library
  // won. ippsSum_64f sits in an image library to show that signal names are not searched there.
  Start({{"ipps-7.0.dll",
          {{"ippsAdd_64f", P(&FakeAdd)}, {"ippsNorm_L2_64fc64f", P(&FakeNorm)}, {"ippsConvert_64f32f", P(&FakeConvert)}}},
         {"ippcc-7.0.dll",
          {{"ippiCopy_8u_C4R", P(&FakeCopy)}, {"ippiAdd_16s_C1IRSfs", P(&FakeAdd16)}, {"ippsSum_64f", P(&FakeSum)}}},
         {"ippcv-7.0.dll", {{"ippsSVD_64f_D2L", P(&FakeSvd)}, {"ippiCopy_8u_C4R", P(&FakeSum)}}}});
  // One export can rebind several dispatchers: ippsConvert_64f32f appears under both
  // TRBasicDispatcher and TRScopeDispatcher.
  const std::vector<std::string> want = {"TRBasicDispatcher::ippsAdd_64f", "TRBasicDispatcher::ippsConvert_64f32f",
                                         "TRBasicDispatcher::ippiCopy_8u_C4R",
                                         "TRScopeDispatcher::ippsConvert_64f32f",
                                         "TRNormDispatcher::ippsNorm_L2_64fc64f",
                                         "FVBasicDispatcher::ippiAdd_16s_C1IRSfs"};
  EXPECT_EQ(NotBuiltIn(), want);
  double d[1] = {0};
  // The built-in would refuse these null sources, so status 77 proves that the fake ran.
  EXPECT_EQ(TRBasicDispatcher::ippsAdd_64f(nullptr, nullptr, d, 1), 77);
  EXPECT_EQ(d[0], 42);
  // Image names: "ippi" is missing, so "ippcc" is asked before "ippcv".
  EXPECT_EQ(TRBasicDispatcher::ippiCopy_8u_C4R(nullptr, 0, nullptr, 0, IppiSize{}), 80);
  // Bound, yet absent from the list above, because NotBuiltIn compares against built-ins and this
  // entry has none.
  EXPECT_EQ(TRBasicDispatcher::ippsSVD_64f_D2L, reinterpret_cast<FVUntypedEntry>(&FakeSvd));
  // A signal name exported only by an image library is not found.
  EXPECT_EQ(reinterpret_cast<void*>(TRBasicDispatcher::ippsSum_64f), reinterpret_cast<void*>(&trbuiltin::ippsSum_64f));
  EXPECT_EQ(GetIPPIProcAddress("ippsSum_64f"), P(&FakeSum));
  EXPECT_EQ(GetIPPSProcAddress("ippsSum_64f"), nullptr);
}

TEST_F(Binding, PartOfAGroupLeavesTheWholeGroupBuiltIn) {
  Start({{"ipps-7.0.dll",
          {// Half of the real FFT group...
           {"ippsFFTInitAlloc_R_64f", P(&FakeFFT)},
           {"ippsFFTFwd_RToCCS_64f", P(&FakeFFT)},
           // ...and the whole complex one.
           {"ippsFFTInitAlloc_C_64fc", P(&FakeFFT)},
           {"ippsFFTFree_C_64fc", P(&FakeFFT)},
           {"ippsFFTFwd_CToC_64fc", P(&FakeFFT)},
           {"ippsFFTInv_CToC_64fc", P(&FakeFFT)},
           // Part of the FIR group.
           {"ippsFIRInitAlloc_64f", P(&FakeFFT)},
           {"ippsFIR_64f", P(&FakeFFT)}}}});
  // The complete complex group moves to the library, while the incomplete real FFT and FIR groups
  // stay built in. Groups bind as a whole because a spec or state created by one implementation
  // cannot be read by another's routines.
  const std::vector<std::string> want = {
      "TRBasicDispatcher::ippsFFTFree_C_64fc", "TRBasicDispatcher::ippsFFTInitAlloc_C_64fc",
      "TRBasicDispatcher::ippsFFTInv_CToC_64fc", "TRBasicDispatcher::ippsFFTFwd_CToC_64fc"};
  EXPECT_EQ(NotBuiltIn(), want);
}

TEST_F(Binding, UnitsStartOnceAndReleaseInReverseOrder) {
  // The libraries load but export nothing. ippcc is left out, so the image search moves on to
  // ippcv.
  Start({{"ipps-7.0.dll", {}}, {"ippcore-7.0.dll", {}}, {"ippi-7.0.dll", {}}, {"ippcv-7.0.dll", {}}});
  const std::size_t loads = FakeLoader::log.size();
  // Both units are already running, so starting them again must not open any library a second
  // time.
  rtl::InitializeUnit(TRBasicDispatcherUnit);
  rtl::InitializeUnit(QBIPPSLoaderUnit);
  EXPECT_EQ(FakeLoader::log.size(), loads);
  FakeLoader::log.clear();
  rtl::FinalizeUnits();
  // The exact reverse of the load order. ippcc has no entry because its load failed and there is
  // nothing to release.
  const std::vector<std::string> frees = {"free ippcv-7.0.dll", "free ippi-7.0.dll", "free ippcore-7.0.dll",
                                          "free ipps-7.0.dll"};
  EXPECT_EQ(FakeLoader::log, frees);
  // The pointers keep their routines after the units end.
  double a[1] = {1}, d[1];
  EXPECT_EQ(TRBasicDispatcher::ippsAdd_64f(a, a, d, 1), 0);
}

// Through the platform's own loader: a module registered in-process is found
// by its library name like a library on disk.
TEST_F(Binding, PlatformModuleRegistryProvidesALibrary) {
  // Units left running by an earlier test must end first; otherwise the start below would do
  // nothing and the registered modules would not be searched.
  rtl::FinalizeUnits();
  qbloader::SetLibraryApi(qbloader::PlatformLibraryApi());
  win::RegisterModule("ipps-7.0.dll", {{"ippsAdd_64f", P(&FakeAdd)}});
  win::RegisterModule("ippcv-7.0.dll", {{"ippiMirror_8u_C4R", P(&FakeCopy)}});
  rtl::InitializeUnit(TRBasicDispatcherUnit);
  EXPECT_EQ(reinterpret_cast<void*>(TRBasicDispatcher::ippsAdd_64f), P(&FakeAdd));
  // The name is exported by ippcv, the last image library in the search order, so the lookup has
  // to pass the ones before it.
  EXPECT_EQ(reinterpret_cast<void*>(TRBasicDispatcher::ippiMirror_8u_C4R), P(&FakeCopy));
  EXPECT_EQ(reinterpret_cast<void*>(TRBasicDispatcher::ippsMul_64f), reinterpret_cast<void*>(&trbuiltin::ippsMul_64f));
  // The units release their modules while these are still registered; unregistering comes after.
  rtl::FinalizeUnits();
  win::UnregisterModule("ipps-7.0.dll");
  win::UnregisterModule("ippcv-7.0.dll");
}

// An image library that exports one resize entry point: that pointer binds to
// it and the other four keep the engine's own routines.
TEST_F(Binding, ResizeEntryPointsFromTheImageLibraryTheRestStayBuiltIn) {
  rtl::FinalizeUnits();
  qbloader::SetLibraryApi(qbloader::PlatformLibraryApi());
  win::RegisterModule("ippi-7.0.dll", {{"ippiResize_8u_C3R", reinterpret_cast<void*>(&FakeResize)}});
  // Binding happens when the unit starts, so the module has to be registered before this line.
  rtl::InitializeUnit(TRResizeDispatcherUnit);
  EXPECT_EQ(TRResizeDispatcher::ippiResize_8u_C3R, &FakeResize);
  // The fallbacks are the engine's global functions, not members of trbuiltin, so they are
  // compared directly with their own types.
  EXPECT_EQ(TRResizeDispatcher::ippiResize_8u_C1R, &ippiResize_8u_C1R);
  EXPECT_EQ(TRResizeDispatcher::ippiResizeCenter_8u_C4R, &ippiResizeCenter_8u_C4R);
  rtl::FinalizeUnits();
  win::UnregisterModule("ippi-7.0.dll");
}
