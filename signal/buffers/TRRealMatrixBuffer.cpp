/*
 * Implements a matrix of doubles stored row after row in one shareable block, with the shape kept
 * beside it in FRows and FCols. The code must keep FCharSize equal to FRows * FCols * 8, so
 * whatever replaces the block or its size also sets the shape. The matrix also acts as an array of
 * rows: GetRow hands out copies and SetRow stores values back, and the arithmetic with another
 * array goes through RowWise, one row at a time. Foreign buffers enter as a single row, foreign
 * arrays by copying their rows.
 */
#include "signal/buffers/TRRealMatrixBuffer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "signal/primitives/TRBasicDispatcher.h"
#include "signal/primitives/TRIppStatus.h"
#include "signal/buffers/TRRealValueOps.h"

namespace P = TRBasicDispatcher;

namespace {

// The byte size of a shape; raises ERangeError for a negative or oversized one.
Cardinal ShapeBytes(Int64 ARows, Int64 ACols) {
  // Each dimension must fit the Integer fields. The sign tests come before the casts, which would
  // turn -1 into a huge count, and two factors of at most INT_MAX cannot overflow the 64-bit
  // product.
  if (ACols < 0 || ACols > INT_MAX)
    TRRaiseIndexError("Column out of range = %u", ACols);
  if (ARows < 0 || ARows > INT_MAX)
    TRRaiseIndexError("Row out of range = %u", ARows);
  return TRCheckedByteSize(static_cast<std::uint64_t>(ARows) * static_cast<std::uint64_t>(ACols), 8);
}

}  // namespace

// Shares the other matrix's container and takes over its shape; the values are separated on a
// later write.
TTRRealMatrixBuffer::TTRRealMatrixBuffer(TTRRealMatrixBuffer* Other)
    : TTRBufferIntf(static_cast<TTRMemoryBuffer*>(Other)), FCols(Other->FCols), FRows(Other->FRows) {}

// The base is initialised before the members, so ShapeBytes has refused a dimension above INT_MAX
// before the casts could make it negative.
TTRRealMatrixBuffer::TTRRealMatrixBuffer(Cardinal ARows, Cardinal ACols)
    : TTRBufferIntf(nullptr, new TTRSmartMemoryBuffer(ShapeBytes(ARows, ACols), false), ShapeBytes(ARows, ACols)),
      FCols(static_cast<Integer>(ACols)),
      FRows(static_cast<Integer>(ARows)) {}

// Views any memory buffer as one row. The byte size is rounded down to whole doubles, so 20 bytes
// become 16 and the row has 2 columns.
TTRRealMatrixBuffer::TTRRealMatrixBuffer(TTRMemoryBuffer* Other)
    : TTRBufferIntf(Other->GetDataBufferIntf(), Other->MemoryBuffer(), Other->GetCharSize() / 8 * 8),
      FCols(static_cast<Integer>(Other->GetCharSize() / 8)),
      FRows(1) {}

Ref<ITRRealMatrixBuffer> TTRRealMatrixBuffer::CreateSize(Cardinal ARows, Cardinal ACols) {
  return Make<TTRRealMatrixBuffer, ITRRealMatrixBuffer>(ARows, ACols);
}

Ref<ITRRealMatrixBuffer> TTRRealMatrixBuffer::CreateData(const double* AData, Cardinal ARows, Cardinal ACols) {
  Ref<ITRRealMatrixBuffer> m = CreateSize(ARows, ACols);
  // Without source data the matrix still gets the requested shape, with its values left unset.
  if (AData && ARows && ACols)
    std::memcpy(m->Write(), AData, std::size_t{ARows} * ACols * 8);
  return m;
}

Ref<ITRRealMatrixBuffer> TTRRealMatrixBuffer::CreateValue(double AValue, Cardinal ARows, Cardinal ACols) {
  Ref<ITRRealMatrixBuffer> m = CreateSize(ARows, ACols);
  m->SetValue(AValue);
  return m;
}

// Accepts real matrices and nothing else; CreateUniversal is the way in for other kinds of data.
Ref<ITRRealMatrixBuffer> TTRRealMatrixBuffer::CreateCopy(ITRRealMatrixBuffer* Other) {
  auto* m = dynamic_cast<TTRRealMatrixBuffer*>(TRBufferObjectOf(Other));
  if (!m)
    RaiseIntfCastError();
  return Make<TTRRealMatrixBuffer, ITRRealMatrixBuffer>(m);
}

