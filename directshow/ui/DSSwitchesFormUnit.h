// The capture input switches dialog: one check mark per selectable input of
// a TDSSwitches, "Use current channel" (the list is usable only while it is
// off) and "Link Related". Checking an input switches it on at once (which
// may switch others off: the marks follow the inputs); OK keeps the inputs
// as they are and takes "Use current channel" into UseCurrent; Cancel puts
// back every input's state and LinkRelated as they were when the dialog
// opened.
//
// Ownership: the form refers to the switches (not owned), which must outlive
// it; the caller frees the form. Threads: main thread only.
#pragma once

#include <vector>

#include "directshow/DSSources.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "rtl/UnitInit.h"

class TDSSwitchesForm : public TForm {
  FV_CLASS(TDSSwitchesForm, TForm)
  explicit TDSSwitchesForm(TComponent* AOwner) : TForm(AOwner) {}
  // The form without owner, filled from ASwitches.
  static TDSSwitchesForm* CreateEx(TDSSwitches* ASwitches);
  // Shows the form modally; true when it closed with OK.
  bool Execute();

  void CheckListBoxClick(TObject* Sender);
  void UseCurrentCheckBoxClick(TObject* Sender);
  void LinkCheckBoxClick(TObject* Sender);

  TCheckListBox* CheckListBox = nullptr;
  TPanel* Panel1 = nullptr;
  TCheckBox* UseCurrentCheckBox = nullptr;
  TCheckBox* LinkCheckBox = nullptr;
  TPanel* Panel2 = nullptr;
  TBitBtn* OKButton = nullptr;
  TBitBtn* CancelButton = nullptr;

private:
  // Every mark from its input's current state.
  void ShowStates();
  TDSSwitches* FSwitches = nullptr;
  bool FOldLinkRelated = true;
  std::vector<bool> FOldEnabled;  // each entry's state when the dialog opened
};

// The dialog over ASwitches; true when confirmed. Main thread only
// (EInvalidOperation otherwise).
bool DSExecuteSwitchesDialog(TDSSwitches* ASwitches);

extern const rtl::Unit DSSwitchesFormUnit;
