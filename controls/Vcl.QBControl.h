// The base of the family's controls on the class library's widgets: the
// twin of FMX.QBControl's TQBCustomControl over TCustomControl. It adds the
// component lock (an IQBLock whose change callback is NotifyProp), a canvas
// that draws while the control paints (Paint), AutoSize with CanAutoSize,
// and an Invalidate that any thread may call.
//
// Threads: main thread (the class library's rule), except the lock's
// setters and Invalidate, which a worker may call (the repaint is queued to
// the main thread and dropped when the control is gone by then).
// Ownership: the control owns its canvas and shares its lock with its
// sub-objects.
#pragma once

#include <atomic>
#include <memory>

#include "pins/QBComponent.h"
#include "platform/vcl/Controls.h"

struct TPaintingTarget;

namespace Vcl {

class TQBCustomControl : public TCustomControl {
  FV_CLASS(TQBCustomControl, TCustomControl)
  explicit TQBCustomControl(TComponent* AOwner);
  ~TQBCustomControl() override;
  void BeforeDestruction() override;

  const Ref<IQBLock>& Lock() const { return FLock; }
  // The canvas Paint draws on; it draws only while the control paints.
  TCanvas* Canvas() const { return FCanvas.get(); }

  // Sizing by content: while AutoSize is set, every placement (SetBounds,
  // alignment by the parent) passes the proposed size through CanAutoSize.
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool Value);
  // Places the control again at its size as CanAutoSize proposes it (main
  // thread; nothing while AutoSize is off).
  void AdjustSize();
  void SetBounds(Integer ALeft, Integer ATop, Integer AWidth, Integer AHeight) override;

  // A repaint request from any thread.
  void Invalidate();
  // The lock's change callback.
  virtual void NotifyProp() {}

protected:
  // Draws the control on Canvas (the background is already the Color).
  virtual void Paint() {}
  // Whether the control takes the size it proposes in NewWidth/NewHeight.
  virtual bool CanAutoSize(Integer& NewWidth, Integer& NewHeight) { return false; }
  void PaintOver(void* Painter) override;
  bool PaintsOver() const override { return true; }

  Ref<IQBLock> FLock;

private:
  std::unique_ptr<TCanvas, TObjectFree> FCanvas;
  std::unique_ptr<TPaintingTarget> FTarget;
  // Cleared when the control goes: repaints queued by other threads check it.
  std::shared_ptr<std::atomic<bool>> FAlive = std::make_shared<std::atomic<bool>>(true);
  bool FAutoSize = false;
};

}  // namespace Vcl
