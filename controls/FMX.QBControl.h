// The base of the family's FMX controls (a component lock with change
// reporting, "_Floats", assignment by published properties, mouse tracking
// and wheel routing), the point and rectangle converters, and the family's
// abstract canvas on an FMX canvas with its pens, brushes, fonts, labels,
// image strip and marker drawing.
//
// Threads: main thread (FMX painting and input). Property setters of the
// lock may run on any thread; Assign holds a write section of the lock.
// Ownership: a control owns its mouse timer (as component owner) and shares
// its lock with its sub-objects; a canvas implementation owns its pen, brush
// and font and not the FMX canvas it draws on; appearance objects own their
// pen or font.
#pragma once

#include <memory>

#include "pins/QBComponent.h"
#include "platform/fmx/Controls.h"
#include "platform/vcl/Graphics.h"  // EInvalidGraphic

// The marker shapes drawn by TRDisplayMarkerDrawSize, ordinals 0 to 12.
enum TTRDisplayMarkerShape {
  dmsPoint, dmsCircle, dmsSquare, dmsDiamond, dmsPlus, dmsCross, dmsStar, dmsTriangleUp, dmsTriangleDown,
  dmsTriangleLeft, dmsTriangleRight, dmsHorizontalLine, dmsVerticalLine
};

// ------------------------------------------------------------ converters
fmx::TPointF QBMakeMousePoint(Single X, Single Y);
// Both coordinates rounded to the nearest integer (halves to even).
TQBPoint QBMakePoint(const fmx::TPointF& P);
fmx::TPointF QBMakePointF(Integer X, Integer Y);
fmx::TPointF QBMakePointF(const TQBPoint& P);
// Normalised: left/top the smaller, right/bottom the larger coordinate.
fmx::TRectF QBMakeRectF(const TQBRect& R);
fmx::TRectF QBMakeRectF(Integer ALeft, Integer ATop, Integer ARight, Integer ABottom);
// The whole pixels of a local W x H surface that land on ACanvas through its
// matrix (with one pixel to spare for smoothing), within (0, 0, W, H); false
// when none do. Paints make bitmaps of that part only: a control far larger
// than its canvas needs no bitmap of its own size.
bool QBCanvasPart(const fmx::TCanvas* ACanvas, Integer W, Integer H, TQBRect& APart);

// ------------------------------------------------------------ TQBCustomControl
class TQBCustomControl : public fmx::TControl {
  FV_CLASS(TQBCustomControl, fmx::TControl)
  explicit TQBCustomControl(TComponent* AOwner);
  void AfterConstruction() override;
  void DefineProperties(TFiler* Filer) override;
  void Assign(TPersistent* Source) override;

  const Ref<IQBLock>& Lock() const { return FLock; }
  bool MouseIsIn() const { return FMouseIsIn; }
  TQBTimer* MouseTimer() const { return FMouseTimer; }
  // The last mouse position while the mouse is in (or the control is
  // contained); (-1000, -1000) otherwise.
  fmx::TPointF GetMouseCursorPos();
  TQBPoint GetIntegerMouseCursorPos();
  void InvalidateIntRect(const TQBRect& ARect);
  virtual void OnMouseTimer(TObject* Sender) {}
  TQBPropertyExpandEvent GetHidden_() const { return {}; }
  void SetHidden_(const TQBPropertyExpandEvent&) {}

  void MouseMove(fmx::TShiftState Shift, Single X, Single Y) override;
  void MouseWheel(fmx::TShiftState Shift, Integer WheelDelta, bool& Handled) override;
  void DoMouseEnter() override;
  void DoMouseLeave() override;

  virtual bool DoMouseWheelDown(fmx::TShiftState Shift, const TQBPoint& MousePos) { return false; }
  virtual bool DoMouseWheelUp(fmx::TShiftState Shift, const TQBPoint& MousePos) { return false; }
  // The lock's change callback.
  virtual void NotifyProp() {}
  // Whether a container paints this control (a parked collection item).
  virtual bool IsContained() { return false; }
  virtual void Invalidate() { Repaint(); }

  TNotifyEvent OnMouseEnter, OnMouseLeave;

protected:
  Ref<IQBLock> FLock;
  bool FMouseIsIn = false;
  fmx::TPointF FLastMousePos{-10000, -10000};
  TQBTimer* FMouseTimer = nullptr;
};

