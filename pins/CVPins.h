// The pin framework: typed pins that link components, negotiate a data type
// and carry notify operations.
//
// Ownership: a component owns its pins (PinPtr, freed with the component);
// everyone else holds raw pin pointers, cleared through PinDeletedNotify when a
// pin ends. Pins do not count references (_AddRef/_Release answer 1).
// Operations, sections, locks and converters count references.
//
// Locks: every pin has its own TCVLock; a pin of a component takes the
// component's lock as its slave lock. A pin never calls a connected pin while
// holding its own lock or its owner's lock: a send takes a snapshot of its
// links and delivers outside every lock (see README.md in this folder).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "pins/CVPinsBase.h"
#include "pins/CVStdOperations.h"
#include "rtl/Classes.h"
#include "rtl/Lists.h"

class TFiler;
class TReader;
class TWriter;

class TCVBasicPin;
class TCVPin;
class TCVStreamPin;
class TCVSourcePin;
class TCVBasicSinkPin;
class TCVSinkPin;
class TCVStatePin;
class TCVUnloadedPin;
class TCVStateDispatcher;
class TCVPinList;

// ------------------------------------------------------------------ TCVObject
// Base of every lockable framework object: its own lock and three sections.
class TCVObject : public TPersistent {
  FV_CLASS(TCVObject, TPersistent)
  TCVObject();
  virtual Ref<ICVLockSection> ReadLock();
  virtual Ref<ICVLockSection> WriteLock();
  virtual Ref<ICVLockSection> UnlockAll();
  const Ref<ICVLock>& IntLock() const { return FIntLock; }

protected:
  Ref<ICVLock> FIntLock;
};

// Thin wrappers of the synchronisation objects.
class TCVCriticalSection : public TObject {
public:
  void Enter() { FSection.lock(); }
  void Leave() { FSection.unlock(); }

private:
  std::recursive_mutex FSection;
};

class TCVPinObject : public TCVObject {
  FV_CLASS(TCVPinObject, TCVObject)
  virtual void PinDeletedNotify(TCVBasicPin* APin) {}
  virtual void PinReplacedNotify(TCVBasicPin* AOldPin, TCVBasicPin* ANewPin) {}
  virtual void SetNotifyAfterByName(TCVBasicPin* APin, const String& AName) {}
  virtual String GetAfterPinDisplayName(TCVBasicPin* APin) { return String(); }
};

enum TCVPinType { ptSource, ptSink, ptState, ptMultiSink, ptDispatcher };

// -------------------------------------------------------------- converters
class TCVFormatConverter;
struct ICVFormatConverter : IInterface {
  FV_IID("{F8E1AE7F-ABD3-4BC0-984D-2CC34D2D83CB}");
  virtual TCVFormatConverter* Instance() = 0;
};

// ---------------------------------------------------------------- TCVBasicPin
class TCVBasicPin : public TCVPinObject, public ICVBasicStream {
  FV_CLASS(TCVBasicPin, TCVPinObject)
  explicit TCVBasicPin(TObject* ACustomData = nullptr);
  ~TCVBasicPin() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // Pins do not count references.
  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override;
  std::int32_t _AddRef() noexcept override { return 1; }
  std::int32_t _Release() noexcept override { return 1; }
  // The stream interfaces this pin's class implements (beyond ICVStream and
  // ICVBasicStream). Every one of them leads to DispatchData.
  virtual bool ImplementsStream(const GUID& ID) const { return false; }
  TCVNotifyResult DispatchData(PDataTypeID DataTypeID, const OpRef& Operation, TCVNotifyState State) override {
    return 0;
  }

  Integer* CurrentEditorPtr = nullptr;
  TObject* CustomData() const { return FCustomData; }
  TCVPinList* OwnerPinList() const { return FOwnerPinList; }
  void SetOwnerPinList(TCVPinList* List) { FOwnerPinList = List; }
  // The pin's state group, raw: to compare only. Another thread may dissolve
  // and free the group at any time; to use it, hold it (TCVStateGroupHold).
  TCVStateDispatcher* Dispatcher() const { return FDispatcher; }
  const Ref<ICVDestroyLock>& DestroyLockIntf() const { return FDestroyLock; }
  String FLoadFormName;

  // Whether pins other than placeholders may refer to this one when it ends
  // (they are then told through PinDeletedNotify; placeholders always are).
  virtual bool NotifiesOthersAtEnd() { return true; }
  virtual TComponent* GetOwnerComponent() const { return nullptr; }
  virtual bool RootInDestroying() { return false; }
  virtual void IntDisconnect(TCVBasicPin* APin, bool AKeepName) {}
  virtual bool IntConnect(TCVBasicPin* APin, TCVBasicPin* AAfterPin) { return false; }
  virtual void CheckRemove() {}
  // Whether this pin can link to OtherPin; AConverter receives the converter
  // class to place when one is needed.
  virtual bool CanConnectToInt(TCVBasicPin* OtherPin, bool UseConverters, TCVFormatConverterClass* AConverter) = 0;
  virtual void BeforeDisconnect() {}
  virtual void BeforeDisconnectFrom(TCVBasicPin* APin) {}
  virtual TCVPinType GetPinType() const = 0;
  virtual TCVBasicPin* GetConnectedAfterForPin(TCVBasicPin* APin);
  virtual bool DirectDependsOn(TCVBasicPin* OtherPin) { return DependsOn(OtherPin); }
  virtual GUID GetConnectionID(TCVBasicPin* OtherPin) { return GUID_NULL; }
  virtual String GetRootName();
  virtual TComponent* GetRoot();
  virtual String GetName() = 0;
  virtual String GetSaveName() { return GetName(); }
  virtual String GetOwnerName();
  virtual String GetFullName(bool IncludeRootForm) = 0;
  virtual String GetFullIdentName(bool IncludeRootForm) = 0;
  virtual bool DependsOn(TCVBasicPin* OtherPin) = 0;
  virtual bool IsCompatible(TCVBasicPin* OtherPin, bool UseConverters) = 0;
  virtual bool GetIsRealPin() const { return false; }

