// The value class of complex buffers (see TRCGenericBuffer.h for the
// protocol). Constants are given as one TCVRealComplex or as two doubles, real
// part first. The raw-data Assign takes doubles, real and imaginary parts in
// turn, and counts complex elements.
#pragma once

#include "generic/TRCGenericBuffer.h"
#include "generic/TRCRealBuffer.h"
#include "signal/buffers/TRComplexBuffer.h"

// Wraps one handle on complex samples and offers arithmetic, thresholds, correlations and spectra
// on them. The arithmetic is the handle's: a method here packs its operands into a lambda, and Do
// passes it to the base's Forward, which runs it on the handle and then refreshes the cached
// pointer, byte size and count. The overloads narrow to one form, with pairs of doubles packed
// into a TCVRealComplex first. Queries such as Dot and Magnitude call the handle directly and
// refresh nothing.
class TTRCComplexBuffer : public TTRCTypedBuffer<TTRComplexBuffer, ITRComplexBuffer, TCVRealComplex> {
public:
  using Base = TTRCTypedBuffer<TTRComplexBuffer, ITRComplexBuffer, TCVRealComplex>;
  using Base::Base;
  using Base::operator=;
  using Base::Assign;
  // The literal 0 selects the int constructor, so a default object holds a real handle of no
  // elements, and its methods can use the handle without a null test.
  TTRCComplexBuffer() : Base(0) {}

  // ACount complex elements from 2 x ACount doubles.
  void Assign(const double* AData, int ACount) {
    // The cast relies on TCVRealComplex being exactly two doubles, real part first, without
    // padding. With ACount = 3 six doubles are read. The base's Assign also copes with AData
    // pointing into this buffer, as it compares byte addresses.
    Base::Assign(reinterpret_cast<const TCVRealComplex*>(AData), ACount);
  }

