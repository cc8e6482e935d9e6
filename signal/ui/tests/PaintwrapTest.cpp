/*
 * Checks the colour names in both directions and the start and shutdown of the drawing wrapper.
 * The name table is compared with Qt's colours, then text is converted to colours and back. The
 * last test drives the lifecycle and reads the order of library calls from a log. Started state,
 * cache slots and log outlive a single call, so that test requires a stopped wrapper at entry,
 * clears the log first and leaves the wrapper stopped.
 */
#include <gtest/gtest.h>

#include <QColor>

#include <set>

#include "platform/gdiplus/GdiPlusTesting.h"
#include "rtl/SysUtils.h"
#include "signal/ui/Paintwrap.h"

namespace {

TEST(PaintwrapTest, ColourTableHolds141SortedNamesWithWebValues) {
  const auto& t = GPColorNames();
  ASSERT_EQ(t.size(), 141u);
  EXPECT_STREQ(t.front().Name, "aclAliceBlue");
  EXPECT_STREQ(t.back().Name, "aclYellowGreen");
  int notOpaque = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    SCOPED_TRACE(t[i].Name);
    if (i > 0) {
      // Strictly less, ignoring case, so this rules out duplicate names as well as wrong order.
      EXPECT_LT(CompareText(t[i - 1].Name, t[i].Name), 0);
    }
    if ((t[i].Color >> 24) != 0xFF)
      ++notOpaque;
    const String name = t[i].Name;
    if (name == "aclDarkSeaGreen") {
      EXPECT_EQ(t[i].Color, 0xFF8FBC8Bu);
    } else if (name == "aclTransparent") {
      EXPECT_EQ(t[i].Color, 0x00FFFFFFu);
    } else {
      // Qt's colour of the same keyword is the outside reference.
      const QColor q = QColor::fromString(QString::fromStdString(name.substr(3)).toLower());
      // The prefix is cut and the rest lowercased, so aclRed is looked up as "red".
      ASSERT_TRUE(q.isValid());
      EXPECT_EQ(t[i].Color, q.rgba());
    }
  }
  EXPECT_EQ(notOpaque, 1);
  TStringList list;
  GetStandardRGBAColorNames(&list);
  ASSERT_EQ(list.Count(), 141);
  EXPECT_EQ(list.Strings(133), "aclTransparent");
}

TEST(PaintwrapTest, NameAndColourLookups) {
  struct Case {
    const char* name;
    Cardinal color;
    const char* back;  // RGBAColorToString(color)
  };
  const Case cases[] = {
      {"aclRed", 0xFFFF0000, "aclRed"},
      {"ACLRED", 0xFFFF0000, "aclRed"},
      {"aclCyan", 0xFF00FFFF, "aclAqua"},  // two names, one colour: the first
      {"aclMagenta", 0xFFFF00FF, "aclFuchsia"},
      {"aclTransparent", 0x00FFFFFF, "aclTransparent"},
      {"$80FF0000", 0x80FF0000, "$80FF0000"},
      {"4278190080", 0xFF000000, "aclBlack"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StringToRGBAColor(c.name), c.color);
    EXPECT_EQ(RGBAColorToString(c.color), c.back);
  }
  // Swatches convert while they paint: text that names no colour gives 0.
  for (const char* bad : {"", "aclNoSuch", "$", "$1FFFFFFFF", "-1", "12abc", "  ", "$12G4"}) {
    SCOPED_TRACE(bad);
    // The inner check reports a wrong value, the outer one an exception.
    EXPECT_NO_THROW(EXPECT_EQ(StringToRGBAColor(bad), 0u));
  }
  EXPECT_EQ(StringToRGBAColor(" $FF00FF00 "), 0xFF00FF00u);
}

// Writes its id to the log when destroyed, which makes the order of frees visible. It holds the
// log by reference, so the vector must outlive the object.
class Tracked : public TObject {
public:
  Tracked(std::vector<int>& log, int id) : Log(log), Id(id) {}
  ~Tracked() override { Log.push_back(Id); }
  std::vector<int>& Log;
  int Id;
};

TEST(PaintwrapTest, StartsOnceAndShutsDownCacheHookThenLibrary) {
  ASSERT_FALSE(PaintwrapStarted());
  gdiplus::testing::ClearCallLog();
  PaintwrapShutdown();  // without a start: nothing
  EXPECT_TRUE(gdiplus::testing::CallLog().empty());
  PaintwrapStart();
  PaintwrapStart();
  EXPECT_EQ(gdiplus::testing::ActiveStartups(), 1);
  EXPECT_EQ(gdiplus::testing::ActiveHooks(), 1);
  std::vector<int> freed;
  // Filled out of order, so that the frees at shutdown show slot order and not insertion order.
  SetGPCacheSlot(3, new Tracked(freed, 3));
  SetGPCacheSlot(0, new Tracked(freed, 0));
  SetGPCacheSlot(4, new Tracked(freed, 4));
  SetGPCacheSlot(4, new Tracked(freed, 5));  // replaces and frees 4
  EXPECT_EQ(freed, std::vector<int>{4});
  // Slot 4 was accepted, 5 is past the end. Passing null leaves nothing to leak when it throws.
  EXPECT_THROW(SetGPCacheSlot(5, nullptr), ERangeError);
  PaintwrapShutdown();
  // 4 went at the replacement; shutdown then frees slots 0, 3 and 4, the last now holding id 5.
  EXPECT_EQ(freed, (std::vector<int>{4, 0, 3, 5}));
  for (int i = 0; i < GPCacheSlotCount; ++i)
    EXPECT_EQ(GPCacheSlot(i), nullptr);
  const std::vector<String> log = gdiplus::testing::CallLog();
  // Two starts and one effective shutdown leave just one call of each kind.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].rfind("startup", 0), 0u);
  EXPECT_EQ(log[1].rfind("hook", 0), 0u);
  EXPECT_EQ(log[2].rfind("unhook", 0), 0u);
  EXPECT_EQ(log[3].rfind("shutdown", 0), 0u);
  EXPECT_EQ(gdiplus::testing::ActiveStartups(), 0);
  EXPECT_EQ(gdiplus::testing::ActiveHooks(), 0);
  PaintwrapShutdown();
  EXPECT_EQ(gdiplus::testing::CallLog().size(), 4u);
  // Through the unit: initialized once, finalized once.
  {
    // Listing the unit twice must still start it once: one more cycle adds four entries, 4 + 4 =
    // 8.
    rtl::UnitsScope units{&PaintwrapUnit, &PaintwrapUnit};
    EXPECT_TRUE(PaintwrapStarted());
  }
  EXPECT_FALSE(PaintwrapStarted());
  EXPECT_EQ(gdiplus::testing::CallLog().size(), 8u);
}

}  // namespace
