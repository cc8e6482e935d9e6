// The GDI+ property editors of the signal line's design package: the swatches
// in the inspector (geometry, frames, every enumeration preview against
// reviewed pictures), the editors' bitmaps, and the colour, colour list, dash
// and picture dialogs driven through scripted modal runs.
#include <gtest/gtest.h>

#include <cairo.h>

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <unistd.h>

#include "controls/QBGDIPlusProperties.h"
#include "design/TRAlphaColorEditFormUnit.h"
#include "design/TRColorsEditFormUnit.h"
#include "design/TRCustomDashStyleFormUnit.h"
#include "design/TRGDImagePropertyEditor.h"
#include "design/TRInterpolationColorsEditor.h"
#include "pins/QBComponent.h"
#include "platform/designer/DesignEditors.h"
#include "platform/designer/DesignPackages.h"
#include "platform/designer/DesignResources.h"
#include "platform/designer/FormDesigner.h"
#include "platform/designer/PropertyGrid.h"
#include "platform/designer/PropertyGridPainter.h"
#include "platform/vcl/VclQt.h"
#include "rtl/Scope.h"

namespace {

// One property of each GDI+ type; every change of an object is counted.
class TGpaTestHolder : public TQBComponent {
  FV_CLASS(TGpaTestHolder, TQBComponent)
  explicit TGpaTestHolder(TComponent* AOwner) : TQBComponent(AOwner) {}
  void AfterConstruction() override {
    TQBComponent::AfterConstruction();
    auto note = [this](TObject*) { ++Changes; };
    FColors.reset(Create<TQBGPColors>(this, FLock, note));
    FDash.reset(Create<TQBGPCustomDash>(this, FLock, note));
    FCompound.reset(Create<TQBGPPenCompound>(this, FLock, note));
    FPicture.reset(Create<TQBGPImage>(this, FLock, note));
  }
  void BeforeDestruction() override {
    FPicture.reset();
    FCompound.reset();
    FDash.reset();
    FColors.reset();
    TQBComponent::BeforeDestruction();
  }
  TQBGPColors* GetColors() const { return FColors.get(); }
  TQBGPCustomDash* GetDash() const { return FDash.get(); }
  TQBGPPenCompound* GetCompound() const { return FCompound.get(); }
  TQBGPImage* GetPicture() const { return FPicture.get(); }

  Cardinal Color = 0xFFFF0000;
  TGPHatchStyle Hatch = HatchStyleCross;
  TGPWrapMode Wrap = WrapModeTile;
  TGPBrushType BrushType = BrushTypeSolidColor;
  TGPDashStyle Dash = DashStyleDash;
  TGPPenAlignment Alignment = PenAlignmentCenter;
  TGPLineJoin Join = LineJoinMiter;
  TQBGPLinerGradientBrushMode Gradient = lgbmHorizontal;
  int Changes = 0;

private:
  std::unique_ptr<TQBGPColors, TObjectFree> FColors;
  std::unique_ptr<TQBGPCustomDash, TObjectFree> FDash;
  std::unique_ptr<TQBGPPenCompound, TObjectFree> FCompound;
  std::unique_ptr<TQBGPImage, TObjectFree> FPicture;
};

class TGpaTestForm : public TComponent {
  FV_CLASS(TGpaTestForm, TComponent)
  explicit TGpaTestForm(TComponent* AOwner) : TComponent(AOwner) {}
};

}  // namespace

FV_PUBLISHED(TGpaTestHolder, .Prop("Color", &TGpaTestHolder::Color).Type(TypeInfo_TAlphaColor())
                                 .Prop("Hatch", &TGpaTestHolder::Hatch)
                                 .Prop("Wrap", &TGpaTestHolder::Wrap)
                                 .Prop("BrushType", &TGpaTestHolder::BrushType)
                                 .Prop("Dash", &TGpaTestHolder::Dash)
                                 .Prop("Alignment", &TGpaTestHolder::Alignment)
                                 .Prop("Join", &TGpaTestHolder::Join)
                                 .Prop("Gradient", &TGpaTestHolder::Gradient)
                                 .Prop("Colors", &TGpaTestHolder::GetColors)
                                 .Prop("CustomDash", &TGpaTestHolder::GetDash)
                                 .Prop("Compound", &TGpaTestHolder::GetCompound)
                                 .Prop("Picture", &TGpaTestHolder::GetPicture))
FV_PUBLISHED(TGpaTestForm, )

namespace {

// Runs Fn once the modal loop that the next call starts is running.
void GpaWhenModal(std::function<void()> Fn) {
  QTimer::singleShot(0, [Fn = std::move(Fn)] { Fn(); });
}

void GpaClick(TControl* C) { QTest::mouseClick(C->Widget(), Qt::LeftButton); }

// 0xAARRGGBB of a bitmap pixel (the canvas reads $00BBGGRR).
Cardinal GpaRgb(TBitmap* B, int X, int Y) {
  const TColor c = B->Canvas()->Pixel(X, Y);
  return 0xFF000000u | ((Cardinal(c) & 0xFF) << 16) | (Cardinal(c) & 0xFF00) | ((Cardinal(c) >> 16) & 0xFF);
}

// The reviewed pictures: design/tests/GPEditorsA/<name>.png. With
// FV_GPA_WRITE_PICTURES set, the pictures are written there for review instead.
// Tolerance: at most 1 % of the pixels may differ, by at most 64 in a channel
// (edges of anti-aliased strokes); every other pixel within 8 per channel.
void GpaExpectPicture(TBitmap* B, const String& Name) {
  const QImage got = vcl::ToQImage(*B).convertToFormat(QImage::Format_RGB32);
  const std::string path = std::string(FV_SOURCE_DIR) + "/design/tests/GPEditorsA/" + Name + ".png";
  if (std::getenv("FV_GPA_WRITE_PICTURES")) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    got.save(QString::fromStdString(path), "PNG");
    return;
  }
  QImage want(QString::fromStdString(path));
  ASSERT_FALSE(want.isNull()) << path;
  want = want.convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(got.size(), want.size()) << Name;
  int loose = 0, bad = 0;
  for (int y = 0; y < got.height(); ++y)
    for (int x = 0; x < got.width(); ++x) {
      const QRgb a = got.pixel(x, y), b = want.pixel(x, y);
      const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
      loose += d > 8;
      bad += d > 64;
    }
  EXPECT_EQ(bad, 0) << Name;
  EXPECT_LE(loose, got.width() * got.height() / 100) << Name;
}

