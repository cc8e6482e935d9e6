// What the design host starts with: the run-time classes that forms may name
// (the demonstration form's class and components, the generic signal
// components) and the design packages.
//
// Main thread only.
#pragma once

#include "rtl/System.h"

#include <vector>

namespace designhost {

// Registers the run-time classes and their palette pages and starts the
// dialogs the packages' editors show (once; the units end with the others).
void RegisterHostClasses();
// The design packages the host loads, in load order.
const std::vector<String>& HostPackages();
// Loads them from Folder; EPackageError names a package that fails.
void LoadHostPackages(const String& Folder);
// Unloads what LoadHostPackages loaded, in the reverse order.
void UnloadHostPackages();

}  // namespace designhost
