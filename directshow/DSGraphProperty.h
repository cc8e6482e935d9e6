// The filter graph owner of the DirectShow components and what it is built
// from: filters chosen by their listed names (stored as "Data"), and
// read-only wrappers through which graph views read the graph.
//
// TDSGraph is a sub-object of a component: it shares the component's lock,
// owns its graph, the capture graph builder, a hidden window on the thread
// that made it (the main thread), the graph pin and the wrappers. Media events
// arrive as message 0x8001 at the hidden window and are turned into the
// component's events there; other threads hand work to that thread with
// PostMessage. Errors go to OnError, raising ETRException when no handler
// takes them. Every build or teardown is announced on GraphPin.
//
// Ownership: interfaces handed out by the accessors are the owner's and stay
// valid until DestroyGraph (the GetVC_ accessors add a reference for the
// caller). Wrappers handed out by TDSFilters stay valid until the owner
// announces a change (the cache is cleared then).
// Threads: everything runs on the owner's main thread except PostMessage.
#pragma once

#include <functional>
#include <memory>

#include "audio/FVAudioOut.h"
#include "directshow/DSBaseClassDevices.h"
#include "directshow/PXStreamTypes.h"
#include "pins/QBComponent.h"
#include "directshow/GZDirectShow.h"

class TDSGraph;

// ----------------------------------------------------------- filter choices
// The "Select Filter" dialog, when the user interface unit is linked: shows
// the dialog preselecting the driver name; true and the chosen listed name
// when confirmed. Without it, choosing in a dialog answers false.
using TDSFilterSelectDialog = std::function<bool(const String& ADriverName, String& ASelected)>;
// Installs the dialog (empty: none); returns the one installed before.
TDSFilterSelectDialog DSSetFilterSelectDialog(TDSFilterSelectDialog ADialog);

class TDSFilterItem : public TQBCollectionItem {
  FV_CLASS(TDSFilterItem, TQBCollectionItem)
  explicit TDSFilterItem(TCollection* Collection);
  void DefineProperties(TFiler* Filer) override;
  void Assign(TPersistent* Source) override;
  String GetDisplayName() const override;

  const String& FilterName() const { return FName; }
  const String& DriverName() const { return FDriverName; }
  // Selects the registered filter listed under Value (see TDSGraphFilter).
  void SetName(const String& Value);
  bool ShowDialog();
  // The chosen filter's moniker; nullptr for "None" or a filter no longer
  // registered.
  Ref<IMoniker> GetMoniker() const;
  TNotifyEvent OnAdded;

private:
  String FDriverName;
  String FName = "None";
};

class TDSFilterItems : public TQBCollection {
  FV_CLASS(TDSFilterItems, TQBCollection)
  explicit TDSFilterItems(TQBPersistent* AOwner);
  TDSFilterItem* Add() { return static_cast<TDSFilterItem*>(TQBCollection::Add()); }
  TDSFilterItem* GetItem(Integer Index) const { return static_cast<TDSFilterItem*>(Items(Index)); }
  void SetItem(Integer Index, TDSFilterItem* Value) { Items(Index)->Assign(Value); }
};

class TDSGraphFilter : public TQBPersistent {
  FV_CLASS(TDSGraphFilter, TQBPersistent)
  TDSGraphFilter(TPersistent* AOwner, const Ref<IQBLock>& ALock);
  ~TDSGraphFilter() override;
  void DefineProperties(TFiler* Filer) override;
  void Assign(TPersistent* Source) override;

