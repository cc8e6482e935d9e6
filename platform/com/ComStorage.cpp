// Global memory blocks and the byte stream shared by global-memory streams
// and the streams of a storage.
#include "platform/com/ComStorage.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/com/ComStorageImpl.h"

namespace {

constexpr std::uint32_t kGlobalTag = 0x474C4F42u;  // "GLOB"
std::atomic<std::int64_t> g_liveGlobals{0};

// What an HGLOBAL points at. The lock count only feeds GlobalUnlock's result; resizing and freeing
// do not consult it.
struct GlobalBlock {
  std::uint32_t tag = kGlobalTag;
  std::vector<Byte> bytes;
  int locks = 0;
};

// A null handle or one whose tag does not match gives nullptr, which each Global function turns
// into its own failure value.
GlobalBlock* BlockOf(HGLOBAL mem) {
  auto* b = static_cast<GlobalBlock*>(mem);
  return b && b->tag == kGlobalTag ? b : nullptr;
}

// The bytes of a global block seen as a growable buffer.
class GlobalBuffer final : public com::ByteBuffer {
public:
  // With owns set, the block is freed with the buffer. Streams share the buffer through a
  // shared_ptr, so that happens when the last clone goes, not the first stream.
  GlobalBuffer(GlobalBlock* block, bool owns) : block_(block), owns_(owns) {}
  ~GlobalBuffer() override {
    if (owns_)
      GlobalFree(block_);
  }
  std::vector<Byte>& Bytes() override { return block_->bytes; }
  HGLOBAL Handle() const { return block_; }

private:
  GlobalBlock* block_;
  bool owns_;
};

}  // namespace

// The flags are ignored: the bytes are zeroed even without GMEM_ZEROINIT. Requests above 2^34
// bytes (16 GiB) are refused, the same ceiling the stream's Write and SetSize keep.
HGLOBAL GlobalAlloc(UINT, SIZE_T bytes) {
  if (bytes > (SIZE_T(1) << 34))
    return nullptr;
  auto* b = new (std::nothrow) GlobalBlock;
  if (!b)
    return nullptr;
  b->bytes.assign(bytes, 0);
  g_liveGlobals.fetch_add(1);
  return b;
}

// The handle stays the same and added bytes are zero, but the bytes themselves may move, so a
// pointer from an earlier GlobalLock must be fetched again.
HGLOBAL GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT) {
  GlobalBlock* b = BlockOf(mem);
  if (!b || bytes > (SIZE_T(1) << 34))
    return nullptr;
  b->bytes.resize(bytes, 0);
  return b;
}

void* GlobalLock(HGLOBAL mem) {
  GlobalBlock* b = BlockOf(mem);
  if (!b)
    return nullptr;
  ++b->locks;
  return b->bytes.data();
}

// TRUE means still locked: after two locks the first unlock returns TRUE and the second FALSE.
// FALSE also answers a bad handle or a block that was not locked.
BOOL GlobalUnlock(HGLOBAL mem) {
  GlobalBlock* b = BlockOf(mem);
  if (!b || b->locks == 0)
    return FALSE;
  return --b->locks > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL mem) {
  GlobalBlock* b = BlockOf(mem);
  return b ? b->bytes.size() : 0;
}

HGLOBAL GlobalFree(HGLOBAL mem) {
  GlobalBlock* b = BlockOf(mem);
  if (!b)
    return mem;
  b->tag = 0;
  delete b;
  g_liveGlobals.fetch_sub(1);
  return nullptr;
}

namespace com {

std::int64_t GlobalLiveBlocks() { return g_liveGlobals.load(); }

// A short read is still S_OK, so callers must look at *pcbRead: asking for 27 bytes of a 17-byte
// stream at position 0 gives 17.
HRESULT ByteStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  if (!pv && cb)
    return STG_E_INVALIDPOINTER;
  std::lock_guard guard(buffer_->lock);
  auto& bytes = buffer_->Bytes();
  // Seek may leave the position past the end; comparing first keeps the unsigned subtraction from
  // wrapping.
  const std::size_t avail = pos_ < bytes.size() ? bytes.size() - pos_ : 0;
  const std::size_t n = std::min<std::size_t>(cb, avail);
  if (n)
    std::memcpy(pv, bytes.data() + pos_, n);
  pos_ += n;
  if (pcbRead)
    *pcbRead = static_cast<ULONG>(n);
  return S_OK;
}

HRESULT ByteStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
  if (!pv && cb)
    return STG_E_INVALIDPOINTER;
  // Cleared before the access and size checks, so a refused write reports 0 bytes.
  if (pcbWritten)
    *pcbWritten = 0;
  if (!writable_)
    return STG_E_ACCESSDENIED;
  std::lock_guard guard(buffer_->lock);
  auto& bytes = buffer_->Bytes();
  // Writing past the end fills the gap with zeros: 3 bytes at position 10 of a 4-byte stream make
  // it 13 long, with bytes 4 to 9 zero. The sum cannot wrap, since Seek keeps the position below
  // 2^63.
  if (pos_ + cb > bytes.size()) {
    if (pos_ + cb > (std::uint64_t(1) << 34))
      return STG_E_MEDIUMFULL;
    bytes.resize(pos_ + cb, 0);
  }
  if (cb)
    std::memcpy(bytes.data() + pos_, pv, cb);
  pos_ += cb;
  buffer_->dirty = true;
  if (pcbWritten)
    *pcbWritten = cb;
  return S_OK;
}

