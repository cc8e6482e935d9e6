// Built into the program only in sanitizer builds: the blocks that Qt's font
// and bus libraries keep for the life of the process are not leaks of ours.
#include "platform/vcl/VclTesting.h"

FV_VCL_LEAK_SUPPRESSIONS()

// The program's stderr is part of what it promises: no report of the above.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
