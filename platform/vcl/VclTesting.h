// For programs and tests that run the class library under LeakSanitizer:
// fontconfig (below Qt's font database) and D-Bus (below Qt's X11 platform)
// keep blocks for the whole process that the sanitizer counts as leaks. Put FV_VCL_LEAK_SUPPRESSIONS()
// in one source file of the executable.
#pragma once

#define FV_VCL_LEAK_SUPPRESSIONS()                                           \
  extern "C" const char* __lsan_default_suppressions() {                     \
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";                      \
  }
