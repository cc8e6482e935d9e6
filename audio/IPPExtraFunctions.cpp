/*
 * Does saturating arithmetic, width scaling, float conversion and gains on 8, 16, 24 and 32-bit
 * audio samples, and converts pixels between 16-bit and byte formats. Sample forms read a sample
 * as a signed number and store one back; generic loops combine a form with an operation, and
 * macros stamp out the exported functions from them. Most audio loops treat the region as width *
 * height samples, with the step leading from one sample to the next, whereas the pixel converters
 * step from row to row. Some runs of consecutive samples go to a kernel table chosen by a
 * dispatcher.
 */
#include "audio/IPPExtraFunctions.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "signal/primitives/FVBasicDispatcher.h"
#include "audio/IPPExtraFunctionsKernels.h"
#include "signal/primitives/TRBasicDispatcher.h"

namespace IPPExtraFunctions {

// The table built from the kernels header in this translation unit, offered to the dispatcher as
// its base entry.
const AudioKernelTable kAudioKernelsBase = kThisLevel;

// The local static is built at the first call, and the language guards that against concurrent
// first callers. Kernel calls in this unit fetch their table here.
fvcpu::Dispatch<AudioKernelTable>& AudioKernels() noexcept {
  static fvcpu::Dispatch<AudioKernelTable> dispatch("FV_AUDIO_KERNELS", &kAudioKernelsBase, &kAudioKernelsAvx2,
                                                    &kAudioKernelsAvx2);
  return dispatch;
}

namespace {

// memcpy instead of a pointer cast: a byte step may put a sample on an address not aligned for T,
// and a cast would also break the aliasing rules.
template <class T>
T Load(const void* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
void Store(void* p, T v) noexcept {
  std::memcpy(p, &v, sizeof v);
}

// Works in 64 bits so that a sum or product of two 32-bit samples arrives whole and can be
// saturated afterwards.
constexpr std::int64_t Clamp(std::int64_t v, std::int64_t lo, std::int64_t hi) noexcept {
  return v < lo ? lo : (v > hi ? hi : v);
}

// The sample forms: Get gives the signed value of a sample, Put stores a
// signed value saturated to the form's range.
struct F8s {
  // Unsigned bytes with silence at 127. Byte 0 reads as -127 and byte 255 as 128, so the range
  // reaches one further on the positive side.
  static constexpr int Size = 1;
  static constexpr std::int64_t Lo = -127, Hi = 128;
  static std::int32_t Get(const Ipp8u* p) noexcept { return std::int32_t{*p} - 127; }
  // A result of 200 is cut to 128 and stored as byte 255; without the clamp the cast would wrap
  // round.
  static void Put(Ipp8u* p, std::int64_t v) noexcept { *p = static_cast<Ipp8u>(Clamp(v, Lo, Hi) + 127); }
  // For values already within Lo to Hi: no check is made, and an outside value would wrap.
  static void PutInRange(Ipp8u* p, std::int32_t v) noexcept { *p = static_cast<Ipp8u>(v + 127); }
};
// Packed 3-byte samples, lowest byte first.
struct F24s {
  static constexpr int Size = 3;
  static constexpr std::int64_t Lo = -8388608, Hi = 8388607;
  static std::int32_t Get(const Ipp8u* p) noexcept { return Convert24BitTo32Bit(p); }
  static void Put(Ipp8u* p, std::int64_t v) noexcept {
    Convert32BitTo24Bit(static_cast<std::int32_t>(Clamp(v, Lo, Hi)), p);
  }
  // Writes the low 24 bits as they are. This equals Put for a value in range, but skips the clamp
  // and the sign handling that Put goes through.
  static void PutInRange(Ipp8u* p, std::int32_t v) noexcept {
    const auto u = static_cast<std::uint32_t>(v);
    p[0] = static_cast<Ipp8u>(u);
    p[1] = static_cast<Ipp8u>(u >> 8);
    p[2] = static_cast<Ipp8u>(u >> 16);
  }
};
struct F32s {
  static constexpr int Size = 4;
  // Held as 64-bit constants, so Clamp can compare a wider intermediate with them before the
  // narrowing cast.
  static constexpr std::int64_t Lo = std::numeric_limits<std::int32_t>::min();
  static constexpr std::int64_t Hi = std::numeric_limits<std::int32_t>::max();
  static std::int32_t Get(const Ipp8u* p) noexcept { return Load<std::int32_t>(p); }
  static void Put(Ipp8u* p, std::int64_t v) noexcept { Store(p, static_cast<std::int32_t>(Clamp(v, Lo, Hi))); }
  static void PutInRange(Ipp8u* p, std::int32_t v) noexcept { Store(p, v); }
};

// Quotient truncated toward zero; a zero divisor gives 0 for a zero dividend,
// else the extreme of the dividend's sign (Put saturates it).
template <class F>
std::int64_t Quot(std::int64_t a, std::int64_t b) noexcept {
  // 24-bit examples: 5 / 0 gives 8388607, -5 / 0 gives -8388608 and 0 / 0 gives 0.
  if (b == 0)
    return a == 0 ? 0 : (a > 0 ? F::Hi : F::Lo);
  // In 64 bits even -2147483648 / -1 is representable: it yields 2147483648, which Put then cuts
  // to 2147483647.
  return a / b;
}

// The operations take the sample form as a template argument so that the loops can call them
// alike; only division uses it, for the extremes of a zero divisor.
struct OpAdd {
  template <class F> static std::int64_t Do(std::int64_t a, std::int64_t b) noexcept { return a + b; }
};
struct OpSub {
  template <class F> static std::int64_t Do(std::int64_t a, std::int64_t b) noexcept { return a - b; }
};
// Two 32-bit factors give at most 2^62 in magnitude, so the 64-bit product cannot overflow.
struct OpMul {
  template <class F> static std::int64_t Do(std::int64_t a, std::int64_t b) noexcept { return a * b; }
};
struct OpDiv {
  template <class F> static std::int64_t Do(std::int64_t a, std::int64_t b) noexcept { return Quot<F>(a, b); }
};

// A region with a zero or negative side counts as empty. One factor is widened before multiplying,
// so a large region does not overflow int.
std::int64_t Count(IppiSize roi) noexcept {
  return roi.width > 0 && roi.height > 0 ? std::int64_t{roi.width} * roi.height : 0;
}

const Ipp8u* B(const void* p) noexcept { return static_cast<const Ipp8u*>(p); }
Ipp8u* B(void* p) noexcept { return static_cast<Ipp8u*>(p); }

// d := d op s over n samples, each pointer advancing by its own step.
template <class F, class Op>
void Binary(const void* pSrc, int srcStep, void* pSrcDst, int dstStep, std::int64_t n) noexcept {
  const Ipp8u* s = B(pSrc);
  Ipp8u* d = B(pSrcDst);
  // The destination is the left operand: subtraction gives d - s and division d / s. Walking one
  // channel of interleaved 24-bit stereo takes a step of 6, which skips the other channel's 3
  // bytes.
  for (std::int64_t i = 0; i < n; ++i, s += srcStep, d += dstStep)
    F::Put(d, Op::template Do<F>(F::Get(d), F::Get(s)));
}

// d := s op value over n samples.
template <class F, class Op>
void WithValue(const void* pSrc, std::int64_t value, void* pDst, int step, std::int64_t n) noexcept {
  const Ipp8u* s = B(pSrc);
  Ipp8u* d = B(pDst);
  // Each sample is read before its slot is written, so source and destination may be the same
  // buffer, as the in-place forms rely on.
  for (std::int64_t i = 0; i < n; ++i, s += step, d += step)
    F::Put(d, Op::template Do<F>(F::Get(s), value));
}

// The 8-bit division by a constant: a zero divisor gives silence.
template <class F>
void DivValue(const void* pSrc, std::int64_t value, void* pDst, int step, std::int64_t n) noexcept {
  // Byte 127 is the stored form of signed zero. The wider forms fall through to Quot, where a
  // nonzero sample over zero becomes an extreme instead.
  if (value == 0 && F::Size == 1) {
    Ipp8u* d = B(pDst);
    for (std::int64_t i = 0; i < n; ++i, d += step)
      *d = 127;
    return;
  }
  WithValue<F, OpDiv>(pSrc, value, pDst, step, n);
}

// v x Mul div Div truncated toward zero and saturated to [Lo, Hi], exactly,
// in double and 32-bit lanes that the compiler vectorises (no 64-bit division
// per sample), for the pairs with 8 bits and 16 to 32 bits; the pairs between
// 16, 24 and 32 bits otherwise have the integer kernels of
// IPPExtraFunctionsKernels.h. A quotient a / Div of integers is either whole or at least
// 1 / Div away from the next whole number; the product by the rounded
// reciprocal errs by far less than half of that while |a / Div| x Div stays
// below 2^51, so adding half of 1 / Div away from zero and truncating gives
// the exact quotient.
//   Narrowing (Mul < Div): v x Mul is exact in a double.
//   Widening: Mul = k Div + r, and k v has the sign of r v / Div, so the
//   quotient is k v + (r v) div Div, the second term small.
template <std::int64_t Mul, std::int64_t Div>
inline std::int32_t ExactQuotient(double a) noexcept {
  // Compile-time constants: each sample costs one multiplication and one addition rather than a
  // division.
  constexpr double inv = 1.0 / static_cast<double>(Div), half = 0.5 / static_cast<double>(Div);
  const double x = a * inv;
  // Narrowing 24 to 8 bits, v = 66052 gives a = 8388604, just under Div = 8388607. The quotient is
  // about 0.9999996, and adding half of 1 / Div still leaves it below 1, so it truncates to 0. v =
  // 66053 gives slightly more than 1 and truncates to 1.
  return static_cast<std::int32_t>(x + (x < 0 ? -half : half));
}

// Limits the value while it is still a double, because casting a double outside the range of int32
// is undefined.
template <std::int64_t Lo, std::int64_t Hi>
inline std::int32_t Saturate(double v) noexcept {
  constexpr double lo = static_cast<double>(Lo), hi = static_cast<double>(Hi);
  v = v < lo ? lo : v;
  v = v > hi ? hi : v;
  return static_cast<std::int32_t>(v);
}

// Computes v * Mul / Div, truncated and saturated, by one of three routes picked at compile time.
// MaxAbs bounds the input magnitude and serves only the assertions, which prove that the double
// arithmetic stays exact for it.
template <std::int64_t Mul, std::int64_t Div, std::int64_t MaxAbs, std::int64_t Lo, std::int64_t Hi>
inline std::int32_t ScaleValue(std::int32_t v) noexcept {
  if constexpr (Mul == 2147483647 && Div == 32767) {
    // 16 to 32 bits: Mul = 65538 Div + 1, and v div 32767 is 1 or -1 only at
    // the ends; -32768 saturates.
    if (v == -32768)
      return std::numeric_limits<std::int32_t>::min();
    // 32767 * 65538 = 2147483646, and the correction adds the missing 1 to reach full scale.
    // -32768 had to leave earlier because its product would overflow int32.
    return v * 65538 + (v == 32767) - (v == -32767);
  } else if constexpr (Mul < Div) {
    static_assert(Mul * MaxAbs < (std::int64_t{1} << 53) && (Mul * MaxAbs / Div + 1) * Div < (std::int64_t{1} << 51));
    return Saturate<Lo, Hi>(ExactQuotient<Mul, Div>(static_cast<double>(v) * static_cast<double>(Mul)));
  } else {
    // For 8 to 24 bits Mul = 8388607 and Div = 127, so k = 66052 and r = 3. v = 100 gives 6605200
    // + 300 / 127 = 6605202; v = 128 gives 8454656 + 3 and saturates to 8388607.
    constexpr std::int64_t k = Mul / Div, r = Mul % Div;
    static_assert(r * MaxAbs < (std::int64_t{1} << 31) && (r * MaxAbs / Div + 1) * Div < (std::int64_t{1} << 51));
    const double whole = static_cast<double>(v) * static_cast<double>(k);
    const double part = ExactQuotient<Mul, Div>(static_cast<double>(v) * static_cast<double>(r));
    return Saturate<Lo, Hi>(whole + part);
  }
}

// The largest magnitude a form's Get gives.
template <class F>
constexpr std::int64_t MaxAbs() noexcept {
  // The two ends of a range differ in magnitude: the 8-bit form gives 128 from its upper end, the
  // 24-bit form 8388608 from its lower end.
  return F::Lo < 0 && -F::Lo > F::Hi ? -F::Lo : F::Hi;
}

// Width scaling: d := v x Mul div Div of the source's signed value, saturated
// to the destination form. Consecutive samples (steps equal to the sample
// sizes) run with constant strides, so the compiler unrolls and vectorises.
template <class FS, class FD, std::int64_t Mul, std::int64_t Div>
void Scale(const void* pSrc, int srcStep, void* pDst, int dstStep, IppiSize roi) noexcept {
  const Ipp8u* s = B(pSrc);
  Ipp8u* d = B(pDst);
  const std::int64_t n = Count(roi);
  constexpr std::int64_t M = MaxAbs<FS>();
  // Both steps must match: interleaved data on either side takes the general loop. The two loops
  // compute the same values. Both write forwards, so a widening conversion must not share memory
  // with its source, since it would overwrite samples not yet read.
  if (srcStep == FS::Size && dstStep == FD::Size) {
    for (std::int64_t i = 0; i < n; ++i)
      FD::PutInRange(d + i * FD::Size, ScaleValue<Mul, Div, M, FD::Lo, FD::Hi>(FS::Get(s + i * FS::Size)));
    return;
  }
  for (std::int64_t i = 0; i < n; ++i, s += srcStep, d += dstStep)
    FD::PutInRange(d, ScaleValue<Mul, Div, M, FD::Lo, FD::Hi>(FS::Get(s)));
}

// Width scaling between 16, 24 and 32 bits by the exact integer forms:
// consecutive samples through the kernel table, a column one at a time.
template <class FS, class FD, std::int32_t (*One)(std::int32_t)>
void ScaleExact(void (*AudioKernelTable::*kernel)(const Ipp8u*, Ipp8u*, std::size_t) noexcept, const void* pSrc,
                int srcStep, void* pDst, int dstStep, IppiSize roi) noexcept {
  // One and the kernel must implement the same conversion, because the steps alone decide which of
  // them runs; a change to one has to be made in the other.
  const Ipp8u* s = B(pSrc);
  Ipp8u* d = B(pDst);
  const std::int64_t n = Count(roi);
  if (srcStep == FS::Size && dstStep == FD::Size) {
    (AudioKernels().Get().*kernel)(s, d, static_cast<std::size_t>(n));
    return;
  }
  for (std::int64_t i = 0; i < n; ++i, s += srcStep, d += dstStep)
    FD::PutInRange(d, One(FS::Get(s)));
}

// A 16-bit sample form for Scale.
struct F16s {
  // Native 16-bit samples; Load and Store keep access valid at odd addresses.
  static constexpr int Size = 2;
  static constexpr std::int64_t Lo = -32768, Hi = 32767;
  static std::int32_t Get(const Ipp8u* p) noexcept { return Load<std::int16_t>(p); }
  static void Put(Ipp8u* p, std::int64_t v) noexcept { Store(p, static_cast<std::int16_t>(Clamp(v, Lo, Hi))); }
  static void PutInRange(Ipp8u* p, std::int32_t v) noexcept { Store(p, static_cast<std::int16_t>(v)); }
};

// Rounded half to even and saturated to [Lo, Hi]; NaN gives 0.
std::int64_t RoundSat(double v, std::int64_t Lo, std::int64_t Hi) noexcept {
  // Only NaN differs from itself. It has to be caught first, since the comparisons below are all
  // false for it and the cast would then be undefined.
  if (v != v)
    return 0;
  // The limits are compared before the cast, so infinities and huge values end here and the
  // conversion to an integer stays in range.
  if (v <= static_cast<double>(Lo))
    return Lo;
  if (v >= static_cast<double>(Hi))
    return Hi;
  // nearbyint follows the current rounding mode. In the default mode 2.5 gives 2 and 3.5 gives 4.
  return static_cast<std::int64_t>(std::nearbyint(v));
}

// Multiplies the signed value, not the stored byte, so 8-bit silence at 127 stays silence under
// every finite gain.
template <class F>
void MulReal(double AValue, const void* pSrc, void* pDst, int step, IppiSize roi) noexcept {
  const Ipp8u* s = B(pSrc);
  Ipp8u* d = B(pDst);
  const std::int64_t n = Count(roi);
  // Decided at compile time, so the 16-bit pointer casts are only generated for the 16-bit form.
  if constexpr (F::Size == 2) {
    if (step == 2) {
      AudioKernels().Get().gain16(AValue, reinterpret_cast<const Ipp16s*>(s), reinterpret_cast<Ipp16s*>(d),
                                  static_cast<std::size_t>(n));
      return;
    }
  }
  // Same arithmetic as the loop below, but with a constant stride. RoundSat32 is given the form's
  // limits because PutInRange does not check them.
  if (step == F::Size) {
    for (std::int64_t i = 0; i < n; ++i)
      F::PutInRange(d + i * F::Size, RoundSat32<F::Lo, F::Hi>(AValue * F::Get(s + i * F::Size)));
    return;
  }
  for (std::int64_t i = 0; i < n; ++i, s += step, d += step)
    F::PutInRange(d, RoundSat32<F::Lo, F::Hi>(AValue * F::Get(s)));
}

// The float is taken in sample units without scaling: 1.0 becomes sample value 1, not full scale.
template <class F>
void FloatOut(const Ipp32f* pSrc, int srcStep, void* pDst, int dstStep, IppiSize roi) noexcept {
  const Ipp8u* s = B(pSrc);
  Ipp8u* d = B(pDst);
  const std::int64_t n = Count(roi);
  for (std::int64_t i = 0; i < n; ++i, s += srcStep, d += dstStep)
    F::Put(d, RoundSat(Load<float>(s), F::Lo, F::Hi));
}

// The inverse of FloatOut, again without scaling. A float holds 24-bit samples exactly, but larger
// 32-bit ones are rounded: 16777217 becomes 16777216.
template <class F>
void FloatIn(const void* pSrc, int srcStep, Ipp32f* pDst, int dstStep, IppiSize roi) noexcept {
  const Ipp8u* s = B(pSrc);
  Ipp8u* d = B(pDst);
  const std::int64_t n = Count(roi);
  for (std::int64_t i = 0; i < n; ++i, s += srcStep, d += dstStep)
    Store(d, static_cast<float>(F::Get(s)));
}

template <class F>
void SetSamples(std::int32_t value, void* pDst, int step, std::int64_t n) noexcept {
  Ipp8u* d = B(pDst);
  // Put saturates, so a 24-bit fill with 9000000 stores 8388607. A count of zero or less writes
  // nothing.
  for (std::int64_t i = 0; i < n; ++i, d += step)
    F::Put(d, value);
}

}  // namespace

// ------------------------------------------------------- 8-bit, zero at 127
#define FV_IMAGE_BINARY(Name, F, Op, T)                                                              \
  void Name(const T* pSrc, int srcStep, T* pSrcDst, int srcDstStep, IppiSize roi, int) noexcept { \
    Binary<F, Op>(pSrc, srcStep, pSrcDst, srcDstStep, Count(roi));                                \
  }
// In these forms the unnamed last int is ignored, so results are saturated but not scaled by it.
// 8-bit division is absent from the list because it treats a zero divisor differently and has its
// own function below.
FV_IMAGE_BINARY(ippiAdd_8s_C1IRSfs, F8s, OpAdd, Ipp8u)
FV_IMAGE_BINARY(ippiSub_8s_C1IRSfs, F8s, OpSub, Ipp8u)
FV_IMAGE_BINARY(ippiMul_8s_C1IRSfs, F8s, OpMul, Ipp8u)
FV_IMAGE_BINARY(ippiAdd_24s_C1IRSfs, F24s, OpAdd, Ipp8u)
FV_IMAGE_BINARY(ippiSub_24s_C1IRSfs, F24s, OpSub, Ipp8u)
FV_IMAGE_BINARY(ippiMul_24s_C1IRSfs, F24s, OpMul, Ipp8u)
FV_IMAGE_BINARY(ippiDiv_24s_C1IRSfs, F24s, OpDiv, Ipp8u)
FV_IMAGE_BINARY(ippiAdd_32s_C1IRSfs, F32s, OpAdd, Ipp32s)
FV_IMAGE_BINARY(ippiSub_32s_C1IRSfs, F32s, OpSub, Ipp32s)
FV_IMAGE_BINARY(ippiMul_32s_C1IRSfs, F32s, OpMul, Ipp32s)
FV_IMAGE_BINARY(ippiDiv_32s_C1IRSfs, F32s, OpDiv, Ipp32s)
#undef FV_IMAGE_BINARY

void ippiDiv_8s_C1IRSfs(const Ipp8u* pSrc, int srcStep, Ipp8u* pSrcDst, int srcDstStep, IppiSize roi, int) noexcept {
  const std::int64_t n = Count(roi);
  // Separate from Binary because Quot would turn a nonzero sample over zero into an extreme.
  // Example: destination byte 227 is 100, source byte 130 is 3, and 100 / 3 = 33 is stored as byte
  // 160.
  for (std::int64_t i = 0; i < n; ++i, pSrc += srcStep, pSrcDst += srcDstStep) {
    const std::int32_t s = F8s::Get(pSrc);
    // A zero divisor gives silence.
    F8s::Put(pSrcDst, s == 0 ? 0 : F8s::Get(pSrcDst) / s);
  }
}

// Vector and image forms with a constant, in place and out of place.
#define FV_VALUE_FORMS(Op, Sfx, F, T, OpT)                                                            \
  void ipps##Op##_##Sfx##_ISfs(Ipp32s value, T* pSrcDst, int len, int) noexcept {                    \
    WithValue<F, OpT>(pSrcDst, value, pSrcDst, F::Size, len);                                         \
  }                                                                                                   \
  void ipps##Op##_##Sfx##_Sfs(const T* pSrc, Ipp32s value, T* pDst, int len, int) noexcept {          \
    WithValue<F, OpT>(pSrc, value, pDst, F::Size, len);                                               \
  }
