// Arbitrary bytes as an ASF file start: the header parser (whole and cut
// short), the attribute calls over what it found, and the parser of the
// packets that follow the header.
#include <vector>

#include "fuzz/FuzzCommon.h"
#include "platform/wmf/Asf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wmf;
  // A copy of exactly the input's size: a read past it is a finding.
  std::vector<BYTE> bytes(data, data + size);
  TAsfHeaderInfo info;
  std::size_t needed = 0;
  const HRESULT hr = AsfParseHeader(bytes.data(), bytes.size(), info, &needed);
  fuzzcommon::Check(hr == S_OK || hr == S_FALSE || hr == NS_E_INVALID_DATA);
  if (hr == S_FALSE)
    fuzzcommon::Check(needed == 0 || needed > bytes.size());
  if (hr != S_OK)
    return 0;
  fuzzcommon::Check(info.headerSize <= bytes.size());
  for (WORD stream = 0; stream < 3; ++stream) {
    const WORD count = info.attributes.Count(stream);
    for (WORD i = 0; i < count; ++i) {
      WORD nameLen = 0;
      DWORD valueLen = 0;
      WMT_ATTR_DATATYPE type = 0;
      fuzzcommon::Check(AttributeByIndexEx(info.attributes, stream, i, nullptr, &nameLen, &type, nullptr, nullptr,
                                           &valueLen) == S_OK);
      std::vector<WCHAR> name(nameLen);
      std::vector<BYTE> value(valueLen);
      fuzzcommon::Check(AttributeByIndexEx(info.attributes, stream, i, name.data(), &nameLen, &type, nullptr,
                                           value.data(), &valueLen) == S_OK);
      fuzzcommon::Check(AttributeValueValid(type, valueLen));
    }
  }
  const std::size_t packet = info.file.packetSize;
  if (packet == 0 || info.dataOffset > bytes.size())
    return 0;
  std::vector<TAsfPayload> payloads;
  for (std::size_t at = info.dataOffset; at < bytes.size() && at - info.dataOffset < 16 * packet; at += packet) {
    const std::size_t n = std::min(packet, bytes.size() - at);
    std::vector<BYTE> one(bytes.begin() + at, bytes.begin() + at + n);
    if (AsfParsePacket(one.data(), one.size(), payloads) == S_OK)
      for (const TAsfPayload& p : payloads)
        fuzzcommon::Check(p.data >= one.data() && p.data + p.size <= one.data() + one.size());
  }
  return 0;
}
