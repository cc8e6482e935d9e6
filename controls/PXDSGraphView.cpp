/*
 * Turns a filter graph into boxes and lines in four steps: read, measure, arrange, paint. An
 * operation at the pin reaches GraphDispatch, which stores the graph under the lock and queues
 * Refresh. Refresh leads to PopulateGraph, which copies names and pin addresses, and then to
 * PopulateFrom, which replaces the proxies, has AutoArrange measure and place them, and lets the
 * host adjust its size. Paint and Lines work from the placed proxies, so an arrangement has to
 * come before them. The lock guards the graph pointer and the refresh flag, the two values that
 * pin operations and the main thread share.
 */
#include "controls/PXDSGraphView.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "rtl/Messages.h"
#include "rtl/Palette.h"

// ===================================================================== appearance
TPXDSFilterText::TPXDSFilterText(TPersistent* AOwner, const Ref<IQBLock>& ALock, TNotify AOnChange)
    : TQBPersistentNotify(AOwner, ALock, std::move(AOnChange)) {
  // The font reports its own changes through the lock's ChangeNotify, not by calling AOnChange
  // here.
  FFont.reset(Create<TQBGPBrushFont>(this, FLock, [this](TObject*) { FLock->ChangeNotify(); }, 1.0f, 1.0f));
  FFont->Brush()->SetColor(0xFF000000);
}

TPXDSFilterCaption::TPXDSFilterCaption(TPersistent* AOwner, const Ref<IQBLock>& ALock, TNotify AOnChange)
    : TPXDSFilterText(AOwner, ALock, std::move(AOnChange)) {
  // The base constructor has already made the font and set it to opaque black; this replaces the
  // colour with opaque blue.
  FFont->Brush()->SetColor(0xFF0000FF);
}

TPXDSFilterBorder::TPXDSFilterBorder(TPersistent* AOwner, const Ref<IQBLock>& ALock, TNotify AOnChange)
    : TQBPersistentNotify(AOwner, ALock, std::move(AOnChange)) {
  FPen.reset(Create<TQBGPPen>(this, FLock, [this](TObject*) { FLock->ChangeNotify(); }, 1.0f, 1.0f));
  FPen->Brush()->SetColor(0xFF000000);
}

TPXDSFilterPins::TPXDSFilterPins(TPersistent* AOwner, const Ref<IQBLock>& ALock, TNotify AOnChange)
    : TPXDSFilterText(AOwner, ALock, std::move(AOnChange)) {
  FPen.reset(Create<TQBGPPen>(this, FLock, [this](TObject*) { FLock->ChangeNotify(); }, 1.0f, 1.0f));
  FPen->Brush()->SetColor(0xFF000000);
}

// Frees the pen before the base class starts its own teardown, because the pen was made with this
// object as owner and with its lock.
void TPXDSFilterPins::BeforeDestruction() {
  FPen.reset();
  TPXDSFilterText::BeforeDestruction();
}

TPXDSFilterView::TPXDSFilterView(TPersistent* AOwner, const Ref<IQBLock>& ALock, TNotify AOnChange)
    : TQBPersistentNotify(AOwner, ALock, std::move(AOnChange)) {
  auto sub = [this](TObject*) { FLock->ChangeNotify(); };
  FCaption.reset(Create<TPXDSFilterCaption>(this, FLock, sub));
  FPins.reset(Create<TPXDSFilterPins>(this, FLock, sub));
  FBorder.reset(Create<TPXDSFilterBorder>(this, FLock, sub));
}

// Frees the parts in the reverse order of their creation, while this object, their owner, is still
// whole.
void TPXDSFilterView::BeforeDestruction() {
  FBorder.reset();
  FPins.reset();
  FCaption.reset();
  TQBPersistentNotify::BeforeDestruction();
}

