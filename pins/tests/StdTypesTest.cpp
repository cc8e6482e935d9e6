#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "pins/CVStdConverters.h"
#include "pins/CVStdTypes.h"
#include "pins/tests/PinTestKit.h"

namespace {

using pintest::TBox;

// A source of Integer (and Int64) values, as components that count have.
template <class Stream, class Op, class T>
class TTestSourcePin : public TCVStdSourcePin {
public:
  TTestSourcePin(TComponent* owner, const Ref<ICVLock>& lock) : TCVStdSourcePin(owner, lock, nullptr, {}) {
    AddType(Stream::IID, TCVSubmit::Of<&TTestSourcePin::SubmitData>(this));
  }
  void Send(T v) {
    FValue = v;
    Notify(MakeOp<Op>(v));
  }
  TCVNotifyResult SubmitData(ICVStream* h, PDataTypeID id, const OpRef& op, TCVNotifyState st) {
    return SubmitTyped(h, id, op, st, {Stream::IID}, {},
                       [this](int, const OpRef& o, bool newLink) { return newLink ? MakeOp<Op>(FValue) : o; });
  }
  T FValue{};
};
using TIntSource = TTestSourcePin<ICVIntegerStream, TCVSuppliedIntegerOperation, Integer>;
using TInt64Source = TTestSourcePin<ICVInt64Stream, TCVSuppliedInt64Operation, Int64>;

struct Got {
  double value;
  bool onConnect;
};

class StdTypesTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { rtl::InitializeUnit(CVStdTypesUnit); }
  void SetUp() override {
    form = Create<TBox>(nullptr);
    form->SetName("Form1");
    a = Create<TBox>(form);
    a->SetName("A");
    b = Create<TBox>(form);
    b->SetName("B");
    c = Create<TBox>(form);
    c->SetName("C");
  }
  void TearDown() override { form->Free(); }
  TCVRealSinkPin* RealSink(TBox* box, std::vector<Got>& log) {
    return box->Add(Create<TCVRealSinkPin>(
        box, box->Lock, TCVRealChangeEvent([&log](TCVPin*, double v, bool oc) { log.push_back({v, oc}); })));
  }
  TBox* form = nullptr;
  TBox *a = nullptr, *b = nullptr, *c = nullptr;
};

TEST_F(StdTypesTest, ANewSinkReceivesTheCurrentValueAtOnce) {
  auto* out = a->Add(Create<TCVRealSourcePin>(a, a->Lock, nullptr));
  out->SetValue(2.5);  // nobody listens yet
  std::vector<Got> log;
  auto* in = RealSink(b, log);
  ASSERT_TRUE(in->Connect(out));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].value, 2.5);
  EXPECT_TRUE(log[0].onConnect);
  EXPECT_EQ(in->Value(), 2.5);
  // Setting the same value sends nothing, Send sends it again.
  out->SetValue(2.5);
  EXPECT_EQ(log.size(), 1u);
  out->Send(2.5);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_FALSE(log[1].onConnect);
  out->SetValue(-1);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(in->Value(), -1);
}

TEST_F(StdTypesTest, ARealSourceDeliversSinglesToAFloatSinkAndRealsToARealSink) {
  auto* out = a->Add(Create<TCVRealSourcePin>(a, a->Lock, nullptr));
  out->SetValue(0.1);
  std::vector<Single> floats;
  auto* fin = b->Add(Create<TCVFloatSinkPin>(b, b->Lock, TCVFloatChangeEvent([&](TCVPin*, Single v, bool) {
                                                 floats.push_back(v);
                                               })));
  std::vector<Got> reals;
  auto* rin = RealSink(c, reals);
  ASSERT_TRUE(fin->Connect(out));
  ASSERT_TRUE(rin->Connect(out));
  EXPECT_EQ(out->GetConnectionID(fin), ICVFloatStream::IID);
  EXPECT_EQ(out->GetConnectionID(rin), ICVRealStream::IID);
  out->Send(0.3);
  ASSERT_GE(floats.size(), 2u);
  EXPECT_EQ(floats.front(), 0.1f);
  EXPECT_EQ(floats.back(), 0.3f);
  ASSERT_EQ(reals.size(), 2u);
  EXPECT_EQ(reals[0].value, 0.1);  // not rounded through a Single
  EXPECT_EQ(reals[1].value, 0.3);
}

TEST_F(StdTypesTest, ConvertersAreInsertedBetweenTypesAndSharedBySinks) {
  auto* out = a->Add(Create<TIntSource>(a, a->Lock));
  out->FValue = 7;
  std::vector<Got> first, second;
  auto* s1 = RealSink(b, first);
  auto* s2 = RealSink(c, second);
  ASSERT_TRUE(s1->Connect(out));
  ASSERT_TRUE(s2->Connect(out));
  EXPECT_EQ(out->GetConverterCount(), 1);  // the second sink reuses the converter
  ASSERT_TRUE(out->IsConnectedByConverterTo(s1));
  // The source's value crosses the converter as a plain value; the sink's
  // link to the converter's output brings the converter's last value, which
  // is the same 7 (never a stale 0).
  ASSERT_FALSE(first.empty());
  EXPECT_FALSE(first.front().onConnect);
  EXPECT_EQ(first.front().value, 7);
  for (auto& g : first)
    EXPECT_EQ(g.value, 7);
  EXPECT_EQ(s1->Value(), 7);
  EXPECT_EQ(s2->Value(), 7);
  first.clear();
  second.clear();
  out->Send(-3);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0].value, -3);
  EXPECT_EQ(s2->Value(), -3);
  // Operations other than values pass through unchanged.
  int stops = 0;
  s1->OnPinDispatchEvent = [&](TCVBasicPin*, PDataTypeID, const OpRef& op, TCVNotifyState, bool&) {
    stops += OpIs<TCVStopOperation>(op);
    return TCVNotifyResult(0);
  };
  out->Notify(MakeOp<TCVStopOperation>());
  EXPECT_EQ(stops, 1);
}

