// Value objects over the signal buffers: sharing, copy-on-write, Assign and
// Copy, the skip rules and the conversions done by the value classes.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "generic/TRCBlockBuffer.h"
#include "generic/TRCComplexBuffer.h"
#include "generic/TRCIntegerBuffer.h"
#include "generic/TRCRealBuffer.h"
#include "rtl/UnitInit.h"

namespace {

// Runs InitializeUnit before each test. CopiesDuring takes the difference of a running counter, so
// copies made by earlier tests or by the setup don't count.
class ValueBufferTest : public ::testing::Test {
protected:
  void SetUp() override { rtl::InitializeUnit(TRSimpleDataBufferUnit); }
  // The containers copied while fn runs.
  template <class F>
  static std::uint64_t CopiesDuring(F&& fn) {
    const auto before = TTRSmartBuffer::CopyCount();
    fn();
    return TTRSmartBuffer::CopyCount() - before;
  }
};

// The array behind an initializer list dies with the caller's full expression, so the returned
// buffer must hold its own elements. An empty list gives a size of 0.
TTRCRealBuffer Reals(std::initializer_list<double> v) { return TTRCRealBuffer(v.begin(), int(v.size())); }
TTRCIntegerBuffer Ints(std::initializer_list<std::int32_t> v) { return TTRCIntegerBuffer(v.begin(), int(v.size())); }

TEST_F(ValueBufferTest, CopySharesUntilOneSideWrites) {
  TTRCRealBuffer a = Reals({1, 2, 3});
  TTRCRealBuffer b(a);
  EXPECT_TRUE(b.IsEqual(a));
  EXPECT_EQ(a.Read(), b.Read());
  // Sharing happens one level below the handle: two handles, one container. That is why the data
  // pointers match while the handles differ.
  EXPECT_NE(a.GetHandle(), b.GetHandle());
  // The first write while the container is shared makes exactly one copy. It goes to b, the
  // writer, and a stays on the old block.
  EXPECT_EQ(CopiesDuring([&] { b.Modify()[0] = 9; }), 1u);
  EXPECT_NE(a.Read(), b.Read());
  EXPECT_EQ(a[0], 1.0);
  EXPECT_EQ(b[0], 9.0);
  EXPECT_EQ(b[1], 2.0);  // Modify keeps the rest
}

TEST_F(ValueBufferTest, SelfAssignmentLeavesEverythingAsItWas) {
  TTRCIntegerBuffer a = Ints({1, 2});
  // With a second owner present, a needless write during self-assignment would move a to a new
  // block, and the pointer check below would show it.
  TTRCIntegerBuffer other(a);  // shares the container
  const void* data = a.Read();
  TTRCIntegerBuffer& self = a;
  a = self;
  a.Assign(self);
  EXPECT_EQ(a.Read(), data);
  EXPECT_EQ(other.Read(), data);
  EXPECT_EQ(a[1], 2);
}

TEST_F(ValueBufferTest, AssignmentSharesThroughTheSameHandle) {
  // Both copy- and move-assignment act on this very handle: a holder of the
  // handle (as a component holds its output buffer) sees the new data.
  for (bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "copy");
    Ref<ITRRealBuffer> held = TTRRealBuffer::CreateValue(0.0, 2);
    // Wraps held instead of making a new handle, so whatever is assigned to out has to show up
    // through held.
    TTRCRealBuffer out(held);
    TTRCRealBuffer in = Reals({5, 6, 7});
    const auto copies = CopiesDuring([&] {
      if (move)
        out = std::move(in);
      else
        out = in;
    });
    // Zero copies means the assignment made held's handle share in's container. The size of held
    // goes from 2 to 3 without an element being duplicated.
    EXPECT_EQ(copies, 0u);
    EXPECT_EQ(out.GetHandle(), static_cast<TTRRealBuffer*>(held.get()));
    ASSERT_EQ(held->GetSize(), 3u);
    EXPECT_EQ(held->GetItem(2), 7.0);
    // Move-assignment shares just as copy-assignment does and does not empty its source, so in is
    // still usable after std::move.
    EXPECT_EQ(in.GetSize(), 3u);  // the source stays whole
  }
}

