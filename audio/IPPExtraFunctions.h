// Sample routines named in the manner of the performance primitives for the
// sample forms the audio buffer treats its own way:
//   8s   one unsigned byte per sample whose zero is 127;
//   24s  three bytes, least significant first, two's complement;
//   32s  four bytes, signed.
// plus the real-factor gains, 24-bit sample helpers and 16-bit pixel
// converters.
//
// Rules of the whole family:
// - Results are saturated to the destination's range (8s: 0..255, 24s:
//   -8388608..8388607, 32s: the 32-bit range); quotients truncate toward zero;
//   a zero divisor gives 0 for a zero dividend, else the extreme of the
//   dividend's sign (8s: 127 for every sample, the line's silence);
//   -2^31 / -1 gives 2^31 - 1. Scale factors and hints are accepted and not
//   applied.
// - Vector forms (ipps) walk len consecutive samples. Image forms (ippi) of
//   sample arithmetic walk width x height samples, each one step after the
//   previous (the step is applied per sample, not per row): the audio buffer
//   passes a region one sample wide and the frame size as step to walk one
//   channel. Two-operand forms advance each pointer by its own step; the
//   out-of-place constant forms take one step for both pointers.
// - Nothing is checked and nothing is reported: callers pass valid blocks (the
//   pixel converters apart, which walk rows as the image primitives do and
//   return 0). No state, no locks, no allocation: callable from any thread.
#pragma once

#include <cstdint>

#include <cstddef>

#include "platform/ipp/IppDefs.h"
#include "platform/ipp/KernelDispatch.h"

