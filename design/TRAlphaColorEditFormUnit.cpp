/*
 * Draws small swatches of GDI+ colours and enumeration values in the property grid and its
 * drop-down lists, and edits alpha colours in a modal dialog. A paint call picks the value's text
 * or colour, clears a swatch on the canvas, lets the editor paint inside the preview rectangle,
 * and in list mode writes the text to the right. One brush and one pen are shared by the drawing
 * code and set anew for each use. The dialog keeps its colour in FColor, which the track bar, the
 * colour button and SetGPColor write and the paint handler reads. Register must run before the
 * designer can offer these editors; Finalize frees the dialog.
 */
#include "design/TRAlphaColorEditFormUnit.h"

#include <algorithm>
#include <exception>

#include "design/TRGPButtonGlyphs.h"
#include "design/TremsaBasicUnits.h"
#include "platform/designer/DesignResources.h"
#include "platform/designer/PropertyGridPainter.h"
#include "platform/gdiplus/GdiPlusGraphics.h"
#include "rtl/Scope.h"
#include "rtl/SysUtils.h"

// The editor bitmaps drawn at build time (tools/GPEditorBitmaps.cpp).
void TRGPEditorBitmaps_Register(const char* Module);

TTRAlphaColorEditForm* TRAlphaColorEditForm = nullptr;

namespace {

// The bytes run alpha, red, green, blue from the top, so kTRRed is opaque red; a TColor holds red
// in its lowest byte instead.
constexpr TAlphaColor kTRBlack = 0xFF000000, kTRWhite = 0xFFFFFFFF, kTRRed = 0xFFFF0000, kTRBlue = 0xFF0000FF;
// Register files the bitmaps under this name and TRLoadEditorBitmap looks them up under it, so
// both must use the same constant.
constexpr const char* kTRPackageModule = "TremsaBasicDsn";

// The swatches' pens and brushes are made once and recoloured for each
// use (swatches paint on the designer's main thread, one call at a time):
// a brush or pen handed out here serves until the next call for one.
IGPBrush* TRSolid(TAlphaColor C) {
  static const Ref<TGPSolidBrush> brush = Make<TGPSolidBrush>(kTRBlack);
  brush->SetColor(C);
  return brush.get();
}

// A pen of the colour, solid, with the width and join asked for.
IGPPen* TRPenOf(TAlphaColor C, Single AWidth, TGPLineJoin AJoin = LineJoinMiter,
                TGPDashStyle ADash = DashStyleSolid) {
  // The pen keeps whatever the last caller set, so width, join and dash style are set on every
  // call along with the colour; leaving one out would let a dashed or thick pen leak into the next
  // frame.
  static const Ref<TGPPen> pen = Make<TGPPen>(kTRBlack, 1.0f);
  pen->SetColor(C);
  pen->SetWidth(AWidth);
  pen->SetLineJoin(AJoin);
  pen->SetDashStyle(ADash);
  return pen.get();
}

void TRFrame(IGPGraphics* G, const TGPRectF& P, TAlphaColor C) { G->DrawRectangle(TRPenOf(C, 1.0f), P); }

// Makes a brush that paints with a named bitmap; a missing or undecodable bitmap raises
// EGPException out of TRLoadEditorBitmap.
Ref<IGPBrush> TRTexture(const char* AName, TGPWrapMode AMode, Single DX, Single DY, bool ATranslate) {
  Ref<IGPImage> img = TRLoadEditorBitmap(AName);
  Ref<TGPTextureBrush> b = Make<TGPTextureBrush>(img.get(), AMode);
  // A texture starts at the canvas origin, not at the rectangle being filled. Moving it by DX, DY
  // puts the picture inside the swatch; with WrapModeClamp, which shows it once, it would
  // otherwise lie outside most rows.
  if (ATranslate)
    b->TranslateTransform(DX, DY, MatrixOrderPrepend);
  return Ref<IGPBrush>(static_cast<IGPBrush*>(b.get()));
}

// Steps 1-2 and 7 of every swatch: clear it with the background, keep the
// pen colour.
struct TRSwatchCanvas {
  TCanvas* Canvas;
  TColor OldPen;
  TRSwatchCanvas(TCanvas* C, const TRect& R) : Canvas(C), OldPen(C->Pen()->Color) {
    const TRect s = TRSwatchRect(R);
    // Rectangle outlines with the pen and fills with the brush, so giving the pen the brush's
    // colour clears the swatch without a visible border.
    C->Pen()->Color = C->Brush()->Color;
    C->Rectangle(s.Left, s.Top, s.Right, s.Bottom);
  }
  // Being a destructor, this restores the pen colour also when drawing ends in an exception.
  ~TRSwatchCanvas() { Canvas->Pen()->Color = OldPen; }
};

}  // namespace

