// DirectSound bound by name ("dsound.dll") at the unit's start and freed at
// its end, with its macros. The DirectSound interfaces stay opaque. The
// library does not exist on this system: the unit stays not loaded.
//
// The pointer variables are written by the unit's start and end only.
#pragma once

#include "directshow/GZDXTypes.h"

using TDirectSoundEntry = HRESULT (*)(...);

extern TDirectSoundEntry DirectSoundCreate;
extern TDirectSoundEntry DirectSoundEnumerateW;
extern TDirectSoundEntry DirectSoundEnumerateA;
extern TDirectSoundEntry DirectSoundEnumerate;  // the W entry
extern TDirectSoundEntry DirectSoundCaptureCreate;
extern TDirectSoundEntry DirectSoundCaptureEnumerateW;
extern TDirectSoundEntry DirectSoundCaptureEnumerateA;
extern TDirectSoundEntry DirectSoundCaptureEnumerate;  // the W entry
extern TDirectSoundEntry DirectSoundCreate8;
extern TDirectSoundEntry DirectSoundCaptureCreate8;
extern TDirectSoundEntry DirectSoundFullDuplexCreate;
extern TDirectSoundEntry DirectSoundFullDuplexCreate8;  // the entry "DirectSoundFullDuplexCreate"
extern TDirectSoundEntry GetDeviceID;

bool LoadDirectSound();
bool UnLoadDirectSound();
bool DirectSoundLoaded();

constexpr DWORD MAKE_DSHRESULT(DWORD code) { return code | 0x88780000u; }
constexpr DWORD DSSPEAKER_COMBINED(DWORD config, DWORD geometry) { return (config & 0xFF) | ((geometry & 0xFF) << 16); }
constexpr DWORD DSSPEAKER_CONFIG(DWORD a) { return a & 0xFF; }
constexpr DWORD DSSPEAKER_GEOMETRY(DWORD a) { return (a >> 16) & 0xFF; }

extern const rtl::Unit GZDirectSoundUnit;
