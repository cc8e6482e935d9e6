// Persistent property objects that describe pens, brushes, fonts, lists of
// points, colours, numbers, gradient stops and blends, and pictures, and hand
// out the drawing wrapper's objects made from them; plus the 3-D frame
// routines the instruments draw their bevels with.
//
// Threads: every object shares its owner's lock (IQBLock). Setters store under
// a write section and report the change (the owner's handler invalidates the
// control); the Get... factories read under a read section, so a worker may
// set properties while the user-interface thread paints. A list rewritten
// between BeginUpdate and EndUpdate holds the write section the whole time:
// a painter sees the old list or the new one, never half of it.
// Ownership: sub-objects (a pen's brush, a font's brush, a brush's lists) are
// owned by their object and live as long as it; the wrapper objects handed
// out are new references owned by the caller.
#pragma once

#include <cmath>
#include <functional>
#include <vector>

#include "pins/QBComponent.h"
#include "signal/ui/Paintwrap.h"

class TQBGPBrush;

// ------------------------------------------------------------------- lists
// A list of values in one contiguous array.
template <class T>
class TQBGPList : public TQBPersistentNotify {
public:
  using TQBPersistentNotify::TQBPersistentNotify;
  // Updates nest; the change is reported once, at the outermost EndUpdate.
  void BeginUpdate();
  void EndUpdate();
  void Clear();
  void Add(const T& AValue);
  Integer GetCount() const;
  // ERangeError for an index outside 0 .. count - 1.
  T GetItem(Integer AIndex) const;
  // A copy of the whole list, taken under a read section.
  std::vector<T> GetItems() const;
  void SetItems(const std::vector<T>& AItems);
  void Assign(TPersistent* ASource) override;
  void DefineProperties(TFiler* Filer) override;

protected:
  void Changed();
  std::vector<T> FItems;  // with FLock
  Integer FUpdateCount = 0;
  bool FUpdateChanged = false;
  Ref<ICVLockSection> FUpdateSection;
};

class TQBGPPoints : public TQBGPList<TGPPointF> {
  FV_CLASS(TQBGPPoints, TQBPersistentNotify)
  using TQBGPList::TQBGPList;
};
class TQBGPColors : public TQBGPList<TAlphaColor> {
  FV_CLASS(TQBGPColors, TQBPersistentNotify)
  using TQBGPList::TQBGPList;
};
class TQBGPSingleArray : public TQBGPList<Single> {
  FV_CLASS(TQBGPSingleArray, TQBPersistentNotify)
  using TQBGPList::TQBGPList;
};
// Lengths of dashes and gaps, in pen widths.
class TQBGPCustomDash : public TQBGPSingleArray {
  FV_CLASS(TQBGPCustomDash, TQBGPSingleArray)
  using TQBGPSingleArray::TQBGPSingleArray;
};
// Band edges across a pen, 0 .. 1.
class TQBGPPenCompound : public TQBGPSingleArray {
  FV_CLASS(TQBGPPenCompound, TQBGPSingleArray)
  using TQBGPSingleArray::TQBGPSingleArray;
};
class TQBGPInterpolationColors : public TQBGPList<TGPInterpolationColor> {
  FV_CLASS(TQBGPInterpolationColors, TQBPersistentNotify)
  using TQBGPList::TQBGPList;
  using TQBGPList::Add;
  void Add(TAlphaColor AColor, Single APosition) { Add(TGPInterpolationColor{APosition, AColor}); }
};
class TQBGPBlends : public TQBGPList<TGPBlend> {
  FV_CLASS(TQBGPBlends, TQBPersistentNotify)
  using TQBGPList::TQBGPList;
  using TQBGPList::Add;
  void Add(Single APosition, Single AValue) { Add(TGPBlend{APosition, AValue}); }
};

