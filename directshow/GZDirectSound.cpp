/*
 * Ties the exported names of dsound.dll to global function pointers through a single binding
 * object. The load, unload and loaded functions all go through that object, and the unit record
 * runs the same load and unload as its start and end. The pointers begin as null, so a caller
 * checks them or the loaded state before calling through one.
 */
#include "directshow/GZDirectSound.h"

#include "directshow/GZBinding.h"

TDirectSoundEntry DirectSoundCreate = nullptr;
TDirectSoundEntry DirectSoundEnumerateW = nullptr;
TDirectSoundEntry DirectSoundEnumerateA = nullptr;
TDirectSoundEntry DirectSoundEnumerate = nullptr;
TDirectSoundEntry DirectSoundCaptureCreate = nullptr;
TDirectSoundEntry DirectSoundCaptureEnumerateW = nullptr;
TDirectSoundEntry DirectSoundCaptureEnumerateA = nullptr;
TDirectSoundEntry DirectSoundCaptureEnumerate = nullptr;
TDirectSoundEntry DirectSoundCreate8 = nullptr;
TDirectSoundEntry DirectSoundCaptureCreate8 = nullptr;
TDirectSoundEntry DirectSoundFullDuplexCreate = nullptr;
TDirectSoundEntry DirectSoundFullDuplexCreate8 = nullptr;
TDirectSoundEntry GetDeviceID = nullptr;

namespace {
// Hands out the address of the variable itself, not its value, so the binding can write to it; the
// cast relies on function and data pointers having the same size.
void** Slot(TDirectSoundEntry& f) { return reinterpret_cast<void**>(&f); }
gzbind::Binding& DSound() {
  // Built on the first call, so it does not depend on the order of static initialisation. Three
  // export names appear twice: for example, DirectSoundEnumerate and DirectSoundEnumerateW are
  // both tied to "DirectSoundEnumerateW".
  static gzbind::Binding binding(
      "dsound.dll", {{"DirectSoundCreate", Slot(DirectSoundCreate), true},
                     {"DirectSoundEnumerateW", Slot(DirectSoundEnumerateW), false},
                     {"DirectSoundEnumerateA", Slot(DirectSoundEnumerateA), false},
                     {"DirectSoundEnumerateW", Slot(DirectSoundEnumerate), false},
                     {"DirectSoundCaptureCreate", Slot(DirectSoundCaptureCreate), false},
                     {"DirectSoundCaptureEnumerateW", Slot(DirectSoundCaptureEnumerateW), false},
                     {"DirectSoundCaptureEnumerateA", Slot(DirectSoundCaptureEnumerateA), false},
                     {"DirectSoundCaptureEnumerateW", Slot(DirectSoundCaptureEnumerate), false},
                     {"DirectSoundCreate8", Slot(DirectSoundCreate8), false},
                     {"DirectSoundCaptureCreate8", Slot(DirectSoundCaptureCreate8), false},
                     {"DirectSoundFullDuplexCreate", Slot(DirectSoundFullDuplexCreate), false},
                     {"DirectSoundFullDuplexCreate", Slot(DirectSoundFullDuplexCreate8), false},
                     {"GetDeviceID", Slot(GetDeviceID), false}});
  return binding;
}
void GZDirectSoundInit() { LoadDirectSound(); }
void GZDirectSoundFini() { UnLoadDirectSound(); }
}  // namespace

bool LoadDirectSound() { return DSound().Bind(); }
bool UnLoadDirectSound() { return DSound().Unbind(); }
bool DirectSoundLoaded() { return DSound().Loaded(); }

constinit const rtl::Unit GZDirectSoundUnit{"GZDirectSound", &GZDirectSoundInit, &GZDirectSoundFini, {&GZDXTypesUnit}};
