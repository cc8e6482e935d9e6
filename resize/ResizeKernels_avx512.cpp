// Kernel bodies for the avx512 instruction set (F, BW, DQ, VL).
// GCC 12's AVX-512 intrinsics start from deliberately undefined vectors, which
// its flow analysis reports as (maybe) uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#define FV_RESIZE_ISA resize_avx512
#include "resize/ResizeKernelBodies.inc"
