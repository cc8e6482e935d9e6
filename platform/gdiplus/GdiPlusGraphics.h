// The graphics library's drawing objects: matrices, pens, brushes, fonts,
// string formats, paths, regions, bitmaps and the graphics that draws with
// them. Every operation that can fail returns a GpStatus (never throws);
// the object wrapper (signal/ui/Paintwrap.h) turns a failure into an
// exception.
//
// Drawing rules (what callers rely on):
// - Coordinates are single precision. Under the default pixel offset mode a
//   pixel's centre lies on integer coordinates (a 1-unit line at y = 5 covers
//   row 5); images and texture brushes at the identity transform map image
//   pixel (0, 0) onto device pixel (0, 0).
// - Pens: flat caps, miter limit 10, dash lengths in pen widths (dash 3,1;
//   dot 1,1; dash-dot 3,1,1,1; dash-dot-dot 3,1,1,1,1,1), compound bands
//   across the width, centre or inset alignment.
// - Hatches are 8 x 8 patterns aligned to the device (they do not move or
//   turn with the transform). Path gradients are rasterised here.
// - Transforms given to Translate/Scale/Rotate/Multiply are prepended unless
//   MatrixOrder::Append is asked for.
// - Bitmaps hold premultiplied ARGB32; a lock in PixelFormat32bppARGB hands
//   out a straight-alpha copy (written back, premultiplied, on unlock when
//   the lock was for writing).
//
// What the library refuses (InvalidParameter), as a table:
//   pen width < 0 or not finite; dash pattern empty or with a value <= 0;
//   compound array of odd length or < 2, not non-decreasing, or outside [0, 1];
//   blend or interpolation colours with < 2 entries, first position != 0 or
//   last != 1, positions not non-decreasing; blend factors outside [0, 1];
//   hatch style outside 0..52; wrap mode outside 0..4; linear gradient mode
//   outside 0..3; a gradient rectangle of zero width or height or two equal
//   points; path gradient with < 2 points, or more surround colours than
//   points; bitmap sizes < 1 or above 32767; a lock rectangle outside the
//   bitmap, a second lock, an unlock without a lock; null objects passed in.
// File errors: FileNotFound (missing file), UnknownImageFormat (cannot be
// decoded), Win32Error (cannot be written).
//
// Threads: an object belongs to one thread at a time; nothing is shared
// between objects except what a brush or pen copied in (copies are deep).
// Ownership: objects handed in (pens, brushes, images) are only read during
// the call; nothing keeps a pointer to them afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdiplus/GdiPlus.h"

