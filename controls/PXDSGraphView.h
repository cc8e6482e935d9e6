// The DirectShow graph view: one box per filter of a graph owner's graph,
// laid out in columns by connection depth, each with the filter's name as
// caption, its input pins on the left edge and its output pins on the
// right edge (small squares with their names), and one straight line per
// pin connection. The graph arrives through GraphPin, linked to the graph
// owner's graph source pin.
//
// This unit holds what both forms share (the appearance objects, the
// filter proxies, the layout, the measuring and the drawing, the graph
// dispatch: TPXDSGraphViewCore) and the view on the class library's widgets,
// Vcl::TPXDSGraphView; FMX.PXDSGraphView.h holds the FMX form.
//
// Threads: the graph dispatch runs on whichever thread sends the graph's
// operations. Under a write section of the component lock it only records
// the graph (or none) and queues a refresh to the main thread; reading the
// graph, building the proxies, measuring, arranging, sizing and repainting
// all run on the main thread, which alone touches the proxies (Paint needs
// no lock). The graph is read once per refresh into plain names and pin
// identities, so painting never reaches into the owner's wrappers, which the
// owner frees when it changes the graph. A pin unlinked from its source
// forgets the graph (the owner may die without a stop). Appearance setters
// may run on any thread (they store under the lock and request a repaint).
// Ownership: the view owns its pin, its appearance objects and its proxies;
// it never owns the graph owner.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "controls/QBGDIPlusProperties.h"
#include "controls/Vcl.QBControl.h"
#include "directshow/DSGraphProperty.h"
#include "directshow/PXStreamTypes.h"

extern const rtl::Unit PXDSGraphViewUnit;

// ------------------------------------------------------------ appearance
class TPXDSFilterText : public TQBPersistentNotify {
  FV_CLASS(TPXDSFilterText, TQBPersistentNotify)
  TPXDSFilterText(TPersistent* AOwner, const Ref<IQBLock>& ALock, TNotify AOnChange);
  TQBGPBrushFont* Font() const { return FFont.get(); }
  void SetFont(TQBGPBrushFont* Value) { FFont->Assign(Value); }

protected:
  void SubChanged() { NotifyProp(); }
  std::unique_ptr<TQBGPBrushFont, TObjectFree> FFont;
};

class TPXDSFilterCaption : public TPXDSFilterText {
  FV_CLASS(TPXDSFilterCaption, TPXDSFilterText)
  TPXDSFilterCaption(TPersistent* AOwner, const Ref<IQBLock>& ALock, TNotify AOnChange);
};

class TPXDSFilterBorder : public TQBPersistentNotify {
  FV_CLASS(TPXDSFilterBorder, TQBPersistentNotify)
  TPXDSFilterBorder(TPersistent* AOwner, const Ref<IQBLock>& ALock, TNotify AOnChange);
  TQBGPPen* Pen() const { return FPen.get(); }
  void SetPen(TQBGPPen* Value) { FPen->Assign(Value); }

private:
  std::unique_ptr<TQBGPPen, TObjectFree> FPen;
};

class TPXDSFilterPins : public TPXDSFilterText {
  FV_CLASS(TPXDSFilterPins, TPXDSFilterText)
  TPXDSFilterPins(TPersistent* AOwner, const Ref<IQBLock>& ALock, TNotify AOnChange);
  void BeforeDestruction() override;
  TQBGPPen* Pen() const { return FPen.get(); }
  void SetPen(TQBGPPen* Value) { FPen->Assign(Value); }
  TAlphaColor Color() const { return FLock->Getter(FColor); }
  void SetColor(TAlphaColor Value) { FLock->Setter(FColor, Value); }
  TAlphaColor ConnectedColor() const { return FLock->Getter(FConnectedColor); }
  void SetConnectedColor(TAlphaColor Value) { FLock->Setter(FConnectedColor, Value); }

private:
  std::unique_ptr<TQBGPPen, TObjectFree> FPen;
  TAlphaColor FColor = 0xFFD3D3D3;
  TAlphaColor FConnectedColor = 0xFFFFB6C1;
};

class TPXDSFilterConnections : public TPXDSFilterText {
  FV_CLASS(TPXDSFilterConnections, TPXDSFilterText)
  using TPXDSFilterText::TPXDSFilterText;
  TAlphaColor Color() const { return FLock->Getter(FColor); }
  void SetColor(TAlphaColor Value) { FLock->Setter(FColor, Value); }

private:
  TAlphaColor FColor = 0xFFFF0000;
};

