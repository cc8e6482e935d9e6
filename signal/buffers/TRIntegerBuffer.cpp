/*
 * Implements arithmetic, bitwise, shift and search operations on arrays of 32-bit signed integers.
 * Most go to signal primitives; remainders and shifts by a second buffer run as loops here. Work
 * is cut to the shorter buffer, and several operations with a constant return early on a neutral
 * value so that a shared container is not copied for nothing. Changing operations get their
 * storage from Modify, fills from Write, and division by a constant chooses between them by
 * ownership.
 */
#include "signal/buffers/TRIntegerBuffer.h"

#include <algorithm>
#include <cstring>

#include "signal/primitives/TRBasicDispatcher.h"
#include "signal/primitives/TRIntegerRoutines.h"

namespace P = TRBasicDispatcher;

namespace {

// The buffer is dereferenced unchecked, so the operand must not be null.
int MinLen(int a, ITRIntegerBuffer* b) { return std::min(a, static_cast<int>(b->GetSize())); }

// The bitwise primitives exist for unsigned values; the cast keeps the bit patterns and copies
// nothing.
Ipp32u* U(std::int32_t* p) { return reinterpret_cast<Ipp32u*>(p); }
const Ipp32u* U(const std::int32_t* p) { return reinterpret_cast<const Ipp32u*>(p); }

// The remainder of the division truncated toward zero (sign of x); a zero
// divisor raises, and x mod -1 is 0 for every x (no overflow trap).
std::int32_t ModTrunc(std::int32_t x, std::int32_t r) {
  if (r == 0)
    throw EDivByZero("Division by zero");
  if (r == -1)
    return 0;
  // For example, -7 by 3 gives -1, not 2.
  return x % r;
}

}  // namespace

// The last argument is in bytes: 5 elements are stored as size 20.
TTRIntegerBuffer::TTRIntegerBuffer(Cardinal ASize)
    : TTRLinearIntf(nullptr, new TTRSmartMemoryBuffer(TRCheckedByteSize(ASize, 4), false), ASize * 4) {}

TR_SHELVED_IMPLEMENT(TTRIntegerBuffer)

Ref<ITRIntegerBuffer> TTRIntegerBuffer::CreateData(const std::int32_t* AData, Cardinal ASize) {
  Ref<ITRIntegerBuffer> b = CreateSize(ASize);
  if (AData && ASize)
    std::memcpy(b->Write(), AData, std::size_t{ASize} * 4);
  return b;
}

Ref<ITRIntegerBuffer> TTRIntegerBuffer::CreateValue(Integer AValue, Cardinal ASize) {
  Ref<ITRIntegerBuffer> b = CreateSize(ASize);
  b->SetValue(AValue);
  return b;
}

Ref<ITRIntegerBuffer> TTRIntegerBuffer::CreateUniversal(ITRData* Other) {
  // The element type is not compared, so any memory buffer is accepted and its bytes are
  // reinterpreted as integers, not converted.
  auto* mem = dynamic_cast<TTRMemoryBuffer*>(TRBufferObjectOf(Other));
  if (!mem)
    RaiseIntfCastError();
  return Make<TTRIntegerBuffer, ITRIntegerBuffer>(mem);
}

Ref<ITRData> TTRIntegerBuffer::MakeCopy() {
  return Make<TTRIntegerBuffer, ITRData>(static_cast<TTRMemoryBuffer*>(this));
}

void TTRIntegerBuffer::CopyTo(Cardinal SourceIndex, const Ref<ITRDataBuffer>& Dest, Cardinal DestIndex,
                              Cardinal Count) {
  // Between two integer buffers the indexes and Count are in elements. Any other destination goes
  // to the base method, with the arguments passed on unchanged.
  auto* dest = dynamic_cast<TTRIntegerBuffer*>(TRBufferObject(Dest.get()));
  if (!dest) {
    TTRLinearIntf::CopyTo(SourceIndex, Dest, DestIndex, Count);
    return;
  }
  // The sum is formed in 64 bits so that it cannot wrap: in 32 bits, 4294967295 + 2 would become 1
  // and pass the check.
  if (std::uint64_t{SourceIndex} + Count > GetSize())
    TRRaiseIndexError("Index out of range = %u", SourceIndex);
  if (std::uint64_t{DestIndex} + Count > dest->GetSize())
    TRRaiseIndexError("Index out of range = %u", DestIndex);
  // Tested after the ranges, so a bad index raises even with nothing to copy, and before Modify,
  // so the destination is not made unique for nothing.
  if (Count == 0)
    return;
  const auto* src = reinterpret_cast<const Ipp8u*>(Read() + SourceIndex);
  auto* dst = reinterpret_cast<Ipp8u*>(dest->Modify() + DestIndex);
  const std::size_t bytes = std::size_t{Count} * 4;
  // The two byte ranges overlap when each starts before the other ends. Copying 4 elements from
  // index 0 to index 2 of one block gives ranges 0..16 and 8..24, which need memmove; the copy
  // primitive is only for separate ranges.
  if (src < dst + bytes && dst < src + bytes)
    std::memmove(dst, src, bytes);
  else
    P::ippsCopy_8u(src, dst, static_cast<int>(bytes));
}

