// Inside the storage layer: the byte buffer that global-memory streams and
// storage streams share, and the stream over it. Not for other folders.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/ComStorage.h"

namespace com {

// Bytes behind a lock; dirty once written.
class ByteBuffer {
public:
  virtual ~ByteBuffer() = default;
  virtual std::vector<Byte>& Bytes() = 0;  // with lock
  std::mutex lock;
  bool dirty = false;  // with lock
};

class VectorBuffer final : public ByteBuffer {
public:
  std::vector<Byte>& Bytes() override { return bytes; }
  std::vector<Byte> bytes;
};

// A stream with its own position over a shared buffer; the buffer lives as
// long as its last stream or owner.
class ByteStream : public TInterfacedObject, public IStream {
public:
  ByteStream(std::shared_ptr<ByteBuffer> buffer, std::u16string name, bool writable)
      : buffer_(std::move(buffer)), name_(std::move(name)), writable_(writable) {}
  FV_INTERFACES(IStream, ISequentialStream)
  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override;
  HRESULT SetSize(ULARGE_INTEGER size) override;
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override;
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT Stat(STATSTG* stat, DWORD flag) override;
  HRESULT Clone(IStream** ppstm) override;
  const std::shared_ptr<ByteBuffer>& Buffer() const { return buffer_; }

private:
  std::shared_ptr<ByteBuffer> buffer_;
  std::u16string name_;
  bool writable_;
  std::uint64_t pos_ = 0;  // one thread uses a stream position at a time
};

}  // namespace com
