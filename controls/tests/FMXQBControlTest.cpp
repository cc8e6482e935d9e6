// The FMX control base, the converters and the canvas abstraction on FMX.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

#include "controls/FMX.QBControl.h"
#include "platform/fmx/Forms.h"
#include "platform/vcl/Resources.h"
#include "rtl/Filer.h"

namespace {

struct QBControlFixture : ::testing::Test {
  // SetUp runs before each test of this fixture, so EnsureApp is called many times in one process
  // and has to put up with being repeated.
  void SetUp() override { fmx::EnsureApp(); }
};

// A control whose virtual hooks leave traces the tests can read. Both wheel hooks return false,
// meaning the wheel was not consumed, so the wheel test can check that the handled flag ends up
// false.
class TQBCCProbe : public TQBCustomControl {
  FV_CLASS(TQBCCProbe, TQBCustomControl)
  explicit TQBCCProbe(TComponent* AOwner) : TQBCustomControl(AOwner) {}
  std::vector<String> Log;
  int Notified = 0;
  bool Contained = false;
  // Starts away from zero on purpose: in the streaming test a zero that got lost on the way would
  // show up as 1.5.
  Single Gain = 1.5f;
  String Caption;
  Single GetGain() const { return Gain; }
  void SetGain(Single V) { Gain = V; }
  bool DoMouseWheelDown(fmx::TShiftState, const TQBPoint& P) override {
    Log.push_back("down " + std::to_string(P.X) + "," + std::to_string(P.Y));
    return false;
  }
  bool DoMouseWheelUp(fmx::TShiftState, const TQBPoint& P) override {
    Log.push_back("up " + std::to_string(P.X) + "," + std::to_string(P.Y));
    return false;
  }
  void NotifyProp() override { ++Notified; }
  // Replaces the base control's own answer with a flag, so a test can combine "contained" freely
  // with entering, moving and leaving.
  bool IsContained() override { return Contained; }
};
// Gain is published through its getter and setter, Caption directly as a field, so both kinds of
// published property take part when Assign copies them.
FV_PUBLISHED(TQBCCProbe, .Prop("Gain", &TQBCCProbe::GetGain, &TQBCCProbe::SetGain)
                             .Prop("Caption", &TQBCCProbe::Caption))

class TQBCCRoot : public fmx::TForm {
  FV_CLASS(TQBCCRoot, fmx::TForm)
  explicit TQBCCRoot(TComponent* AOwner) : fmx::TForm(AOwner) {}
};
FV_PUBLISHED(TQBCCRoot, )

template <class T>
using QBCCOwned = std::unique_ptr<T, TObjectFree>;

TEST_F(QBControlFixture, ConvertersRoundToNearestAndNormaliseRectangles) {
  struct Row {
    Single X, Y;
    Integer WantX, WantY;
  };
  // The last two rows hold the ties, which go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and
  // -0.5 gives 0. Rounding halves away from zero would give 3, 4 and -1 instead.
  for (const Row& r : {Row{1.4f, -1.4f, 1, -1}, Row{1.6f, -1.6f, 2, -2}, Row{2.5f, 3.5f, 2, 4}, Row{-0.5f, 0.5f, 0, 0}}) {
    SCOPED_TRACE(std::to_string(r.X) + "," + std::to_string(r.Y));
    const TQBPoint p = QBMakePoint(QBMakeMousePoint(r.X, r.Y));
    EXPECT_EQ(p.X, r.WantX);
    EXPECT_EQ(p.Y, r.WantY);
  }
  EXPECT_EQ(QBMakeRectF(10, 20, 1, 2), fmx::RectF(1, 2, 10, 20));
  // Only top and bottom are exchanged here, while the line above has both axes reversed, so each
  // axis must be put in order by itself.
  EXPECT_EQ(QBMakeRectF(QBMakeRect(1, 20, 10, 2)), fmx::RectF(1, 2, 10, 20));
  EXPECT_EQ(QBMakePointF(QBMakePoint(3, 4)), fmx::PointF(3, 4));
}

TEST_F(QBControlFixture, MousePositionTable) {
  struct Row {
    const char* Name;
    // These flags are steps to perform rather than final states: Moved also enters first, and
    // leaves again afterwards unless Entered is set.
    bool Contained, Entered, Moved, Designing;
    Single WantX, WantY;
  };
  const Row rows[] = {
      {"never moved, not inside", false, false, false, false, -1000, -1000},
      {"contained, never moved", true, false, false, false, -10000, -10000},
      {"inside, never moved", false, true, false, false, -10000, -10000},
      {"inside and moved", false, true, true, false, 7.25f, 8.75f},
      {"moved but left", false, false, true, false, -1000, -1000},
      {"contained and moved", true, false, true, false, 7.25f, 8.75f},
      {"designing: moves not kept", true, false, true, true, -10000, -10000},
  };
  // Three outcomes are possible: -1000 when the mouse is neither inside nor contained, -10000 when
  // it is but no move has been stored, and otherwise the last position. That position comes back
  // as 7.25 and 8.75, so it is kept unrounded.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    QBCCOwned<TQBCCProbe> c(Create<TQBCCProbe>(nullptr));
    c->Contained = r.Contained;
    if (r.Designing)
      c->SetDesigning(true);
    // A move is always preceded by an enter, even in the rows that end up outside.
    if (r.Entered || r.Moved)
      c->DoMouseEnter();
    if (r.Moved)
      c->MouseMove({}, 7.25f, 8.75f);
    // Leaving after the move separates the last cases: the stored position still counts for a
    // contained control, but an uncontained one falls back to -1000.
    if (!r.Entered && r.Moved)
      c->DoMouseLeave();
    EXPECT_EQ(c->GetMouseCursorPos(), fmx::PointF(r.WantX, r.WantY));
  }
}

