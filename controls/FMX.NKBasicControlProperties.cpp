/*
 * Builds the nested settings objects of an instrument, from sizes, fonts and captions to bevels,
 * borders and colour ranges, and draws the border. The objects work under their control's lock,
 * and a change reported through NotifyProp invalidates the control and then runs an optional
 * callback. Owners create their parts in the constructor and release them in BeforeDestruction.
 * Sizes are either absolute or a proportion of a reference length given at drawing time. Border
 * drawing copies its settings under a read lock, paints from the outside inwards and hands the
 * remaining inner rectangle back to its caller.
 */
#include "controls/FMX.NKBasicControlProperties.h"

#include <cmath>

#include "platform/fmx/Controls.h"

// The type infos of this unit's enumerations, defined once in the library: an
// inline definition would give every library that reads one (the design
// packages do) its own copy, and a package unloaded with its copy would leave
// the properties that named it pointing at freed names.
FV_ENUM_INFO_DEFINE(TNKBevelStyle, bvsNone, bvsRaised, bvsLowered)
FV_ENUM_INFO_DEFINE(TNKBorderShape, gbsEllipse, gbsRectangle, gbsRoundRectangle, gbsDiamond, gbsRoundDiamond)

namespace {

// Both failures throw while the constructor's arguments are still being worked out, so no property
// exists without a usable control. An instance that is null fails the cast and ends in the second
// error.
TPersistent* NKOwnerInstance(INKBasicControl* AOwner) {
  if (!AOwner)
    throw EInvalidOperation("An instrument property needs its control");
  auto* p = dynamic_cast<TPersistent*>(AOwner->GetInstance());
  if (!p)
    throw EInvalidOperation("An instrument property's control is no persistent object");
  return p;
}

// The control's lock, after the control is checked.
Ref<IQBLock> NKOwnerLock(INKBasicControl* AOwner) {
  // Called only for its checks. C++ does not fix the order in which constructor arguments are
  // evaluated, so this function may run before the other NKOwnerInstance call and must not rely on
  // it to reject a null control.
  NKOwnerInstance(AOwner);
  return AOwner->GetLock();
}

// Whether the control (or element) is being freed: nothing is repainted then.
bool NKOwnerDestroying(INKBasicControl* AOwner) {
  // A null owner, or one that is no component, counts as not being freed.
  auto* c = AOwner ? dynamic_cast<TComponent*>(AOwner->GetInstance()) : nullptr;
  return c && c->ComponentState().Contains(csDestroying);
}

}  // namespace

// ------------------------------------------------------------------ base
TNKBasicControlProperty::TNKBasicControlProperty(TPersistent* AOwnerProperty, INKBasicControl* AOwner,
                                                 TQBPropUpdateFunc AOnChange)
    : TQBControlProperty(AOwnerProperty, NKOwnerInstance(AOwner), NKOwnerLock(AOwner)),
      FIntfOwner(AOwner),
      FOnChange(std::move(AOnChange)) {}

// The control's own object also serves as the owning property. A null control throws here, before
// the other constructor is entered.
TNKBasicControlProperty::TNKBasicControlProperty(INKBasicControl* AOwner)
    : TNKBasicControlProperty(NKOwnerInstance(AOwner), AOwner) {}

// A nested property uses the same control as its parent. A null parent passes on a null control,
// which ends in the exception of NKOwnerInstance rather than a read through null.
TNKBasicControlProperty::TNKBasicControlProperty(TNKBasicControlProperty* AOwner)
    : TNKBasicControlProperty(AOwner, AOwner ? AOwner->FIntfOwner : nullptr) {}

// The control drops its cached drawing first and the callback runs after it. FIntfOwner needs no
// null test, as the constructor refuses a null control.
void TNKBasicControlProperty::NotifyProp() {
  FIntfOwner->InvalidateRange();
  if (FOnChange)
    FOnChange();
}

FV_PUBLISHED(TNKBasicControlProperty, )

// --------------------------------------------------------------- sizes
Single TNKElementSize::Get(Single AValue) const {
  // The flag and the value are read under one lock, so they belong together. An absolute size
  // ignores AValue; a proportional one multiplies it: 0.09 of a reference of 200 gives 18.
  auto r = FLock->ReadLock();
  if (!FProportional)
    return FValue;
  // A factor above 100 is not applied; the reference length comes back unchanged.
  if (FValue > 100)
    return AValue;
  return AValue * FValue;
}

