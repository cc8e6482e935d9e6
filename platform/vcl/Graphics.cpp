/*
 * Implements drawing objects on top of Qt: fonts, pens, brushes, a canvas, a 32-bit bitmap and an
 * icon. Canvas calls fetch a QPainter from the canvas's target, translate the current pen, brush
 * and font into Qt values, draw, and hand the painter back. A bitmap supplies its own target,
 * which wraps the bitmap's pixel block and keeps one painter alive between calls, so whatever
 * replaces that block has to drop the painter first. Icons keep their file bytes beside the
 * decoded pixels of the largest image. Fonts and icons report changes through OnChange; pens and
 * brushes are plain values read at each drawing call.
 */
#include "platform/vcl/Graphics.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QImageReader>
#include <QHash>

#include "platform/vcl/VclQt.h"
#include "rtl/Filer.h"
#include "rtl/Scope.h"
#include "rtl/Streams.h"

#include <cstring>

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
  // The static object gives the type one lasting address. The registration below runs on every
  // call, so this function is reached only through the static initializer in TypeInfo_TColor,
  // which runs it once.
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

// The top byte decides how the value is read. clBtnFace is 0x8000000F, so its low byte 15 picks
// 0xF0F0F0 from the table.
Cardinal ColorToRGB(TColor Color) {
  const auto c = static_cast<Cardinal>(Color);
  if ((c & 0xFF000000u) == 0x80000000u) {
    const Cardinal i = c & 0xFF;
    // The table ends at index 24 (clInfoBk); a higher index gives black instead of reading past
    // the end.
    return i < std::size(kSystemColors) ? kSystemColors[i] : 0;
  }
  // This has to come before the mask below: clNone is 0x1FFFFFFF and would otherwise come out as
  // white, 0xFFFFFF.
  if (Color == clNone || Color == clDefault)
    return 0;
  return c & 0xFFFFFF;
}

// ------------------------------------------------------------------- TFont
void TFont::Assign(TPersistent* Source) {
  // Fields are copied directly instead of through the setters, so listeners hear of one change,
  // not up to six. The notice goes out even when both fonts are equal, and OnChange itself stays
  // with each font.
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
  // A null Source also ends up here, because dynamic_cast of null gives null.
  TPersistent::Assign(Source);
}

void TFont::Changed() {
  if (OnChange)
    OnChange();
}

void TFont::SetName(const String& Value) {
  // An empty name is ignored, so the font keeps its previous face. As in the other setters, an
  // unchanged value raises no notification.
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
  // Adding 48, half the divisor, rounds to the nearest point: height -11 gives (792 + 48) / 96 =
  // 8. Negative values are negated before dividing because integer division truncates toward zero,
  // which would round them differently.
  return h >= 0 ? (h * 72 + 48) / 96 : -((-h * 72 + 48) / 96);
}
void TFont::SetSize(Integer Value) {
  // The inverse of Size, with the sign turned: size 8 gives (768 + 36) / 72 = 11, so the height
  // becomes -11, and Size reads 8 again. A negative size gives a positive height. SetHeight does
  // the comparison and the notification.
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

// Size is computed from Height, so it is marked as not stored and Height alone carries the value.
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
  // Red sits in the low byte of a TColor: clNavy, 0x800000, becomes red 0, green 0, blue 128.
  return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

// Only name, height, style and pitch shape the result. Colour and charset play no part, so they
// are missing from the comparison below; a property that starts to influence the QFont must be
// added both there and to the saved values at the end.
QFont ToQFont(const TFont& Font) {
  // The last font made serves the next request for the same one (main
  // thread only): forms ask for one font again and again.
  static String lastName;
  static Integer lastHeight = 0;
  static TFontStyles lastStyle;
  static TFontPitch lastPitch = fpDefault;
  static QFont last;
  // Stays false until a font has been built, so the initial values above cannot pass for a cached
  // font.
  static bool made = false;
  if (made && Font.Name() == lastName && Font.Height() == lastHeight && Font.Style() == lastStyle &&
      Font.Pitch() == lastPitch)
    return last;
  // Whether a face is installed, asked once per face.
  static QHash<QString, QString> faces;
  const QString wanted = QString::fromStdString(Font.Name());
  auto it = faces.find(wanted);
  if (it == faces.end()) {
    const bool installed = QFontDatabase::families().contains(wanted, Qt::CaseInsensitive);
    // The fallback is remembered under the wanted name too, so a missing face costs one search of
    // the font list. A face installed later is not noticed for a name already in the table.
    it = faces.insert(wanted, installed ? wanted : QStringLiteral("DejaVu Sans"));
  }
  QFont f(it.value());
  // Qt takes only pixel sizes above zero, hence the lower bound of 1. The sign of Height is
  // dropped here: -11 and 11 both give 11 pixels.
  f.setPixelSize(std::max(1, Font.Height() < 0 ? -Font.Height() : Font.Height()));
  f.setBold(Font.Style().Contains(fsBold));
  f.setItalic(Font.Style().Contains(fsItalic));
  f.setUnderline(Font.Style().Contains(fsUnderline));
  f.setStrikeOut(Font.Style().Contains(fsStrikeOut));
  if (Font.Pitch() == fpFixed)
    f.setFixedPitch(true);
  lastName = Font.Name();
  lastHeight = Font.Height();
  lastStyle = Font.Style();
  lastPitch = Font.Pitch();
  last = f;
  made = true;
  return f;
}

}  // namespace vcl