TEST_F(QBControlFixture, WheelTableGoesDownOnlyBelowZeroAndAlwaysReachesTheInheritedHandling) {
  struct Row {
    Integer Delta;
    const char* Want;
  };
  // The rows at -1 and 0 pin the boundary: a delta of zero counts as up, and the size of the delta
  // does not matter.
  for (const Row& r : {Row{-120, "down 3,4"}, Row{-1, "down 3,4"}, Row{0, "up 3,4"}, Row{120, "up 3,4"}}) {
    SCOPED_TRACE(r.Delta);
    QBCCOwned<TQBCCProbe> c(Create<TQBCCProbe>(nullptr));
    c->DoMouseEnter();
    // The hooks receive the last mouse position converted to integers, so a move has to come
    // before the wheel call.
    c->MouseMove({}, 2.6f, 3.5f);  // rounds to (3, 4)
    // Starts as true so that the false expected below can only come from the handler having run
    // and having been given false.
    bool seenHandled = true;
    int inherited = 0;
    // The event stands for the inherited handling. It must fire once for each wheel call, after
    // the probe's hook has declined, and see the flag not yet set.
    c->OnMouseWheel = fmx::TMouseWheelEvent([&](TObject*, fmx::TShiftState, Integer, bool& H) {
      ++inherited;
      seenHandled = H;
    });
    bool handled = true;  // overwritten
    c->MouseWheel({}, r.Delta, handled);
    // Exactly one hook may run per call. ASSERT is used because the next line reads the first
    // entry.
    ASSERT_EQ(c->Log.size(), 1u);
    EXPECT_EQ(c->Log[0], r.Want);
    EXPECT_EQ(inherited, 1);
    EXPECT_FALSE(seenHandled);
    EXPECT_FALSE(handled);
  }
}

TEST_F(QBControlFixture, LockTimerAndAssign) {
  // The root owns both probes and frees them with itself, which is why a and b are plain pointers.
  QBCCOwned<TQBCCRoot> root(Create<TQBCCRoot>(nullptr));
  auto* a = Create<TQBCCProbe>(root.get());
  a->SetName("A");
  auto* b = Create<TQBCCProbe>(root.get());
  b->SetName("B");
  // The lock's change callback is the control's own NotifyProp.
  Single field = 0;
  // Setter stores the value, reports whether it changed, and notifies only on a change. The second
  // call passes the same 2.0, returns false and leaves the count at 1.
  EXPECT_TRUE(a->Lock()->Setter(field, 2.0f));
  EXPECT_FALSE(a->Lock()->Setter(field, 2.0f));
  EXPECT_EQ(a->Notified, 1);
  // The mouse timer: owned, disabled, 100 ms; a leave disables it again.
  ASSERT_NE(a->MouseTimer(), nullptr);
  EXPECT_EQ(a->MouseTimer()->Owner(), a);
  EXPECT_FALSE(a->MouseTimer()->Enabled());
  EXPECT_EQ(a->MouseTimer()->Interval(), 100u);
  // Switched on by hand, since the timer starts disabled and the leave below would otherwise have
  // nothing to undo.
  a->MouseTimer()->SetEnabled(true);
  a->DoMouseLeave();
  EXPECT_FALSE(a->MouseTimer()->Enabled());
  // Assign copies published properties but keeps the name.
  b->SetGain(0.25f);
  b->Caption = "copied";
  b->SetVisible(false);
  // The values set on b differ from a's, whose Gain is still 1.5, so the checks below cannot pass
  // without a real copy. The name has to stay because both probes share one owner, where component
  // names must be unique.
  a->Assign(b);
  EXPECT_EQ(a->Name(), "A");
  EXPECT_EQ(a->GetGain(), 0.25f);
  EXPECT_EQ(a->Caption, "copied");
  EXPECT_FALSE(a->Visible());
  // Anything else: the inherited assignment, which refuses.
  QBCCOwned<fmx::TBrush> brush(Create<fmx::TBrush>());
  EXPECT_THROW(a->Assign(brush.get()), EConvertError);
}