  virtual bool IsConnected();
  virtual bool IsStateConnected();
  virtual bool IsConnectedTo(TCVBasicPin* OtherPin);
  virtual bool IsConnectedToAfter(TCVBasicPin* OtherPin, TCVBasicPin* NotifyAfterPin);
  virtual bool IsConnectedToState(TCVStateDispatcher* ADispatcher);
  virtual bool IsConnectedByStateTo(TCVBasicPin* OtherPin);
  virtual bool IsConnectedByStateToAfter(TCVBasicPin* OtherPin, TCVBasicPin* NotifyAfterPin);
  virtual bool IsConnectedByConverterTo(TCVBasicPin* OtherPin) { return false; }
  virtual bool ConnectByState(TCVBasicPin* OtherPin) { return ConnectByStateAfter(OtherPin, nullptr); }
  virtual bool ConnectByStateAfter(TCVBasicPin* OtherPin, TCVBasicPin* NotifyAfterPin);
  bool Connect(TCVBasicPin* OtherPin) { return ConnectAfter(OtherPin, nullptr); }
  virtual bool ConnectAfter(TCVBasicPin* OtherPin, TCVBasicPin* NotifyAfterPin);
  bool CanConnectTo(TCVBasicPin* OtherPin, bool UseConverters = true) {
    return CanConnectToInt(OtherPin, UseConverters, nullptr);
  }
  virtual bool CanConnectAfter(TCVBasicPin* OtherPin, TCVBasicPin* NotifyAfterPin, bool UseConverters);
  virtual void Disconnect();
  virtual void DisconnectFrom(TCVBasicPin* OtherPin);
  virtual TCVNotifyResult NotifyPin(TCVBasicPin* APin, const OpRef& Operation) { return 0; }
  virtual TCVNotifyResult Notify(const OpRef& Operation) { return 0; }
  virtual Integer GetConnectedPinCount() { return 0; }
  // Raw, not counted: valid while the link stands (a linked pin is told when
  // its peer ends). Another thread that may unlink or free the peer meanwhile
  // holds the peer's destroy lock (DestroyLockIntf()->Lock()) taken while this
  // pin still reports the link, or re-asks after every step.
  virtual TCVBasicPin* GetConnectedPin(Integer Index) { return nullptr; }
  TCVBasicPin* GetConnectedAfterPin(Integer Index) { return GetConnectedAfterForPin(GetConnectedPin(Index)); }
  virtual Integer GetDispatcherCount() { return FDispatcher ? 1 : 0; }
  virtual TCVStateDispatcher* GetDispatcher(Integer Index) { return FDispatcher; }
  virtual void SetInEditor(bool Value) {}
  virtual bool CanConnectToStateInt(TCVStateDispatcher* ADispatcher, bool UseConverters);
  bool CanConnectToState(TCVStateDispatcher* ADispatcher) { return CanConnectToStateInt(ADispatcher, true); }
  virtual void IntStateDisconnect() {}
  virtual String GetEditorString();
  virtual bool SetEditorString(TComponent* AComponent, const String& AText) { return false; }
  virtual bool IsLinkedTo(const String& PinName);
  virtual void SetOwnerComponent(TComponent* AComponent) {}
  virtual void SetRootAndName(TComponent* ARoot, const String& AName) {}
  bool ConnectToState(TCVStateDispatcher* ADispatcher) { return ConnectToStateAfter(ADispatcher, nullptr); }
  virtual bool ConnectToStateAfter(TCVStateDispatcher* ADispatcher, TCVBasicPin* NotifyAfterPin);
  virtual bool OwnerInDesigning(bool AForce) = 0;
  // The data type of a link from this pin towards OtherPin: the type, with the
  // converter class (or an existing converter of the pin's group) to place.
  virtual GUID FindConnectionID(TCVBasicPin* OtherPin, bool UseConverters, TCVFormatConverterClass* AClass,
                                Ref<ICVFormatConverter>* AConverter) = 0;
  virtual TCVNotifyResult NotifyDispatcher(const OpRef& Operation, TCVNotifyState State, TCVBasicPin* APin) = 0;
  virtual void UpdateStateValue() {}
  // 0 when the pin accepts the data type, else E_NOINTERFACE.
  virtual HRESULT RequestInterface(const GUID& ID);

  // A stored pin name with the form name the links were read from replaced by
  // this pin's current root name.
  String AdjustLoadedName(const String& AName);
  String FixLoadedName(const String& AName) { return AdjustLoadedName(AName); }

  // State groups made for this pin.
  virtual TCVStateDispatcher* CreateDispatcher(TComponent* ARoot);
  virtual TCVStateDispatcher* CreateNamedDispatcher(const String& AName, bool DesignTime);

  // Form files: the stored links of the pin (see CVPinPersist.cpp).
  virtual bool LinkToStateByName(const String& Name);
  // Takes over the placeholders that stand for this pin.
  virtual void CheckVirtualList();
  virtual bool DoStateWrite();
  virtual bool DoStateConverterWrite() { return false; }
  virtual bool DoFormWrite() { return DoStateWrite(); }
  virtual void ReadConnectionsData(TReader* Reader) {}
  virtual void ReadStateConnectionsData(TReader* Reader);
  virtual void WriteStateConnectionsData(TWriter* Writer);
  virtual void WriteListEntry(TWriter* Writer);
  virtual void ReadListEntry(TReader* Reader);
  virtual bool WriteNoStateListEntry(TWriter* Writer) { return false; }
  virtual void ReadNoStateListEntry(TReader* Reader, const String& Name) {}
  // The state value of the "State" property (group name, or the cross-form list).
  void WriteStateValue(TWriter* Writer);

protected:
  friend class TCVStateDispatcher;
  TCVPinList* FOwnerPinList = nullptr;  // under the owning list's write section
  TObject* FCustomData = nullptr;       // set at construction, never changed
  Ref<ICVDestroyLock> FDestroyLock;     // set at construction, never changed
  // Written only under the group's write section: set when the pin joins a
  // group that has not dissolved, cleared when it leaves or the group
  // dissolves. Read without it: a send reads it under the groups' lifetime
  // lock, everyone else through a TCVStateGroupHold.
  std::atomic<TCVStateDispatcher*> FDispatcher{nullptr};
  Ref<ICVDestroyLockSection> FFinalDestroy;  // only the destroying thread
  // Serialises linking and unlinking of this pin as a sink (taken by the sink's
  // ConnectAfter and by a source dropping the sink).
  std::recursive_mutex FLinkMutex;
  friend class TCVSourcePin;
};

// Deleter of pins held by their owner.
template <class P>
using PinPtr = std::unique_ptr<P, TObjectFree>;

// The root of a component: up the owners until a form, frame, data module or
// the application.
TComponent* CVGetRootComponent(TComponent* AComponent);

// ------------------------------------------------------------ type lists
struct TCVPinTypeEntry {
  GUID ID;
  TCVSubmit SubmitFunction;
};

// The data types a pin can carry, in increasing order of preference: every
// search walks it from the last entry to the first.
class TCVPinStreamType {
public:
  void AddType(const GUID& ID, const TCVSubmit& SubmitFunction);
  void RemoveType(const GUID& ID);
  void ClearTypes() { Types.clear(); }
  void SwapPosition(Integer Index1, Integer Index2);
  TCVSubmit GetSubmitFunc(Integer Index) const { return Types.at(Index).SubmitFunction; }
  GUID GetID(Integer Index) const { return Types.at(Index).ID; }
  Integer GetLength() const { return static_cast<Integer>(Types.size()); }
  bool Contains(const GUID& ID) const;

  std::vector<TCVPinTypeEntry> Types;
};

// A temporary list of possible types built during negotiation.
class TCVPinTypeRestricted : public TCVPinStreamType {
public:
  bool Ordered = false;
  // Puts the list into APin's order (once per list).
  void PutInOrderOf(TCVPin* APin);
  template <class Pred>
  void RemoveIf(Pred keep_not) {
    std::erase_if(Types, keep_not);
  }
};

