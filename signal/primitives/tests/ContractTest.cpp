// Status and check order of every built-in routine: null pointers give -8 (even
// with a bad length), then bad lengths give -6, and a failing call writes
// nothing.
#include <gtest/gtest-spi.h>

#include <limits>
#include <string>

#include "signal/primitives/TRBuiltins.h"
#include "signal/primitives/tests/PrimitiveOracle.h"

using contract::Check;
using contract::Spec;
using namespace trbuiltin;

namespace {
// The inner list gives the zero-based positions of the length arguments. For ippsCopy_8u(src, dst,
// len) the length is argument 2. Pointers are not listed here, and a routine may take more
// arguments after its length.
const Spec L2{{2}};   // (ptr, ptr, len)
const Spec L1{{1}};   // (ptr, len) or (val, ptr, len)
const Spec L3{{3}};   // (ptr, ptr, ptr, len) or (ptr, val, ptr, len)
const Spec L0{{0}};
}  // namespace

TEST(Contract, CopySetZero) {
  // Check receives the routine itself, so the spec has to describe only what the signature cannot
  // show, such as which integer is a length.
  Check("ippsCopy_8u", ippsCopy_8u, L2);
  Check("ippsCopy_32f", ippsCopy_32f, L2);
  Check("ippsCopy_64f", ippsCopy_64f, L2);
  Check("ippsMove_8u", ippsMove_8u, L2);
  Check("ippsMove_64f", ippsMove_64f, L2);
  // The Set routines take a value, a pointer and a length. The length is again argument 2, so they
  // share the spec of the two-pointer routines although they have one pointer.
  Check("ippsSet_8u", ippsSet_8u, L2);
  Check("ippsSet_32s", ippsSet_32s, L2);
  Check("ippsSet_32f", ippsSet_32f, L2);
  Check("ippsSet_64f", ippsSet_64f, L2);
  Check("ippsSet_64fc", ippsSet_64fc, L2);
  Check("ippsZero_8u", ippsZero_8u, L1);
  Check("ippsZero_16s", ippsZero_16s, L1);
  Check("ippsZero_32s", ippsZero_32s, L1);
  Check("ippsZero_32f", ippsZero_32f, L1);
  Check("ippsZero_64f", ippsZero_64f, L1);
  Check("ippsZero_64fc", ippsZero_64fc, L1);
  // These two helpers keep the same contract as the ipps routines and are held to it in the same
  // way.
  Check("CopyWords32", CopyWords32, L2);
  Check("ZeroWords32", ZeroWords32, L1);
}

