/*
 * Checks that scope guards undo their work when a block ends, by running through or by an
 * exception. A body holding several guards is run both ways, and counters kept outside it show
 * what ran. Separate tests cover which error wins and how a guard is called off.
 */
#include "rtl/Scope.h"

#include <atomic>
#include <stdexcept>
#include <string>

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
  // Both runs leave the scope, but only the second leaves it by an exception, so exits is 2 and
  // fails is 1.
  EXPECT_EQ(exits, 2);
  EXPECT_EQ(fails, 1);
}

// EndUpdate tells listeners: their error passes on a normal exit, and gives
// way to an error already on its way.
TEST(Scope, UpdateGuardReportsTheFirstError) {
  struct Notifying {
    int Depth = 0;
    bool RaiseOnEnd = false;
    void BeginUpdate() { ++Depth; }
    void EndUpdate() {
      --Depth;
      if (RaiseOnEnd)
        throw std::logic_error("listener");
    }
  };
  struct Row {
    const char* name;
    bool bodyRaises;
    bool endRaises;
    const char* expected;  // what reaches the caller; null: nothing
  };
  const Row rows[] = {
      {"quiet", false, false, nullptr},
      {"listener fails", false, true, "listener"},
      {"body fails", true, false, "body"},
      {"both fail", true, true, "body"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Lives outside the try block, so its depth can still be checked after the guard is gone.
    Notifying n;
    n.RaiseOnEnd = r.endRaises;
    std::string caught;
    try {
      rtl::UpdateGuard g(n);
      if (r.bodyRaises)
        throw std::runtime_error("body");
    } catch (const std::exception& e) {
      caught = e.what();
    }
    EXPECT_EQ(caught, r.expected ? r.expected : "");
    // EndUpdate lowers the depth before it throws, so this holds in the failing rows too.
    EXPECT_EQ(n.Depth, 0);
  }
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