// ------------------------------------------------------------- geometry
TRect TRSwatchRect(const TRect& R) { return Rect(R.Left, R.Top, R.Left + 2 * (R.Bottom - R.Top), R.Bottom); }

// For R = (10, 20, 200, 36) the height is 16: the swatch is (10, 20, 42, 36) and the preview
// starts at (11, 21), 30 wide and 14 high. The width depends on the row height alone, not on
// R.Right.
TGPRectF TRPreviewRect(const TRect& R) {
  const Integer h = R.Bottom - R.Top;
  return MakeRectF(Single(R.Left + 1), Single(R.Top + 1), Single(2 * h - 2), Single(h - 2));
}

void TRFillTransparencyPattern(IGPGraphics* AGraphics, const TGPRectF& R) {
  // One hatch brush serves all calls; its colours never change, so unlike the brush of TRSolid it
  // needs no resetting.
  static const Ref<IGPBrush> hatch = Make<TGPHatchBrush, IGPBrush>(HatchStyleSolidDiamond, kTRWhite, kTRBlack);
  AGraphics->FillRectangle(hatch.get(), R);
}

void TRDrawColorPreview(IGPGraphics* AGraphics, const TGPRectF& Q, TAlphaColor AColor, bool ASelected) {
  // The order matters: the pattern must lie under the translucent fill to show through it, and the
  // opaque fill then covers the right half. Each TRSolid brush is used up before the next call
  // recolours it.
  TRFillTransparencyPattern(AGraphics, Q);
  AGraphics->FillRectangle(TRSolid(AColor), Q);
  AGraphics->FillRectangle(TRSolid(MakeARGBColor(255, AColor)), MakeRectF(Q.X + Q.Width / 2, Q.Y, Q.Width / 2, Q.Height));
  TAlphaColor frame = AColor;
  // The limit is exclusive and looks at each byte alone: 0x80C00000 has red 192 and keeps its own
  // colour as frame, while red 193 gives black. Alpha plays no part, since the frame is made
  // opaque below; that also turns 0x00FFFFFF into white.
  if (GetRed(AColor) > 192 || GetGreen(AColor) > 192 || GetBlue(AColor) > 192)
    frame = kTRBlack;
  else if (ASelected)
    frame = 0x00FFFFFF;
  TRFrame(AGraphics, Q, MakeARGBColor(255, frame));
}

Ref<IGPImage> TRLoadEditorBitmap(const String& AName) {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  std::unique_ptr<gdiplus::GpBitmap> bmp;
  if (!designer::FindBitmapResource(kTRPackageModule, AName, data, size))
    throw EGPException(GpStatus::InvalidParameter, "Bitmap resource not found: " + AName);
  const GpStatus status = gdiplus::GpBitmap::FromBytes(data, size, bmp);
  // A decoder that reports Ok but delivers no bitmap counts as a failure too, and the exception
  // then carries InvalidParameter, because an error with status Ok would mislead the catcher.
  if (status != GpStatus::Ok || !bmp)
    throw EGPException(status == GpStatus::Ok ? GpStatus::InvalidParameter : status,
                       "Bitmap resource cannot be decoded: " + AName);
  return Make<TGPBitmap, IGPImage>(std::move(bmp));
}

// ------------------------------------------------- TTRBasicPropertyEditor
String TTRBasicPropertyEditor::VisualValue() { return AllEqual() ? GetValue() : String(); }

