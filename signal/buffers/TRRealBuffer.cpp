/*
 * Implements a vector of doubles whose storage block can be shared by several handles until one of
 * them writes. Factories obtain a sized buffer and fill it, or put a new handle on an existing
 * container. Operations then ask for storage by need: Write when the old values are irrelevant,
 * Modify when they are input or must survive, WritePart when the result may cover just the front.
 * Asking for storage can move this handle to another block, so methods that read a source and
 * write a result fetch the source pointer, or take a second handle on the data, beforehand.
 * Queries on an empty buffer return 0 instead of calling a primitive.
 */
#include "signal/buffers/TRRealBuffer.h"

#include <vector>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "signal/primitives/TRBasicDispatcher.h"
#include "signal/primitives/TRConvertRoutines.h"
#include "signal/primitives/TRIppStatus.h"
#include "signal/buffers/TRRealValueOps.h"

namespace P = TRBasicDispatcher;

namespace {

// Length of an operation with two operands, from this buffer's N() and the size of b; 0 when
// either is empty, which callers use to skip the primitive.
int MinLen(int a, ITRRealBuffer* b) { return std::min(a, static_cast<int>(b->GetSize())); }

}  // namespace

// The size check refuses a count whose byte size is too large, and the plain 32-bit product ASize
// * 8 relies on that: 536870912 * 8 would wrap to 0.
TTRRealBuffer::TTRRealBuffer(Cardinal ASize)
    : TTRLinearIntf(nullptr, new TTRSmartMemoryBuffer(TRCheckedByteSize(ASize, 8), false), ASize * 8) {}

TR_SHELVED_IMPLEMENT(TTRRealBuffer)

Ref<ITRRealBuffer> TTRRealBuffer::CreateData(const double* AData, Cardinal ASize) {
  Ref<ITRRealBuffer> b = CreateSize(ASize);
  // A null AData still yields a buffer of ASize elements, with contents undefined; the test also
  // keeps memcpy from being called with a null pointer.
  if (AData && ASize)
    std::memcpy(b->Write(), AData, std::size_t{ASize} * 8);
  return b;
}

Ref<ITRRealBuffer> TTRRealBuffer::CreateValue(double AValue, Cardinal ASize) {
  Ref<ITRRealBuffer> b = CreateSize(ASize);
  b->SetValue(AValue);
  return b;
}

// Widens unsigned 16-bit values, so 65535 becomes 65535.0; CreateSmallIntData reads the same bits
// as -1.
Ref<ITRRealBuffer> TTRRealBuffer::CreateWordData(const std::uint16_t* AData, Cardinal ASize) {
  Ref<ITRRealBuffer> b = CreateSize(ASize);
  double* p = b->Write();
  for (Cardinal i = 0; i < ASize; ++i)
    p[i] = AData[i];
  return b;
}

Ref<ITRRealBuffer> TTRRealBuffer::CreateSmallIntData(const std::int16_t* AData, Cardinal ASize) {
  Ref<ITRRealBuffer> b = CreateSize(ASize);
  // The last argument is the scale factor; 0 stores the integers unscaled.
  P::ippsConvert_16s64f_Sfs(AData, b->Write(), static_cast<int>(ASize), 0);
  return b;
}

// Each 32-bit unsigned value fits a double exactly, so 4294967295 arrives without rounding or a
// sign change.
Ref<ITRRealBuffer> TTRRealBuffer::CreateCardinalData(const std::uint32_t* AData, Cardinal ASize) {
  Ref<ITRRealBuffer> b = CreateSize(ASize);
  double* p = b->Write();
  for (Cardinal i = 0; i < ASize; ++i)
    p[i] = AData[i];
  return b;
}

Ref<ITRRealBuffer> TTRRealBuffer::CreateIntegerData(const std::int32_t* AData, Cardinal ASize) {
  Ref<ITRRealBuffer> b = CreateSize(ASize);
  P::ippsConvert_32s64f(AData, b->Write(), static_cast<int>(ASize));
  return b;
}

// A double holds 53 significant bits, so integers beyond 2^53 may be rounded: 9007199254740993 has
// no exact double.
Ref<ITRRealBuffer> TTRRealBuffer::CreateInt64Data(const std::int64_t* AData, Cardinal ASize) {
  Ref<ITRRealBuffer> b = CreateSize(ASize);
  ConvertInt64ToDouble(AData, b->Write(), static_cast<int>(ASize));
  return b;
}

