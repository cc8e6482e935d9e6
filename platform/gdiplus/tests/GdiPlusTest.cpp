/*
 * Checks the contract of starting and shutting down: which arguments a start accepts, what it
 * leaves in the token and the output, and how long hooks last. Both tests read counts of active
 * starts and hooks that are not tied to one token, so a successful start needs its shutdown before
 * a count is compared with zero.
 */
#include <gtest/gtest.h>

#include "platform/gdiplus/GdiPlus.h"
#include "platform/gdiplus/GdiPlusTesting.h"

namespace {

TEST(GdiPlusTest, StartupChecksItsArguments) {
  struct Case {
    const char* name;
    std::uint32_t version;
    bool suppress;
    bool withOutput;
    GpStatus status;
  };
  const Case cases[] = {
      {"version 1 with hooks", 1, true, true, GpStatus::Ok},
      {"version 1 with a background thread", 1, false, false, GpStatus::Ok},
      {"version 2", 2, false, true, GpStatus::UnsupportedGdiplusVersion},
      {"hooks without an output", 1, true, false, GpStatus::InvalidParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GdiplusStartupInput in;
    in.GdiplusVersion = c.version;
    in.SuppressBackgroundThread = c.suppress ? TRUE : FALSE;
    GdiplusStartupOutput out;
    // Nonzero beforehand, so the zero expected after a refused start shows that the call cleared
    // it.
    ULONG_PTR token = 99;
    EXPECT_EQ(GdiplusStartup(&token, &in, c.withOutput ? &out : nullptr), c.status);
    if (c.status != GpStatus::Ok) {
      EXPECT_EQ(token, 0u);
      continue;
    }
    EXPECT_NE(token, 0u);
    // The second row passes no output, so there this sees the null that out was constructed with.
    EXPECT_EQ(out.NotificationHook != nullptr, c.suppress);
    GdiplusShutdown(token);
  }
  GdiplusStartupInput in;
  EXPECT_EQ(GdiplusStartup(nullptr, &in, nullptr), GpStatus::InvalidParameter);
  ULONG_PTR token = 0;
  EXPECT_EQ(GdiplusStartup(&token, nullptr, nullptr), GpStatus::InvalidParameter);
  // The loop's two successful starts have ended, and the refused ones must not count.
  EXPECT_EQ(gdiplus::testing::ActiveStartups(), 0);
}

TEST(GdiPlusTest, HooksBelongToAStartAndTokensEndOnce) {
  GdiplusStartupInput in;
  in.SuppressBackgroundThread = TRUE;
  GdiplusStartupOutput out;
  ULONG_PTR token = 0;
  ASSERT_EQ(GdiplusStartup(&token, &in, &out), GpStatus::Ok);
  ULONG_PTR hook = 0;
  ASSERT_EQ(out.NotificationHook(&hook), GpStatus::Ok);
  EXPECT_EQ(gdiplus::testing::ActiveHooks(), 1);
  out.NotificationUnhook(hook);
  out.NotificationUnhook(hook);  // twice: nothing more
  EXPECT_EQ(gdiplus::testing::ActiveHooks(), 0);
  GdiplusShutdown(token);
  // A spent or unknown token must not take the count below zero.
  GdiplusShutdown(token);
  GdiplusShutdown(12345);
  EXPECT_EQ(gdiplus::testing::ActiveStartups(), 0);
  // No start, no hook.
  EXPECT_EQ(out.NotificationHook(&hook), GpStatus::GdiplusNotInitialized);
  // A shutdown that leaves a hook drops it.
  ASSERT_EQ(GdiplusStartup(&token, &in, &out), GpStatus::Ok);
  ASSERT_EQ(out.NotificationHook(&hook), GpStatus::Ok);
  GdiplusShutdown(token);
  // This hook was never unhooked, so only the shutdown can have brought the count to zero.
  EXPECT_EQ(gdiplus::testing::ActiveHooks(), 0);
}

}  // namespace