// What one sink saw: the values as text, in order.
using Seen = std::vector<std::string>;

class StdTypesLinkUpdate : public ::testing::Test {
protected:
  static void SetUpTestSuite() { rtl::InitializeUnit(CVStdTypesUnit); }
  void SetUp() override {
    form = Create<TBox>(nullptr);
    form->SetName("Form1");
    for (int i = 0; i < 4; ++i) {
      boxes.push_back(Create<TBox>(form));
      boxes.back()->SetName(String("B") + std::to_string(i));
    }
  }
  void TearDown() override { form->Free(); }

public:
  TCVBasicSinkPin* RealSink(TBox* box, Seen& seen) {
    return box->Add(Create<TCVRealSinkPin>(box, box->Lock, TCVRealChangeEvent([&seen](TCVPin*, double v, bool) {
                                             seen.push_back(std::to_string(v));
                                           })));
  }
  TCVBasicSinkPin* FloatSink(TBox* box, Seen& seen) {
    return box->Add(Create<TCVFloatSinkPin>(box, box->Lock, TCVFloatChangeEvent([&seen](TCVPin*, Single v, bool) {
                                              seen.push_back(std::to_string(double(v)));
                                            })));
  }
  TCVBasicSinkPin* StringSink(TBox* box, Seen& seen) {
    return box->Add(Create<TCVStringSinkPin>(box, box->Lock,
                                             TCVStringChangeEvent([&seen](TCVPin*, const String& v, bool) {
                                               seen.push_back("'" + std::string(v) + "'");
                                             })));
  }
  TCVBasicSinkPin* IntSink(TBox* box, Seen& seen) {
    return box->Add(Create<TCVIntegerSinkPin>(box, box->Lock, TCVIntegerChangeEvent([&seen](TCVPin*, Integer v, bool) {
                                                seen.push_back(std::to_string(v));
                                              })));
  }

  TBox* form = nullptr;
  std::vector<TBox*> boxes;
};

