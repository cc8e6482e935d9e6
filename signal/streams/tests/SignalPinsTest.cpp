// Signal pins and the signal converters: shared buffers end to end, the start
// replayed to late sinks, a stop for unlinked sinks, the send function's rate
// rule, and what the converters do with buffers and other operations.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "signal/buffers/TRBlockBuffer.h"
#include "signal/buffers/TRComplexBuffer.h"
#include "signal/buffers/TRIntegerBuffer.h"
#include "signal/buffers/TRInternalStore.h"
#include "signal/buffers/TRRealBuffer.h"
#include "signal/buffers/TRRealMatrixBuffer.h"
#include "signal/streams/TRStreamConverters.h"
#include "signal/streams/TRStreamTypes.h"
#include "pins/tests/PinTestKit.h"

namespace {

using pintest::TBox;

// What a pin received, in order. The record outlives the log (pins get a
// stop when the fixture frees them).
struct TLog {
  // Must be declared before Ops, which is bound to this vector while the members are initialised.
  // Copying a TLog would share the record rather than duplicate it.
  std::shared_ptr<std::vector<OpRef>> Shared = std::make_shared<std::vector<OpRef>>();
  std::vector<OpRef>& Ops = *Shared;
  // Captures the shared vector by value instead of this, so the event may still fire after the log
  // has left scope. It answers nrDataChanged, which lets a test that sends upstream tell from the
  // result that the operation got here.
  TTROperationEvent Event() {
    return [ops = Shared](TCVBasicPin*, PDataTypeID, const OpRef& op, TCVNotifyState) {
      ops->push_back(op);
      return TCVNotifyResult(nrDataChanged);
    };
  }
  // OpIs also accepts descendants of T, so an internal buffer operation, for instance, counts as a
  // supplied buffer. Pick T narrow enough for what the test wants to tell apart.
  template <class T>
  int Count() const {
    int n = 0;
    for (const OpRef& op : Ops)
      n += OpIs<T>(op) ? 1 : 0;
    return n;
  }
  // Skips whatever is not a start with a rate. Comparing the result with a one-element vector
  // therefore checks two things at once: that exactly one such start came, and its rate.
  std::vector<double> Rates() const {
    std::vector<double> r;
    for (const OpRef& op : Ops)
      if (auto* s = OpAs<TCVStartSampleRateOperation>(op))
        r.push_back(s->SampleRate);
    return r;
  }
  // Holds a reference to each buffer handle, in order of arrival, so a test can look at the
  // buffers long after the send returned.
  std::vector<Ref<ITRData>> Buffers() const {
    std::vector<Ref<ITRData>> b;
    for (const OpRef& op : Ops)
      if (auto* s = OpAs<TCVSuppliedBufferOperation>(op))
        b.push_back(s->Buffer);
    return b;
  }
};

// A sink that takes one typed buffer stream only (no universal stream), so
// that a source of another type reaches it through a converter.
template <class Stream>
class TOnlySink : public TCVSinkPin {
public:
  // Takes the log's shared vector and not the log pointer, since the sink lives until the fixture
  // frees its owner, when the test's local log is already gone.
  TOnlySink(TComponent* owner, const Ref<ICVLock>& lock, TLog* log) : TCVSinkPin(owner, lock), Ops(log->Shared) {
    AddType(Stream::IID);
  }
  // Answers for the typed stream and its two buffer parents. The universal stream gets false here;
  // answering true would let a source of another type link directly and no converter would be put
  // in.
  bool ImplementsStream(const GUID& id) const override {
    return id == Stream::IID || id == ICVTRChannelStream::IID || id == ICVTRGenericStream::IID;
  }
  TCVNotifyResult DispatchData(PDataTypeID, const OpRef& op, TCVNotifyState) override {
    Ops->push_back(op);
    return nrDataChanged;
  }
  std::shared_ptr<std::vector<OpRef>> Ops;
};

// Each test gets two boxes under one form: sources go into a, sinks into b, and each pin works
// under the lock of its own box. A sink is thus linked across two owners with separate locks.
class SignalPins : public ::testing::Test {
protected:
  void SetUp() override {
    // Has to run before pins are made: it registers the send functions of the buffer streams,
    // which a source without a send method of its own depends on.
    rtl::InitializeUnit(TRStreamTypesUnit);
    form = Create<TBox>(nullptr);
    a = Create<TBox>(form);
    b = Create<TBox>(form);
  }
  // The form owns both boxes and these own the pins, so this one call ends everything. It runs
  // after the test body, when the body's locals are gone; events that capture locals by reference
  // must be cleared, unlinked or unable to touch them by then.
  void TearDown() override { form->Free(); }
  // The pin belongs to b, so tests unlink it but do not free it.
  TTRCVRealSinkPin* RealSink(TLog& log) { return b->Add(Create<TTRCVRealSinkPin>(b, b->Lock, log.Event())); }
  TBox* form = nullptr;
  TBox* a = nullptr;
  TBox* b = nullptr;
};

// The buffer has to hold its own copy of the values, because d ends with this function. An empty
// list gives a real handle of size 0, which is a different case from a null Ref.
Ref<ITRData> Reals(std::initializer_list<double> v) {
  std::vector<double> d(v);
  return Ref<ITRData>(TTRRealBuffer::CreateData(d.data(), static_cast<Cardinal>(d.size())));
}

// Follows the start operation that the source keeps: set by a start, replayed to a sink that links
// later, dropped by a stop or an end-stop. Four sinks link at different moments, and each log
// shows what the source held just then.
TEST_F(SignalPins, ALateSinkGetsTheKeptStartAndAfterAStopNothing) {
  TLog upstream;
  auto* src = a->Add(Create<TTRCVRealSourcePin>(a, a->Lock, nullptr, upstream.Event()));
  TLog first, late, afterStop, afterEndStop;
  ASSERT_TRUE(RealSink(first)->Connect(src));
  src->Notify(MakeOp<TCVStartSampleRateOperation>(44100.0));
  src->SubmitBuffer(Reals({1, 2}));
  ASSERT_TRUE(RealSink(late)->Connect(src));
  // A direct real-to-real link passes the rate unchanged.
  EXPECT_EQ(first.Rates(), std::vector<double>{44100.0});
  // One operation, not two: the buffer {1, 2} went out before this sink linked, and buffers are
  // not replayed.
  ASSERT_EQ(late.Ops.size(), 1u);
  EXPECT_EQ(late.Rates(), std::vector<double>{44100.0});
  EXPECT_EQ(late.Ops[0], src->StartOperation());  // the very operation sent

  src->SubmitBuffer(Reals({3}));
  // The first sink has {1, 2} and {3}; the late one has only {3}.
  EXPECT_EQ(first.Buffers().size(), 2u);
  EXPECT_EQ(late.Buffers().size(), 1u);

  src->Stop();
  // With no start kept there is nothing to replay, so the next sink's log stays empty even though
  // the link itself succeeds.
  EXPECT_FALSE(src->StartOperation());
  ASSERT_TRUE(RealSink(afterStop)->Connect(src));
  EXPECT_TRUE(afterStop.Ops.empty());

  // An end-stop forgets the start as a stop does.
  src->Notify(MakeOp<TCVStartSampleRateOperation>(8000.0));
  src->EndStop();
  ASSERT_TRUE(RealSink(afterEndStop)->Connect(src));
  EXPECT_TRUE(afterEndStop.Ops.empty());
  EXPECT_EQ(first.Count<TCVStopOperation>(), 2);  // the stop and the end-stop
}

// No start or buffer is sent here, so the single operation in a log can come only from the
// unlinking. Both directions are tried, as the sink and the source each have their own call for
// it.
TEST_F(SignalPins, UnlinkingSendsExactlyOneStopEvenWithoutAStream) {
  auto* src = a->Add(Create<TTRCVRealSourcePin>(a, a->Lock, nullptr, TTROperationEvent()));
  TLog bySink, bySource, other;
  auto* s1 = RealSink(bySink);
  auto* s2 = RealSink(bySource);
  auto* s3 = RealSink(other);
  for (auto* s : {s1, s2, s3})
    ASSERT_TRUE(s->Connect(src));
  s1->Disconnect();            // the sink lets go
  src->DisconnectFrom(s2);     // the source drops it
  EXPECT_EQ(bySink.Ops.size(), 1u);
  EXPECT_EQ(bySink.Count<TCVStopOperation>(), 1);
  EXPECT_EQ(bySource.Ops.size(), 1u);
  EXPECT_EQ(bySource.Count<TCVStopOperation>(), 1);
  EXPECT_TRUE(other.Ops.empty());  // the sinks that stay get nothing
  EXPECT_FALSE(s1->IsConnected());
  EXPECT_FALSE(s2->IsConnected());
}

TEST_F(SignalPins, SinkEventsAndUpstreamOperationsReachTheSource) {
  TLog upstream, down;
  auto* src = a->Add(Create<TTRCVRealSourcePin>(a, a->Lock, nullptr, upstream.Event()));
  int connects = 0, disconnects = 0, sourceConnects = 0;
  // Counts the event only if it names the source itself, so a call that passed the sink would
  // leave the count at 0.
  src->OnConnect = [&](TCVBasicPin* p) { sourceConnects += p == src; };
  // The dispatch event is left empty; deliveries would go to down, and the two lambdas count links
  // and unlinks.
  auto* sink = b->Add(Create<TTRCVSinkPin>(
      b, b->Lock, down.Event(), TCVPinDispatchEvent(), [&](TCVBasicPin*) { ++connects; },
      [&](TCVBasicPin*) { ++disconnects; }));
  ASSERT_TRUE(sink->Connect(src));  // linked through the universal stream
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(sourceConnects, 1);
  // The sink returns what the source's event answered. nrDataChanged comes from the upstream log,
  // so it shows that the request made the whole way there and back.
  EXPECT_EQ(sink->MasterPump(b), nrDataChanged);
  ASSERT_EQ(upstream.Ops.size(), 1u);
  auto* pump = OpAs<TCVMasterPumpOperation>(upstream.Ops[0]);
  ASSERT_NE(pump, nullptr);
  EXPECT_EQ(pump->Pump, b);
  sink->Disconnect();
  EXPECT_EQ(disconnects, 1);
  // Both events capture local counters by reference. They are cleared here because the pins live
  // on until TearDown, after the counters are gone.
  sink->OnDisconnect = {};
  src->OnConnect = {};
}

// An exception from a receiver is turned into the result 0 and does not reach the sender.
TEST_F(SignalPins, SubmitBufferNeverRaises) {
  auto* src = a->Add(Create<TTRCVRealSourcePin>(a, a->Lock, nullptr, TTROperationEvent()));
  auto* sink = b->Add(Create<TTRCVRealSinkPin>(b, b->Lock, [](TCVBasicPin*, PDataTypeID, const OpRef& op,
                                                                 TCVNotifyState) -> TCVNotifyResult {
    // Throws for buffers alone. The stop that comes when the pins are freed must return normally,
    // or it would raise during TearDown.
    if (OpIs<TCVSuppliedBufferOperation>(op))
      throw std::runtime_error("receiver failed");
    return 0;
  }));
  ASSERT_TRUE(sink->Connect(src));
  // Starts at 1 so that a 0 afterwards must have come from the call.
  TCVNotifyResult r = 1;
  EXPECT_NO_THROW(r = src->SubmitBuffer(Reals({1})));
  EXPECT_EQ(r, 0);
}

// The values of a real buffer handle.
std::vector<double> ValuesOf(ITRData* data) {
  // Takes a typed handle on the same data and reads item by item. An empty buffer gives an empty
  // vector.
  Ref<ITRRealBuffer> r = As<ITRRealBuffer>(data);
  std::vector<double> v;
  for (Cardinal i = 0; i < r->GetSize(); ++i)
    v.push_back(r->GetItem(static_cast<Integer>(i)));
  return v;
}

// The sender lends its handle to the deliveries: whatever a receiver does
// with the operation, and whatever the sender writes into its handle once
// the send returned, neither the sender nor a receiver that only reads sees
// another's writes.
TEST_F(SignalPins, ABufferKeptOrWrittenByAReceiverIsTheOneSent) {
  enum class Act { Keep, ReadAndKeep, WriteOwnHandleAndKeep, WriteACopy, Nothing };
  const struct {
    const char* Name;
    Act Action;
    // Empty for the actions that keep no operation; the checks on firstKept are then skipped.
    std::vector<double> FirstKeeps;  // what the first receiver's kept operation holds at the end
  } cases[] = {
      {"keeps the operation", Act::Keep, {1, 2, 3}},
      {"reads during the delivery, then keeps", Act::ReadAndKeep, {1, 2, 3}},
      {"writes through the operation's handle", Act::WriteOwnHandleAndKeep, {9, 9, 9}},
      {"writes into a copy of the handle", Act::WriteACopy, {}},
      {"does nothing", Act::Nothing, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Fresh pins for each case. They stay with their boxes until TearDown, which is why the case
    // unlinks them at its end: the lambdas below refer to locals of this loop pass.
    auto* src = a->Add(Create<TTRCVRealSourcePin>(a, a->Lock, nullptr, TTROperationEvent()));
    OpRef firstKept, secondKept;
    std::vector<double> secondRead;
    auto* first = b->Add(Create<TTRCVRealSinkPin>(
        b, b->Lock, [&](TCVBasicPin*, PDataTypeID, const OpRef& op, TCVNotifyState) -> TCVNotifyResult {
          auto* s = OpAs<TCVSuppliedBufferOperation>(op);
          // Stops also arrive here, when the case unlinks. They carry no buffer and are let
          // through untouched.
          if (!s)
            return 0;
          switch (c.Action) {
            case Act::Keep: firstKept = op; break;
            case Act::ReadAndKeep:
              EXPECT_EQ(ValuesOf(s->ReadBuffer()), (std::vector<double>{1, 2, 3}));
              firstKept = op;
              break;
            case Act::WriteOwnHandleAndKeep:
              // Writes through the handle that the operation shares among its receivers. The
              // sender's data must be split off before the write, since sent is expected to stay
              // {1, 2, 3}.
              As<ITRRealBuffer>(s->Buffer)->SetValue(9);
              firstKept = op;
              break;
            // The write lands in the copy, so the operation still holds {1, 2, 3} for the second
            // receiver.
            case Act::WriteACopy: As<ITRRealBuffer>(s->Buffer->MakeCopy().get())->SetValue(9); break;
            case Act::Nothing: break;
          }
          return 0;
        }));
    auto* second = b->Add(Create<TTRCVRealSinkPin>(
        b, b->Lock, [&](TCVBasicPin*, PDataTypeID, const OpRef& op, TCVNotifyState) -> TCVNotifyResult {
          if (auto* s = OpAs<TCVSuppliedBufferOperation>(op)) {
            secondRead = ValuesOf(s->ReadBuffer());
            secondKept = op;
          }
          return 0;
        }));
    // The order of these two links matters: the first sink has to get the buffer before the second
    // for its write to be visible there.
    ASSERT_TRUE(first->Connect(src));
    ASSERT_TRUE(second->Connect(src));
    Ref<ITRData> sent = Reals({1, 2, 3});
    src->SubmitBuffer(sent);
    EXPECT_EQ(ValuesOf(sent.get()), (std::vector<double>{1, 2, 3}));
    // The operation's handle is the one its receivers share: the second sees
    // what the first wrote through it, and only then.
    const std::vector<double> asSent = {1, 2, 3};
    // For the case that writes through the operation this is {9, 9, 9}; for the other four it is
    // {1, 2, 3}.
    const std::vector<double> secondSees = c.Action == Act::WriteOwnHandleAndKeep ? c.FirstKeeps : asSent;
    EXPECT_EQ(secondRead, secondSees);
    // The sender goes on writing into its own handle.
    As<ITRRealBuffer>(sent.get())->SetValue(7);
    ASSERT_TRUE(secondKept);
    EXPECT_EQ(ValuesOf(OpAs<TCVSuppliedBufferOperation>(secondKept)->Buffer.get()), secondSees);
    if (!c.FirstKeeps.empty()) {
      ASSERT_TRUE(firstKept);
      auto* kept = OpAs<TCVSuppliedBufferOperation>(firstKept);
      EXPECT_EQ(ValuesOf(kept->ReadBuffer()), c.FirstKeeps);
      // Equal values would not be enough: the kept operation must have a handle other than the
      // sender's.
      EXPECT_NE(kept->Buffer.get(), sent.get());
    }
    first->Disconnect();
    second->Disconnect();
  }
}

TEST_F(SignalPins, TheDefaultSendFunctionDividesTheRateForTypedSinks) {
  // A plain source that lists the real buffer stream without a send method of
  // its own uses the registered default.
  auto* src = a->Add(Create<TCVSourcePin>(a, a->Lock, Ref<ICVLock>(), 0));
  src->AddType(ICVTRRealStream::IID);
  TLog log;
  ASSERT_TRUE(RealSink(log)->Connect(src));
  src->Notify(MakeOp<TCVStartSampleRateOperation>(44100.0));
  // A real takes 8 bytes, so 44100 becomes 5512.5. The typed real source pin used in the other
  // tests passes the rate on undivided.
  EXPECT_EQ(log.Rates(), std::vector<double>{44100.0 / 8});
}

// Six sends give two values in each sink: the start, the empty buffer, the null handle and the
// integer buffer yield nothing. A three-sample buffer yields one value, its last.
TEST_F(SignalPins, FloatSinksGetTheLastSampleAndNothingForAnEmptyBuffer) {
  auto* src = a->Add(Create<TTRCVRealSourcePin>(a, a->Lock, nullptr, TTROperationEvent(), true));
  std::vector<Single> singles;
  std::vector<double> reals;
  auto* f = b->Add(Create<TCVFloatSinkPin>(b, b->Lock, [&](TCVPin*, Single v, bool) { singles.push_back(v); }));
  auto* r = b->Add(Create<TCVRealSinkPin>(b, b->Lock, [&](TCVPin*, double v, bool) { reals.push_back(v); }));
  ASSERT_TRUE(f->Connect(src));
  ASSERT_TRUE(r->Connect(src));
  src->Notify(MakeOp<TCVStartSampleRateOperation>(100.0));  // not a buffer: nothing
  src->SubmitBuffer(Reals({1.5, 2.5, 3.25}));
  src->SubmitBuffer(Reals({}));
  src->SubmitBuffer(Ref<ITRData>());
  src->SubmitBuffer(Ref<ITRData>(TTRIntegerBuffer::CreateSize(3)));  // not a real buffer
  src->SubmitBuffer(Reals({-7}));
  // These values are exact in single precision, so comparing with == is sound.
  EXPECT_EQ(singles, (std::vector<Single>{3.25f, -7.0f}));
  EXPECT_EQ(reals, (std::vector<double>{3.25, -7.0}));
}

TEST_F(SignalPins, FloatSinksGetSamplesBeyondTheSingleRangeClamped) {
  auto* src = a->Add(Create<TTRCVRealSourcePin>(a, a->Lock, nullptr, TTROperationEvent(), true));
  std::vector<Single> singles;
  auto* f = b->Add(Create<TCVFloatSinkPin>(b, b->Lock, [&](TCVPin*, Single v, bool) { singles.push_back(v); }));
  ASSERT_TRUE(f->Connect(src));
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr Single top = std::numeric_limits<Single>::max();
  // Values outside the single range, infinities included, end at the largest finite single with
  // their sign kept: 1e300 and infinity both give top. The last two rows fit the range and must
  // come through as they are.
  const struct {
    double sent;
    Single got;
  } cases[] = {{1e300, top}, {-1e300, -top}, {inf, top}, {-inf, -top}, {double{top}, top}, {-0.5, -0.5f}};
  for (const auto& c : cases) {
    // Without this the size check below would see the values of earlier cases too.
    singles.clear();
    // The tested value comes last because the sink takes the last sample; the leading 0 would show
    // up if it took the first.
    src->SubmitBuffer(Reals({0, c.sent}));
    ASSERT_EQ(singles.size(), 1u);
    EXPECT_EQ(singles[0], c.got) << "sent " << c.sent;
  }
}

// A real source, a converter to byte buffers put in by the framework, and
// sinks behind it.
TEST_F(SignalPins, AChainThroughAConverterSharesTheBufferAndReplaysTheStart) {
  TLog upstream, l1, l2, late;
  auto* src = a->Add(Create<TTRCVRealSourcePin>(a, a->Lock, nullptr, upstream.Event()));
  auto* s1 = b->Add(Create<TOnlySink<ICVTRBinaryStream>>(b, b->Lock, &l1));
  auto* s2 = b->Add(Create<TOnlySink<ICVTRBinaryStream>>(b, b->Lock, &l2));
  ASSERT_TRUE(s1->Connect(src));
  ASSERT_TRUE(s2->Connect(src));
  ASSERT_EQ(src->GetConverterCount(), 1);  // one converter serves both
  EXPECT_TRUE(dynamic_cast<TTRCVRealToBinaryFormatConverter*>(src->GetConverter(0)->Instance()));

  src->Notify(MakeOp<TCVStartSampleRateOperation>(48000.0));
  std::vector<double> data{1, 2, 3, 4};
  Ref<ITRRealBuffer> real = TTRRealBuffer::CreateData(data.data(), 4);
  // Read after the buffer is made, so that filling it does not count. The counter is static, hence
  // the comparison of two readings and not with 0.
  const std::uint64_t copies = TTRSmartBuffer::CopyCount();
  src->SubmitBuffer(Ref<ITRData>(real));
  EXPECT_EQ(TTRSmartBuffer::CopyCount(), copies);  // no data was copied
  for (TLog* l : {&l1, &l2}) {
    // The byte sinks see 48000 and not 48000 / 8 = 6000: on this path the rate is not divided by
    // the size of a real.
    EXPECT_EQ(l->Rates(), std::vector<double>{48000.0});
    ASSERT_EQ(l->Buffers().size(), 1u);
    Ref<ITRBlockBuffer> bytes;
    ASSERT_TRUE(Supports<ITRBlockBuffer>(l->Buffers()[0], bytes));
    // Four reals of 8 bytes make 32 bytes. The byte buffer is another view of the same block,
    // which the address check below confirms.
    EXPECT_EQ(bytes->GetByteSize(), 4 * sizeof(double));
    EXPECT_EQ(bytes->ByteRead(), static_cast<const void*>(real->Read()));  // the same memory
  }

  // Links to a source that already has a converter and a running stream. The start must be
  // replayed through the converter to this sink alone.
  auto* s3 = b->Add(Create<TOnlySink<ICVTRBinaryStream>>(b, b->Lock, &late));
  ASSERT_TRUE(s3->Connect(src));
  ASSERT_EQ(late.Ops.size(), 1u);
  EXPECT_EQ(late.Rates(), std::vector<double>{48000.0});
  EXPECT_EQ(l1.Rates().size(), 1u);  // the earlier sinks get no second start

  // The converter still serves two other sinks, so it must stay in place, and the stop must reach
  // just the one that left.
  s1->Disconnect();
  EXPECT_EQ(l1.Count<TCVStopOperation>(), 1);
  EXPECT_EQ(l2.Count<TCVStopOperation>(), 0);  // the sinks that stay run on
  EXPECT_EQ(late.Count<TCVStopOperation>(), 0);
  src->SubmitBuffer(Reals({5}));
  EXPECT_EQ(l1.Buffers().size(), 1u);
  // Buffers {1, 2, 3, 4} and {5} for l2. The sink that left still has one, and the late one got
  // only {5}.
  EXPECT_EQ(l2.Buffers().size(), 2u);
  EXPECT_EQ(late.Buffers().size(), 1u);

  // Upstream through the converter: from its output back to the real source.
  EXPECT_EQ(s2->Notify(MakeOp<TCVMasterPumpOperation>(b)), nrDataChanged);
  EXPECT_EQ(upstream.Count<TCVMasterPumpOperation>(), 1);
}

// A 4-byte integer and an 8-byte real cannot share memory as reals and bytes do, so this converter
// has to make a new buffer and leave the sender's as it was.
TEST_F(SignalPins, IntegerBuffersCrossTheConverterAsNewRealBuffers) {
  TLog got;
  auto* src = a->Add(Create<TTRCVIntegerSourcePin>(a, a->Lock, nullptr, TTROperationEvent()));
  auto* sink = b->Add(Create<TOnlySink<ICVTRRealStream>>(b, b->Lock, &got));
  ASSERT_TRUE(sink->Connect(src));
  ASSERT_EQ(src->GetConverterCount(), 1);
  // The largest 32-bit integer is exact in a double but not in a single, which would round it to
  // 2147483648. The check on it thus proves that conversion keeps full precision.
  std::vector<std::int32_t> v{1, -2, 2147483647};
  Ref<ITRIntegerBuffer> ints = TTRIntegerBuffer::CreateData(v.data(), 3);
  src->SubmitBuffer(Ref<ITRData>(ints));
  ASSERT_EQ(got.Buffers().size(), 1u);
  Ref<ITRRealBuffer> reals = As<ITRRealBuffer>(got.Buffers()[0]);
  ASSERT_EQ(reals->GetSize(), 3u);
  EXPECT_EQ(reals->GetItem(0), 1.0);
  EXPECT_EQ(reals->GetItem(1), -2.0);
  EXPECT_EQ(reals->GetItem(2), 2147483647.0);
  EXPECT_EQ(ints->GetItem(1), -2);  // the sender's buffer is untouched
  EXPECT_EQ(ints->GetSize(), 3u);
}

// Each buffer converter, driven at its input: buffers are converted, other
// operations go on unchanged.
TEST_F(SignalPins, BufferConvertersPassOtherOperationsOnUnchanged) {
  // One row per converter: its class, a buffer its input accepts, and the stream its output
  // offers.
  struct Case {
    TCVFormatConverterClass Class;
    Ref<ITRData> In;
    GUID OutType;
  };
  const std::vector<Case> cases = {
      {CVConverterClass<TTRCVIntToBinaryFormatConverter>(), Ref<ITRData>(TTRIntegerBuffer::CreateSize(2)),
       ICVTRBinaryStream::IID},
      {CVConverterClass<TTRCVRealToBinaryFormatConverter>(), Reals({1}), ICVTRBinaryStream::IID},
      {CVConverterClass<TTRCVComplexToBinaryFormatConverter>(), Ref<ITRData>(TTRComplexBuffer::CreateSize(2)),
       ICVTRBinaryStream::IID},
      {CVConverterClass<TTRCVIntToRealFormatConverter>(), Ref<ITRData>(TTRIntegerBuffer::CreateSize(2)),
       ICVTRRealStream::IID},
      {CVConverterClass<TTRCVRealToRealMatrixFormatConverter>(), Reals({1, 2}), ICVTRRealMatrixStream::IID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Class.Name);
    // Holds the converter for this pass of the loop. The pins taken from it below belong to it and
    // must not be used once this Ref is gone.
    Ref<ICVFormatConverter> conv(static_cast<ICVFormatConverter*>(c.Class.Create()));
    TLog got;
    TCVSinkPin* sink = nullptr;
    // The sink's stream is a template argument and must be known at compile time, so the id of the
    // row is turned into a type by branches.
    if (c.OutType == ICVTRBinaryStream::IID)
      sink = b->Add(Create<TOnlySink<ICVTRBinaryStream>>(b, b->Lock, &got));
    else if (c.OutType == ICVTRRealStream::IID)
      sink = b->Add(Create<TOnlySink<ICVTRRealStream>>(b, b->Lock, &got));
    else
      sink = b->Add(Create<TOnlySink<ICVTRRealMatrixStream>>(b, b->Lock, &got));
    TCVFormatConverter* cv = conv->Instance();
    ASSERT_TRUE(sink->Connect(cv->OutputPin()));
    // The input pin is driven directly, with no source linked, so what arrives at the sink is the
    // converter's work alone.
    TCVBasicPin* in = cv->InputPin();
    for (const OpRef& op : {MakeOp<TCVStartSampleRateOperation>(10.0), MakeOp<TCVStopOperation>(),
                            MakeOp<TCVMasterPumpOperation>(b)})
      in->DispatchData(&c.OutType, op, 0);
    // Exactly three: a new converter holds no start yet, so linking the sink added nothing to the
    // log.
    ASSERT_EQ(got.Ops.size(), 3u);
    EXPECT_TRUE(OpIs<TCVStopOperation>(got.Ops[1]));
    EXPECT_TRUE(OpIs<TCVMasterPumpOperation>(got.Ops[2]));
    EXPECT_EQ(got.Rates(), std::vector<double>{10.0});
    in->DispatchData(&c.OutType, MakeOp<TCVSuppliedBufferOperation>(c.In), 0);
    ASSERT_EQ(got.Buffers().size(), 1u);
    void* p = nullptr;
    // A successful query hands out a reference of its own, which is given back below.
    EXPECT_EQ(got.Buffers()[0]->QueryInterface(c.OutType == ICVTRBinaryStream::IID ? ITRBlockBuffer::IID
                                               : c.OutType == ICVTRRealStream::IID ? ITRRealBuffer::IID
                                                                                     : ITRRealMatrixBuffer::IID,
                                               &p),
              S_OK);
    if (p)
      static_cast<IInterface*>(p)->_Release();
    // Unlinks before the converter is released at the end of this pass; the sink itself lives on
    // in b.
    sink->Disconnect();
  }
}

TEST_F(SignalPins, ValuesBecomeTextForTheStringStream) {
  // InType is the stream the value comes in on. The output is the string stream in both rows.
  struct Case {
    TCVFormatConverterClass Class;
    GUID InType;
    OpRef Value;
    String Text;
  };
  const std::vector<Case> cases = {
      {CVConverterClass<TTRCVIntegerToStringFormatConverter>(), ICVIntegerStream::IID,
       MakeOp<TCVSuppliedIntegerOperation>(-42), "-42"},
      {CVConverterClass<TTRCVRealToStringFormatConverter>(), ICVRealStream::IID,
       MakeOp<TCVSuppliedRealOperation>(2.5), "2.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    Ref<ICVFormatConverter> conv(static_cast<ICVFormatConverter*>(c.Class.Create()));
    std::vector<String> texts;
    auto* sink = b->Add(Create<TCVStringSinkPin>(b, b->Lock, [&](TCVPin*, const String& s, bool) {
      texts.push_back(s);
    }));
    // The sink is linked to the output before the value is sent, since the text goes on during the
    // dispatch call itself.
    ASSERT_TRUE(sink->Connect(conv->Instance()->OutputPin()));
    conv->Instance()->InputPin()->DispatchData(&c.InType, c.Value, 0);
    EXPECT_EQ(texts, std::vector<String>{c.Text});
    sink->Disconnect();
  }
}

TEST_F(SignalPins, TheTableHasTheFiveBufferRowsInOrder) {
  auto rows = TRStreamTypeEntries();
  const std::vector<std::pair<GUID, Integer>> expected = {
      {ICVTRChannelStream::IID, 1}, {ICVTRBinaryStream::IID, 1}, {ICVTRRealStream::IID, 8},
      {ICVTRIntegerStream::IID, 4}, {ICVTRComplexStream::IID, 16}};
  // More rows are allowed, since others can register types of their own; the loop needs at least
  // these five before it may index them.
  ASSERT_GE(rows.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(rows[i].ID, expected[i].first) << i;
    EXPECT_EQ(rows[i].SampleSize, expected[i].second) << i;
    // The argument counts samples, not bytes; the byte sizes checked after the loop show how it
    // scales.
    Ref<ITRData> made = rows[i].CreateFunction(6);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->GetInstance() != nullptr, true);
  }
  Ref<ITRDataBuffer> block;
  ASSERT_TRUE(Supports<ITRDataBuffer>(rows[1].CreateFunction(6), block));
  EXPECT_EQ(block->GetByteSize(), 6u);
  // Six complex samples of 16 bytes give 96, where the same count in the byte row gave 6.
  ASSERT_TRUE(Supports<ITRDataBuffer>(rows[4].CreateFunction(6), block));
  EXPECT_EQ(block->GetByteSize(), 6u * 16);
}

}  // namespace
