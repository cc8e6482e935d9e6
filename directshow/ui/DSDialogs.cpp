/*
 * Builds the property frame window and installs four dialog functions in the DirectShow
 * components' hooks. Starting the unit stores each hook's former value in a global, and ending it
 * hands those values back, both under one mutex. Two of the dialogs come from the form units, the
 * device choice is a thin adapter over the audio device dialog, and the property frame is
 * assembled here in code. The form units are named as dependencies of this unit because its hooks
 * point to dialogs whose form classes they register.
 */
#include "directshow/ui/DSDialogs.h"

#include <mutex>
#include <utility>

#include "audio/ui/FVAudioDialogs.h"
#include "directshow/DSBaseClassNames.h"
#include "directshow/ui/DSFilterSelectFormUnit.h"
#include "directshow/ui/DSSwitchesFormUnit.h"
#include "signal/ui/QBDeviceListFormUnit.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "rtl/Scope.h"

namespace {

bool ExecuteDeviceSelect(TComponent*, const std::vector<String>& ANames, const String& ACurrent, String& ASelected) {
  TStringList* names = Create<TStringList>();
  // The guard frees the list on every way out, including an exception from the dialog.
  rtl::ScopeExit freeNames([names] { names->Free(); });
  for (const String& n : ANames)
    names->Add(n);
  return FVExecuteDeviceSelectDialog(*names, ACurrent, ASelected);
}

// The object's filter name, "" when it is no filter or has none.
String FilterName(IInterface* AObject) {
  Ref<IBaseFilter> filter;
  FILTER_INFO info{};
  if (!AObject || AObject->QueryInterface(IBaseFilter::IID, reinterpret_cast<void**>(filter.out())) != S_OK ||
      !filter || filter->QueryFilterInfo(&info) != S_OK)
    return String();
  // QueryFilterInfo hands out the graph pointer with a reference added, so it must be released
  // here or the graph would never be freed.
  if (info.pGraph)
    info.pGraph->_Release();
  std::size_t n = 0;
  // The bound keeps the scan inside the array when the name fills it without a terminating null.
  while (n < MAX_FILTER_NAME && info.achName[n])
    ++n;
  return com::FromWide(info.achName, n);
}

}  // namespace

void DSShowPropertyFrame(TComponent* AParent, IInterface* AObject, const CAUUID& APages) {
  if (!rtl::IsMainThread())
    throw EInvalidOperation("Cannot show property pages outside the main thread");
  // The cast gives null when AParent is null or not a form, and the frame is then created without
  // an owner.
  TForm* form = TCustomForm::CreateNew<TForm>(dynamic_cast<TCustomForm*>(AParent));
  // The controls below are created with the form as owner, so this guard covers them too if a
  // later step throws.
  rtl::ScopeExit freeForm([form] { form->Free(); });
  form->SetName("DSPropertyFrame");
  const String name = FilterName(AObject);
  form->SetCaption(name.empty() ? String("Properties") : name + " Properties");
  form->Position = poOwnerFormCenter;
  form->SetClientWidth(320);
  form->SetClientHeight(260);
  TPanel* bar = Create<TPanel>(form);
  bar->SetName("ButtonPanel");
  bar->SetParent(form);
  bar->SetBevelOuter(bvNone);
  bar->SetHeight(41);
  bar->SetAlign(alBottom);
  bar->SetCaption("");
  TBitBtn* ok = Create<TBitBtn>(form);
  ok->SetName("OKButton");
  ok->SetParent(bar);
  ok->SetKind(bkOK);
  // 237 + 75 = 312 leaves 8 pixels to the right in the 320-pixel client width; 8 + 25 = 33 leaves
  // 8 below in the 41-pixel bar.
  ok->SetBounds(237, 8, 75, 25);
  ok->SetAnchors({akTop, akRight});
  TPageControl* pages = Create<TPageControl>(form);
  pages->SetName("Pages");
  pages->SetParent(form);
  pages->SetAlign(alClient);
  TStringList* interfaces = Create<TStringList>();
  rtl::ScopeExit freeNames([interfaces] { interfaces->Free(); });
  // The names are gathered once, and each page below repeats the same list. Without an object the
  // pages show only the heading.
  if (AObject)
    DSGetInterfaceNames(AObject, interfaces);
  // A count that comes with a null array shows no pages. The array is only read here and stays the
  // caller's to free.
  for (ULONG i = 0; i < APages.cElems && APages.pElems; ++i) {
    TTabSheet* sheet = Create<TTabSheet>(form);
    sheet->SetParent(pages);
    sheet->SetCaption(GUIDToString(APages.pElems[i]));
    TTreeView* list = Create<TTreeView>(form);
    list->SetParent(sheet);
    list->SetAlign(alClient);
    list->ReadOnly = true;
    TTreeNode* root = list->Items()->Add(nullptr, "Known Interfaces");
    for (Integer j = 0; j < interfaces->Count(); ++j)
      list->Items()->AddChild(root, interfaces->Strings(j));
    root->Expand(false);
  }
  form->ShowModal();
}

namespace {

std::mutex gPreviousMutex;
TDSFilterSelectDialog gPreviousFilter;  // with gPreviousMutex
TDSDeviceSelectDialog gPreviousDevice;
TDSSwitchesDialog gPreviousSwitches;
TDSPropertyFrame gPreviousFrame;

void DSDialogsInitialize() {
  std::lock_guard g(gPreviousMutex);
  // Each setter returns the function installed before, which must be kept so that the unit's end
  // can put it back.
  gPreviousFilter = DSSetFilterSelectDialog(&DSExecuteFilterSelectDialog);
  gPreviousDevice = DSSetDeviceSelectDialog(&ExecuteDeviceSelect);
  gPreviousSwitches = DSSetSwitchesDialog(&DSExecuteSwitchesDialog);
  gPreviousFrame = DSSetPropertyFrame(&DSShowPropertyFrame);
}

void DSDialogsFinalize() {
  std::lock_guard g(gPreviousMutex);
  // The exchange empties the saved value while handing it back, so no old function pointer stays
  // in the globals after the unit has ended.
  DSSetFilterSelectDialog(std::exchange(gPreviousFilter, nullptr));
  DSSetDeviceSelectDialog(std::exchange(gPreviousDevice, nullptr));
  DSSetSwitchesDialog(std::exchange(gPreviousSwitches, nullptr));
  DSSetPropertyFrame(std::exchange(gPreviousFrame, nullptr));
}

}  // namespace

constinit const rtl::Unit DSDialogsUnit{"DSDialogs", &DSDialogsInitialize, &DSDialogsFinalize,
                                        {&DSFilterSelectFormUnit, &DSSwitchesFormUnit, &QBDeviceListFormUnit}};
