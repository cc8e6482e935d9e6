// The Windows Media run time of this system: starting WmfUnit registers the
// module "wmvcore.dll" with its seven entries in the in-process module
// registry, so that the binding of media/GZWMTypes.h and media/PXASFProfile.h
// finds it; its end unregisters it. Nothing else includes this header (tests
// and programs that want the run time start the unit).
//
// The factories below are the entries themselves.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "media/GZWMTypes.h"
#include "rtl/UnitInit.h"

namespace wmf {

extern const rtl::Unit WmfUnit;

// The module's name and the entries it registers.
constexpr const char* WmfModuleName = "wmvcore.dll";
HRESULT CreateWriter(IUnknown* pUnkCert, IWMWriter** ppWriter);
HRESULT CreateFileSink(IWMWriterFileSink** ppSink);
HRESULT CreateProfileManager(IWMProfileManager** ppProfileManager);
HRESULT CreateReader(IUnknown* pUnkCert, DWORD dwRights, IWMReader** ppReader);
HRESULT CreateSyncReader(IUnknown* pUnkCert, DWORD dwRights, IWMSyncReader** ppSyncReader);
HRESULT CreateNetworkSink(IWMWriterNetworkSink** ppSink);
HRESULT CreatePushSink(IWMWriterPushSink** ppSink);

// The address network sinks listen on from their next Open: all interfaces
// ("0.0.0.0") unless set; tests set "127.0.0.1".
void SetNetworkSinkBindAddress(const std::string& address);
std::string NetworkSinkBindAddress();

// How long network sinks wait for a client's request head before they drop
// it, from their next Open: 5 s unless set (zero or less restores that).
void SetNetworkSinkRequestTimeout(std::chrono::milliseconds limit);
std::chrono::milliseconds NetworkSinkRequestTimeout();

// The most connections a network sink holds that have not had their request
// answered yet: past it the oldest of them is closed, so silent peers cannot
// take every descriptor before the request timeout drops them.
constexpr std::size_t NetworkSinkPendingLimit = 32;

// The reverse lookup that gives a client address its DNS name in
// GetClientInfo: run once per client, on a lookup thread of the network sink
// (the caller gets the numeric address until the name is known). Null
// restores the system's (getnameinfo, NI_NAMEREQD); tests set their own.
using TWmfReverseLookup = bool (*)(const sockaddr_storage& address, std::string& name);
void SetReverseLookup(TWmfReverseLookup lookup);

// Registers (again) the module with every entry; a test may register it
// with fewer entries through win::RegisterModule itself.
void RegisterWmfModule();
void UnregisterWmfModule();

}  // namespace wmf