TEST(Contract, FloatArithmetic) {
  Check("ippsAdd_64f", ippsAdd_64f, L3);
  Check("ippsAdd_64f_I", ippsAdd_64f_I, L2);
  // Complex add and subtract test the length before the pointers, the reverse of the common order.
  // The change is made on copies because L2 and L3 are shared constants. Complex multiply and
  // divide below keep the common order.
  Spec lf3 = L3;
  lf3.lengthFirst = true;
  Spec lf2 = L2;
  lf2.lengthFirst = true;
  Check("ippsAdd_64fc", ippsAdd_64fc, lf3);
  Check("ippsAdd_64fc_I", ippsAdd_64fc_I, lf2);
  Check("ippsSub_64fc_I", ippsSub_64fc_I, lf2);
  Check("ippsSub_32f_I", ippsSub_32f_I, L2);
  Check("ippsSub_64f_I", ippsSub_64f_I, L2);
  Check("ippsMul_32f", ippsMul_32f, L3);
  Check("ippsMul_32f_I", ippsMul_32f_I, L2);
  Check("ippsMul_64f", ippsMul_64f, L3);
  Check("ippsMul_64f_I", ippsMul_64f_I, L2);
  Check("ippsMul_64fc_I", ippsMul_64fc_I, L2);
  Check("ippsDiv_64f_I", ippsDiv_64f_I, L2);
  Check("ippsDiv_64fc_I", ippsDiv_64fc_I, L2);
  // The constant sits between source and destination, so the length moves to argument 3. The
  // in-place form has one pointer fewer and its length is argument 2.
  Check("ippsAddC_64f", ippsAddC_64f, L3);
  Check("ippsAddC_64f_I", ippsAddC_64f_I, L2);
  Check("ippsAddC_64fc", ippsAddC_64fc, L3);
  Check("ippsAddC_64fc_I", ippsAddC_64fc_I, L2);
  Check("ippsSubC_64f", ippsSubC_64f, L3);
  Check("ippsSubC_64f_I", ippsSubC_64f_I, L2);
  Check("ippsSubC_64fc", ippsSubC_64fc, L3);
  Check("ippsSubC_64fc_I", ippsSubC_64fc_I, L2);
  Check("ippsSubCRev_64f", ippsSubCRev_64f, L3);
  Check("ippsSubCRev_64f_I", ippsSubCRev_64f_I, L2);
  Check("ippsSubCRev_32f_I", ippsSubCRev_32f_I, L2);
  Check("ippsSubCRev_64fc", ippsSubCRev_64fc, L3);
  Check("ippsMulC_32f_I", ippsMulC_32f_I, L2);
  Check("ippsMulC_64f", ippsMulC_64f, L3);
  Check("ippsMulC_64f_I", ippsMulC_64f_I, L2);
  Check("ippsMulC_64fc", ippsMulC_64fc, L3);
  Check("ippsMulC_64fc_I", ippsMulC_64fc_I, L2);
  Check("ippsDivC_64f", ippsDivC_64f, L3);
  Check("ippsDivC_64f_I", ippsDivC_64f_I, L2);
  Check("ippsDivC_64fc", ippsDivC_64fc, L3);
  Check("ippsDivC_64fc_I", ippsDivC_64fc_I, L2);
}

TEST(Contract, IntegerArithmetic) {
  // A braced list needs one common type, so only routines with identical signatures can share a
  // loop. The scale factor follows the length and does not shift its position.
  for (auto fn : {ippsAdd_32s_ISfs, ippsSub_32s_ISfs, ippsMul_32s_ISfs, ippsDiv_32s_ISfs})
    Check("32s vector Sfs", fn, L2);
  for (auto fn : {ippsAddC_32s_ISfs, ippsSubC_32s_ISfs, ippsSubCRev_32s_ISfs, ippsMulC_32s_ISfs})
    Check("32s constant ISfs", fn, L2);
  // Out of place the order is source, constant, destination, length, which puts the length at 3
  // instead of 2.
  for (auto fn : {ippsAddC_32s_Sfs, ippsSubC_32s_Sfs, ippsSubCRev_32s_Sfs, ippsMulC_32s_Sfs})
    Check("32s constant Sfs", fn, L3);
  for (auto fn : {ippsAdd_8u_ISfs, ippsSub_8u_ISfs, ippsMul_8u_ISfs}) Check("8u Sfs", fn, L2);
  for (auto fn : {ippsAnd_32u_I, ippsOr_32u_I, ippsXor_32u_I}) Check("logic", fn, L2);
  for (auto fn : {ippsAndC_32u_I, ippsOrC_32u_I, ippsXorC_32u_I}) Check("logic C I", fn, L2);
  // The separate destination moves the length from 2 to 3 compared with the in-place logic above.
  for (auto fn : {ippsAndC_32u, ippsOrC_32u, ippsXorC_32u}) Check("logic C", fn, L3);
  Check("ippsLShiftC_32s", ippsLShiftC_32s, L3);
  Check("ippsRShiftC_32s", ippsRShiftC_32s, L3);
  Check("ippsLShiftC_32s_I", ippsLShiftC_32s_I, L2);
  Check("ippsRShiftC_32s_I", ippsRShiftC_32s_I, L2);
}

