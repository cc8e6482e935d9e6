#include "platform/vcl/Buttons.h"

#include <QToolButton>

#include "platform/vcl/Forms.h"
#include "platform/vcl/VclQt.h"

TBitBtn::TBitBtn(TComponent* AOwner) : TButton(AOwner) {}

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
  .Prop("NumGlyphs", &TBitBtn::NumGlyphs).Default(1)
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
