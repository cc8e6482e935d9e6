// The instrument property objects: element sizes, captions, bevels and
// borders, colour ranges and the matrix element.
#include <gtest/gtest.h>

#include <cmath>

#include "controls/tests/NKFaceInstrument.h"
#include "platform/fmx/Forms.h"
#include "rtl/Filer.h"

namespace {

// Checks the property objects of an instrument, mostly as tables of rows run against a
// TNKFaceInstrument that counts its repaints. The border tests draw through a recording graphics,
// so they can compare the shapes asked for as well as the pixels left on the bitmap. Draw takes
// its rectangle, offsets and slope corrections by reference, and the tests compare what the call
// leaves in them. The streaming tests write a form as text, read it into a second form and compare
// both the properties and the text written from the copy.
template <class T>
using NKPOwned = std::unique_ptr<T, TObjectFree>;

// GoogleTest runs SetUp before every test, so both start calls are repeated within one process and
// have to bear that.
struct NKPropFixture : ::testing::Test {
  void SetUp() override {
    fmx::EnsureApp();
    PaintwrapStart();
  }
};

// A graphics on a bitmap that also records the outlines it is asked for.
class TNKPRecordingGraphics : public TGPGraphics {
public:
  using TGPGraphics::TGPGraphics;
  // Polygons, outlined or filled, store their Points and leave Rect empty. The other kinds store
  // only Rect, which for a path is its bounds.
  struct Call {
    String Kind;
    std::vector<TGPPointF> Points;
    TGPRectF Rect{};
  };
  std::vector<Call> Calls;
  // Records first and then forwards to the base class, so the bitmap still receives the drawing.
  // The other overrides work alike; a drawing method that is not overridden here draws without
  // leaving a record.
  void DrawPolygon(IGPPen* APen, const std::vector<TGPPointF>& APoints) override {
    Calls.push_back({"polygon", APoints, {}});
    TGPGraphics::DrawPolygon(APen, APoints);
  }
  void DrawEllipse(IGPPen* APen, const TGPRectF& R) override {
    Calls.push_back({"ellipse", {}, R});
    TGPGraphics::DrawEllipse(APen, R);
  }
  void DrawRectangle(IGPPen* APen, const TGPRectF& R) override {
    Calls.push_back({"rectangle", {}, R});
    TGPGraphics::DrawRectangle(APen, R);
  }
  void DrawRoundRectangle(IGPPen* APen, const TGPRectF& R, const TGPSizeF& C) override {
    Calls.push_back({"roundrect", {}, R});
    TGPGraphics::DrawRoundRectangle(APen, R, C);
  }
  void DrawPath(IGPPen* APen, IGPGraphicsPath* APath) override {
    Calls.push_back({"path", {}, APath->GetBounds()});
    TGPGraphics::DrawPath(APen, APath);
  }
  // Has a kind of its own, so a filled polygon is not mistaken for an outline.
  void FillPolygon(IGPBrush* ABrush, const std::vector<TGPPointF>& APoints) override {
    Calls.push_back({"fill", APoints, {}});
    TGPGraphics::FillPolygon(ABrush, APoints);
  }
};

// Keep holds the reference to the recorder, and G is the same object under its own type, needed to
// reach Calls. Members are destroyed in reverse order, so the graphics reference is released
// before the one to the bitmap it draws on.
struct NKPSurface {
  Ref<IGPBitmap> Bitmap;
  TNKPRecordingGraphics* G;
  Ref<IGPGraphics> Keep;
  NKPSurface(Integer W, Integer H) : Bitmap(new TGPBitmap(W, H, PixelFormat32bppARGB)) {
    G = new TNKPRecordingGraphics(static_cast<IGPImage*>(Bitmap.get()));
    Keep = Ref<IGPGraphics>(G);
    // Starts with alpha 0 everywhere, so a pixel's alpha later tells whether something was drawn
    // there.
    G->Clear(0);
  }
  TGPColor Pixel(Integer X, Integer Y) { return Bitmap->GetPixel(X, Y); }
};

// ------------------------------------------------------------------ sizes
TEST_F(NKPropFixture, ElementSizesFollowTheirRulesTable) {
  NKPOwned<TNKFaceInstrument> c(Create<TNKFaceInstrument>(nullptr));
  // One setter call. For Proportional, an Arg of 0 means false and anything else true.
  struct Step {
    enum Kind { Value, Proportional } What;
    Single Arg;
  };
  struct Row {
    const char* Name;
    bool Offset;
    std::vector<Step> Steps;
    Single WantValue;
    bool WantProportional;
    // The length that Get gives on a base of 200: a proportional 0.09 comes to 18, an absolute 150
    // stays 150.
    Single WantGet200;
  };
  using S = Step;
  // A plain size turns negatives and NaN into 0, and a value above 100 makes it absolute. In the
  // third row 150 turns absolute, and going back to proportional cuts it to 100, so Get(200) is
  // 20000. An offset keeps its sign and is not cut: -150 made proportional again gives -30000.
  const Row rows[] = {
      {"a proportional fraction", false, {{S::Value, 0.09f}}, 0.09f, true, 18},
      {"above 100 turns absolute", false, {{S::Value, 0.09f}, {S::Value, 150}}, 150, false, 150},
      {"back to proportional caps at 100", false, {{S::Value, 150}, {S::Proportional, 1}}, 100, true, 20000},
      {"exactly 100 stays proportional", false, {{S::Value, 100}}, 100, true, 20000},
      {"absolute below 100", false, {{S::Proportional, 0}, {S::Value, 40}}, 40, false, 40},
      {"negative becomes 0", false, {{S::Value, 0.5f}, {S::Value, -5}}, 0, true, 0},
      {"not a number becomes 0", false, {{S::Value, 0.5f}, {S::Value, std::nanf("")}}, 0, true, 0},
      {"an offset may be negative", true, {{S::Value, -50}}, -50, true, -10000},
      {"an offset below -100 turns absolute", true, {{S::Value, -150}}, -150, false, -150},
      {"an offset above 100 turns absolute", true, {{S::Value, 120}}, 120, false, 120},
      {"an offset back to proportional", true, {{S::Value, -150}, {S::Proportional, 1}}, -150, true, -30000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    // A new object for each row, so the steps start from the defaults and not from the row before.
    NKPOwned<TNKElementSize> s(r.Offset ? Create<TNKElementOffsetSize>(static_cast<INKBasicControl*>(c.get()))
                                        : Create<TNKElementSize>(static_cast<INKBasicControl*>(c.get())));
    EXPECT_TRUE(s->Proportional());
    for (const Step& st : r.Steps) {
      if (st.What == S::Value)
        s->SetValue(st.Arg);
      else
        s->SetProportional(st.Arg != 0);
    }
    EXPECT_FLOAT_EQ(s->Value(), r.WantValue);
    EXPECT_EQ(s->Proportional(), r.WantProportional);
    EXPECT_FLOAT_EQ(s->Get(200), r.WantGet200);
  }
}

// Every setter repaints the control and calls the object's callback once per
// change; equal values do nothing, except a caption's text.
TEST_F(NKPropFixture, SettersInvalidateTheControlOnlyOnChanges) {
  NKPOwned<TNKFaceInstrument> c(Create<TNKFaceInstrument>(nullptr));
  int changes = 0;
  // This object and the two after it are declared after the instrument, so they are freed before
  // the control they refer to. All three count into the same variable.
  NKPOwned<TNKControlBorder> b(Create<TNKControlBorder>(c.get(), static_cast<INKBasicControl*>(c.get()),
                                                        [&] { ++changes; }));
  NKPOwned<TNKCaption> cap(Create<TNKCaption>(c.get(), static_cast<INKBasicControl*>(c.get()), [&] { ++changes; }));
  NKPOwned<TNKOptionalInstrumentProperty> opt(
      Create<TNKOptionalInstrumentProperty>(c.get(), static_cast<INKBasicControl*>(c.get()), [&] { ++changes; }));
  // Defaults, stored without notification.
  EXPECT_EQ(c->RangeCount, 0);
  EXPECT_EQ(b->Shape(), gbsEllipse);
  EXPECT_EQ(b->Color(), 0xFFD3D3D3u);
  EXPECT_FLOAT_EQ(b->CornerRadius()->Value(), 0.1f);
  EXPECT_EQ(b->BevelOuter()->Style(), bvsRaised);
  EXPECT_EQ(b->BevelInner()->Style(), bvsLowered);
  EXPECT_FLOAT_EQ(b->BevelOuter()->Width()->Value(), 0.02f);
  EXPECT_FLOAT_EQ(cap->Position()->Y()->Value(), 0.45f);
  EXPECT_FLOAT_EQ(cap->Font()->Size()->Value(), 0.09f);
  EXPECT_EQ(cap->Font()->Quality(), gtqAntiAlias);
  EXPECT_TRUE(opt->Visible());
  struct Row {
    const char* Name;
    std::function<void()> Set;
    int Range, Callback;  // InvalidateRange calls and callbacks expected
  };
  // The rows share their objects and run in order: each "same" row repeats the value that the row
  // before it stored.
  const Row rows[] = {
      {"shape", [&] { b->SetShape(gbsDiamond); }, 1, 1},
      {"same shape", [&] { b->SetShape(gbsDiamond); }, 0, 0},
      {"colour", [&] { b->SetColor(0xFF102030); }, 1, 1},
      {"same colour", [&] { b->SetColor(0xFF102030); }, 0, 0},
      // A sub-object repaints the control; its container's callback is not its own.
      {"border width", [&] { b->Width()->SetValue(0.05f); }, 1, 0},
      {"bevel style", [&] { b->BevelInner()->SetStyle(bvsNone); }, 1, 0},
      {"same bevel style", [&] { b->BevelInner()->SetStyle(bvsNone); }, 0, 0},
      {"caption text", [&] { cap->SetText("Volts"); }, 1, 1},
      {"same caption text", [&] { cap->SetText("Volts"); }, 1, 1},
      {"caption angle", [&] { cap->SetAngle(30); }, 1, 1},
      // The font reports to its text, which repaints and calls back.
      {"caption font name", [&] { cap->Font()->SetName("DejaVu Sans"); }, 1, 1},
      {"optional part", [&] { opt->SetVisible(false); }, 1, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    const int range = c->RangeCount, cb = changes;
    r.Set();
    // Repaints are compared only as some or none, because one change may ask for several; a row
    // that expects none must leave the count as it was. Callbacks are compared by exact number.
    EXPECT_EQ(c->RangeCount - range >= 1, r.Range >= 1);
    if (r.Range == 0) {
      EXPECT_EQ(c->RangeCount, range);
    }
    EXPECT_EQ(changes - cb, r.Callback);
  }
}

TEST_F(NKPropFixture, ACaptionShowingTheControlsNameFollowsRenames) {
  struct Row {
    const char* Text;
    const char* Want;
  };
  // The text follows a rename only if it equals the old name exactly. "Meter1" becomes "Gauge",
  // while other text, an empty text and "meter1" with its small letter stay as they are.
  for (const Row& r : {Row{"Meter1", "Gauge"}, Row{"Volts", "Volts"}, Row{"", ""}, Row{"meter1", "meter1"}}) {
    SCOPED_TRACE(r.Text);
    NKPOwned<TNKFaceInstrument> c(Create<TNKFaceInstrument>(nullptr));
    c->SetName("Meter1");
    c->Caption()->SetText(r.Text);
    c->SetName("Gauge");
    EXPECT_EQ(c->Caption()->Text(), r.Want);
  }
  // A caption freed before its control is told nothing more.
  NKPOwned<TNKFaceInstrument> c(Create<TNKFaceInstrument>(nullptr));
  c->SetName("A");
  c->Caption()->SetText("Volts");
  {
    // The text equals the control's name, so the rename below would reach this caption if the
    // control still knew of it.
    NKPOwned<TNKCaption> extra(Create<TNKCaption>(c.get(), static_cast<INKBasicControl*>(c.get())));
    extra->SetText("A");
  }
  c->SetName("B");
  EXPECT_EQ(c->Caption()->Text(), "Volts");
}

// ----------------------------------------------------------------- borders
TEST_F(NKPropFixture, TheDiamondOfA200By100FaceWithGap4) {
  // With both bevels off and a band of 0, the outline is the only thing left to draw, hence the
  // single call expected below.
  NKPOwned<TNKFaceInstrument> c(Create<TNKFaceInstrument>(nullptr));
  auto* b = c->Border();
  b->SetShape(gbsDiamond);
  b->BevelOuter()->SetStyle(bvsNone);
  b->BevelInner()->SetStyle(bvsNone);
  b->SetColor(0xFFFF0000);
  NKPSurface s(200, 100);
  TGPRectF R{0, 0, 200, 100};
  Single xo = 0, yo = 0, xc = 1, yc = 1;
  b->Draw(s.G, 200, 100, 100, R, 1, 0, 4, 0, 0, 0, xo, yo, xc, yc);
  // The slope corrections are the face's diagonal, sqrt(200² + 100²) = 223.61, divided by the
  // height for X (2.2361) and by the width for Y (1.1180).
  EXPECT_NEAR(xc, 2.2361f, 1e-4);
  EXPECT_NEAR(yc, 1.1180f, 1e-4);
  ASSERT_EQ(s.G->Calls.size(), 1u);
  ASSERT_EQ(s.G->Calls[0].Kind, "polygon");
  // Each vertex moves inward by half the gap times its correction: 2 * 2.2361 = 4.472 in X and 2 *
  // 1.1180 = 2.236 in Y. The right vertex is therefore at 200 - 4.472 = 195.528.
  const std::vector<TGPPointF> want = {{4.472f, 50}, {100, 2.236f}, {195.528f, 50}, {100, 97.764f}};
  ASSERT_EQ(s.G->Calls[0].Points.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(s.G->Calls[0].Points[i].X, want[i].X, 1e-3);
    EXPECT_NEAR(s.G->Calls[0].Points[i].Y, want[i].Y, 1e-3);
  }
  // The pixels: inked at the vertices, nothing outside them.
  struct Px {
    Integer X, Y;
    bool Inked;
  };
  // Pixels whose centres the edges pass within 0.02 of, beside the four
  // vertices, and pixels beyond the vertices or away from the edges.
  for (const Px& p : {Px{5, 49, true}, Px{99, 2, true}, Px{194, 49, true}, Px{99, 97, true}, Px{9, 47, true},
                      Px{2, 49, false}, Px{99, 0, false}, Px{197, 50, false}, Px{99, 99, false}, Px{100, 50, false},
                      Px{10, 10, false}}) {
    SCOPED_TRACE(std::to_string(p.X) + "," + std::to_string(p.Y));
    // Antialiasing covers edge pixels only partly, so an alpha above 64 already counts as ink. The
    // centre of pixel (5, 49) is (5.5, 49.5), and the edge passes there at y = 49.49.
    EXPECT_EQ(GetAlpha(s.Pixel(p.X, p.Y)) > 64, p.Inked);
  }
  EXPECT_EQ(xo, 0);
  EXPECT_EQ(R.Width, 200);  // no border band, no bevels
}

// With both bevels off: the outline only; DrawRect shrinks by the band times
// the slope corrections, the offsets grow by the band.
TEST_F(NKPropFixture, BorderWithoutBevelsShrinksByTheBandTable) {
  struct Row {
    TNKBorderShape Shape;
    const char* Outline;
    Single XC, YC;  // slope corrections after the call
  };
  // The diagonal of the 200 by 100 face over its height and its width, about 2.236 and 1.118. Only
  // the plain diamond replaces the corrections with these; the other shapes hand back the 1.5 and
  // 0.5 passed in.
  const Single diagX = std::sqrt(50000.0f) / 100, diagY = std::sqrt(50000.0f) / 200;
  const Row rows[] = {{gbsEllipse, "ellipse", 1.5f, 0.5f},
                      {gbsRectangle, "rectangle", 1.5f, 0.5f},
                      {gbsRoundRectangle, "roundrect", 1.5f, 0.5f},
                      {gbsDiamond, "polygon", diagX, diagY},
                      {gbsRoundDiamond, "path", 1.5f, 0.5f}};
  NKPOwned<TNKFaceInstrument> c(Create<TNKFaceInstrument>(nullptr));
  auto* b = c->Border();
  b->BevelOuter()->SetStyle(bvsNone);
  b->BevelInner()->SetStyle(bvsNone);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Outline);
    b->SetShape(r.Shape);
    NKPSurface s(200, 100);
    // Differs from the full face on purpose of the checks below: the outline is measured from the
    // face, while the inset is applied to this rectangle.
    TGPRectF R{10, 10, 180, 80};
    // Starting values other than 0 and 1 show that the offsets are added to and that the
    // corrections are used. With a band of 5 the offsets become 6 and 7.
    Single xo = 1, yo = 2, xc = 1.5f, yc = 0.5f;
    b->Draw(s.G, 200, 100, 100, R, 2, 5, 4, 0, 3, 3, xo, yo, xc, yc);
    // Bevel widths of 3 are passed too, but the style bvsNone keeps them from drawing or taking up
    // space.
    ASSERT_EQ(s.G->Calls.size(), 1u);
    EXPECT_EQ(s.G->Calls[0].Kind, r.Outline);
    EXPECT_NEAR(xc, r.XC, 1e-5);
    EXPECT_NEAR(yc, r.YC, 1e-5);
    EXPECT_FLOAT_EQ(xo, 6);
    EXPECT_FLOAT_EQ(yo, 7);
    // For the ellipse, X is 10 + 5 * 1.5 = 17.5 and the width 180 - 10 * 1.5 = 165, as the band is
    // taken off on both sides.
    EXPECT_NEAR(R.X, 10 + 5 * r.XC, 1e-4);
    EXPECT_NEAR(R.Y, 10 + 5 * r.YC, 1e-4);
    EXPECT_NEAR(R.Width, 180 - 10 * r.XC, 1e-4);
    EXPECT_NEAR(R.Height, 80 - 10 * r.YC, 1e-4);
    // Diamonds are left out, because a polygon records no rectangle and a path only its bounds.
    if (r.Shape != gbsDiamond && r.Shape != gbsRoundDiamond) {
      // The outline's rectangle: the face less the gap.
      EXPECT_FLOAT_EQ(s.G->Calls[0].Rect.X, 2);
      // Half the gap of 4 goes off each side: 200 - 4 = 196.
      EXPECT_FLOAT_EQ(s.G->Calls[0].Rect.Width, 196);
      EXPECT_FLOAT_EQ(s.G->Calls[0].Rect.Height, 96);
    }
  }
}

// Bevels inset the face further; every shape keeps the face inside the last
// frame and the offsets add the halves of both bevels and the band.
TEST_F(NKPropFixture, BevelsInsetTheFaceTable) {
  struct Row {
    TNKBorderShape Shape;
    TNKBevelStyle Outer, Inner;
  };
  const Row rows[] = {{gbsEllipse, bvsRaised, bvsLowered},     {gbsRectangle, bvsLowered, bvsRaised},
                      {gbsRoundRectangle, bvsRaised, bvsLowered}, {gbsDiamond, bvsRaised, bvsLowered},
                      {gbsRoundDiamond, bvsRaised, bvsLowered},  {gbsRoundDiamond, bvsNone, bvsLowered}};
  NKPOwned<TNKFaceInstrument> c(Create<TNKFaceInstrument>(nullptr));
  auto* b = c->Border();
  b->SetColor(0xFF808080);
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.Shape) + " " + std::to_string(r.Outer));
    b->SetShape(r.Shape);
    b->BevelOuter()->SetStyle(r.Outer);
    b->BevelInner()->SetStyle(r.Inner);
    NKPSurface s(200, 100);
    TGPRectF R{0, 0, 200, 100};
    Single xo = 0, yo = 0, xc = 1, yc = 1;
    // The band is 4 wide, the gap 2 and each bevel 6.
    b->Draw(s.G, 200, 100, 100, R, 1, 4, 2, 0, 6, 6, xo, yo, xc, yc);
    EXPECT_GT(R.Width, 0);
    EXPECT_GT(R.Height, 0);
    // With an outer bevel the face starts no further left than 4 + 6 = 10 and ends by 190; without
    // one the limits are 4 and 196.
    EXPECT_GE(R.X, 4 + (r.Outer != bvsNone ? 6 : 0));
    EXPECT_LE(R.X + R.Width, 200 - 4 - (r.Outer != bvsNone ? 6 : 0));
    // The vertical limit asks for only half the bevel: 4 + 3 = 7.
    EXPECT_GE(R.Y, 4 + (r.Outer != bvsNone ? 6 : 0) * 0.5f);
    if (r.Shape != gbsRoundDiamond) {
      // The band and half of each bevel: 4 + 3 + 3 = 10.
      EXPECT_FLOAT_EQ(xo, 4 + 3 + 3);
      EXPECT_FLOAT_EQ(yo, 4 + 3 + 3);
    } else if (r.Outer != bvsNone) {
      // The inner bevel's inset is measured along the diamond's slopes.
      EXPECT_GT(xo, 4 + 3);
    } else {
      EXPECT_FLOAT_EQ(xo, 4);  // a lone inner round diamond adds no offset
    }
    // The bevels were drawn, shaded between white and the dimmed border
    // colour (0x53): pixels lighter and darker than the 0x80 grey outline.
    int light = 0, dark = 0;
    for (Integer y = 0; y < 100; ++y)
      for (Integer x = 0; x < 200; ++x) {
        const TGPColor p = s.Pixel(x, y);
        // Pixels that are not fully opaque are passed over, so soft edges do not count as bevel
        // shades.
        if (GetAlpha(p) != 255)
          continue;
        const int lo = std::min({GetRed(p), GetGreen(p), GetBlue(p)}), hi = std::max({GetRed(p), GetGreen(p), GetBlue(p)});
        // Light means that even the weakest channel reaches 0xA0, dark that even the strongest
        // stays below 0x80. The outline's grey, exactly 0x80, counts as neither.
        light += lo >= 0xA0;
        dark += hi < 0x80;
      }
    EXPECT_GT(light, 20);
    EXPECT_GT(dark, 20);
  }
}

