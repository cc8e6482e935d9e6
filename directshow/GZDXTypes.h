// Types shared by the DirectX and DirectShow declarations: the plain Windows
// value types they use and the extensible wave format record of the audio line.
// Declarations only; nothing here owns anything.
#pragma once

#include <cstdint>

#include "platform/com/ComApi.h"
#include "platform/mm/MMTypes.h"
#include "rtl/UnitInit.h"

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using LONG_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using REFERENCE_TIME = std::int64_t;
using REFTIME = double;
using HEVENT = DWORD_PTR;
using HSEMAPHORE = DWORD_PTR;
using REFGUID = const GUID&;

// The 40-byte extensible wave format record of the audio line (the same
// type as the audio core's).
using TFVWaveFormatExtensible = WAVEFORMATEXTENSIBLE;
static_assert(sizeof(TFVWaveFormatExtensible) == 40);

// The unit only counts its starts.
extern const rtl::Unit GZDXTypesUnit;
