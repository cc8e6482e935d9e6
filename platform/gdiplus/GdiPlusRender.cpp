// The graphics: every drawing call over one QPainter (the bitmap's own, or
// the painter of the canvas it was made on), with the library's rules for
// pens, hatches, gradients, path gradients, textures and text.
#include <QFontMetricsF>
#include <QHash>
#include <QPaintDevice>
#include <QVarLengthArray>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/gdiplus/GdiPlusQt.h"
#include "platform/gdiplus/GdiPlusTesting.h"

namespace gdiplus {

// A Qt font made for a font of the library at a resolution, with its
// metrics.
struct GraphicsFont {
  std::string Face;
  float PixelSize = 0;
  int Style = 0;
  int Dpi = 0;
  QFont Font;
  QFontMetricsF Metrics{QFont()};
  QHash<QString, qreal> Advances;  // of the strings measured last
  qreal Advance(const QString& s) {
    const auto it = Advances.constFind(s);
    if (it != Advances.constEnd())
      return it.value();
    if (Advances.size() >= 512)
      Advances.clear();
    const qreal w = Metrics.horizontalAdvance(s);
    Advances.insert(s, w);
    return w;
  }
};

struct GpGraphics::Impl {
  std::unique_ptr<GpSurface> Surface;
  bool HasClip = false;
  QPainterPath Clip;  // page space
  // The fonts drawn last (text draws with a few fonts at a time), with the
  // widths of the strings measured last; the library's font objects may
  // change, so entries are found by value.
  std::vector<GraphicsFont> Fonts;
  // device: where the text is drawn (its resolution); null: 96 pixels per inch.
  GraphicsFont& FontFor(const GpFont& f, const QPaintDevice* device);
};

namespace {

// Draws on a bitmap with one painter kept for the graphics' life (ended by
// Flush and at the end).
class BitmapSurface final : public GpSurface {
public:
  explicit BitmapSurface(GpBitmap* b) : Bitmap(b) {}
  ~BitmapSurface() override { Flush(); }
  QPainter* Begin() override {
    GpBitmap::Impl& d = Bitmap->Data();
    if (d.Locked)
      return nullptr;
    if (!Painter) {
      // Another graphics on the same bitmap ends its painter first (its
      // next call takes it back): one painter per image at a time.
      if (d.PainterOwner)
        d.PainterOwner->Flush();
      Painter = new QPainter(&d.Image);
      d.Painter = Painter;
      d.PainterOwner = this;
    }
    return Painter;
  }
  // The painter is this graphics' own until Flush ends it.
  bool Keep(QPainter*, QTransform& base) override {
    base = QTransform();
    return true;
  }
  ARGB OpaqueBits() const override { return gdiplus::OpaqueBits(Bitmap->PixelFormat()); }
  void Flush() override {
    if (Painter) {
      Painter->end();
      delete Painter;
      Bitmap->Data().Painter = nullptr;
      Bitmap->Data().PainterOwner = nullptr;
      Painter = nullptr;
    }
  }
  GpBitmap* Bitmap;
  QPainter* Painter = nullptr;
};

// What one drawing call needs: the painter and the transforms.
struct Ctx {
  QPainter* P;
  QTransform Base;   // page -> device (the painter's own)
  QTransform World;  // world -> page
  QTransform Off;    // the half-pixel shift of the pixel offset mode
  bool Flipped = false;  // aliased drawing through a vertical flip
  QTransform WorldOff() const { return World * Off; }
};

// mirrorX, mirrorY: the tile mirrored (for a hatch filled in the space of a
// device that draws mirrored).
QImage HatchImage(const GpHatchBrush& h, bool mirrorX = false, bool mirrorY = false) {
  // The tiles drawn last (a few hatches at a time): made once, shared after.
  struct Tile {
    int Style;
    ARGB Fore, Back;
    bool MirrorX, MirrorY;
    QImage Image;
  };
  thread_local std::vector<Tile> tiles;
  for (const Tile& t : tiles)
    if (t.Style == h.Style && t.Fore == h.Fore && t.Back == h.Back && t.MirrorX == mirrorX && t.MirrorY == mirrorY)
      return t.Image;
  QImage img(8, 8, QImage::Format_ARGB32_Premultiplied);
  const std::uint8_t* rows = GpHatchBrush::Pattern(h.Style);
  const QRgb fore = qPremultiply(h.Fore), back = qPremultiply(h.Back);
  for (int y = 0; y < 8; ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    const std::uint8_t row = rows[mirrorY ? 7 - y : y];
    for (int x = 0; x < 8; ++x)
      line[x] = (row & (0x80 >> (mirrorX ? 7 - x : x))) ? fore : back;
  }
  if (tiles.size() >= 16)
    tiles.erase(tiles.begin());
  tiles.push_back(Tile{h.Style, h.Fore, h.Back, mirrorX, mirrorY, img});
  return img;
}

// The layers aliased drawing through a flip is drawn on, kept for the next
// call (a new image would start a new raster engine each time): the upright
// layer with its painter (active while the layer lives; each use sets its
// clip and transform) and its mirrored copy, grown as needed.
struct FlipLayers {
  QImage Upright, Mirrored;
  std::unique_ptr<QPainter> Painter;  // ended before the images go
  QPainter& Fit(const QSize& s) {
    if (Upright.width() < s.width() || Upright.height() < s.height()) {
      Painter.reset();
      const QSize grown = Upright.size().expandedTo(s);
      Upright = QImage(grown, QImage::Format_ARGB32_Premultiplied);
      Mirrored = QImage(grown, QImage::Format_ARGB32_Premultiplied);
    }
    if (!Painter)
      Painter = std::make_unique<QPainter>(&Upright);
    return *Painter;
  }
};
FlipLayers& ThreadFlipLayers() {
  thread_local FlipLayers layers;
  return layers;
}

// The texture's tile: mirrored copies for the flip modes.
QImage TextureTile(const QImage& src, WrapMode wrap) {
  const bool fx = wrap == WrapMode::TileFlipX || wrap == WrapMode::TileFlipXY;
  const bool fy = wrap == WrapMode::TileFlipY || wrap == WrapMode::TileFlipXY;
  if (!fx && !fy)
    return src;
  const int w = src.width(), h = src.height();
  QImage tile(w * (fx ? 2 : 1), h * (fy ? 2 : 1), QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < tile.height(); ++y) {
    const int sy = y < h ? y : 2 * h - 1 - y;
    const auto* s = reinterpret_cast<const QRgb*>(src.constScanLine(sy));
    auto* d = reinterpret_cast<QRgb*>(tile.scanLine(y));
    for (int x = 0; x < tile.width(); ++x)
      d[x] = s[x < w ? x : 2 * w - 1 - x];
  }
  return tile;
}

// Whether a path gradient repeats its bounding rectangle (every wrap mode
// but Clamp, on a boundary that has an area).
bool PathGradientTiles(const GpPathGradientBrush& g, QRectF& tile) {
  QPolygonF poly;
  for (const GpPointF& p : g.Points)
    poly << QPointF(p.X, p.Y);
  tile = poly.boundingRect();
  return g.Wrap != WrapMode::Clamp && tile.width() > 0 && tile.height() > 0;
}

// A coordinate folded into [origin, origin + size): repeated, or mirrored in
// every other tile.
double FoldInto(double v, double origin, double size, bool mirror) {
  const double k = std::floor((v - origin) / size);
  double f = v - origin - k * size;
  if (mirror && std::fmod(std::fabs(k), 2.0) == 1.0)
    f = size - f;
  return origin + f;
}

// Rasterises a path gradient over the device pixels that `area` (page space)
// covers; the result is a brush in logical coordinates. Clamp paints the
// boundary only; the other wrap modes repeat the boundary's bounding
// rectangle (the gradient inside the boundary, nothing around it), mirrored
// across vertical edges for TileFlipX, horizontal ones for TileFlipY, both
// for TileFlipXY.
QBrush PathGradientBrushOf(const GpPathGradientBrush& g, const Ctx& c, const QRectF& pageArea) {
  const QTransform brushToPage = ToQTransform(g.Transform) * c.WorldOff();
  // Brush space points of every pixel centre come from the inverse.
  bool invertible = false;
  const QTransform pageToBrush = brushToPage.inverted(&invertible);
  QPolygonF poly;
  for (const GpPointF& p : g.Points)
    poly << QPointF(p.X, p.Y);
  QRectF tile;
  const bool tiles = PathGradientTiles(g, tile);
  const QRectF bounds = tiles ? pageArea : brushToPage.map(poly).boundingRect().intersected(pageArea);
  const QRect px = bounds.toAlignedRect();
  if (!invertible || px.isEmpty())
    return QBrush(Qt::NoBrush);
  const bool flipX = g.Wrap == WrapMode::TileFlipX || g.Wrap == WrapMode::TileFlipXY;
  const bool flipY = g.Wrap == WrapMode::TileFlipY || g.Wrap == WrapMode::TileFlipXY;
  QImage img(px.width(), px.height(), QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < px.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < px.width(); ++x) {
      QPointF b = pageToBrush.map(QPointF(px.x() + x + 0.5, px.y() + y + 0.5));
      if (tiles) {
        b = QPointF(FoldInto(b.x(), tile.x(), tile.width(), flipX), FoldInto(b.y(), tile.y(), tile.height(), flipY));
        if (!poly.containsPoint(b, Qt::OddEvenFill)) {
          line[x] = 0;
          continue;
        }
      }
      line[x] = qPremultiply(g.ColorAt(float(b.x()), float(b.y())));
    }
  }
  QBrush brush(img);
  brush.setTransform(QTransform::fromTranslate(px.x(), px.y()) * c.WorldOff().inverted());
  return brush;
}

QBrush ToQBrush(const GpBrush& b, const Ctx& c, const QRectF& pageArea) {
  switch (b.Type()) {
    case BrushType::SolidColor: return QBrush(ToQColor(static_cast<const GpSolidBrush&>(b).Color));
    case BrushType::HatchFill: {
      QBrush q(HatchImage(static_cast<const GpHatchBrush&>(b)));
      q.setTransform(c.WorldOff().inverted());  // the pattern stays on the device's pixels
      return q;
    }
    case BrushType::LinearGradient: {
      const auto& g = static_cast<const GpLinearGradientBrush&>(b);
      // The gradient's position t is an affine function of the logical
      // point (x of the unit square's inverse map): a plain gradient along
      // its slope gives the same colours without a brush transform, which
      // Qt fills on a quicker path.
      const QTransform unitToLogical = ToQTransform(g.UnitToBrush) * ToQTransform(g.Transform);
      bool invertible = false;
      const QTransform inv = unitToLogical.inverted(&invertible);
      const double ax = inv.m11(), ay = inv.m21(), n2 = ax * ax + ay * ay;
      const bool plain = invertible && n2 > 0 && std::isfinite(n2);
      const QPointF p0 = plain ? QPointF(-inv.dx() * ax / n2, -inv.dx() * ay / n2) : QPointF(0, 0);
      QLinearGradient lg(p0, plain ? p0 + QPointF(ax / n2, ay / n2) : QPointF(1, 0));
      QGradientStops stops;
      for (const GpInterpolationColor& s : g.Stops())
        stops << QGradientStop(s.Position, ToQColor(s.Color));
      // Stops at one position: Qt keeps the last; the library keeps both
      // sides of the step. Nudge the earlier one.
      for (int i = 1; i < stops.size(); ++i)
        if (stops[i].first <= stops[i - 1].first)
          stops[i].first = std::min(1.0, stops[i - 1].first + 1e-6);
      lg.setStops(stops);
      lg.setSpread(g.Wrap == WrapMode::Tile ? QGradient::RepeatSpread
                   : g.Wrap == WrapMode::Clamp ? QGradient::PadSpread
                                               : QGradient::ReflectSpread);
      QBrush q(lg);
      if (!plain)
        q.setTransform(unitToLogical);
      return q;
    }
    case BrushType::PathGradient:
      return PathGradientBrushOf(static_cast<const GpPathGradientBrush&>(b), c, pageArea);
    case BrushType::TextureFill: {
      const auto& t = static_cast<const GpTextureBrush&>(b);
      QBrush q(TextureTile(t.Image().Data().Image, t.Wrap));
      // Texture pixels land on device pixels: the half-pixel shift is undone.
      q.setTransform(ToQTransform(t.Transform) * c.World * c.Off.inverted() * c.World.inverted());
      return q;
    }
  }
  return QBrush(Qt::NoBrush);
}

// What a brush may cover of a shape (path gradients and clamped textures
// paint nothing outside their bounds).
QPainterPath BrushBounds(const GpBrush& b, const Ctx& c, bool& bounded) {
  bounded = false;
  QPainterPath p;
  if (b.Type() == BrushType::PathGradient) {
    const auto& g = static_cast<const GpPathGradientBrush&>(b);
    QRectF tile;
    if (PathGradientTiles(g, tile))
      return p;  // repeated over the whole shape
    QPolygonF poly;
    for (const GpPointF& pt : g.Points)
      poly << QPointF(pt.X, pt.Y);
    p.addPolygon(poly);
    p.closeSubpath();
    p = ToQTransform(g.Transform).map(p);
    bounded = true;
  } else if (b.Type() == BrushType::TextureFill) {
    const auto& t = static_cast<const GpTextureBrush&>(b);
    if (t.Wrap == WrapMode::Clamp) {
      p.addRect(QRectF(0, 0, t.Image().Width(), t.Image().Height()));
      p = (ToQTransform(t.Transform) * c.World * c.Off.inverted() * c.World.inverted()).map(p);
      bounded = true;
    }
  }
  return p;
}

Qt::PenJoinStyle JoinOf(LineJoin j) {
  switch (j) {
    case LineJoin::Miter: return Qt::MiterJoin;
    case LineJoin::Bevel: return Qt::BevelJoin;
    case LineJoin::Round: return Qt::RoundJoin;
    case LineJoin::MiterClipped: return Qt::SvgMiterJoin;
  }
  return Qt::MiterJoin;
}

QPen ToQPen(const GpPen& pen, const QBrush& brush, float width) {
  QPen q(brush, width);
  q.setCapStyle(Qt::FlatCap);
  q.setJoinStyle(JoinOf(pen.Join));
  q.setMiterLimit(pen.MiterLimit);
  std::vector<float> dashes = pen.EffectiveDashes();
  if (!dashes.empty()) {
    QVector<qreal> pattern(dashes.begin(), dashes.end());
    if (pattern.size() % 2)
      pattern += pattern;  // an odd pattern repeats with dashes and gaps swapped
    q.setDashPattern(pattern);
    q.setDashOffset(pen.DashOffset);
  }
  return q;
}

// A polygon with positive orientation (so that a winding fill unites them).
void AddOriented(QPainterPath& out, QPolygonF poly) {
  double a = 0;
  for (int i = 0; i < poly.size(); ++i) {
    const QPointF p = poly[i], q = poly[(i + 1) % poly.size()];
    a += p.x() * q.y() - q.x() * p.y();
  }
  if (std::fabs(a) < 1e-12)
    return;
  if (a < 0)
    std::reverse(poly.begin(), poly.end());
  out.addPolygon(poly);
  out.closeSubpath();
}

// The bands of a compound pen as one area: for every band [a, b] of the
// array, the strip between the offsets (a - 1/2) w and (b - 1/2) w to the
// left of the outline, joined with bevels.
QPainterPath CompoundArea(const QPainterPath& path, const std::vector<float>& compound, float width) {
  QPainterPath out;
  out.setFillRule(Qt::WindingFill);
  const QList<QPolygonF> polys = path.toSubpathPolygons();
  for (const QPolygonF& raw : polys) {
    QPolygonF poly;
    for (const QPointF& p : raw)
      if (poly.isEmpty() || QLineF(poly.back(), p).length() > 1e-6)
        poly << p;
    if (poly.size() < 2)
      continue;
    const bool closed = poly.size() > 2 && QLineF(poly.front(), poly.back()).length() < 1e-6;
    if (closed)
      poly.removeLast();
    const int n = poly.size();
    const int segs = closed ? n : n - 1;
    std::vector<QPointF> normals(static_cast<std::size_t>(segs));
    for (int i = 0; i < segs; ++i) {
      const QPointF d = poly[(i + 1) % n] - poly[i];
      const double len = std::hypot(d.x(), d.y());
      normals[std::size_t(i)] = QPointF(d.y() / len, -d.x() / len);
    }
    for (std::size_t k = 0; k + 1 < compound.size(); k += 2) {
      const double o1 = (compound[k] - 0.5) * width, o2 = (compound[k + 1] - 0.5) * width;
      if (o2 - o1 <= 0)
        continue;
      for (int i = 0; i < segs; ++i) {
        const QPointF a = poly[i], b = poly[(i + 1) % n], nm = normals[std::size_t(i)];
        AddOriented(out, QPolygonF({a + nm * o1, b + nm * o1, b + nm * o2, a + nm * o2}));
      }
      for (int i = closed ? 0 : 1; i < (closed ? n : n - 1); ++i) {
        const QPointF v = poly[i];
        const QPointF n0 = normals[std::size_t((i - 1 + segs) % segs)], n1 = normals[std::size_t(i % segs)];
        AddOriented(out, QPolygonF({v + n0 * o1, v + n0 * o2, v + n1 * o2, v + n1 * o1}));
      }
    }
  }
  return out;
}

// More repetitions of a dash pattern than this along one drawing are too
// fine to see apart and would take the dashes' time and memory (a pattern
// of 1e-5 widths along a line of a few hundred pixels makes millions).
constexpr double kDashRepetitionLimit = 10000;

// Whether the pattern (lengths of dashes and gaps) repeats more often along
// the path than kDashRepetitionLimit.
bool DashesTooFine(const QPainterPath& path, const std::vector<double>& pattern) {
  double period = 0;
  for (double v : pattern)
    period += v;
  if (!(period > 0))
    return false;
  const double length = path.length();
  return !std::isfinite(length) || length / period > kDashRepetitionLimit;
}

// The dashes of an outline as open polylines: APattern holds the lengths of
// dashes and gaps (an odd count repeats with the two swapped), AOffset how
// far into the pattern each figure starts. Each figure starts the pattern
// anew, as a stroked figure does. A pattern too fine to draw dash by dash
// (DashesTooFine) leaves the outline whole.
QPainterPath DashedFigures(const QPainterPath& path, std::vector<double> pattern, double offset) {
  QPainterPath out;
  if (pattern.size() % 2)
    pattern.insert(pattern.end(), pattern.begin(), pattern.end());
  double period = 0;
  for (double v : pattern)
    period += v;
  if (!(period > 0) || DashesTooFine(path, pattern))
    return path;
  for (const QPolygonF& poly : path.toSubpathPolygons()) {
    std::size_t k = 0;
    double left = 0;  // what is left of pattern entry k
    double start = std::fmod(std::fmod(offset, period) + period, period);
    while (start >= pattern[k]) {
      start -= pattern[k];
      k = (k + 1) % pattern.size();
    }
    left = pattern[k] - start;
    QPolygonF run;
    if (k % 2 == 0 && !poly.isEmpty())
      run << poly.front();
    for (int i = 0; i + 1 < poly.size(); ++i) {
      QPointF a = poly[i];
      const QPointF b = poly[i + 1];
      double len = QLineF(a, b).length();
      while (len > left) {
        const QPointF cut = a + (b - a) * (left / len);
        if (k % 2 == 0) {
          run << cut;
          if (run.size() > 1)
            out.addPolygon(run);
          run.clear();
        } else {
          run = QPolygonF() << cut;
        }
        len -= left;
        a = cut;
        k = (k + 1) % pattern.size();
        left = pattern[k];
      }
      left -= len;
      if (k % 2 == 0)
        run << b;
    }
    if (k % 2 == 0 && run.size() > 1)
      out.addPolygon(run);
  }
  return out;
}

// How far a stroke of the pen along the path reaches beyond the path's
// bounds, at most: half the width, or at a join the distance to its miter
// tip, (w / 2) / sin(a / 2) for the angle a between the segments (the
// farthest any join reaches; each figure's ends are taken as a join too).
// Curves, repeated points and joins sharper than the miter limit allows
// give the limit's reach (the miter limit in widths).
double StrokeMargin(const QPainterPath& path, const GpPen& pen) {
  const double w = pen.Width, limit = w * std::max(1.0f, pen.MiterLimit);
  double reach = w / 2;
  const int n = path.elementCount();
  for (int start = 0; start < n;) {
    int end = start + 1;
    while (end < n && !path.elementAt(end).isMoveTo()) {
      if (path.elementAt(end).type != QPainterPath::LineToElement)
        return limit;
      ++end;
    }
    // The figure's points [start, end), the last dropped when it returns to
    // the first.
    int count = end - start;
    if (count > 3 && QPointF(path.elementAt(start)) == QPointF(path.elementAt(end - 1)))
      --count;
    if (count > 2) {
      for (int i = 0; i < count; ++i) {
        const QPointF a = path.elementAt(start + (i + count - 1) % count);
        const QPointF b = path.elementAt(start + i);
        const QPointF c = path.elementAt(start + (i + 1) % count);
        const double la = std::hypot(b.x() - a.x(), b.y() - a.y()), lc = std::hypot(c.x() - b.x(), c.y() - b.y());
        if (!(la > 0) || !(lc > 0))
          return limit;
        // The cosine of the turn: 1 straight on, -1 back.
        const double turn = ((b.x() - a.x()) * (c.x() - b.x()) + (b.y() - a.y()) * (c.y() - b.y())) / (la * lc);
        const double half = std::sqrt(std::max(0.0, (1 + turn) / 2));  // sin(a / 2)
        if (half * limit <= w / 2)
          return limit;
        reach = std::max(reach, w / 2 / half);
      }
    }
    start = end;
  }
  return std::min(reach, limit);
}

}  // namespace

