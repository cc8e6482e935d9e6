// Drawing of the light control library: matrices, brushes, fonts, the canvas
// and bitmaps.
//
// Bitmaps hold premultiplied ARGB32 pixels (0xAARRGGBB words, blue first in
// memory), rows top-down, row step Width * 4 bytes: the one pixel format of
// the class libraries' bitmaps.
//
// A canvas draws only inside a scene (BeginScene .. EndScene for a bitmap's
// canvas; a form's canvas is in a scene while the form paints); outside one
// every drawing call does nothing. Coordinates are singles; pixel (i, j)
// covers [i, i + 1) x [j, j + 1), so its centre is (i + 0.5, j + 0.5).
// Shapes and text are antialiased.
//
// Threads: main thread only (a bitmap's pixels may be read on any thread
// while nothing draws on it). Ownership: a canvas owns its stroke, fill and
// font; a bitmap owns its pixels and its canvas; a canvas does not own what
// it draws on.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/fmx/Types.h"
#include "rtl/Classes.h"

class QPainter;
class QPainterPath;
class TStream;

namespace fmx {

// Makes the application (the class library's QApplication and loop host)
// when none exists yet; text and windows need it. Main thread.
void EnsureApp();

// A 3 x 3 matrix for row vectors: (x, y, 1) * M; m31 and m32 translate.
struct TMatrix {
  Single m11 = 1, m12 = 0, m13 = 0;
  Single m21 = 0, m22 = 1, m23 = 0;
  Single m31 = 0, m32 = 0, m33 = 1;
  static TMatrix Identity() { return {}; }
  static TMatrix CreateTranslation(Single DX, Single DY);
  // Turns by AAngle radians (clockwise on a y-down surface).
  static TMatrix CreateRotation(Single AAngle);
  static TMatrix CreateScaling(Single SX, Single SY);
  // this applied first, then M.
  TMatrix operator*(const TMatrix& M) const;
  TPointF Map(TPointF P) const;
  friend bool operator==(const TMatrix&, const TMatrix&) = default;
};

enum TBrushKind { bkNone, bkSolid, bkGradient, bkBitmap, bkResource };
FV_ENUM_INFO(TBrushKind, bkNone, bkSolid, bkGradient, bkBitmap, bkResource)
enum TStrokeDash { sdSolid, sdDash, sdDot, sdDashDot, sdDashDotDot, sdCustom };
FV_ENUM_INFO(TStrokeDash, sdSolid, sdDash, sdDot, sdDashDot, sdDashDotDot, sdCustom)
enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
FV_ENUM_INFO(TFontStyle, fsBold, fsItalic, fsUnderline, fsStrikeOut)
using TFontStyles = TSet<TFontStyle>;
enum TTextAlign { taCenter, taLeading, taTrailing };
FV_ENUM_INFO(TTextAlign, taCenter, taLeading, taTrailing)

// A brush: kind and colour (a gradient or bitmap brush paints its colour).
class TBrush : public TPersistent {
  FV_CLASS(TBrush, TPersistent)
  TBrush() = default;
  TBrush(TBrushKind AKind, TAlphaColor AColor) : FKind(AKind), FColor(AColor) {}
  void Assign(TPersistent* Source) override;

  TBrushKind Kind() const { return FKind; }
  void SetKind(TBrushKind Value);
  TAlphaColor Color() const { return FColor; }
  void SetColor(TAlphaColor Value);
  // After every change, with the brush as sender.
  TNotifyEvent OnChanged;

protected:
  void Changed();
  TBrushKind FKind = bkSolid;
  TAlphaColor FColor = 0xFF000000;
};

// A font: family, size in pixels, style.
class TFont : public TPersistent {
  FV_CLASS(TFont, TPersistent)
  TFont() = default;
  void Assign(TPersistent* Source) override;

  const String& Family() const { return FFamily; }
  void SetFamily(const String& Value);
  Single Size() const { return FSize; }
  void SetSize(Single Value);
  TFontStyles Style() const { return FStyle; }
  void SetStyle(TFontStyles Value);
  TNotifyEvent OnChanged;

protected:
  void Changed();
  String FFamily = "Segoe UI";
  Single FSize = 12;
  TFontStyles FStyle;
};

class TBitmap;
class TCanvas;

// What SaveState took: brushes, font, stroke, matrix and clip.
struct TCanvasSaveState {
  TBrushKind StrokeKind = bkSolid, FillKind = bkSolid;
  TAlphaColor StrokeColor = 0, FillColor = 0;
  String FontFamily;
  Single FontSize = 12;
  TFontStyles FontStyle;
  Single Thickness = 1;
  TStrokeDash Dash = sdSolid;
  TMatrix Matrix;
  std::shared_ptr<const QPainterPath> Clip;
};

class TCanvas : public TObject {
public:
  TCanvas();
  ~TCanvas() override;

