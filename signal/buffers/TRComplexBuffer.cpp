/*
 * Carries out arithmetic, statistics and correlation on arrays of complex doubles, mostly by
 * handing pointers to signal primitives. In-place operations take their storage from Modify, and
 * operations that replace the content take it from Write. The From methods and AutoCorr let
 * WritePart choose between the two by length. They and CrossCorr run inside WriteGuarded, fetch
 * source pointers before asking for storage, and return the primitive's status to it. The methods
 * that extract real values share ToReal and leave this buffer unchanged.
 */
#include "signal/buffers/TRComplexBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "signal/primitives/TRBasicDispatcher.h"
#include "signal/primitives/TRIppStatus.h"

namespace P = TRBasicDispatcher;

namespace {

// The pointer casts below and the literal 16 in the size calculations depend on both types being
// two packed doubles. The assertion checks the size only; the order real, imaginary must match as
// well.
static_assert(sizeof(TCVRealComplex) == 16 && sizeof(Ipp64fc) == 16);

// Both lengths count elements, not bytes. The buffer is dereferenced unchecked, so callers must
// pass a non-null one.
int MinLen(int a, ITRDataBuffer* b) { return std::min(a, static_cast<int>(b->GetSize())); }

const Ipp64fc* C(const TCVRealComplex* p) { return reinterpret_cast<const Ipp64fc*>(p); }
Ipp64fc* C(TCVRealComplex* p) { return reinterpret_cast<Ipp64fc*>(p); }
Ipp64fc C(const TCVRealComplex& v) { return Ipp64fc{v.Real, v.Imaginary}; }

}  // namespace

// The base class keeps its size in bytes, hence ASize * 16: 3 elements are stored as 48, which
// GetSize divides back to 3.
TTRComplexBuffer::TTRComplexBuffer(Cardinal ASize)
    : TTRLinearIntf(nullptr, new TTRSmartMemoryBuffer(TRCheckedByteSize(ASize, 16), false), ASize * 16) {}

TR_SHELVED_IMPLEMENT(TTRComplexBuffer)

Ref<ITRComplexBuffer> TTRComplexBuffer::CreateData(const TCVRealComplex* AData, Cardinal ASize) {
  Ref<ITRComplexBuffer> b = CreateSize(ASize);
  if (AData && ASize)
    std::memcpy(b->Write(), AData, std::size_t{ASize} * 16);
  return b;
}

Ref<ITRComplexBuffer> TTRComplexBuffer::CreateValue(const TCVRealComplex& AValue, Cardinal ASize) {
  Ref<ITRComplexBuffer> b = CreateSize(ASize);
  b->SetValue(AValue);
  return b;
}

Ref<ITRComplexBuffer> TTRComplexBuffer::CreateValue(double AReal, double AImag, Cardinal ASize) {
  Ref<ITRComplexBuffer> b = CreateSize(ASize);
  b->SetValue(AReal, AImag);
  return b;
}

Ref<ITRComplexBuffer> TTRComplexBuffer::CreateUniversal(ITRData* Other) {
  // The container need not hold whole elements: a byte buffer of 40 bytes is seen as 2 complex
  // numbers, and its last 8 bytes stay out of view.
  auto* mem = dynamic_cast<TTRMemoryBuffer*>(TRBufferObjectOf(Other));
  if (!mem)
    RaiseIntfCastError();
  return Make<TTRComplexBuffer, ITRComplexBuffer>(mem);
}

Ref<ITRData> TTRComplexBuffer::MakeCopy() {
  return Make<TTRComplexBuffer, ITRData>(static_cast<TTRMemoryBuffer*>(this));
}

bool TTRComplexBuffer::IsEqual(const Ref<ITRDataBuffer>& Other) {
  if (!dynamic_cast<TTRComplexBuffer*>(TRBufferObject(Other.get())))
    return false;
  return TTRLinearIntf::IsEqual(Other);
}

