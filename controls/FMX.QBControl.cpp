/*
 * Adapts integer, GDI-style drawing and control code to the floating-point FMX canvas.
 * TQBCanvasImpl wraps an FMX canvas, moves its matrix by half a pixel for as long as it lives and
 * puts the matrix back at the end; the image list and the canvas state saver count on that shift.
 * Pens, fonts and labels report edits through change callbacks, and the canvas copies their
 * settings when told to. The control base tracks the mouse and shares one lock with its property
 * objects, while the marker routine draws through the abstract canvas alone.
 */
#include "controls/FMX.QBControl.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/vcl/Resources.h"
#include "rtl/Filer.h"

// ================================================================ converters
namespace {
// Halves go to the even neighbour in the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
Integer QBRoundSingle(Single V) { return static_cast<Integer>(std::nearbyint(V)); }
}  // namespace

fmx::TPointF QBMakeMousePoint(Single X, Single Y) { return {X, Y}; }
TQBPoint QBMakePoint(const fmx::TPointF& P) { return {QBRoundSingle(P.X), QBRoundSingle(P.Y)}; }
fmx::TPointF QBMakePointF(Integer X, Integer Y) { return {static_cast<Single>(X), static_cast<Single>(Y)}; }
fmx::TPointF QBMakePointF(const TQBPoint& P) { return QBMakePointF(P.X, P.Y); }
fmx::TRectF QBMakeRectF(const TQBRect& R) { return QBMakeRectF(R.Left, R.Top, R.Right, R.Bottom); }
// Sorts the edges, so corners given in any order make a rectangle with Left <= Right and Top <=
// Bottom: (10, 0, 4, 5) becomes (4, 0, 10, 5).
fmx::TRectF QBMakeRectF(Integer ALeft, Integer ATop, Integer ARight, Integer ABottom) {
  return {static_cast<Single>(std::min(ALeft, ARight)), static_cast<Single>(std::min(ATop, ABottom)),
          static_cast<Single>(std::max(ALeft, ARight)), static_cast<Single>(std::max(ATop, ABottom))};
}

