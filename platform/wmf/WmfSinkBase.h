// What every sink of ours shares: the status callbacks registered through
// IWMRegisterCallback, called without the sink's lock held.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "platform/wmf/WmfInternal.h"

namespace wmf {

class TWmfStatusCallbacks {
public:
  HRESULT Advise(IWMStatusCallback* cb, void* ctx);
  HRESULT Unadvise(IWMStatusCallback* cb, void* ctx);
  // Calls every registered callback (on the caller's thread).
  void Report(WMT_STATUS status, HRESULT hr = S_OK);

private:
  std::mutex mu_;
  std::vector<std::pair<Ref<IWMStatusCallback>, void*>> list_;
};

}  // namespace wmf
