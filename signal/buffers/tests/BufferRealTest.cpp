// The real buffer: element access, arithmetic, reductions and their edge cases.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "rtl/SysUtils.h"

#include "signal/buffers/TRRealBuffer.h"

namespace {

using V = std::vector<double>;

// Operands are made with B and results read with Values; Copies reports how often a call had to
// duplicate a shared block.
class BufferReal : public ::testing::Test {
protected:
  void SetUp() override { rtl::InitializeUnit(TRSimpleDataBufferUnit); }
  static Ref<ITRRealBuffer> B(const V& v) { return TTRRealBuffer::CreateData(v.data(), static_cast<Cardinal>(v.size())); }
  // Reading through Read leaves the sharing between handles untouched, so this can be called
  // between two copy checks.
  static V Values(const Ref<ITRRealBuffer>& b) { return V(b->Read(), b->Read() + b->GetSize()); }
  template <class F>
  static std::uint64_t Copies(F&& fn) {
    // The running total covers all buffers, so the value before the call has to be subtracted.
    auto before = TTRSmartBuffer::CopyCount();
    fn();
    return TTRSmartBuffer::CopyCount() - before;
  }
};

TEST_F(BufferReal, ElementAccessIsChecked) {
  auto b = B({1, 2, 3});
  EXPECT_EQ(b->GetItem(2), 3);
  // The negative index is converted to unsigned in the message and reads 4294967295.
  for (Integer i : {-1, 3, 1000}) {
    try {
      b->GetItem(i);
      FAIL() << i;
    } catch (const ERangeError& e) {
      EXPECT_EQ(e.Message, Format("Index out of range = %u", {static_cast<Cardinal>(i)}));
    }
    EXPECT_THROW(b->SetItem(i, 0), ERangeError);
  }
  EXPECT_EQ(Values(b), (V{1, 2, 3}));
  // With no elements, index 0 is already out of range.
  auto empty = TTRRealBuffer::Create();
  EXPECT_EQ(empty->GetSize(), 0u);
  EXPECT_THROW(empty->GetItem(0), ERangeError);
}

// The tail of the longer x is kept, and surplus operand values are ignored. Division follows a
// zero rule instead of giving infinity or NaN: 1 / 0 is 1e15, -1 / 0 is -1e14 and 0 / 0 is 0. The
// two limits differ in size as well as in sign.
TEST_F(BufferReal, TwoBufferOperationsWorkOverTheShorterLength) {
  struct Case {
    const char* name;
    void (ITRRealBuffer::*op)(const Ref<ITRRealBuffer>&);
    V x, r, expect;
  } cases[] = {
      {"Add 5 into 3", &ITRRealBuffer::Add, {1, 2, 3}, {10, 20, 30, 40, 50}, {11, 22, 33}},
      {"Add 3 into 5", &ITRRealBuffer::Add, {1, 2, 3, 4, 5}, {10, 20, 30}, {11, 22, 33, 4, 5}},
      {"Subtract", &ITRRealBuffer::Subtract, {5, 5}, {1, 2, 3}, {4, 3}},
      {"Multiply", &ITRRealBuffer::Multiply, {2, 3, 4}, {2, 2}, {4, 6, 4}},
      {"Divide zero rule", &ITRRealBuffer::Divide, {1, -1, 0, 4}, {0, 0, 0, 2}, {1e15, -1e14, 0, 2}},
      {"Divide by empty", &ITRRealBuffer::Divide, {1, 2}, {}, {1, 2}},
  };
  for (auto& c : cases) {
    auto x = B(c.x);
    ((*x).*c.op)(B(c.r));
    EXPECT_EQ(Values(x), c.expect) << c.name;
  }
}

// The divisor is the very block being written: the zero rule must still find
// the zero divisors, alone or with another owner of the data.
TEST_F(BufferReal, DividingByItselfKeepsTheZeroRule) {
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "alone");
    auto x = B({0, 2, -3, 0});
    // The empty reference in the other case leaves x as the only owner, so the division can run in
    // its own block.
    Ref<ITRData> other = shared ? x->MakeCopy() : Ref<ITRData>();
    x->Divide(x);
    // 2 / 2 and -3 / -3 give 1, and both 0 / 0 elements give 0 by the zero rule.
    EXPECT_EQ(Values(x), (V{0, 1, 1, 0}));
  }
}

