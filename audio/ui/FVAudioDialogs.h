// The audio core's dialogs over the class library: the wave-out device
// choice (TFVAudioOutDevice::ShowDeviceSelctDialog) and the compressed format
// chooser (acmFormatChooseA, which TFVAudioCompressionItem::ShowDialog calls).
//
// Starting FVAudioDialogsUnit installs both (FVSetDeviceSelectDialog,
// acm::SetFormatChooser); its end puts back what was installed before.
// Both dialogs are modal and run on the main thread only: a call from another
// thread raises EInvalidOperation (the device choice) or makes the chooser
// fail (MMSYSERR_ERROR) without touching a widget. While a dialog is up the
// main thread's queue keeps running (posted and sent messages, timers).
#pragma once

#include <vector>

#include "platform/acm/Acm.h"
#include "rtl/Classes.h"
#include "rtl/Lists.h"
#include "rtl/UnitInit.h"

// Shows the devices dialog over the calling thread's topmost window: AList
// in order, the item equal to ACurrent (without regard to case) selected,
// else the first. True with ASelection set on OK; False and ASelection
// unchanged on Cancel.
bool FVExecuteDeviceSelectDialog(const TStrings& AList, const String& ACurrent, String& ASelection);

// The format chooser: a modal dialog (title ARequest.pszTitle, else "Sound
// Selection") with the format tags in one list and the chosen tag's formats
// in another. With ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT it opens on the
// offered format equal to the request's record (else the nearest of the same
// tag, channels and rate). Returns the index in AFormats, or -1 on Cancel or
// when nothing is offered. The widgets are named "formatTag",
// "formatAttributes" and "buttons".
int FVChooseAcmFormat(const ACMFORMATCHOOSEA& ARequest, const std::vector<acm::FormatChoice>& AFormats);

extern const rtl::Unit FVAudioDialogsUnit;