namespace gdiplus {

using ARGB = std::uint32_t;

struct GpPointF {
  float X = 0, Y = 0;
};
struct GpPoint {
  std::int32_t X = 0, Y = 0;
};
struct GpSizeF {
  float Width = 0, Height = 0;
};
struct GpRectF {
  float X = 0, Y = 0, Width = 0, Height = 0;
};
struct GpRect {
  std::int32_t X = 0, Y = 0, Width = 0, Height = 0;
};
struct GpInterpolationColor {
  float Position = 0;
  ARGB Color = 0;
};
struct GpBlend {
  float Position = 0;
  float Value = 0;
};

enum class MatrixOrder : int { Prepend = 0, Append = 1 };
enum class DashStyle : int { Solid = 0, Dash = 1, Dot = 2, DashDot = 3, DashDotDot = 4, Custom = 5 };
enum class LineJoin : int { Miter = 0, Bevel = 1, Round = 2, MiterClipped = 3 };
enum class PenAlignment : int { Center = 0, Inset = 1 };
enum class WrapMode : int { Tile = 0, TileFlipX = 1, TileFlipY = 2, TileFlipXY = 3, Clamp = 4 };
enum class BrushType : int { SolidColor = 0, HatchFill = 1, TextureFill = 2, PathGradient = 3, LinearGradient = 4 };
enum class LinearGradientMode : int { Horizontal = 0, Vertical = 1, ForwardDiagonal = 2, BackwardDiagonal = 3 };
enum class SmoothingMode : int { Default = 0, HighSpeed = 1, HighQuality = 2, None = 3, AntiAlias = 4 };
enum class PixelOffsetMode : int { Default = 0, HighSpeed = 1, HighQuality = 2, None = 3, Half = 4 };
enum class InterpolationMode : int {
  Default = 0, LowQuality = 1, HighQuality = 2, Bilinear = 3, Bicubic = 4, NearestNeighbor = 5,
  HighQualityBilinear = 6, HighQualityBicubic = 7
};
enum class StringAlignment : int { Near = 0, Center = 1, Far = 2 };
enum class Unit : int { World = 0, Display = 1, Pixel = 2, Point = 3, Inch = 4, Document = 5, Millimeter = 6 };
enum class CombineMode : int { Replace = 0, Intersect = 1, Union = 2, Xor = 3, Exclude = 4, Complement = 5 };
enum class FillMode : int { Alternate = 0, Winding = 1 };
// Font style bits.
constexpr int FontStyleRegular = 0, FontStyleBold = 1, FontStyleItalic = 2, FontStyleUnderline = 4,
              FontStyleStrikeout = 8;
constexpr int HatchStyleCount = 53;  // HatchStyleHorizontal (0) .. HatchStyleSolidDiamond (52)

// Pixel formats.
constexpr std::int32_t PixelFormat24bppRGB = 0x21808;
constexpr std::int32_t PixelFormat32bppRGB = 0x22009;
constexpr std::int32_t PixelFormat32bppARGB = 0x26200A;
constexpr std::int32_t PixelFormat32bppPARGB = 0xE200B;
// Lock modes (bits).
constexpr std::uint32_t ImageLockModeRead = 1, ImageLockModeWrite = 2, ImageLockModeUserInputBuf = 4;

struct GpBitmapData {
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::int32_t Stride = 0;
  std::int32_t PixelFormat = 0;
  void* Scan0 = nullptr;
  std::uintptr_t Reserved = 0;
};

// An affine transform in the row-vector convention: (x, y) maps to
// (x * M11 + y * M21 + Dx, x * M12 + y * M22 + Dy).
class GpMatrix {
public:
  GpMatrix() = default;
  GpMatrix(float m11, float m12, float m21, float m22, float dx, float dy)
      : M{m11, m12, m21, m22, dx, dy} {}
  // Prepend: this := other * this (other applies first); Append: this * other.
  void Multiply(const GpMatrix& other, MatrixOrder order = MatrixOrder::Prepend);
  void Translate(float dx, float dy, MatrixOrder order = MatrixOrder::Prepend);
  void Scale(float sx, float sy, MatrixOrder order = MatrixOrder::Prepend);
  void Rotate(float degrees, MatrixOrder order = MatrixOrder::Prepend);
  // InvalidParameter when the matrix cannot be inverted (left unchanged).
  GpStatus Invert();
  bool IsIdentity() const;
  bool IsInvertible() const;
  GpPointF Map(GpPointF p) const;
  void Reset() { *this = GpMatrix(); }
  bool operator==(const GpMatrix& o) const;
  float M[6] = {1, 0, 0, 1, 0, 0};  // m11 m12 m21 m22 dx dy
};

// ------------------------------------------------------------------- brushes
class GpBrush {
public:
  virtual ~GpBrush() = default;
  virtual BrushType Type() const = 0;
  virtual std::unique_ptr<GpBrush> Clone() const = 0;
  // The brush's own transform (texture and gradients; ignored elsewhere).
  GpMatrix Transform;
};

class GpSolidBrush final : public GpBrush {
public:
  explicit GpSolidBrush(ARGB color) : Color(color) {}
  BrushType Type() const override { return BrushType::SolidColor; }
  std::unique_ptr<GpBrush> Clone() const override { return std::make_unique<GpSolidBrush>(*this); }
  ARGB Color;
};

class GpHatchBrush final : public GpBrush {
public:
  // InvalidParameter for a style outside 0..52.
  static GpStatus Create(int style, ARGB fore, ARGB back, std::unique_ptr<GpHatchBrush>& out);
  BrushType Type() const override { return BrushType::HatchFill; }
  std::unique_ptr<GpBrush> Clone() const override { return std::make_unique<GpHatchBrush>(*this); }
  int Style = 0;
  ARGB Fore = 0xFF000000, Back = 0xFFFFFFFF;
  // The pattern: row y (0..7), bit 7 - x set where the foreground shows.
  static const std::uint8_t* Pattern(int style);
};

class GpLinearGradientBrush final : public GpBrush {
public:
  static GpStatus Create(const GpRectF& rect, ARGB c1, ARGB c2, LinearGradientMode mode,
                         std::unique_ptr<GpLinearGradientBrush>& out);
  static GpStatus Create(const GpPointF& p1, const GpPointF& p2, ARGB c1, ARGB c2,
                         std::unique_ptr<GpLinearGradientBrush>& out);
  BrushType Type() const override { return BrushType::LinearGradient; }
  std::unique_ptr<GpBrush> Clone() const override { return std::make_unique<GpLinearGradientBrush>(*this); }
  // Replace the blend (clears interpolation colours) / the interpolation
  // colours (clears the blend). Checked as the table above says.
  GpStatus SetBlend(const GpBlend* blend, int count);
  GpStatus SetInterpolationColors(const GpInterpolationColor* colors, int count);
  GpStatus SetWrapMode(WrapMode mode);
  // The colour stops along the gradient (0 .. 1) that the brush paints.
  std::vector<GpInterpolationColor> Stops() const;
  ARGB Color1 = 0, Color2 = 0;
  // The gradient runs from Start (Color1) to End (Color2) in brush space;
  // colours are constant along lines perpendicular to it in the unit square
  // that UnitToBrush maps onto the rectangle (rectangle modes) or along
  // perpendiculars of the two points.
  GpMatrix UnitToBrush;
  GpRectF Rect;
  std::vector<GpBlend> Blend;
  std::vector<GpInterpolationColor> Interpolation;
  WrapMode Wrap = WrapMode::Tile;
};

class GpPathGradientBrush final : public GpBrush {
public:
  // Points of the boundary (at least 2); the centre point defaults to their
  // area centroid (their mean when the area is 0), the centre colour to
  // opaque black, the surround colours to opaque white.
  static GpStatus Create(const GpPointF* points, int count, WrapMode wrap,
                         std::unique_ptr<GpPathGradientBrush>& out);
  BrushType Type() const override { return BrushType::PathGradient; }
  std::unique_ptr<GpBrush> Clone() const override { return std::make_unique<GpPathGradientBrush>(*this); }
  // Surround colours: one per point, the last repeating for the points
  // beyond; more colours than points: InvalidParameter.
  GpStatus SetSurroundColors(const ARGB* colors, int count);
  // The colour at a point of brush space (outside the boundary: the colour
  // of the nearest triangle, clamped).
  ARGB ColorAt(float x, float y) const;
  std::vector<GpPointF> Points;
  std::vector<ARGB> Surround;
  ARGB Center = 0xFF000000;
  GpPointF CenterPoint;
  WrapMode Wrap = WrapMode::Clamp;
};

class GpBitmap;
class GpGraphics;
class GpSurface;
GpStatus GraphicsOnSurface(std::unique_ptr<GpSurface> surface, std::unique_ptr<GpGraphics>& out);

class GpTextureBrush final : public GpBrush {
public:
  // Copies the image. InvalidParameter for a null or empty image or a bad
  // wrap mode.
  static GpStatus Create(const GpBitmap* image, WrapMode wrap, std::unique_ptr<GpTextureBrush>& out);
  GpTextureBrush(const GpTextureBrush& o);
  ~GpTextureBrush() override;
  BrushType Type() const override { return BrushType::TextureFill; }
  std::unique_ptr<GpBrush> Clone() const override { return std::make_unique<GpTextureBrush>(*this); }
  const GpBitmap& Image() const { return *FImage; }
  WrapMode Wrap = WrapMode::Tile;

private:
  GpTextureBrush() = default;
  std::unique_ptr<GpBitmap> FImage;
};

// ---------------------------------------------------------------------- pens
class GpPen {
public:
  // InvalidParameter for a negative or not finite width.
  static GpStatus Create(ARGB color, float width, std::unique_ptr<GpPen>& out);
  static GpStatus Create(const GpBrush* brush, float width, std::unique_ptr<GpPen>& out);
  GpPen(const GpPen& o);
  GpPen& operator=(const GpPen&) = delete;
  GpStatus SetWidth(float width);
  GpStatus SetColor(ARGB color);  // drops a brush
  GpStatus SetBrush(const GpBrush* brush);
  GpStatus SetDashStyle(DashStyle style);
  GpStatus SetDashPattern(const float* dashes, int count);  // sets DashStyle::Custom
  GpStatus SetDashOffset(float offset);
  GpStatus SetLineJoin(LineJoin join);
  GpStatus SetMiterLimit(float limit);
  GpStatus SetCompoundArray(const float* values, int count);  // count 0 clears it
  GpStatus SetAlignment(PenAlignment alignment);
  // The dash lengths (in widths) that the style draws; empty for solid.
  std::vector<float> EffectiveDashes() const;