// Constants that change nothing, including a divisor of 0, must not separate a shared block; the
// others cost exactly one copy.
TEST_F(BufferReal, NeutralConstantsKeepTheBufferShared) {
  struct Case {
    const char* name;
    void (ITRRealBuffer::*op)(double);
    double value;
    std::uint64_t copies;
    V expect;
  } cases[] = {
      {"DivideValue 0", &ITRRealBuffer::DivideValue, 0, 0, {2, 4}},
      {"DivideValue 1", &ITRRealBuffer::DivideValue, 1, 0, {2, 4}},
      {"MultiplyValue 1", &ITRRealBuffer::MultiplyValue, 1, 0, {2, 4}},
      {"AddValue 0", &ITRRealBuffer::AddValue, 0, 0, {2, 4}},
      {"SubtractValue 0", &ITRRealBuffer::SubtractValue, 0, 0, {2, 4}},
      {"DivideValue 2", &ITRRealBuffer::DivideValue, 2, 1, {1, 2}},
      {"AddValue 1", &ITRRealBuffer::AddValue, 1, 1, {3, 5}},
      {"SetValue", &ITRRealBuffer::SetValue, 7, 1, {7, 7}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = B({2, 4});
    // Keeping this reference alive is what makes the block shared during the measured call.
    Ref<ITRData> other = a->MakeCopy();
    EXPECT_EQ(Copies([&] { ((*a).*c.op)(c.value); }), c.copies);
    EXPECT_EQ(Values(a), c.expect);
    EXPECT_EQ(Values(As<ITRRealBuffer>(other)), (V{2, 4})) << "the other owner keeps its data";
  }
}

TEST_F(BufferReal, NormalizeWorksInPlaceAndRejectedFactorsKeepTheData) {
  auto a = B({1, 3, 5});
  Ref<ITRRealBuffer> other = As<ITRRealBuffer>(a->MakeCopy());
  // The first argument is subtracted and the second divides: (1 - 1) / 2 = 0, (3 - 1) / 2 = 1 and
  // (5 - 1) / 2 = 2.
  a->Normalize(1, 2);
  EXPECT_EQ(Values(a), (V{0, 1, 2}));
  EXPECT_EQ(Values(other), (V{1, 3, 5}));
  auto alone = B({1, 3, 5});
  alone->Normalize(1, 2);
  EXPECT_EQ(Values(alone), (V{0, 1, 2}));
  // Three divisors must be refused: zero, a denormal whose reciprocal of about 1e320 overflows a
  // double, and NaN. Both forms of the operation then leave the target as it was.
  for (double bad : {0.0, 1e-320, std::nan("")}) {
    SCOPED_TRACE(bad);
    auto c = B({1, 3, 5});
    c->Normalize(0, bad);
    EXPECT_EQ(Values(c), (V{1, 3, 5}));
    auto d = B({9, 9});
    d->NormalizeFrom(B({1, 2}), 0, bad);
    EXPECT_EQ(Values(d), (V{9, 9}));
  }
}

TEST_F(BufferReal, FromOperationsUseTheShorterSource) {
  auto d = B({-1, -2, -3});
  d->AbsFrom(B({-4, 5}));
  EXPECT_EQ(d->GetItem(0), 4);
  EXPECT_EQ(d->GetItem(1), 5);
  auto t = B({0, 0, 0});
  // Values above 5 are cut to 5: 9 becomes 5, and 1 stays. With ttLessThan below, values under the
  // limit are raised to it, so -5 becomes 0.
  t->ThresholdFrom(B({1, 9}), 5, ttGreaterThan);
  EXPECT_EQ(t->GetItem(0), 1);
  EXPECT_EQ(t->GetItem(1), 5);
  auto in = B({-5, 3});
  in->Threshold(0, ttLessThan);
  EXPECT_EQ(Values(in), (V{0, 3}));
  auto ac = B({0, 0, 0, 0});
  ac->AutoCorr(B({1, 2}), actNormal);  // reads only the 2 source values
  // Lag 0 is 1*1 + 2*2 = 5, and lag 1 on the next line is 1*2 = 2.
  EXPECT_EQ(ac->GetItem(0), 5);
  EXPECT_EQ(ac->GetItem(1), 2);
}

// A shorter source writes only the first elements: the rest keep their values
// whether or not another handle shares the data (the other keeps all of its).
TEST_F(BufferReal, FromOperationsKeepTheElementsBeyondAShorterSource) {
  using Op = void (*)(ITRRealBuffer&, const Ref<ITRRealBuffer>&);
  struct Case {
    const char* name;
    Op op;
    // For NormalizeFrom this is (4 - 2) / 2 = 1, for ThresholdFrom 4 raised to 5, and for AutoCorr
    // 16 + 81 = 97.
    double first;  // element 0 after the operation on the source (4, 9)
  } cases[] = {
      {"AbsFrom", [](ITRRealBuffer& d, const Ref<ITRRealBuffer>& s) { d.AbsFrom(s); }, 4},
      {"SqrFrom", [](ITRRealBuffer& d, const Ref<ITRRealBuffer>& s) { d.SqrFrom(s); }, 16},
      {"SqrtFrom", [](ITRRealBuffer& d, const Ref<ITRRealBuffer>& s) { d.SqrtFrom(s); }, 2},
      {"ExpFrom", [](ITRRealBuffer& d, const Ref<ITRRealBuffer>& s) { d.ExpFrom(s); }, std::exp(4.0)},
      {"LnFrom", [](ITRRealBuffer& d, const Ref<ITRRealBuffer>& s) { d.LnFrom(s); }, std::log(4.0)},
      {"NormalizeFrom", [](ITRRealBuffer& d, const Ref<ITRRealBuffer>& s) { d.NormalizeFrom(s, 2, 2); }, 1},
      {"ThresholdFrom", [](ITRRealBuffer& d, const Ref<ITRRealBuffer>& s) { d.ThresholdFrom(s, 5, ttLessThan); }, 5},
      {"AutoCorr", [](ITRRealBuffer& d, const Ref<ITRRealBuffer>& s) { d.AutoCorr(s, actNormal); }, 97},
  };
  // All six values are negative and different, so a tail that was cleared, shifted or overwritten
  // would be noticed.
  const V before{-1, -2, -3, -4, -5, -6};
  for (const auto& c : cases)
    for (bool shared : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (shared ? ", shared" : ", alone"));
      auto d = B(before);
      Ref<ITRData> other = shared ? d->MakeCopy() : Ref<ITRData>();
      c.op(*d, B({4, 9}));
      // Fatal, because the raw reads below go up to element 5.
      ASSERT_EQ(d->GetSize(), 6u);
      // Tolerates a few units in the last place, which the exponential and logarithm rows may
      // need; the tail below is compared exactly.
      EXPECT_DOUBLE_EQ(d->GetItem(0), c.first);
      EXPECT_EQ(V(d->Read() + 2, d->Read() + 6), V(before.begin() + 2, before.end()));
      if (shared) {
        EXPECT_EQ(Values(As<ITRRealBuffer>(other)), before);
      }
    }
}

