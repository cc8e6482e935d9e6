// The complex buffer: arithmetic, parts and spectra as real buffers,
// reductions, and the sharing of its data.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "rtl/SysUtils.h"

#include "signal/buffers/TRComplexBuffer.h"

// Exact comparison of both parts, used by the EXPECT_EQ checks on single elements and on vectors
// of them. A NaN part makes two values unequal, while 0 and -0 compare equal.
inline bool operator==(const TCVRealComplex& a, const TCVRealComplex& b) {
  return a.Real == b.Real && a.Imaginary == b.Imaginary;
}
// Lets failure messages and traces show an element as a pair of numbers.
inline std::ostream& operator<<(std::ostream& os, const TCVRealComplex& c) {
  return os << "(" << c.Real << ", " << c.Imaginary << ")";
}

namespace {

using C = TCVRealComplex;
using CV = std::vector<C>;
using R = std::vector<double>;
using CB = Ref<ITRComplexBuffer>;


// Fixture for the complex buffer. Tests build inputs from brace lists with B and RB, compare
// results through the two Values overloads, and use Copies to see whether an operation wrote in
// place or had to move to its own container.
class BufferComplex : public ::testing::Test {
protected:
  void SetUp() override { rtl::InitializeUnit(TRSimpleDataBufferUnit); }
  static CB B(const CV& v) { return TTRComplexBuffer::CreateData(v.data(), static_cast<Cardinal>(v.size())); }
  static Ref<ITRRealBuffer> RB(const R& v) {
    return TTRRealBuffer::CreateData(v.data(), static_cast<Cardinal>(v.size()));
  }
  static CV Values(const CB& b) { return CV(b->Read(), b->Read() + b->GetSize()); }
  static R Values(const Ref<ITRRealBuffer>& b) { return R(b->Read(), b->Read() + b->GetSize()); }
  template <class F>
  static std::uint64_t Copies(F&& fn) {
    // Only the growth of the shared counter during fn is reported, so copies made by earlier steps
    // or earlier tests don't matter.
    auto before = TTRSmartBuffer::CopyCount();
    fn();
    return TTRSmartBuffer::CopyCount() - before;
  }
};

TEST_F(BufferComplex, ElementAccessIsChecked) {
  auto b = B({{1, 2}, {3, 4}});
  EXPECT_EQ(b->GetItem(1), (C{3, 4}));
  b->SetItem(0, {5, 6});
  EXPECT_EQ(Values(b), (CV{{5, 6}, {3, 4}}));
  for (Integer i : {-1, 2, 99}) {
    try {
      b->GetItem(i);
      // FAIL ends the test here. Without it, a GetItem that accepted a bad index would pass
      // unnoticed, because the check on the message sits in the handler.
      FAIL() << i;
    } catch (const ERangeError& e) {
      EXPECT_EQ(e.Message, Format("Index out of range = %u", {static_cast<Cardinal>(i)}));
    }
    EXPECT_THROW(b->SetItem(i, {0, 0}), ERangeError);
  }
  EXPECT_EQ(Values(b), (CV{{5, 6}, {3, 4}}));
}

TEST_F(BufferComplex, TwoBufferOperationsWorkOverTheShorterLength) {
  // Elements without a partner are left out: a longer operand does not extend x, and a shorter one
  // leaves the tail of x as it was. The product is (1+2i)(3+4i) = (3-8) + (4+6)i = -5+10i, and the
  // Divide case runs the same numbers backwards to get 1+2i.
  struct Case {
    const char* name;
    void (ITRComplexBuffer::*op)(const CB&);
    CV x, r, expect;
  } cases[] = {
      {"Add 2 into 1", &ITRComplexBuffer::Add, {{1, 1}}, {{2, 3}, {9, 9}}, {{3, 4}}},
      {"Add 1 into 2", &ITRComplexBuffer::Add, {{1, 1}, {5, 5}}, {{2, 3}}, {{3, 4}, {5, 5}}},
      {"Subtract", &ITRComplexBuffer::Subtract, {{1, 1}}, {{2, 3}}, {{-1, -2}}},
      {"Multiply is the complex product", &ITRComplexBuffer::Multiply, {{1, 2}, {7, 7}}, {{3, 4}}, {{-5, 10}, {7, 7}}},
      {"Divide is the complex quotient", &ITRComplexBuffer::Divide, {{-5, 10}}, {{3, 4}}, {{1, 2}}},
      {"with an empty operand", &ITRComplexBuffer::Divide, {{1, 2}}, {}, {{1, 2}}},
  };
  for (auto& c : cases) {
    auto x = B(c.x);
    ((*x).*c.op)(B(c.r));
    EXPECT_EQ(Values(x), c.expect) << c.name;
  }
}

// A divisor whose |b|^2 leaves the range of doubles still divides: the
// quotients against long double, by a buffer and by a constant.
TEST_F(BufferComplex, DivisorsWithHugeAndTinyMagnitudes) {
  // The textbook quotient divides by the squared modulus of b. For b = 1e200 that square is 1e400,
  // beyond a double, and for 1e-170 it is 1e-340, which becomes zero, although the quotients
  // themselves are ordinary doubles.
  struct Case {
    C a, b;
  } cases[] = {
      {{1e200, 0}, {1e200, 0}},          // |b|^2 overflows
      {{3e200, 4e200}, {1e200, -2e200}},
      {{1, -2}, {0, 3e160}},
      {{1, 0}, {1e-170, 0}},             // |b|^2 underflows to 0
      {{3e-170, -1e-170}, {1e-170, 2e-170}},
      {{1, 1}, {1e-160, -1e-160}},       // |b|^2 is subnormal
      {{1e-300, 0}, {4.9e-324, 0}},      // a subnormal divisor
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
    using L = long double;
    // The reference does use the textbook formula. It relies on long double having a wider
    // exponent range than double, so that these squares neither overflow nor vanish.
    const L m = L(c.b.Real) * c.b.Real + L(c.b.Imaginary) * c.b.Imaginary;
    const L re = (L(c.a.Real) * c.b.Real + L(c.a.Imaginary) * c.b.Imaginary) / m;
    const L im = (L(c.a.Imaginary) * c.b.Real - L(c.a.Real) * c.b.Imaginary) / m;
    // The tolerance follows the modulus of the quotient, not each part. For (1,1)/(1e-160,-1e-160)
    // the exact result is (0, 1e160), and a tolerance scaled to the real part alone would be zero.
    const double tol = 1e-15 * static_cast<double>(std::hypot(re, im));
    auto byBuffer = B({c.a});
    byBuffer->Divide(B({c.b}));
    auto byValue = B({c.a});
    // The constant divisor goes through a different method than the buffer divisor, so both
    // results are held to the same reference.
    byValue->DivideValue(c.b.Real, c.b.Imaginary);
    for (const C& q : {byBuffer->GetItem(0), byValue->GetItem(0)}) {
      EXPECT_NEAR(q.Real, static_cast<double>(re), tol);
      EXPECT_NEAR(q.Imaginary, static_cast<double>(im), tol);
    }
  }
}

// The modulus where |x|^2 overflows or falls below the normal range.
TEST_F(BufferComplex, MagnitudeOfHugeAndTinyElements) {
  // The squares of the first two elements overflow and those of the next three fall below the
  // normal range, yet the moduli are representable: (3e200, -4e200) gives 5e200. The last element,
  // (3, 4), is an ordinary value as a control. For 4.9e-324 the tolerance itself underflows to
  // zero, so that result must match exactly.
  const CV x{{3e200, -4e200}, {0, -1.5e300}, {3e-170, 4e-170}, {-1e-160, 1e-160}, {4.9e-324, 0}, {3, 4}};
  const R got = Values(B(x)->Magnitude());
  // The loop below indexes got by the positions of x, so a wrong length has to stop the test
  // first.
  ASSERT_EQ(got.size(), x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const long double want = std::hypot(static_cast<long double>(x[i].Real), static_cast<long double>(x[i].Imaginary));
    EXPECT_NEAR(got[i], static_cast<double>(want), 1e-15 * static_cast<double>(want)) << x[i];
  }
}

// The principal root of elements so small that halving or squaring their
// parts loses bits, against long double.
TEST_F(BufferComplex, SquareRootOfTinyElements) {
  // The inputs cover both signs of the real part, a negative imaginary part, and values on each
  // axis. With a negative real part, a + re cancels, which is where a simple formula loses
  // accuracy.
  const CV x{{1e-300, 1e-300}, {-1e-300, 1e-300}, {3e-170, -4e-170}, {4.9e-324, 0}, {0, 1e-310}, {-2e-320, 0}};
  auto b = B(x);
  b->Sqrt();
  for (std::size_t i = 0; i < x.size(); ++i) {
    using L = long double;
    const L re = x[i].Real, im = x[i].Imaginary, a = std::hypot(re, im);
    // The principal root has a real part that is not negative, and its imaginary part takes the
    // sign of the input's. For (3e-170, -4e-170) the modulus is 5e-170, so the root is (2e-85,
    // -1e-85).
    const L wantRe = std::sqrt((a + re) / 2);
    const L wantIm = std::copysign(std::sqrt((a - re) / 2), im);
    // The modulus of the root is the square root of a, so the error is judged against the whole
    // root. A part that should be zero is then allowed a tiny residue.
    const double tol = 1e-15 * static_cast<double>(std::sqrt(a));
    const C got = b->GetItem(static_cast<Integer>(i));
    EXPECT_NEAR(got.Real, static_cast<double>(wantRe), tol) << x[i];
    EXPECT_NEAR(got.Imaginary, static_cast<double>(wantIm), tol) << x[i];
  }
}

TEST_F(BufferComplex, ConstantOperationsAreNeverSkipped) {
  // Multiplying by 1 or adding 0 changes no value but must still give the writer its own
  // container, so a caller can rely on the data being separate after any of these calls.
  // Multiplying by i turns (1, 2) into (-2, 1).
  struct Case {
    const char* name;
    void (ITRComplexBuffer::*op)(double, double);
    double re, im;
    CV expect;
  } cases[] = {
      {"AddValue", &ITRComplexBuffer::AddValue, 1, -1, {{2, 1}, {-2, -5}}},
      {"SubtractValue", &ITRComplexBuffer::SubtractValue, 1, 0, {{0, 2}, {-4, -4}}},
      {"MultiplyValue i", &ITRComplexBuffer::MultiplyValue, 0, 1, {{-2, 1}, {4, -3}}},
      {"MultiplyValue 1 still copies", &ITRComplexBuffer::MultiplyValue, 1, 0, {{1, 2}, {-3, -4}}},
      {"AddValue 0 still copies", &ITRComplexBuffer::AddValue, 0, 0, {{1, 2}, {-3, -4}}},
      {"DivideValue 2", &ITRComplexBuffer::DivideValue, 2, 0, {{0.5, 1}, {-1.5, -2}}},
      {"SetValue", &ITRComplexBuffer::SetValue, 7, 8, {{7, 8}, {7, 8}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = B({{1, 2}, {-3, -4}});
    auto other = As<ITRComplexBuffer>(a->MakeCopy());
    // SetValue replaces every element, yet it is expected to count as one copy too. The counter
    // therefore records a move away from a shared container, even where the old values are not
    // needed.
    EXPECT_EQ(Copies([&] { ((*a).*c.op)(c.re, c.im); }), 1u);
    EXPECT_EQ(Values(a), c.expect);
    EXPECT_EQ(Values(other), (CV{{1, 2}, {-3, -4}})) << "the other owner keeps its data";
    // The first call left this handle as the only owner, so repeating the operation must not
    // allocate again.
    EXPECT_EQ(Copies([&] { ((*a).*c.op)(c.re, c.im); }), 0u) << "alone, in place";
  }
  auto z = B({{1, 2}});
  z->Zero();
  EXPECT_TRUE(z->IsEqualToValue({0, 0}));
  // The real part matches and only the imaginary part differs, so this fails if the comparison
  // looks at real parts alone.
  EXPECT_FALSE(B({{0, 1}})->IsEqualToValue({0, 0}));
  EXPECT_TRUE(TTRComplexBuffer::Create()->IsEqualToValue({1, 1}));
  // The value can be given as one complex number or as two separate parts; in both forms the count
  // comes last.
  EXPECT_EQ(Values(TTRComplexBuffer::CreateValue(C{1, -1}, 2)), (CV{{1, -1}, {1, -1}}));
  EXPECT_EQ(Values(TTRComplexBuffer::CreateValue(2, 3, 1)), (CV{{2, 3}}));
}

TEST_F(BufferComplex, PartsAndSpectraAsRealBuffers) {
  auto b = B({{3, 4}, {0, -2}});
  // Each of these calls returns a separate real buffer with one number per element. For (3, 4) the
  // modulus is 5 and the power is 25; (0, -2) lies on the negative imaginary axis, so its phase is
  // -pi/2.
  EXPECT_EQ(Values(b->GetReal()), (R{3, 0}));
  EXPECT_EQ(Values(b->GetImaginary()), (R{4, -2}));
  EXPECT_EQ(Values(b->Magnitude()), (R{5, 2}));
  EXPECT_EQ(Values(b->PowerSpectrum()), (R{25, 4}));
  auto ph = Values(b->Phase());
  EXPECT_DOUBLE_EQ(ph[0], std::atan2(4.0, 3.0));
  EXPECT_DOUBLE_EQ(ph[1], -M_PI / 2);
  // Extracting parts and spectra must leave the source unchanged.
  EXPECT_EQ(Values(b), (CV{{3, 4}, {0, -2}}));
  auto e = TTRComplexBuffer::Create();
  for (auto r : {e->GetReal(), e->GetImaginary(), e->Phase(), e->Magnitude(), e->PowerSpectrum()})
    EXPECT_EQ(r->GetSize(), 0u);

  auto s = TTRComplexBuffer::Create();
  // SetBuffer pairs the two inputs element by element and sets the size to the shorter one, so the
  // third real value is dropped. It replaces the old size, growing an empty buffer here and
  // shrinking it to nothing below.
  s->SetBuffer(RB({1, 2, 3}), RB({4, 5}));
  EXPECT_EQ(Values(s), (CV{{1, 4}, {2, 5}}));
  s->SetBuffer(RB({}), RB({4, 5}));
  EXPECT_EQ(s->GetSize(), 0u);
}

TEST_F(BufferComplex, ReductionsAndTheirEmptyCases) {
  // Mean averages the absolute values of each part separately: (|1|+|-3|)/2 = 2 and (|-2|+|4|)/2 =
  // 3. A signed mean would give (-1, 1).
  EXPECT_EQ(B({{1, -2}, {-3, 4}})->Mean(), (C{2, 3}));
  EXPECT_EQ(TTRComplexBuffer::Create()->Mean(), (C{0, 0}));
  // Sums beyond the largest double still give their mean.
  EXPECT_EQ(B({{1e308, -1e308}, {-1e308, 1e308}, {1e308, 1e308}})->Mean(), (C{1e308, 1e308}));
  // The sum of the real parts is twice the largest double, so adding first and dividing afterwards
  // would give infinity.
  EXPECT_EQ(B({{DBL_MAX, 0}, {DBL_MAX, -DBL_MAX}})->Mean(), (C{DBL_MAX, DBL_MAX / 2}));
  // Only the first pair takes part, because the other operand has one element: (1+2i)(1+i) =
  // -1+3i. Conjugating the second factor would give 3+i instead.
  EXPECT_EQ(B({{1, 2}, {3, 4}})->Dot(B({{1, 1}})), (C{-1, 3}));  // no conjugation
  EXPECT_EQ(B({{1, 2}})->Dot(TTRComplexBuffer::Create()), (C{0, 0}));
  EXPECT_EQ(TTRComplexBuffer::Create()->Dot(B({{1, 2}})), (C{0, 0}));
}

TEST_F(BufferComplex, FromOperationsUseTheShorterSourceAndRejectionsKeepTheData) {
  auto d = B({{9, 9}, {9, 9}, {9, 9}});
  // The destination has three elements and the source two. The squares are (1+i)^2 = 2i and 2^2 =
  // 4, and the source length limits the work.
  d->SqrFrom(B({{1, 1}, {2, 0}}));
  EXPECT_EQ(d->GetItem(0), (C{0, 2}));
  EXPECT_EQ(d->GetItem(1), (C{4, 0}));
  auto r = B({{0, 0}, {0, 0}});
  r->SqrtFrom(B({{-4, 0}}));
  EXPECT_EQ(r->GetItem(0), (C{0, 2}));
  auto t = B({{0, 0}, {0, 0}, {0, 0}});
  t->ThresholdFrom(B({{3, 4}, {0, 1}}), 2, ttLessThan);  // magnitudes below 2 are raised to 2
  EXPECT_EQ(t->GetItem(0), (C{3, 4}));
  EXPECT_NEAR(t->GetItem(1).Imaginary, 2, 1e-12);
  auto ac = B({{0, 0}, {0, 0}, {0, 0}});
  // The results are plain sums, not divided by the length: lag 0 gives 1*1 + 2*2 = 5 and lag 1
  // gives 1*2 = 2.
  ac->AutoCorr(B({{1, 0}, {2, 0}}), actNormal);  // reads only the 2 source values
  EXPECT_EQ(ac->GetItem(0), (C{5, 0}));
  EXPECT_EQ(ac->GetItem(1), (C{2, 0}));
  auto self = B({{1, 0}, {2, 0}});
  // Element 0 becomes 5 before element 1 is finished, so writing straight into the source would
  // spoil the sum for lag 1.
  self->AutoCorr(self, actNormal);  // the source is read before it is overwritten
  EXPECT_EQ(Values(self), (CV{{5, 0}, {2, 0}}));

  // Rejected by the primitive: the buffer and the other owner keep their data.
  auto n = B({{1, 3}, {5, 7}});
  auto other = As<ITRComplexBuffer>(n->MakeCopy());
  // A divisor that is zero, subnormal or NaN is refused without an exception. The caller sees only
  // that the values stayed the same, for the in-place form and for the form with a separate
  // source.
  for (double bad : {0.0, 1e-320, std::nan("")}) {
    SCOPED_TRACE(bad);
    n->Normalize({1, 1}, bad);
    EXPECT_EQ(Values(n), (CV{{1, 3}, {5, 7}}));
    n->NormalizeFrom(B({{0, 0}}), {0, 0}, bad);
    EXPECT_EQ(Values(n), (CV{{1, 3}, {5, 7}}));
  }
  // A negative threshold level is refused in the same silent way, even though the source is valid.
  n->ThresholdFrom(B({{1, 1}, {1, 1}}), -1, ttGreaterThan);
  EXPECT_EQ(Values(n), (CV{{1, 3}, {5, 7}}));
  // A valid call subtracts the offset and then divides: (1,3)-(1,1) = (0,2), halved to (0,1). The
  // write separates n from the other handle, which keeps the old numbers.
  n->Normalize({1, 1}, 2);
  EXPECT_EQ(Values(n), (CV{{0, 1}, {2, 3}}));
  EXPECT_EQ(Values(other), (CV{{1, 3}, {5, 7}}));
}

TEST_F(BufferComplex, CopyToCountsBytesAndEqualityNeedsTheSameKind) {
  auto src = B({{1, 2}, {3, 4}});
  auto dst = B({{0, 0}, {0, 0}});
  // Offsets and counts are in bytes, and an element is two 8-byte doubles. Offset 16 is therefore
  // element 1 of the source, and it lands in element 0 of the destination.
  src->CopyTo(16, dst, 0, 16);  // 16 bytes: one element
  EXPECT_EQ(Values(dst), (CV{{3, 4}, {0, 0}}));
  // The destination holds 32 bytes, so 32 more from offset 16 would end at 48 and must be refused.
  EXPECT_THROW(src->CopyTo(0, dst, 16, 32), ERangeError);
  EXPECT_TRUE(B({{1, 2}})->IsEqual(B({{1, 2}})));
  EXPECT_FALSE(B({{1, 2}})->IsEqual(B({{1, 3}})));
  EXPECT_FALSE(B({{1, 2}})->IsEqual(RB({1, 2})));
  // The real buffer is a temporary that ends with this statement, so the view must keep the data
  // alive by itself. Four doubles are read as two complex elements.
  auto view = TTRComplexBuffer::CreateUniversal(RB({1, 2, 3, 4}).get());
  EXPECT_EQ(Values(view), (CV{{1, 2}, {3, 4}}));
}

}  // namespace

namespace {

TEST_F(BufferComplex, InPlaceUnaryThresholdAndCrossCorrelation) {
  auto s = B({{1, 1}, {0, 2}});
  // (1+i)^2 = 2i and (2i)^2 = -4. Sqrt brings back the starting values only because both are
  // principal roots; an element with a negative real part would return with its sign flipped.
  s->Sqr();
  EXPECT_EQ(Values(s), (CV{{0, 2}, {-4, 0}}));
  s->Sqrt();
  EXPECT_NEAR(s->GetItem(0).Real, 1, 1e-12);
  EXPECT_NEAR(s->GetItem(0).Imaginary, 1, 1e-12);
  EXPECT_NEAR(s->GetItem(1).Real, 0, 1e-12);
  EXPECT_NEAR(s->GetItem(1).Imaginary, 2, 1e-12);
  auto t = B({{3, 4}, {0, 1}});
  // The element is scaled by 2/5, turning (3, 4) into (1.2, 1.6). The second has modulus 1, below
  // the level, and must stay exactly as it is.
  t->Threshold(2, ttGreaterThan);  // magnitude 5 clipped to 2, phase kept
  EXPECT_NEAR(t->GetItem(0).Real, 1.2, 1e-12);
  EXPECT_NEAR(t->GetItem(0).Imaginary, 1.6, 1e-12);
  EXPECT_EQ(t->GetItem(1), (C{0, 1}));
  auto x = B({{0, 0}, {0, 0}});
  x->CrossCorr(B({{1, 0}, {2, 0}}), B({{3, 0}, {4, 0}}), 0);
  EXPECT_EQ(x->GetItem(0), (C{11, 0}));  // 1*3 + 2*4
  EXPECT_EQ(x->GetSize(), 2u);
}

TEST_F(BufferComplex, FromOperationsLeaveOtherOwnersAlone) {
  auto a = B({{1, 1}, {2, 2}});
  auto other = As<ITRComplexBuffer>(a->MakeCopy());
  // The source is as long as the destination, so every element is overwritten and no old value is
  // needed. The move to a new block still counts as one.
  EXPECT_EQ(Copies([&] { a->SqrFrom(B({{0, 1}, {0, 1}})); }), 1u);  // a fresh block, nothing copied into it
  EXPECT_EQ(Values(a), (CV{{-1, 0}, {-1, 0}}));
  EXPECT_EQ(Values(other), (CV{{1, 1}, {2, 2}}));
  // After the first call a is the sole owner, so even a shorter source is written in place.
  EXPECT_EQ(Copies([&] { a->SqrFrom(B({{0, 1}})); }), 0u);
}

// A shorter source writes only the first elements: the rest keep their values
// whether or not another handle shares the data.
TEST_F(BufferComplex, FromOperationsKeepTheElementsBeyondAShorterSource) {
  using Op = void (*)(ITRComplexBuffer&, const CB&);
  // The operations take different extra arguments, so each is wrapped in a lambda with one common
  // signature.
  struct Case {
    const char* name;
    Op op;
    // Normalizing gives ((0,2)-(0,2))/2 = 0, and the threshold clips modulus 2 to 1. The
    // autocorrelation at lag 0 is 5 = 4 + 1, which needs the conjugate: plain squares would give
    // -4 + 1 = -3. This differs from Dot, which does not conjugate.
    C first;  // element 0 after the operation on the source ((0, 2), (1, 0))
  } cases[] = {
      {"SqrFrom", [](ITRComplexBuffer& d, const CB& s) { d.SqrFrom(s); }, {-4, 0}},
      {"SqrtFrom", [](ITRComplexBuffer& d, const CB& s) { d.SqrtFrom(s); }, {1, 1}},
      {"NormalizeFrom", [](ITRComplexBuffer& d, const CB& s) { d.NormalizeFrom(s, {0, 2}, 2); }, {0, 0}},
      {"ThresholdFrom", [](ITRComplexBuffer& d, const CB& s) { d.ThresholdFrom(s, 1, ttGreaterThan); }, {0, 1}},
      {"AutoCorr", [](ITRComplexBuffer& d, const CB& s) { d.AutoCorr(s, actNormal); }, {5, 0}},
  };
  // Four distinct values, so a tail element that was lost, cleared or shifted shows up in the
  // comparison.
  const CV before{{-1, 1}, {-2, 2}, {-3, 3}, {-4, 4}};
  for (const auto& c : cases)
    for (bool shared : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (shared ? ", shared" : ", alone"));
      auto d = B(before);
      // In the unshared run this handle stays null, leaving d as the only owner.
      Ref<ITRData> other = shared ? d->MakeCopy() : Ref<ITRData>();
      c.op(*d, B({{0, 2}, {1, 0}}));
      ASSERT_EQ(d->GetSize(), 4u);
      EXPECT_NEAR(d->GetItem(0).Real, c.first.Real, 1e-15);
      EXPECT_NEAR(d->GetItem(0).Imaginary, c.first.Imaginary, 1e-15);
      // When the data is shared, the operation moves d to another block, so elements 2 and 3 must
      // be carried over although the operation never writes them.
      EXPECT_EQ(CV(d->Read() + 2, d->Read() + 4), CV(before.begin() + 2, before.end()));
      if (shared) {
        EXPECT_EQ(Values(As<ITRComplexBuffer>(other)), before);
      }
    }
}

}  // namespace
