// Colours, fonts and the identifiers form files use for them.
//
// TColor is an integer: 0x00BBGGRR for plain colours, 0x800000nn for the
// system colours (clBtnFace, clWindowText...), which map to fixed values here
// so that pictures are the same on every machine. TFont is a sub-object of a
// control (owned by it); its OnChange tells the control to apply it.
#pragma once

#include <functional>

#include "rtl/Classes.h"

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
