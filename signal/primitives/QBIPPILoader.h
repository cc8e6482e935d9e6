// Loader of the image performance libraries ("ippi-7.0.dll", "ippcc-7.0.dll",
// "ippcv-7.0.dll", in this order); released at the unit's end in reverse
// order.
#pragma once

#include "rtl/System.h"
#include "rtl/UnitInit.h"

extern const rtl::Unit QBIPPILoaderUnit;

// The entry point called Name in the first of the loaded image libraries that
// exports it; null when none does.
void* GetIPPIProcAddress(const String& Name);
