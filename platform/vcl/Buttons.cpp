#include "platform/vcl/Buttons.h"

#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>

#include "platform/vcl/Forms.h"
#include "platform/vcl/VclQt.h"

TBitBtn::TBitBtn(TComponent* AOwner) : TButton(AOwner), FGlyph(Create<TBitmap>()) {}

QWidget* TBitBtn::CreateWidget(QWidget* AParent) {
  QWidget* w = TButton::CreateWidget(AParent);
  ShowGlyph(static_cast<QPushButton*>(w));
  return w;
}

void TBitBtn::SetGlyph(const TBitmap* Value) {
  CheckMainThread("change a button's glyph");
  if (Value && !Value->Empty())
    FGlyph->Assign(const_cast<TBitmap*>(Value));
  else
    FGlyph->SetSize(0, 0);
  GlyphChanged();
}

void TBitBtn::SetNumGlyphs(Integer Value) {
  if (Value < 1 || Value > 4)
    throw EInvalidOperation("NumGlyphs must lie between 1 and 4, not " + std::to_string(Value));
  FNumGlyphs = Value;
  GlyphChanged();
}

void TBitBtn::GlyphChanged() {
  if (FWidget)
    ShowGlyph(static_cast<QPushButton*>(FWidget));
}

void TBitBtn::ShowGlyph(QPushButton* w) {
  if (FGlyph->Empty()) {
    w->setIcon(QIcon());
    return;
  }
  // Each image is a cell of the strip; the bottom-left pixel's colour
  // shows what lies below.
  const QImage strip = vcl::ToQImage(*FGlyph).convertToFormat(QImage::Format_ARGB32);
  const QRgb clear = strip.pixel(0, strip.height() - 1) | 0xFF000000u;
  const int cell = std::max(1, strip.width() / static_cast<int>(FNumGlyphs));
  auto image = [&](int i) {
    QImage img = strip.copy(i * cell, 0, cell, strip.height());
    for (int y = 0; y < img.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
      for (int x = 0; x < img.width(); ++x)
        if ((row[x] | 0xFF000000u) == clear)
          row[x] = 0;
    }
    return QPixmap::fromImage(img);
  };
  QIcon icon;
  icon.addPixmap(image(0), QIcon::Normal);
  if (FNumGlyphs >= 2)
    icon.addPixmap(image(1), QIcon::Disabled);
  w->setIcon(icon);
  w->setIconSize(QSize(cell, strip.height()));
}

void TBitBtn::SetKind(TBitBtnKind Value) {
  FKind = Value;
  struct KindInfo {
    const char* caption;
    TModalResult result;
  };
  static constexpr KindInfo kinds[] = {{"", mrNone},        {"OK", mrOk},       {"Cancel", mrCancel},
                                       {"&Help", mrNone},   {"&Yes", mrYes},    {"&No", mrNo},
                                       {"&Close", mrNone},  {"Abort", mrAbort}, {"&Retry", mrRetry},
                                       {"&Ignore", mrIgnore}, {"&All", mrAll}};
  if (Value == bkCustom)
    return;
  const KindInfo& k = kinds[Value];
  SetCaption(k.caption);
  ModalResult = k.result;
  Default = Value == bkOK || Value == bkYes;
  Cancel = Value == bkCancel || Value == bkNo;
}

void TBitBtn::Click() {
  if (FKind == bkClose) {
    TButton::Click();
    for (TControl* c = this; c; c = c->Parent())
      if (auto* f = dynamic_cast<TCustomForm*>(c)) {
        f->Close();
        break;
      }
    return;
  }
  TButton::Click();
}

FV_PUBLISHED(TBitBtn,
  .Prop("Kind", &TBitBtn::Kind, &TBitBtn::SetKind).Default(bkCustom)
  .Prop("Layout", &TBitBtn::Layout).Default(blGlyphLeft)
  .Prop("Margin", &TBitBtn::Margin).Default(-1)
  .Prop("NumGlyphs", &TBitBtn::NumGlyphs, &TBitBtn::SetNumGlyphs).Default(1)
  .Prop("Spacing", &TBitBtn::Spacing).Default(4))

// ------------------------------------------------------------- TSpeedButton
TSpeedButton::TSpeedButton(TComponent* AOwner) : TGraphicControl(AOwner) {
  FWidth = 23;
  FHeight = 22;
}

QWidget* TSpeedButton::CreateWidget(QWidget* AParent) {
  auto* w = new TVclWidget<QToolButton>(this, AParent);
  w->setFocusPolicy(Qt::NoFocus);
  QObject::connect(w, &QToolButton::clicked, [this] { vcl::Guarded([this] { Click(); }); });
  return w;
}

void TSpeedButton::TextChanged() {
  if (auto* w = static_cast<QToolButton*>(FWidget))
    w->setText(QString::fromStdString(FCaption));
}

void TSpeedButton::Sync() {
  if (auto* w = static_cast<QToolButton*>(FWidget)) {
    w->setCheckable(GroupIndex != 0);
    w->setChecked(FDown);
    w->setAutoRaise(Flat);
  }
}

void TSpeedButton::SetDown(bool Value) {
  CheckMainThread("change a speed button");
  if (GroupIndex == 0)
    Value = false;
  if (Value == FDown) {
    Sync();
    return;
  }
  if (!Value && !AllowAllUp) {
    // The down button of a group stays down unless another goes down.
    bool other = false;
    if (FParent)
      for (int i = 0; i < FParent->ControlCount(); ++i)
        if (auto* b = dynamic_cast<TSpeedButton*>(FParent->Controls(i)); b && b != this && b->GroupIndex == GroupIndex && b->FDown)
          other = true;
    if (!other) {
      Sync();
      return;
    }
  }
  FDown = Value;
  if (Value && FParent)
    for (int i = 0; i < FParent->ControlCount(); ++i)
      if (auto* b = dynamic_cast<TSpeedButton*>(FParent->Controls(i)); b && b != this && b->GroupIndex == GroupIndex) {
        b->FDown = false;
        b->Sync();
      }
  Sync();
}

void TSpeedButton::Click() {
  if (GroupIndex != 0)
    SetDown(!FDown || !AllowAllUp);
  TGraphicControl::Click();
}

FV_PUBLISHED(TSpeedButton,
  .Prop("AllowAllUp", &TSpeedButton::AllowAllUp).Default(false)
  .Prop("Down", &TSpeedButton::Down, &TSpeedButton::SetDown).Default(false)
  .Prop("Flat", &TSpeedButton::Flat).Default(false)
  .Prop("GroupIndex", &TSpeedButton::GroupIndex).Default(0))
