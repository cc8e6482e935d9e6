/*
 * Implements 2D drawing on top of Qt: matrices, brushes and fonts that report changes, a canvas
 * that keeps drawing state, and a bitmap whose pixel vector Qt paints into directly. Shapes and
 * text pass through TCanvas::Draw, which puts clip, matrix and opacity on the painter for one call
 * and then restores it; Clear and DrawBitmap set up the painter themselves. A bitmap's canvas gets
 * its painter in the outermost BeginScene and gives it up in the matching EndScene. Between the
 * two the pixel memory must stay where it is, so resizing or assigning the bitmap throws then.
 */
#include <QBuffer>
#include <QFontMetricsF>
#include <QPainterPathStroker>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "platform/fmx/FmxQt.h"
#include "platform/gdiplus/BmpBytes.h"
#include "rtl/Streams.h"

namespace fmx {

// ------------------------------------------------------------------ TMatrix
TMatrix TMatrix::CreateTranslation(Single DX, Single DY) {
  TMatrix m;
  m.m31 = DX;
  m.m32 = DY;
  return m;
}

// With row vectors the first row is where (1, 0) lands: a quarter turn gives c = 0, s = 1, so (1,
// 0) maps to (0, 1), which points down on a y-down surface.
TMatrix TMatrix::CreateRotation(Single AAngle) {
  TMatrix m;
  const Single c = std::cos(AAngle), s = std::sin(AAngle);
  m.m11 = c;
  m.m12 = s;
  m.m21 = -s;
  m.m22 = c;
  return m;
}

TMatrix TMatrix::CreateScaling(Single SX, Single SY) {
  TMatrix m;
  m.m11 = SX;
  m.m22 = SY;
  return m;
}

// Order matters. A translation by (10, 0) times a scaling by 2 moves first, so (1, 0) ends at x =
// 22; the scaling times the translation takes it to x = 12.
TMatrix TMatrix::operator*(const TMatrix& M) const {
  TMatrix r;
  r.m11 = m11 * M.m11 + m12 * M.m21 + m13 * M.m31;
  r.m12 = m11 * M.m12 + m12 * M.m22 + m13 * M.m32;
  r.m13 = m11 * M.m13 + m12 * M.m23 + m13 * M.m33;
  r.m21 = m21 * M.m11 + m22 * M.m21 + m23 * M.m31;
  r.m22 = m21 * M.m12 + m22 * M.m22 + m23 * M.m32;
  r.m23 = m21 * M.m13 + m22 * M.m23 + m23 * M.m33;
  r.m31 = m31 * M.m11 + m32 * M.m21 + m33 * M.m31;
  r.m32 = m31 * M.m12 + m32 * M.m22 + m33 * M.m32;
  r.m33 = m31 * M.m13 + m32 * M.m23 + m33 * M.m33;
  return r;
}

// The third column is not read and nothing is divided by it, which holds for affine matrices such
// as the three Create functions make.
TPointF TMatrix::Map(TPointF P) const { return {P.X * m11 + P.Y * m21 + m31, P.X * m12 + P.Y * m22 + m32}; }

// ------------------------------------------------------------------- TBrush
void TBrush::Assign(TPersistent* Source) {
  // The fields are copied directly instead of through the setters, so the listener hears one
  // change for the whole copy. OnChanged itself stays the target's own.
  if (auto* b = dynamic_cast<TBrush*>(Source)) {
    FKind = b->FKind;
    FColor = b->FColor;
    Changed();
    return;
  }
  TPersistent::Assign(Source);
}

void TBrush::SetKind(TBrushKind Value) {
  // An equal value returns before the notification, so a handler that sets the same value again
  // does not call itself without end.
  if (Value == FKind)
    return;
  FKind = Value;
  Changed();
}

void TBrush::SetColor(TAlphaColor Value) {
  if (Value == FColor)
    return;
  FColor = Value;
  Changed();
}

void TBrush::Changed() {
  if (OnChanged)
    OnChanged(this);
}

FV_PUBLISHED(TBrush, .Prop("Kind", &TBrush::Kind, &TBrush::SetKind).Default(bkSolid)
                         .Prop("Color", &TBrush::Color, &TBrush::SetColor).Type(TypeInfo_TAlphaColor()).Default(TAlphaColor(0xFF000000)))

// -------------------------------------------------------------------- TFont
void TFont::Assign(TPersistent* Source) {
  // As with the brush, three fields change under a single notification, sent after the last one is
  // in place.
  if (auto* f = dynamic_cast<TFont*>(Source)) {
    FFamily = f->FFamily;
    FSize = f->FSize;
    FStyle = f->FStyle;
    Changed();
    return;
  }
  TPersistent::Assign(Source);
}

void TFont::SetFamily(const String& Value) {
  if (Value == FFamily)
    return;
  FFamily = Value;
  Changed();
}

void TFont::SetSize(Single Value) {
  if (Value == FSize)
    return;
  FSize = Value;
  Changed();
}

void TFont::SetStyle(TFontStyles Value) {
  if (Value == FStyle)
    return;
  FStyle = Value;
  Changed();
}

void TFont::Changed() {
  if (OnChanged)
    OnChanged(this);
}

FV_PUBLISHED(TFont, .Prop("Family", &TFont::Family, &TFont::SetFamily)
                        .Prop("Size", &TFont::Size, &TFont::SetSize)
                        .Prop("Style", &TFont::Style, &TFont::SetStyle))

QFont ToQFont(const TFont& F) {
  QFont f(QString::fromStdString(F.Family()));
  // Qt takes whole pixel sizes above zero: 12.5 becomes 13, while 0.3 rounds to 0 and is raised to
  // 1. Drawing and measuring both convert here, so they agree on the size.
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(F.Size()))));
  f.setBold(F.Style().Contains(fsBold));
  f.setItalic(F.Style().Contains(fsItalic));
  f.setUnderline(F.Style().Contains(fsUnderline));
  f.setStrikeOut(F.Style().Contains(fsStrikeOut));
  return f;
}