// ---------------------------------------------------------------- TCVPin
class TCVPin : public TCVBasicPin {
  FV_CLASS(TCVPin, TCVBasicPin)
  TCVPin(TComponent* AOwner, TObject* ACustomData = nullptr);
  TCVPin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, TObject* ACustomData = nullptr);
  ~TCVPin() override;
  void AfterConstruction() override;

  Ref<ICVLockSection> ReadLock() override;
  Ref<ICVLockSection> WriteLock() override;

  TComponent* GetOwnerComponent() const override { return FOwner; }
  const Ref<ICVLock>& OwnerLock() const { return FOwnerLock; }
  bool RootInDestroying() override;
  bool OwnerInDesigning(bool AForce) override;
  String GetName() override;
  String GetSaveName() override;
  String GetFullName(bool IncludeRootForm) override;
  String GetFullIdentName(bool IncludeRootForm) override;
  TComponent* GetRoot() override;
  String GetRootName() override;
  void SetOwnerComponent(TComponent* AComponent) override;
  void SetRootAndName(TComponent* ARoot, const String& AName) override;
  GUID GetConnectionID(TCVBasicPin* OtherPin) override;
  GUID GetStateSubmitID(TCVBasicPin* OtherPin);
  virtual GUID GetPrimaryConnectionID();
  bool CanConnectToInt(TCVBasicPin* OtherPin, bool UseConverters, TCVFormatConverterClass* AConverter) override;
  bool IsCompatible(TCVBasicPin* OtherPin, bool UseConverters) override;
  bool GetIsRealPin() const override { return true; }
  TCVNotifyResult NotifyPin(TCVBasicPin* APin, const OpRef& Operation) override {
    return NotifyDispatcher(Operation, 0, APin);
  }
  TCVNotifyResult Notify(const OpRef& Operation) override { return NotifyDispatcher(Operation, 0, nullptr); }
  GUID FindConnectionID(TCVBasicPin* OtherPin, bool UseConverters, TCVFormatConverterClass* AClass,
                        Ref<ICVFormatConverter>* AConverter) override;
  TCVNotifyResult NotifyDispatcher(const OpRef& Operation, TCVNotifyState State, TCVBasicPin* APin) override;

  void AddType(const GUID& ID, const TCVSubmit& SubmitFunction = TCVSubmit());
  const TCVPinStreamType& StreamType() const { return FStreamType; }
  String GetConnectionName(TCVBasicPin* OtherPin);
  // The submit function of this pin for a data type (unassigned for GUID_NULL
  // or a type the pin does not list).
  TCVSubmit GetSubmitFunction(const GUID& ID);
  TCVNotifyResult DefaultNotifyDispatcher(ICVStream* Handler, PDataTypeID DataTypeID, const OpRef& Operation,
                                          TCVNotifyState State);
  void DefineProperties(TFiler* Filer) override;
  // The load name given by SetRootAndName.
  String LoadName() const { return FLoadName; }
  // The names of the pin last built while its owner was whole (kept for a
  // teardown, when the property walk no longer reaches the pin).
  bool CachedNames(String& AIdentPath, String& ADisplayPath);
  void CacheNames(const String& AIdentPath, const String& ADisplayPath);

protected:
  void ReadForm(TReader* Reader);
  void WriteForm(TWriter* Writer);
  std::mutex FNameCacheLock;  // guards the two cached paths; held for no call
  String FCachedIdentPath;
  String FCachedDisplayPath;
  // Under the pin's write section (FOwnerLock: set at construction).
  TComponent* FOwner = nullptr;
  Ref<ICVLock> FOwnerLock;
  TCVPinStreamType FStreamType;  // written by AddType under the write section
  std::atomic<Integer> FInSending{0};
  // Set by the form reader on its thread while the pin's form is read.
  TComponent* FRoot = nullptr;
  String FLoadName;
  String FLastRootName;
  std::mutex FNameMutex;  // guards FLastRootName; held for no call
};

// Whether a process-wide pin-list entry is being read from a form file.
extern std::atomic<bool> CVReadingListEntry;

// ------------------------------------------------------------ TCVStreamPin
class TCVStreamPin : public TCVPin {
  FV_CLASS(TCVStreamPin, TCVPin)
  using TCVPin::TCVPin;
  virtual void DownStreamFillPossibleStreamTypes(TCVPinTypeRestricted& AList, TCVBasicPin* APin);
  virtual void UpStreamFillPossibleStreamTypes(TCVPinTypeRestricted& AList, TCVBasicPin* APin);
  virtual HRESULT DownStreamQueryPossybleInterface(const GUID& ID) { return S_OK; }
  virtual HRESULT UpStreamQueryPossybleInterface(const GUID& ID) { return S_OK; }
  virtual void BackPopulateStreamChains(std::vector<std::vector<TCVBasicPin*>>& AChains,
                                        std::vector<TCVBasicPin*>& AChain);
  HRESULT RequestInterface(const GUID& ID) override;
};

// ------------------------------------------------------------ TCVSourcePin
// One chain reconnect: the pins it visited, so that a chain that runs back
// into itself ends.
struct TCVChainWalk {
  std::unordered_set<const TCVBasicPin*> Back;      // sinks walked upstream
  std::unordered_set<const TCVBasicPin*> Relinked;  // sources whose sinks were relinked
};

struct TCVPinEntry {
  TCVBasicPin* ConnectionPin = nullptr;
  TCVBasicPin* RealPin = nullptr;
  TCVBasicPin* NotifyAfterPin = nullptr;
  GUID ConnectedID;
  TCVSubmit SubmitFunction;
  Integer ModificationLevel = 0;
  // The converter whose input pin is ConnectionPin, or null. The entry holds
  // it: a converter lives at least as long as a link that runs through it.
  Ref<ICVFormatConverter> Converter;
};

