/*
 * Integer arithmetic by two routes. What the handle offers itself goes through Forward, which
 * refreshes the caches afterwards. Remainders, and shifts by another buffer, loop here over
 * storage from Modify, which makes the container private before the first write.
 */
#include "generic/TRCIntegerBuffer.h"

#include <climits>

namespace {

// Truncating remainder without a trap: by 0 the element stays, and the one
// quotient that overflows (INT_MIN / -1) has the remainder 0.
std::int32_t SafeRem(std::int32_t x, std::int32_t d) {
  if (d == 0)
    return x;
  // Every integer has remainder 0 by -1, so one test covers all x and keeps INT_MIN % -1, which is
  // undefined in C++, from being evaluated.
  if (d == -1)
    return 0;
  // The sign follows the dividend: -7 by 3 gives -1, not 2.
  return x % d;
}

}  // namespace

void TTRCIntegerBuffer::Add(Integer AValue) {
  if (AValue != 0)
    Forward([&](TTRIntegerBuffer& h) { h.AddValue(AValue); });
}
void TTRCIntegerBuffer::Subtract(Integer AValue) {
  if (AValue != 0)
    Forward([&](TTRIntegerBuffer& h) { h.SubtractValue(AValue); });
}
void TTRCIntegerBuffer::Multiply(Integer AValue) {
  if (AValue != 1)
    Forward([&](TTRIntegerBuffer& h) { h.MultiplyValue(AValue); });
}
void TTRCIntegerBuffer::Divide(Integer AValue) {
  // A divisor of 0 is skipped along with the neutral 1, so the elements stay as they are.
  if (AValue != 0 && AValue != 1)
    Forward([&](TTRIntegerBuffer& h) { h.DivideValue(AValue); });
}
void TTRCIntegerBuffer::And(Integer AValue) {
  // -1 has all 32 bits set, which makes it the neutral mask for And.
  if (AValue != -1)
    Forward([&](TTRIntegerBuffer& h) { h.AndValue(AValue); });
}
void TTRCIntegerBuffer::Or(Integer AValue) {
  if (AValue != 0)
    Forward([&](TTRIntegerBuffer& h) { h.OrValue(AValue); });
}
void TTRCIntegerBuffer::Xor(Integer AValue) {
  if (AValue != 0)
    Forward([&](TTRIntegerBuffer& h) { h.XorValue(AValue); });
}
void TTRCIntegerBuffer::LShift(Integer AValue) {
  if (AValue != 0)
    Forward([&](TTRIntegerBuffer& h) { h.LShiftValue(AValue); });
}
void TTRCIntegerBuffer::RShift(Integer AValue) {
  if (AValue != 0)
    Forward([&](TTRIntegerBuffer& h) { h.RShiftValue(AValue); });
}
void TTRCIntegerBuffer::Mod(Integer AValue) {
  // Modify has to precede the loop: it also refreshes FSize, which may be out of date if another
  // value object resized the same handle.
  std::int32_t* x = Modify();
  for (Cardinal i = 0; i < FSize; ++i)
    x[i] = SafeRem(x[i], AValue);
}

void TTRCIntegerBuffer::Add(const TTRCIntegerBuffer& Other) {
  Forward([&](TTRIntegerBuffer& h) { h.Add(IntfOf(Other)); });
}
void TTRCIntegerBuffer::Subtract(const TTRCIntegerBuffer& Other) {
  Forward([&](TTRIntegerBuffer& h) { h.Subtract(IntfOf(Other)); });
}
void TTRCIntegerBuffer::Multiply(const TTRCIntegerBuffer& Other) {
  Forward([&](TTRIntegerBuffer& h) { h.Multiply(IntfOf(Other)); });
}
void TTRCIntegerBuffer::Divide(const TTRCIntegerBuffer& Other) {
  Forward([&](TTRIntegerBuffer& h) { h.Divide(IntfOf(Other)); });
}
void TTRCIntegerBuffer::And(const TTRCIntegerBuffer& Other) {
  Forward([&](TTRIntegerBuffer& h) { h.AndBuffer(IntfOf(Other)); });
}
void TTRCIntegerBuffer::Or(const TTRCIntegerBuffer& Other) {
  Forward([&](TTRIntegerBuffer& h) { h.OrBuffer(IntfOf(Other)); });
}
void TTRCIntegerBuffer::Xor(const TTRCIntegerBuffer& Other) {
  Forward([&](TTRIntegerBuffer& h) { h.XorBuffer(IntfOf(Other)); });
}

template <class F>
void TTRCIntegerBuffer::ElementWise(const TTRCIntegerBuffer& Other, F fn) {
  // Keep the other's data alive and private to this call if it shares ours.
  const TTRCIntegerBuffer other(Other);
  // Brings FSize up to date before the common length is taken. With sizes 5 and 3, n is 3 and the
  // last two elements keep their values.
  Sync();
  const Cardinal n = std::min(FSize, other.GetSize());
  // The local copy still holds the old container, so when both sides share it, as in a.LShift(a),
  // Modify moves this object to a new block and o keeps reading the unshifted values.
  std::int32_t* x = Modify();
  const std::int32_t* o = other.Read();
  for (Cardinal i = 0; i < n; ++i)
    x[i] = fn(x[i], o[i]);
}

void TTRCIntegerBuffer::LShift(const TTRCIntegerBuffer& Other) {
  ElementWise(Other, [](std::int32_t x, std::int32_t o) {
    // The mask keeps the count within 0 to 31, since a shift by 32 or more is undefined: 33 shifts
    // by 1 and -1 by 31. The unsigned type lets high bits drop out without signed overflow.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << (o & 31));
  });
}
void TTRCIntegerBuffer::RShift(const TTRCIntegerBuffer& Other) {
  ElementWise(Other, [](std::int32_t x, std::int32_t o) {
    // Shifting as unsigned brings in zero bits, so -8 shifted by 1 gives 2147483644, not -4.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) >> (o & 31));
  });
}
void TTRCIntegerBuffer::Mod(const TTRCIntegerBuffer& Other) { ElementWise(Other, SafeRem); }