TEST_F(BufferReal, CorrelationOfABufferWithItselfReadsTheSourceFirst) {
  // The result goes over the buffer whose values are still being read: each
  // lag must see the source as it was, on the direct and on the FFT path.
  V x(700);
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<double>(i % 7) - 2.5;
  // The short and the long length are there to reach both ways of computing.
  for (std::size_t n : {std::size_t{3}, x.size()}) {
    SCOPED_TRACE(n);
    const V src(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n));
    for (TTRAutoCorrType kind : {actNormal, actBiased, actUnbiased}) {
      // The expected result comes from the same operation with source and target in separate
      // buffers. The comparison is exact, so both calls must go through the same arithmetic.
      auto fresh = B(V(n, 0));
      fresh->AutoCorr(B(src), kind);
      auto self = B(src);
      self->AutoCorr(self, kind);
      EXPECT_EQ(Values(self), Values(fresh)) << "AutoCorr " << kind;
    }
    for (Integer lag : {-2, 0, 1}) {
      // The source in reverse order serves as the other operand, so the two inputs of CrossCorr
      // are not the same data.
      auto other = B(V(src.rbegin(), src.rend()));
      auto fresh = B(V(n, 0));
      fresh->CrossCorr(B(src), other, lag);
      // The target is first the left operand and then, in second, the right one, since either
      // could be overwritten while still needed.
      auto first = B(src);
      first->CrossCorr(first, other, lag);
      EXPECT_EQ(Values(first), Values(fresh)) << "CrossCorr first " << lag;
      auto second = B(src);
      fresh->CrossCorr(other, B(src), lag);
      second->CrossCorr(other, second, lag);
      EXPECT_EQ(Values(second), Values(fresh)) << "CrossCorr second " << lag;
    }
  }
  // Worked by hand: 1*1 + 2*2 = 5 for lag 0 and 1*2 = 2 for lag 1.
  auto tiny = B({1, 2});
  tiny->AutoCorr(tiny, actNormal);
  EXPECT_EQ(Values(tiny), (V{5, 2}));
}

