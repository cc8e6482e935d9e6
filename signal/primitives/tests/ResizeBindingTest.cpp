#include <gtest/gtest.h>

#include "platform/win/WinApi.h"
#include "resize/ResizeEngine.h"
#include "signal/primitives/QBLibraryApi.h"
#include "signal/primitives/TRResizeBinding.h"

namespace {

IppStatus FakeResize(const Ipp8u*, IppiSize, int, IppiRect, Ipp8u*, int, IppiSize, double, double, int) {
  return 12345;
}

// An image library that exports one resize entry point: that pointer binds to
// it and the other four keep the engine's own routines.
TEST(ResizeBinding, ImageLibraryEntryPointsBindTheRestStayBuiltIn) {
  rtl::FinalizeUnits();
  qbloader::SetLibraryApi(qbloader::PlatformLibraryApi());
  win::RegisterModule("ippi-7.0.dll", {{"ippiResize_8u_C3R", reinterpret_cast<void*>(&FakeResize)}});
  rtl::InitializeUnit(TRResizeDispatcherUnit);
  EXPECT_EQ(TRResizeDispatcher::ippiResize_8u_C3R, &FakeResize);
  EXPECT_EQ(TRResizeDispatcher::ippiResize_8u_C1R, &ippiResize_8u_C1R);
  EXPECT_EQ(TRResizeDispatcher::ippiResizeCenter_8u_C4R, &ippiResizeCenter_8u_C4R);
  rtl::FinalizeUnits();
  win::UnregisterModule("ippi-7.0.dll");
}

}  // namespace
