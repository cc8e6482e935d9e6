// Colours, fonts and the identifiers form files use for them.
//
// TColor is an integer: 0x00BBGGRR for plain colours, 0x800000nn for the
// system colours (clBtnFace, clWindowText...), which map to fixed values here
// so that pictures are the same on every machine. TFont is a sub-object of a
// control (owned by it); its OnChange tells the control to apply it.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "rtl/Classes.h"

struct TRect {
  Integer Left = 0, Top = 0, Right = 0, Bottom = 0;
  Integer Width() const { return Right - Left; }
  Integer Height() const { return Bottom - Top; }
  friend bool operator==(const TRect&, const TRect&) = default;
};
inline TRect Rect(Integer L, Integer T, Integer R, Integer B) { return TRect{L, T, R, B}; }
struct TPoint {
  Integer X = 0, Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};
struct TSize {
  Integer cx = 0, cy = 0;
  friend bool operator==(const TSize&, const TSize&) = default;
};

using TColor = Integer;
const TTypeInfo* TypeInfo_TColor();
using TFontCharset = Byte;
const TTypeInfo* TypeInfo_TFontCharset();

constexpr TColor clBlack = 0x000000, clMaroon = 0x000080, clGreen = 0x008000, clOlive = 0x008080,
                 clNavy = 0x800000, clPurple = 0x800080, clTeal = 0x808000, clGray = 0x808080,
                 clSilver = 0xC0C0C0, clRed = 0x0000FF, clLime = 0x00FF00, clYellow = 0x00FFFF,
                 clBlue = 0xFF0000, clFuchsia = 0xFF00FF, clAqua = 0xFFFF00, clWhite = 0xFFFFFF;
constexpr TColor clNone = 0x1FFFFFFF, clDefault = 0x20000000;
constexpr TColor clScrollBar = TColor(0x80000000), clBackground = TColor(0x80000001),
                 clActiveCaption = TColor(0x80000002), clInactiveCaption = TColor(0x80000003),
                 clMenu = TColor(0x80000004), clWindow = TColor(0x80000005),
                 clWindowFrame = TColor(0x80000006), clMenuText = TColor(0x80000007),
                 clWindowText = TColor(0x80000008), clCaptionText = TColor(0x80000009),
                 clActiveBorder = TColor(0x8000000A), clInactiveBorder = TColor(0x8000000B),
                 clAppWorkSpace = TColor(0x8000000C), clHighlight = TColor(0x8000000D),
                 clHighlightText = TColor(0x8000000E), clBtnFace = TColor(0x8000000F),
                 clBtnShadow = TColor(0x80000010), clGrayText = TColor(0x80000011),
                 clBtnText = TColor(0x80000012), clInactiveCaptionText = TColor(0x80000013),
                 clBtnHighlight = TColor(0x80000014), cl3DDkShadow = TColor(0x80000015),
                 cl3DLight = TColor(0x80000016), clInfoText = TColor(0x80000017),
                 clInfoBk = TColor(0x80000018);

constexpr TFontCharset ANSI_CHARSET = 0, DEFAULT_CHARSET = 1, SYMBOL_CHARSET = 2, OEM_CHARSET = 255;

// The colour as 0x00BBGGRR: system colours resolved to their fixed values;
// clNone and clDefault give black.
Cardinal ColorToRGB(TColor Color);

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
FV_ENUM_INFO(TFontStyle, fsBold, fsItalic, fsUnderline, fsStrikeOut)
using TFontStyles = TSet<TFontStyle>;
enum TFontPitch { fpDefault, fpVariable, fpFixed };
FV_ENUM_INFO(TFontPitch, fpDefault, fpVariable, fpFixed)

// A font: Height < 0 is the character height in pixels (1 pixel = 1 point
// at 96 PPI, as Size = -Height * 72 / 96 says); faces that are not installed
// are drawn with DejaVu Sans.
class TFont : public TPersistent {
  FV_CLASS(TFont, TPersistent)
  TFont() = default;
  void Assign(TPersistent* Source) override;

