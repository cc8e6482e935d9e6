// The font editors on a private fontconfig configuration (FONTCONFIG_FILE):
// the family list against `fc-list :fontformat=TrueType family`, heights
// measured once per list, a font added between two drop-downs, the entry
// drawing, and the font dialog's OK and Cancel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFontDialog>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "design/TRFontPropertyEditor.h"
#include "platform/designer/DesignPackages.h"
#include "platform/designer/FormDesigner.h"
#include "platform/designer/PropertyGrid.h"
#include "platform/designer/PropertyGridPainter.h"
#include "platform/vcl/Forms.h"
#include "rtl/SysUtils.h"

namespace {

namespace fs = std::filesystem;

class TGPEdBFontHolder : public TQBComponent {
  FV_CLASS(TGPEdBFontHolder, TQBComponent)
  explicit TGPEdBFontHolder(TComponent* AOwner) : TQBComponent(AOwner) {}
  void AfterConstruction() override {
    TQBComponent::AfterConstruction();
    FFont.reset(Create<TQBGPFont>(this, FLock));
  }
  void BeforeDestruction() override {
    FFont.reset();
    TQBComponent::BeforeDestruction();
  }
  TQBGPFont* GetFont() const { return FFont.get(); }
  std::unique_ptr<TQBGPFont, TObjectFree> FFont;
};

class TGPEdBFontForm : public TComponent {
  FV_CLASS(TGPEdBFontForm, TComponent)
  explicit TGPEdBFontForm(TComponent* AOwner) : TComponent(AOwner) {}
};

}  // namespace

FV_PUBLISHED(TGPEdBFontHolder, .Prop("Font", &TGPEdBFontHolder::GetFont))
FV_PUBLISHED(TGPEdBFontForm, )

namespace {

// A bitmap font (no TrueType outlines): fontconfig lists it, the editor must not.
const char kGPEdBBitmapFont[] = R"(STARTFONT 2.1
FONT -misc-GpedbBitmap-medium-r-normal--8-80-75-75-c-80-iso10646-1
SIZE 8 75 75
FONTBOUNDINGBOX 8 8 0 0
STARTPROPERTIES 3
FAMILY_NAME "GpedbBitmap"
FONT_ASCENT 8
FONT_DESCENT 0
ENDPROPERTIES
CHARS 1
STARTCHAR A
ENCODING 65
SWIDTH 1000 0
DWIDTH 8 0
BBX 8 8 0 0
BITMAP
18
24
42
42
7E
42
42
00
ENDCHAR
ENDFONT
)";

