/*
 * Checks GUID text, interface queries with reference counting, class names, and the order of the
 * calls in an object's life. The small classes here append a mark to a log from their construction
 * and destruction hooks, or count their destructor runs, and the tests compare the result with the
 * expected order. The counter and log of TFooBar are globals, so a test that reads them has to
 * reset them first.
 */
#include "rtl/System.h"

#include <gtest/gtest.h>

namespace {

struct IFoo : IInterface {
  FV_IID("{6B1C5A10-2D3E-4F50-8A6B-7C8D9E0F1A2B}");
  virtual int Foo() = 0;
};
struct IBar : IInterface {
  FV_IID("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  virtual int Bar() = 0;
};

// No class here implements this one, so it serves to show a failed query: Supports returns false
// and As throws.
struct INone : IInterface {
  FV_IID("{11111111-2222-3333-4444-555555555555}");
};

int g_systemFreed = 0;
std::string g_systemLog;

class TFooBar : public TInterfacedObject, public IFoo, public IBar {
public:
  FV_INTERFACES(IFoo, IBar)
  int Foo() override { return 1; }
  int Bar() override { return 2; }
  void AfterConstruction() override { g_systemLog += "after;"; }
  void BeforeDestruction() override { g_systemLog += "before;"; }
  ~TFooBar() override { ++g_systemFreed; }
};

TEST(Guid, RoundTripsAndRejectsMalformedText) {
  const char* text = "{6B1C5A10-2D3E-4F50-8A6B-7C8D9E0F1A2B}";
  GUID g = StringToGUID(text);
  EXPECT_EQ(GUIDToString(g), text);
  EXPECT_EQ(GUIDToString(StringToGUID("{6b1c5a10-2d3e-4f50-8a6b-7c8d9e0f1a2b}")), text);
  EXPECT_EQ(g, IFoo::IID);
  // In order: empty, braces without digits, no braces, a digit too few, a digit too many, a plus
  // in place of a dash, and a G that is not a hex digit.
  for (const char* bad : {"", "{}", "6B1C5A10-2D3E-4F50-8A6B-7C8D9E0F1A2B",
                          "{6B1C5A10-2D3E-4F50-8A6B-7C8D9E0F1A2}", "{6B1C5A10-2D3E-4F50-8A6B-7C8D9E0F1A2BC}",
                          "{6B1C5A10+2D3E-4F50-8A6B-7C8D9E0F1A2B}", "{6B1C5A1G-2D3E-4F50-8A6B-7C8D9E0F1A2B}"}) {
    EXPECT_THROW(StringToGUID(bad), EConvertError) << bad;
  }
  EXPECT_EQ(GUIDToString(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
}

TEST(Interfaces, CountQueryAndFreeOnLastRelease) {
  g_systemFreed = 0;
  g_systemLog.clear();
  {
    // The references live in this inner block, so the object must survive until the block ends and
    // be freed exactly once there.
    Ref<IFoo> foo = Make<TFooBar, IFoo>();
    EXPECT_EQ(g_systemLog, "after;");
    Ref<IBar> bar;
    ASSERT_TRUE(Supports(foo, bar));
    EXPECT_EQ(bar->Bar(), 2);
    Ref<IInterface> unk = As<IInterface>(bar);
    // Going from IBar through IInterface back to IFoo has to arrive at the very pointer it started
    // from, although IInterface is a base of both interfaces.
    Ref<IFoo> again = As<IFoo>(unk);
    EXPECT_EQ(again.get(), foo.get());
    EXPECT_FALSE(Supports<INone>(foo.get()));
    EXPECT_THROW(As<INone>(foo), EIntfCastError);
    EXPECT_EQ(g_systemFreed, 0);
  }
  EXPECT_EQ(g_systemFreed, 1);
  EXPECT_EQ(g_systemLog, "after;before;");
}

TEST(Objects, ClassNameIsTheMostDerivedClass) {
  TObject* o = Create<TFooBar>();
  // The pointer is a TObject*, so the name must come from the object's real type. The enclosing
  // namespace is part of it.
  EXPECT_EQ(o->ClassName(), "(anonymous namespace)::TFooBar");
  o->Free();
  EXPECT_EQ(ERangeError("x").ClassName(), "ERangeError");
}

// Logs its life; AfterConstruction fails when asked, after its first half.
class TLifeLog : public TObject {
public:
  // The log is kept by reference and written by the destructor, so the caller's string must
  // outlive the object.
  TLifeLog(std::string& log, bool failAfter, bool failBefore)
      : FLog(log), FFailAfter(failAfter), FFailBefore(failBefore) {}
  ~TLifeLog() override { FLog += "~"; }
  void AfterConstruction() override {
    FLog += "A";
    if (FFailAfter)
      throw EInvalidOperation("after");
    FLog += "a";
  }
  void BeforeDestruction() override {
    FLog += "B";
    if (FFailBefore)
      throw EInvalidOperation("before");
  }

private:
  std::string& FLog;
  bool FFailAfter, FFailBefore;
};

TEST(Objects, AFailedAfterConstructionEndsTheObjectAsFreeDoes) {
  struct Case {
    bool failAfter, failBefore;
    const char* log;
  } cases[] = {
      {false, false, "AaB~"},  // made, then Free
      {true, false, "AB~"},    // the half-made object still gets BeforeDestruction
      {true, true, "AB~"},     // its failure is dropped: the first error is reported
  };
  for (const Case& c : cases) {
    std::string log;
    try {
      // When AfterConstruction throws, Create returns nothing and Free is never reached. The "B~"
      // in the log then comes from the cleanup inside Create.
      Create<TLifeLog>(log, c.failAfter, c.failBefore)->Free();
    } catch (const EInvalidOperation& e) {
      EXPECT_TRUE(c.failAfter);
      EXPECT_EQ(e.Message, "after");
    }
    EXPECT_EQ(log, c.log) << c.failAfter << c.failBefore;
  }
}

}  // namespace
