// Each package registration procedure puts exactly its unit's components on
// the unit's palette page, and nothing else.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "audio-io/FVAudioIn.h"
#include "audio-io/FVWaveLogger.h"
#include "audio-io/FVWavePlayer.h"
#include "audio/FVAudioOut.h"
#include "audio/FVAudioToReal.h"
#include "generic/TRGenericFilter.h"
#include "generic/TRGenericGen.h"
#include "generic/TRGenericReal.h"
#include "generic/TRGenericRealGen.h"
#include "generic/TRGenericRealMatrix.h"
#include "generic/basic/FVGenericFilter.h"
#include "generic/basic/FVGenericGen.h"
#include "generic/template/FVGenericFilter.h"
#include "generic/template/FVGenericGen.h"
#include "rtl/Palette.h"

namespace {

// One registration procedure with what it is expected to add: the palette page and the classes, in
// the order they should appear there.
struct Row {
  const char* name;
  std::function<void()> registerProc;
  const char* page;
  std::vector<const TClassInfo*> classes;
};

// The test framework finds this by its name and argument type and prints a failing row by its
// name, not as raw bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class PaletteRegistration : public ::testing::TestWithParam<Row> {};

// Works by comparison with the palette as it stands, not with a fixed list, so it holds whatever
// other units have registered before. The order matters: clear, take the picture, register twice,
// clear again, then compare.
TEST_P(PaletteRegistration, PutsExactlyItsClassesOnItsPage) {
  const Row& r = GetParam();
  // The two builds of the generic audio units share class names: each row
  // starts and ends with its classes unregistered, as when a package unloads.
  auto unregister = [&] {
    for (const TClassInfo* c : r.classes)
      UnRegisterClass(*c);
  };
  unregister();
  // Read after the clearing, so the expected list is the entries already there plus this row's
  // classes at the end.
  std::vector<TPaletteEntry> expected = PaletteEntries();
  for (const TClassInfo* c : r.classes)
    expected.push_back({r.page, c});

  r.registerProc();
  // Kept before the second call, so that calling the procedure again can be compared with the
  // state after the first.
  std::vector<TPaletteEntry> after = PaletteEntries();
  r.registerProc();  // a second call changes nothing
  EXPECT_EQ(PaletteEntries(), after);
  // Done before the comparisons below, which work on the saved list; the next row, perhaps with
  // classes of the same names, then starts clean.
  unregister();

  // Entries of other pages keep their places; this page's new ones come last on it.
  auto byPage = [](std::vector<TPaletteEntry> v) {
    // The sort must be stable: it levels out how the pages are ordered among each other but keeps
    // the order of the entries within a page. If the palette puts a new entry next to its page's
    // others and not at the very end, both lists still come out equal.
    std::stable_sort(v.begin(), v.end(),
                     [](const TPaletteEntry& a, const TPaletteEntry& b) { return a.Page < b.Page; });
    return v;
  };
  EXPECT_EQ(byPage(after), byPage(expected));
  // The class is looked up by name, as the form reader would do, so a registration left behind is
  // found even though the palette list looks right.
  for (const TClassInfo* c : r.classes)
    EXPECT_EQ(GetClass(c->Name), nullptr) << c->Name << " stays registered after its package unloads";
}

// To cover another unit, add a row here; the test body needs no change. The template and basic
// rows register different classes whose bare names are the same, which works because each row
// removes its own before the next one runs.
const Row kRows[] = {
    {"FVAudioOut", FVAudioOut::RegisterPkg, "Fonvel", {&TFVAudioOut::StaticClassInfo()}},
    {"FVAudioToReal", FVAudioToReal::RegisterPkg, "Fonvel", {&TFVAudioToReal::StaticClassInfo()}},
    {"FVWavePlayer", FVWavePlayer::RegisterPkg, "Fonvel", {&TFVWavePlayer::StaticClassInfo()}},
    {"FVAudioIn", FVAudioIn::RegisterPkg, "Fonvel", {&TFVAudioIn::StaticClassInfo()}},
    {"FVWaveLogger", FVWaveLogger::RegisterPkg, "Fonvel", {&TFVWaveLogger::StaticClassInfo()}},
    {"TRGenericFilter", TRGenericFilter::Register, "Tremsa", {&TTRGenericFilter::StaticClassInfo()}},
    {"TRGenericReal", TRGenericReal::Register, "Tremsa", {&TTRGenericReal::StaticClassInfo()}},
    {"TRGenericRealMatrix", TRGenericRealMatrix::Register, "Tremsa", {&TTRGenericRealMatrix::StaticClassInfo()}},
    {"TRGenericGen", TRGenericGen::Register, "Tremsa", {&TTRGenericGen::StaticClassInfo()}},
    {"TRGenericRealGen", TRGenericRealGen::Register, "Tremsa", {&TTRGenericRealGen::StaticClassInfo()}},
    {"TemplateFVGenericFilter", fvtemplate::FVGenericFilter::Register, "Fonvel",
     {&fvtemplate::TFVGenericFilter::StaticClassInfo()}},
    {"TemplateFVGenericGen", fvtemplate::FVGenericGen::Register, "Fonvel",
     {&fvtemplate::TFVGenericGen::StaticClassInfo()}},
    {"BasicFVGenericFilter", fvbasic::FVGenericFilter::Register, "Fonvel",
     {&fvbasic::TFVGenericFilter::StaticClassInfo()}},
    {"BasicFVGenericGen", fvbasic::FVGenericGen::Register, "Fonvel", {&fvbasic::TFVGenericGen::StaticClassInfo()}},
};

// The row's name becomes part of the test's name, so it has to be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Units, PaletteRegistration, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
