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

bool PXDMOExecuteSelectDialog(TPXDMOFilter*, bool AResetPosition, const std::vector<String>& ANames,
                              const String& ACurrent, String& ASelected) {
  if (!rtl::IsMainThread())
    throw EInvalidOperation("Cannot show the DMO selection outside the main thread");
  return QBExecuteDeviceListDialog(ANames, ACurrent, ASelected, "DMO Filters", AResetPosition);
}

constinit const rtl::Unit PXDMODialogsUnit{"PXDMODialogs", &PXDMODialogsInitialize, &PXDMODialogsFinalize,
                                           {&QBDeviceListFormUnit}};
