// Buttons with a kind: a TBitBtn of a kind other than bkCustom has the kind's
// caption and modal result, and bkOK/bkCancel are the form's default and
// cancel buttons. Ownership and threads as in Controls.h.
#pragma once

#include "platform/vcl/StdCtrls.h"

enum TBitBtnKind { bkCustom, bkOK, bkCancel, bkHelp, bkYes, bkNo, bkClose, bkAbort, bkRetry, bkIgnore, bkAll };
FV_ENUM_INFO(TBitBtnKind, bkCustom, bkOK, bkCancel, bkHelp, bkYes, bkNo, bkClose, bkAbort, bkRetry, bkIgnore, bkAll)
enum TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
FV_ENUM_INFO(TButtonLayout, blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom)

class TBitBtn : public TButton {
  FV_CLASS(TBitBtn, TButton)
  explicit TBitBtn(TComponent* AOwner);
  TBitBtnKind Kind() const { return FKind; }
  // Gives the kind's caption, modal result and Default/Cancel role.
  void SetKind(TBitBtnKind Value);
  Integer NumGlyphs = 1;
  TButtonLayout Layout = blGlyphLeft;
  Integer Spacing = 4;
  Integer Margin = -1;
  // bkClose closes the form.
  void Click() override;

private:
  TBitBtnKind FKind = bkCustom;
};
