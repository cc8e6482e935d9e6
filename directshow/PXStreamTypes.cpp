/*
 * Builds the two pins of the graph link and registers their stream type under a readable name.
 * Each constructor adds that type with its base class's NotificationHandler, so operations
 * submitted under the type's IID arrive there.
 */
#include "directshow/PXStreamTypes.h"

TCVPXGraphSourcePin::TCVPXGraphSourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock,
                                         const Ref<ICVLock>& AInputOwnerLock, TTROperationEvent AOperationEvent)
    : TTRCVSourcePin(AOwner, AOwnerLock, AInputOwnerLock, std::move(AOperationEvent), -1) {
  AddType(ICVPXGraphStream::IID, TCVSubmit::Of<&TTRCVSourcePin::NotificationHandler>(this));
}

TCVPXGraphSinkPin::TCVPXGraphSinkPin(TComponent* AOwner, const Ref<ICVLock>& ALock,
                                     TCVPinDispatchEvent AOnPinDispatch)
    : TTRCVSinkPin(AOwner, ALock, {}, std::move(AOnPinDispatch)) {
  AddType(ICVPXGraphStream::IID, TCVSubmit::Of<&TTRCVSinkPin::NotificationHandler>(this));
}

FV_PUBLISHED(TCVPXGraphSourcePin)
FV_PUBLISHED(TCVPXGraphSinkPin)

namespace {
// Named in the unit record below, which lists TRStreamTypesUnit beside it.
void Init() { CVRegisterStream(ICVPXGraphStream::IID, "DirectShow Graph synchronization"); }
}  // namespace

constinit const rtl::Unit PXStreamTypesUnit{"PXStreamTypes", &Init, nullptr, {&TRStreamTypesUnit}};