TEST_F(QBControlFixture, FloatsAreWrittenOnlyForZeroFloatsAndReadBack) {
  // The reader creates child components from the class names in the text, so the classes must be
  // registered before anything is read back.
  RegisterClasses({&TQBCCRoot::StaticClassInfo(), &TQBCCProbe::StaticClassInfo()});
  QBCCOwned<TQBCCRoot> root(Create<TQBCCRoot>(nullptr));
  root->SetName("Root");
  auto* c = Create<TQBCCProbe>(root.get());
  c->SetName("Probe");
  c->SetParent(root.get());
  c->SetBounds(5, 6, 30, 20);
  EXPECT_EQ(WriteComponentToText(root.get()).find("_Floats"), String::npos);
  // With Gain at 1.5 the text held no _Floats entry; at 0 it must hold one. A newly created probe
  // starts at 1.5, so a zero missing from the text would be read back as 1.5.
  c->SetGain(0);
  const String text = WriteComponentToText(root.get());
  EXPECT_NE(text.find("_Floats"), String::npos) << text;
  QBCCOwned<TQBCCRoot> back(Create<TQBCCRoot>(nullptr));
  ReadComponentFromText(text, back.get());
  // The child belongs to the form it was read into, so it is looked up by its streamed name. The
  // cast also checks that the registered class was the one created.
  auto* c2 = dynamic_cast<TQBCCProbe*>(back->FindComponent("Probe"));
  ASSERT_NE(c2, nullptr);
  EXPECT_EQ(c2->GetGain(), 0.0f);  // not left at its 1.5
  EXPECT_EQ(c2->Width(), 30);
  EXPECT_EQ(c2->Parent(), back.get());
}

// ----------------------------------------------------------- the canvas
struct QBCanvasPicture {
  // Owns the bitmap and keeps its scene open for the whole life of the object, so the tests draw
  // and read pixels between BeginScene and EndScene. Declare it before any canvas wrapper: locals
  // are destroyed in reverse order, and the wrapper still has to put the matrix back on a living
  // canvas.
  QBCCOwned<fmx::TBitmap> Bitmap;
  explicit QBCanvasPicture(Integer W = 24, Integer H = 24) : Bitmap(Create<fmx::TBitmap>(W, H)) {
    Bitmap->Canvas()->BeginScene();
    // Opaque white is the background each test compares with; any other value counts as something
    // drawn.
    Bitmap->Canvas()->Clear(0xFFFFFFFF);
  }
  ~QBCanvasPicture() { Bitmap->Canvas()->EndScene(); }
  fmx::TCanvas* C() const { return Bitmap->Canvas(); }
  fmx::TAlphaColor At(Integer X, Integer Y) const { return Bitmap->GetPixel(X, Y); }
};

// Takes bits 8 to 15 of an AARRGGBB value. Red or blue ink has no green, so over white this
// channel falls from 255 towards 0 as coverage grows, which makes it a measure of antialiasing.
Integer QBCanvasGreen(fmx::TAlphaColor C) { return (C >> 8) & 0xFF; }

TEST_F(QBControlFixture, CanvasImplShiftsHalfAPixelAndPutsTheMatrixBack) {
  QBCanvasPicture pic;
  // A start other than the identity tells a true restore from a mere reset. The wrapper takes 0.5
  // off each offset, so 3 and 4 become 2.5 and 3.5.
  const fmx::TMatrix start = fmx::TMatrix::CreateTranslation(3, 4);
  pic.C()->SetMatrix(start);
  {
    // The inner scope ends the wrapper's life, and its destructor puts the matrix back before the
    // final check.
    QBCCOwned<TQBCanvasImpl> impl(Create<TQBCanvasImpl>(pic.C()));
    EXPECT_EQ(pic.C()->Matrix().m31, 2.5f);
    EXPECT_EQ(pic.C()->Matrix().m32, 3.5f);
    EXPECT_EQ(impl->GetFontColor(), static_cast<TColor>(0xFF000000u));
  }
  EXPECT_EQ(pic.C()->Matrix(), start);
}

TEST_F(QBControlFixture, RectangleAndFillRectEdgesUnderTheHalfPixelShift) {
  QBCanvasPicture pic;
  QBCCOwned<TQBCanvasImpl> impl(Create<TQBCanvasImpl>(pic.C()));
  impl->GetPen()->SetColor(static_cast<TColor>(0xFF000000u));
  impl->GetBrush()->SetColor(static_cast<TColor>(0xFFFF0000u));
  // Rectangle(2, 2, 12, 12): the FMX rectangle (2, 2, 11, 11), drawn at
  // (1.5 .. 10.5): outline on pixels 1 and 10, fill on 2 .. 9.
  impl->Rectangle(2, 2, 12, 12);
  struct Row {
    Integer X, Y;
    fmx::TAlphaColor Want;
  };
  // A pen one pixel wide centred on 1.5 covers 1.0 to 2.0, exactly pixel 1, and at 10.5 exactly
  // pixel 10. That is why the outline can be compared for equality, and why pixels 0 and 11 must
  // stay white.
  for (const Row& r : {Row{1, 5, 0xFF000000}, Row{10, 5, 0xFF000000}, Row{5, 1, 0xFF000000}, Row{5, 10, 0xFF000000},
                       Row{1, 1, 0xFF000000}, Row{10, 10, 0xFF000000}, Row{2, 5, 0xFFFF0000}, Row{9, 9, 0xFFFF0000},
                       Row{0, 5, 0xFFFFFFFF}, Row{11, 5, 0xFFFFFFFF}, Row{5, 11, 0xFFFFFFFF}}) {
    SCOPED_TRACE(std::to_string(r.X) + "," + std::to_string(r.Y));
    EXPECT_EQ(pic.At(r.X, r.Y), r.Want);
  }
  // FillRect(2, 14, 12, 24): fills (3, 15, 12, 24), drawn at (2.5 .. 11.5):
  // pixels 3 .. 10 whole, 2 and 11 half covered.
  impl->FillRect(QBMakeRect(2, 14, 12, 24));
  EXPECT_EQ(pic.At(3, 19), 0xFFFF0000u);
  EXPECT_EQ(pic.At(10, 19), 0xFFFF0000u);
  // Half red over white leaves green at about 127.5; the tolerance allows for the rasteriser's
  // rounding. Row 19 lies well inside the filled height, so only the left and right edges have an
  // effect here.
  EXPECT_NEAR(QBCanvasGreen(pic.At(2, 19)), 128, 4);
  EXPECT_NEAR(QBCanvasGreen(pic.At(11, 19)), 128, 4);
  EXPECT_EQ(pic.At(1, 19), 0xFFFFFFFFu);
  EXPECT_EQ(pic.At(12, 19), 0xFFFFFFFFu);
}