// Each Default below has to equal the initial value of its field in the class. Streaming leaves
// out a property that holds its default, so if the two differed, a saved form would load with
// another colour than it was saved with.
FV_PUBLISHED(TPXDSFilterText, .Prop("Font", &TPXDSFilterText::Font, &TPXDSFilterText::SetFont))
FV_PUBLISHED(TPXDSFilterCaption, )
FV_PUBLISHED(TPXDSFilterBorder, .Prop("Pen", &TPXDSFilterBorder::Pen, &TPXDSFilterBorder::SetPen))
FV_PUBLISHED(TPXDSFilterPins,
             .Prop("Pen", &TPXDSFilterPins::Pen, &TPXDSFilterPins::SetPen)
                 .Prop("Color", &TPXDSFilterPins::Color, &TPXDSFilterPins::SetColor).Type(TypeInfo_TAlphaColor())
                 .Default(TAlphaColor(0xFFD3D3D3))
                 .Prop("ConnectedColor", &TPXDSFilterPins::ConnectedColor, &TPXDSFilterPins::SetConnectedColor).Type(TypeInfo_TAlphaColor())
                 .Default(TAlphaColor(0xFFFFB6C1)))
FV_PUBLISHED(TPXDSFilterConnections,
             .Prop("Color", &TPXDSFilterConnections::Color, &TPXDSFilterConnections::SetColor).Type(TypeInfo_TAlphaColor())
                 .Default(TAlphaColor(0xFFFF0000)))
FV_PUBLISHED(TPXDSFilterView,
             .Prop("Caption", &TPXDSFilterView::Caption, &TPXDSFilterView::SetCaption)
                 .Prop("Pins", &TPXDSFilterView::Pins, &TPXDSFilterView::SetPins)
                 .Prop("Color", &TPXDSFilterView::Color, &TPXDSFilterView::SetColor).Type(TypeInfo_TAlphaColor())
                 .Default(TAlphaColor(0xFFD3D3D3))
                 .Prop("Border", &TPXDSFilterView::Border, &TPXDSFilterView::SetBorder))

// ===================================================================== the graph read
namespace {
// Copies the pin into plain values, so that nothing has to call the wrapper after the read. APin
// must not be null.
TPXDSPinInfo PXDSReadPin(TDSPin* APin) {
  TPXDSPinInfo info;
  info.Name = APin->GetName();
  info.Connected = APin->GetIsConnected();
  info.Wrapper = APin;
  info.Pin = APin->Pin();
  // A connected pin whose peer is not listed keeps Connected true with both peer fields null. It
  // still counts as connected in the layout and gets the connected fill, but it produces no line.
  if (TDSPin* peer = APin->GetConnectedTo()) {
    info.PeerWrapper = peer;
    info.PeerPin = peer->Pin();
  }
  return info;
}
}  // namespace

// Gives an empty list for a null graph or one without a filter list, which the callers show as an
// empty view. It takes no lock itself; PopulateGraph holds the read section around it.
TPXDSGraphInfo PXDSReadGraph(TDSGraph* AGraph) {
  TPXDSGraphInfo result;
  if (!AGraph || !AGraph->Filters())
    return result;
  TDSFilters* filters = AGraph->Filters();
  const Cardinal count = filters->GetCount();
  result.reserve(count);
  for (Cardinal i = 0; i < count; ++i) {
    TDSFilter* f = filters->GetFilter(i);
    TPXDSFilterInfo info;
    info.Name = f->GetName();
    for (Integer n = 0, c = f->GetInputPinCount(); n < c; ++n)
      info.Inputs.push_back(PXDSReadPin(f->GetInputPin(n)));
    for (Integer n = 0, c = f->GetOutputPinCount(); n < c; ++n)
      info.Outputs.push_back(PXDSReadPin(f->GetOutputPin(n)));
    result.push_back(std::move(info));
  }
  return result;
}

// Under the default rounding mode 12.3 becomes 12.8 and gives 13, while whole numbers depend on
// parity: 12.0 becomes 12.5 and gives 12, but 13.0 becomes 13.5 and gives 14.
Integer PXDSRoundUp(double V) { return static_cast<Integer>(std::nearbyint(V + 0.5)); }

