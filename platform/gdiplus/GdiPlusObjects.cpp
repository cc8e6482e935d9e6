// The graphics library's objects: matrices, brushes, pens, fonts, paths,
// regions and bitmaps (the graphics that draws with them is in
// GdiPlusRender.cpp).
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/gdiplus/BmpBytes.h"
#include "platform/gdiplus/GdiPlusQt.h"

namespace gdiplus {

namespace {

// Singles from callers pass through this before they are stored, because a NaN slips through
// ordinary comparisons such as v == 0.
bool ObjFinite(float v) { return std::isfinite(v); }

// Rows top to bottom, bit 7 is the leftmost pixel; a set bit shows the
// foreground colour.
constexpr std::uint8_t kHatchRows[HatchStyleCount][8] = {
    {0xFF, 0, 0, 0, 0, 0, 0, 0},                            // Horizontal
    {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},       // Vertical
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},       // ForwardDiagonal
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},       // BackwardDiagonal
    {0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},       // Cross
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},       // DiagonalCross
    {0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}, {0},  // percentages: made from a dither matrix
    {0x88, 0x44, 0x22, 0x11, 0x88, 0x44, 0x22, 0x11},       // LightDownwardDiagonal
    {0x11, 0x22, 0x44, 0x88, 0x11, 0x22, 0x44, 0x88},       // LightUpwardDiagonal
    {0xCC, 0x66, 0x33, 0x99, 0xCC, 0x66, 0x33, 0x99},       // DarkDownwardDiagonal
    {0x33, 0x66, 0xCC, 0x99, 0x33, 0x66, 0xCC, 0x99},       // DarkUpwardDiagonal
    {0xE0, 0x70, 0x38, 0x1C, 0x0E, 0x07, 0x83, 0xC1},       // WideDownwardDiagonal
    {0x07, 0x0E, 0x1C, 0x38, 0x70, 0xE0, 0xC1, 0x83},       // WideUpwardDiagonal
    {0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88},       // LightVertical
    {0xFF, 0, 0, 0, 0xFF, 0, 0, 0},                         // LightHorizontal
    {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA},       // NarrowVertical
    {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0},                   // NarrowHorizontal
    {0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC},       // DarkVertical
    {0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0},                   // DarkHorizontal
    {0x88, 0x44, 0, 0, 0x88, 0x44, 0, 0},                   // DashedDownwardDiagonal
    {0x11, 0x22, 0, 0, 0x11, 0x22, 0, 0},                   // DashedUpwardDiagonal
    {0xF0, 0, 0, 0, 0x0F, 0, 0, 0},                         // DashedHorizontal
    {0x80, 0x80, 0x80, 0x80, 0x08, 0x08, 0x08, 0x08},       // DashedVertical
    {0x80, 0x10, 0x02, 0x40, 0x04, 0x20, 0x01, 0x08},       // SmallConfetti
    {0xB1, 0x30, 0x03, 0x1B, 0xD8, 0xC0, 0x0C, 0x8D},       // LargeConfetti
    {0x81, 0x42, 0x24, 0x18, 0x81, 0x42, 0x24, 0x18},       // ZigZag
    {0x00, 0x18, 0xA4, 0x03, 0x00, 0x18, 0xA4, 0x03},       // Wave
    {0x01, 0x02, 0x04, 0x08, 0x18, 0x24, 0x42, 0x81},       // DiagonalBrick
    {0xFF, 0x80, 0x80, 0x80, 0xFF, 0x08, 0x08, 0x08},       // HorizontalBrick
    {0x88, 0x54, 0x22, 0x45, 0x88, 0x14, 0x22, 0x51},       // Weave
    {0xAA, 0x55, 0xAA, 0x55, 0xF0, 0xF0, 0xF0, 0xF0},       // Plaid
    {0x00, 0x10, 0x08, 0x10, 0x00, 0x01, 0x80, 0x01},       // Divot
    {0xAA, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00},       // DottedGrid
    {0x80, 0x00, 0x22, 0x00, 0x08, 0x00, 0x22, 0x00},       // DottedDiamond
    {0x03, 0x84, 0x48, 0x30, 0x0C, 0x02, 0x01, 0x01},       // Shingle
    {0xFF, 0x66, 0xFF, 0x99, 0xFF, 0x66, 0xFF, 0x99},       // Trellis
    {0x77, 0x98, 0xF8, 0xF8, 0x77, 0x89, 0x8F, 0x8F},       // Sphere
    {0xFF, 0x88, 0x88, 0x88, 0xFF, 0x88, 0x88, 0x88},       // SmallGrid
    {0x99, 0x66, 0x66, 0x99, 0x99, 0x66, 0x66, 0x99},       // SmallCheckerBoard
    {0xF0, 0xF0, 0xF0, 0xF0, 0x0F, 0x0F, 0x0F, 0x0F},       // LargeCheckerBoard
    {0x82, 0x44, 0x28, 0x10, 0x28, 0x44, 0x82, 0x01},       // OutlinedDiamond
    {0x10, 0x38, 0x7C, 0xFE, 0x7C, 0x38, 0x10, 0x00},       // SolidDiamond
};

// The percentage styles 6..17 and their coverage in percent.
constexpr int kHatchPercent[12] = {5, 10, 20, 25, 30, 40, 50, 60, 70, 75, 80, 90};

