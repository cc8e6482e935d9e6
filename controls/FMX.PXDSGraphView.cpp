#include "controls/FMX.PXDSGraphView.h"

#include <cmath>

#include "controls/FMX.PaintwrapExt.h"
#include "rtl/Palette.h"

TPXDSGraphView::TPXDSGraphView(TComponent* AOwner) : TQBCustomControl(AOwner) {
  FCore = std::make_unique<TPXDSGraphViewCore>(this, FLock, static_cast<IPXDSGraphViewHost*>(this));
}

TPXDSGraphView::~TPXDSGraphView() { FCore.reset(); }

void TPXDSGraphView::SetAutoSize(bool Value) {
  if (Value == FAutoSize)
    return;
  FAutoSize = Value;
  if (Value)
    GraphAutoSize();
}

void TPXDSGraphView::GraphAutoSize() {
  if (!FAutoSize)
    return;
  const TSize size = FCore->GraphSize();
  SetBounds(Position().X, Position().Y, static_cast<Single>(size.cx + 1), static_cast<Single>(size.cy + 1));
}

void TPXDSGraphView::Paint() {
  if (!Canvas())
    return;
  const auto w = static_cast<Integer>(std::nearbyint(Width())), h = static_cast<Integer>(std::nearbyint(Height()));
  if (w <= 0 || h <= 0)
    return;
  Ref<IGPBitmap> bmp(new TGPBitmap(w, h, PixelFormat32bppARGB));
  {
    Ref<IGPGraphics> g(new TGPGraphics(bmp.get()));
    g->SetSmoothingMode(SmoothingModeAntiAlias);
    FCore->Paint(g.get());
  }
  QBDrawGPBitmap(Canvas(), bmp.get(), w, h);
}

FV_PUBLISHED(TPXDSGraphView,
             .Prop("GraphPin", &TPXDSGraphView::GraphPin)
                 .Prop("Border", &TPXDSGraphView::Border, &TPXDSGraphView::SetBorder)
                 .Prop("Filters", &TPXDSGraphView::Filters, &TPXDSGraphView::SetFilters)
                 .Prop("Connections", &TPXDSGraphView::Connections, &TPXDSGraphView::SetLinks)
                 .Prop("AutoSize", &TPXDSGraphView::AutoSize, &TPXDSGraphView::SetAutoSize)
                 .Default(true))

namespace FMXPXDSGraphView {
// In the FMX class group (started, not made current), apart from the class
// library's view of the same name.
void RegisterPkg() {
  StartClassGroup(fmx::TFmxObject::StaticClassInfo());
  RegisterComponents("Pexora", {&TPXDSGraphView::StaticClassInfo()});
}
}  // namespace FMXPXDSGraphView

namespace {
int FMXPXDSGraphViewUnitCount = 0;
void FMXPXDSGraphViewInit() { ++FMXPXDSGraphViewUnitCount; }
void FMXPXDSGraphViewFini() { --FMXPXDSGraphViewUnitCount; }
}  // namespace

constinit const rtl::Unit FMXPXDSGraphViewUnit{"FMX.PXDSGraphView", &FMXPXDSGraphViewInit, &FMXPXDSGraphViewFini,
                                               {&PXDSGraphViewUnit}};