  const String& Name() const { return FName; }
  void SetName(const String& Value);
  Integer Height() const { return FHeight; }
  void SetHeight(Integer Value);
  Integer Size() const;
  void SetSize(Integer Value);
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  TFontCharset Charset() const { return FCharset; }
  void SetCharset(TFontCharset Value);
  TFontStyles Style() const { return FStyle; }
  void SetStyle(TFontStyles Value);
  TFontPitch Pitch() const { return FPitch; }
  void SetPitch(TFontPitch Value);

  // Called after every change (the owning control applies the font).
  std::function<void()> OnChange;

private:
  void Changed();
  String FName = "MS Sans Serif";
  Integer FHeight = -11;
  TColor FColor = clWindowText;
  TFontCharset FCharset = DEFAULT_CHARSET;
  TFontStyles FStyle;
  TFontPitch FPitch = fpDefault;
};

FV_EXCEPTION(EInvalidGraphic, Exception);
FV_EXCEPTION(EInvalidGraphicOperation, Exception);

enum TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear };
FV_ENUM_INFO(TPenStyle, psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear)
enum TBrushStyle { bsSolid, bsClear };
FV_ENUM_INFO(TBrushStyle, bsSolid, bsClear)

class TPen : public TPersistent {
  FV_CLASS(TPen, TPersistent)
  TPen() = default;
  void Assign(TPersistent* Source) override;
  TColor Color = clBlack;
  Integer Width = 1;
  TPenStyle Style = psSolid;
};

class TBrush : public TPersistent {
  FV_CLASS(TBrush, TPersistent)
  TBrush() = default;
  void Assign(TPersistent* Source) override;
  TColor Color = clWhite;
  TBrushStyle Style = bsSolid;
};

struct TCanvasTarget;
class TStream;
class TBitmap;

// Drawing with a pen, a brush and a font. A bitmap's canvas draws at any
// time; a control's canvas only while the control paints (OnPaint), and
// raises EInvalidOperation "Canvas does not allow drawing" otherwise.
// Main thread only for control canvases; a bitmap's canvas belongs to the
// thread that uses the bitmap.
class TCanvas : public TPersistent {
  FV_CLASS(TCanvas, TPersistent)
  TCanvas();
  ~TCanvas() override;
  TPen* Pen() const { return FPen.get(); }
  TBrush* Brush() const { return FBrush.get(); }
  TFont* Font() const { return FFont.get(); }
  Integer PenX = 0, PenY = 0;

  void MoveTo(Integer X, Integer Y);
  void LineTo(Integer X, Integer Y);
  // Outlined with the pen, filled with the brush; the right and bottom
  // edges are outside, as for every rectangle here.
  void Rectangle(Integer X1, Integer Y1, Integer X2, Integer Y2);
  void FillRect(const TRect& R);
  void Ellipse(Integer X1, Integer Y1, Integer X2, Integer Y2);
  // Text at X, Y (its top left), on the brush unless the brush is clear.
  void TextOut(Integer X, Integer Y, const String& Text);
  // Text at X, Y clipped to R; R is first filled with the brush unless the
  // brush is clear. Nothing outside R changes.
  void TextRect(const TRect& R, Integer X, Integer Y, const String& Text);
  Integer TextWidth(const String& Text) const;
  Integer TextHeight(const String& Text) const;
  // Bitmap canvases only (clNone elsewhere or outside).
  TColor Pixel(Integer X, Integer Y) const;
  void SetPixel(Integer X, Integer Y, TColor Color);
  void Draw(Integer X, Integer Y, const TBitmap* Source);
  void StretchDraw(const TRect& R, const TBitmap* Source);
  // W x H pixels (0xAARRGGBB, rows top-down) blended over what is there.
  void DrawPixels(Integer X, Integer Y, Integer W, Integer H, const Cardinal* Argb);