// ------------------------------------------------------------------ TCanvas
TCanvas::TCanvas()
    : FStroke(Create<TBrush>(bkSolid, 0xFF000000)),
      FFill(Create<TBrush>(bkSolid, 0xFFFFFFFF)),
      FFont(Create<TFont>()) {}

TCanvas::~TCanvas() = default;

// The plain canvas has no surface of its own and refuses the scene; a derived class overrides this
// pair and calls Attach.
bool TCanvas::BeginScene() { return false; }
void TCanvas::EndScene() {}

// The painter is borrowed, so whoever attached it must attach nullptr before destroying it.
// InScene follows from this pointer alone.
void TCanvas::Attach(QPainter* Painter, Integer W, Integer H) {
  FPainter = Painter;
  FWidth = W;
  FHeight = H;
}

// Common frame of the shape and text calls. Outside a scene, or with a bkNone brush, f is not run;
// the other brush kinds reach it as a plain colour.
template <class F>
void TCanvas::Draw(Single Opacity, const TBrush* Brush, F&& f) {
  if (!FPainter || !Brush || Brush->Kind() == bkNone)
    return;
  QPainter& p = *FPainter;
  p.save();
  // The clip is kept in device coordinates, so it is set while the transform is identity. Set
  // after the matrix, it would be transformed a second time.
  p.resetTransform();
  if (FClip)
    p.setClipPath(*FClip);
  p.setWorldTransform(ToQTransform(FMatrix));
  p.setOpacity(std::clamp<Single>(Opacity, 0, 1));
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  f(p, ToQColor(Brush->Color()));
  p.restore();
}