// An empty face: a diamond's slope corrections would divide by zero, so
// nothing is drawn and nothing changes.
TEST_F(NKPropFixture, ADiamondOnAnEmptyFaceDrawsNothing) {
  NKPOwned<TNKFaceInstrument> c(Create<TNKFaceInstrument>(nullptr));
  for (TNKBorderShape shape : {gbsDiamond, gbsRoundDiamond}) {
    // NaN needs its own case because comparisons with it are false, so a test such as w <= 0 would
    // let it through.
    for (auto [w, h] : {std::pair<Single, Single>{0, 100}, {200, 0}, {-3, 10}, {std::nanf(""), 10}}) {
      SCOPED_TRACE(std::to_string(shape) + " " + std::to_string(w) + "x" + std::to_string(h));
      c->Border()->SetShape(shape);
      NKPSurface s(20, 20);
      TGPRectF R{1, 2, 3, 4};
      // Every value passed by reference is different, so one that is overwritten or swapped shows
      // up below.
      Single xo = 5, yo = 6, xc = 7, yc = 8;
      c->Border()->Draw(s.G, w, h, 10, R, 1, 2, 4, 0, 1, 1, xo, yo, xc, yc);
      EXPECT_TRUE(s.G->Calls.empty());
      EXPECT_EQ(R.X, 1);
      EXPECT_EQ(R.Width, 3);
      EXPECT_EQ(xo, 5);
      EXPECT_EQ(yc, 8);
    }
  }
}

