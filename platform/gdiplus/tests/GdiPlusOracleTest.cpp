// The graphics library against an outside oracle: each scene is drawn by the
// library and by Cairo from the same geometry (with the library's rules
// spelled out for Cairo: pixel centres on integer coordinates, flat caps,
// miter limit 10, dashes in pen widths, device-aligned textures), and the two
// pictures must agree: mean |difference| <= 1 level and at most 1 % of the
// channel values more than 24 levels apart.
#include <cairo.h>
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <functional>

#include "platform/gdiplus/GdiPlusGraphics.h"
#include "platform/gdiplus/GdiPlusQt.h"

namespace {

using namespace gdiplus;

// Both renderers use this size, and OracleCompare relies on it because it takes its row and column
// counts from the first picture alone. The canvas holds 160 x 120 x 4 = 76800 channel bytes.
constexpr int kOracleW = 160, kOracleH = 120;

struct OracleDiff {
  // In levels from 0 to 255, averaged over all channel bytes, alpha included.
  double mean = 0;
  // A share from 0 to 1, so the 1 % limit of 0.01 allows 768 of the 76800 bytes.
  double fractionAbove24 = 0;
};

// One picture described twice. Both callbacks start on a white canvas of the same size and must
// draw the same shapes in the same order, since later shapes cover earlier ones.
struct OracleScene {
  const char* name;
  std::function<void(GpGraphics&)> ours;
  std::function<void(cairo_t*)> cairo;
};

// ASSERT_EQ needs a function returning void and leaves only that function. A failed status
// therefore marks the test as failed, while the scene that called this carries on with its next
// step.
void OracleCheck(GpStatus s) { ASSERT_EQ(s, GpStatus::Ok); }

QImage OracleOurs(const OracleScene& sc) {
  std::unique_ptr<GpBitmap> bmp;
  EXPECT_EQ(GpBitmap::Create(kOracleW, kOracleH, PixelFormat32bppARGB, bmp), GpStatus::Ok);
  {
    // The inner block destroys the graphics object before the bitmap's pixels are read, and while
    // the bitmap it draws on is still alive.
    std::unique_ptr<GpGraphics> g;
    EXPECT_EQ(GpGraphics::FromImage(bmp.get(), g), GpStatus::Ok);
    EXPECT_EQ(g->Clear(0xFFFFFFFF), GpStatus::Ok);
    EXPECT_EQ(g->SetSmoothingMode(SmoothingMode::AntiAlias), GpStatus::Ok);
    sc.ours(*g);
  }
  // A deep copy, because the bitmap is freed when this function returns.
  return bmp->Data().Image.copy();
}

QImage OracleCairo(const OracleScene& sc) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kOracleW, kOracleH);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  // The scene callbacks rely on this cap and miter limit, as none of them sets its own.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_miter_limit(cr, 10);
  sc.cairo(cr);
  cairo_destroy(cr);
  // Cairo may hold back drawing, so the surface has to be flushed before its memory is read
  // directly.
  cairo_surface_flush(s);
  // This QImage only wraps the surface's memory. Cairo's ARGB32 is premultiplied with the same
  // channel layout, so no conversion is needed, but the deep copy below must be made before the
  // surface is destroyed.
  QImage img(cairo_image_surface_get_data(s), kOracleW, kOracleH, cairo_image_surface_get_stride(s),
             QImage::Format_ARGB32_Premultiplied);
  QImage copy = img.copy();
  cairo_surface_destroy(s);
  return copy;
}

// Compares raw bytes without converting formats, so both pictures need the same size, four bytes
// per pixel and the same channel order. One byte that is off by 30 adds 30 / 76800 to the mean and
// counts once towards the fraction.
OracleDiff OracleCompare(const QImage& a, const QImage& b) {
  OracleDiff d;
  long long sum = 0, above = 0, n = 0;
  for (int y = 0; y < a.height(); ++y) {
    const uchar* pa = a.constScanLine(y);
    const uchar* pb = b.constScanLine(y);
    for (int i = 0; i < a.width() * 4; ++i) {
      const int diff = std::abs(int(pa[i]) - int(pb[i]));
      sum += diff;
      // The comparison is strict: a difference of exactly 24 is not counted.
      above += diff > 24;
      ++n;
    }
  }
  // An empty first picture would leave n at 0 and give NaN here, which fails the EXPECT_LE checks
  // in the test rather than passing them.
  d.mean = double(sum) / double(n);
  d.fractionAbove24 = double(above) / double(n);
  return d;
}

