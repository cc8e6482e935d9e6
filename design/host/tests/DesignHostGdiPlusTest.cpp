// The GDI+ property editors in the design host's real window (an X server):
// the inspector on a component with one property of each GDI+ type, the
// hatch list dropped down, and the colour dialog, each taken by xwd and
// compared with a reviewed picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTimer>
#include <QtTest/QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <unistd.h>

#include "controls/QBGDIPlusProperties.h"
#include "design/host/DesignHost.h"
#include "design/host/HostClasses.h"
#include "design/host/tests/DesignHostFixture.h"
#include "pins/QBComponent.h"
#include "platform/designer/DesignPackages.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/tests/XwdPicture.h"

namespace {

// One property of each GDI+ type.
class TGpHostHolder : public TQBComponent {
  FV_CLASS(TGpHostHolder, TQBComponent)
  explicit TGpHostHolder(TComponent* AOwner) : TQBComponent(AOwner) {}
  // Creates the eight sub-objects on one shared FLock, then fills five of them. FPicture, FPoints
  // and FFont stay as created, so the inspector picture also covers values nobody has set.
  void AfterConstruction() override {
    TQBComponent::AfterConstruction();
    FColors.reset(Create<TQBGPColors>(this, FLock));
    FDash.reset(Create<TQBGPCustomDash>(this, FLock));
    FCompound.reset(Create<TQBGPPenCompound>(this, FLock));
    FPicture.reset(Create<TQBGPImage>(this, FLock));
    FPoints.reset(Create<TQBGPPoints>(this, FLock));
    FBlends.reset(Create<TQBGPBlends>(this, FLock));
    FInterpolation.reset(Create<TQBGPInterpolationColors>(this, FLock));
    FFont.reset(Create<TQBGPFont>(this, FLock));
    // GDI+ colours carry alpha in the top byte: 0xFFFF0000 is opaque red, 0x800000FF is blue at
    // alpha 128 of 255.
    FColors->SetItems({0xFFFF0000, 0x800000FF});
    FDash->SetItems({3, 1});
    FCompound->SetItems({0, 0.3f, 0.7f, 1});
    // Colour first, then position. GDI+ wants the first stop of a gradient at 0 and the last at 1;
    // the blend factors below keep to the same ends.
    FInterpolation->Add(0xFFFF0000, 0);
    FInterpolation->Add(0xFF0000FF, 1);
    FBlends->Add(0, 0);
    FBlends->Add(1, 1);
  }
  // Frees the sub-objects in the reverse of their creation order, before the inherited teardown
  // starts. The pointers are null afterwards, so the member destructors have nothing left to free.
  void BeforeDestruction() override {
    FFont.reset();
    FInterpolation.reset();
    FBlends.reset();
    FPoints.reset();
    FPicture.reset();
    FCompound.reset();
    FDash.reset();
    FColors.reset();
    TQBComponent::BeforeDestruction();
  }
  // The getters lend the pointer and the holder keeps ownership. They return null before
  // AfterConstruction and after BeforeDestruction.
  TQBGPColors* GetColors() const { return FColors.get(); }
  TQBGPCustomDash* GetDash() const { return FDash.get(); }
  TQBGPPenCompound* GetCompound() const { return FCompound.get(); }
  TQBGPImage* GetPicture() const { return FPicture.get(); }
  TQBGPPoints* GetPoints() const { return FPoints.get(); }
  TQBGPBlends* GetBlends() const { return FBlends.get(); }
  TQBGPInterpolationColors* GetInterpolation() const { return FInterpolation.get(); }
  TQBGPFont* GetFont() const { return FFont.get(); }

  Cardinal Color = 0x8000A000;
  TGPHatchStyle Hatch = HatchStyleCross;
  TGPWrapMode Wrap = WrapModeTile;
  TGPBrushType BrushType = BrushTypeSolidColor;
  TGPDashStyle Dash = DashStyleDash;
  TGPPenAlignment Alignment = PenAlignmentCenter;
  TGPLineJoin Join = LineJoinMiter;
  TQBGPLinerGradientBrushMode Gradient = lgbmHorizontal;

private:
  std::unique_ptr<TQBGPColors, TObjectFree> FColors;
  std::unique_ptr<TQBGPCustomDash, TObjectFree> FDash;
  std::unique_ptr<TQBGPPenCompound, TObjectFree> FCompound;
  std::unique_ptr<TQBGPImage, TObjectFree> FPicture;
  std::unique_ptr<TQBGPPoints, TObjectFree> FPoints;
  std::unique_ptr<TQBGPBlends, TObjectFree> FBlends;
  std::unique_ptr<TQBGPInterpolationColors, TObjectFree> FInterpolation;
  std::unique_ptr<TQBGPFont, TObjectFree> FFont;
};

}  // namespace

