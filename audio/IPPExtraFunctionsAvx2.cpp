// The kernels of the extra primitives built with AVX2 (see
// IPPExtraFunctionsKernels.h); on processors other than x86-64 this file
// builds the baseline's code again.
#include "audio/IPPExtraFunctionsKernels.h"

namespace IPPExtraFunctions {

const AudioKernelTable kAudioKernelsAvx2 = kThisLevel;

}  // namespace IPPExtraFunctions