namespace {

// QPainter's raster engine hands a blend of more than about 96 spans to the
// process's thread pool and waits for it: everything but an opaque colour
// (a translucent colour, a gradient, a texture, a scaled picture). On a busy
// machine those hand-offs cost many times the blending itself. Such a
// drawing, when taller than two bands, is made band by band under a clip of
// whole device rows, each band's blend small enough to stay on the calling
// thread. A clip on whole pixels leaves every pixel inside it with the
// coverage and colour of the single call. Each band rasterizes the whole
// shape again (a clip does not shorten that), so only shapes of a few
// elements are banded.
std::atomic<bool> gBandedDrawing{true};  // off only in tests, to compare
constexpr int kBandRows = 12;
constexpr int kBandedElements = 64;

bool PoolBlended(const QBrush& b) { return !(b.style() == Qt::SolidPattern && b.color().alpha() == 255); }

bool FewElements(const QPainterPath& path) { return path.elementCount() <= kBandedElements; }

// draw is called once, or once per band when bandIt and the drawing is tall.
template <class F>
void Banded(QPainter& p, const QRectF& bounds, bool bandIt, F&& draw) {
  const QPaintDevice* dev = p.device();
  if (!gBandedDrawing.load(std::memory_order_relaxed) || !bandIt || !dev || p.hasClipping()) {
    draw();
    return;
  }
  const QTransform t = p.transform();
  const QRect rows = t.mapRect(bounds).toAlignedRect().adjusted(-1, -1, 1, 1).intersected(
      QRect(0, 0, dev->width(), dev->height()));
  if (rows.height() <= 2 * kBandRows) {
    draw();
    return;
  }
  for (int y = rows.top(); y <= rows.bottom(); y += kBandRows) {
    p.setTransform(QTransform());
    p.setClipRect(QRect(rows.left(), y, rows.width(), std::min(kBandRows, rows.bottom() + 1 - y)));
    p.setTransform(t);
    draw();
  }
  p.setClipping(false);
}

// Wide antialiased strokes, filled in slabs of device rows.
// Qt's antialiasing rasterizer keeps the cells of a shape in a small pool;
// when a shape's cells overflow it, it halves its band of rows and starts
// again, each try walking every edge that reaches into the band over all
// of its rows. A tall outline crossed many times per row (a zigzag line, a
// star) thus takes many times its cells' work (a wave of 40 points, 3 px
// wide: 0.7 ms in one fill). Here the stroke's outline is cut into slabs of
// whole device rows, and each slab's part is filled on its own: small
// enough for the pool, with only the edges in its rows.
// Cutting each closed contour at the slab's two lines keeps the winding
// number of every point inside the slab (the parts outside are replaced by
// runs along the lines, which cross no row of the slab), so the nonzero
// fill inside the slab is the one of the whole outline; the slabs share no
// pixel. Qt keeps coordinates to 1/64 pixel: the points are rounded as Qt
// rounds them, and the cuts are made on the rounded edges, so a pixel along
// an edge that crosses a slab line differs from the single fill by at most
// a level or two (the cut point is rounded too).
struct OutlineSlabs {
  int Top = 0, Rows = 8, Count = 0;
  std::vector<std::vector<QPointF>> Points;  // per slab
  std::vector<std::vector<int>> Starts;      // per slab: where each contour's run starts
  std::vector<int> Contour;                  // per slab: the contour of its last run
  std::vector<QPointF> Device;               // the outline's points, rounded, in device space
  std::vector<int> ContourStarts;
  QPainterPath Several;                      // a slab crossed by several contours
};

OutlineSlabs& ThreadOutlineSlabs() {
  thread_local OutlineSlabs slabs;
  return slabs;
}

std::atomic<bool> gSlabsAlways{false};  // tests: slabs whenever they apply
std::atomic<int> gSlabbedStrokes{0};

// To 1/64 pixel, as Qt rounds (halves away from zero); |v| < 1e6.
double Round64(double v) {
  const double s = v * 64;
  return double(s >= 0 ? static_cast<long long>(s + 0.5) : static_cast<long long>(s - 0.5)) / 64;
}

// Whether filling the outline of this stroke in slabs is worth it, from its
// centre line in device space; rows: the slab height to use. The costs are
// in the rasterizer's steps: a row of an edge costs about the cells in that
// row, and each band of the single fill walks the edges reaching into it
// whole.
bool SlabsPay(const QPainterPath& path, const QTransform& t, double width, int& rows) {
  double top = 1e300, bottom = -1e300, cells = 0, rowSum = 0, rowSquares = 0;
  QPointF last;
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    const QPointF pt = t.map(QPointF(e.x, e.y));
    if (!std::isfinite(pt.x()) || !std::isfinite(pt.y()) || std::fabs(pt.x()) > 1e6 || std::fabs(pt.y()) > 1e6)
      return false;
    top = std::min(top, pt.y());
    bottom = std::max(bottom, pt.y());
    if (e.isLineTo()) {
      // Both sides of the segment: two edges over its rows.
      const double dy = std::fabs(pt.y() - last.y()) + width, dx = std::fabs(pt.x() - last.x());
      cells += 2 * (dx + dy + 1);
      rowSum += 2 * dy;
      rowSquares += 2 * dy * dy;
    }
    last = pt;
  }
  const double height = bottom - top + 2 * width + 1;
  if (!(height > 4) || height > 1 << 16 || cells <= 0)
    return false;
  const double density = cells / height, bands = std::max(1.0, cells / 300);
  // About 100 cells a slab: well within the pool, and few calls.
  rows = int(std::clamp(std::round(100 * height / cells), 2.0, 32.0));
  const double single = density * (rowSum + rowSquares * bands / height);
  const double slabbed = density * rowSum + 400 * (height / rows);  // a fill call costs ~400 steps
  return gSlabsAlways.load(std::memory_order_relaxed) || single > 1.5 * slabbed;
}