class GPEditorsA : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterClasses({&TGpaTestForm::StaticClassInfo(), &TGpaTestHolder::StaticClassInfo()});
    designer::SetPackagePath({FV_DESIGN_PACKAGES});
    designer::LoadPackage("TremsaBasicDsn");
    D = Make<TFormDesigner>(TGpaTestForm::StaticClassInfo());
    Ins = std::make_unique<TObjectInspectorModel>(Ref<IDesigner>(D.get()), D.get());
    Holder = static_cast<TGpaTestHolder*>(D->CreateComponent(&TGpaTestHolder::StaticClassInfo(), nullptr, 0, 0, 0, 0));
    D->SelectComponent(Holder);
    Bmp.reset(Create<TBitmap>());
    Opt.RowHeight = 16;
  }
  void TearDown() override {
    Ins.reset();
    D = nullptr;
    designer::UnloadPackage("TremsaBasicDsn");
  }
  int Row(const String& Path) {
    const int r = Ins->FindRow(Path);
    EXPECT_GE(r, 0) << Path;
    return r;
  }
  TRect RowRect(int R) const { return Rect(0, R * Opt.RowHeight, Opt.Width, (R + 1) * Opt.RowHeight); }

  Ref<TFormDesigner> D;
  std::unique_ptr<TObjectInspectorModel> Ins;
  TGpaTestHolder* Holder = nullptr;
  std::unique_ptr<TBitmap, TObjectFree> Bmp;
  TInspectorPaintOptions Opt;
};

// The letters of the editors' bitmaps (W white, K black, R red, G grey,
// S silver, M maroon, N green, O olive, Y yellow), top row first.
struct GpaLetterBitmap {
  const char* Name;
  std::vector<std::string> Rows;
};
const std::vector<GpaLetterBitmap>& GpaLetterBitmaps() {
  static const std::vector<GpaLetterBitmap> b = {
      {"TRGDIPLUSEDITORTILE", {"WWWWWWW", "WKKKKWW", "WKRRWWW", "WKRKKWW", "WKWKRKW", "WWWWKWW", "WWWWWWW"}},
      {"TRGDIPLUSEDITORTEXTURE",
       {"WWGKKGWW", "WKKRRKKW", "GKRRRRKG", "KRRKKRRK", "KRRKKRRK", "GKRRRRKG", "WKKRRKKW", "WWGKKGWW"}},
      {"TRGDIPLUSCUSTOMDASH",
       {"WWMMMMMSWWWWWWWWWWWWWWWWWWWWWW", "WMMMYYYMWWWWWWWWWWWWWWWWWWWWWW", "WMMYOYOYWWWWWWWWWWWWWWWWWWWWWW",
        "WMMYYYYYWWWWWWWWWWWWWWWWWWWWWW", "WMMYYOOYWWKKWKKKWKKKWWKKKKWKKK", "WWMYYYYYWWKKWKKKWKKKWWKKKKWKKK",
        "WWWSYYSWWWWWWWWWWWWWWWWWWWWWWW", "WNNSYYSNNWWWWWWWWWWWWWWWWWWWWW", "NNNSKKSNNNWWWWWWWWWWWWWWWWWWWW",
        "NNNNSSNNNNWWWWWWWWWWWWWWWWWWWW"}},
      {"TRGDIPLUSPENCENTER",
       {std::string(30, 'R'), std::string(30, 'R'), std::string(30, 'K'), std::string(30, 'K'),
        std::string(30, 'R'), std::string(30, 'R')}},
      {"TRGDIPLUSPENIN",
       {std::string(30, 'K'), std::string(30, 'K'), std::string(30, 'R'), std::string(30, 'R'),
        std::string(30, 'R'), std::string(30, 'R')}},
  };
  return b;
}
Cardinal GpaLetterRgb(char L) {
  switch (L) {
    case 'W': return 0xFFFFFF;
    case 'K': return 0x000000;
    case 'R': return 0xFF0000;
    case 'G': return 0x808080;
    case 'S': return 0xC0C0C0;
    case 'M': return 0x800000;
    case 'N': return 0x008000;
    case 'O': return 0x808000;
    case 'Y': return 0xFFFF00;
  }
  return 0xDEADBE;
}

}  // namespace

// ffmpeg reads each bitmap, written as a .bmp file, to the letters' colours.
TEST_F(GPEditorsA, FfmpegDecodesTheBitmapsToTheirLetterTables) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("gpa_bmp_" + IntToStr(::getpid()));
  std::filesystem::create_directories(dir);
  String inputs, outputs;
  int k = 0;
  for (const GpaLetterBitmap& b : GpaLetterBitmaps()) {
    const unsigned char* data = nullptr;
    std::size_t bytes = 0;
    ASSERT_TRUE(designer::FindBitmapResource("TremsaBasicDsn", b.Name, data, bytes)) << b.Name;
    const designer::TDibImage img = designer::DecodeDib(data, bytes);
    EXPECT_EQ(img.BitCount, 4) << b.Name;
    EXPECT_EQ(img.Width, int(b.Rows[0].size())) << b.Name;
    EXPECT_EQ(img.Height, int(b.Rows.size())) << b.Name;
    const std::vector<Byte> file = designer::DibToBmpFile(data, bytes);
    std::ofstream((dir / (String(b.Name) + ".bmp")).string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    inputs += " -i '" + (dir / (String(b.Name) + ".bmp")).string() + "'";
    outputs += " -map " + IntToStr(k++) + " -f rawvideo -pix_fmt rgb24 '" + (dir / (String(b.Name) + ".rgb")).string() + "'";
  }
  const String cmd = "ffmpeg -v error -nostdin -y" + inputs + outputs;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  for (const GpaLetterBitmap& b : GpaLetterBitmaps()) {
    SCOPED_TRACE(b.Name);
    std::ifstream in((dir / (String(b.Name) + ".rgb")).string(), std::ios::binary);
    std::vector<unsigned char> rgb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t w = b.Rows[0].size();
    ASSERT_EQ(rgb.size(), w * b.Rows.size() * 3);
    for (std::size_t y = 0; y < b.Rows.size(); ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const std::size_t i = 3 * (y * w + x);
        const Cardinal got = (Cardinal(rgb[i]) << 16) | (Cardinal(rgb[i + 1]) << 8) | rgb[i + 2];
        ASSERT_EQ(got, GpaLetterRgb(b.Rows[y][x])) << "pixel " << x << "," << y;
      }
  }
  std::filesystem::remove_all(dir);
}

// The eight editors of the unit and the object editors are found by type,
// with the attribute sets of their kinds.
TEST_F(GPEditorsA, EditorsAndAttributes) {
  struct Rw {
    const char* Path;
    int Attributes;
    const char* Value;
  } rows[] = {
      {"Color", 1 + 4 + 8 + 32 + 128, "aclRed"},
      {"Hatch", 1 + 8 + 32 + 128, "HatchStyleCross"},
      {"Dash", 1 + 8 + 32 + 128, "DashStyleDash"},
      {"Colors", 4, "0"},
      {"CustomDash", 4, "0"},
      {"Compound", 4, "0"},
      {"Picture", 4 + 8, "(none)"},
  };
  for (const Rw& r : rows) {
    SCOPED_TRACE(r.Path);
    const int row = Row(r.Path);
    EXPECT_EQ(AttributesValue(Ins->RowAttributes(row)), r.Attributes);
    EXPECT_EQ(Ins->RowValue(row), r.Value);
  }
  // The colour's value list: the 141 standard names in table order.
  const std::vector<String> names = Ins->RowValues(Row("Color"));
  ASSERT_EQ(names.size(), 141u);
  EXPECT_EQ(names.front(), "aclAliceBlue");
  EXPECT_EQ(names.back(), "aclYellowGreen");
  Ins->SetRowValue(Row("Color"), "$80123456");
  EXPECT_EQ(Holder->Color, 0x80123456u);
  Holder->GetColors()->Add(0xFF00FF00);
  Holder->GetDash()->SetItems({1, 2, 3});
  EXPECT_EQ(Ins->RowValue(Row("Colors")), "1");
  EXPECT_EQ(Ins->RowValue(Row("CustomDash")), "3");
}

