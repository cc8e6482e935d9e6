// The signal line's design package: registration unit, unit start and end.
#include "design/QBNestedEventProperty.h"
#include "design/TRStreamDesignTypes.h"
#include "design/TremsaBasicUnits.h"
#include "platform/designer/DesignPackages.h"

#include <vector>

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

struct TremsaUnit {
  void (*Register)();
  void (*Finalize)();
};

std::vector<TremsaUnit>& TremsaUnits() {
  static std::vector<TremsaUnit> units;
  return units;
}

void TremsaBasicDsnInit() {
  if (TremsaUnitCounter++ > 0)
    return;
  TRStreamDesignTypes::Initialize();
  TremsaPaletteBitmaps_Register("TremsaBasicDsn");
}

void TremsaBasicDsnFini() {
  if (TremsaUnitCounter == 0 || --TremsaUnitCounter > 0)
    return;
  auto& units = TremsaUnits();
  for (auto it = units.rbegin(); it != units.rend(); ++it)
    if (it->Finalize)
      it->Finalize();
  TremsaPaletteBitmaps_Unregister("TremsaBasicDsn");
  TRStreamDesignTypes::Finalize();
}

}  // namespace

bool TremsaJoinUnit(void (*Register)(), void (*Finalize)()) {
  TremsaUnits().push_back({Register, Finalize});
  return true;
}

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
  for (const TremsaUnit& unit : TremsaUnits())
    if (unit.Register)
      unit.Register();
}
