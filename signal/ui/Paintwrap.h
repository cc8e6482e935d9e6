// The drawing wrapper's process-wide part: the graphics library's start and
// end, the objects the wrapper caches for the whole process, and the table of
// colour names with its lookups.
//
// Threads: the unit starts and ends on the main thread (its hook runs the
// graphics library's background work from the main thread's message loop).
// The table and its lookups may be used from any thread.
// Ownership: a cache slot owns the object put in it; the end frees them.
#pragma once

#include <array>

#include "rtl/Lists.h"
#include "rtl/UnitInit.h"

struct TGPColorNamePair {
  Cardinal Color;  // 0xAARRGGBB
  const char* Name;
};

constexpr int GPColorNameCount = 141;
// The named colours, sorted by name ("aclAliceBlue" .. "aclYellowGreen").
const std::array<TGPColorNamePair, GPColorNameCount>& GPColorNames();

// Appends the 141 names to AList, in table order.
void GetStandardRGBAColorNames(TStringList* AList);
// The first name with exactly this colour, else "$AARRGGBB".
String RGBAColorToString(Cardinal AColor);
// The colour of a name (case-insensitive), or of "$AARRGGBB" / a decimal
// number (surrounding blanks ignored). Never raises (swatches call it while
// they paint): text that names no colour gives 0 (transparent black).
Cardinal StringToRGBAColor(const String& AName) noexcept;

// The cache: five slots for the wrapper's shared objects.
constexpr int GPCacheSlotCount = 5;
TObject* GPCacheSlot(int Index);
// Puts AObject in the slot (the slot owns it; an object already there is
// freed). ERangeError for an index outside 0..4.
void SetGPCacheSlot(int Index, TObject* AObject);

// The unit's start and end: starting twice starts once; ending without a
// start does nothing. The end frees the cached objects in slot order, removes
// the notification hook, then shuts the graphics library down.
void PaintwrapStart();
void PaintwrapShutdown();
bool PaintwrapStarted();
extern const rtl::Unit PaintwrapUnit;

// ===========================================================================
// The drawing part: reference-counted objects over the graphics library
// (platform/gdiplus/GdiPlusGraphics.h). Each object is held through its
// interface (Ref<IGPGraphics>, Ref<IGPPen>, ...) and freed with its last
// reference. A status other than Ok raises EGPException with that status; a
// file error names the file.
//
// Threads: an object belongs to the thread that uses it; a graphics on a
// control's canvas only while the control paints (main thread).
// Ownership: pens, brushes, fonts and images passed to a call are read during
// the call only; a graphics on an image keeps a reference on the image.
// ===========================================================================

#include <memory>
#include <vector>

#include "platform/gdiplus/GdiPlusGraphics.h"
#include "platform/win/WinApi.h"
#include "rtl/TypInfo.h"

class TCanvas;
class TBitmap;

using TGPPointF = gdiplus::GpPointF;
using TGPPoint = gdiplus::GpPoint;
using TGPRectF = gdiplus::GpRectF;
using TGPRect = gdiplus::GpRect;
using TGPSizeF = gdiplus::GpSizeF;
using TGPInterpolationColor = gdiplus::GpInterpolationColor;
using TGPBlend = gdiplus::GpBlend;
using TGPColor = Cardinal;  // 0xAARRGGBB
using TGPBitmapData = gdiplus::GpBitmapData;

// A graphics-library status other than Ok.
class EGPException : public Exception {
public:
  EGPException(GpStatus AStatus, const String& AMessage) : Exception(AMessage), Status(AStatus) {}
  String ClassName() const override { return "EGPException"; }
  GpStatus Status;
};
// The status's name ("InvalidParameter", ...).
String GPStatusText(GpStatus AStatus);
// Raises EGPException for a status other than Ok; AWhat says what failed.
void GPCheck(GpStatus AStatus, const char* AWhat);

inline TGPPointF MakePointF(Single X, Single Y) { return {X, Y}; }
inline TGPRectF MakeRectF(Single X, Single Y, Single W, Single H) { return {X, Y, W, H}; }
inline TGPRect MakeRect(Integer X, Integer Y, Integer W, Integer H) { return {X, Y, W, H}; }
inline TGPSizeF MakeSizeF(Single W, Single H) { return {W, H}; }
inline TGPSizeF MakeSizeF(Single V) { return {V, V}; }
// Moves each side outwards by dx (left and right) and dy (top and bottom);
// negative amounts shrink. A side pair that would cross leaves a size of 0
// around the centre.
TGPRectF GPInflateRectF(const TGPRectF& R, Single DX, Single DY);
inline TGPColor MakeColor(Byte A, Byte R, Byte G, Byte B) {
  return (Cardinal(A) << 24) | (Cardinal(R) << 16) | (Cardinal(G) << 8) | Cardinal(B);
}
// AColor with its alpha replaced by AAlpha.
inline TGPColor MakeARGBColor(Byte AAlpha, TGPColor AColor) { return (AColor & 0x00FFFFFFu) | (Cardinal(AAlpha) << 24); }
inline Byte GetAlpha(TGPColor C) { return Byte(C >> 24); }
inline Byte GetRed(TGPColor C) { return Byte(C >> 16); }
inline Byte GetGreen(TGPColor C) { return Byte(C >> 8); }
inline Byte GetBlue(TGPColor C) { return Byte(C); }
// The colour as $00BBGGRR (alpha dropped).
inline Cardinal ARGBToColorRef(TGPColor C) { return ((C & 0xFF) << 16) | (C & 0xFF00) | ((C >> 16) & 0xFF); }