// A typed colour that names no colour is refused and the colour stays;
// names and numbers are read with blanks around them.
TEST_F(GPEditorsA, TypedColoursThatNameNoColourAreRefused) {
  struct Rw {
    const char* Typed;
    bool Taken;
    Cardinal Color;
  } rows[] = {
      {"aclRedd", false, 0}, {"", false, 0}, {"red", false, 0}, {"$1FFFFFFFF", false, 0}, {"-1", false, 0},
      {" aclBlue ", true, 0xFF0000FF}, {"$00000000", true, 0}, {" $80123456", true, 0x80123456},
  };
  for (const Rw& r : rows) {
    SCOPED_TRACE(r.Typed);
    Holder->Color = 0xFF00FF00;
    if (r.Taken) {
      Ins->SetRowValue(Row("Color"), r.Typed);
      EXPECT_EQ(Holder->Color, r.Color);
    } else {
      EXPECT_THROW(Ins->SetRowValue(Row("Color"), r.Typed), EPropertyError);
      EXPECT_EQ(Holder->Color, 0xFF00FF00u);
    }
  }
}

// At rows 16 pixels high every swatch is (Left, Top, Left + 32, Bottom), the
// preview P = (Left + 1, Top + 1, 30, 14) framed in black; lists are widened
// by twice the height of "M" and keep the row height.
TEST_F(GPEditorsA, SwatchGeometryAtSixteenPixelRows) {
  Holder->Color = 0xFF202020;  // framed in its own colour: near black
  Holder->GetColors()->Add(0xFFFF0000);
  PaintInspector(*Ins, Bmp.get(), Opt);
  for (const char* path : {"Color", "Hatch", "Wrap", "BrushType", "Dash", "Alignment", "Join", "Gradient", "Colors",
                           "CustomDash", "Compound", "Picture"}) {
    SCOPED_TRACE(path);
    const int row = Row(path);
    const TRect r = RowRect(row);
    const TRect cell = InspectorValueRect(*Ins, row, r, Opt);
    EXPECT_EQ(cell.Right - cell.Left, 32);
    EXPECT_EQ(cell.Top, r.Top);
    EXPECT_EQ(cell.Bottom, r.Bottom);
    const TRect name = InspectorNameRect(*Ins, row, r, Opt);
    EXPECT_EQ(name.Right, Opt.NameWidth);
    // The frame: P's left and right columns (Left + 1, Left + 1 + 30) are
    // black, the swatch's own edge columns are the cleared background.
    const int midY = cell.Top + 8;
    const Cardinal frame = String(path) == "Color" ? 0xFF202020u : 0xFF000000u;
    EXPECT_EQ(GpaRgb(Bmp.get(), cell.Left + 1, midY), frame);
    EXPECT_EQ(GpaRgb(Bmp.get(), cell.Left + 31, midY), frame);
    EXPECT_NE(GpaRgb(Bmp.get(), cell.Left, midY), 0xFF000000u);
    EXPECT_NE(GpaRgb(Bmp.get(), cell.Left + 32, midY), 0xFF000000u);
    EXPECT_NE(GpaRgb(Bmp.get(), cell.Left + 40, midY), 0xFF000000u) << "nothing right of the swatch";
  }
  // List widths and heights.
  TInspectorPaintOptions narrow = Opt;
  narrow.Width = narrow.NameWidth + 2;
  for (const char* path : {"Hatch", "Color", "Join"}) {
    SCOPED_TRACE(path);
    const int row = Row(path);
    const int n = PaintValueList(*Ins, row, Bmp.get(), -1, narrow);
    int widest = 0;
    for (const String& v : Ins->RowValues(row))
      widest = std::max(widest, Bmp->Canvas()->TextWidth(v) + 4);
    EXPECT_EQ(Bmp->Width(), widest + 2 * Bmp->Canvas()->TextHeight("M"));
    EXPECT_EQ(Bmp->Height(), n * narrow.RowHeight);
  }
}

// The colour swatch's frame: black when a colour byte exceeds 192 (also
// selected), else white when selected, else the colour itself; alpha 0
// shows the diamond pattern on the left and the opaque colour on the right.
TEST_F(GPEditorsA, ColourSwatchFramesAndHalves) {
  struct Rw {
    Cardinal Color;
    bool Selected;
    Cardinal Frame;
  } rows[] = {
      {0xFFFF0000, false, 0xFF000000}, {0xFFFF0000, true, 0xFF000000}, {0xFF404040, true, 0xFFFFFFFF},
      {0xFF404040, false, 0xFF404040}, {0x00404080, false, 0xFF404080}, {0x000000FF, true, 0xFF000000},
  };
  for (const Rw& r : rows) {
    SCOPED_TRACE(IntToHex(r.Color, 8) + (r.Selected ? " selected" : ""));
    Bmp->SetSize(64, 16);
    Bmp->Canvas()->Brush()->Color = clWindow;
    Bmp->Canvas()->FillRect(Rect(0, 0, 64, 16));
    TRDrawColorSwatch(RGBAColorToString(r.Color), Bmp->Canvas(), Rect(0, 0, 64, 16), r.Selected, false);
    EXPECT_EQ(GpaRgb(Bmp.get(), 1, 8), r.Frame);
    EXPECT_EQ(GpaRgb(Bmp.get(), 31, 8), r.Frame);
    // Right half: the colour opaque.
    EXPECT_EQ(GpaRgb(Bmp.get(), 24, 8), 0xFF000000u | (r.Color & 0xFFFFFF));
    // Left half: with alpha 0 only the black and white diamonds.
    if ((r.Color >> 24) == 0)
      for (int x = 2; x < 16; ++x)
        for (int y = 3; y < 13; ++y) {
          const Cardinal p = GpaRgb(Bmp.get(), x, y);
          ASSERT_TRUE(p == 0xFF000000u || p == 0xFFFFFFFFu) << x << "," << y;
        }
    // Nothing right of the swatch in value mode.
    EXPECT_EQ(Cardinal(Bmp->Canvas()->Pixel(40, 8)), ColorToRGB(clWindow));
  }
  // Texts that name no colour draw (transparent black), never raise.
  EXPECT_NO_THROW(TRDrawColorSwatch("no colour", Bmp->Canvas(), Rect(0, 0, 64, 16), false, true));
}