// -------------------------------------------------------------- pens, brushes
void TPen::Assign(TPersistent* Source) {
  if (auto* p = dynamic_cast<TPen*>(Source)) {
    // Pens and brushes have no OnChange; the canvas reads their fields at the next drawing call.
    Color = p->Color;
    Width = p->Width;
    Style = p->Style;
    return;
  }
  TPersistent::Assign(Source);
}
FV_PUBLISHED(TPen,
  .Prop("Color", &TPen::Color).Type(TypeInfo_TColor())
  .Prop("Style", &TPen::Style).Default(psSolid)
  .Prop("Width", &TPen::Width).Default(1))

void TBrush::Assign(TPersistent* Source) {
  if (auto* b = dynamic_cast<TBrush*>(Source)) {
    Color = b->Color;
    Style = b->Style;
    return;
  }
  TPersistent::Assign(Source);
}
FV_PUBLISHED(TBrush,
  .Prop("Color", &TBrush::Color).Type(TypeInfo_TColor())
  .Prop("Style", &TBrush::Style).Default(bsSolid))

// ------------------------------------------------------------------ TCanvas
namespace {
// Font metrics need a running Qt application object, and a bitmap's canvas may be used before
// anything else has made one. Text methods call this before they touch a QFont.
void EnsureFonts() {
  if (!QCoreApplication::instance())
    vcl::EnsureQtApp();
}
}  // namespace

TCanvas::TCanvas() : FPen(Create<TPen>()), FBrush(Create<TBrush>()), FFont(Create<TFont>()) {}
TCanvas::~TCanvas() = default;

template <class F>
void TCanvas::PaintBare(F&& f) {
  // Both a canvas without a target and a target that returns no painter, such as an empty
  // bitmap's, end in the exception.
  QPainter* p = FTarget ? FTarget->Begin() : nullptr;
  if (!p)
    throw EInvalidOperation("Canvas does not allow drawing");
  // Runs even when f throws, so each successful Begin is matched by one End. The bitmap target
  // counts on that for its nesting depth.
  rtl::ScopeExit end([&] { FTarget->End(p); });
  // A graphics that left its own state on the painter gives it back first.
  FTarget->ReturnGuest();
  f(*p);
}