// ===================================================================== proxies
TPXDSFilterProxy::TPXDSFilterProxy(TPXDSGraphViewCore* AGraphView, TPXDSFilterInfo AFilter)
    : FGraphView(AGraphView), FFilter(std::move(AFilter)) {}

// A width above 0 marks the proxy as measured. The 3 added at the end makes that true even for a
// filter with no name and no pins, so a proxy keeps its first sizes for life.
void TPXDSFilterProxy::CalcSize(IGPGraphics* AGraphics) {
  if (FSize.cx > 0)
    return;
  TPXDSFilterView* view = FGraphView->Filters();
  Ref<IGPFont> captionFont = view->Caption()->Font()->GetGPFont();
  const TGPSizeF caption = AGraphics->MeasureString(FFilter.Name, captionFont.get());
  FCaptionHeight = PXDSRoundUp(caption.Height);
  FSize.cx = PXDSRoundUp(caption.Width);
  FSize.cy = FCaptionHeight;

  Ref<IGPFont> pinFont = view->Pins()->Font()->GetGPFont();
  // The sample has a tall letter, a descender and a bar, so all pin rows of the box get one height
  // whatever the pin names contain.
  FPinHeight = PXDSRoundUp(AGraphics->MeasureString("Yg|", pinFont.get()).Height);
  // Gives the rounded width of the widest name, or 0 without pins. A name replaces the result when
  // it is wider than the rounded value: after 30.2 has given 31, a name of 30.8 changes nothing.
  auto widest = [&](const std::vector<TPXDSPinInfo>& pins) {
    Integer w = 0;
    for (const TPXDSPinInfo& p : pins) {
      const Single pw = AGraphics->MeasureString(p.Name, pinFont.get()).Width;
      if (w < pw)
        w = PXDSRoundUp(pw);
    }
    return w;
  };
  Integer inW = widest(FFilter.Inputs), outW = widest(FFilter.Outputs);
  // The plain text widths are kept before the gaps are added, because Draw lays out its text
  // rectangles from them.
  FInputWidth = inW;
  FOutputWidth = outW;
  // Adds 4 between each text column and its box edge, and 8 between the columns when both exist.
  // With inputs 30 and outputs 40 wide this gives 42 + 44 = 86, which replaces a caption width of
  // 50.
  if (outW > 0)
    outW += 4;
  if (inW > 0)
    inW += 4;
  if (inW > 0 && outW > 0)
    inW += 8;
  const auto inputs = static_cast<Integer>(FFilter.Inputs.size()), outputs = static_cast<Integer>(FFilter.Outputs.size());
  // Inputs and outputs share the rows, so the longer side sets the height. A caption of 16 with
  // pin rows of 14, two inputs and one output gives 16 + 28 = 44.
  FSize.cy += std::max(inputs * FPinHeight, outputs * FPinHeight);
  if (inW + outW > FSize.cx)
    FSize.cx = inW + outW;
  // Room on the left for the half of the input squares that sticks out of the box. The cell is
  // therefore 3 wider than the box: 89 for a box of 86.
  FSize.cx += 3;
}

void TPXDSFilterProxy::Draw(IGPGraphics* AGraphics) { Draw(AGraphics, FGraphView->PaintTools()); }

