/*
 * Checks how an output's device property turns a stored device name into a device number, on a
 * backend whose device list and failures the tests script. A fixture installs that backend, then
 * creates the property with a callback that collects its warnings. Tests set the installed names,
 * the wanted name and the alternatives, then read back the number, the list of names or the chosen
 * name. The warnings show whether a device was queried and failed, which the returned number alone
 * would hide.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "audio/FVAudioOut.h"
#include "audio/tests/DeviceFormTestKit.h"
#include "platform/mm/TestWaveDevice.h"
#include "rtl/Filer.h"
#include "rtl/Scope.h"

namespace {

// A component that publishes a device property, as the outputs do.
class TDeviceHolder : public TQBComponent {
  FV_CLASS(TDeviceHolder, TQBComponent)
  explicit TDeviceHolder(TComponent* AOwner) : TQBComponent(AOwner) {
    FDevice = Create<TFVAudioOutDevice>(this, FLock);
  }
  ~TDeviceHolder() override { FDevice->Free(); }
  TFVAudioOutDevice* Device() const { return FDevice; }
  // Copies into the holder's own object, so FDevice stays the one the constructor made and the
  // destructor frees.
  void SetDevice(TFVAudioOutDevice* Value) { FDevice->Assign(Value); }

private:
  TFVAudioOutDevice* FDevice;
};

}  // namespace

FV_PUBLISHED(TDeviceHolder, .Prop("Device", &TDeviceHolder::Device, &TDeviceHolder::SetDevice))

namespace {

struct Warning {
  String text;
  Integer code;
};

// A device property over the test backend's device list, collecting warnings.
struct DeviceFixture : ::testing::Test {
  // Shared with the installed backend list, so tests can change devices and failures after
  // installation.
  std::shared_ptr<mm::TestWaveBackend> backend = std::make_shared<mm::TestWaveBackend>();
  TComponent* owner = Create<TComponent>(nullptr);
  Ref<IQBLock> lock = TQBLock::Create();
  std::vector<Warning> warnings;
  TFVAudioOutDevice* device = nullptr;

  DeviceFixture() {
    mm::SetWaveBackends({backend});
    device = Create<TFVAudioOutDevice>(owner, lock, [this](const String& t, Integer c) { warnings.push_back({t, c}); });
  }
  // The device goes first, while the warnings its callback writes to still exist; the backend list
  // is reset last.
  ~DeviceFixture() override {
    device->Free();
    owner->Free();
    mm::UseDefaultWaveBackends();
  }
  // Clears first, so table cases don't inherit items. Add names each new item itself;
  // SetDeviceName then replaces that name.
  void Alternatives(std::vector<String> names) {
    device->AlternativeDevices()->Clear();
    for (auto& n : names)
      device->AlternativeDevices()->Add()->SetDeviceName(n);
  }
  std::vector<String> List() {
    TStringList* l = Create<TStringList>();
    rtl::ScopeExit f([l] { l->Free(); });
    device->GetDeviceList(l);
    std::vector<String> v;
    for (Integer i = 0; i < l->Count(); ++i)
      v.push_back(l->Strings(i));
    return v;
  }
};

TEST_F(DeviceFixture, ChoosesByNameThenAlternativesThenTheDefault) {
  struct Case {
    const char* name;
    std::vector<String> installed;
    String deviceName;
    std::vector<String> alternatives;
    // A zero-based position in `installed`, or WAVE_MAPPER for the system's default device.
    UINT expected;
  };
  // With A, B, Y installed and X wanted, the alternatives are tried in order: Y first gives 2,
  // Default first gives WAVE_MAPPER although Y is present. "Default" matches in any case and wins
  // over an installed device called "default"; other names must match exactly.
  const std::vector<Case> cases = {
      {"new property plays on the default", {"A", "B"}, "Default", {}, WAVE_MAPPER},
      {"default in any case", {"default", "A"}, "dEfAuLt", {"A"}, WAVE_MAPPER},
      {"exact name", {"A", "B", "C"}, "C", {}, 2},
      {"case differs: no match", {"Speaker"}, "speaker", {}, WAVE_MAPPER},
      {"unknown name, no alternatives", {"A"}, "X", {}, WAVE_MAPPER},
      {"alternative found", {"A", "B", "Y"}, "X", {"Y", "Default"}, 2},
      {"default before the alternative", {"A", "B", "Y"}, "X", {"Default", "Y"}, WAVE_MAPPER},
      {"unknown alternatives", {"A"}, "X", {"Q", "R"}, WAVE_MAPPER},
      {"same name twice: lower number", {"A", "Twin", "Twin"}, "Twin", {}, 1},
      {"no device installed", {}, "A", {"B"}, WAVE_MAPPER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend->SetOutputDevices(c.installed);
    device->SetDeviceName(c.deviceName);
    Alternatives(c.alternatives);
    EXPECT_EQ(device->GetDeviceID(), c.expected);
    // Falling back to the default is silent, even when no name matched.
    EXPECT_TRUE(warnings.empty());
  }
}

TEST_F(DeviceFixture, DefaultAsksNoDevice) {
  backend->SetOutputDevices({"A"});
  // Querying device 0 would now leave a warning, so an empty list proves the name was resolved
  // without a query.
  backend->FailOutputCaps(0, MMSYSERR_NODRIVER);
  device->SetDeviceName("DEFAULT");
  EXPECT_EQ(device->GetDeviceID(), WAVE_MAPPER);
  EXPECT_TRUE(warnings.empty());
}

// An unreadable device is reported and skipped: it is never taken for the
// device asked for.
TEST_F(DeviceFixture, UnreadableDeviceIsSkippedWithAWarning) {
  backend->SetOutputDevices({"A", "B"});
  backend->FailOutputCaps(0, MMSYSERR_NODRIVER);
  device->SetDeviceName("B");
  // The skipped device keeps its number: B is still 1, not 0.
  EXPECT_EQ(device->GetDeviceID(), 1u);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].text, "Can't get device capabilities.");
  EXPECT_EQ(warnings[0].code, static_cast<Integer>(MMSYSERR_NODRIVER));

  warnings.clear();
  device->SetDeviceName("A");
  // Device 0 is A, but its name can't be read, so nothing matches and the default is taken.
  EXPECT_EQ(device->GetDeviceID(), WAVE_MAPPER);
  EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(DeviceFixture, ListsDevicesInOrderAndStopsAtAnUnreadableOne) {
  backend->SetOutputDevices({"A", "B", "C"});
  EXPECT_EQ(List(), (std::vector<String>{"A", "B", "C"}));
  EXPECT_TRUE(warnings.empty());
  backend->FailOutputCaps(1, MMSYSERR_NOMEM);
  // Unlike the search by name, listing ends at the failure: C is readable but left out.
  EXPECT_EQ(List(), (std::vector<String>{"A"}));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].code, static_cast<Integer>(MMSYSERR_NOMEM));
  backend->SetOutputDevices({});
  backend->FailOutputCaps(1, 0);
  EXPECT_TRUE(List().empty());
}

TEST_F(DeviceFixture, LongNamesAreCutToTheCapabilityField) {
  backend->SetOutputDevices({"A very long device name, longer than thirty-one units"});
  auto l = List();
  ASSERT_EQ(l.size(), 1u);
  // The capability field holds 32 characters with the terminating null, which leaves 31 for the
  // name.
  EXPECT_EQ(l[0], String("A very long device name, longer than thirty-one units").substr(0, 31));
}

TEST_F(DeviceFixture, NewAlternativeNamesTheLeastUsedDevice) {
  struct Case {
    const char* name;
    std::vector<String> installed;
    std::vector<String> existing;
    String expected;
  };
  // In "A A B", A is used twice and B once, so B is chosen and its count becomes 2. With one use
  // each, the first installed device wins.
  const std::vector<Case> cases = {
      {"no items: first device", {"A", "B"}, {}, "A"},
      {"A A B: B", {"A", "B"}, {"A", "A", "B"}, "B"},
      {"tie keeps the earlier device", {"A", "B"}, {"A", "B"}, "A"},
      {"no device", {}, {}, "Default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend->SetOutputDevices(c.installed);
    Alternatives(c.existing);
    EXPECT_EQ(device->AlternativeDevices()->Add()->DeviceName(), c.expected);
    // Only alternatives count: in the last case the property itself is also named Default, yet the
    // result is 1.
    EXPECT_EQ(device->AlternativeDevices()->GetCountChannelsOfDevice(c.expected),
              1 + static_cast<Integer>(std::count(c.existing.begin(), c.existing.end(), c.expected)));
  }
}

TEST_F(DeviceFixture, AssignCopiesNameAndAlternatives) {
  backend->SetOutputDevices({"A", "B"});
  device->SetDeviceName("B");
  Alternatives({"A", "Default"});
  auto* other = Create<TFVAudioOutDevice>(owner, TQBLock::Create());
  rtl::ScopeExit f([other] { other->Free(); });
  other->Assign(device);
  EXPECT_EQ(other->DeviceName(), "B");
  ASSERT_EQ(other->AlternativeDevices()->Count(), 2);
  EXPECT_EQ(other->AlternativeDevices()->GetItem(0)->DeviceName(), "A");
  EXPECT_EQ(other->AlternativeDevices()->GetItem(1)->GetDisplayName(), "Default");
}

TEST_F(DeviceFixture, SelectionDialogOffersNoneDefaultAndTheDevices) {
  backend->SetOutputDevices({"A", "B"});
  EXPECT_FALSE(device->ShowDeviceSelctDialog());  // no dialog installed

  std::vector<String> offered;
  String current;
  bool ok = true;
  auto previous = FVSetDeviceSelectDialog([&](const TStrings& list, const String& cur, String& sel) {
    offered.clear();
    for (Integer i = 0; i < list.Count(); ++i)
      offered.push_back(list.Strings(i));
    current = cur;
    sel = "B";
    return ok;
  });
  // The handler refers to locals declared above, so it is uninstalled before they go out of scope.
  rtl::ScopeExit restore([&] { FVSetDeviceSelectDialog(previous); });
  EXPECT_TRUE(device->ShowDeviceSelctDialog());
  EXPECT_EQ(offered, (std::vector<String>{"None", "Default", "A", "B"}));
  EXPECT_EQ(current, "Default");
  EXPECT_EQ(device->DeviceName(), "B");

  // The handler still selects B, but returning false must discard that and keep A.
  ok = false;
  device->SetDeviceName("A");
  EXPECT_FALSE(device->ShowDeviceSelctDialog());
  EXPECT_EQ(device->DeviceName(), "A");
}

// Names read back from a form file as they were written.
TEST_F(DeviceFixture, NamesRoundTripThroughAForm) {
  backend->SetOutputDevices({"A", "B"});
  // Registered before the round trip, so that reading the form can find the class by its name.
  RegisterClass(TDeviceHolder::StaticClassInfo());
  ExpectDeviceNamesRoundTrip<TDeviceHolder>("Out1", "A", "B");
}

}  // namespace
