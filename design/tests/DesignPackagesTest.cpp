// The design packages loaded by name: palette pages, link colours, unloading
// and reloading, palette bitmaps.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "audio/FVAudioOut.h"
#include "audio/FVAudioToReal.h"
#include "controls/FMX.NKBasicControl.h"
#include "controls/FMX.TRControlCollection.h"
#include "controls/QBDrawLayers.h"
#include "design/CVDesignTypes.h"
#include "media/FVDSAudioOut.h"
#include "platform/designer/DesignEditors.h"
#include "platform/designer/DesignPackages.h"
#include "platform/designer/DesignResources.h"
#include "rtl/Palette.h"
#include "platform/vcl/VclTesting.h"

// Loads and unloads design packages by name and checks what each adds to the shared registries:
// palette classes, stream colours, property editors, form-file classes and bitmap resources. The
// fixture sets the package path before a test and unloads whatever is left after it, since a
// leftover package would change the counts of the next test. The package tests mostly take a
// reading, load, compare, unload and compare again. The bitmap tests go on from the resource
// lookup to the decoder, one checking sizes and the other comparing pixels with ffmpeg's. The last
// test needs no package and gives the decoder broken headers.
FV_VCL_LEAK_SUPPRESSIONS()

namespace {

// One expected link colour. The GUID is kept as text and parsed with StringToGUID at each use.
struct DsnPkgColorRow {
  const char* Name;
  const char* ID;
  // A TColor keeps red in its lowest byte, so 0xFF0000 is blue and 0x0000FF is red.
  TColor Color;
  Single Thickness;
};
// The tests pick rows by position: 0 and 8 as markers that TremsaBasicDsn is loaded, and 1, 6 and
// 8 for the width ratios. A row inserted in the middle would silently change what they compare.
const DsnPkgColorRow kDsnPkgTremsaColors[] = {
    {"TR binary buffer", "{BD807B57-05AE-44E0-A99F-3D9BAD83395E}", 0xFF0000, 2.0f},
    {"TR real buffer", "{58041272-EF20-4696-87E6-9EE46ABFBD89}", 0x0000FF, 2.0f},
    {"TR integer buffer", "{473B965F-AB43-4493-B9E3-BEE9CF0803D4}", 0xFF00FF, 2.0f},
    {"TR complex buffer", "{BD797143-D7C6-4033-B686-9ABA658346CF}", 0xFFFF00, 2.0f},
    {"TR Universal buffer", "{949B7FD0-421F-4F1B-B8D2-87969D3E66E0}", 0xC0C0C0, 2.0f},
    {"TR Generic buffer", "{DB6DD866-611D-4DC4-B46F-459CF8F02ECD}", 0xC0C0C0, 2.0f},
    {"TR Paired Buffers", "{F4D70F89-B478-4D08-990F-AD03759D0E31}", 0xC0C0C0, 3.0f},
    {"TR String", "{939000AB-3C12-4A1D-89B5-33DA284E4929}", 0x808000, 2.0f},
    {"TR Real Matrix", "{3A3BA3E1-0184-41DA-AA08-5412DD5F2B83}", 0x0000FF, 3.0f},
};
// Registered by FonvelBasicDsn and absent from the table above, so its presence tells whether that
// package is loaded.
const GUID kDsnPkgAudioStream = GUID::Literal("{1D5BD085-492E-4979-8F76-9C97D5C3C5B6}");

// Keeps the palette's order and any repeated names, so a test can compare the result with an exact
// list. Classes that share a name look alike here; for those, compare the class pointers.
std::vector<String> DsnPkgPage(const char* page) {
  std::vector<String> out;
  for (const TClassInfo* c : PaletteClasses(page))
    out.push_back(c->Name);
  return out;
}

// Answers only whether the stream type has a registered colour; the colour and width read on the
// way are dropped.
bool DsnPkgHasColor(const GUID& id) {
  TColor c = 0;
  Single t = 0;
  return CVGetStreamColorThickness(id, c, t);
}

class DesignPackages : public ::testing::Test {
protected:
  void SetUp() override { designer::SetPackagePath({FV_DESIGN_PACKAGES}); }
  // Also runs when a failed ASSERT has left a test early with packages loaded. CorvaneDsn stays
  // loaded while another package needs it, so one unload may not be enough and the inner loop
  // repeats until the name is gone. A name that has already left together with another package is
  // passed over by the same check.
  void TearDown() override {
    for (const String& p : designer::LoadedPackages())
      while (designer::IsPackageLoaded(p))
        designer::UnloadPackage(p);
  }
};

}  // namespace