void OracleSave(const QImage& img, const std::string& name) {
  // Pictures are written only when the variable is set. The directory must already exist, since
  // saving an image does not create it, and a failed save does not change the test result.
  if (const char* dir = std::getenv("FV_GDIPLUS_DUMP"))
    img.save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
}

void CairoArgb(cairo_t* cr, ARGB c) {
  // Alpha sits in the top byte, then red, green and blue. 0xC0D02020 becomes alpha 192/255 =
  // 0.753, red 208/255 = 0.816, green and blue 32/255 = 0.125. Cairo takes the colour
  // unpremultiplied, so the channels are not multiplied by alpha here.
  cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                        (c >> 24) / 255.0);
}
void CairoStop(cairo_pattern_t* p, double pos, ARGB c) {
  // Splits the colour as CairoArgb does; pos runs from 0 at the start of the gradient line to 1 at
  // its end.
  cairo_pattern_add_color_stop_rgba(p, pos, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                                    (c >> 24) / 255.0);
}

std::unique_ptr<GpPen> OraclePen(ARGB c, float w) {
  std::unique_ptr<GpPen> p;
  // EXPECT_EQ, not ASSERT_EQ, because the function returns a value. The caller owns the pen.
  EXPECT_EQ(GpPen::Create(c, w, p), GpStatus::Ok);
  return p;
}

// A 8 x 6 picture of distinct opaque colours.
std::unique_ptr<GpBitmap> OracleTexture() {
  std::unique_ptr<GpBitmap> b;
  EXPECT_EQ(GpBitmap::Create(8, 6, PixelFormat32bppARGB, b), GpStatus::Ok);
  // No channel can spill into its neighbour: red reaches 7 x 32 = 224, green 5 x 40 = 200, and
  // blue falls no lower than 255 - 140 - 50 = 65. The last pixel (7, 5) is therefore 0xFFE0C841.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x)
      b->SetPixel(x, y, 0xFF000000u | ARGB(x * 32) << 16 | ARGB(y * 40) << 8 | ARGB(255 - x * 20 - y * 10));
  return b;
}

// Copies the pixels, so the bitmap may go away afterwards; the caller destroys the surface. The
// bytes are taken over as they are, which fits Cairo's premultiplied format for OracleTexture
// because its pixels are opaque.
cairo_surface_t* OracleCairoImage(const GpBitmap& b) {
  const QImage& img = b.Data().Image;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, img.width(), img.height());
  // Direct writes to a surface must stand between a flush and mark_dirty, so that Cairo neither
  // overwrites them with pending drawing nor goes on using stale cached content. Rows are copied
  // one at a time because the two strides may differ.
  cairo_surface_flush(s);
  for (int y = 0; y < img.height(); ++y)
    std::memcpy(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s), img.constScanLine(y),
                std::size_t(img.width()) * 4);
  cairo_surface_mark_dirty(s);
  return s;
}

// A tile mirrored in x and/or y, made with Cairo itself.
cairo_surface_t* OracleCairoMirrored(cairo_surface_t* src, int w, int h, bool fx, bool fy) {
  // The tile doubles in each mirrored direction: an 8 x 6 source with fx alone gives 16 x 6.
  // Repeating this larger tile then yields the alternating mirrored pattern. The caller destroys
  // the result.
  cairo_surface_t* t = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w * (fx ? 2 : 1), h * (fy ? 2 : 1));
  cairo_t* cr = cairo_create(t);
  for (int j = 0; j < (fy ? 2 : 1); ++j)
    for (int i = 0; i < (fx ? 2 : 1); ++i) {
      cairo_save(cr);
      // The shift comes before the scaling, so it is measured in unmirrored pixels. For w = 8 a
      // source x lands at 16 - x: column 7 fills 8 to 9, next to its original at 7 to 8, and
      // column 0 ends up at the far edge.
      cairo_translate(cr, i ? 2 * w : 0, j ? 2 * h : 0);
      cairo_scale(cr, i ? -1 : 1, j ? -1 : 1);
      cairo_set_source_surface(cr, src, 0, 0);
      // The filter belongs to the pattern made by the line above, so it has to be set again after
      // each new source.
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
      cairo_rectangle(cr, 0, 0, w, h);
      cairo_fill(cr);
      cairo_restore(cr);
    }
  cairo_destroy(cr);
  return t;
}

