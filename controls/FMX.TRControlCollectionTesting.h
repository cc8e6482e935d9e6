// Test hook of the FMX collection unit.
#pragma once

// Runs the unit's end (the parking form goes, its controls taken out
// first), then its start again, without ending any other unit.
void QBRestartParkingFormForTesting();
