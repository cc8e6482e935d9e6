#include "media/ui/PXDMODialogs.h"

#include <mutex>
#include <utility>

#include "platform/vcl/Forms.h"
#include "rtl/Scope.h"
#include "signal/streams/TRStreamTypes.h"
#include "signal/ui/QBDeviceListFormUnit.h"

namespace {

void PXDMOPlaceHiddenForm(TForm* AForm, bool AReset) {
  if (AReset) {
    AForm->SetBounds(0, 0, Screen()->Width(), Screen()->Height());
    return;
  }
  if (!Screen()->ActiveForm())
    return;
  RECT r{};
  const HWND top = GQBFindTopmost(AForm->Handle());
  if (top && GetWindowRect(top, &r))
    AForm->SetBounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

std::mutex gPXDMOPreviousMutex;
TPXDMOSelectDialog gPXDMOPrevious = nullptr;  // with gPXDMOPreviousMutex

void PXDMODialogsInitialize() {
  std::lock_guard g(gPXDMOPreviousMutex);
  gPXDMOPrevious = PXDMOSetSelectDialog(&PXDMOExecuteSelectDialog);
}

void PXDMODialogsFinalize() {
  std::lock_guard g(gPXDMOPreviousMutex);
  PXDMOSetSelectDialog(std::exchange(gPXDMOPrevious, nullptr));
}

}  // namespace

bool PXDMOExecuteSelectDialog(TPXDMOFilter*, bool AResetPosition, const std::vector<String>& ANames,
                              const String& ACurrent, String& ASelected) {
  if (!rtl::IsMainThread())
    throw EInvalidOperation("Cannot show the DMO selection outside the main thread");
  TForm* hidden = TCustomForm::CreateNew<TForm>(nullptr);
  rtl::ScopeExit freeHidden([hidden] { hidden->Free(); });
  PXDMOPlaceHiddenForm(hidden, AResetPosition);
  TQBDeviceListForm* dialog = TQBDeviceListForm::CreateEx(hidden, false, false);
  rtl::ScopeExit freeDialog([dialog] { dialog->Free(); });
  for (const String& n : ANames)
    dialog->ListBox->Items()->Add(n);
  if (!dialog->Execute("DMO Filters", ACurrent))
    return false;
  ASelected = dialog->GetSelection();
  return true;
}

constinit const rtl::Unit PXDMODialogsUnit{"PXDMODialogs", &PXDMODialogsInitialize, &PXDMODialogsFinalize,
                                           {&QBDeviceListFormUnit}};