// Enumerations with the library's ordinals.
enum TGPHatchStyle {
  HatchStyleHorizontal, HatchStyleVertical, HatchStyleForwardDiagonal, HatchStyleBackwardDiagonal, HatchStyleCross,
  HatchStyleDiagonalCross, HatchStyle05Percent, HatchStyle10Percent, HatchStyle20Percent, HatchStyle25Percent,
  HatchStyle30Percent, HatchStyle40Percent, HatchStyle50Percent, HatchStyle60Percent, HatchStyle70Percent,
  HatchStyle75Percent, HatchStyle80Percent, HatchStyle90Percent, HatchStyleLightDownwardDiagonal,
  HatchStyleLightUpwardDiagonal, HatchStyleDarkDownwardDiagonal, HatchStyleDarkUpwardDiagonal,
  HatchStyleWideDownwardDiagonal, HatchStyleWideUpwardDiagonal, HatchStyleLightVertical, HatchStyleLightHorizontal,
  HatchStyleNarrowVertical, HatchStyleNarrowHorizontal, HatchStyleDarkVertical, HatchStyleDarkHorizontal,
  HatchStyleDashedDownwardDiagonal, HatchStyleDashedUpwardDiagonal, HatchStyleDashedHorizontal,
  HatchStyleDashedVertical, HatchStyleSmallConfetti, HatchStyleLargeConfetti, HatchStyleZigZag, HatchStyleWave,
  HatchStyleDiagonalBrick, HatchStyleHorizontalBrick, HatchStyleWeave, HatchStylePlaid, HatchStyleDivot,
  HatchStyleDottedGrid, HatchStyleDottedDiamond, HatchStyleShingle, HatchStyleTrellis, HatchStyleSphere,
  HatchStyleSmallGrid, HatchStyleSmallCheckerBoard, HatchStyleLargeCheckerBoard, HatchStyleOutlinedDiamond,
  HatchStyleSolidDiamond
};
const TTypeInfo* TypeInfoFor(TGPHatchStyle*);
enum TGPWrapMode { WrapModeTile, WrapModeTileFlipX, WrapModeTileFlipY, WrapModeTileFlipXY, WrapModeClamp };
const TTypeInfo* TypeInfoFor(TGPWrapMode*);
enum TGPBrushType {
  BrushTypeSolidColor, BrushTypeHatchFill, BrushTypeTextureFill, BrushTypePathGradient, BrushTypeLinearGradient
};
const TTypeInfo* TypeInfoFor(TGPBrushType*);
enum TGPDashStyle { DashStyleSolid, DashStyleDash, DashStyleDot, DashStyleDashDot, DashStyleDashDotDot, DashStyleCustom };
const TTypeInfo* TypeInfoFor(TGPDashStyle*);
enum TGPPenAlignment { PenAlignmentCenter, PenAlignmentInset };
const TTypeInfo* TypeInfoFor(TGPPenAlignment*);
enum TGPLineJoin { LineJoinMiter, LineJoinBevel, LineJoinRound, LineJoinMiterClipped };
const TTypeInfo* TypeInfoFor(TGPLineJoin*);
enum TGPLinearGradientMode {
  LinearGradientModeHorizontal, LinearGradientModeVertical, LinearGradientModeForwardDiagonal,
  LinearGradientModeBackwardDiagonal
};
const TTypeInfo* TypeInfoFor(TGPLinearGradientMode*);
enum TGPSmoothingMode {
  SmoothingModeDefault, SmoothingModeHighSpeed, SmoothingModeHighQuality, SmoothingModeNone, SmoothingModeAntiAlias
};
enum TGPStringAlignment { StringAlignmentNear, StringAlignmentCenter, StringAlignmentFar };
enum TGPUnit { UnitWorld, UnitDisplay, UnitPixel, UnitPoint, UnitInch, UnitDocument, UnitMillimeter };
enum TGPMatrixOrder { MatrixOrderPrepend, MatrixOrderAppend };
enum TGPCombineMode { CombineModeReplace, CombineModeIntersect, CombineModeUnion, CombineModeXor, CombineModeExclude };
constexpr Integer FontStyleRegular = 0, FontStyleBold = 1, FontStyleItalic = 2, FontStyleUnderline = 4,
                  FontStyleStrikeout = 8;
