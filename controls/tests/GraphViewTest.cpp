// The DirectShow graph view on graphs described by hand: measuring, the
// column layout (including graphs whose connections never reach some
// filters), the graph's size and the control's AutoSize in both forms, the
// connection lines, repainting after an appearance change, and both forms
// against reviewed pictures.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdint>
#include <cstdlib>
#include <map>

#include "controls/FMX.PXDSGraphView.h"
#include "controls/PXDSGraphView.h"
#include "platform/fmx/Forms.h"
#include "platform/vcl/Forms.h"

namespace {

template <class T>
using GVOwned = std::unique_ptr<T, TObjectFree>;

// A graph written down by hand: filters with named pins, and links from an
// output to an input. Pin identities are distinct made-up addresses.
struct GVFakeGraph {
  TPXDSGraphInfo Info;
  std::uintptr_t NextId = 0x1000;
  const void* NewId() { return reinterpret_cast<const void*>(NextId += 16); }
  TPXDSPinInfo NewPin(const String& name) {
    TPXDSPinInfo p;
    p.Name = name;
    p.Wrapper = NewId();
    p.Pin = NewId();
    return p;
  }
  int Add(const String& name, std::vector<String> inputs = {}, std::vector<String> outputs = {}) {
    TPXDSFilterInfo f;
    f.Name = name;
    for (auto& n : inputs)
      f.Inputs.push_back(NewPin(n));
    for (auto& n : outputs)
      f.Outputs.push_back(NewPin(n));
    Info.push_back(std::move(f));
    return static_cast<int>(Info.size()) - 1;
  }
  void Link(int from, int output, int to, int input) {
    TPXDSPinInfo& o = Info[from].Outputs[output];
    TPXDSPinInfo& i = Info[to].Inputs[input];
    o.Connected = i.Connected = true;
    o.PeerWrapper = i.Wrapper;
    o.PeerPin = i.Pin;
    i.PeerWrapper = o.Wrapper;
    i.PeerPin = o.Pin;
  }
  // An input connected to a pin the graph does not list.
  void LinkFromOutside(int to, int input) { Info[to].Inputs[input].Connected = true; }
};

// Text measured on its own surface with the view's default fonts (Arial,
// 10 points).
struct GVMeasure {
  Ref<IGPBitmap> surface{new TGPBitmap(1, 1)};
  Ref<IGPGraphics> g{new TGPGraphics(surface.get())};
  Ref<IGPFont> font{new TGPFont("Arial", 10.0f, FontStyleRegular, UnitPoint)};
  TGPSizeF Of(const String& s) { return g->MeasureString(s, font.get()); }
  Integer W(const String& s) { return PXDSRoundUp(Of(s).Width); }
  Integer H(const String& s) { return PXDSRoundUp(Of(s).Height); }
};

struct GraphViewFixture : ::testing::Test {
  void SetUp() override {
    fmx::EnsureApp();
    PaintwrapStart();
    rtl::InitializeUnit(FMXPXDSGraphViewUnit);
    form.reset(Create<fmx::TForm>(nullptr));
    form->SetClientSize(400, 300);
    form->SetFillColor(0);
    view = Create<TPXDSGraphView>(form.get());
    view->SetParent(form.get());
  }
  TPXDSFilterProxy& P(int i) { return *view->Core()->Proxies()[static_cast<std::size_t>(i)]; }
  // Which proxies share an X, in order of X then Y.
  std::vector<std::vector<String>> Columns() {
    std::map<Integer, std::map<Integer, String>> cols;
    for (auto& p : view->Core()->Proxies())
      cols[p->Position().X][p->Position().Y] = p->Filter().Name;
    std::vector<std::vector<String>> out;
    for (auto& [x, col] : cols) {
      out.emplace_back();
      for (auto& [y, name] : col)
        out.back().push_back(name);
    }
    return out;
  }
  QImage PaintForm() {
    GVOwned<fmx::TBitmap> bmp(Create<fmx::TBitmap>());
    form->PaintTo(bmp.get());
    return QImage(reinterpret_cast<const uchar*>(bmp->Bits()), bmp->Width(), bmp->Height(), bmp->Stride(),
                  QImage::Format_ARGB32_Premultiplied)
        .copy();
  }
  GVOwned<fmx::TForm> form;
  TPXDSGraphView* view = nullptr;
  GVMeasure m;
};

TEST_F(GraphViewFixture, AnEmptyGraphIsTheTwentyPixelFrameAndSizesTheControlTo21) {
  EXPECT_EQ((TSize{20, 20}), view->Core()->GraphSize());
  view->Core()->PopulateFrom({});
  EXPECT_EQ((TSize{20, 20}), view->Core()->GraphSize());
  EXPECT_FLOAT_EQ(21, view->Width());
  EXPECT_FLOAT_EQ(21, view->Height());
  const QImage img = PaintForm();
  // The frame (0, 0, 20, 20) drawn with a 1-pixel pen centred on the edges.
  for (auto [x, y] : {std::pair{10, 0}, {10, 20}, {0, 10}, {20, 10}}) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    EXPECT_GT(qAlpha(img.pixel(x, y)), 0);
  }
  EXPECT_EQ(0, qAlpha(img.pixel(10, 10))) << "inside the frame nothing is drawn";
  EXPECT_EQ(0, qAlpha(img.pixel(30, 10))) << "the control ends at 21";