void TNKElementSize::SetValueInt(Single AValue) {
  // Written as a negated test so that not-a-number becomes 0 along with the negative values.
  if (!(AValue >= 0))
    AValue = 0;
  // A value above 100 is taken as a length, not a proportion: setting 150 makes the size absolute,
  // and Get then returns 150 for any reference.
  if (AValue > 100) {
    auto w = FLock->WriteLock();
    FProportional = false;
  }
  FLock->Setter(FValue, AValue);
}

void TNKElementSize::SetProportional(bool Value) {
  // Held over both steps, so another thread cannot read the new flag with a value that is still to
  // be limited.
  auto w = FLock->WriteLock();
  FLock->Setter(FProportional, Value);
  // An absolute 250 that is made proportional is cut to 100, the largest value SetValueInt accepts
  // without turning the size absolute again.
  if (FProportional && FValue > 100)
    SetValue(100);
}

void TNKElementOffsetSize::SetValueInt(Single AValue) {
  // Offsets may point either way, so negative values are kept, and the switch to absolute comes
  // beyond 100 on both sides: -30 leaves the flag alone, -150 clears it.
  if (AValue < -100 || AValue > 100) {
    auto w = FLock->WriteLock();
    FProportional = false;
  }
  FLock->Setter(FValue, AValue);
}

FV_PUBLISHED(TNKElementSize, .Prop("Value", &TNKElementSize::Value, &TNKElementSize::SetValue)
                                 .Prop("Proportional", &TNKElementSize::Proportional, &TNKElementSize::SetProportional)
                                 .Default(true))
FV_PUBLISHED(TNKElementOffsetSize, )

TNKElement2DSize::TNKElement2DSize(TPersistent* AOwnerProperty, INKBasicControl* AOwner, TQBPropUpdateFunc AOnChange)
    : TNKBasicControlProperty(AOwnerProperty, AOwner, std::move(AOnChange)) {
  // The base constructor has already set FIntfOwner, so the parts are tied to the same control and
  // lock as this object.
  FWidth.reset(Create<TNKElementSize>(this, FIntfOwner));
  FHeight.reset(Create<TNKElementSize>(this, FIntfOwner));
}

// The parts name this object as their owner, so they are freed here, while it is still complete,
// and not in the destructor. The other property classes below follow the same order.
void TNKElement2DSize::BeforeDestruction() {
  FWidth.reset();
  FHeight.reset();
  TNKBasicControlProperty::BeforeDestruction();
}

FV_PUBLISHED(TNKElement2DSize, .Prop("Width", &TNKElement2DSize::Width, &TNKElement2DSize::SetWidth)
                                   .Prop("Height", &TNKElement2DSize::Height, &TNKElement2DSize::SetHeight))

TNKElementOffsets::TNKElementOffsets(TPersistent* AOwnerProperty, INKBasicControl* AOwner, TQBPropUpdateFunc AOnChange)
    : TNKBasicControlProperty(AOwnerProperty, AOwner, std::move(AOnChange)) {
  // Offset sizes rather than plain ones, because a plain size would turn a negative value into 0.
  FX.reset(Create<TNKElementOffsetSize>(this, FIntfOwner));
  FY.reset(Create<TNKElementOffsetSize>(this, FIntfOwner));
}

void TNKElementOffsets::BeforeDestruction() {
  FX.reset();
  FY.reset();
  TNKBasicControlProperty::BeforeDestruction();
}

FV_PUBLISHED(TNKElementOffsets, .Prop("X", &TNKElementOffsets::X, &TNKElementOffsets::SetX)
                                    .Prop("Y", &TNKElementOffsets::Y, &TNKElementOffsets::SetY))

TNKControlElement::TNKControlElement(TPersistent* AOwnerProperty, INKBasicControl* AOwner, TQBPropUpdateFunc AOnChange)
    : TNKBasicControlProperty(AOwnerProperty, AOwner, std::move(AOnChange)) {
  FPosition.reset(Create<TNKElementSize>(this, FIntfOwner));
}

void TNKControlElement::BeforeDestruction() {
  FPosition.reset();
  TNKBasicControlProperty::BeforeDestruction();
}

FV_PUBLISHED(TNKControlElement, .Prop("Position", &TNKControlElement::Position, &TNKControlElement::SetPosition))

// ------------------------------------------------------------- fonts, texts
TNKControlFont::TNKControlFont(TPersistent* AOwnerProperty, INKBasicControl* AOwner, TQBPropUpdateFunc AOnChange,
                               Single AScaleX, Single AScaleY)
    : TQBGPSimpleFont(AOwnerProperty, NKOwnerLock(AOwner),
                      AOnChange ? TNotify([f = std::move(AOnChange)](TObject*) { f(); }) : TNotify(), AScaleX,
                      AScaleY) {
  // Size changes reach the font's own notification.
  FSize.reset(Create<TNKElementSize>(this, AOwner, [this] { FLock->ChangeNotify(); }));
  // As a proportion, this makes the text 9 % of the reference size: 18 pixels for a reference of
  // 200.
  FSize->InitValue(0.09f);
  // The text and its shadow are black by default; text anti-aliased.
  FQuality = gtqAntiAlias;
}

