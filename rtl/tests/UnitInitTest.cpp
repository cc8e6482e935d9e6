/*
 * Checks that units start after their dependencies, start once, and end in reverse order. The
 * start and end functions append "+" or "-" and a letter to one shared log, so a single string
 * comparison covers both the set of calls and their order.
 */
#include "rtl/UnitInit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string g_unitLog;
bool g_failOnce = false;

void InitA() { g_unitLog += "+A"; }
void FiniA() { g_unitLog += "-A"; }
void InitB() { g_unitLog += "+B"; }
void FiniB() {
  // Logged before the throw, so the log shows that B's end ran although it failed.
  g_unitLog += "-B";
  throw Exception("end of B fails");
}
void InitC() {
  if (g_failOnce) {
    // Lowered before the throw, so the next attempt succeeds.
    g_failOnce = false;
    throw Exception("start of C fails");
  }
  g_unitLog += "+C";
}
void FiniC() { g_unitLog += "-C"; }

extern const rtl::Unit UnitA;
extern const rtl::Unit UnitB;
// Declared before the units they depend on are defined: only addresses are used.
constinit const rtl::Unit UnitC{"C", &InitC, &FiniC, {&UnitB, &UnitA}};
constinit const rtl::Unit UnitB{"B", &InitB, &FiniB, {&UnitA}};
constinit const rtl::Unit UnitA{"A", &InitA, &FiniA, {}};

extern const rtl::Unit Loop1;
// These two depend on each other and have no functions to run; they serve only the cycle check.
constinit const rtl::Unit Loop2{"Loop2", nullptr, nullptr, {&Loop1}};
constinit const rtl::Unit Loop1{"Loop1", nullptr, nullptr, {&Loop2}};

TEST(UnitInit, DependenciesFirstOnceAndFinalizedInReverse) {
  g_unitLog.clear();
  // C lists B before A, but B itself needs A, so the order is A, B, C.
  rtl::InitializeUnit(UnitC);
  rtl::InitializeUnit(UnitC);
  rtl::InitializeUnit(UnitA);
  EXPECT_EQ(g_unitLog, "+A+B+C");
  EXPECT_TRUE(rtl::IsUnitInitialized(UnitB));
  EXPECT_EQ(rtl::InitializedUnitCount(), 3u);
  rtl::FinalizeUnits();  // B's failing end does not stop A's
  EXPECT_EQ(g_unitLog, "+A+B+C-C-B-A");
  EXPECT_FALSE(rtl::IsUnitInitialized(UnitA));
}

TEST(UnitInit, FailedStartIsRetriedAndCyclesAreRefused) {
  g_unitLog.clear();
  g_failOnce = true;
  EXPECT_THROW(rtl::InitializeUnit(UnitC), Exception);
  EXPECT_FALSE(rtl::IsUnitInitialized(UnitC));
  EXPECT_TRUE(rtl::IsUnitInitialized(UnitB));
  rtl::InitializeUnit(UnitC);
  EXPECT_EQ(g_unitLog, "+A+B+C");
  EXPECT_THROW(rtl::InitializeUnit(Loop1), EInvalidOperation);
  EXPECT_FALSE(rtl::IsUnitInitialized(Loop1));
  {
    g_unitLog.clear();
    rtl::FinalizeUnits();
    // Starts B and, through it, A; leaving the block ends both in reverse, which adds "-B-A".
    rtl::UnitsScope scope{&UnitB};
    EXPECT_EQ(g_unitLog, "-C-B-A+A+B");
  }
  EXPECT_EQ(g_unitLog, "-C-B-A+A+B-B-A");
}

}  // namespace
