// The drawing wrapper's objects over the graphics library, and its bridges
// to the class library's canvases and bitmaps.
#include <QImage>
#include <QPainter>

#include <algorithm>

#include "platform/gdiplus/GdiPlusQt.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Resources.h"
#include "platform/vcl/VclQt.h"
#include "signal/ui/Paintwrap.h"

String GPStatusText(GpStatus AStatus) {
  static const char* const names[] = {"Ok", "GenericError", "InvalidParameter", "OutOfMemory", "ObjectBusy",
                                      "InsufficientBuffer", "NotImplemented", "Win32Error", "WrongState", "Aborted",
                                      "FileNotFound", "ValueOverflow", "AccessDenied", "UnknownImageFormat",
                                      "FontFamilyNotFound", "FontStyleNotFound", "NotTrueTypeFont",
                                      "UnsupportedGdiplusVersion", "GdiplusNotInitialized", "PropertyNotFound",
                                      "PropertyNotSupported"};
  const int i = int(AStatus);
  return i >= 0 && i < int(std::size(names)) ? names[i] : "Status " + std::to_string(i);
}

void GPCheck(GpStatus AStatus, const char* AWhat) {
  if (AStatus != GpStatus::Ok)
    throw EGPException(AStatus, String(AWhat) + ": " + GPStatusText(AStatus));
}

namespace {

void CheckFile(GpStatus s, const char* what, const String& file) {
  if (s != GpStatus::Ok)
    throw EGPException(s, String(what) + " \"" + file + "\": " + GPStatusText(s));
}

template <class T>
T* Need(T* p, const char* what) {
  if (!p)
    throw EGPException(GpStatus::InvalidParameter, String(what) + ": " + GPStatusText(GpStatus::InvalidParameter));
  return p;
}

gdiplus::GpMatrix& MatrixOf(IGPMatrix* m) { return Need(m, "Matrix")->GetMatrix(); }
const gdiplus::GpBrush* BrushOf(IGPBrush* b) { return Need(b, "Brush")->GetNativeBrush(); }
const gdiplus::GpPen* PenOf(IGPPen* p) { return Need(p, "Pen")->GetNativePen(); }
const gdiplus::GpFont* FontOf(IGPFont* f) { return Need(f, "Font")->GetNativeFont(); }
gdiplus::GpBitmap* ImageOf(IGPImage* i) { return Need(i, "Image")->GetNativeImage(); }
gdiplus::GpGraphics* GraphicsOf(std::unique_ptr<gdiplus::GpGraphics>& g) {
  if (!g)
    GPCheck(GpStatus::WrongState, "Graphics");
  return g.get();
}

// A canvas of the class library: its own painter, taken for each call. On
// targets that allow it the graphics keeps its state on the painter between
// its calls; the target gives the painter back before the canvas draws.
class CanvasSurface final : public gdiplus::GpSurface {
public:
  explicit CanvasSurface(TCanvas* c) : Canvas(c) {}
  ~CanvasSurface() override {
    if (KeptOn)
      KeptOn->ReturnGuest();
  }
  bool Keep(QPainter* p, QTransform& base) override {
    TCanvasTarget* t = Canvas->Target();
    if (!t || !t->KeepsGuestState())
      return false;
    if (KeptOn != t || t->Guest() != this) {
      // Another guest's state goes first; the painter is saved as found.
      t->ReturnGuest();
      KeptBase = p->transform();
      p->save();
      t->SetGuest(this, [this, p] {
        p->restore();
        KeptOn = nullptr;
      });
      KeptOn = t;
    }
    base = KeptBase;
    return true;
  }
  QPainter* Begin() override {
    TCanvasTarget* t = Canvas->Target();
    return t ? t->Begin() : nullptr;
  }
  void End(QPainter* p) override {
    if (TCanvasTarget* t = Canvas->Target())
      t->End(p);
  }
  // Targets that move their strokes draw through a flip.
  bool Flipped() const override {
    TCanvasTarget* t = Canvas->Target();
    return t && t->StrokeShiftY() != 0;
  }
  TCanvas* Canvas;
  TCanvasTarget* KeptOn = nullptr;  // whose painter holds this graphics' state
  QTransform KeptBase;
};

}  // namespace