void TNKControlFont::BeforeDestruction() {
  // The size's callback uses this font's lock, so the size goes before the base class is torn
  // down.
  FSize.reset();
  TQBGPSimpleFont::BeforeDestruction();
}

// Makes a new font on each call, scaled to AReferenceSize. Name and style are copied under one
// read lock; the size takes its own lock in Get, and the font itself is created with neither held.
Ref<IGPFont> TNKControlFont::GetGPFontFor(Single AReferenceSize) const {
  String name;
  Integer style;
  {
    auto r = FLock->ReadLock();
    name = FName.empty() ? String("Arial") : FName;
    style = GPStyle();
  }
  Single px = FSize->Get(AReferenceSize);
  // Zero, negative and not-a-number sizes fail the first test and infinity the second; 1 pixel
  // stands in for them, so drawing always has a positive, finite size.
  if (!(px > 0) || !std::isfinite(px))
    px = 1;
  // The size is given in pixels, so the text keeps its proportion to the instrument whatever the
  // resolution.
  return Make<TGPFont, IGPFont>(name, px, style, UnitPixel);
}

// Quality's default is the one the constructor sets: the inherited default
// left a plain quality unwritten, and reading gave anti-aliasing back.
FV_PUBLISHED(TNKControlFont, .Prop("Size", &TNKControlFont::Size, &TNKControlFont::SetSize)
                                 .Prop("Quality", &TNKControlFont::Quality, &TNKControlFont::SetQuality)
                                 .Default(gtqAntiAlias))

TNKControlText::TNKControlText(TPersistent* AOwnerProperty, INKBasicControl* AOwner, TQBPropUpdateFunc AOnChange)
    : TNKBasicControlProperty(AOwnerProperty, AOwner, std::move(AOnChange)) {
  // The font is not a TNKBasicControlProperty and has no NotifyProp, so its changes come back to
  // this text through the callback.
  FFont.reset(Create<TNKControlFont>(this, FIntfOwner, [this] { DoChange(); }, FontScaleX, FontScaleY));
}

void TNKControlText::BeforeDestruction() {
  FFont.reset();
  TNKBasicControlProperty::BeforeDestruction();
}

FV_PUBLISHED(TNKControlText, .Prop("Font", &TNKControlText::Font, &TNKControlText::SetFont))

// ------------------------------------------------------------- captions
TNKCaptionCollectionItem::TNKCaptionCollectionItem(TCollection* Collection) : TQBCollectionItem(Collection) {
  // Font and position both need a control, which the item can get only from its collection. A null
  // collection, one of another class or one without a control is refused before the parts are
  // made.
  auto* list = dynamic_cast<TNKCaptionCollection*>(Collection);
  if (!list || !list->Component())
    throw EInvalidOperation("A caption item belongs to a caption's collection");
  FComponent = list->Component();
  FFont.reset(Create<TNKControlFont>(this, FComponent, [this] { InvalidateComponent(); }, TNKControlText::FontScaleX,
                                     TNKControlText::FontScaleY));
  FPosition.reset(Create<TNKElementOffsets>(this, FComponent));
  // Starts at a different height from the main caption, whose offset is 0.45, so that a new item
  // does not lie on top of it.
  FPosition->Y()->InitValue(0.3f);
}

void TNKCaptionCollectionItem::AfterConstruction() {
  // The repaint is asked for here and not in the constructor, so the control finds a finished
  // item.
  TQBCollectionItem::AfterConstruction();
  InvalidateComponent();
}

void TNKCaptionCollectionItem::BeforeDestruction() {
  // The control is told while the font and position still exist.
  InvalidateComponent();
  FFont.reset();
  FPosition.reset();
  TQBCollectionItem::BeforeDestruction();
}

void TNKCaptionCollectionItem::InvalidateComponent() {
  // Not while the control goes: its lists are being freed.
  if (FComponent && !NKOwnerDestroying(FComponent))
    FComponent->InvalidateRange();
}

void TNKCaptionCollectionItem::SetText(const String& Value) {
  // Repaints even if the text is the same, unlike SetAngle, which does so only when Setter reports
  // a change.
  FLock->Setter(FText, Value);
  InvalidateComponent();
}

void TNKCaptionCollectionItem::SetAngle(Single Value) {
  // A turned caption is drawn anew.
  if (FLock->Setter(FAngle, Value))
    InvalidateComponent();
}

