// The DirectShow filter component's verb (unit PXDSFilterEditors of
// FonvelBasicDsn): "Select &DirectShow filter ..." opens the filter
// selection dialog of its "Filter" property's "FilterName".
#pragma once

#include "design/QBASFProfileEditors.h"

class TPXDSFilterEditor : public TFVNestedPropertyVerbEditor {
public:
  TPXDSFilterEditor(TComponent* AComponent, const Ref<IDesigner>& ADesigner);
  void Edit() override;
};

namespace PXDSFilterEditors {
void Register();
}
