#include "platform/vcl/ComCtrls.h"

#include <QSlider>

#include "platform/vcl/VclQt.h"
#include "rtl/Scope.h"

TTrackBar::TTrackBar(TComponent* AOwner) : TWinControl(AOwner) {
  FWidth = 150;
  FHeight = 45;
}

QWidget* TTrackBar::CreateWidget(QWidget* AParent) {
  auto* w = new TVclWidget<QSlider>(this, Qt::Horizontal, AParent);
  w->setRange(FMin, FMax);
  w->setTickPosition(QSlider::TicksBelow);
  QObject::connect(w, &QSlider::valueChanged, [this](int v) {
    if (FSyncing)
      return;
    vcl::Guarded([&] { SetPosition(v); });
  });
  return w;
}

void TTrackBar::Sync() {
  auto* w = static_cast<QSlider*>(FWidget);
  if (!w)
    return;
  rtl::ValueSetter syncing(FSyncing, true);
  w->setRange(FMin, FMax);
  w->setValue(FPosition);
  w->setOrientation(FOrientation == trHorizontal ? Qt::Horizontal : Qt::Vertical);
  w->setTickInterval(std::max(1, Frequency));
}

void TTrackBar::SetMin(Integer Value) {
  CheckMainThread("change a track bar");
  FMin = Value;
  FMax = std::max(FMax, FMin);
  SetPosition(FPosition);
  Sync();
}

void TTrackBar::SetMax(Integer Value) {
  CheckMainThread("change a track bar");
  FMax = Value;
  FMin = std::min(FMin, FMax);
  SetPosition(FPosition);
  Sync();
}

void TTrackBar::SetPosition(Integer Value) {
  CheckMainThread("change a track bar");
  Value = std::clamp(Value, FMin, FMax);
  if (Value == FPosition)
    return;
  FPosition = Value;
  Sync();
  if (OnChange && !ComponentState().Contains(csLoading))
    OnChange(this);
}

void TTrackBar::SetOrientation(TTrackBarOrientation Value) {
  FOrientation = Value;
  Sync();
}

FV_PUBLISHED(TTrackBar,
  .Prop("Frequency", &TTrackBar::Frequency).Default(1)
  .Prop("Max", &TTrackBar::Max, &TTrackBar::SetMax).Default(10)
  .Prop("Min", &TTrackBar::Min, &TTrackBar::SetMin).Default(0)
  .Prop("Orientation", &TTrackBar::Orientation, &TTrackBar::SetOrientation).Default(trHorizontal)
  .Prop("Position", &TTrackBar::Position, &TTrackBar::SetPosition).Default(0)
  .Prop("OnChange", &TTrackBar::OnChange))