template <class F>
void TCanvas::Paint(F&& f) {
  PaintBare([&](QPainter& p) {
    // The painter may live on after this call, so pen, brush, shift and clip changes must not leak
    // into the next one. The restore runs when the inner function ends, before PaintBare calls
    // End.
    p.save();
    rtl::ScopeExit restore([&] { p.restore(); });
    if (FPen->Style == psClear) {
      p.setPen(Qt::NoPen);
    } else {
      // Indexed by TPenStyle, so the order must follow that enum.
      static constexpr Qt::PenStyle styles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine,
                                                Qt::DashDotDotLine, Qt::NoPen};
      // Qt treats width 0 as a special cosmetic pen; the lower bound makes widths of 0 and below
      // an ordinary one-pixel pen.
      QPen pen(vcl::ToQColor(FPen->Color), std::max(1, FPen->Width), styles[FPen->Style]);
      // A flat cap stops at the end point, where Qt's default square cap would run half a pen
      // width past it.
      pen.setCapStyle(Qt::FlatCap);
      pen.setJoinStyle(Qt::MiterJoin);
      p.setPen(pen);
    }
    p.setBrush(FBrush->Style == bsClear ? QBrush(Qt::NoBrush) : QBrush(vcl::ToQColor(FBrush->Color)));
    f(p);
  });
}

void TCanvas::MoveTo(Integer X, Integer Y) {
  PenX = X;
  PenY = Y;
}

void TCanvas::LineTo(Integer X, Integer Y) {
  Paint([&](QPainter& p) {
    p.translate(0, FTarget->StrokeShiftY());
    p.drawLine(PenX, PenY, X, Y);
  });
  // The position moves only after drawing succeeded; if Paint throws, PenX and PenY keep their old
  // values.
  PenX = X;
  PenY = Y;
}

void TCanvas::Rectangle(Integer X1, Integer Y1, Integer X2, Integer Y2) {
  if (FPen->Style == psSolid && FPen->Width <= 1) {
    // A one-pixel outline covers the first and last columns and rows: filled
    // as rectangles, with no painter state of its own to set up.
    PaintBare([&](QPainter& p) {
      // X2 and Y2 lie outside. Rectangle(0, 0, 3, 3) has its edges in columns and rows 0 and 2 and
      // a 1 x 1 interior at (1, 1).
      const Integer w = X2 - X1, h = Y2 - Y1;
      if (w < 1 || h < 1)
        return;
      const QColor pen = vcl::ToQColor(FPen->Color);
      // Outline and interior in one colour need just one fill.
      if (FBrush->Style != bsClear && FBrush->Color == FPen->Color) {
        p.fillRect(QRect(X1, Y1, w, h), pen);
        return;
      }
      if (FBrush->Style != bsClear && w > 2 && h > 2)
        p.fillRect(QRect(X1 + 1, Y1 + 1, w - 2, h - 2), vcl::ToQColor(FBrush->Color));
      p.fillRect(QRect(X1, Y1, w, 1), pen);
      // The size checks keep narrow shapes from painting a row or column twice: height 1 has only
      // the top edge, height 2 has no side pieces.
      if (h > 1)
        p.fillRect(QRect(X1, Y2 - 1, w, 1), pen);
      if (h > 2) {
        p.fillRect(QRect(X1, Y1 + 1, 1, h - 2), pen);
        if (w > 1)
          p.fillRect(QRect(X2 - 1, Y1 + 1, 1, h - 2), pen);
      }
    });
    return;
  }
  // Handles wide, dashed and clear pens. With a clear pen only the interior fill remains.
  Paint([&](QPainter& p) {
    if (X2 - X1 < 1 || Y2 - Y1 < 1)
      return;
    if (FBrush->Style != bsClear)
      p.fillRect(QRect(X1, Y1, X2 - X1, Y2 - Y1), vcl::ToQColor(FBrush->Color));
    if (FPen->Style != psClear) {
      // The interior is already filled, so the brush is removed and drawRect adds only the
      // outline. The shift comes after the fill because it applies to strokes alone.
      p.setBrush(Qt::NoBrush);
      p.translate(0, FTarget->StrokeShiftY());
      // Qt's one-pixel outline covers one column and one row more than the given size, hence the
      // -1 on both.
      p.drawRect(X1, Y1, X2 - X1 - 1, Y2 - Y1 - 1);
    }
  });
}