TEST_F(DesignPackages, FonvelAlonePutsItsThreeClassesOnFonvel) {
  ASSERT_TRUE(DsnPkgPage("Fonvel").empty());
  // Set to 0 first, so that the 1 read after loading can only come from the load.
  ForceDemandLoadState(0);
  designer::LoadPackage("FonvelBasicDsn");
  EXPECT_EQ(DemandLoadState(), 1);
  // Not loaded by name here: it comes in because FonvelBasicDsn needs it.
  EXPECT_TRUE(designer::IsPackageLoaded("CorvaneDsn"));
  EXPECT_FALSE(designer::IsPackageLoaded("TremsaBasicDsn"));
  EXPECT_EQ(DsnPkgPage("Fonvel"), (std::vector<String>{"TFVDSAudioOut", "TFVAudioOut", "TFVAudioToReal"}));
  // Counts the entries of all pages, so 3 also shows that neither loaded package put a class on
  // some other page.
  EXPECT_EQ(PaletteEntries().size(), 3u);
  TColor color = 0;
  Single width = 0;
  ASSERT_TRUE(CVGetStreamColorThickness(kDsnPkgAudioStream, color, width));
  EXPECT_EQ(color, TColor(0x00FFFF));  // yellow, RGB (255, 255, 0)
  // Exact comparison is fine, as 2.0 has an exact binary form.
  EXPECT_EQ(width, 2.0f);
  // The signal line's colours are another package's.
  EXPECT_FALSE(DsnPkgHasColor(StringToGUID(kDsnPkgTremsaColors[0].ID)));
}

TEST_F(DesignPackages, UnloadingFreesAndReloadingRegistersAgain) {
  // The first round shows that loading works; the later ones show that unloading left nothing
  // behind that blocks or doubles a second registration.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    designer::LoadPackage("FonvelBasicDsn");
    designer::LoadPackage("TremsaBasicDsn");
    EXPECT_TRUE(DsnPkgHasColor(kDsnPkgAudioStream));
    EXPECT_EQ(DsnPkgPage("Fonvel").size(), 3u);
    // Eleven classes with three bitmap sizes each; PaletteBitmapsByName lists the eleven.
    EXPECT_EQ(designer::ResourceNames("FonvelBasicDsn").size(), 33u);
    // Taken out while TremsaBasicDsn is still loaded, so the checks below can tell the removal of
    // one package's entries from a clearing of the whole registry.
    designer::UnloadPackage("FonvelBasicDsn");
    EXPECT_FALSE(DsnPkgHasColor(kDsnPkgAudioStream));
    EXPECT_TRUE(DsnPkgPage("Fonvel").empty());
    EXPECT_TRUE(designer::ResourceNames("FonvelBasicDsn").empty());
    EXPECT_TRUE(DsnPkgHasColor(StringToGUID(kDsnPkgTremsaColors[8].ID)));
    EXPECT_TRUE(designer::IsPackageLoaded("CorvaneDsn"));  // TremsaBasicDsn still needs it
    designer::UnloadPackage("TremsaBasicDsn");
    EXPECT_FALSE(DsnPkgHasColor(StringToGUID(kDsnPkgTremsaColors[8].ID)));
    // CorvaneDsn was not unloaded by name; it must go with the last package that needs it.
    EXPECT_TRUE(designer::LoadedPackages().empty());
  }
  // The run-time classes stay registered for form files.
  EXPECT_NE(GetClass("TFVAudioOut"), nullptr);
}