// The corners measure about 48 to 55 degrees, so a miter is some 2.2 to 2.5 pen widths long. That
// stays below the limit of 10, and the miter scene shows real points instead of bevels. Callers
// pass the point counts by hand: 5 here and 10 for the star.
const GpPointF kOracleZigzag[] = {{15, 100}, {45, 30}, {75, 95}, {105, 25}, {145, 90}};
// Outer and inner points alternate and the outline does not cross itself, so even-odd and winding
// fills give the same shape.
const GpPointF kOracleStar[] = {{80, 8}, {95, 45}, {150, 50}, {105, 75}, {120, 115}, {80, 90}, {40, 115}, {55, 75}, {10, 50}, {65, 45}};

// Only adds the path; the caller fills or strokes it. At least one point is required because
// pts[0] is read unconditionally. Closing matters for strokes: it puts a join where the ends meet
// instead of two caps.
void CairoPoly(cairo_t* cr, const GpPointF* pts, int n, bool close) {
  cairo_move_to(cr, pts[0].X, pts[0].Y);
  for (int i = 1; i < n; ++i)
    cairo_line_to(cr, pts[i].X, pts[i].Y);
  if (close)
    cairo_close_path(cr);
}

// The callbacks run after this function has returned, so loop entries are captured by value, and
// the arrays used by the path gradient scene are static.
std::vector<OracleScene> OracleScenes() {
  std::vector<OracleScene> v;
  // Fills and outlines with the three joins.
  const struct {
    const char* name;
    LineJoin join;
    cairo_line_join_t cj;
  } joins[] = {{"miter join", LineJoin::Miter, CAIRO_LINE_JOIN_MITER},
               {"bevel join", LineJoin::Bevel, CAIRO_LINE_JOIN_BEVEL},
               {"round join", LineJoin::Round, CAIRO_LINE_JOIN_ROUND}};
  for (const auto& j : joins) {
    v.push_back({j.name,
                 [j](GpGraphics& g) {
                   GpSolidBrush fill(0xFF3070C0);
                   OracleCheck(g.FillPolygon(&fill, kOracleStar, 10));
                   // The pen is translucent and crosses the filled star, so blending is compared
                   // as well as coverage.
                   auto pen = OraclePen(0xC0D02020, 7);
                   pen->SetLineJoin(j.join);
                   OracleCheck(g.DrawLines(pen.get(), kOracleZigzag, 5));
                   auto box = OraclePen(0xFF108010, 3);
                   box->SetLineJoin(j.join);
                   OracleCheck(g.DrawRectangle(box.get(), GpRectF{6, 6, 40, 30}));
                   OracleCheck(g.DrawEllipse(box.get(), GpRectF{110, 8, 44, 30}));
                 },
                 [j](cairo_t* cr) {
                   // Moves coordinate 6 to 6.5, which is the centre of pixel 6 in Cairo. The shift
                   // stays in force for all shapes that follow in this callback.
                   cairo_translate(cr, 0.5, 0.5);
                   CairoArgb(cr, 0xFF3070C0);
                   CairoPoly(cr, kOracleStar, 10, true);
                   cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
                   cairo_fill(cr);
                   cairo_set_line_join(cr, j.cj);
                   CairoArgb(cr, 0xC0D02020);
                   cairo_set_line_width(cr, 7);
                   CairoPoly(cr, kOracleZigzag, 5, false);
                   cairo_stroke(cr);
                   CairoArgb(cr, 0xFF108010);
                   cairo_set_line_width(cr, 3);
                   cairo_rectangle(cr, 6, 6, 40, 30);
                   cairo_stroke(cr);
                   // The box 110, 8, 44 x 30 becomes a unit circle moved to its centre, (110 + 22,
                   // 8 + 15) = (132, 23), and scaled by the radii 22 and 15.
                   cairo_save(cr);
                   cairo_translate(cr, 132, 23);
                   cairo_scale(cr, 22, 15);
                   cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
                   // The scaling is undone before the stroke, or the pen would be stretched too.
                   // The path itself survives, since it is not part of the saved state.
                   cairo_restore(cr);
                   cairo_stroke(cr);
                 }});
  }
  // Dash styles on 1- and 2-px pens.
  v.push_back({"dash styles",
               [](GpGraphics& g) {
                 for (int w = 1; w <= 2; ++w)
                   for (int s = 1; s <= 5; ++s) {
                     auto pen = OraclePen(0xFF000000, float(w));
                     if (s == 5) {
                       const float pat[] = {4, 2, 1, 2};
                       OracleCheck(pen->SetDashPattern(pat, 4));
                     } else {
                       OracleCheck(pen->SetDashStyle(DashStyle(s)));
                     }
                     // The five 1-px lines lie at y = 19 to 55 and the five 2-px lines at y = 74
                     // to 110, nine pixels apart.
                     const float y = float(10 + (w - 1) * 55 + s * 9);
                     OracleCheck(g.DrawLine(pen.get(), {5, y}, {150, y}));
                   }
                 auto diag = OraclePen(0xFF802000, 2);
                 diag->SetDashStyle(DashStyle::DashDot);
                 OracleCheck(g.DrawLine(diag.get(), {10, 110}, {150, 60}));
               },
               [](cairo_t* cr) {
                 cairo_translate(cr, 0.5, 0.5);
                 // Indexed by s - 1 in the order of the library side's loop: four preset styles,
                 // then the custom pattern.
                 const std::vector<double> pats[] = {{3, 1}, {1, 1}, {3, 1, 1, 1}, {3, 1, 1, 1, 1, 1}, {4, 2, 1, 2}};
                 for (int w = 1; w <= 2; ++w)
                   for (int s = 1; s <= 5; ++s) {
                     std::vector<double> d = pats[s - 1];
                     // Cairo measures dashes in user units, not pen widths, so the lengths are
                     // multiplied here: {3, 1, 1, 1} on a 2-px pen becomes {6, 2, 2, 2}.
                     for (double& x : d)
                       x *= w;
                     cairo_set_dash(cr, d.data(), int(d.size()), 0);
                     cairo_set_line_width(cr, w);
                     CairoArgb(cr, 0xFF000000);
                     const double y = 10 + (w - 1) * 55 + s * 9;
                     cairo_move_to(cr, 5, y);
                     cairo_line_to(cr, 150, y);
                     cairo_stroke(cr);
                   }
                 // The dash-dot pattern already multiplied by 2. The line width of 2 is left over
                 // from the last pass of the loop above.
                 const double dd[] = {6, 2, 2, 2};
                 cairo_set_dash(cr, dd, 4, 0);
                 CairoArgb(cr, 0xFF802000);
                 cairo_move_to(cr, 10, 110);
                 cairo_line_to(cr, 150, 60);
                 cairo_stroke(cr);
               }});
  // Linear gradients: the four rectangle modes.
  v.push_back({"linear gradient modes",
               [](GpGraphics& g) {
                 const GpRectF rs[] = {{5, 5, 70, 50}, {85, 5, 70, 50}, {5, 65, 70, 50}, {85, 65, 70, 50}};
                 for (int m = 0; m < 4; ++m) {
                   std::unique_ptr<GpLinearGradientBrush> b;
                   OracleCheck(GpLinearGradientBrush::Create(rs[m], 0xFFFF0000, 0xFF0000FF, LinearGradientMode(m), b));
                   OracleCheck(g.FillRectangle(b.get(), rs[m]));
                 }
               },
               [](cairo_t* cr) {
                 cairo_translate(cr, 0.5, 0.5);
                 const double rs[4][4] = {{5, 5, 70, 50}, {85, 5, 70, 50}, {5, 65, 70, 50}, {85, 65, 70, 50}};
                 for (int m = 0; m < 4; ++m) {
                   const double X = rs[m][0], Y = rs[m][1], W = rs[m][2], H = rs[m][3];
                   // Colour t = (a . (p - p0)) / |a|^2: the diagonals need
                   // t = ((x - X)/W + (y - Y)/H) / 2, so a = k (1/W, 1/H).
                   const double k = 2 / (1 / (W * W) + 1 / (H * H));
                   // The last mode starts at the top right corner and runs down to the left, hence
                   // X + W and the minus sign.
                   cairo_pattern_t* p = m == 0   ? cairo_pattern_create_linear(X, Y, X + W, Y)
                                        : m == 1 ? cairo_pattern_create_linear(X, Y, X, Y + H)
                                        : m == 2 ? cairo_pattern_create_linear(X, Y, X + k / W, Y + k / H)
                                                 : cairo_pattern_create_linear(X + W, Y, X + W - k / W, Y + k / H);
                   CairoStop(p, 0, 0xFFFF0000);
                   CairoStop(p, 1, 0xFF0000FF);
                   cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
                   cairo_set_source(cr, p);
                   cairo_rectangle(cr, X, Y, W, H);
                   cairo_fill(cr);
                   // The context keeps its own reference to the source, so this gives up only the
                   // local one.
                   cairo_pattern_destroy(p);
                 }
               }});
  // Two points, interpolation colours and a blend.
  v.push_back({"linear gradient points, colours, blend",
               [](GpGraphics& g) {
                 std::unique_ptr<GpLinearGradientBrush> b;
                 OracleCheck(GpLinearGradientBrush::Create(GpPointF{10, 10}, GpPointF{60, 40}, 0xFF00FF00, 0xFF800080, b));
                 // The rectangle reaches well past the two gradient points. Its top left corner
                 // lies at t = -0.12 and its bottom right at t = 2.40, so this checks how the
                 // gradient repeats on both sides.
                 OracleCheck(g.FillRectangle(b.get(), GpRectF{5, 5, 150, 35}));
                 std::unique_ptr<GpLinearGradientBrush> c;
                 // Both end colours are zero here, so the picture can match only if the four
                 // interpolation colours replace them.
                 OracleCheck(GpLinearGradientBrush::Create(GpRectF{5, 45, 150, 30}, 0, 0, LinearGradientMode::Horizontal, c));
                 const GpInterpolationColor ic[] = {{0, 0xFFFF0000}, {0.3f, 0xFFFFFF00}, {0.6f, 0xFF00C0C0}, {1, 0xFF000080}};
                 OracleCheck(c->SetInterpolationColors(ic, 4));
                 OracleCheck(g.FillRectangle(c.get(), GpRectF{5, 45, 150, 30}));
                 std::unique_ptr<GpLinearGradientBrush> d;
                 OracleCheck(GpLinearGradientBrush::Create(GpRectF{5, 80, 150, 35}, 0xFF000000, 0xFFFFFFFF, LinearGradientMode::Vertical, d));
                 // Position first, then the share of the second colour. From black to white, the
                 // middle entry gives grey 0.8 at half height, which is the stop on the Cairo
                 // side; a quarter of the way down it is 0.4.
                 const GpBlend bl[] = {{0, 0}, {0.5f, 0.8f}, {1, 1}};
                 OracleCheck(d->SetBlend(bl, 3));
                 OracleCheck(g.FillRectangle(d.get(), GpRectF{5, 80, 150, 35}));
               },
               [](cairo_t* cr) {
                 cairo_translate(cr, 0.5, 0.5);
                 cairo_pattern_t* p = cairo_pattern_create_linear(10, 10, 60, 40);
                 CairoStop(p, 0, 0xFF00FF00);
                 CairoStop(p, 1, 0xFF800080);
                 cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
                 cairo_set_source(cr, p);
                 cairo_rectangle(cr, 5, 5, 150, 35);
                 cairo_fill(cr);
                 cairo_pattern_destroy(p);
                 // No extend mode is set from here on, so Cairo's default for gradients holds:
                 // beyond the ends the outer colours continue.
                 p = cairo_pattern_create_linear(5, 45, 155, 45);
                 CairoStop(p, 0, 0xFFFF0000);
                 CairoStop(p, 0.3, 0xFFFFFF00);
                 CairoStop(p, 0.6, 0xFF00C0C0);
                 CairoStop(p, 1, 0xFF000080);
                 cairo_set_source(cr, p);
                 cairo_rectangle(cr, 5, 45, 150, 30);
                 cairo_fill(cr);
                 cairo_pattern_destroy(p);
                 p = cairo_pattern_create_linear(5, 80, 5, 115);
                 cairo_pattern_add_color_stop_rgb(p, 0, 0, 0, 0);
                 cairo_pattern_add_color_stop_rgb(p, 0.5, 0.8, 0.8, 0.8);
                 cairo_pattern_add_color_stop_rgb(p, 1, 1, 1, 1);
                 cairo_set_source(cr, p);
                 cairo_rectangle(cr, 5, 80, 150, 35);
                 cairo_fill(cr);
                 cairo_pattern_destroy(p);
               }});
  // A path gradient: a pentagon, centre and surround colours.
  static const GpPointF pent[] = {{80, 6}, {150, 50}, {125, 114}, {35, 114}, {10, 50}};
  // One colour for each corner of the pentagon, in the same order.
  static const ARGB sur[] = {0xFFC04040, 0xFF40C040, 0xFF4040C0, 0xFFC0C040, 0xFF40C0C0};
  static const ARGB centre = 0xFF808080;
  v.push_back({"path gradient",
               [](GpGraphics& g) {
                 std::unique_ptr<GpPathGradientBrush> b;
                 OracleCheck(GpPathGradientBrush::Create(pent, 5, WrapMode::Clamp, b));
                 b->Center = centre;
                 // Must stay equal to the point c in the Cairo callback, which builds its
                 // triangles around it.
                 b->CenterPoint = {80, 62};
                 OracleCheck(b->SetSurroundColors(sur, 5));
                 // The fill covers the whole canvas, but the Cairo side paints the pentagon alone,
                 // so the library must leave everything outside it white.
                 OracleCheck(g.FillRectangle(b.get(), GpRectF{0, 0, kOracleW, kOracleH}));
               },
               [](cairo_t* cr) {
                 cairo_translate(cr, 0.5, 0.5);
                 // Colour is affine inside each triangle (centre, Pi, Pi+1):
                 // a mesh parallelogram whose fourth corner has the colour
                 // Ci + Cj - Cc shades it so; pixel centres only, then the
                 // pentagon's edges antialiased.
                 cairo_push_group(cr);
                 // Without antialiasing, neighbouring triangles meet without a seam; partly
                 // covered pixels on a shared edge would let the empty layer show through.
                 cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
                 const GpPointF c{80, 62};
                 for (int i = 0; i < 5; ++i) {
                   // The modulo joins the last corner back to the first, which closes the ring of
                   // triangles.
                   const GpPointF a = pent[i], b = pent[(i + 1) % 5];
                   cairo_pattern_t* m = cairo_pattern_create_mesh();
                   cairo_mesh_pattern_begin_patch(m);
                   // Corners are numbered in the order they are visited: centre, a, the opposite
                   // corner, b. The colours below must follow the same numbers. The fourth side is
                   // closed by end_patch.
                   cairo_mesh_pattern_move_to(m, c.X, c.Y);
                   cairo_mesh_pattern_line_to(m, a.X, a.Y);
                   cairo_mesh_pattern_line_to(m, a.X + b.X - c.X, a.Y + b.Y - c.Y);
                   cairo_mesh_pattern_line_to(m, b.X, b.Y);
                   auto ch = [](ARGB x, int s) { return ((x >> s) & 0xFF) / 255.0; };
                   const ARGB ca = sur[i], cb = sur[(i + 1) % 5];
                   cairo_mesh_pattern_set_corner_color_rgb(m, 0, ch(centre, 16), ch(centre, 8), ch(centre, 0));
                   cairo_mesh_pattern_set_corner_color_rgb(m, 1, ch(ca, 16), ch(ca, 8), ch(ca, 0));
                   // For the first triangle, 0xFFC04040 and 0xFF40C040 around grey 128 give red
                   // 192 + 64 - 128 = 128, green 64 + 192 - 128 = 128 and blue 64 + 64 - 128 = 0.
                   cairo_mesh_pattern_set_corner_color_rgb(m, 2, ch(ca, 16) + ch(cb, 16) - ch(centre, 16),
                                                           ch(ca, 8) + ch(cb, 8) - ch(centre, 8),
                                                           ch(ca, 0) + ch(cb, 0) - ch(centre, 0));
                   cairo_mesh_pattern_set_corner_color_rgb(m, 3, ch(cb, 16), ch(cb, 8), ch(cb, 0));
                   cairo_mesh_pattern_end_patch(m);
                   cairo_set_source(cr, m);
                   // Only the triangle is filled; the other half of the parallelogram would reach
                   // beyond the pentagon.
                   cairo_move_to(cr, c.X, c.Y);
                   cairo_line_to(cr, a.X, a.Y);
                   cairo_line_to(cr, b.X, b.Y);
                   cairo_close_path(cr);
                   // Widen each triangle outwards a little so the group has
                   // colour under the antialiased edge pixels too.
                   cairo_fill(cr);
                   cairo_pattern_destroy(m);
                 }
                 cairo_pop_group_to_source(cr);
                 cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
                 CairoPoly(cr, pent, 5, true);
                 cairo_fill(cr);
               }});
  // Textures in the five wrap modes.
  const struct {
    const char* name;
    WrapMode mode;
  } wraps[] = {{"texture tile", WrapMode::Tile},
               {"texture flip x", WrapMode::TileFlipX},
               {"texture flip y", WrapMode::TileFlipY},
               {"texture flip xy", WrapMode::TileFlipXY},
               {"texture clamp", WrapMode::Clamp}};
  for (const auto& w : wraps) {
    v.push_back({w.name,
                 [w](GpGraphics& g) {
                   auto tex = OracleTexture();
                   std::unique_ptr<GpTextureBrush> b;
                   OracleCheck(GpTextureBrush::Create(tex.get(), w.mode, b));
                   // Puts the texture's origin at (30, 20), inside the filled area. The fill
                   // starts 20 pixels to its left, in tile -3, so mirroring is also checked for
                   // negative tile numbers.
                   b->Transform.Translate(30, 20);
                   OracleCheck(g.FillRectangle(b.get(), GpRectF{10, 10, 140, 100}));
                   OracleCheck(g.FillEllipse(b.get(), GpRectF{100, 60, 50, 50}));
                 },
                 [w](cairo_t* cr) {
                   auto tex = OracleTexture();
                   cairo_surface_t* s = OracleCairoImage(*tex);
                   // Both flags stay false for TileFlipXY, because Cairo's REFLECT mirrors in both
                   // directions by itself. Mirroring along a single axis has no such mode and
                   // needs the doubled tile.
                   const bool fx = w.mode == WrapMode::TileFlipX, fy = w.mode == WrapMode::TileFlipY;
                   // The unmirrored case takes an extra reference, so tile and s can both be
                   // destroyed at the end in either case.
                   cairo_surface_t* tile = (fx || fy) ? OracleCairoMirrored(s, 8, 6, fx, fy) : cairo_surface_reference(s);
                   cairo_pattern_t* p = cairo_pattern_create_for_surface(tile);
                   cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
                   cairo_pattern_set_extend(p, w.mode == WrapMode::Clamp        ? CAIRO_EXTEND_NONE
                                               : w.mode == WrapMode::TileFlipXY ? CAIRO_EXTEND_REFLECT
                                                                                : CAIRO_EXTEND_REPEAT);
                   cairo_matrix_t m;
                   // A pattern matrix maps from user space to the pattern, so it is the inverse of
                   // the brush's translation.
                   cairo_matrix_init_translate(&m, -30, -20);
                   cairo_pattern_set_matrix(p, &m);
                   cairo_set_source(cr, p);  // locked to device space: no half-pixel shift
                   cairo_translate(cr, 0.5, 0.5);
                   cairo_rectangle(cr, 10, 10, 140, 100);
                   cairo_fill(cr);
                   cairo_save(cr);
                   cairo_translate(cr, 125, 85);
                   cairo_scale(cr, 25, 25);
                   cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
                   cairo_restore(cr);
                   cairo_fill(cr);
                   cairo_pattern_destroy(p);
                   cairo_surface_destroy(tile);
                   cairo_surface_destroy(s);
                 }});
  }
  // Prepended transforms.
  v.push_back({"transforms",
               [](GpGraphics& g) {
                 // A later call acts on the point first. (30, 0) is scaled to (45, 0), rotated to
                 // about (39, 22.5) and then moved to about (119, 82.5).
                 OracleCheck(g.TranslateTransform(80, 60));
                 OracleCheck(g.RotateTransform(30));
                 OracleCheck(g.ScaleTransform(1.5f, 0.8f));
                 GpSolidBrush b(0xFF2060A0);
                 OracleCheck(g.FillRectangle(&b, GpRectF{-30, -25, 60, 50}));
                 auto pen = OraclePen(0xFFE0A000, 3);
                 // The pen is transformed along with the shape: its width of 3 becomes 4.5 along
                 // the scaled x axis and 2.4 along y.
                 OracleCheck(g.DrawEllipse(pen.get(), GpRectF{-40, -30, 80, 60}));
                 GpMatrix m;
                 OracleCheck(g.GetTransform(m));
                 OracleCheck(g.ResetTransform());
                 OracleCheck(g.TranslateTransform(10, 10, MatrixOrder::Append));
                 auto thin = OraclePen(0xFF000000, 1);
                 OracleCheck(g.DrawLine(thin.get(), {0, 0}, {50, 0}));
               },
               [](cairo_t* cr) {
                 cairo_translate(cr, 0.5, 0.5);
                 cairo_save(cr);
                 cairo_translate(cr, 80, 60);
                 cairo_rotate(cr, 30 * M_PI / 180);
                 cairo_scale(cr, 1.5, 0.8);
                 CairoArgb(cr, 0xFF2060A0);
                 cairo_rectangle(cr, -30, -25, 60, 50);
                 cairo_fill(cr);
                 cairo_save(cr);
                 cairo_scale(cr, 40, 30);
                 cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
                 // Undoes only the circle's scaling. The 1.5 x 0.8 scaling stays for the stroke,
                 // which gives the pen the same distortion as on the library side.
                 cairo_restore(cr);
                 cairo_set_line_width(cr, 3);
                 CairoArgb(cr, 0xFFE0A000);
                 cairo_stroke(cr);
                 cairo_restore(cr);
                 cairo_set_line_width(cr, 1);
                 CairoArgb(cr, 0xFF000000);
                 // The library's line from (0, 0) to (50, 0) after its translation by (10, 10).
                 cairo_move_to(cr, 10, 10);
                 cairo_line_to(cr, 60, 10);
                 cairo_stroke(cr);
               }});
  // A scaled image.
  v.push_back({"scaled image",
               [](GpGraphics& g) {
                 auto tex = OracleTexture();
                 OracleCheck(g.DrawImage(tex.get(), GpRectF{10, 10, 64, 48}));
                 OracleCheck(g.DrawImage(tex.get(), GpRectF{90, 20, 60, 90}));
                 OracleCheck(g.DrawImage(tex.get(), 20.0f, 80.0f));
               },
               [](cairo_t* cr) {
                 // No half-pixel shift in this scene: the pictures' corners are placed on whole
                 // pixel edges.
                 auto tex = OracleTexture();
                 cairo_surface_t* s = OracleCairoImage(*tex);
                 const double rs[2][4] = {{10, 10, 64, 48}, {90, 20, 60, 90}};
                 for (const auto& r : rs) {
                   cairo_save(cr);
                   cairo_translate(cr, r[0], r[1]);
                   cairo_scale(cr, r[2] / 8, r[3] / 6);
                   cairo_set_source_surface(cr, s, 0, 0);
                   cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
                   // Bilinear samples near the border then reuse the edge pixels instead of fading
                   // into transparency.
                   cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
                   cairo_rectangle(cr, 0, 0, 8, 6);
                   cairo_fill(cr);
                   cairo_restore(cr);
                 }
                 // A new source starts again with no extend, so painting the whole canvas touches
                 // just the 8 x 6 pixels at (20, 80).
                 cairo_set_source_surface(cr, s, 20, 80);
                 cairo_paint(cr);
                 cairo_surface_destroy(s);
               }});
  return v;
}

