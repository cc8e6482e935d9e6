// Vocabulary of the pin framework: data types (stream types), notify
// operations, the delivery model and the process-wide registries.
//
// A data type is identified by the GUID of a stream interface. Everything that
// travels through pins is a notify operation: an immutable, reference-counted
// object recognised by class (dynamic_cast, most derived class first).
//
// Registries: written by unit initializations, read from any thread; they are
// guarded by a reader/writer lock so that a late registration is safe.
#pragma once

#include <atomic>
#include <memory>
#include <typeinfo>
#include <vector>

#include "pins/CVPinsLock.h"

class TCVPin;
class TCVBasicPin;
class TCVFormatConverter;
class TCVPinList;
class TCVStateDispatcher;
class TCVPinObject;

// Delivery state flags (a set of nsNewLink, nsLastIteration).
using TCVNotifyState = Byte;
constexpr TCVNotifyState nsNewLink = 1;
constexpr TCVNotifyState nsLastIteration = 2;
// Delivery result flags (a set of nrDataChanged).
using TCVNotifyResult = Byte;
constexpr TCVNotifyResult nrDataChanged = 1;

// Pointer to the data type ID of the link over which an operation travels.
using PDataTypeID = const GUID*;

struct ICVNotifyOperation;
class TCVNotifyOperation;

// Root of the stream interfaces; every pin implements it.
struct ICVStream : IInterface {
  FV_IID("{5C8E2F14-7A3B-4D61-9E0C-2B4F6A8D1E37}");
};

// The one delivery method that every stream interface of a pin leads to.
struct ICVBasicStream : ICVStream {
  FV_IID("{561B072C-4191-49C6-9F22-21791EF977D9}");
  virtual TCVNotifyResult DispatchData(PDataTypeID DataTypeID, const Ref<ICVNotifyOperation>& Operation,
                                       TCVNotifyState State) = 0;
};

struct ICVNotifyOperation : IInterface {
  FV_IID("{AC2714E1-1E70-4C60-ABBB-EA27737CEE74}");
  virtual TCVNotifyOperation* Instance() = 0;
};

// Base of every operation. A plain TCVNotifyOperation is the new-link
// announcement. Fields of descendants are set by their constructors and never
// changed afterwards, so operations may be shared across threads.
class TCVNotifyOperation : public TInterfacedObject, public ICVNotifyOperation {
public:
  FV_INTERFACES(ICVNotifyOperation)
  TCVNotifyOperation();
  TCVNotifyOperation* Instance() override { return this; }
  // Serial number from one process-wide counter; the first operation gets 1.
  const Cardinal FOperationID;
};

using OpRef = Ref<ICVNotifyOperation>;

// The answers of the class test for T: the last class found to be a T and the
// last found not to be one. Every pin on a buffer's way tests the same few
// classes, and dynamic_cast across the shared libraries compares the classes
// by name at each step of the class tree. A class's identity object keeps
// its address while its library is loaded, so a class seen before is
// answered by one comparison. A library closed since the answers were kept
// may have left its address to another class: the answers hold only under
// the count of closed libraries they were kept under (Epoch), and are
// dropped when it has moved on. Either slot only ever holds a class with
// that answer that was loaded when it was stored, so threads that replace
// each other's entries leave it right.
template <class T>
struct TCVOpClassAnswers {
  static inline std::atomic<const std::type_info*> Is{nullptr};
  static inline std::atomic<const std::type_info*> IsNot{nullptr};
  static inline std::atomic<unsigned> Epoch{0};
};

// The class test of a received operation: the operation as T, or null.
template <class T>
T* OpAs(const OpRef& op) {
  if (!op)
    return nullptr;
  TCVNotifyOperation* inst = op->Instance();
  if (!inst)
    return nullptr;
  const std::type_info* cls = &typeid(*inst);
  using Answers = TCVOpClassAnswers<T>;
  const unsigned epoch = LibrariesUnloaded();
  if (Answers::Epoch.load(std::memory_order_acquire) == epoch) {
    if (cls == Answers::Is.load(std::memory_order_acquire))
      return static_cast<T*>(inst);
    if (cls == Answers::IsNot.load(std::memory_order_acquire))
      return nullptr;
  } else {
    Answers::Is.store(nullptr, std::memory_order_release);
    Answers::IsNot.store(nullptr, std::memory_order_release);
  }
  T* out = dynamic_cast<T*>(inst);
  (out ? Answers::Is : Answers::IsNot).store(cls, std::memory_order_release);
  Answers::Epoch.store(epoch, std::memory_order_release);
  return out;
}
template <class T>
bool OpIs(const OpRef& op) {
  return OpAs<T>(op) != nullptr;
}

// Makes an operation held by an OpRef.
template <class T, class... Args>
OpRef MakeOp(Args&&... args) {
  return Make<T, ICVNotifyOperation>(std::forward<Args>(args)...);
}

// A pin's send method for one data type: code bound to the sending pin.
// Handler is the receiving pin's stream interface.
struct TCVSubmit {
  using Code = TCVNotifyResult (*)(TCVPin* self, ICVStream* Handler, PDataTypeID DataTypeID,
                                   const OpRef& Operation, TCVNotifyState State);
  TCVPin* Self = nullptr;
  Code Fn = nullptr;

