// A whole file's bytes for tests, read in one go (an iterator over the
// stream's characters takes seconds for a few megabytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace testkit {

// The file's bytes; none when it cannot be opened.
inline std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f)
    return {};
  std::vector<std::uint8_t> b(static_cast<std::size_t>(f.tellg()));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
  b.resize(static_cast<std::size_t>(f.gcount()));
  return b;
}

}  // namespace testkit
