/*
 * Tests the DirectShow base classes against a fake graph, a clock set by hand, fake samples and
 * peer pins. Small subclasses answer the required overrides with fixed results, so that the base
 * classes' own logic decides the outcome. Many tests walk a table of rows on one object; in the
 * lateness, render time and type tests each step builds on the state left by the one before, so
 * their order matters. Memory tests compare the count of live task memory blocks before and after.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "directshow/DSBaseClass.h"
#include "directshow/tests/DSFakes.h"

namespace {

using dsfakes::FakeGraph;
using dsfakes::SteppableClock;

// The type borrows the vector's storage: the vector must outlive it, and it must not go to
// QBDSFreeMediaType, which frees task memory.
AM_MEDIA_TYPE TypeWithBlock(const GUID& major, const GUID& format, std::vector<BYTE>& block) {
  AM_MEDIA_TYPE mt;
  DSInitMediaType(mt);
  mt.majortype = major;
  mt.formattype = format;
  mt.cbFormat = static_cast<ULONG>(block.size());
  mt.pbFormat = block.empty() ? nullptr : block.data();
  return mt;
}

// ----------------------------------------------------------------- helpers
TEST(DSHelpers, MulDiv64AgreesWith128BitArithmetic) {
  using I128 = __int128;
  // Works out (a * b + d) / c in 128 bits, rounding toward zero and saturating at the 64-bit
  // limits, as the reference for DSMulDiv64.
  auto oracle = [](Int64 a, Int64 b, Int64 c, Int64 d) -> Int64 {
    const I128 sum = I128(a) * b + d;
    const unsigned __int128 mag = sum < 0 ? -static_cast<unsigned __int128>(sum) : sum;
    // Negating in unsigned arithmetic keeps INT64_MIN defined; its magnitude 2^63 does not fit in
    // Int64.
    const UInt64 uc = c < 0 ? UInt64(0) - UInt64(c) : UInt64(c);
    const bool negative = (sum < 0) != (c < 0) && sum != 0;
    // If the upper half reaches the divisor, the quotient needs more than 64 bits. A divisor of 0
    // meets this condition too, so it saturates here and the division below is not reached.
    if ((mag >> 64) >= uc)
      return negative ? INT64_MIN : INT64_MAX;
    const unsigned __int128 q = mag / uc;
    // A magnitude of exactly 2^63 is INT64_MIN itself, so the limit and larger values share one
    // answer.
    if (negative)
      return q >= (static_cast<unsigned __int128>(1) << 63) ? INT64_MIN : -static_cast<Int64>(q);
    return q > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<Int64>(q);
  };
  // -15 / 2 is -7.5 and must become -7: the result is cut toward zero, not rounded down.
  EXPECT_EQ(-7, DSMulDiv64(-3, 5, 2, 0));
  // The product is 2^80, far beyond 64 bits, while the quotient 2^50 fits again.
  EXPECT_EQ(Int64(1) << 50, DSMulDiv64(Int64(1) << 40, Int64(1) << 40, Int64(1) << 30, 0));
  EXPECT_EQ(INT64_MAX, DSMulDiv64(5, 5, 0, 0));
  EXPECT_EQ(INT64_MIN, DSMulDiv64(-5, 5, 0, 0));
  // The fixed seed repeats the same operands on each run, so a failure can be reproduced.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const int shift = static_cast<int>(rng() % 64);
    // The random shift spreads the operands over small and large magnitudes and, being arithmetic,
    // keeps the sign. Unshifted values would nearly all be huge.
    const Int64 a = static_cast<Int64>(rng()) >> (rng() % 64);
    const Int64 b = static_cast<Int64>(rng()) >> (rng() % 64);
    Int64 c = static_cast<Int64>(rng()) >> shift;
    const Int64 d = static_cast<Int64>(rng()) >> (rng() % 64);
    // Forces a zero divisor at i = 0, 97, 194 and so on.
    if (i % 97 == 0)
      c = 0;
    ASSERT_EQ(oracle(a, b, c, d), DSMulDiv64(a, b, c, d)) << a << " " << b << " " << c << " " << d;
  }
}

TEST(DSHelpers, SmallServices) {
  // Differences are limited to 500000000 in both directions; 1234 lies inside and passes
  // unchanged.
  EXPECT_EQ(500000000, DSClampTimeDiff(600000000));
  EXPECT_EQ(-500000000, DSClampTimeDiff(-600000000000LL));
  EXPECT_EQ(1234, DSClampTimeDiff(1234));
  // The code is read from the low byte up: 4D, 50, 34, 32 are M, P, 4, 2.
  EXPECT_EQ("MP42", DSGetFOURCC(0x3234504D));
  // 0 and 3 are the bitmap compression codes BI_RGB and BI_BITFIELDS, which are answered by name
  // instead of as four characters.
  EXPECT_EQ("RGB", DSGetFOURCC(0));
  EXPECT_EQ("BITFIELDS", DSGetFOURCC(3));
  EXPECT_EQ("ab", DSLeftText("abc", 2));
  EXPECT_EQ("", DSLeftText("abc", -1));
  EXPECT_FALSE(QBDSIsFourCC(MEDIASUBTYPE_YUY2));
  EXPECT_TRUE(QBDSIsFourCC(MEDIASUBTYPE_PCM));
  EXPECT_FALSE(QBDSIsFourCC(MEDIASUBTYPE_RGB24));
  LPWSTR p = reinterpret_cast<LPWSTR>(1);
  EXPECT_EQ(S_OK, DSDupWideString(u"", &p));
  EXPECT_EQ(nullptr, p);
  EXPECT_TRUE(DSSyncTimerKillAvailable());
  AM_MEDIA_TYPE audio;
  DSInitMediaType(audio);
  audio.majortype = MEDIATYPE_Audio;
  EXPECT_EQ(1, DSGetMediaStreamDataType(audio));
  audio.majortype = MEDIATYPE_Timecode;
  EXPECT_EQ(5, DSGetMediaStreamDataType(audio));
}

TEST(DSHelpers, MediaTypeComparisonsReadOnlyTheBlocksThatExist) {
  std::vector<BYTE> b1{1, 2, 3, 4}, b2{1, 2, 3, 4}, b3{1, 2, 3, 5}, none;
  AM_MEDIA_TYPE a = TypeWithBlock(MEDIATYPE_Audio, FORMAT_WaveFormatEx, b1);
  AM_MEDIA_TYPE same = TypeWithBlock(MEDIATYPE_Audio, FORMAT_WaveFormatEx, b2);
  // The types still compare as equal below, so the sample size plays no part in the comparison.
  same.lSampleSize = 99;
  AM_MEDIA_TYPE other = TypeWithBlock(MEDIATYPE_Audio, FORMAT_WaveFormatEx, b3);
  AM_MEDIA_TYPE sizeNoBlock = TypeWithBlock(MEDIATYPE_Audio, FORMAT_WaveFormatEx, none);
  sizeNoBlock.cbFormat = 4;  // a peer's broken record
  AM_MEDIA_TYPE anyType = TypeWithBlock(GUID_NULL, GUID_NULL, none);
  EXPECT_TRUE(DSIsEqualMediaType(a, same));
  EXPECT_FALSE(DSIsEqualMediaType(a, other));
  EXPECT_FALSE(DSIsEqualMediaType(a, sizeNoBlock));
  // A size without a block does not even equal itself, because there are no bytes to compare.
  EXPECT_FALSE(DSIsEqualMediaType(sizeNoBlock, sizeNoBlock));
  // GUID_NULL in the second type acts as a wildcard, so it matches the audio type whatever its
  // block holds.
  EXPECT_TRUE(DSMatchesPartialMediaType(a, anyType));
  EXPECT_TRUE(DSMatchesPartialMediaType(a, same));
  EXPECT_FALSE(DSMatchesPartialMediaType(a, other));
  EXPECT_FALSE(DSMatchesPartialMediaType(a, sizeNoBlock));
  EXPECT_TRUE(DSIsPartialMediaType(anyType));
}

TEST(DSHelpers, CopyFreeAndDeleteKeepTaskMemoryBalanced) {
  const auto before = com::TaskMemLiveBlocks();
  std::vector<BYTE> block(18, 7);
  AM_MEDIA_TYPE src = TypeWithBlock(MEDIATYPE_Audio, FORMAT_WaveFormatEx, block);
  AM_MEDIA_TYPE copy;
  DSCopyMediaType(copy, src);
  EXPECT_NE(src.pbFormat, copy.pbFormat);
  EXPECT_TRUE(DSIsEqualMediaType(src, copy));
  QBDSFreeMediaType(copy);
  QBDSFreeMediaType(copy);  // twice frees once
  // A block with a size of 0 is freed too.
  copy.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(4));
  copy.cbFormat = 0;
  QBDSFreeMediaType(copy);
  // QBDSDeleteMediaType frees the record as well as its block, so the record has to come from task
  // memory too.
  auto* heap = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  DSCopyMediaType(*heap, src);
  QBDSDeleteMediaType(heap);
  QBDSDeleteMediaType(nullptr);
  EXPECT_EQ(before, com::TaskMemLiveBlocks());
  AM_MEDIA_TYPE broken = TypeWithBlock(MEDIATYPE_Audio, FORMAT_WaveFormatEx, block);
  // The size still says 18 while the pointer is null. Copying must fail with an assertion instead
  // of reading from null.
  broken.pbFormat = nullptr;
  EXPECT_THROW(DSCopyMediaType(copy, broken), EAssertionFailed);
}

// ------------------------------------------------------------ filter bases
class PassTransform : public TDSTransformFilter {
public:
  PassTransform() : TDSTransformFilter("pass", nullptr, GUID_NULL) {}
  HRESULT CheckInputType(const AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT CheckTransform(const AM_MEDIA_TYPE*, const AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return S_OK; }
  // No output type is offered, so the filter can be tested without negotiating a format.
  HRESULT GetOutMediaType(Integer, AM_MEDIA_TYPE*) override { return VFW_S_NO_MORE_ITEMS; }
};

TEST(DSFilter, AnswersDeclaredInterfacesAndItsPinIdentifiers) {
  Ref<IBaseFilter> filter = Make<PassTransform, IBaseFilter>();
  Ref<IMediaFilter> mf;
  // IBaseFilter inherits from IMediaFilter, yet the query is refused: interfaces must be declared
  // to be answered, and inheriting them is not enough.
  EXPECT_EQ(E_NOINTERFACE, filter->QueryInterface(IID_IMediaFilter, mf.out()));
  Ref<IPersist> persist;
  EXPECT_EQ(E_NOINTERFACE, filter->QueryInterface(IID_IPersist, persist.out()));
  struct Row {
    const char16_t* id;
    HRESULT expected;
  };
  // Identifiers are compared with case here, and the pin's name "XForm In" is not its identifier
  // "In".
  for (const Row& r : {Row{u"In", S_OK}, Row{u"Out", S_OK}, Row{u"in", VFW_E_NOT_FOUND},
                       Row{u"XForm In", VFW_E_NOT_FOUND}}) {
    SCOPED_TRACE(com::FromWide(r.id));
    Ref<IPin> pin;
    EXPECT_EQ(r.expected, filter->FindPin(r.id, reinterpret_cast<IPin**>(pin.out())));
    EXPECT_EQ(r.expected == S_OK, pin != nullptr);
  }
  Ref<IPin> in;
  ASSERT_EQ(S_OK, filter->FindPin(u"In", reinterpret_cast<IPin**>(in.out())));
  PIN_INFO info;
  ASSERT_EQ(S_OK, in->QueryPinInfo(&info));
  EXPECT_EQ(std::u16string(u"XForm In"), std::u16string(info.achName));
  EXPECT_EQ(filter.get(), info.pFilter);
  // QueryPinInfo hands out pFilter with a reference that the caller has to release.
  info.pFilter->_Release();
  LPWSTR id = nullptr;
  ASSERT_EQ(S_OK, in->QueryId(&id));
  EXPECT_EQ(std::u16string(u"In"), std::u16string(id));
  CoTaskMemFree(id);
}

TEST(DSFilter, PinEnumeratorFollowsThePinVersion) {
  Ref<PassTransform> filter(Create<PassTransform>());
  Ref<IEnumPins> e;
  ASSERT_EQ(S_OK, filter->EnumPins(reinterpret_cast<IEnumPins**>(e.out())));
  IPin* pins[2] = {};
  // Without a place for the fetched count, asking for more than one pin is invalid, as the caller
  // could not tell how many came back.
  EXPECT_EQ(E_INVALIDARG, e->Next(2, pins, nullptr));
  ULONG fetched = 9;
  ASSERT_EQ(S_OK, e->Next(1, pins, &fetched));
  EXPECT_EQ(1u, fetched);
  pins[0]->_Release();
  // Makes the enumerator outdated. Skip and Clone then refuse to work, whereas Next brings itself
  // up to date.
  filter->IncrementPinVersion();
  EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, e->Skip(1));
  Ref<IEnumPins> clone;
  EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, e->Clone(reinterpret_cast<IEnumPins**>(clone.out())));
  // Next resynchronises and never returns a pin twice.
  ASSERT_EQ(S_FALSE, e->Next(2, pins, &fetched));
  // Two pins were asked for, but one of the filter's two was delivered before the version changed,
  // so one is left and Next answers S_FALSE.
  EXPECT_EQ(1u, fetched);
  pins[0]->_Release();
  EXPECT_EQ(S_FALSE, e->Next(1, pins, &fetched));
  EXPECT_EQ(0u, fetched);
}

TEST(DSFilter, UnconnectedTransformSendsOneEndOfStreamAndStreamTimeNeedsAClock) {
  Ref<PassTransform> filter(Create<PassTransform>());
  Ref<FakeGraph> graph(Create<FakeGraph>());
  filter->JoinFilterGraph(graph.get(), u"pass");
  REFERENCE_TIME t = 0;
  EXPECT_EQ(VFW_E_NO_CLOCK, filter->StreamTime(t));
  Ref<SteppableClock> clock(Create<SteppableClock>());
  filter->SetSyncSource(clock.get());
  clock->now = 500;
  // Stream time is the clock less the start time: 500 - 200 = 300.
  EXPECT_EQ(S_OK, filter->Run(200));
  ASSERT_EQ(S_OK, filter->StreamTime(t));
  EXPECT_EQ(300, t);
  EXPECT_EQ(State_Running, filter->State());
  EXPECT_EQ(S_OK, filter->Stop());
  filter->SetSyncSource(nullptr);
  FILTER_INFO info;
  ASSERT_EQ(S_OK, filter->QueryFilterInfo(&info));
  EXPECT_EQ(std::u16string(u"pass"), std::u16string(info.achName));
  info.pGraph->_Release();
  // Leaving the graph ends the events.
  filter->JoinFilterGraph(nullptr, nullptr);
  // The call succeeds without a graph but posts nothing. The list is still empty afterwards, so
  // the run and the stop posted no event either.
  EXPECT_EQ(S_OK, filter->NotifyEvent(EC_COMPLETE, 0, 0));
  EXPECT_TRUE(graph->events.empty());
}

// ---------------------------------------------------------- video renderer
class TestVideoRenderer : public TDSBaseVideoRenderer {
public:
  // The base constructor takes its result by reference and runs before this class's members exist,
  // so a static serves. All instances share it.
  static HRESULT& Hr() {
    static HRESULT hr = S_OK;
    return hr;
  }
  TestVideoRenderer() : TDSBaseVideoRenderer(GUID_NULL, u"video", nullptr, Hr()) {}
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
  HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
  std::vector<DWORD> sleeps;
  DWORD nowMs = 0;

protected:
  // Records the wait instead of sleeping, which keeps the test fast and lets it check the length.
  void ThrottleSleep(DWORD ms) override { sleeps.push_back(ms); }
  // Render times come from nowMs, so a test sets how long a frame took.
  DWORD SystemTime() override { return nowMs; }
};

TEST(DSVideoRenderer, AFrameDueLaterWaitsForItsTime) {
  Ref<TestVideoRenderer> r(Create<TestVideoRenderer>());
  Ref<SteppableClock> clock(Create<SteppableClock>());
  r->SetSyncSource(clock.get());
  Ref<dsfakes::FakeSample> frame = dsfakes::MakeSample({1});
  struct Row {
    const char* name;
    REFERENCE_TIME now, start, stop;
    HRESULT expected;
  };
  // The display bias takes 8 ms off the stamps: a frame at 100 ms is due at 92 ms.
  for (const Row& row : {Row{"100 ms early: waits", 0, 1000000, 1400000, S_FALSE},
                         Row{"due now: drawn at once", 920000, 1000000, 1400000, S_OK},
                         Row{"a little late: drawn at once", 1000000, 1000000, 1400000, S_OK}}) {
    SCOPED_TRACE(row.name);
    // Each row must start without the frame history of the row before.
    r->ResetStreamingTimes();
    clock->Set(row.now);
    // The call also changes the stop time it is given: 1400000 comes back as 1320000, 8 ms
    // earlier.
    REFERENCE_TIME end = row.stop;
    EXPECT_EQ(row.expected, r->ShouldDrawSampleNow(frame.get(), row.start, end));
    EXPECT_EQ(row.stop - 80000, end);
  }
  r->SetSyncSource(nullptr);
}

TEST(DSVideoRenderer, LatenessAndFrameTimeStatistics) {
  Ref<TestVideoRenderer> r(Create<TestVideoRenderer>());
  struct Row {
    Integer late, frame;
    Int64 tot, sumSq, frameSum, frameSumSq;
  };
  // Beyond +-1 s counts as 0 for the first two frames and as +-1000 ms after;
  // frame times count from the fourth frame; negative ones count as 1000 ms.
  const Row rows[] = {{20000000, 400000, 0, 0, 0, 0},
                      {-20000000, 400000, 0, 0, 0, 0},
                      {20000000, 400000, 1000, 1000000, 0, 0},
                      {50000, 400000, 1005, 1000025, 40, 1600},
                      {-30000, -20000, 1002, 1000034, 1040, 1001600}};
  // The sums add up over the rows. In the fourth, 5 ms late adds 5 and 25, and a 40 ms frame adds
  // 40 and 1600. In the fifth, 3 ms early gives 1005 - 3 = 1002 and 1000025 + 9, while the
  // negative frame time adds 1000 and 1000000.
  for (const Row& row : rows) {
    SCOPED_TRACE(r->FramesDrawn());
    r->RecordFrameLateness(row.late, row.frame);
    EXPECT_EQ(row.tot, r->TotAcc());
    EXPECT_EQ(row.sumSq, r->SumSqAcc());
    EXPECT_EQ(row.frameSum, r->SumFrameTime());
    EXPECT_EQ(row.frameSumSq, r->SumSqFrameTime());
  }
  // Rendering times: an outlier above twice both the average and the last
  // one leaves the average alone.
  struct Timing {
    DWORD ms;
    Integer avg;
  };
  // An accepted time enters the average with a quarter of its weight, in 100 ns units: (3 * 25000
  // + 100000) / 4 = 43750 for the last row. The first 10 ms is itself an outlier against an
  // average and last time of 0, so the average stays 0 until the second.
  for (const Timing& t : {Timing{10, 0}, Timing{10, 25000}, Timing{100, 25000}, Timing{10, 43750}}) {
    SCOPED_TRACE(t.ms);
    r->nowMs = 1000;
    r->OnRenderStart(nullptr);
    r->nowMs = 1000 + t.ms;
    r->OnRenderEnd(nullptr);
    EXPECT_EQ(t.avg, r->RenderAvg());
  }
}

TEST(DSVideoRenderer, ThrottleFollowsTheQualityProportion) {
  Ref<TestVideoRenderer> r(Create<TestVideoRenderer>());
  struct Row {
    long proportion;
    Integer throttle;
  };
  // The nonzero rows fit 388880000 / (proportion + 167) - 330000; for 500 that is 583028 - 330000
  // = 253028. From 1000 up no throttle is expected, and negative proportions give the same value
  // as 0. At -167 the divisor of that formula would be 0.
  for (const Row& row : {Row{1000, 0}, Row{1500, 0}, Row{900, 34461}, Row{700, 118535}, Row{500, 253028},
                         Row{300, 502719}, Row{100, 1126479}, Row{0, 1998622}, Row{-167, 1998622},
                         Row{-1000, 1998622}}) {
    SCOPED_TRACE(row.proportion);
    Quality q{Famine, row.proportion, 0, 0};
    EXPECT_EQ(S_OK, r->Notify(nullptr, q));
    EXPECT_EQ(row.throttle, r->Throttle());
  }
  Quality half{Famine, 500, 0, 0};
  r->Notify(nullptr, half);
  r->ThrottleWait();
  ASSERT_EQ(1u, r->sleeps.size());
  // The throttle of 253028 is in 100 ns units, about 25.3 ms, and is cut to whole milliseconds.
  EXPECT_EQ(25u, r->sleeps[0]);
}

TEST(DSVideoRenderer, StandardDeviation) {
  Ref<TestVideoRenderer> r(Create<TestVideoRenderer>());
  Integer res = -1;
  EXPECT_EQ(S_OK, r->GetStdDev(3, &res, 1400, 60));
  EXPECT_EQ(0, res);  // no clock
  Ref<SteppableClock> clock(Create<SteppableClock>());
  r->SetSyncSource(clock.get());
  EXPECT_EQ(E_POINTER, r->GetStdDev(3, nullptr, 1400, 60));
  // The arguments are count, result, sum of squares and sum: (1400 - 60 * 60 / 3) / 2 = 100, whose
  // root is 10.
  ASSERT_EQ(S_OK, r->GetStdDev(3, &res, 1400, 60));
  EXPECT_EQ(10, res);
  // One value has no deviation; the divisor count - 1 would be 0, so the answer is 0.
  ASSERT_EQ(S_OK, r->GetStdDev(1, &res, 1400, 60));
  EXPECT_EQ(0, res);
  // The variance is 2684354560 with a root of about 51810, but 32768 is expected: the result is
  // limited for inputs this large.
  ASSERT_EQ(S_OK, r->GetStdDev(2, &res, Int64(0x50000000) * 2, 0));
  EXPECT_EQ(32768, res);
  r->SetSyncSource(nullptr);
}

TEST(DSVideoRenderer, QueriesAndPins) {
  Ref<TestVideoRenderer> r(Create<TestVideoRenderer>());
  Ref<IBaseFilter> f(static_cast<IBaseFilter*>(r.get()));
  void* obj = nullptr;
  EXPECT_EQ(E_FAIL, f->QueryInterface(IID_IQualProp, &obj));
  Ref<IQualityControl> qc;
  EXPECT_EQ(S_OK, f->QueryInterface(IID_IQualityControl, qc.out()));
  Ref<IMediaFilter> mf;
  EXPECT_EQ(E_NOINTERFACE, f->QueryInterface(IID_IMediaFilter, mf.out()));
  EXPECT_EQ(1, r->GetPinCount());
  Ref<IPin> pin;
  EXPECT_EQ(S_OK, f->FindPin(u"IN", reinterpret_cast<IPin**>(pin.out())));
  EXPECT_EQ(VFW_E_NOT_FOUND, f->FindPin(u"Input", reinterpret_cast<IPin**>(pin.out())));
  // The position object answers IMediaPosition as well as IMediaSeeking.
  Ref<IMediaPosition> pos;
  EXPECT_EQ(S_OK, f->QueryInterface(IID_IMediaPosition, pos.out()));
  Ref<IMediaSeeking> seek;
  ASSERT_EQ(S_OK, f->QueryInterface(IID_IMediaSeeking, seek.out()));
  // A rate of 0 is refused for its value, even though there is no peer to pass it to.
  EXPECT_EQ(E_INVALIDARG, seek->SetRate(0.0));
  LONGLONG cur = 0;
  EXPECT_EQ(E_NOTIMPL, seek->GetCurrentPosition(&cur));  // no peer yet
  ITypeInfo* ti = reinterpret_cast<ITypeInfo*>(1);
  // Only index 0 can name type information. Index 1 is turned down as missing, while index 0 gets
  // as far as loading the type library, which fails here.
  EXPECT_EQ(TYPE_E_ELEMENTNOTFOUND, pos->GetTypeInfo(1, 0, &ti));
  EXPECT_EQ(TYPE_E_CANTLOADLIBRARY, pos->GetTypeInfo(0, 0, &ti));
}

TEST(DSRenderer, RunWithTheInputUnconnectedCompletesAtOnce) {
  Ref<TestVideoRenderer> r(Create<TestVideoRenderer>());
  Ref<FakeGraph> graph(Create<FakeGraph>());
  r->JoinFilterGraph(graph.get(), u"video");
  EXPECT_EQ(S_OK, r->Run(0));
  FILTER_STATE s;
  EXPECT_EQ(S_OK, r->GetState(0, &s));
  EXPECT_EQ(State_Running, s);
  // No end of stream can arrive through an unconnected input, so the run itself reports
  // completion; otherwise a graph would wait for this renderer without end. The event carries the
  // filter as its IBaseFilter pointer.
  ASSERT_EQ(1u, graph->events.size());
  EXPECT_EQ(EC_COMPLETE, graph->events[0].code);
  EXPECT_EQ(reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(r.get())), graph->events[0].p2);
  r->Stop();
  // Leaving the graph says the window is gone.
  r->JoinFilterGraph(nullptr, nullptr);
  ASSERT_EQ(2u, graph->events.size());
  EXPECT_EQ(EC_WINDOW_DESTROYED, graph->events[1].code);
}


// --------------------------------------------------------------- pin base
class CurrentTypeFilter : public TDSBaseFilter {
public:
  CurrentTypeFilter() : TDSBaseFilter("current type", nullptr, GUID_NULL) {}
  Integer GetPinCount() override { return pin ? 1 : 0; }
  TDSBasePin* GetPin(Integer n) override { return n == 0 ? pin.get() : nullptr; }
  // The filter owns the pin, which in turn works with the filter's lock. Until a test sets it the
  // filter reports no pins.
  std::unique_ptr<TDSBasePin, TObjectFree> pin;
};

class CurrentTypeInPin : public TDSBaseInputPin {
public:
  CurrentTypeInPin(CurrentTypeFilter* f, HRESULT& hr) : TDSBaseInputPin("in", f, f->Lock(), hr, u"In") {}
  HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
};

// CurrentMediaType hands out a deep copy that outlives the connection and
// later type changes, and what it hands out is the caller's to free.
TEST(DSPinBase, CurrentMediaTypeIsACopyTheCallerOwns) {
  // The inner block ends before the final count, so the filter, the pin and the peer variables are
  // gone when the blocks are compared.
  const auto before = com::TaskMemLiveBlocks();
  {
    dsfakes::Unhook u;
    Ref<CurrentTypeFilter> f(Create<CurrentTypeFilter>());
    HRESULT hr = S_OK;
    auto* in = Create<CurrentTypeInPin>(f.get(), hr);
    f->pin.reset(in);
    Ref<dsfakes::PeerPin> up(Create<dsfakes::PeerPin>(PINDIR_OUTPUT));
    u.peers.push_back(up);

    AM_MEDIA_TYPE none = in->CurrentMediaType();  // unconnected: all zero
    EXPECT_EQ(GUID_NULL, none.majortype);
    EXPECT_EQ(0u, none.cbFormat);
    EXPECT_EQ(nullptr, none.pbFormat);
    // An empty type may be freed like a filled one, so callers need no check for a connection.
    QBDSFreeMediaType(none);

    AM_MEDIA_TYPE mt = dsfakes::AudioType();
    ASSERT_EQ(S_OK, in->ReceiveConnection(up.get(), &mt));
    AM_MEDIA_TYPE first = in->CurrentMediaType();
    EXPECT_TRUE(DSIsEqualMediaType(mt, first));
    // Equal contents at different addresses show that the block was copied, not shared.
    EXPECT_NE(in->AMMediaType()->pbFormat, first.pbFormat);

    // Kept after the disconnection, as the pin keeps it.
    ASSERT_EQ(S_OK, in->Disconnect());
    AM_MEDIA_TYPE kept = in->CurrentMediaType();
    EXPECT_TRUE(DSIsEqualMediaType(mt, kept));

    // A new type replaces the pin's; the copies handed out stay whole.
    AM_MEDIA_TYPE other = dsfakes::AudioType();
    other.lSampleSize = 8;
    // The channel count sits inside the format block and is what makes the types differ; the
    // changed sample size above is not compared.
    reinterpret_cast<WAVEFORMATEX*>(other.pbFormat)->nChannels = 6;
    ASSERT_EQ(S_OK, in->SetMediaType(&other));
    AM_MEDIA_TYPE now = in->CurrentMediaType();
    EXPECT_TRUE(DSIsEqualMediaType(other, now));
    EXPECT_FALSE(DSIsEqualMediaType(first, now));
    // The first copy still equals the original type, although the pin has released or replaced its
    // own block since.
    EXPECT_TRUE(DSIsEqualMediaType(mt, first));
    // The copies from the pin and the two types made by AudioType all hold blocks of their own.
    // Leaving one out would upset the count below.
    for (AM_MEDIA_TYPE* t : {&mt, &first, &kept, &other, &now})
      QBDSFreeMediaType(*t);
  }
  EXPECT_EQ(before, com::TaskMemLiveBlocks());
}
}  // namespace
