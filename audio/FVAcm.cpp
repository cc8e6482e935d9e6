/*
 * Builds the driver type code through the multimedia library's own converter.
 */
#include "audio/FVAcm.h"

FOURCC ACMDRIVERDETAILS_FCCTYPE_AUDIOCODE() { return mmioStringToFOURCCW(u"audc", 0); }
