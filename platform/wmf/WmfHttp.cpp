#include "platform/wmf/WmfHttp.h"

#include <algorithm>
#include <string_view>

namespace wmf {
namespace {

bool HttpTokenChar(char c) {
  if (c <= 32 || c >= 127)
    return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

std::string_view HttpTrim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

TWmfHttpParse WmfParseHttpRequest(const char* data, std::size_t size, TWmfHttpRequest& out, std::size_t* consumed) {
  out = TWmfHttpRequest{};
  if (consumed)
    *consumed = 0;
  const std::string_view all(data ? data : "", data ? std::min(size, WmfHttpMaxHead) : 0);
  const std::size_t end = all.find("\r\n\r\n");
  if (end == std::string_view::npos)
    return size >= WmfHttpMaxHead ? TWmfHttpParse::TooLarge : TWmfHttpParse::NeedMore;
  const std::string_view head = all.substr(0, end + 2);
  std::size_t at = head.find("\r\n");
  const std::string_view line = head.substr(0, at);
  // Request line: method SP target SP HTTP/x.y
  const std::size_t s1 = line.find(' ');
  const std::size_t s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
  if (s1 == std::string_view::npos || s2 == std::string_view::npos || s1 == 0 || s2 == s1 + 1)
    return TWmfHttpParse::Bad;
  const std::string_view method = line.substr(0, s1);
  const std::string_view target = line.substr(s1 + 1, s2 - s1 - 1);
  const std::string_view version = line.substr(s2 + 1);
  if (!std::all_of(method.begin(), method.end(), HttpTokenChar) || version.size() != 8 ||
      version.substr(0, 5) != "HTTP/" || target.find_first_of(" \t") != std::string_view::npos ||
      std::any_of(target.begin(), target.end(), [](char c) { return static_cast<unsigned char>(c) < 32; }))
    return TWmfHttpParse::Bad;
  out.method = method;
  out.target = target;
  out.version = version;
  at += 2;
  while (at < head.size()) {
    const std::size_t eol = head.find("\r\n", at);
    const std::string_view field = head.substr(at, eol - at);
    at = eol + 2;
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0)
      return TWmfHttpParse::Bad;
    const std::string_view name = field.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), HttpTokenChar))
      return TWmfHttpParse::Bad;
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    out.fields.emplace_back(std::move(lower), std::string(HttpTrim(field.substr(colon + 1))));
  }
  if (consumed)
    *consumed = end + 4;
  return TWmfHttpParse::Done;
}

}  // namespace wmf
