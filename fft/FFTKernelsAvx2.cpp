// AVX2 build of the kernels (this source is compiled with -mavx2).
#define FFT_KERNEL_NS avx2
#define FFT_KERNEL_NAME "avx2"
#include "fft/FFTKernels.inc"