TEST_F(ValueBufferTest, WrappedInterfaceIsWrittenThrough) {
  Ref<ITRIntegerBuffer> held = TTRIntegerBuffer::CreateValue(4, 3);
  {
    // The inner scope ends the value object before the checks, so the results must live in the
    // handle. Item 2 is 4 + 1 = 5; item 0 also becomes 5 and is then overwritten with 100.
    TTRCIntegerBuffer v(held);
    v.Add(1);
    v.Modify()[0] = 100;
  }
  EXPECT_EQ(held->GetItem(0), 100);
  EXPECT_EQ(held->GetItem(2), 5);
}

// Two value objects may wrap one handle (a handler wrapping the interface it
// was given twice): what one does to the handle moves it to another block,
// and the other must read and write that block, not the one left behind.
TEST_F(ValueBufferTest, ObjectsOnOneHandleFollowItToItsNewBlock) {
  struct Case {
    const char* name;
    void (*act)(TTRCRealBuffer& a);
    std::vector<double> want;
  } cases[] = {
      {"resize", [](TTRCRealBuffer& a) { a.Resize(5); a.Set(2.0); }, {2, 2, 2, 2, 2}},
      {"copy on write", [](TTRCRealBuffer& a) { a.Modify()[0] = 9; }, {9, 1, 1}},
      {"assign", [](TTRCRealBuffer& a) { a = Reals({4, 5, 6, 7}); }, {4, 5, 6, 7}},
  };
  // The resize case fills the buffer after resizing because a new size does not promise the old
  // contents. The copy-on-write case changes one of three ones, giving 9, 1, 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<ITRRealBuffer> held = TTRRealBuffer::CreateValue(1.0, 3);
    Ref<ITRData> other = held->MakeCopy();  // a second owner: writes copy
    // Both objects are built before the action, so b has already seen the old block when a moves
    // the handle away from it.
    TTRCRealBuffer a(held), b(held);
    c.act(a);
    other = nullptr;  // the block b saw last may be gone now
    ASSERT_EQ(b.GetSize(), c.want.size());
    // Comparing addresses as well as values catches a b that still reads an old block whose
    // contents happen to match.
    EXPECT_EQ(b.Read(), held->Read());
    ASSERT_EQ(b.ReadSpan().size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i)
      EXPECT_EQ(b[static_cast<Cardinal>(i)], c.want[i]) << i;
    b.Write()[0] = -3;  // into the handle's block, where every holder reads
    EXPECT_EQ(held->GetItem(0), -3.0);
    EXPECT_EQ(a[0], -3.0);
  }
}

TEST_F(ValueBufferTest, AssignFromRawDataInsideItsOwnContainer) {
  TTRCRealBuffer a = Reals({1, 2, 3, 4});
  TTRCRealBuffer keep(a);
  // The source pointer lies inside a's own block, so the elements must be taken before that block
  // is released or overwritten. Starting at index 1 with count 3, {1, 2, 3, 4} becomes {2, 3, 4}.
  a.Assign(a.Read() + 1, 3);
  ASSERT_EQ(a.GetSize(), 3u);
  EXPECT_EQ(a[0], 2.0);
  EXPECT_EQ(a[2], 4.0);
  EXPECT_EQ(keep[0], 1.0);
  // A negative count is refused before anything changes, so the size is still 3 afterwards.
  EXPECT_THROW(a.Assign(a.Read(), -1), ERangeError);
  EXPECT_EQ(a.GetSize(), 3u);
}

