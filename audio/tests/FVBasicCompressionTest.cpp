/*
 * Checks that operations cross the pins of the compressor and decompressor bases in the right
 * direction. Two small subclasses count the operations that reach their dispatch methods, while
 * bare binary pins play the neighbours: a sink pin pumps the compressor's output and a source pin
 * stops the decompressor's input. Freeing the components must then leave both bare pins
 * unconnected.
 */
#include <gtest/gtest.h>

#include "audio/FVBasicCompression.h"
#include "pins/CVPinsLock.h"

namespace {

class TTestCompressor : public TFVBasicCompressor {
public:
  using TFVBasicCompressor::TFVBasicCompressor;
  TCVNotifyResult OutputDispatch(TCVBasicPin*, PDataTypeID, const OpRef& Operation, TCVNotifyState) override {
    // Counts pump requests alone, so other operations that may arrive, for instance while
    // connecting, do not disturb the expected 1.
    if (OpAs<TCVMasterPumpOperation>(Operation))
      ++Pulls;
    return 0;
  }
  int Pulls = 0;
};

class TTestDecompressor : public TFVBasicDecompressor {
public:
  using TFVBasicDecompressor::TFVBasicDecompressor;
  TCVNotifyResult SinkDispatch(TCVBasicPin*, PDataTypeID, const OpRef& Operation, TCVNotifyState) override {
    if (OpAs<TCVStopOperation>(Operation))
      ++Stops;
    return 0;
  }
  int Stops = 0;
};

struct OwnedComponent {
  TComponent* c;
  ~OwnedComponent() { c->Free(); }
};

// A compressor hears what its downstream sends up; a decompressor hears what
// its upstream sends down; both end their pins (and links) with them.
TEST(CompressorBases, PinsCarryOperationsAndEndWithTheComponent) {
  OwnedComponent host{Create<TComponent>(nullptr)};
  auto* comp = Create<TTestCompressor>(host.c);
  auto* decomp = Create<TTestDecompressor>(host.c);
  auto* sink = Create<TTRCVBinarySinkPin>(host.c, CVCreateLock(), TTROperationEvent{});
  auto* source = Create<TTRCVBinarySourcePin>(host.c, CVCreateLock(), CVCreateLock(), TTROperationEvent{});
  PinPtr<TTRCVBinarySinkPin> sinkOwner(sink);
  PinPtr<TTRCVBinarySourcePin> sourceOwner(source);

  ASSERT_TRUE(sink->Connect(comp->OutputPin()));
  ASSERT_TRUE(decomp->InputPin()->Connect(source));
  EXPECT_TRUE(comp->Enabled());
  EXPECT_EQ(comp->GetOutputPin(), comp->OutputPin());

  sink->MasterPump(host.c);
  EXPECT_EQ(comp->Pulls, 1);
  source->Stop();
  EXPECT_EQ(decomp->Stops, 1);

  // Freed by hand ahead of host while the two bare pins live on, so that the far end of each
  // broken link can still be asked.
  comp->Free();
  decomp->Free();
  EXPECT_FALSE(sink->IsConnected());
  EXPECT_FALSE(source->IsConnected());
}

}  // namespace
