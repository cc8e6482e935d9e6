// Kernel bodies for the base instruction set.
#define FV_RESIZE_ISA resize_base
#include "resize/ResizeKernelBodies.inc"
