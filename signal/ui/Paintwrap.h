// The drawing wrapper's process-wide part: the graphics library's start and
// end, the objects the wrapper caches for the whole process, and the table of
// colour names with its lookups.
//
// Threads: the unit starts and ends on the main thread (its hook runs the
// graphics library's background work from the main thread's message loop).
// The table and its lookups may be used from any thread.
// Ownership: a cache slot owns the object put in it; the end frees them.
#pragma once

#include <array>

#include "rtl/Lists.h"
#include "rtl/UnitInit.h"

struct TGPColorNamePair {
  Cardinal Color;  // 0xAARRGGBB
  const char* Name;
};

constexpr int GPColorNameCount = 141;
// The named colours, sorted by name ("aclAliceBlue" .. "aclYellowGreen").
const std::array<TGPColorNamePair, GPColorNameCount>& GPColorNames();

// Appends the 141 names to AList, in table order.
void GetStandardRGBAColorNames(TStringList* AList);
// The first name with exactly this colour, else "$AARRGGBB".
String RGBAColorToString(Cardinal AColor);
// The colour of a name (case-insensitive), or of "$AARRGGBB" / a decimal
// number; EConvertError for anything else.
Cardinal StringToRGBAColor(const String& AName);

// The cache: five slots for the wrapper's shared objects.
constexpr int GPCacheSlotCount = 5;
TObject* GPCacheSlot(int Index);
// Puts AObject in the slot (the slot owns it; an object already there is
// freed). ERangeError for an index outside 0..4.
void SetGPCacheSlot(int Index, TObject* AObject);

// The unit's start and end: starting twice starts once; ending without a
// start does nothing. The end frees the cached objects in slot order, removes
// the notification hook, then shuts the graphics library down.
void PaintwrapStart();
void PaintwrapShutdown();
bool PaintwrapStarted();
extern const rtl::Unit PaintwrapUnit;
