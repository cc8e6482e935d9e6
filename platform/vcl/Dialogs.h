// Message boxes. They are modal: Qt's nested loop runs (and with it rtl's
// queue: posted messages, timers, Synchronize) until the user answers. Main
// thread only (EInvalidOperation).
#pragma once

#include "platform/vcl/Controls.h"

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
FV_ENUM_INFO(TMsgDlgType, mtWarning, mtError, mtInformation, mtConfirmation, mtCustom)
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp, mbClose };
FV_ENUM_INFO(TMsgDlgBtn, mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp, mbClose)
using TMsgDlgButtons = TSet<TMsgDlgBtn>;
inline const TMsgDlgButtons mbYesNoCancel{mbYes, mbNo, mbCancel};
inline const TMsgDlgButtons mbOKCancel{mbOK, mbCancel};
inline const TMsgDlgButtons mbAbortRetryIgnore{mbAbort, mbRetry, mbIgnore};

// Shows Msg with the type's caption ("Warning", "Error", "Information",
// "Confirm"; the application's title for mtCustom) and the buttons (OK when
// the set is empty); returns the pressed button's modal result (mrOk, mrYes...),
// or mrCancel when the box was closed without one.
Integer MessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, Integer HelpCtx);
// Msg with an OK button, captioned with the application's title.
void ShowMessage(const String& Msg);
