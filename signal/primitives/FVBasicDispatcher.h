// The audio line's primitive pointers: 8-bit and 16-bit sample arithmetic with
// scale factors, fills, copies and sample-format scaling. Every pointer holds a
// callable routine once the unit has started.
#pragma once

#include "rtl/UnitInit.h"
#include "signal/primitives/TRBuiltins.h"

// Code that calls through these pointers needs this unit started first, since they are null until
// its start routine binds them.
extern const rtl::Unit FVBasicDispatcherUnit;

#define FV_FVBASIC_LIST(X)                                                                                      \
  X(ippiAdd_8u_C1IRSfs, I, 0) X(ippiAdd_16s_C1IRSfs, I, 0) X(ippiSub_8u_C1IRSfs, I, 0)                         \
  X(ippiSub_16s_C1IRSfs, I, 0) X(ippiMul_8u_C1IRSfs, I, 0) X(ippiMul_16s_C1IRSfs, I, 0)                        \
  X(ippiDiv_8u_C1IRSfs, I, 0) X(ippiDiv_16s_C1IRSfs, I, 0) X(ippsDivC_16s_ISfs, S, 0) X(ippsDivC_16s_Sfs, S, 0) \
  X(ippsSet_16s, S, 0) X(ippsConvert_8s16s, S, 0) X(ippiScale_16u8u_C1R, I, 0) X(ippiSet_8u_C1R, I, 0)         \
  X(ippiSet_16s_C1R, I, 0) X(ippiSet_32s_C1R, I, 0) X(ippsAddC_8u_ISfs, S, 0) X(ippsAddC_8u_Sfs, S, 0)         \
  X(ippsAddC_16s_ISfs, S, 0) X(ippsAddC_16s_Sfs, S, 0) X(ippiAddC_8u_C1IRSfs, I, 0) X(ippiAddC_8u_C1RSfs, I, 0) \
  X(ippiAddC_16s_C1IRSfs, I, 0) X(ippiAddC_16s_C1RSfs, I, 0) X(ippsSubC_8u_ISfs, S, 0) X(ippsSubC_8u_Sfs, S, 0) \
  X(ippsSubC_16s_ISfs, S, 0) X(ippsSubC_16s_Sfs, S, 0) X(ippiSubC_8u_C1IRSfs, I, 0) X(ippiSubC_8u_C1RSfs, I, 0) \
  X(ippiSubC_16s_C1IRSfs, I, 0) X(ippiSubC_16s_C1RSfs, I, 0) X(ippsMulC_8u_ISfs, S, 0) X(ippsMulC_8u_Sfs, S, 0) \
  X(ippsMulC_16s_ISfs, S, 0) X(ippsMulC_16s_Sfs, S, 0) X(ippiMulC_8u_C1IRSfs, I, 0) X(ippiMulC_8u_C1RSfs, I, 0) \
  X(ippiMulC_16s_C1IRSfs, I, 0) X(ippiMulC_16s_C1RSfs, I, 0) X(ippsDivC_8u_ISfs, S, 0) X(ippsDivC_8u_Sfs, S, 0) \
  X(ippiDivC_8u_C1IRSfs, I, 0) X(ippiDivC_8u_C1RSfs, I, 0) X(ippiDivC_16s_C1IRSfs, I, 0)                       \
  X(ippiDivC_16s_C1RSfs, I, 0) X(ippiCopy_8u_C1R, I, 0) X(ippiCopy_16s_C1R, I, 0)                              \
  X(ippiConvert_8u32f_C1R, I, 0) X(ippiConvert_32f8u_C1R, I, 0) X(ippiScale_8u16s_C1R, I, 0)                   \
  X(ippiScale_8u32s_C1R, I, 0) X(ippiScale_16s8u_C1R, I, 0) X(ippiScale_32s8u_C1R, I, 0)

namespace FVBasicDispatcher {
// The pointer type is taken from the built-in routine, so an entry without a matching,
// non-overloaded function in trbuiltin does not compile.
#define FV_DECLARE_POINTER(name, G, grp) extern decltype(&trbuiltin::name) name;
// Expands to one extern pointer for each list entry.
FV_FVBASIC_LIST(FV_DECLARE_POINTER)
#undef FV_DECLARE_POINTER
}  // namespace FVBasicDispatcher
