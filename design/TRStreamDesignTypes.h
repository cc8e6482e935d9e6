// Link colours of the signal line's stream types (unit TRStreamDesignTypes of
// TremsaBasicDsn): Register gives each its colour and width; the unit's end
// frees them again.
#pragma once

#include "design/CVDesignTypes.h"

namespace TRStreamDesignTypes {
struct TStreamColor {
  const char* Name;
  GUID ID;
  TColor Color;
  Single Thickness;
};
// The nine stream types, in registration order.
extern const TStreamColor Streams[9];
void Register();
void Initialize();  // counts
void Finalize();    // at the last: CVFreeStreamInfo of each, in the same order
}  // namespace TRStreamDesignTypes
