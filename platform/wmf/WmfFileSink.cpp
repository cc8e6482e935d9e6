// The file sink: the header at the start of the file (replaced in place by
// the final one), then every data unit appended.
#include <cstdio>
#include <memory>

#include "platform/wmf/WmfRuntime.h"
#include "platform/wmf/WmfSinkBase.h"

namespace wmf {

// Callback and context together form the key: one callback may register with several contexts, but
// an equal pair is refused, so one Unadvise removes it completely.
HRESULT TWmfStatusCallbacks::Advise(IWMStatusCallback* cb, void* ctx) {
  if (!cb)
    return E_POINTER;
  std::lock_guard g(mu_);
  for (const auto& e : list_)
    if (e.first.get() == cb && e.second == ctx)
      return E_INVALIDARG;
  list_.emplace_back(Ref<IWMStatusCallback>(cb), ctx);
  return S_OK;
}

HRESULT TWmfStatusCallbacks::Unadvise(IWMStatusCallback* cb, void* ctx) {
  std::lock_guard g(mu_);
  for (auto it = list_.begin(); it != list_.end(); ++it)
    if (it->first.get() == cb && it->second == ctx) {
      list_.erase(it);
      return S_OK;
    }
  return E_INVALIDARG;
}

// Calls the callbacks on a copy of the list with the lock released, so OnStatus may itself call
// Advise or Unadvise without deadlocking. The copied references keep the callbacks alive; one
// removed meanwhile can still get this call.
void TWmfStatusCallbacks::Report(WMT_STATUS status, HRESULT hr) {
  std::vector<std::pair<Ref<IWMStatusCallback>, void*>> copy;
  {
    std::lock_guard g(mu_);
    copy = list_;
  }
  for (const auto& e : copy)
    e.first->OnStatus(status, hr, WMT_TYPE_DWORD, nullptr, e.second);
}

namespace {

// Expects Open, a first OnHeader, the data units, a final OnHeader of the same size and
// OnEndWriting. One mutex guards the file state, and status is reported only after it is released.
class TWmfFileSink : public TInterfacedObject, public IWMWriterFileSink, public IWMRegisterCallback {
public:
  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {
    if (!obj)
      return E_POINTER;
    if (iid == IInterface::IID || iid == IWMWriterSink::IID || iid == IWMWriterFileSink::IID)
      *obj = static_cast<IWMWriterFileSink*>(this);
    else if (iid == IWMRegisterCallback::IID)
      *obj = static_cast<IWMRegisterCallback*>(this);
    else {
      *obj = nullptr;
      return E_NOINTERFACE;
    }
    AddRefImpl();
    return S_OK;
  }
  std::int32_t _AddRef() noexcept override { return AddRefImpl(); }
  std::int32_t _Release() noexcept override { return ReleaseImpl(); }