// Draws in box coordinates by moving the graphics' origin, then puts the transform back. CalcSize
// returns at once when AutoArrange has already measured the proxy.
void TPXDSFilterProxy::Draw(IGPGraphics* AGraphics, const TPXDSPaintTools& ATools) {
  CalcSize(AGraphics);
  TPXDSFilterView* view = FGraphView->Filters();
  TPXDSFilterPins* pins = view->Pins();
  // Restored at the end; otherwise the next box would be placed relative to this one.
  Ref<IGPMatrix> t0 = AGraphics->GetTransform();
  AGraphics->TranslateTransform(static_cast<Single>(FPosition.X + 3), static_cast<Single>(FPosition.Y));
  const TGPRectF box = MakeRectF(0, 0, static_cast<Single>(FSize.cx - 3), static_cast<Single>(FSize.cy));
  const TGPRectF captionRect = MakeRectF(0, 0, static_cast<Single>(FSize.cx - 3), static_cast<Single>(FCaptionHeight));
  {
    Ref<IGPBrush> fill(new TGPSolidBrush(view->Color()));
    Ref<IGPPen> outline = view->Border()->Pen()->GetGPPen(box);
    AGraphics->DrawRectangle(outline.get(), fill.get(), box);
  }
  {
    Ref<IGPBrush> brush = view->Caption()->Font()->Brush()->GetGPBrush(captionRect);
    AGraphics->DrawString(FFilter.Name, ATools.CaptionFont.get(), captionRect, ATools.Centred.get(), brush.get());
  }
  // Centred on the origin, so moving the origin to a pin's row on the box edge puts the square
  // half inside and half outside.
  const TGPRectF square = MakeRectF(-3, -3, 6, 6);
  const Single pinRow = static_cast<Single>(FPinHeight);
  const Single firstRow = static_cast<Single>(FCaptionHeight + FPinHeight / 2);
  // The division truncates toward zero and so cancels the half row added in firstRow, also for odd
  // heights: with 15 the two are 7 and -7, and the first text starts exactly below the caption.
  const Single textTop = static_cast<Single>((-FPinHeight) / 2);
  // The input loop moves the origin down row by row. Going back to this transform lets the outputs
  // start at the first row again.
  Ref<IGPMatrix> t1 = AGraphics->GetTransform();
  AGraphics->TranslateTransform(0, firstRow);
  if (!FFilter.Inputs.empty()) {
    Ref<IGPBrush> inputText =
        pins->Font()->Brush()->GetGPBrush(MakeRectF(4, textTop, static_cast<Single>(FInputWidth), pinRow));
    for (const TPXDSPinInfo& p : FFilter.Inputs) {
      AGraphics->DrawRectangle(ATools.PinPen.get(), p.Connected ? ATools.Connected.get() : ATools.Unconnected.get(),
                               square);
      AGraphics->DrawString(p.Name, ATools.PinFont.get(), MakePointF(4, textTop), inputText.get());
      AGraphics->TranslateTransform(0, pinRow);
    }
  }
  AGraphics->SetTransform(t1.get());
  if (!FFilter.Outputs.empty()) {
    AGraphics->TranslateTransform(static_cast<Single>(FSize.cx - 3), firstRow);
    // The origin is now on the right edge, so the text lies at negative x and ends 4 before the
    // edge: for a width of 40 it runs from -44 to -4, aligned to the far side.
    const TGPRectF outputRect =
        MakeRectF(static_cast<Single>(-FOutputWidth - 4), textTop, static_cast<Single>(FOutputWidth), pinRow);
    Ref<IGPBrush> outputText = pins->Font()->Brush()->GetGPBrush(outputRect);
    for (const TPXDSPinInfo& p : FFilter.Outputs) {
      AGraphics->DrawRectangle(ATools.PinPen.get(), p.Connected ? ATools.Connected.get() : ATools.Unconnected.get(),
                               square);
      AGraphics->DrawString(p.Name, ATools.PinFont.get(), outputRect, ATools.Far.get(), outputText.get());
      AGraphics->TranslateTransform(0, pinRow);
    }
  }
  AGraphics->SetTransform(t0.get());
}

// Counts the Connected flag alone, so a connection to a peer the graph does not list is included.
Integer TPXDSFilterProxy::GetCountConnectedInputs() const {
  return static_cast<Integer>(
      std::count_if(FFilter.Inputs.begin(), FFilter.Inputs.end(), [](const TPXDSPinInfo& p) { return p.Connected; }));
}

Integer TPXDSFilterProxy::GetCountConnectedOutputs() const {
  return static_cast<Integer>(
      std::count_if(FFilter.Outputs.begin(), FFilter.Outputs.end(), [](const TPXDSPinInfo& p) { return p.Connected; }));
}

