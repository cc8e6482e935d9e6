// The audio line's view of the audio compression manager: its types,
// constants and calls (platform/acm), and the four-character code of audio
// codec drivers.
#pragma once

#include "platform/acm/Acm.h"

// mmioStringToFOURCC("audc"): the type code of audio codec drivers.
FOURCC ACMDRIVERDETAILS_FCCTYPE_AUDIOCODE();
