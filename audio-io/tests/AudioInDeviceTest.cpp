// The capture device property in form files.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio-io/FVAudioIn.h"
#include "platform/mm/TestWaveDevice.h"
#include "rtl/Filer.h"
#include "rtl/Scope.h"

namespace {

// A component that publishes a capture device, as the input does.
class TCaptureDeviceHolder : public TQBComponent {
  FV_CLASS(TCaptureDeviceHolder, TQBComponent)
  explicit TCaptureDeviceHolder(TComponent* AOwner) : TQBComponent(AOwner) {
    FDevice = Create<TFVAudioCaptureDevice>(this, FLock);
  }
  ~TCaptureDeviceHolder() override { FDevice->Free(); }
  TFVAudioCaptureDevice* Device() const { return FDevice; }
  void SetDevice(TFVAudioCaptureDevice* Value) { FDevice->Assign(Value); }

private:
  TFVAudioCaptureDevice* FDevice;
};

}  // namespace

FV_PUBLISHED(TCaptureDeviceHolder, .Prop("Device", &TCaptureDeviceHolder::Device, &TCaptureDeviceHolder::SetDevice))

namespace {

// Names read back from a form file as they were written, empty ones too (an
// empty name is no device: the alternatives decide, not the default).
TEST(AudioCaptureDevice, NamesRoundTripThroughAForm) {
  struct Case {
    const char* name;
    String deviceName;
    std::vector<String> alternatives;
  };
  const std::vector<Case> cases = {
      {"empty name, an alternative", "", {"Mic B"}},
      {"default, an alternative", "Default", {"Mic B"}},
      {"a device, an empty alternative", "Mic A", {"", "Mic B"}},
      {"empty everywhere", "", {""}},
  };
  auto backend = std::make_shared<mm::TestWaveBackend>();
  backend->SetInputDevices({"Mic A", "Mic B"});
  mm::SetWaveBackends({backend});
  rtl::ScopeExit restore([] { mm::UseDefaultWaveBackends(); });
  RegisterClass(TCaptureDeviceHolder::StaticClassInfo());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* saved = Create<TCaptureDeviceHolder>(nullptr);
    rtl::ScopeExit freeSaved([saved] { saved->Free(); });
    saved->SetName("In1");
    saved->Device()->SetDeviceName(c.deviceName);
    for (const String& n : c.alternatives)
      saved->Device()->AlternativeDevices()->Add()->SetDeviceName(n);
    const String text = WriteComponentToText(saved);
    auto* back = Create<TCaptureDeviceHolder>(nullptr);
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

}  // namespace