// Compares IPin addresses, whereas Lines compares wrapper addresses. One match is enough, and
// outputs without a listed peer are skipped.
bool TPXDSFilterProxy::IsOutputConnectedTo(const TPXDSFilterProxy* AFilter) const {
  for (const TPXDSPinInfo& out : FFilter.Outputs) {
    if (!out.Connected || !out.PeerWrapper)
      continue;
    for (const TPXDSPinInfo& in : AFilter->FFilter.Inputs)
      if (in.Pin == out.PeerPin)
        return true;
  }
  return false;
}

// ===================================================================== the shared part
TPXDSGraphViewCore::TPXDSGraphViewCore(TComponent* AControl, const Ref<IQBLock>& ALock, IPXDSGraphViewHost* AHost)
    : FControl(AControl), FLock(ALock), FHost(AHost) {
  auto change = [this](TObject*) { FHost->GraphInvalidate(); };
  FBorder.reset(Create<TPXDSFilterBorder>(AControl, FLock, change));
  FFilters.reset(Create<TPXDSFilterView>(AControl, FLock, change));
  FConnections.reset(Create<TPXDSFilterConnections>(AControl, FLock, change));
  // The handlers capture this, so the destructor has to free the pin before the members they use.
  FGraphPin = Create<TCVPXGraphSinkPin>(AControl, FLock,
                                        [this](TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                                               TCVNotifyState State, bool& Handled) {
                                          return GraphDispatch(Sender, DataTypeID, Operation, State, Handled);
                                        });
  // Covers a source that is unlinked without sending a stop operation through the handler above.
  FGraphPin->OnDisconnect = [this](TCVBasicPin*) { GraphUnlinked(); };
}

TPXDSGraphViewCore::~TPXDSGraphViewCore() {
  // Nothing queued runs from here on; then the pin: no operation reaches
  // the view afterwards (its unlinking queues nothing now).
  FAlive->store(false);
  FGraphPin->Free();
  FGraphPin = nullptr;
  {
    auto section = FLock->WriteLock();
    FGraph = nullptr;
  }
  FProxyList.clear();
  FConnections.reset();
  FFilters.reset();
  FBorder.reset();
}

TDSGraph* TPXDSGraphViewCore::Graph() const { return FLock->Getter(FGraph); }

// The write section ends before PopulateGraph takes its read section. Setting the same graph
// returns early; GraphChanged is the call that reads it again.
void TPXDSGraphViewCore::SetGraph(TDSGraph* AGraph) {
  {
    auto section = FLock->WriteLock();
    if (AGraph == FGraph)
      return;
    FGraph = AGraph;
  }
  PopulateGraph();
  FHost->GraphInvalidate();
}

void TPXDSGraphViewCore::GraphChanged() {
  PopulateGraph();
  FHost->GraphInvalidate();
}

void TPXDSGraphViewCore::PopulateGraph() {
  TPXDSGraphInfo info;
  {
    // Held while reading: an owner that ends sends its stop under the write
    // section, so it waits until the read is done.
    auto section = FLock->ReadLock();
    info = PXDSReadGraph(FGraph);
  }
  // The section is already released: building and measuring use the copy alone, so they do not
  // hold up threads that send operations.
  PopulateFrom(std::move(info));
}

// Does not request a repaint; SetGraph and GraphChanged do so afterwards. The host's size rule
// comes last because it needs the size AutoArrange computes.
void TPXDSGraphViewCore::PopulateFrom(TPXDSGraphInfo AInfo) {
  FProxyList.clear();
  FProxyList.reserve(AInfo.size());
  for (TPXDSFilterInfo& f : AInfo)
    FProxyList.push_back(std::make_unique<TPXDSFilterProxy>(this, std::move(f)));
  AutoArrange();
  FHost->GraphAutoSize();
}