// Every enumeration list, each ordinal's swatch and text, against the
// reviewed pictures; the previews' defining pixels checked directly.
TEST_F(GPEditorsA, EnumerationPreviewsOfEveryOrdinal) {
  TInspectorPaintOptions o = Opt;
  o.Width = o.NameWidth + 160;
  for (const char* path : {"Hatch", "Wrap", "BrushType", "Dash", "Alignment", "Join", "Gradient"}) {
    SCOPED_TRACE(path);
    PaintValueList(*Ins, Row(path), Bmp.get(), 1, o);
    GpaExpectPicture(Bmp.get(), String("list_") + path);
  }
  // The entries are sorted by name: each one's top.
  auto entry = [&](const char* path, const char* name) {
    const std::vector<String> values = Ins->RowValues(Row(path));
    PaintValueList(*Ins, Row(path), Bmp.get(), -1, o);
    const auto it = std::find(values.begin(), values.end(), String(name));
    EXPECT_NE(it, values.end()) << name;
    return int(it - values.begin()) * o.RowHeight;
  };
  // Brush type 0: solid black inside the frame.
  int top = entry("BrushType", "BrushTypeSolidColor");
  for (int x = 2; x < 31; ++x)
    EXPECT_EQ(GpaRgb(Bmp.get(), x, top + 8), 0xFF000000u);
  // Dash style 5: the custom-dash bitmap 2 pixels from P's corner (P.X + 2,
  // P.Y + 2) = (3, Top + 3): its black dash row 4 from column 10, its
  // yellow figure at (4, 1).
  top = entry("Dash", "DashStyleCustom");
  EXPECT_EQ(GpaRgb(Bmp.get(), 3 + 10, top + 3 + 4), 0xFF000000u);
  EXPECT_EQ(GpaRgb(Bmp.get(), 3 + 12, top + 3 + 4), 0xFFFFFFFFu);
  EXPECT_EQ(GpaRgb(Bmp.get(), 3 + 4, top + 3 + 1), 0xFFFFFF00u);
  // Pen alignment: the bitmap at P.Y + 1 + (Height - 6) / 2 = Top + 6; the
  // centre one red, black, red in pairs of rows, the inset one black above red.
  top = entry("Alignment", "PenAlignmentCenter");
  EXPECT_EQ(GpaRgb(Bmp.get(), 10, top + 6), 0xFFFF0000u);
  EXPECT_EQ(GpaRgb(Bmp.get(), 10, top + 8), 0xFF000000u);
  EXPECT_EQ(GpaRgb(Bmp.get(), 10, top + 10), 0xFFFF0000u);
  top = entry("Alignment", "PenAlignmentInset");
  EXPECT_EQ(GpaRgb(Bmp.get(), 10, top + 6), 0xFF000000u);
  EXPECT_EQ(GpaRgb(Bmp.get(), 10, top + 9), 0xFFFF0000u);
  // Linear gradient 4: between (P.X + W/3, P.Y) and (P.X + 2W/3, P.Y +
  // Height): red near the left end of the middle row, blue near the right.
  top = entry("Gradient", "lgbmTwoPoints");
  const Cardinal left = GpaRgb(Bmp.get(), 3, top + 8), right = GpaRgb(Bmp.get(), 29, top + 8);
  EXPECT_GT((left >> 16) & 255, (left & 255) + 128);
  EXPECT_GT(right & 255, ((right >> 16) & 255) + 128);
}

// The object previews: colour stripes, dash and compound lines, pictures.
TEST_F(GPEditorsA, ObjectPreviews) {
  struct Rw {
    const char* Name;
    std::function<void()> Set;
  } rows[] = {
      {"colors_empty", [] {}},
      {"colors_red_halfblue", [this] { Holder->GetColors()->SetItems({0xFFFF0000, 0x800000FF}); }},
      {"dash_empty", [] {}},
      {"dash_3_1", [this] { Holder->GetDash()->SetItems({3, 1}); }},
      {"compound_0_03_07_1", [this] { Holder->GetCompound()->SetItems({0, 0.3f, 0.7f, 1}); }},
      {"compound_refused", [this] { Holder->GetCompound()->SetItems({0.5f, 0.2f}); }},
      {"picture_empty", [] {}},
  };
  for (const Rw& r : rows) {
    SCOPED_TRACE(r.Name);
    r.Set();
    PaintInspector(*Ins, Bmp.get(), Opt);
    const int row = String(r.Name).rfind("colors", 0) == 0 ? Row("Colors")
                    : String(r.Name).rfind("dash", 0) == 0 ? Row("CustomDash")
                    : String(r.Name).rfind("compound", 0) == 0 ? Row("Compound")
                                                                : Row("Picture");
    std::unique_ptr<TBitmap, TObjectFree> cell(Create<TBitmap>());
    cell->SetSize(34, Opt.RowHeight);
    for (int y = 0; y < Opt.RowHeight; ++y)
      for (int x = 0; x < 34; ++x)
        cell->Canvas()->SetPixel(x, y, Bmp->Canvas()->Pixel(Opt.NameWidth + 1 + x, row * Opt.RowHeight + y));
    GpaExpectPicture(cell.get(), "object_" + String(r.Name));
    Holder->GetColors()->Clear();
    Holder->GetDash()->Clear();
    Holder->GetCompound()->Clear();
  }
}

// "Edit GDI+ color": loads the colour without firing OnChanged, the track bar
// sets the alpha, the system dialog the colour (keeping the alpha); only OK
// writes, also an unchanged colour.
TEST_F(GPEditorsA, AlphaColourDialog) {
  Holder->Color = 0xFFFF0000;
  const int row = Row("Color");
  int modified = D->ModifiedCount();
  GpaWhenModal([] {
    TTRAlphaColorEditForm* f = TRAlphaColorEditForm;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Caption(), "Edit GDI+ color");
    EXPECT_EQ(f->ColorLabel->Caption(), "$FFFF0000");
    EXPECT_EQ(f->AlphaTrackBar->Position(), 255);
    f->AlphaTrackBar->SetPosition(0x80);
    EXPECT_EQ(f->ColorLabel->Caption(), "$80FF0000");
    // The system dialog: a new colour with the track bar's alpha.
    QTimer::singleShot(0, [] {
      auto* dlg = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dlg, nullptr);
      dlg->setCurrentColor(QColor(0x12, 0x34, 0x56));
      dlg->accept();
    });
    GpaClick(f->PointColorButton);
    EXPECT_EQ(f->GPColor(), 0x80123456u);
    EXPECT_EQ(f->ColorLabel->Caption(), "$80123456");
    GpaClick(f->BitBtn1);
  });
  Ins->EditRow(row);
  EXPECT_EQ(Holder->Color, 0x80123456u);
  EXPECT_EQ(D->ModifiedCount(), modified + 1);
  // Cancel changes nothing; OK writes an unchanged colour.
  modified = D->ModifiedCount();
  GpaWhenModal([] {
    TRAlphaColorEditForm->AlphaTrackBar->SetPosition(3);
    GpaClick(TRAlphaColorEditForm->BitBtn2);
  });
  Ins->EditRow(row);
  EXPECT_EQ(Holder->Color, 0x80123456u);
  EXPECT_EQ(D->ModifiedCount(), modified);
  GpaWhenModal([] { GpaClick(TRAlphaColorEditForm->BitBtn1); });
  Ins->EditRow(row);
  EXPECT_EQ(Holder->Color, 0x80123456u);
  EXPECT_EQ(D->ModifiedCount(), modified + 1);
  // Loading a colour fires nothing; the user's changes do.
  int changed = 0;
  TRAlphaColorEditForm->OnChanged = TNotifyEvent([&changed](TObject*) { ++changed; });
  TRAlphaColorEditForm->SetGPColor(0x11223344);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(TRAlphaColorEditForm->AlphaTrackBar->Position(), 0x11);
  TRAlphaColorEditForm->AlphaTrackBar->SetPosition(0x22);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(TRAlphaColorEditForm->GPColor(), 0x22223344u);
  TRAlphaColorEditForm->OnChanged = {};
}