constexpr Integer PixelFormat32bppRGB = gdiplus::PixelFormat32bppRGB;
constexpr Integer PixelFormat32bppARGB = gdiplus::PixelFormat32bppARGB;  // $26200A
constexpr Integer PixelFormat32bppPARGB = gdiplus::PixelFormat32bppPARGB;
constexpr Cardinal ImageLockModeRead = 1, ImageLockModeWrite = 2;

// ---------------------------------------------------------------- interfaces
struct IGPMatrix : IInterface {
  FV_IID("{5A1D0C2E-7B7E-4C37-9E0B-2C7F1D4A6B10}");
  virtual gdiplus::GpMatrix& GetMatrix() = 0;
  virtual void GetElements(Single (&AElements)[6]) = 0;
  virtual void SetElements(Single M11, Single M12, Single M21, Single M22, Single DX, Single DY) = 0;
  virtual void Translate(Single DX, Single DY, TGPMatrixOrder Order = MatrixOrderPrepend) = 0;
  virtual void Scale(Single SX, Single SY, TGPMatrixOrder Order = MatrixOrderPrepend) = 0;
  virtual void Rotate(Single Angle, TGPMatrixOrder Order = MatrixOrderPrepend) = 0;
  virtual void Multiply(IGPMatrix* AMatrix, TGPMatrixOrder Order = MatrixOrderPrepend) = 0;
  virtual void Invert() = 0;
  virtual bool IsIdentity() = 0;
  virtual TGPPointF TransformPoint(const TGPPointF& P) = 0;
};

struct IGPBrush : IInterface {
  FV_IID("{5A1D0C2E-7B7E-4C37-9E0B-2C7F1D4A6B11}");
  virtual TGPBrushType GetType() = 0;
  virtual const gdiplus::GpBrush* GetNativeBrush() = 0;
};

struct IGPPen : IInterface {
  FV_IID("{5A1D0C2E-7B7E-4C37-9E0B-2C7F1D4A6B12}");
  virtual const gdiplus::GpPen* GetNativePen() = 0;
  virtual TGPColor GetColor() = 0;
  virtual Single GetWidth() = 0;
  virtual IGPPen* SetColor(TGPColor AColor) = 0;
  virtual IGPPen* SetWidth(Single AWidth) = 0;
  virtual IGPPen* SetBrush(IGPBrush* ABrush) = 0;
  virtual IGPPen* SetDashStyle(TGPDashStyle AStyle) = 0;
  virtual TGPDashStyle GetDashStyle() = 0;
  virtual IGPPen* SetDashPattern(const std::vector<Single>& APattern) = 0;
  virtual IGPPen* SetDashOffset(Single AOffset) = 0;
  virtual IGPPen* SetLineJoin(TGPLineJoin AJoin) = 0;
  virtual TGPLineJoin GetLineJoin() = 0;
  virtual IGPPen* SetMiterLimit(Single ALimit) = 0;
  virtual IGPPen* SetCompoundArray(const std::vector<Single>& AValues) = 0;
  virtual IGPPen* SetAlignment(TGPPenAlignment AAlignment) = 0;
  virtual TGPPenAlignment GetAlignment() = 0;
};

struct IGPFont : IInterface {
  FV_IID("{5A1D0C2E-7B7E-4C37-9E0B-2C7F1D4A6B13}");
  virtual const gdiplus::GpFont* GetNativeFont() = 0;
  virtual String GetFamilyName() = 0;
  virtual Single GetSize() = 0;
  virtual Integer GetStyle() = 0;
};

struct IGPStringFormat : IInterface {
  FV_IID("{5A1D0C2E-7B7E-4C37-9E0B-2C7F1D4A6B14}");
  virtual const gdiplus::GpStringFormat* GetNativeFormat() = 0;
  virtual IGPStringFormat* SetAlignment(TGPStringAlignment AAlign) = 0;
  virtual IGPStringFormat* SetLineAlignment(TGPStringAlignment AAlign) = 0;
};

struct IGPImage : IInterface {
  FV_IID("{5A1D0C2E-7B7E-4C37-9E0B-2C7F1D4A6B15}");
  virtual gdiplus::GpBitmap* GetNativeImage() = 0;
  virtual Cardinal GetWidth() = 0;
  virtual Cardinal GetHeight() = 0;
  virtual Integer GetPixelFormat() = 0;
  // Saves as PNG, BMP or JPEG by the extension; EGPException naming the file.
  virtual void Save(const String& AFileName) = 0;
};