TEST_F(QBControlFixture, SetPixelUsesThePenNotItsColourArgument) {
  QBCanvasPicture pic(10, 10);
  QBCCOwned<TQBCanvasImpl> impl(Create<TQBCanvasImpl>(pic.C()));
  impl->GetPen()->SetColor(static_cast<TColor>(0xFF0000FFu));
  impl->SetPixel(5, 5, static_cast<TColor>(0xFF00FF00u));
  EXPECT_EQ(pic.At(4, 4), 0xFF0000FFu);  // (5, 5) shifted half a pixel up and left
  // Looks for the colour passed as argument: green at 0xFF with blue at 0. White passes because
  // its blue is 0xFF, and the blue pen passes because its green is 0.
  for (Integer y = 0; y < 10; ++y)
    for (Integer x = 0; x < 10; ++x)
      EXPECT_EQ(QBCanvasGreen(pic.At(x, y)) == 0xFF && (pic.At(x, y) & 0xFF) == 0, false);
}

TEST_F(QBControlFixture, TextOutAtNinetyDegreesTurnsAboutItsCorner) {
  QBCanvasPicture pic(80, 80);
  QBCCOwned<TQBCanvasImpl> impl(Create<TQBCanvasImpl>(pic.C()));
  impl->GetFont()->SetSize(14);
  // Taken after the wrapper was created, so it already contains the half-pixel shift. TextOut must
  // return to this matrix, not to the one from before the wrapper.
  const fmx::TMatrix before = pic.C()->Matrix();
  impl->SetFontAngle(90);
  impl->TextOut(30, 60, "Hello");
  EXPECT_EQ(pic.C()->Matrix(), before);
  EXPECT_EQ(pic.C()->Fill()->Color(), 0xFFFFFFFFu);  // the fill brush came back
  // At ninety degrees the text's width runs up the picture and its height to the right, so w
  // bounds y and h bounds x in the loop below.
  const Integer w = impl->TextWidth("Hello"), h = impl->TextHeight("Hello");
  int ink = 0, outside = 0;
  for (Integer y = 0; y < 80; ++y)
    for (Integer x = 0; x < 80; ++x) {
      // Even a faintly tinted edge pixel counts as ink, so the box below leaves two pixels of
      // slack on the left and at the top.
      if (pic.At(x, y) == 0xFFFFFFFFu)
        continue;
      // Upwards from (30, 60) (shifted half a pixel), the glyphs' height to the right.
      if (x >= 28 && x <= 30 + h && y >= 58 - w && y <= 60)
        ++ink;
      else
        ++outside;
    }
  // The lower limit keeps the test from passing when nothing was drawn at all, as the outside
  // count would then be 0 too.
  EXPECT_GT(ink, 20);
  EXPECT_EQ(outside, 0);
  // The angle goes back to 0 with a display font.
  QBCCOwned<TTRDisplayFont> f(Create<TTRDisplayFont>());
  f->SetColor(0xFF102030);
  impl->SetFromDisplayFont(f.get());
  EXPECT_EQ(impl->FontAngle(), 0);
  EXPECT_EQ(impl->GetFontColor(), static_cast<TColor>(0xFF102030u));
}

TEST_F(QBControlFixture, TextOutBeyondTheAbsoluteLimitDrawsNothing) {
  QBCanvasPicture pic(40, 40);
  // Moves x = 10005 to about pixel 5, inside the 40-pixel bitmap, so text that was drawn by
  // mistake would be visible. It has to be set before the wrapper is created, because the wrapper
  // builds its shift on the matrix it finds.
  pic.C()->SetMatrix(fmx::TMatrix::CreateTranslation(-10000, 0));
  QBCCOwned<TQBCanvasImpl> impl(Create<TQBCanvasImpl>(pic.C()));
  impl->TextOut(10005, 10, "Wide");  // right edge 10000 lies left of X
  pic.C()->SetMatrix(fmx::TMatrix::Identity());
  for (Integer y = 0; y < 40; ++y)
    for (Integer x = 0; x < 40; ++x)
      ASSERT_EQ(pic.At(x, y), 0xFFFFFFFFu);
}