namespace {
// Qt counts dash patterns in pen widths: at thickness 2, {3, 1} is a 6-unit dash and a 2-unit gap.
// Flat caps keep dashes from growing into the gaps. Solid and custom strokes fall to the default,
// a continuous line.
QPen StrokePenOf(const QColor& c, Single thickness, TStrokeDash dash) {
  QPen pen(c);
  pen.setWidthF(thickness);
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::MiterJoin);
  switch (dash) {
    case sdDash: pen.setDashPattern({3, 1}); break;
    case sdDot: pen.setDashPattern({1, 1}); break;
    case sdDashDot: pen.setDashPattern({3, 1, 1, 1}); break;
    case sdDashDotDot: pen.setDashPattern({3, 1, 1, 1, 1, 1}); break;
    default: break;
  }
  return pen;
}
// A thickness that is not a number strokes nothing (Qt's dasher never ends
// on it; Qt's pen refuses other widths out of its range itself).
bool StrokeDrawable(Single thickness) { return !std::isnan(thickness); }
QPolygonF PolygonOf(const std::vector<TPointF>& pts) {
  QPolygonF poly;
  for (const TPointF& pt : pts)
    poly << QPointF(pt.X, pt.Y);
  return poly;
}
// An outline drawn as one filled shape: the stroker's joins close the
// corners (Qt's own stroking leaves antialiased corners partly open).
void StrokeAsFill(QPainter& p, const QColor& c, const QPen& pen, const QPainterPath& path) {
  // The stroker takes width, joins, caps and dashes from the pen and works before the matrix
  // applies, so the thickness scales with the drawing. The painter's own pen is off, or it would
  // add a second line around the outline.
  QPainterPathStroker stroker(pen);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawPath(stroker.createStroke(path));
}
// FillText and MeasureText share these flags, so a measured rectangle matches the drawn placement.
// Without word wrap the text is laid out as one line.
int TextFlagsOf(bool wordWrap, TTextAlign h, TTextAlign v) {
  int flags = wordWrap ? Qt::TextWordWrap : Qt::TextSingleLine;
  flags |= h == taLeading ? Qt::AlignLeft : h == taTrailing ? Qt::AlignRight : Qt::AlignHCenter;
  flags |= v == taLeading ? Qt::AlignTop : v == taTrailing ? Qt::AlignBottom : Qt::AlignVCenter;
  return flags;
}
}  // namespace

void TCanvas::Clear(TAlphaColor Color) {
  if (!FPainter)
    return;
  FPainter->save();
  FPainter->resetTransform();
  FPainter->setClipping(false);
  // Source mode replaces pixels, alpha included. With the usual blending, clearing to a
  // transparent colour would leave the old picture visible.
  FPainter->setCompositionMode(QPainter::CompositionMode_Source);
  FPainter->fillRect(QRect(0, 0, FWidth, FHeight), ToQColor(Color));
  FPainter->restore();
}

void TCanvas::DrawLine(TPointF P1, TPointF P2, Single Opacity) {
  if (!StrokeDrawable(FThickness))
    return;
  Draw(Opacity, FStroke.get(), [&](QPainter& p, const QColor& c) {
    p.setPen(StrokePenOf(c, FThickness, FDash));
    p.drawLine(QPointF(P1.X, P1.Y), QPointF(P2.X, P2.Y));
  });
}

// The line is centred on the edge of R: with Left = 10 and thickness 1 it covers x from 9.5 to
// 10.5, half of two pixel columns. An edge at 10.5 fills one column fully.
void TCanvas::DrawRect(const TRectF& R, Single XRadius, Single YRadius, Single Opacity) {
  if (!StrokeDrawable(FThickness))
    return;
  Draw(Opacity, FStroke.get(), [&](QPainter& p, const QColor& c) {
    QPainterPath path;
    if (XRadius > 0 || YRadius > 0)
      path.addRoundedRect(ToQRectF(R), XRadius, YRadius);
    else
      path.addRect(ToQRectF(R));
    StrokeAsFill(p, c, StrokePenOf(c, FThickness, FDash), path);
  });
}

void TCanvas::FillRect(const TRectF& R, Single XRadius, Single YRadius, Single Opacity) {
  Draw(Opacity, FFill.get(), [&](QPainter& p, const QColor& c) {
    // Without a pen the fill ends exactly at R, with no outline widening it.
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    if (XRadius > 0 || YRadius > 0)
      p.drawRoundedRect(ToQRectF(R), XRadius, YRadius);
    else
      p.drawRect(ToQRectF(R));
  });
}

void TCanvas::DrawEllipse(const TRectF& R, Single Opacity) {
  if (!StrokeDrawable(FThickness))
    return;
  Draw(Opacity, FStroke.get(), [&](QPainter& p, const QColor& c) {
    p.setPen(StrokePenOf(c, FThickness, FDash));
    // An ellipse has no corners to close, so the pen strokes it directly; the empty brush leaves
    // its inside untouched.
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(ToQRectF(R));
  });
}

void TCanvas::FillEllipse(const TRectF& R, Single Opacity) {
  Draw(Opacity, FFill.get(), [&](QPainter& p, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(ToQRectF(R));
  });
}

void TCanvas::DrawPolygon(const std::vector<TPointF>& Points, Single Opacity) {
  if (!StrokeDrawable(FThickness))
    return;
  Draw(Opacity, FStroke.get(), [&](QPainter& p, const QColor& c) {
    QPainterPath path;
    path.addPolygon(PolygonOf(Points));
    // Closing the path adds the edge from the last point to the first and makes a join there,
    // where an open path would end in two flat caps.
    path.closeSubpath();
    StrokeAsFill(p, c, StrokePenOf(c, FThickness, FDash), path);
  });
}