  // AutoSize off: the size stays; back on: it follows the graph again.
  view->SetAutoSize(false);
  view->SetBounds(0, 0, 100, 50);
  view->Core()->PopulateFrom({});
  EXPECT_FLOAT_EQ(100, view->Width());
  view->SetAutoSize(true);
  EXPECT_FLOAT_EQ(21, view->Width());
  EXPECT_FLOAT_EQ(21, view->Height());
}

TEST_F(GraphViewFixture, OneFilterWithoutPinsSitsAtEightEightWithItsCaptionSize) {
  GVFakeGraph g;
  g.Add("Wave Parser");
  view->Core()->PopulateFrom(g.Info);
  ASSERT_EQ(1u, view->Core()->Proxies().size());
  const Integer w = m.W("Wave Parser"), h = m.H("Wave Parser");
  EXPECT_EQ((TPoint{8, 8}), P(0).Position());
  EXPECT_EQ((TSize{w + 3, h}), P(0).Size());
  EXPECT_EQ(h, P(0).CaptionHeight());
  EXPECT_EQ((TSize{std::max(12, 8 + w + 3) + 8, std::max(12, 8 + h) + 8}), view->Core()->GraphSize());
  EXPECT_FLOAT_EQ(static_cast<Single>(view->Core()->GraphSize().cx + 1), view->Width());
  // The box: from (11, 8), w wide and h high, filled light grey.
  const QImage img = PaintForm();
  EXPECT_EQ(0xFFD3D3D3u, img.pixel(11 + 1, 8 + 1)) << std::hex << img.pixel(12, 9);
  EXPECT_EQ(0, qAlpha(img.pixel(11 + w + 2, 8 + h / 2))) << "nothing right of the box";
}

TEST_F(GraphViewFixture, PinNamesReserveTheirWidthOnEachSide) {
  struct Row {
    const char* what;
    std::vector<String> in, out;
  };
  for (const Row& r : {Row{"both sides", {"In", "Audio In"}, {"Output"}}, Row{"inputs only", {"Input 1"}, {}},
                       Row{"outputs only", {}, {"Out", "Capture Out"}}}) {
    SCOPED_TRACE(r.what);
    GVFakeGraph g;
    g.Add("F", r.in, r.out);
    view->Core()->PopulateFrom(g.Info);
    Integer inW = 0, outW = 0;
    for (auto& n : r.in)
      inW = std::max(inW, m.W(n));
    for (auto& n : r.out)
      outW = std::max(outW, m.W(n));
    EXPECT_EQ(inW, P(0).InputWidth());
    EXPECT_EQ(outW, P(0).OutputWidth());
    Integer reserved = (inW > 0 ? inW + 4 : 0) + (outW > 0 ? outW + 4 : 0) + (inW > 0 && outW > 0 ? 8 : 0);
    const Integer pinH = m.H("Yg|");
    EXPECT_EQ(pinH, P(0).PinHeight());
    EXPECT_EQ(std::max(m.W("F"), reserved) + 3, P(0).Size().cx);
    EXPECT_EQ(m.H("F") + static_cast<Integer>(std::max(r.in.size(), r.out.size())) * pinH, P(0).Size().cy);
  }
}