// The sample standard deviation of data far from zero (a DC offset) against
// the deviations from the mean in long double.
TEST_F(BufferReal, StdDevOfDataFarFromZero) {
  // A wave of height 1 on an offset of 1e9. Its squares are near 1e18, where neighbouring doubles
  // lie 128 apart, so subtracting the squared mean from the mean square would lose the whole
  // variance.
  V sine;
  for (int i = 0; i < 4800; ++i)
    sine.push_back(1e9 + std::sin(i * 0.01));
  // Moving the data must not change the deviation: these are the values of the last case, lowered
  // by 3e11.
  V shifted;
  for (double x : {2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0})
    shifted.push_back(x - 3e11);
  // The squares of 1e200 reach 1e400, beyond the range of a double, so the method cannot simply
  // sum them. The reference needs a long double with a wider exponent for this case.
  const V cases[] = {{1e12 + 1, 1e12 + 2, 1e12 + 3}, sine, shifted, {1e200, 2e200, -1e200}, {2, 4, 4, 4, 5, 5, 7, 9}};
  for (const V& v : cases) {
    long double mean = 0, q = 0;
    for (double x : v)
      mean += x;
    mean /= v.size();
    for (double x : v)
      q += (x - mean) * (x - mean);
    // The divisor is n - 1. For the last case the mean is 5 and the squares sum to 32, so the
    // result is the root of 32 / 7, about 2.138.
    const double want = static_cast<double>(std::sqrt(q / (v.size() - 1)));
    // The tolerance is relative, since the results range from about 1 to about 1e200.
    EXPECT_NEAR(B(v)->StdDev(), want, 1e-12 * want) << v.size() << " values from " << v[0];
  }
}

