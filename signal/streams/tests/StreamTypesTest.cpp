// Buffer stream types: the shared send function, the operations that carry
// buffers and rates, the stream-type table and what the unit registers.
#include <gtest/gtest.h>

#include <algorithm>

#include "pins/CVStdTypes.h"
#include "signal/buffers/TRRealBuffer.h"
#include "signal/streams/TRStreamTypes.h"

namespace {

// Other tests of this executable may end every unit: start ours in each test.
void Ready() { rtl::InitializeUnit(TRStreamTypesUnit); }

// A receiving stream that implements I (and so answers I's parents, as a pin
// does) and records deliveries.
template <class I>
class TRecorder : public TInterfacedObject, public I {
public:
  // The ids given here decide what the stream admits to. A test can leave one out to play a
  // handler that lacks that interface.
  explicit TRecorder(std::vector<GUID> answers) : answers_(std::move(answers)) {}
  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {
    if (iid != IInterface::IID && std::find(answers_.begin(), answers_.end(), iid) == answers_.end()) {
      *obj = nullptr;
      return E_NOINTERFACE;
    }
    *obj = static_cast<I*>(this);
    // The caller receives a reference of its own and has to release it.
    AddRefImpl();
    return S_OK;
  }
  std::int32_t _AddRef() noexcept override { return AddRefImpl(); }
  std::int32_t _Release() noexcept override { return ReleaseImpl(); }
  // Returns nrDataChanged, so a result of 0 from the send function means that it did not deliver.
  TCVNotifyResult DispatchData(PDataTypeID, const OpRef& Operation, TCVNotifyState State) override {
    Received.push_back(Operation);
    return nrDataChanged;
  }
  std::vector<OpRef> Received;

private:
  std::vector<GUID> answers_;
};

// The Ref holds the recorder. Tests pass raw pointers to the send function, so the Ref must stay
// in scope meanwhile.
template <class I>
Ref<TRecorder<I>> MakeRecorder(std::vector<GUID> answers) {
  return Ref<TRecorder<I>>(Create<TRecorder<I>>(std::move(answers)));
}

// The parents that a typed buffer stream also answers for, from the channel stream up to the base.
const std::vector<GUID> kChain = {ICVTRChannelStream::IID, ICVTRGenericStream::IID, ICVDataStream::IID,
                                  ICVBasicStream::IID, ICVStream::IID};
// Works on a copy, so kChain stays the same for the next caller.
std::vector<GUID> With(const GUID& id) {
  auto v = kChain;
  v.push_back(id);
  return v;
}

TEST(TRSendFunction, SampleRateIsDividedByTheElementSizeOfTheTypedStream) {
  Ready();
  const OpRef start = MakeOp<TCVStartSampleRateOperation>(44100.0);
  auto real = MakeRecorder<ICVTRRealStream>(With(ICVTRRealStream::IID));
  auto integer = MakeRecorder<ICVTRIntegerStream>(With(ICVTRIntegerStream::IID));
  // Admits to the generic stream and no typed one, so there is no element size to divide by.
  auto generic = MakeRecorder<ICVTRGenericStream>({ICVTRGenericStream::IID});
  // The same id goes with the three handlers. The divisor must therefore come from the interface
  // the handler answers to: the integer stream gets 44100 / 4 = 11025 although the id says real.
  const GUID id = ICVTRRealStream::IID;
  // The flag same tells whether the very operation sent arrives, or a new one made for the divided
  // rate.
  struct Case {
    ICVStream* handler;
    std::vector<OpRef>* received;
    double rate;
    bool same;
  } cases[] = {
      {static_cast<ICVTRRealStream*>(real.get()), &real->Received, 5512.5, false},
      {static_cast<ICVTRIntegerStream*>(integer.get()), &integer->Received, 11025, false},
      {static_cast<ICVTRGenericStream*>(generic.get()), &generic->Received, 44100, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DefaultTRChannelNotificationHandler(nullptr, c.handler, &id, start, 0), nrDataChanged);
    ASSERT_EQ(c.received->size(), 1u);
    auto* got = OpAs<TCVStartSampleRateOperation>(c.received->front());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->SampleRate, c.rate);
    EXPECT_EQ(c.received->front() == start, c.same);
  }
  // Other operations pass unchanged; a new link gets nothing.
  const OpRef stop = MakeOp<TCVStopOperation>();
  DefaultTRChannelNotificationHandler(nullptr, static_cast<ICVTRRealStream*>(real.get()), &id, stop, 0);
  EXPECT_EQ(real->Received.back(), stop);
  // The result 0 and the unchanged count below show that a stop marked as a new link is held back,
  // although the handler would accept it.
  EXPECT_EQ(DefaultTRChannelNotificationHandler(nullptr, static_cast<ICVTRRealStream*>(real.get()), &id, stop,
                                                nsNewLink),
            0);
  // The start from the loop and the first stop.
  EXPECT_EQ(real->Received.size(), 2u);
  // A handler without the signal line's interface gets nothing.
  auto plain = MakeRecorder<ICVRealStream>({ICVRealStream::IID, ICVDataStream::IID});
  // This recorder answers for the real value stream and the data stream but not for the generic
  // buffer stream, so the operation is not delivered.
  EXPECT_EQ(DefaultTRChannelNotificationHandler(nullptr, static_cast<ICVRealStream*>(plain.get()), &id, stop, 0), 0);
  EXPECT_TRUE(plain->Received.empty());
}