// ------------------------------------------------------------ colour items
TEST_F(NKPropFixture, ColourItemsCorrectRangesAndReportEveryChange) {
  NKPOwned<TNKFaceInstrument> c(Create<TNKFaceInstrument>(nullptr));
  int changes = 0;
  // The two colours given here become the first two items, so index 1 is the red one.
  NKPOwned<TNKColorItems> items(
      Create<TNKColorItems>(c.get(), c->Lock(), [&] { ++changes; }, std::vector<TAlphaColor>{0xFF00FF00, 0xFFFF0000}));
  ASSERT_EQ(items->Count(), 2);
  TNKColorItem* it = items->GetItem(1);
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(it->Color(), 0xFFFF0000u);
  EXPECT_FLOAT_EQ(it->Range(), 1.0f);
  EXPECT_FALSE(it->Discrete());
  struct Row {
    Single Set, Want;
  };
  // Zero, negatives and NaN become 1, while positive values stay, above or below 1. Every call
  // reports, even if the stored range ends up the same: the first row sets 0 and is corrected to
  // the 1 already there.
  for (const Row& r : {Row{0, 1}, Row{-3, 1}, Row{2.5f, 2.5f}, Row{std::nanf(""), 1}, Row{0.25f, 0.25f}}) {
    SCOPED_TRACE(r.Set);
    const int before = changes;
    it->SetRange(r.Set);
    EXPECT_FLOAT_EQ(it->Range(), r.Want);
    EXPECT_EQ(changes, before + 1);
  }
  // Discrete is stored without comparing: every call reports.
  const int before = changes;
  it->SetDiscrete(true);
  it->SetDiscrete(true);
  EXPECT_TRUE(it->Discrete());
  EXPECT_EQ(changes, before + 2);
  EXPECT_NE(items->Add(), nullptr);
}

