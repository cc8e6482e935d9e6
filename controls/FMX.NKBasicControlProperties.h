// The property objects that instruments built on TNKBasicControl publish:
// sizes and offsets that scale with the control, fonts, texts and captions
// with additional captions, bevels and borders that draw themselves with
// GDI+ (TNKControlBorder::Draw frames an instrument face), an optional-part
// switch and colour ranges; and TQBBasicMatrixElement, the component element
// that answers INKBasicControl for its property objects.
//
// Change propagation: every object below except the colour collections is a
// TNKBasicControlProperty. It knows its control (or element) through
// INKBasicControl and holds its own copy of the control's component lock;
// the copy's change notification is the object's NotifyProp, which calls the
// control's InvalidateRange and then the object's change callback. So a
// setter that stores through the lock repaints the control. Sub-objects are
// made by their container (the container as owner property, no callback,
// the same control) and freed with it; object-valued properties are set with
// Assign.
//
// Threads: setters take the shared component lock through the object's own
// copy, so a processing thread may set values while the user-interface thread
// paints (the control's paints hold a write section of the same lock while
// IntDraw reads them); invalidation from another thread is queued to the
// user-interface thread by the control. Getters copy under a read section.
// Ownership: a container owns its sub-objects; the INKBasicControl reference
// is not counted (components are owned), the control outlives its objects.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "controls/FMX.NKBasicControl.h"
#include "controls/FMX.TRControlCollection.h"
#include "controls/QBGDIPlusProperties.h"

// The bevel of a frame.
enum TNKBevelStyle { bvsNone, bvsRaised, bvsLowered };
const TTypeInfo* TypeInfoFor(TNKBevelStyle*);  // one definition, in the library

// The outline of an instrument's face.
enum TNKBorderShape { gbsEllipse, gbsRectangle, gbsRoundRectangle, gbsDiamond, gbsRoundDiamond };
const TTypeInfo* TypeInfoFor(TNKBorderShape*);  // one definition, in the library

// ------------------------------------------------------------------ base
class TNKBasicControlProperty : public TQBControlProperty {
  FV_CLASS(TNKBasicControlProperty, TQBControlProperty)
  // AOwner's instance is the persistent owner, its lock the shared lock.
  // EInvalidOperation without an owner or when its instance is no persistent.
  TNKBasicControlProperty(TPersistent* AOwnerProperty, INKBasicControl* AOwner, TQBPropUpdateFunc AOnChange = {});
  explicit TNKBasicControlProperty(INKBasicControl* AOwner);
  // A sub-object of AOwner: AOwner's control, AOwner as owner property.
  explicit TNKBasicControlProperty(TNKBasicControlProperty* AOwner);

  INKBasicControl* IntfOwner() const { return FIntfOwner; }

protected:
  // The control's InvalidateRange, then the change callback.
  void NotifyProp() override;
  INKBasicControl* FIntfOwner;
  TQBPropUpdateFunc FOnChange;
};

// --------------------------------------------------------------- sizes
// A size that is a fraction of a reference size (Proportional) or a number of
// pixels. Values that are not >= 0 become 0; a value above 100 turns the
// proportional mode off.
class TNKElementSize : public TNKBasicControlProperty {
  FV_CLASS(TNKElementSize, TNKBasicControlProperty)
  using TNKBasicControlProperty::TNKBasicControlProperty;

  Single Value() const { return FLock->Getter(FValue); }
  void SetValue(Single AValue) { SetValueInt(AValue); }
  bool Proportional() const { return FLock->Getter(FProportional); }
  // Back to proportional with a Value above 100 sets Value to 100.
  void SetProportional(bool Value);
  // The effective size for the reference size AValue: Value when absolute;
  // AValue times Value when proportional (AValue itself for a Value above
  // 100, which the setters never leave behind).
  Single Get(Single AValue) const;
  // Stores a container's initial value, without notification.
  void InitValue(Single AValue) {
    auto w = FLock->WriteLock();
    FValue = AValue;
  }

protected:
  virtual void SetValueInt(Single AValue);
  Single FValue = 0;
  bool FProportional = true;
};

// An offset: may be negative; below -100 or above 100 it is absolute.
class TNKElementOffsetSize : public TNKElementSize {
  FV_CLASS(TNKElementOffsetSize, TNKElementSize)
  using TNKElementSize::TNKElementSize;

protected:
  void SetValueInt(Single AValue) override;
};

