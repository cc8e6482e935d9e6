// Inside the drawing layers only: the Qt side of the graphics library's
// objects, for the bridges to the class libraries' canvases and bitmaps.
// Includes Qt; no header of a subsystem includes it.
#pragma once

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include "platform/gdiplus/GdiPlusGraphics.h"

namespace gdiplus {

struct GpBitmap::Impl {
  QImage Image;  // Format_ARGB32_Premultiplied, never shared while drawn on
  bool Locked = false;
  GpRect LockRect;
  std::uint32_t LockFlags = 0;
  std::int32_t LockFormat = 0;
  std::vector<std::uint32_t> LockBuffer;  // empty for a direct premultiplied lock
  QPainter* Painter = nullptr;  // the painter of a graphics drawing on it
  GpSurface* PainterOwner = nullptr;  // whose painter it is
};

struct GpPath::Impl {
  QPainterPath Path;
  bool Open = false;  // a figure is open: the next line continues it
};

struct GpRegion::Impl {
  bool Infinite = true;
  QPainterPath Path;
};

// What a graphics draws on: Begin gives a painter (null: not now), End takes
// it back. The painter's transform at Begin maps page to device space.
class GpSurface {
public:
  virtual ~GpSurface() = default;
  virtual QPainter* Begin() = 0;
  virtual void End(QPainter*) {}
  // Ends pending drawing.
  virtual void Flush() {}
  // The painter draws through a vertical flip (a bottom-up bitmap): aliased
  // shapes are then drawn upright aside and copied in, as Qt's aliased
  // rasteriser picks other pixels through a flip (lines one row high).
  virtual bool Flipped() const { return false; }
  // The alpha bits every pixel written keeps (a bitmap in a format without
  // alpha: 0xFF000000); a clear writes its colour with them.
  virtual ARGB OpaqueBits() const { return 0; }
  // Whether the graphics may leave its own state on the painter Begin gave
  // between its calls (the surface saved the painter once and puts it back
  // when others draw with it or the graphics ends): true when it is kept
  // now, base then gets the painter's transform as the surface found it.
  virtual bool Keep(QPainter* /*p*/, QTransform& /*base*/) { return false; }
};

// A graphics on another library's painter (the class library's canvases).
GpStatus GraphicsOnSurface(std::unique_ptr<GpSurface> surface, std::unique_ptr<GpGraphics>& out);
// The alpha bits a bitmap format without alpha keeps set (0 for one with alpha).
ARGB OpaqueBits(std::int32_t format);
// A bitmap holding a deep copy of the image (converted to premultiplied ARGB32).
GpStatus BitmapFromImage(const QImage& image, std::unique_ptr<GpBitmap>& out);
QTransform ToQTransform(const GpMatrix& m);
inline QColor ToQColor(ARGB c) { return QColor::fromRgba(c); }

}  // namespace gdiplus
