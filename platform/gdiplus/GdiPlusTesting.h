// Test hooks of the graphics start: what has been called, in order.
#pragma once

#include <vector>

#include "rtl/System.h"

namespace gdiplus::testing {

// "startup <token>", "hook <hook token>", "unhook <hook token>", "shutdown <token>".
std::vector<String> CallLog();
void ClearCallLog();
// Starts not yet shut down, hooks not yet removed.
int ActiveStartups();
int ActiveHooks();
// Large drawings are made in bands of device rows; off: in one call each.
void SetBandedDrawing(bool on);
// Wide strokes are filled in slabs of device rows where that pays; always:
// wherever they can be (to compare every case).
void SetSlabsAlways(bool on);
// Strokes filled in slabs so far.
int SlabbedStrokes();

}  // namespace gdiplus::testing
