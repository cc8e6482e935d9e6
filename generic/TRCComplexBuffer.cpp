/*
 * Averages complex samples part by part and compares them exactly, without a tolerance.
 */
#include "generic/TRCComplexBuffer.h"

TCVRealComplex TTRCComplexBuffer::Mean() const {
  Sync();
  // Avoids dividing by zero on an empty buffer.
  if (FSize == 0)
    return {0.0, 0.0};
  long double re = 0, im = 0;
  for (const TCVRealComplex& c : ReadSpan()) {
    re += c.Real;
    im += c.Imaginary;
  }
  return {static_cast<double>(re / FSize), static_cast<double>(im / FSize)};
}

bool TTRCComplexBuffer::IsEqual(const TTRCComplexBuffer& Other) const {
  Sync();
  if (FSize != Other.GetSize())
    return false;
  const TCVRealComplex* a = Read();
  const TCVRealComplex* b = Other.Read();
  // Compares numbers, not bytes: 0.0 equals -0.0, and a NaN makes even a buffer unequal to itself.
  for (Cardinal i = 0; i < FSize; ++i)
    if (!(a[i].Real == b[i].Real && a[i].Imaginary == b[i].Imaginary))
      return false;
  return true;
}

// An empty buffer equals any value.
bool TTRCComplexBuffer::IsEqual(const TCVRealComplex& V) const {
  for (const TCVRealComplex& c : ReadSpan())
    if (!(c.Real == V.Real && c.Imaginary == V.Imaginary))
      return false;
  return true;
}