  // Converts the name to UTF-8 with forward slashes, then closes any file still open before
  // creating the new one. If that fails, the sink has no file and the earlier one stays closed.
  HRESULT Open(LPCWSTR name) override {
    const std::u16string_view n = U16View(name);
    if (n.empty())
      return E_INVALIDARG;
    std::string path = FromU16(n);
    for (char& c : path)
      if (c == '\\')
        c = '/';
    std::lock_guard g(mu_);
    CloseFile();
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_)
      return NS_E_FILE_OPEN_FAILED;
    // Packets are 3200 bytes: stdio's own buffer (a block) would write each
    // one or two with a call of their own.
    if (!buffer_)
      buffer_ = std::make_unique<char[]>(WmfFileSinkBuffer);
    // setvbuf has to come before any other operation on the stream. 256 KiB holds 81 whole packets
    // of 3200 bytes.
    std::setvbuf(file_, buffer_.get(), _IOFBF, WmfFileSinkBuffer);
    // Makes the next OnHeader count as the first of this file.
    headerSize_ = 0;
    return S_OK;
  }
  HRESULT OnHeader(INSSBuffer* header) override {
    BYTE* p = nullptr;
    DWORD n = 0;
    if (!header || Failed(header->GetBufferAndLength(&p, &n)))
      return E_POINTER;
    bool first = false;
    {
      std::lock_guard g(mu_);
      if (!file_)
        return NS_E_INVALID_REQUEST;
      if (headerSize_ == 0) {
        if (std::fwrite(p, 1, n, file_) != n)
          return NS_E_FILE_WRITE;
        // Remembered so that the final header can be checked against it; nonzero also tells
        // OnDataUnit that data may follow.
        headerSize_ = n;
        first = true;
      } else {
        // The final header: the same objects with their sizes filled in.
        if (n != headerSize_)
          return NS_E_INVALID_DATA;
        // Overwrites the start and returns to the end so that later units still append. With a
        // 500-byte header the data begins at byte 500, so a longer one would run into it.
        if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(p, 1, n, file_) != n ||
            std::fseek(file_, 0, SEEK_END) != 0)
          return NS_E_FILE_WRITE;
      }
    }
    // Outside the lock's scope, because a callback may call back into the sink and std::mutex is
    // not recursive.
    if (first)
      callbacks_.Report(WMT_STARTED);
    return S_OK;
  }
  HRESULT IsRealTime(BOOL* p) override {
    if (!p)
      return E_POINTER;
    *p = 0;
    return S_OK;
  }
  HRESULT AllocateDataUnit(DWORD size, INSSBuffer** pp) override { return NewBuffer(size, pp); }
  HRESULT OnDataUnit(INSSBuffer* unit) override {
    BYTE* p = nullptr;
    DWORD n = 0;
    if (!unit || Failed(unit->GetBufferAndLength(&p, &n)))
      return E_POINTER;
    std::lock_guard g(mu_);
    // Data is refused until a header is written, as the header must occupy the start of the file.
    if (!file_ || headerSize_ == 0)
      return NS_E_INVALID_REQUEST;
    return std::fwrite(p, 1, n, file_) == n ? S_OK : NS_E_FILE_WRITE;
  }
  // Closing flushes the buffer, so a write error such as a full disk may surface only here. The
  // result goes to the callbacks as well as the caller. A second call finds no file and reports
  // nothing.
  HRESULT OnEndWriting() override {
    HRESULT hr = S_OK;
    {
      std::lock_guard g(mu_);
      if (!file_)
        return NS_E_INVALID_REQUEST;
      hr = CloseFile() ? S_OK : NS_E_FILE_WRITE;
    }
    callbacks_.Report(WMT_STOPPED, hr);
    return hr;
  }
  HRESULT Advise(IWMStatusCallback* cb, void* ctx) override { return callbacks_.Advise(cb, ctx); }
  HRESULT Unadvise(IWMStatusCallback* cb, void* ctx) override { return callbacks_.Unadvise(cb, ctx); }

  // Closes a file that was never ended, without sending any status.
  void BeforeDestruction() override {
    std::lock_guard g(mu_);
    CloseFile();
    TInterfacedObject::BeforeDestruction();
  }

private:
  // The caller holds mu_. The pointer is dropped even when fclose fails, since the stream may not
  // be used again after it. No open file counts as success.
  bool CloseFile() {
    if (!file_)
      return true;
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
  }

  std::mutex mu_;
  static constexpr std::size_t WmfFileSinkBuffer = 256 * 1024;
  std::FILE* file_ = nullptr;
  std::unique_ptr<char[]> buffer_;  // the file's buffer: outlives it (closed first)
  DWORD headerSize_ = 0;
  TWmfStatusCallbacks callbacks_;
};

}  // namespace

HRESULT CreateFileSink(IWMWriterFileSink** pp) {
  if (!pp)
    return E_POINTER;
  *pp = Ref<IWMWriterFileSink>(static_cast<IWMWriterFileSink*>(Create<TWmfFileSink>())).detach();
  return S_OK;
}

}  // namespace wmf
