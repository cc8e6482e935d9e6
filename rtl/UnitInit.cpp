/*
 * Starts units depth first and ends them from the back of one shared, locked list. A unit joins
 * started only after its dependencies and its own Initialize have returned, so popping from the
 * back ends dependents before what they depend on.
 */
#include "rtl/UnitInit.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "rtl/Scope.h"

namespace rtl {
namespace {

struct Registry {
  // Recursive because InitializeUnit calls itself, and runs each unit's Initialize, with the lock
  // held.
  std::recursive_mutex mu;
  std::vector<const Unit*> started;     // in start order
  std::vector<const Unit*> inProgress;  // starts under way (cycle detection)
};

Registry& R() {
  // Never deleted, so it stays usable while static objects are being destroyed.
  static Registry* r = new Registry;
  return *r;
}

bool Contains(const std::vector<const Unit*>& v, const Unit* u) { return std::find(v.begin(), v.end(), u) != v.end(); }

}  // namespace

void InitializeUnit(const Unit& unit) {
  Registry& r = R();
  std::lock_guard lk(r.mu);
  if (Contains(r.started, &unit))
    return;
  if (Contains(r.inProgress, &unit))
    throw EInvalidOperation(String("Circular unit dependency at ") + (unit.Name ? unit.Name : "?"));
  r.inProgress.push_back(&unit);
  {
    // Runs on a throw too; a leftover entry would make a retry look like a cycle.
    rtl::ScopeExit leave([&] { r.inProgress.erase(std::find(r.inProgress.begin(), r.inProgress.end(), &unit)); });
    for (const Unit* dep : unit.Deps) {
      if (!dep)
        break;
      InitializeUnit(*dep);
    }
    if (unit.Initialize)
      unit.Initialize();
  }
  r.started.push_back(&unit);
}

bool IsUnitInitialized(const Unit& unit) {
  std::lock_guard lk(R().mu);
  return Contains(R().started, &unit);
}

void FinalizeUnits() {
  Registry& r = R();
  std::lock_guard lk(r.mu);
  while (!r.started.empty()) {
    const Unit* u = r.started.back();
    // Popped before its Finalize runs, so that call already sees the unit as not started.
    r.started.pop_back();
    if (u->Finalize)
      CatchAll([u] { u->Finalize(); });
  }
}

std::size_t InitializedUnitCount() {
  std::lock_guard lk(R().mu);
  return R().started.size();
}

}  // namespace rtl