// ------------------------------------------------------ additional captions
TEST_F(NKPropFixture, AdditionalCaptionsRepaintTheControlButNotWhileItIsFreed) {
  // Declared outside the block so that it outlives the instrument, which holds its address until
  // it is gone.
  int late = 0;
  {
    NKPOwned<TNKFaceInstrument> c(Create<TNKFaceInstrument>(nullptr));
    c->LateInvalidations = &late;
    TNKCaptionCollection* list = c->Caption()->AdditionalCaptions();
    struct Row {
      const char* Name;
      std::function<void()> Do;
      bool Repaints;
    };
    TNKCaptionCollectionItem* item = nullptr;
    // The lambdas capture item by reference, so the table can be built while it is still null. The
    // "add" row has to run first, as the rows after it use the item it sets.
    const Row rows[] = {
        {"add", [&] { item = list->Add(); }, true},
        {"text", [&] { item->SetText("kPa"); }, true},
        {"angle", [&] { item->SetAngle(45); }, true},
        {"same angle", [&] { item->SetAngle(45); }, false},
        {"font", [&] { item->Font()->SetStyle(TQBGPFontStyles{gfsBold}); }, true},
        {"font size", [&] { item->Font()->Size()->SetValue(0.2f); }, true},
        {"position", [&] { item->Position()->X()->SetValue(-0.2f); }, true},
        {"second add", [&] { list->Add()->SetText("x"); }, true},
        {"delete", [&] { list->Delete(1); }, true},
    };
    for (const Row& r : rows) {
      SCOPED_TRACE(r.Name);
      // Taken anew for each row, so only the repaints of that one step are judged.
      const int before = c->RangeCount;
      r.Do();
      EXPECT_EQ(c->RangeCount > before, r.Repaints);
    }
    // Delete(1) removed the caption from "second add"; item sits at index 0 and is still valid.
    EXPECT_EQ(item->GetDisplayName(), "kPa");
    // Only X was set above, so Y still has its starting value.
    EXPECT_FLOAT_EQ(item->Position()->Y()->Value(), 0.3f);
    list->Add();
    list->Add();
  }
  // Three items went with the control: none repainted it.
  EXPECT_EQ(late, 0);
}

