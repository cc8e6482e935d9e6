// Arbitrary bytes as the request head a client sends the network sink.
#include <vector>

#include "fuzz/FuzzCommon.h"
#include "platform/wmf/WmfHttp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wmf;
  // The heap copy is exactly as long as the input, so a sanitizer build can catch a read past its
  // end.
  std::vector<char> bytes(data, data + size);
  TWmfHttpRequest req;
  std::size_t used = 0;
  const TWmfHttpParse r = WmfParseHttpRequest(bytes.data(), bytes.size(), req, &used);
  if (r == TWmfHttpParse::Done) {
    fuzzcommon::Check(used >= 4 && used <= bytes.size() && used <= WmfHttpMaxHead);
    // A version such as HTTP/1.1 is eight characters long.
    fuzzcommon::Check(!req.method.empty() && req.version.size() == 8);
  } else {
    fuzzcommon::Check(used == 0);
  }
  // From WmfHttpMaxHead bytes on, the parser must finish or refuse.
  if (r == TWmfHttpParse::NeedMore)
    fuzzcommon::Check(size < WmfHttpMaxHead);
  return 0;
}
