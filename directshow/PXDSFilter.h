// Bases of components that run pin data through a DirectShow filter chosen
// by name: the component owns a graph owner (Graph) and a filter choice
// (Filter); its audio paths are items that it drives through virtual
// operations. A concrete component builds the graph (BuildComponentGraph).
//
// Ownership: the component owns its graph owner, filter choice, audio format,
// the notify thread and the items (through its item lists); an item holds its
// component without ownership.
// Threads and locks: pin operations arrive on upstream threads and are
// dispatched under the component's write section (ProcessStreams); grabbed
// audio is sent from the notify thread under the write section
// (NewThreadFrame, at most 11 blocks per wake-up). FGraphSection is held and
// Stopping() is true while DisconnectInterfaces runs. Nothing raised on the
// notify thread leaves it.
#pragma once

#include <memory>
#include <vector>

#include "audio/FVAudioFormat.h"
#include "directshow/DSGraphProperty.h"
#include "pins/CVPins.h"
#include "signal/threads/TRClockGen.h"
#include "signal/threads/TRNotifyThread.h"

class TPXDSCommonFilter;

class TPXDSBasicFilter : public TQBComponent {
  FV_CLASS(TPXDSBasicFilter, TQBComponent)
  explicit TPXDSBasicFilter(TComponent* AOwner);
  ~TPXDSBasicFilter() override;
  TDSGraph* Graph() const { return FGraph; }
  void SetGraph(TDSGraph* Value) { FGraph->Assign(Value); }
  TDSGraphFilter* Filter() const { return FFilter; }
  void SetFilter(TDSGraphFilter* Value) { FFilter->Assign(Value); }

protected:
  TDSGraph* FGraph;          // owned
  TDSGraphFilter* FFilter;   // owned
};

class TPXDSBasicFilterItem : public TQBPersistent {
  FV_CLASS(TPXDSBasicFilterItem, TQBPersistent)
  explicit TPXDSBasicFilterItem(TPXDSCommonFilter* AOwner);
  ~TPXDSBasicFilterItem() override;

  virtual void DisconnectInterfaces() {}
  virtual void ClearBuffers() {}
  virtual void ClearQueues() {}
  virtual bool ProcessBuffers() { return false; }
  virtual bool DispatchQueue(bool Sync) { return false; }
  virtual bool CanBuildGraph() { return true; }
  virtual void DoStop() {}
  virtual void DoStart() {}
  virtual void IntStop() {}
  virtual bool BuildGraph() { return true; }

protected:
  TPXDSCommonFilter* FOwner;
};

class TPXDSCommonFilter : public TPXDSBasicFilter {
  FV_CLASS(TPXDSCommonFilter, TPXDSBasicFilter)
  explicit TPXDSCommonFilter(TComponent* AOwner);
  void BeforeDestruction() override;
  ~TPXDSCommonFilter() override;

  TFVAudioFormatBasic* AudioFormat() const { return FAudioFormat; }
  void SetAudioFormat(TFVAudioFormatBasic* Value) { FAudioFormat->Assign(Value); }

  // Builds (BuildComponentGraph), starts every item, runs the graph; the
  // build's result. A failed build disconnects first, and the run then
  // reports through the graph owner's Error.
  bool GetGraph();
  bool CanBuildGraph();
  // Dispatches the items' queues: on the main thread (notifier) in sync
  // mode, else at once.
  void ProcessQueues();
  void ProcessStreams(bool Sync);
  // The notify thread's frame: at most 11 passes of ProcessBuffers.
  void NewThreadFrame(TObject* Sender);
  void EndAVI(bool ClearQueues);
  void TryEndAVI() { EndAVI(true); }
  void DestroyGraph();
  void DisconnectInterfaces();
  void IntStop();
  virtual void QueryPins() {}

  bool Opened() const { return FOpened; }
  bool Running() const { return FRunning; }
  bool Stopping() const { return FStopping; }
  TTRNotifyThread* NotifyThread() const { return FNotifyThread.get(); }
  // The items in creation order (not owned here).
  const std::vector<TPXDSBasicFilterItem*>& Items() const { return FFilters; }
  // Takes ownership of an item made by the concrete component.
  template <class T>
  T* AdoptItem(T* Item) {
    FOwnedItems.emplace_back(Item);
    return Item;
  }

protected:
  friend class TPXDSBasicFilterItem;
  virtual bool BuildComponentGraph() = 0;

  TFVAudioFormatBasic* FAudioFormat = nullptr;  // owned
  bool FOpened = false;
  bool FRunning = false;
  std::vector<TPXDSBasicFilterItem*> FFilters;  // with the write section
  std::vector<std::unique_ptr<TPXDSBasicFilterItem, TObjectFree>> FOwnedItems;
  std::shared_ptr<TTRNotifyThread> FNotifyThread;
  bool FInSyncMode = false;
  std::unique_ptr<TCVCriticalSection, TObjectFree> FGraphSection;
  bool FStopping = false;
  std::unique_ptr<TTRMainThreadNotify, TObjectFree> FMainThreadNotify;
};
