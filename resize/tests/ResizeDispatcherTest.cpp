// Binding of the five resize pointers: the library's entry point when the lookup
// finds one, the engine's own otherwise; only the first initialization binds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "resize/ResizeEngine.h"
#include "resize/TRResizeDispatcher.h"

namespace {

IppStatus fakeResize8uC1(const Ipp8u*, IppiSize, int, IppiRect, Ipp8u*, int, IppiSize, double, double, int) {
  return 1234;
}

std::vector<std::string> g_asked;

void* lookup(const char* name) {
  g_asked.push_back(name);
  return std::strcmp(name, "ippiResize_8u_C1R") == 0 ? reinterpret_cast<void*>(&fakeResize8uC1) : nullptr;
}

TEST(ResizeDispatcher, BindsLibraryEntryPointsOrTheEngine) {
  namespace D = TRResizeDispatcher;
  EXPECT_EQ(D::Initialize(&lookup), 1);
  EXPECT_EQ(g_asked, (std::vector<std::string>{"ippiResize_8u_C3R", "ippiResize_8u_C4R", "ippiResize_8u_C1R",
                                               "ippiResize_16u_C1R", "ippiResizeCenter_8u_C4R"}));
  EXPECT_EQ(D::ippiResize_8u_C1R, &fakeResize8uC1);
  EXPECT_EQ(D::ippiResize_8u_C3R, &::ippiResize_8u_C3R);
  EXPECT_EQ(D::ippiResize_16u_C1R, &::ippiResize_16u_C1R);
  EXPECT_EQ(D::ippiResizeCenter_8u_C4R, &::ippiResizeCenter_8u_C4R);
  // A second initialization only counts.
  g_asked.clear();
  D::Initialize(nullptr);
  EXPECT_TRUE(g_asked.empty());
  EXPECT_EQ(D::ippiResize_8u_C1R, &fakeResize8uC1);
  D::Finalize();
  D::Finalize();
  // Through the pointer, the engine resizes.
  const Ipp8u src[4] = {10, 20, 30, 40};
  Ipp8u dst[4] = {};
  EXPECT_EQ(D::ippiResize_8u_C4R(src, {1, 1}, 4, {0, 0, 1, 1}, dst, 4, {1, 1}, 1.0, 1.0, 1), 0);
  EXPECT_EQ(dst[3], 40);
}

}  // namespace