  ARGB Color = 0xFF000000;
  std::unique_ptr<GpBrush> Brush;  // null: Color
  float Width = 1;
  DashStyle Dash = DashStyle::Solid;
  std::vector<float> DashPattern;
  float DashOffset = 0;
  LineJoin Join = LineJoin::Miter;
  float MiterLimit = 10;
  std::vector<float> Compound;
  PenAlignment Alignment = PenAlignment::Center;

private:
  GpPen() = default;
};

// --------------------------------------------------------------------- fonts
class GpFont {
public:
  // A family that is not installed is drawn with DejaVu Sans (as the class
  // library's fonts are). InvalidParameter for a size <= 0 or an empty name.
  static GpStatus Create(const std::string& family, float size, int style, Unit unit, std::unique_ptr<GpFont>& out);
  // The em size in pixels (96 pixels per inch).
  float PixelSize() const;
  std::string Family;     // as asked
  std::string FaceUsed;   // as drawn
  float Size = 0;
  int Style = 0;
  Unit SizeUnit = Unit::Point;

private:
  GpFont() = default;
};

class GpStringFormat {
public:
  int Flags = 0;
  int Language = 0;
  StringAlignment Alignment = StringAlignment::Near;
  StringAlignment LineAlignment = StringAlignment::Near;
};

// --------------------------------------------------------------------- paths
// A path: figures of line and Bezier segments. Ellipses and rounded corners
// are kept as Bezier curves.
class GpPath {
public:
  GpPath();
  explicit GpPath(FillMode mode);
  GpPath(const GpPath& o);
  GpPath& operator=(const GpPath& o);
  ~GpPath();
  void StartFigure();
  void CloseFigure();
  void AddLine(GpPointF a, GpPointF b);
  void AddLines(const GpPointF* points, int count);
  void AddPolygon(const GpPointF* points, int count);
  void AddRectangle(const GpRectF& r);
  void AddEllipse(const GpRectF& r);
  // Rounded rectangle: corner ellipses of cornerW x cornerH (clamped to the
  // rectangle).
  void AddRoundRect(const GpRectF& r, float cornerW, float cornerH);
  void AddBezier(GpPointF p1, GpPointF p2, GpPointF p3, GpPointF p4);
  // An arc of the ellipse in r, angles in degrees, clockwise from the x axis;
  // nothing for an empty rectangle or a value that is not finite.
  void AddArc(const GpRectF& r, float startAngle, float sweepAngle);
  void AddPath(const GpPath& other, bool connect);
  void Reset();
  GpRectF Bounds() const;
  bool IsVisible(float x, float y) const;
  int PointCount() const;
  FillMode Mode = FillMode::Alternate;

