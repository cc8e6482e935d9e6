// The DirectShow graph view on the FMX control base: the same layout,
// measuring and drawing as the other form (PXDSGraphView.h, which also
// states the threads and ownership), drawn into a transparent GDI+ bitmap
// of the control's rounded size that is then composited over the control,
// so the drawing keeps its own alpha (what it does not cover stays
// transparent). A control whose rounded width or height is 0 paints
// nothing. AutoSize (default on) sizes the control to the graph.
#pragma once

#include <memory>

#include "controls/FMX.QBControl.h"
#include "controls/PXDSGraphView.h"

extern const rtl::Unit FMXPXDSGraphViewUnit;

class TPXDSGraphView : public TQBCustomControl, private IPXDSGraphViewHost {
  FV_CLASS(TPXDSGraphView, TQBCustomControl)
  explicit TPXDSGraphView(TComponent* AOwner);
  ~TPXDSGraphView() override;

  TCVPXGraphSinkPin* GraphPin() const { return FCore->GraphPin(); }
  TPXDSFilterBorder* Border() const { return FCore->Border(); }
  void SetBorder(TPXDSFilterBorder* Value) { FCore->Border()->Assign(Value); }
  TPXDSFilterView* Filters() const { return FCore->Filters(); }
  void SetFilters(TPXDSFilterView* Value) { FCore->Filters()->Assign(Value); }
  TPXDSFilterConnections* Connections() const { return FCore->Connections(); }
  void SetLinks(TPXDSFilterConnections* Value) { FCore->Connections()->Assign(Value); }
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool Value);

  TDSGraph* Graph() const { return FCore->Graph(); }
  void SetGraph(TDSGraph* AGraph) { FCore->SetGraph(AGraph); }
  void GraphChanged() { FCore->GraphChanged(); }
  void GraphRemoved() { FCore->GraphRemoved(); }
  void PopulateGraph() { FCore->PopulateGraph(); }
  void AutoArrange() { FCore->AutoArrange(); }
  void DoChange(TObject* Sender) { Invalidate(); }
  TPXDSGraphViewCore* Core() const { return FCore.get(); }

protected:
  void Paint() override;

private:
  void GraphInvalidate() override { Invalidate(); }
  void GraphAutoSize() override;
  bool FAutoSize = true;
  std::unique_ptr<TPXDSGraphViewCore> FCore;
};

namespace FMXPXDSGraphView {
// Puts the view on the palette page "Pexora".
void RegisterPkg();
}  // namespace FMXPXDSGraphView
