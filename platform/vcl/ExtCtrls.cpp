/*
 * Implements controls that paint themselves with a QPainter handed in as a void pointer, and a bar
 * that resizes its neighbour. Panel setters that change the inset realign the children, while
 * purely visual changes only repaint. Code that runs user handlers may lose its own object, so the
 * panel and the paint box hold a QPointer to their widget across such calls and test it before
 * touching a member. The splitter stores no neighbour: it searches the parent's children afresh on
 * each move.
 */
#include "platform/vcl/ExtCtrls.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/vcl/VclQt.h"
#include "rtl/Scope.h"

TCustomPanel::TCustomPanel(TComponent* AOwner) : TCustomControl(AOwner) {
  FWidth = 185;
  FHeight = 41;
  FParentColor = false;
  FColor = clBtnFace;
  TabStop = false;
}

// Each bevel that is not bvNone takes the full bevel width: two bevels of 2 and a border of 3 give
// 7.
Integer TCustomPanel::Inset() const {
  // The widths have no upper limit: their sum must not overflow.
  const std::int64_t sum = std::int64_t{FBevelOuter != bvNone ? FBevelWidth : 0} +
                           (FBevelInner != bvNone ? FBevelWidth : 0) + FBorderWidth;
  return static_cast<Integer>(std::min<std::int64_t>(sum, std::numeric_limits<Integer>::max()));
}

TRect TCustomPanel::AlignRect() const {
  const Integer i = Inset();
  // The far edges never pass the near ones: a client width of 10 with an inset of 7 gives 7 to 7,
  // an empty area, not a negative one.
  return TRect{i, i, std::max(i, ClientWidth() - i), std::max(i, ClientHeight() - i)};
}

void TCustomPanel::Realign() {
  // Taken before AlignControls, because afterwards even reading FWidget could touch a freed panel.
  const QPointer<QWidget> self(FWidget);
  AlignControls();
  if (vcl::StillLinked(self, this))  // else a child's OnResize freed the panel
    Invalidate();
}

void TCustomPanel::SetBevelOuter(TBevelCut Value) {
  FBevelOuter = Value;
  Realign();
}
void TCustomPanel::SetBevelInner(TBevelCut Value) {
  FBevelInner = Value;
  Realign();
}
void TCustomPanel::SetBevelWidth(Integer Value) {
  // At least 1: a bevel is switched off with bvNone, not with a zero width.
  FBevelWidth = std::max(1, Value);
  Realign();
}
void TCustomPanel::SetBorderWidth(Integer Value) {
  FBorderWidth = std::max(0, Value);
  Realign();
}
void TCustomPanel::SetAlignment(TAlignment Value) {
  FAlignment = Value;
  Invalidate();
}

void TCustomPanel::TextChanged() { Invalidate(); }

// Works inwards, with r as what is left: outer bevel, border, inner bevel, caption. The widths
// used must agree with Inset, or aligned children would cover the bevels or leave a gap.
void TCustomPanel::PaintOver(void* Painter) {
  auto& p = *static_cast<QPainter*>(Painter);
  QRect r(0, 0, FWidth, FHeight);
  auto frame = [&](TBevelCut cut) {
    if (cut == bvNone)
      return;
    const QColor light = vcl::ToQColor(clBtnHighlight), dark = vcl::ToQColor(clBtnShadow);
    // Light comes from the top left, so a raised edge is light there and dark opposite. A cut that
    // is neither raised nor lowered uses the panel's own colour and just takes up room.
    const QColor tl = cut == bvLowered ? dark : cut == bvRaised ? light : vcl::ToQColor(EffectiveColor());
    const QColor br = cut == bvLowered ? light : cut == bvRaised ? dark : tl;
    // A bevel wider than the panel ends where nothing is left to frame.
    for (Integer i = 0; i < FBevelWidth && r.isValid(); ++i) {
      p.setPen(tl);
      // The top and left lines stop one pixel short, leaving the top-right and bottom-left corners
      // to the other colour.
      p.drawLine(r.left(), r.top(), r.right() - 1, r.top());
      p.drawLine(r.left(), r.top(), r.left(), r.bottom() - 1);
      p.setPen(br);
      p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
      p.drawLine(r.right(), r.top(), r.right(), r.bottom());
      r.adjust(1, 1, -1, -1);
    }
  };
  frame(FBevelOuter);
  // Capped so that a huge border cannot overflow the coordinates, yet still large enough to use up
  // r, in which case the inner bevel draws nothing.
  const int border = std::min(FBorderWidth, std::max({r.width(), r.height(), 0}));
  r.adjust(border, border, -border, -border);
  frame(FBevelInner);
  if (!FCaption.empty()) {
    p.setPen(vcl::ToQColor(EffectiveFont()->Color()));
    p.setFont(vcl::ToQFont(*EffectiveFont()));
    const Qt::Alignment h = FAlignment == taCenter ? Qt::AlignHCenter
                            : FAlignment == taRightJustify ? Qt::AlignRight : Qt::AlignLeft;
    p.drawText(r, static_cast<int>(h | Qt::AlignVCenter), QString::fromStdString(FCaption));
  }
}