// "Edit Colors": Add, Insert, Delete and Edit on the texts; Cancel keeps the
// object; OK rewrites it in list order in one update and marks the form
// modified once.
TEST_F(GPEditorsA, ColourListDialog) {
  Holder->GetColors()->SetItems({0xFF0000FF});
  const int row = Row("Colors");
  const int changes = Holder->Changes, modified = D->ModifiedCount();
  GpaWhenModal([] {
    TTRColorsEditForm* f = TRColorsEditForm;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Caption(), "Edit Colors");
    TStringList* items = f->ColorsListBox->Items();
    EXPECT_EQ(items->Count(), 1);
    EXPECT_EQ(items->Strings(0), "aclBlue");
    // The entry is drawn by the form: a swatch 2 (13 - 2) wide, the colour
    // opaque in its right half, inside the list's 1-pixel frame.
    const QImage shot = f->ColorsListBox->Widget()->grab().toImage();
    EXPECT_EQ(shot.pixel(1 + 16, 1 + 6) & 0xFFFFFF, 0x0000FFu);
    f->ColorsListBox->SetItemIndex(-1);
    GpaClick(f->InsertButton);  // no current entry: appended
    GpaClick(f->AddButton);
    EXPECT_EQ(items->Count(), 3);
    EXPECT_EQ(items->Strings(1), "aclRed");
    f->ColorsListBox->SetItemIndex(-1);
    f->DeleteButtonClick(f);  // nothing selected: nothing deleted
    EXPECT_EQ(items->Count(), 3);
    f->ColorsListBox->SetItemIndex(0);
    GpaClick(f->InsertButton);  // before the current entry
    EXPECT_EQ(items->Count(), 4);
    EXPECT_EQ(items->Strings(0), "aclRed");
    EXPECT_EQ(items->Strings(1), "aclBlue");
    f->ColorsListBox->SetItemIndex(1);
    f->DeleteButtonClick(f);
    EXPECT_EQ(items->Count(), 3);
    // Edit an entry: Cancel in the colour dialog keeps it, OK replaces it.
    f->ColorsListBox->SetItemIndex(2);
    GpaWhenModal([] { GpaClick(TRAlphaColorEditForm->BitBtn2); });
    f->EditButtonClick(f);
    EXPECT_EQ(items->Strings(2), "aclRed");
    GpaWhenModal([] {
      TRAlphaColorEditForm->AlphaTrackBar->SetPosition(0x40);
      GpaClick(TRAlphaColorEditForm->BitBtn1);
    });
    f->EditButtonClick(f);
    EXPECT_EQ(items->Strings(2), "$40FF0000");
    GpaClick(f->BitBtn4);
  });
  Ins->EditRow(row);
  EXPECT_EQ(Holder->GetColors()->GetItems(), (std::vector<TAlphaColor>{0xFFFF0000, 0xFFFF0000, 0x40FF0000}));
  EXPECT_EQ(Holder->Changes, changes + 1);
  EXPECT_EQ(D->ModifiedCount(), modified + 1);
  // The same dialog again: Cancel after changes keeps the object.
  GpaWhenModal([] {
    TTRColorsEditForm* f = TRColorsEditForm;
    EXPECT_EQ(f->ColorsListBox->Items()->Count(), 3);
    GpaClick(f->AddButton);
    f->ColorsListBox->Items()->Clear();
    GpaClick(f->BitBtn5);
  });
  Ins->EditRow(row);
  EXPECT_EQ(Holder->GetColors()->GetCount(), 3);
  EXPECT_EQ(Holder->Changes, changes + 1);
  EXPECT_EQ(D->ModifiedCount(), modified + 1);
}