TGPRectF GPInflateRectF(const TGPRectF& R, Single DX, Single DY) {
  TGPRectF r{R.X - DX, R.Y - DY, R.Width + 2 * DX, R.Height + 2 * DY};
  if (r.Width < 0) {
    r.X += r.Width / 2;
    r.Width = 0;
  }
  if (r.Height < 0) {
    r.Y += r.Height / 2;
    r.Height = 0;
  }
  return r;
}

// -------------------------------------------------------------------- matrix
void TGPMatrix::GetElements(Single (&AElements)[6]) { std::copy(FMatrix.M, FMatrix.M + 6, AElements); }
void TGPMatrix::SetElements(Single M11, Single M12, Single M21, Single M22, Single DX, Single DY) {
  FMatrix = gdiplus::GpMatrix(M11, M12, M21, M22, DX, DY);
}
void TGPMatrix::Translate(Single DX, Single DY, TGPMatrixOrder Order) { FMatrix.Translate(DX, DY, gdiplus::MatrixOrder(Order)); }
void TGPMatrix::Scale(Single SX, Single SY, TGPMatrixOrder Order) { FMatrix.Scale(SX, SY, gdiplus::MatrixOrder(Order)); }
void TGPMatrix::Rotate(Single Angle, TGPMatrixOrder Order) { FMatrix.Rotate(Angle, gdiplus::MatrixOrder(Order)); }
void TGPMatrix::Multiply(IGPMatrix* AMatrix, TGPMatrixOrder Order) {
  FMatrix.Multiply(MatrixOf(AMatrix), gdiplus::MatrixOrder(Order));
}
void TGPMatrix::Invert() { GPCheck(FMatrix.Invert(), "Matrix invert"); }

// ------------------------------------------------------------------- brushes
TGPSolidBrush::TGPSolidBrush(TGPColor AColor) { FBrush = std::make_unique<gdiplus::GpSolidBrush>(AColor); }
TGPColor TGPSolidBrush::GetColor() const { return static_cast<const gdiplus::GpSolidBrush&>(*FBrush).Color; }
void TGPSolidBrush::SetColor(TGPColor AColor) { static_cast<gdiplus::GpSolidBrush&>(*FBrush).Color = AColor; }

TGPHatchBrush::TGPHatchBrush(TGPHatchStyle AStyle, TGPColor AForeColor, TGPColor ABackColor) {
  std::unique_ptr<gdiplus::GpHatchBrush> b;
  GPCheck(gdiplus::GpHatchBrush::Create(int(AStyle), AForeColor, ABackColor, b), "Hatch brush");
  FBrush = std::move(b);
}

TGPLinearGradientBrush::TGPLinearGradientBrush(const TGPRectF& R, TGPColor AColor1, TGPColor AColor2,
                                               TGPLinearGradientMode AMode) {
  std::unique_ptr<gdiplus::GpLinearGradientBrush> b;
  GPCheck(gdiplus::GpLinearGradientBrush::Create(R, AColor1, AColor2, gdiplus::LinearGradientMode(AMode), b), "Linear gradient brush");
  FBrush = std::move(b);
}
TGPLinearGradientBrush::TGPLinearGradientBrush(const TGPPointF& P1, const TGPPointF& P2, TGPColor AColor1,
                                               TGPColor AColor2) {
  std::unique_ptr<gdiplus::GpLinearGradientBrush> b;
  GPCheck(gdiplus::GpLinearGradientBrush::Create(P1, P2, AColor1, AColor2, b), "Linear gradient brush");
  FBrush = std::move(b);
}
TGPLinearGradientBrush* TGPLinearGradientBrush::SetInterpolationColors(
    const std::vector<TGPInterpolationColor>& AColors) {
  GPCheck(static_cast<gdiplus::GpLinearGradientBrush&>(*FBrush).SetInterpolationColors(AColors.data(), int(AColors.size())),
          "Interpolation colours");
  return this;
}
TGPLinearGradientBrush* TGPLinearGradientBrush::SetBlend(const std::vector<TGPBlend>& ABlend) {
  GPCheck(static_cast<gdiplus::GpLinearGradientBrush&>(*FBrush).SetBlend(ABlend.data(), int(ABlend.size())), "Blend");
  return this;
}
TGPLinearGradientBrush* TGPLinearGradientBrush::SetWrapMode(TGPWrapMode AMode) {
  GPCheck(static_cast<gdiplus::GpLinearGradientBrush&>(*FBrush).SetWrapMode(gdiplus::WrapMode(AMode)), "Wrap mode");
  return this;
}

