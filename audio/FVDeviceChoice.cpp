/*
 * Turns the Windows wave-out and wave-in calls into device tables and runs the lookups over them
 * through one walk, FVForEachDevice. A table holds functions, not data, so the same lookup serves
 * both directions and asks the system at call time. The visitor's answer steers the walk: True
 * goes on, False ends it. Listing and ranking end at an unreadable device, while the search by
 * name passes over it.
 */
#include "audio/FVDeviceChoice.h"

#include "rtl/Scope.h"
#include "rtl/SysUtils.h"

namespace {

template <class Caps>
String PnameOf(const Caps& caps) {
  std::size_t n = 0;
  // The length limit ends the scan even when the name fills the whole array without a terminator.
  while (n < MAXPNAMELEN && caps.szPname[n] != 0)
    ++n;
  return UTF16ToUTF8(std::u16string_view(caps.szPname, n));
}

bool IsDefaultName(const String& name) { return UpperCase(name) == "DEFAULT"; }

}  // namespace

TFVDeviceTable FVWaveOutDevices(TFVDeviceWarning AWarn) {
  return {[] { return waveOutGetNumDevs(); },
          [](UINT id, String& name) {
            WAVEOUTCAPSW caps{};
            const MMRESULT r = waveOutGetDevCapsW(id, &caps, sizeof(caps));
            // On failure name is left alone and the result code tells the walk to report the
            // device.
            if (r == MMSYSERR_NOERROR)
              name = PnameOf(caps);
            return r;
          },
          std::move(AWarn)};
}

TFVDeviceTable FVWaveInDevices(TFVDeviceWarning AWarn) {
  return {[] { return waveInGetNumDevs(); },
          [](UINT id, String& name) {
            WAVEINCAPSW caps{};
            const MMRESULT r = waveInGetDevCapsW(id, &caps, sizeof(caps));
            if (r == MMSYSERR_NOERROR)
              name = PnameOf(caps);
            return r;
          },
          std::move(AWarn)};
}

void FVForEachDevice(const TFVDeviceTable& ATable, bool AStopAtUnreadable,
                     const std::function<bool(UINT, const String&)>& AVisit) {
  const UINT count = ATable.Count();
  for (UINT id = 0; id < count; ++id) {
    // A fresh string for each id keeps one device's name from carrying over to the next.
    String name;
    if (const MMRESULT r = ATable.Name(id, name); r != MMSYSERR_NOERROR) {
      if (ATable.Warn)
        ATable.Warn("Can't get device capabilities.", static_cast<Integer>(r));
      if (AStopAtUnreadable)
        return;
      continue;
    }
    if (!AVisit(id, name))
      return;
  }
}

void FVDeviceList(const TFVDeviceTable& ATable, TStrings* AValues) {
  FVForEachDevice(ATable, true, [&](UINT, const String& name) {
    AValues->Add(name);
    return true;
  });
}

UINT FVDeviceIDFromName(const TFVDeviceTable& ATable, const String& AName) {
  // An unreadable device is skipped: it is never taken for the one asked for.
  UINT found = WAVE_MAPPER;
  FVForEachDevice(ATable, false, [&](UINT id, const String& name) {
    if (name != AName)
      return true;
    // Returning False here makes the lowest id win when two devices share a name.
    found = id;
    return false;
  });
  return found;
}

UINT FVChooseDevice(const TFVDeviceTable& ATable, const String& AName, const std::vector<String>& AAlternatives) {
  if (IsDefaultName(AName))
    return WAVE_MAPPER;
  // WAVE_MAPPER can double as "not found" because it is UINT(-1), which no id counted up from 0
  // below the device count reaches. Each lookup is a new walk, so one unreadable device may be
  // reported again for each alternative tried.
  if (const UINT id = FVDeviceIDFromName(ATable, AName); id != WAVE_MAPPER)
    return id;
  for (const String& alt : AAlternatives) {
    if (IsDefaultName(alt))
      return WAVE_MAPPER;
    if (const UINT id = FVDeviceIDFromName(ATable, alt); id != WAVE_MAPPER)
      return id;
  }
  return WAVE_MAPPER;
}

String FVLeastUsedDevice(const TFVDeviceTable& ATable, const std::function<Integer(const String&)>& AUsed) {
  String result = "Default";
  // Only a count below 22000 can win. With counts 2, 1, 1 the second device is taken, since the
  // third is not strictly lower.
  Integer least = 22000;
  FVForEachDevice(ATable, true, [&](UINT, const String& name) {
    if (!name.empty()) {
      const Integer used = AUsed(name);
      if (used < least) {
        least = used;
        result = name;
      }
    }
    return true;
  });
  return result;
}

bool FVShowDeviceDialog(const TFVDeviceTable& ATable, const String& ACurrent, String& ASelection) {
  const TFVDeviceSelectDialog dialog = FVGetDeviceSelectDialog();
  if (!dialog)
    return false;
  TStringList* list = Create<TStringList>();
  // Frees the list on each way out, an exception from the dialog included.
  rtl::ScopeExit freeList([list] { list->Free(); });
  list->Add("None");
  list->Add("Default");
  FVDeviceList(ATable, list);
  return dialog(*list, ACurrent, ASelection);
}
