// The buffer of signed 32-bit integers. Arithmetic goes through the primitive
// pointers with scale factor 0; remainders, shifts by another buffer and the
// extreme values run in plain loops. Operations with another buffer work over
// the shorter of the two; neutral constants are skipped (the data stays
// shared).
#pragma once

#include <cstdint>

#include "signal/buffers/TRSimpleDataBuffer.h"

// Gives element-wise access and in-place arithmetic on a block of 32-bit integers held in a
// container that several handles may share. The interface is what callers hold through Ref, and
// the class below implements it over the linear memory buffer base. Static creators make a handle,
// either on fresh storage or on an existing container. Reads then take the data pointer as it
// stands, while changes ask the base for a writable pointer first. Sizes are kept in bytes by the
// base and turned into element counts here.
struct ITRIntegerBuffer : ITRLinearDataBuffer {
  FV_IID("{51D45274-AF18-4746-BBF1-94C82F07139B}");
  virtual const std::int32_t* Read() = 0;
  virtual std::int32_t* Write() = 0;
  virtual std::int32_t* Modify() = 0;
  virtual Integer GetItem(Integer Index) = 0;
  virtual void SetItem(Integer Index, Integer Value) = 0;
  virtual void Add(const Ref<ITRIntegerBuffer>& Right) = 0;
  virtual void Subtract(const Ref<ITRIntegerBuffer>& Right) = 0;
  virtual void Multiply(const Ref<ITRIntegerBuffer>& Right) = 0;
  virtual void Divide(const Ref<ITRIntegerBuffer>& Right) = 0;
  virtual void ModBuffer(const Ref<ITRIntegerBuffer>& Right) = 0;
  virtual void AndBuffer(const Ref<ITRIntegerBuffer>& Right) = 0;
  virtual void OrBuffer(const Ref<ITRIntegerBuffer>& Right) = 0;
  virtual void XorBuffer(const Ref<ITRIntegerBuffer>& Right) = 0;
  virtual void LShift(const Ref<ITRIntegerBuffer>& Right) = 0;
  virtual void RShift(const Ref<ITRIntegerBuffer>& Right) = 0;
  virtual void SetValue(Integer AValue) = 0;
  virtual void AddValue(Integer AValue) = 0;
  virtual void SubtractValue(Integer AValue) = 0;
  virtual void MultiplyValue(Integer AValue) = 0;
  virtual void DivideValue(Integer AValue) = 0;
  virtual void ModValue(Integer AValue) = 0;
  virtual void AndValue(Integer AValue) = 0;
  virtual void OrValue(Integer AValue) = 0;
  virtual void XorValue(Integer AValue) = 0;
  virtual void LShiftValue(Integer AValue) = 0;
  virtual void RShiftValue(Integer AValue) = 0;
  virtual void Zero() = 0;
  virtual Integer Dot(const Ref<ITRIntegerBuffer>& Right) = 0;
  virtual bool IsEqualToValue(Integer AValue) = 0;
  virtual Integer GetMinValue() = 0;
  virtual Integer GetMaxValue() = 0;
};

class TTRIntegerBuffer : public TTRLinearIntf<TTRLinearMemoryBuffer, ITRIntegerBuffer> {
public:
  TR_SHELVED_INTERFACES(TTRIntegerBuffer, TTRLinearIntf, ITRIntegerBuffer, ITRLinearDataBuffer, ITRDataBuffer, ITRData)

  // Shares Other's container, size and custom data.
  explicit TTRIntegerBuffer(TTRMemoryBuffer* Other) : TTRLinearIntf(Other) {}
  // ASize elements, contents undefined.
  explicit TTRIntegerBuffer(Cardinal ASize = 0);