// Finds which pixels of a W x H local area can show on the canvas, by taking the canvas's corners
// back through the inverse matrix. For an 800 x 600 canvas moved by (-300, 0) and a 5000 x 400
// area, the corners span x 300..1100 and y 0..600, so APart is (299, 0, 1101, 400). On false there
// is nothing to draw.
bool QBCanvasPart(const fmx::TCanvas* ACanvas, Integer W, Integer H, TQBRect& APart) {
  APart = {0, 0, 0, 0};
  if (!ACanvas || W <= 0 || H <= 0)
    return false;
  const fmx::TMatrix& m = ACanvas->Matrix();
  // A zero or non-finite determinant means the matrix has no usable inverse, for example when a
  // scale is 0.
  const double det = double(m.m11) * m.m22 - double(m.m12) * m.m21;
  if (!std::isfinite(det) || det == 0)
    return false;
  // The canvas's corners taken back to local coordinates: (x, y) * M = (X, Y).
  double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
  const double cw = ACanvas->Width(), ch = ACanvas->Height();
  const std::pair<double, double> corners[] = {{0.0, 0.0}, {cw, 0.0}, {0.0, ch}, {cw, ch}};
  // All four corners are needed: under a rotation any of them may hold the smallest or largest
  // local coordinate.
  for (const auto& [X, Y] : corners) {
    const double dx = X - m.m31, dy = Y - m.m32;
    const double x = (dx * m.m22 - dy * m.m21) / det, y = (dy * m.m11 - dx * m.m12) / det;
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
  // Written as negated comparisons so that bounds left at their infinite start values, as NaN
  // coordinates leave them, fail too.
  if (!(x0 < x1) || !(y0 < y1))
    return false;
  // Clamps while still in double: a tiny scale gives local coordinates far beyond Integer, and
  // casting those first would be undefined.
  auto clip = [](double V, Integer Limit) { return static_cast<Integer>(std::clamp(V, 0.0, double(Limit))); };
  // One extra pixel on each side keeps antialiased edges and rounding from cutting the border of
  // the visible part.
  APart = {clip(std::floor(x0) - 1, W), clip(std::floor(y0) - 1, H), clip(std::ceil(x1) + 1, W),
           clip(std::ceil(y1) + 1, H)};
  // An area well outside the canvas has both edges clamped to the same value, 0 or the limit, and
  // so ends up empty.
  return APart.Left < APart.Right && APart.Top < APart.Bottom;
}

// ========================================================== TQBCustomControl
TQBCustomControl::TQBCustomControl(TComponent* AOwner) : fmx::TControl(AOwner) {
  // The callback goes through the virtual slot: an override is called.
  FLock = TQBLock::Create([this] { NotifyProp(); });
}

// The timer starts disabled and exists only from here on, which is why DoMouseLeave tests the
// pointer before stopping it.
void TQBCustomControl::AfterConstruction() {
  fmx::TControl::AfterConstruction();
  FMouseTimer = Create<TQBTimer>(this);
  FMouseTimer->SetEnabled(false);
  FMouseTimer->SetInterval(100);
  FMouseTimer->SetOnTimer(TNotifyEvent([this](TObject* Sender) { OnMouseTimer(Sender); }));
}

// Adds a "_Floats" entry to the streamed form beside the published properties. GQBHasFloats is
// asked once per call and decides whether the entry is written.
void TQBCustomControl::DefineProperties(TFiler* Filer) {
  fmx::TControl::DefineProperties(Filer);
  Filer->DefineProperty(
      "_Floats", [this](TReader* r) { GQBReadFloats(this, r); }, [this](TWriter* w) { GQBWriteFloats(this, w); },
      GQBHasFloats(this));
}

void TQBCustomControl::Assign(TPersistent* Source) {
  // Held until return on either path, so code taking the same lock does not meet a half-copied
  // control.
  auto section = FLock->WriteLock();
  if (dynamic_cast<TQBCustomControl*>(Source)) {
    GQBAssign(this, Source, true);
    return;
  }
  fmx::TControl::Assign(Source);
}

// Gives the last position seen by MouseMove, or (-1000, -1000) when the mouse is outside and the
// control is not contained, a point meant to hit nothing.
fmx::TPointF TQBCustomControl::GetMouseCursorPos() {
  if (IsContained() || FMouseIsIn)
    return FLastMousePos;
  return {-1000, -1000};
}

TQBPoint TQBCustomControl::GetIntegerMouseCursorPos() { return QBMakePoint(GetMouseCursorPos()); }

void TQBCustomControl::InvalidateIntRect(const TQBRect& ARect) { InvalidateRect(QBMakeRectF(ARect)); }

void TQBCustomControl::MouseMove(fmx::TShiftState Shift, Single X, Single Y) {
  fmx::TControl::MouseMove(Shift, X, Y);
  // At design time the position is left alone, so the form designer's mouse does not drive hover
  // effects.
  if (!ComponentState().Contains(csDesigning))
    FLastMousePos = {X, Y};
}

void TQBCustomControl::MouseWheel(fmx::TShiftState Shift, Integer WheelDelta, bool& Handled) {
  // The handlers get whole pixels, and (-1000, -1000) if the mouse is not considered inside. A
  // delta of 0 counts as up.
  const TQBPoint p = QBMakePoint(GetMouseCursorPos());
  if (WheelDelta < 0)
    Handled = DoMouseWheelDown(Shift, p);
  else
    Handled = DoMouseWheelUp(Shift, p);
  // Called last, so the base receives Handled as the up or down handler left it.
  fmx::TControl::MouseWheel(Shift, WheelDelta, Handled);
}

void TQBCustomControl::DoMouseEnter() {
  // Set before the base call and the event, so a handler asking for the cursor position gets
  // FLastMousePos and not the outside value.
  FMouseIsIn = true;
  fmx::TControl::DoMouseEnter();
  if (OnMouseEnter)
    OnMouseEnter(this);
}

void TQBCustomControl::DoMouseLeave() {
  // Cleared first: during the leave event GetMouseCursorPos already answers "outside", unless the
  // control is contained.
  FMouseIsIn = false;
  if (FMouseTimer)
    FMouseTimer->SetEnabled(false);
  fmx::TControl::DoMouseLeave();
  if (OnMouseLeave)
    OnMouseLeave(this);
}

FV_PUBLISHED(TQBCustomControl,
             .Prop("Visible", &TQBCustomControl::Visible, &TQBCustomControl::SetVisible).Default(true)
                 .Prop("Align", &TQBCustomControl::Align, &TQBCustomControl::SetAlign).Default(fmx::alNone)
                 .Prop("Anchors", &TQBCustomControl::Anchors, &TQBCustomControl::SetAnchors)
                 .Stored(&TQBCustomControl::IsAnchorsStored)
                 .Prop("OnResize", &TQBCustomControl::OnResize)
                 .Prop("OnMouseEnter", &TQBCustomControl::OnMouseEnter)
                 .Prop("OnMouseLeave", &TQBCustomControl::OnMouseLeave))

// ======================================================== appearance objects
void TTRDisplayPen::Assign(TPersistent* Source) {
  // The base copies kind and colour and reports the change once.
  if (auto* p = dynamic_cast<TTRDisplayPen*>(Source)) {
    // Written straight to the fields and ahead of the base call: the setters would each report a
    // change, and a listener called by the base must already see the new width and dash. A source
    // that is not a display pen leaves both as they were.
    FWidth = p->FWidth;
    FDash = p->FDash;
  }
  fmx::TBrush::Assign(Source);
}

void TTRDisplayPen::SetWidth(Integer Value) {
  // Setting the same value again reports nothing, so a listener that writes the value back does
  // not loop.
  if (Value == FWidth)
    return;
  FWidth = Value;
  Changed();
}

void TTRDisplayPen::SetDash(TQBStrokeDash Value) {
  if (Value == FDash)
    return;
  FDash = Value;
  Changed();
}

FV_PUBLISHED(TTRDisplayPen, .Prop("Width", &TTRDisplayPen::Width, &TTRDisplayPen::SetWidth).Default(1)
                                .Prop("Dash", &TTRDisplayPen::Dash, &TTRDisplayPen::SetDash).Default(qsdSolid)
                                .Prop("OnChange", &fmx::TBrush::OnChanged))
FV_PUBLISHED(TTRDisplayBrush, .Prop("OnChange", &fmx::TBrush::OnChanged))

void TTRDisplayFont::Assign(TPersistent* Source) {
  // The base copies family, size and style and reports the change once.
  if (auto* f = dynamic_cast<TTRDisplayFont*>(Source))
    FColor = f->FColor;
  // Comes after the colour is copied, so listeners see the complete font.
  fmx::TFont::Assign(Source);
}

void TTRDisplayFont::SetColor(TAlphaColor Value) {
  if (Value == FColor)
    return;
  FColor = Value;
  Changed();
}

FV_PUBLISHED(TTRDisplayFont, .Prop("Color", &TTRDisplayFont::Color, &TTRDisplayFont::SetColor).Type(TypeInfo_TAlphaColor()))

TQBOptionalPenProperty::TQBOptionalPenProperty(TPersistent* AOwner, const Ref<IQBLock>& ALock, TNotify AOnChange)
    : TQBOptionalVisibilityProperty(AOwner, ALock, AOnChange),
      FPen(Create<TTRDisplayPen>(fmx::bkSolid, static_cast<TColor>(0xFF000000u))) {
  // The base was given a copy of AOnChange, not a moved one, because it is needed again here.
  // Edits inside the pen then call it directly; with an empty callback the pen stays silent.
  if (AOnChange)
    FPen->OnChanged = TNotifyEvent(std::function<void(TObject*)>(AOnChange));
}

FV_PUBLISHED(TQBOptionalPenProperty, .Prop("Pen", [](const TQBOptionalPenProperty& p) { return p.Pen(); },
                                           &TQBOptionalPenProperty::SetPen))

TTRBasicOptionalLabel::TTRBasicOptionalLabel(TPersistent* AOwner, const Ref<IQBLock>& ALock, TNotify AOnChange)
    : TQBPersistentNotify(AOwner, ALock, std::move(AOnChange)), FFont(Create<TTRDisplayFont>()) {
  // The defaults are set before OnChanged is connected, so building a label sends no notification.
  FFont->SetFamily("Arial");
  FFont->SetUniSize(8);
  FFont->SetColor(0xFFFFFFFF);
  FFont->OnChanged = TNotifyEvent([this](TObject* Sender) { FontChanged(Sender); });
}

void TTRBasicOptionalLabel::SetFont(TTRDisplayFont* Value) {
  // Copies into the label's own font object; Value stays with the caller, and the OnChanged hook
  // set in the constructor stays in place.
  FFont->Assign(Value);
  NotifyProp();
}

FV_PUBLISHED(TTRBasicOptionalLabel,
             .Prop("Font", [](const TTRBasicOptionalLabel& l) { return l.Font(); }, &TTRBasicOptionalLabel::SetFont)
                 .Prop("Visible", &TTRBasicOptionalLabel::Visible, &TTRBasicOptionalLabel::SetVisible)
                 .Default(true))
FV_PUBLISHED(TTROptionalLabel, .Prop("Text", &TTROptionalLabel::Text, &TTROptionalLabel::SetText))

// ============================================================ TQBCanvasImpl
Integer TQBCanvasFontImpl::GetSize() { return QBRoundSingle(FCanvas->Font()->Size()); }

TQBCanvasImpl::TQBCanvasImpl(fmx::TCanvas* ACanvas)
    : FCanvas(ACanvas),
      FPen(std::make_unique<TQBCanvasPenImpl>(ACanvas)),
      FBrush(std::make_unique<TQBCanvasBrushImpl>(ACanvas)),
      FFont(std::make_unique<TQBCanvasFontImpl>(this, ACanvas)),
      FMatrix(ACanvas->Matrix()) {
  // FMatrix keeps the untouched matrix for the restore at the end. The half pixel is taken from
  // the translation, which applies last, so the shift is half a canvas unit whatever the scale.
  fmx::TMatrix m = FMatrix;
  m.m31 -= 0.5f;
  m.m32 -= 0.5f;
  FCanvas->SetMatrix(m);
}

void TQBCanvasImpl::BeforeDestruction() {
  // Undoes the half-pixel shift, so the FMX canvas must still exist when the last reference to
  // this wrapper goes.
  FCanvas->SetMatrix(FMatrix);
  TQBCanvas::BeforeDestruction();
}

Integer TQBCanvasImpl::GetStrokeThickness() { return QBRoundSingle(FCanvas->StrokeThickness()); }

// Outlines the unit square centred on (X, Y) with the current stroke, whatever colour is passed: X
// = 5 spans 4.5 to 5.5.
void TQBCanvasImpl::SetPixel(Integer X, Integer Y, TColor) {
  const Single x = static_cast<Single>(X), y = static_cast<Single>(Y);
  FCanvas->DrawRect(fmx::RectF(x - 0.5f, y - 0.5f, x + 0.5f, y + 0.5f), 0, 0, 1);
}

void TQBCanvasImpl::Ellipse(const TQBRect& R) { Ellipse(R.Left, R.Top, R.Right, R.Bottom); }

void TQBCanvasImpl::Ellipse(Integer X1, Integer Y1, Integer X2, Integer Y2) {
  // GDI leaves out the right and bottom edge, hence the - 1: (0, 0, 10, 10) is outlined from 0 to
  // 9. The fill comes first so that the outline lies on top of it.
  const fmx::TRectF r = QBMakeRectF(X1, Y1, X2 - 1, Y2 - 1);
  FCanvas->FillEllipse(r, 1);
  FCanvas->DrawEllipse(r, 1);
}

void TQBCanvasImpl::Rectangle(const TQBRect& R) { Rectangle(R.Left, R.Top, R.Right, R.Bottom); }

void TQBCanvasImpl::Rectangle(Integer X1, Integer Y1, Integer X2, Integer Y2) {
  // Same edge rule and same order as Ellipse; callers pass right and bottom one past the last
  // pixel.
  const fmx::TRectF r = QBMakeRectF(X1, Y1, X2 - 1, Y2 - 1);
  FCanvas->FillRect(r, 0, 0, 1);
  FCanvas->DrawRect(r, 0, 0, 1);
}

void TQBCanvasImpl::FillRect(const TQBRect& R) {
  FCanvas->FillRect(QBMakeRectF(R.Left + 1, R.Top + 1, R.Right, R.Bottom), 0, 0, 1);
}

void TQBCanvasImpl::Polygon(const std::vector<TQBPoint>& Points) {
  std::vector<fmx::TPointF> pts;
  pts.reserve(Points.size());
  for (const TQBPoint& p : Points)
    pts.push_back(QBMakePointF(p));
  FCanvas->FillPolygon(pts, 1);
  FCanvas->DrawPolygon(pts, 1);
}

void TQBCanvasImpl::LineTo(Integer X, Integer Y) {
  const fmx::TPointF to = QBMakePointF(X, Y);
  FCanvas->DrawLine(FPosition, to, 1);
  // The pen position lives in this wrapper, not in the FMX canvas. Moving it after each line lets
  // successive calls chain into a path.
  FPosition = to;
}

TQBSize TQBCanvasImpl::TextExtent(const String& Text) {
  // The rectangle is both the layout limit and the result: MeasureText shrinks it to the text.
  // With wrapping off, only its size matters, so the vertical centring does not affect the answer.
  fmx::TRectF r = fmx::RectF(0, 0, 10000, 20);
  FCanvas->MeasureText(r, Text, false, fmx::taLeading, fmx::taCenter);
  return {QBRoundSingle(r.Width()), QBRoundSingle(r.Height())};
}

Integer TQBCanvasImpl::TextWidth(const String& Text) { return QBRoundSingle(FCanvas->TextWidth(Text)); }
Integer TQBCanvasImpl::TextHeight(const String& Text) { return QBRoundSingle(FCanvas->TextHeight(Text)); }

// Text is painted with the canvas's fill brush, so its kind and colour are borrowed for the font
// colour and put back afterwards, as is the matrix.
void TQBCanvasImpl::TextOut(Integer X, Integer Y, const String& Text) {
  const fmx::TMatrix savedMatrix = FCanvas->Matrix();
  const fmx::TBrushKind savedKind = FCanvas->Fill()->Kind();
  const fmx::TAlphaColor savedColor = FCanvas->Fill()->Color();
  const Single x = static_cast<Single>(X), y = static_cast<Single>(Y);
  if (FFontAngle != 0) {
    // Turned about the text's top left corner (X, Y).
    const fmx::TMatrix t1 = fmx::TMatrix::CreateTranslation(-x, -y);
    // FFontAngle counts against the direction of CreateRotation: 90 becomes 270 degrees, or 3 * pi
    // / 2 radians.
    const fmx::TMatrix r =
        fmx::TMatrix::CreateRotation(static_cast<Single>((360 - FFontAngle) * M_PI / 180.0));
    const fmx::TMatrix t2 = fmx::TMatrix::CreateTranslation(x, y);
    // Read from left to right: move the corner to the origin, turn, move back, then apply the
    // canvas's own matrix. Another order would swing the text around some other point.
    FCanvas->SetMatrix(t1 * (r * t2) * savedMatrix);
  }
  FCanvas->Fill()->SetKind(fmx::bkSolid);
  FCanvas->Fill()->SetColor(static_cast<fmx::TAlphaColor>(FFontColor));
  // The far corner at 10000 just leaves room; with wrapping off the text stays on its line.
  FCanvas->FillText(fmx::RectF(x, y, 10000, 10000), Text, false, 1, fmx::taLeading, fmx::taLeading);
  FCanvas->SetMatrix(savedMatrix);
  FCanvas->Fill()->SetKind(savedKind);
  FCanvas->Fill()->SetColor(savedColor);
}

void TQBCanvasImpl::ExcludeClipRect(Integer ALeft, Integer ATop, Integer ARight, Integer ABottom) {
  FCanvas->ExcludeClipRect(fmx::RectF(static_cast<Single>(ALeft), static_cast<Single>(ATop),
                                      static_cast<Single>(ARight), static_cast<Single>(ABottom)));
}

void TQBCanvasImpl::SelectClipRgn(NativeUInt) {
  FCanvas->IntersectClipRect(
      fmx::RectF(0, 0, static_cast<Single>(FCanvas->Width()), static_cast<Single>(FCanvas->Height())));
}

void TQBCanvasImpl::SetFromDisplayPen(TPersistent* AValue) {
  FCanvas->Stroke()->Assign(AValue);
  // Width and dash belong to the FMX canvas, not to its stroke brush, so Assign cannot carry them.
  // A plain brush keeps the current ones. The cast needs TQBStrokeDash and fmx::TStrokeDash to
  // number their styles alike.
  if (auto* pen = dynamic_cast<TTRDisplayPen*>(AValue)) {
    FCanvas->SetStrokeThickness(static_cast<Single>(pen->Width()));
    FCanvas->SetStrokeDash(static_cast<fmx::TStrokeDash>(pen->Dash()));
  }
}

void TQBCanvasImpl::SetFromDisplayBrush(TPersistent* AValue) { FCanvas->Fill()->Assign(AValue); }

void TQBCanvasImpl::SetFromDisplayFont(TPersistent* AValue) {
  FCanvas->Font()->Assign(AValue);
  // The colour is kept in the wrapper for TextOut, which puts it into the fill brush.
  if (auto* font = dynamic_cast<TTRDisplayFont*>(AValue))
    SetFontColor(static_cast<TColor>(font->Color()));
  // Any text angle is dropped here, so set the angle after the font.
  FFontAngle = 0;
}

// ============================================================ TQBCanvasSave
TQBCanvasSave::TQBCanvasSave(TQBCanvas* ACanvas) : FCanvas(dynamic_cast<TQBCanvasImpl*>(ACanvas)) {
  if (!FCanvas)
    throw EInvalidCast("A canvas state is saved from an FMX canvas implementation only");
  FSaveState = FCanvas->FMXCanvas()->SaveState();
}

void TQBCanvasSave::BeforeDestruction() {
  Reset();
  TInterfacedObject::BeforeDestruction();
}

// Restores the saved canvas state, then sets the matrix anew from the wrapper's creation matrix
// with the constructor's half-pixel shift. A matrix changed between creating the wrapper and
// saving therefore does not come back. It also runs at release.
void TQBCanvasSave::Reset() {
  fmx::TCanvas* c = FCanvas->FMXCanvas();
  c->RestoreState(FSaveState);
  fmx::TMatrix m = FCanvas->CreationMatrix();
  m.m31 -= 0.5f;
  m.m32 -= 0.5f;
  c->SetMatrix(m);
}

// ============================================================= TQBImageList
void TQBImageList::Clear() {
  // With FCount at 0, CheckSlot and Draw refuse every index before they touch the missing strip.
  FBitmap.reset();
  FCount = 0;
}

namespace {
// Built byte by byte, so neither the alignment of p nor the machine's byte order matters: 28 00 00
// 00 in hex gives 40.
std::uint32_t QBImageListLE32(const Byte* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
}  // namespace

// Loads one wide strip of images from a bitmap resource, which holds a DIB without the file
// header. The old strip is cleared first, so after a failure the list is empty. The header is
// checked by hand, a file header is put in front, and the FMX reader decodes the result.
bool TQBImageList::LoadResourceBitmap(NativeUInt, const String& AName, TColor) {
  Clear();
  if (FWidth <= 0)
    throw EInvalidOperation("The image list's width must be above 0 to load " + AName);
  const std::string_view dib = vcl::LoadResource(AName);
  const auto* p = reinterpret_cast<const Byte*>(dib.data());
  auto bad = [&](const String& why) { return EInvalidGraphic("Bitmap resource " + AName + ": " + why); };
  // The fixed header fields read below end at byte 36, so this check must come before any of them.
  if (dib.size() < 40)
    throw bad("truncated header");
  const std::uint32_t headerSize = QBImageListLE32(p);
  if (headerSize < 40 || headerSize > dib.size())
    throw bad("not a bitmap header");
  const Integer width = static_cast<Integer>(QBImageListLE32(p + 4));
  const Integer height = static_cast<Integer>(QBImageListLE32(p + 8));
  const int bits = p[14] | (p[15] << 8);
  const std::uint32_t compression = QBImageListLE32(p + 16);
  std::uint32_t colours = QBImageListLE32(p + 32);
  if (width <= 0 || height == 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
    throw bad("unsupported size or depth");
  // A colour count of 0 stands for the full palette: 256 entries at 8 bits, 16 at 4 bits.
  if (colours == 0 && bits <= 8)
    colours = 1u << bits;
  if (colours > 256)
    throw bad("too many colours");
  // Where the pixels start, counted from the DIB's first byte: header, then 4 bytes per palette
  // entry.
  std::uint64_t offset = headerSize + 4ull * colours;
  if (compression == 3 && headerSize == 40)
    offset += 12;  // the colour masks follow the header
  // Rows are padded to 4 bytes: 10 pixels at 24 bits are 240 bits, which round up to 8 words or 32
  // bytes. The 64-bit sum keeps a huge width from overflowing.
  const std::uint64_t rowBytes = ((static_cast<std::uint64_t>(width) * bits + 31) / 32) * 4;
  // In 64 bits: the most negative height has no positive Integer.
  const std::uint64_t rows = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(height)));
  const std::uint64_t need = offset + rowBytes * rows;
  // Only uncompressed pixels have a size known in advance; other kinds are left for the reader to
  // judge.
  if (compression == 0 && need > dib.size())
    throw bad("truncated pixels");
  // A file header with the true sizes in front of the resource, then the
  // image reader decodes it.
  std::vector<Byte> file(14 + dib.size());
  // The file header holds the total size at byte 2 and the pixel offset at byte 10, both
  // little-endian; the remaining bytes stay 0 from the vector. A 24-bit image with a 40-byte
  // header and no palette has its pixels at 54.
  const std::uint32_t fileSize = static_cast<std::uint32_t>(file.size());
  const std::uint32_t bitsOffset = static_cast<std::uint32_t>(14 + offset);
  file[0] = 'B';
  file[1] = 'M';
  for (int i = 0; i < 4; ++i) {
    file[2 + i] = static_cast<Byte>(fileSize >> (8 * i));
    file[10 + i] = static_cast<Byte>(bitsOffset >> (8 * i));
  }
  std::memcpy(file.data() + 14, dib.data(), dib.size());
  std::unique_ptr<fmx::TBitmap, TObjectFree> strip(Create<fmx::TBitmap>());
  try {
    strip->LoadFromBytes(file);
  } catch (Exception&) {
    // Turns any reader error into one that names the resource.
    throw bad("cannot be decoded");
  }
  FBitmap = std::move(strip);
  // Whole images only: a strip 100 wide with images 16 wide holds 6, and the last 4 columns are
  // not used.
  FCount = FBitmap->Width() / FWidth;
  return true;
}

// Guards the row copies below. The index test comes first because it also covers a list with no
// strip, where FCount is 0. The image must match exactly, since FWidth serves as its row length,
// and the strip must be high enough for every row read.
void TQBImageList::CheckSlot(Integer Index, const fmx::TBitmap* Image) const {
  if (Index < 0 || Index >= FCount)
    throw ERangeError("Image index " + std::to_string(Index) + " outside 0.." + std::to_string(FCount - 1));
  if (!Image || Image->Width() != FWidth || Image->Height() != FHeight)
    throw EInvalidOperation("The image must be " + std::to_string(FWidth) + " x " + std::to_string(FHeight));
  if (FBitmap->Height() < FHeight)
    throw EInvalidOperation("The strip is lower than its images");
}

void TQBImageList::GetBitmap(Integer Index, fmx::TBitmap* Image) {
  CheckSlot(Index, Image);
  // Offsets count pixels, the copy length bytes. In a strip 64 wide with images 16 wide, row 3 of
  // image 2 starts at 3 * 64 + 2 * 16 = 224.
  for (Integer y = 0; y < FHeight; ++y)
    std::memcpy(Image->Bits() + static_cast<std::size_t>(y) * FWidth,
                FBitmap->Bits() + static_cast<std::size_t>(y) * FBitmap->Width() + static_cast<std::size_t>(Index) * FWidth,
                static_cast<std::size_t>(FWidth) * 4);
}

void TQBImageList::ReplaceMasked(Integer Index, fmx::TBitmap* NewImage, TColor) {
  CheckSlot(Index, NewImage);
  // The copy of GetBitmap in reverse: the slot's pixels are overwritten outright, alpha included,
  // whichever colour is passed.
  for (Integer y = 0; y < FHeight; ++y)
    std::memcpy(FBitmap->Bits() + static_cast<std::size_t>(y) * FBitmap->Width() + static_cast<std::size_t>(Index) * FWidth,
                NewImage->Bits() + static_cast<std::size_t>(y) * FWidth, static_cast<std::size_t>(FWidth) * 4);
}

void TQBImageList::Draw(TQBCanvas* Canvas, Integer X, Integer Y, Integer Index) {
  // Unlike GetBitmap, a bad index or an empty list draws nothing and raises no error.
  if (!FBitmap || Index < 0 || Index >= FCount)
    return;
  auto* c = dynamic_cast<fmx::TCanvas*>(Canvas->GetCanvas());
  if (!c)
    return;
  const Single x = static_cast<Single>(X), y = static_cast<Single>(Y);
  // The source is the image's slice of the strip: index 2 at width 16 covers 32 to 48. The 0.5
  // added to the target cancels the wrapper's half-pixel shift at scale 1, so the pixels are not
  // blurred.
  c->DrawBitmap(FBitmap.get(),
                fmx::RectF(static_cast<Single>(Index * FWidth), 0, static_cast<Single>((Index + 1) * FWidth),
                           static_cast<Single>(FHeight)),
                fmx::RectF(x + 0.5f, y + 0.5f, x + FWidth + 0.5f, y + FHeight + 0.5f), 1, false);
}

// =================================================================== markers
void TRDisplayMarkerDrawSize(TQBCanvas* Canvas, Integer X, Integer Y, TTRDisplayMarkerShape Shape, Cardinal Size,
                             Integer Extra, bool Transposed) {
  // For a chart with its axes exchanged. The symmetric shapes need only the swapped centre;
  // triangles and single lines also pick another direction in the switch.
  if (Transposed)
    std::swap(X, Y);
  const Integer R = static_cast<Integer>(Size) + Extra;
  // Rt and B lie one past the last pixel, as Ellipse and Rectangle expect: X = 10 with R = 3 gives
  // 7 and 14, outlined from 7 to 13.
  const Integer L = X - R, T = Y - R, Rt = X + R + 1, B = Y + R + 1;
  auto line = [&](Integer x1, Integer y1, Integer x2, Integer y2) {
    Canvas->MoveTo(x1, y1);
    Canvas->LineTo(x2, y2);
  };
  // Extra is taken off the far end again: with Y = 10, Size 3 and Extra 1, R is 4 and the upright
  // runs from 6 to 14.
  auto plus = [&] {
    line(X, T, X, B - Extra);
    line(L, Y, Rt - Extra, Y);
  };
  auto cross = [&] {
    line(L, T, Rt - Extra, B - Extra);
    line(Rt - 1, T, L - 1 + Extra, B - Extra);
  };
  // The four triangles: apex then the two base corners.
  auto up = [&] {
    // With Extra 0 the apex sits on the marked point and the body hangs 2 * R away from it: at
    // (10, 10) with R = 4 the corners are (10, 10), (6, 18) and (14, 18).
    Canvas->Polygon({QBMakePoint(X, Y - Extra), QBMakePoint(X - R, Y + 2 * R - Extra), QBMakePoint(X + R, Y + 2 * R - Extra)});
  };
  auto down = [&] {
    Canvas->Polygon({QBMakePoint(X, Y + Extra), QBMakePoint(X - R, Y - 2 * R + Extra), QBMakePoint(X + R, Y - 2 * R + Extra)});
  };
  auto left = [&] {
    Canvas->Polygon({QBMakePoint(X - Extra, Y), QBMakePoint(X + 2 * R - Extra, Y - R), QBMakePoint(X + 2 * R - Extra, Y + R)});
  };
  auto right = [&] {
    Canvas->Polygon({QBMakePoint(X + Extra, Y), QBMakePoint(X - 2 * R + Extra, Y - R), QBMakePoint(X - 2 * R + Extra, Y + R)});
  };
  // A value outside the listed shapes draws nothing.
  switch (static_cast<int>(Shape)) {
    case dmsPoint: Canvas->SetPixel(X, Y, Canvas->GetPen()->GetColor()); break;
    case dmsCircle: Canvas->Ellipse(QBMakeRect(L, T, Rt, B)); break;
    case dmsSquare: Canvas->Rectangle(QBMakeRect(L, T, Rt, B)); break;
    case dmsDiamond:
      // Polygon uses its points as given, without the - 1 of Rectangle, so it is taken off here to
      // keep all four corners R away from the centre.
      Canvas->Polygon({QBMakePoint(X, T), QBMakePoint(L, Y), QBMakePoint(X, B - 1), QBMakePoint(Rt - 1, Y)});
      break;
    case dmsPlus: plus(); break;
    case dmsCross: cross(); break;
    case dmsStar:
      plus();
      cross();
      break;
    case dmsTriangleUp: Transposed ? left() : up(); break;
    case dmsTriangleDown: Transposed ? right() : down(); break;
    case dmsTriangleLeft: Transposed ? down() : left(); break;
    case dmsTriangleRight: Transposed ? up() : right(); break;
    case dmsHorizontalLine:
      if (Transposed)
        line(X, T, X, B - Extra);
      else
        line(L, Y, Rt - Extra, Y);
      break;
    case dmsVerticalLine:
      if (Transposed)
        line(L, Y, Rt - Extra, Y);
      else
        line(X, T, X, B - Extra);
      break;
    default: break;
  }
}
