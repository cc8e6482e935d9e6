// The DirectShow components' dialogs over the class library. Starting
// DSDialogsUnit installs them in the components' hooks; its end puts back
// what was installed before:
// - the filter choice of TDSGraphFilter and TDSFilterItem
//   (DSExecuteFilterSelectDialog, DSFilterSelectFormUnit.h);
// - the device choice of TDSDevice::ShowDeviceSelctDialog: the devices dialog
//   ("None", "Default", then the category's devices) over the calling
//   thread's topmost window, as the audio core's device choice shows it;
// - the capture input switches of TDSSwitches::ShowDialog
//   (DSExecuteSwitchesDialog, DSSwitchesFormUnit.h);
// - the property frame of a capture path's filters (DSShowPropertyFrame).
// All of them are modal and run on the main thread only (EInvalidOperation
// from another thread, before a widget is touched); the main thread's queue
// keeps running while one is up.
#pragma once

#include "directshow/DSCaptureDevice.h"
#include "rtl/UnitInit.h"

// The property frame: a modal window over AParent's form (when it is one)
// titled with the object's filter name (else "Properties"), one tab per page
// class of APages (named by its identifier), each listing the interfaces the
// object answers; closed by OK. The page classes of this platform have no
// user interface of their own, so nothing can be changed there.
void DSShowPropertyFrame(TComponent* AParent, IInterface* AObject, const CAUUID& APages);

extern const rtl::Unit DSDialogsUnit;