struct IGPBitmap : IGPImage {
  FV_IID("{5A1D0C2E-7B7E-4C37-9E0B-2C7F1D4A6B16}");
  // Locks ARect (mode bits 1 read, 2 write) in APixelFormat; the data stay
  // valid until UnlockBits. $26200A gives straight alpha.
  virtual TGPBitmapData LockBits(const TGPRect& ARect, Cardinal AMode, Integer APixelFormat) = 0;
  virtual void UnlockBits(TGPBitmapData& AData) = 0;
  virtual TGPColor GetPixel(Integer X, Integer Y) = 0;
  virtual void SetPixel(Integer X, Integer Y, TGPColor AColor) = 0;
};

struct IGPGraphicsPath : IInterface {
  FV_IID("{5A1D0C2E-7B7E-4C37-9E0B-2C7F1D4A6B17}");
  virtual gdiplus::GpPath& GetNativePath() = 0;
  virtual IGPGraphicsPath* AddLine(const TGPPointF& A, const TGPPointF& B) = 0;
  virtual IGPGraphicsPath* AddLines(const std::vector<TGPPointF>& APoints) = 0;
  virtual IGPGraphicsPath* AddPolygon(const std::vector<TGPPointF>& APoints) = 0;
  virtual IGPGraphicsPath* AddRectangle(const TGPRectF& R) = 0;
  virtual IGPGraphicsPath* AddEllipse(const TGPRectF& R) = 0;
  virtual IGPGraphicsPath* AddRoundRectangle(const TGPRectF& R, const TGPSizeF& ACorner) = 0;
  virtual IGPGraphicsPath* AddArc(const TGPRectF& R, Single AStart, Single ASweep) = 0;
  virtual IGPGraphicsPath* AddBezier(const TGPPointF& P1, const TGPPointF& P2, const TGPPointF& P3,
                                     const TGPPointF& P4) = 0;
  virtual IGPGraphicsPath* StartFigure() = 0;
  virtual IGPGraphicsPath* CloseFigure() = 0;
  virtual TGPRectF GetBounds() = 0;
};

struct IGPRegion : IInterface {
  FV_IID("{5A1D0C2E-7B7E-4C37-9E0B-2C7F1D4A6B18}");
  virtual gdiplus::GpRegion& GetNativeRegion() = 0;
  virtual IGPRegion* Intersect(IGPRegion* ARegion) = 0;
  virtual IGPRegion* Union(IGPRegion* ARegion) = 0;
  virtual IGPRegion* Exclude(IGPRegion* ARegion) = 0;
  virtual bool IsVisible(Single X, Single Y) = 0;
};

struct IGPGraphics : IInterface {
  FV_IID("{5A1D0C2E-7B7E-4C37-9E0B-2C7F1D4A6B19}");
  virtual gdiplus::GpGraphics* GetNativeGraphics() = 0;
  virtual void SetSmoothingMode(TGPSmoothingMode AMode) = 0;
  virtual TGPSmoothingMode GetSmoothingMode() = 0;
  virtual void Clear(TGPColor AColor) = 0;

  virtual void FillRectangle(IGPBrush* ABrush, const TGPRectF& R) = 0;
  virtual void FillRectangle(IGPBrush* ABrush, Single X, Single Y, Single W, Single H) = 0;
  virtual void FillRectangle(IGPBrush* ABrush, const TGPRect& R) = 0;
  virtual void DrawRectangle(IGPPen* APen, const TGPRectF& R) = 0;
  virtual void DrawRectangle(IGPPen* APen, const TGPRect& R) = 0;
  // Fills R with the brush, then outlines it with the pen.
  virtual void DrawRectangle(IGPPen* APen, IGPBrush* ABrush, const TGPRectF& R) = 0;
  virtual void FillEllipse(IGPBrush* ABrush, const TGPRectF& R) = 0;
  virtual void DrawEllipse(IGPPen* APen, const TGPRectF& R) = 0;
  virtual void DrawEllipse(IGPPen* APen, IGPBrush* ABrush, const TGPRectF& R) = 0;
  // Corner ellipses of ACorner's width and height.
  virtual void DrawRoundRectangle(IGPPen* APen, const TGPRectF& R, const TGPSizeF& ACorner) = 0;
  virtual void FillRoundRectangle(IGPBrush* ABrush, const TGPRectF& R, const TGPSizeF& ACorner) = 0;
  virtual void DrawLine(IGPPen* APen, const TGPPointF& A, const TGPPointF& B) = 0;
  virtual void DrawLine(IGPPen* APen, Single X1, Single Y1, Single X2, Single Y2) = 0;
  virtual void DrawLine(IGPPen* APen, const TGPPoint& A, const TGPPoint& B) = 0;
  // An open polyline.
  virtual void DrawLines(IGPPen* APen, const std::vector<TGPPointF>& APoints) = 0;
  // A closed outline.
  virtual void DrawPolygon(IGPPen* APen, const std::vector<TGPPointF>& APoints) = 0;
  virtual void FillPolygon(IGPBrush* ABrush, const std::vector<TGPPointF>& APoints) = 0;
  virtual void DrawArc(IGPPen* APen, const TGPRectF& R, Single AStart, Single ASweep) = 0;
  virtual void DrawPath(IGPPen* APen, IGPGraphicsPath* APath) = 0;
  virtual void FillPath(IGPBrush* ABrush, IGPGraphicsPath* APath) = 0;
  virtual void FillRegion(IGPBrush* ABrush, IGPRegion* ARegion) = 0;

