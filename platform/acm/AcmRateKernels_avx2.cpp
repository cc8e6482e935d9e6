// The rate converter's kernel for the avx2 instruction set.
#define FV_ACM_RATE_NS acm_rate_avx2
#include "platform/acm/AcmRateKernels.inc"
