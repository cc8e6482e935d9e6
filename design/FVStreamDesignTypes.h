// Link colour of the audio line's stream type (unit FVStreamDesignTypes of
// FonvelBasicDsn): "FV Audio buffer" yellow, 2 wide; freed at the unit's end.
#pragma once

#include "design/CVDesignTypes.h"

namespace FVStreamDesignTypes {
inline constexpr GUID AudioBufferStream = GUID::Literal("{1D5BD085-492E-4979-8F76-9C97D5C3C5B6}");
void Register();
void Initialize();
void Finalize();
}  // namespace FVStreamDesignTypes