String TNKCaptionCollectionItem::GetDisplayName() const {
  // One copy serves both the test and the result, so a change from another thread between them
  // cannot give an empty name.
  const String t = Text();
  return t.empty() ? TQBCollectionItem::GetDisplayName() : t;
}

FV_PUBLISHED(TNKCaptionCollectionItem,
             .Prop("Font", &TNKCaptionCollectionItem::Font, &TNKCaptionCollectionItem::SetFont)
                 .Prop("Position", &TNKCaptionCollectionItem::Position, &TNKCaptionCollectionItem::SetPosition)
                 .Prop("Angle", &TNKCaptionCollectionItem::Angle, &TNKCaptionCollectionItem::SetAngle)
                 .Prop("Text", &TNKCaptionCollectionItem::Text, &TNKCaptionCollectionItem::SetText))

TNKCaptionCollection::TNKCaptionCollection(TNKCaption* AOwner)
    : TQBCollection(static_cast<TQBPersistent*>(AOwner), TNKCaptionCollectionItem::StaticClassInfo()),
      FComponent(AOwner ? AOwner->IntfOwner() : nullptr) {}

FV_PUBLISHED(TNKCaptionCollection, )

TNKCaption::TNKCaption(TPersistent* AOwnerProperty, INKBasicControl* AOwner, TQBPropUpdateFunc AOnChange)
    : TNKControlText(AOwnerProperty, AOwner, std::move(AOnChange)) {
  FPosition.reset(Create<TNKElementOffsets>(this, FIntfOwner));
  // The field is still being built up here, so the default goes in through InitValue and not
  // through the published setter.
  FPosition->Y()->InitValue(0.45f);
  // The collection's constructor asks this caption for its control, so it can only be made once
  // the base class is set up.
  FAdditionalCaptions.reset(Create<TNKCaptionCollection>(this));
  // Registers for OwnerNameChanged. An owner that is not a TQBTransparentControl gives null, and
  // the caption then does not follow its name.
  if (TQBTransparentControl* c = NameSource())
    c->AddNameChangeNotify(this);
}

void TNKCaption::BeforeDestruction() {
  // Unregistered before anything is freed, so no name change can reach a half-dismantled caption.
  if (TQBTransparentControl* c = NameSource())
    c->RemoveNameChangeNotify(this);
  FAdditionalCaptions.reset();
  FPosition.reset();
  TNKControlText::BeforeDestruction();
}

TQBTransparentControl* TNKCaption::NameSource() const {
  return dynamic_cast<TQBTransparentControl*>(FIntfOwner->GetInstance());
}

void TNKCaption::SetText(const String& Value) {
  // The lock is still held while NotifyProp runs, so the callback must not wait for another thread
  // that needs it. Setting the same text notifies too.
  auto w = FLock->WriteLock();
  FText = Value;
  NotifyProp();
}

void TNKCaption::OwnerNameChanged(const String& AOldName, const String& ANewName) {
  // The caption follows the name only while it still shows it: with the text "Gauge1", renaming
  // Gauge1 to Gauge2 changes the text, but a text of "Pressure" stays.
  if (Text() == AOldName)
    SetText(ANewName);
}

FV_PUBLISHED(TNKCaption, .Prop("Position", &TNKCaption::Position, &TNKCaption::SetPosition)
                             .Prop("Angle", &TNKCaption::Angle, &TNKCaption::SetAngle)
                             .Prop("AdditionalCaptions",
                                   [](const TNKCaption& c) -> TCollection* { return c.AdditionalCaptions(); })
                             .Prop("Text", &TNKCaption::Text, &TNKCaption::SetText))

TNKVerticalCaption::TNKVerticalCaption(TPersistent* AOwnerProperty, INKBasicControl* AOwner,
                                       TQBPropUpdateFunc AOnChange)
    : TNKCaption(AOwnerProperty, AOwner, std::move(AOnChange)) {
  // Written straight to the field, as nothing needs repainting while the object is being built.
  FAngle = 90;
}

FV_PUBLISHED(TNKVerticalCaption, .Prop("Angle", &TNKVerticalCaption::Angle, &TNKVerticalCaption::SetAngle))

// --------------------------------------------------------- bevels, borders
TNKControlBevel::TNKControlBevel(TPersistent* AOwnerProperty, INKBasicControl* AOwner, TQBPropUpdateFunc AOnChange)
    : TNKBasicControlProperty(AOwnerProperty, AOwner, std::move(AOnChange)) {
  FWidth.reset(Create<TNKElementSize>(this, FIntfOwner));
  // 2 % of the reference size: 6 for a reference of 300.
  FWidth->InitValue(0.02f);
}

