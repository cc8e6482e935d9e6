// The value class of 32-bit integer buffers (see TRCGenericBuffer.h for the
// protocol). Operations with a neutral constant return at once, so a shared
// container stays shared. Remainders and shifts by another buffer run here,
// over the first min(size, other's size) elements; a remainder by 0 leaves the
// element as it is, and INT_MIN rem -1 is 0.
#pragma once

#include <cstdint>

#include "generic/TRCGenericBuffer.h"
#include "signal/buffers/TRIntegerBuffer.h"

class TTRCIntegerBuffer : public TTRCTypedBuffer<TTRIntegerBuffer, ITRIntegerBuffer, std::int32_t> {
public:
  using TTRCTypedBuffer::TTRCTypedBuffer;
  using TTRCTypedBuffer::operator=;
  TTRCIntegerBuffer() : TTRCTypedBuffer(0) {}

  void Set(Integer AValue) {
    Forward([&](TTRIntegerBuffer& h) { h.SetValue(AValue); });
  }
  void Zero() {
    Forward([](TTRIntegerBuffer& h) { h.Zero(); });
  }
  void Add(Integer AValue);
  void Subtract(Integer AValue);
  void Multiply(Integer AValue);
  void Divide(Integer AValue);
  void And(Integer AValue);
  void Or(Integer AValue);
  void Xor(Integer AValue);
  void LShift(Integer AValue);
  void RShift(Integer AValue);
  void Mod(Integer AValue);
  void Add(const TTRCIntegerBuffer& Other);
  void Subtract(const TTRCIntegerBuffer& Other);
  void Multiply(const TTRCIntegerBuffer& Other);
  void Divide(const TTRCIntegerBuffer& Other);
  void And(const TTRCIntegerBuffer& Other);
  void Or(const TTRCIntegerBuffer& Other);
  void Xor(const TTRCIntegerBuffer& Other);
  // Element by element: shifted by (other's element and 31) bits; RShift is
  // logical (fills with zero bits).
  void LShift(const TTRCIntegerBuffer& Other);
  void RShift(const TTRCIntegerBuffer& Other);
  void Mod(const TTRCIntegerBuffer& Other);
  Integer Dot(const TTRCIntegerBuffer& Other) const { return GetHandle()->Dot(IntfOf(Other)); }
  bool IsEqual(const TTRCIntegerBuffer& Other) const {
    Sync();
    return GetSize() == Other.GetSize() && std::memcmp(Read(), Other.Read(), FByteSize) == 0;
  }
  bool IsEqual(Integer AValue) const {
    Sync();
    return std::all_of(Read(), Read() + FSize, [AValue](std::int32_t v) { return v == AValue; });
  }

private:
  // Applies fn(x, o) to the first min(size, other's size) elements.
  template <class F>
  void ElementWise(const TTRCIntegerBuffer& Other, F fn);
};