TEST_F(ValueBufferTest, CopyCoversOnlyTheCommonPart) {
  struct Row {
    const char* name;
    std::initializer_list<double> source;
    std::vector<double> expected;
  };
  const Row rows[] = {
      {"shorter source keeps the tail", {7, 8}, {7, 8, 3, 4}},
      {"longer source fills this size", {5, 6, 7, 8, 9}, {5, 6, 7, 8}},
      {"empty source changes nothing", {}, {1, 2, 3, 4}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TTRCRealBuffer a = Reals({1, 2, 3, 4});
    TTRCRealBuffer shared(a);
    // Copy writes min(source size, own size) elements and never resizes the target. With 2 source
    // elements, indices 2 and 3 keep 3 and 4; with 5, the last one is dropped.
    a.Copy(Reals(r.source));
    EXPECT_EQ(std::vector<double>(a.ReadSpan().begin(), a.ReadSpan().end()), r.expected);
    EXPECT_EQ(shared[2], 3.0);
    EXPECT_EQ(shared[0], 1.0);
  }
}

TEST_F(ValueBufferTest, CopyFromItselfOrTheSameContainerKeepsTheData) {
  TTRCRealBuffer a = Reals({1, 2, 3});
  TTRCRealBuffer b(a);
  a.Copy(a);
  // Here source and target are different objects over one container, which a check for the same
  // object alone would not notice.
  a.Copy(b);
  EXPECT_TRUE(a.IsEqual(Reals({1, 2, 3})));
  EXPECT_TRUE(b.IsEqual(Reals({1, 2, 3})));
}

TEST_F(ValueBufferTest, ResizeKeepsDataOnlyAtTheSameSize) {
  TTRCRealBuffer a = Reals({1, 2, 3});
  a.Resize(3);
  EXPECT_TRUE(a.IsEqual(Reals({1, 2, 3})));
  a.Resize(5);
  // After a real size change only the size is checked, since the element values are not part of
  // the contract.
  EXPECT_EQ(a.GetSize(), 5u);
  EXPECT_EQ(a.ReadSpan().size(), 5u);
  EXPECT_THROW(a.Resize(-2), ERangeError);
}

TEST_F(ValueBufferTest, NeutralConstantsKeepTheContainerShared) {
  TTRCIntegerBuffer i = Ints({4, -2});
  TTRCIntegerBuffer ishared(i);
  TTRCRealBuffer r = Reals({4, -2});
  TTRCRealBuffer rshared(r);
  // These calls must return before asking for write access: even writing back equal values would
  // detach the shared container and raise the count. Divide(0) belongs here too, as it leaves the
  // elements alone instead of failing, and And(-1) keeps every bit.
  const auto copies = CopiesDuring([&] {
    i.Add(0);
    i.Subtract(0);
    i.Multiply(1);
    i.Divide(0);
    i.Divide(1);
    i.And(-1);
    i.Or(0);
    i.Xor(0);
    i.LShift(0);
    i.RShift(0);
    r.Add(0.0);
    r.Subtract(0.0);
    r.Multiply(1.0);
    r.Divide(0.0);
    r.Divide(1.0);
  });
  EXPECT_EQ(copies, 0u);
  EXPECT_EQ(i.Read(), ishared.Read());
  EXPECT_EQ(r.Read(), rshared.Read());
  // Multiplying by 0 is not skipped.
  i.Multiply(0);
  r.Multiply(0.0);
  EXPECT_TRUE(i.IsEqual(0));
  EXPECT_TRUE(r.IsEqual(0.0));
  EXPECT_TRUE(ishared.IsEqual(Ints({4, -2})));
  EXPECT_NE(r.Read(), rshared.Read());
}

TEST_F(ValueBufferTest, IntegerRemaindersAndShifts) {
  struct Row {
    const char* name;
    void (*op)(TTRCIntegerBuffer&);
    std::initializer_list<std::int32_t> in;
    std::vector<std::int32_t> out;
  };
  // The remainder truncates toward zero: -7 = -2 * 3 - 1 gives -1. INT_MIN % -1 overflows in C++,
  // so that divisor needs its own path. The logical shift moves a zero into the sign bit, turning
  // -2 (0xFFFFFFFE) into 0x7FFFFFFF. A shift count of 33 is masked to 1, so 3 becomes 6. Elements
  // past the end of a shorter operand stay as they were.
  const Row rows[] = {
      {"Mod 3 follows the sign of x", [](TTRCIntegerBuffer& b) { b.Mod(3); }, {-7, 7, 6}, {-1, 1, 0}},
      {"Mod 0 leaves the elements", [](TTRCIntegerBuffer& b) { b.Mod(0); }, {-7, 5}, {-7, 5}},
      {"Mod -1 of INT_MIN is 0", [](TTRCIntegerBuffer& b) { b.Mod(-1); }, {INT_MIN, 5}, {0, 0}},
      {"Mod by a buffer, zeros skipped, shorter wins",
       [](TTRCIntegerBuffer& b) { b.Mod(Ints({4, 0, -1})); }, {9, 9, INT_MIN, 9}, {1, 9, 0, 9}},
      {"RShift by ones is logical", [](TTRCIntegerBuffer& b) { b.RShift(Ints({1, 1, 1})); }, {8, -2, 7}, {4, 2147483647, 3}},
      {"LShift by a buffer takes 5 bits", [](TTRCIntegerBuffer& b) { b.LShift(Ints({33, 31})); }, {3, 1, 5}, {6, INT_MIN, 5}},
      {"Mod by itself", [](TTRCIntegerBuffer& b) { b.Mod(b); }, {5, 0, -3}, {0, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TTRCIntegerBuffer b = Ints(r.in);
    TTRCIntegerBuffer shared(b);
    r.op(b);
    EXPECT_EQ(std::vector<std::int32_t>(b.ReadSpan().begin(), b.ReadSpan().end()), r.out);
    // The second owner must still hold the input, so each operation has to detach before it
    // writes.
    EXPECT_TRUE(shared.IsEqual(Ints(r.in)));
  }
}

TEST_F(ValueBufferTest, RealToCharAndToShort) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    double x;
    bool round;
    int asChar;
    int asShort;
  };
  // Rounding sends halves upward, as floor(x + 0.5) does: 1.5 gives 2 but -1.5 gives -1. Without
  // rounding the fraction is cut off. Values that are too large keep their low bits: 300 - 256 =
  // 44 as a char, 70000 - 65536 = 4464 as a short. Infinity and 1e300 end as -1, like the low bits
  // of a largest integer, negative infinity as 0, and NaN as 0.
  const Row rows[] = {
      {1.5, true, 2, 2},        {-1.5, true, -1, -1},   {-1.7, false, -1, -1},  {300.0, true, 44, 300},
      {70000.0, false, 112, 4464}, {nan, true, 0, 0},   {inf, false, -1, -1},   {-inf, false, 0, 0},
      {1e300, true, -1, -1},    {127.4, true, 127, 127}, {-128.0, false, -128, -128},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.x);
    TTRCRealBuffer b(&r.x, 1);
    char c = 0;
    std::int16_t s = 0;
    b.ToChar(&c, r.round);
    b.ToShort(&s, r.round);
    // Plain char may be signed or unsigned depending on the platform, so the cast fixes the sign
    // before comparing.
    EXPECT_EQ(static_cast<signed char>(c), r.asChar);
    EXPECT_EQ(s, r.asShort);
  }
}

