// A program outside the project: a real source pin sends one buffer to a real
// sink pin of another component, and the sink checks what arrived.
#include <cstdio>
#include <memory>
#include <vector>

#include "pins/CVPins.h"
#include "rtl/Classes.h"
#include "signal/buffers/TRRealBuffer.h"
#include "signal/streams/TRStreamTypes.h"

namespace {

// A minimal component that holds its pins and gives them a lock. Each box has its own, so the two
// pins belong to separately locked components.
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
    // The pins are released first, while the component they were created for is still whole.
    Pins.clear();
    TComponent::BeforeDestruction();
  }
};

}  // namespace

int main() {
  rtl::InitializeUnit(TRStreamTypesUnit);
  // Shared with the sink's callback, so the values outlive the components and can be checked after
  // they are freed.
  auto received = std::make_shared<std::vector<double>>();
  TBox* form = Create<TBox>(nullptr);
  TBox* a = Create<TBox>(form);
  TBox* b = Create<TBox>(form);
  auto* src = a->Add(Create<TTRCVRealSourcePin>(a, a->Lock, nullptr, nullptr));
  auto* sink = b->Add(Create<TTRCVRealSinkPin>(
      b, b->Lock, [received](TCVBasicPin*, PDataTypeID, const OpRef& op, TCVNotifyState) {
        // Other operations, such as the sample rate start, fail this cast and store nothing.
        if (auto* s = OpAs<TCVSuppliedBufferOperation>(op)) {
          Ref<ITRRealBuffer> buf;
          if (Supports<ITRRealBuffer>(s->Buffer, buf)) {
            for (Integer i = 0; i < static_cast<Integer>(buf->GetSize()); ++i)
              received->push_back(buf->GetItem(i));
          }
        }
        return TCVNotifyResult(nrDataChanged);
      }));
  bool ok = sink->Connect(src);
  std::vector<double> sent{1.5, -2.0, 3.25};
  src->Notify(MakeOp<TCVStartSampleRateOperation>(8000.0));
  src->SubmitBuffer(Ref<ITRData>(TTRRealBuffer::CreateData(sent.data(), static_cast<Cardinal>(sent.size()))));
  // The form owns both boxes, so this one call frees them with their pins.
  form->Free();
  // Exact comparison is right because the values should pass unchanged; a buffer delivered twice
  // would give six values and fail.
  if (!ok || *received != sent) {
    std::fprintf(stderr, "the sink got %zu values, expected 1.5 -2 3.25\n", received->size());
    return 1;
  }
  std::puts("buffer arrived");
  return 0;
}