class TCVSourcePin : public TCVStreamPin {
  FV_CLASS(TCVSourcePin, TCVStreamPin)
  TCVSourcePin(TComponent* AOwner, Integer AMaxConnections = 0);
  TCVSourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, const Ref<ICVLock>& AInputOwnerLock,
               Integer AMaxConnections = 0);
  ~TCVSourcePin() override;
  void BeforeDestruction() override;

  Integer GetSinkCount();
  // The sink of entry Index (null out of range). Raw: valid while the link
  // stands; as GetConnectedPin for other threads.
  TCVBasicPin* GetSink(Integer Index);
  Integer GetConnectedPinCount() override { return GetSinkCount(); }
  TCVBasicPin* GetConnectedPin(Integer Index) override { return GetSink(Index); }
  Integer GetConverterCount();
  // Counted: the converter lives while the caller holds the reference.
  Ref<ICVFormatConverter> GetConverter(Integer Index);
  TCVPinType GetPinType() const override { return ptSource; }
  Integer MaxConnections() const { return FMaxConnections; }
  void SetMaxConnections(Integer Value) { FMaxConnections = Value; }

  bool ConnectAfter(TCVBasicPin* OtherPin, TCVBasicPin* NotifyAfterPin) override;
  virtual bool IntConnectAfter(TCVBasicPin* APin, TCVBasicPin* AAfterPin);
  bool IntConnect(TCVBasicPin* ASink, TCVBasicPin* AAfterPin) override;
  void IntDisconnect(TCVBasicPin* ASink, bool AKeepName) override;
  bool CanConnectToInt(TCVBasicPin* OtherPin, bool UseConverters, TCVFormatConverterClass* AConverter) override;
  bool CanConnectAfter(TCVBasicPin* OtherPin, TCVBasicPin* NotifyAfterPin, bool UseConverters) override;
  virtual bool CheckDownStreamInterfaces(TCVBasicPin* ASink, bool UseConverters);
  bool IsCompatible(TCVBasicPin* OtherPin, bool UseConverters) override;
  bool IsConnected() override;
  bool IsConnectedTo(TCVBasicPin* OtherPin) override;
  bool IsConnectedToAfter(TCVBasicPin* OtherPin, TCVBasicPin* NotifyAfterPin) override;
  bool IsConnectedByConverterTo(TCVBasicPin* OtherPin) override;
  GUID GetConnectionID(TCVBasicPin* OtherPin) override;
  GUID GetPrimaryConnectionID() override;
  TCVBasicPin* GetConnectedAfterForPin(TCVBasicPin* APin) override;
  bool DirectDependsOn(TCVBasicPin* OtherPin) override;
  bool DependsOn(TCVBasicPin* OtherPin) override;
  bool IsLinkedTo(const String& PinName) override;
  void PinDeletedNotify(TCVBasicPin* APin) override;
  void PinReplacedNotify(TCVBasicPin* AOldPin, TCVBasicPin* ANewPin) override;
  void SetNotifyAfterByName(TCVBasicPin* APin, const String& AName) override;
  String GetAfterPinDisplayName(TCVBasicPin* APin) override;
  String GetEditorString() override;
  void SetInEditor(bool Value) override { FInEditor = Value; }
  void UpdateStateValue() override;
  void BackPopulateStreamChains(std::vector<std::vector<TCVBasicPin*>>& AChains,
                                std::vector<TCVBasicPin*>& AChain) override;
  void DownStreamFillPossibleStreamTypes(TCVPinTypeRestricted& AList, TCVBasicPin* APin) override;
  HRESULT UpStreamQueryPossybleInterface(const GUID& ID) override;
  TCVNotifyResult Notify(const OpRef& Operation) override { return NotifyPin(nullptr, Operation); }
  TCVNotifyResult NotifyPin(TCVBasicPin* APin, const OpRef& Operation) override;
  virtual void NewConnection(TCVBasicPin* APin, const TCVSubmit& ASubmit);
  void NewConnection(TCVBasicPin* APin);
  void Disconnect() override;
  void DisconnectFrom(TCVBasicPin* OtherPin) override;
  bool SetEditorString(TComponent* AComponent, const String& AText) override;

  // Form files: "SinkPins".
  void DefineProperties(TFiler* Filer) override;
  virtual void WriteConnectionsData(TWriter* Writer);
  virtual bool DoWrite();
  bool DoFormWrite() override { return DoWrite() || TCVStreamPin::DoFormWrite(); }
  void ReadConnectionsData(TReader* Reader) override;
  bool WriteNoStateListEntry(TWriter* Writer) override;
  void ReadNoStateListEntry(TReader* Reader, const String& Name) override;
  void ReadSinkList(TReader* Reader);
  void WriteSinkList(TWriter* Writer);

  // Sink pins of the same component on whose data / data types this pin depends.
  void AddFunctionSource(TCVBasicSinkPin* ASink);
  void RemoveFunctionSource(TCVBasicSinkPin* ASink);
  void AddDataTypeSource(TCVBasicSinkPin* ASink);
  void RemoveDataTypeSource(TCVBasicSinkPin* ASink);
  std::vector<TCVBasicSinkPin*> FunctionSources();
  std::vector<TCVBasicSinkPin*> DataTypeSources();

  // The link-type search towards a sink: the type, and the converter class to
  // make or the existing converter to use.
  GUID SearchLinkType(TCVBasicPin* K, bool UseConverters, bool AllowNewConverter, TCVFormatConverterClass* AClass,
                      Ref<ICVFormatConverter>* AConverter);
  // Chain reconnect: gives every sink entry the type the link-type search
  // finds now, announces the links whose type changed, and goes on forward
  // behind every sink.
  void RelinkSinks(const GUID& ID, TCVChainWalk& AWalk);
  // A copy of the entries, taken under the read section. The converters are
  // counted (alive while the copy lives); the pins in it are raw, valid only
  // while their links stand: a caller that calls them on another thread
  // first holds each one's destroy lock, taken while this pin still lists it.
  std::vector<TCVPinEntry> SinkEntries();

  // Downstream filtering on behalf of the asking pin A.
  void FilterDownStream(TCVPinTypeRestricted& AList, TCVBasicPin* A);
  void FilterUpStream(TCVPinTypeRestricted& AList, TCVBasicPin* A);

protected:
  void DropSink(TCVBasicPin* S);
  bool DropSinkLinked(TCVBasicPin* S);  // DropSink under S's link mutex
  // Removes the entry of a sink, with the converter placed for it; then lets a
  // placeholder sink left without links go (ACheckRemove).
  void RemoveSinkEntry(TCVBasicPin* ASink, bool ACheckRemove = true);
  // Under the write section: erases entry AIndex; its converter reference,
  // and the list's when no other entry runs through that converter, go to
  // AReleased, to be dropped outside every section.
  void TakeEntry(int AIndex, std::vector<Ref<ICVFormatConverter>>& AReleased);
  void ReorderSinks();
  int EntryIndex(TCVBasicPin* RealPin);

  Ref<ICVLock> FInputOwnerLock;  // set at construction
  // Under the pin's sections: read section to read, write section to change.
  std::vector<TCVPinEntry> FSinkPins;
  std::vector<Ref<ICVFormatConverter>> FFormatConverters;
  std::vector<TCVBasicSinkPin*> FFunctionSources;
  std::vector<TCVBasicSinkPin*> FDataTypeSources;
  bool FInDependOn = false;
  // Threads dropping a sink of this pin right now (the sink order then stays).
  std::atomic<int> FDropping{0};
  // Set by the designer and the owner on their thread, no section.
  bool FInEditor = false;
  Integer FMaxConnections = 0;
};

// ---------------------------------------------------------- sink pins
class TCVBasicSinkPin : public TCVStreamPin {
  FV_CLASS(TCVBasicSinkPin, TCVStreamPin)
  using TCVStreamPin::TCVStreamPin;

  bool IgnoreUpstream() const { return FIgnoreUpstream || FStreamType.GetLength() == 0; }
  void SetIgnoreUpstream(bool Value) { FIgnoreUpstream = Value; }

  void AddFunctionDependant(TCVSourcePin* ASource);
  void RemoveFunctionDependant(TCVSourcePin* ASource);
  void AddDataTypeDependant(TCVSourcePin* ASource);
  void RemoveDataTypeDependant(TCVSourcePin* ASource);
  std::vector<TCVSourcePin*> FunctionDependants();
  std::vector<TCVSourcePin*> DataTypeDependants();

  bool IsCompatible(TCVBasicPin* OtherPin, bool UseConverters) override;
  virtual bool CheckUpStreamInterfaces(TCVBasicPin* ASource, bool UseConverters);
  bool CanConnectToInt(TCVBasicPin* OtherPin, bool UseConverters, TCVFormatConverterClass* AConverter) override;
  void DownStreamFillPossibleStreamTypes(TCVPinTypeRestricted& AList, TCVBasicPin* APin) override;
  void UpStreamFillPossibleStreamTypes(TCVPinTypeRestricted& AList, TCVBasicPin* APin) override;
  virtual void DownStreamBackRestrictPossibleStreamTypes(TCVPinTypeRestricted& AList, TCVBasicPin* APin);
  virtual void UpStreamBackRestrictPossibleStreamTypes(TCVPinTypeRestricted& AList, TCVBasicPin* APin);
  virtual HRESULT DownStreamBackQueryPossybleInterface(const GUID& ID, TCVBasicPin* APin);
  virtual HRESULT UpStreamBackQueryPossybleInterface(const GUID& ID, TCVBasicPin* APin);
  HRESULT DownStreamQueryPossybleInterface(const GUID& ID) override;
  virtual void BackChainReconnect(const GUID& ID, const GUID& AConnectedID) {}
  virtual void ForthChainReconnect(const GUID& ID, const GUID& AConnectedID) {}
  // The pin that delivers to this sink, if any (for the chain walks).
  virtual TCVBasicPin* LinkedSource() { return nullptr; }
  void PinDeletedNotify(TCVBasicPin* APin) override;

  // Filtering downstream / upstream on behalf of the asking pin A.
  void FilterDownStream(TCVPinTypeRestricted& AList, TCVBasicPin* A);
  void FilterUpStream(TCVPinTypeRestricted& AList, TCVBasicPin* A);

protected:
  // Under the pin's sections (read to read, write to change).
  std::vector<TCVSourcePin*> FFunctionDependants;
  std::vector<TCVSourcePin*> FDataTypeDependants;
  bool FIgnoreUpstream = false;  // a published property, set on the owner's thread
};

