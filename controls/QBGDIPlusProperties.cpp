/*
 * Keeps drawing settings as persistent objects and turns them into GDI+ brushes, pens and fonts
 * when a paint needs them. The objects nest: a pen or font holds a brush, and a brush holds lists
 * and a picture. Children are created with their owner's lock and a callback that carries their
 * changes upwards, and owners free them in BeforeDestruction, ahead of the base class. GetGPBrush,
 * GetGPPen and GetGPFont build a new object on each call and replace many values the library would
 * refuse, so that a paint can go on. The free functions at the end draw bevelled frames and
 * diamonds from plain arguments and don't use these settings.
 */
#include "controls/QBGDIPlusProperties.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "rtl/Filer.h"
#include "rtl/Streams.h"

// The type infos of this unit's enumerations, defined once in the library: an
// inline definition would give every library that reads one (the design
// packages do) its own copy, and a package unloaded with its copy would leave
// the properties that named it pointing at freed names.
FV_ENUM_INFO_DEFINE(TQBGPLinerGradientBrushMode, lgbmHorizontal, lgbmVertical, lgbmForwardDiagonal,
                  lgbmBackwardDiagonal, lgbmTwoPoints)
FV_ENUM_INFO_DEFINE(TQBGPFontStyle, gfsBold, gfsItalic, gfsUnderline, gfsStrikeout)
FV_ENUM_INFO_DEFINE(TQBGPTextQuality, gtqDefault, gtqAntiAlias, gtqClearType)

// -------------------------------------------------------------------- lists
template <class T>
void TQBGPList<T>::BeginUpdate() {
  auto w = FLock->WriteLock();
  // Nested calls only raise the counter. Begin, Begin, Add, Add, End, End therefore gives one
  // notification, at the last End.
  if (FUpdateCount++ == 0) {
    FUpdateChanged = false;
    FUpdateSection = w;  // held until the outermost EndUpdate
  }
}

template <class T>
void TQBGPList<T>::EndUpdate() {
  // Declared outside the inner block so that it outlives w: the write lock taken by the outermost
  // BeginUpdate is still held while ChangeNotify runs.
  Ref<ICVLockSection> section;
  bool report = false;
  {
    auto w = FLock->WriteLock();
    // An EndUpdate without a matching BeginUpdate does nothing, so the counter can't go below 0.
    if (FUpdateCount == 0)
      return;
    if (--FUpdateCount == 0) {
      report = FUpdateChanged;
      section = std::move(FUpdateSection);
      FUpdateSection = nullptr;
    }
  }
  if (report)
    FLock->ChangeNotify();
  // The section ends here, after the report.
}

// Clear, Add and SetItems call this with the write lock held, after the items have changed. Inside
// an update it only sets a flag, which the outermost EndUpdate turns into a single report.
template <class T>
void TQBGPList<T>::Changed() {
  if (FUpdateCount > 0)
    FUpdateChanged = true;
  else
    FLock->ChangeNotify();
}

template <class T>
void TQBGPList<T>::Clear() {
  auto w = FLock->WriteLock();
  // Clearing an empty list is no change and reports nothing.
  if (FItems.empty())
    return;
  FItems.clear();
  Changed();
}

template <class T>
void TQBGPList<T>::Add(const T& AValue) {
  auto w = FLock->WriteLock();
  FItems.push_back(AValue);
  Changed();
}

template <class T>
Integer TQBGPList<T>::GetCount() const {
  auto r = FLock->ReadLock();
  return Integer(FItems.size());
}

// Returns a copy, so the value stays valid after the read lock ends. Valid indexes run from 0 to
// the count less 1; others raise ERangeError.
template <class T>
T TQBGPList<T>::GetItem(Integer AIndex) const {
  auto r = FLock->ReadLock();
  if (AIndex < 0 || AIndex >= Integer(FItems.size()))
    throw ERangeError(Format("List index out of bounds (%d)", AIndex));
  return FItems[std::size_t(AIndex)];
}

// Copies the whole list under one read lock, so a caller gets a consistent set and can walk it
// without holding the lock.
template <class T>
std::vector<T> TQBGPList<T>::GetItems() const {
  auto r = FLock->ReadLock();
  return FItems;
}

template <class T>
void TQBGPList<T>::SetItems(const std::vector<T>& AItems) {
  auto w = FLock->WriteLock();
  // Compares bytes, not values: 0.0 and -0.0 count as a change, while a NaN with the same bits
  // does not. This needs element types that can be copied as raw bytes. The empty test keeps
  // memcmp away from the null pointer that data() may return for an empty vector.
  const bool same = AItems.size() == FItems.size() &&
                    (AItems.empty() || std::memcmp(AItems.data(), FItems.data(), AItems.size() * sizeof(T)) == 0);
  if (same)
    return;
  FItems = AItems;
  Changed();
}

template <class T>
void TQBGPList<T>::Assign(TPersistent* ASource) {
  if (auto* src = dynamic_cast<TQBGPList<T>*>(ASource)) {
    // GetItems has finished with the source's read lock before SetItems asks for this list's write
    // lock. Assigning a list to itself is skipped.
    if (src != this)
      SetItems(src->GetItems());
    return;
  }
  TQBPersistentNotify::Assign(ASource);
}

