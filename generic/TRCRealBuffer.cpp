/*
 * Constant arithmetic, the decibel scale and the conversions between doubles and plain arrays.
 * Arithmetic is left to the handle through Do, while the conversions loop or copy here, after
 * Read, Write or Sync has brought the element count up to date.
 */
#include "generic/TRCRealBuffer.h"

#include <cmath>
#include <limits>
#include <vector>

namespace {

// x (+ 0.5) truncated toward zero, saturated to 64 bits; NaN gives 0.
std::int64_t Truncated(double x, bool ARound) {
  const double v = ARound ? x + 0.5 : x;
  // NaN must be caught first: both range tests below are false for it, and casting it to an
  // integer is undefined.
  if (std::isnan(v))
    return 0;
  constexpr double limit = 9223372036854775808.0;  // 2^63
  // 2^63 itself does not fit in 64 signed bits, hence >= here, whereas -2^63 does fit, hence the
  // strict < below.
  if (v >= limit)
    return std::numeric_limits<std::int64_t>::max();
  if (v < -limit)
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace

void TTRCRealBuffer::Add(double AValue) {
  if (AValue != 0.0)
    Do([&](TTRRealBuffer& h) { h.AddValue(AValue); });
}
void TTRCRealBuffer::Subtract(double AValue) {
  if (AValue != 0.0)
    Do([&](TTRRealBuffer& h) { h.SubtractValue(AValue); });
}
void TTRCRealBuffer::Multiply(double AValue) {
  if (AValue != 1.0)
    Do([&](TTRRealBuffer& h) { h.MultiplyValue(AValue); });
}
void TTRCRealBuffer::Divide(double AValue) {
  if (AValue != 0.0 && AValue != 1.0)
    Do([&](TTRRealBuffer& h) { h.DivideValue(AValue); });
}

void TTRCRealBuffer::dB(int ABits) {
  const double k = 20.0 / std::log(10.0);
  // For 16 bits the divisor is 2^15 = 32768, so an element of 16384 becomes 0.5 and ends near
  // -6.02. The scaling must come before the logarithm, and k then turns natural logarithms into 20
  // log10.
  Divide(std::ldexp(1.0, ABits - 1));
  Ln();
  Multiply(k);
}

void TTRCRealBuffer::ToChar(char* Dest, bool ARound) const {
  const double* x = Read();
  for (Cardinal i = 0; i < FSize; ++i)
    Dest[i] = static_cast<char>(static_cast<std::uint8_t>(static_cast<std::uint64_t>(Truncated(x[i], ARound))));
}

void TTRCRealBuffer::ToShort(std::int16_t* Dest, bool ARound) const {
  const double* x = Read();
  for (Cardinal i = 0; i < FSize; ++i)
    Dest[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint64_t>(Truncated(x[i], ARound))));
}

void TTRCRealBuffer::ToDouble(double* Dest) const {
  Sync();
  // An empty buffer skips the copy, so Dest is not touched and may be null.
  if (FSize)
    std::memcpy(Dest, Read(), FByteSize);
}

void TTRCRealBuffer::FromChar(const char* Source) {
  // Source may lie in this very container: widened in place, each value
  // would overwrite bytes not read yet.
  Sync();
  std::vector<char> temp(Source, Source + FSize);
  // Write may drop the old contents because the loop sets every element.
  double* x = Write();
  for (Cardinal i = 0; i < FSize; ++i)
    x[i] = static_cast<std::int8_t>(temp[i]);
}

void TTRCRealBuffer::FromDouble(const double* Source) {
  // Source may lie in this very container: copy before the container moves.
  Sync();
  std::vector<double> temp(Source, Source + FSize);
  if (FSize)
    std::memcpy(Write(), temp.data(), FByteSize);
}