  explicit operator bool() const { return Fn != nullptr; }
  TCVNotifyResult operator()(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                             TCVNotifyState State) const {
    return Fn ? Fn(Self, Handler, DataTypeID, Operation, State) : 0;
  }
  friend bool operator==(const TCVSubmit& a, const TCVSubmit& b) { return a.Self == b.Self && a.Fn == b.Fn; }

  // Binds a member function R (P::*)(ICVStream*, PDataTypeID, const OpRef&, TCVNotifyState).
  template <auto Method, class P>
  static TCVSubmit Of(P* self) {
    return {self, [](TCVPin* s, ICVStream* h, PDataTypeID id, const OpRef& op, TCVNotifyState st) {
              return (static_cast<P*>(s)->*Method)(h, id, op, st);
            }};
  }
};

// The default send function registered per data type.
using TCVGlobalSubmit = TCVNotifyResult (*)(TCVPin* Sender, ICVStream* Handler, PDataTypeID DataTypeID,
                                            const OpRef& Operation, TCVNotifyState State);

// ------------------------------------------------------------- registries
struct TCVStreamTypeEntry {
  GUID ID;
  String Name;
  std::vector<Ref<IInterface>> Extentions;  // design information attached per type
  TCVGlobalSubmit SendFunction = nullptr;
};

// Factory of a format converter class (its argument-less virtual constructor).
struct TCVFormatConverterClass {
  String Name;
  TCVFormatConverter* (*Create)() = nullptr;
  explicit operator bool() const { return Create != nullptr; }
  friend bool operator==(const TCVFormatConverterClass& a, const TCVFormatConverterClass& b) {
    return a.Create == b.Create;
  }
};

struct TCVTypeConverterEntry {
  GUID InputID;
  GUID OutputID;
  TCVFormatConverterClass ConverterClass;
};

void CVRegisterStream(const GUID& ID, const String& Name);
void CVRegisterDefaultHandler(const GUID& ID, TCVGlobalSubmit Handler);
void CVRegisterTypeConverter(const GUID& InputID, const GUID& OutputID, const TCVFormatConverterClass& ConverterClass);
// The registered class of a pair, or an empty class.
TCVFormatConverterClass CVFindTypeConverter(const GUID& InputID, const GUID& OutputID);
// The registered converter of a class name (as stored in form files), or an empty class.
TCVFormatConverterClass CVFindConverterClassByName(const String& Name);
TCVGlobalSubmit CVGetDefaultHandler(const GUID& ID);
// "NIL ID" for GUID_NULL, the registered name, or the GUID text.
String CVGetStreamTypeName(const GUID& ID);
void CVFreeStreamInfo(const GUID& ID);
void CVAddStreamInfo(const GUID& ID, const Ref<IInterface>& Info);
// Snapshots of the registries, in registration order.
std::vector<TCVStreamTypeEntry> CVStreamTypes();
std::vector<TCVTypeConverterEntry> CVTypeConverters();
// Clears both registries (framework end).
void CVClearRegistries();

// ------------------------------------------------------------- listeners
struct ICVPinListener : IInterface {
  FV_IID("{3F1D7B52-0C4E-4A9B-8D26-5E7F1A3C9B40}");
  virtual void PinCreated(TCVBasicPin* Pin) = 0;
  virtual void PinDestroying(TCVBasicPin* Pin, bool RootDestroying) = 0;
  virtual void PinChanged(TCVBasicPin* Pin) = 0;
  virtual void PinConnected(TCVBasicPin* Pin, TCVPinObject* Other) = 0;
  virtual void PinDisconnecting(TCVBasicPin* Pin, TCVPinObject* Other) = 0;
  virtual void PinListCreated(TCVPinList* List) = 0;
  virtual void PinListDestroying(TCVPinList* List) = 0;
  virtual void PinListChanged(TCVPinList* List) = 0;
  virtual void PinListPinAdded(TCVPinList* List, TCVBasicPin* Pin, Integer Index) = 0;
  virtual void PinListPinRemoving(TCVPinList* List, TCVBasicPin* Pin, Integer Index) = 0;
  virtual void PinListPinsSwapped(TCVPinList* List, TCVBasicPin* Pin1, Integer Index1, Integer Index2,
                                  TCVBasicPin* Pin2) = 0;
  virtual void GroupCreated(TCVStateDispatcher* Group) = 0;
  virtual void GroupDestroying(TCVStateDispatcher* Group, bool Flag) = 0;
  virtual void GroupChanged(TCVStateDispatcher* Group) = 0;
};

void CVAddPinListener(const Ref<ICVPinListener>& Listener);
void CVRemovePinListener(const Ref<ICVPinListener>& Listener);

// Broadcasts an event; creation and connection events go from the first
// listener to the last, destruction, removal and change events from the last
// to the first. Exceptions of listeners are swallowed.
enum class TCVBroadcastOrder { FirstToLast, LastToFirst };
void CVBroadcast(TCVBroadcastOrder Order, const std::function<void(ICVPinListener*)>& Event);
