// Shared by the audio tests: the units the audio line needs are started once
// per test executable, before the first test.
#pragma once

#include <gtest/gtest.h>

#include "audio/FVSimpleAudioBuffer.h"
#include "rtl/UnitInit.h"

namespace audiotest {

class UnitsEnvironment : public ::testing::Environment {
public:
  void SetUp() override { rtl::InitializeUnit(FVSimpleAudioBufferUnit); }
};

inline ::testing::Environment* const kUnits = ::testing::AddGlobalTestEnvironment(new UnitsEnvironment);

}  // namespace audiotest
