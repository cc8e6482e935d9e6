/*
 * Builds the name list of a modal chooser, preselects an entry, and reports what the user picked.
 * CreateEx passes its two flags through thread-local variables that the constructor takes, and
 * AfterConstruction turns them into the leading entries. Callers append their own names before
 * Execute, which does the matching and runs the dialog. QBExecuteDeviceListDialog wraps that whole
 * sequence, adding a hidden owner form that decides where the dialog appears.
 */
#include "signal/ui/QBDeviceListFormUnit.h"

#include "platform/win/WinApi.h"
#include "rtl/Scope.h"
#include "rtl/SysUtils.h"
#include "signal/streams/TRStreamTypes.h"

namespace {
// CreateEx's flags, handed to the constructor of the form being made.
thread_local bool tl_useNone = true;
thread_local bool tl_useDefault = true;
}  // namespace

// Taking each flag also puts it back to true, so a plain Create after a CreateEx gets both entries
// again.
TQBDeviceListForm::TQBDeviceListForm(TComponent* AOwner)
    : TForm(AOwner), FUseNone(std::exchange(tl_useNone, true)), FUseDefault(std::exchange(tl_useDefault, true)) {}

TQBDeviceListForm* TQBDeviceListForm::CreateEx(TComponent* AOwner, bool UseNone, bool UseDefault) {
  tl_useNone = UseNone;
  tl_useDefault = UseDefault;
  return Create<TQBDeviceListForm>(AOwner);
}

// The list is filled here and not in the constructor, where ListBox is still null. "None" goes in
// first, so with both flags "Default" has index 1 and the caller's names start at 2.
void TQBDeviceListForm::AfterConstruction() {
  TForm::AfterConstruction();
  ListBox->Items()->Clear();
  if (FUseNone)
    ListBox->Items()->Add("None");
  if (FUseDefault)
    ListBox->Items()->Add("Default");
}

bool TQBDeviceListForm::Execute(const String& DeviceName) {
  TStringList* items = ListBox->Items();
  // Fallback for a name that is not found: the first item, or -1 for an empty list.
  ListBox->SetItemIndex(items->Count() > 0 ? 0 : -1);
  const String wanted = UpperCase(DeviceName);
  for (Integer i = 0; i < items->Count(); ++i)
    if (UpperCase(items->Strings(i)) == wanted) {
      // With None, Default, Speakers and the name "speakers", this selects 2. Stopping at the
      // first hit makes the earlier of two equal names win.
      ListBox->SetItemIndex(i);
      break;
    }
  return ShowModal() == mrOk;
}

bool TQBDeviceListForm::Execute(const String& ACaption, const String& DeviceName) {
  SetCaption(ACaption);
  return Execute(DeviceName);
}

String TQBDeviceListForm::GetSelection() const {
  const Integer i = ListBox->ItemIndex();
  // An index of -1, as an empty list has, must not reach Strings.
  if (i < 0 || i >= ListBox->Items()->Count())
    return String();
  return ListBox->Items()->Strings(i);
}

// A nonzero modal result ends ShowModal, so Execute returns true just as for the OK button.
void TQBDeviceListForm::ListBoxDblClick(TObject* Sender) { SetModalResult(mrOk); }

FV_PUBLISHED(TQBDeviceListForm,
  .Field("Panel1", &TQBDeviceListForm::Panel1)
  .Field("Panel2", &TQBDeviceListForm::Panel2)
  .Field("OKButton", &TQBDeviceListForm::OKButton)
  .Field("CancelButton", &TQBDeviceListForm::CancelButton)
  .Field("ListBox", &TQBDeviceListForm::ListBox)
  .Method("ListBoxDblClick", &TQBDeviceListForm::ListBoxDblClick))

namespace {
void QBDeviceListFormInitialize() { RegisterClass(TQBDeviceListForm::StaticClassInfo()); }
}  // namespace

// constinit makes the compiler insist on a constant initialiser, so the record is complete before
// any dynamic initialisation runs.
constinit const rtl::Unit QBDeviceListFormUnit{"QBDeviceListFormUnit", &QBDeviceListFormInitialize, nullptr, {}};

bool QBExecuteDeviceListDialog(const std::vector<String>& ANames, const String& ACurrent, String& ASelection,
                               const String& ACaption, bool AResetPosition) {
  // Width 0 counts as never placed, so without a window to lie over the screen is used.
  Integer bounds[4] = {0, 0, 0, 0};
  return QBExecuteDeviceListDialog(ANames, ACurrent, ASelection, ACaption, AResetPosition, bounds);
}

bool QBExecuteDeviceListDialog(const std::vector<String>& ANames, const String& ACurrent, String& ASelection,
                               const String& ACaption, bool AResetPosition, Integer (&AFormBounds)[4]) {
  // The window is looked for before the form is made: a new form comes to
  // the front and would find itself.
  RECT r{};
  const HWND top = AResetPosition ? HWND() : GQBFindTopmost(Application()->Handle());
  // When no window is found, no reset is asked for and the width is positive, neither branch runs
  // and the caller's bounds stay as they are.
  if (top && GetWindowRect(top, &r)) {
    AFormBounds[0] = r.left;
    AFormBounds[1] = r.top;
    // SetBounds takes a size, not a corner: left 100 and right 500 give width 400.
    AFormBounds[2] = r.right - r.left;
    AFormBounds[3] = r.bottom - r.top;
  } else if (AResetPosition || AFormBounds[2] <= 0) {
    // Without a window to lie over (the thread shows none of the class
    // library's) and never placed, the screen: a form of no size at the
    // origin would put most of the dialog off the screen.
    AFormBounds[0] = 0;
    AFormBounds[1] = 0;
    AFormBounds[2] = Screen()->Width();
    AFormBounds[3] = Screen()->Height();
  }
  TForm* anchor = TCustomForm::CreateNew<TForm>(nullptr);
  rtl::ScopeExit freeAnchor([anchor] { anchor->Free(); });
  anchor->SetBounds(AFormBounds[0], AFormBounds[1], AFormBounds[2], AFormBounds[3]);
  TQBDeviceListForm* dialog = TQBDeviceListForm::CreateEx(anchor, false, false);
  // Scope exits run in reverse order, so the dialog goes before the anchor that owns it. The other
  // way round, the anchor would free the dialog first and this Free would hit a dead object.
  rtl::ScopeExit freeDialog([dialog] { dialog->Free(); });
  for (const String& n : ANames)
    dialog->ListBox->Items()->Add(n);
  if (!(ACaption.empty() ? dialog->Execute(ACurrent) : dialog->Execute(ACaption, ACurrent)))
    return false;
  // Reached on OK only; after a cancel ASelection keeps its old value, though AFormBounds may
  // already have changed.
  ASelection = dialog->GetSelection();
  return true;
}