// Same operations with a caller-given step, for one channel of interleaved data; the vector forms
// above fix the step at the sample size. One step serves both source and destination.
#define FV_IMAGE_VALUE_FORMS(Op, Sfx, F, T, OpT)                                                      \
  void ippi##Op##_##Sfx##_C1IRSfs(Ipp32s value, T* pSrcDst, int step, IppiSize roi, int) noexcept {   \
    WithValue<F, OpT>(pSrcDst, value, pSrcDst, step, Count(roi));                                     \
  }                                                                                                   \
  void ippi##Op##_##Sfx##_C1RSfs(const T* pSrc, Ipp32s value, T* pDst, int step, IppiSize roi, int) noexcept { \
    WithValue<F, OpT>(pSrc, value, pDst, step, Count(roi));                                           \
  }
// Division goes through DivValue rather than WithValue, so that the 8-bit zero divisor is caught
// once before the loop.
#define FV_DIV_FORMS(Sfx, F, T)                                                                       \
  void ippsDivC_##Sfx##_ISfs(Ipp32s value, T* pSrcDst, int len, int) noexcept {                      \
    DivValue<F>(pSrcDst, value, pSrcDst, F::Size, len);                                               \
  }                                                                                                   \
  void ippsDivC_##Sfx##_Sfs(const T* pSrc, Ipp32s value, T* pDst, int len, int) noexcept {            \
    DivValue<F>(pSrc, value, pDst, F::Size, len);                                                     \
  }
