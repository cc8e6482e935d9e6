#include "platform/vcl/Buttons.h"

#include "platform/vcl/Forms.h"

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
