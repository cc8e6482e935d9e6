// The HTTP request head our network sink reads from a client: the request
// line and the header fields, at most 8 KiB in all.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace wmf {

constexpr std::size_t WmfHttpMaxHead = 8 * 1024;

struct TWmfHttpRequest {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> fields;  // names in lower case
};

enum class TWmfHttpParse {
  NeedMore,  // no blank line yet, within the limit
  Done,      // *consumed bytes form the head
  TooLarge,  // no end within WmfHttpMaxHead bytes
  Bad,       // not a request head
};

// Parses the head at the start of data; never reads past size.
TWmfHttpParse WmfParseHttpRequest(const char* data, std::size_t size, TWmfHttpRequest& out, std::size_t* consumed);

}  // namespace wmf