// ------------------------------------------------------------------ picture
// A picture; stored in form files as PNG bytes ("Data").
class TQBGPImage : public TQBPersistentNotify {
  FV_CLASS(TQBGPImage, TQBPersistentNotify)
  using TQBPersistentNotify::TQBPersistentNotify;
  void Assign(TPersistent* ASource) override;
  bool IsEmpty() const;
  void Clear();
  Cardinal GetWidth() const;
  Cardinal GetHeight() const;
  // The picture (null when empty). The object handed out is never changed
  // afterwards: a new picture replaces it.
  Ref<IGPImage> GetGPImage() const;
  void SetGPImage(const Ref<IGPImage>& AImage);
  // EGPException naming the file; the picture is unchanged then.
  void LoadFromFile(const String& AFileName);
  // EGPException naming the file, also for an empty picture.
  void SaveToFile(const String& AFileName) const;
  void DefineProperties(TFiler* Filer) override;

private:
  Ref<IGPImage> FImage;  // with FLock
};

// ------------------------------------------------------------------ brushes
// Ordinals 0..3: the linear gradient modes over the drawing rectangle; 4: a
// gradient between two points, the rectangle's top left and bottom right.
enum TQBGPLinerGradientBrushMode { lgbmHorizontal, lgbmVertical, lgbmForwardDiagonal, lgbmBackwardDiagonal, lgbmTwoPoints };
const TTypeInfo* TypeInfoFor(TQBGPLinerGradientBrushMode*);  // one definition, in the library

// A brush of any kind, made for a drawing rectangle: solid (Color), hatch
// (HatchStyle, Color on BackgroundColor), linear gradient (Color to
// EndColor with the mode; InterpolationColors, else Blends, when they hold
// at least two entries), path gradient (Points in fractions of the
// rectangle, the rectangle's corners when empty; CenterColor in the middle,
// SurroundColors, else EndColor, at the edge), texture (Texture, WrapMode,
// anchored at the rectangle's top left; solid Color when empty).
class TQBGPBrush : public TQBPersistentNotify {
  FV_CLASS(TQBGPBrush, TQBPersistentNotify)
  TQBGPBrush(TPersistent* AOwner, const Ref<IQBLock>& ALock, TNotify AOnChange = {});
  void BeforeDestruction() override;

  TGPBrushType BrushType() const { return FLock->Getter(FBrushType); }
  void SetBrushType(TGPBrushType Value) { FLock->Setter(FBrushType, Value); }
  TAlphaColor Color() const { return FLock->Getter(FColor); }
  void SetColor(TAlphaColor Value) { FLock->Setter(FColor, Value); }
  TAlphaColor BackgroundColor() const { return FLock->Getter(FBackgroundColor); }
  void SetBackgroundColor(TAlphaColor Value) { FLock->Setter(FBackgroundColor, Value); }
  TAlphaColor EndColor() const { return FLock->Getter(FEndColor); }
  void SetEndColor(TAlphaColor Value) { FLock->Setter(FEndColor, Value); }
  TAlphaColor CenterColor() const { return FLock->Getter(FCenterColor); }
  void SetCenterColor(TAlphaColor Value) { FLock->Setter(FCenterColor, Value); }
  TGPHatchStyle HatchStyle() const { return FLock->Getter(FHatchStyle); }
  void SetHatchStyle(TGPHatchStyle Value) { FLock->Setter(FHatchStyle, Value); }
  TQBGPLinerGradientBrushMode GradientMode() const { return FLock->Getter(FGradientMode); }
  void SetGradientMode(TQBGPLinerGradientBrushMode Value) { FLock->Setter(FGradientMode, Value); }
  TGPWrapMode WrapMode() const { return FLock->Getter(FWrapMode); }
  void SetWrapMode(TGPWrapMode Value) { FLock->Setter(FWrapMode, Value); }
  TQBGPInterpolationColors* InterpolationColors() const { return FInterpolationColors.get(); }
  TQBGPBlends* Blends() const { return FBlends.get(); }
  TQBGPPoints* Points() const { return FPoints.get(); }
  TQBGPColors* SurroundColors() const { return FSurroundColors.get(); }
  TQBGPImage* Texture() const { return FTexture.get(); }