void TNKControlBevel::BeforeDestruction() {
  FWidth.reset();
  TNKBasicControlProperty::BeforeDestruction();
}

void TNKControlBevel::SetStyle(TNKBevelStyle Value) {
  auto w = FLock->WriteLock();
  // Compared under the write lock, so test and change are one step; an unchanged style causes no
  // repaint.
  if (FStyle == Value)
    return;
  FStyle = Value;
  NotifyProp();
}

FV_PUBLISHED(TNKControlBevel, .Prop("Style", &TNKControlBevel::Style, &TNKControlBevel::SetStyle)
                                  .Default(bvsRaised)
                                  .Prop("Width", &TNKControlBevel::Width, &TNKControlBevel::SetWidth))

TNKControlInnerBevel::TNKControlInnerBevel(TPersistent* AOwnerProperty, INKBasicControl* AOwner,
                                           TQBPropUpdateFunc AOnChange)
    : TNKControlBevel(AOwnerProperty, AOwner, std::move(AOnChange)) {
  // Has to agree with the published default below: a value equal to the default is not written
  // out, so on reading the constructor's value is what remains.
  FStyle = bvsLowered;
}

FV_PUBLISHED(TNKControlInnerBevel,
             .Prop("Style", &TNKControlInnerBevel::Style, &TNKControlInnerBevel::SetStyle).Default(bvsLowered))

TNKBasicControlBorder::TNKBasicControlBorder(TPersistent* AOwnerProperty, INKBasicControl* AOwner,
                                             TQBPropUpdateFunc AOnChange)
    : TNKBasicControlProperty(AOwnerProperty, AOwner, std::move(AOnChange)) {
  // The outer bevel starts raised and the inner one lowered, so by default the band between them
  // looks like a raised ring.
  FBevelOuter.reset(Create<TNKControlBevel>(this, FIntfOwner));
  FBevelInner.reset(Create<TNKControlInnerBevel>(this, FIntfOwner));
  FWidth.reset(Create<TNKElementSize>(this, FIntfOwner));
}

void TNKBasicControlBorder::BeforeDestruction() {
  FBevelOuter.reset();
  FBevelInner.reset();
  FWidth.reset();
  TNKBasicControlProperty::BeforeDestruction();
}

FV_PUBLISHED(TNKBasicControlBorder,
             .Prop("BevelOuter", &TNKBasicControlBorder::BevelOuter, &TNKBasicControlBorder::SetBevelOuter)
                 .Prop("BevelInner", &TNKBasicControlBorder::BevelInner, &TNKBasicControlBorder::SetBevelInner)
                 .Prop("Width", &TNKBasicControlBorder::Width, &TNKBasicControlBorder::SetWidth)
                 .Prop("Color", &TNKBasicControlBorder::Color, &TNKBasicControlBorder::SetColor).Type(TypeInfo_TAlphaColor())
                 .Default(TAlphaColor(0xFFD3D3D3)))

TNKControlBorder::TNKControlBorder(TPersistent* AOwnerProperty, INKBasicControl* AOwner, TQBPropUpdateFunc AOnChange)
    : TNKBasicControlBorder(AOwnerProperty, AOwner, std::move(AOnChange)) {
  FCornerRadius.reset(Create<TNKElementSize>(this, FIntfOwner));
  // Rounds the corners by 10 % of the reference size that Draw passes in: 20 for 200.
  FCornerRadius->InitValue(0.1f);
}

void TNKControlBorder::BeforeDestruction() {
  FCornerRadius.reset();
  TNKBasicControlBorder::BeforeDestruction();
}

void TNKControlBorder::SetShape(TNKBorderShape Value) {
  auto w = FLock->WriteLock();
  // An unchanged shape leaves here without invalidating the control.
  if (FShape == Value)
    return;
  FShape = Value;
  NotifyProp();
}

namespace {

// Inflates by negative amounts, so positive A and B move the sides inwards, A across and B down.
TGPRectF NKShrink(const TGPRectF& R, Single A, Single B) { return GPInflateRectF(R, -A, -B); }

// The bevel colours: the first is the upper left one.
void NKBevelColors(TNKBevelStyle AStyle, TAlphaColor AColor, TAlphaColor& AFirst, TAlphaColor& ASecond) {
  // The shaded edge is the border colour dimmed to 0.65 and the lit edge is white. A lowered bevel
  // has the shade at the upper left, a raised one the light. Draw does not call this for bvsNone.
  const TAlphaColor dim = QBDimColor(AColor, 0.65f);
  if (AStyle == bvsLowered) {
    AFirst = dim;
    ASecond = 0xFFFFFFFF;
  } else {
    AFirst = 0xFFFFFFFF;
    ASecond = dim;
  }
}

}  // namespace