// ------------------------------------------------------------ appearance objects
class TTRDisplayPen : public fmx::TBrush {
  FV_CLASS(TTRDisplayPen, fmx::TBrush)
  TTRDisplayPen() : TTRDisplayPen(fmx::bkSolid, static_cast<TColor>(0xFF000000u)) {}
  TTRDisplayPen(fmx::TBrushKind AKind, TColor AColor) : fmx::TBrush(AKind, static_cast<fmx::TAlphaColor>(AColor)) {}
  void Assign(TPersistent* Source) override;
  Integer Width() const { return FWidth; }
  void SetWidth(Integer Value);
  TQBStrokeDash Dash() const { return FDash; }
  void SetDash(TQBStrokeDash Value);

private:
  Integer FWidth = 1;
  TQBStrokeDash FDash = qsdSolid;
};

class TTRDisplayBrush : public fmx::TBrush {
  FV_CLASS(TTRDisplayBrush, fmx::TBrush)
  TTRDisplayBrush() = default;
  TTRDisplayBrush(fmx::TBrushKind AKind, TColor AColor) : fmx::TBrush(AKind, static_cast<fmx::TAlphaColor>(AColor)) {}
};

class TTRDisplayFont : public fmx::TFont {
  FV_CLASS(TTRDisplayFont, fmx::TFont)
  TTRDisplayFont() = default;
  void Assign(TPersistent* Source) override;
  TAlphaColor Color() const { return FColor; }
  void SetColor(TAlphaColor Value);
  // The FMX size of a size in the other widget set's units: ASize + 4.
  void SetUniSize(Integer ASize) { SetSize(static_cast<Single>(ASize + 4)); }

private:
  TAlphaColor FColor = 0xFF000000;
};

class TQBOptionalPenProperty : public TQBOptionalVisibilityProperty {
  FV_CLASS(TQBOptionalPenProperty, TQBOptionalVisibilityProperty)
  TQBOptionalPenProperty(TPersistent* AOwner, const Ref<IQBLock>& ALock, TNotify AOnChange);
  TTRDisplayPen* Pen() const { return FPen.get(); }
  void SetPen(TTRDisplayPen* Value) { FPen->Assign(Value); }

private:
  std::unique_ptr<TTRDisplayPen, TObjectFree> FPen;
};

class TTRBasicOptionalLabel : public TQBPersistentNotify {
  FV_CLASS(TTRBasicOptionalLabel, TQBPersistentNotify)
  TTRBasicOptionalLabel(TPersistent* AOwner, const Ref<IQBLock>& ALock, TNotify AOnChange);
  TTRDisplayFont* Font() const { return FFont.get(); }
  void SetFont(TTRDisplayFont* Value);
  bool Visible() const { return FLock->Getter(FVisible); }
  void SetVisible(bool Value) { FLock->Setter(FVisible, Value); }
  void FontChanged(TObject* Sender) { NotifyProp(); }

protected:
  std::unique_ptr<TTRDisplayFont, TObjectFree> FFont;
  bool FVisible = true;
};

class TTROptionalLabel : public TTRBasicOptionalLabel {
  FV_CLASS(TTROptionalLabel, TTRBasicOptionalLabel)
  using TTRBasicOptionalLabel::TTRBasicOptionalLabel;
  String Text() const { return FLock->Getter(FText); }
  void SetText(const String& Value) { FLock->Setter(FText, Value); }

private:
  String FText;
};

// ------------------------------------------------------------ the canvas on FMX
class TQBCanvasImpl;
struct IGPGraphics;

class TQBCanvasPenImpl : public TQBCanvasPen {
public:
  explicit TQBCanvasPenImpl(fmx::TCanvas* ACanvas) : FCanvas(ACanvas) {}
  TColor GetColor() override { return static_cast<TColor>(FCanvas->Stroke()->Color()); }
  void SetColor(TColor AValue) override { FCanvas->Stroke()->SetColor(static_cast<fmx::TAlphaColor>(AValue)); }
  TQBPenStyle GetStyle() override { return FCanvas->Stroke()->Kind() == fmx::bkNone ? qpsClear : qpsSolid; }
  void SetStyle(TQBPenStyle AValue) override {
    FCanvas->Stroke()->SetKind(AValue == qpsClear ? fmx::bkNone : fmx::bkSolid);
  }

private:
  fmx::TCanvas* FCanvas;
};

