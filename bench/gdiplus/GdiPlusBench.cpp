// The graphics library against its peers, one 400 x 300 picture per call,
// antialiased, on a surface made once per round:
//  - gdiplus_<scene>_vs_qpainter: the same scene drawn straight with QPainter
//    on a premultiplied QImage (the painter the library runs on; what the
//    library adds is its own work). Target: ratio <= 1.25.
//  - gdiplus_<scene>_vs_cairo: the same scene drawn with Cairo on an image
//    surface. Target: ratio <= 2.0.
// Scenes (all drawn natively by both peers): fills (rectangles and
// ellipses), outlines (a wave polyline with miter joins, rectangles), dashes
// (2-px lines dashed 3 on, 1 off), gradient (linear gradient fills), image (a picture scaled
// with bilinear filtering).
#include <cairo.h>

#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <cmath>
#include <memory>

#include "bench/Compare.h"
#include "platform/gdiplus/GdiPlusGraphics.h"
#include "platform/gdiplus/GdiPlusQt.h"

namespace {

using namespace gdiplus;

// Draws five fixed scenes through three painters, the library and two peers, onto surfaces of this
// size. Each painter type builds its surface, pens and picture in its constructor, so Draw mostly
// issues drawing calls, and the scene numbers are repeated by hand in the three Draw methods.
// Pixels are not cleared between calls: every Draw paints over the previous one. RegisterAll pairs
// the library with one peer per case, and both sides of a case get the same Scene value.
constexpr int kW = 400, kH = 300;

// A new scene needs a case in all three Draw switches and a row in the RegisterAll table; a switch
// without the case draws nothing, so its side would time an empty call.
enum class Scene { Fills, Outlines, Dashes, Gradient, Image };

// Makes a 32 x 24 colour ramp: red reaches 31 * 8 = 248 and green 23 * 10 = 230, so neither spills
// into the next channel. Alpha is 255 throughout, which makes straight and premultiplied pixels
// identical.
std::unique_ptr<GpBitmap> Picture() {
  std::unique_ptr<GpBitmap> b;
  GpBitmap::Create(32, 24, PixelFormat32bppARGB, b);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x)
      b->SetPixel(x, y, 0xFF000000u | ARGB(x * 8) << 16 | ARGB(y * 10) << 8 | ARGB(128));
  return b;
}

struct Ours {
  // The target is declared before the graphics object drawing on it, so destruction in reverse
  // order drops the graphics first.
  std::unique_ptr<GpBitmap> target, picture = Picture();
  std::unique_ptr<GpGraphics> g;
  std::unique_ptr<GpPen> pen, dash;
  Ours() {
    GpBitmap::Create(kW, kH, PixelFormat32bppARGB, target);
    GpGraphics::FromImage(target.get(), g);
    g->SetSmoothingMode(SmoothingMode::AntiAlias);
    GpPen::Create(0xFF204080, 3, pen);
    GpPen::Create(0xFF000000, 2, dash);
    dash->SetDashStyle(DashStyle::Dash);
  }
  void Draw(Scene s) {
    GpSolidBrush a(0xFF3070C0), b(0x80C03030);
    switch (s) {
      case Scene::Fills:
        // At i = 19 the rectangle spans x 342 to 402, so the last one is clipped by the 400-pixel
        // edge.
        for (int i = 0; i < 20; ++i) {
          g->FillRectangle(&a, GpRectF{float(i * 18), float(i * 12), 60, 40});
          g->FillEllipse(&b, GpRectF{float(i * 18 + 10), float(i * 12 + 5), 50, 35});
        }
        break;
      case Scene::Outlines: {
        // The wave runs from x = 0 to 390 and swings between y = 50 and 250, so it stays inside
        // the surface.
        GpPointF pts[40];
        for (int i = 0; i < 40; ++i)
          pts[i] = {float(i * 10), float(150 + 100 * std::sin(i * 0.7))};
        g->DrawLines(pen.get(), pts, 40);
        for (int i = 0; i < 10; ++i)
          g->DrawRectangle(pen.get(), GpRectF{float(10 + i * 15), float(10 + i * 10), 200, 120});
        break;
      }
      case Scene::Dashes:
        for (int i = 0; i < 30; ++i)
          g->DrawLine(dash.get(), {5, float(5 + i * 9)}, {395, float(5 + i * 9 + 40)});
        break;
      case Scene::Gradient:
        // The brush is built inside the loop because it depends on the rectangle, so its creation
        // is part of the timed work. Even i runs red to blue from left to right, odd i from top to
        // bottom.
        for (int i = 0; i < 6; ++i) {
          std::unique_ptr<GpLinearGradientBrush> lg;
          const GpRectF r{float(i * 60), float(i * 40), 180, 120};
          GpLinearGradientBrush::Create(r, 0xFFFF0000, 0xFF0000FF, LinearGradientMode(i % 2), lg);
          g->FillRectangle(lg.get(), r);
        }
        break;
      case Scene::Image:
        for (int i = 0; i < 4; ++i)
          g->DrawImage(picture.get(), GpRectF{float(i * 90), float(i * 60), 160, 120});
        break;
    }
  }
};