namespace IPPExtraFunctions {

// ------------------------------------------------------- 8-bit, zero at 127
void ippiAdd_8s_C1IRSfs(const Ipp8u* pSrc, int srcStep, Ipp8u* pSrcDst, int srcDstStep, IppiSize roi, int scale) noexcept;
void ippiSub_8s_C1IRSfs(const Ipp8u* pSrc, int srcStep, Ipp8u* pSrcDst, int srcDstStep, IppiSize roi, int scale) noexcept;
void ippiMul_8s_C1IRSfs(const Ipp8u* pSrc, int srcStep, Ipp8u* pSrcDst, int srcDstStep, IppiSize roi, int scale) noexcept;
void ippiDiv_8s_C1IRSfs(const Ipp8u* pSrc, int srcStep, Ipp8u* pSrcDst, int srcDstStep, IppiSize roi, int scale) noexcept;
// Constant forms: value is a signed value (not a sample). Add/Sub move the
// sample by value; Mul/Div scale the sample's distance from 127.
void ippsAddC_8s_ISfs(Ipp32s value, Ipp8u* pSrcDst, int len, int scale) noexcept;
void ippsAddC_8s_Sfs(const Ipp8u* pSrc, Ipp32s value, Ipp8u* pDst, int len, int scale) noexcept;
void ippsSubC_8s_ISfs(Ipp32s value, Ipp8u* pSrcDst, int len, int scale) noexcept;
void ippsSubC_8s_Sfs(const Ipp8u* pSrc, Ipp32s value, Ipp8u* pDst, int len, int scale) noexcept;
void ippsMulC_8s_ISfs(Ipp32s value, Ipp8u* pSrcDst, int len, int scale) noexcept;
void ippsMulC_8s_Sfs(const Ipp8u* pSrc, Ipp32s value, Ipp8u* pDst, int len, int scale) noexcept;
void ippsDivC_8s_ISfs(Ipp32s value, Ipp8u* pSrcDst, int len, int scale) noexcept;
void ippsDivC_8s_Sfs(const Ipp8u* pSrc, Ipp32s value, Ipp8u* pDst, int len, int scale) noexcept;
void ippiAddC_8s_C1IRSfs(Ipp32s value, Ipp8u* pSrcDst, int step, IppiSize roi, int scale) noexcept;
void ippiAddC_8s_C1RSfs(const Ipp8u* pSrc, Ipp32s value, Ipp8u* pDst, int step, IppiSize roi, int scale) noexcept;
void ippiSubC_8s_C1IRSfs(Ipp32s value, Ipp8u* pSrcDst, int step, IppiSize roi, int scale) noexcept;
void ippiSubC_8s_C1RSfs(const Ipp8u* pSrc, Ipp32s value, Ipp8u* pDst, int step, IppiSize roi, int scale) noexcept;
void ippiMulC_8s_C1IRSfs(Ipp32s value, Ipp8u* pSrcDst, int step, IppiSize roi, int scale) noexcept;
void ippiMulC_8s_C1RSfs(const Ipp8u* pSrc, Ipp32s value, Ipp8u* pDst, int step, IppiSize roi, int scale) noexcept;
void ippiDivC_8s_C1IRSfs(Ipp32s value, Ipp8u* pSrcDst, int step, IppiSize roi, int scale) noexcept;
void ippiDivC_8s_C1RSfs(const Ipp8u* pSrc, Ipp32s value, Ipp8u* pDst, int step, IppiSize roi, int scale) noexcept;

// ----------------------------------------------------- 24-bit and 32-bit
void ippiAdd_24s_C1IRSfs(const Ipp8u* pSrc, int srcStep, Ipp8u* pSrcDst, int srcDstStep, IppiSize roi, int scale) noexcept;
void ippiSub_24s_C1IRSfs(const Ipp8u* pSrc, int srcStep, Ipp8u* pSrcDst, int srcDstStep, IppiSize roi, int scale) noexcept;
void ippiMul_24s_C1IRSfs(const Ipp8u* pSrc, int srcStep, Ipp8u* pSrcDst, int srcDstStep, IppiSize roi, int scale) noexcept;
void ippiDiv_24s_C1IRSfs(const Ipp8u* pSrc, int srcStep, Ipp8u* pSrcDst, int srcDstStep, IppiSize roi, int scale) noexcept;
void ippiAdd_32s_C1IRSfs(const Ipp32s* pSrc, int srcStep, Ipp32s* pSrcDst, int srcDstStep, IppiSize roi, int scale) noexcept;
void ippiSub_32s_C1IRSfs(const Ipp32s* pSrc, int srcStep, Ipp32s* pSrcDst, int srcDstStep, IppiSize roi, int scale) noexcept;
void ippiMul_32s_C1IRSfs(const Ipp32s* pSrc, int srcStep, Ipp32s* pSrcDst, int srcDstStep, IppiSize roi, int scale) noexcept;
void ippiDiv_32s_C1IRSfs(const Ipp32s* pSrc, int srcStep, Ipp32s* pSrcDst, int srcDstStep, IppiSize roi, int scale) noexcept;

void ippsAddC_24s_ISfs(Ipp32s value, Ipp8u* pSrcDst, int len, int scale) noexcept;
void ippsAddC_24s_Sfs(const Ipp8u* pSrc, Ipp32s value, Ipp8u* pDst, int len, int scale) noexcept;
void ippsSubC_24s_ISfs(Ipp32s value, Ipp8u* pSrcDst, int len, int scale) noexcept;
void ippsSubC_24s_Sfs(const Ipp8u* pSrc, Ipp32s value, Ipp8u* pDst, int len, int scale) noexcept;
void ippsMulC_24s_ISfs(Ipp32s value, Ipp8u* pSrcDst, int len, int scale) noexcept;
void ippsMulC_24s_Sfs(const Ipp8u* pSrc, Ipp32s value, Ipp8u* pDst, int len, int scale) noexcept;
void ippsDivC_24s_ISfs(Ipp32s value, Ipp8u* pSrcDst, int len, int scale) noexcept;
void ippsDivC_24s_Sfs(const Ipp8u* pSrc, Ipp32s value, Ipp8u* pDst, int len, int scale) noexcept;
// 32-bit division by a constant with the zero-divisor rule above (the signal
// line's form leaves the destination unwritten for 0).
void ippsDivC_32s_ISfs(Ipp32s value, Ipp32s* pSrcDst, int len, int scale) noexcept;
void ippsDivC_32s_Sfs(const Ipp32s* pSrc, Ipp32s value, Ipp32s* pDst, int len, int scale) noexcept;

void ippiAddC_24s_C1IRSfs(Ipp32s value, Ipp8u* pSrcDst, int step, IppiSize roi, int scale) noexcept;
void ippiAddC_24s_C1RSfs(const Ipp8u* pSrc, Ipp32s value, Ipp8u* pDst, int step, IppiSize roi, int scale) noexcept;
void ippiSubC_24s_C1IRSfs(Ipp32s value, Ipp8u* pSrcDst, int step, IppiSize roi, int scale) noexcept;
void ippiSubC_24s_C1RSfs(const Ipp8u* pSrc, Ipp32s value, Ipp8u* pDst, int step, IppiSize roi, int scale) noexcept;
void ippiMulC_24s_C1IRSfs(Ipp32s value, Ipp8u* pSrcDst, int step, IppiSize roi, int scale) noexcept;
void ippiMulC_24s_C1RSfs(const Ipp8u* pSrc, Ipp32s value, Ipp8u* pDst, int step, IppiSize roi, int scale) noexcept;
void ippiDivC_24s_C1IRSfs(Ipp32s value, Ipp8u* pSrcDst, int step, IppiSize roi, int scale) noexcept;
void ippiDivC_24s_C1RSfs(const Ipp8u* pSrc, Ipp32s value, Ipp8u* pDst, int step, IppiSize roi, int scale) noexcept;
void ippiAddC_32s_C1IRSfs(Ipp32s value, Ipp32s* pSrcDst, int step, IppiSize roi, int scale) noexcept;
void ippiAddC_32s_C1RSfs(const Ipp32s* pSrc, Ipp32s value, Ipp32s* pDst, int step, IppiSize roi, int scale) noexcept;
void ippiSubC_32s_C1IRSfs(Ipp32s value, Ipp32s* pSrcDst, int step, IppiSize roi, int scale) noexcept;
void ippiSubC_32s_C1RSfs(const Ipp32s* pSrc, Ipp32s value, Ipp32s* pDst, int step, IppiSize roi, int scale) noexcept;
void ippiMulC_32s_C1IRSfs(Ipp32s value, Ipp32s* pSrcDst, int step, IppiSize roi, int scale) noexcept;
void ippiMulC_32s_C1RSfs(const Ipp32s* pSrc, Ipp32s value, Ipp32s* pDst, int step, IppiSize roi, int scale) noexcept;
void ippiDivC_32s_C1IRSfs(Ipp32s value, Ipp32s* pSrcDst, int step, IppiSize roi, int scale) noexcept;
void ippiDivC_32s_C1RSfs(const Ipp32s* pSrc, Ipp32s value, Ipp32s* pDst, int step, IppiSize roi, int scale) noexcept;

// ------------------------------------------------------ fills and copies
void ippsZero_24s(Ipp8u* pDst, int len) noexcept;
// Exactly 3 x len bytes: len copies of the value's low 24 bits.
void ippsSet_24s(Ipp32s value, Ipp8u* pDst, int len) noexcept;
void ippiSet_24s_C1R(Ipp32s value, Ipp8u* pDst, int step, IppiSize roi) noexcept;
void ippiSet_32u_C1R(Ipp32u value, Ipp32u* pDst, int step, IppiSize roi) noexcept;
// Copies the three bytes of every sample of a region one sample wide.
void ippiCopy_24s_C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi) noexcept;