TEST_F(ValueBufferTest, RealFromCharDoubleAndDecibels) {
  TTRCRealBuffer b(3);
  const char bytes[] = {static_cast<char>(255), 127, static_cast<char>(128)};
  // No length is passed: the buffer's size of 3 decides how many bytes are read. They count as
  // signed, so 255 becomes -1 and 128 becomes -128.
  b.FromChar(bytes);
  EXPECT_TRUE(b.IsEqual(Reals({-1, 127, -128})));
  b.FromDouble(b.Read() + 0);  // from itself
  EXPECT_TRUE(b.IsEqual(Reals({-1, 127, -128})));
  double out[3];
  b.ToDouble(out);
  EXPECT_EQ(out[2], -128.0);
  // Bytes read into the buffer's own block widen to their values.
  TTRCRealBuffer own(20);
  // The 20 source bytes sit at the start of the block that receives the doubles. Storing element 0
  // fills the first sizeof(double) bytes, so a plain front-to-back loop would destroy the sources
  // of the next elements.
  char* src = reinterpret_cast<char*>(own.Write());
  for (int i = 0; i < 20; ++i)
    src[i] = static_cast<char>(i - 3);
  own.FromChar(src);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(own[i], i - 3) << i;

  TTRCRealBuffer d = Reals({32768, 16384});
  // Full scale for 16 bits is 2^15 = 32768, so the first element is 0 dB and 16384 is 20 *
  // log10(0.5), about -6.0206.
  d.dB(16);
  EXPECT_NEAR(d[0], 0.0, 1e-12);
  EXPECT_NEAR(d[1], -6.0206, 1e-4);
  TTRCRealBuffer one = Reals({0.5});
  one.dB(1);  // full scale 1: no division
  EXPECT_NEAR(one[0], -6.0206, 1e-4);
}