template <class T>
void TQBGPList<T>::DefineProperties(TFiler* Filer) {
  TQBPersistentNotify::DefineProperties(Filer);
  // The values as their bytes, in order.
  Filer->DefineBinaryProperty(
      "Items",
      [this](TStream* S) {
        // Takes all that is left in the stream. For Single, 4 bytes each, 12 bytes give three
        // values and 10 are refused; 0 bytes give an empty list. The limit of 1 << 28 bytes is
        // tested before memory is allocated. As the data is the elements' memory image, changing
        // the layout of an element type makes stored lists unreadable.
        const Int64 n = S->Size() - S->Position();
        if (n < 0 || n % Int64(sizeof(T)) != 0 || n > Int64(1) << 28)
          throw EReadError("Invalid list data");
        std::vector<T> items(std::size_t(n / Int64(sizeof(T))));
        if (n > 0)
          S->ReadBuffer(items.data(), n);
        // Reached only after the whole block was read, so a failed read leaves the old items in
        // place.
        SetItems(items);
      },
      [this](TStream* S) {
        const std::vector<T> items = GetItems();
        if (!items.empty())
          S->WriteBuffer(items.data(), Int64(items.size() * sizeof(T)));
      },
      GetCount() > 0);
}

// The member bodies are visible only in this file, so a list of another element type needs its own
// line here or its users won't link.
template class TQBGPList<TGPPointF>;
template class TQBGPList<TAlphaColor>;
template class TQBGPList<Single>;
template class TQBGPList<TGPInterpolationColor>;
template class TQBGPList<TGPBlend>;

FV_PUBLISHED(TQBGPPoints, )
FV_PUBLISHED(TQBGPColors, )
FV_PUBLISHED(TQBGPSingleArray, )
FV_PUBLISHED(TQBGPCustomDash, )
FV_PUBLISHED(TQBGPPenCompound, )
FV_PUBLISHED(TQBGPInterpolationColors, )
FV_PUBLISHED(TQBGPBlends, )

// ------------------------------------------------------------------ picture
void TQBGPImage::Assign(TPersistent* ASource) {
  if (auto* src = dynamic_cast<TQBGPImage*>(ASource)) {
    // Shares the image instead of copying its pixels: afterwards both objects refer to the same
    // IGPImage.
    if (src != this)
      SetGPImage(src->GetGPImage());
    return;
  }
  TQBPersistentNotify::Assign(ASource);
}

bool TQBGPImage::IsEmpty() const {
  auto r = FLock->ReadLock();
  return !FImage;
}

void TQBGPImage::Clear() { SetGPImage(nullptr); }

Cardinal TQBGPImage::GetWidth() const {
  // The local reference keeps the image alive after the read lock has ended, even if another
  // picture is set meanwhile. An empty picture has width 0.
  const Ref<IGPImage> i = GetGPImage();
  return i ? i->GetWidth() : 0;
}

Cardinal TQBGPImage::GetHeight() const {
  const Ref<IGPImage> i = GetGPImage();
  return i ? i->GetHeight() : 0;
}

Ref<IGPImage> TQBGPImage::GetGPImage() const {
  auto r = FLock->ReadLock();
  return FImage;
}

void TQBGPImage::SetGPImage(const Ref<IGPImage>& AImage) {
  {
    // The inner block ends the write lock before ChangeNotify, unlike the lists, which report with
    // it held. Setting the same image again returns without a report.
    auto w = FLock->WriteLock();
    if (FImage == AImage)
      return;
    FImage = AImage;
  }
  FLock->ChangeNotify();
}

void TQBGPImage::LoadFromFile(const String& AFileName) {
  // The bitmap is built first, so if loading throws, the present picture stays.
  SetGPImage(Make<TGPBitmap, IGPImage>(AFileName));
}

void TQBGPImage::SaveToFile(const String& AFileName) const {
  const Ref<IGPImage> i = GetGPImage();
  if (!i)
    throw EGPException(GpStatus::InvalidParameter, "Cannot write \"" + AFileName + "\": the picture is empty");
  i->Save(AFileName);
}

void TQBGPImage::DefineProperties(TFiler* Filer) {
  TQBPersistentNotify::DefineProperties(Filer);
  Filer->DefineBinaryProperty(
      "Data",
      [this](TStream* S) {
        // Unlike a list, a picture can't be read from 0 bytes; an empty one is not written at all,
        // as the last argument says. The upper limit is tested before the buffer is allocated.
        const Int64 n = S->Size() - S->Position();
        if (n <= 0 || n > Int64(1) << 28)
          throw EReadError("Invalid picture data");
        std::vector<std::uint8_t> bytes(std::size_t(n), 0);
        S->ReadBuffer(bytes.data(), n);
        std::unique_ptr<gdiplus::GpBitmap> b;
        // Decodes into a local owner and hands it on only on success, so bad data leaves the old
        // picture unchanged.
        if (gdiplus::GpBitmap::FromBytes(bytes.data(), bytes.size(), b) != GpStatus::Ok)
          throw EReadError("Invalid picture data");
        SetGPImage(Make<TGPBitmap, IGPImage>(std::move(b)));
      },
      [this](TStream* S) {
        const Ref<IGPImage> i = GetGPImage();
        std::vector<std::uint8_t> bytes;
        if (i)
          GPCheck(i->GetNativeImage()->SaveToBytes(bytes), "Picture");
        if (!bytes.empty())
          S->WriteBuffer(bytes.data(), Int64(bytes.size()));
      },
      !IsEmpty());
}

