// The buffer of complex numbers (interleaved real and imaginary doubles),
// typically spectra. Every numeric operation is one call of a primitive
// pointer; operations with another buffer work over the shorter of the two.
// CopyTo counts bytes, as for any handle.
#pragma once

#include "pins/CVStdOperations.h"
#include "signal/buffers/TRRealBuffer.h"

// The complex view of a data handle, as callers see it. Buffers passed in must not be null.
// Operations named after a plain verb change this buffer, the From variants fill it from a source
// within its present size, and the methods returning a real buffer produce a new one.
struct ITRComplexBuffer : ITRLinearDataBuffer {
  FV_IID("{FA61019A-FF10-4472-9F8C-89DC48D5C792}");
  // For reading only: other handles may be using the same storage. Fetch the pointer again after a
  // Write or Modify, which can move this handle to another block.
  virtual const TCVRealComplex* Read() = 0;
  // For callers that fill the whole buffer: when the container is shared the storage may be a
  // fresh block, so the old values cannot be relied on.
  virtual TCVRealComplex* Write() = 0;
  // For callers that change some elements or compute from the old ones; the values are kept, at
  // the cost of a copy when the container is shared.
  virtual TCVRealComplex* Modify() = 0;
  // Raises an index error for a negative index or one at or past the size.
  virtual TCVRealComplex GetItem(Integer Index) = 0;
  virtual void SetItem(Integer Index, const TCVRealComplex& Value) = 0;
  virtual Ref<ITRRealBuffer> GetReal() = 0;
  virtual Ref<ITRRealBuffer> GetImaginary() = 0;
  virtual void Add(const Ref<ITRComplexBuffer>& Right) = 0;
  virtual void Subtract(const Ref<ITRComplexBuffer>& Right) = 0;
  virtual void Multiply(const Ref<ITRComplexBuffer>& Right) = 0;
  virtual void Divide(const Ref<ITRComplexBuffer>& Right) = 0;
  virtual void AddValue(double AReal, double AImag) = 0;
  virtual void SubtractValue(double AReal, double AImag) = 0;
  virtual void MultiplyValue(double AReal, double AImag) = 0;
  virtual void DivideValue(double AReal, double AImag) = 0;
  // Unlike the other two-buffer operations this one changes the size of the buffer.
  virtual void SetBuffer(const Ref<ITRRealBuffer>& AReal, const Ref<ITRRealBuffer>& AImag) = 0;
  virtual void SetValue(double AReal, double AImag) = 0;
  virtual void SetValue(const TCVRealComplex& AValue) = 0;
  virtual void Zero() = 0;
  // Each element becomes (source - Offset) / Factor: with Offset (1, 1) and Factor 2, (5, 3) gives
  // (2, 1).
  virtual void NormalizeFrom(const Ref<ITRComplexBuffer>& Src, const TCVRealComplex& Offset, double Factor) = 0;
  virtual void Normalize(const TCVRealComplex& Offset, double Factor) = 0;
  virtual TCVRealComplex Dot(const Ref<ITRComplexBuffer>& Src) = 0;
  // AThreshold is compared with the magnitude of an element, not with its parts, so it is a single
  // real number.
  virtual void Threshold(double AThreshold, TTRThresholdType AType) = 0;
  virtual void ThresholdFrom(const Ref<ITRComplexBuffer>& Src, double AThreshold, TTRThresholdType AType) = 0;
  virtual void Sqr() = 0;
  virtual void SqrFrom(const Ref<ITRComplexBuffer>& Src) = 0;
  virtual void Sqrt() = 0;
  // Not the arithmetic mean of the elements: each part is averaged by absolute value.
  virtual TCVRealComplex Mean() = 0;
  virtual void SqrtFrom(const Ref<ITRComplexBuffer>& Src) = 0;
  // Src may be this buffer itself; the result then replaces the values it was computed from.
  virtual void AutoCorr(const Ref<ITRComplexBuffer>& Src, TTRAutoCorrType AType) = 0;
  // Give the buffer its size first, because one element is written per lag, beginning with LoLag.
  virtual void CrossCorr(const Ref<ITRComplexBuffer>& Src1, const Ref<ITRComplexBuffer>& Src2, Integer LoLag) = 0;
  virtual Ref<ITRRealBuffer> Phase() = 0;
  // The angle of each element in radians; (0, 1) gives about 1.5708.
  virtual Ref<ITRRealBuffer> Magnitude() = 0;
  virtual Ref<ITRRealBuffer> PowerSpectrum() = 0;
  virtual bool IsEqualToValue(const TCVRealComplex& AValue) = 0;
};

// Puts complex elements on top of a byte container. The base class counts in bytes and this class
// in elements of 16 bytes, so a size passed between them has to be converted.
class TTRComplexBuffer : public TTRLinearIntf<TTRLinearMemoryBuffer, ITRComplexBuffer> {
public:
  TR_SHELVED_INTERFACES(TTRComplexBuffer, TTRLinearIntf, ITRComplexBuffer, ITRLinearDataBuffer, ITRDataBuffer, ITRData)