struct ViaQPainter {
  // Must stay above the painter: members are destroyed in reverse, and a QPainter has to end
  // before its image goes away.
  QImage target{kW, kH, QImage::Format_ARGB32_Premultiplied};
  QImage picture = Picture()->Data().Image;
  QPainter p;
  QPen pen, dash;
  ViaQPainter() {
    // A QImage constructed from a size has uninitialised pixels.
    target.fill(0);
    p.begin(&target);
    p.setRenderHint(QPainter::Antialiasing);
    pen = QPen(QColor::fromRgba(0xFF204080), 3);
    // Qt's default pen has square caps and bevel joins, which would draw a different outline from
    // the mitred one wanted here.
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    dash = QPen(Qt::black, 2, Qt::SolidLine, Qt::FlatCap);
    dash.setDashPattern({3, 1});  // the library's dash: 3 on, 1 off, in widths
  }
  void Draw(Scene s) {
    // The matching restore undoes the shift, pens, brush and hints; without it the half-pixel
    // translation would add up from call to call.
    p.save();
    p.translate(0.5, 0.5);
    switch (s) {
      case Scene::Fills:
        for (int i = 0; i < 20; ++i) {
          p.fillRect(QRectF(i * 18, i * 12, 60, 40), QColor::fromRgba(0xFF3070C0));
          // Keeps the ellipse from getting an outline; fillRect ignores the pen.
          p.setPen(Qt::NoPen);
          p.setBrush(QColor::fromRgba(0x80C03030));
          p.drawEllipse(QRectF(i * 18 + 10, i * 12 + 5, 50, 35));
        }
        break;
      case Scene::Outlines: {
        QPolygonF poly;
        for (int i = 0; i < 40; ++i)
          poly << QPointF(i * 10, 150 + 100 * std::sin(float(i * 0.7)));
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(poly);
        for (int i = 0; i < 10; ++i)
          p.drawRect(QRectF(10 + i * 15, 10 + i * 10, 200, 120));
        break;
      }
      case Scene::Dashes:
        p.setPen(dash);
        for (int i = 0; i < 30; ++i)
          p.drawLine(QPointF(5, 5 + i * 9), QPointF(395, 5 + i * 9 + 40));
        break;
      case Scene::Gradient:
        for (int i = 0; i < 6; ++i) {
          const QRectF r(i * 60, i * 40, 180, 120);
          QLinearGradient lg(r.topLeft(), i % 2 ? r.bottomLeft() : r.topRight());
          lg.setColorAt(0, Qt::red);
          lg.setColorAt(1, Qt::blue);
          lg.setSpread(QGradient::RepeatSpread);
          p.fillRect(r, lg);
        }
        break;
      case Scene::Image:
        // Drops the half-pixel shift for the picture, then saves again so that the restore after
        // the switch still has a partner.
        p.restore();
        p.save();
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        for (int i = 0; i < 4; ++i)
          p.drawImage(QRectF(i * 90, i * 60, 160, 120), picture);
        break;
    }
    p.restore();
  }
};