void TCanvas::FillPolygon(const std::vector<TPointF>& Points, Single Opacity) {
  Draw(Opacity, FFill.get(), [&](QPainter& p, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // Qt fills by the odd-even rule here, so areas that a self-crossing outline covers twice, such
    // as the centre of a five-pointed star, stay open.
    p.drawPolygon(PolygonOf(Points));
  });
}

void TCanvas::FillText(const TRectF& R, const String& Text, bool WordWrap, Single Opacity, TTextAlign HAlign,
                       TTextAlign VAlign) {
  if (R.IsEmpty())
    return;
  Draw(Opacity, FFill.get(), [&](QPainter& p, const QColor& c) {
    // Qt paints text with the pen, so the fill brush's colour goes there.
    p.setPen(c);
    p.setFont(ToQFont(*FFont));
    p.drawText(ToQRectF(R), TextFlagsOf(WordWrap, HAlign, VAlign), QString::fromStdString(Text));
  });
}

void TCanvas::MeasureText(TRectF& R, const String& Text, bool WordWrap, TTextAlign HAlign,
                          TTextAlign VAlign) const {
  // Needs the font but no painter, so it works outside a scene too. The matrix is not applied: the
  // result is in the same coordinates as the R passed in.
  QFontMetricsF fm(ToQFont(*FFont));
  QRectF b = fm.boundingRect(ToQRectF(R), TextFlagsOf(WordWrap, HAlign, VAlign), QString::fromStdString(Text));
  R = {static_cast<Single>(b.left()), static_cast<Single>(b.top()), static_cast<Single>(b.right()),
       static_cast<Single>(b.bottom())};
}

Single TCanvas::TextWidth(const String& Text) const {
  // This is the advance, the distance to where a following character would start, which can differ
  // from the extent of the visible ink.
  return static_cast<Single>(QFontMetricsF(ToQFont(*FFont)).horizontalAdvance(QString::fromStdString(Text)));
}

Single TCanvas::TextHeight(const String& Text) const {
  return static_cast<Single>(QFontMetricsF(ToQFont(*FFont)).height());
}

void TCanvas::ExcludeClipRect(const TRectF& R) {
  QPainterPath all;
  if (FClip) {
    all = *FClip;
  } else {
    // Subtraction needs a finite shape to start from, so "no clip" becomes a square reaching a
    // million units each way, far beyond the largest bitmap side of 32767.
    all.addRect(QRectF(-1e6, -1e6, 2e6, 2e6));
  }
  QPainterPath r;
  r.addRect(ToQRectF(R));
  // The rectangle is mapped now, so later matrix changes do not move the clip. A new path is made
  // because a saved state may share the old one.
  FClip = std::make_shared<QPainterPath>(all.subtracted(ToQTransform(FMatrix).map(r)));
}

void TCanvas::IntersectClipRect(const TRectF& R) {
  QPainterPath r;
  r.addRect(ToQRectF(R));
  r = ToQTransform(FMatrix).map(r);
  FClip = std::make_shared<QPainterPath>(FClip ? FClip->intersected(r) : r);
}

TCanvasSaveState TCanvas::SaveState() const {
  TCanvasSaveState s;
  s.StrokeKind = FStroke->Kind();
  s.StrokeColor = FStroke->Color();
  s.FillKind = FFill->Kind();
  s.FillColor = FFill->Color();
  s.FontFamily = FFont->Family();
  s.FontSize = FFont->Size();
  s.FontStyle = FFont->Style();
  s.Thickness = FThickness;
  s.Dash = FDash;
  s.Matrix = FMatrix;
  // Sharing the pointer is enough, since clip changes replace the path and do not edit it.
  s.Clip = FClip;
  return s;
}

void TCanvas::RestoreState(const TCanvasSaveState& S) {
  // Brushes and font go through their setters, so listeners hear of the values that really differ.
  // A saved null clip removes the current one.
  FStroke->SetKind(S.StrokeKind);
  FStroke->SetColor(S.StrokeColor);
  FFill->SetKind(S.FillKind);
  FFill->SetColor(S.FillColor);
  FFont->SetFamily(S.FontFamily);
  FFont->SetSize(S.FontSize);
  FFont->SetStyle(S.FontStyle);
  FThickness = S.Thickness;
  FDash = S.Dash;
  FMatrix = S.Matrix;
  FClip = S.Clip;
}