TEST_F(QBControlFixture, PenAndBrushStylesFromBrushKinds) {
  QBCanvasPicture pic(4, 4);
  QBCCOwned<TQBCanvasImpl> impl(Create<TQBCanvasImpl>(pic.C()));
  struct Row {
    fmx::TBrushKind Kind;
    TQBPenStyle Want;
  };
  for (const Row& r : {Row{fmx::bkNone, qpsClear}, Row{fmx::bkSolid, qpsSolid}, Row{fmx::bkGradient, qpsSolid},
                       Row{fmx::bkBitmap, qpsSolid}}) {
    SCOPED_TRACE(r.Kind);
    // The kinds are set directly on the canvas and read through the wrapper, so its pen and brush
    // must look at the canvas's current stroke and fill and not keep a copy.
    pic.C()->Stroke()->SetKind(r.Kind);
    pic.C()->Fill()->SetKind(r.Kind);
    EXPECT_EQ(impl->GetPen()->GetStyle(), r.Want);
    // Compares numbers across two enumerations, so the clear and solid members of the brush styles
    // must keep the same values as those of the pen styles.
    EXPECT_EQ(static_cast<int>(impl->GetBrush()->GetStyle()), static_cast<int>(r.Want));
  }
  impl->GetPen()->SetStyle(qpsDashDot);  // any other style: solid
  EXPECT_EQ(pic.C()->Stroke()->Kind(), fmx::bkSolid);
  impl->GetBrush()->SetStyle(qbsClear);
  EXPECT_EQ(pic.C()->Fill()->Kind(), fmx::bkNone);
  impl->SetStrokeThickness(3);
  EXPECT_EQ(impl->GetStrokeThickness(), 3);
  impl->SetStrokeDash(qsdDot);
  EXPECT_EQ(pic.C()->StrokeDash(), fmx::sdDot);
  impl->ResetDash();
  EXPECT_EQ(impl->GetStrokeDash(), qsdSolid);
  QBCCOwned<TTRDisplayPen> pen(Create<TTRDisplayPen>(fmx::bkSolid, static_cast<TColor>(0xFF00FF00u)));
  pen->SetWidth(4);
  pen->SetDash(qsdDash);
  // One call carries over colour, width and dash together, replacing the thickness of 3 and the
  // solid dash left by the steps above.
  impl->SetFromDisplayPen(pen.get());
  EXPECT_EQ(pic.C()->Stroke()->Color(), 0xFF00FF00u);
  EXPECT_EQ(impl->GetStrokeThickness(), 4);
  EXPECT_EQ(impl->GetStrokeDash(), qsdDash);
}

TEST_F(QBControlFixture, CanvasSaveResetsStateAndTheShiftedMatrix) {
  QBCanvasPicture pic(4, 4);
  QBCCOwned<TQBCanvasImpl> impl(Create<TQBCanvasImpl>(pic.C()));
  const fmx::TMatrix shifted = pic.C()->Matrix();
  {
    // The state is captured on construction and restored when the last reference goes at the end
    // of the block. The matrix to return to is the shifted one, since the save was made while the
    // wrapper was active.
    Ref<IQBCanvasSave> save(new TQBCanvasSave(impl.get()));
    pic.C()->Fill()->SetColor(0xFF123456);
    pic.C()->SetMatrix(fmx::TMatrix::CreateScaling(2, 2));
  }
  EXPECT_EQ(pic.C()->Fill()->Color(), 0xFFFFFFFFu);
  EXPECT_EQ(pic.C()->Matrix(), shifted);
}

// A canvas that records the calls the marker drawer makes.
class TQBMarkerRecorder : public TQBCanvas {
public:
  // One text entry per drawing call, in call order, so the order in which the drawer emits its
  // shapes is part of what is tested.
  std::vector<String> Calls;
  static String P(Integer X, Integer Y) { return std::to_string(X) + "," + std::to_string(Y); }
  // The marker drawer gets null if it asks this canvas for a pen, brush or font, so it has to
  // manage with the shape calls alone.
  TQBCanvasPen* GetPen() override { return nullptr; }
  TQBCanvasBrush* GetBrush() override { return nullptr; }
  TQBCanvasFont* GetFont() override { return nullptr; }
  TObject* GetCanvas() override { return nullptr; }
  TColor GetFontColor() override { return 0; }
  void SetFontColor(TColor) override {}
  NativeUInt GetHandle() override { return 0; }
  void SetHandle(NativeUInt) override {}
  Integer GetStrokeThickness() override { return 1; }
  void SetStrokeThickness(Integer) override {}
  TQBStrokeDash GetStrokeDash() override { return qsdSolid; }
  void SetStrokeDash(TQBStrokeDash) override {}
  void SetPixel(Integer X, Integer Y, TColor) override { Calls.push_back("pixel " + P(X, Y)); }
  void Ellipse(const TQBRect& R) override { Calls.push_back("ellipse " + P(R.Left, R.Top) + " " + P(R.Right, R.Bottom)); }
  // The overloads taking four integers record nothing. A drawer that switched to them would fail
  // the table by a missing entry.
  void Ellipse(Integer, Integer, Integer, Integer) override {}
  void Rectangle(const TQBRect& R) override { Calls.push_back("rect " + P(R.Left, R.Top) + " " + P(R.Right, R.Bottom)); }
  void Rectangle(Integer, Integer, Integer, Integer) override {}
  void FillRect(const TQBRect&) override {}
  void DrawFocusRect(const TQBRect&) override {}
  void Polygon(const std::vector<TQBPoint>& Points) override {
    String s = "polygon";
    for (const TQBPoint& p : Points)
      s += " " + P(p.X, p.Y);
    Calls.push_back(s);
  }
  // Extends the entry begun by MoveTo, so one entry holds a whole line. MoveTo must come first,
  // because back() on an empty vector is undefined.
  void LineTo(Integer X, Integer Y) override { Calls.back() += " " + P(X, Y); }
  void MoveTo(Integer X, Integer Y) override { Calls.push_back("line " + P(X, Y)); }
  TQBSize TextExtent(const String&) override { return {}; }
  Integer TextWidth(const String&) override { return 0; }
  Integer TextHeight(const String&) override { return 0; }
  void TextOut(Integer, Integer, const String&) override {}
  void ExcludeClipRect(Integer, Integer, Integer, Integer) override {}
  void ResetClipRect() override {}
  void SelectClipRgn(NativeUInt) override {}
  void SetFontAngle(Integer) override {}
  void SetFromDisplayPen(TPersistent*) override {}
  void SetFromDisplayBrush(TPersistent*) override {}
  void SetFromDisplayFont(TPersistent*) override {}
  void ResetDash() override {}
};

