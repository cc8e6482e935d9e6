/*
 * Checks the global registries of stream types, default handlers and type converters, the
 * broadcasts to pin listeners, the standard streams and the class tests on operations. Registry
 * entries for A and B outlive the test that made them, while listeners are taken out again before
 * the string they write to goes away. The class tests OpIs and OpAs remember their answers under a
 * count of closed libraries: one test asks repeatedly in changing order, another plants a wrong
 * answer and closes a library to see it dropped.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "pins/CVPinsBase.h"

namespace {

constexpr GUID A = GUID::Literal("{11111111-0000-0000-0000-000000000001}");
constexpr GUID B = GUID::Literal("{11111111-0000-0000-0000-000000000002}");
constexpr GUID Unregistered = GUID::Literal("{AB12CD34-0000-0000-0000-0000000000EF}");

// Only the address matters here: the registry must hand back this same function.
TCVNotifyResult SendA(TCVPin*, ICVStream*, PDataTypeID, const OpRef&, TCVNotifyState) { return nrDataChanged; }
TCVFormatConverter* MakeNone() { return nullptr; }
TCVFormatConverter* MakeOther() { return nullptr; }

TEST(StreamRegistry, RenamesInPlaceAndCreatesEntriesForHandlers) {
  // B has to be unknown to the registry at this point, or the empty name checked next would not be
  // found. Naming B later fills in this entry and keeps its place ahead of A.
  CVRegisterDefaultHandler(B, SendA);  // before its name: an entry with an empty name
  EXPECT_EQ(CVGetStreamTypeName(B), "");
  CVRegisterStream(A, "first");
  CVRegisterStream(B, "bee");
  CVRegisterStream(A, "second");
  auto types = CVStreamTypes();
  int posA = -1, posB = -1;
  for (size_t i = 0; i < types.size(); ++i) {
    if (types[i].ID == A) posA = static_cast<int>(i);
    if (types[i].ID == B) posB = static_cast<int>(i);
  }
  EXPECT_LT(posB, posA);  // B was created first, by its handler
  EXPECT_EQ(CVGetStreamTypeName(A), "second");
  EXPECT_EQ(CVGetDefaultHandler(B), &SendA);
  EXPECT_EQ(CVGetDefaultHandler(A), nullptr);
  // Two fallbacks for identifiers without an entry: the null GUID has a fixed text, and an unknown
  // one is shown as its own GUID in braces.
  EXPECT_EQ(CVGetStreamTypeName(GUID_NULL), "NIL ID");
  EXPECT_EQ(CVGetStreamTypeName(Unregistered), "{AB12CD34-0000-0000-0000-0000000000EF}");
}

TEST(ConverterRegistry, ReplacesAPairWithoutGrowing) {
  CVRegisterTypeConverter(A, B, {"TNone", MakeNone});
  // The size is taken after the first registration and compared with itself later, so converters
  // registered elsewhere do not disturb the check.
  size_t n = CVTypeConverters().size();
  CVRegisterTypeConverter(A, B, {"TOther", MakeOther});
  EXPECT_EQ(CVTypeConverters().size(), n);
  EXPECT_EQ(CVFindTypeConverter(A, B).Name, "TOther");
  // A pair has a direction: registering A to B gives nothing for B to A.
  EXPECT_FALSE(CVFindTypeConverter(B, A));
  EXPECT_EQ(CVFindConverterClassByName("TOther").Create, &MakeOther);
  // The replaced converter is gone from the search by name too, not only from the pair.
  EXPECT_FALSE(CVFindConverterClassByName("TNone"));
}

TEST(Operations, SerialNumbersGrowAndClassTestsMatchDescendants) {
  struct TTick : TCVNotifyOperation {};
  // Two levels below the base operation, so a test for TTick has to match a descendant and not
  // just the exact class.
  struct TValue : TTick {};
  OpRef a = MakeOp<TCVNotifyOperation>();
  OpRef b = MakeOp<TValue>();
  EXPECT_LT(a->Instance()->FOperationID, b->Instance()->FOperationID);
  EXPECT_TRUE(OpIs<TTick>(b));
  EXPECT_FALSE(OpIs<TTick>(a));
  // An empty reference answers false instead of being followed.
  EXPECT_FALSE(OpIs<TTick>(OpRef()));
}

// Adds its tag to the log before it may throw, so the log shows each call even when the call
// fails. Only creation and destruction are recorded; the other methods are empty because the
// interface demands them.
class ThrowingListener : public TInterfacedObject, public ICVPinListener {
public:
  FV_INTERFACES(ICVPinListener)
  explicit ThrowingListener(std::string* log, char tag, bool raise) : log_(log), tag_(tag), raise_(raise) {}
  void PinCreated(TCVBasicPin*) override { Hit(); }
  void PinDestroying(TCVBasicPin*, bool) override { Hit(); }
  void PinChanged(TCVBasicPin*) override {}
  void PinConnected(TCVBasicPin*, TCVPinObject*) override {}
  void PinDisconnecting(TCVBasicPin*, TCVPinObject*) override {}
  void PinListCreated(TCVPinList*) override {}
  void PinListDestroying(TCVPinList*) override {}
  void PinListChanged(TCVPinList*) override {}
  void PinListPinAdded(TCVPinList*, TCVBasicPin*, Integer) override {}
  void PinListPinRemoving(TCVPinList*, TCVBasicPin*, Integer) override {}
  void PinListPinsSwapped(TCVPinList*, TCVBasicPin*, Integer, Integer, TCVBasicPin*) override {}
  void GroupCreated(TCVStateDispatcher*) override {}
  void GroupDestroying(TCVStateDispatcher*, bool) override {}
  void GroupChanged(TCVStateDispatcher*) override {}

private:
  void Hit() {
    *log_ += tag_;
    if (raise_)
      throw Exception("listener failure");
  }
  // Not owned: the string must live for as long as the listener can still be called.
  std::string* log_;
  char tag_;
  bool raise_;
};

TEST(PinListeners, OrderAndSwallowedExceptions) {
  std::string log;
  Ref<ICVPinListener> a = Make<ThrowingListener, ICVPinListener>(&log, 'a', true);
  Ref<ICVPinListener> b = Make<ThrowingListener, ICVPinListener>(&log, 'b', false);
  CVAddPinListener(a);
  CVAddPinListener(b);
  // The null pin is harmless because the listener ignores its arguments. Forward order logs a then
  // b, backward order b then a, which gives abba; the first b also shows that the exception from a
  // did not end the round.
  CVBroadcast(TCVBroadcastOrder::FirstToLast, [](ICVPinListener* l) { l->PinCreated(nullptr); });
  CVBroadcast(TCVBroadcastOrder::LastToFirst, [](ICVPinListener* l) { l->PinDestroying(nullptr, false); });
  EXPECT_EQ(log, "abba");
  // The list of listeners is global and log is a local string, so a listener left behind would
  // write to a dead string at the next broadcast.
  CVRemovePinListener(a);
  CVRemovePinListener(b);
}

}  // namespace

#include "pins/CVStdOperations.h"

namespace {

// Implements the interface methods by hand instead of through a table alone, so that a test can
// switch the data stream on and off while the object lives.
class TDataOnly : public TInterfacedObject, public ICVBasicStream {
public:
  std::int32_t _AddRef() noexcept override { return AddRefImpl(); }
  std::int32_t _Release() noexcept override { return ReleaseImpl(); }
  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {
    if (iid == ICVDataStream::IID && acceptData) {
      *obj = static_cast<ICVBasicStream*>(this);
      // A successful QueryInterface hands out a counted reference, which the caller has to
      // release; the count checked at the end of the test depends on this pair.
      AddRefImpl();
      return S_OK;
    }
    // With the switch off, a request for the data stream lands here as well and finds no entry for
    // it.
    return QueryInterfaceTable<ICVBasicStream, ICVStream>(this, iid, obj);
  }
  TCVNotifyResult DispatchData(PDataTypeID, const OpRef&, TCVNotifyState) override {
    ++calls;
    return nrDataChanged;
  }
  bool acceptData = false;
  int calls = 0;
};

TEST(StandardStreams, NamesAndTheDataStreamSend) {
  CVRegisterStandardStreams();
  EXPECT_EQ(CVGetStreamTypeName(ICVStringStream::IID), "Sting");
  EXPECT_EQ(CVGetStreamTypeName(ICVClockStream::IID), "Clock");
  EXPECT_EQ(CVGetStreamTypeName(CVRangedRealStreamID), "Ranged Real");
  EXPECT_EQ(CVGetDefaultHandler(ICVDataStream::IID), &CVDataStreamSend);
  Ref<TDataOnly> h = Make<TDataOnly>();
  // The agreed type is the real stream, which the handler does not offer. The delivery further
  // down succeeds all the same, so the send asks for the data stream whatever type was agreed.
  GUID id = ICVRealStream::IID;
  EXPECT_EQ(CVDataStreamSend(nullptr, h.get(), &id, MakeOp<TCVNotifyOperation>(), 0), 0)
      << "a handler without the data stream receives nothing";
  EXPECT_EQ(h->calls, 0);
  h->acceptData = true;
  EXPECT_EQ(CVDataStreamSend(nullptr, h.get(), &id, MakeOp<TCVNotifyOperation>(), 0), nrDataChanged);
  EXPECT_EQ(h->calls, 1);
  EXPECT_EQ(h->RefCount(), 1) << "the send releases what it asked for";
}

TEST(StandardOperations, ClassTestsAndDefaults) {
  OpRef v = MakeOp<TCVSuppliedRealOperation>(2.5);
  EXPECT_TRUE(OpIs<TCVClockOperation>(v)) << "every supplied value is also a tick";
  EXPECT_TRUE(OpIs<TCVStopOperation>(MakeOp<TCVEndStopOperation>()));
  OpRef op = MakeOp<TCVPumpRequestOperation>();
  auto* req = OpAs<TCVPumpRequestOperation>(op);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->Pump, nullptr);
  EXPECT_EQ(req->PumpType, ptNone);
  EXPECT_EQ(req->PumpPriority, 0);
  EXPECT_EQ(req->DesiredRate, 0.0f);
}

// The class tests remember their answers per class: asked again, in any
// order and for classes that share ancestors, they answer as the class tree
// does, and a match gives the operation at the address of the class asked for.
TEST(StandardOperations, ClassTestsAnswerAlikeWhenAskedAgain) {
  // As the first base with virtual functions, TMark pushes the operation part of TMarkedStart away
  // from the start of the object. A cast that merely kept the address would then read a wrong
  // Mark.
  struct TMark {
    virtual ~TMark() = default;
    int Mark = 7;
  };
  struct TMarkedStart : TMark, TCVStartOperation {};
  const OpRef stop = MakeOp<TCVStopOperation>(), endStop = MakeOp<TCVEndStopOperation>(),
              start = MakeOp<TCVStartOperation>(), marked = MakeOp<TMarkedStart>(),
              real = MakeOp<TCVSuppliedRealOperation>(1.0);
  struct Row {
    const OpRef* op;
    bool stop, start, marked, clock;
  };
  const Row rows[] = {
      {&stop, true, false, false, false},  {&endStop, true, false, false, false},
      {&start, false, true, false, false}, {&marked, false, true, true, false},
      {&real, false, false, false, true},
  };
  // The factors 1, 2 and 3 share no divisor with 5, so each round visits every row once: 0 1 2 3
  // 4, then 1 3 0 2 4, then 2 0 3 1 4.
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 5; ++i) {
      // Each round visits the rows in another order.
      const Row& r = rows[(i * (round + 1) + round) % 5];
      const OpRef& op = *r.op;
      SCOPED_TRACE(testing::Message() << "round " << round << ", class " << typeid(*op->Instance()).name());
      EXPECT_EQ(OpIs<TCVStopOperation>(op), r.stop);
      // The stop flag is true for both stop rows, so the comparison with endStop picks out the one
      // that is also an end stop.
      EXPECT_EQ(OpIs<TCVEndStopOperation>(op), r.stop && op.get() == endStop.get());
      EXPECT_EQ(OpIs<TCVStartOperation>(op), r.start);
      EXPECT_EQ(OpIs<TCVClockOperation>(op), r.clock);
      EXPECT_TRUE(OpIs<TCVNotifyOperation>(op));
      TMarkedStart* m = OpAs<TMarkedStart>(op);
      EXPECT_EQ(m, dynamic_cast<TMarkedStart*>(op->Instance()));
      ASSERT_EQ(m != nullptr, r.marked);
      if (m) {
        EXPECT_EQ(m->Mark, 7);
      }
    }
}

// A closed library may leave the address of its class's identity to a class
// of a library loaded after it: the remembered answers do not outlive a
// closing. Here the start operation's class stands in for such a newcomer,
// found in the slot of classes that are stops.
TEST(StandardOperations, ClassTestsForgetTheirAnswersWhenALibraryCloses) {
  const OpRef start = MakeOp<TCVStartOperation>(), stop = MakeOp<TCVStopOperation>();
  using Answers = TCVOpClassAnswers<TCVStopOperation>;
  // Asking once fills the remembered answers and ties them to the current count of closed
  // libraries, which the next check confirms.
  ASSERT_TRUE(OpIs<TCVStopOperation>(stop));
  ASSERT_EQ(Answers::Epoch.load(), LibrariesUnloaded());
  // Any library would do, since only its closing matters.
  void* lib = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  // Plants the start operation's class in the slot for classes that are stops. Until the count
  // changes, a question about start would be answered from it with true.
  Answers::Is.store(&typeid(*start->Instance()));  // asked now, the answer would be wrong
  const unsigned before = LibrariesUnloaded();
  EXPECT_EQ(UnloadLibrary(lib), 0);
  EXPECT_EQ(LibrariesUnloaded(), before + 1);
  // The count has moved on, so the planted entry must be discarded and the class examined afresh,
  // which gives false.
  EXPECT_FALSE(OpIs<TCVStopOperation>(start));
  EXPECT_NE(Answers::Is.load(), &typeid(*start->Instance())) << "the stale answer was dropped";
  EXPECT_EQ(OpAs<TCVStopOperation>(stop), dynamic_cast<TCVStopOperation*>(stop->Instance()));
  EXPECT_FALSE(OpIs<TCVStopOperation>(start)) << "asked again under the new count";
}

}  // namespace