// The dash and compound dialog: typed numbers are clamped per mode, Add and
// Insert open "1.0" for editing at once (Enter and Escape then belong to the
// editor), Delete removes every selected item, Cancel keeps the object.
TEST_F(GPEditorsA, DashAndCompoundDialog) {
  struct Rw {
    const char* Path;
    const char* Typed;
    const char* Shown;
  } rows[] = {
      {"Compound", "1.5", "1"}, {"Compound", "-2", "0"},  {"Compound", "abc", "1"}, {"Compound", "0.25", "0.25"},
      {"CustomDash", "1.5", "1.5"}, {"CustomDash", "-2", "0"}, {"CustomDash", "inf", "1"},
      {"CustomDash", "0x10", "1"}, {"CustomDash", "0.3", "0.300000011920929"},
  };
  for (const Rw& r : rows) {
    SCOPED_TRACE(String(r.Path) + " " + r.Typed);
    GpaWhenModal([&r] {
      TTRCustomDashStyleForm* f = TRCustomDashStyleForm;
      ASSERT_NE(f, nullptr);
      GpaClick(f->AddButton);
      EXPECT_TRUE(f->ListView->IsEditing());
      TListItem* item = f->ListView->Items()->Item(f->ListView->Items()->Count() - 1);
      EXPECT_EQ(item->Caption(), "1.0");
      f->ActionList1->UpdateActions();
      EXPECT_FALSE(f->OKButton->Default);
      EXPECT_FALSE(f->CancelButton->Cancel);
      String s = r.Typed;
      f->ListViewEdited(f->ListView, item, s);
      EXPECT_EQ(s, r.Shown);
      // Escape leaves the editor; the action list's update gives the roles back.
      auto* editor = f->ListView->Widget()->findChild<QLineEdit*>();
      ASSERT_NE(editor, nullptr);
      QTest::keyClick(editor, Qt::Key_Escape);
      EXPECT_FALSE(f->ListView->IsEditing());
      f->ActionList1->UpdateActions();
      EXPECT_TRUE(f->OKButton->Default);
      EXPECT_TRUE(f->CancelButton->Cancel);
      GpaClick(f->CancelButton);
    });
    Ins->EditRow(Row(r.Path));
    EXPECT_EQ(Ins->RowValue(Row(r.Path)), "0");
  }
  // A typed value through the in-place editor, then OK; a decimal-comma
  // locale changes nothing.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = old ? old : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  Holder->GetDash()->SetItems({2, 0.5f});
  const int modified = D->ModifiedCount(), changes = Holder->Changes;
  GpaWhenModal([] {
    TTRCustomDashStyleForm* f = TRCustomDashStyleForm;
    TListItems* items = f->ListView->Items();
    ASSERT_EQ(items->Count(), 2);
    EXPECT_EQ(items->Item(0)->Caption(), "2");
    EXPECT_EQ(items->Item(1)->Caption(), "0.5");
    f->ListView->SetSelected(items->Item(1));
    GpaClick(f->InsertButton);  // before the selected item
    ASSERT_EQ(items->Count(), 3);
    EXPECT_EQ(items->Item(1)->Caption(), "1.0");
    auto* editor = f->ListView->Widget()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, "4-x.5");  // "-" and "x" are discarded
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_FALSE(f->ListView->IsEditing());
    EXPECT_EQ(items->Item(1)->Caption(), "4.5");
    // Two selected items go at once; with none, Delete is disabled.
    items->Item(0)->SetSelected(true);
    items->Item(2)->SetSelected(true);
    f->ActionList1->UpdateActions();
    ASSERT_TRUE(f->DeleteAction->Enabled());
    f->DeleteAction->Execute();
    ASSERT_EQ(items->Count(), 1);
    f->ListView->SetSelected(nullptr);
    f->ActionList1->UpdateActions();
    EXPECT_FALSE(f->DeleteAction->Enabled());
    GpaClick(f->OKButton);
  });
  Ins->EditRow(Row("CustomDash"));
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(Holder->GetDash()->GetItems(), std::vector<Single>{4.5f});
  EXPECT_EQ(Holder->Changes, changes + 1);
  EXPECT_EQ(D->ModifiedCount(), modified + 1);
  // Numbers: "." in every locale; no infinities, NaNs or hexadecimal.
  EXPECT_EQ(TRDashTextToFloat(" 2.5e1 ", 1), 25.0);
  for (const char* bad : {"nan", "-inf", "0x1p3", "1,5", "", "."})
    EXPECT_EQ(TRDashTextToFloat(bad, 7), 7.0) << bad;
}

// The dialog's preview: a line, or "Invalid Parameters" in red for an array
// the drawing library refuses.
TEST_F(GPEditorsA, DashDialogPreviewReportsRefusedArrays) {
  Holder->GetCompound()->SetItems({0.6f, 0.2f});
  GpaWhenModal([] {
    TTRCustomDashStyleForm* f = TRCustomDashStyleForm;
    const QImage shot = f->Widget()->grab().toImage();
    int red = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) {
        const QRgb p = shot.pixel(x, y);
        red += qRed(p) > 200 && qGreen(p) < 80 && qBlue(p) < 80;
      }
    EXPECT_GT(red, 20) << "the red text";
    GpaClick(f->CancelButton);
  });
  Ins->EditRow(Row("Compound"));
  // Such an array is still written back on OK.
  GpaWhenModal([] { GpaClick(TRCustomDashStyleForm->OKButton); });
  Ins->EditRow(Row("Compound"));
  EXPECT_EQ(Holder->GetCompound()->GetItems(), (std::vector<Single>{0.6f, 0.2f}));
}

// "Edit GDI+ Image": "(none)" clears and marks the form modified; Load then
// Cancel keeps the old picture, Load then OK takes the new one; an unreadable
// file raises naming it and the dialog keeps its copy; a picture made by
// ffmpeg comes back from PNG and BMP with the same pixels.
TEST_F(GPEditorsA, PictureDialog) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("gpa_pic_" + IntToStr(::getpid()));
  std::filesystem::create_directories(dir);
  const String src = (dir / "src.png").string();
  const String cmd = "ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=48x32:rate=1 -frames:v 1 '" + src + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const String bad = (dir / "bad.png").string();
  std::ofstream(bad) << "not a picture";
  // The file dialogs open in the working directory: a small one.
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  rtl::ScopeExit back([&cwd, &dir] {
    std::filesystem::current_path(cwd);
    std::filesystem::remove_all(dir);
  });

  auto chooseFile = [](const String& Name) {
    QTimer::singleShot(0, [Name] {
      auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dlg, nullptr);
      dlg->selectFile(QString::fromStdString(Name));
      static_cast<QDialog*>(dlg)->accept();
    });
  };
  const int row = Row("Picture");
  // Load, then Cancel: nothing changes.
  GpaWhenModal([&] {
    TTRGDImageEditForm* f = TRGDImageEditForm;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Caption(), "Edit GDI+ Image");
    chooseFile(src);
    GpaClick(f->LoadButton);
    EXPECT_EQ(f->Image->GetWidth(), 48u);
    EXPECT_EQ(f->BitmapImage->Picture()->Width(), 48);
    GpaClick(f->BitBtn2);
  });
  Ins->EditRow(row);
  EXPECT_TRUE(Holder->GetPicture()->IsEmpty());
  EXPECT_EQ(Ins->RowValue(row), "(none)");
  // Load, then a bad file (an error naming it, the copy kept), then OK.
  std::vector<String> errors;
  Application()->OnException = TExceptionEvent([&errors](TObject*, Exception& E) { errors.push_back(E.Message); });
  int modified = D->ModifiedCount();
  GpaWhenModal([&] {
    TTRGDImageEditForm* f = TRGDImageEditForm;
    chooseFile(src);
    GpaClick(f->LoadButton);
    chooseFile(bad);
    GpaClick(f->LoadButton);
    EXPECT_TRUE(f->Visible());
    EXPECT_EQ(f->Image->GetWidth(), 48u);
    // Saved as PNG and BMP for ffmpeg.
    for (const char* ext : {"png", "bmp"}) {
      chooseFile((dir / (String("out.") + ext)).string());
      GpaClick(f->SaveButton);
    }
    GpaClick(f->OkButton);
  });
  Ins->EditRow(row);
  Application()->OnException = {};
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(bad), String::npos) << errors[0];
  EXPECT_EQ(Holder->GetPicture()->GetWidth(), 48u);
  EXPECT_EQ(Ins->RowValue(row), "(image)");
  EXPECT_EQ(D->ModifiedCount(), modified + 1);
  std::vector<std::vector<unsigned char>> decoded;
  for (const char* name : {"src.png", "out.png", "out.bmp"}) {
    const String out = (dir / (String(name) + ".rgb")).string();
    const String c = "ffmpeg -v error -nostdin -y -i '" + (dir / name).string() + "' -f rawvideo -pix_fmt rgb24 '" + out + "'";
    ASSERT_EQ(std::system(c.c_str()), 0) << c;
    std::ifstream in(out, std::ios::binary);
    decoded.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  ASSERT_EQ(decoded[0].size(), 48u * 32u * 3u);
  EXPECT_EQ(decoded[1], decoded[0]);
  EXPECT_EQ(decoded[2], decoded[0]);
  // Typed texts: "(image)" and others change nothing; "(none)" clears and
  // marks the form modified, an empty text too.
  modified = D->ModifiedCount();
  Ins->SetRowValue(row, "(image)");
  Ins->SetRowValue(row, "something");
  EXPECT_FALSE(Holder->GetPicture()->IsEmpty());
  EXPECT_EQ(D->ModifiedCount(), modified);
  Ins->SetRowValue(row, "(none)");
  EXPECT_TRUE(Holder->GetPicture()->IsEmpty());
  EXPECT_EQ(D->ModifiedCount(), modified + 1);
  // Clear, then OK, on a loaded picture.
  Holder->GetPicture()->LoadFromFile(src);
  GpaWhenModal([] {
    GpaClick(TRGDImageEditForm->ClearButton);
    EXPECT_TRUE(TRGDImageEditForm->BitmapImage->Picture()->Empty());
    GpaClick(TRGDImageEditForm->OkButton);
  });
  Ins->EditRow(row);
  EXPECT_EQ(Ins->RowValue(row), "(none)");
}

