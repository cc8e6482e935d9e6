// The capture device property in form files.
#include <gtest/gtest.h>

#include <memory>

#include "audio-io/FVAudioIn.h"
#include "audio/tests/DeviceFormTestKit.h"
#include "platform/mm/TestWaveDevice.h"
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

// Names read back from a form file as they were written.
TEST(AudioCaptureDevice, NamesRoundTripThroughAForm) {
  auto backend = std::make_shared<mm::TestWaveBackend>();
  backend->SetInputDevices({"Mic A", "Mic B"});
  mm::SetWaveBackends({backend});
  rtl::ScopeExit restore([] { mm::UseDefaultWaveBackends(); });
  RegisterClass(TCaptureDeviceHolder::StaticClassInfo());
  ExpectDeviceNamesRoundTrip<TCaptureDeviceHolder>("In1", "Mic A", "Mic B");
}

}  // namespace