struct ViaCairo {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(s);
  cairo_surface_t* picture;
  ViaCairo() {
    const QImage img = Picture()->Data().Image;
    picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, img.width(), img.height());
    // Cairo requires a flush before its pixels are touched directly and mark_dirty afterwards.
    // Rows are copied one at a time because the two images may have different strides.
    cairo_surface_flush(picture);
    for (int y = 0; y < img.height(); ++y)
      std::memcpy(cairo_image_surface_get_data(picture) + y * cairo_image_surface_get_stride(picture),
                  img.constScanLine(y), std::size_t(img.width()) * 4);
    cairo_surface_mark_dirty(picture);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_miter_limit(cr, 10);
  }
  ~ViaCairo() {
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    cairo_surface_destroy(picture);
  }
  void Draw(Scene sc) {
    cairo_save(cr);
    cairo_translate(cr, 0.5, 0.5);
    switch (sc) {
      case Scene::Fills:
        for (int i = 0; i < 20; ++i) {
          cairo_set_source_rgb(cr, 0x30 / 255.0, 0x70 / 255.0, 0xC0 / 255.0);
          cairo_rectangle(cr, i * 18, i * 12, 60, 40);
          cairo_fill(cr);
          cairo_save(cr);
          // Maps a unit circle onto the ellipse: centre x is 10 + 50 / 2 = 35, centre y is 5 + 35
          // / 2 = 22.5, with radii 25 and 17.5.
          cairo_translate(cr, i * 18 + 35, i * 12 + 22.5);
          cairo_scale(cr, 25, 17.5);
          cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
          // The path is not part of Cairo's saved state, so the ellipse survives this restore and
          // is filled below.
          cairo_restore(cr);
          cairo_set_source_rgba(cr, 0xC0 / 255.0, 0x30 / 255.0, 0x30 / 255.0, 0.5);
          cairo_fill(cr);
        }
        break;
      case Scene::Outlines:
        cairo_set_source_rgb(cr, 0x20 / 255.0, 0x40 / 255.0, 0x80 / 255.0);
        cairo_set_line_width(cr, 3);
        for (int i = 0; i < 40; ++i)
          (i ? cairo_line_to : cairo_move_to)(cr, i * 10, 150 + 100 * std::sin(float(i * 0.7)));
        cairo_stroke(cr);
        for (int i = 0; i < 10; ++i) {
          cairo_rectangle(cr, 10 + i * 15, 10 + i * 10, 200, 120);
          cairo_stroke(cr);
        }
        break;
      case Scene::Dashes: {
        // Cairo takes dash lengths in user units, not pen widths: 3 and 1 widths of a 2-pixel line
        // give 6 and 2.
        const double d[] = {6, 2};
        cairo_set_dash(cr, d, 2, 0);
        cairo_set_line_width(cr, 2);
        cairo_set_source_rgb(cr, 0, 0, 0);
        for (int i = 0; i < 30; ++i) {
          cairo_move_to(cr, 5, 5 + i * 9);
          cairo_line_to(cr, 395, 5 + i * 9 + 40);
          cairo_stroke(cr);
        }
        break;
      }
      case Scene::Gradient:
        for (int i = 0; i < 6; ++i) {
          const double x = i * 60, y = i * 40;
          cairo_pattern_t* p =
              i % 2 ? cairo_pattern_create_linear(x, y, x, y + 120) : cairo_pattern_create_linear(x, y, x + 180, y);
          cairo_pattern_add_color_stop_rgb(p, 0, 1, 0, 0);
          cairo_pattern_add_color_stop_rgb(p, 1, 0, 0, 1);
          cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
          cairo_set_source(cr, p);
          cairo_rectangle(cr, x, y, 180, 120);
          cairo_fill(cr);
          // The context holds its own reference to the source, so this only gives up the one from
          // creation.
          cairo_pattern_destroy(p);
        }
        break;
      case Scene::Image:
        // As in the QPainter version, the picture is drawn without the half-pixel shift, and the
        // save keeps the final restore balanced.
        cairo_restore(cr);
        cairo_save(cr);
        for (int i = 0; i < 4; ++i) {
          cairo_save(cr);
          cairo_translate(cr, i * 90, i * 60);
          // Scales by 5 both ways (160 / 32 and 120 / 24), so the rectangle below is given in
          // picture pixels.
          cairo_scale(cr, 160.0 / 32, 120.0 / 24);
          cairo_set_source_surface(cr, picture, 0, 0);
          // Setting a source surface creates a new pattern, so filter and extend must be set again
          // after each one. Padding repeats the border pixels; otherwise bilinear sampling would
          // blend the edges with transparency.
          cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
          cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
          cairo_rectangle(cr, 0, 0, 32, 24);
          cairo_fill(cr);
          cairo_restore(cr);
        }
        break;
    }
    cairo_restore(cr);
  }
};

int RegisterAll() {
  const struct {
    const char* name;
    Scene scene;
  } scenes[] = {{"fills", Scene::Fills},
                {"outlines", Scene::Outlines},
                {"dashes", Scene::Dashes},
                {"gradient", Scene::Gradient},
                {"image", Scene::Image}};
  for (const auto& s : scenes) {
    // Copied so that the lambdas hold a value of their own; the table is gone once this function
    // returns.
    const Scene sc = s.scene;
    fvbench::Compare(std::string("gdiplus_") + s.name + "_vs_qpainter", [sc] {
      // Shared pointers let the returned closures keep both painters alive after this lambda ends,
      // and setup stays out of the draw closures.
      auto ours = std::make_shared<Ours>();
      auto peer = std::make_shared<ViaQPainter>();
      return fvbench::Sides{[ours, sc] { ours->Draw(sc); }, [peer, sc] { peer->Draw(sc); }};
    });
    fvbench::Compare(std::string("gdiplus_") + s.name + "_vs_cairo", [sc] {
      auto ours = std::make_shared<Ours>();
      auto peer = std::make_shared<ViaCairo>();
      return fvbench::Sides{[ours, sc] { ours->Draw(sc); }, [peer, sc] { peer->Draw(sc); }};
    });
  }
  return 0;
}

// Initialising this constant registers the cases during static initialisation; the value itself
// carries nothing.
const int kRegistered = RegisterAll();

}  // namespace