  // A copy of the current transform; SetTransform copies it back.
  virtual Ref<IGPMatrix> GetTransform() = 0;
  virtual void SetTransform(IGPMatrix* AMatrix) = 0;
  virtual void ResetTransform() = 0;
  virtual void TranslateTransform(Single DX, Single DY, TGPMatrixOrder Order = MatrixOrderPrepend) = 0;
  virtual void ScaleTransform(Single SX, Single SY, TGPMatrixOrder Order = MatrixOrderPrepend) = 0;
  virtual void RotateTransform(Single Angle, TGPMatrixOrder Order = MatrixOrderPrepend) = 0;
  virtual void MultiplyTransform(IGPMatrix* AMatrix, TGPMatrixOrder Order = MatrixOrderPrepend) = 0;

  virtual void SetClip(const TGPRectF& R, TGPCombineMode AMode = CombineModeReplace) = 0;
  virtual void SetClip(IGPGraphicsPath* APath, TGPCombineMode AMode = CombineModeReplace) = 0;
  virtual void SetClip(IGPRegion* ARegion, TGPCombineMode AMode = CombineModeReplace) = 0;
  virtual void ResetClip() = 0;

  // The text with its box's top left at the point (the format's alignments
  // place it around the point), or in the layout rectangle.
  virtual void DrawString(const String& AText, IGPFont* AFont, const TGPPointF& AOrigin, IGPBrush* ABrush) = 0;
  virtual void DrawString(const String& AText, IGPFont* AFont, const TGPPointF& AOrigin, IGPStringFormat* AFormat,
                          IGPBrush* ABrush) = 0;
  virtual void DrawString(const String& AText, IGPFont* AFont, const TGPRectF& ALayout, IGPStringFormat* AFormat,
                          IGPBrush* ABrush) = 0;
  // Width and height of the text's box.
  virtual TGPSizeF MeasureString(const String& AText, IGPFont* AFont) = 0;

  // The image scaled into R; at its own size with its top left at (X, Y).
  virtual void DrawImage(IGPImage* AImage, const TGPRectF& R) = 0;
  virtual void DrawImage(IGPImage* AImage, const TGPRectF& ADest, const TGPRectF& ASource) = 0;
  virtual void DrawImage(IGPImage* AImage, Integer X, Integer Y) = 0;
  virtual void Flush() = 0;
};

// ------------------------------------------------------------------ classes
class TGPMatrix : public TInterfacedObject, public IGPMatrix {
public:
  FV_INTERFACES(IGPMatrix)
  TGPMatrix() = default;
  TGPMatrix(Single M11, Single M12, Single M21, Single M22, Single DX, Single DY) : FMatrix(M11, M12, M21, M22, DX, DY) {}
  explicit TGPMatrix(const gdiplus::GpMatrix& M) : FMatrix(M) {}
  gdiplus::GpMatrix& GetMatrix() override { return FMatrix; }
  void GetElements(Single (&AElements)[6]) override;
  void SetElements(Single M11, Single M12, Single M21, Single M22, Single DX, Single DY) override;
  void Translate(Single DX, Single DY, TGPMatrixOrder Order = MatrixOrderPrepend) override;
  void Scale(Single SX, Single SY, TGPMatrixOrder Order = MatrixOrderPrepend) override;
  void Rotate(Single Angle, TGPMatrixOrder Order = MatrixOrderPrepend) override;
  void Multiply(IGPMatrix* AMatrix, TGPMatrixOrder Order = MatrixOrderPrepend) override;
  // EGPException (InvalidParameter) when it cannot be inverted.
  void Invert() override;
  bool IsIdentity() override { return FMatrix.IsIdentity(); }
  TGPPointF TransformPoint(const TGPPointF& P) override { return FMatrix.Map(P); }

private:
  gdiplus::GpMatrix FMatrix;
};