void TCanvas::DrawBitmap(const TBitmap* Bitmap, const TRectF& Src, const TRectF& Dst, Single Opacity,
                         bool HighSpeed) {
  if (!FPainter || !Bitmap || Bitmap->IsEmpty())
    return;
  QPainter& p = *FPainter;
  p.save();
  p.resetTransform();
  if (FClip)
    p.setClipPath(*FClip);
  p.setWorldTransform(ToQTransform(FMatrix));
  p.setOpacity(std::clamp<Single>(Opacity, 0, 1));
  p.setRenderHint(QPainter::SmoothPixmapTransform, !HighSpeed);
  // A bitmap drawn on its own canvas: the pixels read would be ones already
  // written; draw the picture as it was before the call.
  QImage picture = ImageOf(*Bitmap);
  // ImageOf wraps the bitmap's memory without copying, so equal addresses mean the target is the
  // source. The device type is tested first because the cast is valid for images alone.
  const QPaintDevice* device = p.device();
  if (device && device->devType() == QInternal::Image &&
      static_cast<const QImage*>(device)->constBits() == picture.constBits())
    picture = picture.copy();
  p.drawImage(ToQRectF(Dst), picture, ToQRectF(Src));
  p.restore();
}

// ------------------------------------------------------------------ TBitmap
namespace {
class TBitmapCanvas : public TCanvas {
public:
  explicit TBitmapCanvas(const TBitmap* B) : FBitmap(B) {}
  bool BeginScene() override {
    // Nested scenes share the outermost painter and just raise the count.
    if (FSceneCount++ > 0)
      return true;
    if (FBitmap->IsEmpty()) {
      // A refused scene takes its count back, so the caller must not call EndScene for it and a
      // later BeginScene starts from zero.
      --FSceneCount;
      return false;
    }
    FImage = ImageOf(*FBitmap);
    FPainterObj = std::make_unique<QPainter>(&FImage);
    Attach(FPainterObj.get(), FBitmap->Width(), FBitmap->Height());
    return true;
  }
  void EndScene() override {
    // An EndScene without a scene is ignored; with two scenes open, the first call lowers the
    // count to 1 and drawing goes on.
    if (FSceneCount == 0 || --FSceneCount > 0)
      return;
    // The order matters: the canvas lets go of the painter, the painter ends, and then the image
    // it painted on is dropped.
    Attach(nullptr, 0, 0);
    FPainterObj.reset();
    FImage = QImage();
  }

private:
  const TBitmap* FBitmap;
  // Declared before the painter so that it is destroyed after it; a painter must not outlive its
  // device.
  QImage FImage;
  std::unique_ptr<QPainter> FPainterObj;
};
}  // namespace

QImage ImageOf(const TBitmap& B) {
  if (B.IsEmpty())
    return QImage();
  // The image borrows the bitmap's memory, so it is valid until the pixels are reallocated. The
  // cast to a writable pointer matters: from const data, Qt would copy on the first write and the
  // painting would miss the bitmap.
  return QImage(reinterpret_cast<uchar*>(const_cast<Cardinal*>(B.Bits())), B.Width(), B.Height(), B.Stride(),
                QImage::Format_ARGB32_Premultiplied);
}

TBitmap::TBitmap() = default;
TBitmap::TBitmap(Integer W, Integer H) { SetSize(W, H); }
TBitmap::~TBitmap() = default;

void TBitmap::Assign(TPersistent* Source) {
  if (auto* b = dynamic_cast<TBitmap*>(Source)) {
    // Copying the vector may move the pixels that the open painter is writing to.
    if (FCanvas && FCanvas->InScene())
      throw EInvalidOperation("Cannot assign to a bitmap while its canvas draws");
    FWidth = b->FWidth;
    FHeight = b->FHeight;
    FBits = b->FBits;
    return;
  }
  TPersistent::Assign(Source);
}

namespace {
constexpr Integer MaxBitmapSide = 32767;
void CheckBitmapSize(Integer W, Integer H) {
  if (W < 0 || H < 0 || W > MaxBitmapSide || H > MaxBitmapSide)
    throw EInvalidOperation("Invalid bitmap size " + std::to_string(W) + " x " + std::to_string(H));
}
}  // namespace