FV_PUBLISHED(TCustomPanel,
  .Prop("Alignment", &TCustomPanel::Alignment, &TCustomPanel::SetAlignment).Default(taCenter)
  .Prop("BevelInner", &TCustomPanel::BevelInner, &TCustomPanel::SetBevelInner).Default(bvNone)
  .Prop("BevelOuter", &TCustomPanel::BevelOuter, &TCustomPanel::SetBevelOuter).Default(bvRaised)
  .Prop("BevelWidth", &TCustomPanel::BevelWidth, &TCustomPanel::SetBevelWidth).Default(1)
  .Prop("BorderWidth", &TCustomPanel::BorderWidth, &TCustomPanel::SetBorderWidth).Default(0)
  .Prop("TabStop", &TCustomPanel::TabStop).Default(false))
FV_PUBLISHED(TPanel)

// ---------------------------------------------------------------- TPaintBox
TPaintBox::TPaintBox(TComponent* AOwner)
    : TGraphicControl(AOwner), FCanvas(Create<TCanvas>()), FTarget(std::make_unique<TPaintingTarget>()) {
  FWidth = 105;
  FHeight = 105;
  FCanvas->SetTarget(FTarget.get());
}

// Defined here because the header only forward-declares TPaintingTarget, and unique_ptr needs the
// full type to delete it.
TPaintBox::~TPaintBox() = default;

void TPaintBox::PaintOver(void* Painter) {
  if (!OnPaint)
    return;
  FCanvas->Font()->Assign(const_cast<TFont*>(EffectiveFont()));
  FTarget->Current = static_cast<QPainter*>(Painter);
  // OnPaint may free the box (its widget stays until Qt is done painting).
  const QPointer<QWidget> w(Widget());
  // Clears the painter even when OnPaint throws, as it is valid only during this call. If the box
  // was freed, FTarget went with it and must not be touched.
  rtl::ScopeExit done([this, w] {
    if (vcl::StillLinked(w, this))
      FTarget->Current = nullptr;
  });
  OnPaint(this);
}

FV_PUBLISHED(TPaintBox, .Prop("OnPaint", &TPaintBox::OnPaint))

// ------------------------------------------------------------------- TImage
TImage::TImage(TComponent* AOwner) : TGraphicControl(AOwner), FPicture(Create<TBitmap>()) {
  FWidth = 105;
  FHeight = 105;
}

void TImage::SetStretch(bool Value) {
  FStretch = Value;
  Invalidate();
}

void TImage::SetCenter(bool Value) {
  FCenter = Value;
  Invalidate();
}

void TImage::PaintOver(void* Painter) {
  if (FPicture->Empty())
    return;
  auto& p = *static_cast<QPainter*>(Painter);
  const QImage img = vcl::ToQImage(*FPicture);
  // Stretching wins over centring and ignores proportions. A centred picture larger than the
  // control starts at a negative offset: width 205 in 105 starts at -50, showing its middle.
  if (FStretch)
    p.drawImage(QRect(0, 0, FWidth, FHeight), img);
  else if (FCenter)
    p.drawImage((FWidth - img.width()) / 2, (FHeight - img.height()) / 2, img);
  else
    p.drawImage(0, 0, img);
}

FV_PUBLISHED(TImage,
  .Prop("Center", &TImage::Center, &TImage::SetCenter).Default(false)
  .Prop("Stretch", &TImage::Stretch, &TImage::SetStretch).Default(false))