// The package's ending frees the dialogs it made.
TEST_F(GPEditorsA, UnloadingFreesTheDialogs) {
  GpaWhenModal([] { GpaClick(TRAlphaColorEditForm->BitBtn2); });
  Ins->EditRow(Row("Color"));
  GpaWhenModal([] { GpaClick(TRColorsEditForm->BitBtn5); });
  Ins->EditRow(Row("Colors"));
  ASSERT_NE(TRAlphaColorEditForm, nullptr);
  ASSERT_NE(TRColorsEditForm, nullptr);
  const int forms = Screen()->FormCount();
  Ins.reset();
  D = nullptr;
  designer::UnloadPackage("TremsaBasicDsn");
  EXPECT_EQ(TRAlphaColorEditForm, nullptr);
  EXPECT_EQ(TRColorsEditForm, nullptr);
  EXPECT_EQ(Screen()->FormCount(), forms - 2);
  designer::LoadPackage("TremsaBasicDsn");
  D = Make<TFormDesigner>(TGpaTestForm::StaticClassInfo());
  Ins = std::make_unique<TObjectInspectorModel>(Ref<IDesigner>(D.get()), D.get());
}

// The dash swatch's line against Cairo's: the same dashes (lengths in pen
// widths, butt caps) along P's middle. Compared per column as the line's
// darkness summed over P's inner rows, against the cleared background (so a
// one-row shift does not count): within 0.35 of a pixel in every column.
TEST_F(GPEditorsA, DashSwatchMatchesCairo) {
  struct Rw {
    std::vector<Single> Dashes;
  } rows[] = {{{3, 1}}, {{2, 2, 5, 1}}, {{1, 1}}};
  for (const Rw& r : rows) {
    String name;
    for (Single d : r.Dashes)
      name += FloatToStr(d) + " ";
    SCOPED_TRACE(name);
    Holder->GetDash()->SetItems(r.Dashes);
    PaintInspector(*Ins, Bmp.get(), Opt);
    const int row = Row("CustomDash");
    const TRect cell = InspectorValueRect(*Ins, row, RowRect(row), Opt);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 30, 14);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1.0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    std::vector<double> dashes(r.Dashes.begin(), r.Dashes.end());
    cairo_set_dash(cr, dashes.data(), int(dashes.size()), 0);
    cairo_move_to(cr, 0, 7);
    cairo_line_to(cr, 30, 7);
    cairo_stroke(cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int x = 1; x < 29; ++x) {
      double want = 0, got = 0;
      for (int y = 0; y < 14; ++y)
        want += (255 - data[y * stride + 4 * x + 1]) / 255.0;
      // Relative to the swatch's cleared background (the inspector's colour).
      const int paper = (GpaRgb(Bmp.get(), cell.Left + 1 + x, cell.Top + 3) >> 8) & 255;
      for (int y = cell.Top + 3; y < cell.Top + 14; ++y)
        got += (paper - int((GpaRgb(Bmp.get(), cell.Left + 1 + x, y) >> 8) & 255)) / 255.0;
      EXPECT_NEAR(got, want, 0.35) << "column " << x;
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
}

// The dialog's compound line against Cairo's bands: a 10-pixel pen split at
// the array's edges, drawn across the preview at half its height. Compared
// row by row in the preview's middle column: within 0.25 of full darkness.
TEST_F(GPEditorsA, CompoundPreviewMatchesCairo) {
  const std::vector<Single> bands{0, 0.3f, 0.7f, 1};
  Holder->GetCompound()->SetItems(bands);
  GpaWhenModal([&bands] {
    TTRCustomDashStyleForm* f = TRCustomDashStyleForm;
    TPaintBox* box = f->PreviewPaintBox;
    TPoint origin{0, 0};
    for (TControl* c = box; c && c != f; c = c->Parent()) {
      origin.X += c->Left();
      origin.Y += c->Top();
    }
    const QImage shot = f->Widget()->grab().toImage();
    const int h = box->Height(), mid = h / 2, x = origin.X + box->Width() / 2;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, h);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (std::size_t i = 0; i + 1 < bands.size(); i += 2) {
      cairo_rectangle(cr, 0, mid - 5 + 10 * bands[i], 1, 10 * (bands[i + 1] - bands[i]));
      cairo_fill(cr);
    }
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 6; y < h - 6; ++y) {
      const double want = (255 - data[y * stride + 1]) / 255.0;
      const double got = (255 - qGreen(shot.pixel(x, origin.Y + y))) / 255.0;
      EXPECT_NEAR(got, want, 0.25) << "row " << y;
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    GpaClick(f->CancelButton);
  });
  Ins->EditRow(Row("Compound"));
}