class TCVSinkPin : public TCVBasicSinkPin {
  FV_CLASS(TCVSinkPin, TCVBasicSinkPin)
  using TCVBasicSinkPin::TCVBasicSinkPin;
  void BeforeDestruction() override;

  TCVPinType GetPinType() const override { return ptSink; }
  // The source the link was made to (a placeholder while it is not loaded).
  // Raw: valid while the link stands; a caller on another thread that calls
  // it holds its destroy lock, taken while this pin still names it (as
  // HoldDeliverer does for the delivering pin).
  TCVBasicPin* GetSourcePin();
  void SetSourcePin(TCVBasicPin* Value) { Connect(Value); }
  // The pin whose types reach this sink: the source, or the output of the
  // converter placed between.
  TCVBasicPin* LinkedSource() override { return ConnectionSourcePin(); }
  // The pin that delivers to this sink: the source, or a converter's output.
  // Raw, as GetSourcePin; HoldDeliverer returns it held.
  TCVBasicPin* ConnectionSourcePin();
  Integer GetConnectedPinCount() override;
  TCVBasicPin* GetConnectedPin(Integer Index) override;
  // The converter in this sink's link, counted (null when there is none or it
  // is already being freed).
  Ref<ICVFormatConverter> GetFormatConverter();
  TCVBasicPin* GetConnectedAfterForPin(TCVBasicPin* APin) override;
  bool ConnectAfter(TCVBasicPin* OtherPin, TCVBasicPin* NotifyAfterPin) override;
  bool CanConnectAfter(TCVBasicPin* OtherPin, TCVBasicPin* NotifyAfterPin, bool UseConverters) override;
  bool IsConnected() override;
  bool IsConnectedTo(TCVBasicPin* OtherPin) override;
  bool IsConnectedByConverterTo(TCVBasicPin* OtherPin) override;
  GUID GetConnectionID(TCVBasicPin* OtherPin) override;
  GUID GetPrimaryConnectionID() override;
  GUID GetUpStreamID();
  GUID GetDownStreamID();
  String GetUpStreamLinkName();
  String GetDownStreamLinkName();
  bool DirectDependsOn(TCVBasicPin* OtherPin) override;
  bool DependsOn(TCVBasicPin* OtherPin) override;
  bool IsLinkedTo(const String& PinName) override;
  String GetEditorString() override;
  void Assign(TPersistent* Source) override;
  void PinDeletedNotify(TCVBasicPin* APin) override;
  void IntDisconnect(TCVBasicPin* ASource, bool AKeepName) override;
  void Disconnect() override;
  void DisconnectFrom(TCVBasicPin* OtherPin) override;
  TCVNotifyResult Notify(const OpRef& Operation) override;
  void BackChainReconnect(const GUID& ID, const GUID& AConnectedID) override;
  void ForthChainReconnect(const GUID& ID, const GUID& AConnectedID) override;
  void BackChain(const GUID& ID, TCVChainWalk& AWalk);
  void ForthChain(const GUID& ID, TCVChainWalk& AWalk);
  // The pin that delivers to this sink (its source, or the output of the
  // converter between), held whole for the caller: through the converter's
  // reference, or by the pin's destroy lock taken while this sink names it.
  // Null when there is none or it is being destroyed.
  TCVBasicPin* HoldDeliverer(Ref<ICVFormatConverter>& AConverter, Ref<ICVDestroyLockSection>& AHold);
  // Sets the pin that delivers to this sink (a converter's output pin).
  void SetConnectionSourcePin(TCVBasicPin* APin);
  // Makes ASource the pin that feeds this one (a converter's input).
  void SetFeedingSource(TCVSourcePin* ASource, const GUID& ALinkType);
  const GUID& ConnectedID() const { return FConnectedID; }

  // The sink-side type of a link of type T from source S.
  GUID SinkSideType(TCVSourcePin* S, const GUID& T);

  bool SetEditorString(TComponent* AComponent, const String& AText) override;
  // Links to the pin named Soutce (ident form) / SoutceName (display form),
  // made as a placeholder when it is not loaded; "nil" unlinks.
  bool TryLinkTo(TComponent* Root, const String& Soutce, const String& SoutceName, bool SaveForm);
  void UpdateStateValue() override;
  bool ConnectToStateAfter(TCVStateDispatcher* ADispatcher, TCVBasicPin* NotifyAfterPin) override;
  bool CanConnectToStateInt(TCVStateDispatcher* ADispatcher, bool UseConverters) override;
  void IntStateDisconnect() override;

  // Form files: "SourcePin" and "StateConverter".
  void DefineProperties(TFiler* Filer) override;
  virtual void WriteConnectionsData(TWriter* Writer);
  virtual void ReadStateConverterConnectionsData(TReader* Reader);
  virtual void WriteStateConverterConnectionsData(TWriter* Writer);
  virtual bool DoWrite();
  bool DoStateConverterWrite() override;
  bool DoStateWrite() override;
  bool DoFormWrite() override { return DoWrite() || DoStateConverterWrite() || TCVBasicSinkPin::DoFormWrite(); }
  // The pin is reached from its state group through a format converter.
  bool ThroughStateConverter();
  // The input and output types a form stores for that converter: those it
  // links now, and where a side is unlinked (its group member was never
  // loaded) the pair the converter's class is registered for. False when no
  // registered pair of its class fits.
  bool StateConverterTypes(GUID& AInput, GUID& AOutput);
  void ReadConnectionsData(TReader* Reader) override;
  bool WriteNoStateListEntry(TWriter* Writer) override;
  void ReadNoStateListEntry(TReader* Reader, const String& Name) override;
  void WriteSourceValue(TWriter* Writer);
  void ReadSourceValue(TReader* Reader);
  // Links this sink to the group's member through which it is reached (the
  // group names the sink as it takes it: AddPinAfter).
  void JoinGroupThrough(TCVBasicPin* ADeliverer);
  // Fields set when a converter or placeholder takes this sink over.
  void SetRealSource(TCVBasicPin* APin);

protected:
  void ClearSource();
  // Under the pin's sections (read to read, write to change); linking and
  // unlinking are serialised as well by FLinkMutex.
  TCVBasicPin* FRealSourcePin = nullptr;
  TCVBasicPin* FIntRealSourcePin = nullptr;
  TCVBasicPin* FConnectionSourcePin = nullptr;
  TCVSubmit FSubmitFunction;
  GUID FConnectedID;
  bool FInConnect = false;
};

// --------------------------------------------------------- TCVStatePin
// A pin that takes part only in state groups: every member of its group shares
// one value, whoever sets it.
class TCVStatePin : public TCVPin {
  FV_CLASS(TCVStatePin, TCVPin)
  using TCVPin::TCVPin;

  TCVPinType GetPinType() const override { return ptState; }
  bool DirectDependsOn(TCVBasicPin* OtherPin) override { return IsConnectedTo(OtherPin); }
  bool DependsOn(TCVBasicPin* OtherPin) override { return IsConnectedTo(OtherPin); }
  GUID GetConnectionID(TCVBasicPin* OtherPin) override;
  bool IsCompatible(TCVBasicPin* OtherPin, bool UseConverters) override;
  bool CanConnectToInt(TCVBasicPin* OtherPin, bool UseConverters, TCVFormatConverterClass* AConverter) override;
  void UpdateStateValue() override;
  String GetEditorString() override;
  bool SetEditorString(TComponent* AComponent, const String& AName) override;
  // Joins the pin named SinkName among the pins this pin can link to.
  virtual bool TryLinkTo(TComponent* Root, const String& SinkName);
  // The group's member count (0 without a group) and members.
  virtual Integer GetPinCount();
  virtual TCVBasicPin* GetPin(Integer Index);
  Integer PinCount() { return GetPinCount(); }
};

