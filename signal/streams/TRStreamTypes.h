// The buffer stream types of the signal line: their stream interfaces, the
// send function they share, the operations that carry a buffer or a sample
// rate, and a table of element sizes and buffer makers per data type.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "pins/CVStdOperations.h"
#include "pins/CVStdTypes.h"
#include "rtl/Messages.h"
#include "rtl/UnitInit.h"
#include "signal/buffers/TRSimpleDataBuffer.h"

// ------------------------------------------------------- stream interfaces
// What every signal pin implements to receive; not itself a stream type.
CV_STREAM_INTERFACE(ICVTRGenericStream, ICVDataStream, "{20ACBC6D-DA0D-4359-8C78-CE0067D009A0}");
CV_STREAM_INTERFACE(ICVTRChannelStream, ICVTRGenericStream, "{DB6DD866-611D-4DC4-B46F-459CF8F02ECD}");
CV_STREAM_INTERFACE(ICVTRBinaryStream, ICVTRChannelStream, "{BD807B57-05AE-44E0-A99F-3D9BAD83395E}");
CV_STREAM_INTERFACE(ICVTRRealStream, ICVTRChannelStream, "{58041272-EF20-4696-87E6-9EE46ABFBD89}");
CV_STREAM_INTERFACE(ICVTRIntegerStream, ICVTRChannelStream, "{473B965F-AB43-4493-B9E3-BEE9CF0803D4}");
CV_STREAM_INTERFACE(ICVTRComplexStream, ICVTRChannelStream, "{BD797143-D7C6-4033-B686-9ABA658346CF}");
CV_STREAM_INTERFACE(ICVTRStringStream, ICVTRChannelStream, "{939000AB-3C12-4A1D-89B5-33DA284E4929}");
CV_STREAM_INTERFACE(ICVTRRealMatrixStream, ICVTRChannelStream, "{3A3BA3E1-0184-41DA-AA08-5412DD5F2B83}");

// Data type IDs without an interface of their own.
inline constexpr GUID TRUniversalBufferStreamID = GUID::Literal("{949B7FD0-421F-4F1B-B8D2-87969D3E66E0}");
inline constexpr GUID TRPairedBuffersStreamID = GUID::Literal("{F4D70F89-B478-4D08-990F-AD03759D0E31}");
inline constexpr GUID TRUserControlStreamID = GUID::Literal("{9E7972F6-919B-491D-A094-18722B974429}");

// --------------------------------------------------------------- operations
// The buffer a supplied-buffer operation carries: a handle of the
// operation's own on the sender's data (the data is shared, not copied), so
// a receiver keeps the data for as long as it keeps the operation, and a
// receiver that writes through it moves that handle, not the sender's, to
// data of its own.
//
// A source pin's send makes that handle only when it is asked for: the
// operation starts out lending the sender's handle (TCVLentBuffer), which a
// receiver may read through ReadBuffer while its delivery runs. Whatever
// asks for the handle itself (get, ->, the conversion) gets the operation's
// own, made once on first use; the send makes it before it returns when a
// receiver kept the operation, so the sender may change its handle again.
// Thread-safe: receivers on several threads may ask at once.
struct TCVLentBuffer {};

class TCVCarriedBuffer {
public:
  explicit TCVCarriedBuffer(const Ref<ITRData>& ABuffer)
      : FOwn(ABuffer ? ABuffer->MakeCopy() : Ref<ITRData>()), FOwnRead(FOwn.get()), FState(kMade) {}
  TCVCarriedBuffer(TCVLentBuffer, ITRData* ASenderBuffer)
      : FLent(ASenderBuffer), FState(ASenderBuffer ? kLent : kMade) {}
  TCVCarriedBuffer(const TCVCarriedBuffer&) = delete;
  TCVCarriedBuffer& operator=(const TCVCarriedBuffer&) = delete;

