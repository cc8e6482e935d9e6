/*
 * Checks the component palette, which lists classes by page, together with the class registry that
 * finds them by name. Registering a component enters it in both, and unregistering takes it out of
 * both. Two classes share the name TKnob in different namespaces, to provoke a name clash. Palette
 * and registry outlive a single test, so the fixture removes the three classes after each one.
 */
#include "rtl/Classes.h"
#include "rtl/Palette.h"
#include "rtl/Scope.h"

#include <gtest/gtest.h>

namespace pal_a {
class TKnob : public TComponent {
  FV_CLASS(TKnob, TComponent)
  using TComponent::TComponent;
};
class TMeter : public TComponent {
  FV_CLASS(TMeter, TComponent)
  using TComponent::TComponent;
};
}  // namespace pal_a
namespace pal_b {
class TKnob : public TComponent {  // another class under the name of pal_a::TKnob
  FV_CLASS(TKnob, TComponent)
  using TComponent::TComponent;
};
}  // namespace pal_b
namespace pal_a {
FV_PUBLISHED(TKnob, )
FV_PUBLISHED(TMeter, )
}  // namespace pal_a
namespace pal_b {
FV_PUBLISHED(TKnob, )
}  // namespace pal_b

namespace {

const TClassInfo& KnobA = pal_a::TKnob::StaticClassInfo();
const TClassInfo& Meter = pal_a::TMeter::StaticClassInfo();
const TClassInfo& KnobB = pal_b::TKnob::StaticClassInfo();

class PaletteTest : public ::testing::Test {
protected:
  // Names all three classes whether or not the test registered them, so a test that fails halfway
  // leaves nothing behind.
  void TearDown() override { UnRegisterComponents({&KnobA, &Meter, &KnobB}); }
};

TEST_F(PaletteTest, ListsClassesByPageAndRegistersThemForFormFiles) {
  EXPECT_TRUE(PaletteClasses("Knobs").empty());
  RegisterComponents("Knobs", {&KnobA, &Meter});
  EXPECT_EQ(PaletteClasses("Knobs"), (std::vector<const TClassInfo*>{&KnobA, &Meter}));
  // Page names are compared without regard to case.
  EXPECT_EQ(PaletteClasses("knobs"), PaletteClasses("Knobs"));
  EXPECT_EQ(PalettePageOf(Meter), "Knobs");
  EXPECT_EQ(GetClass("TKnob"), &KnobA);
  EXPECT_EQ(GetClass("TMeter"), &Meter);

  RegisterComponents("Knobs", {&KnobA});  // again: same place, no second entry
  EXPECT_EQ(PaletteClasses("Knobs"), (std::vector<const TClassInfo*>{&KnobA, &Meter}));

  RegisterComponents("Gauges", {&Meter});  // a class sits on one page
  EXPECT_EQ(PaletteClasses("Knobs"), (std::vector<const TClassInfo*>{&KnobA}));
  EXPECT_EQ(PaletteClasses("Gauges"), (std::vector<const TClassInfo*>{&Meter}));
}

TEST_F(PaletteTest, PagesKeepTheOrderTheyWereFirstUsedIn) {
  // Pages registered by other tests of this program may come first: look at
  // the tail of the palette only.
  auto tailPages = [] {
    std::vector<String> pages;
    // Keeps only the classes of this test, in palette order, and collects their pages.
    for (const TPaletteEntry& e : PaletteEntries())
      if (e.Class == &KnobA || e.Class == &Meter)
        pages.push_back(e.Page);
    return pages;
  };
  RegisterComponents("Knobs", {&KnobA});
  RegisterComponents("Gauges", {&Meter});
  EXPECT_EQ(tailPages(), (std::vector<String>{"Knobs", "Gauges"}));
  const std::vector<TPaletteEntry> all = PaletteEntries();
  // Guards the index all.size() - 2 below.
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all.back().Class, &Meter) << "a new page goes after the pages already there";
  EXPECT_EQ(all[all.size() - 2].Class, &KnobA);
}

TEST_F(PaletteTest, AClassTheRegistryRefusesIsNotListedAndLaterOnesAreNotRegistered) {
  RegisterComponents("Knobs", {&KnobA});
  // KnobB is refused because KnobA holds the name TKnob. The call stops there, so Meter, next in
  // the list, is not reached.
  EXPECT_THROW(RegisterComponents("Other", {&KnobB, &Meter}), EFilerError);
  EXPECT_EQ(PalettePageOf(KnobB), "");
  EXPECT_EQ(PalettePageOf(Meter), "");
  EXPECT_EQ(GetClass("TMeter"), nullptr);
  EXPECT_TRUE(PaletteClasses("Other").empty());
  EXPECT_EQ(PalettePageOf(KnobA), "Knobs");
}

TEST_F(PaletteTest, UnregisteringAClassTakesItOffThePalette) {
  RegisterComponents("Knobs", {&KnobA, &Meter});
  // Removing the class from the registry alone also takes it off its page.
  UnRegisterClass(KnobA);
  EXPECT_EQ(PaletteClasses("Knobs"), (std::vector<const TClassInfo*>{&Meter}));
  UnRegisterComponents({&Meter});
  EXPECT_EQ(GetClass("TMeter"), nullptr);
  EXPECT_TRUE(PaletteClasses("Knobs").empty());
  RegisterComponents("Knobs", {&KnobB});  // the name is free again
  EXPECT_EQ(GetClass("TKnob"), &KnobB);
}

}  // namespace