Ref<ITRRealBuffer> TTRRealBuffer::CreateUInt64Data(const std::uint64_t* AData, Cardinal ASize) {
  Ref<ITRRealBuffer> b = CreateSize(ASize);
  ConvertUInt64ToDouble(AData, b->Write(), static_cast<int>(ASize));
  return b;
}

Ref<ITRRealBuffer> TTRRealBuffer::CreateSingleData(const float* AData, Cardinal ASize) {
  Ref<ITRRealBuffer> b = CreateSize(ASize);
  P::ippsConvert_32f64f(AData, b->Write(), static_cast<int>(ASize));
  return b;
}

// Accepts a handle of any class derived from TTRMemoryBuffer, not just real buffers, and views its
// bytes as doubles without converting them. An object of another kind raises the interface cast
// error.
Ref<ITRRealBuffer> TTRRealBuffer::CreateUniversal(ITRData* Other) {
  auto* mem = dynamic_cast<TTRMemoryBuffer*>(TRBufferObjectOf(Other));
  if (!mem)
    RaiseIntfCastError();
  return Make<TTRRealBuffer, ITRRealBuffer>(mem);
}

// The copy is a second handle on the same container; the values are duplicated only when one of
// the handles asks for storage to write while the container is shared.
Ref<ITRData> TTRRealBuffer::MakeCopy() { return Make<TTRRealBuffer, ITRData>(static_cast<TTRMemoryBuffer*>(this)); }

// Indices and Count are in elements here. A destination that is not a real buffer is left to the
// base class.
void TTRRealBuffer::CopyTo(Cardinal SourceIndex, const Ref<ITRDataBuffer>& Dest, Cardinal DestIndex, Cardinal Count) {
  auto* dest = dynamic_cast<TTRRealBuffer*>(TRBufferObject(Dest.get()));
  if (!dest) {
    TTRLinearIntf::CopyTo(SourceIndex, Dest, DestIndex, Count);
    return;
  }
  // The sum is formed in 64 bits because 4294967295 + 2 would wrap to 1 in 32 bits and pass the
  // test. Both ranges are checked before the Count test, so a start index beyond the end raises
  // even when nothing is to be copied.
  if (std::uint64_t{SourceIndex} + Count > GetSize())
    TRRaiseIndexError("Index out of range = %u", SourceIndex);
  if (std::uint64_t{DestIndex} + Count > dest->GetSize())
    TRRaiseIndexError("Index out of range = %u", DestIndex);
  if (Count == 0)
    return;
  const double* src = Read() + SourceIndex;
  double* dst = dest->Modify() + DestIndex;
  // Source and target overlap when a buffer is copied within its own block: 4 elements from index
  // 0 to index 2 share elements 2 and 3. Move handles that, while Copy expects separate ranges.
  if (src < dst + Count && dst < src + Count)
    P::ippsMove_64f(src, dst, static_cast<int>(Count));
  else
    P::ippsCopy_64f(src, dst, static_cast<int>(Count));
}

// Requires the other object to be a real buffer too; a buffer of another class with identical
// bytes compares unequal.
bool TTRRealBuffer::IsEqual(const Ref<ITRDataBuffer>& Other) {
  if (!dynamic_cast<TTRRealBuffer*>(TRBufferObject(Other.get())))
    return false;
  return TTRLinearIntf::IsEqual(Other);
}

double TTRRealBuffer::GetItem(Integer Index) {
  // The negative test comes first because the cast would turn -1 into a huge unsigned index.
  if (Index < 0 || static_cast<Cardinal>(Index) >= GetSize())
    TRRaiseIndexError("Index out of range = %u", Index);
  return Read()[Index];
}

void TTRRealBuffer::SetItem(Integer Index, double Value) {
  double* p = Modify();
  if (Index < 0 || static_cast<Cardinal>(Index) >= GetSize())
    TRRaiseIndexError("Index out of range = %u", Index);
  p[Index] = Value;
}

// Generates a signal over the full length from AMagnitude alone, so the old values are not needed
// and Write suffices.
void TTRRealBuffer::VectorJaehne(double AMagnitude) {
  WriteGuarded([&] { return P::ippsVectorJaehne_64f(Write(), N(), AMagnitude); });
}