TEST(QBMarkerDrawer, ShapesTable) {
  struct Row {
    int Shape;
    Cardinal Size;
    // Added to Size to give the reach from the centre for several shapes: with 2 and 1 the ellipse
    // goes 3 to the left of 10, to 7, and 3 plus 1 to the right, to 14. The extra 1 is there
    // because right and bottom are exclusive.
    Integer Extra;
    // Exchanges x and y of the points, so shape 7 with its tip at 10,19 gets it at 19,10. Shapes 9
    // and 10 also trade directions: 9 transposed has its tip at 20,11, which is the plain shape 10
    // with its coordinates exchanged, and the other way round.
    bool Transposed;
    // An empty list, as for shape 13, means that the drawer must make no recorded call.
    std::vector<String> Want;
  };
  // X = 10, Y = 20 (exchanged when transposed).
  const Row rows[] = {
      {1, 2, 1, false, {"ellipse 7,17 14,24"}},
      {2, 0, 0, false, {"rect 10,20 11,21"}},
      {2, 0, 0, true, {"rect 20,10 21,11"}},
      {3, 2, 0, false, {"polygon 10,18 8,20 10,22 12,20"}},
      {4, 2, 1, false, {"line 10,17 10,23", "line 7,20 13,20"}},
      {5, 2, 1, false, {"line 7,17 13,23", "line 13,17 7,23"}},
      {6, 1, 0, false, {"line 10,19 10,22", "line 9,20 12,20", "line 9,19 12,22", "line 11,19 8,22"}},
      {7, 2, 1, false, {"polygon 10,19 7,25 13,25"}},
      {7, 2, 1, true, {"polygon 19,10 25,7 25,13"}},
      {8, 2, 1, false, {"polygon 10,21 7,15 13,15"}},
      {8, 2, 1, true, {"polygon 21,10 15,7 15,13"}},
      {9, 2, 1, false, {"polygon 9,20 15,17 15,23"}},
      {9, 2, 1, true, {"polygon 20,11 17,5 23,5"}},
      {10, 2, 1, false, {"polygon 11,20 5,17 5,23"}},
      {10, 2, 1, true, {"polygon 20,9 17,15 23,15"}},
      {11, 2, 1, false, {"line 7,20 13,20"}},
      {11, 2, 1, true, {"line 20,7 20,13"}},
      {12, 2, 1, false, {"line 10,17 10,23"}},
      {12, 2, 1, true, {"line 17,10 23,10"}},
      {13, 2, 1, false, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("shape " + std::to_string(r.Shape) + (r.Transposed ? " transposed" : ""));
    // A new recorder for each row, since the recorded calls pile up and would leak into the next
    // comparison.
    std::unique_ptr<TQBMarkerRecorder, TObjectFree> c(Create<TQBMarkerRecorder>());
    TRDisplayMarkerDrawSize(c.get(), 10, 20, static_cast<TTRDisplayMarkerShape>(r.Shape), r.Size, r.Extra, r.Transposed);
    EXPECT_EQ(c->Calls, r.Want);
  }
}

// ----------------------------------------------------------- appearance objects
TEST_F(QBControlFixture, AppearanceObjectsReportOnlyChanges) {
  int changes = 0;
  QBCCOwned<TTRDisplayPen> pen(Create<TTRDisplayPen>());
  // Counts only notifications that name the pen itself as sender.
  pen->OnChanged = TNotifyEvent([&](TObject* s) { changes += s == pen.get(); });
  // Width 1 and a solid dash are what a new pen already has, so these two calls stay silent; only
  // width 2 and the dotted dash are counted.
  pen->SetWidth(1);
  pen->SetWidth(2);
  pen->SetDash(qsdSolid);
  pen->SetDash(qsdDot);
  EXPECT_EQ(changes, 2);
  QBCCOwned<TTRDisplayFont> font(Create<TTRDisplayFont>());
  font->SetUniSize(8);
  EXPECT_EQ(font->Size(), 12);

  // Declared before the label and the optional pen, which work with its lock, so that it is
  // destroyed after them.
  QBCCOwned<TQBCCProbe> owner(Create<TQBCCProbe>(nullptr));
  int labelChanges = 0;
  QBCCOwned<TTROptionalLabel> label(Create<TTROptionalLabel>(
      owner.get(), owner->Lock(), TQBPersistentNotify::TNotify([&](TObject*) { ++labelChanges; })));
  EXPECT_EQ(label->Font()->Family(), "Arial");
  EXPECT_EQ(label->Font()->Size(), 12);
  EXPECT_EQ(label->Font()->Color(), 0xFFFFFFFFu);
  EXPECT_TRUE(label->Visible());
  // Sets the values the label already has, which must not notify.
  label->SetVisible(true);
  label->SetText("");
  EXPECT_EQ(labelChanges, 0);
  label->SetVisible(false);
  label->SetText("T");
  // The third change comes from the nested font: the label has to pass its font's changes on to
  // its own callback.
  label->Font()->SetColor(0xFF000000);
  EXPECT_EQ(labelChanges, 3);

  int penChanges = 0;
  QBCCOwned<TQBOptionalPenProperty> opt(Create<TQBOptionalPenProperty>(
      owner.get(), owner->Lock(), TQBPersistentNotify::TNotify([&](TObject*) { ++penChanges; })));
  EXPECT_EQ(opt->Pen()->Color(), 0xFF000000u);
  opt->Pen()->SetWidth(3);
  EXPECT_EQ(penChanges, 1);
}

// Assigning a display pen or font copies what it adds to its FMX base too
// (a pen's width and dash, a font's colour), as the optional objects' setters
// and the published-property copy of Assign do.
TEST_F(QBControlFixture, AppearanceObjectsAssignWhatTheyAdd) {
  QBCCOwned<TQBCCProbe> owner(Create<TQBCCProbe>(nullptr));
  int penChanges = 0;
  QBCCOwned<TQBOptionalPenProperty> opt(Create<TQBOptionalPenProperty>(
      owner.get(), owner->Lock(), TQBPersistentNotify::TNotify([&](TObject*) { ++penChanges; })));
  QBCCOwned<TTRDisplayPen> pen(Create<TTRDisplayPen>(fmx::bkSolid, static_cast<TColor>(0xFF0000FFu)));
  pen->SetWidth(3);
  pen->SetDash(qsdDot);
  // Copies the values into the property's own pen. Colour, width and dash arrive as a single
  // notification, not one for each.
  opt->SetPen(pen.get());
  EXPECT_EQ(opt->Pen()->Color(), 0xFF0000FFu);
  EXPECT_EQ(opt->Pen()->Width(), 3);
  EXPECT_EQ(opt->Pen()->Dash(), qsdDot);
  EXPECT_EQ(penChanges, 1);

  QBCCOwned<TTROptionalLabel> label(
      Create<TTROptionalLabel>(owner.get(), owner->Lock(), TQBPersistentNotify::TNotify([](TObject*) {})));
  QBCCOwned<TTRDisplayFont> font(Create<TTRDisplayFont>());
  font->SetFamily("DejaVu Sans");
  font->SetColor(0xFF102030);
  label->SetFont(font.get());
  EXPECT_EQ(label->Font()->Family(), "DejaVu Sans");
  EXPECT_EQ(label->Font()->Color(), 0xFF102030u);
}

// ----------------------------------------------------------- the image strip
String QBStripDib(Integer W, Integer H, bool Truncate) {
  // A 40-byte bitmap info header, zero except for the fields set below; the pixels follow
  // directly. At 32 bits per pixel there is no palette and rows need no padding.
  String d(40, '\0');
  // Writes the lowest n bytes of v, least significant first, as the format requires: 32 in two
  // bytes becomes 0x20, 0x00.
  auto put = [&](std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i)
      d[at + i] = static_cast<char>(v >> (8 * i));
  };
  put(0, 40, 4);
  put(4, static_cast<std::uint32_t>(W), 4);
  put(8, static_cast<std::uint32_t>(H), 4);  // bottom-up
  put(12, 1, 2);
  put(14, 32, 2);
  // A positive height means the bottom row is stored first, so y counts down.
  for (Integer y = H - 1; y >= 0; --y)
    for (Integer x = 0; x < W; ++x) {
      // Each pixel carries its own position, the column in green and the row in blue, so a wrong
      // offset or a flipped image shows in the value.
      const std::uint32_t px = 0xFF000000u | (static_cast<std::uint32_t>(x) << 8) | static_cast<std::uint32_t>(y);
      for (int i = 0; i < 4; ++i)
        d.push_back(static_cast<char>(px >> (8 * i)));
    }
  // Drops the last two pixels while the header still promises them: 64 by 4 needs 1064 bytes and
  // only 1056 remain.
  if (Truncate)
    d.resize(d.size() - 8);
  return d;
}