// The columns hold plain pointers into FProxyList, which must not change during the call. An empty
// list is allowed and leaves a graph size of 20 by 20, the same as the initial value.
void TPXDSGraphViewCore::AutoArrange() {
  TPXDSFilterColumn remaining;
  for (auto& p : FProxyList)
    remaining.push_back(p.get());
  TPXDSFilterGraphBins bins(1);
  {
    // Text is measured the same on any surface: a pixel is enough.
    Ref<IGPBitmap> surface(new TGPBitmap(1, 1));
    Ref<IGPGraphics> g(new TGPGraphics(surface.get()));
    for (TPXDSFilterProxy* p : remaining)
      p->CalcSize(g.get());
  }
  // Column 0: the filters with the fewest connected inputs (taken from the
  // end of the list), then the isolated ones.
  auto takeFewestInputs = [&](TPXDSFilterColumn& column) {
    Integer fewest = INT_MAX;
    for (TPXDSFilterProxy* p : remaining)
      fewest = std::min(fewest, p->GetCountConnectedInputs());
    // Walking backwards keeps the indexes still to visit valid after an erase. It also reverses
    // the order: with A and C at 0 inputs and B at 1, the column receives C, then A, and B
    // remains.
    for (std::size_t i = remaining.size(); i-- > 0;)
      if (remaining[i]->GetCountConnectedInputs() == fewest) {
        column.push_back(remaining[i]);
        remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(i));
      }
  };
  takeFewestInputs(bins[0]);
  for (std::size_t i = remaining.size(); i-- > 0;)
    if (remaining[i]->GetCountConnectedInputs() == 0 && remaining[i]->GetCountConnectedOutputs() == 0) {
      bins[0].push_back(remaining[i]);
      remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(i));
    }
  // Each next column: the filters an earlier column's filter feeds. A pass
  // that reaches none (a cycle, or connections the graph does not list)
  // starts the column with the fewest connected inputs of those left, so
  // every pass places at least one filter and the loop ends.
  while (!remaining.empty()) {
    // An index, not a reference, because emplace_back may move the columns.
    const std::size_t previous = bins.size() - 1;
    bins.emplace_back();
    TPXDSFilterColumn& column = bins.back();
    // Asking the column just before is enough, since older columns had their turn in earlier
    // passes. A filter lands in the first column that reaches it: with A feeding B and C, and B
    // feeding C, both B and C go into column 1.
    for (TPXDSFilterProxy* from : bins[previous])
      for (std::size_t i = remaining.size(); i-- > 0;)
        if (from->IsOutputConnectedTo(remaining[i])) {
          column.push_back(remaining[i]);
          remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(i));
        }
    if (column.empty())
      takeFewestInputs(column);
  }
  // Columns start at a margin of 8 and are as wide as their widest cell plus 20. After a first
  // column with cells up to 89 wide, the next starts at 8 + 89 + 20 = 117.
  Integer x = 8;
  for (const TPXDSFilterColumn& column : bins) {
    Integer maxW = 0, y = 8;
    for (TPXDSFilterProxy* p : column) {
      p->FPosition = TPoint{x, y};
      maxW = std::max(maxW, p->FSize.cx);
      y += p->FSize.cy + 20;
    }
    x += maxW + 20;
  }
  // The floor of 12 decides the size when there are no proxies; the margin of 8 added below makes
  // it 20.
  FGraphSize = TSize{12, 12};
  for (auto& p : FProxyList) {
    FGraphSize.cx = std::max(FGraphSize.cx, p->FPosition.X + p->FSize.cx);
    FGraphSize.cy = std::max(FGraphSize.cy, p->FPosition.Y + p->FSize.cy);
  }
  FGraphSize.cx += 8;
  FGraphSize.cy += 8;
}

TCVNotifyResult TPXDSGraphViewCore::GraphDispatch(TCVBasicPin*, PDataTypeID, const OpRef& Operation, TCVNotifyState,
                                                  bool& Handled) {
  // Set for each operation, including those that match neither branch below and change nothing.
  Handled = true;
  auto section = FLock->WriteLock();
  // Without a granted section FGraph must not be touched, so the operation is dropped.
  if (!section)
    return 0;
  if (auto* change = OpAs<TCVPXGraphChangeOperation>(Operation)) {
    // Only a graph owner is shown; anything else is no graph.
    FGraph = dynamic_cast<TDSGraph*>(change->Graph());
    QueueRefresh();
  } else if (OpIs<TCVStopOperation>(Operation)) {
    FGraph = nullptr;
    QueueRefresh();
  }
  return 0;
}

