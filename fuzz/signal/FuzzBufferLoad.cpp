// LoadFromFile of the signal buffers: the first two bytes choose the buffer
// kind and its size, the rest is the file. A file at least as long as the
// buffer fills it with its first bytes; a shorter one is refused with
// EReadError and leaves the data as it was.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/FuzzCommon.h"
#include "signal/buffers/TRComplexBuffer.h"
#include "signal/buffers/TRRealBuffer.h"
#include "signal/buffers/TRSimpleDataBuffer.h"

namespace {

using fuzzcommon::Check;

Ref<ITRDataBuffer> NewBuffer(std::uint8_t kind, Cardinal n) {
  switch (kind % 3) {
    case 0: return Make<TTRByteBuffer, ITRDataBuffer>(n);
    case 1: return As<ITRDataBuffer>(TTRRealBuffer::CreateValue(0.25, n));
    default: return As<ITRDataBuffer>(TTRComplexBuffer::CreateValue(0.5, -1, n));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtl::InitializeUnit(TRSimpleDataBufferUnit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2)
    return 0;
  static const std::string path = fuzzcommon::ScratchFile("fuzz_buffer_load");
  const std::uint8_t* file = data + 2;
  const std::size_t fileSize = size - 2;
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(file), static_cast<std::streamsize>(fileSize));
  }
  Ref<ITRDataBuffer> b = NewBuffer(data[0], data[1]);
  const Cardinal bytes = b->GetByteSize();
  std::vector<std::uint8_t> before(static_cast<const std::uint8_t*>(b->ByteRead()),
                                   static_cast<const std::uint8_t*>(b->ByteRead()) + bytes);
  try {
    b->LoadFromFile(path);
    Check(fileSize >= bytes);
    Check(bytes == 0 || std::memcmp(b->ByteRead(), file, bytes) == 0);
  } catch (const EReadError&) {
    Check(fileSize < bytes);
    Check(bytes == 0 || std::memcmp(b->ByteRead(), before.data(), bytes) == 0);
  }
  // Saved and loaded again, the bytes come back.
  b->SaveToFile(path);
  Ref<ITRDataBuffer> c = NewBuffer(data[0], data[1]);
  c->LoadFromFile(path);
  Check(bytes == 0 || std::memcmp(c->ByteRead(), b->ByteRead(), bytes) == 0);
  return 0;
}