TEST_F(DesignPackages, SignalLinkColours) {
  // The count before loading is the baseline, so the test does not depend on how many editors were
  // registered earlier.
  const int editors = PropertyEditorRegistrationCount();
  designer::LoadPackage("TremsaBasicDsn");
  // The nested event editor, the GDI+ property editors and the collection
  // editor: whatever the package registers leaves with it, and comes back
  // alike when it is loaded again.
  const int registered = PropertyEditorRegistrationCount() - editors;
  // Only a lower bound. The exact number is taken from this first load and compared with the
  // second load below.
  EXPECT_GT(registered, 1);
  for (const DsnPkgColorRow& r : kDsnPkgTremsaColors) {
    SCOPED_TRACE(r.Name);
    TColor c = 0;
    Single t = 0;
    ASSERT_TRUE(CVGetStreamColorThickness(StringToGUID(r.ID), c, t));
    EXPECT_EQ(c, r.Color);
    EXPECT_EQ(t, r.Thickness);
  }
  // Paired buffers and real matrices are drawn one and a half times as wide.
  TColor c = 0;
  Single paired = 0, matrix = 0, real = 0;
  CVGetStreamColorThickness(StringToGUID(kDsnPkgTremsaColors[6].ID), c, paired);
  CVGetStreamColorThickness(StringToGUID(kDsnPkgTremsaColors[8].ID), c, matrix);
  CVGetStreamColorThickness(StringToGUID(kDsnPkgTremsaColors[1].ID), c, real);
  // With the table's values this is 3.0 against 1.5 * 2.0, which is exact in floating point, so no
  // tolerance is needed.
  EXPECT_EQ(paired, 1.5f * real);
  EXPECT_EQ(matrix, 1.5f * real);
  EXPECT_FALSE(DsnPkgHasColor(kDsnPkgAudioStream));
  designer::UnloadPackage("TremsaBasicDsn");
  EXPECT_EQ(PropertyEditorRegistrationCount(), editors);
  for (const DsnPkgColorRow& r : kDsnPkgTremsaColors)
    EXPECT_FALSE(DsnPkgHasColor(StringToGUID(r.ID))) << r.Name;
  designer::LoadPackage("TremsaBasicDsn");
  // A registration missing or made twice on the second load would show as a different total.
  EXPECT_EQ(PropertyEditorRegistrationCount(), editors + registered);
  designer::UnloadPackage("TremsaBasicDsn");
  EXPECT_EQ(PropertyEditorRegistrationCount(), editors);
}

// The graph view's two forms share their class name: each package puts its
// own on "Pexora", side by side in one designer, with its own bitmaps.
TEST_F(DesignPackages, BothFormsOfTheGraphViewLoadTogether) {
  designer::LoadPackage("PexoraBasicDsn");
  designer::LoadPackage("FMX.PexoraBasicDsn");
  const std::vector<const TClassInfo*> page = PaletteClasses("Pexora");
  ASSERT_EQ(page.size(), 2u);
  // The names are equal, so only the pointer comparison below proves that these are two classes
  // and not one listed twice.
  EXPECT_EQ(page[0]->Name, "TPXDSGraphView");
  EXPECT_EQ(page[1]->Name, "TPXDSGraphView");
  EXPECT_NE(page[0], page[1]);
  for (const char* module : {"PexoraBasicDsn", "FMX.PexoraBasicDsn"})
    EXPECT_EQ(designer::ResourceNames(module).size(), 3u) << module;
  // One form goes while the other stays, so removal has to go by class and not by the shared name.
  designer::UnloadPackage("FMX.PexoraBasicDsn");
  EXPECT_EQ(PaletteClasses("Pexora").size(), 1u);
  designer::UnloadPackage("PexoraBasicDsn");
  EXPECT_TRUE(PaletteClasses("Pexora").empty());
}