// Fills outline (user space, lines only) on p in slabs of rows; false
// (nothing drawn) when the outline holds curves or lies far out.
bool FillInSlabs(QPainter& p, const QPainterPath& outline, const QColor& color, int rows) {
  OutlineSlabs& s = ThreadOutlineSlabs();
  const QTransform t = p.transform();
  s.Device.clear();
  s.ContourStarts.clear();
  double top = 1e300, bottom = -1e300;
  for (int i = 0; i < outline.elementCount(); ++i) {
    const QPainterPath::Element e = outline.elementAt(i);
    if (e.isCurveTo())
      return false;
    const QPointF d = t.map(QPointF(e.x, e.y));
    if (!std::isfinite(d.x()) || !std::isfinite(d.y()) || std::fabs(d.x()) > 1e6 || std::fabs(d.y()) > 1e6)
      return false;
    if (e.isMoveTo())
      s.ContourStarts.push_back(int(s.Device.size()));
    s.Device.emplace_back(Round64(d.x()), Round64(d.y()));
    top = std::min(top, s.Device.back().y());
    bottom = std::max(bottom, s.Device.back().y());
  }
  if (s.Device.empty())
    return true;
  const QPaintDevice* dev = p.device();
  const int deviceRows = dev ? dev->height() : 1 << 16;
  s.Rows = rows;
  s.Top = int(std::floor(top));
  s.Count = (int(std::ceil(bottom)) - s.Top) / rows + 1;
  if (s.Points.size() < std::size_t(s.Count)) {
    s.Points.resize(s.Count);
    s.Starts.resize(s.Count);
  }
  s.Contour.assign(s.Count, -1);
  for (int k = 0; k < s.Count; ++k) {
    s.Points[k].clear();
    s.Starts[k].clear();
  }
  // Slabs wholly above or below the device draw nothing.
  const int firstSlab = std::max(0, (0 - s.Top) / rows - 1), lastSlab = std::min(s.Count - 1, (deviceRows - s.Top) / rows);
  s.ContourStarts.push_back(int(s.Device.size()));
  for (std::size_t c = 0; c + 1 < s.ContourStarts.size(); ++c) {
    const int from = s.ContourStarts[c], to = s.ContourStarts[c + 1];
    for (int i = from; i < to; ++i) {
      const QPointF a = s.Device[i], b = s.Device[i + 1 < to ? i + 1 : from];
      if (a.y() == b.y())
        continue;  // a horizontal edge adds no cover
      const bool down = b.y() > a.y();
      const QPointF lo = down ? a : b, hi = down ? b : a;
      const int k0 = std::max(firstSlab, int(std::floor((lo.y() - s.Top) / rows)));
      const int k1 = std::min(lastSlab, int(std::ceil((hi.y() - s.Top) / rows)) - 1);
      if (k0 > k1)
        continue;
      const double dxdy = (hi.x() - lo.x()) / (hi.y() - lo.y());
      const auto at = [&](double y) {
        if (y <= lo.y())
          return lo;
        if (y >= hi.y())
          return hi;
        return QPointF(Round64(lo.x() + (y - lo.y()) * dxdy), y);
      };
      const auto piece = [&](int k) {
        const double y0 = s.Top + k * rows;
        QPointF from = at(y0), to = at(y0 + rows);
        if (!down)
          std::swap(from, to);
        std::vector<QPointF>& v = s.Points[k];
        if (s.Contour[k] != int(c)) {
          s.Contour[k] = int(c);
          s.Starts[k].push_back(int(v.size()));
        } else if (v.back() == from) {
          v.push_back(to);
          return;
        }
        // After a run outside the slab: the way back along its line adds
        // no cover.
        v.push_back(from);
        v.push_back(to);
      };
      if (down)
        for (int k = k0; k <= k1; ++k)
          piece(k);
      else
        for (int k = k1; k >= k0; --k)
          piece(k);
    }
  }
  const QPen pen = p.pen();
  const QBrush brush = p.brush();
  p.setTransform(QTransform());
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  for (int k = firstSlab; k <= lastSlab; ++k) {
    const std::vector<QPointF>& v = s.Points[k];
    const std::vector<int>& starts = s.Starts[k];
    if (v.size() < 3)
      continue;
    if (starts.size() == 1) {
      p.drawPolygon(v.data(), int(v.size()), Qt::WindingFill);
      continue;
    }
    QPainterPath& several = s.Several;
    several.clear();
    several.setFillRule(Qt::WindingFill);
    for (std::size_t j = 0; j < starts.size(); ++j) {
      const int end = j + 1 < starts.size() ? starts[j + 1] : int(v.size());
      several.moveTo(v[starts[j]]);
      for (int i = starts[j] + 1; i < end; ++i)
        several.lineTo(v[i]);
      several.closeSubpath();
    }
    p.drawPath(several);
  }
  p.setPen(pen);
  p.setBrush(brush);
  p.setTransform(t);
  gSlabbedStrokes.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// Strokes path with q in slabs where that pays (a solid colour, a solid
// line with straight joins, antialiased, wider than a device pixel); false:
// the caller strokes it in one call.
bool StrokeInSlabs(QPainter& p, const QPainterPath& path, const QPen& q) {
  if (!gBandedDrawing.load(std::memory_order_relaxed) || !p.testRenderHint(QPainter::Antialiasing) ||
      q.style() != Qt::SolidLine || q.brush().style() != Qt::SolidPattern || q.joinStyle() == Qt::RoundJoin ||
      q.capStyle() == Qt::RoundCap || q.isCosmetic() || path.elementCount() < 6)
    return false;
  // The slabs are cut in the device's rows (a painter that scales for the
  // screen's pixel ratio draws in other rows than its transform says).
  const QTransform t = p.transform();
  if (t.type() == QTransform::TxProject || p.deviceTransform() != t)
    return false;
  // Qt draws pens of a device pixel or less with its thin-line path.
  const double narrowest = std::min(std::hypot(t.m11(), t.m21()), std::hypot(t.m12(), t.m22()));
  if (!(q.widthF() * narrowest > 1.001))
    return false;
  for (int i = 0; i < path.elementCount(); ++i)
    if (path.elementAt(i).isCurveTo())
      return false;
  int rows = 0;
  if (!SlabsPay(path, t, q.widthF() * std::max(std::hypot(t.m11(), t.m21()), std::hypot(t.m12(), t.m22())), rows))
    return false;
  QPainterPathStroker st(q);
  return FillInSlabs(p, st.createStroke(path), q.color(), rows);
}

}  // namespace

