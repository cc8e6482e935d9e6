// Baseline build of the kernels.
#define FFT_KERNEL_NS generic
#define FFT_KERNEL_NAME "generic"
#include "fft/FFTKernels.inc"