TGPPathGradientBrush::TGPPathGradientBrush(const std::vector<TGPPointF>& APoints, TGPWrapMode AWrapMode) {
  std::unique_ptr<gdiplus::GpPathGradientBrush> b;
  GPCheck(gdiplus::GpPathGradientBrush::Create(APoints.data(), int(APoints.size()), gdiplus::WrapMode(AWrapMode), b),
          "Path gradient brush");
  FBrush = std::move(b);
}
TGPPathGradientBrush* TGPPathGradientBrush::SetCenterColor(TGPColor AColor) {
  static_cast<gdiplus::GpPathGradientBrush&>(*FBrush).Center = AColor;
  return this;
}
TGPPathGradientBrush* TGPPathGradientBrush::SetSurroundColors(const std::vector<TGPColor>& AColors) {
  GPCheck(static_cast<gdiplus::GpPathGradientBrush&>(*FBrush).SetSurroundColors(AColors.data(), int(AColors.size())),
          "Surround colours");
  return this;
}
TGPPathGradientBrush* TGPPathGradientBrush::SetCenterPointF(const TGPPointF& APoint) {
  static_cast<gdiplus::GpPathGradientBrush&>(*FBrush).CenterPoint = APoint;
  return this;
}

TGPTextureBrush::TGPTextureBrush(IGPImage* AImage, TGPWrapMode AWrapMode) {
  std::unique_ptr<gdiplus::GpTextureBrush> b;
  GPCheck(gdiplus::GpTextureBrush::Create(ImageOf(AImage), gdiplus::WrapMode(AWrapMode), b), "Texture brush");
  FBrush = std::move(b);
}
TGPTextureBrush* TGPTextureBrush::TranslateTransform(Single DX, Single DY, TGPMatrixOrder Order) {
  FBrush->Transform.Translate(DX, DY, gdiplus::MatrixOrder(Order));
  return this;
}
TGPTextureBrush* TGPTextureBrush::ScaleTransform(Single SX, Single SY, TGPMatrixOrder Order) {
  FBrush->Transform.Scale(SX, SY, gdiplus::MatrixOrder(Order));
  return this;
}

// ---------------------------------------------------------------------- pens
TGPPen::TGPPen(TGPColor AColor, Single AWidth) { GPCheck(gdiplus::GpPen::Create(AColor, AWidth, FPen), "Pen"); }
TGPPen::TGPPen(IGPBrush* ABrush, Single AWidth) { GPCheck(gdiplus::GpPen::Create(BrushOf(ABrush), AWidth, FPen), "Pen"); }
IGPPen* TGPPen::SetColor(TGPColor AColor) {
  GPCheck(FPen->SetColor(AColor), "Pen colour");
  return this;
}
IGPPen* TGPPen::SetWidth(Single AWidth) {
  GPCheck(FPen->SetWidth(AWidth), "Pen width");
  return this;
}
IGPPen* TGPPen::SetBrush(IGPBrush* ABrush) {
  GPCheck(FPen->SetBrush(BrushOf(ABrush)), "Pen brush");
  return this;
}
IGPPen* TGPPen::SetDashStyle(TGPDashStyle AStyle) {
  GPCheck(FPen->SetDashStyle(gdiplus::DashStyle(AStyle)), "Dash style");
  return this;
}
IGPPen* TGPPen::SetDashPattern(const std::vector<Single>& APattern) {
  GPCheck(FPen->SetDashPattern(APattern.data(), int(APattern.size())), "Dash pattern");
  return this;
}
IGPPen* TGPPen::SetDashOffset(Single AOffset) {
  GPCheck(FPen->SetDashOffset(AOffset), "Dash offset");
  return this;
}
IGPPen* TGPPen::SetLineJoin(TGPLineJoin AJoin) {
  GPCheck(FPen->SetLineJoin(gdiplus::LineJoin(AJoin)), "Line join");
  return this;
}
IGPPen* TGPPen::SetMiterLimit(Single ALimit) {
  GPCheck(FPen->SetMiterLimit(ALimit), "Miter limit");
  return this;
}
IGPPen* TGPPen::SetCompoundArray(const std::vector<Single>& AValues) {
  GPCheck(FPen->SetCompoundArray(AValues.data(), int(AValues.size())), "Compound array");
  return this;
}
IGPPen* TGPPen::SetAlignment(TGPPenAlignment AAlignment) {
  GPCheck(FPen->SetAlignment(gdiplus::PenAlignment(AAlignment)), "Pen alignment");
  return this;
}