// ----------------------------------------------------------------- streaming
TEST_F(NKPropFixture, InstrumentPropertiesRoundTripThroughTheWriterAndReader) {
  // The reader creates objects from the class names in the text, so the class has to be registered
  // before anything is read.
  RegisterClasses({&TNKFaceInstrument::StaticClassInfo()});
  NKPOwned<fmx::TForm> root(Create<fmx::TForm>(nullptr));
  root->SetName("Root");
  auto* c = Create<TNKFaceInstrument>(root.get());
  c->SetName("Meter");
  c->SetParent(root.get());
  c->Border()->SetShape(gbsRoundDiamond);
  c->Border()->SetColor(0xFF112233);
  // A value above 100 makes the width absolute, so both the number and the mode have to survive
  // the text.
  c->Border()->Width()->SetValue(250);  // absolute
  c->Border()->BevelOuter()->SetStyle(bvsNone);
  // The starting value is 0.1, so the zero has to be written out and must not be dropped as if it
  // were a default.
  c->Border()->CornerRadius()->SetValue(0);
  c->Caption()->SetText("Volts");
  c->Caption()->SetAngle(12.5f);
  c->Caption()->Position()->X()->SetValue(-0.25f);
  c->Caption()->Font()->Size()->SetValue(0.2f);
  c->Caption()->Font()->SetName("DejaVu Sans");
  auto* extra = c->Caption()->AdditionalCaptions()->Add();
  extra->SetText("kV");
  extra->SetAngle(90);
  // Below -100 an offset turns absolute, which the copy has to show as well.
  extra->Position()->Y()->SetValue(-120);
  const String text = WriteComponentToText(root.get());
  NKPOwned<fmx::TForm> back(Create<fmx::TForm>(nullptr));
  ReadComponentFromText(text, back.get());
  // Looked up by name, since the reader created this instrument and the test holds no pointer to
  // it.
  auto* c2 = dynamic_cast<TNKFaceInstrument*>(back->FindComponent("Meter"));
  ASSERT_NE(c2, nullptr) << text;
  EXPECT_EQ(c2->Border()->Shape(), gbsRoundDiamond);
  EXPECT_EQ(c2->Border()->Color(), 0xFF112233u);
  EXPECT_FLOAT_EQ(c2->Border()->Width()->Value(), 250);
  EXPECT_FALSE(c2->Border()->Width()->Proportional());
  EXPECT_EQ(c2->Border()->BevelOuter()->Style(), bvsNone);
  // Never set above, so this checks that an untouched property keeps its default through the round
  // trip.
  EXPECT_EQ(c2->Border()->BevelInner()->Style(), bvsLowered);
  EXPECT_FLOAT_EQ(c2->Border()->CornerRadius()->Value(), 0);  // not back at 0.1
  EXPECT_EQ(c2->Caption()->Text(), "Volts");
  EXPECT_FLOAT_EQ(c2->Caption()->Angle(), 12.5f);
  EXPECT_FLOAT_EQ(c2->Caption()->Position()->X()->Value(), -0.25f);
  EXPECT_FLOAT_EQ(c2->Caption()->Position()->Y()->Value(), 0.45f);
  EXPECT_FLOAT_EQ(c2->Caption()->Font()->Size()->Value(), 0.2f);
  EXPECT_EQ(c2->Caption()->Font()->Name(), "DejaVu Sans");
  ASSERT_EQ(c2->Caption()->AdditionalCaptions()->Count(), 1);
  auto* e2 = c2->Caption()->AdditionalCaptions()->GetItem(0);
  EXPECT_EQ(e2->Text(), "kV");
  EXPECT_FLOAT_EQ(e2->Angle(), 90);
  EXPECT_FLOAT_EQ(e2->Position()->Y()->Value(), -120);
  EXPECT_FALSE(e2->Position()->Y()->Proportional());
  // Writing the copy again must give the same text, which also covers the written properties not
  // compared one by one.
  EXPECT_EQ(WriteComponentToText(back.get()), text);
}