Ref<ITRRealMatrixBuffer> TTRRealMatrixBuffer::CreateUniversal(ITRData* Other) {
  if (!Other)
    RaiseIntfCastError();
  // A matrix is itself a row array, so this test must come before the array branch; otherwise the
  // data would be copied row by row instead of shared.
  if (auto* m = dynamic_cast<TTRRealMatrixBuffer*>(TRBufferObject(Other)))
    return Make<TTRRealMatrixBuffer, ITRRealMatrixBuffer>(m);
  Ref<ITRRealBufferArray> arr;
  if (Supports<ITRRealBufferArray>(Other, arr)) {
    // Negative counts are treated as 0 and give an empty matrix.
    const Integer rows = std::max(arr->GetCount(), 0);
    const Integer cols = std::max(arr->GetColumnCount(), 0);
    Ref<ITRRealMatrixBuffer> m = CreateSize(static_cast<Cardinal>(rows), static_cast<Cardinal>(cols));
    if (rows > 0 && cols > 0) {
      double* p = m->Write();
      for (Integer r = 0; r < rows; ++r) {
        Ref<ITRRealBuffer> row = arr->GetRow(r);
        // A missing row counts as length 0 and a long one is cut at cols. With 5 columns, a row of
        // 3 is copied and its last 2 cells are zeroed below, because the new block starts out with
        // undefined contents.
        const int n = row ? std::min(cols, static_cast<Integer>(row->GetSize())) : 0;
        double* dst = p + static_cast<std::size_t>(r) * cols;
        if (n > 0)
          P::ippsCopy_64f(row->Read(), dst, n);
        if (n < cols)
          P::ippsZero_64f(dst + n, cols - n);
      }
    }
    return m;
  }
  if (!Supports<ITRDataBuffer>(Other))
    RaiseIntfCastError();
  auto* mem = dynamic_cast<TTRMemoryBuffer*>(TRBufferObjectOf(Other));
  if (!mem)
    RaiseIntfCastError();
  return Make<TTRRealMatrixBuffer, ITRRealMatrixBuffer>(mem);
}

HRESULT TTRRealMatrixBuffer::QueryInterface(const GUID& iid, void** obj) noexcept {
  // ITRData is reached through both chains; answer it through the matrix one.
  if (obj && iid == ITRData::IID) {
    *obj = static_cast<ITRData*>(static_cast<ITRRealMatrixBuffer*>(this));
    // The caller receives a reference of its own, as COM requires of a successful query.
    _AddRef();
    return S_OK;
  }
  return QueryInterfaceTable<ITRRealMatrixBuffer, ITRRealBufferArray, ITRDataBuffer>(this, iid, obj);
}

// The cast goes through ITRRealMatrixBuffer because ITRData is a base along two paths; this picks
// the same one that QueryInterface answers with.
Ref<ITRData> TTRRealMatrixBuffer::MakeCopy() {
  TTRRealMatrixBuffer* m = ::Create<TTRRealMatrixBuffer>(this);
  return Ref<ITRData>(static_cast<ITRData*>(static_cast<ITRRealMatrixBuffer*>(m)));
}

// The base class takes over the data, then the shape is brought in line with it: copied from
// another matrix, or set to one row of whole doubles for any other buffer.
void TTRRealMatrixBuffer::Assign(const Ref<ITRDataBuffer>& OtherBuffer) {
  TTRGenericBuffer* other = TRBufferObjectOf(OtherBuffer.get());
  TTRBufferIntf::Assign(OtherBuffer);
  if (auto* m = dynamic_cast<TTRRealMatrixBuffer*>(other)) {
    FRows = m->FRows;
    FCols = m->FCols;
  } else {
    FCharSize = FCharSize / 8 * 8;
    FRows = 1;
    FCols = static_cast<Integer>(FCharSize / 8);
  }
}

bool TTRRealMatrixBuffer::IsEqual(const Ref<ITRDataBuffer>& Other) {
  if (!dynamic_cast<TTRRealMatrixBuffer*>(TRBufferObject(Other.get())))
    return false;
  return TTRBufferIntf::IsEqual(Other);
}

