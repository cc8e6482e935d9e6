// Test hooks of the Windows Media binding: forget what was bound, as a new
// process would, so that one test program can try both a machine without the
// run time and one with it.
#pragma once

// Frees the factories' handle of "wmvcore.dll" and clears their entries.
void GZWMTypesUnbindForTesting();
// The same for the profile manager's own binding.
void PXASFProfileUnbindForTesting();
