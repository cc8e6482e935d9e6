// The integer buffer: arithmetic, bit operations, shifts, reductions and the
// sharing of its data.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "rtl/SysUtils.h"

#include "signal/buffers/TRIntegerBuffer.h"
#include "signal/buffers/TRRealBuffer.h"

namespace {

using IV = std::vector<std::int32_t>;
using IB = Ref<ITRIntegerBuffer>;

// Tests build operands with B and read results back with Values, so each expectation compares
// plain vectors. Where sharing matters, Copies or the address from Read shows whether a write
// stayed in the same block.
class BufferInteger : public ::testing::Test {
protected:
  void SetUp() override { rtl::InitializeUnit(TRSimpleDataBufferUnit); }
  // An empty vector is allowed and passes a length of zero; the row with an empty operand below
  // depends on that.
  static IB B(const IV& v) { return TTRIntegerBuffer::CreateData(v.data(), static_cast<Cardinal>(v.size())); }
  // The elements are taken through Read, so looking at a buffer never asks for write access and
  // cannot separate it from another owner. The result is a snapshot that later writes do not
  // change.
  static IV Values(const IB& b) { return IV(b->Read(), b->Read() + b->GetSize()); }
  template <class F>
  static std::uint64_t Copies(F&& fn) {
    // The counter belongs to the class and keeps running across buffers and tests, so only the
    // difference around fn means anything. Copies made by any buffer inside fn are included.
    auto before = TTRSmartBuffer::CopyCount();
    fn();
    return TTRSmartBuffer::CopyCount() - before;
  }
};

TEST_F(BufferInteger, ElementAccessIsChecked) {
  auto b = B({1, 2, 3});
  EXPECT_EQ(b->GetItem(2), 3);
  b->SetItem(0, -5);
  EXPECT_EQ(Values(b), (IV{-5, 2, 3}));
  // The indexes cover a negative value, the first position past the end and one far outside.
  for (Integer i : {-1, 3, 1000}) {
    try {
      b->GetItem(i);
      FAIL() << i;
    } catch (const ERangeError& e) {
      // The index is printed unsigned: -1 becomes 4294967295 in the message, so the cast here must
      // stay for the texts to match.
      EXPECT_EQ(e.Message, Format("Index out of range = %u", {static_cast<Cardinal>(i)}));
    }
    EXPECT_THROW(b->SetItem(i, 0), ERangeError);
  }
  // The three rejected SetItem calls must not have written anything.
  EXPECT_EQ(Values(b), (IV{-5, 2, 3}));
  EXPECT_THROW(TTRIntegerBuffer::Create()->GetItem(0), ERangeError);
}

// Only the common length is computed, and the tail of x keeps its values. Divide rounds, so 7 / 2
// gives 4 and -7 / 2 gives -4, while DivideValue truncates. INT_MIN / -1 does not fit and becomes
// INT_MAX. Shift counts use their low five bits: 33 acts as 1, -1 as 31 and 36 as 4. RShift fills
// with zeros, so -8 (0xFFFFFFF8) shifted by 1 gives 0x7FFFFFFC, or 2147483644.
TEST_F(BufferInteger, TwoBufferOperationsWorkOverTheShorterLength) {
  struct Case {
    const char* name;
    void (ITRIntegerBuffer::*op)(const IB&);
    IV x, r, expect;
  } cases[] = {
      {"Add 5 into 3", &ITRIntegerBuffer::Add, {1, 2, 3}, {10, 20, 30, 40, 50}, {11, 22, 33}},
      {"Add 3 into 5", &ITRIntegerBuffer::Add, {1, 2, 3, 4, 5}, {10, 20, 30}, {11, 22, 33, 4, 5}},
      {"Add saturates", &ITRIntegerBuffer::Add, {INT_MAX, INT_MIN}, {1, -1}, {INT_MAX, INT_MIN}},
      {"Subtract", &ITRIntegerBuffer::Subtract, {5, 5}, {1, 2, 3}, {4, 3}},
      {"Multiply", &ITRIntegerBuffer::Multiply, {2, 3, 4}, {-2, 2}, {-4, 6, 4}},
      {"Divide", &ITRIntegerBuffer::Divide, {7, -7, 9}, {2, 2}, {4, -4, 9}},
      {"Divide INT_MIN by -1", &ITRIntegerBuffer::Divide, {INT_MIN}, {-1}, {INT_MAX}},
      {"ModBuffer sign of x", &ITRIntegerBuffer::ModBuffer, {7, -7, 7, -7}, {3, 3, -3, -3}, {1, -1, 1, -1}},
      {"ModBuffer by -1", &ITRIntegerBuffer::ModBuffer, {INT_MIN, 5}, {-1, -1}, {0, 0}},
      {"AndBuffer", &ITRIntegerBuffer::AndBuffer, {0xF0F, -1}, {0xFF, 6}, {0xF, 6}},
      {"OrBuffer", &ITRIntegerBuffer::OrBuffer, {0xF00, 1}, {0xFF}, {0xFFF, 1}},
      {"XorBuffer", &ITRIntegerBuffer::XorBuffer, {0xFF, 0}, {0x0F, -1}, {0xF0, -1}},
      {"LShift by 33 shifts by 1", &ITRIntegerBuffer::LShift, {1, 3}, {33, 1}, {2, 6}},
      {"LShift by -1 shifts by 31", &ITRIntegerBuffer::LShift, {1}, {-1}, {INT_MIN}},
      {"LShift out of the top", &ITRIntegerBuffer::LShift, {INT_MIN | 1}, {1}, {2}},
      {"RShift is logical", &ITRIntegerBuffer::RShift, {-8, 16}, {1, 36}, {2147483644, 1}},
      {"RShift by -1 shifts by 31", &ITRIntegerBuffer::RShift, {-1}, {-1}, {1}},
      {"with an empty operand", &ITRIntegerBuffer::ModBuffer, {1, 2}, {}, {1, 2}},
  };
  for (auto& c : cases) {
    // The operation overwrites its receiver, so each row needs a new x.
    auto x = B(c.x);
    ((*x).*c.op)(B(c.r));
    EXPECT_EQ(Values(x), c.expect) << c.name;
  }
  // An empty receiver is not grown to fit the operand: the common length of 0 and 2 is 0.
  auto e = TTRIntegerBuffer::Create();
  e->Add(B({1, 2}));
  EXPECT_EQ(e->GetSize(), 0u);
}

// One operand is applied to each element. Two results differ from the two-buffer forms:
// DivideValue truncates 7 / 2 to 3, and RShiftValue keeps the sign, so -8 shifted by 1 is -4. Sums
// still saturate, a remainder takes the sign of x, and a zero divisor leaves the data as it is.
TEST_F(BufferInteger, ConstantOperations) {
  struct Case {
    const char* name;
    void (ITRIntegerBuffer::*op)(Integer);
    Integer value;
    IV x, expect;
  } cases[] = {
      {"SetValue", &ITRIntegerBuffer::SetValue, 7, {1, 2}, {7, 7}},
      {"AddValue", &ITRIntegerBuffer::AddValue, 3, {1, INT_MAX}, {4, INT_MAX}},
      {"SubtractValue", &ITRIntegerBuffer::SubtractValue, 3, {1, INT_MIN}, {-2, INT_MIN}},
      {"MultiplyValue", &ITRIntegerBuffer::MultiplyValue, -3, {2, -5}, {-6, 15}},
      {"DivideValue truncates", &ITRIntegerBuffer::DivideValue, 2, {7, -7}, {3, -3}},
      {"DivideValue INT_MIN by -1", &ITRIntegerBuffer::DivideValue, -1, {INT_MIN, 5}, {INT_MAX, -5}},
      {"DivideValue 0 does nothing", &ITRIntegerBuffer::DivideValue, 0, {7}, {7}},
      {"ModValue sign of x", &ITRIntegerBuffer::ModValue, 3, {7, -7}, {1, -1}},
      {"ModValue by -1", &ITRIntegerBuffer::ModValue, -1, {INT_MIN, 9}, {0, 0}},
      {"AndValue", &ITRIntegerBuffer::AndValue, 6, {3, -1}, {2, 6}},
      {"OrValue", &ITRIntegerBuffer::OrValue, 1, {2, 4}, {3, 5}},
      {"XorValue", &ITRIntegerBuffer::XorValue, -1, {0, 5}, {-1, -6}},
      {"LShiftValue", &ITRIntegerBuffer::LShiftValue, 2, {1, -1}, {4, -4}},
      {"RShiftValue is arithmetic", &ITRIntegerBuffer::RShiftValue, 1, {-8, 8}, {-4, 4}},
  };
  for (auto& c : cases) {
    auto x = B(c.x);
    ((*x).*c.op)(c.value);
    EXPECT_EQ(Values(x), c.expect) << c.name;
  }
}

// Zero is handled differently by division and remainder: DivideValue ignores it, ModValue raises.
// After a failed ModBuffer the receiver is partly changed, so a caller that catches the error
// cannot count on the old values.
TEST_F(BufferInteger, ModByZeroRaisesAndModValueChangesNothing) {
  auto a = B({7, 8});
  EXPECT_THROW(a->ModValue(0), EDivByZero);
  EXPECT_EQ(Values(a), (IV{7, 8}));
  auto b = B({7, 8, 9});
  // 7 mod 2 = 1 is stored before index 1 meets the zero; 8 and 9 are never reached.
  EXPECT_THROW(b->ModBuffer(B({2, 0, 2})), EDivByZero);
  EXPECT_EQ(Values(b), (IV{1, 8, 9}));  // the elements before the zero divisor are done
}

// A value that cannot change the data should not cost a copy while the block is shared.
// SubtractValue 0 is the exception in this table: it copies although the result is the same.
TEST_F(BufferInteger, WritesCopyOnlyWhenAnotherOwnerExists) {
  struct Case {
    const char* name;
    void (ITRIntegerBuffer::*op)(Integer);
    Integer value;
    // Expected growth of the copy counter for the one operation, with a second owner present.
    std::uint64_t copies;
    IV expect;
  } cases[] = {
      {"AddValue 0", &ITRIntegerBuffer::AddValue, 0, 0, {8, -8}},
      {"MultiplyValue 1", &ITRIntegerBuffer::MultiplyValue, 1, 0, {8, -8}},
      {"DivideValue 1", &ITRIntegerBuffer::DivideValue, 1, 0, {8, -8}},
      {"DivideValue 0", &ITRIntegerBuffer::DivideValue, 0, 0, {8, -8}},
      {"AndValue -1", &ITRIntegerBuffer::AndValue, -1, 0, {8, -8}},
      {"OrValue 0", &ITRIntegerBuffer::OrValue, 0, 0, {8, -8}},
      {"XorValue 0", &ITRIntegerBuffer::XorValue, 0, 0, {8, -8}},
      {"LShiftValue 0", &ITRIntegerBuffer::LShiftValue, 0, 0, {8, -8}},
      {"RShiftValue 0", &ITRIntegerBuffer::RShiftValue, 0, 0, {8, -8}},
      {"SubtractValue 0 still copies", &ITRIntegerBuffer::SubtractValue, 0, 1, {8, -8}},
      {"DivideValue 2", &ITRIntegerBuffer::DivideValue, 2, 1, {4, -4}},  // quotients written into a fresh block
      {"ModValue 3", &ITRIntegerBuffer::ModValue, 3, 1, {2, -2}},
      {"SetValue", &ITRIntegerBuffer::SetValue, 5, 1, {5, 5}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = B({8, -8});
    // MakeCopy adds an owner without duplicating the elements, which is why a real write to a must
    // then move it to its own block.
    auto other = As<ITRIntegerBuffer>(a->MakeCopy());
    // Taken after MakeCopy, so this is the address of the block that both handles own.
    const void* shared = a->Read();
    EXPECT_EQ(Copies([&] { ((*a).*c.op)(c.value); }), c.copies);
    EXPECT_EQ(Values(a), c.expect);
    EXPECT_EQ(Values(other), (IV{8, -8})) << "the other owner keeps its data";
    // The address must change exactly when a copy was counted; this ties the counter to the real
    // block.
    EXPECT_EQ(a->Read() == shared, c.copies == 0);
    // A later write copies only if the data is still shared, and only once.
    EXPECT_EQ(Copies([&] { a->AddValue(1); }), c.copies == 0 ? 1u : 0u);
    const void* own = a->Read();
    // By now a is alone on its block whichever path the row took, so this write must neither copy
    // nor move the data.
    EXPECT_EQ(Copies([&] { a->AddValue(1); }), 0u);
    EXPECT_EQ(a->Read(), own);
    EXPECT_EQ(Values(other), (IV{8, -8}));
  }
  // The same DivideValue 2 needed a new block in the table, where a second owner existed. Here 9 /
  // 2 truncates to 4 and -9 / 2 to -4.
  auto lone = B({9, -9});
  const void* p = lone->Read();
  lone->DivideValue(2);
  EXPECT_EQ(lone->Read(), p);  // single owner: divided in place
  EXPECT_EQ(Values(lone), (IV{4, -4}));
}

TEST_F(BufferInteger, ZeroReductionsAndComparisons) {
  auto z = B({1, 2, 3});
  z->Zero();
  const auto* bytes = reinterpret_cast<const unsigned char*>(z->Read());
  // Three integers of four bytes give the 12 bytes checked.
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_TRUE(z->IsEqualToValue(0));
  // With no elements there is nothing that differs, so an empty buffer equals whatever value is
  // asked for.
  EXPECT_TRUE(TTRIntegerBuffer::Create()->IsEqualToValue(42));
  // Dot stops at the shorter buffer: 1*4 + 2*5 = 14, and the 3 is ignored.
  EXPECT_EQ(B({1, 2, 3})->Dot(B({4, 5})), 14);
  EXPECT_EQ(B({1, 2, 3})->Dot(TTRIntegerBuffer::Create()), 0);
  EXPECT_EQ(B({4, -9, 2})->GetMinValue(), -9);
  EXPECT_EQ(B({4, -9, 2})->GetMaxValue(), 4);
  // Empty buffers report 0 for both extremes, so a caller has to check the size to tell this from
  // a real 0.
  EXPECT_EQ(TTRIntegerBuffer::Create()->GetMinValue(), 0);
  EXPECT_EQ(TTRIntegerBuffer::Create()->GetMaxValue(), 0);
  EXPECT_EQ(Values(TTRIntegerBuffer::CreateValue(-3, 2)), (IV{-3, -3}));
  EXPECT_TRUE(B({1, 2})->IsEqual(B({1, 2})));
  EXPECT_FALSE(B({1, 2})->IsEqual(B({1, 3})));
  double d[] = {1, 2};
  // On a little-endian machine these integers have exactly the bytes of the doubles 1 and 2 (1.0
  // is 0x3FF0000000000000, low word first). The comparison must still fail, because the kinds of
  // buffer differ.
  EXPECT_FALSE(B({0, 0x3FF00000, 0, 0x40000000})->IsEqual(TTRRealBuffer::CreateData(d, 2)));
}

TEST_F(BufferInteger, CopyToCountsElementsAndChecksRanges) {
  auto src = B({1, 2, 3, 4});
  auto dst = B({0, 0, 0});
  // This second owner shares the block of dst, so CopyTo has to separate dst before writing.
  auto other = As<ITRIntegerBuffer>(dst->MakeCopy());
  // The arguments are source start, target, target start and count: elements 1 and 2 of src land
  // at positions 1 and 2.
  src->CopyTo(1, dst, 1, 2);
  EXPECT_EQ(Values(dst), (IV{0, 2, 3}));
  EXPECT_EQ(Values(other), (IV{0, 0, 0}));
  // Both ends are checked before anything is written: 3 + 2 passes the 4 source elements, and 2 +
  // 2 on the next line passes the 3 target elements.
  EXPECT_THROW(src->CopyTo(3, dst, 0, 2), ERangeError);
  EXPECT_THROW(src->CopyTo(0, dst, 2, 2), ERangeError);
  EXPECT_EQ(Values(dst), (IV{0, 2, 3}));
  // Into a buffer of another kind the numbers are bytes.
  auto real = TTRRealBuffer::CreateValue(0, 1);
  // Eight bytes fill the single double and come from the integers 1 and 2; read as elements, a
  // count of 8 would be out of range.
  src->CopyTo(0, real, 0, 8);
  EXPECT_EQ(std::memcmp(real->Read(), src->Read(), 8), 0);
}

TEST_F(BufferInteger, UniversalViewSharesTheContainer) {
  double d[] = {1.5, -2};
  auto real = TTRRealBuffer::CreateData(d, 2);
  auto ints = TTRIntegerBuffer::CreateUniversal(real.get());
  // Two doubles take 16 bytes, which the view counts as four integers; the equal address below
  // shows that nothing was converted.
  EXPECT_EQ(ints->GetSize(), 4u);
  EXPECT_EQ(static_cast<const void*>(ints->Read()), static_cast<const void*>(real->Read()));
  ints->SetItem(0, 7);  // two owners: the integer view gets its own copy
  EXPECT_EQ(real->GetItem(0), 1.5);
}

}  // namespace
