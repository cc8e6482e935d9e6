// What the fuzz targets share: a property check that stops the run, and the
// bounds the form targets read with (small, so that one input stays fast).
#pragma once

#include <cstdio>
#include <cstdlib>

#include "rtl/Filer.h"

namespace fuzzcommon {

inline void Check(bool ok, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (ok)
    return;
  std::fprintf(stderr, "check failed at %s:%d\n", file, line);
  std::abort();
}

inline TFormLimits FormLimits() {
  TFormLimits limits;
  limits.MaxStringLength = 4096;
  limits.MaxListItems = 256;
  limits.MaxBinaryLength = 4096;
  limits.MaxDepth = 32;
  return limits;
}

}  // namespace fuzzcommon