class TGPBrush : public TInterfacedObject, public IGPBrush {
public:
  FV_INTERFACES(IGPBrush)
  TGPBrushType GetType() override { return TGPBrushType(FBrush->Type()); }
  const gdiplus::GpBrush* GetNativeBrush() override { return FBrush.get(); }

protected:
  TGPBrush() = default;
  std::unique_ptr<gdiplus::GpBrush> FBrush;
};

class TGPSolidBrush : public TGPBrush {
public:
  explicit TGPSolidBrush(TGPColor AColor);
  TGPColor GetColor() const;
  void SetColor(TGPColor AColor);
};

class TGPHatchBrush : public TGPBrush {
public:
  // EGPException (InvalidParameter) for a style outside 0..52.
  TGPHatchBrush(TGPHatchStyle AStyle, TGPColor AForeColor, TGPColor ABackColor = 0xFF000000);
};

class TGPLinearGradientBrush : public TGPBrush {
public:
  TGPLinearGradientBrush(const TGPRectF& R, TGPColor AColor1, TGPColor AColor2, TGPLinearGradientMode AMode);
  TGPLinearGradientBrush(const TGPPointF& P1, const TGPPointF& P2, TGPColor AColor1, TGPColor AColor2);
  // Whole arrays; EGPException (InvalidParameter) for what the library refuses.
  TGPLinearGradientBrush* SetInterpolationColors(const std::vector<TGPInterpolationColor>& AColors);
  TGPLinearGradientBrush* SetBlend(const std::vector<TGPBlend>& ABlend);
  TGPLinearGradientBrush* SetWrapMode(TGPWrapMode AMode);
};

class TGPPathGradientBrush : public TGPBrush {
public:
  TGPPathGradientBrush(const std::vector<TGPPointF>& APoints, TGPWrapMode AWrapMode = WrapModeClamp);
  TGPPathGradientBrush* SetCenterColor(TGPColor AColor);
  TGPPathGradientBrush* SetSurroundColors(const std::vector<TGPColor>& AColors);
  TGPPathGradientBrush* SetCenterPointF(const TGPPointF& APoint);
};

class TGPTextureBrush : public TGPBrush {
public:
  TGPTextureBrush(IGPImage* AImage, TGPWrapMode AWrapMode = WrapModeTile);
  TGPTextureBrush* TranslateTransform(Single DX, Single DY, TGPMatrixOrder Order = MatrixOrderPrepend);
  TGPTextureBrush* ScaleTransform(Single SX, Single SY, TGPMatrixOrder Order = MatrixOrderPrepend);
};

class TGPPen : public TInterfacedObject, public IGPPen {
public:
  FV_INTERFACES(IGPPen)
  TGPPen(TGPColor AColor, Single AWidth = 1.0f);
  TGPPen(IGPBrush* ABrush, Single AWidth = 1.0f);
  const gdiplus::GpPen* GetNativePen() override { return FPen.get(); }
  TGPColor GetColor() override { return FPen->Color; }
  Single GetWidth() override { return FPen->Width; }
  IGPPen* SetColor(TGPColor AColor) override;
  IGPPen* SetWidth(Single AWidth) override;
  IGPPen* SetBrush(IGPBrush* ABrush) override;
  IGPPen* SetDashStyle(TGPDashStyle AStyle) override;
  TGPDashStyle GetDashStyle() override { return TGPDashStyle(FPen->Dash); }
  IGPPen* SetDashPattern(const std::vector<Single>& APattern) override;
  IGPPen* SetDashOffset(Single AOffset) override;
  IGPPen* SetLineJoin(TGPLineJoin AJoin) override;
  TGPLineJoin GetLineJoin() override { return TGPLineJoin(FPen->Join); }
  IGPPen* SetMiterLimit(Single ALimit) override;
  IGPPen* SetCompoundArray(const std::vector<Single>& AValues) override;
  IGPPen* SetAlignment(TGPPenAlignment AAlignment) override;
  TGPPenAlignment GetAlignment() override { return TGPPenAlignment(FPen->Alignment); }

private:
  std::unique_ptr<gdiplus::GpPen> FPen;
};

// AFontCollection: always null here (the installed fonts).
class TGPFont : public TInterfacedObject, public IGPFont {
public:
  FV_INTERFACES(IGPFont)
  TGPFont(const String& AFamily, Single ASize, Integer AStyle = FontStyleRegular, TGPUnit AUnit = UnitPoint,
          void* AFontCollection = nullptr);
  const gdiplus::GpFont* GetNativeFont() override { return FFont.get(); }
  String GetFamilyName() override { return FFont->Family; }
  Single GetSize() override { return FFont->Size; }
  Integer GetStyle() override { return FFont->Style; }

private:
  std::unique_ptr<gdiplus::GpFont> FFont;
};