template <class F>
Ref<ITRRealBuffer> TTRComplexBuffer::ToReal(F fn) {
  // The result is sized before the call because fn fills exactly N doubles. An empty source
  // returns an empty real buffer without calling fn.
  Ref<ITRRealBuffer> r = TTRRealBuffer::CreateSize(GetSize());
  if (N() > 0)
    fn(C(Read()), r->Write(), N());
  return r;
}

TCVRealComplex TTRComplexBuffer::GetItem(Integer Index) {
  if (Index < 0 || Index >= N())
    TRRaiseIndexError("Index out of range = %u", Index);
  return Read()[Index];
}

void TTRComplexBuffer::SetItem(Integer Index, const TCVRealComplex& Value) {
  // Modify runs before the index check, so an index out of range raises only after the handle has
  // got data of its own.
  TCVRealComplex* p = Modify();
  if (Index < 0 || Index >= N())
    TRRaiseIndexError("Index out of range = %u", Index);
  p[Index] = Value;
}

Ref<ITRRealBuffer> TTRComplexBuffer::GetReal() { return ToReal(P::ippsReal_64fc); }
Ref<ITRRealBuffer> TTRComplexBuffer::GetImaginary() { return ToReal(P::ippsImag_64fc); }
Ref<ITRRealBuffer> TTRComplexBuffer::Phase() { return ToReal(P::ippsPhase_64fc); }
Ref<ITRRealBuffer> TTRComplexBuffer::Magnitude() { return ToReal(P::ippsMagnitude_64fc); }
// For the element (3, 4) this gives 25, while Magnitude gives 5.
Ref<ITRRealBuffer> TTRComplexBuffer::PowerSpectrum() { return ToReal(P::ippsPowerSpectr_64fc); }

void TTRComplexBuffer::Add(const Ref<ITRComplexBuffer>& Right) {
  if (int n = MinLen(N(), Right.get()); n > 0)
    P::ippsAdd_64fc_I(C(Right->Read()), C(Modify()), n);
}

void TTRComplexBuffer::Subtract(const Ref<ITRComplexBuffer>& Right) {
  if (int n = MinLen(N(), Right.get()); n > 0)
    P::ippsSub_64fc_I(C(Right->Read()), C(Modify()), n);
}

void TTRComplexBuffer::Multiply(const Ref<ITRComplexBuffer>& Right) {
  if (int n = MinLen(N(), Right.get()); n > 0)
    P::ippsMul_64fc_I(C(Right->Read()), C(Modify()), n);
}

void TTRComplexBuffer::Divide(const Ref<ITRComplexBuffer>& Right) {
  if (int n = MinLen(N(), Right.get()); n > 0)
    P::ippsDiv_64fc_I(C(Right->Read()), C(Modify()), n);
}

// With a constant nothing is skipped: even a neutral value makes the buffer
// unique.
void TTRComplexBuffer::AddValue(double AReal, double AImag) {
  TCVRealComplex* p = Modify();
  if (N() > 0)
    P::ippsAddC_64fc_I(Ipp64fc{AReal, AImag}, C(p), N());
}

void TTRComplexBuffer::SubtractValue(double AReal, double AImag) {
  TCVRealComplex* p = Modify();
  if (N() > 0)
    P::ippsSubC_64fc_I(Ipp64fc{AReal, AImag}, C(p), N());
}

void TTRComplexBuffer::MultiplyValue(double AReal, double AImag) {
  TCVRealComplex* p = Modify();
  if (N() > 0)
    P::ippsMulC_64fc_I(Ipp64fc{AReal, AImag}, C(p), N());
}

void TTRComplexBuffer::DivideValue(double AReal, double AImag) {
  TCVRealComplex* p = Modify();
  if (N() > 0)
    P::ippsDivC_64fc_I(Ipp64fc{AReal, AImag}, C(p), N());
}