class TQBCanvasBrushImpl : public TQBCanvasBrush {
public:
  explicit TQBCanvasBrushImpl(fmx::TCanvas* ACanvas) : FCanvas(ACanvas) {}
  TColor GetColor() override { return static_cast<TColor>(FCanvas->Fill()->Color()); }
  void SetColor(TColor AValue) override { FCanvas->Fill()->SetColor(static_cast<fmx::TAlphaColor>(AValue)); }
  TQBBrushStyle GetStyle() override { return FCanvas->Fill()->Kind() == fmx::bkNone ? qbsClear : qbsSolid; }
  void SetStyle(TQBBrushStyle AValue) override {
    FCanvas->Fill()->SetKind(AValue == qbsClear ? fmx::bkNone : fmx::bkSolid);
  }

private:
  fmx::TCanvas* FCanvas;
};

class TQBCanvasFontImpl : public TQBCanvasFont {
public:
  TQBCanvasFontImpl(TQBCanvas* AOwnerCanvas, fmx::TCanvas* ACanvas) : FCanvas(ACanvas), FOwnerCanvas(AOwnerCanvas) {}
  TColor GetColor() override { return FOwnerCanvas->GetFontColor(); }
  void SetColor(TColor AValue) override { FOwnerCanvas->SetFontColor(AValue); }
  Integer GetSize() override;
  void SetSize(Integer AValue) override { FCanvas->Font()->SetSize(static_cast<Single>(AValue)); }
  String GetFamily() override { return FCanvas->Font()->Family(); }
  void SetFamily(const String& AValue) override { FCanvas->Font()->SetFamily(AValue); }
  TQBFontStyles GetStyle() override { return TQBFontStyles::FromBits(FCanvas->Font()->Style().Bits()); }
  void SetStyle(TQBFontStyles AValue) override {
    FCanvas->Font()->SetStyle(fmx::TFontStyles::FromBits(AValue.Bits()));
  }

private:
  fmx::TCanvas* FCanvas;
  TQBCanvas* FOwnerCanvas;
};

// The abstract canvas on an FMX canvas, for one paint: while it lives the FMX
// canvas matrix is shifted half a pixel up and left, so that integer
// coordinates land on pixel centres; freeing it puts the matrix back.
class TQBCanvasImpl : public TQBCanvas {
public:
  explicit TQBCanvasImpl(fmx::TCanvas* ACanvas);
  void BeforeDestruction() override;

  TQBCanvasPen* GetPen() override { return FPen.get(); }
  TQBCanvasBrush* GetBrush() override { return FBrush.get(); }
  TQBCanvasFont* GetFont() override { return FFont.get(); }
  TObject* GetCanvas() override { return FCanvas; }
  fmx::TCanvas* FMXCanvas() const { return FCanvas; }
  TColor GetFontColor() override { return FFontColor; }
  void SetFontColor(TColor AValue) override { FFontColor = AValue; }
  NativeUInt GetHandle() override { return 0; }
  void SetHandle(NativeUInt) override {}
  Integer GetStrokeThickness() override;
  void SetStrokeThickness(Integer AValue) override { FCanvas->SetStrokeThickness(static_cast<Single>(AValue)); }
  TQBStrokeDash GetStrokeDash() override { return static_cast<TQBStrokeDash>(FCanvas->StrokeDash()); }
  void SetStrokeDash(TQBStrokeDash AValue) override {
    FCanvas->SetStrokeDash(static_cast<fmx::TStrokeDash>(AValue));
  }
  // The colour is not applied: the pixel is outlined with the stroke.
  void SetPixel(Integer X, Integer Y, TColor Color) override;
  void Ellipse(const TQBRect& R) override;
  void Ellipse(Integer X1, Integer Y1, Integer X2, Integer Y2) override;
  void Rectangle(const TQBRect& R) override;
  void Rectangle(Integer X1, Integer Y1, Integer X2, Integer Y2) override;
  void FillRect(const TQBRect& R) override;
  void DrawFocusRect(const TQBRect&) override {}
  void Polygon(const std::vector<TQBPoint>& Points) override;
  void LineTo(Integer X, Integer Y) override;
  void MoveTo(Integer X, Integer Y) override { FPosition = {static_cast<Single>(X), static_cast<Single>(Y)}; }
  TQBSize TextExtent(const String& Text) override;
  Integer TextWidth(const String& Text) override;
  Integer TextHeight(const String& Text) override;
  // The text's right and bottom limit is the absolute coordinate 10000.
  void TextOut(Integer X, Integer Y, const String& Text) override;
  void ExcludeClipRect(Integer ALeft, Integer ATop, Integer ARight, Integer ABottom) override;
  void ResetClipRect() override {}
  void SelectClipRgn(NativeUInt Region) override;
  void SetFontAngle(Integer AValue) override { FFontAngle = AValue; }
  Integer FontAngle() const { return FFontAngle; }
  void SetFromDisplayPen(TPersistent* AValue) override;
  void SetFromDisplayBrush(TPersistent* AValue) override;
  void SetFromDisplayFont(TPersistent* AValue) override;
  void ResetDash() override { FCanvas->SetStrokeDash(fmx::sdSolid); }
  // A new GDI+ graphics whose drawing lands on the FMX canvas when its last
  // reference goes (FMX.PaintwrapExt.h has the type).
  Ref<IGPGraphics> GetGraphics();
  // The FMX matrix at creation.
  const fmx::TMatrix& CreationMatrix() const { return FMatrix; }
  fmx::TPointF Position() const { return FPosition; }

private:
  fmx::TCanvas* FCanvas;
  std::unique_ptr<TQBCanvasPenImpl> FPen;
  std::unique_ptr<TQBCanvasBrushImpl> FBrush;
  std::unique_ptr<TQBCanvasFontImpl> FFont;
  fmx::TPointF FPosition;
  TColor FFontColor = static_cast<TColor>(0xFF000000u);
  fmx::TMatrix FMatrix;
  Integer FFontAngle = 0;
};

