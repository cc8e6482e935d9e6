/*
 * Hosts a graph-drawing core inside an FMX control and carries its GDI+ output onto the FMX
 * canvas. Paint finds the part of the view the canvas can show, lets the core draw that part into
 * a bitmap, then draws the bitmap at the same place. The core shares the control's lock, and
 * repaint and resize requests arrive through the host interface.
 */
#include "controls/FMX.PXDSGraphView.h"

#include <cmath>

#include "controls/FMX.PaintwrapExt.h"
#include "rtl/Palette.h"

TPXDSGraphView::TPXDSGraphView(TComponent* AOwner) : TQBCustomControl(AOwner) {
  FCore = std::make_unique<TPXDSGraphViewCore>(this, FLock, static_cast<IPXDSGraphViewHost*>(this));
}

// Freed in the body, while the control is still whole, so a host call made during the core's
// teardown still finds it.
TPXDSGraphView::~TPXDSGraphView() { FCore.reset(); }

void TPXDSGraphView::SetAutoSize(bool Value) {
  if (Value == FAutoSize)
    return;
  // Set before the call below, since GraphAutoSize tests the flag. Turning it off keeps the
  // current bounds.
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
  const auto pw = static_cast<Integer>(std::nearbyint(Width())), ph = static_cast<Integer>(std::nearbyint(Height()));
  TQBRect part;
  if (pw <= 0 || ph <= 0 || !QBCanvasPart(Canvas(), pw, ph, part))
    return;
  // Only the part on the canvas: a bitmap of a huge view's size cannot be made.
  const Integer w = part.Right - part.Left, h = part.Bottom - part.Top;
  Ref<IGPBitmap> bmp(new TGPBitmap(w, h, PixelFormat32bppARGB));
  {
    // The inner scope releases the graphics before the bitmap's pixels are read.
    Ref<IGPGraphics> g(new TGPGraphics(bmp.get()));
    g->SetSmoothingMode(SmoothingModeAntiAlias);
    if (part.Left || part.Top)
      g->TranslateTransform(static_cast<Single>(-part.Left), static_cast<Single>(-part.Top));
    FCore->Paint(g.get());
  }
  const fmx::TMatrix m = Canvas()->Matrix();
  // The offset applies before the control's own matrix, so it counts in local units: with
  // part.Left = 300, bitmap column 0 lands on view column 300.
  Canvas()->SetMatrix(fmx::TMatrix::CreateTranslation(static_cast<Single>(part.Left), static_cast<Single>(part.Top)) * m);
  QBDrawGPBitmap(Canvas(), bmp.get(), w, h);
  Canvas()->SetMatrix(m);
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