void TTRRealMatrixBuffer::CheckRow(Integer ARow) {
  if (ARow < 0 || ARow >= FRows)
    TRRaiseIndexError("Row out of range = %u", ARow);
}

// The column is tested first, so when both are wrong the column error is the one raised. A matrix
// without cells rejects each position.
void TTRRealMatrixBuffer::CheckCell(Integer ARow, Integer ACol) {
  if (ACol < 0 || ACol >= FCols)
    TRRaiseIndexError("Column out of range = %u", ACol);
  CheckRow(ARow);
}

double TTRRealMatrixBuffer::GetCell(Integer ARow, Integer ACol) {
  CheckCell(ARow, ACol);
  // Row-major index: with 4 columns, row 2 and column 1 give 2*4 + 1 = 9. The widening keeps the
  // product out of int arithmetic.
  return Read()[static_cast<std::size_t>(ARow) * FCols + ACol];
}

void TTRRealMatrixBuffer::SetCell(Integer ARow, Integer ACol, double AValue) {
  double* p = Modify();
  CheckCell(ARow, ACol);
  p[static_cast<std::size_t>(ARow) * FCols + ACol] = AValue;
}

// Returns a copy of the row; changes to it reach the matrix only through SetRow.
Ref<ITRRealBuffer> TTRRealMatrixBuffer::GetRow(Integer ARow) {
  CheckRow(ARow);
  return TTRRealBuffer::CreateData(Read() + static_cast<std::size_t>(ARow) * FCols, static_cast<Cardinal>(FCols));
}

void TTRRealMatrixBuffer::SetRow(Integer ARow, const Ref<ITRRealBuffer>& ABuffer) {
  CheckRow(ARow);
  // A longer buffer is cut to the row, and a shorter one leaves the remaining cells unchanged.
  const int n = std::min(FCols, static_cast<Integer>(ABuffer->GetSize()));
  if (n <= 0)
    return;
  double* dst = Modify() + static_cast<std::size_t>(ARow) * FCols;
  const double* src = ABuffer->Read();
  if (src < dst + n && dst < src + n)
    P::ippsMove_64f(src, dst, n);
  else
    P::ippsCopy_64f(src, dst, n);
}

void TTRRealMatrixBuffer::Assign(const Ref<ITRRealBufferArray>& ASource) {
  if (!ASource)
    RaiseIntfCastError();
  if (static_cast<ITRRealBufferArray*>(this) == ASource.get())
    return;
  const Integer rows = ASource->GetCount();
  SetSize(rows, ASource->GetColumnCount(), false);
  for (Integer r = 0; r < rows; ++r)
    SetRow(r, ASource->GetRow(r));
}

// Compares row by row through copies and stops at the first difference. Two arrays without rows
// are equal whatever their column counts.
bool TTRRealMatrixBuffer::IsEqualArray(const Ref<ITRRealBufferArray>& AOther) {
  if (!AOther || AOther->GetCount() != FRows)
    return false;
  for (Integer r = 0; r < FRows; ++r)
    if (!GetRow(r)->IsEqual(AOther->GetRow(r)))
      return false;
  return true;
}

template <class Op>
void TTRRealMatrixBuffer::RowWise(ITRRealBufferArray* ARight, Op op) {
  if (!ARight)
    RaiseIntfCastError();
  const Integer rows = std::min(FRows, ARight->GetCount());
  if (rows <= 0 || FCols <= 0)
    return;
  // The rows of the right operand are copies, so this matrix may be its own
  // operand.
  double* p = Modify();
  for (Integer r = 0; r < rows; ++r) {
    Ref<ITRRealBuffer> right = ARight->GetRow(r);
    const int n = std::min(FCols, static_cast<Integer>(right->GetSize()));
    if (n > 0)
      op(right->Read(), p + static_cast<std::size_t>(r) * FCols, n);
  }
}

void TTRRealMatrixBuffer::Add(const Ref<ITRRealBufferArray>& ARight) {
  // op receives the right operand first and the row to change second, matching the order of the
  // in-place primitives.
  RowWise(ARight.get(), [](const double* r, double* x, int n) { P::ippsAdd_64f_I(r, x, n); });
}