  // The operation's own handle (null when nothing was sent).
  const Ref<ITRData>& Own() const {
    if (FState.load(std::memory_order_acquire) != kMade) [[unlikely]]
      MakeOwn();
    return FOwn;
  }
  operator const Ref<ITRData>&() const { return Own(); }
  ITRData* get() const { return Own().get(); }
  ITRData* operator->() const { return Own().get(); }
  // Whether a buffer was sent; makes no handle.
  explicit operator bool() const { return Read() != nullptr; }
  // For reading during the delivery only: the sender's handle while it is
  // lent, else the operation's own. Neither to be written through nor kept.
  // The own handle is read through its atomic copy: a compiler may load
  // both arms of the choice, and FOwn may be being made on another thread.
  ITRData* Read() const {
    return FState.load(std::memory_order_acquire) == kMade ? FOwnRead.load(std::memory_order_relaxed) : FLent;
  }
  // Ends the loan: the operation's own handle is made now (when it was not
  // yet) if AKept; after this the sender's handle is never touched again.
  void EndLoan(bool AKept) const noexcept;

private:
  enum : int { kLent = 0, kMaking = 1, kMade = 2 };
  void MakeOwn() const;
  ITRData* FLent = nullptr;     // the sender's handle, while kLent or kMaking
  mutable Ref<ITRData> FOwn;   // set once, before kMade is stored
  mutable std::atomic<ITRData*> FOwnRead{nullptr};  // FOwn.get(), stored with it
  mutable std::atomic<int> FState;
};

// The interface I of the carried buffer (the operation's own handle).
template <class I>
bool Supports(const TCVCarriedBuffer& obj, Ref<I>& out) {
  return Supports<I>(obj.get(), out);
}
template <class I>
Ref<I> As(const TCVCarriedBuffer& obj) {
  return As<I>(obj.get());
}

// A buffer on its way (see TCVCarriedBuffer).
class TCVSuppliedBufferOperation : public TCVSuppliedOperation {
public:
  explicit TCVSuppliedBufferOperation(const Ref<ITRData>& ABuffer) : Buffer(ABuffer) {}
  TCVSuppliedBufferOperation(TCVLentBuffer, ITRData* ASenderBuffer) : Buffer(TCVLentBuffer{}, ASenderBuffer) {}
  // A buffer's operation is made and ended at every step of every stream:
  // the memory of ended ones is kept per thread for the next one (a derived
  // class's goes to the heap as usual).
  static void* operator new(std::size_t ASize);
  static void operator delete(void* APointer, std::size_t ASize) noexcept;
  // A send's operation lending ASenderBuffer, made holding its one reference
  // (nobody else can reach it yet: no locked step).
  static OpRef Lend(ITRData* ASenderBuffer) {
    auto* op = Create<TCVSuppliedBufferOperation>(TCVLentBuffer{}, ASenderBuffer);
    op->TakeFirstReference();
    return OpRef::Adopt(op);
  }
  // The buffer to read while the delivery runs, with no handle made for it.
  ITRData* ReadBuffer() const { return Buffer.Read(); }
  const TCVCarriedBuffer Buffer;
};

// A supplied buffer that a media filter queues to handle later; consumers
// treat it as any supplied buffer.
class TCVInternalBufferOperation : public TCVSuppliedBufferOperation {
public:
  TCVInternalBufferOperation(bool AFlag, const Ref<ITRData>& ABuffer)
      : TCVSuppliedBufferOperation(ABuffer), Flag(AFlag) {}
  const bool Flag;
};

// Ends a stream inside a component that had no stop from upstream (the
// component queues it to itself); carries nothing.
class TTRInternalStopOperation : public TCVNotifyOperation {};

class TCVStartSampleRateOperation : public TCVStartRateOperation {
public:
  explicit TCVStartSampleRateOperation(double ASampleRate)
      : TCVStartRateOperation(static_cast<Single>(ASampleRate)), SampleRate(ASampleRate) {}
  const double SampleRate;
};

class TCVTRPauseOperation : public TCVNotifyOperation {};
class TCVTRResumeOperation : public TCVNotifyOperation {};

// ------------------------------------------------------------ send function
// The send function of every buffer stream type: delivers to the handler's
// ICVTRGenericStream; a sample-rate start reaching a real (integer) buffer
// stream is passed on with its rate divided by 8 (by 4). Nothing for a new
// link.
TCVNotifyResult DefaultTRChannelNotificationHandler(TCVPin* Sender, ICVStream* Handler, PDataTypeID DataTypeID,
                                                    const OpRef& Operation, TCVNotifyState State);

// -------------------------------------------------------- stream-type table
using TTRCVCreateBufferFunction = Ref<ITRData> (*)(Integer ASize);
using TTRCVUpdateBufferFunction = void (*)(const Ref<ITRData>& Buffer, const OpRef& Operation);

