// The design package of the FMX graph view: registration unit, unit start
// and end.
#include "controls/FMX.PXDSGraphView.h"
#include "platform/designer/DesignEditors.h"
#include "platform/designer/DesignPackages.h"

// Brings up the graph view's design-time side at the first package start, drops its palette
// bitmaps at the last matching end, and exports Register for the component registration.
void FMXPexoraPaletteBitmaps_Register(const char* Module);
void FMXPexoraPaletteBitmaps_Unregister(const char* Module);

namespace {

int FMXPexoraUnitCounter = 0;

void FMXPexoraBasicDsnInit() {
  if (FMXPexoraUnitCounter++ > 0)
    return;
  rtl::InitializeUnit(FMXPXDSGraphViewUnit);
  FMXPexoraPaletteBitmaps_Register("FMX.PexoraBasicDsn");
}

void FMXPexoraBasicDsnFini() {
  // The zero test keeps an end without a start from making the counter negative; after two starts
  // the first end only takes it to 1.
  if (FMXPexoraUnitCounter == 0 || --FMXPexoraUnitCounter > 0)
    return;
  FMXPexoraPaletteBitmaps_Unregister("FMX.PexoraBasicDsn");
}

}  // namespace

FV_DESIGN_PACKAGE(FMXPexoraBasicDsnInit, FMXPexoraBasicDsnFini)

extern "C" __attribute__((visibility("default"))) void Register() {
  ForceDemandLoadState(1);
  FMXPXDSGraphView::RegisterPkg();
}