// --------------------------------------------------------- fonts and formats
TGPFont::TGPFont(const String& AFamily, Single ASize, Integer AStyle, TGPUnit AUnit, void*) {
  vcl::EnsureQtApp();  // the installed faces are known once the application is
  GPCheck(gdiplus::GpFont::Create(AFamily, ASize, AStyle, gdiplus::Unit(AUnit), FFont), "Font");
}

TGPStringFormat::TGPStringFormat(Integer AFormatFlags, Integer ALanguage) {
  FFormat.Flags = AFormatFlags;
  FFormat.Language = ALanguage;
}
IGPStringFormat* TGPStringFormat::SetAlignment(TGPStringAlignment AAlign) {
  if (AAlign < StringAlignmentNear || AAlign > StringAlignmentFar)
    GPCheck(GpStatus::InvalidParameter, "String alignment");
  FFormat.Alignment = gdiplus::StringAlignment(AAlign);
  return this;
}
IGPStringFormat* TGPStringFormat::SetLineAlignment(TGPStringAlignment AAlign) {
  if (AAlign < StringAlignmentNear || AAlign > StringAlignmentFar)
    GPCheck(GpStatus::InvalidParameter, "Line alignment");
  FFormat.LineAlignment = gdiplus::StringAlignment(AAlign);
  return this;
}

// ------------------------------------------------------------------- bitmaps
TGPBitmap::TGPBitmap(Integer AWidth, Integer AHeight, Integer APixelFormat) {
  GPCheck(gdiplus::GpBitmap::Create(AWidth, AHeight, APixelFormat, FBitmap), "Bitmap");
}

TGPBitmap::TGPBitmap(TBitmap* ABitmap) {
  Need(ABitmap, "Bitmap");
  if (ABitmap->Empty())
    GPCheck(GpStatus::InvalidParameter, "Bitmap");
  // Rows are kept bottom-up: ScanLine(Height - 1) starts the block.
  const int w = ABitmap->Width(), h = ABitmap->Height();
  std::vector<Cardinal> rows(std::size_t(w) * h);
  for (int y = 0; y < h; ++y) {
    const auto* src = static_cast<const Cardinal*>(static_cast<const TBitmap*>(ABitmap)->ScanLine(y));
    Cardinal* dst = rows.data() + std::ptrdiff_t(y) * w;
    for (int x = 0; x < w; ++x) {
      // A colour above its alpha is no premultiplied pixel: 0x00RRGGBB as
      // written without alpha, taken as opaque.
      const Cardinal c = src[x], a = c >> 24;
      const bool premultiplied = ((c >> 16) & 0xFF) <= a && ((c >> 8) & 0xFF) <= a && (c & 0xFF) <= a;
      dst[x] = premultiplied ? c : (c | 0xFF000000u);
    }
  }
  GPCheck(gdiplus::GpBitmap::FromPixels(w, h, w * 4, rows.data(), FBitmap), "Bitmap");
}

