// The signal line's design package: registration unit, unit start and end.
#include "controls/FMX.NKBasicControl.h"
#include "controls/FMX.TRControlCollection.h"
#include "controls/QBDrawLayers.h"
#include "design/QBNestedEventProperty.h"
#include "design/TRStreamDesignTypes.h"
#include "design/TremsaBasicUnits.h"
#include "platform/designer/DesignPackages.h"

#include <vector>

void TremsaPaletteBitmaps_Register(const char* Module);
void TremsaPaletteBitmaps_Unregister(const char* Module);

namespace {

// The outside run-time units whose registration the package runs. Their
// classes are bases and list entries, none a component dropped by itself:
// they are registered for form files (the controls in the FMX class group,
// started but not made current) and put nothing on a palette. TRPair's pair
// components are not part of this system. The package's ending takes off
// what these registrations added, before the library (and the run-time
// library it brought) may go.
std::vector<const TClassInfo*>& TremsaOutsideAdded() {
  static std::vector<const TClassInfo*> added;
  return added;
}

// Registers cls unless it is already there; remembers what it added.
void TremsaRegisterOutsideClass(const TClassInfo& cls) {
  if (GetClass(cls.Name) == &cls)
    return;
  RegisterClass(cls);
  TremsaOutsideAdded().push_back(&cls);
}

void TremsaUnregisterOutsideClasses() {
  auto& added = TremsaOutsideAdded();
  for (auto it = added.rbegin(); it != added.rend(); ++it)
    UnRegisterClass(**it);
  added.clear();
}

namespace QBDrawLayers {
// The layer list a draw-layer host publishes.
void RegisterPkg() { TremsaRegisterOutsideClass(TQBDrawLayers::StaticClassInfo()); }
}  // namespace QBDrawLayers

namespace TRPair {
void RegisterPkg() {}
}  // namespace TRPair

namespace TRControlCollection {
// The component-element lists and their entry base, in the FMX class group.
void RegisterPkg() {
  StartClassGroup(fmx::TFmxObject::StaticClassInfo());
  GroupDescendentsWith(TQBComponentElements::StaticClassInfo(), fmx::TFmxObject::StaticClassInfo());
  GroupDescendentsWith(TQBComponentElement::StaticClassInfo(), fmx::TFmxObject::StaticClassInfo());
  TremsaRegisterOutsideClass(TQBComponentElements::StaticClassInfo());
  TremsaRegisterOutsideClass(TQBComponentElement::StaticClassInfo());
}
}  // namespace TRControlCollection

namespace NKBasicControl {
// The GDI+-drawn control base, in the FMX class group.
void RegisterPkg() {
  StartClassGroup(fmx::TFmxObject::StaticClassInfo());
  GroupDescendentsWith(TNKBasicControl::StaticClassInfo(), fmx::TFmxObject::StaticClassInfo());
  TremsaRegisterOutsideClass(TNKBasicControl::StaticClassInfo());
}
}  // namespace NKBasicControl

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
  TremsaUnregisterOutsideClasses();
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