// The name cell gets the designer's standard drawing; only the value cell is special.
void TTRBasicPropertyEditor::PropDrawName(TCanvas* ACanvas, const TRect& ARect, bool) {
  DefaultPropertyDrawName(this, ACanvas, ARect);
}

void TTRBasicPropertyEditor::PropDrawValue(TCanvas* ACanvas, const TRect& ARect, bool ASelected) {
  const String value = VisualValue();
  // Selected objects that disagree and a value without text both end up here as an empty string
  // and get the standard drawing instead of a swatch.
  if (value.empty())
    DefaultPropertyDrawValue(this, ACanvas, ARect);
  else
    ListDrawValueInt(value, ACanvas, ARect, ASelected, false);
}

void TTRBasicPropertyEditor::ListMeasureWidth(const String&, TCanvas* ACanvas, int& AWidth) {
  // Adds room for the swatch to the width passed in. The swatch is twice as wide as the row is
  // high, and the text height stands in for the row height: a height of 13 adds 26.
  AWidth += 2 * ACanvas->TextHeight("M");
}

void TTRBasicPropertyEditor::ListDrawValue(const String& Value, TCanvas* ACanvas, const TRect& ARect,
                                           bool ASelected) {
  ListDrawValueInt(Value, ACanvas, ARect, ASelected, true);
}

// The swatch of a value, drawn by the editor's DrawPreview and framed unless
// it says otherwise; in a drop-down list the value's text follows it.
template <class TEditor>
void TRDrawSwatchOf(TEditor* AEditor, const String& Value, TCanvas* ACanvas, const TRect& ARect, bool ASelected,
                    bool AListMode) {
  {
    // The inner block ends the graphics object first and then restores the pen, both before the
    // entry's text is drawn on the same canvas.
    TRSwatchCanvas swatch(ACanvas, ARect);
    Ref<IGPGraphics> g = Make<TGPGraphics, IGPGraphics>(ACanvas);
    const TGPRectF p = TRPreviewRect(ARect);
    // DrawPreview may clear this flag. If it throws before doing so, the cleared swatch is still
    // framed.
    bool frame = true;
    try {
      AEditor->DrawPreview(Value, g.get(), p, frame);
    } catch (...) {
      // A preview that cannot be drawn (a value the graphics library
      // refuses) leaves the cleared swatch.
    }
    if (frame)
      TRFrame(g.get(), p, kTRBlack);
  }
  if (AListMode)
    DefaultPropertyListDrawValue(Value, ACanvas, Rect(TRSwatchRect(ARect).Right, ARect.Top, ARect.Right, ARect.Bottom),
                                 ASelected);
}

void TTRBasicPropertyEditor::ListDrawValueInt(const String& Value, TCanvas* ACanvas, const TRect& ARect,
                                              bool ASelected, bool AListMode) {
  // A template does the work because the two editor bases descend from different designer classes
  // and each declares its own DrawPreview.
  TRDrawSwatchOf(this, Value, ACanvas, ARect, ASelected, AListMode);
}

// ---------------------------------------------------- TTRGPPropertyEditor
Int64 TTRGPPropertyEditor::OrdinalOf(const String& Value) { return GetPropType()->GetEnumValue(Value); }

void TTRGPPropertyEditor::PropDrawName(TCanvas* ACanvas, const TRect& ARect, bool) {
  DefaultPropertyDrawName(this, ACanvas, ARect);
}

void TTRGPPropertyEditor::PropDrawValue(TCanvas* ACanvas, const TRect& ARect, bool ASelected) {
  // The text is read only when all selected objects agree; otherwise the empty string selects the
  // standard drawing.
  const String value = AllEqual() ? GetValue() : String();
  if (value.empty())
    DefaultPropertyDrawValue(this, ACanvas, ARect);
  else
    DrawSwatch(value, ACanvas, ARect, ASelected, false);
}

void TTRGPPropertyEditor::ListMeasureWidth(const String&, TCanvas* ACanvas, int& AWidth) {
  AWidth += 2 * ACanvas->TextHeight("M");
}

void TTRGPPropertyEditor::ListDrawValue(const String& Value, TCanvas* ACanvas, const TRect& ARect, bool ASelected) {
  DrawSwatch(Value, ACanvas, ARect, ASelected, true);
}