TGPBitmap::TGPBitmap(HINSTANCE, const String& AResourceName) {
  std::string_view bytes;
  if (!vcl::FindResource(AResourceName, bytes))
    CheckFile(GpStatus::InvalidParameter, "Bitmap resource not found", AResourceName);
  CheckFile(gdiplus::GpBitmap::FromBytes(bytes.data(), bytes.size(), FBitmap), "Bitmap resource", AResourceName);
}

TGPBitmap::TGPBitmap(const String& AFileName) {
  CheckFile(gdiplus::GpBitmap::FromFile(AFileName, FBitmap), "Picture file", AFileName);
}

TGPBitmap::TGPBitmap(std::unique_ptr<gdiplus::GpBitmap> ABitmap) : FBitmap(std::move(ABitmap)) {
  Need(FBitmap.get(), "Bitmap");
}

void TGPBitmap::Save(const String& AFileName) { CheckFile(FBitmap->Save(AFileName), "Cannot write", AFileName); }

TGPBitmapData TGPBitmap::LockBits(const TGPRect& ARect, Cardinal AMode, Integer APixelFormat) {
  TGPBitmapData d;
  GPCheck(FBitmap->LockBits(&ARect, AMode, APixelFormat, d), "Lock bits");
  return d;
}
void TGPBitmap::UnlockBits(TGPBitmapData& AData) { GPCheck(FBitmap->UnlockBits(AData), "Unlock bits"); }
TGPColor TGPBitmap::GetPixel(Integer X, Integer Y) {
  TGPColor c = 0;
  GPCheck(FBitmap->GetPixel(X, Y, c), "Get pixel");
  return c;
}
void TGPBitmap::SetPixel(Integer X, Integer Y, TGPColor AColor) { GPCheck(FBitmap->SetPixel(X, Y, AColor), "Set pixel"); }

// ---------------------------------------------------------- paths, regions
IGPGraphicsPath* TGPGraphicsPath::AddLine(const TGPPointF& A, const TGPPointF& B) {
  FPath.AddLine(A, B);
  return this;
}
IGPGraphicsPath* TGPGraphicsPath::AddLines(const std::vector<TGPPointF>& APoints) {
  FPath.AddLines(APoints.data(), int(APoints.size()));
  return this;
}
IGPGraphicsPath* TGPGraphicsPath::AddPolygon(const std::vector<TGPPointF>& APoints) {
  FPath.AddPolygon(APoints.data(), int(APoints.size()));
  return this;
}
IGPGraphicsPath* TGPGraphicsPath::AddRectangle(const TGPRectF& R) {
  FPath.AddRectangle(R);
  return this;
}
IGPGraphicsPath* TGPGraphicsPath::AddEllipse(const TGPRectF& R) {
  FPath.AddEllipse(R);
  return this;
}
IGPGraphicsPath* TGPGraphicsPath::AddRoundRectangle(const TGPRectF& R, const TGPSizeF& ACorner) {
  FPath.AddRoundRect(R, ACorner.Width, ACorner.Height);
  return this;
}
IGPGraphicsPath* TGPGraphicsPath::AddArc(const TGPRectF& R, Single AStart, Single ASweep) {
  FPath.AddArc(R, AStart, ASweep);
  return this;
}
IGPGraphicsPath* TGPGraphicsPath::AddBezier(const TGPPointF& P1, const TGPPointF& P2, const TGPPointF& P3,
                                            const TGPPointF& P4) {
  FPath.AddBezier(P1, P2, P3, P4);
  return this;
}
IGPGraphicsPath* TGPGraphicsPath::StartFigure() {
  FPath.StartFigure();
  return this;
}
IGPGraphicsPath* TGPGraphicsPath::CloseFigure() {
  FPath.CloseFigure();
  return this;
}

