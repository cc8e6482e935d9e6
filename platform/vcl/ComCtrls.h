// Common controls: the track bar. Ownership and threads as in Controls.h.
#pragma once

#include "platform/vcl/Controls.h"

enum TTrackBarOrientation { trHorizontal, trVertical };
FV_ENUM_INFO(TTrackBarOrientation, trHorizontal, trVertical)

class TTrackBar : public TWinControl {
  FV_CLASS(TTrackBar, TWinControl)
  explicit TTrackBar(TComponent* AOwner);
  Integer Min() const { return FMin; }
  void SetMin(Integer Value);
  Integer Max() const { return FMax; }
  void SetMax(Integer Value);
  // Held within Min..Max; a change (by the user or here) runs OnChange.
  Integer Position() const { return FPosition; }
  void SetPosition(Integer Value);
  TTrackBarOrientation Orientation() const { return FOrientation; }
  void SetOrientation(TTrackBarOrientation Value);
  Integer Frequency = 1;
  TNotifyEvent OnChange;

protected:
  bool ClickOnMouseUp() const override { return false; }
  QWidget* CreateWidget(QWidget* AParent) override;
  void Sync();

private:
  Integer FMin = 0, FMax = 10, FPosition = 0;
  TTrackBarOrientation FOrientation = trHorizontal;
  bool FSyncing = false;
};