void TTRGPPropertyEditor::DrawSwatch(const String& Value, TCanvas* ACanvas, const TRect& ARect, bool ASelected,
                                     bool AListMode) {
  TRDrawSwatchOf(this, Value, ACanvas, ARect, ASelected, AListMode);
}

// ------------------------------------------------- enumeration previews
void TTRHatchedPropertyEditor::DrawPreview(const String& Value, IGPGraphics* G, const TGPRectF& P, bool&) {
  const Int64 v = OrdinalOf(Value);
  // One brush per style, made when first shown.
  static Ref<IGPBrush> brushes[gdiplus::HatchStyleCount];
  Ref<IGPBrush> made;
  // The reference names the cache slot of a valid ordinal, or the local variable for one outside
  // the table, such as a negative one. Assigning through it below therefore fills the cache in the
  // first case and makes a brush for this call only in the second.
  Ref<IGPBrush>& b = v >= 0 && v < gdiplus::HatchStyleCount ? brushes[v] : made;
  if (!b)
    b = Make<TGPHatchBrush, IGPBrush>(TGPHatchStyle(v), kTRBlack, kTRWhite);
  G->FillRectangle(b.get(), P);
}

void TTRWrapModePropertyEditor::DrawPreview(const String& Value, IGPGraphics* G, const TGPRectF& P, bool&) {
  const Int64 v = OrdinalOf(Value);
  // The tile begins at the corner of P, so the preview looks the same in every row and differs
  // only by wrap mode.
  Ref<IGPBrush> b = TRTexture("TRGDIPLUSEDITORTILE", TGPWrapMode(v), P.X, P.Y, true);
  G->FillRectangle(b.get(), P);
}

void TTRBrushTypePropertyEditor::DrawPreview(const String& Value, IGPGraphics* G, const TGPRectF& P, bool&) {
  const Int64 v = OrdinalOf(Value);
  Ref<IGPBrush> b;
  // The cases are ordinals of the brush type enumeration; each one paints P with a sample of that
  // kind of brush.
  switch (v) {
    case 1:
      b = Make<TGPHatchBrush, IGPBrush>(HatchStyleOutlinedDiamond, kTRBlack, kTRWhite);
      break;
    case 2:
      b = TRTexture("TRGDIPLUSEDITORTEXTURE", WrapModeTile, 0, 0, false);
      break;
    case 3: {
      const std::vector<TGPPointF> corners{MakePointF(P.X, P.Y), MakePointF(P.X + P.Width, P.Y),
                                           MakePointF(P.X + P.Width, P.Y + P.Height),
                                           MakePointF(P.X, P.Y + P.Height)};
      Ref<TGPPathGradientBrush> pg = Make<TGPPathGradientBrush>(corners, WrapModeClamp);
      pg->SetCenterColor(kTRWhite);
      // One surround colour for each of the four corners: black at the edges, fading to the white
      // centre point.
      pg->SetSurroundColors({kTRBlack, kTRBlack, kTRBlack, kTRBlack});
      pg->SetCenterPointF(MakePointF(P.X + P.Width / 2, P.Y + P.Height / 2));
      b = Ref<IGPBrush>(static_cast<IGPBrush*>(pg.get()));
      break;
    }
    case 4:
      // The gradient is laid over P itself, so it runs once from the top left corner to the bottom
      // right one.
      b = Make<TGPLinearGradientBrush, IGPBrush>(P, kTRBlack, kTRWhite, LinearGradientModeForwardDiagonal);
      break;
    // Ordinal 0 and any unknown one show solid black. The early return is needed because b is
    // still empty here and the fill after the switch would dereference it.
    default:
      G->FillRectangle(TRSolid(kTRBlack), P);
      return;
  }
  G->FillRectangle(b.get(), P);
}

