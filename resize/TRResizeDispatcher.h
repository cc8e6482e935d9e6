// The five resize primitive pointers. Applications call the resize primitives
// through these variables; the unit's initialization binds each one to the entry
// point of the same name in the optional performance library, when the lookup
// finds one, and otherwise to the resize engine's own implementation.
//
// The variables are written by the first Initialize (counted: later calls only
// count, Finalize counts back and frees nothing) and only read afterwards, so
// they may be read from any thread once start-up is over.
#pragma once

#include "platform/ipp/IppDefs.h"

namespace TRResizeDispatcher {

using TResizeProc = IppStatus (*)(const Ipp8u*, IppiSize, int, IppiRect, Ipp8u*, int, IppiSize, double, double, int);
using TResize16uProc = IppStatus (*)(const Ipp16u*, IppiSize, int, IppiRect, Ipp16u*, int, IppiSize, double,
                                     double, int);
using TResizeCenterProc = IppStatus (*)(const Ipp8u*, IppiSize, int, IppiRect, Ipp8u*, int, IppiSize, double,
                                        double, double, double, int);

extern TResizeProc ippiResize_8u_C3R;
extern TResizeProc ippiResize_8u_C4R;
extern TResizeProc ippiResize_8u_C1R;
extern TResize16uProc ippiResize_16u_C1R;
extern TResizeCenterProc ippiResizeCenter_8u_C4R;

// Finds an entry point of the image libraries by name, or returns null.
using TLookup = void* (*)(const char* name);

// Binds the five variables on the first call (lookup may be null: nothing is
// found). Returns the number of variables bound to the library.
int Initialize(TLookup lookup);
void Finalize();

}  // namespace TRResizeDispatcher