// -------------------------------------------------------- width scaling
// 8u: 0..255 with 127 as zero. Results saturated to the destination range.
void ippiScale_8u24s_C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi) noexcept;
void ippiScale_16s24s_C1R(const Ipp16s* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi) noexcept;
void ippiScale_16s32s_C1R(const Ipp16s* pSrc, int srcStep, Ipp32s* pDst, int dstStep, IppiSize roi) noexcept;
void ippiScale_24s32s_C1R(const Ipp8u* pSrc, int srcStep, Ipp32s* pDst, int dstStep, IppiSize roi) noexcept;
void ippiScale_24s8u_C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi, int hint) noexcept;
void ippiScale_24s16s_C1R(const Ipp8u* pSrc, int srcStep, Ipp16s* pDst, int dstStep, IppiSize roi, int hint) noexcept;
void ippiScale_32s16s_C1R(const Ipp32s* pSrc, int srcStep, Ipp16s* pDst, int dstStep, IppiSize roi, int hint) noexcept;
void ippiScale_32s24s_C1R(const Ipp32s* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi, int hint) noexcept;

// ---------------------------------------------------- float conversions
void ippiConvert_24s32f_C1R(const Ipp8u* pSrc, int srcStep, Ipp32f* pDst, int dstStep, IppiSize roi) noexcept;
void ippiConvert_32s32f_C1R(const Ipp32s* pSrc, int srcStep, Ipp32f* pDst, int dstStep, IppiSize roi) noexcept;
// Rounded to nearest, ties to even, saturated (NaN gives 0).
void ippiConvert_32f24s_C1R(const Ipp32f* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi, int) noexcept;
void ippiConvert_32f32s_C1R(const Ipp32f* pSrc, int srcStep, Ipp32s* pDst, int dstStep, IppiSize roi, int) noexcept;

