// The rate converter's kernel for the avx512 instruction set.
#define FV_ACM_RATE_NS acm_rate_avx512
#include "platform/acm/AcmRateKernels.inc"