bool TTRIntegerBuffer::IsEqual(const Ref<ITRDataBuffer>& Other) {
  if (!dynamic_cast<TTRIntegerBuffer*>(TRBufferObject(Other.get())))
    return false;
  return TTRLinearIntf::IsEqual(Other);
}

Integer TTRIntegerBuffer::GetItem(Integer Index) {
  if (Index < 0 || Index >= N())
    TRRaiseIndexError("Index out of range = %u", Index);
  return Read()[Index];
}

void TTRIntegerBuffer::SetItem(Integer Index, Integer Value) {
  // As Modify comes first, a bad index raises after the handle has already got its own data.
  std::int32_t* p = Modify();
  if (Index < 0 || Index >= N())
    TRRaiseIndexError("Index out of range = %u", Index);
  p[Index] = Value;
}

void TTRIntegerBuffer::Add(const Ref<ITRIntegerBuffer>& Right) {
  // Results saturate at scale factor 0: 2147483647 + 1 stays 2147483647 instead of turning
  // negative. Subtract and Multiply follow the same rule.
  if (int n = MinLen(N(), Right.get()); n > 0)
    P::ippsAdd_32s_ISfs(Right->Read(), Modify(), n, 0);
}

void TTRIntegerBuffer::Subtract(const Ref<ITRIntegerBuffer>& Right) {
  if (int n = MinLen(N(), Right.get()); n > 0)
    P::ippsSub_32s_ISfs(Right->Read(), Modify(), n, 0);
}

void TTRIntegerBuffer::Multiply(const Ref<ITRIntegerBuffer>& Right) {
  if (int n = MinLen(N(), Right.get()); n > 0)
    P::ippsMul_32s_ISfs(Right->Read(), Modify(), n, 0);
}

void TTRIntegerBuffer::Divide(const Ref<ITRIntegerBuffer>& Right) {
  if (int n = MinLen(N(), Right.get()); n > 0)
    P::ippsDiv_32s_ISfs(Right->Read(), Modify(), n, 0);
}

void TTRIntegerBuffer::ModBuffer(const Ref<ITRIntegerBuffer>& Right) {
  int n = MinLen(N(), Right.get());
  if (n <= 0)
    return;
  const std::int32_t* r = Right->Read();
  std::int32_t* x = Modify();
  for (int i = 0; i < n; ++i)
    x[i] = ModTrunc(x[i], r[i]);
}

void TTRIntegerBuffer::AndBuffer(const Ref<ITRIntegerBuffer>& Right) {
  if (int n = MinLen(N(), Right.get()); n > 0)
    P::ippsAnd_32u_I(U(Right->Read()), U(Modify()), n);
}

void TTRIntegerBuffer::OrBuffer(const Ref<ITRIntegerBuffer>& Right) {
  if (int n = MinLen(N(), Right.get()); n > 0)
    P::ippsOr_32u_I(U(Right->Read()), U(Modify()), n);
}

void TTRIntegerBuffer::XorBuffer(const Ref<ITRIntegerBuffer>& Right) {
  if (int n = MinLen(N(), Right.get()); n > 0)
    P::ippsXor_32u_I(U(Right->Read()), U(Modify()), n);
}

// The shift count of each element is the low five bits of the right operand,
// so a negative or large count stays within 0..31.
void TTRIntegerBuffer::LShift(const Ref<ITRIntegerBuffer>& Right) {
  // A count of 33 shifts by 1, so 3 becomes 6, and a count of -1 shifts by 31. The value is
  // shifted as unsigned so that bits pushed out of a negative number are simply dropped.
  int n = MinLen(N(), Right.get());
  if (n <= 0)
    return;
  const std::int32_t* r = Right->Read();
  std::int32_t* x = Modify();
  for (int i = 0; i < n; ++i)
    x[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(x[i]) << (static_cast<std::uint32_t>(r[i]) & 31u));
}

// The shift works on the unsigned pattern, so zeros enter from the left: -8 by 1 gives 2147483644.
void TTRIntegerBuffer::RShift(const Ref<ITRIntegerBuffer>& Right) {
  int n = MinLen(N(), Right.get());
  if (n <= 0)
    return;
  const std::int32_t* r = Right->Read();
  std::int32_t* x = Modify();
  for (int i = 0; i < n; ++i)
    x[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(x[i]) >> (static_cast<std::uint32_t>(r[i]) & 31u));
}

