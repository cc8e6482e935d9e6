// Loader of the signal performance libraries ("ipps-7.0.dll", then
// "ippcore-7.0.dll"). A library that does not load is simply absent: every
// lookup in it finds nothing and the dispatchers fall back to the built-in
// routines. The libraries are released at the unit's end, "ippcore" first.
#pragma once

#include "rtl/System.h"
#include "rtl/UnitInit.h"

extern const rtl::Unit QBIPPSLoaderUnit;

// The entry point called Name in "ipps-7.0.dll"; null when that library did
// not load or does not export Name.
void* GetIPPSProcAddress(const String& Name);