// The inspector rows are looked up by these names, which may differ from the members: "DashStyle"
// is the Dash field, "CustomDash" the object from GetDash. Color is stored as a plain Cardinal, so
// its type is given explicitly as TAlphaColor.
FV_PUBLISHED(TGpHostHolder, .Prop("Color", &TGpHostHolder::Color).Type(TypeInfo_TAlphaColor())
                                .Prop("Hatch", &TGpHostHolder::Hatch)
                                .Prop("Wrap", &TGpHostHolder::Wrap)
                                .Prop("BrushType", &TGpHostHolder::BrushType)
                                .Prop("DashStyle", &TGpHostHolder::Dash)
                                .Prop("Alignment", &TGpHostHolder::Alignment)
                                .Prop("Join", &TGpHostHolder::Join)
                                .Prop("Gradient", &TGpHostHolder::Gradient)
                                .Prop("Colors", &TGpHostHolder::GetColors)
                                .Prop("CustomDash", &TGpHostHolder::GetDash)
                                .Prop("Compound", &TGpHostHolder::GetCompound)
                                .Prop("Picture", &TGpHostHolder::GetPicture)
                                .Prop("Points", &TGpHostHolder::GetPoints)
                                .Prop("Blends", &TGpHostHolder::GetBlends)
                                .Prop("InterpolationColors", &TGpHostHolder::GetInterpolation)
                                .Prop("GPFont", &TGpHostHolder::GetFont))

namespace {

// The window picture of an xwd file (a null image if it is none).
QImage GpHostReadXwd(const std::filesystem::path& P) {
  // A file that cannot be opened raises nothing here; it leaves data empty.
  std::ifstream in(P, std::ios::binary);
  const std::vector<unsigned char> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string name;
  return xwdtest::Window(data, name);
}

// The window W as xwd takes it from the X server, against the reviewed
// design/host/tests/<Name>.png. Tolerance: at most 0.2 % of the pixels may
// differ by more than 8 in a channel (text antialiasing, the server's
// rounding). With FV_HOST_WRITE_PICTURES set the picture is written there
// for review instead.
void GpHostExpectXwd(QWidget* W, const String& Name) {
  ASSERT_NE(W, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(W)) << Name;
  // Showing a window can queue further layout and paint events, so several rounds run before the
  // picture is taken.
  for (int i = 0; i < 20; ++i)
    QApplication::processEvents();
  // xwd is a separate client of the X server, so the drawing requests must have reached the server
  // before it starts.
  QApplication::sync();
  // The process id keeps test processes running at the same time from overwriting each other's
  // shot.
  const std::filesystem::path shot =
      std::filesystem::temp_directory_path() / ("gphost_" + std::to_string(::getpid()) + "_" + Name + ".xwd");
  const String cmd = "xwd -silent -id " + std::to_string(W->winId()) + " -out '" + shot.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << Name;
  const QImage got = GpHostReadXwd(shot);
  // Removed before the null check, so an unreadable shot leaves no file behind either.
  std::filesystem::remove(shot);
  ASSERT_FALSE(got.isNull()) << Name;
  const std::filesystem::path reviewed = std::filesystem::path(FV_HOST_TEST_DIR) / (Name + ".png");
  // Only the variable's presence counts, not its value. The picture replaces the reviewed one, and
  // nothing is compared in such a run.
  if (std::getenv("FV_HOST_WRITE_PICTURES")) {
    got.save(QString::fromStdString(reviewed.string()), "PNG");
    return;
  }
  // A missing file loads as a null image and stays null through the conversion, which the check
  // below catches.
  const QImage want = QImage(QString::fromStdString(reviewed.string())).convertToFormat(QImage::Format_RGB32);
  const std::filesystem::path actual = std::filesystem::current_path() / (Name + ".actual.png");
  if (want.isNull() || want.size() != got.size()) {
    got.save(QString::fromStdString(actual.string()));
    FAIL() << "no reviewed picture of this size; the window's is in " << actual;
  }
  const int differ = xwdtest::PixelsOff(got, want, 8);
  // Integer division sets the limit: a 900 x 560 window has 504000 pixels, so up to 1008 may
  // differ. The actual picture is saved only above the limit, when the failure message points to
  // it.
  if (differ > got.width() * got.height() / 500)
    got.save(QString::fromStdString(actual.string()));
  EXPECT_LE(differ, got.width() * got.height() / 500) << Name << ": see " << actual;
}

class DesignHostWindowGdiPlus : public DesignHostBaseFixture {
protected:
  // Hides the base fixture's set-up and calls it last, so TGpHostHolder is registered before the
  // packages load. RegisterHostClasses runs a second time there and returns at once.
  static void SetUpTestSuite() {
    Application()->Initialize();
    designhost::RegisterHostClasses();
    RegisterClass(TGpHostHolder::StaticClassInfo());
    DesignHostBaseFixture::SetUpTestSuite();
  }
};

}  // namespace