  struct Impl;
  Impl& Data() const { return *FImpl; }

private:
  std::unique_ptr<Impl> FImpl;
};

class GpRegion {
public:
  GpRegion();  // infinite
  explicit GpRegion(const GpRectF& r);
  explicit GpRegion(const GpPath& p);
  GpRegion(const GpRegion& o);
  GpRegion& operator=(const GpRegion& o);
  ~GpRegion();
  void Combine(const GpRegion& other, CombineMode mode);
  void MakeInfinite();
  void MakeEmpty();
  bool IsInfinite() const;
  bool IsEmpty() const;
  bool IsVisible(float x, float y) const;
  GpRectF Bounds() const;  // of a finite region
  void TransformBy(const GpMatrix& m);

  struct Impl;
  Impl& Data() const { return *FImpl; }

private:
  std::unique_ptr<Impl> FImpl;
};

// ------------------------------------------------------------------- bitmaps
class GpBitmap {
public:
  // A fully transparent bitmap (formats 32bppARGB, 32bppPARGB, 32bppRGB and
  // 24bppRGB are accepted; all are kept as premultiplied ARGB32, 32bppRGB and
  // 24bppRGB opaque black).
  static GpStatus Create(int width, int height, std::int32_t format, std::unique_ptr<GpBitmap>& out);
  // From premultiplied ARGB32 pixels (rows of `stride` bytes, top-down).
  static GpStatus FromPixels(int width, int height, int stride, const void* pixels, std::unique_ptr<GpBitmap>& out);
  // A picture file (PNG, BMP, JPEG, GIF, ...), or its bytes (also a DIB
  // without its file header, as module resources keep bitmaps; one whose
  // uncompressed rows need more bytes than given is UnknownImageFormat).
  static GpStatus FromFile(const std::string& fileName, std::unique_ptr<GpBitmap>& out);
  static GpStatus FromBytes(const void* data, std::size_t size, std::unique_ptr<GpBitmap>& out);
  GpBitmap(const GpBitmap& o);
  GpBitmap& operator=(const GpBitmap&) = delete;
  ~GpBitmap();