TEST(Contract, Conversions) {
  Check("ippsConvert_32f64f", ippsConvert_32f64f, L2);
  Check("ippsConvert_32s64f", ippsConvert_32s64f, L2);
  Check("ippsConvert_32s32f", ippsConvert_32s32f, L2);
  Check("ippsConvert_64f32f", ippsConvert_64f32f, L2);
  Check("ippsConvert_16s64f_Sfs", ippsConvert_16s64f_Sfs, L2);
  Check("ippsConvert_64f32s_Sfs", ippsConvert_64f32s_Sfs, L2);
  Check("ippsConvert_32f32s_Sfs", ippsConvert_32f32s_Sfs, L2);
  Check("ippsReal_64fc", ippsReal_64fc, L2);
  Check("ippsImag_64fc", ippsImag_64fc, L2);
  Check("ippsSwapBytes_16u", ippsSwapBytes_16u, L2);
  Check("ippsSwapBytes_24u", ippsSwapBytes_24u, L2);
  Check("ippsSwapBytes_32u", ippsSwapBytes_32u, L2);
  // Swapping in place takes a single pointer, so the length is argument 1.
  Check("ippsSwapBytes_32u_I", ippsSwapBytes_32u_I, L1);
  // Either source of RealToCplx may be null; its own order is destination,
  // length, then both sources.
  Spec rc = L3;
  // Bit n stands for argument n: bits 0 and 1 mark the two sources as allowed to be null. The
  // destination, argument 2, stays required.
  rc.optionalPtrs = 0b011;
  Check("ippsRealToCplx_64f", ippsRealToCplx_64f, rc);
  Check("ippsRealToCplx_32f", ippsRealToCplx_32f, rc);
}

// Orders that differ from the common one, and shortcuts decided on a constant.
TEST(Contract, SpecialOrders) {
  double a[2] = {1, 2};
  Ipp64fc c[2] = {};
  // A null pointer combined with length 0 exposes the order of the tests: the complex add reports
  // the length, the real add on the next line reports the pointer.
  EXPECT_EQ(ippsAdd_64fc(nullptr, c, c, 0), ippsts::SizeErr);
  EXPECT_EQ(ippsAdd_64f(nullptr, a, a, 0), ippsts::NullPtrErr);
  EXPECT_EQ(ippsCopy_8u(nullptr, reinterpret_cast<Ipp8u*>(a), 0), ippsts::NullPtrErr);
  // One missing source is allowed, both missing is an error. That test comes after the length, so
  // the same call with length 0 gives SizeErr, while a null destination wins over both.
  EXPECT_EQ(ippsRealToCplx_64f(nullptr, nullptr, c, 2), ippsts::NullPtrErr);
  EXPECT_EQ(ippsRealToCplx_64f(nullptr, nullptr, c, 0), ippsts::SizeErr);
  EXPECT_EQ(ippsRealToCplx_64f(a, a, nullptr, 0), ippsts::NullPtrErr);
  // The divisor is tested before anything is written, so a[0] still holds 1 afterwards.
  EXPECT_EQ(ippsDivC_64f_I(0.0, a, 2), ippsts::DivByZeroErr);
  EXPECT_EQ(a[0], 1.0);
  EXPECT_EQ(ippsDivC_64fc(c, Ipp64fc{0, 0}, c, 2), ippsts::DivByZeroErr);
  Ipp32s v[2] = {5, -5};
  // A negative shift count is refused for both directions, in place and out of place.
  EXPECT_EQ(ippsRShiftC_32s_I(-1, v, 2), ippsts::ShiftErr);
  EXPECT_EQ(ippsLShiftC_32s(v, -1, v, 2), ippsts::ShiftErr);
  // Both the source and the shift count of 40 are questionable here; the null pointer has to be
  // reported first.
  EXPECT_EQ(ippsLShiftC_32s(nullptr, 40, v, 2), ippsts::NullPtrErr);
  // AND with 0 gives 0 whatever the source holds, so a shortcut could skip reading it. The null
  // test must still come before such a shortcut.
  EXPECT_EQ(ippsAndC_32u(nullptr, 0, reinterpret_cast<Ipp32u*>(v), 2), ippsts::NullPtrErr);
  // All the refused calls above that had v as destination left it unchanged.
  EXPECT_EQ(v[0], 5);
}

