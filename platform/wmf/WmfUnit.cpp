/*
 * Makes this run time's factory functions available under the names by which callers look them up:
 * a table from name to function pointer is registered as a module under WmfModuleName by the
 * unit's first function and withdrawn by its second.
 */
#include "platform/wmf/WmfRuntime.h"

#include <map>

#include "platform/wmf/WmfInternal.h"
#include "platform/win/WinApi.h"

namespace wmf {

// Not built yet: the synchronous reader answers E_NOTIMPL.
HRESULT CreateSyncReader(IUnknown*, DWORD, IWMSyncReader** pp) {
  if (!pp)
    return E_POINTER;
  *pp = nullptr;
  return E_NOTIMPL;
}

void RegisterWmfModule() {
  std::map<String, void*> entries;
  // The static_cast makes the compiler check each factory against its declared procedure type. The
  // reinterpret_cast to void* then drops the type, so a wrong signature would go unnoticed if the
  // first cast were left out.
  entries["WMCreateReader"] = reinterpret_cast<void*>(static_cast<TWMCreateReaderProc>(&CreateReader));
  entries["WMCreateSyncReader"] = reinterpret_cast<void*>(static_cast<TWMCreateSyncReaderProc>(&CreateSyncReader));
  entries["WMCreateWriter"] = reinterpret_cast<void*>(static_cast<TWMCreateWriterProc>(&CreateWriter));
  entries["WMCreateWriterNetworkSink"] =
      reinterpret_cast<void*>(static_cast<TWMCreateWriterNetworkSinkProc>(&CreateNetworkSink));
  entries["WMCreateWriterPushSink"] =
      reinterpret_cast<void*>(static_cast<TWMCreateWriterPushSinkProc>(&CreatePushSink));
  entries["WMCreateWriterFileSink"] =
      reinterpret_cast<void*>(static_cast<TWMCreateWriterFileSinkProc>(&CreateFileSink));
  entries["WMCreateProfileManager"] =
      reinterpret_cast<void*>(static_cast<TWMCreateProfileManagerProc>(&CreateProfileManager));
  win::RegisterModule(WmfModuleName, std::move(entries));
}

void UnregisterWmfModule() { win::UnregisterModule(WmfModuleName); }

namespace {
void WmfInit() { RegisterWmfModule(); }
void WmfFini() { UnregisterWmfModule(); }
}  // namespace

constinit const rtl::Unit WmfUnit{"Wmf", &WmfInit, &WmfFini, {&GZWMTypesUnit}};

}  // namespace wmf
