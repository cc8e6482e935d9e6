// A design package whose registration fails half-way: what it registered and
// started must be undone by the loader.
#include "platform/designer/DesignEditors.h"
#include "platform/designer/DesignPackages.h"
#include "platform/designer/DesignResources.h"

namespace {
const unsigned char kDsnFailingData[] = {0};
void DsnFailingInit() { designer::RegisterBitmapResource("DsnTestFailing", "STARTED", kDsnFailingData, 1); }
void DsnFailingFini() { designer::UnregisterResources("DsnTestFailing"); }
}  // namespace

FV_DESIGN_PACKAGE(DsnFailingInit, DsnFailingFini)

extern "C" __attribute__((visibility("default"))) void Register() {
  RegisterPropertyEditor(TypeInfoOf<Integer>(), nullptr, "", PropertyEditorClass<TIntegerProperty>());
  throw EPropertyError("the registration broke");
}