  TBrush* Stroke() const { return FStroke.get(); }
  TBrush* Fill() const { return FFill.get(); }
  TFont* Font() const { return FFont.get(); }
  Single StrokeThickness() const { return FThickness; }
  void SetStrokeThickness(Single Value) { FThickness = Value; }
  TStrokeDash StrokeDash() const { return FDash; }
  void SetStrokeDash(TStrokeDash Value) { FDash = Value; }
  const TMatrix& Matrix() const { return FMatrix; }
  void SetMatrix(const TMatrix& Value) { FMatrix = Value; }
  Integer Width() const { return FWidth; }
  Integer Height() const { return FHeight; }

  // True when drawing may start; scenes nest.
  virtual bool BeginScene();
  virtual void EndScene();
  bool InScene() const { return FPainter != nullptr; }

  // Every pixel (clip and matrix ignored).
  void Clear(TAlphaColor Color);
  void DrawLine(TPointF P1, TPointF P2, Single Opacity);
  void DrawRect(const TRectF& R, Single XRadius, Single YRadius, Single Opacity);
  void FillRect(const TRectF& R, Single XRadius, Single YRadius, Single Opacity);
  void DrawEllipse(const TRectF& R, Single Opacity);
  void FillEllipse(const TRectF& R, Single Opacity);
  void DrawPolygon(const std::vector<TPointF>& Points, Single Opacity);
  void FillPolygon(const std::vector<TPointF>& Points, Single Opacity);
  // Text in R painted with the fill brush; an empty R draws nothing.
  void FillText(const TRectF& R, const String& Text, bool WordWrap, Single Opacity, TTextAlign HAlign,
                TTextAlign VAlign);
  // The rectangle the text takes when placed in R as FillText places it.
  void MeasureText(TRectF& R, const String& Text, bool WordWrap, TTextAlign HAlign, TTextAlign VAlign) const;
  Single TextWidth(const String& Text) const;
  Single TextHeight(const String& Text) const;
  // Clip changes, in the current matrix's coordinates.
  void ExcludeClipRect(const TRectF& R);
  void IntersectClipRect(const TRectF& R);
  TCanvasSaveState SaveState() const;
  void RestoreState(const TCanvasSaveState& State);
  void DrawBitmap(const TBitmap* Bitmap, const TRectF& Src, const TRectF& Dst, Single Opacity, bool HighSpeed);

protected:
  // The painter the scene draws with and the surface size; nullptr ends it.
  void Attach(QPainter* Painter, Integer W, Integer H);
  int FSceneCount = 0;

private:
  template <class F>
  void Draw(Single Opacity, const TBrush* Brush, F&& f);
  QPainter* FPainter = nullptr;
  Integer FWidth = 0, FHeight = 0;
  std::unique_ptr<TBrush, TObjectFree> FStroke, FFill;
  std::unique_ptr<TFont, TObjectFree> FFont;
  Single FThickness = 1;
  TStrokeDash FDash = sdSolid;
  TMatrix FMatrix;
  std::shared_ptr<const QPainterPath> FClip;  // device coordinates; null: none
};

// A bitmap of premultiplied ARGB32 pixels, rows top-down.
class TBitmap : public TPersistent {
  FV_CLASS(TBitmap, TPersistent)
  TBitmap();
  TBitmap(Integer W, Integer H);
  ~TBitmap() override;
  void Assign(TPersistent* Source) override;

  Integer Width() const { return FWidth; }
  Integer Height() const { return FHeight; }
  // New pixels are transparent; the kept part keeps its pixels. Sizes
  // below 0 or above 32767: EInvalidOperation, nothing changed.
  void SetSize(Integer W, Integer H);
  bool IsEmpty() const { return FWidth == 0 || FHeight == 0; }
  // The pixel memory (nullptr when empty): valid until the size changes.
  Cardinal* Bits() { return FBits.empty() ? nullptr : FBits.data(); }
  const Cardinal* Bits() const { return FBits.empty() ? nullptr : FBits.data(); }
  Integer Stride() const { return FWidth * 4; }
  // The stored (premultiplied) pixel; 0 outside.
  Cardinal Pixel(Integer X, Integer Y) const;
  // The pixel with straight alpha; 0 outside.
  TAlphaColor GetPixel(Integer X, Integer Y) const;
  TCanvas* Canvas() const;
  // A BMP or PNG image; EInvalidOperation when the bytes are none.
  void LoadFromStream(TStream* Stream);
  void LoadFromBytes(const std::vector<Byte>& Data);
  void SaveToFile(const String& FileName) const;  // PNG

private:
  Integer FWidth = 0, FHeight = 0;
  std::vector<Cardinal> FBits;
  mutable std::unique_ptr<TCanvas, TObjectFree> FCanvas;
};

}  // namespace fmx