struct TTRCVStreamTypeEntry {
  GUID ID;
  Integer SampleSize = 0;
  TTRCVCreateBufferFunction CreateFunction = nullptr;
  TTRCVUpdateBufferFunction UpdateFunction = nullptr;
};

// Adds a row, or updates the functions of the row with that ID (which keeps
// its size).
void TRRegisterStreamTypeEntry(const GUID& ID, Integer ASampleSize, TTRCVCreateBufferFunction ACreateFunction,
                               TTRCVUpdateBufferFunction AUpdateFunction);
// The row of ID; false when there is none.
bool TRFindStreamTypeEntry(const GUID& ID, TTRCVStreamTypeEntry& Entry);
// Every row, in the order added.
std::vector<TTRCVStreamTypeEntry> TRStreamTypeEntries();

// ------------------------------------------------------------- signal pins
// What a component sees of everything that reaches its signal pins: buffers,
// start, stop, pump operations.
using TTROperationEvent = std::function<TCVNotifyResult(TCVBasicPin* Sender, PDataTypeID DataTypeID,
                                                        const OpRef& Operation, TCVNotifyState State)>;

// A source of buffers. It remembers the last start it sent and hands it to
// every sink that links later (before any buffer); a sink that is unlinked
// gets a stop. Operations that sinks send upstream go to OperationEvent.
class TTRCVSourcePin : public TCVSourcePin {
  FV_CLASS(TTRCVSourcePin, TCVSourcePin)
  TTRCVSourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, const Ref<ICVLock>& AInputOwnerLock,
                 TTROperationEvent AOperationEvent, Integer AMaxConnections = -1, TCVPinEvent AOnConnect = {});

  // Sends the buffer (a handle of its own, no copy) to every sink. Never
  // raises: a failure gives an empty result.
  TCVNotifyResult SubmitBuffer(const Ref<ITRData>& Buffer);
  virtual void Stop();
  void EndStop();
  void FileEndNoStop();
  // Sends to every sink; a start is kept for later sinks, a stop forgets it.
  TCVNotifyResult Notify(const OpRef& Operation) override;
  void PlainNotify(const OpRef& Operation) { Notify(Operation); }
  // The start kept for sinks that link later (null: none).
  OpRef StartOperation();

  bool IntConnect(TCVBasicPin* ASink, TCVBasicPin* AAfterPin) override;
  void IntDisconnect(TCVBasicPin* ASink, bool AKeepName) override;
  bool ImplementsStream(const GUID& ID) const override;
  TCVNotifyResult DispatchData(PDataTypeID DataTypeID, const OpRef& Operation, TCVNotifyState State) override;

  // Send workers: the clock stream, and the universal and typed buffer streams.
  TCVNotifyResult ClockNotification(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                    TCVNotifyState State);
  TCVNotifyResult NotificationHandler(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                      TCVNotifyState State);
  // For a peer that takes neither a signal stream nor a data stream.
  virtual TCVNotifyResult IntNotificationHandler(ICVStream* Handler, PDataTypeID DataTypeID,
                                                 const OpRef& Operation, TCVNotifyState State);

  TTROperationEvent OperationEvent;
  TCVPinEvent OnConnect;

protected:
  // The typed stream of the pin and its parents (none for the base).
  virtual bool ImplementsTyped(const GUID& ID) const { return false; }
  bool LinkedDirectly(TCVBasicPin* ASink);  // linked, and not through a converter
  std::mutex FQBDataSection;  // guards FStartOperation and OnConnect; held for no call
  OpRef FStartOperation;
};

// A sink of buffers; operations it sends upstream reach the source's
// OperationEvent.
class TTRCVSinkPin : public TCVStdSinkPin {
  FV_CLASS(TTRCVSinkPin, TCVStdSinkPin)
  TTRCVSinkPin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, TTROperationEvent AOperationEvent,
               TCVPinDispatchEvent AOnPinDispatchEvent = {}, TCVPinEvent AOnConnect = {},
               TCVPinEvent AOnDisconnect = {});

  // Asks upstream for the master pump.
  TCVNotifyResult MasterPump(TObject* Sender) { return Notify(MakeOp<TCVMasterPumpOperation>(Sender)); }
  void PlainNotify(const OpRef& Operation) { Notify(Operation); }

  bool ConnectAfter(TCVBasicPin* OtherPin, TCVBasicPin* NotifyAfterPin) override;
  void BeforeDisconnect() override;
  bool ImplementsStream(const GUID& ID) const override;
  TCVNotifyResult DispatchData(PDataTypeID DataTypeID, const OpRef& Operation, TCVNotifyState State) override;
  // Send worker of the operations this pin sends upstream.
  TCVNotifyResult NotificationHandler(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                      TCVNotifyState State);

  TTROperationEvent OperationEvent;
  TCVPinEvent OnConnect;
  TCVPinEvent OnDisconnect;

