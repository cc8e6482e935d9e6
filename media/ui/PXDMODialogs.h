// The DMO host's selection dialog over the class library. Starting
// PXDMODialogsUnit installs it in the host (PXDMOSetSelectDialog); its end puts
// back what was installed before. Main thread only: the dialog is modal and
// the main thread's queue keeps running while it is up.
#pragma once

#include "media/PXDMOSupport.h"
#include "rtl/UnitInit.h"

// The dialog itself: a hidden form without owner, placed at 0, 0 with the
// screen's size when AResetPosition, else (while the application has an
// active form) over the top window of the calling thread; the devices dialog
// ("DMO Filters", neither "None" nor "Default") owned by it lists ANames in
// order with ACurrent preselected (any case). True and the chosen name on OK.
bool PXDMOExecuteSelectDialog(TPXDMOFilter* AHost, bool AResetPosition, const std::vector<String>& ANames,
                              const String& ACurrent, String& ASelected);

extern const rtl::Unit PXDMODialogsUnit;