TEST_F(GraphViewFixture, ColumnsFollowTheConnectionsFromTheFilterWithTheFewestInputs) {
  struct Row {
    const char* what;
    GVFakeGraph graph;
    std::vector<std::vector<String>> columns;
  };
  std::vector<Row> rows;
  {
    // Two sources land in column 0 in the reverse of the graph's order.
    GVFakeGraph g;
    int s1 = g.Add("S1", {}, {"Out"}), s2 = g.Add("S2", {}, {"Out"}), t = g.Add("T", {"A", "B"}, {"Out"});
    int r = g.Add("R", {"In"});
    g.Link(s1, 0, t, 0);
    g.Link(s2, 0, t, 1);
    g.Link(t, 0, r, 0);
    rows.push_back({"sources", g, {{"S2", "S1"}, {"T"}, {"R"}}});
  }
  {
    // Every filter has a connected input: the minimum (1) starts column 0;
    // C, fed from columns 0 and 1, goes after the first of them.
    GVFakeGraph g;
    int a = g.Add("A", {"In"}, {"O1", "O2"}), b = g.Add("B", {"I1", "I2"}, {"Out"}), c = g.Add("C", {"I1", "I2"});
    g.LinkFromOutside(a, 0);
    g.Link(a, 0, b, 0);
    g.LinkFromOutside(b, 1);
    g.Link(a, 1, c, 0);
    g.Link(b, 0, c, 1);
    rows.push_back({"minimum above 0", g, {{"A"}, {"C", "B"}}});
  }
  {
    // Isolated filters join the sources in column 0.
    GVFakeGraph g;
    int s = g.Add("S", {}, {"Out"});
    g.Add("Lone", {"In"}, {"Out"});
    int t = g.Add("T", {"In"});
    g.Link(s, 0, t, 0);
    rows.push_back({"isolated", g, {{"Lone", "S"}, {"T"}}});
  }
  {
    // X and Y feed each other and nothing reaches them: the pass that
    // places nothing starts the next column with them, and the layout ends.
    GVFakeGraph g;
    int s = g.Add("S", {}, {"Out"}), t = g.Add("T", {"In"});
    int x = g.Add("X", {"In"}, {"Out"}), y = g.Add("Y", {"In"}, {"Out"}), z = g.Add("Z", {"In", "In2"});
    g.Link(s, 0, t, 0);
    g.Link(x, 0, y, 0);
    g.Link(y, 0, x, 0);
    g.LinkFromOutside(z, 0);
    g.LinkFromOutside(z, 1);
    rows.push_back({"cycle", g, {{"S"}, {"T"}, {"Y", "X"}, {"Z"}}});
  }
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    view->Core()->PopulateFrom(r.graph.Info);
    EXPECT_EQ(r.columns, Columns());
  }
}

TEST_F(GraphViewFixture, PlacementStepsColumnsAndRowsByTwenty) {
  GVFakeGraph g;
  int s1 = g.Add("First source", {}, {"Out"}), s2 = g.Add("S2", {}, {"Out"}), t = g.Add("T", {"A", "B"});
  g.Link(s1, 0, t, 0);
  g.Link(s2, 0, t, 1);
  view->Core()->PopulateFrom(g.Info);
  // Column 0 holds S2 above First source; T is 20 right of the wider one.
  EXPECT_EQ((TPoint{8, 8}), P(s2).Position());
  EXPECT_EQ((TPoint{8, 8 + P(s2).Size().cy + 20}), P(s1).Position());
  const Integer x = 8 + std::max(P(s1).Size().cx, P(s2).Size().cx) + 20;
  EXPECT_EQ((TPoint{x, 8}), P(t).Position());
  EXPECT_EQ((TSize{std::max(P(s1).Position().X + P(s1).Size().cx, x + P(t).Size().cx) + 8,
                   P(s1).Position().Y + P(s1).Size().cy + 8}),
            view->Core()->GraphSize());
}

TEST_F(GraphViewFixture, LinesRunFromOutputRowsToInputRowsAndSkipUnlistedAndSelfLinks) {
  GVFakeGraph g;
  int s = g.Add("Source", {}, {"A", "B"}), t = g.Add("Sink", {"X", "Y"}), loop = g.Add("Loop", {"In"}, {"Out"});
  g.Link(s, 1, t, 1);  // B -> Y: the second rows
  g.Link(loop, 0, loop, 0);
  g.Info[s].Outputs[0].Connected = true;  // connected to a pin nobody lists
  view->Core()->PopulateFrom(g.Info);
  const auto lines = view->Core()->Lines();
  ASSERT_EQ(1u, lines.size());
  const auto& l = lines[0];
  EXPECT_EQ(s, l.From);
  EXPECT_EQ(1, l.OutputIndex);
  EXPECT_EQ(t, l.To);
  EXPECT_EQ(1, l.InputIndex);
  const TPXDSFilterProxy &ps = P(s), &pt = P(t);
  EXPECT_EQ((TPoint{ps.Position().X + ps.Size().cx + 3, ps.Position().Y + ps.CaptionHeight() + ps.PinHeight() / 2 +
                                                            ps.PinHeight()}),
            l.Start);
  EXPECT_EQ((TPoint{pt.Position().X + 3, pt.Position().Y + pt.CaptionHeight() + pt.PinHeight() / 2 + pt.PinHeight()}),
            l.End);
  // Both rows lie at the same height: the line is horizontal, red, on top.
  const QImage img = PaintForm();
  const QRgb mid = img.pixel((l.Start.X + l.End.X) / 2, (l.Start.Y + l.End.Y) / 2);
  EXPECT_GT(qRed(mid), 150);
  EXPECT_LT(qGreen(mid), 100);
}