  // A new brush for ARect. Stops or blends the library refuses are left out
  // (the plain two-colour gradient is drawn) rather than raising in a paint.
  Ref<IGPBrush> GetGPBrush(const TGPRectF& ARect) const;

private:
  void SubChanged() { FLock->ChangeNotify(); }
  TGPBrushType FBrushType = BrushTypeSolidColor;
  TAlphaColor FColor = 0xFF000000;
  TAlphaColor FBackgroundColor = 0xFFFFFFFF;
  TAlphaColor FEndColor = 0xFFFFFFFF;
  TAlphaColor FCenterColor = 0xFFFFFFFF;
  TGPHatchStyle FHatchStyle = HatchStyleHorizontal;
  TQBGPLinerGradientBrushMode FGradientMode = lgbmHorizontal;
  TGPWrapMode FWrapMode = WrapModeTile;
  std::unique_ptr<TQBGPInterpolationColors, TObjectFree> FInterpolationColors;
  std::unique_ptr<TQBGPBlends, TObjectFree> FBlends;
  std::unique_ptr<TQBGPPoints, TObjectFree> FPoints;
  std::unique_ptr<TQBGPColors, TObjectFree> FSurroundColors;
  std::unique_ptr<TQBGPImage, TObjectFree> FTexture;
};

// -------------------------------------------------------------------- pens
// A pen whose colour (and kind) is its Brush's. AScaleX and AScaleY scale
// the width (by their mean) when the pen is made.
class TQBGPPen : public TQBPersistentNotify {
  FV_CLASS(TQBGPPen, TQBPersistentNotify)
  TQBGPPen(TPersistent* AOwner, const Ref<IQBLock>& ALock, TNotify AOnChange = {}, Single AScaleX = 1.0f,
           Single AScaleY = 1.0f);
  void BeforeDestruction() override;

  TQBGPBrush* Brush() const { return FBrush.get(); }
  Single Width() const { return FLock->Getter(FWidth); }
  // Values that are not >= 0 (NaN too) become 0.
  void SetWidth(Single Value) { FLock->SetterMin(FWidth, Value >= 0 ? Value : 0.0f, 0.0f); }
  TGPDashStyle DashStyle() const { return FLock->Getter(FDashStyle); }
  void SetDashStyle(TGPDashStyle Value) { FLock->Setter(FDashStyle, Value); }
  TGPLineJoin LineJoin() const { return FLock->Getter(FLineJoin); }
  void SetLineJoin(TGPLineJoin Value) { FLock->Setter(FLineJoin, Value); }
  TGPPenAlignment Alignment() const { return FLock->Getter(FAlignment); }
  void SetAlignment(TGPPenAlignment Value) { FLock->Setter(FAlignment, Value); }
  TQBGPCustomDash* CustomDash() const { return FCustomDash.get(); }
  TQBGPPenCompound* Compound() const { return FCompound.get(); }

  // A new pen for ARect (its brush is made for ARect). A custom dash or a
  // compound array the library refuses is left out.
  Ref<IGPPen> GetGPPen(const TGPRectF& ARect) const;

private:
  Single FScaleX, FScaleY;
  Single FWidth = 1.0f;
  TGPDashStyle FDashStyle = DashStyleSolid;
  TGPLineJoin FLineJoin = LineJoinMiter;
  TGPPenAlignment FAlignment = PenAlignmentCenter;
  std::unique_ptr<TQBGPBrush, TObjectFree> FBrush;
  std::unique_ptr<TQBGPCustomDash, TObjectFree> FCustomDash;
  std::unique_ptr<TQBGPPenCompound, TObjectFree> FCompound;
};

// ------------------------------------------------------------------- fonts
enum TQBGPFontStyle { gfsBold, gfsItalic, gfsUnderline, gfsStrikeout };
const TTypeInfo* TypeInfoFor(TQBGPFontStyle*);  // one definition, in the library
using TQBGPFontStyles = TSet<TQBGPFontStyle>;

class TQBGPBasicFont : public TQBPersistentNotify {
  FV_CLASS(TQBGPBasicFont, TQBPersistentNotify)
  using TQBPersistentNotify::TQBPersistentNotify;
  String Name() const { return FLock->Getter(FName); }
  void SetName(const String& Value) { FLock->Setter(FName, Value); }
  TQBGPFontStyles Style() const { return FLock->Getter(FStyle); }
  void SetStyle(TQBGPFontStyles Value) { FLock->Setter(FStyle, Value); }
  // The style bits of the drawing library.
  Integer GPStyle() const;

protected:
  String FName = "Arial";
  TQBGPFontStyles FStyle;
};