  // The layer's hook: what this canvas draws on (owned by the caller).
  void SetTarget(TCanvasTarget* Target) { FTarget = Target; }
  TCanvasTarget* Target() const { return FTarget; }

private:
  // f(painter) with the pen and brush set up, the painter's state restored after.
  template <class F>
  void Paint(F&& f);
  // f(painter) as every call leaves the painter, for drawing that needs none
  // of its state (colours over whole pixels).
  template <class F>
  void PaintBare(F&& f);
  std::unique_ptr<TPen, TObjectFree> FPen;
  std::unique_ptr<TBrush, TObjectFree> FBrush;
  std::unique_ptr<TFont, TObjectFree> FFont;
  TCanvasTarget* FTarget = nullptr;
};

enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
FV_ENUM_INFO(TPixelFormat, pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom)

// An icon file's bytes (the Windows .ico layout, one or more images), stored
// in form files as "Icon.Data". Width and Height are those of the largest
// image. Bytes that are not an icon: EInvalidGraphic, the icon unchanged.
class TIcon : public TPersistent {
  FV_CLASS(TIcon, TPersistent)
  TIcon() = default;
  void Assign(TPersistent* Source) override;

  bool Empty() const { return FData.empty(); }
  Integer Width() const { return FWidth; }
  Integer Height() const { return FHeight; }
  const std::vector<Byte>& Data() const { return FData; }
  void SetData(std::vector<Byte> Value);
  void Clear();
  void LoadFromStream(TStream* Stream);
  void SaveToStream(TStream* Stream) const;
  void LoadFromFile(const String& FileName);
  // The pixels (0xAARRGGBB, rows top-down) of the largest image.
  const std::vector<Cardinal>& Pixels() const { return FPixels; }
  void DefineProperties(TFiler* Filer) override;

  // Called after every change (a form shows it as its window icon).
  std::function<void()> OnChange;

private:
  std::vector<Byte> FData;
  std::vector<Cardinal> FPixels;  // decoded once, when set
  Integer FWidth = 0, FHeight = 0;
};


// A 32-bit bitmap: rows of Width premultiplied 0xAARRGGBB pixels (4 bytes
// each, blue first in memory; the one pixel format of the class libraries
// and the drawing wrapper) in one block, bottom-up: ScanLine(Height - 1) is
// the start of the block and each ScanLine(y) lies one row (Width * 4 bytes)
// after ScanLine(y + 1). The canvas keeps alpha (drawing a transparent clear
// leaves transparent pixels). A pixel whose colour lies above its alpha is
// no premultiplied pixel: it is drawn as opaque (0x00RRGGBB written without
// alpha). The bitmap owns the block; a ScanLine pointer stays valid until
// the size changes or the bitmap is freed.
class TBitmap : public TPersistent {
  FV_CLASS(TBitmap, TPersistent)
  TBitmap();
  ~TBitmap() override;
  void Assign(TPersistent* Source) override;

  Integer Width() const { return FWidth; }
  Integer Height() const { return FHeight; }
  void SetWidth(Integer W) { SetSize(W, FHeight); }
  void SetHeight(Integer H) { SetSize(FWidth, H); }
  // New pixels are opaque black; the kept part keeps its pixels.
  void SetSize(Integer W, Integer H);
  TPixelFormat PixelFormat() const { return pf32bit; }
  // Only pf32bit is kept; pfDevice means the same. Others: EInvalidGraphic.
  void SetPixelFormat(TPixelFormat Value);
  bool Empty() const { return FWidth == 0 || FHeight == 0; }
  // Row y (0 at the top); EInvalidGraphicOperation "Scan line index out of range".
  void* ScanLine(Integer Y);
  const void* ScanLine(Integer Y) const;
  TCanvas* Canvas() const { return FCanvas.get(); }
  // PNG or BMP by the file's contents; EInvalidGraphic when it cannot be read.
  void LoadFromFile(const String& FileName);
  void SaveToFile(const String& FileName) const;

private:
  friend struct TCanvasTarget;
  Integer FWidth = 0, FHeight = 0;
  std::vector<Cardinal> FBits;  // bottom-up rows
  std::unique_ptr<TCanvas, TObjectFree> FCanvas;
  std::unique_ptr<TCanvasTarget> FTarget;
};
