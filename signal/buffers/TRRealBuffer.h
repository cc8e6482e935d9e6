// The buffer of double-precision reals. Every numeric operation is one call of
// a primitive pointer; operations with another buffer work over the shorter of
// the two; operations with a neutral constant are skipped (the data stays
// shared).
#pragma once

#include "signal/buffers/TRSimpleDataBuffer.h"

// Names which values get replaced by the threshold: those above it or those below it.
enum TTRThresholdType { ttGreaterThan, ttLessThan };
// Selects how AutoCorr scales its sums; a value other than actBiased or actUnbiased leaves them
// unscaled.
enum TTRAutoCorrType { actNormal, actBiased, actUnbiased };
// ntCNorm is the maximum norm. Norm picks it for whatever is not ntL1Norm or ntL2Norm, so a new
// enumerator would need its own case there.
enum TTRNormType { ntL1Norm, ntL2Norm, ntCNorm };

// The interface through which real buffers work with each other: operands arrive as references to
// it and are reached through Read and GetSize. The three pointer methods differ in what they
// promise about sharing and old contents, and choosing the wrong one loses data or costs a copy.
struct ITRRealBuffer : ITRLinearDataBuffer {
  FV_IID("{032C61EC-364E-4739-A2FE-E7DA0BA64939}");
  // Points into a block that other handles may share. Fetch it again after Write, Modify or a
  // change of size, since those can move the handle to another block.
  virtual const double* Read() = 0;
  // For replacing the contents: when the container is shared, the handle may get a fresh block
  // with undefined values, so each element has to be written.
  virtual double* Write() = 0;
  // For changing part of the contents or computing from them: the values stay, and a shared
  // container is copied first so that other handles do not see the change.
  virtual double* Modify() = 0;
  // Valid indices run from 0 to GetSize() - 1; others raise the index error.
  virtual double GetItem(Integer Index) = 0;
  virtual void SetItem(Integer Index, double Value) = 0;
  virtual void VectorJaehne(double AMagnitude) = 0;
  virtual void Add(const Ref<ITRRealBuffer>& Right) = 0;
  virtual void Subtract(const Ref<ITRRealBuffer>& Right) = 0;
  virtual void Multiply(const Ref<ITRRealBuffer>& Right) = 0;
  virtual void Divide(const Ref<ITRRealBuffer>& Right) = 0;
  virtual void SetValue(double AValue) = 0;
  virtual void AddValue(double AValue) = 0;
  virtual void SubtractValue(double AValue) = 0;
  virtual void MultiplyValue(double AValue) = 0;
  virtual void DivideValue(double AValue) = 0;
  virtual void Zero() = 0;
  // The three To methods write GetSize() values, so OutBuffer must have room for that many.
  virtual void ToInt(std::int32_t* OutBuffer, bool ARound) = 0;
  virtual void ToShort(std::int16_t* OutBuffer, bool ARound) = 0;
  virtual void ToSingle(float* OutBuffer) = 0;
  // The three From methods read GetSize() values from InBuffer and keep this buffer's size.
  // InBuffer may lie inside this buffer's own block.
  virtual void FromInt(const std::int32_t* InBuffer) = 0;
  virtual void FromShort(const std::int16_t* InBuffer) = 0;
  virtual void FromSingle(const float* InBuffer) = 0;
  // Stores (x - Offset) / Factor: with Offset 10 and Factor 4, a source value of 18 becomes 2.
  virtual void NormalizeFrom(const Ref<ITRRealBuffer>& Src, double Offset, double Factor) = 0;
  virtual void Normalize(double Offset, double Factor) = 0;
  virtual double Dot(const Ref<ITRRealBuffer>& Right) = 0;
  virtual void Threshold(double AThreshold, TTRThresholdType AType) = 0;
  virtual void ThresholdFrom(const Ref<ITRRealBuffer>& Src, double AThreshold, TTRThresholdType AType) = 0;
  virtual void Sqr() = 0;
  // Like the other From methods with a Src, writes as many elements as the shorter buffer has and
  // leaves the rest of this buffer unchanged.
  virtual void SqrFrom(const Ref<ITRRealBuffer>& Src) = 0;
  virtual void Sqrt() = 0;
  virtual void SqrtFrom(const Ref<ITRRealBuffer>& Src) = 0;
  virtual void AutoCorr(const Ref<ITRRealBuffer>& Src, TTRAutoCorrType AType) = 0;
  virtual void CrossCorr(const Ref<ITRRealBuffer>& Src1, const Ref<ITRRealBuffer>& Src2, Integer LoLag) = 0;
  virtual void Abs() = 0;
  virtual void AbsFrom(const Ref<ITRRealBuffer>& Src) = 0;
  virtual void Exp() = 0;
  virtual void ExpFrom(const Ref<ITRRealBuffer>& Src) = 0;
  virtual void Ln() = 0;
  virtual void LnFrom(const Ref<ITRRealBuffer>& Src) = 0;
  virtual double Mean() = 0;
  virtual double StdDev() = 0;
  // Unlike the elementwise operations, this one sets the buffer's size from its operands.
  virtual void Convolve(const Ref<ITRRealBuffer>& Src, const Ref<ITRRealBuffer>& H) = 0;
  virtual double Norm(const Ref<ITRRealBuffer>& Src, TTRNormType AType) = 0;
  virtual double GetMinValue() = 0;
  virtual double GetMaxValue() = 0;
  virtual double GetMinIndex(Integer& AIndex) = 0;
  virtual double GetMaxIndex(Integer& AIndex) = 0;
  // The range is half-open and gets clamped, so 2 to 5 covers elements 2, 3 and 4. An empty range
  // gives 0.
  virtual double GetMin(Integer IndexBegin, Integer IndexEnd) = 0;
  virtual double GetMax(Integer IndexBegin, Integer IndexEnd) = 0;
  // The Restricted forms treat DBL_MAX and -DBL_MAX as markers, not as data.
  virtual double GetMinRestricted(Integer IndexBegin, Integer IndexEnd) = 0;
  virtual double GetMaxRestricted(Integer IndexBegin, Integer IndexEnd) = 0;
  virtual bool IsEqualToValue(double AValue) = 0;
};