void TNKControlBorder::Draw(IGPGraphics* AGraphics, Single AWidth, Single AHeight, Single ASize, TGPRectF& DrawRect,
                            Single ABorderWidthInt, Single ABorderWidth, Single gap, Single outergap,
                            Single ABevelOuterWidth, Single ABevelInnerWidth, Single& AXOffset, Single& AYOffset,
                            Single& AXAngleCor, Single& AYAngleCor) {
  // The settings of one drawing, read together.
  TNKBorderShape shape;
  TAlphaColor color;
  TNKBevelStyle outer, inner;
  Single CR;
  {
    auto r = FLock->ReadLock();
    shape = FShape;
    color = FColor;
    outer = BevelOuter()->Style();
    inner = BevelInner()->Style();
    // The radius is resolved against ASize, not the width or height, so it is the same in both
    // directions: 0.1 with an ASize of 200 gives 20.
    CR = CornerRadius()->Get(ASize);
  }
  const Single W = AWidth, H = AHeight;
  const bool diamond = shape == gbsDiamond || shape == gbsRoundDiamond;
  // The diamond's slope corrections divide by the face's sides.
  if (diamond && !(W > 0 && H > 0))
    return;
  // The work is done on local copies that are written back only at the end, so the early return
  // above leaves the caller's values untouched.
  TGPRectF R = DrawRect;
  Single XC = AXAngleCor, YC = AYAngleCor, XO = AXOffset, YO = AYOffset;
  // Stays zero unless a round diamond's outer bevel is drawn, so for the other shapes the terms
  // with sz below add nothing.
  TGPSizeF sz{0, 0};
  // The slope of the diamond's sides. A face of 300 x 400 has a secant of 1.25 and a cosecant of
  // about 1.67; a square one has 1.41 for both.
  const Single theta = std::atan2(W, H);

  // 1. The outline.
  {
    const Ref<IGPPen> pen = Make<TGPPen, IGPPen>(color, ABorderWidthInt);
    // A pen is centred on its path, so the path is moved in by half the gap on each side: a width
    // of 200 with a gap of 10 runs from 5 to 195.
    const TGPRectF L{gap / 2, gap / 2, W - gap, H - gap};
    switch (shape) {
      case gbsEllipse:
        AGraphics->DrawEllipse(pen.get(), L);
        break;
      case gbsRectangle:
        AGraphics->DrawRectangle(pen.get(), L);
        break;
      case gbsRoundRectangle:
        AGraphics->DrawRoundRectangle(pen.get(), L, MakeSizeF(CR - outergap, CR - outergap));
        break;
      case gbsDiamond: {
        // A slanted side of a given thickness takes more room along the axes: thickness x secant
        // across and thickness x cosecant down. These factors replace the caller's and apply to
        // each later step; the other shapes keep the ones passed in.
        XC = QBSec(theta);
        YC = QBCsc(theta);
        // For 300 x 400 and a gap of 8, a is 10 and b about 13.3, so the left corner lies at x = 5
        // and the top one at y = 6.7.
        const Single a = gap * XC, b = gap * YC;
        AGraphics->DrawPolygon(pen.get(), {{a / 2, H / 2}, {W / 2, b / 2}, {W - a / 2, H / 2}, {W / 2, H - b / 2}});
        break;
      }
      case gbsRoundDiamond:
        QBDrawRoundDiamondF(AGraphics, pen.get(), L, MakeSizeF(CR - outergap));
        break;
    }
  }

  // 2. The outer bevel.
  if (outer != bvsNone) {
    const Single w = ABevelOuterWidth;
    // Half the width before the stroke and half after it: the stroke is centred on R, so a bevel
    // of 6 moves R in by 3, is drawn, and moves it by 3 more to its inner edge.
    R = NKShrink(R, w * XC / 2, w * YC / 2);
    TAlphaColor c1, c2;
    NKBevelColors(outer, color, c1, c2);
    switch (shape) {
      case gbsEllipse:
        QBDrawGlobeEllipse3DF(AGraphics, c1, c2, R, w);
        break;
      case gbsRectangle:
        QBDrawFrame3DF(AGraphics, c1, c2, R, w);
        break;
      case gbsRoundRectangle:
        QBDrawRoundRectangle3DF(AGraphics, c1, c2, R, w, MakeSizeF(CR, CR));
        break;
      case gbsDiamond:
        QBDrawDiamondFrame3DF(AGraphics, c1, c2, R, w);
        break;
      case gbsRoundDiamond:
        // The returned size is kept because the inner bevel needs it, both for its place and to
        // choose how it is drawn.
        sz = QBDrawRoundDiamondFrame3DF(AGraphics, c1, c2, R, w, MakeSizeF(CR, CR));
        break;
    }
    XO += w / 2;
    YO += w / 2;
    R = NKShrink(R, w * XC / 2, w * YC / 2);
  }

  // 3. The border band.
  XO += ABorderWidth;
  YO += ABorderWidth;
  // Nothing is painted here: the outline pen has already coloured the band, so the rectangle just
  // moves past it.
  R = NKShrink(R, ABorderWidth * XC, ABorderWidth * YC);

  // 4. The inner bevel.
  if (inner != bvsNone) {
    const Single w = ABevelInnerWidth;
    // Kept from before the inner bevel's shrink, since the round diamond works out its own
    // rectangle from it.
    TGPRectF R0 = R;
    R = NKShrink(R, w * XC / 2 + sz.Width / 2, w * YC / 2 + sz.Height / 2);
    TAlphaColor c1, c2;
    NKBevelColors(inner, color, c1, c2);
    switch (shape) {
      case gbsEllipse:
        QBDrawGlobeEllipse3DF(AGraphics, c1, c2, R, w);
        break;
      case gbsRectangle:
        QBDrawFrame3DF(AGraphics, c1, c2, R, w);
        break;
      case gbsRoundRectangle: {
        // The radius gets smaller with the distance from the edge, so the curves stay parallel: 20
        // with an outer gap of 2 and a band of 8 leaves 10.
        const Single c = CR - outergap - ABorderWidth;
        QBDrawRoundRectangle3DF(AGraphics, c1, c2, R, w, MakeSizeF(c, c));
        break;
      }
      case gbsDiamond:
        QBDrawDiamondFrame3DF(AGraphics, c1, c2, R, w);
        break;
      case gbsRoundDiamond:
        // A size from the outer bevel means that one was drawn; the inner bevel is then a plain
        // diamond, placed by that size.
        if (sz.Width > 0) {
          // Worked out here because the first step sets XC and YC for the plain diamond only.
          const Single sec = QBSec(theta), csc = QBCsc(theta);
          R0 = NKShrink(R0, w * sec / 2 + 2 * sz.Width, w * csc / 2 + 2 * sz.Height);
          QBDrawDiamondFrame3DF(AGraphics, c1, c2, R0, w);
          R = NKShrink(R0, w * sec / 2 + sz.Width / 2, w * csc / 2 + sz.Height / 2);
          XO = XO + w * sec / 2 - sz.Width / 2;
          YO = YO + w * csc / 2 - sz.Height / 2;
        } else {
          // Without an outer bevel the inner one is rounded itself, its radius reduced twice by
          // gap and band: 20 with a gap of 2 and a band of 5 gives 6.
          const Single c = CR - 2 * outergap - 2 * ABorderWidth;
          sz = QBDrawRoundDiamondFrame3DF(AGraphics, c1, c2, R, w, MakeSizeF(c, c));
          R = NKShrink(R, w * XC / 2 + sz.Width, w * YC / 2 + sz.Height);
        }
        break;
    }
    // The round diamond has already moved R to its inner edge in its own branch; doing it again
    // would shrink the face twice.
    if (shape != gbsRoundDiamond) {
      XO += w / 2;
      YO += w / 2;
      R = NKShrink(R, w * XC / 2 + sz.Width / 2, w * YC / 2 + sz.Height / 2);
    }
  }

  // The caller gets back the area left inside the border, with the offsets and slope factors to go
  // on drawing there.
  DrawRect = R;
  AXOffset = XO;
  AYOffset = YO;
  AXAngleCor = XC;
  AYAngleCor = YC;
}

