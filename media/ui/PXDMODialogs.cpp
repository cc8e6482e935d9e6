/*
 * Connects the DMO host to its modal chooser. Starting the unit remembers the callback installed
 * before and puts the dialog function in its place; ending the unit restores the remembered one,
 * both under the same mutex. Each showing starts from the form place kept in the host.
 */
#include "media/ui/PXDMODialogs.h"

#include <mutex>
#include <utility>

#include "rtl/Messages.h"
#include "signal/ui/QBDeviceListFormUnit.h"

namespace {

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

bool PXDMOExecuteSelectDialog(TPXDMOFilter* AHost, bool AResetPosition, const std::vector<String>& ANames,
                              const String& ACurrent, String& ASelected) {
  if (!rtl::IsMainThread())
    throw EInvalidOperation("Cannot show the DMO selection outside the main thread");
  // The host's hidden form stays where the last dialog left it unless the
  // reset or a window of the thread places it.
  TPXDMOFilter::TFormPlace& place = AHost->FormPlace();
  // The dialog gets the bounds as an in-out array. They are stored back after a cancel too, so the
  // next showing without a reset starts from there.
  Integer bounds[4] = {place.Left, place.Top, place.Width, place.Height};
  const bool chosen = QBExecuteDeviceListDialog(ANames, ACurrent, ASelected, "DMO Filters", AResetPosition, bounds);
  place = {bounds[0], bounds[1], bounds[2], bounds[3]};
  return chosen;
}

constinit const rtl::Unit PXDMODialogsUnit{"PXDMODialogs", &PXDMODialogsInitialize, &PXDMODialogsFinalize,
                                           {&QBDeviceListFormUnit}};