// Adds the size in points and a brush (the text's colour).
class TQBGPFont : public TQBGPBasicFont {
  FV_CLASS(TQBGPFont, TQBGPBasicFont)
  TQBGPFont(TPersistent* AOwner, const Ref<IQBLock>& ALock, TNotify AOnChange = {});
  void BeforeDestruction() override;
  Single Size() const { return FLock->Getter(FSize); }
  void SetSize(Single Value) { FLock->SetterMinExlude(FSize, Value, 0.0f, 1.0f); }
  TQBGPBrush* Brush() const { return FBrush.get(); }

protected:
  Single FSize = 10.0f;
  std::unique_ptr<TQBGPBrush, TObjectFree> FBrush;
};

// A font scaled by AScaleY (its size) when made.
class TQBGPBrushFont : public TQBGPFont {
  FV_CLASS(TQBGPBrushFont, TQBGPFont)
  TQBGPBrushFont(TPersistent* AOwner, const Ref<IQBLock>& ALock, TNotify AOnChange = {}, Single AScaleX = 1.0f,
                 Single AScaleY = 1.0f);
  // A new font (a face that is not installed is drawn with the default face).
  Ref<IGPFont> GetGPFont() const;
  Single ScaleX() const { return FScaleX; }
  Single ScaleY() const { return FScaleY; }

protected:
  Single FScaleX, FScaleY;
};

// A shadow under text: off by default.
class TQBGPFontShadow : public TQBPersistentNotify {
  FV_CLASS(TQBGPFontShadow, TQBPersistentNotify)
  TQBGPFontShadow(TPersistent* AOwner, const Ref<IQBLock>& ALock, TNotify AOnChange = {});
  void BeforeDestruction() override;
  bool Visible() const { return FLock->Getter(FVisible); }
  void SetVisible(bool Value) { FLock->Setter(FVisible, Value); }
  Single OffsetX() const { return FLock->Getter(FOffsetX); }
  void SetOffsetX(Single Value) { FLock->Setter(FOffsetX, Value); }
  Single OffsetY() const { return FLock->Getter(FOffsetY); }
  void SetOffsetY(Single Value) { FLock->Setter(FOffsetY, Value); }
  TQBGPBrush* Brush() const { return FBrush.get(); }

private:
  bool FVisible = false;
  Single FOffsetX = 1.0f, FOffsetY = 1.0f;
  std::unique_ptr<TQBGPBrush, TObjectFree> FBrush;
};

// The text quality byte of a simple font.
enum TQBGPTextQuality : Byte { gtqDefault, gtqAntiAlias, gtqClearType };
const TTypeInfo* TypeInfoFor(TQBGPTextQuality*);  // one definition, in the library

// A font of an instrument: the inherited Name, Style, Size and Brush, a
// Shadow (a second brush) and a text Quality; its size is scaled by the
// vertical scale when made. NotifyProp calls the change method.
class TQBGPSimpleFont : public TQBGPBrushFont {
  FV_CLASS(TQBGPSimpleFont, TQBGPBrushFont)
  TQBGPSimpleFont(TPersistent* AOwnerProperty, const Ref<IQBLock>& ALock, TNotify AOnChange = {},
                  Single AScaleX = 1.0f, Single AScaleY = 1.0f);
  void BeforeDestruction() override;
  TQBGPFontShadow* Shadow() const { return FShadow.get(); }
  TQBGPTextQuality Quality() const { return FLock->Getter(FQuality); }
  void SetQuality(TQBGPTextQuality Value) { FLock->Setter(FQuality, Value); }
  void NotifyProp() override { TQBGPBrushFont::NotifyProp(); }

protected:
  TQBGPTextQuality FQuality = gtqDefault;
  std::unique_ptr<TQBGPFontShadow, TObjectFree> FShadow;
};

