// Start and end of units. A unit with work to do at start or end describes
// itself with a constant Unit record (no constructor runs for it, so the order
// of C++ static initialisation does not matter) and is started with
// InitializeUnit, which starts its dependencies first and each unit exactly
// once. FinalizeUnits ends the started units in the reverse order.
//
//   extern const rtl::Unit PinsUnit;
//   constinit const rtl::Unit SignalUnit{"Signal", &SignalInit, &SignalFini, {&PinsUnit}};
//   ...
//   rtl::InitializeUnit(SignalUnit);   // runs PinsUnit's start, then Signal's
#pragma once

#include <cstddef>
#include <initializer_list>

#include "rtl/System.h"

namespace rtl {

struct Unit {
  static constexpr std::size_t MaxDeps = 16;
  const char* Name = "";
  void (*Initialize)() = nullptr;
  void (*Finalize)() = nullptr;
  const Unit* Deps[MaxDeps] = {};  // the first null ends the list
};

// Starts the unit's dependencies (in their order), then the unit, each once.
// A start that throws leaves that unit not started (a later call tries again)
// and the exception passes on. A dependency cycle raises EInvalidOperation.
// Safe from several threads; a unit's start may itself start other units.
void InitializeUnit(const Unit& unit);
bool IsUnitInitialized(const Unit& unit);
// Ends every started unit, the last started first. Exceptions from an end are
// swallowed (the others still end). Units may be started again afterwards.
void FinalizeUnits();
// The number of started units.
std::size_t InitializedUnitCount();

// Starts the given units at construction and ends all units at destruction:
// one per program (or per test program).
class UnitsScope {
public:
  explicit UnitsScope(std::initializer_list<const Unit*> units) {
    for (const Unit* u : units)
      if (u)
        InitializeUnit(*u);
  }
  ~UnitsScope() { FinalizeUnits(); }
  UnitsScope(const UnitsScope&) = delete;
  UnitsScope& operator=(const UnitsScope&) = delete;
};

}  // namespace rtl
