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
#include "platform/vcl/Graphics.h"
#include "rtl/Messages.h"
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

// A window that offers to host the graph's video window. The graph owner
// holds the host through this interface while the host is the video owner;
// every call comes on the main thread.
struct IDSPreviewDock : IInterface {
  FV_IID("{5795D6BE-F13B-4EA0-8ED9-E51C349ED3C0}");
  // The rectangle, in the host's client coordinates, the video fills.
  virtual void GetDockBounds(Integer& Left, Integer& Top, Integer& Width, Integer& Height) = 0;
  // The Visible flag and size the owner was asked to show the video with.
  virtual void SetDockVisible(bool Visible, TSize Size) = 0;
  // The host's window, which becomes the video window's owner.
  virtual HWND GetDockHandle() = 0;
  // A message of the owner's hidden window, handled as the host's own.
  virtual void DrainMessage(TMessage& Message) = 0;
};