class TNKElement2DSize : public TNKBasicControlProperty {
  FV_CLASS(TNKElement2DSize, TNKBasicControlProperty)
  TNKElement2DSize(TPersistent* AOwnerProperty, INKBasicControl* AOwner, TQBPropUpdateFunc AOnChange = {});
  void BeforeDestruction() override;
  TNKElementSize* Width() const { return FWidth.get(); }
  void SetWidth(TNKElementSize* Value) { FWidth->Assign(Value); }
  TNKElementSize* Height() const { return FHeight.get(); }
  void SetHeight(TNKElementSize* Value) { FHeight->Assign(Value); }

private:
  std::unique_ptr<TNKElementSize, TObjectFree> FWidth, FHeight;
};

class TNKElementOffsets : public TNKBasicControlProperty {
  FV_CLASS(TNKElementOffsets, TNKBasicControlProperty)
  TNKElementOffsets(TPersistent* AOwnerProperty, INKBasicControl* AOwner, TQBPropUpdateFunc AOnChange = {});
  void BeforeDestruction() override;
  TNKElementOffsetSize* X() const { return FX.get(); }
  void SetX(TNKElementOffsetSize* Value) { FX->Assign(Value); }
  TNKElementOffsetSize* Y() const { return FY.get(); }
  void SetY(TNKElementOffsetSize* Value) { FY->Assign(Value); }

private:
  std::unique_ptr<TNKElementOffsetSize, TObjectFree> FX, FY;
};

class TNKControlElement : public TNKBasicControlProperty {
  FV_CLASS(TNKControlElement, TNKBasicControlProperty)
  TNKControlElement(TPersistent* AOwnerProperty, INKBasicControl* AOwner, TQBPropUpdateFunc AOnChange = {});
  void BeforeDestruction() override;
  TNKElementSize* Position() const { return FPosition.get(); }
  void SetPosition(TNKElementSize* Value) { FPosition->Assign(Value); }

private:
  std::unique_ptr<TNKElementSize, TObjectFree> FPosition;
};

// ------------------------------------------------------------- fonts, texts
// An instrument's font: the simple font whose Size is an element size (0.09
// of the reference size by default), black text and shadow, anti-aliased.
// Changes call AOnChange.
class TNKControlFont : public TQBGPSimpleFont {
  FV_CLASS(TNKControlFont, TQBGPSimpleFont)
  TNKControlFont(TPersistent* AOwnerProperty, INKBasicControl* AOwner, TQBPropUpdateFunc AOnChange = {},
                 Single AScaleX = 1.0f, Single AScaleY = 1.0f);
  void BeforeDestruction() override;
  TNKElementSize* Size() const { return FSize.get(); }
  void SetSize(TNKElementSize* Value) { FSize->Assign(Value); }
  // A font whose em height in pixels is Size.Get (AReferenceSize) (a face
  // that is not installed is drawn with the default face); a size that is
  // not above 0 gives 1 pixel.
  Ref<IGPFont> GetGPFontFor(Single AReferenceSize) const;

private:
  std::unique_ptr<TNKElementSize, TObjectFree> FSize;
};

class TNKControlText : public TNKBasicControlProperty {
  FV_CLASS(TNKControlText, TNKBasicControlProperty)
  TNKControlText(TPersistent* AOwnerProperty, INKBasicControl* AOwner, TQBPropUpdateFunc AOnChange = {});
  void BeforeDestruction() override;
  TNKControlFont* Font() const { return FFont.get(); }
  void SetFont(TNKControlFont* Value) { FFont->Assign(Value); }

  // The font's scale factors.
  static constexpr Single FontScaleX = 2.162162f, FontScaleY = 1.980198f;

protected:
  void DoChange() { NotifyProp(); }

private:
  std::unique_ptr<TNKControlFont, TObjectFree> FFont;
};

class TNKCaption;

// Additional captions of a caption: each repaints the control when made,
// freed, given a text, turned or given another font.
class TNKCaptionCollectionItem : public TQBCollectionItem {
  FV_CLASS(TNKCaptionCollectionItem, TQBCollectionItem)
  // EInvalidOperation outside a TNKCaptionCollection.
  explicit TNKCaptionCollectionItem(TCollection* Collection);
  void AfterConstruction() override;
  void BeforeDestruction() override;

