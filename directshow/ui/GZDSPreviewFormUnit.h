// The graph preview window form: a plain captioned top-level window that a
// graph owner (TDSGraph) creates without showing it, replacing its window
// procedure to receive the graph's events; its client area can hold the
// graph's video window.
//
// Starting GZDSPreviewFormUnit makes every graph owner made afterwards use a
// TGZDSPreviewForm as its hidden form (DSSetHiddenFormFactory); the unit's end
// brings back the stand-in. The owner owns its form and frees it with itself.
// Main thread only, like every window of the class library.
#pragma once

#include "platform/vcl/Forms.h"
#include "rtl/UnitInit.h"

class TGZDSPreviewForm : public TForm {
  FV_CLASS(TGZDSPreviewForm, TForm)
  explicit TGZDSPreviewForm(TComponent* AOwner) : TForm(AOwner) {}
  // A sizeable captioned window with minimize and maximize boxes, without a
  // system menu, clipping its children, not visible until shown.
  void CreateParams(TCreateParams& Params) override;
  // Hands the message to the form's own dispatching (the default handler
  // for messages the form does not handle), not to the window procedure a
  // graph owner installed: a host draining messages back never loops.
  void DoDrainMessage(TMessage& Message) { WndProc(Message); }
};

extern const rtl::Unit GZDSPreviewFormUnit;