// Elements beyond the shorter length keep their values: 5 elements plus a Right of 3 changes
// elements 0 to 2. Modify is needed because the left operand is also the target.
void TTRRealBuffer::Add(const Ref<ITRRealBuffer>& Right) {
  int n = MinLen(N(), Right.get());
  if (n > 0)
    P::ippsAdd_64f_I(Right->Read(), Modify(), n);
}

// The in-place primitive takes the subtrahend first and the target second, giving this minus
// Right; swapping the arguments would write into Right.
void TTRRealBuffer::Subtract(const Ref<ITRRealBuffer>& Right) {
  int n = MinLen(N(), Right.get());
  if (n > 0)
    P::ippsSub_64f_I(Right->Read(), Modify(), n);
}

void TTRRealBuffer::Multiply(const Ref<ITRRealBuffer>& Right) {
  int n = MinLen(N(), Right.get());
  if (n > 0)
    P::ippsMul_64f_I(Right->Read(), Modify(), n);
}

void TTRRealBuffer::Divide(const Ref<ITRRealBuffer>& Right) {
  if (int n = MinLen(N(), Right.get()); n > 0) {
    // Right is read before Modify, which may move this handle to a copy of its own. When Right is
    // this same handle, r then still points at the values as they were.
    const double* r = Right->Read();
    TRRealValueOps::DivideElements(r, Modify(), n);
  }
}

// The operations with a constant are shared with TTRRealMatrixBuffer through TRRealValueOps, so a
// change there affects both classes.
void TTRRealBuffer::SetValue(double AValue) { TRRealValueOps::SetValue(*this, AValue); }

void TTRRealBuffer::Zero() { TRRealValueOps::Zero(*this); }

void TTRRealBuffer::AddValue(double AValue) { TRRealValueOps::AddValue(*this, AValue); }

void TTRRealBuffer::SubtractValue(double AValue) { TRRealValueOps::SubtractValue(*this, AValue); }

void TTRRealBuffer::MultiplyValue(double AValue) { TRRealValueOps::MultiplyValue(*this, AValue); }

void TTRRealBuffer::DivideValue(double AValue) { TRRealValueOps::DivideValue(*this, AValue); }

// Rounds to nearest or cuts toward zero: 2.7 gives 3 or 2, and -2.7 gives -3 or -2.
void TTRRealBuffer::ToInt(std::int32_t* OutBuffer, bool ARound) {
  if (N() > 0)
    P::ippsConvert_64f32s_Sfs(Read(), OutBuffer, N(), ARound ? ippRndNear : ippRndZero, 0);
}

void TTRRealBuffer::ToShort(std::int16_t* OutBuffer, bool ARound) {
  // Wraps to the low 16 bits, by design; values beyond the 64-bit range
  // (and NaN) store 0 instead of an undefined conversion.
  const double* p = Read();
  for (int i = 0; i < N(); ++i) {
    // nearbyint follows the current rounding mode; in the default one halves go to the even
    // neighbour, so 2.5 gives 2 and 3.5 gives 4.
    double v = ARound ? std::nearbyint(p[i]) : std::trunc(p[i]);
    // The bounds are -2^63 and 2^63, the upper one excluded because it no longer fits. NaN fails
    // both comparisons and so takes the 0 branch.
    std::int64_t w = (v >= -9.2233720368547758e18 && v < 9.2233720368547758e18) ? static_cast<std::int64_t>(v) : 0;
    // Masking the unsigned form keeps the low 16 bits: 70000 becomes 4464, 40000 becomes -25536,
    // and -1 stays -1.
    OutBuffer[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint64_t>(w) & 0xFFFF));
  }
}

void TTRRealBuffer::ToSingle(float* OutBuffer) {
  if (N() > 0)
    P::ippsConvert_64f32f(Read(), OutBuffer, N());
}

namespace {

// The source of a widening conversion, copied first when it lies in the
// handle's own block: written in place, each value would overwrite source
// values not yet read.
template <class T>
const T* OutsideBlock(const T* src, const std::uint8_t* block, Cardinal blockBytes, int n, std::vector<T>& copy) {
  // Compares byte ranges, since source elements are narrower than the 8-byte results: writing the
  // first double over 32-bit input would already cover source values 0 and 1. A source entirely
  // before or after the block is returned as it is. Otherwise the result points into copy, which
  // the caller must keep alive until the conversion is done.
  const auto* first = reinterpret_cast<const std::uint8_t*>(src);
  if (n <= 0 || !block || first >= block + blockBytes || first + std::size_t(n) * sizeof(T) <= block)
    return src;
  copy.assign(src, src + n);
  return copy.data();
}

}  // namespace