// Linking a sink brings that sink up to date once; the sinks linked before
// receive nothing again, whether each is reached directly or through a
// converter, and a later value reaches every sink once.
TEST_F(StdTypesLinkUpdate, ALinkUpdatesOnlyTheNewSinkAndOnlyOnce) {
  using SinkMaker = TCVBasicSinkPin* (StdTypesLinkUpdate::*)(TBox*, Seen&);
  struct Case {
    const char* name;
    bool realSource;  // else an Integer source
    SinkMaker first, second;
    const char *firstValue, *secondValue;  // what the link brings
  };
  const Case cases[] = {
      {"real: real direct, then string by converter", true, &StdTypesLinkUpdate::RealSink,
       &StdTypesLinkUpdate::StringSink, "2.500000", "'2.5'"},
      {"real: string by converter, then real direct", true, &StdTypesLinkUpdate::StringSink,
       &StdTypesLinkUpdate::RealSink, "'2.5'", "2.500000"},
      {"real: float direct, then string by converter", true, &StdTypesLinkUpdate::FloatSink,
       &StdTypesLinkUpdate::StringSink, "2.500000", "'2.5'"},
      {"int: int direct, then real by converter", false, &StdTypesLinkUpdate::IntSink,
       &StdTypesLinkUpdate::RealSink, "7", "7.000000"},
      {"int: real by converter, then int direct", false, &StdTypesLinkUpdate::RealSink,
       &StdTypesLinkUpdate::IntSink, "7.000000", "7"},
      {"int: real by converter, then string by another", false, &StdTypesLinkUpdate::RealSink,
       &StdTypesLinkUpdate::StringSink, "7.000000", "'7'"},
      {"int: real by converter, then real sharing it", false, &StdTypesLinkUpdate::RealSink,
       &StdTypesLinkUpdate::RealSink, "7.000000", "7.000000"},
      {"int: float by converter, then real sharing it", false, &StdTypesLinkUpdate::FloatSink,
       &StdTypesLinkUpdate::RealSink, "7.000000", "7.000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBox* src = Create<TBox>(form);
    TCVSourcePin* out;
    std::function<void()> send;
    if (c.realSource) {
      auto* r = src->Add(Create<TCVRealSourcePin>(src, src->Lock, nullptr));
      r->SetValue(2.5);
      send = [r] { r->Send(-4); };
      out = r;
    } else {
      auto* n = src->Add(Create<TIntSource>(src, src->Lock));
      n->FValue = 7;
      send = [n] { n->Send(-4); };
      out = n;
    }
    Seen one, two;
    TCVBasicSinkPin* s1 = (this->*c.first)(boxes[0], one);
    TCVBasicSinkPin* s2 = (this->*c.second)(boxes[1], two);
    ASSERT_TRUE(s1->Connect(out));
    EXPECT_EQ(one, Seen{c.firstValue});
    ASSERT_TRUE(s2->Connect(out));
    EXPECT_EQ(one, Seen{c.firstValue}) << "the first sink got the value again";
    EXPECT_EQ(two, Seen{c.secondValue});
    one.clear();
    two.clear();
    send();
    EXPECT_EQ(one.size(), 1u);
    EXPECT_EQ(two.size(), 1u);
    s1->Connect(nullptr);
    s2->Connect(nullptr);
    src->Free();
  }
}

TEST_F(StdTypesTest, StringConvertersWriteFullDecimalAndFifteenDigitText) {
  String got;
  auto sink = [&](TBox* box) {
    return box->Add(
        Create<TCVStringSinkPin>(box, box->Lock, TCVStringChangeEvent([&](TCVPin*, const String& v, bool) { got = v; })));
  };
  auto* i32 = a->Add(Create<TIntSource>(a, a->Lock));
  auto* i64 = a->Add(Create<TInt64Source>(a, a->Lock));
  auto* f = a->Add(Create<TCVFloatSourcePin>(a, a->Lock, nullptr));
  auto* s1 = sink(b);
  auto* s2 = sink(b);
  auto* s3 = sink(c);
  ASSERT_TRUE(s1->Connect(i32));
  ASSERT_TRUE(s2->Connect(i64));
  ASSERT_TRUE(s3->Connect(f));
  i32->Send(std::numeric_limits<Integer>::min());
  EXPECT_EQ(got, "-2147483648");
  i64->Send(std::numeric_limits<Int64>::min());
  EXPECT_EQ(got, "-9223372036854775808");
  f->Send(0.1f);
  EXPECT_EQ(got, "0.100000001490116");  // the Single's own digits, not the text of one tenth
}

TEST_F(StdTypesTest, RangedValuesConvertAndARangeAloneGoesNowhere) {
  struct TRangedIntSource : TCVStdSourcePin {
    TRangedIntSource(TComponent* o, const Ref<ICVLock>& l) : TCVStdSourcePin(o, l, nullptr, {}) {
      AddType(ICVIntRangedStream::IID, TCVSubmit::Of<&TRangedIntSource::SubmitData>(this));
    }
    TCVNotifyResult SubmitData(ICVStream* h, PDataTypeID id, const OpRef& op, TCVNotifyState st) {
      return SubmitTyped(h, id, op, st, {ICVIntRangedStream::IID}, {},
                         [](int, const OpRef& o, bool newLink) { return newLink ? OpRef() : o; });
    }
  };
  auto* out = a->Add(Create<TRangedIntSource>(a, a->Lock));
  int ops = 0;
  auto* in = b->Add(Create<TCVRealSinkPin>(b, b->Lock, TCVRealChangeEvent([&](TCVPin*, double, bool) { ++ops; }),
                                           TCVPinDispatchEvent([&](TCVBasicPin*, PDataTypeID, const OpRef&,
                                                                   TCVNotifyState, bool&) {
                                             ++ops;
                                             return TCVNotifyResult(0);
                                           })));
  // A ranged real sink of our own: the "Ranged Real" type.
  struct TRangedRealSink : TCVStdSinkPin {
    using TCVStdSinkPin::TCVStdSinkPin;
    bool ImplementsStream(const GUID& id) const override { return id == CVRangedRealStreamID; }
    TCVNotifyResult DispatchData(PDataTypeID, const OpRef& op, TCVNotifyState) override {
      if (auto* r = OpAs<TCVSuppliedRealValueRangeOperation>(op))
        Last = {r->Value, r->Min, r->Max};
      else if (OpIs<TCVSuppliedOperation>(op))
        ++Others;
      return 0;
    }
    std::vector<double> Last;
    int Others = 0;
  };
  auto* ranged = c->Add(Create<TRangedRealSink>(c, c->Lock, TCVPinDispatchEvent()));
  ASSERT_TRUE(ranged->Connect(out));
  EXPECT_EQ(out->GetConverterCount(), 1);
  int othersAtLink = ranged->Others;  // the converter output's own value on the new link
  out->Notify(MakeOp<TCVSuppliedIntValueRangeOperation>(5, 0, 10));
  EXPECT_EQ(ranged->Last, (std::vector<double>{5, 0, 10}));
  out->Notify(MakeOp<TCVSuppliedIntRangeOperation>(1, 2));
  EXPECT_EQ(ranged->Others, othersAtLink);  // a range alone is not passed on
  out->Notify(MakeOp<TCVSuppliedIntegerOperation>(4));  // a value alone: a Single
  EXPECT_EQ(ranged->Others, othersAtLink + 1);
  EXPECT_EQ(ops, 0);
  (void)in;
}

TEST_F(StdTypesTest, RangedSinksReportTheStoredRangeForAValueAlone) {
  struct Call {
    Int64 v, mn, mx;
    bool filled;
  };
  std::vector<Call> calls;
  std::vector<std::pair<Int64, Int64>> ranges;
  auto* in = b->Add(Create<TCVInt64AndRangedSinkPin>(
      b, b->Lock,
      TCVInt64ValueRangeChangeEvent([&](TCVPin*, Int64 v, Int64 mn, Int64 mx, bool filled, bool) {
        calls.push_back({v, mn, mx, filled});
      }),
      TCVInt64RangeChangeEvent([&](TCVPin*, Int64 mn, Int64 mx, bool) { ranges.push_back({mn, mx}); })));
  TCVNotifyState st = 0;
  GUID id = ICVInt64RangedStream::IID;
  in->DispatchData(&id, MakeOp<TCVSuppliedInt64ValueRangeOperation>(5, -10, 10), st);
  in->DispatchData(&id, MakeOp<TCVSuppliedInt64RangeOperation>(0, 100), st);
  in->DispatchData(&id, MakeOp<TCVSuppliedInt64Operation>(42), st);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].filled);
  EXPECT_EQ(calls[1].v, 42);
  EXPECT_EQ(calls[1].mn, 0);
  EXPECT_EQ(calls[1].mx, 100);
  EXPECT_FALSE(calls[1].filled);
  EXPECT_EQ(ranges, (std::vector<std::pair<Int64, Int64>>{{0, 100}}));
  EXPECT_EQ(in->Value(), 42);
}