// The strided counterparts, with the same zero-divisor rule.
#define FV_IMAGE_DIV_FORMS(Sfx, F, T)                                                                 \
  void ippiDivC_##Sfx##_C1IRSfs(Ipp32s value, T* pSrcDst, int step, IppiSize roi, int) noexcept {    \
    DivValue<F>(pSrcDst, value, pSrcDst, step, Count(roi));                                           \
  }                                                                                                   \
  void ippiDivC_##Sfx##_C1RSfs(const T* pSrc, Ipp32s value, T* pDst, int step, IppiSize roi, int) noexcept { \
    DivValue<F>(pSrc, value, pDst, step, Count(roi));                                                 \
  }

// The constant is a signed sample value, not a stored byte: AddC with 10 turns 8-bit silence 127
// into 137.
FV_VALUE_FORMS(AddC, 8s, F8s, Ipp8u, OpAdd)
FV_VALUE_FORMS(SubC, 8s, F8s, Ipp8u, OpSub)
FV_VALUE_FORMS(MulC, 8s, F8s, Ipp8u, OpMul)
FV_DIV_FORMS(8s, F8s, Ipp8u)
FV_IMAGE_VALUE_FORMS(AddC, 8s, F8s, Ipp8u, OpAdd)
FV_IMAGE_VALUE_FORMS(SubC, 8s, F8s, Ipp8u, OpSub)
FV_IMAGE_VALUE_FORMS(MulC, 8s, F8s, Ipp8u, OpMul)
FV_IMAGE_DIV_FORMS(8s, F8s, Ipp8u)

