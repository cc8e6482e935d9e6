/*
 * Edits a set of capture inputs while its window is open. CreateEx records the old states and
 * fills the controls, the click handlers write straight through to the switches, and Execute
 * either keeps the result or writes the recorded states back. List row, switch index and entry of
 * FOldEnabled must stay aligned, since the same number addresses all three. The use-current box is
 * the exception: it only enables or disables the list until OK stores it.
 */
#include "directshow/ui/DSSwitchesFormUnit.h"

#include "rtl/Scope.h"

TDSSwitchesForm* TDSSwitchesForm::CreateEx(TDSSwitches* ASwitches) {
  TDSSwitchesForm* form = Create<TDSSwitchesForm>(nullptr);
  try {
    // Set before any control is touched, because the list and link handlers do nothing while it is
    // null.
    form->FSwitches = ASwitches;
    const Integer n = ASwitches->GetCount();
    for (Integer i = 0; i < n; ++i) {
      TGZDSCaptureSource* source = ASwitches->GetItem(i);
      const bool enabled = source->GetEnabled();
      form->CheckListBox->Items()->Add(source->Name());
      form->CheckListBox->SetChecked(i, enabled);
      form->FOldEnabled.push_back(enabled);
    }
    // Recorded before the link box is set, since that box's handler writes the same property.
    form->FOldLinkRelated = ASwitches->GetLinkRelated();
    form->UseCurrentCheckBox->SetChecked(ASwitches->UseCurrent());
    form->LinkCheckBox->SetChecked(ASwitches->GetLinkRelated());
    // The list follows the box even when setting it changed nothing.
    form->UseCurrentCheckBoxClick(form->UseCurrentCheckBox);
  } catch (...) {
    form->Free();
    throw;
  }
  return form;
}

bool TDSSwitchesForm::Execute() {
  if (ShowModal() == mrOk) {
    // The inputs and the link setting were already applied by the clicks, so this is the only
    // value left to store.
    FSwitches->SetUseCurrent(UseCurrentCheckBox->Checked());
    return true;
  }
  // The link setting goes back first, so that the inputs below are switched under the rule that
  // held when the dialog opened.
  FSwitches->SetLinkRelated(FOldLinkRelated);
  // The smaller count guards both sides in case the number of inputs changed while the dialog was
  // up.
  const Integer n = std::min<Integer>(FSwitches->GetCount(), static_cast<Integer>(FOldEnabled.size()));
  // Example with one input on at a time: recorded true, false, false with the third now on.
  // Enabling the first turns the third off, and the two false entries leave it that way.
  for (Integer i = 0; i < n; ++i)
    FSwitches->GetItem(i)->SetEnabled(FOldEnabled[static_cast<std::size_t>(i)]);
  return false;
}

void TDSSwitchesForm::ShowStates() {
  const Integer n = std::min(FSwitches->GetCount(), CheckListBox->Count());
  for (Integer i = 0; i < n; ++i)
    CheckListBox->SetChecked(i, FSwitches->GetItem(i)->GetEnabled());
}

void TDSSwitchesForm::CheckListBoxClick(TObject*) {
  if (!FSwitches)
    return;
  const Integer i = CheckListBox->ItemIndex();
  // With no row selected the index is negative and no input is changed.
  if (i >= 0 && i < FSwitches->GetCount() && i < CheckListBox->Count())
    FSwitches->GetItem(i)->SetEnabled(CheckListBox->Checked(i));
  // Every mark is read back from its input, because switching one on may have turned another off
  // or may not have taken effect.
  ShowStates();
}

void TDSSwitchesForm::UseCurrentCheckBoxClick(TObject*) { CheckListBox->SetEnabled(!UseCurrentCheckBox->Checked()); }

void TDSSwitchesForm::LinkCheckBoxClick(TObject*) {
  if (!FSwitches)
    return;
  FSwitches->SetLinkRelated(LinkCheckBox->Checked());
  // Routed again under the new setting.
  for (Integer i = 0; i < FSwitches->GetCount(); ++i) {
    TGZDSCaptureSource* source = FSwitches->GetItem(i);
    // Writing back the same value looks idle, but it makes the input apply its state again with
    // the new link setting.
    source->SetEnabled(source->GetEnabled());
  }
}

FV_PUBLISHED(TDSSwitchesForm,
  .Field("CheckListBox", &TDSSwitchesForm::CheckListBox)
  .Field("Panel1", &TDSSwitchesForm::Panel1)
  .Field("UseCurrentCheckBox", &TDSSwitchesForm::UseCurrentCheckBox)
  .Field("LinkCheckBox", &TDSSwitchesForm::LinkCheckBox)
  .Field("Panel2", &TDSSwitchesForm::Panel2)
  .Field("OKButton", &TDSSwitchesForm::OKButton)
  .Field("CancelButton", &TDSSwitchesForm::CancelButton)
  .Method("CheckListBoxClick", &TDSSwitchesForm::CheckListBoxClick)
  .Method("UseCurrentCheckBoxClick", &TDSSwitchesForm::UseCurrentCheckBoxClick)
  .Method("LinkCheckBoxClick", &TDSSwitchesForm::LinkCheckBoxClick))

bool DSExecuteSwitchesDialog(TDSSwitches* ASwitches) {
  if (!rtl::IsMainThread())
    throw EInvalidOperation("Cannot show the switches dialog outside the main thread");
  // No switches gives the same answer as Cancel. This comes after the thread check, so a wrong
  // thread raises even with a null argument.
  if (!ASwitches)
    return false;
  TDSSwitchesForm* form = TDSSwitchesForm::CreateEx(ASwitches);
  rtl::ScopeExit freeForm([form] { form->Free(); });
  return form->Execute();
}

namespace {
void DSSwitchesFormInitialize() { RegisterClass(TDSSwitchesForm::StaticClassInfo()); }
}  // namespace

constinit const rtl::Unit DSSwitchesFormUnit{"DSSwitchesFormUnit", &DSSwitchesFormInitialize, nullptr, {}};
