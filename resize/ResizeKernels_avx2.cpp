// Kernel bodies for the avx2 instruction set.
#define FV_RESIZE_ISA resize_avx2
#include "resize/ResizeKernelBodies.inc"