TEST_F(StdTypesTest, AClockSinkTicksOnEveryValueOfAStandardSource) {
  auto* out = a->Add(Create<TCVRealSourcePin>(a, a->Lock, nullptr));
  int ticks = 0;
  auto* clk = b->Add(Create<TCVClockSinkPin>(b, b->Lock, TCVClockEvent([&](TCVPin* p) { ++ticks; })));
  ASSERT_TRUE(clk->Connect(out));
  EXPECT_EQ(out->GetConnectionID(clk), ICVClockStream::IID);
  int atLink = ticks;
  out->Send(1);
  out->Send(2);
  out->Clock();
  EXPECT_EQ(ticks, atLink + 3);
}

TEST_F(StdTypesTest, AHandledNotificationSuppressesEveryDeliveryIncludingTheInitialValue) {
  auto* out = a->Add(Create<TCVFloatSourcePin>(a, a->Lock, nullptr));
  out->SetValue(3);
  int seen = 0;
  out->PinNotificationEvent = [&](ICVBasicStream*, PDataTypeID, const OpRef&, TCVNotifyState, bool& handled) {
    ++seen;
    return TCVNotifyResult(0);  // Handled stays True
  };
  std::vector<Single> got;
  auto* in = b->Add(
      Create<TCVFloatSinkPin>(b, b->Lock, TCVFloatChangeEvent([&](TCVPin*, Single v, bool) { got.push_back(v); })));
  ASSERT_TRUE(in->Connect(out));
  out->Send(4);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(seen, 2);
  out->PinNotificationEvent = [](ICVBasicStream*, PDataTypeID, const OpRef&, TCVNotifyState, bool& handled) {
    handled = false;
    return TCVNotifyResult(0);
  };
  out->Send(5);
  EXPECT_EQ(got, std::vector<Single>{5});
}

TEST_F(StdTypesTest, DisconnectingTellsTheStandardSource) {
  std::vector<TCVBasicPin*> gone;
  auto* out = a->Add(Create<TCVStringSourcePin>(a, a->Lock, nullptr, TCVPinEvent([&](TCVBasicPin* p) {
                                                  gone.push_back(p);
                                                })));
  auto* in = b->Add(Create<TCVStringSinkPin>(b, b->Lock, TCVStringChangeEvent()));
  ASSERT_TRUE(in->Connect(out));
  out->Disconnect();
  EXPECT_EQ(in->GetSourcePin(), nullptr);
  EXPECT_EQ(gone, std::vector<TCVBasicPin*>{in});
}

TEST(StdTypesRegistry, TheUnitRegistersStreamsBeforeTheElevenConverters) {
  rtl::InitializeUnit(CVStdTypesUnit);
  EXPECT_EQ(CVGetStreamTypeName(ICVStringStream::IID), "Sting");
  EXPECT_EQ(CVGetStreamTypeName(CVRangedRealStreamID), "Ranged Real");
  auto conv = CVTypeConverters();
  std::vector<String> names;
  for (auto& c : conv)
    if (c.ConverterClass.Name.rfind("TCV", 0) == 0 && c.ConverterClass.Name.find("FormatConverter") != String::npos)
      names.push_back(c.ConverterClass.Name);
  ASSERT_GE(names.size(), 11u);
  EXPECT_EQ(names.front(), "TCVIntToFloatFormatConverter");
  EXPECT_TRUE(CVFindTypeConverter(ICVInt64RangedStream::IID, CVRangedRealStreamID));
  // Every class makes both pins, and frees them with itself.
  for (auto& name : names) {
    auto cls = CVFindConverterClassByName(name);
    ASSERT_TRUE(cls) << name;
    TCVFormatConverter* f = cls.Create();
    Ref<ICVFormatConverter> hold(f);
    EXPECT_NE(f->InputPin(), nullptr) << name;
    EXPECT_NE(f->OutputPin(), nullptr) << name;
  }
}

}  // namespace