class TPXDSFilterView : public TQBPersistentNotify {
  FV_CLASS(TPXDSFilterView, TQBPersistentNotify)
  TPXDSFilterView(TPersistent* AOwner, const Ref<IQBLock>& ALock, TNotify AOnChange);
  void BeforeDestruction() override;
  TPXDSFilterCaption* Caption() const { return FCaption.get(); }
  void SetCaption(TPXDSFilterCaption* Value) { FCaption->Assign(Value); }
  TPXDSFilterPins* Pins() const { return FPins.get(); }
  void SetPins(TPXDSFilterPins* Value) { FPins->Assign(Value); }
  TAlphaColor Color() const { return FLock->Getter(FColor); }
  void SetColor(TAlphaColor Value) { FLock->Setter(FColor, Value); }
  TPXDSFilterBorder* Border() const { return FBorder.get(); }
  void SetBorder(TPXDSFilterBorder* Value) { FBorder->Assign(Value); }

private:
  std::unique_ptr<TPXDSFilterCaption, TObjectFree> FCaption;
  std::unique_ptr<TPXDSFilterPins, TObjectFree> FPins;
  TAlphaColor FColor = 0xFFD3D3D3;
  std::unique_ptr<TPXDSFilterBorder, TObjectFree> FBorder;
};

// ------------------------------------------------------------ the graph read
// One pin as the view read it. The identities are addresses compared only,
// never followed: the owner's wrapper of the pin and its IPin, and the
// wrapper and IPin of the pin it is connected to (none when unconnected or
// when the owner does not list the peer).
struct TPXDSPinInfo {
  String Name;
  bool Connected = false;
  const void* Wrapper = nullptr;
  const void* Pin = nullptr;
  const void* PeerWrapper = nullptr;
  const void* PeerPin = nullptr;
};
struct TPXDSFilterInfo {
  String Name;
  std::vector<TPXDSPinInfo> Inputs, Outputs;
};
// The filters in the graph's enumeration order.
using TPXDSGraphInfo = std::vector<TPXDSFilterInfo>;
// Reads the graph owner's filters and pins (its thread; nullptr: none).
TPXDSGraphInfo PXDSReadGraph(TDSGraph* AGraph);

// ------------------------------------------------------------ proxies
class TPXDSGraphViewCore;

// What every box of one paint draws with and that does not depend on the
// box: the fonts, the string formats, the pin pen and the pin fills.
struct TPXDSPaintTools {
  Ref<IGPFont> CaptionFont, PinFont;
  Ref<IGPStringFormat> Centred, Far;
  Ref<IGPPen> PinPen;
  Ref<IGPBrush> Unconnected, Connected;
};

// The layout and drawing companion of one filter: FPosition is the top left
// of its cell, FSize the cell's width and the box's height; all sizes are 0
// until CalcSize measures it (once).
class TPXDSFilterProxy {
public:
  TPXDSFilterProxy(TPXDSGraphViewCore* AGraphView, TPXDSFilterInfo AFilter);
  void CalcSize(IGPGraphics* AGraphics);
  void Draw(IGPGraphics* AGraphics);
  // The same with tools made once for all the boxes of a paint.
  void Draw(IGPGraphics* AGraphics, const TPXDSPaintTools& ATools);
  Integer GetCountConnectedInputs() const;
  Integer GetCountConnectedOutputs() const;
  bool IsOutputConnectedTo(const TPXDSFilterProxy* AFilter) const;

  const TPXDSFilterInfo& Filter() const { return FFilter; }
  TPoint Position() const { return FPosition; }
  TSize Size() const { return FSize; }
  Integer CaptionHeight() const { return FCaptionHeight; }
  Integer PinHeight() const { return FPinHeight; }
  Integer InputWidth() const { return FInputWidth; }
  Integer OutputWidth() const { return FOutputWidth; }

private:
  friend class TPXDSGraphViewCore;
  TPXDSGraphViewCore* FGraphView;
  TPXDSFilterInfo FFilter;
  TPoint FPosition;
  TSize FSize;
  Integer FCaptionHeight = 0, FPinHeight = 0, FInputWidth = 0, FOutputWidth = 0;
};

// The proxies of a view (owning, in the graph's order) and the non-owning
// lists of the arrangement (a column; the columns).
using TPXDSFilterProxyList = std::vector<std::unique_ptr<TPXDSFilterProxy>>;
using TPXDSFilterColumn = std::vector<TPXDSFilterProxy*>;
using TPXDSFilterGraphBins = std::vector<TPXDSFilterColumn>;

