/*
 * Has eight threads use the class tables, the enumeration info and the class registry at the same
 * moment, to show that each thread sees complete tables. The threads only count mismatches in an
 * atomic; the main thread judges the count after joining them, then removes the registered class
 * again.
 */
#include "rtl/Classes.h"
#include "rtl/TypInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

FV_ENUM(TThrMode, tmA, tmB)

class TThrBase : public TComponent {
  FV_CLASS(TThrBase, TComponent)
  using TComponent::TComponent;
  TThrMode Mode = tmA;
};
FV_PUBLISHED(TThrBase, .Prop("Mode", &TThrBase::Mode))

class TThrDerived : public TThrBase {
  FV_CLASS(TThrDerived, TThrBase)
  using TThrBase::TThrBase;
  Integer Size = 0;
};
FV_PUBLISHED(TThrDerived, .Prop("Size", &TThrDerived::Size))

// Class tables are built on first use, possibly by several threads at once, and
// the registry is shared: every thread sees one complete table.
TEST(TypInfoThreads, TablesAndRegistryFromManyThreads) {
  // Holds the threads back until all are started, so that their first uses of the tables overlap.
  std::atomic<bool> go{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      CatchAll([&] {
        while (!go.load())
          std::this_thread::yield();
        for (int i = 0; i < 200; ++i) {
          const TClassInfo& ci = TThrDerived::StaticClassInfo();
          // The four properties are Name and Tag from TComponent, Mode from TThrBase and Size.
          if (ci.Props.size() != 4 || ci.Parent != &TThrBase::StaticClassInfo() ||
              TypeInfoOf<TThrMode>()->Names.size() != 2)
            bad.fetch_add(1);
          // Even threads register and odd ones look up. A null result is accepted, since no even
          // thread may have registered yet; a different class is not.
          if (t % 2 == 0)
            RegisterClass(TThrDerived::StaticClassInfo());
          else if (const TClassInfo* found = GetClass("TThrDerived"); found && found != &ci)
            bad.fetch_add(1);
        }
      });
    });
  go.store(true);
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(GetClass("TThrDerived"), &TThrDerived::StaticClassInfo());
  UnRegisterClass(TThrDerived::StaticClassInfo());
}

}  // namespace
