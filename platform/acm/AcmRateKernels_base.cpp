// The rate converter's kernel for the base instruction set.
#define FV_ACM_RATE_NS acm_rate_base
#include "platform/acm/AcmRateKernels.inc"