namespace {

TEST_F(StdTypesTest, BoolStatePinsShareOneValueInTheirGroup) {
  std::vector<std::pair<bool, bool>> gotB;
  auto* pa = a->Add(Create<TCVBoolStatePin>(a, a->Lock, TCVBoolChangeEvent()));
  auto* pb = b->Add(Create<TCVBoolStatePin>(
      b, b->Lock, TCVBoolChangeEvent([&](TCVPin*, bool v, bool oc) { gotB.push_back({v, oc}); })));
  ASSERT_TRUE(pa->Connect(pb));
  gotB.clear();
  pa->Send(true);
  ASSERT_FALSE(gotB.empty());
  EXPECT_EQ(gotB.back(), (std::pair<bool, bool>{true, false}));
  EXPECT_TRUE(pa->Value());  // what the group sends is the sender's value too
  EXPECT_TRUE(pb->Value());
  // A Boolean sink joining the group is brought up to date.
  std::vector<std::pair<bool, bool>> gotC;
  auto* sc = c->Add(Create<TCVBoolSinkPin>(c, c->Lock, TCVBoolChangeEvent([&](TCVPin*, bool v, bool oc) {
                                             gotC.push_back({v, oc});
                                           })));
  ASSERT_TRUE(sc->Connect(pa));
  ASSERT_FALSE(gotC.empty());
  EXPECT_TRUE(gotC.back().first);
  EXPECT_TRUE(sc->Value());
}

TEST(StdTypesTimeRange, PositionsMapOntoTheTimeRangeWithoutOverflow) {
  constexpr Int64 lo = std::numeric_limits<Int64>::min(), hi = std::numeric_limits<Int64>::max();
  struct Case {
    Int64 v, mn, mx;
    TDateTime t0, t1, expect;
  };
  const Case cases[] = {
      {5, 0, 10, 1.0, 2.0, 1.5},
      {7, 7, 7, 3.25, 9.0, 3.25},    // equal limits: the minimum time
      {hi, lo, hi, 0.0, 1.0, 1.0},   // differences beyond Int64
      {lo, lo, hi, 0.0, 1.0, 0.0},
      {0, lo, hi, 0.0, 2.0, 1.0},
      {hi, 0, 1, 0.0, 1e6, 9.2e18 / 86400000.0},  // the offset is clamped
  };
  for (const Case& k : cases) {
    TDateTime t = CVInt64ToTimeInRange(k.v, k.mn, k.mx, k.t0, k.t1);
    EXPECT_TRUE(std::isfinite(t));
    EXPECT_NEAR(t, k.expect, 1e-9 * std::max(1.0, std::abs(k.expect))) << k.v << " in " << k.mn << ".." << k.mx;
  }
  // To the nearest millisecond.
  EXPECT_DOUBLE_EQ(CVInt64ToTimeInRange(1, 0, 3, 0.0, 1.0 / 86400.0), 333.0 / 86400000.0);
}

TEST_F(StdTypesTest, ATimeRangedStatePinGivesDateTimeSinksTheMappedTime) {
  std::vector<TDateTime> times;
  auto* pos = a->Add(Create<TCVInt64TimeRangedStatePin>(a, a->Lock, TCVInt64DateTimeValueRangeChangeEvent()));
  pos->SubmitValueRange(3, 3, 3, 40000.5, 40001.0);  // equal limits: the minimum time
  auto* when = b->Add(Create<TCVDateTimeSinkPin>(
      b, b->Lock, TCVDateTimeChangeEvent([&](TCVPin*, TDateTime v, bool) { times.push_back(v); })));
  ASSERT_TRUE(when->Connect(pos));
  ASSERT_FALSE(times.empty());
  EXPECT_DOUBLE_EQ(times.back(), 40000.5);
  // Another position pin in the group follows values and ranges.
  struct Seen {
    Int64 v, mn, mx;
    bool filled;
  };
  std::vector<Seen> seen;
  auto* other = c->Add(Create<TCVInt64TimeRangedStatePin>(
      c, c->Lock,
      TCVInt64DateTimeValueRangeChangeEvent([&](TCVPin*, Int64 v, Int64 mn, Int64 mx, TDateTime, TDateTime,
                                                bool filled, bool) { seen.push_back({v, mn, mx, filled}); })));
  ASSERT_TRUE(other->Connect(pos));
  seen.clear();
  pos->SubmitValueRange(50, 0, 100, 0.0, 1.0);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().v, 50);
  EXPECT_EQ(seen.back().mx, 100);
  EXPECT_TRUE(seen.back().filled);
  EXPECT_EQ(other->Value(), 50);
  EXPECT_DOUBLE_EQ(pos->CurrentTime(), 0.5);
}

}  // namespace