// A saved state of a canvas implementation: the last reference puts it back.
struct IQBCanvasSave : IInterface {
  FV_IID("{A04EC04F-1814-4E56-A81E-C275323E2D4E}");
  virtual void Reset() = 0;
};

class TQBCanvasSave : public TInterfacedObject, public IQBCanvasSave {
public:
  FV_INTERFACES(IQBCanvasSave)
  // ACanvas must be a TQBCanvasImpl (EInvalidCast otherwise).
  explicit TQBCanvasSave(TQBCanvas* ACanvas);
  void BeforeDestruction() override;
  void Reset() override;

private:
  TQBCanvasImpl* FCanvas;
  fmx::TCanvasSaveState FSaveState;
};

// ------------------------------------------------------------ TQBImageList
// A strip of FWidth x FHeight images side by side in one bitmap.
class TQBImageList : public TObject {
public:
  TQBImageList(Integer AWidth, Integer AHeight) : FWidth(AWidth), FHeight(AHeight) {}
  void BeforeDestruction() override { Clear(); }
  void Clear();
  // The named bitmap resource (a DIB: header, palette, pixels). A width
  // below 1 raises EInvalidOperation; a missing resource EResNotFound; a
  // truncated or unreadable one EInvalidGraphic naming it. The strip is
  // empty after any failure.
  bool LoadResourceBitmap(NativeUInt AInstance, const String& AName, TColor AMaskColor);
  // Copies image Index into Image, which must be FWidth x FHeight: an index
  // outside 0 .. Count - 1 raises ERangeError, another size EInvalidOperation.
  void GetBitmap(Integer Index, fmx::TBitmap* Image);
  void ReplaceMasked(Integer Index, fmx::TBitmap* NewImage, TColor MaskColor);
  void Draw(TQBCanvas* Canvas, Integer X, Integer Y, Integer Index);
  Integer Count() const { return FCount; }
  Integer Width() const { return FWidth; }
  Integer Height() const { return FHeight; }
  fmx::TBitmap* Bitmap() const { return FBitmap.get(); }

private:
  void CheckSlot(Integer Index, const fmx::TBitmap* Image) const;
  Integer FWidth, FHeight, FCount = 0;
  std::unique_ptr<fmx::TBitmap, TObjectFree> FBitmap;
};

// Draws one marker through the canvas's operations.
void TRDisplayMarkerDrawSize(TQBCanvas* Canvas, Integer X, Integer Y, TTRDisplayMarkerShape Shape, Cardinal Size,
                             Integer Extra, bool Transposed);