TEST(GdiPlusOracleTest, ScenesAgreeWithCairo) {
  for (const OracleScene& sc : OracleScenes()) {
    // Adds the scene's name to any failure below, including those raised by OracleCheck inside the
    // callbacks.
    SCOPED_TRACE(sc.name);
    const QImage ours = OracleOurs(sc);
    const QImage theirs = OracleCairo(sc);
    std::string file = sc.name;
    // "texture flip x" becomes "texture_flip_x". The cast is needed because isalnum is undefined
    // for negative char values.
    for (char& ch : file)
      if (!std::isalnum(static_cast<unsigned char>(ch)))
        ch = '_';
    // Saved before the checks, so the pictures exist for failing scenes too.
    OracleSave(ours, file + "_ours");
    OracleSave(theirs, file + "_cairo");
    const OracleDiff d = OracleCompare(ours, theirs);
    EXPECT_LE(d.mean, 1.0);
    EXPECT_LE(d.fractionAbove24, 0.01);
    // The scene drew something.
    int drawn = 0;
    // Two blank pictures would agree perfectly, so pixels that are no longer white are counted as
    // well.
    for (int y = 0; y < ours.height(); ++y)
      for (int x = 0; x < ours.width(); ++x)
        drawn += ours.pixel(x, y) != 0xFFFFFFFFu;
    EXPECT_GE(drawn, 48);  // at least the clamped texture's 8 x 6
    // Recorded for passing scenes too, so the test report shows how close each one is to the
    // limits.
    RecordProperty(file, std::to_string(d.mean) + " " + std::to_string(d.fractionAbove24));
  }
}

}  // namespace