void TTRIntegerBuffer::SetValue(Integer AValue) {
  if (N() > 0)
    P::ippsSet_32s(AValue, Write(), N());
}

void TTRIntegerBuffer::Zero() {
  // Zeroing goes through the 16-bit primitive, so the length counts halves: 5 elements are cleared
  // as 10.
  if (N() > 0)
    P::ippsZero_16s(reinterpret_cast<Ipp16s*>(Write()), 2 * N());
}

void TTRIntegerBuffer::AddValue(Integer AValue) {
  if (AValue != 0 && N() > 0)
    P::ippsAddC_32s_ISfs(AValue, Modify(), N(), 0);
}

// There is no early return for 0 here, so subtracting 0 still makes the data unique.
void TTRIntegerBuffer::SubtractValue(Integer AValue) {
  if (N() > 0)
    P::ippsSubC_32s_ISfs(AValue, Modify(), N(), 0);
}

void TTRIntegerBuffer::MultiplyValue(Integer AValue) {
  if (AValue != 1 && N() > 0)
    P::ippsMulC_32s_ISfs(AValue, Modify(), N(), 0);
}

void TTRIntegerBuffer::DivideValue(Integer AValue) {
  // A divisor of 0 leaves the values as they are and does not raise, unlike ModValue.
  if (AValue == 0 || AValue == 1 || N() <= 0)
    return;
  if (pDataContainer->SingleOwner()) {
    ippsDivC_32s_ISfs(AValue, Modify(), N(), 0);
    return;
  }
  // Another owner holds the data: divide from a second handle into a fresh
  // block, so the other owners keep theirs.
  Ref<ITRIntegerBuffer> src = CreateCopy(this);
  // Since src shares the container, Write gives this handle a new block and src still reads the
  // old one. This avoids the copy of old values that Modify would make.
  ippsDivC_32s_Sfs(src->Read(), AValue, Write(), N(), 0);
}

void TTRIntegerBuffer::ModValue(Integer AValue) {
  // Checked before the size, so a zero divisor raises even for an empty buffer.
  if (AValue == 0)
    throw EDivByZero("Division by zero");
  if (N() <= 0)
    return;
  std::int32_t* x = Modify();
  for (int i = 0; i < N(); ++i)
    x[i] = ModTrunc(x[i], AValue);
}

void TTRIntegerBuffer::AndValue(Integer AValue) {
  // -1 has all bits set and is the neutral value for AND, as 0 is for OR and XOR.
  if (AValue != -1 && N() > 0)
    P::ippsAndC_32u_I(static_cast<Ipp32u>(AValue), U(Modify()), N());
}

void TTRIntegerBuffer::OrValue(Integer AValue) {
  if (AValue != 0 && N() > 0)
    P::ippsOrC_32u_I(static_cast<Ipp32u>(AValue), U(Modify()), N());
}

void TTRIntegerBuffer::XorValue(Integer AValue) {
  if (AValue != 0 && N() > 0)
    P::ippsXorC_32u_I(static_cast<Ipp32u>(AValue), U(Modify()), N());
}

void TTRIntegerBuffer::LShiftValue(Integer AValue) {
  // The count is passed on as it is; the five-bit mask of LShift is not applied.
  if (AValue != 0 && N() > 0)
    P::ippsLShiftC_32s_I(AValue, Modify(), N());
}

void TTRIntegerBuffer::RShiftValue(Integer AValue) {
  // The signed primitive repeats the sign bit, so -8 by 1 gives -4, which differs from RShift with
  // a buffer of counts.
  if (AValue != 0 && N() > 0)
    P::ippsRShiftC_32s_I(AValue, Modify(), N());
}

Integer TTRIntegerBuffer::Dot(const Ref<ITRIntegerBuffer>& Right) {
  Ipp32s r = 0;
  if (int n = MinLen(N(), Right.get()); n > 0)
    P::ippsDotProd_32s_Sfs(Right->Read(), Read(), n, &r, 0);
  return r;
}

// True for an empty buffer, as no element differs.
bool TTRIntegerBuffer::IsEqualToValue(Integer AValue) {
  const std::int32_t* p = Read();
  for (int i = 0; i < N(); ++i)
    if (p[i] != AValue)
      return false;
  return true;
}

// An empty buffer returns 0, which cannot be told from a real minimum of 0; check the size where
// that matters. GetMaxValue does the same.
Integer TTRIntegerBuffer::GetMinValue() {
  if (N() <= 0)
    return 0;
  const std::int32_t* p = Read();
  return *std::min_element(p, p + N());
}

Integer TTRIntegerBuffer::GetMaxValue() {
  if (N() <= 0)
    return 0;
  const std::int32_t* p = Read();
  return *std::max_element(p, p + N());
}
