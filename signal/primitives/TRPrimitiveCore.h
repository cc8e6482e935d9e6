// Arithmetic shared by the built-in primitives: rounding to nearest with ties to
// even, saturation and the scale-factor rule of the Sfs routines.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/ipp/KernelDispatch.h"
#include "signal/primitives/TRIppStatus.h"

static_assert(std::numeric_limits<long double>::digits == 64,
              "the built-in primitives need the 80-bit extended type (x86-64)");

// Argument checks in the common order: pointers (-8), then the length (-6).
#define FV_CHECK2(a, b, len)                   \
  if (!(a) || !(b)) return ippsts::NullPtrErr; \
  if ((len) < 1) return ippsts::SizeErr
#define FV_CHECK3(a, b, c, len)                         \
  if (!(a) || !(b) || !(c)) return ippsts::NullPtrErr; \
  if ((len) < 1) return ippsts::SizeErr
#define FV_CHECK1(a, len)               \
  if (!(a)) return ippsts::NullPtrErr; \
  if ((len) < 1) return ippsts::SizeErr

// Some loops also have a copy compiled for 256-bit lanes, taken when the
// running processor has them. Both copies are the same plain loop (exact
// operations or one rounding per value, no fused multiply-add), so they give
// the same values; only the width of the lanes the compiler picks differs.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define FV_WIDE_LOOPS 1
#define FV_TARGET_WIDE __attribute__((target("avx2")))
#else
#define FV_WIDE_LOOPS 0
#define FV_TARGET_WIDE
#endif

namespace trcore {

inline bool HasWideLanes() noexcept {
  return FV_WIDE_LOOPS && fvcpu::DetectedLevel() >= fvcpu::Level::Avx2;
}

template <class T>
constexpr T SatFrom64(std::int64_t v) noexcept {
  constexpr std::int64_t lo = std::numeric_limits<T>::min();
  constexpr std::int64_t hi = std::numeric_limits<T>::max();
  return static_cast<T>(v < lo ? lo : (v > hi ? hi : v));
}

// v * 2^-s rounded to nearest (ties to even) and saturated to T. |v| must be
// below 2^62 (every exact sum, difference and product of 32-bit values is).
template <class T>
constexpr T ScaleSat(std::int64_t v, int s) noexcept {
  if (s > 0) {
    if (s > 62) return 0;
    const std::int64_t r = (v + ((std::int64_t(1) << (s - 1)) - 1) + ((v >> s) & 1)) >> s;
    return SatFrom64<T>(r);
  }
  if (s < 0) {
    if (v == 0) return 0;
    // Anything beyond 2^31 in magnitude saturates every destination type.
    constexpr std::int64_t hi = (std::int64_t(1) << 31) + 1;
    if (v > hi) v = hi;
    if (v < -hi) v = -hi;
    if (s < -31) return SatFrom64<T>(v > 0 ? hi : -hi);
    return SatFrom64<T>(v * (std::int64_t(1) << -s));
  }
  return SatFrom64<T>(v);
}

// Ties-to-even rounding of an extended value, the way the primitives do it:
// trunc(q +/- 0.5), moved one step towards zero when odd and exact.
inline long double RoundHalfEvenExt(long double q) noexcept {
  if (q >= 0) {
    const long double h = q + 0.5L;
    long double t = std::trunc(h);
    if (t == h && std::fmod(t, 2.0L) != 0) t -= 1;
    return t;
  }
  const long double h = q - 0.5L;
  long double t = std::trunc(h);
  if (t == h && std::fmod(t, 2.0L) != 0) t += 1;
  return t;
}

// Extended value clamped to the 32-bit range, then rounded half to even.
inline std::int32_t RoundSat32Ext(long double q) noexcept {
  if (q != q) return std::numeric_limits<std::int32_t>::min();
  if (q >= 2147483647.0L) return 2147483647;
  if (q <= -2147483648.0L) return -2147483647 - 1;
  return static_cast<std::int32_t>(RoundHalfEvenExt(q));
}

}  // namespace trcore