  void Set(const TCVRealComplex& V) { Do([&](TTRComplexBuffer& h) { h.SetValue(V); }); }
  void Set(double Re, double Im) { Set(TCVRealComplex{Re, Im}); }
  // The parts are passed by the public GetIntf, because IntfOf is a protected member of a
  // different template instance for real buffers and cannot be reached from here.
  void Set(const TTRCRealBuffer& Re, const TTRCRealBuffer& Im) {
    Do([&](TTRComplexBuffer& h) { h.SetBuffer(Re.GetIntf(), Im.GetIntf()); });
  }
  void Zero() { Do([](TTRComplexBuffer& h) { h.Zero(); }); }
  // Constants are not tested for neutral values here, unlike in the real and integer classes:
  // adding (0, 0) still reaches the handle.
  void Add(const TCVRealComplex& V) { Do([&](TTRComplexBuffer& h) { h.AddValue(V.Real, V.Imaginary); }); }
  void Subtract(const TCVRealComplex& V) { Do([&](TTRComplexBuffer& h) { h.SubtractValue(V.Real, V.Imaginary); }); }
  void Multiply(const TCVRealComplex& V) { Do([&](TTRComplexBuffer& h) { h.MultiplyValue(V.Real, V.Imaginary); }); }
  void Divide(const TCVRealComplex& V) { Do([&](TTRComplexBuffer& h) { h.DivideValue(V.Real, V.Imaginary); }); }
  void Add(double Re, double Im) { Add(TCVRealComplex{Re, Im}); }
  void Subtract(double Re, double Im) { Subtract(TCVRealComplex{Re, Im}); }
  void Multiply(double Re, double Im) { Multiply(TCVRealComplex{Re, Im}); }
  void Divide(double Re, double Im) { Divide(TCVRealComplex{Re, Im}); }
  void Add(const TTRCComplexBuffer& O) { Do([&](TTRComplexBuffer& h) { h.Add(IntfOf(O)); }); }
  void Subtract(const TTRCComplexBuffer& O) { Do([&](TTRComplexBuffer& h) { h.Subtract(IntfOf(O)); }); }
  void Multiply(const TTRCComplexBuffer& O) { Do([&](TTRComplexBuffer& h) { h.Multiply(IntfOf(O)); }); }
  void Divide(const TTRCComplexBuffer& O) { Do([&](TTRComplexBuffer& h) { h.Divide(IntfOf(O)); }); }
  void Normalize(const TTRCComplexBuffer& Source, const TCVRealComplex& Offset, double Factor) {
    Do([&](TTRComplexBuffer& h) { h.NormalizeFrom(IntfOf(Source), Offset, Factor); });
  }
  // The in-place form names this object as its own source, so the handle receives itself as the
  // interface to read from.
  void Normalize(double OffRe, double OffIm, double Factor) { Normalize(*this, TCVRealComplex{OffRe, OffIm}, Factor); }
  void Normalize(const TTRCComplexBuffer& Source, double OffRe, double OffIm, double Factor) {
    Normalize(Source, TCVRealComplex{OffRe, OffIm}, Factor);
  }
  void Threshold(double Level, TTRThresholdType Kind) { Do([&](TTRComplexBuffer& h) { h.Threshold(Level, Kind); }); }
  void Threshold(const TTRCComplexBuffer& Source, double Level, TTRThresholdType Kind) {
    Do([&](TTRComplexBuffer& h) { h.ThresholdFrom(IntfOf(Source), Level, Kind); });
  }
  void Sqr() { Do([](TTRComplexBuffer& h) { h.Sqr(); }); }
  void Sqrt() { Do([](TTRComplexBuffer& h) { h.Sqrt(); }); }
  void Sqr(const TTRCComplexBuffer& S) { Do([&](TTRComplexBuffer& h) { h.SqrFrom(IntfOf(S)); }); }
  void Sqrt(const TTRCComplexBuffer& S) { Do([&](TTRComplexBuffer& h) { h.SqrtFrom(IntfOf(S)); }); }
  void AutoCorr(const TTRCComplexBuffer& Source, TTRAutoCorrType Kind) {
    Do([&](TTRComplexBuffer& h) { h.AutoCorr(IntfOf(Source), Kind); });
  }
  void CrossCorr(const TTRCComplexBuffer& First, const TTRCComplexBuffer& Second, Integer Lag) {
    Do([&](TTRComplexBuffer& h) { h.CrossCorr(IntfOf(First), IntfOf(Second), Lag); });
  }
  // This object is both the first input and the destination; Other is only read.
  void CrossCorr(const TTRCComplexBuffer& Other, Integer Lag) { CrossCorr(*this, Other, Lag); }

  TCVRealComplex Dot(const TTRCComplexBuffer& Other) const { return GetHandle()->Dot(IntfOf(Other)); }
  // New real buffers made by the handle.
  TTRCRealBuffer GetReal() const { return TTRCRealBuffer(GetHandle()->GetReal()); }
  TTRCRealBuffer GetImaginary() const { return TTRCRealBuffer(GetHandle()->GetImaginary()); }
  // The result is wrapped, not copied, and the wrapping constructor raises EInvalidPointer should
  // the handle return null.
  TTRCRealBuffer Phase() const { return TTRCRealBuffer(GetHandle()->Phase()); }
  TTRCRealBuffer Magnitude() const { return TTRCRealBuffer(GetHandle()->Magnitude()); }
  TTRCRealBuffer PowerSpectrum() const { return TTRCRealBuffer(GetHandle()->PowerSpectrum()); }
  // The component-wise mean; (0, 0) for an empty buffer.
  TCVRealComplex Mean() const;

  // Same count and every double equal as a number (NaN never equals).
  bool IsEqual(const TTRCComplexBuffer& Other) const;
  bool IsEqual(const TCVRealComplex& V) const;

private:
  template <class F>
  void Do(F&& fn) {
    // If fn throws, the refresh in Forward is skipped. Read, Write and Modify take the caches from
    // the handle again in any case, so stale fields do not reach a caller through them.
    Forward(std::forward<F>(fn));
  }
};
