// What the fuzz targets share: a property check that stops the run, and the
// bounds the form targets read with (small, so that one input stays fast).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rtl/Filer.h"

namespace fuzzcommon {

inline void Check(bool ok, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (ok)
    return;
  std::fprintf(stderr, "check failed at %s:%d\n", file, line);
  std::abort();
}

// "/tmp/<stem>.<pid><ext>": a file of this process for the inputs a target
// must read from disk, removed when the run ends (also at its time limit).
inline std::string ScratchFile(const std::string& stem, const std::string& ext = "") {
  static struct Files {
    std::vector<std::string> paths;
    ~Files() {
      for (const auto& p : paths)
        std::remove(p.c_str());
    }
  } files;
  std::string path = "/tmp/" + stem + "." + std::to_string(::getpid()) + ext;
  files.paths.push_back(path);
  return path;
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