TEST_F(QBControlFixture, ImageStripLoadsChecksAndCopies) {
  // Static because a registered resource refers to these bytes and does not own them; they must
  // outlive the test.
  static const String strip = QBStripDib(64, 4, false);
  static const String cut = QBStripDib(64, 4, true);
  vcl::RegisterResource("QBSTRIPTEST", strip);
  vcl::RegisterResource("QBSTRIPCUT", cut);
  // Each image is 16 wide and 4 high, so a strip 64 wide holds 64 / 16 = 4 images.
  QBCCOwned<TQBImageList> list(Create<TQBImageList>(16, 4));
  EXPECT_TRUE(list->LoadResourceBitmap(0, "QBSTRIPTEST", 0));
  EXPECT_EQ(list->Count(), 4);
  QBCCOwned<fmx::TBitmap> img(Create<fmx::TBitmap>(16, 4));
  list->GetBitmap(2, img.get());
  EXPECT_EQ(img->GetPixel(0, 0), 0xFF002000u);  // column 32 of the strip, top row
  // Image 2 starts at column 2 * 16 = 32; its last column is 32 + 15 = 47, or 0x2F, in row 3.
  EXPECT_EQ(img->GetPixel(15, 3), 0xFF002F03u);
  QBCCOwned<fmx::TBitmap> wrong(Create<fmx::TBitmap>(15, 4));
  // Valid indexes run from 0 to Count - 1, so 4 is the first one too high.
  EXPECT_THROW(list->GetBitmap(4, img.get()), ERangeError);
  EXPECT_THROW(list->GetBitmap(-1, img.get()), ERangeError);
  EXPECT_THROW(list->GetBitmap(0, wrong.get()), EInvalidOperation);
  EXPECT_THROW(list->ReplaceMasked(0, wrong.get(), 0), EInvalidOperation);
  // The picture still holds image 2, so image 0 must afterwards show column 47, where it had
  // column 15 before.
  list->ReplaceMasked(0, img.get(), 0);
  QBCCOwned<fmx::TBitmap> back(Create<fmx::TBitmap>(16, 4));
  list->GetBitmap(0, back.get());
  EXPECT_EQ(back->GetPixel(15, 3), 0xFF002F03u);
  // Caught by hand because the message matters too: it has to name the resource that failed.
  try {
    list->LoadResourceBitmap(0, "QBSTRIPCUT", 0);
    ADD_FAILURE() << "a truncated resource loaded";
  } catch (EInvalidGraphic& e) {
    EXPECT_NE(e.Message.find("QBSTRIPCUT"), String::npos);
  }
  // The four images loaded earlier are gone, so a failed load leaves the list empty rather than
  // with its old contents.
  EXPECT_EQ(list->Count(), 0);
  EXPECT_THROW(list->LoadResourceBitmap(0, "QBSTRIPNONE", 0), EResNotFound);
  // The image count comes from dividing by the image width, so a width of 0 must be refused with
  // an exception before that.
  QBCCOwned<TQBImageList> zero(Create<TQBImageList>(0, 4));
  EXPECT_THROW(zero->LoadResourceBitmap(0, "QBSTRIPTEST", 0), EInvalidOperation);
}