TEST_F(GraphViewFixture, APinColourChangeRepaintsWithoutMovingAnyBox) {
  GVFakeGraph g;
  int s = g.Add("Source", {}, {"Out"}), t = g.Add("Sink", {"In", "Spare"});
  g.Link(s, 0, t, 0);
  view->Core()->PopulateFrom(g.Info);
  const TPoint before = P(t).Position();
  const TSize size = P(t).Size();
  // Inside Sink's input squares (centred on the box's left edge): the
  // unconnected second one and the connected first one.
  const int px = P(t).Position().X + 3 + 1,
            py = P(t).Position().Y + P(t).CaptionHeight() + P(t).PinHeight() / 2 + P(t).PinHeight() + 1;
  const int cy = py - P(t).PinHeight();
  QImage img = PaintForm();
  EXPECT_EQ(0xFFD3D3D3u, img.pixel(px, py)) << std::hex << img.pixel(px, py);
  EXPECT_EQ(0xFFFFB6C1u, img.pixel(px, cy)) << "a connected pin";
  const int asked = form->InvalidateCount();
  view->Filters()->Pins()->SetColor(0xFF00FF00);
  ProcessMessages();
  EXPECT_GT(form->InvalidateCount(), asked);
  EXPECT_EQ(before, P(t).Position());
  EXPECT_EQ(size, P(t).Size());
  img = PaintForm();
  EXPECT_EQ(0xFF00FF00u, img.pixel(px, py));
}

TEST_F(GraphViewFixture, ZeroSizeControlPaintsNothingAndStopShowsTheEmptyFrame) {
  GVFakeGraph g;
  g.Add("Only");
  view->Core()->PopulateFrom(g.Info);
  view->SetAutoSize(false);
  view->SetBounds(0, 0, 0.3f, 40);
  EXPECT_EQ(0, qAlpha(PaintForm().pixel(0, 10)));
  // A stop through the pin clears the view to the 20 x 20 frame.
  view->SetAutoSize(true);
  bool handled = false;
  view->Core()->GraphDispatch(view->GraphPin(), nullptr, MakeOp<TCVStopOperation>(), 0, handled);
  ProcessMessages();
  EXPECT_TRUE(view->Core()->Proxies().empty());
  EXPECT_EQ((TSize{20, 20}), view->Core()->GraphSize());
  EXPECT_FLOAT_EQ(21, view->Width());
}

// A view far larger than its form paints the part on the form, pixel for
// pixel as a view of the graph's size at the same place: no bitmap of its own
// size (one beyond 32767 pixels cannot be made at all).
TEST_F(GraphViewFixture, AHugeViewPaintsThePartOnItsForm) {
  GVFakeGraph g;
  g.Add("Source", {}, {"Out"});
  g.Add("Sink", {"In"}, {});
  g.Link(0, 0, 1, 0);
  view->Core()->PopulateFrom(g.Info);
  view->SetAutoSize(false);
  for (const auto& [x, y] : {std::pair{0.0f, 0.0f}, {-7.0f, -5.0f}, {30.0f, 20.0f}}) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    const TSize size = view->Core()->GraphSize();
    view->SetBounds(x, y, static_cast<Single>(size.cx + 1), static_cast<Single>(size.cy + 1));
    const QImage fitting = PaintForm();
    view->SetBounds(x, y, 100000, 100000);
    QImage huge;
    ASSERT_NO_THROW(huge = PaintForm());
    EXPECT_TRUE(huge == fitting);
  }
}

TEST_F(GraphViewFixture, AChangeCarryingNoGraphOwnerShowsNoGraph) {
  GVOwned<TQBComponent> notAGraph(Create<TQBComponent>(nullptr));
  bool handled = false;
  view->Core()->GraphDispatch(view->GraphPin(), nullptr, MakeOp<TCVPXGraphChangeOperation>(notAGraph.get()), 0,
                              handled);
  ProcessMessages();
  EXPECT_EQ(nullptr, view->Graph());
  EXPECT_TRUE(view->Core()->Proxies().empty());
}

