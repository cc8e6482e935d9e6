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

// A flat button that may stay down: buttons of one GroupIndex (other than 0)
// act as radio buttons; AllowAllUp lets the down one come up again.
class TSpeedButton : public TGraphicControl {
  FV_CLASS(TSpeedButton, TGraphicControl)
  explicit TSpeedButton(TComponent* AOwner);
  bool Down() const { return FDown; }
  void SetDown(bool Value);
  Integer GroupIndex = 0;
  bool AllowAllUp = false;
  bool Flat = false;
  void Click() override;

protected:
  bool ClickOnMouseUp() const override { return false; }
  QWidget* CreateWidget(QWidget* AParent) override;
  void TextChanged() override;
  void Sync();

private:
  bool FDown = false;
};