// ---------------------------------------------------------------- TSplitter
TSplitter::TSplitter(TComponent* AOwner) : TGraphicControl(AOwner) {
  FWidth = 3;
  FHeight = 100;
  FAlign = alLeft;
}

TControl* TSplitter::FindControl() const {
  if (!FParent)
    return nullptr;
  // The neighbour on the side the splitter is aligned to, touching it.
  for (int i = 0; i < FParent->ControlCount(); ++i) {
    TControl* c = FParent->Controls(i);
    if (c == this || !c->Visible() || c->Align() != FAlign)
      continue;
    // Edges must meet exactly; the first match in child order wins. Any other Align matches
    // nothing, so MoveBy then does nothing.
    const bool touches = (FAlign == alTop && c->Top() + c->Height() == FTop) ||
                         (FAlign == alBottom && c->Top() == FTop + FHeight) ||
                         (FAlign == alLeft && c->Left() + c->Width() == FLeft) ||
                         (FAlign == alRight && c->Left() == FLeft + FWidth);
    if (touches)
      return c;
  }
  return nullptr;
}

void TSplitter::MoveBy(Integer Delta) {
  CheckMainThread("move a splitter");
  TControl* c = FindControl();
  if (!c || Delta == 0)
    return;
  // Nor larger than the room the other controls along its edge (this bar
  // among them) leave: the bar stays inside its parent, where it can be
  // dragged back.
  const bool across = FAlign == alLeft || FAlign == alRight;
  const TRect room = FParent->AlignRect();
  // With 400 pixels of room, a bar of 3 and another panel of 100, the neighbour may grow to 297.
  Integer most = across ? room.Width() : room.Height();
  for (int i = 0; i < FParent->ControlCount(); ++i) {
    const TControl* o = FParent->Controls(i);
    const TAlign a = o->Align();
    if (o != c && o->Visible() && (across ? a == alLeft || a == alRight : a == alTop || a == alBottom))
      most -= across ? o->Width() : o->Height();
  }
  // In a cramped parent MinSize wins; clamp also needs its upper bound not below the lower.
  most = std::max(most, MinSize);
  // A neighbour at the right or bottom edge keeps its far edge, so that it
  // keeps its place among the controls aligned there.
  switch (FAlign) {
    case alTop: c->SetHeight(std::clamp(c->Height() + Delta, MinSize, most)); break;
    case alBottom: {
      const Integer h = std::clamp(c->Height() - Delta, MinSize, most);
      c->SetBounds(c->Left(), c->Top() + c->Height() - h, c->Width(), h);
      break;
    }
    case alLeft: c->SetWidth(std::clamp(c->Width() + Delta, MinSize, most)); break;
    case alRight: {
      // Moving right shrinks a right-aligned neighbour: Delta 10 turns a width of 100 into 90 and
      // shifts its left edge by 10.
      const Integer w = std::clamp(c->Width() - Delta, MinSize, most);
      c->SetBounds(c->Left() + c->Width() - w, c->Top(), w, c->Height());
      break;
    }
    default: return;
  }
  if (OnMoved)
    OnMoved(this);
}

void TSplitter::MouseDown(TMouseButton Button, TShiftState Shift, Integer X, Integer Y) {
  TGraphicControl::MouseDown(Button, Shift, X, Y);
  if (Button != mbLeft)
    return;
  FDragging = true;
  FDownAt = (FAlign == alTop || FAlign == alBottom) ? Y : X;
}

void TSplitter::MouseMove(TShiftState Shift, Integer X, Integer Y) {
  TGraphicControl::MouseMove(Shift, X, Y);
  if (!FDragging)
    return;
  const Integer at = (FAlign == alTop || FAlign == alBottom) ? Y : X;
  // X and Y are relative to the bar, which moves along with the drag, so FDownAt stays fixed:
  // pressed at 1 and now at 6, the bar moves by 5 and the pointer is at 1 again.
  MoveBy(at - FDownAt);
}

void TSplitter::MouseUp(TMouseButton Button, TShiftState Shift, Integer X, Integer Y) {
  TGraphicControl::MouseUp(Button, Shift, X, Y);
  FDragging = false;
}

FV_PUBLISHED(TSplitter,
  .Prop("MinSize", &TSplitter::MinSize).Default(30)
  .Prop("OnMoved", &TSplitter::OnMoved))
