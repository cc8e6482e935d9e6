/*
 * Checks the property objects that describe brushes, pens, fonts, pictures and lists, and the
 * helper routines that draw frames and compute colours. Most tests set properties, ask for the
 * GDI+ object made from them and look at what came out; the frame test paints on a bitmap and
 * counts the pixels touched. The property objects are given a TQBLock, and where change reports
 * matter also a handler that counts them. One rule returns throughout: a value the library would
 * refuse is accepted as a property and replaced when the drawing object is made, so a paint never
 * raises.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "controls/QBGDIPlusProperties.h"

namespace {

// The handler keeps a pointer to this counter, so the counter must be declared before the object
// it watches and thus outlive it.
struct GPPropsCounter {
  int changes = 0;
  TQBPersistentNotify::TNotify Handler() {
    return [this](TObject*) { ++changes; };
  }
};

// Makes an object whose owner is this pointer alone; the tests pass nullptr as the component
// owner, so nothing else frees it.
template <class T, class... A>
std::unique_ptr<T, TObjectFree> GPPropsMake(A&&... a) {
  return std::unique_ptr<T, TObjectFree>(Create<T>(std::forward<A>(a)...));
}

// A new 32-bit bitmap with alpha. GPPropsInk relies on it being fully transparent until something
// is drawn.
Ref<IGPBitmap> GPPropsCanvas(int w, int h) {
  Ref<IGPBitmap> b = Make<TGPBitmap, IGPBitmap>(w, h, PixelFormat32bppARGB);
  return b;
}

TEST(QBGDIPlusPropertiesTest, BrushKindsMakeTheirBrushes) {
  GPPropsCounter n;
  auto lock = TQBLock::Create();
  auto brush = GPPropsMake<TQBGPBrush>(nullptr, lock, n.Handler());
  // The type asked for and the type the library object really has; they differ only for a texture
  // that has no picture.
  struct Row {
    const char* name;
    TGPBrushType type;
    TGPBrushType made;
  };
  const Row rows[] = {
      {"solid", BrushTypeSolidColor, BrushTypeSolidColor},
      {"hatch", BrushTypeHatchFill, BrushTypeHatchFill},
      {"linear", BrushTypeLinearGradient, BrushTypeLinearGradient},
      {"path", BrushTypePathGradient, BrushTypePathGradient},
      {"texture without a picture: solid", BrushTypeTextureFill, BrushTypeSolidColor},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // One brush goes through all rows, so the change count adds up. The texture row counts as a
    // change although a solid brush is made for it.
    brush->SetBrushType(r.type);
    EXPECT_EQ(brush->GetGPBrush(MakeRectF(0, 0, 10, 10))->GetType(), r.made);
  }
  EXPECT_EQ(n.changes, 4);  // solid was the default: no change reported
  // Stops the library refuses are left out instead of raising in a paint.
  brush->SetBrushType(BrushTypeLinearGradient);
  brush->InterpolationColors()->Add(0xFFFF0000, 0.2f);  // first position not 0
  brush->InterpolationColors()->Add(0xFF0000FF, 1.0f);
  EXPECT_NO_THROW(brush->GetGPBrush(MakeRectF(0, 0, 10, 10)));
  // An empty rectangle gives a solid brush for a gradient.
  EXPECT_EQ(brush->GetGPBrush(MakeRectF(0, 0, 0, 10))->GetType(), BrushTypeSolidColor);
}

// Path points the library refuses (not finite: a form file's bytes may hold
// any value) are replaced by the rectangle's corners instead of raising in
// a paint; a rectangle that is not finite gives gradients a solid brush.
TEST(QBGDIPlusPropertiesTest, GradientsWithValuesTheLibraryRefusesStillPaint) {
  auto lock = TQBLock::Create();
  auto brush = GPPropsMake<TQBGPBrush>(nullptr, lock, TQBPersistentNotify::TNotify());
  brush->SetBrushType(BrushTypePathGradient);
  const Single nan = std::numeric_limits<Single>::quiet_NaN(), inf = std::numeric_limits<Single>::infinity();
  // One good point, one with a NaN and one with an infinity: a single bad coordinate of either
  // kind must not reach the library.
  brush->Points()->SetItems({{0, 0}, {nan, 1}, {1, inf}});
  Ref<IGPBrush> b;
  EXPECT_NO_THROW(b = brush->GetGPBrush(MakeRectF(0, 0, 10, 10)));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->GetType(), BrushTypePathGradient);
  // With the points gone, the infinite rectangle is the only bad value left for the second half.
  brush->Points()->Clear();
  for (TGPBrushType type : {BrushTypePathGradient, BrushTypeLinearGradient}) {
    SCOPED_TRACE(int(type));
    brush->SetBrushType(type);
    // Cleared so that a brush from the round before cannot satisfy the checks.
    b = nullptr;
    EXPECT_NO_THROW(b = brush->GetGPBrush(MakeRectF(0, 0, inf, 10)));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->GetType(), BrushTypeSolidColor);
  }
}

TEST(QBGDIPlusPropertiesTest, PenFollowsItsBrushScaleDashAndCompound) {
  auto lock = TQBLock::Create();
  GPPropsCounter n;
  // The last two arguments are the horizontal and vertical scale; their mean, 3, multiplies the
  // pen's width.
  auto pen = GPPropsMake<TQBGPPen>(nullptr, lock, n.Handler(), 2.0f, 4.0f);
  pen->Brush()->SetColor(0xFF112233);
  EXPECT_EQ(n.changes, 1);  // the brush's change reaches the pen's owner
  pen->SetWidth(2);
  Ref<IGPPen> p = pen->GetGPPen(MakeRectF(0, 0, 10, 10));
  EXPECT_EQ(p->GetColor(), 0xFF112233u);
  EXPECT_FLOAT_EQ(p->GetWidth(), 6.0f);  // 2 x mean(2, 4)
  pen->SetWidth(-3);
  EXPECT_EQ(pen->Width(), 0.0f);
  // A custom dash the library refuses draws solid; a good one is used.
  pen->SetDashStyle(DashStyleCustom);
  // The custom dash list is still empty here, which is what the library refuses.
  EXPECT_EQ(pen->GetGPPen(MakeRectF(0, 0, 1, 1))->GetDashStyle(), DashStyleSolid);
  // A dash of three pen widths followed by a gap of one.
  pen->CustomDash()->Add(3);
  pen->CustomDash()->Add(1);
  EXPECT_EQ(pen->GetGPPen(MakeRectF(0, 0, 1, 1))->GetDashStyle(), DashStyleCustom);
  pen->Compound()->Add(0.5f);  // odd: refused, left out
  EXPECT_NO_THROW(pen->GetGPPen(MakeRectF(0, 0, 1, 1)));
}

// A width the library refuses (not a finite number, also once scaled) still
// makes a pen: painting never raises. A NaN width is stored as 0, as a
// negative one is.
TEST(QBGDIPlusPropertiesTest, APenIsMadeForAnyWidth) {
  auto lock = TQBLock::Create();
  const Single inf = std::numeric_limits<Single>::infinity(), nan = std::numeric_limits<Single>::quiet_NaN();
  // 3e38 is itself a finite Single, but times the mean scale of 3 it passes the largest one, about
  // 3.4e38, and becomes infinite. It tests the check after scaling, the other two the check on the
  // value itself.
  for (Single width : {nan, inf, 3e38f}) {
    SCOPED_TRACE(width);
    auto pen = GPPropsMake<TQBGPPen>(nullptr, lock, TQBPersistentNotify::TNotify(), 2.0f, 4.0f);
    pen->SetWidth(width);
    EXPECT_FALSE(std::isnan(pen->Width()));
    Ref<IGPPen> p;
    EXPECT_NO_THROW(p = pen->GetGPPen(MakeRectF(0, 0, 10, 10)));
    ASSERT_TRUE(p);
    EXPECT_TRUE(std::isfinite(p->GetWidth()));
    EXPECT_GE(p->GetWidth(), 0);
  }
}

// Updates nest: only the EndUpdate that closes the outermost BeginUpdate reports, and it does so
// once for all edits made in between.
TEST(QBGDIPlusPropertiesTest, ListsReportOnceAndCheckIndexes) {
  auto lock = TQBLock::Create();
  GPPropsCounter n;
  auto pts = GPPropsMake<TQBGPPoints>(nullptr, lock, n.Handler());
  pts->BeginUpdate();
  pts->BeginUpdate();
  pts->Clear();
  pts->Add({1, 2});
  pts->Add({3, 4});
  pts->EndUpdate();
  EXPECT_EQ(n.changes, 0);
  pts->EndUpdate();
  EXPECT_EQ(n.changes, 1);
  pts->EndUpdate();  // unmatched: nothing
  EXPECT_EQ(n.changes, 1);
  EXPECT_EQ(pts->GetCount(), 2);
  EXPECT_EQ(pts->GetItem(1).Y, 4.0f);
  // There are two items, so 2 is the first index past the end; -1 covers the other side.
  EXPECT_THROW(pts->GetItem(2), ERangeError);
  EXPECT_THROW(pts->GetItem(-1), ERangeError);
  // An update that changes nothing reports nothing.
  pts->BeginUpdate();
  pts->EndUpdate();
  EXPECT_EQ(n.changes, 1);

  auto blends = GPPropsMake<TQBGPBlends>(nullptr, lock, n.Handler());
  blends->Add(0.0f, 0.0f);
  blends->Add(1.0f, 0.5f);
  auto copy = GPPropsMake<TQBGPBlends>(nullptr, lock);
  // The copy has its own list and no handler, so assigning to it also shows that a list works
  // without one.
  copy->Assign(blends.get());
  ASSERT_EQ(copy->GetCount(), 2);
  EXPECT_EQ(copy->GetItem(1).Value, 0.5f);
  auto stops = GPPropsMake<TQBGPInterpolationColors>(nullptr, lock);
  stops->Add(0xFF00FF00, 0.25f);
  EXPECT_EQ(stops->GetItem(0).Color, 0xFF00FF00u);
  EXPECT_EQ(stops->GetItem(0).Position, 0.25f);
}

TEST(QBGDIPlusPropertiesTest, PictureLoadsSavesAndNamesTheFileOnFailure) {
  auto lock = TQBLock::Create();
  GPPropsCounter n;
  auto img = GPPropsMake<TQBGPImage>(nullptr, lock, n.Handler());
  EXPECT_TRUE(img->IsEmpty());
  EXPECT_EQ(img->GetWidth(), 0u);
  const String dir = ::testing::TempDir();
  const String missing = dir + "/no-such-picture.png";
  // Caught by hand because the status and the message are both examined: the message has to
  // contain the path that failed.
  try {
    img->LoadFromFile(missing);
    FAIL() << "no exception";
  } catch (const EGPException& e) {
    EXPECT_EQ(e.Status, GpStatus::FileNotFound);
    EXPECT_NE(e.Message.find(missing), String::npos) << e.Message;
  }
  EXPECT_THROW(img->SaveToFile(dir + "/empty.png"), EGPException);
  // Neither the failed load nor the refused save of an empty picture counts as a change.
  EXPECT_EQ(n.changes, 0);

  Ref<IGPBitmap> b = GPPropsCanvas(5, 3);
  // Red at about half opacity, so the round trip through the file shows whether alpha survives.
  b->SetPixel(1, 1, 0x80FF0000);
  img->SetGPImage(Ref<IGPImage>(b.get()));
  EXPECT_EQ(n.changes, 1);
  const String file = dir + "/qbgp-picture.png";
  img->SaveToFile(file);
  // Loaded into a second object, so the size and pixel can only have come from the file.
  auto back = GPPropsMake<TQBGPImage>(nullptr, lock);
  back->LoadFromFile(file);
  EXPECT_EQ(back->GetWidth(), 5u);
  EXPECT_EQ(back->GetHeight(), 3u);
  Ref<IGPBitmap> bb;
  ASSERT_TRUE(Supports<IGPBitmap>(back->GetGPImage().get(), bb));
  const TGPColor px = bb->GetPixel(1, 1);
  // The top byte is alpha and must match exactly; the next one is red and may be off by up to 2.
  EXPECT_EQ(px >> 24, 0x80u);
  EXPECT_NEAR(int((px >> 16) & 0xFF), 255, 2);
  std::remove(file.c_str());
  img->Clear();
  EXPECT_TRUE(img->IsEmpty());
}

TEST(QBGDIPlusPropertiesTest, ColourItemsStartWithTheirColours) {
  auto lock = TQBLock::Create();
  int changes = 0;
  // Items take their starting colour from this list by index. The handler here has no parameter,
  // unlike the one GPPropsCounter gives.
  std::unique_ptr<TQBGPBasicColorItems, TObjectFree> items(Create<TQBGPBasicColorItems>(
      static_cast<TComponent*>(nullptr), lock, TQBGPColorItem::StaticClassInfo(), [&] { ++changes; },
      std::vector<TAlphaColor>{0xFFFF0000, 0xFF00FF00}));
  ASSERT_EQ(items->Count(), 2);
  EXPECT_EQ(items->ColorItem(0)->Color(), 0xFFFF0000u);
  EXPECT_EQ(items->ColorItem(1)->Color(), 0xFF00FF00u);
  items->Add();
  EXPECT_EQ(items->ColorItem(2)->Color(), 0xFF00FF00u);  // the last colour beyond the list
  const int before = changes;
  items->ColorItem(0)->SetColor(0xFF0000FF);
  // Only asks for more reports than before, not for an exact number.
  EXPECT_GT(changes, before);
  EXPECT_EQ(items->ColorItem(0)->GetDisplayName(), "aclBlue");
}

TEST(QBGDIPlusPropertiesTest, DimColourAndTrigonometry) {
  struct Row {
    TAlphaColor in;
    Single factor;
    TAlphaColor out;
  };
  // Each colour channel is multiplied by the factor, rounded and held within 0 to 255, while alpha
  // stays. In the second row FF, 80 and 40 times 0.65 give 165.75, 83.2 and 41.6, so A6, 53 and
  // 2A. A factor of 3 takes 128 to 384, held at 255; -1 ends at 0.
  const Row rows[] = {{0xFF808080, 0.5f, 0xFF404040},
                      {0x80FF8040, 0.65f, 0x80A6532A},
                      {0xFF808080, 3.0f, 0xFFFFFFFF},
                      {0xFF808080, -1.0f, 0xFF000000}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(QBDimColor(r.in, r.factor), r.out);
  }
  // The reference values are computed in double, so the tolerance covers the Single results.
  EXPECT_NEAR(QBSec(0.5f), 1.0 / std::cos(0.5), 1e-6);
  EXPECT_NEAR(QBCsc(0.5f), 1.0 / std::sin(0.5), 1e-6);
}

// Counts pixels that are not fully transparent.
int GPPropsInk(IGPBitmap* b) {
  int n = 0;
  for (Cardinal y = 0; y < b->GetHeight(); ++y)
    for (Cardinal x = 0; x < b->GetWidth(); ++x)
      n += (b->GetPixel(Integer(x), Integer(y)) >> 24) != 0;
  return n;
}

// Runs each frame routine on each rectangle. The normal row is the counterpart that shows the
// routines do draw, so the empty rows cannot pass merely because nothing works.
TEST(QBGDIPlusPropertiesTest, FrameRoutinesDrawNothingForAnEmptyFace) {
  struct Row {
    const char* name;
    TGPRectF r;
    bool ink;
  };
  const Row rows[] = {{"normal", {4, 4, 40, 24}, true},
                      {"no width", {4, 4, 0, 24}, false},
                      {"no height", {4, 4, 40, 0}, false},
                      {"negative", {4, 4, -10, 24}, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    using Fn = std::function<void(IGPGraphics*)>;
    // Built anew for each row, since the calls refer to that row's rectangle.
    const Fn draws[] = {
        [&](IGPGraphics* g) { QBDrawFrame3DF(g, 0xFFFFFFFF, 0xFF404040, r.r, 3); },
        [&](IGPGraphics* g) { QBDrawDiamondFrame3DF(g, 0xFFFFFFFF, 0xFF404040, r.r, 3); },
        [&](IGPGraphics* g) { QBDrawGlobeEllipse3DF(g, 0xFFFFFFFF, 0xFF404040, r.r, 3); },
        [&](IGPGraphics* g) { QBDrawRoundRectangle3DF(g, 0xFFFFFFFF, 0xFF404040, r.r, 3, MakeSizeF(8)); },
        [&](IGPGraphics* g) {
          const TGPSizeF s = QBDrawRoundDiamondFrame3DF(g, 0xFFFFFFFF, 0xFF404040, r.r, 3, MakeSizeF(8));
          if (!r.ink) {
            // This routine also returns a size, which has to be zero when there is nothing to
            // frame.
            EXPECT_EQ(s.Width, 0.0f);
            EXPECT_EQ(s.Height, 0.0f);
          } else {
            EXPECT_GT(s.Width, 0.0f);
          }
        },
        [&](IGPGraphics* g) {
          Ref<IGPPen> pen = Make<TGPPen, IGPPen>(0xFF000000, 1.0f);
          QBDrawRoundDiamondF(g, pen.get(), r.r, MakeSizeF(6));
        },
    };
    // The trace shows this index, which tells which entry of draws failed.
    int i = 0;
    for (const Fn& f : draws) {
      SCOPED_TRACE(i++);
      // A fresh bitmap for each call, so ink from one routine cannot count for the next. At 48 by
      // 32 it leaves 4 pixels around the normal rectangle on every side.
      Ref<IGPBitmap> b = GPPropsCanvas(48, 32);
      {
        // The graphics object lives in its own block, so it is released before the pixels are
        // read.
        Ref<IGPGraphics> g = Make<TGPGraphics, IGPGraphics>(static_cast<IGPImage*>(b.get()));
        g->SetSmoothingMode(SmoothingModeAntiAlias);
        f(g.get());
      }
      EXPECT_EQ(GPPropsInk(b.get()) > 0, r.ink);
    }
  }
}

TEST(QBGDIPlusPropertiesTest, FontsScaleAndMapStyles) {
  int argc = 1;
  static char arg0[] = "controls_tests";
  static char* argv[] = {arg0, nullptr};
  // Qt allows one application object in a process, so one made earlier is used if it exists.
  if (!QGuiApplication::instance())
    new QGuiApplication(argc, argv);  // lives for the process
  auto lock = TQBLock::Create();
  auto font = GPPropsMake<TQBGPBrushFont>(nullptr, lock, TQBPersistentNotify::TNotify{}, 1.0f, 2.0f);
  font->SetName("No Such Face");
  font->SetSize(9);
  font->SetStyle(TQBGPFontStyles{gfsBold, gfsUnderline});
  Ref<IGPFont> f = font->GetGPFont();
  // 9 x 2, the second scale. The mean that a pen uses would give 13.5.
  EXPECT_EQ(f->GetSize(), 18.0f);
  EXPECT_EQ(f->GetStyle(), FontStyleBold | FontStyleUnderline);
  // The font still reports the name asked for, while the native font tells which face stands in
  // for it.
  EXPECT_EQ(f->GetFamilyName(), "No Such Face");
  EXPECT_EQ(f->GetNativeFont()->FaceUsed, "DejaVu Sans");
  font->SetSize(0);  // not a size: 1
  EXPECT_EQ(font->Size(), 1.0f);
  // A size the library refuses once scaled still makes a font (1 point):
  // painting never raises.
  for (Single size : {std::numeric_limits<Single>::infinity(), 3e38f}) {
    SCOPED_TRACE(size);
    font->SetSize(size);
    Ref<IGPFont> big;
    EXPECT_NO_THROW(big = font->GetGPFont());
    ASSERT_TRUE(big);
    EXPECT_EQ(big->GetSize(), 1.0f);
  }
  auto simple = GPPropsMake<TQBGPSimpleFont>(nullptr, lock);
  simple->Shadow()->Brush()->SetColor(0xFF000000);
  simple->SetQuality(gtqAntiAlias);
  auto copy = GPPropsMake<TQBGPSimpleFont>(nullptr, lock);
  copy->Assign(simple.get());
  EXPECT_EQ(copy->Quality(), gtqAntiAlias);
}

}  // namespace
