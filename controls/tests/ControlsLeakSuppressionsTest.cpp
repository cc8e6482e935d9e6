// The class library's known process-wide blocks (fontconfig, D-Bus) for
// LeakSanitizer: once for the whole controls test executable.
#include "platform/vcl/VclTesting.h"

FV_VCL_LEAK_SUPPRESSIONS()