FV_PUBLISHED(TQBGPImage, )

// ------------------------------------------------------------------ brushes
TQBGPBrush::TQBGPBrush(TPersistent* AOwner, const Ref<IQBLock>& ALock, TNotify AOnChange)
    : TQBPersistentNotify(AOwner, ALock, std::move(AOnChange)) {
  // One callback serves all five children, so a change in any of them arrives at SubChanged of
  // this brush.
  auto sub = [this](TObject*) { SubChanged(); };
  FInterpolationColors.reset(Create<TQBGPInterpolationColors>(this, FLock, sub));
  FBlends.reset(Create<TQBGPBlends>(this, FLock, sub));
  FPoints.reset(Create<TQBGPPoints>(this, FLock, sub));
  FSurroundColors.reset(Create<TQBGPColors>(this, FLock, sub));
  FTexture.reset(Create<TQBGPImage>(this, FLock, sub));
}

// Frees the children in reverse order of creation while the brush is still whole, since their
// callbacks hold a plain pointer to it.
void TQBGPBrush::BeforeDestruction() {
  FTexture.reset();
  FSurroundColors.reset();
  FPoints.reset();
  FBlends.reset();
  FInterpolationColors.reset();
  TQBPersistentNotify::BeforeDestruction();
}

// Builds a brush fitted to ARect from the present settings, under one read lock. A case that can't
// produce its kind of brush breaks out of the switch and ends at the solid FColor brush on the
// last line, so there is a result for every brush type.
Ref<IGPBrush> TQBGPBrush::GetGPBrush(const TGPRectF& ARect) const {
  auto r = FLock->ReadLock();
  switch (FBrushType) {
    case BrushTypeHatchFill: return Make<TGPHatchBrush, IGPBrush>(FHatchStyle, FColor, FBackgroundColor);
    case BrushTypeLinearGradient: {
      // Written as !(x > 0) so that NaN fails as well as 0 and negative sizes. Such a rectangle
      // gives the solid brush.
      if (!(ARect.Width > 0) || !(ARect.Height > 0) || !std::isfinite(ARect.X) || !std::isfinite(ARect.Y) ||
          !std::isfinite(ARect.Width) || !std::isfinite(ARect.Height))
        break;
      // In the two-point mode the colours run from the top left to the bottom right corner: a
      // rectangle at (10, 20) of size 100 x 50 gives (10, 20) to (110, 70). The other modes are
      // cast by value, so the first four members of TQBGPLinerGradientBrushMode must keep the
      // order of the library's modes.
      Ref<TGPLinearGradientBrush> b =
          FGradientMode == lgbmTwoPoints
              ? Make<TGPLinearGradientBrush>(TGPPointF{ARect.X, ARect.Y},
                                            TGPPointF{ARect.X + ARect.Width, ARect.Y + ARect.Height}, FColor, FEndColor)
              : Make<TGPLinearGradientBrush>(ARect, FColor, FEndColor, TGPLinearGradientMode(FGradientMode));
      // Stops the library refuses are left out: a paint never raises.
      const auto stops = FInterpolationColors->GetItems();
      const auto blend = FBlends->GetItems();
      // Interpolation colours win over blends, and the blends are used only when there are fewer
      // than two colour stops. A list with a single entry is ignored, which leaves the plain run
      // from FColor to FEndColor.
      CatchAll([&] {
        if (stops.size() >= 2)
          b->SetInterpolationColors(stops);
        else if (blend.size() >= 2)
          b->SetBlend(blend);
      });
      return Ref<IGPBrush>(b.get());
    }
    case BrushTypePathGradient: {
      // Points the library refuses (not finite) give way to the rectangle's
      // corners; a rectangle that is not finite gives a solid brush.
      auto mapped = [&](std::vector<TGPPointF> pts) {
        // Stored points are fractions of the rectangle. In a rectangle at (10, 20) of size 100 x
        // 40, the point (0.5, 0.25) becomes (60, 30).
        for (TGPPointF& p : pts)
          p = {ARect.X + p.X * ARect.Width, ARect.Y + p.Y * ARect.Height};
        // One bad point discards the whole set, as dropping it alone would change the shape.
        const bool finite = std::all_of(pts.begin(), pts.end(), [](const TGPPointF& p) {
          return std::isfinite(p.X) && std::isfinite(p.Y);
        });
        return finite ? pts : std::vector<TGPPointF>{};
      };
      std::vector<TGPPointF> pts = FPoints->GetItems();
      if (pts.size() >= 2)
        pts = mapped(std::move(pts));
      // Covers both too few stored points and a set that mapped has just emptied. The corners go
      // through mapped too, so they come back empty if the rectangle itself is not finite.
      if (pts.size() < 2)
        pts = mapped({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
      if (pts.empty())
        break;
      Ref<TGPPathGradientBrush> b = Make<TGPPathGradientBrush>(pts, FWrapMode);
      b->SetCenterColor(FCenterColor);
      std::vector<TAlphaColor> sur = FSurroundColors->GetItems();
      // The library takes no more surround colours than there are points. With 4 points and 5
      // colours, or with no colours, FEndColor alone is used for the whole edge.
      if (sur.empty() || sur.size() > pts.size())
        sur.assign(1, FEndColor);
      b->SetSurroundColors(sur);
      return Ref<IGPBrush>(b.get());
    }
    case BrushTypeTextureFill: {
      const Ref<IGPImage> img = FTexture->GetGPImage();
      if (!img)
        break;
      Ref<TGPTextureBrush> b = Make<TGPTextureBrush>(img.get(), FWrapMode);
      // Moves the tile origin to the rectangle's corner; without this the picture would be laid
      // out from the origin of the drawing and shift against the shape as it moves.
      b->TranslateTransform(ARect.X, ARect.Y);
      return Ref<IGPBrush>(b.get());
    }
    default: break;
  }
  return Make<TGPSolidBrush, IGPBrush>(FColor);
}

// The lists and the texture have no setter: they are parts of the brush and are edited in place.
FV_PUBLISHED(TQBGPBrush,
  .Prop("BrushType", &TQBGPBrush::BrushType, &TQBGPBrush::SetBrushType).Default(BrushTypeSolidColor)
  .Prop("Color", &TQBGPBrush::Color, &TQBGPBrush::SetColor).Type(TypeInfo_TAlphaColor())
  .Prop("BackgroundColor", &TQBGPBrush::BackgroundColor, &TQBGPBrush::SetBackgroundColor).Type(TypeInfo_TAlphaColor())
  .Prop("EndColor", &TQBGPBrush::EndColor, &TQBGPBrush::SetEndColor).Type(TypeInfo_TAlphaColor())
  .Prop("CenterColor", &TQBGPBrush::CenterColor, &TQBGPBrush::SetCenterColor).Type(TypeInfo_TAlphaColor())
  .Prop("HatchStyle", &TQBGPBrush::HatchStyle, &TQBGPBrush::SetHatchStyle).Default(HatchStyleHorizontal)
  .Prop("GradientMode", &TQBGPBrush::GradientMode, &TQBGPBrush::SetGradientMode).Default(lgbmHorizontal)
  .Prop("WrapMode", &TQBGPBrush::WrapMode, &TQBGPBrush::SetWrapMode).Default(WrapModeTile)
  .Prop("InterpolationColors", &TQBGPBrush::InterpolationColors)
  .Prop("Blends", &TQBGPBrush::Blends)
  .Prop("Points", &TQBGPBrush::Points)
  .Prop("SurroundColors", &TQBGPBrush::SurroundColors)
  .Prop("Texture", &TQBGPBrush::Texture))

// -------------------------------------------------------------------- pens
TQBGPPen::TQBGPPen(TPersistent* AOwner, const Ref<IQBLock>& ALock, TNotify AOnChange, Single AScaleX, Single AScaleY)
    : TQBPersistentNotify(AOwner, ALock, std::move(AOnChange)), FScaleX(AScaleX), FScaleY(AScaleY) {
  // Changes in the brush, the dash list or the compound list are passed straight to the lock's
  // notification.
  auto sub = [this](TObject*) { FLock->ChangeNotify(); };
  FBrush.reset(Create<TQBGPBrush>(this, FLock, sub));
  FCustomDash.reset(Create<TQBGPCustomDash>(this, FLock, sub));
  FCompound.reset(Create<TQBGPPenCompound>(this, FLock, sub));
}

// The parts go before the base class is torn down, in reverse order of creation.
void TQBGPPen::BeforeDestruction() {
  FCompound.reset();
  FCustomDash.reset();
  FBrush.reset();
  TQBPersistentNotify::BeforeDestruction();
}

// Builds a pen whose brush is fitted to ARect. The read lock covers the whole build, so that
// width, brush and dash settings belong together.
Ref<IGPPen> TQBGPPen::GetGPPen(const TGPRectF& ARect) const {
  auto r = FLock->ReadLock();
  const Ref<IGPBrush> brush = FBrush->GetGPBrush(ARect);
  // Scales the width by the mean of the two scale sizes: width 2 with scales 1 and 3 gives 4. The
  // absolute values keep a mirrored (negative) scale from shrinking the line or turning its width
  // negative.
  Single w = FWidth * (std::fabs(FScaleX) + std::fabs(FScaleY)) / 2;
  // A width the library refuses (infinite once scaled, or a NaN scale) draws
  // the thinnest line rather than raising in a paint.
  if (!(w >= 0) || !std::isfinite(w))
    w = 0;
  // Asks the brush that was built, not the BrushType setting: a gradient on an empty rectangle has
  // already become solid, and the pen is then made from the plain colour.
  Ref<IGPPen> pen = brush->GetType() == BrushTypeSolidColor ? Make<TGPPen, IGPPen>(FBrush->Color(), w)
                                                            : Make<TGPPen, IGPPen>(brush.get(), w);
  pen->SetLineJoin(FLineJoin);
  pen->SetAlignment(FAlignment);
  if (FDashStyle == DashStyleCustom) {
    const std::vector<Single> dash = FCustomDash->GetItems();
    try {
      pen->SetDashPattern(dash);
    } catch (const Exception&) {
      pen->SetDashStyle(DashStyleSolid);  // a pattern the library refuses draws solid
    }
  } else {
    pen->SetDashStyle(FDashStyle);
  }
  const std::vector<Single> compound = FCompound->GetItems();
  // An empty list leaves an ordinary single line. A refused array is dropped and the pen is
  // returned without it.
  if (!compound.empty())
    CatchAll([&] { pen->SetCompoundArray(compound); });
  return pen;
}

FV_PUBLISHED(TQBGPPen,
  .Prop("Brush", &TQBGPPen::Brush)
  .Prop("Width", &TQBGPPen::Width, &TQBGPPen::SetWidth)
  .Prop("DashStyle", &TQBGPPen::DashStyle, &TQBGPPen::SetDashStyle).Default(DashStyleSolid)
  .Prop("LineJoin", &TQBGPPen::LineJoin, &TQBGPPen::SetLineJoin).Default(LineJoinMiter)
  .Prop("Alignment", &TQBGPPen::Alignment, &TQBGPPen::SetAlignment).Default(PenAlignmentCenter)
  .Prop("CustomDash", &TQBGPPen::CustomDash)
  .Prop("Compound", &TQBGPPen::Compound))

// ------------------------------------------------------------------- fonts
Integer TQBGPBasicFont::GPStyle() const {
  // Reads the style set once, so the four tests agree, and joins the library's flag bits: bold and
  // underline give 1 | 4 = 5.
  const TQBGPFontStyles s = Style();
  return (s.Contains(gfsBold) ? FontStyleBold : 0) | (s.Contains(gfsItalic) ? FontStyleItalic : 0) |
         (s.Contains(gfsUnderline) ? FontStyleUnderline : 0) | (s.Contains(gfsStrikeout) ? FontStyleStrikeout : 0);
}

FV_PUBLISHED(TQBGPBasicFont,
  .Prop("Name", &TQBGPBasicFont::Name, &TQBGPBasicFont::SetName)
  .Prop("Style", &TQBGPBasicFont::Style, &TQBGPBasicFont::SetStyle))

TQBGPFont::TQBGPFont(TPersistent* AOwner, const Ref<IQBLock>& ALock, TNotify AOnChange)
    : TQBGPBasicFont(AOwner, ALock, std::move(AOnChange)) {
  FBrush.reset(Create<TQBGPBrush>(this, FLock, [this](TObject*) { FLock->ChangeNotify(); }));
}

void TQBGPFont::BeforeDestruction() {
  // The brush's callback uses this font's lock, so the brush goes first.
  FBrush.reset();
  TQBGPBasicFont::BeforeDestruction();
}

FV_PUBLISHED(TQBGPFont,
  .Prop("Size", &TQBGPFont::Size, &TQBGPFont::SetSize)
  .Prop("Brush", &TQBGPFont::Brush))

TQBGPBrushFont::TQBGPBrushFont(TPersistent* AOwner, const Ref<IQBLock>& ALock, TNotify AOnChange, Single AScaleX,
                               Single AScaleY)
    : TQBGPFont(AOwner, ALock, std::move(AOnChange)), FScaleX(AScaleX), FScaleY(AScaleY) {}

// Copies name and size under the read lock and creates the font after the lock has ended.
Ref<IGPFont> TQBGPBrushFont::GetGPFont() const {
  String name;
  Single size;
  {
    auto r = FLock->ReadLock();
    name = FName.empty() ? String("Arial") : FName;
    // Only the vertical scale counts, as a font size is a height. Size 12 with a vertical scale of
    // -1.5 gives 18 points.
    size = FSize * std::fabs(FScaleY);
  }
  // A size the library refuses (not above 0, or not finite once scaled)
  // gives 1 point rather than raising in a paint.
  return Make<TGPFont, IGPFont>(name, size > 0 && std::isfinite(size) ? size : 1.0f, GPStyle(), UnitPoint);
}

FV_PUBLISHED(TQBGPBrushFont, )

TQBGPFontShadow::TQBGPFontShadow(TPersistent* AOwner, const Ref<IQBLock>& ALock, TNotify AOnChange)
    : TQBPersistentNotify(AOwner, ALock, std::move(AOnChange)) {
  // The shadow has a brush of its own, so its colour can change without touching the brush of the
  // text.
  FBrush.reset(Create<TQBGPBrush>(this, FLock, [this](TObject*) { FLock->ChangeNotify(); }));
}

void TQBGPFontShadow::BeforeDestruction() {
  FBrush.reset();
  TQBPersistentNotify::BeforeDestruction();
}

FV_PUBLISHED(TQBGPFontShadow,
  .Prop("Visible", &TQBGPFontShadow::Visible, &TQBGPFontShadow::SetVisible).Default(false)
  .Prop("OffsetX", &TQBGPFontShadow::OffsetX, &TQBGPFontShadow::SetOffsetX)
  .Prop("OffsetY", &TQBGPFontShadow::OffsetY, &TQBGPFontShadow::SetOffsetY)
  .Prop("Brush", &TQBGPFontShadow::Brush))

TQBGPSimpleFont::TQBGPSimpleFont(TPersistent* AOwnerProperty, const Ref<IQBLock>& ALock, TNotify AOnChange,
                                 Single AScaleX, Single AScaleY)
    : TQBGPBrushFont(AOwnerProperty, ALock, std::move(AOnChange), AScaleX, AScaleY) {
  FShadow.reset(Create<TQBGPFontShadow>(this, FLock, [this](TObject*) { FLock->ChangeNotify(); }));
}

// Frees the shadow, then lets the base classes free the text brush: the reverse of the order in
// which they were made.
void TQBGPSimpleFont::BeforeDestruction() {
  FShadow.reset();
  TQBGPBrushFont::BeforeDestruction();
}

FV_PUBLISHED(TQBGPSimpleFont,
  .Prop("Shadow", &TQBGPSimpleFont::Shadow)
  .Prop("Quality", &TQBGPSimpleFont::Quality, &TQBGPSimpleFont::SetQuality).Default(gtqDefault))

// ------------------------------------------------------------ colour items
void TQBGPColorItem::SetColor(TAlphaColor Value) {
  // An item may have no lock. With one, the result of Setter decides whether to report; without
  // one, the colours are compared here.
  if (FLock) {
    if (FLock->Setter(FColor, Value))
      Changed(false);
  } else if (FColor != Value) {
    FColor = Value;
    Changed(false);
  }
}

void TQBGPColorItem::Assign(TPersistent* ASource) {
  if (auto* src = dynamic_cast<TQBGPColorItem*>(ASource)) {
    SetColor(src->Color());
    return;
  }
  TQBCollectionItem::Assign(ASource);
}

FV_PUBLISHED(TQBGPColorItem, .Prop("Color", &TQBGPColorItem::Color, &TQBGPColorItem::SetColor).Type(TypeInfo_TAlphaColor()))

TQBGPBasicColorItems::TQBGPBasicColorItems(TQBPersistent* AOwner, const TClassInfo& AItemClass,
                                           std::function<void()> AOnChange, std::vector<TAlphaColor> AColors)
    : TQBCollection(AOwner, AItemClass), FOnChange(std::move(AOnChange)), FColors(std::move(AColors)) {}

// The three constructors differ in the owner and in where the lock comes from; this one is handed
// its lock. AColors is only stored here, and the items follow in AfterConstruction.
TQBGPBasicColorItems::TQBGPBasicColorItems(TComponent* AOwner, const Ref<IQBLock>& ALock,
                                           const TClassInfo& AItemClass, std::function<void()> AOnChange,
                                           std::vector<TAlphaColor> AColors)
    : TQBCollection(AOwner, ALock, AItemClass), FOnChange(std::move(AOnChange)), FColors(std::move(AColors)) {}

TQBGPBasicColorItems::TQBGPBasicColorItems(TQBCollectionItem* AOwner, const TClassInfo& AItemClass,
                                           std::function<void()> AOnChange, std::vector<TAlphaColor> AColors)
    : TQBCollection(AOwner, AItemClass), FOnChange(std::move(AOnChange)), FColors(std::move(AColors)) {}

// Creates one item for each starting colour. This can't be done in the constructor, where C++
// would not yet dispatch virtual calls to a derived class. The update pair groups the additions
// into one change.
void TQBGPBasicColorItems::AfterConstruction() {
  TQBCollection::AfterConstruction();
  BeginUpdate();
  for (std::size_t i = 0; i < FColors.size(); ++i)
    Add();
  EndUpdate();
}

// Gives a new item its colour by position. FColor is set directly, past SetColor, so that the
// starting colour is not reported as a change of its own.
void TQBGPBasicColorItems::NewItemCreated(TCollectionItem* Item) {
  TQBCollection::NewItemCreated(Item);
  auto* c = dynamic_cast<TQBGPColorItem*>(Item);
  if (!c)
    return;
  const int i = Item->Index();
  // Positions past the end repeat the last colour: with two colours, the third item gets the
  // second one. With no colours the item is opaque white.
  c->FColor = (FColors.empty() ? 0xFFFFFFFF : FColors[std::min<std::size_t>(std::size_t(i), FColors.size() - 1)]);
}

// Whether one item or the whole collection changed makes no difference here: the callback gets no
// argument.
void TQBGPBasicColorItems::Update(TCollectionItem* Item) {
  TQBCollection::Update(Item);
  if (FOnChange)
    FOnChange();
}

FV_PUBLISHED(TQBGPBasicColorItems, )

// -------------------------------------------------------------- routines
namespace {

// Makes a pen that runs from the highlight at the top left to the shade at the bottom right of R.
// A linear gradient needs a rectangle with an area, so an empty one gets a solid highlight pen.
Ref<IGPPen> QBShadePen(TAlphaColor AHighlight, TAlphaColor AShade, const TGPRectF& R, Single AWidth) {
  Ref<IGPBrush> grad;
  if (R.Width > 0 && R.Height > 0)
    grad = Make<TGPLinearGradientBrush, IGPBrush>(R, AHighlight, AShade, LinearGradientModeForwardDiagonal);
  else
    grad = Make<TGPSolidBrush, IGPBrush>(AHighlight);
  return Make<TGPPen, IGPPen>(grad.get(), AWidth);
}

// The negated tests also catch NaN. AWidth is tested only for being finite, as the path routines
// pass 0; routines that draw a band check its sign themselves.
bool QBEmptyFace(const TGPRectF& R, Single AWidth) {
  return !(R.Width > 0) || !(R.Height > 0) || !std::isfinite(R.Width) || !std::isfinite(R.Height) ||
         !std::isfinite(AWidth);
}

}  // namespace

void QBDrawFrame3DF(IGPGraphics* AGraphics, TAlphaColor AHighlight, TAlphaColor AShade, const TGPRectF& R,
                    Single AWidth) {
  if (!AGraphics || QBEmptyFace(R, AWidth) || AWidth <= 0)
    return;
  // Limits the band to half the shorter side so that the inner rectangle can't turn inside out. A
  // 10 x 6 frame with width 5 gets w = 3, and the inner rectangle shrinks to a line.
  const Single w = std::min({AWidth, R.Width / 2, R.Height / 2});
  const Single l = R.X, t = R.Y, r = R.X + R.Width, b = R.Y + R.Height;
  const Ref<IGPBrush> hi = Make<TGPSolidBrush, IGPBrush>(AHighlight);
  const Ref<IGPBrush> sh = Make<TGPSolidBrush, IGPBrush>(AShade);
  // Each polygon is an L of two sides: highlight for the top and left, shade for the right and
  // bottom. They share the slanted edges at the top right and bottom left, which gives mitred
  // joints.
  AGraphics->FillPolygon(hi.get(), {{l, t}, {r, t}, {r - w, t + w}, {l + w, t + w}, {l + w, b - w}, {l, b}});
  AGraphics->FillPolygon(sh.get(), {{r, t}, {r, b}, {l, b}, {l + w, b - w}, {r - w, b - w}, {r - w, t + w}});
}

void QBDrawDiamondFrame3DF(IGPGraphics* AGraphics, TAlphaColor AHighlight, TAlphaColor AShade, const TGPRectF& R,
                           Single AWidth) {
  if (!AGraphics || QBEmptyFace(R, AWidth) || AWidth <= 0)
    return;
  // The band's inner diamond: each side moves inwards by AWidth.
  const Single theta = std::atan2(R.Width, R.Height);
  // Moving a slanted side inwards by AWidth moves the corners further than that. For 40 x 30 the
  // factors are 50 / 30 and 50 / 40, so a width of 3 gives dx = 5 and dy = 3.75. The limits let
  // the inner diamond shrink to the centre but not beyond.
  const Single dx = std::min(AWidth * QBSec(theta), R.Width / 2), dy = std::min(AWidth * QBCsc(theta), R.Height / 2);
  const Single cx = R.X + R.Width / 2, cy = R.Y + R.Height / 2;
  const TGPPointF L{R.X, cy}, T{cx, R.Y}, Rt{R.X + R.Width, cy}, B{cx, R.Y + R.Height};
  const TGPPointF Li{R.X + dx, cy}, Ti{cx, R.Y + dy}, Ri{R.X + R.Width - dx, cy}, Bi{cx, R.Y + R.Height - dy};
  const Ref<IGPBrush> hi = Make<TGPSolidBrush, IGPBrush>(AHighlight);
  const Ref<IGPBrush> sh = Make<TGPSolidBrush, IGPBrush>(AShade);
  // The highlight covers the two upper sides and the shade the two lower ones; they meet at the
  // left and right corners.
  AGraphics->FillPolygon(hi.get(), {L, T, Rt, Ri, Ti, Li});
  AGraphics->FillPolygon(sh.get(), {Rt, B, L, Li, Bi, Ri});
}

void QBDrawGlobeEllipse3DF(IGPGraphics* AGraphics, TAlphaColor AHighlight, TAlphaColor AShade, const TGPRectF& R,
                           Single AWidth) {
  if (!AGraphics || QBEmptyFace(R, AWidth) || AWidth <= 0)
    return;
  const Ref<IGPPen> pen = QBShadePen(AHighlight, AShade, R, AWidth);
  // The stroke is centred on its path, so the path is drawn half the width inside and the outer
  // edge of the stroke falls on R. Width 4 moves it in by 2.
  AGraphics->DrawEllipse(pen.get(), GPInflateRectF(R, -AWidth / 2, -AWidth / 2));
}

void QBDrawRoundRectangle3DF(IGPGraphics* AGraphics, TAlphaColor AHighlight, TAlphaColor AShade, const TGPRectF& R,
                             Single AWidth, const TGPSizeF& ACorner) {
  if (!AGraphics || QBEmptyFace(R, AWidth) || AWidth <= 0)
    return;
  const Ref<IGPPen> pen = QBShadePen(AHighlight, AShade, R, AWidth);
  const TGPRectF in = GPInflateRectF(R, -AWidth / 2, -AWidth / 2);
  // The path lies half a width inside R, so the corner is reduced by the same amount: 10 with
  // width 4 becomes 8. It stops at 0 when the band is thicker than the corner allows.
  AGraphics->DrawRoundRectangle(pen.get(), in, TGPSizeF{std::max(0.0f, ACorner.Width - AWidth / 2),
                                                         std::max(0.0f, ACorner.Height - AWidth / 2)});
}

// Builds a closed diamond touching the middles of R's sides, with each corner replaced by a curve.
// An empty or non-finite R returns an empty path, not null.
Ref<IGPGraphicsPath> QBRoundDiamondPath(const TGPRectF& R, const TGPSizeF& ACorner) {
  Ref<IGPGraphicsPath> path = Make<TGPGraphicsPath, IGPGraphicsPath>();
  if (QBEmptyFace(R, 0))
    return path;
  const Single cx = R.X + R.Width / 2, cy = R.Y + R.Height / 2;
  const TGPPointF v[4] = {{R.X, cy}, {cx, R.Y}, {R.X + R.Width, cy}, {cx, R.Y + R.Height}};
  const Single edge = std::hypot(R.Width / 2, R.Height / 2);
  // The distance from a corner, along the side, at which its curve begins. Half a side is the most
  // it can be, or the curves of neighbouring corners would overlap. A 60 x 80 diamond has sides of
  // 50; a corner of 20 x 10 gives a cut of 10, a fifth of the side.
  const Single cut = std::clamp(std::max(ACorner.Width, ACorner.Height) / 2, 0.0f, edge / 2);
  auto toward = [&](TGPPointF a, TGPPointF b) {
    const Single f = edge > 0 ? cut / edge : 0;
    return TGPPointF{a.X + (b.X - a.X) * f, a.Y + (b.Y - a.Y) * f};
  };
  for (int i = 0; i < 4; ++i) {
    // The corners run left, top, right, bottom; adding 3 modulo 4 steps back by one, so the corner
    // before the left one is the bottom one.
    const TGPPointF p = v[i], prev = v[(i + 3) % 4], next = v[(i + 1) % 4];
    // For 60 x 80 at the origin with a cut of 10, the left corner (0, 40) gives a = (6, 48) and b
    // = (6, 32).
    const TGPPointF a = toward(p, prev), b = toward(p, next);
    // A quadratic corner through the vertex as a cubic.
    const TGPPointF c1{a.X + (p.X - a.X) * 2 / 3, a.Y + (p.Y - a.Y) * 2 / 3};
    const TGPPointF c2{b.X + (p.X - b.X) * 2 / 3, b.Y + (p.Y - b.Y) * 2 / 3};
    // The path joins each curve to the one before with a straight line, which forms the sides;
    // CloseFigure adds the last one. With a cut of 0 all four points coincide and the corner stays
    // sharp.
    path->AddBezier(a, c1, c2, b);
  }
  path->CloseFigure();
  return path;
}

TGPSizeF QBDrawRoundDiamondFrame3DF(IGPGraphics* AGraphics, TAlphaColor AHighlight, TAlphaColor AShade,
                                    const TGPRectF& R, Single AWidth, const TGPSizeF& ACorner) {
  if (!AGraphics || QBEmptyFace(R, AWidth) || AWidth <= 0)
    return {0, 0};
  const Single theta = std::atan2(R.Width, R.Height);
  // Insets by half the corner shift that a full width would cause, so the centred stroke keeps its
  // outer edge on R's diamond. 40 x 30 with width 3 becomes 35 x 26.25, which has the same
  // proportions, so the sides stay parallel.
  const TGPRectF in = GPInflateRectF(R, -AWidth * QBSec(theta) / 2, -AWidth * QBCsc(theta) / 2);
  if (QBEmptyFace(in, AWidth))
    return {0, 0};
  const Ref<IGPPen> pen = QBShadePen(AHighlight, AShade, R, AWidth);
  const Ref<IGPGraphicsPath> path = QBRoundDiamondPath(in, ACorner);
  AGraphics->DrawPath(pen.get(), path.get());
  // How far the rounding pulled the corners in: the part of the cut along x and y.
  const Single edge = std::hypot(in.Width / 2, in.Height / 2);
  // Must match the cut in QBRoundDiamondPath, or the result no longer describes the path just
  // drawn.
  const Single cut = std::clamp(std::max(ACorner.Width, ACorner.Height) / 2, 0.0f, edge / 2);
  const Single f = edge > 0 ? cut / edge : 0;
  // The middle of each curve lies a quarter of f times the size away from the corner it replaces.
  // With 60 x 80 and f = 0.2 that is 3 across and 4 down. Sharp corners give 0, as do the early
  // returns that draw nothing.
  return {f * in.Width / 4, f * in.Height / 4};
}

// Strokes the diamond of R itself without an inset, so a centred pen reaches half its width beyond
// it.
void QBDrawRoundDiamondF(IGPGraphics* AGraphics, IGPPen* APen, const TGPRectF& R, const TGPSizeF& ACorner) {
  if (!AGraphics || !APen || QBEmptyFace(R, 0))
    return;
  const Ref<IGPGraphicsPath> path = QBRoundDiamondPath(R, ACorner);
  AGraphics->DrawPath(APen, path.get());
}

// Scales red, green and blue and keeps alpha: 0x80204060 with factor 0.5 gives 0x80102030. A
// factor that is not finite leaves the colour as it is.
TAlphaColor QBDimColor(TAlphaColor AColor, Single AFactor) {
  if (!std::isfinite(AFactor))
    AFactor = 1;
  auto ch = [&](int s) {
    const long v = std::lround(float((AColor >> s) & 0xFF) * AFactor);
    // The limit keeps a channel from spilling into its neighbour: 0xC0 with factor 2 is 384 and
    // becomes 255. A negative product becomes 0.
    return TAlphaColor(std::clamp(v, 0L, 255L)) << s;
  };
  return (AColor & 0xFF000000u) | ch(16) | ch(8) | ch(0);
}
