// The media run time: the stock objects programs reach through
// CoCreateInstance (memory allocator, system clock, seeking pass-through).
// Nothing else includes this header: a program starts DShowUnit once (it
// registers the classes with the COM kernel and unregisters them at its end).
//
// Ownership: every object made here counts its references; a sample handed
// out by the memory allocator holds a reference on its allocator until it
// returns, so an allocator outlives its outstanding samples.
#pragma once

#include <functional>
#include <string>

#include "directshow/GZDirectShow.h"
#include "rtl/UnitInit.h"

constexpr HRESULT VFW_E_TIMEOUT = static_cast<HRESULT>(0x8004022Eu);
constexpr HRESULT VFW_S_NO_STOP_TIME = 0x00040270;

namespace dshow {

// Registers CLSID_MemoryAllocator, CLSID_SystemClock and CLSID_SeekingPassThru.
extern const rtl::Unit DShowUnit;

// Makes the filter of a device added to a category: answers iid into *obj.
using DeviceBinder = std::function<HRESULT(REFIID iid, void** obj)>;
// Lists a device of a program's own in a category, after the run time's own
// devices, under "@device:sw:{category}\<friendlyName>", until it is
// unregistered by the returned cookie. For devices the system does not have
// (tests use it for fakes). Any thread.
DWORD RegisterCategoryDevice(const GUID& category, const std::u16string& friendlyName, DeviceBinder bind);
void UnregisterCategoryDevice(DWORD cookie);

}  // namespace dshow