namespace {
// A 64-bit value alone (no range) crosses the ranged converter as the Single
// nearest to it: rounding it to a Real first would round some values twice,
// to the wrong neighbour.
TEST_F(StdTypesTest, ARanged64BitValueAloneBecomesTheNearestSingle) {
  struct TRanged64Source : TCVStdSourcePin {
    TRanged64Source(TComponent* o, const Ref<ICVLock>& l) : TCVStdSourcePin(o, l, nullptr, {}) {
      AddType(ICVInt64RangedStream::IID, TCVSubmit::Of<&TRanged64Source::SubmitData>(this));
    }
    TCVNotifyResult SubmitData(ICVStream* h, PDataTypeID id, const OpRef& op, TCVNotifyState st) {
      return SubmitTyped(h, id, op, st, {ICVInt64RangedStream::IID}, {},
                         [](int, const OpRef& o, bool newLink) { return newLink ? OpRef() : o; });
    }
  };
  struct TSingles : TCVStdSinkPin {
    using TCVStdSinkPin::TCVStdSinkPin;
    bool ImplementsStream(const GUID& id) const override { return id == CVRangedRealStreamID; }
    TCVNotifyResult DispatchData(PDataTypeID, const OpRef& op, TCVNotifyState) override {
      if (auto* s = OpAs<TCVSuppliedSingleOperation>(op))
        Got.push_back(s->Value);
      return 0;
    }
    std::vector<Single> Got;
  };
  auto* out = a->Add(Create<TRanged64Source>(a, a->Lock));
  auto* in = c->Add(Create<TSingles>(c, c->Lock, TCVPinDispatchEvent()));
  ASSERT_TRUE(in->Connect(out));
  ASSERT_EQ(out->GetConverterCount(), 1);
  const Int64 twice = (Int64(1) << 60) + (Int64(1) << 36) + 1;  // a Real midway between two Singles
  for (Int64 v : {Int64(7), twice, -twice, std::numeric_limits<Int64>::max()}) {
    SCOPED_TRACE(v);
    in->Got.clear();
    out->Notify(MakeOp<TCVSuppliedInt64Operation>(v));
    ASSERT_EQ(in->Got.size(), 1u);
    EXPECT_EQ(static_cast<double>(in->Got[0]), static_cast<double>(static_cast<Single>(v)));
  }
}
}  // namespace

namespace {
// A member that leaves its group, or is freed, while the group delivers a
// value (here from another member's change event) receives nothing more of
// that delivery.
TEST_F(StdTypesTest, AGroupMemberFreedOrUnlinkedDuringADeliveryReceivesNoMore) {
  enum class Step { Unlink, Free };
  for (Step step : {Step::Unlink, Step::Free}) {
    SCOPED_TRACE(step == Step::Unlink ? "unlinked" : "freed");
    TBox* d = Create<TBox>(form);
    std::vector<bool> gotD;
    TCVBoolStatePin* pd = nullptr;
    auto* pa = a->Add(Create<TCVBoolStatePin>(a, a->Lock, TCVBoolChangeEvent()));
    auto* pb = b->Add(Create<TCVBoolStatePin>(b, b->Lock, TCVBoolChangeEvent([&](TCVPin*, bool, bool oc) {
                                                if (oc || !pd)
                                                  return;
                                                if (step == Step::Unlink) {
                                                  pd->Disconnect();
                                                } else {
                                                  d->Free();
                                                  d = nullptr;
                                                }
                                                pd = nullptr;
                                              })));
    pd = d->Add(Create<TCVBoolStatePin>(
        d, d->Lock, TCVBoolChangeEvent([&](TCVPin*, bool v, bool oc) { gotD.push_back(v); })));
    ASSERT_TRUE(pa->Connect(pb));
    ASSERT_TRUE(pd->Connect(pa));
    ASSERT_EQ(pa->Dispatcher()->GetPinCount(), 3);
    ASSERT_EQ(pa->Dispatcher()->GetPin(2), pd);  // delivered to after pb
    gotD.clear();
    pa->Send(true);
    EXPECT_TRUE(gotD.empty());
    EXPECT_EQ(pa->Dispatcher()->GetPinCount(), 2);
    pa->Disconnect();
    if (d)
      d->Free();
  }
}
}  // namespace

namespace {
// A pin that joins a group is brought up to date by the members in turn; one
// that its change event frees meanwhile sends nothing more.
TEST_F(StdTypesTest, AGroupMemberFreedWhileANewMemberIsBroughtUpToDateSendsNoMore) {
  TBox* d = Create<TBox>(form);
  auto* pa = a->Add(Create<TCVBoolStatePin>(a, a->Lock, TCVBoolChangeEvent()));
  auto* pd = d->Add(Create<TCVBoolStatePin>(d, d->Lock, TCVBoolChangeEvent()));
  ASSERT_TRUE(pa->Connect(pd));
  pa->Send(true);
  std::vector<bool> gotC;
  auto* pc = c->Add(Create<TCVBoolStatePin>(c, c->Lock, TCVBoolChangeEvent([&](TCVPin*, bool v, bool oc) {
                                              gotC.push_back(v);
                                              if (oc && d) {
                                                std::exchange(d, nullptr)->Free();
                                              }
                                            })));
  ASSERT_TRUE(pc->Connect(pa));
  EXPECT_EQ(d, nullptr);
  ASSERT_FALSE(gotC.empty());
  for (bool v : gotC)
    EXPECT_TRUE(v);
  EXPECT_TRUE(pc->Value());
  EXPECT_EQ(pa->Dispatcher(), pc->Dispatcher());
  pa->Disconnect();
}
}  // namespace