TEST(Contract, ElementaryFunctions) {
  // Out of place the length follows two pointers and is argument 2; in place it follows one and is
  // argument 1.
  for (auto fn : {ippsAbs_64f, ippsSqr_64f, ippsSqrt_64f, ippsExp_64f, ippsLn_64f}) Check("64f", fn, L2);
  for (auto fn : {ippsAbs_64f_I, ippsSqr_64f_I, ippsSqrt_64f_I, ippsExp_64f_I, ippsLn_64f_I}) Check("64f_I", fn, L1);
  Check("ippsSqr_64fc", ippsSqr_64fc, L2);
  Check("ippsSqrt_64fc", ippsSqrt_64fc, L2);
  Check("ippsSqr_64fc_I", ippsSqr_64fc_I, L1);
  Check("ippsSqrt_64fc_I", ippsSqrt_64fc_I, L1);
}

TEST(Contract, Statistics) {
  // The result pointer comes after the length. The spec stays L1 because it records where the
  // length is, not how many pointers there are.
  Check("ippsSum_64f", ippsSum_64f, L1);
  Check("ippsMean_64f", ippsMean_64f, L1);
  Check("ippsMean_32f", ippsMean_32f, L1);
  // The second value is the smallest accepted length. A standard deviation needs at least 2
  // samples, so length 1 must give SizeErr.
  Check("ippsStdDev_64f", ippsStdDev_64f, Spec{{1}, 2});
  Check("ippsMax_64f", ippsMax_64f, L1);
  Check("ippsMin_64f", ippsMin_64f, L1);
  // The minimum length stays 1. The mask 0b1000 has bit 3 set, which marks argument 3, the index
  // output, as optional: a caller who wants just the extreme value may pass null.
  Check("ippsMaxIndx_64f", ippsMaxIndx_64f, Spec{{1}, 1, 0b1000});
  Check("ippsMinIndx_64f", ippsMinIndx_64f, Spec{{1}, 1, 0b1000});
  // These share one signature, two sources, the length and then the result, so a single loop and
  // spec cover them.
  for (auto fn : {ippsNormDiff_L1_64f, ippsNormDiff_L2_64f, ippsNormDiff_Inf_64f, ippsDotProd_64f})
    Check("norm/dot", fn, L2);
  Check("ippsNorm_L2_64fc64f", ippsNorm_L2_64fc64f, L1);
  Check("ippsDotProd_64fc", ippsDotProd_64fc, L2);
  Check("ippsDotProd_32s_Sfs", ippsDotProd_32s_Sfs, L2);
  Check("ippsPowerSpectr_64fc", ippsPowerSpectr_64fc, L2);
  Check("ippsPhase_64fc", ippsPhase_64fc, L2);
  Check("ippsMagnitude_64fc", ippsMagnitude_64fc, L2);
  Check("ippsNormalize_64f", ippsNormalize_64f, L2);
  Check("ippsNormalize_32f", ippsNormalize_32f, L2);
  Check("ippsNormalize_64fc", ippsNormalize_64fc, L2);
  Check("ippsThreshold_64f_I", ippsThreshold_64f_I, L1);
  Check("ippsThreshold_32f_I", ippsThreshold_32f_I, L1);
  Check("ippsThreshold_64f", ippsThreshold_64f, L2);
  Check("ippsThreshold_64fc", ippsThreshold_64fc, L2);
  Check("ippsThreshold_64fc_I", ippsThreshold_64fc_I, L1);
  Check("ippsThreshold_LT_32s_I", ippsThreshold_LT_32s_I, L1);
  Check("ippsThreshold_GT_32s_I", ippsThreshold_GT_32s_I, L1);
  Check("ippsVectorJaehne_64f", ippsVectorJaehne_64f, L1);
  Check("ippsRandUniform_Direct_64f", ippsRandUniform_Direct_64f, L1);
}

