// The design package of the graph view on the class library's widgets:
// registration unit, unit start and end.
#include "controls/PXDSGraphView.h"
#include "platform/designer/DesignEditors.h"
#include "platform/designer/DesignPackages.h"

void PexoraPaletteBitmaps_Register(const char* Module);
void PexoraPaletteBitmaps_Unregister(const char* Module);

namespace {

int PexoraUnitCounter = 0;

void PexoraBasicDsnInit() {
  if (PexoraUnitCounter++ > 0)
    return;
  rtl::InitializeUnit(PXDSGraphViewUnit);
  PexoraPaletteBitmaps_Register("PexoraBasicDsn");
}

void PexoraBasicDsnFini() {
  if (PexoraUnitCounter == 0 || --PexoraUnitCounter > 0)
    return;
  PexoraPaletteBitmaps_Unregister("PexoraBasicDsn");
}

}  // namespace

FV_DESIGN_PACKAGE(PexoraBasicDsnInit, PexoraBasicDsnFini)

extern "C" __attribute__((visibility("default"))) void Register() {
  ForceDemandLoadState(1);
  Vcl::RegisterPkg();
}