void TCanvas::FillRect(const TRect& R) {
  // A colour over whole pixels needs none of the painter's state.
  PaintBare([&](QPainter& p) {
    if (FBrush->Style != bsClear && R.Width() > 0 && R.Height() > 0)
      p.fillRect(QRect(R.Left, R.Top, R.Width(), R.Height()), vcl::ToQColor(FBrush->Color));
  });
}

void TCanvas::Ellipse(Integer X1, Integer Y1, Integer X2, Integer Y2) {
  Paint([&](QPainter& p) {
    const QRect r(X1, Y1, X2 - X1 - 1, Y2 - Y1 - 1);
    const QPen pen = p.pen();
    // Fill and outline are drawn separately because only the outline takes the target's stroke
    // shift. The pen set up by Paint is put back for the second pass.
    p.setPen(Qt::NoPen);
    p.drawEllipse(r);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.translate(0, FTarget->StrokeShiftY());
    p.drawEllipse(r);
  });
}

void TCanvas::TextOut(Integer X, Integer Y, const String& Text) {
  EnsureFonts();
  Paint([&](QPainter& p) {
    const QFont font = vcl::ToQFont(*FFont);
    const QFontMetrics fm(font);
    const QString text = QString::fromStdString(Text);
    const QRect r(X, Y, fm.horizontalAdvance(text), fm.height());
    if (FBrush->Style != bsClear)
      p.fillRect(r, vcl::ToQColor(FBrush->Color));
    p.setFont(font);
    // Text takes its colour from the font, so the canvas pen's colour and style, even psClear,
    // have no effect on it.
    p.setPen(vcl::ToQColor(FFont->Color()));
    p.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
  });
  // Leaves the pen at the right end of the text, so a following TextOut at PenX continues the
  // line. PenY is not touched.
  PenX = X + TextWidth(Text);
}

