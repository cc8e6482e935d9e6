// The FFT engine's routines as the built-in routines of the FFT primitive
// pointers.
#pragma once

#include "fft/FFTComplex.h"
#include "fft/FFTReal.h"
#include "fft/FFTSetup.h"

namespace trbuiltin {
using ::ippsFFTFree_C_64fc;
using ::ippsFFTFree_R_64f;
using ::ippsFFTFwd_CToC_64fc;
using ::ippsFFTFwd_RToCCS_64f;
using ::ippsFFTInitAlloc_C_64fc;
using ::ippsFFTInitAlloc_R_64f;
using ::ippsFFTInv_CCSToR_64f;
using ::ippsFFTInv_CToC_64fc;
}  // namespace trbuiltin
