// The basic primitive pointers of the signal line: vector, statistics, window,
// correlation, FIR, FFT and image primitives, each named like the performance
// library entry point whose contract it follows. After the unit starts every
// pointer holds a callable routine (the library's or the built-in one), except
// ippsSVD_64f_D2L, which stays null unless an image library exports it.
#pragma once

#include "rtl/UnitInit.h"
#include "signal/primitives/TRBuiltins.h"

// Start this unit before calling through any of the pointers below: they are null until then. Its
// start routine needs both loader units to have run, since a lookup in a library that is not yet
// loaded returns null and the pointer would be bound to the built-in routine. Binding happens once
// per start, so a library that becomes available later changes nothing until the unit starts
// again.
extern const rtl::Unit TRBasicDispatcherUnit;

// The correlation and filter part of the full list, kept as its own macro and expanded in the
// middle of FV_TRBASIC_LIST with the same X, so its entries are declared, defined and bound like
// the others. The first ten entries stand alone in group 0. The three FIR entries form group 3
// because the state that ippsFIRInitAlloc_64f creates is later passed to ippsFIR_64f and
// ippsFIRFree_64f, and one implementation cannot read or release the state of another.
#define FV_TRBASIC_FILTER_LIST(X)                                                                                \
  X(ippsConjCcs_64fc_I, S, 0) X(ippsConv_64f, S, 0) X(ippsAutoCorr_64f, S, 0) X(ippsAutoCorr_NormA_64f, S, 0)  \
  X(ippsAutoCorr_NormB_64f, S, 0) X(ippsCrossCorr_64f, S, 0) X(ippsAutoCorr_64fc, S, 0)                        \
  X(ippsAutoCorr_NormA_64fc, S, 0) X(ippsAutoCorr_NormB_64fc, S, 0) X(ippsCrossCorr_64fc, S, 0)                \
  X(ippsFIR_64f, S, 3) X(ippsFIRFree_64f, S, 3) X(ippsFIRInitAlloc_64f, S, 3)