FV_VALUE_FORMS(AddC, 24s, F24s, Ipp8u, OpAdd)
FV_VALUE_FORMS(SubC, 24s, F24s, Ipp8u, OpSub)
FV_VALUE_FORMS(MulC, 24s, F24s, Ipp8u, OpMul)
FV_DIV_FORMS(24s, F24s, Ipp8u)
FV_IMAGE_VALUE_FORMS(AddC, 24s, F24s, Ipp8u, OpAdd)
FV_IMAGE_VALUE_FORMS(SubC, 24s, F24s, Ipp8u, OpSub)
FV_IMAGE_VALUE_FORMS(MulC, 24s, F24s, Ipp8u, OpMul)
FV_IMAGE_DIV_FORMS(24s, F24s, Ipp8u)

FV_DIV_FORMS(32s, F32s, Ipp32s)
FV_IMAGE_VALUE_FORMS(AddC, 32s, F32s, Ipp32s, OpAdd)
FV_IMAGE_VALUE_FORMS(SubC, 32s, F32s, Ipp32s, OpSub)
FV_IMAGE_VALUE_FORMS(MulC, 32s, F32s, Ipp32s, OpMul)
FV_IMAGE_DIV_FORMS(32s, F32s, Ipp32s)
#undef FV_VALUE_FORMS
#undef FV_IMAGE_VALUE_FORMS
#undef FV_DIV_FORMS
#undef FV_IMAGE_DIV_FORMS