TEST_F(ValueBufferTest, RealForwardedOperationsRecacheAfterCopyOnWrite) {
  TTRCRealBuffer a = Reals({-1, 4, 9});
  TTRCRealBuffer b(a);
  // Abs has to come first, because the square root of -1 would be NaN. The elements go from {-1,
  // 4, 9} to {1, 4, 9} and then to {1, 2, 3}.
  a.Abs();
  a.Sqrt();
  EXPECT_TRUE(a.IsEqual(Reals({1, 2, 3})));
  EXPECT_TRUE(b.IsEqual(Reals({-1, 4, 9})));
  // Abs detached a from b, so the pointer held by the value object must now be the one of the
  // handle's new block.
  EXPECT_EQ(a.Read(), a.GetHandle()->Read());
  // Starts at a value that is no valid index, so the 2 checked below can only have been written by
  // Max.
  Integer index = -1;
  EXPECT_EQ(b.Max(index), 9.0);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(b.Min(), -1.0);
  EXPECT_DOUBLE_EQ(a.Dot(a), 14.0);
  EXPECT_DOUBLE_EQ(a.Mean(), 2.0);
}

TEST_F(ValueBufferTest, NaNComparisons) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  TTRCRealBuffer r1(&nan, 1), r2(&nan, 1);
  // Two real buffers compare by their bytes, whereas comparison with a scalar follows
  // floating-point rules, under which NaN equals nothing.
  EXPECT_TRUE(r1.IsEqual(r2));  // the same bytes
  EXPECT_FALSE(r1.IsEqual(nan));
  const TCVRealComplex c{nan, 0};
  TTRCComplexBuffer c1(&c, 1), c2(&c, 1);
  // Complex buffers compare by value even against each other, so unlike real buffers two identical
  // NaN elements are unequal.
  EXPECT_FALSE(c1.IsEqual(c2));
  EXPECT_FALSE(c1.IsEqual(c));
}

TEST_F(ValueBufferTest, ComplexAssignMeanAndRealParts) {
  const double pairs[] = {1, -2, 3.5, 4, -1.5, 2.7};
  TTRCComplexBuffer c;
  EXPECT_EQ(c.GetSize(), 0u);
  // The mean of an empty buffer is defined as zero rather than the NaN that 0 / 0 would give.
  const TCVRealComplex empty = c.Mean();
  EXPECT_EQ(empty.Real, 0.0);
  EXPECT_EQ(empty.Imaginary, 0.0);
  // The count is in complex elements, not doubles: 3 elements consume all 6 numbers, real part
  // first in each pair.
  c.Assign(pairs, 3);
  ASSERT_EQ(c.GetSize(), 3u);
  EXPECT_EQ(c[2].Real, -1.5);
  EXPECT_EQ(c[2].Imaginary, 2.7);
  const TCVRealComplex m = c.Mean();
  EXPECT_DOUBLE_EQ(m.Real, 1.0);
  EXPECT_DOUBLE_EQ(m.Imaginary, 4.7 / 3);
  TTRCRealBuffer re = c.GetReal();
  EXPECT_TRUE(re.IsEqual(Reals({1, 3.5, -1.5})));
  TTRCComplexBuffer shared(c);
  // Writes the same numbers back from separate parts while the container is shared. Both this and
  // CrossCorr must leave the other holder's data alone.
  c.Set(re, c.GetImaginary());
  c.CrossCorr(shared, 0);
  EXPECT_EQ(shared[0].Real, 1.0);
  EXPECT_EQ(c.Read(), c.GetHandle()->Read());
}

TEST_F(ValueBufferTest, BlockSetAndZeroLeaveTheOtherHolder) {
  const std::uint8_t bytes[] = {1, 2, 3};
  TTRCBlockBuffer a(bytes, 3);
  TTRCBlockBuffer b(a);
  a.Set(7);
  // The typed literal makes this a comparison of every element with one byte value.
  EXPECT_TRUE(a.IsEqual(std::uint8_t{7}));
  EXPECT_EQ(a.Read(), a.GetHandle()->Read());
  EXPECT_TRUE(b.IsEqual(TTRCBlockBuffer(bytes, 3)));
  b.Zero();
  EXPECT_TRUE(b.IsEqual(std::uint8_t{0}));
  EXPECT_TRUE(a.IsEqual(std::uint8_t{7}));
}

TEST_F(ValueBufferTest, BaseWithoutHandle) {
  TTRCGenericBuffer g;
  EXPECT_EQ(g.GetPasBuffer(), nullptr);
  EXPECT_EQ(g.GetSize(), 0u);
  // Must do nothing harmful when there is no handle to take a pointer or size from.
  g.PopulateCahces();
  // Wrapping a null interface, in contrast to the base's default construction, is refused with an
  // exception.
  EXPECT_THROW(TTRCRealBuffer(Ref<ITRRealBuffer>()), EInvalidPointer);
}

}  // namespace