// One connection line: from output pin OutputIndex of proxy From (its right
// edge) to input pin InputIndex of proxy To (its left edge).
struct TPXDSGraphLine {
  Integer From = 0, OutputIndex = 0, To = 0, InputIndex = 0;
  TPoint Start, End;  // Start at the output, End at the input
};

// R(v): v + 0.5 rounded to the nearest integer, halves to the even one.
Integer PXDSRoundUp(double V);

// What a form gives the shared part.
struct IPXDSGraphViewHost {
  virtual ~IPXDSGraphViewHost() = default;
  virtual void GraphInvalidate() = 0;
  // After an arrangement: the form's AutoSize rule with the graph's size.
  virtual void GraphAutoSize() = 0;
};

// The state and work both forms share. The host control makes it in its
// constructor and frees it in its destructor (the pin first).
class TPXDSGraphViewCore {
public:
  TPXDSGraphViewCore(TComponent* AControl, const Ref<IQBLock>& ALock, IPXDSGraphViewHost* AHost);
  ~TPXDSGraphViewCore();
  TPXDSGraphViewCore(const TPXDSGraphViewCore&) = delete;
  TPXDSGraphViewCore& operator=(const TPXDSGraphViewCore&) = delete;

  TCVPXGraphSinkPin* GraphPin() const { return FGraphPin; }
  TPXDSFilterBorder* Border() const { return FBorder.get(); }
  TPXDSFilterView* Filters() const { return FFilters.get(); }
  TPXDSFilterConnections* Connections() const { return FConnections.get(); }

  // The graph being shown (read under a section; any thread).
  TDSGraph* Graph() const;
  // Main thread: shows AGraph (the same graph: nothing), reading it now.
  void SetGraph(TDSGraph* AGraph);
  // Main thread: reads the graph again.
  void GraphChanged();
  void GraphRemoved() { SetGraph(nullptr); }
  // Main thread: proxies for the graph read now, measured and arranged.
  void PopulateGraph();
  // Main thread: proxies for filters read elsewhere (a graph the view does
  // not hold; the graph being shown stays recorded).
  void PopulateFrom(TPXDSGraphInfo AInfo);
  void AutoArrange();

  // The pin's operation handler (any thread).
  TCVNotifyResult GraphDispatch(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                                TCVNotifyState State, bool& Handled);

  // Main thread: the frame, the boxes and the lines on AGraphics.
  void Paint(IGPGraphics* AGraphics);
  // The paint's tools from the appearance objects as they are now.
  TPXDSPaintTools PaintTools() const;
  // The lines Paint draws, in drawing order.
  std::vector<TPXDSGraphLine> Lines() const;

  const TPXDSFilterProxyList& Proxies() const { return FProxyList; }
  TSize GraphSize() const { return FGraphSize; }
  // Refreshes the main thread ran for operations (each may stand for several).
  int RefreshCount() const { return FRefreshCount; }

private:
  void QueueRefresh();
  void Refresh();
  void GraphUnlinked();

  TComponent* FControl;
  Ref<IQBLock> FLock;
  IPXDSGraphViewHost* FHost;
  TCVPXGraphSinkPin* FGraphPin = nullptr;  // owned
  std::unique_ptr<TPXDSFilterBorder, TObjectFree> FBorder;
  std::unique_ptr<TPXDSFilterView, TObjectFree> FFilters;
  std::unique_ptr<TPXDSFilterConnections, TObjectFree> FConnections;
  TDSGraph* FGraph = nullptr;  // under the lock
  TPXDSFilterProxyList FProxyList;  // main thread
  TSize FGraphSize{20, 20};          // main thread
  int FRefreshCount = 0;             // main thread
  // Set while a refresh waits in the main thread's queue (under the lock).
  bool FRefreshQueued = false;
  // Cleared when the view goes: refreshes queued by other threads check it.
  std::shared_ptr<std::atomic<bool>> FAlive = std::make_shared<std::atomic<bool>>(true);
};

// ------------------------------------------------------------ VCL form
namespace Vcl {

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
  bool CanAutoSize(Integer& NewWidth, Integer& NewHeight) override;

private:
  void GraphInvalidate() override { Invalidate(); }
  void GraphAutoSize() override { AdjustSize(); }
  std::unique_ptr<TPXDSGraphViewCore> FCore;
};

// Puts the view on the palette page "Pexora".
void RegisterPkg();

}  // namespace Vcl