// After a stop the graph is already null, so the unlink that follows queues no second refresh.
void TPXDSGraphViewCore::GraphUnlinked() {
  auto section = FLock->WriteLock();
  if (!section || !FGraph)
    return;
  FGraph = nullptr;
  if (FAlive->load())
    QueueRefresh();
}

// Under the write section.
void TPXDSGraphViewCore::QueueRefresh() {
  // Several changes before the main thread gets to run share one refresh. That loses nothing,
  // because the refresh reads FGraph when it runs, not when it was queued.
  if (FRefreshQueued)
    return;
  FRefreshQueued = true;
  // The lambda holds its own reference to the flag, so the flag can still be read after the view
  // is gone; this is used only while it is true.
  rtl::Queue([this, alive = FAlive] {
    if (alive->load())
      Refresh();
  });
}

void TPXDSGraphViewCore::Refresh() {
  {
    auto section = FLock->WriteLock();
    if (!section)
      return;
    // Cleared before the graph is read, so an operation that arrives during the read queues a new
    // refresh instead of being missed. The section must end before PopulateGraph enters its own.
    FRefreshQueued = false;
  }
  ++FRefreshCount;
  GraphChanged();
}

void TPXDSGraphViewCore::Paint(IGPGraphics* AGraphics) {
  {
    const TGPRectF frame =
        MakeRectF(0, 0, static_cast<Single>(FGraphSize.cx), static_cast<Single>(FGraphSize.cy));
    Ref<IGPPen> pen = FBorder->Pen()->GetGPPen(frame);
    AGraphics->DrawRectangle(pen.get(), frame);
  }
  if (!FProxyList.empty()) {
    const TPXDSPaintTools tools = PaintTools();
    for (auto& p : FProxyList)
      p->Draw(AGraphics, tools);
  }
  // The lines come after the boxes, so they lie on top where they cross one.
  Ref<IGPPen> pen(new TGPPen(FConnections->Color(), 1.0f));
  for (const TPXDSGraphLine& l : Lines())
    AGraphics->DrawLine(pen.get(), TGPPoint{l.End.X, l.End.Y}, TGPPoint{l.Start.X, l.Start.Y});
}

TPXDSPaintTools TPXDSGraphViewCore::PaintTools() const {
  TPXDSPaintTools t;
  TPXDSFilterPins* pins = FFilters->Pins();
  t.CaptionFont = FFilters->Caption()->Font()->GetGPFont();
  t.PinFont = pins->Font()->GetGPFont();
  t.Centred = Ref<IGPStringFormat>(new TGPStringFormat(0, 0));
  t.Centred->SetAlignment(StringAlignmentCenter);
  t.Far = Ref<IGPStringFormat>(new TGPStringFormat(0, 0));
  t.Far->SetAlignment(StringAlignmentFar);
  // Uses the same rectangle as the pin square in Draw; change the two together.
  t.PinPen = pins->Pen()->GetGPPen(MakeRectF(-3, -3, 6, 6));
  t.Unconnected = Ref<IGPBrush>(new TGPSolidBrush(pins->Color()));
  t.Connected = Ref<IGPBrush>(new TGPSolidBrush(pins->ConnectedColor()));
  return t;
}

