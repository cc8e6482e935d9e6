// The real matrix buffer: shape, checked cell and row access, row-wise
// arithmetic, resizing and the views it shares with other buffers.
#include <gtest/gtest.h>

#include <vector>

#include "rtl/SysUtils.h"

#include "signal/buffers/TRBlockBuffer.h"
#include "signal/buffers/TRRealMatrixBuffer.h"

namespace {

using V = std::vector<double>;
using MB = Ref<ITRRealMatrixBuffer>;

// Matrices are built from and compared as flat vectors in row order, so a test that cares about
// the shape must check GetRows and GetCols as well.
class BufferMatrix : public ::testing::Test {
protected:
  void SetUp() override { rtl::InitializeUnit(TRSimpleDataBufferUnit); }
  // v lists the cells row after row: {1, 2, 3, 4, 5, 6} as 2x3 puts 4 at cell (1, 0). The check
  // catches a literal whose length does not fit the shape, and its product is taken in size_t so
  // that it cannot wrap at 32 bits.
  static MB M(Cardinal rows, Cardinal cols, const V& v) {
    EXPECT_EQ(v.size(), std::size_t{rows} * cols);
    return TTRRealMatrixBuffer::CreateData(v.data(), rows, cols);
  }
  static Ref<ITRRealBuffer> RB(const V& v) {
    return TTRRealBuffer::CreateData(v.data(), static_cast<Cardinal>(v.size()));
  }
  // The length comes from the shape, so a shape that disagrees with the block would show up here.
  static V Values(const MB& m) { return V(m->Read(), m->Read() + std::size_t(m->GetRows()) * m->GetCols()); }
  static V Values(const Ref<ITRRealBuffer>& b) { return V(b->Read(), b->Read() + b->GetSize()); }
  // Turns the outcome of a call into text that a table can compare. Only ERangeError is caught;
  // another exception leaves the helper, and a call that succeeds gives "no error".
  static std::string RangeMessage(std::function<void()> fn) {
    try {
      fn();
    } catch (const ERangeError& e) {
      return e.Message;
    }
    return "no error";
  }
  template <class F>
  static std::uint64_t Copies(F&& fn) {
    auto before = TTRSmartBuffer::CopyCount();
    fn();
    return TTRSmartBuffer::CopyCount() - before;
  }
};

TEST_F(BufferMatrix, CellsAndRowsAreChecked) {
  auto m = M(2, 3, {1, 2, 3, 4, 5, 6});
  // Rows and columns are reported under several names, which must agree; GetColCount takes a row,
  // but the rows of a matrix have equal length.
  EXPECT_EQ(m->GetRows(), 2);
  EXPECT_EQ(m->GetCols(), 3);
  EXPECT_EQ(m->GetCount(), 2);
  EXPECT_EQ(m->GetColumnCount(), 3);
  EXPECT_EQ(m->GetColCount(1), 3);
  EXPECT_EQ(m->GetCell(1, 0), 4);
  EXPECT_EQ(m->GetItem(0, 2), 3);
  EXPECT_EQ(Values(m->GetRow(1)), (V{4, 5, 6}));
  EXPECT_EQ(Values(m->GetRowBuffer(0)), (V{1, 2, 3}));
  // The lambdas hold m by reference and run later, one after another on the same matrix. Each
  // rejected call must therefore leave the values and the shape alone, which is checked after the
  // loop.
  struct Case {
    const char* name;
    std::function<void()> fn;
    std::string message;
  } cases[] = {
      {"GetCell column 3", [&] { m->GetCell(0, 3); }, "Column out of range = 3"},
      {"GetCell column tested first", [&] { m->GetCell(9, -1); }, "Column out of range = 4294967295"},
      {"GetCell row 2", [&] { m->GetCell(2, 0); }, "Row out of range = 2"},
      {"SetCell row -1", [&] { m->SetCell(-1, 0, 0); }, "Row out of range = 4294967295"},
      {"SetItem column 5", [&] { m->SetItem(0, 5, 0); }, "Column out of range = 5"},
      {"GetRow 2", [&] { m->GetRow(2); }, "Row out of range = 2"},
      {"SetRow -1", [&] { m->SetRow(-1, RB({1})); }, "Row out of range = 4294967295"},
      {"SetSize negative rows", [&] { m->SetSize(-1, 2, true); }, "Row out of range = 4294967295"},
      {"SetSize negative columns", [&] { m->SetSize(1, -2, true); }, "Column out of range = 4294967294"},
  };
  // Indexes and sizes appear unsigned in the messages: -1 reads 4294967295 and -2 reads
  // 4294967294. For GetCell(9, -1) both indexes are wrong and the column is the one named.
  for (auto& c : cases)
    EXPECT_EQ(RangeMessage(c.fn), c.message) << c.name;
  EXPECT_EQ(Values(m), (V{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(m->GetRows(), 2);
  m->SetCell(1, 2, -6);
  EXPECT_EQ(m->GetCell(1, 2), -6);
  // In a 0x0 matrix even cell (0, 0) is outside, and the column is again reported first.
  auto e = TTRRealMatrixBuffer::Create();
  EXPECT_EQ(e->GetRows(), 0);
  EXPECT_EQ(RangeMessage([&] { e->GetCell(0, 0); }), "Column out of range = 0");
  EXPECT_EQ(RangeMessage([&] { e->GetRow(0); }), "Row out of range = 0");
}

TEST_F(BufferMatrix, SetRowCopiesTheShorterLengthAndLeavesOtherOwners) {
  auto m = M(2, 3, {1, 2, 3, 4, 5, 6});
  auto other = TTRRealMatrixBuffer::CreateCopy(m.get());
  // Four values meet three columns, so the last 9 is dropped. The row buffer is built inside the
  // measured call, yet the count is 1: creating a buffer from raw data does not count as a copy.
  EXPECT_EQ(Copies([&] { m->SetRow(0, RB({9, 9, 9, 9})); }), 1u);
  EXPECT_EQ(Values(m), (V{9, 9, 9, 4, 5, 6}));
  EXPECT_EQ(Values(other), (V{1, 2, 3, 4, 5, 6}));
  // One value changes only the first cell of the row; 5 and 6 stay.
  EXPECT_EQ(Copies([&] { m->SetRowBuffer(1, RB({7})); }), 0u);  // alone now: in place
  EXPECT_EQ(Values(m), (V{9, 9, 9, 7, 5, 6}));
  // An empty row is accepted and writes nothing.
  m->SetRow(1, RB({}));
  EXPECT_EQ(Values(m), (V{9, 9, 9, 7, 5, 6}));
}

// Operands are matched by row and column, not by flat position. Adding 2x3 into 2x2 skips the
// third column, so the second row becomes 3 + 40 = 43 and 4 + 50 = 54; flat order would have given
// 3 + 30 = 33. Division by zero gives 1e15 for 1, -1e14 for -1 and 0 for 0.
TEST_F(BufferMatrix, RowWiseArithmeticOverTheCommonShape) {
  using Op = void (ITRRealBufferArray::*)(const Ref<ITRRealBufferArray>&);
  struct Case {
    const char* name;
    Op op;
    // xr and xc give the shape of the receiver, rr and rc that of the operand.
    Cardinal xr, xc;
    V x;
    Cardinal rr, rc;
    V r, expect;
  } cases[] = {
      {"Add 2x3 into 2x2", &ITRRealBufferArray::Add, 2, 2, {1, 2, 3, 4}, 2, 3, {10, 20, 30, 40, 50, 60}, {11, 22, 43, 54}},
      {"Add 1x2 into 2x2", &ITRRealBufferArray::Add, 2, 2, {1, 2, 3, 4}, 1, 2, {10, 20}, {11, 22, 3, 4}},
      {"Subtract", &ITRRealBufferArray::Subtract, 1, 2, {5, 5}, 1, 2, {1, 2}, {4, 3}},
      {"Multiply is element by element", &ITRRealBufferArray::Multiply, 2, 2, {1, 2, 3, 4}, 2, 2, {1, 2, 3, 4}, {1, 4, 9, 16}},
      {"Divide zero rule", &ITRRealBufferArray::Divide, 2, 2, {1, -1, 0, 4}, 2, 2, {0, 0, 0, 2}, {1e15, -1e14, 0, 2}},
      {"Add an empty matrix", &ITRRealBufferArray::Add, 1, 2, {1, 2}, 0, 0, {}, {1, 2}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto x = M(c.xr, c.xc, c.x);
    ((*x).*c.op)(M(c.rr, c.rc, c.r));
    EXPECT_EQ(Values(x), c.expect);
    // The receiver keeps its own number of rows, even when the operand has fewer or none.
    EXPECT_EQ(x->GetRows(), static_cast<Integer>(c.xr));
  }
  // Operand and receiver are one object here; each cell must be read before it is overwritten,
  // giving 3*3 and 4*4.
  auto self = M(1, 2, {3, 4});
  self->Multiply(self);
  EXPECT_EQ(Values(self), (V{9, 16}));
}

// The neutral constants must leave a shared block shared. Here SubtractValue 0 belongs to them,
// unlike in the integer buffer, and DivideValue 0 counts as neutral too, since it changes nothing.
TEST_F(BufferMatrix, ConstantsAndCopyOnWrite) {
  struct Case {
    const char* name;
    void (ITRRealBufferArray::*op)(double);
    double value;
    std::uint64_t copies;
    V expect;
  } cases[] = {
      {"AddValue 0", &ITRRealBufferArray::AddValue, 0, 0, {2, 4}},
      {"SubtractValue 0", &ITRRealBufferArray::SubtractValue, 0, 0, {2, 4}},
      {"MultiplyValue 1", &ITRRealBufferArray::MultiplyValue, 1, 0, {2, 4}},
      {"DivideValue 0", &ITRRealBufferArray::DivideValue, 0, 0, {2, 4}},
      {"DivideValue 1", &ITRRealBufferArray::DivideValue, 1, 0, {2, 4}},
      {"DivideValue 2", &ITRRealBufferArray::DivideValue, 2, 1, {1, 2}},
      {"AddValue 1", &ITRRealBufferArray::AddValue, 1, 1, {3, 5}},
      {"SetValue", &ITRRealBufferArray::SetValue, 7, 1, {7, 7}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = M(1, 2, {2, 4});
    // The second owner makes each real write cost one copy; without it the expected counts of 1
    // would not hold.
    auto other = As<ITRRealMatrixBuffer>(a->MakeCopy());
    EXPECT_EQ(Copies([&] { ((*a).*c.op)(c.value); }), c.copies);
    EXPECT_EQ(Values(a), c.expect);
    EXPECT_EQ(Values(other), (V{2, 4}));
    EXPECT_EQ(other->GetRows(), 1);
  }
  auto z = M(2, 1, {1, 2});
  z->Zero();
  EXPECT_EQ(Values(z), (V{0, 0}));
  // The value comes first, then rows and columns; a 3x2 matrix of twos would have six cells.
  EXPECT_EQ(Values(TTRRealMatrixBuffer::CreateValue(3, 2, 2)), (V{3, 3, 3, 3}));
}

TEST_F(BufferMatrix, AssignAndEquality) {
  auto src = M(2, 3, {1, 2, 3, 4, 5, 6});
  auto dst = M(3, 2, {0, 0, 0, 0, 0, 0});
  // Both matrices hold six cells, so only the shape checks below can tell whether Assign took over
  // 2x3 as well as the values.
  dst->Assign(src);
  EXPECT_EQ(dst->GetRows(), 2);
  EXPECT_EQ(dst->GetCols(), 3);
  EXPECT_EQ(Values(dst), Values(src));
  EXPECT_TRUE(dst->IsEqualArray(src));
  // Assigning a matrix to itself must not release or clear the data it is about to read.
  dst->Assign(dst);
  EXPECT_EQ(Values(dst), Values(src));
  auto copy = As<ITRRealMatrixBuffer>(src->MakeCopy());
  EXPECT_TRUE(src->IsEqualArray(copy));
  EXPECT_FALSE(src->IsEqualArray(M(1, 3, {1, 2, 3})));
  // These are the first two columns of src, so each common cell matches; the result must still be
  // false.
  EXPECT_FALSE(src->IsEqualArray(M(2, 2, {1, 2, 4, 5})));  // rows of another size
  auto changed = M(2, 3, {1, 2, 3, 4, 5, 7});
  EXPECT_FALSE(src->IsEqualArray(changed));
  // Byte equality of handles ignores the shape but not the kind.
  EXPECT_TRUE(As<ITRDataBuffer>(src)->IsEqual(As<ITRDataBuffer>(M(3, 2, {1, 2, 3, 4, 5, 6}))));
  // The 48 bytes are the same, but one side is a matrix and the other a plain real buffer.
  EXPECT_FALSE(As<ITRDataBuffer>(src)->IsEqual(RB({1, 2, 3, 4, 5, 6})));

  auto* obj = dynamic_cast<TTRRealMatrixBuffer*>(TRBufferObject(src.get()));
  // Fatal on purpose of safety for the next line, which dereferences obj.
  ASSERT_NE(obj, nullptr);
  TTRRealMatrix a(obj->GetMatArrayIntf());
  // The wrapper hands back the very interface it was given, so a works on src itself and not on a
  // copy.
  EXPECT_EQ(a.GetMatArrayIntf().get(), static_cast<ITRRealBufferArray*>(src.get()));
  TTRRealMatrix b(TTRRealMatrixBuffer::Create());
  b.Assign(a.GetMatArrayIntf());
  EXPECT_TRUE(b.IsEqualMatrix(a));
  // After Assign b holds 1 to 6 and this makes them 2 to 7, hence the 7 expected at cell (1, 2).
  // Neither this nor the SetCell after it may reach src, which a still refers to.
  b.AddValue(1);
  b.SetCell(0, 0, 0);
  EXPECT_EQ(b.GetCell(0, 0), 0);
  EXPECT_EQ(b.GetCell(1, 2), 7);
  EXPECT_EQ(b.GetCount(), 2);
  EXPECT_EQ(b.GetColCount(0), 3);
  EXPECT_FALSE(b.IsEqualMatrix(a));
  EXPECT_EQ(Values(src), (V{1, 2, 3, 4, 5, 6}));
}

TEST_F(BufferMatrix, HandleAssignTakesTheShapeWithTheContainer) {
  // Assign through the data-buffer interface shares the other's container:
  // the shape must come with it, or cell access runs past the smaller block.
  auto dst = M(3, 3, V(9, 0));
  As<ITRDataBuffer>(dst)->Assign(As<ITRDataBuffer>(M(1, 2, {7, 8})));
  EXPECT_EQ(dst->GetRows(), 1);
  EXPECT_EQ(dst->GetCols(), 2);
  EXPECT_EQ(dst->GetCell(0, 1), 8);
  // Cell (2, 2) was valid in the old 3x3 shape and must be refused under the new 1x2 one.
  EXPECT_THROW(dst->GetCell(2, 2), ERangeError);
  EXPECT_THROW(dst->GetRow(1), ERangeError);
  EXPECT_EQ(Values(dst), (V{7, 8}));

  // Another kind of handle is taken as one row of its doubles.
  auto view = M(2, 2, V(4, 0));
  As<ITRDataBuffer>(view)->Assign(As<ITRDataBuffer>(RB({1, 2, 3})));
  EXPECT_EQ(view->GetRows(), 1);
  EXPECT_EQ(view->GetCols(), 3);
  EXPECT_EQ(Values(view), (V{1, 2, 3}));
  // Row 1 existed in the 2x2 shape; with one row left, writing there would run past the three
  // doubles.
  EXPECT_THROW(view->SetCell(1, 1, 0), ERangeError);
}

TEST_F(BufferMatrix, SetSizeKeepsTheFlatOrder) {
  auto m = M(2, 3, {1, 2, 3, 4, 5, 6});
  // Values keep their flat position, not their coordinates: 4 moves from cell (1, 0) to (1, 1),
  // and row 1 now reads {3, 4}.
  m->SetSize(3, 2, true);
  EXPECT_EQ(m->GetRows(), 3);
  EXPECT_EQ(m->GetCols(), 2);
  EXPECT_EQ(Values(m), (V{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Values(m->GetRow(1)), (V{3, 4}));
  m->SetSize(1, 2, true);  // shrink in place
  EXPECT_EQ(Values(m), (V{1, 2}));
  m->SetSize(2, 2, true);  // grows inside its own block
  // Only an old value is checked after growing; nothing here fixes what the added cells contain.
  EXPECT_EQ(m->GetCell(0, 1), 2);
  // The size is counted in doubles, not bytes: 2 * 2 = 4.
  EXPECT_EQ(As<ITRDataBuffer>(m)->GetSize(), 4u);

  auto shared = M(1, 2, {1, 2});
  auto other = As<ITRRealMatrixBuffer>(shared->MakeCopy());
  shared->SetSize(2, 2, true);  // shared: a new block holding the old values
  EXPECT_EQ(shared->GetCell(0, 0), 1);
  EXPECT_EQ(shared->GetCell(0, 1), 2);
  EXPECT_EQ(other->GetRows(), 1);
  // This cell exists only in the new block, and the write must not show in other, which still has
  // its 1x2 shape.
  shared->SetCell(1, 1, 9);
  EXPECT_EQ(Values(other), (V{1, 2}));

  // A matrix without rows still remembers its five columns.
  m->SetSize(0, 5, true);
  EXPECT_EQ(m->GetRows(), 0);
  EXPECT_EQ(m->GetCols(), 5);
  EXPECT_EQ(As<ITRDataBuffer>(m)->GetSize(), 0u);
  // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits and would look like a valid empty matrix,
  // so the product has to be checked in a wider type. The refused call leaves the 0x5 shape in
  // place.
  EXPECT_THROW(m->SetSize(65536, 65536, false), ERangeError);  // above the largest buffer
  EXPECT_EQ(m->GetRows(), 0);
  EXPECT_EQ(m->GetCols(), 5);
}

TEST_F(BufferMatrix, UniversalViews) {
  auto real = RB({1, 2, 3, 4});
  // A plain buffer carries no shape, so its four values become one row of four over the same
  // block.
  auto row = TTRRealMatrixBuffer::CreateUniversal(real.get());
  EXPECT_EQ(row->GetRows(), 1);
  EXPECT_EQ(row->GetCols(), 4);
  EXPECT_EQ(row->Read(), real->Read());
  row->SetCell(0, 0, 9);  // the real buffer still owns the data
  EXPECT_EQ(real->GetItem(0), 1);
  EXPECT_EQ(row->GetCell(0, 0), 9);

  auto m = M(2, 2, {1, 2, 3, 4});
  // A matrix source passes on its shape, so the view is 2x2 and not one row of four.
  auto same = TTRRealMatrixBuffer::CreateUniversal(m.get());
  EXPECT_EQ(same->Read(), m->Read());
  EXPECT_EQ(same->GetRows(), 2);

  auto bytes = TTRBlockBuffer::CreateUniversal(m.get());
  // The block buffer counts bytes: four doubles of 8 bytes make 32.
  EXPECT_EQ(bytes->GetSize(), 32u);
  EXPECT_EQ(static_cast<const void*>(bytes->Read()), static_cast<const void*>(m->Read()));

  Ref<ITRData> asData = As<ITRData>(m);
  // Whichever interface is used to reach the matrix, the instance behind it must be the same.
  EXPECT_EQ(asData->GetInstance(), As<ITRDataBuffer>(m)->GetInstance());
  EXPECT_TRUE(Supports<ITRRealBufferArray>(asData.get()));
  // A null source raises instead of giving an empty matrix.
  EXPECT_THROW(TTRRealMatrixBuffer::CreateUniversal(nullptr), EIntfCastError);
}

TEST_F(BufferMatrix, BufferArrayMakesARealBufferOfTheWholeShape) {
  auto m = M(2, 3, {1, 2, 3, 4, 5, 6});
  // Custom data attached to the matrix must arrive in the new buffer along with the six values.
  m->AddCustom(RB({42}));
  auto b = CreateBufferArray(m.get());
  EXPECT_EQ(b->GetSize(), 6u);
  // Fatal, because the next line fetches entry 0.
  ASSERT_EQ(b->GetCustomCount(), 1);
  EXPECT_EQ(As<ITRRealBuffer>(b->GetCustom(0))->GetItem(0), 42);
  EXPECT_EQ(CreateBufferArray(TTRRealMatrixBuffer::Create().get())->GetSize(), 0u);
  // Custom data follows copies of the matrix too.
  auto copy = As<ITRRealMatrixBuffer>(m->MakeCopy());
  EXPECT_EQ(copy->GetCustomCount(), 1);
}

}  // namespace