TEST_F(BufferReal, ReductionsOfEmptyBuffersAndRangesGiveZero) {
  auto e = TTRRealBuffer::Create();
  auto one = B({4});
  // Starts at 7 so that the 0 expected later proves that GetMaxIndex writes the index even for an
  // empty buffer.
  Integer idx = 7;
  EXPECT_EQ(e->Mean(), 0);
  EXPECT_EQ(e->StdDev(), 0);
  // A single value would make the divisor n - 1 zero; the result is defined as 0.
  EXPECT_EQ(one->StdDev(), 0);
  EXPECT_EQ(e->Dot(B({1, 2})), 0);
  EXPECT_EQ(e->Norm(B({1, 2}), ntL2Norm), 0);
  EXPECT_EQ(e->GetMinValue(), 0);
  EXPECT_EQ(e->GetMaxIndex(idx), 0);
  EXPECT_EQ(idx, 0);
  // Both range ends are inclusive and clamped: -5 to 100 over three values becomes 0 to 2, and a
  // start of 9 becomes the last index. An inverted range gives 0. In the restricted forms a first
  // element of DBL_MAX or -DBL_MAX gives 0 even though ordinary values follow, while a DBL_MAX
  // further on is skipped, so {1, DBL_MAX, 3} gives 3.
  struct Case {
    const char* name;
    double (ITRRealBuffer::*op)(Integer, Integer);
    V data;
    Integer from, to;
    double expect;
  } cases[] = {
      {"GetMin clamps", &ITRRealBuffer::GetMin, {3, 1, 2}, -5, 100, 1},
      {"GetMax clamps", &ITRRealBuffer::GetMax, {3, 1, 2}, 1, 100, 2},
      {"GetMin empty buffer", &ITRRealBuffer::GetMin, {}, 0, 5, 0},
      {"GetMax empty buffer", &ITRRealBuffer::GetMax, {}, -1, 0, 0},
      {"GetMin inverted", &ITRRealBuffer::GetMin, {3, 1, 2}, 2, 1, 0},
      {"GetMax begin past the end reads the last", &ITRRealBuffer::GetMax, {3, 1, 2}, 9, 9, 2},
      {"MinRestricted sentinel", &ITRRealBuffer::GetMinRestricted, {DBL_MAX, 5, 7}, 0, 3, 0},
      {"MaxRestricted sentinel", &ITRRealBuffer::GetMaxRestricted, {-DBL_MAX, -5, -7}, 0, 3, 0},
      {"MaxRestricted skips", &ITRRealBuffer::GetMaxRestricted, {1, DBL_MAX, 3}, 0, 3, 3},
      {"MinRestricted empty", &ITRRealBuffer::GetMinRestricted, {}, 0, 3, 0},
  };
  for (auto& c : cases) {
    auto b = c.data.empty() ? TTRRealBuffer::Create() : B(c.data);
    EXPECT_EQ(((*b).*c.op)(c.from, c.to), c.expect) << c.name;
  }
  // The value is returned and its position is written to idx: 2 is found at index 1.
  EXPECT_EQ(B({4, 2, 9})->GetMinIndex(idx), 2);
  EXPECT_EQ(idx, 1);
}

TEST_F(BufferReal, NormReadsOnlyWhatBothHoldAndSharesNothing) {
  auto a = B({1, 2, 3});
  Ref<ITRData> share = a->MakeCopy();
  auto src = B({0, 0});
  // |1 - 0| + |2 - 0| = 3; the third element has no partner and is left out. Norm only reads, so
  // the shared block must not be copied.
  EXPECT_EQ(Copies([&] { EXPECT_EQ(a->Norm(src, ntL1Norm), 3); }), 0u);
  EXPECT_EQ(a->Read(), As<ITRRealBuffer>(share)->Read());
}

TEST_F(BufferReal, ConversionsAndConstructors) {
  std::int16_t s[2];
  // 70000.4 rounds to 70000 and wraps into 16 bits: 70000 - 65536 = 4464. The half in -1.5 goes to
  // the even neighbour, -2.
  B({70000.4, -1.5})->ToShort(s, true);
  EXPECT_EQ(s[0], 4464);
  EXPECT_EQ(s[1], -2);
  std::int32_t i[3];
  // Halves go to even here too, so 2.5 gives 2, but a value that is too large is held at the
  // 32-bit maximum and does not wrap as in ToShort.
  B({2.5, -2.5, 1e300})->ToInt(i, true);
  EXPECT_EQ(i[0], 2);
  EXPECT_EQ(i[1], -2);
  EXPECT_EQ(i[2], 2147483647);
  // With the top bit set, this would turn negative if it were converted as a signed number; the
  // 16-bit 65535 below tests the same for words.
  std::uint64_t big = std::uint64_t{1} << 63;
  EXPECT_EQ(TTRRealBuffer::CreateUInt64Data(&big, 1)->GetItem(0), 9223372036854775808.0);
  std::uint16_t w = 65535;
  EXPECT_EQ(TTRRealBuffer::CreateWordData(&w, 1)->GetItem(0), 65535.0);
  const std::int16_t sv[] = {-3, 4};
  auto f = B({0, 0});
  // No length is passed: the size of the buffer decides how many samples are read, so sv must hold
  // at least that many.
  f->FromShort(sv);
  EXPECT_EQ(Values(f), (V{-3, 4}));
  EXPECT_TRUE(TTRRealBuffer::CreateValue(0.25, 4)->IsEqualToValue(0.25));
  EXPECT_TRUE(TTRRealBuffer::Create()->IsEqualToValue(3));
}