protected:
  virtual bool ImplementsTyped(const GUID& ID) const { return false; }
};

// Typed source pins (no connection limit).
class TTRCVBinarySourcePin : public TTRCVSourcePin {
  FV_CLASS(TTRCVBinarySourcePin, TTRCVSourcePin)
  TTRCVBinarySourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, const Ref<ICVLock>& AInputOwnerLock,
                       TTROperationEvent AOperationEvent);

protected:
  bool ImplementsTyped(const GUID& ID) const override;
};

class TTRCVIntegerSourcePin : public TTRCVSourcePin {
  FV_CLASS(TTRCVIntegerSourcePin, TTRCVSourcePin)
  TTRCVIntegerSourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, const Ref<ICVLock>& AInputOwnerLock,
                        TTROperationEvent AOperationEvent);

protected:
  bool ImplementsTyped(const GUID& ID) const override;
};

// With AUseFloat it also drives the standard real and float sinks: each
// buffer gives them its last sample (an empty buffer gives nothing).
class TTRCVRealSourcePin : public TTRCVSourcePin {
  FV_CLASS(TTRCVRealSourcePin, TTRCVSourcePin)
  TTRCVRealSourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, const Ref<ICVLock>& AInputOwnerLock,
                     TTROperationEvent AOperationEvent, bool AUseFloat = false, TCVPinEvent AOnConnect = {});
  virtual TCVNotifyResult NotificationSingle(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                             TCVNotifyState State);

protected:
  bool ImplementsTyped(const GUID& ID) const override;
};

// Also drives the standard string sinks with the supplied strings it sends.
class TTRCVStringSourcePin : public TTRCVSourcePin {
  FV_CLASS(TTRCVStringSourcePin, TTRCVSourcePin)
  TTRCVStringSourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, const Ref<ICVLock>& AInputOwnerLock,
                       TTROperationEvent AOperationEvent);
  virtual TCVNotifyResult NotificationString(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                             TCVNotifyState State);

protected:
  bool ImplementsTyped(const GUID& ID) const override;
};

class TTRCVRealMatrixSourcePin : public TTRCVSourcePin {
  FV_CLASS(TTRCVRealMatrixSourcePin, TTRCVSourcePin)
  TTRCVRealMatrixSourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, const Ref<ICVLock>& AInputOwnerLock,
                           TTROperationEvent AOperationEvent);

protected:
  bool ImplementsTyped(const GUID& ID) const override;
};

// Typed sink pins.
#define TR_TYPED_SINK(Class)                                                                                  \
  class Class : public TTRCVSinkPin {                                                                        \
    FV_CLASS(Class, TTRCVSinkPin)                                                                            \
    Class(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, TTROperationEvent AOperationEvent,             \
          TCVPinDispatchEvent AOnPinDispatchEvent = {});                                                     \
                                                                                                             \
  protected:                                                                                                 \
    bool ImplementsTyped(const GUID& ID) const override;                                                     \
  }
TR_TYPED_SINK(TTRCVIntegerSinkPin);
TR_TYPED_SINK(TTRCVRealSinkPin);
TR_TYPED_SINK(TTRCVComplexSinkPin);
TR_TYPED_SINK(TTRCVBinarySinkPin);
#undef TR_TYPED_SINK

// Registers the stream types, their send function, the table rows and the
// signal converters.
extern const rtl::Unit TRStreamTypesUnit;

// ------------------------------------------------------------ helpers
// Runs a pump request through APin (to AOtherPin only, when given), making one
// that names APump when AOperation is not a pump request. Afterwards APump is
// the pump the request names: the winner of the negotiation.
void GQBPinQueryPumpOperation(TCVPin* APin, TCVPin* AOtherPin, OpRef& AOperation, TObject*& APump);

// The first top-level window, front to back, that itself or one of its
// parents or owners belongs to the thread that owns AWnd; 0 when none does
// (also for 0 or an unknown AWnd).
HWND GQBFindTopmost(HWND AWnd);
