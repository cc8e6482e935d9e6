// What the pin tests and benchmarks share: a component that holds its pins,
// and a send function that hands an operation to the peer's one delivery
// handler for the agreed data type.
#pragma once

#include <vector>

#include "pins/CVPins.h"
#include "rtl/Classes.h"

namespace pintest {

// A component with a lock, holding its pins (freed with it).
class TBox : public TComponent {
public:
  explicit TBox(TComponent* owner) : TComponent(owner) {}
  Ref<ICVLock> Lock = CVCreateLock();
  std::vector<PinPtr<TCVBasicPin>> Pins;
  template <class P>
  P* Add(P* pin) {
    Pins.emplace_back(pin);
    return pin;
  }
  void BeforeDestruction() override {
    Pins.clear();
    TComponent::BeforeDestruction();
  }
};

// Delivers through the handler's stream of the agreed data type.
inline TCVNotifyResult SendThrough(TCVPin*, ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                   TCVNotifyState State) {
  void* p = nullptr;
  if (!Handler || Handler->QueryInterface(*DataTypeID, &p) != S_OK)
    return 0;
  return static_cast<ICVBasicStream*>(p)->DispatchData(DataTypeID, Operation, State);
}

}  // namespace pintest