void TBitmap::SetSize(Integer W, Integer H) {
  CheckBitmapSize(W, H);
  // An unchanged size keeps pixels and memory as they are, so it is accepted even during a scene.
  if (W == FWidth && H == FHeight)
    return;
  if (FCanvas && FCanvas->InScene())
    throw EInvalidOperation("Cannot resize a bitmap while its canvas draws");
  // The new memory is filled before any member changes, so a failed allocation leaves the bitmap
  // intact. Rows are copied singly because the row step changes: from 4 x 3 to 2 x 5, row 1 moves
  // from index 4 to index 2, and rows 3 and 4 stay zero.
  std::vector<Cardinal> bits(static_cast<std::size_t>(W) * H, 0u);
  const Integer cw = std::min(W, FWidth), ch = std::min(H, FHeight);
  for (Integer y = 0; y < ch; ++y)
    std::copy_n(FBits.begin() + static_cast<std::ptrdiff_t>(y) * FWidth, cw, bits.begin() + static_cast<std::ptrdiff_t>(y) * W);
  FBits = std::move(bits);
  FWidth = W;
  FHeight = H;
}

Cardinal TBitmap::Pixel(Integer X, Integer Y) const {
  if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight)
    return 0;
  return FBits[static_cast<std::size_t>(Y) * FWidth + X];
}

TAlphaColor TBitmap::GetPixel(Integer X, Integer Y) const {
  const Cardinal p = Pixel(X, Y);
  const Cardinal a = p >> 24;
  // Full transparency keeps no colour, and the division below needs a nonzero alpha.
  if (a == 0)
    return 0;
  // Adding a / 2 rounds to nearest: alpha 128 and stored red 64 give (16320 + 64) / 128 = 128. The
  // cap covers a stored colour greater than its alpha, which would pass 255.
  auto un = [a](Cardinal c) { return std::min<Cardinal>(255, (c * 255 + a / 2) / a); };
  return (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
}

TCanvas* TBitmap::Canvas() const {
  // Made on first use and then kept, so brushes, font, matrix and clip last from one scene to the
  // next.
  if (!FCanvas)
    FCanvas.reset(new TBitmapCanvas(this));
  return FCanvas.get();
}

void TBitmap::LoadFromBytes(const std::vector<Byte>& Data) {
  QImage img;
  // A BMP short of its rows would load at its header's size, the rest filled in.
  if (Data.empty() || !gdiplus::BmpFileRowsFit(Data.data(), Data.size(), Data.size()) ||
      !img.loadFromData(reinterpret_cast<const uchar*>(Data.data()), static_cast<int>(Data.size())))
    throw EInvalidOperation("The data hold no bitmap image");
  gdiplus::WidenBmp16(img, Data.data(), Data.size(), false);
  // Checked before the bitmap is cleared: one that cannot take the image
  // keeps its own picture.
  CheckBitmapSize(img.width(), img.height());
  img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // Emptying first spares the second call from copying old pixels that are about to be
  // overwritten. During a scene this throws before the picture changes.
  SetSize(0, 0);
  SetSize(img.width(), img.height());
  for (int y = 0; y < img.height(); ++y)
    std::memcpy(FBits.data() + static_cast<std::size_t>(y) * FWidth, img.constScanLine(y),
                static_cast<std::size_t>(FWidth) * 4);
}

void TBitmap::LoadFromStream(TStream* Stream) {
  // A stream may stand past its end: nothing is left to read there.
  const Int64 n = std::max<Int64>(0, Stream->Size() - Stream->Position());
  // The image reader takes an int's worth of bytes: a longer stream is
  // refused before its bytes are allocated.
  if (n > std::numeric_limits<int>::max())
    throw EInvalidOperation("The stream holds " + std::to_string(n) + " bytes, more than a bitmap is read from");
  // Reading starts at the stream's current position and takes the rest. With nothing left the
  // vector is empty, and LoadFromBytes throws.
  std::vector<Byte> data(static_cast<std::size_t>(n));
  if (n > 0)
    Stream->ReadBuffer(data.data(), n);
  LoadFromBytes(data);
}

void TBitmap::SaveToFile(const String& FileName) const {
  // The format is PNG whatever the file name's extension. An empty bitmap gives a null image,
  // which Qt does not save, so that throws as well.
  if (!ImageOf(*this).save(QString::fromStdString(FileName), "PNG"))
    throw EInvalidOperation("Cannot write " + FileName);
}

FV_PUBLISHED(TBitmap, )

}  // namespace fmx
