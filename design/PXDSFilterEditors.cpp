// The DirectShow filter component's verb.
#include "design/PXDSFilterEditors.h"

#include "directshow/PXDSFilter.h"

// Adds one verb to the filter component's menu; the verb and Edit both open the editor of
// "FilterName" inside "Filter" through the lookup inherited from TFVNestedPropertyVerbEditor.
TPXDSFilterEditor::TPXDSFilterEditor(TComponent* AComponent, const Ref<IDesigner>& ADesigner)
    : TFVNestedPropertyVerbEditor(AComponent, ADesigner) {
  InitMenu();
  AddMenuItem("Select &DirectShow filter ...", [this] { Edit(); });
}

void TPXDSFilterEditor::Edit() { EditNestedProperty("Filter", "FilterName"); }

namespace PXDSFilterEditors {
void Register() {
  RegisterComponentEditor(&TPXDSCommonFilter::StaticClassInfo(), ComponentEditorClass<TPXDSFilterEditor>());
}
}  // namespace PXDSFilterEditors
