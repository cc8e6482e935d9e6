#include "media/GZWMTypes.h"
#include "media/GZWMTypesTesting.h"

#include <atomic>

#include "platform/win/WinApi.h"

namespace {

// The library, loaded on the first factory call and kept for the process.
std::atomic<HMODULE> g_wmvcore{0};

enum WMEntry { weReader, weSyncReader, weWriter, weNetworkSink, wePushSink, weFileSink, weCount };

constexpr const char* WMEntryNames[weCount] = {
    "WMCreateReader",          "WMCreateSyncReader",     "WMCreateWriter",
    "WMCreateWriterNetworkSink", "WMCreateWriterPushSink", "WMCreateWriterFileSink",
};

std::atomic<void*> g_wmEntries[weCount] = {};

// The entry's address, binding the library and the entry when not yet done;
// nullptr when either is missing (the next call tries again). Two threads
// binding at once may both load the library: the second handle is given back.
void* WMBindEntry(WMEntry e) {
  if (void* p = g_wmEntries[e].load(std::memory_order_acquire))
    return p;
  HMODULE h = g_wmvcore.load(std::memory_order_acquire);
  if (h == 0) {
    const HMODULE loaded = LoadLibrary("wmvcore.dll");
    if (loaded == 0)
      return nullptr;
    HMODULE expected = 0;
    if (g_wmvcore.compare_exchange_strong(expected, loaded, std::memory_order_acq_rel)) {
      h = loaded;
    } else {
      FreeLibrary(loaded);
      h = expected;
    }
  }
  void* p = reinterpret_cast<void*>(GetProcAddress(h, WMEntryNames[e]));
  if (p)
    g_wmEntries[e].store(p, std::memory_order_release);
  return p;
}

template <class Proc>
Proc WMEntryProc(WMEntry e) {
  return reinterpret_cast<Proc>(WMBindEntry(e));
}

}  // namespace

HRESULT WMCreateReader(IUnknown* pUnkCert, DWORD dwRights, IWMReader** ppReader) {
  if (!ppReader)
    return E_POINTER;
  *ppReader = nullptr;
  auto f = WMEntryProc<TWMCreateReaderProc>(weReader);
  return f ? f(pUnkCert, dwRights, ppReader) : E_FAIL;
}

HRESULT WMCreateSyncReader(IUnknown* pUnkCert, DWORD dwRights, IWMSyncReader** ppSyncReader) {
  if (!ppSyncReader)
    return E_POINTER;
  *ppSyncReader = nullptr;
  auto f = WMEntryProc<TWMCreateSyncReaderProc>(weSyncReader);
  return f ? f(pUnkCert, dwRights, ppSyncReader) : E_FAIL;
}

HRESULT WMCreateWriter(IUnknown* pUnkCert, IWMWriter** ppWriter) {
  if (!ppWriter)
    return E_POINTER;
  *ppWriter = nullptr;
  auto f = WMEntryProc<TWMCreateWriterProc>(weWriter);
  return f ? f(pUnkCert, ppWriter) : E_FAIL;
}

HRESULT WMCreateWriterNetworkSink(IWMWriterNetworkSink** ppSink) {
  if (!ppSink)
    return E_POINTER;
  *ppSink = nullptr;
  auto f = WMEntryProc<TWMCreateWriterNetworkSinkProc>(weNetworkSink);
  return f ? f(ppSink) : E_FAIL;
}

HRESULT WMCreateWriterPushSink(IWMWriterPushSink** ppSink) {
  if (!ppSink)
    return E_POINTER;
  *ppSink = nullptr;
  auto f = WMEntryProc<TWMCreateWriterPushSinkProc>(wePushSink);
  return f ? f(ppSink) : E_FAIL;
}

HRESULT WMCreateWriterFileSink(IWMWriterFileSink** ppSink) {
  if (!ppSink)
    return E_POINTER;
  *ppSink = nullptr;
  auto f = WMEntryProc<TWMCreateWriterFileSinkProc>(weFileSink);
  return f ? f(ppSink) : E_FAIL;
}

void GZWMTypesUnbindForTesting() {
  for (auto& e : g_wmEntries)
    e.store(nullptr, std::memory_order_release);
  if (const HMODULE h = g_wmvcore.exchange(0))
    FreeLibrary(h);
}

constinit const rtl::Unit GZWMTypesUnit{"GZWMTypes", nullptr, nullptr, {&GZDXTypesUnit}};