// ------------------------------------------------------ fills and copies
void ippsZero_24s(Ipp8u* pDst, int len) noexcept {
  // The length counts samples, so 3 * len bytes are cleared. Zero bytes are silence here because
  // 24-bit samples are signed, unlike the 8-bit form.
  if (len > 0)
    TRBasicDispatcher::ippsZero_8u(pDst, 3 * len);
}

void ippsSet_24s(Ipp32s value, Ipp8u* pDst, int len) noexcept { SetSamples<F24s>(value, pDst, 3, len); }

void ippiSet_24s_C1R(Ipp32s value, Ipp8u* pDst, int step, IppiSize roi) noexcept {
  SetSamples<F24s>(value, pDst, step, Count(roi));
}

// The cast keeps all 32 bits, so the signed fill stores the same four bytes the unsigned value
// has.
void ippiSet_32u_C1R(Ipp32u value, Ipp32u* pDst, int step, IppiSize roi) noexcept {
  FVBasicDispatcher::ippiSet_32s_C1R(static_cast<Ipp32s>(value), reinterpret_cast<Ipp32s*>(pDst), step, roi);
}

// Unlike the fills above, the steps here lead from row to row, and each row holds width packed
// samples. To copy one channel of interleaved stereo, use width 1 and a step of 6.
void ippiCopy_24s_C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi) noexcept {
  if (roi.width < 1 || roi.height < 1)
    return;
  const std::size_t row = std::size_t{3} * static_cast<std::size_t>(roi.width);
  // memmove permits overlap within a row. Rows go in ascending order, so overlap between different
  // rows is not covered by it.
  for (int y = 0; y < roi.height; ++y, pSrc += srcStep, pDst += dstStep)
    std::memmove(pDst, pSrc, row);
}