// N() decides how many values are read; the buffer is not resized to the input. The overlap is
// resolved before Write, while FDataPtr still names the block that InBuffer may lie in.
void TTRRealBuffer::FromInt(const std::int32_t* InBuffer) {
  std::vector<std::int32_t> copy;
  const std::int32_t* src = OutsideBlock(InBuffer, FDataPtr, FCharSize, N(), copy);
  WriteGuarded([&] { return P::ippsConvert_32s64f(src, Write(), N()); });
}

void TTRRealBuffer::FromShort(const std::int16_t* InBuffer) {
  std::vector<std::int16_t> copy;
  const std::int16_t* src = OutsideBlock(InBuffer, FDataPtr, FCharSize, N(), copy);
  WriteGuarded([&] { return P::ippsConvert_16s64f_Sfs(src, Write(), N(), 0); });
}

void TTRRealBuffer::FromSingle(const float* InBuffer) {
  std::vector<float> copy;
  const float* src = OutsideBlock(InBuffer, FDataPtr, FCharSize, N(), copy);
  WriteGuarded([&] { return P::ippsConvert_32f64f(src, Write(), N()); });
}

// The source pointer is taken before WritePart: if Src is this handle and the container is shared,
// Write may switch to a fresh block, and reading afterwards would deliver undefined contents.
void TTRRealBuffer::NormalizeFrom(const Ref<ITRRealBuffer>& Src, double Offset, double Factor) {
  int n = MinLen(N(), Src.get());
  WriteGuarded([&] {
    const double* s = Src->Read();
    return P::ippsNormalize_64f(s, WritePart(n), n, Offset, Factor);
  });
}

// The second handle makes the container shared, so NormalizeFrom writes to a new block while self
// keeps the old values readable.
void TTRRealBuffer::Normalize(double Offset, double Factor) {
  Ref<ITRRealBuffer> self = CreateCopy(this);
  NormalizeFrom(self, Offset, Factor);
}

// Sums products over the common length: {1, 2, 3} with {4, 5} gives 1*4 + 2*5 = 14. An empty
// operand gives 0.
double TTRRealBuffer::Dot(const Ref<ITRRealBuffer>& Right) {
  double r = 0;
  int n = MinLen(N(), Right.get());
  if (n > 0)
    P::ippsDotProd_64f(Read(), Right->Read(), n, &r);
  return r;
}

// Clamps from one side. With threshold 5, {3, 7} becomes {3, 5} for ttGreaterThan and {5, 7} for
// ttLessThan.
void TTRRealBuffer::Threshold(double AThreshold, TTRThresholdType AType) {
  if (N() > 0)
    P::ippsThreshold_64f_I(Modify(), N(), AThreshold, AType == ttGreaterThan ? ippCmpGreater : ippCmpLess);
}

void TTRRealBuffer::ThresholdFrom(const Ref<ITRRealBuffer>& Src, double AThreshold, TTRThresholdType AType) {
  int n = MinLen(N(), Src.get());
  WriteGuarded([&] {
    const double* s = Src->Read();
    return P::ippsThreshold_64f(s, WritePart(n), n, AThreshold, AType == ttGreaterThan ? ippCmpGreater : ippCmpLess);
  });
}

// Defines a pair of methods for one elementwise function. The plain form transforms its own values
// and so needs Modify; the From form reads Src and asks WritePart for storage, so with 4 source
// values and 10 elements here, elements 4 to 9 survive.
#define FV_REAL_UNARY(Name, InPlace, FromFn)                                        \
  void TTRRealBuffer::Name() {                                                    \
    if (N() > 0)                                                                  \
      P::InPlace(Modify(), N());                                                  \
  }                                                                               \
  void TTRRealBuffer::Name##From(const Ref<ITRRealBuffer>& Src) {                 \
    int n = MinLen(N(), Src.get());                                               \
    WriteGuarded([&] {                                                            \
      const double* s = Src->Read();                                              \
      return P::FromFn(s, WritePart(n), n);                                          \
    });                                                                           \
  }