namespace {
// Every sink that reaches a group through a converter is a member of its own
// (the converter's input pin is its link): a second sink of the same type
// joins as the first did, and keeps receiving when the first leaves.
TEST_F(StdTypesTest, SinksThatNeedAConverterJoinOneGroupEachThroughItsOwn) {
  auto* pos = a->Add(Create<TCVInt64TimeRangedStatePin>(a, a->Lock, TCVInt64DateTimeValueRangeChangeEvent()));
  pos->SetValue(3);
  std::vector<Single> got[2];
  TCVFloatSinkPin* sinks[2];
  TBox* boxes[2] = {b, c};
  for (int k = 0; k < 2; ++k)
    sinks[k] = boxes[k]->Add(Create<TCVFloatSinkPin>(
        boxes[k], boxes[k]->Lock, TCVFloatChangeEvent([&got, k](TCVPin*, Single v, bool) { got[k].push_back(v); })));
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(sinks[k]->Connect(pos));
    EXPECT_EQ(sinks[k]->Dispatcher(), pos->Dispatcher());
    ASSERT_FALSE(got[k].empty());
    EXPECT_EQ(got[k].back(), 3.0f);
  }
  ASSERT_EQ(pos->Dispatcher()->GetPinCount(), 3);
  EXPECT_EQ(pos->Dispatcher()->FormatConverters().size(), 2u);
  pos->SetValue(7);
  for (auto& g : got) {
    ASSERT_FALSE(g.empty());
    EXPECT_EQ(g.back(), 7.0f);
  }
  sinks[0]->Disconnect();
  got[1].clear();
  pos->SetValue(9);
  EXPECT_EQ(got[1], std::vector<Single>{9.0f});
  pos->Disconnect();
}
}  // namespace

namespace {
// A pin that ends tells every pin; the converter input through which a sink
// was in the group of the pin that linked it then leaves the group, and the
// group lets its converter go. The converter may not end while its input is
// still being told.
TEST_F(StdTypesTest, AGroupPinThatLinkedASinkThroughAConverterMayBeFreed) {
  TBox* x = Create<TBox>(form);
  auto* pos = x->Add(Create<TCVInt64TimeRangedStatePin>(x, x->Lock, TCVInt64DateTimeValueRangeChangeEvent()));
  auto* other = b->Add(Create<TCVInt64TimeRangedStatePin>(b, b->Lock, TCVInt64DateTimeValueRangeChangeEvent()));
  std::vector<Single> got;
  auto* f = c->Add(Create<TCVFloatSinkPin>(c, c->Lock, TCVFloatChangeEvent([&](TCVPin*, Single v, bool) {
                                             got.push_back(v);
                                           })));
  ASSERT_TRUE(other->Connect(pos));
  ASSERT_TRUE(f->Connect(pos));
  ASSERT_EQ(pos->Dispatcher()->GetPinCount(), 3);
  const Integer pins = CVPinCount();
  x->Free();
  // The sink was linked to the pin that ended: it is unlinked, and its
  // converter ended with its two pins.
  EXPECT_EQ(f->Dispatcher(), nullptr);
  EXPECT_EQ(f->GetSourcePin(), nullptr);
  EXPECT_EQ(CVPinCount(), pins - 3);
  got.clear();
  other->SetValue(4);
  EXPECT_TRUE(got.empty());
}
}  // namespace

namespace {
// A pin's disconnect event may free the pin it is told about, or another
// linked pin: the unlinking goes on with the pins that are left.
// A sink with a disconnect event, as stream sinks have.
struct TEventSink : TCVRealSinkPin {
  TEventSink(TComponent* o, const Ref<ICVLock>& l, TCVPinEvent e)
      : TCVRealSinkPin(o, l, TCVRealChangeEvent()), OnDisconnect(std::move(e)) {}
  void BeforeDisconnectFrom(TCVBasicPin* APin) override {
    if (OnDisconnect)
      OnDisconnect(APin);
  }
  TCVPinEvent OnDisconnect;
};

TEST_F(StdTypesTest, ADisconnectEventMayFreeALinkedPin) {
  enum class Kind { SourceSinks, StateGroup, SinkSource };
  for (Kind kind : {Kind::SourceSinks, Kind::StateGroup, Kind::SinkSource}) {
    SCOPED_TRACE(kind == Kind::SourceSinks ? "sinks of a source"
                 : kind == Kind::StateGroup ? "members of a group"
                                            : "source of a sink");
    TBox* x = Create<TBox>(form);
    TBox* y = Create<TBox>(form);
    TBox* z = Create<TBox>(form);
    // Told of its first peer, the pin x holds frees the component of a peer:
    // of the one it is told about (a source unlinks its last sink first), or
    // of one still to come (a group tells its members in order).
    TBox* victim = kind == Kind::SinkSource ? y : z;
    TCVPinEvent onDisconnect = [&](TCVBasicPin*) {
      if (victim)
        std::exchange(victim, nullptr)->Free();
    };
    TCVBasicPin* pin;
    if (kind == Kind::SourceSinks) {
      auto* src = x->Add(Create<TCVRealSourcePin>(x, x->Lock, Ref<ICVLock>(), onDisconnect));
      ASSERT_TRUE(y->Add(Create<TCVRealSinkPin>(y, y->Lock, TCVRealChangeEvent()))->Connect(src));
      ASSERT_TRUE(z->Add(Create<TCVRealSinkPin>(z, z->Lock, TCVRealChangeEvent()))->Connect(src));
      pin = src;
    } else if (kind == Kind::StateGroup) {
      auto* state = x->Add(Create<TCVBoolStatePin>(x, x->Lock, TCVBoolChangeEvent(), onDisconnect));
      ASSERT_TRUE(y->Add(Create<TCVBoolStatePin>(y, y->Lock, TCVBoolChangeEvent()))->Connect(state));
      ASSERT_TRUE(z->Add(Create<TCVBoolStatePin>(z, z->Lock, TCVBoolChangeEvent()))->Connect(state));
      pin = state;
    } else {
      auto* src = y->Add(Create<TCVRealSourcePin>(y, y->Lock, Ref<ICVLock>(), TCVPinEvent()));
      auto* sink = x->Add(Create<TEventSink>(x, x->Lock, onDisconnect));
      ASSERT_TRUE(sink->Connect(src));
      pin = sink;
    }
    TBox* freed = victim;
    pin->Disconnect();
    EXPECT_EQ(victim, nullptr);
    EXPECT_FALSE(pin->IsConnected());
    x->Free();
    for (TBox* box : {y, z})
      if (box != freed)
        box->Free();
  }
}
}  // namespace

