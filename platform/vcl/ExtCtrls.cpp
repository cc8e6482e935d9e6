#include "platform/vcl/ExtCtrls.h"

#include "platform/vcl/VclQt.h"

TCustomPanel::TCustomPanel(TComponent* AOwner) : TCustomControl(AOwner) {
  FWidth = 185;
  FHeight = 41;
  FParentColor = false;
  FColor = clBtnFace;
  TabStop = false;
}

Integer TCustomPanel::Inset() const {
  return (FBevelOuter != bvNone ? FBevelWidth : 0) + (FBevelInner != bvNone ? FBevelWidth : 0) + FBorderWidth;
}

TRect TCustomPanel::AlignRect() const {
  const Integer i = Inset();
  return TRect{i, i, std::max(i, ClientWidth() - i), std::max(i, ClientHeight() - i)};
}

void TCustomPanel::SetBevelOuter(TBevelCut Value) {
  FBevelOuter = Value;
  AlignControls();
  Invalidate();
}
void TCustomPanel::SetBevelInner(TBevelCut Value) {
  FBevelInner = Value;
  AlignControls();
  Invalidate();
}
void TCustomPanel::SetBevelWidth(Integer Value) {
  FBevelWidth = std::max(1, Value);
  AlignControls();
  Invalidate();
}
void TCustomPanel::SetBorderWidth(Integer Value) {
  FBorderWidth = std::max(0, Value);
  AlignControls();
  Invalidate();
}
void TCustomPanel::SetAlignment(TAlignment Value) {
  FAlignment = Value;
  Invalidate();
}

void TCustomPanel::TextChanged() { Invalidate(); }

void TCustomPanel::PaintOver(void* Painter) {
  auto& p = *static_cast<QPainter*>(Painter);
  QRect r(0, 0, FWidth, FHeight);
  auto frame = [&](TBevelCut cut) {
    if (cut == bvNone)
      return;
    const QColor light = vcl::ToQColor(clBtnHighlight), dark = vcl::ToQColor(clBtnShadow);
    const QColor tl = cut == bvLowered ? dark : cut == bvRaised ? light : vcl::ToQColor(EffectiveColor());
    const QColor br = cut == bvLowered ? light : cut == bvRaised ? dark : tl;
    for (Integer i = 0; i < FBevelWidth; ++i) {
      p.setPen(tl);
      p.drawLine(r.left(), r.top(), r.right() - 1, r.top());
      p.drawLine(r.left(), r.top(), r.left(), r.bottom() - 1);
      p.setPen(br);
      p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
      p.drawLine(r.right(), r.top(), r.right(), r.bottom());
      r.adjust(1, 1, -1, -1);
    }
  };
  frame(FBevelOuter);
  r.adjust(FBorderWidth, FBorderWidth, -FBorderWidth, -FBorderWidth);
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
  .Prop("BorderWidth", &TCustomPanel::BorderWidth, &TCustomPanel::SetBorderWidth).Default(0))
FV_PUBLISHED(TPanel)
