// AVX-512 build of the kernels (this source is compiled with -mavx512f/vl/dq/bw):
// the radix-4 stages, the first passes and the column steps run on 512-bit
// vectors of four complex values.
#define FFT_KERNEL_NS avx512
#define FFT_KERNEL_NAME "avx512"
#include "fft/FFTKernels.inc"