FV_REAL_UNARY(Sqr, ippsSqr_64f_I, ippsSqr_64f)
FV_REAL_UNARY(Sqrt, ippsSqrt_64f_I, ippsSqrt_64f)
FV_REAL_UNARY(Abs, ippsAbs_64f_I, ippsAbs_64f)
FV_REAL_UNARY(Exp, ippsExp_64f_I, ippsExp_64f)
FV_REAL_UNARY(Ln, ippsLn_64f_I, ippsLn_64f)
#undef FV_REAL_UNARY

void TTRRealBuffer::AutoCorr(const Ref<ITRRealBuffer>& ASrc, TTRAutoCorrType AType) {
  // A source that is this handle is read through a second handle, so the
  // result goes to a fresh block instead of over the values still needed.
  Ref<ITRRealBuffer> Src = ASrc.get() == this ? CreateCopy(this) : ASrc;
  // The same n is both source length and number of lags, so element k receives lag k, starting at
  // 0.
  int n = MinLen(N(), Src.get());
  // For {1, 2, 3} the sum at lag 1 is 1*2 + 2*3 = 8. The plain type stores 8, the biased one
  // divides by the length (8/3), the unbiased one by the number of terms (8/2 = 4).
  auto fn = AType == actBiased ? P::ippsAutoCorr_NormA_64f
                               : (AType == actUnbiased ? P::ippsAutoCorr_NormB_64f : P::ippsAutoCorr_64f);
  WriteGuarded([&] {
    const double* s = Src->Read();
    return fn(s, n, WritePart(n), n);
  });
}

// This buffer's length sets how many lags are computed, starting at LoLag: 5 elements with LoLag
// -2 cover lags -2 to 2. A source that is this handle gets a second handle, because each lag needs
// source values that earlier results would have overwritten.
void TTRRealBuffer::CrossCorr(const Ref<ITRRealBuffer>& ASrc1, const Ref<ITRRealBuffer>& ASrc2, Integer LoLag) {
  Ref<ITRRealBuffer> Src1 = ASrc1.get() == this ? CreateCopy(this) : ASrc1;
  Ref<ITRRealBuffer> Src2 = ASrc2.get() == this ? CreateCopy(this) : ASrc2;
  WriteGuarded([&] {
    const double* a = Src1->Read();
    const double* b = Src2->Read();
    return P::ippsCrossCorr_64f(a, static_cast<int>(Src1->GetSize()), b, static_cast<int>(Src2->GetSize()), Write(),
                                N(), LoLag);
  });
}

double TTRRealBuffer::Mean() {
  double r = 0;
  if (N() > 0)
    P::ippsMean_64f(Read(), N(), &r);
  return r;
}

// A single element has no spread to estimate, so fewer than two elements give 0.
double TTRRealBuffer::StdDev() {
  double r = 0;
  if (N() > 1)
    P::ippsStdDev_64f(Read(), N(), &r);
  return r;
}

// The result has m1 + m2 - 1 elements, so lengths 4 and 3 give 6; an empty operand empties this
// buffer. The size check precedes Resize, so a refused length leaves the buffer as it was. Both
// lengths are also taken beforehand, since resizing changes GetSize() when an operand is this
// handle.
void TTRRealBuffer::Convolve(const Ref<ITRRealBuffer>& Src, const Ref<ITRRealBuffer>& H) {
  std::uint64_t m1 = Src->GetSize(), m2 = H->GetSize();
  if (m1 == 0 || m2 == 0) {
    Resize(0, false);
    return;
  }
  std::uint64_t total = m1 + m2 - 1;
  TRCheckedByteSize(total, 8);  // refuses a result beyond the largest buffer
  // Src or H may be this buffer: keep them readable while the result is made.
  Ref<ITRRealBuffer> a = Src, h = H;
  if (a.get() == this)
    a = CreateCopy(this);
  if (h.get() == this)
    h = CreateCopy(this);
  Resize(static_cast<Cardinal>(total), false);
  P::ippsConv_64f(a->Read(), static_cast<int>(m1), h->Read(), static_cast<int>(m2), Write());
}