TEST(Contract, Windows) {
  // Windows need at least 3 points, in place with the length at argument 1 and out of place at
  // argument 2. Lengths 1 and 2 must be refused just like 0.
  const Spec w1{{1}, 3}, w2{{2}, 3};
  for (auto fn : {ippsWinBartlett_64f_I, ippsWinHamming_64f_I, ippsWinHann_64f_I}) Check("win I", fn, w1);
  for (auto fn : {ippsWinBartlett_64f, ippsWinHamming_64f, ippsWinHann_64f}) Check("win", fn, w2);
  for (auto fn : {ippsWinBartlett_64fc_I, ippsWinHamming_64fc_I, ippsWinHann_64fc_I}) Check("win c", fn, w1);
  // Blackman takes an additional parameter, so its signature does not fit the loops above.
  Check("ippsWinBlackman_64f_I", ippsWinBlackman_64f_I, w1);
  Check("ippsWinBlackman_64f", ippsWinBlackman_64f, w2);
  Check("ippsWinBlackman_64fc_I", ippsWinBlackman_64fc_I, w1);
  // Kaiser does not share the minimum of 3, so it uses the plain specs.
  Check("ippsWinKaiser_64f_I", ippsWinKaiser_64f_I, L1);
  Check("ippsWinKaiser_64f", ippsWinKaiser_64f, L2);
  Check("ippsWinKaiser_64fc_I", ippsWinKaiser_64fc_I, L1);
}

TEST(Contract, OwnCodesComeAfterTheCommonTests) {
  double x[4] = {1, 2, 3, 4};
  Ipp64fc c[2] = {};
  // The divisor 1e-310 is not zero, but it lies below the smallest normal double, about 2.2e-308,
  // and is treated as zero. With length 0 on the next line the length error has to win.
  EXPECT_EQ(ippsNormalize_64f(x, x, 4, 0, 1e-310), ippsts::DivByZeroErr);
  EXPECT_EQ(ippsNormalize_64f(x, x, 0, 0, 1e-310), ippsts::SizeErr);
  // NaN makes every ordered comparison false, so a plain "smaller than the limit" test would let
  // it through. The routine must refuse it as well.
  EXPECT_EQ(ippsNormalize_64f(x, x, 4, 0, std::numeric_limits<double>::quiet_NaN()), ippsts::DivByZeroErr);
  // The float version has its own limit: 1e-39 is below the smallest normal float, about 1.2e-38,
  // though it would be an ordinary value for a double.
  EXPECT_EQ(ippsNormalize_32f(reinterpret_cast<float*>(x), reinterpret_cast<float*>(x), 4, 0, 1e-39f),
            ippsts::DivByZeroErr);
  // The level is compared with a magnitude, which cannot be negative, so -1 is an error of its
  // own. It is reported after the length, as the next line shows.
  EXPECT_EQ(ippsThreshold_64fc_I(c, 2, -1, 0), ippsts::ThreshNegLevelErr);
  EXPECT_EQ(ippsThreshold_64fc_I(c, 0, -1, 0), ippsts::SizeErr);
  EXPECT_EQ(ippsVectorJaehne_64f(x, 4, -1), ippsts::JaehneErr);
  // Length 2 is accepted here, so the error comes from the parameter 1000. With length 0 the same
  // parameter is not reached and SizeErr results.
  EXPECT_EQ(ippsWinKaiser_64f_I(x, 2, 1000.0f), ippsts::HugeWinErr);
  EXPECT_EQ(ippsWinKaiser_64f_I(x, 0, 1000.0f), ippsts::SizeErr);
  // Length 2 is below the window minimum of 3, unlike the Kaiser call above.
  EXPECT_EQ(ippsWinHamming_64fc_I(c, 2), ippsts::SizeErr);
  // The array was the destination of several refused calls; its first elements must still have
  // their starting values.
  EXPECT_EQ(x[0], 1);
  EXPECT_EQ(x[1], 2);
}

