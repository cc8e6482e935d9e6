// Scratch files of the directshow tests and the sox-made fixtures they read.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace dstest {

// A scratch file name of this process.
inline std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("pxds_" + std::to_string(::getpid()) + "_" + name)).string();
}

inline std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a command (sox, python3); true when it succeeded.
inline bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// A scratch file removed when the holder ends.
struct TScratch {
  explicit TScratch(const std::string& name) : Path(TempPath(name)) {}
  ~TScratch() { std::remove(Path.c_str()); }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;
  const std::string Path;
};

}  // namespace dstest