// The signal line's outside units register their classes for form files (the
// controls in the FMX class group) and put nothing on a palette; unloading
// takes off what they added and leaves what was registered before.
TEST_F(DesignPackages, SignalLineOutsideUnitsRegisterTheirClassesForFormFiles) {
  struct Row {
    const TClassInfo* Class;
    // The class that ClassGroupOf must return: TPersistent for the drawing layers, TFmxObject for
    // the controls and elements.
    const TClassInfo* Group;
  } rows[] = {
      {&TQBDrawLayers::StaticClassInfo(), &TPersistent::StaticClassInfo()},
      {&TQBComponentElements::StaticClassInfo(), &fmx::TFmxObject::StaticClassInfo()},
      {&TQBComponentElement::StaticClassInfo(), &fmx::TFmxObject::StaticClassInfo()},
      {&TNKBasicControl::StaticClassInfo(), &fmx::TFmxObject::StaticClassInfo()},
  };
  // A class registered beforehand would outlive the package, as the end of this test shows, and
  // the checks after unloading would then fail for the wrong reason. Hence the ASSERT.
  for (const Row& r : rows)
    ASSERT_EQ(GetClass(r.Class->Name), nullptr) << r.Class->Name;
  // The whole list is compared, not its size, so an entry swapped for another would be noticed
  // too.
  const std::vector<TPaletteEntry> palette = PaletteEntries();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    designer::LoadPackage("TremsaBasicDsn");
    for (const Row& r : rows) {
      SCOPED_TRACE(r.Class->Name);
      EXPECT_EQ(GetClass(r.Class->Name), r.Class);
      EXPECT_EQ(ClassGroupOf(*r.Class), r.Group);
    }
    // An instrument built on the control base is an FMX class as well.
    EXPECT_EQ(ClassGroupOf(TNKBasicColorControl::StaticClassInfo()), &fmx::TFmxObject::StaticClassInfo());
    EXPECT_EQ(PaletteEntries(), palette);
    designer::UnloadPackage("TremsaBasicDsn");
    for (const Row& r : rows)
      EXPECT_EQ(GetClass(r.Class->Name), nullptr) << r.Class->Name;
  }
  // A class registered before the package came stays when it goes.
  RegisterClass(TQBDrawLayers::StaticClassInfo());
  designer::LoadPackage("TremsaBasicDsn");
  designer::UnloadPackage("TremsaBasicDsn");
  EXPECT_EQ(GetClass("TQBDrawLayers"), &TQBDrawLayers::StaticClassInfo());
  // Registered by the package alone, so it goes, while the class registered by hand above stays.
  EXPECT_EQ(GetClass("TNKBasicControl"), nullptr);
  // The registration outlives this test. Left in place, it would trip the ASSERT at the top when
  // the test is repeated in the same process.
  UnRegisterClass(TQBDrawLayers::StaticClassInfo());
}

TEST_F(DesignPackages, PaletteBitmapsByName) {
  designer::LoadPackage("FonvelBasicDsn");
  designer::LoadPackage("TremsaBasicDsn");
  struct Row {
    const char* Module;
    const char* Class;
  } rows[] = {
      {"FonvelBasicDsn", "TFVAudioOut"},      {"FonvelBasicDsn", "TFVAudioToReal"},
      {"FonvelBasicDsn", "TFVDSAudioOut"},    {"FonvelBasicDsn", "TFVWavePlayer"},
      {"FonvelBasicDsn", "TFVAudioIn"},       {"FonvelBasicDsn", "TFVDSAudioPlayer"},
      {"FonvelBasicDsn", "TFVDSAudioLogger"}, {"FonvelBasicDsn", "TFVDSAudioIn"},
      {"FonvelBasicDsn", "TFVWaveLogger"},    {"FonvelBasicDsn", "TFVGenericFilter"},
      {"FonvelBasicDsn", "TFVGenericGen"},    {"TremsaBasicDsn", "TTRGenericFilter"},
      {"TremsaBasicDsn", "TTRGenericReal"},   {"TremsaBasicDsn", "TTRGenericRealMatrix"},
      {"TremsaBasicDsn", "TTRGenericGen"},    {"TremsaBasicDsn", "TTRGenericRealGen"},
  };
  for (const Row& r : rows) {
    // The first pair spells out its type so that the list's element type can be deduced; the bare
    // braces after it convert to that type.
    for (const auto& [suffix, size] : {std::pair<const char*, int>{"", 24}, {"16", 16}, {"32", 32}}) {
      // The class name in capitals plus the size, as in TFVAUDIOOUT16; the name without a suffix
      // is the 24 pixel bitmap.
      const String name = UpperCase(r.Class) + suffix;
      SCOPED_TRACE(name);
      const unsigned char* data = nullptr;
      std::size_t bytes = 0;
      ASSERT_TRUE(designer::FindBitmapResource(r.Module, name, data, bytes));
      const designer::TDibImage img = designer::DecodeDib(data, bytes);
      EXPECT_EQ(img.Width, size);
      EXPECT_EQ(img.Height, size);
      EXPECT_EQ(img.BitCount, 4);
    }
  }
  const unsigned char* data = nullptr;
  std::size_t bytes = 0;
  // The lookup must match the whole name and stay inside the given module: first a size that does
  // not exist, then an existing name asked of the wrong package.
  EXPECT_FALSE(designer::FindBitmapResource("FonvelBasicDsn", "TFVAUDIOOUT64", data, bytes));
  EXPECT_FALSE(designer::FindBitmapResource("TremsaBasicDsn", "TFVAUDIOOUT", data, bytes));
}

