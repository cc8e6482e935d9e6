// The dialog for choosing a device or a filter by name from a list.
//
// The caller makes the form (Create: the list holds "None" and "Default";
// CreateEx: either, both or neither), appends its names to ListBox->Items(),
// calls Execute with the current name and, when Execute returns true, reads
// GetSelection; then it frees the form. Main thread only.
#pragma once

#include "platform/vcl/Buttons.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "rtl/UnitInit.h"

#include <vector>

class TQBDeviceListForm : public TForm {
  FV_CLASS(TQBDeviceListForm, TForm)
  explicit TQBDeviceListForm(TComponent* AOwner);
  // A form whose list starts with "None" if UseNone, then "Default" if UseDefault.
  static TQBDeviceListForm* CreateEx(TComponent* AOwner, bool UseNone, bool UseDefault);
  void AfterConstruction() override;

  // Selects the first item, then the first one equal to DeviceName without
  // regard to case (nothing when the list is empty), shows the dialog
  // modally and returns whether it was closed with OK.
  bool Execute(const String& DeviceName);
  bool Execute(const String& ACaption, const String& DeviceName);
  // The selected item's text; "" when nothing is selected.
  String GetSelection() const;
  // Double-clicking the list chooses the item: OK.
  void ListBoxDblClick(TObject* Sender);

  TPanel* Panel1 = nullptr;
  TPanel* Panel2 = nullptr;
  TBitBtn* OKButton = nullptr;
  TBitBtn* CancelButton = nullptr;
  TListBox* ListBox = nullptr;

private:
  bool FUseNone = true;
  bool FUseDefault = true;
};

// Lets the user choose one of ANames (no "None" or "Default"), starting on
// ACurrent, in the dialog captioned ACaption (its own caption when empty).
// A hidden form owns the dialog, which centres itself on it: the form lies
// over this thread's topmost window, or over the whole screen when
// AResetPosition or when the thread shows no window of the class library.
// True, with ASelection, when closed with OK. Main thread.
bool QBExecuteDeviceListDialog(const std::vector<String>& ANames, const String& ACurrent, String& ASelection,
                               const String& ACaption = String(), bool AResetPosition = false);
// As above, for a caller that keeps its hidden form between dialogs: the
// form lies at AFormBounds (left, top, width, height) unless
// AResetPosition (the screen) or a window of the thread (that window's
// rectangle) places it again; a form never placed (width 0) takes the
// screen. AFormBounds gets where the form lay.
bool QBExecuteDeviceListDialog(const std::vector<String>& ANames, const String& ACurrent, String& ASelection,
                               const String& ACaption, bool AResetPosition, Integer (&AFormBounds)[4]);

extern const rtl::Unit QBDeviceListFormUnit;
