// Every built-in primitive routine (namespace trbuiltin), the system's own
// implementation of each performance-library entry point that a primitive
// pointer may hold.
#pragma once

#include "signal/primitives/TRConvertRoutines.h"
#include "signal/primitives/TRFloatRoutines.h"
#include "signal/primitives/TRIntegerRoutines.h"
#include "signal/primitives/TRIppStatus.h"
#include "signal/primitives/TRMemoryRoutines.h"
#include "signal/primitives/TRElementaryRoutines.h"
#include "signal/primitives/TRStatisticsRoutines.h"
#include "signal/primitives/TRWindowRoutines.h"
#include "signal/primitives/TRImageRoutines.h"
#include "signal/primitives/FVAudioRoutines.h"
#include "signal/primitives/TRFFTBuiltins.h"
#include "signal/primitives/TRFilterRoutines.h"