// ---------------------------------------------------------- state groups
struct TCVDispatcherPinStorage {
  TCVBasicPin* ConnectionPin = nullptr;  // the member, or the converter input that reaches it
  TCVBasicPin* RealPin = nullptr;        // the member
  TCVBasicPin* AfterPin = nullptr;       // notified after this member, or null
};

class TCVStateGroupHold;

// A named state group. Groups are process-wide, found by name; design-time
// and run-time groups live in two lists. A group dissolves when its last
// member leaves; one left with a single member is dissolved at once. A
// dissolved group takes no member, names no pin and is in no list; it is
// freed once the last TCVStateGroupHold on it ends. Freeing a group directly
// (Free) is for its maker while no other thread can reach it.
class TCVStateDispatcher : public TCVPinObject {
  FV_CLASS(TCVStateDispatcher, TCVPinObject)
  TCVStateDispatcher(const String& AName, bool ADesignTime);
  explicit TCVStateDispatcher(TComponent* AOwnerForm);
  ~TCVStateDispatcher() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // The listed group of that name, raw (for a thread that alone links).
  static TCVStateDispatcher* GetByName(const String& Name, bool DesignTime);
  // The listed group of that name, held; none when there is none.
  static TCVStateGroupHold HoldByName(const String& Name, bool DesignTime);
  // The same, made (by APin's CreateNamedDispatcher) when there is none.
  static TCVStateGroupHold HoldByNameCreate(TCVBasicPin* APin, const String& Name, bool DesignTime);
  // A group made by AMake (a factory that makes one), held from the start.
  static TCVStateGroupHold MakeHeld(const std::function<TCVStateDispatcher*()>& AMake);
  static String GetUniqueName(TComponent* OwnerForm);
  static bool IsUniqueName(const String& Name, bool DesignTime);
  // Every listed group of one kind (a snapshot), raw or held.
  static std::vector<TCVStateDispatcher*> Groups(bool DesignTime);
  static std::vector<TCVStateGroupHold> HeldGroups(bool DesignTime);

  String Name();
  bool DesignTime() const { return FDesignTime; }

  void PinDeletedNotify(TCVBasicPin* APin) override;
  void PinReplacedNotify(TCVBasicPin* AOldPin, TCVBasicPin* ANewPin) override;
  void SetNotifyAfterByName(TCVBasicPin* APin, const String& AName) override;
  String GetAfterPinDisplayName(TCVBasicPin* APin) override;
  virtual Integer GetPinCount();
  // Members, raw: valid while they stay in the group (a member that ends
  // leaves it first). Other threads use Members() and hold a member's destroy
  // lock, taken while the group still lists it, before calling it.
  virtual TCVBasicPin* GetPin(Integer Index);
  virtual TCVBasicPin* GetConnectionPin(Integer Index);
  virtual TCVBasicPin* GetAfterPin(Integer Index);
  // Adds a member and names the group in its pins. False when the group has
  // dissolved, or a pin of the member is in another group (linked there by
  // another thread meanwhile).
  bool AddPin(TCVBasicPin* AConnectionPin, TCVBasicPin* ARealPin) {
    return AddPinAfter(AConnectionPin, ARealPin, nullptr);
  }
  virtual bool AddPinAfter(TCVBasicPin* AConnectionPin, TCVBasicPin* ARealPin, TCVBasicPin* NotifyAfterPin);
  // Removes a member (clearing the group references of its pins). The group
  // may dissolve and free itself: a caller that uses it afterwards holds it.
  virtual void RemovePin(TCVBasicPin* APin);
  // Dissolves a group that has no member (one made for a link that failed).
  // The caller holds the group.
  void DissolveIfEmpty();
  // The group has dissolved: it takes no member any more.
  bool Dissolved() const { return FDissolved.load(); }
  Integer PinCount() { return GetPinCount(); }

  bool IsConnectedTo(TCVBasicPin* APin);
  // Holds a member copied from Members() for a delivery, when the group still
  // lists it: its converter by a reference, else its pin by its destroy lock.
  // False when it left the group or is being destroyed.
  bool HoldMember(const TCVDispatcherPinStorage& AMember, Ref<ICVFormatConverter>& AConverter,
                  Ref<ICVDestroyLockSection>& AHold);
  // Holds APin's destroy lock when the group lists it as a member; none
  // when it left the group or is being destroyed.
  Ref<ICVDestroyLockSection> HoldListed(TCVBasicPin* APin);
  TCVBasicPin* AfterPinOf(TCVBasicPin* APin);
  void DisconnectAll();
  bool CanConnectAfter(TCVBasicPin* OtherPin, TCVBasicPin* NotifyAfterPin, bool UseConverters);
  bool IsCrosForm();
  bool ConnectedToForm(TComponent* OwnerComponent);
  std::vector<TCVDispatcherPinStorage> Members();

  void AddFormatConverter(const Ref<ICVFormatConverter>& AConverter);
  std::vector<Ref<ICVFormatConverter>> FormatConverters();

  // Form-file bookkeeping: which forms already wrote the cross-form list.
  void ResetSavedForms();
  void AddSavedForm(TComponent* AForm);
  bool IsFormSaved(TComponent* AForm);
  Integer CountSaved();

  // Passes the group's current value to APin (or, when APin provides it, to
  // every other member). Delivers outside the group's lock.
  void ResendState(TCVBasicPin* APin);

private:
  friend class TCVStateGroupHold;
  // Under the group's write section: marks the group dissolved and clears the
  // names of its members (their after pins are added to AAfters). False when
  // it had dissolved before.
  bool DissolveLocked(std::vector<TCVBasicPin*>& AAfters);
  // The rest of a dissolve, outside the group's lock.
  void EndDissolved();
  void Delist();
  // Names this group in APin when the pin names none (or this one already).
  bool NameIn(TCVBasicPin* APin);
  void UnnameIn(TCVBasicPin* APin);
  void ReleaseGroup();

  // Under the group's sections (FName and FDesignTime: set at construction).
  String FName;
  bool FDesignTime = false;
  bool FListed = false;
  std::vector<TCVDispatcherPinStorage> FPins;
  std::vector<Ref<ICVFormatConverter>> FFormatConverters;
  std::vector<TComponent*> FSavedForms;
  Integer FCountSaved = 0;
  // Set once, under the group's write section.
  std::atomic<bool> FDissolved{false};
  // The members' reference (dropped when the group dissolves) and one per
  // TCVStateGroupHold.
  std::atomic<long> FRefs;
};

// A counted reference to a state group: the group is not freed while a hold
// on it lives (it may dissolve meanwhile: it then takes no member). Made from
// a pin it holds the pin's group as the pin names it at that moment. Holds
// end outside every pin and group section (the last one frees the group).
class TCVStateGroupHold {
public:
  TCVStateGroupHold() = default;
  explicit TCVStateGroupHold(TCVBasicPin* APin);
  TCVStateGroupHold(const TCVStateGroupHold& AOther);
  TCVStateGroupHold(TCVStateGroupHold&& AOther) noexcept : FGroup(AOther.FGroup) { AOther.FGroup = nullptr; }
  TCVStateGroupHold& operator=(TCVStateGroupHold AOther) noexcept {
    std::swap(FGroup, AOther.FGroup);
    return *this;
  }
  ~TCVStateGroupHold() { Reset(); }
  // A hold on a group the caller knows alive (it holds it, or is the group).
  static TCVStateGroupHold Of(TCVStateDispatcher* AGroup);
  void Reset();
  TCVStateDispatcher* get() const { return FGroup; }
  TCVStateDispatcher* operator->() const { return FGroup; }
  explicit operator bool() const { return FGroup != nullptr; }

private:
  friend class TCVStateDispatcher;
  TCVStateDispatcher* FGroup = nullptr;
};

