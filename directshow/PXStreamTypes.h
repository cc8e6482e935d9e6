// The graph link: how the owner of a filter graph tells views that its graph
// was built, rebuilt or destroyed. Only notify operations travel on it:
//  - TCVPXGraphChangeOperation, sent after every build or teardown, carries
//    the owner in Graph; a receiver re-reads filters and pins from it;
//  - TCVStopOperation, sent once when the owner ends; a receiver forgets it.
// The source pin keeps no operation for sinks that link later.
//
// Operations travel on the thread that calls Notify (the owner's main thread).
// The operations hold the owner without a reference; it outlives them while
// it sends, and a receiver drops it on the stop.
#pragma once

#include "pins/CVStdOperations.h"
#include "rtl/Classes.h"
#include "signal/streams/TRStreamTypes.h"

extern const rtl::Unit PXStreamTypesUnit;

// The data type both graph pins list; no methods of its own.
struct ICVPXGraphStream : ICVStream {
  FV_IID("{3E151076-1292-4D90-ABDD-C53040C95ABC}");
};

class TCVPXGraphOperation : public TCVNotifyOperation {
public:
  explicit TCVPXGraphOperation(TPersistent* AGraph) : FGraph(AGraph) {}
  TPersistent* Graph() const noexcept { return FGraph; }

private:
  TPersistent* const FGraph;
};

// The graph of Graph has changed; recognised by its class.
class TCVPXGraphChangeOperation : public TCVPXGraphOperation {
public:
  using TCVPXGraphOperation::TCVPXGraphOperation;
};

class TCVPXGraphSourcePin : public TTRCVSourcePin {
  FV_CLASS(TCVPXGraphSourcePin, TTRCVSourcePin)
  TCVPXGraphSourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, const Ref<ICVLock>& AInputOwnerLock,
                      TTROperationEvent AOperationEvent);

protected:
  bool ImplementsTyped(const GUID& ID) const override { return ID == ICVPXGraphStream::IID; }
};

class TCVPXGraphSinkPin : public TTRCVSinkPin {
  FV_CLASS(TCVPXGraphSinkPin, TTRCVSinkPin)
  TCVPXGraphSinkPin(TComponent* AOwner, const Ref<ICVLock>& ALock, TCVPinDispatchEvent AOnPinDispatch);
  // Every operation goes to the dispatch handler given at construction.
  TCVNotifyResult DispatchData(PDataTypeID DataTypeID, const OpRef& Operation, TCVNotifyState State) override {
    return DispatchOther(DataTypeID, Operation, State);
  }

protected:
  bool ImplementsTyped(const GUID& ID) const override { return ID == ICVPXGraphStream::IID; }
};