class TGPStringFormat : public TInterfacedObject, public IGPStringFormat {
public:
  FV_INTERFACES(IGPStringFormat)
  explicit TGPStringFormat(Integer AFormatFlags = 0, Integer ALanguage = 0);
  const gdiplus::GpStringFormat* GetNativeFormat() override { return &FFormat; }
  IGPStringFormat* SetAlignment(TGPStringAlignment AAlign) override;
  IGPStringFormat* SetLineAlignment(TGPStringAlignment AAlign) override;

private:
  gdiplus::GpStringFormat FFormat;
};

class TGPBitmap : public TInterfacedObject, public IGPBitmap {
public:
  FV_INTERFACES(IGPBitmap, IGPImage)
  // A fully transparent bitmap.
  TGPBitmap(Integer AWidth, Integer AHeight, Integer APixelFormat = PixelFormat32bppARGB);
  // The class library's bitmap (its pixels premultiplied ARGB, as the class
  // library keeps them); a copy.
  explicit TGPBitmap(TBitmap* ABitmap);
  // A bitmap resource of the named resources (the module is not used: every
  // library registers its resources in one table). EGPException naming the
  // resource when it is missing or cannot be decoded.
  TGPBitmap(HINSTANCE AInstance, const String& AResourceName);
  // A picture file; EGPException naming the file.
  explicit TGPBitmap(const String& AFileName);
  explicit TGPBitmap(std::unique_ptr<gdiplus::GpBitmap> ABitmap);
  gdiplus::GpBitmap* GetNativeImage() override { return FBitmap.get(); }
  Cardinal GetWidth() override { return Cardinal(FBitmap->Width()); }
  Cardinal GetHeight() override { return Cardinal(FBitmap->Height()); }
  Integer GetPixelFormat() override { return FBitmap->PixelFormat(); }
  void Save(const String& AFileName) override;
  TGPBitmapData LockBits(const TGPRect& ARect, Cardinal AMode, Integer APixelFormat) override;
  void UnlockBits(TGPBitmapData& AData) override;
  TGPColor GetPixel(Integer X, Integer Y) override;
  void SetPixel(Integer X, Integer Y, TGPColor AColor) override;

protected:
  TGPBitmap() = default;
  // For descendants that make their pixels first: takes the bitmap.
  void SetNativeBitmap(std::unique_ptr<gdiplus::GpBitmap> ABitmap) { FBitmap = std::move(ABitmap); }

private:
  std::unique_ptr<gdiplus::GpBitmap> FBitmap;
};
using TGPImage = TGPBitmap;

class TGPGraphicsPath : public TInterfacedObject, public IGPGraphicsPath {
public:
  FV_INTERFACES(IGPGraphicsPath)
  TGPGraphicsPath() = default;
  gdiplus::GpPath& GetNativePath() override { return FPath; }
  IGPGraphicsPath* AddLine(const TGPPointF& A, const TGPPointF& B) override;
  IGPGraphicsPath* AddLines(const std::vector<TGPPointF>& APoints) override;
  IGPGraphicsPath* AddPolygon(const std::vector<TGPPointF>& APoints) override;
  IGPGraphicsPath* AddRectangle(const TGPRectF& R) override;
  IGPGraphicsPath* AddEllipse(const TGPRectF& R) override;
  IGPGraphicsPath* AddRoundRectangle(const TGPRectF& R, const TGPSizeF& ACorner) override;
  IGPGraphicsPath* AddArc(const TGPRectF& R, Single AStart, Single ASweep) override;
  IGPGraphicsPath* AddBezier(const TGPPointF& P1, const TGPPointF& P2, const TGPPointF& P3,
                             const TGPPointF& P4) override;
  IGPGraphicsPath* StartFigure() override;
  IGPGraphicsPath* CloseFigure() override;
  TGPRectF GetBounds() override { return FPath.Bounds(); }

private:
  gdiplus::GpPath FPath;
};

class TGPRegion : public TInterfacedObject, public IGPRegion {
public:
  FV_INTERFACES(IGPRegion)
  TGPRegion() = default;  // infinite
  explicit TGPRegion(const TGPRectF& R) : FRegion(R) {}
  explicit TGPRegion(IGPGraphicsPath* APath);
  gdiplus::GpRegion& GetNativeRegion() override { return FRegion; }
  IGPRegion* Intersect(IGPRegion* ARegion) override;
  IGPRegion* Union(IGPRegion* ARegion) override;
  IGPRegion* Exclude(IGPRegion* ARegion) override;
  bool IsVisible(Single X, Single Y) override { return FRegion.IsVisible(X, Y); }

private:
  gdiplus::GpRegion FRegion;
};