TEST(TRSendFunction, RegisteredForTheBufferTypes) {
  Ready();
  const GUID with[] = {ICVTRBinaryStream::IID,  ICVTRRealStream::IID,    ICVTRIntegerStream::IID,
                       ICVTRComplexStream::IID, ICVTRStringStream::IID,  ICVTRChannelStream::IID,
                       TRPairedBuffersStreamID, ICVTRRealMatrixStream::IID};
  for (const GUID& id : with)
    EXPECT_EQ(CVGetDefaultHandler(id), &DefaultTRChannelNotificationHandler) << CVGetStreamTypeName(id);
  // These two types are named by the unit too, but must not use the shared send function.
  EXPECT_NE(CVGetDefaultHandler(TRUniversalBufferStreamID), &DefaultTRChannelNotificationHandler);
  EXPECT_NE(CVGetDefaultHandler(TRUserControlStreamID), &DefaultTRChannelNotificationHandler);
  EXPECT_EQ(CVGetStreamTypeName(TRUniversalBufferStreamID), "TR Universal buffer");
  EXPECT_EQ(CVGetStreamTypeName(ICVTRChannelStream::IID), "TR Generic buffer");
  EXPECT_EQ(CVGetStreamTypeName(TRUserControlStreamID), "User control");
}

TEST(TRSuppliedBuffer, CarriesItsOwnHandleOnTheSameData) {
  Ready();
  Ref<ITRRealBuffer> buffer = TTRRealBuffer::CreateSize(4);
  buffer->SetValue(2.5);
  auto op = MakeOp<TCVSuppliedBufferOperation>(Ref<ITRData>(buffer));
  auto* supplied = OpAs<TCVSuppliedBufferOperation>(op);
  ASSERT_NE(supplied, nullptr);
  // OpIs looks at parents as well: a supplied buffer is also a clock operation.
  EXPECT_TRUE(OpIs<TCVClockOperation>(op));
  Ref<ITRRealBuffer> carried = As<ITRRealBuffer>(supplied->Buffer);
  EXPECT_NE(carried.get(), buffer.get());          // a handle of its own
  EXPECT_EQ(carried->Read(), buffer->Read());      // on the same data
  // Drops the sender's handle while the operation still has its own. Reading 2.5 afterwards shows
  // that the data is held by the remaining handles and not by the first one.
  buffer = nullptr;                                // the sender lets go
  EXPECT_EQ(carried->GetItem(3), 2.5);             // the data lives on
  // A null buffer is accepted; the operation is made all the same.
  EXPECT_EQ(MakeOp<TCVSuppliedBufferOperation>(Ref<ITRData>()).get() != nullptr, true);
  auto internal = MakeOp<TCVInternalBufferOperation>(true, Ref<ITRData>(TTRRealBuffer::CreateSize(1)));
  EXPECT_TRUE(OpIs<TCVSuppliedBufferOperation>(internal));
}

TEST(TRStreamTypeTable, ASecondRegistrationKeepsTheSizeAndTakesTheFunctions) {
  Ready();
  // An id of the test's own, so the rows that other code relies on are not changed. The row is not
  // removed afterwards.
  const GUID id = GUID::Literal("{11111111-2222-3333-4444-555555555555}");
  // Neither lambda captures anything, so both convert to the plain function pointers that the
  // table stores and that the check below compares.
  auto create1 = [](Integer) { return Ref<ITRData>(); };
  auto create2 = [](Integer n) { return Ref<ITRData>(TTRRealBuffer::CreateSize(static_cast<Cardinal>(n))); };
  TRRegisterStreamTypeEntry(id, 8, create1, nullptr);
  // Differs from the first call in both size and function: the row must keep 8, not 2, and switch
  // to create2.
  TRRegisterStreamTypeEntry(id, 2, create2, nullptr);
  TTRCVStreamTypeEntry row;
  ASSERT_TRUE(TRFindStreamTypeEntry(id, row));
  EXPECT_EQ(row.SampleSize, 8);
  EXPECT_EQ(row.CreateFunction, static_cast<TTRCVCreateBufferFunction>(create2));
  auto rows = TRStreamTypeEntries();
  // The second registration updates the row in place instead of adding another.
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [&](const auto& r) { return r.ID == id; }), 1);

  ASSERT_TRUE(TRFindStreamTypeEntry(ICVTRRealStream::IID, row));
  EXPECT_EQ(row.SampleSize, 8);
  Ref<ITRData> made = row.CreateFunction(5);
  EXPECT_EQ(As<ITRRealBuffer>(made)->GetSize(), 5u);
  // The count is signed, but a buffer size is not. A negative count must raise a range error and
  // not wrap to a huge size.
  EXPECT_THROW(row.CreateFunction(-1), ERangeError);
}

}  // namespace