  int Width() const;
  int Height() const;
  std::int32_t PixelFormat() const { return FFormat; }
  // The format by the extension (.png, .bmp, .jpg/.jpeg; others: png).
  GpStatus Save(const std::string& fileName) const;
  // The picture as PNG bytes.
  GpStatus SaveToBytes(std::vector<std::uint8_t>& bytes) const;
  // Locks a rectangle (null: the whole bitmap) in 32bppARGB, 32bppPARGB or
  // 32bppRGB; the data stay valid until UnlockBits.
  GpStatus LockBits(const GpRect* rect, std::uint32_t flags, std::int32_t format, GpBitmapData& data);
  GpStatus UnlockBits(GpBitmapData& data);
  bool Locked() const;
  // Straight ARGB of one pixel; InvalidParameter outside.
  GpStatus GetPixel(int x, int y, ARGB& color) const;
  GpStatus SetPixel(int x, int y, ARGB color);

  struct Impl;
  Impl& Data() const { return *FImpl; }

private:
  GpBitmap();
  std::unique_ptr<Impl> FImpl;
  std::int32_t FFormat = PixelFormat32bppARGB;
};

// ------------------------------------------------------------------ graphics
class GpGraphics {
public:
  // Draws on the bitmap (which must outlive the graphics and stay unlocked
  // while it draws: ObjectBusy otherwise).
  static GpStatus FromImage(GpBitmap* image, std::unique_ptr<GpGraphics>& out);
  ~GpGraphics();
  GpGraphics(const GpGraphics&) = delete;
  GpGraphics& operator=(const GpGraphics&) = delete;

  GpStatus SetSmoothingMode(SmoothingMode mode);
  SmoothingMode GetSmoothingMode() const { return FSmoothing; }
  GpStatus SetPixelOffsetMode(PixelOffsetMode mode);
  PixelOffsetMode GetPixelOffsetMode() const { return FPixelOffset; }
  GpStatus SetInterpolationMode(InterpolationMode mode);
  InterpolationMode GetInterpolationMode() const { return FInterpolation; }