// Measures the difference of the two buffers, not the size of one. For {1, 2} and {4, -2} the
// differences are 3 and 4 in magnitude: L1 gives 7, L2 gives 5, and the remaining type gives the
// largest, 4.
double TTRRealBuffer::Norm(const Ref<ITRRealBuffer>& Src, TTRNormType AType) {
  double r = 0;
  int n = MinLen(N(), Src.get());
  if (n <= 0)
    return r;
  auto fn = AType == ntL1Norm ? P::ippsNormDiff_L1_64f
                              : (AType == ntL2Norm ? P::ippsNormDiff_L2_64f : P::ippsNormDiff_Inf_64f);
  fn(Src->Read(), Read(), n, &r);
  return r;
}

double TTRRealBuffer::GetMinValue() {
  double r = 0;
  if (N() > 0)
    P::ippsMin_64f(Read(), N(), &r);
  return r;
}

double TTRRealBuffer::GetMaxValue() {
  double r = 0;
  if (N() > 0)
    P::ippsMax_64f(Read(), N(), &r);
  return r;
}

// An empty buffer reports index 0 and value 0, which looks like a real result; callers that use
// the index must check the size first.
double TTRRealBuffer::GetMinIndex(Integer& AIndex) {
  AIndex = 0;
  double r = 0;
  if (N() > 0)
    P::ippsMinIndx_64f(Read(), N(), &r, &AIndex);
  return r;
}

double TTRRealBuffer::GetMaxIndex(Integer& AIndex) {
  AIndex = 0;
  double r = 0;
  if (N() > 0)
    P::ippsMaxIndx_64f(Read(), N(), &r, &AIndex);
  return r;
}

// Adjusts both bounds in place. A begin at or past the end moves to the last element, so 12 to 20
// on 10 elements becomes 9 to 10 and selects element 9. On an empty buffer begin becomes -1, and
// the n > 0 test rejects it before use.
bool TTRRealBuffer::ClampRange(Integer& IndexBegin, Integer& IndexEnd) {
  const Integer n = N();
  if (IndexBegin < 0)
    IndexBegin = 0;
  if (IndexEnd < 0)
    IndexEnd = 0;
  if (IndexEnd > n)
    IndexEnd = n;
  if (IndexBegin >= n)
    IndexBegin = n - 1;
  return n > 0 && IndexEnd > IndexBegin;
}

double TTRRealBuffer::GetMin(Integer IndexBegin, Integer IndexEnd) {
  double r = 0;
  if (ClampRange(IndexBegin, IndexEnd))
    P::ippsMin_64f(Read() + IndexBegin, IndexEnd - IndexBegin, &r);
  return r;
}

double TTRRealBuffer::GetMax(Integer IndexBegin, Integer IndexEnd) {
  double r = 0;
  if (ClampRange(IndexBegin, IndexEnd))
    P::ippsMax_64f(Read() + IndexBegin, IndexEnd - IndexBegin, &r);
  return r;
}

double TTRRealBuffer::GetMinRestricted(Integer IndexBegin, Integer IndexEnd) {
  if (!ClampRange(IndexBegin, IndexEnd))
    return 0;
  const double* p = Read();
  double r = p[IndexBegin];
  if (r == DBL_MAX || r <= -DBL_MAX)
    r = 0;
  // Elements equal to DBL_MAX or -DBL_MAX are passed over, so such markers cannot become the
  // minimum.
  for (Integer i = IndexBegin + 1; i < IndexEnd; ++i)
    if (p[i] != DBL_MAX && p[i] != -DBL_MAX && p[i] < r)
      r = p[i];
  return r;
}

double TTRRealBuffer::GetMaxRestricted(Integer IndexBegin, Integer IndexEnd) {
  if (!ClampRange(IndexBegin, IndexEnd))
    return 0;
  const double* p = Read();
  double r = p[IndexBegin];
  if (r == DBL_MAX || r == -DBL_MAX)
    r = 0;
  for (Integer i = IndexBegin + 1; i < IndexEnd; ++i)
    if (p[i] != DBL_MAX && p[i] != -DBL_MAX && p[i] > r)
      r = p[i];
  return r;
}

// Uses floating-point comparison: an empty buffer counts as equal, 0.0 matches -0.0, and a NaN
// element makes the result false even when AValue is NaN.
bool TTRRealBuffer::IsEqualToValue(double AValue) {
  const double* p = Read();
  for (int i = 0; i < N(); ++i)
    if (p[i] != AValue)
      return false;
  return true;
}