std::string GPEdBRun(const std::string& Command) {
  std::string out;
  if (FILE* p = popen(Command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
      out.append(buf, n);
    pclose(p);
  }
  return out;
}

class GPEdBFontTest : public ::testing::Test {
protected:
  void SetUp() override {
    Application()->Initialize();
    // Qt reads the machine's fonts before the private configuration is set,
    // so its own font database never points into the test's folder.
    {
      std::unique_ptr<TBitmap, TObjectFree> warm(Create<TBitmap>());
      warm->SetSize(4, 4);
      (void)warm->Canvas()->TextWidth("x");
    }
    char tmpl[] = "/tmp/gpedb-fonts-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Dir = tmpl;
    fs::create_directories(Dir / "fonts");
    fs::create_directories(Dir / "cache");
    const fs::path src = "/usr/share/fonts/truetype";
    for (const char* f : {"liberation2/LiberationSans-Regular.ttf", "liberation2/LiberationSans-Bold.ttf",
                          "liberation2/LiberationSerif-Regular.ttf", "dejavu/DejaVuSans.ttf",
                          "dejavu/DejaVuSans-ExtraLight.ttf"})
      fs::copy_file(src / f, Dir / "fonts" / fs::path(f).filename());
    std::ofstream(Dir / "fonts" / "gpedb-bitmap.bdf") << kGPEdBBitmapFont;
    std::ofstream(Dir / "fonts.conf") << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                                         "<fontconfig>\n  <dir>"
                                      << (Dir / "fonts").string() << "</dir>\n  <cachedir>"
                                      << (Dir / "cache").string() << "</cachedir>\n</fontconfig>\n";
    if (const char* old = std::getenv("FONTCONFIG_FILE"))
      OldConfig = old;
    HadConfig = std::getenv("FONTCONFIG_FILE") != nullptr;
    setenv("FONTCONFIG_FILE", (Dir / "fonts.conf").c_str(), 1);

    RegisterClasses({&TGPEdBFontForm::StaticClassInfo(), &TGPEdBFontHolder::StaticClassInfo()});
    designer::SetPackagePath({FV_DESIGN_PACKAGES});
    designer::LoadPackage("TremsaBasicDsn");
    D = Make<TFormDesigner>(TGPEdBFontForm::StaticClassInfo());
    Ins = std::make_unique<TObjectInspectorModel>(Ref<IDesigner>(D.get()), D.get());
    Holder = static_cast<TGPEdBFontHolder*>(D->CreateComponent(&TGPEdBFontHolder::StaticClassInfo(), nullptr, 0, 0, 0, 0));
    D->SelectComponent(Holder);
    Ins->Expand(Row("Font"));
  }
  void TearDown() override {
    Ins.reset();
    D = nullptr;
    designer::UnloadPackage("TremsaBasicDsn");
    if (HadConfig)
      setenv("FONTCONFIG_FILE", OldConfig.c_str(), 1);
    else
      unsetenv("FONTCONFIG_FILE");
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
  int Row(const String& Path) {
    const int r = Ins->FindRow(Path);
    EXPECT_GE(r, 0) << Path;
    return r;
  }
  // What fc-list reports for the private configuration: the first family of
  // each TrueType font, sorted without regard to case, each once.
  std::vector<String> Oracle() {
    const std::string out = GPEdBRun("FONTCONFIG_FILE='" + (Dir / "fonts.conf").string() +
                                     "' fc-list :fontformat=TrueType family");
    std::vector<String> names;
    std::size_t at = 0;
    while (at < out.size()) {
      std::size_t end = out.find('\n', at);
      if (end == std::string::npos)
        end = out.size();
      std::string line = out.substr(at, end - at);
      at = end + 1;
      line = line.substr(0, line.find(','));
      if (!line.empty())
        names.push_back(line);
    }
    std::sort(names.begin(), names.end(), [](const String& a, const String& b) { return CompareText(a, b) < 0; });
    names.erase(std::unique(names.begin(), names.end(), [](const String& a, const String& b) { return SameText(a, b); }),
                names.end());
    return names;
  }
  Ref<ICustomPropertyListDrawing> NameDrawing() {
    Ref<ICustomPropertyListDrawing> ld;
    Supports<ICustomPropertyListDrawing>(Ins->RowEditor(Row("Font.Name")).get(), ld);
    return ld;
  }

  fs::path Dir;
  std::string OldConfig;
  bool HadConfig = false;
  Ref<TFormDesigner> D;
  std::unique_ptr<TObjectInspectorModel> Ins;
  TGPEdBFontHolder* Holder = nullptr;
};

TEST_F(GPEdBFontTest, FamiliesAreTheTrueTypeOnesOfFcList) {
  const std::vector<String> expected = Oracle();
  // Liberation Sans twice (two files), DejaVu Sans twice (the light face
  // names it first too), the bitmap font left out.
  EXPECT_EQ(expected, (std::vector<String>{"DejaVu Sans", "Liberation Sans", "Liberation Serif"}));
  const std::string all = GPEdBRun("FONTCONFIG_FILE='" + (Dir / "fonts.conf").string() + "' fc-list : family");
  EXPECT_NE(all.find("GpedbBitmap"), std::string::npos) << "fontconfig should see the bitmap font";
  EXPECT_EQ(TREnumTrueTypeFamilies(), expected);
  EXPECT_EQ(Ins->RowValues(Row("Font.Name")), expected);
  EXPECT_EQ(AttributesValue(Ins->RowAttributes(Row("Font.Name"))), 169);
  EXPECT_EQ(AttributesValue(Ins->RowAttributes(Row("Font"))), 78);
}

// Heights: measured once per list; tall ones cached, the others keep the
// offered height; a font added rebuilds the list and measures again; a name
// outside the list is measured every time.
TEST_F(GPEdBFontTest, HeightsMeasuredOncePerList) {
  std::unique_ptr<TBitmap, TObjectFree> bmp(Create<TBitmap>());
  bmp->SetSize(200, 50);
  TCanvas* c = bmp->Canvas();
  int changes = 0;
  auto chained = c->Font()->OnChange;
  c->Font()->OnChange = [&] {
    ++changes;
    if (chained)
      chained();
  };
  Ref<ICustomPropertyListDrawing> ld = NameDrawing();
  ASSERT_TRUE(ld);
  std::vector<String> names = Ins->RowValues(Row("Font.Name"));
  ASSERT_EQ(names.size(), 3u);
  // Each family's height, measured apart from the editor.
  std::unique_ptr<TBitmap, TObjectFree> probe(Create<TBitmap>());
  probe->SetSize(10, 10);
  std::map<String, int> own;
  int offered = 1000;
  for (const String& n : names) {
    probe->Canvas()->Font()->SetName(n);
    own[n] = probe->Canvas()->TextHeight("(ABC)") + 2;
    offered = std::min(offered, own[n]);
  }
  // A name outside the list, before the list is complete: measured each time.
  for (int i = 0; i < 2; ++i) {
    changes = 0;
    int h = 1;
    ld->ListMeasureHeight("Gpedb No Such Family", c, h);
    EXPECT_EQ(changes, 2);
    EXPECT_GT(h, 1);
  }
  const String keepName = c->Font()->Name();
  auto measureAll = [&](int& count) {
    count = 0;
    changes = 0;
    for (const String& n : names) {
      SCOPED_TRACE(n);
      int h = offered;
      ld->ListMeasureHeight(n, c, h);
      EXPECT_EQ(h, std::max(offered, own[n]));
    }
    count = changes;
    EXPECT_EQ(c->Font()->Name(), keepName);
  };
  int first = 0, second = 0;
  measureAll(first);
  EXPECT_EQ(first, 2 * static_cast<int>(names.size()));
  EXPECT_EQ(Ins->RowValues(Row("Font.Name")), names);  // the same fonts: the list stays
  measureAll(second);
  EXPECT_EQ(second, 0);
  // A font installed between two drop-downs.
  fs::copy_file("/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf",
                Dir / "fonts" / "LiberationMono-Regular.ttf");
  names = Ins->RowValues(Row("Font.Name"));
  EXPECT_EQ(names, Oracle());
  ASSERT_EQ(names.size(), 4u);
  probe->Canvas()->Font()->SetName("Liberation Mono");
  own["Liberation Mono"] = probe->Canvas()->TextHeight("(ABC)") + 2;
  int third = 0;
  measureAll(third);
  EXPECT_EQ(third, 8);
  c->Font()->OnChange = chained;
}

// The entry: name and " - " in the list's font, then "(ABC)" in the family;
// the list is widened by both.
TEST_F(GPEdBFontTest, EntryDrawingAndWidth) {
  Ref<ICustomPropertyListDrawing> ld = NameDrawing();
  ASSERT_TRUE(ld);
  std::unique_ptr<TBitmap, TObjectFree> bmp(Create<TBitmap>());
  bmp->SetSize(300, 24);
  TCanvas* c = bmp->Canvas();
  c->Font()->SetName("Liberation Sans");
  c->Font()->SetHeight(-12);
  const int dash = c->TextWidth(" - ");
  c->Font()->SetName("DejaVu Sans");
  const int sample = c->TextWidth("(ABC)");
  c->Font()->SetName("Liberation Sans");
  int w = 10;
  ld->ListMeasureWidth("DejaVu Sans", c, w);
  EXPECT_EQ(w, 10 + dash + sample + 2);
  EXPECT_EQ(c->Font()->Name(), "Liberation Sans");
  c->Brush()->Color = clWhite;
  c->FillRect(Rect(0, 0, 300, 24));
  c->Font()->SetColor(clBlack);
  ld->ListDrawValue("DejaVu Sans", c, Rect(0, 0, 300, 24), false);
  EXPECT_EQ(c->Font()->Name(), "Liberation Sans");
  // Ink where the name and the sample go, none beyond them.
  const int nameEnd = 2 + c->TextWidth("DejaVu Sans - ");
  auto inkIn = [&](int x0, int x1) {
    int n = 0;
    for (int x = x0; x < x1; ++x)
      for (int y = 0; y < 24; ++y)
        n += c->Pixel(x, y) != clWhite;
    return n;
  };
  EXPECT_GT(inkIn(2, nameEnd - dash), 0);
  EXPECT_GT(inkIn(nameEnd + 2, nameEnd + 2 + sample), 0);
  EXPECT_EQ(inkIn(nameEnd + 4 + sample, 300), 0);
}

// The font dialog: Cancel changes nothing; OK writes name, size, style and
// colour (channels kept, alpha kept) and marks the form modified. A size the
// dialog shows rounded and the user leaves keeps its fraction.
TEST_F(GPEdBFontTest, FontDialogOkAndCancel) {
  TQBGPFont* f = Holder->GetFont();
  struct Run {
    Single Size;
    bool Accept;
  };
  for (const Run run : {Run{12, false}, Run{12, true}, Run{10.5f, true}, Run{9.25f, true}}) {
    const Single size = run.Size;
    const bool accept = run.Accept;
    SCOPED_TRACE(accept ? "OK" : "Cancel");
    SCOPED_TRACE(size);
    f->SetName("Liberation Serif");
    f->SetSize(size);
    f->SetStyle({gfsBold});
    f->Brush()->SetColor(0x80112233);
    const int before = D->ModifiedCount();
    bool sawDialog = false, scalableOnly = false;
    QTimer::singleShot(0, [&] {
      if (auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        sawDialog = true;
        // Only outline (TrueType) families are offered.
        if (auto* fd = qobject_cast<QFontDialog*>(dlg))
          scalableOnly = fd->testOption(QFontDialog::ScalableFonts);
        accept ? dlg->accept() : dlg->reject();
      }
    });
    Ins->EditRow(Row("Font"));
    EXPECT_TRUE(sawDialog);
    EXPECT_TRUE(scalableOnly);
    EXPECT_EQ(D->ModifiedCount(), before + (accept ? 1 : 0));
    EXPECT_EQ(f->Name(), "Liberation Serif");
    EXPECT_EQ(f->Size(), size);
    EXPECT_TRUE(f->Style() == TQBGPFontStyles({gfsBold}));
    EXPECT_EQ(f->Brush()->Color(), 0x80112233u);
  }
  // The colour conversion: red in the low byte of the dialog's colour.
  const struct {
    TAlphaColor old;
    TColor dialog;
    TAlphaColor expect;
  } cases[] = {{0xFF000000, 0x000000FF, 0xFFFF0000}, {0x40FFFFFF, 0x00FF0000, 0x400000FF},
               {0x00123456, 0x00563412, 0x00123456}, {0xFF000000, clWhite, 0xFFFFFFFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialog);
    EXPECT_EQ(TRFontDialogColorToARGB(c.old, c.dialog), c.expect);
  }
}

}  // namespace