  // Shares Other's container, size and custom data.
  explicit TTRComplexBuffer(TTRMemoryBuffer* Other) : TTRLinearIntf(Other) {}
  // ASize elements, contents undefined.
  explicit TTRComplexBuffer(Cardinal ASize = 0);

  static Ref<ITRComplexBuffer> Create() { return CreateSize(0); }
  static Ref<ITRComplexBuffer> CreateSize(Cardinal ASize) { return ShelvedOrNew(ASize, 16); }
  // A null AData leaves the ASize elements undefined instead of raising.
  static Ref<ITRComplexBuffer> CreateData(const TCVRealComplex* AData, Cardinal ASize);
  // Filling goes through SetValue, so a size of 0 is valid and gives an empty buffer.
  static Ref<ITRComplexBuffer> CreateValue(const TCVRealComplex& AValue, Cardinal ASize);
  static Ref<ITRComplexBuffer> CreateValue(double AReal, double AImag, Cardinal ASize);
  // A new handle on the container of any memory buffer handle (no copy).
  static Ref<ITRComplexBuffer> CreateUniversal(ITRData* Other);
  // Copies the handle, not the numbers; the two part only when one of them asks for storage to
  // write.
  static Ref<ITRComplexBuffer> CreateCopy(ITRComplexBuffer* Other) { return CreateUniversal(Other); }

  Ref<ITRData> MakeCopy() override;
  bool IsEqual(const Ref<ITRDataBuffer>& Other) override;
  // Integer division drops an incomplete last element, which can occur when the container came
  // from a buffer of smaller elements.
  Cardinal GetSize() override { return FCharSize / 16; }
  Cardinal GetElementSize() override { return 16; }

  // No ownership step is taken here, which keeps reading cheap and leaves the container shared.
  const TCVRealComplex* Read() override { return reinterpret_cast<const TCVRealComplex*>(FDataPtr); }
  TCVRealComplex* Write() override { return static_cast<TCVRealComplex*>(ByteWrite()); }
  TCVRealComplex* Modify() override { return static_cast<TCVRealComplex*>(ByteModify()); }
  TCVRealComplex GetItem(Integer Index) override;
  void SetItem(Integer Index, const TCVRealComplex& Value) override;
  Ref<ITRRealBuffer> GetReal() override;
  Ref<ITRRealBuffer> GetImaginary() override;
  void Add(const Ref<ITRComplexBuffer>& Right) override;
  void Subtract(const Ref<ITRComplexBuffer>& Right) override;
  void Multiply(const Ref<ITRComplexBuffer>& Right) override;
  void Divide(const Ref<ITRComplexBuffer>& Right) override;
  void AddValue(double AReal, double AImag) override;
  void SubtractValue(double AReal, double AImag) override;
  void MultiplyValue(double AReal, double AImag) override;
  void DivideValue(double AReal, double AImag) override;
  void SetBuffer(const Ref<ITRRealBuffer>& AReal, const Ref<ITRRealBuffer>& AImag) override;
  void SetValue(double AReal, double AImag) override;
  void SetValue(const TCVRealComplex& AValue) override;
  void Zero() override;
  void NormalizeFrom(const Ref<ITRComplexBuffer>& Src, const TCVRealComplex& Offset, double Factor) override;
  void Normalize(const TCVRealComplex& Offset, double Factor) override;
  TCVRealComplex Dot(const Ref<ITRComplexBuffer>& Src) override;
  void Threshold(double AThreshold, TTRThresholdType AType) override;
  void ThresholdFrom(const Ref<ITRComplexBuffer>& Src, double AThreshold, TTRThresholdType AType) override;
  void Sqr() override;
  void SqrFrom(const Ref<ITRComplexBuffer>& Src) override;
  void Sqrt() override;
  TCVRealComplex Mean() override;
  void SqrtFrom(const Ref<ITRComplexBuffer>& Src) override;
  void AutoCorr(const Ref<ITRComplexBuffer>& Src, TTRAutoCorrType AType) override;
  void CrossCorr(const Ref<ITRComplexBuffer>& Src1, const Ref<ITRComplexBuffer>& Src2, Integer LoLag) override;
  Ref<ITRRealBuffer> Phase() override;
  Ref<ITRRealBuffer> Magnitude() override;
  Ref<ITRRealBuffer> PowerSpectrum() override;
  bool IsEqualToValue(const TCVRealComplex& AValue) override;

private:
  // The primitives take a signed int length, so the element count must fit in one.
  int N() { return static_cast<int>(GetSize()); }
  // Storage for a result of n elements: when it covers only part of the
  // buffer, the elements beyond it keep their values (a shared container is
  // copied, not replaced by a fresh block).
  TCVRealComplex* WritePart(int n) { return n < N() ? Modify() : Write(); }
  // A new real buffer of N elements filled by fn(source, destination, N).
  template <class F>
  Ref<ITRRealBuffer> ToReal(F fn);
};
