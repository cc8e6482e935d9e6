/*
 * Parses the heads of HTTP requests and responses and computes Digest authentication answers. The
 * parsers keep no state between calls: after NeedMore the caller passes the same bytes again with
 * more appended. A response goes through the request parser behind a substitute first line, so
 * both follow the same field rules. Field names are stored in lower case and looked up exactly, so
 * callers must ask in lower case.
 */
#include "platform/wmf/WmfHttp.h"

extern "C" {
#include <libavutil/md5.h>
}

#include <algorithm>
#include <string_view>

namespace wmf {
namespace {

// Accepts visible ASCII except the listed separators. Bytes from 128 up fail whether char is
// signed (negative) or unsigned (127 or more).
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

// Searches at most WmfHttpMaxHead bytes for the blank line. Use out only after Done; a Bad result
// can leave it partly filled.
TWmfHttpParse WmfParseHttpRequest(const char* data, std::size_t size, TWmfHttpRequest& out, std::size_t* consumed) {
  out = TWmfHttpRequest{};
  if (consumed)
    *consumed = 0;
  const std::string_view all(data ? data : "", data ? std::min(size, WmfHttpMaxHead) : 0);
  const std::size_t end = all.find("\r\n\r\n");
  if (end == std::string_view::npos)
    return size >= WmfHttpMaxHead ? TWmfHttpParse::TooLarge : TWmfHttpParse::NeedMore;
  // Keeps the last field's line end, so the search for "\r\n" in the loop below always succeeds.
  const std::string_view head = all.substr(0, end + 2);
  std::size_t at = head.find("\r\n");
  const std::string_view line = head.substr(0, at);
  // Request line: method SP target SP HTTP/x.y
  const std::size_t s1 = line.find(' ');
  const std::size_t s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
  // Refuses a missing space, an empty method and an empty target.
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
    // A continuation line starting with a space or tab also ends as Bad: either it has no colon or
    // its name contains the blank.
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

TWmfHttpParse WmfParseHttpResponse(const char* data, std::size_t size, int& status, TWmfHttpRequest& out,
                                   std::size_t* consumed) {
  status = 0;
  out = TWmfHttpRequest{};
  if (consumed)
    *consumed = 0;
  const std::string_view all(data ? data : "", data ? std::min(size, WmfHttpMaxHead) : 0);
  const std::size_t eol = all.find("\r\n");
  if (eol == std::string_view::npos)
    return size >= WmfHttpMaxHead ? TWmfHttpParse::TooLarge : TWmfHttpParse::NeedMore;
  const std::string_view line = all.substr(0, eol);
  // In "HTTP/1.1 204 No Content" the version fills 0 to 7, a space sits at 8 and the digits at 9
  // to 11; the reason text is optional.
  if (line.size() < 12 || line.substr(0, 5) != "HTTP/" || line[8] != ' ' ||
      line.substr(9, 3).find_first_not_of("0123456789") != std::string_view::npos ||
      (line.size() > 12 && line[12] != ' '))
    return TWmfHttpParse::Bad;
  // The fields parse as a request's behind a stand-in request line.
  std::string stand = "GET / " + std::string(line.substr(0, 8)) + std::string(all.substr(eol));
  std::size_t used = 0;
  const TWmfHttpParse r = WmfParseHttpRequest(stand.data(), stand.size(), out, &used);
  if (r == TWmfHttpParse::NeedMore && size >= WmfHttpMaxHead)
    return TWmfHttpParse::TooLarge;
  if (r != TWmfHttpParse::Done)
    return r;
  // Set only once the whole head has parsed: '2', '0', '4' give 200 + 0 + 4 = 204. Every other
  // result leaves 0.
  status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
  if (consumed)
    *consumed = eol + used - 14;  // the stand-in line is 14 bytes before its line end
  return TWmfHttpParse::Done;
}

// The first of several equal fields wins. A missing field and an empty one look the same.
std::string WmfHttpField(const TWmfHttpRequest& req, const std::string& name) {
  for (const auto& f : req.fields)
    if (f.first == name)
      return f.second;
  return std::string();
}

// Splits a Digest header value into lower-cased names and unquoted values. Digest realm="a,b",
// nc=00000001 gives realm as a,b and nc as 00000001, since a comma inside quotes does not
// separate.
bool WmfParseDigest(const std::string& value, std::map<std::string, std::string>& params) {
  params.clear();
  std::string_view v(value);
  v = HttpTrim(v);
  if (v.size() < 7 || (v.substr(0, 6) != "Digest" && v.substr(0, 6) != "digest") || (v[6] != ' ' && v[6] != '\t'))
    return false;
  v.remove_prefix(7);
  while (!v.empty()) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == ','))
      v.remove_prefix(1);
    // Trailing text without an equals sign ends the list and is not an error.
    const std::size_t eq = v.find('=');
    if (eq == std::string_view::npos)
      break;
    std::string name(HttpTrim(v.substr(0, eq)));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    v.remove_prefix(eq + 1);
    std::string val;
    if (!v.empty() && v.front() == '"') {
      v.remove_prefix(1);
      while (!v.empty() && v.front() != '"') {
        // A backslash is dropped and the character behind it taken literally, so an escaped quote
        // does not end the value.
        if (v.front() == '\\' && v.size() > 1)
          v.remove_prefix(1);
        val += v.front();
        v.remove_prefix(1);
      }
      if (v.empty())
        return false;  // unclosed quote
      v.remove_prefix(1);
    } else {
      const std::size_t end = v.find(',');
      val = std::string(HttpTrim(v.substr(0, end)));
      v.remove_prefix(end == std::string_view::npos ? v.size() : end);
    }
    // A repeated name keeps its last value.
    params[name] = val;
  }
  return true;
}

// Writes the high half of each byte first: 0xA5 becomes "a5", and the result always has 32
// lower-case digits.
std::string WmfMd5Hex(const std::string& text) {
  std::uint8_t digest[16];
  av_md5_sum(digest, reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<int>(text.size()));
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::string WmfDigestResponse(const std::string& user, const std::string& realm, const std::string& password,
                              const std::string& method, const std::string& uri, const std::string& nonce,
                              const std::string& nc, const std::string& cnonce, const std::string& qop) {
  const std::string ha1 = WmfMd5Hex(user + ":" + realm + ":" + password);
  const std::string ha2 = WmfMd5Hex(method + ":" + uri);
  // Without qop the older, shorter form is hashed, and nc and cnonce are ignored.
  if (qop.empty())
    return WmfMd5Hex(ha1 + ":" + nonce + ":" + ha2);
  return WmfMd5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);
}

}  // namespace wmf
