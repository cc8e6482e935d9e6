// Starts the units the audio tests use (buffers, audio pins and everything
// below them) once per test program, and ends them after the last test.
#pragma once

#include <gtest/gtest.h>

#include "audio/FVSimpleAudioBuffer.h"
#include "audio/FVStreamTypes.h"
#include "pins/QBComponent.h"
#include "rtl/UnitInit.h"

namespace audiotest {

class UnitsEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    rtl::InitializeUnit(QBComponentUnit);
    rtl::InitializeUnit(FVSimpleAudioBufferUnit);
    rtl::InitializeUnit(FVStreamTypesUnit);
  }
  void TearDown() override { rtl::FinalizeUnits(); }
};

inline const bool kUnitsRegistered = (::testing::AddGlobalTestEnvironment(new UnitsEnvironment), true);

}  // namespace audiotest