void TTRDashStylePropertyEditor::DrawPreview(const String& Value, IGPGraphics* G, const TGPRectF& P, bool&) {
  const Int64 v = OrdinalOf(Value);
  G->FillRectangle(TRSolid(kTRWhite), P);
  // Ordinal 5 is the custom style, which in GDI+ takes its dashes from an array that the value
  // alone does not supply, so a picture stands in for the line. The clamped texture covers only
  // its own size and leaves the white around it.
  if (v == 5) {
    Ref<IGPBrush> b = TRTexture("TRGDIPLUSCUSTOMDASH", WrapModeClamp, P.X + 2, P.Y + 2, true);
    G->FillRectangle(b.get(), P);
    return;
  }
  // The line runs at half the height of P. GDI+ scales dashes with the pen width, so a width of 2
  // makes them twice as long as a thin pen would.
  G->DrawLine(TRPenOf(kTRBlack, 2.0f, LineJoinMiter, TGPDashStyle(v)), P.X + 1, P.Y + P.Height / 2, P.X + P.Width,
              P.Y + P.Height / 2);
}

void TTRPenAlignmentPropertyEditor::DrawPreview(const String& Value, IGPGraphics* G, const TGPRectF& P, bool&) {
  const Int64 v = OrdinalOf(Value);
  G->FillRectangle(TRSolid(kTRWhite), P);
  // Only ordinal 0 shows the centred picture; all others show the inset one. The vertical offset
  // depends on the row: with P.Height = 14 the picture starts at P.Y + 1 + 4.
  Ref<IGPBrush> b = TRTexture(v == 0 ? "TRGDIPLUSPENCENTER" : "TRGDIPLUSPENIN", WrapModeClamp, P.X + 1,
                              P.Y + 1 + (P.Height - 6) / 2, true);
  G->FillRectangle(b.get(), P);
}

void TTRLineJoinPropertyEditor::DrawPreview(const String& Value, IGPGraphics* G, const TGPRectF& P, bool&) {
  const Int64 v = OrdinalOf(Value);
  G->FillRectangle(TRSolid(kTRWhite), P);
  // Two strokes meet in a sharp corner at the middle of P, where a pen 5 wide makes the join
  // visible. For P 30 wide and 14 high the points are (3, 4), (15, 4) and (3, 13), relative to its
  // corner.
  G->DrawLines(TRPenOf(kTRRed, 5.0f, TGPLineJoin(v)), {MakePointF(P.X + 3, P.Y + 4), MakePointF(P.X + P.Width / 2, P.Y + 4),
                           MakePointF(P.X + 3, P.Y + P.Height - 1)});
}

void TTRLinearGradientPropertyEditor::DrawPreview(const String& Value, IGPGraphics* G, const TGPRectF& P, bool&) {
  const Int64 v = OrdinalOf(Value);
  Ref<IGPBrush> b;
  // The GDI+ gradient modes are 0 to 3, so 4 cannot be passed on as a mode. It is shown as a steep
  // gradient between two points instead: with P 30 wide, from 10 at the top to 20 at the bottom.
  if (v == 4)
    b = Make<TGPLinearGradientBrush, IGPBrush>(MakePointF(P.X + P.Width / 3, P.Y),
                                               MakePointF(P.X + 2 * P.Width / 3, P.Y + P.Height), kTRRed, kTRBlue);
  else
    b = Make<TGPLinearGradientBrush, IGPBrush>(P, kTRRed, kTRBlue, TGPLinearGradientMode(v));
  G->FillRectangle(b.get(), P);
}

// ------------------------------------------------ TTRAlphaColorEditForm
void TTRAlphaColorEditForm::AfterConstruction() {
  // Must come first: the control fields are null until the form has been read, and the next line
  // uses PointColorButton.
  TForm::AfterConstruction();
  TRGPSetButtonGlyph(PointColorButton, gkColor);
}

// Always eight digits, alpha first: opaque blue reads $FF0000FF, and a fully transparent colour
// keeps its leading zeros.
void TTRAlphaColorEditForm::UpdateColorLabel() { ColorLabel->SetCaption("$" + IntToHex(Int64(FColor), 8)); }