// Starts from the literal rows and then overwrites the zeroed rows of styles 6 to 17 with dithered
// ones, so that Pattern can serve every style from one array.
struct HatchTable {
  std::uint8_t Rows[HatchStyleCount][8];
  HatchTable() {
    std::memcpy(Rows, kHatchRows, sizeof Rows);
    // An ordered 8 x 8 dither: the cells below the threshold are set.
    static constexpr int bayer[8][8] = {
        {0, 32, 8, 40, 2, 34, 10, 42},   {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
        {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
        {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};
    for (int i = 0; i < 12; ++i) {
      // The share of the 64 cells, rounded: 5 percent gives (320 + 50) / 100 = 3 cells, 90 percent
      // gives 58. The matrix holds each of 0 to 63 once, so exactly n cells get set. For 5 percent
      // these are the values 0 and 2 in row 0 (0x88) and 1 in row 4 (0x08).
      const int n = (kHatchPercent[i] * 64 + 50) / 100;
      for (int y = 0; y < 8; ++y) {
        std::uint8_t row = 0;
        for (int x = 0; x < 8; ++x)
          if (bayer[y][x] < n)
            row |= std::uint8_t(0x80 >> x);
        Rows[6 + i][y] = row;
      }
    }
  }
};

// Built on the first call; the language makes that initialisation thread-safe. Nothing writes the
// table later, so row pointers handed out by Pattern stay valid.
const HatchTable& Hatches() {
  static const HatchTable t;
  return t;
}

// Checks the positions of an array of structs: `positions` points at the first one and `step` is
// the struct size in bytes, so blends and interpolation colours share the code. The count is
// tested first because pos(count - 1) would otherwise read before the array.
bool StopsValid(const float* positions, int count, std::size_t step) {
  if (count < 2)
    return false;
  auto pos = [&](int i) { return *reinterpret_cast<const float*>(reinterpret_cast<const char*>(positions) + step * i); };
  if (pos(0) != 0.0f || pos(count - 1) != 1.0f)
    return false;
  // Written as a negated >= so that a NaN is refused too. Equal neighbours pass, which allows a
  // hard colour change at one position.
  for (int i = 1; i < count; ++i)
    if (!(pos(i) >= pos(i - 1)))
      return false;
  return true;
}

// Mixes the four channels separately, alpha included. t must lie in 0..1, which SetBlend checks:
// the result is not clamped, and a channel above 255 would spill into the next one. From 0 to 255
// at t = 0.5 gives 127.5, rounded to 128.
ARGB LerpColor(ARGB a, ARGB b, float t) {
  auto ch = [&](int s) {
    const float va = float((a >> s) & 0xFF), vb = float((b >> s) & 0xFF);
    return ARGB(std::lround(va + (vb - va) * t)) << s;
  };
  return ch(24) | ch(16) | ch(8) | ch(0);
}

// Twice the signed area of the triangle o, a, b: the sign tells the direction of the turn, and 0
// means the points lie on one line.
float Cross(GpPointF o, GpPointF a, GpPointF b) { return (a.X - o.X) * (b.Y - o.Y) - (a.Y - o.Y) * (b.X - o.X); }

}  // namespace

// -------------------------------------------------------------------- matrix
namespace {
// The order matters. Scaling by 2 and then moving by 10 takes x = 3 to 16; moving first takes it
// to 26.
GpMatrix Mul(const GpMatrix& a, const GpMatrix& b) {  // a then b
  const float* m = a.M;
  const float* n = b.M;
  return GpMatrix(m[0] * n[0] + m[1] * n[2], m[0] * n[1] + m[1] * n[3], m[2] * n[0] + m[3] * n[2],
                  m[2] * n[1] + m[3] * n[3], m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]);
}
}  // namespace

// Mul builds a new matrix before the assignment, so passing a matrix to its own Multiply works.
void GpMatrix::Multiply(const GpMatrix& other, MatrixOrder order) {
  *this = order == MatrixOrder::Prepend ? Mul(other, *this) : Mul(*this, other);
}
// Prepended, the offset is itself transformed by what was there: Translate(10, 0) after Scale(2,
// 2) moves the result by 20. Appended, it moves by 10.
void GpMatrix::Translate(float dx, float dy, MatrixOrder order) { Multiply(GpMatrix(1, 0, 0, 1, dx, dy), order); }
void GpMatrix::Scale(float sx, float sy, MatrixOrder order) { Multiply(GpMatrix(sx, 0, 0, sy, 0, 0), order); }
// With y pointing down a positive angle turns clockwise: 90 degrees takes (1, 0) to (0, 1). The
// cosine of 90 degrees comes out tiny rather than 0, so a full turn made of quarter turns need not
// pass IsIdentity.
void GpMatrix::Rotate(float degrees, MatrixOrder order) {
  const double r = double(degrees) * M_PI / 180.0;
  const float c = float(std::cos(r)), s = float(std::sin(r));
  Multiply(GpMatrix(c, s, -s, c, 0, 0), order);
}
bool GpMatrix::IsInvertible() const {
  // An infinite offset (a product that overflowed) maps nothing back either.
  if (!std::all_of(M, M + 6, [](float v) { return std::isfinite(v); }))
    return false;
  // In doubles, because the product of two small singles (1e-30 each) would underflow to 0 in
  // single precision and make a usable matrix look singular.
  const double det = double(M[0]) * M[3] - double(M[1]) * M[2];
  return std::isfinite(det) && det != 0.0;
}
GpStatus GpMatrix::Invert() {
  if (!IsInvertible())
    return GpStatus::InvalidParameter;
  const double det = double(M[0]) * M[3] - double(M[1]) * M[2];
  const double a = M[3] / det, b = -M[1] / det, c = -M[2] / det, d = M[0] / det;
  // The inverse offset is the old offset sent through the inverted linear part and negated. For
  // scale 2 and offset 10, a = 0.5 and dx = -5, so 16 maps back to 16 * 0.5 - 5 = 3.
  const double dx = -(M[4] * a + M[5] * c), dy = -(M[4] * b + M[5] * d);
  const GpMatrix inverse{float(a), float(b), float(c), float(d), float(dx), float(dy)};
  // A nearly singular matrix whose inverse does not fit in singles.
  if (!inverse.IsInvertible())
    return GpStatus::InvalidParameter;
  *this = inverse;
  return GpStatus::Ok;
}
bool GpMatrix::IsIdentity() const { return *this == GpMatrix(); }
GpPointF GpMatrix::Map(GpPointF p) const {
  return {p.X * M[0] + p.Y * M[2] + M[4], p.X * M[1] + p.Y * M[3] + M[5]};
}
// Exact comparison without a tolerance, which IsIdentity inherits: a matrix that is off by a
// rounding error is not the identity, and one holding a NaN does not even equal itself.
bool GpMatrix::operator==(const GpMatrix& o) const { return std::equal(M, M + 6, o.M); }

// QTransform uses the same row-vector convention, so the six values go over in order without
// transposing.
QTransform ToQTransform(const GpMatrix& m) { return QTransform(m.M[0], m.M[1], m.M[2], m.M[3], m.M[4], m.M[5]); }

// ------------------------------------------------------------------- brushes
GpStatus GpHatchBrush::Create(int style, ARGB fore, ARGB back, std::unique_ptr<GpHatchBrush>& out) {
  // Checked before `out` is touched: on failure the caller's pointer keeps what it held, as in the
  // other Create functions here.
  if (style < 0 || style >= HatchStyleCount)
    return GpStatus::InvalidParameter;
  out = std::make_unique<GpHatchBrush>();
  out->Style = style;
  out->Fore = fore;
  out->Back = back;
  return GpStatus::Ok;
}

// Null for a style out of range; otherwise eight row bytes that belong to the shared table and
// must not be freed.
const std::uint8_t* GpHatchBrush::Pattern(int style) {
  if (style < 0 || style >= HatchStyleCount)
    return nullptr;
  return Hatches().Rows[style];
}

GpStatus GpLinearGradientBrush::Create(const GpRectF& rect, ARGB c1, ARGB c2, LinearGradientMode mode,
                                       std::unique_ptr<GpLinearGradientBrush>& out) {
  // A negative width or height is accepted and mirrors the gradient; only zero is refused, since
  // it would make UnitToBrush singular. A NaN gets past the != 0 tests and is caught by ObjFinite.
  if (int(mode) < 0 || int(mode) > 3 || !(rect.Width != 0) || !(rect.Height != 0) || !ObjFinite(rect.X) ||
      !ObjFinite(rect.Y) || !ObjFinite(rect.Width) || !ObjFinite(rect.Height))
    return GpStatus::InvalidParameter;
  auto b = std::make_unique<GpLinearGradientBrush>();
  b->Color1 = c1;
  b->Color2 = c2;
  b->Rect = rect;
  // The unit square onto the rectangle; the gradient runs along x of the
  // (possibly turned) unit square.
  GpMatrix toRect(rect.Width, 0, 0, rect.Height, rect.X, rect.Y);
  GpMatrix unit;
  // Each case says where the gradient axis (0,0)-(1,0) lands in the unit square. Vertical swaps x
  // and y, so it runs downwards. In the diagonal cases the line of the middle colour passes
  // through the two remaining corners: for ForwardDiagonal, x = 0.5 meets (1, 0) and (0, 1).
  switch (mode) {
    case LinearGradientMode::Horizontal: break;
    case LinearGradientMode::Vertical: unit = GpMatrix(0, 1, 1, 0, 0, 0); break;
    // From the top left to the bottom right: x runs along (1, 1), y along (-1, 1), halved.
    case LinearGradientMode::ForwardDiagonal: unit = GpMatrix(1, 1, -0.5f, 0.5f, 0, 0); break;
    // From the top right to the bottom left.
    case LinearGradientMode::BackwardDiagonal: unit = GpMatrix(-1, 1, 0.5f, 0.5f, 1, 0); break;
  }
  b->UnitToBrush = unit;
  // Turn first, stretch second, so the corners of the square land on the corners of the rectangle
  // whatever its proportions. With Vertical and the rectangle (10, 20, 100, 50), the end point (1,
  // 0) goes to (0, 1) and then to (10, 70).
  b->UnitToBrush.Multiply(toRect, MatrixOrder::Append);
  out = std::move(b);
  return GpStatus::Ok;
}

GpStatus GpLinearGradientBrush::Create(const GpPointF& p1, const GpPointF& p2, ARGB c1, ARGB c2,
                                       std::unique_ptr<GpLinearGradientBrush>& out) {
  // Testing the differences covers the points as well: an infinite or NaN coordinate leaves a
  // difference that is not finite, and so does an overflow between two finite ones.
  const float dx = p2.X - p1.X, dy = p2.Y - p1.Y;
  if ((dx == 0 && dy == 0) || !ObjFinite(dx) || !ObjFinite(dy))
    return GpStatus::InvalidParameter;
  auto b = std::make_unique<GpLinearGradientBrush>();
  b->Color1 = c1;
  b->Color2 = c2;
  // Width or height is 0 here when the points share a coordinate, unlike in the rectangle form,
  // which refuses that.
  b->Rect = {std::min(p1.X, p2.X), std::min(p1.Y, p2.Y), std::fabs(dx), std::fabs(dy)};
  // The unit x axis becomes the vector from p1 to p2 and the y axis its perpendicular of equal
  // length. For (10, 10) to (30, 10), (1, 0) maps to (30, 10) and (0, 1) to (10, 30), so colours
  // stay constant down each column.
  b->UnitToBrush = GpMatrix(dx, dy, -dy, dx, p1.X, p1.Y);
  out = std::move(b);
  return GpStatus::Ok;
}

GpStatus GpLinearGradientBrush::SetBlend(const GpBlend* blend, int count) {
  if (!blend || !StopsValid(&blend[0].Position, count, sizeof(GpBlend)))
    return GpStatus::InvalidParameter;
  // All factors are checked before anything is stored, so a refused blend leaves the brush as it
  // was. The bounds also keep LerpColor in its valid range.
  for (int i = 0; i < count; ++i)
    if (!(blend[i].Value >= 0.0f && blend[i].Value <= 1.0f))
      return GpStatus::InvalidParameter;
  Blend.assign(blend, blend + count);
  // Needed for the new blend to show: Stops looks at the interpolation colours first.
  Interpolation.clear();
  return GpStatus::Ok;
}

GpStatus GpLinearGradientBrush::SetInterpolationColors(const GpInterpolationColor* colors, int count) {
  if (!colors || !StopsValid(&colors[0].Position, count, sizeof(GpInterpolationColor)))
    return GpStatus::InvalidParameter;
  Interpolation.assign(colors, colors + count);
  Blend.clear();
  return GpStatus::Ok;
}

GpStatus GpLinearGradientBrush::SetWrapMode(WrapMode mode) {
  if (int(mode) < 0 || int(mode) > 4)
    return GpStatus::InvalidParameter;
  Wrap = mode;
  return GpStatus::Ok;
}

// Interpolation colours win over a blend, and a blend over the plain pair. A blend factor says how
// far to go from Color1 to Color2: factors 0, 1, 0 at positions 0, 0.5, 1 give Color1, Color2,
// Color1. Lists accepted by the setters start at 0 and end at 1, so the stops do too.
std::vector<GpInterpolationColor> GpLinearGradientBrush::Stops() const {
  if (!Interpolation.empty())
    return Interpolation;
  if (Blend.empty())
    return {{0.0f, Color1}, {1.0f, Color2}};
  std::vector<GpInterpolationColor> s;
  s.reserve(Blend.size());
  for (const GpBlend& b : Blend)
    s.push_back({b.Position, LerpColor(Color1, Color2, b.Value)});
  return s;
}

GpStatus GpPathGradientBrush::Create(const GpPointF* points, int count, WrapMode wrap,
                                     std::unique_ptr<GpPathGradientBrush>& out) {
  if (!points || count < 2 || int(wrap) < 0 || int(wrap) > 4)
    return GpStatus::InvalidParameter;
  for (int i = 0; i < count; ++i)
    if (!ObjFinite(points[i].X) || !ObjFinite(points[i].Y))
      return GpStatus::InvalidParameter;
  auto b = std::make_unique<GpPathGradientBrush>();
  b->Points.assign(points, points + count);
  // One entry is enough: ColorAt repeats the last surround colour for the remaining points.
  b->Surround.assign(1, 0xFFFFFFFF);
  b->Wrap = wrap;
  // The area centroid; the mean of the points for a flat outline.
  double a = 0, cx = 0, cy = 0, mx = 0, my = 0;
  // The outline is closed by the modulo: the last point pairs with the first.
  for (int i = 0; i < count; ++i) {
    const GpPointF p = points[i], q = points[(i + 1) % count];
    // Twice the signed area of the triangle formed with the origin. The sum `a` is therefore twice
    // the whole area, and the centroid divides by 3 * a rather than by 6 times the area. For the
    // square (0,0), (2,0), (2,2), (0,2), a = 8 and cx = 24, giving x = 1. The winding direction
    // cancels out in the division.
    const double c = double(p.X) * q.Y - double(q.X) * p.Y;
    a += c;
    cx += (p.X + q.X) * c;
    cy += (p.Y + q.Y) * c;
    mx += p.X;
    my += p.Y;
  }
  // Two points always end in the mean, as their two terms cancel; so do points on one line, which
  // enclose no area.
  if (std::fabs(a) > 1e-9)
    b->CenterPoint = {float(cx / (3 * a)), float(cy / (3 * a))};
  else
    b->CenterPoint = {float(mx / count), float(my / count)};
  out = std::move(b);
  return GpStatus::Ok;
}

GpStatus GpPathGradientBrush::SetSurroundColors(const ARGB* colors, int count) {
  // At least one colour is required, because ColorAt computes Surround.size() - 1, which would
  // wrap around for an empty list.
  if (!colors || count < 1 || count > int(Points.size()))
    return GpStatus::InvalidParameter;
  Surround.assign(colors, colors + count);
  return GpStatus::Ok;
}

// Treats the shape as a fan of triangles around the centre point and mixes the centre colour with
// the surround colours of the chosen triangle's two corners. Each call walks all points, so the
// cost per pixel grows with the outline.
ARGB GpPathGradientBrush::ColorAt(float x, float y) const {
  const int n = int(Points.size());
  const GpPointF c = CenterPoint, p{x, y};
  // The triangle (centre, Pi, Pi+1) whose smallest barycentric weight is the
  // largest: the one holding the point, or the nearest one.
  int best = 0;
  // Weights in the order centre, Points[best], Points[best + 1]. The starting values give the
  // plain centre colour when every triangle is degenerate and skipped below.
  float bw[3] = {1, 0, 0};
  float bestMin = -1e30f;
  for (int i = 0; i < n; ++i) {
    const GpPointF a = Points[i], b = Points[(i + 1) % n];
    const float area = Cross(c, a, b);
    if (std::fabs(area) < 1e-12f)
      continue;
    // Dividing by the signed area makes the weights independent of the winding. With c = (0,0), a
    // = (1,0), b = (0,1) and p = (0.25, 0.5), wa is 0.25, wb 0.5 and wc 0.25: all are positive, so
    // p lies inside.
    const float wa = Cross(c, p, b) / area, wb = Cross(c, a, p) / area, wc = 1 - wa - wb;
    const float m = std::min({wa, wb, wc});
    if (m > bestMin) {
      bestMin = m;
      best = i;
      bw[0] = wc;
      bw[1] = wa;
      bw[2] = wb;
    }
  }
  // The weights add up to 1, so a negative one leaves the others above 1 in sum; dropping it and
  // rescaling brings them back. Weights -0.5, 0.75, 0.75 become 0, 0.5, 0.5, a colour on the outer
  // edge.
  if (bestMin < 0) {  // outside: clamp the weights to the triangle
    for (float& w : bw)
      w = std::max(w, 0.0f);
    const float s = bw[0] + bw[1] + bw[2];
    for (float& w : bw)
      w = s > 0 ? w / s : 1.0f / 3;
  }
  // Indexes beyond the list take its last colour: with two colours and five points, points 1 to 4
  // share the second.
  auto surround = [&](int i) { return Surround[std::min<std::size_t>(std::size_t(i), Surround.size() - 1)]; };
  const ARGB cc = Center, ca = surround(best), cb = surround((best + 1) % n);
  auto ch = [&](int s) {
    const float v = bw[0] * float((cc >> s) & 0xFF) + bw[1] * float((ca >> s) & 0xFF) + bw[2] * float((cb >> s) & 0xFF);
    // The clamp keeps a rounding excess from carrying into the neighbouring channel.
    return ARGB(std::clamp(std::lround(v), 0L, 255L)) << s;
  };
  return ch(24) | ch(16) | ch(8) | ch(0);
}

GpStatus GpTextureBrush::Create(const GpBitmap* image, WrapMode wrap, std::unique_ptr<GpTextureBrush>& out) {
  if (!image || image->Width() < 1 || image->Height() < 1 || int(wrap) < 0 || int(wrap) > 4)
    return GpStatus::InvalidParameter;
  std::unique_ptr<GpTextureBrush> b(new GpTextureBrush());
  // The brush owns its own bitmap, so later drawing on the image does not change the brush and the
  // caller may delete the image.
  b->FImage = std::make_unique<GpBitmap>(*image);
  b->Wrap = wrap;
  out = std::move(b);
  return GpStatus::Ok;
}
// Clone comes through here: each copy gets a bitmap of its own instead of sharing the pointer,
// which a unique_ptr would not allow.
GpTextureBrush::GpTextureBrush(const GpTextureBrush& o)
    : GpBrush(o), Wrap(o.Wrap), FImage(o.FImage ? std::make_unique<GpBitmap>(*o.FImage) : nullptr) {}
GpTextureBrush::~GpTextureBrush() = default;

// ---------------------------------------------------------------------- pens
GpStatus GpPen::Create(ARGB color, float width, std::unique_ptr<GpPen>& out) {
  // The negated test also refuses NaN. A width of 0 is valid.
  if (!(width >= 0) || !ObjFinite(width))
    return GpStatus::InvalidParameter;
  out.reset(new GpPen());
  out->Color = color;
  out->Width = width;
  return GpStatus::Ok;
}

GpStatus GpPen::Create(const GpBrush* brush, float width, std::unique_ptr<GpPen>& out) {
  if (!brush)
    return GpStatus::InvalidParameter;
  // Built in a local so that a refused width leaves `out` untouched. SetBrush cannot fail here, as
  // the brush was checked above, which is why its status is not looked at.
  std::unique_ptr<GpPen> p;
  if (GpStatus s = Create(0xFF000000, width, p); s != GpStatus::Ok)
    return s;
  p->SetBrush(brush);
  out = std::move(p);
  return GpStatus::Ok;
}

// Written out because the brush has to be cloned: changing the brush of one pen then leaves the
// other alone. A new field must be added to this list, or copies will silently get its default.
GpPen::GpPen(const GpPen& o)
    : Color(o.Color), Brush(o.Brush ? o.Brush->Clone() : nullptr), Width(o.Width), Dash(o.Dash),
      DashPattern(o.DashPattern), DashOffset(o.DashOffset), Join(o.Join), MiterLimit(o.MiterLimit),
      Compound(o.Compound), Alignment(o.Alignment) {}

GpStatus GpPen::SetWidth(float width) {
  if (!(width >= 0) || !ObjFinite(width))
    return GpStatus::InvalidParameter;
  Width = width;
  return GpStatus::Ok;
}
// The brush goes because a pen that has one paints with it and not with Color.
GpStatus GpPen::SetColor(ARGB color) {
  Color = color;
  Brush.reset();
  return GpStatus::Ok;
}
GpStatus GpPen::SetBrush(const GpBrush* brush) {
  if (!brush)
    return GpStatus::InvalidParameter;
  Brush = brush->Clone();
  // Keeps Color in step with a solid brush. With other brush types it retains its previous value.
  if (brush->Type() == BrushType::SolidColor)
    Color = static_cast<const GpSolidBrush*>(brush)->Color;
  return GpStatus::Ok;
}
GpStatus GpPen::SetDashStyle(DashStyle style) {
  if (int(style) < 0 || int(style) > 5)
    return GpStatus::InvalidParameter;
  // Gives Custom something to draw when no pattern was set. An earlier pattern survives a change
  // to another style and returns with Custom.
  if (style == DashStyle::Custom && DashPattern.empty())
    DashPattern = {1.0f, 1.0f};
  Dash = style;
  return GpStatus::Ok;
}
GpStatus GpPen::SetDashPattern(const float* dashes, int count) {
  if (!dashes || count < 1)
    return GpStatus::InvalidParameter;
  // Zero lengths are refused along with negative, NaN and infinite ones, so the total length of a
  // pattern is above 0. An odd count is accepted and stored as given.
  for (int i = 0; i < count; ++i)
    if (!(dashes[i] > 0) || !ObjFinite(dashes[i]))
      return GpStatus::InvalidParameter;
  DashPattern.assign(dashes, dashes + count);
  // Without this EffectiveDashes would go on returning the previous style's lengths and ignore the
  // new pattern.
  Dash = DashStyle::Custom;
  return GpStatus::Ok;
}
GpStatus GpPen::SetDashOffset(float offset) {
  if (!ObjFinite(offset))
    return GpStatus::InvalidParameter;
  DashOffset = offset;
  return GpStatus::Ok;
}
GpStatus GpPen::SetLineJoin(LineJoin join) {
  if (int(join) < 0 || int(join) > 3)
    return GpStatus::InvalidParameter;
  Join = join;
  return GpStatus::Ok;
}
GpStatus GpPen::SetMiterLimit(float limit) {
  if (!ObjFinite(limit))
    return GpStatus::InvalidParameter;
  // Limits below 1 are raised instead of refused, since a miter is never shorter than the line is
  // wide.
  MiterLimit = std::max(limit, 1.0f);
  return GpStatus::Ok;
}
GpStatus GpPen::SetCompoundArray(const float* values, int count) {
  // Tested before the null check, so (nullptr, 0) is a valid way to clear the array.
  if (count == 0) {
    Compound.clear();
    return GpStatus::Ok;
  }
  // The values come in pairs, the start and end of each band as fractions of the width: 0, 0.25,
  // 0.75, 1 draws the two outer quarters and leaves the middle half open.
  if (!values || count < 2 || count % 2 != 0)
    return GpStatus::InvalidParameter;
  for (int i = 0; i < count; ++i) {
    if (!(values[i] >= 0.0f && values[i] <= 1.0f))
      return GpStatus::InvalidParameter;
    if (i > 0 && values[i] < values[i - 1])
      return GpStatus::InvalidParameter;
  }
  Compound.assign(values, values + count);
  return GpStatus::Ok;
}
GpStatus GpPen::SetAlignment(PenAlignment alignment) {
  if (int(alignment) < 0 || int(alignment) > 1)
    return GpStatus::InvalidParameter;
  Alignment = alignment;
  return GpStatus::Ok;
}
// Lengths alternate between drawn and skipped, starting with a drawn one. An empty result means an
// unbroken line.
std::vector<float> GpPen::EffectiveDashes() const {
  switch (Dash) {
    case DashStyle::Solid: return {};
    case DashStyle::Dash: return {3, 1};
    case DashStyle::Dot: return {1, 1};
    case DashStyle::DashDot: return {3, 1, 1, 1};
    case DashStyle::DashDotDot: return {3, 1, 1, 1, 1, 1};
    case DashStyle::Custom: return DashPattern;
  }
  return {};
}

// --------------------------------------------------------------------- fonts
namespace {
// Guards the face cache inside GpFont::Create, which is shared by all threads that create fonts.
std::mutex& FontMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

GpStatus GpFont::Create(const std::string& family, float size, int style, Unit unit, std::unique_ptr<GpFont>& out) {
  // Unit::Display is the one unit of the range that is refused.
  if (family.empty() || !(size > 0) || !ObjFinite(size) || int(unit) < 0 || int(unit) > 6 || unit == Unit::Display)
    return GpStatus::InvalidParameter;
  std::unique_ptr<GpFont> f(new GpFont());
  f->Family = family;
  f->Size = size;
  // Keeps the four defined style bits and ignores the rest: 17 becomes 1, bold.
  f->Style = style & 15;
  f->SizeUnit = unit;
  f->FaceUsed = "DejaVu Sans";
  // The font database needs a running QGuiApplication. Without one the default face is used and
  // nothing is cached, so a later call with an application still looks the family up.
  if (QGuiApplication::instance()) {
    // Whether a face is installed, asked once per face.
    static std::vector<std::pair<std::string, std::string>> known;
    // Held until the end of the block, because `it` points into the shared vector and FaceUsed is
    // copied through it.
    std::lock_guard lk(FontMutex());
    // The key is the name exactly as asked, so two spellings that differ in case get separate
    // entries, although the search below ignores case. Misses are cached too: a family installed
    // later is not noticed under a name already asked for.
    auto it = std::find_if(known.begin(), known.end(), [&](const auto& k) { return k.first == family; });
    if (it == known.end()) {
      const QString wanted = QString::fromStdString(family);
      std::string used = "DejaVu Sans";
      for (const QString& fam : QFontDatabase::families())
        if (fam.compare(wanted, Qt::CaseInsensitive) == 0) {
          used = fam.toStdString();
          break;
        }
      known.emplace_back(family, used);
      // Taken anew, since emplace_back may move the vector's storage and invalidate the old
      // iterator.
      it = known.end() - 1;
    }
    f->FaceUsed = it->second;
  }
  out = std::move(f);
  return GpStatus::Ok;
}

// 12 points give 16 pixels; 1 inch, 300 document units and 25.4 millimetres each give 96. World
// and Pixel sizes fall to the default and count as pixels already.
float GpFont::PixelSize() const {
  switch (SizeUnit) {
    case Unit::Point: return Size * 96.0f / 72.0f;
    case Unit::Inch: return Size * 96.0f;
    case Unit::Document: return Size * 96.0f / 300.0f;
    case Unit::Millimeter: return Size * 96.0f / 25.4f;
    default: return Size;
  }
}

// --------------------------------------------------------------------- paths
GpPath::GpPath() : FImpl(std::make_unique<Impl>()) {}
GpPath::GpPath(FillMode mode) : GpPath() { Mode = mode; }
GpPath::GpPath(const GpPath& o) : Mode(o.Mode), FImpl(std::make_unique<Impl>(*o.FImpl)) {}
// Assigns into the existing Impl rather than replacing it, so a reference obtained from Data()
// stays valid and self-assignment does no harm.
GpPath& GpPath::operator=(const GpPath& o) {
  *FImpl = *o.FImpl;
  Mode = o.Mode;
  return *this;
}
GpPath::~GpPath() = default;
// Adds nothing by itself. Open says whether the next segment continues from the last point; once
// it is false, AddLines, AddBezier and AddArc begin with a move.
void GpPath::StartFigure() { FImpl->Open = false; }
// Does nothing without an open figure, so a call after a rectangle or ellipse, which are closed
// already, is harmless.
void GpPath::CloseFigure() {
  if (FImpl->Open)
    FImpl->Path.closeSubpath();
  FImpl->Open = false;
}
void GpPath::AddLine(GpPointF a, GpPointF b) {
  const GpPointF pts[2] = {a, b};
  AddLines(pts, 2);
}
void GpPath::AddLines(const GpPointF* points, int count) {
  if (!points || count < 1)
    return;
  for (int i = 0; i < count; ++i) {
    const QPointF q(points[i].X, points[i].Y);
    // On an open figure the first point is reached by a line, not a move: lines (0,0)-(1,0) and
    // (5,5)-(6,5) added in turn are joined by a segment from (1,0) to (5,5).
    if (i == 0 && !FImpl->Open)
      FImpl->Path.moveTo(q);
    else
      FImpl->Path.lineTo(q);
  }
  FImpl->Open = true;
}
void GpPath::AddPolygon(const GpPointF* points, int count) {
  if (!points || count < 2)
    return;
  // Detaches the polygon from a figure still open, which AddLines would otherwise connect to its
  // first point.
  FImpl->Open = false;
  AddLines(points, count);
  CloseFigure();
}
void GpPath::AddRectangle(const GpRectF& r) {
  FImpl->Path.addRect(QRectF(r.X, r.Y, r.Width, r.Height));
  // The rectangle is a closed figure of its own, so whatever follows has to start a new one.
  FImpl->Open = false;
}
void GpPath::AddEllipse(const GpRectF& r) {
  FImpl->Path.addEllipse(QRectF(r.X, r.Y, r.Width, r.Height));
  FImpl->Open = false;
}
void GpPath::AddRoundRect(const GpRectF& r, float cornerW, float cornerH) {
  // cornerW and cornerH are full ellipse sizes, hence the halving. A 100 x 20 rectangle with 30 x
  // 30 corners gets rx = 15 and ry = 10. The absolute values matter because std::clamp needs an
  // upper bound not below the lower one.
  const float rx = std::clamp(cornerW / 2, 0.0f, std::fabs(r.Width) / 2);
  const float ry = std::clamp(cornerH / 2, 0.0f, std::fabs(r.Height) / 2);
  FImpl->Path.addRoundedRect(QRectF(r.X, r.Y, r.Width, r.Height), rx, ry);
  FImpl->Open = false;
}
// As in AddLines, an open figure is first joined to p1 by a straight line.
void GpPath::AddBezier(GpPointF p1, GpPointF p2, GpPointF p3, GpPointF p4) {
  if (!FImpl->Open)
    FImpl->Path.moveTo(p1.X, p1.Y);
  else
    FImpl->Path.lineTo(p1.X, p1.Y);
  FImpl->Path.cubicTo(p2.X, p2.Y, p3.X, p3.Y, p4.X, p4.Y);
  FImpl->Open = true;
}
void GpPath::AddArc(const GpRectF& r, float startAngle, float sweepAngle) {
  // Angles run clockwise on the screen (y down): Qt's run the other way.
  if (!ObjFinite(r.X) || !ObjFinite(r.Y) || !ObjFinite(r.Width) || !ObjFinite(r.Height) || !ObjFinite(startAngle) ||
      !ObjFinite(sweepAngle))
    return;
  const QRectF q(r.X, r.Y, r.Width, r.Height);
  // Built on its own first, so that its true starting point is known and can be joined to the open
  // figure by a line or moved to.
  QPainterPath arc;
  arc.arcMoveTo(q, -startAngle);
  arc.arcTo(q, -startAngle, -sweepAngle);
  // Qt makes no arc of an empty rectangle: nothing to add.
  if (arc.elementCount() == 0)
    return;
  if (FImpl->Open)
    FImpl->Path.lineTo(arc.elementAt(0).x, arc.elementAt(0).y);
  else
    FImpl->Path.moveTo(arc.elementAt(0).x, arc.elementAt(0).y);
  for (int i = 1; i < arc.elementCount(); ++i) {
    const QPainterPath::Element& e = arc.elementAt(i);
    // Qt stores a cubic as three elements: the first control point with this type, then the second
    // control point and the end point. They are read together, and the extra step of 2 skips the
    // pair just used.
    if (e.type == QPainterPath::CurveToElement) {
      const QPainterPath::Element& c2 = arc.elementAt(i + 1);
      const QPainterPath::Element& end = arc.elementAt(i + 2);
      FImpl->Path.cubicTo(e.x, e.y, c2.x, c2.y, end.x, end.y);
      i += 2;
    } else {
      FImpl->Path.lineTo(e.x, e.y);
    }
  }
  // Even a full sweep stays open, so arcs and lines added in turn join into one outline;
  // CloseFigure has to end it.
  FImpl->Open = true;
}
void GpPath::AddPath(const GpPath& other, bool connect) {
  // Connecting draws a line from the current end to the other path's start, which needs an open
  // figure here and at least one element there. Otherwise the figures are appended as they are.
  // The fill mode of this path is kept in both cases.
  if (connect && FImpl->Open && other.FImpl->Path.elementCount() > 0)
    FImpl->Path.connectPath(other.FImpl->Path);
  else
    FImpl->Path.addPath(other.FImpl->Path);
  // The last figure of an added path is now the last one here, so whether it can be continued
  // carries over with it.
  FImpl->Open = other.FImpl->Open;
}
// Clears the figures but leaves Mode as set.
void GpPath::Reset() {
  FImpl->Path = QPainterPath();
  FImpl->Open = false;
}
GpRectF GpPath::Bounds() const {
  const QRectF b = FImpl->Path.boundingRect();
  return {float(b.x()), float(b.y()), float(b.width()), float(b.height())};
}
// Mode is a public field that may change at any time, so the fill rule is set at the moment of
// asking, on a copy because the method is const.
bool GpPath::IsVisible(float x, float y) const {
  QPainterPath p = FImpl->Path;
  p.setFillRule(Mode == FillMode::Winding ? Qt::WindingFill : Qt::OddEvenFill);
  return p.contains(QPointF(x, y));
}
// Counts Qt path elements: one for a move or a line, three for a curve.
int GpPath::PointCount() const { return FImpl->Path.elementCount(); }

// ------------------------------------------------------------------- regions
GpRegion::GpRegion() : FImpl(std::make_unique<Impl>()) {}
// The delegated constructor makes an infinite region; it becomes finite before the rectangle is
// added.
GpRegion::GpRegion(const GpRectF& r) : GpRegion() {
  FImpl->Infinite = false;
  FImpl->Path.addRect(QRectF(r.X, r.Y, r.Width, r.Height));
}
GpRegion::GpRegion(const GpPath& p) : GpRegion() {
  FImpl->Infinite = false;
  FImpl->Path = p.Data().Path;
  // The fill rule is fixed here: a later change to the path's Mode does not reach the region.
  FImpl->Path.setFillRule(p.Mode == FillMode::Winding ? Qt::WindingFill : Qt::OddEvenFill);
}
GpRegion::GpRegion(const GpRegion& o) : FImpl(std::make_unique<Impl>(*o.FImpl)) {}
GpRegion& GpRegion::operator=(const GpRegion& o) {
  *FImpl = *o.FImpl;
  return *this;
}
GpRegion::~GpRegion() = default;

// An infinite region is marked by a flag and has no outline, so each case settles the flags before
// it uses path geometry; an infinite operand's Path would look empty.
void GpRegion::Combine(const GpRegion& other, CombineMode mode) {
  Impl& a = *FImpl;
  const Impl& b = *other.FImpl;
  switch (mode) {
    case CombineMode::Replace: a = b; break;
    case CombineMode::Intersect:
      // Intersecting with everything changes nothing.
      if (b.Infinite)
        break;
      if (a.Infinite)
        a = b;
      else
        a.Path = a.Path.intersected(b.Path);
      break;
    case CombineMode::Union:
      if (a.Infinite || b.Infinite)
        MakeInfinite();
      else
        a.Path = a.Path.united(b.Path);
      break;
    case CombineMode::Exclude:
      if (b.Infinite)
        MakeEmpty();
      else if (!a.Infinite)
        a.Path = a.Path.subtracted(b.Path);
      else {
        // Everything but b: a very large rectangle stands for "everything".
        QPainterPath all;
        // The result counts as finite from here on: IsInfinite is false, and adding b back by
        // Union does not make the region infinite again.
        all.addRect(QRectF(-1e7, -1e7, 2e7, 2e7));
        a.Infinite = false;
        a.Path = all.subtracted(b.Path);
      }
      break;
    case CombineMode::Complement: {
      // Complement is the other region minus this one. Exclude changes its receiver, so it works
      // on a copy of the other while this region is still intact as the operand.
      GpRegion tmp(other);
      tmp.Combine(*this, CombineMode::Exclude);
      *this = tmp;
      break;
    }
    case CombineMode::Xor:
      if (a.Infinite || b.Infinite) {
        GpRegion inf;
        // Xor with everything is everything minus the other operand. If both are infinite, `fin`
        // is infinite too and Exclude leaves an empty region, as it should be for two equal sets.
        GpRegion fin = a.Infinite ? other : *this;
        inf.Combine(fin, CombineMode::Exclude);
        *this = inf;
      } else {
        a.Path = a.Path.united(b.Path).subtracted(a.Path.intersected(b.Path));
      }
      break;
  }
}
void GpRegion::MakeInfinite() {
  FImpl->Infinite = true;
  FImpl->Path = QPainterPath();
}
void GpRegion::MakeEmpty() {
  FImpl->Infinite = false;
  FImpl->Path = QPainterPath();
}
bool GpRegion::IsInfinite() const { return FImpl->Infinite; }
bool GpRegion::IsEmpty() const { return !FImpl->Infinite && FImpl->Path.isEmpty(); }
bool GpRegion::IsVisible(float x, float y) const { return FImpl->Infinite || FImpl->Path.contains(QPointF(x, y)); }
// An infinite region reports a fixed square from -4194304 to 4194304 on both axes, so callers that
// need to tell it from a real one must ask IsInfinite.
GpRectF GpRegion::Bounds() const {
  if (FImpl->Infinite)
    return {-4194304.0f, -4194304.0f, 8388608.0f, 8388608.0f};
  const QRectF b = FImpl->Path.boundingRect();
  return {float(b.x()), float(b.y()), float(b.width()), float(b.height())};
}
// An infinite region stays as it is under any matrix.
void GpRegion::TransformBy(const GpMatrix& m) {
  if (!FImpl->Infinite)
    FImpl->Path = ToQTransform(m).map(FImpl->Path);
}

// ------------------------------------------------------------------- bitmaps
GpBitmap::GpBitmap() : FImpl(std::make_unique<Impl>()) {}
// Starts from a fresh Impl and takes over only the image and the format: the copy is unlocked and
// has no painter, even when the source is locked or being drawn on.
GpBitmap::GpBitmap(const GpBitmap& o) : FImpl(std::make_unique<Impl>()), FFormat(o.FFormat) {
  // Images share their pixels until one of them is written (Qt copies them
  // then). Pixels handed out by a lock, or under an open painter, are written
  // without that: such a bitmap is copied at once.
  const Impl& s = *o.FImpl;
  FImpl->Image = s.Locked || s.Painter ? s.Image.copy() : s.Image;
}
// The painter of a graphics drawing on it belongs to that graphics, which
// ends before the bitmap does.
GpBitmap::~GpBitmap() = default;

// The alpha bits a format without alpha sets in every pixel written (0 for
// a format with alpha).
ARGB OpaqueBits(std::int32_t format) {
  return format == PixelFormat32bppRGB || format == PixelFormat24bppRGB ? 0xFF000000u : 0u;
}

GpStatus GpBitmap::Create(int width, int height, std::int32_t format, std::unique_ptr<GpBitmap>& out) {
  if (width < 1 || height < 1 || width > 32767 || height > 32767)
    return GpStatus::InvalidParameter;
  if (format != PixelFormat32bppARGB && format != PixelFormat32bppPARGB && format != PixelFormat32bppRGB &&
      format != PixelFormat24bppRGB)
    return GpStatus::InvalidParameter;
  std::unique_ptr<GpBitmap> b(new GpBitmap());
  b->FImpl->Image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
  // QImage reports a failed allocation by being null. The largest size allowed, 32767 x 32767,
  // needs about 4 GB.
  if (b->FImpl->Image.isNull())
    return GpStatus::OutOfMemory;
  const bool opaque = format == PixelFormat32bppRGB || format == PixelFormat24bppRGB;
  b->FImpl->Image.fill(opaque ? 0xFF000000u : 0u);
  b->FFormat = format;
  out = std::move(b);
  return GpStatus::Ok;
}

GpStatus BitmapFromImage(const QImage& image, std::unique_ptr<GpBitmap>& out) {
  if (image.isNull() || image.width() > 32767 || image.height() > 32767)
    return GpStatus::InvalidParameter;
  std::unique_ptr<GpBitmap> b;
  if (GpStatus s = GpBitmap::Create(image.width(), image.height(), PixelFormat32bppARGB, b); s != GpStatus::Ok)
    return s;
  // The copy() is essential: convertToFormat may return an image sharing the same memory when the
  // format already matches, and FromPixels passes a view of the caller's buffer. Without it the
  // bitmap would point into memory it does not own.
  b->Data().Image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied).copy();
  out = std::move(b);
  return GpStatus::Ok;
}

GpStatus GpBitmap::FromPixels(int width, int height, int stride, const void* pixels, std::unique_ptr<GpBitmap>& out) {
  // The size limit first: width * 4 overflows an int above 2^29.
  if (!pixels || width < 1 || height < 1 || width > 32767 || height > 32767 || stride < width * 4)
    return GpStatus::InvalidParameter;
  // Only a view, nothing is copied yet. The caller's buffer has to last until this function
  // returns, because BitmapFromImage takes a deep copy.
  const QImage view(static_cast<const uchar*>(pixels), width, height, stride, QImage::Format_ARGB32_Premultiplied);
  return BitmapFromImage(view, out);
}

// Tries the bytes as a complete picture file first and, if no reader takes them, as a DIB without
// its file header. The size limit keeps the conversion to int below in range.
GpStatus GpBitmap::FromBytes(const void* data, std::size_t size, std::unique_ptr<GpBitmap>& out) {
  if (!data || size == 0 || size > 0x7FFFFFFF)
    return GpStatus::InvalidParameter;
  // Has to come before decoding, because the reader would allocate and fill the claimed size. Data
  // that do not start as a BMP pass straight through.
  if (!BmpFileRowsFit(static_cast<const std::uint8_t*>(data), size, size))
    return GpStatus::UnknownImageFormat;
  QImage img;
  img.loadFromData(static_cast<const uchar*>(data), int(size));
  if (!img.isNull())
    WidenBmp16(img, static_cast<const std::uint8_t*>(data), size, false);
  // 40 bytes is the smallest header accepted below and covers the highest field read, the four
  // bytes at offset 32.
  if (img.isNull() && size >= 40) {
    // A DIB as module resources keep it: its info header comes first; put
    // the file header in front of it.
    const auto* p = static_cast<const std::uint8_t*>(data);
    auto u32 = [&](std::size_t o) { return std::uint32_t(p[o]) | std::uint32_t(p[o + 1]) << 8 | std::uint32_t(p[o + 2]) << 16 | std::uint32_t(p[o + 3]) << 24; };
    auto u16 = [&](std::size_t o) { return std::uint32_t(p[o]) | std::uint32_t(p[o + 1]) << 8; };
    const std::uint32_t hdr = u32(0);
    if ((hdr == 40 || hdr == 108 || hdr == 124) && hdr <= size) {
      const std::uint32_t bits = u16(14), compression = u32(16), used = u32(32);
      // The number of colour table entries: the header's own count or, when that is 0, the full
      // table for up to 8 bits per pixel. 8 bits give 256 entries and 1024 bytes. Held in 64 bits
      // so that a huge count times 4 cannot wrap.
      std::uint64_t palette = used ? used : (bits <= 8 ? (1u << bits) : 0);
      palette *= 4;
      // With the 40-byte header the three 4-byte colour masks follow the header; the longer
      // headers contain them.
      if (hdr == 40 && compression == 3)
        palette += 12;
      // Where the pixel rows start in the file being put together: 14 + 40 = 54 for 24 bits, 14 +
      // 40 + 1024 = 1078 for 8 bits with a full table.
      const std::uint64_t offset = 14 + hdr + palette;
      // Uncompressed rows must all be there (the reader would fill them in).
      if (offset <= 14 + size && !BmpRowsFit(p, size, 14 + size - offset))
        return GpStatus::UnknownImageFormat;
      if (offset <= 14 + size) {
        QByteArray file(14, '\0');
        const std::uint64_t total = 14 + size;
        file[0] = 'B';
        file[1] = 'M';
        // Both numbers are written with the low byte first: the total size at byte 2 and the row
        // offset at byte 10. An offset of 1078 becomes 36 04 00 00 in hex.
        for (int i = 0; i < 4; ++i) {
          file[2 + i] = char((total >> (8 * i)) & 0xFF);
          file[10 + i] = char((offset >> (8 * i)) & 0xFF);
        }
        file.append(static_cast<const char*>(data), qsizetype(size));
        img.loadFromData(file, "BMP");
        if (!img.isNull())
          WidenBmp16(img, p, size, true);
      }
    }
  }
  if (img.isNull())
    return GpStatus::UnknownImageFormat;
  return BitmapFromImage(img, out);
}

GpStatus GpBitmap::FromFile(const std::string& fileName, std::unique_ptr<GpBitmap>& out) {
  const QString name = QString::fromStdString(fileName);
  const QFileInfo info(name);
  if (!info.exists() || !info.isFile())
    return GpStatus::FileNotFound;
  // A BMP by its content, whatever the name says.
  QByteArray head;
  // Only the first 70 bytes are needed for the check. If the file cannot be opened, `head` stays
  // empty, the check passes and the reader below reports the failure.
  if (QFile file(name); file.open(QIODevice::ReadOnly))
    head = file.read(14 + 56);
  // Points into `head`, which therefore must not change or go away before the last use of `h`
  // further down.
  const auto* h = reinterpret_cast<const std::uint8_t*>(head.constData());
  if (!BmpFileRowsFit(h, std::size_t(head.size()), std::uint64_t(info.size())))
    return GpStatus::UnknownImageFormat;
  QImageReader reader(name);
  // A picture whose extension does not match its content still loads.
  reader.setDecideFormatFromContent(true);
  QImage img = reader.read();
  if (img.isNull())
    return GpStatus::UnknownImageFormat;
  WidenBmp16(img, h, std::size_t(head.size()), false);
  return BitmapFromImage(img, out);
}

int GpBitmap::Width() const { return FImpl->Image.width(); }
int GpBitmap::Height() const { return FImpl->Image.height(); }
bool GpBitmap::Locked() const { return FImpl->Locked; }

GpStatus GpBitmap::Save(const std::string& fileName) const {
  const QString name = QString::fromStdString(fileName);
  const QString ext = QFileInfo(name).suffix().toLower();
  const char* fmt = ext == "bmp" ? "BMP" : (ext == "jpg" || ext == "jpeg") ? "JPEG" : "PNG";
  // BMP and JPEG are written without alpha; PNG gets straight alpha. The comparison goes through
  // std::string because comparing two char pointers would compare addresses.
  QImage img = FImpl->Image.convertToFormat(fmt == std::string("PNG") ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  return img.save(name, fmt) ? GpStatus::Ok : GpStatus::Win32Error;
}

GpStatus GpBitmap::SaveToBytes(std::vector<std::uint8_t>& bytes) const {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  if (!FImpl->Image.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG"))
    return GpStatus::GenericError;
  // The caller's vector is replaced only once encoding has succeeded.
  bytes.assign(data.begin(), data.end());
  return GpStatus::Ok;
}

GpStatus GpBitmap::LockBits(const GpRect* rect, std::uint32_t flags, std::int32_t format, GpBitmapData& data) {
  Impl& d = *FImpl;
  if (d.Locked)
    return GpStatus::WrongState;
  const GpRect r = rect ? *rect : GpRect{0, 0, Width(), Height()};
  // Written as subtractions because X + Width could overflow an int. In a bitmap 100 wide, X = 90
  // with Width = 20 is refused, as 90 > 80.
  if (r.X < 0 || r.Y < 0 || r.Width < 1 || r.Height < 1 || r.X > Width() - r.Width || r.Y > Height() - r.Height)
    return GpStatus::InvalidParameter;
  // At least one of read and write must be asked for, and buffers supplied by the caller are not
  // supported.
  if ((flags & (ImageLockModeRead | ImageLockModeWrite)) == 0 || (flags & ImageLockModeUserInputBuf))
    return GpStatus::InvalidParameter;
  if (format != PixelFormat32bppARGB && format != PixelFormat32bppPARGB && format != PixelFormat32bppRGB)
    return GpStatus::InvalidParameter;
  d.LockBuffer.clear();
  if (format == PixelFormat32bppPARGB) {
    // The pixels themselves.
    uchar* bits = d.Image.bits();
    // bits() has just detached the image from copies sharing its pixels, so writes through Scan0
    // do not show up in them. The stride is that of the whole image, not of the locked rectangle:
    // callers must step by Stride.
    data.Scan0 = bits + std::size_t(r.Y) * d.Image.bytesPerLine() + std::size_t(r.X) * 4;
    data.Stride = int(d.Image.bytesPerLine());
  } else {
    d.LockBuffer.resize(std::size_t(r.Width) * r.Height);
    // A write-only lock skips this copy. The caller then has to fill every pixel, since UnlockBits
    // writes the whole rectangle back.
    if (flags & ImageLockModeRead) {
      for (int y = 0; y < r.Height; ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(d.Image.constScanLine(r.Y + y)) + r.X;
        std::uint32_t* dst = d.LockBuffer.data() + std::size_t(y) * r.Width;
        if (format == PixelFormat32bppARGB)
          for (int x = 0; x < r.Width; ++x)
            dst[x] = qUnpremultiply(src[x]);
        else
          for (int x = 0; x < r.Width; ++x)
            dst[x] = qUnpremultiply(src[x]) | 0xFF000000u;
      }
    }
    data.Scan0 = d.LockBuffer.data();
    data.Stride = r.Width * 4;
  }
  data.Width = std::uint32_t(r.Width);
  data.Height = std::uint32_t(r.Height);
  data.PixelFormat = format;
  // Ties the data to this bitmap; UnlockBits refuses data from another one.
  data.Reserved = reinterpret_cast<std::uintptr_t>(this);
  d.Locked = true;
  // Kept here so that unlocking relies on the bitmap's own record and not on fields the caller may
  // have changed.
  d.LockRect = r;
  d.LockFlags = flags;
  d.LockFormat = format;
  return GpStatus::Ok;
}

GpStatus GpBitmap::UnlockBits(GpBitmapData& data) {
  Impl& d = *FImpl;
  if (!d.Locked || data.Reserved != reinterpret_cast<std::uintptr_t>(this))
    return GpStatus::WrongState;
  // Only buffered formats need writing back; in 32bppPARGB the caller wrote straight into the
  // image.
  if ((d.LockFlags & ImageLockModeWrite) && d.LockFormat != PixelFormat32bppPARGB) {
    const GpRect& r = d.LockRect;
    for (int y = 0; y < r.Height; ++y) {
      auto* dst = reinterpret_cast<QRgb*>(d.Image.scanLine(r.Y + y)) + r.X;
      // The buffer is packed with r.Width pixels per row. 0x80FF0000 is stored as 0x80800000 in a
      // bitmap with alpha, but as 0xFFFF0000 in one without, because the opaque bits go in before
      // premultiplying.
      const std::uint32_t* src = d.LockBuffer.data() + std::size_t(y) * r.Width;
      if (d.LockFormat == PixelFormat32bppARGB)
        for (int x = 0; x < r.Width; ++x)
          dst[x] = qPremultiply(src[x] | OpaqueBits(FFormat));
      else
        for (int x = 0; x < r.Width; ++x)
          dst[x] = src[x] | 0xFF000000u;
    }
  } else if ((d.LockFlags & ImageLockModeWrite) && OpaqueBits(FFormat)) {
    // The pixels themselves were written: a format without alpha drops it.
    const GpRect& r = d.LockRect;
    for (int y = 0; y < r.Height; ++y) {
      auto* row = reinterpret_cast<QRgb*>(d.Image.scanLine(r.Y + y)) + r.X;
      for (int x = 0; x < r.Width; ++x)
        row[x] |= 0xFF000000u;
    }
  }
  d.LockBuffer.clear();
  d.LockBuffer.shrink_to_fit();
  d.Locked = false;
  // Clears Scan0 and the rest, so the caller is not left holding a pointer into the released
  // buffer.
  data = GpBitmapData{};
  return GpStatus::Ok;
}

GpStatus GpBitmap::GetPixel(int x, int y, ARGB& color) const {
  if (x < 0 || y < 0 || x >= Width() || y >= Height())
    return GpStatus::InvalidParameter;
  // Returns straight alpha, so colours of nearly transparent pixels can differ slightly from what
  // was set, and a pixel with alpha 0 reads as 0. During a buffered lock this still shows the
  // image before the write-back.
  color = qUnpremultiply(reinterpret_cast<const QRgb*>(FImpl->Image.constScanLine(y))[x]);
  return GpStatus::Ok;
}

GpStatus GpBitmap::SetPixel(int x, int y, ARGB color) {
  if (x < 0 || y < 0 || x >= Width() || y >= Height())
    return GpStatus::InvalidParameter;
  // Refused while locked, as a buffered write lock would overwrite the pixel on unlocking.
  if (FImpl->Locked)
    return GpStatus::ObjectBusy;
  // The opaque bits must go in first: for a format without alpha, 0x00123456 becomes 0xFF123456,
  // whereas premultiplying with alpha 0 would lose the colour. scanLine also detaches the image
  // from copies sharing it.
  reinterpret_cast<QRgb*>(FImpl->Image.scanLine(y))[x] = qPremultiply(color | OpaqueBits(FFormat));
  return GpStatus::Ok;
}

}  // namespace gdiplus