FV_PUBLISHED(TNKControlBorder, .Prop("Shape", &TNKControlBorder::Shape, &TNKControlBorder::SetShape)
                                   .Default(gbsEllipse)
                                   .Prop("CornerRadius", &TNKControlBorder::CornerRadius,
                                         &TNKControlBorder::SetCornerRadius))

TNKRectControlBorder::TNKRectControlBorder(TPersistent* AOwnerProperty, INKBasicControl* AOwner,
                                           TQBPropUpdateFunc AOnChange)
    : TNKControlBorder(AOwnerProperty, AOwner, std::move(AOnChange)) {
  // Set without SetShape, so nothing is notified during construction; the published default below
  // has to name the same shape.
  FShape = gbsRoundRectangle;
}

FV_PUBLISHED(TNKRectControlBorder,
             .Prop("Shape", &TNKRectControlBorder::Shape, &TNKRectControlBorder::SetShape).Default(gbsRoundRectangle))
FV_PUBLISHED(TNKProportionalControlBorder,
             .Prop("Proportional", &TNKProportionalControlBorder::Proportional,
                   &TNKProportionalControlBorder::SetProportional)
                 .Default(true))
FV_PUBLISHED(TNKOptionalInstrumentProperty,
             .Prop("Visible", &TNKOptionalInstrumentProperty::Visible, &TNKOptionalInstrumentProperty::SetVisible)
                 .Default(true))