// -------------------------------------------------------- width scaling
void ippiScale_8u24s_C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi) noexcept {
  // The factor maps positive full scale to positive full scale: byte 254 is 127 and becomes
  // 8388607. Byte 255 is 128 and saturates to the same value.
  Scale<F8s, F24s, 8388607, 127>(pSrc, srcStep, pDst, dstStep, roi);
}
void ippiScale_16s24s_C1R(const Ipp16s* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi) noexcept {
  // The function and the kernel member name the same conversion and have to be changed as a pair;
  // the same holds for the other ScaleExact calls.
  ScaleExact<F16s, F24s, One16To24>(&AudioKernelTable::s16to24, pSrc, srcStep, pDst, dstStep, roi);
}
void ippiScale_16s32s_C1R(const Ipp16s* pSrc, int srcStep, Ipp32s* pDst, int dstStep, IppiSize roi) noexcept {
  // This pair of constants selects the integer shortcut in ScaleValue; other constants would take
  // a route through doubles.
  Scale<F16s, F32s, 2147483647, 32767>(pSrc, srcStep, pDst, dstStep, roi);
}
void ippiScale_24s32s_C1R(const Ipp8u* pSrc, int srcStep, Ipp32s* pDst, int dstStep, IppiSize roi) noexcept {
  ScaleExact<F24s, F32s, One24To32>(&AudioKernelTable::s24to32, pSrc, srcStep, pDst, dstStep, roi);
}
void ippiScale_24s8u_C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi, int) noexcept {
  // Full scale 8388607 becomes 127. The result never reaches the 8-bit form's upper end of 128, so
  // no byte above 254 is produced.
  Scale<F24s, F8s, 127, 8388607>(pSrc, srcStep, pDst, dstStep, roi);
}
void ippiScale_24s16s_C1R(const Ipp8u* pSrc, int srcStep, Ipp16s* pDst, int dstStep, IppiSize roi, int) noexcept {
  ScaleExact<F24s, F16s, One24To16>(&AudioKernelTable::s24to16, pSrc, srcStep, pDst, dstStep, roi);
}
void ippiScale_32s16s_C1R(const Ipp32s* pSrc, int srcStep, Ipp16s* pDst, int dstStep, IppiSize roi, int) noexcept {
  ScaleExact<F32s, F16s, One32To16>(&AudioKernelTable::s32to16, pSrc, srcStep, pDst, dstStep, roi);
}
void ippiScale_32s24s_C1R(const Ipp32s* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi, int) noexcept {
  ScaleExact<F32s, F24s, One32To24>(&AudioKernelTable::s32to24, pSrc, srcStep, pDst, dstStep, roi);
}