void TTRAlphaColorEditForm::SetGPColor(TAlphaColor AColor) {
  FColor = AColor;
  // Moving the track bar would call AlphaTrackBarChange and so fire OnChanged as if the user had
  // acted. The handler is taken off for the move and put back on leaving the method, even by an
  // exception.
  TNotifyEvent handler = AlphaTrackBar->OnChange;
  AlphaTrackBar->OnChange = {};
  rtl::ScopeExit reattach([&] { AlphaTrackBar->OnChange = handler; });
  AlphaTrackBar->SetPosition(GetAlpha(AColor));
  // The box's own colour carries no alpha; it is kept as the starting colour for the colour
  // dialog.
  ColorPaintBox->SetColor(TColor(ARGBToColorRef(AColor)));
  // The box is painted from FColor, so a change of alpha alone must ask for a repaint too.
  ColorPaintBox->Invalidate();
  UpdateColorLabel();
}

void TTRAlphaColorEditForm::AlphaTrackBarChange(TObject*) {
  // Replaces only the alpha byte and keeps red, green and blue. The cast takes the low byte, so
  // the track bar must stay within 0 to 255: 256 would become 0.
  FColor = MakeARGBColor(Byte(AlphaTrackBar->Position()), FColor);
  ColorPaintBox->Invalidate();
  // FColor is already updated, so a handler that reads GPColor gets the new colour.
  if (OnChanged)
    OnChanged(this);
  UpdateColorLabel();
}

void TTRAlphaColorEditForm::PointColorButtonClick(TObject*) {
  ColorDialog->Color = ColorPaintBox->Color();
  // Cancelling leaves the colour, the box and the label as they were, and OnChanged does not fire.
  if (!ColorDialog->Execute())
    return;
  ColorPaintBox->SetColor(ColorDialog->Color);
  // ColorToRGB first resolves system colours to real ones. The bytes are then taken from the low
  // end: $00FF8040 with the track bar at 128 gives red $40, green $80, blue $FF, so FColor becomes
  // $804080FF.
  const Cardinal rgb = ColorToRGB(ColorDialog->Color);  // $00BBGGRR
  FColor = MakeColor(Byte(AlphaTrackBar->Position()), Byte(rgb), Byte(rgb >> 8), Byte(rgb >> 16));
  if (OnChanged)
    OnChanged(this);
  UpdateColorLabel();
}

void TTRAlphaColorEditForm::ColorPaintBoxPaint(TObject*) {
  Ref<IGPGraphics> g = Make<TGPGraphics, IGPGraphics>(ColorPaintBox->Canvas());
  const Single w = Single(ColorPaintBox->Width()), h = Single(ColorPaintBox->Height());
  const TGPRectF all = MakeRectF(0, 0, w, h);
  // The same layers as in TRDrawColorPreview, without its frame: pattern, colour with its alpha,
  // then the opaque colour from the middle to the right.
  TRFillTransparencyPattern(g.get(), all);
  g->FillRectangle(TRSolid(FColor), all);
  g->FillRectangle(TRSolid(MakeARGBColor(255, FColor)), MakeRectF(w / 2, 0, w, h));
}

void TTRAlphaColorEditForm::FormDestroy(TObject*) {
  // Only the shared dialog clears the variable; destroying another instance must not make the
  // shared one unreachable. Once cleared, Finalize has nothing left to free and Edit makes a new
  // dialog.
  if (TRAlphaColorEditForm == this)
    TRAlphaColorEditForm = nullptr;
}

// Reading the form matches controls and event handlers by these strings, so they must agree with
// the names stored in the form; renaming a member here alone would leave a field null or an event
// unconnected.
FV_PUBLISHED(TTRAlphaColorEditForm,
  .Field("AlphaTrackBar", &TTRAlphaColorEditForm::AlphaTrackBar)
  .Field("Label1", &TTRAlphaColorEditForm::Label1)
  .Field("Panel2", &TTRAlphaColorEditForm::Panel2)
  .Field("ColorPaintBox", &TTRAlphaColorEditForm::ColorPaintBox)
  .Field("PointColorButton", &TTRAlphaColorEditForm::PointColorButton)
  .Field("ColorDialog", &TTRAlphaColorEditForm::ColorDialog)
  .Field("BitBtn1", &TTRAlphaColorEditForm::BitBtn1)
  .Field("BitBtn2", &TTRAlphaColorEditForm::BitBtn2)
  .Field("ColorLabel", &TTRAlphaColorEditForm::ColorLabel)
  .Method("PointColorButtonClick", &TTRAlphaColorEditForm::PointColorButtonClick)
  .Method("AlphaTrackBarChange", &TTRAlphaColorEditForm::AlphaTrackBarChange)
  .Method("ColorPaintBoxPaint", &TTRAlphaColorEditForm::ColorPaintBoxPaint)
  .Method("FormDestroy", &TTRAlphaColorEditForm::FormDestroy))