// Checks each ordered pair of different proxies, so a filter connected to itself gets no line. The
// coordinates repeat the row arithmetic of Draw and must follow it when the box layout changes.
std::vector<TPXDSGraphLine> TPXDSGraphViewCore::Lines() const {
  std::vector<TPXDSGraphLine> lines;
  const auto count = static_cast<Integer>(FProxyList.size());
  for (Integer i = 0; i < count; ++i) {
    const TPXDSFilterProxy& p = *FProxyList[static_cast<std::size_t>(i)];
    for (Integer j = 0; j < count; ++j) {
      if (j == i)
        continue;
      const TPXDSFilterProxy& q = *FProxyList[static_cast<std::size_t>(j)];
      // A line starts at the outer edge of the output square and ends on the box edge at the
      // input. A cell at x 8 with width 89 gives a start of 8 + 89 + 3 = 100.
      const Integer x1 = p.FPosition.X + p.FSize.cx + 3, x2 = q.FPosition.X + 3;
      Integer y1 = p.FPosition.Y + p.FCaptionHeight + p.FPinHeight / 2;
      for (std::size_t o = 0; o < p.FFilter.Outputs.size(); ++o) {
        const TPXDSPinInfo& out = p.FFilter.Outputs[o];
        if (out.PeerWrapper) {
          Integer y2 = q.FPosition.Y + q.FCaptionHeight + q.FPinHeight / 2;
          for (std::size_t n = 0; n < q.FFilter.Inputs.size(); ++n) {
            if (q.FFilter.Inputs[n].Wrapper == out.PeerWrapper) {
              lines.push_back(TPXDSGraphLine{i, static_cast<Integer>(o), j, static_cast<Integer>(n), TPoint{x1, y1},
                                             TPoint{x2, y2}});
              break;
            }
            y2 += q.FPinHeight;
          }
        }
        // Advances for unconnected outputs too, since they also take up a row.
        y1 += p.FPinHeight;
      }
    }
  }
  return lines;
}

// ===================================================================== VCL form
namespace Vcl {

TPXDSGraphView::TPXDSGraphView(TComponent* AOwner) : TQBCustomControl(AOwner) {
  SetColor(0xFFFFFF);
  FCore = std::make_unique<TPXDSGraphViewCore>(this, FLock, static_cast<IPXDSGraphViewHost*>(this));
}

// The core goes while the base control still exists, because it uses the control's lock and calls
// back into it as host.
TPXDSGraphView::~TPXDSGraphView() { FCore.reset(); }

void TPXDSGraphView::Paint() {
  Ref<IGPGraphics> g(new TGPGraphics(Canvas()));
  g->SetSmoothingMode(SmoothingModeAntiAlias);
  FCore->Paint(g.get());
}

// At design time the proposed size is accepted unchanged. Otherwise just the dimensions that the
// alignment leaves free follow the graph: alTop sets the height, and alClient sets neither.
bool TPXDSGraphView::CanAutoSize(Integer& NewWidth, Integer& NewHeight) {
  if (ComponentState().Contains(csDesigning))
    return true;
  const TSize size = FCore->GraphSize();
  const TAlign align = Align();
  // The frame is drawn from 0 to the graph's width inclusive, so a graph 200 wide needs 201 pixels
  // to show its right edge. The height works the same way.
  if (align == alNone || align == alLeft || align == alRight)
    NewWidth = size.cx + 1;
  if (align == alNone || align == alTop || align == alBottom)
    NewHeight = size.cy + 1;
  return true;
}

// GraphPin has no setter because the core makes and frees the pin. The other setters copy with
// Assign, so the objects themselves stay the same for the view's life.
FV_PUBLISHED(TPXDSGraphView,
             .Prop("GraphPin", &TPXDSGraphView::GraphPin)
                 .Prop("Border", &TPXDSGraphView::Border, &TPXDSGraphView::SetBorder)
                 .Prop("Filters", &TPXDSGraphView::Filters, &TPXDSGraphView::SetFilters)
                 .Prop("Connections", &TPXDSGraphView::Connections, &TPXDSGraphView::SetLinks))

void RegisterPkg() { RegisterComponents("Pexora", {&TPXDSGraphView::StaticClassInfo()}); }

}  // namespace Vcl

namespace {
int PXDSGraphViewUnitCount = 0;
void PXDSGraphViewInit() { ++PXDSGraphViewUnitCount; }
void PXDSGraphViewFini() { --PXDSGraphViewUnitCount; }
}  // namespace

// constinit guarantees that the entry is filled in before dynamic initialisation begins, so
// initialisers in other source files can already use it.
constinit const rtl::Unit PXDSGraphViewUnit{"PXDSGraphView", &PXDSGraphViewInit, &PXDSGraphViewFini,
                                            {&PXStreamTypesUnit}};
