// The value class of byte buffers (see TRCGenericBuffer.h for the protocol).
#pragma once

#include <cstdint>

#include "generic/TRCGenericBuffer.h"
#include "signal/buffers/TRBlockBuffer.h"

class TTRCBlockBuffer : public TTRCTypedBuffer<TTRBlockBuffer, ITRBlockBuffer, std::uint8_t> {
public:
  using TTRCTypedBuffer::TTRCTypedBuffer;
  using TTRCTypedBuffer::operator=;

  void Set(std::uint8_t AValue) {
    Forward([&](TTRBlockBuffer& h) { h.SetValue(AValue); });
  }
  void Zero() {
    Forward([](TTRBlockBuffer& h) { h.Zero(); });
  }
  // Same size and the same bytes.
  bool IsEqual(const TTRCBlockBuffer& Other) const {
    Sync();
    return GetSize() == Other.GetSize() && std::memcmp(Read(), Other.Read(), FSize) == 0;
  }
  bool IsEqual(std::uint8_t AValue) const {
    Sync();
    return std::all_of(Read(), Read() + FSize, [AValue](std::uint8_t b) { return b == AValue; });
  }
};