// One handle on a container that may have several. The handle holds its own byte size, from which
// the element count is derived, and a data pointer that Read returns directly. Making another
// handle is therefore cheap, and the cost of copying values falls on the first write to shared
// data.
class TTRRealBuffer : public TTRLinearIntf<TTRLinearMemoryBuffer, ITRRealBuffer> {
public:
  TR_SHELVED_INTERFACES(TTRRealBuffer, TTRLinearIntf, ITRRealBuffer, ITRLinearDataBuffer, ITRDataBuffer, ITRData)

  // Shares Other's container, size and custom data.
  explicit TTRRealBuffer(TTRMemoryBuffer* Other) : TTRLinearIntf(Other) {}
  // ASize elements, contents undefined (0 elements: an empty buffer).
  explicit TTRRealBuffer(Cardinal ASize = 0);

  // The constructors of the family, each returning the one reference.
  static Ref<ITRRealBuffer> Create() { return CreateSize(0); }
  // The factories that take an element count all come through here, with 8 as the bytes per
  // element. The contents are not initialised, so each of them fills the buffer afterwards.
  static Ref<ITRRealBuffer> CreateSize(Cardinal ASize) { return ShelvedOrNew(ASize, 8); }
  static Ref<ITRRealBuffer> CreateData(const double* AData, Cardinal ASize);
  static Ref<ITRRealBuffer> CreateValue(double AValue, Cardinal ASize);
  static Ref<ITRRealBuffer> CreateWordData(const std::uint16_t* AData, Cardinal ASize);
  static Ref<ITRRealBuffer> CreateSmallIntData(const std::int16_t* AData, Cardinal ASize);
  static Ref<ITRRealBuffer> CreateCardinalData(const std::uint32_t* AData, Cardinal ASize);
  static Ref<ITRRealBuffer> CreateIntegerData(const std::int32_t* AData, Cardinal ASize);
  static Ref<ITRRealBuffer> CreateInt64Data(const std::int64_t* AData, Cardinal ASize);
  static Ref<ITRRealBuffer> CreateUInt64Data(const std::uint64_t* AData, Cardinal ASize);
  static Ref<ITRRealBuffer> CreateSingleData(const float* AData, Cardinal ASize);
  // A new handle on the container of any memory buffer handle (no copy).
  static Ref<ITRRealBuffer> CreateUniversal(ITRData* Other);
  // Despite the name no values are copied. Methods of this class use it on themselves to keep the
  // old data readable: the extra owner makes the next Write go to another block.
  static Ref<ITRRealBuffer> CreateCopy(ITRRealBuffer* Other) { return CreateUniversal(Other); }

