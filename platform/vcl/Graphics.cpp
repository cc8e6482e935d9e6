#include "platform/vcl/Graphics.h"

#include <QFontDatabase>
#include <QHash>

#include "platform/vcl/VclQt.h"

namespace {

// The system colours, fixed so that pictures do not depend on the desktop.
constexpr Cardinal kSystemColors[] = {
    0xC8C8C8,  // clScrollBar
    0x000000,  // clBackground
    0xD1B499,  // clActiveCaption
    0xDBCDBF,  // clInactiveCaption
    0xF0F0F0,  // clMenu
    0xFFFFFF,  // clWindow
    0x646464,  // clWindowFrame
    0x000000,  // clMenuText
    0x000000,  // clWindowText
    0x000000,  // clCaptionText
    0xB4B4B4,  // clActiveBorder
    0xFCF7F4,  // clInactiveBorder
    0xABABAB,  // clAppWorkSpace
    0xD77800,  // clHighlight
    0xFFFFFF,  // clHighlightText
    0xF0F0F0,  // clBtnFace
    0xA0A0A0,  // clBtnShadow
    0x6D6D6D,  // clGrayText
    0x000000,  // clBtnText
    0x000000,  // clInactiveCaptionText
    0xFFFFFF,  // clBtnHighlight
    0x696969,  // cl3DDkShadow
    0xE3E3E3,  // cl3DLight
    0x000000,  // clInfoText
    0xE1FFFF,  // clInfoBk
};

const TTypeInfo* MakeColorType() {
  static TTypeInfo ti = MakeIntegerTypeInfo("TColor");
  RegisterIntegerConsts(&ti, {
      {"clBlack", clBlack}, {"clMaroon", clMaroon}, {"clGreen", clGreen}, {"clOlive", clOlive},
      {"clNavy", clNavy}, {"clPurple", clPurple}, {"clTeal", clTeal}, {"clGray", clGray},
      {"clSilver", clSilver}, {"clRed", clRed}, {"clLime", clLime}, {"clYellow", clYellow},
      {"clBlue", clBlue}, {"clFuchsia", clFuchsia}, {"clAqua", clAqua}, {"clWhite", clWhite},
      {"clNone", clNone}, {"clDefault", clDefault},
      {"clScrollBar", clScrollBar}, {"clBackground", clBackground}, {"clActiveCaption", clActiveCaption},
      {"clInactiveCaption", clInactiveCaption}, {"clMenu", clMenu}, {"clWindow", clWindow},
      {"clWindowFrame", clWindowFrame}, {"clMenuText", clMenuText}, {"clWindowText", clWindowText},
      {"clCaptionText", clCaptionText}, {"clActiveBorder", clActiveBorder},
      {"clInactiveBorder", clInactiveBorder}, {"clAppWorkSpace", clAppWorkSpace},
      {"clHighlight", clHighlight}, {"clHighlightText", clHighlightText}, {"clBtnFace", clBtnFace},
      {"clBtnShadow", clBtnShadow}, {"clGrayText", clGrayText}, {"clBtnText", clBtnText},
      {"clInactiveCaptionText", clInactiveCaptionText}, {"clBtnHighlight", clBtnHighlight},
      {"cl3DDkShadow", cl3DDkShadow}, {"cl3DLight", cl3DLight}, {"clInfoText", clInfoText},
      {"clInfoBk", clInfoBk}});
  return &ti;
}

const TTypeInfo* MakeCharsetType() {
  static TTypeInfo ti = MakeIntegerTypeInfo("TFontCharset", otUByte);
  RegisterIntegerConsts(&ti, {{"ANSI_CHARSET", ANSI_CHARSET}, {"DEFAULT_CHARSET", DEFAULT_CHARSET},
                              {"SYMBOL_CHARSET", SYMBOL_CHARSET}, {"MAC_CHARSET", 77},
                              {"SHIFTJIS_CHARSET", 128}, {"HANGEUL_CHARSET", 129},
                              {"GB2312_CHARSET", 134}, {"CHINESEBIG5_CHARSET", 136},
                              {"GREEK_CHARSET", 161}, {"TURKISH_CHARSET", 162},
                              {"HEBREW_CHARSET", 177}, {"ARABIC_CHARSET", 178},
                              {"BALTIC_CHARSET", 186}, {"RUSSIAN_CHARSET", 204},
                              {"THAI_CHARSET", 222}, {"EASTEUROPE_CHARSET", 238},
                              {"OEM_CHARSET", OEM_CHARSET}});
  return &ti;
}

}  // namespace