TGPRegion::TGPRegion(IGPGraphicsPath* APath) : FRegion(Need(APath, "Path")->GetNativePath()) {}
IGPRegion* TGPRegion::Intersect(IGPRegion* ARegion) {
  FRegion.Combine(Need(ARegion, "Region")->GetNativeRegion(), gdiplus::CombineMode::Intersect);
  return this;
}
IGPRegion* TGPRegion::Union(IGPRegion* ARegion) {
  FRegion.Combine(Need(ARegion, "Region")->GetNativeRegion(), gdiplus::CombineMode::Union);
  return this;
}
IGPRegion* TGPRegion::Exclude(IGPRegion* ARegion) {
  FRegion.Combine(Need(ARegion, "Region")->GetNativeRegion(), gdiplus::CombineMode::Exclude);
  return this;
}

// ------------------------------------------------------------------ graphics
TGPGraphics::TGPGraphics(TCanvas* ACanvas) {
  Need(ACanvas, "Canvas");
  GPCheck(gdiplus::GraphicsOnSurface(std::make_unique<CanvasSurface>(ACanvas), FGraphics), "Graphics");
}

TGPGraphics::TGPGraphics(IGPImage* AImage) { InitOnImage(AImage); }

void TGPGraphics::InitOnImage(IGPImage* AImage) {
  GPCheck(gdiplus::GpGraphics::FromImage(ImageOf(AImage), FGraphics), "Graphics");
  FImage = AImage;
}

void TGPGraphics::BeforeDestruction() {
  if (FGraphics)
    FGraphics->Flush();
  TInterfacedObject::BeforeDestruction();
}