void testing::SetBandedDrawing(bool on) { gBandedDrawing.store(on, std::memory_order_relaxed); }
void testing::SetSlabsAlways(bool on) { gSlabsAlways.store(on, std::memory_order_relaxed); }
int testing::SlabbedStrokes() { return gSlabbedStrokes.load(std::memory_order_relaxed); }

struct GraphicsAccess {
  // Runs fn with the painter set up for one call; ObjectBusy/WrongState when
  // the surface cannot draw now.
  // light: fn sets nothing on the painter but its transform (fills and
  // strokes). Where the surface keeps the graphics' state between calls and
  // nothing clips, such a call sets only what differs from what the last
  // call left (a painter's save and restore cost more than a small fill);
  // every other call saves and restores the painter around fn.
  template <class F>
  static GpStatus Run(GpGraphics& g, bool antialias, F&& fn, bool light = false) {
    GpGraphics::Impl& d = *g.FImpl;
    QPainter* p = d.Surface->Begin();
    if (!p)
      return GpStatus::ObjectBusy;
    QTransform base;
    const bool kept = d.Surface->Keep(p, base);
    Ctx c{p, kept ? base : p->transform(), ToQTransform(g.FWorld), QTransform()};
    const bool aa = antialias &&
                    (g.FSmoothing == SmoothingMode::AntiAlias || g.FSmoothing == SmoothingMode::HighQuality);
    // Pixel centres on integer coordinates: antialiased shapes move by half
    // a pixel. Qt's aliased rasteriser already fills the pixels whose
    // centres the library's rule picks.
    if (aa && g.FPixelOffset != PixelOffsetMode::Half && g.FPixelOffset != PixelOffsetMode::HighQuality)
      c.Off = QTransform::fromTranslate(0.5, 0.5);
    c.Flipped = !aa && d.Surface->Flipped();
    const bool quick = light && kept && !d.HasClip && !p->hasClipping();
    const QTransform drawing = c.WorldOff() * c.Base;
    if (quick) {
      const auto hint = [p](QPainter::RenderHint h, bool on) {
        if (p->testRenderHint(h) != on)
          p->setRenderHint(h, on);
      };
      hint(QPainter::Antialiasing, aa);
      hint(QPainter::SmoothPixmapTransform, false);
      hint(QPainter::TextAntialiasing, true);
      if (p->compositionMode() != QPainter::CompositionMode_SourceOver)
        p->setCompositionMode(QPainter::CompositionMode_SourceOver);
      if (p->worldTransform() != drawing)
        p->setTransform(drawing);
    } else {
      p->save();
      if (d.HasClip) {
        // The clip is in page space (a kept painter may hold another
        // transform from the last call).
        if (kept)
          p->setTransform(c.Base);
        p->setClipPath(d.Clip, p->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
      }
      p->setRenderHint(QPainter::Antialiasing, aa);
      p->setRenderHint(QPainter::SmoothPixmapTransform, false);
      p->setRenderHint(QPainter::TextAntialiasing, true);
      p->setCompositionMode(QPainter::CompositionMode_SourceOver);
      p->setTransform(drawing);
    }
    GpStatus s = GpStatus::Ok;
    try {
      s = fn(c);
    } catch (const std::bad_alloc&) {
      s = GpStatus::OutOfMemory;
    } catch (...) {
      s = GpStatus::GenericError;
    }
    if (!quick)
      p->restore();
    d.Surface->End(p);
    return s;
  }

  // Runs draw on c, or, for aliased drawing through a flip, upright on a
  // layer covering pageBounds that is then copied in mirrored.
  template <class F>
  static GpStatus Upright(const Ctx& c, const QRectF& pageBounds, F&& draw) {
    const QPaintDevice* dev = c.P->device();
    if (!c.Flipped || !dev)
      return draw(c);
    const QRect px = c.Base.mapRect(pageBounds).toAlignedRect().adjusted(-2, -2, 2, 2).intersected(
        QRect(0, 0, dev->width(), dev->height()));
    if (px.isEmpty())
      return GpStatus::Ok;
    const int h = dev->height();
    // Device rows top-down, then the layer's corner at the origin.
    const QTransform upright =
        QTransform(1, 0, 0, -1, 0, h) * QTransform::fromTranslate(-px.x(), -(h - px.bottom() - 1));
    FlipLayers& layers = ThreadFlipLayers();
    QPainter& lp = layers.Fit(px.size());
    QImage& layer = layers.Upright;
    const int w = px.width(), rows = px.height();
    // The rows through their start and stride (scanLine checks for a shared
    // image at every call).
    uchar* const layerBits = layer.bits();
    const qsizetype layerStride = layer.bytesPerLine();
    for (int y = 0; y < rows; ++y)
      std::fill_n(reinterpret_cast<QRgb*>(layerBits + y * layerStride), w, QRgb(0));
    // The layer's painter keeps what the last use left; only its clip and
    // transform matter (draw sets nothing else). Pixels drawn outside the
    // cleared part are never copied in: no clip is needed but the
    // surface's.
    if (c.P->hasClipping()) {
      lp.setTransform(QTransform());
      lp.setClipRect(QRect(QPoint(0, 0), px.size()));
      lp.setClipPath((c.P->transform() * upright).map(c.P->clipPath()), Qt::IntersectClip);
    } else if (lp.hasClipping()) {
      lp.setClipping(false);
    }
    Ctx lc{&lp, c.Base * upright, c.World, c.Off, false};
    const QTransform layerDrawing = lc.WorldOff() * lc.Base;
    if (lp.worldTransform() != layerDrawing)
      lp.setTransform(layerDrawing);
    const GpStatus s = draw(lc);
    QImage& mirrored = layers.Mirrored;
    uchar* const mirroredBits = mirrored.bits();
    const qsizetype mirroredStride = mirrored.bytesPerLine();
    for (int y = 0; y < rows; ++y)
      std::copy_n(reinterpret_cast<const QRgb*>(layerBits + y * layerStride), w,
                  reinterpret_cast<QRgb*>(mirroredBits + (rows - 1 - y) * mirroredStride));
    c.P->setTransform(QTransform());
    c.P->drawImage(px.topLeft(), mirrored, QRect(QPoint(0, 0), px.size()));
    return s;
  }

  static QRectF PageArea(const Ctx& c) {
    const QPaintDevice* dev = c.P->device();
    const QRectF devRect(0, 0, dev ? dev->width() : 0, dev ? dev->height() : 0);
    return c.Base.inverted().mapRect(devRect);
  }

  // rect: the shape is this rectangle (Qt fills it on a quicker path); shape
  // may then be left empty.
  static GpStatus Fill(GpGraphics& g, const GpBrush* brush, QPainterPath shape, const QRectF* rect = nullptr) {
    if (!brush)
      return GpStatus::InvalidParameter;
    return Run(g, true, [&](const Ctx& c0) {
      bool bounded = false;
      const QPainterPath limit = BrushBounds(*brush, c0, bounded);
      if (rect && !bounded) {
        const auto fillRect = [&](const Ctx& c) {
          const QRectF area = c.WorldOff().mapRect(*rect).intersected(PageArea(c));
          const QBrush b = ToQBrush(*brush, c, area.adjusted(-1, -1, 1, 1));
          Banded(*c.P, *rect, PoolBlended(b), [&] { c.P->fillRect(*rect, b); });
          return GpStatus::Ok;
        };
        // A rectangle on whole device pixels fills the same pixels through a
        // flip.
        const QTransform toDevice = c0.WorldOff() * c0.Base;
        const QRectF d = toDevice.mapRect(*rect);
        const auto whole = [](double v) { return v == std::round(v); };
        if (toDevice.type() <= QTransform::TxScale && whole(d.left()) && whole(d.top()) && whole(d.right()) &&
            whole(d.bottom())) {
          const QRectF area = d.intersected(QRectF(0, 0, c0.P->device() ? c0.P->device()->width() : 0,
                                                   c0.P->device() ? c0.P->device()->height() : 0));
          if (brush->Type() == BrushType::SolidColor) {
            // A colour over whole device pixels: filled in device space,
            // where Qt takes its quickest path (a flip would not).
            if (!area.isEmpty()) {
              c0.P->setTransform(QTransform());
              const QColor color = ToQColor(static_cast<const GpSolidBrush&>(*brush).Color);
              Banded(*c0.P, area, color.alpha() != 255, [&] { c0.P->fillRect(area.toRect(), color); });
            }
            return GpStatus::Ok;
          }
          const QTransform& base = c0.Base;
          if (brush->Type() == BrushType::HatchFill && base.type() <= QTransform::TxScale &&
              std::fabs(base.m11()) == 1 && std::fabs(base.m22()) == 1 && whole(base.dx()) && whole(base.dy())) {
            // A hatch lies on the device's pixels, page space mapped by the
            // base: in device space it is the tile, mirrored as the base
            // mirrors, moved by the base's offset; filled there, Qt tiles
            // it on its quickest path (through a flip it fetches every
            // pixel through the transform).
            if (!area.isEmpty()) {
              QBrush q(HatchImage(static_cast<const GpHatchBrush&>(*brush), base.m11() < 0, base.m22() < 0));
              q.setTransform(QTransform::fromTranslate(base.dx(), base.dy()));
              c0.P->setTransform(QTransform());
              c0.P->fillRect(area.toRect(), q);
            }
            return GpStatus::Ok;
          }
          return fillRect(c0);
        }
        return Upright(c0, c0.WorldOff().mapRect(*rect), fillRect);
      }
      if (rect && shape.isEmpty())
        shape.addRect(*rect);
      if (bounded)
        shape = shape.intersected(limit);
      return Upright(c0, c0.WorldOff().mapRect(shape.boundingRect()), [&](const Ctx& c) {
        const QRectF area = c.WorldOff().mapRect(shape.boundingRect()).intersected(PageArea(c));
        const QBrush b = ToQBrush(*brush, c, area.adjusted(-1, -1, 1, 1));
        Banded(*c.P, shape.boundingRect(), PoolBlended(b) && FewElements(shape), [&] { c.P->fillPath(shape, b); });
        return GpStatus::Ok;
      });
    }, true);
  }

  // A 1-pixel solid outline of a rectangle whose corners fall on whole
  // pixels, drawn through a flip: the pixels it covers upright (the columns
  // and rows of its edges, both ends included) filled as rectangles, which
  // land on the same pixels through the flip. False: not such a case.
  static bool ThinRectOutline(const Ctx& c, const GpPen& pen, const GpRectF& r) {
    if (!c.Flipped || pen.Brush || pen.Width != 1.0f || pen.Dash != DashStyle::Solid || !pen.Compound.empty() ||
        c.World.type() > QTransform::TxTranslate || c.Off.type() != QTransform::TxNone)
      return false;
    const QRectF page = c.World.mapRect(QRectF(r.X, r.Y, r.Width, r.Height));
    const auto whole = [](double v) { return v == std::round(v) && std::fabs(v) < 1e6; };
    if (!whole(page.left()) || !whole(page.top()) || !whole(page.width()) || !whole(page.height()) ||
        page.width() < 1 || page.height() < 1)
      return false;
    const int x = int(page.left()), y = int(page.top()), w = int(page.width()), h = int(page.height());
    const QColor color = ToQColor(pen.Color);
    c.P->setTransform(c.Base);
    c.P->fillRect(QRect(x, y, w + 1, 1), color);
    c.P->fillRect(QRect(x, y + h, w + 1, 1), color);
    if (h > 1) {
      c.P->fillRect(QRect(x, y + 1, 1, h - 1), color);
      c.P->fillRect(QRect(x + w, y + 1, 1, h - 1), color);
    }
    return true;
  }

  // A solid or dashed line wider than a pixel along one axis, drawn
  // through a flip, whose dashes cover whole pixels: each dash is a
  // rectangle on whole pixels (flat caps), filled in device space, where it
  // lands on the same pixels as upright. False: not such a case.
  static bool AxisLineOnWholePixels(const Ctx& c, const GpPen& pen, const QPainterPath& path, bool closedShape) {
    if (!c.Flipped || closedShape || pen.Brush || !(pen.Width > 1.0f) || !std::isfinite(pen.Width) ||
        !pen.Compound.empty() || path.elementCount() != 2 || !path.elementAt(0).isMoveTo() ||
        !path.elementAt(1).isLineTo() || c.World.type() > QTransform::TxTranslate ||
        c.Off.type() != QTransform::TxNone)
      return false;
    const QPointF a = c.World.map(QPointF(path.elementAt(0))), b = c.World.map(QPointF(path.elementAt(1)));
    const bool horizontal = a.y() == b.y();
    if (a == b || (!horizontal && a.x() != b.x()))
      return false;
    const auto whole = [](double v) { return v == std::round(v) && std::fabs(v) < 1e6; };
    const double half = pen.Width / 2.0, across = horizontal ? a.y() : a.x();
    if (!whole(across - half) || !whole(across + half))
      return false;
    QPainterPath line;
    line.moveTo(a);
    line.lineTo(b);
    const std::vector<float> dashes = pen.EffectiveDashes();
    if (!dashes.empty()) {
      std::vector<double> lengths;
      for (float d : dashes)
        lengths.push_back(double(d) * pen.Width);
      // Dashes too fine to draw one by one are left to Qt's stroker, as
      // upright.
      if (DashesTooFine(line, lengths))
        return false;
      line = DashedFigures(line, lengths, double(pen.DashOffset) * pen.Width);
    }
    // The dashes' spans along the line, all on whole pixels.
    QVarLengthArray<QRectF, 16> spans;
    for (const QPolygonF& dash : line.toSubpathPolygons()) {
      if (dash.size() < 2)
        continue;
      const double from = horizontal ? dash.front().x() : dash.front().y();
      const double to = horizontal ? dash.back().x() : dash.back().y();
      if (!whole(from) || !whole(to))
        return false;
      const double lo = std::min(from, to), length = std::fabs(to - from);
      if (length > 0)
        spans.append(horizontal ? QRectF(lo, across - half, length, pen.Width)
                                : QRectF(across - half, lo, pen.Width, length));
    }
    const QColor color = ToQColor(pen.Color);
    c.P->setTransform(c.Base);
    for (const QRectF& r : spans)
      c.P->fillRect(r, color);
    return true;
  }

  // The antialiased outline of a rectangle in a solid colour with square
  // corners (miter joins), wider than a device pixel, whose outer and inner
  // edges all fall on whole device pixels (an odd width around a rectangle
  // on whole pixels): it covers its pixels wholly or not at all, so it is
  // filled as four rectangles of whole pixels in device space, Qt's
  // quickest path, with the pixels of the outline's fill. False: not such a
  // case.
  static bool RectOutlineOnWholePixels(const Ctx& c, const GpPen& pen, const QBrush& brush, const GpRectF& r) {
    const QTransform toDevice = c.WorldOff() * c.Base;
    if (brush.style() != Qt::SolidPattern || pen.Dash != DashStyle::Solid || !pen.Compound.empty() ||
        (pen.Join != LineJoin::Miter && pen.Join != LineJoin::MiterClipped) || !(pen.MiterLimit >= 1.5f) ||
        !c.P->testRenderHint(QPainter::Antialiasing) || toDevice.type() > QTransform::TxScale)
      return false;
    const double w = pen.Width;
    if (!(w * std::fabs(toDevice.m11()) > 1) || !(w * std::fabs(toDevice.m22()) > 1))
      return false;
    const QRectF page = QRectF(r.X, r.Y, r.Width, r.Height).normalized();
    if (!(page.width() > w) || !(page.height() > w))
      return false;
    const QRectF out = toDevice.mapRect(page.adjusted(-w / 2, -w / 2, w / 2, w / 2));
    const QRectF in = toDevice.mapRect(page.adjusted(w / 2, w / 2, -w / 2, -w / 2));
    const auto whole = [](double v) { return v == std::round(v) && std::fabs(v) < 1e6; };
    for (double v : {out.left(), out.top(), out.right(), out.bottom(), in.left(), in.top(), in.right(), in.bottom()})
      if (!whole(v))
        return false;
    const QRect o = out.toRect(), i = in.toRect();
    const QRect parts[] = {QRect(o.left(), o.top(), o.width(), i.top() - o.top()),
                           QRect(o.left(), i.top() + i.height(), o.width(), o.top() + o.height() - i.top() - i.height()),
                           QRect(o.left(), i.top(), i.left() - o.left(), i.height()),
                           QRect(i.left() + i.width(), i.top(), o.left() + o.width() - i.left() - i.width(), i.height())};
    const QColor color = brush.color();
    c.P->setTransform(QTransform());
    for (const QRect& part : parts)
      if (!part.isEmpty())
        Banded(*c.P, part, color.alpha() != 255, [&] { c.P->fillRect(part, color); });
    return true;
  }

  // rect: the path is this rectangle's outline (path may then be left
  // empty).
  static GpStatus Stroke(GpGraphics& g, const GpPen* pen, QPainterPath path, bool closedShape,
                         const GpRectF* rect = nullptr) {
    if (!pen)
      return GpStatus::InvalidParameter;
    return Run(g, true, [&](const Ctx& c0) {
      if (rect && ThinRectOutline(c0, *pen, *rect))
        return GpStatus::Ok;
      if (rect && path.isEmpty())
        path.addRect(QRectF(rect->X, rect->Y, rect->Width, rect->Height));
      if (!rect && AxisLineOnWholePixels(c0, *pen, path, closedShape))
        return GpStatus::Ok;
      const double margin = StrokeMargin(path, *pen) + 2;
      const QRectF box = path.boundingRect().adjusted(-margin, -margin, margin, margin);
      return Upright(c0, c0.WorldOff().mapRect(box), [&](const Ctx& c) {
        const QRectF area = c.WorldOff().mapRect(path.boundingRect()).adjusted(-pen->Width - 2, -pen->Width - 2,
                                                                           pen->Width + 2, pen->Width + 2);
        const QBrush brush = pen->Brush ? ToQBrush(*pen->Brush, c, area.intersected(PageArea(c)))
                                        : QBrush(ToQColor(pen->Color));
        const bool inset = pen->Alignment == PenAlignment::Inset && closedShape && pen->Width > 1;
        if (rect && !inset && RectOutlineOnWholePixels(c, *pen, brush, *rect))
          return GpStatus::Ok;
        if (!pen->Compound.empty() && pen->Width > 0) {
          // A dashed compound pen draws its bands along the dashes (lengths in
          // pen widths).
          const std::vector<float> dashes = pen->EffectiveDashes();
          std::vector<double> lengths;
          for (float d : dashes)
            lengths.push_back(double(d) * pen->Width);
          const QPainterPath drawn =
              lengths.empty() ? path : DashedFigures(path, lengths, double(pen->DashOffset) * pen->Width);
          // Inset: the bands move inwards by half the width.
          const QPainterPath bands = inset ? CompoundArea(drawn, pen->Compound, pen->Width * 2).intersected(path)
                                           : CompoundArea(drawn, pen->Compound, pen->Width);
          Banded(*c.P, box, PoolBlended(brush) && FewElements(bands), [&] { c.P->fillPath(bands, brush); });
          return GpStatus::Ok;
        }
        if (inset) {
          // The inner half of an outline twice as wide. Dash lengths count in
          // the pen's own width, not the doubled one. The half is cut out of
          // the outline (a clip to the shape would snap a rectangle to whole
          // pixels and lose the outer edge's antialiasing).
          QPainterPathStroker st(ToQPen(*pen, brush, pen->Width * 2));
          const std::vector<float> dashes = pen->EffectiveDashes();
          if (!dashes.empty()) {
            QVector<qreal> pattern;
            for (float d : dashes)
              pattern << qreal(d) / 2;
            if (pattern.size() % 2)
              pattern += pattern;
            st.setDashPattern(pattern);
            st.setDashOffset(qreal(pen->DashOffset) / 2);
          }
          const QPainterPath inner = st.createStroke(path).intersected(path);
          Banded(*c.P, box, PoolBlended(brush) && FewElements(inner), [&] { c.P->fillPath(inner, brush); });
          return GpStatus::Ok;
        }
        const QPen q = ToQPen(*pen, brush, pen->Width);
        if (q.style() == Qt::CustomDashLine && pen->Width > 0 && pen->Width <= 1.0f) {
          // Thin dashed lines: Qt's fast path puts dash ends on whole pixels;
          // the outline of the dashes lands them where they belong.
          QPainterPathStroker st(q);
          const QPainterPath outline = st.createStroke(path);
          Banded(*c.P, box, PoolBlended(brush) && FewElements(outline), [&] { c.P->fillPath(outline, brush); });
          return GpStatus::Ok;
        }
        if (!StrokeInSlabs(*c.P, path, q))
          c.P->strokePath(path, q);
        return GpStatus::Ok;
      });
    }, true);
  }
};

// ------------------------------------------------------------------ graphics
GpGraphics::GpGraphics() : FImpl(std::make_unique<Impl>()) {}
GpGraphics::~GpGraphics() = default;

GpStatus GpGraphics::FromImage(GpBitmap* image, std::unique_ptr<GpGraphics>& out) {
  if (!image)
    return GpStatus::InvalidParameter;
  if (image->Locked())
    return GpStatus::ObjectBusy;
  return GraphicsOnSurface(std::make_unique<BitmapSurface>(image), out);
}

GpStatus GraphicsOnSurface(std::unique_ptr<GpSurface> surface, std::unique_ptr<GpGraphics>& out) {
  if (!surface)
    return GpStatus::InvalidParameter;
  std::unique_ptr<GpGraphics> g(new GpGraphics());
  g->Data().Surface = std::move(surface);
  out = std::move(g);
  return GpStatus::Ok;
}

GpStatus GpGraphics::SetSmoothingMode(SmoothingMode mode) {
  if (int(mode) < 0 || int(mode) > 4)
    return GpStatus::InvalidParameter;
  FSmoothing = mode;
  return GpStatus::Ok;
}
GpStatus GpGraphics::SetPixelOffsetMode(PixelOffsetMode mode) {
  if (int(mode) < 0 || int(mode) > 4)
    return GpStatus::InvalidParameter;
  FPixelOffset = mode;
  return GpStatus::Ok;
}
GpStatus GpGraphics::SetInterpolationMode(InterpolationMode mode) {
  if (int(mode) < 0 || int(mode) > 7)
    return GpStatus::InvalidParameter;
  FInterpolation = mode;
  return GpStatus::Ok;
}

GpStatus GpGraphics::GetTransform(GpMatrix& m) const {
  m = FWorld;
  return GpStatus::Ok;
}
GpStatus GpGraphics::SetTransform(const GpMatrix& m) {
  if (!m.IsInvertible())
    return GpStatus::InvalidParameter;
  FWorld = m;
  return GpStatus::Ok;
}
GpStatus GpGraphics::ResetTransform() {
  FWorld.Reset();
  return GpStatus::Ok;
}
GpStatus GpGraphics::MultiplyTransform(const GpMatrix& m, MatrixOrder order) {
  if (!m.IsInvertible() || (order != MatrixOrder::Prepend && order != MatrixOrder::Append))
    return GpStatus::InvalidParameter;
  // Each factor may be invertible and their product still overflow or
  // vanish in singles.
  GpMatrix product = FWorld;
  product.Multiply(m, order);
  if (!product.IsInvertible())
    return GpStatus::InvalidParameter;
  FWorld = product;
  return GpStatus::Ok;
}
GpStatus GpGraphics::TranslateTransform(float dx, float dy, MatrixOrder order) {
  return MultiplyTransform(GpMatrix(1, 0, 0, 1, dx, dy), order);
}
GpStatus GpGraphics::ScaleTransform(float sx, float sy, MatrixOrder order) {
  return MultiplyTransform(GpMatrix(sx, 0, 0, sy, 0, 0), order);
}
GpStatus GpGraphics::RotateTransform(float degrees, MatrixOrder order) {
  GpMatrix m;
  m.Rotate(degrees);
  return MultiplyTransform(m, order);
}

GpStatus GpGraphics::SetClip(const GpRegion& r, CombineMode mode) {
  if (int(mode) < 0 || int(mode) > 5)
    return GpStatus::InvalidParameter;
  GpRegion page(r);
  page.TransformBy(FWorld);
  GpRegion current;
  if (FImpl->HasClip) {
    current = GpRegion(GpRectF{0, 0, 0, 0});
    current.Data().Path = FImpl->Clip;
  }
  current.Combine(page, mode);
  FImpl->HasClip = !current.IsInfinite();
  FImpl->Clip = current.Data().Path;
  return GpStatus::Ok;
}
GpStatus GpGraphics::SetClip(const GpRectF& r, CombineMode mode) { return SetClip(GpRegion(r), mode); }
GpStatus GpGraphics::SetClip(const GpPath& p, CombineMode mode) { return SetClip(GpRegion(p), mode); }
GpStatus GpGraphics::ResetClip() {
  FImpl->HasClip = false;
  FImpl->Clip = QPainterPath();
  return GpStatus::Ok;
}

GpStatus GpGraphics::Clear(ARGB color) {
  return GraphicsAccess::Run(*this, false, [&](const Ctx& c) {
    c.P->setCompositionMode(QPainter::CompositionMode_Source);
    c.P->setTransform(c.Base);
    c.P->fillRect(GraphicsAccess::PageArea(c), ToQColor(color | FImpl->Surface->OpaqueBits()));
    return GpStatus::Ok;
  });
}

namespace {
QPainterPath EllipsePath(const GpRectF& r) {
  QPainterPath p;
  p.addEllipse(QRectF(r.X, r.Y, r.Width, r.Height));
  return p;
}
QPainterPath PolyPath(const GpPointF* pts, int count, bool close, FillMode mode = FillMode::Alternate) {
  QPainterPath p;
  p.setFillRule(mode == FillMode::Winding ? Qt::WindingFill : Qt::OddEvenFill);
  for (int i = 0; i < count; ++i) {
    if (i == 0)
      p.moveTo(pts[i].X, pts[i].Y);
    else
      p.lineTo(pts[i].X, pts[i].Y);
  }
  if (close)
    p.closeSubpath();
  return p;
}
bool RectOk(const GpRectF& r) {
  return std::isfinite(r.X) && std::isfinite(r.Y) && std::isfinite(r.Width) && std::isfinite(r.Height);
}
}  // namespace

GpStatus GpGraphics::FillRectangle(const GpBrush* brush, const GpRectF& r) {
  if (!RectOk(r))
    return GpStatus::InvalidParameter;
  if (r.Width <= 0 || r.Height <= 0)
    return brush ? GpStatus::Ok : GpStatus::InvalidParameter;
  const QRectF q(r.X, r.Y, r.Width, r.Height);
  return GraphicsAccess::Fill(*this, brush, QPainterPath(), &q);
}
GpStatus GpGraphics::DrawRectangle(const GpPen* pen, const GpRectF& r) {
  if (!RectOk(r))
    return GpStatus::InvalidParameter;
  return GraphicsAccess::Stroke(*this, pen, QPainterPath(), true, &r);
}
GpStatus GpGraphics::FillEllipse(const GpBrush* brush, const GpRectF& r) {
  if (!RectOk(r))
    return GpStatus::InvalidParameter;
  return GraphicsAccess::Fill(*this, brush, EllipsePath(r));
}
GpStatus GpGraphics::DrawEllipse(const GpPen* pen, const GpRectF& r) {
  if (!RectOk(r))
    return GpStatus::InvalidParameter;
  return GraphicsAccess::Stroke(*this, pen, EllipsePath(r), true);
}
GpStatus GpGraphics::FillPolygon(const GpBrush* brush, const GpPointF* points, int count, FillMode mode) {
  if (!points || count < 1)
    return GpStatus::InvalidParameter;
  return GraphicsAccess::Fill(*this, brush, PolyPath(points, count, true, mode));
}
GpStatus GpGraphics::DrawPolygon(const GpPen* pen, const GpPointF* points, int count) {
  if (!points || count < 2)
    return GpStatus::InvalidParameter;
  return GraphicsAccess::Stroke(*this, pen, PolyPath(points, count, true), true);
}
GpStatus GpGraphics::DrawLine(const GpPen* pen, GpPointF a, GpPointF b) {
  const GpPointF pts[2] = {a, b};
  return DrawLines(pen, pts, 2);
}
GpStatus GpGraphics::DrawLines(const GpPen* pen, const GpPointF* points, int count) {
  if (!points || count < 2)
    return GpStatus::InvalidParameter;
  return GraphicsAccess::Stroke(*this, pen, PolyPath(points, count, false), false);
}
GpStatus GpGraphics::DrawArc(const GpPen* pen, const GpRectF& r, float startAngle, float sweepAngle) {
  if (!RectOk(r) || !std::isfinite(startAngle) || !std::isfinite(sweepAngle))
    return GpStatus::InvalidParameter;
  GpPath p;
  p.AddArc(r, startAngle, sweepAngle);
  return GraphicsAccess::Stroke(*this, pen, p.Data().Path, false);
}
GpStatus GpGraphics::FillPath(const GpBrush* brush, const GpPath& path) {
  QPainterPath q = path.Data().Path;
  q.setFillRule(path.Mode == FillMode::Winding ? Qt::WindingFill : Qt::OddEvenFill);
  return GraphicsAccess::Fill(*this, brush, q);
}
GpStatus GpGraphics::DrawPath(const GpPen* pen, const GpPath& path) {
  const QPainterPath& q = path.Data().Path;
  bool closed = q.elementCount() > 2;
  for (const QPolygonF& poly : q.toSubpathPolygons())
    closed = closed && poly.isClosed();
  return GraphicsAccess::Stroke(*this, pen, q, closed);
}
GpStatus GpGraphics::FillRegion(const GpBrush* brush, const GpRegion& region) {
  if (region.IsInfinite()) {
    return GraphicsAccess::Fill(*this, brush, [&] {
      // Everything: a page rectangle wider than any surface, taken back to
      // world space (under a small scale or a far offset a world rectangle
      // would cover only part of the page).
      QPainterPath p;
      p.addRect(QRectF(-1e6, -1e6, 2e6, 2e6));
      GpMatrix toWorld = FWorld;
      if (toWorld.Invert() == GpStatus::Ok)
        p = ToQTransform(toWorld).map(p);
      return p;
    }());
  }
  return GraphicsAccess::Fill(*this, brush, region.Data().Path);
}

GpStatus GpGraphics::DrawImage(const GpBitmap* image, const GpRectF& dst, const GpRectF& src) {
  if (!image || !RectOk(dst) || !RectOk(src))
    return GpStatus::InvalidParameter;
  if (image->Locked())
    return GpStatus::ObjectBusy;
  return GraphicsAccess::Run(*this, true, [&](const Ctx& c) {
    // Image pixels map onto the rectangle's edges (no half-pixel shift).
    c.P->setTransform(c.World * c.Base);
    const bool scaled = std::fabs(dst.Width - src.Width) > 1e-4f || std::fabs(dst.Height - src.Height) > 1e-4f ||
                        !c.World.isTranslating();
    c.P->setRenderHint(QPainter::SmoothPixmapTransform,
                       scaled && FInterpolation != InterpolationMode::NearestNeighbor);
    const QRectF to(dst.X, dst.Y, dst.Width, dst.Height);
    // A bitmap drawn on itself: the pixels read would be ones already
    // written; draw the picture as it was before the call.
    const QImage& pixels = image->Data().Image;
    const QPaintDevice* device = c.P->device();
    const bool self = device && device->devType() == QInternal::Image &&
                      static_cast<const QImage*>(device)->constBits() == pixels.constBits();
    const QImage picture = self ? pixels.copy() : pixels;
    Banded(*c.P, to, scaled, [&] { c.P->drawImage(to, picture, QRectF(src.X, src.Y, src.Width, src.Height)); });
    return GpStatus::Ok;
  });
}
GpStatus GpGraphics::DrawImage(const GpBitmap* image, const GpRectF& dst) {
  if (!image)
    return GpStatus::InvalidParameter;
  return DrawImage(image, dst, GpRectF{0, 0, float(image->Width()), float(image->Height())});
}
GpStatus GpGraphics::DrawImage(const GpBitmap* image, float x, float y) {
  if (!image)
    return GpStatus::InvalidParameter;
  return DrawImage(image, GpRectF{x, y, float(image->Width()), float(image->Height())});
}

namespace {
QFont QFontOf(const GpFont& f, int dpi) {
  QFont q(QString::fromStdString(f.FaceUsed));
  q.setPointSizeF(std::max(0.1, double(f.PixelSize()) * 72.0 / dpi));
  q.setBold(f.Style & FontStyleBold);
  q.setItalic(f.Style & FontStyleItalic);
  q.setUnderline(f.Style & FontStyleUnderline);
  q.setStrikeOut(f.Style & FontStyleStrikeout);
  return q;
}
Qt::Alignment AlignOf(StringAlignment a, bool horizontal) {
  if (horizontal)
    return a == StringAlignment::Center ? Qt::AlignHCenter : a == StringAlignment::Far ? Qt::AlignRight : Qt::AlignLeft;
  return a == StringAlignment::Center ? Qt::AlignVCenter : a == StringAlignment::Far ? Qt::AlignBottom : Qt::AlignTop;
}
constexpr int kStringFormatNoWrap = 0x1000;
constexpr double kUnbounded = 1e6;
constexpr std::size_t kFontsKept = 4;
}  // namespace

GraphicsFont& GpGraphics::Impl::FontFor(const GpFont& f, const QPaintDevice* device) {
  static const QImage standard(1, 1, QImage::Format_ARGB32_Premultiplied);  // 96 pixels per inch
  if (!device || device->logicalDpiY() <= 0)
    device = &standard;
  const int dpi = device->logicalDpiY();
  const float px = f.PixelSize();
  for (std::size_t i = 0; i < Fonts.size(); ++i) {
    GraphicsFont& e = Fonts[i];
    if (e.PixelSize == px && e.Style == f.Style && e.Dpi == dpi && e.Face == f.FaceUsed)
      return e;
  }
  if (Fonts.size() >= kFontsKept)
    Fonts.erase(Fonts.begin());
  GraphicsFont e;
  e.Face = f.FaceUsed;
  e.PixelSize = px;
  e.Style = f.Style;
  e.Dpi = dpi;
  e.Font = QFontOf(f, dpi);
  e.Metrics = QFontMetricsF(e.Font, device);
  Fonts.push_back(std::move(e));
  return Fonts.back();
}

GpStatus GpGraphics::DrawString(const std::string& text, const GpFont* font, const GpRectF& layout,
                                const GpStringFormat* format, const GpBrush* brush) {
  if (!font || !brush || !RectOk(layout))
    return GpStatus::InvalidParameter;
  const GpStringFormat fmt = format ? *format : GpStringFormat();
  return GraphicsAccess::Run(*this, true, [&](const Ctx& c) {
    // Text is laid out in world space without the half-pixel shift.
    c.P->setTransform(c.World * c.Base);
    GraphicsFont& gf = FImpl->FontFor(*font, c.P->device());
    c.P->setFont(gf.Font);
    const QString s = QString::fromStdString(text);
    QRectF r(layout.X, layout.Y, layout.Width, layout.Height);
    if (layout.Width <= 0) {
      const double x = fmt.Alignment == StringAlignment::Near   ? layout.X
                       : fmt.Alignment == StringAlignment::Center ? layout.X - kUnbounded / 2
                                                                  : layout.X - kUnbounded;
      r.setX(x);
      r.setWidth(kUnbounded);
    }
    if (layout.Height <= 0) {
      const double y = fmt.LineAlignment == StringAlignment::Near   ? layout.Y
                       : fmt.LineAlignment == StringAlignment::Center ? layout.Y - kUnbounded / 2
                                                                      : layout.Y - kUnbounded;
      r.setY(y);
      r.setHeight(kUnbounded);
    }
    const QRectF area = c.World.mapRect(r).intersected(GraphicsAccess::PageArea(c));
    c.P->setPen(QPen(ToQBrush(*brush, c, area), 0));
    // One line that fits its rectangle needs neither wrapping nor a clip:
    // it is drawn from its baseline, at the place the layout would give it.
    const bool oneLine = !s.contains(QLatin1Char('\n')) && !s.contains(QLatin1Char('\r')) &&
                         !s.contains(QLatin1Char('\t'));
    const double height = gf.Metrics.height();
    if (oneLine && height <= r.height()) {
      const double width = gf.Advance(s);
      if (layout.Width <= 0 || width <= r.width()) {
        const double x = fmt.Alignment == StringAlignment::Near     ? r.x()
                         : fmt.Alignment == StringAlignment::Center ? r.x() + (r.width() - width) / 2
                                                                    : r.x() + r.width() - width;
        const double y = fmt.LineAlignment == StringAlignment::Near     ? r.y()
                         : fmt.LineAlignment == StringAlignment::Center ? r.y() + (r.height() - height) / 2
                                                                        : r.y() + r.height() - height;
        c.P->drawText(QPointF(x, y + gf.Metrics.ascent()), s);
        return GpStatus::Ok;
      }
    }
    int flags = int(AlignOf(fmt.Alignment, true) | AlignOf(fmt.LineAlignment, false));
    if (!(fmt.Flags & kStringFormatNoWrap) && layout.Width > 0)
      flags |= Qt::TextWordWrap;
    if (layout.Width > 0 && layout.Height > 0)
      c.P->setClipRect(r, c.P->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    c.P->drawText(r, flags, s);
    return GpStatus::Ok;
  });
}

GpStatus GpGraphics::DrawString(const std::string& text, const GpFont* font, GpPointF origin,
                                const GpStringFormat* format, const GpBrush* brush) {
  return DrawString(text, font, GpRectF{origin.X, origin.Y, 0, 0}, format, brush);
}

GpStatus GpGraphics::MeasureString(const std::string& text, const GpFont* font, GpSizeF& size) const {
  if (!font)
    return GpStatus::InvalidParameter;
  // Measured at 96 pixels per inch, as drawn on bitmaps.
  GraphicsFont& gf = FImpl->FontFor(*font, nullptr);
  const QFontMetricsF& m = gf.Metrics;
  const QStringList lines = QString::fromStdString(text).split('\n');
  double w = 0;
  for (const QString& l : lines)
    w = std::max(w, double(gf.Advance(l)));
  size.Width = float(w);
  size.Height = float(m.lineSpacing() * lines.size());
  return GpStatus::Ok;
}

GpStatus GpGraphics::Flush() {
  FImpl->Surface->Flush();
  return GpStatus::Ok;
}

}  // namespace gdiplus