  Ref<ITRData> MakeCopy() override;
  void CopyTo(Cardinal SourceIndex, const Ref<ITRDataBuffer>& Dest, Cardinal DestIndex, Cardinal Count) override;
  bool IsEqual(const Ref<ITRDataBuffer>& Other) override;
  // Rounds down, so a handle on 20 bytes of another buffer class shows 2 elements and the last 4
  // bytes stay out of reach.
  Cardinal GetSize() override { return FCharSize / 8; }
  Cardinal GetElementSize() override { return 8; }

  const double* Read() override { return reinterpret_cast<const double*>(FDataPtr); }
  // With a second owner, writing in place would change the values seen through the other handle,
  // hence the SingleOwner test before the short cut.
  double* Write() override {
    // A handle of this very class that is the only owner writes in place, as
    // ByteWrite would find after its round of calls.
    if (FExactClass && pDataContainer->SingleOwner())
      return reinterpret_cast<double*>(FDataPtr);
    return static_cast<double*>(ByteWrite());
  }
  // Has no short cut of its own; ByteModify decides whether the shared block must be copied.
  double* Modify() override { return static_cast<double*>(ByteModify()); }
  double GetItem(Integer Index) override;
  void SetItem(Integer Index, double Value) override;
  void VectorJaehne(double AMagnitude) override;
  void Add(const Ref<ITRRealBuffer>& Right) override;
  void Subtract(const Ref<ITRRealBuffer>& Right) override;
  void Multiply(const Ref<ITRRealBuffer>& Right) override;
  void Divide(const Ref<ITRRealBuffer>& Right) override;
  void SetValue(double AValue) override;
  void AddValue(double AValue) override;
  void SubtractValue(double AValue) override;
  void MultiplyValue(double AValue) override;
  void DivideValue(double AValue) override;
  void Zero() override;
  void ToInt(std::int32_t* OutBuffer, bool ARound) override;
  void ToShort(std::int16_t* OutBuffer, bool ARound) override;
  void ToSingle(float* OutBuffer) override;
  void FromInt(const std::int32_t* InBuffer) override;
  void FromShort(const std::int16_t* InBuffer) override;
  void FromSingle(const float* InBuffer) override;
  void NormalizeFrom(const Ref<ITRRealBuffer>& Src, double Offset, double Factor) override;
  void Normalize(double Offset, double Factor) override;
  double Dot(const Ref<ITRRealBuffer>& Right) override;
  void Threshold(double AThreshold, TTRThresholdType AType) override;
  void ThresholdFrom(const Ref<ITRRealBuffer>& Src, double AThreshold, TTRThresholdType AType) override;
  void Sqr() override;
  void SqrFrom(const Ref<ITRRealBuffer>& Src) override;
  void Sqrt() override;
  void SqrtFrom(const Ref<ITRRealBuffer>& Src) override;
  void AutoCorr(const Ref<ITRRealBuffer>& Src, TTRAutoCorrType AType) override;
  void CrossCorr(const Ref<ITRRealBuffer>& Src1, const Ref<ITRRealBuffer>& Src2, Integer LoLag) override;
  void Abs() override;
  void AbsFrom(const Ref<ITRRealBuffer>& Src) override;
  void Exp() override;
  void ExpFrom(const Ref<ITRRealBuffer>& Src) override;
  void Ln() override;
  void LnFrom(const Ref<ITRRealBuffer>& Src) override;
  double Mean() override;
  double StdDev() override;
  void Convolve(const Ref<ITRRealBuffer>& Src, const Ref<ITRRealBuffer>& H) override;
  double Norm(const Ref<ITRRealBuffer>& Src, TTRNormType AType) override;
  double GetMinValue() override;
  double GetMaxValue() override;
  double GetMinIndex(Integer& AIndex) override;
  double GetMaxIndex(Integer& AIndex) override;
  double GetMin(Integer IndexBegin, Integer IndexEnd) override;
  double GetMax(Integer IndexBegin, Integer IndexEnd) override;
  double GetMinRestricted(Integer IndexBegin, Integer IndexEnd) override;
  double GetMaxRestricted(Integer IndexBegin, Integer IndexEnd) override;
  bool IsEqualToValue(double AValue) override;

private:
  // The primitives take int lengths. The cast cannot overflow: a 32-bit byte count divided by 8 is
  // at most 536870911.
  int N() { return static_cast<int>(GetSize()); }
  // Storage for a result of n elements: when it covers only part of the
  // buffer, the elements beyond it keep their values (a shared container is
  // copied, not replaced by a fresh block).
  double* WritePart(int n) { return n < N() ? Modify() : Write(); }
  // Clamps a half-open range to the buffer; false when it is empty.
  bool ClampRange(Integer& IndexBegin, Integer& IndexEnd);
};
