// Element types and status values shared by the performance primitives: the
// built-in routines, the FFT engine and the resize engine keep the optional
// performance library's interface (names, argument order, status values), so
// that a primitive pointer may hold either the library's entry point or ours.
#pragma once

#include <cstdint>

using IppStatus = std::int32_t;

using Ipp8u = std::uint8_t;
using Ipp8s = std::int8_t;
using Ipp16s = std::int16_t;
using Ipp16u = std::uint16_t;
using Ipp32s = std::int32_t;
using Ipp32u = std::uint32_t;
using Ipp64s = std::int64_t;
using Ipp32f = float;
using Ipp64f = double;

struct Ipp32fc {
  float re;
  float im;
};
struct Ipp64fc {
  double re;
  double im;
};
struct IppiSize {
  std::int32_t width;
  std::int32_t height;
};
struct IppiRect {
  std::int32_t x;
  std::int32_t y;
  std::int32_t width;
  std::int32_t height;
};
struct IppiPoint {
  std::int32_t x;
  std::int32_t y;
};

// Status values common to every routine. Engine-specific codes live with the
// engine that returns them.
namespace ippsts {
constexpr IppStatus NoErr = 0;
constexpr IppStatus SizeErr = -6;
constexpr IppStatus NullPtrErr = -8;
constexpr IppStatus MemAllocErr = -9;
constexpr IppStatus DivByZeroErr = -10;
constexpr IppStatus StepErr = -14;
constexpr IppStatus FftOrderErr = -15;
constexpr IppStatus FftFlagErr = -16;
constexpr IppStatus ContextMatchErr = -17;
}  // namespace ippsts