TEST_F(DesignHostWindowGdiPlus, InspectorHatchListAndColourDialogMatchTheReviewedPictures) {
  // xwd needs a real X window id, which winId gives only on the xcb platform.
  if (QGuiApplication::platformName() != "xcb")
    GTEST_SKIP() << "needs an X server (the xvfb run)";
  Host->OpenForm((std::filesystem::path(FV_SOURCE_DIR) / "demo" / "Unit1.form").string());
  TFormDesigner* d = Host->Designer();
  TComponent* holder = d->CreateComponent(&TGpHostHolder::StaticClassInfo(), nullptr, 300, 40, 0, 0);
  ASSERT_NE(holder, nullptr);
  // The inspector rows used below are those of the selected component.
  d->SelectComponent(holder);
  // The size is fixed because a picture of another size than the reviewed one fails before any
  // pixel is compared.
  Host->resize(900, 560);
  Host->move(0, 0);
  Host->show();
  Host->Refresh();
  GpHostExpectXwd(Host.get(), "DesignHostGdiPlusPropertyRows");

  // The hatch list dropped down below its row; a click on an entry sets it.
  TObjectInspectorModel* ins = Host->Inspector();
  const int hatch = ins->FindRow("Hatch");
  ASSERT_GE(hatch, 0);
  QWidget* list = Host->DropValueList(hatch, Host->InspectorView()->mapToGlobal(QPoint(140, 0)));
  GpHostExpectXwd(list, "DesignHostGdiPlusHatchList");
  // Entry 0 covers y 0 to 17, entry 1 covers 18 to 35 and entry 2 covers 36 to 53; 45 is the
  // middle of entry 2, hence index 2 in the check below.
  const int entry = 18 * 2 + 9;  // the third entry (rows of the inspector's 18 px)
  // The list frees itself after the click, so it must not be used from here on.
  QTest::mouseClick(list->findChild<QLabel*>(), Qt::LeftButton, {}, QPoint(20, entry));
  QApplication::processEvents();
  EXPECT_EQ(ins->RowValue(hatch), ins->RowValues(hatch)[2]);

  // The colour dialog, opened from the inspector, then cancelled.
  const int color = ins->FindRow("Color");
  ASSERT_GE(color, 0);
  const String before = ins->RowValue(color);
  bool seen = false;
  // EditRow blocks while the modal dialog is open, so the timer is armed first and fires inside
  // the dialog's own event loop. Capturing by reference works because these locals outlive that
  // call.
  QTimer::singleShot(0, [&] {
    QWidget* dlg = QApplication::activeModalWidget();
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->windowTitle().toStdString(), "Edit GDI+ color");
    GpHostExpectXwd(dlg, "DesignHostGdiPlusColorDialog");
    // Reached even when the picture check fails, since a failed ASSERT there leaves only that
    // helper. The dialog therefore still closes and EditRow returns.
    seen = true;
    dlg->close();
  });
  ins->EditRow(color);
  // Without this check the test would also pass if EditRow opened no dialog, as the value would be
  // unchanged then too.
  EXPECT_TRUE(seen);
  EXPECT_EQ(ins->RowValue(color), before);
}