// Samples read into a buffer's own block (at its start or its end) and
// widened in place keep their values.
template <class T>
V FromOwnBlock(const Ref<ITRRealBuffer>& b, bool atEnd, void (ITRRealBuffer::*from)(const T*)) {
  // Source and target overlap on purpose. With samples at the start, writing the first 8-byte
  // double covers the 32-bit samples 0 and 1, so a plain forward loop would lose sample 1. At the
  // end of the block a backward loop has the same trouble with the last samples.
  const Cardinal n = b->GetSize();
  auto* bytes = reinterpret_cast<std::uint8_t*>(b->Modify());
  // At the end, 37 samples of 4 bytes begin at byte 296 - 148 = 148, and the last sample finishes
  // with the block.
  T* src = reinterpret_cast<T*>(bytes + (atEnd ? n * sizeof(double) - n * sizeof(T) : 0));
  // The index is made signed before 3 is subtracted; as an unsigned number 0 - 3 would wrap to a
  // huge value.
  for (Cardinal i = 0; i < n; ++i)
    src[i] = static_cast<T>(static_cast<int>(i) - 3);
  ((*b).*from)(src);
  return V(b->Read(), b->Read() + n);
}

TEST_F(BufferReal, FromConversionsReadTheirOwnBlock) {
  V expect;
  // The 37 values run from -3 to 33. The length is odd, so a conversion working in blocks of two
  // or more has a remainder to handle.
  for (int i = 0; i < 37; ++i)
    expect.push_back(i - 3);
  for (bool atEnd : {false, true}) {
    SCOPED_TRACE(atEnd ? "at the end" : "at the start");
    EXPECT_EQ(FromOwnBlock<std::int32_t>(B(V(37)), atEnd, &ITRRealBuffer::FromInt), expect);
    EXPECT_EQ(FromOwnBlock<std::int16_t>(B(V(37)), atEnd, &ITRRealBuffer::FromShort), expect);
    EXPECT_EQ(FromOwnBlock<float>(B(V(37)), atEnd, &ITRRealBuffer::FromSingle), expect);
  }
}

TEST_F(BufferReal, ConvolveAndCopyTo) {
  auto c = TTRRealBuffer::Create();
  // The target is resized to the full length 3 + 2 - 1 = 4: 1, 2 + 1, 3 + 2 and 3.
  c->Convolve(B({1, 2, 3}), B({1, 1}));
  EXPECT_EQ(Values(c), (V{1, 3, 5, 3}));
  auto self = B({1, 1});
  // One buffer is both inputs and the target, and the result is longer than the inputs, so they
  // must be read before the block is replaced.
  self->Convolve(self, self);
  EXPECT_EQ(Values(self), (V{1, 2, 1}));
  // An empty input gives an empty result, and the four earlier values of c are dropped.
  c->Convolve(TTRRealBuffer::Create(), B({1}));
  EXPECT_EQ(c->GetSize(), 0u);

  auto src = B({1, 2, 3, 4});
  auto dst = B({0, 0, 0});
  src->CopyTo(1, dst, 0, 3);  // elements between real buffers
  EXPECT_EQ(Values(dst), (V{2, 3, 4}));
  // 2 + 3 passes the four source elements, and 1 + 3 on the next line passes the three target
  // elements; neither call may write a part.
  EXPECT_THROW(src->CopyTo(2, dst, 0, 3), ERangeError);
  EXPECT_THROW(src->CopyTo(0, dst, 1, 3), ERangeError);
  EXPECT_EQ(Values(dst), (V{2, 3, 4}));
  // 32 bytes is also the size of four doubles, so the length alone cannot tell these two apart.
  EXPECT_FALSE(src->IsEqual(Make<TTRByteBuffer, ITRDataBuffer>(Cardinal{32})));
  EXPECT_TRUE(B({1, 2})->IsEqual(B({1, 2})));
}

}  // namespace