// ---------------------------------------------------- float conversions
void ippiConvert_24s32f_C1R(const Ipp8u* pSrc, int srcStep, Ipp32f* pDst, int dstStep, IppiSize roi) noexcept {
  FloatIn<F24s>(pSrc, srcStep, pDst, dstStep, roi);
}
void ippiConvert_32s32f_C1R(const Ipp32s* pSrc, int srcStep, Ipp32f* pDst, int dstStep, IppiSize roi) noexcept {
  FloatIn<F32s>(pSrc, srcStep, pDst, dstStep, roi);
}
void ippiConvert_32f24s_C1R(const Ipp32f* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi, int) noexcept {
  // Values beyond the 24-bit range saturate and NaN becomes silence; the unnamed last int has no
  // effect.
  FloatOut<F24s>(pSrc, srcStep, pDst, dstStep, roi);
}
void ippiConvert_32f32s_C1R(const Ipp32f* pSrc, int srcStep, Ipp32s* pDst, int dstStep, IppiSize roi, int) noexcept {
  FloatOut<F32s>(pSrc, srcStep, pDst, dstStep, roi);
}

// ---------------------------------------------------- real-factor gains
#define FV_MULREAL(Sfx, F, T)                                                                          \
  void MultiplyByReal##Sfx##I(double AValue, T* pSrcDst, int step, IppiSize roi) noexcept {            \
    if (AValue != 1.0)                                                                                 \
      MulReal<F>(AValue, pSrcDst, pSrcDst, step, roi);                                                 \
  }                                                                                                    \
  void MultiplyByReal##Sfx(double AValue, const T* pSrc, T* pDst, int step, IppiSize roi) noexcept {   \
    MulReal<F>(AValue, pSrc, pDst, step, roi);                                                         \
  }
// The in-place form returns at once for a factor of 1.0, since the data would not change. The
// out-of-place form has no such shortcut, because the destination still has to be filled.
FV_MULREAL(8u, F8s, Ipp8u)
FV_MULREAL(16s, F16s, Ipp16s)
FV_MULREAL(24s, F24s, Ipp8u)
FV_MULREAL(32s, F32s, Ipp32s)
#undef FV_MULREAL

// ------------------------------------------------- one channel of stereo
void Stereo16ChannelOp(const Ipp16s* s, Ipp16s* d, int rows, int add, int sub, int mul) noexcept {
  // A negative count cast to size_t would become huge, so it is stopped here. The kernel gets add,
  // sub and mul unchanged.
  if (rows > 0)
    AudioKernels().Get().stereo16(s, d, static_cast<std::size_t>(rows), add, sub, mul);
}

// --------------------------------------------------- 24-bit sample access
Ipp32s Convert24BitTo32Bit(const void* p) noexcept {
  const Ipp8u* b = B(p);
  // Assembled byte by byte, so neither alignment nor the machine's byte order matters, and no
  // fourth byte is read past the last sample.
  const std::uint32_t u = std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16);
  // Moves bit 23 into the sign position and shifts it back with sign extension: bytes FF FF FF
  // become 0xFFFFFF00 and then -1.
  return static_cast<Ipp32s>(u << 8) >> 8;
}

// Does not saturate: 8388608 would read back as -8388608, which is why F24s::Put clamps first.
void Convert32BitTo24Bit(Ipp32s value, void* p) noexcept {
  Ipp8u* b = B(p);
  const auto u = static_cast<std::uint32_t>(value);
  b[0] = static_cast<Ipp8u>(u);
  b[1] = static_cast<Ipp8u>(u >> 8);
  // For a negative value in range, bit 23 is already set and the OR changes nothing. Below the
  // range it keeps the stored sample negative: -16777215 has a clear bit 23 but is stored as
  // -8388607.
  b[2] = static_cast<Ipp8u>(((u >> 16) & 0xFF) | (value < 0 ? 0x80 : 0));
}

// ----------------------------------------------------- pixel converters
namespace {

// The member order matches the byte order in memory used by GetRgb and PutRgb: blue first.
struct Rgb {
  Ipp8u b, g, r;
};

// Fields are shifted up without filling the low bits, so white 0xFFFF becomes red 248, green 252,
// blue 248 rather than 255. To565 shifts the same bits down again, which makes the round trip
// exact.
Rgb From565(Ipp16u p) noexcept {
  return {static_cast<Ipp8u>((p & 0x1F) << 3), static_cast<Ipp8u>(((p >> 5) & 0x3F) << 2),
          static_cast<Ipp8u>(((p >> 11) & 0x1F) << 3)};
}
// Five bits for each colour; the top bit of the pixel is ignored.
Rgb From555(Ipp16u p) noexcept {
  return {static_cast<Ipp8u>((p & 0x1F) << 3), static_cast<Ipp8u>(((p >> 5) & 0x1F) << 3),
          static_cast<Ipp8u>(((p >> 10) & 0x1F) << 3)};
}
// Drops the low 3, 2 and 3 bits without rounding.
Ipp16u To565(Rgb c) noexcept { return static_cast<Ipp16u>(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3)); }
// Green loses one more bit than in To565, and the top bit of the pixel stays clear.
Ipp16u To555(Rgb c) noexcept { return static_cast<Ipp16u>(((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3)); }

// Rows of width pixels: SrcPix and DstPix bytes per pixel, Fn converts one.
template <int SrcPix, int DstPix, class Fn>
IppStatus Pixels(const void* pSrc, int srcStep, void* pDst, int dstStep, IppiSize roi, Fn fn) noexcept {
  if (roi.width < 1 || roi.height < 1)
    return 0;
  const Ipp8u* s = B(pSrc);
  Ipp8u* d = B(pDst);
  for (int y = 0; y < roi.height; ++y, s += srcStep, d += dstStep)
    for (int x = 0; x < roi.width; ++x)
      fn(s + x * SrcPix, d + x * DstPix);
  return 0;
}

void PutRgb(Ipp8u* d, Rgb c) noexcept {
  d[0] = c.b;
  d[1] = c.g;
  d[2] = c.r;
}
Rgb GetRgb(const Ipp8u* s) noexcept { return {s[0], s[1], s[2]}; }

}  // namespace

