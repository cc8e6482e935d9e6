/*
 * Checks the matrix value class: element access through row and item proxies, whole-matrix
 * arithmetic, and how several values share one set of elements. Copying a value is cheap because
 * the elements are shared until one side writes, and after that the two no longer affect each
 * other. A value wrapped around an existing buffer behaves differently: what is assigned to it is
 * seen by the buffer's holder. The tests need the data buffer unit initialized first.
 */
#include <gtest/gtest.h>

#include "generic/TRCRealMatrixBuffer.h"
#include "rtl/UnitInit.h"

namespace {

class MatrixValueTest : public ::testing::Test {
protected:
  void SetUp() override { rtl::InitializeUnit(TRSimpleDataBufferUnit); }
};

TEST_F(MatrixValueTest, ShapeAndProxies) {
  TTRCRealMatrixBuffer m(2, 3);
  m.Zero();
  EXPECT_EQ(m.GetCount(), 2);
  for (Cardinal r = 0; r < 2; ++r)
    EXPECT_EQ(m[r].GetCount(), 3);
  // m[1] stands for a row and [2] for an item in it, so the assignment has to reach the matrix
  // itself and not a temporary.
  m[1][2] = 4.5;
  EXPECT_EQ(m.GetItem(1, 2), 4.5);
  // Both sides are proxies. The number has to be copied from one item to the other, not the left
  // proxy turned to another place.
  m[0][0] = m[1][2];
  EXPECT_EQ(static_cast<double>(m[0][0]), 4.5);
  EXPECT_THROW(m.GetItem(2, 0), ERangeError);
  // The index is 2147483648, which would become negative as a signed 32-bit number; it has to be
  // refused like any other index past the end.
  EXPECT_THROW(m.SetItem(0, 0x80000000u, 1.0), ERangeError);
  EXPECT_THROW(TTRCRealMatrixBuffer(-1, 2), ERangeError);
}

// Operations that should change nothing are run first and checked together: adding 0, multiplying
// by 1, dividing by 0, which leaves the matrix as it is, and assigning the matrix to itself.
TEST_F(MatrixValueTest, NeutralConstantsAndArithmetic) {
  const double data[] = {1, 2, 3, 4};
  TTRCRealMatrixBuffer m(data, 2, 2);
  const TTRCRealMatrixBuffer same(data, 2, 2);
  m.Add(0.0);
  m.Multiply(1.0);
  m.Divide(0.0);
  m = m;
  EXPECT_TRUE(m.IsEqual(same));
  // Adding the same matrix doubles each item and dividing by 2 brings it back: 4 becomes 8 and
  // then 4. These halves are exact, so the comparison needs no tolerance.
  m.Add(same);
  m.Divide(2.0);
  EXPECT_TRUE(m.IsEqual(same));
  m.Set(1.0);
  m.Subtract(same);
  // Set made each item 1, and the item subtracted here is 4.
  EXPECT_EQ(m.GetItem(1, 1), -3.0);
}

TEST_F(MatrixValueTest, CopySharesUntilOneSideWrites) {
  const double data[] = {1, 2, 3, 4};
  TTRCRealMatrixBuffer a(data, 2, 2);
  TTRCRealMatrixBuffer b(a);
  // Gives the address of the elements behind a value, so sharing can be seen directly and not just
  // guessed from equal numbers.
  auto elements = [](const TTRCRealMatrixBuffer& m) { return As<ITRRealMatrixBuffer>(m.GetArray())->Read(); };
  EXPECT_EQ(elements(a), elements(b));  // shared until a write
  // The first write to b separates it from a. Item (0, 0) becomes 9 and then 10, while a keeps 1.
  b.SetItem(0, 0, 9.0);
  b.Add(1.0);
  EXPECT_NE(elements(a), elements(b));
  EXPECT_EQ(b.GetItem(0, 0), 10.0);
  EXPECT_EQ(a.GetItem(0, 0), 1.0);
  EXPECT_EQ(a.GetItem(1, 1), 4.0);
  // The other direction: writing a after the split must leave b alone, whose last item is 4 + 1 =
  // 5.
  a.Set(0.0);
  EXPECT_EQ(b.GetItem(1, 1), 5.0);
}

TEST_F(MatrixValueTest, WrappedBufferShowsAndTakesItsRows) {
  Ref<ITRRealMatrixBuffer> held = TTRRealMatrixBuffer::CreateValue(1.0, 2, 2);
  {
    TTRCRealMatrixBuffer v(held);
    EXPECT_EQ(v.GetItem(1, 1), 1.0);
    v.SetItem(0, 1, 8.0);
    const double other[] = {5, 6};
    // Assigning to the wrapping value replaces the contents of the held buffer, shape included:
    // two rows of two become one row holding 5 and 6. The holder still sees this after the wrapper
    // is gone.
    v = TTRCRealMatrixBuffer(other, 1, 2);
  }
  EXPECT_EQ(held->GetRows(), 1);
  EXPECT_EQ(held->GetItem(0, 1), 6.0);
}

}  // namespace