class TGPGraphics : public TInterfacedObject, public IGPGraphics {
public:
  FV_INTERFACES(IGPGraphics)
  // On a canvas of the class library: draws with the canvas's own painter
  // (a control's canvas: only while the control paints; a drawing call
  // raises EGPException ObjectBusy otherwise).
  explicit TGPGraphics(TCanvas* ACanvas);
  // On an image; keeps a reference on it.
  explicit TGPGraphics(IGPImage* AImage);
  void BeforeDestruction() override;
  // The image drawn on (null on a canvas).
  IGPImage* GetImage() const { return FImage.get(); }

  gdiplus::GpGraphics* GetNativeGraphics() override { return FGraphics.get(); }
  void SetSmoothingMode(TGPSmoothingMode AMode) override;
  TGPSmoothingMode GetSmoothingMode() override;
  void Clear(TGPColor AColor) override;
  void FillRectangle(IGPBrush* ABrush, const TGPRectF& R) override;
  void FillRectangle(IGPBrush* ABrush, Single X, Single Y, Single W, Single H) override;
  void FillRectangle(IGPBrush* ABrush, const TGPRect& R) override;
  void DrawRectangle(IGPPen* APen, const TGPRectF& R) override;
  void DrawRectangle(IGPPen* APen, const TGPRect& R) override;
  void DrawRectangle(IGPPen* APen, IGPBrush* ABrush, const TGPRectF& R) override;
  void FillEllipse(IGPBrush* ABrush, const TGPRectF& R) override;
  void DrawEllipse(IGPPen* APen, const TGPRectF& R) override;
  void DrawEllipse(IGPPen* APen, IGPBrush* ABrush, const TGPRectF& R) override;
  void DrawRoundRectangle(IGPPen* APen, const TGPRectF& R, const TGPSizeF& ACorner) override;
  void FillRoundRectangle(IGPBrush* ABrush, const TGPRectF& R, const TGPSizeF& ACorner) override;
  void DrawLine(IGPPen* APen, const TGPPointF& A, const TGPPointF& B) override;
  void DrawLine(IGPPen* APen, Single X1, Single Y1, Single X2, Single Y2) override;
  void DrawLine(IGPPen* APen, const TGPPoint& A, const TGPPoint& B) override;
  void DrawLines(IGPPen* APen, const std::vector<TGPPointF>& APoints) override;
  void DrawPolygon(IGPPen* APen, const std::vector<TGPPointF>& APoints) override;
  void FillPolygon(IGPBrush* ABrush, const std::vector<TGPPointF>& APoints) override;
  void DrawArc(IGPPen* APen, const TGPRectF& R, Single AStart, Single ASweep) override;
  void DrawPath(IGPPen* APen, IGPGraphicsPath* APath) override;
  void FillPath(IGPBrush* ABrush, IGPGraphicsPath* APath) override;
  void FillRegion(IGPBrush* ABrush, IGPRegion* ARegion) override;
  Ref<IGPMatrix> GetTransform() override;
  void SetTransform(IGPMatrix* AMatrix) override;
  void ResetTransform() override;
  void TranslateTransform(Single DX, Single DY, TGPMatrixOrder Order = MatrixOrderPrepend) override;
  void ScaleTransform(Single SX, Single SY, TGPMatrixOrder Order = MatrixOrderPrepend) override;
  void RotateTransform(Single Angle, TGPMatrixOrder Order = MatrixOrderPrepend) override;
  void MultiplyTransform(IGPMatrix* AMatrix, TGPMatrixOrder Order = MatrixOrderPrepend) override;
  void SetClip(const TGPRectF& R, TGPCombineMode AMode = CombineModeReplace) override;
  void SetClip(IGPGraphicsPath* APath, TGPCombineMode AMode = CombineModeReplace) override;
  void SetClip(IGPRegion* ARegion, TGPCombineMode AMode = CombineModeReplace) override;
  void ResetClip() override;
  void DrawString(const String& AText, IGPFont* AFont, const TGPPointF& AOrigin, IGPBrush* ABrush) override;
  void DrawString(const String& AText, IGPFont* AFont, const TGPPointF& AOrigin, IGPStringFormat* AFormat,
                  IGPBrush* ABrush) override;
  void DrawString(const String& AText, IGPFont* AFont, const TGPRectF& ALayout, IGPStringFormat* AFormat,
                  IGPBrush* ABrush) override;
  TGPSizeF MeasureString(const String& AText, IGPFont* AFont) override;
  void DrawImage(IGPImage* AImage, const TGPRectF& R) override;
  void DrawImage(IGPImage* AImage, const TGPRectF& ADest, const TGPRectF& ASource) override;
  void DrawImage(IGPImage* AImage, Integer X, Integer Y) override;
  void Flush() override;

protected:
  // For descendants that make their image first: InitOnImage before any drawing.
  TGPGraphics() = default;
  void InitOnImage(IGPImage* AImage);

private:
  Ref<IGPImage> FImage;
  std::unique_ptr<gdiplus::GpGraphics> FGraphics;
};
