/*
 * Connects the resize engine to the image library: init passes it a lookup by name, and the
 * finalizer calls its Finalize.
 */
#include "signal/primitives/TRResizeBinding.h"

#include "signal/primitives/QBIPPILoader.h"

namespace {
void* LookupImage(const char* name) { return GetIPPIProcAddress(name); }
void Init() { TRResizeDispatcher::Initialize(&LookupImage); }
void Fini() { TRResizeDispatcher::Finalize(); }
}  // namespace

constinit const rtl::Unit TRResizeDispatcherUnit{"TRResizeDispatcher", &Init, &Fini, {&QBIPPILoaderUnit}};