// ffmpeg reads each palette bitmap of the Fonvel page, written as a .bmp
// file, to the pixels the palette decodes (one ffmpeg run for all of them).
TEST_F(DesignPackages, FfmpegDecodesThePaletteBitmaps) {
  designer::LoadPackage("FonvelBasicDsn");
  // The process id keeps test processes running side by side out of each other's files.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("dsnpkg_" + IntToStr(::getpid()));
  std::filesystem::create_directories(dir);
  struct Item {
    String Name;
    designer::TDibImage Image;
  };
  std::vector<Item> items;
  String inputs, outputs;
  for (const TClassInfo* cls : PaletteClasses("Fonvel")) {
    for (const char* suffix : {"", "16", "32"}) {
      const String name = UpperCase(cls->Name) + suffix;
      const unsigned char* data = nullptr;
      std::size_t bytes = 0;
      ASSERT_TRUE(designer::FindBitmapResource("FonvelBasicDsn", name, data, bytes)) << name;
      // The resource starts at the bitmap header, while a .bmp file needs a file header before it.
      const std::vector<Byte> file = designer::DibToBmpFile(data, bytes);
      // The stream is a temporary that closes at the end of this statement, so the file is
      // complete before ffmpeg reads it.
      std::ofstream((dir / (name + ".bmp")).string(), std::ios::binary)
          .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
      inputs += " -i '" + (dir / (name + ".bmp")).string() + "'";
      // The item is appended further down, so the size here is the index of the input just added:
      // -map 0 for the first bitmap, -map 8 for the ninth. Moving the push_back above this line
      // would shift every output by one.
      outputs += " -map " + IntToStr(static_cast<Int64>(items.size())) + " -f rawvideo -pix_fmt rgb24 '" +
                 (dir / (name + ".rgb")).string() + "'";
      items.push_back({name, designer::DecodeDib(data, bytes)});
    }
  }
  // Three classes with three sizes each. An empty palette page would otherwise leave nothing to
  // compare.
  ASSERT_EQ(items.size(), 9u);
  // Inputs come before outputs because ffmpeg applies options to the file that follows them. With
  // -nostdin and -y it cannot stop to ask a question.
  const String cmd = "ffmpeg -v error -nostdin -y" + inputs + outputs;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  for (const Item& it : items) {
    SCOPED_TRACE(it.Name);
    std::ifstream in((dir / (it.Name + ".rgb")).string(), std::ios::binary);
    std::vector<unsigned char> rgb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Three bytes per pixel: a 24 by 24 bitmap has 576 pixels and needs 1728 bytes. An output that
    // is short or missing stops here, before the loop indexes past its end.
    ASSERT_EQ(rgb.size(), it.Image.Pixels.size() * 3);
    std::size_t diff = 0;
    for (std::size_t i = 0; i < it.Image.Pixels.size(); ++i) {
      const Cardinal p = it.Image.Pixels[i];
      // Here red sits in bits 16 to 23 and blue in the lowest byte, the reverse of a TColor. A
      // pixel counts once, however many of its channels differ.
      diff += rgb[3 * i] != ((p >> 16) & 255) || rgb[3 * i + 1] != ((p >> 8) & 255) || rgb[3 * i + 2] != (p & 255);
    }
    EXPECT_EQ(diff, 0u);
  }
  std::filesystem::remove_all(dir);
}

TEST(DesignResources, BadBitmapsAreRefused) {
  // The first field is the header's own size, a little-endian 40; the other bytes are zero.
  unsigned char header[40] = {40};
  EXPECT_THROW(designer::DecodeDib(nullptr, 0), EInvalidDib);
  // The header claims 40 bytes but only 20 are handed over.
  EXPECT_THROW(designer::DecodeDib(header, 20), EInvalidDib);
  EXPECT_THROW(designer::DecodeDib(header, sizeof header), EInvalidDib);  // width 0
  // Width and height are four-byte little-endian fields at offsets 4 and 8; a value below 256
  // needs only the first byte.
  header[4] = 200;   // width 200
  header[8] = 200;   // height 200
  header[12] = 1;    // planes
  header[14] = 4;    // 4 bits: needs a colour table and the rows
  // At 4 bits a row of 200 pixels takes 100 bytes, so 200 rows need 20000 bytes and the 16 colours
  // another 64, but the data ends with the header.
  EXPECT_THROW(designer::DecodeDib(header, sizeof header), EInvalidDib);
}