HRESULT ByteStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) {
  std::lock_guard guard(buffer_->lock);
  std::int64_t base;
  switch (origin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = static_cast<std::int64_t>(pos_); break;
    case STREAM_SEEK_END: base = static_cast<std::int64_t>(buffer_->Bytes().size()); break;
    default: return STG_E_INVALIDFUNCTION;
  }
  // A target outside the signed 64-bit range is refused like a negative one.
  std::int64_t target = 0;
  if (__builtin_add_overflow(base, move, &target) || target < 0)
    return STG_E_INVALIDFUNCTION;
  // Reached only for a valid target, so a refused seek leaves the position alone. Targets past the
  // end are accepted and do not grow the buffer.
  pos_ = static_cast<std::uint64_t>(target);
  if (newPos)
    *newPos = pos_;
  return S_OK;
}

HRESULT ByteStream::SetSize(ULARGE_INTEGER size) {
  if (!writable_)
    return STG_E_ACCESSDENIED;
  if (size > (std::uint64_t(1) << 34))
    return STG_E_MEDIUMFULL;
  std::lock_guard guard(buffer_->lock);
  // The position is not moved; after shrinking below it, Read returns 0 bytes until a seek.
  buffer_->Bytes().resize(size, 0);
  buffer_->dirty = true;
  return S_OK;
}

HRESULT ByteStream::CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) {
  if (!target)
    return STG_E_INVALIDPOINTER;
  // The bytes are copied out under the lock and written after it is released. The target may be a
  // clone over the same buffer, and its Write would otherwise wait forever on the mutex held here.
  std::vector<Byte> chunk;
  {
    std::lock_guard guard(buffer_->lock);
    auto& bytes = buffer_->Bytes();
    const std::size_t avail = pos_ < bytes.size() ? bytes.size() - pos_ : 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(cb, avail));
    // A position past the end copies nothing (and forms no iterator there).
    if (n) {
      chunk.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos_),
                   bytes.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
      pos_ += n;
    }
  }
  ULONG written = 0;
  const HRESULT hr = target->Write(chunk.data(), static_cast<ULONG>(chunk.size()), &written);
  if (pcbRead)
    *pcbRead = chunk.size();
  if (pcbWritten)
    *pcbWritten = written;
  return hr;
}

HRESULT ByteStream::Stat(STATSTG* stat, DWORD flag) {
  if (!stat)
    return STG_E_INVALIDPOINTER;
  *stat = STATSTG{};
  stat->type = STGTY_STREAM;
  {
    std::lock_guard guard(buffer_->lock);
    stat->cbSize = buffer_->Bytes().size();
  }
  stat->grfMode = writable_ ? STGM_READWRITE : STGM_READ;
  if (flag != STATFLAG_NONAME && !name_.empty()) {
    // Room for the terminator at two bytes a character: "Data" takes 10 bytes. A stream without a
    // name leaves pwcsName null.
    stat->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc((name_.size() + 1) * 2));
    if (!stat->pwcsName)
      return E_OUTOFMEMORY;
    std::memcpy(stat->pwcsName, name_.c_str(), (name_.size() + 1) * 2);
  }
  return S_OK;
}

HRESULT ByteStream::Clone(IStream** ppstm) {
  if (!ppstm)
    return STG_E_INVALIDPOINTER;
  // The clone shares the bytes, so writes through either are seen by both; its position starts at
  // this one's and then moves separately.
  ByteStream* s = Create<ByteStream>(buffer_, name_, writable_);
  s->pos_ = pos_;
  s->_AddRef();
  *ppstm = s;
  return S_OK;
}

}  // namespace com

HRESULT CreateStreamOnHGlobal(HGLOBAL mem, BOOL deleteOnRelease, IStream** ppstm) {
  if (!ppstm)
    return E_INVALIDARG;
  *ppstm = nullptr;
  GlobalBlock* block;
  if (mem) {
    block = BlockOf(mem);
    if (!block)
      return E_INVALIDARG;
  } else {
    // Starts empty and grows as the stream is written. Without deleteOnRelease the caller has to
    // fetch the handle with GetHGlobalFromStream and free it.
    block = static_cast<GlobalBlock*>(GlobalAlloc(GHND, 0));
    if (!block)
      return E_OUTOFMEMORY;
  }
  auto buffer = std::make_shared<GlobalBuffer>(block, deleteOnRelease != 0);
  com::ByteStream* s = Create<com::ByteStream>(buffer, std::u16string(), true);
  s->_AddRef();
  *ppstm = s;
  return S_OK;
}

HRESULT GetHGlobalFromStream(IStream* pstm, HGLOBAL* phglobal) {
  if (!phglobal)
    return E_INVALIDARG;
  *phglobal = nullptr;
  // Refuses a null stream, another IStream implementation, and a ByteStream whose bytes are not in
  // a global block. The handle returned is borrowed: a stream made with deleteOnRelease still
  // frees it.
  auto* s = dynamic_cast<com::ByteStream*>(pstm);
  auto* g = s ? dynamic_cast<GlobalBuffer*>(s->Buffer().get()) : nullptr;
  if (!g)
    return E_INVALIDARG;
  *phglobal = g->Handle();
  return S_OK;
}