  TNKControlFont* Font() const { return FFont.get(); }
  void SetFont(TNKControlFont* Value) { FFont->Assign(Value); }
  TNKElementOffsets* Position() const { return FPosition.get(); }
  void SetPosition(TNKElementOffsets* Value) { FPosition->Assign(Value); }
  Single Angle() const { return FLock->Getter(FAngle); }
  void SetAngle(Single Value);
  String Text() const { return FLock->Getter(FText); }
  void SetText(const String& Value);
  // Text when not empty, else the inherited name.
  String GetDisplayName() const override;

private:
  void InvalidateComponent();
  INKBasicControl* FComponent;
  std::unique_ptr<TNKControlFont, TObjectFree> FFont;
  std::unique_ptr<TNKElementOffsets, TObjectFree> FPosition;
  Single FAngle = 0;
  String FText;
};

class TNKCaptionCollection : public TQBCollection {
  FV_CLASS(TNKCaptionCollection, TQBCollection)
  explicit TNKCaptionCollection(TNKCaption* AOwner);
  TNKCaptionCollectionItem* Add() { return static_cast<TNKCaptionCollectionItem*>(TQBCollection::Add()); }
  TNKCaptionCollectionItem* GetItem(Integer AIndex) const {
    return static_cast<TNKCaptionCollectionItem*>(TQBCollection::Items(AIndex));
  }
  void SetItem(Integer AIndex, TNKCaptionCollectionItem* Value) { GetItem(AIndex)->Assign(Value); }
  INKBasicControl* Component() const { return FComponent; }

private:
  INKBasicControl* FComponent;
};

// A text with a position (Y 0.45 by default), an angle and additional
// captions. A caption that shows the control's name follows its renames.
class TNKCaption : public TNKControlText {
  FV_CLASS(TNKCaption, TNKControlText)
  TNKCaption(TPersistent* AOwnerProperty, INKBasicControl* AOwner, TQBPropUpdateFunc AOnChange = {});
  void BeforeDestruction() override;

  TNKElementOffsets* Position() const { return FPosition.get(); }
  void SetPosition(TNKElementOffsets* Value) { FPosition->Assign(Value); }
  Single Angle() const { return FLock->Getter(FAngle); }
  void SetAngle(Single Value) { FLock->Setter(FAngle, Value); }
  TNKCaptionCollection* AdditionalCaptions() const { return FAdditionalCaptions.get(); }
  void SetAdditionalCaptions(TNKCaptionCollection* Value) { FAdditionalCaptions->Assign(Value); }
  String Text() const { return FLock->Getter(FText); }
  // Stores and repaints, also when the text is the same.
  void SetText(const String& Value);
  void OwnerNameChanged(const String& AOldName, const String& ANewName) override;

protected:
  Single FAngle = 0;

private:
  TQBTransparentControl* NameSource() const;
  std::unique_ptr<TNKElementOffsets, TObjectFree> FPosition;
  std::unique_ptr<TNKCaptionCollection, TObjectFree> FAdditionalCaptions;
  String FText;
};

class TNKVerticalCaption : public TNKCaption {
  FV_CLASS(TNKVerticalCaption, TNKCaption)
  TNKVerticalCaption(TPersistent* AOwnerProperty, INKBasicControl* AOwner, TQBPropUpdateFunc AOnChange = {});
};

// --------------------------------------------------------- bevels, borders
class TNKControlBevel : public TNKBasicControlProperty {
  FV_CLASS(TNKControlBevel, TNKBasicControlProperty)
  TNKControlBevel(TPersistent* AOwnerProperty, INKBasicControl* AOwner, TQBPropUpdateFunc AOnChange = {});
  void BeforeDestruction() override;
  TNKBevelStyle Style() const { return FLock->Getter(FStyle); }
  void SetStyle(TNKBevelStyle Value);
  TNKElementSize* Width() const { return FWidth.get(); }
  void SetWidth(TNKElementSize* Value) { FWidth->Assign(Value); }

protected:
  TNKBevelStyle FStyle = bvsRaised;

private:
  std::unique_ptr<TNKElementSize, TObjectFree> FWidth;
};

class TNKControlInnerBevel : public TNKControlBevel {
  FV_CLASS(TNKControlInnerBevel, TNKControlBevel)
  TNKControlInnerBevel(TPersistent* AOwnerProperty, INKBasicControl* AOwner, TQBPropUpdateFunc AOnChange = {});
};