void TTRRealMatrixBuffer::Subtract(const Ref<ITRRealBufferArray>& ARight) {
  RowWise(ARight.get(), [](const double* r, double* x, int n) { P::ippsSub_64f_I(r, x, n); });
}

void TTRRealMatrixBuffer::Multiply(const Ref<ITRRealBufferArray>& ARight) {
  RowWise(ARight.get(), [](const double* r, double* x, int n) { P::ippsMul_64f_I(r, x, n); });
}

void TTRRealMatrixBuffer::Divide(const Ref<ITRRealBufferArray>& ARight) { RowWise(ARight.get(), TRRealValueOps::DivideElements); }

void TTRRealMatrixBuffer::SetValue(double AValue) { TRRealValueOps::SetValue(*this, AValue); }

void TTRRealMatrixBuffer::Zero() { TRRealValueOps::Zero(*this); }

void TTRRealMatrixBuffer::AddValue(double AValue) { TRRealValueOps::AddValue(*this, AValue); }

void TTRRealMatrixBuffer::SubtractValue(double AValue) { TRRealValueOps::SubtractValue(*this, AValue); }

void TTRRealMatrixBuffer::MultiplyValue(double AValue) { TRRealValueOps::MultiplyValue(*this, AValue); }

void TTRRealMatrixBuffer::DivideValue(double AValue) { TRRealValueOps::DivideValue(*this, AValue); }

// Preserved values keep their place in the block, not their row and column: going from 2x3 to 3x2,
// rows {1, 2, 3} and {4, 5, 6} become {1, 2}, {3, 4} and {5, 6}.
void TTRRealMatrixBuffer::SetSize(Integer ARows, Integer ACols, bool PreserveData) {
  const Cardinal bytes = ShapeBytes(ARows, ACols);  // a refused shape changes nothing
  // An empty shape keeps the container and sets the byte size to 0; the other dimension is
  // remembered, so 0x5 still reports 5 columns.
  if (ARows == 0 || ACols == 0) {
    FRows = ARows;
    FCols = ACols;
    FCharSize = 0;
    PopulateCahces();
    return;
  }
  if (ARows == FRows && ACols == FCols)
    return;
  const Cardinal oldCount = GetSize();
  const Cardinal newCount = bytes / 8;
  // Shrinking works even on a shared container, since only this handle's view gets smaller and no
  // value is written. Growing needs sole ownership and enough allocated bytes.
  if (PreserveData && (oldCount > newCount ||
                       (pDataContainer->SingleOwner() && MemoryBuffer()->AllocatedSize() >= bytes))) {
    // Shrink, or grow inside the block this handle alone owns.
    FRows = ARows;
    FCols = ACols;
    FCharSize = bytes;
    PopulateCahces();
    return;
  }
  // The old values have to be copied before SwitchContainer, while MemoryBuffer() still refers to
  // the old container. Size and shape follow the switch, and PopulateCahces comes last so that it
  // sees the final state.
  TTRSmartMemoryBuffer* nw = CreateDataContainer(newCount);
  if (PreserveData)
    nw->CopyFrom(*MemoryBuffer());
  SwitchContainer(nw);
  FRows = ARows;
  FCols = ACols;
  FCharSize = bytes;
  PopulateCahces();
}

Ref<ITRRealBuffer> CreateBufferArray(ITRRealBufferArray* Other) {
  if (!Other)
    RaiseIntfCastError();
  const Integer cols = Other->GetColumnCount(), rows = Other->GetCount();
  // Checked in 64 bits before the int product in the next statement: 65536 * 65536 would overflow
  // there.
  TRCheckedByteSize(static_cast<std::uint64_t>(std::max(cols, 0)) * static_cast<std::uint64_t>(std::max(rows, 0)), 8);
  Ref<ITRRealBuffer> b = TTRRealBuffer::CreateSize(static_cast<Cardinal>(std::max(cols, 0) * std::max(rows, 0)));
  for (Integer i = 0; i < Other->GetCustomCount(); ++i) {
    Ref<ITRData> item = Other->GetCustom(i);
    // Each custom item is duplicated with MakeCopy, and an empty one is added as an empty
    // reference so that later items keep their positions.
    b->AddCustom(item ? item->MakeCopy() : Ref<ITRData>());
  }
  return b;
}