TEST(Contract, ImagePrimitives) {
  // Image routines carry their dimensions in an IppiSize rather than in an int, so no length
  // position is listed. Their int arguments include row steps, which must not be mistaken for
  // lengths.
  const Spec img{};
  Check("ippiSet_8u_C4R", ippiSet_8u_C4R, img);
  Check("ippiCopy_8u_C4R", ippiCopy_8u_C4R, img);
  Check("ippiCopy_32s_C1R", ippiCopy_32s_C1R, img);
  Check("ippiMirror_8u_C4R", ippiMirror_8u_C4R, img);
  Check("ippiMirror_8u_C3R", ippiMirror_8u_C3R, img);
  Check("ippiMirror_8u_C3IR", ippiMirror_8u_C3IR, img);
  Check("ippiAlphaComp_8u_AC4R", ippiAlphaComp_8u_AC4R, img);
}

TEST(Contract, AudioPrimitives) {
  const Spec img{};
  // The 8-bit and 16-bit forms have different pointer types and therefore need separate loops.
  for (auto fn : {ippiAdd_8u_C1IRSfs, ippiSub_8u_C1IRSfs, ippiMul_8u_C1IRSfs, ippiDiv_8u_C1IRSfs}) Check("8u image", fn, img);
  for (auto fn : {ippiAdd_16s_C1IRSfs, ippiSub_16s_C1IRSfs, ippiMul_16s_C1IRSfs, ippiDiv_16s_C1IRSfs})
    Check("16s image", fn, img);
  // In place the constant comes first and the length is argument 2; out of place, below, the
  // constant follows the source and the length is argument 3.
  for (auto fn : {ippsAddC_8u_ISfs, ippsSubC_8u_ISfs, ippsMulC_8u_ISfs, ippsDivC_8u_ISfs}) Check("8u C I", fn, L2);
  for (auto fn : {ippsAddC_8u_Sfs, ippsSubC_8u_Sfs, ippsMulC_8u_Sfs, ippsDivC_8u_Sfs}) Check("8u C", fn, L3);
  for (auto fn : {ippsAddC_16s_ISfs, ippsSubC_16s_ISfs, ippsMulC_16s_ISfs, ippsDivC_16s_ISfs}) Check("16s C I", fn, L2);
  for (auto fn : {ippsAddC_16s_Sfs, ippsSubC_16s_Sfs, ippsMulC_16s_Sfs, ippsDivC_16s_Sfs}) Check("16s C", fn, L3);
  // For images the place of the constant does not matter to the spec, since the dimensions travel
  // in their own type.
  for (auto fn : {ippiAddC_8u_C1IRSfs, ippiSubC_8u_C1IRSfs, ippiMulC_8u_C1IRSfs, ippiDivC_8u_C1IRSfs})
    Check("8u image C I", fn, img);
  for (auto fn : {ippiAddC_8u_C1RSfs, ippiSubC_8u_C1RSfs, ippiMulC_8u_C1RSfs, ippiDivC_8u_C1RSfs})
    Check("8u image C", fn, img);
  for (auto fn : {ippiAddC_16s_C1IRSfs, ippiSubC_16s_C1IRSfs, ippiMulC_16s_C1IRSfs, ippiDivC_16s_C1IRSfs})
    Check("16s image C I", fn, img);
  for (auto fn : {ippiAddC_16s_C1RSfs, ippiSubC_16s_C1RSfs, ippiMulC_16s_C1RSfs, ippiDivC_16s_C1RSfs})
    Check("16s image C", fn, img);
  Check("ippsSet_16s", ippsSet_16s, L2);
  Check("ippsConvert_8s16s", ippsConvert_8s16s, L2);
  Check("ippiSet_8u_C1R", ippiSet_8u_C1R, img);
  Check("ippiSet_16s_C1R", ippiSet_16s_C1R, img);
  Check("ippiSet_32s_C1R", ippiSet_32s_C1R, img);
  Check("ippiCopy_8u_C1R", ippiCopy_8u_C1R, img);
  Check("ippiCopy_16s_C1R", ippiCopy_16s_C1R, img);
  Check("ippiConvert_8u32f_C1R", ippiConvert_8u32f_C1R, img);
  Check("ippiConvert_32f8u_C1R", ippiConvert_32f8u_C1R, img);
  Check("ippiScale_8u16s_C1R", ippiScale_8u16s_C1R, img);
  Check("ippiScale_8u32s_C1R", ippiScale_8u32s_C1R, img);
  Check("ippiScale_16u8u_C1R", ippiScale_16u8u_C1R, img);
  Check("ippiScale_16s8u_C1R", ippiScale_16s8u_C1R, img);
  Check("ippiScale_32s8u_C1R", ippiScale_32s8u_C1R, img);
}