// ------------------------------------------------------- TCVUnloadedPin
// A placeholder for a pin known only by name (a link read from a form whose far
// end is not loaded, or a sink lost while its form stays). Held by the owning
// process-wide list CVUnloadedPins(): removing it from there frees it.
class TCVUnloadedPin : public TCVBasicPin {
  FV_CLASS(TCVUnloadedPin, TCVBasicPin)
  TCVUnloadedPin(TComponent* ARoot, TCVPinType AType, const String& APinIdentName, const String& APinDisplayName,
                 const String& ACreatedFrom);
  ~TCVUnloadedPin() override;
  void AfterConstruction() override;

  void PinDeletedNotify(TCVBasicPin* APin) override;
  void PinReplacedNotify(TCVBasicPin* AOldPin, TCVBasicPin* ANewPin) override;
  void IntDisconnect(TCVBasicPin* APin, bool AKeepName) override;
  bool IntConnect(TCVBasicPin* APin, TCVBasicPin* AAfterPin) override;
  void CheckRemove() override;
  // A placeholder that stood only for a notify-after pin goes once no link
  // names it any more (its pin's form was never read).
  void CheckRemoveAsAfter();
  bool CanConnectToInt(TCVBasicPin* OtherPin, bool UseConverters, TCVFormatConverterClass* AConverter) override {
    return true;
  }
  TCVPinType GetPinType() const override { return FType; }
  TComponent* GetRoot() override { return nullptr; }
  String GetRootName() override;
  String GetName() override;
  String GetFullName(bool IncludeRootForm) override;
  String GetFullIdentName(bool IncludeRootForm) override;
  bool DependsOn(TCVBasicPin* OtherPin) override { return false; }
  bool IsCompatible(TCVBasicPin* OtherPin, bool UseConverters) override { return true; }
  bool IsConnected() override;
  bool IsConnectedTo(TCVBasicPin* OtherPin) override;
  bool ConnectAfter(TCVBasicPin* OtherPin, TCVBasicPin* NotifyAfterPin) override;
  void Disconnect() override;
  void SetInEditor(bool Value) override;
  bool OwnerInDesigning(bool AValue) override;
  GUID FindConnectionID(TCVBasicPin* OtherPin, bool UseConverters, TCVFormatConverterClass* AClass,
                        Ref<ICVFormatConverter>* AConverter) override {
    return GUID_NULL;
  }
  TCVNotifyResult NotifyDispatcher(const OpRef& Operation, TCVNotifyState State, TCVBasicPin* APin) override {
    return 0;
  }
  Integer GetConnectedPinCount() override;
  TCVBasicPin* GetConnectedPin(Integer Index) override;
  TCVBasicPin* GetConnectedAfterForPin(TCVBasicPin* APin) override;

  // Hands every link over to APin and frees the placeholder.
  void PopulatePinAndDestroy(TCVBasicPin* APin);
  // Only other placeholders refer to a placeholder that holds no link and
  // names no notify-after pin: its end concerns no real pin.
  bool NotifiesOthersAtEnd() override;
  // The placeholder stands for a notify-after pin (other pins refer to it).
  void MarkUsedAsAfter() { FUsedAsAfter = true; }
  // The state group the pin it stands for was stored in (a pin-list entry
  // read before the list has its pins): the real pin joins it on take-over.
  void SetStateName(const String& AName) {
    std::lock_guard g(FEntriesLock);
    FStateName = AName;
  }
  TComponent* Root() const { return FRoot; }
  const String& CreatedFrom() const { return FCreatedFrom; }
  bool OwnedByList() const { return FOwnedByList; }
  void SetOwnedByList(bool Value) {
    FOwnedByList = Value;
    FWasListEntry = FWasListEntry || Value;
  }

private:
  friend class TCVBasicPinList;
  struct Entry {
    TCVBasicPin* Pin;
    TCVBasicPin* After;
  };
  std::vector<Entry> Entries();
  // Every link goes to another placeholder (or there is none). A former
  // pin-list entry also counts a link that the real pin at its other end
  // does not hold (one it refused): no list can take that entry over again.
  bool LinksOnlyPlaceholders();
  // A placeholder that a pin list holds links to this one.
  bool NamedByListEntry();
  // A link of a pin or a state group names this one as its notify-after pin.
  bool NamedAsAfter();
  std::mutex FEntriesLock;
  String FDisplayName;
  String FIdentName;
  TComponent* FRoot = nullptr;
  TCVPinType FType;
  std::vector<Entry> FConnectedPins;
  String FCreatedFrom;
  String FStateName;
  bool FOwnedByList = false;
  bool FWasListEntry = false;
  bool FInRemove = false;
  bool FInEditor = false;
  std::atomic<bool> FUsedAsAfter{false};
};

// ------------------------------------------------------- global pin lists
// A list of pins with lookups by stored name. Lookups hold CVPinsSection()
// only while they pick candidates; names are built outside it.
class TCVBasicPinList {
public:
  explicit TCVBasicPinList(bool AOwnsPins = false) : OwnsPins(AOwnsPins) {}
  Integer Add(TCVBasicPin* APin);
  // Removes APin; an owning list frees it.
  void Remove(TCVBasicPin* APin);
  bool Contains(TCVBasicPin* APin);
  Integer Count();
  std::vector<TCVBasicPin*> Snapshot();
  TCVBasicPin* GetByIdentName(TComponent* ARoot, const String& APinName);
  TCVBasicPin* GetByDisplayName(TComponent* ARoot, const String& APinName);
  // Whether a placeholder of the list may stand for a pin of the component
  // called AOwnerName (a quick test before names are built).
  bool MayHoldPinOf(const String& AOwnerName);

  std::vector<TCVBasicPin*> Items;  // under CVPinsSection()
  const bool OwnsPins;
};

class TCVInternalPinList : public TCVBasicPinList {
public:
  // The live pin of that name (ident form first, then display form), else a
  // new placeholder; null for an empty ident name.
  TCVBasicPin* GetByNameCreate(TComponent* ARoot, TCVPinType AType, const String& APinIdentName,
                               const String& APinDisplayName, const String& ACreatedFrom);
};

// The section that guards the process-wide lists of pins, placeholders, pin
// lists and state groups.
std::recursive_mutex& CVPinsSection();
TCVInternalPinList& CVInternalPins();
TCVBasicPinList& CVUnloadedPins();
// A placeholder held for a notify-after pin goes once no link names it.
void CVDropUnusedAfterPin(TCVBasicPin* APin);
// Reads the inside of a stored source in list form, its list begun: (I D), or
// ((I A)) / (((I D) A)) for a link after another sink (A, else empty). The
// list's end is left to the caller.
void CVReadSourceNames(TReader* Reader, String& I, String& D, String& A);
// While it lives, the calling thread frees no notify-after placeholder APin:
// a sink relinked after the pin its old link named drops that link first.
class TCVKeepAfterPin {
public:
  explicit TCVKeepAfterPin(TCVBasicPin* APin);
  ~TCVKeepAfterPin();
  TCVKeepAfterPin(const TCVKeepAfterPin&) = delete;
  TCVKeepAfterPin& operator=(const TCVKeepAfterPin&) = delete;

private:
  TCVBasicPin* FPrevious;
};