// ------------------------------------------------------------------ pictures
// A small graph with every element: two sources (one pin unconnected), a
// mixer with two inputs, a renderer, and an isolated filter.
GVFakeGraph GVPictureGraph() {
  GVFakeGraph g;
  int a = g.Add("File Source", {}, {"Output"}), b = g.Add("Tone", {}, {"Out", "Aux"});
  int mix = g.Add("Mixer", {"In 1", "In 2"}, {"Mix"}), r = g.Add("Audio Renderer", {"Audio Input pin"});
  g.Add("Clock");
  g.Link(a, 0, mix, 0);
  g.Link(b, 0, mix, 1);
  g.Link(mix, 0, r, 0);
  return g;
}

// Every channel within 32 on all but 1 % of the pixels (antialiasing and
// font hinting may move single pixels).
void GVExpectLikeReviewed(const QImage& got, const char* file) {
  const QString reviewed = QStringLiteral(FV_SOURCE_DIR "/controls/tests/data/") + QString::fromLatin1(file);
  if (std::getenv("FV_UPDATE_TESTDATA")) {
    ASSERT_TRUE(got.save(reviewed));
    GTEST_SKIP() << "wrote " << reviewed.toStdString();
  }
  const QImage want = QImage(reviewed).convertToFormat(QImage::Format_ARGB32);
  const QImage have = got.convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(want.size(), have.size()) << file;
  int off = 0;
  for (int y = 0; y < have.height(); ++y)
    for (int x = 0; x < have.width(); ++x) {
      const QRgb a = have.pixel(x, y), b = want.pixel(x, y);
      if (std::abs(qRed(a) - qRed(b)) > 32 || std::abs(qGreen(a) - qGreen(b)) > 32 ||
          std::abs(qBlue(a) - qBlue(b)) > 32 || std::abs(qAlpha(a) - qAlpha(b)) > 32)
        ++off;
    }
  EXPECT_LE(off, have.width() * have.height() / 100) << off << " pixels differ from " << file;
}

TEST_F(GraphViewFixture, FmxFormMatchesTheReviewedPicture) {
  form->SetFillColor(0xFFFFFFFF);
  view->Core()->PopulateFrom(GVPictureGraph().Info);
  const QImage img = PaintForm().copy(0, 0, static_cast<int>(view->Width()), static_cast<int>(view->Height()));
  GVExpectLikeReviewed(img, "graphview_fmx.png");
}

TEST(GraphViewVcl, VclFormMatchesTheReviewedPicture) {
  PaintwrapStart();
  GVOwned<TForm> form(Create<TForm>(nullptr));
  form->SetClientWidth(400);
  form->SetClientHeight(300);
  auto* view = Create<Vcl::TPXDSGraphView>(form.get());
  view->SetParent(form.get());
  view->SetAutoSize(true);
  view->Core()->PopulateFrom(GVPictureGraph().Info);
  EXPECT_EQ(view->Core()->GraphSize().cx + 1, view->Width());
  EXPECT_EQ(view->Core()->GraphSize().cy + 1, view->Height());
  Integer w = 0, h = 0;
  std::vector<Cardinal> px = view->GrabPixels(w, h);
  QImage img(reinterpret_cast<const uchar*>(px.data()), w, h, w * 4, QImage::Format_ARGB32);
  GVExpectLikeReviewed(img.copy(), "graphview_vcl.png");
}

TEST(GraphViewVcl, AutoSizeFollowsTheGraphAlongTheSidesTheAlignmentLeavesFree) {
  PaintwrapStart();
  struct Row {
    TAlign align;
    bool designing, width, height;  // whether each follows the graph
  };
  for (const Row& r : {Row{alNone, false, true, true}, Row{alLeft, false, true, false}, Row{alRight, false, true, false},
                       Row{alTop, false, false, true}, Row{alBottom, false, false, true},
                       Row{alClient, false, false, false}, Row{alNone, true, false, false}}) {
    SCOPED_TRACE(std::to_string(r.align) + (r.designing ? " designing" : ""));
    GVOwned<Vcl::TPXDSGraphView> view(Create<Vcl::TPXDSGraphView>(nullptr));
    EXPECT_EQ(clWhite, view->Color());
    EXPECT_FALSE(view->AutoSize());
    view->Core()->PopulateFrom({});
    view->SetAlign(r.align);
    if (r.designing)
      view->SetDesigning(true);
    view->SetBounds(5, 6, 300, 200);
    view->SetAutoSize(true);
    view->SetBounds(5, 6, 300, 200);
    EXPECT_EQ(r.width ? 21 : 300, view->Width());
    EXPECT_EQ(r.height ? 21 : 200, view->Height());
    EXPECT_EQ(5, view->Left());
  }
}

}  // namespace