class TNKBasicControlBorder : public TNKBasicControlProperty {
  FV_CLASS(TNKBasicControlBorder, TNKBasicControlProperty)
  TNKBasicControlBorder(TPersistent* AOwnerProperty, INKBasicControl* AOwner, TQBPropUpdateFunc AOnChange = {});
  void BeforeDestruction() override;
  TNKControlBevel* BevelOuter() const { return FBevelOuter.get(); }
  void SetBevelOuter(TNKControlBevel* Value) { FBevelOuter->Assign(Value); }
  TNKControlInnerBevel* BevelInner() const { return FBevelInner.get(); }
  void SetBevelInner(TNKControlInnerBevel* Value) { FBevelInner->Assign(Value); }
  TNKElementSize* Width() const { return FWidth.get(); }
  void SetWidth(TNKElementSize* Value) { FWidth->Assign(Value); }
  TAlphaColor Color() const { return FLock->Getter(FColor); }
  void SetColor(TAlphaColor Value) { FLock->Setter(FColor, Value); }

protected:
  TAlphaColor FColor = 0xFFD3D3D3;

private:
  std::unique_ptr<TNKControlBevel, TObjectFree> FBevelOuter;
  std::unique_ptr<TNKControlInnerBevel, TObjectFree> FBevelInner;
  std::unique_ptr<TNKElementSize, TObjectFree> FWidth;
};

// A border of a shape, which draws an instrument's frame.
class TNKControlBorder : public TNKBasicControlBorder {
  FV_CLASS(TNKControlBorder, TNKBasicControlBorder)
  TNKControlBorder(TPersistent* AOwnerProperty, INKBasicControl* AOwner, TQBPropUpdateFunc AOnChange = {});
  void BeforeDestruction() override;
  TNKBorderShape Shape() const { return FLock->Getter(FShape); }
  void SetShape(TNKBorderShape Value);
  TNKElementSize* CornerRadius() const { return FCornerRadius.get(); }
  void SetCornerRadius(TNKElementSize* Value) { FCornerRadius->Assign(Value); }

  // Draws the outline (a pen of Color, ABorderWidthInt wide, in the face
  // AWidth x AHeight less the gap), the outer bevel, the border band and the
  // inner bevel, each inside the last; ASize is the reference size of the
  // corner radius. On return DrawRect is the face inside them, AXOffset and
  // AYOffset have grown by the insets, and for a diamond AXAngleCor and
  // AYAngleCor hold its slope corrections (1 / cos and 1 / sin of the angle
  // whose tangent is AWidth / AHeight); other shapes keep the caller's. A
  // diamond on an empty face (AWidth or AHeight not above 0) draws nothing
  // and changes nothing.
  void Draw(IGPGraphics* AGraphics, Single AWidth, Single AHeight, Single ASize, TGPRectF& DrawRect,
            Single ABorderWidthInt, Single ABorderWidth, Single gap, Single outergap, Single ABevelOuterWidth,
            Single ABevelInnerWidth, Single& AXOffset, Single& AYOffset, Single& AXAngleCor, Single& AYAngleCor);

protected:
  TNKBorderShape FShape = gbsEllipse;

private:
  std::unique_ptr<TNKElementSize, TObjectFree> FCornerRadius;
};

class TNKRectControlBorder : public TNKControlBorder {
  FV_CLASS(TNKRectControlBorder, TNKControlBorder)
  TNKRectControlBorder(TPersistent* AOwnerProperty, INKBasicControl* AOwner, TQBPropUpdateFunc AOnChange = {});
};

class TNKProportionalControlBorder : public TNKControlBorder {
  FV_CLASS(TNKProportionalControlBorder, TNKControlBorder)
  using TNKControlBorder::TNKControlBorder;
  bool Proportional() const { return FLock->Getter(FProportional); }
  void SetProportional(bool Value) { FLock->Setter(FProportional, Value); }

private:
  bool FProportional = true;
};

// An optional part of an instrument.
class TNKOptionalInstrumentProperty : public TNKBasicControlProperty {
  FV_CLASS(TNKOptionalInstrumentProperty, TNKBasicControlProperty)
  using TNKBasicControlProperty::TNKBasicControlProperty;
  bool Visible() const { return FLock->Getter(FVisible); }
  void SetVisible(bool Value) { FLock->Setter(FVisible, Value); }

private:
  bool FVisible = true;
};