// ------------------------------------------------------------ colour ranges
void TNKColorItem::CollectionChanged() {
  // An item without a collection, or in one of another class, changes without telling anyone.
  if (auto* list = dynamic_cast<TNKBasicColorItems*>(Collection()))
    list->DoChange();
}

void TNKColorItem::SetDiscrete(bool Value) {
  {
    // The inner block ends the write section before CollectionChanged, so the list's callback runs
    // without this section being held.
    auto w = FLock->WriteLock();
    FDiscrete = Value;
  }
  CollectionChanged();
}

void TNKColorItem::SetRange(Single Value) {
  {
    auto w = FLock->WriteLock();
    // Zero, negative and not-a-number ranges become 1, so a stored range is always above 0.
    FRange = Value > 0 ? Value : 1.0f;
  }
  CollectionChanged();
}

FV_PUBLISHED(TNKColorItem, .Prop("Discrete", &TNKColorItem::Discrete, &TNKColorItem::SetDiscrete)
                               .Default(false)
                               .Prop("Range", &TNKColorItem::Range, &TNKColorItem::SetRange))

TNKBasicColorItems::TNKBasicColorItems(TQBPersistent* AOwner, const TClassInfo& AItemClass,
                                       std::function<void()> AOnChange, std::vector<TAlphaColor> AColors)
    : TQBGPBasicColorItems(AOwner, AItemClass, AOnChange, AColors), FNKOnChange(AOnChange) {}

// A component owner is given with a lock of its own choice. The callback is passed on without
// being moved, so it is still intact when FNKOnChange takes its copy.
TNKBasicColorItems::TNKBasicColorItems(TComponent* AOwner, const Ref<IQBLock>& ALock, const TClassInfo& AItemClass,
                                       std::function<void()> AOnChange, std::vector<TAlphaColor> AColors)
    : TQBGPBasicColorItems(AOwner, ALock, AItemClass, AOnChange, AColors), FNKOnChange(AOnChange) {}

TNKBasicColorItems::TNKBasicColorItems(TQBCollectionItem* AOwner, const TClassInfo& AItemClass,
                                       std::function<void()> AOnChange, std::vector<TAlphaColor> AColors)
    : TQBGPBasicColorItems(AOwner, AItemClass, AOnChange, AColors), FNKOnChange(AOnChange) {}

FV_PUBLISHED(TNKBasicColorItems, )
FV_PUBLISHED(TNKColorItems, )

// ------------------------------------------------------------ matrix element
TQBBasicMatrixElement::TQBBasicMatrixElement(TComponent* AOwner) : TQBComponentElement(AOwner) {
  // The element is its own control interface, so its position reports back to it. The constructor
  // calls GetInstance and GetLock on it at once, and at this point overrides in derived classes do
  // not take part.
  FPosition.reset(Create<TNKElementOffsets>(this, static_cast<INKBasicControl*>(this)));
}

void TQBBasicMatrixElement::BeforeDestruction() {
  // The base class goes first here, unlike in the property classes, so the position still exists
  // during the base's teardown.
  TQBComponentElement::BeforeDestruction();
  FPosition.reset();
}

HRESULT TQBBasicMatrixElement::QueryInterface(const GUID& IID, void** Obj) noexcept {
  // IInterface is answered through INKBasicControl as well, so both requests give the same
  // pointer.
  if (IID == INKBasicControl::IID || IID == IInterface::IID) {
    *Obj = static_cast<INKBasicControl*>(this);
    return S_OK;
  }
  *Obj = nullptr;
  // The pointer is cleared for an unknown interface, so a caller that ignores the result finds
  // null and no stale value.
  return E_NOINTERFACE;
}

bool TQBBasicMatrixElement::GetIsFocused() {
  // The element's parent component is the owner of its list.
  if (auto* c = dynamic_cast<fmx::TControl*>(GetListOwner()))
    return c->IsFocused();
  // An element whose list belongs to no FMX control cannot have the focus.
  return false;
}

FV_PUBLISHED(TQBBasicMatrixElement,
             .Prop("Position", &TQBBasicMatrixElement::Position, &TQBBasicMatrixElement::SetPosition))