// X(name, getter S|I, group): group 1 = real FFT, 2 = complex FFT, 3 = FIR.
#define FV_TRBASIC_LIST(X)                                                                                      \
  X(ippsCopy_32f, S, 0) X(ippsCopy_64f, S, 0) X(ippsMove_64f, S, 0) X(ippsCopy_8u, S, 0) X(ippsSet_32s, S, 0)   \
  X(ippsSet_64f, S, 0) X(ippsSet_32f, S, 0) X(ippsSet_64fc, S, 0) X(ippsSet_8u, S, 0) X(ippsZero_16s, S, 0)     \
  X(ippsZero_32s, S, 0) X(ippsZero_64f, S, 0) X(ippsZero_32f, S, 0) X(ippsZero_64fc, S, 0) X(ippsZero_8u, S, 0) \
  X(ippsSub_32f_I, S, 0) X(ippsMulC_32f_I, S, 0) X(ippsMul_32f_I, S, 0) X(ippsDivC_64fc_I, S, 0)               \
  X(ippsMulC_64fc_I, S, 0) X(ippsSubC_64fc_I, S, 0) X(ippsAddC_64fc_I, S, 0) X(ippsAddC_64f, S, 0)             \
  X(ippsSubC_64f, S, 0) X(ippsSubC_64f_I, S, 0) X(ippsMulC_64f, S, 0) X(ippsDivC_64f, S, 0)                    \
  X(ippsAddC_64f_I, S, 0) X(ippsAddC_64fc, S, 0) X(ippsAdd_64f, S, 0) X(ippsAdd_64f_I, S, 0)                   \
  X(ippsAdd_64fc, S, 0) X(ippsAdd_64fc_I, S, 0) X(ippsDiv_64f_I, S, 0) X(ippsDiv_64fc_I, S, 0)                 \
  X(ippsDivC_64f_I, S, 0) X(ippsMul_64f_I, S, 0) X(ippsMul_64f, S, 0) X(ippsMul_32f, S, 0)                     \
  X(ippsMul_64fc_I, S, 0) X(ippsMulC_64f_I, S, 0) X(ippsSub_64f_I, S, 0) X(ippsSub_64fc_I, S, 0)               \
  X(ippsSubC_64fc, S, 0) X(ippsSubCRev_64f, S, 0) X(ippsSubCRev_64fc, S, 0) X(ippsDivC_64fc, S, 0)             \
  X(ippsMulC_64fc, S, 0)                                                                                        \
  X(ippsAbs_64f_I, S, 0) X(ippsAbs_64f, S, 0) X(ippsSqr_64f_I, S, 0) X(ippsSqr_64f, S, 0)                      \
  X(ippsSqrt_64f_I, S, 0) X(ippsSqrt_64f, S, 0) X(ippsExp_64f_I, S, 0) X(ippsExp_64f, S, 0)                    \
  X(ippsLn_64f_I, S, 0) X(ippsLn_64f, S, 0) X(ippsSqr_64fc, S, 0) X(ippsSqrt_64fc_I, S, 0)                     \
  X(ippsSqrt_64fc, S, 0) X(ippsSqr_64fc_I, S, 0)                                                               \
  X(ippsAndC_32u_I, S, 0) X(ippsOrC_32u_I, S, 0) X(ippsOr_32u_I, S, 0) X(ippsXorC_32u_I, S, 0)                 \
  X(ippsXor_32u_I, S, 0) X(ippsAnd_32u_I, S, 0) X(ippsSubC_32s_ISfs, S, 0) X(ippsAddC_32s_ISfs, S, 0)          \
  X(ippsAddC_32s_Sfs, S, 0) X(ippsAndC_32u, S, 0) X(ippsAdd_32s_ISfs, S, 0) X(ippsMulC_32s_ISfs, S, 0)         \
  X(ippsAdd_8u_ISfs, S, 0) X(ippsDiv_32s_ISfs, S, 0) X(ippsMul_32s_ISfs, S, 0) X(ippsMul_8u_ISfs, S, 0)        \
  X(ippsSub_32s_ISfs, S, 0) X(ippsSub_8u_ISfs, S, 0) X(ippsSubC_32s_Sfs, S, 0) X(ippsSubCRev_32s_Sfs, S, 0)    \
  X(ippsMulC_32s_Sfs, S, 0) X(ippsOrC_32u, S, 0) X(ippsXorC_32u, S, 0) X(ippsLShiftC_32s, S, 0)                \
  X(ippsRShiftC_32s, S, 0) X(ippsLShiftC_32s_I, S, 0) X(ippsRShiftC_32s_I, S, 0)                               \
  X(ippsConvert_16s64f_Sfs, S, 0) X(ippsRealToCplx_64f, S, 0) X(ippsRealToCplx_32f, S, 0)                      \
  X(ippsConvert_32f64f, S, 0) X(ippsConvert_64f32f, S, 0) X(ippsConvert_64f32s_Sfs, S, 0)                      \
  X(ippsConvert_32s64f, S, 0) X(ippsReal_64fc, S, 0) X(ippsImag_64fc, S, 0) X(ippsConvert_32f32s_Sfs, S, 0)    \
  X(ippsConvert_32s32f, S, 0) X(ippsSwapBytes_16u, S, 0) X(ippsSwapBytes_24u, S, 0)                            \
  X(ippsSwapBytes_32u, S, 0) X(ippsSwapBytes_32u_I, S, 0)                                                      \
  X(ippsNormDiff_L1_64f, S, 0) X(ippsNormDiff_L2_64f, S, 0) X(ippsNormDiff_Inf_64f, S, 0)                      \
  X(ippsMean_64f, S, 0) X(ippsMean_32f, S, 0) X(ippsStdDev_64f, S, 0) X(ippsMinIndx_64f, S, 0)                 \
  X(ippsMaxIndx_64f, S, 0) X(ippsNormalize_32f, S, 0) X(ippsNormalize_64f, S, 0) X(ippsDotProd_64f, S, 0)      \
  X(ippsThreshold_32f_I, S, 0) X(ippsThreshold_64f_I, S, 0) X(ippsThreshold_64f, S, 0)                         \
  X(ippsDotProd_32s_Sfs, S, 0) X(ippsPowerSpectr_64fc, S, 0) X(ippsPhase_64fc, S, 0)                           \
  X(ippsMagnitude_64fc, S, 0) X(ippsThreshold_64fc, S, 0) X(ippsThreshold_64fc_I, S, 0)                        \
  X(ippsDotProd_64fc, S, 0) X(ippsNormalize_64fc, S, 0) X(ippsMax_64f, S, 0) X(ippsMin_64f, S, 0)              \
  X(ippsSum_64f, S, 0) X(ippsVectorJaehne_64f, S, 0) X(ippsRandUniform_Direct_64f, S, 0)                       \
  X(ippsWinBartlett_64fc_I, S, 0) X(ippsWinBlackman_64fc_I, S, 0) X(ippsWinHamming_64fc_I, S, 0)               \
  X(ippsWinHann_64fc_I, S, 0) X(ippsWinKaiser_64fc_I, S, 0) X(ippsWinBartlett_64f_I, S, 0)                     \
  X(ippsWinBartlett_64f, S, 0) X(ippsWinBlackman_64f_I, S, 0) X(ippsWinBlackman_64f, S, 0)                     \
  X(ippsWinHamming_64f_I, S, 0) X(ippsWinHamming_64f, S, 0) X(ippsWinHann_64f_I, S, 0)                         \
  X(ippsWinHann_64f, S, 0) X(ippsWinKaiser_64f_I, S, 0) X(ippsWinKaiser_64f, S, 0)                             \
  FV_TRBASIC_FILTER_LIST(X)                                                                                     \
  X(ippiMirror_8u_C3IR, I, 0) X(ippiCopy_32s_C1R, I, 0) X(ippiAlphaComp_8u_AC4R, I, 0)                         \
  X(ippiCopy_8u_C4R, I, 0) X(ippiSet_8u_C4R, I, 0) X(ippiLUT_Linear_8u_C4R, I, 0) X(ippiMirror_8u_C4R, I, 0)   \
  X(ippiMirror_8u_C3R, I, 0)                                                                                    \
  X(ippsFFTFree_C_64fc, S, 2) X(ippsFFTFree_R_64f, S, 1) X(ippsFFTFwd_RToCCS_64f, S, 1)                        \
  X(ippsFFTInitAlloc_C_64fc, S, 2) X(ippsFFTInitAlloc_R_64f, S, 1) X(ippsFFTInv_CCSToR_64f, S, 1)              \
  X(ippsFFTInv_CToC_64fc, S, 2) X(ippsFFTFwd_CToC_64fc, S, 2)


// Exported with no built-in routine; no code of the system calls it.
using FVUntypedEntry = void (*)();

namespace TRBasicDispatcher {
// Takes each pointer's type from the built-in routine of the same name, so the declaration, the
// built-in and the calls are checked against one signature. The library's address is cast to that
// type without a check, so the built-in must match the library's parameters exactly. A new entry
// therefore needs a function of that name in trbuiltin, and the function must not be overloaded,
// or decltype cannot choose one. The getter and group arguments are ignored here; they matter only
// when binding.
#define FV_DECLARE_POINTER(name, G, grp) extern decltype(&trbuiltin::name) name;
// Declares one pointer for each entry, including those of the filter list. The source file expands
// the same list for the definitions and twice more for binding, once to probe the groups and once
// to assign. A new group number must not exceed the group count given to FV_BIND_LIST there, now
// 3, because it indexes an array of that count plus one. Routines that share a state object, such
// as the four real FFT entries, must carry the same nonzero number.
FV_TRBASIC_LIST(FV_DECLARE_POINTER)
#undef FV_DECLARE_POINTER
extern FVUntypedEntry ippsSVD_64f_D2L;
}  // namespace TRBasicDispatcher
