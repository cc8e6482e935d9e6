// A design package whose only registration is an editor of its own code:
// whoever shows one of its editors must let it go when the package unloads.
#include "platform/designer/DesignEditors.h"
#include "platform/designer/DesignPackages.h"

namespace {
bool gDsnEditorsStarted = false;
void DsnEditorsInit() { gDsnEditorsStarted = true; }
void DsnEditorsFini() { gDsnEditorsStarted = false; }

class TDsnPackageEditor : public TIntegerProperty {
public:
  using TIntegerProperty::TIntegerProperty;
  String GetValue() override {
    if (!gDsnEditorsStarted)
      throw EPropertyError("the package's editor ran after its package ended");
    return "from the package";
  }
};
}  // namespace

FV_DESIGN_PACKAGE(DsnEditorsInit, DsnEditorsFini)

extern "C" __attribute__((visibility("default"))) void Register() {
  RegisterPropertyEditor(TypeInfoOf<Integer>(), nullptr, "Count", PropertyEditorClass<TDsnPackageEditor>());
}
