#include "rtl/Scope.h"

#include <atomic>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

struct Updatable {
  int Depth = 0;
  int Ends = 0;
  void BeginUpdate() { ++Depth; }
  void EndUpdate() {
    --Depth;
    ++Ends;
  }
};

TEST(Scope, GuardsRestoreOnNormalExitAndOnException) {
  int plain = 1;
  std::atomic<int> shared{1};
  Updatable u;
  int exits = 0, fails = 0;
  auto body = [&](bool raise) {
    rtl::ValueSetter a(plain, 2);
    rtl::ValueSetter b(shared, 3);
    rtl::UpdateGuard g(u);
    rtl::ScopeExit e([&] { ++exits; });
    rtl::ScopeFail f([&] { ++fails; });
    EXPECT_EQ(plain, 2);
    EXPECT_EQ(shared.load(), 3);
    EXPECT_EQ(u.Depth, 1);
    if (raise)
      throw std::runtime_error("x");
  };
  body(false);
  EXPECT_THROW(body(true), std::runtime_error);
  EXPECT_EQ(plain, 1);
  EXPECT_EQ(shared.load(), 1);
  EXPECT_EQ(u.Depth, 0);
  EXPECT_EQ(u.Ends, 2);
  EXPECT_EQ(exits, 2);
  EXPECT_EQ(fails, 1);
}

TEST(Scope, DismissedExitDoesNotRun) {
  int runs = 0;
  {
    rtl::ScopeExit e([&] { ++runs; });
    e.Dismiss();
  }
  EXPECT_EQ(runs, 0);
}

}  // namespace
