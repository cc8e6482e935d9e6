// A design package that registers an editor of its own code and names of
// event types: whoever shows one of its editors must let it go when the
// package unloads, and the names go with it.
#include "platform/designer/DesignEditors.h"
#include "platform/designer/DesignPackages.h"

#include <typeinfo>

namespace {
bool gDsnEditorsStarted = false;
void DsnEditorsInit() { gDsnEditorsStarted = true; }
void DsnEditorsFini() { gDsnEditorsStarted = false; }

struct TDsnPackageThing;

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
  // Names of event types: one of the package's own signature, one of the
  // program's.
  RegisterMethodTypeName(typeid(void(TDsnPackageThing*)), "TDsnPackageThingEvent");
  RegisterMethodTypeName<TNotifyEvent>("TDsnPackageNotify");
}
