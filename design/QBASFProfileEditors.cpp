// Editors of the Windows Media profile and of the broadcast component.
#include "design/QBASFProfileEditors.h"

#include <memory>

#include "media/PXASFProfile.h"
#include "media/PXWMFBaseComponent.h"
#include "platform/vcl/Dialogs.h"

namespace {

// Chooses a profile file in an open-file dialog, and lets a component's verb reach a dialog that
// belongs to a nested property. The verb calls EditNestedProperty, which lists the rows under the
// outer property and runs Edit on the one found; for the broadcast component that is the file name
// editor. This function holds the one dialog factory that all those editors share.
TQBASFProfileDialogFactory& QBASFProfileDialogFactory() {
  static TQBASFProfileDialogFactory factory;
  return factory;
}

}  // namespace

extern "C" void QBASFSetProfileDialogFactory(const TQBASFProfileDialogFactory* Factory,
                                             TQBASFProfileDialogFactory* Previous) {
  TQBASFProfileDialogFactory old = std::move(QBASFProfileDialogFactory());
  // Factory is copied before Previous is written, so one object may be passed as both and is then
  // swapped with the installed factory. Null restores the TOpenDialog default.
  QBASFProfileDialogFactory() = Factory ? *Factory : TQBASFProfileDialogFactory();
  if (Previous)
    *Previous = std::move(old);
}

void TQBASFProfileFileNameEdit::Edit() {
  const TQBASFProfileDialogFactory& factory = QBASFProfileDialogFactory();
  std::unique_ptr<TOpenDialog, TObjectFree> dialog(factory ? factory() : Create<TOpenDialog>(nullptr));
  if (!dialog)
    return;
  dialog->DefaultExt = GetDefaultExtension();
  dialog->Filter = GetFilter();
  // A cancelled dialog leaves the file name as it was.
  if (dialog->Execute())
    SetValue(dialog->FileName);
}

void TFVNestedPropertyVerbEditor::EditNestedProperty(const String& AOuter, const String& AInner) {
  Ref<IProperty> outer;
  if (!GetIProperty(Component(), tkAny, outer, AOuter))
    return;
  // Clearing this first keeps a match from an earlier call from being edited when the name is not
  // found now.
  FFoundProperty = nullptr;
  FFindName = AInner;
  outer->GetProperties([this](const Ref<IProperty>& p) { AGetPropProc(p); });
  // The match moves to a local, so this editor no longer holds it while its dialog is open.
  Ref<IProperty> inner = std::move(FFoundProperty);
  FFoundProperty = nullptr;
  if (inner)
    inner->Edit();
}

TPXASFBroadcastComponentEditor::TPXASFBroadcastComponentEditor(TComponent* AComponent,
                                                               const Ref<IDesigner>& ADesigner)
    : TFVNestedPropertyVerbEditor(AComponent, ADesigner) {
  InitMenu();
  AddMenuItem("Select ASF &Profile ...", [this] { Edit(); });
}

void TPXASFBroadcastComponentEditor::Edit() { EditNestedProperty("Profile", "FileName"); }

namespace QBASFProfileEditors {
void Register() {
  RegisterPropertyEditor(TypeInfoOf<String>(), &TPXASFProfile::StaticClassInfo(), "FileName",
                         PropertyEditorClass<TQBASFProfileFileNameEdit>());
  RegisterComponentEditor(&TPXASFBaseBroadcast::StaticClassInfo(),
                          ComponentEditorClass<TPXASFBroadcastComponentEditor>());
}
}  // namespace QBASFProfileEditors