  const String& FilterName() const { return FName; }
  const String& DriverName() const { return FDriverName; }
  // Under the write section: the same name does nothing; "" empties both
  // names; otherwise the driver name of the registered filter listed under
  // Value, and the name only when one is (an unknown name clears the driver
  // name and keeps the shown one).
  void SetName(const String& Value);
  bool ShowDialog();
  Ref<IMoniker> GetMoniker() const;
  TDSFilterItems* AlternativeFilters() const { return FAlternativeFilters; }
  void SetAlternativeFilters(TDSFilterItems* Value) { FAlternativeFilters->Assign(Value); }
  // The filter built from the choice by the component that uses it.
  IBaseFilter* BaseFilter() const { return FBaseFilter.get(); }
  void SetBaseFilter(IBaseFilter* Value) { FBaseFilter = Value; }
  Ref<IBaseFilter> GetVC_BaseFilter() const { return FBaseFilter; }
  TNotifyEvent OnAdded;

private:
  String FDriverName;
  String FName = "None";
  TDSFilterItems* FAlternativeFilters;  // owned
  Ref<IBaseFilter> FBaseFilter;
};

// -------------------------------------------------------- read-only wrappers
class TDSFilter;
class TDSPin;

struct IDSFilter : IInterface {
  FV_IID("{98F2A501-6441-44B6-9B5D-4FAA9AD7ADE4}");
  virtual TDSFilter* Instance() = 0;
};
struct IDSPin : IInterface {
  FV_IID("{4B01D21F-566A-4B16-B4BC-9EA14C26375C}");
  virtual TDSPin* Instance() = 0;
};

class TDSPin : public TInterfacedObject, public IDSPin {
public:
  TDSPin(TDSFilter* AFilter, Integer AIndex, IPin* APin);
  FV_INTERFACES(IDSPin)
  TDSPin* Instance() override { return this; }

  String GetName() const;
  String GetPathName() const;
  String GetID() const;
  bool GetIsConnected() const;
  // The wrapper of the connected pin among the owner's wrappers; nullptr when
  // unconnected or not found.
  TDSPin* GetConnectedTo() const;
  Integer GetTypeCount() const;
  // A deep copy of the Index-th type into MediaType (the caller frees it);
  // false (MediaType untouched) when the enumeration ends first.
  bool GetType(Integer Index, AM_MEDIA_TYPE& MediaType) const;
  IPin* Pin() const { return FPin.get(); }
  TDSFilter* Filter() const { return FFilter; }

private:
  TDSFilter* FFilter;
  Ref<IPin> FPin;
};

class TDSFilter : public TInterfacedObject, public IDSFilter {
public:
  TDSFilter(TDSGraph* AGraph, IBaseFilter* AFilter);
  FV_INTERFACES(IDSFilter)
  TDSFilter* Instance() override { return this; }

  Integer GetPinCount();
  TDSPin* GetPin(Integer Index);
  Integer GetInputPinCount();
  TDSPin* GetInputPin(Integer Index);
  Integer GetOutputPinCount();
  TDSPin* GetOutputPin(Integer Index);
  String GetName() const;
  IBaseFilter* BaseFilter() const { return FFilter.get(); }
  Ref<IBaseFilter> GetVC_BaseFilter() const { return FFilter; }
  TDSGraph* Graph() const { return FGraph; }

private:
  void CountPins();
  TDSGraph* FGraph;
  Ref<IBaseFilter> FFilter;
  std::vector<Ref<IDSPin>> FList, FInputList, FOutputList;
};

class TDSFilters : public TObject {
public:
  explicit TDSFilters(TDSGraph* AGraph) : FGraph(AGraph) {}
  Cardinal GetCount();
  Cardinal Count() { return GetCount(); }
  // EListError beyond the cached count.
  TDSFilter* GetFilter(Cardinal Index);
  void Clear() { FList.clear(); }

private:
  void CountFilters();
  TDSGraph* FGraph;
  std::vector<Ref<IDSFilter>> FList;
};