// The dialogs' bitmap buttons carry their glyphs (two 16 x 16 images, olive
// transparent, the second grey), and the alpha label's accelerator focuses
// its track bar.
TEST_F(GPEditorsA, DialogButtonsCarryTheirGlyphs) {
  std::unique_ptr<TTRAlphaColorEditForm, TObjectFree> alpha(Create<TTRAlphaColorEditForm>(nullptr));
  std::unique_ptr<TTRColorsEditForm, TObjectFree> colors(Create<TTRColorsEditForm>(nullptr));
  std::unique_ptr<TTRCustomDashStyleForm, TObjectFree> dash(Create<TTRCustomDashStyleForm>(nullptr));
  std::unique_ptr<TTRInterpolationColorsEditForm, TObjectFree> grid(Create<TTRInterpolationColorsEditForm>(nullptr));
  EXPECT_EQ(alpha->Label1->FocusControl(), alpha->AlphaTrackBar);
  struct Row {
    const char* Name;
    TBitBtn* Button;
    TColor Ink;  // the colour the up image shows most after black
  } rows[] = {
      {"colour button", alpha->PointColorButton, clRed},
      {"colour list Add", colors->AddButton, clBlue},
      {"colour list Insert", colors->InsertButton, clGreen},
      {"colour list Delete", colors->DeleteButton, clRed},
      {"colour list Edit", colors->EditButton, clYellow},
      {"dash Add", dash->AddButton, clBlue},
      {"dash Delete", dash->DeleteButton, clRed},
      {"grid Add", grid->AddButton, clBlue},
      {"grid Insert", grid->InsertButton, clGreen},
      {"grid Delete", grid->DeleteButton, clRed},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    ASSERT_NE(r.Button, nullptr);
    const TBitmap* g = r.Button->Glyph();
    ASSERT_EQ(g->Width(), 32);
    ASSERT_EQ(g->Height(), 16);
    EXPECT_EQ(r.Button->NumGlyphs(), 2);
    EXPECT_EQ(g->Canvas()->Pixel(0, 15), clOlive);
    int ink = 0, greyOnly = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        ink += g->Canvas()->Pixel(x, y) == r.Ink;
        const TColor d = g->Canvas()->Pixel(16 + x, y);
        greyOnly += d == clOlive || d == clGray || d == clWhite;
      }
    EXPECT_GE(ink, 8);
    EXPECT_EQ(greyOnly, 256);
  }
}

// The swatches mix canvas calls and graphics calls on one bitmap: a graphics
// keeps its painter state between its calls, and the pictures are those of
// a graphics per call, whether two graphics take turns, the canvas draws in
// between, or a new size ends the painter; a graphics outliving its bitmap
// ends cleanly.
TEST_F(GPEditorsA, GraphicsAndCanvasTakeTurnsOnOneBitmap) {
  constexpr int W = 40, H = 20;
  Ref<IGPBrush> hatch = Make<TGPHatchBrush, IGPBrush>(HatchStyleDiagonalCross, 0xFF000000, 0xFFFFFFFF);
  Ref<IGPBrush> glass = Make<TGPSolidBrush, IGPBrush>(0x800000FF);
  Ref<IGPPen> frame = Make<TGPPen, IGPPen>(TGPColor(0xFF000000), 1.0f);
  Ref<IGPPen> dash = Make<TGPPen, IGPPen>(TGPColor(0xFFFF0000), 2.0f);
  dash->SetDashStyle(DashStyleDash);
  Ref<IGPPen> join = Make<TGPPen, IGPPen>(TGPColor(0xFF008000), 5.0f);
  // Each step draws with graphics 0 or 1 (or the canvas: -1).
  struct Step {
    int Graphics;
    std::function<void(IGPGraphics*, TBitmap*)> Draw;
  };
  const Step steps[] = {
      {0, [&](IGPGraphics* g, TBitmap*) { g->FillRectangle(hatch.get(), MakeRectF(1, 1, 30, 14)); }},
      {0, [&](IGPGraphics* g, TBitmap*) { g->DrawRectangle(frame.get(), MakeRectF(1, 1, 30, 14)); }},
      {0, [&](IGPGraphics* g, TBitmap*) { g->FillRectangle(glass.get(), MakeRectF(4, 3, 12, 9)); }},
      {-1, [&](IGPGraphics*, TBitmap* b) {
         b->Canvas()->Pen()->Color = clBlue;
         b->Canvas()->Pen()->Width = 2;
         b->Canvas()->MoveTo(2, 17);
         b->Canvas()->LineTo(36, 6);
       }},
      {1, [&](IGPGraphics* g, TBitmap*) {
         g->SetSmoothingMode(SmoothingModeAntiAlias);
         g->FillEllipse(glass.get(), MakeRectF(20, 2, 14, 12));
       }},
      {0, [&](IGPGraphics* g, TBitmap*) { g->DrawLine(dash.get(), 2.0f, 8.0f, 38.0f, 8.0f); }},
      {1, [&](IGPGraphics* g, TBitmap*) {
         g->DrawLines(join.get(), {MakePointF(4, 5), MakePointF(16, 5), MakePointF(4, 15)});
       }},
      {-1, [&](IGPGraphics*, TBitmap* b) {
         b->Canvas()->Pen()->Width = 1;
         b->Canvas()->Brush()->Color = clYellow;
         b->Canvas()->Rectangle(30, 12, 38, 19);
       }},
      {-1, [&](IGPGraphics*, TBitmap* b) { b->SetSize(W + 4, H); }},
      {0, [&](IGPGraphics* g, TBitmap*) { g->DrawLine(dash.get(), 41.0f, 1.0f, 41.0f, 19.0f); }},
      {1, [&](IGPGraphics* g, TBitmap*) { g->DrawRectangle(frame.get(), MakeRectF(0, 0, 43, 19)); }},
  };
  const auto fresh = [] {
    auto* b = Create<TBitmap>();
    b->SetSize(W, H);
    b->Canvas()->Brush()->Color = clWhite;
    b->Canvas()->FillRect(Rect(0, 0, W, H));
    return b;
  };
  // The reference: a graphics per call.
  std::unique_ptr<TBitmap, TObjectFree> want(fresh()), got(fresh());
  {
    bool smooth = false;
    for (const Step& s : steps) {
      if (s.Graphics < 0) {
        s.Draw(nullptr, want.get());
        continue;
      }
      Ref<IGPGraphics> g = Make<TGPGraphics, IGPGraphics>(want->Canvas());
      if (s.Graphics == 1 && smooth)
        g->SetSmoothingMode(SmoothingModeAntiAlias);
      s.Draw(g.get(), want.get());
      smooth = smooth || (s.Graphics == 1 && g->GetSmoothingMode() == SmoothingModeAntiAlias);
    }
  }
  Ref<IGPGraphics> g[2] = {Make<TGPGraphics, IGPGraphics>(got->Canvas()), Make<TGPGraphics, IGPGraphics>(got->Canvas())};
  for (const Step& s : steps)
    s.Draw(s.Graphics < 0 ? nullptr : g[s.Graphics].get(), got.get());
  g[1] = nullptr;
  int wrong = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W + 4; ++x)
      if (GpaRgb(got.get(), x, y) != GpaRgb(want.get(), x, y) && wrong++ < 3)
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << GpaRgb(got.get(), x, y) << " not "
                      << GpaRgb(want.get(), x, y);
  EXPECT_EQ(wrong, 0);
  // Graphics 0 drew last before the canvas read the pixels; it ends after
  // its bitmap.
  g[0]->FillRectangle(glass.get(), MakeRectF(0, 0, 4, 4));
  got.reset();
  g[0] = nullptr;
}