  GpStatus GetTransform(GpMatrix& m) const;
  GpStatus SetTransform(const GpMatrix& m);
  GpStatus ResetTransform();
  GpStatus MultiplyTransform(const GpMatrix& m, MatrixOrder order = MatrixOrder::Prepend);
  GpStatus TranslateTransform(float dx, float dy, MatrixOrder order = MatrixOrder::Prepend);
  GpStatus ScaleTransform(float sx, float sy, MatrixOrder order = MatrixOrder::Prepend);
  GpStatus RotateTransform(float degrees, MatrixOrder order = MatrixOrder::Prepend);

  // The clip, in world coordinates at the time of the call.
  GpStatus SetClip(const GpRectF& r, CombineMode mode = CombineMode::Replace);
  GpStatus SetClip(const GpPath& p, CombineMode mode = CombineMode::Replace);
  GpStatus SetClip(const GpRegion& r, CombineMode mode = CombineMode::Replace);
  GpStatus ResetClip();

  // Fills the clip with the colour (replacing what is there, alpha too).
  GpStatus Clear(ARGB color);
  GpStatus FillRectangle(const GpBrush* brush, const GpRectF& r);
  GpStatus DrawRectangle(const GpPen* pen, const GpRectF& r);
  GpStatus FillEllipse(const GpBrush* brush, const GpRectF& r);
  GpStatus DrawEllipse(const GpPen* pen, const GpRectF& r);
  GpStatus FillPolygon(const GpBrush* brush, const GpPointF* points, int count, FillMode mode = FillMode::Alternate);
  GpStatus DrawPolygon(const GpPen* pen, const GpPointF* points, int count);
  GpStatus DrawLine(const GpPen* pen, GpPointF a, GpPointF b);
  GpStatus DrawLines(const GpPen* pen, const GpPointF* points, int count);
  GpStatus DrawArc(const GpPen* pen, const GpRectF& r, float startAngle, float sweepAngle);
  GpStatus FillPath(const GpBrush* brush, const GpPath& path);
  GpStatus DrawPath(const GpPen* pen, const GpPath& path);
  GpStatus FillRegion(const GpBrush* brush, const GpRegion& region);

  // The image scaled into dst (source: the whole image, or src in pixels).
  GpStatus DrawImage(const GpBitmap* image, const GpRectF& dst);
  GpStatus DrawImage(const GpBitmap* image, const GpRectF& dst, const GpRectF& src);
  // At its own size, top-left at (x, y).
  GpStatus DrawImage(const GpBitmap* image, float x, float y);

  // Text in the layout rectangle (width or height 0: unbounded that way)
  // or at a point (the format's alignments place it around the point).
  GpStatus DrawString(const std::string& text, const GpFont* font, const GpRectF& layout,
                      const GpStringFormat* format, const GpBrush* brush);
  GpStatus DrawString(const std::string& text, const GpFont* font, GpPointF origin, const GpStringFormat* format,
                      const GpBrush* brush);
  // Width and height of the text's box (one line height per line).
  GpStatus MeasureString(const std::string& text, const GpFont* font, GpSizeF& size) const;

  // Ends pending drawing (the target is up to date after it).
  GpStatus Flush();

  struct Impl;
  Impl& Data() const { return *FImpl; }

private:
  friend struct GraphicsAccess;
  friend GpStatus GraphicsOnSurface(std::unique_ptr<GpSurface> surface, std::unique_ptr<GpGraphics>& out);
  GpGraphics();
  std::unique_ptr<Impl> FImpl;
  GpMatrix FWorld;
  SmoothingMode FSmoothing = SmoothingMode::None;
  PixelOffsetMode FPixelOffset = PixelOffsetMode::Default;
  InterpolationMode FInterpolation = InterpolationMode::Bilinear;
};

}  // namespace gdiplus