// The header's height is signed (below 0: rows top-down); one whose rows
// cannot be there is refused as truncated, the most negative included (its
// magnitude does not fit an Integer).
TEST_F(QBControlFixture, ImageStripTakesTopDownRowsAndRefusesImpossibleHeights) {
  struct Row {
    const char* Name;
    Integer Height;
    bool Loads;
  };
  const Row rows[] = {
      {"top-down", -4, true},
      {"most negative", std::numeric_limits<Integer>::min(), false},
      {"largest", std::numeric_limits<Integer>::max(), false},
  };
  static std::deque<String> dibs;  // resources refer to their bytes
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    String dib = QBStripDib(64, 4, false);
    // Overwrites only the height at offset 8, least significant byte first: -4 becomes FC FF FF
    // FF. The pixel data stays as it was, stored from row 3 down to row 0.
    for (int i = 0; i < 4; ++i)
      dib[8 + i] = static_cast<char>(static_cast<std::uint32_t>(row.Height) >> (8 * i));
    // A deque keeps references to its existing elements valid when it grows at the end. A vector
    // could move the strings and leave the earlier resources pointing at freed memory.
    dibs.push_back(dib);
    const String name = std::string("QBSTRIPHEIGHT") + row.Name;
    vcl::RegisterResource(name, dibs.back());
    QBCCOwned<TQBImageList> list(Create<TQBImageList>(16, 4));
    if (row.Loads) {
      ASSERT_TRUE(list->LoadResourceBitmap(0, name, 0));
      EXPECT_EQ(list->Count(), 4);
      QBCCOwned<fmx::TBitmap> img(Create<fmx::TBitmap>(16, 4));
      list->GetBitmap(0, img.get());
      EXPECT_EQ(img->GetPixel(0, 0), 0xFF000003u);  // the first row stored is the top
    } else {
      // At 256 bytes a row, the largest height asks for far more bytes than 32 bits can count, so
      // a size check done in Integer arithmetic would overflow.
      EXPECT_THROW(list->LoadResourceBitmap(0, name, 0), EInvalidGraphic);
      EXPECT_EQ(list->Count(), 0);
    }
  }
}

}  // namespace