// ------------------------------------------------------------ colour ranges
// A colour over a range of values; Discrete or blended into the next. Both
// setters call the collection's change callback.
class TNKColorItem : public TQBGPColorItem {
  FV_CLASS(TNKColorItem, TQBGPColorItem)
  explicit TNKColorItem(TCollection* Collection) : TQBGPColorItem(Collection) {}
  bool Discrete() const { return FLock->Getter(FDiscrete); }
  void SetDiscrete(bool Value);
  Single Range() const { return FLock->Getter(FRange); }
  // A range not above 0 (or not a number) becomes 1.
  void SetRange(Single Value);

private:
  void CollectionChanged();
  bool FDiscrete = false;
  Single FRange = 1.0f;
};

class TNKBasicColorItems : public TQBGPBasicColorItems {
  FV_CLASS(TNKBasicColorItems, TQBGPBasicColorItems)
  TNKBasicColorItems(TQBPersistent* AOwner, const TClassInfo& AItemClass, std::function<void()> AOnChange,
                     std::vector<TAlphaColor> AColors);
  TNKBasicColorItems(TComponent* AOwner, const Ref<IQBLock>& ALock, const TClassInfo& AItemClass,
                     std::function<void()> AOnChange, std::vector<TAlphaColor> AColors);
  TNKBasicColorItems(TQBCollectionItem* AOwner, const TClassInfo& AItemClass, std::function<void()> AOnChange,
                     std::vector<TAlphaColor> AColors);
  TNKColorItem* Add() { return dynamic_cast<TNKColorItem*>(TQBGPBasicColorItems::Add()); }
  TNKColorItem* GetItem(Integer AIndex) const { return dynamic_cast<TNKColorItem*>(Items(AIndex)); }
  // The change callback given to the constructor (when set).
  void DoChange() const {
    if (FNKOnChange)
      FNKOnChange();
  }

private:
  std::function<void()> FNKOnChange;
};

class TNKColorItems : public TNKBasicColorItems {
  FV_CLASS(TNKColorItems, TNKBasicColorItems)
  TNKColorItems(TQBPersistent* AOwner, std::function<void()> AOnChange, std::vector<TAlphaColor> AColors)
      : TNKBasicColorItems(AOwner, TNKColorItem::StaticClassInfo(), std::move(AOnChange), std::move(AColors)) {}
  TNKColorItems(TComponent* AOwner, const Ref<IQBLock>& ALock, std::function<void()> AOnChange,
                std::vector<TAlphaColor> AColors)
      : TNKBasicColorItems(AOwner, ALock, TNKColorItem::StaticClassInfo(), std::move(AOnChange), std::move(AColors)) {}
  TNKColorItems(TQBCollectionItem* AOwner, std::function<void()> AOnChange, std::vector<TAlphaColor> AColors)
      : TNKBasicColorItems(AOwner, TNKColorItem::StaticClassInfo(), std::move(AOnChange), std::move(AColors)) {}
};

// ------------------------------------------------------------ matrix element
// A component element that is its property objects' INKBasicControl: a range
// change repaints the element list's owner. Position is its offset.
class TQBBasicMatrixElement : public TQBComponentElement, public INKBasicControl {
  FV_CLASS(TQBBasicMatrixElement, TQBComponentElement)
  explicit TQBBasicMatrixElement(TComponent* AOwner);
  void BeforeDestruction() override;

  // IInterface: components are owned, not counted.
  HRESULT QueryInterface(const GUID& IID, void** Obj) noexcept override;
  std::int32_t _AddRef() noexcept override { return -1; }
  std::int32_t _Release() noexcept override { return -1; }

  TNKElementOffsets* Position() const { return FPosition.get(); }
  void SetPosition(TNKElementOffsets* Value) { FPosition->Assign(Value); }

  // INKBasicControl
  void InvalidateRange() override { InvalidateOwner(); }
  void InvalidateValue() override {}
  void Invalidate() override {}
  void UpdateEmbeddedValues() override {}
  void SelectionChange() override {}
  // The focus of the FMX control whose list holds the element; False
  // without one.
  bool GetIsFocused() override;
  Ref<IQBLock> GetLock() override { return FLock; }
  TObject* GetInstance() override { return this; }
  // Draws the element into 32-bit pixels; nothing here.
  virtual void Render(Cardinal* ABuffer, Cardinal AWidth, Cardinal AHeight) {}

private:
  std::unique_ptr<TNKElementOffsets, TObjectFree> FPosition;
};