void TCanvas::TextRect(const TRect& R, Integer X, Integer Y, const String& Text) {
  EnsureFonts();
  Paint([&](QPainter& p) {
    // Leaves only the drawing: PenX still advances by the text width below.
    if (R.Width() <= 0 || R.Height() <= 0)
      return;
    const QRect clip(R.Left, R.Top, R.Width(), R.Height());
    if (FBrush->Style != bsClear)
      p.fillRect(clip, vcl::ToQColor(FBrush->Color));
    const QFont font = vcl::ToQFont(*FFont);
    const QFontMetrics fm(font);
    const QString text = QString::fromStdString(Text);
    // Intersecting keeps a clip already set on the painter in force. Paint's restore removes this
    // one afterwards.
    p.setClipRect(clip, Qt::IntersectClip);
    p.setFont(font);
    p.setPen(vcl::ToQColor(FFont->Color()));
    p.drawText(QRect(X, Y, fm.horizontalAdvance(text), fm.height()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
               text);
  });
  PenX = X + TextWidth(Text);
}

Integer TCanvas::TextWidth(const String& Text) const {
  EnsureFonts();
  return QFontMetrics(vcl::ToQFont(*FFont)).horizontalAdvance(QString::fromStdString(Text));
}

Integer TCanvas::TextHeight(const String& Text) const {
  EnsureFonts();
  // The height is that of a line in the current font; Text is not looked at, so an empty string
  // gives the same result.
  return QFontMetrics(vcl::ToQFont(*FFont)).height();
}

TColor TCanvas::Pixel(Integer X, Integer Y) const {
  Cardinal rgb = 0;
  if (!FTarget || !FTarget->ReadPixel(X, Y, rgb))
    return clNone;
  // 0x00RRGGBB in memory order to a colour (0x00BBGGRR).
  return static_cast<TColor>(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
}

void TCanvas::SetPixel(Integer X, Integer Y, TColor Color) {
  if (!FTarget)
    throw EInvalidOperation("Canvas does not allow drawing");
  const Cardinal c = ColorToRGB(Color);
  // Writes through the target without a painter, so pen, brush and clip do not apply. The result
  // is ignored: on a bitmap, a position outside changes nothing.
  FTarget->WritePixel(X, Y, ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF));
}

void TCanvas::Draw(Integer X, Integer Y, const TBitmap* Source) {
  if (!Source || Source->Empty())
    return;
  // The copy is made before painting starts, so a bitmap can be drawn onto its own canvas without
  // reading pixels that are being overwritten.
  const QImage img = vcl::ToQImage(*Source);
  Paint([&](QPainter& p) { p.drawImage(X, Y, img); });
}

void TCanvas::DrawPixels(Integer X, Integer Y, Integer W, Integer H, const Cardinal* Argb) {
  if (W <= 0 || H <= 0 || !Argb)
    return;
  // Wraps the caller's array without copying; it is needed only until this call returns. The
  // format is straight alpha, unlike the premultiplied rows of TBitmap.
  const QImage img(reinterpret_cast<const uchar*>(Argb), W, H, W * 4, QImage::Format_ARGB32);
  Paint([&](QPainter& p) { p.drawImage(X, Y, img); });
}

void TCanvas::StretchDraw(const TRect& R, const TBitmap* Source) {
  if (!Source || Source->Empty())
    return;
  const QImage img = vcl::ToQImage(*Source);
  Paint([&](QPainter& p) { p.drawImage(QRect(R.Left, R.Top, R.Width(), R.Height()), img); });
}

FV_PUBLISHED(TCanvas)

// ------------------------------------------------------------------ TBitmap
namespace {

// Paints on the bitmap's bottom-up rows through a vertically flipped painter.
// The painter stays between calls while the rows stay where they are (a
// painter's start costs more than most calls' drawing); every caller saves
// and restores its state, a graphics on the canvas may keep its own between
// its calls (given back before the canvas draws or the painter ends). A new
// size or new rows end it (Drop).
struct TBitmapTarget : TCanvasTarget {
  explicit TBitmapTarget(TBitmap* B) : Bitmap(B) {}
  // Runs while Painter still exists; the members are destroyed only after this body.
  ~TBitmapTarget() override { ReturnGuest(); }
  bool KeepsGuestState() const override { return true; }
  QPainter* Begin() override {
    if (Bitmap->Empty())
      return nullptr;
    // The bottom row is the start of the block, so the QImage below covers the whole block with
    // the bitmap's last row as its first.
    auto* bits = static_cast<uchar*>(Bitmap->ScanLine(Bitmap->Height() - 1));
    if (Painter && Depth == 0 && (bits != Bits || Bitmap->Width() != Width || Bitmap->Height() != Height))
      Drop();
    if (!Painter || !Painter->isActive()) {
      ReturnGuest();
      // The old painter has to end before Image is replaced, since it paints on that object.
      Painter.reset();
      Image = QImage(bits, Bitmap->Width(), Bitmap->Height(), Bitmap->Width() * 4,
                     QImage::Format_ARGB32_Premultiplied);
      Painter = std::make_unique<QPainter>(&Image);
      // Together with the scale this maps y to Height - y. For height 10, the top row, 0 to 1,
      // lands on 10 to 9, which is image row 9, the last in memory.
      Painter->translate(0, Bitmap->Height());
      Painter->scale(1, -1);
      Bits = bits;
      Width = Bitmap->Width();
      Height = Bitmap->Height();
    }
    ++Depth;
    return Painter.get();
  }
  void End(QPainter*) override {
    if (Depth > 0)
      --Depth;
  }
  // Ends the kept painter unless a call is drawing with it.
  void Drop() {
    if (Depth > 0)
      return;
    ReturnGuest();
    Painter.reset();
    // Image only points into the bitmap's rows and owns none of them, so it is released before the
    // caller replaces them.
    Image = QImage();
    Bits = nullptr;
  }
  bool ReadPixel(Integer X, Integer Y, Cardinal& Rgb) const override {
    if (X < 0 || Y < 0 || X >= Bitmap->Width() || Y >= Bitmap->Height())
      return false;
    // Alpha is masked off; the colour is returned as stored, that is, premultiplied.
    Rgb = static_cast<const Cardinal*>(Bitmap->ScanLine(Y))[X] & 0xFFFFFF;
    return true;
  }
  // Strokes land one row off under the flip. For height 10, a line at y = 3 maps to 7, while
  // bitmap row 3 is stored as image row 6; shifting by 1 gives 10 - 4 = 6. Fills cover whole rows
  // and need no shift.
  int StrokeShiftY() const override { return 1; }
  bool WritePixel(Integer X, Integer Y, Cardinal Rgb) override {
    if (X < 0 || Y < 0 || X >= Bitmap->Width() || Y >= Bitmap->Height())
      return false;
    // Full alpha makes the pixel opaque, and any colour is then a valid premultiplied value.
    static_cast<Cardinal*>(Bitmap->ScanLine(Y))[X] = 0xFF000000u | Rgb;
    return true;
  }
  TBitmap* Bitmap;
  QImage Image;
  // Declared after Image so that it is destroyed before the image it paints on.
  std::unique_ptr<QPainter> Painter;
  uchar* Bits = nullptr;
  Integer Width = 0, Height = 0;
  int Depth = 0;  // Begin calls not yet ended
};

}  // namespace

TBitmap::TBitmap() : FCanvas(Create<TCanvas>()), FTarget(std::make_unique<TBitmapTarget>(this)) {
  FCanvas->SetTarget(FTarget.get());
}

// Members go in reverse order of declaration: FTarget ends its painter first, while FCanvas and
// the rows in FBits still exist. Keep that order in the class.
TBitmap::~TBitmap() = default;

void TBitmap::Assign(TPersistent* Source) {
  if (auto* b = dynamic_cast<TBitmap*>(Source)) {
    if (b != this) {
      // The kept painter points into the old rows, so it ends before they are replaced. Only size
      // and pixels are copied; the canvas keeps its own pen, brush and font.
      static_cast<TBitmapTarget*>(FTarget.get())->Drop();
      FWidth = b->FWidth;
      FHeight = b->FHeight;
      FBits = b->FBits;
    }
    return;
  }
  TPersistent::Assign(Source);
}

void TBitmap::SetSize(Integer W, Integer H) {
  if (W < 0 || H < 0)
    throw EInvalidGraphic("Invalid bitmap size " + std::to_string(W) + "x" + std::to_string(H));
  if (W == FWidth && H == FHeight)
    return;
  // Multiplied in 64 bits, so the product cannot overflow. The limit is 2^28 pixels, or 1 GiB:
  // 16384 x 16384 just passes.
  if (static_cast<std::uint64_t>(W) * static_cast<std::uint64_t>(H) > (1ull << 28))
    throw EOutOfResources("Bitmap too large");
  static_cast<TBitmapTarget*>(FTarget.get())->Drop();
  // Every row's offset depends on the height and width, so pixels are moved one by one. Growing 2
  // x 2 to 3 x 3 moves the top left pixel from index 2 to index 6.
  std::vector<Cardinal> bits(static_cast<std::size_t>(W) * H, 0xFF000000u);
  // Keep the top-left part: row y sits at (H - 1 - y) * W.
  for (Integer y = 0; y < std::min(H, FHeight); ++y)
    for (Integer x = 0; x < std::min(W, FWidth); ++x)
      bits[static_cast<std::size_t>(H - 1 - y) * W + x] = FBits[static_cast<std::size_t>(FHeight - 1 - y) * FWidth + x];
  FBits = std::move(bits);
  FWidth = W;
  FHeight = H;
}

void TBitmap::SetPixelFormat(TPixelFormat Value) {
  // Nothing is stored; the call only checks the request.
  if (Value != pf32bit && Value != pfDevice)
    throw EInvalidGraphic("Only 32-bit bitmaps are supported");
}

void* TBitmap::ScanLine(Integer Y) { return const_cast<void*>(static_cast<const TBitmap*>(this)->ScanLine(Y)); }

const void* TBitmap::ScanLine(Integer Y) const {
  if (Y < 0 || Y >= FHeight || FWidth == 0)
    throw EInvalidGraphicOperation("Scan line index out of range");
  // Counts rows from the bottom: with height 3 and width 4, row 0 starts at pixel 8 and row 2 at
  // pixel 0.
  return FBits.data() + static_cast<std::size_t>(FHeight - 1 - Y) * FWidth;
}

void TBitmap::LoadFromFile(const String& FileName) {
  QImage img(QString::fromStdString(FileName));
  if (img.isNull())
    throw EInvalidGraphic("Cannot read the picture " + FileName);
  img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // Emptying first spares the second call from copying old pixels that are about to be
  // overwritten. An unreadable file has already thrown by now and leaves the bitmap as it was; a
  // picture over the size limit leaves it empty.
  SetSize(0, 0);
  SetSize(img.width(), img.height());
  // Copied row by row because the image runs top-down and the bitmap bottom-up.
  for (Integer y = 0; y < FHeight; ++y)
    std::memcpy(ScanLine(y), img.constScanLine(y), static_cast<std::size_t>(FWidth) * 4);
}

void TBitmap::SaveToFile(const String& FileName) const {
  // An empty bitmap is refused as well. Qt picks the file format from the name's extension.
  if (Empty() || !vcl::ToQImage(*this).save(QString::fromStdString(FileName)))
    throw EInvalidGraphic("Cannot write the picture " + FileName);
}

FV_PUBLISHED(TBitmap)

// -------------------------------------------------------------------- TIcon
namespace {

// The largest image of an icon file; a null image when the bytes are not one.
QImage LargestIconImage(const std::vector<Byte>& data) {
  // The directory: reserved 0, type 1 (icon), a count, 16 bytes an image.
  if (data.size() < 6 || data[0] || data[1] || data[2] != 1 || data[3])
    return {};
  // The count is stored low byte first: bytes 2 and 1 mean 2 + 256 = 258 images.
  const std::size_t count = data[4] | (data[5] << 8);
  if (count == 0 || data.size() < 6 + 16 * count)
    return {};
  QByteArray bytes(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
  // The buffer works on bytes through a pointer, so bytes must outlive both it and the reader.
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "ico");
  QImage best;
  // At least one read is tried, even when the reader reports no image count.
  for (int i = 0; i < std::max(1, reader.imageCount()); ++i) {
    if (i > 0 && !reader.jumpToImage(i))
      break;
    const QImage img = reader.read();
    // A null image measures 0 x 0, so the first readable one always replaces it. Among equal areas
    // the earlier image stays.
    if (!img.isNull() && img.width() * img.height() > best.width() * best.height())
      best = img;
  }
  // Straight alpha, the layout that TCanvas::DrawPixels takes.
  return best.isNull() ? best : best.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

void TIcon::Assign(TPersistent* Source) {
  if (auto* other = dynamic_cast<TIcon*>(Source)) {
    FData = other->FData;
    FPixels = other->FPixels;
    FWidth = other->FWidth;
    FHeight = other->FHeight;
    // Called on this icon's own handler, even when Source is this icon or holds the same data.
    if (OnChange)
      OnChange();
    return;
  }
  TPersistent::Assign(Source);
}

void TIcon::SetData(std::vector<Byte> Value) {
  if (Value.empty()) {
    Clear();
    return;
  }
  // Forms of one class read the same icon each time they are made: the
  // last picture decoded on this thread is kept.
  thread_local std::vector<Byte> lastData;
  thread_local QImage lastImage;
  if (Value != lastData) {
    lastImage = LargestIconImage(Value);
    // A failed decode stores an empty key. Value is never empty here, so bad bytes cannot match it
    // and are decoded and refused again next time.
    lastData = lastImage.isNull() ? std::vector<Byte>() : Value;
  }
  const QImage img = lastImage;
  // Thrown before any member changes, which keeps the previous icon whole.
  if (img.isNull())
    throw EInvalidGraphic("Invalid icon data");
  FData = std::move(Value);
  FWidth = img.width();
  FHeight = img.height();
  FPixels.assign(static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight), 0);
  for (Integer y = 0; y < FHeight; ++y)
    std::memcpy(&FPixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(FWidth)], img.constScanLine(y),
                static_cast<std::size_t>(FWidth) * 4);
  if (OnChange)
    OnChange();
}

void TIcon::Clear() {
  // Remembered before the data goes, so clearing an icon that is already empty raises no
  // notification.
  const bool had = !FData.empty();
  FData.clear();
  FPixels.clear();
  FWidth = FHeight = 0;
  if (had && OnChange)
    OnChange();
}

void TIcon::LoadFromStream(TStream* Stream) {
  // Takes everything from the current position to the end. With nothing left, the empty vector
  // makes SetData clear the icon.
  std::vector<Byte> data(static_cast<std::size_t>(std::max<Int64>(0, Stream->Size() - Stream->Position())));
  if (!data.empty())
    Stream->ReadBuffer(data.data(), static_cast<Int64>(data.size()));
  SetData(std::move(data));
}

void TIcon::SaveToStream(TStream* Stream) const {
  // Writes the bytes exactly as they were set, with all their images, not the decoded pixels.
  if (!FData.empty())
    Stream->WriteBuffer(FData.data(), static_cast<Int64>(FData.size()));
}

void TIcon::LoadFromFile(const String& FileName) {
  TFileStream* f = Create<TFileStream>(FileName, fmOpenRead);
  // Frees the stream even when SetData refuses the contents.
  rtl::ScopeExit close([f] { f->Free(); });
  LoadFromStream(f);
}

void TIcon::DefineProperties(TFiler* Filer) {
  TPersistent::DefineProperties(Filer);
  // Reading goes through SetData, so data from a form file is checked and reported like any other.
  // The last argument tells the filer whether there is data to write.
  Filer->DefineBinaryProperty(
      "Data", [this](TStream* s) { LoadFromStream(s); }, [this](TStream* s) { SaveToStream(s); }, !FData.empty());
}

FV_PUBLISHED(TIcon)

namespace vcl {

// Gives a top-down copy that shares no memory with the bitmap, so it stays valid when the bitmap
// is resized or freed.
QImage ToQImage(const TBitmap& B) {
  if (B.Empty())
    return QImage();
  const int w = B.Width(), h = B.Height();
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y) {
    const auto* src = static_cast<const Cardinal*>(B.ScanLine(y));
    auto* dst = reinterpret_cast<Cardinal*>(img.scanLine(y));
    for (int x = 0; x < w; ++x) {
      // A colour above its alpha is no premultiplied pixel: 0x00RRGGBB
      // written without alpha, taken as opaque.
      const Cardinal c = src[x], a = c >> 24;
      // 0x00336699 has colour above alpha 0 and becomes 0xFF336699; 0x80404040 is kept. 0x00000000
      // also passes the test and stays transparent.
      const bool premultiplied = ((c >> 16) & 0xFF) <= a && ((c >> 8) & 0xFF) <= a && (c & 0xFF) <= a;
      dst[x] = premultiplied ? c : (c | 0xFF000000u);
    }
  }
  return img;
}

}  // namespace vcl