// An instrument font starts anti-aliased, unlike the plain font it derives
// from: every text quality, the plain default too, comes back as set.
TEST_F(NKPropFixture, EveryTextQualityOfAnInstrumentFontRoundTrips) {
  RegisterClasses({&TNKFaceInstrument::StaticClassInfo()});
  // gtqAntiAlias equals the starting value and the other two differ from it, so the loop covers
  // both an unchanged property and changed ones.
  for (TQBGPTextQuality q : {gtqDefault, gtqAntiAlias, gtqClearType}) {
    SCOPED_TRACE(int(q));
    NKPOwned<fmx::TForm> root(Create<fmx::TForm>(nullptr));
    root->SetName("Root");
    auto* c = Create<TNKFaceInstrument>(root.get());
    c->SetName("Meter");
    c->SetParent(root.get());
    EXPECT_EQ(c->Caption()->Font()->Quality(), gtqAntiAlias);
    c->Caption()->Font()->SetQuality(q);
    // The font of an additional caption is a separate object that is streamed inside the
    // collection, so it gets the same quality and a check of its own.
    c->Caption()->AdditionalCaptions()->Add()->Font()->SetQuality(q);
    const String text = WriteComponentToText(root.get());
    NKPOwned<fmx::TForm> back(Create<fmx::TForm>(nullptr));
    ReadComponentFromText(text, back.get());
    auto* c2 = dynamic_cast<TNKFaceInstrument*>(back->FindComponent("Meter"));
    ASSERT_NE(c2, nullptr) << text;
    EXPECT_EQ(c2->Caption()->Font()->Quality(), q) << text;
    ASSERT_EQ(c2->Caption()->AdditionalCaptions()->Count(), 1);
    EXPECT_EQ(c2->Caption()->AdditionalCaptions()->GetItem(0)->Font()->Quality(), q) << text;
    EXPECT_EQ(WriteComponentToText(back.get()), text);
  }
}