IppStatus ippiRGB565ToRGB_8u_C3R(const Ipp16u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi) noexcept {
  return Pixels<2, 3>(pSrc, srcStep, pDst, dstStep, roi,
                      [](const Ipp8u* s, Ipp8u* d) { PutRgb(d, From565(Load<Ipp16u>(s))); });
}
IppStatus ippiRGB555ToRGB_8u_C3R(const Ipp16u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi) noexcept {
  return Pixels<2, 3>(pSrc, srcStep, pDst, dstStep, roi,
                      [](const Ipp8u* s, Ipp8u* d) { PutRgb(d, From555(Load<Ipp16u>(s))); });
}
IppStatus ippiRGB_8u_C3RToRGB565(const Ipp8u* pSrc, int srcStep, Ipp16u* pDst, int dstStep, IppiSize roi) noexcept {
  return Pixels<3, 2>(pSrc, srcStep, pDst, dstStep, roi,
                      [](const Ipp8u* s, Ipp8u* d) { Store(d, To565(GetRgb(s))); });
}
IppStatus ippiRGB_8u_C3RToRGB555(const Ipp8u* pSrc, int srcStep, Ipp16u* pDst, int dstStep, IppiSize roi) noexcept {
  return Pixels<3, 2>(pSrc, srcStep, pDst, dstStep, roi,
                      [](const Ipp8u* s, Ipp8u* d) { Store(d, To555(GetRgb(s))); });
}
// Goes through 8-bit colours, where green loses its lowest bit: 0xFFFF becomes 0x7FFF. Each pixel
// is read before it is stored, so equal steps allow in-place use.
IppStatus ippiRGB565ToRGB555(const Ipp16u* pSrc, int srcStep, Ipp16u* pDst, int dstStep, IppiSize roi) noexcept {
  return Pixels<2, 2>(pSrc, srcStep, pDst, dstStep, roi,
                      [](const Ipp8u* s, Ipp8u* d) { Store(d, To555(From565(Load<Ipp16u>(s)))); });
}
// The reverse cannot restore the sixth green bit: 0x7FFF gives green 248, hence 62 of 63, and the
// pixel 0xFFDF.
IppStatus ippiRGB555ToRGB565(const Ipp16u* pSrc, int srcStep, Ipp16u* pDst, int dstStep, IppiSize roi) noexcept {
  return Pixels<2, 2>(pSrc, srcStep, pDst, dstStep, roi,
                      [](const Ipp8u* s, Ipp8u* d) { Store(d, To565(From555(Load<Ipp16u>(s)))); });
}
IppStatus ippiRGB565ToRGBA_8u_AC4R(const Ipp16u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi) noexcept {
  return Pixels<2, 4>(pSrc, srcStep, pDst, dstStep, roi, [](const Ipp8u* s, Ipp8u* d) {
    PutRgb(d, From565(Load<Ipp16u>(s)));
    // The 16-bit pixel has no alpha, so the result is made fully opaque.
    d[3] = 255;
  });
}
IppStatus ippiRGB555ToRGBA_8u_AC4R(const Ipp16u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi) noexcept {
  return Pixels<2, 4>(pSrc, srcStep, pDst, dstStep, roi, [](const Ipp8u* s, Ipp8u* d) {
    PutRgb(d, From555(Load<Ipp16u>(s)));
    d[3] = 127;
  });
}
// Reads 4 bytes per pixel but uses the first three; alpha is lost.
IppStatus ippiRGBA_8u_AC4RToRGB565(const Ipp8u* pSrc, int srcStep, Ipp16u* pDst, int dstStep, IppiSize roi) noexcept {
  return Pixels<4, 2>(pSrc, srcStep, pDst, dstStep, roi,
                      [](const Ipp8u* s, Ipp8u* d) { Store(d, To565(GetRgb(s))); });
}
IppStatus ippiRGBA_8u_AC4RToRGB555(const Ipp8u* pSrc, int srcStep, Ipp16u* pDst, int dstStep, IppiSize roi) noexcept {
  return Pixels<4, 2>(pSrc, srcStep, pDst, dstStep, roi,
                      [](const Ipp8u* s, Ipp8u* d) { Store(d, To555(GetRgb(s))); });
}

}  // namespace IPPExtraFunctions