namespace {
// Events of one link attempt may free pins that the attempt still has to ask
// or hand over: those are skipped, not called.
// A sink that refuses one pin, so that every member of a group holding that
// pin turns it down in turn.
struct TRefusingSink : TCVBoolSinkPin {
  TRefusingSink(TComponent* o, const Ref<ICVLock>& l) : TCVBoolSinkPin(o, l, TCVBoolChangeEvent()) {}
  bool CanConnectToInt(TCVBasicPin* p, bool useConverters, TCVFormatConverterClass* conv) override {
    return p != Refused && TCVBoolSinkPin::CanConnectToInt(p, useConverters, conv);
  }
  TCVBasicPin* Refused = nullptr;
};

TEST_F(StdTypesTest, ASinkJoiningAGroupSkipsMembersFreedByTheirEvents) {
  // Members x, y, z, w; y's change event frees z's component while the sink
  // asks x, and w makes every member refuse the sink.
  TBox* x = Create<TBox>(form);
  TBox* y = Create<TBox>(form);
  TBox* z = Create<TBox>(form);
  TBox* w = Create<TBox>(form);
  TBox* victim = z;
  auto* first = x->Add(Create<TCVBoolStatePin>(x, x->Lock, TCVBoolChangeEvent()));
  auto* freeing = y->Add(Create<TCVBoolStatePin>(y, y->Lock, TCVBoolChangeEvent()));
  ASSERT_TRUE(freeing->Connect(first));
  ASSERT_TRUE(z->Add(Create<TCVBoolStatePin>(z, z->Lock, TCVBoolChangeEvent()))->Connect(first));
  auto* refused = w->Add(Create<TCVBoolStatePin>(w, w->Lock, TCVBoolChangeEvent()));
  ASSERT_TRUE(refused->Connect(first));
  freeing->OnDataChange = [&](TCVPin*, bool, bool) {
    if (victim)
      std::exchange(victim, nullptr)->Free();
  };
  auto* sink = a->Add(Create<TRefusingSink>(a, a->Lock));
  sink->Refused = refused;
  TCVStateGroupHold g(first);
  ASSERT_TRUE(g);
  EXPECT_FALSE(sink->ConnectToState(g.get()));
  EXPECT_EQ(victim, nullptr);
  EXPECT_EQ(g->GetPinCount(), 3);
  EXPECT_FALSE(sink->IsConnected());
}

TEST_F(StdTypesTest, APlaceholderHandsOverOnlyTheSinksThatAreLeft) {
  // Sinks x and y link to a placeholder source; handed over last first, y's
  // first value frees x before its turn.
  TCVBasicPin* ph = Create<TCVUnloadedPin>(form, ptSource, "Form1.Gone.Out", "Form1.Gone.Out", "x");
  TBox* x = Create<TBox>(form);
  TBox* y = Create<TBox>(form);
  TBox* victim = x;
  auto* first = x->Add(Create<TCVRealSinkPin>(x, x->Lock, TCVRealChangeEvent()));
  auto* freeing = y->Add(Create<TCVRealSinkPin>(y, y->Lock, TCVRealChangeEvent([&](TCVPin*, double, bool) {
                                                  if (victim)
                                                    std::exchange(victim, nullptr)->Free();
                                                })));
  ASSERT_TRUE(first->Connect(ph));
  ASSERT_TRUE(freeing->Connect(ph));
  auto* out = a->Add(Create<TCVRealSourcePin>(a, a->Lock, nullptr));
  static_cast<TCVUnloadedPin*>(ph)->PopulatePinAndDestroy(out);
  EXPECT_EQ(victim, nullptr);
  ASSERT_EQ(out->GetSinkCount(), 1);
  EXPECT_EQ(out->GetSink(0), freeing);
  EXPECT_EQ(freeing->GetSourcePin(), out);
}
}  // namespace
