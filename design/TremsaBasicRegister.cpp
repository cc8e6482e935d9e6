// The signal line's design package: registration unit, unit start and end.
#include "design/QBNestedEventProperty.h"
#include "design/TRStreamDesignTypes.h"
#include "platform/designer/DesignPackages.h"

void TremsaPaletteBitmaps_Register(const char* Module);
void TremsaPaletteBitmaps_Unregister(const char* Module);

namespace {

// The outside run-time units whose registration the package runs; their
// components are not part of this system, so they register nothing here.
namespace QBDrawLayers { void RegisterPkg() {} }
namespace TRPair { void RegisterPkg() {} }
namespace TRControlCollection { void RegisterPkg() {} }
namespace NKBasicControl { void RegisterPkg() {} }

int TremsaUnitCounter = 0;

void TremsaBasicDsnInit() {
  if (TremsaUnitCounter++ > 0)
    return;
  TRStreamDesignTypes::Initialize();
  TremsaPaletteBitmaps_Register("TremsaBasicDsn");
}

void TremsaBasicDsnFini() {
  if (TremsaUnitCounter == 0 || --TremsaUnitCounter > 0)
    return;
  TremsaPaletteBitmaps_Unregister("TremsaBasicDsn");
  TRStreamDesignTypes::Finalize();
}

}  // namespace

FV_DESIGN_PACKAGE(TremsaBasicDsnInit, TremsaBasicDsnFini, "CorvaneDsn")

// TremsaBasicRegister.Register, then the other units' Register.
extern "C" __attribute__((visibility("default"))) void Register() {
  ForceDemandLoadState(1);
  QBDrawLayers::RegisterPkg();
  TRPair::RegisterPkg();
  TRControlCollection::RegisterPkg();
  NKBasicControl::RegisterPkg();
  TRStreamDesignTypes::Register();
  QBNestedEventProperty::Register();
}
