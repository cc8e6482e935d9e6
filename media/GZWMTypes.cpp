/*
 * Forwards the six Windows Media factory calls to entry points looked up at run time. Each factory
 * checks and clears its output pointer, asks WMEntryProc for its entry, then calls it or answers
 * E_FAIL. All six share one binding and one table of entry pointers, so the first call that binds
 * serves the others too.
 */
#include "media/GZWMTypes.h"
#include "media/GZWMTypesTesting.h"

#include "directshow/GZBinding.h"

namespace {

// The six factories of "wmvcore.dll": the library is loaded on the first
// factory call that finds it (none: E_FAIL, tried again on the next call)
// and kept for the process; an entry it lacks fails that factory alone.
void* g_wmEntries[6] = {};

// Each name is tied to a slot by position, and WMEntry indexes the same slots: weWriter is 2, so
// it reads g_wmEntries[2], filled for "WMCreateWriter". Reorder the table and the enum together.
gzbind::Binding g_wmBinding("wmvcore.dll", {{"WMCreateReader", &g_wmEntries[0], false},
                                            {"WMCreateSyncReader", &g_wmEntries[1], false},
                                            {"WMCreateWriter", &g_wmEntries[2], false},
                                            {"WMCreateWriterNetworkSink", &g_wmEntries[3], false},
                                            {"WMCreateWriterPushSink", &g_wmEntries[4], false},
                                            {"WMCreateWriterFileSink", &g_wmEntries[5], false}});

enum WMEntry { weReader, weSyncReader, weWriter, weNetworkSink, wePushSink, weFileSink };

// Proc can't be deduced, so the caller names it. The cast is unchecked: a signature that doesn't
// belong to e still compiles and calls the entry with the wrong arguments.
template <class Proc>
Proc WMEntryProc(WMEntry e) {
  // Bind runs before the slot is read. The result is null if Bind fails or if the slot itself is
  // still null.
  return g_wmBinding.Bind() ? reinterpret_cast<Proc>(g_wmEntries[e]) : nullptr;
}

}  // namespace

HRESULT WMCreateReader(IUnknown* pUnkCert, DWORD dwRights, IWMReader** ppReader) {
  // Refused before WMEntryProc runs, so a bad call never loads the library.
  if (!ppReader)
    return E_POINTER;
  *ppReader = nullptr;
  auto f = WMEntryProc<TWMCreateReaderProc>(weReader);
  // The entry's own HRESULT goes back unchanged.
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

// Acts on the shared binding, so all six factories are affected at once; the next factory call
// goes through Bind again.
void GZWMTypesUnbindForTesting() { g_wmBinding.Unbind(); }

// constinit makes this record ready before any dynamic initializer runs, whatever the link order.
constinit const rtl::Unit GZWMTypesUnit{"GZWMTypes", nullptr, nullptr, {&GZDXTypesUnit}};
