// Every built-in primitive routine (namespace trbuiltin), the system's own
// implementation of each performance-library entry point that a primitive
// pointer may hold.
#pragma once

#include "signal/TRConvertRoutines.h"
#include "signal/TRFloatRoutines.h"
#include "signal/TRIntegerRoutines.h"
#include "signal/TRIppStatus.h"
#include "signal/TRMemoryRoutines.h"
#include "signal/TRElementaryRoutines.h"
#include "signal/TRStatisticsRoutines.h"
#include "signal/TRWindowRoutines.h"
#include "signal/TRImageRoutines.h"
#include "signal/FVAudioRoutines.h"
#include "signal/TRFFTBuiltins.h"
#include "signal/TRFilterRoutines.h"
