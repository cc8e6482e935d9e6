// Device names through a form file, as both device properties (the outputs'
// and the inputs') keep them.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "rtl/Classes.h"
#include "rtl/Filer.h"
#include "rtl/Scope.h"

// Holder: a component whose published Device is the device property (its
// class registered). a, b: two device names the test backend offers. Names
// read back as they were written, empty ones too (an empty name is no device:
// the alternatives decide, not the default).
template <class Holder>
void ExpectDeviceNamesRoundTrip(const String& holderName, const String& a, const String& b) {
  struct Case {
    const char* name;
    String deviceName;
    std::vector<String> alternatives;
  };
  const std::vector<Case> cases = {
      {"empty name, an alternative", "", {b}},
      {"default, an alternative", "Default", {b}},
      {"a device, an empty alternative", a, {"", b}},
      {"empty everywhere", "", {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* saved = Create<Holder>(nullptr);
    rtl::ScopeExit freeSaved([saved] { saved->Free(); });
    saved->SetName(holderName);
    saved->Device()->SetDeviceName(c.deviceName);
    for (const String& n : c.alternatives)
      saved->Device()->AlternativeDevices()->Add()->SetDeviceName(n);
    const String text = WriteComponentToText(saved);
    auto* back = Create<Holder>(nullptr);
    rtl::ScopeExit freeBack([back] { back->Free(); });
    ReadComponentFromText(text, back);
    EXPECT_EQ(back->Device()->DeviceName(), c.deviceName) << text;
    std::vector<String> names;
    for (Integer i = 0; i < back->Device()->AlternativeDevices()->Count(); ++i)
      names.push_back(back->Device()->AlternativeDevices()->GetItem(i)->DeviceName());
    EXPECT_EQ(names, c.alternatives) << text;
    EXPECT_EQ(back->Device()->GetDeviceID(), saved->Device()->GetDeviceID());
    EXPECT_EQ(WriteComponentToText(back), text);
  }
}
