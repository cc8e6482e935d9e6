// How a component chooses a wave device by name, shared by the wave-out and
// wave-in device choices: a table of devices (their count and names, by id),
// the walk over them with unreadable devices reported, the lookup of a name
// with its alternatives, the name a new alternative gets, and the device
// dialog through the installed hook (FVSetDeviceSelectDialog).
//
// Names compare exactly (case-sensitive), except "Default" in any case,
// which means the system's default device (WAVE_MAPPER). Nothing is cached:
// every call reads the devices anew. No state; any thread.
#pragma once

#include <functional>
#include <vector>

#include "audio/FVAudioOut.h"

struct TFVDeviceTable {
  std::function<UINT()> Count;
  // The product name of device id, or the failing result.
  std::function<MMRESULT(UINT id, String& name)> Name;
  TFVDeviceWarning Warn;  // how an unreadable device is reported; may be empty
};

// The wave-out and the wave-in devices.
TFVDeviceTable FVWaveOutDevices(TFVDeviceWarning AWarn);
TFVDeviceTable FVWaveInDevices(TFVDeviceWarning AWarn);

// Calls AVisit(id, name) for each device in order until it answers False; an
// unreadable device is reported, then ends the walk (AStopAtUnreadable) or is
// skipped.
void FVForEachDevice(const TFVDeviceTable& ATable, bool AStopAtUnreadable,
                     const std::function<bool(UINT id, const String& name)>& AVisit);
// Appends every device name; an unreadable device ends the list.
void FVDeviceList(const TFVDeviceTable& ATable, TStrings* AValues);
// The first device named exactly AName (unreadable ones skipped); WAVE_MAPPER when none.
UINT FVDeviceIDFromName(const TFVDeviceTable& ATable, const String& AName);
// "Default", the named device, each alternative in turn, else WAVE_MAPPER.
UINT FVChooseDevice(const TFVDeviceTable& ATable, const String& AName, const std::vector<String>& AAlternatives);
// The first non-empty device name with the fewest AUsed(name) (ties keep the
// earlier device); "Default" when there is none.
String FVLeastUsedDevice(const TFVDeviceTable& ATable, const std::function<Integer(const String&)>& AUsed);
// Shows "None", "Default" and the devices through the installed dialog; on
// OK sets ASelection and answers True. Without a dialog: False.
bool FVShowDeviceDialog(const TFVDeviceTable& ATable, const String& ACurrent, String& ASelection);