// ------------------------------------------------------------ colour items
class TQBGPColorItem : public TQBCollectionItem {
  FV_CLASS(TQBGPColorItem, TQBCollectionItem)
  explicit TQBGPColorItem(TCollection* Collection) : TQBCollectionItem(Collection) {}
  TAlphaColor Color() const { return FLock ? FLock->Getter(FColor) : FColor; }
  void SetColor(TAlphaColor Value);
  String GetDisplayName() const override { return RGBAColorToString(Color()); }
  void Assign(TPersistent* ASource) override;

protected:
  friend class TQBGPBasicColorItems;
  TAlphaColor FColor = 0xFFFFFFFF;
};

// A collection of colour items made with AColors, one item per colour; an
// item added later takes the colour at its index of AColors (the last one
// beyond, white when AColors is empty). Every change calls AOnChange.
class TQBGPBasicColorItems : public TQBCollection {
  FV_CLASS(TQBGPBasicColorItems, TQBCollection)
  TQBGPBasicColorItems(TQBPersistent* AOwner, const TClassInfo& AItemClass, std::function<void()> AOnChange,
                       std::vector<TAlphaColor> AColors);
  TQBGPBasicColorItems(TComponent* AOwner, const Ref<IQBLock>& ALock, const TClassInfo& AItemClass,
                       std::function<void()> AOnChange, std::vector<TAlphaColor> AColors);
  TQBGPBasicColorItems(TQBCollectionItem* AOwner, const TClassInfo& AItemClass, std::function<void()> AOnChange,
                       std::vector<TAlphaColor> AColors);
  void AfterConstruction() override;
  TQBGPColorItem* ColorItem(Integer AIndex) const { return static_cast<TQBGPColorItem*>(Items(AIndex)); }

protected:
  void NewItemCreated(TCollectionItem* Item) override;
  void Update(TCollectionItem* Item) override;

private:
  std::function<void()> FOnChange;
  std::vector<TAlphaColor> FColors;
};

// -------------------------------------------------------------- routines
// A frame of AWidth inside R: top and left in AHighlight, bottom and right
// in AShade (mitred at the corners).
void QBDrawFrame3DF(IGPGraphics* AGraphics, TAlphaColor AHighlight, TAlphaColor AShade, const TGPRectF& R,
                    Single AWidth);
// The diamond through the middles of R's sides as a band of AWidth inside
// it: the upper left edges in AHighlight, the lower right ones in AShade.
// An empty face (R's width or height not above 0) draws nothing.
void QBDrawDiamondFrame3DF(IGPGraphics* AGraphics, TAlphaColor AHighlight, TAlphaColor AShade, const TGPRectF& R,
                           Single AWidth);
// An elliptic ring of AWidth inside R shading from AHighlight (top left) to
// AShade (bottom right).
void QBDrawGlobeEllipse3DF(IGPGraphics* AGraphics, TAlphaColor AHighlight, TAlphaColor AShade, const TGPRectF& R,
                           Single AWidth);
// A rounded rectangular ring (corner ellipses of ACorner) shaded as above.
void QBDrawRoundRectangle3DF(IGPGraphics* AGraphics, TAlphaColor AHighlight, TAlphaColor AShade, const TGPRectF& R,
                             Single AWidth, const TGPSizeF& ACorner);
// A rounded diamond ring shaded as above. Returns how far the rounding moved
// the diamond's corners inwards (the caller insets further by it); an empty
// face draws nothing and returns (0, 0).
TGPSizeF QBDrawRoundDiamondFrame3DF(IGPGraphics* AGraphics, TAlphaColor AHighlight, TAlphaColor AShade,
                                    const TGPRectF& R, Single AWidth, const TGPSizeF& ACorner);
// The outline of the diamond in R with rounded corners of ACorner.
void QBDrawRoundDiamondF(IGPGraphics* AGraphics, IGPPen* APen, const TGPRectF& R, const TGPSizeF& ACorner);
// The path of that rounded diamond (empty for an empty face).
Ref<IGPGraphicsPath> QBRoundDiamondPath(const TGPRectF& R, const TGPSizeF& ACorner);
// Red, green and blue times AFactor (clamped to 0..255), alpha kept.
TAlphaColor QBDimColor(TAlphaColor AColor, Single AFactor);
// 1 / cos x and 1 / sin x.
inline Single QBSec(Single X) { return 1.0f / std::cos(X); }
inline Single QBCsc(Single X) { return 1.0f / std::sin(X); }
