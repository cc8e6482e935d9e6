// The unit that binds the resize engine's five primitive pointers
// (TRResizeDispatcher) once the image libraries have been looked up.
#pragma once

#include "resize/TRResizeDispatcher.h"
#include "rtl/UnitInit.h"

extern const rtl::Unit TRResizeDispatcherUnit;
