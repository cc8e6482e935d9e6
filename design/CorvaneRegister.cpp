// The pin framework's design package: its services are its units; it
// registers no component and no editor of its own.
#include "platform/designer/DesignPackages.h"

namespace {
void CorvaneDsnInit() {}
void CorvaneDsnFini() {}
}  // namespace

FV_DESIGN_PACKAGE(CorvaneDsnInit, CorvaneDsnFini)

extern "C" __attribute__((visibility("default"))) void Register() {}