void TGPGraphics::SetSmoothingMode(TGPSmoothingMode AMode) {
  GPCheck(GraphicsOf(FGraphics)->SetSmoothingMode(gdiplus::SmoothingMode(AMode)), "Smoothing mode");
}
TGPSmoothingMode TGPGraphics::GetSmoothingMode() { return TGPSmoothingMode(GraphicsOf(FGraphics)->GetSmoothingMode()); }
void TGPGraphics::Clear(TGPColor AColor) { GPCheck(GraphicsOf(FGraphics)->Clear(AColor), "Clear"); }
void TGPGraphics::FillRectangle(IGPBrush* ABrush, const TGPRectF& R) {
  GPCheck(GraphicsOf(FGraphics)->FillRectangle(BrushOf(ABrush), R), "Fill rectangle");
}
void TGPGraphics::FillRectangle(IGPBrush* ABrush, Single X, Single Y, Single W, Single H) {
  FillRectangle(ABrush, TGPRectF{X, Y, W, H});
}
void TGPGraphics::FillRectangle(IGPBrush* ABrush, const TGPRect& R) {
  FillRectangle(ABrush, TGPRectF{Single(R.X), Single(R.Y), Single(R.Width), Single(R.Height)});
}
void TGPGraphics::DrawRectangle(IGPPen* APen, const TGPRectF& R) {
  GPCheck(GraphicsOf(FGraphics)->DrawRectangle(PenOf(APen), R), "Draw rectangle");
}
void TGPGraphics::DrawRectangle(IGPPen* APen, const TGPRect& R) {
  DrawRectangle(APen, TGPRectF{Single(R.X), Single(R.Y), Single(R.Width), Single(R.Height)});
}
void TGPGraphics::DrawRectangle(IGPPen* APen, IGPBrush* ABrush, const TGPRectF& R) {
  FillRectangle(ABrush, R);
  DrawRectangle(APen, R);
}
void TGPGraphics::FillEllipse(IGPBrush* ABrush, const TGPRectF& R) {
  GPCheck(GraphicsOf(FGraphics)->FillEllipse(BrushOf(ABrush), R), "Fill ellipse");
}
void TGPGraphics::DrawEllipse(IGPPen* APen, const TGPRectF& R) {
  GPCheck(GraphicsOf(FGraphics)->DrawEllipse(PenOf(APen), R), "Draw ellipse");
}
void TGPGraphics::DrawEllipse(IGPPen* APen, IGPBrush* ABrush, const TGPRectF& R) {
  FillEllipse(ABrush, R);
  DrawEllipse(APen, R);
}
void TGPGraphics::DrawRoundRectangle(IGPPen* APen, const TGPRectF& R, const TGPSizeF& ACorner) {
  gdiplus::GpPath p;
  p.AddRoundRect(R, ACorner.Width, ACorner.Height);
  GPCheck(GraphicsOf(FGraphics)->DrawPath(PenOf(APen), p), "Draw rounded rectangle");
}
void TGPGraphics::FillRoundRectangle(IGPBrush* ABrush, const TGPRectF& R, const TGPSizeF& ACorner) {
  gdiplus::GpPath p;
  p.AddRoundRect(R, ACorner.Width, ACorner.Height);
  GPCheck(GraphicsOf(FGraphics)->FillPath(BrushOf(ABrush), p), "Fill rounded rectangle");
}
void TGPGraphics::DrawLine(IGPPen* APen, const TGPPointF& A, const TGPPointF& B) {
  GPCheck(GraphicsOf(FGraphics)->DrawLine(PenOf(APen), A, B), "Draw line");
}
void TGPGraphics::DrawLine(IGPPen* APen, Single X1, Single Y1, Single X2, Single Y2) {
  DrawLine(APen, TGPPointF{X1, Y1}, TGPPointF{X2, Y2});
}
void TGPGraphics::DrawLine(IGPPen* APen, const TGPPoint& A, const TGPPoint& B) {
  DrawLine(APen, TGPPointF{Single(A.X), Single(A.Y)}, TGPPointF{Single(B.X), Single(B.Y)});
}
void TGPGraphics::DrawLines(IGPPen* APen, const std::vector<TGPPointF>& APoints) {
  GPCheck(GraphicsOf(FGraphics)->DrawLines(PenOf(APen), APoints.data(), int(APoints.size())), "Draw lines");
}
void TGPGraphics::DrawPolygon(IGPPen* APen, const std::vector<TGPPointF>& APoints) {
  GPCheck(GraphicsOf(FGraphics)->DrawPolygon(PenOf(APen), APoints.data(), int(APoints.size())), "Draw polygon");
}
void TGPGraphics::FillPolygon(IGPBrush* ABrush, const std::vector<TGPPointF>& APoints) {
  GPCheck(GraphicsOf(FGraphics)->FillPolygon(BrushOf(ABrush), APoints.data(), int(APoints.size())), "Fill polygon");
}
void TGPGraphics::DrawArc(IGPPen* APen, const TGPRectF& R, Single AStart, Single ASweep) {
  GPCheck(GraphicsOf(FGraphics)->DrawArc(PenOf(APen), R, AStart, ASweep), "Draw arc");
}
void TGPGraphics::DrawPath(IGPPen* APen, IGPGraphicsPath* APath) {
  GPCheck(GraphicsOf(FGraphics)->DrawPath(PenOf(APen), Need(APath, "Path")->GetNativePath()), "Draw path");
}
void TGPGraphics::FillPath(IGPBrush* ABrush, IGPGraphicsPath* APath) {
  GPCheck(GraphicsOf(FGraphics)->FillPath(BrushOf(ABrush), Need(APath, "Path")->GetNativePath()), "Fill path");
}
void TGPGraphics::FillRegion(IGPBrush* ABrush, IGPRegion* ARegion) {
  GPCheck(GraphicsOf(FGraphics)->FillRegion(BrushOf(ABrush), Need(ARegion, "Region")->GetNativeRegion()),
          "Fill region");
}
Ref<IGPMatrix> TGPGraphics::GetTransform() {
  gdiplus::GpMatrix m;
  GPCheck(GraphicsOf(FGraphics)->GetTransform(m), "Get transform");
  return Make<TGPMatrix, IGPMatrix>(m);
}
void TGPGraphics::SetTransform(IGPMatrix* AMatrix) {
  GPCheck(GraphicsOf(FGraphics)->SetTransform(MatrixOf(AMatrix)), "Set transform");
}
void TGPGraphics::ResetTransform() { GPCheck(GraphicsOf(FGraphics)->ResetTransform(), "Reset transform"); }
void TGPGraphics::TranslateTransform(Single DX, Single DY, TGPMatrixOrder Order) {
  GPCheck(GraphicsOf(FGraphics)->TranslateTransform(DX, DY, gdiplus::MatrixOrder(Order)), "Translate transform");
}
void TGPGraphics::ScaleTransform(Single SX, Single SY, TGPMatrixOrder Order) {
  GPCheck(GraphicsOf(FGraphics)->ScaleTransform(SX, SY, gdiplus::MatrixOrder(Order)), "Scale transform");
}
void TGPGraphics::RotateTransform(Single Angle, TGPMatrixOrder Order) {
  GPCheck(GraphicsOf(FGraphics)->RotateTransform(Angle, gdiplus::MatrixOrder(Order)), "Rotate transform");
}
void TGPGraphics::MultiplyTransform(IGPMatrix* AMatrix, TGPMatrixOrder Order) {
  GPCheck(GraphicsOf(FGraphics)->MultiplyTransform(MatrixOf(AMatrix), gdiplus::MatrixOrder(Order)), "Multiply transform");
}
void TGPGraphics::SetClip(const TGPRectF& R, TGPCombineMode AMode) {
  GPCheck(GraphicsOf(FGraphics)->SetClip(R, gdiplus::CombineMode(AMode)), "Set clip");
}
void TGPGraphics::SetClip(IGPGraphicsPath* APath, TGPCombineMode AMode) {
  GPCheck(GraphicsOf(FGraphics)->SetClip(Need(APath, "Path")->GetNativePath(), gdiplus::CombineMode(AMode)), "Set clip");
}
void TGPGraphics::SetClip(IGPRegion* ARegion, TGPCombineMode AMode) {
  GPCheck(GraphicsOf(FGraphics)->SetClip(Need(ARegion, "Region")->GetNativeRegion(), gdiplus::CombineMode(AMode)), "Set clip");
}
void TGPGraphics::ResetClip() { GPCheck(GraphicsOf(FGraphics)->ResetClip(), "Reset clip"); }
void TGPGraphics::DrawString(const String& AText, IGPFont* AFont, const TGPPointF& AOrigin, IGPBrush* ABrush) {
  GPCheck(GraphicsOf(FGraphics)->DrawString(AText, FontOf(AFont), AOrigin, nullptr, BrushOf(ABrush)), "Draw string");
}
void TGPGraphics::DrawString(const String& AText, IGPFont* AFont, const TGPPointF& AOrigin, IGPStringFormat* AFormat,
                             IGPBrush* ABrush) {
  GPCheck(GraphicsOf(FGraphics)->DrawString(AText, FontOf(AFont), AOrigin, AFormat ? AFormat->GetNativeFormat() : nullptr,
                                            BrushOf(ABrush)),
          "Draw string");
}
void TGPGraphics::DrawString(const String& AText, IGPFont* AFont, const TGPRectF& ALayout, IGPStringFormat* AFormat,
                             IGPBrush* ABrush) {
  GPCheck(GraphicsOf(FGraphics)->DrawString(AText, FontOf(AFont), ALayout, AFormat ? AFormat->GetNativeFormat() : nullptr,
                                            BrushOf(ABrush)),
          "Draw string");
}
TGPSizeF TGPGraphics::MeasureString(const String& AText, IGPFont* AFont) {
  TGPSizeF s;
  GPCheck(GraphicsOf(FGraphics)->MeasureString(AText, FontOf(AFont), s), "Measure string");
  return s;
}
void TGPGraphics::DrawImage(IGPImage* AImage, const TGPRectF& R) {
  GPCheck(GraphicsOf(FGraphics)->DrawImage(ImageOf(AImage), R), "Draw image");
}
void TGPGraphics::DrawImage(IGPImage* AImage, const TGPRectF& ADest, const TGPRectF& ASource) {
  GPCheck(GraphicsOf(FGraphics)->DrawImage(ImageOf(AImage), ADest, ASource), "Draw image");
}
void TGPGraphics::DrawImage(IGPImage* AImage, Integer X, Integer Y) {
  GPCheck(GraphicsOf(FGraphics)->DrawImage(ImageOf(AImage), Single(X), Single(Y)), "Draw image");
}
void TGPGraphics::Flush() { GPCheck(GraphicsOf(FGraphics)->Flush(), "Flush"); }