// ---------------------------------------------------- real-factor gains
// x := AValue x x rounded half to even, saturated; 8-bit samples are scaled
// around 127. The in-place forms do nothing for exactly 1.0; the copying forms
// copy then.
void MultiplyByReal8uI(double AValue, Ipp8u* pSrcDst, int step, IppiSize roi) noexcept;
void MultiplyByReal16sI(double AValue, Ipp16s* pSrcDst, int step, IppiSize roi) noexcept;
void MultiplyByReal24sI(double AValue, Ipp8u* pSrcDst, int step, IppiSize roi) noexcept;
void MultiplyByReal32sI(double AValue, Ipp32s* pSrcDst, int step, IppiSize roi) noexcept;
void MultiplyByReal8u(double AValue, const Ipp8u* pSrc, Ipp8u* pDst, int step, IppiSize roi) noexcept;
void MultiplyByReal16s(double AValue, const Ipp16s* pSrc, Ipp16s* pDst, int step, IppiSize roi) noexcept;
void MultiplyByReal24s(double AValue, const Ipp8u* pSrc, Ipp8u* pDst, int step, IppiSize roi) noexcept;
void MultiplyByReal32s(double AValue, const Ipp32s* pSrc, Ipp32s* pDst, int step, IppiSize roi) noexcept;

// ------------------------------------------------- one channel of stereo
// Every other sample of 2 x rows - 1 16-bit samples (one channel of stereo
// frames), each step saturated: d := ((s + add) - sub) x mul. The samples
// between are read from s and written back unchanged, so d must hold them
// already (s == d, or d a copy of s's block).
void Stereo16ChannelOp(const Ipp16s* s, Ipp16s* d, int rows, int add, int sub, int mul) noexcept;

// ------------------------------------------------ kernels per CPU level
// The hot loops (consecutive-sample width conversions between 16, 24 and 32
// bits, the 16-bit gain, the stereo channel loop) are built for the baseline
// and for AVX2; the best level the processor runs is used, held lower by
// FV_AUDIO_KERNELS ("base") or by AudioKernels().Limit() in tests and
// benchmarks. Every level gives the same results.
struct AudioKernelTable {
  void (*s16to24)(const Ipp8u* s, Ipp8u* d, std::size_t n) noexcept;
  void (*s24to16)(const Ipp8u* s, Ipp8u* d, std::size_t n) noexcept;
  void (*s24to32)(const Ipp8u* s, Ipp8u* d, std::size_t n) noexcept;
  void (*s32to24)(const Ipp8u* s, Ipp8u* d, std::size_t n) noexcept;
  void (*s32to16)(const Ipp8u* s, Ipp8u* d, std::size_t n) noexcept;
  void (*gain16)(double g, const Ipp16s* s, Ipp16s* d, std::size_t n) noexcept;
  void (*stereo16)(const Ipp16s* s, Ipp16s* d, std::size_t rows, int add, int sub, int mul) noexcept;
};
fvcpu::Dispatch<AudioKernelTable>& AudioKernels() noexcept;

// --------------------------------------------------- 24-bit sample access
// The sample at p, sign-extended from bit 23.
Ipp32s Convert24BitTo32Bit(const void* p) noexcept;
// Writes value at p: its low 16 bits, then bits 16..23 with bit 7 set when
// value is negative (an out-of-range value keeps its low bits and its sign).
void Convert32BitTo24Bit(Ipp32s value, void* p) noexcept;

// ----------------------------------------------------- pixel converters
// Rows of width pixels, steps between rows; three-byte pixels are blue,
// green, red; each component at the top of its byte. Return 0.
IppStatus ippiRGB565ToRGB_8u_C3R(const Ipp16u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi) noexcept;
IppStatus ippiRGB555ToRGB_8u_C3R(const Ipp16u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi) noexcept;
IppStatus ippiRGB_8u_C3RToRGB565(const Ipp8u* pSrc, int srcStep, Ipp16u* pDst, int dstStep, IppiSize roi) noexcept;
IppStatus ippiRGB_8u_C3RToRGB555(const Ipp8u* pSrc, int srcStep, Ipp16u* pDst, int dstStep, IppiSize roi) noexcept;
IppStatus ippiRGB565ToRGB555(const Ipp16u* pSrc, int srcStep, Ipp16u* pDst, int dstStep, IppiSize roi) noexcept;
IppStatus ippiRGB555ToRGB565(const Ipp16u* pSrc, int srcStep, Ipp16u* pDst, int dstStep, IppiSize roi) noexcept;
// Alpha 255 for 565 and 127 for 555.
IppStatus ippiRGB565ToRGBA_8u_AC4R(const Ipp16u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi) noexcept;
IppStatus ippiRGB555ToRGBA_8u_AC4R(const Ipp16u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi) noexcept;
IppStatus ippiRGBA_8u_AC4RToRGB565(const Ipp8u* pSrc, int srcStep, Ipp16u* pDst, int dstStep, IppiSize roi) noexcept;
IppStatus ippiRGBA_8u_AC4RToRGB555(const Ipp8u* pSrc, int srcStep, Ipp16u* pDst, int dstStep, IppiSize roi) noexcept;

}  // namespace IPPExtraFunctions