// --------------------------------------------------------- TCVPinList
// An ordered list of pins of one kind, published by a component; while a form
// is read it may hold placeholders for pins that do not exist yet.
class TCVPinList : public TCVObject {
  FV_CLASS(TCVPinList, TCVObject)
  TCVPinList(TComponent* AOwner, bool IsPinsOwner);
  TCVPinList(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, bool IsPinsOwner);
  ~TCVPinList() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  Ref<ICVLockSection> ReadLock() override;
  Ref<ICVLockSection> WriteLock() override;

  Integer GetCount();
  virtual void SetCount(Integer Value) {}
  // Raw: the list's pin lives while it is in the list (an owning list frees
  // it when it leaves); callers on other threads keep the owner from
  // changing the list meanwhile.
  TCVBasicPin* GetPin(Integer Item);
  void SetPin(Integer Item, TCVBasicPin* Pin);
  String GetName(Integer Item);
  String GetStoredName(Integer Item);
  void SetName(Integer Item, const String& Name);
  void SetPinName(TCVBasicPin* Pin, const String& Name);
  void Add(TCVBasicPin* Item);
  void AddNamed(TCVBasicPin* Item, const String& Name);
  void Insert(Integer Index, TCVBasicPin* Item);
  void InsertNamed(Integer Index, TCVBasicPin* Item, const String& Name);
  void Delete(Integer Index);
  void Remove(TCVBasicPin* Item);
  void Swap(Integer Index1, Integer Index2);
  Integer IndexOf(TCVBasicPin* Item);
  void Clear();
  // Entries including placeholders (no dropping).
  Integer RawCount();
  TCVBasicPin* RawPin(Integer Index);
  Integer UnloadedCount();

  // The list's property path inside its owner (display form).
  String Name();
  TComponent* Owner() const { return FOwner; }
  bool PinsOwner() const { return FPinsOwner; }
  void SetPinsOwner(bool Value) { FPinsOwner = Value; }
  Integer LastIndicatedCount = 0;

  void DefineProperties(TFiler* Filer) override;
  virtual void ReadPins(TReader* Reader);
  virtual void WritePins(TWriter* Writer);
  virtual bool PinsStored();
  // A stored name with the remembered form name replaced by the current one.
  String FixLoadedName(const String& AName);

protected:
  void DropUnloaded();
  // AAfter names the notify-after pin of the link, if any.
  void LinkListEntry(Integer Index, TCVPinType AType, TCVPinType AOtherType, const String& AIdent,
                     const String& ADisplay, const String& AAfter = String());
  String RootName();
  void ReadLinkItems(TReader* Reader, Integer Index, TCVPinType AType, TCVPinType AOtherType);
  // Forgets entry Index; a list that owns its pins frees a real pin, and a
  // placeholder is released through CVUnloadedPins() only.
  TCVBasicPin* Detach(Integer Index, bool& AFree, bool& APlaceholder);

  TComponent* FOwner = nullptr;
  Ref<ICVLock> FOwnerLock;
  std::vector<std::pair<String, TCVBasicPin*>> FPinsList;
  bool FPinsOwner = false;
  Integer FUnloadedCount = 0;
  String FLoadFormName;
  bool FInUnload = false;
};

// ------------------------------------------------------- pin names
// Hooks of a design package for the property walks (unassigned by default).
using TCVFindPathHook = bool (*)(TComponent* AComponent, TObject* AObject, bool AUseIndexForm, String& APath);
using TCVCollectPinsHook = bool (*)(TComponent* AComponent, const String& AClassName, TStringList* AList,
                                    bool AUseIndexForm);
extern TCVFindPathHook CVFindPathHook;
extern TCVCollectPinsHook CVCollectPinsHook;

bool CVInheritsFromName(TObject* AObject, const String& AClassName);
void CVBuildPinName(TCVBasicPin* APin, bool AIncludeRoot, bool AUseIndexForm, String& AName);
void CVGetPath(TComponent* AComponent, const String& AClassName, TObject* AObject, bool AUseIndexForm, String& APath);
bool CVCollectComponentPins(TComponent* AComponent, const String& AClassName, TStringList* AList, bool AUseIndexForm);
bool CVCollectLinkablePins(TStringList* AList, TComponent* AComponent, TCVBasicPin* APin, const String& ASeparator,
                           const String& ARootPrefix, Byte AFlags);
bool CVCollectLinkablePinsOfForm(TStringList* AList, TComponent* AComponent, TCVBasicPin* APin,
                                 const String& ASeparator, const String& ARootPrefix, Byte AFlags);
bool CVCollectLinkablePinsOfRoot(TStringList* AList, TCVBasicPin* APin, const String& ASeparator, Byte AFlags);
// Builds (and so keeps) a linked pin's names while its owner is whole, so that
// a teardown can still name it.
void CVRememberPinNames(TCVBasicPin* APin);
// The root form name of a component (empty for none).
String CVRootNameOf(TComponent* AComponent);

// ------------------------------------------------------ TCVFormatConverter
// A small component with one input sink pin and one output source pin that
// turns one data type into another; made by the framework between two pins
// that share no type, counted through ICVFormatConverter and freed with the
// last reference.
class TCVFormatConverter : public TComponent, public ICVFormatConverter {
  FV_CLASS(TCVFormatConverter, TComponent)
  TCVFormatConverter();
  TCVFormatConverter(TCVSinkPin* AInputPin, TCVSourcePin* AOutputPin);
  ~TCVFormatConverter() override;
  void BeforeDestruction() override;

  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {
    return QueryInterfaceTable<ICVFormatConverter>(this, iid, obj);
  }
  std::int32_t _AddRef() noexcept override { return ++FRefCount; }
  std::int32_t _Release() noexcept override;
  TCVFormatConverter* Instance() override { return this; }
  // A new reference, or null when the last one is already gone (the converter
  // is being freed). Callers that only know the converter from one of its
  // pins take their reference this way.
  Ref<ICVFormatConverter> TryRef();

  // The converter's pins: raw, alive as long as the converter (hold a
  // reference to it while using them, from any thread).
  TCVSinkPin* InputPin() const { return FInputPin; }
  TCVSourcePin* OutputPin() const { return FOutputPin; }
  const Ref<ICVLock>& Lock() const { return FLock; }
  // Passes an operation that reached the output pin from downstream on to the
  // input pin's source.
  TCVNotifyResult SourceOperationEvent(TCVBasicPin* Sender, const GUID& DataTypeID, const OpRef& Operation,
                                       TCVNotifyState State);

protected:
  // Derived classes make their pins in their constructors and set them here.
  void SetPins(TCVSinkPin* AInputPin, TCVSourcePin* AOutputPin);
  Ref<ICVLock> FLock;
  std::atomic<std::int32_t> FRefCount{0};
  // Set by the derived constructor, cleared and freed in BeforeDestruction.
  TCVSinkPin* FInputPin = nullptr;
  TCVSourcePin* FOutputPin = nullptr;
};

// The converter class entry of a converter type: its name and factory.
template <class T>
TCVFormatConverterClass CVConverterClass() {
  return {T::StaticClassInfo().Name, []() -> TCVFormatConverter* { return Create<T>(); }};
}

// The converter that owns a pin, or null. Raw: take a reference with TryRef
// before using it on a thread that does not already hold one.
TCVFormatConverter* CVPinConverter(TCVBasicPin* APin);

// ------------------------------------------------------- framework globals
// Every pin alive, in creation order (a snapshot).
std::vector<TCVBasicPin*> CVAllPins();
Integer CVPinCount();
// Start and end of the framework unit (counted).
void CVPinsInitialize();
void CVPinsFinalize();