// ------------------------------------------ TTRAlphaColorPropertyEditor
namespace {

// The colour's swatch; whatever goes wrong leaves the cleared swatch.
void TRDrawColorSwatchOf(TAlphaColor AColor, TCanvas* ACanvas, const TRect& ARect, bool ASelected) {
  // The try encloses the canvas helper as well, so its destructor has restored the pen before the
  // exception is dropped.
  try {
    TRSwatchCanvas swatch(ACanvas, ARect);
    Ref<IGPGraphics> g = Make<TGPGraphics, IGPGraphics>(ACanvas);
    TRDrawColorPreview(g.get(), TRPreviewRect(ARect), AColor, ASelected);
  } catch (...) {
  }
}

}  // namespace

void TRDrawColorSwatch(const String& Value, TCanvas* ACanvas, const TRect& ARect, bool ASelected, bool AListMode) {
  // Painting never raises: the colour comes through StringToRGBAColor, which
  // does not.
  TRDrawColorSwatchOf(StringToRGBAColor(Value), ACanvas, ARect, ASelected);
  // The text starts at the right edge of the swatch and is drawn even when painting the swatch
  // failed.
  if (AListMode)
    DefaultPropertyListDrawValue(Value, ACanvas, Rect(TRSwatchRect(ARect).Right, ARect.Top, ARect.Right, ARect.Bottom),
                                 ASelected);
}

TPropertyAttributes TTRAlphaColorPropertyEditor::GetAttributes() {
  // paValueList goes with GetValues and paDialog with Edit. paMultiSelect lets several components
  // share the row, which is why PropDrawValue has to ask AllEqual.
  return {paValueList, paDialog, paMultiSelect, paSortList, paRevertable};
}

// An opaque colour has its top bit set and can be negative as a signed ordinal; the cast restores
// it, turning -16776961 into $FF0000FF.
String TTRAlphaColorPropertyEditor::GetValue() { return RGBAColorToString(Cardinal(GetOrdValue())); }

void TTRAlphaColorPropertyEditor::SetValue(const String& Value) {
  // StringToRGBAColor turns text that names no colour into transparent
  // black; typed here, that would lose the colour the property had.
  const String text = Trim(Value);
  const auto& names = GPColorNames();
  // Names are compared without regard to case.
  const bool named = std::any_of(names.begin(), names.end(), [&](const TGPColorNamePair& p) { return SameText(text, p.Name); });
  Int64 number = 0;
  // Text that is no name must be a number from 0 to $FFFFFFFF, so -1 and 4294967296 are refused.
  // The exception leaves before SetOrdValue, and the property is untouched.
  if (!named && !(TryStrToInt64(text, number) && number >= 0 && number <= 0xFFFFFFFFll))
    throw EPropertyError(Format("'%s' is not a valid colour", Value.c_str()));
  SetOrdValue(StringToRGBAColor(text));
}

void TTRAlphaColorPropertyEditor::GetValues(const TGetStrProc& Proc) {
  // The list is freed when the method ends, also if Proc raises.
  std::unique_ptr<TStringList, TObjectFree> names(Create<TStringList>());
  GetStandardRGBAColorNames(names.get());
  for (Integer i = 0; i < names->Count(); ++i)
    Proc(names->Strings(i));
}

