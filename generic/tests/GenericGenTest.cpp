// The generic signal generators driven by a scripted master sink (no
// threads): zeros without a handler, what the handler's flags decide, and the
// buffer the handler fills.
#include <gtest/gtest.h>

#include "audio/tests/StreamTestKit.h"
#include "generic/TRGenericGen.h"
#include "generic/TRGenericRealGen.h"

namespace {

using streamtest::TBox;
using streamtest::TLog;

// A sink that claims every pump request and pulls one buffer per Pull.
template <class SinkPin>
class TMasterSink : public TBox {
public:
  // The pin's callback is set in the constructor's body, when Log already exists, and captures
  // this so that it can name the box as the pump. The generator then delivers when the test calls
  // Pull, not on a clock of its own.
  explicit TMasterSink(TComponent* owner) : TBox(owner) {
    Pin = Add(Create<SinkPin>(
        this, Lock, TTROperationEvent([this](TCVBasicPin* s, PDataTypeID id, const OpRef& op, TCVNotifyState st) {
          // OpAs gives null for operations of other kinds; those skip the claim and go straight to
          // the log.
          if (auto* r = OpAs<TCVPumpRequestOperation>(op)) {
            r->Pump = this;
            r->PumpType = ptHardware;
          }
          // Claimed requests are logged too, and the log's answer is the one passed back to the
          // pin.
          return Log.Event()(s, id, op, st);
        })));
  }
  // Passes the same object that was entered as Pump in the request, so the generator hears from
  // the master it accepted.
  void Pull() { Pin->MasterPump(this); }
  SinkPin* Pin = nullptr;
  TLog Log;
};

template <class G, class SinkPin>
class GenFixture : public streamtest::TStreamTest {
protected:
  // Size and rate are set before the pins are joined, because joining starts the generator: the
  // start operation sent then has to carry 500 already.
  void SetUp() override {
    streamtest::TStreamTest::SetUp();
    rtl::InitializeUnit(TRStreamTypesUnit);
    gen = Create<G>(form);
    gen->SetBufferSize(4);
    gen->SetSampleRate(500.0);
    master = Create<TMasterSink<SinkPin>>(form);
    // The last step of the setup. After it the generator runs with this sink as master and waits
    // for the first Pull.
    ASSERT_TRUE(master->Pin->Connect(gen->OutputPin()));
  }
  G* gen = nullptr;
  TMasterSink<SinkPin>* master = nullptr;
};

using RealGen = GenFixture<TTRGenericRealGen, TTRCVRealSinkPin>;
using BlockGen = GenFixture<TTRGenericGen, TTRCVBinarySinkPin>;

// An index out of range or a buffer of another type gives an empty reference rather than an
// exception, so callers check the count or the reference before they use it.
Ref<ITRRealBuffer> RealAt(const TLog& log, std::size_t i) {
  Ref<ITRRealBuffer> r;
  const auto b = log.Buffers();
  if (i < b.size())
    Supports<ITRRealBuffer>(b[i], r);
  return r;
}

// Joining alone has started the generator, before any Pull: it runs, has taken the sink as its
// master and has sent one start. Without a handler each pull still delivers a full buffer of
// zeros.
TEST_F(RealGen, StartCarriesTheRateAndNoHandlerSendsZeros) {
  ASSERT_TRUE(gen->Running());
  EXPECT_EQ(gen->Master(), master);
  ASSERT_EQ(master->Log.Count<TCVStartSampleRateOperation>(), 1);
  // The log holds operations of several kinds, so the start is picked out by type; the count above
  // makes sure this loop does find one.
  for (const OpRef& op : master->Log.Ops()) {
    if (auto* s = OpAs<TCVStartSampleRateOperation>(op)) {
      EXPECT_EQ(s->SampleRate, 500.0);
    }
  }
  master->Pull();
  master->Pull();
  ASSERT_EQ(master->Log.Buffers().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    Ref<ITRRealBuffer> b = RealAt(master->Log, i);
    ASSERT_TRUE(b);
    // The size set in the fixture, counted in values.
    EXPECT_EQ(b->GetSize(), 4u);
    EXPECT_TRUE(b->IsEqualToValue(0.0));
  }
}

// Follows three buffers numbered by n. Number 0 is sent, number 1 is filled but held back, number
// 2 is sent and ends the run, so the sink gets the values 0 and 2.
TEST_F(RealGen, HandlerFlagsDecideWhatIsSentAndWhenItStops) {
  int n = 0;
  gen->SetOnGenerate(TTRGenericRealGen::TTRRealBufferGenEvent([&](TObject* s, TTRCRealBuffer& out, bool& populated,
                                                                  bool& finished) {
    EXPECT_EQ(s, gen);
    // Filled in all three calls, so the missing value 1 at the sink is due to the flag and not to
    // an empty buffer.
    out.Set(n);
    populated = n != 1;  // the second buffer is not sent
    finished = n == 2;   // the third is the last
    ++n;
  }));
  // Two pulls more than the handler needs. After the finished buffer they must neither call it
  // again nor send anything, so n stays at 3.
  for (int k = 0; k < 5; ++k)
    master->Pull();
  EXPECT_EQ(n, 3);
  ASSERT_EQ(master->Log.Buffers().size(), 2u);
  EXPECT_TRUE(RealAt(master->Log, 0)->IsEqualToValue(0.0));
  // The second buffer received is the third one made, which shows that the buffer marked as
  // finished is still sent.
  EXPECT_TRUE(RealAt(master->Log, 1)->IsEqualToValue(2.0));
  EXPECT_FALSE(gen->Running());
  // The stop comes after the last buffer, so a receiver has all the data by the time it is told of
  // the end.
  EXPECT_EQ(master->Log.Kinds().back(), "Stop");
}

// A failing handler costs one buffer: the exception does not leave Pull, and neither zeros nor a
// part-filled buffer is sent in its place. The generator stays started and the next pull works.
TEST_F(RealGen, HandlerExceptionSendsNothingAndPumpingGoesOn) {
  bool fail = true;
  gen->SetOnGenerate(TTRGenericRealGen::TTRRealBufferGenEvent([&](TObject*, TTRCRealBuffer& out, bool&, bool&) {
    if (fail)
      throw Exception("generator failed");
    // Both flags are left as they came in, which means send this buffer and carry on.
    out.Set(7.0);
  }));
  master->Pull();
  EXPECT_TRUE(master->Log.Buffers().empty());
  fail = false;
  master->Pull();
  // One buffer after two pulls: the failed one is not made up for later.
  ASSERT_EQ(master->Log.Buffers().size(), 1u);
  EXPECT_TRUE(RealAt(master->Log, 0)->IsEqualToValue(7.0));
}

// The first pull runs without a handler and the second with one, set while the generator is
// running. The configured size is where the handler starts, not a limit on what it may send.
TEST_F(BlockGen, NoHandlerSendsZerosAndAHandlerMayResize) {
  master->Pull();
  gen->SetOnGenerate(TTRGenericGen::TTRBlockBufferGenEvent([](TObject*, TTRCBlockBuffer& out, bool&, bool&) {
    const std::uint8_t bytes[] = {5, 6, 7, 8, 9, 10};
    // Replaces the prepared block of 4 bytes by one of 6, and all six have to arrive.
    out.Assign(bytes, 6);
  }));
  master->Pull();
  const auto buffers = master->Log.Buffers();
  ASSERT_EQ(buffers.size(), 2u);
  Ref<ITRBlockBuffer> first, second;
  ASSERT_TRUE(Supports<ITRBlockBuffer>(buffers[0], first));
  ASSERT_TRUE(Supports<ITRBlockBuffer>(buffers[1], second));
  EXPECT_EQ(first->GetSize(), 4u);
  EXPECT_TRUE(first->IsEqualToValue(0));
  ASSERT_EQ(second->GetSize(), 6u);
  EXPECT_EQ(second->GetItem(5), 10);
}

// The setters refuse a bad value before storing it, so the defaults are still there after three
// failed calls. The generator has no owner here, so the smart pointer frees it.
TEST(GenericGenProperties, BadSizesAndRatesAreRefused) {
  std::unique_ptr<TTRGenericRealGen, TObjectFree> gen(Create<TTRGenericRealGen>(nullptr));
  EXPECT_THROW(gen->SetBufferSize(0), ERangeError);
  EXPECT_THROW(gen->SetSampleRate(0.0), ERangeError);
  // A comparison such as rate <= 0 is false for NaN, so a check written that way alone would let
  // it through; this line keeps that case covered.
  EXPECT_THROW(gen->SetSampleRate(std::numeric_limits<double>::quiet_NaN()), ERangeError);
  EXPECT_EQ(gen->BufferSize(), 1024);
  EXPECT_EQ(gen->SampleRate(), 1000.0);
}

}  // namespace