// ------------------------------------------------------------ graph owner
// The hidden form of a graph owner, as the owner uses it: the window its
// messages arrive at, whose procedure it replaces, and which can be shown as
// a preview window holding the graph's video window. The user-interface unit
// (directshow/ui) makes it a TGZDSPreviewForm; without that unit a hidden
// window stands in, which is never shown and has no size. Main thread only.
class TDSHiddenForm {
public:
  virtual ~TDSHiddenForm() = default;
  virtual HWND Handle() const = 0;
  // Installs Proc as the window procedure and gives the one it replaces.
  virtual TWndMethod ReplaceWindowProc(TWndMethod Proc) = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual bool Visible() const = 0;
  virtual Integer ClientWidth() const = 0;
  virtual Integer ClientHeight() const = 0;
  virtual void SetOnResize(TNotifyEvent Handler) = 0;
  // The form itself (dialogs take it as their owner); nullptr for the stand-in.
  virtual TComponent* Form() const = 0;
};
// Makes the hidden form of a new graph owner; an empty factory brings back
// the stand-in. Set by the user-interface unit when it starts.
using TDSHiddenFormFactory = std::function<std::unique_ptr<TDSHiddenForm>()>;
void DSSetHiddenFormFactory(TDSHiddenFormFactory Factory);

using TDSGraphNotifyEvent = std::function<void(long Event, LONG_PTR Param1, LONG_PTR Param2)>;

// The graph events message of the hidden window.
constexpr UINT WM_GRAPHNOTIFY = 0x8001;

class TDSGraph : public TQBPersistent {
  FV_CLASS(TDSGraph, TQBPersistent)
  TDSGraph(TComponent* AOwner, const Ref<IQBLock>& ALock, TDSGraphNotifyEvent AOnNotify = {});
  void BeforeDestruction() override;
  ~TDSGraph() override;

  // Building (failures go to Error; the result tells whether it worked).
  bool CreateGraph();
  bool CreateGraphBuilder();
  bool RegisterAdditionalFilters();
  bool SetMediaEvent();
  bool GetMediaControl();
  void RegisterGraph();
  void UnregisterGraph();
  void GraphChanged();
  void GraphBuilt();

  bool Run();
  void Stop(bool ReportError);
  // Releases the graph and every interface taken from it, then announces the
  // change on GraphPin with every lock of the calling thread released.
  virtual void DestroyGraph();
  // The same release without the announcement, for a component that is
  // ending: the owner's own end announces it, so views hear one change.
  void ReleaseGraph();
  void DestroyUpstream(IBaseFilter* Filter);
  void DestroyDownstream(IBaseFilter* Filter);
  // Drops the media event interface (the graph keeps running).
  void ReleaseMediaEvent() { FMediaEvent.reset(); }

  Ref<IBaseFilter> GetFilterByClassID(const CLSID& ClassID);
  Ref<IBaseFilter> GetAudioRender();
  Ref<IBaseFilter> GetVideoRender();
  Ref<IBaseFilter> CreateFilterByName(const String& Name);
  bool ConnectFilterToPin(IBaseFilter* Filter, IPin* Pin);
  bool GetFilterList(TStringList* List);
  bool SaveToFile(const String& FileName);
  TComponent* Owner() const { return FOwner; }

  bool PostMessage(UINT Msg, WPARAM WParam, LPARAM LParam);
  void SetMsgEvent(TWndMethod Handler) { FOnMessage = std::move(Handler); }
  HWND HiddenWindow() const { return FWindow; }
  // The hidden form (the owner's for its whole life); nullptr for the stand-in.
  TComponent* HiddenForm() const { return FPreviewForm->Form(); }
  // Main thread; a graph released on another thread clears no dock it never had.
  void SetDrainMessage(IDSPreviewDock* Dock) {
    if (FOnDrainMessage.get() != Dock)
      FOnDrainMessage = Dock;
  }