void TTRAlphaColorPropertyEditor::Edit() {
  // The dialog is kept after closing and used again, so the property's colour has to be loaded
  // before each showing.
  if (!TRAlphaColorEditForm)
    TRAlphaColorEditForm = Create<TTRAlphaColorEditForm>(Application());
  TRAlphaColorEditForm->SetGPColor(Cardinal(GetOrdValue()));
  // Only OK writes to the property; any other way of closing drops what was chosen, and the next
  // Edit loads over it.
  if (TRAlphaColorEditForm->ShowModal() == mrOk)
    SetOrdValue(TRAlphaColorEditForm->GPColor());
}

void TTRAlphaColorPropertyEditor::PropDrawName(TCanvas* ACanvas, const TRect& ARect, bool) {
  DefaultPropertyDrawName(this, ACanvas, ARect);
}

void TTRAlphaColorPropertyEditor::PropDrawValue(TCanvas* ACanvas, const TRect& ARect, bool ASelected) {
  // The value's colour straight from the property (its text would name the
  // same colour).
  if (!AllEqual())
    DefaultPropertyDrawValue(this, ACanvas, ARect);
  else
    TRDrawColorSwatchOf(TAlphaColor(Cardinal(GetOrdValue())), ACanvas, ARect, ASelected);
}

void TTRAlphaColorPropertyEditor::ListMeasureWidth(const String&, TCanvas* ACanvas, int& AWidth) {
  // As in the other editors, twice the text height makes room for the swatch beside the name.
  AWidth += 2 * ACanvas->TextHeight("M");
}

void TTRAlphaColorPropertyEditor::ListDrawValue(const String& Value, TCanvas* ACanvas, const TRect& ARect,
                                                bool ASelected) {
  TRDrawColorSwatch(Value, ACanvas, ARect, ASelected, true);
}

// ----------------------------------------------------------------- unit
namespace TRAlphaColorEditFormUnit {

void Register() {
  // Without these bitmaps the previews built on textures would throw while painting and show just
  // a cleared, framed swatch.
  TRGPEditorBitmaps_Register(kTRPackageModule);
  // No component class is given, so the editor is not tied to one; the same holds for the
  // registrations below.
  RegisterPropertyEditor(TypeInfo_TAlphaColor(), nullptr, "", PropertyEditorClass<TTRAlphaColorPropertyEditor>());
  RegisterPropertyEditor(TypeInfoOf<TGPHatchStyle>(), nullptr, "", PropertyEditorClass<TTRHatchedPropertyEditor>());
  RegisterPropertyEditor(TypeInfoOf<TGPWrapMode>(), nullptr, "", PropertyEditorClass<TTRWrapModePropertyEditor>());
  RegisterPropertyEditor(TypeInfoOf<TGPBrushType>(), nullptr, "", PropertyEditorClass<TTRBrushTypePropertyEditor>());
  RegisterPropertyEditor(TypeInfoOf<TGPDashStyle>(), nullptr, "", PropertyEditorClass<TTRDashStylePropertyEditor>());
  RegisterPropertyEditor(TypeInfoOf<TGPPenAlignment>(), nullptr, "",
                         PropertyEditorClass<TTRPenAlignmentPropertyEditor>());
  RegisterPropertyEditor(TypeInfoOf<TGPLineJoin>(), nullptr, "", PropertyEditorClass<TTRLineJoinPropertyEditor>());
  // Registered for this type rather than the GDI+ gradient mode, which is why its preview has to
  // handle the extra ordinal 4.
  RegisterPropertyEditor(TypeInfoOf<TQBGPLinerGradientBrushMode>(), nullptr, "",
                         PropertyEditorClass<TTRLinearGradientPropertyEditor>());
}

void Finalize() {
  // The variable is null if the dialog was never made or its owner has already destroyed it, so it
  // is not freed twice.
  if (TRAlphaColorEditForm)
    TRAlphaColorEditForm->Free();
  TRAlphaColorEditForm = nullptr;
}

}  // namespace TRAlphaColorEditFormUnit

namespace {
// The constant exists for its initializer, which hands both functions over while the module's
// static objects are set up, before any code asks for the editors.
const bool TRAlphaColorEditFormUnitJoined =
    TremsaJoinUnit(&TRAlphaColorEditFormUnit::Register, &TRAlphaColorEditFormUnit::Finalize);
}  // namespace