const TTypeInfo* TypeInfo_TColor() {
  static const TTypeInfo* ti = MakeColorType();
  return ti;
}

const TTypeInfo* TypeInfo_TFontCharset() {
  static const TTypeInfo* ti = MakeCharsetType();
  return ti;
}

Cardinal ColorToRGB(TColor Color) {
  const auto c = static_cast<Cardinal>(Color);
  if ((c & 0xFF000000u) == 0x80000000u) {
    const Cardinal i = c & 0xFF;
    return i < std::size(kSystemColors) ? kSystemColors[i] : 0;
  }
  if (Color == clNone || Color == clDefault)
    return 0;
  return c & 0xFFFFFF;
}

// ------------------------------------------------------------------- TFont
void TFont::Assign(TPersistent* Source) {
  if (auto* f = dynamic_cast<TFont*>(Source)) {
    FName = f->FName;
    FHeight = f->FHeight;
    FColor = f->FColor;
    FCharset = f->FCharset;
    FStyle = f->FStyle;
    FPitch = f->FPitch;
    Changed();
    return;
  }
  TPersistent::Assign(Source);
}

void TFont::Changed() {
  if (OnChange)
    OnChange();
}

void TFont::SetName(const String& Value) {
  if (Value.empty() || Value == FName)
    return;
  FName = Value;
  Changed();
}
void TFont::SetHeight(Integer Value) {
  if (Value == FHeight)
    return;
  FHeight = Value;
  Changed();
}
Integer TFont::Size() const {
  // Points at 96 pixels per inch, rounded as MulDiv rounds.
  const Integer h = -FHeight;
  return h >= 0 ? (h * 72 + 48) / 96 : -((-h * 72 + 48) / 96);
}
void TFont::SetSize(Integer Value) {
  SetHeight(Value >= 0 ? -((Value * 96 + 36) / 72) : (-Value * 96 + 36) / 72);
}
void TFont::SetColor(TColor Value) {
  if (Value == FColor)
    return;
  FColor = Value;
  Changed();
}
void TFont::SetCharset(TFontCharset Value) {
  if (Value == FCharset)
    return;
  FCharset = Value;
  Changed();
}
void TFont::SetStyle(TFontStyles Value) {
  if (Value == FStyle)
    return;
  FStyle = Value;
  Changed();
}
void TFont::SetPitch(TFontPitch Value) {
  if (Value == FPitch)
    return;
  FPitch = Value;
  Changed();
}

FV_PUBLISHED(TFont,
  .Prop("Charset", &TFont::Charset, &TFont::SetCharset).Type(TypeInfo_TFontCharset())
  .Prop("Color", &TFont::Color, &TFont::SetColor).Type(TypeInfo_TColor())
  .Prop("Height", &TFont::Height, &TFont::SetHeight)
  .Prop("Name", &TFont::Name, &TFont::SetName)
  .Prop("Pitch", &TFont::Pitch, &TFont::SetPitch).Default(fpDefault)
  .Prop("Size", &TFont::Size, &TFont::SetSize).Stored(false)
  .Prop("Style", &TFont::Style, &TFont::SetStyle))

namespace vcl {

QColor ToQColor(TColor Color) {
  const Cardinal rgb = ColorToRGB(Color);
  return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

QFont ToQFont(const TFont& Font) {
  // Whether a face is installed, asked once per face (main thread only).
  static QHash<QString, QString> faces;
  const QString wanted = QString::fromStdString(Font.Name());
  auto it = faces.find(wanted);
  if (it == faces.end()) {
    const bool installed = QFontDatabase::families().contains(wanted, Qt::CaseInsensitive);
    it = faces.insert(wanted, installed ? wanted : QStringLiteral("DejaVu Sans"));
  }
  QFont f(it.value());
  f.setPixelSize(std::max(1, Font.Height() < 0 ? -Font.Height() : Font.Height()));
  f.setBold(Font.Style().Contains(fsBold));
  f.setItalic(Font.Style().Contains(fsItalic));
  f.setUnderline(Font.Style().Contains(fsUnderline));
  f.setStrikeOut(Font.Style().Contains(fsStrikeOut));
  if (Font.Pitch() == fpFixed)
    f.setFixedPitch(true);
  return f;
}

}  // namespace vcl
