// The HTTP request head our network sink reads from a client: the request
// line and the header fields, at most 8 KiB in all.
#pragma once

#include <cstddef>
#include <map>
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

// Parses a response head ("HTTP/1.x NNN reason" and fields) the same way;
// *status gets the code.
TWmfHttpParse WmfParseHttpResponse(const char* data, std::size_t size, int& status, TWmfHttpRequest& out,
                                   std::size_t* consumed);

// The value of a field (name in lower case); empty when absent.
std::string WmfHttpField(const TWmfHttpRequest& req, const std::string& name);

// The parameters of a Digest challenge or answer ("Digest a=b, c=\"d\"");
// names in lower case; false when the text is not Digest.
bool WmfParseDigest(const std::string& value, std::map<std::string, std::string>& params);
// The lower-case hex MD5 of text.
std::string WmfMd5Hex(const std::string& text);
// The Digest response (RFC 2617, MD5; qop "auth" when qop is given, else none).
std::string WmfDigestResponse(const std::string& user, const std::string& realm, const std::string& password,
                              const std::string& method, const std::string& uri, const std::string& nonce,
                              const std::string& nc, const std::string& cnonce, const std::string& qop);

}  // namespace wmf