TEST(Contract, ConvolutionCorrelationFIR) {
  // Each source is followed by its own length, so arguments 1 and 3 are both lengths and each must
  // be tested.
  Check("ippsConv_64f", ippsConv_64f, Spec{{1, 3}});
  for (auto fn : {ippsAutoCorr_64f, ippsAutoCorr_NormA_64f, ippsAutoCorr_NormB_64f}) Check("autocorr", fn, Spec{{1, 3}});
  for (auto fn : {ippsAutoCorr_64fc, ippsAutoCorr_NormA_64fc, ippsAutoCorr_NormB_64fc})
    Check("autocorr c", fn, Spec{{1, 3}});
  // Two sources and the destination each bring a length, at arguments 1, 3 and 5. The lag that
  // follows is not a length, so it is not listed.
  Check("ippsCrossCorr_64f", ippsCrossCorr_64f, Spec{{1, 3, 5}});
  Check("ippsCrossCorr_64fc", ippsCrossCorr_64fc, Spec{{1, 3, 5}});
  // The filter state follows the length, which leaves the length at argument 2.
  Check("ippsFIR_64f", ippsFIR_64f, L2);
  Check("ippsConjCcs_64fc_I", ippsConjCcs_64fc_I, L1);
}

// The harness itself: a routine that writes before it checks, or checks in the
// wrong order, is caught.
namespace {
// Returns the right status in every case, so the stray write into d is its one fault. It shows
// when s is null or the length is bad while d is valid.
IppStatus WritesFirst(const Ipp32s* s, Ipp32s* d, int len) noexcept {
  if (d) d[0] = 1;
  if (!s || !d) return ippsts::NullPtrErr;
  return len < 1 ? ippsts::SizeErr : 0;
}
// Correct when a single argument is bad and writes nothing. Its fault appears when a null pointer
// meets a bad length: it returns -6 where the contract asks for -8.
IppStatus LengthFirst(const Ipp32s* s, Ipp32s* d, int len) noexcept {
  if (len < 1) return ippsts::SizeErr;
  return (!s || !d) ? ippsts::NullPtrErr : 0;
}
}  // namespace

// Runs the harness with its failures captured; true when one of them mentions
// the given text.
template <class F>
bool HarnessReports(F fn, const std::string& text) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    // The inner block matters: the reporter collects failures until it is destroyed at the closing
    // brace, which puts the normal reporter back. Without it, later failures would also land in
    // results instead of failing the test.
    Check("faulty", fn, L2);
  }
  // Looks for the text in any captured failure. A routine that passes leaves the array empty, so
  // the function returns false.
  for (int i = 0; i < results.size(); ++i)
    if (std::string(results.GetTestPartResult(i).message()).find(text) != std::string::npos) return true;
  return false;
}

TEST(Contract, HarnessCatchesFaults) {
  // These texts are parts of the harness's own messages, so rewording a message there means
  // changing it here. Matching the text also makes sure that each routine is caught for its own
  // fault and not for some unrelated one.
  EXPECT_TRUE(HarnessReports(WritesFirst, "wrote through a pointer"));
  EXPECT_TRUE(HarnessReports(LengthFirst, "null arg 0 and bad length"));
  // The counterpart: a correct routine must not be accused of writing.
  EXPECT_FALSE(HarnessReports(trbuiltin::ippsCopy_32f, "wrote"));
}
