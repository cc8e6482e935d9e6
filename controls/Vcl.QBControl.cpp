/*
 * Gives a custom control automatic sizing, repaint requests from other threads and painting
 * through a canvas bound to a borrowed QPainter. Size changes pass through SetBounds, where
 * CanAutoSize may replace the requested size.
 */
#include "controls/Vcl.QBControl.h"

#include "platform/vcl/VclQt.h"
#include "rtl/Messages.h"

namespace Vcl {

TQBCustomControl::TQBCustomControl(TComponent* AOwner)
    : TCustomControl(AOwner), FCanvas(Create<TCanvas>()), FTarget(std::make_unique<TPaintingTarget>()) {
  // The callback goes through the virtual slot: an override is called.
  FLock = TQBLock::Create([this] { NotifyProp(); });
  FCanvas->SetTarget(FTarget.get());
}

TQBCustomControl::~TQBCustomControl() = default;

void TQBCustomControl::BeforeDestruction() {
  // Cleared before the inherited teardown, so an Invalidate still queued does nothing.
  FAlive->store(false);
  TCustomControl::BeforeDestruction();
}

void TQBCustomControl::SetAutoSize(bool Value) {
  if (Value == FAutoSize)
    return;
  FAutoSize = Value;
  AdjustSize();
}

void TQBCustomControl::AdjustSize() {
  if (FAutoSize)
    SetBounds(Left(), Top(), Width(), Height());
}

void TQBCustomControl::SetBounds(Integer ALeft, Integer ATop, Integer AWidth, Integer AHeight) {
  if (FAutoSize) {
    // Works on copies, so the requested size stands when CanAutoSize returns false.
    Integer w = AWidth, h = AHeight;
    if (CanAutoSize(w, h)) {
      AWidth = w;
      AHeight = h;
    }
  }
  TCustomControl::SetBounds(ALeft, ATop, AWidth, AHeight);
}

void TQBCustomControl::Invalidate() {
  if (rtl::IsMainThread()) {
    TControl::Invalidate();
    return;
  }
  // The lambda holds its own copy of FAlive and tests it before touching the control, which may be
  // gone by then.
  rtl::Queue([this, alive = FAlive] {
    if (alive->load())
      TControl::Invalidate();
  });
}

void TQBCustomControl::PaintOver(void* Painter) {
  FCanvas->Font()->Assign(const_cast<TFont*>(EffectiveFont()));
  FTarget->Current = static_cast<QPainter*>(Painter);
  // Drops the painter even if Paint throws, as it is only borrowed for this call.
  rtl::ScopeExit done([this] { FTarget->Current = nullptr; });
  Paint();
}

FV_PUBLISHED(TQBCustomControl,
             .Prop("AutoSize", &TQBCustomControl::AutoSize, &TQBCustomControl::SetAutoSize).Default(false))

}  // namespace Vcl