  // The graph's video window, placed in the hidden form (shown as a preview
  // window when Visible) or in the host Dock. False when the graph has no
  // video window (it holds no video renderer). Main thread; the graph must
  // exist (CreateGraph).
  bool ConfigVideoWindow(IDSPreviewDock* Dock, bool Visible, TSize Size);
  // Makes the video window a child of Dock, or of the hidden form without one.
  void ResetPreviewStyle(IDSPreviewDock* Dock, bool Visible, TSize Size);
  // Fits the video window to Dock's rectangle; the host calls it when it resizes.
  void DockResized(IDSPreviewDock* Dock);
  // The hidden form's resize handler: the video window fills its client area
  // while no host holds it.
  void DoFormResize(TObject* Sender);
  // Held between ConfigVideoWindow (or ResetPreviewStyle) and DestroyGraph.
  IVideoWindow* VideoWindow() const { return FVideoWindow.get(); }

  void Error(const String& Message, Integer Code);
  void Warning(const String& Message, Integer Code);
  void CheckWarning(const String& Message, HRESULT Result);

  IGraphBuilder* Graph() const { return FGraph.get(); }
  ICaptureGraphBuilder2* GraphBuilder() const { return FGraphBuilder.get(); }
  IMediaEventEx* MediaEvent() const { return FMediaEvent.get(); }
  IMediaControl* MediaControl() const { return FMediaControl.get(); }
  Ref<IGraphBuilder> GetVC_Graph() const { return FGraph; }
  Ref<ICaptureGraphBuilder2> GetVC_GraphBuilder() const { return FGraphBuilder; }
  Ref<IMediaEventEx> GetVC_MediaEvent() const { return FMediaEvent; }
  Ref<IMediaControl> GetVC_MediaControl() const { return FMediaControl; }
  TDSFilters* Filters() const { return FFilters; }
  TDSFilters* GetVC_Filters() const { return FFilters; }

  TDSFilterItems* AdditionalFilters() const { return FAdditionalFilters; }
  void SetAdditionalFilters(TDSFilterItems* Value) { FAdditionalFilters->Assign(Value); }
  TCVPXGraphSourcePin* GraphPin() const { return FGraphPin; }
  bool Register() const { return FRegister; }
  void SetRegister(bool Value);
  bool Registered() const { return FRegistered; }

  TTRErrorEvent OnError() const { return FOnError; }
  void SetOnError(TTRErrorEvent Value);
  TTRWarningEvent OnWarning() const { return FOnWarning; }
  void SetOnWarning(TTRWarningEvent Value);
  TNotifyEvent OnGraphBuilt() const { return FOnGraphBuilt; }
  void SetOnGraphBuilt(TNotifyEvent Value);
  TNotifyEvent OnDeviceLost, OnAborted, OnStarvation;

private:
  void WndProc(TMessage& Message);
  void GraphEvent();
  void AddToROT();
  void RemoveFromROT();
  void DestroyChain(IBaseFilter* Filter, PIN_DIRECTION Direction);

  TCVPXGraphSourcePin* FGraphPin = nullptr;  // owned
  bool FRegister = false;
  TComponent* FOwner;
  DWORD FROTReg = 0;
  bool FRegistered = false;
  TDSFilterItems* FAdditionalFilters = nullptr;  // owned
  TTRErrorEvent FOnError;                        // with the write section
  TTRWarningEvent FOnWarning;                    // with the write section
  TNotifyEvent FOnGraphBuilt;                    // with the write section
  bool FCoInitialized = false;
  TDSGraphNotifyEvent FOnNotify;
  TWndMethod FOnMessage;
  Ref<IDSPreviewDock> FOnDrainMessage;
  TDSFilters* FFilters = nullptr;  // owned
  std::unique_ptr<TDSHiddenForm> FPreviewForm;
  TWndMethod FPreviousWndProc;     // the hidden form's own procedure
  // Cleared when this owner goes: a handler run from the hidden window's
  // procedure may free the component, and the procedure then stops at once.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
  HWND FWindow = 0;                // the hidden form's window
  Ref<IVideoWindow> FVideoWindow;
  Ref<IGraphBuilder> FGraph;
  Ref<ICaptureGraphBuilder2> FGraphBuilder;
  Ref<IMediaEventEx> FMediaEvent;
  Ref<IMediaControl> FMediaControl;
};