  static Ref<ITRIntegerBuffer> Create() { return CreateSize(0); }
  // ASize counts elements and the 4 is the bytes in each, so 100 elements need 400 bytes. The
  // elements hold no defined values, so fill them before reading. With the pool's largest block at
  // 2^30 bytes, 268435456 elements is the upper limit.
  static Ref<ITRIntegerBuffer> CreateSize(Cardinal ASize) { return ShelvedOrNew(ASize, 4); }
  static Ref<ITRIntegerBuffer> CreateData(const std::int32_t* AData, Cardinal ASize);
  static Ref<ITRIntegerBuffer> CreateValue(Integer AValue, Cardinal ASize);
  // A new handle on the container of any memory buffer handle (no copy).
  static Ref<ITRIntegerBuffer> CreateUniversal(ITRData* Other);
  // Despite its name this duplicates no elements: it goes through CreateUniversal, so the new
  // handle refers to the same container as Other.
  static Ref<ITRIntegerBuffer> CreateCopy(ITRIntegerBuffer* Other) { return CreateUniversal(Other); }

  Ref<ITRData> MakeCopy() override;
  void CopyTo(Cardinal SourceIndex, const Ref<ITRDataBuffer>& Dest, Cardinal DestIndex, Cardinal Count) override;
  bool IsEqual(const Ref<ITRDataBuffer>& Other) override;
  // FCharSize is in bytes, and the division drops an incomplete last element: 10 bytes count as 2
  // elements. This matters for handles placed on a container that was filled as another element
  // type.
  Cardinal GetSize() override { return FCharSize / 4; }
  // Must agree with the 4 in CreateSize and the divisor in GetSize.
  Cardinal GetElementSize() override { return 4; }

  // Hands out the current pointer without the ByteWrite or ByteModify step. Never cast the const
  // away to store through it, since the change would show in every handle on the same container.
  const std::int32_t* Read() override { return reinterpret_cast<const std::int32_t*>(FDataPtr); }
  std::int32_t* Write() override { return static_cast<std::int32_t*>(ByteWrite()); }
  std::int32_t* Modify() override { return static_cast<std::int32_t*>(ByteModify()); }
  Integer GetItem(Integer Index) override;
  void SetItem(Integer Index, Integer Value) override;
  void Add(const Ref<ITRIntegerBuffer>& Right) override;
  void Subtract(const Ref<ITRIntegerBuffer>& Right) override;
  void Multiply(const Ref<ITRIntegerBuffer>& Right) override;
  void Divide(const Ref<ITRIntegerBuffer>& Right) override;
  void ModBuffer(const Ref<ITRIntegerBuffer>& Right) override;
  void AndBuffer(const Ref<ITRIntegerBuffer>& Right) override;
  void OrBuffer(const Ref<ITRIntegerBuffer>& Right) override;
  void XorBuffer(const Ref<ITRIntegerBuffer>& Right) override;
  void LShift(const Ref<ITRIntegerBuffer>& Right) override;
  void RShift(const Ref<ITRIntegerBuffer>& Right) override;
  void SetValue(Integer AValue) override;
  void AddValue(Integer AValue) override;
  void SubtractValue(Integer AValue) override;
  void MultiplyValue(Integer AValue) override;
  void DivideValue(Integer AValue) override;
  void ModValue(Integer AValue) override;
  void AndValue(Integer AValue) override;
  void OrValue(Integer AValue) override;
  void XorValue(Integer AValue) override;
  void LShiftValue(Integer AValue) override;
  void RShiftValue(Integer AValue) override;
  void Zero() override;
  // The result has the element type's range, so large elements do not fit: 65536 times 65536 is
  // 4294967296, already above 2147483647.
  Integer Dot(const Ref<ITRIntegerBuffer>& Right) override;
  bool IsEqualToValue(Integer AValue) override;
  Integer GetMinValue() override;
  Integer GetMaxValue() override;

private:
  // The element count as a signed int. The cast cannot overflow, because a 32-bit byte size
  // divided by 4 is at most 1073741823.
  int N() { return static_cast<int>(GetSize()); }
};
