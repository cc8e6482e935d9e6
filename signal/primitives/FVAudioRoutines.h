// Built-in audio primitives: 8-bit and 16-bit sample arithmetic with scale
// factors (vector forms, and image forms where one channel of interleaved
// samples is a one-column image whose step is the frame size), fills, copies
// and sample-width scaling.
#pragma once

#include "platform/ipp/IppDefs.h"

namespace trbuiltin {

// Each pair form combines pSrc into pSrcDst, which is both an operand and the result. Steps are
// byte distances between row starts: for one channel of interleaved 16-bit stereo the width is 1,
// the height is the frame count and the step is 4. The result is multiplied by 2^-scaleFactor and
// saturated to the sample type, so 8-bit 200 + 100 gives 150 with factor 1 and 255 with factor 0.
IppStatus ippiAdd_8u_C1IRSfs(const Ipp8u* pSrc, int srcStep, Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor) noexcept;
IppStatus ippiAdd_16s_C1IRSfs(const Ipp16s* pSrc, int srcStep, Ipp16s* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor) noexcept;
// Operand order matters: pSrc is subtracted from pSrcDst, so 10 in pSrcDst and 3 in pSrc give 7. A
// negative 8-bit difference saturates to 0.
IppStatus ippiSub_8u_C1IRSfs(const Ipp8u* pSrc, int srcStep, Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor) noexcept;
IppStatus ippiSub_16s_C1IRSfs(const Ipp16s* pSrc, int srcStep, Ipp16s* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor) noexcept;
IppStatus ippiMul_8u_C1IRSfs(const Ipp8u* pSrc, int srcStep, Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor) noexcept;
// A positive factor brings a product back into range: 16384 * 16384 with factor 15 is 2^28 / 2^15
// = 8192.
IppStatus ippiMul_16s_C1IRSfs(const Ipp16s* pSrc, int srcStep, Ipp16s* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor) noexcept;
// pSrcDst is the dividend and pSrc the divisor. A negative factor keeps fraction bits: 10 / 4 with
// factor -2 is 2.5 * 4 = 10.
IppStatus ippiDiv_8u_C1IRSfs(const Ipp8u* pSrc, int srcStep, Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor) noexcept;
IppStatus ippiDiv_16s_C1IRSfs(const Ipp16s* pSrc, int srcStep, Ipp16s* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor) noexcept;

// In the vector forms len counts samples, not bytes. The ISfs names overwrite their input; the Sfs
// names leave pSrc as it is and write pDst.
IppStatus ippsAddC_8u_ISfs(Ipp8u val, Ipp8u* pSrcDst, int len, int scaleFactor) noexcept;
IppStatus ippsAddC_8u_Sfs(const Ipp8u* pSrc, Ipp8u val, Ipp8u* pDst, int len, int scaleFactor) noexcept;
IppStatus ippsAddC_16s_ISfs(Ipp16s val, Ipp16s* pSrcDst, int len, int scaleFactor) noexcept;
IppStatus ippsAddC_16s_Sfs(const Ipp16s* pSrc, Ipp16s val, Ipp16s* pDst, int len, int scaleFactor) noexcept;
// The constant is taken from the sample, not the reverse: sample 5 and val 8 with factor 0 give 0
// in 8 bits and -3 in 16 bits.
IppStatus ippsSubC_8u_ISfs(Ipp8u val, Ipp8u* pSrcDst, int len, int scaleFactor) noexcept;
IppStatus ippsSubC_8u_Sfs(const Ipp8u* pSrc, Ipp8u val, Ipp8u* pDst, int len, int scaleFactor) noexcept;
IppStatus ippsSubC_16s_ISfs(Ipp16s val, Ipp16s* pSrcDst, int len, int scaleFactor) noexcept;
IppStatus ippsSubC_16s_Sfs(const Ipp16s* pSrc, Ipp16s val, Ipp16s* pDst, int len, int scaleFactor) noexcept;
// A fractional gain is an integer with a factor: val 3 and scaleFactor 2 multiply by 0.75, so 100
// becomes 75.
IppStatus ippsMulC_8u_ISfs(Ipp8u val, Ipp8u* pSrcDst, int len, int scaleFactor) noexcept;
IppStatus ippsMulC_8u_Sfs(const Ipp8u* pSrc, Ipp8u val, Ipp8u* pDst, int len, int scaleFactor) noexcept;
IppStatus ippsMulC_16s_ISfs(Ipp16s val, Ipp16s* pSrcDst, int len, int scaleFactor) noexcept;
IppStatus ippsMulC_16s_Sfs(const Ipp16s* pSrc, Ipp16s val, Ipp16s* pDst, int len, int scaleFactor) noexcept;
IppStatus ippsDivC_8u_ISfs(Ipp8u val, Ipp8u* pSrcDst, int len, int scaleFactor) noexcept;
IppStatus ippsDivC_8u_Sfs(const Ipp8u* pSrc, Ipp8u val, Ipp8u* pDst, int len, int scaleFactor) noexcept;
IppStatus ippsDivC_16s_ISfs(Ipp16s val, Ipp16s* pSrcDst, int len, int scaleFactor) noexcept;
IppStatus ippsDivC_16s_Sfs(const Ipp16s* pSrc, Ipp16s val, Ipp16s* pDst, int len, int scaleFactor) noexcept;

// With a width of 1 the other channels of each frame lie outside the image and keep their samples.
IppStatus ippiAddC_8u_C1IRSfs(Ipp8u value, Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor) noexcept;
IppStatus ippiAddC_8u_C1RSfs(const Ipp8u* pSrc, int srcStep, Ipp8u value, Ipp8u* pDst, int dstStep, IppiSize roiSize, int scaleFactor) noexcept;
IppStatus ippiAddC_16s_C1IRSfs(Ipp16s value, Ipp16s* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor) noexcept;
// Separate steps allow different layouts on the two sides: srcStep 2 reads 16-bit mono while
// dstStep 4 writes one channel of 16-bit stereo.
IppStatus ippiAddC_16s_C1RSfs(const Ipp16s* pSrc, int srcStep, Ipp16s value, Ipp16s* pDst, int dstStep, IppiSize roiSize, int scaleFactor) noexcept;
IppStatus ippiSubC_8u_C1IRSfs(Ipp8u value, Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor) noexcept;
IppStatus ippiSubC_8u_C1RSfs(const Ipp8u* pSrc, int srcStep, Ipp8u value, Ipp8u* pDst, int dstStep, IppiSize roiSize, int scaleFactor) noexcept;
IppStatus ippiSubC_16s_C1IRSfs(Ipp16s value, Ipp16s* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor) noexcept;
IppStatus ippiSubC_16s_C1RSfs(const Ipp16s* pSrc, int srcStep, Ipp16s value, Ipp16s* pDst, int dstStep, IppiSize roiSize, int scaleFactor) noexcept;
IppStatus ippiMulC_8u_C1IRSfs(Ipp8u value, Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor) noexcept;
IppStatus ippiMulC_8u_C1RSfs(const Ipp8u* pSrc, int srcStep, Ipp8u value, Ipp8u* pDst, int dstStep, IppiSize roiSize, int scaleFactor) noexcept;
IppStatus ippiMulC_16s_C1IRSfs(Ipp16s value, Ipp16s* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor) noexcept;
IppStatus ippiMulC_16s_C1RSfs(const Ipp16s* pSrc, int srcStep, Ipp16s value, Ipp16s* pDst, int dstStep, IppiSize roiSize, int scaleFactor) noexcept;
IppStatus ippiDivC_8u_C1IRSfs(Ipp8u value, Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor) noexcept;
IppStatus ippiDivC_8u_C1RSfs(const Ipp8u* pSrc, int srcStep, Ipp8u value, Ipp8u* pDst, int dstStep, IppiSize roiSize, int scaleFactor) noexcept;
IppStatus ippiDivC_16s_C1IRSfs(Ipp16s value, Ipp16s* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor) noexcept;
IppStatus ippiDivC_16s_C1RSfs(const Ipp16s* pSrc, int srcStep, Ipp16s value, Ipp16s* pDst, int dstStep, IppiSize roiSize, int scaleFactor) noexcept;

IppStatus ippsSet_16s(Ipp16s val, Ipp16s* pDst, int len) noexcept;
// Widening keeps the number, not the level: -128 stays -128 and is not stretched to -32768 as a
// Scale routine would do.
IppStatus ippsConvert_8s16s(const Ipp8s* pSrc, Ipp16s* pDst, int len) noexcept;
IppStatus ippiSet_8u_C1R(Ipp8u value, Ipp8u* pDst, int dstStep, IppiSize roiSize) noexcept;
IppStatus ippiSet_16s_C1R(Ipp16s value, Ipp16s* pDst, int dstStep, IppiSize roiSize) noexcept;
IppStatus ippiSet_32s_C1R(Ipp32s value, Ipp32s* pDst, int dstStep, IppiSize roiSize) noexcept;
IppStatus ippiCopy_8u_C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize) noexcept;
IppStatus ippiCopy_16s_C1R(const Ipp16s* pSrc, int srcStep, Ipp16s* pDst, int dstStep, IppiSize roiSize) noexcept;
// The number is kept and not normalised: 200 becomes 200.0.
IppStatus ippiConvert_8u32f_C1R(const Ipp8u* pSrc, int srcStep, Ipp32f* pDst, int dstStep, IppiSize roiSize) noexcept;
// Input beyond the 8-bit range saturates, so 300.0 gives 255 and -4.0 gives 0; roundMode decides
// how fractions round.
IppStatus ippiConvert_32f8u_C1R(const Ipp32f* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize, int roundMode) noexcept;
// Scaling maps the whole source range linearly onto the whole destination range. Here the slope is
// 65535 / 255 = 257, so 0 gives -32768, 128 gives 128 and 255 gives 32767.
IppStatus ippiScale_8u16s_C1R(const Ipp8u* pSrc, int srcStep, Ipp16s* pDst, int dstStep, IppiSize roiSize) noexcept;
IppStatus ippiScale_8u32s_C1R(const Ipp8u* pSrc, int srcStep, Ipp32s* pDst, int dstStep, IppiSize roiSize) noexcept;
// Narrowing divides by 257, so 65535 gives 255 and 257 gives 1.
IppStatus ippiScale_16u8u_C1R(const Ipp16u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize, int hint) noexcept;
// Signed input is measured from its minimum: -32768 gives 0 and 32767 gives 255.
IppStatus ippiScale_16s8u_C1R(const Ipp16s* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize, int hint) noexcept;
IppStatus ippiScale_32s8u_C1R(const Ipp32s* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize, int hint) noexcept;

// The 1/v table of the 8-bit division by a constant (six decimals, as singles).
const float* ReciprocalTable8u() noexcept;

}  // namespace trbuiltin