void TTRComplexBuffer::SetBuffer(const Ref<ITRRealBuffer>& AReal, const Ref<ITRRealBuffer>& AImag) {
  // The longer input is cut, and this buffer takes the common length whatever its size was: 3 real
  // and 5 imaginary values give 3 elements.
  const Cardinal n = std::min(AReal->GetSize(), AImag->GetSize());
  Resize(n, false);
  if (n > 0)
    P::ippsRealToCplx_64f(AReal->Read(), AImag->Read(), C(Write()), static_cast<int>(n));
}

void TTRComplexBuffer::SetValue(double AReal, double AImag) {
  TCVRealComplex* p = Write();
  if (N() > 0)
    P::ippsSet_64fc(Ipp64fc{AReal, AImag}, C(p), N());
}

void TTRComplexBuffer::SetValue(const TCVRealComplex& AValue) { SetValue(AValue.Real, AValue.Imaginary); }

void TTRComplexBuffer::Zero() {
  TCVRealComplex* p = Write();
  if (N() > 0)
    P::ippsZero_64fc(C(p), N());
}

void TTRComplexBuffer::NormalizeFrom(const Ref<ITRComplexBuffer>& Src, const TCVRealComplex& Offset, double Factor) {
  int n = MinLen(N(), Src.get());
  WriteGuarded([&] {
    // The source pointer must be taken before WritePart. If Src is this very handle and its
    // container is shared, Write moves the handle to a fresh block, and a later Read would return
    // undefined contents instead of the source values.
    const TCVRealComplex* s = Src->Read();
    return P::ippsNormalize_64fc(C(s), C(WritePart(n)), n, C(Offset), Factor);
  });
}

void TTRComplexBuffer::Normalize(const TCVRealComplex& Offset, double Factor) {
  // The second handle makes the container shared, so a full-length result goes to a fresh block
  // while self keeps the old values for reading.
  Ref<ITRComplexBuffer> self = CreateCopy(this);
  NormalizeFrom(self, Offset, Factor);
}

// The products are summed without conjugating either side: (1, 2) with (3, 4) gives (-5, 10). With
// no common elements the result stays (0, 0).
TCVRealComplex TTRComplexBuffer::Dot(const Ref<ITRComplexBuffer>& Src) {
  Ipp64fc r{0, 0};
  if (int n = MinLen(N(), Src.get()); n > 0)
    P::ippsDotProd_64fc(C(Read()), C(Src->Read()), n, &r);
  return TCVRealComplex{r.re, r.im};
}

void TTRComplexBuffer::Threshold(double AThreshold, TTRThresholdType AType) {
  // The primitive compares magnitudes and keeps the phase: with level 2.5 and ttGreaterThan, (3,
  // 4) of magnitude 5 becomes (1.5, 2). Any type other than ttGreaterThan selects the opposite
  // case, where smaller magnitudes are raised to the level.
  if (N() > 0)
    P::ippsThreshold_64fc_I(C(Modify()), N(), AThreshold, AType == ttGreaterThan ? ippCmpGreater : ippCmpLess);
}

void TTRComplexBuffer::ThresholdFrom(const Ref<ITRComplexBuffer>& Src, double AThreshold, TTRThresholdType AType) {
  int n = MinLen(N(), Src.get());
  WriteGuarded([&] {
    const TCVRealComplex* s = Src->Read();
    return P::ippsThreshold_64fc(C(s), C(WritePart(n)), n, AThreshold, AType == ttGreaterThan ? ippCmpGreater : ippCmpLess);
  });
}

// This is the complex square, not a square of each part: (1, 2) becomes (-3, 4).
void TTRComplexBuffer::Sqr() {
  if (N() > 0)
    P::ippsSqr_64fc_I(C(Modify()), N());
}

void TTRComplexBuffer::Sqrt() {
  if (N() > 0)
    P::ippsSqrt_64fc_I(C(Modify()), N());
}

void TTRComplexBuffer::SqrFrom(const Ref<ITRComplexBuffer>& Src) {
  int n = MinLen(N(), Src.get());
  WriteGuarded([&] {
    const TCVRealComplex* s = Src->Read();
    return P::ippsSqr_64fc(C(s), C(WritePart(n)), n);
  });
}