// ------------------------------------------------------------ matrix element
TEST_F(NKPropFixture, AMatrixElementRepaintsItsListsOwner) {
  NKPOwned<fmx::TForm> form(Create<fmx::TForm>(nullptr));
  int repaints = 0;
  // The list's callback only counts, so each repaint that an element passes on can be seen.
  NKPOwned<TQBMatrixComponentElements> list(
      Create<TQBMatrixComponentElements>(form.get(), TQBLock::Create(), [&] { ++repaints; }));
  NKPOwned<TQBBasicMatrixElement> e(Create<TQBBasicMatrixElement>(nullptr));
  Ref<INKBasicControl> intf;
  // The cast goes through INKBasicControl to settle which interface base leads to IInterface. The
  // interface obtained must lead back to the same element and the same lock.
  ASSERT_TRUE(Supports(static_cast<IInterface*>(static_cast<INKBasicControl*>(e.get())), intf));
  EXPECT_EQ(intf->GetInstance(), e.get());
  EXPECT_EQ(intf->GetLock().get(), e->Lock().get());
  EXPECT_FALSE(intf->GetIsFocused());
  e->Position()->X()->SetValue(0.5f);  // no list yet: nothing to repaint
  EXPECT_EQ(repaints, 0);
  e->SetList(list.get());
  // Joining the list may itself repaint, so the later counts are measured from here.
  const int joined = repaints;
  e->Position()->X()->SetValue(0.25f);
  EXPECT_EQ(repaints, joined + 1);
  e->Position()->Y()->SetValue(0.25f);
  EXPECT_EQ(repaints, joined + 2);
  // The same value again: no change, so no further repaint.
  e->Position()->Y()->SetValue(0.25f);
  EXPECT_EQ(repaints, joined + 2);
  // A buffer of 2 by 2 pixels filled with 7. The last pixel must still be 7 after Render, as the
  // basic element leaves it alone.
  std::vector<Cardinal> px(4, 7);
  e->Render(px.data(), 2, 2);
  EXPECT_EQ(px[3], 7u);
}

}  // namespace
