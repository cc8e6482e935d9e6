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

#include <memory>
#include <mutex>
#include <vector>

#include "pins/CVPinsBase.h"
#include "pins/CVStdOperations.h"
#include "rtl/Classes.h"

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
  TCVStateDispatcher* Dispatcher() const { return FDispatcher; }
  const Ref<ICVDestroyLock>& DestroyLockIntf() const { return FDestroyLock; }
  String FLoadFormName;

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

protected:
  friend class TCVStateDispatcher;
  TCVPinList* FOwnerPinList = nullptr;
  TObject* FCustomData = nullptr;
  Ref<ICVDestroyLock> FDestroyLock;
  TCVStateDispatcher* FDispatcher = nullptr;
  Ref<ICVDestroyLockSection> FFinalDestroy;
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

protected:
  TComponent* FOwner = nullptr;
  Ref<ICVLock> FOwnerLock;
  TCVPinStreamType FStreamType;
  std::atomic<Integer> FInSending{0};
  TComponent* FRoot = nullptr;
  String FLoadName;
  String FLastRootName;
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
struct TCVPinEntry {
  TCVBasicPin* ConnectionPin = nullptr;
  TCVBasicPin* RealPin = nullptr;
  TCVBasicPin* NotifyAfterPin = nullptr;
  GUID ConnectedID;
  TCVSubmit SubmitFunction;
  Integer ModificationLevel = 0;
};

class TCVSourcePin : public TCVStreamPin {
  FV_CLASS(TCVSourcePin, TCVStreamPin)
  TCVSourcePin(TComponent* AOwner, Integer AMaxConnections = 0);
  TCVSourcePin(TComponent* AOwner, const Ref<ICVLock>& AOwnerLock, const Ref<ICVLock>& AInputOwnerLock,
               Integer AMaxConnections = 0);
  ~TCVSourcePin() override;
  void BeforeDestruction() override;

  Integer GetSinkCount();
  TCVBasicPin* GetSink(Integer Index);
  Integer GetConnectedPinCount() override { return GetSinkCount(); }
  TCVBasicPin* GetConnectedPin(Integer Index) override { return GetSink(Index); }
  Integer GetConverterCount();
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
  // Relinks every sink entry whose type differs from ID (chain reconnect).
  void RelinkSinks(const GUID& ID);
  std::vector<TCVPinEntry> SinkEntries();

  // Downstream filtering on behalf of the asking pin A.
  void FilterDownStream(TCVPinTypeRestricted& AList, TCVBasicPin* A);
  void FilterUpStream(TCVPinTypeRestricted& AList, TCVBasicPin* A);

protected:
  void DropSink(TCVBasicPin* S);
  // Removes the entry of a sink, with the converter placed for it.
  void RemoveSinkEntry(TCVBasicPin* ASink);
  void ReorderSinks();
  int EntryIndex(TCVBasicPin* RealPin);

  Ref<ICVLock> FInputOwnerLock;
  std::vector<TCVPinEntry> FSinkPins;
  std::vector<Ref<ICVFormatConverter>> FFormatConverters;
  std::vector<TCVBasicSinkPin*> FFunctionSources;
  std::vector<TCVBasicSinkPin*> FDataTypeSources;
  bool FInDependOn = false;
  bool FInDisconnect = false;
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
  // The source linked to this sink, if any (real source pin).
  virtual TCVBasicPin* LinkedSource() { return nullptr; }
  void PinDeletedNotify(TCVBasicPin* APin) override;

  // Filtering downstream / upstream on behalf of the asking pin A.
  void FilterDownStream(TCVPinTypeRestricted& AList, TCVBasicPin* A);
  void FilterUpStream(TCVPinTypeRestricted& AList, TCVBasicPin* A);

protected:
  std::vector<TCVSourcePin*> FFunctionDependants;
  std::vector<TCVSourcePin*> FDataTypeDependants;
  bool FIgnoreUpstream = false;
};

class TCVSinkPin : public TCVBasicSinkPin {
  FV_CLASS(TCVSinkPin, TCVBasicSinkPin)
  using TCVBasicSinkPin::TCVBasicSinkPin;
  void BeforeDestruction() override;

  TCVPinType GetPinType() const override { return ptSink; }
  TCVBasicPin* GetSourcePin();
  void SetSourcePin(TCVBasicPin* Value) { Connect(Value); }
  TCVBasicPin* LinkedSource() override { return GetSourcePin(); }
  TCVBasicPin* ConnectionSourcePin();
  Integer GetConnectedPinCount() override;
  TCVBasicPin* GetConnectedPin(Integer Index) override;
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
  // Sets the pin that delivers to this sink (a converter's output pin).
  void SetConnectionSourcePin(TCVBasicPin* APin);
  // Makes ASource the pin that feeds this one (a converter's input).
  void SetFeedingSource(TCVSourcePin* ASource, const GUID& ALinkType);
  const GUID& ConnectedID() const { return FConnectedID; }

  // The sink-side type of a link of type T from source S.
  GUID SinkSideType(TCVSourcePin* S, const GUID& T);

protected:
  void ClearSource();
  TCVBasicPin* FRealSourcePin = nullptr;
  TCVBasicPin* FIntRealSourcePin = nullptr;
  TCVBasicPin* FConnectionSourcePin = nullptr;
  TCVSubmit FSubmitFunction;
  GUID FConnectedID;
  bool FInConnect = false;
};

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
  TCVSinkPin* FInputPin = nullptr;
  TCVSourcePin* FOutputPin = nullptr;
};

// The converter class entry of a converter type: its name and factory.
template <class T>
TCVFormatConverterClass CVConverterClass() {
  return {T::StaticClassInfo().Name, []() -> TCVFormatConverter* { return Create<T>(); }};
}

// The converter that owns a pin, or null.
TCVFormatConverter* CVPinConverter(TCVBasicPin* APin);

// ------------------------------------------------------- framework globals
// Every pin alive, in creation order (a snapshot).
std::vector<TCVBasicPin*> CVAllPins();
Integer CVPinCount();
// Start and end of the framework unit (counted).
void CVPinsInitialize();
void CVPinsFinalize();