void TTRComplexBuffer::SqrtFrom(const Ref<ITRComplexBuffer>& Src) {
  int n = MinLen(N(), Src.get());
  WriteGuarded([&] {
    const TCVRealComplex* s = Src->Read();
    return P::ippsSqrt_64fc(C(s), C(WritePart(n)), n);
  });
}

TCVRealComplex TTRComplexBuffer::Mean() {
  // The mean of the absolute real parts and, apart, of the absolute imaginary
  // parts; (0, 0) for an empty buffer. The sums are extended: in doubles they
  // overflow once they pass the largest double, though the mean cannot.
  const int n = N();
  if (n <= 0)
    return TCVRealComplex{0, 0};
  const TCVRealComplex* p = Read();
  long double re = 0, im = 0;
  // For (3, -4) and (-1, 2) the sums are 4 and 6, so the result is (2, 3); signs do not cancel.
  for (int i = 0; i < n; ++i) {
    re += std::fabs(p[i].Real);
    im += std::fabs(p[i].Imaginary);
  }
  return TCVRealComplex{static_cast<double>(re / n), static_cast<double>(im / n)};
}

void TTRComplexBuffer::AutoCorr(const Ref<ITRComplexBuffer>& ASrc, TTRAutoCorrType AType) {
  // A source that is this handle is read through a second handle, so the
  // result goes to a fresh block instead of over the values still needed.
  Ref<ITRComplexBuffer> Src = ASrc.get() == this ? CreateCopy(this) : ASrc;
  // n is both the number of source elements used and the number of lags produced, so lags run from
  // 0 to n - 1.
  int n = MinLen(N(), Src.get());
  // The biased form divides each sum by n, the unbiased one by n minus the lag, and the plain one
  // not at all. For three elements (1, 0) the plain sums are 3, 2, 1; biased they become 1, 2/3,
  // 1/3, and unbiased 1, 1, 1.
  auto fn = AType == actBiased ? P::ippsAutoCorr_NormA_64fc
                               : (AType == actUnbiased ? P::ippsAutoCorr_NormB_64fc : P::ippsAutoCorr_64fc);
  WriteGuarded([&] {
    const TCVRealComplex* s = Src->Read();
    return fn(C(s), n, C(WritePart(n)), n);
  });
}

void TTRComplexBuffer::CrossCorr(const Ref<ITRComplexBuffer>& ASrc1, const Ref<ITRComplexBuffer>& ASrc2,
                                 Integer LoLag) {
  // Either source, or both, may be this handle. Another handle on the same container needs no such
  // step, since the container is then already shared and Write leaves it alone.
  Ref<ITRComplexBuffer> Src1 = ASrc1.get() == this ? CreateCopy(this) : ASrc1;
  Ref<ITRComplexBuffer> Src2 = ASrc2.get() == this ? CreateCopy(this) : ASrc2;
  WriteGuarded([&] {
    const TCVRealComplex* a = Src1->Read();
    const TCVRealComplex* b = Src2->Read();
    // Both sources are used at full length. The size of this buffer sets how many lags are
    // computed, so it must be chosen beforehand: size 5 with LoLag -2 covers lags -2 to 2. Since
    // all elements are replaced, Write is enough.
    return P::ippsCrossCorr_64fc(C(a), static_cast<int>(Src1->GetSize()), C(b), static_cast<int>(Src2->GetSize()),
                                 C(Write()), N(), LoLag);
  });
}

// The comparison is exact, with no tolerance; a NaN in either part never matches, and an empty
// buffer equals any value.
bool TTRComplexBuffer::IsEqualToValue(const TCVRealComplex& AValue) {
  const TCVRealComplex* p = Read();
  for (int i = 0; i < N(); ++i)
    if (p[i].Real != AValue.Real || p[i].Imaginary != AValue.Imaginary)
      return false;
  return true;
}
